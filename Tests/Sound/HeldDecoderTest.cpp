// The Windows decoders' platform calls that some damaged streams keep busy for ever (DirectShow's graph
// building and its run to the end; Media Foundation's reader creation and every read and move of the
// reader) are given up within their bound: a load spends at most that long on its platform stages in
// all, and one given up ends the load with -1 and a log line; a stream whose reader stops answering, or
// cannot be made again after a failed read, ends without a crash. What a given-up call holds is let go
// of once it answers, also after the library has ended and started again. The calls are held by
// stand-ins in the system-function table (data/tone-22k.mp3, see ConvertTest.cpp); without ACM an MP3
// goes to DirectShow, then to Media Foundation.
// The system-function table comes before the test helpers, whose WriteFile overloads the system's.
#include "Windows/QvWinAPI.h"

#include "../Support/HeldPlatformCalls.h"
#include "SoundFixture.h"

#include "Windows/QvSoundConvertWin.h"

namespace {

decltype(WinAPI.MFCreateSourceReaderFromByteStream) RealReaderCreation;
int ReaderCreations;
// What a held reader creation got when it read its byte stream after it was let go.
HRESULT LateRead;

// A reader creation held, that then reads its byte stream and makes the reader after all.
HRESULT WINAPI HeldReaderCreation(IMFByteStream *bytes, IMFAttributes *attributes, IMFSourceReader **reader)
{
    ++ReaderCreations;
    HoldThisCall();
    BYTE buffer[16];
    ULONG got = 0;
    LateRead = bytes->Read(buffer, sizeof buffer, &got);
    return RealReaderCreation(bytes, attributes, reader);
}

HRESULT WINAPI FailedReaderCreation(IMFByteStream *, IMFAttributes *, IMFSourceReader **)
{
    ++ReaderCreations;
    return E_FAIL;
}

// Real readers whose reads are held from the HeldFrom-th, or fail from the FailFrom-th (see
// HeldSampleReader); a second creation (the rebuild after a failed read) is Rebuild's.
int HeldFrom, FailFrom;
decltype(WinAPI.MFCreateSourceReaderFromByteStream) Rebuild;
HRESULT WINAPI ReaderWithHeldSamples(IMFByteStream *bytes, IMFAttributes *attributes, IMFSourceReader **reader)
{
    if (ReaderCreations > 0 && Rebuild) return Rebuild(bytes, attributes, reader);
    ++ReaderCreations;
    const HRESULT hr = RealReaderCreation(bytes, attributes, reader);
    if (FAILED(hr)) return hr;
    HeldSampleReader *held = new HeldSampleReader(*reader);
    held->heldFrom = HeldFrom;
    held->failFrom = FailFrom;
    *reader = held;
    return hr;
}

HRESULT WINAPI CountedReaderCreation(IMFByteStream *bytes, IMFAttributes *attributes, IMFSourceReader **reader)
{
    ++ReaderCreations;
    return RealReaderCreation(bytes, attributes, reader);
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

// held.mp3, and with loop points the loop file beside it, which makes its load a stream.
void WriteHeldMp3(bool loopPoints)
{
    const std::vector<uint8_t> mp3 = ToneMp3();
    ASSERT_FALSE(mp3.empty());
    WriteBytes(L"held.mp3", mp3.data(), mp3.size());
    const char loop[] = "LOOPSTART=2000\r\nLOOPEND=20000\r\n";
    if (loopPoints) WriteBytes(L"held_loop.txt", loop, sizeof loop - 1);
    else DeleteFileW(L"held_loop.txt");
}

// The ways a load's platform stage is held or made to fail.
struct PLATFORM_STAGES {
    const char *name;
    decltype(WinAPI.CoCreateInstance) createInstance;  // CreateHeldGraphs or NoFilterGraphs
    bool holdGraphRuns;
    decltype(WinAPI.MFCreateSourceReaderFromByteStream) createReader;
    int heldFrom, failFrom;  // for ReaderWithHeldSamples
    decltype(WinAPI.MFCreateSourceReaderFromByteStream) rebuild;
};

// While it lives, ACM is out and the stages are as the case says; held calls are given up at once.
class HoldStages {
public:
    explicit HoldStages(const PLATFORM_STAGES &stages) : acm(Acm.acmStreamSize)
    {
        RealCreateInstance() = WinAPI.CoCreateInstance;
        RealReaderCreation = WinAPI.MFCreateSourceReaderFromByteStream;
        Acm.acmStreamSize = nullptr;
        ReaderCreations = 0;
        HeldFrom = stages.heldFrom;
        FailFrom = stages.failFrom;
        Rebuild = stages.rebuild;
        HoldGraphRuns() = stages.holdGraphRuns;
        WinAPI.CoCreateInstance = stages.createInstance;
        WinAPI.MFCreateSourceReaderFromByteStream = stages.createReader;
    }
    ~HoldStages()
    {
        WinAPI.CoCreateInstance = RealCreateInstance();
        WinAPI.MFCreateSourceReaderFromByteStream = RealReaderCreation;
        HoldGraphRuns() = false;
        Acm.acmStreamSize = acm;
    }

private:
    GiveUpHeldCalls giveUp;
    decltype(Acm.acmStreamSize) acm;
};

// Whether the log comes to hold the text within a few seconds (a stream's sound thread writes it).
bool LogComesToSay(const wchar_t *text)
{
    for (int waited = 0; waited < 5000; waited += 50) {
        if (ReadLogText().find(text) != std::wstring::npos) return true;
        Sleep(50);
    }
    return false;
}

const wchar_t kGivenUp[] = L" が 10 秒以内に終わらなかったため打ち切りました";
std::wstring GivenUp(const wchar_t *what) { return std::wstring(what) + kGivenUp; }

} // namespace

TEST_F(SoundRun, APlatformStageThatNeverAnswersEndsTheLoadWithoutTryingAnother)
{
    StartLibrary();
    WriteHeldMp3(false);
    const struct {
        PLATFORM_STAGES stages;
        const wchar_t *logged;
    } cases[] = {
        // Media Foundation is not asked after DirectShow was given up: the load's time is spent.
        {{"graph building", CreateHeldGraphs, false, CountedReaderCreation, 0, 0, nullptr},
         L"DirectShow のグラフの構築"},
        {{"graph run", CreateHeldGraphs, true, CountedReaderCreation, 0, 0, nullptr}, L"DirectShow の MP3 変換"},
        {{"reader creation", NoFilterGraphs, false, HeldReaderCreation, 0, 0, nullptr},
         L"Media Foundation のソースリーダーの作成"},
        {{"first sample", NoFilterGraphs, false, ReaderWithHeldSamples, 1, 0, nullptr},
         L"Media Foundation の最初のサンプルの読み込み"},
        // A later read of the whole decode: the load keeps no sound cut short at that point.
        {{"a later sample", NoFilterGraphs, false, ReaderWithHeldSamples, 3, 0, nullptr},
         L"Media Foundation のサンプルの読み込み"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stages.name);
        RestartLog();
        LateRead = S_OK;
        const int blocks = Memory_GetBlockCount();
        int handle;
        {
            HoldStages hold(c.stages);
            handle = LoadSoundHandle(L"held.mp3", 1);
        }
        const std::wstring log = ReadLogText();
        if (c.stages.holdGraphRuns && log.find(L"グラフの構築に失敗しました") != std::wstring::npos) {
            printf("[  SKIPPED ] DirectShow cannot decode MP3 on this system\n");
        } else {
            EXPECT_EQ(-1, handle);
            EXPECT_NE(std::wstring::npos, log.find(GivenUp(c.logged))) << "logged";
            if (c.stages.createInstance == CreateHeldGraphs) {
                EXPECT_EQ(0, ReaderCreations) << "Media Foundation was asked";
            }
            EXPECT_EQ(1, HeldCallCount()) << "the call was still held";
        }
        EXPECT_TRUE(LetHeldCallsGoAndSeeTheirThreadsEnd());
        // The late call let go of the library's filters, memory and byte stream; the byte stream was
        // cut off the load's stream, which had gone.
        EXPECT_EQ(blocks, Memory_GetBlockCount());
        if (c.stages.createReader == HeldReaderCreation) {
            EXPECT_EQ(E_FAIL, LateRead);
        }
    }
    DeleteFileW(L"held.mp3");
}

// A looping stream whose reader stops answering at a later read, or whose read fails and whose reader
// then cannot be made again (given up, or failing): the sound ends there, and every later step and seek
// of it (the loop's jumps back, a new play position) gives up at once instead of reaching a reader.
TEST_F(SoundRun, AStreamWhoseReaderStopsAnsweringOrCannotBeMadeAgainEndsWithoutACrash)
{
    StartLibrary();
    WriteHeldMp3(true);
    const struct {
        PLATFORM_STAGES stages;
        std::wstring logged;
        int held;
    } cases[] = {
        {{"a later read held", NoFilterGraphs, false, ReaderWithHeldSamples, 3, 0, nullptr},
         GivenUp(L"Media Foundation のサンプルの読み込み"), 1},
        {{"a failed read, the rebuild held", NoFilterGraphs, false, ReaderWithHeldSamples, 0, 3, HeldReaderCreation},
         GivenUp(L"Media Foundation のソースリーダーの作成"), 1},
        {{"a failed read, the rebuild failing", NoFilterGraphs, false, ReaderWithHeldSamples, 0, 3, FailedReaderCreation},
         L"Media Foundation のソースリーダーを作り直せなかったため、サウンドの読み込みを終えました", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.stages.name);
        RestartLog();
        const int blocks = Memory_GetBlockCount();
        {
            HoldStages hold(c.stages);
            const int handle = LoadSoundHandle(L"held.mp3", 1);
            ASSERT_GE(handle, 0);
            ASSERT_EQ(0, PlaySoundHandle(handle, QV_PLAYTYPE_LOOPING, 1));
            EXPECT_TRUE(LogComesToSay(c.logged.c_str())) << "logged";
            // The loop keeps jumping back on the sound thread; a play position is asked for here.
            Sleep(300);
            SetSoundHandlePlayTime(100, handle);
            PlaySoundHandle(handle, QV_PLAYTYPE_LOOPING, 1);
            Sleep(200);
            EXPECT_EQ(0, DeleteSoundHandle(handle));
        }
        EXPECT_EQ(1, Occurrences(ReadLogText(), c.logged)) << "one line";
        EXPECT_EQ(c.held, HeldCallCount());
        EXPECT_TRUE(LetHeldCallsGoAndSeeTheirThreadsEnd());
        EXPECT_EQ(blocks, Memory_GetBlockCount());
    }
    DeleteFileW(L"held.mp3");
    DeleteFileW(L"held_loop.txt");
}

// A call given up that answers only after the library has ended and started again: what it reaches of
// the library (DirectShow's filters over their copy of the file, the Media Foundation byte stream) no
// longer belongs to the library's heaps or calls through its table. Its late work and its release touch
// nothing of the new run: no crash, the heaps sound, the new run's blocks as they were, and the run
// ends with an empty allocation dump.
TEST_F(SoundRun, ACallThatAnswersAfterARestartTouchesNothingOfTheNewRun)
{
    WriteHeldMp3(false);
    const PLATFORM_STAGES cases[] = {
        {"graph building", CreateHeldGraphs, false, CountedReaderCreation, 0, 0, nullptr},
        {"reader creation", NoFilterGraphs, false, HeldReaderCreation, 0, 0, nullptr},
        {"a later read of a looping stream", NoFilterGraphs, false, ReaderWithHeldSamples, 3, 0, nullptr},
    };
    for (const PLATFORM_STAGES &c : cases) {
        SCOPED_TRACE(c.name);
        const bool stream = c.heldFrom > 1;
        WriteHeldMp3(stream);
        StartLibrary(true);
        {
            HoldStages hold(c);
            const int handle = LoadSoundHandle(L"held.mp3", 1);
            if (stream) {
                ASSERT_GE(handle, 0);
                PlaySoundHandle(handle, QV_PLAYTYPE_LOOPING, 1);
            } else {
                EXPECT_EQ(-1, handle);
            }
        }
        ASSERT_EQ(1, HeldCallCount());
        ASSERT_EQ(0, Quvel_Terminate());

        ASSERT_EQ(0, Quvel_Initialize());
        WriteHeldMp3(false);
        const std::vector<uint8_t> mp3 = ToneMp3();
        const int loaded[] = {LoadSoundHandle(L"held.mp3", 1), LoadSoundHandleFromMemory(mp3.data(), (int)mp3.size(), 1)};
        for (const int handle : loaded) {
            ASSERT_GE(handle, 0);
            PlaySoundHandle(handle, QV_PLAYTYPE_BACKGROUND, 1);
        }
        const int blocks = Memory_GetBlockCount();
        EXPECT_TRUE(LetHeldCallsGoAndSeeTheirThreadsEnd());
        EXPECT_EQ(blocks, Memory_GetBlockCount());
        Memory_CheckHeaps();  // ends the process on a damaged heap
        ASSERT_EQ(0, Quvel_Terminate());
        const std::wstring log = ReadLogText();
        const size_t dump = log.rfind(L"Alloc memory dump");
        ASSERT_NE(std::wstring::npos, dump);
        EXPECT_NE(std::wstring::npos, log.find(L"Alloc num:0", dump)) << log.substr(dump);
    }
    DeleteFileW(L"held.mp3");
    DeleteFileW(L"held_loop.txt");
}
