// WASAPI output: the default render endpoint in shared or exclusive mode, its format, and the render
// thread that hands the device blocks from the own mixer. The audio clock gives own-mixed buffers
// their play position.
#include "../QvSoundWin.h"

#include "../QvWinAPI.h"
#include "../../QvBase.h"
#include "../../QvLog.h"

namespace {

// The own mix of `frames` frames written straight into the render buffer (skipped when it is not given).
void MixIntoDevice(SOUND_DEVICE &d, UINT32 frames, int bytesPerSample, int step)
{
    BYTE *data = nullptr;
    if (FAILED(d.RenderClient->GetBuffer(frames, &data))) return;
    // Channels are interleaved, so the second one starts one sample after the first: 16-bit stereo
    // gives an offset of 2 bytes and a step of 4.
    Sound_OwnMix(data, data + bytesPerSample, step, (int)frames);
    d.RenderClient->ReleaseBuffer(frames, 0);
}

const CLSID CLSID_QvMMDeviceEnumerator = {0xbcde0395, 0xe52f, 0x467c, {0x8e, 0x3d, 0xc4, 0x57, 0x92, 0x91, 0x69, 0x2e}};
// The first field of both subtype GUIDs is the classic wave format tag: 1 for PCM, 3 for IEEE
// float.
const GUID SUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID SUBTYPE_IEEE_FLOAT = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// Container is the stored size of a sample in bits, Valid the bits in it that carry signal; {32,
// 24, 0} is 24-bit integer audio in 32-bit slots.
struct EXCLUSIVE_FORMAT {
    int Container, Valid, Float;
};
const int ExclusiveRates[] = {44100, 48000, 88200, 96000, 176400, 192000};
const EXCLUSIVE_FORMAT ExclusiveFormats[] = {{16, 16, 0}, {24, 24, 0}, {32, 24, 0}, {32, 32, 0}, {32, 32, 1}};
// Rates times formats. This product and the 5 in SetExclusiveListFormat must follow the array
// sizes when an entry is added.
constexpr int ExclusiveFormatCount = 6 * 5;

template <typename T>
void ReleaseInterface(T *&object)
{
    if (object) object->Release();
    object = nullptr;
}

// Undoes a start from whatever point it reached, since members that are still null are skipped and
// released ones become null. It does not stop the render thread, which uses these objects without
// a lock, so that thread must have ended first.
void ReleaseAll()
{
    SOUND_DEVICE &d = SoundDevice;
    ReleaseInterface(d.RenderClient);
    if (d.BufferEvent) WinAPI.CloseHandle(d.BufferEvent);
    d.BufferEvent = nullptr;
    ReleaseInterface(d.AudioClock);
    ReleaseInterface(d.AudioClient);
    ReleaseInterface(d.Device);
    ReleaseInterface(d.Enumerator);
}

void SetStereoFormat(WAVEFORMATEXTENSIBLE *format, int rate, int container, int valid, int isFloat)
{
    ZeroMemory(format, sizeof *format);
    format->Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format->Format.nChannels = 2;
    format->Format.nSamplesPerSec = (DWORD)rate;
    format->Format.wBitsPerSample = (WORD)container;
    // Bytes per stereo frame: a 24-bit container gives 24 * 2 / 8 = 6, and at 48000 Hz 288000
    // bytes per second.
    format->Format.nBlockAlign = (WORD)(container * 2 / 8);
    format->Format.nAvgBytesPerSec = format->Format.nBlockAlign * (DWORD)rate;
    // The size of the extensible part that follows WAVEFORMATEX.
    format->Format.cbSize = 22;
    format->Samples.wValidBitsPerSample = (WORD)valid;
    format->dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    format->SubFormat = isFloat ? SUBTYPE_IEEE_FLOAT : SUBTYPE_PCM;
}

// Runs through all sample formats of one rate before the next rate. Index 7 gives 7 / 5 = 1, 48000
// Hz, and 7 % 5 = 2, 24 valid bits in 32.
void SetExclusiveListFormat(int index)
{
    const EXCLUSIVE_FORMAT &f = ExclusiveFormats[index % 5];
    SetStereoFormat(&SoundDevice.DeviceFormat, ExclusiveRates[index / 5], f.Container, f.Valid, f.Float);
}

// The mixer output format from the device format (a plain format counts its bits as valid).
void TakeMixFormat()
{
    const WAVEFORMATEXTENSIBLE &format = SoundDevice.DeviceFormat;
    int valid = format.Format.wBitsPerSample, isFloat = format.Format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    if (format.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        valid = format.Samples.wValidBitsPerSample;
        isFloat = IsEqualGUID(format.SubFormat, SUBTYPE_IEEE_FLOAT);
    }
    Sound_SetMixFormat(&format, valid, isFloat);
}

// Prints the mixer's output format, not DeviceFormat, so TakeMixFormat has to run first whenever
// the device format changes.
void LogFormat()
{
    const SOUND_MIX_FORMAT &out = SoundMixer.Output;
    Log_PrintfUTF16(L"チャンネル数  　   : %d ch", out.Format.nChannels);
    Log_PrintfUTF16(L"量子化ビット深度   : %d bit", out.Format.wBitsPerSample);
    Log_PrintfUTF16(L"有効ビット深度　   : %d bit", out.ValidBits);
    Log_PrintfUTF16(L"サンプリングレート : %d Hz", (int)out.Format.nSamplesPerSec);
    Log_WriteUTF16(out.Float ? L"データ形式         : 浮動小数点型\n" : L"データ形式         : 整数型\n");
}

// Swaps the client for a fresh one before another Initialize attempt. Services and the event
// handle belong to a client, so they are obtained only after the last swap.
int ReactivateClient()
{
    ReleaseInterface(SoundDevice.AudioClient);
    if (FAILED(SoundDevice.Device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr,
                                            (void **)&SoundDevice.AudioClient))) {
        SoundDevice.AudioClient = nullptr;
        return -1;
    }
    return 0;
}

// Event-driven exclusive mode requires the buffer duration and the period to be equal; shared mode
// requires a period of 0. Times are in units of 100 ns.
HRESULT InitializeClient(int exclusive)
{
    return SoundDevice.AudioClient->Initialize(exclusive ? AUDCLNT_SHAREMODE_EXCLUSIVE : AUDCLNT_SHAREMODE_SHARED,
                                               exclusive ? AUDCLNT_STREAMFLAGS_EVENTCALLBACK : 0, SoundDevice.Period,
                                               exclusive ? SoundDevice.Period : 0,
                                               (const WAVEFORMATEX *)&SoundDevice.DeviceFormat, nullptr);
}

// disableBoth: the failure disables WASAPI in either mode.
int Fail(const wchar_t *message, int exclusive, int disableBoth, WAVEFORMATEX *mixFormat, HRESULT code = S_OK)
{
    ReleaseAll();
    if (mixFormat) WinAPI.CoTaskMemFree(mixFormat);
    Log_Unindent();
    // With an error code the message is a printf format that takes it; without one it is written
    // as plain text.
    if (code != S_OK) Log_PrintfUTF16(message, (unsigned)code);
    else Log_WriteUTF16(message);
    // The changed setting steers the next start: a failed exclusive attempt normally leaves shared
    // mode open, while a shared failure, or one that would hit both modes, turns WASAPI off.
    if (exclusive && !disableBoth) {
        Log_WriteUTF16(L"排他モードでの初期化に失敗したので共有モードでの初期化を試行します\n");
        SoundOutputSettings.WASAPIExclusive = 0;
    } else {
        SoundOutputSettings.DisableWASAPI = 1;
    }
    return -1;
}

}  // namespace

// Opens the endpoint, settles period and format, initializes the client, then starts the render
// thread and the stream. Returns 0 with Object and Kind set, or -1 with everything released and
// WASAPIExclusive or DisableWASAPI changed, so that a further call does not repeat the same
// attempt.
int Sound_WASAPI_Start()
{
    SOUND_DEVICE &d = SoundDevice;
    const int exclusive = SoundOutputSettings.WASAPIExclusive != 0;
    d.WASAPIExclusiveMode = exclusive;
    Log_WriteUTF16(L"WASAPI の初期化を行います\n");
    Log_Indent();
    if (FAILED(WinAPI.CoCreateInstance(CLSID_QvMMDeviceEnumerator, nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                       (void **)&d.Enumerator))) {
        d.Enumerator = nullptr;
        return Fail(L"IMMDeviceEnumerator の取得に失敗しました\n", exclusive, 1, nullptr);
    }
    if (FAILED(d.Enumerator->GetDefaultAudioEndpoint(eRender, eConsole, &d.Device))) {
        d.Device = nullptr;
        return Fail(L"IMMDevice の取得に失敗しました\n", exclusive, 1, nullptr);
    }
    if (FAILED(d.Device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, (void **)&d.AudioClient))) {
        d.AudioClient = nullptr;
        return Fail(L"オーディオクライアントの取得に失敗しました\n", exclusive, 1, nullptr);
    }
    REFERENCE_TIME defaultPeriod = 0, minimumPeriod = 0;
    d.AudioClient->GetDevicePeriod(&defaultPeriod, &minimumPeriod);
    d.DefaultPeriod = defaultPeriod;
    d.MinimumPeriod = minimumPeriod;
    Log_PrintfUTF16(L"デフォルト遅延時間 : %.3f ms", defaultPeriod / 10000.0);
    Log_PrintfUTF16(L"最小遅延時間       : %.3f ms", minimumPeriod / 10000.0);
    d.Period = defaultPeriod;
    // A requested latency is raised to the device minimum: 20000 with a minimum of 30000 becomes
    // 30000, or 3 ms, and 0 selects the minimum itself.
    if (SoundOutputSettings.WASAPIParamsGiven && SoundOutputSettings.WASAPILatency >= 0)
        d.Period = SoundOutputSettings.WASAPILatency > minimumPeriod ? SoundOutputSettings.WASAPILatency : minimumPeriod;
    Log_PrintfUTF16(L"遅延時間           : %.3f ms", d.Period / 10000.0);

    WAVEFORMATEX *mixFormat = nullptr;
    int listIndex = -1;  // the exclusive-mode list entry in use, -1 for the first format
    if (!exclusive) {
        if (FAILED(d.AudioClient->GetMixFormat(&mixFormat)) || !mixFormat)
            return Fail(L"WASAPI の共有モードのサウンドフォーマットの取得に失敗しました\n", exclusive, 1, nullptr);
        // The mix format is copied by its own size: a plain format is shorter than the extensible one.
        ZeroMemory(&d.DeviceFormat, sizeof d.DeviceFormat);
        size_t size = sizeof(WAVEFORMATEX) + mixFormat->cbSize;
        if (mixFormat->wFormatTag != WAVE_FORMAT_EXTENSIBLE) size = sizeof(WAVEFORMATEX);
        // Keeps a format with a larger extension from writing past DeviceFormat.
        if (size > sizeof d.DeviceFormat) size = sizeof d.DeviceFormat;
        CopyBytesForward(&d.DeviceFormat, mixFormat, size);
    } else {
        const int rate = SoundOutputSettings.WASAPIParamsGiven ? SoundOutputSettings.WASAPISampleRate : 44100;
        SetStereoFormat(&d.DeviceFormat, rate, 16, 16, 0);
        // Compared with S_OK and not tested with FAILED, because S_FALSE, a success code, also
        // means the format is not supported.
        if (d.AudioClient->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE, (const WAVEFORMATEX *)&d.DeviceFormat,
                                             nullptr) != S_OK) {
            Log_WriteUTF16(L"デバイスが指定のフォーマットに非対応だったため他のフォーマットでの初期化を試みます\n");
            for (listIndex = 0; listIndex < ExclusiveFormatCount; ++listIndex) {
                SetExclusiveListFormat(listIndex);
                if (d.AudioClient->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE,
                                                     (const WAVEFORMATEX *)&d.DeviceFormat, nullptr) == S_OK)
                    break;
            }
            // No entry was accepted. There is no mix format to free here, as only shared mode
            // fetches one.
            if (listIndex == ExclusiveFormatCount) {
                ReleaseAll();
                Log_Unindent();
                Log_WriteUTF16(L"WASAPI の排他モードがサポートするフォーマットが見つかりませんでした\n");
                Log_WriteUTF16(L"排他モードの初期化に失敗したので共有モードの初期化を試行します\n");
                SoundOutputSettings.WASAPIExclusive = 0;
                return -1;
            }
        }
    }
    TakeMixFormat();
    LogFormat();

    int formatChanged = 0;
    HRESULT hr = InitializeClient(exclusive);
    // After this error GetBufferSize reports the next aligned frame count, from which the period
    // is recomputed: 448 frames at 44100 Hz give 101587 units, about 10.16 ms. The refused client
    // must be replaced before the second attempt.
    if (hr == AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED) {
        Log_WriteUTF16(L"オーディオクライアントの初期化が AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED エラーで失敗しました、遅延時間を調整します\n");
        UINT32 frames = 0;
        d.AudioClient->GetBufferSize(&frames);
        Log_PrintfUTF16(L"オーディオクライアントのバッファサンプル数 : %d sample", (int)frames);
        const DWORD rate = d.DeviceFormat.Format.nSamplesPerSec ? d.DeviceFormat.Format.nSamplesPerSec : 1;
        d.Period = (int64_t)(10000000ULL * frames / rate);
        Log_PrintfUTF16(L"調整後の遅延時間   : %.1f μs ( %.3f ms )", d.Period / 10.0, d.Period / 10000.0);
        if (ReactivateClient() < 0)
            return Fail(L"オーディオクライアントの再取得に失敗しました\n", exclusive, 0, mixFormat);
        hr = InitializeClient(exclusive);
    } else if (FAILED(hr) && exclusive) {
        // Goes on after the list entry in use, or from entry 0 if the first format was in use;
        // earlier entries were already found unsupported. Initialize itself is the test here. When
        // the list runs out, hr still holds the last failure and the check below reports it.
        for (;;) {
            listIndex = formatChanged || listIndex >= 0 ? listIndex + 1 : 0;
            formatChanged = 1;
            if (listIndex >= ExclusiveFormatCount) break;
            if (ReactivateClient() < 0)
                return Fail(L"オーディオクライアントの再取得に失敗しました\n", exclusive, 0, mixFormat);
            SetExclusiveListFormat(listIndex);
            TakeMixFormat();
            hr = InitializeClient(exclusive);
            if (SUCCEEDED(hr)) break;
        }
    }
    if (FAILED(hr))
        return Fail(L"オーディオクライアントの初期化に失敗しました　エラーコード：%08x", exclusive, 0, mixFormat, hr);
    if (FAILED(d.AudioClient->GetService(__uuidof(IAudioClock), (void **)&d.AudioClock))) {
        d.AudioClock = nullptr;
        return Fail(L"オーディオクロックの取得に失敗しました\n", exclusive, 1, mixFormat);
    }
    if (formatChanged) {
        Log_WriteUTF16(L"フォーマットに変更があったためフォーマット情報を再出力\n");
        LogFormat();
    }
    if (exclusive) {
        // Auto-reset and initially unsignalled, so each device signal releases one wait. The
        // client was initialized for event callbacks and needs the handle before Start.
        d.BufferEvent = WinAPI.CreateEventA(nullptr, FALSE, FALSE, nullptr);
        if (!d.BufferEvent) return Fail(L"イベントオブジェクトの作成に失敗しました\n", exclusive, 0, mixFormat);
        if (FAILED(d.AudioClient->SetEventHandle(d.BufferEvent)))
            return Fail(L"イベントオブジェクトの設定に失敗しました\n", exclusive, 0, mixFormat);
    }
    if (FAILED(d.AudioClient->GetService(__uuidof(IAudioRenderClient), (void **)&d.RenderClient))) {
        d.RenderClient = nullptr;
        return Fail(L"オーディオレンダラーの取得に失敗しました\n", exclusive, 0, mixFormat);
    }
    UINT32 frames = 0;
    d.AudioClient->GetBufferSize(&frames);
    d.BufferFrames = frames;
    BYTE *data = nullptr;
    // Fills the whole buffer with silence before the stream starts, so playback does not begin
    // with undefined data.
    if (SUCCEEDED(d.RenderClient->GetBuffer(frames, &data)) && data) {
        ZeroMemory(data, (size_t)frames * d.DeviceFormat.Format.nBlockAlign);
        d.RenderClient->ReleaseBuffer(frames, 0);
    }
    // Sized for the full device buffer, the largest block the render thread requests.
    if (Sound_OwnMixAllocate(SoundMixer.Output.Float, (int)frames) < 0)
        return Fail(L"自前ミキシング作業用バッファの確保に失敗しました\n", exclusive, 1, mixFormat);
    // Set before the thread exists; otherwise its loop could read 0 and end at once.
    InterlockedExchange(&d.RunFlag, 1);
    d.PlayThread = WinAPI.CreateThread(nullptr, 0, Sound_WASAPI_PlayThread, nullptr, 0, nullptr);
    if (!d.PlayThread) {
        InterlockedExchange(&d.RunFlag, 0);
        return Fail(L"オーディオ再生用スレッドの作成に失敗しました\n", exclusive, 1, mixFormat);
    }
    WinAPI.SetThreadPriority(d.PlayThread, THREAD_PRIORITY_TIME_CRITICAL);
    if (mixFormat) WinAPI.CoTaskMemFree(mixFormat);
    // WASAPI has no object to store here; the non-null value only marks the output as open.
    d.Object = (void *)1;
    d.Kind = QV_SOUND_OUTPUT_WASAPI;
    d.AudioClient->Start();
    return 0;
}

// Runs until Sound_Platform_StopThreads clears RunFlag. Exclusive mode is paced by the buffer
// event, shared mode by sleeping and topping up the free space.
DWORD WINAPI Sound_WASAPI_PlayThread(LPVOID)
{
    SOUND_DEVICE &d = SoundDevice;
    const int bytesPerSample = d.DeviceFormat.Format.wBitsPerSample / 8;
    const int step = d.DeviceFormat.Format.nBlockAlign;
    if (d.WASAPIExclusiveMode) {
        while (d.RunFlag) {
            // The timeout lets the loop look at RunFlag again when no signal comes; a stop may
            // then take up to two seconds.
            if (WinAPI.WaitForSingleObject(d.BufferEvent, 2000) != WAIT_OBJECT_0) continue;
            UINT32 frames = 0;
            if (SUCCEEDED(d.AudioClient->GetBufferSize(&frames))) MixIntoDevice(d, frames, bytesPerSample, step);
        }
        return 0;
    }
    // Half the period in milliseconds: 100000 units give 5 ms, so the buffer is refilled before it
    // runs dry. The lower bound of 1 avoids spinning on Sleep(0).
    DWORD sleep = (DWORD)(d.Period / 20000);
    if (sleep < 1) sleep = 1;
    while (d.RunFlag) {
        WinAPI.Sleep(sleep);
        UINT32 padding = 0;
        // Padding is what is still queued: with 960 buffer frames and 480 queued, 480 are mixed. A
        // full buffer is left for the next round.
        if (FAILED(d.AudioClient->GetCurrentPadding(&padding)) || padding >= d.BufferFrames) continue;
        MixIntoDevice(d, d.BufferFrames - padding, bytesPerSample, step);
    }
    return 0;
}

// Call after Sound_Platform_StopThreads, as the render thread still uses these interfaces until it
// ends.
int Sound_WASAPI_Release()
{
    ReleaseAll();
    return 0;
}

// Position divided by frequency is the stream time in seconds. Both outputs are written only on
// success; other output kinds, a missing clock or a failed query return -1.
int Sound_Platform_GetDeviceClock(int64_t *position, int64_t *frequency)
{
    if (SoundDevice.Kind != QV_SOUND_OUTPUT_WASAPI || !SoundDevice.AudioClock) return -1;
    UINT64 f = 0, p = 0;
    if (FAILED(SoundDevice.AudioClock->GetFrequency(&f)) || FAILED(SoundDevice.AudioClock->GetPosition(&p, nullptr)))
        return -1;
    *position = (int64_t)p;
    *frequency = (int64_t)f;
    return 0;
}
