// Unscaled blits: clipping, refusals, the run-length fast path, and the value of every loop (general
// and run-length paths, every source kind, mode, parameter and modifier, the hand-written loops with
// the MMX flag on and off) against the channel model and the worked examples.
#include <algorithm>

#include "Sources.h"

namespace {

class BlitTest : public SoftRenderTest {};

// ---- The model of one blit ----

// RGB565 add and subtract at 255 over a pair: the right pixel's blue takes the left pixel's red carry
// (add) or gives up the left pixel's red borrow (subtract) in its lowest bit.
Model::Px RightOfPairAdd(const Model::Px &d, const Model::Px &s, bool leftRedCarry) {
    // Red stays as Model::Add gives it; blue and green are replaced below. Index 0 is blue, 1
    // green and 2 red.
    Model::Px r = Model::Add(false, d, s, false);
    // Both blues lose their lowest bit before the sum, so more than 15 means overflow. For 1 and
    // 31 the sum is 0 + 15 = 15, which does not overflow and doubles to 30, though 1 + 31 is more
    // than the channel holds.
    const int halves = (d.c[0] >> 1) + (s.c[0] >> 1);
    const bool carry = halves > 15;
    r.c[0] = carry ? 31 : (halves << 1) | (leftRedCarry ? 1 : 0);
    const int greenHalves = (d.c[1] >> 1) + (s.c[1] >> 1);
    // The lowest bit of green comes from the blue carry of the same pixel, so a blue overflow
    // brightens green by one step.
    r.c[1] = ((greenHalves > 31 ? 31 : greenHalves) << 1) | (carry ? 1 : 0);
    return r;
}
// Here only blue differs from Model::Sub. A negative half difference gives 0; otherwise the
// doubled value gets its lowest bit set unless the left red borrowed: 5 - 2 is 2 - 1 = 1, so 3
// without a borrow and 2 with one.
Model::Px RightOfPairSub(const Model::Px &d, const Model::Px &s, bool leftRedBorrow) {
    Model::Px r = Model::Sub(false, d, s);
    const int halves = (d.c[0] >> 1) - (s.c[0] >> 1);
    r.c[0] = halves < 0 ? 0 : (halves << 1) | (leftRedBorrow ? 0 : 1);
    return r;
}

// One drawn pixel of a row: where it lands and what it reads.
struct Drawn1 {
    // Points into Expect's output vector, which never changes size, so the pointer stays valid
    // while a row is worked through. The source pixel and the blend factor f are read beforehand.
    uint32_t *D;
    SourcePixel s;
    int f;
};

// Expected destination pixels after MemImg_DrawBlt(dest, source, x, y, trans, blend) with the given
// clip (already the renderer's), mode and colour.
std::vector<uint32_t> Expect(const TestImage &dest, const TestImage &src, TestKind kind, const TestImage *blend, int x,
                             int y, RECT clip, const Draw &d, bool runLength) {
    // Starts from the destination as it is and changes only drawn pixels, so a comparison of the
    // whole image also catches writes outside the blit.
    std::vector<uint32_t> out = dest.Pixels();
    // Drawn turns mode and parameter into the mode that is really drawn; a negative result means
    // that the call leaves the destination alone.
    const int mode = Drawn(d.mode, d.p);
    if (mode < 0) return out;
    if (mode == 4) runLength = false;  // the runs skip alpha 0, which multiply draws
    const bool wide = Wide(kind), A = HasAlpha(kind), B = blend != nullptr;
    // White means no colouring. The top byte is left out of the test, so 0xFFFFFFFF counts as
    // white as well.
    const bool C = (d.drawColor & 0xFFFFFF) != 0xFFFFFF;
    // Keying needs both the image's own setting and a nonzero flag in the call; either one missing
    // draws key pixels like any others.
    const bool T = src.m.Base->UseTransColor && d.trans != 0;
    // The condition for the special loops further down: no blend image, no colouring and no alpha
    // in the source. Their rounding differs from the general formula.
    const bool plainSet = !B && !C && !A;
    // The clip came by value, so cutting it to the destination here does not touch the caller's
    // rectangle or the renderer's.
    if (clip.left < 0) clip.left = 0;
    if (clip.top < 0) clip.top = 0;
    if (clip.right > dest.m.Width) clip.right = dest.m.Width;
    if (clip.bottom > dest.m.Height) clip.bottom = dest.m.Height;
    auto formula = [&](const SourcePixel &s, uint32_t D, int f, bool alphaWeights) {
        return Model::ImageFormula(wide, mode, d.p, d.drawColor, s.colour, D, B, f, alphaWeights, s.alpha);
    };
    auto split = [wide](uint32_t v) { return wide ? Model::Split32(v) : Model::Split16(v); };
    for (int sy = 0; sy < src.m.Height; ++sy) {
        const int dy = y + sy;
        if (dy < clip.top || dy >= clip.bottom) continue;
        // Collects only pixels inside the clip. The pairs below are therefore counted from the
        // first visible pixel, not from the image's column 0.
        std::vector<Drawn1> row;
        for (int sx = 0; sx < src.m.Width; ++sx) {
            const int dx = x + sx;
            if (dx >= clip.left && dx < clip.right)
                row.push_back({&out[size_t(dy) * dest.m.Width + dx], ReadSource(src, kind, sx, sy), FactorAt(blend, sx, sy)});
        }
        // RGB565 add and subtract at full strength work on two pixels at a time, and bits cross
        // from the left pixel into the right one. That cannot be modelled pixel by pixel, hence a
        // loop of its own.
        if (!runLength && plainSet && !wide && (mode == 2 || mode == 3) && d.p == 255) {
            auto single = [&](Drawn1 &p) {
                const Model::Px r = mode == 2 ? Model::Add(false, split(*p.D), split(p.s.colour), false)
                                              : Model::Sub(false, split(*p.D), split(p.s.colour));
                *p.D = Model::Join16(r);
            };
            for (size_t i = 0; i < row.size(); i += 2) {
                Drawn1 &left = row[i];
                const bool keepLeft = !(T && left.s.keyed);
                // An odd width leaves one pixel without a partner; it is drawn by the single-pixel
                // rule.
                if (i + 1 == row.size()) {
                    if (keepLeft) single(left);
                    break;
                }
                Drawn1 &right = row[i + 1];
                const bool keepRight = !(T && right.s.keyed);
                if (keepLeft && keepRight) {
                    // Both pixels are split before anything is drawn, since single(left)
                    // overwrites the destination value that the red carry is worked out from.
                    const Model::Px dl = split(*left.D), sl = split(left.s.colour);
                    const Model::Px dr = split(*right.D), sr = split(right.s.colour);
                    // The left pixel's red in halves: above 15 is a carry when adding, below 0 a
                    // borrow when subtracting. With reds 31 and 2, 15 + 1 = 16 carries, and the
                    // right pixel's blue gets its lowest bit.
                    const int halves = (dl.c[2] >> 1) + (mode == 2 ? (sl.c[2] >> 1) : -(sl.c[2] >> 1));
                    single(left);
                    *right.D = Model::Join16(mode == 2 ? RightOfPairAdd(dr, sr, halves > 15) : RightOfPairSub(dr, sr, halves < 0));
                } else if (keepLeft) {
                    // With its partner keyed out, a pixel neither gives nor takes a bit, so the
                    // single-pixel rule applies here and in the branch for the right pixel.
                    single(left);
                } else if (keepRight) {
                    single(right);
                }
            }
            continue;
        }
        for (Drawn1 &p : row) {
            uint32_t &D = *p.D;
            const SourcePixel &s = p.s;
            if (runLength) {
                // The runs leave these pixels out whatever T says, because what to skip was
                // settled when the table was made.
                const bool skip = A ? s.alpha == 0 : s.keyed;
                // A full alpha is not used as a weight on this path. At parameter 160 white over
                // black gives 0x9F here, where weighting by 255 would give 0x9E.
                if (!skip) D = formula(s, D, p.f, A && s.alpha != 255);
                continue;
            }
            if (plainSet && (mode == 0 || mode == 1 || ((mode == 2 || mode == 3) && d.p == 255))) {
                if (T && s.keyed) continue;
                const Model::Px sp = split(s.colour);
                Model::Px dp = split(D);
                if (mode == 0) {
                    // A plain copy takes the whole source value, byte 3 of a 32-bit pixel
                    // included.
                    D = s.colour;
                } else if (mode == 1 && d.p == 128) {
                    // Each side is halved before the sum, so both lowest bits are lost: 31 over 31
                    // gives 15 + 15 = 30. The 32-bit result also has its byte 3 cleared.
                    for (int c = 0; c < 3; ++c) dp.c[c] = (sp.c[c] >> 1) + (dp.c[c] >> 1);
                    dp.top = 0;
                    D = wide ? Model::Join32(dp) : Model::Join16(dp);
                } else if (mode == 1 && !wide) {
                    // The parameter shrinks to a weight of 0 to 63. For 100 it is 25: blue 31 over
                    // 1 gives (31 * 25 + 1 * 38) / 63 = 12, and green 0 over 2 gives 76 / 63 = 1.
                    const int w = d.p >> 2;
                    for (int c = 0; c < 3; ++c) dp.c[c] = (sp.c[c] * w + dp.c[c] * (63 - w)) / 63;
                    D = Model::Join16(dp);
                } else if (mode == 1) {
                    D = formula(s, D, p.f, false);
                } else if (d.mmx) {
                    // With the MMX flag on, the four bytes are added or subtracted separately and
                    // held at 255 or 0. Byte 3 takes part: 0xAA + 0x55 gives 0xFF.
                    uint32_t r = 0;
                    for (int k = 0; k < 32; k += 8) {
                        const int sb = s.colour >> k & 0xFF, db = D >> k & 0xFF;
                        const int v = mode == 2 ? (sb + db > 255 ? 255 : sb + db) : (db - sb < 0 ? 0 : db - sb);
                        r |= uint32_t(v) << k;
                    }
                    D = r;
                } else {
                    // Without the flag the model's own 32-bit rule applies, so red 0xFF plus 0x01
                    // gives 0xFE and byte 3 ends as 0 in that example.
                    D = Model::Join32(mode == 2 ? Model::Add(true, dp, sp, false) : Model::Sub(true, dp, sp));
                }
                continue;
            }
            if (A) {
                if (T) {
                    // Whether a clear pixel is passed over depends on the mode. Multiply, for one,
                    // draws it, as the worked examples with alpha 0 show.
                    if (s.alpha == 0 && SkipsAlphaZero(wide, mode, false)) continue;
                    D = formula(s, D, p.f, s.alpha != 255);
                } else if (mode == 0 && !B && !C) {
                    // Without the transparent flag a plain copy ignores alpha: 0x00123456 replaces
                    // 0xFFFFFFFF although its alpha is 0.
                    D = s.colour;
                } else {
                    // Here alpha is always a weight, even at 255, so an opaque pixel can come out
                    // a step darker than with the flag: 0x9E instead of 0x9F at parameter 160.
                    D = formula(s, D, p.f, true);
                }
                continue;
            }
            if (T && s.keyed) continue;
            D = formula(s, D, p.f, false);
        }
    }
    return out;
}

// Every kind, mode, parameter and modifier set on both paths. Transparent flag 1 on an unclipped
// source with a valid table takes the run-length path; flag 2 takes the general path with the key.
TEST_F(BlitTest, EveryLoopAgainstTheModel) {
    // A fixed seed gives the same pixels on every run, so a failing combination can be repeated.
    std::mt19937 rng(20);
    const int modes[] = {0, 1, 2, 3, 4, 10, 11, 5, 9, 12, -1};
    const int params[] = {0, 1, 100, 128, 254, 255};
    // As wide as the source and one row taller; a blend image smaller than the source would be
    // refused, as RefusedImages checks.
    TestImage blend(17, 6, QV_MEMIMG_COLOR_GRAY8);
    blend.Random(rng);
    // Not the identity ramp that DrawRow sets with 128 and 255, so the factors differ from the raw
    // values of the blend image.
    MemImg_SetBlendImageParam(100, 120);
    for (TestKind kind : kAllKinds) {
        auto src = MakeSource(kind, 17, 5, rng);
        // The blit at 3, 2 covers columns 3 to 19 and rows 2 to 6, which leaves a margin on all
        // four sides to show stray writes.
        TestImage dest(24, 8, Info(kind).type);
        for (int mode : modes)
            for (int p : params)
                for (uint32_t colour : {0xFFFFFFu, 0x80FF40u})
                    for (int trans : {0, 1, 2})
                        for (bool withBlend : {false, true})
                            for (bool mmx : {false, true}) {
                                // The flag is tried on for 32-bit kinds in modes 1 to 3 only;
                                // elsewhere the second round would repeat the first.
                                if (mmx && (!Wide(kind) || (mode != 1 && mode != 2 && mode != 3))) continue;
                                const Draw d = {mode, p, colour, trans, mmx};
                                dest.Random(rng);
                                SetDraw(d);
                                const TestImage *b = withBlend ? &blend : nullptr;
                                // Worked out before the blit, because the model needs the
                                // destination as it was.
                                const std::vector<uint32_t> expected =
                                    Expect(dest, *src, kind, b, 3, 2, MemImgState.ClipRect, d, trans == 1);
                                MemImg_DrawBlt(&dest.m, &src->m, 3, 2, trans, b ? &b->m : nullptr);
                                ASSERT_EQ(dest.Pixels(), expected) << Describe(kind, d, withBlend);
                            }
    }
}

// A row of pixels drawn through one blit: a source of exactly these pixels (a table made by a whole
// copy), a blend image of factor f (the ramp is the identity), and the destination row.
std::vector<uint32_t> DrawRow(TestKind kind, bool runLength, int mode, int p, uint32_t drawColor, int trans, int f,
                              const std::vector<uint32_t> &pixels, const std::vector<uint32_t> &dest, int mmx,
                              uint32_t key = 0, uint32_t paletteEntry = 0) {
    const KindInfo info = Info(kind);
    const int w = static_cast<int>(pixels.size());
    TestImage src(w, 1, info.type, info.palette, info.alpha, 1, key);
    // Copying the whole image in builds its run-length table, which the runLength examples depend
    // on.
    CopyRawInto(src, RawBytes(src, pixels));
    // Palette examples pass pixel index 0, so setting this entry alone decides the colour they
    // draw.
    if (kind == P32) src.Palette32()[0] = paletteEntry;
    if (kind == P16) src.Palette16()[0] = static_cast<uint16_t>(paletteEntry);
    TestImage blend(w, 1, QV_MEMIMG_COLOR_GRAY8), out(w, 1, info.type);
    // For f = -1 the fill value is meaningless, but the blend image is then not handed to the blit
    // below.
    blend.Fill(static_cast<uint32_t>(f));
    for (int i = 0; i < w; ++i) out.Set(i, 0, dest[i]);
    MemImg_SetBlendImageParam(128, 255);
    MemImg_SetBlendMode(mode, p);
    MemImg_SetDrawColor(drawColor);
    MemImg_OverrideMMXFlag(mmx);
    if (runLength) {
        // A blit without a valid table would go by the general path, and an example meant for the
        // runs would check the wrong loop.
        EXPECT_EQ(src.m.Base->LineTableValid, 1);
    }
    // Flag 1 is kept for the runs. An example for the general path with trans 1 is drawn with flag
    // 2, which applies the key or alpha but not the table.
    MemImg_DrawBlt(&out.m, &src.m, 0, 0, runLength ? 1 : trans == 1 ? 2 : trans, f >= 0 ? &blend.m : nullptr);
    return out.Pixels();
}

// Path names for the tables below: G is the general path, RL the run-length path.
const bool G = false, RL = true;
// NoB as factor f means no blend image, and Both in the mmx column runs an example with the flag
// off and on.
const int NoB = -1, Both = -1;

// One row of input and its expected output. The three vectors have the same length, one value per
// pixel, and mode, p, drawColor and trans are as DrawRow takes them.
struct Example {
    TestKind kind;
    bool runLength;
    int mode, p;
    uint32_t drawColor;
    int trans, f;
    std::vector<uint32_t> pixels, dest, expected;
    int mmx;  // -1 both
    // Stays 0 for direct sources, where DrawRow does not look at it.
    uint32_t entry = 0;  // palette entry 0 of a palette source
};

void CheckExamples(const std::vector<Example> &examples) {
    for (const Example &e : examples)
        for (int mmx : {0, 1}) {
            // An example tied to one setting of the flag is left out in the round with the other
            // setting.
            if (e.mmx >= 0 && e.mmx != mmx) continue;
            // The key is 0x00123456 for D32, 0xF81F for D16 and 3 for the other kinds. Palette
            // examples use index 0, so they are not keyed out.
            EXPECT_EQ(DrawRow(e.kind, e.runLength, e.mode, e.p, e.drawColor, e.trans, e.f, e.pixels, e.dest, mmx,
                              e.kind == D32 ? 0x00123456u : e.kind == D16 ? 0xF81Fu : 3, e.entry),
                      e.expected)
                << Info(e.kind).name << (e.runLength ? " runs" : "") << " mode " << e.mode << " p " << e.p
                << " colour " << std::hex << e.drawColor << " f " << std::dec << e.f << " mmx " << mmx;
        }
}

// The first two lines show the rounding of mode 1: blue 255 at parameter 100 over 0 gives 99, and
// 0 over 255 gives 155. Together that is 254, so a little brightness is lost.
TEST_F(BlitTest, WorkedExamples32) {
    const uint32_t W = 0xFFFFFF;
    // Several lines differ only in path or flag to pin down where the loops disagree: 0xFF010101
    // over itself at 128 is 0 on the general path, where each half is cut to 0, but stays
    // 0xFF010101 through the runs.
    CheckExamples({
        {D32, G, 1, 100, W, 0, NoB, {0x000000FF}, {0}, {0x00000063}, Both},
        {D32, G, 1, 100, W, 0, NoB, {0}, {0x000000FF}, {0x0000009B}, Both},
        {D32, G, 1, 128, W, 0, NoB, {0xFF010101}, {0xFF010101}, {0x00000000}, Both},
        {D32, RL, 1, 128, W, 1, NoB, {0xFF010101}, {0xFF010101}, {0xFF010101}, Both},
        {D32, G, 1, 129, W, 0, NoB, {0xFF010101}, {0xFF010101}, {0xFF010101}, Both},
        {D32, G, 1, 128, W, 1, NoB, {0xFFFFFFFF}, {0}, {0x007F7F7F}, Both},
        {D32A, G, 1, 160, W, 1, NoB, {0xFFFFFFFF}, {0}, {0x009F9F9F}, Both},
        {D32A, G, 1, 160, W, 0, NoB, {0xFFFFFFFF}, {0}, {0x009E9E9E}, Both},
        {D32A, RL, 1, 160, W, 1, NoB, {0xFFFFFFFF}, {0}, {0x009F9F9F}, Both},
        {D32A, RL, 1, 160, W, 1, NoB, {0x80FFFFFF}, {0}, {0x004F4F4F}, Both},
        {D32A, G, 1, 200, W, 0, 128, {0x64FFFFFF}, {0}, {0x00262626}, Both},
        {D32, G, 1, 255, W, 0, NoB, {0xAB123456}, {0}, {0xAB123456}, Both},
        {D32, G, 1, 255, W, 0, 128, {0x00FF0000}, {0}, {0x007F0000}, Both},
        {D32, G, 2, 200, W, 0, NoB, {0x00FF0000}, {0x55FF0000}, {0x01FF0000}, Both},
        {D32, G, 2, 200, W, 0, NoB, {0x000000FF}, {0x550000FF}, {0x000001FF}, Both},
        {D32, G, 2, 254, W, 0, NoB, {0x00FF0000}, {0x55010000}, {0x00FF0000}, Both},
        {D32, G, 2, 255, W, 0, NoB, {0xAAFF0000}, {0x55010000}, {0xFFFF0000}, 1},
        {D32, G, 2, 255, W, 0, NoB, {0xAAFF0000}, {0x55010000}, {0x00FE0000}, 0},
        {D32, RL, 2, 255, W, 1, NoB, {0xAAFF0000}, {0x55010000}, {0x00FF0000}, Both},
        {D32A, G, 2, 200, W, 0, NoB, {0x80FF0000}, {0}, {0x00630000}, Both},
        {D32A, G, 2, 200, W, 0, 128, {0x80FF0000}, {0}, {0x00310000}, Both},
        {D32, G, 2, 200, 0x808080, 0, NoB, {0x00FF0000}, {0}, {0x00640000}, Both},
        {D32, G, 3, 254, W, 0, NoB, {0x00010203}, {0x55808080}, {0x0081817E}, Both},
        {D32, G, 3, 200, W, 0, NoB, {0}, {0x00020202}, {0x00030302}, Both},
        {D32, G, 3, 200, W, 0, NoB, {0}, {0xFFFFFFFF}, {0x00FFFFFF}, Both},
        {D32, G, 3, 255, W, 0, NoB, {0x10010203}, {0x55808080}, {0x457F7E7D}, 1},
        {D32, G, 3, 255, W, 0, NoB, {0x10010203}, {0x55808080}, {0x00817F7D}, 0},
        {D32, G, 4, 0, W, 0, NoB, {0xFFFFFFFF}, {0xFFFFFFFF}, {0xFFFEFEFE}, Both},
        {D32A, G, 4, 0, W, 1, NoB, {0x00808080}, {0x55404040}, {0x55202020}, Both},  // alpha 0 multiplies too
        {D32A, RL, 4, 0, W, 1, NoB, {0x00808080}, {0x55404040}, {0x55202020}, Both},
        {D32, G, 10, 0, W, 0, NoB, {0xFFFFFFFF}, {0x12345678}, {0x12345678}, Both},
        {D32, G, 10, 255, W, 0, NoB, {0}, {0}, {0x00FEFEFE}, Both},
        {D32, G, 10, 255, W, 0, NoB, {0xFFFFFFFF}, {0x00FFFFFF}, {0}, Both},
        {D32, G, 10, 255, 0xFF0000, 0, NoB, {0}, {0}, {0x00FE0000}, Both},
        {D32, G, 11, 255, W, 0, NoB, {0xFFFFFFFF}, {0xFFFFFFFF}, {0xFFFEFEFE}, Both},
        {D32, G, 11, 255, W, 0, 255, {0xFFFFFFFF}, {0xFFFFFFFF}, {0xFFFEFEFE}, Both},
        {D32, G, 11, 0, W, 0, NoB, {0x12345678}, {0x9ABCDEF0}, {0x9ABCDEF0}, Both},
        {D32, G, 0, 0, 0xFFFF80, 0, NoB, {0xFFFFFFFF}, {0x12000000}, {0x12FFFF80}, Both},
        {D32, G, 0, 0, 0, 0, NoB, {0xFFFFFFFF}, {0x12345678}, {0x12000000}, Both},
        {D32, G, 0, 0, W, 0, 255, {0x00FFFFFF}, {0}, {0x00FEFEFE}, Both},
        {D32, G, 0, 0, W, 0, 0, {0x00FFFFFF}, {0x12345678}, {0x12345678}, Both},
        {D32A, G, 0, 0, W, 0, NoB, {0x00123456}, {0xFFFFFFFF}, {0x00123456}, Both},
        {D32A, G, 0, 0, W, 1, NoB, {0x00123456}, {0xFFFFFFFF}, {0xFFFFFFFF}, Both},
        {D32A, G, 0, 0, W, 1, NoB, {0xFF123456}, {0xFFFFFFFF}, {0xFF123456}, Both},
        {D32A, G, 0, 0, W, 1, NoB, {0x80FF0000}, {0x11000000}, {0x117F0000}, Both},
        {D32A, G, 0, 0, 0xFFFFFE, 0, NoB, {0x80FF0000}, {0x11000000}, {0x117F0000}, Both},
        {D32, G, 0, 0, W, 1, NoB, {0x01123456, 0x00123456}, {7, 7}, {0x01123456, 7}, Both},
        {D32, G, 0, 0, 0xFFFFFFFF, 0, NoB, {0xFFFFFFFF}, {0}, {0xFFFFFFFF}, Both},
        {D32, G, 0, 0, 0xFFFFFE, 0, NoB, {0xFFFFFFFF}, {0x12000000}, {0x12FFFFFE}, Both},
        // Palette entries take the direct values, byte 3 included.
        {P32, G, 2, 255, W, 0, NoB, {0}, {0x90FF0280}, {0xFFFF03FF}, 1, 0x80FF0180},
        {P32, G, 2, 255, W, 0, NoB, {0}, {0x90FF0280}, {0x01FF03FF}, 0, 0x80FF0180},
    });
}

TEST_F(BlitTest, WorkedExamples16) {
    const uint32_t W = 0xFFFFFF;
    auto c = Rgb565;
    // Places alpha above the 16-bit colour code, the layout in which DrawRow takes raw RGB565
    // pixels with alpha.
    auto a = [](uint32_t code, uint32_t alpha) { return code | alpha << 16; };
    // The two-pixel examples show the pair rule. Blue 31 added to blue 1 twice gives c(0, 1, 31)
    // and then c(0, 0, 30) on the general path, while the runs treat each pixel alone and give
    // c(0, 1, 31) both times.
    CheckExamples({
        {D16, G, 1, 128, W, 0, NoB, {c(31, 63, 31)}, {c(31, 63, 31)}, {c(30, 62, 30)}, Both},
        {D16, G, 1, 128, W, 0, NoB, {c(31, 63, 31)}, {0}, {c(15, 31, 15)}, Both},
        {D16, G, 1, 100, W, 0, NoB, {c(0, 0, 31)}, {c(1, 2, 1)}, {c(0, 1, 12)}, Both},
        {D16, RL, 1, 100, W, 1, NoB, {c(0, 0, 31)}, {c(1, 2, 1)}, {c(1, 2, 12)}, Both},
        {D16A, G, 1, 160, W, 1, NoB, {a(c(16, 22, 9), 255)}, {c(22, 60, 17)}, {c(19, 37, 12)}, Both},
        {D16A, G, 1, 160, W, 0, NoB, {a(c(16, 22, 9), 255)}, {c(22, 60, 17)}, {c(18, 36, 12)}, Both},
        {D16, G, 2, 200, W, 0, NoB, {c(0, 0, 31)}, {c(0, 0, 16)}, {c(0, 1, 31)}, Both},
        {D16, G, 2, 255, W, 0, NoB, {c(31, 0, 0)}, {c(1, 0, 0)}, {c(30, 0, 0)}, Both},
        {D16, RL, 2, 255, W, 1, NoB, {c(31, 0, 0)}, {c(1, 0, 0)}, {c(31, 0, 0)}, Both},
        {D16, G, 2, 255, W, 0, NoB, {c(0, 0, 31), c(0, 0, 31)}, {c(0, 0, 1), c(0, 0, 1)}, {c(0, 1, 31), c(0, 0, 30)}, Both},
        {D16, RL, 2, 255, W, 1, NoB, {c(0, 0, 31), c(0, 0, 31)}, {c(0, 0, 1), c(0, 0, 1)}, {c(0, 1, 31), c(0, 1, 31)}, Both},
        {D16, G, 3, 255, W, 0, NoB, {c(0, 0, 1)}, {0}, {c(1, 0, 0)}, Both},
        {D16, G, 3, 255, W, 0, NoB, {0}, {c(1, 1, 1)}, {c(1, 0, 1)}, Both},
        {D16, G, 3, 200, W, 0, NoB, {0}, {c(31, 63, 31)}, {c(31, 62, 31)}, Both},
        {D16, G, 4, 0, W, 0, NoB, {c(31, 63, 31)}, {c(31, 63, 31)}, {c(30, 62, 30)}, Both},
        {D16A, G, 3, 200, W, 0, NoB, {a(c(31, 63, 31), 0), a(0, 0)}, {0, c(16, 33, 1)}, {c(1, 0, 0), c(17, 32, 1)}, Both},
        {D16A, G, 2, 200, W, 0, NoB, {a(c(31, 63, 31), 0), a(0, 0)}, {0, c(16, 33, 1)}, {0, c(16, 33, 1)}, Both},
        {D16A, G, 4, 0, W, 1, NoB, {a(c(5, 5, 5), 0)}, {c(29, 46, 11)}, {c(4, 3, 1)}, Both},
        {D16A, RL, 4, 0, W, 1, NoB, {a(c(5, 5, 5), 0)}, {c(29, 46, 11)}, {c(4, 3, 1)}, Both},
        {D16, G, 10, 0, W, 0, NoB, {c(3, 4, 5)}, {c(9, 9, 9)}, {c(9, 9, 9)}, Both},
        {D16, G, 10, 255, W, 0, NoB, {0}, {c(7, 7, 7)}, {c(31, 63, 31)}, Both},
        {D16, G, 10, 255, W, 0, NoB, {c(31, 63, 31)}, {c(7, 7, 7)}, {0}, Both},
        {D16, G, 11, 255, W, 0, NoB, {c(31, 63, 31)}, {c(31, 63, 31)}, {c(30, 62, 30)}, Both},
        {D16, G, 11, 0, W, 0, NoB, {c(3, 4, 5)}, {c(9, 9, 9)}, {c(9, 9, 9)}, Both},
        {D16A, G, 11, 235, W, 0, NoB, {a(c(24, 59, 4), 196)}, {c(10, 13, 23)}, {c(7, 12, 8)}, Both},
        {D16, G, 0, 0, 0xFFFF80, 0, NoB, {c(31, 63, 31)}, {0}, {c(31, 63, 15)}, Both},
        {D16, G, 0, 0, 0, 0, NoB, {c(31, 63, 31)}, {c(5, 5, 5)}, {0}, Both},
        {D16, G, 0, 0, 0xFFFFFE, 0, NoB, {c(31, 63, 31)}, {0}, {c(31, 63, 30)}, Both},
        {D16, G, 1, 100, 0xFFFFFE, 0, NoB, {c(0, 0, 31)}, {c(1, 2, 1)}, {c(1, 2, 12)}, Both},
        {D16, G, 0, 0, W, 0, 255, {c(31, 63, 31)}, {0}, {c(30, 62, 30)}, Both},
        {P16, G, 2, 255, W, 0, NoB, {0, 0}, {c(0, 0, 1), c(0, 0, 1)}, {c(0, 1, 31), c(0, 0, 30)}, Both, 0x1F},
        {P16, RL, 2, 255, W, 1, NoB, {0, 0}, {c(0, 0, 1), c(0, 0, 1)}, {c(0, 1, 31), c(0, 1, 31)}, Both, 0x1F},
    });
}

// The hand-written loops step two, four or eight pixels at a time: every width gives the pixels of
// a one-at-a-time loop, groups of keys included.
TEST_F(BlitTest, NarrowWidthsOfTheHandWrittenLoops) {
    std::mt19937 rng(5);
    // Each entry is mode, parameter, colour, transparent flag and MMX flag. Flag 2 brings in the
    // key without the run-length table, and the two entries with flag 0 draw every pixel.
    const Draw draws[] = {{0, 255, 0xFFFFFF, 2, false}, {1, 128, 0xFFFFFF, 2, false}, {2, 255, 0xFFFFFF, 2, true},
                          {3, 255, 0xFFFFFF, 2, false}, {0, 0, 0xFFFFFF, 0, false},  {1, 77, 0xFFFFFF, 0, false}};
    for (TestKind kind : kAllKinds)
        for (int width = 1; width <= 9; ++width) {
            auto src = MakeSource(kind, width, 3, rng);
            // At column 1 the widest source ends at column 9, so columns 10 and 11 show a loop
            // that writes a whole group where only part of one is left.
            TestImage dest(12, 4, Info(kind).type);
            for (const Draw &d : draws) {
                dest.Random(rng);
                SetDraw(d);
                const std::vector<uint32_t> expected = Expect(dest, *src, kind, nullptr, 1, 1, MemImgState.ClipRect, d, false);
                MemImg_DrawBlt(&dest.m, &src->m, 1, 1, d.trans, nullptr);
                ASSERT_EQ(dest.Pixels(), expected) << Describe(kind, d, false) << " width " << width;
            }
        }
}

// The blend image is as large as the source and read at the same coordinates, so when the left or
// top is cut off, the blit must skip into the blend image by the same amount. Random factors make
// a wrong offset visible.
TEST_F(BlitTest, ClippingAtEachEdge) {
    std::mt19937 rng(7);
    TestImage blend(6, 5, QV_MEMIMG_COLOR_GRAY8);
    blend.Random(rng);
    const Draw d = {1, 200, 0xFFFFFF, 2, false};
    for (TestKind kind : {D32, D16A, P16}) {
        auto src = MakeSource(kind, 6, 5, rng);
        TestImage dest(20, 16, Info(kind).type);
        // Right and bottom are exclusive. A 6 pixel wide source at x = 12 shows columns 12 to 14,
        // and one at x = 15 shows nothing.
        const RECT clip = {4, 3, 15, 12};
        // Half outside the left, right, top and bottom edges, a corner, and wholly outside.
        const int positions[][2] = {{1, 5}, {12, 5}, {7, 0}, {7, 9}, {-2, -3}, {15, 4}, {7, 12}, {-6, 5}};
        for (const auto &at : positions) {
            MemImg_SetClipRect(&clip);
            dest.Random(rng);
            SetDraw(d);
            // The same rectangle that was given to the renderer goes to the model, which cuts it
            // to the destination by itself.
            const std::vector<uint32_t> expected = Expect(dest, *src, kind, &blend, at[0], at[1], clip, d, false);
            MemImg_DrawBlt(&dest.m, &src->m, at[0], at[1], d.trans, &blend.m);
            ASSERT_EQ(dest.Pixels(), expected) << Info(kind).name << " at " << at[0] << "," << at[1];
        }
    }
}

TEST_F(BlitTest, RefusedImages) {
    std::mt19937 rng(8);
    auto src32 = MakeSource(D32, 4, 4, rng);
    TestImage dest16(8, 8, QV_MEMIMG_COLOR_RGB565), palette(8, 8, QV_MEMIMG_COLOR_XRGB8, 1),
        alpha(8, 8, QV_MEMIMG_COLOR_XRGB8, 0, 1), dest32(8, 8, QV_MEMIMG_COLOR_XRGB8), small(3, 4, QV_MEMIMG_COLOR_GRAY8);
    // Each destination has its own reason to be refused: another pixel format, a palette, an alpha
    // channel, and for dest32 a blend image 3 pixels wide against a source of 4.
    for (TestImage *d : {&dest16, &palette, &alpha, &dest32}) {
        d->Fill(0x11);
        MemImg_DrawBlt(&d->m, &src32->m, 0, 0, 0, d == &dest32 ? &small.m : nullptr);
        RECT r = {0, 0, 8, 8};
        // The stretched blit must refuse the same images. The one check after both calls covers
        // the two together, as either would change the 0x11 fill.
        MemImg_DrawStretchBlt(&d->m, &src32->m, &r, 0, d == &dest32 ? &small.m : nullptr);
        EXPECT_EQ(d->Pixels(), std::vector<uint32_t>(64, 0x11));
    }
    // A transparent flag on an image that does not use its key draws every pixel.
    src32->m.Base->UseTransColor = 0;
    // Every pixel is the key, so the check below would still find 0x11 if the key were applied in
    // spite of the setting.
    src32->Fill(KeyOf(D32));
    MemImg_DrawBlt(&dest32.m, &src32->m, 0, 0, 1, nullptr);
    EXPECT_EQ(dest32.Get(3, 3), KeyOf(D32));
}

// The runs describe the whole body at the time of its last copy: a view of part of it, or an image
// drawn onto since, goes by its pixels.
TEST_F(BlitTest, RunLengthPathOnlyForWholeUnchangedImages) {
    std::mt19937 rng(9);
    for (TestKind kind : {D32, D16A, P32}) {
        auto src = MakeSource(kind, 12, 6, rng);
        ASSERT_EQ(src->m.Base->LineTableValid, 1);
        MEMIMG view = {};
        MemImg_MakeSubView(&view, &src->m, 5, 2, 4, 3);
        // A separate image with the view's pixels, key and palette, from which the model can work
        // without knowing about views.
        TestImage viewCopy(4, 3, Info(kind).type, Info(kind).palette, Info(kind).alpha);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) viewCopy.Set(x, y, src->Get(5 + x, 2 + y));
        viewCopy.m.Base->TransColor = src->m.Base->TransColor;
        // 1024 bytes are 256 entries of 4 bytes; P32 is the only palette kind in this loop.
        if (IsPalette(kind)) std::memcpy(viewCopy.m.Base->Palette, src->m.Base->Palette, 1024);
        TestImage dest(10, 8, Info(kind).type);
        dest.Fill(0x5A5A5A5A);
        const Draw d = {0, 255, 0xFFFFFF, 1, false};
        SetDraw(d);
        // The flag is 1, yet the model is told not to use runs, because the blit of a view has to
        // take the general path.
        const std::vector<uint32_t> expected = Expect(dest, viewCopy, kind, nullptr, 3, 2, MemImgState.ClipRect, d, false);
        MemImg_DrawBlt(&dest.m, &view, 3, 2, 1, nullptr);
        EXPECT_EQ(dest.Pixels(), expected) << Info(kind).name;  // the canary around the view's area included
        MemImg_Release(&view);
    }
    // Drawing onto an image makes its table stale: a key pixel turned into another colour is drawn.
    for (auto drawOnto : {0, 1, 2}) {
        auto image = MakeSource(D32, 8, 2, rng);
        for (int x = 0; x < 8; ++x) image->Set(x, 0, KeyOf(D32));
        // Rebuild the table with row 0 all keys, then change pixel (2, 0).
        BASE_IMAGE base = {};
        base.format = *image->m.Base->ColorFormat;
        base.width = 8;
        base.height = 2;
        base.pitch = image->m.Base->Pitch;
        // The pixels go through a separate buffer, since the image is about to be copied onto
        // itself.
        std::vector<uint8_t> copy(image->m.Pixels, image->m.Pixels + base.pitch * 2);
        base.pixels = copy.data();
        // A copy over the whole 8 x 2 image builds a new table, in which row 0 has nothing to
        // draw.
        ASSERT_EQ(MemImg_CopyFromBaseImage(&base, nullptr, &image->m, 0, 0, 8, 2, 0, 0, 0), 0);
        image->m.Base->UseTransColor = 1;
        ASSERT_EQ(image->m.Base->LineTableValid, 1);
        // Right and bottom are exclusive, so this rectangle is the single pixel 2, 0 that
        // PlotPixel also writes.
        RECT one = {2, 0, 3, 1};
        if (drawOnto == 0) MemImg_PlotPixel(&image->m, 2, 0, 0x00ABCDEF);
        if (drawOnto == 1) MemImg_FillRawRect(&image->m, &one, 0x00ABCDEF);
        if (drawOnto == 2) MemImg_FillRect(&image->m, &one, 0x00ABCDEF);
        EXPECT_EQ(image->m.Base->LineTableValid, 0);
        TestImage dest(8, 2, QV_MEMIMG_COLOR_XRGB8);
        dest.Fill(0);
        MemImg_DrawBlt(&dest.m, &image->m, 0, 0, 1, nullptr);
        // If the old runs were still used, row 0 would be skipped whole and this pixel would stay
        // 0.
        EXPECT_EQ(dest.Get(2, 0), 0x00ABCDEFu) << drawOnto;
        // A neighbour that is still the key must stay undrawn: losing the table changes the path,
        // not the keying.
        EXPECT_EQ(dest.Get(3, 0), 0u);
    }
}

// A palette image and a direct image holding its entries give the same pixels in every mode.
TEST_F(BlitTest, PaletteAndDirectSourcesAgree) {
    std::mt19937 rng(10);
    TestImage blend(9, 4, QV_MEMIMG_COLOR_GRAY8);
    blend.Random(rng);
    for (TestKind kind : {P32, P16}) {
        const bool wide = kind == P32;
        auto pal = MakeSource(kind, 9, 4, rng);
        // The direct image takes its pixels from the palette image, so any difference below comes
        // from how the blit reads its source.
        auto direct = DirectTwin(*pal, kind);
        for (int mode : {0, 1, 2, 3, 4, 10, 11})
            for (int p : {0, 1, 128, 254, 255})
                for (uint32_t colour : {0xFFFFFFu, 0x40C0FFu})
                    for (bool withBlend : {false, true})
                        for (int mmx : {0, 1}) {
                            TestImage a(11, 6, Info(kind).type), b(11, 6, Info(kind).type);
                            a.Random(rng);
                            // Both destinations must start with the same random pixels, because
                            // most of these modes mix in what is already there.
                            CopyPixels(a, b);
                            // Flag 0 draws every pixel, so neither keys nor runs play a part in
                            // the comparison.
                            SetDraw({mode, p, colour, 0, mmx != 0});
                            MemImg_DrawBlt(&a.m, &pal->m, 1, 1, 0, withBlend ? &blend.m : nullptr);
                            MemImg_DrawBlt(&b.m, &direct->m, 1, 1, 0, withBlend ? &blend.m : nullptr);
                            ASSERT_EQ(a.Pixels(), b.Pixels()) << (wide ? "32" : "16") << " mode " << mode << " p " << p;
                        }
    }
}

// Opaque copies: rows of every length, and blocks whose rows run on without a gap (one copy).
TEST_F(BlitTest, OpaqueRowCopies) {
    std::mt19937 rng(12);
    for (int type : {QV_MEMIMG_COLOR_XRGB8, QV_MEMIMG_COLOR_RGB565})
        for (int width : {1, 3, 4, 6, 8, 9, 16, 33, 80}) {
            // Source and destination have the same width and the blit starts at column 0, which is
            // what lets rows follow each other without a gap.
            TestImage src(width, 3, type), dest(width, 5, type);
            src.Random(rng);
            dest.Random(rng);
            std::vector<uint32_t> expected = dest.Pixels();
            // Source row y lands in row y + 1. Rows 0 and 4 keep their random pixels and show a
            // copy that starts too early or runs too far.
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < width; ++x) expected[size_t(y + 1) * width + x] = src.Get(x, y);
            MemImg_DrawBlt(&dest.m, &src.m, 0, 1, 0, nullptr);
            EXPECT_EQ(dest.Pixels(), expected) << type << " width " << width;
        }
}

// The run-length walk of opaque images: runs of every length copied, RGB565 codes taken from alpha
// pixels, and short translucent runs beside long rows; rows of 65 to 128 bytes (the widest inline
// copy) and stretches longer than one code (64 pixels) drawn as one. Once drawn inside the
// destination, once in its bottom-right corner with the rows in reverse order, so that the last
// short runs meet the ends of both pixel blocks.
TEST_F(BlitTest, RunLengthCopiesOfEveryLength) {
    std::mt19937 rng(13);
    for (TestKind kind : {D32, D16, D32A, D16A})
        for (int width : {1, 2, 3, 5, 9, 17, 24, 32, 70, 150})
            for (bool corner : {false, true}) {
                const KindInfo info = Info(kind);
                TestImage src(width, 4, info.type, 0, info.alpha, 1, KeyOf(kind));
                // Runs of 1, 2, 3, ... pixels between single keyed or clear pixels; row 3 one long run.
                const int shift = kind == D32A ? 24 : 16;
                std::vector<uint32_t> pixels;
                for (int y = 0; y < 4; ++y)
                    for (int x = 0, run = 0, limit = 1; x < width; ++x) {
                        uint32_t v = static_cast<uint32_t>(rng());
                        // After each gap the limit grows by one. Starting from 1 in every row, a
                        // width of 9 gives one pixel, a gap, two pixels, a gap, three pixels and a
                        // gap.
                        const bool gap = y < 3 && run == limit;
                        if (HasAlpha(kind)) {
                            // Gaps are clear, row 2 gets alphas from 1 to 254, and the other rows
                            // are opaque, so translucent runs stand beside plain ones.
                            const uint32_t a = gap ? 0 : y == 2 ? 1 + rng() % 254 : 255;
                            v = (v & ~(0xFFu << shift)) | a << shift;
                        } else if (gap) {
                            v = KeyOf(kind);
                        } else if (v == KeyOf(kind) || (kind == D16 && (v & 0xFFFF) == KeyOf(kind))) {
                            // A random colour may happen to be the key, which would split a run by
                            // accident; flipping its lowest bit makes it a different colour. For
                            // D16 only the low 16 bits count.
                            v ^= 1;
                        }
                        // Counts the pixels drawn since the last gap, and starts again from 0
                        // after one.
                        run = gap ? 0 : run + 1;
                        if (gap) ++limit;
                        pixels.push_back(v);
                    }
                // Swaps rows 0 and 3 and rows 1 and 2, which puts the row of shortest runs last in
                // the source.
                if (corner)
                    for (int y = 0; y < 2; ++y)
                        std::swap_ranges(pixels.begin() + y * width, pixels.begin() + (y + 1) * width,
                                         pixels.begin() + (3 - y) * width);
                CopyRawInto(src, RawBytes(src, pixels));
                ASSERT_EQ(src.m.Base->LineTableValid, 1);
                // Rows of whole 16-byte steps: the destination's rows have no padding after them.
                const int destW = (width + 3 + 7) / 8 * 8, destH = 6;
                TestImage dest(destW, destH, info.type);
                dest.Random(rng);
                // In the corner the last source pixel lands on the destination's last pixel, so a
                // copy that writes past a short run would leave the block.
                const int x = corner ? destW - width : 2, y = corner ? destH - 4 : 1;
                const Draw d = {0, 255, 0xFFFFFF, 1, false};
                SetDraw(d);
                // The model is told to use runs here, as the source is whole and unchanged, its
                // table is valid and the flag is 1.
                const std::vector<uint32_t> expected =
                    Expect(dest, src, kind, nullptr, x, y, MemImgState.ClipRect, d, true);
                MemImg_DrawBlt(&dest.m, &src.m, x, y, 1, nullptr);
                ASSERT_EQ(dest.Pixels(), expected) << Info(kind).name << " width " << width << " corner " << corner;
            }
}

}  // namespace
