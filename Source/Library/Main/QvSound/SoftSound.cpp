// SoftSounds: sample buffers in memory (made empty or loaded from a sound file), converted between
// PCM and float, and players that the periodic step feeds into a one-second sound buffer.
#include "../QvSound.h"

#include "../QvASyncLoad.h"
#include "../QvBase.h"
#include "../QvChar.h"
#include "../QvLog.h"
#include "../QvMemory.h"
#include "Windows/QvSystemWin.h"
#include "Windows/QvWindow.h"

namespace {

// This type's lock guards the player list, the players' queues and their ring positions. Adding
// frames, starting, stopping and the periodic step all take it.
HANDLE_MANAGE &SoftType() { return HandleManageTable[QV_HANDLETYPE_SOFTSOUND]; }

int Align(const SOFTSOUND_RECORD *soft) { return soft->Format.nBlockAlign ? soft->Format.nBlockAlign : 1; }

int IsFloat(const SOFTSOUND_RECORD *soft) { return soft->Format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT; }

// Two plain SoftSounds of the same length and channel count.
int Pair(int source, int destination, SOFTSOUND_RECORD **from, SOFTSOUND_RECORD **to)
{
    *from = SoftSound_GetRecord(source);
    *to = SoftSound_GetRecord(destination);
    // Equal sample and channel counts let the converters run one index over both buffers. The
    // sample rates are not compared, so a copy between different rates keeps the samples and
    // changes the speed.
    return *from && *to && !(*from)->IsPlayer && !(*to)->IsPlayer && (*from)->SampleCount == (*to)->SampleCount &&
           (*from)->Format.nChannels == (*to)->Format.nChannels;
}

void WaitIfInactive()
{
    if (!Window.Active && !Window.InActivation) WaitWhileInactive();
}

}  // namespace

SOFTSOUND_RECORD *SoftSound_GetRecord(int handle, int inLoadJob)
{
    return (SOFTSOUND_RECORD *)Sound_LookupRecord(QV_HANDLETYPE_SOFTSOUND, handle, inLoadJob);
}

// Fills in a handle that already exists, for both the direct and the asynchronous path. A plain
// SoftSound gets sample memory; a player ignores the sample count and gets a queue, a ring buffer
// and a place in the player list.
int AddSoftSoundData(int handle, int isPlayer, int channels, int bits, int rate, int isFloat, int64_t samples)
{
    SOFTSOUND_RECORD *soft = SoundSystem.Initialized ? SoftSound_GetRecord(handle, 1) : nullptr;
    if (!soft || channels <= 0 || rate <= 0) return -1;
    soft->IsPlayer = isPlayer;
    WAVEFORMATEX &format = soft->Format;
    // Float samples take 32 bits whatever was asked for. The format is built as 32-bit PCM, which
    // has the same block size, and only its tag is changed afterwards.
    format = SoundConvert_PcmFormat(channels, rate, isFloat ? 32 : bits);
    if (isFloat) format.wFormatTag = WAVE_FORMAT_IEEE_FLOAT;
    if (!isPlayer) {
        // The byte count is formed in 64 bits and refused from 2^31 up.
        const int64_t bytes = samples * format.nBlockAlign;
        soft->SampleCount = samples;
        // An empty sound still gets one byte, because a null pointer is the sign of failure just
        // below. A negative count is refused here too.
        soft->Samples = samples >= 0 && bytes < ((int64_t)1 << 31) ? QV_ALLOC(bytes > 0 ? (size_t)bytes : 1) : nullptr;
        if (!soft->Samples) {
            Log_WriteUTF16(L"ソフトハンドルの波形を格納するメモリ領域の確保に失敗しました in AddSoftSoundData\n");
            return -1;
        }
        return 0;
    }
    RingBuffer_Initialize(&soft->Queue);
    soft->Queued = 0;
    const int align = Align(soft);
    // One second of sound, rounded up to whole blocks: 176400 bytes for 16-bit stereo at 44100 Hz.
    soft->BufferSize = (int)(((uint32_t)format.nAvgBytesPerSec * 256 / 256 + align - 1) / align * align);
    // 12/256 of a second, about 47 ms: 176400 * 12 / 256 gives 8268 bytes. StepPlayer refills once
    // no more than this is left ahead of the reader, and then fills up to twice as much.
    soft->RefillMark = (int)(((uint32_t)format.nAvgBytesPerSec * 12 / 256 + align - 1) / align * align);
    // Under own mixing the mixer may take a whole device block at once: the refill keeps ahead of that.
    const uint32_t mixRate = SoundMixer.Output.Format.nSamplesPerSec;
    if (SoundMixer.OwnMix && mixRate) {
        // The mixer's block in bytes at the player's rate, with one frame added for the division's
        // rounding. A block of 4800 frames at 48000 Hz is 4411 frames at 44100 Hz, or 17644 bytes
        // in 16-bit stereo, and replaces the 8268. The limit of a quarter buffer keeps two marks
        // below half the ring.
        const int64_t block = ((int64_t)SoundMixer.BlockFrames * rate / mixRate + 1) * align;
        if (block > soft->RefillMark && block < soft->BufferSize / 4) soft->RefillMark = (int32_t)block;
    }
    // On failure the player is not in the list yet. Callers delete the handle, and
    // SoftSound_DeleteRecord then frees the queue.
    if (Sound_BufferCreate(&soft->Buffer, soft->BufferSize, &format, nullptr, 0) < 0) {
        Log_WriteUTF16(L"ソフトサウンドプレイヤー用サウンドバッファの作成に失敗しました\n");
        return -1;
    }
    soft->WritePosition = 0;
    // -1 means no end of data is noted; StepPlayer sets a ring offset here when the queue runs
    // dry.
    soft->StopPosition = -1;
    soft->LastPosition = 0;
    soft->PassedStop = 0;
    soft->PlayingFlag = 0;
    // Linked last, when the buffer and positions are complete, so the periodic step does not meet
    // a half-made player.
    QV_LOCK_ENTER(&SoftType().Lock);
    HandleList_Insert(&SoundSystem.Players.Head, &soft->PlayerNode, handle, soft);
    QV_LOCK_LEAVE(&SoftType().Lock);
    return 0;
}

namespace {

// A new empty SoftSound handle, or -1; the player flag is known from the start, so that a delete can
// refuse a player whose job has not run yet.
int NewSoftSoundHandle(int isPlayer)
{
    if (!SoundSystem.Initialized) return -1;
    WaitIfInactive();
    const int handle = Handle_Create(QV_HANDLETYPE_SOFTSOUND, 0, -1);
    if (handle >= 0) SoftSound_GetRecord(handle)->IsPlayer = isPlayer;
    return handle;
}

// The end of an asynchronous make or load: a failed job deletes its handle with its mark still on, so
// that it never reads as valid.
void EndJob(int handle, int result)
{
    Handle_EndLoad(handle, result >= 0);
}

void SoftSound_MakeJob(ASYNC_LOAD_JOB *job)
{
    // The values come out in the order MakeSoftSoundHandle packed them. The block is read in
    // sequence, so a change to one side needs the same change in the other.
    int position = 0;
    const unsigned char *block = job->parameters;
    const int handle = UnpackASyncParamInt(block, &position);
    const int isPlayer = UnpackASyncParamInt(block, &position);
    const int channels = UnpackASyncParamInt(block, &position);
    const int bits = UnpackASyncParamInt(block, &position);
    const int rate = UnpackASyncParamInt(block, &position);
    const int64_t samples = UnpackASyncParamInt64(block, &position);
    const int isFloat = UnpackASyncParamInt(block, &position);
    const int formatSource = UnpackASyncParamInt(block, &position);
    EndJob(handle, SoftSound_SetupEmpty(handle, isPlayer, channels, bits, rate, samples, isFloat, formatSource));
}

void SoftSound_LoadJob(ASYNC_LOAD_JOB *job)
{
    // The order must match the packing in LoadSoftSoundHandle.
    int position = 0;
    const unsigned char *block = job->parameters;
    SOUND_LOAD_PARAM params;
    CopyBytesForward(&params, UnpackASyncParamStruct(block, &position), sizeof params);
    const int handle = UnpackASyncParamInt(block, &position);
    const wchar_t *path = UnpackASyncParamString(block, &position);
    // Only the address of the image travels with the job, not its bytes, so the caller's memory
    // has to stay in place until the job has run.
    const void *image = (const void *)(uintptr_t)UnpackASyncParamInt64(block, &position);
    const int64_t size = UnpackASyncParamInt64(block, &position);
    EndJob(handle, SoftSound_LoadData(&params, handle, path, image, size, 1));
}

}  // namespace

int SoftSound_SetupEmpty(int handle, int isPlayer, int channels, int bits, int rate, int64_t samples, int isFloat,
                         int formatSource)
{
    // Runs at once or inside the job, so it looks the handle up as one still loading.
    if (!SoftSound_GetRecord(handle, 1)) return -1;
    // A format source of 0 or more replaces all four format values. It is read when this runs, so
    // in an asynchronous make the source has to be loaded by the time of the job, not of the call.
    // A player is refused as a source.
    if (formatSource >= 0 && GetSoftSoundFormat(formatSource, &channels, &bits, &rate, &isFloat) < 0) {
        Log_PrintfUTF16(L"ソフトサウンドの作成に失敗しました、形式の元にする %08x はロード済みのソフトサウンドではありません",
                        formatSource);
        return -1;
    }
    return AddSoftSoundData(handle, isPlayer, channels, bits, rate, isFloat, samples);
}

int MakeSoftSoundHandle(int isPlayer, int channels, int bits, int rate, int64_t samples, int isFloat,
                        int formatSource, int async)
{
    // The handle exists before its data. An asynchronous make returns it while the memory is still
    // to be allocated, and a failure known before returning deletes it again.
    const int handle = NewSoftSoundHandle(isPlayer);
    if (handle < 0) return -1;
    int result;
    if (async) {
        result = ASyncLoad_QueueHandlesJob(SoftSound_MakeJob, &handle, 1, [&](unsigned char *block, int *position) {
            PackASyncParamInt(block, position, handle);
            PackASyncParamInt(block, position, isPlayer);
            PackASyncParamInt(block, position, channels);
            PackASyncParamInt(block, position, bits);
            PackASyncParamInt(block, position, rate);
            PackASyncParamInt64(block, position, samples);
            PackASyncParamInt(block, position, isFloat);
            PackASyncParamInt(block, position, formatSource);
        });
    } else {
        result = SoftSound_SetupEmpty(handle, isPlayer, channels, bits, rate, samples, isFloat, formatSource);
    }
    if (result < 0) {
        Handle_Delete(handle);
        return -1;
    }
    return handle;
}

int MakeSoftSound(int channels, int bits, int rate, int64_t samples, int isFloat)
{
    return MakeSoftSoundHandle(0, channels, bits, rate, samples, isFloat, -1, 0);
}

// Decodes the whole file or image into a temporary PCM block, then makes the SoftSound in the
// decoded format and copies the samples in. The handle must exist already.
int SoftSound_LoadData(SOUND_LOAD_PARAM *params, int handle, const wchar_t *path, const void *image, int64_t size,
                       int inLoadJob)
{
    if (!Sound_Platform_IsOutputReady() || !SoftSound_GetRecord(handle, inLoadJob)) return -1;
    STREAM_DATA stream = {};
    if (path) {
        stream.functions = *File_GetFileStreamFunctions();
        stream.handle = File_Open(path, 0, 1, 0);
    } else {
        stream.functions = *File_GetMemoryStreamFunctions();
        stream.handle = (uintptr_t)MemStream_Open(image, (size_t)size);
    }
    if (!stream.handle) {
        if (path) Log_PrintfUTF16(L"File Open Error : %s", path);
        return -1;
    }
    // Zeroed, so that SetUp reads as 0 after a setup that did not get that far, and the cleanup
    // below can go by it.
    SOUND_CONVERT_STATE decoder = {};
    WAVEFORMATEX format;
    void *pcm = nullptr;
    int64_t bytes = 0;
    int result = -1;
    if (SoundConvert_Setup(&decoder, &stream, params->DisableMask, params->OggBytesPerSample, params->AlternateVorbis) < 0)
        Log_WriteUTF16(L"ソフトサウンド用の音声ファイルのＰＣＭへの変換に失敗しました\n");
    else if (const int read = SoundConvert_ReadAll(&decoder, &format, &pcm, &bytes); read < 0) {
        if (read == -1) Log_WriteUTF16(L"ソフトサウンド用の音声ファイルを格納するメモリ領域の確保に失敗しました\n");
    } else
        result = 0;
    // The decoder reads from the stream, so it is ended before the stream is closed. Both happen
    // whether decoding worked or not.
    if (decoder.SetUp) SoundConvert_Terminate(&decoder);
    stream.functions.close(stream.handle);
    if (result == 0) {
        const int align = format.nBlockAlign ? format.nBlockAlign : 1;
        // An incomplete block at the end is dropped: 1003 bytes in 4-byte blocks make 250 samples,
        // and 1000 bytes are copied.
        result = AddSoftSoundData(handle, 0, format.nChannels, format.wBitsPerSample, (int)format.nSamplesPerSec,
                                  format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT, bytes / align);
        if (result == 0) CopyBytesForward(SoftSound_GetRecord(handle, 1)->Samples, pcm, (size_t)(bytes / align * align));
    }
    // Freed on success too, since the SoftSound holds its own copy.
    QV_FREE(pcm);
    return result;
}

int LoadSoftSoundHandle(SOUND_LOAD_PARAM *params, const wchar_t *path, const void *image, int64_t size, int async)
{
    // Memory is checked before a handle is made. With a path, the image and size are not looked
    // at.
    if (!path && Sound_CheckMemImage(image, size) < 0) return -1;
    const int handle = NewSoftSoundHandle(0);
    if (handle < 0) return -1;
    int result;
    if (async) {
        // The job may run after the current folder has changed: it gets the full path.
        wchar_t fullPath[2048 / sizeof(wchar_t)] = {};
        // A path that cannot be made full is passed on as it was given.
        if (path && File_ToFullPath(path, fullPath, sizeof fullPath, nullptr) < 0)
            WideStringCopyBounded(fullPath, (int)sizeof fullPath, path);
        result = ASyncLoad_QueueHandlesJob(SoftSound_LoadJob, &handle, 1, [&](unsigned char *block, int *position) {
            PackASyncParamStruct(block, position, params, sizeof *params);
            PackASyncParamInt(block, position, handle);
            PackASyncParamString(block, position, path ? fullPath : nullptr);
            PackASyncParamInt64(block, position, (int64_t)(uintptr_t)image);
            PackASyncParamInt64(block, position, size);
        });
    } else {
        result = SoftSound_LoadData(params, handle, path, image, size, 0);
    }
    if (result < 0) {
        Handle_Delete(handle);
        return -1;
    }
    return handle;
}

int SoftSound_ConvertFloatToInt(int source, int destination)
{
    SOFTSOUND_RECORD *from, *to;
    if (!Pair(source, destination, &from, &to) || !IsFloat(from) || IsFloat(to)) return -1;
    // Counts single values, not frames: 1000 stereo samples are 2000 values.
    const int64_t values = from->SampleCount * from->Format.nChannels;
    const float *in = (const float *)from->Samples;
    if (to->Format.wBitsPerSample == 8) {
        uint8_t *out = (uint8_t *)to->Samples;
        for (int64_t i = 0; i < values; ++i) {
            // 8-bit samples have their zero at 127 here: 0.0 gives 127, 0.5 gives 191 and 1.0
            // gives 255. -1.0 comes to -1 and is raised to 0.
            const int v = (int)(in[i] * 128.0f + 127.0f);
            out[i] = (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    } else if (to->Format.wBitsPerSample == 16) {
        int16_t *out = (int16_t *)to->Samples;
        for (int64_t i = 0; i < values; ++i) {
            const float scaled = in[i] * 32768.0f;
            // The limits are tested while the value is still a float, because converting one
            // beyond the integer's range is undefined. 1.0 scales to 32768 and is held at 32767;
            // 0.5 gives 16384.
            out[i] = scaled >= 32767.0f ? 32767 : scaled <= -32768.0f ? -32768 : (int16_t)(int)scaled;
        }
    }
    return 0;
}

int SoftSound_ConvertIntToFloat(int source, int destination)
{
    SOFTSOUND_RECORD *from, *to;
    if (!Pair(source, destination, &from, &to) || IsFloat(from) || !IsFloat(to)) return -1;
    const int64_t values = from->SampleCount * from->Format.nChannels;
    float *out = (float *)to->Samples;
    if (from->Format.wBitsPerSample == 8) {
        const uint8_t *in = (const uint8_t *)from->Samples;
        // The inverse of the 8-bit conversion above: 127 gives 0.0 and 255 gives 1.0, but 0 gives
        // only -0.9921875.
        for (int64_t i = 0; i < values; ++i) out[i] = ((float)in[i] - 127.0f) / 128.0f;
    } else if (from->Format.wBitsPerSample == 16) {
        const int16_t *in = (const int16_t *)from->Samples;
        // -32768 gives exactly -1.0, while 32767 stays just below 1.0.
        for (int64_t i = 0; i < values; ++i) out[i] = (float)in[i] / 32768.0f;
    }
    return 0;
}

int SoftSound_CopySamples(int source, int destination)
{
    SOFTSOUND_RECORD *from, *to;
    // Besides length and channels, the bit depth and the format tag must agree. Both blocks are
    // then the same size and the bytes can be copied unchanged.
    if (!Pair(source, destination, &from, &to) || from->Format.wBitsPerSample != to->Format.wBitsPerSample ||
        from->Format.wFormatTag != to->Format.wFormatTag)
        return -1;
    CopyBytesForward(to->Samples, from->Samples, (size_t)(from->SampleCount * Align(from)));
    return 0;
}

// Each output may be null when the caller does not want it. On failure none of them is written.
int GetSoftSoundFormat(int handle, int *channels, int *bits, int *rate, int *isFloat)
{
    SOFTSOUND_RECORD *soft = SoftSound_GetRecord(handle);
    if (!soft || soft->IsPlayer) return -1;
    if (channels) *channels = soft->Format.nChannels;
    if (bits) *bits = soft->Format.wBitsPerSample;
    if (rate) *rate = (int)soft->Format.nSamplesPerSec;
    if (isFloat) *isFloat = IsFloat(soft);
    return 0;
}

int64_t GetSoftSoundSampleCount(int handle)
{
    SOFTSOUND_RECORD *soft = SoftSound_GetRecord(handle);
    if (!soft || soft->IsPlayer) return -1;
    return soft->SampleCount;
}

int DeleteSoftSoundHandle(int handle)
{
    // A SoftSound still loading is deleted too: a queued job is dropped, a running one waited for.
    SOFTSOUND_RECORD *soft = SoftSound_GetRecord(handle, 1);
    // Players are refused here. The flag is set as soon as the handle is made, so this holds for a
    // player whose job is still waiting.
    if (!soft || soft->IsPlayer) return -1;
    return Handle_Delete(handle);
}

int SoftSound_DeleteRecord(HANDLE_INFO *info)
{
    SOFTSOUND_RECORD *soft = (SOFTSOUND_RECORD *)info;
    if (soft->IsPlayer) {
        RingBuffer_Terminate(&soft->Queue);
        if (soft->Buffer.Valid) Sound_BufferRelease(&soft->Buffer);
        // A player whose setup failed was not linked, and its node has no next. The node is
        // cleared afterwards so that it no longer points into the list.
        if (soft->PlayerNode.Next) HandleList_Remove(&soft->PlayerNode);
        soft->PlayerNode = HANDLE_LIST();
    } else {
        QV_FREE(soft->Samples);
        soft->Samples = nullptr;
    }
    return 0;
}

// Copies frames to the end of the player's queue, from which StepPlayer moves them into the ring
// buffer. The caller's memory is free for other use on return.
int SoftSound_AddPlayerFrames(int handle, const void *frames, int count)
{
    SOFTSOUND_RECORD *soft = SoftSound_GetRecord(handle);
    if (!soft || !soft->IsPlayer || count < 0) return -1;
    const int64_t bytes = (int64_t)count * Align(soft);
    if (bytes >= ((int64_t)1 << 31)) return -1;
    QV_LOCK_ENTER(&SoftType().Lock);
    RING_BUFFER &ring = soft->Queue;
    // Room for all the bytes is made first, so the copy below needs no check for a full queue. If
    // it fails, nothing is queued and its result is returned.
    int result = RingBuffer_Reserve(&ring, (int)bytes);
    if (result == 0) {
        const uint8_t *in = (const uint8_t *)frames;
        for (int64_t done = 0; done < bytes;) {
            // The position may rest at the very end after a copy and goes round only here. With a
            // capacity of 1000 and the position at 900, 300 bytes go in as 100 at 900 and 200 at
            // 0.
            if (ring.writePosition >= ring.capacity) ring.writePosition = 0;
            int64_t take = ring.capacity - ring.writePosition;
            if (take > bytes - done) take = bytes - done;
            CopyBytesForward(ring.data + ring.writePosition, in + done, (size_t)take);
            ring.writePosition += (int)take;
            done += take;
        }
        ring.used += (int)bytes;
        // The ring counts bytes and this counts frames. StepPlayer decides by the frames how much
        // it may take, so the two must change together.
        soft->Queued += count;
    }
    QV_LOCK_LEAVE(&SoftType().Lock);
    return result;
}

int SoftSound_StartPlayer(int handle)
{
    SOFTSOUND_RECORD *soft = SoftSound_GetRecord(handle);
    if (!soft || !soft->IsPlayer) return -1;
    QV_LOCK_ENTER(&SoftType().Lock);
    // Set before the step below, which skips players that are not marked as playing. That step
    // takes the type's lock again on this thread.
    soft->PlayingFlag = 1;
    SoftSound_ProcessPlayers();  // the first data goes in before the buffer starts
    // Started looping because the buffer is a ring. It goes on through silence when the queue is
    // empty, until SoftSound_StopPlayer stops it.
    const int result = Sound_BufferPlay(&soft->Buffer, 1);
    QV_LOCK_LEAVE(&SoftType().Lock);
    return result;
}

int SoftSound_StopPlayer(int handle)
{
    SOFTSOUND_RECORD *soft = SoftSound_GetRecord(handle);
    if (!soft || !soft->IsPlayer) return -1;
    QV_LOCK_ENTER(&SoftType().Lock);
    // The queue and the ring positions are left as they are, so a later start goes on with the
    // frames still waiting.
    soft->PlayingFlag = 0;
    const int result = Sound_BufferStop(&soft->Buffer, 0);
    QV_LOCK_LEAVE(&SoftType().Lock);
    return result;
}

namespace {

// Tops up one player's ring; the caller holds the type's lock. With a mark of 8268, the reader at
// 10000 and the writing at 12000, only 2000 bytes lie ahead, so 14536 are written and the writing
// ends at 26536, two marks past the reader. With more than one mark ahead it does nothing.
void StepPlayer(SOFTSOUND_RECORD *soft)
{
    const int size = soft->BufferSize, align = Align(soft);
    // The data must stay ahead of where the mixer (or the device) reads, which under own mixing runs a
    // device buffer ahead of the sounding position: the refill follows the write position.
    uint32_t play = 0, write = 0;
    if (Sound_BufferGetPosition(&soft->Buffer, &play, &write) < 0) return;
    const int p = (int)write;
    if (soft->StopPosition >= 0 && !soft->PassedStop) {
        const int last = soft->LastPosition, stop = soft->StopPosition;
        // Whether the reader passed the stop since the last step, also round the ring's end: from
        // 170000 to 500 it passes a stop at 176000. Otherwise the reader's place is kept for the
        // next comparison.
        const int crosses = p >= last ? (last < stop && stop <= p) : (stop > last || stop <= p);
        if (crosses) soft->PassedStop = 1;
        else soft->LastPosition = p;
    }
    // The write position never runs more than two refill marks ahead; farther means the reader has
    // overtaken it (the step came late), and writing goes on from the reader instead of a lap later.
    int lead = (soft->WritePosition - p) % size;
    // The remainder is negative when the reader's offset is the larger one, and adding the size
    // brings it back into the ring.
    if (lead < 0) lead += size;
    // Reader at 12400, writing at 12000 in a ring of 176400: the lead comes out as 176000, far
    // over two marks, so writing goes on at 12400. The place is rounded down to a whole block.
    if (lead > 2 * soft->RefillMark + align) soft->WritePosition = p - p % align;
    int s = soft->WritePosition - soft->RefillMark;
    if (s < 0) s += size;
    // The span reaches from one mark behind the write position up to it, and may run across the
    // ring's end. A reader outside it still has more than a mark of sound ahead.
    const int inSpan = s <= soft->WritePosition ? (p >= s && p <= soft->WritePosition) : (p >= s || p <= soft->WritePosition);
    if (!inSpan) return;
    int distance = (p - s) % size;
    if (distance < 0) distance += size;
    // One mark plus the reader's distance into the span, which together bring the lead to two
    // marks.
    int frames = (soft->RefillMark + distance) / align;
    if (frames <= 0) return;
    int dataFrames = frames, silenceFrames = 0;
    // When too little is queued, only that is written, with no silence after it, so frames added
    // before the next step follow without a gap. Silence is written only when the queue is empty.
    if (frames > soft->Queued) {
        if (soft->Queued > 0) dataFrames = frames = soft->Queued;
        else dataFrames = 0, silenceFrames = frames;
    }
    void *range[2];
    uint32_t length[2];
    const uint32_t bytes = (uint32_t)(dataFrames + silenceFrames) * align;
    if (Sound_BufferLock(&soft->Buffer, (uint32_t)soft->WritePosition, bytes, &range[0], &length[0], &range[1],
                         &length[1]) < 0)
        return;
    // The first silence after data marks where the data ended; further silence leaves the mark in
    // place. New data removes it only once the reader has passed it. This comes after the lock, so
    // a failed lock changes none of it.
    if (silenceFrames && soft->StopPosition < 0) {
        soft->StopPosition = soft->WritePosition;
        soft->LastPosition = p;
        soft->PassedStop = 0;
    } else if (dataFrames && soft->PassedStop) {
        soft->PassedStop = 0;
        soft->LastPosition = 0;
        soft->StopPosition = -1;
    }
    soft->Queued -= dataFrames;
    uint32_t dataLeft = (uint32_t)dataFrames * align;
    // 127 is also what the 8-bit conversion gives for 0.0.
    const int silence = soft->Format.wBitsPerSample == 8 ? 127 : 0;
    // A stretch that crosses the ring's end is locked as two ranges, the second at the ring's
    // start. The data fills them in order, so its remainder carries over from the first to the
    // second.
    for (int r = 0; r < 2; ++r) {
        if (!range[r]) continue;
        const uint32_t take = dataLeft < length[r] ? dataLeft : length[r];
        if (take) RingBuffer_Read(&soft->Queue, range[r], (int)take, 0);
        dataLeft -= take;
        if (length[r] > take && soft->Format.wBitsPerSample <= 16)
            FillBytes((uint8_t *)range[r] + take, silence, length[r] - take);
    }
    Sound_BufferUnlock(&soft->Buffer, range[0], length[0], range[1], length[1]);
    // Moves on by what was locked, back round to 0 at the ring's end.
    soft->WritePosition = (int)((soft->WritePosition + length[0] + length[1]) % (uint32_t)size);
}

}  // namespace

// The periodic step for the players, also called by SoftSound_StartPlayer for the first fill. It
// goes through the whole list, so starting one player tops up the others that are playing too.
int SoftSound_ProcessPlayers()
{
    if (!Sound_Platform_IsOutputReady()) return -1;
    QV_LOCK_ENTER(&SoftType().Lock);
    for (HANDLE_LIST *node = SoundSystem.Players.Head.Next; node && node != &SoundSystem.Players.Tail; node = node->Next) {
        SOFTSOUND_RECORD *soft = (SOFTSOUND_RECORD *)node->Data;
        if (soft->PlayingFlag && SoundSystem.Initialized) StepPlayer(soft);
    }
    QV_LOCK_LEAVE(&SoftType().Lock);
    return 0;
}
