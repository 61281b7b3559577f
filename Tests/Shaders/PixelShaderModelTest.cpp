// Each 2D pixel-shader variant of the base table draws a row of points, one per input case, for each
// set of constants; the pixels read back must match a CPU model of what the variant computes, within
// 1/255 per channel, and discarded points must leave the clear colour.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "ShaderTestSupport.h"

namespace {

struct Rgba {
    float c[4];
};

Rgba Unorm(const uint8_t b[4]) { return {{b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f, b[3] / 255.0f}}; }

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
constexpr int kCaseCount = int(sizeof kCases / sizeof kCases[0]);

struct Constants {
    float factor[4];
    float ref;
    int mode;
};

// group -1 is the untextured set.
struct Variant {
    int group, g, p, c, v;
};

enum class Outcome { Drawn, Discarded, Undecided };

// The alpha test; an alpha within rounding of a reference other than 0 or 1 is left undecided.
Outcome AlphaTest(float alpha, const Constants &k, bool general) {
    bool exact = alpha == k.ref && (k.ref == 0.0f || k.ref == 1.0f);
    if (std::fabs(alpha - k.ref) < 1e-4f && !exact) return Outcome::Undecided;
    bool discard;
    if (!general) {
        discard = alpha <= k.ref;
    } else {
        switch (k.mode) {
        case 2: discard = alpha >= k.ref; break;
        case 3: discard = alpha != k.ref; break;
        case 4: discard = alpha > k.ref; break;
        case 5: discard = alpha <= k.ref; break;
        case 6: discard = alpha == k.ref; break;
        case 7: discard = alpha < k.ref; break;
        default: discard = false;
        }
    }
    return discard ? Outcome::Discarded : Outcome::Drawn;
}

Outcome Model(const Variant &s, const Constants &k, const Case &in, Rgba *out) {
    Rgba d = Unorm(in.diffuse), t = Unorm(in.texture), b = Unorm(in.blend), c;
    const float *f = k.factor;
    const bool inverts = s.v == 2 || s.v == 5;
    if (s.group < 0) {
        c = d;
        if (inverts)
            for (int i = 0; i < 3; ++i) c.c[i] = 1 - d.c[i];
    } else {
        auto unpremultiply = [](Rgba &x) {
            if (x.c[3] != 0)
                for (int i = 0; i < 3; ++i) x.c[i] /= x.c[3];
        };
        if (s.v >= 4 && s.group >= 1) {
            unpremultiply(t);
            if (s.group == 1) unpremultiply(b);
        }
        if (s.c)
            for (int i = 0; i < 3; ++i) t.c[i] = 1;
        if (inverts)
            for (int i = 0; i < 3; ++i) t.c[i] = 1 - t.c[i];
        Rgba src = t;
        if (s.group == 1)
            for (int i = 0; i < 4; ++i) src.c[i] = t.c[i] + f[3] * (b.c[i] - t.c[i]);
        for (int i = 0; i < 4; ++i) c.c[i] = src.c[i] * d.c[i];
        if (s.p) c.c[3] = d.c[3];
        if (s.group == 2) c.c[3] *= std::min(1.0f, std::max(0.0f, (b.c[3] + f[3]) * f[2]));
        if (s.group == 3) c.c[3] *= b.c[3];
    }
    const float scale = s.group <= 0 ? d.c[3] : c.c[3];
    Rgba o = c;
    if (s.v == 1) {
        for (int i = 0; i < 4; ++i) o.c[i] = 1 + c.c[3] * (c.c[i] - 1);
        Outcome test = AlphaTest(o.c[3], k, s.g);
        if (test != Outcome::Drawn) return test;
    } else {
        Outcome test = AlphaTest(c.c[3], k, s.g);
        if (test != Outcome::Drawn) return test;
        for (int i = 0; i < 3; ++i) {
            if (s.v == 3) o.c[i] = 4 * c.c[i];
            if (s.v == 4 || s.v == 5) o.c[i] = c.c[i] * scale;
            if (s.v == 6) o.c[i] = 4 * c.c[i] * scale;
        }
    }
    *out = o;
    return Outcome::Drawn;
}

constexpr float kClear[4] = {13 / 255.0f, 250 / 255.0f, 7 / 255.0f, 3 / 255.0f};

// A render target of one row per constant set and one column per case, with the case textures bound.
class PixelShaderModel : public ::testing::Test {
protected:
    static constexpr int kRows = 72;

    void SetUp() override {
        ASSERT_TRUE(CreateTestDevice(&device_, &context_));
        D3D11_TEXTURE2D_DESC td = {};
        td.Width = kCaseCount;
        td.Height = kRows;
        td.MipLevels = 1;
        td.ArraySize = 1;
        td.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        td.SampleDesc.Count = 1;
        td.BindFlags = D3D11_BIND_RENDER_TARGET;
        ASSERT_EQ(device_->CreateTexture2D(&td, nullptr, &target_), S_OK);
        ASSERT_EQ(device_->CreateRenderTargetView(target_.get(), nullptr, &rtv_), S_OK);
        td.BindFlags = 0;
        td.Usage = D3D11_USAGE_STAGING;
        td.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        ASSERT_EQ(device_->CreateTexture2D(&td, nullptr, &staging_), S_OK);

        uint8_t texels[2][kCaseCount * 4];
        for (int i = 0; i < kCaseCount; ++i) {
            std::memcpy(texels[0] + 4 * i, kCases[i].texture, 4);
            std::memcpy(texels[1] + 4 * i, kCases[i].blend, 4);
        }
        for (int n = 0; n < 2; ++n) {
            D3D11_TEXTURE2D_DESC sd = td;
            sd.Height = 1;
            sd.Usage = D3D11_USAGE_DEFAULT;
            sd.CPUAccessFlags = 0;
            sd.BindFlags = D3D11_BIND_SHADER_RESOURCE;
            D3D11_SUBRESOURCE_DATA data = {texels[n], kCaseCount * 4, 0};
            ASSERT_EQ(device_->CreateTexture2D(&sd, &data, &textures_[n]), S_OK);
            ASSERT_EQ(device_->CreateShaderResourceView(textures_[n].get(), nullptr, &views_[n]), S_OK);
        }
        D3D11_SAMPLER_DESC smp = {};
        smp.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
        smp.AddressU = smp.AddressV = smp.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
        smp.MaxLOD = D3D11_FLOAT32_MAX;
        ASSERT_EQ(device_->CreateSamplerState(&smp, &sampler_), S_OK);

        // Vertex-stage base constants: a projection from target pixels to clip space.
        float vsBase[64] = {};
        float *projection = vsBase + 16;
        projection[0] = 2.0f / kCaseCount, projection[3] = -1;
        projection[5] = -2.0f / kRows, projection[7] = 1;
        projection[10] = 1;
        projection[15] = 1;
        ASSERT_TRUE(MakeConstantBuffer(vsBase, sizeof vsBase, &vsBase_));
        ASSERT_TRUE(MakeConstantBuffer(nullptr, 64, &psBase_));

        for (int type = 0; type < 3; ++type) ASSERT_TRUE(MakeStandardVertices(type));
        ASSERT_TRUE(MakeTransferVertices());

        D3D11_VIEWPORT viewport = {0, 0, float(kCaseCount), float(kRows), 0, 1};
        context_->RSSetViewports(1, &viewport);
        ID3D11RenderTargetView *rtv = rtv_.get();
        context_->OMSetRenderTargets(1, &rtv, nullptr);
        ID3D11ShaderResourceView *views[2] = {views_[0].get(), views_[1].get()};
        context_->PSSetShaderResources(0, 2, views);
        ID3D11SamplerState *samplers[2] = {sampler_.get(), sampler_.get()};
        context_->PSSetSamplers(0, 2, samplers);
        ID3D11Buffer *vsBuffers[1] = {vsBase_.get()};
        context_->VSSetConstantBuffers(1, 1, vsBuffers);
        ID3D11Buffer *psBuffers[1] = {psBase_.get()};
        context_->PSSetConstantBuffers(1, 1, psBuffers);
        context_->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_POINTLIST);
    }

    bool MakeConstantBuffer(const void *data, UINT size, ID3D11Buffer **buffer) {
        D3D11_BUFFER_DESC bd = {size, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER, 0, 0, 0};
        D3D11_SUBRESOURCE_DATA init = {data, 0, 0};
        return SUCCEEDED(device_->CreateBuffer(&bd, data ? &init : nullptr, buffer));
    }

    bool MakeBuffer(const std::vector<uint8_t> &bytes, ID3D11Buffer **buffer) {
        D3D11_BUFFER_DESC bd = {UINT(bytes.size()), D3D11_USAGE_DEFAULT, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
        D3D11_SUBRESOURCE_DATA init = {bytes.data(), 0, 0};
        return SUCCEEDED(device_->CreateBuffer(&bd, &init, buffer));
    }

    static void Put(std::vector<uint8_t> &out, const void *data, size_t size) {
        const uint8_t *p = static_cast<const uint8_t *>(data);
        out.insert(out.end(), p, p + size);
    }

    // Vertex type 0 (positions and colours), 1 (+ coordinates) or 2 (+ colour 1 and a second pair):
    // one point per case and row.
    bool MakeStandardVertices(int type) {
        std::vector<uint8_t> bytes;
        for (int row = 0; row < kRows; ++row) {
            for (int i = 0; i < kCaseCount; ++i) {
                const float position[4] = {i + 0.5f, row + 0.5f, 0, 1};
                const uint8_t *d = kCases[i].diffuse;
                const uint8_t bgra[4] = {d[2], d[1], d[0], d[3]};
                const float uv[2] = {(i + 0.5f) / kCaseCount, 0.5f};
                Put(bytes, position, 16);
                Put(bytes, bgra, 4);
                if (type == 2) Put(bytes, bgra, 4);
                if (type >= 1) Put(bytes, uv, 8);
                if (type == 2) Put(bytes, uv, 8);
            }
        }
        const InputLayoutDesc desc = BuiltInInputLayouts()[type];
        BaseCode vs = BaseEntry(kStandardVertexShader + type);
        return MakeBuffer(bytes, &vertices_[type]) &&
               SUCCEEDED(device_->CreateInputLayout(desc.elements.data(), UINT(desc.elements.size()), vs.data,
                                                    vs.size, &layouts_[type])) &&
               SUCCEEDED(device_->CreateVertexShader(vs.data, vs.size, nullptr, &vertexShaders_[type]));
    }

    bool MakeTransferVertices() {
        std::vector<uint8_t> bytes;
        for (int i = 0; i < kCaseCount; ++i) {
            const float v[6] = {(i + 0.5f) * 2 / kCaseCount - 1, 1 - 1.0f / kRows, (i + 0.5f) / kCaseCount, 0.5f,
                                (i + 0.5f) / kCaseCount, 0.5f};
            Put(bytes, v, sizeof v);
        }
        const InputLayoutDesc desc = BuiltInInputLayouts()[7];
        BaseCode vs = BaseEntry(kSimpleTransferVertexShader);
        return MakeBuffer(bytes, &vertices_[3]) &&
               SUCCEEDED(device_->CreateInputLayout(desc.elements.data(), UINT(desc.elements.size()), vs.data,
                                                    vs.size, &layouts_[3])) &&
               SUCCEEDED(device_->CreateVertexShader(vs.data, vs.size, nullptr, &vertexShaders_[3]));
    }

    // Draws with pixel shader `entry` over vertex set `set`, one row per constant set; returns the
    // target's bytes.
    std::vector<uint8_t> Draw(int entry, int set, const std::vector<Constants> &rows) {
        ComPtr<ID3D11PixelShader> ps;
        BaseCode code = BaseEntry(entry);
        EXPECT_EQ(device_->CreatePixelShader(code.data, code.size, nullptr, &ps), S_OK);
        context_->ClearRenderTargetView(rtv_.get(), kClear);
        const UINT strides[4] = {20, 28, 40, 24}, offset = 0;
        ID3D11Buffer *vb = vertices_[set].get();
        context_->IASetVertexBuffers(0, 1, &vb, &strides[set], &offset);
        context_->IASetInputLayout(layouts_[set].get());
        context_->VSSetShader(vertexShaders_[set].get(), nullptr, 0);
        context_->PSSetShader(ps.get(), nullptr, 0);
        for (size_t row = 0; row < rows.size(); ++row) {
            uint8_t psBase[64] = {};
            std::memcpy(psBase, rows[row].factor, 16);
            std::memcpy(psBase + 20, &rows[row].ref, 4);
            std::memcpy(psBase + 32, &rows[row].mode, 4);
            context_->UpdateSubresource(psBase_.get(), 0, nullptr, psBase, 0, 0);
            context_->Draw(kCaseCount, UINT(row * kCaseCount));
        }
        context_->CopyResource(staging_.get(), target_.get());
        std::vector<uint8_t> pixels(kCaseCount * kRows * 4);
        D3D11_MAPPED_SUBRESOURCE mapped;
        EXPECT_EQ(context_->Map(staging_.get(), 0, D3D11_MAP_READ, 0, &mapped), S_OK);
        for (int y = 0; y < kRows; ++y)
            std::memcpy(&pixels[y * kCaseCount * 4], static_cast<uint8_t *>(mapped.pData) + y * mapped.RowPitch,
                        kCaseCount * 4);
        context_->Unmap(staging_.get(), 0);
        return pixels;
    }

    // Compares one pixel with the model's outcome; returns a failure description or "".
    static std::string Compare(const uint8_t *pixel, Outcome outcome, const Rgba &expected) {
        char text[160];
        if (outcome == Outcome::Undecided) return "";
        if (outcome == Outcome::Discarded) {
            for (int i = 0; i < 4; ++i)
                if (pixel[i] != uint8_t(std::lround(kClear[i] * 255))) {
                    std::snprintf(text, sizeof text, "expected a discard, got %d %d %d %d", pixel[0], pixel[1],
                                  pixel[2], pixel[3]);
                    return text;
                }
            return "";
        }
        for (int i = 0; i < 4; ++i) {
            float want = std::min(1.0f, std::max(0.0f, expected.c[i])) * 255;
            if (std::fabs(pixel[i] - want) > 1.0f) {
                std::snprintf(text, sizeof text, "channel %d: got %d, expected %.2f (pixel %d %d %d %d)", i,
                              pixel[i], want, pixel[0], pixel[1], pixel[2], pixel[3]);
                return text;
            }
        }
        return "";
    }

    ComPtr<ID3D11Device> device_;
    ComPtr<ID3D11DeviceContext> context_;
    ComPtr<ID3D11Texture2D> target_, staging_, textures_[2];
    ComPtr<ID3D11RenderTargetView> rtv_;
    ComPtr<ID3D11ShaderResourceView> views_[2];
    ComPtr<ID3D11SamplerState> sampler_;
    ComPtr<ID3D11Buffer> vsBase_, psBase_, vertices_[4];
    ComPtr<ID3D11InputLayout> layouts_[4];
    ComPtr<ID3D11VertexShader> vertexShaders_[4];
};

// Alpha-test settings for the default variant (reference only) and the general one (every mode
// against references 0, 100/255 and 1), each with the factor colours the group reads.
std::vector<Constants> ConstantRows(const Variant &s) {
    std::vector<std::vector<float>> factors = {{0.5f, 0.5f, 0.5f, 0.5f}};
    if (s.group == 1) factors = {{1, 1, 1, 0.25f}, {1, 1, 1, 0.75f}, {1, 1, 1, 0}};
    if (s.group == 2) factors = {{0, 0, 1, 0}, {0, 0, 4, -0.5f}, {0, 0, 2, 0.25f}};
    std::vector<Constants> rows;
    for (const auto &f : factors) {
        auto add = [&](float ref, int mode) { rows.push_back({{f[0], f[1], f[2], f[3]}, ref, mode}); };
        if (!s.g) {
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
        const int set = s.group < 0 ? 0 : s.group == 0 ? 1 : 2;
        const std::vector<Constants> rows = ConstantRows(s);
        ASSERT_LE(int(rows.size()), kRows);
        const std::vector<uint8_t> pixels = Draw(entry, set, rows);
        for (size_t row = 0; row < rows.size(); ++row) {
            for (int i = 0; i < kCaseCount; ++i) {
                Rgba expected;
                Outcome outcome = Model(s, rows[row], kCases[i], &expected);
                std::string why = Compare(&pixels[(row * kCaseCount + i) * 4], outcome, expected);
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
        const std::vector<uint8_t> pixels = Draw(m.entry, 3, {Constants{}});
        for (int i = 0; i < kCaseCount; ++i) {
            Rgba colour = Unorm(kCases[i].texture), mask = Unorm(kCases[i].blend), expected = colour;
            Outcome outcome = Outcome::Drawn;
            if (m.channel < 0) {
                bool discard = m.reverse ? mask.c[0] < 0.999f : mask.c[0] > 0.001f;
                if (discard) outcome = Outcome::Discarded;
            } else if (m.channel < 4) {
                expected.c[3] = m.reverse ? mask.c[m.channel] : 1 - mask.c[m.channel];
            }
            EXPECT_EQ(Compare(&pixels[i * 4], outcome, expected), "") << "entry " << m.entry << ", case " << i;
        }
    }
}

}  // namespace
