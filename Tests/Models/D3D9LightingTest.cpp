// The processor lighting of toon materials on the Direct3D 9 fixed-function road: full-brightness
// colours, what each toon type writes into the vertex colours and ramp coordinates, spot cones, and
// where the normal is renormalised. The lights and material are put straight into the back end's
// state cache, as the draw state set-up leaves them; no device is needed.
#include "../Direct3D9/D3D9TestSupport.h"
#include "Windows/QvModelD3D9.h"

#include "QvGraphics.h"

#include <cstring>
#include <memory>
#include <vector>

namespace {

using ModelD3D9MaxBright = BesideDirect3D9Run;

TEST_F(ModelD3D9MaxBright, FullBrightnessKeepsHueAndSaturation)
{
    const struct {
        float in[3], out[3];
    } cases[] = {
        {{0.2f, 0.4f, 0.1f}, {0.5f, 1.0f, 0.25f}},
        {{0.1f, 0.2f, 0.4f}, {0.25f, 0.5f, 1.0f}},
        {{0.8f, 0.2f, 0.4f}, {1.0f, 0.25f, 0.5f}},
        {{0.3f, 0.3f, 0.3f}, {1, 1, 1}},
        {{0, 0, 0}, {1, 1, 1}},
    };
    for (const auto &c : cases) {
        float r, g, b;
        Model_D3D9_ConvertRgbToMaxBright(c.in[0], c.in[1], c.in[2], &r, &g, &b);
        EXPECT_NEAR(c.out[0], r, 1e-6f) << c.in[0] << " " << c.in[1] << " " << c.in[2];
        EXPECT_NEAR(c.out[1], g, 1e-6f);
        EXPECT_NEAR(c.out[2], b, 1e-6f);
    }
}

// The lights, material and camera the lighting reads, restored after each test.
class ModelD3D9Lighting : public BesideDirect3D9Run {
protected:
    void SetUp() override
    {
        std::memcpy(saved.get(), &D3D9State, sizeof D3D9State);
        savedLightCount = GraphicsState.Lights.DeviceLightCount;
        savedView = GraphicsState.Camera.ViewF;
        GraphicsState.Lights.DeviceLightCount = 0;
        GraphicsState.Camera.ViewF = Identity();
        D3DMATERIAL9 &m = D3D9State.Material;
        m = D3DMATERIAL9();
        m.Diffuse = {1, 1, 1, 1};
        m.Ambient = {1, 1, 1, 1};
        m.Specular = {0, 0, 0, 1};
        const float ambient[4] = {0.2f, 0.1f, 0.0f, 0.0f};
        std::memcpy(D3D9State.Ambient, ambient, sizeof ambient);
    }
    void TearDown() override
    {
        std::memcpy(&D3D9State, saved.get(), sizeof D3D9State);
        GraphicsState.Lights.DeviceLightCount = savedLightCount;
        GraphicsState.Camera.ViewF = savedView;
    }

    static MATRIX4F Identity()
    {
        MATRIX4F m = {};
        for (int i = 0; i < 4; ++i) m.m[i][i] = 1.0f;
        return m;
    }

    static D3DLIGHT9 &AddLight(D3DLIGHTTYPE type, D3DVECTOR position, D3DVECTOR direction, D3DCOLORVALUE diffuse)
    {
        D3DLIGHT9 &light = D3D9State.Lights[GraphicsState.Lights.DeviceLightCount++];
        light = D3DLIGHT9();
        light.Type = type;
        light.Position = position;
        light.Direction = direction;
        light.Diffuse = diffuse;
        light.Attenuation0 = 1.0f;
        return light;
    }

private:
    std::unique_ptr<uint8_t[]> saved{new uint8_t[sizeof(D3D9_STATE_CACHE)]};
    int savedLightCount = 0;
    MATRIX4F savedView = {};
};

// One toon list of one vertex at `position` with `normal`, its fixed-function copy made.
struct TOON_VERTEX {
    MODELBASE_MESH_VERTEX Vertex = {};
    MODELBASE_MATERIAL Material = {};
    MODELBASE_MESH Mesh = {};
    MODELBASE_TLIST List = {};
    int VertexIndex = 0;
    alignas(16) float Source[8] = {};

    TOON_VERTEX(int type, D3DVECTOR position, D3DVECTOR normal)
    {
        Material.Type = type;
        Material.SphereMapTexture = -1;
        Mesh.Material = &Material;
        Mesh.TexCoordCount = 1;
        Mesh.VertexStride = sizeof Vertex;
        Mesh.Vertices = &Vertex;
        List.Mesh = &Mesh;
        List.VertexCount = 1;
        List.VertexIndexTable = &VertexIndex;
        List.Positions = Source;
        std::memcpy(Source, &position, 12);
        std::memcpy(Source + 4, &normal, 12);
        EXPECT_EQ(1, Model_D3D9_SetupFixedFunctionVertices(&List));
    }
    ~TOON_VERTEX() { Model_D3D9_FreeModelDrawData(&List); }

    void Light(int scaled = 0, const MATRIX4F *world = nullptr)
    {
        Model_D3D9_LightToonVertices(&List, static_cast<uint8_t>(scaled), world);
    }
    const uint8_t *At(int offset) const { return static_cast<const uint8_t *>(List.DrawData[0]) + offset; }
    // 0xAARRGGBB
    uint32_t Diffuse() const { return *reinterpret_cast<const uint32_t *>(At(24)); }
    uint32_t Specular() const { return *reinterpret_cast<const uint32_t *>(At(28)); }
    float Coordinate(int set, int axis = 0) const { return reinterpret_cast<const float *>(At(32 + 16 * set))[axis]; }
};

TEST_F(ModelD3D9Lighting, WithoutLightsOnlyTheAmbientTermIsLeft)
{
    TOON_VERTEX one(1, {0, 0, 0}, {0, 0, -1});
    one.Light();
    EXPECT_EQ(0xFFFFFFFFu, one.Diffuse()) << "the full material colour";
    EXPECT_FLOAT_EQ(0.2f, one.Coordinate(1)) << "the brightest channel of the ambient term";
    EXPECT_FLOAT_EQ(0.2f, one.Coordinate(1, 1));
    EXPECT_EQ(0.0f, one.Coordinate(2));

    TOON_VERTEX two(2, {0, 0, 0}, {0, 0, -1});
    two.Light();
    EXPECT_EQ(0xFF331900u, two.Diffuse()) << "255 x the ambient term";
    EXPECT_EQ(0xFF000000u, two.Specular());
    EXPECT_EQ(0.0f, two.Coordinate(1));

    // A type 2 channel stops at 254; type 1 reaches 255.
    D3D9State.Material.Emissive = {3, 3, 3, 0};
    two.Light();
    EXPECT_EQ(0xFFFEFEFEu, two.Diffuse());
}

TEST_F(ModelD3D9Lighting, ADirectionalLightByToonType)
{
    // Facing the light fully; the light's ambient adds to the ramp coordinate.
    D3DLIGHT9 &light = AddLight(D3DLIGHT_DIRECTIONAL, {}, {0, 0, 1}, {0.25f, 0.5f, 0.125f, 1});
    light.Ambient = {0.125f, 0.125f, 0.125f, 1};
    TOON_VERTEX one(1, {0, 0, 0}, {0, 0, -1});
    one.Light();
    EXPECT_EQ(0xFF7FFF3Fu, one.Diffuse()) << std::hex << one.Diffuse() << ": the hue at full brightness";
    EXPECT_FLOAT_EQ(0.725f, one.Coordinate(1)) << "green of G + diffuse + ambient";

    TOON_VERTEX two(2, {0, 0, 0}, {0.6f, 0, -0.8f});
    two.Material.SphereMapTexture = 0;
    two.Light();
    EXPECT_FLOAT_EQ(0.8f, two.Coordinate(1)) << "the intensity";
    // 255 x diffuse + 255 x (G + light ambient), per channel
    EXPECT_EQ(0xFF92B83Fu, two.Diffuse()) << std::hex << two.Diffuse();
    EXPECT_FLOAT_EQ(0.8f, two.Coordinate(2)) << "sphere u from the view-space normal";
    EXPECT_FLOAT_EQ(0.5f, two.Coordinate(2, 1));

    // Vertex colours take the material's place where the mesh says so.
    one.Vertex.Diffuse[2] = 0x80;  // red
    one.Vertex.Diffuse[1] = one.Vertex.Diffuse[0] = 0;
    one.Vertex.Diffuse[3] = 0x40;
    one.Mesh.UseVertexDiffuse = 1;
    one.Light();
    EXPECT_EQ(0x40400000u, one.Diffuse()) << std::hex << one.Diffuse();
}

TEST_F(ModelD3D9Lighting, SpotConesAndTheirEdges)
{
    // The light sits at z = -10 and shines along +z; the intensity of a type 2 vertex is the spot
    // factor (no attenuation, facing the light).
    const struct {
        const char *name;
        float theta, phi, x;
        float expected;
    } cases[] = {
        {"on the inner cone: interpolated to 1", 0.0f, 1.0f, 0.0f, 1.0f},
        {"just outside the outer cone", 0.1f, 0.2f, 2.0f, 0.0f},
        {"equal angles, on the edge", 0.0f, 0.0f, 0.0f, 0.0f},
        {"equal angles, inside", 0.5f, 0.5f, 0.0f, 1.0f},
    };
    for (const auto &c : cases) {
        GraphicsState.Lights.DeviceLightCount = 0;
        D3DLIGHT9 &light = AddLight(D3DLIGHT_SPOT, {0, 0, -10}, {0, 0, 1}, {1, 1, 1, 1});
        light.Theta = c.theta;
        light.Phi = c.phi;
        TOON_VERTEX two(2, {c.x, 0, 0}, {0, 0, -1});
        two.Light();
        EXPECT_NEAR(c.expected, two.Coordinate(1), c.x == 0.0f ? 1e-6f : 0.01f) << c.name;
    }
}

TEST_F(ModelD3D9Lighting, NormalsAreRenormalisedOnlyWhereSomethingMayScaleThem)
{
    AddLight(D3DLIGHT_DIRECTIONAL, {}, {0, 0, 1}, {1, 1, 1, 1});
    const MATRIX4F identity = Identity();
    const struct {
        const char *name;
        int scaled;
        const MATRIX4F *world;
        float intensity;
    } cases[] = {
        {"as stored", 0, nullptr, 2.0f},
        {"scaled", 1, nullptr, 1.0f},
        {"through a world matrix", 0, &identity, 1.0f},
    };
    for (const auto &c : cases) {
        TOON_VERTEX two(2, {0, 0, 0}, {0, 0, -2});
        two.Light(c.scaled, c.world);
        EXPECT_FLOAT_EQ(c.intensity, two.Coordinate(1)) << c.name;
    }
    // The world matrix places the vertex too: a point light behind it lights nothing.
    MATRIX4F moved = Identity();
    moved.m[3][2] = 20.0f;
    GraphicsState.Lights.DeviceLightCount = 0;
    AddLight(D3DLIGHT_POINT, {0, 0, 10}, {}, {1, 1, 1, 1});
    TOON_VERTEX two(2, {0, 0, 0}, {0, 0, -1});
    two.Light(0, &identity);
    EXPECT_FLOAT_EQ(0.0f, two.Coordinate(1)) << "the light is behind the face";
    two.Light(0, &moved);
    EXPECT_FLOAT_EQ(1.0f, two.Coordinate(1)) << "moved past the light, the face looks at it";
}

TEST_F(ModelD3D9Lighting, SpecularHighlightFacingTheEye)
{
    // Eye at the origin of view space, vertex straight ahead facing it, light from behind the eye.
    D3DLIGHT9 &light = AddLight(D3DLIGHT_DIRECTIONAL, {}, {0, 0, 1}, {0, 0, 0, 1});
    light.Specular = {0.5f, 0.25f, 0.0f, 1};
    D3D9State.Material.Specular = {1, 1, 1, 1};
    D3D9State.Material.Power = 8.0f;
    TOON_VERTEX one(1, {0, 0, 5}, {0, 0, -1});
    one.Light();
    EXPECT_FLOAT_EQ(0.5f, one.Coordinate(2)) << "the brightest channel of the highlight";
    EXPECT_EQ(0xFFFF7F00u, one.Specular()) << std::hex << one.Specular();
}

} // namespace
