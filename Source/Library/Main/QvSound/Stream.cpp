// Stream sounds: up to three parts decoded into one looping ring buffer that the periodic step keeps
// filling; loop jumps, repeats, the end in silence, sharing of one buffer by several streams.
#include "../QvSound.h"

#include "../QvBase.h"
#include "../QvClaim.h"
#include "../QvLog.h"
#include "../QvMemory.h"

namespace {

HANDLE_MANAGE &SoundType() { return HandleManageTable[QV_HANDLETYPE_SOUND]; }

struct TypeLock {
    TypeLock() { QV_LOCK_ENTER(&SoundType().Lock); }
    ~TypeLock() { QV_LOCK_LEAVE(&SoundType().Lock); }
};

SOUND_RECORD *StreamRecord(int handle, int inLoadJob)
{
    SOUND_RECORD *sound = Sound_GetRecord(handle, inLoadJob);
    return sound && sound->Kind == 1 ? sound : nullptr;
}

int Align(const SOUND_RECORD *sound) { return sound->Format.nBlockAlign ? sound->Format.nBlockAlign : 1; }

// The ring of a stream holds 1 s from memory, 13 s from a file. A short sound's ring is the whole sound,
// but never less than a floor that outlasts many refills of the sound thread (it refills every 10 ms,
// and a busy machine may keep it from its turn much longer), whatever length the file claims: half a
// second, or a megabyte for a format that claims over two megabytes a second (a header may claim that
// for a few bytes of data), and at least a few blocks, below which the part being written could not be
// kept apart from the part being played. A loop shorter than the ring is written into it as often as
// it fits.
//
// All of it is time at the rate the sound plays: a sound played faster than its own rate takes its
// ring's bytes as much faster. Its ring grows (when the frequency is set) to the floor at that rate,
// taken at most at 200,000 Hz, the ceiling of system sound buffers' frequencies, so within the same
// megabyte; what a refill writes is measured at that rate too (RING_SIZES). Where the output cannot
// grow a ring while it plays without a break (DirectSound), the ring is made at once at the floor for
// the fastest rate (Sound_BufferRingAheadHz).
constexpr int kRingSeconds256 = 256, kFileRingSeconds256 = 3328;
constexpr int kFloorSeconds256 = 128;
constexpr int64_t kFloorMostBytes = 1 << 20;
constexpr int kMinRingBlocks = 8;
constexpr int64_t kFastestHz = 200000;

// A format as a buffer takes it at a frequency: its bytes a second at that frequency, when it is
// faster than its own rate.
WAVEFORMATEX FormatPlayedAt(const WAVEFORMATEX &own, int64_t frequency)
{
    WAVEFORMATEX format = own;
    const int64_t rate = format.nSamplesPerSec, hz = frequency < kFastestHz ? frequency : kFastestHz;
    if (rate > 0 && hz > rate) {
        const int64_t bytes = (int64_t)format.nAvgBytesPerSec * hz / rate;
        format.nAvgBytesPerSec = (DWORD)(bytes < 0x7FFFFFFF ? bytes : 0x7FFFFFFF);
    }
    return format;
}

// The stream's format as its buffer takes it, at the frequency it plays at.
WAVEFORMATEX PlayedFormat(const SOUND_RECORD *sound) { return FormatPlayedAt(sound->Format, sound->Frequency); }

int RingTableBytes(const WAVEFORMATEX *format, int fromFile)
{
    return Sound_StreamBytes(format, fromFile ? kFileRingSeconds256 : kRingSeconds256, 1);
}

int64_t FloorBytes(const WAVEFORMATEX *format)
{
    const int64_t align = format->nBlockAlign ? format->nBlockAlign : 1;
    int64_t floor = Sound_StreamBytes(format, kFloorSeconds256, 0);
    if (floor > kFloorMostBytes) floor = kFloorMostBytes / align * align;
    if (floor < kMinRingBlocks * align) floor = kMinRingBlocks * align;
    return floor;
}

int RingBytes(const WAVEFORMATEX *format, int fromFile, int64_t wholeBytes)
{
    const int64_t align = format->nBlockAlign ? format->nBlockAlign : 1;
    const int table = RingTableBytes(format, fromFile);
    const int64_t floor = FloorBytes(format);
    int64_t whole = wholeBytes / align * align;
    if (whole < floor) whole = floor;
    int64_t ring = whole < table ? whole : table;
    if (const int aheadHz = Sound_BufferRingAheadHz()) {
        const WAVEFORMATEX fastest = FormatPlayedAt(*format, aheadHz);
        const int64_t fastestFloor = FloorBytes(&fastest);
        if (ring < fastestFloor) ring = fastestFloor;
    }
    return (int)ring;
}

// What a refill writes, in bytes: the first fill, the chunk behind the write position within which the
// play position must lie for a refill, the step written above the threshold and at the end, and that
// threshold. A ring smaller than the table's has each scaled down with it, in whole blocks, the chunk
// and the step together short of the ring.
struct RING_SIZES {
    int FirstFill, FillChunk, Step;
    int Scaled;
    int ThresholdBytes;  // scaled rings only: the time in 1/512 s is too coarse for them
};

RING_SIZES RingSizes(const SOUND_RECORD *sound)
{
    const SOUND_STREAM_STATE &s = sound->Stream;
    const int fill = s.FromFile ? 3264 : 192, threshold = s.FromFile ? 3072 : 96;
    const WAVEFORMATEX played = PlayedFormat(sound);
    RING_SIZES r;
    r.FirstFill = Sound_StreamBytes(&played, fill, 0);
    r.FillChunk = Sound_StreamBytes(&played, fill, 1);
    r.Step = Sound_StreamBytes(&played, 32, 0);
    r.ThresholdBytes = Sound_StreamBytes(&played, threshold, 0);
    const int table = RingTableBytes(&played, s.FromFile);
    r.Scaled = s.BufferSize > 0 && s.BufferSize < table;
    if (!r.Scaled) return r;
    const int64_t align = Align(sound), ring = s.BufferSize;
    const auto scale = [&](int bytes, int roundUp) {
        int64_t scaled = (int64_t)bytes * ring / table;
        scaled = roundUp ? (scaled + align - 1) / align * align : scaled / align * align;
        return (int)(scaled < align ? align : scaled);
    };
    r.Step = scale(r.Step, 0);
    r.FillChunk = scale(r.FillChunk, 1);
    if (r.FillChunk > ring - r.Step - align) r.FillChunk = (int)(ring - r.Step - align);
    r.FirstFill = scale(r.FirstFill, 0);
    if (r.FirstFill > r.FillChunk) r.FirstFill = r.FillChunk;
    r.ThresholdBytes = scale(r.ThresholdBytes, 0);
    if (r.ThresholdBytes > ring - align) r.ThresholdBytes = (int)(ring - align);
    return r;
}

// p lies on the span that runs forward from 'from' to 'to' (both included), wrapping at the size.
int InSpan(int p, int from, int to)
{
    if (from <= to) return p >= from && p <= to;
    return p >= from || p <= to;
}

int BufferPosition(SOUNDBUFFER *buffer)
{
    uint32_t play = 0;
    if (Sound_BufferGetPosition(buffer, &play, nullptr) < 0) return -1;
    return (int)play;
}

uint32_t NextWriteOffset(const SOUND_WRITE_RANGES &r)
{
    return r.Written[0] < r.Length[0] ? r.Offset + r.Written[0] : r.Written[1];
}

uint32_t WrittenTotal(const SOUND_WRITE_RANGES &r) { return r.Written[0] + r.Written[1]; }

int64_t RoomLeft(const SOUND_WRITE_RANGES &r) { return (int64_t)r.Length[0] + r.Length[1] - WrittenTotal(r); }

// Puts bytes after what the locked ranges hold: a copy of data, or silence where data is null.
int64_t PutBytes(const SOUND_RECORD *sound, SOUND_WRITE_RANGES *r, const uint8_t *data, int64_t bytes)
{
    const int value = sound->Format.wBitsPerSample == 8 ? 127 : 0;
    int64_t done = 0;
    for (int i = 0; i < 2 && done < bytes; ++i) {
        int64_t take = (int64_t)r->Length[i] - r->Written[i];
        if (take > bytes - done) take = bytes - done;
        if (take && r->Pointer[i]) {
            if (data) CopyBytesForward(r->Pointer[i] + r->Written[i], data + done, (size_t)take);
            else FillBytes(r->Pointer[i] + r->Written[i], value, (size_t)take);
        }
        r->Written[i] += (uint32_t)take;
        done += take;
    }
    return done;
}

int64_t CopyConvertedData(SOUND_WRITE_RANGES *r, SOUND_CONVERT_STATE *decoder, int64_t bytes)
{
    int64_t done = 0;
    for (int i = 0; i < 2 && done < bytes; ++i) {
        while (done < bytes && r->Written[i] < r->Length[i]) {
            int64_t want = r->Length[i] - r->Written[i];
            if (want > bytes - done) want = bytes - done;
            const int64_t got = SoundConvert_Read(decoder, r->Pointer[i] + r->Written[i], want);
            r->Written[i] += (uint32_t)got;
            done += got;
            if (got == 0) return done;  // the decoder is at its end
        }
    }
    return done;
}

// ---- Jumps: where what the ring holds goes back in the sound ----

void ClearJumps(SOUND_STREAM_STATE &s)
{
    s.JumpCount = 0;
    s.Heard = SOUND_STREAM_JUMP();
    s.Heard.Target = s.Heard.End = -1;
}

SOUND_STREAM_JUMP &LastJump(SOUND_STREAM_STATE &s) { return s.JumpCount > 0 ? s.Jumps[s.JumpCount - 1] : s.Heard; }

// Whether a jump to target, from where the writing stands in the sound, can be kept: the same as the
// last one adds a repeat to it; with nothing queued it is heard at once.
int CanRecordJump(SOUND_STREAM_STATE &s, const SOUND_WRITE_RANGES &r, int64_t target)
{
    const SOUND_STREAM_JUMP &last = LastJump(s);
    if (last.Target == target && last.End == s.WrittenPosition) return 1;
    return s.Ahead + WrittenTotal(r) == 0 || s.JumpCount < QV_STREAM_MAX_JUMPS;
}

void RecordJump(SOUND_STREAM_STATE &s, const SOUND_WRITE_RANGES &r, int64_t target)
{
    SOUND_STREAM_JUMP &last = LastJump(s);
    if (last.Target == target && last.End == s.WrittenPosition) {
        last.Repeats += 1;
    } else {
        SOUND_STREAM_JUMP jump;
        jump.Point = (int32_t)NextWriteOffset(r);
        jump.Target = target;
        jump.End = s.WrittenPosition;
        jump.Repeats = 0;
        if (s.Ahead + WrittenTotal(r) == 0) {
            // The buffer stands where the jump is written (a first fill that starts at a loop's end).
            s.Heard = jump;
            s.JumpCount = 0;
            s.PlayPosition = target;
        } else {
            s.Jumps[s.JumpCount++] = jump;
        }
    }
    s.WrittenPosition = target;
}

// Whether the buffer, moving forward from `last` to `position`, passed the ring offset `point`.
int Passes(int last, int position, int point)
{
    return position >= last ? (last < point && point <= position) : (point > last || point <= position);
}

// The play position taken back by the repeats of the last jump heard that it has passed.
void WrapHeard(SOUND_STREAM_STATE &s)
{
    SOUND_STREAM_JUMP &heard = s.Heard;
    const int64_t length = heard.End - heard.Target;
    if (heard.Repeats <= 0 || s.PlayPosition < heard.End || length <= 0) return;
    int64_t wraps = (s.PlayPosition - heard.Target) / length;
    if (wraps > heard.Repeats) wraps = heard.Repeats;
    s.PlayPosition -= wraps * length;
    heard.Repeats -= wraps;
}

// ---- The loop cache ----

// A jump back of at most this many bytes in a stream of one part plays from the loop cache, which holds
// copies of the stretch up to this many bytes.
constexpr int64_t kLoopCacheMostBytes = 64 * 1024;
constexpr int64_t kLoopCacheRunBytes = 16 * 1024;

// The decoder set at a sample, however near it stands (a seek of a few bytes is otherwise left undone).
void MoveDecoder(SOUND_CONVERT_STATE *decoder, int64_t sample)
{
    if (decoder->End || decoder->OutPosition != sample * decoder->OutFormat.nBlockAlign)
        SoundConvert_SeekExact(decoder, sample);
}

// The loop cache made to hold start to end (bytes) of the stream's one part; -1 when the memory or the
// data is not there (the stream then seeks its decoder for each pass).
int HoldLoopCache(SOUND_RECORD *sound, int64_t start, int64_t end)
{
    SOUND_STREAM_STATE &s = sound->Stream;
    if (s.LoopCache && s.LoopCacheStart == start && s.LoopCacheEnd == end) return 0;
    QV_FREE(s.LoopCache);
    s.LoopCache = nullptr;
    const int64_t length = end - start, copies = (kLoopCacheRunBytes + length - 1) / length;
    uint8_t *block = (uint8_t *)QV_ALLOC((size_t)(copies * length));
    if (!block) return -1;
    SOUND_CONVERT_STATE &decoder = s.Parts[0].Decoder;
    SoundConvert_SeekExact(&decoder, start / Align(sound));
    if (SoundConvert_Read(&decoder, block, length) != length) {
        QV_FREE(block);
        return -1;
    }
    for (int64_t i = 1; i < copies; ++i) CopyBytesForward(block + i * length, block, (size_t)length);
    s.LoopCache = block;
    s.LoopCacheStart = start;
    s.LoopCacheEnd = end;
    s.LoopCacheBytes = copies * length;
    return 0;
}

// Copies from the loop cache, across as many of its passes as the bytes take: each pass back to the
// start inside the copy is a repeat of the jump that began playing from the cache.
int64_t CopyFromLoopCache(SOUND_RECORD *sound, SOUND_WRITE_RANGES *r, int64_t bytes)
{
    SOUND_STREAM_STATE &s = sound->Stream;
    const int64_t length = s.LoopCacheEnd - s.LoopCacheStart, at = s.DecodePosition - s.LoopCacheStart;
    if (at >= length) return 0;
    int64_t take = s.LoopCacheBytes - at;
    if (take > bytes) take = bytes;
    // Round the cache's end only as a repeat of the last jump written (not after a jump from elsewhere,
    // such as a seek past the loop's end).
    const int64_t startHeard = s.WrittenPosition - at;
    const SOUND_STREAM_JUMP &last = LastJump(s);
    if ((last.Target != startHeard || last.End != startHeard + length) && take > length - at) take = length - at;
    take = PutBytes(sound, r, s.LoopCache + at, take);
    const int64_t passes = (at + take - 1) / length;
    LastJump(s).Repeats += passes;
    s.DecodePosition += take - passes * length;
    s.WrittenPosition += take - passes * length;
    return take;
}

int64_t CopyFromDecoder(SOUND_RECORD *sound, SOUND_WRITE_RANGES *r, int64_t bytes)
{
    SOUND_STREAM_STATE &s = sound->Stream;
    SOUND_CONVERT_STATE &decoder = s.Parts[s.CurrentPart].Decoder;
    if (s.DecoderAway) MoveDecoder(&decoder, s.DecodePosition / Align(sound));
    s.DecoderAway = 0;
    const int64_t got = CopyConvertedData(r, &decoder, bytes);
    s.DecodePosition += got;
    s.WrittenPosition += got;
    return got;
}

// The stream goes on from `start` (bytes) of a part with a jump there, to play on to `end` and jump
// back again. A short stretch back in a stream's one part (its loop, or the whole sound looped) plays
// from the loop cache. -1 when the jump cannot be kept yet.
int JumpTo(SOUND_RECORD *sound, SOUND_WRITE_RANGES *r, int partIndex, int64_t start, int64_t end)
{
    SOUND_STREAM_STATE &s = sound->Stream;
    if (!CanRecordJump(s, *r, start)) return -1;
    const int cached = s.PartCount == 1 && end - start <= kLoopCacheMostBytes && HoldLoopCache(sound, start, end) == 0;
    RecordJump(s, *r, start);
    s.CurrentPart = partIndex;
    s.DecodePosition = start;
    s.InLoopCache = (uint8_t)cached;
    s.DecoderAway = (uint8_t)cached;
    if (!cached) MoveDecoder(&s.Parts[partIndex].Decoder, start / Align(sound));
    return 0;
}

// A part played from its start again (a repeat, or the next part), not heard as a jump.
void RestartPart(SOUND_STREAM_STATE &s, int partIndex)
{
    s.CurrentPart = partIndex;
    s.DecodePosition = 0;
    s.InLoopCache = s.DecoderAway = 0;
    MoveDecoder(&s.Parts[partIndex].Decoder, 0);
}

void ResetToStart(SOUND_STREAM_STATE &s)
{
    ClearJumps(s);
    s.EndedOnce = 0;
    s.DecodePosition = s.PlayPosition = 0;
    s.RepeatCounter = s.CurrentPart = 0;
    s.Active = 0;
}

// The loop end, or the end of what the part's data gives: the loop's start again, the part again, the
// next part, the start of the sound (looping) or the end in silence. -1 when a jump cannot be kept yet.
int StreamPartEnd(SOUND_RECORD *sound, SOUND_WRITE_RANGES *r, int bufferPosition, int atLoopEnd)
{
    SOUND_STREAM_STATE &s = sound->Stream;
    SOUND_STREAM_PART &part = s.Parts[s.CurrentPart];
    if (part.RepeatCount == 255) {
        const int64_t start = part.LoopStart * Align(sound);
        // A loop the data cannot give (none at its start, or the data ends before the loop's end: a length
        // the file claims past its data) is dropped, and the stream goes on as at the end of its data.
        if ((atLoopEnd || part.LoopEnd < 0) && start < s.DecodePosition)
            return JumpTo(sound, r, s.CurrentPart, start, atLoopEnd ? part.LoopEnd * Align(sound) : s.DecodePosition);
        Log_WriteUTF16(L"ストリームサウンドのループ範囲に波形データがないため、ループを解除しました\n");
        part.RepeatCount = 0;
        part.LoopEnd = -1;
    }
    if (s.RepeatCounter < part.RepeatCount) {
        s.RepeatCounter += 1;
        RestartPart(s, s.CurrentPart);
        return 0;
    }
    if (s.CurrentPart < s.PartCount - 1) {
        s.RepeatCounter = 0;
        RestartPart(s, s.CurrentPart + 1);
        return 0;
    }
    // The sound looped again from its start, unless this pass gave nothing.
    if (s.PlayType == QV_PLAYTYPE_LOOPING && s.WrittenPosition > 0) {
        if (!CanRecordJump(s, *r, 0)) return -1;
        s.RepeatCounter = 0;
        s.EndedOnce = 1;
        return JumpTo(sound, r, 0, 0, s.DecodePosition);
    }
    s.RepeatCounter = 0;
    s.EndedOnce = 1;
    s.EndReached = 1;
    s.EndWriteMark = (int)NextWriteOffset(*r);
    s.EndPlayMark = bufferPosition;
    return 0;
}

// Fills the locked ranges with what the stream plays next, up to its end.
void FillRanges(SOUND_RECORD *sound, SOUND_WRITE_RANGES *r, int bufferPosition)
{
    SOUND_STREAM_STATE &s = sound->Stream;
    const int align = Align(sound);
    for (int64_t left = RoomLeft(*r); left > 0 && !s.EndReached; left = RoomLeft(*r)) {
        const SOUND_STREAM_PART &part = s.Parts[s.CurrentPart];
        const int64_t loopEndBytes = part.LoopEnd >= 0 ? part.LoopEnd * align : -1;
        const int atLoopEnd = loopEndBytes >= 0 && s.DecodePosition >= loopEndBytes;
        int64_t got = 0;
        if (s.InLoopCache) {
            // The cache runs to the loop's end (or the data's) and on round it.
            got = CopyFromLoopCache(sound, r, left);
        } else if (!atLoopEnd) {
            got = CopyFromDecoder(sound, r, loopEndBytes >= 0 && left > loopEndBytes - s.DecodePosition
                                                ? loopEndBytes - s.DecodePosition : left);
        }
        // Nothing more from this part: its loop end, its end, or a decoder that has nothing to give.
        if (got == 0 && StreamPartEnd(sound, r, bufferPosition, atLoopEnd) < 0) break;
    }
    // After the end only silence sounds, whatever the ring held there.
    if (s.EndReached) PutBytes(sound, r, nullptr, RoomLeft(*r));
}

// Locks bytes at the write position (offset 0 before the first fill).
int LockRanges(SOUNDBUFFER *buffer, uint32_t offset, uint32_t bytes, SOUND_WRITE_RANGES *r)
{
    *r = SOUND_WRITE_RANGES();
    r->Offset = offset;
    void *p1 = nullptr, *p2 = nullptr;
    uint32_t s1 = 0, s2 = 0;
    if (Sound_BufferLock(buffer, offset, bytes, &p1, &s1, &p2, &s2) < 0) return -1;
    r->Pointer[0] = (uint8_t *)p1;
    r->Pointer[1] = (uint8_t *)p2;
    r->Length[0] = s1;
    r->Length[1] = p2 ? s2 : 0;
    return 0;
}

void UnlockRanges(SOUNDBUFFER *buffer, const SOUND_WRITE_RANGES &r)
{
    Sound_BufferUnlock(buffer, r.Pointer[0], r.Length[0], r.Pointer[1], r.Length[1]);
}

void Advance(SOUND_STREAM_STATE &s, const SOUND_WRITE_RANGES &r, int fillChunk)
{
    const int written = (int)WrittenTotal(r);
    s.Ahead += written;
    if (s.WritePosition == QV_STREAM_WRITE_START) {
        s.WritePosition = written;
        s.ValidFrom = 0;
        return;
    }
    s.WritePosition = (s.WritePosition + written) % s.BufferSize;
    s.ValidFrom = s.WritePosition - fillChunk;
    if (s.ValidFrom < 0) s.ValidFrom += s.BufferSize;
}

void ReleasePart(SOUND_STREAM_STATE &s, int index)
{
    SOUND_STREAM_PART &part = s.Parts[index];
    if (part.Decoder.SetUp) SoundConvert_Terminate(&part.Decoder);
    if (part.DataType == QV_SOUNDSTORE_STREAM_FILE && s.OwnFile[index] && part.Decoder.Stream.handle)
        part.Decoder.Stream.functions.close(part.Decoder.Stream.handle);
    if (part.Stream.handle) part.Stream.functions.close(part.Stream.handle);
    QV_FREE(part.Image);
    part = SOUND_STREAM_PART();
    s.OwnFile[index] = 0;
}

void RecountTotal(SOUND_RECORD *sound)
{
    SOUND_STREAM_STATE &s = sound->Stream;
    uint64_t total = 0;
    for (int i = 0; i < s.PartCount; ++i)
        total = Claim::Add(total, (uint64_t)(SoundConvert_GetOutputSize(&s.Parts[i].Decoder) / Align(sound)));
    // Parts whose claims add up past 64 bits are as long as a sound can be.
    s.TotalSamples = total > (uint64_t)INT64_MAX ? INT64_MAX : (int64_t)total;
}

// Whether the buffer has taken all that was written and more, by its write cursor (where it reads
// next: the own mixer's mix position); *cursor gets the furthest the cursor has been. The play cursor
// only goes forward round the ring, and the write cursor leads it by a time at the buffer's frequency
// (DirectSound's), so that it moves back when the frequency drops: what it passed once stays taken, and
// a move back is no lap forward.
int OvertookWriting(SOUND_STREAM_STATE &s, SOUNDBUFFER *buffer, int *cursor)
{
    uint32_t play = 0, write = 0;
    const int size = s.BufferSize;
    if (Sound_BufferGetPosition(buffer, &play, &write) < 0 || write >= (uint32_t)size || play >= (uint32_t)size)
        return 0;
    const auto forward = [size](int from, int to) { return (to - from + size) % size; };
    const int moved = forward(s.LastPlayCursor, (int)play) + forward((int)play, (int)write) -
                      forward(s.LastPlayCursor, s.LastWriteCursor);
    s.LastPlayCursor = (int)play;
    if (moved > 0) {
        s.Ahead -= moved;
        s.LastWriteCursor = (int)write;
    }
    *cursor = s.LastWriteCursor;
    return s.Ahead < 0;
}

// The buffer has played past all that was written (the sound thread was kept from its turn longer than
// the ring lasts), so what it plays is gone by: the writing goes on from its write cursor with what
// comes next in the sound, and the play position follows it. Up to the cursor the buffer plays what
// the ring held: the play position runs there up to where the writing goes on, inside the loop the
// writing is in (taken back by as many passes as the stretch needs), else from no earlier than the
// sound's start, with a jump at the cursor to where the writing goes on.
void CatchUp(SOUND_STREAM_STATE &s, int playPosition, int cursor, int fillChunk)
{
    const int gap = (cursor - playPosition + s.BufferSize) % s.BufferSize;
    s.WritePosition = cursor;
    s.ValidFrom = s.WritePosition - fillChunk;
    if (s.ValidFrom < 0) s.ValidFrom += s.BufferSize;
    s.Ahead = 0;
    s.Heard = LastJump(s);
    s.Heard.Repeats = 0;
    s.JumpCount = 0;
    s.LastBufferPosition = playPosition;
    const SOUND_STREAM_JUMP &loop = s.Heard;
    const int64_t length = loop.End - loop.Target, written = s.WrittenPosition;
    int64_t start = written - gap;
    if (loop.Target >= 0 && length > 0 && written >= loop.Target && written <= loop.End) {
        if (start < loop.Target) {
            const int64_t passes = (loop.Target - start + length - 1) / length;
            start += passes * length;
            s.Heard.Repeats = passes;
        }
        s.PlayPosition = start;
        return;
    }
    s.PlayPosition = start > 0 ? start : 0;
    if (start < 0) {
        SOUND_STREAM_JUMP &jump = s.Jumps[s.JumpCount++];
        jump.Point = cursor;
        jump.Target = jump.End = written;
        jump.Repeats = 0;
    }
}

// Writes what the stream plays next into the ring from the offset on, that many bytes or up to its end.
int WriteRing(SOUND_RECORD *sound, SOUNDBUFFER *buffer, uint32_t offset, uint32_t amount, int bufferPosition,
              int fillChunk)
{
    SOUND_WRITE_RANGES r;
    if (amount == 0 || LockRanges(buffer, offset, amount, &r) < 0) return -1;
    FillRanges(sound, &r, bufferPosition);
    UnlockRanges(buffer, r);
    Advance(sound->Stream, r, fillChunk);
    return 0;
}

// A refill of a stream under way: when the buffer, at p, is within the fill chunk behind the write
// position, as much as brings what is written ahead of it up to the threshold (measured at the rate it
// plays), or one step when that much is there already.
int WriteAhead(SOUND_RECORD *sound, SOUNDBUFFER *buffer, int p, const RING_SIZES &ring)
{
    SOUND_STREAM_STATE &s = sound->Stream;
    if (!InSpan(p, s.ValidFrom, s.WritePosition)) return -1;
    int queued = (s.WritePosition - p) % s.BufferSize;
    if (queued < 0) queued += s.BufferSize;
    const WAVEFORMATEX played = PlayedFormat(sound);
    const int64_t perSecond = played.nAvgBytesPerSec ? played.nAvgBytesPerSec : 1;
    const int64_t queuedTime = (int64_t)queued * 512 / perSecond;
    const int64_t threshold = 2 * (s.FromFile ? 3072 : 96);
    uint32_t amount = (uint32_t)ring.Step;
    if (ring.Scaled ? queued < ring.ThresholdBytes : queuedTime < threshold) {
        int64_t bytes = ring.Scaled ? ring.ThresholdBytes - queued : (threshold - queuedTime) * perSecond / 512;
        bytes -= bytes % Align(sound);
        amount = (uint32_t)bytes;
    }
    return WriteRing(sound, buffer, (uint32_t)s.WritePosition, amount, p, ring.FillChunk);
}

}  // namespace

int Sound_StreamBytes(const WAVEFORMATEX *format, int k, int roundUp)
{
    // 64-bit: a 32-bit product overflows for fast formats streamed from a file.
    const int64_t align = format->nBlockAlign ? format->nBlockAlign : 1;
    int64_t bytes = ((int64_t)format->nAvgBytesPerSec * k) >> 8;
    if (roundUp) bytes = (bytes + align - 1) / align * align;
    else bytes = bytes / align * align;
    return bytes > 0x7FFFFFFF ? (int)(0x7FFFFFFF / align * align) : (int)bytes;
}

int Sound_ReadWholeStream(const STREAM_DATA *stream, void **block, int64_t *size)
{
    stream->functions.seek(stream->handle, 0, 2);
    const int64_t length = stream->functions.tell(stream->handle);
    stream->functions.seek(stream->handle, 0, 0);
    uint8_t *data = length >= 0 && (uint64_t)length < ((uint64_t)1 << 31) ? (uint8_t *)QV_ALLOC((size_t)length + 1) : nullptr;
    if (!data) {
        Log_WriteUTF16(L"ストリームの読み込みに必要なメモリの確保に失敗しました\n");
        return -1;
    }
    *size = (int64_t)stream->functions.read(data, 1, (size_t)length, stream->handle);
    *block = data;
    return 0;
}

namespace {

// A decoder handed to a stream that does not take it: its memory stream over the image goes with it.
void ReleaseTakenDecoder(SOUND_CONVERT_STATE *decoder)
{
    if (!decoder || !decoder->SetUp) return;
    const STREAM_DATA stream = decoder->Stream;
    SoundConvert_Terminate(decoder);
    if (stream.handle) stream.functions.close(stream.handle);
}

}  // namespace

int AddSreamSound(SOUND_LOAD_PARAM *params, const STREAM_DATA *stream, int repeatCount, int handle, int dataType,
                  int *canClose, int sharedHandle, int inLoadJob, void *takenImage, int64_t takenSize,
                  SOUND_CONVERT_STATE *takenDecoder)
{
    if (dataType != QV_SOUNDSTORE_FILE_IMAGE || !takenImage) {
        ReleaseTakenDecoder(takenDecoder);
        takenDecoder = nullptr;
    }
    if (dataType != QV_SOUNDSTORE_FILE_IMAGE) {
        QV_FREE(takenImage);
        takenImage = nullptr;
    }
    const auto refuse = [&]() {
        ReleaseTakenDecoder(takenDecoder);
        QV_FREE(takenImage);
        return -1;
    };
    if (!Sound_Platform_IsOutputReady()) return refuse();
    SOUND_RECORD *sound = Sound_GetRecord(handle, inLoadJob);
    if (!sound) return refuse();
    SOUND_STREAM_STATE &s = sound->Stream;
    if (s.PartCount > 0) {
        if (sound->Kind != 1) {
            Log_WriteUTF16(L"ストリーム風サウンドではないサウンドデータが渡されました in AddSreamSound\n");
            return refuse();
        }
        SOUNDBUFFER *buffer = nullptr;
        if (Sound_GetStreamBuffer(handle, sound, &buffer, 0) == 0 && Sound_IsBufferPlaying(buffer) == 1) {
            Log_WriteUTF16(L"既に再生中のストリームサウンドデータにデータを追加しようとしました\n");
            return refuse();
        }
        if (s.PartCount >= QV_STREAM_MAX_PARTS) {
            Log_WriteUTF16(L"ストリーム風サウンドの制御データ領域がいっぱいです\n");
            return refuse();
        }
    }
    const int index = s.PartCount;
    SOUND_STREAM_PART &part = s.Parts[index];
    part = SOUND_STREAM_PART();
    part.DataType = dataType;
    part.LoopEnd = -1;
    stream->functions.seek(stream->handle, 0, 0);
    if (dataType == QV_SOUNDSTORE_STREAM_FILE) {
        s.FromFile = 1;
        if (SoundConvert_Setup(&part.Decoder, stream, params->DisableMask, params->OggBytesPerSample,
                               params->AlternateVorbis) < 0) {
            Log_WriteUTF16(L"音声データのオープンに失敗しました\n");
            part = SOUND_STREAM_PART();
            return -1;
        }
        *canClose = 0;
    } else {
        void *whole = takenImage;
        int64_t wholeSize = takenSize;
        takenImage = nullptr;  // the part's now, freed with it
        if (!whole && Sound_ReadWholeStream(stream, &whole, &wholeSize) < 0) {
            Log_WriteUTF16(L"音声データの読み込みに失敗しました\n");
            return -1;
        }
        if (dataType != QV_SOUNDSTORE_FILE_IMAGE) {
            // Decoded completely and kept as a WAVE image.
            STREAM_DATA memory = {*File_GetMemoryStreamFunctions(), (uintptr_t)MemStream_Open(whole, (size_t)wholeSize)};
            SOUND_CONVERT_STATE decoder = {};
            WAVEFORMATEX format;
            void *pcm = nullptr;
            int64_t pcmSize = 0;
            int ok = memory.handle && SoundConvert_Setup(&decoder, &memory, params->DisableMask,
                                                         params->OggBytesPerSample, params->AlternateVorbis) == 0;
            if (ok) ok = SoundConvert_ReadAll(&decoder, &format, &pcm, &pcmSize) == 0;
            if (decoder.SetUp) SoundConvert_Terminate(&decoder);
            if (memory.handle) MemStream_Close(memory.handle);
            QV_FREE(whole);
            whole = nullptr;
            if (!ok) {
                Log_WriteUTF16(L"音声データの変換に失敗しました\n");
                return -1;
            }
            const int built = Sound_BuildWaveImage(&whole, &wholeSize, &format, 18, pcm, pcmSize);
            QV_FREE(pcm);
            if (built < 0) return -1;
        }
        part.Image = whole;
        part.ImageSize = wholeSize;
        // The decoder that chose the stream reads this very image: the part takes it with its stream.
        const STREAM_DATA taken = takenDecoder ? takenDecoder->Stream : STREAM_DATA();
        int ready = takenDecoder && SoundConvert_Move(&part.Decoder, takenDecoder) == 0;
        if (ready) {
            part.Stream = taken;
        } else {
            ReleaseTakenDecoder(takenDecoder);
            part.Stream.functions = *File_GetMemoryStreamFunctions();
            part.Stream.handle = (uintptr_t)MemStream_Open(whole, (size_t)wholeSize);
            ready = part.Stream.handle && SoundConvert_Setup(&part.Decoder, &part.Stream, params->DisableMask,
                                                             params->OggBytesPerSample, params->AlternateVorbis) == 0;
        }
        if (!ready) {
            if (part.Stream.handle) MemStream_Close(part.Stream.handle);
            QV_FREE(whole);
            part = SOUND_STREAM_PART();
            Log_WriteUTF16(L"音声データのオープンに失敗しました\n");
            return -1;
        }
        *canClose = 1;
    }
    WAVEFORMATEX format;
    SoundConvert_GetFormat(&part.Decoder, &format);
    if (Sound_CheckDecodedLength(SoundConvert_GetOutputSize(&part.Decoder), &format) < 0) {
        ReleasePart(s, index);
        return -1;
    }
    if (dataType != QV_SOUNDSTORE_PCM_MEMORY && !params->IgnoreFileLoop &&
        params->LoopStartTime == params->LoopEndTime && params->LoopStartSample == params->LoopEndSample) {
        int64_t start, end;
        if (SoundConvert_GetLoopArea(&part.Decoder, &start, &end) == 0) {
            params->LoopStartSample = start;
            params->LoopEndSample = end;
        }
    }
    if (index == 0) {
        sound->Format = format;
        SOUND_RECORD *shared = sharedHandle >= 0 ? Sound_GetRecord(sharedHandle) : nullptr;
        if (shared && shared->Kind == 1 && shared->Stream.SourceHandle < 0 &&
            CompareBytes(&shared->Format, &format, sizeof format) == 0) {
            QV_LOCK_ENTER(&SoundSystem.LockStreams);
            sound->Kind = 1;
            sound->BufferCount = 1;
            HandleList_Insert(&SoundSystem.Streams.Head, &s.StreamNode, handle, sound);
            QV_LOCK_LEAVE(&SoundSystem.LockStreams);
            s.SourceHandle = sharedHandle;
            shared->Stream.SharerCount += 1;
        } else {
            const int bufferBytes = RingBytes(&format, s.FromFile, SoundConvert_GetOutputSize(&part.Decoder));
            if (Sound_CreateBuffers(&format, bufferBytes, 1, 1, handle, -1, inLoadJob) < 0) {
                ReleasePart(s, index);
                return -1;
            }
            s.SourceHandle = -1;
            s.BufferSize = bufferBytes;
            sound->Frequency = (int32_t)format.nSamplesPerSec;
        }
        s.SharerCount = 0;
        s.CurrentUser = -1;
        s.DeletePending = 0;
        s.WritePosition = QV_STREAM_WRITE_START;
    } else if (CompareBytes(&sound->Format, &format, sizeof format) != 0) {
        ReleasePart(s, index);
        Log_WriteUTF16(L"フォーマットの違う音声データは同時に使うことは出来ません\n");
        return -1;
    }
    part.RepeatCount = (uint8_t)repeatCount;
    s.PartCount += 1;
    RecountTotal(sound);
    return 0;
}

int Sound_AddStreamFile(SOUND_LOAD_PARAM *params, const wchar_t *path, int repeatCount, int handle, int dataType,
                        int sharedHandle, int inLoadJob)
{
    const uintptr_t file = File_Open(path, 0, 1, 0);
    if (!file) {
        Log_PrintfUTF16(L"Sound File Open Error : %s", path);
        return -1;
    }
    const STREAM_DATA stream = {*File_GetFileStreamFunctions(), file};
    int canClose = 1;
    if (AddSreamSound(params, &stream, repeatCount, handle, dataType, &canClose, sharedHandle, inLoadJob) < 0) {
        File_Close(file);
        Log_PrintfUTF16(L"Sound File Setup Error : %s", path);
        return -1;
    }
    if (canClose) File_Close(file);
    SOUND_RECORD *sound = Sound_GetRecord(handle, inLoadJob);
    if (sound) sound->Stream.OwnFile[sound->Stream.PartCount - 1] = 1;
    return 0;
}

int Sound_AddStreamMemImage(SOUND_LOAD_PARAM *params, const void *image, int64_t size, int repeatCount, int handle,
                            int dataType, int sharedHandle, int inLoadJob, int takeImage,
                            SOUND_CONVERT_STATE *takenDecoder)
{
    if (!takeImage) {
        ReleaseTakenDecoder(takenDecoder);
        takenDecoder = nullptr;
    }
    MEMORY_STREAM *memory = MemStream_Open(image, (size_t)size);
    if (!memory) {
        ReleaseTakenDecoder(takenDecoder);
        if (takeImage) QV_FREE((void *)image);
        Log_WriteUTF16(L"ＷＡＶファイルのストリームイメージハンドルの作成に失敗しました \n");
        return -1;
    }
    const STREAM_DATA stream = {*File_GetMemoryStreamFunctions(), (uintptr_t)memory};
    int canClose = 1;
    if (dataType == QV_SOUNDSTORE_STREAM_FILE) dataType = QV_SOUNDSTORE_FILE_IMAGE;
    if (AddSreamSound(params, &stream, repeatCount, handle, dataType, &canClose, sharedHandle, inLoadJob,
                      takeImage ? (void *)image : nullptr, size, takenDecoder) < 0) {
        MemStream_Close((uintptr_t)memory);
        Log_WriteUTF16(L"ＷＡＶファイルのストリームイメージのセットアップに失敗しました \n");
        return -1;
    }
    MemStream_Close((uintptr_t)memory);
    return 0;
}

int Sound_ReleaseStreamParts(SOUND_RECORD *sound)
{
    for (int i = 0; i < sound->Stream.PartCount; ++i) ReleasePart(sound->Stream, i);
    sound->Stream.PartCount = 0;
    QV_FREE(sound->Stream.LoopCache);
    sound->Stream.LoopCache = nullptr;
    sound->Stream.InLoopCache = 0;
    return 0;
}

int Sound_GetStreamBuffer(int handle, SOUND_RECORD *sound, SOUNDBUFFER **buffer, int takeOver)
{
    if (sound->Kind != 1) {
        *buffer = &sound->Buffers[0];
        return 0;
    }
    SOUND_RECORD *owner = sound;
    if (sound->Stream.SourceHandle >= 0) {
        owner = StreamRecord(sound->Stream.SourceHandle, 0);
        if (!owner) return -1;
    }
    *buffer = &owner->Buffers[0];
    const int user = owner->Stream.CurrentUser;
    if (user < 0 || user == handle) {
        owner->Stream.CurrentUser = handle;
        return 0;
    }
    if (!takeOver) return -1;
    Sound_StopStream(user);
    owner->Stream.CurrentUser = handle;
    return 0;
}

// Whether this stream holds its (possibly shared) buffer now.
static int HoldsBuffer(int handle, SOUND_RECORD *sound, SOUNDBUFFER **buffer)
{
    SOUND_RECORD *owner = sound;
    if (sound->Stream.SourceHandle >= 0) {
        owner = StreamRecord(sound->Stream.SourceHandle, 0);
        if (!owner || owner->Stream.CurrentUser != handle) return 0;
    } else if (owner->Stream.CurrentUser >= 0 && owner->Stream.CurrentUser != handle) {
        return 0;
    }
    *buffer = &owner->Buffers[0];
    return (*buffer)->Valid;
}

int Sound_UpdateStreamPlayPosition(int handle, int bufferPosition, int inLoadJob)
{
    SOUND_RECORD *sound = StreamRecord(handle, inLoadJob);
    SOUNDBUFFER *buffer;
    if (!sound || !sound->Stream.Active || !HoldsBuffer(handle, sound, &buffer)) return 0;
    SOUND_STREAM_STATE &s = sound->Stream;
    const int position = bufferPosition >= 0 ? bufferPosition : BufferPosition(buffer);
    if (position < 0 || position == s.LastBufferPosition) return 0;
    const int last = s.LastBufferPosition;
    const int moved = position >= last ? position - last : position + s.BufferSize - last;
    int passed = 0;
    while (passed < s.JumpCount && Passes(last, position, s.Jumps[passed].Point)) ++passed;
    if (passed > 0) {
        const SOUND_STREAM_JUMP &jump = s.Jumps[passed - 1];
        const int after = position >= jump.Point ? position - jump.Point : position + s.BufferSize - jump.Point;
        s.PlayPosition = jump.Target + after;
        s.Heard = jump;
        s.JumpCount -= passed;
        for (int i = 0; i < s.JumpCount; ++i) s.Jumps[i] = s.Jumps[i + passed];
    } else {
        s.PlayPosition += moved;
    }
    WrapHeard(s);
    s.LastBufferPosition = position;
    return 0;
}

int Sound_UpdateStream(int handle, int inLoadJob)
{
    TypeLock lock;
    SOUND_RECORD *sound = StreamRecord(handle, inLoadJob);
    SOUNDBUFFER *buffer;
    if (!sound || !sound->Stream.Active || !HoldsBuffer(handle, sound, &buffer)) return 0;
    SOUND_STREAM_STATE &s = sound->Stream;
    const RING_SIZES ring = RingSizes(sound);
    const int fillChunk = ring.FillChunk;
    Sound_UpdateStreamPlayPosition(handle, -1, inLoadJob);
    const int p = BufferPosition(buffer);
    if (s.EndReached) {
        if (!InSpan(p, s.EndPlayMark, s.EndWriteMark)) {
            Sound_BufferStop(buffer, 0);
            s.EndReached = 0;
            ClearJumps(s);
            s.DecodePosition = s.PlayPosition = 0;
            s.RepeatCounter = s.CurrentPart = 0;
            s.Active = 0;
            return 0;
        }
        return WriteAhead(sound, buffer, p, ring);
    }
    if (Sound_IsBufferPlaying(buffer) != 1) {
        if (s.WritePosition != QV_STREAM_WRITE_START) return 0;
        return WriteRing(sound, buffer, 0, (uint32_t)ring.FirstFill, p, fillChunk);
    }
    if (s.WritePosition == QV_STREAM_WRITE_START) return -1;
    int cursor = 0;
    if (OvertookWriting(s, buffer, &cursor)) CatchUp(s, p, cursor, fillChunk);
    return WriteAhead(sound, buffer, p, ring);
}

int Sound_PrimeStream(int handle, int inLoadJob)
{
    if (!Sound_Platform_IsOutputReady()) return -1;
    SOUND_RECORD *sound = StreamRecord(handle, inLoadJob);
    if (!sound) return 0;
    SOUNDBUFFER *buffer;
    {
        TypeLock lock;
        if (!HoldsBuffer(handle, sound, &buffer) || sound->Stream.Active) return 0;
        if (!inLoadJob && Sound_IsBufferPlaying(buffer) == 1) return 0;
        SOUND_STREAM_STATE &s = sound->Stream;
        Sound_BufferSetPosition(buffer, 0);
        s.WritePosition = QV_STREAM_WRITE_START;
        s.ValidFrom = -1;
        s.LastBufferPosition = 0;
        s.EndReached = 0;
        MoveDecoder(&s.Parts[s.CurrentPart].Decoder, s.DecodePosition / Align(sound));
        s.InLoopCache = s.DecoderAway = 0;
        s.WrittenPosition = s.PlayPosition;
        s.Ahead = 0;
        s.LastWriteCursor = s.LastPlayCursor = 0;
        ClearJumps(s);
        s.Active = 1;
    }
    Sound_UpdateStream(handle, inLoadJob);
    return 0;
}

int Sound_StopStream(int handle)
{
    TypeLock lock;
    SOUND_RECORD *sound = StreamRecord(handle, 0);
    if (!sound) return -1;
    Sound_UpdateStreamPlayPosition(handle, -1, 0);
    SOUNDBUFFER *buffer;
    if (!HoldsBuffer(handle, sound, &buffer)) return 0;
    if (sound->Stream.SourceHandle >= 0) {
        SOUND_RECORD *owner = StreamRecord(sound->Stream.SourceHandle, 0);
        if (owner) owner->Stream.CurrentUser = -1;
    }
    const int playing = Sound_IsBufferPlaying(buffer);
    if (playing < 0) return -1;
    if (playing) {
        Sound_BufferStop(buffer, 1);
        sound->Paused[0] = sound->WasPlaying[0] = 0;
    }
    return 0;
}

int Sound_IsStreamPlaying(int handle)
{
    SOUND_RECORD *sound = StreamRecord(handle, 0);
    if (!sound) return -1;
    SOUNDBUFFER *buffer;
    if (!HoldsBuffer(handle, sound, &buffer)) return 0;
    SOUND_RECORD *owner = sound->Stream.SourceHandle >= 0 ? StreamRecord(sound->Stream.SourceHandle, 0) : sound;
    if (owner && owner->Paused[0]) return owner->WasPlaying[0];
    return Sound_IsBufferPlaying(buffer) != 0 ? 1 : 0;
}

int Sound_StartStream(int handle, SOUND_RECORD *sound, int playType, int fromStart, SOUNDBUFFER **buffer)
{
    if (Sound_GetStreamBuffer(handle, sound, buffer, 1) < 0) return -1;
    if (!fromStart && Sound_IsBufferPlaying(*buffer) == 1) return 1;
    Sound_StopStream(handle);
    SOUND_STREAM_STATE &s = sound->Stream;
    if (((playType ^ s.PlayType) & 2) && s.EndedOnce) ResetToStart(s);
    if (fromStart) {
        s.EndedOnce = 0;
        if (s.PlayPosition != 0) ResetToStart(s);
    }
    s.PlayType = playType;
    Sound_PrimeStream(handle, 0);
    return Sound_ApplyHandleParams(sound, *buffer);
}

int64_t Sound_GetStreamPlayPosition(int handle)
{
    TypeLock lock;
    SOUND_RECORD *sound = StreamRecord(handle, 0);
    if (!sound) return -1;
    Sound_UpdateStreamPlayPosition(handle, -1, 0);
    SOUND_STREAM_STATE &s = sound->Stream;
    SOUNDBUFFER *buffer;
    // A buffer that took more than was written is caught up with here too, not only at the next refill:
    // till then the play position would run on past what was written.
    if (s.Active && !s.EndReached && s.WritePosition != QV_STREAM_WRITE_START && HoldsBuffer(handle, sound, &buffer) &&
        Sound_IsBufferPlaying(buffer) == 1) {
        int cursor = 0;
        if (OvertookWriting(s, buffer, &cursor)) CatchUp(s, s.LastBufferPosition, cursor, RingSizes(sound).FillChunk);
    }
    // At a loop's end whose next pass is not written yet (the buffer took all that was), the loop's start
    // is what sounds next; and a position is one of the sound's, never at or past its length (the
    // silence after the end of a stream that ends, say).
    int64_t position = s.PlayPosition;
    const SOUND_STREAM_JUMP &loop = s.Heard;
    const int64_t length = loop.End - loop.Target;
    if (loop.Target >= 0 && length > 0 && position >= loop.End && s.JumpCount == 0 &&
        s.WrittenPosition >= loop.Target && s.WrittenPosition <= loop.End)
        position = loop.Target + (position - loop.Target) % length;
    const int64_t align = Align(sound);
    if (s.TotalSamples > 0 && position / align >= s.TotalSamples) position = (s.TotalSamples - 1) * align;
    return position > 0 ? position : 0;
}

int Sound_SeekStream(int64_t bytes, int handle, int inLoadJob)
{
    TypeLock lock;
    SOUND_RECORD *sound = StreamRecord(handle, inLoadJob);
    if (!sound) return -1;
    SOUND_STREAM_STATE &s = sound->Stream;
    if (bytes < 0 || bytes / Align(sound) > s.TotalSamples || s.PartCount > 1) return -1;
    // A stream that sounds (or waits paused to sound again) plays on from the target: its ring would
    // otherwise go round with what it held, no longer refilled, for ever.
    SOUNDBUFFER *buffer = nullptr;
    const int held = HoldsBuffer(handle, sound, &buffer);
    const int playing = held && Sound_IsBufferPlaying(buffer) == 1;
    SOUND_RECORD *owner = s.SourceHandle >= 0 ? StreamRecord(s.SourceHandle, 0) : sound;
    const int paused = held && owner && owner->Paused[0] && owner->WasPlaying[0];
    if (playing) Sound_BufferStop(buffer, 0);
    s.RepeatCounter = 0;
    ClearJumps(s);
    s.CurrentPart = 0;
    s.PlayPosition = s.DecodePosition = bytes;
    s.Active = 0;
    if (playing || paused) {
        Sound_PrimeStream(handle, inLoadJob);
        if (playing && Sound_BufferPlay(buffer, 1) < 0) return -1;
    }
    return 0;
}

namespace {

// The ring grown to that many bytes: what it holds and where the buffer plays in it are kept, the bytes
// from `from` (where the buffer stands) on moving to the new end and new silence coming in just behind
// the buffer, and every offset the stream keeps moves with its bytes.
int GrowRing(SOUND_RECORD *sound, int bytes, int from, int placed)
{
    SOUND_STREAM_STATE &s = sound->Stream;
    // What is left to play of a stream whose end is written starts where the buffer stands: the
    // silence coming in behind it is no part of it.
    if (placed && s.EndReached && InSpan(from, s.EndPlayMark, s.EndWriteMark)) s.EndPlayMark = from;
    if (Sound_BufferGrow(&sound->Buffers[0], bytes, (uint32_t)from) < 0) return -1;
    const int shift = bytes - s.BufferSize;
    s.BufferSize = bytes;
    if (!placed) return 0;
    const auto move = [&](int32_t &offset) {
        if (offset >= from) offset += shift;
    };
    move(s.WritePosition);
    move(s.LastBufferPosition);
    move(s.LastWriteCursor);
    move(s.LastPlayCursor);
    move(s.EndWriteMark);
    move(s.EndPlayMark);
    for (int i = 0; i < s.JumpCount; ++i) move(s.Jumps[i].Point);
    return 0;
}

}  // namespace

int Sound_FitStreamRing(int handle)
{
    TypeLock lock;
    SOUND_RECORD *sound = StreamRecord(handle, 0);
    if (!sound) return -1;
    SOUND_STREAM_STATE &s = sound->Stream;
    // A buffer shared by several streams keeps its size (nothing in the public calls makes one).
    if (s.SourceHandle >= 0 || s.SharerCount > 0 || s.BufferSize <= 0) return 0;
    const WAVEFORMATEX played = PlayedFormat(sound);
    const int64_t wanted = FloorBytes(&played);
    const int placed = s.Active && s.WritePosition != QV_STREAM_WRITE_START;
    if (wanted <= s.BufferSize && !placed) return 0;
    SOUNDBUFFER *buffer = &sound->Buffers[0];
    int from = 0;
    if (placed) {
        // Where the buffer stands now, and all it has taken counted: every offset kept from here on lies
        // ahead of it, the ring order a growth keeps.
        from = BufferPosition(buffer);
        if (from < 0) return -1;
        Sound_UpdateStreamPlayPosition(handle, from, 0);
        int cursor = 0;
        if (OvertookWriting(s, buffer, &cursor) && !s.EndReached && Sound_IsBufferPlaying(buffer) == 1)
            CatchUp(s, from, cursor, RingSizes(sound).FillChunk);
    }
    if (wanted > s.BufferSize && GrowRing(sound, (int)wanted, from, placed) < 0) return -1;
    if (!placed) return 0;
    // What is written ahead (silence after the end too) was measured at the old rate: it is brought up
    // to the new one's at once, grown or not, playing or not, where the next refill could come after the
    // buffer had taken it all.
    const RING_SIZES ring = RingSizes(sound);
    s.ValidFrom = s.WritePosition - ring.FillChunk;
    if (s.ValidFrom < 0) s.ValidFrom += s.BufferSize;
    const int p = BufferPosition(buffer);
    if (p >= 0) WriteAhead(sound, buffer, p, ring);
    return 0;
}

int Sound_SetStreamPosition(int64_t bytes, int handle) { return Sound_SeekStream(bytes, handle, 0); }

int Sound_SeekStreamTime(int64_t milliseconds, int handle)
{
    SOUND_RECORD *sound = StreamRecord(handle, 0);
    if (!sound) return -1;
    return Sound_SeekStream(Sound_MsToSamples((int)sound->Format.nSamplesPerSec, milliseconds) * Align(sound), handle, 0);
}

int Sound_ConvertToStream(int handle)
{
    SOUND_RECORD *sound = Sound_GetRecord(handle);
    if (!sound) return -1;
    if (sound->Kind == 1) return 0;
    void *image = nullptr;
    int64_t imageSize = 0;
    if (Sound_BuildWaveImage(&image, &imageSize, &sound->Format, 18, sound->WaveData, sound->WaveSize) < 0) return -1;
    const int volume = sound->Volume[0];
    uint32_t position = 0;
    Sound_BufferGetPosition(&sound->Buffers[sound->CurrentBuffer], &position, nullptr);
    const int frequency = sound->Frequency, pan = sound->Pan, is3D = sound->Is3D, exempt = sound->Exempt;
    StopSoundHandle(handle);
    Handle_Delete(handle);
    sound = Sound_CreateHandle(is3D, exempt, 0, handle) == handle ? Sound_GetRecord(handle) : nullptr;
    int result = -1;
    if (sound) {
        SOUND_LOAD_PARAM params;
        Sound_InitLoadParam(&params);
        params.Is3D = is3D;
        if (Sound_AddStreamMemImage(&params, image, imageSize, 0, handle, QV_SOUNDSTORE_PCM_MEMORY, -1, 0) < 0)
            Log_WriteUTF16(L"ストリームサウンドハンドルの作成に失敗しました\n");
        else
            result = 0;
    }
    QV_FREE(image);
    if (result < 0) return -1;
    SetSoundHandleVolume(volume + 10000, handle);
    SetSoundHandlePosition(position, handle);
    SetSoundHandleFrequency(frequency, handle);
    SetSoundHandlePan(pan, handle);
    return 0;
}

int Sound_ProcessStreams()
{
    TypeLock lock;
    QV_LOCK_ENTER(&SoundSystem.LockStreams);
    for (HANDLE_LIST *node = SoundSystem.Streams.Head.Next; node && node != &SoundSystem.Streams.Tail; node = node->Next) {
        SOUND_RECORD *sound = (SOUND_RECORD *)node->Data;
        if (sound->Stream.Active) Sound_UpdateStream(node->Handle, 0);
    }
    QV_LOCK_LEAVE(&SoundSystem.LockStreams);
    return 0;
}
