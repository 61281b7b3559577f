// The device-state cache: every state the back end sets goes through here. Unchanged requests cost a
// compare; changes draw the pending batch first; the four state-object groups are created (once per
// distinct description), looked up and bound right before the next draw.
#include "../QvGraphicsD3D11.h"

#include "../../QvBase.h"
#include "../../QvLog.h"

#include <cfloat>

// Keeps a copy of the Direct3D 11 pipeline state and calls the context when something differs from
// it. A typical setter compares its argument with the copy, draws the pending vertices under the
// old state, stores the new value and then binds it or raises a dirty flag. The sampler,
// rasterizer, depth and blend groups wait for CommitDirty, which finds or creates the matching
// object. While S.Force is set, equal values count as changed; SetupDefault and ReapplyAll use
// this to fill a new device. The descriptions outlive a device, the objects do not.
D3D11_STATE_CACHE D3D11State;

namespace {

// D3D11_BLEND and D3D11_BLEND_OP values.
enum { ZERO = 1, ONE, SRC_COLOR, INV_SRC_COLOR, SRC_ALPHA, INV_SRC_ALPHA, DEST_ALPHA, INV_DEST_ALPHA, DEST_COLOR,
       INV_DEST_COLOR };
// The value 2 left out here is D3D11_BLEND_OP_SUBTRACT, which no row of the blend table uses.
enum { ADD = 1, REV_SUBTRACT = 3 };

// The D3D11_FILTER values whose samplers are shared, in class order.
const int CachedFilters[QV_D3D11_FILTER_CLASSES] = {0, 1, 4, 5, 16, 17, 20, 21, 85, 128, 129, 132, 133, 144, 145, 148, 149, 213};

D3D11_STATE_CACHE &S = D3D11State;

// Under Force the answer is no even for equal values, so the setter goes on to store and send
// them.
bool Unchanged(bool same) { return same && !S.Force; }

// Raises two flags: the group's own, which makes the next commit handle that group, and the
// general one for a changed draw state.
void MarkDirty(int *dirty)
{
    *dirty = 1;
    S.DrawStateChanged = 1;
}

// Folds every non-zero value to 1, so that 1 and 5 compare equal and the result can be a digit of
// a cache index.
int Flag(int value) { return value ? 1 : 0; }

// A value checked against its range before it takes part in a cache index: -1 when outside.
int InRange(int value, int low, int high) { return value < low || value > high ? -1 : value; }

// Nulls the pointer after the release, so a second call on the same pointer does nothing.
template <class T> void ReleaseAndClear(T **object, ULONG (*release)(T *))
{
    if (!*object) return;
    release(*object);
    *object = nullptr;
}

// Stores one sampler field in a slot, or in every slot for a negative one, flushing first.
template <class Equal, class Store> int SetSamplers(int slot, Equal equal, Store store)
{
    // Without a device, or for a slot past the end, nothing is stored and the caller gets -1.
    if (!D3D11_IsDeviceValid() || slot >= QV_D3D11_SAMPLER_SLOTS) return -1;
    const int first = slot < 0 ? 0 : slot, last = slot < 0 ? QV_D3D11_SAMPLER_SLOTS - 1 : slot;
    bool same = true;
    // A request for all slots counts as unchanged when every one of them already holds the value.
    for (int i = first; i <= last; ++i) same = same && equal(S.SamplerDescs[i]);
    if (Unchanged(same)) return 0;
    Graphics_D3D11_StateCache_Flush();
    for (int i = first; i <= last; ++i) {
        // Slots that already match keep their clean flag. If a request for all slots differs in
        // slot 2 alone, then just slot 2 is committed again, unless Force is set.
        if (!S.Force && equal(S.SamplerDescs[i])) continue;
        store(S.SamplerDescs[i]);
        S.SamplerDirty[i] = 1;
    }
    MarkDirty(&S.SamplersDirty);
    return 0;
}

int SetAddress(D3D11_TEXTURE_ADDRESS_MODE D3D11_SAMPLER_DESC::*member, D3D11_TEXTURE_ADDRESS_MODE mode, int slot)
{
    // Here -1 stands for all slots and lower numbers are refused, although SetSamplers would take
    // any negative number as all slots.
    if (slot < -1) return -1;
    return SetSamplers(
        slot, [&](const D3D11_SAMPLER_DESC &d) { return d.*member == mode; },
        [&](D3D11_SAMPLER_DESC &d) { d.*member = mode; });
}

// Packs a description into an index of S.SamplerCache, or gives -1 if it needs a sampler of its
// own. The digits are anisotropy (3 values), W, V and U (6 each) and the filter class. Linear
// filtering (21) is class 7; with clamp (3) on all axes and anisotropy 16 (digit 2) the steps are
// 7*6+3=45, 45*6+3=273, 273*6+3=1641 and 1641*3+2=4925. Other fields, such as the LOD range, are
// not in the key and must therefore be alike in all slots.
int SamplerCacheKey(const D3D11_SAMPLER_DESC &desc)
{
    // Anisotropy 1, 2 and 16 have a digit. A value such as 4 gives -1, and the slot then owns its
    // sampler.
    const int anisotropy = desc.MaxAnisotropy == 1 ? 0 : desc.MaxAnisotropy == 2 ? 1 : desc.MaxAnisotropy == 16 ? 2 : -1;
    // FilterClasses must be filled before this runs, which CommitSamplerStates sees to. The bound
    // is one past 213, the largest filter in the shared set.
    const int filter = desc.Filter < 214 ? S.FilterClasses[desc.Filter] : -1;
    const int u = InRange(desc.AddressU, 0, 5), v = InRange(desc.AddressV, 0, 5), w = InRange(desc.AddressW, 0, 5);
    if (anisotropy < 0 || filter < 0 || u < 0 || v < 0 || w < 0) return -1;
    return anisotropy + 3 * (w + 6 * (v + 6 * (u + 6 * filter)));
}

void BindSamplerRun(int first, int end)
{
    // Binds slots first to end-1 in one call. A first of -1 means that no run is open, and nothing
    // happens.
    if (first >= 0 && end > first) ID3D11DeviceContext_PSSetSamplers(first, end - first, &S.Samplers[first]);
}

// Writes columns 0..count-1 of a row-vector matrix as the rows of a stored one.
void StoreColumns(float (*rows)[4], const MATRIX4F *matrix, int count)
{
    // The element at m[3][0] lands in rows[0][3]: a translation in the matrix's last row becomes
    // the fourth element of each stored row, so one dot product per row gives one component of the
    // result.
    for (int c = 0; c < count; ++c)
        for (int r = 0; r < 4; ++r) rows[c][r] = matrix->m[r][c];
}

void BindShaderResourceRange(int first, int end)
{
    ID3D11DeviceContext_PSSetShaderResources(first, end - first, &S.PSResources[first]);
}

// Serves both shader stages; bind is the context call for the stage and cached its slot array. One
// differing slot is enough to send the whole range in a single call. The cache is written after
// the bind, so a refused request leaves it as it was.
int SetConstantBuffers(ID3D11Buffer **cached, void (*bind)(UINT, UINT, ID3D11Buffer *const *), int first, int count,
                       ID3D11Buffer *const *buffers)
{
    if (first < 0 || count < 0 || first + count > QV_D3D11_CONSTANT_BUFFER_SLOTS) return -1;
    bool same = true;
    for (int i = 0; i < count; ++i) same = same && cached[first + i] == buffers[i];
    if (Unchanged(same)) return 0;
    if (!D3D11_IsDeviceValid()) return -1;
    bind(first, count, buffers);
    for (int i = 0; i < count; ++i) cached[first + i] = buffers[i];
    return 0;
}

// A mip level's side: halved level times, at least 1.
UINT MipSize(UINT size, int level)
{
    // Halving stops at 1, as mip chains do: 256 at level 3 gives 32, and 5 at level 2 goes 5, 2,
    // 1.
    for (int i = 0; i < level && size > 1; ++i) size /= 2;
    return size < 1 ? 1 : size;
}

}  // namespace

// One row per blend mode with the mode number as index, so the order of the rows is fixed. The
// commit reads the middle eight columns: enable, colour factors and operation, alpha factors and
// operation, write mask. Mode 1 with a source alpha of 0.25 gives a quarter of the source plus
// three quarters of the target; mode 16 takes the source, scaled by its alpha, away from the
// target. The alpha columns name no colour factor, because Direct3D 11 refuses those there.
const D3D11_BLEND_MODE_ROW D3D11BlendModeTable[QV_D3D11_BLEND_MODE_COUNT] = {
    {0, 0, ONE, ZERO, ADD, ONE, ZERO, ADD, 15, 1},
    {0, 1, SRC_ALPHA, INV_SRC_ALPHA, ADD, SRC_ALPHA, INV_SRC_ALPHA, ADD, 15, 1},
    {0, 1, SRC_ALPHA, ONE, ADD, SRC_ALPHA, ONE, ADD, 15, 1},
    {0, 1, INV_DEST_COLOR, ZERO, ADD, INV_DEST_ALPHA, ZERO, ADD, 15, 1},
    {0, 1, ZERO, SRC_COLOR, ADD, ZERO, SRC_ALPHA, ADD, 15, 0},
    {0, 1, SRC_ALPHA, ONE, ADD, SRC_ALPHA, ONE, ADD, 15, 1},
    {0, 0, ONE, ZERO, ADD, ONE, ZERO, ADD, 15, 1},
    {0, 0, ONE, ZERO, ADD, ONE, ZERO, ADD, 15, 1},
    {0, 1, ZERO, ONE, ADD, ZERO, ONE, ADD, 15, 0},
    {0, 1, INV_DEST_COLOR, ZERO, ADD, INV_DEST_ALPHA, ZERO, ADD, 15, 0},
    {2, 1, SRC_ALPHA, INV_SRC_ALPHA, ADD, SRC_ALPHA, INV_SRC_ALPHA, ADD, 15, 1},
    {1, 1, ZERO, SRC_COLOR, ADD, ZERO, SRC_ALPHA, ADD, 15, 1},
    {3, 1, SRC_ALPHA, INV_SRC_ALPHA, ADD, SRC_ALPHA, INV_SRC_ALPHA, ADD, 15, 1},
    {3, 1, SRC_ALPHA, ONE, ADD, SRC_ALPHA, ONE, ADD, 15, 1},
    {0, 1, ONE, ZERO, ADD, ONE, ZERO, ADD, 15, 0},
    {0, 1, ONE, INV_SRC_ALPHA, ADD, ONE, INV_SRC_ALPHA, ADD, 15, 0},
    {0, 1, SRC_ALPHA, ONE, REV_SUBTRACT, SRC_ALPHA, ONE, REV_SUBTRACT, 15, 1},
    {4, 1, ONE, INV_SRC_ALPHA, ADD, ONE, INV_SRC_ALPHA, ADD, 15, 1},
    {4, 1, ONE, ONE, ADD, ONE, ONE, ADD, 15, 1},
    {4, 1, ONE, ONE, REV_SUBTRACT, ONE, ONE, REV_SUBTRACT, 15, 1},
    {5, 1, ONE, INV_SRC_ALPHA, ADD, ONE, INV_SRC_ALPHA, ADD, 15, 1},
    {6, 1, ONE, INV_SRC_ALPHA, ADD, ONE, INV_SRC_ALPHA, ADD, 15, 1},
    {6, 1, ONE, ONE, ADD, ONE, ONE, ADD, 15, 1},
    {0, 1, ZERO, ZERO, ADD, ZERO, ZERO, ADD, 15, 0},
    {0, 1, ONE, INV_SRC_ALPHA, ADD, ONE, INV_SRC_ALPHA, ADD, 15, 0},
    {0, 1, ONE, ONE, ADD, ZERO, ONE, ADD, 15, 0},
    {0, 1, DEST_COLOR, INV_SRC_ALPHA, ADD, ZERO, ONE, ADD, 15, 0},
    {0, 1, ZERO, INV_SRC_COLOR, ADD, ZERO, INV_SRC_ALPHA, ADD, 15, 0},
};

// Draws the vertices queued so far and then the models' deferred draws. A setter has to call this
// before its new value reaches the state, or the queued geometry would be drawn with it.
int Graphics_D3D11_StateCache_Flush()
{
    Graphics_Platform_FlushVertexBatch(nullptr);
    if (D3D11Neighbours.ModelFlushDeferredDraw) D3D11Neighbours.ModelFlushDeferredDraw();
    return 0;
}

// ---- State-object groups ----

int Graphics_D3D11_StateCache_SetBlendMode(int mode, int keepDestAlpha)
{
    if (!D3D11_IsDeviceValid() || InRange(mode, 0, QV_D3D11_BLEND_MODE_COUNT - 1) < 0) return -1;
    keepDestAlpha = Flag(keepDestAlpha);
    if (Unchanged(S.BlendMode == mode && S.KeepDestAlpha == keepDestAlpha)) return 0;
    Graphics_D3D11_StateCache_Flush();
    S.BlendMode = mode;
    S.KeepDestAlpha = keepDestAlpha;
    // Nothing is bound yet: CommitBlendState turns the two stored numbers into an object before
    // the next draw. Several changes between two draws thus cost one bind.
    MarkDirty(&S.BlendDirty);
    return 0;
}

int Graphics_D3D11_StateCache_SetCullMode(int mode)
{
    if (!D3D11_IsDeviceValid()) return -1;
    // Mode 1 culls back faces, 2 front faces, and any other number culls nothing. ReapplyAll maps
    // the stored value back, so the two must be changed together.
    const D3D11_CULL_MODE cull = mode == 1 ? D3D11_CULL_BACK : mode == 2 ? D3D11_CULL_FRONT : D3D11_CULL_NONE;
    if (Unchanged(S.RasterizerDesc.CullMode == cull)) return 0;
    Graphics_D3D11_StateCache_Flush();
    S.RasterizerDesc.CullMode = cull;
    MarkDirty(&S.RasterizerDirty);
    return 0;
}

int Graphics_D3D11_StateCache_SetFillMode(D3D11_FILL_MODE mode)
{
    if (!D3D11_IsDeviceValid()) return -1;
    if (Unchanged(S.RasterizerDesc.FillMode == mode)) return 0;
    Graphics_D3D11_StateCache_Flush();
    S.RasterizerDesc.FillMode = mode;
    MarkDirty(&S.RasterizerDirty);
    return 0;
}

int Graphics_D3D11_StateCache_SetDepthBias(int bias)
{
    if (!D3D11_IsDeviceValid()) return -1;
    if (Unchanged(S.RasterizerDesc.DepthBias == bias)) return 0;
    Graphics_D3D11_StateCache_Flush();
    // A bias other than 0 takes the description out of the shared set, and the commit then makes a
    // rasterizer object for it alone.
    S.RasterizerDesc.DepthBias = bias;
    MarkDirty(&S.RasterizerDirty);
    return 0;
}

int Graphics_D3D11_StateCache_SetDepthEnable(int enable)
{
    if (!D3D11_IsDeviceValid()) return -1;
    // Folded to 0 or 1 first, so that a caller's 2 does not look like a change from a stored 1.
    const BOOL value = Flag(enable);
    if (Unchanged(S.DepthStencilDesc.DepthEnable == value)) return 0;
    Graphics_D3D11_StateCache_Flush();
    S.DepthStencilDesc.DepthEnable = value;
    MarkDirty(&S.DepthDirty);
    return 0;
}

int Graphics_D3D11_StateCache_SetDepthWriteEnable(int enable)
{
    if (!D3D11_IsDeviceValid()) return -1;
    // Direct3D writes no depth while the depth test is disabled, so the ALL mask has an effect
    // just together with SetDepthEnable.
    const D3D11_DEPTH_WRITE_MASK mask = enable ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO;
    if (Unchanged(S.DepthStencilDesc.DepthWriteMask == mask)) return 0;
    Graphics_D3D11_StateCache_Flush();
    S.DepthStencilDesc.DepthWriteMask = mask;
    MarkDirty(&S.DepthDirty);
    return 0;
}

int Graphics_D3D11_StateCache_SetDepthFunc(D3D11_COMPARISON_FUNC function)
{
    if (!D3D11_IsDeviceValid()) return -1;
    if (Unchanged(S.DepthStencilDesc.DepthFunc == function)) return 0;
    Graphics_D3D11_StateCache_Flush();
    // CommitDepthStencilState uses this value as the lowest digit of its cache key, where 0 to 8
    // is the accepted range.
    S.DepthStencilDesc.DepthFunc = function;
    MarkDirty(&S.DepthDirty);
    return 0;
}

int Graphics_D3D11_StateCache_SetSamplerFilter(D3D11_FILTER filter, int slot)
{
    const int result = SetSamplers(
        slot, [&](const D3D11_SAMPLER_DESC &d) { return d.Filter == filter; },
        [&](D3D11_SAMPLER_DESC &d) { d.Filter = filter; });
    // Once one slot was given its own filter, no common mode describes the slots any more. The -1
    // keeps ReapplyAll from overwriting them with a shared one.
    if (result == 0 && slot >= 0) S.SamplingMode = -1;
    return result;
}

int Graphics_D3D11_StateCache_SetSamplingMode(int mode)
{
    static const D3D11_FILTER filters[3] = {D3D11_FILTER_MIN_MAG_MIP_POINT, D3D11_FILTER_MIN_MAG_MIP_LINEAR,
                                            D3D11_FILTER_ANISOTROPIC};
    if (InRange(mode, 0, 2) < 0) return -1;
    // Sets the filter in all slots and records the mode after that succeeded, so a stored mode of
    // 0 or higher can be applied again later.
    if (Graphics_D3D11_StateCache_SetSamplerFilter(filters[mode], -1) < 0) return -1;
    S.SamplingMode = mode;
    return 0;
}

int Graphics_D3D11_StateCache_SetMaxAnisotropy(int value, int slot)
{
    // Limits the value to the 1 to 16 that Direct3D accepts: 0 becomes 1 and 40 becomes 16.
    const UINT clamped = value <= 1 ? 1 : value >= 16 ? 16 : static_cast<UINT>(value);
    const int result = SetSamplers(
        slot, [&](const D3D11_SAMPLER_DESC &d) { return d.MaxAnisotropy == clamped; },
        [&](D3D11_SAMPLER_DESC &d) { d.MaxAnisotropy = clamped; });
    // Holds the value common to all slots, or -1 as soon as a slot was set by itself.
    if (result == 0) S.MaxAnisotropyAll = slot < 0 ? static_cast<int>(clamped) : -1;
    return result;
}

int Graphics_D3D11_StateCache_SetTextureAddress(D3D11_TEXTURE_ADDRESS_MODE mode, int slot)
{
    // A slot matches if all three axes have the mode; if one axis differs, all three are written
    // and the slot is committed once.
    return SetSamplers(
        slot,
        [&](const D3D11_SAMPLER_DESC &d) { return d.AddressU == mode && d.AddressV == mode && d.AddressW == mode; },
        [&](D3D11_SAMPLER_DESC &d) { d.AddressU = d.AddressV = d.AddressW = mode; });
}

int Graphics_D3D11_StateCache_SetTextureAddressU(D3D11_TEXTURE_ADDRESS_MODE mode, int slot)
{
    return SetAddress(&D3D11_SAMPLER_DESC::AddressU, mode, slot);
}

int Graphics_D3D11_StateCache_SetTextureAddressV(D3D11_TEXTURE_ADDRESS_MODE mode, int slot)
{
    return SetAddress(&D3D11_SAMPLER_DESC::AddressV, mode, slot);
}

int Graphics_D3D11_StateCache_SetTextureAddressW(D3D11_TEXTURE_ADDRESS_MODE mode, int slot)
{
    return SetAddress(&D3D11_SAMPLER_DESC::AddressW, mode, slot);
}

int Graphics_D3D11_StateCache_SetTextureAddressUVW(D3D11_TEXTURE_ADDRESS_MODE u, D3D11_TEXTURE_ADDRESS_MODE v,
                                                   D3D11_TEXTURE_ADDRESS_MODE w, int slot)
{
    // The results are combined with or, so a failure on one axis does not stop the other two, and
    // a single -1 still makes the sum negative.
    int result = Graphics_D3D11_StateCache_SetTextureAddressU(u, slot);
    result |= Graphics_D3D11_StateCache_SetTextureAddressV(v, slot);
    result |= Graphics_D3D11_StateCache_SetTextureAddressW(w, slot);
    return result < 0 ? -1 : 0;
}

// ---- Values held in constant buffers ----

int Graphics_D3D11_StateCache_SetMaterial(const MATERIAL_PARAM *material)
{
    if (!D3D11_IsDeviceValid() || !material) return -1;
    float extension[4];
    // The four extra values come from the front end's draw state and not from the argument. A
    // change there therefore reaches the constants with the next call of this setter.
    CopyBytesForward(extension, GraphicsState.Draw.MaterialExtra, sizeof extension);
    if (Unchanged(CompareBytes(&S.Material, material, sizeof *material) == 0 &&
                  CompareBytes(S.MaterialExtension, extension, sizeof extension) == 0))
        return 0;
    Graphics_D3D11_StateCache_Flush();
    S.Material = *material;
    CopyBytesForward(S.MaterialExtension, extension, sizeof extension);
    // The copies in S are stored even when the constant buffer does not exist, and ReapplyAll can
    // write them from there later.
    if (D3D11_CONST_BUFFER_COMMON *common = Graphics_D3D11_ConstCommon()) {
        CopyBytesForward(common->MaterialDiffuse, &material->Diffuse, sizeof common->MaterialDiffuse);
        CopyBytesForward(common->MaterialSpecular, &material->Specular, sizeof common->MaterialSpecular);
        // Keeps the exponent above zero: a power of 0, as in a zeroed material, goes to the shader
        // as 1.0e-11.
        common->MaterialPower = material->Power < 1.0e-11f ? 1.0e-11f : material->Power;
        CopyBytesForward(common->MaterialTypeParam, extension, sizeof common->MaterialTypeParam);
    }
    Graphics_D3D11_StateCache_UpdateLightConstants();
    S.DrawStateChanged = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetLightEnable(int light, int enable)
{
    if (!D3D11_IsDeviceValid() || InRange(light, 0, QV_D3D11_LIGHT_MAX - 1) < 0) return -1;
    enable = Flag(enable);
    if (Unchanged(S.LightEnable[light] == enable)) return 0;
    Graphics_D3D11_StateCache_Flush();
    S.LightEnable[light] = enable;
    if (enable) {
        if (S.HighestEnabledLight < light) S.HighestEnabledLight = light;
    } else if (S.HighestEnabledLight == light) {
        // The light's own flag is already 0 here, so the scan walks down to the next enabled one.
        // With lights 0 and 3 on, switching 3 off goes past 2 and 1 and stops at 0. It also stops
        // at 0 if no light is left, so a highest light of 0 does not prove that light 0 is on.
        int highest = light;
        while (highest > 0 && !S.LightEnable[highest]) --highest;
        S.HighestEnabledLight = highest;
    }
    Graphics_D3D11_StateCache_UpdateLightConstants();
    S.DrawStateChanged = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetLightParam(int light, const LIGHT_PARAM *param)
{
    if (!D3D11_IsDeviceValid() || !param || InRange(light, 0, QV_D3D11_LIGHT_MAX - 1) < 0) return -1;
    if (Unchanged(CompareBytes(&S.Lights[light], param, sizeof *param) == 0)) return 0;
    Graphics_D3D11_StateCache_Flush();
    S.Lights[light] = *param;
    // The light is converted with the camera's present view matrix; SetViewMatrix writes all
    // lights again when it is given a new one.
    Graphics_D3D11_ConstantBuffer_WriteLight(light, param, &GraphicsState.Camera.ViewF);
    Graphics_D3D11_StateCache_UpdateLightConstants();
    return 0;
}

namespace {

// A switch that only the draw flags read: flush, store and mark the draw state changed.
int SetSwitch(int *cached, int value)
{
    if (!D3D11_IsDeviceValid()) return -1;
    value = Flag(value);
    if (Unchanged(*cached == value)) return 0;
    Graphics_D3D11_StateCache_Flush();
    *cached = value;
    S.DrawStateChanged = 1;
    return 0;
}

// A switch the vertex shaders read as 1.0 or 0.0 from VS_BASE.
int SetVertexSwitch(int *cached, float D3D11_CONST_BUFFER_VS_BASE::*constant, int value)
{
    if (!D3D11_IsDeviceValid()) return -1;
    value = Flag(value);
    if (Unchanged(*cached == value)) return 0;
    Graphics_D3D11_StateCache_Flush();
    *cached = value;
    // The cached switch is stored in either case, while the constant is written if the buffer
    // exists.
    if (D3D11_CONST_BUFFER_VS_BASE *base = Graphics_D3D11_ConstVSBase()) base->*constant = value ? 1.0f : 0.0f;
    Graphics_D3D11_ConstantBuffer_MarkChanged(cbD3D11_CONST_BUFFER_VS_BASE);
    S.DrawStateChanged = 1;
    return 0;
}

// A pixel constant compared with itself: flush and write when it differs.
template <class T> int SetPixelConstant(T D3D11_CONST_BUFFER_PS_BASE::*constant, T value)
{
    // The constant itself serves as the cached value, so without the buffer there is nothing to
    // compare with and the call fails.
    D3D11_CONST_BUFFER_PS_BASE *base = Graphics_D3D11_ConstPSBase();
    if (!D3D11_IsDeviceValid() || !base) return -1;
    if (Unchanged(base->*constant == value)) return 0;
    Graphics_D3D11_StateCache_Flush();
    base->*constant = value;
    Graphics_D3D11_ConstantBuffer_MarkChanged(cbD3D11_CONST_BUFFER_PS_BASE);
    return 0;
}

}  // namespace

int Graphics_D3D11_StateCache_SetLighting(int enable) { return SetSwitch(&S.Lighting, enable); }

int Graphics_D3D11_StateCache_SetSpecularEnable(int enable)
{
    return SetVertexSwitch(&S.SpecularEnable, &D3D11_CONST_BUFFER_VS_BASE::MulSpecularColor, enable);
}

int Graphics_D3D11_StateCache_SetUseVertexDiffuse(int enable)
{
    return SetVertexSwitch(&S.UseVertexDiffuse, &D3D11_CONST_BUFFER_VS_BASE::DiffuseSource, enable);
}

int Graphics_D3D11_StateCache_SetUseVertexSpecular(int enable)
{
    return SetVertexSwitch(&S.UseVertexSpecular, &D3D11_CONST_BUFFER_VS_BASE::SpecularSource, enable);
}

int Graphics_D3D11_StateCache_SetFogEnable(int enable) { return SetSwitch(&S.FogEnable, enable); }

// Writes no constant; a new mode is noted through the cached value and DrawStateChanged.
int Graphics_D3D11_StateCache_SetFogMode(int mode)
{
    if (!D3D11_IsDeviceValid()) return -1;
    if (Unchanged(S.FogMode == mode)) return 0;
    Graphics_D3D11_StateCache_Flush();
    S.FogMode = mode;
    S.DrawStateChanged = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetFogColor(uint32_t color)
{
    if (!D3D11_IsDeviceValid()) return -1;
    // The top byte plays no part, so 0xFF000000 and 0 are the same colour and cause no flush.
    color &= 0xFFFFFF;
    if (Unchanged(S.FogColor == color)) return 0;
    Graphics_D3D11_StateCache_Flush();
    S.FogColor = color;
    if (D3D11_CONST_BUFFER_COMMON *common = Graphics_D3D11_ConstCommon()) {
        // Red sits in the highest of the three bytes: 0xFF8000 becomes 1.0, about 0.502 and 0.0.
        common->FogColor[0] = static_cast<float>((color >> 16) & 0xFF) / 255.0f;
        common->FogColor[1] = static_cast<float>((color >> 8) & 0xFF) / 255.0f;
        common->FogColor[2] = static_cast<float>(color & 0xFF) / 255.0f;
        common->FogColor[3] = 1.0f;
    }
    Graphics_D3D11_ConstantBuffer_MarkChanged(cbD3D11_CONST_BUFFER_COMMON);
    S.DrawStateChanged = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetFogRange(float start, float end)
{
    if (!D3D11_IsDeviceValid()) return -1;
    // The range always draws what is pending, changed or not.
    Graphics_D3D11_StateCache_Flush();
    if (!Unchanged(S.FogStart == start && S.FogEnd == end)) {
        S.FogStart = start;
        S.FogEnd = end;
        Graphics_D3D11_StateCache_UpdateFogConstants();
    }
    S.DrawStateChanged = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetTextureFactor(const float factor[4])
{
    D3D11_CONST_BUFFER_PS_BASE *base = Graphics_D3D11_ConstPSBase();
    if (!D3D11_IsDeviceValid() || !base || !factor) return -1;
    // The constants are compared as raw bytes with the incoming four floats, so the cache needs no
    // second copy of the factor.
    if (Unchanged(CompareBytes(base->FactorColor, factor, sizeof base->FactorColor) == 0)) return 0;
    Graphics_D3D11_StateCache_Flush();
    CopyBytesForward(base->FactorColor, factor, sizeof base->FactorColor);
    Graphics_D3D11_ConstantBuffer_MarkChanged(cbD3D11_CONST_BUFFER_PS_BASE);
    return 0;
}

int Graphics_D3D11_StateCache_SetAlphaRef(int reference)
{
    // Scales 0 to 255 down to 0 to 1, so 128 becomes about 0.502. The same reference gives the
    // same float each time, which is why the exact comparison in SetPixelConstant works.
    return SetPixelConstant(&D3D11_CONST_BUFFER_PS_BASE::AlphaTestRef, static_cast<float>(reference) / 255.0f);
}

int Graphics_D3D11_StateCache_SetAlphaTestMode(int mode)
{
    return SetPixelConstant(&D3D11_CONST_BUFFER_PS_BASE::AlphaTestCmpMode, static_cast<int32_t>(mode));
}

int Graphics_D3D11_StateCache_SetMultiplyAlphaFlag(int flag)
{
    D3D11_CONST_BUFFER_PS_BASE *base = Graphics_D3D11_ConstPSBase();
    if (!D3D11_IsDeviceValid() || !base) return -1;
    // There is no comparison in this setter: each valid call draws the pending batch and marks the
    // constants as changed, even if the flag stays the same.
    Graphics_D3D11_StateCache_Flush();
    base->MulAlphaColor = flag ? 1.0f : 0.0f;
    Graphics_D3D11_ConstantBuffer_MarkChanged(cbD3D11_CONST_BUFFER_PS_BASE);
    return 0;
}

int Graphics_D3D11_StateCache_SetOutlineParam(float size)
{
    D3D11_CONST_BUFFER_VS_BASE *base = Graphics_D3D11_ConstVSBase();
    if (!D3D11_IsDeviceValid() || !base) return -1;
    // All components receive the same size below, so comparing the first one is enough.
    if (Unchanged(base->ToonOutLineSize[0] == size)) return 0;
    Graphics_D3D11_StateCache_Flush();
    for (float &component : base->ToonOutLineSize) component = size;
    Graphics_D3D11_ConstantBuffer_MarkChanged(cbD3D11_CONST_BUFFER_VS_BASE);
    return 0;
}

int Graphics_D3D11_StateCache_SetTextureMatrix(int flag, const MATRIX4F *matrix)
{
    if (!D3D11_IsDeviceValid()) return -1;
    // Skips the work just when the matrix was off and stays off. A matrix that is on is not
    // compared, so it is flushed for and uploaded on each call.
    if (Unchanged(S.TextureMatrixFlag == 0 && flag == 0)) return 0;
    Graphics_D3D11_StateCache_Flush();
    S.TextureMatrixFlag = flag;
    // Any flag other than 1, or a null matrix, falls back to identity, so the shader constants
    // hold a usable matrix in every case.
    if (flag == 1 && matrix) S.TextureMatrix = *matrix;
    else SetIdentityMatrix4F(&S.TextureMatrix);
    return Graphics_D3D11_StateCache_UploadTextureMatrix();
}

int Graphics_D3D11_StateCache_UploadTextureMatrix()
{
    D3D11_CONST_BUFFER_VS_OTHERMATRIX *other = Graphics_D3D11_ConstVSOtherMatrix();
    if (!other) return -1;
    // Two rows are enough, because they yield the transformed u and v; the other columns would not
    // change a 2D coordinate.
    StoreColumns(other->TextureMatrix[0], &S.TextureMatrix, 2);
    Graphics_D3D11_ConstantBuffer_MarkChanged(cbD3D11_CONST_BUFFER_VS_OTHERMATRIX);
    return 0;
}

int Graphics_D3D11_StateCache_SetViewMatrix(const MATRIX4F *matrix)
{
    D3D11_CONST_BUFFER_VS_BASE *base = Graphics_D3D11_ConstVSBase();
    if (!D3D11_IsDeviceValid() || !base || !matrix) return -1;
    // Light positions and directions live in view space.
    for (int n = 0; n < QV_D3D11_LIGHT_MAX; ++n) Graphics_D3D11_ConstantBuffer_WriteLight(n, &S.Lights[n], matrix);
    // The fourth column of a row-vector view matrix is 0, 0, 0, 1, so three rows carry everything.
    // Neither this setter nor the three matrix setters below draw the pending batch, so vertices
    // that need the old matrix must be flushed by the caller.
    StoreColumns(base->ViewMatrix, matrix, 3);
    Graphics_D3D11_ConstantBuffer_MarkChanged(cbD3D11_CONST_BUFFER_VS_BASE);
    return 0;
}

int Graphics_D3D11_StateCache_SetWorldMatrix(const MATRIX4F *matrix)
{
    D3D11_CONST_BUFFER_VS_BASE *base = Graphics_D3D11_ConstVSBase();
    if (!D3D11_IsDeviceValid() || !base || !matrix) return -1;
    StoreColumns(base->LocalWorldMatrix, matrix, 3);
    Graphics_D3D11_ConstantBuffer_MarkChanged(cbD3D11_CONST_BUFFER_VS_BASE);
    return 0;
}

int Graphics_D3D11_StateCache_SetProjectionMatrix(const MATRIX4F *matrix)
{
    D3D11_CONST_BUFFER_VS_BASE *base = Graphics_D3D11_ConstVSBase();
    if (!D3D11_IsDeviceValid() || !base || !matrix) return -1;
    // A projection needs the fourth column as well, as it yields the w of the perspective divide.
    StoreColumns(base->ProjectionMatrix, matrix, 4);
    Graphics_D3D11_ConstantBuffer_MarkChanged(cbD3D11_CONST_BUFFER_VS_BASE);
    return 0;
}

int Graphics_D3D11_StateCache_SetViewportMatrix(const MATRIX4F *matrix)
{
    D3D11_CONST_BUFFER_VS_BASE *base = Graphics_D3D11_ConstVSBase();
    if (!D3D11_IsDeviceValid() || !base || !matrix) return -1;
    StoreColumns(base->AntiViewportMatrix, matrix, 4);
    Graphics_D3D11_ConstantBuffer_MarkChanged(cbD3D11_CONST_BUFFER_VS_BASE);
    return 0;
}

// ---- Immediate setters ----

int Graphics_D3D11_StateCache_SetViewport(const D3D11_VIEWPORT *viewport)
{
    if (!D3D11_IsDeviceValid() || !viewport) return -1;
    const D3D11_VIEWPORT &v = S.Viewport;
    // Position and size decide whether the viewport changed. The depth range is not compared; it
    // is 0 to 1 in each viewport that SetViewportRect builds.
    if (Unchanged(v.TopLeftX == viewport->TopLeftX && v.TopLeftY == viewport->TopLeftY &&
                  v.Width == viewport->Width && v.Height == viewport->Height))
        return 0;
    if (!S.Force) Graphics_D3D11_StateCache_Flush();
    ID3D11DeviceContext_RSSetViewports(1, viewport);
    S.Viewport = *viewport;
    return 0;
}

int Graphics_D3D11_StateCache_SetViewportRect(float x1, float y1, float x2, float y2)
{
    // Takes two corners and converts them to a corner and a size: x1 = 10 and x2 = 110 give a
    // width of 100.
    const D3D11_VIEWPORT viewport = {x1, y1, x2 - x1, y2 - y1, 0.0f, 1.0f};
    return Graphics_D3D11_StateCache_SetViewport(&viewport);
}

int Graphics_D3D11_StateCache_SetRenderTarget(ID3D11Texture2D *texture, ID3D11RenderTargetView *view, int slot)
{
    if (!D3D11_IsDeviceValid() || InRange(slot, 0, QV_D3D11_RENDER_TARGETS - 1) < 0) return -1;
    if (Unchanged(S.RenderTargets[slot] == texture && S.RenderTargetViews[slot] == view)) return 0;
    Graphics_D3D11_StateCache_Flush();
    S.RenderTargets[slot] = texture;
    S.RenderTargetViews[slot] = view;
    // The description is read once and kept, so BindRenderTargets can compare sizes without asking
    // Direct3D again. A null texture leaves it zeroed.
    S.RenderTargetDescs[slot] = D3D11_TEXTURE2D_DESC();
    if (texture) ID3D11Texture2D_GetDesc(texture, &S.RenderTargetDescs[slot]);
    // The new target stays in the cache even if the bind is refused, which lets colour and depth
    // be exchanged in two calls. Going from 640 by 480 to 256 by 256, the colour call finds the
    // old depth size and gives -1; the depth call then finds equal sizes and binds both.
    const int result = Graphics_D3D11_StateCache_BindRenderTargets();
    if (slot == 0 && texture && view) {
        // Drawing into a lower mip level covers that level's size.
        D3D11_RENDER_TARGET_VIEW_DESC desc;
        ID3D11RenderTargetView_GetDesc(view, &desc);
        int level = 0;
        if (desc.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2D) level = static_cast<int>(desc.Texture2D.MipSlice);
        else if (desc.ViewDimension == D3D11_RTV_DIMENSION_TEXTURE2DARRAY)
            level = static_cast<int>(desc.Texture2DArray.MipSlice);
        // Level 0 leaves the viewport to the caller. Level 2 of a 640 by 480 texture sets it to
        // 160 by 120.
        if (level != 0) {
            const UINT width = MipSize(S.RenderTargetDescs[0].Width, level);
            const UINT height = MipSize(S.RenderTargetDescs[0].Height, level);
            Graphics_D3D11_StateCache_SetViewportRect(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height));
        }
    }
    return result;
}

int Graphics_D3D11_StateCache_SetDepthStencilView(ID3D11Texture2D *texture, ID3D11DepthStencilView *view)
{
    if (!D3D11_IsDeviceValid()) return -1;
    if (Unchanged(S.DepthTexture == texture && S.DepthStencilView == view)) return 0;
    Graphics_D3D11_StateCache_Flush();
    S.DepthTexture = texture;
    S.DepthStencilView = view;
    S.DepthTextureDesc = D3D11_TEXTURE2D_DESC();
    if (texture) ID3D11Texture2D_GetDesc(texture, &S.DepthTextureDesc);
    return Graphics_D3D11_StateCache_BindRenderTargets();
}

// Sends all colour views and the depth view in one call, as Direct3D has a single entry for both.
// The first texture found sets the size; another colour or depth texture of a different size gives
// -1, and the context keeps its earlier targets.
int Graphics_D3D11_StateCache_BindRenderTargets()
{
    if (!D3D11_IsDeviceValid()) return -1;
    const D3D11_TEXTURE2D_DESC *first = nullptr;
    for (int i = 0; i < QV_D3D11_RENDER_TARGETS; ++i) {
        if (!S.RenderTargets[i]) continue;
        const D3D11_TEXTURE2D_DESC &desc = S.RenderTargetDescs[i];
        if (!first) first = &desc;
        else if (desc.Width != first->Width || desc.Height != first->Height) return -1;
    }
    // With a depth texture and no colour texture nothing is sent, yet the result is 0.
    if (!first && S.DepthTexture) return 0;
    if (first && S.DepthTexture &&
        (S.DepthTextureDesc.Width != first->Width || S.DepthTextureDesc.Height != first->Height))
        return -1;
    ID3D11DeviceContext_OMSetRenderTargets(QV_D3D11_RENDER_TARGETS, S.RenderTargetViews, S.DepthStencilView);
    return 0;
}

int Graphics_D3D11_StateCache_SetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology)
{
    if (!D3D11_IsDeviceValid()) return -1;
    if (Unchanged(S.Topology == topology)) return 0;
    // Goes to the context at once and without a flush, as in the layout, buffer and shader setters
    // below. A caller that changes these with vertices pending has to draw them first.
    ID3D11DeviceContext_IASetPrimitiveTopology(topology);
    S.Topology = topology;
    return 0;
}

int Graphics_D3D11_StateCache_SetInputLayout(ID3D11InputLayout *layout)
{
    // The comparison comes before the device check, so asking for what is already cached succeeds
    // even without a device.
    if (Unchanged(S.InputLayout == layout)) return 0;
    if (!D3D11_IsDeviceValid()) return -1;
    // A null layout is noted in the cache but not sent; ResetVertexShader is the call that unbinds
    // it on the context.
    if (layout) ID3D11DeviceContext_IASetInputLayout(layout);
    S.InputLayout = layout;
    S.DrawStateChanged = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetVertexBuffer(ID3D11Buffer *buffer, int stride)
{
    if (Unchanged(S.VertexBuffer == buffer && S.VertexStride == stride)) return 0;
    if (!D3D11_IsDeviceValid()) return -1;
    // A null buffer clears the cached entry without touching the context. The next real buffer
    // then differs from the cache and is bound, even if it was the last one bound.
    if (buffer) {
        const UINT strides[1] = {static_cast<UINT>(stride)}, offsets[1] = {0};
        ID3D11DeviceContext_IASetVertexBuffers(0, 1, &buffer, strides, offsets);
    }
    S.VertexBuffer = buffer;
    S.VertexStride = stride;
    return 0;
}

int Graphics_D3D11_StateCache_SetIndexBuffer(ID3D11Buffer *buffer, DXGI_FORMAT format)
{
    if (Unchanged(S.IndexBuffer == buffer)) return 0;
    if (!D3D11_IsDeviceValid()) return -1;
    if (buffer) ID3D11DeviceContext_IASetIndexBuffer(buffer, format, 0);
    S.IndexBuffer = buffer;
    // The format is remembered so that ReapplyAll can bind the buffer again with the same index
    // size.
    S.IndexFormat = format;
    return 0;
}

int Graphics_D3D11_StateCache_SetVertexShader(ID3D11VertexShader *shader, int keep)
{
    keep = Flag(keep);
    if (Unchanged(S.VertexShader == shader && S.VertexShaderKeep == keep)) return 0;
    if (!D3D11_IsDeviceValid()) return -1;
    ID3D11DeviceContext_VSSetShader(shader, nullptr, 0);
    S.VertexShader = shader;
    S.VertexShaderKeep = keep;
    // keep marks a shader that ResetVertexShader spares when asked to. Binding one does not raise
    // DrawStateChanged, while an ordinary shader does.
    if (!keep) S.DrawStateChanged = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetPixelShader(ID3D11PixelShader *shader, int keep)
{
    keep = Flag(keep);
    if (Unchanged(S.PixelShader == shader && S.PixelShaderKeep == keep)) return 0;
    if (!D3D11_IsDeviceValid()) return -1;
    ID3D11DeviceContext_PSSetShader(shader, nullptr, 0);
    S.PixelShader = shader;
    S.PixelShaderKeep = keep;
    if (!keep) S.DrawStateChanged = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetGeometryShader(ID3D11GeometryShader *shader)
{
    if (Unchanged(S.GeometryShader == shader)) return 0;
    if (!D3D11_IsDeviceValid()) return -1;
    ID3D11DeviceContext_GSSetShader(shader, nullptr, 0);
    S.GeometryShader = shader;
    S.DrawStateChanged = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetUserVertexShader(int shader)
{
    // Asks for the handle's object as kind 0, vertex; the pixel and geometry setters pass 1 and 2.
    // The object comes back untyped, so the kind and the cast must agree. If there is no object,
    // the shader bound before stays.
    void *object = Graphics_GetShaderObject(shader, 0);
    if (!object) return -1;
    return Graphics_D3D11_StateCache_SetVertexShader(static_cast<ID3D11VertexShader *>(object), 0);
}

int Graphics_D3D11_StateCache_SetUserPixelShader(int shader)
{
    void *object = Graphics_GetShaderObject(shader, 1);
    if (!object) return -1;
    return Graphics_D3D11_StateCache_SetPixelShader(static_cast<ID3D11PixelShader *>(object), 0);
}

int Graphics_D3D11_StateCache_SetUserGeometryShader(int shader)
{
    void *object = Graphics_GetShaderObject(shader, 2);
    if (!object) return -1;
    return Graphics_D3D11_StateCache_SetGeometryShader(static_cast<ID3D11GeometryShader *>(object));
}

int Graphics_D3D11_StateCache_ResetGeometryShader()
{
    if (!D3D11_IsDeviceValid()) return -1;
    // Unbinds without looking at the cache, so this also works when the context and the cache
    // might disagree.
    ID3D11DeviceContext_GSSetShader(nullptr, nullptr, 0);
    S.GeometryShader = nullptr;
    S.DrawStateChanged = 1;
    return 0;
}

int Graphics_D3D11_StateCache_ResetVertexShader(int keepRequest)
{
    if (!D3D11_IsDeviceValid()) return -1;
    // A shader bound with keep survives if the caller asks to respect that; with keepRequest 0 it
    // is removed like any other.
    if (S.VertexShaderKeep && keepRequest) return 0;
    ID3D11DeviceContext_VSSetShader(nullptr, nullptr, 0);
    // The layout goes together with the shader, because a layout is validated against the input
    // signature of vertex shader code and may not fit the next shader.
    ID3D11DeviceContext_IASetInputLayout(nullptr);
    S.VertexShader = nullptr;
    S.InputLayout = nullptr;
    S.VertexShaderKeep = 0;
    S.DrawStateChanged = 1;
    return 0;
}

int Graphics_D3D11_StateCache_SetVSConstantBuffers(int first, int count, ID3D11Buffer *const *buffers)
{
    return SetConstantBuffers(S.VSConstantBuffers, ID3D11DeviceContext_VSSetConstantBuffers, first, count, buffers);
}

int Graphics_D3D11_StateCache_SetPSConstantBuffers(int first, int count, ID3D11Buffer *const *buffers)
{
    return SetConstantBuffers(S.PSConstantBuffers, ID3D11DeviceContext_PSSetConstantBuffers, first, count, buffers);
}

int Graphics_D3D11_StateCache_SetPSShaderResources(int first, int count, ID3D11ShaderResourceView *const *views)
{
    if (count <= 0) return 0;
    // Written as a subtraction so that a very large count cannot overflow the sum first + count.
    if (first < 0 || count > QV_D3D11_RESOURCE_SLOTS - first) return -1;
    if (!D3D11_IsDeviceValid()) return -1;
    // Track the lowest and highest changed slot, so that one call covers all changes. With first =
    // 2 and four views of which the first and third differ, low is 2 and high is 4: slots 2 to 4
    // are bound, the unchanged slot 3 among them.
    int low = -1, high = -1;
    for (int i = 0; i < count; ++i) {
        if (!S.Force && S.PSResources[first + i] == views[i]) continue;
        if (low < 0) low = first + i;
        high = first + i;
        S.PSResources[first + i] = views[i];
    }
    if (low >= 0) BindShaderResourceRange(low, high + 1);
    return 0;
}

int Graphics_D3D11_StateCache_ResetPipeline()
{
    if (!D3D11_IsDeviceValid()) return -1;
    Graphics_D3D11_StateCache_Flush();
    // The cache holds no entry for the hull, domain and compute stages, so they are cleared
    // without a comparison.
    ID3D11DeviceContext_HSSetShader(nullptr, nullptr, 0);
    ID3D11DeviceContext_DSSetShader(nullptr, nullptr, 0);
    ID3D11DeviceContext_CSSetShader(nullptr, nullptr, 0);
    // Each commit returns at once if its group is clean, unless Force is set. The results are
    // combined with or, so one failure does not skip the other groups.
    int result = Graphics_D3D11_StateCache_CommitSamplerStates();
    result |= Graphics_D3D11_StateCache_CommitRasterizerState();
    result |= Graphics_D3D11_StateCache_CommitDepthStencilState();
    result |= Graphics_D3D11_StateCache_CommitBlendState();
    return result < 0 ? -1 : 0;
}

// ---- Commits ----

int Graphics_D3D11_StateCache_CommitDirty()
{
    if (!D3D11_IsDeviceValid()) return -1;
    int result = 0;
    if (S.SamplersDirty || S.Force) result |= Graphics_D3D11_StateCache_CommitSamplerStates();
    if (S.RasterizerDirty || S.Force) result |= Graphics_D3D11_StateCache_CommitRasterizerState();
    if (S.DepthDirty || S.Force) result |= Graphics_D3D11_StateCache_CommitDepthStencilState();
    if (S.BlendDirty || S.Force) result |= Graphics_D3D11_StateCache_CommitBlendState();
    // Runs on each commit, even if no state group was dirty, because constants are marked as
    // changed separately.
    Graphics_D3D11_ConstantBuffer_UpdateBuiltIn();
    return result < 0 ? -1 : 0;
}

int Graphics_D3D11_StateCache_CommitBeforeDraw()
{
    // The commit's result is dropped, so a state object that could not be made does not stop the
    // draw.
    Graphics_D3D11_StateCache_CommitDirty();
    return 0;
}

int Graphics_D3D11_StateCache_CommitSamplerStates()
{
    if (!D3D11_IsDeviceValid()) return -1;
    if (!S.SamplersDirty && !S.Force) return 0;
    if (!S.FilterClassesMade) {
        // A filter outside the shared set gets a sampler of its own, never the point sampler's.
        for (int &filterClass : S.FilterClasses) filterClass = -1;
        // Inverts the list once: filter 21 stands at position 7, so FilterClasses[21] becomes 7,
        // the digit that SamplerCacheKey uses.
        for (int i = 0; i < QV_D3D11_FILTER_CLASSES; ++i) S.FilterClasses[CachedFilters[i]] = i;
        S.FilterClassesMade = 1;
    }
    // Lowered before the work starts, so a description that fails is not tried and logged again at
    // every draw, but when the group is next marked or forced. The other commits do the same.
    S.SamplersDirty = 0;
    int run = -1;
    for (int slot = 0; slot < QV_D3D11_SAMPLER_SLOTS; ++slot) {
        // A clean slot ends the current run of changed ones. With slots 0, 1 and 3 dirty, slots 0
        // and 1 go out in one call and slot 3 in another, while slot 2 is left untouched.
        if (!S.SamplerDirty[slot] && !S.Force) {
            BindSamplerRun(run, slot);
            run = -1;
            continue;
        }
        S.SamplerDirty[slot] = 0;
        // An owned sampler can be released while still bound, because the context holds a
        // reference of its own.
        if (S.SamplerOwn[slot]) ReleaseAndClear(&S.Samplers[slot], ID3D11SamplerState_Release);
        S.SamplerOwn[slot] = 0;
        // Cleared for shared samplers too. A description without a key is created directly in this
        // slot, and a leftover pointer would pass the test below for the finished object.
        S.Samplers[slot] = nullptr;
        const int key = SamplerCacheKey(S.SamplerDescs[slot]);
        ID3D11SamplerState **target = key >= 0 ? &S.SamplerCache[key] : &S.Samplers[slot];
        if (!*target && ID3D11Device_CreateSamplerState(&S.SamplerDescs[slot], target) != S_OK) {
            *target = nullptr;
            Log_PrintfUTF16(key >= 0 ? L"ID3D11SamplerState の作成に失敗しました　箇所２"
                                     : L"ID3D11SamplerState の作成に失敗しました　箇所１");
            // Sends the slots finished before the failure; the flags of the later slots are
            // dropped.
            BindSamplerRun(run, slot);
            for (int rest = slot + 1; rest < QV_D3D11_SAMPLER_SLOTS; ++rest) S.SamplerDirty[rest] = 0;
            return -1;
        }
        S.Samplers[slot] = *target;
        // Marks who releases the sampler: the slot if there was no key, otherwise SamplerCache,
        // whose entries several slots may share.
        S.SamplerOwn[slot] = key < 0;
        if (run < 0) run = slot;
    }
    BindSamplerRun(run, QV_D3D11_SAMPLER_SLOTS);
    return 0;
}

int Graphics_D3D11_StateCache_CommitRasterizerState()
{
    if (!D3D11_IsDeviceValid()) return -1;
    if (!S.RasterizerDirty && !S.Force) return 0;
    S.RasterizerDirty = 0;
    // An object of its own (a depth bias, or a description outside the cached set) lives until the
    // next commit.
    if (S.RasterizerOwn) ReleaseAndClear(&S.Rasterizer, ID3D11RasterizerState_Release);
    S.RasterizerOwn = 0;
    S.Rasterizer = nullptr;
    const D3D11_RASTERIZER_DESC &d = S.RasterizerDesc;
    const int fill = InRange(d.FillMode, 0, 3), cull = InRange(d.CullMode, 0, 3);
    // A bias or an unknown enum value gives -1, an object of its own. Otherwise the digits are
    // multisampling, depth clipping, fill mode and cull mode, and the highest key is 63. The
    // default state, solid (3) without culling (1) and with both flags on, gives 1 + 2*(1 + 2*(3 +
    // 4*1)) = 31. A setter for another field of the description would need a digit here too.
    const int key = d.DepthBias != 0 || fill < 0 || cull < 0
                        ? -1
                        : Flag(d.MultisampleEnable) + 2 * (Flag(d.DepthClipEnable) + 2 * (fill + 4 * cull));
    // An uncached object is first made in a local pointer, so S.Rasterizer stays null if the
    // creation fails.
    ID3D11RasterizerState *own = nullptr;
    ID3D11RasterizerState **target = key >= 0 ? &S.RasterizerCache[key] : &own;
    if (!*target && ID3D11Device_CreateRasterizerState(&d, target) != S_OK) {
        *target = nullptr;
        Log_PrintfUTF16(key >= 0 ? L"ID3D11RasterizerState の作成に失敗しました　箇所２"
                                 : L"ID3D11RasterizerState の作成に失敗しました　箇所１");
        return -1;
    }
    ID3D11DeviceContext_RSSetState(*target);
    S.Rasterizer = *target;
    S.RasterizerOwn = key < 0;
    return 0;
}

int Graphics_D3D11_StateCache_CommitDepthStencilState()
{
    if (!D3D11_IsDeviceValid()) return -1;
    if (!S.DepthDirty && !S.Force) return 0;
    S.DepthDirty = 0;
    // Just an object made without a key is released here; one from DepthStencilCache stays there
    // for later use.
    if (S.DepthStencilOwn) ReleaseAndClear(&S.DepthStencil, ID3D11DepthStencilState_Release);
    S.DepthStencilOwn = 0;
    S.DepthStencil = nullptr;
    const D3D11_DEPTH_STENCIL_DESC &d = S.DepthStencilDesc;
    const int function = InRange(d.DepthFunc, 0, 8);
    // Eighteen keys per enable value, nine per write mask, and the comparison as the last digit.
    // With the test and writes on and LESS_EQUAL (4) the key is 18 + 9 + 4 = 31. The stencil
    // fields are not in the key, so they have to stay as SetupDefault leaves them.
    const int key = function < 0 ? -1
                                 : Flag(d.DepthEnable) * 18 + (d.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL ? 9 : 0) +
                                       function;
    ID3D11DepthStencilState *own = nullptr;
    ID3D11DepthStencilState **target = key >= 0 ? &S.DepthStencilCache[key] : &own;
    if (!*target && ID3D11Device_CreateDepthStencilState(&d, target) != S_OK) {
        *target = nullptr;
        Log_PrintfUTF16(L"ID3D11DepthStencilState の作成に失敗しました　箇所２");
        return -1;
    }
    ID3D11DeviceContext_OMSetDepthStencilState(*target, 0);
    S.DepthStencil = *target;
    S.DepthStencilOwn = key < 0;
    return 0;
}

int Graphics_D3D11_StateCache_CommitBlendState()
{
    if (!D3D11_IsDeviceValid()) return -1;
    if (!S.BlendDirty && !S.Force) return 0;
    S.BlendDirty = 0;
    // No release is needed: each blend object belongs to BlendCache, and S.Blend just points to
    // the current one.
    S.Blend = nullptr;
    const int mode = InRange(S.BlendMode, 0, QV_D3D11_BLEND_MODE_COUNT - 1);
    if (mode < 0) return -1;
    // Two entries per mode: mode 1 with the destination alpha kept is entry 3. Being a reference,
    // cached lets the creation below fill the entry itself.
    ID3D11BlendState *&cached = S.BlendCache[mode * 2 + Flag(S.KeepDestAlpha)];
    if (!cached) {
        const D3D11_BLEND_MODE_ROW &row = D3D11BlendModeTable[mode];
        D3D11_BLEND_DESC desc = {};
        // IndependentBlendEnable is zero, so Direct3D takes entry 0 for all targets; the others
        // are filled alike.
        for (D3D11_RENDER_TARGET_BLEND_DESC &target : desc.RenderTarget) {
            target.BlendEnable = row.BlendEnable;
            target.SrcBlend = static_cast<D3D11_BLEND>(row.SrcBlend);
            target.DestBlend = static_cast<D3D11_BLEND>(row.DestBlend);
            target.BlendOp = static_cast<D3D11_BLEND_OP>(row.BlendOp);
            target.SrcBlendAlpha = static_cast<D3D11_BLEND>(row.SrcBlendAlpha);
            target.DestBlendAlpha = static_cast<D3D11_BLEND>(row.DestBlendAlpha);
            target.BlendOpAlpha = static_cast<D3D11_BLEND_OP>(row.BlendOpAlpha);
            target.RenderTargetWriteMask = static_cast<UINT8>(row.WriteMask);
            if (S.KeepDestAlpha) {
                // Zero times the source alpha plus one times the target's: where the row enables
                // blending, the target's alpha comes out as it was.
                target.SrcBlendAlpha = D3D11_BLEND_ZERO;
                target.DestBlendAlpha = D3D11_BLEND_ONE;
                target.BlendOpAlpha = D3D11_BLEND_OP_ADD;
            }
        }
        if (ID3D11Device_CreateBlendState(&desc, &cached) != S_OK) {
            cached = nullptr;
            Log_PrintfUTF16(L"ID3D11BlendState の作成に失敗しました　箇所２");
            return -1;
        }
    }
    // The mask lets all samples through. The blend factor has no influence, because no row of the
    // table uses a factor that reads it.
    ID3D11DeviceContext_OMSetBlendState(cached, S.BlendFactor, 0xFFFFFFFF);
    S.Blend = cached;
    return 0;
}

// ---- Life cycle ----

int Graphics_D3D11_StateCache_ReapplyAll()
{
    if (!D3D11_IsDeviceValid()) return -1;
    // Makes each setter below go through although it is given the value the cache already holds.
    // It has to be lowered again at the end, or every later request would flush and rebind.
    S.Force = 1;
    S.DrawStateChanged = 1;
    Graphics_D3D11_StateCache_SetFogEnable(S.FogEnable);
    // A copy, so that the argument is not the very field the setter writes to; the material below
    // is copied for the same reason.
    const D3D11_VIEWPORT viewport = S.Viewport;
    Graphics_D3D11_StateCache_SetViewport(&viewport);
    // Commits all four groups from their stored descriptions, creating the objects that a new
    // device lacks. The forced setters that follow mark groups as dirty again, so the next commit
    // binds the cached objects once more.
    Graphics_D3D11_StateCache_ResetPipeline();
    // At -1 the slots have filters of their own, which a common mode would overwrite; the commit
    // above has already sent them.
    if (S.SamplingMode >= 0) Graphics_D3D11_StateCache_SetSamplingMode(S.SamplingMode);
    Graphics_D3D11_StateCache_SetDepthEnable(S.DepthStencilDesc.DepthEnable);
    Graphics_D3D11_StateCache_SetDepthWriteEnable(S.DepthStencilDesc.DepthWriteMask == D3D11_DEPTH_WRITE_MASK_ALL);
    Graphics_D3D11_StateCache_SetDepthFunc(S.DepthStencilDesc.DepthFunc);
    Graphics_D3D11_StateCache_SetDepthBias(S.RasterizerDesc.DepthBias);
    Graphics_D3D11_StateCache_SetFillMode(S.RasterizerDesc.FillMode);
    const D3D11_CULL_MODE cull = S.RasterizerDesc.CullMode;
    // Turns the Direct3D value back into the setter's numbering: front is 2, back is 1, none is 0.
    Graphics_D3D11_StateCache_SetCullMode(cull == D3D11_CULL_FRONT ? 2 : cull == D3D11_CULL_BACK ? 1 : 0);
    const MATERIAL_PARAM material = S.Material;
    Graphics_D3D11_StateCache_SetMaterial(&material);
    Graphics_D3D11_StateCache_SetSpecularEnable(S.SpecularEnable);
    Graphics_D3D11_StateCache_SetUseVertexDiffuse(S.UseVertexDiffuse);
    Graphics_D3D11_StateCache_SetUseVertexSpecular(S.UseVertexSpecular);
    Graphics_D3D11_StateCache_SetPrimitiveTopology(S.Topology);
    Graphics_D3D11_StateCache_SetInputLayout(S.InputLayout);
    // The kept flag is passed on, so a shader marked to be spared by a reset stays marked.
    Graphics_D3D11_StateCache_SetVertexShader(S.VertexShader, S.VertexShaderKeep);
    Graphics_D3D11_StateCache_SetIndexBuffer(S.IndexBuffer, S.IndexFormat);
    Graphics_D3D11_StateCache_SetGeometryShader(S.GeometryShader);
    Graphics_D3D11_StateCache_SetPixelShader(S.PixelShader, S.PixelShaderKeep);
    Graphics_D3D11_StateCache_SetVertexBuffer(S.VertexBuffer, S.VertexStride);
    Graphics_D3D11_ConstantBuffer_ReapplyBuiltIn();
    S.Force = 0;
    return 0;
}

int Graphics_D3D11_ReapplyDeviceState()
{
    if (!D3D11_IsDeviceValid()) return -1;
    Graphics_D3D11_StateCache_ReapplyAll();
    return 0;
}

int Graphics_D3D11_SyncFogEnable()
{
    // The front end's value is folded first, because the cache holds 0 or 1 and any other non-zero
    // value would look like a change at each call.
    if (S.FogEnable != Flag(GraphicsState.Draw.FogEnable)) Graphics_D3D11_StateCache_SetFogEnable(GraphicsState.Draw.FogEnable);
    return 0;
}

int Graphics_D3D11_StateCache_SetupDefault()
{
    if (!D3D11_IsDeviceValid()) return -1;
    if (D3D11Neighbours.FilterResetShaderTable) D3D11Neighbours.FilterResetShaderTable();
    // The cache may hold values that match the defaults while the device has never seen them, so
    // comparisons are switched off for the calls below.
    S.Force = 1;

    D3D11_RASTERIZER_DESC &r = S.RasterizerDesc;
    // Zeroed first: fields not named below, such as the scissor test and depth bias, are off.
    r = D3D11_RASTERIZER_DESC();
    r.FillMode = D3D11_FILL_SOLID;
    r.CullMode = D3D11_CULL_NONE;
    r.DepthClipEnable = TRUE;
    r.MultisampleEnable = TRUE;
    MarkDirty(&S.RasterizerDirty);

    D3D11_DEPTH_STENCIL_DESC &d = S.DepthStencilDesc;
    d = D3D11_DEPTH_STENCIL_DESC();
    // DepthEnable stays zero as well, so drawing starts without depth test and depth writes. The
    // stencil test is off too, and its operations are set to keep.
    d.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
    d.DepthFunc = D3D11_COMPARISON_LESS_EQUAL;
    d.StencilReadMask = d.StencilWriteMask = 0xFF;
    d.FrontFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS};
    d.BackFace = d.FrontFace;
    MarkDirty(&S.DepthDirty);

    for (int slot = 0; slot < QV_D3D11_SAMPLER_SLOTS; ++slot) {
        D3D11_SAMPLER_DESC &sampler = S.SamplerDescs[slot];
        sampler = D3D11_SAMPLER_DESC();
        sampler.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
        sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
        // One of the three anisotropy values that SamplerCacheKey can index, so the default
        // sampler is shared by all slots.
        sampler.MaxAnisotropy = 16;
        sampler.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
        sampler.MinLOD = -FLT_MAX;
        sampler.MaxLOD = FLT_MAX;
        S.SamplerDirty[slot] = 1;
    }
    MarkDirty(&S.SamplersDirty);
    GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    for (int slot = 0; slot < QV_SAMPLER_STAGE_MAX; ++slot) {
        // Direct3D's address modes start at 1, so 0 means that nothing was chosen yet; modes
        // already chosen are left alone.
        if (draw.TextureAddressU[slot] == 0) draw.TextureAddressU[slot] = D3D11_TEXTURE_ADDRESS_CLAMP;
        if (draw.TextureAddressV[slot] == 0) draw.TextureAddressV[slot] = D3D11_TEXTURE_ADDRESS_CLAMP;
        if (draw.TextureAddressW[slot] == 0) draw.TextureAddressW[slot] = D3D11_TEXTURE_ADDRESS_CLAMP;
    }

    Graphics_D3D11_StateCache_SetSamplingMode(0);
    Graphics_D3D11_StateCache_SetMaxAnisotropy(16, -1);
    // With flag 0 this stores and uploads the identity matrix, so texture coordinates pass through
    // unchanged.
    Graphics_D3D11_StateCache_SetTextureMatrix(0, nullptr);
    Graphics_D3D11_StateCache_SetLighting(1);
    MATERIAL_PARAM material = {};
    material.Diffuse = {0.8f, 0.8f, 0.8f, 1.0f};
    material.Specular = {0.8f, 0.8f, 0.8f, 0.0f};
    material.Power = 20.0f;
    Graphics_D3D11_StateCache_SetMaterial(&material);
    Graphics_D3D11_StateCache_SetUseVertexDiffuse(1);
    Graphics_D3D11_StateCache_SetUseVertexSpecular(1);
    Graphics_D3D11_StateCache_SetSpecularEnable(1);
    Graphics_D3D11_StateCache_SetFogEnable(0);
    Graphics_D3D11_StateCache_SetFogColor(0);
    Graphics_D3D11_StateCache_SetFogMode(0);
    S.FogDensity = 1.0f;
    Graphics_D3D11_StateCache_SetFogRange(0.0f, 1.0f);
    for (float &component : S.GlobalAmbient) component = 0.0f;
    // Called directly, because the ambient colour was written straight into the cache and not
    // through a setter.
    Graphics_D3D11_StateCache_UpdateLightConstants();

    int width = GraphicsState.Screen.Width, height = GraphicsState.Screen.Height;
    // A viewport needs a real size, so 640 by 480 stands in while the screen size is not known.
    if (width <= 0 || height <= 0) width = 640, height = 480;
    Graphics_D3D11_StateCache_SetViewportRect(0.0f, 0.0f, static_cast<float>(width), static_cast<float>(height));

    const D3D11_OUTPUT_WINDOW &main = D3D11OutputWindows.Entries[D3D11OutputWindows.MainIndex];
    // Sent here because ReapplyAll below does not bind render targets.
    Graphics_D3D11_StateCache_SetRenderTarget(main.BackBuffer, main.BackBufferRTV, 0);
    Graphics_D3D11_StateCache_SetBlendMode(0, 0);
    Graphics_D3D11_StateCache_SetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST);

    // ReapplyAll raises and lowers Force itself. It sends what the calls above left in the cache
    // and commits the four groups, which so far were just marked.
    S.Force = 0;
    Graphics_D3D11_StateCache_ReapplyAll();

    D3D11_VERTEX_BATCH &batch = S.Batch;
    batch.TextureColumn = 1;
    batch.DrawColor = 0xFFFFFFFF;
    // The batch is emptied before its vertex buffer is mapped below, so new vertices start at the
    // beginning.
    batch.VertexCount = 0;
    batch.Skip = 0;
    S.DrawStateChanged = 1;
    // Leaves the batch buffer mapped for the first vertices; a failed map becomes the result of
    // the whole set-up.
    return Graphics_D3D11_MapBatchVertexBuffer();
}

// Forgets the bound objects without releasing them, as the cache took no reference when it stored
// them. Topology, index format and the four state descriptions stay, and ReapplyAll restores a new
// device from those.
int Graphics_D3D11_StateCache_ClearBoundObjects()
{
    S.VertexBuffer = nullptr;
    S.VertexStride = 0;
    S.IndexBuffer = nullptr;
    S.InputLayout = nullptr;
    S.VertexShader = nullptr;
    S.VertexShaderKeep = 0;
    S.GeometryShader = nullptr;
    S.PixelShader = nullptr;
    S.PixelShaderKeep = 0;
    for (ID3D11Buffer *&buffer : S.VSConstantBuffers) buffer = nullptr;
    for (ID3D11Buffer *&buffer : S.PSConstantBuffers) buffer = nullptr;
    for (ID3D11ShaderResourceView *&view : S.PSResources) view = nullptr;
    for (int i = 0; i < QV_D3D11_RENDER_TARGETS; ++i) {
        S.RenderTargets[i] = nullptr;
        S.RenderTargetViews[i] = nullptr;
        // The size goes with the texture, so BindRenderTargets cannot compare a new target with a
        // texture that no longer exists.
        S.RenderTargetDescs[i] = D3D11_TEXTURE2D_DESC();
    }
    S.DepthTexture = nullptr;
    S.DepthStencilView = nullptr;
    S.DepthTextureDesc = D3D11_TEXTURE2D_DESC();
    return 0;
}

int Graphics_D3D11_StateCache_ReleaseSamplerStates()
{
    // The descriptions are kept and just the flags are lowered. A later forced commit makes the
    // samplers again from them.
    S.SamplersDirty = 0;
    for (int slot = 0; slot < QV_D3D11_SAMPLER_SLOTS; ++slot) {
        S.SamplerDirty[slot] = 0;
        // Slots that own their sampler release it here. The others point into SamplerCache, whose
        // entries are released once in the loop below, so no object is released twice.
        if (S.SamplerOwn[slot]) ReleaseAndClear(&S.Samplers[slot], ID3D11SamplerState_Release);
        S.SamplerOwn[slot] = 0;
        S.Samplers[slot] = nullptr;
    }
    for (ID3D11SamplerState *&state : S.SamplerCache) ReleaseAndClear(&state, ID3D11SamplerState_Release);
    return 0;
}

int Graphics_D3D11_StateCache_ReleaseRasterizerStates()
{
    S.RasterizerDirty = 0;
    // The same order as for samplers: the owned object first, then the shared ones. A shared
    // object is just forgotten here and released with its cache entry.
    if (S.RasterizerOwn) ReleaseAndClear(&S.Rasterizer, ID3D11RasterizerState_Release);
    S.RasterizerOwn = 0;
    S.Rasterizer = nullptr;
    for (ID3D11RasterizerState *&state : S.RasterizerCache) ReleaseAndClear(&state, ID3D11RasterizerState_Release);
    return 0;
}

int Graphics_D3D11_StateCache_ReleaseDepthStencilStates()
{
    S.DepthDirty = 0;
    // Set when the comparison value had no cache key; otherwise the current object belongs to the
    // cache loop below.
    if (S.DepthStencilOwn) ReleaseAndClear(&S.DepthStencil, ID3D11DepthStencilState_Release);
    S.DepthStencilOwn = 0;
    S.DepthStencil = nullptr;
    for (ID3D11DepthStencilState *&state : S.DepthStencilCache)
        ReleaseAndClear(&state, ID3D11DepthStencilState_Release);
    return 0;
}

int Graphics_D3D11_StateCache_ReleaseBlendStates()
{
    S.BlendDirty = 0;
    // The current object is also a cache entry, so it is cleared here and released once, by the
    // loop.
    S.Blend = nullptr;
    for (ID3D11BlendState *&state : S.BlendCache) ReleaseAndClear(&state, ID3D11BlendState_Release);
    return 0;
}
