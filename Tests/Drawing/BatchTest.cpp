// The vertex batch and the common buffers: when the batch draws, what it draws while the window is
// closing, how it recovers a lost mapping, and how the common buffers grow.
#include "DrawingSupport.h"

#include "Windows/QvSystemWin.h"

namespace {

using Batch = Drawing;

const uint32_t White = 0xFFFFFFFF;

int DrawCalls() { return GraphicsState.Draw.DrawCallCount; }

TEST_F(Batch, APixelPastTheBatchsRoomDrawsTheFullBatchFirst)
{
    Graphics_FlushPendingDraws();
    const int before = DrawCalls();
    // 65,536 / 20 bytes leave room for 3,276 points, one of which stays free.
    for (int i = 0; i < 3275; ++i) ASSERT_EQ(0, PlotScreenPixel(i % 640, i / 640, White));
    EXPECT_EQ(before, DrawCalls());
    EXPECT_EQ(3275, D3D11State.Batch.VertexCount);
    ASSERT_EQ(0, PlotScreenPixel(3275 % 640, 3275 / 640, White));
    EXPECT_EQ(before + 1, DrawCalls()) << "3,275 points drawn in one call";
    EXPECT_EQ(1, D3D11State.Batch.VertexCount);
    const PIXELS pixels = ReadDrawTarget();
    EXPECT_EQ(before + 2, DrawCalls()) << "and the last one at the next flush";
    int lit = 0;
    for (uint32_t value : pixels.values) lit += value == Rgb(255, 255, 255);
    EXPECT_EQ(3276, lit);
}

// The batches of a frame follow one another in one device buffer, which starts again from its
// beginning once full: every batch must still draw its own vertices.
TEST_F(Batch, BatchesGoOnDrawingTheirOwnPointsWhenTheDeviceBufferStartsAgain)
{
    Graphics_FlushPendingDraws();
    const int before = DrawCalls();
    constexpr int Rounds = 20;  // 20 full batches of 65,500 bytes pass the buffer's end once
    for (int round = 0; round < Rounds; ++round) {
        const uint32_t color = PackScreenColor(10 * round, 255 - 10 * round, 7);
        for (int i = 0; i < 3275; ++i) ASSERT_EQ(0, PlotScreenPixel(i % 640, i / 640, color));
    }
    const PIXELS pixels = ReadDrawTarget();
    EXPECT_EQ(before + Rounds, DrawCalls());
    const uint32_t last = Rgb(10 * (Rounds - 1), 255 - 10 * (Rounds - 1), 7);
    int stale = 0;
    for (int i = 0; i < 3275; ++i) stale += pixels.At(i % 640, i / 640) != last;
    EXPECT_EQ(0, stale) << "every point shows the last batch's colour";
}

TEST_F(Batch, AShapeOfAnotherTopologyDrawsWhatIsPendingFirst)
{
    ASSERT_EQ(0, PlotFilledRectangle(0, 0, 4, 4, White));
    Graphics_FlushPendingDraws();
    ASSERT_EQ(0, PlotFilledRectangle(10, 10, 14, 14, White));
    const int before = DrawCalls();
    ASSERT_EQ(0, PlotScreenPixel(20, 20, White));
    EXPECT_EQ(before + 1, DrawCalls()) << "the quad's triangles go first";
    ASSERT_EQ(0, PlotScreenPixel(21, 20, White));
    EXPECT_EQ(before + 1, DrawCalls()) << "a second point joins the first";
    EXPECT_EQ(2, D3D11State.Batch.VertexCount);
}

TEST_F(Batch, NothingIsDrawnWhileTheRunIsEnding)
{
    Graphics_FlushPendingDraws();
    const int before = DrawCalls();
    System.EndRequest = 1;
    for (int i = 0; i < 100; ++i) PlotScreenPixel(i, 5, White);
    const PIXELS pixels = ReadDrawTarget();
    System.EndRequest = 0;
    EXPECT_EQ(before, DrawCalls());
    EXPECT_EQ(0, D3D11State.Batch.VertexCount) << "the points are dropped";
    EXPECT_EQ(Rgb(0, 0, 0), pixels.At(5, 5));
}

TEST_F(Batch, AFlushOfNothingOnlyRestartsTheWritePosition)
{
    Graphics_FlushPendingDraws();
    const int before = DrawCalls();
    ASSERT_EQ(0, Graphics_D3D11_FlushVertexBatch(-1, 0));
    EXPECT_EQ(before, DrawCalls());
    ASSERT_NE(nullptr, D3D11State.Batch.MappedBase);
    EXPECT_EQ(D3D11State.Batch.MappedBase, D3D11State.Batch.WritePosition);
}

TEST_F(Batch, AWriterGetsTheBatchsMemoryBackBeforeItWrites)
{
    Graphics_FlushPendingDraws();
    D3D11_VERTEX_BATCH &batch = D3D11State.Batch;
    batch.MappedBase = batch.WritePosition = nullptr;
    ASSERT_EQ(0, PlotScreenPixel(30, 40, White));
    EXPECT_NE(nullptr, batch.MappedBase);
    EXPECT_EQ(Rgb(255, 255, 255), ReadDrawTarget().At(30, 40));
}

TEST_F(Batch, CommonBuffersGrowBySixteenKilobytesAndRefuseWhatTheDeviceCannotHold)
{
    Graphics_D3D11_CommonVertexBuffer_Release();
    const struct {
        int64_t asked;
        int capacity;
        bool remade;
    } steps[] = {{10, 16400, true}, {16400, 16400, false}, {16401, 32800, true}, {100, 32800, false}};
    for (const auto &step : steps) {
        // Held, so that a new buffer cannot take the old one's address.
        ID3D11Buffer *const before = D3D11CommonBuffers.VertexBuffer;
        if (before) before->AddRef();
        ASSERT_EQ(0, Graphics_D3D11_CommonVertexBuffer_Grow(step.asked)) << step.asked;
        EXPECT_EQ(step.capacity, D3D11CommonBuffers.VertexCapacity) << step.asked;
        EXPECT_EQ(step.remade, D3D11CommonBuffers.VertexBuffer != before) << step.asked;
        if (before) before->Release();
    }
    ID3D11Buffer *const kept = D3D11CommonBuffers.VertexBuffer;
    // A size computed from a large count must not wrap into a small buffer.
    EXPECT_EQ(-1, Graphics_D3D11_CommonVertexBuffer_Grow(int64_t{20} * 0x7FFFFFFF));
    EXPECT_EQ(-1, Graphics_D3D11_CommonIndexBuffer_Grow(-4));
    EXPECT_EQ(kept, D3D11CommonBuffers.VertexBuffer) << "a refused request leaves the buffer as it was";
    EXPECT_EQ(32800, D3D11CommonBuffers.VertexCapacity);
    EXPECT_NE(std::wstring::npos, LogText().find(L"汎用描画用の頂点バッファの作成に失敗しました( サイズ "));
    EXPECT_EQ(-1, Graphics_D3D11_CommonBuffer_DrawVertices(QV_D3D11_VERTEX_NOTEX_2D, D3D11_PRIMITIVE_TOPOLOGY_POINTLIST,
                                                           kept, 0x7FFFFFFF, 1));
}

}  // namespace
