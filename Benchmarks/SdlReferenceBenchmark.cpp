// SDL2 as the reference beside which drawing is measured, in its smallest form: its software renderer
// filling rectangles on a 640x480 surface in memory (no window). A drawing benchmark puts the library's
// case next to one like this in the same program, so that one run gives the ratio.
#define BENCHMARK_STATIC_DEFINE  // the benchmark library is linked statically
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>

#include <cstring>
#include <vector>

namespace {

bool HasRenderDriver(const char *name)
{
    SDL_RendererInfo info;
    for (int i = 0; i < SDL_GetNumRenderDrivers(); ++i)
        if (SDL_GetRenderDriverInfo(i, &info) == 0 && std::strcmp(info.name, name) == 0) return true;
    return false;
}

void SdlSoftwareFillRects(benchmark::State &state)
{
    // The build must carry both renderers that the drawing comparisons use.
    if (!HasRenderDriver("direct3d11") || !HasRenderDriver("software")) {
        state.SkipWithError("SDL2 lacks its direct3d11 or software renderer");
        return;
    }
    SDL_Surface *surface = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32, SDL_PIXELFORMAT_ARGB8888);
    SDL_Renderer *renderer = surface ? SDL_CreateSoftwareRenderer(surface) : nullptr;
    if (!renderer) {
        state.SkipWithError(SDL_GetError());
        if (surface) SDL_FreeSurface(surface);
        return;
    }
    const int count = static_cast<int>(state.range(0));
    std::vector<SDL_Rect> rects;
    for (int i = 0; i < count; ++i) rects.push_back({(i * 37) % 600, (i * 53) % 440, 32, 32});
    for (auto _ : state) {
        SDL_SetRenderDrawColor(renderer, 200, 40, 40, 255);
        SDL_RenderFillRects(renderer, rects.data(), count);
        SDL_RenderFlush(renderer);
    }
    const Uint32 *pixels = static_cast<const Uint32 *>(surface->pixels);
    if (pixels[(rects[0].y + 1) * (surface->pitch / 4) + rects[0].x + 1] != SDL_MapRGB(surface->format, 200, 40, 40))
        state.SkipWithError("the rectangles were not drawn");
    state.SetItemsProcessed(state.iterations() * count);
    SDL_DestroyRenderer(renderer);
    SDL_FreeSurface(surface);
}
BENCHMARK(SdlSoftwareFillRects)->Arg(64);

} // namespace

BENCHMARK_MAIN();
