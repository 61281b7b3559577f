// Model shader selection on Direct3D 9: a mesh's vertex and pixel shader codes split into the digits
// that pick a slot of one of the model shader tables, the shader made from its code slot on first use
// and bound as a library shader. No model shader code is part of the library, so every code slot is
// empty and selection reports that no pair was bound: models then draw with the fixed-function pipeline.
#include "../QvGraphicsD3D9.h"

namespace {

// Shaders and Code run in parallel: index i names one shader and the code it is made from. A null
// code means the slot has nothing to make, and a null shader means it has not been made yet.
template <class Shader, int Count> struct MODEL_SHADER_TABLE {
    Shader *Shaders[Count];
    const DWORD *Code[Count];
};

struct MODEL_SHADERS {
    MODEL_SHADER_TABLE<IDirect3DVertexShader9, 3840> LitVertex;
    MODEL_SHADER_TABLE<IDirect3DVertexShader9, 12> UnlitVertex;
    MODEL_SHADER_TABLE<IDirect3DVertexShader9, 3> VertexType1;
    MODEL_SHADER_TABLE<IDirect3DVertexShader9, 12> VertexType2;
    MODEL_SHADER_TABLE<IDirect3DPixelShader9, 9> ShadowPixel;
    MODEL_SHADER_TABLE<IDirect3DPixelShader9, 7680> LitPixel;
    MODEL_SHADER_TABLE<IDirect3DPixelShader9, 1600> VertexLitPixel;
    MODEL_SHADER_TABLE<IDirect3DPixelShader9, 4> LitUntexturedPixel;
    MODEL_SHADER_TABLE<IDirect3DPixelShader9, 5> VertexLitUntexturedPixel;
    MODEL_SHADER_TABLE<IDirect3DPixelShader9, 12> Kind1LitPixel;
    MODEL_SHADER_TABLE<IDirect3DPixelShader9, 1> Kind1Pixel;
    MODEL_SHADER_TABLE<IDirect3DPixelShader9, 1> Kind2Pixel;
    MODEL_SHADER_TABLE<IDirect3DVertexShader9, 48> AlternativeVertex;
    MODEL_SHADER_TABLE<IDirect3DPixelShader9, 6720> AlternativePixel;
    MODEL_SHADER_TABLE<IDirect3DPixelShader9, 32256> AlternativePixelWide;
};

// Static storage starts with null pointers throughout, so Made and AnyCode can test the slots
// without any set-up step.
MODEL_SHADERS Models;

template <class Shader, int Count> bool AnyCode(const MODEL_SHADER_TABLE<Shader, Count> &table)
{
    for (const DWORD *code : table.Code)
        if (code) return true;
    return false;
}

// One slot of a table: its shader and code, or null pointers when the code names no slot.
template <class Shader> struct SLOT {
    Shader **shader = nullptr;
    const DWORD **code = nullptr;
};

// An index outside the table gives a slot with both pointers null, so callers must test the slot
// before they dereference it.
template <class Shader, int Count> SLOT<Shader> At(MODEL_SHADER_TABLE<Shader, Count> &table, int index)
{
    SLOT<Shader> slot;
    if (index < 0 || index >= Count) return slot;
    slot.shader = &table.Shaders[index];
    slot.code = &table.Code[index];
    return slot;
}

// Takes one digit out of a mixed-radix code: Digit(365, 40, 4) is 365 / 40 = 9, then 9 % 4 = 1.
// Digits above the one asked for are dropped by the remainder.
int Digit(int value, int divisor, int radix) { return value / divisor % radix; }

bool ShaderModel3() { return D3D9Device.VertexShader30 && D3D9Device.PixelShader30; }

// Rebuilds the table index from the digits of the code. For a = 365 the digits are a % 2 = 1,
// lights = 2, g = 1 and m = 1, so without shader model 3 the index is 1 + 4 + 40 + 320 = 365.
SLOT<IDirect3DVertexShader9> VertexSlot(int a)
{
    const int type = Digit(a, 3840, 3), m = Digit(a, 320, 3), g = Digit(a, 40, 4), lights = Digit(a, 2, 20);
    if (type == 0 && lights != 0) {
        // With shader model 3 the 1920 digit of the code is ignored and the upper half of the
        // table is used, so 365 becomes 2285.
        const int p = ShaderModel3() ? 1 : Digit(a, 1920, 2);
        return At(Models.LitVertex, a % 2 + 2 * lights + 40 * g + 160 * Digit(a, 160, 2) + 320 * m +
                                        960 * Digit(a, 960, 2) + 1920 * p);
    }
    // Without lights just m (0 to 2) and g (0 to 3) matter, which fills the 12 slots: m = 2 and g
    // = 3 give 11.
    if (type == 0) return At(Models.UnlitVertex, 4 * m + g);
    if (type == 1) return At(Models.VertexType1, m);
    return At(Models.VertexType2, 4 * m + g);
}

SLOT<IDirect3DPixelShader9> PixelSlot(int c)
{
    const int s9 = Digit(c, 230400, 9), k = Digit(c, 76800, 3), gp = Digit(c, 2, 10), x = Digit(c, 1920, 2);
    const int v = Digit(c, 160, 2), w = Digit(c, 960, 2), r = Digit(c, 320, 3), o = Digit(c, 19200, 2);
    const int q = ShaderModel3() ? 1 : Digit(c, 38400, 2);
    // The digit gp, with stride 2, is left out of z and added by the two formulas that use it.
    // Together they cover 0 to 79, hence the next stride of 80.
    const int z = c % 2 + 20 * Digit(c, 20, 2) + 40 * Digit(c, 40, 2);
    // Tested first, because from 3 upwards s9 alone picks the slot and the other digits have no
    // effect.
    if (s9 >= 3) return At(Models.ShadowPixel, s9);
    if (k == 0) {
        if (gp == 0) return x ? At(Models.LitUntexturedPixel, 2 * w + v) : At(Models.VertexLitUntexturedPixel, Digit(c, 3840, 5));
        // The strides are products of the radices before them, so digit combinations cannot
        // collide, and the largest index is 7679.
        if (x) return At(Models.LitPixel, z + 2 * gp + 80 * Digit(c, 80, 2) + 160 * v + 320 * r + 960 * w + 1920 * o + 3840 * q);
        // The radix-5 digit at 3840 takes the place of the v, r and w digits here. For c = 3846,
        // gp = 3 and that digit is 1, so the index is 6 + 80 = 86, or 886 with shader model 3.
        return At(Models.VertexLitPixel, z + 2 * gp + 80 * Digit(c, 3840, 5) + 400 * o + 800 * q);
    }
    if (k == 1) return x ? At(Models.Kind1LitPixel, 6 * w + 2 * r + v) : At(Models.Kind1Pixel, 0);
    return At(Models.Kind2Pixel, 0);
}

SLOT<IDirect3DPixelShader9> AlternativePixelSlot(int d)
{
    const int wide = Digit(d, 161280, 2);
    // Digit wraps around, so without this test a code of 322560 would pass for 0 and pick a slot.
    if (d / 161280 >= 2) return {};
    // The part that both layouts share, 0 to 671, which is why the remaining digits start at
    // stride 672.
    const int common = d % 2 + 2 * Digit(d, 2, 84) + 168 * Digit(d, 168, 2) + 336 * Digit(d, 336, 2);
    // The narrow layout skips the digits between 672 and 16128: d = 16128 gives common 0 and index
    // 672.
    if (!wide) return At(Models.AlternativePixel, common + 672 * Digit(d, 16128, 5) + 3360 * Digit(d, 80640, 2));
    return At(Models.AlternativePixelWide, common + 672 * Digit(d, 672, 2) + 1344 * Digit(d, 1344, 2) +
                                               2688 * Digit(d, 2688, 3) + 8064 * Digit(d, 8064, 2) +
                                               16128 * Digit(d, 80640, 2));
}

// The slot's shader, made from its code slot when missing; null without code or when it cannot be made.
IDirect3DVertexShader9 *Made(SLOT<IDirect3DVertexShader9> slot)
{
    if (!slot.shader) return nullptr;
    // A shader that exists is reused. After a failure the slot is null again, so the next request
    // tries to create it once more.
    if (!*slot.shader && *slot.code && IDirect3DDevice9_CreateVertexShader(*slot.code, slot.shader) != S_OK)
        *slot.shader = nullptr;
    return *slot.shader;
}

// The slot's type selects this overload, which lets BindPair treat both halves of a pair alike.
IDirect3DPixelShader9 *Made(SLOT<IDirect3DPixelShader9> slot)
{
    if (!slot.shader) return nullptr;
    if (!*slot.shader && *slot.code && IDirect3DDevice9_CreatePixelShader(*slot.code, slot.shader) != S_OK)
        *slot.shader = nullptr;
    return *slot.shader;
}

// Binds the pair; false when a shader cannot be had (the vertex shader may stay bound).
bool BindPair(SLOT<IDirect3DVertexShader9> vertex, SLOT<IDirect3DPixelShader9> pixel, bool withPixel)
{
    IDirect3DVertexShader9 *vs = Made(vertex);
    if (!vs) return false;
    Graphics_D3D9_StateCache_SetVertexShader(vs, 1);
    // Without a pixel code the pixel shader binding is left as it is.
    if (!withPixel) return true;
    IDirect3DPixelShader9 *ps = Made(pixel);
    if (!ps) return false;
    Graphics_D3D9_StateCache_SetPixelShader(ps, 1);
    return true;
}

// Code is not touched, so a shader can be made again from its slot after a release.
template <class Shader, int Count> void Release(MODEL_SHADER_TABLE<Shader, Count> &table)
{
    for (Shader *&shader : table.Shaders) D3D9_ReleaseAndClear(&shader);
}

}  // namespace

// Cached answer of Graphics_D3D9_ModelShaders_Usable: -1 until the tables have been scanned, then
// 0 or 1.
int D3D9ModelShaderCodeCarried = -1;

int Graphics_D3D9_Shader_ModelDraw_Setup(int vertexCode, int alternativeVertexCode, int pixelCode,
                                         int alternativePixelCode)
{
    if (!GraphicsState.ShadersAvailable || vertexCode < 0) return 0;
    const int a = vertexCode, b = alternativeVertexCode, c = pixelCode, d = alternativePixelCode;
    const bool withPixel = c >= 0;
    // The alternative pair needs shader model 3, type 0 with lights, and a pixel code with k = 0
    // and gp not 0. The order matters: each code pointer is tested before it is dereferenced.
    // Nothing is created here, so creation can still fail later.
    const bool alternativeUsable = b >= 0 && d >= 0 && ShaderModel3() && Digit(a, 3840, 3) == 0 &&
                                   Digit(a, 2, 20) != 0 && withPixel && Digit(c, 76800, 3) == 0 &&
                                   Digit(c, 2, 10) != 0 && At(Models.AlternativeVertex, b).code &&
                                   *At(Models.AlternativeVertex, b).code && AlternativePixelSlot(d).code &&
                                   *AlternativePixelSlot(d).code;
    // The ordinary pair goes first unless more than three lights are in use and the alternative is
    // usable. If the ordinary pair fails, a usable alternative is still tried below.
    if (!D3D9Shaders.MoreThanThreeLights || !alternativeUsable) {
        if (BindPair(VertexSlot(a), withPixel ? PixelSlot(c) : SLOT<IDirect3DPixelShader9>{}, withPixel)) return 1;
        if (!alternativeUsable) return 0;
    }
    return BindPair(At(Models.AlternativeVertex, b), AlternativePixelSlot(d), withPixel) ? 1 : 0;
}

int Graphics_D3D9_ModelShaders_Usable()
{
    if (!GraphicsState.ShadersAvailable) return 0;
    if (D3D9ModelShaderCodeCarried < 0) {
        const MODEL_SHADERS &m = Models;
        // Pixel tables are not scanned, because BindPair can succeed without a pixel shader but
        // not without a vertex shader.
        D3D9ModelShaderCodeCarried = AnyCode(m.LitVertex) || AnyCode(m.UnlitVertex) || AnyCode(m.VertexType1) ||
                              AnyCode(m.VertexType2) || AnyCode(m.AlternativeVertex)
                          ? 1
                          : 0;
    }
    return D3D9ModelShaderCodeCarried;
}

void Graphics_D3D9_ModelShaders_Release()
{
    // Makes the next usability query scan the tables again.
    D3D9ModelShaderCodeCarried = -1;
    Release(Models.LitVertex);
    Release(Models.UnlitVertex);
    Release(Models.VertexType1);
    Release(Models.VertexType2);
    Release(Models.ShadowPixel);
    Release(Models.LitPixel);
    Release(Models.VertexLitPixel);
    Release(Models.LitUntexturedPixel);
    Release(Models.VertexLitUntexturedPixel);
    Release(Models.Kind1LitPixel);
    Release(Models.Kind1Pixel);
    Release(Models.Kind2Pixel);
    Release(Models.AlternativeVertex);
    Release(Models.AlternativePixel);
    Release(Models.AlternativePixelWide);
}
