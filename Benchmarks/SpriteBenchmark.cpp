// Sprites on Direct3D 11 against SDL2's own Direct3D 11 renderer in the same program: a frame of
// 10,000 32 x 32 sprites from one texture (DrawGraphAt against SDL_RenderCopy), each frame presented.
// The two sides' frames run turn about in every iteration (Paired.h), each turn ending when that
// side's device has finished the frame (FrameEnd.h); the draw calls a library frame costs are counted
// too.
#include "FrameEnd.h"
#include "Paired.h"

#include <SDL2/SDL.h>

#include "Quvel.h"
#include "QvGraphics.h"
#include "Windows/QvGraphicsD3D11.h"

#include <vector>

namespace {

constexpr int Width = 640, Height = 480, Side = 32;

// Positions spread over the screen the same way for both sides.
int X(int i) { return (i * 37) % (Width - Side); }
int Y(int i) { return (i * 53) % (Height - Side); }

// The sprite's pixels, the same for both sides: a gradient with a transparent border.
uint32_t SpritePixel(int x, int y)
{
    const bool border = x == 0 || y == 0 || x == Side - 1 || y == Side - 1;
    return border ? 0 : 0xFF000000u | static_cast<uint32_t>(x * 8) << 16 | static_cast<uint32_t>(y * 8) << 8 | 0x80;
}

int LibrarySprite;

// ---- SDL2's Direct3D 11 renderer ----

SDL_Window *SdlWindow;
SDL_Renderer *SdlRenderer;
// Each side waits for its device to finish its frame before its turn ends.
paired::FrameEnd LibraryFrameEnd, SdlFrameEnd;
SDL_Texture *SdlSprite;

void StartSdl()
{
    SDL_SetMainReady();
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "direct3d11");
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");
    if (SDL_Init(SDL_INIT_VIDEO) == 0) SdlWindow = SDL_CreateWindow("reference", 0, 0, Width, Height, 0);
    if (SdlWindow) SdlRenderer = SDL_CreateRenderer(SdlWindow, -1, SDL_RENDERER_ACCELERATED);
    if (!SdlRenderer) return;
    SdlSprite = SDL_CreateTexture(SdlRenderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STATIC, Side, Side);
    if (!SdlSprite) return;
    std::vector<uint32_t> pixels;
    for (int y = 0; y < Side; ++y)
        for (int x = 0; x < Side; ++x) pixels.push_back(SpritePixel(x, y));
    SDL_UpdateTexture(SdlSprite, nullptr, pixels.data(), Side * 4);
    SDL_SetTextureBlendMode(SdlSprite, SDL_BLENDMODE_BLEND);
    // The first frames make the device's programs.
    const SDL_Rect rect = {2, 2, Side, Side};
    for (int i = 0; i < 2; ++i) {
        SDL_RenderClear(SdlRenderer);
        SDL_RenderCopy(SdlRenderer, SdlSprite, nullptr, &rect);
        SDL_RenderPresent(SdlRenderer);
    }
}

void Sprites(benchmark::State &state)
{
    SDL_RendererInfo info;
    if (!SdlSprite || SDL_GetRendererInfo(SdlRenderer, &info) != 0 || SDL_strcmp(info.name, "direct3d11") != 0) {
        state.SkipWithError("SDL2's direct3d11 renderer did not start");
        return;
    }
    const int count = static_cast<int>(state.range(0));
    const int before = GraphicsState.Draw.DrawCallCount;
    SelectBlendMode(QV_BLENDMODE_ALPHA, 255);
    paired::Run(state, [&] {
        FillDrawScreenBackground(nullptr);
        for (int i = 0; i < count; ++i) DrawGraphAt(X(i), Y(i), LibrarySprite, 1);
        PresentScreen();
        LibraryFrameEnd.Wait(D3D11Api.Device);
        return true;
    }, [&] {
        SDL_SetRenderDrawColor(SdlRenderer, 0, 0, 0, 255);
        SDL_RenderClear(SdlRenderer);
        for (int i = 0; i < count; ++i) {
            const SDL_Rect rect = {X(i), Y(i), Side, Side};
            SDL_RenderCopy(SdlRenderer, SdlSprite, nullptr, &rect);
        }
        SDL_RenderPresent(SdlRenderer);
        SdlFrameEnd.Wait(SDL_RenderGetD3D11Device(SdlRenderer));
    });
    SelectBlendMode(QV_BLENDMODE_NONE, 255);
    state.counters["draw_calls"] =
        benchmark::Counter(GraphicsState.Draw.DrawCallCount - before, benchmark::Counter::kAvgIterations);
}
BENCHMARK(Sprites)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

int MakeLibrarySprite()
{
    BASE_IMAGE image;
    if (AllocBaseImageARGB8(Side, Side, &image) < 0) return -1;
    for (int y = 0; y < Side; ++y)
        for (int x = 0; x < Side; ++x) reinterpret_cast<uint32_t *>(image.pixels + y * image.pitch)[x] = SpritePixel(x, y);
    const int graph = BuildGraphFromBaseImage(&image, nullptr, 0, nullptr);
    ReleaseBaseImage(&image);
    return graph;
}

} // namespace

int main(int argc, char **argv)
{
    SetLogOutput(0);
    ChangeWindowMode(1);
    SetRunInBackground(1);
    EnableVSyncWait(0);
    SetGraphCreateColorBits(32);
    if (Quvel_Initialize() != 0) return 1;
    SelectDrawScreen(QV_SCREEN_BACK);
    LibrarySprite = MakeLibrarySprite();
    if (LibrarySprite < 0) return 1;
    DrawGraphAt(0, 0, LibrarySprite, 1);
    PresentScreen();
    StartSdl();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (SdlSprite) SDL_DestroyTexture(SdlSprite);
    if (SdlRenderer) SDL_DestroyRenderer(SdlRenderer);
    if (SdlWindow) SDL_DestroyWindow(SdlWindow);
    SDL_Quit();
    Quvel_Terminate();
    return 0;
}
