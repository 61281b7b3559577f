// The byte stream that Media Foundation's source reader reads the decoder's STREAM_DATA through.
// Synchronous reads run on the caller's thread; an asynchronous read is handed to a worker thread of
// the stream's own, which reads and then invokes the reader's callback with the lock left (the
// callback calls EndRead, which takes it).
#include "../QvSoundConvertWin.h"

#include "../../QvMemory.h"
#include "../QvWinAPI.h"

#include <new>

namespace {

constexpr DWORD kWorkerPollMs = 16;
constexpr DWORD kCloseSleepMs = 2;

struct Locked {
    explicit Locked(QV_CRITICAL_SECTION *lock) : lock(lock) { QV_LOCK_ENTER(lock); }
    ~Locked() { QV_LOCK_LEAVE(lock); }
    QV_CRITICAL_SECTION *lock;
};

}  // namespace

Q_SoundConvertMFByteStream *SoundConvert_MFCreateByteStream(STREAM_DATA *stream, int64_t length)
{
    void *memory = QV_ALLOC(sizeof(Q_SoundConvertMFByteStream));
    return memory ? new (memory) Q_SoundConvertMFByteStream(stream, length) : nullptr;
}

Q_SoundConvertMFByteStream::Q_SoundConvertMFByteStream(STREAM_DATA *stream, int64_t length)
    : RefCount(1), ReadPending(0), PendingResult(nullptr), ReadDestination(nullptr), ReadSize(0), BytesRead(0),
      Stream(stream), Length(length), Attributes(nullptr), WorkerThread(nullptr), WakeEvent(nullptr), StopRequest(0),
      WorkerEnded(0)
{
    Lock_Init(&Lock);
    WinAPI_EnsureLoaded();
    if (WinAPI.MFCreateAttributes) WinAPI.MFCreateAttributes(&Attributes, 0);
}

Q_SoundConvertMFByteStream::~Q_SoundConvertMFByteStream()
{
    Close();
    if (Attributes) Attributes->Release();
    if (PendingResult) PendingResult->Release();
    Lock_Delete(&Lock);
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
    this->~Q_SoundConvertMFByteStream();
    QV_FREE(this);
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
    if (ReadPending || !Stream) return E_FAIL;
    const size_t got = Stream->functions.read(destination, 1, size, Stream->handle);
    if (bytesRead) *bytesRead = (ULONG)got;
    return S_OK;
}

HRESULT Q_SoundConvertMFByteStream::BeginRead(BYTE *destination, ULONG size, IMFAsyncCallback *callback,
                                              IUnknown *callerState)
{
    Locked hold(&Lock);
    if (ReadPending || !Stream) return E_FAIL;
    IMFAsyncResult *result = nullptr;
    const HRESULT made = WinAPI.MFCreateAsyncResult(nullptr, callback, callerState, &result);
    if (FAILED(made)) return made;
    PendingResult = result;
    ReadDestination = destination;
    ReadSize = (int32_t)size;
    BytesRead = 0;
    ReadPending = 1;
    WinAPI.SetEvent(WakeEvent);
    return S_OK;
}

HRESULT Q_SoundConvertMFByteStream::EndRead(IMFAsyncResult *result, ULONG *bytesRead)
{
    Locked hold(&Lock);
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
    Stream->functions.seek(Stream->handle, offset, origin == msoBegin ? 0 : 1);
    if (position) *position = (QWORD)Stream->functions.tell(Stream->handle);
    return S_OK;
}

HRESULT Q_SoundConvertMFByteStream::Close()
{
    if (!WorkerThread) return S_OK;
    QV_LOCK_ENTER(&Lock);
    StopRequest = 1;
    QV_LOCK_LEAVE(&Lock);
    while (!WorkerEnded) WinAPI.Sleep(kCloseSleepMs);
    WinAPI.WaitForSingleObject(WorkerThread, INFINITE);
    WinAPI.CloseHandle(WorkerThread);
    WinAPI.CloseHandle(WakeEvent);
    WorkerThread = nullptr;
    WakeEvent = nullptr;
    return S_OK;
}

void Q_SoundConvertMFByteStream::Detach()
{
    QV_LOCK_ENTER(&Lock);
    Stream = nullptr;
    QV_LOCK_LEAVE(&Lock);
    Close();
}

HRESULT Q_SoundConvertMFByteStream::StartReadWorker()
{
    WinAPI_EnsureLoaded();
    WakeEvent = WinAPI.CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!WakeEvent) return E_FAIL;
    StopRequest = WorkerEnded = 0;
    WorkerThread = WinAPI.CreateThread(nullptr, 0, ReadWorkerThread, this, 0, nullptr);
    if (!WorkerThread) {
        WinAPI.CloseHandle(WakeEvent);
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
        do {
            wait = WinAPI.WaitForSingleObject(self->WakeEvent, kWorkerPollMs);
        } while (wait == WAIT_TIMEOUT && !self->StopRequest);
        QV_LOCK_ENTER(&self->Lock);
        if (wait != WAIT_OBJECT_0 || self->StopRequest || !self->ReadPending || !self->Stream) {
            QV_LOCK_LEAVE(&self->Lock);
            self->WorkerEnded = 1;
            return 0;
        }
        self->BytesRead = (int32_t)self->Stream->functions.read(self->ReadDestination, 1, (size_t)self->ReadSize,
                                                                 self->Stream->handle);
        IMFAsyncResult *result = self->PendingResult;
        QV_LOCK_LEAVE(&self->Lock);
        WinAPI.MFInvokeCallback(result);
    }
}
