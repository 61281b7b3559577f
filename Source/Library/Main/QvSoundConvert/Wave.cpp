// The WAVE reader: RIFF and RF64 files of integer PCM or of 32- or 64-bit float samples (delivered as
// 16-bit PCM), plain or WAVE_FORMAT_EXTENSIBLE, with the first loop of a "smpl" chunk. The files are
// untrusted: every size is checked against the stream.
#include "../QvSoundConvert.h"

#include "../QvBase.h"
#include "../QvClaim.h"
#include "../QvLog.h"
#include "../QvMemory.h"

namespace {

constexpr int64_t kMaxBlockBytes = 64 * 1024 * 1024;  // one second of the largest format we take
constexpr uint32_t kMaxSmplBytes = 64 * 1024;
// The fields a format check reads: a WAVEFORMATEX, then ADPCM's samples per block and predictor count or
// the extensible header's sub-format.
constexpr uint32_t kFormatCheckBytes = 40;

struct ChunkHeader {
    char id[4];
    uint32_t size;
};

int64_t Tell(SOUND_CONVERT_STATE *s) { return s->Stream.functions.tell(s->Stream.handle); }
int Seek(SOUND_CONVERT_STATE *s, int64_t offset) { return s->Stream.functions.seek(s->Stream.handle, offset, 0); }
size_t Read(SOUND_CONVERT_STATE *s, void *buffer, size_t bytes)
{
    return s->Stream.functions.read(buffer, 1, bytes, s->Stream.handle);
}

int IdIs(const char *id, const char *name) { return CompareBytes(id, name, 4) == 0; }

int ReadHeader(SOUND_CONVERT_STATE *s, ChunkHeader *header)
{
    return Read(s, header, 8) == 8 ? 0 : -1;
}

int64_t StreamLength(SOUND_CONVERT_STATE *s)
{
    const int64_t here = Tell(s);
    s->Stream.functions.seek(s->Stream.handle, 0, 2);
    const int64_t length = Tell(s);
    Seek(s, here);
    return length;
}

// Where the body of a chunk of that size (and its pad byte) ends, never past the end given: a size
// from the file may be anything up to 2^64 - 1, and a target that wrapped would send a walk back.
int64_t BodyEnd(int64_t body, uint64_t size, int64_t end)
{
    const uint64_t target = Claim::Add(Claim::Add((uint64_t)body, size), size & 1);
    return target >= (uint64_t)end ? end : (int64_t)target;
}

// Skips the body of a chunk of that size from the current position, to the end at the most; 0 when
// the walk moved forward, -1 when it did not (it must then end).
int SkipBody(SOUND_CONVERT_STATE *s, uint64_t size, int64_t end)
{
    const int64_t here = Tell(s), next = BodyEnd(here, size, end);
    if (next < here || Seek(s, next) < 0 || Tell(s) != next) return -1;
    return 0;
}

// Reads headers from the current position until the id, before the end; the position is then after
// its header.
int FindChunk(SOUND_CONVERT_STATE *s, const char *name, int64_t end, ChunkHeader *header)
{
    while (Tell(s) + 8 <= end) {
        if (ReadHeader(s, header) < 0) return -1;
        if (IdIs(header->id, name)) return 0;
        if (SkipBody(s, header->size, end) < 0) return -1;
    }
    return -1;
}

int ReadSmplLoop(SOUND_CONVERT_STATE *s, uint32_t size)
{
    if (size < 60) return 0;
    const uint32_t bytes = size < kMaxSmplBytes ? size : kMaxSmplBytes;
    uint8_t *chunk = (uint8_t *)QV_ALLOC(bytes);
    if (!chunk) return -1;
    if (Read(s, chunk, bytes) == bytes) {
        s->Wave.LoopStart = *(const uint32_t *)(chunk + 44);
        s->Wave.LoopEnd = *(const uint32_t *)(chunk + 48);
    }
    QV_FREE(chunk);
    return 0;
}

uint16_t Word(const uint8_t *p) { return (uint16_t)(p[0] | p[1] << 8); }

// Integer PCM (or float with floatData): the container holds the bits, and a frame is one container
// for each channel.
const wchar_t *SampleFault(int floatData, int channels, int blockAlign, int bits)
{
    if (floatData ? bits != 32 && bits != 64 : bits < 1 || bits > 64) return L"ビット数が不正です";
    if (blockAlign != channels * ((bits + 7) / 8)) return L"ブロックサイズがチャンネル数とビット数に合いません";
    return nullptr;
}

// ADPCM of 4 bits: the block's header of headerBytes per channel holds headerSamples of them, the rest
// two samples a byte; the samples per block are those the block holds.
const wchar_t *AdpcmFault(int channels, int blockAlign, int bits, int samplesPerBlock, int headerBytes,
                          int headerSamples)
{
    if (bits != 4) return L"ビット数が不正です";
    if (blockAlign < channels * headerBytes) return L"ブロックサイズが小さすぎます";
    if (samplesPerBlock != (blockAlign - channels * headerBytes) * 2 / channels + headerSamples)
        return L"ブロック当たりのサンプル数がブロックサイズに合いません";
    return nullptr;
}

// The tag of the samples when the format is one this reader decodes (PCM or float, plain or extensible
// with the standard sub-format), else 0.
int OwnSampleTag(const uint8_t *raw, size_t bytes)
{
    const int tag = Word(raw);
    if (tag == WAVE_FORMAT_PCM || tag == WAVE_FORMAT_IEEE_FLOAT) return tag;
    // The sub-format names the samples: PCM and float are the standard GUIDs of those tags.
    static const uint8_t kBase[14] = {0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    if (tag != WAVE_FORMAT_EXTENSIBLE || bytes < 40 || Word(raw + 16) < 22) return 0;
    if (CompareBytes(raw + 26, kBase, sizeof kBase) != 0) return 0;
    const int subTag = Word(raw + 24);
    return subTag == WAVE_FORMAT_PCM || subTag == WAVE_FORMAT_IEEE_FLOAT ? subTag : 0;
}

// Reads the first bytes of the "fmt " chunk (up to the check's fields); how many it read.
size_t ReadFormat(SOUND_CONVERT_STATE *s, const WAVE_CHUNKS &chunks, uint8_t (&raw)[kFormatCheckBytes])
{
    const uint32_t bytes = chunks.FormatSize < kFormatCheckBytes ? chunks.FormatSize : kFormatCheckBytes;
    Seek(s, chunks.FormatPosition);
    return Read(s, raw, bytes);
}

}  // namespace

const wchar_t *SoundConvert_WaveFormatFault(const void *chunk, uint32_t size)
{
    if (size < 16) return L"fmt チャンクが短すぎます";
    const uint8_t *f = (const uint8_t *)chunk;
    const int tag = Word(f), channels = Word(f + 2), blockAlign = Word(f + 12);
    const uint32_t rate = (uint32_t)Word(f + 4) | (uint32_t)Word(f + 6) << 16;
    int bits = Word(f + 14);
    if (channels < 1 || channels > 8) return L"チャンネル数が 1 から 8 の範囲にありません";
    if (rate == 0) return L"サンプリングレートが 0 です";
    if (blockAlign == 0) return L"ブロックサイズが 0 です";
    if (bits > 64) return L"ビット数が不正です";
    if (tag == WAVE_FORMAT_PCM) {
        // A chunk of 16 bytes is read with the bits its block size gives, as the reader takes it.
        if (size == 16) bits = blockAlign / channels * 8;
        return SampleFault(0, channels, blockAlign, bits);
    }
    if (tag == WAVE_FORMAT_IEEE_FLOAT) return SampleFault(1, channels, blockAlign, bits);
    if (tag != WAVE_FORMAT_IMA_ADPCM && tag != WAVE_FORMAT_ADPCM && tag != WAVE_FORMAT_EXTENSIBLE) return nullptr;

    // The formats that read extra bytes: they need the extra-size field and bytes inside the chunk.
    const uint32_t extra = size >= 18 ? Word(f + 16) : 0;
    if (size < 18 || extra > size - 18) return L"拡張情報のサイズが fmt チャンクに合いません";
    if (tag == WAVE_FORMAT_IMA_ADPCM) {
        if (extra < 2) return L"ブロック当たりのサンプル数がありません";
        return AdpcmFault(channels, blockAlign, bits, Word(f + 18), 4, 1);
    }
    if (tag == WAVE_FORMAT_ADPCM) {
        if (extra < 4) return L"ブロック当たりのサンプル数がありません";
        // At least the seven standard predictor pairs that a block may name, 4 bytes each.
        const uint32_t pairs = Word(f + 20);
        if (pairs < 7 || extra < 4 + 4 * pairs) return L"予測係数の表が不正です";
        return AdpcmFault(channels, blockAlign, bits, Word(f + 18), 7, 2);
    }
    if (extra < 22) return L"拡張情報のサイズが不正です";
    const int validBits = Word(f + 18), subTag = Word(f + 24);
    if (validBits > bits) return L"有効ビット数がビット数を超えています";
    if (subTag == WAVE_FORMAT_PCM || subTag == WAVE_FORMAT_IEEE_FLOAT)
        return SampleFault(subTag == WAVE_FORMAT_IEEE_FLOAT, channels, blockAlign, bits);
    return nullptr;
}

int SoundConvert_WaveLocate(SOUND_CONVERT_STATE *s, WAVE_CHUNKS *chunks)
{
    WAVE_CHUNKS &c = *chunks;
    c.Length = StreamLength(s);
    c.Rf64DataSize = -1;
    c.FormatPosition = c.DataPosition = -1;
    c.FormatSize = 0;
    c.DataSize = 0;
    Seek(s, 0);
    ChunkHeader header;
    if (ReadHeader(s, &header) < 0) return 0;
    c.Rf64 = IdIs(header.id, "RF64");
    if (!c.Rf64 && !IdIs(header.id, "RIFF")) return 0;
    char form[4];
    if (Read(s, form, 4) != 4 || !IdIs(form, "WAVE")) return 0;
    c.ChunksStart = Tell(s);
    if (c.Rf64 && FindChunk(s, "ds64", c.Length, &header) == 0) {
        const int64_t body = Tell(s);
        uint64_t sizes[2];
        // Clipped to the stream here, before any seek is computed from it.
        if (Read(s, sizes, 16) == 16) c.Rf64DataSize = sizes[1] < (uint64_t)c.Length ? (int64_t)sizes[1] : c.Length;
        Seek(s, BodyEnd(body, header.size, c.Length));
    } else {
        Seek(s, c.ChunksStart);
    }
    if (FindChunk(s, "fmt ", c.Length, &header) < 0) return 1;
    c.FormatPosition = Tell(s);
    c.FormatSize = header.size;
    if (SkipBody(s, header.size, c.Length) < 0 || FindChunk(s, "data", c.Length, &header) < 0) return 1;
    c.DataPosition = Tell(s);
    const int64_t inStream = c.Length - c.DataPosition;
    c.DataSize = c.Rf64 ? c.Rf64DataSize : (int64_t)header.size;
    if (c.DataSize > inStream) c.DataSize = inStream;
    return 1;
}

int SoundConvert_WaveCheck(SOUND_CONVERT_STATE *s)
{
    WAVE_CHUNKS chunks;
    const wchar_t *fault = nullptr;
    int tag = -1, noSamples = 0;
    if (SoundConvert_WaveLocate(s, &chunks)) {
        if (chunks.Rf64 && chunks.Rf64DataSize < 0) fault = L"ds64 チャンクがありません";
        else if (chunks.FormatPosition < 0) fault = L"fmt チャンクがありません";
        uint8_t chunk[kFormatCheckBytes] = {};
        if (!fault) {
            const uint32_t bytes = chunks.FormatSize < kFormatCheckBytes ? chunks.FormatSize : kFormatCheckBytes;
            // A chunk cut short by the end of the stream is judged by the bytes there are.
            const uint32_t got = (uint32_t)ReadFormat(s, chunks, chunk);
            fault = SoundConvert_WaveFormatFault(chunk, got < bytes ? got : chunks.FormatSize);
            if (fault) tag = Word(chunk);
        }
        // A file cut before its samples: a decoder of its own would take the header's bytes for sound.
        if (!fault && chunks.DataPosition < 0) fault = L"data チャンクがありません";
        // Nor has a data chunk without a whole block any sound, in any format: a system decoder given
        // one waited out its time over it.
        noSamples = !fault && chunks.DataSize < Word(chunk + 12);
    }
    Seek(s, 0);
    if (noSamples) return SoundConvert_ReportNoSamples();
    if (!fault) return 0;
    if (tag >= 0) Log_PrintfUTF16(L"ＷＡＶファイルのフォーマット情報が不正です( フォーマットタグ 0x%04x ) : %s", tag, fault);
    else Log_PrintfUTF16(L"ＷＡＶファイルの構造が不正です : %s", fault);
    return -1;
}

int SoundConvert_WaveOpen(SOUND_CONVERT_STATE *s)
{
    SOUNDCONVERT_WAVE &wave = s->Wave;
    wave.FloatBuffer = nullptr;
    wave.LoopStart = wave.LoopEnd = -1;
    WAVE_CHUNKS chunks;
    if (!SoundConvert_WaveLocate(s, &chunks) || (chunks.Rf64 && chunks.Rf64DataSize < 0) ||
        chunks.FormatPosition < 0 || chunks.DataPosition < 0 || chunks.FormatSize < 16)
        return -1;
    const int64_t length = chunks.Length;
    s->FormatPosition = chunks.FormatPosition;
    s->FormatSize = chunks.FormatSize;
    uint8_t raw[kFormatCheckBytes] = {};
    const size_t formatBytes = chunks.FormatSize < kFormatCheckBytes ? chunks.FormatSize : kFormatCheckBytes;
    if (ReadFormat(s, chunks, raw) != formatBytes) return -1;
    FillBytes(&wave.FileFormat, 0, sizeof wave.FileFormat);
    FillBytes(&s->OutFormat, 0, sizeof s->OutFormat);
    CopyBytesForward(&wave.FileFormat, raw, formatBytes < 18 ? formatBytes : 18);
    WAVEFORMATEX &file = wave.FileFormat;
    const int sampleTag = OwnSampleTag(raw, formatBytes);
    if (!sampleTag) return -1;
    file.wFormatTag = (WORD)sampleTag;
    const int channels = file.nChannels;
    if (channels == 0 || file.nSamplesPerSec == 0 || file.nBlockAlign == 0 || file.nBlockAlign % channels) return -1;
    // Samples are read by their containers: 12 bits in two bytes are 16-bit samples, 20 in three 24-bit
    // ones. Integer containers of 4 to 8 bytes are cut to 16 bits as they are read (the front end).
    const int container = file.nBlockAlign / channels;
    file.wBitsPerSample = (WORD)(container * 8);
    file.cbSize = 0;
    if (file.wFormatTag == WAVE_FORMAT_PCM) {
        if (container > 8) return -1;
        s->OutFormat = SoundConvert_PcmFormat(channels, (int)file.nSamplesPerSec, container * 8);
    } else if (file.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        if (container != 4 && container != 8) return -1;
        s->OutFormat = SoundConvert_PcmFormat(channels, (int)file.nSamplesPerSec, 16);
    } else {
        return -1;
    }
    // The rates come from the file: recomputed rather than trusted.
    const int64_t outPerSecond = (int64_t)s->OutFormat.nBlockAlign * s->OutFormat.nSamplesPerSec;
    const int64_t filePerSecond = (int64_t)file.nBlockAlign * file.nSamplesPerSec;
    if (outPerSecond > kMaxBlockBytes || filePerSecond > kMaxBlockBytes) return -1;
    file.nAvgBytesPerSec = (DWORD)filePerSecond;

    s->DataPosition = chunks.DataPosition;
    int64_t dataSize = chunks.DataSize;
    // The data never reaches past the stream, and is whole blocks of the file's format.
    if (dataSize > length - s->DataPosition) dataSize = length - s->DataPosition;
    if (dataSize < 0) dataSize = 0;
    dataSize -= dataSize % file.nBlockAlign;
    s->DataSize = dataSize;
    // A second of the file's samples, but never more than the file holds: a small file may claim a
    // rate of megabytes a second. At least a frame, so that a step has room for one.
    const int64_t fileBlock = dataSize < filePerSecond ? dataSize : filePerSecond;
    const int64_t frames = fileBlock > file.nBlockAlign ? fileBlock / file.nBlockAlign : 1;
    if (file.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        wave.FloatBufferSize = frames * file.nBlockAlign;
        wave.FloatBuffer = (uint8_t *)QV_ALLOC((size_t)wave.FloatBufferSize);
        if (!wave.FloatBuffer) return -1;
    }
    s->BlockSize = frames * s->OutFormat.nBlockAlign;

    // The "smpl" chunk: after the data, else between the start of the chunks and the data.
    ChunkHeader header;
    Seek(s, BodyEnd(s->DataPosition, (uint64_t)chunks.DataSize, length));
    int found = 0;
    while (!found && Tell(s) + 8 <= length) {
        if (ReadHeader(s, &header) < 0) break;
        if (IdIs(header.id, "smpl")) found = 1;
        else if (SkipBody(s, chunks.Rf64 && IdIs(header.id, "data") ? (uint64_t)chunks.Rf64DataSize : header.size,
                          length) < 0)
            break;
    }
    if (!found) {
        Seek(s, chunks.ChunksStart);
        if (FindChunk(s, "smpl", s->DataPosition, &header) == 0) found = 1;
    }
    if (found && ReadSmplLoop(s, header.size) < 0) return -1;

    Seek(s, s->DataPosition);
    s->Kind = QV_SOUNDCONVERT_WAVE;
    return 0;
}

int SoundConvert_WaveOwnCheck(SOUND_CONVERT_STATE *s, int disableMask)
{
    WAVE_CHUNKS chunks;
    uint8_t raw[kFormatCheckBytes] = {};
    size_t got = 0;
    if (SoundConvert_WaveLocate(s, &chunks) && chunks.FormatPosition >= 0) got = ReadFormat(s, chunks, raw);
    const int sampleTag = got ? OwnSampleTag(raw, got) : 0;
    int opened = -1;
    if (sampleTag && (disableMask & QV_SOUNDCONVERT_NO_WAVE)) {
        opened = SoundConvert_WaveOpen(s);
        QV_FREE(s->Wave.FloatBuffer);
        s->Wave.FloatBuffer = nullptr;
    }
    Seek(s, 0);
    if (!sampleTag || opened == 0) return 0;
    const int64_t perSecond = (int64_t)Word(raw + 12) * ((uint32_t)Word(raw + 4) | (uint32_t)Word(raw + 6) << 16);
    Log_PrintfUTF16(L"ＷＡＶファイルの波形データを読み込めません( フォーマットタグ 0x%04x ) : %s", Word(raw),
                    perSecond > kMaxBlockBytes ? L"1 秒当たりのデータ量が上限の 64 MiB を超えています"
                                               : L"読み込みの準備に失敗しました");
    return -1;
}

namespace {

// Float samples to 16 bits: x 32768, truncated toward zero, held within the 16-bit range (NaN gives 0).
template <typename F>
void FloatsTo16(const uint8_t *from, int16_t *out, size_t count)
{
    const F *in = (const F *)from;
    for (size_t i = 0; i < count; ++i) {
        const F scaled = in[i] * (F)32768;
        out[i] = !(scaled == scaled) ? 0 : scaled >= (F)32767 ? 32767 : scaled <= (F)-32768 ? -32768 : (int16_t)(int)scaled;
    }
}

}  // namespace

int SoundConvert_WaveDecodeStep(SOUND_CONVERT_STATE *s)
{
    const int64_t remaining = s->DataSize - (Tell(s) - s->DataPosition);
    if (remaining <= 0) return -1;
    const WAVEFORMATEX &file = s->Wave.FileFormat;
    if (file.wFormatTag == WAVE_FORMAT_PCM) {
        const int64_t want = remaining < s->BlockSize ? remaining : s->BlockSize;
        s->BlockAvailable = (int64_t)Read(s, s->Block, (size_t)want);
        return s->BlockAvailable > 0 ? 0 : -1;
    }
    const int64_t want = remaining < s->Wave.FloatBufferSize ? remaining : s->Wave.FloatBufferSize;
    const size_t got = Read(s, s->Wave.FloatBuffer, (size_t)want);
    const size_t frames = got / file.nBlockAlign;
    const size_t count = frames * file.nChannels;
    if (file.wBitsPerSample == 64) FloatsTo16<double>(s->Wave.FloatBuffer, (int16_t *)s->Block, count);
    else FloatsTo16<float>(s->Wave.FloatBuffer, (int16_t *)s->Block, count);
    s->BlockAvailable = (int64_t)(frames * s->OutFormat.nBlockAlign);
    return frames > 0 ? 0 : -1;
}

int SoundConvert_WaveSeek(SOUND_CONVERT_STATE *s, int64_t sample)
{
    // A sample outside the data (a loop point from a file, say) stops at its end or its start: the
    // target never wraps, nor lands in the chunks around the data.
    const int64_t frames = s->DataSize / s->Wave.FileFormat.nBlockAlign;
    sample = sample < 0 ? 0 : sample > frames ? frames : sample;
    Seek(s, s->DataPosition + sample * s->Wave.FileFormat.nBlockAlign);
    s->OutPosition = sample * s->OutFormat.nBlockAlign;
    s->BlockAvailable = s->BlockOffset = 0;
    return 0;
}

int64_t SoundConvert_WaveOutputSize(SOUND_CONVERT_STATE *s)
{
    if (s->Wave.FileFormat.wFormatTag == WAVE_FORMAT_PCM) return s->DataSize;
    return s->DataSize / s->Wave.FileFormat.nBlockAlign * s->OutFormat.nBlockAlign;
}
