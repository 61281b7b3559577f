// The Media Foundation byte stream over a library memory stream: its interfaces, synchronous reads,
// seeks and the end, and an asynchronous read held open by the caller's callback.
#include "QvFile.h"
#include "Windows/QvSoundConvertWin.h"
#include "Windows/QvWinAPI.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// A callback that keeps the finished request for the test instead of ending it.
class HoldingCallback : public IMFAsyncCallback {
public:
    // The event is manual-reset and starts unsignalled, so once Invoke sets it, it stays set and a
    // wait that begins late still returns at once.
    HoldingCallback() : done(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~HoldingCallback() { CloseHandle(done); }
    // The out pointer is cleared before the id is checked, so a refused query leaves null rather
    // than the caller's old value.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override
    {
        *object = nullptr;
        if (!IsEqualIID(id, __uuidof(IUnknown)) && !IsEqualIID(id, __uuidof(IMFAsyncCallback))) return E_NOINTERFACE;
        *object = this;
        return S_OK;
    }
    // The counts are fixed and nothing is ever deleted: the callback lives on the test's stack and
    // must outlast any request that uses it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetParameters(DWORD *, DWORD *) override { return E_NOTIMPL; }
    // Runs on the thread that delivers the result. It never calls EndRead, which is what keeps the
    // request pending. The result and thread id are stored before the event is set, so a test that
    // has waited on it can read both.
    HRESULT STDMETHODCALLTYPE Invoke(IMFAsyncResult *finished) override
    {
        result = finished;
        threadId = GetCurrentThreadId();
        SetEvent(done);
        return S_OK;
    }
    HANDLE done;
    IMFAsyncResult *result = nullptr;
    DWORD threadId = 0;
};

// Gives each test a byte stream over 1000 known bytes. The byte stream is handed the address of
// the stream member, so TearDown releases it before closing the memory stream beneath.
class MFByteStream : public ::testing::Test {
protected:
    void SetUp() override
    {
        WinAPI_EnsureLoaded();
        if (!WinAPI.MFStartup || !WinAPI.MFCreateAsyncResult) GTEST_SKIP() << "Media Foundation is not on this system";
        WinAPI.CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        // The flag outlives a single test, so Media Foundation is started only if nothing has
        // started it yet.
        if (!MediaFoundationStarted) {
            MediaFoundationStarted = 1;
            ASSERT_EQ(WinAPI.MFStartup(0x20070, 0), S_OK);
        }
        // Values step by 7 modulo 256, so a read from a wrong offset shows: data[116] is 812 mod
        // 256 = 44, while data[16] is 112.
        for (int i = 0; i < 1000; ++i) data.push_back((uint8_t)(i * 7));
        stream.functions = *File_GetMemoryStreamFunctions();
        stream.handle = (uintptr_t)MemStream_Open(data.data(), data.size());
        bytes = SoundConvert_MFCreateByteStream(&stream, (int64_t)data.size());
        ASSERT_NE(bytes, nullptr);
    }
    void TearDown() override
    {
        if (bytes) {
            // A count of zero proves that the test gave back every reference it took.
            EXPECT_EQ(bytes->Release(), 0u);
        }
        if (stream.handle) MemStream_Close(stream.handle);
        if (WinAPI.CoUninitialize) WinAPI.CoUninitialize();
    }
    QWORD Position()
    {
        // The odd starting value exposes a call that fails to write the position.
        QWORD at = 12345;
        bytes->GetCurrentPosition(&at);
        return at;
    }
    std::vector<uint8_t> data;
    STREAM_DATA stream = {};
    Q_SoundConvertMFByteStream *bytes = nullptr;
};

}  // namespace

TEST_F(MFByteStream, InterfacesCapabilitiesAndUnsupportedCalls)
{
    void *object = (void *)1;
    EXPECT_EQ(bytes->QueryInterface(__uuidof(IUnknown), &object), S_OK);
    EXPECT_EQ(object, static_cast<IMFByteStream *>(bytes));
    // One reference from creation and one from the query.
    EXPECT_EQ(bytes->RefCount, 2);
    bytes->Release();
    EXPECT_EQ(bytes->QueryInterface(__uuidof(IMFAttributes), &object), S_OK);
    EXPECT_EQ(object, bytes->Attributes);
    UINT32 count = 99;
    EXPECT_EQ(bytes->Attributes->GetCount(&count), S_OK);
    EXPECT_EQ(count, 0u);
    ((IUnknown *)object)->Release();
    // Starts non-null to show that a refused query clears it.
    object = (void *)1;
    EXPECT_EQ(bytes->QueryInterface(__uuidof(IMFAsyncCallback), &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(bytes->QueryInterface(__uuidof(IUnknown), nullptr), E_INVALIDARG);

    DWORD capabilities = 0;
    EXPECT_EQ(bytes->GetCapabilities(&capabilities), S_OK);
    EXPECT_EQ(capabilities, 5u);
    QWORD length = 0;
    EXPECT_EQ(bytes->GetLength(&length), S_OK);
    EXPECT_EQ(length, 1000u);
    ULONG written = 0;
    EXPECT_EQ(bytes->SetLength(5), E_NOTIMPL);
    EXPECT_EQ(bytes->Write(data.data(), 4, &written), E_NOTIMPL);
    EXPECT_EQ(bytes->BeginWrite(data.data(), 4, nullptr, nullptr), E_NOTIMPL);
    EXPECT_EQ(bytes->EndWrite(nullptr, &written), E_NOTIMPL);
    EXPECT_EQ(bytes->Flush(), E_NOTIMPL);
}

TEST_F(MFByteStream, ReadsSeeksAndTheEnd)
{
    uint8_t buffer[16];
    ULONG got = 0;
    ASSERT_EQ(bytes->Read(buffer, 16, &got), S_OK);
    EXPECT_EQ(got, 16u);
    EXPECT_EQ(buffer[3], data[3]);
    EXPECT_EQ(Position(), 16u);

    QWORD at = 0;
    EXPECT_EQ(bytes->Seek(msoCurrent, 100, 0, &at), S_OK);
    EXPECT_EQ(at, 116u);
    // The count pointer may be null. This one-byte read moves the position from 116 to 117, where
    // the refused seek below must leave it.
    EXPECT_EQ(bytes->Read(buffer, 1, nullptr), S_OK);
    EXPECT_EQ(buffer[0], data[116]);
    EXPECT_EQ(bytes->Seek((MFBYTESTREAM_SEEK_ORIGIN)2, 0, 0, &at), E_INVALIDARG);
    EXPECT_EQ(Position(), 117u);

    BOOL end = TRUE;
    // At 999 one byte is left, so this is not yet the end: a read of 16 succeeds with 1 byte, and
    // the next succeeds with 0.
    EXPECT_EQ(bytes->SetCurrentPosition(999), S_OK);
    EXPECT_EQ(bytes->IsEndOfStream(&end), S_OK);
    EXPECT_FALSE(end);
    ASSERT_EQ(bytes->Read(buffer, 16, &got), S_OK);
    EXPECT_EQ(got, 1u);
    EXPECT_EQ(bytes->IsEndOfStream(&end), S_OK);
    EXPECT_TRUE(end);
    EXPECT_EQ(bytes->Read(buffer, 16, &got), S_OK);
    EXPECT_EQ(got, 0u);
}

TEST_F(MFByteStream, AsynchronousReadRunsOnTheWorkerAndBlocksOtherUseUntilEnded)
{
    ASSERT_EQ(bytes->StartReadWorker(), S_OK);
    ASSERT_EQ(bytes->SetCurrentPosition(10), S_OK);
    HoldingCallback callback;
    uint8_t buffer[32] = {};
    ASSERT_EQ(bytes->BeginRead(buffer, 32, &callback, nullptr), S_OK);
    ASSERT_EQ(WaitForSingleObject(callback.done, 5000), WAIT_OBJECT_0);
    EXPECT_NE(callback.threadId, GetCurrentThreadId());
    EXPECT_EQ(buffer[0], data[10]);
    EXPECT_EQ(buffer[31], data[41]);

    // Until EndRead the request stays pending: no second read, and a seek leaves the position alone.
    ULONG got = 0;
    uint8_t other[4];
    EXPECT_EQ(bytes->Read(other, 4, &got), E_FAIL);
    EXPECT_EQ(bytes->BeginRead(other, 4, &callback, nullptr), E_FAIL);
    QWORD at = 777;
    EXPECT_EQ(bytes->Seek(msoBegin, 0, 0, &at), S_OK);
    EXPECT_EQ(at, 777u);
    // The position already counts the finished read, 10 + 32 = 42, though EndRead has not been
    // called.
    EXPECT_EQ(Position(), 42u);
    IMFAsyncResult *stranger = nullptr;
    // A result the stream did not issue must be refused without ending the pending request, which
    // the real EndRead below then completes.
    ASSERT_EQ(WinAPI.MFCreateAsyncResult(nullptr, &callback, nullptr, &stranger), S_OK);
    EXPECT_EQ(bytes->EndRead(stranger, &got), E_FAIL);
    stranger->Release();

    ASSERT_EQ(bytes->EndRead(callback.result, &got), S_OK);
    EXPECT_EQ(got, 32u);
    // The first EndRead used the request up, so the same result is refused now, and plain reads
    // work again from byte 42.
    EXPECT_EQ(bytes->EndRead(callback.result, &got), E_FAIL);
    EXPECT_EQ(bytes->Read(other, 4, &got), S_OK);
    EXPECT_EQ(other[0], data[42]);

    // Close stops the idle worker (it polls every 16 ms), and a second Close has nothing to do.
    const DWORD start = GetTickCount();
    EXPECT_EQ(bytes->Close(), S_OK);
    EXPECT_LT(GetTickCount() - start, 1000u);
    EXPECT_EQ(bytes->WorkerThread, nullptr);
    EXPECT_EQ(bytes->Close(), S_OK);
}
