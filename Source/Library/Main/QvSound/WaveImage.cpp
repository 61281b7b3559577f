// In-memory WAVE images: a RIFF header, the format record and the data.
#include "../QvSound.h"

#include "../QvBase.h"
#include "../QvMemory.h"

int Sound_BuildWaveImage(void **image, int64_t *size, const void *format, int formatSize, const void *data,
                         int64_t dataSize)
{
    if (formatSize < 16 || dataSize < 0) return -1;
    const int64_t total = 12 + 8 + formatSize + (formatSize & 1) + 8 + dataSize;
    if (total >= ((int64_t)1 << 31)) return -1;
    uint8_t *out = (uint8_t *)QV_ALLOC((size_t)total);
    if (!out) return -1;
    uint8_t *at = out;
    auto put32 = [&at](uint32_t v) {
        CopyBytesForward(at, &v, 4);
        at += 4;
    };
    auto id = [&at](const char *name) {
        CopyBytesForward(at, name, 4);
        at += 4;
    };
    id("RIFF");
    put32((uint32_t)(total - 8));
    id("WAVE");
    id("fmt ");
    put32((uint32_t)formatSize);
    CopyBytesForward(at, format, (size_t)formatSize);
    at += formatSize;
    if (formatSize & 1) *at++ = 0;
    id("data");
    put32((uint32_t)dataSize);
    if (dataSize) CopyBytesForward(at, data, (size_t)dataSize);
    *image = out;
    *size = total;
    return 0;
}
