// Playback control of Sound handles: play (each play of a normal sound takes the next of its buffers),
// stop, state, volume, pan, frequency, position and length.
#include "../QvSound.h"

#include "../QvBase.h"
#include "../QvLog.h"
#include "Windows/QvSystemWin.h"
#include "Windows/QvWindow.h"

#include "Quvel.h"

namespace {

// The sound a call works on, or null: while no output is open, or for a handle that is not a loaded
// sound. A public call (call, null for the library's own) is named in the log when the library does
// not run or the handle is not valid.
SOUND_RECORD *Ready(const char *call, int handle, int inLoadJob = 0)
{
    // The output is tested first, so no handle is looked up while the sound output is closed. The
    // caller gets null either way and turns it into its own -1.
    SOUND_RECORD *sound = Sound_Platform_IsOutputReady() ? Sound_GetRecord(handle, inLoadJob) : nullptr;
    if (!sound && call) {
        if (!System.Initialized) Log_ReportNotRunning(call);
        else Handle_ReportUnusable(call, handle, QV_HANDLETYPE_SOUND);
    }
    return sound;
}

// The size of one sample across all channels. A format that gives 0 counts as 1, which keeps the
// divisions by it from dividing by zero.
int BlockAlign(const SOUND_RECORD *sound) { return sound->Format.nBlockAlign ? sound->Format.nBlockAlign : 1; }

// The buffer the handle plays through now: a stream's (possibly shared) buffer, else the current one.
SOUNDBUFFER *CurrentBuffer(int handle, SOUND_RECORD *sound)
{
    if (sound->Kind == 1) {
        SOUNDBUFFER *buffer = nullptr;
        // The last argument 0 means another stream is not pushed off a shared buffer: if one holds
        // it, this gives null and the getters answer -1. If the buffer is free, the call also
        // marks this handle as its current user.
        return Sound_GetStreamBuffer(handle, sound, &buffer, 0) == 0 ? buffer : nullptr;
    }
    return &sound->Buffers[sound->CurrentBuffer];
}

void PutOnPlaying3DList(int handle, SOUND_RECORD *sound)
{
    if (!sound->Is3D) return;
    // The flag is tested and set under the list's lock, because a record has a single node for
    // this list and linking it twice would break the chain.
    QV_LOCK_ENTER(&SoundSystem.LockPlaying3D);
    if (!sound->OnPlaying3DList) {
        sound->OnPlaying3DList = 1;
        HandleList_Insert(&SoundSystem.Playing3D.Head, &sound->ListPlaying3D, handle, sound);
    }
    QV_LOCK_LEAVE(&SoundSystem.LockPlaying3D);
}

int64_t MulDiv64(int64_t a, int64_t b, int64_t c)
{
    // A negative value or a rate of 0 gives 0, not an error, so a negative time passed to a seek
    // ends up at the start of the sound.
    if (c <= 0 || a < 0 || b < 0) return 0;
    const uint64_t ua = (uint64_t)a, ub = (uint64_t)b, uc = (uint64_t)c;
    // The product is held in 128 bits. A stream's TotalSamples can be as large as INT64_MAX, and
    // multiplying that by 1000 would overflow 64 bits.
    uint32_t product[4];
    Multiply64To128(&ua, &ub, product);
    uint64_t quotient;
    Divide128By64(product, &uc, &quotient);
    return (int64_t)quotient;
}

}  // namespace

// At 44100 Hz, 1500 ms is 1500 * 44100 / 1000 = 66150 samples.
int64_t Sound_MsToSamples(int rate, int64_t milliseconds) { return MulDiv64(milliseconds, rate, 1000); }
int64_t Sound_SamplesToMs(int rate, int64_t samples) { return MulDiv64(samples, 1000, rate); }

// Puts the settings kept in the record onto the buffer about to play. Normal sounds play from
// several buffers in turn and streams may share one, so a buffer may still carry other settings
// until this runs.
int Sound_ApplyHandleParams(SOUND_RECORD *sound, SOUNDBUFFER *buffer)
{
    for (int i = 0; i < 8; ++i) buffer->Volume[i] = sound->Volume[i];
    Sound_BufferApplyVolumePan(buffer);
    Sound_BufferSetPan(buffer, sound->Pan < -10000 ? -10000 : sound->Pan > 10000 ? 10000 : sound->Pan);
    // A negative frequency becomes 0 before the cast, which would otherwise turn -1 into
    // 4294967295.
    Sound_BufferSetFrequency(buffer, (uint32_t)(sound->Frequency > 0 ? sound->Frequency : 0));
    if (sound->Is3D) {
        Sound_BufferSet3DPosition(buffer, &sound->Position3D);
        Sound_BufferSet3DRadius(buffer, sound->Radius3D);
        Sound_BufferSet3DVelocity(buffer, &sound->Velocity3D);
        // The mark is cleared only when the refresh succeeds, so a failed one stays pending.
        if (buffer->Is3D && buffer->Changed3D && SoundBuffer_Platform_Refresh3D(buffer) == 0) buffer->Changed3D = 0;
    }
    return 0;
}

// Moves on to the next buffer and makes it ready: 0 when it can be started, 1 when it already
// sounds and may go on, -1 when it cannot be used.
int Sound_PrepareNextBuffer(SOUND_RECORD *sound, int fromStart)
{
    // Read before the index moves: a play that does not begin at the start takes over the position
    // of the buffer used last.
    uint32_t position = 0;
    Sound_BufferGetPosition(&sound->Buffers[sound->CurrentBuffer], &position, nullptr);
    // With three buffers the index runs 0, 1, 2, 0. With one it stays at 0, so a new play takes
    // the same buffer again.
    sound->CurrentBuffer = sound->CurrentBuffer + 1 >= sound->BufferCount ? 0 : sound->CurrentBuffer + 1;
    SOUNDBUFFER *buffer = &sound->Buffers[sound->CurrentBuffer];
    if (sound->BufferCount <= 0 || !buffer->Valid) return -1;
    const int playing = Sound_IsBufferPlaying(buffer);
    if (playing < 0) return -1;
    if (playing) {
        if (!fromStart) return 1;
        Sound_BufferStop(buffer, 0);
    }
    Sound_BufferSetPosition(buffer, fromStart ? 0 : position);
    return Sound_ApplyHandleParams(sound, buffer);
}

// Polls once a millisecond and keeps the window's messages moving meanwhile. It ends when the
// handle stops playing, when the handle is no longer usable (-1 is not 1 either), or when the
// message pump returns nonzero.
int Sound_WaitWhilePlaying(int handle)
{
    if (System_PumpMessages() != 0) return 0;
    while (IsSoundHandlePlaying(handle) == 1) {
        Thread_SleepMs(1);
        if (System_PumpMessages() != 0) break;
    }
    return 0;
}

int PlaySoundHandle(int handle, int playType, int fromStart)
{
    if (!Ready(__func__, handle)) return -1;
    if (!Window.Active && !Window.InActivation) WaitWhileInactive();
    // The record is looked up again because the wait above can last long, and the handle may be
    // gone by its end. The first check refuses a bad handle before waiting.
    SOUND_RECORD *sound = Ready(__func__, handle);
    if (!sound) return -1;
    if (sound->Kind == 1) {
        SOUNDBUFFER *buffer = nullptr;
        {
            HANDLE_MANAGE &type = HandleManageTable[QV_HANDLETYPE_SOUND];
            // Held from the first fill to the start of the buffer, so the periodic refill, which
            // takes the same lock, cannot step in between. Sound_StartStream takes it again on
            // this thread, so the lock has to be re-entrant.
            QV_LOCK_ENTER(&type.Lock);
            const int started = Sound_StartStream(handle, sound, playType, fromStart, &buffer);
            // The buffer loops whatever the play type, since it is a ring. A stream that ends is
            // stopped by Sound_UpdateStream instead.
            const int played = started == 0 && Sound_BufferPlay(buffer, 1) == 0;
            if (played) PutOnPlaying3DList(handle, sound);
            QV_LOCK_LEAVE(&type.Lock);
            if (!played) return -1;
        }
    } else {
        if (Sound_PrepareNextBuffer(sound, fromStart) == 1) return 0;
        if (Sound_BufferPlay(&sound->Buffers[sound->CurrentBuffer], playType == QV_PLAYTYPE_LOOPING) < 0) return -1;
        PutOnPlaying3DList(handle, sound);
    }
    // The wait comes after the type lock is released. Waiting inside it would shut out the refills
    // that the stream needs to reach its end.
    if (playType == QV_PLAYTYPE_BLOCKING) Sound_WaitWhilePlaying(handle);
    return 0;
}

int StopSoundHandle(int handle)
{
    SOUND_RECORD *sound = Ready(__func__, handle);
    if (!sound) return -1;
    if (sound->Kind == 1) return Sound_StopStream(handle);
    // Earlier plays may still sound in other buffers, so each is stopped. The pause marks are
    // cleared too, or IsSoundHandlePlaying would go on answering from them.
    for (int i = 0; i < sound->BufferCount && i < QV_SOUND_MAX_BUFFERS; ++i) {
        sound->Paused[i] = sound->WasPlaying[i] = 0;
        const int playing = Sound_IsBufferPlaying(&sound->Buffers[i]);
        if (playing < 0) return -1;
        if (playing) Sound_BufferStop(&sound->Buffers[i], 1);
    }
    return 0;
}

int IsSoundHandlePlaying(int handle)
{
    SOUND_RECORD *sound = Ready(__func__, handle);
    if (!sound) return -1;
    if (sound->Kind == 1) return Sound_IsStreamPlaying(handle);
    for (int i = 0; i < sound->BufferCount && i < QV_SOUND_MAX_BUFFERS; ++i) {
        // A paused buffer answers by whether it was playing when paused, so a paused play still
        // counts as playing.
        if (sound->Paused[i]) return sound->WasPlaying[i] ? 1 : 0;
        if (Sound_IsBufferPlaying(&sound->Buffers[i]) != 0) return 1;
    }
    return 0;
}

int SetSoundHandleVolume(int volume, int handle)
{
    SOUND_RECORD *sound = Ready(__func__, handle);
    if (!sound) return -1;
    // The public scale has 10000 at full volume, the buffers have 0 there: 8000 becomes -2000.
    // GetSoundHandleChannelVolume adds the 10000 back.
    int level = volume - 10000;
    if (level < QV_SOUND_SILENT) level = QV_SOUND_SILENT;
    for (int i = 0; i < sound->BufferCount && i < QV_SOUND_MAX_BUFFERS; ++i)
        if (sound->Buffers[i].Valid) Sound_BufferSetVolumeAll(&sound->Buffers[i], level);
    // Kept in the record as well, from where Sound_ApplyHandleParams gives it to the buffer of
    // each later play.
    for (int &channel : sound->Volume) channel = level;
    return 0;
}

int SetSoundHandlePan(int pan, int handle)
{
    SOUND_RECORD *sound = Ready(__func__, handle);
    if (!sound) return -1;
    pan = pan < -10000 ? -10000 : pan > 10000 ? 10000 : pan;
    for (int i = 0; i < sound->BufferCount && i < QV_SOUND_MAX_BUFFERS; ++i)
        if (sound->Buffers[i].Valid) Sound_BufferSetPan(&sound->Buffers[i], pan);
    sound->Pan = pan;
    return 0;
}

int SetSoundHandleFrequency(int frequency, int handle)
{
    SOUND_RECORD *sound = Ready(__func__, handle);
    if (!sound) return -1;
    if (frequency < 0) frequency = 0;
    // Stored before the ring is fitted, because Sound_FitStreamRing reads the new rate from the
    // record.
    sound->Frequency = frequency;
    // A stream played faster takes its ring as much faster: it grows to last as long as it did (where
    // it was not made long enough for the fastest rate at once), and is written ahead as far, before
    // it plays faster.
    if (sound->Kind == 1) Sound_FitStreamRing(handle);
    for (int i = 0; i < sound->BufferCount && i < QV_SOUND_MAX_BUFFERS; ++i)
        if (sound->Buffers[i].Valid) Sound_BufferSetFrequency(&sound->Buffers[i], (uint32_t)frequency);
    return 0;
}

int SetSoundHandlePosition(int64_t bytes, int handle)
{
    SOUND_RECORD *sound = Ready(__func__, handle);
    if (!sound) return -1;
    if (sound->Kind == 1) return Sound_SetStreamPosition(bytes, handle);
    if (bytes < 0 || bytes > 0x7FFFFFFF) return -1;
    // Only the current buffer is moved. A following play that does not begin at the start reads
    // this position and carries it to the next buffer.
    return Sound_BufferSetPosition(&sound->Buffers[sound->CurrentBuffer], (uint32_t)bytes);
}

int SetSoundHandlePlayTime(int64_t milliseconds, int handle)
{
    SOUND_RECORD *sound = Ready(__func__, handle);
    if (!sound) return -1;
    if (sound->Kind == 1) return Sound_SeekStreamTime(milliseconds, handle);
    // Whole samples times the block size keep the position on a block boundary: 1500 ms at 44100
    // Hz with 4-byte blocks is 66150 * 4 = 264600.
    const int64_t bytes = Sound_MsToSamples((int)sound->Format.nSamplesPerSec, milliseconds) * BlockAlign(sound);
    if (bytes < 0 || bytes > 0x7FFFFFFF) return -1;
    return Sound_BufferSetPosition(&sound->Buffers[sound->CurrentBuffer], (uint32_t)bytes);
}

int GetSoundHandleChannelVolume(int channel, int handle)
{
    SOUND_RECORD *sound = Ready(__func__, handle);
    SOUNDBUFFER *buffer = sound ? CurrentBuffer(handle, sound) : nullptr;
    int32_t volume;
    if (!buffer || Sound_BufferGetVolume(buffer, channel, &volume) < 0) return -1;
    return volume + 10000;
}

int GetSoundHandleFrequency(int handle)
{
    SOUND_RECORD *sound = Ready(__func__, handle);
    SOUNDBUFFER *buffer = sound ? CurrentBuffer(handle, sound) : nullptr;
    uint32_t hz;
    if (!buffer || Sound_BufferGetFrequency(buffer, &hz) < 0) return -1;
    return (int)hz;
}

int GetSoundHandlePan(int handle)
{
    SOUND_RECORD *sound = Ready(__func__, handle);
    SOUNDBUFFER *buffer = sound ? CurrentBuffer(handle, sound) : nullptr;
    int32_t pan;
    if (!buffer || Sound_BufferGetPan(buffer, &pan) < 0) return -1;
    return pan;
}

int64_t GetSoundHandlePosition(int handle)
{
    SOUND_RECORD *sound = Ready(__func__, handle);
    if (!sound) return -1;
    // A stream's buffer offset only tells where it is in the ring, so the position in the sound is
    // tracked separately.
    if (sound->Kind == 1) return Sound_GetStreamPlayPosition(handle);
    uint32_t play;
    if (Sound_BufferGetPosition(&sound->Buffers[sound->CurrentBuffer], &play, nullptr) < 0) return -1;
    return play;
}

int64_t GetSoundHandleTotalSamples(int handle, int inLoadJob)
{
    // Passes no name, so failures stay out of the log; GetSoundHandleTotalTime has already
    // reported its own by then.
    SOUND_RECORD *sound = Ready(nullptr, handle, inLoadJob);
    if (!sound) return -1;
    if (sound->Kind == 1) return sound->Stream.TotalSamples;
    return sound->WaveSize / BlockAlign(sound);
}

int64_t GetSoundHandleTotalTime(int handle)
{
    SOUND_RECORD *sound = Ready(__func__, handle);
    if (!sound) return -1;
    return Sound_SamplesToMs((int)sound->Format.nSamplesPerSec, GetSoundHandleTotalSamples(handle, 0));
}
