// The WAVE reader: RIFF and RF64 files of PCM or 32-bit float samples (delivered as 16-bit PCM), with
// the first loop of a "smpl" chunk. The files are untrusted: every size is checked against the stream.
#include "../QvSoundConvert.h"

#include "../QvBase.h"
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

// Skips the body of a chunk of that size (and its pad byte).
void SkipBody(SOUND_CONVERT_STATE *s, int64_t size) { Seek(s, Tell(s) + size + (size & 1)); }

// Reads headers from the current position until the id; the position is then after its header.
int FindChunk(SOUND_CONVERT_STATE *s, const char *name, int64_t end, ChunkHeader *header)
{
    while (Tell(s) + 8 <= end) {
        if (ReadHeader(s, header) < 0) return -1;
        if (IdIs(header->id, name)) return 0;
        SkipBody(s, header->size);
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

struct WAVE_LAYOUT {
    int Rf64;
    int64_t Rf64DataSize;  // the data size from "ds64"
    int64_t ChunksStart;   // after "WAVE"
};

// Reads the RIFF or RF64 header (and "ds64") and the chunks up to "fmt "; the position is then after
// its header. -1 when the stream is no WAVE or has no "fmt " chunk.
int FindFormat(SOUND_CONVERT_STATE *s, int64_t length, WAVE_LAYOUT *layout, ChunkHeader *header)
{
    layout->Rf64DataSize = 0;
    if (ReadHeader(s, header) < 0) return -1;
    layout->Rf64 = IdIs(header->id, "RF64");
    if (!layout->Rf64 && !IdIs(header->id, "RIFF")) return -1;
    char form[4];
    if (Read(s, form, 4) != 4 || !IdIs(form, "WAVE")) return -1;
    layout->ChunksStart = Tell(s);
    if (layout->Rf64) {
        if (FindChunk(s, "ds64", length, header) < 0) return -1;
        const int64_t body = Tell(s);
        uint64_t sizes[2];
        if (Read(s, sizes, 16) != 16) return -1;
        layout->Rf64DataSize = (int64_t)(sizes[1] & 0x7FFFFFFFFFFFFFFFull);
        Seek(s, body + header->size + (header->size & 1));
    }
    return FindChunk(s, "fmt ", length, header);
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

int SoundConvert_WaveCheckFormat(SOUND_CONVERT_STATE *s)
{
    const int64_t length = StreamLength(s);
    WAVE_LAYOUT layout;
    ChunkHeader header;
    int result = 0;
    if (FindFormat(s, length, &layout, &header) == 0) {
        uint8_t chunk[kFormatCheckBytes] = {};
        const uint32_t bytes = header.size < kFormatCheckBytes ? header.size : kFormatCheckBytes;
        // A chunk cut short by the end of the stream is judged by the bytes there are.
        const uint32_t got = (uint32_t)Read(s, chunk, bytes);
        const wchar_t *fault = SoundConvert_WaveFormatFault(chunk, got < bytes ? got : header.size);
        if (fault) {
            Log_PrintfUTF16(L"ＷＡＶファイルのフォーマット情報が不正です( フォーマットタグ 0x%04x ) : %s", Word(chunk), fault);
            result = -1;
        }
    }
    Seek(s, 0);
    return result;
}

int SoundConvert_WaveOpen(SOUND_CONVERT_STATE *s)
{
    SOUNDCONVERT_WAVE &wave = s->Wave;
    wave.FloatBuffer = nullptr;
    wave.LoopStart = wave.LoopEnd = -1;
    const int64_t length = StreamLength(s);
    WAVE_LAYOUT layout;
    ChunkHeader header;
    if (FindFormat(s, length, &layout, &header) < 0 || header.size < 16) return -1;
    const int rf64 = layout.Rf64;
    const int64_t rf64DataSize = layout.Rf64DataSize;
    s->FormatPosition = Tell(s);
    s->FormatSize = header.size;
    uint8_t raw[18] = {};
    const size_t formatBytes = header.size < 18 ? header.size : 18;
    if (Read(s, raw, formatBytes) != formatBytes) return -1;
    Seek(s, s->FormatPosition + header.size + (header.size & 1));
    FillBytes(&wave.FileFormat, 0, sizeof wave.FileFormat);
    FillBytes(&s->OutFormat, 0, sizeof s->OutFormat);
    CopyBytesForward(&wave.FileFormat, raw, formatBytes);
    WAVEFORMATEX &file = wave.FileFormat;
    if (file.nChannels == 0 || file.nSamplesPerSec == 0 || file.nBlockAlign == 0) return -1;
    if (file.wFormatTag == WAVE_FORMAT_PCM) {
        if (header.size == 16) {
            file.wBitsPerSample = (WORD)(file.nBlockAlign / file.nChannels * 8);
            file.cbSize = 0;
        }
        if (file.wBitsPerSample == 0 || file.nBlockAlign != file.nChannels * ((file.wBitsPerSample + 7) / 8)) return -1;
        s->OutFormat = file;
        s->OutFormat.cbSize = 0;
    } else if (file.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        if (file.wBitsPerSample != 32 || file.nBlockAlign != file.nChannels * 4) return -1;
        s->OutFormat.wFormatTag = WAVE_FORMAT_PCM;
        s->OutFormat.nChannels = file.nChannels;
        s->OutFormat.nSamplesPerSec = file.nSamplesPerSec;
        s->OutFormat.wBitsPerSample = 16;
        s->OutFormat.nBlockAlign = (WORD)(file.nChannels * 2);
    } else {
        return -1;
    }
    // The rates come from the file: recomputed rather than trusted.
    const int64_t outPerSecond = (int64_t)s->OutFormat.nBlockAlign * s->OutFormat.nSamplesPerSec;
    const int64_t filePerSecond = (int64_t)file.nBlockAlign * file.nSamplesPerSec;
    if (outPerSecond > kMaxBlockBytes || filePerSecond > kMaxBlockBytes) return -1;
    s->OutFormat.nAvgBytesPerSec = (DWORD)outPerSecond;
    if (file.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        wave.FloatBufferSize = filePerSecond;
        wave.FloatBuffer = (uint8_t *)QV_ALLOC((size_t)filePerSecond);
        if (!wave.FloatBuffer) return -1;
    }

    if (FindChunk(s, "data", length, &header) < 0) return -1;
    s->DataPosition = Tell(s);
    int64_t dataSize = rf64 ? rf64DataSize : (int64_t)header.size;
    // The data never reaches past the stream, and is whole blocks of the file's format.
    if (dataSize > length - s->DataPosition) dataSize = length - s->DataPosition;
    if (dataSize < 0) dataSize = 0;
    dataSize -= dataSize % file.nBlockAlign;
    s->DataSize = dataSize;
    s->BlockSize = outPerSecond;

    // The "smpl" chunk: after the data, else between the start of the chunks and the data.
    const int64_t dataChunkSize = rf64 ? rf64DataSize : (int64_t)header.size;
    Seek(s, s->DataPosition + dataChunkSize + (dataChunkSize & 1));
    int found = 0;
    while (!found && Tell(s) + 8 <= length) {
        if (ReadHeader(s, &header) < 0) break;
        if (IdIs(header.id, "smpl")) found = 1;
        else if (rf64 && IdIs(header.id, "data")) SkipBody(s, rf64DataSize);
        else SkipBody(s, header.size);
    }
    if (!found) {
        Seek(s, layout.ChunksStart);
        if (FindChunk(s, "smpl", s->DataPosition, &header) == 0) found = 1;
    }
    if (found && ReadSmplLoop(s, header.size) < 0) return -1;

    Seek(s, s->DataPosition);
    s->Kind = QV_SOUNDCONVERT_WAVE;
    return 0;
}

int SoundConvert_WaveDecodeStep(SOUND_CONVERT_STATE *s)
{
    const int64_t remaining = s->DataSize - (Tell(s) - s->DataPosition);
    if (remaining <= 0) return -1;
    if (s->Wave.FileFormat.wFormatTag == WAVE_FORMAT_PCM) {
        const int64_t want = remaining < s->BlockSize ? remaining : s->BlockSize;
        s->BlockAvailable = (int64_t)Read(s, s->Block, (size_t)want);
        return s->BlockAvailable > 0 ? 0 : -1;
    }
    const int64_t want = remaining < s->Wave.FloatBufferSize ? remaining : s->Wave.FloatBufferSize;
    const size_t got = Read(s, s->Wave.FloatBuffer, (size_t)want);
    const int channels = s->Wave.FileFormat.nChannels;
    const size_t frames = got / s->Wave.FileFormat.nBlockAlign;
    const float *in = (const float *)s->Wave.FloatBuffer;
    int16_t *out = (int16_t *)s->Block;
    for (size_t i = 0; i < frames * channels; ++i) {
        const float scaled = in[i] * 32768.0f;
        // Out-of-range and NaN values end at the limits (a NaN fails both tests and becomes 0).
        out[i] = scaled >= 32767.0f ? 32767 : scaled <= -32768.0f ? -32768 : (int16_t)(int)scaled;
    }
    s->BlockAvailable = (int64_t)(frames * s->OutFormat.nBlockAlign);
    return frames > 0 ? 0 : -1;
}

int SoundConvert_WaveSeek(SOUND_CONVERT_STATE *s, int64_t sample)
{
    Seek(s, s->DataPosition + sample * s->Wave.FileFormat.nBlockAlign);
    s->OutPosition = sample * s->OutFormat.nBlockAlign;
    s->BlockAvailable = s->BlockOffset = 0;
    return 0;
}

int64_t SoundConvert_WaveOutputSize(SOUND_CONVERT_STATE *s)
{
    if (s->Wave.FileFormat.wFormatTag == WAVE_FORMAT_PCM) return s->DataSize;
    return s->DataSize / (s->Wave.FileFormat.wBitsPerSample / 16);
}
