// The Media Foundation decoder: a source reader over the library's byte stream delivers PCM, which is
// kept per media sample and handed to the front end one block at a time. A read failure rebuilds the
// reader once on a fresh byte stream at the current position.
#include "../QvSoundConvertWin.h"

#include "../../QvBase.h"
#include "../../QvMemory.h"
#include "../QvSystemWin.h"
#include "../QvWinAPI.h"

int MediaFoundationStarted;

namespace {

constexpr GUID kMajorTypeKey = {0x48eba18e, 0xf8c9, 0x4687, {0xbf, 0x11, 0x0a, 0x74, 0xc9, 0xf9, 0x6a, 0x8f}};
constexpr GUID kSubtypeKey = {0xf7e34c9a, 0x42e8, 0x4714, {0xb7, 0x4b, 0xcb, 0x29, 0xd7, 0x2c, 0x35, 0xe5}};
constexpr GUID kDurationKey = {0x6c990d33, 0xbb8e, 0x477a, {0x85, 0x98, 0x0d, 0x5d, 0x96, 0xfc, 0xd8, 0x8a}};
constexpr GUID kTimeFormatNull = {};

constexpr DWORD kFirstAudioStream = (DWORD)MF_SOURCE_READER_FIRST_AUDIO_STREAM;
constexpr DWORD kMediaSource = (DWORD)MF_SOURCE_READER_MEDIASOURCE;
constexpr int64_t kUnitsPerSecond = 10000000;  // media time: 100 ns
constexpr int32_t kSampleBufferBytes = 4096;
constexpr int64_t kBlockBytes = 4096;

MF_DECODER *Decoder(SOUND_CONVERT_STATE *s) { return (MF_DECODER *)s->Platform.Decoder; }

template <class T> void ReleaseOf(T *&object)
{
    if (object) object->Release();
    object = nullptr;
}

// The reader, both media types and the byte stream (the stream's worker stops with its last reference).
void ReleaseReader(MF_DECODER *d)
{
    ReleaseOf(d->Reader);
    ReleaseOf(d->CurrentType);
    ReleaseOf(d->RequestedType);
    if (d->ByteStream) d->ByteStream->Release();
    d->ByteStream = nullptr;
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

void SetReaderPosition(IMFSourceReader *reader, int64_t time)
{
    PROPVARIANT position;
    PropVariantInit(&position);
    position.vt = VT_I8;
    position.hVal.QuadPart = time;
    reader->SetCurrentPosition(kTimeFormatNull, position);
}

// The reader's creation and its first sample are timed calls: some damaged streams keep the system's
// parser busy for ever. The reader reads through the library's byte stream, so the records lean on the
// library; a call given up cuts the byte stream off the state's stream, which goes with the state.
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

HRESULT CreateReaderInTime(MF_DECODER *d)
{
    READER_MAKE *make = TimedCall_NewRecord<READER_MAKE>(nullptr, MakeReader, LetGoOfReaderMake, 1);
    if (!make) return E_OUTOFMEMORY;
    make->Create = WinAPI.MFCreateSourceReaderFromByteStream;
    TimedCall_HoldModuleOf(&make->Call, reinterpret_cast<const void *>(make->Create));
    TimedCall_HoldModuleOf(&make->Call, WinAPI.MfreadwriteModule);
    make->ByteStream = d->ByteStream;
    make->ByteStream->AddRef();
    HRESULT hr = E_FAIL;
    if (TimedCall_Run(&make->Call, L"Media Foundation のソースリーダーの作成", nullptr)) {
        hr = make->Call.Result;
        d->Reader = make->Reader;
        make->Reader = nullptr;
    } else {
        d->ByteStream->Detach();
    }
    TimedCall_LetGo(&make->Call);
    return hr;
}

HRESULT ReadFirstSampleInTime(MF_DECODER *d, MF_SAMPLE_READ *read)
{
    bool answered = true;
    const HRESULT hr = MediaFoundation_ReadSampleInTime(d->Reader, kFirstAudioStream,
                                                        L"Media Foundation の最初のサンプルの読み込み", nullptr, 0, 1, read,
                                                        &answered);
    if (!answered) d->ByteStream->Detach();
    return hr;
}

// A byte stream over the state's stream with its worker, and a source reader over it that delivers
// PCM from the first audio stream; the WAVEFORMATEX of the current type comes back (CoTaskMemFree it).
HRESULT OpenReader(SOUND_CONVERT_STATE *s, int64_t length, WAVEFORMATEX **format)
{
    MF_DECODER *d = Decoder(s);
    *format = nullptr;
    d->ByteStream = SoundConvert_MFCreateByteStream(&s->Stream, length);
    if (!d->ByteStream) return E_OUTOFMEMORY;
    HRESULT hr = d->ByteStream->StartReadWorker();
    if (SUCCEEDED(hr)) hr = CreateReaderInTime(d);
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
    const HRESULT hr = OpenReader(s, length, &format);
    if (format) WinAPI.CoTaskMemFree(format);
    if (FAILED(hr)) return -1;
    const int64_t frame = (s->OutPosition + s->BlockAvailable) / s->OutFormat.nBlockAlign;
    SetReaderPosition(d->Reader, frame * kUnitsPerSecond / s->OutFormat.nSamplesPerSec);
    return 0;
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

namespace {

struct SAMPLE_READ {
    TIMED_CALL Call;
    IMFSourceReader *Reader;  // a reference of the record's own
    DWORD Stream;
    MF_SAMPLE_READ Read;
};

HRESULT ReadOneSample(TIMED_CALL *call)
{
    SAMPLE_READ *read = reinterpret_cast<SAMPLE_READ *>(call);
    return read->Reader->ReadSample(read->Stream, 0, nullptr, &read->Read.Flags, &read->Read.Time, &read->Read.Sample);
}

void LetGoOfSampleRead(TIMED_CALL *call)
{
    SAMPLE_READ *read = reinterpret_cast<SAMPLE_READ *>(call);
    ReleaseOf(read->Read.Sample);
    ReleaseOf(read->Reader);
}

}  // namespace

HRESULT MediaFoundation_ReadSampleInTime(IMFSourceReader *reader, DWORD stream, const wchar_t *what,
                                         const wchar_t *path, int deletePath, int leansOnLibrary,
                                         MF_SAMPLE_READ *out, bool *answered)
{
    *answered = true;
    *out = MF_SAMPLE_READ();
    SAMPLE_READ *read = TimedCall_NewRecord<SAMPLE_READ>(path, ReadOneSample, LetGoOfSampleRead, leansOnLibrary);
    if (!read) return E_OUTOFMEMORY;
    read->Reader = reader;
    reader->AddRef();
    read->Stream = stream;
    // The reader's code, which the call runs in and its release too.
    TimedCall_HoldModuleOfObject(&read->Call, reader);
    TimedCall_HoldModuleOf(&read->Call, WinAPI.MfreadwriteModule);
    HRESULT hr = E_FAIL;
    if (TimedCall_Run(&read->Call, what, path)) {
        hr = read->Call.Result;
        *out = read->Read;
        read->Read.Sample = nullptr;
    } else {
        *answered = false;
        read->Call.DeletePathAtEnd = deletePath;
    }
    TimedCall_LetGo(&read->Call);
    return hr;
}

int MediaFoundation_Shutdown()
{
    if (!MediaFoundationStarted) return 0;
    MediaFoundationStarted = 0;
    if (WinAPI.MFShutdown) WinAPI.MFShutdown();
    return 0;
}

int SoundConvert_MFOpen(SOUND_CONVERT_STATE *s)
{
    WinAPI_EnsureLoaded();
    if (!WinAPI.MfplatModule || !WinAPI.MfreadwriteModule || !WinAPI.MFStartup ||
        !WinAPI.MFCreateSourceReaderFromByteStream || !WinAPI.MFCreateMediaType || !WinAPI.MFCreateAttributes ||
        !WinAPI.MFCreateAsyncResult || !WinAPI.MFInvokeCallback || !WinAPI.MFCreateWaveFormatExFromMFMediaType)
        return -1;
    const int64_t length = MeasureStream(s);
    if (!MediaFoundationStarted) {
        MediaFoundationStarted = 1;
        if (FAILED(WinAPI.MFStartup(0x20070, 0))) return -1;
    }
    MF_DECODER *d = (MF_DECODER *)QV_ALLOC_ZERO(sizeof(MF_DECODER));
    if (!d) return -1;
    s->Platform.Decoder = d;

    WAVEFORMATEX *format = nullptr;
    HRESULT hr = OpenReader(s, length, &format);
    MF_SAMPLE_READ read = {};
    if (SUCCEEDED(hr)) hr = ReadFirstSampleInTime(d, &read);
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
        if (SUCCEEDED(hr)) SetReaderPosition(d->Reader, 0);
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
    while (d->SampleOffset >= d->SampleHeld) {
        IMFSample *sample = nullptr;
        DWORD flags = 0;
        LONGLONG time = 0;
        HRESULT hr = d->Reader->ReadSample(kFirstAudioStream, 0, nullptr, &flags, &time, &sample);
        if (FAILED(hr)) {
            if (RebuildReader(s) < 0) return -1;
            hr = d->Reader->ReadSample(kFirstAudioStream, 0, nullptr, &flags, &time, &sample);
            if (FAILED(hr)) return -1;
        }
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
    SetReaderPosition(d->Reader, (int64_t)((uint64_t)sample * kUnitsPerSecond / s->OutFormat.nSamplesPerSec));
    d->SampleOffset = d->SampleHeld = 0;
    s->BlockAvailable = s->BlockOffset = 0;
    s->OutPosition = sample * s->OutFormat.nBlockAlign;
    return 0;
}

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
