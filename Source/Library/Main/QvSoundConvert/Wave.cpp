// The WAVE reader: RIFF and RF64 files of PCM or 32-bit float samples (delivered as 16-bit PCM), with
// the first loop of a "smpl" chunk. The files are untrusted: every size is checked against the stream.
#include "../QvSoundConvert.h"

#include "../QvBase.h"
#include "../QvMemory.h"

namespace {

constexpr int64_t kMaxBlockBytes = 64 * 1024 * 1024;  // one second of the largest format we take
constexpr uint32_t kMaxSmplBytes = 64 * 1024;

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

}  // namespace

int SoundConvert_WaveOpen(SOUND_CONVERT_STATE *s)
{
    SOUNDCONVERT_WAVE &wave = s->Wave;
    wave.FloatBuffer = nullptr;
    wave.LoopStart = wave.LoopEnd = -1;
    const int64_t length = StreamLength(s);
    ChunkHeader header;
    if (ReadHeader(s, &header) < 0) return -1;
    const int rf64 = IdIs(header.id, "RF64");
    if (!rf64 && !IdIs(header.id, "RIFF")) return -1;
    char form[4];
    if (Read(s, form, 4) != 4 || !IdIs(form, "WAVE")) return -1;
    const int64_t chunksStart = Tell(s);

    int64_t rf64DataSize = 0;
    if (rf64) {
        if (FindChunk(s, "ds64", length, &header) < 0) return -1;
        const int64_t body = Tell(s);
        uint64_t sizes[2];
        if (Read(s, sizes, 16) != 16) return -1;
        rf64DataSize = (int64_t)(sizes[1] & 0x7FFFFFFFFFFFFFFFull);
        Seek(s, body + header.size + (header.size & 1));
    }

    if (FindChunk(s, "fmt ", length, &header) < 0 || header.size < 16) return -1;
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
        Seek(s, chunksStart);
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
