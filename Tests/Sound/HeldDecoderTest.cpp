// The Windows decoders' platform calls that some damaged streams keep busy for ever (DirectShow's graph
// building; Media Foundation's reader creation and first sample) are given up after their bound: the
// load goes on to the next decoder or fails with a log line, and what a given-up call holds is let go of
// once it answers. The calls are held by stand-ins in the system-function table (data/tone-22k.mp3,
// see ConvertTest.cpp).
// The system-function table comes before the test helpers, whose WriteFile overloads the system's.
#include "Windows/QvWinAPI.h"

#include "../Support/HeldPlatformCalls.h"
#include "SoundFixture.h"

#include "Windows/QvSoundConvertWin.h"

namespace {

// What a held reader creation got when it read its byte stream after it was let go.
HRESULT LateRead;

HRESULT WINAPI HeldReaderCreation(IMFByteStream *bytes, IMFAttributes *, IMFSourceReader **)
{
    HoldThisCall();
    BYTE buffer[16];
    ULONG got = 0;
    LateRead = bytes->Read(buffer, sizeof buffer, &got);
    return E_FAIL;
}

decltype(WinAPI.MFCreateSourceReaderFromByteStream) RealReaderCreation;
HRESULT WINAPI ReaderWithHeldSamples(IMFByteStream *bytes, IMFAttributes *attributes, IMFSourceReader **reader)
{
    const HRESULT hr = RealReaderCreation(bytes, attributes, reader);
    if (SUCCEEDED(hr)) *reader = new HeldSampleReader(*reader);
    return hr;
}

// A system whose filter graphs cannot be made: DirectShow declines at once.
HRESULT WINAPI NoFilterGraphs(REFCLSID id, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID *out)
{
    if (IsEqualGUID(iid, __uuidof(IGraphBuilder))) return E_NOINTERFACE;
    return RealCreateInstance()(id, outer, context, iid, out);
}

std::vector<uint8_t> ToneMp3()
{
    std::ifstream file(std::string(QUVEL_TEST_DATA) + "/tone-22k.mp3", std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

} // namespace

TEST_F(SoundRun, ADecoderCallThatNeverAnswersIsGivenUpAndLetGoOfLater)
{
    StartLibrary();
    const std::vector<uint8_t> mp3 = ToneMp3();
    ASSERT_FALSE(mp3.empty());
    WriteBytes(L"held.mp3", mp3.data(), mp3.size());
    const struct {
        const char *name;
        decltype(WinAPI.CoCreateInstance) createInstance;
        decltype(WinAPI.MFCreateSourceReaderFromByteStream) createReader;
        const wchar_t *logged;
    } cases[] = {
        // Media Foundation takes the stream that DirectShow never finished building a graph for.
        {"graph building", CreateHeldGraphs, nullptr, L"DirectShow のグラフの構築 が 10 秒以内に終わらなかったため打ち切りました"},
        {"reader creation", NoFilterGraphs, HeldReaderCreation,
         L"Media Foundation のソースリーダーの作成 が 10 秒以内に終わらなかったため打ち切りました"},
        {"first sample", NoFilterGraphs, ReaderWithHeldSamples,
         L"Media Foundation の最初のサンプルの読み込み が 10 秒以内に終わらなかったため打ち切りました"},
    };
    // Without ACM the MP3 goes to DirectShow, then to Media Foundation.
    const auto acm = Acm.acmStreamSize;
    Acm.acmStreamSize = nullptr;
    RealCreateInstance() = WinAPI.CoCreateInstance;
    RealReaderCreation = WinAPI.MFCreateSourceReaderFromByteStream;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RestartLog();
        LateRead = S_OK;
        const int blocks = Memory_GetBlockCount();
        int handle;
        {
            GiveUpHeldCalls giveUp;
            WinAPI.CoCreateInstance = c.createInstance;
            if (c.createReader) WinAPI.MFCreateSourceReaderFromByteStream = c.createReader;
            handle = LoadSoundHandle(L"held.mp3", 1);
            WinAPI.CoCreateInstance = RealCreateInstance();
            WinAPI.MFCreateSourceReaderFromByteStream = RealReaderCreation;
        }
        const std::wstring log = ReadLogText();
        EXPECT_NE(std::wstring::npos, log.find(c.logged));
        if (c.createReader) {
            EXPECT_EQ(-1, handle);
        } else {
            EXPECT_NE(std::wstring::npos, log.find(L"グラフの構築に失敗しました"));
            if (handle < 0) printf("[  SKIPPED ] Media Foundation cannot decode MP3 on this system\n");
            else EXPECT_NEAR((double)GetSoundHandleTotalTime(handle), 1000.0, 80.0);
            DeleteSoundHandle(handle);
        }
        EXPECT_EQ(1, HeldCallCount()) << "the call was still held";
        EXPECT_TRUE(LetHeldCallsGoAndSeeTheirThreadsEnd());
        // The late call let go of the library's filters, memory and byte stream; the byte stream was
        // cut off the load's stream, which had gone.
        EXPECT_EQ(blocks, Memory_GetBlockCount());
        if (c.createReader == HeldReaderCreation) {
            EXPECT_EQ(E_FAIL, LateRead);
        }
    }
    Acm.acmStreamSize = acm;
    DeleteFileW(L"held.mp3");
}
