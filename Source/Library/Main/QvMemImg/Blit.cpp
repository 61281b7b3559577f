// Unscaled blits: the whole source 1:1 at a position, clipped, through the draw state. One loop per
// source kind, mode and modifier set, chosen once per call; the commonest sets without blend image,
// draw colour and source alpha have loops of their own (row copies, the halving blend at 128, the
// 6-bit table blend of RGB565, add and subtract at 255), whose values differ from the general formula
// where their Parts say so. An unclipped transparent draw of an image with a valid run-length table
// walks its runs instead of testing pixels.
#include <immintrin.h>

#include "Internal.h"
#include "Simd.h"

using namespace MemImgCombine;

namespace {

struct Blit {
    const MEMIMG *source;
    const MEMIMG *blend;
    int w, h;
    uint8_t *dp;
    const uint8_t *sp, *bp;
    intptr_t dstPitch, srcPitch, blendPitch;
    const uint8_t *dstEnd, *srcEnd;  // ends of the two pixel blocks
    StepArgs args;
    bool mmx;
    bool apart;  // the source and destination rows share no byte: runs are copied without a test
    bool wide;   // the processor has 32-byte registers: long runs go straight to their copy

    // ---- Special loops of the sets {} and {T} ----

    template <int Kind, bool T>
    void Copy() {
        using S = Source<Kind>;
        constexpr int DB = S::DestBytes;
        const size_t rowBytes = static_cast<size_t>(w) * DB;
        if ((Kind == kDirect32 || Kind == kDirect16) && !T && srcPitch == dstPitch &&
            static_cast<size_t>(srcPitch) == rowBytes) {
            MemImgSimd::CopyRow(dp, sp, rowBytes * h);  // both blocks are one run of rows
            return;
        }
        for (int j = 0; j < h; ++j) {
            uint8_t *d = dp + j * dstPitch;
            const uint8_t *s = sp + j * srcPitch;
            if (Kind == kDirect32 || Kind == kDirect16) {
                if (T) MemImgSimd::CopyKeyed<DB>(d, s, w, args.key);
                else MemImgSimd::CopyRow(d, s, rowBytes);
                continue;
            }
            for (int i = 0; i < w; ++i, d += DB, ++s)
                if (!T || *s != args.key) StoreDest<DB>(d, S::Color(s, args.palette));
        }
    }

    // A per-pixel loop over the clipped area with its own formula: op(source colour, destination).
    template <int Kind, bool T, class Op>
    void Each(Op op) {
        using S = Source<Kind>;
        constexpr int DB = S::DestBytes;
        for (int j = 0; j < h; ++j) {
            uint8_t *d = dp + j * dstPitch;
            const uint8_t *s = sp + j * srcPitch;
            for (int i = 0; i < w; ++i, d += DB, s += S::Bytes) {
                if (T && S::KeyValue(s) == args.key) continue;
                StoreDest<DB>(d, op(S::Color(s, args.palette), LoadDest<DB>(d)));
            }
        }
    }

    // RGB565 add and subtract at 255: neighbouring pixels, counted from each row's first, go as one
    // word, so a carry or borrow passes from the left pixel into the right one. Under the transparent
    // flag a pair with one keyed pixel draws the other alone.
    template <int Kind, bool T, bool Add>
    void Pairs16() {
        using S = Source<Kind>;
        for (int j = 0; j < h; ++j) {
            uint8_t *d = dp + j * dstPitch;
            const uint8_t *s = sp + j * srcPitch;
            int i = 0;
            for (; i + 2 <= w; i += 2, d += 4, s += 2 * S::Bytes) {
                const bool keep0 = !T || S::KeyValue(s) != args.key;
                const bool keep1 = !T || S::KeyValue(s + S::Bytes) != args.key;
                const uint32_t s0 = S::Color(s, args.palette), s1 = S::Color(s + S::Bytes, args.palette);
                if (keep0 && keep1) {
                    Store32(d, Add ? PairAdd16(s0 | s1 << 16, Load32(d)) : PairSub16(s0 | s1 << 16, Load32(d)));
                } else if (keep0) {
                    Store16(d, Add ? SingleAdd16(s0, Load16(d)) : Sub16(s0, Load16(d)));
                } else if (keep1) {
                    Store16(d + 2, Add ? SingleAdd16(s1, Load16(d + 2)) : Sub16(s1, Load16(d + 2)));
                }
            }
            if (i < w && (!T || S::KeyValue(s) != args.key)) {
                const uint32_t s0 = S::Color(s, args.palette);
                Store16(d, Add ? SingleAdd16(s0, Load16(d)) : Sub16(s0, Load16(d)));
            }
        }
    }

    static uint32_t SingleAdd16(uint32_t s, uint32_t d) {
        uint32_t u = (s & 0xF7DF) + (d & 0xF7DF);
        uint32_t g = u & 0x08210820;
        return ((g - (g >> 5)) | u) & 0xFFFF;
    }
    static uint32_t PairAdd16(uint32_t s2, uint32_t d2) {
        uint64_t sum = uint64_t(s2 & 0xF7DEF7DF) + (d2 & 0xF7DEF7DF);
        uint32_t u = static_cast<uint32_t>(sum), z = static_cast<uint32_t>(sum >> 32);
        uint32_t g = u & 0x08210820;
        return (g - ((g >> 5) | z << 27)) | u;
    }
    static uint32_t PairSub16(uint32_t s2, uint32_t d2) {
        uint64_t minuend = d2 | 0x08210820u, subtrahend = s2 & 0xF7DEF7DFu;
        uint32_t u = static_cast<uint32_t>(minuend - subtrahend);
        bool borrow = subtrahend > minuend;
        uint32_t g = u & 0x08210820;
        return u & ((g - (g >> 5)) | (borrow ? 0 : 0xF8000000u));
    }

    // ---- The general path ----

    // Each loop is a function of its own: it saves only the registers it uses, and a small blit pays
    // little for the call.
    template <int Kind, int M, bool B, bool C, bool A, bool T>
    __attribute__((noinline)) void General() {
        using S = Source<Kind>;
        constexpr int DB = S::DestBytes;
        if constexpr (!B && !C && !A) {
            const uint32_t P = args.rows.P;
            if (M == kNone) return Copy<Kind, T>();
            if (M == kAlpha && P == 128) {
                if (DB == 4) return Each<Kind, T>([](uint32_t s, uint32_t d) {
                    return ((s >> 1) & 0x007F7F7F) + ((d >> 1) & 0x007F7F7F);
                });
                return Each<Kind, T>([](uint32_t s, uint32_t d) { return ((s >> 1) & 0x7BEF) + ((d >> 1) & 0x7BEF); });
            }
            if (M == kAlpha && DB == 2) {
                const uint8_t(*lerp)[64] = args.rows.Lerp;
                return Each<Kind, T>([lerp](uint32_t s, uint32_t d) {
                    return uint32_t(lerp[s >> 11][d >> 11]) << 11 | uint32_t(lerp[s >> 5 & 63][d >> 5 & 63]) << 5 |
                           lerp[s & 31][d & 31];
                });
            }
            if ((M == kAdd || M == kSub) && P == 255) {
                if (DB == 2) return Pairs16<Kind, T, M == kAdd>();
                if (mmx) {
                    if (M == kAdd) return Each<Kind, T>([](uint32_t s, uint32_t d) { return MemImgSimd::AddBytes(s, d); });
                    return Each<Kind, T>([](uint32_t s, uint32_t d) { return MemImgSimd::SubBytes(s, d); });
                }
                if (M == kAdd) return Each<Kind, T>([](uint32_t s, uint32_t d) {
                    uint32_t u = (s & 0x00FEFEFF) + (d & 0x00FEFEFF), g = u & 0x01010100;
                    return u | (g - (g >> 8));
                });
                return Each<Kind, T>([](uint32_t s, uint32_t d) { return Sub32(s, d); });
            }
        }
        if constexpr (Kind == kDirect32 && M == kNone && !B && !C && A && T) {
            for (int j = 0; j < h; ++j) MemImgSimd::AlphaOver32<true>(dp + j * dstPitch, sp + j * srcPitch, w);
            return;
        }
        if constexpr (Kind == kDirect16Alpha && M == kNone && !B && !C && A && T) {
            for (int j = 0; j < h; ++j) MemImgSimd::AlphaOver16<true>(dp + j * dstPitch, sp + j * srcPitch, w);
            return;
        }
        const uint8_t *factor = args.rows.Factor;
        for (int j = 0; j < h; ++j) {
            uint8_t *d = dp + j * dstPitch;
            const uint8_t *s = sp + j * srcPitch;
            const uint8_t *b = B ? bp + j * blendPitch : nullptr;
            for (int i = 0; i < w; ++i, d += DB, s += S::Bytes)
                Step<Kind, kRuleBlit, M, B, C, A, T>(d, s, B ? factor[b[i]] : 0, args);
        }
    }

    // ---- The run-length path: skip runs cost one step, opaque runs draw without the alpha factor ----

    // Reads the codes up to the next drawn run or the row's end and returns that code. A code's value
    // tells its kind: below 0x40 skip (x is moved past it), then opaque, translucent, and from 0xC0
    // the row's end. n is the run's length: a longer stretch of one kind is stored as runs of 64 and
    // the rest, and comes back as one.
    MEMIMG_LOOP_INLINE static uint32_t NextDrawnRun(const uint8_t *&code, size_t &x, size_t &n) {
        for (;;) {
            const uint32_t c = *code++;
            n = (c & 0x3F) + 1;
            if (c < 0x40) {
                x += n;
                continue;
            }
            if (c < 0xC0 && n == 64) {
                while (*code == c) {
                    n += 64;
                    ++code;
                }
                if (*code >> 6 == c >> 6) n += (*code++ & 0x3F) + 1;
            }
            return c;
        }
    }

    // The rows of a small image with alpha lie far apart in the destination, and the first read of
    // each would wait for memory: the next row is asked for ahead, in lines that each hold one of
    // these addresses (a row here is at most 256 bytes). Long rows are streamed by the processor itself.
    MEMIMG_LOOP_INLINE static void PrefetchRow(const uint8_t *row, intptr_t rowBytes) {
        const char *next = reinterpret_cast<const char *>(row);
        _mm_prefetch(next, _MM_HINT_T0);
        _mm_prefetch(next + rowBytes - 1, _MM_HINT_T0);
        if (rowBytes > 64) _mm_prefetch(next + 64, _MM_HINT_T0);
        if (rowBytes > 128) _mm_prefetch(next + 128, _MM_HINT_T0);
        if (rowBytes > 192) _mm_prefetch(next + 192, _MM_HINT_T0);
    }

    // A translucent run of a plain draw. Short runs (a sprite's rim) take one wide step wherever the
    // two blocks go on far enough, into the next row or past the drawn area.
    template <int Kind>
    MEMIMG_LOOP_INLINE void PlainAlphaRun(uint8_t *d, const uint8_t *s, int count) const {
        constexpr int Wide = Kind == kDirect32 ? 4 : 8, DB = Kind == kDirect32 ? 4 : 2;
        if (count < Wide && dstEnd - d >= Wide * DB && srcEnd - s >= Wide * 4) {
            if (Kind == kDirect32) MemImgSimd::AlphaOverShort32(d, s, count);
            else MemImgSimd::AlphaOverShort16(d, s, count);
        } else if (Kind == kDirect32) {
            MemImgSimd::AlphaOver32<false>(d, s, count);
        } else {
            MemImgSimd::AlphaOver16<false>(d, s, count);
        }
    }

    template <int Kind, int M, bool B, bool C, bool A>
    __attribute__((noinline)) void RunLength() {
        using S = Source<Kind>;
        constexpr int DB = S::DestBytes, SB = S::Bytes;
        const uint8_t *code = source->Base->LineTable;
        const uint8_t *factor = args.rows.Factor;
        uint8_t *rowD = dp;
        const uint8_t *rowS = sp, *rowB = bp;
        const intptr_t rowBytes = static_cast<intptr_t>(w) * DB;
        const bool prefetch = A && rowBytes <= 256;
        for (int rows = h; rows > 0; --rows, rowD += dstPitch, rowS += srcPitch, rowB += B ? blendPitch : 0) {
            if (prefetch && rows > 1) PrefetchRow(rowD + dstPitch, rowBytes);
            size_t x = 0;  // pixels of the row passed
            for (;;) {
                size_t n;
                const uint32_t c = NextDrawnRun(code, x, n);
                if (c >= 0xC0) break;
                const int count = static_cast<int>(n);
                uint8_t *d = rowD + x * DB;
                const uint8_t *s = rowS + x * SB, *b = rowB + x;
                x += n;
                if (A && c >= 0x80) {
                    if constexpr (M == kNone && !B && !C && A) {
                        PlainAlphaRun<Kind>(d, s, count);
                    } else {
                        for (int i = 0; i < count; ++i)
                            StoreDest<DB>(d + i * DB, Pixel<DB, M, B, C, true>(S::Color(s + i * SB, args.palette),
                                                                               LoadDest<DB>(d + i * DB),
                                                                               B ? factor[b[i]] : 0,
                                                                               S::Alpha(s + i * SB), args.rows));
                    }
                } else if (M == kNone && !B && !C && (Kind == kDirect32 || Kind == kDirect16)) {
                    if (apart && wide && n * DB > 128) MemImgSimd::CopyLongWide(d, s, n * DB);
                    else if (apart) MemImgSimd::CopyApart(d, s, n * DB);
                    else MemImgSimd::CopyRow(d, s, n * DB);
                } else if (M == kNone && !B && !C && Kind == kDirect16Alpha) {
                    MemImgSimd::CopyCodes16(d, s, count);
                } else {
                    for (int i = 0; i < count; ++i)
                        StoreDest<DB>(d + i * DB, Pixel<DB, M, B, C, false>(S::Color(s + i * SB, args.palette),
                                                                            LoadDest<DB>(d + i * DB),
                                                                            B ? factor[b[i]] : 0, 0, args.rows));
                }
            }
        }
    }

    // A plain draw of a four-byte direct-colour image through its runs into a destination apart from
    // it, built for 32-byte registers: the SSE2 blends take their three-operand forms and opaque runs
    // of 65 to 128 bytes move in four steps. (RGB565 images measured no faster so and keep RunLength.)
    template <int Kind, bool A>
    __attribute__((noinline, target("avx2"))) void PlainRunsWide() {
        using S = Source<Kind>;
        constexpr int DB = S::DestBytes;
        const uint8_t *code = source->Base->LineTable;
        uint8_t *rowD = dp;
        const uint8_t *rowS = sp;
        const intptr_t rowBytes = static_cast<intptr_t>(w) * DB;
        for (int rows = h; rows > 0; --rows, rowD += dstPitch, rowS += srcPitch) {
            if (A && rowBytes <= 256 && rows > 1) PrefetchRow(rowD + dstPitch, rowBytes);
            size_t x = 0;
            for (;;) {
                size_t n;
                const uint32_t c = NextDrawnRun(code, x, n);
                if (c >= 0xC0) break;
                uint8_t *d = rowD + x * DB;
                const uint8_t *s = rowS + x * S::Bytes;
                x += n;
                if (A && c >= 0x80) PlainAlphaRun<Kind>(d, s, static_cast<int>(n));
                else if (Kind == kDirect16Alpha) MemImgSimd::CopyCodes16(d, s, static_cast<int>(n));
                else MemImgSimd::CopyApartWide(d, s, n * DB);
            }
        }
    }
};

// Runs the loop of a source kind, mode and modifier set on the chosen path.
struct BlitRunner {
    Blit *blit;
    bool fast;
    int mode;
    bool b, c, t;

    template <int K>
    struct Loop {
        BlitRunner *r;
        template <int M, bool B, bool C, bool A, bool T>
        void Run() {
            if constexpr (KindTakesAlpha<K, A>()) {
                if (r->fast) {
                    if constexpr (T) r->blit->template RunLength<K, M, B, C, A>();
                } else {
                    r->blit->template General<K, M, B, C, A, T>();
                }
            }
        }
    };
    template <int K>
    void Kind(bool a) {
        Loop<K> loop = {this};
        Dispatch(mode, b, c, a, fast ? true : t, loop);
    }
};

// A plain draw (no mode, blend image or draw colour) through the runs: a sprite's commonest call goes
// to its walk by the source kind alone.
struct PlainRunsRunner {
    Blit *blit;

    template <int K, bool A>
    void Run() {
        if constexpr (KindTakesAlpha<K, A>() && (K == kDirect32 || K == kDirect16Alpha)) {
            if (blit->wide && blit->apart) return blit->template PlainRunsWide<K, A>();
        }
        if constexpr (KindTakesAlpha<K, A>()) blit->template RunLength<K, kNone, false, false, A>();
    }
    template <int K>
    void Kind(bool a) {
        if (a) Run<K, true>();
        else Run<K, false>();
    }
};

}  // namespace

void MemImg_DrawBlt(MEMIMG *dest, const MEMIMG *source, int x, int y, int transFlag, const MEMIMG *blend) {
    if (!MemImg_IsDrawableDest(dest) || !MemImg_IsValid(source)) return;
    const MEMIMG_BASE *sb = source->Base;
    if (sb->UseTransColor == 0) transFlag = 0;
    if (sb->ColorType != dest->Base->ColorType) return;
    // The blend image is read at source coordinates: one smaller than the source is refused.
    if (blend != nullptr && (!MemImg_IsValid(blend) || blend->Width < source->Width || blend->Height < source->Height))
        return;
    RECT clip;
    if (!MemImg_DestClip(dest, &clip)) return;
    const int64_t left = x > clip.left ? x : clip.left, top = y > clip.top ? y : clip.top;
    const int64_t right = int64_t(x) + source->Width < clip.right ? int64_t(x) + source->Width : clip.right;
    const int64_t bottom = int64_t(y) + source->Height < clip.bottom ? int64_t(y) + source->Height : clip.bottom;
    if (right <= left || bottom <= top) return;
    Blit blit;
    blit.source = source;
    blit.blend = blend;
    blit.w = static_cast<int>(right - left);
    blit.h = static_cast<int>(bottom - top);
    const intptr_t ox = static_cast<intptr_t>(left - x), oy = static_cast<intptr_t>(top - y);
    const int sbytes = sb->ColorFormat->bytesPerPixel, dbytes = dest->Base->ColorFormat->bytesPerPixel;
    blit.srcPitch = sb->Pitch;
    blit.dstPitch = dest->Base->Pitch;
    blit.blendPitch = blend != nullptr ? blend->Base->Pitch : 0;
    blit.sp = source->Pixels + ox * sbytes + oy * blit.srcPitch;
    blit.dp = dest->Pixels + static_cast<intptr_t>(left) * dbytes + static_cast<intptr_t>(top) * blit.dstPitch;
    blit.bp = blend != nullptr ? blend->Pixels + ox + oy * blit.blendPitch : nullptr;
    blit.dstEnd = dest->Base->Pixels + static_cast<intptr_t>(dest->Base->Pitch) * dest->Base->Height;
    blit.srcEnd = sb->Pixels + static_cast<intptr_t>(sb->Pitch) * sb->Height;
    blit.apart = blit.dstEnd <= sb->Pixels || blit.srcEnd <= dest->Base->Pixels;
    blit.wide = HasWideRegisters();
    // The runs describe the whole body: a view of part of it never walks them.
    const bool wholeBody = source->Pixels == sb->Pixels && source->Width == sb->Width && source->Height == sb->Height;
    if (sb->ColorType != QV_MEMIMG_COLOR_RGB565 && sb->ColorType != QV_MEMIMG_COLOR_XRGB8) return;
    const int mode = DrawnMode(MemImgState.BlendMode, MemImgState.BlendParam);
    if (mode < 0) return;
    // The runs skip alpha 0, which multiply draws (see Step).
    const bool fast = transFlag == 1 && sb->LineTableValid == 1 && sb->LineTable != nullptr && wholeBody &&
                      blit.w == source->Width && blit.h == source->Height && mode != kMul;
    const bool b = blend != nullptr, c = ColorActive(MemImgState.DrawColor);
    blit.args.rows = MakeRows();
    blit.args.palette = sb->Palette;
    blit.args.key = sb->TransColor;
    blit.mmx = !fast && MemImg_UseMMX() != 0;  // the runs have no loops of their own for it
    dest->Base->LineTableValid = 0;
    if (fast && mode == kNone && !b && !c) {
        PlainRunsRunner runner = {&blit};
        ForSourceKind(sb, runner);
        return;
    }
    BlitRunner runner = {&blit, fast, mode, b, c, transFlag != 0};
    ForSourceKind(sb, runner);
}
