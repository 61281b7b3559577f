// Movies in graphs on Direct3D 11: opening from memory and from files, the first frame, the clock and
// its end-of-movie rule, looping, pausing, seeking, the decode thread's stock, damaged movies, and the
// handles that go with their graphs and at shutdown.
#include "../Graphs/GraphTestSupport.h"

#include "MovieFixture.h"
#include "QvMovie.h"

#include <algorithm>
#include <set>

namespace {

const GRAPH_RECORD *Record(int graph) { return Graphics_GetGraphRecord(graph, nullptr); }

int MovieOf(int graph) { return Record(graph)->Image->MovieHandle; }

// The data frame a time frame shows: granule positions give each frame's end time, so the first
// picture covers time frames 0 and 1 (the division by the frame time may round one slot down, which
// then shows the next picture a slot early).
int DataFrameAt(const THEORA_DECODER *decoder, int timeFrame) { return decoder->TimeTable[timeFrame]; }

// Runs the clock of a movie to a play position and brings its graph up to date.
void PlayTo(int graph, double seconds)
{
    MOVIE_RECORD *movie = Movie_GetRecord(MovieOf(graph));
    movie->ClockLastUs = (int64_t)GetMicrosecondCount();
    movie->PlayTimeUs = (int64_t)(seconds * 1000000.0);
    movie->Paused = 0;
    movie->PlayRequested = 1;
    ASSERT_EQ(0, Graphics_UpdateMovieGraph(graph));
}

int MovieCount() { return HandleManageTable[QV_HANDLETYPE_MOVIE].Count; }

// Waits until the decode thread idles with a full stock (or a second has gone by).
void WaitForFullStock(THEORA_DECODER *decoder)
{
    for (int i = 0; i < 1000; ++i) {
        QV_LOCK_ENTER(&decoder->Lock);
        const bool idle = decoder->ThreadState == THEORA_THREAD_IDLE;
        QV_LOCK_LEAVE(&decoder->Lock);
        if (idle) return;
        Sleep(1);
    }
}

// Makes the last page of a movie claim that its pictures end at time frame `frame`: its granule
// position becomes that of a keyframe there (the page's checksum made again).
void ClaimFrameOnLastPage(std::vector<uint8_t> &movie, int64_t frame)
{
    // The key-frame granule shift is the 5 bits after the quality in the identification header.
    const size_t idBody = 27 + movie[26];
    const int shift = (movie[idBody + 40] & 0x03) << 3 | movie[idBody + 41] >> 5;
    size_t last = 0;
    for (size_t at = 0; at + 27 <= movie.size();) {
        last = at;
        size_t body = 0;
        for (int s = 0; s < movie[at + 26]; ++s) body += movie[at + 27 + s];
        at += 27 + movie[at + 26] + body;
    }
    const int64_t granule = frame << shift;
    for (int b = 0; b < 8; ++b) movie[last + 6 + b] = (uint8_t)(granule >> (8 * b));
    ogg_page page;
    page.header = movie.data() + last;
    page.header_len = 27 + movie[last + 26];
    page.body = page.header + page.header_len;
    page.body_len = 0;
    for (int s = 0; s < movie[last + 26]; ++s) page.body_len += movie[last + 27 + s];
    ogg_page_checksum_set(&page);
}

} // namespace

using Movies = LibraryGraphs;

TEST_F(Movies, AGranulePositionBeyondWhatTheFileCanHoldIsRefused)
{
    std::vector<uint8_t> hostile = MakeTheoraMovie(MovieSpec{32, 32, 1, 30, 4, 1});
    std::vector<uint8_t> ahead = hostile;
    ClaimFrameOnLastPage(hostile, 30000000);
    ClaimFrameOnLastPage(ahead, 100);
    ASSERT_LT(hostile.size(), 30000000u);
    ASSERT_GT(ahead.size(), 101u);

    WriteFile(L"hostile.ogv", hostile);
    for (int fromFile = 0; fromFile < 2; ++fromFile) {
        SCOPED_TRACE(fromFile ? "file" : "memory image");
        RestartLog();
        const int blocks = Memory_GetBlockCount();
        EXPECT_EQ(-1, fromFile ? LoadGraph(L"hostile.ogv") : LoadGraphFromMemImage(hostile.data(), (int)hostile.size()));
        EXPECT_EQ(0, MovieCount());
        EXPECT_EQ(0, GraphCount());
        EXPECT_EQ(blocks, Memory_GetBlockCount());
        EXPECT_NE(std::wstring::npos,
                  ReadLogText().find(L"Theora ムービーのグラニュール位置がファイルに収まるより多くのフレームを示しています"));
    }
    DeleteFileW(L"hostile.ogv");

    // A claim that the file can hold opens: the one picture fills the time frames up to it.
    const int graph = LoadGraphFromMemImage(ahead.data(), (int)ahead.size());
    ASSERT_GE(graph, 0);
    const MOVIE_RECORD *movie = Movie_GetRecord(MovieOf(graph));
    ASSERT_NE(nullptr, movie);
    EXPECT_EQ(1, movie->Theora->DataFrameCount);
    EXPECT_GE(movie->FrameCount, 100) << "time frames up to 100 (the division may round one down)";
    EXPECT_LE(movie->FrameCount, 101);
    EXPECT_EQ(0, DataFrameAt(movie->Theora, movie->FrameCount - 1));
    DeleteGraphHandle(graph);
}

TEST_F(Movies, AMemoryMovieOpensPausedInAGraphOfItsSizeWithItsFirstFrame)
{
    const std::vector<uint8_t> file = MakeTheoraMovie(MovieSpec{56, 40, 10, 30, 4, 3});
    const int graph = LoadGraphFromMemImage(file.data(), (int)file.size());
    ASSERT_GE(graph, 0);
    EXPECT_EQ(56, Record(graph)->Width);
    EXPECT_EQ(40, Record(graph)->Height);
    const MOVIE_RECORD *movie = Movie_GetRecord(MovieOf(graph));
    ASSERT_NE(nullptr, movie);
    EXPECT_EQ(1, movie->IsTheora);
    EXPECT_EQ(56, movie->Width);
    EXPECT_EQ(40, movie->Height);
    EXPECT_EQ(11, movie->FrameCount) << "ten pictures take eleven time frames";
    EXPECT_DOUBLE_EQ(30.0, movie->Fps);
    EXPECT_EQ(366, movie->MovieLengthMs);
    EXPECT_EQ(-1, movie->SoundHandle) << "no Vorbis track";
    EXPECT_EQ(0, movie->SoundIsLonger);
    EXPECT_EQ(1, movie->Paused);
    EXPECT_EQ(0, movie->PlayRequested);
    EXPECT_EQ(0, movie->Theora->CurrentTimeFrame);

    ASSERT_EQ(0, Graphics_UpdateMovieGraph(graph));
    EXPECT_EQ(1, movie->FrameDelivered);
    EXPECT_EQ(1, movie->FrameShown);
    const uint32_t expected = ExpectedRgb(MovieFrameColor(0));
    for (const auto &at : {std::pair<int, int>{0, 0}, {55, 39}, {20, 17}})
        EXPECT_PRED2(CloseRgb, expected, GraphTexel(graph, at.first, at.second)) << at.first << "," << at.second;
    EXPECT_EQ(0, movie->Theora->CurrentTimeFrame) << "updates of a paused movie leave its clock alone";
}

TEST_F(Movies, APlayingMovieShowsItsFramesInOrderAndPausesAtTheEnd)
{
    const std::vector<uint8_t> file = MakeTheoraMovie(MovieSpec{64, 48, 12, 30, 4, 3});
    const int graph = LoadGraphFromMemImage(file.data(), (int)file.size());
    ASSERT_GE(graph, 0);
    MOVIE_RECORD *movie = Movie_GetRecord(MovieOf(graph));
    // Time frames by play position: 0.1 s is frame 3, 0.2 s frame 6, 0.35 s frame 10.
    for (const auto &step : {std::pair<double, int>{0.1, 3}, {0.2, 6}, {0.2, 6}, {0.35, 10}}) {
        PlayTo(graph, step.first);
        EXPECT_EQ(step.second, movie->Theora->CurrentTimeFrame) << step.first;
        EXPECT_PRED2(CloseRgb, ExpectedRgb(MovieFrameColor(DataFrameAt(movie->Theora, step.second))), GraphTexel(graph, 30, 20))
            << step.first;
    }
    EXPECT_EQ(0, movie->Paused);

    // Past the end without the loop bit: the last time frame, then paused with the request cleared
    // once the (missing) sound is over.
    PlayTo(graph, 5.0);
    EXPECT_EQ(12, movie->Theora->CurrentTimeFrame);
    EXPECT_PRED2(CloseRgb, ExpectedRgb(MovieFrameColor(11)), GraphTexel(graph, 1, 1));
    ASSERT_EQ(0, Graphics_UpdateMovieGraph(graph));
    EXPECT_EQ(1, movie->Paused);
    EXPECT_EQ(0, movie->PlayRequested);
}

TEST_F(Movies, AFilterReadsThePlayingMoviesFrameDueNowEvenWhenItRefusesTheCall)
{
    const std::vector<uint8_t> file = MakeTheoraMovie(MovieSpec{32, 16, 12, 30, 4, 3});
    const int graph = LoadGraphFromMemImage(file.data(), (int)file.size());
    ASSERT_GE(graph, 0);
    const int dest = CreateBlankGraph(32, 16, 0);
    ASSERT_GE(dest, 0);
    MOVIE_RECORD *movie = Movie_GetRecord(MovieOf(graph));
    auto inverted = [](uint32_t rgb) { return ~rgb & 0xFFFFFF; };
    // No public call plays a movie: its clock is set as playing sets it, 0.2 s in, and the graph is
    // neither drawn nor updated before the filter reads it.
    movie->ClockLastUs = (int64_t)GetMicrosecondCount();
    movie->PlayTimeUs = 200000;
    movie->Paused = 0;
    movie->PlayRequested = 1;
    ASSERT_EQ(0, FilterGraphTo(graph, dest, QV_GRAPH_FILTER_INVERT));
    const int shown = movie->Theora->CurrentTimeFrame;
    EXPECT_GE(shown, 6) << "the frame due 0.2 s in, not the first";
    EXPECT_PRED2(CloseRgb, inverted(ExpectedRgb(MovieFrameColor(DataFrameAt(movie->Theora, shown)))), GraphTexel(dest, 5, 5));

    // The frame is brought up to date before the type is looked at.
    movie->PlayTimeUs = 300000;
    EXPECT_EQ(-1, FilterGraph(graph, 27));
    const int later = movie->Theora->CurrentTimeFrame;
    EXPECT_GE(later, 9);
    EXPECT_PRED2(CloseRgb, ExpectedRgb(MovieFrameColor(DataFrameAt(movie->Theora, later))), GraphTexel(graph, 5, 5));
}

TEST_F(Movies, ALoopingMovieWrapsAndTheClockFollowsTheSpeedRate)
{
    const std::vector<uint8_t> file = MakeTheoraMovie(MovieSpec{32, 32, 9, 30, 3, 2});
    const int graph = LoadGraphFromMemImage(file.data(), (int)file.size());
    ASSERT_GE(graph, 0);
    MOVIE_RECORD *movie = Movie_GetRecord(MovieOf(graph));
    const int total = movie->FrameCount;
    ASSERT_EQ(10, total);
    movie->PlayType = QV_PLAYTYPE_LOOPING;
    PlayTo(graph, 0.2);  // time frame 6
    EXPECT_EQ(6, movie->Theora->CurrentTimeFrame);
    PlayTo(graph, 0.5);  // 15 wraps to 5, behind the frame shown
    EXPECT_EQ(5, movie->Theora->CurrentTimeFrame);
    EXPECT_PRED2(CloseRgb, ExpectedRgb(MovieFrameColor(DataFrameAt(movie->Theora, 5))), GraphTexel(graph, 5, 5));
    EXPECT_EQ(0, movie->Paused) << "a looping movie runs on";

    // Twice the speed: the play position moves by twice the elapsed time.
    movie->SpeedRate = 2.0;
    movie->PlayTimeUs = 0;
    const uint64_t start = GetMicrosecondCount();
    movie->ClockLastUs = (int64_t)start;
    Sleep(50);
    ASSERT_EQ(0, Movie_UpdateFrame(MovieOf(graph), 0));
    const uint64_t now = GetMicrosecondCount();
    EXPECT_GE(movie->PlayTimeUs, 2 * 50000 - 2 * 2000);
    // However long the sleep took on a busy machine, no more than twice the time that went by.
    EXPECT_LE((uint64_t)movie->PlayTimeUs, 2 * (now - start) + 1000);
}

TEST_F(Movies, PauseAllHoldsTheClockAndResumeAllContinuesFromTheFrameShown)
{
    SetRunInBackground(0);  // pausing is for windows that may not run in the background
    const std::vector<uint8_t> file = MakeTheoraMovie();
    const int graph = LoadGraphFromMemImage(file.data(), (int)file.size());
    ASSERT_GE(graph, 0);
    MOVIE_RECORD *movie = Movie_GetRecord(MovieOf(graph));
    PlayTo(graph, 0.1);
    ASSERT_EQ(3, movie->Theora->CurrentTimeFrame);

    ASSERT_EQ(0, Movie_PauseAll());
    EXPECT_EQ(1, movie->Paused);
    EXPECT_EQ(1, movie->PlayRequested) << "resume finds the request";
    movie->PlayTimeUs = 5000000;  // a paused clock is not looked at
    ASSERT_EQ(0, Movie_UpdateFrame(MovieOf(graph), 0));
    EXPECT_EQ(3, movie->Theora->CurrentTimeFrame);

    ASSERT_EQ(0, Movie_ResumeAll());
    EXPECT_EQ(0, movie->Paused);
    EXPECT_EQ(100000, movie->PlayTimeUs) << "the clock continues from time frame 3";
    EXPECT_EQ(QV_PLAYTYPE_BACKGROUND, movie->PlayType);

    // A movie without a play request stays paused.
    movie->Paused = 1;
    movie->PlayRequested = 0;
    ASSERT_EQ(0, Movie_ResumeAll());
    EXPECT_EQ(1, movie->Paused);
}

TEST_F(Movies, SeeksClampToTheMovieAndEveryFrameComesBackRightAfterAnyJump)
{
    const std::vector<uint8_t> file = MakeTheoraMovie(MovieSpec{48, 32, 30, 30, 5, 4});
    const int graph = LoadGraphFromMemImage(file.data(), (int)file.size());
    ASSERT_GE(graph, 0);
    THEORA_DECODER *decoder = Movie_GetRecord(MovieOf(graph))->Theora;
    ASSERT_EQ(31, decoder->TimeFrameCount);
    EXPECT_EQ(30, decoder->DataFrameCount);
    EXPECT_EQ(0, decoder->TimeTable[0]);
    for (int t = 1; t < 31; ++t) {
        EXPECT_LE(t - 1, decoder->TimeTable[t]) << t;
        EXPECT_GE(t, decoder->TimeTable[t]) << t;
        EXPECT_LE(decoder->TimeTable[t - 1], decoder->TimeTable[t]) << t;
    }
    EXPECT_EQ(29, decoder->TimeTable[30]);

    const struct {
        int request, expected;
    } seeks[] = {{25, 25}, {3, 3}, {1000, 30}, {-7, 0}, {17, 17}, {16, 16}, {29, 29}, {2, 2}};
    for (const auto &seek : seeks) {
        ASSERT_EQ(0, TheoraMovie_SeekTimeFrame(decoder, seek.request));
        EXPECT_EQ(seek.expected, TheoraMovie_GetCurrentFrame(decoder)) << seek.request;
        const BASE_IMAGE *image = TheoraMovie_GetRGBImage(decoder);
        uint32_t pixel;
        std::memcpy(&pixel, image->pixels + 10 * image->pitch + 4 * 10, 4);
        EXPECT_PRED2(CloseRgb, ExpectedRgb(MovieFrameColor(DataFrameAt(decoder, seek.expected))), pixel & 0xFFFFFF)
            << seek.request;
    }
    // Two time frames that show one picture: a seek between them changes nothing.
    int same = 1;
    while (decoder->TimeTable[same] != decoder->TimeTable[same - 1]) ++same;
    ASSERT_EQ(0, TheoraMovie_SeekTimeFrame(decoder, same - 1));
    ASSERT_EQ(0, TheoraMovie_SeekTimeFrame(decoder, same));
    EXPECT_EQ(same - 1, TheoraMovie_GetCurrentFrame(decoder));

    // Advancing by what is left wraps to time frame 0; steps through the stock keep labels right.
    ASSERT_EQ(0, TheoraMovie_SeekTimeFrame(decoder, 20));
    for (int step = 21; step <= 30; ++step) {
        ASSERT_EQ(0, TheoraMovie_AdvanceFrames(decoder, 1));
        const BASE_IMAGE *image = TheoraMovie_GetRGBImage(decoder);
        uint32_t pixel;
        std::memcpy(&pixel, image->pixels + 4 * 3, 4);
        EXPECT_PRED2(CloseRgb, ExpectedRgb(MovieFrameColor(DataFrameAt(decoder, step))), pixel & 0xFFFFFF) << step;
    }
    ASSERT_EQ(0, TheoraMovie_AdvanceFrames(decoder, 1));
    EXPECT_EQ(0, TheoraMovie_GetCurrentFrame(decoder));
}

TEST_F(Movies, AShortMovieFillsTheStockWithAllItsFramesAndIdles)
{
    const std::vector<uint8_t> file = MakeTheoraMovie(MovieSpec{32, 32, 5, 30, 2, 1});
    const int graph = LoadGraphFromMemImage(file.data(), (int)file.size());
    ASSERT_GE(graph, 0);
    THEORA_DECODER *decoder = Movie_GetRecord(MovieOf(graph))->Theora;
    WaitForFullStock(decoder);
    QV_LOCK_ENTER(&decoder->Lock);
    std::set<int> held;
    int valid = 0;
    for (int k = 0; k < decoder->StockCount; ++k) {
        if (!decoder->Stock[k].Valid) continue;
        ++valid;
        held.insert(decoder->Stock[k].DataFrame);
    }
    const int state = decoder->ThreadState;
    QV_LOCK_LEAVE(&decoder->Lock);
    EXPECT_EQ(THEORA_THREAD_IDLE, state);
    EXPECT_EQ(MOVIE_STOCK_COUNT, valid) << "the window wraps past the end";
    EXPECT_EQ((std::set<int>{0, 1, 2, 3, 4}), held);
    // Each stocked picture is the frame its label says.
    for (int k = 0; k < decoder->StockCount; ++k) {
        const THEORA_STOCK_FRAME &entry = decoder->Stock[k];
        EXPECT_NEAR(MovieFrameColor(entry.DataFrame).y, entry.YPlane[entry.YPitch * 5 + 5], 3) << k;
        EXPECT_NEAR(MovieFrameColor(entry.DataFrame).u, entry.UVPlane[entry.UVPitch * 2 + 4], 3) << k;
        EXPECT_NEAR(MovieFrameColor(entry.DataFrame).v, entry.UVPlane[entry.UVPitch * 2 + 5], 3) << k;
    }
}

TEST_F(Movies, LumaAndChromaGraphsComeWithTheFirstFrameAndAfterTheirDeletion)
{
    const std::vector<uint8_t> file = MakeTheoraMovie(MovieSpec{64, 32, 4, 30, 2, 2});
    const int graph = LoadGraphFromMemImage(file.data(), (int)file.size());
    ASSERT_GE(graph, 0);
    THEORA_DECODER *decoder = Movie_GetRecord(MovieOf(graph))->Theora;
    ASSERT_GE(GetShaderModelLevel(), 200);
    const int yGraph = TheoraMovie_GetYGraph(decoder);
    ASSERT_GE(yGraph, 0);
    ASSERT_GE(TheoraMovie_GetUVGraph(decoder), 0);
    EXPECT_EQ(64, Record(yGraph)->Width);
    EXPECT_EQ(16, Record(TheoraMovie_GetUVGraph(decoder))->Height);
    EXPECT_EQ(1, decoder->YUVGraphsReady);

    DeleteGraphHandle(yGraph);
    EXPECT_EQ(-1, TheoraMovie_GetYGraph(decoder));
    decoder->YUVGraphsReady = 0;
    EXPECT_EQ(1, TheoraMovie_PrepareFrame(decoder, 0, 1, 0, nullptr));
    EXPECT_GE(TheoraMovie_GetYGraph(decoder), 0);
    EXPECT_EQ(0, TheoraMovie_PrepareFrame(decoder, 0, 1, 0, nullptr)) << "nothing left to do";
}

TEST_F(Movies, AMovieFileOpensLikeItsMemoryImage)
{
    const std::vector<uint8_t> file = MakeTheoraMovie(MovieSpec{40, 24, 6, 15, 3, 2});
    WriteFile(L"movie.ogv", file);
    const int graph = LoadGraph(L"movie.ogv");
    ASSERT_GE(graph, 0);
    const MOVIE_RECORD *movie = Movie_GetRecord(MovieOf(graph));
    EXPECT_EQ(0, movie->StreamIsMemory);
    EXPECT_DOUBLE_EQ(15.0, movie->Fps);
    PlayTo(graph, 0.25);  // time frame 3
    EXPECT_PRED2(CloseRgb, ExpectedRgb(MovieFrameColor(2)), GraphTexel(graph, 39, 23));
    DeleteGraphHandle(graph);
    EXPECT_EQ(0, MovieCount());
    DeleteFileW(L"movie.ogv");
}

// The library started with its sound output, which a movie's sound track needs.
class MoviesWithSound : public LibraryGraphs {
protected:
    MoviesWithSound() { soundOutput = true; }
};

TEST_F(MoviesWithSound, AMovieWithAVorbisTrackOpensItsSound)
{
    const std::vector<uint8_t> file = MakeTheoraMovie(MovieSpec{40, 24, 6, 15, 3, 2, 400});
    WriteFile(L"sounding.ogv", file);
    for (const bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "from a file" : "from memory");
        const int graph = fromFile ? LoadGraph(L"sounding.ogv") : LoadGraphFromMemImage(file.data(), (int)file.size());
        ASSERT_GE(graph, 0);
        const MOVIE_RECORD *movie = Movie_GetRecord(MovieOf(graph));
        EXPECT_GE(movie->SoundHandle, 0);
        EXPECT_NEAR(400, movie->SoundLengthMs, 50);
        EXPECT_EQ(22050, movie->SoundFrequency);
        DeleteGraphHandle(graph);
    }
    EXPECT_EQ(0, MovieCount());
    DeleteFileW(L"sounding.ogv");
}

TEST_F(Movies, DamagedMoviesGiveMinusOneWithALogLineAndLeaveNoHandle)
{
    std::vector<uint8_t> movie = MakeTheoraMovie(MovieSpec{32, 32, 6, 30, 3, 2});
    std::vector<uint8_t> noMagic = movie;
    noMagic[0] = 'X';
    std::vector<uint8_t> garbage(600, 0x5A);
    std::memcpy(garbage.data(), "OggS", 4);
    std::vector<uint8_t> headersCut(movie.begin(), movie.begin() + 120);
    std::vector<uint8_t> brokenHeader = movie;
    for (size_t i = 80; i < 200 && i < brokenHeader.size(); ++i) brokenHeader[i] ^= 0xA5;
    const struct {
        const char *name;
        const std::vector<uint8_t> *bytes;
    } cases[] = {{"not an Ogg stream", &noMagic}, {"Ogg magic then noise", &garbage},
                 {"cut inside the headers", &headersCut}, {"damaged headers", &brokenHeader}};
    for (const auto &c : cases) {
        RestartLog();
        const int blocks = Memory_GetBlockCount();
        EXPECT_EQ(-1, LoadGraphFromMemImage(c.bytes->data(), (int)c.bytes->size())) << c.name;
        EXPECT_EQ(0, MovieCount()) << c.name;
        EXPECT_EQ(blocks, Memory_GetBlockCount()) << c.name;
        EXPECT_NE(std::wstring::npos, ReadLogText().find(L"ムービーファイルオープン処理時に失敗しました")) << c.name;
    }

    RestartLog();
    WriteFile(L"notamovie.ogv", noMagic);
    EXPECT_EQ(-1, LoadGraph(L"notamovie.ogv"));
    EXPECT_EQ(0, MovieCount());
    EXPECT_NE(std::wstring::npos, ReadLogText().find(L"ムービーファイルオープン処理時にエラーが発生しました"));
    DeleteFileW(L"notamovie.ogv");

    // A stream cut short after some pictures plays what it has.
    std::vector<uint8_t> cut(movie.begin(), movie.end() - 30);
    const int graph = LoadGraphFromMemImage(cut.data(), (int)cut.size());
    ASSERT_GE(graph, 0);
    PlayTo(graph, 10.0);
    const MOVIE_RECORD *played = Movie_GetRecord(MovieOf(graph));
    EXPECT_LT(played->Theora->DataFrameCount, 6);
    EXPECT_EQ(played->FrameCount - 1, played->Theora->CurrentTimeFrame);
    ASSERT_EQ(0, Graphics_UpdateMovieGraph(graph));
    EXPECT_EQ(1, played->Paused) << "and ends at its last frame";
}

TEST_F(Movies, StaleHandlesAreRefused)
{
    const std::vector<uint8_t> file = MakeTheoraMovie(MovieSpec{32, 32, 3, 30, 2, 2});
    const int graph = LoadGraphFromMemImage(file.data(), (int)file.size());
    ASSERT_GE(graph, 0);
    const int movie = MovieOf(graph);
    EXPECT_EQ(0, Movie_SetSurfaceLost(movie));
    EXPECT_EQ(1, Movie_GetRecord(movie)->Theora->SurfaceLost);
    DeleteGraphHandle(graph);
    for (const int handle : {movie, -1, graph, 0x18000001}) {
        EXPECT_EQ(nullptr, Movie_GetRecord(handle)) << handle;
        EXPECT_EQ(-1, Movie_UpdateFrame(handle, 0)) << handle;
        EXPECT_EQ(-1, Movie_SetSurfaceLost(handle)) << handle;
        EXPECT_EQ(-1, Movie_SetUpdateCallback(handle, nullptr, 0)) << handle;
    }
}

TEST(MovieShutdown, MoviesAndTheirThreadsGoAtShutdown)
{
    RestartLog();
    ChangeWindowMode(1);
    SetRunInBackground(1);
    const int blocks = Memory_GetBlockCount();
    ASSERT_EQ(0, Quvel_Initialize());
    const std::vector<uint8_t> file = MakeTheoraMovie(MovieSpec{32, 32, 8, 30, 2, 2});
    for (int i = 0; i < 3; ++i) ASSERT_GE(LoadGraphFromMemImage(file.data(), (int)file.size()), 0);
    EXPECT_EQ(3, MovieCount());
    ASSERT_EQ(0, Quvel_Terminate());
    EXPECT_EQ(0, MovieCount());
    EXPECT_EQ(0, HandleManageTable[QV_HANDLETYPE_MOVIE].Registered);
    EXPECT_EQ(-1, Movie_PauseAll()) << "the module has ended";
    EXPECT_EQ(blocks, Memory_GetBlockCount());
    SetRunInBackground(0);
}
