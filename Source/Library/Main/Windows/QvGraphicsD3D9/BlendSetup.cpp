// Direct3D 9 has no blend-state objects: each of the library's blend modes, with the drawn texture's
// transparency and the blend graph, becomes a set of blending render states and either a
// fixed-function texture-stage program or one of the built-in pixel shaders, and only what differs
// from the last set-up sent goes to the device. The set-up also decides which vertex layout the 2D
// drawers write next.
#include "../QvGraphicsD3D9.h"

#include <cstring>
#include <initializer_list>

namespace {

constexpr int N = -1;  // leaves the state unchanged

}  // namespace

// Derive picks a row by blend mode, after its own substitutions. Rows whose colour and alpha
// factors are N also have blending switched off, so whatever factors the device still holds have
// no effect. Where the separate-alpha column is 0, Direct3D blends alpha with the colour factors
// and ignores the alpha ones; only the last two rows turn it on.
const D3D9_BLEND_MODE_ROW D3D9BlendModeTable[QV_D3D9_BLEND_MODE_COUNT] = {
    {N, N, D3DBLENDOP_ADD, N, N, D3DBLENDOP_ADD, 0, 0, 0, 1},
    {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 0, 1, 0, 1},
    {D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD, 0, 1, 0, 1},
    {D3DBLEND_INVDESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD, D3DBLEND_INVDESTALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0, 1, 0, 1},
    {D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_SRCALPHA, D3DBLENDOP_ADD, 0, 1, 0, 0},
    {D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD, 0, 1, 0, 1},
    {N, N, D3DBLENDOP_ADD, N, N, D3DBLENDOP_ADD, 0, 0, 0, 1},
    {N, N, D3DBLENDOP_ADD, N, N, D3DBLENDOP_ADD, 0, 0, 0, 1},
    {D3DBLEND_ZERO, D3DBLEND_ONE, D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_ONE, D3DBLENDOP_ADD, 0, 1, 0, 0},
    {D3DBLEND_INVDESTCOLOR, D3DBLEND_ZERO, D3DBLENDOP_ADD, D3DBLEND_INVDESTALPHA, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0, 1, 0, 0},
    {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 2, 1, 0, 1},
    {D3DBLEND_ZERO, D3DBLEND_SRCCOLOR, D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_SRCALPHA, D3DBLENDOP_ADD, 1, 1, 0, 1},
    {D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 3, 1, 0, 1},
    {D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_ADD, 3, 1, 0, 1},
    {D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0, 1, 0, 0},
    {D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 0, 1, 0, 0},
    {D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, D3DBLEND_SRCALPHA, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, 0, 1, 0, 1},
    {D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 4, 1, 0, 1},
    {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, 4, 1, 0, 1},
    {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_REVSUBTRACT, 4, 1, 0, 1},
    {D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 5, 1, 0, 1},
    {D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 6, 1, 0, 1},
    {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, 6, 1, 0, 1},
    {D3DBLEND_ZERO, D3DBLEND_ZERO, D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_ZERO, D3DBLENDOP_ADD, 0, 1, 0, 0},
    {D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, D3DBLEND_ONE, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 0, 1, 0, 0},
    {D3DBLEND_ONE, D3DBLEND_ONE, D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_ONE, D3DBLENDOP_ADD, 0, 1, 0, 0},
    {D3DBLEND_DESTCOLOR, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_ONE, D3DBLENDOP_ADD, 0, 1, 1, 0},
    {D3DBLEND_ZERO, D3DBLEND_INVSRCCOLOR, D3DBLENDOP_ADD, D3DBLEND_ZERO, D3DBLEND_INVSRCALPHA, D3DBLENDOP_ADD, 0, 1, 1, 0},
};

namespace {

// The casts to 16 bits keep N as -1, so a field set to N is still recognised as "do not send"
// later on. The texture stays 0 and has to be filled in by the caller after the program is built.
D3D9_BLEND_STAGE Stage(int texCoord, int colorOp, int colorArg1, int colorArg2, int alphaOp, int alphaArg1,
                       int alphaArg2)
{
    D3D9_BLEND_STAGE stage = {};
    stage.TexCoordIndex = texCoord;
    stage.ResultTemp = 0;
    stage.ColorOp = static_cast<int16_t>(colorOp);
    stage.ColorArg1 = static_cast<int16_t>(colorArg1);
    stage.ColorArg2 = static_cast<int16_t>(colorArg2);
    stage.AlphaOp = static_cast<int16_t>(alphaOp);
    stage.AlphaArg1 = static_cast<int16_t>(alphaArg1);
    stage.AlphaArg2 = static_cast<int16_t>(alphaArg2);
    return stage;
}

// The stage after a program's last one.
D3D9_BLEND_STAGE EndStage(int arguments, int texCoord)
{
    D3D9_BLEND_STAGE stage = Stage(texCoord, D3DTOP_DISABLE, arguments, arguments, D3DTOP_DISABLE, arguments, arguments);
    // With N here Program leaves the stage's result register alone; a disabled stage writes no
    // result.
    stage.ResultTemp = N;
    return stage;
}

// The last two are modifier bits to be combined with a source: T | Complement reads one minus the
// texture, D | Replicate reads the vertex alpha in all the colour channels.
constexpr int D = D3DTA_DIFFUSE, T = D3DTA_TEXTURE, F = D3DTA_TFACTOR, C = D3DTA_CURRENT;
constexpr int Complement = D3DTA_COMPLEMENT, Replicate = D3DTA_ALPHAREPLICATE;

// The program of an untextured draw in a colour variant, with its stage count.
int UntexturedStages(D3D9_BLEND_STAGE *stages, int colorVariant, int subtractEmulation)
{
    int count = 1;
    // Set only when the device lacks the blend operations and Derive has kept the plain subtract
    // mode; the vertex colour and alpha then pass through unchanged.
    if (subtractEmulation) {
        stages[0] = Stage(0, D3DTOP_SELECTARG1, D, D, D3DTOP_SELECTARG1, D, D);
    } else {
        const int alphaOp = D3DTOP_SELECTARG2;
        switch (colorVariant) {
        // Fades the colour towards the white factor as alpha falls, because this variant's
        // blending multiplies the target by the source colour and takes no account of alpha. Black
        // at alpha 64 comes out as 191, a light darkening; at alpha 0 it is white and the target
        // stays as it was.
        case 1: stages[0] = Stage(0, D3DTOP_BLENDDIFFUSEALPHA, D, F, alphaOp, D, D); break;
        case 2: stages[0] = Stage(0, D3DTOP_SELECTARG1, D | Complement, D, alphaOp, D, D); break;
        // Times four: the white texture factor stands for a white texture.
        case 3: stages[0] = Stage(0, D3DTOP_MODULATE4X, D, F, alphaOp, D, D); break;
        // Variants 4 to 6 go with blend rows whose source factor is ONE, so the colour has to be
        // multiplied by alpha here: 200 at alpha 128 leaves as about 100.
        case 4: stages[0] = Stage(0, D3DTOP_MODULATE, D, D | Replicate, alphaOp, D, D); break;
        case 5: stages[0] = Stage(0, D3DTOP_MODULATE, D | Complement, D | Replicate, alphaOp, D, D); break;
        case 6:
            // The times-four multiply and the alpha multiply need a stage each. A vertex colour of
            // 32 becomes 128, then 64 at alpha 128.
            stages[0] = Stage(0, D3DTOP_MODULATE4X, D, F, alphaOp, D, D);
            stages[1] = Stage(0, D3DTOP_MODULATE, C, D | Replicate, D3DTOP_SELECTARG1, C, C);
            count = 2;
            break;
        default: stages[0] = Stage(0, D3DTOP_SELECTARG2, D, D, alphaOp, D, D); break;
        }
    }
    // Written one past the last used stage, so the array must hold count + 1 entries, three for
    // variant 6.
    stages[count] = EndStage(D, 0);
    return count;
}

void SetBatchKind(int kind, int suppress)
{
    D3D9_VERTEX_BATCH &batch = D3D9Batch;
    // Waiting vertices are stored in the old layout and must be drawn before the kind changes.
    // Derive calls this before Send, so they still go out with the blending already on the device.
    if (batch.VertexKind != kind && batch.VertexCount) Graphics_D3D9_FlushVertexBatch(0);
    batch.VertexKind = kind;
    batch.Suppress = suppress;
    // Only an empty batch moves its write position to the start for the new layout; otherwise new
    // vertices must follow those already waiting.
    if (!batch.VertexCount) batch.WritePosition = batch.BufferStarts[batch.SubKind][kind];
}

// Each setter compares the wanted value with the recorded one, sends it if they differ or if
// forced, and then records it. The record must match the device: a value recorded without being
// sent would make a later, needed call be skipped.
struct Sender {
    D3D9_STATE_CACHE &cache;
    bool forced;

    void State(int *recorded, int value, D3DRENDERSTATETYPE state)
    {
        if (!forced && *recorded == value) return;
        IDirect3DDevice9_SetRenderState(state, static_cast<DWORD>(value));
        *recorded = value;
    }

    // A blend value of -1 leaves the device as it is; forced, the recorded value goes again.
    void BlendValue(int *recorded, int value, D3DRENDERSTATETYPE state)
    {
        if (value == N) {
            if (forced && *recorded > 1) IDirect3DDevice9_SetRenderState(state, static_cast<DWORD>(*recorded));
            return;
        }
        State(recorded, value, state);
    }

    void StageState(int stage, int *recorded, int value, D3DTEXTURESTAGESTATETYPE type)
    {
        // N wins over a forced send as well, so such a field keeps both its device value and its
        // record.
        if (value == N || (!forced && *recorded == value)) return;
        IDirect3DDevice9_SetTextureStageState(static_cast<DWORD>(stage), type, static_cast<DWORD>(value));
        *recorded = value;
    }

    void StageState16(int stage, int16_t *recorded, int value, D3DTEXTURESTAGESTATETYPE type)
    {
        // The 16-bit field goes through an int copy so that StageState can do the comparing; when
        // nothing is sent, the copy returns the old value unchanged.
        int wide = *recorded;
        StageState(stage, &wide, value, type);
        *recorded = static_cast<int16_t>(wide);
    }

    void Texture(int stage, uintptr_t texture)
    {
        D3D9_BLEND_STAGE &sent = cache.BlendSetup.Stages[stage];
        if (!forced && sent.Texture == texture) return;
        IDirect3DBaseTexture9 *object = reinterpret_cast<IDirect3DBaseTexture9 *>(texture);
        IDirect3DDevice9_SetTexture(static_cast<DWORD>(stage), object);
        // Direct3D 9 has four vertex texture samplers, numbered apart from the pixel ones, so the
        // first four stages are mirrored there: stage 2 also goes to vertex sampler 2. The single
        // recorded texture stands for both bindings.
        if (stage < 4) IDirect3DDevice9_SetTexture(D3DVERTEXTEXTURESAMPLER0 + static_cast<DWORD>(stage), object);
        sent.Texture = texture;
    }

    void Program(int stage, const D3D9_BLEND_STAGE &wanted)
    {
        D3D9_BLEND_STAGE &sent = cache.BlendSetup.Stages[stage];
        // The result register can be chosen only on devices that have the temporary one; elsewhere
        // the state is neither sent nor recorded.
        if (D3D9Device.TempRegister && wanted.ResultTemp != N) {
            const int temp = wanted.ResultTemp ? 1 : 0;
            if (forced || sent.ResultTemp != temp)
                IDirect3DDevice9_SetTextureStageState(static_cast<DWORD>(stage), D3DTSS_RESULTARG,
                                                      temp ? D3DTA_TEMP : D3DTA_CURRENT);
            sent.ResultTemp = temp;
        }
        StageState16(stage, &sent.AlphaOp, wanted.AlphaOp, D3DTSS_ALPHAOP);
        StageState16(stage, &sent.AlphaArg1, wanted.AlphaArg1, D3DTSS_ALPHAARG1);
        StageState16(stage, &sent.AlphaArg2, wanted.AlphaArg2, D3DTSS_ALPHAARG2);
        StageState16(stage, &sent.ColorOp, wanted.ColorOp, D3DTSS_COLOROP);
        StageState16(stage, &sent.ColorArg1, wanted.ColorArg1, D3DTSS_COLORARG1);
        StageState16(stage, &sent.ColorArg2, wanted.ColorArg2, D3DTSS_COLORARG2);
    }
};

// The device texture a caller's stage names by handle: a graph's first piece, else a shadow map's
// texture; 0 for anything else.
uintptr_t HandleTexture(uintptr_t handle)
{
    // Zero and negative handles never reach the record look-ups. A graph without an image, pieces
    // or a device texture also gives 0, which Texture treats as unbinding the stage.
    const int value = static_cast<int>(handle);
    if (value <= 0) return 0;
    if (const GRAPH_RECORD *graph = Graphics_GetGraphRecord(value, nullptr)) {
        const GRAPH_IMAGE *image = graph->Image;
        const D3D9_GRAPH_TEXTURE *device = image && image->PieceCount > 0 ? Graphics_D3D9_GraphTexture(&image->Pieces[0]) : nullptr;
        return device ? reinterpret_cast<uintptr_t>(device->Texture) : 0;
    }
    if (const SHADOWMAP_RECORD *shadowMap = Graphics_GetShadowMapRecord(value, 0))
        return shadowMap->Platform ? reinterpret_cast<uintptr_t>(static_cast<IUnknown **>(shadowMap->Platform)[0]) : 0;
    return 0;
}

// Which pipeline a set-up is for: the pixel shader to bind (null for a caller's set-up) in the shader
// pipeline.
struct PIPELINE {
    // On entry to Derive this says that shaders are allowed; it is cleared there if the draw has a
    // blend graph or no built-in shader fits.
    bool shaders;
    IDirect3DPixelShader9 *pixelShader;
    bool shadowMaps;  // samplers past the program's end are bound: every stage sent is visited
};

// Sends the set-up: everything when forced, else what differs from the last-sent set-up.
void Send(const D3D9_BLEND_SETUP &setup, int stagesSent, int texturesOnly, PIPELINE pipeline)
{
    D3D9_STATE_CACHE &cache = D3D9State;
    D3D9_BLEND_SETUP &sent = cache.BlendSetup;
    // Only a Force of exactly 1 resends everything. Other non-zero values make ApplyBlendSetup
    // derive the set-up again, but still send just the differences.
    Sender sender{cache, cache.Force == 1};
    const bool fixed = !pipeline.shaders;
    sender.State(&sent.AlphaFunc, setup.AlphaFunc, D3DRS_ALPHAFUNC);
    sender.State(&sent.AlphaRef, setup.AlphaRef, D3DRS_ALPHAREF);
    sender.State(&sent.AlphaTestEnable, setup.AlphaTestEnable, D3DRS_ALPHATESTENABLE);
    sender.State(&sent.AlphaBlendEnable, setup.AlphaBlendEnable, D3DRS_ALPHABLENDENABLE);
    // The shaders read the factor from c5; the render state is the fixed-function one, and only what was
    // really sent is recorded, so that the next fixed-function set-up does not skip it.
    if (fixed && (sender.forced || sent.TextureFactor != setup.TextureFactor)) {
        IDirect3DDevice9_SetRenderState(D3DRS_TEXTUREFACTOR, setup.TextureFactor);
        sent.TextureFactor = setup.TextureFactor;
    }
    float factor[4];
    // Unpacks the factor lowest byte first, so alpha lands in the fourth float: 0x80FFFFFF gives
    // 1, 1, 1 and about 0.502.
    for (int i = 0; i < 4; ++i) factor[i] = static_cast<float>((setup.TextureFactor >> (8 * i)) & 0xFF) / 255.0f;
    // The constant has its own record and is kept up to date for fixed-function set-ups too, so a
    // later shader draw finds the right value without depending on the render state's record.
    if (sender.forced || memcmp(factor, cache.TextureFactorColor, sizeof factor) != 0) {
        memcpy(cache.TextureFactorColor, factor, sizeof factor);
        Graphics_D3D9_ShaderConstCache_SetValues(&D3D9ShaderConstants, QV_D3D9_CONSTANT_PIXEL_FLOAT, 0, 5, factor, 1, 1);
    }
    sender.BlendValue(&sent.SrcBlend, setup.SrcBlend, D3DRS_SRCBLEND);
    sender.BlendValue(&sent.DestBlend, setup.DestBlend, D3DRS_DESTBLEND);
    sender.BlendValue(&sent.BlendOp, setup.BlendOp, D3DRS_BLENDOP);
    sender.State(&sent.SeparateAlphaBlendEnable, setup.SeparateAlphaBlendEnable, D3DRS_SEPARATEALPHABLENDENABLE);
    sender.BlendValue(&sent.SrcBlendAlpha, setup.SrcBlendAlpha, D3DRS_SRCBLENDALPHA);
    sender.BlendValue(&sent.DestBlendAlpha, setup.DestBlendAlpha, D3DRS_DESTBLENDALPHA);
    sender.BlendValue(&sent.BlendOpAlpha, setup.BlendOpAlpha, D3DRS_BLENDOPALPHA);

    // Stage programs and coordinate indices exist only for the fixed-function stages of the
    // device, while textures are bound on samplers beyond them as well.
    const int deviceStages = D3D9Device.TextureStageCount;
    // With texturesOnly the bound pixel shader and the stage operations stay as they are. The
    // render states above and the textures below are still sent, and in the fixed-function
    // pipeline the coordinate indices too.
    if (!texturesOnly) {
        if (fixed) {
            // Direct3D ignores the texture-stage operations while a pixel shader is bound, so it
            // has to go before the stage program can take effect.
            Graphics_D3D9_StateCache_ResetPixelShader(0);
        } else if (sender.forced || cache.PixelShader != pipeline.pixelShader || !cache.LibraryPixelShader) {
            // Reached even for the same shader pointer when the cache does not mark the bound
            // shader as the library's own.
            Graphics_D3D9_StateCache_SetPixelShader(pipeline.pixelShader, 1);
        }
    }
    if (sender.forced) {
        // A forced send cannot rely on the records, so it visits every stage. Those past the
        // set-up get no texture, coordinate set 0 and a disabled program with definite arguments,
        // which brings device and records back together.
        for (int s = 0; s < QV_D3D9_STAGE_MAX; ++s) {
            const D3D9_BLEND_STAGE &wanted = setup.Stages[s];
            if (s < stagesSent) {
                sender.Texture(s, wanted.Texture);
                if (fixed && s < deviceStages)
                    sender.StageState(s, &sent.Stages[s].TexCoordIndex, wanted.TexCoordIndex, D3DTSS_TEXCOORDINDEX);
                if (fixed && !texturesOnly && s < deviceStages) sender.Program(s, wanted);
            } else {
                sender.Texture(s, 0);
                if (fixed && s < deviceStages) {
                    sender.StageState(s, &sent.Stages[s].TexCoordIndex, 0, D3DTSS_TEXCOORDINDEX);
                    if (!texturesOnly) sender.Program(s, EndStage(D, 0));
                }
            }
        }
        return;
    }
    // The position carries over into the second loop: wherever the first one stops, at the end of
    // the set-up or of the program, the textures recorded from there on are unbound.
    int s = 0;
    for (; s < stagesSent && s < QV_D3D9_STAGE_MAX; ++s) {
        // Past stage 1 a stage matters only while the program has not ended before it.
        if (s >= 2 && fixed && !texturesOnly && !pipeline.shadowMaps && setup.Stages[s - 1].AlphaOp == D3DTOP_DISABLE)
            break;
        const D3D9_BLEND_STAGE &wanted = setup.Stages[s];
        sender.Texture(s, wanted.Texture);
        if (fixed && s < deviceStages) {
            sender.StageState(s, &sent.Stages[s].TexCoordIndex, wanted.TexCoordIndex, D3DTSS_TEXCOORDINDEX);
            if (!texturesOnly) sender.Program(s, wanted);
        }
    }
    // Only textures need clearing here. The fixed-function pipeline stops at the first disabled
    // stage, so old operations behind it have no effect.
    for (; s < QV_D3D9_STAGE_MAX; ++s)
        if (sent.Stages[s].Texture) sender.Texture(s, 0);
}

// The built-in pixel shader of an untextured or plain textured draw; null sends the draw down the
// fixed-function pipeline.
IDirect3DPixelShader9 *ChosenShader(bool textured, int colorVariant, int ignoreColor, int textureAlphaUse)
{
    const D3D9_BUILTIN_SHADERS &shaders = D3D9BuiltInShaders;
    // Untextured shaders are looked up at every second slot: variant 3 reads slot 6.
    if (!textured) return shaders.Untextured[colorVariant * 2];
    // Only whether the texture's alpha is used at all matters for the choice; blending and alpha
    // testing, uses 1 and 2, share a shader.
    return shaders.Blend[D3D9_BlendShaderSlot(0, colorVariant, ignoreColor ? 1 : 0, textureAlphaUse == 0 ? 1 : 0, 0)];
}

// The wipe's alpha set-up from its border range and parameter (the hard edge by the alpha test, the
// soft one by scaling the blend graph's alpha around the parameter).
void ApplyWipe(D3D9_BLEND_SETUP *setup, int textureFlags)
{
    const D3D9_STATE_CACHE &cache = D3D9State;
    const int range = cache.BorderRange, param = cache.BorderParam;
    if (range <= 1) {
        setup->AlphaTestEnable = 1;
        // The test passes alpha at or above the reference. At parameter 0 a reference of 0 would
        // pass everything, so a graph with transparency uses 1 to keep its fully transparent
        // pixels out.
        setup->AlphaRef = textureFlags && param == 0 ? 1 : param;
        setup->AlphaFunc = D3DCMP_GREATEREQUAL;
        setup->AlphaBlendEnable = 0;
        // A factor alpha of 0 makes the addition set below return the blend graph's alpha
        // unchanged. The multiply that the builder may have put there would give 0 everywhere.
        setup->TextureFactor = 0x00FFFFFF;
        // The blend graph's alpha itself meets the reference: nothing is scaled.
        setup->Stages[0].AlphaOp = D3DTOP_ADD;
        return;
    }
    setup->AlphaTestEnable = 0;
    setup->AlphaBlendEnable = 1;
    // The gain of stage 1 sets the width of the soft edge: times 4 spans about 64 alpha steps,
    // times 2 about 128, times 1 the full range. Here m marks where the offset changes from
    // subtracting to adding, and n is always m + 256, the extra part being needed to reach full
    // opacity.
    int n, m, scale, op;
    if (range <= 64) n = 1280, m = 1024, scale = 64, op = D3DTOP_MODULATE4X;
    else if (range <= 128) n = 768, m = 512, scale = 128, op = D3DTOP_MODULATE2X;
    else n = 512, m = 256, scale = 255, op = D3DTOP_MODULATE;
    // Runs from n at parameter 0 down to 0 at 255. With range 64 and parameter 128 it is 1280 -
    // 642 = 638.
    const int q = n - param * n / 255;
    setup->Stages[1].AlphaOp = static_cast<int16_t>(op);
    uint32_t alpha;
    // For 638 against 1024 the offset is 255 - 158 = 97. A blend alpha up to 97 becomes 0, 129
    // becomes (129 - 97) x 4 = 128, and from 161 on it is full. At parameter 255 the offset is 255
    // and nothing remains.
    if (q < m) {
        setup->Stages[0].AlphaOp = D3DTOP_SUBTRACT;
        alpha = static_cast<uint32_t>(255 - q * 255 / m);
    } else {
        // Meets the other branch at offset 0 when q equals m. At parameter 0 and range 64 it adds
        // 256 x 64 / 256 = 64, which times 4 makes even a blend alpha of 0 opaque.
        setup->Stages[0].AlphaOp = D3DTOP_ADD;
        alpha = static_cast<uint32_t>((q - m) * scale / 256);
    }
    setup->TextureFactor = (alpha & 0xFF) << 24 | 0xFFFFFF;
}

// The program of a textured draw with a blend graph (always fixed-function), its textures, alpha test
// and factor; returns the stage count.
int BlendGraphStages(D3D9_BLEND_SETUP *setup, const D3D9_BLEND_MODE_ROW &row, int alphaUse)
{
    const D3D9_STATE_CACHE &cache = D3D9State;
    const int type = cache.BlendGraphType;
    const uintptr_t texture = reinterpret_cast<uintptr_t>(cache.Texture);
    const uintptr_t blend = reinterpret_cast<uintptr_t>(cache.BlendTexture);
    // The count is 0 for colour variant 1, which is why the stages below are guarded by it in the
    // fade case.
    int count = Graphics_D3D9_BuildBlendGraphStages(setup->Stages, row.ColorVariant, type, cache.ModulateColor,
                                                    cache.ModulateAlpha, alphaUse);
    D3D9_BLEND_STAGE *stages = setup->Stages;
    const bool anyTextureFlag = cache.TextureAlphaTest || cache.TextureAlphaBlend;
    if (type == 0) {
        // Pixels whose final alpha is 0 are dropped, which also keeps them from writing depth.
        if (anyTextureFlag || row.BlendEnable) {
            setup->AlphaTestEnable = 1;
            setup->AlphaRef = 0;
            setup->AlphaFunc = D3DCMP_GREATER;
        }
        // The fade position travels in the factor's alpha: 0 shows the drawn graph alone, 255 the
        // blend graph alone, and 64 takes about a quarter of the blend graph. The colour part
        // stays white.
        setup->TextureFactor = static_cast<uint32_t>(cache.BlendParam & 0xFF) << 24 | 0xFFFFFF;
        stages[0].Texture = blend;
        if (count > 1) stages[1].Texture = texture;
        // The times-four fade program reads the drawn graph again here for its final addition.
        // ApplyBlendSetup's texture-only path binds the same stages and must be changed along with
        // this.
        if (count > 3) stages[3].Texture = texture;
        // The vertex colour replaces both textures' colours and is handed on through the next
        // stages, while the alpha operations are left alone, so the graphs still shape the draw.
        if (cache.IgnoreColor && count > 0) {
            stages[0].ColorOp = D3DTOP_SELECTARG1, stages[0].ColorArg1 = D;
            for (int k = 1; k < 3 && k < count; ++k)
                stages[k].ColorOp = D3DTOP_SELECTARG1, stages[k].ColorArg1 = C, stages[k].ColorArg2 = N;
        }
    } else if (type == 1) {
        // With blended texture alpha the wipe program has an extra stage in front of the drawn
        // graph. The texture-only path in ApplyBlendSetup makes the same choice.
        const int graphStage = alphaUse == 1 ? 2 : 1;
        stages[0].Texture = blend;
        stages[graphStage].Texture = texture;
        // Has to follow the building of the stages, since it overwrites the alpha operations of
        // stages 0 and 1, and it also replaces the blend enable taken from the mode's row.
        ApplyWipe(setup, anyTextureFlag);
        if (cache.IgnoreColor) {
            // Stage 0 of a wipe already passes the vertex colour on as the current colour. A plain
            // texture read is therefore redirected to it, and a texture multiply becomes a
            // selection of the vertex colour, so that it is not multiplied in twice.
            D3D9_BLEND_STAGE &stage = stages[graphStage];
            if (stage.ColorOp == D3DTOP_SELECTARG1 && stage.ColorArg1 == T) stage.ColorArg1 = C;
            else if (stage.ColorOp == D3DTOP_SELECTARG1 && stage.ColorArg1 == (T | Complement)) stage.ColorArg1 = C | Complement;
            else if ((stage.ColorOp == D3DTOP_MODULATE || stage.ColorOp == D3DTOP_MODULATE2X ||
                      stage.ColorOp == D3DTOP_MODULATE4X) && stage.ColorArg1 == T)
                stage.ColorOp = D3DTOP_SELECTARG2;
        }
    } else {
        if (row.BlendEnable) {
            setup->AlphaTestEnable = 1;
            setup->AlphaRef = 0;
            setup->AlphaFunc = D3DCMP_GREATER;
        }
        stages[0].Texture = texture;
        stages[1].Texture = blend;
        if (cache.IgnoreColor) stages[0].ColorArg1 = D;
    }
    return count;
}

// The shadow maps in use go on samplers 8 to 10, clamped and linear, for the shaders to compare
// against; the stages between the program's end and them are left as the device has them.
void BindShadowMaps(D3D9_BLEND_SETUP *setup, int *stagesSent, PIPELINE *pipeline)
{
    const GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    if (draw.ShadowMapCount <= 0) return;
    for (int slot = 0; slot < QV_SHADOWMAP_SLOT_MAX; ++slot) {
        const SHADOWMAP_RECORD *record = Graphics_GetShadowMapRecord(draw.ShadowMaps[slot], 0);
        IUnknown *const *objects = record ? static_cast<IUnknown *const *>(record->Platform) : nullptr;
        // A slot without a live shadow map is skipped and its sampler is not set here; later slots
        // keep their own sampler numbers.
        if (!objects || !objects[0]) continue;
        const int sampler = QV_D3D9_SHADOWMAP_SAMPLER + slot;
        // For a plain textured draw stages 0 and 1 are already in the set-up, so a map on sampler
        // 8 fills 2 to 7. Their operations and arguments are N and are not sent, but their texture
        // is 0, so an old one is unbound.
        for (int s = *stagesSent; s < sampler; ++s) {
            D3D9_BLEND_STAGE &untouched = setup->Stages[s];
            untouched = EndStage(N, N);
            untouched.AlphaOp = untouched.ColorOp = N;
            untouched.Texture = 0;
        }
        D3D9_BLEND_STAGE &stage = setup->Stages[sampler];
        stage = EndStage(N, 0);
        stage.AlphaOp = stage.ColorOp = N;
        stage.ResultTemp = 0;
        stage.Texture = reinterpret_cast<uintptr_t>(objects[0]);
        Graphics_D3D9_StateCache_SetTextureAddress(D3DTADDRESS_CLAMP, sampler);
        for (int type : {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER})
            Graphics_D3D9_StateCache_SetSamplerFilter(sampler, type, D3DTEXF_LINEAR);
        *stagesSent = sampler + 1;
        // Without this the difference loop in Send would stop behind the program's disabled stage
        // and never reach these samplers.
        pipeline->shadowMaps = true;
    }
}

// Builds the set-up from the draw parameters; *pipeline says whether it is for the shaders.
void Derive(D3D9_BLEND_SETUP *setup, int *stagesSent, PIPELINE *pipeline)
{
    D3D9_STATE_CACHE &cache = D3D9State;
    // The requests are taken as met from here on, as the caller sends the finished set-up straight
    // afterwards.
    cache.TextureChanged = 0;
    cache.BlendSetupPending = 0;
    cache.DrawStateChanged = 1;

    int mode = cache.BlendMode;
    // An unknown mode counts as no blending, which also keeps the table index within its rows.
    if (mode < 0 || mode >= QV_D3D9_BLEND_MODE_COUNT) mode = QV_BLENDMODE_NONE;
    const int hasTexture = cache.Texture != nullptr;
    const bool blendGraph = hasTexture && cache.BlendTexture != nullptr;
    // No blending is only a request: a texture with blended alpha still needs alpha blending, and
    // this takes precedence over the overwrite mode chosen for a target with alpha. With a blend
    // graph, a wipe or an alpha-tested texture needs it too.
    if (mode == QV_BLENDMODE_NONE) {
        if (GraphicsState.Draw.TargetAlpha) mode = QV_BLENDMODE_OVERWRITE;
        if (hasTexture) {
            bool alpha = cache.TextureAlphaBlend != 0;
            if (blendGraph) alpha = cache.BlendGraphType == 1 || cache.TextureAlphaTest || cache.TextureAlphaBlend;
            if (alpha) mode = QV_BLENDMODE_ALPHA;
        }
    }
    // Must come before the row is read, because the direct mode has a row of its own using the
    // device's reverse subtraction.
    if (mode == QV_BLENDMODE_SUBTRACT && D3D9Device.BlendOperations) mode = QV_BLENDMODE_SUBTRACT_DIRECT;
    const D3D9_BLEND_MODE_ROW &row = D3D9BlendModeTable[mode];
    setup->SrcBlend = row.SrcBlend;
    setup->DestBlend = row.DestBlend;
    setup->BlendOp = row.BlendOp;
    setup->SrcBlendAlpha = row.SrcBlendAlpha;
    setup->DestBlendAlpha = row.DestBlendAlpha;
    setup->BlendOpAlpha = row.BlendOpAlpha;
    setup->AlphaBlendEnable = row.BlendEnable;
    setup->SeparateAlphaBlendEnable = row.SeparateAlpha;
    // White and opaque is what the variants that read the factor rely on; only the blend-graph
    // programs put another value here.
    setup->TextureFactor = 0xFFFFFFFF;
    // The alpha test keeps its last reference and function while it is off.
    setup->AlphaRef = cache.BlendSetup.AlphaRef;
    // A recorded 0 means that no function has been sent yet; it is not a valid comparison in
    // Direct3D.
    setup->AlphaFunc = cache.BlendSetup.AlphaFunc ? cache.BlendSetup.AlphaFunc : D3DCMP_GREATER;
    setup->AlphaTestEnable = 0;

    int count;
    // 1 is for blending by the texture's alpha, 2 for testing it, 0 for ignoring it. Depth
    // buffering without a blend graph also counts as 2, so the texture's alpha reaches the output
    // there.
    const int alphaUse = cache.TextureAlphaBlend ? 1 : cache.TextureAlphaTest ? 2 : cache.DepthEnable && !blendGraph ? 2 : 0;
    if (pipeline->shaders && !blendGraph) {
        pipeline->pixelShader = ChosenShader(hasTexture, row.ColorVariant, cache.IgnoreColor, alphaUse);
        pipeline->shaders = pipeline->pixelShader != nullptr;
    } else {
        pipeline->shaders = false;
    }
    if (!hasTexture) {
        SetBatchKind(0, 0);
        // A shader replaces the stage program, so there are no stages to count, only an end stage
        // without a texture.
        if (pipeline->shaders) count = 0, setup->Stages[0] = EndStage(D, 0);
        else count = UntexturedStages(setup->Stages, row.ColorVariant, mode == QV_BLENDMODE_SUBTRACT);
    } else if (!blendGraph) {
        SetBatchKind(1, 0);
        count = Graphics_D3D9_BuildTextureStages(setup->Stages, row.ColorVariant, cache.ModulateColor,
                                                 cache.ModulateAlpha, alphaUse);
        // The shader needs just the texture of stage 0, however many stages the fixed-function
        // program would have taken.
        if (pipeline->shaders) count = 1;
        if (cache.IgnoreColor) {
            int16_t &arg = setup->Stages[0].ColorArg1;
            // The factor is white here, so a multiply yields the plain vertex colour. Inverting
            // variants read its complement, black, as they would for a white texture.
            if (arg == T) arg = F;
            else if (arg == (T | Complement)) arg = F | Complement;
        }
        if (cache.TextureAlphaTest) {
            setup->AlphaTestEnable = 1;
            // Alpha 16 is rejected and 17 passes. This takes precedence over the test against 0
            // below, which merely drops fully transparent pixels.
            setup->AlphaRef = 16;
            setup->AlphaFunc = D3DCMP_GREATER;
        } else if (row.BlendEnable && row.AlphaTestWithBlend) {
            setup->AlphaTestEnable = 1;
            setup->AlphaRef = 0;
            setup->AlphaFunc = D3DCMP_GREATER;
        }
        setup->Stages[0].Texture = reinterpret_cast<uintptr_t>(cache.Texture);
    } else {
        // The flag goes up for a wipe at parameter 255, where the soft-edge offset takes away all
        // of the blend graph's alpha.
        SetBatchKind(2, cache.BlendGraphType == 1 && cache.BorderParam == 255 ? 1 : 0);
        count = BlendGraphStages(setup, row, alphaUse);
    }
    setup->StageCount = static_cast<uint32_t>(count);
    // A change in the number of stages sends the sampling and anisotropy settings again although
    // their values are the same. Force is raised just for these two calls and then restored, so
    // that Send does not resend everything. The count is recorded here because Send does not do
    // it.
    if (setup->StageCount != cache.BlendSetup.StageCount) {
        cache.BlendSetup.StageCount = setup->StageCount;
        const int force = cache.Force;
        cache.Force = 1;
        Graphics_D3D9_StateCache_SetSamplingMode(cache.SamplingMode == 3 ? QV_DRAWMODE_POINT : cache.SamplingMode);
        Graphics_D3D9_StateCache_SetMaxAnisotropy(cache.MaxAnisotropyAll < 1 ? 1 : cache.MaxAnisotropyAll, -1);
        cache.Force = force;
    }
    *stagesSent = count + 1 > QV_D3D9_STAGE_MAX ? QV_D3D9_STAGE_MAX : count + 1;
    // A test set by the caller replaces whichever was derived above, including the hard edge of a
    // wipe.
    if (cache.AlphaTestMode != -1) {
        setup->AlphaTestEnable = 1;
        setup->AlphaFunc = cache.AlphaTestMode;
        setup->AlphaRef = cache.AlphaTestRef;
    }
    BindShadowMaps(setup, stagesSent, pipeline);
    // Applied last so that it overrides the row's alpha factors: source times 0 plus target times
    // 1 leaves a target alpha of 200 at 200, while colours blend as before.
    if (cache.KeepDestAlpha) {
        setup->SeparateAlphaBlendEnable = 1;
        setup->SrcBlendAlpha = D3DBLEND_ZERO;
        setup->DestBlendAlpha = D3DBLEND_ONE;
        setup->BlendOpAlpha = D3DBLENDOP_ADD;
    }
}

}  // namespace

// Returns the number of working stages and writes a disabled one behind them. Two is the most it
// uses, so the array needs three entries.
int Graphics_D3D9_BuildTextureStages(D3D9_BLEND_STAGE *stages, int colorVariant, int modulateColor, int modulateAlpha,
                                     int textureAlphaUse)
{
    int colorOp, colorArg1 = T, colorArg2 = D;
    switch (colorVariant) {
    case 2:
    case 5:
        colorArg1 = T | Complement;
        colorOp = modulateColor ? D3DTOP_MODULATE : D3DTOP_SELECTARG1;
        break;
    case 3:
    case 6: colorOp = D3DTOP_MODULATE4X; break;
    default: colorOp = modulateColor ? D3DTOP_MODULATE : D3DTOP_SELECTARG1; break;
    }
    // Without texture alpha the vertex alpha is used even if modulateAlpha is 0; otherwise it is
    // multiplied in only on request.
    const int alphaOp = textureAlphaUse == 0 ? D3DTOP_SELECTARG2 : modulateAlpha ? D3DTOP_MODULATE : D3DTOP_SELECTARG1;
    stages[0] = Stage(0, colorOp, colorArg1, colorArg2, alphaOp, T, D);
    int count = 1;
    if (colorVariant == 1) {
        // Fades the result towards the white factor by the alpha of stage 0, so that a multiplying
        // blend weakens with it: colour 100 at alpha 64 becomes about 25 + 191 = 216.
        stages[count++] = Stage(1, D3DTOP_BLENDCURRENTALPHA, C, F, D3DTOP_SELECTARG1, C, C);
    } else if (modulateAlpha && colorVariant >= 4) {
        // Premultiplied variants take the vertex alpha into the colour.
        if (colorOp == D3DTOP_SELECTARG1) {
            // A stage that merely selects the texture has its second argument free, so the alpha
            // multiply fits into it. If stage 0 already multiplies, a further stage is needed.
            stages[0].ColorOp = D3DTOP_MODULATE;
            stages[0].ColorArg2 = D | Replicate;
        } else {
            stages[count++] = Stage(0, D3DTOP_MODULATE, C, D | Replicate, D3DTOP_SELECTARG1, C, C);
        }
    }
    D3D9_BLEND_STAGE end = EndStage(N, N);
    end.TexCoordIndex = N;
    // Only the two disable operations of this stage get sent, even when forced; its arguments and
    // coordinate index keep what the device has.
    end.AlphaArg1 = end.AlphaArg2 = end.ColorArg1 = end.ColorArg2 = N;
    stages[count] = end;
    return count;
}

// The longest program is a fade in variant 6 with vertex alpha: five stages, one for the alpha
// multiply and the end stage, so the array must hold seven. Textures are left for the caller to
// fill in.
int Graphics_D3D9_BuildBlendGraphStages(D3D9_BLEND_STAGE *stages, int colorVariant, int blendGraphType,
                                        int modulateColor, int modulateAlpha, int textureAlphaUse)
{
    const bool inverts = colorVariant == 2 || colorVariant == 5;
    const int graphColor = inverts ? (T | Complement) : T;
    int count = 0;
    if (colorVariant == 1) {
        // The weighted multiply has no program with a blend graph.
    } else if (blendGraphType == 0 && (colorVariant == 3 || colorVariant == 6)) {
        // graph + (blend - graph) x fade, then times four with the vertex colour.
        stages[count++] = Stage(0, D3DTOP_SELECTARG1, T, D, D3DTOP_SELECTARG1, T, D);
        stages[count++] = Stage(1, D3DTOP_SUBTRACT, C, T, D3DTOP_SUBTRACT, C, T);
        // The fade lies in the factor's alpha, so the colour side has to replicate it; the
        // factor's own colour is white. With blend 200, graph 100 and fade 128 the difference of
        // 100 becomes 50, and the next stage makes it 150.
        stages[count++] = Stage(1, D3DTOP_MODULATE, C, F | Replicate, D3DTOP_MODULATE, C, F);
        stages[count++] = Stage(1, D3DTOP_ADD, C, T, D3DTOP_ADD, C, T);
        stages[count++] = Stage(1, D3DTOP_MODULATE4X, C, D, D3DTOP_MODULATE, C, D);
    } else if (blendGraphType == 0) {
        stages[count++] = Stage(0, D3DTOP_SELECTARG1, graphColor, D, D3DTOP_SELECTARG1, T, D);
        // Takes the blend graph from stage 0 by the factor's alpha and the drawn graph by the
        // remainder.
        stages[count++] = Stage(1, D3DTOP_BLENDFACTORALPHA, C, graphColor, D3DTOP_BLENDFACTORALPHA, C, T);
        // One stage serves both channels, so asking for either modulation applies the vertex
        // colour and the vertex alpha together.
        if (modulateColor || modulateAlpha) stages[count++] = Stage(1, D3DTOP_MODULATE, C, D, D3DTOP_MODULATE, C, D);
    } else if (blendGraphType == 1) {
        const int graphOp = modulateColor ? D3DTOP_MODULATE : D3DTOP_SELECTARG1;
        if (textureAlphaUse == 1) {
            stages[count++] = Stage(0, D3DTOP_SELECTARG2, T, D, D3DTOP_ADD, T, F);
            // The vertex alpha is read from the specular colour in this program. ApplyWipe puts
            // its gain on this stage, so the edge is scaled before the drawn graph's alpha is
            // multiplied in by the next one.
            stages[count++] = Stage(1, D3DTOP_SELECTARG1, C, D, D3DTOP_MODULATE, D3DTA_SPECULAR, C);
            stages[count++] = Stage(1, graphOp, graphColor, D, D3DTOP_MODULATE, T, C);
        } else {
            // Here the final alpha is made of the blend graph, the factor and the vertex alpha;
            // the drawn graph's alpha plays no part.
            stages[count++] = Stage(0, D3DTOP_SELECTARG2, T, D, D3DTOP_MODULATE, T, F);
            stages[count++] = Stage(1, graphOp, graphColor, D, D3DTOP_MODULATE, C, D);
        }
    } else {
        const int colorOp = modulateColor ? D3DTOP_MODULATE : D3DTOP_SELECTARG1;
        const int alphaOp = textureAlphaUse == 0 ? D3DTOP_SELECTARG2 : modulateAlpha ? D3DTOP_MODULATE : D3DTOP_SELECTARG1;
        // The texture order is reversed against the fade and the wipe, but the drawn graph still
        // uses coordinate set 1 and the blend graph set 0, so one vertex layout serves all the
        // types. The blend graph then only multiplies the alpha.
        stages[count++] = Stage(1, colorOp, graphColor, D, alphaOp, T, D);
        stages[count++] = Stage(0, D3DTOP_SELECTARG1, C, T, D3DTOP_MODULATE, C, T);
    }
    // The fade is left out because its own program above already ends with the times-four
    // multiply.
    if (count && blendGraphType != 0 && (colorVariant == 3 || colorVariant == 6))
        stages[count++] = Stage(1, D3DTOP_MODULATE4X, C, D, D3DTOP_SELECTARG1, C, C);
    // Premultiplied variants take the vertex alpha into the colour.
    if (count && colorVariant >= 4 && modulateAlpha)
        stages[count++] = Stage(1, D3DTOP_MODULATE, C, D | Replicate, D3DTOP_SELECTARG1, C, C);
    stages[count] = EndStage(D, 0);
    return count;
}

// Sends a caller's set-up, just the changed textures, or a newly derived set-up. Returns 0 when
// one of them was handled and -1 when the device is not valid or nothing had changed.
int Graphics_D3D9_StateCache_ApplyBlendSetup(const D3D9_BLEND_SETUP *setup, int texturesOnly, int handles, int shader)
{
    if (!D3D9_IsDeviceValid()) return -1;
    D3D9_STATE_CACHE &cache = D3D9State;
    D3D9_BLEND_SETUP working = {};
    int stagesSent;
    PIPELINE pipeline = {shader && GraphicsState.ShadersAvailable && !cache.BlendTexture, nullptr, false};
    if (setup) {
        // The back end has no pixel shader of its own for a caller's stage description: it goes down
        // the fixed-function pipeline, stage programs and all, whatever the realisation flag says.
        pipeline.shaders = false;
        // Works on a copy, so that turning handles into textures does not alter the caller's
        // description.
        working = *setup;
        // The caller's count is used as it is: unlike in Derive, no end stage is added to it, so a
        // closing disabled stage is sent only if it is counted.
        stagesSent = static_cast<int>(setup->StageCount > QV_D3D9_STAGE_MAX ? QV_D3D9_STAGE_MAX : setup->StageCount);
        if (handles)
            for (D3D9_BLEND_STAGE &stage : working.Stages) stage.Texture = HandleTexture(stage.Texture);
    } else if (!cache.Force && !cache.BlendSetupPending) {
        // Without a pending set-up the program and render states still hold, so a new texture
        // needs only its stages bound again. The stage choices below have to match those of
        // BlendGraphStages.
        if (!cache.TextureChanged) return -1;
        Sender sender{cache, false};
        const uintptr_t texture = reinterpret_cast<uintptr_t>(cache.Texture);
        const uintptr_t blend = reinterpret_cast<uintptr_t>(cache.BlendTexture);
        if (!blend) {
            sender.Texture(0, texture);
        } else if (cache.BlendGraphType == 0) {
            sender.Texture(0, blend);
            sender.Texture(1, texture);
            sender.Texture(3, texture);
        } else if (cache.BlendGraphType == 1) {
            sender.Texture(0, blend);
            sender.Texture(cache.TextureAlphaBlend == 1 ? 2 : 1, texture);
        } else {
            sender.Texture(0, texture);
            sender.Texture(1, blend);
        }
        cache.TextureChanged = 0;
        cache.DrawStateChanged = 1;
        return 0;
    } else {
        // Remembers which kind of pipeline was asked for when the set-up was last derived.
        cache.SetupShaderFlag = shader ? 1 : 0;
        Derive(&working, &stagesSent, &pipeline);
    }
    Send(working, stagesSent, texturesOnly, pipeline);
    return 0;
}

int Graphics_D3D9_StateCache_SetCustomBlend(const D3D9_BLEND_SETUP *setup, int texturesOnly, int handles, int shader)
{
    // What is queued belongs to the old blending and must be drawn before the device state
    // changes.
    Graphics_D3D9_FlushPending();
    Graphics_D3D9_StateCache_ApplyBlendSetup(setup, texturesOnly, handles, shader);
    // The caller's set-up has replaced the library's on the device, so the next ordinary draw is
    // made to derive its own again.
    D3D9State.BlendSetupPending = 1;
    D3D9State.TextureChanged = 1;
    D3D9State.DrawStateChanged = 1;
    return 0;
}
