// Pairs of the standard 3D table draw points through real transforms, lights, shadow maps and fog;
// the pixels read back must match a CPU model of what the programs compute.
#include <gtest/gtest.h>

#include <array>

#include "DrawSupport.h"

namespace {

// One column per point and one row per set of constants.
constexpr int kPoints = 16, kRows = 3;

struct Vec3 {
    float x, y, z;
};
Vec3 operator+(Vec3 a, Vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
Vec3 operator-(Vec3 a, Vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vec3 operator*(Vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float Dot(Vec3 a, Vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// The vector must not be zero, as its length is a divisor.
Vec3 Normalize(Vec3 a) { return a * (1 / std::sqrt(Dot(a, a))); }
// Reads three consecutive floats, so it also takes the first three of a four-float register.
Vec3 At(const float *f) { return {f[0], f[1], f[2]}; }
float Saturate(float x) { return std::min(1.0f, std::max(0.0f, x)); }

struct Point {
    float z;
    Vec3 normal;
    uint8_t colour0[4], colour1[4], texel[4];
};

// Depends on nothing but the index, so that SetUp and Model arrive at the same point without
// sharing storage. The byte formulas stay within 0..255 for indices up to 15; from 16 on some
// would wrap.
Point MakePoint(int i) {
    Point p;
    // Depths run from 1 to 15 in a scattered order: points 0, 1, 2 and 3 get 1, 8, 15 and 7.
    p.z = float(1 + (i * 7) % 15);
    // Deliberately not of unit length, so the programs' own normalization is tested too.
    p.normal = {std::sin(i * 0.9f), std::cos(i * 1.3f) * 0.8f, -1.0f - 0.1f * i};
    const uint8_t c0[4] = {uint8_t(40 + 13 * i), uint8_t(250 - 11 * i), uint8_t(90 + 7 * i), uint8_t(255 - 9 * i)};
    const uint8_t c1[4] = {uint8_t(200 - 5 * i), uint8_t(30 + 12 * i), uint8_t(128), uint8_t(255)};
    // Point 3 has the one texel with zero alpha.
    const uint8_t tx[4] = {uint8_t(255 - 15 * i), uint8_t(60 + 9 * i), uint8_t(17 * i), uint8_t(i == 3 ? 0 : 255 - 13 * i)};
    std::memcpy(p.colour0, c0, 4);
    std::memcpy(p.colour1, c1, 4);
    std::memcpy(p.texel, tx, 4);
    return p;
}

enum class Set { ShadowMap, Unlit, ThreeLight, SixLight };

// The fog field is 0 for none, 1 exponential, 2 squared exponential and 3 linear. Here a selects
// the alpha-test form and v the output variant. The lights must be in non-increasing order,
// because CombinationIndex knows no other and its -1 would lead Entries to a wrong shader.
struct Pair {
    Set set;
    int fog, shadow, a, v;
    std::vector<int> lights;  // light types of the combination, 0 none 1 point 2 spot 3 directional
};

// Constant buffers as float arrays in their register layout.
struct Scene {
    // In common, six lights of 28 floats fill 0 to 167, the material starts at 168 and the fog at
    // 184. In vsBase, the projection is at 16, the view at 32, the world at 44 and the colour
    // sources at 60. The shadow array has 8 floats per map, and other starts with the three shadow
    // matrices.
    float common[192] = {}, vsBase[64] = {}, other[72] = {}, psBase[kRows][16] = {}, shadow[24] = {};
    float vsSource[kRows][3] = {};  // diffuse source, specular source, specular on, per row
    uint8_t shadowMap[3] = {77, 153, 0};

    Scene() {
        for (int n = 0; n < 6; ++n) {
            // As Model reads a light: position at 4, squared range at 7, direction at 8, spot
            // exponent at 11, diffuse at 12, spot cutoff cosine at 15, specular at 16, spot scale
            // at 19, ambient at 20, and the constant, linear and squared attenuation terms at 24
            // to 26.
            float *l = common + 28 * n;
            const float values[27] = {0, 0, 0, 0,
                                      2.0f + 3 * n, 1.0f + n, -4.0f + 2 * n, n == 4 ? 60.0f : 10000.0f,
                                      0, 0, 0, 1.0f + 0.5f * n,
                                      0.5f, 0.4f - 0.03f * n, 0.3f + 0.04f * n, 0.7f,
                                      0.3f, 0.25f, 0.2f + 0.02f * n, 4.0f,
                                      0.02f * n, 0.03f, 0.01f, 1,
                                      1, 0.02f, 0.0005f * (n + 1)};
            std::memcpy(l, values, sizeof values);
            // Has to follow the copy above, which writes zeros where the direction goes.
            Vec3 d = Normalize({0.2f - 0.1f * n, -0.3f + 0.05f * n, 1});
            l[8] = d.x, l[9] = d.y, l[10] = d.z;
        }
        // Diffuse colour, specular colour, a colour added once to the lit sum, then the specular
        // exponent, 12.
        const float material[16] = {0.8f, 0.6f, 0.4f, 0.7f, 0.9f, 0.9f, 0.9f, 1, 0.05f, 0.06f, 0.07f, 1, 12, 0, 0, 0};
        std::memcpy(common + 168, material, sizeof material);
        // Linear fog start and slope, density, the base of the exponentials, then the fog colour.
        // At view depth 35, linear fog leaves 1 - 35/60, about 0.42 of the colour.
        const float fog[8] = {1, -1 / 60.0f, 0.02f, 2.7182817f, 0.2f, 0.3f, 0.5f, 1};
        std::memcpy(common + 184, fog, sizeof fog);
        // Projection from view space to the target's pixels; depth 0.01 z.
        float *projection = vsBase + 16;
        projection[0] = 2.0f / kPoints, projection[3] = -1;
        projection[5] = -2.0f / kRows, projection[7] = 1;
        projection[10] = 0.01f;
        projection[15] = 1;
        // Together with the world matrix below, this maps object depth z to 2z + 10 in world space
        // and 2z + 5 in view space. Depths 1 to 15 thus become view depths 7 to 35, which the
        // projection keeps within 0..1.
        const float view[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, -5};
        const float world[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, 10};
        std::memcpy(vsBase + 32, view, sizeof view);
        std::memcpy(vsBase + 44, world, sizeof world);
        // Some points are meant to fall outside a map. The second map covers x from 4 to 12 only,
        // and in the third point 0, at world depth 12, gets 12/30 - 0.5 = -0.1.
        const float shadowMatrices[48] = {1 / 8.0f, 0, 0, -1, 0, 0.5f, 0, -1, 0, 0, 1 / 40.0f, 0, 0, 0, 0, 1,
                                          0.25f, 0, 0, -2, 0, 0, 0, 0, 0, 0, 1 / 50.0f, 0, 0, 0, 0, 1,
                                          1 / 16.0f, 0, 0, 0, 0, 1 / 3.0f, 0, 0, 0, 0, 1 / 30.0f, -0.5f, 0, 0, 0, 1};
        std::memcpy(other, shadowMatrices, sizeof shadowMatrices);
        const float textureMatrix[8] = {1, 0, 0, 0, 0, 1, 0, 0};
        std::memcpy(other + 48, textureMatrix, sizeof textureMatrix);
        // Per map: bias, width of the soft edge, then a minimum for each of the first three
        // lights. A minimum of 1 exempts that light, so the first map spares the second light, the
        // second map the third, and the third map the first.
        const float shadowData[24] = {0.05f, 0.1f, 0, 1, 0, 0, 0, 0, -0.1f, 0.2f, 0, 0, 1, 0, 0, 0,
                                      0.02f, 0.05f, 1, 0, 0, 0, 0, 0};
        std::memcpy(shadow, shadowData, sizeof shadowData);
        // Rows: vertex colours with no test; material colours with a test at 100/255 and the texture's
        // alpha ignored; texture colour ignored and specular off.
        const float rows[kRows][10] = {{1, 1, 1, -1 / 255.0f, 5, 0, 0, 0, 0, 5},
                                       {0, 0, 1, 100 / 255.0f, 7, 0, 0, 0, 1, 7},
                                       {1, 0, 0, 100 / 255.0f, 4, 1, 1, 1, 0, 4}};
        for (int r = 0; r < kRows; ++r) {
            // Each row splits into 3 floats of colour sources, the reference, the mode and 4
            // floats of texture channels to ignore.
            std::memcpy(vsSource[r], rows[r], 12);
            psBase[r][5] = rows[r][3];
            // The shader's buffer holds an integer here, so the value is converted and its bits
            // are copied rather than stored as a float.
            int mode = int(rows[r][4]);
            std::memcpy(&psBase[r][8], &mode, 4);
            std::memcpy(&psBase[r][12], &rows[r][5], 16);
        }
    }
};

// Follows one point through the vertex and pixel programs: to world and view space, then colour,
// alpha test and fog. It returns early for a discarded point and then leaves *out unset.
Outcome Model(const Scene &sc, const Pair &pair, int row, int i, Rgba *out) {
    const Point pt = MakePoint(i);
    const float *lw = sc.vsBase + 44, *vw = sc.vsBase + 32, *c = sc.common;
    const Vec3 pos = {i + 0.5f, row + 0.5f, pt.z};
    // Each matrix row is a direction in three floats followed by its translation.
    const Vec3 world = {Dot(At(lw), pos) + lw[3], Dot(At(lw + 4), pos) + lw[7], Dot(At(lw + 8), pos) + lw[11]};
    const Vec3 p = {Dot(At(vw), world) + vw[3], Dot(At(vw + 4), world) + vw[7], Dot(At(vw + 8), world) + vw[11]};
    const float *source = sc.vsSource[row];
    // The vertex stage chooses between the vertex colour and the material's, alpha included.
    const Rgba d = source[0] > 0.5f ? Unorm(pt.colour0) : Rgba{{c[168], c[169], c[170], c[171]}};
    const float *ignore = &sc.psBase[row][12];
    const float ref = sc.psBase[row][5];
    int mode;
    // Reads back the integer bits that Scene stored among the floats.
    std::memcpy(&mode, &sc.psBase[row][8], 4);
    Rgba t = Unorm(pt.texel);

    if (pair.set == Set::ShadowMap) {
        float alpha = std::max(t.c[3], ignore[3]) * d.c[3];
        // The test comes before any output: a discarded point writes no depth, and a drawn one has
        // its projected depth, 0.01 times view depth, in red.
        Outcome test = AlphaTest(alpha, ref, mode, pair.a);
        if (test != Outcome::Drawn) return test;
        *out = {{0.01f * p.z, 0, 0, alpha}};
        return Outcome::Drawn;
    }
    // An ignore value of 1 forces the channel to 1, and 0 leaves the texel as it is.
    for (int k = 0; k < 4; ++k) t.c[k] = std::max(t.c[k], ignore[k]);
    // Comes after the ignore step, so an ignored texture colour turns black in the inverting
    // variants.
    if (pair.v == 2 || pair.v == 5)
        for (int k = 0; k < 3; ++k) t.c[k] = 1 - t.c[k];
    Rgba colour = {{0, 0, 0, t.c[3] * d.c[3]}};
    if (pair.set == Set::Unlit) {
        for (int k = 0; k < 3; ++k) colour.c[k] = t.c[k] * d.c[k];
    } else {
        // The third source value is a switch: 0 removes the specular part whichever colour was
        // chosen.
        const Vec3 sp = (source[1] > 0.5f ? At(Unorm(pt.colour1).c) : At(c + 172)) * source[2];
        // Normals take the same matrices as positions, without the translation and not as an
        // inverse transpose. The world matrix doubles z, so point 0's (0, 0.8, -1) becomes (0,
        // 0.8, -2) before it is normalized.
        const Vec3 n1 = {Dot(At(lw), pt.normal), Dot(At(lw + 4), pt.normal), Dot(At(lw + 8), pt.normal)};
        const Vec3 n = Normalize({Dot(At(vw), n1), Dot(At(vw + 4), n1), Dot(At(vw + 8), n1)});
        // The eye is at the origin of view space, so the direction to it is the negated position.
        const Vec3 v = Normalize(p * -1);
        float shadowOf[3] = {1, 1, 1};
        if (pair.shadow) {
            float s[3];
            for (int k = 0; k < 3; ++k) {
                // Shadow matrices start from the world position, whereas the lights below work in
                // view space.
                const float *m = sc.other + 16 * k;
                const Vec3 q = {Dot(At(m), world) + m[3], Dot(At(m + 4), world) + m[7], Dot(At(m + 8), world) + m[11]};
                const float *data = sc.shadow + 8 * k;
                // Points outside the map's volume count as fully lit.
                if (std::fabs(q.x) > 1 || std::fabs(q.y) > 1 || q.z < 0 || q.z > 1) {
                    s[k] = 1;
                } else {
                    // A smooth step from lit to shadowed across the soft edge. For the first map
                    // at depth 0.4, x is (0.302 + 0.05 - 0.4 + 0.1) / 0.1 = 0.52, and the result
                    // is 0.52 * 0.52 * (3 - 1.04), about 0.53.
                    float x = Saturate((sc.shadowMap[k] / 255.0f + data[0] - q.z + data[1]) / data[1]);
                    s[k] = x * x * (3 - 2 * x);
                }
            }
            // The maps multiply, so a light is as dark as all of them together make it, but no map
            // takes it below that map's minimum for the light.
            for (int l = 0; l < 3; ++l)
                for (int k = 0; k < 3; ++k) shadowOf[l] *= std::max(s[k], sc.shadow[8 * k + 2 + l]);
        }
        Vec3 diffuse = {0, 0, 0}, specular = {0, 0, 0};
        for (int l = 0; l < int(pair.lights.size()); ++l) {
            const int type = pair.lights[l];
            if (type == 0) continue;
            const float *light = c + 28 * l;
            Vec3 toLight;
            float att = 1;
            if (type == 3) {
                // The stored direction is the way the light travels, hence the sign. Directional
                // lights keep an attenuation of 1 and have no range.
                toLight = At(light + 8) * -1;
            } else {
                const Vec3 delta = At(light + 4) - p;
                const float d2 = Dot(delta, delta), dist = std::sqrt(d2);
                toLight = delta * (1 / dist);
                // The range is compared squared. For the first light at distance 10 the result is
                // 1 / (1 + 0.2 + 0.05) = 0.8.
                att = d2 > light[7] ? 0 : 1 / (light[24] + light[25] * dist + light[26] * d2);
                if (type == 2) {
                    float cosine = Dot(toLight * -1, At(light + 8));
                    // The inner clamp keeps a negative base out of pow. With cutoff 0.7, scale 4
                    // and exponent 1, a cosine of 0.8 gives 0.4, and from 0.95 on the cone is at
                    // full strength.
                    att *= std::min(1.0f, std::pow(std::max(0.0f, cosine - light[15]) * light[19], light[11]));
                }
            }
            // Only the first three lights can be shadowed, also in the six-light set.
            const float sh = l < 3 ? shadowOf[l] : 1;
            const float lambert = Saturate(Dot(n, toLight));
            const Vec3 dl = {d.c[0] * light[12], d.c[1] * light[13], d.c[2] * light[14]};
            // The light's ambient colour fades with distance but is not shadowed, so it stays
            // outside the product with sh.
            diffuse = diffuse + (dl * (lambert * sh) + At(light + 20)) * att;
            const Vec3 h = Normalize(v + toLight);
            // The clamp avoids pow on a negative base. The lambert term plays no part here, so a
            // highlight does not depend on it.
            const float power = std::pow(std::max(Dot(n, h), 0.0f), c[180]);
            specular = specular + At(light + 16) * (att * power * sh);
        }
        diffuse = diffuse + At(c + 176);
        // The texture scales the diffuse sum only; specular light is added on top in its own
        // colour. The diffuse colour is already inside the sum.
        colour.c[0] = t.c[0] * diffuse.x + specular.x * sp.x;
        colour.c[1] = t.c[1] * diffuse.y + specular.y * sp.y;
        colour.c[2] = t.c[2] * diffuse.z + specular.z * sp.z;
    }
    Rgba o;
    // Fog is applied to the variant's output, so the alpha test sees an unfogged colour and alpha
    // passes through unchanged.
    Outcome test = VariantOutput(colour, pair.v, d.c[3], ref, mode, pair.a, &o);
    if (test != Outcome::Drawn) return test;
    float fog = 1;
    const float density = c[186], e = c[187];
    // Exponential fog is e to the power -(depth * density). At view depth 35 that is e^-0.7, about
    // 0.50, and the squared form below gives e^-0.49, about 0.61.
    if (pair.fog == 1) fog = 1 / std::pow(e, p.z * density);
    if (pair.fog == 2) fog = 1 / std::pow(e, (p.z * density) * (p.z * density));
    if (pair.fog == 3) fog = p.z * c[185] + c[184];
    fog = Saturate(fog);
    for (int k = 0; k < 3; ++k) o.c[k] = c[188 + k] + fog * (o.c[k] - c[188 + k]);
    *out = o;
    return Outcome::Drawn;
}

// Index of a non-increasing sequence among all of its length over values below `limit`, ascending.
int CombinationIndex(const std::vector<int> &wanted, int limit) {
    std::vector<int> seq(wanted.size(), 0);
    for (int index = 0;;) {
        bool nonIncreasing = true;
        for (size_t i = 1; i < seq.size(); ++i) nonIncreasing = nonIncreasing && seq[i - 1] >= seq[i];
        if (nonIncreasing) {
            if (seq == wanted) return index;
            ++index;
        }
        // Carries: trailing positions at the highest value go back to 0, and running out of
        // positions means that every sequence has been seen.
        int i = int(seq.size()) - 1;
        while (i >= 0 && seq[i] == limit - 1) seq[i--] = 0;
        if (i < 0) return -1;
        ++seq[i];
    }
}

// Table entries of a pair.
std::pair<int, int> Entries(const Pair &p) {
    // Runs from 0 to 13, which is why pixel-shader blocks are 14 long.
    const int psVariant = p.a + 2 * p.v;
    switch (p.set) {
    case Set::ShadowMap:
        return {2360, 2526 + p.a};
    case Set::Unlit:
        return {2362 + p.fog, 2528 + psVariant};
    case Set::ThreeLight: {
        std::vector<int> classes;
        // Three-light pixel shaders do not tell point from spot lights, so 20 vertex combinations
        // share 10 pixel ones. For {3, 2, 1} the classes are {2, 1, 1}; the indices are 14 and 6,
        // and with all other fields 0 the entries are 2380 and 2626.
        for (int type : p.lights) classes.push_back(type == 3 ? 2 : type == 0 ? 0 : 1);
        int c3v = CombinationIndex(p.lights, 4), c3p = CombinationIndex(classes, 3);
        return {2366 + c3v + 20 * (p.fog + 4 * p.shadow), 2542 + psVariant + 14 * (c3p + 10 * p.shadow)};
    }
    case Set::SixLight:
        // The vertex shader does not depend on the lights here; the pixel shader has one block for
        // each of the 84 combinations.
        return {p.fog + 4 * p.shadow, 8 + psVariant + 14 * (CombinationIndex(p.lights, 4) + 84 * p.shadow)};
    }
    return {-1, -1};
}

class Standard3DModel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(canvas_.Create(kPoints, kRows));
        ID3D11Device *device = canvas_.device.get();
        ID3D11DeviceContext *context = canvas_.context.get();
        std::vector<uint8_t> vertices, texels;
        for (int row = 0; row < kRows; ++row) {
            for (int i = 0; i < kPoints; ++i) {
                const Point p = MakePoint(i);
                const float position[3] = {i + 0.5f, row + 0.5f, p.z};
                const uint8_t c0[4] = {p.colour0[2], p.colour0[1], p.colour0[0], p.colour0[3]};
                const uint8_t c1[4] = {p.colour1[2], p.colour1[1], p.colour1[0], p.colour1[3]};
                const float uv[4] = {(i + 0.5f) / kPoints, 0.5f, (i + 0.5f) / kPoints, 0.5f};
                Put(vertices, position, 12);
                // Copies the three floats of the normal directly, so Vec3 must stay three floats
                // in this order.
                Put(vertices, &p.normal, 12);
                Put(vertices, c0, 4);
                Put(vertices, c1, 4);
                Put(vertices, uv, 16);
                // The texture is a single row that all target rows sample, so its texels are
                // collected once.
                if (row == 0) Put(texels, p.texel, 4);
            }
        }
        ASSERT_TRUE(MakeBuffer(device, D3D11_BIND_VERTEX_BUFFER, vertices.data(), UINT(vertices.size()), &vertices_));
        ASSERT_TRUE(MakeTexture(device, kPoints, 1, texels.data(), textures_[0], views_[0]));
        for (int k = 0; k < 3; ++k) {
            const uint8_t v = scene_.shadowMap[k];
            // All four texels are equal, so the value read does not depend on where or how the map
            // is filtered.
            const uint8_t map[16] = {v, 0, 0, 255, v, 0, 0, 255, v, 0, 0, 255, v, 0, 0, 255};
            ASSERT_TRUE(MakeTexture(device, 2, 2, map, textures_[1 + k], views_[1 + k]));
        }
        ASSERT_TRUE(MakeBuffer(device, D3D11_BIND_CONSTANT_BUFFER, scene_.common, sizeof scene_.common, &common_));
        ASSERT_TRUE(MakeBuffer(device, D3D11_BIND_CONSTANT_BUFFER, scene_.vsBase, sizeof scene_.vsBase, &vsBase_));
        ASSERT_TRUE(MakeBuffer(device, D3D11_BIND_CONSTANT_BUFFER, scene_.other, sizeof scene_.other, &other_));
        ASSERT_TRUE(MakeBuffer(device, D3D11_BIND_CONSTANT_BUFFER, scene_.psBase[0], 64, &psBase_));
        ASSERT_TRUE(MakeBuffer(device, D3D11_BIND_CONSTANT_BUFFER, scene_.shadow, sizeof scene_.shadow, &shadow_));
        const InputLayoutDesc desc = BuiltInInputLayouts()[5];
        // This one layout serves every pair, which relies on the other vertex shaders having a
        // matching input signature.
        BaseCode vs = Standard3DEntry(2362);
        ASSERT_EQ(device->CreateInputLayout(desc.elements.data(), UINT(desc.elements.size()), vs.data, vs.size, &layout_),
                  S_OK);
        ID3D11Buffer *vsBuffers[3] = {common_.get(), vsBase_.get(), other_.get()};
        context->VSSetConstantBuffers(0, 3, vsBuffers);
        ID3D11Buffer *psBuffers[3] = {common_.get(), psBase_.get(), shadow_.get()};
        context->PSSetConstantBuffers(0, 3, psBuffers);
        ID3D11ShaderResourceView *slot0 = views_[0].get();
        context->PSSetShaderResources(0, 1, &slot0);
        ID3D11ShaderResourceView *maps[3] = {views_[1].get(), views_[2].get(), views_[3].get()};
        context->PSSetShaderResources(8, 3, maps);
        const UINT stride = 48, offset = 0;
        ID3D11Buffer *vb = vertices_.get();
        context->IASetVertexBuffers(0, 1, &vb, &stride, &offset);
        context->IASetInputLayout(layout_.get());
    }

    // Draws the pair, one row per constant row; checks every pixel against the model.
    void Check(const Pair &pair, int *failures) {
        // A failed ASSERT leaves this method only; the test then goes on with the next pair, and
        // the failure counter is not raised.
        ID3D11Device *device = canvas_.device.get();
        ID3D11DeviceContext *context = canvas_.context.get();
        const std::pair<int, int> entries = Entries(pair);
        BaseCode vsCode = Standard3DEntry(entries.first), psCode = Standard3DEntry(entries.second);
        ComPtr<ID3D11VertexShader> vs;
        ComPtr<ID3D11PixelShader> ps;
        ASSERT_EQ(device->CreateVertexShader(vsCode.data, vsCode.size, nullptr, &vs), S_OK) << entries.first;
        ASSERT_EQ(device->CreatePixelShader(psCode.data, psCode.size, nullptr, &ps), S_OK) << entries.second;
        context->VSSetShader(vs.get(), nullptr, 0);
        context->PSSetShader(ps.get(), nullptr, 0);
        canvas_.Clear();
        for (int row = 0; row < kRows; ++row) {
            // Sets the row's colour sources in the buffer's copy. Model takes them from vsSource
            // instead, so what an earlier row left here does not affect it.
            std::memcpy(scene_.vsBase + 60, scene_.vsSource[row], 12);
            context->UpdateSubresource(vsBase_.get(), 0, nullptr, scene_.vsBase, 0, 0);
            context->UpdateSubresource(psBase_.get(), 0, nullptr, scene_.psBase[row], 0, 0);
            context->Draw(kPoints, UINT(row * kPoints));
        }
        const std::vector<uint8_t> pixels = canvas_.Read();
        for (int row = 0; row < kRows; ++row) {
            for (int i = 0; i < kPoints; ++i) {
                Rgba expected;
                Outcome outcome = Model(scene_, pair, row, i, &expected);
                // Lighting runs through exp2/log2 and reciprocal square roots on the device.
                std::string why = ComparePixel(&pixels[(row * kPoints + i) * 4], outcome, expected, 2.0f);
                if (!why.empty() && ++*failures <= 20)
                    ADD_FAILURE() << "vertex shader " << entries.first << ", pixel shader " << entries.second << ", row "
                                  << row << ", point " << i << ": " << why;
            }
        }
    }

    Scene scene_;
    PointCanvas canvas_;
    ComPtr<ID3D11Texture2D> textures_[4];
    ComPtr<ID3D11ShaderResourceView> views_[4];
    ComPtr<ID3D11Buffer> vertices_, common_, vsBase_, other_, psBase_, shadow_;
    ComPtr<ID3D11InputLayout> layout_;
};

// Checks 106 pairs: 2 shadow-map, 56 unlit and 24 for each lit set.
TEST_F(Standard3DModel, PairsMatchTheModel) {
    std::vector<Pair> pairs;
    for (int a = 0; a < 2; ++a) pairs.push_back({Set::ShadowMap, 0, 0, a, 0, {}});
    for (int v = 0; v < kVariants; ++v)
        for (int a = 0; a < 2; ++a)
            for (int f = 0; f < 4; ++f) pairs.push_back({Set::Unlit, f, 0, a, v, {}});
    // Each list is in non-increasing order, as Pair requires, and zeros leave trailing light slots
    // empty.
    const std::vector<std::vector<int>> three = {{3, 2, 1}, {1, 0, 0}, {2, 2, 2}, {3, 3, 0}};
    const std::vector<std::vector<int>> six = {{3, 3, 2, 2, 1, 1}, {2, 1, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}, {3, 3, 3, 3, 3, 2}};
    // The variants and alpha tests are common code, drawn in full by the unlit set above; the lit sets
    // take a few of them across their light combinations, fog modes and shadow settings.
    const int variantAndTest[3][2] = {{0, 0}, {1, 1}, {6, 0}};
    // Fog modes rotate with the combination and the variant instead of adding another loop. For
    // the first three-light list, variants 0, 1 and 6 get modes 0, 1 and 2.
    for (int s = 0; s < 2; ++s) {
        for (size_t c = 0; c < three.size(); ++c)
            for (const auto &va : variantAndTest)
                pairs.push_back({Set::ThreeLight, int(c + va[0]) % 4, s, va[1], va[0], three[c]});
        for (size_t c = 0; c < six.size(); ++c)
            for (const auto &va : variantAndTest)
                pairs.push_back({Set::SixLight, int(c + va[0] + 1) % 4, s, va[1], va[0], six[c]});
    }
    int failures = 0;
    for (const Pair &pair : pairs) Check(pair, &failures);
    EXPECT_EQ(failures, 0);
}

}  // namespace
