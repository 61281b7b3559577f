// The 2D draw parameters and the draw flags: before a primitive is written, the front end's drawing
// settings are pushed into the state cache, and the 2D parameters (texture, blend texture, blend mode
// and options, alpha test, blend-graph parameters) choose the batch's vertex type, the bound views,
// the alpha-test and factor constants, the blend state and the pixel shader.
#include "../QvGraphicsD3D11.h"

// Setters compare a 2D parameter with the value kept in P and, on a change, flush the pending
// vertices, store the value and mark the shader choice or the texture binding dirty.
// Graphics_D3D11_ApplyDrawFlags pushes light, depth, fog and sampler settings to the state cache,
// calls some of these setters itself and, when something is dirty, runs
// Graphics_D3D11_DrawParam_UpdateShaderState, which turns the parameters together into a vertex
// layout, views, constants, a blend row and a pixel shader. Depth goes first there because the
// shader choice reads it. Graphics_D3D11_DrawParam_Reset empties the batch and, with S.Force set,
// sends the remembered values again.
D3D11_DRAW_PARAMS D3D11DrawParams;

namespace {

D3D11_DRAW_PARAMS &P = D3D11DrawParams;
D3D11_STATE_CACHE &S = D3D11State;
GRAPHICS_DRAW_STATE &Draw = GraphicsState.Draw;

// S.Force makes this false even for an equal value, so while Graphics_D3D11_DrawParam_Reset holds
// it set, the setters take their full change path with values they already have.
bool Unchanged(bool same) { return same && !S.Force; }

int Flag(int value) { return value ? 1 : 0; }

// A change of a 2D parameter: what is pending was drawn with the old value.
void Changing()
{
    // Has to run before the caller stores its new value, because the flush draws with what the
    // state holds at this moment.
    Graphics_D3D11_StateCache_Flush();
    S.DrawStateChanged = 1;
    P.ShaderSelectionDirty = 1;
}

// The constant has four floats, colour in 0 to 2 and alpha in 3, so callers pass (0, 3) or (3, 1).
// With no constant buffer nothing is written.
void SetIgnoreConstant(int first, int count, int flag)
{
    if (D3D11_CONST_BUFFER_PS_BASE *base = Graphics_D3D11_ConstPSBase()) {
        for (int i = first; i < first + count; ++i) base->IgnoreTextureColor[i] = flag ? 1.0f : 0.0f;
        Graphics_D3D11_ConstantBuffer_MarkChanged(cbD3D11_CONST_BUFFER_PS_BASE);
    }
}

// An alpha test chosen for the shader state: active with a compare mode and reference, or none.
struct ALPHA_TEST {
    int Active;
    int Mode;
    int Reference;
};

ALPHA_TEST Test(int mode, int reference) { return ALPHA_TEST{1, mode, reference}; }

// The 2D alpha test when one is set, else the default that a textured draw gets: mode 5 (drop alpha
// at or below the reference) where the rule asks for it.
ALPHA_TEST TexturedAlphaTest(bool defaultTest, int reference)
{
    if (P.AlphaTestMode != -1) return Test(P.AlphaTestMode, P.AlphaTestRef);
    if (defaultTest) return Test(5, reference);
    return ALPHA_TEST{0, 5, -1};
}

// A 2D switch: 1 when it changed (after a flush), 0 when unchanged, -1 without a device.
int SetSwitch(int *cached, int flag)
{
    if (!D3D11_IsDeviceValid()) return -1;
    // Reduced to 0 or 1 first, so that a 2 after a 1 counts as unchanged and costs no flush.
    flag = Flag(flag);
    if (Unchanged(*cached == flag)) return 0;
    Changing();
    *cached = flag;
    return 1;
}

// A texture change: the views are bound again, and the shader chosen again when texturing switches
// on or off.
void SwitchTexture(ID3D11Texture2D **cached, ID3D11ShaderResourceView **cachedView, ID3D11Texture2D *texture,
                   ID3D11ShaderResourceView *view)
{
    const bool switching = (*cached != nullptr) != (texture != nullptr);
    Graphics_D3D11_StateCache_Flush();
    S.DrawStateChanged = 1;
    // Replacing one texture by another keeps the same shader. Going to or from null changes the
    // shader table or the group inside it, so the choice has to be made again.
    if (switching || S.Force) P.ShaderSelectionDirty = 1;
    P.TextureBindingDirty = 1;
    *cached = texture;
    *cachedView = view;
}

// Each group holds 56 shaders, laid out as g + 2p + 4c + 8v. Group 1 with g 1, p 0, c 1, v 2 gives
// 56 + 1 + 4 + 16 = 77. With g, p and c at 0 or 1, v may be at most 6 (index 55), or the index
// runs into the next group.
int TexturedIndex(int group, int g, int p, int c, int v) { return group * 56 + g + 2 * (p + 2 * (c + 2 * v)); }

void SetAddressUVW(int u, int v, int slot)
{
    const D3D11_SAMPLER_DESC &desc = S.SamplerDescs[slot];
    // Equal modes go through the one combined call, different ones through a call for each axis.
    // In both cases the cached sampler is compared first, so a mode already in place causes no
    // call.
    if (u == v) {
        if (desc.AddressU != u || desc.AddressV != u)
            Graphics_D3D11_StateCache_SetTextureAddress(static_cast<D3D11_TEXTURE_ADDRESS_MODE>(u), slot);
        return;
    }
    if (desc.AddressU != u) Graphics_D3D11_StateCache_SetTextureAddressU(static_cast<D3D11_TEXTURE_ADDRESS_MODE>(u), slot);
    if (desc.AddressV != v) Graphics_D3D11_StateCache_SetTextureAddressV(static_cast<D3D11_TEXTURE_ADDRESS_MODE>(v), slot);
}

}  // namespace

// ---- Setters ----

int Graphics_D3D11_DrawParam_SetTexture(ID3D11Texture2D *texture, ID3D11ShaderResourceView *view)
{
    if (!D3D11_IsDeviceValid()) return -1;
    if (Unchanged(P.Texture == texture && P.TextureView == view)) return 0;
    SwitchTexture(&P.Texture, &P.TextureView, texture, view);
    return 0;
}

void Graphics_D3D11_DrawParam_ForgetView(ID3D11ShaderResourceView *view)
{
    // A null would match an unset texture and cause a needless flush.
    if (!view) return;
    // Both places are tested because one view can be set in both. Clearing them also keeps the
    // setters' pointer comparison honest: a view created later may get the same address and would
    // be taken for the old one.
    if (P.TextureView == view) SwitchTexture(&P.Texture, &P.TextureView, nullptr, nullptr);
    if (P.BlendTextureView == view) SwitchTexture(&P.BlendTexture, &P.BlendTextureView, nullptr, nullptr);
}

int Graphics_D3D11_DrawParam_SetBlendTexture(ID3D11Texture2D *texture, ID3D11ShaderResourceView *view, int width,
                                             int height)
{
    if (!D3D11_IsDeviceValid()) return -1;
    // The size counts only while a texture is set. Setting null leaves the old width and height in
    // place, so comparing them then would report a change that is none.
    if (Unchanged(P.BlendTexture == texture && P.BlendTextureView == view &&
                  (!texture || (P.BlendTextureWidth == width && P.BlendTextureHeight == height))))
        return 0;
    SwitchTexture(&P.BlendTexture, &P.BlendTextureView, texture, view);
    if (texture) {
        P.BlendTextureWidth = width;
        P.BlendTextureHeight = height;
        // The inverse is 0 for a width of 0 or less, which avoids a division by zero; a width of
        // 256 gives 0.00390625.
        P.BlendTextureInvWidth = width > 0 ? 1.0f / static_cast<float>(width) : 0.0f;
        P.BlendTextureInvHeight = height > 0 ? 1.0f / static_cast<float>(height) : 0.0f;
    }
    return 0;
}

int Graphics_D3D11_DrawParam_SetBlendParam(int type, const int *params)
{
    if (!D3D11_IsDeviceValid()) return -1;
    // Two values are read whatever the type, so a params array that is not null must hold at least
    // two ints. A null one stands for two zeros.
    const int first = params ? params[0] : 0, second = params ? params[1] : 0;
    switch (type) {
    case 0:
        if (Unchanged(P.BlendGraphType == 0 && P.BlendGraphParam == first)) return 0;
        Changing();
        P.BlendGraphParam = first;
        break;
    case 1:
        if (Unchanged(P.BlendGraphType == 1 && P.BlendGraphThreshold == first && P.BlendGraphBorder == second)) return 0;
        Changing();
        P.BlendGraphThreshold = first;
        P.BlendGraphBorder = second;
        break;
    case 2:
        if (Unchanged(P.BlendGraphType == 2)) return 0;
        Changing();
        break;
    default:
        // No blend graph: nothing is drawn with the type.
        break;
    }
    P.BlendGraphType = type;
    return 0;
}

// A mode of -1 means no 2D alpha test is set; TexturedAlphaTest then falls back to the default of
// the draw. The reference is on the 0 to 255 scale and is divided by 255 for the shader.
int Graphics_D3D11_DrawParam_SetAlphaTest(int mode, int reference)
{
    if (!D3D11_IsDeviceValid()) return -1;
    if (Unchanged(P.AlphaTestMode == mode && P.AlphaTestRef == reference)) return 0;
    Changing();
    P.AlphaTestMode = mode;
    P.AlphaTestRef = reference;
    return 0;
}

int Graphics_D3D11_DrawParam_SetBlendMode(int mode, int optionA, int optionB)
{
    // The range is checked here because Graphics_D3D11_DrawParam_UpdateShaderState uses the mode
    // as an index into D3D11BlendModeTable without testing it again.
    if (!D3D11_IsDeviceValid() || mode < 0 || mode >= QV_D3D11_BLEND_MODE_COUNT) return -1;
    optionA = Flag(optionA);
    optionB = Flag(optionB);
    if (Unchanged(P.BlendMode == mode && P.BlendOptionA == optionA && P.BlendOptionB == optionB)) return 0;
    Changing();
    P.BlendMode = mode;
    P.BlendOptionA = optionA;
    P.BlendOptionB = optionB;
    return 0;
}

int Graphics_D3D11_DrawParam_SetKeepDestAlpha(int flag) { return SetSwitch(&P.KeepDestAlpha, flag) < 0 ? -1 : 0; }

int Graphics_D3D11_DrawParam_SetIgnoreTextureColor(int flag)
{
    const int result = SetSwitch(&P.IgnoreTextureColor, flag);
    // Written only after SetSwitch has flushed, so pending vertices are still drawn with the old
    // constant. The colour switch also picks the shader, as c in UpdateShaderState; the alpha
    // switch acts through its constant alone.
    if (result > 0) SetIgnoreConstant(0, 3, P.IgnoreTextureColor);
    return result < 0 ? -1 : 0;
}

int Graphics_D3D11_DrawParam_SetIgnoreTextureAlpha(int flag)
{
    const int result = SetSwitch(&P.IgnoreTextureAlpha, flag);
    if (result > 0) SetIgnoreConstant(3, 1, P.IgnoreTextureAlpha);
    return result < 0 ? -1 : 0;
}

// ---- Shader state ----

int Graphics_D3D11_DrawParam_UpdateShaderState()
{
    if (!D3D11_IsDeviceValid()) return -1;
    P.ShaderSelectionDirty = 0;
    P.TextureBindingDirty = 0;
    S.DrawStateChanged = 1;
    // Starts as all nulls, so a slot left unfilled below viewCount is bound to nothing.
    ID3D11ShaderResourceView *views[QV_D3D11_RESOURCE_SLOTS] = {};
    int viewCount = 0;
    const int a = P.BlendOptionA, b = P.BlendOptionB;

    int m = P.BlendMode == 3 ? 16 : P.BlendMode;
    // Mode 0 is refined by whether the texture's alpha matters. A single texture with option B
    // takes row 1, while option A alone does not, since that case is settled by the alpha test.
    // With a blend texture, graph type 1 takes row 1 in any case and types 0 and 2 take it with
    // either option. Otherwise a target with alpha takes row 14.
    if (m == 0) {
        const bool textureAlpha =
            P.Texture && (P.BlendTexture ? P.BlendGraphType == 1 || ((P.BlendGraphType == 0 || P.BlendGraphType == 2) && (a || b))
                                         : b);
        if (textureAlpha) m = 1;
        else if (Draw.TargetAlpha) m = 14;
    }
    const D3D11_BLEND_MODE_ROW *row = &D3D11BlendModeTable[m];
    const int v = row->ShaderVariant, c = P.IgnoreTextureColor;
    // 1 only when both options are off and either the depth test is off or a blend texture is set.
    const int p = !a && !b && (!S.DepthStencilDesc.DepthEnable || P.BlendTexture) ? 1 : 0;
    const bool blending = row->BlendEnable != 0;
    const bool rowDefaultTest = blending && row->DefaultAlphaTest;

    int column, shader;
    ALPHA_TEST test;
    float factor[4];
    bool factorSet = false;
    int skip = 0;
    ID3D11PixelShader *pixelShader = nullptr;
    // The untextured table is smaller: it is indexed by g and v alone, as g + 2v, since p and c
    // concern the texture.
    if (!P.Texture) {
        column = QV_D3D11_VERTEX_NOTEX_2D;
        test = P.AlphaTestMode != -1 ? Test(P.AlphaTestMode, P.AlphaTestRef) : ALPHA_TEST{0, 5, -1};
        // Mode 5 is covered by the shaders with g 0; another active mode needs the ones with g 1.
        // An absent test carries mode 5 and so lands on g 0 too.
        const int g = test.Active && test.Mode != 5;
        shader = g + 2 * v;
        pixelShader = D3D11Shaders.UntexturedPS[shader];
    } else if (!P.BlendTexture) {
        column = QV_D3D11_VERTEX2D;
        views[viewCount++] = P.TextureView;
        // Option A without a 2D alpha test drops alpha of 16 and below. In the other cases the 2D
        // test applies if set, else the row may ask for the default with reference 0, which drops
        // only fully transparent pixels.
        test = P.AlphaTestMode == -1 && a ? Test(5, 16) : TexturedAlphaTest(rowDefaultTest, 0);
        const int g = test.Active && test.Mode != 5;
        shader = TexturedIndex(0, g, p, c, v);
    } else {
        column = QV_D3D11_VERTEX_BLENDTEX_2D;
        views[viewCount++] = P.TextureView;
        views[viewCount++] = P.BlendTextureView;
        int g = 0, group = 3;
        switch (P.BlendGraphType) {
        case 0:
            test = TexturedAlphaTest(a || b || rowDefaultTest, 0);
            g = test.Active && test.Mode != 5;
            factor[0] = factor[1] = factor[2] = 1.0f;
            // The graph parameter becomes the factor's alpha on a 0 to 1 scale, so 128 gives about
            // 0.502.
            factor[3] = static_cast<float>(P.BlendGraphParam) / 255.0f;
            factorSet = true;
            group = 1;
            break;
        case 1: {
            const int t = P.BlendGraphThreshold, w = P.BlendGraphBorder;
            // A threshold of 255 only marks the batch to be skipped; the rest of the state is
            // still chosen, so it is complete for the next change.
            skip = t == 255;
            factor[0] = factor[1] = 0.0f;
            if (w <= 1) {
                // A border of 0 or 1 is a hard edge made by the alpha test alone. A threshold of 0
                // is raised to 1 when an option is on. The test set by
                // Graphics_D3D11_DrawParam_SetAlphaTest is not consulted for graph type 1.
                test = Test(7, t == 0 && (a || b) ? 1 : t);
                g = 1;
                // Changes only the blend state set at the end: row and v were read earlier, so the
                // shader variant still comes from the row first chosen.
                m = 0;
                factor[2] = 1.0f;
                factor[3] = 0.0f;
            } else {
                test = ALPHA_TEST{0, 5, -1};
                // A wide border falls into one of three bands, up to 64, up to 128 and above, with
                // a scale of 4, 2 or 1. k runs from s at threshold 0 down to 0 at threshold 255,
                // and n is the point where the offset in factor[3] changes sign. Border 64 with
                // threshold 128 gives k = 1280 - 642 = 638, below 1024, so the offset is (255 -
                // 158) / -255, about -0.38. Threshold 0 gives 64 / 255, and 255 gives -1.
                const int s = w <= 64 ? 1280 : w <= 128 ? 768 : 512;
                const int n = w <= 64 ? 1024 : w <= 128 ? 512 : 256;
                const int q = w <= 64 ? 64 : w <= 128 ? 128 : 255;
                const float scale = w <= 64 ? 4.0f : w <= 128 ? 2.0f : 1.0f;
                const int k = s - t * s / 255;
                factor[3] = k < n ? static_cast<float>(255 - k * 255 / n) / -255.0f
                                  : static_cast<float>((k - n) * q / 256) / 255.0f;
                factor[2] = scale;
            }
            factorSet = true;
            group = 2;
            break;
        }
        default:
            // Here a blending row is enough for the default test, whether or not its
            // DefaultAlphaTest is set.
            test = TexturedAlphaTest(blending, 0);
            g = test.Active && test.Mode != 5;
            group = 3;
            break;
        }
        shader = TexturedIndex(group, g, p, c, v);
    }
    if (P.Texture) pixelShader = D3D11Shaders.TexturedPS[shader];
    // Written on every pass, so a skip set by a threshold of 255 ends with the next choice that
    // does not ask for it.
    S.Batch.Skip = skip;
    if (S.Batch.TextureColumn != column) {
        // Pending vertices were written in the old layout.
        if (S.Batch.VertexCount > 0) Graphics_D3D11_FlushVertexBatch(-1, 0);
        S.Batch.TextureColumn = column;
    }

    // Shadow maps go to resource slots 8 to 10, each sampled clamped and linearly.
    if (Draw.ShadowMapCount > 0) {
        for (int i = 0; i < QV_SHADOWMAP_SLOT_MAX; ++i) {
            const SHADOWMAP_RECORD *record = Graphics_GetShadowMapRecord(Draw.ShadowMaps[i], 0);
            const D3D11_SHADOWMAP_OBJECTS *objects =
                record ? static_cast<const D3D11_SHADOWMAP_OBJECTS *>(record->Platform) : nullptr;
            if (!objects) continue;
            views[8 + i] = objects->ShaderResourceView;
            // The count has to reach the shadow map's slot. One texture plus a map in slot 9 gives
            // a count of 10, and slots 1 to 8 between them are bound to null.
            if (viewCount < 9 + i) viewCount = 9 + i;
            Graphics_D3D11_StateCache_SetTextureAddress(D3D11_TEXTURE_ADDRESS_CLAMP, 8 + i);
            Graphics_D3D11_StateCache_SetSamplerFilter(D3D11_FILTER_MIN_MAG_MIP_LINEAR, 8 + i);
        }
    }
    if (viewCount > 0) Graphics_D3D11_StateCache_SetPSShaderResources(0, viewCount, views);

    P.AlphaTestActive = test.Active;
    P.GeneralCompare = test.Active && test.Mode != 5;
    const D3D11_CONST_BUFFER_PS_BASE *base = Graphics_D3D11_ConstPSBase();
    // Without a test the shader still gets values: mode 5 with reference -1. Mode 5 drops alpha at
    // or below the reference, and alpha of 0 or more is above -1/255, so nothing is dropped.
    const int reference = test.Active ? test.Reference : -1, mode = test.Active ? test.Mode : 5;
    if (!base || base->AlphaTestRef != static_cast<float>(reference) / 255.0f) Graphics_D3D11_StateCache_SetAlphaRef(reference);
    if (!base || base->AlphaTestCmpMode != mode) Graphics_D3D11_StateCache_SetAlphaTestMode(mode);
    // factor is filled only in graph types 0 and 1; without this guard uninitialised floats would
    // be sent.
    if (factorSet) Graphics_D3D11_StateCache_SetTextureFactor(factor);
    Graphics_D3D11_StateCache_SetBlendMode(m, P.KeepDestAlpha);
    // An equal pointer is not enough: with PixelShaderKeep clear the shader is set again.
    // Graphics_D3D11_ApplyDrawFlags tests the same flag to decide whether to come here.
    if (S.PixelShader != pixelShader || !S.PixelShaderKeep) Graphics_D3D11_StateCache_SetPixelShader(pixelShader, 1);

    // The write position goes back to the start only when the batch is empty; with vertices
    // pending, that would overwrite them.
    if (!S.Batch.MappedBase) Graphics_D3D11_MapBatchVertexBuffer();
    else if (S.Batch.VertexCount == 0) S.Batch.WritePosition = S.Batch.MappedBase;
    return 0;
}

// ---- Draw flags ----

void Graphics_D3D11_ApplyDrawFlags(uint32_t flags)
{
    if (!D3D11_IsDeviceValid()) return;
    // Cleared before anything is pushed, so a change made further down, such as a new shader
    // state, leaves S.DrawStateChanged at 1 on return.
    S.DrawStateChanged = 0;
    Draw.DrawStateChanged = 0;
    LIGHT_TABLE &lights = GraphicsState.Lights;

    if ((flags & QV_D3D11_DRAWFLAG_LIGHTING) && !lights.LightsOff) {
        // A changed light table is pushed in place of the plain switch. If this draw is unlit, the
        // change stays pending until a lit one.
        if (lights.Changed) Graphics_ApplyLightsToDevice();
        else if (!S.Lighting) Graphics_D3D11_StateCache_SetLighting(1);
    } else if (S.Lighting) {
        Graphics_D3D11_StateCache_SetLighting(0);
    }
    if (Draw.MaterialChanged) {
        Draw.MaterialChanged = 0;
        Graphics_D3D11_StateCache_SetMaterial(&Draw.Material);
    }
    if (S.UseVertexDiffuse != Flag(Draw.UseVertexDiffuse)) Graphics_D3D11_StateCache_SetUseVertexDiffuse(Draw.UseVertexDiffuse);
    if (S.UseVertexSpecular != Flag(Draw.UseVertexSpecular))
        Graphics_D3D11_StateCache_SetUseVertexSpecular(Draw.UseVertexSpecular);
    const int specular = (flags & QV_D3D11_DRAWFLAG_SPECULAR) && !Draw.SpecularOff;
    if (S.SpecularEnable != specular) Graphics_D3D11_StateCache_SetSpecularEnable(specular);

    // Must come before the shader state is updated, because that reads
    // S.DepthStencilDesc.DepthEnable. With depth off, writing is turned off too, and the function
    // and bias are left as they were.
    const DEPTH_SETTINGS &depth = flags & QV_D3D11_DRAWFLAG_DEPTH3D ? Draw.Depth3D : Draw.Depth2D;
    if (depth.Enable) {
        Graphics_D3D11_StateCache_SetDepthEnable(1);
        Graphics_D3D11_StateCache_SetDepthWriteEnable(depth.WriteEnable);
        Graphics_D3D11_StateCache_SetDepthFunc(static_cast<D3D11_COMPARISON_FUNC>(depth.Function));
        Graphics_D3D11_StateCache_SetDepthBias(depth.Bias);
    } else {
        Graphics_D3D11_StateCache_SetDepthEnable(0);
        Graphics_D3D11_StateCache_SetDepthWriteEnable(0);
    }
    Graphics_D3D11_StateCache_SetFillMode(static_cast<D3D11_FILL_MODE>(Draw.FillMode));
    const int fog = (flags & QV_D3D11_DRAWFLAG_FOG) && Draw.FogEnable;
    if (S.FogEnable != fog) Graphics_D3D11_StateCache_SetFogEnable(fog);

    // With this flag the draw keeps the 2D parameters and the shader already in place, including
    // any dirty marks, which wait for a later draw.
    if (!(flags & QV_D3D11_DRAWFLAG_KEEP_PARAMS)) {
        int a = 0, b = 0;
        const uint32_t image = QV_D3D11_DRAWFLAG_ALPHA_CHANNEL | QV_D3D11_DRAWFLAG_ALPHA_TEST;
        const uint32_t graph = QV_D3D11_DRAWFLAG_GRAPH | QV_D3D11_DRAWFLAG_TRANSPARENT;
        if ((flags & graph) == graph && (flags & image)) {
            // A blend mode other than 0 and 8, or linear sampling, turns the draw into option B
            // alone. Otherwise the flags decide: mode 0 without linear sampling and with only the
            // alpha test flag gives a = 1, b = 0, hence the test against 16 for a single texture.
            if ((Draw.BlendMode != 0 && Draw.BlendMode != 8) ||
                (!(flags & QV_D3D11_DRAWFLAG_KEEP_ALPHA_OPTIONS) && Draw.SamplingMode == QV_DRAWMODE_LINEAR)) {
                b = 1;
            } else {
                b = (flags & QV_D3D11_DRAWFLAG_ALPHA_CHANNEL) ? 1 : 0;
                a = (flags & QV_D3D11_DRAWFLAG_ALPHA_TEST) ? 1 : 0;
            }
        }
        Graphics_D3D11_DrawParam_SetIgnoreTextureColor(Draw.IgnoreTextureColor);
        Graphics_D3D11_DrawParam_SetKeepDestAlpha(Draw.KeepDestAlpha);
        Graphics_D3D11_DrawParam_SetBlendMode(Draw.BlendMode, a, b);
        Graphics_D3D11_DrawParam_SetAlphaTest(Draw.AlphaTestMode, Draw.AlphaTestRef);
        // The setters above only mark what changed, so however many did, the shader state is
        // rebuilt at most once for the draw.
        if (P.ShaderSelectionDirty || P.TextureBindingDirty || (GraphicsState.ShadersAvailable && !S.PixelShaderKeep))
            Graphics_D3D11_DrawParam_UpdateShaderState();
    }

    if (S.SamplingMode != Draw.SamplingMode) Graphics_D3D11_StateCache_SetSamplingMode(Draw.SamplingMode);
    if (S.MaxAnisotropyAll != Draw.MaxAnisotropy) Graphics_D3D11_StateCache_SetMaxAnisotropy(Draw.MaxAnisotropy, -1);
    Graphics_D3D11_StateCache_SetCullMode(flags & QV_D3D11_DRAWFLAG_CULL ? Draw.CullMode : 0);

    // The matrix is sent once and then skipped until TexturePushed is cleared again.
    if (!Draw.TexturePushed) {
        const CAMERA_STATE &camera = GraphicsState.Camera;
        Graphics_D3D11_StateCache_SetTextureMatrix(camera.TextureTransformUse, &camera.TextureTransform);
        Draw.TexturePushed = 1;
    }

    if (flags & QV_D3D11_DRAWFLAG_ADDRESS) {
        for (int slot = 0; slot < QV_SAMPLER_STAGE_MAX; ++slot)
            SetAddressUVW(Draw.TextureAddressU[slot], Draw.TextureAddressV[slot], slot);
    } else {
        for (int slot = 0; slot < 4; ++slot) {
            const D3D11_SAMPLER_DESC &desc = S.SamplerDescs[slot];
            if (desc.AddressU != D3D11_TEXTURE_ADDRESS_CLAMP || desc.AddressV != D3D11_TEXTURE_ADDRESS_CLAMP)
                Graphics_D3D11_StateCache_SetTextureAddress(D3D11_TEXTURE_ADDRESS_CLAMP, slot);
        }
    }
    P.LastFlags = flags;
}

// ---- Target alpha and the rebuild ----

int Graphics_D3D11_RefreshTargetAlphaFlag()
{
    int flag = 0;
    bool otherTargets = false;
    for (int slot = 1; slot < QV_RENDER_TARGET_MAX; ++slot) {
        const int screen = Draw.Targets[slot].Screen;
        // The front end marks a free slot with -1 (0 after a reset).
        if (screen != -1 && screen != 0) otherTargets = true;
    }
    const int screen = Draw.Targets[0].Screen;
    const bool special = screen == QV_SCREEN_BACK || screen == QV_SCREEN_BACK2 || screen == QV_SCREEN_FRONT ||
                         screen == QV_SCREEN_BACK3;
    // The flag is 1 only when slot 0 alone is in use and holds a render-target graph with an alpha
    // channel. It decides between rows 14 and 0 for blend mode 0, hence the dirty mark on a
    // change.
    if (!otherTargets && !special) {
        const GRAPH_RECORD *graph = Graphics_GetGraphRecord(screen, nullptr);
        if (graph && graph->Image && graph->Image->Format.RenderTarget && graph->Image->Format.AlphaChannel) flag = 1;
    }
    if (flag != Draw.TargetAlpha) {
        Draw.TargetAlpha = flag;
        P.ShaderSelectionDirty = 1;
        Draw.DrawStateChanged = 1;
    }
    return 0;
}

int Graphics_D3D11_DrawParam_Reset()
{
    if (!D3D11_IsDeviceValid()) return -1;
    S.Force = 1;
    if (P.Texture) P.ShaderSelectionDirty = 1;
    P.Texture = nullptr;
    P.TextureView = nullptr;
    P.TextureBindingDirty = 1;
    P.BlendOptionA = P.BlendOptionB = 0;
    // Emptied before the setters below, since their forced changes flush; the vertices left from
    // before are dropped, not drawn.
    S.Batch.VertexCount = 0;
    Graphics_D3D11_DrawParam_SetBlendMode(P.BlendMode, 0, 0);
    Graphics_D3D11_DrawParam_SetIgnoreTextureColor(P.IgnoreTextureColor);
    Graphics_D3D11_DrawParam_SetIgnoreTextureAlpha(P.IgnoreTextureAlpha);
    Graphics_D3D11_DrawParam_SetKeepDestAlpha(P.KeepDestAlpha);
    if (S.MaxAnisotropyAll > 0) Graphics_D3D11_StateCache_SetMaxAnisotropy(S.MaxAnisotropyAll, -1);
    for (int slot = 0; slot < QV_D3D11_SAMPLER_SLOTS; ++slot) {
        // A copy, so that the values passed do not come from the cache entry the setter is about
        // to write. The matrix and the lights below are copied for the same reason.
        const D3D11_SAMPLER_DESC desc = S.SamplerDescs[slot];
        Graphics_D3D11_StateCache_SetTextureAddressUVW(desc.AddressU, desc.AddressV, desc.AddressW, slot);
    }
    const MATRIX4F matrix = S.TextureMatrix;
    Graphics_D3D11_StateCache_SetTextureMatrix(S.TextureMatrixFlag, &matrix);
    Graphics_D3D11_StateCache_SetPrimitiveTopology(S.Topology);
    Graphics_D3D11_StateCache_SetFogEnable(S.FogEnable);
    Graphics_D3D11_StateCache_SetFogMode(S.FogMode);
    Graphics_D3D11_StateCache_SetFogColor(S.FogColor);
    Graphics_D3D11_StateCache_SetFogRange(S.FogStart, S.FogEnd);
    const CAMERA_STATE &camera = GraphicsState.Camera;
    Graphics_D3D11_StateCache_SetWorldMatrix(&camera.WorldF);
    Graphics_D3D11_StateCache_SetViewMatrix(&camera.ViewF);
    Graphics_D3D11_LoadProjectionMatrix();
    Graphics_D3D11_StateCache_UpdateLightConstants();
    Graphics_D3D11_StateCache_SetLighting(S.Lighting);
    for (int light = 0; light < QV_D3D11_LIGHT_MAX; ++light) {
        if (S.Lights[light].Type == 0) continue;
        const LIGHT_PARAM param = S.Lights[light];
        Graphics_D3D11_StateCache_SetLightParam(light, &param);
        Graphics_D3D11_StateCache_SetLightEnable(light, S.LightEnable[light]);
    }
    // Left set, it would make Unchanged false for later setter calls, and each of them would
    // flush.
    S.Force = 0;
    return Graphics_D3D11_StateCache_ReapplyAll();
}
