// Whether an AVI file is whole enough for the system's players. Under Wine the system's AVI source now
// and then never finishes making its reader for a file whose data stops inside its header or at the
// start of its data list, whose header list holds no stream list, or whose data list begins with
// bytes that are no chunk (seen in a file without an index): it errs while its pipeline is still
// starting, and the start then waits for ever. The library gives such a call up after its wait, but
// the source stays alive with its threads inside the system's decoder, and Wine's end of the process
// faults on them: the game crashed as it exited. No playable AVI file looks so, and such files are not
// offered to the platform.
#include "../QvMovie.h"

#include <cstring>

namespace {

constexpr int64_t kChunkHeaderBytes = 8;  // id, size
constexpr int64_t kListHeaderBytes = 12;  // "LIST", size, list type
// Top-level chunks looked at before the data list (a header list, an index, padding), and chunks of
// the header list looked at for a stream list. A file of more is left to the platform to judge.
constexpr int kMostChunksBeforeData = 64;
constexpr int kMostHeaderChunks = 64;

uint32_t Little32(const uint8_t *bytes)
{
    return (uint32_t)bytes[0] | (uint32_t)bytes[1] << 8 | (uint32_t)bytes[2] << 16 | (uint32_t)bytes[3] << 24;
}

// A chunk's end: its header, its data and the pad byte that keeps the next one at an even offset.
int64_t ChunkEnd(int64_t at, const uint8_t *header)
{
    const int64_t bytes = Little32(header + 4);
    return at + kChunkHeaderBytes + bytes + (bytes & 1);
}

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }
bool IsLetter(uint8_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The chunks a data list holds: a stream's data ("00db", "01wb": its number and a two-letter kind),
// its index ("ix00"), padding, and lists of them ("rec ").
bool IsDataChunk(const uint8_t *id)
{
    if (std::memcmp(id, "JUNK", 4) == 0 || std::memcmp(id, "LIST", 4) == 0) return true;
    if (id[0] == 'i' && id[1] == 'x') return IsDigit(id[2]) && IsDigit(id[3]);
    return IsDigit(id[0]) && IsDigit(id[1]) && IsLetter(id[2]) && IsLetter(id[3]);
}

// Whether the header list that starts at the offset (whole within the file) holds a stream list.
bool HoldsStreamList(const STREAM_FUNCTIONS *functions, uintptr_t handle, int64_t list, int64_t end)
{
    int64_t at = list + kListHeaderBytes;
    for (int chunk = 0; chunk < kMostHeaderChunks && at + kListHeaderBytes <= end; ++chunk) {
        uint8_t header[kListHeaderBytes];
        if (!Movie_ReadAt(functions, handle, at, header, sizeof header)) return false;
        if (std::memcmp(header, "LIST", 4) == 0 && std::memcmp(header + 8, "strl", 4) == 0) return true;
        at = ChunkEnd(at, header);
    }
    return false;
}

} // namespace

MOVIE_PLATFORM_REFUSAL MovieAvi_Check(const STREAM_FUNCTIONS *functions, uintptr_t handle)
{
    uint8_t riff[12];
    if (!Movie_ReadAt(functions, handle, 0, riff, sizeof riff)) return MOVIE_PLAYABLE;
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "AVI ", 4) != 0) return MOVIE_PLAYABLE;
    if (functions->seek(handle, 0, 2) != 0) return MOVIE_PLAYABLE;
    const int64_t size = functions->tell(handle);
    int64_t at = sizeof riff;
    bool streamList = false;
    for (int chunk = 0; chunk < kMostChunksBeforeData; ++chunk) {
        uint8_t header[kListHeaderBytes];
        if (at + kChunkHeaderBytes > size || !Movie_ReadAt(functions, handle, at, header, kChunkHeaderBytes))
            return MOVIE_AVI_STOPS_BEFORE_DATA;
        const int64_t end = ChunkEnd(at, header);
        if (std::memcmp(header, "LIST", 4) == 0) {
            if (at + kListHeaderBytes > size || !Movie_ReadAt(functions, handle, at, header, kListHeaderBytes))
                return MOVIE_AVI_STOPS_BEFORE_DATA;
            // A header list cut short leaves the data outside the file, which the walk finds next.
            if (std::memcmp(header + 8, "hdrl", 4) == 0 && end <= size)
                streamList = streamList || HoldsStreamList(functions, handle, at, end);
            if (std::memcmp(header + 8, "movi", 4) == 0) {
                // The data list must hold at least the header of its first chunk.
                const int64_t first = at + kListHeaderBytes;
                if (first + kChunkHeaderBytes > size || !Movie_ReadAt(functions, handle, first, header, 4))
                    return MOVIE_AVI_STOPS_BEFORE_DATA;
                if (!streamList) return MOVIE_AVI_NO_STREAM_LIST;
                return IsDataChunk(header) ? MOVIE_PLAYABLE : MOVIE_AVI_DATA_NOT_CHUNKS;
            }
        }
        at = end;
    }
    return MOVIE_PLAYABLE;
}
