// The byte stream that Media Foundation's source reader reads the decoder's STREAM_DATA through.
// Synchronous reads run on the caller's thread; an asynchronous read is handed to a worker thread of
// the stream's own, which reads and then invokes the reader's callback with the lock left (the
// callback calls EndRead, which takes it). Nothing here uses the system-function table or the
// library's heaps once the byte stream is made.
#include "../QvSoundConvertWin.h"

#include "../QvWinAPI.h"

namespace {

// The longest the worker goes without looking at StopRequest: Close sets that flag but does not
// signal WakeEvent.
constexpr DWORD kWorkerPollMs = 16;
constexpr DWORD kCloseSleepMs = 2;

// Holds the lock to the end of the scope, so the early returns below cannot keep it.
struct Locked {
    explicit Locked(KEPT_LOCK *lock) : lock(lock) { KeptLock_Enter(lock); }
    ~Locked() { KeptLock_Leave(lock); }
    KEPT_LOCK *lock;
};

}  // namespace

// The stream starts with one reference, the caller's, and without a worker: StartReadWorker has to
// succeed before BeginRead can be served.
Q_SoundConvertMFByteStream *SoundConvert_MFCreateByteStream(STREAM_DATA *stream, int64_t length)
{
    return Kept_Make<Q_SoundConvertMFByteStream>(stream, length);
}

Q_SoundConvertMFByteStream::Q_SoundConvertMFByteStream(STREAM_DATA *stream, int64_t length)
    : System(), CreateAsyncResult(nullptr), InvokeCallback(nullptr), RefCount(1), ReadPending(0),
      PendingResult(nullptr), ReadDestination(nullptr), ReadSize(0), BytesRead(0), Stream(stream), Length(length),
      Attributes(nullptr), Lock(), WorkerThread(nullptr), WakeEvent(nullptr), StopRequest(0), WorkerEnded(0)
{
    // Filled first, since KeptLock_Init is handed this table.
    KeptSystem_Take(&System);
    CreateAsyncResult = WinAPI.MFCreateAsyncResult;
    InvokeCallback = WinAPI.MFInvokeCallback;
    KeptLock_Init(&Lock, System);
    if (WinAPI.MFCreateAttributes) WinAPI.MFCreateAttributes(&Attributes, 0);
}

Q_SoundConvertMFByteStream::~Q_SoundConvertMFByteStream()
{
    // The worker uses the lock and the pending result, so it has to be gone before either is let
    // go.
    Close();
    if (Attributes) Attributes->Release();
    // Still set when a read was begun and its EndRead never came.
    if (PendingResult) PendingResult->Release();
    KeptLock_Delete(&Lock);
}

HRESULT Q_SoundConvertMFByteStream::QueryInterface(REFIID id, void **object)
{
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    if (IsEqualIID(id, __uuidof(IMFByteStream)) || IsEqualIID(id, __uuidof(IUnknown))) {
        *object = static_cast<IMFByteStream *>(this);
        AddRef();
        return S_OK;
    }
    // The attributes are a separate object, so the reference handed out is counted there and not
    // in RefCount.
    if (IsEqualIID(id, __uuidof(IMFAttributes)) && Attributes) {
        *object = Attributes;
        Attributes->AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG Q_SoundConvertMFByteStream::AddRef() { return (ULONG)InterlockedIncrement(&RefCount); }

ULONG Q_SoundConvertMFByteStream::Release()
{
    const LONG count = InterlockedDecrement(&RefCount);
    if (count != 0) return (ULONG)count;
    RefCount = 1;  // the destructor's own calls must not come back here
    Kept_Delete(this);
    return 0;
}

HRESULT Q_SoundConvertMFByteStream::GetCapabilities(DWORD *capabilities)
{
    if (!capabilities) return E_INVALIDARG;
    *capabilities = MFBYTESTREAM_IS_READABLE | MFBYTESTREAM_IS_SEEKABLE;
    return S_OK;
}

HRESULT Q_SoundConvertMFByteStream::GetLength(QWORD *length)
{
    if (!length) return E_INVALIDARG;
    *length = (QWORD)Length;
    return S_OK;
}

HRESULT Q_SoundConvertMFByteStream::SetLength(QWORD) { return E_NOTIMPL; }

HRESULT Q_SoundConvertMFByteStream::GetCurrentPosition(QWORD *position)
{
    if (!position) return E_INVALIDARG;
    Locked hold(&Lock);
    if (!Stream) return E_FAIL;
    *position = (QWORD)Stream->functions.tell(Stream->handle);
    return S_OK;
}

HRESULT Q_SoundConvertMFByteStream::SetCurrentPosition(QWORD position)
{
    return Seek(msoBegin, (LONGLONG)position, 0, nullptr);
}

// The end is judged against the length given at creation: with a Length of 1000, position 999
// gives FALSE and 1000 gives TRUE.
HRESULT Q_SoundConvertMFByteStream::IsEndOfStream(BOOL *end)
{
    if (!end) return E_INVALIDARG;
    Locked hold(&Lock);
    if (!Stream) return E_FAIL;
    *end = Stream->functions.tell(Stream->handle) >= Length ? TRUE : FALSE;
    return S_OK;
}

HRESULT Q_SoundConvertMFByteStream::Read(BYTE *destination, ULONG size, ULONG *bytesRead)
{
    Locked hold(&Lock);
    // A pending read and this one would move the same stream position; a null Stream means Detach
    // has run.
    if (ReadPending || !Stream) return E_FAIL;
    const size_t got = Stream->functions.read(destination, 1, size, Stream->handle);
    // A short count, or 0 at the end of the data, still goes back with S_OK.
    if (bytesRead) *bytesRead = (ULONG)got;
    return S_OK;
}

// Only records the request and wakes the worker. One read may be pending at a time, from here
// until its EndRead, and the destination has to stay valid meanwhile.
HRESULT Q_SoundConvertMFByteStream::BeginRead(BYTE *destination, ULONG size, IMFAsyncCallback *callback,
                                              IUnknown *callerState)
{
    Locked hold(&Lock);
    if (ReadPending || !Stream) return E_FAIL;
    IMFAsyncResult *result = nullptr;
    if (!CreateAsyncResult) return E_FAIL;
    const HRESULT made = CreateAsyncResult(nullptr, callback, callerState, &result);
    if (FAILED(made)) return made;
    // The reference from the creation is kept here until EndRead or the destructor releases it.
    PendingResult = result;
    ReadDestination = destination;
    ReadSize = (int32_t)size;
    BytesRead = 0;
    ReadPending = 1;
    // The worker ends for good if it wakes and finds no read pending. The lock, still held here,
    // keeps it from looking before the fields are complete.
    System.SetEvent(WakeEvent);
    return S_OK;
}

HRESULT Q_SoundConvertMFByteStream::EndRead(IMFAsyncResult *result, ULONG *bytesRead)
{
    Locked hold(&Lock);
    // Only the result of the read in progress is accepted, so a second EndRead for the same read
    // fails.
    if (!ReadPending || result != PendingResult) return E_FAIL;
    if (bytesRead) *bytesRead = (ULONG)BytesRead;
    PendingResult->Release();
    PendingResult = nullptr;
    ReadPending = 0;
    return S_OK;
}

HRESULT Q_SoundConvertMFByteStream::Write(const BYTE *, ULONG, ULONG *) { return E_NOTIMPL; }
HRESULT Q_SoundConvertMFByteStream::BeginWrite(const BYTE *, ULONG, IMFAsyncCallback *, IUnknown *) { return E_NOTIMPL; }
HRESULT Q_SoundConvertMFByteStream::EndWrite(IMFAsyncResult *, ULONG *) { return E_NOTIMPL; }
HRESULT Q_SoundConvertMFByteStream::Flush() { return E_NOTIMPL; }

HRESULT Q_SoundConvertMFByteStream::Seek(MFBYTESTREAM_SEEK_ORIGIN origin, LONGLONG offset, DWORD, QWORD *position)
{
    Locked hold(&Lock);
    if (origin != msoBegin && origin != msoCurrent) return E_INVALIDARG;
    if (!Stream) return E_FAIL;
    // The worker owns the stream position until the pending read has been ended.
    if (ReadPending) return S_OK;
    // The stream's seek takes the origins of fseek: 0 counts from the start, 1 from the current
    // position.
    Stream->functions.seek(Stream->handle, offset, origin == msoBegin ? 0 : 1);
    if (position) *position = (QWORD)Stream->functions.tell(Stream->handle);
    return S_OK;
}

// Ends the worker and waits for it, so it must run on another thread than the worker's. Without a
// worker, or when called again, it returns at once.
HRESULT Q_SoundConvertMFByteStream::Close()
{
    if (!WorkerThread) return S_OK;
    KeptLock_Enter(&Lock);
    StopRequest = 1;
    // Left before the wait, because the worker needs the lock to see the stop and end.
    KeptLock_Leave(&Lock);
    while (!WorkerEnded) System.Sleep(kCloseSleepMs);
    // WorkerEnded is set just before the thread returns; this waits for the return itself.
    System.WaitForSingleObject(WorkerThread, INFINITE);
    System.CloseHandle(WorkerThread);
    System.CloseHandle(WakeEvent);
    WorkerThread = nullptr;
    WakeEvent = nullptr;
    return S_OK;
}

void Q_SoundConvertMFByteStream::Detach()
{
    // Taking the lock waits out a read in progress. From then on the methods that need the stream
    // give E_FAIL, and its owner may reuse it while a reader still holds this object.
    KeptLock_Enter(&Lock);
    Stream = nullptr;
    KeptLock_Leave(&Lock);
    Close();
}

HRESULT Q_SoundConvertMFByteStream::StartReadWorker()
{
    // An auto-reset event, unsignalled at first: one SetEvent lets the worker through once.
    WakeEvent = System.CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!WakeEvent) return E_FAIL;
    StopRequest = WorkerEnded = 0;
    // The thread gets this object without a reference of its own; the destructor's Close keeps the
    // memory in place until it has ended.
    WorkerThread = System.CreateThread(nullptr, 0, ReadWorkerThread, this, 0, nullptr);
    if (!WorkerThread) {
        // Close does nothing without a thread, so the event has to be closed here.
        System.CloseHandle(WakeEvent);
        WakeEvent = nullptr;
        return E_FAIL;
    }
    return S_OK;
}

DWORD WINAPI Q_SoundConvertMFByteStream::ReadWorkerThread(void *parameter)
{
    Q_SoundConvertMFByteStream *self = (Q_SoundConvertMFByteStream *)parameter;
    for (;;) {
        DWORD wait;
        // A timeout with no stop asked for goes round again; with StopRequest set, the loop is
        // left with WAIT_TIMEOUT and the test below ends the thread.
        do {
            wait = self->System.WaitForSingleObject(self->WakeEvent, kWorkerPollMs);
        } while (wait == WAIT_TIMEOUT && !self->StopRequest);
        KeptLock_Enter(&self->Lock);
        if (wait != WAIT_OBJECT_0 || self->StopRequest || !self->ReadPending || !self->Stream) {
            KeptLock_Leave(&self->Lock);
            self->WorkerEnded = 1;
            return 0;
        }
        // Read under the lock, so Detach cannot take the stream away halfway.
        self->BytesRead = (int32_t)self->Stream->functions.read(self->ReadDestination, 1, (size_t)self->ReadSize,
                                                                 self->Stream->handle);
        // Copied while the lock is held, since EndRead clears the field.
        IMFAsyncResult *result = self->PendingResult;
        KeptLock_Leave(&self->Lock);
        self->InvokeCallback(result);
    }
}
