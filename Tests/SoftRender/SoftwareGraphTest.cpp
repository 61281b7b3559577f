// Graphs with software rendering: pictures loaded into graphs, drawn unscaled, stretched, mirrored and
// in part onto the software screen, filled and blitted; asynchronous loads that end on the loader
// threads alone; and the pause image shown in the window while the program is inactive.
#include <gtest/gtest.h>

#include <windows.h>

#include <vector>

#include "QvASyncLoad.h"
#include "QvGraphics.h"
#include "QvMemImg.h"
#include "Quvel.h"
#include "Windows/QvWindow.h"

#include "../Support/BmpFile.h"
#include "SoftwareRun.h"

namespace {

uint32_t Pattern(int x, int y) { return (uint32_t)(x * 30 + 10) << 16 | (uint32_t)(y * 25 + 20) << 8 | 0x30; }

std::vector<uint8_t> MakeBmp(int width, int height, uint32_t (*color)(int, int))
{
    return MakeBmp24(width, height, color);
}

// The software screen's pixel as 0x00RRGGBB.
uint32_t ScreenPixel(int x, int y)
{
    const MEMIMG *screen = GraphicsState.SoftScreens[0];
    return *reinterpret_cast<const uint32_t *>(screen->Pixels + (size_t)y * screen->Base->Pitch + x * 4) & 0xFFFFFF;
}

COLORREF WindowPixel(int x, int y)
{
    HDC dc = GetDC(GetMainWindowHandle());
    const COLORREF colour = GetPixel(dc, x, y);
    ReleaseDC(GetMainWindowHandle(), dc);
    return colour;
}

class SoftwareGraphs : public SoftwareRun {
protected:
    void SetUp() override
    {
        SoftwareRun::SetUp();
        if (HasFatalFailure()) return;
        file = MakeBmp(4, 4, Pattern);
        graph = LoadGraphFromMemImage(file.data(), (int)file.size());
        ASSERT_GE(graph, 0);
    }
    void TearDown() override
    {
        SetUseASyncLoadFlag(0);
        SoftwareRun::TearDown();
    }
    // Every pixel of the area against expected(x, y).
    void ExpectArea(int left, int top, int right, int bottom, uint32_t (*expected)(int, int), const char *what)
    {
        int wrong = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                if (ScreenPixel(x, y) != expected(x, y) && ++wrong <= 3)
                    ADD_FAILURE() << what << " at " << x << "," << y << ": " << std::hex << ScreenPixel(x, y)
                                  << " expected " << expected(x, y);
        EXPECT_EQ(0, wrong) << what;
    }
    std::vector<uint8_t> file;
    int graph = -1;
};

TEST_F(SoftwareGraphs, GraphDrawsReachTheSoftwareScreen)
{
    // Each case draws the 4 x 4 pattern graph once onto a black screen; expected is the whole screen.
    struct Case {
        const char *what;
        int (*draw)(int graph);
        uint32_t (*expected)(int x, int y);
    };
    const Case cases[] = {
        {"unscaled at (10, 10)", [](int g) { return DrawGraphAt(10, 10, g, 0); },
         [](int x, int y) { return x >= 10 && x < 14 && y >= 10 && y < 14 ? Pattern(x - 10, y - 10) : 0u; }},
        {"stretched twice", [](int g) { return DrawGraphStretched(20, 20, 28, 28, g, 0); },
         [](int x, int y) {
             return x >= 20 && x < 28 && y >= 20 && y < 28 ? Pattern((x - 20) / 2, (y - 20) / 2) : 0u;
         }},
        {"mirrored by x2 < x1", [](int g) { return DrawGraphStretched(14, 10, 10, 14, g, 0); },
         [](int x, int y) { return x >= 10 && x < 14 && y >= 10 && y < 14 ? Pattern(13 - x, y - 10) : 0u; }},
        {"part (1, 1, 2 x 2) at (30, 30)", [](int g) { return DrawGraphPartAt(30, 30, 1, 1, 2, 2, g, 0, 0, 0); },
         [](int x, int y) { return x >= 30 && x < 32 && y >= 30 && y < 32 ? Pattern(x - 29, y - 29) : 0u; }},
        {"half clipped at (-2, -2)", [](int g) { return DrawGraphAt(-2, -2, g, 0); },
         [](int x, int y) { return x < 2 && y < 2 ? Pattern(x + 2, y + 2) : 0u; }},
    };
    for (const Case &c : cases) {
        MemImg_FillRawRect(GraphicsState.SoftScreens[0], nullptr, 0);
        ASSERT_EQ(0, c.draw(graph)) << c.what;
        ExpectArea(0, 0, 40, 40, c.expected, c.what);
    }
    const RECT area = GraphicsState.Draw.DrawArea;
    EXPECT_EQ(320, area.right) << "the part draw gave the draw area back";
    EXPECT_EQ(200, area.bottom);
    EXPECT_EQ(-1, DrawGraphStretched(10, 10, 10, 20, graph, 0)) << "x1 = x2";
    DeleteGraphHandle(graph);
    EXPECT_EQ(-1, DrawGraphAt(10, 10, graph, 0)) << "a deleted graph";
}

TEST_F(SoftwareGraphs, FillsAndBlitsWriteTheGraphsOwnPixels)
{
    // A small draw area and a blend mode of the screen have no say over a graph's own pixels.
    SetDrawClipRect(100, 100, 110, 110);
    SelectBlendMode(QV_BLENDMODE_ADD, 128);
    ASSERT_EQ(0, FillGraphRect(graph, 1, 1, 2, 2, 255, 0, 0, 255));
    EXPECT_EQ(-1, FillGraphRect(graph, 3, 3, 2, 2, 255, 0, 0, 255)) << "past the graph";
    SelectBlendMode(QV_BLENDMODE_NONE, 255);
    SetDrawClipRect(0, 0, 320, 200);
    ASSERT_EQ(0, DrawGraphAt(0, 0, graph, 0));
    ExpectArea(0, 0, 4, 4, [](int x, int y) { return x >= 1 && x < 3 && y >= 1 && y < 3 ? 0xFF0000u : Pattern(x, y); },
               "filled 2 x 2");

    // A base image blitted into a rectangle of the graph, and one drawn through a temporary graph.
    BASE_IMAGE green;
    ASSERT_EQ(0, AllocBaseImageARGB8(2, 1, &green));
    FillBaseImage(&green, 0, 255, 0, 255);
    const RECT source = {0, 0, 2, 1};
    ASSERT_EQ(0, BltBmpOrBaseImageRectToGraph(nullptr, nullptr, nullptr, 0, &green, nullptr, &source, 2, 3, graph));
    ASSERT_EQ(0, DrawGraphAt(0, 0, graph, 0));
    EXPECT_EQ(0x00FF00u, ScreenPixel(2, 3));
    EXPECT_EQ(0x00FF00u, ScreenPixel(3, 3));
    EXPECT_EQ(Pattern(1, 3), ScreenPixel(1, 3));
    const int graphs = HandleManageTable[QV_HANDLETYPE_GRAPH].Count;
    ASSERT_EQ(0, DrawBaseImageThroughGraph(50, 60, &green));
    EXPECT_EQ(0x00FF00u, ScreenPixel(51, 60));
    EXPECT_EQ(0u, ScreenPixel(52, 60));
    EXPECT_EQ(graphs, HandleManageTable[QV_HANDLETYPE_GRAPH].Count) << "the temporary graph is gone";
    ReleaseBaseImage(&green);

    // A sub-graph shows its rectangle of the shared picture.
    const int part = CreateRectSubGraph(2, 0, 2, 2, graph);
    ASSERT_GE(part, 0);
    ASSERT_EQ(0, DrawGraphAt(100, 100, part, 0));
    EXPECT_EQ(Pattern(2, 0), ScreenPixel(100, 100));
    EXPECT_EQ(Pattern(3, 1), ScreenPixel(101, 101));
    EXPECT_EQ(0u, ScreenPixel(102, 100));
}

// Loads that need nothing of the main thread end on the loader threads, possibly before the call that
// queued them returns: every handle must still be marked as loading first, or it would stay "loading"
// after its job ended.
TEST_F(SoftwareGraphs, EveryAsynchronousLoadEndsUsable)
{
    SetUseASyncLoadFlag(1);
    std::vector<int> handles;
    const std::vector<uint8_t> strip = MakeBmp(8, 4, Pattern);
    GRAPH_CREATE_PARAMS blank;
    Graphics_InitGraphCreateParams(&blank);
    blank.RenderTarget = 0;
    for (int i = 0; i < 60; ++i) {
        handles.push_back(LoadGraphFromMemImage(file.data(), (int)file.size()));
        handles.push_back(CreateBlankGraphBase(&blank, 16, 16, 0, 0, 0, 1, nullptr));
        int pieces[2] = {-1, -1};
        ASSERT_EQ(0, CreateDivGraphFromMemImage(strip.data(), (int)strip.size(), 2, 2, 1, 4, 4, pieces, 1, 0));
        handles.insert(handles.end(), pieces, pieces + 2);
    }
    for (int turn = 0; turn < 5000 && ASyncLoad_GetJobCount() > 0; ++turn) Sleep(1);
    ASSERT_EQ(0, ASyncLoad_GetJobCount());
    int stuck = 0;
    for (int handle : handles) {
        ASSERT_GE(handle, 0);
        if (!IsGraphHandleValid(handle)) ++stuck;
    }
    EXPECT_EQ(0, stuck) << "of " << handles.size() << " handles";
    MemImg_FillRawRect(GraphicsState.SoftScreens[0], nullptr, 0);
    ASSERT_EQ(0, DrawGraphAt(0, 0, handles[2 * 4 + 3], 0)) << "the second piece of a divided load";
    EXPECT_EQ(Pattern(4 + 1, 2), ScreenPixel(1, 2));
}

uint32_t Red(int, int) { return 0xFF0000; }

TEST_F(SoftwareGraphs, TheWindowShowsThePauseImageWhileInactive)
{
    const std::vector<uint8_t> red = MakeBmp(8, 8, Red);
    ASSERT_EQ(0, SetWindowPauseImageFromMem(red.data(), (int)red.size()));
    ASSERT_EQ(0, DrawGraphStretched(0, 0, 320, 200, graph, 0));
    ASSERT_EQ(0, PresentScreen());
    const uint32_t frame = ScreenPixel(200, 150), corner = ScreenPixel(5, 5);
    ASSERT_EQ(Pattern(0, 0), corner);

    Window.Active = 1;
    ASSERT_EQ(0, Window_OnActivate(WA_INACTIVE, 0, 0, 0));
    EXPECT_EQ(RGB(255, 0, 0), WindowPixel(200, 150)) << "stretched over the whole window";
    EXPECT_EQ(RGB(255, 0, 0), WindowPixel(5, 5));
    EXPECT_EQ(frame, ScreenPixel(200, 150)) << "the back screen keeps the program's frame";
    EXPECT_EQ(corner, ScreenPixel(5, 5));

    // Activated again, the next frame is the program's.
    ASSERT_EQ(0, Window_OnActivate(WA_ACTIVE, 0, 0, 0));
    ASSERT_EQ(0, PresentScreen());
    EXPECT_EQ(RGB(frame >> 16, frame >> 8 & 0xFF, frame & 0xFF), WindowPixel(200, 150));
    ASSERT_EQ(0, SetWindowPauseImageFromFile(nullptr));
    EXPECT_EQ(-1, Window_ShowPauseImage(nullptr)) << "none set";
    EXPECT_EQ(-1, SetWindowPauseImageFromFile(L"no-such-picture.bmp"));
}

}  // namespace
