// The Windows decoders for the front end: msacm32.dll's start and end, the order in which the
// decoders are offered a stream, and the routing by decoder kind. Media Foundation and DirectShow are
// not built yet: a stream that ACM declines is declined here.
#include "../QvSoundConvertWin.h"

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
    if (!Acm.acmStreamSize) return -1;
    if (!(disableMask & QV_SOUNDCONVERT_NO_ACM)) {
        if (SoundConvert_AcmWaveOpen(state) == 0) return 0;
        state->Stream.functions.seek(state->Stream.handle, 0, 0);
    }
    if (!(disableMask & QV_SOUNDCONVERT_NO_MP3) && SoundConvert_Mp3Open(state) == 0) return 0;
    state->Stream.functions.seek(state->Stream.handle, 0, 0);
    return -1;
}

int SoundConvert_Platform_DecodeStep(SOUND_CONVERT_STATE *state)
{
    return state->Kind == QV_SOUNDCONVERT_ACM ? SoundConvert_AcmDecodeStep(state) : -1;
}

int SoundConvert_Platform_Seek(SOUND_CONVERT_STATE *state, int64_t sample)
{
    return state->Kind == QV_SOUNDCONVERT_ACM ? SoundConvert_AcmSeek(state, sample) : -1;
}

int64_t SoundConvert_Platform_OutputSize(SOUND_CONVERT_STATE *state)
{
    return state->Kind == QV_SOUNDCONVERT_ACM ? SoundConvert_AcmOutputSize(state) : 0;
}

int SoundConvert_Platform_Terminate(SOUND_CONVERT_STATE *state)
{
    return state->Kind == QV_SOUNDCONVERT_ACM ? SoundConvert_AcmClose(state) : 0;
}
