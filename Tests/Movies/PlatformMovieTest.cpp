// Movies that the Theora decoder does not read, through the platform players: a Media Foundation
// source reader stepped on the library's clock, and a DirectShow graph ending in the library's
// renderer filter; the fall-back from one to the other, temporary copies, and drawing that updates a
// movie's graph.
// The system-function table comes before the test helpers, whose WriteFile overloads the system's.
#include "Windows/QvWinAPI.h"

#include "../Support/HeldPlatformCalls.h"

#include "../Graphs/GraphTestSupport.h"

#include "../Archive/HandBuiltArchive.h"
#include "../Sound/FakeMediaSample.h"
#include "AviFixture.h"
#include "DamagedMovies.h"
#include "Mp4Fixture.h"
#include "QvASyncLoad.h"
#include "QvMovie.h"
#include "Windows/QvMovieWin.h"

#include <amvideo.h>

#include <string>

namespace {

const GRAPH_RECORD *Record(int graph) { return Graphics_GetGraphRecord(graph, nullptr); }
MOVIE_RECORD *MovieOfGraph(int graph) { return Movie_GetRecord(Record(graph)->Image->MovieHandle); }
int MovieCount() { return HandleManageTable[QV_HANDLETYPE_MOVIE].Count; }

// The graph shows frame i, right way up.
::testing::AssertionResult ShowsFrame(int graph, int i)
{
    const uint32_t top = GraphTexel(graph, 5, 3), bottom = GraphTexel(graph, 60, 44);
    if (NearRgb(AviTopColor(i), top) && NearRgb(AviBottomColor(i), bottom)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "frame " << i << ": top " << std::hex << top << " bottom " << bottom;
}

// The index of the frame the graph shows, -1 when it shows none of them.
int FrameIndexShown(int graph)
{
    for (int i = 0; i < 10; ++i)
        if (ShowsFrame(graph, i)) return i;
    return -1;
}

// Files of the system's temporary folder whose names start with "tmp" (and match the pattern given).
int TempFileCount(const wchar_t *pattern = L"tmp*")
{
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((std::wstring(folder) + pattern).c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return 0;
    int count = 0;
    do ++count;
    while (FindNextFileW(find, &found));
    FindClose(find);
    return count;
}

// Sets a Media Foundation movie's clock to a movie time and brings its graph up to date.
void PlayMFTo(int graph, int64_t microseconds)
{
    MOVIE_RECORD *movie = MovieOfGraph(graph);
    MOVIE_PLATFORM *p = Movie_Platform(movie);
    p->MFClock = microseconds;
    p->MFClockSample = (int64_t)GetMicrosecondCount();
    movie->Paused = 0;
    movie->PlayRequested = 1;
    ASSERT_EQ(0, Graphics_UpdateMovieGraph(graph));
}

// A source reader whose making is held, with the file it opens (one it cannot open fails at once).
HRESULT WINAPI HeldReaderCreation(LPCWSTR url, IMFAttributes *, IMFSourceReader **)
{
    if (GetFileAttributesW(url) == INVALID_FILE_ATTRIBUTES) return E_FAIL;
    HoldThisCall(url);
    return E_FAIL;
}

decltype(WinAPI.MFCreateSourceReaderFromURL) RealCreateReader;
// Real source readers whose frames are held from the FramesHeldFrom-th read on (see HeldSampleReader),
// and whose moves are held when MovesHeld is set.
int FramesHeldFrom = 1;
bool MovesHeld = false;
HRESULT WINAPI ReaderWithHeldFrames(LPCWSTR url, IMFAttributes *attributes, IMFSourceReader **reader)
{
    const HRESULT hr = RealCreateReader(url, attributes, reader);
    if (FAILED(hr)) return hr;
    HeldSampleReader *held = new HeldSampleReader(*reader);
    held->heldFrom = FramesHeldFrom;
    held->holdMoves = MovesHeld;
    *reader = held;
    return hr;
}

// An archive (pack.qva) that holds clip.avi, with a sound track when asked for. A running library keeps
// the archives it has opened: an archive of other contents takes another name.
void WriteArchivedClip(bool sound = false, const wchar_t *archive = L"pack.qva")
{
    AviSpec spec;
    spec.sound = sound;
    HandNode root{"", true, {}, {}};
    root.children.push_back({"clip.avi", false, MakeAviMovie(spec), {}});
    WriteFile(archive, HandBuiltArchive({932, 1, false}).Build(root));
}

// The ways a platform player is held: its reader's making, its first frame, or (without Media
// Foundation) DirectShow's render of the file.
enum class Held { ReaderCreation, FirstFrame, DirectShowRender };

// Sets the system-function table so that the player is held; the entries come back with the object.
class HoldPlayer {
public:
    explicit HoldPlayer(Held held) : reader(WinAPI.MFCreateSourceReaderFromURL), create(WinAPI.CoCreateInstance)
    {
        RealCreateReader = reader;
        RealCreateInstance() = create;
        if (held == Held::ReaderCreation) WinAPI.MFCreateSourceReaderFromURL = HeldReaderCreation;
        if (held == Held::FirstFrame) WinAPI.MFCreateSourceReaderFromURL = ReaderWithHeldFrames;
        if (held == Held::DirectShowRender) {
            WinAPI.MFCreateSourceReaderFromURL = nullptr;
            WinAPI.CoCreateInstance = CreateHeldGraphs;
        }
    }
    ~HoldPlayer()
    {
        WinAPI.MFCreateSourceReaderFromURL = reader;
        WinAPI.CoCreateInstance = create;
    }

private:
    decltype(WinAPI.MFCreateSourceReaderFromURL) reader;
    decltype(WinAPI.CoCreateInstance) create;
};

// LoadGraph of a movie whose player is held, and given up at once.
int LoadGraphHeld(Held held, const wchar_t *path)
{
    HoldPlayer hold(held);
    GiveUpHeldCalls giveUp;
    return LoadGraph(path);
}

// What a held player logs when it is given up.
const wchar_t *GivenUpText(Held held)
{
    switch (held) {
    case Held::ReaderCreation: return L"Media Foundation のソースリーダーの作成 が 10 秒以内に終わらなかったため打ち切りました : ";
    case Held::FirstFrame: return L"Media Foundation の最初のフレームの読み込み が 10 秒以内に終わらなかったため打ち切りました : ";
    default: return L"DirectShow のグラフの構築 が 10 秒以内に終わらなかったため打ち切りました : ";
    }
}

} // namespace

// Movies play their sound tracks: these cases start with the sound output.
class PlatformMovies : public LibraryGraphs {
protected:
    PlatformMovies() { soundOutput = true; }
};

TEST_F(PlatformMovies, AnAviOpensThroughMediaFoundationPausedOnItsFirstFrame)
{
    WriteFile(L"clip.avi", MakeAviMovie());
    const int graph = LoadGraph(L"clip.avi");
    ASSERT_GE(graph, 0);
    EXPECT_EQ(64, Record(graph)->Width);
    EXPECT_EQ(48, Record(graph)->Height);
    MOVIE_RECORD *movie = MovieOfGraph(graph);
    ASSERT_NE(nullptr, movie);
    EXPECT_EQ(0, movie->IsTheora);
    MOVIE_PLATFORM *p = Movie_Platform(movie);
    ASSERT_NE(nullptr, p->MFReader) << "Media Foundation comes first";
    EXPECT_EQ(nullptr, p->DSGraph);
    EXPECT_EQ(10, p->MFFrameCount);
    EXPECT_EQ(1000000, movie->FrameTime100ns);
    EXPECT_EQ(10000000, movie->EndTime);
    EXPECT_EQ(1, movie->Paused);
    EXPECT_EQ(0, movie->PlayRequested);
    EXPECT_EQ(0, p->MFDecodedFrame);
    EXPECT_EQ(-1, p->MFSound) << "the movie has no sound track";
    // A device draws: the frame comes as luma and chroma graphs as well.
    ASSERT_GE(movie->YGraph, 0);
    ASSERT_GE(movie->UVGraph, 0);
    EXPECT_EQ(64, Record(movie->YGraph)->Width);
    EXPECT_EQ(48, Record(movie->YGraph)->Height);
    EXPECT_EQ(32, Record(movie->UVGraph)->Width);
    EXPECT_EQ(24, Record(movie->UVGraph)->Height);
    EXPECT_STREQ(L"clip.avi", movie->FilePath) << "a plain file is read where it is";
    EXPECT_EQ(0, movie->TempFileMade);
    for (int update = 0; update < 2; ++update) {
        EXPECT_EQ(0, Graphics_UpdateMovieGraph(graph));
        EXPECT_TRUE(ShowsFrame(graph, 0)) << "a paused movie stays on its frame";
    }
    DeleteGraphHandle(graph);
    EXPECT_EQ(0, MovieCount());

    // The first open loads what stays for the process; later ones leave nothing behind.
    const int blocks = Memory_GetBlockCount();
    ASSERT_EQ(0, DeleteGraphHandle(LoadGraph(L"clip.avi")));
    EXPECT_EQ(blocks, Memory_GetBlockCount());

    // Opened for its size alone (no sound): no buffers, no sound, no player left to update.
    MOVIE_OPEN_PARAM param;
    Movie_InitOpenParam(&param);
    int width = 0, height = 0;
    const int sized = Movie_OpenHandle(-1, &param, L"clip.avi", nullptr, 0, &width, &height, 0, 1, nullptr);
    ASSERT_GE(sized, 0);
    EXPECT_EQ(64, width);
    EXPECT_EQ(48, height);
    p = Movie_Platform(Movie_GetRecord(sized));
    EXPECT_EQ(nullptr, p->MFReader);
    EXPECT_EQ(nullptr, p->MFFramePixels);
    EXPECT_EQ(-1, p->MFSound);
    EXPECT_EQ(0, Movie_UpdateFrame(sized, 0));
    EXPECT_EQ(0, Handle_Delete(sized));
    EXPECT_EQ(blocks, Memory_GetBlockCount());
    DeleteFileW(L"clip.avi");
}

// The checks that keep damaged files from the players pass every layout a playable file has: MP4 and
// QuickTime files whatever the order and the size fields of their top-level boxes (a data box cut
// short after a whole moov plays what it holds), and AVI files without an index.
TEST_F(PlatformMovies, PlayableMp4MovAndAviLayoutsStillPlay)
{
    AviSpec voiced;
    voiced.sound = true;
    const auto mp4 = [](void (*change)(Mp4Spec &)) {
        Mp4Spec spec;
        change(spec);
        return MakeMp4Movie(spec);
    };
    std::vector<uint8_t> dataCut = MakeMp4Movie();
    dataCut.resize(dataCut.size() - 30000);
    const struct {
        const char *name;
        const wchar_t *file;
        std::vector<uint8_t> bytes;
    } layouts[] = {
        {"an MP4 with its moov first", L"first.mp4", MakeMp4Movie()},
        {"a MOV", L"plain.mov", mp4([](Mp4Spec &s) { s.quickTime = true; })},
        {"a MOV without a type box", L"untyped.mov", mp4([](Mp4Spec &s) { s.quickTime = true, s.typeBox = false; })},
        {"an MP4 with its moov after its data", L"last.mp4", mp4([](Mp4Spec &s) { s.moovFirst = false; })},
        {"an MP4 whose data box has a 64-bit size", L"large.mp4", mp4([](Mp4Spec &s) { s.largeData = true, s.moovFirst = false; })},
        {"an MP4 whose data box, its last, runs to the end", L"datatoend.mp4", mp4([](Mp4Spec &s) { s.lastToEnd = true; })},
        {"an MP4 whose data is cut short after a whole moov", L"datacut.mp4", dataCut},
        {"an AVI without an index", L"unindexed.avi", AviWithoutIndex(MakeAviMovie(voiced))},
    };
    for (const auto &layout : layouts) {
        SCOPED_TRACE(layout.name);
        WriteFile(layout.file, layout.bytes);
        const int graph = LoadGraph(layout.file);
        if (graph < 0) {
            ADD_FAILURE() << "refused";
            continue;
        }
        EXPECT_EQ(64, Record(graph)->Width);
        EXPECT_EQ(48, Record(graph)->Height);
        EXPECT_NE(nullptr, Movie_Platform(MovieOfGraph(graph))->MFReader);
        EXPECT_EQ(0, Graphics_UpdateMovieGraph(graph));
        EXPECT_TRUE(ShowsFrame(graph, 0));
        EXPECT_EQ(0, DeleteGraphHandle(graph));
    }
    for (const auto &layout : layouts) DeleteFileW(layout.file);
}

TEST_F(PlatformMovies, MediaFoundationFramesFollowTheClockThenLoopOrEnd)
{
    WriteFile(L"clip.avi", MakeAviMovie());
    const int graph = LoadGraph(L"clip.avi");
    ASSERT_GE(graph, 0);
    MOVIE_RECORD *movie = MovieOfGraph(graph);
    MOVIE_PLATFORM *p = Movie_Platform(movie);
    ASSERT_NE(nullptr, p->MFReader);

    const struct {
        int64_t clockUs;
        int shown;
    } steps[] = {{350000, 3}, {450000, 4}, {650000, 5} /* two due: one step */, {650000, 6}, {950000, 9}};
    for (const auto &step : steps) {
        PlayMFTo(graph, step.clockUs);
        EXPECT_EQ(step.shown, p->MFTargetFrame) << step.clockUs;
        EXPECT_TRUE(ShowsFrame(graph, step.shown)) << step.clockUs;
    }
    EXPECT_EQ(0, movie->Paused);

    // Without the loop bit the last frame holds and, with no sound playing, the movie ends.
    PlayMFTo(graph, 1500000);
    EXPECT_TRUE(ShowsFrame(graph, 9));
    EXPECT_EQ(1, movie->Paused);
    EXPECT_EQ(0, movie->PlayRequested);

    // With it the picture wraps through a seek.
    movie->PlayType |= 2;  // the loop bit
    PlayMFTo(graph, 1250000);
    EXPECT_EQ(2, p->MFTargetFrame);
    EXPECT_TRUE(ShowsFrame(graph, 2));

    // Seeks: out of the movie refused and nothing changed; a paused movie shows the sought frame.
    EXPECT_EQ(-1, Movie_SeekPlatform(movie, 10));
    EXPECT_EQ(-1, Movie_SeekPlatform(movie, -1));
    EXPECT_EQ(2, p->MFTargetFrame);
    movie->Paused = 1;
    ASSERT_EQ(0, Movie_SeekPlatform(movie, 7));
    EXPECT_EQ(700000, p->MFClock);
    ASSERT_EQ(0, Graphics_UpdateMovieGraph(graph));
    EXPECT_TRUE(ShowsFrame(graph, 7));
    DeleteGraphHandle(graph);
    DeleteFileW(L"clip.avi");
}

TEST_F(PlatformMovies, ResumeRunsTheClockFromTheFrameShownAndDrawingUpdatesTheGraph)
{
    WriteFile(L"clip.avi", MakeAviMovie(AviSpec{64, 48, 30, 10}));
    const int graph = LoadGraph(L"clip.avi");
    ASSERT_GE(graph, 0);
    MOVIE_RECORD *movie = MovieOfGraph(graph);
    MOVIE_PLATFORM *p = Movie_Platform(movie);
    ASSERT_EQ(0, Movie_SeekPlatform(movie, 4));
    movie->PlayRequested = 1;
    ASSERT_EQ(0, Movie_ResumeAll());
    EXPECT_EQ(0, movie->Paused);
    EXPECT_EQ(400000, p->MFClock) << "the clock starts at the frame shown";
    Sleep(350);
    // Drawing the graph brings it up to date: no explicit update.
    ASSERT_EQ(0, DrawGraphAt(0, 0, graph, FALSE));
    const int reached = p->MFTargetFrame;
    EXPECT_GE(reached, 6);
    EXPECT_LE(reached, 12);
    EXPECT_TRUE(ShowsFrame(graph, reached));

    ASSERT_EQ(0, Movie_PauseAll());
    EXPECT_EQ(1, movie->Paused);
    EXPECT_EQ(1, movie->PlayRequested) << "kept for the resume";
    const int held = p->MFTargetFrame;
    Sleep(250);
    ASSERT_EQ(0, DrawGraphAt(0, 0, graph, FALSE));
    EXPECT_EQ(held, p->MFTargetFrame) << "a paused clock stands";
    DeleteGraphHandle(graph);
    DeleteFileW(L"clip.avi");
}

// With Media Foundation out of reach the file goes to DirectShow, whose graph runs on its own clock.
TEST_F(PlatformMovies, WithoutMediaFoundationDirectShowPlaysTheMovieToItsEnd)
{
    WriteFile(L"clip.avi", MakeAviMovie());
    const auto createReader = WinAPI.MFCreateSourceReaderFromURL;
    WinAPI.MFCreateSourceReaderFromURL = nullptr;
    const int graph = LoadGraph(L"clip.avi");
    WinAPI.MFCreateSourceReaderFromURL = createReader;
    ASSERT_GE(graph, 0);
    MOVIE_RECORD *movie = MovieOfGraph(graph);
    MOVIE_PLATFORM *p = Movie_Platform(movie);
    EXPECT_EQ(nullptr, p->MFReader);
    ASSERT_NE(nullptr, p->DSGraph);
    ASSERT_NE(nullptr, p->DSRenderer);
    EXPECT_EQ(64, Record(graph)->Width);
    EXPECT_EQ(48, Record(graph)->Height);
    EXPECT_EQ(10000000, movie->EndTime);
    ASSERT_EQ(0, Graphics_UpdateMovieGraph(graph));
    EXPECT_TRUE(ShowsFrame(graph, 0)) << "opened on its first frame";

    movie->PlayRequested = 1;
    ASSERT_EQ(0, Movie_ResumeAll());
    for (int i = 0; i < 300 && !movie->Paused; ++i) {
        Sleep(10);
        ASSERT_EQ(0, Graphics_UpdateMovieGraph(graph));
    }
    EXPECT_EQ(1, movie->Paused) << "ended at its stop position";
    EXPECT_EQ(0, movie->PlayRequested);
    EXPECT_TRUE(ShowsFrame(graph, 9));

    // Looping, the graph rewinds at its stop position and runs on.
    movie->PlayType |= 2;  // the loop bit
    movie->PlayRequested = 1;
    ASSERT_EQ(0, Movie_SeekPlatform(movie, 0));
    ASSERT_EQ(0, Movie_ResumeAll());
    int highest = -1;
    bool wrapped = false;
    for (int i = 0; i < 250 && !wrapped; ++i) {
        Sleep(10);
        ASSERT_EQ(0, Graphics_UpdateMovieGraph(graph));
        const int shown = FrameIndexShown(graph);
        if (shown > highest) highest = shown;
        wrapped = highest >= 8 && shown >= 0 && shown <= 3;
    }
    EXPECT_TRUE(wrapped) << "highest frame seen " << highest;
    EXPECT_EQ(0, movie->Paused);
    ASSERT_EQ(0, Movie_PauseAll());
    EXPECT_EQ(1, movie->Paused);
    DeleteGraphHandle(graph);
    EXPECT_EQ(0, MovieCount());
    DeleteFileW(L"clip.avi");
}

TEST_F(PlatformMovies, AnArchivedMovieIsPlayedFromATemporaryCopyThatGoesWithIt)
{
    HandNode root{"", true, {}, {}};
    root.children.push_back({"clip.avi", false, MakeAviMovie(), {}});
    WriteFile(L"pack.qva", HandBuiltArchive({932, 1, false}).Build(root));
    const int before = TempFileCount();
    const int graph = LoadGraph(L"pack\\clip.avi");
    ASSERT_GE(graph, 0);
    MOVIE_RECORD *movie = MovieOfGraph(graph);
    EXPECT_EQ(1, movie->TempFileMade);
    EXPECT_EQ(before + 1, TempFileCount());
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(movie->FilePath)) << "the copy lives with the movie";
    ASSERT_EQ(0, Graphics_UpdateMovieGraph(graph));
    EXPECT_TRUE(ShowsFrame(graph, 0));
    const std::wstring copy = movie->FilePath;
    DeleteGraphHandle(graph);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(copy.c_str()));
    EXPECT_EQ(before, TempFileCount());

    // DirectShow picks its source by the name: its copy keeps the archived file's extension.
    const auto createReader = WinAPI.MFCreateSourceReaderFromURL;
    WinAPI.MFCreateSourceReaderFromURL = nullptr;
    const int shown = LoadGraph(L"pack/clip.avi");
    WinAPI.MFCreateSourceReaderFromURL = createReader;
    ASSERT_GE(shown, 0);
    movie = MovieOfGraph(shown);
    ASSERT_NE(nullptr, Movie_Platform(movie)->DSGraph);
    const std::wstring named = movie->FilePath;
    EXPECT_EQ(L".avi", named.substr(named.size() - 4));
    EXPECT_EQ(1, movie->TempFileMade);
    ASSERT_EQ(0, Graphics_UpdateMovieGraph(shown));
    EXPECT_TRUE(ShowsFrame(shown, 0));
    DeleteGraphHandle(shown);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(named.c_str()));
    DeleteFileW(L"pack.qva");
}

TEST_F(PlatformMovies, AFileNeitherPlayerReadsFailsWithLogLinesAndLeavesNothing)
{
    std::vector<uint8_t> junk(5000);
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = (uint8_t)(i * 7 + 3);
    WriteFile(L"junk.avi", junk);
    const int temps = TempFileCount();
    RestartLog();
    EXPECT_EQ(-1, LoadGraph(L"junk.avi"));
    EXPECT_EQ(-1, LoadGraph(L"missing.avi"));
    EXPECT_EQ(0, MovieCount());
    EXPECT_EQ(temps, TempFileCount()) << "the copy made for the second try is gone";
    const std::wstring log = ReadLogText();
    EXPECT_NE(std::wstring::npos, log.find(L"Movie File Open Error : junk.avi"));
    EXPECT_NE(std::wstring::npos, log.find(L"ムービーファイルオープン処理時にエラーが発生しました"));
    DeleteFileW(L"junk.avi");
}

namespace {

DWORD WINAPI NoTemporaryFolder(DWORD, LPWSTR) { return 0; }

} // namespace

// A file that Media Foundation cannot open by its path is copied; when no temporary file can be made
// the load fails, and the file itself, which the copy's path still names, is left where it is.
TEST_F(PlatformMovies, AMovieThatCannotBeCopiedLeavesItsOwnFileAlone)
{
    std::vector<uint8_t> junk(5000);
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = (uint8_t)(i * 7 + 3);
    WriteFile(L"junk.avi", junk);
    const auto tempPath = WinAPI.GetTempPathW;
    WinAPI.GetTempPathW = NoTemporaryFolder;
    const int graph = LoadGraph(L"junk.avi");
    WinAPI.GetTempPathW = tempPath;
    EXPECT_EQ(-1, graph);
    EXPECT_EQ(0, MovieCount());
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(L"junk.avi")) << "the file was deleted as if it were the copy";
    DeleteFileW(L"junk.avi");
}

TEST_F(PlatformMovies, AReaderThatNeverAnswersIsGivenUpWithoutTryingDirectShow)
{
    std::vector<uint8_t> junk(5000);
    for (size_t i = 0; i < junk.size(); ++i) junk[i] = (uint8_t)(i * 11 + 5);
    WriteFile(L"stuck.avi", junk);
    RestartLog();
    EXPECT_EQ(-1, LoadGraphHeld(Held::ReaderCreation, L"stuck.avi"));
    EXPECT_EQ(0, MovieCount());
    const std::wstring log = ReadLogText();
    EXPECT_NE(std::wstring::npos, log.find(std::wstring(GivenUpText(Held::ReaderCreation)) + L"stuck.avi"));
    EXPECT_EQ(std::wstring::npos, log.find(L"Movie File Open Error : stuck.avi")) << "DirectShow was asked";
    EXPECT_EQ(1, HeldCallCount()) << "the reader was still waiting";
    EXPECT_TRUE(LetHeldCallsGoAndSeeTheirThreadsEnd());
    DeleteFileW(L"stuck.avi");
}

TEST_F(PlatformMovies, APlayerThatNeverFinishesAFileKeepsNoGameWaitingAndItsCopyGoesWithIt)
{
    // A Media Foundation reader whose first frame never comes (DirectShow is not asked after it),
    // and, without Media Foundation, a DirectShow graph that never finishes rendering the file. Both
    // hold the temporary copy of an archived movie open: it goes once they let go of it.
    WriteArchivedClip();
    for (const Held held : {Held::FirstFrame, Held::DirectShowRender}) {
        SCOPED_TRACE(held == Held::FirstFrame ? "first frame" : "DirectShow");
        // DirectShow's copy keeps the archived file's extension (beside the name it was made from).
        const wchar_t *copies = held == Held::FirstFrame ? L"tmp*" : L"tmp*.avi";
        const int temps = TempFileCount(copies);
        RestartLog();
        EXPECT_EQ(-1, LoadGraphHeld(held, L"pack\\clip.avi"));
        EXPECT_EQ(0, MovieCount());
        const std::wstring log = ReadLogText();
        EXPECT_NE(std::wstring::npos, log.find(GivenUpText(held)));
        EXPECT_EQ(held == Held::FirstFrame, log.find(L"Movie File Open Error : pack") == std::wstring::npos)
            << "DirectShow is asked only without Media Foundation";
        EXPECT_EQ(1, HeldCallCount()) << "the player was still waiting";
        EXPECT_EQ(temps + 1, TempFileCount(copies)) << "the held copy cannot go yet";
        EXPECT_TRUE(LetHeldCallsGoAndSeeTheirThreadsEnd());
        EXPECT_EQ(temps, TempFileCount(copies)) << "the copy went with the call";
    }
    DeleteFileW(L"pack.qva");
}

const char *HeldName(Held held)
{
    return held == Held::ReaderCreation ? "reader creation" : held == Held::FirstFrame ? "first frame" : "DirectShow";
}

// The temporary copy of an archived movie with a sound track, which the sound reads too: released as
// usual, the movie lets its sound go before the copy. A Media Foundation movie whose move (a seek) or
// a later frame stops answering is given up there: it reads no more frames, its sound goes at once,
// and the copy goes with the call once that answers, whether the movie is still there or not. A move
// that answered, in time or late, is followed by a read before its reader is let go of. Seeks have no
// public call: the movie's own seek is called.
TEST_F(PlatformMovies, AVoicedMovieLeavesNoCopyWhenReleasedOrWhenAMoveOrFrameNeverAnswers)
{
    WriteArchivedClip(true, L"voiced.qva");
    ReadersLetGoMidMove() = 0;
    {
        const int temps = TempFileCount();
        const int graph = LoadGraph(L"voiced\\clip.avi");
        ASSERT_GE(graph, 0);
        ASSERT_GT(Movie_Platform(MovieOfGraph(graph))->MFSound, 0);
        EXPECT_EQ(temps + 1, TempFileCount());
        DeleteGraphHandle(graph);
        EXPECT_EQ(temps, TempFileCount());
    }
    // Sought and let go of at once: the move is waited for by a read first (some sources carry a move
    // out after it has answered, and one let go of then takes the process down).
    {
        FramesHeldFrom = 0;
        int graph;
        {
            HoldPlayer hold(Held::FirstFrame);
            graph = LoadGraph(L"voiced\\clip.avi");
        }
        FramesHeldFrom = 1;
        ASSERT_GE(graph, 0);
        ASSERT_EQ(0, Movie_SeekPlatform(MovieOfGraph(graph), 5));
        DeleteGraphHandle(graph);
        EXPECT_EQ(0, ReadersLetGoMidMove());
    }
    const struct {
        const char *name;
        int heldFrom;
        bool movesHeld;
        const wchar_t *logged;
    } cases[] = {
        {"seek", 0, true, L"Media Foundation の再生位置の移動 が 10 秒以内に終わらなかったため打ち切りました : "},
        {"later frame", 2, false, L"Media Foundation のフレームの読み込み が 10 秒以内に終わらなかったため打ち切りました : "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const int temps = TempFileCount();
        FramesHeldFrom = c.heldFrom;
        MovesHeld = c.movesHeld;
        int graph;
        {
            HoldPlayer hold(Held::FirstFrame);
            graph = LoadGraph(L"voiced\\clip.avi");
        }
        FramesHeldFrom = 1;
        MovesHeld = false;
        ASSERT_GE(graph, 0);
        MOVIE_RECORD *movie = MovieOfGraph(graph);
        MOVIE_PLATFORM *p = Movie_Platform(movie);
        ASSERT_NE(nullptr, p->MFReader);
        ASSERT_GT(p->MFSound, 0);
        const int sound = p->MFSound;
        const std::wstring copy = movie->FilePath;
        EXPECT_EQ(temps + 1, TempFileCount());
        RestartLog();
        {
            GiveUpHeldCalls giveUp;
            if (c.movesHeld) EXPECT_EQ(-1, Movie_SeekPlatform(movie, 5));
            else PlayMFTo(graph, 350000);
        }
        EXPECT_NE(std::wstring::npos, ReadLogText().find(c.logged + copy));
        EXPECT_EQ(nullptr, p->MFReader) << "no more frames are read";
        EXPECT_EQ(-1, GetSoundHandleFrequency(sound)) << "the sound went";
        EXPECT_EQ(0, movie->TempFileMade) << "the copy went to the call";
        EXPECT_EQ(0, Graphics_UpdateMovieGraph(graph)) << "the movie keeps its last frame";
        EXPECT_TRUE(ShowsFrame(graph, 0));
        if (c.movesHeld) DeleteGraphHandle(graph);
        EXPECT_EQ(1, HeldCallCount());
        EXPECT_TRUE(LetHeldCallsGoAndSeeTheirThreadsEnd());
        EXPECT_EQ(0, ReadersLetGoMidMove()) << "the late move was waited for before the reader went";
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(copy.c_str())) << "the copy went with the call";
        if (!c.movesHeld) DeleteGraphHandle(graph);
        EXPECT_EQ(0, MovieCount());
        EXPECT_EQ(temps, TempFileCount());
    }
    DeleteFileW(L"voiced.qva");
}

// A player given up that answers only after the library has ended: its thread ends cleanly without
// the library (its table of system functions cleared, its heaps and modules let go of), finishes its
// work (a DirectShow render connects the library's renderer then), releases what it held (a source
// reader, after Media Foundation's shutdown; a graph with the renderer) and deletes the temporary copy
// that it held open.
TEST(PlatformMovieShutdown, APlayerThatAnswersAfterTheLibraryHasEndedLeavesNothing)
{
    WriteArchivedClip();
    ChangeWindowMode(1);
    SetRunInBackground(1);
    for (const Held held : {Held::ReaderCreation, Held::FirstFrame, Held::DirectShowRender}) {
        SCOPED_TRACE(HeldName(held));
        ASSERT_EQ(0, Quvel_Initialize());
        const int temps = TempFileCount();
        EXPECT_EQ(-1, LoadGraphHeld(held, L"pack\\clip.avi"));
        EXPECT_EQ(1, HeldCallCount());
        EXPECT_EQ(temps + 1, TempFileCount());
        ASSERT_EQ(0, Quvel_Terminate());
        // The end of the library's lock loads the table again: the call answers here as it would
        // have right after the shutdown let the table and its modules go.
        ReleaseWinAPIFunctions();
        EXPECT_TRUE(LetHeldCallsGoAndSeeTheirThreadsEnd());
        EXPECT_EQ(temps, TempFileCount()) << "the copy went with the call";
    }
    SetRunInBackground(0);
    DeleteFileW(L"pack.qva");
}

namespace {

// Media Foundation's start, slowed down as a busy machine may slow it, and the readers made meanwhile.
decltype(WinAPI.MFStartup) RealStartup;
decltype(WinAPI.MFCreateSourceReaderFromURL) RealReaderOfStart;
volatile LONG Startups, StartupsEnded, ReadersBeforeTheStartEnded;

HRESULT WINAPI SlowStartup(ULONG version, DWORD flags)
{
    InterlockedIncrement(&Startups);
    Sleep(300);
    const HRESULT hr = RealStartup(version, flags);
    InterlockedIncrement(&StartupsEnded);
    return hr;
}

HRESULT WINAPI ReaderNotingTheStart(LPCWSTR url, IMFAttributes *attributes, IMFSourceReader **reader)
{
    if (StartupsEnded == 0) InterlockedIncrement(&ReadersBeforeTheStartEnded);
    return RealReaderOfStart(url, attributes, reader);
}

// Queues seven loads of the movie at once, and pumps until each has ended: true when every one opened
// through Media Foundation (and shows its first frame) within 9 s, less than a platform call's wait.
::testing::AssertionResult SevenQueuedOpenThroughMediaFoundation(const wchar_t *path)
{
    std::vector<int> graphs;
    SetUseASyncLoadFlag(1);
    for (int i = 0; i < 7; ++i) graphs.push_back(LoadGraph(path));
    SetUseASyncLoadFlag(0);
    const int start = GetMillisecondCount();
    ::testing::AssertionResult result = ::testing::AssertionSuccess();
    for (const int graph : graphs) {
        while (graph >= 0 && !IsGraphHandleValid(graph) && GetGraphDimensions(graph, nullptr, nullptr) == 0 &&
               GetMillisecondCount() - start < 30000)
            PumpMessages();
        if (!IsGraphHandleValid(graph)) {
            result = ::testing::AssertionFailure() << "a load failed";
        } else if (!Movie_Platform(MovieOfGraph(graph))->MFReader) {
            result = ::testing::AssertionFailure() << "a movie did not open through Media Foundation";
        } else if (Graphics_UpdateMovieGraph(graph) != 0 || !ShowsFrame(graph, 0)) {
            result = ::testing::AssertionFailure() << "a movie does not show its first frame";
        }
        DeleteGraphHandle(graph);
    }
    if (result && GetMillisecondCount() - start >= 9000)
        result = ::testing::AssertionFailure() << "the loads took " << GetMillisecondCount() - start << " ms";
    return result;
}

} // namespace

// Movies queued at once open on several loader threads, each of which needs Media Foundation: it is
// started once, by one of them, and the others wait for that start before they make their readers.
// The start is slowed down, as a busy machine may slow it, so that the others come meanwhile. Then,
// with Media Foundation started, seven more: their readers are made one at a time (four made at once
// all hung under Wine, given up after 10 s), and every movie opens.
TEST(MoviesOpeningAtOnce, AllOpenOnMediaFoundationStartedOnceBeforeAnyReader)
{
    RestartLog();
    ChangeWindowMode(1);
    SetRunInBackground(1);
    WriteFile(L"clip.avi", MakeAviMovie());
    ASSERT_EQ(0, Quvel_Initialize());
    RealStartup = WinAPI.MFStartup;
    RealReaderOfStart = WinAPI.MFCreateSourceReaderFromURL;
    ASSERT_NE(nullptr, RealStartup);
    ASSERT_NE(nullptr, RealReaderOfStart);
    Startups = StartupsEnded = ReadersBeforeTheStartEnded = 0;
    WinAPI.MFStartup = SlowStartup;
    WinAPI.MFCreateSourceReaderFromURL = ReaderNotingTheStart;
    EXPECT_TRUE(SevenQueuedOpenThroughMediaFoundation(L"clip.avi")) << "while it starts";
    WinAPI.MFStartup = RealStartup;
    WinAPI.MFCreateSourceReaderFromURL = RealReaderOfStart;
    EXPECT_EQ(1, Startups);
    EXPECT_EQ(0, ReadersBeforeTheStartEnded);

    EXPECT_TRUE(SevenQueuedOpenThroughMediaFoundation(L"clip.avi")) << "once it has started";
    EXPECT_EQ(std::wstring::npos, ReadLogText().find(L"打ち切りました"));
    ASSERT_EQ(0, Quvel_Terminate());
    SetRunInBackground(0);
    DeleteFileW(L"clip.avi");
}

TEST(PlatformMovieShutdown, PlatformMoviesGoAtShutdown)
{
    RestartLog();
    ChangeWindowMode(1);
    SetRunInBackground(1);
    AviSpec withSound;
    withSound.sound = true;
    WriteFile(L"clip.avi", MakeAviMovie(withSound));
    const int blocks = Memory_GetBlockCount();
    ASSERT_EQ(0, Quvel_Initialize());
    ASSERT_GE(LoadGraph(L"clip.avi"), 0);
    const auto createReader = WinAPI.MFCreateSourceReaderFromURL;
    WinAPI.MFCreateSourceReaderFromURL = nullptr;
    ASSERT_GE(LoadGraph(L"clip.avi"), 0);
    WinAPI.MFCreateSourceReaderFromURL = createReader;
    EXPECT_EQ(2, MovieCount());
    ASSERT_EQ(0, Quvel_Terminate());
    EXPECT_EQ(0, MovieCount());
    EXPECT_EQ(blocks, Memory_GetBlockCount());
    SetRunInBackground(0);
    DeleteFileW(L"clip.avi");
}

// A player given up that answers only after the library has ended and started again, and has loaded
// movies and sounds of its own: the late call's work and its release touch nothing of the new run (no
// crash, the heaps sound, the new run's blocks as they were, an empty allocation dump at its end), and
// the temporary copy it held goes. Held through the system-function table, as no file holds a player
// for ever on demand.
TEST(PlatformMovieShutdown, APlayerThatAnswersAfterARestartTouchesNothingOfTheNewRun)
{
    ChangeWindowMode(1);
    SetRunInBackground(1);
    AviSpec withSound;
    withSound.sound = true;
    for (const Held held : {Held::ReaderCreation, Held::FirstFrame, Held::DirectShowRender}) {
        SCOPED_TRACE(HeldName(held));
        WriteArchivedClip();
        WriteFile(L"clip.avi", MakeAviMovie(withSound));
        RestartLog();
        ASSERT_EQ(0, Quvel_Initialize());
        const int temps = TempFileCount();
        EXPECT_EQ(-1, LoadGraphHeld(held, L"pack\\clip.avi"));
        ASSERT_EQ(1, HeldCallCount());
        ASSERT_EQ(0, Quvel_Terminate());

        ASSERT_EQ(0, Quvel_Initialize());
        const int shown = LoadGraph(L"clip.avi");
        const auto createReader = WinAPI.MFCreateSourceReaderFromURL;
        WinAPI.MFCreateSourceReaderFromURL = nullptr;
        const int rendered = LoadGraph(L"pack\\clip.avi");
        WinAPI.MFCreateSourceReaderFromURL = createReader;
        ASSERT_GE(shown, 0);
        ASSERT_GE(rendered, 0);
        EXPECT_EQ(0, Graphics_UpdateMovieGraph(shown));
        EXPECT_EQ(0, Graphics_UpdateMovieGraph(rendered));
        const int blocks = Memory_GetBlockCount();
        EXPECT_TRUE(LetHeldCallsGoAndSeeTheirThreadsEnd());
        EXPECT_EQ(blocks, Memory_GetBlockCount());
        Memory_CheckHeaps();  // ends the process on a damaged heap
        EXPECT_TRUE(ShowsFrame(shown, 0));
        EXPECT_TRUE(ShowsFrame(rendered, 0));
        DeleteGraphHandle(shown);
        DeleteGraphHandle(rendered);
        EXPECT_EQ(temps, TempFileCount()) << "the copies went";
        ASSERT_EQ(0, Quvel_Terminate());
        const std::wstring log = ReadLogText();
        const size_t dump = log.rfind(L"Alloc memory dump");
        ASSERT_NE(std::wstring::npos, dump);
        EXPECT_NE(std::wstring::npos, log.find(L"Alloc num:0", dump)) << log.substr(dump);
    }
    SetRunInBackground(0);
    DeleteFileW(L"pack.qva");
    DeleteFileW(L"clip.avi");
}

namespace {

constexpr GUID kVideoInfo = {0x05589f80, 0xc356, 0x11ce, {0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a}};
constexpr GUID kVideoInfo2 = {0xf72a76a0, 0xeb0a, 0x11d0, {0xac, 0xe4, 0x00, 0x00, 0xc0, 0xcc, 0x16, 0xba}};
constexpr GUID kAudioMajor = {0x73647561, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
constexpr GUID kRGB555 = {0xe436eb7c, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
constexpr GUID kRGB565 = {0xe436eb7b, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
constexpr GUID kRGB24 = {0xe436eb7d, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
constexpr GUID kRGB32 = {0xe436eb7e, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};

constexpr GUID FourCCType(const char (&code)[5])
{
    return GUID{(uint32_t)(uint8_t)code[0] | (uint32_t)(uint8_t)code[1] << 8 | (uint32_t)(uint8_t)code[2] << 16 |
                    (uint32_t)(uint8_t)code[3] << 24,
                0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
}

// A video type with a VIDEOINFOHEADER of that size (the format block lives in the caller's header).
AM_MEDIA_TYPE VideoType(const GUID &subtype, VIDEOINFOHEADER *header, int width, int height,
                        const GUID &format = kVideoInfo, const GUID &major = QV_GUID_VIDEO_MAJOR_TYPE)
{
    *header = VIDEOINFOHEADER();
    header->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    header->bmiHeader.biWidth = width;
    header->bmiHeader.biHeight = height;
    AM_MEDIA_TYPE type = {};
    type.majortype = major;
    type.subtype = subtype;
    type.formattype = format;
    type.cbFormat = sizeof(VIDEOINFOHEADER);
    type.pbFormat = reinterpret_cast<BYTE *>(header);
    return type;
}

} // namespace

TEST_F(PlatformMovies, TheRendererTakesEightUncompressedVideoTypesAndRefusesTheRest)
{
    Q_CMovieRender *renderer = CreateMovieRenderFilter(nullptr, nullptr);
    ASSERT_NE(nullptr, renderer);
    EXPECT_EQ(E_POINTER, renderer->CheckMediaType(nullptr));
    VIDEOINFOHEADER header;
    const struct {
        const char *name;
        AM_MEDIA_TYPE type;
        HRESULT result;
        int code;
    } cases[] = {
        {"RGB24", VideoType(kRGB24, &header, 4, 4), S_OK, MOVIE_SUBTYPE_RGB24},
        {"RGB32", VideoType(kRGB32, &header, 4, 4), S_OK, MOVIE_SUBTYPE_RGB32},
        {"YV12", VideoType(FourCCType("YV12"), &header, 4, 4), S_OK, MOVIE_SUBTYPE_YV12},
        {"NV12", VideoType(FourCCType("NV12"), &header, 4, 4), S_OK, MOVIE_SUBTYPE_NV12},
        {"YUY2", VideoType(FourCCType("YUY2"), &header, 4, 4), S_OK, MOVIE_SUBTYPE_YUY2},
        {"UYVY", VideoType(FourCCType("UYVY"), &header, 4, 4), S_OK, MOVIE_SUBTYPE_UYVY},
        {"YVYU", VideoType(FourCCType("YVYU"), &header, 4, 4), S_OK, MOVIE_SUBTYPE_YVYU},
        {"NV11", VideoType(FourCCType("NV11"), &header, 4, 4), S_OK, MOVIE_SUBTYPE_NV11},
        {"RGB555", VideoType(kRGB555, &header, 4, 4), E_FAIL, -1},
        {"RGB565", VideoType(kRGB565, &header, 4, 4), E_FAIL, -1},
        {"I420", VideoType(FourCCType("I420"), &header, 4, 4), E_FAIL, -1},
        {"VideoInfo2", VideoType(kRGB32, &header, 4, 4, kVideoInfo2), E_INVALIDARG, -1},
        {"audio", VideoType(kRGB32, &header, 4, 4, kVideoInfo, kAudioMajor), E_FAIL, -1},
    };
    for (const auto &c : cases) {
        renderer->SubtypeCode = -1;
        EXPECT_EQ(c.result, renderer->CheckMediaType(&c.type)) << c.name;
        if (c.code >= 0) {
            EXPECT_EQ(c.code, renderer->SubtypeCode) << c.name;
        }
    }
    renderer->Release();
}

TEST_F(PlatformMovies, TheRendererSizesItsBuffersByTypeAndStoresFramesTopDown)
{
    Q_CMovieRender *renderer = CreateMovieRenderFilter(nullptr, nullptr);
    ASSERT_NE(nullptr, renderer);
    VIDEOINFOHEADER header;
    const struct {
        const char *name;
        GUID subtype;
        int width, height;
        int pitch, flip, uvWidth, uvHeight, uvPitch;
    } cases[] = {
        {"RGB24 width 5", kRGB24, 5, 4, 16, 1, 0, 0, 0},
        {"RGB32 width 5, top-down", kRGB32, 5, -4, 20, 0, 0, 0, 0},
        {"YUY2 bottom-up height", FourCCType("YUY2"), 4, 2, 16, 0, 2, 2, 4},
        {"YV12", FourCCType("YV12"), 8, 4, 32, 0, 4, 2, 8},
        {"NV11 width 6", FourCCType("NV11"), 6, 2, 24, 0, 1, 2, 2},
    };
    for (const auto &c : cases) {
        AM_MEDIA_TYPE type = VideoType(c.subtype, &header, c.width, c.height);
        ASSERT_EQ(S_OK, renderer->CheckMediaType(&type)) << c.name;
        ASSERT_EQ(S_OK, renderer->SetMediaType(&type)) << c.name;
        EXPECT_EQ(c.pitch, renderer->Pitch) << c.name;
        EXPECT_EQ(c.height < 0 ? -c.height : c.height, renderer->Height) << c.name;
        EXPECT_EQ(c.flip, renderer->FlipRows) << c.name;
        EXPECT_NE(nullptr, renderer->FrameBuffer) << c.name;
        if (c.uvWidth) {
            EXPECT_EQ(c.uvWidth, renderer->UVWidth) << c.name;
            EXPECT_EQ(c.uvHeight, renderer->UVHeight) << c.name;
            EXPECT_EQ(c.uvPitch, renderer->UVPitch) << c.name;
            EXPECT_NE(nullptr, renderer->PlaneBlock) << c.name << ": a device that converts YUV gets planes";
        }
    }

    // Bottom-up RGB32 rows are reversed; top-down ones kept.
    const std::vector<uint8_t> rows = {1, 1, 1, 0, 2, 2, 2, 0, 3, 3, 3, 0, 4, 4, 4, 0};  // 2 x 2, row 0 then row 1
    for (const int height : {2, -2}) {
        AM_MEDIA_TYPE type = VideoType(kRGB32, &header, 2, height);
        ASSERT_EQ(S_OK, renderer->CheckMediaType(&type));
        ASSERT_EQ(S_OK, renderer->SetMediaType(&type));
        FakeMediaSample sample(rows);
        ASSERT_EQ(S_OK, renderer->DoRenderSample(&sample));
        EXPECT_EQ(1, renderer->NewFrame);
        EXPECT_EQ(height > 0 ? 3 : 1, renderer->FrameBuffer[0]) << height;
        EXPECT_EQ(height > 0 ? 1 : 3, renderer->FrameBuffer[8]) << height;
    }
    // A YUY2 sample: a 32-bit picture and the Y and UV planes, rows as they came.
    AM_MEDIA_TYPE yuy2 = VideoType(FourCCType("YUY2"), &header, 2, 2);
    ASSERT_EQ(S_OK, renderer->CheckMediaType(&yuy2));
    ASSERT_EQ(S_OK, renderer->SetMediaType(&yuy2));
    FakeMediaSample yuv({235, 128, 235, 128, 16, 128, 16, 128});  // white row over black row
    ASSERT_EQ(S_OK, renderer->DoRenderSample(&yuv));
    EXPECT_EQ(235, renderer->PlaneBlock[0]);
    EXPECT_EQ(16, renderer->PlaneBlock[2]);
    EXPECT_EQ(128, renderer->UVPlane[0]);
    EXPECT_GT(renderer->FrameBuffer[0], renderer->FrameBuffer[8] + 150) << "light on top, dark below";
    // A sample shorter than its type says is passed over.
    FakeMediaSample shortSample({1, 2, 3});
    renderer->NewFrame = 0;
    ASSERT_EQ(S_OK, renderer->DoRenderSample(&shortSample));
    EXPECT_EQ(0, renderer->NewFrame);
    renderer->Release();
}

TEST(MovieIYUVLayout, TheFirstAlignmentThatFitsTheBufferIsTaken)
{
    const struct {
        uint32_t width, height, length;
        int result, yPitch, yRows, chromaPitch, chromaRows;
    } cases[] = {
        {64, 48, 64 * 48 * 3 / 2, 0, 64, 48, 32, 24},   // aligned to 16 and 8 already
        {40, 24, 48 * 32 + 2 * 24 * 16, 0, 48, 32, 24, 16},  // room for 16 / 8
        {40, 24, 40 * 24 + 2 * 20 * 12, 0, 40, 24, 20, 12},  // tight: 8 / 4 fits
        {6, 6, 6 * 6 + 2 * 3 * 3, 0, 6, 6, 3, 3},           // odd chroma: 2 / 1
        {64, 48, 100, -1, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        MOVIE_IYUV_LAYOUT layout = {};
        EXPECT_EQ(c.result, Movie_MF_FindIYUVLayout(c.width, c.height, c.length, &layout)) << c.width;
        if (c.result < 0) continue;
        EXPECT_EQ(c.yPitch, layout.YPitch) << c.width;
        EXPECT_EQ(c.yRows, layout.YRows) << c.width;
        EXPECT_EQ(c.chromaPitch, layout.ChromaPitch) << c.width;
        EXPECT_EQ(c.chromaRows, layout.ChromaRows) << c.width;
    }
    // Sample times give frame indexes with a quarter frame of slack: 29.97 frames per second.
    EXPECT_EQ(0, Movie_MF_FrameOfTime(0, 333667, 30000, 1001));
    EXPECT_EQ(1, Movie_MF_FrameOfTime(333667, 333667, 30000, 1001));
    EXPECT_EQ(1, Movie_MF_FrameOfTime(333667 - 80000, 333667, 30000, 1001));
    EXPECT_EQ(100, Movie_MF_FrameOfTime(33366700, 333667, 30000, 1001));
}

TEST_F(PlatformMovies, AMovieSoundPlaysWithThePictureAndHoldsTheEndUntilItStops)
{
    AviSpec spec;
    spec.sound = true;
    WriteFile(L"sound.avi", MakeAviMovie(spec));
    const int graph = LoadGraph(L"sound.avi");
    ASSERT_GE(graph, 0);
    MOVIE_RECORD *movie = MovieOfGraph(graph);
    MOVIE_PLATFORM *p = Movie_Platform(movie);
    ASSERT_NE(nullptr, p->MFReader);
    ASSERT_GE(p->MFSound, 0) << "Media Foundation decodes the sound track";
    EXPECT_EQ(kAviSoundRate, GetSoundHandleFrequency(p->MFSound));
    ASSERT_EQ(0, Graphics_UpdateMovieGraph(graph));
    EXPECT_TRUE(ShowsFrame(graph, 0)) << "the sound does not disturb the picture";

    movie->PlayRequested = 1;
    ASSERT_EQ(0, Movie_ResumeAll());
    EXPECT_EQ(1, IsSoundHandlePlaying(p->MFSound));
    ASSERT_EQ(0, Movie_PauseAll());
    EXPECT_NE(1, IsSoundHandlePlaying(p->MFSound)) << "pausing stops the sound";
    ASSERT_EQ(0, Movie_ResumeAll());
    EXPECT_EQ(1, IsSoundHandlePlaying(p->MFSound));

    // The picture reaches its end while the sound still plays: the movie runs on until it stops.
    PlayMFTo(graph, 1500000);
    EXPECT_TRUE(ShowsFrame(graph, 9));
    ASSERT_EQ(0, Graphics_UpdateMovieGraph(graph));
    EXPECT_EQ(0, movie->Paused);
    StopSoundHandle(p->MFSound);
    ASSERT_EQ(0, Graphics_UpdateMovieGraph(graph));
    EXPECT_EQ(1, movie->Paused);
    EXPECT_EQ(0, movie->PlayRequested);

    const int sound = p->MFSound;
    DeleteGraphHandle(graph);
    EXPECT_EQ(-1, GetSoundHandleFrequency(sound)) << "the sound goes with the movie";
    DeleteFileW(L"sound.avi");
}

// Loaded on a loader thread, both players open there; the graph work and DirectShow's filter graph
// manager come to the main thread.
TEST_F(PlatformMovies, BothPlayersOpenOnALoaderThread)
{
    WriteFile(L"clip.avi", MakeAviMovie());
    const auto createReader = WinAPI.MFCreateSourceReaderFromURL;
    for (const bool mediaFoundation : {true, false}) {
        if (!mediaFoundation) WinAPI.MFCreateSourceReaderFromURL = nullptr;
        SetUseASyncLoadFlag(1);
        const int graph = LoadGraph(L"clip.avi");
        SetUseASyncLoadFlag(0);
        ASSERT_GE(graph, 0);
        for (int turn = 0; turn < 10000 && !IsGraphHandleValid(graph); ++turn) {
            ASyncLoad_ProcessMainThreadRequests();
            Sleep(1);
        }
        WinAPI.MFCreateSourceReaderFromURL = createReader;
        ASSERT_EQ(1, IsGraphHandleValid(graph)) << mediaFoundation;
        MOVIE_RECORD *movie = MovieOfGraph(graph);
        ASSERT_NE(nullptr, movie) << mediaFoundation;
        EXPECT_EQ(mediaFoundation, Movie_Platform(movie)->MFReader != nullptr);
        EXPECT_EQ(!mediaFoundation, Movie_Platform(movie)->DSGraph != nullptr);
        ASSERT_EQ(0, Graphics_UpdateMovieGraph(graph));
        EXPECT_TRUE(ShowsFrame(graph, 0)) << mediaFoundation;
        DeleteGraphHandle(graph);
    }
    EXPECT_EQ(0, MovieCount());
    DeleteFileW(L"clip.avi");
}
