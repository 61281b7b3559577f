// Whether an MP4 or QuickTime file holds a whole moov box, the index without which no player finds a
// frame. Under Wine the system's source for such a file now and then never finishes making its reader
// when the box is missing (a file of its type box alone, a recording cut before its index was
// written) or cut short, and the source left alive crashes the process as it ends (see AviProbe.cpp):
// such files are not offered to the platform. The top-level boxes are walked from the start: a 32-bit
// size, or 1 and a 64-bit size after the type, or 0 for a box that runs to the end of the file (a data
// box left so by a recording, after its moov box).
#include "../QvMovie.h"

#include <cstring>

namespace {

// The boxes that may open such a file; a file that opens with anything else is not looked at.
const char kFirstBoxTypes[][5] = {"ftyp", "moov", "mdat", "free", "skip", "wide", "pnot", "uuid"};
// Top-level boxes looked at for the moov box (a fragmented file holds one before its fragments). A
// file of more is left to the platform to judge.
constexpr int kMostBoxes = 1024;

uint64_t Big(const uint8_t *bytes, int count)
{
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

bool OpensLikeABoxFile(const uint8_t *header)
{
    for (const char *type : kFirstBoxTypes)
        if (std::memcmp(header + 4, type, 4) == 0) return true;
    return false;
}

} // namespace

MOVIE_PLATFORM_REFUSAL MovieBoxes_Check(const STREAM_FUNCTIONS *functions, uintptr_t handle)
{
    uint8_t header[16];
    if (!Movie_ReadAt(functions, handle, 0, header, 8) || !OpensLikeABoxFile(header)) return MOVIE_PLAYABLE;
    if (functions->seek(handle, 0, 2) != 0) return MOVIE_PLAYABLE;
    const int64_t length = functions->tell(handle);
    if (length < 8) return MOVIE_PLAYABLE;
    const uint64_t size = (uint64_t)length;
    // Every step moves on by at least a box header and never past the end: at most size / 8 steps.
    uint64_t at = 0;
    for (int box = 0; box < kMostBoxes; ++box) {
        if (size - at < 8 || !Movie_ReadAt(functions, handle, (int64_t)at, header, 8))
            return MOVIE_BOXES_NO_WHOLE_MOOV;
        uint64_t headerBytes = 8, bytes = Big(header, 4);
        if (bytes == 1) {
            if (size - at < 16 || !Movie_ReadAt(functions, handle, (int64_t)(at + 8), header + 8, 8))
                return MOVIE_BOXES_NO_WHOLE_MOOV;
            headerBytes = 16;
            bytes = Big(header + 8, 8);
        } else if (bytes == 0) {
            // The box runs to the end, and nothing follows it. A moov box so was never finished: its
            // writer leaves the size 0 until it comes back to give it (the players here never played
            // one, and Wine's source once never finished its reader).
            return MOVIE_BOXES_NO_WHOLE_MOOV;
        }
        // A size that cannot hold its own header: no box after it can be found.
        if (bytes < headerBytes) return MOVIE_BOXES_NO_WHOLE_MOOV;
        const bool whole = bytes <= size - at;
        if (std::memcmp(header + 4, "moov", 4) == 0) return whole ? MOVIE_PLAYABLE : MOVIE_BOXES_NO_WHOLE_MOOV;
        if (!whole) return MOVIE_BOXES_NO_WHOLE_MOOV;
        at += bytes;
    }
    return MOVIE_PLAYABLE;
}
