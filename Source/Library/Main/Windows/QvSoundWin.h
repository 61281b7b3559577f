// The Windows sound back end: opens one output (ASIO, WASAPI, XAudio2 or DirectSound) at start-up,
// gives DirectSound and XAudio2 buffers their platform objects, runs the WASAPI render thread and the
// ASIO callbacks that feed the own mixer, and the sound thread. Files in the QvSoundWin folder.
#pragma once

#include "../QvSound.h"
#include "QvWinAPI.h"  // before dsound.h, which the media headers it includes must follow

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>
#include <dsound.h>
#include <xaudio2.h>
#include <audioclient.h>
#include <mmdeviceapi.h>

// Output settings: read by Sound_Platform_Initialize, which clears (or sets DisableWASAPI) the one of an
// attempt that failed, so that afterwards they tell which output is in use.
constexpr int QV_MIDIMODE_MCI = 0;
constexpr int QV_MIDIMODE_DIRECTMUSIC_REVERB = 1;
constexpr int QV_MIDIMODE_DIRECTMUSIC_STEREO = 2;

struct SOUND_OUTPUT_SETTINGS {
    int32_t MidiMode;
    int32_t UseASIO;
    int32_t ASIOParamsGiven;
    int32_t ASIOBufferSize;
    int32_t ASIOSampleRate;
    int32_t DisableWASAPI;
    int32_t WASAPIExclusive;
    int32_t WASAPIParamsGiven;
    int32_t WASAPILatency;     // 100 ns units
    int32_t WASAPISampleRate;
    int32_t UseXAudio2;
    int32_t DSoundSoftwareBuffers;
};

extern SOUND_OUTPUT_SETTINGS SoundOutputSettings;

// Which output opened; completion, buffers and shutdown branch on this, not on the settings.
enum SOUND_OUTPUT_KIND {
    QV_SOUND_OUTPUT_NONE = 0,
    QV_SOUND_OUTPUT_DIRECTSOUND,
    QV_SOUND_OUTPUT_XAUDIO2,
    QV_SOUND_OUTPUT_WASAPI,
    QV_SOUND_OUTPUT_ASIO,
    QV_SOUND_OUTPUT_DIRECTMUSIC,
};

// The native reverb parameters of the XAudio2 effect (52 bytes, and 56 with the 2.8 trailing field).
struct SOUND_REVERB_PARAMS {
    float WetDryMix;
    uint32_t ReflectionsDelay;
    uint8_t ReverbDelay, RearDelay, PositionLeft, PositionRight, PositionMatrixLeft, PositionMatrixRight;
    uint8_t EarlyDiffusion, LateDiffusion, LowEQGain, LowEQCutoff, HighEQGain, HighEQCutoff;
    float RoomFilterFreq, RoomFilterMain, RoomFilterHF, ReflectionsGain, ReverbGain, DecayTime, Density, RoomSize;
    int32_t DisableLateField;
};
static_assert(sizeof(SOUND_REVERB_PARAMS) == 56, "native reverb parameters with the trailing field");
constexpr int QV_REVERB_PARAMS_SIZE_27 = 52;
constexpr int QV_REVERB_PRESET_COUNT = 30;

typedef HRESULT(WINAPI *QV_XAUDIO2CREATE)(IXAudio2 **, UINT32, XAUDIO2_PROCESSOR);
typedef HRESULT(WINAPI *QV_CREATEAUDIOREVERB)(IUnknown **);
typedef HRESULT(WINAPI *QV_CREATEAUDIOVOLUMEMETER)(IUnknown **);
typedef HRESULT(__cdecl *QV_X3DAUDIOINITIALIZE)(UINT32, float, BYTE *);
typedef void(__cdecl *QV_X3DAUDIOCALCULATE)(const BYTE *, const SOUND3D_LISTENER *, const SOUND3D_EMITTER *,
                                            UINT32, void *);

// The system's X3DAudio DSP settings record (packed like the other 3D records).
#pragma pack(push, 1)
struct SOUND3D_DSP_SETTINGS {
    float *MatrixCoefficients;
    float *DelayTimes;
    uint32_t SrcChannelCount, DstChannelCount;
    float LPFDirectCoefficient, LPFReverbCoefficient, ReverbLevel, DopplerFactor;
    float EmitterToListenerAngle, EmitterToListenerDistance, EmitterVelocityComponent, ListenerVelocityComponent;
};
#pragma pack(pop)

// The ASIO driver interface as drivers implement it (an in-process COM server).
struct ASIO_CLOCKS {
    uint32_t hi, lo;
};
struct ASIO_BUFFER_INFO {
    int32_t isInput;
    int32_t channelNum;
    void *buffers[2];
};
struct ASIO_CHANNEL_INFO {
    int32_t channel;
    int32_t isInput;
    int32_t isActive;
    int32_t channelGroup;
    int32_t type;
    char name[32];
};
struct ASIO_CALLBACKS {
    void (*bufferSwitch)(long doubleBufferIndex, long directProcess);
    void (*sampleRateDidChange)(double sampleRate);
    long (*asioMessage)(long selector, long value, void *message, double *opt);
    void *(*bufferSwitchTimeInfo)(void *params, long doubleBufferIndex, long directProcess);
};
struct Q_IASIO : public IUnknown {
    virtual long init(void *sysHandle) = 0;
    virtual void getDriverName(char *name) = 0;
    virtual long getDriverVersion() = 0;
    virtual void getErrorMessage(char *string) = 0;
    virtual long start() = 0;
    virtual long stop() = 0;
    virtual long getChannels(long *numInputChannels, long *numOutputChannels) = 0;
    virtual long getLatencies(long *inputLatency, long *outputLatency) = 0;
    virtual long getBufferSize(long *minSize, long *maxSize, long *preferredSize, long *granularity) = 0;
    virtual long canSampleRate(double sampleRate) = 0;
    virtual long getSampleRate(double *sampleRate) = 0;
    virtual long setSampleRate(double sampleRate) = 0;
    virtual long getClockSources(void *clocks, long *numSources) = 0;
    virtual long setClockSource(long reference) = 0;
    virtual long getSamplePosition(ASIO_CLOCKS *samplePosition, ASIO_CLOCKS *timeStamp) = 0;
    virtual long getChannelInfo(ASIO_CHANNEL_INFO *info) = 0;
    virtual long createBuffers(ASIO_BUFFER_INFO *bufferInfos, long numChannels, long bufferSize,
                               ASIO_CALLBACKS *callbacks) = 0;
    virtual long disposeBuffers() = 0;
    virtual long controlPanel() = 0;
    virtual long future(long selector, void *opt) = 0;
    virtual long outputReady() = 0;
};
constexpr long QV_ASIO_OK = 0;
constexpr int QV_ASIO_MAX_DRIVERS = 32;

struct ASIO_SAMPLE_TYPE_INFO {
    const wchar_t *Name;  // null: no entry
    int ContainerBits;
    int ValidBits;
    int Float;
};
// The entry of an ASIO sample type, or null for a type the own mixer cannot write (no entry, or
// big-endian).
const ASIO_SAMPLE_TYPE_INFO *Sound_ASIO_SampleTypeInfo(int type);

struct SOUND_DEVICE {
    SOUND_OUTPUT_KIND Kind;
    void *Object;                      // IDirectSound, IXAudio2, or 1 for ASIO and WASAPI
    WAVEFORMATEXTENSIBLE DeviceFormat;
    IDirectSoundBuffer *PrimaryBuffer;
    IDirectSoundBuffer *SilentBuffer;
    HMODULE XAudio2Module;             // XAudio2_8.dll; 0 with the COM versions
    QV_XAUDIO2CREATE XAudio2Create;
    QV_CREATEAUDIOVOLUMEMETER CreateAudioVolumeMeter;
    QV_CREATEAUDIOREVERB CreateAudioReverb;
    QV_X3DAUDIOINITIALIZE X3DAudioInitialize;
    QV_X3DAUDIOCALCULATE X3DAudioCalculate;
    HMODULE X3DAudioModule;            // X3DAudio1_7.dll, for the COM versions
    int XAudio2Version;                // 8, 7 or 6
    IXAudio2MasteringVoice *MasteringVoice27;
    IXAudio2MasteringVoice *MasteringVoice28;
    uint32_t ChannelMask;
    int32_t OutputChannels;
    BYTE X3DInstance[20];
    SOUND3D_LISTENER Listener;
    SOUND3D_CONE ListenerCone;
    SOUND_REVERB_PARAMS ReverbPresets27[QV_REVERB_PRESET_COUNT];
    SOUND_REVERB_PARAMS ReverbPresets28[QV_REVERB_PRESET_COUNT];
    IUnknown *MusicLoader;
    IUnknown *MusicPerformance;
    int32_t MidiMasterVolume;
    // ASIO
    int32_t ASIODriverCount;
    int32_t ASIODriverIndex;
    wchar_t ASIODescriptions[QV_ASIO_MAX_DRIVERS][256];
    CLSID ASIOClassIds[QV_ASIO_MAX_DRIVERS];
    Q_IASIO *ASIODrivers[QV_ASIO_MAX_DRIVERS];
    long ASIOMinSize, ASIOMaxSize, ASIOPreferredSize, ASIOGranularity;
    int32_t ASIOBufferSize;
    int32_t ASIOSampleType;
    union {
        ASIO_BUFFER_INFO ASIOBufferInfos[2];
        uint8_t ASIOBufferInfoBlock[256];
    };
    ASIO_CALLBACKS ASIOCallbacks;
    // WASAPI
    IMMDeviceEnumerator *Enumerator;
    IMMDevice *Device;
    IAudioClient *AudioClient;
    IAudioClock *AudioClock;
    IAudioRenderClient *RenderClient;
    HANDLE BufferEvent;
    HANDLE PlayThread;
    volatile LONG RunFlag;
    int32_t WASAPIExclusiveMode;
    int64_t DefaultPeriod, MinimumPeriod, Period;
    uint32_t BufferFrames;
    // The sound thread
    HANDLE SoundThread;
    DWORD SoundThreadId;
    volatile LONG SoundThreadStop;     // 0 running, 1 stop requested, 2 stopped
};

extern SOUND_DEVICE SoundDevice;

// The MCI sequencer's state (MIDI mode 0).
struct MCI_MIDI_STATE {
    UINT DeviceId;
    int32_t Loop;     // play again from the start when it ends
    int32_t Playing;
    wchar_t TemporaryPath[260];  // a MIDI file to delete when playback ends
    int32_t TemporaryFile;
};

extern MCI_MIDI_STATE MciMidi;

// The attempts of the output choice; each returns 0 when the output stands.
int Sound_ASIO_Start();
int Sound_ASIO_Terminate();
int Sound_WASAPI_Start();
int Sound_WASAPI_Release();
int Sound_XAudio2_Start();
int Sound_XAudio2_Terminate();
int Sound_DSound_Start();
int Sound_DSound_Complete();
int Sound_DSound_Terminate();
// A DirectSound secondary buffer of the given size and format with volume, pan and frequency control,
// made again without frequency control and global focus when the device refuses those; null on failure.
IDirectSoundBuffer *Sound_DSound_CreateBuffer(DWORD bytes, WAVEFORMATEX *format);
void Sound_ASIO_BufferSwitch(long index, long directProcess);
void Sound_ASIO_SampleRateDidChange(double rate);
DWORD WINAPI Sound_WASAPI_PlayThread(LPVOID parameter);
DWORD WINAPI Sound_ThreadMain(LPVOID parameter);
// The mixer output format from a device format.
void Sound_SetMixFormat(const WAVEFORMATEXTENSIBLE *format, int validBits, int isFloat);
// Reverb presets of the XAudio2 version in use: 0 Forest (every sound's default) to 29 Plate.
int Sound_FillReverbPresets(SOUND_REVERB_PARAMS *table, int with28Field);
int Sound_DSound_EnumDevice(GUID *guid, const wchar_t *description, const wchar_t *module, void *context);
// Logs "エラーコード %x" (a Shift-JIS line) with a failed call's HRESULT.
void Sound_LogErrorCode(HRESULT hr);
// Test seam: the DLL loader the XAudio2 and X3DAudio start-up use (LoadLibraryW by default).
extern HMODULE(WINAPI *Sound_LoadLibraryW)(LPCWSTR name);
