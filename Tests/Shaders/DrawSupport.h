// Drawing programs of the tables into a small target and reading it back, and the parts of the CPU
// model that the 2D and 3D programs share (alpha test and blend variant).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ShaderTestSupport.h"

// Predicts on the CPU what a shader should write to a pixel, and provides the Direct3D 11 target
// and resources to draw it for real. A colour goes through VariantOutput, which applies AlphaTest
// and the blend arithmetic, and ComparePixel then holds the result against bytes read from
// PointCanvas. The canvas must be created first; after that a caller clears, draws through the
// public context and reads back. Clearing and comparing share kClear, which is how a discarded
// pixel is recognised.
struct Rgba {
    float c[4];
};

inline Rgba Unorm(const uint8_t b[4]) { return {{b[0] / 255.0f, b[1] / 255.0f, b[2] / 255.0f, b[3] / 255.0f}}; }

enum class Outcome { Drawn, Discarded, Undecided };

// An alpha within rounding of a reference other than 0 or 1 is left undecided.
inline Outcome AlphaTest(float alpha, float ref, int mode, bool general) {
    // Equality at 0 or 1 counts as certain: alpha 0 against ref 0 is decided, while 0.50005
    // against 0.5 is not. This comes before the mode is looked at, so even a mode that discards
    // nothing can return Undecided.
    bool exact = alpha == ref && (ref == 0.0f || ref == 1.0f);
    if (std::fabs(alpha - ref) < 1e-4f && !exact) return Outcome::Undecided;
    bool discard;
    if (!general) {
        discard = alpha <= ref;
    } else {
        // Each case holds the condition for discarding, the opposite of the comparison that keeps
        // the pixel: mode 4 keeps alpha <= ref. Modes not listed keep everything.
        switch (mode) {
        case 2: discard = alpha >= ref; break;
        case 3: discard = alpha != ref; break;
        case 4: discard = alpha > ref; break;
        case 5: discard = alpha <= ref; break;
        case 6: discard = alpha == ref; break;
        case 7: discard = alpha < ref; break;
        default: discard = false;
        }
    }
    return discard ? Outcome::Discarded : Outcome::Drawn;
}

// The blend variant's output from colour c, with the alpha test where the variant runs it; `scale`
// is the alpha variants 4 to 6 multiply by.
inline Outcome VariantOutput(const Rgba &c, int v, float scale, float ref, int mode, bool general, Rgba *out) {
    Rgba o = c;
    if (v == 1) {
        // Fades from white to the colour by its alpha, and alpha itself goes through the same
        // formula. With alpha 0.5, red 0.2 becomes 1 + 0.5 * (0.2 - 1) = 0.6 and alpha becomes
        // 0.75, the value then tested. Reading from c rather than o keeps the factor unchanged
        // during the loop.
        for (int i = 0; i < 4; ++i) o.c[i] = 1 + c.c[3] * (c.c[i] - 1);
        Outcome test = AlphaTest(o.c[3], ref, mode, general);
        if (test != Outcome::Drawn) return test;
    } else {
        Outcome test = AlphaTest(c.c[3], ref, mode, general);
        // Leaves *out unwritten unless the pixel is drawn, so callers must check the outcome
        // before using it.
        if (test != Outcome::Drawn) return test;
        // Alpha is passed through unscaled, and variants without a case here keep their colour.
        // Results may exceed 1; ComparePixel clamps them.
        for (int i = 0; i < 3; ++i) {
            if (v == 3) o.c[i] = 4 * c.c[i];
            if (v == 4 || v == 5) o.c[i] = c.c[i] * scale;
            if (v == 6) o.c[i] = 4 * c.c[i] * scale;
        }
    }
    *out = o;
    return Outcome::Drawn;
}

// Whole 8-bit levels, so the target stores them exactly and a discard can be checked without
// tolerance.
constexpr float kClear[4] = {13 / 255.0f, 250 / 255.0f, 7 / 255.0f, 3 / 255.0f};

// A failure description, or "" when the pixel matches the model within `tolerance` levels.
inline std::string ComparePixel(const uint8_t *pixel, Outcome outcome, const Rgba &expected, float tolerance = 1.0f) {
    char text[160];
    // An undecided pixel counts as a match, because rounding could send the shader either way.
    if (outcome == Outcome::Undecided) return "";
    if (outcome == Outcome::Discarded) {
        for (int i = 0; i < 4; ++i)
            if (pixel[i] != uint8_t(std::lround(kClear[i] * 255))) {
                std::snprintf(text, sizeof text, "expected a discard, got %d %d %d %d", pixel[0], pixel[1], pixel[2],
                              pixel[3]);
                return text;
            }
        return "";
    }
    for (int i = 0; i < 4; ++i) {
        // Clamps as a UNORM target does: 4 * 0.3 = 1.2 is expected as 255.
        float want = std::min(1.0f, std::max(0.0f, expected.c[i])) * 255;
        if (std::fabs(pixel[i] - want) > tolerance) {
            std::snprintf(text, sizeof text, "channel %d: got %d, expected %.2f (pixel %d %d %d %d)", i, pixel[i], want,
                          pixel[0], pixel[1], pixel[2], pixel[3]);
            return text;
        }
    }
    return "";
}

// Appends raw bytes with no padding, so the caller's order and sizes must follow the input layout
// or constant buffer. The data must not lie inside out, which may reallocate.
inline void Put(std::vector<uint8_t> &out, const void *data, size_t size) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    out.insert(out.end(), p, p + size);
}

// With null data the buffer is created with undefined contents. Direct3D 11 requires constant
// buffer sizes to be multiples of 16.
inline bool MakeBuffer(ID3D11Device *device, UINT bind, const void *data, UINT size, ID3D11Buffer **buffer) {
    D3D11_BUFFER_DESC bd = {size, D3D11_USAGE_DEFAULT, bind, 0, 0, 0};
    D3D11_SUBRESOURCE_DATA init = {data, 0, 0};
    return SUCCEEDED(device->CreateBuffer(&bd, data ? &init : nullptr, buffer));
}

inline D3D11_TEXTURE2D_DESC Rgba8Texture(UINT width, UINT height, UINT bind) {
    D3D11_TEXTURE2D_DESC td = {};
    td.Width = width;
    td.Height = height;
    td.MipLevels = 1;
    td.ArraySize = 1;
    td.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    td.SampleDesc.Count = 1;
    td.BindFlags = bind;
    return td;
}

inline bool MakeTexture(ID3D11Device *device, UINT width, UINT height, const uint8_t *rgba,
                        ComPtr<ID3D11Texture2D> &texture, ComPtr<ID3D11ShaderResourceView> &view) {
    D3D11_TEXTURE2D_DESC td = Rgba8Texture(width, height, D3D11_BIND_SHADER_RESOURCE);
    // The row pitch is width * 4, so rgba must hold tightly packed rows, width * height * 4 bytes
    // in total.
    D3D11_SUBRESOURCE_DATA data = {rgba, width * 4, 0};
    return SUCCEEDED(device->CreateTexture2D(&td, &data, &texture)) &&
           SUCCEEDED(device->CreateShaderResourceView(texture.get(), nullptr, &view));
}

// A device and an RGBA8 target of width x height pixels, bound with a viewport over it; points
// drawn at pixel centres land on one pixel each.
class PointCanvas {
public:
    bool Create(int width, int height) {
        width_ = width;
        height_ = height;
        if (!CreateTestDevice(&device, &context)) return false;
        D3D11_TEXTURE2D_DESC td = Rgba8Texture(width, height, D3D11_BIND_RENDER_TARGET);
        if (FAILED(device->CreateTexture2D(&td, nullptr, &target_)) ||
            FAILED(device->CreateRenderTargetView(target_.get(), nullptr, &rtv_)))
            return false;
        // The staging copy reuses the target's description, since CopyResource needs matching size
        // and format. A staging texture allows no bind flags, so they are cleared.
        td.BindFlags = 0;
        td.Usage = D3D11_USAGE_STAGING;
        td.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        if (FAILED(device->CreateTexture2D(&td, nullptr, &staging_))) return false;
        D3D11_SAMPLER_DESC smp = {};
        smp.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
        smp.AddressU = smp.AddressV = smp.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
        smp.MaxLOD = D3D11_FLOAT32_MAX;
        if (FAILED(device->CreateSamplerState(&smp, &sampler_))) return false;
        // Fills slots 0 to 10 with the one point sampler, so lookups return single unblended
        // texels whichever of these slots a program uses.
        ID3D11SamplerState *samplers[11];
        for (ID3D11SamplerState *&s : samplers) s = sampler_.get();
        context->PSSetSamplers(0, 11, samplers);
        D3D11_VIEWPORT viewport = {0, 0, float(width), float(height), 0, 1};
        context->RSSetViewports(1, &viewport);
        ID3D11RenderTargetView *rtv = rtv_.get();
        context->OMSetRenderTargets(1, &rtv, nullptr);
        context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_POINTLIST);
        return true;
    }

    void Clear() { context->ClearRenderTargetView(rtv_.get(), kClear); }

    // The target's pixels, row after row.
    std::vector<uint8_t> Read() {
        // The target is not readable by the CPU, hence the copy; Map then waits until the GPU has
        // finished it. If mapping fails the result is empty, so check that before indexing.
        context->CopyResource(staging_.get(), target_.get());
        std::vector<uint8_t> pixels(size_t(width_) * height_ * 4);
        D3D11_MAPPED_SUBRESOURCE mapped;
        if (FAILED(context->Map(staging_.get(), 0, D3D11_MAP_READ, 0, &mapped))) return {};
        // RowPitch may be larger than width * 4, so rows are copied one at a time. In the packed
        // result, pixel (3, 2) of an 8-wide target starts at (2 * 8 + 3) * 4 = 76.
        for (int y = 0; y < height_; ++y)
            std::memcpy(&pixels[size_t(y) * width_ * 4], static_cast<uint8_t *>(mapped.pData) + y * mapped.RowPitch,
                        size_t(width_) * 4);
        context->Unmap(staging_.get(), 0);
        return pixels;
    }

    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;

private:
    int width_ = 0, height_ = 0;
    ComPtr<ID3D11Texture2D> target_, staging_;
    ComPtr<ID3D11RenderTargetView> rtv_;
    ComPtr<ID3D11SamplerState> sampler_;
};
