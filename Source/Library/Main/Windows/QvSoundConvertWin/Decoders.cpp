// The Windows decoders for the front end: msacm32.dll's start and end, the order in which the
// decoders are offered a stream (ACM WAVE, MP3 through ACM, DirectShow, Media Foundation), and the
// routing by decoder kind.
#include "../QvSoundConvertWin.h"

#include "../../QvASyncLoad.h"

int SoundConvert_Platform_Startup()
{
    if (Acm.Module) return 0;
    Acm.Module = LoadLibraryA("msacm32.dll");
    if (!Acm.Module) return -1;
#define QV_ACM_ENTRY(name) \
    if (!(Acm.name = (decltype(Acm.name))(void *)GetProcAddress(Acm.Module, #name))) return -1;
    QV_ACM_ENTRY(acmFormatSuggest)
    QV_ACM_ENTRY(acmStreamOpen)
    QV_ACM_ENTRY(acmStreamClose)
    QV_ACM_ENTRY(acmMetrics)
    QV_ACM_ENTRY(acmStreamPrepareHeader)
    QV_ACM_ENTRY(acmStreamConvert)
    QV_ACM_ENTRY(acmStreamUnprepareHeader)
    QV_ACM_ENTRY(acmStreamSize)
#undef QV_ACM_ENTRY
    return 0;
}

int SoundConvert_Platform_Shutdown()
{
    if (Acm.Module) FreeLibrary(Acm.Module);
    Acm = ACM_FUNCTIONS();
    return 0;
}

int SoundConvert_Platform_Setup(SOUND_CONVERT_STATE *state, int disableMask)
{
    // Without ACM the MP3 and ACM stages are skipped; the others do not need it.
    if (Acm.acmStreamSize && !(disableMask & QV_SOUNDCONVERT_NO_ACM)) {
        if (SoundConvert_AcmWaveOpen(state) == 0) return 0;
        state->Stream.functions.seek(state->Stream.handle, 0, 0);
    }
    if (Acm.acmStreamSize && !(disableMask & QV_SOUNDCONVERT_NO_MP3) && SoundConvert_Mp3Open(state) == 0) return 0;
    // The asynchronous-loading workers have no COM apartment and never make COM objects themselves: the
    // DirectShow and Media Foundation stages are left out on them (ACM needs no COM).
    if (ASyncLoad_IsLoaderThread()) disableMask |= QV_SOUNDCONVERT_NO_DSHOW | QV_SOUNDCONVERT_NO_MEDIA_FOUNDATION;
    // The platform stages share one time: a load waits for them at most that long in all, and one that
    // was given up (logged) ends the load without another stage's wait.
    TIMED_BUDGET budget;
    TimedCall_StartBudget(&budget);
    if (!(disableMask & QV_SOUNDCONVERT_NO_DSHOW) && SoundConvert_DShowOpen(state, &budget) == 0) return 0;
    if (!(disableMask & QV_SOUNDCONVERT_NO_MEDIA_FOUNDATION) && !budget.GivenUp) {
        state->Stream.functions.seek(state->Stream.handle, 0, 0);
        if (SoundConvert_MFOpen(state, &budget) == 0) return 0;
    }
    state->Stream.functions.seek(state->Stream.handle, 0, 0);
    return -1;
}

int SoundConvert_Platform_DecodeStep(SOUND_CONVERT_STATE *state)
{
    switch (state->Kind) {
    case QV_SOUNDCONVERT_ACM: return SoundConvert_AcmDecodeStep(state);
    case QV_SOUNDCONVERT_DSHOW: return SoundConvert_DShowDecodeStep(state);
    case QV_SOUNDCONVERT_MEDIA_FOUNDATION: return SoundConvert_MFDecodeStep(state);
    default: return -1;
    }
}

int SoundConvert_Platform_Seek(SOUND_CONVERT_STATE *state, int64_t sample)
{
    switch (state->Kind) {
    case QV_SOUNDCONVERT_ACM: return SoundConvert_AcmSeek(state, sample);
    case QV_SOUNDCONVERT_DSHOW: return SoundConvert_DShowSeek(state, sample);
    case QV_SOUNDCONVERT_MEDIA_FOUNDATION: return SoundConvert_MFSeek(state, sample);
    default: return -1;
    }
}

int64_t SoundConvert_Platform_OutputSize(SOUND_CONVERT_STATE *state)
{
    switch (state->Kind) {
    case QV_SOUNDCONVERT_ACM: return SoundConvert_AcmOutputSize(state);
    case QV_SOUNDCONVERT_DSHOW: return SoundConvert_DShowOutputSize(state);
    case QV_SOUNDCONVERT_MEDIA_FOUNDATION: return SoundConvert_MFOutputSize(state);
    default: return 0;
    }
}

int SoundConvert_Platform_HasFailed(SOUND_CONVERT_STATE *state)
{
    return state->Kind == QV_SOUNDCONVERT_MEDIA_FOUNDATION && SoundConvert_MFHasFailed(state);
}

int SoundConvert_Platform_Terminate(SOUND_CONVERT_STATE *state)
{
    switch (state->Kind) {
    case QV_SOUNDCONVERT_ACM: return SoundConvert_AcmClose(state);
    case QV_SOUNDCONVERT_DSHOW: return SoundConvert_DShowClose(state);
    case QV_SOUNDCONVERT_MEDIA_FOUNDATION: return SoundConvert_MFClose(state);
    default: return 0;
    }
}
