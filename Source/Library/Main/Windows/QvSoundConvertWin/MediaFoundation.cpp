// The Media Foundation decoder: a source reader over the library's byte stream delivers PCM, which is
// kept per media sample and handed to the front end one block at a time. A read failure rebuilds the
// reader once on a fresh byte stream at the current position. Every call on the reader that a damaged
// stream may keep busy is a timed call; one given up, or a rebuild that fails, ends the sound.
#include "../QvSoundConvertWin.h"

#include "../../QvBase.h"
#include "../../QvLog.h"
#include "../../QvMemory.h"
#include "../QvSystemWin.h"
#include "../QvWinAPI.h"

volatile LONG MediaFoundationStarted;

namespace {

// The turn of a reader's making: a semaphore of one, made by the start and closed by the shutdown.
HANDLE ReaderMakingTurn;

constexpr GUID kMajorTypeKey = {0x48eba18e, 0xf8c9, 0x4687, {0xbf, 0x11, 0x0a, 0x74, 0xc9, 0xf9, 0x6a, 0x8f}};
constexpr GUID kSubtypeKey = {0xf7e34c9a, 0x42e8, 0x4714, {0xb7, 0x4b, 0xcb, 0x29, 0xd7, 0x2c, 0x35, 0xe5}};
constexpr GUID kDurationKey = {0x6c990d33, 0xbb8e, 0x477a, {0x85, 0x98, 0x0d, 0x5d, 0x96, 0xfc, 0xd8, 0x8a}};
constexpr GUID kTimeFormatNull = {};

constexpr DWORD kFirstAudioStream = (DWORD)MF_SOURCE_READER_FIRST_AUDIO_STREAM;
constexpr DWORD kMediaSource = (DWORD)MF_SOURCE_READER_MEDIASOURCE;
constexpr int64_t kUnitsPerSecond = 10000000;  // media time: 100 ns
constexpr int32_t kSampleBufferBytes = 4096;
constexpr int64_t kBlockBytes = 4096;

const wchar_t kFirstSampleRead[] = L"Media Foundation の最初のサンプルの読み込み";
const wchar_t kSampleRead[] = L"Media Foundation のサンプルの読み込み";
const wchar_t kReaderMove[] = L"Media Foundation の再生位置の移動";

MF_DECODER *Decoder(SOUND_CONVERT_STATE *s) { return (MF_DECODER *)s->Platform.Decoder; }

template <class T> void ReleaseOf(T *&object)
{
    if (object) object->Release();
    object = nullptr;
}

int64_t MeasureStream(SOUND_CONVERT_STATE *s)
{
    STREAM_DATA &stream = s->Stream;
    const int64_t at = stream.functions.tell(stream.handle);
    stream.functions.seek(stream.handle, 0, 2);
    const int64_t length = stream.functions.tell(stream.handle);
    stream.functions.seek(stream.handle, at, 0);
    return length;
}

PROPVARIANT PositionValue(int64_t time)
{
    PROPVARIANT position;
    PropVariantInit(&position);
    position.vt = VT_I8;
    position.hVal.QuadPart = time;
    return position;
}

// ---- The reader's timed calls: one record per reader's life, its thread kept between calls ----

enum { kCallRead, kCallMove };

}  // namespace

struct MF_TIMED_CALLS {
    TIMED_CALL Call;
    IMFSourceReader *Reader;  // a reference of the record's own
    int Kind;
    DWORD Stream;      // of the last read (any stream before the first)
    int64_t Position;
    MF_SAMPLE_READ Read;
    // A move answered and no read since. The reader's move answers once the source has reported the
    // new position, and some sources carry the move out on their own thread after that: one let go of
    // then takes the process down (Wine's media source frees its streams under the seek). A read
    // queues behind the move, so one read before the reader is let go of waits for it.
    int MoveUnread;
};

namespace {

HRESULT RunReaderCall(TIMED_CALL *call)
{
    MF_TIMED_CALLS *calls = reinterpret_cast<MF_TIMED_CALLS *>(call);
    if (calls->Kind == kCallMove) {
        const HRESULT hr = calls->Reader->SetCurrentPosition(kTimeFormatNull, PositionValue(calls->Position));
        calls->MoveUnread = SUCCEEDED(hr);
        return hr;
    }
    MF_SAMPLE_READ &read = calls->Read;
    const HRESULT hr = calls->Reader->ReadSample(calls->Stream, 0, nullptr, &read.Flags, &read.Time, &read.Sample);
    calls->MoveUnread = 0;
    return hr;
}

void LetGoOfReaderCalls(TIMED_CALL *call)
{
    MF_TIMED_CALLS *calls = reinterpret_cast<MF_TIMED_CALLS *>(call);
    ReleaseOf(calls->Read.Sample);
    // A move that answered after it was given up: its thread is here, and waits for the move itself.
    if (calls->MoveUnread && calls->Reader) {
        calls->Kind = kCallRead;
        RunReaderCall(call);
        ReleaseOf(calls->Read.Sample);
    }
    ReleaseOf(calls->Reader);
}

// Runs one call on the given reader (the record takes a reference to it); false when it gave no answer.
bool RunOnReader(MF_TIMED_CALLS *calls, IMFSourceReader *reader, const wchar_t *what, TIMED_BUDGET *budget)
{
    if (calls->Reader != reader) {
        reader->AddRef();
        ReleaseOf(calls->Reader);
        calls->Reader = reader;
        // The reader's code, which the calls run in and its release too.
        TimedCall_HoldModuleOfObject(&calls->Call, reader);
    }
    return TimedCall_Run(&calls->Call, what, calls->Call.Path, budget);
}

}  // namespace

MF_TIMED_CALLS *MediaFoundation_StartCalls(const wchar_t *path)
{
    WinAPI_EnsureLoaded();
    MF_TIMED_CALLS *calls = TimedCall_NewRecord<MF_TIMED_CALLS>(path, RunReaderCall, LetGoOfReaderCalls);
    if (!calls) return nullptr;
    calls->Stream = (DWORD)MF_SOURCE_READER_ANY_STREAM;
    TimedCall_Serve(&calls->Call);
    TimedCall_HoldModuleOf(&calls->Call, WinAPI.MfreadwriteModule);
    return calls;
}

HRESULT MediaFoundation_ReadSampleInTime(MF_TIMED_CALLS *calls, IMFSourceReader *reader, DWORD stream,
                                         const wchar_t *what, TIMED_BUDGET *budget, MF_SAMPLE_READ *out,
                                         bool *answered)
{
    *answered = true;
    *out = MF_SAMPLE_READ();
    if (!calls) return E_OUTOFMEMORY;
    calls->Kind = kCallRead;
    calls->Stream = stream;
    calls->Read = MF_SAMPLE_READ();
    if (!RunOnReader(calls, reader, what, budget)) {
        *answered = false;
        return E_FAIL;
    }
    *out = calls->Read;
    calls->Read.Sample = nullptr;
    return calls->Call.Result;
}

HRESULT MediaFoundation_SetPositionInTime(MF_TIMED_CALLS *calls, IMFSourceReader *reader, int64_t time,
                                          TIMED_BUDGET *budget, bool *answered)
{
    *answered = true;
    if (!calls) return reader->SetCurrentPosition(kTimeFormatNull, PositionValue(time));
    calls->Kind = kCallMove;
    calls->Position = time;
    *answered = RunOnReader(calls, reader, kReaderMove, budget);
    return *answered ? calls->Call.Result : E_FAIL;
}

void MediaFoundation_EndCalls(MF_TIMED_CALLS *&calls, int deletePath)
{
    if (!calls) return;
    // The last move waited for (a read given up leaves it to the thread, which lets go when it answers).
    if (calls->MoveUnread && !calls->Call.GivenUp && calls->Reader) {
        MF_SAMPLE_READ read;
        bool answered;
        MediaFoundation_ReadSampleInTime(calls, calls->Reader, calls->Stream, kSampleRead, nullptr, &read, &answered);
        ReleaseOf(read.Sample);
    }
    calls->Call.DeletePathAtEnd = deletePath;
    TimedCall_LetGo(&calls->Call);
    calls = nullptr;
}

namespace {

// The reader, its calls, both media types and the byte stream. The byte stream is cut off the state's
// stream before the reader goes: a reader may keep it after the decoder has gone.
void ReleaseReader(MF_DECODER *d)
{
    // The calls first: their last move is waited for by a read of the stream.
    MediaFoundation_EndCalls(d->Calls, 0);
    if (d->ByteStream) d->ByteStream->Detach();
    ReleaseOf(d->Reader);
    ReleaseOf(d->CurrentType);
    ReleaseOf(d->RequestedType);
    if (d->ByteStream) d->ByteStream->Release();
    d->ByteStream = nullptr;
}

// A call given up leaves the reader busy on another thread: the decoder lets go of it, and its sound
// ends there.
void GiveUpReader(MF_DECODER *d)
{
    ReleaseReader(d);
    d->Ended = 1;
}

MF_TIMED_CALLS *CallsOf(MF_DECODER *d)
{
    if (!d->Calls) d->Calls = MediaFoundation_StartCalls(nullptr);
    return d->Calls;
}

// Reads the next sample of the first audio stream; -1 when the call gave no answer (the sound ended).
int ReadNextSample(MF_DECODER *d, const wchar_t *what, TIMED_BUDGET *budget, MF_SAMPLE_READ *read, HRESULT *hr)
{
    bool answered = true;
    *hr = MediaFoundation_ReadSampleInTime(CallsOf(d), d->Reader, kFirstAudioStream, what, budget, read, &answered);
    if (answered) return 0;
    GiveUpReader(d);
    return -1;
}

// Sets the reader's position (100 ns); -1 when the call gave no answer (the sound ended).
int MoveReader(MF_DECODER *d, int64_t time, TIMED_BUDGET *budget = nullptr)
{
    bool answered = true;
    MediaFoundation_SetPositionInTime(CallsOf(d), d->Reader, time, budget, &answered);
    if (answered) return 0;
    GiveUpReader(d);
    return -1;
}

// The reader's creation is a timed call too: some damaged streams keep the system's parser busy for
// ever. A creation given up keeps its byte stream, cut off the state's stream, until it answers.
struct READER_MAKE {
    TIMED_CALL Call;
    decltype(WinAPI.MFCreateSourceReaderFromByteStream) Create;
    Q_SoundConvertMFByteStream *ByteStream;  // a reference of the record's own
    IMFSourceReader *Reader;
};

HRESULT MakeReader(TIMED_CALL *call)
{
    READER_MAKE *make = reinterpret_cast<READER_MAKE *>(call);
    const HRESULT hr = make->Create(make->ByteStream, nullptr, &make->Reader);
    if (FAILED(hr)) make->Reader = nullptr;
    return hr;
}

void LetGoOfReaderMake(TIMED_CALL *call)
{
    READER_MAKE *make = reinterpret_cast<READER_MAKE *>(call);
    ReleaseOf(make->Reader);
    ReleaseOf(make->ByteStream);
}

HRESULT CreateReaderInTime(MF_DECODER *d, TIMED_BUDGET *budget)
{
    READER_MAKE *make = TimedCall_NewRecord<READER_MAKE>(nullptr, MakeReader, LetGoOfReaderMake);
    if (!make) return E_OUTOFMEMORY;
    make->Create = WinAPI.MFCreateSourceReaderFromByteStream;
    TimedCall_HoldModuleOf(&make->Call, reinterpret_cast<const void *>(make->Create));
    TimedCall_HoldModuleOf(&make->Call, WinAPI.MfreadwriteModule);
    make->ByteStream = d->ByteStream;
    make->ByteStream->AddRef();
    HRESULT hr = E_FAIL;
    TIMED_BUDGET own;
    if (!budget) {
        TimedCall_StartBudget(&own);
        budget = &own;
    }
    const bool turn = MediaFoundation_EnterReaderMaking(budget);
    const bool answered = TimedCall_Run(&make->Call, L"Media Foundation のソースリーダーの作成", nullptr, budget);
    if (turn) MediaFoundation_LeaveReaderMaking();
    if (answered) {
        hr = make->Call.Result;
        d->Reader = make->Reader;
        make->Reader = nullptr;
    } else {
        d->ByteStream->Detach();
        d->Ended = 1;
    }
    TimedCall_LetGo(&make->Call);
    return hr;
}

// A byte stream over the state's stream with its worker, and a source reader over it that delivers
// PCM from the first audio stream; the WAVEFORMATEX of the current type comes back (CoTaskMemFree it).
HRESULT OpenReader(SOUND_CONVERT_STATE *s, int64_t length, TIMED_BUDGET *budget, WAVEFORMATEX **format)
{
    MF_DECODER *d = Decoder(s);
    *format = nullptr;
    d->ByteStream = SoundConvert_MFCreateByteStream(&s->Stream, length);
    if (!d->ByteStream) return E_OUTOFMEMORY;
    HRESULT hr = d->ByteStream->StartReadWorker();
    if (SUCCEEDED(hr)) hr = CreateReaderInTime(d, budget);
    if (SUCCEEDED(hr)) hr = WinAPI.MFCreateMediaType(&d->RequestedType);
    if (SUCCEEDED(hr)) hr = d->RequestedType->SetGUID(kMajorTypeKey, QV_GUID_AUDIO_MAJOR_TYPE);
    if (SUCCEEDED(hr)) hr = d->RequestedType->SetGUID(kSubtypeKey, QV_GUID_PCM_SUBTYPE);
    if (SUCCEEDED(hr)) hr = d->Reader->SetCurrentMediaType(kFirstAudioStream, nullptr, d->RequestedType);
    if (SUCCEEDED(hr)) hr = d->Reader->GetCurrentMediaType(kFirstAudioStream, &d->CurrentType);
    if (SUCCEEDED(hr)) hr = d->Reader->SetStreamSelection(kFirstAudioStream, TRUE);
    UINT32 size = 0;
    if (SUCCEEDED(hr)) hr = WinAPI.MFCreateWaveFormatExFromMFMediaType(d->CurrentType, format, &size, 0);
    return hr;
}

// Keeps the data of a media sample in the sample buffer (grown to its length plus 4096 when short).
int TakeSample(MF_DECODER *d, IMFSample *sample, int64_t skipBytes)
{
    IMFMediaBuffer *buffer = nullptr;
    BYTE *data = nullptr;
    DWORD length = 0;
    if (FAILED(sample->ConvertToContiguousBuffer(&buffer)) || FAILED(buffer->Lock(&data, nullptr, &length)) ||
        length == 0) {
        ReleaseOf(buffer);
        return -1;
    }
    int result = 0;
    if (d->SampleBufferSize < (int64_t)length) {
        QV_FREE(d->SampleBuffer);
        d->SampleBufferSize = 0;
        d->SampleBuffer = (uint8_t *)QV_ALLOC((size_t)length + kSampleBufferBytes);
        if (d->SampleBuffer) d->SampleBufferSize = (int32_t)length + kSampleBufferBytes;
        else result = -1;
    }
    if (result == 0) {
        MoveBytes(d->SampleBuffer, data, length);
        d->SampleHeld = (int32_t)length;
        d->SampleOffset = skipBytes < (int64_t)length ? (int32_t)skipBytes : (int32_t)length;
    }
    if (FAILED(buffer->Unlock())) result = -1;
    buffer->Release();
    return result;
}

// The reader again, on a fresh byte stream, at the position the front end has reached.
int RebuildReader(SOUND_CONVERT_STATE *s)
{
    MF_DECODER *d = Decoder(s);
    ReleaseReader(d);
    s->Stream.functions.seek(s->Stream.handle, 0, 2);
    const int64_t length = s->Stream.functions.tell(s->Stream.handle);
    s->Stream.functions.seek(s->Stream.handle, 0, 0);
    WAVEFORMATEX *format = nullptr;
    const HRESULT hr = OpenReader(s, length, nullptr, &format);
    if (format) WinAPI.CoTaskMemFree(format);
    if (FAILED(hr)) return -1;
    const int64_t frame = (s->OutPosition + s->BlockAvailable) / s->OutFormat.nBlockAlign;
    return MoveReader(d, frame * kUnitsPerSecond / s->OutFormat.nSamplesPerSec);
}

// A rebuild that failed ends the sound: whatever the reader had gone, and every later step and seek
// gives -1. A call given up has said so already.
int EndAfterFailedRebuild(MF_DECODER *d)
{
    if (!d->Ended)
        Log_WriteUTF16(L"Media Foundation のソースリーダーを作り直せなかったため、サウンドの読み込みを終えました\n");
    GiveUpReader(d);
    return -1;
}

// The first frame of a media sample, from its time stamp rounded to the nearest frame: the time stamps
// are truncated to 100 ns, so the exact product would put most samples a byte before their place.
int64_t FrameAt(SOUND_CONVERT_STATE *s, int64_t time)
{
    const int64_t scaled = time * (int64_t)s->OutFormat.nSamplesPerSec;
    return scaled >= 0 ? (scaled + kUnitsPerSecond / 2) / kUnitsPerSecond : -((-scaled + kUnitsPerSecond / 2) / kUnitsPerSecond);
}

// The reader was asked for PCM; anything else (float samples) would be delivered as the wrong numbers.
int IsIntegerPcm(const WAVEFORMATEX *format)
{
    if (format->wFormatTag == WAVE_FORMAT_PCM) return 1;
    if (format->wFormatTag != WAVE_FORMAT_EXTENSIBLE || format->cbSize < 22) return 0;
    return IsEqualGUID(((const WAVEFORMATEXTENSIBLE *)format)->SubFormat, QV_GUID_PCM_SUBTYPE);
}

}  // namespace

int MediaFoundation_Start()
{
    for (;;) {
        const LONG state = InterlockedCompareExchange(&MediaFoundationStarted, MEDIA_FOUNDATION_STARTING, 0);
        if (state == 0) break;
        if (state != MEDIA_FOUNDATION_STARTING) return state == 1 ? 0 : -1;
        WinAPI.Sleep(1);
    }
    const bool started = SUCCEEDED(WinAPI.MFStartup(0x20070, 0));
    if (!started) Log_WriteUTF16(L"MFStartup Error\n");
    else ReaderMakingTurn = WinAPI.CreateSemaphoreA(nullptr, 1, 1, nullptr);
    InterlockedExchange(&MediaFoundationStarted, started ? 1 : MEDIA_FOUNDATION_FAILED);
    return started ? 0 : -1;
}

int MediaFoundation_Shutdown()
{
    // A start that failed has nothing to shut down.
    if (InterlockedExchange(&MediaFoundationStarted, 0) == 1 && WinAPI.MFShutdown) WinAPI.MFShutdown();
    if (ReaderMakingTurn) WinAPI.CloseHandle(ReaderMakingTurn);
    ReaderMakingTurn = nullptr;
    return 0;
}

bool MediaFoundation_EnterReaderMaking(TIMED_BUDGET *budget)
{
    // Without the semaphore (the system could not make one) the makings go as they come.
    return !ReaderMakingTurn ||
           WinAPI.WaitForSingleObject(ReaderMakingTurn, TimedCall_BudgetLeft(budget)) == WAIT_OBJECT_0;
}

void MediaFoundation_LeaveReaderMaking()
{
    if (ReaderMakingTurn) WinAPI.ReleaseSemaphore(ReaderMakingTurn, 1, nullptr);
}

int SoundConvert_MFOpen(SOUND_CONVERT_STATE *s, TIMED_BUDGET *budget)
{
    WinAPI_EnsureLoaded();
    if (!WinAPI.MfplatModule || !WinAPI.MfreadwriteModule || !WinAPI.MFStartup ||
        !WinAPI.MFCreateSourceReaderFromByteStream || !WinAPI.MFCreateMediaType || !WinAPI.MFCreateAttributes ||
        !WinAPI.MFCreateAsyncResult || !WinAPI.MFInvokeCallback || !WinAPI.MFCreateWaveFormatExFromMFMediaType)
        return -1;
    const int64_t length = MeasureStream(s);
    if (MediaFoundation_Start() < 0) return -1;
    MF_DECODER *d = (MF_DECODER *)QV_ALLOC_ZERO(sizeof(MF_DECODER));
    if (!d) return -1;
    s->Platform.Decoder = d;

    WAVEFORMATEX *format = nullptr;
    HRESULT hr = OpenReader(s, length, budget, &format);
    MF_SAMPLE_READ read = {};
    if (SUCCEEDED(hr) && ReadNextSample(d, kFirstSampleRead, budget, &read, &hr) < 0) hr = E_FAIL;
    IMFSample *sample = read.Sample;
    const DWORD flags = read.Flags;
    int keepFirst = 0;
    if (SUCCEEDED(hr) && (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED)) {
        ReleaseOf(d->CurrentType);
        WinAPI.CoTaskMemFree(format);
        format = nullptr;
        UINT32 size = 0;
        hr = d->Reader->GetCurrentMediaType(kFirstAudioStream, &d->CurrentType);
        if (SUCCEEDED(hr)) hr = WinAPI.MFCreateWaveFormatExFromMFMediaType(d->CurrentType, &format, &size, 0);
        if (SUCCEEDED(hr) && MoveReader(d, 0, budget) < 0) hr = E_FAIL;
    } else if (SUCCEEDED(hr)) {
        // The sample read to settle the type is the start of the sound: it is kept, not dropped.
        keepFirst = sample != nullptr && !(flags & MF_SOURCE_READERF_ENDOFSTREAM);
    }
    PROPVARIANT duration;
    PropVariantInit(&duration);
    if (SUCCEEDED(hr)) hr = d->Reader->GetPresentationAttribute(kMediaSource, kDurationKey, &duration);
    if (SUCCEEDED(hr)) {
        d->Duration = (int64_t)duration.uhVal.QuadPart;
        d->SampleBuffer = (uint8_t *)QV_ALLOC(kSampleBufferBytes);
        if (d->SampleBuffer) d->SampleBufferSize = kSampleBufferBytes;
        else hr = E_OUTOFMEMORY;
    }
    if (SUCCEEDED(hr) && (format->nChannels == 0 || format->nSamplesPerSec == 0 || format->wBitsPerSample < 8 ||
                          !IsIntegerPcm(format)))
        hr = E_FAIL;
    if (SUCCEEDED(hr)) {
        s->OutFormat = SoundConvert_PcmFormat(format->nChannels, (int)format->nSamplesPerSec, format->wBitsPerSample);
        const int64_t align = s->OutFormat.nBlockAlign;
        s->BlockSize = (align + kBlockBytes - 1) / align * align;
        if (keepFirst && TakeSample(d, sample, 0) < 0) hr = E_FAIL;
    }
    ReleaseOf(sample);
    if (format) WinAPI.CoTaskMemFree(format);
    if (FAILED(hr)) {
        SoundConvert_MFClose(s);
        return -1;
    }
    s->Kind = QV_SOUNDCONVERT_MEDIA_FOUNDATION;
    return 0;
}

int SoundConvert_MFDecodeStep(SOUND_CONVERT_STATE *s)
{
    MF_DECODER *d = Decoder(s);
    if (d->Ended) return -1;
    while (d->SampleOffset >= d->SampleHeld) {
        MF_SAMPLE_READ read;
        HRESULT hr = S_OK;
        if (ReadNextSample(d, kSampleRead, nullptr, &read, &hr) < 0) return -1;
        if (FAILED(hr)) {
            if (RebuildReader(s) < 0) return EndAfterFailedRebuild(d);
            if (ReadNextSample(d, kSampleRead, nullptr, &read, &hr) < 0) return -1;
            if (FAILED(hr)) return -1;
        }
        IMFSample *sample = read.Sample;
        const DWORD flags = read.Flags;
        const LONGLONG time = read.Time;
        if (flags & MF_SOURCE_READERF_CURRENTMEDIATYPECHANGED) {
            ReleaseOf(sample);
            continue;
        }
        if ((flags & MF_SOURCE_READERF_ENDOFSTREAM) || !sample) {
            ReleaseOf(sample);
            return -1;
        }
        // Audio before the position the front end has reached (after a seek) is dropped: a whole
        // sample, or the head of the one that holds the target.
        const int64_t skip = s->OutPosition - FrameAt(s, time) * s->OutFormat.nBlockAlign;
        const int taken = TakeSample(d, sample, skip > 0 ? skip : 0);
        sample->Release();
        if (taken < 0) return -1;
    }
    int64_t n = d->SampleHeld - d->SampleOffset;
    if (n > s->BlockSize) n = s->BlockSize;
    MoveBytes(s->Block, d->SampleBuffer + d->SampleOffset, (size_t)n);
    d->SampleOffset += (int32_t)n;
    s->BlockAvailable = n;
    return 0;
}

int SoundConvert_MFSeek(SOUND_CONVERT_STATE *s, int64_t sample)
{
    MF_DECODER *d = Decoder(s);
    if (d->Ended) return -1;
    if (MoveReader(d, (int64_t)((uint64_t)sample * kUnitsPerSecond / s->OutFormat.nSamplesPerSec)) < 0) return -1;
    d->SampleOffset = d->SampleHeld = 0;
    s->BlockAvailable = s->BlockOffset = 0;
    s->OutPosition = sample * s->OutFormat.nBlockAlign;
    return 0;
}

int SoundConvert_MFHasFailed(SOUND_CONVERT_STATE *s) { return Decoder(s)->Ended; }

int64_t SoundConvert_MFOutputSize(SOUND_CONVERT_STATE *s)
{
    const int64_t bytes = (int64_t)s->OutFormat.nAvgBytesPerSec * Decoder(s)->Duration / kUnitsPerSecond;
    // A whole number of frames, as every other decoder reports.
    return bytes - bytes % s->OutFormat.nBlockAlign;
}

int SoundConvert_MFClose(SOUND_CONVERT_STATE *s)
{
    MF_DECODER *d = Decoder(s);
    if (!d) return 0;
    ReleaseReader(d);
    QV_FREE(d->SampleBuffer);
    QV_FREE(d);
    s->Platform.Decoder = nullptr;
    return 0;
}
