// The device-state cache: every state change the back end makes goes through a setter here, which
// remembers the value last sent so that a repeated setting costs a compare, and draws the pending
// batch before it changes the device, so that every batched primitive is drawn under the state it
// was recorded with. With the force flag set every setter sends its value again.
#include "../QvGraphicsD3D9.h"

#include "../../QvBase.h"
#include "../../QvLog.h"
#include "../../QvMath.h"

#include <cstring>

// Holds one global record of the Direct3D 9 device's state and sends changes two ways: to the
// fixed-function pipeline through device calls, and to the shaders as constants through the Mirror
// helpers. Lights, material and global ambient meet in
// Graphics_D3D9_StateCache_UpdateLightConstants, which combines them from the record, so a setter
// stores its value there before calling it. Graphics_D3D9_StateCache_ReapplyAll raises Force, runs
// many of the setters with their own cached values, uploads the shader constants and lowers Force
// again. Graphics_D3D9_StateCache_ClearBoundObjects works the other way round: it forgets the
// bound objects without touching the device. Object pointers are stored as borrowed, with no
// reference taken or released here.
D3D9_STATE_CACHE D3D9State;

namespace {

bool NoDevice() { return !D3D9_IsDeviceValid(); }

// Fixed-function state mirrored into layer 0 of the shader constants, where shaders read it.
void MirrorFloats(int kind, int first, const float *values, int count)
{
    // The count is in registers, not floats: a float register takes four values, so a count of 3
    // reads 12 floats from the array.
    Graphics_D3D9_ShaderConstCache_SetValues(&D3D9ShaderConstants, kind, 0, first, values, count, 1);
}

// Turns the matrix's columns into four registers, so that a shader can get each output component
// from one dot product. With row vectors the x translation is m[3][0]; it lands in columns[3], the
// w of the first register, where a position's w of 1 picks it up.
void MirrorTransposed(int first, const MATRIX4F *matrix)
{
    float columns[16];
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column) columns[column * 4 + row] = matrix->m[row][column];
    MirrorFloats(QV_D3D9_CONSTANT_VERTEX_FLOAT, first, columns, 4);
}

void MirrorFog()
{
    const D3D9_STATE_CACHE &cache = D3D9State;
    const float range = cache.FogEnd - cache.FogStart;
    const float values[4] = {range != 0.0f ? cache.FogEnd / range : 0.0f, range != 0.0f ? -1.0f / range : 0.0f,
                             cache.FogDensity, 2.71828f};
    MirrorFloats(QV_D3D9_CONSTANT_VERTEX_FLOAT, 10, values, 1);
}

void MirrorBools(int first, const BOOL *values, int count)
{
    Graphics_D3D9_ShaderConstCache_SetValues(&D3D9ShaderConstants, QV_D3D9_CONSTANT_VERTEX_BOOL, 0, first, values, count, 1);
}

// The shaders keep lights 0 to 5 in blocks of seven registers: view-space position and direction,
// diffuse, specular, ambient (times the material's once lit), (range squared, falloff, attenuation 0
// and 1), (attenuation 2, the cone's two terms, 0). The first four lights also sit in the vertex
// registers from c14 and, as diffuse, specular and ambient, in the pixel registers from c9.
constexpr int QV_D3D9_SHADER_LIGHTS = 6, QV_D3D9_VERTEX_SHADER_LIGHTS = 4;

int VertexLightRegister(int index) { return 14 + 7 * index; }
// Six blocks of seven registers take c32 to c73, clear of the colour copies that
// PixelLightColorRegister places in c9 to c20.
int PixelLightRegister(int index) { return 32 + 7 * index; }
int PixelLightColorRegister(int index) { return 9 + 3 * index; }

// Writes the same registers of a light's block on both sides. The offset counts registers within
// the block, 0 to 6; offset plus count must stay within seven or the next light's block is
// overwritten. Lights 4 and 5 reach the pixel registers alone.
void MirrorLightRegisters(int index, int offset, const float *values, int count)
{
    if (index < QV_D3D9_VERTEX_SHADER_LIGHTS)
        MirrorFloats(QV_D3D9_CONSTANT_VERTEX_FLOAT, VertexLightRegister(index) + offset, values, count);
    MirrorFloats(QV_D3D9_CONSTANT_PIXEL_FLOAT, PixelLightRegister(index) + offset, values, count);
}

// Registers 0 and 1 of a light's block: its position and direction seen from the view.
void MirrorLightPlacement(int index, const MATRIX4F *view)
{
    const D3DLIGHT9 &light = D3D9State.Lights[index];
    const VECTOR3F position = {light.Position.x, light.Position.y, light.Position.z};
    const VECTOR3F direction = {light.Direction.x, light.Direction.y, light.Direction.z};
    VECTOR3F p, d;
    TransformVector3F(&p, &position, view);
    TransformVector3FRotScale(&d, &direction, view);
    const float values[8] = {p.x, p.y, p.z, 1.0f, d.x, d.y, d.z, 0.0f};
    MirrorLightRegisters(index, 0, values, 2);
}

// Fills a light's whole block from the cache, so the light must be stored there first. The ambient
// colour goes up unmultiplied; Graphics_D3D9_StateCache_UpdateLightConstants has to run afterwards
// to replace it with the product with the material when the light is enabled.
void MirrorLight(int index)
{
    const D3DLIGHT9 &light = D3D9State.Lights[index];
    MirrorLightPlacement(index, &GraphicsState.Camera.ViewF);
    float sine, cosHalfPhi, cosHalfTheta;
    // Phi and Theta are the full outer and inner cone angles in radians, and the angle from the
    // axis is half of that, so the cosines are taken of the halves.
    SinCosFloat(light.Phi * 0.5f, &sine, &cosHalfPhi);
    SinCosFloat(light.Theta * 0.5f, &sine, &cosHalfTheta);
    // The cone's falloff is (cosine of the angle - cosHalfPhi) / spread, 0 at the outer edge and 1
    // at the inner. With Phi at 90 degrees and Theta at 60 the cosines are 0.7071 and 0.8660, the
    // spread 0.1589 and its reciprocal about 6.29. When both cones coincide the reciprocal is
    // replaced by 100000, which gives a hard edge instead of a division by zero.
    const float spread = cosHalfTheta - cosHalfPhi;
    const D3DCOLORVALUE &diffuse = light.Diffuse, &specular = light.Specular, &ambient = light.Ambient;
    const float values[20] = {diffuse.r, diffuse.g, diffuse.b, diffuse.a, specular.r, specular.g, specular.b,
                              specular.a, ambient.r, ambient.g, ambient.b, ambient.a,
                              light.Range * light.Range, light.Falloff, light.Attenuation0, light.Attenuation1,
                              light.Attenuation2, cosHalfPhi, spread > -1e-7f && spread < 1e-7f ? 100000.0f : 1.0f / spread,
                              0.0f};
    MirrorLightRegisters(index, 2, values, 5);
    if (index < QV_D3D9_VERTEX_SHADER_LIGHTS)
        MirrorFloats(QV_D3D9_CONSTANT_PIXEL_FLOAT, PixelLightColorRegister(index), values, 3);
}

// Both switches share one register, so a change to either sends the pair; the cache must already
// hold the new value.
void MirrorVertexColorSources()
{
    const float values[4] = {D3D9State.UseVertexDiffuse ? 1.0f : 0.0f, D3D9State.UseVertexSpecular ? 1.0f : 0.0f, 0, 0};
    MirrorFloats(QV_D3D9_CONSTANT_VERTEX_FLOAT, 43, values, 1);
}

// The common rule: unless forced, equal values cost nothing and a change draws the batch first.
bool Unchanged(int cached, int value) { return !D3D9State.Force && cached == value; }

// During a forced re-send the setters that use this leave the pending batch alone, since their
// values are repeated and not changed.
void FlushUnlessForced()
{
    if (!D3D9State.Force) Graphics_D3D9_FlushPending();
}

// Turns the device's result into the 0 or -1 that the setters return.
int SendRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    return IDirect3DDevice9_SetRenderState(state, value) == S_OK ? 0 : -1;
}

// A render state cached as given: compare, flush, send, store, mark changed.
int SetSimpleState(int *cached, int value, D3DRENDERSTATETYPE state, DWORD deviceValue, int noDeviceResult)
{
    if (NoDevice()) return noDeviceResult;
    if (Unchanged(*cached, value)) return 0;
    // The batch has to be drawn before the send, or primitives recorded under the old value would
    // be drawn with the new one.
    FlushUnlessForced();
    const int result = SendRenderState(state, deviceValue);
    *cached = value;
    D3D9State.DrawStateChanged = 1;
    return result;
}

int SamplerCount()
{
    const int stages = static_cast<int>(D3D9State.BlendSetup.StageCount);
    return stages > QV_D3D9_STAGE_MAX ? stages : QV_D3D9_STAGE_MAX;
}

// Shared by the U, V and W setters, which pass their own cache array and matching sampler state. A
// negative sampler means every sampler up to QV_D3D9_STAGE_MAX; one at or above that limit gives
// -1. The missing device is checked first, so without one even a sampler out of range returns 0.
int SetAddress(int *modes, D3DSAMPLERSTATETYPE type, int mode, int sampler)
{
    if (NoDevice()) return 0;
    D3D9_STATE_CACHE &cache = D3D9State;
    if (sampler >= QV_D3D9_STAGE_MAX) return -1;
    if (sampler >= 0) {
        if (!cache.Force && modes[sampler] == mode) return 0;
        Graphics_D3D9_FlushPending();
        modes[sampler] = mode;
        cache.DrawStateChanged = 1;
        return IDirect3DDevice9_SetSamplerState(static_cast<DWORD>(sampler), type, static_cast<DWORD>(mode)) == S_OK ? 0
                                                                                                                   : -1;
    }
    // One differing sampler is enough to send the mode to them all; the shortcut needs the whole
    // array to match.
    int all = 1;
    for (int i = 0; i < QV_D3D9_STAGE_MAX; ++i) all &= modes[i] == mode;
    if (all && !cache.Force) return 0;
    Graphics_D3D9_FlushPending();
    for (int i = 0; i < QV_D3D9_STAGE_MAX; ++i) modes[i] = mode;
    cache.DrawStateChanged = 1;
    int result = 0;
    for (int i = 0; i < QV_D3D9_STAGE_MAX; ++i) {
        const HRESULT sent = IDirect3DDevice9_SetSamplerState(static_cast<DWORD>(i), type, static_cast<DWORD>(mode));
        // For a call on all samplers, the result of sampler 0 stands for the whole call.
        if (i == 0 && sent != S_OK) result = -1;
    }
    return result;
}

}  // namespace

// ---- Render states ----

int Graphics_D3D9_StateCache_SetCullMode(int mode)
{
    // Mode 0 turns culling off and 2 culls clockwise faces; any other value culls
    // counter-clockwise ones, though it is cached as given.
    const DWORD cull = mode == 0 ? D3DCULL_NONE : mode == 2 ? D3DCULL_CW : D3DCULL_CCW;
    return SetSimpleState(&D3D9State.CullMode, mode, D3DRS_CULLMODE, cull, 0);
}

int Graphics_D3D9_StateCache_SetDepthBias(int bias)
{
    return SetSimpleState(&D3D9State.DepthBias, bias, D3DRS_DEPTHBIAS, static_cast<DWORD>(bias), -1);
}

int Graphics_D3D9_StateCache_SetFillMode(int mode)
{
    return SetSimpleState(&D3D9State.FillMode, mode, D3DRS_FILLMODE, static_cast<DWORD>(mode), -1);
}

int Graphics_D3D9_StateCache_SetShadeMode(int mode)
{
    if (NoDevice()) return 0;
    if (Unchanged(D3D9State.ShadeMode, mode)) return 0;
    D3D9State.ShadeMode = mode;
    D3D9State.DrawStateChanged = 1;
    FlushUnlessForced();
    return SendRenderState(D3DRS_SHADEMODE, static_cast<DWORD>(mode));
}

int Graphics_D3D9_StateCache_SetSpecularEnable(int flag)
{
    return SetSimpleState(&D3D9State.SpecularEnable, flag, D3DRS_SPECULARENABLE, static_cast<DWORD>(flag), 0);
}

int Graphics_D3D9_StateCache_SetDepthEnable(int value)
{
    // Only exactly 1 turns the depth test on. Any other value is cached as given and sent as
    // FALSE.
    return SetSimpleState(&D3D9State.DepthEnable, value, D3DRS_ZENABLE, value == 1 ? TRUE : FALSE, -1);
}

int Graphics_D3D9_StateCache_SetDepthFunc(int function)
{
    return SetSimpleState(&D3D9State.DepthFunc, function, D3DRS_ZFUNC, static_cast<DWORD>(function), -1);
}

int Graphics_D3D9_StateCache_SetDepthWriteEnable(int flag)
{
    return SetSimpleState(&D3D9State.DepthWriteEnable, flag, D3DRS_ZWRITEENABLE, static_cast<DWORD>(flag), -1);
}

int Graphics_D3D9_StateCache_SetUseVertexDiffuse(int flag)
{
    // The old flag is read first because SetSimpleState overwrites it. The constants follow only
    // when the flag changed or a re-send is forced, and after the call, since
    // MirrorVertexColorSources reads the new flag from the cache.
    const int before = D3D9State.UseVertexDiffuse;
    // A set flag makes the pipeline take the diffuse colour from the vertex's first colour; a
    // clear one takes it from the material.
    const int result = SetSimpleState(&D3D9State.UseVertexDiffuse, flag, D3DRS_DIFFUSEMATERIALSOURCE,
                                      flag ? D3DMCS_COLOR1 : D3DMCS_MATERIAL, 0);
    if (!NoDevice() && (before != flag || D3D9State.Force)) MirrorVertexColorSources();
    return result;
}

int Graphics_D3D9_StateCache_SetUseVertexSpecular(int flag)
{
    // Works as the diffuse setter does, with the vertex's second colour as the source, and resends
    // the register that both flags share.
    const int before = D3D9State.UseVertexSpecular;
    const int result = SetSimpleState(&D3D9State.UseVertexSpecular, flag, D3DRS_SPECULARMATERIALSOURCE,
                                      flag ? D3DMCS_COLOR2 : D3DMCS_MATERIAL, 0);
    if (!NoDevice() && (before != flag || D3D9State.Force)) MirrorVertexColorSources();
    return result;
}

int Graphics_D3D9_StateCache_SetLighting(int flag)
{
    if (NoDevice()) return 0;
    if (Unchanged(D3D9State.Lighting, flag)) return 0;
    const int result = SendRenderState(D3DRS_LIGHTING, static_cast<DWORD>(flag));
    D3D9State.Lighting = flag;
    D3D9State.DrawStateChanged = 1;
    // Comes after the new flag is in the cache, so that whatever depends on the cached lighting
    // state sees the new value.
    Graphics_D3D9_RefreshShaderSelection();
    return result;
}

int Graphics_D3D9_StateCache_SetFogEnable(int flag)
{
    if (NoDevice()) return 0;
    if (Unchanged(D3D9State.FogEnable, flag)) return 0;
    Graphics_D3D9_FlushPending();
    const int result = SendRenderState(D3DRS_FOGENABLE, static_cast<DWORD>(flag));
    D3D9State.FogEnable = flag;
    // The flag is reduced to 0 or 1 for the boolean register, whatever non-zero value the caller
    // passed.
    const BOOL enabled = flag != 0;
    MirrorBools(3, &enabled, 1);
    D3D9State.DrawStateChanged = 1;
    Graphics_D3D9_RefreshShaderSelection();
    return result;
}

int Graphics_D3D9_StateCache_SetFogMode(int mode)
{
    if (NoDevice()) return 0;
    if (Unchanged(D3D9State.FogMode, mode)) return 0;
    Graphics_D3D9_FlushPending();
    SendRenderState(D3DRS_FOGVERTEXMODE, static_cast<DWORD>(mode));
    D3D9State.FogMode = mode;
    if (GraphicsState.ShadersAvailable) {
        // The shaders get the mode as separate switches, b0 to b3, and not as a number. D3DFOG_EXP
        // gives 0, 1, 0, 1 and D3DFOG_NONE gives four zeros.
        const BOOL kinds[4] = {mode == D3DFOG_LINEAR, mode == D3DFOG_EXP, mode == D3DFOG_EXP2, mode != D3DFOG_NONE};
        MirrorBools(0, kinds, 4);
    }
    Graphics_D3D9_RefreshShaderSelection();
    return 0;
}

// The colour is packed as 0xAARRGGBB. The device takes it whole, while pixel register c8 gets red,
// green and blue as fractions with alpha fixed at 1: 0x00FF8000 becomes 1, 0.502, 0, 1.
int Graphics_D3D9_StateCache_SetFogColor(uint32_t color)
{
    if (NoDevice()) return 0;
    if (!D3D9State.Force && D3D9State.FogColor == color) return 0;
    Graphics_D3D9_FlushPending();
    SendRenderState(D3DRS_FOGCOLOR, color);
    D3D9State.FogColor = color;
    const float values[4] = {static_cast<float>((color >> 16) & 0xFF) / 255.0f,
                             static_cast<float>((color >> 8) & 0xFF) / 255.0f, static_cast<float>(color & 0xFF) / 255.0f,
                             1.0f};
    MirrorFloats(QV_D3D9_CONSTANT_PIXEL_FLOAT, 8, values, 1);
    return 0;
}

int Graphics_D3D9_StateCache_SetFogDensity(float density)
{
    if (NoDevice()) return 0;
    if (!D3D9State.Force && D3D9State.FogDensity == density) return 0;
    Graphics_D3D9_FlushPending();
    DWORD bits;
    // SetRenderState takes a DWORD, and for the fog's float states it expects the float's bit
    // pattern. A cast would convert the number instead and turn a density of 0.5 into 0, so the
    // bytes are copied.
    memcpy(&bits, &density, sizeof bits);
    SendRenderState(D3DRS_FOGDENSITY, bits);
    D3D9State.FogDensity = density;
    MirrorFog();
    return 0;
}

// Start and end are compared and sent separately, so moving one leaves the other's render state
// alone. The shader constants depend on both; when both change they go up twice, first with the
// new start and the old end, and the second call settles them.
int Graphics_D3D9_StateCache_SetFogRange(float start, float end)
{
    if (NoDevice()) return 0;
    Graphics_D3D9_FlushPending();
    const int forced = D3D9State.Force == 1;
    DWORD bits;
    if (forced || D3D9State.FogStart != start) {
        memcpy(&bits, &start, sizeof bits);
        SendRenderState(D3DRS_FOGSTART, bits);
        D3D9State.FogStart = start;
        MirrorFog();
    }
    if (forced || D3D9State.FogEnd != end) {
        memcpy(&bits, &end, sizeof bits);
        SendRenderState(D3DRS_FOGEND, bits);
        D3D9State.FogEnd = end;
        MirrorFog();
    }
    return 0;
}

// Has no equality check: each call draws the batch and sends the colour. The cache keeps it as
// floats in the order red, green, blue, alpha, although the packed colour holds alpha in the top
// byte, because UpdateLightConstants multiplies it by the material's ambient component by
// component.
int Graphics_D3D9_StateCache_SetAmbient(uint32_t color)
{
    if (NoDevice()) return 0;
    Graphics_D3D9_FlushPending();
    const int result = SendRenderState(D3DRS_AMBIENT, color);
    D3D9State.Ambient[0] = static_cast<float>((color >> 16) & 0xFF) / 255.0f;
    D3D9State.Ambient[1] = static_cast<float>((color >> 8) & 0xFF) / 255.0f;
    D3D9State.Ambient[2] = static_cast<float>(color & 0xFF) / 255.0f;
    D3D9State.Ambient[3] = static_cast<float>((color >> 24) & 0xFF) / 255.0f;
    Graphics_D3D9_StateCache_UpdateLightConstants();
    return result;
}

// ---- Lights and material ----

void Graphics_D3D9_StateCache_UpdateLightConstants()
{
    const D3D9_STATE_CACHE &cache = D3D9State;
    const D3DCOLORVALUE &materialAmbient = cache.Material.Ambient, &emissive = cache.Material.Emissive;
    for (int n = 0; n <= cache.HighestEnabledLight && n < QV_D3D9_SHADER_LIGHTS; ++n) {
        if (!cache.LightEnable[n]) continue;
        const D3DCOLORVALUE &ambient = cache.Lights[n].Ambient;
        const float lit[4] = {ambient.r * materialAmbient.r, ambient.g * materialAmbient.g,
                              ambient.b * materialAmbient.b, ambient.a * materialAmbient.a};
        // Offset 4 is the ambient register of the light's block; the + 2 below is the same colour
        // in the compact pixel copy.
        MirrorLightRegisters(n, 4, lit, 1);
        if (n < QV_D3D9_VERTEX_SHADER_LIGHTS)
            MirrorFloats(QV_D3D9_CONSTANT_PIXEL_FLOAT, PixelLightColorRegister(n) + 2, lit, 1);
    }
    // Global light and emission do not depend on any single light, so they are summed once for
    // register c1 on both sides. An ambient of 0.2 on a material ambient of 0.5 with an emission
    // of 0.1 gives 0.2.
    const float global[4] = {cache.Ambient[0] * materialAmbient.r + emissive.r,
                             cache.Ambient[1] * materialAmbient.g + emissive.g,
                             cache.Ambient[2] * materialAmbient.b + emissive.b,
                             cache.Ambient[3] * materialAmbient.a + emissive.a};
    MirrorFloats(QV_D3D9_CONSTANT_VERTEX_FLOAT, 1, global, 1);
    MirrorFloats(QV_D3D9_CONSTANT_PIXEL_FLOAT, 1, global, 1);
}

// An index outside the cache still reaches the device call, but changes no cached switch and no
// shader constant.
int Graphics_D3D9_StateCache_SetLightEnable(int index, int flag)
{
    if (NoDevice()) return 0;
    Graphics_D3D9_FlushPending();
    D3D9_STATE_CACHE &cache = D3D9State;
    if (index >= 0 && index < QV_D3D9_LIGHT_MAX) {
        cache.LightEnable[index] = flag;
        if (flag == 1 && index > cache.HighestEnabledLight) {
            cache.HighestEnabledLight = index;
        } else if (flag != 1 && index == cache.HighestEnabledLight) {
            // The switch has already been cleared above, so the search starts at the light just
            // turned off and walks down to the next enabled one. With lights 0, 2 and 5 on,
            // turning off 5 passes 4 and 3 and stops at 2. It stops at 0 even if light 0 is off,
            // which is why users of this value also test LightEnable.
            int highest = index;
            while (highest > 0 && !cache.LightEnable[highest]) --highest;
            cache.HighestEnabledLight = highest;
        }
        Graphics_D3D9_StateCache_UpdateLightConstants();
    }
    if (GraphicsState.ShadersAvailable && index >= 0 && index < QV_D3D9_VERTEX_SHADER_LIGHTS) {
        const BOOL enabled = flag;
        // Each light has three boolean registers from b4 on: enabled here, then two for its type,
        // written by SetLightParam. Light 2 has its switch in b10 and its type in b11 and b12.
        MirrorBools(4 + 3 * index, &enabled, 1);
    }
    Graphics_D3D9_RefreshShaderSelection();
    return IDirect3DDevice9_LightEnable(static_cast<DWORD>(index), flag) == S_OK ? 0 : -1;
}

int Graphics_D3D9_StateCache_SetLightParam(int index, const D3DLIGHT9 *light)
{
    if (NoDevice() || !light) return 0;
    Graphics_D3D9_FlushPending();
    // The cache holds 256 lights; a larger index reaches the device alone.
    if (index >= 0 && index < QV_D3D9_LIGHT_MAX) D3D9State.Lights[index] = *light;
    if (index >= 0 && index < QV_D3D9_SHADER_LIGHTS) {
        // The order matters: MirrorLight writes the light's plain ambient colour, and the call
        // after it overwrites that with the material's product if the light is enabled.
        MirrorLight(index);
        Graphics_D3D9_StateCache_UpdateLightConstants();
    }
    if (index >= 0 && index < QV_D3D9_VERTEX_SHADER_LIGHTS) {
        // The first flag says the light has a position, true for point and spot lights, and the
        // second that it has a cone. A directional light therefore sets neither, and a spot light
        // sets both.
        const BOOL kinds[2] = {light->Type == D3DLIGHT_POINT || light->Type == D3DLIGHT_SPOT,
                               light->Type == D3DLIGHT_SPOT};
        MirrorBools(5 + 3 * index, kinds, 2);
    }
    Graphics_D3D9_RefreshShaderSelection();
    return IDirect3DDevice9_SetLight(static_cast<DWORD>(index), light) == S_OK ? 0 : -1;
}

int Graphics_D3D9_StateCache_SetMaterial(const D3DMATERIAL9 *material)
{
    if (NoDevice() || !material) return 0;
    D3D9_STATE_CACHE &cache = D3D9State;
    const int *extra = GraphicsState.Draw.MaterialExtra;
    // The extra values come from GraphicsState and not from the argument, so they are compared
    // too: the same material with different extras has to be sent again. Both comparisons are
    // bytewise.
    if (!cache.Force && memcmp(extra, cache.MaterialExtra, sizeof cache.MaterialExtra) == 0 &&
        memcmp(material, &cache.Material, sizeof cache.Material) == 0)
        return 0;
    FlushUnlessForced();
    cache.Material = *material;
    memcpy(cache.MaterialExtra, extra, sizeof cache.MaterialExtra);
    const D3DCOLORVALUE &diffuse = material->Diffuse, &specular = material->Specular;
    // Three registers: diffuse, specular, then the specular power with the three extra values.
    // They go to c11 to c13 on the vertex side and c2 to c4 on the pixel side.
    const float values[12] = {diffuse.r, diffuse.g, diffuse.b, diffuse.a, specular.r, specular.g, specular.b,
                              specular.a, material->Power, static_cast<float>(extra[0]), static_cast<float>(extra[1]),
                              static_cast<float>(extra[2])};
    MirrorFloats(QV_D3D9_CONSTANT_VERTEX_FLOAT, 11, values, 3);
    MirrorFloats(QV_D3D9_CONSTANT_PIXEL_FLOAT, 2, values, 3);
    // The light constants contain the material's ambient and emission, so they are stale until
    // recomputed from the material just cached.
    Graphics_D3D9_StateCache_UpdateLightConstants();
    return IDirect3DDevice9_SetMaterial(material) == S_OK ? 0 : -1;
}

// ---- Samplers ----

int Graphics_D3D9_StateCache_SetSamplingMode(int mode)
{
    if (NoDevice()) return -1;
    D3D9_STATE_CACHE &cache = D3D9State;
    if (Unchanged(cache.SamplingMode, mode)) return 0;
    FlushUnlessForced();
    DWORD mag, min, mip;
    switch (mode) {
    case QV_DRAWMODE_POINT: mag = min = mip = D3DTEXF_POINT; break;
    case QV_DRAWMODE_LINEAR: mag = min = mip = D3DTEXF_LINEAR; break;
    case QV_DRAWMODE_ANISOTROPIC:
        // Anisotropic filtering is used for minification only; magnification and the blend between
        // mip levels stay linear.
        mag = mip = D3DTEXF_LINEAR;
        min = D3DTEXF_ANISOTROPIC;
        break;
    default: return -1;
    }
    const int samplers = SamplerCount();
    for (int s = 0; s < samplers && s < QV_D3D9_STAGE_MAX; ++s) {
        // A shadow map keeps the linear filtering its blend set-up gave it.
        if (s >= QV_D3D9_SHADOWMAP_SAMPLER && cache.BlendSetup.Stages[s].Texture) continue;
        const DWORD sampler = static_cast<DWORD>(s);
        if (cache.Force || cache.MagFilter[s] != static_cast<int>(mag)) {
            IDirect3DDevice9_SetSamplerState(sampler, D3DSAMP_MAGFILTER, mag);
            cache.MagFilter[s] = static_cast<int>(mag);
        }
        if (cache.Force || cache.MinFilter[s] != static_cast<int>(min)) {
            IDirect3DDevice9_SetSamplerState(sampler, D3DSAMP_MINFILTER, min);
            cache.MinFilter[s] = static_cast<int>(min);
        }
        if (cache.Force || cache.MipFilter[s] != static_cast<int>(mip)) {
            IDirect3DDevice9_SetSamplerState(sampler, D3DSAMP_MIPFILTER, mip);
            cache.MipFilter[s] = static_cast<int>(mip);
        }
    }
    cache.SamplingMode = mode;
    cache.DrawStateChanged = 1;
    return 0;
}

int Graphics_D3D9_StateCache_SetSamplerFilter(int sampler, int type, int filter)
{
    if (NoDevice() || sampler < 0 || sampler >= QV_D3D9_STAGE_MAX) return 0;
    D3D9_STATE_CACHE &cache = D3D9State;
    // The value 3 records that the filters were set individually. It makes the next
    // SetSamplingMode with an ordinary mode go through the samplers instead of taking its
    // shortcut, and ReapplyAll treats it as point sampling.
    cache.SamplingMode = 3;
    cache.DrawStateChanged = 1;
    int *cached;
    D3DSAMPLERSTATETYPE state;
    switch (type) {
    case D3DSAMP_MAGFILTER: cached = &cache.MagFilter[sampler], state = D3DSAMP_MAGFILTER; break;
    case D3DSAMP_MINFILTER: cached = &cache.MinFilter[sampler], state = D3DSAMP_MINFILTER; break;
    case D3DSAMP_MIPFILTER: cached = &cache.MipFilter[sampler], state = D3DSAMP_MIPFILTER; break;
    default: return 0;
    }
    if (*cached == filter) return 0;
    IDirect3DDevice9_SetSamplerState(static_cast<DWORD>(sampler), state, static_cast<DWORD>(filter));
    *cached = filter;
    return 0;
}

int Graphics_D3D9_StateCache_SetMaxAnisotropy(int value, int sampler)
{
    if (NoDevice()) return 0;
    D3D9_STATE_CACHE &cache = D3D9State;
    const int maximum = static_cast<int>(D3D9Device.Caps.MaxAnisotropy);
    // The value is kept between 1 and the device's limit: with a limit of 16, a request for 32
    // becomes 16 and 0 becomes 1. A reported limit of 0 leaves the upper end open. Clamping before
    // the comparisons makes the cache hold what the device was sent.
    if (value < 1) value = 1;
    else if (maximum > 0 && value > maximum) value = maximum;
    if (sampler >= QV_D3D9_STAGE_MAX) return 0;
    if (sampler >= 0) {
        if (!cache.Force && cache.MaxAnisotropy[sampler] == value) return 0;
        IDirect3DDevice9_SetSamplerState(static_cast<DWORD>(sampler), D3DSAMP_MAXANISOTROPY, static_cast<DWORD>(value));
        cache.MaxAnisotropy[sampler] = value;
        // No clamped value can be -1, so after one sampler is set by itself the next call for all
        // samplers cannot match and checks each one again.
        cache.MaxAnisotropyAll = -1;
        cache.DrawStateChanged = 1;
        return 0;
    }
    if (!cache.Force && cache.MaxAnisotropyAll == value) return 0;
    Graphics_D3D9_FlushPending();
    const int stages = static_cast<int>(cache.BlendSetup.StageCount);
    // Covers at least four samplers, more if the current blend set-up uses more stages, but not
    // beyond the cache arrays.
    const int count = stages > 4 ? (stages > QV_D3D9_STAGE_MAX ? QV_D3D9_STAGE_MAX : stages) : 4;
    for (int s = 0; s < count; ++s) {
        if (cache.MaxAnisotropy[s] == value) continue;
        IDirect3DDevice9_SetSamplerState(static_cast<DWORD>(s), D3DSAMP_MAXANISOTROPY, static_cast<DWORD>(value));
        cache.MaxAnisotropy[s] = value;
    }
    cache.MaxAnisotropyAll = value;
    cache.DrawStateChanged = 1;
    return 0;
}

int Graphics_D3D9_StateCache_SetTextureAddressU(int mode, int sampler)
{
    return SetAddress(D3D9State.AddressU, D3DSAMP_ADDRESSU, mode, sampler);
}

int Graphics_D3D9_StateCache_SetTextureAddressV(int mode, int sampler)
{
    return SetAddress(D3D9State.AddressV, D3DSAMP_ADDRESSV, mode, sampler);
}

int Graphics_D3D9_StateCache_SetTextureAddressW(int mode, int sampler)
{
    return SetAddress(D3D9State.AddressW, D3DSAMP_ADDRESSW, mode, sampler);
}

// Sets one mode for all three directions. A negative sampler walks the whole range and skips
// samplers that already match; the batch is drawn at most once, before the first real change. The
// result reflects the first sampler's U mode only.
int Graphics_D3D9_StateCache_SetTextureAddress(int mode, int sampler)
{
    if (NoDevice()) return 0;
    if (sampler >= QV_D3D9_STAGE_MAX) return -1;
    D3D9_STATE_CACHE &cache = D3D9State;
    const int first = sampler < 0 ? 0 : sampler;
    const int last = sampler < 0 ? QV_D3D9_STAGE_MAX - 1 : sampler;
    int result = 0, flushed = 0;
    for (int s = first; s <= last; ++s) {
        if (!cache.Force && cache.AddressU[s] == mode && cache.AddressV[s] == mode && cache.AddressW[s] == mode) continue;
        if (!flushed) Graphics_D3D9_FlushPending(), flushed = 1;
        cache.AddressU[s] = cache.AddressV[s] = cache.AddressW[s] = mode;
        const DWORD index = static_cast<DWORD>(s);
        const HRESULT sent = IDirect3DDevice9_SetSamplerState(index, D3DSAMP_ADDRESSU, static_cast<DWORD>(mode));
        IDirect3DDevice9_SetSamplerState(index, D3DSAMP_ADDRESSV, static_cast<DWORD>(mode));
        IDirect3DDevice9_SetSamplerState(index, D3DSAMP_ADDRESSW, static_cast<DWORD>(mode));
        if (s == first && sent != S_OK) result = -1;
        cache.DrawStateChanged = 1;
    }
    return result;
}

// The result is that of the W direction; failures of U and V are not passed on.
int Graphics_D3D9_StateCache_SetTextureAddressUVW(int u, int v, int w, int sampler)
{
    Graphics_D3D9_StateCache_SetTextureAddressU(u, sampler);
    Graphics_D3D9_StateCache_SetTextureAddressV(v, sampler);
    return Graphics_D3D9_StateCache_SetTextureAddressW(w, sampler);
}

// A null matrix stands for the identity. A negative stage applies to the first four stages without
// any comparison, while a stage beyond the device's or the cache's limit is ignored with 0.
int Graphics_D3D9_StateCache_SetTextureMatrix(int enable, const MATRIX4F *matrix, int stage)
{
    D3D9_STATE_CACHE &cache = D3D9State;
    static const MATRIX4F identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    if (!matrix) matrix = &identity;
    const D3DMATRIX *deviceMatrix = reinterpret_cast<const D3DMATRIX *>(matrix);
    if (stage < 0) {
        if (NoDevice()) return 0;
        Graphics_D3D9_FlushPending();
        for (int s = 0; s < 4; ++s) {
            const DWORD index = static_cast<DWORD>(s);
            if (enable == 1) {
                IDirect3DDevice9_SetTextureStageState(index, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
                IDirect3DDevice9_SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + s), deviceMatrix);
            } else {
                IDirect3DDevice9_SetTextureStageState(index, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
            }
            cache.TextureTransformEnable[s] = enable;
            cache.TextureMatrices[s] = *matrix;
        }
        return 0;
    }
    if (NoDevice() || stage >= D3D9Device.TextureStageCount || stage >= QV_D3D9_STAGE_MAX) return 0;
    // Turning off a transform that is already off costs nothing. There is no such shortcut for an
    // enabled stage, as the matrices are not compared.
    if (!cache.TextureTransformEnable[stage] && !enable) return 0;
    Graphics_D3D9_FlushPending();
    const DWORD index = static_cast<DWORD>(stage);
    if (enable == 1) {
        // The transform flag goes out only when the stage was not already on; the matrix is sent
        // every time, so an animated one costs a single device call per update.
        if (cache.TextureTransformEnable[stage] != 1)
            IDirect3DDevice9_SetTextureStageState(index, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
        IDirect3DDevice9_SetTransform(static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + stage), deviceMatrix);
    } else {
        IDirect3DDevice9_SetTextureStageState(index, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    }
    cache.TextureTransformEnable[stage] = enable;
    cache.TextureMatrices[stage] = *matrix;
    return 0;
}

// ---- Viewport, scissor and targets ----

int Graphics_D3D9_StateCache_SetScissorRect(const RECT *rect)
{
    if (NoDevice() || !rect) return -1;
    D3D9_STATE_CACHE &cache = D3D9State;
    if (!cache.Force && memcmp(rect, &cache.ScissorRect, sizeof *rect) == 0) return 0;
    FlushUnlessForced();
    // The scene is ended before the rectangle changes, as SetViewport also does before its own
    // change.
    Graphics_D3D9_EndScene();
    cache.ScissorRect = *rect;
    return IDirect3DDevice9_SetScissorRect(rect) == S_OK ? 0 : -1;
}

int Graphics_D3D9_StateCache_SetViewport(const D3DVIEWPORT9 *viewport)
{
    if (NoDevice() || !viewport) return -1;
    D3D9_STATE_CACHE &cache = D3D9State;
    const D3DVIEWPORT9 &cached = cache.Viewport;
    // Position and size decide whether the viewport counts as changed; the depth range is not
    // compared.
    if (!cache.Force && cached.X == viewport->X && cached.Y == viewport->Y && cached.Width == viewport->Width &&
        cached.Height == viewport->Height)
        return 0;
    FlushUnlessForced();
    Graphics_D3D9_EndScene();
    const HRESULT result = IDirect3DDevice9_SetViewport(viewport);
    if (result != S_OK) return Log_PrintfUTF16(L"ビューポートのセットに失敗しました ErrorCode %x", static_cast<unsigned>(result));
    // Stored only after the device has accepted it, so a rejected viewport does not match the
    // cache and the same request is sent again next time.
    cache.Viewport = *viewport;
    return 0;
}

// Right and bottom are exclusive: 100, 50, 740, 530 gives a viewport at 100, 50 of 640 by 480.
// Right must not be less than left, nor bottom less than top, because the differences become
// unsigned. The depth range is the full 0 to 1.
int Graphics_D3D9_StateCache_SetViewportRect(int left, int top, int right, int bottom)
{
    D3DVIEWPORT9 viewport = {static_cast<DWORD>(left), static_cast<DWORD>(top), static_cast<DWORD>(right - left),
                             static_cast<DWORD>(bottom - top), 0.0f, 1.0f};
    return Graphics_D3D9_StateCache_SetViewport(&viewport);
}

int Graphics_D3D9_StateCache_SetRenderTarget(IDirect3DSurface9 *surface, int index)
{
    if (NoDevice() || index < 0 || index > 7) return -1;
    D3D9_STATE_CACHE &cache = D3D9State;
    if (!cache.Force && cache.RenderTargets[index] == surface) return 0;
    FlushUnlessForced();
    IDirect3DDevice9_SetRenderTarget(static_cast<DWORD>(index), surface);
    cache.RenderTargets[index] = surface;
    if (index == 0 && surface) {
        D3DSURFACE_DESC desc = {};
        IDirect3DSurface9_GetDesc(surface, &desc);
        // Direct3D 9 resets the viewport to the whole surface when target 0 changes. Setting the
        // same rectangle here keeps the cached viewport in step; otherwise a later request for the
        // old viewport would look unchanged and be skipped.
        Graphics_D3D9_StateCache_SetViewportRect(0, 0, static_cast<int>(desc.Width), static_cast<int>(desc.Height));
    }
    return 0;
}

// ---- Buffers, formats and shaders ----

int Graphics_D3D9_StateCache_SetVertexBuffer(IDirect3DVertexBuffer9 *buffer, int stride)
{
    D3D9_STATE_CACHE &cache = D3D9State;
    if (!cache.Force && cache.VertexBuffer == buffer && cache.VertexStride == stride) return 0;
    if (NoDevice()) return -1;
    if (buffer) IDirect3DDevice9_SetStreamSource(0, buffer, 0, static_cast<UINT>(stride));
    cache.VertexBuffer = buffer;
    cache.VertexStride = stride;
    return 0;
}

// Follows the same rules as SetVertexBuffer: null changes the cache alone, and equality is tested
// before the device.
int Graphics_D3D9_StateCache_SetIndexBuffer(IDirect3DIndexBuffer9 *buffer)
{
    D3D9_STATE_CACHE &cache = D3D9State;
    if (!cache.Force && cache.IndexBuffer == buffer) return 0;
    if (NoDevice()) return -1;
    if (buffer) IDirect3DDevice9_SetIndices(buffer);
    cache.IndexBuffer = buffer;
    return 0;
}

// A vertex format and a vertex declaration exclude each other, so a declaration still in place is
// removed first.
int Graphics_D3D9_StateCache_SetFVF(DWORD fvf)
{
    if (NoDevice()) return -1;
    D3D9_STATE_CACHE &cache = D3D9State;
    const DWORD previous = cache.FVF;
    cache.FVF = 0;
    if (cache.VertexDeclaration || cache.Force) {
        IDirect3DDevice9_SetVertexDeclaration(nullptr);
        cache.VertexDeclaration = nullptr;
    }
    // The format only goes to the device when it changes; a declaration in between forgets it.
    if (fvf != 0 || cache.Force) {
        // After format A, then a declaration, then format A again, the previous value is 0 because
        // SetVertexDeclaration cleared it, and A is sent once more.
        if (cache.Force || previous != fvf) IDirect3DDevice9_SetFVF(fvf);
    }
    cache.FVF = fvf;
    return 0;
}

int Graphics_D3D9_StateCache_SetVertexDeclaration(IDirect3DVertexDeclaration9 *declaration)
{
    if (NoDevice()) return -1;
    D3D9_STATE_CACHE &cache = D3D9State;
    if (cache.Force || cache.VertexDeclaration != declaration) {
        IDirect3DDevice9_SetVertexDeclaration(declaration);
        cache.VertexDeclaration = declaration;
    }
    // The declaration replaces the format on the device, so the cached format is forgotten even if
    // the declaration itself was unchanged.
    cache.FVF = 0;
    cache.DrawStateChanged = 1;
    return 0;
}

int Graphics_D3D9_StateCache_SetModelVertexDeclaration(int kind, int subKind, int textureSets)
{
    if (kind < 0 || kind > 1 || subKind < 0 || subKind > 2 || textureSets < 0 ||
        textureSets >= QV_D3D9_MODEL_DECLARATION_SETS)
        return -1;
    return Graphics_D3D9_StateCache_SetVertexDeclaration(
        D3D9Declarations.Model[(kind * 3 + subKind) * QV_D3D9_MODEL_DECLARATION_SETS + textureSets]);
}

int Graphics_D3D9_StateCache_SetVertexShader(IDirect3DVertexShader9 *shader, int libraryShader)
{
    D3D9_STATE_CACHE &cache = D3D9State;
    if (cache.Force || cache.VertexShader != shader) {
        if (NoDevice()) return -1;
        IDirect3DDevice9_SetVertexShader(shader);
        cache.VertexShader = shader;
    }
    // Recorded even when the shader object is unchanged, since ResetVertexShader decides by this
    // flag whether the shader may stay.
    cache.LibraryVertexShader = libraryShader;
    cache.DrawStateChanged = 1;
    return 0;
}

int Graphics_D3D9_StateCache_SetPixelShader(IDirect3DPixelShader9 *shader, int libraryShader)
{
    D3D9_STATE_CACHE &cache = D3D9State;
    if (cache.Force || cache.PixelShader != shader) {
        if (NoDevice()) return -1;
        IDirect3DDevice9_SetPixelShader(shader);
        cache.PixelShader = shader;
    }
    cache.LibraryPixelShader = libraryShader;
    // Unlike the vertex side, a library pixel shader does not mark the draw state as changed.
    if (!libraryShader) cache.DrawStateChanged = 1;
    return 0;
}

// Looks the handle up as a vertex shader (0; the pixel version passes 1) and gives -1 if there is
// no object. It is set with the library flag clear, so ResetVertexShader removes it even when
// asked to keep library shaders.
int Graphics_D3D9_StateCache_SetUserVertexShader(int shader)
{
    void *object = Graphics_GetShaderObject(shader, 0);
    if (!object) return -1;
    return Graphics_D3D9_StateCache_SetVertexShader(static_cast<IDirect3DVertexShader9 *>(object), 0);
}

int Graphics_D3D9_StateCache_SetUserPixelShader(int shader)
{
    void *object = Graphics_GetShaderObject(shader, 1);
    if (!object) return -1;
    return Graphics_D3D9_StateCache_SetPixelShader(static_cast<IDirect3DPixelShader9 *>(object), 0);
}

int Graphics_D3D9_StateCache_ResetVertexShader(int keepLibrary)
{
    D3D9_STATE_CACHE &cache = D3D9State;
    // Nothing is done if a library shader is set and may stay, or if neither a shader nor a
    // declaration is set. A declaration on its own is enough to go on, because it has to be
    // cleared as well. Force overrides keepLibrary.
    if (!cache.Force && ((cache.LibraryVertexShader && keepLibrary) || (!cache.VertexShader && !cache.VertexDeclaration)))
        return 0;
    if (NoDevice()) return -1;
    if (cache.VertexShader || cache.Force) IDirect3DDevice9_SetVertexShader(nullptr);
    if (cache.VertexDeclaration || cache.Force) IDirect3DDevice9_SetVertexDeclaration(nullptr);
    cache.VertexShader = nullptr;
    cache.VertexDeclaration = nullptr;
    cache.FVF = 0;
    cache.LibraryVertexShader = 0;
    cache.DrawStateChanged = 1;
    return 0;
}

int Graphics_D3D9_StateCache_ResetPixelShader(int keepLibrary)
{
    D3D9_STATE_CACHE &cache = D3D9State;
    if (!cache.Force && ((cache.LibraryPixelShader && keepLibrary) || !cache.PixelShader)) return 0;
    if (NoDevice()) return -1;
    IDirect3DDevice9_SetPixelShader(nullptr);
    cache.PixelShader = nullptr;
    cache.LibraryPixelShader = 0;
    cache.DrawStateChanged = 1;
    return 0;
}

// Gives each stage the texture coordinate set of its own number. After SetBaseState has left 0, 1,
// 1, 0 in the first four stages, stages 0 and 1 already match and only 2 and 3 are sent.
int Graphics_D3D9_StateCache_ResetTexCoordIndex()
{
    D3D9_BLEND_SETUP &sent = D3D9State.BlendSetup;
    for (int stage = 0; stage < D3D9Device.TextureStageCount && stage < QV_D3D9_STAGE_MAX; ++stage) {
        if (!D3D9State.Force && sent.Stages[stage].TexCoordIndex == stage) continue;
        IDirect3DDevice9_SetTextureStageState(static_cast<DWORD>(stage), D3DTSS_TEXCOORDINDEX, static_cast<DWORD>(stage));
        sent.Stages[stage].TexCoordIndex = stage;
    }
    return 0;
}

// ---- Transforms ----

int Graphics_D3D9_StateCache_SetViewMatrix(const MATRIX4F *matrix)
{
    if (NoDevice() || !matrix) return 0;
    IDirect3DDevice9_SetTransform(D3DTS_VIEW, reinterpret_cast<const D3DMATRIX *>(matrix));
    MirrorTransposed(6, matrix);
    // The shaders light in view space: every light they can see moves with the view, on or off.
    for (int n = 0; n < QV_D3D9_SHADER_LIGHTS; ++n) MirrorLightPlacement(n, matrix);
    return 0;
}

// The world matrix goes to the device and to vertex registers c94 to c97. Light constants need no
// update, as they depend on the view alone.
int Graphics_D3D9_StateCache_SetWorldMatrix(const MATRIX4F *matrix)
{
    if (NoDevice() || !matrix) return 0;
    IDirect3DDevice9_SetTransform(D3DTS_WORLD, reinterpret_cast<const D3DMATRIX *>(matrix));
    MirrorTransposed(94, matrix);
    return 0;
}

// ---- Base state and the full re-send ----

int Graphics_D3D9_StateCache_SetBaseState()
{
    if (NoDevice()) return -1;
    D3D9_STATE_CACHE &cache = D3D9State;
    FlushUnlessForced();
    for (int s = 0; s < 4; ++s) {
        IDirect3DDevice9_SetSamplerState(static_cast<DWORD>(s), D3DSAMP_ADDRESSU, static_cast<DWORD>(cache.AddressU[s]));
        IDirect3DDevice9_SetSamplerState(static_cast<DWORD>(s), D3DSAMP_ADDRESSV, static_cast<DWORD>(cache.AddressV[s]));
    }
    static const int texCoords[4] = {0, 1, 1, 0};
    for (int s = 0; s < 4; ++s) {
        IDirect3DDevice9_SetTextureStageState(static_cast<DWORD>(s), D3DTSS_TEXCOORDINDEX, static_cast<DWORD>(texCoords[s]));
        // The blend set-up is updated along with the device, because later calls compare against
        // it to decide what to send.
        cache.BlendSetup.Stages[s].TexCoordIndex = texCoords[s];
        if (D3D9Device.TempRegister) {
            IDirect3DDevice9_SetTextureStageState(static_cast<DWORD>(s), D3DTSS_RESULTARG, D3DTA_CURRENT);
            cache.BlendSetup.Stages[s].ResultTemp = 0;
        }
    }
    SendRenderState(D3DRS_SHADEMODE, static_cast<DWORD>(cache.ShadeMode));
    SendRenderState(D3DRS_LIGHTING, static_cast<DWORD>(cache.Lighting));
    SendRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    SendRenderState(D3DRS_DITHERENABLE, FALSE);
    static const float vertexBase[4] = {0.0f, 1.0f, 0.0f, 0.0f}, pixelBase[4] = {0.0f, 0.5f, 1.0f, 2.0f};
    // Register c0 on each side holds small fixed numbers for shaders to read as operands.
    MirrorFloats(QV_D3D9_CONSTANT_VERTEX_FLOAT, 0, vertexBase, 1);
    MirrorFloats(QV_D3D9_CONSTANT_PIXEL_FLOAT, 0, pixelBase, 1);
    Graphics_D3D9_StateCache_ResetVertexShader(0);
    Graphics_D3D9_StateCache_ResetPixelShader(0);
    if (cache.VertexBuffer || cache.VertexStride || cache.IndexBuffer || cache.Force) {
        // Forgetting the buffers makes the next SetVertexBuffer or SetIndexBuffer with a real
        // buffer send it, even if it is the one used before.
        cache.VertexBuffer = nullptr;
        cache.VertexStride = 0;
        cache.IndexBuffer = nullptr;
    }
    return 0;
}

int Graphics_D3D9_StateCache_ReapplyAll()
{
    if (NoDevice()) return 0;
    D3D9_STATE_CACHE &cache = D3D9State;
    // Raised for the whole run so that passing a setter its own cached value still sends it. It
    // must be lowered at the end, or every later setting would go to the device.
    cache.Force = 1;
    cache.DrawStateChanged = 1;
    Graphics_D3D9_StateCache_SetFogEnable(cache.FogEnable);
    // The viewport and scissor, like the material further down, are copied out first, because
    // their setters write the same cache fields they would otherwise be reading through the
    // pointer.
    const D3DVIEWPORT9 viewport = cache.Viewport;
    Graphics_D3D9_StateCache_SetViewport(&viewport);
    const RECT scissor = cache.ScissorRect;
    Graphics_D3D9_StateCache_SetScissorRect(&scissor);
    Graphics_D3D9_DrawParam_SetTexture(cache.Texture);
    // Comes before the blend, cull and shade calls: it resets coordinate indices and shaders and
    // turns culling off, and the later calls put the cached settings back on top.
    Graphics_D3D9_StateCache_SetBaseState();
    Graphics_D3D9_StateCache_SetSamplingMode(cache.SamplingMode == 3 ? QV_DRAWMODE_POINT : cache.SamplingMode);
    Graphics_D3D9_StateCache_ApplyBlendSetup(nullptr, 0, 1, 0);
    Graphics_D3D9_StateCache_ApplyBlendSetup(nullptr, 0, 1, 1);
    Graphics_D3D9_StateCache_SetDepthEnable(cache.DepthEnable);
    Graphics_D3D9_StateCache_SetDepthWriteEnable(cache.DepthWriteEnable);
    Graphics_D3D9_StateCache_SetDepthFunc(cache.DepthFunc);
    Graphics_D3D9_StateCache_SetDepthBias(cache.DepthBias);
    Graphics_D3D9_StateCache_SetFillMode(cache.FillMode);
    Graphics_D3D9_StateCache_SetCullMode(cache.CullMode);
    Graphics_D3D9_StateCache_SetShadeMode(cache.ShadeMode);
    const D3DMATERIAL9 material = cache.Material;
    Graphics_D3D9_StateCache_SetMaterial(&material);
    Graphics_D3D9_StateCache_SetSpecularEnable(cache.SpecularEnable);
    Graphics_D3D9_StateCache_SetUseVertexDiffuse(cache.UseVertexDiffuse);
    Graphics_D3D9_StateCache_SetUseVertexSpecular(cache.UseVertexSpecular);
    // The constants last sent go up again in full: a new device starts without them.
    static const int registerCounts[QV_D3D9_CONSTANT_KINDS] = {256, 16, 16, 224, 16, 16};
    for (int kind = 0; kind < QV_D3D9_CONSTANT_KINDS; ++kind)
        Graphics_D3D9_ShaderConstCache_Upload(&D3D9ShaderConstants, kind, 0, D3D9ShaderConstants.Device[kind].Values,
                                              registerCounts[kind]);
    cache.Force = 0;
    return 0;
}

// Nothing is sent or released here. With the pointers null, a later call with a real object
// differs from the cache and is sent, even if a new object happens to have an old one's address.
// Plain values such as render states and filters are kept for ReapplyAll.
void Graphics_D3D9_StateCache_ClearBoundObjects()
{
    D3D9_STATE_CACHE &cache = D3D9State;
    cache.FVF = 0;
    cache.IndexBuffer = nullptr;
    cache.PixelShader = nullptr;
    cache.VertexDeclaration = nullptr;
    cache.VertexShader = nullptr;
    cache.VertexBuffer = nullptr;
    cache.VertexStride = 0;
    for (IDirect3DSurface9 *&target : cache.RenderTargets) target = nullptr;
    for (RENDER_TARGET_SLOT &graph : cache.TargetGraphs) graph = RENDER_TARGET_SLOT{0, 0, 0};
    cache.Texture = nullptr;
    cache.BlendTexture = nullptr;
    for (D3D9_BLEND_STAGE &stage : cache.BlendSetup.Stages) stage.Texture = 0;
}
