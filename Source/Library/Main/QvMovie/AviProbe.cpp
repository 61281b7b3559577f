// Whether an AVI file's data starts within its bytes. Under Wine the system's AVI source now and then
// never finishes making its reader for a file whose data stops inside its header or at the start of
// its data list: it errs while its pipeline is still starting, and the start then waits for ever.
// The library gives such a call up after its wait, but the source stays alive with its threads inside
// the system's decoder, and Wine's end of the process faults on them: the game crashed as it exited.
// Nothing the library holds or lets go of changes that (a source left alive by a game that ends
// without Quvel_Terminate crashes it the same way), so such files are not offered to the platform.
#include "../QvMovie.h"

#include <cstring>

namespace {

constexpr int64_t kChunkHeaderBytes = 8;  // id, size
constexpr int64_t kListHeaderBytes = 12;  // "LIST", size, list type
// Top-level chunks looked at before the data list: a header list, an index, padding. A file of more
// is left to the platform to judge.
constexpr int kMostChunksBeforeData = 64;

uint32_t Little32(const uint8_t *bytes)
{
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

bool ReadAt(const STREAM_FUNCTIONS *functions, uintptr_t handle, int64_t at, void *buffer, size_t bytes)
{
    return functions->seek(handle, at, 0) == 0 && functions->read(buffer, 1, bytes, handle) == bytes;
}

int StopsBeforeItsData(const STREAM_FUNCTIONS *functions, uintptr_t handle)
{
    uint8_t riff[12];
    if (!ReadAt(functions, handle, 0, riff, sizeof riff)) return 0;
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "AVI ", 4) != 0) return 0;
    if (functions->seek(handle, 0, 2) != 0) return 0;
    const int64_t size = functions->tell(handle);
    int64_t at = sizeof riff;
    for (int chunk = 0; chunk < kMostChunksBeforeData; ++chunk) {
        uint8_t header[kListHeaderBytes];
        if (at + kChunkHeaderBytes > size || !ReadAt(functions, handle, at, header, kChunkHeaderBytes)) return 1;
        const int64_t bytes = Little32(header + 4);
        if (std::memcmp(header, "LIST", 4) == 0) {
            if (at + kListHeaderBytes > size || !ReadAt(functions, handle, at, header, kListHeaderBytes)) return 1;
            // The data list must hold at least the header of its first chunk.
            if (std::memcmp(header + 8, "movi", 4) == 0) return at + kListHeaderBytes + kChunkHeaderBytes > size;
        }
        at += kChunkHeaderBytes + bytes + (bytes & 1);
    }
    return 0;
}

} // namespace

int MovieAvi_StopsBeforeItsData(const STREAM_FUNCTIONS *functions, uintptr_t handle)
{
    const int stops = StopsBeforeItsData(functions, handle);
    functions->seek(handle, 0, 0);
    return stops;
}
