// The wrappers' live-object counters, the count report, and the main-thread forms called from a real
// loader thread.
#include "D3D11TestSupport.h"

#include "QvASyncLoad.h"

#include <atomic>

namespace {

D3D11_BUFFER_DESC ConstantBufferDesc(UINT size)
{
    D3D11_BUFFER_DESC desc = {};
    desc.ByteWidth = size;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_CONSTANT_BUFFER;
    return desc;
}

using WrapperTest = DeviceOnly;

TEST_F(WrapperTest, CreatesCountOnSuccessAndReleasesAlwaysCount)
{
    const D3D11_OBJECT_COUNTS before = D3D11Api.Counts;
    const D3D11_BUFFER_DESC good = ConstantBufferDesc(64), bad = ConstantBufferDesc(100);
    ID3D11Buffer *buffer = nullptr, *refused = nullptr;
    ASSERT_EQ(S_OK, ID3D11Device_CreateBuffer(&good, nullptr, &buffer));
    EXPECT_EQ(before.Buffer + 1, D3D11Api.Counts.Buffer);
    // A constant buffer must be a multiple of 16 bytes: the device refuses it and nothing is counted.
    EXPECT_TRUE(FAILED(ID3D11Device_CreateBuffer(&bad, nullptr, &refused)));
    EXPECT_EQ(before.Buffer + 1, D3D11Api.Counts.Buffer);

    // The counter is a balance of the library's calls, not a reference count: a release that leaves
    // the object alive still takes one away.
    buffer->AddRef();
    // The wrapper returns the references still held, here the one from AddRef, while its counter
    // has already dropped.
    EXPECT_EQ(1u, ID3D11Buffer_Release(buffer));
    EXPECT_EQ(before.Buffer, D3D11Api.Counts.Buffer);
    // The last reference goes directly through COM. A second wrapper call would take another one
    // off the counter and leave it below where it began.
    buffer->Release();

    D3D11_SAMPLER_DESC sampler = {};
    sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
    sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    sampler.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
    sampler.MaxLOD = D3D11_FLOAT32_MAX;
    ID3D11SamplerState *state = nullptr;
    ASSERT_EQ(S_OK, ID3D11Device_CreateSamplerState(&sampler, &state));
    EXPECT_EQ(before.SamplerState + 1, D3D11Api.Counts.SamplerState);
    ID3D11SamplerState_Release(state);
    EXPECT_EQ(0, memcmp(&before, &D3D11Api.Counts, sizeof before)) << "every kind balanced again";
}

TEST(ObjectCountReport, ListsPositiveCountersAndTheirTotal)
{
    struct Case {
        D3D11_OBJECT_COUNTS counts;
        std::vector<const wchar_t *> lines;  // after the heading, in order
        const wchar_t *total;
    };
    // Only the two positive, reported kinds make up the total: 2 + 1 = 3. Counting the geometry
    // shaders would give 8, and letting the -1 in would give 2.
    D3D11_OBJECT_COUNTS leaked = {};
    leaked.Buffer = 2;
    leaked.SamplerState = 1;
    leaked.GeometryShader = 5;  // kept but never reported
    leaked.PixelShader = -1;    // an over-release adds nothing
    const Case cases[] = {
        {D3D11_OBJECT_COUNTS(), {}, L"Direct3D11 のオブジェクト合計数 : 0\n"},
        {leaked, {L"ID3D11Buffer : 2\n", L"ID3D11SamplerState : 1\n"}, L"Direct3D11 のオブジェクト合計数 : 3\n"},
    };
    // The report reads the live counters, so the cases overwrite them for a while. They must be
    // put back, or every later balance check would start from invented numbers.
    const D3D11_OBJECT_COUNTS saved = D3D11Api.Counts;
    for (const Case &c : cases) {
        RestartLog();
        D3D11Api.Counts = c.counts;
        D3D11_LogObjectCounts();
        const std::wstring log = LogText();
        // Heading, lines and total are searched for as one unbroken text, so an extra object line
        // in the middle also fails the case.
        std::wstring expected = L"Direct3D11 のオブジェクト数を出力\n";
        for (const wchar_t *line : c.lines) expected += line;
        expected += c.total;
        EXPECT_NE(std::wstring::npos, log.find(expected)) << "log: " << testing::PrintToString(log);
        EXPECT_EQ(std::wstring::npos, log.find(L"Geometry"));
    }
    D3D11Api.Counts = saved;
}

// Carries one request and its answer between the main thread and a loader thread. The main thread
// fills it before queuing the job and reads the answer only after `done` has changed.
struct LoaderCall {
    D3D11_BUFFER_DESC desc;
    HRESULT result;
    ID3D11Buffer *buffer;
    DWORD thread;
    std::atomic<int> done;
};

LoaderCall g_Call;

void CreateBufferJob(ASYNC_LOAD_JOB *)
{
    g_Call.thread = GetCurrentThreadId();
    // The last argument 1 sends the creation to the main thread, and this loader thread gets its
    // result back here.
    g_Call.result = ID3D11Device_CreateBuffer_ViaMainThread(&g_Call.desc, nullptr, &g_Call.buffer, 1);
    // Must stay the last write: the atomic increment is what makes the plain fields above visible
    // to the main thread once it sees `done` change.
    g_Call.done++;
}

// Adds the asynchronous loader to a bare device. The test's thread is registered as the main
// thread before any loader thread starts, and the loader is shut down before the device goes, so
// no thread can still ask for it.
class MainThreadForm : public DeviceOnly {
protected:
    void SetUp() override
    {
        DeviceOnly::SetUp();
        ASSERT_EQ(0, ASyncLoad_Initialize(GetCurrentThreadId()));
        ASSERT_EQ(0, ASyncLoad_StartThreads(2));
    }
    void TearDown() override
    {
        ASyncLoad_CloseThreads();
        ASyncLoad_Terminate();
        DeviceOnly::TearDown();
    }
};

TEST_F(MainThreadForm, ALoaderThreadGetsTheResultOfTheCallTheMainThreadMade)
{
    struct Case {
        UINT size;
        bool created;
    } cases[] = {{256, true}, {100, false}};
    for (const Case &c : cases) {
        g_Call.desc = ConstantBufferDesc(c.size);
        // 1 is neither S_OK nor a failure code, so it does not pass for a successful answer.
        g_Call.result = 1;
        g_Call.buffer = nullptr;
        g_Call.done = 0;
        const int buffersBefore = D3D11Api.Counts.Buffer;
        ASYNC_LOAD_JOB *job = ASyncLoad_AllocJob(0);
        ASSERT_NE(nullptr, job);
        job->function = CreateBufferJob;
        ASSERT_EQ(0, ASyncLoad_AddJob(job));
        const DWORD start = GetTickCount();
        // The loader thread's call depends on this thread serving requests, so simply waiting for
        // `done` would hang both. The unsigned subtraction stays right when the tick count wraps,
        // and ten seconds limit the wait.
        while (g_Call.done.load() == 0 && GetTickCount() - start < 10000) {
            ASyncLoad_ProcessMainThreadRequests();
            Sleep(1);
        }
        ASSERT_EQ(1, g_Call.done.load()) << "size " << c.size;
        // Shows that the job really ran on another thread and not inside the pumping loop.
        EXPECT_NE(GetCurrentThreadId(), g_Call.thread);
        EXPECT_EQ(c.created, g_Call.result == S_OK) << "size " << c.size << " result " << std::hex << g_Call.result;
        EXPECT_EQ(c.created, g_Call.buffer != nullptr);
        // The refused size of 100 has to leave the counter alone on this route too.
        EXPECT_EQ(buffersBefore + (c.created ? 1 : 0), D3D11Api.Counts.Buffer) << "size " << c.size;
        if (g_Call.buffer) ID3D11Buffer_Release(g_Call.buffer);
    }
}

TEST_F(MainThreadForm, WithoutALoaderThreadTheRequestIsRefused)
{
    // The flag claims a loader thread, but the main thread is none: the request cannot be queued.
    const D3D11_BUFFER_DESC desc = ConstantBufferDesc(64);
    ID3D11Buffer *buffer = nullptr;
    const int before = D3D11Api.Counts.Buffer;
    // Refusal gives -1 without reaching the device, so the output pointer and the counter stay as
    // they were.
    EXPECT_EQ(-1, ID3D11Device_CreateBuffer_ViaMainThread(&desc, nullptr, &buffer, 1));
    EXPECT_EQ(nullptr, buffer);
    EXPECT_EQ(before, D3D11Api.Counts.Buffer);
    // With the flag clear the call is made right here.
    EXPECT_EQ(S_OK, ID3D11Device_CreateBuffer_ViaMainThread(&desc, nullptr, &buffer, 0));
    ASSERT_NE(nullptr, buffer);
    // 0 means that no reference is left, so the buffer is really gone.
    EXPECT_EQ(0, ID3D11Buffer_Release_ViaMainThread(buffer, 0));
    EXPECT_EQ(before, D3D11Api.Counts.Buffer);
}

}  // namespace
