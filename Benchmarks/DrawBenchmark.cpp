// Primitive drawing on Direct3D 11 against SDL2's own Direct3D 11 renderer in the same program: a frame
// of N points, of N filled 8 x 8 boxes, and of both with N circles, each frame presented. The library's
// frame and SDL2's run turn about in every iteration (Paired.h), and each side's turn ends when its
// device has finished the frame (FrameEnd.h), so that neither side's rasterising runs on into the
// other's turn. The draw calls a library frame costs are counted too.
#include "FrameEnd.h"
#include "Paired.h"

#include <SDL2/SDL.h>

#include "Quvel.h"
#include "QvGraphics.h"
#include "Windows/QvGraphicsD3D11.h"

#include <vector>

namespace {

constexpr int Width = 640, Height = 480;

// Positions spread over the screen the same way for both sides.
int X(int i) { return (i * 37) % (Width - 8); }
int Y(int i) { return (i * 53) % (Height - 8); }

// ---- SDL2's Direct3D 11 renderer ----

SDL_Window *SdlWindow;
SDL_Renderer *SdlRenderer;
// Each side waits for its device to finish its frame before its turn ends.
paired::FrameEnd LibraryFrameEnd, SdlFrameEnd;

// Made before the cases run: its first frame costs seconds under Wine.
void StartSdl()
{
    SDL_SetMainReady();
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "direct3d11");
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    if (SDL_Init(SDL_INIT_VIDEO) == 0)
        SdlWindow = SDL_CreateWindow("reference", 0, 0, Width, Height, 0);
    if (SdlWindow) SdlRenderer = SDL_CreateRenderer(SdlWindow, -1, SDL_RENDERER_ACCELERATED);
    // The first draw of each kind makes the device's programs.
    const SDL_Point point = {1, 1};
    const SDL_Rect rect = {2, 2, 8, 8};
    for (int i = 0; SdlRenderer && i < 2; ++i) {
        SDL_RenderClear(SdlRenderer);
        SDL_RenderDrawPoints(SdlRenderer, &point, 1);
        SDL_RenderFillRects(SdlRenderer, &rect, 1);
        SDL_RenderPresent(SdlRenderer);
    }
}

bool SdlReady(benchmark::State &state)
{
    SDL_RendererInfo info;
    if (!SdlRenderer || SDL_GetRendererInfo(SdlRenderer, &info) != 0 || SDL_strcmp(info.name, "direct3d11") != 0) {
        state.SkipWithError("SDL2's direct3d11 renderer did not start");
        return false;
    }
    return true;
}

// The outline points of a midpoint circle, as the library walks it.
void CirclePoints(std::vector<SDL_Point> *points, int cx, int cy, int r)
{
    int x = 0, y = r, d = 3 - 2 * r;
    while (x <= y) {
        const SDL_Point octants[8] = {{cx + x, cy + y}, {cx - x, cy + y}, {cx + x, cy - y}, {cx - x, cy - y},
                                      {cx + y, cy + x}, {cx - y, cy + x}, {cx + y, cy - x}, {cx - y, cy - x}};
        points->insert(points->end(), octants, octants + 8);
        if (d >= 0) {
            --y;
            d -= 4 * y;
        }
        d += 4 * x + 6;
        ++x;
    }
}

struct Work {
    bool points, boxes, circles;
};

// One library frame: cleared, drawn and presented.
bool LibraryFrame(int count, Work work)
{
    const unsigned int white = PackScreenColor(255, 255, 255), red = PackScreenColor(200, 40, 40);
    FillDrawScreenBackground(nullptr);
    for (int i = 0; work.points && i < count; ++i) PlotScreenPixel(X(i), Y(i), white);
    for (int i = 0; work.boxes && i < count; ++i) PlotFilledRectangle(X(i), Y(i), X(i) + 8, Y(i) + 8, red);
    for (int i = 0; work.circles && i < count; ++i) PlotCircle(X(i) + 4, Y(i) + 4, 4, white, 0, 1);
    PresentScreen();
    LibraryFrameEnd.Wait(D3D11Api.Device);
    return true;
}

void Frames(benchmark::State &state, Work work)
{
    if (!SdlReady(state)) return;
    const int count = static_cast<int>(state.range(0));
    std::vector<SDL_Point> dots, rings;
    std::vector<SDL_Rect> rects;
    for (int i = 0; i < count; ++i) {
        dots.push_back({X(i), Y(i)});
        rects.push_back({X(i), Y(i), 8, 8});
        CirclePoints(&rings, X(i) + 4, Y(i) + 4, 4);
    }
    const int before = GraphicsState.Draw.DrawCallCount;
    paired::Run(state, [&] { return LibraryFrame(count, work); }, [&] {
        SDL_SetRenderDrawColor(SdlRenderer, 0, 0, 0, 255);
        SDL_RenderClear(SdlRenderer);
        SDL_SetRenderDrawColor(SdlRenderer, 255, 255, 255, 255);
        if (work.points) SDL_RenderDrawPoints(SdlRenderer, dots.data(), count);
        SDL_SetRenderDrawColor(SdlRenderer, 200, 40, 40, 255);
        if (work.boxes) SDL_RenderFillRects(SdlRenderer, rects.data(), count);
        SDL_SetRenderDrawColor(SdlRenderer, 255, 255, 255, 255);
        if (work.circles) SDL_RenderDrawPoints(SdlRenderer, rings.data(), static_cast<int>(rings.size()));
        SDL_RenderPresent(SdlRenderer);
        SdlFrameEnd.Wait(SDL_RenderGetD3D11Device(SdlRenderer));
    });
    state.counters["draw_calls"] =
        benchmark::Counter(GraphicsState.Draw.DrawCallCount - before, benchmark::Counter::kAvgIterations);
}

void Points(benchmark::State &state) { Frames(state, {true, false, false}); }
BENCHMARK(Points)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void Boxes(benchmark::State &state) { Frames(state, {false, true, false}); }
BENCHMARK(Boxes)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void Mixed(benchmark::State &state) { Frames(state, {true, true, true}); }
BENCHMARK(Mixed)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    SetLogOutput(0);
    ChangeWindowMode(1);
    SetRunInBackground(1);
    EnableVSyncWait(0);
    if (Quvel_Initialize() != 0) return 1;
    SelectDrawScreen(QV_SCREEN_BACK);
    PlotScreenPixel(1, 1, PackScreenColor(255, 255, 255));
    PlotFilledRectangle(2, 2, 10, 10, PackScreenColor(255, 255, 255));
    PlotCircle(20, 20, 4, PackScreenColor(255, 255, 255), 0, 1);
    PresentScreen();
    StartSdl();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (SdlRenderer) SDL_DestroyRenderer(SdlRenderer);
    if (SdlWindow) SDL_DestroyWindow(SdlWindow);
    SDL_Quit();
    Quvel_Terminate();
    return 0;
}
