// What a filter call answers does not depend on the renderer: the same calls, through the public
// header only, on the back end the machine gives the library, on Direct3D 9 where Direct3D 11 cannot
// load, and in software rendering. Arguments a filter cannot work with leave the destination as it
// was and give 0 once every pass ran; handles (a gradient graph that is gone among them), types and
// rectangles the dispatcher refuses give -1 everywhere and draw nothing.
#include "QvGraphics.h"
#include "Quvel.h"

#include <gtest/gtest.h>

#include "../Support/BmpFile.h"

#include <functional>
#include <vector>

namespace {

const uint32_t kDestColour = 0x0A141E;  // what every destination starts as (0xRRGGBB)

class FilterResults : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetLogOutput(0);
        ChangeWindowMode(1);
        SetRunInBackground(1);
        SetGraphCreateColorBits(32);
    }
    void TearDown() override
    {
        for (int graph : graphs) DeleteGraphHandle(graph);
        Quvel_Terminate();
        GraphicsPlatform.Direct3D9Only = 0;
        if (screenBits > 0) SetScreenMode(640, 480, screenBits, 0);
        SetUseHardwareRendering(1);
        SetGraphCreateColorBits(0);
        SetRunInBackground(0);
    }
    void Start(int api)
    {
        const bool software = api == QV_GRAPHICS_API_SOFTWARE;
        SetUseHardwareRendering(software ? 0 : 1);
        // As on a machine where Direct3D 11 cannot be loaded.
        GraphicsPlatform.Direct3D9Only = api == QV_GRAPHICS_API_D3D9 ? 1 : 0;
        // The software screen at 32 bits, where the pictures keep their colours.
        screenBits = GetScreenBitDepth();
        if (software) SetScreenMode(640, 480, 32, 0);
        ASSERT_EQ(0, Quvel_Initialize());
        if (api >= 0) ASSERT_EQ(api, GetGraphicsApi());
        else ASSERT_NE(QV_GRAPHICS_API_SOFTWARE, GetGraphicsApi());
        ASSERT_EQ(0, SelectDrawScreen(QV_SCREEN_BACK));
    }

    // A picture of the given size, opaque, its pixels colour(x, y) (0xRRGGBB).
    int Picture(int width, int height, const std::function<uint32_t(int, int)> &colour)
    {
        const std::vector<uint8_t> bmp = MakeBmp24(width, height, colour);
        const int graph = LoadGraphFromMemImage(bmp.data(), (int)bmp.size());
        EXPECT_GE(graph, 0);
        graphs.push_back(graph);
        return graph;
    }
    // A destination graph filled with kDestColour.
    int Destination(int width, int height)
    {
        const int graph = CreateBlankGraph(width, height, 0);
        EXPECT_GE(graph, 0);
        EXPECT_EQ(0, FillGraphRect(graph, 0, 0, width, height, 0x0A, 0x14, 0x1E, 255));
        graphs.push_back(graph);
        return graph;
    }
    // The graph's pixel at (x, y) as 0xRRGGBB: drawn onto the cleared back screen and read back.
    static uint32_t PixelOf(int graph, int x, int y)
    {
        EXPECT_EQ(0, FillDrawScreenBackground(nullptr));
        EXPECT_EQ(0, DrawGraphAt(0, 0, graph, 0));
        return ReadScreenPixel(x, y) & 0xFFFFFF;
    }

    // The calls, each with what it must answer and whether the destination must stay as it was.
    void ExpectTheSameAnswers(bool software)
    {
        const int source = Picture(8, 4, [](int x, int y) { return (uint32_t)(x * 30) << 16 | (uint32_t)(y * 60) << 8 | 0x80; });
        const int yGraph = Picture(8, 4, [](int x, int) { return (uint32_t)(x * 30); });
        const int oddUv = Picture(3, 3, [](int, int) { return 0x808080u; });
        const int gone = Picture(4, 1, [](int, int) { return 0xFFFFFFu; });
        ASSERT_EQ(0, DeleteGraphHandle(gone));
        struct Case {
            const char *what;
            std::function<int(int)> call;  // called with a fresh destination
            int answer;
            bool untouched;  // the destination stays as it was
        } cases[] = {
            {"a gradient graph that is gone",
             [&](int dest) { return FilterGraphTo(source, dest, QV_GRAPH_FILTER_GRADIENT_MAP, gone, 0); }, -1, true},
            {"the same, premultiplied and reversed, over a rectangle",
             [&](int dest) {
                 return FilterGraphRectTo(source, dest, 0, 0, 8, 4, 0, 0, QV_GRAPH_FILTER_GRADIENT_MAP_PMA, gone, 1);
             },
             -1, true},
            {"bright clip with compare mode 3",
             [&](int dest) { return FilterGraphTo(source, dest, QV_GRAPH_FILTER_BRIGHT_CLIP, 3, 128, 0); }, 0, true},
            {"two UV planes in the Y graph", [&](int dest) { return FilterGraphTo(yGraph, dest, QV_GRAPH_FILTER_Y2UV2_TO_RGB); },
             0, software},
            {"the same with alpha, over the whole graph",
             [&](int dest) { return FilterGraphTo(yGraph, dest, QV_GRAPH_FILTER_Y2UV2_TO_RGB_RRA); }, 0, software},
            {"an inversion", [&](int dest) { return FilterGraphTo(source, dest, QV_GRAPH_FILTER_INVERT); }, 0, false},
            {"type 27", [&](int dest) { return FilterGraphTo(source, dest, 27); }, -1, true},
            {"a UV graph of another size",
             [&](int dest) { return FilterGraphTo(yGraph, dest, QV_GRAPH_FILTER_Y2UV1_TO_RGB, oddUv); }, -1, true},
        };
        for (const Case &c : cases) {
            const int dest = Destination(8, 4);
            EXPECT_EQ(c.answer, c.call(dest)) << c.what;
            const uint32_t after = PixelOf(dest, 1, 1);
            if (c.untouched) EXPECT_EQ(kDestColour, after) << c.what << std::hex << ": " << after;
            else EXPECT_NE(kDestColour, after) << c.what;
        }
    }

    std::vector<int> graphs;
    int screenBits = 0;
};

TEST_F(FilterResults, OnTheBackEndTheMachineGives) { Start(-1); ExpectTheSameAnswers(false); }

TEST_F(FilterResults, OnDirect3D9) { Start(QV_GRAPHICS_API_D3D9); ExpectTheSameAnswers(false); }

TEST_F(FilterResults, InSoftwareRendering) { Start(QV_GRAPHICS_API_SOFTWARE); ExpectTheSameAnswers(true); }

} // namespace
