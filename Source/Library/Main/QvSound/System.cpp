// The sound system: its global record, the three handle types, the lists through which playing sounds
// are found, the lookup tables, start-up and shutdown, the periodic work and the pause on deactivation.
#include "../QvSound.h"

#include "../QvBase.h"
#include "../QvLog.h"
#include "../QvMemory.h"

// Sets up, runs and tears down sound playback around one shared global record. Start-up registers
// the handle types, then makes the locks and lists, and only then opens the platform output;
// shutdown goes the other way, deleting handles while the locks their delete callbacks take still
// exist. Handles are resolved to records through one checked lookup. The periodic step feeds
// streams, beeps and 3D sounds when there is no sound thread, and deletes finished one-shot sounds
// in either case. Window activation pauses and resumes buffers, using per-buffer flags to remember
// which were playing.
SOUND_SYSTEM SoundSystem;

namespace {

// Head and Tail are fixed end nodes, not entries: the walks below start at Head.Next and stop on
// reaching &Tail.
void InitList(SOUND_HANDLE_LIST *list) { HandleList_Init(&list->Head, &list->Tail); }

}  // namespace

int Sound_BuildTables()
{
    // One full turn is split into 65536 steps and a sine of 1.0 is stored as 16384, which leaves
    // headroom in 16 bits. Entry 16384 is a quarter turn and holds about 16384; entry 49152 holds
    // about -16384.
    for (int i = 0; i < 65536; ++i) {
        const float angle = (float)i * 3.14159265358979f * 2.0f / 65536.0f;
        float sine, cosine;
        SinCosFloat(angle, &sine, &cosine);
        SoundSystem.SineTable[i] = (int16_t)(sine * 16384.0f);
    }
    // Multiplying by 257 stretches 0..255 over the whole signed 16-bit range: 0 gives -32768, 128
    // gives 128 and 255 gives 32767.
    for (int i = 0; i < 256; ++i) SoundSystem.Table8To16[i] = (int16_t)(i * 257 - 32768);
    return 0;
}

namespace {

int InitSoundRecord(HANDLE_INFO *info)
{
    SOUND_RECORD *sound = (SOUND_RECORD *)info;
    for (int i = 0; i < 8; ++i) sound->Volume[i] = 0;
    sound->Pan = 0;
    sound->Frequency = 0;
    sound->Position3D = {0.0f, 0.0f, 0.0f};
    sound->Velocity3D = {0.0f, 0.0f, 0.0f};
    sound->Radius3D = 14.0f;
    sound->DeleteAfterPlay = 0;
    return 0;
}

// Delete callback for sound handles. It stops playback first, then unlinks the record from its
// lists, then frees what it owns. It returns 0 when everything is released, and 1 when a stream
// has to stay because others still share its buffer.
int DeleteSoundRecord(HANDLE_INFO *info)
{
    SOUND_RECORD *sound = (SOUND_RECORD *)info;
    if (sound->Kind == 1) Sound_StopStream(sound->Info.Handle);
    else if (sound->Buffers[0].Valid) Sound_StopBuffers(sound);
    // Lock3D is let go before LockPlaying3D is taken, so the two are not held together here.
    if (sound->Is3D) {
        QV_LOCK_ENTER(&SoundSystem.Lock3D);
        HandleList_Remove(&sound->List3D);
        QV_LOCK_LEAVE(&SoundSystem.Lock3D);
        if (sound->OnPlaying3DList) {
            QV_LOCK_ENTER(&SoundSystem.LockPlaying3D);
            sound->OnPlaying3DList = 0;
            HandleList_Remove(&sound->ListPlaying3D);
            QV_LOCK_LEAVE(&SoundSystem.LockPlaying3D);
        }
    }
    // The flag doubles as the mark of list membership. Clearing it with the removal means a stream
    // whose deletion is put off is not unlinked a second time when the callback runs again.
    if (sound->DeleteAfterPlay) {
        sound->DeleteAfterPlay = 0;
        HandleList_Remove(&sound->ListDeleteAfterPlay);
    }
    if (sound->Kind == 0) {
        for (int i = 0; i < sound->BufferCount && i < QV_SOUND_MAX_BUFFERS; ++i)
            if (sound->Buffers[i].Valid) Sound_BufferRelease(&sound->Buffers[i]);
        // Wave data can be shared between sounds. Each one drops its count, and the sound that
        // brings it to 0 frees both the data and the counter.
        if (sound->WaveRefCount && --*sound->WaveRefCount == 0) {
            QV_FREE(sound->WaveData);
            QV_FREE(sound->WaveRefCount);
        }
        sound->WaveData = nullptr;
        sound->WaveRefCount = nullptr;
        return 0;
    }
    SOUND_STREAM_STATE &stream = sound->Stream;
    // This stream plays through the buffer of SourceHandle, so it gives up its share and its place
    // as current user. If the source was already waiting for deletion and this was the last
    // sharer, its deletion is finished here; the source != sound test keeps a record from starting
    // its own deletion again from inside it.
    if (stream.SourceHandle >= 0) {
        SOUND_RECORD *source = Sound_GetRecord(stream.SourceHandle);
        if (source) {
            source->Stream.SharerCount -= 1;
            if (source->Stream.CurrentUser == sound->Info.Handle) source->Stream.CurrentUser = -1;
            if (source != sound && source->Stream.DeletePending && source->Stream.SharerCount <= 0)
                Handle_Delete(stream.SourceHandle);
        }
    }
    // A buffer that other streams play through stays until the last of them goes.
    if (stream.SharerCount > 0) {
        stream.DeletePending = 1;
        return 1;
    }
    QV_LOCK_ENTER(&SoundSystem.LockStreams);
    HandleList_Remove(&stream.StreamNode);
    QV_LOCK_LEAVE(&SoundSystem.LockStreams);
    Sound_ReleaseStreamParts(sound);
    if (sound->Buffers[0].Valid) Sound_BufferRelease(&sound->Buffers[0]);
    return 0;
}

int InitMusicRecord(HANDLE_INFO *info)
{
    ((MUSIC_RECORD *)info)->Volume = 255;
    return 0;
}

int DeleteMusicRecord(HANDLE_INFO *info)
{
    MUSIC_RECORD *music = (MUSIC_RECORD *)info;
    if (music->Playing) StopMusicHandle(music->Info.Handle);
    Music_Platform_ReleaseSegment(music);
    // StopMusicHandle returns early when the output is not ready or the lookup refuses the handle,
    // so the flags are cleared here as well.
    music->Playing = music->Started = 0;
    if (music->MidiData) {
        FillBytes(music->MidiData, 0, (size_t)music->MidiSize);
        QV_FREE(music->MidiData);
    }
    music->MidiData = nullptr;
    music->MidiSize = 0;
    return 0;
}

int KeepExempt(HANDLE_INFO *info) { return ((SOUND_RECORD *)info)->Exempt != 0; }
int KeepPlayers(HANDLE_INFO *info) { return ((SOFTSOUND_RECORD *)info)->IsPlayer != 0; }

// A buffer that the library itself stops on deactivation: own-mixed ones and XAudio2 voices.
int PausedByLibrary(SOUNDBUFFER *buffer)
{
    return SoundMixer.OwnMix || (Sound_Platform_UsesXAudio2() && SoundBuffer_Platform_HasVoice(buffer));
}

// Stops a buffer for deactivation and records whether it was playing. The *paused test makes a
// repeated pause harmless: a second pass would find the buffer stopped, store 0 in *wasPlaying,
// and the sound would never resume. If the state can't be read, both flags stay as they were.
void PauseBuffer(SOUNDBUFFER *buffer, int32_t *paused, int32_t *wasPlaying)
{
    if (!buffer->Valid || !PausedByLibrary(buffer) || *paused) return;
    int playing = 0;
    if (Sound_BufferIsPlaying(buffer, &playing) < 0) return;
    *paused = 1;
    *wasPlaying = playing;
    if (playing) Sound_BufferStop(buffer, 1);
}

// Undoes PauseBuffer. Buffers that were silent when paused only have their flags cleared, and
// restarted ones keep their own Loop setting.
void ResumeBuffer(SOUNDBUFFER *buffer, int32_t *paused, int32_t *wasPlaying)
{
    if (!buffer->Valid || !PausedByLibrary(buffer) || !*paused) return;
    if (*wasPlaying) Sound_BufferPlay(buffer, buffer->Loop);
    *paused = 0;
    *wasPlaying = 0;
}

// Visits each occupied slot from LowestIndex to HighestIndex inclusive. It takes no lock itself,
// so the callers hold the type's lock around it.
template <typename F>
void ForEachLive(int type, F visit)
{
    HANDLE_MANAGE &manage = HandleManageTable[type];
    if (!manage.Registered) return;
    for (int i = manage.LowestIndex; i <= manage.HighestIndex; ++i) {
        HANDLE_INFO *info = manage.Slots[i];
        if (info) visit(info);
    }
}

}  // namespace

// Folds the query into one value, with -1 for failure. Callers compare with 1, so a failed query
// does not count as playing.
int Sound_IsBufferPlaying(SOUNDBUFFER *buffer)
{
    int playing = 0;
    if (Sound_BufferIsPlaying(buffer, &playing) < 0) return -1;
    return playing;
}

int Sound_StopBuffers(SOUND_RECORD *sound)
{
    for (int i = 0; i < sound->BufferCount && i < QV_SOUND_MAX_BUFFERS; ++i) {
        SOUNDBUFFER *buffer = &sound->Buffers[i];
        if (!buffer->Valid) continue;
        if (Sound_IsBufferPlaying(buffer) == 1) Sound_BufferStop(buffer, 0);
        // Dropping the pause flags matters when a sound is stopped while the window is inactive:
        // otherwise ResumeBuffer would start it again on activation.
        sound->Paused[i] = sound->WasPlaying[i] = 0;
    }
    return 0;
}

// Returns 0 on success, and -1 if the system is already initialised or a step fails. Both failing
// steps go through Sound_Terminate, so nothing is left half set up by this function itself.
int Sound_Initialize()
{
    if (SoundSystem.Initialized) return -1;
    // A rate set before start-up is kept; only 0 is replaced by the default.
    if (SoundSystem.OutputRate == 0) SoundSystem.OutputRate = QV_SOUND_DEFAULT_RATE;

    Handle_RegisterType(QV_HANDLETYPE_SOUND, sizeof(SOUND_RECORD), QV_SOUND_MAX_HANDLES, InitSoundRecord,
                        DeleteSoundRecord, L"Sound");
    Handle_RegisterType(QV_HANDLETYPE_SOFTSOUND, sizeof(SOFTSOUND_RECORD), QV_SOFTSOUND_MAX_HANDLES, nullptr,
                        SoftSound_DeleteRecord, L"SoftSound");
    Handle_RegisterType(QV_HANDLETYPE_MUSIC, sizeof(MUSIC_RECORD), QV_MUSIC_MAX_HANDLES, InitMusicRecord,
                        DeleteMusicRecord, L"Music");

    Lock_Init(&SoundSystem.Lock3D);
    Lock_Init(&SoundSystem.LockPlaying3D);
    Lock_Init(&SoundSystem.LockStreams);
    InitList(&SoundSystem.List3D);
    InitList(&SoundSystem.Playing3D);
    InitList(&SoundSystem.Streams);
    InitList(&SoundSystem.Players);
    InitList(&SoundSystem.DeleteAfterPlay);
    Sound_OwnMixInitialize();
    Sound_BuildTables();

    if (Sound_Platform_Initialize() < 0) {
        // The locks and lists stand, so shutdown treats the half-made system as initialised.
        SoundSystem.Initialized = 1;
        Sound_Terminate();
        return -1;
    }

    SoundSystem.ListenerPosition = {0.0f, 0.0f, 0.0f};
    SoundSystem.ListenerFront = {0.0f, 0.0f, 1.0f};
    SoundSystem.ListenerInnerAngle = 2.6179941f;
    SoundSystem.ListenerOuterAngle = 5.7595868f;
    SoundSystem.ListenerInnerVolume = 1.0f;
    SoundSystem.ListenerOuterVolume = 0.75f;
    SoundSystem.ListenerRight = {1.0f, 0.0f, 0.0f};
    SOUND_LOAD_PARAM &load = SoundSystem.LoadSettings;
    load.DataType = QV_SOUNDSTORE_PCM_MEMORY;
    load.PitchFlag = load.StretchFlag = 0;
    load.PitchRate = load.StretchRate = 1.0f;
    load.OggBytesPerSample = 2;
    // Set before the thread starts and the beeps are made, because Sound_Terminate deletes sound
    // handles and locks only when this flag is on.
    SoundSystem.Initialized = 1;

    Sound_Platform_StartSoundThread();
    // Half of the output's samples per second, so at 44100 the release is 22050 samples, or half a
    // second.
    if (SoundMixer.OwnMix) SoundMixer.LimiterRelease = (int32_t)(SoundMixer.Output.Format.nSamplesPerSec / 2);
    if (Sound_CreateBeepBuffers() == 0) return 0;
    Sound_Terminate();
    return -1;
}

int Sound_Terminate()
{
    Log_WriteUTF16(L"サウンド関連の終了処理... ");
    // The threads end first, so they can't walk the lists or touch buffers while the records below
    // are being deleted.
    Sound_Platform_StopThreads();
    Sound_ReleaseBeepBuffers();
    Sound_EndCapture();
    if (SoundSystem.Initialized) {
        Handle_DeleteAll(QV_HANDLETYPE_SOUND, KeepExempt);
        // Soft sounds go in two passes: the first is filtered by KeepPlayers, the second has no
        // filter and takes whatever remains.
        Handle_DeleteAll(QV_HANDLETYPE_SOFTSOUND, KeepPlayers);
        Handle_DeleteAll(QV_HANDLETYPE_SOFTSOUND, nullptr);
    }
    Handle_DeleteAll(QV_HANDLETYPE_MUSIC, nullptr);
    Handle_UnregisterType(QV_HANDLETYPE_SOUND);
    Handle_UnregisterType(QV_HANDLETYPE_SOFTSOUND);
    Handle_UnregisterType(QV_HANDLETYPE_MUSIC);
    // The locks go only after the handles, since DeleteSoundRecord enters all three of them.
    if (SoundSystem.Initialized) {
        Lock_Delete(&SoundSystem.Lock3D);
        Lock_Delete(&SoundSystem.LockPlaying3D);
        Lock_Delete(&SoundSystem.LockStreams);
    }
    if (Sound_Platform_Terminate() < 0) return -1;
    Sound_OwnMixTerminate();
    SoundSystem.Initialized = 0;
    Log_WriteUTF16(L"完了\n");
    return 0;
}

int Sound_CreateHandle(int is3D, int exempt, int asyncLoad, int requestedHandle)
{
    const int handle = Handle_Create(QV_HANDLETYPE_SOUND, asyncLoad, requestedHandle);
    if (handle < 0) return -1;
    // The slot is read directly by index, because Sound_GetRecord would refuse a record that is
    // still loading asynchronously.
    SOUND_RECORD *sound = (SOUND_RECORD *)HandleManageTable[QV_HANDLETYPE_SOUND].Slots[handle & QV_HANDLE_INDEX_BITS];
    sound->Is3D = is3D;
    sound->Exempt = exempt;
    if (is3D) {
        QV_LOCK_ENTER(&SoundSystem.Lock3D);
        HandleList_Insert(&SoundSystem.List3D.Head, &sound->List3D, handle, sound);
        QV_LOCK_LEAVE(&SoundSystem.Lock3D);
    }
    return handle;
}

// Turns a handle into its record, or null. The type bits, index and check value must all match,
// and a record still loading is refused unless the caller is the load job itself.
HANDLE_INFO *Sound_LookupRecord(int type, int handle, int inLoadJob)
{
    HANDLE_MANAGE &manage = HandleManageTable[type];
    if (!manage.Registered || handle < 0 || (handle & QV_HANDLE_TYPE_BITS) != manage.TypeBits) return nullptr;
    const int index = handle & QV_HANDLE_INDEX_BITS;
    if (index >= manage.Max) return nullptr;
    HANDLE_INFO *info = manage.Slots[index];
    // A slot can be reused after a deletion. The check value tells the new occupant from the old
    // one, so a stale handle with the same index yields null.
    if (!info || (info->CheckValue << QV_HANDLE_CHECK_SHIFT) != (handle & QV_HANDLE_CHECK_BITS)) return nullptr;
    if (info->ASyncLoadCount != 0 && !inLoadJob) return nullptr;
    return info;
}

SOUND_RECORD *Sound_GetRecord(int handle, int inLoadJob)
{
    return (SOUND_RECORD *)Sound_LookupRecord(QV_HANDLETYPE_SOUND, handle, inLoadJob);
}

int Sound_PauseAll(int pause)
{
    if (!Sound_Platform_IsOutputReady() || !SoundSystem.Initialized) return -1;
    HANDLE_MANAGE &manage = HandleManageTable[QV_HANDLETYPE_SOUND];
    QV_LOCK_ENTER(&manage.Lock);
    ForEachLive(QV_HANDLETYPE_SOUND, [pause](HANDLE_INFO *info) {
        SOUND_RECORD *sound = (SOUND_RECORD *)info;
        // All buffer places are visited rather than BufferCount of them; PauseBuffer and
        // ResumeBuffer skip those that are not valid.
        for (int i = 0; i < QV_SOUND_MAX_BUFFERS; ++i) {
            if (pause) PauseBuffer(&sound->Buffers[i], &sound->Paused[i], &sound->WasPlaying[i]);
            else ResumeBuffer(&sound->Buffers[i], &sound->Paused[i], &sound->WasPlaying[i]);
        }
    });
    // The beep has no sound handle, so the loop above misses it. SoundBeep.Playing stays set
    // during the pause and tells the resume to start it again. This sits inside the lock because
    // Sound_ProcessStreamAndBeep runs the beeps under the same one.
    SOUNDBUFFER &beep = SoundBeep.Beeps[SoundBeep.Current].Buffer;
    if (SoundBeep.Playing && beep.Valid) {
        if (pause) Sound_BufferStop(&beep, 0);
        else Sound_BufferPlay(&beep, 1);
    }
    QV_LOCK_LEAVE(&manage.Lock);
    return 0;
}

int SoftSound_PauseAllPlayers(int pause)
{
    if (!Sound_Platform_IsOutputReady() || !SoundSystem.Initialized) return -1;
    HANDLE_MANAGE &manage = HandleManageTable[QV_HANDLETYPE_SOFTSOUND];
    QV_LOCK_ENTER(&manage.Lock);
    ForEachLive(QV_HANDLETYPE_SOFTSOUND, [pause](HANDLE_INFO *info) {
        SOFTSOUND_RECORD *soft = (SOFTSOUND_RECORD *)info;
        if (!soft->IsPlayer) return;
        if (pause) PauseBuffer(&soft->Buffer, &soft->Paused, &soft->WasPlaying);
        else if (!soft->PlayingFlag) soft->Paused = 0;
        else ResumeBuffer(&soft->Buffer, &soft->Paused, &soft->WasPlaying);
    });
    QV_LOCK_LEAVE(&manage.Lock);
    return 0;
}

int Sound_OnWindowActivation(int active)
{
    Sound_PauseAll(active ? 0 : 1);
    SoftSound_PauseAllPlayers(active ? 0 : 1);
    return 0;
}

int Sound_ProcessStreamAndBeep()
{
    if (!Sound_Platform_IsOutputReady()) return -1;
    Sound_ProcessStreams();
    HANDLE_MANAGE &type = HandleManageTable[QV_HANDLETYPE_SOUND];
    // Only the beep work runs under the handle lock; the streams are processed before it is taken.
    QV_LOCK_ENTER(&type.Lock);
    Sound_ProcessBeeps();
    QV_LOCK_LEAVE(&type.Lock);
    return 0;
}

// Drops finished sounds from the playing 3D list. A sound stays while at least one valid buffer
// reports 0 from its cycle; with own mixing no cycle is run, so every entry leaves the list at
// once.
int Sound_Process3DSounds()
{
    if (!Sound_Platform_IsOutputReady()) return -1;
    QV_LOCK_ENTER(&SoundSystem.LockPlaying3D);
    HANDLE_LIST *node = SoundSystem.Playing3D.Head.Next;
    while (node && node != &SoundSystem.Playing3D.Tail) {
        SOUND_RECORD *sound = (SOUND_RECORD *)node->Data;
        int stay = 0;
        if (!SoundMixer.OwnMix) {
            // There is no early exit once stay is set, because the call also does the periodic
            // work of each buffer.
            for (int i = 0; i < sound->BufferCount && i < QV_SOUND_MAX_BUFFERS; ++i)
                if (sound->Buffers[i].Valid && SoundBuffer_Platform_CycleProcess(&sound->Buffers[i]) == 0) stay = 1;
        }
        if (stay) {
            node = node->Next;
            continue;
        }
        sound->OnPlaying3DList = 0;
        HandleList_Remove(&sound->ListPlaying3D);
        // The removed node's links can't be followed any more, so the walk restarts at the head.
        // It still ends, as each restart follows a removal, but sounds that stay are cycled again.
        node = SoundSystem.Playing3D.Head.Next;
    }
    QV_LOCK_LEAVE(&SoundSystem.LockPlaying3D);
    return 0;
}

namespace {

// Decides whether a delete-after-play sound must be kept. A buffer that is not valid counts as
// playing, and a paused one answers with its state before the pause, so deactivating the window
// does not delete sounds that are due to resume.
int IsSoundPlaying(SOUND_RECORD *sound)
{
    if (sound->Kind == 1) return Sound_IsStreamPlaying(sound->Info.Handle) == 1;
    for (int i = 0; i < sound->BufferCount && i < QV_SOUND_MAX_BUFFERS; ++i) {
        SOUNDBUFFER *buffer = &sound->Buffers[i];
        if (!buffer->Valid) return 1;
        if (sound->Paused[i]) return sound->WasPlaying[i];
        if (Sound_IsBufferPlaying(buffer) == 1) return 1;
    }
    return 0;
}

}  // namespace

int Sound_ProcessDeleteAfterPlay()
{
    if (!Sound_Platform_IsOutputReady()) return -1;
    HANDLE_LIST *node = SoundSystem.DeleteAfterPlay.Head.Next;
    while (node && node != &SoundSystem.DeleteAfterPlay.Tail) {
        SOUND_RECORD *sound = Sound_GetRecord(node->Handle);
        // A record the lookup refuses, such as one still loading, is passed over and tried again
        // on the next call.
        if (!sound || IsSoundPlaying(sound)) {
            node = node->Next;
            continue;
        }
        Handle_Delete(node->Handle);
        // The deletion unlinks this node and may also delete a shared source stream, so no saved
        // next pointer would be reliable. The node is gone even when the stream itself has to wait
        // for its sharers.
        node = SoundSystem.DeleteAfterPlay.Head.Next;
    }
    return 0;
}

int Music_ProcessAll()
{
    if (!Sound_Platform_IsOutputReady()) return -1;
    HANDLE_MANAGE &manage = HandleManageTable[QV_HANDLETYPE_MUSIC];
    if (!manage.Registered) return 0;
    for (int i = manage.LowestIndex; i <= manage.HighestIndex; ++i) {
        MUSIC_RECORD *music = (MUSIC_RECORD *)manage.Slots[i];
        // The first failing check ends the pass with -1, and later music records are not checked
        // in this call.
        if (music && music->Playing && Music_Platform_CheckPlaying(music) < 0) return -1;
    }
    return 0;
}

// Returns -1 when the output is not ready or the handle is refused, so callers must not treat
// every non-zero result as playing.
int IsMusicHandlePlaying(int handle)
{
    MUSIC_RECORD *music = Sound_Platform_IsOutputReady() ? (MUSIC_RECORD *)Sound_LookupRecord(QV_HANDLETYPE_MUSIC, handle, 0) : nullptr;
    return music ? Music_Platform_IsPlaying(music) : -1;
}

int StopMusicHandle(int handle)
{
    MUSIC_RECORD *music = Sound_Platform_IsOutputReady() ? (MUSIC_RECORD *)Sound_LookupRecord(QV_HANDLETYPE_MUSIC, handle, 0) : nullptr;
    if (!music) return -1;
    Music_Platform_Stop(music);
    music->Playing = music->Started = 0;
    return 0;
}

// Nothing in the library plays a music file through a handle of its own.
int Music_ReleasePlayFileHandle() { return 0; }

int Sound_PumpStep()
{
    if (!SoundSystem.Initialized) return 0;
    // With a sound thread these three steps are left out here, while the delete-after-play pass
    // runs in the caller's thread either way.
    if (!Sound_Platform_HasSoundThread()) {
        Sound_ProcessStreamAndBeep();
        SoftSound_ProcessPlayers();
        Sound_Process3DSounds();
    }
    Sound_ProcessDeleteAfterPlay();
    return 0;
}
