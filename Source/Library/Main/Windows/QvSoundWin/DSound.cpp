// DirectSound output: the device, its primary and silent buffers, the device report, and the release.
#include "../QvSoundWin.h"

#include "../QvWinAPI.h"
#include "../../QvLog.h"

namespace {

// Creates the DirectSound device through COM, gives its primary buffer a format, and hands out
// secondary buffers to callers. The device and both long-lived buffers sit in the shared
// SoundDevice record, and the helpers reach the interface by casting its Object member. Start has
// to succeed, or DirectMusic has to supply the device, before a buffer can be created. Complete
// then adds a looping silent buffer and logs the capabilities, and Terminate releases the buffers
// ahead of the device.
const CLSID CLSID_QvDirectSound = {0x47d4d946, 0x62e8, 0x11cf, {0x93, 0xbc, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const IID IID_QvDirectSound = {0x279afa83, 0x4981, 0x11ce, {0xa5, 0x21, 0x00, 0x20, 0xaf, 0x0b, 0xe5, 0x60}};

IDirectSound *Device() { return (IDirectSound *)SoundDevice.Object; }

// Serves the failure paths of the start. Clearing the pointer matters as much as the release,
// because Sound_Platform_Initialize refuses to run while Object is set.
void ReleaseDevice()
{
    if (SoundDevice.Object) Device()->Release();
    SoundDevice.Object = nullptr;
}

const wchar_t *Ok(DWORD flags, DWORD bit) { return (flags & bit) ? L"OK" : L"NO"; }

// Has the calling convention that DirectSound expects of a callback and passes everything on to
// the plain function.
BOOL CALLBACK EnumCallback(LPGUID guid, LPCWSTR description, LPCWSTR module, LPVOID context)
{
    return Sound_DSound_EnumDevice(guid, description, module, context);
}

// Loops 9000 mono 16-bit frames of silence, 18000 bytes or about 0.41 s at 22050 Hz. A failure is
// only logged and leaves SilentBuffer as it was, so start-up goes on without it.
void CreateSilentBuffer()
{
    WAVEFORMATEX format = SoundConvert_PcmFormat(1, 22050, 16);
    const DWORD bytes = 9000 * 2;
    IDirectSoundBuffer *buffer = Sound_DSound_CreateBuffer(bytes, &format);
    if (!buffer) {
        Log_WriteUTF16(L"無音バッファの作成に失敗しました\n");
        return;
    }
    void *p1 = nullptr, *p2 = nullptr;
    DWORD s1 = 0, s2 = 0;
    // Lock can hand back the region in two pieces when it wraps around the end of the buffer; the
    // second pointer is null when one piece covers it. Both pieces go back to Unlock with their
    // sizes.
    if (FAILED(buffer->Lock(0, bytes, &p1, &s1, &p2, &s2, 0))) {
        Log_WriteUTF16(L"無音バッファのロックに失敗しました\n");
        buffer->Release();
        return;
    }
    if (p1) ZeroMemory(p1, s1);
    if (p2) ZeroMemory(p2, s2);
    buffer->Unlock(p1, s1, p2, s2);
    buffer->Play(0, 0, DSBPLAY_LOOPING);
    SoundDevice.SilentBuffer = buffer;
}

// Writes only to the log and changes no device state. Two indent levels are opened here, so each
// early return has to close both; those returns also skip the capability lines further down.
void ReportDevice()
{
    Log_Indent();
    DSCAPS caps = {};
    caps.dwSize = sizeof caps;
    Device()->GetCaps(&caps);
    Log_WriteUTF16(L"DirectSound デバイスを列挙します\n");
    Log_Indent();
    // Loaded only to look up the enumeration function by name. Every path after a successful load
    // has to balance it with one FreeLibrary.
    HMODULE library = LoadLibraryW(L"DSound.DLL");
    if (!library) {
        Log_WriteUTF16(L"DSOUND.DLL のロードに失敗しました\n");
        Log_Unindent();
        Log_Unindent();
        return;
    }
    typedef HRESULT(WINAPI * ENUMERATE)(LPDSENUMCALLBACKW, LPVOID);
    ENUMERATE enumerate = (ENUMERATE)(void *)GetProcAddress(library, "DirectSoundEnumerateW");
    if (!enumerate) {
        FreeLibrary(library);
        Log_WriteUTF16(L"DirectSound デバイスの列挙用関数のポインタ取得に失敗しました\n");
        Log_Unindent();
        Log_Unindent();
        return;
    }
    // Calls back once per device before it returns, so the library can be freed afterwards.
    enumerate(EnumCallback, nullptr);
    Log_Unindent();
    // Rates are divided by 1000 for display: 44100 prints as 44.10.
    Log_PrintfUTF16(L"最大サンプリングレート:%.2fKHz 最小サンプリングレート:%.2fKHz ",
                    caps.dwMaxSecondarySampleRate / 1000.0, caps.dwMinSecondarySampleRate / 1000.0);
    Log_PrintfUTF16(L"総サウンドメモリ領域:%.2fKB 空きサウンドメモリ領域:%.2fKB", caps.dwTotalHwMemBytes / 1000.0,
                    caps.dwFreeHwMemBytes / 1000.0);
    Log_WriteUTF16(L"利用可能サンプリング精度\n");
    Log_PrintfUTF16(L"  Primary    16bit = %s  8bit = %s ", Ok(caps.dwFlags, DSCAPS_PRIMARY16BIT),
                    Ok(caps.dwFlags, DSCAPS_PRIMARY8BIT));
    Log_PrintfUTF16(L"  Secondary  16bit = %s  8bit = %s", Ok(caps.dwFlags, DSCAPS_SECONDARY16BIT),
                    Ok(caps.dwFlags, DSCAPS_SECONDARY8BIT));
    Log_WriteUTF16(L"利用可能チャンネル\n");
    Log_PrintfUTF16(L"  Primary    MONO = %s   STEREO = %s ", Ok(caps.dwFlags, DSCAPS_PRIMARYMONO),
                    Ok(caps.dwFlags, DSCAPS_PRIMARYSTEREO));
    Log_PrintfUTF16(L"  Secondary  MONO = %s   STEREO = %s", Ok(caps.dwFlags, DSCAPS_SECONDARYMONO),
                    Ok(caps.dwFlags, DSCAPS_SECONDARYSTEREO));
    Log_Unindent();
    FreeLibrary(library);
}

}  // namespace

int Sound_DSound_EnumDevice(GUID *guid, const wchar_t *description, const wchar_t *module, void *context)
{
    (void)guid;
    (void)context;
    // Either string may be null, and %s needs a real string, so an empty one stands in.
    Log_PrintfUTF16(L"Module Name : %15s   Description : %s ", module ? module : L"", description ? description : L"");
    // TRUE asks DirectSound for the next device; FALSE would end the list here.
    return TRUE;
}

// Returns 0 with the device and primary buffer in SoundDevice, or -1 with the device released and
// Object null. A refused primary format is logged but does not fail the start.
int Sound_DSound_Start()
{
    Log_WriteUTF16(L"DirectSound の初期化を行います\n");
    Log_WriteUTF16(L"DirectSound インターフェースの取得を行います....  ");
    IDirectSound *device = nullptr;
    if (FAILED(WinAPI.CoCreateInstance(CLSID_QvDirectSound, nullptr, CLSCTX_ALL, IID_QvDirectSound, (void **)&device))) {
        Log_WriteUTF16(L"DirectSoundインターフェースの取得に失敗しました\n");
        SoundDevice.Object = nullptr;
        return -1;
    }
    // Stored before the steps that can fail, because ReleaseDevice works on this member and not on
    // the local pointer.
    SoundDevice.Object = device;
    Log_WriteUTF16(L"成功\n");
    Log_WriteUTF16(L"引き続きインターフェースの初期化処理...  ");
    // A device made by CoCreateInstance has to be initialized before its other methods work; null
    // picks the default device.
    HRESULT hr = device->Initialize(nullptr);
    if (FAILED(hr)) {
        Log_WriteUTF16(L"初期化に失敗しました\n");
        Sound_LogErrorCode(hr);
        ReleaseDevice();
        return -1;
    }
    Log_WriteUTF16(L"成功\n");
    // DirectSound wants the cooperative level set before buffers are played, and the priority
    // level is what permits SetFormat on the primary buffer below.
    if (FAILED(device->SetCooperativeLevel(WinAPI.GetDesktopWindow(), DSSCL_PRIORITY))) {
        Log_WriteUTF16(L"DirectSoundの協調レベルの設定に失敗しました\n");
        ReleaseDevice();
        return -1;
    }
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof desc;
    // A primary buffer must be described with zero size and no format, which the cleared structure
    // provides; the format is set separately.
    desc.dwFlags = DSBCAPS_PRIMARYBUFFER | (SoundOutputSettings.DSoundSoftwareBuffers ? DSBCAPS_LOCSOFTWARE : 0);
    if (FAILED(device->CreateSoundBuffer(&desc, &SoundDevice.PrimaryBuffer, nullptr))) {
        Log_WriteUTF16(L"DirectSoundのプライマリサウンドバッファの作成に失敗しました\n");
        SoundDevice.PrimaryBuffer = nullptr;
        ReleaseDevice();
        return -1;
    }
    DSCAPS caps = {};
    caps.dwSize = sizeof caps;
    device->GetCaps(&caps);
    // Picks the best format the device reports, capped at 44100 Hz: a maximum of 48000 gives
    // 44100, a maximum of 22050 stays 22050.
    WAVEFORMATEX format = SoundConvert_PcmFormat(
        (caps.dwFlags & DSCAPS_PRIMARYSTEREO) ? 2 : 1,
        caps.dwMaxSecondarySampleRate < 44100 ? (int)caps.dwMaxSecondarySampleRate : 44100,
        (caps.dwFlags & DSCAPS_PRIMARY16BIT) ? 16 : 8);
    if (FAILED(SoundDevice.PrimaryBuffer->SetFormat(&format)))
        Log_WriteUTF16(L"DirectSoundのプライマリサウンドバッファのフォーマット設定に失敗しました\n");
    SoundDevice.Kind = QV_SOUND_OUTPUT_DIRECTSOUND;
    return 0;
}

// Tries the full set of controls first, then a smaller set without the frequency control, global
// focus and the newer position reporting. A buffer from the second try therefore cannot change its
// frequency. The caller owns the result, which is null when both tries fail.
IDirectSoundBuffer *Sound_DSound_CreateBuffer(DWORD bytes, WAVEFORMATEX *format)
{
    const DWORD location = SoundOutputSettings.DSoundSoftwareBuffers ? DSBCAPS_LOCSOFTWARE : DSBCAPS_STATIC;
    DSBUFFERDESC desc = {};
    desc.dwSize = sizeof desc;
    desc.dwFlags = DSBCAPS_GETCURRENTPOSITION2 | DSBCAPS_GLOBALFOCUS | DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN |
                   DSBCAPS_CTRLFREQUENCY | location;
    desc.dwBufferBytes = bytes;
    desc.lpwfxFormat = format;
    IDirectSoundBuffer *buffer = nullptr;
    if (SUCCEEDED(Device()->CreateSoundBuffer(&desc, &buffer, nullptr))) return buffer;
    desc.dwFlags = DSBCAPS_CTRLVOLUME | DSBCAPS_CTRLPAN | location;
    buffer = nullptr;
    return SUCCEEDED(Device()->CreateSoundBuffer(&desc, &buffer, nullptr)) ? buffer : nullptr;
}

// Runs for plain DirectSound and for the device that DirectMusic supplied, and does nothing when
// there is no device.
int Sound_DSound_Complete()
{
    if (!SoundDevice.Object) return 0;
    CreateSilentBuffer();
    ReportDevice();
    return 0;
}

int Sound_DSound_Terminate()
{
    // Buffers belong to the device, so they are stopped and released before it. With DirectMusic
    // no primary buffer was made here, hence the null check.
    if (SoundDevice.PrimaryBuffer) {
        SoundDevice.PrimaryBuffer->Stop();
        SoundDevice.PrimaryBuffer->Release();
        SoundDevice.PrimaryBuffer = nullptr;
    }
    if (SoundDevice.SilentBuffer) {
        SoundDevice.SilentBuffer->Stop();
        SoundDevice.SilentBuffer->Release();
        SoundDevice.SilentBuffer = nullptr;
    }
    // The value 1 is not an interface pointer, so it is cleared without a Release call.
    if (SoundDevice.Object && SoundDevice.Object != (void *)1) Device()->Release();
    SoundDevice.Object = nullptr;
    Log_WriteUTF16(L"DirectSound の終了処理は正常に終了しました\n");
    return 0;
}
