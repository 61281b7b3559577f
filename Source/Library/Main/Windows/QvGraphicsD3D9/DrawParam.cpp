// The draw parameters, the blend-related settings the blend set-up is built from, and the application
// of a drawer's draw-flag word: each flag says which of the front end's settings apply to that kind of
// draw, and exactly those go to the device through the state cache.
#include "../QvGraphicsD3D9.h"

#include <cstring>

namespace {

// The common rule of the draw-parameter setters: compare unless forced, flush, store, mark.
template <class Store> int SetParam(bool equal, Store store)
{
    // With no valid device this returns -1 before anything is stored, so the cached value stays as
    // it was and the caller's setting is dropped.
    if (!D3D9_IsDeviceValid()) return -1;
    D3D9_STATE_CACHE &cache = D3D9State;
    // An unchanged value costs nothing: no flush and no blend set-up rebuild. Force skips this
    // shortcut, so even an equal value is stored and marked again.
    if (!cache.Force && equal) return 0;
    // Flushing must come before the store, because draws still pending were queued under the old
    // settings and would otherwise go out with the new ones.
    Graphics_D3D9_FlushPending();
    store(cache);
    cache.DrawStateChanged = 1;
    cache.BlendSetupPending = 1;
    return 0;
}

}  // namespace

// Unlike SetParam, this skips the flush under Force and marks the texture as changed.
int Graphics_D3D9_DrawParam_SetTexture(IDirect3DBaseTexture9 *texture)
{
    if (!D3D9_IsDeviceValid()) return -1;
    D3D9_STATE_CACHE &cache = D3D9State;
    if (!cache.Force && cache.Texture == texture) return 0;
    if (!cache.Force) Graphics_D3D9_FlushPending();
    // Swapping one texture for another does not mark the blend set-up; only going between no
    // texture and some texture does. It must be tested before the new pointer overwrites the old
    // one.
    if ((cache.Texture == nullptr) != (texture == nullptr)) cache.BlendSetupPending = 1;
    cache.Texture = texture;
    cache.TextureChanged = 1;
    cache.DrawStateChanged = 1;
    return 0;
}

int Graphics_D3D9_DrawParam_SetBlendTexture(IDirect3DBaseTexture9 *texture, int width, int height)
{
    if (!D3D9_IsDeviceValid()) return -1;
    D3D9_STATE_CACHE &cache = D3D9State;
    // Only the pointer is compared, so without Force a new width or height passed with the same
    // texture is not picked up.
    if (!cache.Force && cache.BlendTexture == texture) return 0;
    if (!cache.Force) Graphics_D3D9_FlushPending();
    if ((cache.BlendTexture == nullptr) != (texture == nullptr)) cache.BlendSetupPending = 1;
    cache.BlendTexture = texture;
    // The size check keeps the reciprocals from dividing by zero. When it fails, or the texture is
    // null, the previous sizes stay in the cache. A width of 256 stores 0.00390625 as its inverse.
    if (texture && width > 0 && height > 0) {
        cache.BlendTextureWidth = width;
        cache.BlendTextureHeight = height;
        cache.BlendTextureInvWidth = 1.0f / static_cast<float>(width);
        cache.BlendTextureInvHeight = 1.0f / static_cast<float>(height);
    }
    cache.TextureChanged = 1;
    cache.DrawStateChanged = 1;
    return 0;
}

int Graphics_D3D9_DrawParam_SetBlendParam(int type, const int *params)
{
    if (!D3D9_IsDeviceValid()) return -1;
    D3D9_STATE_CACHE &cache = D3D9State;
    if (cache.BlendGraphType != type) {
        cache.BlendGraphType = type;
        cache.BlendSetupPending = 1;
        cache.DrawStateChanged = 1;
        // Type 2 has no parameters to store, so recording the type is enough. Other types go on to
        // store theirs.
        if (type == 2 || !params) return 0;
    }
    // Starting from true means that null parameters, or a type other than 0 and 1, count as
    // unchanged and SetParam returns early unless Force is set.
    bool equal = true;
    if (type == 0 && params) equal = cache.BlendParam == params[0];
    else if (type == 1 && params) equal = cache.BorderParam == params[0] && cache.BorderRange == params[1];
    return SetParam(equal, [type, params](D3D9_STATE_CACHE &c) {
        // Force gets past the equality test even with null parameters, so they must be checked
        // again before being read.
        if (!params) return;
        if (type == 0) c.BlendParam = params[0];
        else if (type == 1) c.BorderParam = params[0], c.BorderRange = params[1];
    });
}

int Graphics_D3D9_DrawParam_SetAlphaTest(int mode, int reference)
{
    const D3D9_STATE_CACHE &cache = D3D9State;
    return SetParam(cache.AlphaTestMode == mode && cache.AlphaTestRef == reference, [mode, reference](D3D9_STATE_CACHE &c) {
        c.AlphaTestMode = mode;
        c.AlphaTestRef = reference;
    });
}

int Graphics_D3D9_DrawParam_SetBlendMode(int mode, int textureAlphaTest, int textureAlphaBlend)
{
    const D3D9_STATE_CACHE &cache = D3D9State;
    // The three values are compared and stored as a unit, so changing several of them costs a
    // single flush.
    const bool equal = cache.BlendMode == mode && cache.TextureAlphaTest == textureAlphaTest &&
                       cache.TextureAlphaBlend == textureAlphaBlend;
    return SetParam(equal, [=](D3D9_STATE_CACHE &c) {
        c.BlendMode = mode;
        c.TextureAlphaTest = textureAlphaTest;
        c.TextureAlphaBlend = textureAlphaBlend;
    });
}

int Graphics_D3D9_DrawParam_SetIgnoreColor(int flag)
{
    // Flags are compared as plain integers, so passing 2 where 1 is stored counts as a change.
    return SetParam(D3D9State.IgnoreColor == flag, [flag](D3D9_STATE_CACHE &c) { c.IgnoreColor = flag; });
}

int Graphics_D3D9_DrawParam_SetModulateAlpha(int flag)
{
    return SetParam(D3D9State.ModulateAlpha == flag, [flag](D3D9_STATE_CACHE &c) { c.ModulateAlpha = flag; });
}

int Graphics_D3D9_DrawParam_SetModulateColor(int flag)
{
    return SetParam(D3D9State.ModulateColor == flag, [flag](D3D9_STATE_CACHE &c) { c.ModulateColor = flag; });
}

int Graphics_D3D9_DrawParam_SetKeepDestAlpha(int flag)
{
    return SetParam(D3D9State.KeepDestAlpha == flag, [flag](D3D9_STATE_CACHE &c) { c.KeepDestAlpha = flag; });
}

// Works through the flag word in a fixed order: shaders and buffers, lighting, depth and fog,
// blend set-up, then sampling, culling and addressing. The specular result and depth group must be
// known before the blend part, since together they pick the pipeline.
void Graphics_D3D9_ApplyDrawFlags(uint32_t flags)
{
    D3D9_STATE_CACHE &cache = D3D9State;
    GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    // Cleared before the setters run, since those below can raise the cache's mark again.
    cache.DrawStateChanged = 0;
    draw.DrawStateChanged = 0;

    if (!(flags & 0x2000)) {
        Graphics_D3D9_StateCache_ResetVertexShader(1);
        Graphics_D3D9_StateCache_ResetPixelShader(1);
    }
    cache.IndexBuffer = nullptr;
    cache.VertexBuffer = nullptr;
    cache.VertexStride = 0;

    LIGHT_TABLE &lights = GraphicsState.Lights;
    if ((flags & 0x200) && !lights.LightsOff) {
        if (lights.Changed) Graphics_ApplyLightsToDevice();
        else if (!cache.Lighting) Graphics_D3D9_StateCache_SetLighting(1);
        // The mark is consumed only by a lit draw, so a material changed during unlit draws still
        // reaches the device later.
        if (draw.MaterialChanged) {
            draw.MaterialChanged = 0;
            D3DMATERIAL9 material;
            static_assert(sizeof material == sizeof draw.Material, "the front end keeps the device material");
            memcpy(&material, &draw.Material, sizeof material);
            Graphics_D3D9_StateCache_SetMaterial(&material);
        }
        Graphics_D3D9_StateCache_SetUseVertexDiffuse(draw.UseVertexDiffuse ? 1 : 0);
        Graphics_D3D9_StateCache_SetUseVertexSpecular(draw.UseVertexSpecular ? 1 : 0);
    } else if (cache.Lighting) {
        Graphics_D3D9_StateCache_SetLighting(0);
    }
    const int specular = (flags & 0x400) && !draw.SpecularOff;
    Graphics_D3D9_StateCache_SetSpecularEnable(specular);

    const int secondGroup = (flags & 0x800) != 0;
    const DEPTH_SETTINGS &depth = secondGroup ? draw.Depth3D : draw.Depth2D;
    if (depth.Enable) {
        Graphics_D3D9_StateCache_SetDepthEnable(depth.Enable);
        Graphics_D3D9_StateCache_SetDepthWriteEnable(depth.WriteEnable);
        Graphics_D3D9_StateCache_SetDepthFunc(depth.Function);
        Graphics_D3D9_StateCache_SetDepthBias(depth.Bias);
    } else {
        Graphics_D3D9_StateCache_SetDepthEnable(0);
        // With depth off, only the 2D group also turns depth writes off; the 3D group leaves the
        // write setting alone.
        if (!secondGroup) Graphics_D3D9_StateCache_SetDepthWriteEnable(0);
    }
    Graphics_D3D9_StateCache_SetFillMode(draw.FillMode);
    Graphics_D3D9_StateCache_SetFogEnable((flags & 0x80) ? draw.FogEnable : 0);

    // Lit, specular 3D draws keep to the fixed-function pipeline; everything else may use the shaders.
    const int shaderFlag = (secondGroup && specular) ? 0 : 1;
    // Compared with the flag the set-up was built for, not with the shader bound: a blend graph, which
    // always draws fixed-function, would otherwise rebuild at every draw.
    const bool pipelineMismatch = GraphicsState.ShadersAvailable && cache.SetupShaderFlag != shaderFlag;
    // Marks the set-up as pending itself, because a pipeline switch can happen when no blend
    // setting has changed.
    auto rebuildForPipeline = [&]() {
        cache.BlendSetupPending = 1;
        Graphics_D3D9_StateCache_ApplyBlendSetup(nullptr, 0, 1, shaderFlag);
    };
    // Flag 0x100 leaves all blend parameters as earlier draws set them; only a pipeline mismatch
    // causes a rebuild.
    if (flags & 0x100) {
        if (pipelineMismatch) rebuildForPipeline();
    } else {
        int alphaTest = 0, alphaBlend = 0;
        if ((flags & 0x8000) && (flags & 0x1) && (flags & 0x30000)) {
            // Linear filtering makes in-between alpha values at edges, which a test would cut
            // hard, so blending wins there unless 0x2 is set. Flags 0x28001 with no blend mode
            // give alphaBlend 1 under linear sampling, but alphaTest 1 and alphaBlend 0 under
            // another sampling mode.
            if ((draw.BlendMode != QV_BLENDMODE_NONE && draw.BlendMode != QV_BLENDMODE_KEEP_DEST) ||
                (!(flags & 0x2) && draw.SamplingMode == QV_DRAWMODE_LINEAR)) {
                alphaBlend = 1;
            } else {
                alphaTest = (flags & 0x20000) ? 1 : 0;
                alphaBlend = (flags & 0x10000) ? 1 : 0;
            }
        }
        // Only the low 24 bits count, as multiplying by full white changes nothing: 0x00FFFFFF
        // needs no modulation, while 0xFF80FFFF does.
        const int modulateColor = (flags & 0x20) || (draw.DrawBright & 0xFFFFFF) != 0xFFFFFF || draw.BrightOverride;
        const int modulateAlpha = (flags & 0x40) || draw.BlendMode != QV_BLENDMODE_NONE || draw.AlphaOverride;
        Graphics_D3D9_DrawParam_SetModulateColor(modulateColor ? 1 : 0);
        Graphics_D3D9_DrawParam_SetModulateAlpha(modulateAlpha ? 1 : 0);
        Graphics_D3D9_DrawParam_SetIgnoreColor(draw.IgnoreTextureColor);
        Graphics_D3D9_DrawParam_SetKeepDestAlpha(draw.KeepDestAlpha);
        Graphics_D3D9_DrawParam_SetBlendMode(draw.BlendMode, alphaTest, alphaBlend);
        Graphics_D3D9_DrawParam_SetAlphaTest(draw.AlphaTestMode, draw.AlphaTestRef);
        // Runs after all the setters so that several changes share one rebuild. A changed texture
        // also needs it, even with the blend settings untouched.
        if (cache.BlendSetupPending || cache.TextureChanged) Graphics_D3D9_StateCache_ApplyBlendSetup(nullptr, 0, 1, shaderFlag);
        else if (pipelineMismatch) rebuildForPipeline();
    }

    Graphics_D3D9_StateCache_SetShadeMode((flags & 0x8) ? D3DSHADE_GOURAUD : D3DSHADE_FLAT);
    Graphics_D3D9_StateCache_SetSamplingMode(draw.SamplingMode);
    Graphics_D3D9_StateCache_SetMaxAnisotropy(draw.MaxAnisotropy, -1);
    if (flags & 0x4000) {
        Graphics_D3D9_StateCache_SetCullMode(draw.CullMode);
    } else if (cache.CullMode != 0) {
        // This branch calls the device directly, so it must flush, update the cached mode and mark
        // the change itself.
        if (!cache.Force) Graphics_D3D9_FlushPending();
        IDirect3DDevice9_SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        cache.CullMode = 0;
        cache.DrawStateChanged = 1;
    }
    if (flags & 0x1000) {
        for (int s = 0; s < 8; ++s) {
            Graphics_D3D9_StateCache_SetTextureAddressU(draw.TextureAddressU[s], s);
            Graphics_D3D9_StateCache_SetTextureAddressV(draw.TextureAddressV[s], s);
        }
    } else {
        // Without 0x1000 only the first four stages are put back to clamp, and a stage already
        // clamped on both axes is skipped.
        for (int s = 0; s < 4; ++s)
            if (cache.AddressU[s] != D3DTADDRESS_CLAMP || cache.AddressV[s] != D3DTADDRESS_CLAMP)
                Graphics_D3D9_StateCache_SetTextureAddress(D3DTADDRESS_CLAMP, s);
    }
    cache.LastDrawFlags = flags;
}
