// Stretched and mirrored image drawing: the whole source scaled (nearest pixel) into a rectangle.
// Destination pixel left + k takes source column floor(65536 * k / xstep), xstep = 65536 * w / width
// in 16.16 fixed point; rows likewise. The steps are 64-bit and the indices clamped, so rectangles of
// any size read only inside the source.
#include <emmintrin.h>

#include "Internal.h"
#include "Simd.h"

using namespace MemImgCombine;

namespace {

const int kChunk = 512;  // destination columns whose source offsets are worked out at a time

struct Stretch {
    MEMIMG *dest;
    const MEMIMG *source;
    const MEMIMG *blend;
    RECT clip;            // the destination pixels drawn
    int64_t kx, ky;       // offsets of the clip's first pixel from the unclipped corner
    int64_t xstep, ystep; // 16.16 destination pixels per source pixel
    bool mirrorX, mirrorY;
    StepArgs args;
    bool mmxSubtract;  // the full-strength subtraction through saturating byte arithmetic

    int SourceIndex(int64_t k, int64_t step, int size, bool mirror) const {
        int64_t i = (k << 16) / step;
        if (i > size - 1) i = size - 1;
        return mirror ? size - 1 - static_cast<int>(i) : static_cast<int>(i);
    }

    // An alpha source in NONE, four or eight destination pixels at a time from their gathered source
    // pixels; returns how many pixels it drew, the rest going one at a time.
    template <int Kind, bool T>
    static int AlphaOverGathered(uint8_t *dp, const uint8_t *srow, const int *columns, int n) {
        int i = 0;
        if (Kind == kDirect32) {
            for (; i + 4 <= n; i += 4, dp += 16) {
                const __m128i sv = _mm_setr_epi32(
                    static_cast<int>(Load32(srow + columns[i] * 4)), static_cast<int>(Load32(srow + columns[i + 1] * 4)),
                    static_cast<int>(Load32(srow + columns[i + 2] * 4)), static_cast<int>(Load32(srow + columns[i + 3] * 4)));
                if (T && MemImgSimd::AllClear32(sv)) continue;
                MemImgSimd::Store(dp, MemImgSimd::AlphaOver4x32<T>(sv, MemImgSimd::Load(dp)));
            }
        } else {
            for (; i + 8 <= n; i += 8, dp += 16) {
                alignas(16) uint16_t code[8], alpha[8];
                bool any = false;
                for (int k = 0; k < 8; ++k) {
                    const uint32_t w = Load32(srow + columns[i + k] * 4);
                    code[k] = static_cast<uint16_t>(w);
                    alpha[k] = static_cast<uint16_t>(w >> 16 & 0xFF);
                    any |= alpha[k] != 0;
                }
                if (T && !any) continue;
                MemImgSimd::Store(dp, MemImgSimd::AlphaOver8x16<T>(_mm_load_si128(reinterpret_cast<const __m128i *>(code)),
                                                                   _mm_load_si128(reinterpret_cast<const __m128i *>(alpha)),
                                                                   MemImgSimd::Load(dp)));
            }
        }
        return i;
    }

    template <int Kind, int M, bool B, bool C, bool A, bool T>
    void Run() {
        if constexpr (!KindTakesAlpha<Kind, A>()) return;
        else {
            using S = Source<Kind>;
            constexpr int DB = S::DestBytes;
            const intptr_t srcPitch = source->Base->Pitch, dstPitch = dest->Base->Pitch;
            const intptr_t blendPitch = B ? blend->Base->Pitch : 0;
            int columns[kChunk];
            for (int x0 = clip.left; x0 < clip.right; x0 += kChunk) {
                const int n = clip.right - x0 < kChunk ? clip.right - x0 : kChunk;
                for (int i = 0; i < n; ++i)
                    columns[i] = SourceIndex(kx + (x0 - clip.left) + i, xstep, source->Width, mirrorX);
                for (int y = clip.top; y < clip.bottom; ++y) {
                    const int row = SourceIndex(ky + (y - clip.top), ystep, source->Height, mirrorY);
                    const uint8_t *srow = source->Pixels + row * srcPitch;
                    const uint8_t *brow = B ? blend->Pixels + row * blendPitch : nullptr;
                    uint8_t *dp = dest->Pixels + y * dstPitch + static_cast<intptr_t>(x0) * DB;
                    int i = 0;
                    if constexpr (M == kNone && !B && !C && A) i = AlphaOverGathered<Kind, T>(dp, srow, columns, n);
                    dp += static_cast<intptr_t>(i) * DB;
                    for (; i < n; ++i, dp += DB) {
                        const int col = columns[i];
                        const uint8_t *sp = srow + static_cast<intptr_t>(col) * S::Bytes;
                        if (DB == 4 && M == kSub && !B && !C && !A && mmxSubtract) {
                            if (T && S::KeyValue(sp) == args.key) continue;
                            const __m128i d = _mm_cvtsi32_si128(static_cast<int>(Load32(dp)));
                            const __m128i s = _mm_cvtsi32_si128(static_cast<int>(S::Color(sp, args.palette)));
                            Store32(dp, static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_subs_epu8(d, s))));
                            continue;
                        }
                        Step<Kind, kRuleStretch, M, B, C, A, T>(dp, sp, B ? args.rows.Factor[brow[col]] : 0, args);
                    }
                }
            }
        }
    }
};

struct StretchRunner {
    Stretch *s;
    int mode;
    bool b, c, t;

    template <int K>
    struct Loop {
        Stretch *s;
        template <int M, bool B, bool C, bool A, bool T>
        void Run() { s->Run<K, M, B, C, A, T>(); }
    };
    template <int K>
    void Kind(bool a) {
        Loop<K> loop = {s};
        Dispatch(mode, b, c, a, t, loop);
    }
};

}  // namespace

void MemImg_DrawStretchBlt(MEMIMG *dest, const MEMIMG *source, const RECT *rect, int transFlag,
                           const MEMIMG *blend) {
    if (!MemImg_IsDrawableDest(dest) || !MemImg_IsValid(source) || rect == nullptr) return;
    const MEMIMG_BASE *sb = source->Base;
    if (sb->ColorType != dest->Base->ColorType || source->Width < 1 || source->Height < 1) return;
    if (blend != nullptr && (!MemImg_IsValid(blend) || blend->Width < source->Width || blend->Height < source->Height))
        return;
    const int trans = sb->UseTransColor ? transFlag : 0;
    const bool mirrorX = rect->left > rect->right, mirrorY = rect->top > rect->bottom;
    const int64_t left = mirrorX ? rect->right : rect->left, right = mirrorX ? rect->left : rect->right;
    const int64_t top = mirrorY ? rect->bottom : rect->top, bottom = mirrorY ? rect->top : rect->bottom;
    const int64_t w = right - left, h = bottom - top;
    if (w == 0 || h == 0) return;
    if (w == source->Width && h == source->Height && !mirrorX && !mirrorY) {
        MemImg_DrawBlt(dest, source, static_cast<int>(left), static_cast<int>(top), trans, blend);
        return;
    }
    Stretch s;
    s.dest = dest;
    s.source = source;
    s.blend = blend;
    s.mirrorX = mirrorX;
    s.mirrorY = mirrorY;
    // At least one 16.16 unit, so that a rectangle far smaller than the source still steps.
    s.xstep = (w << 16) / source->Width;
    s.ystep = (h << 16) / source->Height;
    if (s.xstep < 1) s.xstep = 1;
    if (s.ystep < 1) s.ystep = 1;
    RECT bounds;
    if (!MemImg_DestClip(dest, &bounds)) return;
    int64_t cl = left > bounds.left ? left : bounds.left, cr = right < bounds.right ? right : bounds.right;
    int64_t ct = top > bounds.top ? top : bounds.top, cb = bottom < bounds.bottom ? bottom : bounds.bottom;
    if (cr <= cl || cb <= ct) return;
    s.clip = RECT{static_cast<LONG>(cl), static_cast<LONG>(ct), static_cast<LONG>(cr), static_cast<LONG>(cb)};
    s.kx = cl - left;
    s.ky = ct - top;

    if (sb->ColorType != QV_MEMIMG_COLOR_RGB565 && sb->ColorType != QV_MEMIMG_COLOR_XRGB8) return;
    const int mode = DrawnMode(MemImgState.BlendMode, MemImgState.BlendParam);
    if (mode < 0) return;
    const bool b = blend != nullptr, c = ColorActive(MemImgState.DrawColor);
    const bool a = sb->UsePalette != 1 && sb->UseAlpha == 1;
    s.args.rows = MakeRows();
    s.args.palette = sb->Palette;
    s.args.key = sb->TransColor;
    // The plain copy of a 16-bit source compares its code with the low 16 bits of the key only.
    if (sb->ColorType == QV_MEMIMG_COLOR_RGB565 && sb->UsePalette != 1 && mode == kNone && !b && !c && !a)
        s.args.key &= 0xFFFF;
    s.mmxSubtract = mode == kSub && s.args.rows.P == 255 && MemImg_UseMMX() != 0;
    dest->Base->LineTableValid = 0;
    StretchRunner runner = {&s, mode, b, c, trans != 0};
    ForSourceKind(sb, runner);
}
