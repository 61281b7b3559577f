// Stream sounds: up to three parts decoded into one looping ring buffer that the periodic step keeps
// filling; loop jumps, repeats, the end in silence, sharing of one buffer by several streams.
#include "../QvSound.h"

#include "../QvBase.h"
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

// The ring of a stream holds 1 s from memory, 13 s from a file, but never more than the whole sound: a
// header may claim megabytes a second for a few bytes of data. Below a few blocks the part being
// written could not be kept apart from the part being played.
constexpr int kRingSeconds256 = 256, kFileRingSeconds256 = 3328;
constexpr int kMinRingBlocks = 8;

int RingTableBytes(const WAVEFORMATEX *format, int fromFile)
{
    return Sound_StreamBytes(format, fromFile ? kFileRingSeconds256 : kRingSeconds256, 1);
}

int RingBytes(const WAVEFORMATEX *format, int fromFile, int64_t wholeBytes)
{
    const int64_t align = format->nBlockAlign ? format->nBlockAlign : 1;
    const int table = RingTableBytes(format, fromFile);
    int64_t whole = wholeBytes / align * align;
    if (whole < kMinRingBlocks * align) whole = kMinRingBlocks * align;
    return whole < table ? (int)whole : table;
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
    RING_SIZES r;
    r.FirstFill = Sound_StreamBytes(&sound->Format, fill, 0);
    r.FillChunk = Sound_StreamBytes(&sound->Format, fill, 1);
    r.Step = Sound_StreamBytes(&sound->Format, 32, 0);
    r.ThresholdBytes = Sound_StreamBytes(&sound->Format, threshold, 0);
    const int table = RingTableBytes(&sound->Format, s.FromFile);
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

int FillSilence(SOUND_RECORD *sound, SOUND_WRITE_RANGES *r, uint32_t bytes)
{
    const int value = sound->Format.wBitsPerSample == 8 ? 127 : 0;
    uint32_t done = 0;
    for (int i = 0; i < 2 && done < bytes; ++i) {
        uint32_t take = r->Length[i] - r->Written[i];
        if (take > bytes - done) take = bytes - done;
        if (take && r->Pointer[i]) FillBytes(r->Pointer[i] + r->Written[i], value, take);
        r->Written[i] += take;
        done += take;
    }
    return (int)done;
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

void ResetToStart(SOUND_STREAM_STATE &s)
{
    s.JumpPending = 0;
    s.EndedOnce = 0;
    s.DecodePosition = s.PlayPosition = 0;
    s.RepeatCounter = s.CurrentPart = 0;
    s.Active = 0;
}

int StreamPartEnd(SOUND_RECORD *sound, SOUND_WRITE_RANGES *r, int bufferPosition)
{
    SOUND_STREAM_STATE &s = sound->Stream;
    SOUND_STREAM_PART &part = s.Parts[s.CurrentPart];
    const int align = Align(sound);
    s.RepeatCounter += 1;
    if (part.RepeatCount == 255) {
        if (s.JumpPending) return -1;
        s.DecodePosition = s.JumpTarget = part.LoopStart * align;
        s.JumpPending = 1;
        s.JumpPoint = (int)NextWriteOffset(*r);
        SoundConvert_Seek(&part.Decoder, part.LoopStart);
        return 0;
    }
    if (s.RepeatCounter > part.RepeatCount) {
        const int last = s.CurrentPart == s.PartCount - 1;
        if (last && s.PlayType == QV_PLAYTYPE_LOOPING && s.JumpPending) return -1;
        s.RepeatCounter = 0;
        s.CurrentPart += 1;
        if (s.CurrentPart >= s.PartCount) {
            s.EndedOnce = 1;
            if (s.PlayType == QV_PLAYTYPE_LOOPING) {
                s.CurrentPart = 0;
                s.JumpTarget = 0;
                s.JumpPending = 1;
                s.JumpPoint = (int)NextWriteOffset(*r);
                s.DecodePosition = 0;
                SoundConvert_Seek(&s.Parts[0].Decoder, 0);
                return 0;
            }
            s.CurrentPart = s.PartCount - 1;
            s.EndReached = 1;
            s.EndWriteMark = (int)NextWriteOffset(*r);
            s.EndPlayMark = bufferPosition;
            FillSilence(sound, r, (uint32_t)RingSizes(sound).Step);
            return 0;
        }
        s.DecodePosition = 0;
        SoundConvert_Seek(&s.Parts[s.CurrentPart].Decoder, 0);
        return 0;
    }
    s.DecodePosition = 0;
    SoundConvert_Seek(&part.Decoder, 0);
    return 0;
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
    s.TotalSamples = 0;
    for (int i = 0; i < s.PartCount; ++i)
        s.TotalSamples += SoundConvert_GetOutputSize(&s.Parts[i].Decoder) / Align(sound);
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

int AddSreamSound(SOUND_LOAD_PARAM *params, const STREAM_DATA *stream, int repeatCount, int handle, int dataType,
                  int *canClose, int sharedHandle, int inLoadJob, void *takenImage, int64_t takenSize)
{
    if (dataType != QV_SOUNDSTORE_FILE_IMAGE) {
        QV_FREE(takenImage);
        takenImage = nullptr;
    }
    const auto refuse = [&]() {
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
        part.Stream.functions = *File_GetMemoryStreamFunctions();
        part.Stream.handle = (uintptr_t)MemStream_Open(whole, (size_t)wholeSize);
        if (!part.Stream.handle ||
            SoundConvert_Setup(&part.Decoder, &part.Stream, params->DisableMask, params->OggBytesPerSample,
                               params->AlternateVorbis) < 0) {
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
                            int dataType, int sharedHandle, int inLoadJob, int takeImage)
{
    MEMORY_STREAM *memory = MemStream_Open(image, (size_t)size);
    if (!memory) {
        if (takeImage) QV_FREE((void *)image);
        Log_WriteUTF16(L"ＷＡＶファイルのストリームイメージハンドルの作成に失敗しました \n");
        return -1;
    }
    const STREAM_DATA stream = {*File_GetMemoryStreamFunctions(), (uintptr_t)memory};
    int canClose = 1;
    if (dataType == QV_SOUNDSTORE_STREAM_FILE) dataType = QV_SOUNDSTORE_FILE_IMAGE;
    if (AddSreamSound(params, &stream, repeatCount, handle, dataType, &canClose, sharedHandle, inLoadJob,
                      takeImage ? (void *)image : nullptr, size) < 0) {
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
    const int passes = position >= last ? (last < s.JumpPoint && s.JumpPoint <= position)
                                        : (s.JumpPoint > last || s.JumpPoint <= position);
    if (s.JumpPending && passes) {
        const int after = position >= s.JumpPoint ? position - s.JumpPoint : position + s.BufferSize - s.JumpPoint;
        s.PlayPosition = s.JumpTarget + after;
        s.JumpPending = 0;
    } else {
        s.PlayPosition += moved;
    }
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
    const int fillChunk = ring.FillChunk, step = ring.Step;
    Sound_UpdateStreamPlayPosition(handle, -1, inLoadJob);
    SOUND_WRITE_RANGES r;
    const int p = BufferPosition(buffer);
    if (s.EndReached) {
        if (!InSpan(p, s.EndPlayMark, s.EndWriteMark)) {
            Sound_BufferStop(buffer, 0);
            s.EndReached = s.JumpPending = 0;
            s.DecodePosition = s.PlayPosition = 0;
            s.RepeatCounter = s.CurrentPart = 0;
            s.Active = 0;
            return 0;
        }
        if (!InSpan(p, s.ValidFrom, s.WritePosition)) return -1;
        if (LockRanges(buffer, (uint32_t)s.WritePosition, (uint32_t)step, &r) < 0) return -1;
        FillSilence(sound, &r, (uint32_t)step);
        UnlockRanges(buffer, r);
        Advance(s, r, fillChunk);
        return 0;
    }
    uint32_t amount;
    uint32_t offset;
    if (Sound_IsBufferPlaying(buffer) != 1) {
        if (s.WritePosition != QV_STREAM_WRITE_START) return 0;
        offset = 0;
        amount = (uint32_t)ring.FirstFill;
    } else {
        if (s.WritePosition == QV_STREAM_WRITE_START || !InSpan(p, s.ValidFrom, s.WritePosition)) return -1;
        int queued = (s.WritePosition - p) % s.BufferSize;
        if (queued < 0) queued += s.BufferSize;
        const int64_t perSecond = sound->Format.nAvgBytesPerSec ? sound->Format.nAvgBytesPerSec : 1;
        const int64_t queuedTime = (int64_t)queued * 512 / perSecond;
        const int64_t threshold = 2 * (s.FromFile ? 3072 : 96);
        if (ring.Scaled ? queued < ring.ThresholdBytes : queuedTime < threshold) {
            int64_t bytes = ring.Scaled ? ring.ThresholdBytes - queued : (threshold - queuedTime) * perSecond / 512;
            bytes -= bytes % Align(sound);
            amount = (uint32_t)bytes;
        } else {
            amount = (uint32_t)step;
        }
        offset = (uint32_t)s.WritePosition;
    }
    if (amount == 0 || LockRanges(buffer, offset, amount, &r) < 0) return -1;
    int64_t left = (int64_t)r.Length[0] + r.Length[1];
    const int align = Align(sound);
    while (left > 0 && !s.EndReached) {
        SOUND_STREAM_PART &part = s.Parts[s.CurrentPart];
        const int64_t loopEndBytes = part.LoopEnd >= 0 ? part.LoopEnd * align : -1;
        if (loopEndBytes >= 0 && s.DecodePosition >= loopEndBytes) {
            if (StreamPartEnd(sound, &r, p) < 0) break;
            left = (int64_t)r.Length[0] + r.Length[1] - WrittenTotal(r);
            continue;
        }
        int64_t want = left;
        if (loopEndBytes >= 0 && want > loopEndBytes - s.DecodePosition) want = loopEndBytes - s.DecodePosition;
        const int64_t got = CopyConvertedData(&r, &part.Decoder, want);
        if (got > 0) {
            left -= got;
            s.DecodePosition += got;
        } else {
            // Nothing more from this part (its end, or a decoder that has nothing to give).
            if (StreamPartEnd(sound, &r, p) < 0) break;
            left = (int64_t)r.Length[0] + r.Length[1] - WrittenTotal(r);
        }
    }
    UnlockRanges(buffer, r);
    Advance(s, r, fillChunk);
    return 0;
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
        SoundConvert_Seek(&s.Parts[s.CurrentPart].Decoder, s.DecodePosition / Align(sound));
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
    return sound->Stream.PlayPosition;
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
    s.JumpPending = 0;
    s.CurrentPart = 0;
    s.PlayPosition = s.DecodePosition = bytes;
    s.Active = 0;
    if (playing || paused) {
        Sound_PrimeStream(handle, inLoadJob);
        if (playing && Sound_BufferPlay(buffer, 1) < 0) return -1;
    }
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
