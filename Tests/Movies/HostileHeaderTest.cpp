// Theora movies whose headers lie, loaded the way a game loads them: a picture no graph can show or
// the file's bytes cannot hold is refused before anything is sized from it, a movie without frames is
// refused at once, and what the Theora reader refuses no platform player is given. Nor is an AVI or MP4
// / MOV file that no platform player can play.
// The system-function table comes before the test helpers, whose WriteFile overloads the system's.
#include "Windows/QvWinAPI.h"

#include "../Graphs/GraphTestSupport.h"

#include "AviFixture.h"
#include "DamagedMovies.h"
#include "MovieFixture.h"

#include <strmif.h>

#include <string>

namespace {

// The offsets of an Ogg stream's pages, read from their headers.
std::vector<size_t> PageOffsets(const std::vector<uint8_t> &stream)
{
    std::vector<size_t> offsets;
    for (size_t at = 0; at + 27 <= stream.size() && std::memcmp(&stream[at], "OggS", 4) == 0;) {
        offsets.push_back(at);
        size_t body = 0;
        for (int s = 0; s < stream[at + 26]; ++s) body += stream[at + 27 + s];
        at += 27 + stream[at + 26] + body;
    }
    return offsets;
}

// The page at the offset, over the stream's bytes.
ogg_page PageAt(const std::vector<uint8_t> &stream, size_t at)
{
    ogg_page page;
    page.header = const_cast<uint8_t *>(stream.data()) + at;
    page.header_len = 27 + stream[at + 26];
    page.body = page.header + page.header_len;
    page.body_len = 0;
    for (int s = 0; s < stream[at + 26]; ++s) page.body_len += stream[at + 27 + s];
    return page;
}

// Sums the page at the offset again after its bytes were changed.
void ResumPage(std::vector<uint8_t> &stream, size_t at)
{
    ogg_page page = PageAt(stream, at);
    ogg_page_checksum_set(&page);
}

// The identification header's claims, in macroblocks for the coded frame and pixels for the picture.
struct Claims {
    uint32_t frameBlocksAcross, frameBlocksDown, pictureWidth, pictureHeight;
    uint8_t pixelFormat = 0;  // 0 4:2:0, 2 4:2:2, 3 4:4:4
};

// The movie with its identification header (the first page, alone) claiming those sizes: the fields
// after "\x80theora" and the version are the frame's macroblocks (16 bits each) and the picture's
// pixels (24 bits each), big-endian; the picture stays at the frame's corner. The pixel format is two
// bits of the header's last byte.
std::vector<uint8_t> Claiming(std::vector<uint8_t> movie, const Claims &claims)
{
    uint8_t *packet = movie.data() + 27 + movie[26];
    auto put = [&](int at, int bytes, uint32_t value) {
        for (int b = 0; b < bytes; ++b) packet[at + b] = (uint8_t)(value >> 8 * (bytes - 1 - b));
    };
    put(10, 2, claims.frameBlocksAcross);
    put(12, 2, claims.frameBlocksDown);
    put(14, 3, claims.pictureWidth);
    put(17, 3, claims.pictureHeight);
    put(20, 1, 0);
    put(21, 1, 0);
    packet[41] = (uint8_t)((packet[41] & ~0x18) | claims.pixelFormat << 3);
    ResumPage(movie, 0);
    return movie;
}

// The bytes up to the end of the page that ends the three Theora headers.
size_t HeaderBytes(const std::vector<uint8_t> &movie)
{
    ogg_page first = PageAt(movie, 0);
    ogg_stream_state stream;
    ogg_stream_init(&stream, ogg_page_serialno(&first));
    size_t end = 0;
    int packets = 0;
    for (const size_t at : PageOffsets(movie)) {
        ogg_page page = PageAt(movie, at);
        ogg_stream_pagein(&stream, &page);
        ogg_packet packet;
        while (ogg_stream_packetout(&stream, &packet) == 1) ++packets;
        end = at + page.header_len + page.body_len;
        if (packets >= 3) break;
    }
    ogg_stream_clear(&stream);
    return packets >= 3 ? end : 0;
}

// A beginning-of-stream page of another track whose packet starts a Vorbis identification header.
std::vector<uint8_t> VorbisFirstPage()
{
    uint8_t identification[30] = {0x01, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 1, 0x44, 0xAC, 0, 0};
    identification[28] = 0xB8;
    identification[29] = 1;
    ogg_stream_state stream;
    ogg_stream_init(&stream, 0x0B0E);
    ogg_packet packet = {identification, (long)sizeof identification, 1, 0, 0, 0};
    ogg_stream_packetin(&stream, &packet);
    ogg_page page;
    std::vector<uint8_t> out;
    while (ogg_stream_flush(&stream, &page)) {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    }
    ogg_stream_clear(&stream);
    return out;
}

// Counts the platform players' first calls (a Media Foundation reader, a DirectShow graph), passing
// them on to the system's; the entries come back with the object.
class PlatformPlayerCalls {
public:
    PlatformPlayerCalls() : reader(WinAPI.MFCreateSourceReaderFromURL), create(WinAPI.CoCreateInstance)
    {
        Count() = 0;
        RealReader() = reader;
        RealCreate() = create;
        if (reader) WinAPI.MFCreateSourceReaderFromURL = CountedReader;
        WinAPI.CoCreateInstance = CountedCreate;
    }
    ~PlatformPlayerCalls()
    {
        WinAPI.MFCreateSourceReaderFromURL = reader;
        WinAPI.CoCreateInstance = create;
    }
    static int &Count()
    {
        static int count;
        return count;
    }

private:
    static decltype(WinAPI.MFCreateSourceReaderFromURL) &RealReader()
    {
        static decltype(WinAPI.MFCreateSourceReaderFromURL) function;
        return function;
    }
    static decltype(WinAPI.CoCreateInstance) &RealCreate()
    {
        static decltype(WinAPI.CoCreateInstance) function;
        return function;
    }
    static HRESULT WINAPI CountedReader(LPCWSTR url, IMFAttributes *attributes, IMFSourceReader **out)
    {
        ++Count();
        return RealReader()(url, attributes, out);
    }
    static HRESULT WINAPI CountedCreate(REFCLSID id, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID *out)
    {
        if (IsEqualGUID(iid, __uuidof(IGraphBuilder))) ++Count();
        return RealCreate()(id, outer, context, iid, out);
    }
    decltype(WinAPI.MFCreateSourceReaderFromURL) reader;
    decltype(WinAPI.CoCreateInstance) create;
};

// What one load of a movie that must be refused did.
struct Refusal {
    int result;
    int elapsedMs;
    unsigned peakGrowth;  // the most the library's memory grew by while it loaded
    int platformCalls;
    std::wstring log;
};

Refusal LoadRefused(const std::vector<uint8_t> &movie, bool fromFile)
{
    if (fromFile) WriteFile(L"lying.ogv", movie);
    RestartLog();
    PlatformPlayerCalls calls;
    const unsigned before = Memory_GetTotalSize();
    Memory_ResetPeakTotalSize();
    const int start = GetMillisecondCount();
    Refusal refusal;
    refusal.result = fromFile ? LoadGraph(L"lying.ogv") : LoadGraphFromMemImage(movie.data(), (int)movie.size());
    refusal.elapsedMs = GetMillisecondCount() - start;
    refusal.peakGrowth = Memory_GetPeakTotalSize() - before;
    refusal.platformCalls = PlatformPlayerCalls::Count();
    refusal.log = ReadLogText();
    if (refusal.result >= 0) DeleteGraphHandle(refusal.result);
    if (fromFile) DeleteFileW(L"lying.ogv");
    return refusal;
}

// Whether a line of the log starts with the text (after its time stamp) and ends with the name: a
// queued load names its file by its full path.
bool HasLineEndingIn(const std::wstring &log, const std::wstring &text, const std::wstring &name)
{
    for (size_t at = log.find(text); at != std::wstring::npos; at = log.find(text, at + 1)) {
        const size_t end = log.find_first_of(L"\r\n", at);
        const std::wstring line = log.substr(at, end == std::wstring::npos ? std::wstring::npos : end - at);
        if (line.size() >= name.size() && line.compare(line.size() - name.size(), name.size(), name) == 0) return true;
    }
    return false;
}

// The load gave a graph of that size; the graph is deleted.
::testing::AssertionResult OpensAs(int graph, int width, int height)
{
    int w = 0, h = 0;
    if (graph < 0 || GetGraphDimensions(graph, &w, &h) != 0) return ::testing::AssertionFailure() << "no graph";
    if (DeleteGraphHandle(graph) != 0) return ::testing::AssertionFailure() << "the graph could not be deleted";
    if (w != width || h != height) return ::testing::AssertionFailure() << w << " x " << h;
    return ::testing::AssertionSuccess();
}

} // namespace

using HostileMovies = LibraryGraphs;

TEST_F(HostileMovies, APictureNoGraphCanShowOrTheFileCannotHoldIsRefusedBeforeAnythingIsSizedFromIt)
{
    const std::vector<uint8_t> movie = MakeTheoraMovie(MovieSpec{64, 48, 10, 30, 4, 3});
    // 2048 x 1536 at 4:2:0 and 1536 x 1152 at 4:4:4 are 4.5 and 5.1 MiB of planes: more than a file of
    // under 4.5 KB is held to (1536 x 1152 at 4:2:0, half that, is not).
    ASSERT_LT(movie.size(), 4608u);
    ASSERT_GT(movie.size(), 1536 * 1152 * 3 / 2 / 1024u);
    const wchar_t *sides = L"Theora ムービーの画像サイズが不正です";
    const wchar_t *bytes = L"がファイルの大きさ";
    const struct {
        const char *name;
        Claims claims;
        const wchar_t *reason;
    } cases[] = {
        {"4096 x 4096 macroblocks", {4096, 4096, 64, 48}, sides},
        {"a picture of 65535 x 65535", {4096, 4096, 65535, 65535}, sides},
        {"65535 x 1 macroblocks", {65535, 1, 64, 16}, sides},
        {"1 x 65535 macroblocks", {1, 65535, 16, 48}, sides},
        {"a frame 65535 macroblocks wide round a 64 x 48 picture", {65535, 3, 64, 48}, sides},
        {"a picture of no width", {4, 3, 0, 48}, sides},
        {"512 x 512 macroblocks, which a texture can be", {512, 512, 64, 48}, bytes},
        {"2048 x 1536 in a few kilobytes", {128, 96, 2048, 1536}, bytes},
        {"1536 x 1152 at 4:4:4, whose chroma is as large as its luma", {96, 72, 1536, 1152, 3}, bytes},
    };
    for (const auto &c : cases) {
        const std::vector<uint8_t> lying = Claiming(movie, c.claims);
        for (const bool fromFile : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fromFile ? ", from a file" : ", from memory"));
            const int blocks = Memory_GetBlockCount();
            const Refusal refusal = LoadRefused(lying, fromFile);
            EXPECT_EQ(-1, refusal.result);
            EXPECT_NE(std::wstring::npos, refusal.log.find(c.reason));
            EXPECT_NE(std::wstring::npos, refusal.log.find(L"ムービーファイルオープン処理時に失敗しました"));
            EXPECT_LT(refusal.peakGrowth, 1u << 20) << "nothing is sized from the claim";
            EXPECT_EQ(0, refusal.platformCalls) << "the Theora reader's refusal is final";
            EXPECT_LT(refusal.elapsedMs, 2000);
            EXPECT_EQ(blocks, Memory_GetBlockCount());
        }
    }

    // The claim that a few kilobytes cannot hold opens in a file whose bytes hold it (a long movie's).
    std::vector<uint8_t> padded = Claiming(movie, Claims{128, 96, 2048, 1536});
    padded.resize(2048 * 1536 * 3 / 2 / 1024 + 1024);
    EXPECT_TRUE(OpensAs(LoadGraphFromMemImage(padded.data(), (int)padded.size()), 2048, 1536));
}

TEST_F(HostileMovies, TheDensestMovieAnEncoderMakesStillOpens)
{
    // One frame of one colour, 1920 x 1080: under a byte of the file for every 900 bytes of picture.
    const std::vector<uint8_t> still = MakeTheoraMovie(MovieSpec{1920, 1080, 1, 30, 1, 1});
    ASSERT_LT(still.size(), 4000u);
    const int graph = LoadGraphFromMemImage(still.data(), (int)still.size());
    ASSERT_GE(graph, 0);
    SelectDrawScreen(QV_SCREEN_BACK);
    ASSERT_EQ(0, DrawGraphAt(0, 0, graph, 0));
    EXPECT_PRED2(CloseRgb, ExpectedRgb(MovieFrameColor(0)), ReadScreenPixel(100, 100) & 0xFFFFFF);
    EXPECT_EQ(0, DeleteGraphHandle(graph));
}

TEST_F(HostileMovies, AMovieWithoutSoundOpensWithoutALogLine)
{
    const std::vector<uint8_t> movie = MakeTheoraMovie(MovieSpec{64, 48, 6, 30, 3, 2});
    WriteFile(L"silent.ogv", movie);
    for (const bool fromFile : {false, true}) {
        SCOPED_TRACE(fromFile ? "from a file" : "from memory");
        RestartLog();
        const std::wstring before = ReadLogText();
        const int graph = fromFile ? LoadGraph(L"silent.ogv") : LoadGraphFromMemImage(movie.data(), (int)movie.size());
        ASSERT_GE(graph, 0);
        EXPECT_EQ(before, ReadLogText());
        EXPECT_EQ(0, DeleteGraphHandle(graph));
    }
    DeleteFileW(L"silent.ogv");
}

TEST_F(HostileMovies, AMovieWithoutFramesIsRefusedAtOnceAndNoPlatformPlayerIsAsked)
{
    const std::vector<uint8_t> movie = MakeTheoraMovie(MovieSpec{64, 48, 6, 30, 3, 2});
    const size_t headers = HeaderBytes(movie);
    ASSERT_GT(headers, 0u);
    ASSERT_LT(headers, movie.size());
    const std::vector<uint8_t> headersOnly(movie.begin(), movie.begin() + (ptrdiff_t)headers);
    std::vector<uint8_t> otherSerial = movie;
    for (const size_t at : PageOffsets(otherSerial)) {
        if (at < headers) continue;
        otherSerial[at + 14] ^= 0x5A;
        ResumPage(otherSerial, at);
    }
    // A muxer may open the file with the sound's page; the Theora track's comes second.
    std::vector<uint8_t> vorbisFirst = VorbisFirstPage();
    vorbisFirst.insert(vorbisFirst.end(), headersOnly.begin(), headersOnly.end());

    const struct {
        const char *name;
        const std::vector<uint8_t> *bytes;
    } cases[] = {{"cut after the headers", &headersOnly},
                 {"data pages of another serial", &otherSerial},
                 {"headers after a Vorbis track's first page", &vorbisFirst}};
    for (const auto &c : cases) {
        for (const bool fromFile : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fromFile ? ", from a file" : ", from memory"));
            const Refusal refusal = LoadRefused(*c.bytes, fromFile);
            EXPECT_EQ(-1, refusal.result);
            EXPECT_NE(std::wstring::npos, refusal.log.find(L"Theora ムービーにフレームがありません"));
            EXPECT_NE(std::wstring::npos, refusal.log.find(L"ムービーファイルオープン処理時に失敗しました"));
            EXPECT_EQ(std::wstring::npos, refusal.log.find(L"ムービーファイルオープン処理時にエラーが発生しました"));
            EXPECT_EQ(0, refusal.platformCalls);
            EXPECT_LT(refusal.elapsedMs, 2000) << "no platform player's wait";
        }
    }
}

// An AVI file whose data stops inside its header or where its data list begins made the system's AVI
// source now and then never finish its reader, which left the game to crash as it exited: such a file
// is refused at once, by path (memory images go to the Theora reader alone) and queued, and no
// platform player is asked. A movie that stops later, inside its index, still plays.
TEST_F(HostileMovies, AnAviThatStopsBeforeItsDataIsRefusedWithoutAPlatformPlayer)
{
    AviSpec spec;
    spec.sound = true;
    const std::vector<uint8_t> movie = MakeAviMovie(spec);
    size_t data = 0;
    for (size_t at = 12; at + 12 <= movie.size() && !data; ++at)
        if (std::memcmp(&movie[at], "LIST", 4) == 0 && std::memcmp(&movie[at + 8], "movi", 4) == 0) data = at;
    ASSERT_EQ(314u, data);
    const struct {
        const char *name;
        size_t bytes;
    } cuts[] = {{"inside the header list", 200},
                {"after the header list", data},
                {"after the data list's own header", data + 12},
                {"inside the first chunk's header", data + 16}};
    for (const auto &cut : cuts) {
        SCOPED_TRACE(cut.name);
        const std::vector<uint8_t> stopped(movie.begin(), movie.begin() + (ptrdiff_t)cut.bytes);
        const Refusal refusal = LoadRefused(stopped, true);
        EXPECT_EQ(-1, refusal.result);
        EXPECT_NE(std::wstring::npos, refusal.log.find(L"AVI ムービーのヘッダーが途中で終わっているかデータがありません : lying.ogv"));
        EXPECT_NE(std::wstring::npos, refusal.log.find(L"ムービーファイルオープン処理時に失敗しました"));
        EXPECT_EQ(0, refusal.platformCalls);
        EXPECT_LT(refusal.elapsedMs, 2000) << "no platform player's wait";
    }
    WriteFile(L"stopped.avi", std::vector<uint8_t>(movie.begin(), movie.begin() + (ptrdiff_t)data));
    SetUseASyncLoadFlag(1);
    const int queued = LoadGraph(L"stopped.avi");
    SetUseASyncLoadFlag(0);
    ASSERT_GE(queued, 0);
    const int start = GetMillisecondCount();
    while (GetGraphDimensions(queued, nullptr, nullptr) == 0 && !IsGraphHandleValid(queued) &&
           GetMillisecondCount() - start < 20000)
        PumpMessages();
    EXPECT_EQ(-1, GetGraphDimensions(queued, nullptr, nullptr)) << "the queued load failed and its handle went";
    EXPECT_LT(GetMillisecondCount() - start, 2000) << "no platform player's wait";

    WriteFile(L"stopped.avi", std::vector<uint8_t>(movie.begin(), movie.end() - 100));
    EXPECT_TRUE(OpensAs(LoadGraph(L"stopped.avi"), 64, 48));
    DeleteFileW(L"stopped.avi");
}

// AVI and MP4 / MOV files that no platform player can play, some of which the system's players now and
// then took up and never finished (the game then crashed as it exited; MovieExit runs them in fresh
// processes), are refused at once with a line that names the file and why, by path and queued, and no
// platform player is asked. The walk over an MP4's boxes ends on sizes that would take it back or past
// any file.
TEST_F(HostileMovies, AMovieNoPlatformPlayerCanPlayIsRefusedBeforeAPlayerIsMade)
{
    const std::vector<DamagedMovie> movies = DamagedMovies();
    for (const DamagedMovie &movie : movies) {
        SCOPED_TRACE(movie.name);
        const Refusal refusal = LoadRefused(movie.bytes, true);
        EXPECT_EQ(-1, refusal.result);
        EXPECT_NE(std::wstring::npos, refusal.log.find(std::wstring(movie.line) + L"lying.ogv"));
        EXPECT_NE(std::wstring::npos, refusal.log.find(L"ムービーファイルオープン処理時に失敗しました"));
        EXPECT_EQ(0, refusal.platformCalls);
        EXPECT_LT(refusal.elapsedMs, 2000) << "no platform player's wait";
    }

    for (const DamagedMovie &movie : movies) WriteFile(movie.file, movie.bytes);
    RestartLog();
    PlatformPlayerCalls calls;
    std::vector<int> queued;
    SetUseASyncLoadFlag(1);
    for (const DamagedMovie &movie : movies) queued.push_back(LoadGraph(movie.file));
    SetUseASyncLoadFlag(0);
    const int start = GetMillisecondCount();
    for (size_t i = 0; i < movies.size(); ++i) {
        SCOPED_TRACE(movies[i].name);
        ASSERT_GE(queued[i], 0);
        while (GetGraphDimensions(queued[i], nullptr, nullptr) == 0 && !IsGraphHandleValid(queued[i]) &&
               GetMillisecondCount() - start < 20000)
            PumpMessages();
        EXPECT_EQ(-1, GetGraphDimensions(queued[i], nullptr, nullptr)) << "the queued load failed and its handle went";
    }
    EXPECT_LT(GetMillisecondCount() - start, 2000) << "no platform player's wait";
    EXPECT_EQ(0, PlatformPlayerCalls::Count());
    const std::wstring log = ReadLogText();
    for (const DamagedMovie &movie : movies) {
        EXPECT_TRUE(HasLineEndingIn(log, movie.line, movie.file)) << movie.name;
        DeleteFileW(movie.file);
    }

}
