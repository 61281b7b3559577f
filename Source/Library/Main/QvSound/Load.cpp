// Loading sounds from files and memory images, at once or as asynchronous jobs: decoded whole into a
// normal sound's buffers, or kept as a stream (long sounds, sounds with loop points, file streams).
#include "../QvSound.h"

#include "../QvArchive_.h"
#include "../QvASyncLoad.h"
#include "../QvBase.h"
#include "../QvChar.h"
#include "../QvLog.h"
#include "../QvMemory.h"
#include "Windows/QvSystemWin.h"

#include "Quvel.h"

namespace {

constexpr int kMaxBuffers = QV_SOUND_MAX_BUFFERS;

// A sound's loop file and the sound lie in one directory, whose archives are looked for once for both.
class RoutingSpell {
public:
    RoutingSpell() { Archive_BeginRoutingSpell(); }
    ~RoutingSpell() { End(); }
    void End()
    {
        if (held) Archive_EndRoutingSpell();
        held = false;
    }

private:
    bool held = true;
};
constexpr int64_t kStreamAboveSeconds = 180;

int HasLoopArea(const SOUND_LOAD_PARAM *p)
{
    return p->LoopStartTime != p->LoopEndTime || p->LoopStartSample != p->LoopEndSample;
}

void ApplyLoopPoints(const SOUND_LOAD_PARAM *p, int handle, int inLoadJob)
{
    if (p->LoopStartTime != p->LoopEndTime) Sound_SetLoopAreaTime(p->LoopStartTime, p->LoopEndTime, handle, inLoadJob);
    else if (p->LoopStartSample != p->LoopEndSample)
        Sound_SetLoopAreaSamples(p->LoopStartSample, p->LoopEndSample, handle, inLoadJob);
}

// Ends a load's mark on its handle: kept, the handle reads as loaded; not kept, it is deleted with its
// mark still on, so that no look-up finds a failed load valid meanwhile. Outside a job there is no
// mark, and a handle not kept is simply deleted.
void EndLoad(int handle, int keep, int inLoadJob)
{
    if (inLoadJob) Handle_EndLoad(handle, keep);
    else if (!keep) Handle_Delete(handle);
}

void LoadFileJobBody(ASYNC_LOAD_JOB *job);
void MemImageJobBody(ASYNC_LOAD_JOB *job);

// The buffer count a caller gave: at least one; a path load takes more than the most as the most, a
// memory load refuses it. -1 with a log line for a count refused.
int CheckBufferCount(int bufferCount, int takeMostForMore)
{
    if (bufferCount < 1) {
        Log_PrintfUTF16(L"サウンドハンドルのバッファ数が不正です : %d です ( 1 以上を指定してください )", bufferCount);
        return -1;
    }
    if (bufferCount > kMaxBuffers && !takeMostForMore) {
        Log_PrintfUTF16(L"サウンドハンドルのバッファ数が多すぎます : %d です ( 最大 %d )", bufferCount, kMaxBuffers);
        return -1;
    }
    return 0;
}

}  // namespace

int Sound_InitLoadParam(SOUND_LOAD_PARAM *params)
{
    *params = SoundSystem.LoadSettings;
    params->Exempt = 0;
    if (params->DataType == QV_SOUNDSTORE_PCM_MEMORY && HasLoopArea(params)) params->DataType = QV_SOUNDSTORE_FILE_IMAGE;
    return 0;
}

int Sound_ReadWholeFile(const wchar_t *path, void **block, int64_t *size, int logOpenErrors)
{
    const uintptr_t file = File_Open(path, 0, 1, 0);
    if (!file) {
        if (logOpenErrors) Log_PrintfUTF16(L"File Open Error : %s", path);
        return -1;
    }
    File_Seek(file, 0, 2);
    const int64_t length = File_Tell(file);
    File_Seek(file, 0, 0);
    uint8_t *data = length >= 0 && (uint64_t)length < ((uint64_t)1 << 31) ? (uint8_t *)QV_ALLOC((size_t)length + 1) : nullptr;
    if (!data) {
        File_Close(file);
        Log_PrintfUTF16(L"File Load : Memory Alloc Error : %s", path);
        return -1;
    }
    *size = (int64_t)File_Read(data, 1, (size_t)length, file);
    File_Close(file);
    *block = data;
    return 0;
}

int Sound_CheckDecodedLength(int64_t bytes, const WAVEFORMATEX *format)
{
    if (bytes >= (format->nBlockAlign ? format->nBlockAlign : 1)) return 0;
    return SoundConvert_ReportNoSamples();
}

int Sound_CheckMemImage(const void *image, int64_t size)
{
    if (image && size > 0) return 0;
    if (!image) Log_WriteUTF16(L"音声ファイルのメモリイメージが不正です : アドレスが NULL です\n");
    else Log_PrintfUTF16(L"音声ファイルのメモリイメージが不正です : サイズが %lld byte です", (long long)size);
    return -1;
}

int Sound_CreateBuffers(const WAVEFORMATEX *format, int dataBytes, int stream, int count, int handle,
                        int sourceHandle, int inLoadJob)
{
    SOUND_RECORD *sound = Sound_GetRecord(handle, inLoadJob);
    if (!sound) return -1;
    SOUND_RECORD *source = sourceHandle >= 0 ? Sound_GetRecord(sourceHandle) : nullptr;
    if (source && source->Kind != 0) source = nullptr;
    if (source) {
        format = &source->Format;
        dataBytes = source->WaveSize;
    }
    if (stream) {
        if (Sound_BufferCreate(&sound->Buffers[0], dataBytes, format, nullptr, sound->Is3D) < 0) {
            Log_WriteUTF16(L"ストリーム風サウンドバッファの作成に失敗しました\n");
            return -1;
        }
        sound->BufferCount = 1;
    } else {
        int made = 0;
        for (int i = 0; i < count; ++i) {
            SOUNDBUFFER *from = i == 0 ? (source ? &source->Buffers[0] : nullptr) : &sound->Buffers[0];
            int ok = from && Sound_BufferDuplicate(&sound->Buffers[i], from, sound->Is3D) == 0;
            if (!ok && i > 0) break;
            if (!ok && Sound_BufferCreate(&sound->Buffers[i], dataBytes, format, nullptr, sound->Is3D) < 0) {
                for (int j = 0; j < made; ++j) Sound_BufferRelease(&sound->Buffers[j]);
                Log_WriteUTF16(L"DirectSoundBuffer の作成に失敗しました\n");
                return -1;
            }
            made += 1;
        }
        sound->BufferCount = made;
    }
    sound->Kind = stream ? 1 : 0;
    if (stream) {
        QV_LOCK_ENTER(&SoundSystem.LockStreams);
        HandleList_Insert(&SoundSystem.Streams.Head, &sound->Stream.StreamNode, handle, sound);
        QV_LOCK_LEAVE(&SoundSystem.LockStreams);
    }
    return 0;
}

namespace {

constexpr int kHeld = 0;
constexpr int kStream = 1;

// The decoders that know their output size once they are set up, before decoding anything; the
// platform decoders' sizes are estimates until they have decoded.
int KnowsOutputSize(const SOUND_CONVERT_STATE *decoder)
{
    return decoder->Kind == QV_SOUNDCONVERT_WAVE || decoder->Kind == QV_SOUNDCONVERT_VORBIS ||
           decoder->Kind == QV_SOUNDCONVERT_OPUS;
}

// Over three minutes, or more than a sound buffer's 32-bit size can hold.
int TooLargeToHold(int64_t bytes, const WAVEFORMATEX &format)
{
    const int64_t perSecond = format.nAvgBytesPerSec ? format.nAvgBytesPerSec : 1;
    return bytes / perSecond > kStreamAboveSeconds || bytes > 0x7FFFFFFF;
}

void ReleaseBuffers(int handle, int inLoadJob)
{
    SOUND_RECORD *sound = Sound_GetRecord(handle, inLoadJob);
    if (!sound) return;
    for (int i = 0; i < sound->BufferCount; ++i)
        if (sound->Buffers[i].Valid) Sound_BufferRelease(&sound->Buffers[i]);
    sound->BufferCount = 0;
}

// The decoded data becomes the normal sound's own, copied into each of its buffers.
int FillBuffers(int handle, const WAVEFORMATEX &format, void *pcm, int64_t pcmSize, int inLoadJob)
{
    SOUND_RECORD *sound = Sound_GetRecord(handle, inLoadJob);
    int32_t *count = sound ? (int32_t *)QV_ALLOC(sizeof(int32_t)) : nullptr;
    if (!count) {
        QV_FREE(pcm);
        if (sound) Log_WriteUTF16(L"サウンドデータの参照数を保存するメモリ領域の確保に失敗しました\n");
        return -1;
    }
    sound->Frequency = (int32_t)format.nSamplesPerSec;
    *count = 1;
    sound->Format = format;
    sound->WaveData = pcm;
    sound->WaveSize = (int32_t)pcmSize;
    sound->WaveRefCount = count;
    for (int i = 0; i < sound->BufferCount; ++i) {
        void *p1, *p2;
        uint32_t s1, s2;
        if (Sound_BufferLock(&sound->Buffers[i], 0, (uint32_t)pcmSize, &p1, &s1, &p2, &s2) < 0) {
            Log_WriteUTF16(L"サウンドデータの転送に失敗しました_1\n");
            return -1;
        }
        CopyBytesForward(p1, pcm, s1);
        if (p2) CopyBytesForward(p2, (uint8_t *)pcm + s1, s2);
        if (Sound_BufferUnlock(&sound->Buffers[i], p1, s1, p2, s2) < 0) {
            Log_WriteUTF16(L"サウンドデータの転送に失敗しました_2\n");
            return -1;
        }
    }
    return 0;
}

// Decodes the whole sound and holds it, or finds it a stream after all. Buffers already made are
// kept when the decoded size is the one they were made for.
int DecodeAndHold(int handle, SOUND_CONVERT_STATE *decoder, int bufferCount, int64_t buffersBytes, int fileLoop,
                  int inLoadJob)
{
    WAVEFORMATEX format;
    void *pcm = nullptr;
    int64_t pcmSize = 0;
    const int64_t claimed = SoundConvert_GetOutputSize(decoder);
    const int read = SoundConvert_ReadAll(decoder, &format, &pcm, &pcmSize);
    if (read < 0) {
        if (read == -1) Log_WriteUTF16(L"音声ファイルを格納するメモリ領域の確保に失敗しました\n");
        return -1;
    }
    // The block was the size the decoder claimed: a sound that decodes shorter keeps what it decoded.
    if (pcmSize > 0 && pcmSize < claimed) {
        void *fitted = QV_REALLOC(pcm, (size_t)pcmSize);
        if (fitted) pcm = fitted;
    }
    if (buffersBytes >= 0 && pcmSize != buffersBytes) {
        ReleaseBuffers(handle, inLoadJob);
        buffersBytes = -1;
    }
    if (Sound_CheckDecodedLength(pcmSize, &format) < 0) {
        QV_FREE(pcm);
        return -1;
    }
    if (buffersBytes < 0 && (fileLoop || TooLargeToHold(pcmSize, format) ||
         Sound_CreateBuffers(&format, (int)pcmSize, 0, bufferCount, handle, -1, inLoadJob) < 0)) {
        QV_FREE(pcm);
        return kStream;
    }
    return FillBuffers(handle, format, pcm, pcmSize, inLoadJob) < 0 ? -1 : kHeld;
}

// How a sound loaded with data type 0 is kept: held decoded in memory, or a stream of its image (over
// 180 s, a loop area of its own, or buffers that cannot be made). A decoder that knows its output
// size decides before decoding, so that a stream decodes only what it plays. A stream so chosen can
// take the decoder (handOver), with its stream over the image, set up and at its start: the stream
// then plays from the same image and sets no second one up.
int HoldOrStream(SOUND_LOAD_PARAM *params, int handle, const void *image, int64_t size, int bufferCount,
                 int inLoadJob, SOUND_CONVERT_STATE *handOver)
{
    STREAM_DATA memory = {*File_GetMemoryStreamFunctions(), (uintptr_t)MemStream_Open(image, (size_t)size)};
    SOUND_CONVERT_STATE decoder = {};
    if (!memory.handle || SoundConvert_Setup(&decoder, &memory, params->DisableMask, params->OggBytesPerSample,
                                             params->AlternateVorbis) < 0) {
        if (memory.handle) MemStream_Close(memory.handle);
        Log_WriteUTF16(L"音声ファイルのＰＣＭへの変換に失敗しました\n");
        return -1;
    }
    int64_t loopStart = -1, loopEnd = -1;
    if (!HasLoopArea(params) && !params->IgnoreFileLoop) SoundConvert_GetLoopArea(&decoder, &loopStart, &loopEnd);
    const int fileLoop = loopStart >= 0 && loopEnd >= 0;
    int result, handedOver = 0;
    if (KnowsOutputSize(&decoder)) {
        WAVEFORMATEX format;
        SoundConvert_GetFormat(&decoder, &format);
        const int64_t bytes = SoundConvert_GetOutputSize(&decoder);
        if (Sound_CheckDecodedLength(bytes, &format) < 0) result = -1;
        else if (fileLoop || TooLargeToHold(bytes, format) ||
                 Sound_CreateBuffers(&format, (int)bytes, 0, bufferCount, handle, -1, inLoadJob) < 0)
            result = kStream;
        else result = DecodeAndHold(handle, &decoder, bufferCount, bytes, 0, inLoadJob);
        handedOver = result == kStream && handOver && SoundConvert_Move(handOver, &decoder) == 0;
    } else {
        result = DecodeAndHold(handle, &decoder, bufferCount, -1, fileLoop, inLoadJob);
    }
    if (result < 0) ReleaseBuffers(handle, inLoadJob);
    if (!handedOver) {
        SoundConvert_Terminate(&decoder);
        MemStream_Close(memory.handle);
    }
    if (result == kStream && fileLoop) {
        params->LoopStartSample = loopStart;
        params->LoopEndSample = loopEnd;
    }
    return result;
}

}  // namespace

int LoadSoundMemByMemImageBase(SOUND_LOAD_PARAM *params, int handle, const void *image, int64_t size,
                               int bufferCount, int sharedHandle, int inLoadJob, void **takeImage)
{
    if (!Sound_Platform_IsOutputReady() || bufferCount > kMaxBuffers) return -1;
    if (params->PitchFlag || params->StretchFlag) {
        const int soft = LoadSoftSoundHandle(params, nullptr, image, size, 0);
        if (soft < 0) {
            Log_WriteUTF16(L"LoadSoundMemByMemImageBase Error 1\n");
            return -1;
        }
        const int code = Sound_LoadThroughSoftSound(handle, params, soft, bufferCount, inLoadJob);
        if (code < 0) Log_PrintfUTF16(L"LoadSoundMemByMemImageBase Error %d", -code);
        DeleteSoftSoundHandle(soft);
        return code < 0 ? -1 : 0;
    }
    // An image the stream takes (a path load's) is read by the decoder that chose the stream, handed on.
    const int take = takeImage && *takeImage == image;
    SOUND_CONVERT_STATE decoder = {};
    if (params->DataType == QV_SOUNDSTORE_PCM_MEMORY) {
        const int kept = HoldOrStream(params, handle, image, size, bufferCount, inLoadJob, take ? &decoder : nullptr);
        if (kept < 0) return -1;
        if (kept == kHeld) {
            ApplyLoopPoints(params, handle, inLoadJob);
            return 0;
        }
        params->DataType = QV_SOUNDSTORE_FILE_IMAGE;
    }
    if (take) *takeImage = nullptr;
    if (Sound_AddStreamMemImage(params, image, size, 0, handle, params->DataType, sharedHandle, inLoadJob, take,
                                decoder.SetUp ? &decoder : nullptr) < 0)
        return -1;
    Sound_PrimeStream(handle, inLoadJob);
    ApplyLoopPoints(params, handle, inLoadJob);
    return 0;
}

int Sound_LoadFile(SOUND_LOAD_PARAM *params, int handle, const wchar_t *path, int bufferCount, int sharedHandle,
                   int inLoadJob)
{
    if (!Sound_Platform_IsOutputReady()) return -1;
    if (bufferCount > kMaxBuffers) bufferCount = kMaxBuffers;
    RoutingSpell spell;
    if (!HasLoopArea(params)) {
        wchar_t loopPath[3072 / sizeof(wchar_t)];
        Sound_MakeLoopFileName(path, loopPath, sizeof loopPath);
        int64_t start, end;
        if (Sound_ReadLoopFile(loopPath, &start, &end) == 0) {
            params->LoopStartSample = start;
            params->LoopEndSample = end;
            if (params->DataType == QV_SOUNDSTORE_PCM_MEMORY) params->DataType = QV_SOUNDSTORE_FILE_IMAGE;
        }
    }
    if (params->PitchFlag || params->StretchFlag) {
        SOUND_LOAD_PARAM fresh;
        Sound_InitLoadParam(&fresh);
        const int soft = LoadSoftSoundHandle(&fresh, path, nullptr, 0, 0);
        if (soft < 0) {
            Log_PrintfUTF16(L"Sound File Load Error 2 : %s", path);
            return -1;
        }
        const int code = Sound_LoadThroughSoftSound(handle, params, soft, bufferCount, inLoadJob);
        DeleteSoftSoundHandle(soft);
        if (code < 0) {
            Log_PrintfUTF16(L"Sound File Setup Error %d : %s", -code, path);
            return -1;
        }
        ApplyLoopPoints(params, handle, inLoadJob);
        return 0;
    }
    if (params->DataType == QV_SOUNDSTORE_FILE_IMAGE || params->DataType == QV_SOUNDSTORE_STREAM_FILE) {
        if (Sound_AddStreamFile(params, path, 0, handle, params->DataType, sharedHandle, inLoadJob) < 0) return -1;
        Sound_PrimeStream(handle, inLoadJob);
        ApplyLoopPoints(params, handle, inLoadJob);
        return 0;
    }
    void *image = nullptr;
    int64_t size = 0;
    if (Sound_ReadWholeFile(path, &image, &size, 1) < 0) {
        Log_PrintfUTF16(L"Sound File Load Error : %s", path);
        return -1;
    }
    spell.End();
    // A stream plays from this image itself: it takes the block rather than a copy of it.
    const int result = LoadSoundMemByMemImageBase(params, handle, image, size, bufferCount, -1, inLoadJob, &image);
    QV_FREE(image);
    if (result < 0 || !Sound_Platform_IsOutputReady()) {
        Log_PrintfUTF16(L"Sound File Setup Error : %s", path);
        return -1;
    }
    return 0;
}

int LoadSoundHandleFromFile(SOUND_LOAD_PARAM *params, const wchar_t *path, int bufferCount, int sharedHandle,
                            int async, int inLoadJob)
{
    if (!Sound_Platform_IsOutputReady() || CheckBufferCount(bufferCount, 1) < 0) return -1;
    const int queue = async && !inLoadJob;
    const int handle = Sound_CreateHandle(params->Is3D, params->Exempt, inLoadJob);
    if (handle < 0) return -1;
    wchar_t fullPath[2048 / sizeof(wchar_t)];
    if (File_ToFullPath(path, fullPath, sizeof fullPath, nullptr) < 0) WideStringCopyBounded(fullPath, (int)sizeof fullPath, path);
    if (queue) {
        const int queued = ASyncLoad_QueueHandlesJob(LoadFileJobBody, &handle, 1, [&](unsigned char *block, int *position) {
            PackASyncParamStruct(block, position, params, sizeof *params);
            PackASyncParamInt(block, position, handle);
            PackASyncParamString(block, position, fullPath);
            PackASyncParamInt(block, position, bufferCount);
            PackASyncParamInt(block, position, sharedHandle);
        });
        if (queued == 0) return handle;
        Handle_Delete(handle);
        return -1;
    }
    const int result = Sound_LoadFile(params, handle, fullPath, bufferCount, sharedHandle, inLoadJob);
    EndLoad(handle, result >= 0, inLoadJob);
    return result < 0 ? -1 : handle;
}

int LoadSoundHandleByMemImage(SOUND_LOAD_PARAM *params, int createNew, int handle, const void *image, int64_t size,
                              int bufferCount, int sharedHandle, int async, int inLoadJob)
{
    if (!Sound_Platform_IsOutputReady() || Sound_CheckMemImage(image, size) < 0 || CheckBufferCount(bufferCount, 0) < 0)
        return -1;
    const int queue = async && !inLoadJob;
    if (createNew) {
        handle = Sound_CreateHandle(params->Is3D, params->Exempt, inLoadJob);
        if (handle < 0) return -1;
    } else if (!Sound_GetRecord(handle, inLoadJob)) {
        return -1;
    } else if (inLoadJob) {
        Handle_IncrementAsyncCount(handle, -1);
    }
    if (queue) {
        const int queued = ASyncLoad_QueueHandlesJob(MemImageJobBody, &handle, 1, [&](unsigned char *block, int *position) {
            PackASyncParamStruct(block, position, params, sizeof *params);
            PackASyncParamInt(block, position, createNew);
            PackASyncParamInt(block, position, handle);
            PackASyncParamInt64(block, position, (int64_t)(uintptr_t)image);
            PackASyncParamInt64(block, position, size);
            PackASyncParamInt(block, position, bufferCount);
            PackASyncParamInt(block, position, sharedHandle);
        });
        if (queued == 0) return createNew ? handle : 0;
        if (createNew) Handle_Delete(handle);
        return -1;
    }
    const int result = LoadSoundMemByMemImageBase(params, handle, image, size, bufferCount, sharedHandle, inLoadJob);
    EndLoad(handle, result >= 0 || !createNew, inLoadJob);
    if (result < 0) return -1;
    return createNew ? handle : 0;
}

namespace {

void LoadFileJobBody(ASYNC_LOAD_JOB *job)
{
    int position = 0;
    SOUND_LOAD_PARAM params;
    CopyBytesForward(&params, UnpackASyncParamStruct(job->parameters, &position), sizeof params);
    const int handle = UnpackASyncParamInt(job->parameters, &position);
    const wchar_t *path = UnpackASyncParamString(job->parameters, &position);
    const int bufferCount = UnpackASyncParamInt(job->parameters, &position);
    const int sharedHandle = UnpackASyncParamInt(job->parameters, &position);
    const int result = Sound_LoadFile(&params, handle, path, bufferCount, sharedHandle, 1);
    Handle_EndLoad(handle, result >= 0);
}

void MemImageJobBody(ASYNC_LOAD_JOB *job)
{
    int position = 0;
    SOUND_LOAD_PARAM params;
    CopyBytesForward(&params, UnpackASyncParamStruct(job->parameters, &position), sizeof params);
    const int createNew = UnpackASyncParamInt(job->parameters, &position);
    const int handle = UnpackASyncParamInt(job->parameters, &position);
    const void *image = (const void *)(uintptr_t)UnpackASyncParamInt64(job->parameters, &position);
    const int64_t size = UnpackASyncParamInt64(job->parameters, &position);
    const int bufferCount = UnpackASyncParamInt(job->parameters, &position);
    const int sharedHandle = UnpackASyncParamInt(job->parameters, &position);
    const int result = LoadSoundMemByMemImageBase(&params, handle, image, size, bufferCount, sharedHandle, 1);
    Handle_EndLoad(handle, result >= 0 || !createNew);
}

}  // namespace

int LoadSoundHandle(const wchar_t *path, int bufferCount)
{
    if (!System.Initialized) return Log_ReportNotRunning(__func__);
    SOUND_LOAD_PARAM params;
    Sound_InitLoadParam(&params);
    return LoadSoundHandleFromFile(&params, path, bufferCount, -1, GetUseASyncLoadFlag(), 0);
}

int LoadSoundHandleFromMemory(const void *image, int size, int bufferCount)
{
    if (!System.Initialized) return Log_ReportNotRunning(__func__);
    SOUND_LOAD_PARAM params;
    Sound_InitLoadParam(&params);
    return LoadSoundHandleByMemImage(&params, 1, -1, image, size, bufferCount, -1, GetUseASyncLoadFlag(), 0);
}

int DeleteSoundHandle(int handle)
{
    if (!System.Initialized) return Log_ReportNotRunning(__func__);
    // A sound still loading is deleted too: its queued job is dropped, a running one waited for.
    if (!Sound_Platform_IsOutputReady() || !Sound_GetRecord(handle, 1))
        return Handle_ReportUnusable(__func__, handle, QV_HANDLETYPE_SOUND);
    return Handle_Delete(handle) < 0 ? Log_ReportBadHandle(__func__, handle) : 0;
}
