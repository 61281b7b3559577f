// The shader-constant cache: writers that know nothing of each other (the library's base state, the
// image filters, the model renderer) each put their constants into a layer of their own; an active-
// layer mask says which layers take part, and for every register the highest active layer holding a
// value is what the device gets. Switching the mask uploads exactly the registers whose winning layer
// changed. The device is only sent constants while programmable shaders are in use; the device copy
// always mirrors what would be there.
#include "../QvGraphicsD3D9.h"

#include <cstring>

// Initialize must run before use: in zero-filled storage the winner table would name layer 0 for
// each register instead of none.
D3D9_SHADER_CONSTANT_CACHE D3D9ShaderConstants;

namespace {

// Indexed by kind: float, integer and boolean registers of the vertex shader, then the same three
// for the pixel shader. SendToDevice relies on this order.
constexpr int RegisterCounts[QV_D3D9_CONSTANT_KINDS] = {256, 16, 16, 224, 16, 16};
// A float or integer register is four 32-bit values, 16 bytes; a boolean register is one 4-byte
// BOOL.
constexpr int RegisterBytes[QV_D3D9_CONSTANT_KINDS] = {16, 16, 4, 16, 16, 4};
constexpr uint8_t NoLayer = 255;

// Counts are in registers, not in single floats or bytes. Callers check kind beforehand, as any
// value above 4 ends in the pixel boolean case.
HRESULT SendToDevice(int kind, int first, const uint8_t *values, int count)
{
    const UINT start = static_cast<UINT>(first), n = static_cast<UINT>(count);
    switch (kind) {
    case 0: return IDirect3DDevice9_SetVertexShaderConstantF(start, reinterpret_cast<const float *>(values), n);
    case 1: return IDirect3DDevice9_SetVertexShaderConstantI(start, reinterpret_cast<const int *>(values), n);
    case 2: return IDirect3DDevice9_SetVertexShaderConstantB(start, reinterpret_cast<const BOOL *>(values), n);
    case 3: return IDirect3DDevice9_SetPixelShaderConstantF(start, reinterpret_cast<const float *>(values), n);
    case 4: return IDirect3DDevice9_SetPixelShaderConstantI(start, reinterpret_cast<const int *>(values), n);
    default: return IDirect3DDevice9_SetPixelShaderConstantB(start, reinterpret_cast<const BOOL *>(values), n);
    }
}

bool InRanges(const D3D9_SHADER_CONSTANT_BLOCK &block, int reg)
{
    // Ranges are half open: First belongs to the range, End does not.
    for (uint32_t i = 0; i < block.RangeCount; ++i)
        if (reg >= block.Ranges[i].First && reg < block.Ranges[i].End) return true;
    return false;
}

// The values of a register range as the top layers hold them; zero where no layer does.
void Gather(const D3D9_SHADER_CONSTANT_CACHE *cache, int kind, int first, int count, const uint8_t (&top)[256],
            uint8_t *out)
{
    // The winner table is a parameter so that SetActiveLayers can gather by its new winners while
    // the cache still holds the old ones.
    const int bytes = RegisterBytes[kind];
    for (int reg = first; reg < first + count; ++reg) {
        uint8_t *to = out + (reg - first) * bytes;
        if (top[reg] == NoLayer) memset(to, 0, static_cast<size_t>(bytes));
        else memcpy(to, cache->Blocks[kind][top[reg]].Values + reg * bytes, static_cast<size_t>(bytes));
    }
}

// The whole span must fit: three integer registers from 14 would end at 17, past the limit of 16,
// and are refused, not shortened.
bool ValidRange(int kind, int layer, int first, int count)
{
    return kind >= 0 && kind < QV_D3D9_CONSTANT_KINDS && layer >= 0 && layer < QV_D3D9_CONSTANT_LAYERS && first >= 0 &&
           count > 0 && first + count <= RegisterCounts[kind];
}

}  // namespace

int Graphics_D3D9_ShaderConstCache_Initialize(D3D9_SHADER_CONSTANT_CACHE *cache)
{
    memset(cache, 0, sizeof *cache);
    // Filling with 255 marks each register as held by no layer; the zero from the line above would
    // mean layer 0.
    memset(cache->Top, NoLayer, sizeof cache->Top);
    for (int kind = 0; kind < QV_D3D9_CONSTANT_KINDS; ++kind) {
        for (D3D9_SHADER_CONSTANT_BLOCK &block : cache->Blocks[kind]) {
            block.RegisterCount = static_cast<uint32_t>(RegisterCounts[kind]);
            block.BytesPerRegister = static_cast<uint32_t>(RegisterBytes[kind]);
        }
    }
    return 0;
}

// Keeps a block's used registers as sorted ranges that neither overlap nor touch. With [2,6) and
// [10,12) present, adding four registers from 6 joins everything into [2,12). Removing two
// registers from 4 cuts [0,10) into [0,4) and [6,10).
int Graphics_D3D9_ShaderConstCache_MarkRange(D3D9_SHADER_CONSTANT_BLOCK *block, int add, int first, int count)
{
    if (count <= 0) return 0;
    const int a = first, b = first + count;
    // The extra room is for adding a separate range to a full list, or for a cut that leaves two
    // parts at the end of the list.
    D3D9_SHADER_CONSTANT_RANGE kept[QV_D3D9_CONSTANT_RANGES + 2];
    int n = 0;
    if (add) {
        D3D9_SHADER_CONSTANT_RANGE merged = {static_cast<uint16_t>(a), static_cast<uint16_t>(b)};
        bool placed = false;
        for (uint32_t i = 0; i < block->RangeCount; ++i) {
            const D3D9_SHADER_CONSTANT_RANGE range = block->Ranges[i];
            if (range.End < a) {
                kept[n++] = range;
            } else if (range.First > b) {
                // The merged range goes in front of the first range lying wholly above it, which
                // keeps the list sorted. By then it has stopped growing, because later ranges
                // start even higher.
                if (!placed) kept[n++] = merged, placed = true;
                kept[n++] = range;
            } else {
                // Overlapping or touching: one range.
                if (range.First < merged.First) merged.First = range.First;
                if (range.End > merged.End) merged.End = range.End;
            }
        }
        // No range lay above, so the merged one goes last; this also covers an empty list.
        if (!placed) kept[n++] = merged;
    } else {
        for (uint32_t i = 0; i < block->RangeCount && n < QV_D3D9_CONSTANT_RANGES; ++i) {
            const D3D9_SHADER_CONSTANT_RANGE range = block->Ranges[i];
            if (range.End <= a || range.First >= b) {
                kept[n++] = range;
                continue;
            }
            if (range.First < a) kept[n++] = {range.First, static_cast<uint16_t>(a)};
            if (range.End > b) kept[n++] = {static_cast<uint16_t>(b), range.End};
        }
    }
    // Past the capacity the highest ranges are dropped.
    if (n > QV_D3D9_CONSTANT_RANGES) n = QV_D3D9_CONSTANT_RANGES;
    memcpy(block->Ranges, kept, sizeof kept[0] * static_cast<size_t>(n));
    block->RangeCount = static_cast<uint32_t>(n);
    return 0;
}

// Sends registers to the device and mirrors them in the device copy. Null values means that the
// winning layers supply the data.
int Graphics_D3D9_ShaderConstCache_Upload(D3D9_SHADER_CONSTANT_CACHE *cache, int kind, int first, const void *values,
                                          int count)
{
    if (!D3D9_IsDeviceValid()) return -1;
    if (kind < 0 || kind >= QV_D3D9_CONSTANT_KINDS || first < 0 || count <= 0 || first + count > RegisterCounts[kind])
        return -1;
    uint8_t gathered[QV_D3D9_CONSTANT_VALUE_BYTES];
    if (!values) {
        Gather(cache, kind, first, count, cache->Top[kind], gathered);
        values = gathered;
    }
    // Only the sending depends on shaders being in use; the copy below is updated either way.
    if (GraphicsState.ShadersAvailable) SendToDevice(kind, first, static_cast<const uint8_t *>(values), count);
    const int bytes = RegisterBytes[kind];
    memcpy(cache->Device[kind].Values + first * bytes, values, static_cast<size_t>(count * bytes));
    return 0;
}

// Stores values in one layer, and uploads at once if that layer is active. An invalid range or
// null values is ignored silently. For an inactive layer the values just wait until
// SetActiveLayers switches it on.
void Graphics_D3D9_ShaderConstCache_SetValues(D3D9_SHADER_CONSTANT_CACHE *cache, int kind, int layer, int first,
                                              const void *values, int count, int markUsed)
{
    if (!ValidRange(kind, layer, first, count) || !values) return;
    D3D9_SHADER_CONSTANT_BLOCK &block = cache->Blocks[kind][layer];
    // SetActiveLayers looks at the marked ranges only. A value written without markUsed can reach
    // the device now, but does not by itself make the layer a candidate at the next mask change.
    if (markUsed) Graphics_D3D9_ShaderConstCache_MarkRange(&block, 1, first, count);
    const int bytes = RegisterBytes[kind];
    memcpy(block.Values + first * bytes, values, static_cast<size_t>(count * bytes));
    const bool active = cache->Active[layer] != 0;
    bool covered = false;
    for (int reg = first; reg < first + count; ++reg) {
        cache->Written[kind][layer][reg] = 1;
        if (!active) continue;
        uint8_t &top = cache->Top[kind][reg];
        // At least one register belongs to a higher layer, so the caller's values cannot be sent
        // as they are. If layer 0 writes 2 to 5 while layer 1 holds 4, register 4 must keep layer
        // 1's value, and the upload gathers the winners instead.
        if (top == NoLayer || top <= layer) top = static_cast<uint8_t>(layer);
        else covered = true;
    }
    if (active) Graphics_D3D9_ShaderConstCache_Upload(cache, kind, first, covered ? nullptr : values, count);
}

// Withdraws a layer's claim on registers and uploads what shows through from below.
int Graphics_D3D9_ShaderConstCache_UnsetValues(D3D9_SHADER_CONSTANT_CACHE *cache, int kind, int layer, int first,
                                               int count)
{
    if (!ValidRange(kind, layer, first, count)) return 0;
    Graphics_D3D9_ShaderConstCache_MarkRange(&cache->Blocks[kind][layer], 0, first, count);
    bool fellBack = false;
    for (int reg = first; reg < first + count; ++reg) {
        cache->Written[kind][layer][reg] = 0;
        uint8_t &top = cache->Top[kind][reg];
        // Another layer, or none, supplies this register, so the withdrawal changes nothing for
        // it.
        if (top != layer) continue;
        top = NoLayer;
        for (int lower = layer - 1; lower >= 0; --lower) {
            if (!cache->Written[kind][lower][reg]) continue;
            top = static_cast<uint8_t>(lower);
            fellBack = true;
            break;
        }
    }
    // If no register found a lower holder nothing is sent, and the device keeps its last values.
    // Otherwise the whole range goes out, with zero where no layer is left.
    if (fellBack) Graphics_D3D9_ShaderConstCache_Upload(cache, kind, first, nullptr, count);
    return 0;
}

int Graphics_D3D9_ShaderConstCache_SetActiveLayers(D3D9_SHADER_CONSTANT_CACHE *cache, uint32_t mask)
{
    if (!D3D9_IsDeviceValid()) return -1;
    if (mask == cache->ActiveMask) return 0;
    cache->ActiveMask = mask;
    // Bit n of the mask stands for layer n: a mask of 5 activates layers 0 and 2.
    for (int layer = 0; layer < QV_D3D9_CONSTANT_LAYERS; ++layer) cache->Active[layer] = (mask >> layer) & 1;
    for (int kind = 0; kind < QV_D3D9_CONSTANT_KINDS; ++kind) {
        uint8_t top[256];
        memset(top, NoLayer, sizeof top);
        // Layers are visited from low to high and overwrite each other, which leaves the highest
        // active one as the winner.
        for (int layer = 0; layer < QV_D3D9_CONSTANT_LAYERS; ++layer) {
            if (!cache->Active[layer]) continue;
            const D3D9_SHADER_CONSTANT_BLOCK &block = cache->Blocks[kind][layer];
            for (int reg = 0; reg < RegisterCounts[kind]; ++reg)
                if (InRanges(block, reg)) top[reg] = static_cast<uint8_t>(layer);
        }
        const uint8_t(&old)[256] = cache->Top[kind];
        int reg = 0;
        const int registers = RegisterCounts[kind];
        while (reg < registers) {
            // A register without a winner keeps its device value. One whose winner is unchanged is
            // already up to date, since SetValues uploads writes to active layers.
            if (top[reg] == NoLayer || top[reg] == old[reg]) {
                ++reg;
                continue;
            }
            // Neighbouring changed registers are collected into one run, so that each run costs a
            // single device call.
            const int first = reg;
            while (reg < registers && top[reg] != NoLayer && top[reg] != old[reg]) ++reg;
            uint8_t gathered[QV_D3D9_CONSTANT_VALUE_BYTES];
            Gather(cache, kind, first, reg - first, top, gathered);
            if (GraphicsState.ShadersAvailable) SendToDevice(kind, first, gathered, reg - first);
            const int bytes = RegisterBytes[kind];
            memcpy(cache->Device[kind].Values + first * bytes, gathered, static_cast<size_t>((reg - first) * bytes));
        }
        // old refers to this same table, so it may be replaced only after all runs have been
        // compared.
        memcpy(cache->Top[kind], top, sizeof top);
    }
    return 0;
}
