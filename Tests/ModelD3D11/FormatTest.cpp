// The parts of the Direct3D 11 model renderer that need no device: vertex strides and packing, the
// work buffer's growth, and which model shaders a mesh selects.
#include "QuadModel.h"

namespace {

// Position, normal, two colours and two coordinate fields take 12 + 12 + 8 + 32 = 64 bytes. Four
// bones add 4 index bytes and 16 of weights, eight bones twice that, and the tangent flag adds 24.
// Types outside 0 to 2 get the rigid stride.
TEST(ModelD3D11Format, StridesByTangentFlagAndVertexType)
{
    const struct {
        int type, plain, tangent;
    } cases[] = {{0, 64, 88}, {1, 84, 108}, {2, 104, 128}, {3, 64, 88}, {-1, 64, 88}, {7, 64, 88}};
    for (const auto &c : cases) {
        EXPECT_EQ(c.plain, Model_D3D11_GetVertexStride(0, c.type)) << c.type;
        EXPECT_EQ(c.tangent, Model_D3D11_GetVertexStride(1, c.type)) << c.type;
    }
}

TEST(ModelD3D11Format, PackedVertexLayout)
{
    const float position[3] = {1, 2, 3}, normal[3] = {0, 1, 0}, uv0[2] = {0.25f, 0.5f}, uv1[2] = {0.75f, 1};
    const uint8_t diffuse[4] = {0x10, 0x20, 0x30, 0x40}, specular[4] = {1, 2, 3, 4};  // blue first
    const uint8_t bones[4] = {86, 1, 0, 255};
    const float weights[4] = {0.5f, 0.25f, 0.25f, 0};
    // Exactly one four-bone vertex, 64 + 20 bytes, so the packer has no room to spare.
    uint8_t vertex[84] = {};
    uint8_t *cursor = vertex;
    Model_D3D11_PackVertex(&cursor, position, normal, diffuse, specular, uv0, nullptr, nullptr, nullptr, bones, weights,
                           nullptr, nullptr);
    // The packer moves the cursor past what it wrote. Ending at 84 shows that the parts passed as
    // null take no space.
    ASSERT_EQ(vertex + 84, cursor);
    const float *f = reinterpret_cast<const float *>(vertex);
    EXPECT_EQ(3.0f, f[2]);
    // Float 4 is the normal's y: the normal starts at byte 12, right after the position.
    EXPECT_EQ(1.0f, f[4]);
    // Red and blue change places in both colours while green and alpha stay.
    const uint8_t rgba[8] = {0x30, 0x20, 0x10, 0x40, 3, 2, 1, 4};
    EXPECT_EQ(0, std::memcmp(vertex + 24, rgba, 8));
    // One coordinate set fills both fields; each ends with 1, 1.
    const float coords[8] = {0.25f, 0.5f, 1, 1, 0.25f, 0.5f, 1, 1};
    EXPECT_EQ(0, std::memcmp(vertex + 32, coords, 32));
    // Bone indices name rows: x 3, modulo 256.
    const uint8_t rows[4] = {2, 3, 0, 253};
    EXPECT_EQ(0, std::memcmp(vertex + 64, rows, 4));
    EXPECT_EQ(0, std::memcmp(vertex + 68, weights, 16));

    // The cursor has to go back to the start before each packing, or the next vertex would be
    // written past the array.
    cursor = vertex;
    Model_D3D11_PackVertex(&cursor, position, normal, diffuse, specular, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr, nullptr);
    // Missing coordinates become 0, 0, but the trailing 1, 1 of each field is still written.
    const float none[8] = {0, 0, 1, 1, 0, 0, 1, 1};
    EXPECT_EQ(0, std::memcmp(vertex + 32, none, 32)) << "no coordinate sets";
    cursor = vertex;
    Model_D3D11_PackVertex(&cursor, position, normal, diffuse, specular, uv0, uv1, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr);
    // Float 12 is byte 48, the start of the second coordinate field.
    EXPECT_EQ(0.75f, reinterpret_cast<const float *>(vertex)[12]) << "two sets: the second field takes set 1";
}

TEST(ModelD3D11Format, WorkBufferGrowsInSteps)
{
    // The work buffer is global, so one left by an earlier test is dropped first to start from
    // size 0.
    Model_D3D11_Terminate();
    EXPECT_EQ(0, Model_D3D11_SetupWorkBuffer(1));
    EXPECT_EQ(16400, ModelD3D11.WorkBufferSize);
    void *first = ModelD3D11.WorkBuffer;
    EXPECT_EQ(0, Model_D3D11_SetupWorkBuffer(16400));
    // A request that exactly fits keeps the buffer; one byte more moves on to the next step,
    // 32800.
    EXPECT_EQ(first, ModelD3D11.WorkBuffer);
    EXPECT_EQ(0, Model_D3D11_SetupWorkBuffer(16401));
    EXPECT_EQ(32800, ModelD3D11.WorkBufferSize);
    EXPECT_EQ(0, Model_D3D11_Terminate());
    EXPECT_EQ(nullptr, ModelD3D11.WorkBuffer);
    EXPECT_EQ(0, ModelD3D11.WorkBufferSize);
    // A request the allocator cannot meet leaves no buffer, and one near the int range does not wrap.
    EXPECT_EQ(-1, Model_D3D11_SetupWorkBuffer(0x7FFFFFF0));
    EXPECT_EQ(nullptr, ModelD3D11.WorkBuffer);
    EXPECT_EQ(0, Model_D3D11_SetupWorkBuffer(1));
    // A failed request does not block later ones: growth starts again from the first step.
    EXPECT_EQ(16400, ModelD3D11.WorkBufferSize);
    // There is no fixture to clean up here, so the test frees the buffer itself.
    Model_D3D11_Terminate();
}

TEST(ModelD3D11Shaders, SelectionBySlot)
{
    ASSERT_EQ(1, Graphics_D3D11_ShaderCode_Unpack());  // the light-combination tables
    // Each case copies this and changes its own fields, so no case affects another.
    MODEL_D3D11_SHADER_SELECTION lit = {};
    lit.Lighting = 1;
    const struct {
        const char *name;
        MODEL_D3D11_SHADER_SELECTION selection;
        // The pixel-lit pair is -1 when there is no light to evaluate. Otherwise its pixel slot
        // goes up by 2 for each light: 312 for one, 316 for three, 318 for four. The vertex-lit
        // pair covers three lights at most, so with four it is chosen from the first three types.
        int vs, ps, pixelLitVs, pixelLitPs;
    } cases[] = {
        {"one directional light", [&] { auto s = lit; s.LightCount = 1, s.LightTypes[0] = 3; return s; }(), 640, 2082, 0,
         312},
        {"two spot and one point lights", [&] { auto s = lit; s.LightCount = 3, s.LightTypes[0] = 2, s.LightTypes[1] = 1, s.LightTypes[2] = 1; return s; }(),
         636, 2080, 0, 316},
        {"four lights", [&] { auto s = lit; s.LightCount = 4, s.LightTypes[0] = s.LightTypes[1] = s.LightTypes[2] = 3; return s; }(),
         649, 2092, 0, 318},
        {"lighting on, no light", lit, 630, 2074, -1, -1},
        {"vertex type 3 as rigid, alpha test, fog 3",
         [&] { auto s = lit; s.AlphaTest = 1, s.Fog = 3; return s; }(), 630 + 60, 2075, -1, -1},
        {"material type 5 ignores fog and lights",
         [&] { auto s = lit; s.MaterialType = 5, s.Fog = 2, s.VertexType = 1, s.LightCount = 1, s.LightTypes[0] = 3; return s; }(),
         614, 562, -1, -1},
        {"outline of a four-bone normal-mapped mesh, fog 3",
         [&] { auto s = lit; s.Outline = 1, s.VertexType = 1, s.Tangent = 1, s.Fog = 3, s.AlphaTest = 1; return s; }(),
         591, 1625, -1, -1},
        {"unlit, second layer blend 2", [] { MODEL_D3D11_SHADER_SELECTION s = {}; s.LayerBlend = 3; return s; }(), 606,
         1630, -1, -1},
        {"unlit toon 1", [] { MODEL_D3D11_SHADER_SELECTION s = {}; s.MaterialType = 1, s.ToonQ = 1; return s; }(),
         606, 1618, -1, -1},
    };
    // The vertex slot is a base plus fog and mesh format, where the format is 2 x vertex type +
    // tangent. Lit slots leave 20 places per fog mode, so fog 3 adds 60 to 630. Material type 5 on
    // a four-bone mesh has format 2 and no fog: 606 + 4 x 2 = 614.
    for (const auto &c : cases) {
        // Left uninitialised on purpose of the check: the selection has to fill all four slots,
        // the -1 ones too.
        MODEL_D3D11_SHADER_SLOTS slots;
        Model_D3D11_SelectShaders(&c.selection, &slots);
        EXPECT_EQ(c.vs, slots.VertexShader) << c.name;
        EXPECT_EQ(c.ps, slots.PixelShader) << c.name;
        EXPECT_EQ(c.pixelLitVs, slots.PixelLitVertexShader) << c.name;
        EXPECT_EQ(c.pixelLitPs, slots.PixelLitPixelShader) << c.name;
    }
}

// The shaders the selection can reach for plain and skinned meshes exist in the package.
TEST(ModelD3D11Shaders, PackageHoldsTheBuiltVariants)
{
    // This loader returns 1 on success, unlike the set-up calls that return 0. The table is read
    // only after it.
    ASSERT_EQ(1, Graphics_D3D11_ModelShaderCode_Load());
    const D3D11_SHADER_CODE *code = D3D11ShaderCode.Model;
    // Three vertex types, each with and without tangents, make six formats.
    for (int format = 0; format < 6; ++format) {
        for (int f = 0; f < 4; ++f) {
            EXPECT_NE(nullptr, code[QV_MODEL_SHADER_OUTLINE_VS + f + 4 * format].Code);
            EXPECT_NE(nullptr, code[QV_MODEL_SHADER_UNLIT_VS + f + 4 * format].Code);
            // Up to three lights of three kinds, in any order, make 1 + 3 + 6 + 10 = 20
            // combinations. The last slot is 19 + 20 x (3 + 4 x 5) = 479, so 480 slots are covered
            // without gaps.
            for (int c = 0; c < 20; ++c) EXPECT_NE(nullptr, code[QV_MODEL_SHADER_VERTEX_LIT_VS + c + 20 * (f + 4 * format)].Code);
        }
    }
    for (int i = 0; i < 200; ++i) EXPECT_NE(nullptr, code[QV_MODEL_SHADER_VERTEX_LIT_PS + i].Code) << i;
    // Includes slots 1625 and 1630, which the selection test expects for an outline and an unlit
    // second layer.
    for (int i = 1624; i < 1634; ++i) EXPECT_NE(nullptr, code[i].Code) << i;
    // Four slots for each of the six formats; no light combination is needed, as the pixel stage
    // does the lighting.
    for (int i = 0; i < 24; ++i) EXPECT_NE(nullptr, code[QV_MODEL_SHADER_PIXEL_LIT_VS + i].Code) << i;
    for (int i = 0; i < 120; ++i) EXPECT_NE(nullptr, code[QV_MODEL_SHADER_PIXEL_LIT_PS + i].Code) << i;
    for (int i = 0; i < 96; ++i) EXPECT_NE(nullptr, code[QV_MODEL_SHADER_PIXEL_LIT_TOON1_PS + i].Code) << i;
    for (int i = 0; i < 36; ++i) EXPECT_NE(nullptr, code[QV_MODEL_SHADER_PIXEL_LIT_TOON2_PS + i].Code) << i;
}

} // namespace
