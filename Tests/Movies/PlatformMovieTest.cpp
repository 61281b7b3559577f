// Movies that the Theora decoder does not read, through the platform players: a Media Foundation
// source reader stepped on the library's clock, and a DirectShow graph ending in the library's
// renderer filter; the fall-back from one to the other, temporary copies, and drawing that updates a
// movie's graph.
// The system-function table comes before the test helpers, whose WriteFile overloads the system's.
#include "Windows/QvWinAPI.h"

#include "../Graphs/GraphTestSupport.h"

#include "../Archive/HandBuiltArchive.h"
#include "AviFixture.h"
#include "QvMovie.h"
#include "Windows/QvMovieWin.h"

#include <string>

namespace {

const GRAPH_RECORD *Record(int graph) { return Graphics_GetGraphRecord(graph, nullptr); }
MOVIE_RECORD *MovieOfGraph(int graph) { return Movie_GetRecord(Record(graph)->Image->MovieHandle); }
int MovieCount() { return HandleManageTable[QV_HANDLETYPE_MOVIE].Count; }

uint32_t GraphTexel(int graph, int x, int y)
{
    const GRAPH_DRAW_PIECE &piece = Record(graph)->DrawPieces[0];
    const TexelReader texels(*piece.Texture);
    return texels.Rgb(piece.TexelX + x, piece.TexelY + y);
}

// The graph shows frame i, right way up.
::testing::AssertionResult ShowsFrame(int graph, int i)
{
    const uint32_t top = GraphTexel(graph, 5, 3), bottom = GraphTexel(graph, 60, 44);
    if (NearRgb(AviTopColor(i), top) && NearRgb(AviBottomColor(i), bottom)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "frame " << i << ": top " << std::hex << top << " bottom " << bottom;
}

// Files of the system's temporary folder whose names start with "tmp".
int TempFileCount()
{
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW((std::wstring(folder) + L"tmp*").c_str(), &found);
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

} // namespace

using PlatformMovies = LibraryGraphs;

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
    DeleteFileW(L"clip.avi");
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

TEST(PlatformMovieShutdown, PlatformMoviesGoAtShutdown)
{
    RestartLog();
    ChangeWindowMode(1);
    SetRunInBackground(1);
    WriteFile(L"clip.avi", MakeAviMovie());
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
