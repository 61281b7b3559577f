// The ACM decoder: a RIFF WAVE in a format ACM turns into PCM, or an MP3 stream measured by the
// library's own frame scan and decoded by ACM's MPEG Layer 3 codec. A second ACM stream runs ahead to
// just before the loop start, so that a jump back to it is cheap.
#include "../QvSoundConvertWin.h"

#include "../../QvBase.h"
#include "../../QvMemory.h"

#include <cstring>

#include <msacm.h>

ACM_FUNCTIONS Acm;

namespace {

struct ACM_DECODER {
    WAVEFORMATEX *SourceFormat;
    HACMSTREAM Main;
    HACMSTREAM Ahead;
    uint8_t *Source;
    int32_t SourceSize;
    int64_t MainPosition;
    int64_t TotalSamples;  // -1 for a WAVE (the size then comes from ACM)
    int64_t AheadSource;
    int64_t AheadOutput;
    uint8_t *Scratch;
};

constexpr uint32_t kPieceBytes = 2048;
constexpr int64_t kAheadMargin = 10240;

ACM_DECODER *Decoder(SOUND_CONVERT_STATE *s) { return (ACM_DECODER *)s->Platform.Decoder; }
int64_t Tell(SOUND_CONVERT_STATE *s) { return s->Stream.functions.tell(s->Stream.handle); }
void Seek(SOUND_CONVERT_STATE *s, int64_t at) { s->Stream.functions.seek(s->Stream.handle, at, 0); }
size_t Read(SOUND_CONVERT_STATE *s, void *to, size_t bytes) { return s->Stream.functions.read(to, 1, bytes, s->Stream.handle); }
int IdIs(const char *id, const char *name) { return CompareBytes(id, name, 4) == 0; }

int OpenStream(SOUND_CONVERT_STATE *s, HACMSTREAM *stream)
{
    *stream = nullptr;
    return Acm.acmStreamOpen(stream, nullptr, Decoder(s)->SourceFormat, &s->OutFormat, nullptr, 0, 0,
                             ACM_STREAMOPENF_NONREALTIME) == 0 ? 0 : -1;
}

void CloseStream(HACMSTREAM *stream)
{
    if (*stream) Acm.acmStreamClose(*stream, 0);
    *stream = nullptr;
}

int Refuse(SOUND_CONVERT_STATE *s)
{
    SoundConvert_AcmClose(s);
    return -1;
}

// Allocates the decoder record; total samples as given.
ACM_DECODER *Begin(SOUND_CONVERT_STATE *s, int64_t totalSamples)
{
    ACM_DECODER *d = (ACM_DECODER *)QV_ALLOC_ZERO(sizeof(ACM_DECODER));
    if (d) d->TotalSamples = totalSamples;
    s->Platform.Decoder = d;
    return d;
}

// The output format, the whole source data and the two ACM streams.
int Finish(SOUND_CONVERT_STATE *s)
{
    ACM_DECODER *d = Decoder(s);
    FillBytes(&s->OutFormat, 0, sizeof s->OutFormat);
    s->OutFormat.wFormatTag = WAVE_FORMAT_PCM;
    if (Acm.acmFormatSuggest(nullptr, d->SourceFormat, &s->OutFormat, sizeof(WAVEFORMATEX), ACM_FORMATSUGGESTF_WFORMATTAG) != 0)
        return -1;
    if (s->DataSize <= 0 || s->DataSize >= ((int64_t)1 << 31)) return -1;
    d->Source = (uint8_t *)QV_ALLOC((size_t)s->DataSize);
    if (!d->Source) return -1;
    d->SourceSize = (int32_t)Read(s, d->Source, (size_t)s->DataSize);
    Seek(s, s->DataPosition);
    d->MainPosition = 0;
    if (OpenStream(s, &d->Main) < 0 || OpenStream(s, &d->Ahead) < 0) return -1;
    s->Kind = QV_SOUNDCONVERT_ACM;
    return 0;
}

// The block (and the scratch buffer of the stream that runs ahead) of that many bytes.
int SetBlock(SOUND_CONVERT_STATE *s, int64_t blockSize)
{
    ACM_DECODER *d = Decoder(s);
    s->BlockSize = blockSize;
    d->Scratch = blockSize > 0 ? (uint8_t *)QV_ALLOC((size_t)blockSize) : nullptr;
    return d->Scratch ? 0 : Refuse(s);
}

// One conversion of at most 2048 source bytes; returns the output bytes (0 for none), -1 on failure.
int64_t Convert(HACMSTREAM stream, ACM_DECODER *d, int64_t *sourcePosition, uint8_t *out, uint32_t outBytes)
{
    ACMSTREAMHEADER header = {};
    header.cbStruct = sizeof header;
    header.pbSrc = d->Source + *sourcePosition;
    const int64_t left = d->SourceSize - *sourcePosition;
    header.cbSrcLength = (DWORD)(left < kPieceBytes ? left : kPieceBytes);
    header.pbDst = out;
    header.cbDstLength = outBytes;
    if (Acm.acmStreamPrepareHeader(stream, &header, 0) != 0) return -1;
    Acm.acmStreamConvert(stream, &header, ACM_STREAMCONVERTF_BLOCKALIGN);
    *sourcePosition += header.cbSrcLengthUsed;
    const int64_t produced = header.cbDstLengthUsed;
    Acm.acmStreamUnprepareHeader(stream, &header, 0);
    return produced;
}

// Where MP3 frames may lie: in a RIFF WAVE, its "data" chunk when its format is MPEG Layer 3 (-1 for any
// other WAVE, whose samples may hold sync pairs by chance); else the stream past an ID3v2 tag at its
// start and before an ID3v1 tag at its end.
int Mp3Span(SOUND_CONVERT_STATE *s, int64_t *start, int64_t *limit)
{
    WAVE_CHUNKS chunks;
    if (SoundConvert_WaveLocate(s, &chunks)) {
        uint8_t tag[2];
        if (chunks.FormatPosition < 0 || chunks.DataPosition < 0 || chunks.DataSize < 0) return -1;
        Seek(s, chunks.FormatPosition);
        if (Read(s, tag, 2) != 2 || (tag[0] | tag[1] << 8) != WAVE_FORMAT_MPEGLAYER3) return -1;
        *start = chunks.DataPosition;
        const int64_t dataEnd = chunks.DataPosition + chunks.DataSize;
        *limit = dataEnd < chunks.Length ? dataEnd : chunks.Length;
        return 0;
    }
    s->Stream.functions.seek(s->Stream.handle, 0, 2);
    const int64_t fileSize = Tell(s);
    Seek(s, 0);
    uint8_t tag[10];
    *start = 0;
    if (Read(s, tag, 3) == 3 && CompareBytes(tag, "ID3", 3) == 0 && Read(s, tag + 3, 7) == 7) {
        *start = ((((int64_t)tag[6] * 128 + tag[7]) * 128 + tag[8]) * 128 + tag[9]) + 10;
        if (tag[3] == 4 && (tag[5] & 0x10)) *start += 10;
    }
    *limit = fileSize;
    if (fileSize > 128) {
        Seek(s, fileSize - 128);
        if (Read(s, tag, 3) == 3 && CompareBytes(tag, "TAG", 3) == 0) *limit -= 128;
    }
    return 0;
}

// The scan reads the stream through one window of this size. It looks at most a frame (2,881 bytes at
// the longest) ahead of where it stands, and a window is read again only from where it stands: so each
// byte is read at most twice a pass, however many sync pairs there are that start no frame.
constexpr int64_t kScanWindowBytes = 64 * 1024;

struct FRAME_SCAN {
    SOUND_CONVERT_STATE *State;
    int64_t Limit;
    uint8_t *Window;
    int64_t Start, Held;  // where the window's bytes begin in the stream, how many it holds
};

// The window's bytes from `at` on, before the limit: at least `want` of them unless the limit or the
// stream ends first (*held says how many). The window is read again from `from`, where the scan
// stands (at or before `at`), when it does not hold them.
const uint8_t *ScanBytes(FRAME_SCAN *scan, int64_t from, int64_t at, int64_t want, int64_t *held)
{
    if (at < scan->Start || at + want > scan->Start + scan->Held) {
        const int64_t room = scan->Limit - from < kScanWindowBytes ? scan->Limit - from : kScanWindowBytes;
        Seek(scan->State, from);
        scan->Start = from;
        scan->Held = room > 0 ? (int64_t)Read(scan->State, scan->Window, (size_t)room) : 0;
    }
    const int64_t left = scan->Start + scan->Held - at;
    *held = left > 0 ? left : 0;
    return left > 0 ? scan->Window + (at - scan->Start) : scan->Window;
}

// The frame header at `at`, whole before the limit, when it parses to a frame of 4 bytes or more; the
// scan stands at `from`.
bool HeaderAt(FRAME_SCAN *scan, int64_t from, int64_t at, MP3_FRAME_INFO *info)
{
    int64_t held = 0;
    if (at + 4 > scan->Limit) return false;
    const uint8_t *header = ScanBytes(scan, from, at, 4, &held);
    return held >= 4 && SoundConvert_ParseMp3FrameHeader(header, info) == 0 && info->FrameLength >= 4;
}

// The position of the next frame header at or after `from` (as HeaderAt takes one), or -1. It looks
// inside the window it has read; only the last three bytes of a window are read again with the next.
int64_t NextHeader(FRAME_SCAN *scan, int64_t from, MP3_FRAME_INFO *info)
{
    while (from + 4 <= scan->Limit) {
        int64_t held = 0;
        const uint8_t *bytes = ScanBytes(scan, from, from, 4, &held);
        if (held < 4) return -1;
        const uint8_t *const last = bytes + held - 3;  // past the last place a header can start
        for (const uint8_t *at = bytes; at < last; ++at) {
            if (*at != 0xFF && (at = (const uint8_t *)memchr(at, 0xFF, (size_t)(last - at))) == nullptr) break;
            // A run of 0xFF is turned down by its bit-rate index (15, never a frame's) without a call.
            if ((at[1] & 0xE0) == 0xE0 && (at[2] & 0xF0) != 0xF0 && SoundConvert_ParseMp3FrameHeader(at, info) == 0 &&
                info->FrameLength >= 4)
                return from + (at - bytes);
        }
        from += held - 3;
    }
    return -1;
}

}  // namespace

int SoundConvert_ScanMp3Frames(SOUND_CONVERT_STATE *s, int64_t scanStart, int64_t limit, MP3_FRAME_SCAN *result)
{
    FRAME_SCAN scan = {s, limit, (uint8_t *)QV_ALLOC((size_t)kScanWindowBytes), 0, 0};
    if (!scan.Window) return -1;
    MP3_FRAME_INFO &first = result->First;
    MP3_FRAME_INFO info = {}, following = {};
    int64_t &firstPosition = result->FirstPosition;
    int highestRate = 0;
    result->DataEnd = 0;
    for (int pass = 0; pass < 2; ++pass) {
        // The frames a pass takes do not depend on the pass: the second starts at the first frame of all.
        const int64_t passStart = pass == 0 ? scanStart : firstPosition;
        if (passStart < 0) break;
        result->TotalSamples = 0;
        firstPosition = -1;
        // Where the frame after the last one taken begins.
        int64_t next = -1;
        for (int64_t at = passStart;;) {
            // The frame after one taken is read where that one ends; a scan only looks further.
            if ((at != next || !HeaderAt(&scan, at, at, &info)) && (at = NextHeader(&scan, at, &info)) < 0) break;
            // A header starts a frame when it follows the frame before, or when another header of the
            // same stream stands where it says it ends (as a sync pair in junk or in samples seldom
            // has); the last frame ends the data.
            const int64_t end = at + info.FrameLength;
            const bool frame = at == next || (end < limit ? HeaderAt(&scan, at, end, &following) &&
                                                                following.VersionIndex == info.VersionIndex &&
                                                                following.LayerIndex == info.LayerIndex &&
                                                                following.SampleRate == info.SampleRate
                                                          : end == limit);
            if (!frame) {
                at += 1;
                continue;
            }
            if (pass == 0) {
                if (firstPosition < 0) firstPosition = at, first = info;
                if (info.SampleRate > highestRate) highestRate = info.SampleRate;
            } else if (firstPosition < 0) {
                if (info.SampleRate == highestRate) firstPosition = at, first = info;
            } else if (info.Channels != first.Channels || info.SampleRate != first.SampleRate) {
                QV_FREE(scan.Window);
                return -1;
            }
            result->TotalSamples += info.SamplesPerFrame;
            result->DataEnd = end < limit ? end : limit;
            next = at = end;
        }
    }
    QV_FREE(scan.Window);
    return 0;
}

int SoundConvert_ParseMp3FrameHeader(const uint8_t header[4], MP3_FRAME_INFO *info)
{
    if (header[0] != 0xFF || (header[1] & 0xE0) != 0xE0) return -2;
    static const int kVersion[4] = {2, -1, 1, 0};  // by the version bits: MPEG-2.5, reserved, MPEG-2, MPEG-1
    static const int kLayer[4] = {-1, 2, 1, 0};    // by the layer bits: reserved, III, II, I
    static const int kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
    static const int kBitRates1[3][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};
    static const int kBitRates2[2][15] = {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
                                          {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
    const int version = kVersion[(header[1] >> 3) & 3], layer = kLayer[(header[1] >> 1) & 3];
    const int bitIndex = header[2] >> 4, rateIndex = (header[2] >> 2) & 3;
    if (version < 0 || layer < 0 || bitIndex == 15 || rateIndex == 3) return -1;
    info->LayerIndex = (uint8_t)layer;
    info->VersionIndex = (uint8_t)version;
    info->BitRateIndex = (uint8_t)bitIndex;
    info->SampleRateIndex = (uint8_t)rateIndex;
    info->Padding = (uint8_t)((header[2] >> 1) & 1);
    info->Channels = (uint8_t)(((header[3] >> 6) & 3) == 3 ? 1 : 2);
    info->SampleRate = kRates[version][rateIndex];
    info->BitRate = version == 0 ? kBitRates1[layer][bitIndex] : kBitRates2[layer == 0 ? 0 : 1][bitIndex];
    if (layer == 0) {
        info->FrameLength = (12000 * info->BitRate / info->SampleRate + info->Padding) * 4;
        info->SamplesPerFrame = 384;
    } else if (layer == 1 || version == 0) {
        info->FrameLength = 144000 * info->BitRate / info->SampleRate + info->Padding;
        info->SamplesPerFrame = 1152;
    } else {
        info->FrameLength = 72000 * info->BitRate / info->SampleRate + info->Padding;
        info->SamplesPerFrame = 576;
    }
    return 0;
}

int SoundConvert_AcmWaveOpen(SOUND_CONVERT_STATE *s)
{
    ACM_DECODER *d = Begin(s, -1);
    if (!d) return -1;
    char id[4];
    uint32_t size = 0;
    if (Read(s, id, 4) != 4 || !IdIs(id, "RIFF") || Read(s, &size, 4) != 4 || Read(s, id, 4) != 4 || !IdIs(id, "WAVE"))
        return Refuse(s);
    if (Read(s, id, 4) != 4 || Read(s, &size, 4) != 4) return Refuse(s);
    if (IdIs(id, "bext")) {
        Seek(s, Tell(s) + size);
        if (Read(s, id, 4) != 4 || Read(s, &size, 4) != 4) return Refuse(s);
    }
    if (!IdIs(id, "fmt ") || size > 65536) return Refuse(s);
    const size_t formatBytes = size < sizeof(WAVEFORMATEX) ? sizeof(WAVEFORMATEX) : size;
    d->SourceFormat = (WAVEFORMATEX *)QV_ALLOC_ZERO(formatBytes);
    if (!d->SourceFormat) return Refuse(s);
    s->FormatPosition = Tell(s);
    s->FormatSize = size;
    if (Read(s, d->SourceFormat, size) != size) return Refuse(s);
    // The codecs divide by the format's fields: it is judged again here, whoever called.
    if (SoundConvert_WaveFormatFault(d->SourceFormat, size)) return Refuse(s);
    if (d->SourceFormat->wFormatTag == WAVE_FORMAT_PCM && size == 16 && d->SourceFormat->nChannels) {
        d->SourceFormat->wBitsPerSample = (WORD)(d->SourceFormat->nBlockAlign / d->SourceFormat->nChannels * 8);
        d->SourceFormat->cbSize = 0;
    }
    // The extra bytes never reach past the chunk that holds them.
    if (size >= sizeof(WAVEFORMATEX) && d->SourceFormat->cbSize > size - sizeof(WAVEFORMATEX))
        d->SourceFormat->cbSize = (WORD)(size - sizeof(WAVEFORMATEX));
    if (size < sizeof(WAVEFORMATEX)) d->SourceFormat->cbSize = 0;
    Seek(s, s->FormatPosition + size + (size & 1));
    for (;;) {
        if (Read(s, id, 4) != 4 || Read(s, &size, 4) != 4) return Refuse(s);
        if (IdIs(id, "data")) break;
        Seek(s, Tell(s) + size + (size & 1));
    }
    s->DataPosition = Tell(s);
    s->Stream.functions.seek(s->Stream.handle, 0, 2);
    const int64_t length = Tell(s);
    Seek(s, s->DataPosition);
    s->DataSize = size < length - s->DataPosition ? size : length - s->DataPosition;
    if (Finish(s) < 0) return Refuse(s);
    // One second of PCM, but never more than the whole sound (a small file may claim a rate of megabytes
    // a second), nor less than what a piece of the source becomes.
    DWORD whole = 0, piece = 0;
    int64_t block = s->OutFormat.nAvgBytesPerSec;
    if (Acm.acmStreamSize(d->Main, (DWORD)d->SourceSize, &whole, ACM_STREAMSIZEF_SOURCE) == 0 && whole > 0 && block > whole)
        block = whole;
    if (Acm.acmStreamSize(d->Main, kPieceBytes, &piece, ACM_STREAMSIZEF_SOURCE) == 0 && block < piece) block = piece;
    const int64_t align = s->OutFormat.nBlockAlign ? s->OutFormat.nBlockAlign : 1;
    return SetBlock(s, (block + align - 1) / align * align);
}

int SoundConvert_Mp3Open(SOUND_CONVERT_STATE *s)
{
    ACM_DECODER *d = Begin(s, 0);
    if (!d) return -1;
    int64_t scanStart = 0, limit = 0;
    if (Mp3Span(s, &scanStart, &limit) < 0) return Refuse(s);
    MP3_FRAME_SCAN scan = {};
    if (SoundConvert_ScanMp3Frames(s, scanStart, limit, &scan) < 0) return Refuse(s);
    d->TotalSamples = scan.TotalSamples;
    MP3_FRAME_INFO first = scan.First;
    const int64_t firstPosition = scan.FirstPosition, dataEnd = scan.DataEnd;
    if (firstPosition < 0) return Refuse(s);
    uint8_t header[4];
    Seek(s, firstPosition);
    if (Read(s, header, 4) != 4 || SoundConvert_ParseMp3FrameHeader(header, &first) < 0) return Refuse(s);
    DWORD formatSize = 0;
    Acm.acmMetrics(nullptr, ACM_METRIC_MAX_SIZE_FORMAT, &formatSize);
    if (formatSize < sizeof(MPEGLAYER3WAVEFORMAT)) formatSize = sizeof(MPEGLAYER3WAVEFORMAT);
    MPEGLAYER3WAVEFORMAT *mp3 = (MPEGLAYER3WAVEFORMAT *)QV_ALLOC_ZERO(formatSize);
    if (!mp3) return Refuse(s);
    d->SourceFormat = &mp3->wfx;
    mp3->wfx.wFormatTag = WAVE_FORMAT_MPEGLAYER3;
    mp3->wfx.nChannels = first.Channels;
    mp3->wfx.nSamplesPerSec = (DWORD)first.SampleRate;
    mp3->wfx.nAvgBytesPerSec = (DWORD)(first.BitRate * 1000 / 8);
    mp3->wfx.nBlockAlign = 1;
    mp3->wfx.wBitsPerSample = 0;
    mp3->wfx.cbSize = MPEGLAYER3_WFX_EXTRA_BYTES;
    mp3->wID = MPEGLAYER3_ID_MPEG;
    mp3->fdwFlags = first.Padding;
    mp3->nBlockSize = (WORD)first.FrameLength;
    mp3->nFramesPerBlock = 1;
    mp3->nCodecDelay = 700;
    Seek(s, firstPosition);
    s->DataPosition = firstPosition;
    s->DataSize = dataEnd - firstPosition;
    if (Finish(s) < 0) return Refuse(s);
    return SetBlock(s, (int64_t)((uint32_t)s->OutFormat.nAvgBytesPerSec * 4u / 3u));
}

int SoundConvert_AcmDecodeStep(SOUND_CONVERT_STATE *s)
{
    ACM_DECODER *d = Decoder(s);
    const int64_t hint = s->LoopStartBytes;
    if (hint != d->AheadOutput) {
        if (d->AheadOutput > hint) {
            CloseStream(&d->Ahead);
            OpenStream(s, &d->Ahead);
            d->AheadSource = d->AheadOutput = 0;
        }
        if (d->Ahead && hint - kAheadMargin > d->AheadOutput && d->AheadSource < d->SourceSize) {
            int64_t room = s->BlockSize;
            if (d->AheadOutput + room > hint) room = hint - d->AheadOutput;
            const int64_t produced = Convert(d->Ahead, d, &d->AheadSource, d->Scratch, (uint32_t)room);
            if (produced < 0) return -1;
            d->AheadOutput += produced;
        }
    }
    if (d->MainPosition >= d->SourceSize) return -1;
    const int64_t produced = Convert(d->Main, d, &d->MainPosition, s->Block, (uint32_t)s->BlockSize);
    if (produced < 0) return -1;
    s->BlockAvailable = produced;
    if (produced > 0) return 0;
    s->BlockAvailable = 0;
    d->MainPosition = d->SourceSize;
    return -1;
}

int SoundConvert_AcmSeek(SOUND_CONVERT_STATE *s, int64_t sample)
{
    ACM_DECODER *d = Decoder(s);
    const int64_t target = sample * s->OutFormat.nBlockAlign;
    if (target < s->OutPosition) {
        if (target < d->AheadOutput || !d->Ahead) {
            CloseStream(&d->Main);
            OpenStream(s, &d->Main);
            Seek(s, s->DataPosition);
            d->MainPosition = 0;
            s->OutPosition = 0;
        } else {
            HACMSTREAM old = d->Main;
            d->Main = d->Ahead;
            d->Ahead = old;
            d->MainPosition = d->AheadSource;
            s->OutPosition = d->AheadOutput;
            CloseStream(&d->Ahead);
            OpenStream(s, &d->Ahead);
            d->AheadSource = d->AheadOutput = 0;
        }
        s->BlockAvailable = s->BlockOffset = 0;
    }
    while (s->OutPosition + s->BlockAvailable < target) {
        s->OutPosition += s->BlockAvailable;
        s->BlockAvailable = s->BlockOffset = 0;
        if (SoundConvert_AcmDecodeStep(s) < 0) {
            s->End = 1;
            s->BlockAvailable = 0;
            return 0;
        }
    }
    const int64_t move = target - s->OutPosition;
    s->BlockOffset += move;
    s->BlockAvailable -= move;
    s->OutPosition = target;
    return 0;
}

int64_t SoundConvert_AcmOutputSize(SOUND_CONVERT_STATE *s)
{
    ACM_DECODER *d = Decoder(s);
    if (d->TotalSamples != -1) return d->TotalSamples * s->OutFormat.nBlockAlign;
    DWORD bytes = 0;
    Acm.acmStreamSize(d->Main, (DWORD)d->SourceSize, &bytes, ACM_STREAMSIZEF_SOURCE);
    return bytes;
}

int SoundConvert_AcmClose(SOUND_CONVERT_STATE *s)
{
    ACM_DECODER *d = Decoder(s);
    if (!d) return 0;
    QV_FREE(d->SourceFormat);
    QV_FREE(d->Scratch);
    CloseStream(&d->Main);
    CloseStream(&d->Ahead);
    QV_FREE(d->Source);
    QV_FREE(d);
    s->Platform.Decoder = nullptr;
    return 0;
}
