// Device creation: the DXGI factory, the adapter list, the device and its feature level, the format
// table chosen for the front end's texture classes, the colour formats of DXGI formats and the
// multisample fitting.
#include "../QvGraphicsD3D11.h"

#include "../../QvASyncLoad.h"
#include "../../QvBaseImage.h"
#include "../../QvChar.h"
#include "../../QvLog.h"
#include "../QvWindow.h"

// Brings up the Direct3D 11 device and records what it can do. Creation runs in a fixed order: the
// factory, the adapter list, the device with its context, the main output window, and then the
// format table, which needs a live device to query. The table gives each texture class index a
// DXGI format by trying candidates against the device's support bits and falling back where none
// passes. Two helpers serve texture creation: one describes a DXGI format as a colour format, the
// other lowers a multisample request to what the device accepts, through the main thread if a
// loader thread asks.
D3D11_DEVICE_STATE D3D11Device;
// When set, this is called in place of the entry point looked up in the D3D11 module.
PFN_D3D11_CREATE_DEVICE D3D11_CreateDeviceOverride;

namespace {

// ---- Format names and the format table's rows ----

const wchar_t *FormatName(DXGI_FORMAT format)
{
    // Used for log text only. The block-compressed formats are absent because their rows carry
    // their own wording.
    switch (format) {
    case DXGI_FORMAT_R32G32B32A32_FLOAT: return L"DXGI_FORMAT_R32G32B32A32_FLOAT";
    case DXGI_FORMAT_R16G16B16A16_FLOAT: return L"DXGI_FORMAT_R16G16B16A16_FLOAT";
    case DXGI_FORMAT_R16G16B16A16_UNORM: return L"DXGI_FORMAT_R16G16B16A16_UNORM";
    case DXGI_FORMAT_R32G32_FLOAT: return L"DXGI_FORMAT_R32G32_FLOAT";
    case DXGI_FORMAT_R8G8B8A8_UNORM: return L"DXGI_FORMAT_R8G8B8A8_UNORM";
    case DXGI_FORMAT_R16G16_FLOAT: return L"DXGI_FORMAT_R16G16_FLOAT";
    case DXGI_FORMAT_R16G16_UNORM: return L"DXGI_FORMAT_R16G16_UNORM";
    case DXGI_FORMAT_D32_FLOAT: return L"DXGI_FORMAT_D32_FLOAT";
    case DXGI_FORMAT_R32_FLOAT: return L"DXGI_FORMAT_R32_FLOAT";
    case DXGI_FORMAT_D24_UNORM_S8_UINT: return L"DXGI_FORMAT_D24_UNORM_S8_UINT";
    case DXGI_FORMAT_R8G8_UNORM: return L"DXGI_FORMAT_R8G8_UNORM";
    case DXGI_FORMAT_R16_FLOAT: return L"DXGI_FORMAT_R16_FLOAT";
    case DXGI_FORMAT_D16_UNORM: return L"DXGI_FORMAT_D16_UNORM";
    case DXGI_FORMAT_R16_UNORM: return L"DXGI_FORMAT_R16_UNORM";
    case DXGI_FORMAT_R8_UNORM: return L"DXGI_FORMAT_R8_UNORM";
    case DXGI_FORMAT_B5G6R5_UNORM: return L"DXGI_FORMAT_B5G6R5_UNORM";
    case DXGI_FORMAT_B5G5R5A1_UNORM: return L"DXGI_FORMAT_B5G5R5A1_UNORM";
    case DXGI_FORMAT_B8G8R8X8_UNORM: return L"DXGI_FORMAT_B8G8R8X8_UNORM";
    case DXGI_FORMAT_B4G4R4A4_UNORM: return L"DXGI_FORMAT_B4G4R4A4_UNORM";
    default: return L"DXGI_FORMAT_UNKNOWN";
    }
}

// What the device must support for a candidate to be taken. TEST_NONE accepts it without asking.
enum FormatTest { TEST_NONE, TEST_TEXTURE, TEST_DEPTH, TEST_RENDER_TARGET };

// One class of the table: candidates tried in order, else the fallback (a format, or the choice made
// for another index). Its log names the choice ("%s") or, with no choice at all, says so.
struct FormatRow {
    int index;
    FormatTest test;
    // Unused places are zero, which is DXGI_FORMAT_UNKNOWN, and the first of them ends the list.
    DXGI_FORMAT candidates[4];
    DXGI_FORMAT fallback;
    // Must name a class that has already been chosen, since its entry is read from the table while
    // this row is handled.
    int fallbackIndex;  // -1: none
    const wchar_t *chosenLine;
    const wchar_t *missingLine;
};

constexpr DXGI_FORMAT RGBA8 = DXGI_FORMAT_R8G8B8A8_UNORM, RGBA16 = DXGI_FORMAT_R16G16B16A16_UNORM,
                      RGBA16F = DXGI_FORMAT_R16G16B16A16_FLOAT, RGBA32F = DXGI_FORMAT_R32G32B32A32_FLOAT,
                      NONE = DXGI_FORMAT_UNKNOWN;

// Order matters. Class 7 falls back on the choice made for 6, and the block-compressed rows later
// fall back on 9 and 10, so those must be settled first. The rows without a log line are decided
// silently.
const FormatRow ColourRows[] = {
    {6, TEST_TEXTURE, {DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_B5G5R5A1_UNORM}, RGBA8, -1,
     L"16bit カラーフォーマットは %s です", nullptr},
    {7, TEST_TEXTURE, {DXGI_FORMAT_B8G8R8X8_UNORM}, NONE, 6, L"32bit カラーフォーマットは %s です", nullptr},
    {8, TEST_TEXTURE, {DXGI_FORMAT_B4G4R4A4_UNORM}, RGBA8, -1, L"アルファ付き 16bit カラーフォーマットは %s です", nullptr},
    {9, TEST_NONE, {RGBA8}, NONE, -1, L"アルファ付き 32bit カラーフォーマットは %s です", nullptr},
    {10, TEST_TEXTURE, {DXGI_FORMAT_B5G5R5A1_UNORM}, RGBA8, -1, L"アルファテスト用 16bit カラーフォーマットは %s です",
     nullptr},
    {11, TEST_NONE, {RGBA8}, NONE, -1, L"アルファテスト用 32bit カラーフォーマットは %s です", nullptr},
    {0, TEST_NONE, {RGBA8}, NONE, -1, nullptr, nullptr},
    {1, TEST_NONE, {RGBA8}, NONE, -1, nullptr, nullptr},
    {2, TEST_NONE, {RGBA8}, NONE, -1, nullptr, nullptr},
    {3, TEST_NONE, {RGBA8}, NONE, -1, nullptr, nullptr},
    {4, TEST_NONE, {RGBA8}, NONE, -1, nullptr, nullptr},
    {5, TEST_NONE, {RGBA8}, NONE, -1, nullptr, nullptr},
};

// The block-compressed classes log "usable" or "not usable" instead of the format taken.
struct BlockRow {
    // Where the format goes in the table of texture formats.
    int index;
    DXGI_FORMAT format;  // NONE: never usable
    // Class whose format is used when this one is not usable, so the entry still names an
    // uncompressed format.
    int fallbackIndex;
    const wchar_t *name;
    const wchar_t *usableText;
};

// The second and fourth rows have no DXGI format of their own and always take the fallback. Class
// 12 falls back on the 16-bit alpha test format of class 10, the others on the 32-bit alpha format
// of class 9.
const BlockRow BlockRows[] = {
    {12, DXGI_FORMAT_BC1_UNORM, 10, L"ＤＸＴ１", L" DXGI_FORMAT_BC1_UNORM です"},
    {13, NONE, 9, L"ＤＸＴ２", nullptr},
    {14, DXGI_FORMAT_BC2_UNORM, 9, L"ＤＸＴ３", L" DXGI_FORMAT_BC2_UNORM です"},
    {15, NONE, 9, L"ＤＸＴ４", nullptr},
    {16, DXGI_FORMAT_BC3_UNORM, 9, L"ＤＸＴ５", L" DXGI_FORMAT_BC3_UNORM です"},
    {17, DXGI_FORMAT_BC7_UNORM, 9, L"BC7_UNORM ", L" DXGI_FORMAT_BC7_UNORM です"},
    {18, DXGI_FORMAT_BC7_UNORM_SRGB, 9, L"BC7_UNORM_SRGB ", L" DXGI_FORMAT_BC7_UNORM_SRGB です"},
};

// Classes 24 to 34 are only sampled, while 35 to 48 must also be render targets. Candidates begin
// with the closest match and go on to formats with more channels or another precision. There is no
// fallback, so a class with no supported candidate stays DXGI_FORMAT_UNKNOWN and logs its missing
// line.
const FormatRow ChannelRows[] = {
    {24, TEST_TEXTURE, {RGBA16}, NONE, -1, L"ABGR 整数 16 ビット型カラーフォーマットは %s です",
     L"使用できる ABGR 整数 16 ビット型カラーフォーマットがありませんでした\n"},
    {25, TEST_TEXTURE, {RGBA16F}, NONE, -1, L"ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です",
     L"使用できるABGR 浮動小数点 16 ビット型カラーフォーマットがありませんでした\n"},
    {26, TEST_TEXTURE, {RGBA32F, RGBA16F}, NONE, -1, L"ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です",
     L"使用できるABGR 浮動小数点 32 ビット型カラーフォーマットがありませんでした\n"},
    {27, TEST_TEXTURE, {DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8G8_UNORM, RGBA8}, NONE, -1,
     L"１チャンネル整数 8 ビット型カラーフォーマットは %s です",
     L"使用できる１チャンネル整数 8 ビット型カラーフォーマットがありませんでした\n"},
    {28, TEST_TEXTURE, {DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16G16_UNORM, RGBA16}, NONE, -1,
     L"１チャンネル整数 16 ビット型カラーフォーマットは %s です",
     L"使用できる１チャンネル整数 16 ビット型カラーフォーマットがありませんでした\n"},
    {29, TEST_TEXTURE, {DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16G16_FLOAT, RGBA16F, RGBA32F}, NONE, -1,
     L"１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     L"使用できる１チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした\n"},
    {30, TEST_TEXTURE, {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32G32_FLOAT, RGBA32F, RGBA16F}, NONE, -1,
     L"１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     L"使用できる１チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした\n"},
    {31, TEST_TEXTURE, {DXGI_FORMAT_R8G8_UNORM, RGBA8}, NONE, -1, L"２チャンネル整数 8 ビット型カラーフォーマットは %s です",
     L"使用できる２チャンネル整数 8 ビット型カラーフォーマットがありませんでした\n"},
    {32, TEST_TEXTURE, {DXGI_FORMAT_R16G16_UNORM, RGBA16}, NONE, -1,
     L"２チャンネル整数 16 ビット型カラーフォーマットは %s です",
     L"使用できる２チャンネル整数 16 ビット型カラーフォーマットがありませんでした\n"},
    {33, TEST_TEXTURE, {DXGI_FORMAT_R16G16_FLOAT, RGBA16F, RGBA32F}, NONE, -1,
     L"２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     L"使用できる２チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした\n"},
    {34, TEST_TEXTURE, {DXGI_FORMAT_R32G32_FLOAT, RGBA32F, RGBA16F}, NONE, -1,
     L"２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     L"使用できる２チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした\n"},
    {35, TEST_RENDER_TARGET, {DXGI_FORMAT_B5G6R5_UNORM, DXGI_FORMAT_B8G8R8X8_UNORM, RGBA8}, NONE, -1,
     L"描画用 16bit カラーフォーマットは %s です", L"使用できる 16bit 描画可能カラーフォーマットが見つかりませんでした\n"},
    {36, TEST_RENDER_TARGET, {DXGI_FORMAT_B8G8R8X8_UNORM, RGBA8}, NONE, -1, L"描画用 32bit カラーフォーマットは %s です",
     L"使用できる 32bit 描画可能カラーフォーマットが見つかりませんでした\n"},
    {37, TEST_RENDER_TARGET, {RGBA8}, NONE, -1, L"描画用アルファ付き 32bit カラーフォーマットは %s です",
     L"使用できるアルファ付き 32bit 描画可能カラーフォーマットが見つかりませんでした\n"},
    {38, TEST_RENDER_TARGET, {RGBA16}, NONE, -1, L"描画用 ABGR 整数 16 ビット型カラーフォーマットは %s です",
     L"使用できる描画用 ABGR 整数 16 ビット型カラーフォーマットがありませんでした\n"},
    {39, TEST_RENDER_TARGET, {RGBA16F}, NONE, -1, L"描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です",
     L"使用できる描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットがありませんでした\n"},
    {40, TEST_RENDER_TARGET, {RGBA32F, RGBA16F}, NONE, -1, L"描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です",
     L"使用できる描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットがありませんでした\n"},
    {41, TEST_RENDER_TARGET, {DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8G8_UNORM, RGBA8}, NONE, -1,
     L"描画用１チャンネル整数 8 ビット型カラーフォーマットは %s です",
     L"使用できる描画用１チャンネル整数 8 ビット型カラーフォーマットがありませんでした\n"},
    {42, TEST_RENDER_TARGET, {DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16G16_UNORM, RGBA16}, NONE, -1,
     L"描画用１チャンネル整数 16 ビット型カラーフォーマットは %s です",
     L"使用できる描画用１チャンネル整数 16 ビット型カラーフォーマットがありませんでした\n"},
    {43, TEST_RENDER_TARGET, {DXGI_FORMAT_R16_FLOAT, DXGI_FORMAT_R16G16_FLOAT, RGBA16F, RGBA32F}, NONE, -1,
     L"描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     L"使用できる描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした\n"},
    {44, TEST_RENDER_TARGET, {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32G32_FLOAT, RGBA32F, RGBA16F}, NONE, -1,
     L"描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     L"使用できる描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした\n"},
    {45, TEST_RENDER_TARGET, {DXGI_FORMAT_R8G8_UNORM, RGBA8}, NONE, -1,
     L"描画用２チャンネル整数 8 ビット型カラーフォーマットは %s です",
     L"使用できる描画用２チャンネル整数 8 ビット型カラーフォーマットがありませんでした\n"},
    {46, TEST_RENDER_TARGET, {DXGI_FORMAT_R16G16_UNORM, RGBA16}, NONE, -1,
     L"描画用２チャンネル整数 16 ビット型カラーフォーマットは %s です",
     L"使用できる描画用２チャンネル整数 16 ビット型カラーフォーマットがありませんでした\n"},
    {47, TEST_RENDER_TARGET, {DXGI_FORMAT_R16G16_FLOAT, RGBA16F, RGBA32F}, NONE, -1,
     L"描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     L"使用できる描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットがありませんでした\n"},
    {48, TEST_RENDER_TARGET, {DXGI_FORMAT_R32G32_FLOAT, RGBA32F, RGBA16F}, NONE, -1,
     L"描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     L"使用できる描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした\n"},
};

bool Passes(D3D11_FORMAT_SUPPORT_QUERY query, DXGI_FORMAT format, FormatTest test)
{
    if (test == TEST_NONE) return true;
    UINT support = 0;
    // A failed query counts as no support, so the caller moves on to the next candidate.
    if (FAILED(query(format, &support))) return false;
    const UINT needed = test == TEST_TEXTURE ? D3D11_FORMAT_SUPPORT_TEXTURE2D
                      : test == TEST_DEPTH   ? D3D11_FORMAT_SUPPORT_DEPTH_STENCIL
                                             : D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_RENDER_TARGET;
    // Every needed bit must be present: a format that can be sampled but not rendered to fails the
    // render target test.
    return (support & needed) == needed;
}

void ChooseRow(D3D11_FORMAT_TABLE *table, D3D11_FORMAT_SUPPORT_QUERY query, const FormatRow &row)
{
    // NONE doubles as the mark for nothing found yet.
    DXGI_FORMAT chosen = NONE;
    for (DXGI_FORMAT candidate : row.candidates) {
        if (candidate == NONE) break;
        if (Passes(query, candidate, row.test)) {
            chosen = candidate;
            break;
        }
    }
    // The fallback is taken without a support test. For example, if B8G8R8X8 is refused for class
    // 7, it gets whatever class 6 received, such as B5G6R5.
    if (chosen == NONE) chosen = row.fallbackIndex >= 0 ? table->TextureFormats[row.fallbackIndex] : row.fallback;
    table->TextureFormats[row.index] = chosen;
    // A fallback is logged just like a candidate that passed, so the log shows the format really
    // in use.
    if (chosen != NONE && row.chosenLine) Log_PrintfUTF16(row.chosenLine, FormatName(chosen));
    if (chosen == NONE && row.missingLine) Log_WriteUTF16(row.missingLine);
}

// ---- Colour formats of DXGI formats ----

struct DxgiColorFormat {
    DXGI_FORMAT format;
    // Pixel size for formats described by colour masks. It is 0 for those described by channel
    // count and channel size instead.
    int bits;
    // Masks apply to the pixel read as a little-endian integer. R8G8B8A8 has red in its first
    // byte, hence the red mask 0x000000FF, while B8G8R8A8 has blue there.
    uint32_t red, green, blue, alpha;
    // Filled only where bits is 0: R16G16_FLOAT, for instance, has 2 channels of 16 bits and
    // isFloat set to 1.
    int channels, channelBits, isFloat;
};

const DxgiColorFormat DxgiColorFormats[] = {
    {DXGI_FORMAT_B5G6R5_UNORM, 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0},
    {DXGI_FORMAT_B5G5R5A1_UNORM, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, 0, 0, 0},
    {DXGI_FORMAT_B4G4R4A4_UNORM, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, 0, 0, 0},
    {DXGI_FORMAT_R8G8B8A8_UNORM, 32, 0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000, 0, 0, 0},
    {DXGI_FORMAT_B8G8R8X8_UNORM, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0, 0, 0, 0},
    {DXGI_FORMAT_B8G8R8A8_UNORM, 32, 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000, 0, 0, 0},
    {DXGI_FORMAT_R16G16B16A16_UNORM, 0, 0, 0, 0, 0, 4, 16, 0},
    {DXGI_FORMAT_R16G16B16A16_FLOAT, 0, 0, 0, 0, 0, 4, 16, 1},
    {DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0, 0, 0, 0, 4, 32, 1},
    {DXGI_FORMAT_R8_UNORM, 0, 0, 0, 0, 0, 1, 8, 0},
    {DXGI_FORMAT_R16_UNORM, 0, 0, 0, 0, 0, 1, 16, 0},
    {DXGI_FORMAT_R16_FLOAT, 0, 0, 0, 0, 0, 1, 16, 1},
    {DXGI_FORMAT_R32_FLOAT, 0, 0, 0, 0, 0, 1, 32, 1},
    {DXGI_FORMAT_R8G8_UNORM, 0, 0, 0, 0, 0, 2, 8, 0},
    {DXGI_FORMAT_R16G16_UNORM, 0, 0, 0, 0, 0, 2, 16, 0},
    {DXGI_FORMAT_R16G16_FLOAT, 0, 0, 0, 0, 0, 2, 16, 1},
    {DXGI_FORMAT_R32G32_FLOAT, 0, 0, 0, 0, 0, 2, 32, 1},
};
constexpr int DxgiColorFormatCount = sizeof DxgiColorFormats / sizeof DxgiColorFormats[0];

// Runs parallel to DxgiColorFormats: the same index means the same format.
COLOR_FORMAT ColorFormats[DxgiColorFormatCount];
int ColorFormatsBuilt;

// ---- Device creation helpers ----

typedef HRESULT(WINAPI *CREATE_DXGI_FACTORY2)(UINT flags, REFIID interfaceId, void **factory);
// The older entry points take no flags argument, so calling through the wrong type would shift the
// arguments.
typedef HRESULT(WINAPI *CREATE_DXGI_FACTORY)(REFIID interfaceId, void **factory);

// One way of making the factory: logs the look-up and the creation, "成功" or "失敗" each.
template <class Factory> Factory *TryFactory(const char *entry, const wchar_t *lookupLine,
                                             const wchar_t *createLine, REFIID interfaceId, bool withFlags)
{
    Log_WriteUTF16(lookupLine);
    // Looked up at run time because older Windows versions do not export the newer entry points; a
    // missing one is an ordinary failure and not a load error.
    void *address =
        D3D11Api.DXGIModule ? reinterpret_cast<void *>(GetProcAddress(D3D11Api.DXGIModule, entry)) : nullptr;
    if (!address) {
        Log_WriteUTF16(L"失敗\n");
        return nullptr;
    }
    Log_WriteUTF16(L"成功\n");
    Log_WriteUTF16(createLine);
    void *factory = nullptr;
    // withFlags must agree with the entry name, and interfaceId with Factory, because the result
    // comes back as an untyped pointer and is cast without a check.
    const HRESULT result = withFlags ? reinterpret_cast<CREATE_DXGI_FACTORY2>(address)(0, interfaceId, &factory)
                                     : reinterpret_cast<CREATE_DXGI_FACTORY>(address)(interfaceId, &factory);
    if (FAILED(result) || !factory) {
        Log_WriteUTF16(L"失敗\n");
        return nullptr;
    }
    Log_WriteUTF16(L"成功\n");
    return static_cast<Factory *>(factory);
}

template <class T> void ReleaseAndClear(T **object)
{
    // Clearing the pointer after the release lets this run on objects that were never made or are
    // already gone.
    if (!*object) return;
    (*object)->Release();
    *object = nullptr;
}

}  // namespace

// ---- Factory, adapters and device ----

int DXGI_SetupFactory()
{
    // Any earlier factory goes first, so a repeated call does not leak it.
    DXGI_ReleaseFactory();
    // The newest interface is tried first. Factory always receives the result, and the pointer of
    // the matching version is set beside it, so other code can tell which features are available.
    if (IDXGIFactory2 *factory2 = TryFactory<IDXGIFactory2>("CreateDXGIFactory2",
                                                            L"API CreateDXGIFactory2 のアドレスを取得します.... ",
                                                            L"IDXGIFactory2 を作成します.... ", __uuidof(IDXGIFactory2), true)) {
        D3D11Api.Factory = factory2;
        D3D11Api.Factory2 = factory2;
        return 0;
    }
    if (IDXGIFactory1 *factory1 = TryFactory<IDXGIFactory1>("CreateDXGIFactory1",
                                                            L"API CreateDXGIFactory1 のアドレスを取得します.... ",
                                                            L"IDXGIFactory1 を作成します.... ", __uuidof(IDXGIFactory1), false)) {
        D3D11Api.Factory = factory1;
        D3D11Api.Factory1 = factory1;
        return 0;
    }
    D3D11Api.Factory = TryFactory<IDXGIFactory>("CreateDXGIFactory", L"API CreateDXGIFactory のアドレスを取得します.... ",
                                                L"IDXGIFactory を作成します.... ", __uuidof(IDXGIFactory), false);
    // Only when all three ways have failed is there no factory, and device creation then stops.
    return D3D11Api.Factory ? 0 : -1;
}

int Graphics_D3D11_LogAdapters()
{
    // The list is made once and kept, so a device rebuild neither repeats the enumeration nor logs
    // it again.
    if (D3D11Device.AdaptersListed) return 0;
    Log_WriteUTF16(L"IDXGIAdapter を列挙\n");
    int count = 0;
    IDXGIAdapter *adapter = nullptr;
    // Ends at the first index the factory refuses, or when the fixed array is full.
    while (count < QV_D3D11_MAX_ADAPTERS && SUCCEEDED(IDXGIFactory_EnumAdapters(count, &adapter)) && adapter) {
        D3D11_ADAPTER_INFO &info = D3D11Device.Adapters[count];
        IDXGIAdapter_GetDesc(adapter, &info.Desc);
        Log_PrintfUTF16(L"\tAdapter No.%d Desc:%s", count, info.Desc.Description);
        info.OutputCount = 0;
        IDXGIOutput *output = nullptr;
        // OutputCount is both the index asked for and the number stored so far, so it is raised
        // only after the output's description has been written.
        while (info.OutputCount < QV_D3D11_MAX_ADAPTER_OUTPUTS &&
               SUCCEEDED(IDXGIAdapter_EnumOutputs(adapter, info.OutputCount, &output)) && output) {
            IDXGIOutput_GetDesc(output, &info.Outputs[info.OutputCount]);
            Log_PrintfUTF16(L"\t\tOutput Device No.%d Name:%s", info.OutputCount,
                            info.Outputs[info.OutputCount].DeviceName);
            IUnknown_Release(output);
            output = nullptr;
            ++info.OutputCount;
        }
        // Only the descriptions are kept; each adapter and output is released as soon as it has
        // been read.
        IUnknown_Release(adapter);
        adapter = nullptr;
        ++count;
    }
    D3D11Device.AdapterCount = count;
    D3D11Device.AdaptersListed = 1;
    return 0;
}

int D3D11_SetupDevice()
{
    // The module has to be loaded even when an override supplies the creation function.
    if (!D3D11Api.D3D11Module) return -1;
    if (GetWindowedFlag()) SetDesktopComposition(1);
    Log_WriteUTF16(L"API D3D11CreateDevice のアドレスを取得します.... ");
    const PFN_D3D11_CREATE_DEVICE create =
        D3D11_CreateDeviceOverride ? D3D11_CreateDeviceOverride
                                   : reinterpret_cast<PFN_D3D11_CREATE_DEVICE>(reinterpret_cast<void *>(
                                         GetProcAddress(D3D11Api.D3D11Module, "D3D11CreateDevice")));
    if (!create) {
        Log_WriteUTF16(L"失敗\n");
        return -1;
    }
    Log_WriteUTF16(L"成功\n");
    // Stays false on every failing path, so the clean-up below is written only once.
    bool made = false;
    Log_WriteUTF16(L"IDXGIAdapter を取得します.... ");
    if (SUCCEEDED(IDXGIFactory_EnumAdapters(0, &D3D11Api.Adapter)) && D3D11Api.Adapter) {
        Log_WriteUTF16(L"成功\n");
        Log_WriteUTF16(L"Direct3D 11 FeatureLevel 11_0 以上を対象とします\n");
        Log_WriteUTF16(L"ID3D11Device オブジェクトを取得します.... ");
        // Highest first, because the runtime takes the first level in the list that the adapter
        // supports.
        static const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0};
        D3D_FEATURE_LEVEL obtained = D3D_FEATURE_LEVEL(0);
        // An explicit adapter requires D3D_DRIVER_TYPE_UNKNOWN; naming a hardware type together
        // with it is refused. The single-threaded flag turns off the runtime's own locking, so
        // device calls must not overlap, which is why loader threads hand theirs to the main
        // thread.
        HRESULT result = create(D3D11Api.Adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, D3D11_CREATE_DEVICE_SINGLETHREADED,
                                levels, 2, D3D11_SDK_VERSION, &D3D11Api.Device, &obtained, &D3D11Api.Context);
        // Runtimes that do not know 11_1 refuse the whole list: they still make an 11_0 device.
        if (result == E_INVALIDARG)
            result = create(D3D11Api.Adapter, D3D_DRIVER_TYPE_UNKNOWN, nullptr, D3D11_CREATE_DEVICE_SINGLETHREADED,
                            levels + 1, 1, D3D11_SDK_VERSION, &D3D11Api.Device, &obtained, &D3D11Api.Context);
        // Success needs both objects: a device without its context is treated as a failure and
        // released below.
        if (SUCCEEDED(result) && D3D11Api.Device && D3D11Api.Context) {
            Log_WriteUTF16(L"成功\n");
            D3D11Device.FeatureLevel = obtained;
            made = true;
        }
    }
    if (!made) {
        // Completes whichever log line is still open, that of the adapter or that of the device.
        Log_WriteUTF16(L"失敗\n");
        ReleaseAndClear(&D3D11Api.Context);
        ReleaseAndClear(&D3D11Api.Device);
        ReleaseAndClear(&D3D11Api.Adapter);
        ReleaseAndClear(&D3D11Api.DXGIDevice1);
        return -1;
    }
    Log_WriteUTF16(L"IDXGIDevice1 を取得します.... ");
    if (FAILED(D3D11Api.Device->QueryInterface(__uuidof(IDXGIDevice1), reinterpret_cast<void **>(&D3D11Api.DXGIDevice1)))) {
        // This interface serves only to set the frame latency here, so lacking it does not make
        // the device creation fail.
        D3D11Api.DXGIDevice1 = nullptr;
        Log_WriteUTF16(L"失敗\n");
        return 0;
    }
    Log_WriteUTF16(L"成功\n");
    // Lets only one frame queue up for the GPU, which shortens the delay between input and
    // picture. The DXGI default is three.
    D3D11Api.DXGIDevice1->SetMaximumFrameLatency(1);
    Log_WriteUTF16(L"IDXGIDevice1->SetMaximunFrameLatency( 1 ); を実行しました\n");
    return 0;
}

int Graphics_D3D11_Device_Create()
{
    // Creation doubles as a rebuild: whatever an earlier device left is released before anything
    // new is made.
    D3D11_ReleaseDevice();
    // Each step needs the ones before it, and the first failure stops the chain. The output window
    // comes last because it needs a finished device.
    if (DXGI_SetupFactory() < 0 || Graphics_D3D11_LogAdapters() < 0 || D3D11_SetupDevice() < 0 ||
        Graphics_D3D11_OutputWindow_Add(GetDrawTargetWindow(), 1) < 0)
        return -1;
    D3D11OutputWindows.MainIndex = 0;
    // Display information is gathered only for full screen, and only if it is not there already.
    if (!GetWindowedFlag() && !GraphicsPlatform.Displays) Graphics_SetupDisplayInfo();

    GRAPHICS_STATE &g = GraphicsState;
    g.SeparateAlphaBlend = 1;
    g.BlendOperations = 1;
    g.SquareTexturesOnly = 0;
    g.PowerOfTwoTextures = 0;
    g.NonPowerOfTwoConditional = 1;
    // The largest index a 16-bit index buffer can hold.
    g.MaxVertexIndex = 0xFFFF;
    g.MaxPrimitiveCount = 0x7FFFFFFF;
    g.NoHalfPixelOffset = 1;
    g.VertexColorARGB = 1;
    g.VertexColorBGRA = 1;
    // These limits are not queried: feature level 11_0, the lowest level asked for, guarantees
    // 16384 texels per side and 8 render targets.
    g.MaxTextureWidth = g.MaxTextureHeight = g.MaxTextureSize = 16384;
    g.RenderTargetCount = 8;
    D3D11State.DrawStateChanged = 1;

    // Device creation uses adapter 0, so its description is the one that names the device.
    const wchar_t *description = D3D11Device.AdapterCount > 0 ? D3D11Device.Adapters[0].Desc.Description : L"";
    Log_PrintfUTF16(L"Graphics Device:%s", description);
    // The bound is in characters, not bytes, and is right only while DeviceName is an array and
    // not a pointer.
    WideStringCopyBounded(g.DeviceName, sizeof g.DeviceName / sizeof(wchar_t), description);

    // Any screen depth other than 32 counts as 16.
    Graphics_D3D11_Device_ChooseFormats(ID3D11Device_CheckFormatSupport, g.Screen.ColorBits == 32 ? 32 : 16);
    Log_PrintfUTF16(L"使用する機能レベル:%s", D3D11Device.FeatureLevel == D3D_FEATURE_LEVEL_11_1
                                                      ? L"D3D_FEATURE_LEVEL_11_1"
                                                      : L"D3D_FEATURE_LEVEL_11_0");
    Log_PrintfUTF16(L"同時にレンダリングできるバッファの数:%d", g.RenderTargetCount);
    Log_PrintfUTF16(L"最大テクスチャサイズ　幅:%d 高さ:%d", g.MaxTextureWidth, g.MaxTextureHeight);
    // The result is not needed: the call builds the colour format table now, so later look-ups
    // find it filled.
    Graphics_D3D11_GetDXGIFormatColorFormat(DXGI_FORMAT_R8G8B8A8_UNORM);
    return 0;
}

// ---- Formats ----

int Graphics_D3D11_Device_ChooseFormats(D3D11_FORMAT_SUPPORT_QUERY query, int screenBits)
{
    D3D11_FORMAT_TABLE &table = D3D11Device.Formats;
    // Starts from an empty table, so no choice made for an earlier device survives.
    table = D3D11_FORMAT_TABLE();
    table.ScreenFormat = RGBA8;
    Log_PrintfUTF16(L"画面のフォーマットは %s です", FormatName(table.ScreenFormat));

    // Depth index 0 is the 16-bit class, taken without a query because the others fall back on it.
    table.DepthTextureFormats[0] = table.DepthViewFormats[0] = DXGI_FORMAT_D16_UNORM;
    Log_PrintfUTF16(L"16bit Zバッファフォーマットは %s です", FormatName(table.DepthViewFormats[0]));
    if (Passes(query, DXGI_FORMAT_D24_UNORM_S8_UINT, TEST_DEPTH)) {
        // The texture is typeless and only the view is typed, which allows the same memory to be
        // read through a shader view as well as used as a depth buffer.
        table.DepthTextureFormats[1] = DXGI_FORMAT_R24G8_TYPELESS;
        table.DepthViewFormats[1] = DXGI_FORMAT_D24_UNORM_S8_UINT;
    } else {
        // Texture and view formats are copied as a pair, since a view must belong to the same
        // format family as its texture.
        table.DepthTextureFormats[1] = table.DepthTextureFormats[0];
        table.DepthViewFormats[1] = table.DepthViewFormats[0];
    }
    Log_PrintfUTF16(L"24bit Zバッファフォーマットは %s です", FormatName(table.DepthViewFormats[1]));
    if (Passes(query, DXGI_FORMAT_D32_FLOAT, TEST_DEPTH)) {
        table.DepthTextureFormats[2] = DXGI_FORMAT_R32_TYPELESS;
        table.DepthViewFormats[2] = DXGI_FORMAT_D32_FLOAT;
    } else {
        // Takes the result of the 24-bit class, which may itself be the 16-bit one. If neither D32
        // nor D24S8 passes, all three classes are D16.
        table.DepthTextureFormats[2] = table.DepthTextureFormats[1];
        table.DepthViewFormats[2] = table.DepthViewFormats[1];
    }
    Log_PrintfUTF16(L"32bit Zバッファフォーマットは %s です", FormatName(table.DepthViewFormats[2]));

    // The three tables must run in this order: the block rows read entries written by the colour
    // rows, and the screen entry below reads entries 35 and 36 from the channel rows.
    for (const FormatRow &row : ColourRows) ChooseRow(&table, query, row);
    for (const BlockRow &row : BlockRows) {
        // A row without a format never reaches the query.
        const bool usable = row.format != NONE && Passes(query, row.format, TEST_TEXTURE);
        table.TextureFormats[row.index] = usable ? row.format : table.TextureFormats[row.fallbackIndex];
        Log_PrintfUTF16(L"%sテクスチャフォーマットは%s", row.name, usable ? row.usableText : L"使えません");
    }
    for (const FormatRow &row : ChannelRows) ChooseRow(&table, query, row);
    // The render target class that matches the screen depth: 32 bits copies entry 36, anything
    // else entry 35.
    table.TextureFormats[49] = table.TextureFormats[screenBits == 32 ? 36 : 35];
    table.TextureFormats[50] = DXGI_FORMAT_R8_UNORM;
    return 0;
}

const COLOR_FORMAT *Graphics_D3D11_GetDXGIFormatColorFormat(DXGI_FORMAT format)
{
    // Built on first use and then kept for good, since it depends only on the constant table and
    // not on a device.
    if (!ColorFormatsBuilt) {
        for (int i = 0; i < DxgiColorFormatCount; ++i) {
            const DxgiColorFormat &f = DxgiColorFormats[i];
            SetupColorFormat(&ColorFormats[i], f.bits, f.red, f.green, f.blue, f.alpha, f.channels, f.channelBits,
                             f.isFloat);
        }
        ColorFormatsBuilt = 1;
    }
    for (int i = 0; i < DxgiColorFormatCount; ++i)
        if (DxgiColorFormats[i].format == format) return &ColorFormats[i];
    // A format missing from the table, such as a block-compressed or depth format, gives null, so
    // callers must check.
    return nullptr;
}

// ---- Multisampling ----

int D3D11_AdjustMultisampleSetting(DXGI_FORMAT format, UINT *count, UINT *quality)
{
    // Quality levels of a format at the current count; 0 when the device refuses the count.
    auto levels = [&](DXGI_FORMAT tested) {
        UINT found = 0;
        // Reads the count through the caller's pointer, so each pass of the loop below tests the
        // lowered value. Without a device every count is refused and the result is no
        // multisampling.
        if (!D3D11Api.Device || FAILED(D3D11Api.Device->CheckMultisampleQualityLevels(tested, *count, &found)))
            return 0u;
        return found;
    };
    // The count comes down until the colour format and the depth buffer both take it, and the quality
    // levels are those of that count: a higher count's levels may not exist at a lower one.
    UINT colourLevels = 0, depthLevels = 0;
    // The depth buffer is asked only if the colour format took the count. Whenever the loop stops
    // above 1, both level numbers are therefore non-zero and belong to the same count.
    while (*count > 1 && ((colourLevels = levels(format)) == 0 || (depthLevels = levels(DXGI_FORMAT_D16_UNORM)) == 0))
        --*count;
    // A count of 0 also ends up here and becomes 1.
    if (*count <= 1) {
        *count = 1;
        *quality = 0;
        return 0;
    }
    // Valid qualities run from 0 to levels - 1. If 8 samples are refused but at 4 the colour
    // format has 17 levels and the depth buffer 5, the count becomes 4 and a requested quality of
    // 10 becomes 4. Both numbers are at least 1 here, so the subtraction cannot wrap.
    const UINT highest = (colourLevels < depthLevels ? colourLevels : depthLevels) - 1;
    if (*quality > highest) *quality = highest;
    return 0;
}

int D3D11_AdjustMultisampleSetting_ViaMainThread(DXGI_FORMAT format, UINT *count, UINT *quality, int loaderThread)
{
    // On the main thread the device can be asked directly.
    if (!loaderThread) return D3D11_AdjustMultisampleSetting(format, count, quality);
    ASYNC_MAIN_THREAD_REQUEST request = {};
    request.function = D3D11_AdjustMultisampleSetting_MainThreadBody;
    request.arguments[0] = static_cast<uintptr_t>(format);
    // The pointers themselves are passed, so the results land in the caller's variables. These
    // must stay alive until the main thread has run the request.
    request.arguments[1] = reinterpret_cast<uintptr_t>(count);
    request.arguments[2] = reinterpret_cast<uintptr_t>(quality);
    return ASyncLoad_RequestMainThreadCall(&request);
}

int D3D11_AdjustMultisampleSetting_MainThreadBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    // Unpacks the arguments in the order in which the request was filled: format, count, quality.
    return D3D11_AdjustMultisampleSetting(static_cast<DXGI_FORMAT>(request->arguments[0]),
                                          reinterpret_cast<UINT *>(request->arguments[1]),
                                          reinterpret_cast<UINT *>(request->arguments[2]));
}
