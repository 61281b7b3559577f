// Toon materials on the fixed-function road are lit on the processor: for each vertex of a list's
// fixed-function copy the diffuse and specular colours and the toon ramp coordinates are rewritten
// from the enabled lights, so that the texture stages only look the ramps up. Type 1 keeps the hue
// in the vertex colour and the brightness in the ramp coordinate; type 2 sums the light colours into
// the vertex colour and the light intensity into the ramp coordinate, and writes sphere-map
// coordinates from the view-space normal.
#include "../QvModelD3D9.h"

#include "../../QvBase.h"
#include "../../QvGraphics.h"

#include <cstring>

namespace {

struct RGB3 {
    float r, g, b;
};

RGB3 operator+(RGB3 a, RGB3 b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
RGB3 operator*(RGB3 a, float s) { return {a.r * s, a.g * s, a.b * s}; }
RGB3 &operator+=(RGB3 &a, RGB3 b) { return a = a + b; }

RGB3 Rgb(const D3DCOLORVALUE &c) { return {c.r, c.g, c.b}; }

float Dot(VECTOR3F a, VECTOR3F b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

VECTOR3F Point(VECTOR3F p, const MATRIX4F &m)
{
    return {p.x * m.m[0][0] + p.y * m.m[1][0] + p.z * m.m[2][0] + m.m[3][0],
            p.x * m.m[0][1] + p.y * m.m[1][1] + p.z * m.m[2][1] + m.m[3][1],
            p.x * m.m[0][2] + p.y * m.m[1][2] + p.z * m.m[2][2] + m.m[3][2]};
}

VECTOR3F Direction(VECTOR3F d, const MATRIX4F &m)
{
    return {d.x * m.m[0][0] + d.y * m.m[1][0] + d.z * m.m[2][0], d.x * m.m[0][1] + d.y * m.m[1][1] + d.z * m.m[2][1],
            d.x * m.m[0][2] + d.y * m.m[1][2] + d.z * m.m[2][2]};
}

// A colour component as a byte: truncated, then held in 0 to 255.
int ComponentByte(float x)
{
    const int value = static_cast<int>(x * 255.0f);
    return value > 255 ? 255 : value < 0 ? 0 : value;
}

// A lit value as a stored byte: truncated toward zero, its low 8 bits kept.
uint8_t StoredByte(float value) { return static_cast<uint8_t>(static_cast<int>(value)); }

float Clamp254(float value) { return value > 254.9999f ? 254.9999f : value < 0.0f ? 0.0f : value; }

// The largest channel, by the comparisons that pick red over green and then over blue.
float Brightest(RGB3 c)
{
    const float m = c.r > c.g ? c.r : c.g;
    return m > c.b ? m : c.b;
}

// What one enabled light contributes, taken once per call. The colours are those the back end
// hands the vertex shaders: the light's own diffuse and specular, and its ambient times the
// material's ambient.
struct LIGHT {
    int Type;
    VECTOR3F Position, Direction;
    RGB3 Diffuse, Specular, Ambient;
    float A0, A1, A2;
    float CosPhi, CosTheta;
};

void LoadLight(LIGHT *out, const D3DLIGHT9 &light, const D3DMATERIAL9 &material)
{
    out->Type = static_cast<int>(light.Type);
    out->Position = {light.Position.x, light.Position.y, light.Position.z};
    out->Direction = {light.Direction.x, light.Direction.y, light.Direction.z};
    out->Diffuse = Rgb(light.Diffuse);
    out->Specular = Rgb(light.Specular);
    out->Ambient = {light.Ambient.r * material.Ambient.r, light.Ambient.g * material.Ambient.g,
                    light.Ambient.b * material.Ambient.b};
    out->A0 = light.Attenuation0;
    out->A1 = light.Attenuation1;
    out->A2 = light.Attenuation2;
    float sine;
    SinCosFloat(light.Phi * 0.5f, &sine, &out->CosPhi);
    SinCosFloat(light.Theta * 0.5f, &sine, &out->CosTheta);
}

float SpotFactor(const LIGHT &light, VECTOR3F toLight)
{
    if (light.Type != D3DLIGHT_SPOT) return 1.0f;
    const float rho = -Dot(light.Direction, toLight);
    if (rho < light.CosPhi) return 0.0f;
    if (rho > light.CosTheta) return 1.0f;
    float divisor = light.CosTheta - light.CosPhi;
    if (divisor < 0.0000001f && divisor > -0.0000001f) divisor = 0.0000001f;
    return (rho - light.CosPhi) / divisor;
}

// Blinn-Phong in view space; a term without a real power (a negative base) gives no highlight.
float Highlight(VECTOR3F positionView, VECTOR3F normalView, VECTOR3F lightView, float power)
{
    const VECTOR3F eye = NormalizeVector3F({-positionView.x, -positionView.y, -positionView.z});
    const VECTOR3F half = NormalizeVector3F({eye.x - lightView.x, eye.y - lightView.y, eye.z - lightView.z});
    const float s = PowFloat(Dot(half, normalView), power);
    return s > 0.0f ? s : 0.0f;
}

void ReadVector(const uint8_t *at, VECTOR3F *out) { std::memcpy(out, at, 12); }

void WriteColor(uint8_t *at, const int bytes[4], RGB3 scale, bool clampTo254)
{
    const float channels[3] = {scale.r, scale.g, scale.b};
    // D3DCOLOR: blue, green, red, alpha.
    for (int c = 0; c < 3; ++c) {
        float value = static_cast<float>(bytes[c]) * channels[c];
        if (clampTo254) value = Clamp254(value);
        at[2 - c] = StoredByte(value);
    }
    at[3] = static_cast<uint8_t>(bytes[3]);
}

void WriteCoordinates(uint8_t *at, float u, float v)
{
    std::memcpy(at, &u, 4);
    std::memcpy(at + 4, &v, 4);
}

// A D3DCOLOR's channels in red, green, blue, alpha order.
void ColorBytes(const uint8_t *color, int out[4])
{
    out[0] = color[2];
    out[1] = color[1];
    out[2] = color[0];
    out[3] = color[3];
}

} // namespace

void Model_D3D9_ConvertRgbToMaxBright(float r, float g, float b, float *outR, float *outG, float *outB)
{
    constexpr float eps = 0.00001f;
    if (r + g + b < eps) {
        *outR = *outG = *outB = 1.0f;
        return;
    }
    const float *in[3] = {&r, &g, &b};
    float *out[3] = {outR, outG, outB};
    int max, min;
    if (r > g) {
        if (r > b) max = 0, min = g > b ? 2 : 1;
        else max = 2, min = 1;
    } else {
        if (g > b) max = 1, min = r > b ? 2 : 0;
        else max = 2, min = 0;
    }
    const float top = *in[max], bottom = *in[min];
    const float dd = top - bottom;
    if (dd < eps) {
        *outR = *outG = *outB = 1.0f;
        return;
    }
    const float s = dd / top;
    const int middle = 3 - max - min;
    *out[max] = 1.0f;
    *out[min] = 1.0f - s;
    *out[middle] = 1.0f - (1.0f - (*in[middle] - bottom) / dd) * s;
}

void Model_D3D9_LightToonVertices(MODELBASE_TLIST *list, uint8_t scaled, const MATRIX4F *world)
{
    uint8_t *copy = static_cast<uint8_t *>(list->DrawData[0]);
    const MODELBASE_MESH *mesh = list->Mesh;
    if (!copy || !mesh || !mesh->Material) return;
    const int type = mesh->Material->Type;
    const int stride = Model_D3D9_FixedFunctionStride(mesh);
    const D3D9_STATE_CACHE &cache = D3D9State;
    const D3DMATERIAL9 &material = cache.Material;

    int diffuseBytes[4], specularBytes[4];
    const D3DCOLORVALUE &d = material.Diffuse, &s = material.Specular;
    const float diffuse[4] = {d.r, d.g, d.b, d.a}, specular[4] = {s.r, s.g, s.b, s.a};
    for (int c = 0; c < 4; ++c) {
        diffuseBytes[c] = ComponentByte(diffuse[c]);
        specularBytes[c] = ComponentByte(specular[c]);
    }
    // The ambient term: the global ambient times the material's, plus its emissive colour.
    const RGB3 ambient = {cache.Ambient[0] * material.Ambient.r + material.Emissive.r,
                          cache.Ambient[1] * material.Ambient.g + material.Emissive.g,
                          cache.Ambient[2] * material.Ambient.b + material.Emissive.b};
    LIGHT lights[QV_D3D9_LIGHT_MAX];
    int lightCount = GraphicsState.Lights.DeviceLightCount;
    if (lightCount > QV_D3D9_LIGHT_MAX) lightCount = QV_D3D9_LIGHT_MAX;
    if (lightCount < 0) lightCount = 0;
    for (int i = 0; i < lightCount; ++i) LoadLight(&lights[i], cache.Lights[i], material);
    const bool sphereMap = type == 2 && mesh->Material->SphereMapTexture >= 0;
    const MATRIX4F &view = GraphicsState.Camera.ViewF;
    const float power = material.Power;

    for (int k = 0; k < list->VertexCount; ++k) {
        uint8_t *out = copy + static_cast<size_t>(k) * stride;
        const uint8_t *src = static_cast<const uint8_t *>(mesh->Vertices) +
                             static_cast<size_t>(list->VertexIndexTable[k]) * mesh->VertexStride;
        VECTOR3F p, n;
        ReadVector(out, &p);
        ReadVector(out + 12, &n);
        if (world) {
            p = Point(p, *world);
            n = NormalizeVector3F(Direction(n, *world));
        }
        if (scaled) {
            const float inverse = 1.0f / SqrtFloat(Dot(n, n));
            n = {n.x * inverse, n.y * inverse, n.z * inverse};
        }

        float intensity = 0.0f;
        RGB3 dsum = {}, asum = {}, diff = {}, lit = {}, ssum = {};
        const VECTOR3F pv = Point(p, view);
        const VECTOR3F nv = Direction(n, view);
        for (int i = 0; i < lightCount; ++i) {
            const LIGHT &light = lights[i];
            VECTOR3F toLight;
            float att = 1.0f, sp = 1.0f;
            if (light.Type == D3DLIGHT_DIRECTIONAL) {
                toLight = {-light.Direction.x, -light.Direction.y, -light.Direction.z};
                float t = Dot(toLight, n);
                if (t < 0.0f) t = 0.0f;
                if (type == 2) {
                    intensity += t;
                    dsum += light.Diffuse;
                    asum += light.Ambient;
                } else {
                    diff += light.Diffuse * t;
                    lit += light.Diffuse * t + light.Ambient;
                }
            } else {
                const VECTOR3F l = {light.Position.x - p.x, light.Position.y - p.y, light.Position.z - p.z};
                const float distance = GetVector3FLength(l);
                if (distance == 0.0f) {
                    // A vertex on the light itself has no direction to it: only the light's
                    // unconditional sums count.
                    if (type == 2) {
                        dsum += light.Diffuse;
                        asum += light.Ambient;
                    }
                    continue;
                }
                toLight = {l.x / distance, l.y / distance, l.z / distance};
                att = 1.0f / (light.A0 + light.A1 * distance + light.A2 * distance * distance);
                sp = SpotFactor(light, toLight);
                float nl = Dot(n, toLight);
                if (nl < 0.0f) nl = 0.0f;
                if (type == 2) {
                    dsum += light.Diffuse;
                    intensity += nl * att * sp;
                    asum += light.Ambient;
                } else {
                    diff += light.Diffuse * (nl * att * sp);
                    lit += (light.Diffuse * nl + light.Ambient) * (att * sp);
                }
            }
            const VECTOR3F lightView = Direction({-toLight.x, -toLight.y, -toLight.z}, view);
            const float h = Highlight(pv, nv, lightView, power);
            ssum += light.Type == D3DLIGHT_DIRECTIONAL ? light.Specular * h : light.Specular * (h * sp * att);
        }

        int vertexDiffuse[4], vertexSpecular[4];
        ColorBytes(src + 8, vertexDiffuse);
        ColorBytes(src + 12, vertexSpecular);
        const int *db = mesh->UseVertexDiffuse ? vertexDiffuse : diffuseBytes;
        const int *sb = mesh->UseVertexSpecular ? vertexSpecular : specularBytes;
        if (type == 2) {
            const RGB3 base = (ambient + asum) * 255.0f;
            uint8_t *color = out + 24;
            const float sums[3] = {dsum.r, dsum.g, dsum.b}, bases[3] = {base.r, base.g, base.b};
            for (int c = 0; c < 3; ++c)
                color[2 - c] = StoredByte(Clamp254(static_cast<float>(db[c]) * sums[c] + bases[c]));
            color[3] = static_cast<uint8_t>(db[3]);
            WriteColor(out + 28, sb, ssum, true);
            WriteCoordinates(out + 48, intensity, intensity);
            if (sphereMap) WriteCoordinates(out + 64, nv.x * 0.5f + 0.5f, 0.5f - nv.y * 0.5f);
        } else {
            RGB3 h, s2;
            Model_D3D9_ConvertRgbToMaxBright(diff.r, diff.g, diff.b, &h.r, &h.g, &h.b);
            Model_D3D9_ConvertRgbToMaxBright(ssum.r, ssum.g, ssum.b, &s2.r, &s2.g, &s2.b);
            WriteColor(out + 24, db, h, false);
            WriteColor(out + 28, sb, s2, false);
            const float ramp = Brightest(ambient + lit);
            WriteCoordinates(out + 48, ramp, ramp);
            const float highlight = Brightest(ssum);
            WriteCoordinates(out + 64, highlight, highlight);
        }
    }
}
