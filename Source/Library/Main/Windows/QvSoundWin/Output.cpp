// Output start-up and shutdown: the choice between ASIO, WASAPI, XAudio2 and DirectSound, the start of
// XAudio2 and DirectSound (with the DirectMusic modes), the device report and the release.
#include "../QvSoundWin.h"

#include "../QvWinAPI.h"
#include "../QvWindow.h"
#include "../../QvBase.h"
#include "../../QvLog.h"

#include <dmusici.h>

#include <cmath>

// Picks one sound output and keeps it in these globals until shutdown. Start-up works through the
// candidates in a loop; an attempt that fails changes the settings, so the next pass moves on to
// another candidate. The winner records its interface in SoundDevice.Object and its type in
// SoundDevice.Kind, and shutdown uses Kind to select the matching release. The rest supports this:
// the conversion of reverb presets for XAudio2, the device report, and the default 3D listener.
SOUND_OUTPUT_SETTINGS SoundOutputSettings;
SOUND_DEVICE SoundDevice;
// XAudio2 and X3DAudio libraries are loaded through this pointer, so the loader can be replaced by
// assigning another function before start-up.
HMODULE(WINAPI *Sound_LoadLibraryW)(LPCWSTR name) = LoadLibraryW;

namespace {

const CLSID CLSID_QvXAudio27 = {0x5a508685, 0xa254, 0x4fba, {0x9b, 0x82, 0x9a, 0x24, 0xb0, 0x03, 0x06, 0xaf}};
const CLSID CLSID_QvXAudio26 = {0xdb05ea35, 0x0329, 0x4d4b, {0xa5, 0x3a, 0x6d, 0xea, 0xd0, 0x3d, 0x38, 0x52}};
const CLSID CLSID_QvDirectMusicLoader = {0xd2ac2892, 0xb39b, 0x11d1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xb1, 0xbd}};
const CLSID CLSID_QvDirectMusicPerformance = {0xd2ac2881, 0xb39b, 0x11d1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xb1, 0xbd}};
const CLSID CLSID_QvDirectMusic = {0x636b9f10, 0x0c7d, 0x11d1, {0x95, 0xb2, 0x00, 0x20, 0xaf, 0xdc, 0x74, 0x21}};
const IID IID_QvDirectMusicLoader8 = {0x19e7c08c, 0x0a44, 0x4e6a, {0xa1, 0x16, 0x59, 0x5a, 0x7c, 0xd5, 0xde, 0x8c}};
const IID IID_QvDirectMusicPerformance8 = {0x679c4137, 0xc62e, 0x4147, {0xb2, 0xb4, 0x9d, 0x56, 0x9a, 0xcb, 0x25, 0x4c}};
const IID IID_QvDirectMusic = {0x6536115a, 0x7b2d, 0x11d2, {0xba, 0x18, 0x00, 0x00, 0xf8, 0x75, 0xac, 0x12}};
const IID IID_QvDirectMusic8 = {0x2d3629f7, 0x813d, 0x4939, {0x85, 0x08, 0xf0, 0x5c, 0x6b, 0x75, 0xfd, 0x97}};
const GUID GUID_QvPerfMasterVolume = {0xd2ac28b1, 0xb39b, 0x11d1, {0x87, 0x04, 0x00, 0x60, 0x08, 0x93, 0xb1, 0xbd}};

// Takes the pointer by reference so that it is null afterwards; a second call on the same member
// does nothing.
template <typename T>
void ReleaseInterface(T *&object)
{
    if (object) object->Release();
    object = nullptr;
}

// ---- Reverb presets: the I3DL2 values in the library's order ----

struct I3DL2_PRESET {
    // Percentage of processed sound in the output.
    float WetDryMix;
    // Levels here, and in Reflections and Reverb, are in hundredths of a decibel: -1000 means -10
    // dB.
    int Room, RoomHF;
    float RoomRolloffFactor, DecayTime, DecayHFRatio;
    int Reflections;
    // Both delay fields are in seconds and become whole milliseconds in the conversion.
    float ReflectionsDelay;
    int Reverb;
    float ReverbDelay, Diffusion, Density, HFReference;
};

// The row position is the preset number that callers pass, so rows must not be reordered. A
// missing row would compile and leave an all-zero preset at the end of the table.
const I3DL2_PRESET ReverbI3DL2[QV_REVERB_PRESET_COUNT] = {
    {100, -1000, -3300, 0.0f, 1.49f, 0.54f, -2560, 0.162f, -613, 0.088f, 79.0f, 100.0f, 5000.0f},     // forest
    {100, -10000, 0, 0.0f, 1.00f, 0.50f, -10000, 0.020f, -10000, 0.040f, 100.0f, 100.0f, 5000.0f},  // default
    {100, -1000, -100, 0.0f, 1.49f, 0.83f, -2602, 0.007f, 200, 0.011f, 100.0f, 100.0f, 5000.0f},     // generic
    {100, -1000, -6000, 0.0f, 0.17f, 0.10f, -1204, 0.001f, 207, 0.002f, 100.0f, 100.0f, 5000.0f},    // padded cell
    {100, -1000, -454, 0.0f, 0.40f, 0.83f, -1646, 0.002f, 53, 0.003f, 100.0f, 100.0f, 5000.0f},      // room
    {100, -1000, -1200, 0.0f, 1.49f, 0.54f, -370, 0.007f, 1030, 0.011f, 100.0f, 60.0f, 5000.0f},     // bathroom
    {100, -1000, -6000, 0.0f, 0.50f, 0.10f, -1376, 0.003f, -1104, 0.004f, 100.0f, 100.0f, 5000.0f},  // living room
    {100, -1000, -300, 0.0f, 2.31f, 0.64f, -711, 0.012f, 83, 0.017f, 100.0f, 100.0f, 5000.0f},       // stone room
    {100, -1000, -476, 0.0f, 4.32f, 0.59f, -789, 0.020f, -289, 0.030f, 100.0f, 100.0f, 5000.0f},     // auditorium
    {100, -1000, -500, 0.0f, 3.92f, 0.70f, -1230, 0.020f, -2, 0.029f, 100.0f, 100.0f, 5000.0f},      // concert hall
    {100, -1000, 0, 0.0f, 2.91f, 1.30f, -602, 0.015f, -302, 0.022f, 100.0f, 100.0f, 5000.0f},        // cave
    {100, -1000, -698, 0.0f, 7.24f, 0.33f, -1166, 0.020f, 16, 0.030f, 100.0f, 100.0f, 5000.0f},      // arena
    {100, -1000, -1000, 0.0f, 10.05f, 0.23f, -602, 0.020f, 198, 0.030f, 100.0f, 100.0f, 5000.0f},    // hangar
    {100, -1000, -4000, 0.0f, 0.30f, 0.10f, -1831, 0.002f, -1630, 0.030f, 100.0f, 100.0f, 5000.0f},  // carpeted hallway
    {100, -1000, -300, 0.0f, 1.49f, 0.59f, -1219, 0.007f, 441, 0.011f, 100.0f, 100.0f, 5000.0f},     // hallway
    {100, -1000, -237, 0.0f, 2.70f, 0.79f, -1214, 0.013f, 395, 0.020f, 100.0f, 100.0f, 5000.0f},     // stone corridor
    {100, -1000, -270, 0.0f, 1.49f, 0.86f, -1204, 0.007f, -4, 0.011f, 100.0f, 100.0f, 5000.0f},      // alley
    {100, -1000, -800, 0.0f, 1.49f, 0.67f, -2273, 0.007f, -2217, 0.011f, 50.0f, 100.0f, 5000.0f},    // city
    {100, -1000, -2500, 0.0f, 1.49f, 0.21f, -2780, 0.300f, -2014, 0.100f, 27.0f, 100.0f, 5000.0f},   // mountains
    {100, -1000, -1000, 0.0f, 1.49f, 0.83f, -10000, 0.061f, 500, 0.025f, 100.0f, 100.0f, 5000.0f},   // quarry
    {100, -1000, -2000, 0.0f, 1.49f, 0.50f, -2466, 0.179f, -2514, 0.100f, 21.0f, 100.0f, 5000.0f},   // plain
    {100, -1000, 0, 0.0f, 1.65f, 1.50f, -1363, 0.008f, -1153, 0.012f, 100.0f, 100.0f, 5000.0f},      // parking lot
    {100, -1000, -1000, 0.0f, 2.81f, 0.14f, 429, 0.014f, 648, 0.021f, 80.0f, 60.0f, 5000.0f},        // sewer pipe
    {100, -1000, -4000, 0.0f, 1.49f, 0.10f, -449, 0.007f, 1700, 0.011f, 100.0f, 100.0f, 5000.0f},    // underwater
    {100, -1000, -600, 0.0f, 1.10f, 0.83f, -400, 0.005f, 500, 0.010f, 100.0f, 100.0f, 5000.0f},      // small room
    {100, -1000, -600, 0.0f, 1.30f, 0.83f, -1000, 0.010f, -200, 0.020f, 100.0f, 100.0f, 5000.0f},    // medium room
    {100, -1000, -600, 0.0f, 1.50f, 0.83f, -1600, 0.020f, -1000, 0.040f, 100.0f, 100.0f, 5000.0f},   // large room
    {100, -1000, -600, 0.0f, 1.80f, 0.70f, -1300, 0.015f, -800, 0.030f, 100.0f, 100.0f, 5000.0f},    // medium hall
    {100, -1000, -600, 0.0f, 1.80f, 0.70f, -2000, 0.030f, -1400, 0.060f, 100.0f, 100.0f, 5000.0f},   // large hall
    {100, -1000, -200, 0.0f, 1.30f, 0.90f, 0, 0.002f, 0, 0.010f, 100.0f, 75.0f, 5000.0f},            // plate
};

// Shifts a gain of -8 to 0 dB onto the 0 to 8 scale of the native parameters and clamps the rest:
// -9 gives 0, -3 gives 5, and 2 gives 8.
uint8_t EQGain(int i) { return (uint8_t)(i < -8 ? 0 : i < 0 ? i + 8 : 8); }

// Turns one I3DL2 description into the native XAudio2 reverb parameters. The positions, room size
// and equalizer cutoffs have no counterpart in the source and get fixed values; the rest is
// rescaled, with limits where the native field has a smaller range.
void ConvertI3DL2(const I3DL2_PRESET &in, SOUND_REVERB_PARAMS *out)
{
    out->RearDelay = 5;
    out->PositionLeft = out->PositionRight = 6;
    out->PositionMatrixLeft = out->PositionMatrixRight = 27;
    out->RoomSize = 100.0f;
    out->LowEQCutoff = 4;
    out->HighEQCutoff = 6;
    out->RoomFilterMain = (float)in.Room / 100.0f;
    out->RoomFilterHF = (float)in.RoomHF / 100.0f;
    // The ratio compares the decay of high frequencies with the overall decay. At 1 or more the
    // highs last longer, so the decay time is stretched to theirs and the low band is cut instead.
    // The cave row gives 2.91 * 1.30 = 3.783 s, and its low cut of -0.46 truncates to 0, which
    // leaves the gain at 8.
    if (in.DecayHFRatio >= 1.0f) {
        out->LowEQGain = EQGain((int)(-4.0 * Log10Double(in.DecayHFRatio)));
        out->HighEQGain = 8;
        out->DecayTime = in.DecayTime * in.DecayHFRatio;
    } else {
        out->LowEQGain = 8;
        // The highs die away sooner here, so only the high band is cut. A ratio of 0.54 gives 4 *
        // -0.27 = -1.07, truncated to -1, and so a gain of 7.
        out->HighEQGain = EQGain((int)(4.0 * Log10Double(in.DecayHFRatio)));
        out->DecayTime = in.DecayTime;
    }
    // Seconds to milliseconds, held within 1 to 299. The mountains row with 0.300 s reaches 300
    // and is set to 299.
    float reflectionsDelay = in.ReflectionsDelay * 1000.0f;
    if (reflectionsDelay >= 300.0f) reflectionsDelay = 299.0f;
    else if (reflectionsDelay < 1.0f) reflectionsDelay = 1.0f;
    out->ReflectionsDelay = (uint32_t)reflectionsDelay;
    float reverbDelay = in.ReverbDelay * 1000.0f;
    // Kept below 85 ms, which also fits the 8-bit field: the forest row with 88 ms becomes 84.
    if (reverbDelay >= 85.0f) reverbDelay = 84.0f;
    out->ReverbDelay = (uint8_t)reverbDelay;
    out->ReflectionsGain = (float)in.Reflections / 100.0f;
    out->ReverbGain = (float)in.Reverb / 100.0f;
    // Scales a percentage to the 0 to 15 steps of the native field and drops the fraction: 79
    // percent gives 11.85, stored as 11.
    out->EarlyDiffusion = out->LateDiffusion = (uint8_t)(int)(in.Diffusion * 15.0f / 100.0f);
    out->Density = in.Density;
    out->RoomFilterFreq = in.HFReference;
    out->WetDryMix = in.WetDryMix;
    out->DisableLateField = 0;
}

// ---- DirectMusic ----

// Returns 0 when it stands, 1 when the chain must go on without it, -1 when start-up fails.
int StartDirectMusic()
{
    // Stays cleared even when this function returns 1, so after a DirectMusic fallback the chain
    // can end at ASIO, WASAPI or DirectSound, but not at XAudio2.
    SoundOutputSettings.UseXAudio2 = 0;
    Log_WriteUTF16(L"DirectSound8 の初期化を行います\n");
    IUnknown *loader = nullptr, *performance = nullptr;
    if (FAILED(WinAPI.CoCreateInstance(CLSID_QvDirectMusicLoader, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_QvDirectMusicLoader8, (void **)&loader))) {
        Log_WriteUTF16(L"DirectMusicLoader8 オブジェクトの作成に失敗しました\n");
        Log_WriteUTF16(L"前バージョンでの初期化処理に移ります\n");
        // Changing the mode is what lets the caller's loop move on. With the old mode left in
        // place, the next pass would come straight back here.
        SoundOutputSettings.MidiMode = QV_MIDIMODE_MCI;
        return 1;
    }
    if (FAILED(WinAPI.CoCreateInstance(CLSID_QvDirectMusicPerformance, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_QvDirectMusicPerformance8, (void **)&performance))) {
        loader->Release();
        Log_WriteUTF16(L"DirectMusicPerformance オブジェクトの作成に失敗しました\n");
        SoundOutputSettings.MidiMode = QV_MIDIMODE_MCI;
        return 1;
    }
    // From here on the shared record owns both objects. The failures below return -1 without
    // releasing them, and Sound_Platform_Initialize closes and releases them.
    SoundDevice.MusicLoader = loader;
    SoundDevice.MusicPerformance = performance;
    IDirectMusic *music = nullptr;
    IDirectMusic8 *music8 = nullptr;
    // This object serves only to list the ports in the log and is released before the performance
    // is initialized. Failing to get it still ends the whole start-up, not just the listing.
    if (FAILED(WinAPI.CoCreateInstance(CLSID_QvDirectMusic, nullptr, CLSCTX_INPROC_SERVER, IID_QvDirectMusic,
                                       (void **)&music))) {
        Log_WriteUTF16(L"DirectMusic オブジェクトの取得に失敗しました\n");
        return -1;
    }
    if (FAILED(music->QueryInterface(IID_QvDirectMusic8, (void **)&music8))) {
        music->Release();
        Log_WriteUTF16(L"DirectMusic8 オブジェクトの取得に失敗しました\n");
        return -1;
    }
    for (DWORD index = 0;; ++index) {
        DMUS_PORTCAPS caps = {};
        caps.dwSize = sizeof caps;
        // The index runs upward until the call answers something other than S_OK, as it does past
        // the last port.
        if (music8->EnumPort(index, &caps) != S_OK) break;
        // Room for 128 characters and the terminator; the loop below stops at 128 even if the
        // source has no terminating zero.
        wchar_t description[129];
        int length = 0;
        while (length < 128 && caps.wszDescription[length]) description[length] = caps.wszDescription[length], ++length;
        description[length] = 0;
        Log_PrintfUTF16(L"%s  Device%d:%s ", caps.dwClass == DMUS_PC_OUTPUTCLASS ? L"Output port" : L"Input port",
                        (int)index, description);
    }
    music8->Release();
    music->Release();
    IDirectMusicPerformance8 *perf = (IDirectMusicPerformance8 *)performance;
    IDirectSound *directSound = nullptr;
    DMUS_AUDIOPARAMS params = {};
    params.dwSize = sizeof params;
    params.fInitNow = TRUE;
    params.dwValidData = DMUS_AUDIOPARAMS_FEATURES | DMUS_AUDIOPARAMS_SAMPLERATE;
    params.dwFeatures = DMUS_AUDIOF_ALL;
    params.dwSampleRate = 44100;
    const DWORD pathType = SoundOutputSettings.MidiMode == QV_MIDIMODE_DIRECTMUSIC_STEREO ? DMUS_APATH_DYNAMIC_STEREO
                                                                                          : DMUS_APATH_SHARED_STEREOPLUSREVERB;
    // Given the address of a null pointer, InitAudio creates the DirectSound object itself and
    // returns it. That object becomes the device, so sound effects and music share it, and
    // Sound_DSound_Terminate releases it later. The path type decides whether the 64 performance
    // channels go through a reverb.
    if (FAILED(perf->InitAudio(nullptr, &directSound, nullptr, pathType, 64, DMUS_AUDIOF_ALL, &params))) {
        Log_WriteUTF16(L"DirectMusicPerformanceオブジェクトの初期化に失敗しました\n");
        return -1;
    }
    SoundDevice.Object = directSound;
    SoundDevice.Kind = QV_SOUND_OUTPUT_DIRECTMUSIC;
    // SetGlobalParam takes an address and a size, so the volume is passed through a local of
    // exactly 32 bits.
    int32_t volume = SoundDevice.MidiMasterVolume;
    perf->SetGlobalParam(GUID_QvPerfMasterVolume, &volume, sizeof volume);
    return 0;
}

// Does more than report: it also stores the speaker mask and channel count, then prepares X3DAudio
// with that mask. It therefore has to run after the mastering voice exists.
void ReportXAudio2Device()
{
    // Only the older interface has GetDeviceDetails. Under 2.8 the mastering voice supplies the
    // speaker mask, and the channel count has to be derived from it.
    if (SoundDevice.XAudio2Version != 8) {
        XAUDIO2_DEVICE_DETAILS details = {};
        ((IXAudio27 *)SoundDevice.Object)->GetDeviceDetails(0, &details);
        Log_Indent();
        Log_PrintfUTF16(L"Device Name : %s", details.DisplayName);
        Log_PrintfUTF16(L"チャンネル数:%d", details.OutputFormat.Format.nChannels);
        Log_PrintfUTF16(L"ビット精度:%dbit", details.OutputFormat.Format.wBitsPerSample);
        Log_PrintfUTF16(L"サンプリングレート:%dHz", (int)details.OutputFormat.Format.nSamplesPerSec);
        Log_Unindent();
        SoundDevice.ChannelMask = details.OutputFormat.dwChannelMask;
        SoundDevice.OutputChannels = details.OutputFormat.Format.nChannels;
    } else {
        DWORD mask = 0;
        SoundDevice.MasteringVoice28->GetChannelMask(&mask);
        SoundDevice.ChannelMask = mask;
        int count = 0;
        // Each pass removes the lowest set bit, so the number of passes is the number of speakers:
        // a mask of 0x3F takes six.
        for (DWORD bits = mask; bits; bits &= bits - 1) ++count;
        SoundDevice.OutputChannels = count;
    }
    // The pointer is null when the library lacks the export. The second argument is the speed of
    // sound in metres per second.
    if (SoundDevice.X3DAudioInitialize)
        SoundDevice.X3DAudioInitialize(SoundDevice.ChannelMask, 343.5f, SoundDevice.X3DInstance);
}

// Places the listener at the origin, at rest, looking along +Z with +Y up. This runs at the end of
// each successful start-up, so listener settings made before it are overwritten.
void ResetListener()
{
    SOUND3D_LISTENER &listener = SoundDevice.Listener;
    listener.Front = {0.0f, 0.0f, 1.0f};
    listener.Top = {0.0f, 1.0f, 0.0f};
    listener.Position = {0.0f, 0.0f, 0.0f};
    listener.Velocity = {0.0f, 0.0f, 0.0f};
    SOUND3D_CONE &cone = SoundDevice.ListenerCone;
    // Cone angles are in radians: 5/6 of pi is 150 degrees, and 11/6 of pi is 330 degrees.
    cone.InnerAngle = 3.14159265f * 5.0f / 6.0f;
    cone.OuterAngle = 3.14159265f * 11.0f / 6.0f;
    cone.InnerVolume = 1.0f;
    cone.OuterVolume = 0.75f;
    cone.InnerLPF = 0.0f;
    cone.OuterLPF = 0.25f;
    cone.InnerReverb = 0.708f;
    cone.OuterReverb = 1.0f;
    // Points into SoundDevice itself, so the cone lives as long as the listener that refers to it.
    listener.Cone = &cone;
}

// An XAudio2 start-up step failed: its log line (and the call's error code), then all of it released.
int XAudio2Failed(const wchar_t *message, HRESULT hr = S_OK)
{
    Log_WriteUTF16(message);
    if (FAILED(hr)) Sound_LogErrorCode(hr);
    // Works on a half-finished start because the release checks each member before using it. A
    // step must therefore store what it acquired in SoundDevice before it can fail.
    Sound_XAudio2_Terminate();
    return -1;
}

}  // namespace

// Fills the whole table, so it must have room for QV_REVERB_PRESET_COUNT entries.
int Sound_FillReverbPresets(SOUND_REVERB_PARAMS *table, int with28Field)
{
    (void)with28Field;  // the 2.7 table simply leaves the trailing field unused
    for (int i = 0; i < QV_REVERB_PRESET_COUNT; ++i) ConvertI3DL2(ReverbI3DL2[i], &table[i]);
    return 0;
}

// Prefers the 2.8 library and otherwise creates 2.7, then 2.6, through COM. The choice depends
// only on whether the 2.8 library loads: if it loads and a later step fails, the function returns
// -1 without trying the older versions.
int Sound_XAudio2_Start()
{
    Log_WriteUTF16(L"XAudio2 の初期化を行います\n");
    Log_Indent();
    HMODULE module = Sound_LoadLibraryW(L"XAudio2_8.dll");
    if (module) {
        Log_WriteUTF16(L"XAudio2_8.dll を使用します\n");
        // Stored at once so that the failure path can free the library.
        SoundDevice.XAudio2Module = module;
        SoundDevice.XAudio2Version = 8;
        SoundDevice.XAudio2Create = (QV_XAUDIO2CREATE)(void *)GetProcAddress(module, "XAudio2Create");
        SoundDevice.CreateAudioVolumeMeter = (QV_CREATEAUDIOVOLUMEMETER)(void *)GetProcAddress(module, "CreateAudioVolumeMeter");
        SoundDevice.CreateAudioReverb = (QV_CREATEAUDIOREVERB)(void *)GetProcAddress(module, "CreateAudioReverb");
        // The 2.8 library is asked for the X3DAudio functions too, so this branch loads no
        // separate module for them.
        SoundDevice.X3DAudioInitialize = (QV_X3DAUDIOINITIALIZE)(void *)GetProcAddress(module, "X3DAudioInitialize");
        SoundDevice.X3DAudioCalculate = (QV_X3DAUDIOCALCULATE)(void *)GetProcAddress(module, "X3DAudioCalculate");
        Log_WriteUTF16(L"XAudio2 インターフェースの取得と初期化を行います....  ");
        IXAudio2 *xaudio = nullptr;
        // A missing export is turned into E_FAIL and so takes the same path as a failed call.
        const HRESULT hr = SoundDevice.XAudio2Create ? SoundDevice.XAudio2Create(&xaudio, 0, XAUDIO2_DEFAULT_PROCESSOR)
                                                     : E_FAIL;
        if (FAILED(hr)) {
            ReleaseInterface(xaudio);
            return XAudio2Failed(L"初期化に失敗しました\n", hr);
        }
        SoundDevice.Object = xaudio;
        Log_WriteUTF16(L"成功 Ver2.8\n");
        if (FAILED(xaudio->CreateMasteringVoice(&SoundDevice.MasteringVoice28, XAUDIO2_DEFAULT_CHANNELS,
                                                (UINT32)SoundSystem.OutputRate, 0, nullptr, nullptr,
                                                AudioCategory_GameEffects)))
            return XAudio2Failed(L"XAudio2MasteringVoiceの作成に失敗しました\n");
        // Converted once here, so that Sound_Platform_GetReverbPreset only has to copy.
        Sound_FillReverbPresets(SoundDevice.ReverbPresets28, 1);
        SoundDevice.Kind = QV_SOUND_OUTPUT_XAUDIO2;
        return 0;
    }
    Log_WriteUTF16(L"XAudio2 インターフェースの取得を行います....  ");
    IXAudio27 *xaudio = nullptr;
    int version = 7;
    if (FAILED(WinAPI.CoCreateInstance(CLSID_QvXAudio27, nullptr, CLSCTX_ALL, __uuidof(IXAudio27), (void **)&xaudio))) {
        version = 6;
        xaudio = nullptr;
        // Both class ids are asked for the same interface, so everything below handles either
        // version through IXAudio27.
        if (FAILED(WinAPI.CoCreateInstance(CLSID_QvXAudio26, nullptr, CLSCTX_ALL, __uuidof(IXAudio27), (void **)&xaudio)))
            return XAudio2Failed(L"XAudio2インターフェースの取得に失敗しました\n");
    }
    SoundDevice.Object = xaudio;
    SoundDevice.XAudio2Version = version;
    Log_PrintfUTF16(L"成功 Ver2.%d", version);
    Log_WriteUTF16(L"引き続きインターフェースの初期化処理...  ");
    // In these versions creation and initialization are separate calls, whereas XAudio2Create does
    // both.
    const HRESULT hr = xaudio->Initialize(0, XAUDIO2_DEFAULT_PROCESSOR);
    if (FAILED(hr)) return XAudio2Failed(L"初期化に失敗しました\n", hr);
    Log_WriteUTF16(L"成功\n");
    Log_WriteUTF16(L"X3DAudio.DLL の読み込み中... ");
    SoundDevice.X3DAudioModule = Sound_LoadLibraryW(L"X3DAudio1_7.dll");
    // This branch gives up XAudio2 altogether when the 3D library is absent, even though the
    // engine itself is already running.
    if (!SoundDevice.X3DAudioModule) return XAudio2Failed(L"失敗、X3DAudio、XAudio2は使用しません\n");
    Log_WriteUTF16(L"成功\n");
    SoundDevice.X3DAudioInitialize =
        (QV_X3DAUDIOINITIALIZE)(void *)GetProcAddress(SoundDevice.X3DAudioModule, "X3DAudioInitialize");
    SoundDevice.X3DAudioCalculate =
        (QV_X3DAUDIOCALCULATE)(void *)GetProcAddress(SoundDevice.X3DAudioModule, "X3DAudioCalculate");
    if (FAILED(xaudio->CreateMasteringVoice(&SoundDevice.MasteringVoice27, XAUDIO2_DEFAULT_CHANNELS,
                                            (UINT32)SoundSystem.OutputRate, 0, 0, nullptr)))
        return XAudio2Failed(L"XAudio2MasteringVoiceの作成に失敗しました\n");
    Sound_FillReverbPresets(SoundDevice.ReverbPresets27, 0);
    SoundDevice.Kind = QV_SOUND_OUTPUT_XAUDIO2;
    return 0;
}

// Serves normal shutdown and the cleanup after a failed start. The order is fixed: voices belong
// to the engine and go first, then the engine, and the libraries last.
int Sound_XAudio2_Terminate()
{
    if (SoundDevice.MasteringVoice27) SoundDevice.MasteringVoice27->DestroyVoice();
    if (SoundDevice.MasteringVoice28) SoundDevice.MasteringVoice28->DestroyVoice();
    SoundDevice.MasteringVoice27 = SoundDevice.MasteringVoice28 = nullptr;
    if (SoundDevice.Object) ((IUnknown *)SoundDevice.Object)->Release();
    SoundDevice.Object = nullptr;
    // The engine's code lives in this library, so it may be unloaded only after the Release above.
    // The function pointers into it are cleared as well, because they no longer lead anywhere.
    if (SoundDevice.XAudio2Module) FreeLibrary(SoundDevice.XAudio2Module);
    SoundDevice.XAudio2Module = nullptr;
    SoundDevice.XAudio2Create = nullptr;
    SoundDevice.CreateAudioVolumeMeter = nullptr;
    SoundDevice.CreateAudioReverb = nullptr;
    if (SoundDevice.X3DAudioModule) FreeLibrary(SoundDevice.X3DAudioModule);
    SoundDevice.X3DAudioModule = nullptr;
    SoundDevice.X3DAudioInitialize = nullptr;
    SoundDevice.X3DAudioCalculate = nullptr;
    SoundDevice.XAudio2Version = 0;
    return 0;
}

// Returns 0 with one output running, or -1 when an output already exists, when DirectMusic fails
// past the point of fallback, or when DirectSound, the last candidate, fails.
int Sound_Platform_Initialize()
{
    WinAPI_EnsureLoaded();
    if (SoundDevice.Object) return -1;
    SOUND_OUTPUT_SETTINGS &settings = SoundOutputSettings;
    SoundDevice.Kind = QV_SOUND_OUTPUT_NONE;
    // Each pass takes the first candidate that the settings still allow, and a failed attempt must
    // change a setting or the loop would not end. With UseASIO set and WASAPI disabled, a failed
    // ASIO start clears UseASIO, and the next pass reaches XAudio2 or DirectSound. The changed
    // settings remain after start-up and show which route was given up.
    for (;;) {
        if (settings.MidiMode == QV_MIDIMODE_DIRECTMUSIC_REVERB || settings.MidiMode == QV_MIDIMODE_DIRECTMUSIC_STEREO) {
            const int result = StartDirectMusic();
            if (result > 0) continue;
            if (result < 0) {
                if (SoundDevice.MusicPerformance) {
                    ((IDirectMusicPerformance8 *)SoundDevice.MusicPerformance)->CloseDown();
                }
                ReleaseInterface(SoundDevice.MusicPerformance);
                ReleaseInterface(SoundDevice.MusicLoader);
                return -1;
            }
            break;
        }
        if (settings.UseASIO) {
            // Set before the attempt and taken back on failure, so the outputs further down the
            // chain start with it at 0.
            SoundMixer.OwnMix = 1;
            if (Sound_ASIO_Start() == 0) break;
            settings.UseASIO = 0;
            SoundMixer.OwnMix = 0;
            continue;
        }
        if (!settings.DisableWASAPI) {
            SoundMixer.OwnMix = 1;
            if (Sound_WASAPI_Start() == 0) break;
            // The attempt itself cleared WASAPIExclusive or set DisableWASAPI.
            if (settings.DisableWASAPI) SoundMixer.OwnMix = 0;
            continue;
        }
        if (settings.UseXAudio2) {
            if (Sound_XAudio2_Start() == 0) break;
            settings.UseXAudio2 = 0;
            continue;
        }
        if (Sound_DSound_Start() < 0) return -1;
        break;
    }

    // Follow-up work that needs a running output. ASIO has none and falls to the default case.
    switch (SoundDevice.Kind) {
    case QV_SOUND_OUTPUT_WASAPI:
        Log_WriteUTF16(SoundDevice.WASAPIExclusiveMode ? L"動作モード         : 排他モード\n"
                                                       : L"動作モード         : 共有モード\n");
        Log_Unindent();
        break;
    case QV_SOUND_OUTPUT_XAUDIO2: ReportXAudio2Device(); break;
    case QV_SOUND_OUTPUT_DIRECTSOUND:
    case QV_SOUND_OUTPUT_DIRECTMUSIC: Sound_DSound_Complete(); break;
    default: break;
    }
    ResetListener();
    return 0;
}

// Takes the music down before the output, because the performance plays through the DirectSound
// device released further down. The calls are guarded, so it can also run when no output was
// started.
int Sound_Platform_Terminate()
{
    WinAPI_EnsureLoaded();
    Music_Platform_Terminate();
    if (SoundDevice.MusicPerformance) {
        IDirectMusicPerformance8 *performance = (IDirectMusicPerformance8 *)SoundDevice.MusicPerformance;
        performance->Stop(nullptr, nullptr, 0, 0);
        // CloseDown has to come before the last Release of the performance, so that it lets go of
        // its own resources.
        performance->CloseDown();
    }
    ReleaseInterface(SoundDevice.MusicPerformance);
    ReleaseInterface(SoundDevice.MusicLoader);
    // Remembered because the member is reset before the switch that needs it.
    const SOUND_OUTPUT_KIND kind = SoundDevice.Kind;
    SoundDevice.Kind = QV_SOUND_OUTPUT_NONE;
    switch (kind) {
    case QV_SOUND_OUTPUT_ASIO: Sound_ASIO_Terminate(); break;
    case QV_SOUND_OUTPUT_WASAPI: Sound_WASAPI_Release(); break;
    case QV_SOUND_OUTPUT_XAUDIO2: Sound_XAudio2_Terminate(); break;
    case QV_SOUND_OUTPUT_DIRECTSOUND:
    case QV_SOUND_OUTPUT_DIRECTMUSIC: Sound_DSound_Terminate(); break;
    default: break;
    }
    // Leaves the record ready for another start, which Sound_Platform_Initialize refuses while
    // Object is set.
    SoundDevice.Object = nullptr;
    SoundMixer.OwnMix = 0;
    return 0;
}

int Sound_Platform_IsOutputReady() { return SoundDevice.Object != nullptr; }

int Sound_Platform_UsesXAudio2() { return SoundDevice.Kind == QV_SOUND_OUTPUT_XAUDIO2; }

// Checks run in a fixed order: without XAudio2 the answer is -1, then a null destination gives 0
// even for a preset out of range, and only then is the number checked. A null destination thus
// asks merely whether presets are available.
int Sound_Platform_GetReverbPreset(void *parameters, int preset)
{
    if (SoundDevice.Kind != QV_SOUND_OUTPUT_XAUDIO2) return -1;
    if (!parameters) return 0;
    if (preset < 0 || preset >= QV_REVERB_PRESET_COUNT) return -1;
    const SOUND_REVERB_PARAMS *table =
        SoundDevice.XAudio2Version == 8 ? SoundDevice.ReverbPresets28 : SoundDevice.ReverbPresets27;
    // Copies the 2.7 size from either table, so the caller's buffer needs no more room when 2.8 is
    // in use.
    CopyBytesForward(parameters, &table[preset], QV_REVERB_PARAMS_SIZE_27);
    return 0;
}

void Sound_LogErrorCode(HRESULT hr)
{
    // The code is printed in hexadecimal without a prefix; E_FAIL appears as 80004005.
    Log_PrintfShiftJIS("\x83\x47\x83\x89\x81\x5B\x83\x52\x81\x5B\x83\x68 %x", (unsigned)hr);
}

// Keeps only the basic part of the extensible format. The valid bits and the float flag come as
// separate arguments because that part cannot express them: 24 valid bits in a 32-bit container
// would look like plain 32-bit samples.
void Sound_SetMixFormat(const WAVEFORMATEXTENSIBLE *format, int validBits, int isFloat)
{
    CopyBytesForward(&SoundMixer.Output.Format, &format->Format, sizeof(WAVEFORMATEX));
    SoundMixer.Output.ValidBits = validBits;
    SoundMixer.Output.Float = isFloat;
}
