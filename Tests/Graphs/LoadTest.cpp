// Loading pictures into graphs on Direct3D 11: divided loads, asynchronous loads, files that cannot be
// loaded, reloads, and the colour-key and premultiply settings of the loader.
#include "GraphTestSupport.h"

#include "QvASyncLoad.h"
#include "Windows/QvWindow.h"

#include "../Images/ClaimFiles.h"
#include "../Support/LoaderIdle.h"

#include <cwchar>

namespace {

// Loads pictures built in memory or written as small files into graphs on a real Direct3D 11
// device, then compares handles, records, texels read back and log text with what each load should
// give. The tests share one started library, so loader settings are global state: a test that
// changes one puts it back itself or leaves that to the fixture's TearDown. Asynchronous loads
// need the main thread to serve the loader's requests, so those tests pump or wait before they
// read a graph. Tests that count log lines restart the log just before the calls they measure.
const GRAPH_RECORD *Record(int graph) { return Graphics_GetGraphRecord(graph, nullptr); }

// Passes the bytes with no path and writes one handle per piece, so handles needs room for total
// entries. The last argument but one, 0 here, makes the load finish before the call returns; the
// asynchronous test passes 1 there.
int LoadDivFromMemory(const std::vector<uint8_t> &file, int total, int across, int down, int width, int height,
                      int *handles, int mirror = 0)
{
    GRAPH_LOAD_SETTINGS settings;
    Graphics_InitGraphLoadSettings(&settings);
    return Graphics_LoadDivGraphWithSettings(&settings, 0, nullptr, file.data(), (int)file.size(), total, across,
                                             down, 0, width, (float)width, height, (float)height, handles, 0, mirror,
                                             nullptr, 0, 0, nullptr);
}

// Holds only for pictures 128 wide, whose last column is 127.
uint32_t MirroredPattern(int x, int y) { return PatternColor(127 - x, y); }

} // namespace

using GraphLoads = LibraryGraphs;

TEST_F(GraphLoads, ADividedLoadMakesPiecesAtTheirSourcePositions)
{
    const std::vector<uint8_t> file = MakeBmp(128, 64);
    int handles[8];
    ASSERT_EQ(0, LoadDivFromMemory(file, 8, 4, 2, 32, 32, handles));
    // Pieces are numbered along each row first, so handle 4 starts the second row.
    const int expected[8][2] = {{0, 0}, {32, 0}, {64, 0}, {96, 0}, {0, 32}, {32, 32}, {64, 32}, {96, 32}};
    const GRAPH_IMAGE *shared = Record(handles[0])->Image;
    for (int i = 0; i < 8; ++i) {
        const GRAPH_RECORD *piece = Record(handles[i]);
        ASSERT_NE(nullptr, piece) << i;
        EXPECT_EQ(expected[i][0], piece->SourceX) << i;
        EXPECT_EQ(expected[i][1], piece->SourceY) << i;
        EXPECT_EQ(shared, piece->Image) << "the pieces share one image";
        EXPECT_EQ(Record(handles[0])->Source, piece->Source) << "and one kept source";
    }
    // Each piece holds one reference to the shared image. The load also makes a graph of the whole
    // picture to cut from, and a ninth reference would mean it was left alive.
    EXPECT_EQ(8, shared->ReferenceCount) << "the whole-picture graph is gone";
    EXPECT_EQ(8, GraphCount());
    // Piece 5 is the second column of the second row, so its pixel (5, 7) is the file's (37, 39).
    EXPECT_EQ(PatternColor(32 + 5, 32 + 7), GraphTexel(handles[5], 5, 7));

    int mirrored[8];
    ASSERT_EQ(0, LoadDivFromMemory(file, 8, 4, 2, 32, 32, mirrored, 1));
    EXPECT_EQ(96, Record(mirrored[0])->SourceX) << "piece 0 takes the column at 96 of the mirrored picture";
    EXPECT_EQ(0, Record(mirrored[3])->SourceX);
    // Mirroring flips the picture and reverses the column order together, so a piece keeps its own
    // content, flipped. Pixel (3, 2) of piece 0 is column 99 of the mirrored picture, which is
    // column 28 of the file.
    EXPECT_EQ(MirroredPattern(96 + 3, 2), GraphTexel(mirrored[0], 3, 2));
}

TEST_F(GraphLoads, ADivisionThatDoesNotFitLeavesNoHandle)
{
    const std::vector<uint8_t> file = MakeBmp(128, 64);
    // Filled with 7 so the check below proves the refused call wrote -1 into every entry rather
    // than leaving the array alone.
    int handles[4] = {7, 7, 7, 7};
    // Four pieces of 40 need 160 columns and the picture has 128.
    EXPECT_EQ(-1, LoadDivFromMemory(file, 4, 4, 1, 40, 32, handles));
    for (int handle : handles) EXPECT_EQ(-1, handle);
    EXPECT_EQ(0, GraphCount());
    const std::wstring log = LogText();
    EXPECT_NE(std::wstring::npos,
              log.find(L"グラフィックの分割に失敗しました。分割後の総サイズが分割元の画像よりも大きい指定になってしまっています。 in CreateDivGraphFromGraphImage\n"));
    EXPECT_NE(std::wstring::npos, log.find(L"の分割読み込みに失敗しました"));
    int handle = 0;
    EXPECT_EQ(-1, LoadDivFromMemory(file, 1, 0, 1, 32, 32, &handle)) << "no pieces across";
}

TEST_F(GraphLoads, AnAsynchronousLoadHandsBackItsHandleAtOnce)
{
    const std::vector<uint8_t> file = MakeBmp(64, 32);
    SetUseASyncLoadFlag(1);
    const int graph = LoadGraphFromMemImage(file.data(), (int)file.size());
    ASSERT_GE(graph, 0);
    // The texture is made on the main thread: until it serves the loader's requests the graph waits.
    EXPECT_EQ(0, IsGraphHandleValid(graph));
    // A graph still loading has a handle but gives no record, so code that uses Record has to wait
    // for validity first.
    EXPECT_EQ(nullptr, Record(graph));
    int width = 0;
    EXPECT_EQ(0, GetGraphDimensions(graph, &width, nullptr)) << "the size is known while it loads";
    // The bound makes a load that never completes fail the assertion below instead of hanging the
    // run.
    for (int turn = 0; turn < 5000 && !IsGraphHandleValid(graph); ++turn) {
        ASyncLoad_ProcessMainThreadRequests();
        Sleep(1);
    }
    ASSERT_EQ(1, IsGraphHandleValid(graph));
    EXPECT_EQ(PatternColor(40, 20), GraphTexel(graph, 40, 20));

    GRAPH_LOAD_SETTINGS settings;
    Graphics_InitGraphLoadSettings(&settings);
    int handles[2];
    ASSERT_EQ(0, Graphics_LoadDivGraphWithSettings(&settings, 0, nullptr, file.data(), (int)file.size(), 2, 2, 1, 0, 32,
                                                   32.0f, 32, 32.0f, handles, 0, 0, nullptr, 0, 1, nullptr));
    EXPECT_EQ(0, IsGraphHandleValid(handles[1]));
    // No serving loop is needed around this wait, unlike the polling above.
    EXPECT_EQ(0, Handle_WaitAsyncLoad(handles[1]));
    EXPECT_EQ(PatternColor(32 + 1, 3), GraphTexel(handles[1], 1, 3));
    // The job deletes its whole-picture graph when it ends, which can come after the pieces are
    // valid, so counting has to wait for an idle loader.
    ASSERT_TRUE(LoaderIdle());
    // The first graph and the two pieces.
    EXPECT_EQ(3, GraphCount()) << "the divided load's whole-picture graph went with its job";
}

TEST_F(GraphLoads, AFailedAsynchronousLoadDeletesItsHandle)
{
    const std::vector<uint8_t> junk(300, 0x5A);
    SetUseASyncLoadFlag(1);
    // A handle comes back even for junk, because the bytes are examined only later by the job. The
    // caller learns of the failure from the handle's disappearance.
    const int graph = LoadGraphFromMemImage(junk.data(), (int)junk.size());
    ASSERT_GE(graph, 0);
    // The job lowers the pending count and then deletes the handle.
    for (int turn = 0; turn < 5000 && Handle_Lookup(graph); ++turn) {
        ASyncLoad_ProcessMainThreadRequests();
        Sleep(1);
    }
    // Handle_Lookup still finds a handle that is loading, so null here means deleted.
    // IsGraphHandleValid would be 0 in both states and could not tell them apart.
    EXPECT_EQ(nullptr, Handle_Lookup(graph));
    ASSERT_TRUE(LoaderIdle());
    EXPECT_EQ(0, GraphCount());
}

// A file no loader knows is tried as a movie: the movie's refusal and the picture's are lines of their
// own, neither glued to the next line nor followed by an empty one.
TEST_F(GraphLoads, FilesThatCannotBeLoadedGiveMinusOneAndSaySoOnce)
{
    const std::vector<uint8_t> junk(200, 0x33);
    WriteFile(L"junk.dat", junk);
    WriteFile(L"plain.bmp", MakeBmp(8, 8));
    // Restarted after the files are written, so the log holds only what the loads below say.
    RestartLog();
    const int plain = LoadGraph(L"plain.bmp");
    ASSERT_GE(plain, 0);
    EXPECT_EQ(-1, LoadGraph(L"junk.dat"));
    EXPECT_EQ(-1, LoadGraphFromMemImage(junk.data(), (int)junk.size()));
    EXPECT_EQ(-1, LoadGraph(L"nowhere.bmp"));
    DeleteGraphHandle(plain);
    EXPECT_EQ(0, GraphCount());
    // Every whole line of the file begins with its time stamp.
    const std::wstring raw = ReadLogText();
    // Walks the raw text by its line ends; anything after the last one is not a whole line and is
    // not checked.
    for (size_t at = 0, end; (end = raw.find(L"\r\n", at)) != std::wstring::npos; at = end + 2) {
        size_t digits = at;
        while (digits < end && iswdigit(raw[digits])) ++digits;
        // An empty line fails because no digit was read, and a line broken off from the one before
        // it fails because it does not start with digits and a colon.
        EXPECT_TRUE(digits > at && digits < end && raw[digits] == L':') << "[" << raw.substr(at, end - at) << "]";
    }
    const std::wstring log = LogText();
    EXPECT_EQ(std::wstring::npos, log.find(L"plain_a")) << "the alpha picture that may stand beside one is optional";
    // The leading newline in each text pins the message to the start of a line. A picture in
    // memory has no path, so its line ends with nothing after the colon.
    for (const wchar_t *line : {L"\nムービーファイルオープン処理時にエラーが発生しました\nImage File Load Error : junk.dat\n",
                                L"\nムービーファイルオープン処理時に失敗しました\nImage File Load Error : \n"})
        EXPECT_NE(std::wstring::npos, log.find(line)) << log;
    const size_t missing = log.find(L"画像ファイル ");
    ASSERT_NE(std::wstring::npos, missing);
    // Searched from the opening words onwards and not as one text, so whatever stands between them
    // and the file name does not matter.
    EXPECT_NE(std::wstring::npos, log.find(L"nowhere.bmp がありません\n", missing));
    EXPECT_EQ(1, Occurrences(log, L"nowhere.bmp")) << log;
    DeleteFileW(L"junk.dat");
    DeleteFileW(L"plain.bmp");
}

// A handle used after its delete is named with the call that got it, once however often the call is
// made (a frame loop drawing a graph it deleted).
TEST_F(GraphLoads, AGraphOrFontUsedAfterItsDeleteIsNamedInTheLogOnce)
{
    const int graph = CreateBlankGraph(8, 8, 0);
    const int font = CreateFontHandle(nullptr, 12, -1, QV_FONTTYPE_NORMAL, 0, -1, 0);
    ASSERT_GE(graph, 0);
    ASSERT_GE(font, 0);
    ASSERT_EQ(0, DeleteGraphHandle(graph));
    ASSERT_EQ(0, DeleteFontHandle(font));
    // Restarted after the successful deletes, so every line found below comes from a use of a dead
    // handle.
    RestartLog();
    EXPECT_EQ(-1, DeleteGraphHandle(graph));
    EXPECT_EQ(-1, DeleteFontHandle(font));
    // The unmirrored mirror calls draw as DrawGraphAt(F) does: each is still named for itself.
    for (int frame = 0; frame < 30; ++frame) {
        EXPECT_EQ(-1, DrawGraphAt(0, 0, graph, 0));
        EXPECT_EQ(-1, DrawGraphMirrored(0, 0, graph, 0, 0, 0));
        EXPECT_EQ(-1, DrawGraphMirroredF(0.0f, 0.0f, graph, 0, 0, 0));
        // A handle that was not valid to begin with is reported in the same way, with -1 printed
        // as 0xffffffff.
        EXPECT_EQ(-1, DrawGraphStretched(0, 0, 16, 16, -1, 0));
    }
    // The text takes 15 characters: 2 before the number, 10 for it, 2 after and the newline. With
    // the terminator it fills the 16 exactly, so a longer format needs a larger array.
    wchar_t number[16];
    swprintf(number, 16, L"( 0x%08x )\n", (unsigned)graph);
    const std::wstring log = LogText();
    // Each name is searched with the colon right behind it, so DrawGraphMirrored does not also
    // count the lines of DrawGraphMirroredF.
    for (const wchar_t *call : {L"DeleteGraphHandle", L"DrawGraphAt", L"DrawGraphMirrored", L"DrawGraphMirroredF"})
        EXPECT_EQ(1, Occurrences(log, std::wstring(call) + L" : 無効なハンドルです" + number)) << call << log;
    EXPECT_EQ(1, Occurrences(log, L"DrawGraphStretched : 無効なハンドルです( 0xffffffff )\n")) << log;
    EXPECT_EQ(1, Occurrences(log, L"DeleteFontHandle : 無効なハンドルです")) << log;
}

TEST_F(GraphLoads, DamagedPicturesGiveMinusOneAtOnceAndAreNeverTriedAsMovies)
{
    // A PNG cut in half, a JPEG cut before its scan and one with a second frame header after its
    // scan (found once every row is read): their loaders know them and refuse them.
    std::vector<uint8_t> rgb(32 * 32 * 3);
    // A row is 96 bytes, so the i / 96 term shifts the values by one from row to row and no two
    // neighbouring rows are the same.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = (uint8_t)(i * 7 + i / 96);
    PngSpec spec = {};
    spec.width = spec.height = 32;
    spec.bitDepth = 8;
    spec.colorType = PNG_COLOR_TYPE_RGB;
    spec.rows = rgb;
    const std::vector<uint8_t> png = WritePng(spec);
    const std::vector<uint8_t> jpeg = WriteJpeg(32, 32, 3, JCS_RGB, rgb);
    // Starts at 2 to step over the start-of-image marker, then stops at FF DA, the start of the
    // scan.
    size_t scan = 2;
    while (scan + 1 < jpeg.size() && !(jpeg[scan] == 0xFF && jpeg[scan + 1] == 0xDA)) ++scan;
    ASSERT_LT(scan + 1, jpeg.size());
    // Looks for FF C0, a baseline frame header. The bound is frame + 3 because the segment's two
    // length bytes are read below.
    size_t frame = 2;
    while (frame + 3 < jpeg.size() && !(jpeg[frame] == 0xFF && jpeg[frame + 1] == 0xC0)) ++frame;
    ASSERT_LT(frame + 3, jpeg.size());
    // The last two bytes are the end marker FF D9. It is taken off so the second frame header
    // comes after the scan but still inside the picture, and put back afterwards.
    std::vector<uint8_t> twoFrames(jpeg.begin(), jpeg.end() - 2);
    // The length is big-endian and counts its own two bytes but not the marker, hence the added 2.
    // For three components it is 17, so 19 bytes are copied.
    twoFrames.insert(twoFrames.end(), jpeg.begin() + (long)frame, jpeg.begin() + (long)(frame + 2 + (jpeg[frame + 2] << 8 | jpeg[frame + 3])));
    twoFrames.insert(twoFrames.end(), {0xFF, 0xD9});
    const struct {
        const wchar_t *name;
        std::vector<uint8_t> bytes;
    } cases[] = {{L"half.png", std::vector<uint8_t>(png.begin(), png.begin() + (long)png.size() / 2)},
                 {L"noscan.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + (long)scan)},
                 {L"twoframes.jpg", twoFrames}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + wcslen(c.name)));
        WriteFile(c.name, c.bytes);
        RestartLog();
        EXPECT_EQ(-1, LoadGraph(c.name));
        EXPECT_EQ(-1, LoadGraphFromMemImage(c.bytes.data(), (int)c.bytes.size()));
        EXPECT_EQ(0, GraphCount());
        // A movie attempt could leave a handle of its own type, which the graph count would not
        // show.
        EXPECT_EQ(0, HandleManageTable[QV_HANDLETYPE_MOVIE].Count);
        // Said once each, by the load pipeline, after the loader's own line on what it found wrong.
        const std::wstring log = LogText();
        EXPECT_NE(std::wstring::npos, log.find(std::wstring(c.name) + L" は壊れています\n")) << log;
        // The name appears once although the bytes are loaded twice, since the load from memory
        // knows no name and has a message of its own.
        EXPECT_EQ(1, Occurrences(log, c.name)) << log;
        EXPECT_EQ(1, Occurrences(log, L"メモリ上の画像データは壊れています\n")) << log;
        EXPECT_EQ(std::wstring::npos, log.find(L"のロードに失敗しました")) << log;
        EXPECT_EQ(std::wstring::npos, log.find(L"Image File Load Error")) << "the movie players were asked";
        DeleteFileW(c.name);
    }
}

TEST_F(GraphLoads, AReloadNeedsTheGraphsSizeAndKeepsTheGraphOtherwise)
{
    WriteFile(L"small.bmp", MakeBmp(16, 16));
    WriteFile(L"other.bmp", MakeBmp(16, 8));
    // Same size as the first picture but mirrored, so a texel tells which file the graph shows.
    WriteFile(L"swap.bmp", MakeBmp(16, 16, [](int x, int y) { return PatternColor(15 - x, y); }));
    const int graph = LoadGraph(L"small.bmp");
    ASSERT_GE(graph, 0);
    EXPECT_EQ(-1, ReloadGraph(L"other.bmp", graph));
    EXPECT_EQ(1, IsGraphHandleValid(graph));
    // The refused reload must not have touched the texture: the old texels are read, not just the
    // handle's validity.
    EXPECT_EQ(PatternColor(3, 4), GraphTexel(graph, 3, 4));
    EXPECT_EQ(0, ReloadGraph(L"swap.bmp", graph));
    // The same handle now shows the other file, where column 3 holds the pattern of column 15 - 3
    // = 12.
    EXPECT_EQ(PatternColor(12, 4), GraphTexel(graph, 3, 4));
    for (const wchar_t *name : {L"small.bmp", L"other.bmp", L"swap.bmp"}) DeleteFileW(name);
}

TEST_F(GraphLoads, TheColorKeyFringeColoursTransparentPixelsByTheirOpaqueNeighbours)
{
    // Red, then magenta: one beside the red pixel, the others beside no opaque pixel.
    const std::vector<uint8_t> file = MakeBmp(4, 2, [](int x, int y) { return x == 0 && y == 0 ? 0xFF0000u : 0xFF00FFu; });
    SetColorKey(255, 0, 255);
    SetGraphLoadColorKeyFringe(1);
    const int graph = LoadGraphFromMemImage(file.data(), (int)file.size());
    // Put back before any assertion, because one that fails leaves the test at once and later
    // tests in the shared library would load with the fringe on.
    SetGraphLoadColorKeyFringe(0);
    ASSERT_GE(graph, 0);
    const TexelReader texels(Record(graph)->Image->Pieces[0]);
    EXPECT_EQ(0xFF0000u, texels.Rgb(0, 0));
    EXPECT_EQ(255u, texels.Alpha(0, 0));
    for (auto at : {std::make_pair(1, 0), std::make_pair(0, 1)}) {
        EXPECT_EQ(0xFF0000u, texels.Rgb(at.first, at.second)) << at.first << "," << at.second;
        EXPECT_EQ(0u, texels.Alpha(at.first, at.second));
    }
    // (1, 1) touches the red pixel only at a corner and keeps the key's colour, so only the four
    // direct neighbours count.
    for (auto at : {std::make_pair(2, 0), std::make_pair(1, 1), std::make_pair(3, 1)}) {
        EXPECT_EQ(0xFF00FFu, texels.Rgb(at.first, at.second)) << at.first << "," << at.second;
        EXPECT_EQ(0u, texels.Alpha(at.first, at.second));
    }
}

TEST_F(GraphLoads, PremultipliedLoadsKeyOutTheTransparentColourWhenItIsInUse)
{
    const std::vector<uint8_t> file = MakeBmp(2, 1, [](int x, int) { return x == 0 ? 0xFF00FFu : 0x204060u; });
    SetColorKey(255, 0, 255);
    SetLoadPremultipliedAlpha(1);
    const int keyed = LoadGraphFromMemImage(file.data(), (int)file.size());
    // The second load differs from the first in this setting alone, so any difference between the
    // two graphs comes from it.
    SetUseTransparentColor(0);
    const int plain = LoadGraphFromMemImage(file.data(), (int)file.size());
    // Both settings return to their former state before the assertions, so a failed load cannot
    // leak them into other tests.
    SetUseTransparentColor(1);
    SetLoadPremultipliedAlpha(0);
    ASSERT_GE(keyed, 0);
    ASSERT_GE(plain, 0);
    const TexelReader keyedTexels(Record(keyed)->Image->Pieces[0]), plainTexels(Record(plain)->Image->Pieces[0]);
    EXPECT_EQ(0u, keyedTexels.Rgb(0, 0)) << "the key became transparent black in the picture";
    EXPECT_EQ(0u, keyedTexels.Alpha(0, 0));
    EXPECT_EQ(0x204060u, keyedTexels.Rgb(1, 0));
    EXPECT_EQ(255u, keyedTexels.Alpha(1, 0));
    EXPECT_EQ(0xFF00FFu, plainTexels.Rgb(0, 0)) << "without it the picture keeps the key's colour";
    EXPECT_EQ(0u, plainTexels.Alpha(0, 0)) << "and the texture's alpha test hides it";
}

TEST_F(GraphLoads, FillingAndTheWhiteDefaultGraph)
{
    const int blank = CreateBlankGraph(20, 10, 1);
    ASSERT_GE(blank, 0);
    EXPECT_EQ(0, Graphics_FillGraph(blank, 10, 20, 300, 40, nullptr));
    const TexelReader texels(Record(blank)->Image->Pieces[0]);
    // The 300 is held to 255: 10, 20 and 255 make 0A14FF. The pixel read is the last of the 20 x
    // 10 graph, so the fill has to reach its far corner.
    EXPECT_EQ(0x0A14FFu, texels.Rgb(19, 9));
    EXPECT_EQ(40u, texels.Alpha(19, 9));
    EXPECT_EQ(-1, Graphics_FillGraph(-1, 0, 0, 0, 0, nullptr));

    const int white = Graphics_GetWhiteDefaultGraph();
    ASSERT_GT(white, 0);
    // The graph is made once and handed out again while it lives, so callers share one handle.
    EXPECT_EQ(white, Graphics_GetWhiteDefaultGraph());
    const TexelReader whiteTexels(Record(white)->Image->Pieces[0]);
    // The default graph may have 16-bit texels. The reader copies only those two bytes into a
    // zeroed value, so full white is FFFF there and FFFFFFFF at 32 bits.
    EXPECT_EQ(whiteTexels.bytesPerTexel == 2 ? 0xFFFFu : 0xFFFFFFFFu, whiteTexels.Raw(7, 7));
    DeleteGraphHandle(white);
    // Deleting the shared graph does not break later callers: the next request notices and makes a
    // new one under a different handle.
    const int again = Graphics_GetWhiteDefaultGraph();
    EXPECT_GT(again, 0);
    EXPECT_NE(white, again);
}

TEST_F(GraphLoads, PublicDividedLoadsFromMemoryAndBlitsOfBitmapsAndBaseImages)
{
    const std::vector<uint8_t> file = MakeBmp(128, 64);
    int handles[8];
    ASSERT_EQ(0, CreateDivGraphFromMemImage(file.data(), (int)file.size(), 8, 4, 2, 32, 32, handles, 1, 1));
    EXPECT_EQ(96, Record(handles[0])->SourceX) << "mirrored: piece 0 is the top-right one";
    EXPECT_EQ(MirroredPattern(96 + 3, 2), GraphTexel(handles[0], 3, 2));
    EXPECT_EQ(-1, CreateDivGraphFromMemImage(file.data(), (int)file.size(), 4, 4, 1, 40, 32, handles, 1, 0));

    // A top-down 32-bit DIB section blitted whole into a graph, kept as the graph's source.
    const int graph = CreateBlankGraph(8, 4, 0);
    ASSERT_GE(graph, 0);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 8;
    // A negative height makes the section top-down, so row y starts at y * 8 in the fill loop.
    // With a positive one the rows would be upside down.
    info.bmiHeader.biHeight = -4;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(nullptr, bitmap);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) static_cast<uint32_t *>(bits)[y * 8 + x] = PatternColor(x, y);
    COLOR_FORMAT xrgb;
    SetupColorFormatXRGB8(&xrgb);
    ASSERT_EQ(0, BltBmpOrBaseImageToGraph(&xrgb, bitmap, nullptr, 1, nullptr, nullptr, 0, 0, graph));
    EXPECT_EQ(PatternColor(5, 3), GraphTexel(graph, 5, 3));
    ASSERT_NE(nullptr, Record(graph)->Source);
    // The kept copy is what lets the bitmap be deleted on the next line while the graph lives on.
    ASSERT_NE(nullptr, Record(graph)->Source->Image) << "the bitmap's pixels are copied for a rebuild";
    DeleteObject(bitmap);

    // A rectangle of a base image to a place in the graph.
    Picture picture(4, 4);
    // Right and bottom are exclusive, so this is 2 x 2 pixels. Placed at (6, 2) it ends exactly in
    // the lower right corner of the 8 x 4 graph.
    const RECT source = {1, 1, 3, 3};
    ASSERT_EQ(0, BltBmpOrBaseImageRectToGraph(nullptr, nullptr, nullptr, 0, &picture.image, nullptr, &source, 6, 2,
                                              graph));
    EXPECT_EQ(PatternColor(1, 1), GraphTexel(graph, 6, 2));
    EXPECT_EQ(PatternColor(2, 2), GraphTexel(graph, 7, 3));
    EXPECT_EQ(PatternColor(5, 3), GraphTexel(graph, 5, 3)) << "the rest is left alone";
}

TEST_F(GraphLoads, ThePauseImageLeavesTheBackScreenAsItWas)
{
    const std::vector<uint8_t> file = MakeBmp(64, 32);
    const int graph = LoadGraphFromMemImage(file.data(), (int)file.size());
    ASSERT_GE(graph, 0);
    ASSERT_EQ(0, SelectDrawScreen(QV_SCREEN_BACK));
    ASSERT_EQ(0, DrawGraphAt(10, 10, graph, 0));
    // Screen (20, 15) is pixel (10, 5) of the graph drawn at (10, 10). The whole value is kept,
    // top byte included, for the comparison after the pause.
    const unsigned int frame = ReadScreenPixel(20, 15);
    ASSERT_EQ(PatternColor(10, 5), frame & 0xFFFFFF);

    const std::vector<uint8_t> red = MakeBmp(8, 8, [](int, int) { return 0xFF0000u; });
    ASSERT_EQ(0, SetWindowPauseImageFromMem(red.data(), (int)red.size()));
    // Counted after the image is set but before the window loses focus. The graph for it is made
    // on deactivation, which accounts for the one extra below.
    const int graphs = GraphCount();
    // Set by hand so the call that follows is a change from active to inactive whatever state the
    // real window is in.
    Window.Active = 1;
    ASSERT_EQ(0, Window_OnActivate(WA_INACTIVE, 0, 0, 0));
    EXPECT_EQ(frame, ReadScreenPixel(20, 15));
    EXPECT_EQ(graphs + 1, GraphCount()) << "the pause image's graph stays, the saved frame goes";
    ASSERT_EQ(0, Window_OnActivate(WA_ACTIVE, 0, 0, 0));
    // A null image of size 0 takes the pause image away, and its graph with it.
    ASSERT_EQ(0, SetWindowPauseImageFromMem(nullptr, 0));
    EXPECT_EQ(graphs, GraphCount());
}

// Headers that claim pictures of tens to hundreds of megabytes over a few bytes or kilobytes: each
// file gives -1 by path and from memory, said once, and its load takes no more than a fixed working
// set and a few copies of the file.
TEST_F(GraphLoads, FilesClaimingMoreThanTheyHoldGiveMinusOneWithinAFewMegabytes)
{
    for (const ClaimingFile &file : FilesClaimingMoreThanTheyHold()) {
        SCOPED_TRACE(file.name);
        const std::wstring name(file.name, file.name + strlen(file.name));
        ASSERT_LT(file.bytes.size(), 4608u);
        WriteFile(name.c_str(), file.bytes);
        RestartLog();
        {
            // Each load gets a peak of its own in its own scope, so what the load by path took is
            // not charged to the load from memory.
            const LoadPeak peak;
            EXPECT_EQ(-1, LoadGraph(name.c_str()));
            EXPECT_LE(peak.Taken(), FalseClaimBound(file.bytes.size()));
        }
        {
            const LoadPeak peak;
            EXPECT_EQ(-1, LoadGraphFromMemImage(file.bytes.data(), (int)file.bytes.size()));
            EXPECT_LE(peak.Taken(), FalseClaimBound(file.bytes.size()));
        }
        EXPECT_EQ(0, GraphCount());
        const std::wstring log = LogText();
        EXPECT_EQ(1, Occurrences(log, name + L" は壊れています\n")) << log;
        EXPECT_EQ(1, Occurrences(log, name)) << log;
        EXPECT_EQ(1, Occurrences(log, L"メモリ上の画像データは壊れています\n")) << log;
        DeleteFileW(name.c_str());
    }
}

// The process's free address space: what a 32-bit game runs out of.
uint64_t FreeAddressSpace()
{
    MEMORYSTATUSEX status = {};
    // GlobalMemoryStatusEx fails unless the structure's size is filled in first.
    status.dwLength = sizeof status;
    GlobalMemoryStatusEx(&status);
    return status.ullAvailVirtual;
}

// An 8000 x 8000 PNG of a few hundred kilobytes whose claims are true still loads, taking at its
// largest moment no more than twice its decoded picture; once its graph is deleted, what its upload
// took goes back to the process within seconds of the game's loop.
TEST_F(GraphLoads, ALargePngWhoseClaimsAreTrueStillLoads)
{
    const std::vector<uint8_t> file = WriteMostlyOneColourPng(8000, 8000);
    ASSERT_LT(file.size(), 1024u * 1024);
    const uint64_t freeBefore = FreeAddressSpace();
    const LoadPeak peak;
    const int graph = LoadGraphFromMemImage(file.data(), (int)file.size());
    ASSERT_GE(graph, 0);
    // 8000 x 8000 pixels at 3 bytes are 192,000,000 bytes, so the limit is 384,000,000.
    EXPECT_LE(peak.Taken(), 2 * uint64_t(8000) * 8000 * 3);
    int width = 0, height = 0;
    ASSERT_EQ(0, GetGraphDimensions(graph, &width, &height));
    EXPECT_EQ(8000, width);
    EXPECT_EQ(8000, height);
    DeleteGraphHandle(graph);
    const DWORD start = GetTickCount();
    // The messages have to be pumped, as the memory goes back during the game's loop and not
    // inside the delete. The slack of 64 MiB is added to the left side because subtracting it from
    // an unsigned value could wrap. The tick difference stays right even if the counter wraps.
    while (FreeAddressSpace() + 64 * 1024 * 1024 < freeBefore && GetTickCount() - start < 10000) {
        PumpMessages();
        Sleep(10);
    }
    // The slack is far below the 256,000,000 bytes of one 32-bit copy of the picture, so an upload
    // copy still held would fail this check.
    EXPECT_GE(FreeAddressSpace() + 64 * 1024 * 1024, freeBefore);
}
