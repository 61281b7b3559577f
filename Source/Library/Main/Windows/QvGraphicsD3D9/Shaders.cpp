// Shaders on Direct3D 9: the packed shader archives, the built-in 2D shaders whose creation decides
// whether the back end draws with programmable shaders, the light-combination tables and selection
// indices that model shader selection combines with a mesh's shader codes, the shadow-map constants,
// and the shaders of the application's Shader handles.
#include "../QvGraphicsD3D9.h"
#include "Filter.h"

#include "../../QvBase.h"
#include "../../QvChar.h"
#include "../../QvLog.h"
#include "../../QvMemory.h"

#include "QvShaderTables.h"

#include <cstdio>
#include <cstring>

D3D9_SHADER_STATE D3D9Shaders;
D3D9_BUILTIN_SHADERS D3D9BuiltInShaders;
D3D9_SHADER_ARCHIVE D3D9BaseShaderArchive = {QvShaderArchive_D3D9Base, QvShaderArchive_D3D9BaseSize, 0, 0, nullptr, {}, 0};

namespace {

// Every non-increasing tuple of `length` values below `limit`, first element outermost, each element
// running from 0 up to the one before it: its ordinal goes to position sum(t_i x stride^(length-1-i)).
template <size_t N>
int BuildTable(uint16_t *table, int tableSize, int length, int limit, int stride, uint8_t (*tuples)[N])
{
    // 0xFFFF stays at the positions of tuples that are not in non-increasing order.
    for (int i = 0; i < tableSize; ++i) table[i] = 0xFFFF;
    int tuple[6] = {}, ordinal = 0;
    // Odometer over non-increasing tuples in the order (0,0,0), (1,0,0), (1,1,0), (1,1,1), (2,0,0) ...
    auto place = [&]() {
        int position = 0;
        // The tuple is read as a number in base stride: with stride 4, (2,1,0) is at 2*16 + 1*4 +
        // 0 = 36. It is the sixth tuple placed, so table[36] becomes 5.
        for (int i = 0; i < length; ++i) position = position * stride + tuple[i];
        table[position] = static_cast<uint16_t>(ordinal);
        for (int i = 0; i < length; ++i) tuples[ordinal][i] = static_cast<uint8_t>(tuple[i]);
        ++ordinal;
    };
    for (;;) {
        place();
        // The rightmost element that may still grow (below its left neighbour, or the first below the limit).
        int i = length - 1;
        while (i >= 0 && (i == 0 ? tuple[0] + 1 >= limit : tuple[i] + 1 > tuple[i - 1])) --i;
        // No element can grow any more, so the last tuple has been placed.
        if (i < 0) break;
        ++tuple[i];
        // Restarting the elements to the right at 0 keeps the tuple non-increasing: (1,1,1) is
        // followed by (2,0,0).
        for (int j = i + 1; j < length; ++j) tuple[j] = 0;
    }
    // The number of tuples is returned: 20 for three lights of four types, 84 for six.
    return ordinal;
}

// Reduces a light type to 0 for off, 1 for point or spot, and 2 for directional, the digits
// ThreeLightClass is indexed with.
int LightClass(int type) { return type == D3DLIGHT_DIRECTIONAL ? 2 : type == 0 ? 0 : 1; }

// Walks a Direct3D 9 token stream: true when an end token lies within size bytes, so that the
// runtime never reads past the caller's block.
bool WellFormed(const void *code, int size)
{
    // The shortest stream is a version token and an end token, 8 bytes, and tokens are 4 bytes
    // each.
    if (!code || size < 8 || size % 4 != 0) return false;
    const uint32_t *tokens = static_cast<const uint32_t *>(code);
    const int count = size / 4;
    if ((tokens[0] & 0xFFFE0000u) != 0xFFFE0000u) return false;  // a vertex or pixel version token
    for (int i = 1; i < count;) {
        // Stepping over whole instructions and comments keeps an operand or comment word that
        // equals the end token from being taken for it. A comment token of 0x0002FFFE advances by
        // 3: itself and two words. A length leading past the block ends the loop and the code is
        // refused.
        const uint32_t token = tokens[i];
        if (token == 0x0000FFFFu) return true;
        if ((token & 0xFFFF) == 0xFFFE) i += 1 + static_cast<int>((token >> 16) & 0x7FFF);
        else i += 1 + static_cast<int>((token >> 24) & 0xF);
    }
    return false;
}

// Word 0 is the shader interface. Words 1 and 2 are not interfaces but the constant count and
// table address that UserShader_Create stores.
IUnknown **PlatformWords(SHADER_RECORD *shader) { return static_cast<IUnknown **>(shader->Platform); }

}  // namespace

// Unpacks in three stages: Base64 text, LZ block, then an archive opened on the unpacked image.
// Opening an open pack does nothing, and any failure leaves it closed, so it can be tried again.
int Graphics_D3D9_ShaderArchive_Open(D3D9_SHADER_ARCHIVE *pack)
{
    if (pack->Open) return 0;
    // Decoding overwrites the text with its own result, so it may happen only once. Decoded
    // therefore stays set when the pack is closed, and a later open starts from the LZ step.
    if (!pack->Decoded) {
        const int64_t block = DecodeSizedBase64(pack->Text, pack->TextSize, pack->Text, pack->TextSize);
        if (block < 0) return -1;
        pack->BlockSize = static_cast<size_t>(block);
        pack->Decoded = 1;
    }
    // A null destination asks only for the unpacked size, which is needed for the allocation.
    const int64_t size = DecodeLZ(pack->Text, pack->BlockSize, nullptr, 0);
    if (size <= 0) return -1;
    pack->Image = static_cast<uint8_t *>(QV_ALLOC(static_cast<size_t>(size)));
    if (!pack->Image) return -1;
    Archive_ResetRecord(&pack->Archive);
    if (DecodeLZ(pack->Text, pack->BlockSize, pack->Image, static_cast<size_t>(size)) != size ||
        Archive_OpenMemoryImage(&pack->Archive, pack->Image, static_cast<uint64_t>(size), 0, 0, nullptr, nullptr) < 0) {
        QV_FREE(pack->Image);
        pack->Image = nullptr;
        return -1;
    }
    pack->Open = 1;
    return 0;
}

// The archive was opened on Image, so it is closed before that memory is freed.
void Graphics_D3D9_ShaderArchive_Close(D3D9_SHADER_ARCHIVE *pack)
{
    if (pack->Open) Archive_CloseAndReset(&pack->Archive);
    QV_FREE(pack->Image);
    pack->Image = nullptr;
    pack->Open = 0;
}

// The result points into the unpacked image and is valid only until the pack is closed. A file
// under 8 bytes is too short for a shader and counts as missing.
const DWORD *Graphics_D3D9_ShaderArchive_Find(D3D9_SHADER_ARCHIVE *pack, const char *name)
{
    if (!pack->Open) return nullptr;
    uint32_t position = 0, size = 0;
    if (Archive_LocateFile(&pack->Archive, QV_CHARCODE_ASCII, name, &position, &size) < 0 || size < 8) return nullptr;
    const uint8_t *image = static_cast<const uint8_t *>(Archive_GetMemoryImage(&pack->Archive));
    return image ? reinterpret_cast<const DWORD *>(image + position) : nullptr;
}

// Returns 1 for success and 0 for failure, unlike the 0 and -1 of the archive functions. The
// tables are built on the first call only and outlive ShaderPack_Release.
int Graphics_D3D9_ShaderPack_Setup()
{
    D3D9_SHADER_STATE &s = D3D9Shaders;
    if (!s.TablesBuilt) {
        // The table sizes are stride to the power of length: 4096 for six digits in base 4, 64 for
        // three, and 27 for three in base 3.
        BuildTable(s.SixLight, 4096, 6, 4, 4, s.SixLightTuples);
        BuildTable(s.ThreeLight, 64, 3, 4, 4, s.ThreeLightTuples);
        BuildTable(s.ThreeLightClass, 27, 3, 3, 3, s.ThreeLightClassTuples);
        // Class 2 (directional) is listed as type 3.
        for (auto &tuple : s.ThreeLightClassTuples)
            for (uint8_t &value : tuple)
                if (value == 2) value = 3;
        s.TablesBuilt = 1;
    }
    if (Graphics_D3D9_ShaderArchive_Open(&D3D9BaseShaderArchive) < 0 || !Graphics_D3D9_FilterShaderPack_Setup()) {
        // Either pack alone is not enough, so the one that did open is closed again.
        Graphics_D3D9_ShaderPack_Release();
        return 0;
    }
    return 1;
}

int Graphics_D3D9_ShaderPack_Release()
{
    Graphics_D3D9_ShaderArchive_Close(&D3D9BaseShaderArchive);
    Graphics_D3D9_FilterShaderPack_Release();
    return 1;
}

namespace {

// Makes a shader of the archive's file into *slot; true when the file is missing (skipped) or made.
template <class Shader>
bool MakeBuiltIn(const char *name, Shader **slot, HRESULT (*create)(const DWORD *, Shader **), bool skipMissing)
{
    const DWORD *code = Graphics_D3D9_ShaderArchive_Find(&D3D9BaseShaderArchive, name);
    if (!code) return skipMissing;
    // A null object counts as failure even if the call reported success, and the slot is then left
    // null.
    if (create(code, slot) == S_OK && *slot) return true;
    *slot = nullptr;
    return false;
}

// Steps 3 to 6 of the set-up: false (logged) at the first failure.
bool CreateBuiltIns()
{
    D3D9_BUILTIN_SHADERS &b = D3D9BuiltInShaders;
    if (!Graphics_D3D9_ShaderPack_Setup()) {
        Log_WriteUTF16(L"シェーダーコードを展開するメモリ領域の確保に失敗しました\n");
        return false;
    }
    if (!MakeBuiltIn("Base2DVertexShader.vso", &b.Base2DVertex, IDirect3DDevice9_CreateVertexShader, true)) {
        Log_WriteUTF16(L"２Ｄ描画用基本頂点シェーダーオブジェクトの作成に失敗しました\n");
        return false;
    }
    // The digits at positions 15 and 20 are patched for each file, so the text around them must
    // not change length. Type 3 with a 1 at the end gives ps_nonetex_type3_ach1.pso, kept in slot
    // 7.
    char name[] = "ps_nonetex_type0_ach0.pso";
    for (int t = 0; t < 7; ++t)
        for (int a = 0; a < 2; ++a) {
            name[15] = static_cast<char>('0' + t);
            name[20] = static_cast<char>('0' + a);
            if (!MakeBuiltIn(name, &b.Untextured[t * 2 + a], IDirect3DDevice9_CreatePixelShader, true)) {
                Log_WriteUTF16(L"基本シェーダーオブジェクトの作成に失敗しました\n");
                return false;
            }
        }
    // The same scheme with five digits, 4*7*2*2*2 = 224 names in all. The positions below are
    // offsets into this exact string.
    char blend[] = "ps_blend0_type0_igcolor0_igtalpha0_ach0.pso";
    for (int kind = 0; kind < 4; ++kind)
        for (int t = 0; t < 7; ++t)
            for (int c = 0; c < 2; ++c)
                for (int l = 0; l < 2; ++l)
                    for (int a = 0; a < 2; ++a) {
                        blend[8] = static_cast<char>('0' + kind);
                        blend[14] = static_cast<char>('0' + t);
                        blend[23] = static_cast<char>('0' + c);
                        blend[33] = static_cast<char>('0' + l);
                        blend[38] = static_cast<char>('0' + a);
                        IDirect3DPixelShader9 **slot = &b.Blend[D3D9_BlendShaderSlot(kind, t, c, l, a)];
                        if (!MakeBuiltIn(blend, slot, IDirect3DDevice9_CreatePixelShader, true)) {
                            Log_WriteUTF16(L"基本シェーダーオブジェクトの作成に失敗しました\n");
                            return false;
                        }
                    }
    // A missing mask file leaves its slot empty: masks then refuse to draw rather than draw unmasked.
    bool masks = MakeBuiltIn("ps_mask_blend.pso", &b.Mask, IDirect3DDevice9_CreatePixelShader, true);
    static const char channels[QV_D3D9_MASK_CHANNELS] = {'a', 'r', 'g', 'b'};
    // The loop condition ends the work at the first mask shader that fails, and one message below
    // covers them all.
    for (int k = 0; k < QV_D3D9_MASK_CHANNELS && masks; ++k) {
        char plain[64], reverse[64];
        snprintf(plain, sizeof plain, "ps_mask_blend_use_grhandle_ch%c.pso", channels[k]);
        snprintf(reverse, sizeof reverse, "ps_mask_blend_use_grhandle_ch%c_reverse.pso", channels[k]);
        masks = MakeBuiltIn(plain, &b.MaskChannel[k], IDirect3DDevice9_CreatePixelShader, true) &&
                MakeBuiltIn(reverse, &b.MaskChannelReverse[k], IDirect3DDevice9_CreatePixelShader, true);
    }
    if (!masks) {
        Log_WriteUTF16(L"マスク処理用シェーダーオブジェクトの作成に失敗しました\n");
        return false;
    }
    return true;
}

template <class Shader> void ReleaseSlots(Shader **slots, int count)
{
    for (int i = 0; i < count; ++i) D3D9_ReleaseAndClear(&slots[i]);
}

}  // namespace

// Recreates the built-in shaders and thereby settles ShadersAvailable. Running without
// programmable shaders is a normal outcome, not an error, so the return value is 1 in both cases.
int Graphics_D3D9_BuiltInShaders_Create()
{
    Graphics_D3D9_BuiltInShaders_Release();
    GraphicsState.ShadersAvailable = 0;
    const D3D9_DEVICE &device = D3D9Device;
    // Both stages must be available at the same version level; a vertex shader without its
    // matching pixel shader does not count.
    const bool capable =
        (device.VertexShader30 && device.PixelShader30) || (device.VertexShader20 && device.PixelShader20);
    bool made = false;
    if (capable) {
        GraphicsState.ShadersAvailable = 1;
        made = CreateBuiltIns();
    }
    if (made) {
        Log_WriteUTF16(L"プログラマブルシェーダーを使用します\n");
    } else {
        GraphicsState.ShadersAvailable = 0;
        Log_WriteUTF16(L"プログラマブルシェーダーを使用しません\n");
    }
    // Base values for register 0 of each stage. They go in after the decision above because
    // SetValues sends them to the device only if shaders are available, and otherwise just records
    // them.
    static const float vertexBase[4] = {0.0f, 1.0f, 0.0f, 0.0f};
    static const float pixelBase[4] = {0.0f, 0.5f, 1.0f, 2.0f};
    Graphics_D3D9_ShaderConstCache_SetValues(&D3D9ShaderConstants, QV_D3D9_CONSTANT_VERTEX_FLOAT, 0, 0, vertexBase, 1, 1);
    Graphics_D3D9_ShaderConstCache_SetValues(&D3D9ShaderConstants, QV_D3D9_CONSTANT_PIXEL_FLOAT, 0, 0, pixelBase, 1, 1);
    return 1;
}

// Unbinds the shaders before releasing them, so that neither the device nor the state cache still
// refers to a released object. Without a valid device nothing is touched.
int Graphics_D3D9_BuiltInShaders_Release()
{
    if (!D3D9_IsDeviceValid()) return 0;
    Graphics_D3D9_StateCache_ResetVertexShader(0);
    D3D9_STATE_CACHE &cache = D3D9State;
    if (cache.PixelShader || cache.Force) {
        IDirect3DDevice9_SetPixelShader(nullptr);
        cache.PixelShader = nullptr;
        cache.LibraryPixelShader = 0;
        cache.DrawStateChanged = 1;
    }
    D3D9_BUILTIN_SHADERS &b = D3D9BuiltInShaders;
    D3D9_ReleaseAndClear(&b.Base2DVertex);
    ReleaseSlots(b.Untextured, QV_D3D9_UNTEXTURED_SHADERS);
    ReleaseSlots(b.Blend, QV_D3D9_BLEND_SHADERS);
    D3D9_ReleaseAndClear(&b.Mask);
    ReleaseSlots(b.MaskChannel, QV_D3D9_MASK_CHANNELS);
    ReleaseSlots(b.MaskChannelReverse, QV_D3D9_MASK_CHANNELS);
    Graphics_D3D9_ModelShaders_Release();
    return 0;
}

// Turns lights, fog and shadow maps into the four indices of Selection. It reads the cached device
// state, so it has to run again after any of these change.
void Graphics_D3D9_ShaderSelection_Update()
{
    D3D9_SHADER_STATE &s = D3D9Shaders;
    if (!GraphicsState.ShadersAvailable) return;
    if (!s.TablesBuilt) Graphics_D3D9_ShaderPack_Setup();
    const D3D9_STATE_CACHE &cache = D3D9State;
    int t[6];
    s.MoreThanThreeLights = 0;
    for (int i = 0; i < 6; ++i) {
        const bool on = cache.Lighting && cache.LightEnable[i];
        // A light that is off counts as type 0, as does each light while lighting as a whole is
        // disabled.
        t[i] = on ? static_cast<int>(cache.Lights[i].Type) : 0;
        if (on && i >= 3) s.MoreThanThreeLights = 1;
    }
    const GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    int shadow = 0;
    for (int slot = 0; slot < QV_SHADOWMAP_SLOT_MAX; ++slot)
        if (draw.ShadowMaps[slot] > 0) shadow = 1;
    // h is 0 or 1 in normal drawing, for without or with a shadow map in use, and 4 or 5 while a
    // shadow map is being drawn.
    const int h = draw.ShadowMapDrawing ? shadow + 4 : shadow;
    const int fog = cache.FogEnable ? cache.FogMode : 0;
    // The tables hold ordinals only for types in non-increasing order. Types (3,1,0) are found at
    // 3*16 + 1*4 + 0 = 52, which holds 11.
    const int three = s.ThreeLight[t[0] * 16 + t[1] * 4 + t[2]];
    const int classes = s.ThreeLightClass[LightClass(t[0]) * 9 + LightClass(t[1]) * 3 + LightClass(t[2])];
    const int six = s.SixLight[t[0] * 1024 + t[1] * 256 + t[2] * 64 + t[3] * 16 + t[4] * 4 + t[5]];
    // Each factor is the number of combinations below it: 20 light tuples per fog step, and 24 fog
    // steps per value of h. With three 11, fog 1 and h 1 the index is 2 * (11 + 20 * 25) = 1022.
    s.Selection[0] = 2 * (three + 20 * (fog + 24 * h));
    s.Selection[1] = 2 * (classes + 9600 * h);
    // The last two indices use shadow, not h, so drawing into a shadow map does not change them.
    s.Selection[2] = fog + 24 * shadow;
    s.Selection[3] = 2 * (six + 40320 * shadow);
}

int Graphics_D3D9_RefreshShaderSelection()
{
    Graphics_D3D9_ShaderSelection_Update();
    return 0;
}

// Recomputes the selection and flags the blend setup and draw state as changed.
int Graphics_D3D9_ShadowMap_InvalidateState()
{
    Graphics_D3D9_ShaderSelection_Update();
    D3D9State.BlendSetupPending = 1;
    D3D9State.DrawStateChanged = 1;
    return 0;
}

// Packs five floats per shadow-map slot: two scale values, then one factor for each of up to three
// lights. The slots follow each other without padding, so slot 1 begins at float 5, the second
// component of register 19.
void Graphics_D3D9_ShadowMap_UpdateParams()
{
    float values[16] = {};
    const LIGHT_TABLE &lights = GraphicsState.Lights;
    const int linked = lights.DeviceLightCount < 3 ? lights.DeviceLightCount : 3;
    for (int slot = 0; slot < QV_SHADOWMAP_SLOT_MAX; ++slot) {
        float *part = values + 5 * slot;
        // A factor of 1 is the default and also stays for light positions that are not in use.
        part[2] = part[3] = part[4] = 1.0f;
        const SHADOWMAP_RECORD *record = Graphics_GetShadowMapRecord(GraphicsState.Draw.ShadowMaps[slot], 0);
        if (!record) {
            part[0] = 1.0f;
            part[1] = 0.0f;
            continue;
        }
        part[0] = record->Scale[0];
        part[1] = record->Scale[1];
        for (int j = 0; j < linked; ++j) {
            const int index = lights.Order[j];
            const LIGHT_DATA *light = index >= 0 && index < QV_LIGHT_MAX ? lights.Slots[index] : nullptr;
            // A light set not to use this shadow map gets 0 in its own position.
            if (light && light->ShadowMapUse[slot] == 0) part[2 + j] = 0.0f;
        }
    }
    Graphics_D3D9_ShaderConstCache_SetValues(&D3D9ShaderConstants, QV_D3D9_CONSTANT_PIXEL_FLOAT, 0, 18, values, 4, 1);
}

// Each slot takes four vertex registers from 44 on, so slot 1 uses 48 to 51. The matrices are
// transposed, as in the projection constants.
void Graphics_D3D9_ShadowMap_UploadMatrices()
{
    for (int slot = 0; slot < QV_SHADOWMAP_SLOT_MAX; ++slot) {
        float columns[16];
        const SHADOWMAP_RECORD *record = Graphics_GetShadowMapRecord(GraphicsState.Draw.ShadowMaps[slot], 0);
        if (record) {
            MATRIX4F transposed;
            TransposeMatrix4F(&transposed, &record->ViewProjection);
            memcpy(columns, &transposed, sizeof columns);
        } else {
            // Without a shadow map each register is (0, 0, 0, -1), so a position with w of 1 gives
            // -1 in all four components, whatever its x, y and z.
            for (int r = 0; r < 4; ++r) {
                columns[4 * r] = columns[4 * r + 1] = columns[4 * r + 2] = 0.0f;
                columns[4 * r + 3] = -1.0f;
            }
        }
        Graphics_D3D9_ShaderConstCache_SetValues(&D3D9ShaderConstants, QV_D3D9_CONSTANT_VERTEX_FLOAT, 0, 44 + 4 * slot,
                                                 columns, 4, 1);
    }
}

// Checks the code, creates the device object, and only then replaces what the handle held, so a
// failure leaves its earlier shader intact. It returns 0 or -1. A loader context moves the device
// calls to the main thread.
int Graphics_D3D9_UserShader_Create(int handle, int type, const void *code, int size, int freeCode,
                                    GRAPHICS_LOADER_CONTEXT context)
{
    const int loaderThread = context != nullptr;
    SHADER_RECORD *shader = Graphics_GetShaderRecord(handle, loaderThread);
    IUnknown *object = nullptr;
    void *copy = nullptr;
    int result = -1;
    if (!shader || !shader->Platform) {
        // an invalid handle: nothing made
    } else if (type != 0 && type != 1) {
        Log_WriteUTF16(L"対応していないタイプのシェーダーを作成しようとしました\n");
    } else if (!WellFormed(code, size)) {
        // Code the runtime would read past the end of is refused before it reaches the device.
        Log_WriteUTF16(type == 0 ? L"頂点シェーダーの作成に失敗しました\n" : L"ピクセルシェーダーの作成に失敗しました\n");
    } else {
        const DWORD *tokens = static_cast<const DWORD *>(code);
        // The lambda writes to object through a reference to this stack frame, so it must have
        // finished before the function goes on.
        auto create = [&]() -> int {
            HRESULT made;
            if (type == 0) {
                IDirect3DVertexShader9 *vertex = nullptr;
                made = IDirect3DDevice9_CreateVertexShader(tokens, &vertex);
                object = vertex;
            } else {
                IDirect3DPixelShader9 *pixel = nullptr;
                made = IDirect3DDevice9_CreatePixelShader(tokens, &pixel);
                object = pixel;
            }
            return made == S_OK && object ? 0 : -1;
        };
        const int made = !D3D9_IsDeviceValid() ? -1 : loaderThread ? D3D9_CallOnMainThread(create) : create();
        if (made < 0) {
            object = nullptr;
            Log_WriteUTF16(type == 0 ? L"頂点シェーダーの作成に失敗しました\n" : L"ピクセルシェーダーの作成に失敗しました\n");
        } else if (!(copy = QV_ALLOC_ZERO(static_cast<size_t>(size)))) {
            Log_WriteUTF16(L"メモリの確保に失敗しました");
        } else {
            memcpy(copy, code, static_cast<size_t>(size));
            const uint8_t *bytes = static_cast<const uint8_t *>(copy);
            // Both stay 0 when the code carries no constant table.
            uintptr_t constantCount = 0, constants = 0;
            // A comment right after the version token holds the constant table.
            if (size >= 44 && bytes[4] == 0xFE && bytes[5] == 0xFF) {
                // The table header starts at byte 12, after the version token, the comment token
                // and the table's tag. Its constant count is therefore at byte 24, and the entries
                // begin right after the header at byte 40.
                uint32_t count;
                memcpy(&count, bytes + 24, sizeof count);
                constantCount = count;
                // The address points into the handle's own copy, not the caller's block, so it
                // stays valid only as long as shader->Code does.
                constants = reinterpret_cast<uintptr_t>(bytes + 40);
            }
            // Nothing below can fail, so the old code can go now. The old table address pointed
            // into it and is overwritten further down.
            QV_FREE(shader->Code);
            shader->Kind = type;
            shader->Code = copy;
            shader->CodeSize = size;
            IUnknown **words = PlatformWords(shader);
            D3D9_ReleaseAndClear(&words[0]);
            words[0] = object;
            uintptr_t *values = static_cast<uintptr_t *>(shader->Platform);
            values[1] = constantCount;
            values[2] = constants;
            result = 0;
        }
    }
    // The object exists but was not stored, because the copy could not be allocated; this is its
    // only reference.
    if (result < 0 && object) IUnknown_Release_ViaMainThread(object, loaderThread);
    // The caller handed the block over: it goes whatever the outcome.
    if (freeCode && code) QV_FREE(const_cast<void *>(code));
    return result;
}

// Drops the device object only. The copied code and the constant-table words stay in the record.
int Graphics_D3D9_UserShader_Release(SHADER_RECORD *shader)
{
    if (shader && shader->Platform) D3D9_ReleaseAndClear(&PlatformWords(shader)[0]);
    return 0;
}
