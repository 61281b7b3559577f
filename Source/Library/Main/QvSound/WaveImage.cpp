// In-memory WAVE images: "RIFF", "fmt " with the format record as given, "data" and the samples.
#include "../QvSound.h"

#include "../QvBase.h"
#include "../QvLog.h"
#include "../QvMemory.h"

namespace {

// Lays out WAVE headers through a moving write pointer: each helper copies four bytes and returns
// the address just past them, so the calls must run in file order. One builder allocates an image
// with its samples and hands the block to the caller, while the other fills a 46-byte header in
// place.
uint8_t *PutId(uint8_t *at, const char *id)
{
    CopyBytesForward(at, id, 4);
    return at + 4;
}

uint8_t *Put32(uint8_t *at, uint32_t value)
{
    CopyBytesForward(at, &value, 4);
    return at + 4;
}

}  // namespace

int Sound_BuildWaveImage(void **image, int64_t *size, const void *format, int formatSize, const void *data,
                         int64_t dataSize)
{
    // The 28 bytes are RIFF, its size and WAVE (12) plus two chunk headers (8 each): 100 data
    // bytes with a 16-byte format make 144.
    const int64_t total = dataSize + formatSize + 28;
    uint8_t *out = formatSize >= 16 && dataSize >= 0 && total < ((int64_t)1 << 31) ? (uint8_t *)QV_ALLOC((size_t)total) : nullptr;
    if (!out) {
        Log_WriteUTF16(L"仮WAVEファイルイメージ用のメモリ確保に失敗しました\n");
        return -1;
    }
    uint8_t *at = PutId(out, "RIFF");
    at = Put32(at, (uint32_t)(total - 8));
    at = PutId(at, "WAVE");
    at = PutId(at, "fmt ");
    at = Put32(at, (uint32_t)formatSize);
    CopyBytesForward(at, format, (size_t)formatSize);
    at += formatSize;
    at = PutId(at, "data");
    at = Put32(at, (uint32_t)dataSize);
    if (dataSize) CopyBytesForward(at, data, (size_t)dataSize);
    *image = out;
    *size = total;
    return 0;
}

int Sound_BuildCaptureHeader(uint8_t header[46], int frames)
{
    const WAVEFORMATEX format = SoundConvert_PcmFormat(2, 44100, 16);
    uint8_t *at = PutId(header, "RIFF");
    // Ten 4-byte frames give 78 here: 40 of samples and the header's 46 less its first 8.
    at = Put32(at, (uint32_t)(4 * frames + 38));
    at = PutId(at, "WAVE");
    at = PutId(at, "fmt ");
    at = Put32(at, 18);
    CopyBytesForward(at, &format, 18);
    at += 18;
    at = PutId(at, "data");
    Put32(at, (uint32_t)(4 * frames));
    return 0;
}
