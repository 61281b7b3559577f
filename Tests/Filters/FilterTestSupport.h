// What the filter tests share: the library started on Direct3D 11 (or the back end a fixture names)
// with 32-bit graphs, graphs made from pixels given in code, and their pixels read back. The filters
// run their software kernels unless a case turns the back end's hardware passes on.
#pragma once

#include "QvFilter.h"
#include "QvMemory.h"
#include "Quvel.h"

#include <gtest/gtest.h>

#include "../Support/LogText.h"
#include "../Support/QuietStart.h"
#include "../Support/SharedStart.h"

#include <cstdarg>
#include <cstring>
#include <functional>
#include <vector>

// A pixel as the ARGB word A << 24 | R << 16 | G << 8 | B.
inline uint32_t Argb(int a, int r, int g, int b)
{
    return (uint32_t)a << 24 | (uint32_t)r << 16 | (uint32_t)g << 8 | (uint32_t)b;
}

class FilterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ShareStartAcrossFixtures("FilterTest"); }
    void SetUp() override
    {
        RestartLog();
        ChangeWindowMode(1);
        SetRunInBackground(1);
        SetGraphCreateColorBits(32);
        LeaveSoundOutOfNextStart();
        GraphicsPlatform.Direct3D9Only = api == QV_GRAPHICS_API_D3D9 ? 1 : 0;
        ASSERT_EQ(0, StartSharedLibrary());
        ASSERT_EQ(api, GraphicsPlatform.Api);
        backEndPasses = GraphFilterPasses[api];
        UseHardwarePasses(false);
        // The graph code keeps a scratch buffer from its first upload on: made before counting.
        const int warmUp = MakeFilled(4, 4, 0);
        Read(warmUp);
        DeleteGraphHandle(warmUp);
        graphs.clear();
        blocksBefore = Memory_GetBlockCount();
    }
    void TearDown() override
    {
        for (int graph : graphs) DeleteGraphHandle(graph);
        // Work textures and filter shaders stay for the next call, until the library ends.
        if (!hardwareUsed) {
            EXPECT_LE(Memory_GetBlockCount(), blocksBefore) << "every image a filter made is released";
        }
        GraphFilterPasses[api] = backEndPasses;
        KeepSharedLibrary();
        GraphicsPlatform.Direct3D9Only = 0;
        LetSoundBackIn();
        SetRunInBackground(0);
        SetGraphCreateColorBits(0);
    }

    // The back end's hardware passes in use, or the software kernels.
    void UseHardwarePasses(bool on)
    {
        GraphFilterPasses[api] = on ? backEndPasses : nullptr;
        hardwareUsed = hardwareUsed || on;
    }

    // A graph with an alpha channel holding pixel(x, y) as ARGB words; a drawable one on request.
    int MakeGraph(int width, int height, const std::function<uint32_t(int, int)> &pixel, bool drawable = false)
    {
        const int graph = drawable ? CreateRenderTargetGraph(width, height, 1) : CreateBlankGraph(width, height, 1);
        EXPECT_GE(graph, 0);
        BASE_IMAGE image;
        std::memset(&image, 0, sizeof(image));
        EXPECT_EQ(0, AllocBaseImageARGB8(width, height, &image));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const uint32_t value = pixel(x, y);
                std::memcpy(image.pixels + y * image.pitch + x * 4, &value, 4);
            }
        const RECT all = {0, 0, width, height};
        EXPECT_EQ(0, Graphics_TransferBaseImageToGraph(&all, 0, 0, graph, &image, nullptr, 0, 0, 0, nullptr));
        ReleaseBaseImage(&image);
        graphs.push_back(graph);
        return graph;
    }
    int MakeFilled(int width, int height, uint32_t value)
    {
        return MakeGraph(width, height, [value](int, int) { return value; });
    }
    int MakeRow(const std::vector<uint32_t> &row)
    {
        return MakeGraph((int)row.size(), 1, [&row](int x, int) { return row[(size_t)x]; });
    }

    // The graph's pixels as ARGB words, row by row.
    std::vector<uint32_t> Read(int graph)
    {
        BASE_IMAGE image;
        std::vector<uint32_t> pixels;
        if (GraphFilter_Soft_ReadGraphImage(graph, &image, nullptr) < 0) return pixels;
        pixels.resize((size_t)image.width * image.height);
        for (int y = 0; y < image.height; ++y)
            std::memcpy(&pixels[(size_t)y * image.width], image.pixels + y * image.pitch, (size_t)image.width * 4);
        ReleaseBaseImage(&image);
        return pixels;
    }
    uint32_t At(int graph, int x, int y)
    {
        int width = 0, height = 0;
        GetGraphDimensions(graph, &width, &height);
        const std::vector<uint32_t> pixels = Read(graph);
        return pixels.empty() ? 0xDEADBEEF : pixels[(size_t)y * width + x];
    }

    // A blend filter of the whole source into dest at (0, 0), through the dispatcher.
    static int BlendFilter(int src, int blend, int dest, int opacity, int type, ...)
    {
        int width = 0, height = 0;
        GetGraphDimensions(src, &width, &height);
        va_list args;
        va_start(args, type);
        const int result = GraphFilter_Apply(1, src, blend, dest, opacity, type, 0, 0, width, height, 0, 0, 0, 0, 0, args);
        va_end(args);
        return result;
    }

    int api = QV_GRAPHICS_API_D3D11;  // a fixture of another back end sets it in its constructor
    std::vector<int> graphs;
    int blocksBefore = 0;
    const GRAPH_FILTER_PASSES *backEndPasses = nullptr;
    bool hardwareUsed = false;
};
