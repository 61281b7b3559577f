// The pause image: a picture the window shows while the program waits inactive. It is drawn over the
// back screen, shown, and the back screen's own pixels are put back, so the program's frame is intact
// when it is activated again.
#include "../QvWindow.h"

#include "../QvSystemWin.h"
#include "../../QvBaseImage.h"
#include "../../QvGraphics.h"
#include "../../QvLog.h"

namespace {

BASE_IMAGE PauseImage;  // the library's own ARGB8 copy while Window.PauseImageSet
int PauseGraph = -1;    // made from it when first shown; gone with the graphs at a graphics end

void DeletePauseGraph()
{
    if (PauseGraph >= 0 && GraphicsState.Initialized && IsGraphHandleValid(PauseGraph)) DeleteGraphHandle(PauseGraph);
    PauseGraph = -1;
}

// A blank 32-bit graph holding the back screen's pixels, or -1. A render target: a device copies
// the screen only into one.
int SaveBackScreen(int width, int height)
{
    GRAPH_CREATE_PARAMS params;
    Graphics_InitRenderTargetCreateParams(&params, 32, 0);
    const int saved = CreateBlankGraphBase(&params, width, height, 0, 0, 0, 0, nullptr);
    if (saved < 0) return -1;
    if (Graphics_CopyScreenRectToGraph(QV_SCREEN_BACK, 0, 0, 0, 0, width, height, 0, 0, saved) < 0) {
        DeleteGraphHandle(saved);
        return -1;
    }
    return saved;
}

} // namespace

int Window_SetPauseImage(const BASE_IMAGE *image)
{
    Window_ReleasePauseImage();
    if (!image) return 0;
    BASE_IMAGE copy;
    if (AllocBaseImageARGB8(image->width, image->height, &copy) < 0) return -1;
    if (CopyBaseImage(0, 0, const_cast<BASE_IMAGE *>(image), &copy) < 0) {
        ReleaseBaseImage(&copy);
        return -1;
    }
    PauseImage = copy;
    Window.PauseImageSet = 1;
    return 0;
}

void Window_ReleasePauseImage()
{
    DeletePauseGraph();
    if (Window.PauseImageSet) ReleaseBaseImage(&PauseImage);
    PauseImage = BASE_IMAGE();
    Window.PauseImageSet = 0;
}

int Window_ShowPauseImage(HDC)
{
    if (GetEndRequestFlag()) return 0;
    if (!Window.PauseImageSet || !GraphicsState.Initialized) return -1;
    // Drawing calls wait while the window is inactive, unless the program runs in the background.
    const int runInBackground = Window.RunInBackground;
    Window.RunInBackground = 1;
    if (PauseGraph < 0 || !IsGraphHandleValid(PauseGraph)) {
        PauseGraph = BuildGraphFromBaseImage(&PauseImage, nullptr, 0, nullptr);
        if (PauseGraph < 0) {
            Window.RunInBackground = runInBackground;
            return -1;
        }
    }
    Window.PauseImageDrawing = 1;
    SCREEN_DRAW_SETTINGS settings;
    SaveScreenDrawSettings(&settings);
    SelectDrawScreen(QV_SCREEN_BACK);
    SetDrawSamplingMode(1);
    SelectBlendMode(QV_BLENDMODE_NONE, 255);
    SetDrawBrightColor(255, 255, 255);
    const int noWait = GraphicsState.Screen.NoVSyncWait;
    GraphicsState.Screen.NoVSyncWait = 1;

    int width = 0, height = 0, imageWidth = 0, imageHeight = 0;
    GetGraphDimensions(QV_SCREEN_BACK, &width, &height);
    GetGraphDimensions(PauseGraph, &imageWidth, &imageHeight);
    const int saved = SaveBackScreen(width, height);
    if (imageWidth == width && imageHeight == height) DrawGraphAt(0, 0, PauseGraph, 1);
    else DrawGraphStretched(0, 0, width, height, PauseGraph, 1);
    Graphics_RepaintScreen();
    if (saved >= 0) {
        DrawGraphAt(0, 0, saved, 0);
        DeleteGraphHandle(saved);
    }

    GraphicsState.Screen.NoVSyncWait = noWait;
    RestoreScreenDrawSettings(&settings);
    Window.PauseImageDrawing = 0;
    Window.RunInBackground = runInBackground;
    return 0;
}

// ---- Public calls ----

int SetWindowPauseImageFromFile(const wchar_t *fileName)
{
    if (!fileName) return Window_SetPauseImage(nullptr);
    BASE_IMAGE_LOAD_PARAM param;
    InitBaseImageLoadParam(&param);
    BASE_IMAGE image;
    if (LoadBaseImageFromSource(&param, fileName, nullptr, 0, 0, 0, 0, 0, &image, nullptr, nullptr) < 0) {
        Log_PrintfUTF16(L"SetWindowPauseImageFromFile : 画像 %s の読み込みに失敗しました", fileName);
        return -1;
    }
    const int result = Window_SetPauseImage(&image);
    ReleaseBaseImage(&image);
    return result;
}

int SetWindowPauseImageFromMem(const void *image, int size)
{
    if (!image || size <= 0) return Window_SetPauseImage(nullptr);
    BASE_IMAGE_LOAD_PARAM param;
    InitBaseImageLoadParam(&param);
    BASE_IMAGE picture;
    if (LoadBaseImageFromSource(&param, nullptr, image, static_cast<size_t>(size), 1, 0, 0, 0, &picture, nullptr,
                                nullptr) < 0) {
        Log_WriteUTF16(L"SetWindowPauseImageFromMem : 画像の読み込みに失敗しました\n");
        return -1;
    }
    const int result = Window_SetPauseImage(&picture);
    ReleaseBaseImage(&picture);
    return result;
}
