// The Windows sound decoders: ACM (with MP3), Media Foundation and DirectShow. Files in the
// QvSoundConvertWin folder; the front end reaches them through the SoundConvert_Platform_ functions.
#pragma once

#include "../QvSoundConvert.h"

#include <windows.h>
#include <mmreg.h>
#include <msacm.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <strmif.h>

#include "../QvThread.h"
#include "QvSystemWin.h"

// The ACM entry points, taken from msacm32.dll at start-up.
struct ACM_FUNCTIONS {
    HMODULE Module;
    decltype(&::acmFormatSuggest) acmFormatSuggest;
    decltype(&::acmStreamOpen) acmStreamOpen;
    decltype(&::acmStreamClose) acmStreamClose;
    decltype(&::acmMetrics) acmMetrics;
    decltype(&::acmStreamPrepareHeader) acmStreamPrepareHeader;
    decltype(&::acmStreamConvert) acmStreamConvert;
    decltype(&::acmStreamUnprepareHeader) acmStreamUnprepareHeader;
    decltype(&::acmStreamSize) acmStreamSize;
};

extern ACM_FUNCTIONS Acm;

struct MP3_FRAME_INFO {
    uint8_t LayerIndex;    // 0 Layer I, 1 Layer II, 2 Layer III
    uint8_t VersionIndex;  // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
    uint8_t BitRateIndex;
    uint8_t SampleRateIndex;
    uint8_t Padding;
    uint8_t Channels;
    int32_t SampleRate;
    int32_t BitRate;       // kbit/s
    int32_t FrameLength;   // bytes, header included
    int32_t SamplesPerFrame;
};

// 0, -1 for a reserved version or layer, bit-rate index 15 or sample-rate index 3, -2 without sync.
int SoundConvert_ParseMp3FrameHeader(const uint8_t header[4], MP3_FRAME_INFO *info);

// What the MP3 frame scan found: the first frame (its position -1 when there is none) of the highest
// sample rate, the samples of every frame, and where the last frame ends.
struct MP3_FRAME_SCAN {
    MP3_FRAME_INFO First;
    int64_t FirstPosition;
    int64_t TotalSamples;
    int64_t DataEnd;
};
// Scans the state's stream from the start to the limit for frames that follow one another, in two
// passes (the highest rate, then the first frame of it); -1 when a frame after the first changes its
// channels or rate, or the scan's window cannot be had. The stream is left anywhere.
int SoundConvert_ScanMp3Frames(SOUND_CONVERT_STATE *state, int64_t start, int64_t limit, MP3_FRAME_SCAN *result);
int SoundConvert_AcmWaveOpen(SOUND_CONVERT_STATE *state);
int SoundConvert_Mp3Open(SOUND_CONVERT_STATE *state);
int SoundConvert_AcmDecodeStep(SOUND_CONVERT_STATE *state);
int SoundConvert_AcmSeek(SOUND_CONVERT_STATE *state, int64_t sample);
int64_t SoundConvert_AcmOutputSize(SOUND_CONVERT_STATE *state);
int SoundConvert_AcmClose(SOUND_CONVERT_STATE *state);

// The audio major type and the PCM subtype, the same GUIDs in Media Foundation and DirectShow.
constexpr GUID QV_GUID_AUDIO_MAJOR_TYPE = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID QV_GUID_PCM_SUBTYPE = {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// ---- Media Foundation (MediaFoundation.cpp, MFByteStream.cpp) ----

// Media Foundation's start, shared by this decoder and the movie player: MFStartup runs once, on the
// first thread that needs it, and every other thread waits until it has returned before it makes a
// reader. 0 once started, -1 when it could not start (logged once; no later call tries again until
// the shutdown). The library's end shuts it down once every reader has gone.
int MediaFoundation_Start();
int MediaFoundation_Shutdown();
// Source readers are made one at a time in the process, by both back ends: under Wine, four made at
// once (movies queued together, each on a loader thread) all waited for ever, and the sources left so
// crashed the process as it ended. A making waits its turn within its budget and then runs as a
// timed call within what is left of it; false when the budget ran out first (the call, run with the
// budget spent, then gives up with its line). Leave only after an enter that gave true.
bool MediaFoundation_EnterReaderMaking(TIMED_BUDGET *budget);
void MediaFoundation_LeaveReaderMaking();
// Process-wide: 0 before the start (and after the shutdown), MEDIA_FOUNDATION_STARTING while a thread
// runs MFStartup, 1 once it has started, MEDIA_FOUNDATION_FAILED when it could not.
constexpr LONG MEDIA_FOUNDATION_STARTING = 2;
constexpr LONG MEDIA_FOUNDATION_FAILED = 3;
extern volatile LONG MediaFoundationStarted;

// What one ReadSample gives.
struct MF_SAMPLE_READ {
    DWORD Flags;
    LONGLONG Time;
    IMFSample *Sample;
};
// A source reader's ReadSample and SetCurrentPosition as timed calls (QvSystemWin.h), served one after
// another by a thread kept for them: a decoder that cannot finish a stream may stop answering at any
// read. Used by the sound decoder and the movie player. Made with the path the calls name in the log
// (null: none); each call names the reader it works on, and the record keeps a reference to it. A call
// that gives no answer (*answered false) leaves the reader busy on the record's thread: it must not be
// used again, nor the record, which MediaFoundation_EndCalls then lets go of.
struct MF_TIMED_CALLS;
MF_TIMED_CALLS *MediaFoundation_StartCalls(const wchar_t *path);
HRESULT MediaFoundation_ReadSampleInTime(MF_TIMED_CALLS *calls, IMFSourceReader *reader, DWORD stream,
                                         const wchar_t *what, TIMED_BUDGET *budget, MF_SAMPLE_READ *read,
                                         bool *answered);
// Sets the reader's position in 100-ns units; its result (E_FAIL when it gave no answer).
HRESULT MediaFoundation_SetPositionInTime(MF_TIMED_CALLS *calls, IMFSourceReader *reader, int64_t time,
                                       TIMED_BUDGET *budget, bool *answered);
// Lets go of the record and clears the pointer; deletePath: the path is a temporary copy, deleted once
// the record's reader is let go of.
void MediaFoundation_EndCalls(MF_TIMED_CALLS *&calls, int deletePath);

// The library's byte stream over a STREAM_DATA: Media Foundation's source reader reads the decoder's
// stream through it. Asynchronous reads are served by a worker thread of its own; one lock guards the
// stream and the request fields, and is left before the reader's callback runs. A reader call given up
// may use it after the library has ended: it lives in the process heap and calls only the system
// functions it took when it was made (KEPT_SYSTEM); the decoder cuts it off its STREAM_DATA first.
class Q_SoundConvertMFByteStream : public IMFByteStream {
public:
    Q_SoundConvertMFByteStream(STREAM_DATA *stream, int64_t length);
    virtual ~Q_SoundConvertMFByteStream();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD *capabilities) override;
    HRESULT STDMETHODCALLTYPE GetLength(QWORD *length) override;
    HRESULT STDMETHODCALLTYPE SetLength(QWORD length) override;
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(QWORD *position) override;
    HRESULT STDMETHODCALLTYPE SetCurrentPosition(QWORD position) override;
    HRESULT STDMETHODCALLTYPE IsEndOfStream(BOOL *end) override;
    HRESULT STDMETHODCALLTYPE Read(BYTE *destination, ULONG size, ULONG *bytesRead) override;
    HRESULT STDMETHODCALLTYPE BeginRead(BYTE *destination, ULONG size, IMFAsyncCallback *callback,
                                        IUnknown *callerState) override;
    HRESULT STDMETHODCALLTYPE EndRead(IMFAsyncResult *result, ULONG *bytesRead) override;
    HRESULT STDMETHODCALLTYPE Write(const BYTE *source, ULONG size, ULONG *written) override;
    HRESULT STDMETHODCALLTYPE BeginWrite(const BYTE *source, ULONG size, IMFAsyncCallback *callback,
                                         IUnknown *callerState) override;
    HRESULT STDMETHODCALLTYPE EndWrite(IMFAsyncResult *result, ULONG *written) override;
    HRESULT STDMETHODCALLTYPE Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD flags,
                                   QWORD *position) override;
    HRESULT STDMETHODCALLTYPE Flush() override;
    HRESULT STDMETHODCALLTYPE Close() override;

    HRESULT StartReadWorker();
    // Cuts the byte stream off its STREAM_DATA and stops the worker: a reader may keep the byte stream
    // after the state has gone, and every read or seek then fails.
    void Detach();

    // The record, open to the tests.
    KEPT_SYSTEM System;
    decltype(&::MFCreateAsyncResult) CreateAsyncResult;
    decltype(&::MFInvokeCallback) InvokeCallback;
    volatile LONG RefCount;
    int ReadPending;
    IMFAsyncResult *PendingResult;
    BYTE *ReadDestination;
    int32_t ReadSize;
    int32_t BytesRead;
    STREAM_DATA *Stream;  // null once detached
    int64_t Length;
    IMFAttributes *Attributes;
    KEPT_LOCK Lock;
    HANDLE WorkerThread;
    HANDLE WakeEvent;
    volatile LONG StopRequest;
    volatile LONG WorkerEnded;

private:
    static DWORD WINAPI ReadWorkerThread(void *parameter);
};

// A new byte stream with one reference, in the process heap, or null when memory runs out.
Q_SoundConvertMFByteStream *SoundConvert_MFCreateByteStream(STREAM_DATA *stream, int64_t length);

struct MF_DECODER {
    IMFSourceReader *Reader;
    IMFMediaType *CurrentType;
    IMFMediaType *RequestedType;  // audio, PCM
    Q_SoundConvertMFByteStream *ByteStream;
    MF_TIMED_CALLS *Calls;  // the reader's reads and moves; null before the first
    int Ended;              // a rebuild failed or a call was given up: every later step and seek gives -1
    int64_t Duration;  // 100 ns
    int32_t SampleBufferSize;
    uint8_t *SampleBuffer;  // the last media sample's data
    int32_t SampleOffset;
    int32_t SampleHeld;
};

// The byte stream reads through the state's own STREAM_DATA: the state stays in place while open. The
// reader's making and first sample take their time from the load's budget.
int SoundConvert_MFOpen(SOUND_CONVERT_STATE *state, TIMED_BUDGET *budget);
int SoundConvert_MFDecodeStep(SOUND_CONVERT_STATE *state);
int SoundConvert_MFSeek(SOUND_CONVERT_STATE *state, int64_t sample);
int64_t SoundConvert_MFOutputSize(SOUND_CONVERT_STATE *state);
int SoundConvert_MFClose(SOUND_CONVERT_STATE *state);
int SoundConvert_MFHasFailed(SOUND_CONVERT_STATE *state);

// ---- DirectShow (DShow.cpp, DShowFilters.cpp) ----

// Decodes the whole stream at set-up through a filter graph that ends in the library's sample grabber
// and the null renderer; reads are then copies out of the decoded PCM.
struct DSHOW_DECODER {
    uint8_t *Pcm;  // the decoded PCM in the output format
    int32_t Capacity;
    int32_t Size;
    int32_t ReadPosition;
};

// The graph's building and its run take their time from the load's budget.
int SoundConvert_DShowOpen(SOUND_CONVERT_STATE *state, TIMED_BUDGET *budget);
// Keeps the PCM of every sample that passes the grabber (user: the decoder's state); streaming thread.
int SoundConvert_DShowGrabberCallback(IMediaSample *sample, REFERENCE_TIME *start, REFERENCE_TIME *stop,
                                      BOOL typeChanged, void *user);
// The filter's first pin of the direction (0 input, 1 output), with a reference; null when none.
IPin *SoundConvert_DShowGetPin(IBaseFilter *filter, int direction);
int SoundConvert_DShowDecodeStep(SOUND_CONVERT_STATE *state);
int SoundConvert_DShowSeek(SOUND_CONVERT_STATE *state, int64_t sample);
int64_t SoundConvert_DShowOutputSize(SOUND_CONVERT_STATE *state);
int SoundConvert_DShowClose(SOUND_CONVERT_STATE *state);
