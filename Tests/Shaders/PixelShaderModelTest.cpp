// Each 2D pixel-shader variant of the base table draws a row of points, one per input case, for each
// set of constants; the pixels read back must match a CPU model of what the variant computes, within
// 1/255 per channel, and discarded points must leave the clear colour.
#include <gtest/gtest.h>

#include "DrawSupport.h"

namespace {

// Channels are in RGBA order. The diffuse bytes are swapped to BGRA when the vertices are written,
// while the texture and blend bytes go into the textures as they stand.
struct Case {
    uint8_t diffuse[4], texture[4], blend[4];
};

// Texture alphas of 0, premultiplied texels, zero and full diffuse alpha, and one alpha that sits on
// the 100/255 reference exactly.
const Case kCases[] = {
    {{255, 255, 255, 255}, {255, 255, 255, 255}, {255, 255, 255, 255}},
    {{200, 100, 50, 255}, {100, 150, 200, 255}, {30, 60, 90, 128}},
    {{128, 64, 255, 128}, {80, 40, 20, 128}, {200, 100, 0, 255}},
    {{10, 20, 30, 0}, {255, 128, 0, 64}, {0, 0, 0, 0}},
    {{255, 0, 128, 64}, {0, 0, 0, 0}, {0, 60, 60, 200}},
    {{90, 180, 45, 230}, {60, 60, 60, 200}, {255, 255, 255, 255}},
    {{255, 255, 255, 255}, {40, 80, 120, 160}, {10, 200, 30, 50}},
    {{33, 66, 99, 255}, {200, 10, 100, 255}, {128, 128, 128, 0}},
    {{255, 255, 255, 200}, {255, 0, 0, 255}, {100, 50, 25, 100}},
    {{0, 0, 0, 255}, {120, 130, 140, 30}, {50, 100, 150, 255}},
    {{250, 240, 230, 99}, {5, 5, 5, 255}, {240, 10, 10, 180}},
    {{255, 255, 255, 255}, {120, 90, 60, 100}, {90, 90, 90, 100}},
    {{255, 255, 255, 255}, {0, 0, 0, 255}, {0, 0, 0, 255}},
    {{17, 34, 51, 68}, {85, 102, 119, 136}, {153, 170, 187, 204}},
    {{255, 128, 0, 255}, {255, 255, 255, 0}, {255, 255, 255, 0}},
    {{100, 100, 100, 150}, {70, 140, 210, 250}, {30, 30, 30, 30}},
};
// This is also the width of the target and of both textures, so column i, texel i and case i
// always belong together.
constexpr int kCaseCount = int(sizeof kCases / sizeof kCases[0]);

// Draw copies these fields to fixed byte offsets in the pixel-stage buffer: factor at 0, ref at 20
// and mode at 32.
struct Constants {
    float factor[4];
    float ref;
    int mode;
};

// group -1 is the untextured set.
struct Variant {
    // Here g selects the general alpha test, p takes alpha from the diffuse colour alone, c
    // replaces the texture colour with white, and v is the output variant from 0 to kVariants - 1.
    int group, g, p, c, v;
};

// Rebuilds on the CPU the colour a variant computes before its output stage, then leaves the alpha
// test and the final form to VariantOutput. The order of the steps matters, since each one works
// on the result of the one before.
Outcome Model(const Variant &s, const Constants &k, const Case &in, Rgba *out) {
    Rgba d = Unorm(in.diffuse), t = Unorm(in.texture), b = Unorm(in.blend), c;
    const float *f = k.factor;
    const bool inverts = s.v == 2 || s.v == 5;
    if (s.group < 0) {
        c = d;
        if (inverts)
            for (int i = 0; i < 3; ++i) c.c[i] = 1 - d.c[i];
    } else {
        // A texel with zero alpha is left as it is, which avoids a division by zero; the fifth
        // case exercises this.
        auto unpremultiply = [](Rgba &x) {
            if (x.c[3] != 0)
                for (int i = 0; i < 3; ++i) x.c[i] /= x.c[3];
        };
        // Group 0 keeps its texel premultiplied even for these variants. The blend texel is
        // divided in group 1 alone, because groups 2 and 3 read nothing but its alpha.
        if (s.v >= 4 && s.group >= 1) {
            unpremultiply(t);
            if (s.group == 1) unpremultiply(b);
        }
        // White is set before the inversion, so a variant with both c and inversion ends up with
        // black rather than white.
        if (s.c)
            for (int i = 0; i < 3; ++i) t.c[i] = 1;
        if (inverts)
            for (int i = 0; i < 3; ++i) t.c[i] = 1 - t.c[i];
        Rgba src = t;
        // Interpolates all four channels, alpha included, by the factor's alpha. For the seventh
        // case with 0.25, red goes from 40 towards 10 and gives 40 + 0.25 * (10 - 40) = 32.5 out
        // of 255.
        if (s.group == 1)
            for (int i = 0; i < 4; ++i) src.c[i] = t.c[i] + f[3] * (b.c[i] - t.c[i]);
        for (int i = 0; i < 4; ++i) c.c[i] = src.c[i] * d.c[i];
        // This must come before the two lines below, so that the blend alpha still scales the
        // alpha taken from the diffuse colour.
        if (s.p) c.c[3] = d.c[3];
        // Offsets the blend alpha, scales it and clamps it to 0..1. With the factor row {0, 0, 4,
        // -0.5}, a blend alpha of 180/255 gives (0.706 - 0.5) * 4, about 0.82, while an alpha
        // below 0.5 gives 0.
        if (s.group == 2) c.c[3] *= std::min(1.0f, std::max(0.0f, (b.c[3] + f[3]) * f[2]));
        if (s.group == 3) c.c[3] *= b.c[3];
    }
    // Groups 1 to 3 pass on the alpha as the steps above left it; the untextured set and group 0
    // pass on the diffuse alpha.
    const float scale = s.group <= 0 ? d.c[3] : c.c[3];
    return VariantOutput(c, s.v, scale, k.ref, k.mode, s.g, out);
}

// A render target of one row per constant set and one column per case, with the case textures bound.
class PixelShaderModel : public ::testing::Test {
protected:
    // The largest set ConstantRows makes: 3 factors times 3 references times 8 modes is 72.
    static constexpr int kRows = 72;

    // Binds the textures and constant buffers once for the whole test; Draw changes just the
    // shaders, the vertex input and the contents of psBase_.
    void SetUp() override {
        ASSERT_TRUE(canvas_.Create(kCaseCount, kRows));
        ID3D11Device *device = canvas_.device.get();
        uint8_t texels[2][kCaseCount * 4];
        for (int i = 0; i < kCaseCount; ++i) {
            std::memcpy(texels[0] + 4 * i, kCases[i].texture, 4);
            std::memcpy(texels[1] + 4 * i, kCases[i].blend, 4);
        }
        for (int n = 0; n < 2; ++n) ASSERT_TRUE(MakeTexture(device, kCaseCount, 1, texels[n], textures_[n], views_[n]));

        // Vertex-stage base constants: a projection from target pixels to clip space.
        float vsBase[64] = {};
        // Float 16 is the start of the fifth four-float register. Each register holds one matrix
        // row, with its translation in the last float.
        float *projection = vsBase + 16;
        projection[0] = 2.0f / kCaseCount, projection[3] = -1;
        projection[5] = -2.0f / kRows, projection[7] = 1;
        projection[10] = 1;
        projection[15] = 1;
        ASSERT_TRUE(MakeBuffer(device, D3D11_BIND_CONSTANT_BUFFER, vsBase, sizeof vsBase, &vsBase_));
        // Created without contents, because Draw fills it before each row.
        ASSERT_TRUE(MakeBuffer(device, D3D11_BIND_CONSTANT_BUFFER, nullptr, 64, &psBase_));

        for (int type = 0; type < 3; ++type) ASSERT_TRUE(MakeStandardVertices(type));
        ASSERT_TRUE(MakeTransferVertices());

        ID3D11DeviceContext *context = canvas_.context.get();
        ID3D11ShaderResourceView *views[2] = {views_[0].get(), views_[1].get()};
        context->PSSetShaderResources(0, 2, views);
        ID3D11Buffer *vsBuffers[1] = {vsBase_.get()};
        context->VSSetConstantBuffers(1, 1, vsBuffers);
        ID3D11Buffer *psBuffers[1] = {psBase_.get()};
        context->PSSetConstantBuffers(1, 1, psBuffers);
    }

    // Makes the buffer, layout and vertex shader of one set, stopping at the first failure.
    // Direct3D checks a layout against the input signature of shader bytecode, so the layout has
    // to be made with the same shader that it will be drawn with.
    bool MakeVertexSet(int set, const std::vector<uint8_t> &bytes, int layout, int vertexShader) {
        // A copy, because the vector returned here is destroyed at the end of the statement.
        const InputLayoutDesc desc = BuiltInInputLayouts()[layout];
        BaseCode vs = BaseEntry(vertexShader);
        ID3D11Device *device = canvas_.device.get();
        return MakeBuffer(device, D3D11_BIND_VERTEX_BUFFER, bytes.data(), UINT(bytes.size()), &vertices_[set]) &&
               SUCCEEDED(device->CreateInputLayout(desc.elements.data(), UINT(desc.elements.size()), vs.data, vs.size,
                                                   &layouts_[set])) &&
               SUCCEEDED(device->CreateVertexShader(vs.data, vs.size, nullptr, &vertexShaders_[set]));
    }

    // Vertex type 0 (positions and colours), 1 (+ coordinates) or 2 (+ colour 1 and a second pair):
    // one point per case and row.
    bool MakeStandardVertices(int type) {
        std::vector<uint8_t> bytes;
        for (int row = 0; row < kRows; ++row) {
            for (int i = 0; i < kCaseCount; ++i) {
                // Pixel centres, so that each point covers exactly one pixel of its row and
                // column.
                const float position[4] = {i + 0.5f, row + 0.5f, 0, 1};
                const uint8_t *d = kCases[i].diffuse;
                // The layouts declare colours as B8G8R8A8, so the second case's {200, 100, 50,
                // 255} is written as 50, 100, 200, 255.
                const uint8_t bgra[4] = {d[2], d[1], d[0], d[3]};
                const float uv[2] = {(i + 0.5f) / kCaseCount, 0.5f};
                Put(bytes, position, 16);
                Put(bytes, bgra, 4);
                // The order of these writes has to follow the element offsets of the layout. Type
                // 2 puts colours at 16 and 20 and coordinates at 24 and 32, which makes 40 bytes.
                if (type == 2) Put(bytes, bgra, 4);
                if (type >= 1) Put(bytes, uv, 8);
                if (type == 2) Put(bytes, uv, 8);
            }
        }
        // The type serves as set number, as layout index and as offset from the first standard
        // vertex shader.
        return MakeVertexSet(type, bytes, type, kStandardVertexShader + type);
    }

    // One row of points with positions already in clip space: y = 1 - 1/72 is the centre of the
    // top row. Draws from this set must therefore use a single constant row.
    bool MakeTransferVertices() {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < kCaseCount; ++i) {
            const float v[6] = {(i + 0.5f) * 2 / kCaseCount - 1, 1 - 1.0f / kRows, (i + 0.5f) / kCaseCount, 0.5f,
                                (i + 0.5f) / kCaseCount, 0.5f};
            Put(bytes, v, sizeof v);
        }
        return MakeVertexSet(3, bytes, 7, kSimpleTransferVertexShader);
    }

    // Draws with pixel shader `entry` over vertex set `set`, one row per constant set; returns the
    // target's bytes.
    std::vector<uint8_t> Draw(int entry, int set, const std::vector<Constants> &rows) {
        // The caller must pass at most kRows rows, since the vertex buffers hold no points beyond
        // them.
        ID3D11DeviceContext *context = canvas_.context.get();
        ComPtr<ID3D11PixelShader> ps;
        BaseCode code = BaseEntry(entry);
        // An ASSERT cannot be used in a function that returns a value, so a failure here is
        // recorded and the draw goes on.
        EXPECT_EQ(canvas_.device->CreatePixelShader(code.data, code.size, nullptr, &ps), S_OK);
        canvas_.Clear();
        // Bytes per vertex of sets 0 to 3, which have to agree with what the two vertex builders
        // write.
        const UINT strides[4] = {20, 28, 40, 24}, offset = 0;
        ID3D11Buffer *vb = vertices_[set].get();
        context->IASetVertexBuffers(0, 1, &vb, &strides[set], &offset);
        context->IASetInputLayout(layouts_[set].get());
        context->VSSetShader(vertexShaders_[set].get(), nullptr, 0);
        context->PSSetShader(ps.get(), nullptr, 0);
        for (size_t row = 0; row < rows.size(); ++row) {
            // The mode is copied as integer bits, not converted to float, and bytes no field
            // covers stay zero.
            uint8_t psBase[64] = {};
            std::memcpy(psBase, rows[row].factor, 16);
            std::memcpy(psBase + 20, &rows[row].ref, 4);
            std::memcpy(psBase + 32, &rows[row].mode, 4);
            context->UpdateSubresource(psBase_.get(), 0, nullptr, psBase, 0, 0);
            // The second argument is the first vertex, which selects the points already placed on
            // this row of the target.
            context->Draw(kCaseCount, UINT(row * kCaseCount));
        }
        return canvas_.Read();
    }

    // Declared first and so destroyed last, after the resources made from its device.
    PointCanvas canvas_;
    ComPtr<ID3D11Texture2D> textures_[2];
    ComPtr<ID3D11ShaderResourceView> views_[2];
    // Index 3 of vertices_, layouts_ and vertexShaders_ is the transfer set; 0 to 2 are the vertex
    // types.
    ComPtr<ID3D11Buffer> vsBase_, psBase_, vertices_[4];
    ComPtr<ID3D11InputLayout> layouts_[4];
    ComPtr<ID3D11VertexShader> vertexShaders_[4];
};

// Alpha-test settings for the default variant (reference only) and the general one (every mode
// against references 0, 100/255 and 1), each with the factor colours the group reads.
std::vector<Constants> ConstantRows(const Variant &s) {
    // Gives 3 rows per factor for the default test and 24 for the general one. Group 1 reads the
    // factor's alpha as a blend weight, and group 2 reads blue as scale and alpha as offset.
    std::vector<std::vector<float>> factors = {{0.5f, 0.5f, 0.5f, 0.5f}};
    if (s.group == 1) factors = {{1, 1, 1, 0.25f}, {1, 1, 1, 0.75f}, {1, 1, 1, 0}};
    if (s.group == 2) factors = {{0, 0, 1, 0}, {0, 0, 4, -0.5f}, {0, 0, 2, 0.25f}};
    std::vector<Constants> rows;
    for (const auto &f : factors) {
        auto add = [&](float ref, int mode) { rows.push_back({{f[0], f[1], f[2], f[3]}, ref, mode}); };
        if (!s.g) {
            // A reference of -1/255 lies below every possible alpha, so it is tested next to one
            // that some alphas equal and one at the bottom of the range.
            for (float ref : {-1 / 255.0f, 100 / 255.0f, 0.0f}) add(ref, 5);
        } else {
            for (float ref : {0.0f, 100 / 255.0f, 1.0f})
                for (int mode = 1; mode <= 8; ++mode) add(ref, mode);
        }
    }
    return rows;
}

std::string Describe(const Variant &s, const Constants &k, int caseIndex) {
    char text[200];
    std::snprintf(text, sizeof text, "group %d g %d p %d c %d v %d, factor (%g %g %g %g), ref %g mode %d, case %d",
                  s.group, s.g, s.p, s.c, s.v, k.factor[0], k.factor[1], k.factor[2], k.factor[3], k.ref, k.mode,
                  caseIndex);
    return text;
}


// Runs 14 untextured and 224 textured variants, which cover base-table entries 7 to 244 once each.
TEST_F(PixelShaderModel, TwoDimensionalVariantsMatchTheModel) {
    std::vector<Variant> variants;
    for (int v = 0; v < kVariants; ++v)
        for (int g = 0; g < 2; ++g) variants.push_back({-1, g, 0, 0, v});
    for (int group = 0; group < 4; ++group)
        for (int v = 0; v < kVariants; ++v)
            for (int c = 0; c < 2; ++c)
                for (int p = 0; p < 2; ++p)
                    for (int g = 0; g < 2; ++g) variants.push_back({group, g, p, c, v});
    int failures = 0;
    for (const Variant &s : variants) {
        const int entry = s.group < 0 ? UntexturedPixelShader(s.g, s.v) : TexturedPixelShader(s.group, s.g, s.p, s.c, s.v);
        // Group 0 needs one pair of coordinates; the groups that also sample the blend texture
        // need the second pair of type 2.
        const int set = s.group < 0 ? 0 : s.group == 0 ? 1 : 2;
        const std::vector<Constants> rows = ConstantRows(s);
        ASSERT_LE(int(rows.size()), kRows);
        const std::vector<uint8_t> pixels = Draw(entry, set, rows);
        for (size_t row = 0; row < rows.size(); ++row) {
            for (int i = 0; i < kCaseCount; ++i) {
                Rgba expected;
                Outcome outcome = Model(s, rows[row], kCases[i], &expected);
                std::string why = ComparePixel(&pixels[(row * kCaseCount + i) * 4], outcome, expected);
                // The count goes up for every mismatch, but only the first 20 are printed, so one
                // broken shader does not flood the log.
                if (!why.empty() && ++failures <= 20)
                    ADD_FAILURE() << "entry " << entry << " (" << Describe(s, rows[row], i) << "): " << why;
            }
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST_F(PixelShaderModel, MaskAndTransferShadersMatchTheModel) {
    // Slot 0 holds the colour, slot 1 the mask.
    struct MaskShader {
        int entry;
        bool reverse;
        // Values 0 to 3 index the mask's RGBA channels. The table's first channel shader reads
        // alpha, and the next three read red, green and blue.
        int channel;  // -1: the single mask shaders; 4: the plain transfer
    } shaders[] = {
        {kMaskPixelShader, false, -1},        {kReverseMaskPixelShader, true, -1},
        {ChannelMaskPixelShader(0), false, 3}, {ChannelMaskPixelShader(1), false, 0},
        {ChannelMaskPixelShader(2), false, 1}, {ChannelMaskPixelShader(3), false, 2},
        {ChannelReverseMaskPixelShader(0), true, 3}, {ChannelReverseMaskPixelShader(1), true, 0},
        {ChannelReverseMaskPixelShader(2), true, 1}, {ChannelReverseMaskPixelShader(3), true, 2},
        {kSimpleTransferPixelShader, false, 4},
    };
    for (const MaskShader &m : shaders) {
        // One row of zero constants, as the transfer vertices fill the top row alone.
        const std::vector<uint8_t> pixels = Draw(m.entry, 3, {Constants{}});
        for (int i = 0; i < kCaseCount; ++i) {
            Rgba colour = Unorm(kCases[i].texture), mask = Unorm(kCases[i].blend), expected = colour;
            Outcome outcome = Outcome::Drawn;
            if (m.channel < 0) {
                // The plain mask keeps pixels whose mask red is 0 and the reversed one keeps those
                // at 255. A value between, such as 30/255, is discarded by both.
                bool discard = m.reverse ? mask.c[0] < 0.999f : mask.c[0] > 0.001f;
                if (discard) outcome = Outcome::Discarded;
            } else if (m.channel < 4) {
                // Only alpha changes; the colour is not multiplied by it. For the second case and
                // channel 0, the plain shader gives 225/255 and the reversed one 30/255.
                expected.c[3] = m.reverse ? mask.c[m.channel] : 1 - mask.c[m.channel];
            }
            EXPECT_EQ(ComparePixel(&pixels[i * 4], outcome, expected), "") << "entry " << m.entry << ", case " << i;
        }
    }
}

}  // namespace
