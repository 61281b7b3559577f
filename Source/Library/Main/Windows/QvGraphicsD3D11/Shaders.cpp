// The built-in shaders: the packed code tables unpacked once per process, the shader objects made
// from them (the 2D set at start-up, the standard 3D set on first use), the light-combination tables
// that pick a 3D program, and the input layouts of the vertex types.
#include "../QvGraphicsD3D11.h"

#include "../../QvArchive_.h"
#include "../../QvBase.h"
#include "../../QvLog.h"
#include "../../QvMemory.h"

#include "QvShaderTables.h"

// Shader code goes from packed blob to unpacked image to a table of pointers into that image, and
// from there to Direct3D objects in D3D11Shaders. Both globals are shared by all the functions
// below: the code state also holds the lock, the loaded flags and the light-combination tables.
// Graphics_D3D11_Shader_CreateBuiltIn has to succeed first, because it unpacks the base codes that
// the input layouts are matched against and fills the tables that the 3D selection reads. The
// standard 3D and model tables are unpacked on first demand, and their shader objects are then
// made one at a time as draws or layouts need them.
D3D11_SHADER_CODE_STATE D3D11ShaderCode;
D3D11_SHADERS D3D11Shaders;

namespace {

// Where the groups of the base table start.
constexpr int BaseStandardVS = 0, BaseUntexturedPS = 7, BaseTexturedPS = 21, BaseMaskPS = 245,
              BaseReverseMaskPS = 246, BaseChannelMaskPS = 247, BaseChannelReverseMaskPS = 251,
              BaseSimpleTransferVS = 255, BaseSimpleTransferPS = 257;

// UnpackBaseCode opens the first three blobs together or not at all; the last two wait for the
// first LoadTableOnce call that needs them.
QV_PACKED_BLOB BaseBlob = {QvShaderTable_Base, QvShaderTable_BaseSize, 0, 0};
QV_PACKED_BLOB FilterBlob = {QvShaderTable_Filter, QvShaderTable_FilterSize, 0, 0};
QV_PACKED_BLOB ArchiveBlob = {QvShaderArchive_Filter, QvShaderArchive_FilterSize, 0, 0};
QV_PACKED_BLOB Standard3DBlob = {QvShaderTable_Standard3D, QvShaderTable_Standard3DSize, 0, 0};
QV_PACKED_BLOB ModelBlob = {QvShaderTable_Model, QvShaderTable_ModelSize, 0, 0};

// Splits an unpacked table (count 16-bit sizes, then the codes) into its entries; false unless the
// sizes account for the image exactly.
bool IndexTable(const uint8_t *image, size_t size, D3D11_SHADER_CODE *entries, int count)
{
    // The codes start right after the size list, so a table of 10 entries has its first code at
    // byte 20.
    size_t offset = 2 * static_cast<size_t>(count);
    if (size < offset) return false;
    for (int i = 0; i < count; ++i) {
        // Sizes are stored low byte first: bytes 0x34, 0x12 give 0x1234.
        const size_t length = image[2 * i] | static_cast<size_t>(image[2 * i + 1]) << 8;
        // The offset never passes size, so the subtraction cannot wrap, and a length that would
        // run past the image is refused before a pointer is formed.
        if (length > size - offset) return false;
        // A zero length marks a program that does not exist. Its null Code is what the six-light
        // choice tests for and what makes CreateShaderArray fail.
        entries[i].Code = length ? image + offset : nullptr;
        entries[i].Size = static_cast<int>(length);
        offset += length;
    }
    // Bytes left over after the last code also reject the table, since they mean that count does
    // not match the data.
    return offset == size;
}

// The entries point into the returned image and hold no copies, so the image has to stay allocated
// as long as they are used. The caller owns it and frees it with FreeImage. Null means that
// unpacking failed or the sizes did not add up.
uint8_t *UnpackTable(QV_PACKED_BLOB *blob, D3D11_SHADER_CODE *entries, int count)
{
    size_t size = 0;
    uint8_t *image = Archive_UnpackBlob(blob, &size);
    if (image && !IndexTable(image, size, entries, count)) {
        QV_FREE(image);
        image = nullptr;
    }
    return image;
}

// Every non-increasing sequence of `length` values below `limit` gets the next number, in ascending
// order; other entries stay 0. The index of a sequence is its values as digits, the first highest.
void NumberCombinations(uint16_t *table, int length, int limit)
{
    // The table needs limit to the power of length entries: 4096 for six values below 4, of which
    // 84 are non-increasing; 64 with 20 for three values below 4; 27 with 10 for three values
    // below 3. Those counts are the strides used in Graphics_D3D11_Shader_SelectNormal3D.
    int entries = 1;
    for (int i = 0; i < length; ++i) entries *= limit;
    uint16_t next = 0;
    for (int index = 0; index < entries; ++index) {
        bool nonIncreasing = true;
        // Starting previous at limit lets the first digit take any value.
        int rest = index, previous = limit;
        // Six digits is the longest sequence this buffer can hold, so length must not exceed 6.
        int digits[6];
        for (int i = length - 1; i >= 0; --i, rest /= limit) digits[i] = rest % limit;
        for (int i = 0; i < length; ++i) {
            nonIncreasing = nonIncreasing && digits[i] <= previous;
            previous = digits[i];
        }
        // With length 3 and limit 4, index 16 (1,0,0) gets 1, index 20 (1,1,0) gets 2 and index 21
        // (1,1,1) gets 3. Index 1 (0,0,1) rises and stays 0, the same number as the sequence of
        // all zeros, so a lookup cannot tell the two apart.
        table[index] = nonIncreasing ? next++ : 0;
    }
}

// The shader-code lock, made once whichever thread first asks.
void EnterCodeLock()
{
    // The caller leaves the lock itself through D3D11ShaderCode.Lock, on each path out.
    D3D11_SHADER_CODE_STATE &code = D3D11ShaderCode;
    D3D11_InitLockOnce(&code.LockState, &code.Lock);
    QV_LOCK_ENTER(&code.Lock);
}

void FreeImage(uint8_t **image)
{
    QV_FREE(*image);
    *image = nullptr;
}

// Empty slots are skipped and released ones set to null, so a partly filled array can be released,
// a second release does nothing, and CreateShaderArray sees the slot as free again.
template <class T> void ReleaseArray(T **objects, int count, ULONG (*release)(T *))
{
    for (int i = 0; i < count; ++i) {
        if (!objects[i]) continue;
        release(objects[i]);
        objects[i] = nullptr;
    }
}

template <class T> void ReleaseObject(T **object, ULONG (*release)(T *)) { ReleaseArray(object, 1, release); }

// The create functions report a failure at element i as ~i, which is negative even for element 0.
// Inverting it again gives the number to log: a failure at element 3 returns -4, and ~(-4) is 3.
// The number counts from the start of the group, not of the base table.
bool CreateGroup(int (*create)(const D3D11_SHADER_CODE *, void **, int), const D3D11_SHADER_CODE *codes,
                 void **objects, int count, const wchar_t *failure)
{
    const int result = create(codes, objects, count);
    if (result >= 0) return true;
    Log_PrintfUTF16(failure, ~result);
    return false;
}

// This and the pixel version below give both kinds of shader one signature, so that a single group
// table can list them together.
int CreateVertexShaders(const D3D11_SHADER_CODE *codes, void **objects, int count)
{
    return Graphics_D3D11_CreateVertexShaderArray(codes, reinterpret_cast<ID3D11VertexShader **>(objects), count);
}

int CreatePixelShaders(const D3D11_SHADER_CODE *codes, void **objects, int count)
{
    return Graphics_D3D11_CreatePixelShaderArray(codes, reinterpret_cast<ID3D11PixelShader **>(objects), count);
}

// ---- Vertex types and their layouts ----

constexpr DXGI_FORMAT F4 = DXGI_FORMAT_R32G32B32A32_FLOAT, F3 = DXGI_FORMAT_R32G32B32_FLOAT,
                      F2 = DXGI_FORMAT_R32G32_FLOAT, COLOUR = DXGI_FORMAT_R8G8B8A8_UNORM;

// All elements come from input slot 0 and advance per vertex; the offset is in bytes from the
// start of the vertex.
constexpr D3D11_INPUT_ELEMENT_DESC Element(const char *name, UINT index, DXGI_FORMAT format, UINT offset)
{
    return {name, index, format, 0, offset, D3D11_INPUT_PER_VERTEX_DATA, 0};
}

// Three pairs of floats make a 24-byte vertex; the version with eight coordinate sets below takes
// 72 bytes.
const D3D11_INPUT_ELEMENT_DESC SimpleTransferElements[] = {Element("POSITION", 0, F2, 0), Element("TEXCOORD", 0, F2, 8),
                                                           Element("TEXCOORD", 1, F2, 16)};
const D3D11_INPUT_ELEMENT_DESC SimpleTransfer8Elements[] = {
    Element("POSITION", 0, F2, 0),  Element("TEXCOORD", 0, F2, 8),  Element("TEXCOORD", 1, F2, 16),
    Element("TEXCOORD", 2, F2, 24), Element("TEXCOORD", 3, F2, 32), Element("TEXCOORD", 4, F2, 40),
    Element("TEXCOORD", 5, F2, 48), Element("TEXCOORD", 6, F2, 56), Element("TEXCOORD", 7, F2, 64)};

// Unused places in an element list are zero-filled by the initialiser, so the first null name ends
// the list; a completely full list is ended by the maximum.
int ElementCount(const D3D11_INPUT_ELEMENT_DESC *elements)
{
    int count = 0;
    while (count < QV_D3D11_VERTEX_ELEMENT_MAX && elements[count].SemanticName) ++count;
    return count;
}

// Types 1 to 3 take part in the selection; 0 stands for a disabled light, and other values are
// treated the same way.
int IsLit(int type) { return type >= 1 && type <= 3; }

}  // namespace

// The position in this table is the vertex type number, and it also picks the vertex shader in the
// base table and the slot in D3D11Shaders.Layouts, so the order must match the packed codes. The
// number after the name is the vertex size in bytes and equals the end of the last element: in
// VERTEX2D the coordinates start at 20 and take 8, giving 28.
const D3D11_VERTEX_TYPE_INFO D3D11VertexTypes[QV_D3D11_VERTEX_TYPE_COUNT] = {
    {"VERTEX_NOTEX_2D", 20, {Element("POSITION", 0, F4, 0), Element("COLOR", 0, COLOUR, 16)}},
    {"VERTEX2D", 28, {Element("POSITION", 0, F4, 0), Element("COLOR", 0, COLOUR, 16), Element("TEXCOORD", 0, F2, 20)}},
    {"VERTEX_BLENDTEX_2D",
     40,
     {Element("POSITION", 0, F4, 0), Element("COLOR", 0, COLOUR, 16), Element("COLOR", 1, COLOUR, 20),
      Element("TEXCOORD", 0, F2, 24), Element("TEXCOORD", 1, F2, 32)}},
    {"VERTEX_NOTEX_3D", 16, {Element("POSITION", 0, F3, 0), Element("COLOR", 0, COLOUR, 12)}},
    {"VERTEX_3D", 24, {Element("POSITION", 0, F3, 0), Element("COLOR", 0, COLOUR, 12), Element("TEXCOORD", 0, F2, 16)}},
    {"VERTEX3D",
     48,
     {Element("POSITION", 0, F3, 0), Element("NORMAL", 0, F3, 12), Element("COLOR", 0, COLOUR, 24),
      Element("COLOR", 1, COLOUR, 28), Element("TEXCOORD", 0, F2, 32), Element("TEXCOORD", 1, F2, 40)}},
    {"VERTEX3DSHADER",
     88,
     {Element("POSITION", 0, F3, 0), Element("POSITION", 1, F4, 12), Element("NORMAL", 0, F3, 28),
      Element("TANGENT", 0, F3, 40), Element("BINORMAL", 0, F3, 52), Element("COLOR", 0, COLOUR, 64),
      Element("COLOR", 1, COLOUR, 68), Element("TEXCOORD", 0, F2, 72), Element("TEXCOORD", 1, F2, 80)}},
};

// ---- Code ----

namespace {

// Runs with the code lock held. Each unpacking step is tried only if the one before it worked, so
// a single test at the end covers them all.
int UnpackBaseCode()
{
    D3D11_SHADER_CODE_STATE &code = D3D11ShaderCode;
    NumberCombinations(code.SixLightTable, 6, 4);
    NumberCombinations(code.ThreeLightVertexTable, 3, 4);
    NumberCombinations(code.ThreeLightPixelTable, 3, 3);
    code.BaseImage = UnpackTable(&BaseBlob, code.Base, QV_D3D11_BASE_SHADER_COUNT);
    code.FilterImage = code.BaseImage ? UnpackTable(&FilterBlob, code.Filter, QV_D3D11_FILTER_SHADER_COUNT) : nullptr;
    size_t archiveSize = 0;
    code.ArchiveImage = code.FilterImage ? Archive_UnpackBlob(&ArchiveBlob, &archiveSize) : nullptr;
    // The record is reset whether or not the image was unpacked, before the archive is opened on
    // it.
    Archive_ResetRecord(&code.Archive);
    if (!code.ArchiveImage ||
        Archive_OpenMemoryImage(&code.Archive, code.ArchiveImage, archiveSize, 0, 0, nullptr, nullptr) != 0) {
        // A failure gives back all three images and leaves Unpacked at 0, so a later call starts
        // over.
        FreeImage(&code.BaseImage);
        FreeImage(&code.FilterImage);
        FreeImage(&code.ArchiveImage);
        return 0;
    }
    // The archive was opened over ArchiveImage in memory, so that image must be kept until the
    // archive is closed.
    code.ArchiveOpen = 1;
    code.Unpacked = 1;
    return 1;
}

}  // namespace

int Graphics_D3D11_ShaderCode_Unpack()
{
    D3D11_SHADER_CODE_STATE &code = D3D11ShaderCode;
    if (code.Unpacked) return 1;
    EnterCodeLock();
    // The flag is tested again under the lock, because another thread may have finished the work
    // while this one waited.
    const int result = code.Unpacked ? 1 : UnpackBaseCode();
    QV_LOCK_LEAVE(&code.Lock);
    return result;
}

// Each flag guards its own images, so tables that were not loaded are passed over and a second
// call does nothing. Shader objects already created are not touched here;
// Graphics_D3D11_Shader_ReleaseAll handles those.
int Graphics_D3D11_ShaderCode_Free()
{
    D3D11_SHADER_CODE_STATE &code = D3D11ShaderCode;
    if (code.Unpacked) {
        FreeImage(&code.BaseImage);
        // The archive is closed before the memory it was opened over is freed.
        if (code.ArchiveOpen) Archive_CloseAndReset(&code.Archive);
        code.ArchiveOpen = 0;
        FreeImage(&code.FilterImage);
        FreeImage(&code.ArchiveImage);
        code.Unpacked = 0;
    }
    if (code.Standard3DLoaded) {
        FreeImage(&code.Standard3DImage);
        code.Standard3DLoaded = 0;
    }
    if (code.ModelLoaded) {
        FreeImage(&code.ModelImage);
        code.ModelLoaded = 0;
    }
    return 1;
}

namespace {

// Unpacks a table on first use, once whichever thread asks first.
int LoadTableOnce(volatile int *loaded, QV_PACKED_BLOB *blob, uint8_t **image, D3D11_SHADER_CODE *entries, int count)
{
    // Once the table is loaded, calls return here without taking the lock.
    if (*loaded) return 1;
    EnterCodeLock();
    if (!*loaded) {
        *image = UnpackTable(blob, entries, count);
        // The loaded flag stays 0 on failure, so the next request tries again. The lock is left
        // before the message is written.
        if (!*image) {
            QV_LOCK_LEAVE(&D3D11ShaderCode.Lock);
            Log_PrintfUTF16(L"シェーダーコードを展開するメモリ領域の確保に失敗しました");
            return 0;
        }
        *loaded = 1;
    }
    QV_LOCK_LEAVE(&D3D11ShaderCode.Lock);
    return 1;
}

}  // namespace

int Graphics_D3D11_ShaderCode_Normal3D_Load()
{
    D3D11_SHADER_CODE_STATE &code = D3D11ShaderCode;
    return LoadTableOnce(&code.Standard3DLoaded, &Standard3DBlob, &code.Standard3DImage, code.Standard3D,
                         QV_D3D11_STANDARD3D_SHADER_COUNT);
}

int Graphics_D3D11_ModelShaderCode_Load()
{
    D3D11_SHADER_CODE_STATE &code = D3D11ShaderCode;
    return LoadTableOnce(&code.ModelLoaded, &ModelBlob, &code.ModelImage, code.Model, QV_D3D11_MODEL_SHADER_COUNT);
}

// ---- Shader objects ----

namespace {

template <class Shader>
int CreateShaderArray(HRESULT (*create)(const void *, SIZE_T, ID3D11ClassLinkage *, Shader **),
                      const D3D11_SHADER_CODE *codes, Shader **objects, int count)
{
    for (int i = 0; i < count; ++i) {
        // A filled slot is kept, so calling this with a count of 1 creates the object on first use
        // and costs almost nothing afterwards.
        if (objects[i]) continue;
        if (!codes[i].Code || create(codes[i].Code, static_cast<SIZE_T>(codes[i].Size), nullptr, &objects[i]) != S_OK) {
            objects[i] = nullptr;
            // Objects made before the failing element stay in the array; a later call skips them
            // and resumes at the gap.
            return ~i;
        }
    }
    return 0;
}

}  // namespace

int Graphics_D3D11_CreateVertexShaderArray(const D3D11_SHADER_CODE *codes, ID3D11VertexShader **objects, int count)
{
    return CreateShaderArray(ID3D11Device_CreateVertexShader, codes, objects, count);
}

int Graphics_D3D11_CreatePixelShaderArray(const D3D11_SHADER_CODE *codes, ID3D11PixelShader **objects, int count)
{
    return CreateShaderArray(ID3D11Device_CreatePixelShader, codes, objects, count);
}

int Graphics_D3D11_Shader_CreateBuiltIn()
{
    // Old objects have to go first, since CreateShaderArray would otherwise keep them and create
    // nothing in their slots.
    Graphics_D3D11_Shader_ReleaseAll();
    Log_WriteUTF16(L"シェーダーコード関係の初期化.... ");
    // The flag is raised in advance and taken back on either failure path below.
    GraphicsState.ShadersAvailable = 1;
    if (!Graphics_D3D11_ShaderCode_Unpack()) {
        Log_PrintfUTF16(L"シェーダーコードを展開するメモリ領域の確保に失敗しました");
        GraphicsState.ShadersAvailable = 0;
        return -1;
    }
    const D3D11_SHADER_CODE *base = D3D11ShaderCode.Base;
    D3D11_SHADERS &s = D3D11Shaders;
    // Each row maps a run of the base table to its destination. The mask shaders need two rows per
    // array because their codes are not adjacent: MaskPS[0] comes from entry 245, while MaskPS[1]
    // to [4] come from 247 to 250.
    const struct {
        int (*create)(const D3D11_SHADER_CODE *, void **, int);
        int first;
        void **objects;
        int count;
        const wchar_t *failure;
    } groups[] = {
        {CreateVertexShaders, BaseStandardVS, reinterpret_cast<void **>(s.StandardVS), QV_D3D11_VERTEX_TYPE_COUNT,
         L"標準描画用の複雑な処理を行わない頂点シェーダーオブジェクト No.%d の作成に失敗しました\n"},
        {CreatePixelShaders, BaseUntexturedPS, reinterpret_cast<void **>(s.UntexturedPS), 14,
         L"固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャなし ) No.%d の作成に失敗しました\n"},
        {CreatePixelShaders, BaseTexturedPS, reinterpret_cast<void **>(s.TexturedPS), 224,
         L"固定機能パイプライン互換のピクセルシェーダーオブジェクト( テクスチャあり ) No.%d の作成に失敗しました\n"},
        {CreatePixelShaders, BaseMaskPS, reinterpret_cast<void **>(s.MaskPS), 1,
         L"マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました\n"},
        {CreatePixelShaders, BaseReverseMaskPS, reinterpret_cast<void **>(s.ReverseMaskPS), 1,
         L"反転効果マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました\n"},
        {CreatePixelShaders, BaseChannelMaskPS, reinterpret_cast<void **>(s.MaskPS + 1), 4,
         L"マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました\n"},
        {CreatePixelShaders, BaseChannelReverseMaskPS, reinterpret_cast<void **>(s.ReverseMaskPS + 1), 4,
         L"反転効果マスク処理用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました\n"},
        {CreateVertexShaders, BaseSimpleTransferVS, reinterpret_cast<void **>(s.SimpleTransferVS), 1,
         L"単純転送用の頂点シェーダーオブジェクト No.%d の作成に失敗しました\n"},
        {CreateVertexShaders, BaseSimpleTransferVS + 1, reinterpret_cast<void **>(s.SimpleTransferVS + 1), 1,
         L"テクスチャ座標8個の単純転送用の頂点シェーダーオブジェクト No.%d の作成に失敗しました\n"},
        {CreatePixelShaders, BaseSimpleTransferPS, reinterpret_cast<void **>(&s.SimpleTransferPS), 1,
         L"単純転送用のピクセルシェーダーオブジェクト No.%d の作成に失敗しました\n"},
    };
    // The first failing group ends the start-up; what was created until then remains until
    // Graphics_D3D11_Shader_ReleaseAll.
    for (const auto &group : groups) {
        if (!CreateGroup(group.create, base + group.first, group.objects, group.count, group.failure)) {
            GraphicsState.ShadersAvailable = 0;
            return -1;
        }
    }
    Log_WriteUTF16(L"成功\n");
    return 0;
}

int Graphics_D3D11_Shader_ReleaseAll()
{
    // Without a valid device nothing is released and the pointers are left as they are.
    if (!D3D11_IsDeviceValid()) return -1;
    // The state cache is told to let go of the current shaders before the objects are released, so
    // it is not left holding one of them.
    Graphics_D3D11_StateCache_ResetVertexShader(0);
    Graphics_D3D11_StateCache_SetPixelShader(nullptr, 0);
    D3D11_SHADERS &s = D3D11Shaders;
    ReleaseArray(s.StandardVS, QV_D3D11_VERTEX_TYPE_COUNT, ID3D11VertexShader_Release);
    ReleaseArray(s.UntexturedPS, 14, ID3D11PixelShader_Release);
    ReleaseArray(s.TexturedPS, 224, ID3D11PixelShader_Release);
    ReleaseArray(s.MaskPS, 5, ID3D11PixelShader_Release);
    ReleaseArray(s.ReverseMaskPS, 5, ID3D11PixelShader_Release);
    ReleaseArray(s.SimpleTransferVS, 2, ID3D11VertexShader_Release);
    ReleaseObject(&s.SimpleTransferPS, ID3D11PixelShader_Release);
    ReleaseArray(s.Standard3DVS, QV_D3D11_STANDARD3D_SHADER_COUNT, ID3D11VertexShader_Release);
    ReleaseArray(s.Standard3DPS, QV_D3D11_STANDARD3D_SHADER_COUNT, ID3D11PixelShader_Release);
    ReleaseArray(s.ModelVS, QV_D3D11_MODEL_SHADER_COUNT, ID3D11VertexShader_Release);
    ReleaseArray(s.ModelPS, QV_D3D11_MODEL_SHADER_COUNT, ID3D11PixelShader_Release);
    return 0;
}

// ---- Standard 3D selection ----

int Graphics_D3D11_IsAlphaTestActive(int enabled, int compareMode) { return enabled && compareMode != 5; }

// Returns 0 both when there is no valid device and when the feature level is not listed.
int Graphics_D3D11_GetShaderModelLevel()
{
    if (!D3D11_IsDeviceValid()) return 0;
    switch (D3D11Device.FeatureLevel) {
    case D3D_FEATURE_LEVEL_9_1:
    case D3D_FEATURE_LEVEL_9_2:
    case D3D_FEATURE_LEVEL_9_3: return 200;
    case D3D_FEATURE_LEVEL_10_0:
    case D3D_FEATURE_LEVEL_10_1: return 400;
    case D3D_FEATURE_LEVEL_11_0:
    case D3D_FEATURE_LEVEL_11_1: return 500;
    default: return 0;
    }
}

// Turns the draw settings into two entry numbers of the standard 3D table and creates nothing. The
// light tables must already be filled by Graphics_D3D11_ShaderCode_Unpack, and the standard 3D
// codes must be loaded for the six-light test. The shadow-map pass is decided first and ignores
// lighting, fog and blending.
int Graphics_D3D11_Shader_SelectNormal3D(const D3D11_NORMAL3D_SELECTION *in, int *vertexEntry, int *pixelEntry)
{
    // Pixel programs are laid out with the alpha variant changing fastest, then 7 blend variants,
    // then the light combination, then shadow; vertex programs use 4 fog values and then shadow.
    const int a = in->AlphaVariant ? 1 : 0, v = in->BlendVariant, f = in->FogIndex, s = in->Shadow ? 1 : 0;
    if (in->ShadowMapPass) {
        *vertexEntry = QV_D3D11_STANDARD3D_SHADOWMAP_VS;
        *pixelEntry = QV_D3D11_STANDARD3D_SHADOWMAP_PS + a;
        return 0;
    }
    if (!in->Lighting) {
        *vertexEntry = QV_D3D11_STANDARD3D_UNLIT_VS + f;
        *pixelEntry = QV_D3D11_STANDARD3D_UNLIT_PS + a + 2 * v;
        return 0;
    }
    const int *L = in->LightTypes;
    int enabled = 0;
    for (int n = 0; n < QV_D3D11_LIGHT_MAX; ++n) enabled += IsLit(L[n]);
    // More than three lights need the six-light programs. With three or fewer, the code below
    // reads just the first three slots.
    if (enabled > 3) {
        int six = 0;
        // The six types become base-4 digits, first slot highest: 3,1,1,1,0,0 gives 3408, which
        // the table numbers 31. Types must not rise from one slot to the next, or the lookup gives
        // 0, the number for no lights.
        for (int n = 0; n < QV_D3D11_LIGHT_MAX; ++n) six = six * 4 + (IsLit(L[n]) ? L[n] : 0);
        const int c6 = D3D11ShaderCode.SixLightTable[six];
        const int vs = QV_D3D11_STANDARD3D_SIXLIGHT_VS + f + 4 * s;
        // For combination 31 with a = 1, v = 2 and no shadow, the offset is 1 + 2 * (2 + 7 * 31) =
        // 439. The vertex entry above does not depend on the light types.
        const int ps = QV_D3D11_STANDARD3D_SIXLIGHT_PS + a + 2 * (v + 7 * (c6 + 84 * s));
        // Combinations of directional lights alone have no six-light program: three lights serve.
        if (D3D11ShaderCode.Standard3D[vs].Code && D3D11ShaderCode.Standard3D[ps].Code) {
            *vertexEntry = vs;
            *pixelEntry = ps;
            return 0;
        }
    }
    // Types 3,1,0 with f = 2 and shadow: c3v is 52, numbered 11, so the vertex offset is 11 + 20 *
    // (2 + 4) = 131. c3p is 21, numbered 5, so with a and v at 0 the pixel offset is 2 * 7 * (5 +
    // 10) = 210.
    int c3v = 0, c3p = 0;
    for (int n = 0; n < 3; ++n) {
        const int type = IsLit(L[n]) ? L[n] : 0;
        c3v = c3v * 4 + type;
        // The pixel programs do not separate types 1 and 2, so three digit values are enough. The
        // mapping keeps the order of the types, so a non-increasing sequence stays non-increasing.
        c3p = c3p * 3 + (type == 3 ? 2 : type ? 1 : 0);
    }
    *vertexEntry = QV_D3D11_STANDARD3D_THREELIGHT_VS + D3D11ShaderCode.ThreeLightVertexTable[c3v] + 20 * (f + 4 * s);
    *pixelEntry =
        QV_D3D11_STANDARD3D_THREELIGHT_PS + a + 2 * (v + 7 * (D3D11ShaderCode.ThreeLightPixelTable[c3p] + 10 * s));
    return 0;
}

// Returns 1 when the shaders are set and 0 on failure, unlike the creation functions, which return
// 0 for success.
int Graphics_D3D11_Shader_Normal3DDraw_Setup()
{
    if (!D3D11_IsDeviceValid() || !Graphics_D3D11_ShaderCode_Normal3D_Load()) return 0;
    const GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    int mode = draw.BlendMode;
    if (mode == 3) mode = 16;
    else if (mode == 0 && draw.TargetAlpha) mode = 14;
    // The remapping comes before the range check, so the table index is valid whatever mode was
    // set.
    if (mode < 0 || mode >= QV_D3D11_BLEND_MODE_COUNT) mode = 0;
    D3D11_NORMAL3D_SELECTION selection = {};
    selection.ShadowMapPass = draw.ShadowMapDrawing;
    selection.Lighting = D3D11State.Lighting;
    selection.BlendVariant = D3D11BlendModeTable[mode].ShaderVariant;
    // A negative mode means that the alpha test is off, and mode 5 also counts as inactive, so
    // both use the plain variant.
    selection.AlphaVariant = Graphics_D3D11_IsAlphaTestActive(draw.AlphaTestMode >= 0, draw.AlphaTestMode);
    // Fog that is off, or a mode outside 0 to 3, selects index 0, which keeps the entry number
    // inside its fog group.
    selection.FogIndex = D3D11State.FogEnable && D3D11State.FogMode >= 0 && D3D11State.FogMode <= 3 ? D3D11State.FogMode : 0;
    selection.Shadow = draw.ShadowMapCount > 0;
    for (int n = 0; n < QV_D3D11_LIGHT_MAX; ++n)
        selection.LightTypes[n] = D3D11State.LightEnable[n] ? D3D11State.Lights[n].Type : 0;
    int vs = 0, ps = 0;
    Graphics_D3D11_Shader_SelectNormal3D(&selection, &vs, &ps);
    // The object arrays use the same numbering as the code table, so a slot is filled the first
    // time its combination is drawn and reused from then on.
    if (Graphics_D3D11_CreateVertexShaderArray(D3D11ShaderCode.Standard3D + vs, D3D11Shaders.Standard3DVS + vs, 1) < 0) {
        Log_PrintfUTF16(L"Graphics_D3D11_Shader_Normal3DDraw_Setup で頂点シェーダーの作成に失敗しました");
        return 0;
    }
    if (Graphics_D3D11_CreatePixelShaderArray(D3D11ShaderCode.Standard3D + ps, D3D11Shaders.Standard3DPS + ps, 1) < 0) {
        Log_PrintfUTF16(L"Graphics_D3D11_Shader_Normal3DDraw_Setup でピクセルシェーダーの作成に失敗しました");
        return 0;
    }
    Graphics_D3D11_StateCache_SetVertexShader(D3D11Shaders.Standard3DVS[vs], 0);
    Graphics_D3D11_StateCache_ResetGeometryShader();
    Graphics_D3D11_StateCache_SetPixelShader(D3D11Shaders.Standard3DPS[ps], 0);
    return 1;
}

// ---- Input layouts ----

int Graphics_D3D11_InputLayout_CreateBuiltIn()
{
    Graphics_D3D11_InputLayout_ReleaseBuiltIn();
    Log_WriteUTF16(L"各種 ID3D11InputLayout の作成.... ");
    // From feature level 10.0 the colour bytes are read as blue, green, red, alpha. Both formats
    // take 4 bytes, so offsets and vertex sizes do not change.
    const bool bgra = D3D11Device.FeatureLevel >= D3D_FEATURE_LEVEL_10_0;
    for (int type = 0; type < QV_D3D11_VERTEX_TYPE_COUNT; ++type) {
        D3D11_INPUT_ELEMENT_DESC elements[QV_D3D11_VERTEX_ELEMENT_MAX];
        const int count = ElementCount(D3D11VertexTypes[type].Elements);
        for (int i = 0; i < count; ++i) {
            // The elements are copied because the shared table is constant and must keep its
            // original format.
            elements[i] = D3D11VertexTypes[type].Elements[i];
            if (bgra && elements[i].Format == DXGI_FORMAT_R8G8B8A8_UNORM) elements[i].Format = DXGI_FORMAT_B8G8R8A8_UNORM;
        }
        const D3D11_SHADER_CODE &code = D3D11ShaderCode.Base[BaseStandardVS + type];
        if (ID3D11Device_CreateInputLayout(elements, static_cast<UINT>(count), code.Code, static_cast<SIZE_T>(code.Size),
                                           &D3D11Shaders.Layouts[type]) != S_OK) {
            D3D11Shaders.Layouts[type] = nullptr;
            Log_WriteUTF16(L"標準描画用の ID3D11InputLayout の作成に失敗\n");
            return -1;
        }
    }
    const struct {
        const D3D11_INPUT_ELEMENT_DESC *elements;
        UINT count;
        const wchar_t *failure;
    } transfers[2] = {
        {SimpleTransferElements, 3, L"単純転送用の ID3D11InputLayout の作成に失敗\n"},
        {SimpleTransfer8Elements, 9, L"テクスチャ座標8個の単純転送用の ID3D11InputLayout の作成に失敗\n"},
    };
    for (int i = 0; i < 2; ++i) {
        // The two simple transfer layouts pair with base entries 255 and 256 in the same order as
        // the rows above.
        const D3D11_SHADER_CODE &code = D3D11ShaderCode.Base[BaseSimpleTransferVS + i];
        if (ID3D11Device_CreateInputLayout(transfers[i].elements, transfers[i].count, code.Code,
                                           static_cast<SIZE_T>(code.Size), &D3D11Shaders.SimpleTransferLayouts[i]) != S_OK) {
            D3D11Shaders.SimpleTransferLayouts[i] = nullptr;
            Log_WriteUTF16(transfers[i].failure);
            return -1;
        }
    }
    Log_WriteUTF16(L"成功\n");
    return 0;
}

int Graphics_D3D11_InputLayout_ReleaseBuiltIn()
{
    if (!D3D11_IsDeviceValid()) return -1;
    ReleaseArray(D3D11Shaders.Layouts, QV_D3D11_VERTEX_TYPE_COUNT, ID3D11InputLayout_Release);
    ReleaseArray(D3D11Shaders.SimpleTransferLayouts, 2, ID3D11InputLayout_Release);
    return 0;
}

// Model layouts are created on demand and are not covered by
// Graphics_D3D11_InputLayout_ReleaseBuiltIn, so they need this call of their own.
int Graphics_D3D11_InputLayout_ReleaseModel()
{
    if (!D3D11_IsDeviceValid()) return -1;
    ReleaseArray(D3D11Shaders.ModelLayouts, 6, ID3D11InputLayout_Release);
    return 0;
}

int Graphics_D3D11_InputLayout_Model_Create(int tangent, int skinning)
{
    // Both arguments are checked before they form an index: two tangent choices times three
    // skinning levels fill the 6 slots, with tangent 1 and skinning 2 at slot 5.
    if (tangent < 0 || tangent > 1 || skinning < 0 || skinning > 2) return -1;
    // This is a reference to the slot, so creating the layout below stores it there directly, and
    // a later call with the same arguments returns at once.
    ID3D11InputLayout *&layout = D3D11Shaders.ModelLayouts[tangent * 3 + skinning];
    if (layout) return 0;
    if (!D3D11_IsDeviceValid()) return -1;
    // Matched against the per-vertex-lit vertex shader without light or fog of that format.
    const int entry = 630 + 80 * tangent + 160 * skinning;
    if (!Graphics_D3D11_ModelShaderCode_Load() ||
        Graphics_D3D11_CreateVertexShaderArray(D3D11ShaderCode.Model + entry, D3D11Shaders.ModelVS + entry, 1) != 0) {
        Log_PrintfUTF16(L"Graphics_D3D11_InputLayout_Model_Create で頂点シェーダーの作成に失敗しました");
        return -1;
    }
    // Twelve places are exactly enough for the fullest format: 6 common elements, 2 for the
    // tangent frame and 2 for each of two skinning sets.
    D3D11_INPUT_ELEMENT_DESC elements[12] = {
        Element("POSITION", 0, F3, 0),  Element("NORMAL", 0, F3, 12),   Element("COLOR", 0, COLOUR, 24),
        Element("COLOR", 1, COLOUR, 28), Element("TEXCOORD", 0, F4, 32), Element("TEXCOORD", 1, F4, 48)};
    UINT count = 6, offset = 64;
    if (tangent) {
        elements[count++] = Element("TANGENT", 0, F3, 64);
        elements[count++] = Element("BINORMAL", 0, F3, 76);
        offset = 88;
    }
    // Each set takes 20 bytes, 4 byte-sized indices and then 4 float weights. With a tangent frame
    // the sets start at 88 and 108, and the vertex ends at 128.
    for (int set = 0; set < skinning; ++set, offset += 20) {
        elements[count++] = Element("BLENDINDICES", set, DXGI_FORMAT_R8G8B8A8_UINT, offset);
        elements[count++] = Element("BLENDWEIGHT", set, F4, offset + 4);
    }
    const D3D11_SHADER_CODE &code = D3D11ShaderCode.Model[entry];
    if (ID3D11Device_CreateInputLayout(elements, count, code.Code, static_cast<SIZE_T>(code.Size), &layout) != S_OK) {
        layout = nullptr;
        return -1;
    }
    return 0;
}
