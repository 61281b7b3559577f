// The screen flip: windowed frames go straight to the swap chain, full-screen frames are fitted into
// the display with background-coloured bars, and the present waits for the vertical blank unless
// told not to.
#include "DrawingSupport.h"

namespace {

using Flip = Drawing;

// A swap chain that records the sync interval of each present and passes every call on.
class RecordingSwapChain : public IDXGISwapChain {
public:
    // Borrows the real swap chain without adding a reference, so that one must outlive the
    // recorder.
    explicit RecordingSwapChain(IDXGISwapChain *real) : real(real) {}
    // A value neither present below asks for, so reading 0 or 1 proves that a present came through
    // here.
    UINT lastInterval = 99;
    int presents = 0;

    // Hands out the real object's interface; calls made through that one are not recorded.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override { return real->QueryInterface(id, object); }
    // The recorder lives on the test's stack, so its reference count must neither delete it nor
    // touch the real object's count.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID id, UINT size, const void *data) override
    {
        return real->SetPrivateData(id, size, data);
    }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID id, const IUnknown *object) override
    {
        return real->SetPrivateDataInterface(id, object);
    }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID id, UINT *size, void *data) override
    {
        return real->GetPrivateData(id, size, data);
    }
    HRESULT STDMETHODCALLTYPE GetParent(REFIID id, void **parent) override { return real->GetParent(id, parent); }
    HRESULT STDMETHODCALLTYPE GetDevice(REFIID id, void **device) override { return real->GetDevice(id, device); }
    HRESULT STDMETHODCALLTYPE Present(UINT interval, UINT flags) override
    {
        // Noted before the call goes on, so a present that fails is recorded too.
        lastInterval = interval;
        ++presents;
        return real->Present(interval, flags);
    }
    HRESULT STDMETHODCALLTYPE GetBuffer(UINT index, REFIID id, void **surface) override
    {
        return real->GetBuffer(index, id, surface);
    }
    HRESULT STDMETHODCALLTYPE SetFullscreenState(BOOL fullScreen, IDXGIOutput *target) override
    {
        return real->SetFullscreenState(fullScreen, target);
    }
    HRESULT STDMETHODCALLTYPE GetFullscreenState(BOOL *fullScreen, IDXGIOutput **target) override
    {
        return real->GetFullscreenState(fullScreen, target);
    }
    HRESULT STDMETHODCALLTYPE GetDesc(DXGI_SWAP_CHAIN_DESC *desc) override { return real->GetDesc(desc); }
    HRESULT STDMETHODCALLTYPE ResizeBuffers(UINT count, UINT width, UINT height, DXGI_FORMAT format, UINT flags) override
    {
        return real->ResizeBuffers(count, width, height, format, flags);
    }
    HRESULT STDMETHODCALLTYPE ResizeTarget(const DXGI_MODE_DESC *mode) override { return real->ResizeTarget(mode); }
    HRESULT STDMETHODCALLTYPE GetContainingOutput(IDXGIOutput **output) override { return real->GetContainingOutput(output); }
    HRESULT STDMETHODCALLTYPE GetFrameStatistics(DXGI_FRAME_STATISTICS *statistics) override
    {
        return real->GetFrameStatistics(statistics);
    }
    HRESULT STDMETHODCALLTYPE GetLastPresentCount(UINT *count) override { return real->GetLastPresentCount(count); }

private:
    IDXGISwapChain *real;
};

TEST_F(Flip, AWindowedFrameAtTheWindowsSizeGoesStraightToTheSwapChain)
{
    const D3D11_OUTPUT_WINDOW &main = D3D11OutputWindows.Entries[0];
    // Leaves vertices pending in the batch, which gives the present something to flush for the
    // vertex count check below.
    ASSERT_EQ(0, PlotFilledRectangle(0, 0, 10, 10, PackScreenColor(255, 0, 0)));
    EXPECT_EQ(main.BackBuffer, D3D11State.RenderTargets[0]);
    ASSERT_EQ(0, PresentScreen());
    // Without a sub back buffer there is no second copy: the drawing went into the swap chain's
    // own buffer.
    EXPECT_EQ(nullptr, D3D11SubBackBuffer.Texture);
    EXPECT_EQ(0, D3D11State.Batch.VertexCount) << "the present draws what is pending";
    EXPECT_EQ(main.BackBuffer, D3D11State.RenderTargets[0]);
}

TEST_F(Flip, ThePresentWaitsForTheVerticalBlankUnlessToldNotTo)
{
    D3D11_OUTPUT_WINDOW &main = D3D11OutputWindows.Entries[0];
    IDXGISwapChain *const real = main.SwapChain;
    RecordingSwapChain recorder(real);
    // From here until the pointer is put back, presents of the main window go through the
    // recorder.
    main.SwapChain = &recorder;
    GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    const int kept = screen.NoVSyncWait;
    screen.NoVSyncWait = 0;
    // Results are kept and checked only at the end. An ASSERT here would leave the function at
    // once, with the window still pointing at a recorder that no longer exists and the wait
    // setting changed.
    const int waiting = PresentScreen();
    // Copied now, because the second present overwrites it.
    const UINT waitingInterval = recorder.lastInterval;
    screen.NoVSyncWait = 1;
    const int notWaiting = PresentScreen();
    screen.NoVSyncWait = kept;
    main.SwapChain = real;
    EXPECT_EQ(0, waiting);
    // In DXGI an interval of 1 waits for the next vertical blank and 0 presents at once.
    EXPECT_EQ(1u, waitingInterval);
    EXPECT_EQ(0, notWaiting);
    EXPECT_EQ(0u, recorder.lastInterval);
    EXPECT_EQ(2, recorder.presents);
}

// Full screen in the 1024 x 768 desktop: the screen is drawn into the sub back buffer and fitted into
// the display keeping its aspect ratio; what lies around it is the background colour.
TEST(FullScreenFlip, ThePictureIsFittedIntoTheDisplayWithBackgroundColouredBars)
{
    // The scale is the smaller of 1024 / width and 768 / height. 480 x 480 takes 1.6 and becomes
    // 768 x 768, leaving (1024 - 768) / 2 = 128 columns on each side. 800 x 400 takes 1.28 and
    // becomes 1024 x 512, leaving 128 rows above and below. 640 x 480 fills the display.
    const struct {
        int width, height;
        RECT picture;  // where the screen lands in the back buffer
    } screens[] = {{640, 480, {0, 0, 1024, 768}}, {480, 480, {128, 0, 896, 768}}, {800, 400, {0, 128, 1024, 640}}};
    for (const auto &s : screens) {
        SCOPED_TRACE(testing::Message() << s.width << "x" << s.height);
        ASSERT_EQ(0, SetScreenMode(s.width, s.height, 32, 0));
        ASSERT_EQ(0, StartLibrary(0));
        const D3D11_OUTPUT_WINDOW &main = D3D11OutputWindows.Entries[0];
        // The entries and targets read in this case belong to Direct3D 11, so another API would
        // make the checks meaningless.
        ASSERT_EQ(QV_GRAPHICS_API_D3D11, GraphicsPlatform.Api);
        EXPECT_EQ(1024u, main.BackBufferDesc.Width);
        EXPECT_EQ(768u, main.BackBufferDesc.Height);
        ASSERT_NE(nullptr, D3D11SubBackBuffer.Texture) << "full screen draws into the sub back buffer";
        ASSERT_EQ(0, SelectDrawScreen(QV_SCREEN_BACK));
        EXPECT_EQ(D3D11SubBackBuffer.Texture, D3D11State.RenderTargets[0]);

        // The red rectangle covers the whole screen, so blue in the back buffer can only come from
        // the bars.
        SetBackgroundColor(0, 0, 200);
        ASSERT_EQ(0, PlotFilledRectangle(0, 0, s.width, s.height, PackScreenColor(255, 0, 0)));
        ASSERT_EQ(0, PresentScreen());
        // The copy again, read before the swap chain may discard what it presented.
        ASSERT_EQ(0, Graphics_D3D11_Flip_CopySubBackBuffer());
        const PIXELS shown = ReadTexture(main.BackBuffer);
        // Right and bottom lie one past the picture, as usual for a RECT. For 480 x 480 the
        // columns 128 to 895 are red, while 127 and 896 already belong to the bars.
        const RECT &p = s.picture;
        const int midX = (p.left + p.right) / 2, midY = (p.top + p.bottom) / 2;
        EXPECT_EQ(Rgb(255, 0, 0), shown.At(midX, midY));
        EXPECT_EQ(Rgb(255, 0, 0), shown.At(p.left, p.top));
        EXPECT_EQ(Rgb(255, 0, 0), shown.At(p.right - 1, p.bottom - 1));
        // Skipped where the picture touches the edge: left - 1 would be -1, outside the pixels
        // read.
        if (p.left > 0) {
            EXPECT_EQ(Rgb(0, 0, 200), shown.At(p.left - 1, midY));
            EXPECT_EQ(Rgb(0, 0, 200), shown.At(p.right, midY));
        }
        if (p.top > 0) {
            EXPECT_EQ(Rgb(0, 0, 200), shown.At(midX, p.top - 1));
            EXPECT_EQ(Rgb(0, 0, 200), shown.At(midX, p.bottom));
        }
        // Each round starts the library anew, since the screen size is set before the start.
        EndLibrary();
    }
    // Leaves windowed mode and a 640 x 480 screen set for whatever runs next in this process.
    ChangeWindowMode(1);
    SetScreenMode(640, 480, 16, 0);
}

}  // namespace
