// The DirectShow decoder: the whole stream is read into memory and played, as an MPEG-1 audio file,
// through a filter graph that the system completes with its splitter and decoder, into the library's
// sample grabber and a null renderer. The graph runs without a clock; every PCM sample that passes the
// grabber is kept, and reads are then copies out of that PCM. Building the graph and running it to
// its end are timed calls within the load's time.
#include "../QvSoundConvertWin.h"

#include "DShowFilters.h"

#include "../../QvBase.h"
#include "../../QvLog.h"
#include "../../QvMemory.h"
#include "../QvSystemWin.h"
#include "../QvWinAPI.h"

#include <control.h>
#include <evcode.h>

namespace {

constexpr GUID kStreamMajorType = {0xe436eb83, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
constexpr GUID kMpeg1AudioSubtype = {0xe436eb87, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
constexpr GUID kWaveFormatEx = {0x05589f81, 0xc356, 0x11ce, {0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a}};
constexpr GUID kNullRenderer = {0xc1f400a4, 0x3f08, 0x11d3, {0x9f, 0x0b, 0x00, 0x60, 0x08, 0x03, 0x9e, 0x37}};
constexpr GUID kFilterGraph = {0xe436ebb3, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
constexpr GUID kMediaEventId = {0x56a868b6, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};

constexpr int64_t kGrowStep = 1048576;
constexpr int64_t kMaxPcmBytes = 0x7FFFFFFF;  // the sizes are 32-bit
constexpr long kWaitMs = 100;

const wchar_t kGivenUpBuild[] = L"DirectShow のグラフの構築";
const wchar_t kGivenUpRun[] = L"DirectShow の MP3 変換";

DSHOW_DECODER *Decoder(SOUND_CONVERT_STATE *s) { return (DSHOW_DECODER *)s->Platform.Decoder; }

template <class T> void ReleaseOf(T *&object)
{
    if (object) object->Release();
    object = nullptr;
}

// Everything the set-up makes, in a timed-call record: the graph is built, and then run, on a thread
// of its own, and a call given up leaves the parts to that thread. They are released in one place
// whatever step the set-up reached, by whichever of the two lets go last. What the graph reaches of
// them (the file's copy, its stream, the filters) lives in the process heap.
struct GRAPH_PARTS {
    TIMED_CALL Call;
    uint8_t *File;  // Kept_Alloc
    Q_CMemStream *Stream;
    Q_CMemReader *Reader;
    IBaseFilter *NullRenderer;
    IGraphBuilder *Graph;
    Q_CSampleGrabber *Grabber;
    IMediaFilter *MediaFilter;
    IMediaControl *Control;
    IMediaEvent *Event;
    const wchar_t *BuildFailure;  // the building's message, null when it built
    volatile LONG StopRun;        // the run's caller has stopped waiting for it
};

void LetGoOfParts(TIMED_CALL *call)
{
    GRAPH_PARTS &parts = *reinterpret_cast<GRAPH_PARTS *>(call);
    if (parts.Control) parts.Control->Stop();
    ReleaseOf(parts.Event);
    ReleaseOf(parts.MediaFilter);
    ReleaseOf(parts.Control);
    ReleaseOf(parts.Grabber);
    ReleaseOf(parts.NullRenderer);
    ReleaseOf(parts.Graph);
    ReleaseOf(parts.Reader);
    if (parts.Stream) Kept_Delete(parts.Stream);
    Kept_Free(parts.File);
}

const wchar_t kNoMessage[] = L"";

// The first filter that has a connected input pin and no output pin: the renderer the graph builder
// added. Both ends of its connection are undone; the upstream pin comes back (with a reference).
IPin *TakeDefaultRenderer(IGraphBuilder *graph)
{
    IEnumFilters *filters = nullptr;
    if (FAILED(graph->EnumFilters(&filters))) return nullptr;
    IPin *upstream = nullptr;
    IBaseFilter *filter = nullptr;
    while (!upstream && filters->Next(1, &filter, nullptr) == S_OK) {
        IPin *input = SoundConvert_DShowGetPin(filter, PINDIR_INPUT);
        IPin *output = SoundConvert_DShowGetPin(filter, PINDIR_OUTPUT);
        if (input && !output && SUCCEEDED(input->ConnectedTo(&upstream)) && upstream) {
            graph->Disconnect(upstream);
            graph->Disconnect(input);
        }
        ReleaseOf(input);
        ReleaseOf(output);
        filter->Release();
    }
    filters->Release();
    return upstream;
}

}  // namespace

IPin *SoundConvert_DShowGetPin(IBaseFilter *filter, int direction)
{
    IEnumPins *pins = nullptr;
    if (FAILED(filter->EnumPins(&pins))) return nullptr;
    IPin *pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
        PIN_DIRECTION pinDirection;
        if (SUCCEEDED(pin->QueryDirection(&pinDirection)) && (int)pinDirection == direction) break;
        ReleaseOf(pin);
    }
    pins->Release();
    return pin;
}

int SoundConvert_DShowGrabberCallback(IMediaSample *sample, REFERENCE_TIME *, REFERENCE_TIME *, BOOL, void *user)
{
    DSHOW_DECODER *d = Decoder((SOUND_CONVERT_STATE *)user);
    if (!d || !d->Pcm) return 0;
    BYTE *data = nullptr;
    if (FAILED(sample->GetPointer(&data))) return 0;
    const int64_t length = sample->GetActualDataLength();
    if (length <= 0) return 0;
    int64_t capacity = d->Capacity;
    while (d->Size + length > capacity) capacity += kGrowStep;
    if (capacity != d->Capacity) {
        uint8_t *grown = capacity <= kMaxPcmBytes ? (uint8_t *)QV_ALLOC((size_t)capacity) : nullptr;
        if (grown) MoveBytes(grown, d->Pcm, (size_t)d->Size);
        QV_FREE(d->Pcm);
        d->Pcm = grown;  // none on failure: the set-up reports it once the graph completes
        if (!grown) return 0;
        d->Capacity = (int32_t)capacity;
    }
    MoveBytes(d->Pcm + d->Size, data, (size_t)length);
    d->Size += (int32_t)length;
    return 0;
}

namespace {

// The graph builder completes the graph from the reader's output pin (the system's parser reads the
// stream as it connects), then the null renderer takes the default renderer's place. Some damaged
// streams keep a parser busy for ever: this runs as a timed call.
HRESULT BuildGraph(TIMED_CALL *call)
{
    GRAPH_PARTS &parts = *reinterpret_cast<GRAPH_PARTS *>(call);
    parts.BuildFailure = L"グラフの構築に失敗しました";
    if (FAILED(parts.Graph->Render(&parts.Reader->Output))) return E_FAIL;
    parts.BuildFailure = L"ヌルレンダラーフィルタのグラフへの追加に失敗しました";
    if (FAILED(parts.Graph->AddFilter(parts.NullRenderer, L"File Renderer"))) return E_FAIL;
    parts.BuildFailure = L"既存レンダラーをNullレンダラーと交換する処理が失敗しました";
    IPin *upstream = TakeDefaultRenderer(parts.Graph);
    IPin *nullInput = upstream ? SoundConvert_DShowGetPin(parts.NullRenderer, PINDIR_INPUT) : nullptr;
    const HRESULT swapped = nullInput ? parts.Graph->Connect(upstream, nullInput) : E_FAIL;
    ReleaseOf(nullInput);
    ReleaseOf(upstream);
    if (FAILED(swapped)) return E_FAIL;
    parts.BuildFailure = nullptr;
    return S_OK;
}

// Runs the graph until it has played the stream to its end (S_OK), fails, or its caller stops waiting.
HRESULT RunGraph(TIMED_CALL *call)
{
    GRAPH_PARTS &parts = *reinterpret_cast<GRAPH_PARTS *>(call);
    if (FAILED(parts.Control->Run())) return E_FAIL;
    for (;;) {
        long code = 0;
        const HRESULT waited = parts.Event->WaitForCompletion(kWaitMs, &code);
        if (waited == E_ABORT && !parts.StopRun) continue;
        return waited == S_OK && code == EC_COMPLETE ? S_OK : E_FAIL;
    }
}

// Builds and runs the graph; null when the PCM is in, else the failure's message (kNoMessage when
// there is none to log, or the timed call has said it).
const wchar_t *DecodeThroughGraph(SOUND_CONVERT_STATE *s, GRAPH_PARTS &parts, TIMED_BUDGET *budget)
{
    STREAM_DATA &stream = s->Stream;
    stream.functions.seek(stream.handle, 0, 2);
    const int64_t fileSize = stream.functions.tell(stream.handle);
    stream.functions.seek(stream.handle, 0, 0);
    if (fileSize <= 0 || fileSize * 10 > kMaxPcmBytes) return kNoMessage;
    const KEPT_SYSTEM &system = parts.Call.System;
    parts.File = (uint8_t *)Kept_Alloc(system, (size_t)fileSize);
    if (!parts.File) return kNoMessage;
    if ((int64_t)stream.functions.read(parts.File, 1, (size_t)fileSize, stream.handle) != fileSize) return kNoMessage;
    DSHOW_DECODER *d = Decoder(s);

    parts.Stream = Kept_New<Q_CMemStream>(system, (const uint8_t *)parts.File, fileSize, (DWORD)0);
    if (!parts.Stream) return L"MP3変換用 Q_CMemStream の作成に失敗しました";
    AM_MEDIA_TYPE fileType = {};
    fileType.majortype = kStreamMajorType;
    fileType.subtype = kMpeg1AudioSubtype;
    parts.Reader = DShow_CreateMemReader(parts.Stream, &fileType);
    if (!parts.Reader) return L"MP3変換用 Q_CMemReader の作成に失敗しました";
    if (FAILED(WinAPI.CoCreateInstance(kNullRenderer, nullptr, CLSCTX_INPROC_SERVER, __uuidof(IBaseFilter),
                                       (void **)&parts.NullRenderer)))
        return L"MP3変換用 NullRender の作成に失敗しました";
    if (FAILED(WinAPI.CoCreateInstance(kFilterGraph, nullptr, CLSCTX_INPROC, __uuidof(IGraphBuilder),
                                       (void **)&parts.Graph)))
        return L"MP3変換用 IGraphBuilder の作成に失敗しました";
    parts.Grabber = DShow_CreateSampleGrabber();
    if (!parts.Grabber) return L"MP3変換用 Q_CSampleGrabber の作成に失敗しました";
    AM_MEDIA_TYPE pcmType = {};
    pcmType.majortype = QV_GUID_AUDIO_MAJOR_TYPE;
    pcmType.subtype = QV_GUID_PCM_SUBTYPE;
    if (FAILED(parts.Grabber->SetAcceptedMediaType(&pcmType)))
        return L"サンプルグラバフィルタのメディアタイプの設定に失敗しました";
    if (FAILED(parts.Graph->AddFilter(parts.Grabber, L"SampleGrabber")))
        return L"サンプルグラバフィルタのグラフへの追加に失敗しました";
    if (FAILED(parts.Graph->AddFilter(parts.Reader, L"MemFile")))
        return L"メモリファイルフィルタのグラフへの追加に失敗しました";
    // The graph's code runs on the thread, and so may the release of what it holds.
    TimedCall_HoldModuleOfObject(&parts.Call, parts.Graph);
    if (!TimedCall_Run(&parts.Call, kGivenUpBuild, nullptr, budget)) return L"グラフの構築に失敗しました";
    if (parts.BuildFailure) return parts.BuildFailure;

    AM_MEDIA_TYPE connected = {};
    if (FAILED(parts.Grabber->GetConnectedMediaType(&connected)))
        return L"音声が含まれていないか、オーディオフォーマットの取得に失敗しました。";
    const int waveFormat = IsEqualGUID(connected.formattype, kWaveFormatEx) && connected.pbFormat &&
                           connected.cbFormat >= sizeof(WAVEFORMAT) + sizeof(WORD);
    WAVEFORMATEX format = {};
    if (waveFormat) MoveBytes(&format, connected.pbFormat, connected.cbFormat < sizeof format ? connected.cbFormat : sizeof format);
    DShow_FreeMediaType(system, &connected);
    if (!waveFormat) return L"サポート外のストリームフォーマットです。";
    if (format.wFormatTag != WAVE_FORMAT_PCM || format.nChannels == 0 || format.nBlockAlign == 0)
        return L"サポート外のオーディオフォーマットです。";
    FillBytes(&s->OutFormat, 0, sizeof s->OutFormat);
    s->OutFormat.wFormatTag = WAVE_FORMAT_PCM;
    s->OutFormat.nChannels = format.nChannels;
    s->OutFormat.nSamplesPerSec = format.nSamplesPerSec;
    s->OutFormat.nBlockAlign = format.nBlockAlign;
    s->OutFormat.nAvgBytesPerSec = format.nBlockAlign * format.nSamplesPerSec;
    s->OutFormat.wBitsPerSample = (WORD)(format.nBlockAlign * 8 / format.nChannels);

    if (FAILED(parts.Grabber->SetCallback(SoundConvert_DShowGrabberCallback, s)))
        return L"コールバック関数を設定できません";
    d->Capacity = (int32_t)(fileSize * 10);
    d->Pcm = (uint8_t *)QV_ALLOC((size_t)d->Capacity);
    if (!d->Pcm) return L"PCMデータを格納するメモリ領域の確保に失敗しました";
    d->Size = 0;

    if (FAILED(parts.Graph->QueryInterface(__uuidof(IMediaFilter), (void **)&parts.MediaFilter)) ||
        FAILED(parts.MediaFilter->SetSyncSource(nullptr)))
        return L"IMediaFilter の取得に失敗しました";
    if (FAILED(parts.Graph->QueryInterface(__uuidof(IMediaControl), (void **)&parts.Control)))
        return L"IMediaControl の取得に失敗しました";
    if (FAILED(parts.Graph->QueryInterface(kMediaEventId, (void **)&parts.Event)))
        return L"IMediaEvent の取得に失敗しました";

    // The window's messages are pumped while the graph runs. A Run that fails, or a wait that ends any
    // other way than its time-out, ends the decoding.
    parts.Call.Run = RunGraph;
    const TIMED_CALL_END ran = TimedCall_Await(&parts.Call, kGivenUpRun, nullptr, budget, System_PumpMessages);
    if (ran != TIMED_CALL_ANSWERED) parts.StopRun = 1;
    if (ran == TIMED_CALL_PUMP_ENDED) return L"MP3変換の途中でソフトが終了しました";
    if (ran == TIMED_CALL_GIVEN_UP) return kNoMessage;
    if (FAILED(parts.Call.Result)) return L"MP3変換の途中でエラーが発生しました";
    if (!d->Pcm) return L"PCMデータを格納するメモリ領域の再確保に失敗しました";
    return nullptr;
}

}  // namespace

int SoundConvert_DShowOpen(SOUND_CONVERT_STATE *s, TIMED_BUDGET *budget)
{
    WinAPI_EnsureLoaded();
    if (!WinAPI.CoCreateInstance) return -1;
    DSHOW_DECODER *d = (DSHOW_DECODER *)QV_ALLOC_ZERO(sizeof(DSHOW_DECODER));
    if (!d) return -1;
    s->Platform.Decoder = d;
    GRAPH_PARTS *parts = TimedCall_NewRecord<GRAPH_PARTS>(nullptr, BuildGraph, LetGoOfParts);
    const wchar_t *failure = kNoMessage;
    if (parts) {
        failure = DecodeThroughGraph(s, *parts, budget);
        // The grabber calls back into the decoder record no more, also from a graph whose run was
        // given up and goes on for a while; what is left of the parts goes with the last owner.
        if (parts->Grabber) parts->Grabber->SetCallback(nullptr, nullptr);
        TimedCall_LetGo(&parts->Call);
    }
    if (failure) {
        if (failure != kNoMessage) Log_WriteUTF16(failure);
        SoundConvert_DShowClose(s);
        return -1;
    }
    s->Kind = QV_SOUNDCONVERT_DSHOW;
    s->BlockSize = s->OutFormat.nAvgBytesPerSec;
    return 0;
}

int SoundConvert_DShowDecodeStep(SOUND_CONVERT_STATE *s)
{
    DSHOW_DECODER *d = Decoder(s);
    if (d->ReadPosition >= d->Size) return -1;
    int64_t n = d->Size - d->ReadPosition;
    if (n > s->BlockSize) n = s->BlockSize;
    MoveBytes(s->Block, d->Pcm + d->ReadPosition, (size_t)n);
    s->BlockAvailable = n;
    d->ReadPosition += (int32_t)n;
    return 0;
}

int SoundConvert_DShowSeek(SOUND_CONVERT_STATE *s, int64_t sample)
{
    DSHOW_DECODER *d = Decoder(s);
    int64_t at = sample * s->OutFormat.nBlockAlign;
    if (at < 0) at = 0;
    if (at > d->Size) at = d->Size;  // past the end: the next step reports the end
    s->OutPosition = at;
    d->ReadPosition = (int32_t)at;
    s->BlockAvailable = s->BlockOffset = 0;
    return 0;
}

int64_t SoundConvert_DShowOutputSize(SOUND_CONVERT_STATE *s) { return Decoder(s)->Size; }

int SoundConvert_DShowClose(SOUND_CONVERT_STATE *s)
{
    DSHOW_DECODER *d = Decoder(s);
    if (!d) return 0;
    QV_FREE(d->Pcm);
    QV_FREE(d);
    s->Platform.Decoder = nullptr;
    return 0;
}
