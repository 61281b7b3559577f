// ASIO output: the driver list from the registry, the start of driver 0, and the driver's callbacks,
// which hand each buffer half to the own mixer.
#include "../QvSoundWin.h"

#include "../QvWinAPI.h"
#include "../QvWindow.h"
#include "../../QvLog.h"

namespace {

// The first field of each sub-format GUID is the plain wave format tag, 1 for PCM and 3 for IEEE
// float; the rest is the fixed tail that Windows uses for wave sub-formats.
const GUID SUBTYPE_PCM = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
const GUID SUBTYPE_IEEE_FLOAT = {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// The index is the type number the driver reports, so the position of an entry matters and the
// empty ones keep the later ones in place: entry 16 is Int16LSB and entry 27 is Int32LSB24.
// ContainerBits is the space a sample takes in the buffer and ValidBits the part that carries
// sound, so entry 27 steps 4 bytes for each 24-bit sample.
const ASIO_SAMPLE_TYPE_INFO SampleTypes[41] = {
    {L"ASIOSTInt16MSB", 16, 16, 0},   {L"ASIOSTInt24MSB", 24, 24, 0},    {L"ASIOSTInt32MSB", 32, 32, 0},
    {L"ASIOSTFloat32MSB", 32, 32, 1}, {L"ASIOSTFloat64MSB", 64, 64, 1},  {},
    {},                               {},                                {L"ASIOSTInt32MSB16", 32, 16, 0},
    {L"ASIOSTInt32MSB18", 32, 18, 0}, {L"ASIOSTInt32MSB20", 32, 20, 0},  {L"ASIOSTInt32MSB24", 32, 24, 0},
    {},                               {},                                {},
    {},                               {L"ASIOSTInt16LSB", 16, 16, 0},    {L"ASIOSTInt24LSB", 24, 24, 0},
    {L"ASIOSTInt32LSB", 32, 32, 0},   {L"ASIOSTFloat32LSB", 32, 32, 1},  {L"ASIOSTFloat64LSB", 64, 64, 1},
    {},                               {},                                {},
    {L"ASIOSTInt32LSB16", 32, 16, 0}, {L"ASIOSTInt32LSB18", 32, 18, 0},  {L"ASIOSTInt32LSB20", 32, 20, 0},
    {L"ASIOSTInt32LSB24", 32, 24, 0}, {},                                {},
    {},                               {},                                {L"ASIOSTDSDInt8LSB1", 8, 8, 0},
    {L"ASIOSTDSDInt8MSB1", 8, 8, 0},  {},                                {},
    {},                               {},                                {},
    {},                               {L"ASIOSTDSDInt8NER8", 8, 8, 0},
};

// Zero tells the driver that a selector is not supported. This matches the null
// bufferSwitchTimeInfo in the callback table: the driver has to use the plain bufferSwitch.
long AsioMessage(long, long, void *, double *) { return 0; }

// These members are function pointers that can be null, so Sound_ASIO_Start asks here before it
// touches the registry and gives ASIO up when one is absent.
int HaveRegistryFunctions()
{
    return WinAPI.CharLowerBuffW && WinAPI.RegOpenKeyW && WinAPI.RegEnumKeyW && WinAPI.RegOpenKeyExW &&
           WinAPI.RegQueryValueExW && WinAPI.FindFirstFileW && WinAPI.FindClose && WinAPI.CLSIDFromString;
}

// Reads a text value of at most bytes bytes; 0 on success.
int ReadText(HKEY key, const wchar_t *name, wchar_t *text, DWORD bytes)
{
    // One character is held back from the size offered to the registry, because a stored text need
    // not end in a null. With 256 bytes at most 254 are read, and the terminator lands at index
    // 127 at the latest.
    DWORD type = 0, size = bytes - sizeof(wchar_t);
    if (WinAPI_RegQueryValueExW(key, name, nullptr, &type, (LPBYTE)text, &size) != ERROR_SUCCESS) return -1;
    text[size / sizeof(wchar_t)] = 0;
    return 0;
}

// CharLowerBuffW wants a length, so the characters are counted first. ExamineDriver lowers both
// class ids before it compares them, since the registry may hold the same id in different letter
// case.
void Lower(wchar_t *text)
{
    DWORD length = 0;
    while (text[length]) ++length;
    WinAPI_CharLowerBuffW(text, length);
}

// One driver key; 1 listed, 0 skipped (no DLL), -1 ends the list.
int ExamineDriver(HKEY asio, int index)
{
    // The checks run from the driver's key to its class id, the matching key under
    // HKEY_CLASSES_ROOT, the InprocServer32 path and the DLL on disk. Result stays -1 until a step
    // decides otherwise, so a break from a failed registry step ends the whole list, while a
    // missing DLL sets 0 and lets ListDrivers go on to the next key.
    SOUND_DEVICE &d = SoundDevice;
    if (index == 0) Log_WriteUTF16(L"ASIOドライバのレジストリ階層を取得しました\n");
    wchar_t keyName[257];
    if (WinAPI_RegEnumKeyW(asio, (DWORD)index, keyName, 256) != ERROR_SUCCESS) return -1;
    Log_PrintfUTF16(L"ASIOドライバNo.%d のドライバキー名は %s です", index, keyName);
    HKEY driverKey = nullptr;
    if (WinAPI_RegOpenKeyExW(asio, keyName, 0, KEY_READ, &driverKey) != ERROR_SUCCESS) return -1;
    Log_PrintfUTF16(L"ASIOドライバNo.%d のドライバキー階層の取得に成功しました", index);
    int result = -1;
    wchar_t classText[130];
    HKEY classRoot = nullptr, classKey = nullptr, serverKey = nullptr;
    do {
        if (ReadText(driverKey, L"clsid", classText, 256) < 0) break;
        Lower(classText);
        Log_PrintfUTF16(L"ASIOドライバNo.%d のCLSIDは %s です", index, classText);
        if (WinAPI_RegOpenKeyW(HKEY_CLASSES_ROOT, L"clsid", &classRoot) != ERROR_SUCCESS) break;
        wchar_t subName[1025];
        int found = 0;
        // The class keys are walked one by one until the lowered name equals the lowered class id.
        // SubName then holds the key name that is opened below.
        for (DWORD sub = 0; WinAPI_RegEnumKeyW(classRoot, sub, subName, 1024) == ERROR_SUCCESS; ++sub) {
            Lower(subName);
            if (WinAPI.lstrcmpW(subName, classText) == 0) {
                found = 1;
                break;
            }
        }
        if (!found) break;
        Log_PrintfUTF16(L"ASIOドライバNo.%d のCLSIDの情報を発見しました", index);
        if (WinAPI_RegOpenKeyExW(classRoot, subName, 0, KEY_READ, &classKey) != ERROR_SUCCESS) break;
        Log_PrintfUTF16(L"ASIOドライバNo.%d のCLSIDの情報階層の取得に成功しました", index);
        if (WinAPI_RegOpenKeyExW(classKey, L"InprocServer32", 0, KEY_READ, &serverKey) != ERROR_SUCCESS) break;
        Log_PrintfUTF16(L"ASIOドライバNo.%d のドライバのパスキーの取得に成功しました", index);
        wchar_t path[257];
        // A null value name reads the key's default value, which is where InprocServer32 keeps the
        // DLL path.
        if (ReadText(serverKey, nullptr, path, 512) < 0) break;
        Log_PrintfUTF16(L"ASIOドライバNo.%d のドライバのパスは %s です", index, path);
        WIN32_FIND_DATAW found2;
        HANDLE find = WinAPI_FindFirstFileW(path, &found2);
        if (find == INVALID_HANDLE_VALUE) {
            Log_PrintfUTF16(L"ASIOドライバNo.%d のドライバDllの存在が確認できませんでした", index);
            result = 0;
            break;
        }
        WinAPI.FindClose(find);
        // A path that names a directory is no driver DLL, so the entry is skipped like one whose
        // file is missing.
        if (found2.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            result = 0;
            break;
        }
        Log_PrintfUTF16(L"ASIOドライバNo.%d のドライバDllの存在が確認できました", index);
        // The slot is filled before the count goes up. If a step in between fails, the
        // half-written slot stays outside the list and is not seen by Sound_ASIO_Start.
        const int slot = d.ASIODriverCount;
        if (FAILED(WinAPI.CLSIDFromString(classText, &d.ASIOClassIds[slot]))) break;
        // The description is optional: without it the driver is listed under its registry key
        // name.
        if (ReadText(driverKey, L"description", d.ASIODescriptions[slot], 256) < 0)
            WinAPI.lstrcpynW(d.ASIODescriptions[slot], keyName, 256);
        d.ASIODriverCount += 1;
        Log_PrintfUTF16(L"ASIOドライバNo.%d のドライバをリストに追加しました", index);
        result = 1;
    } while (0);
    // Each break above arrives here, so the keys start as null and only those that were opened get
    // closed.
    if (serverKey) RegCloseKey(serverKey);
    if (classKey) RegCloseKey(classKey);
    if (classRoot) RegCloseKey(classRoot);
    RegCloseKey(driverKey);
    return result;
}

void ListDrivers()
{
    // The count starts again from zero, so a repeated start builds a new list instead of adding to
    // the old one.
    SoundDevice.ASIODriverCount = 0;
    Log_WriteUTF16(L"ASIOドライバの列挙を開始します\n");
    HKEY asio = nullptr;
    if (WinAPI_RegOpenKeyW(HKEY_LOCAL_MACHINE, L"software\\asio", &asio) == ERROR_SUCCESS) {
        // Index counts registry keys and ASIODriverCount counts listed drivers, and they part when
        // a key is skipped. With three keys, one of them lacking its DLL, indexes 0 to 2 give two
        // entries and index 3 ends the loop. The count test keeps the slot inside the arrays of
        // QV_ASIO_MAX_DRIVERS.
        for (int index = 0; SoundDevice.ASIODriverCount < QV_ASIO_MAX_DRIVERS; ++index)
            if (ExamineDriver(asio, index) < 0) break;
        RegCloseKey(asio);
    }
    Log_WriteUTF16(L"ASIOドライバの列挙が完了しました\n");
}

int FailDriver(const wchar_t *message)
{
    // The reference reaches the array slot itself, so clearing it also keeps Sound_ASIO_Terminate
    // from using a released driver. Call this only after Log_Indent, because it takes the indent
    // back, and return its -1 directly.
    Q_IASIO *&driver = SoundDevice.ASIODrivers[SoundDevice.ASIODriverIndex];
    if (driver) driver->Release();
    driver = nullptr;
    Log_Unindent();
    Log_WriteUTF16(message);
    return -1;
}

}  // namespace

// The range test comes before the table access, so a wild number from a driver cannot index
// outside it. Type 18 gives the Int32LSB entry, 2 gives null as big-endian, and 21 gives null as
// an empty entry. The result points into a static table and is not to be freed.
const ASIO_SAMPLE_TYPE_INFO *Sound_ASIO_SampleTypeInfo(int type)
{
    // Big-endian types would need byte swapping the mixer does not do.
    if (type < 16 || type > 40 || !SampleTypes[type].Name) return nullptr;
    return &SampleTypes[type];
}

// The driver goes through a fixed order: load, init, buffer size, channel type, sample rate, mixer
// format, mixer block, createBuffers, start. Each step uses what the earlier ones stored in
// SoundDevice. Once the driver is loaded, a failure leaves through FailDriver, which releases it
// and returns -1.
int Sound_ASIO_Start()
{
    SOUND_DEVICE &d = SoundDevice;
    Log_WriteUTF16(L"ASIO の初期化を行います\n");
    if (!HaveRegistryFunctions()) {
        Log_WriteUTF16(L"ASIO の使用に必要な API が使用できませんでした\n");
        return -1;
    }
    Log_Indent();
    ListDrivers();
    if (d.ASIODriverCount == 0) {
        Log_Unindent();
        Log_WriteUTF16(L"ASIOドライバがみつかりませんでした\n");
        return -1;
    }
    d.ASIODriverIndex = 0;
    Log_WriteUTF16(L"ASIOドライバをロードします\n");
    Q_IASIO *driver = nullptr;
    // ASIO drivers have no common interface id; by convention the driver's class id is passed for
    // both the class and the interface.
    if (FAILED(WinAPI.CoCreateInstance(d.ASIOClassIds[0], nullptr, CLSCTX_INPROC_SERVER, d.ASIOClassIds[0],
                                       (void **)&driver)) || !driver) {
        Log_Unindent();
        Log_WriteUTF16(L"ASIOドライバのロードに失敗しました\n");
        return -1;
    }
    d.ASIODrivers[0] = driver;
    Log_WriteUTF16(L"ASIOドライバをロードに成功しました\n");
    Log_WriteUTF16(L"ASIOを初期化します\n");
    // Unlike the other driver calls, init returns nonzero for success, so it is not compared with
    // QV_ASIO_OK.
    if (!driver->init(Window.MainWindow)) return FailDriver(L"ASIOの初期化に失敗しました\n");
    Log_WriteUTF16(L"ASIOを初期化に成功しました\n");

    Log_WriteUTF16(L"ASIOのバッファサイズを取得します\n");
    if (driver->getBufferSize(&d.ASIOMinSize, &d.ASIOMaxSize, &d.ASIOPreferredSize, &d.ASIOGranularity) != QV_ASIO_OK)
        return FailDriver(L"ASIOの作成可能なバッファサイズの取得に失敗しました\n");
    long size = d.ASIOPreferredSize;
    // A requested size is pulled into the driver's range: with limits 64 and 2048, a request of
    // 4096 becomes 2048 and 0 becomes 64. A negative request keeps the preferred size.
    if (SoundOutputSettings.ASIOParamsGiven && SoundOutputSettings.ASIOBufferSize >= 0) {
        size = SoundOutputSettings.ASIOBufferSize;
        if (size < d.ASIOMinSize) size = d.ASIOMinSize;
        if (size > d.ASIOMaxSize) size = d.ASIOMaxSize;
    }
    d.ASIOBufferSize = (int32_t)size;
    Log_WriteUTF16(L"ASIOのバッファサイズの取得に成功しました\n");
    Log_PrintfUTF16(L"\t最小バッファサイズ   : %d", (int)d.ASIOMinSize);
    Log_PrintfUTF16(L"\t最大バッファサイズ   : %d", (int)d.ASIOMaxSize);
    Log_PrintfUTF16(L"\t優先バッファサイズ   : %d", (int)d.ASIOPreferredSize);
    Log_PrintfUTF16(L"\tバッファサイズの粒度 : %d", (int)d.ASIOGranularity);
    Log_PrintfUTF16(L"\t使用するバッファサイズ : %d", (int)d.ASIOBufferSize);

    // Clearing the block also sets isInput to 0 in both entries, which makes them output channels;
    // only the channel numbers remain to be filled in.
    ZeroMemory(d.ASIOBufferInfoBlock, sizeof d.ASIOBufferInfoBlock);
    d.ASIOBufferInfos[0].channelNum = 0;
    d.ASIOBufferInfos[1].channelNum = 1;
    Log_WriteUTF16(L"ASIOのチャンネル情報を取得します\n");
    ASIO_CHANNEL_INFO channel = {};
    channel.channel = 0;
    channel.isInput = 0;
    if (driver->getChannelInfo(&channel) != QV_ASIO_OK) return FailDriver(L"ASIOのチャンネル情報の取得に失敗しました\n");
    d.ASIOSampleType = channel.type;
    const ASIO_SAMPLE_TYPE_INFO *type = Sound_ASIO_SampleTypeInfo(channel.type);
    if (!type) {
        // A type the mixer cannot write would only give noise: WASAPI is tried instead.
        Log_PrintfUTF16(L"ASIOのサンプルタイプ %d には対応していません", (int)channel.type);
        return FailDriver(L"ASIOのチャンネル情報の取得に失敗しました\n");
    }
    Log_WriteUTF16(L"ASIOのチャンネル情報の取得に成功しました\n");
    Log_PrintfUTF16(L"\tフォーマットタイプ : %s", type->Name);

    const double wanted = SoundOutputSettings.ASIOParamsGiven ? (double)(float)SoundOutputSettings.ASIOSampleRate : 44100.0;
    Log_PrintfUTF16(L"ASIOのサンプルレートを %dHz に設定します", (int)wanted);
    // A refused rate is logged but does not end the start. The rate read back below is the one the
    // format is built from, whatever was asked for.
    Log_WriteUTF16(driver->setSampleRate(wanted) == QV_ASIO_OK ? L"ASIOのサンプルレートの設定に成功しました\n"
                                                               : L"ASIOのサンプルレートの設定に失敗しました\n");
    Log_WriteUTF16(L"ASIOのサンプルレートを取得します\n");
    double rate = 0.0;
    if (driver->getSampleRate(&rate) != QV_ASIO_OK) return FailDriver(L"ASIOのサンプルレートの取得に失敗しました\n");
    Log_WriteUTF16(L"ASIOのサンプルレートの取得に成功しました\n");
    Log_PrintfUTF16(L"\tサンプルレート : %.3f", rate);

    WAVEFORMATEXTENSIBLE &format = d.DeviceFormat;
    ZeroMemory(&format, sizeof format);
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = 2;
    format.Format.cbSize = 22;
    format.Format.nSamplesPerSec = (DWORD)rate;
    format.Format.wBitsPerSample = (WORD)type->ContainerBits;
    format.Samples.wValidBitsPerSample = (WORD)type->ValidBits;
    // Block align counts two channels of container size, not of valid bits: a 24-bit container
    // gives 6 bytes a frame, and a 32-bit one with 24 valid bits gives 8. At 48000 Hz the latter
    // makes 384000 bytes a second.
    format.Format.nBlockAlign = (WORD)(type->ContainerBits * 2 / 8);
    format.Format.nAvgBytesPerSec = format.Format.nBlockAlign * format.Format.nSamplesPerSec;
    format.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    format.SubFormat = type->Float ? SUBTYPE_IEEE_FLOAT : SUBTYPE_PCM;
    Sound_SetMixFormat(&format, type->ValidBits, type->Float);

    Log_WriteUTF16(L"ASIOのバッファを作成します\n");
    d.ASIOCallbacks.bufferSwitch = Sound_ASIO_BufferSwitch;
    d.ASIOCallbacks.sampleRateDidChange = Sound_ASIO_SampleRateDidChange;
    d.ASIOCallbacks.asioMessage = AsioMessage;
    d.ASIOCallbacks.bufferSwitchTimeInfo = nullptr;
    // The mixer's block exists before the driver may call back.
    if (Sound_OwnMixAllocate(type->Float, d.ASIOBufferSize) < 0)
        return FailDriver(L"自前ミキシング作業用バッファの確保に失敗しました\n");
    if (driver->createBuffers(d.ASIOBufferInfos, 2, d.ASIOBufferSize, &d.ASIOCallbacks) != QV_ASIO_OK)
        return FailDriver(L"ASIOのバッファー作成に失敗しました\n");
    Log_WriteUTF16(L"ASIOのバッファの作成に成功しました\n");
    // Object and Kind are set before start, because the driver may call bufferSwitch before start
    // returns. A failed start takes both back.
    d.Object = (void *)1;
    d.Kind = QV_SOUND_OUTPUT_ASIO;
    Log_WriteUTF16(L"ASIOのサウンドの再生を開始します\n");
    if (driver->start() != QV_ASIO_OK) {
        driver->disposeBuffers();
        d.Object = nullptr;
        d.Kind = QV_SOUND_OUTPUT_NONE;
        return FailDriver(L"ASIOのサウンドの再生の開始に失敗しました\n");
    }
    Log_Unindent();
    Log_WriteUTF16(L"ASIO の初期化に成功しました\n");
    return 0;
}

void Sound_ASIO_BufferSwitch(long index, long directProcess)
{
    (void)directProcess;
    SOUND_DEVICE &d = SoundDevice;
    // The driver alternates between two halves of each channel's buffer, and index names the one
    // to fill now. Left and right are separate buffers, so the mixer gets two pointers and the
    // container size in bytes as the step from one sample to the next.
    const int half = index & 1;
    Sound_OwnMix(d.ASIOBufferInfos[0].buffers[half], d.ASIOBufferInfos[1].buffers[half],
                 d.DeviceFormat.Format.wBitsPerSample / 8, d.ASIOBufferSize);
    Q_IASIO *driver = d.ASIODrivers[d.ASIODriverIndex];
    // This tells the driver that the half is filled, so it has to come after the mixing.
    if (driver) driver->outputReady();
}

void Sound_ASIO_SampleRateDidChange(double rate)
{
    // The byte rate follows from the sample rate and must change with it: at 8 bytes a frame,
    // going from 44100 to 48000 Hz moves it from 352800 to 384000. Only the WAVEFORMATEX part is
    // copied to the mixer, since the sample type and channels stay as they were.
    WAVEFORMATEXTENSIBLE &format = SoundDevice.DeviceFormat;
    format.Format.nSamplesPerSec = (DWORD)rate;
    format.Format.nAvgBytesPerSec = format.Format.nSamplesPerSec * format.Format.nBlockAlign;
    CopyMemory(&SoundMixer.Output.Format, &format.Format, sizeof(WAVEFORMATEX));
}

int Sound_ASIO_Terminate()
{
    Q_IASIO *&driver = SoundDevice.ASIODrivers[SoundDevice.ASIODriverIndex];
    if (driver) {
        // Stop comes first so that no further buffer switch is asked for, then the buffers go,
        // then the driver. Clearing the slot makes a second call do nothing.
        driver->stop();
        driver->disposeBuffers();
        driver->Release();
        driver = nullptr;
    }
    return 0;
}
