// The software renderer beside SDL2's software renderer and blitter on the same work: filled boxes,
// stretched sprites with alpha, 1:1 blits (opaque, colour key, per-pixel alpha) and textured quads,
// on 640 x 480 screens of 32 and 16 bits; and an opaque 32-bit blit of a cache-sized image beside
// memcpy of the same bytes. Every iteration draws one frame with the library and then the same
// frame with the reference, each timed on its own, so the ratio holds however loaded the machine
// is: the counters give both rates (destination pixels, or quads, or bytes per second) and
// "ratio" = reference time / library time (above 1: the library is faster).
#define BENCHMARK_STATIC_DEFINE  // the benchmark library is linked statically
#include <benchmark/benchmark.h>

#include <SDL2/SDL.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "QvMemImg.h"
#include "QvMemImgDrawFunction3.h"

namespace {

const int kScreenW = 640, kScreenH = 480;
const int kDraws = 200;  // draws per frame

// Times library frames and reference frames in turn; the benchmark's own time is the library's.
template <class Library, class Reference>
void Paired(benchmark::State &state, double itemsPerFrame, Library library, Reference reference) {
    using Clock = std::chrono::steady_clock;
    double libraryTime = 0, referenceTime = 0;
    for (auto _ : state) {
        const Clock::time_point t0 = Clock::now();
        library();
        const Clock::time_point t1 = Clock::now();
        reference();
        const Clock::time_point t2 = Clock::now();
        const double a = std::chrono::duration<double>(t1 - t0).count();
        libraryTime += a;
        referenceTime += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(a);
    }
    const double items = itemsPerFrame * static_cast<double>(state.iterations());
    state.counters["quvel/s"] = items / libraryTime;
    state.counters["reference/s"] = items / referenceTime;
    state.counters["ratio"] = referenceTime / libraryTime;
}

// A sprite's alpha: opaque inside a circle, a ramp at its rim, clear outside.
uint8_t SpriteAlpha(int x, int y, int size) {
    const double c = (size - 1) / 2.0, r = std::hypot(x - c, y - c);
    const double edge = size / 2.0 - 1.0;
    if (r <= edge - 3) return 255;
    if (r >= edge) return 0;
    return static_cast<uint8_t>(255 * (edge - r) / 3);
}

// ARGB8 pixels: random colours with the sprite's alpha (or opaque), and the key colour magenta
// wherever the alpha is 0, for the colour-key cases.
std::vector<uint32_t> Picture(int w, int h, bool sprite) {
    std::mt19937 rng(7);
    std::vector<uint32_t> p(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t a = sprite ? SpriteAlpha(x, y, w) : 255;
            p[size_t(y) * w + x] = a == 0 ? 0xFF00FF : a << 24 | (static_cast<uint32_t>(rng()) & 0xFFFFFF);
        }
    return p;
}

// Where the draws of a frame go: spread over the screen.
SDL_Rect Place(int i, int w, int h) {
    return SDL_Rect{(i * 97) % (kScreenW - w + 1), (i * 61) % (kScreenH - h + 1), w, h};
}

// ---- The library's side ----

struct QvImage {
    MEMIMG m;
    QvImage(int w, int h, int type, int alpha, uint32_t key = 0) {
        std::memset(&m, 0, sizeof m);
        MemImg_Setup(&m, w, h, -1, key, type, 0, alpha, 1, nullptr);
    }
    // Filled as graphs are, through the copy from a base image: the run-length table comes with it.
    QvImage(int w, int h, int type, int alpha, const std::vector<uint32_t> &argb, int transFlag, uint32_t key)
        : QvImage(w, h, type, alpha, key) {
        BASE_IMAGE base = {};
        SetupColorFormatARGB8(&base.format);
        base.width = w;
        base.height = h;
        base.pitch = w * 4;
        base.pixels = reinterpret_cast<uint8_t *>(const_cast<uint32_t *>(argb.data()));
        MemImg_CopyFromBaseImage(&base, nullptr, &m, 0, 0, w, h, 0, 0, transFlag);
    }
    ~QvImage() { MemImg_Release(&m); }
};

void QvState(int mode, int param) {
    static bool built = false;
    if (!built) MemImg_BuildBlendTables();
    built = true;
    RECT clip = {0, 0, kScreenW, kScreenH};
    MemImg_SetClipRect(&clip);
    MemImg_SetBlendMode(mode, param);
    MemImg_SetDrawColor(0xFFFFFF);
}

int QvType(int bits) { return bits == 32 ? QV_MEMIMG_COLOR_XRGB8 : QV_MEMIMG_COLOR_RGB565; }

// ---- SDL2's side ----

struct SdlScreen {
    SDL_Surface *surface;
    SDL_Renderer *renderer;
    explicit SdlScreen(int bits) {
        surface = SDL_CreateRGBSurfaceWithFormat(0, kScreenW, kScreenH, bits,
                                                 bits == 32 ? SDL_PIXELFORMAT_RGB888 : SDL_PIXELFORMAT_RGB565);
        renderer = SDL_CreateSoftwareRenderer(surface);
    }
    ~SdlScreen() {
        SDL_DestroyRenderer(renderer);
        SDL_FreeSurface(surface);
    }
};

SDL_Surface *SdlPicture(const std::vector<uint32_t> &argb, int w, int h) {
    SDL_Surface *s = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_ARGB8888);
    for (int y = 0; y < h; ++y)
        std::memcpy(static_cast<uint8_t *>(s->pixels) + y * s->pitch, &argb[size_t(y) * w], size_t(w) * 4);
    return s;
}

SDL_Texture *SdlTexture(SDL_Renderer *renderer, const std::vector<uint32_t> &argb, int w, int h, SDL_BlendMode mode) {
    SDL_Surface *surface = SdlPicture(argb, w, h);
    SDL_Texture *texture = SDL_CreateTextureFromSurface(renderer, surface);
    SDL_FreeSurface(surface);
    SDL_SetTextureBlendMode(texture, mode);
    return texture;
}

// ---- Filled boxes of 48 x 36: range 0 bits, 1 opaque (0) or half-transparent (1) ----

void Boxes(benchmark::State &state) {
    const int bits = static_cast<int>(state.range(0)), blended = static_cast<int>(state.range(1));
    QvImage screen(kScreenW, kScreenH, QvType(bits), 0);
    const uint32_t colour = bits == 32 ? 0xC82828 : (200 >> 3) << 11 | (40 >> 2) << 5 | (40 >> 3);
    SdlScreen sdl(bits);
    SDL_SetRenderDrawBlendMode(sdl.renderer, blended ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(sdl.renderer, 200, 40, 40, blended ? 128 : 255);
    std::vector<SDL_Rect> rects;
    for (int i = 0; i < kDraws; ++i) rects.push_back(Place(i, 48, 36));
    QvState(blended ? 1 : 0, 128);
    Paired(state, kDraws * 48.0 * 36,
           [&] {
               for (const SDL_Rect &p : rects) {
                   RECT r = {p.x, p.y, p.x + p.w, p.y + p.h};
                   MemImg_FillRect(&screen.m, &r, colour);
               }
           },
           [&] {
               SDL_RenderFillRects(sdl.renderer, rects.data(), kDraws);
               SDL_RenderFlush(sdl.renderer);
           });
}

// ---- 32 x 32 sprites with per-pixel alpha stretched to 48 x 48: range 0 bits ----

void Sprites(benchmark::State &state) {
    const int bits = static_cast<int>(state.range(0));
    const std::vector<uint32_t> picture = Picture(32, 32, true);
    QvImage screen(kScreenW, kScreenH, QvType(bits), 0), sprite(32, 32, QvType(bits), 1, picture, 0, 0);
    SdlScreen sdl(bits);
    SDL_Texture *texture = SdlTexture(sdl.renderer, picture, 32, 32, SDL_BLENDMODE_BLEND);
    QvState(0, 255);
    Paired(state, kDraws * 48.0 * 48,
           [&] {
               for (int i = 0; i < kDraws; ++i) {
                   const SDL_Rect p = Place(i, 48, 48);
                   RECT r = {p.x, p.y, p.x + p.w, p.y + p.h};
                   MemImg_DrawStretchBlt(&screen.m, &sprite.m, &r, 1, nullptr);
               }
           },
           [&] {
               for (int i = 0; i < kDraws; ++i) {
                   const SDL_Rect r = Place(i, 48, 48);
                   SDL_RenderCopy(sdl.renderer, texture, nullptr, &r);
               }
               SDL_RenderFlush(sdl.renderer);
           });
    SDL_DestroyTexture(texture);
}

// ---- 1:1 blits: range 0 bits, 1 kind (0 opaque, 1 colour key, 2 per-pixel alpha), 2 size ----
// A 640 x 480 image is drawn once a frame, a 32 x 32 one 200 times.

void Blits(benchmark::State &state) {
    const int bits = static_cast<int>(state.range(0)), kind = static_cast<int>(state.range(1));
    const int size = static_cast<int>(state.range(2));
    const int w = size, h = size == 640 ? 480 : size, draws = size == 640 ? 1 : kDraws;
    const std::vector<uint32_t> picture = Picture(w, h, kind != 0);
    // The key as the image's own code: XRGB8 copies set byte 3.
    const uint32_t key = bits == 32 ? 0xFFFF00FF : 0xF81F;
    QvImage screen(kScreenW, kScreenH, QvType(bits), 0), image(w, h, QvType(bits), kind == 2, picture, kind == 1, key);
    // SDL, prepared as the library prepares its own images: opaque and keyed sources in the screen's
    // format, the alpha source in ARGB8888; keyed and alpha sources run-length encoded for the screen
    // (SDL_RLEACCEL), which SDL does at the first blit, so one blit is made before the timing.
    SdlScreen sdl(bits);
    SDL_Surface *argb = SdlPicture(picture, w, h);
    SDL_Surface *source = kind == 2 ? argb : SDL_ConvertSurface(argb, sdl.surface->format, 0);
    if (kind == 1) SDL_SetColorKey(source, SDL_TRUE, SDL_MapRGB(source->format, 255, 0, 255));
    SDL_SetSurfaceBlendMode(source, kind == 2 ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
    if (kind != 0) SDL_SetSurfaceRLE(source, 1);
    SDL_Rect first = Place(0, w, h);
    SDL_BlitSurface(source, nullptr, sdl.surface, &first);
    QvState(0, 255);
    Paired(state, static_cast<double>(draws) * w * h,
           [&] {
               for (int i = 0; i < draws; ++i) {
                   const SDL_Rect p = Place(i, w, h);
                   MemImg_DrawBlt(&screen.m, &image.m, p.x, p.y, kind != 0, nullptr);
               }
           },
           [&] {
               for (int i = 0; i < draws; ++i) {
                   SDL_Rect p = Place(i, w, h);
                   SDL_BlitSurface(source, nullptr, sdl.surface, &p);
               }
           });
    if (source != argb) SDL_FreeSurface(source);
    SDL_FreeSurface(argb);
}

// ---- An opaque 32-bit blit of a cache-sized (256 x 256) image beside memcpy of its bytes ----

void CopyCacheSized(benchmark::State &state) {
    QvImage screen(256, 256, QV_MEMIMG_COLOR_XRGB8, 0), image(256, 256, QV_MEMIMG_COLOR_XRGB8, 0);
    std::vector<uint8_t> from(256 * 256 * 4, 1), to(256 * 256 * 4);
    QvState(0, 255);
    Paired(state, 256.0 * 256 * 4, [&] { MemImg_DrawBlt(&screen.m, &image.m, 0, 0, 0, nullptr); },
           [&] {
               std::memcpy(to.data(), from.data(), from.size());
               benchmark::ClobberMemory();
           });
}

// ---- Textured 32 x 32 quads, turned a little, as two triangles: range 0 bits ----

void QuadCorners(int i, float corners[4][2]) {
    const SDL_Rect p = Place(i, 40, 40);
    const float c = std::cos(0.3f) * 16, s = std::sin(0.3f) * 16, cx = p.x + 20.0f, cy = p.y + 20.0f;
    const float local[4][2] = {{-1, -1}, {1, -1}, {-1, 1}, {1, 1}};  // top-left, top-right, bottom-left, bottom-right
    for (int k = 0; k < 4; ++k) {
        corners[k][0] = cx + local[k][0] * c - local[k][1] * s;
        corners[k][1] = cy + local[k][0] * s + local[k][1] * c;
    }
}

void Quads(benchmark::State &state) {
    const int bits = static_cast<int>(state.range(0));
    const std::vector<uint32_t> picture = Picture(32, 32, false);
    QvImage screen(kScreenW, kScreenH, QvType(bits), 0), texture(32, 32, QvType(bits), 0, picture, 0, 0);
    SdlScreen sdl(bits);
    SDL_Texture *sdlTexture = SdlTexture(sdl.renderer, picture, 32, 32, SDL_BLENDMODE_NONE);
    std::vector<MEMIMG_TRIANGLE_VERTEX> quads;
    std::vector<SDL_Vertex> vertices;
    for (int i = 0; i < kDraws; ++i) {
        float c[4][2];
        QuadCorners(i, c);
        const int uv[4][2] = {{0, 0}, {32, 0}, {0, 32}, {32, 32}};
        for (int k = 0; k < 4; ++k) {
            quads.push_back({static_cast<int32_t>(c[k][0]), static_cast<int32_t>(c[k][1]), uv[k][0], uv[k][1]});
            vertices.push_back(SDL_Vertex{{c[k][0], c[k][1]}, {255, 255, 255, 255}, {uv[k][0] / 32.0f, uv[k][1] / 32.0f}});
        }
    }
    const int indices[6] = {0, 1, 2, 1, 2, 3};
    QvState(0, 255);
    Paired(state, kDraws,
           [&] {
               for (int i = 0; i < kDraws; ++i) {
                   MemImg_DrawTriangle(&screen.m, &texture.m, &quads[size_t(i) * 4], 0, nullptr, 0);
                   MemImg_DrawTriangle(&screen.m, &texture.m, &quads[size_t(i) * 4 + 1], 0, nullptr, 0);
               }
           },
           [&] {
               for (int i = 0; i < kDraws; ++i)
                   SDL_RenderGeometry(sdl.renderer, sdlTexture, &vertices[size_t(i) * 4], 4, indices, 6);
               SDL_RenderFlush(sdl.renderer);
           });
    SDL_DestroyTexture(sdlTexture);
}

}  // namespace

BENCHMARK(Boxes)->ArgNames({"bits", "blend"})->ArgsProduct({{32, 16}, {0, 1}})->UseManualTime();
BENCHMARK(Sprites)->ArgNames({"bits"})->Arg(32)->Arg(16)->UseManualTime();
BENCHMARK(Blits)->ArgNames({"bits", "kind", "size"})->ArgsProduct({{32, 16}, {0, 1, 2}, {32, 640}})->UseManualTime();
BENCHMARK(CopyCacheSized)->UseManualTime();
BENCHMARK(Quads)->ArgNames({"bits"})->Arg(32)->Arg(16)->UseManualTime();

int main(int argc, char **argv) {
    SDL_SetMainReady();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
