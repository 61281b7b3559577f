// The base table's vertex shaders for the 3D vertex types: positions through the local-world, view
// and projection matrices land each point on its pixel, and both texture pairs go through the first
// texture matrix (the second pair read by the blend-texture pixel shaders).
#include <gtest/gtest.h>

#include "DrawSupport.h"

namespace {

// Draws one row of sixteen points for each vertex type from 3 to 6 and compares every pixel with a
// colour worked out on the CPU. The texture and constant buffers are bound once and shared by all
// the types, while the vertex bytes, input layout and shader pair are built anew in each pass.
// Points differ in colour and texel, so a slip in a matrix, a byte offset or a coordinate pair
// shows up at a particular point.
constexpr int kPoints = 16;

TEST(StandardVertexShaders, ThreeDimensionalTypesTransformPositionsAndCoordinates) {
    PointCanvas canvas;
    ASSERT_TRUE(canvas.Create(kPoints, 1));
    ID3D11Device *device = canvas.device.get();
    ID3D11DeviceContext *context = canvas.context.get();

    std::vector<uint8_t> texels;
    for (int i = 0; i < kPoints; ++i) {
        const uint8_t t[4] = {uint8_t(16 * i), uint8_t(255 - 16 * i), uint8_t(100 + 7 * i), uint8_t(255 - 5 * i)};
        Put(texels, t, 4);
    }
    ComPtr<ID3D11Texture2D> texture;
    ComPtr<ID3D11ShaderResourceView> view;
    ASSERT_TRUE(MakeTexture(device, kPoints, 1, texels.data(), texture, view));
    // Both slots hold the same texture, so only the coordinates decide which texel each sample
    // gets.
    ID3D11ShaderResourceView *views[2] = {view.get(), view.get()};
    context->PSSetShaderResources(0, 2, views);

    // world = (2x + 1, y, z + 3), view = world - (1, 0, 0), then pixels: x lands on i + 0.5.
    float vsBase[64] = {};
    // Point 0 has local x 0.25, which becomes 1.5 in the world, 0.5 in view and 0.5 / 8 - 1 =
    // -0.9375 in clip space, the centre of pixel 0. Depth is (0.2 + 3) * 0.1 = 0.32, inside the 0
    // to 1 clip range.
    const float projection[16] = {2.0f / kPoints, 0, 0, -1, 0, -2, 0, 1, 0, 0, 0.1f, 0, 0, 0, 0, 1};
    const float viewRows[12] = {1, 0, 0, -1, 0, 1, 0, 0, 0, 0, 1, 0};
    const float worldRows[12] = {2, 0, 0, 1, 0, 1, 0, 0, 0, 0, 1, 3};
    // A shader register holds four floats, so the projection starts at register 4, the view at 8
    // and the world at 11. The last two have three rows each and must stay adjacent.
    std::memcpy(vsBase + 16, projection, sizeof projection);
    std::memcpy(vsBase + 32, viewRows, sizeof viewRows);
    std::memcpy(vsBase + 44, worldRows, sizeof worldRows);
    // Texture matrix: u' = 2 u + 0.5 - 0.5, v' = v.
    float other[72] = {};
    // The two halves cancel only if the shader feeds equal values to the third and fourth columns.
    // For point 3, u = 3.5 / 32 doubles to 3.5 / 16, the centre of texel 3.
    const float textureRows[8] = {2, 0, 0.5f, -0.5f, 0, 1, 0, 0};
    std::memcpy(other + 48, textureRows, sizeof textureRows);
    float psBase[16] = {};
    psBase[5] = -1 / 255.0f;
    ComPtr<ID3D11Buffer> vsBuffer, otherBuffer, psBuffer;
    ASSERT_TRUE(MakeBuffer(device, D3D11_BIND_CONSTANT_BUFFER, vsBase, sizeof vsBase, &vsBuffer));
    ASSERT_TRUE(MakeBuffer(device, D3D11_BIND_CONSTANT_BUFFER, other, sizeof other, &otherBuffer));
    ASSERT_TRUE(MakeBuffer(device, D3D11_BIND_CONSTANT_BUFFER, psBase, sizeof psBase, &psBuffer));
    ID3D11Buffer *vsBuffers[2] = {vsBuffer.get(), otherBuffer.get()};
    context->VSSetConstantBuffers(1, 2, vsBuffers);
    ID3D11Buffer *ps1 = psBuffer.get();
    context->PSSetConstantBuffers(1, 1, &ps1);

    const std::vector<InputLayoutDesc> layouts = BuiltInInputLayouts();
    for (int type = 3; type <= 6; ++type) {
        // Coordinates 0 pick texel i, coordinates 1 texel 15 - i.
        std::vector<uint8_t> bytes;
        for (int i = 0; i < kPoints; ++i) {
            const float position[3] = {(i + 0.5f) / 2, 0.5f, 0.2f};
            const float other4[4] = {0, 0, 0, 1}, vector3[3] = {0, 0, -1};
            const uint8_t bgra[4] = {uint8_t(200 - 9 * i), uint8_t(50 + 12 * i), uint8_t(255 - 3 * i), uint8_t(250 - i)};
            const float uv0[2] = {(i + 0.5f) / kPoints / 2, 0.5f}, uv1[2] = {(15 - i + 0.5f) / kPoints / 2, 0.5f};
            Put(bytes, position, 12);
            if (type == 6) Put(bytes, other4, 16);
            // Type 5 carries one three-float vector and type 6 three. The order of these writes
            // has to follow the input layout, giving strides of 16, 24, 48 and 88 bytes for types
            // 3 to 6.
            for (int n = type == 5 ? 1 : type == 6 ? 3 : 0; n > 0; --n) Put(bytes, vector3, 12);
            Put(bytes, bgra, 4);
            if (type >= 5) Put(bytes, bgra, 4);
            if (type >= 4) Put(bytes, uv0, 8);
            if (type >= 5) Put(bytes, uv1, 8);
        }
        const InputLayoutDesc &desc = layouts[type];
        BaseCode vsCode = BaseEntry(kStandardVertexShader + type);
        const int psEntry = type == 3 ? UntexturedPixelShader(0, 0) : TexturedPixelShader(type == 4 ? 0 : 3, 0, 0, 0, 0);
        BaseCode psCode = BaseEntry(psEntry);
        ComPtr<ID3D11Buffer> vertices;
        ComPtr<ID3D11InputLayout> layout;
        ComPtr<ID3D11VertexShader> vs;
        ComPtr<ID3D11PixelShader> ps;
        ASSERT_TRUE(MakeBuffer(device, D3D11_BIND_VERTEX_BUFFER, bytes.data(), UINT(bytes.size()), &vertices));
        // Direct3D checks the layout against the input signature in the vertex shader's bytecode,
        // so both must belong to the same type.
        ASSERT_EQ(device->CreateInputLayout(desc.elements.data(), UINT(desc.elements.size()), vsCode.data, vsCode.size,
                                            &layout), S_OK);
        ASSERT_EQ(device->CreateVertexShader(vsCode.data, vsCode.size, nullptr, &vs), S_OK);
        ASSERT_EQ(device->CreatePixelShader(psCode.data, psCode.size, nullptr, &ps), S_OK);
        const UINT offset = 0;
        ID3D11Buffer *vb = vertices.get();
        context->IASetVertexBuffers(0, 1, &vb, &desc.stride, &offset);
        context->IASetInputLayout(layout.get());
        context->VSSetShader(vs.get(), nullptr, 0);
        context->PSSetShader(ps.get(), nullptr, 0);
        // Without a clear for each type, a draw that produced nothing could pass on the pixels of
        // the type before.
        canvas.Clear();
        context->Draw(kPoints, 0);
        const std::vector<uint8_t> pixels = canvas.Read();
        for (int i = 0; i < kPoints; ++i) {
            // The first colour follows the position and any vectors: 12 + 16 + 36 = 64 bytes in
            // for type 6, 12 + 12 = 24 for type 5. It is stored blue first, hence the swap below.
            const uint8_t *b = bytes.data() + i * desc.stride + (type == 6 ? 64 : type == 5 ? 24 : 12);
            const uint8_t rgba[4] = {b[2], b[1], b[0], b[3]};
            Rgba expected = Unorm(rgba);
            if (type >= 4) {
                // Types 5 and 6 take their colour through the second pair, so point 2 is
                // multiplied by texel 13, and its alpha also by that of texel 2 from the first
                // pair.
                const Rgba t = Unorm(&texels[4 * (type == 4 ? i : 15 - i)]);
                for (int k = 0; k < 4; ++k) expected.c[k] *= t.c[k];
                if (type >= 5) expected.c[3] *= texels[4 * i + 3] / 255.0f;  // blend texture's alpha
            }
            EXPECT_EQ(ComparePixel(&pixels[4 * i], Outcome::Drawn, expected), "") << "vertex type " << type << ", point " << i;
        }
    }
}

}  // namespace
