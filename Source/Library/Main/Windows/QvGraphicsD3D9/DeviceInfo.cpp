// What the device can do: device creation with its screen-mode fallbacks, the capabilities handed to
// the front end, the D3DFORMAT chosen for every texture format index (each choice logged, so that a
// log shows the whole adapter profile) and the measurement that decides how the screen is read back.
#include "../QvGraphicsD3D9.h"

#include "../../QvChar.h"
#include "../../QvLog.h"
#include "../../QvMemImg.h"
#include "../QvSystemWin.h"
#include "../QvWinAPI.h"
#include "../QvWindow.h"

#include <cstring>

namespace {

// Brings up the device and records what it can do, so that later code can read tables and flags
// instead of asking Direct3D again. Creation is tried with the requested settings and then with
// simpler ones, after which capabilities, depth formats and texture formats are read in that
// order. The format tests depend on the display format taken from the back buffer, so that has to
// be known first. Results go into D3D9Device and, for the front end, into GraphicsState. At the
// end two ways of reading the screen are timed and the faster one is chosen, and a separate lookup
// describes the pixel layout of a format.
constexpr UINT Adapter = 0;
// Builds the four-character code that Direct3D uses as the format value, so the digit has to be
// passed as a character: '1' gives D3DFMT_DXT1.
constexpr D3DFORMAT DXT(char n) { return static_cast<D3DFORMAT>(MAKEFOURCC('D', 'X', 'T', n)); }

// The names serve the log alone. A format without a case still yields a string and not null, so
// the result can go straight into a %s.
const wchar_t *FormatName(D3DFORMAT format)
{
    switch (static_cast<int>(format)) {
    case D3DFMT_A8R8G8B8: return L"D3DFMT_A8R8G8B8";
    case D3DFMT_X8R8G8B8: return L"D3DFMT_X8R8G8B8";
    case D3DFMT_R5G6B5: return L"D3DFMT_R5G6B5";
    case D3DFMT_X1R5G5B5: return L"D3DFMT_X1R5G5B5";
    case D3DFMT_A1R5G5B5: return L"D3DFMT_A1R5G5B5";
    case D3DFMT_A4R4G4B4: return L"D3DFMT_A4R4G4B4";
    case D3DFMT_G16R16: return L"D3DFMT_G16R16";
    case D3DFMT_A16B16G16R16: return L"D3DFMT_A16B16G16R16";
    case D3DFMT_L8: return L"D3DFMT_L8";
    case D3DFMT_A8L8: return L"D3DFMT_A8L8";
    case D3DFMT_D32: return L"D3DFMT_D32";
    case D3DFMT_D24X8: return L"D3DFMT_D24X8";
    case D3DFMT_D16: return L"D3DFMT_D16";
    case D3DFMT_L16: return L"D3DFMT_L16";
    case D3DFMT_R16F: return L"D3DFMT_R16F";
    case D3DFMT_G16R16F: return L"D3DFMT_G16R16F";
    case D3DFMT_A16B16G16R16F: return L"D3DFMT_A16B16G16R16F";
    case D3DFMT_R32F: return L"D3DFMT_R32F";
    case D3DFMT_G32R32F: return L"D3DFMT_G32R32F";
    case D3DFMT_A32B32G32R32F: return L"D3DFMT_A32B32G32R32F";
    default: return L"";
    }
}

// One chain of the texture-format table: the formats tried in order, the log line of the choice and
// the message when none passes. AbgrName logs format 21 under the ABGR name.
struct FormatChain {
    // The slot of D3D9Device.TextureFormats that receives the choice, so it must stay below
    // QV_D3D9_TEXTURE_FORMAT_COUNT.
    int Index;
    // Best choice first. Slots left out of the initialiser are 0, which ends the chain early; a
    // chain of four uses the array in full.
    D3DFORMAT Formats[4];
    const wchar_t *Line;
    // May be null, as for index 7, whose failure is covered by the format of index 6 and so is not
    // reported.
    const wchar_t *None;
    // Non-zero asks for a format that can be a render target and not just a texture; the same
    // format may pass one test and fail the other.
    int Drawable;
    int AbgrName;
};

// A chain here may fail without stopping start-up: its slot stays 0 and the reason is logged.
// Later entries of a chain hold at least the channels asked for, with more memory or a different
// precision, as with index 29, which goes from R16F to two and then four channels.
const FormatChain OptionalChains[] = {
    {24, {D3DFMT_A16B16G16R16}, L"ABGR 整数 16 ビット型カラーフォーマットは %s です",
     L"使用できるABGR整数16ビット型カラーフォーマットがありませんでした\n", 0, 0},
    {25, {D3DFMT_A16B16G16R16F}, L"ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です",
     L"使用できるABGR浮動小数点16ビット型カラーフォーマットがありませんでした\n", 0, 0},
    {26, {D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}, L"ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です",
     L"使用できるABGR浮動小数点32ビット型カラーフォーマットがありませんでした\n", 0, 0},
    {27, {D3DFMT_A8R8G8B8}, L"１チャンネル整数 8 ビット型カラーフォーマットは %s です",
     L"使用できる１チャンネル整数8ビット型カラーフォーマットがありませんでした\n", 0, 0},
    {28, {D3DFMT_G16R16, D3DFMT_A16B16G16R16}, L"１チャンネル整数 16 ビット型カラーフォーマットは %s です",
     L"使用できる１チャンネル整数16ビット型カラーフォーマットがありませんでした\n", 0, 0},
    {29, {D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F},
     L"１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     L"使用できる１チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n", 0, 0},
    {30, {D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
     L"１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     L"使用できる１チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n", 0, 0},
    {31, {D3DFMT_A8R8G8B8}, L"２チャンネル整数 8 ビット型カラーフォーマットは %s です",
     L"使用できる２チャンネル整数8ビット型カラーフォーマットがありませんでした\n", 0, 1},
    {32, {D3DFMT_G16R16, D3DFMT_A16B16G16R16}, L"２チャンネル整数 16 ビット型カラーフォーマットは %s です",
     L"使用できる２チャンネル整数16ビット型カラーフォーマットがありませんでした\n", 0, 0},
    {33, {D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F},
     L"２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     L"使用できる２チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n", 0, 0},
    {34, {D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
     L"２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     L"使用できる２チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n", 0, 0},
    // Index 35's chain depends on the display format; it is filled in at run time.
    {35, {}, L"描画用 16bit カラーフォーマットは %s です", L"使用できる描画用 16bit カラーフォーマットがありませんでした\n",
     1, 0},
    {36, {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_X1R5G5B5}, L"描画用 32bit カラーフォーマットは %s です",
     L"使用できる描画用 32bit カラーフォーマットがありませんでした\n", 1, 0},
    {37, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}, L"描画用アルファ付き 32bit カラーフォーマットは %s です",
     L"使用できる描画用アルファ付き 32bit カラーフォーマットがありませんでした\n", 1, 0},
    {38, {D3DFMT_A16B16G16R16}, L"描画用 ABGR 整数 16 ビット型カラーフォーマットは %s です",
     L"使用できる描画用ABGR整数16ビット型カラーフォーマットがありませんでした\n", 1, 0},
    {39, {D3DFMT_A16B16G16R16F}, L"描画用 ABGR 浮動小数点 16 ビット型カラーフォーマットは %s です",
     L"使用できる描画用ABGR浮動小数点16ビット型カラーフォーマットがありませんでした\n", 1, 0},
    {40, {D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F}, L"描画用 ABGR 浮動小数点 32 ビット型カラーフォーマットは %s です",
     L"使用できる描画用ABGR浮動小数点32ビット型カラーフォーマットがありませんでした\n", 1, 0},
    {41, {D3DFMT_L8, D3DFMT_A8L8, D3DFMT_A8R8G8B8}, L"描画用１チャンネル整数 8 ビット型カラーフォーマットは %s です",
     L"使用できる描画用１チャンネル整数8ビット型カラーフォーマットがありませんでした\n", 1, 0},
    {42, {D3DFMT_L16, D3DFMT_G16R16, D3DFMT_A16B16G16R16}, L"描画用１チャンネル整数 16 ビット型カラーフォーマットは %s です",
     L"使用できる描画用１チャンネル整数16ビット型カラーフォーマットがありませんでした\n", 1, 0},
    {43, {D3DFMT_R16F, D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F},
     L"描画用１チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     L"使用できる描画用１チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n", 1, 0},
    {44, {D3DFMT_R32F, D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
     L"描画用１チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     L"使用できる描画用１チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n", 1, 0},
    {45, {D3DFMT_A8L8, D3DFMT_A8R8G8B8}, L"描画用２チャンネル整数 8 ビット型カラーフォーマットは %s です",
     L"使用できる描画用２チャンネル整数8ビット型カラーフォーマットがありませんでした\n", 1, 1},
    {46, {D3DFMT_G16R16, D3DFMT_A16B16G16R16}, L"描画用２チャンネル整数 16 ビット型カラーフォーマットは %s です",
     L"使用できる描画用２チャンネル整数16ビット型カラーフォーマットがありませんでした\n", 1, 0},
    {47, {D3DFMT_G16R16F, D3DFMT_A16B16G16R16F, D3DFMT_A32B32G32R32F},
     L"描画用２チャンネル浮動小数点 16 ビット型カラーフォーマットは %s です",
     L"使用できる描画用２チャンネル浮動小数点16ビット型カラーフォーマットがありませんでした\n", 1, 0},
    {48, {D3DFMT_G32R32F, D3DFMT_A32B32G32R32F, D3DFMT_A16B16G16R16F},
     L"描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットは %s です",
     L"使用できる描画用２チャンネル浮動小数点32ビット型カラーフォーマットがありませんでした\n", 1, 0},
};

// The required chains: start-up fails when none of their formats passes.
const FormatChain RequiredChains[] = {
    {6, {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5}, L"16bit カラーフォーマットは %s です",
     L"使用できる 16bit カラーフォーマットが見つかりませんでした\n", 0, 0},
    {7, {D3DFMT_X8R8G8B8}, L"32bit カラーフォーマットは %s です", nullptr, 0, 0},
    {8, {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8}, L"アルファ付き 16bit カラーフォーマットは %s です",
     L"使用できるアルファ付き 16bit カラーフォーマットが見つかりませんでした\n", 0, 0},
    {9, {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}, L"アルファ付き 32bit カラーフォーマットは %s です",
     L"使用できるアルファ付き 32bit カラーフォーマットが見つかりませんでした\n", 0, 0},
    {10, {D3DFMT_A1R5G5B5, D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}, L"アルファテスト用 16bit カラーフォーマットは %s です",
     L"使用できるアルファテスト用 16bit カラーフォーマットが見つかりませんでした\n", 0, 0},
    {11, {D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4}, L"アルファテスト用 32bit カラーフォーマットは %s です",
     L"使用できるアルファテスト用 32bit カラーフォーマットが見つかりませんでした\n", 0, 0},
};

// Usage 0 asks about plain texturing. The answer holds for the current display format, so
// D3D9Device.DisplayFormat must be set before the first call.
int Passes(D3DFORMAT format, DWORD usage)
{
    return IDirect3D9_CheckDeviceFormat(Adapter, D3DDEVTYPE_HAL, D3D9Device.DisplayFormat, usage, D3DRTYPE_TEXTURE,
                                        format) == S_OK;
}

// The first format of the chain that passes, logged; 0 (logged) when none does.
D3DFORMAT Choose(const FormatChain &chain)
{
    for (D3DFORMAT format : chain.Formats) {
        // The zero check comes first, so the device is not asked about an empty slot.
        if (format == 0) break;
        if (!Passes(format, chain.Drawable ? D3DUSAGE_RENDERTARGET : 0)) continue;
        const wchar_t *name = FormatName(format);
        // The name alone changes here; the format returned is still the one that was tested.
        if (chain.AbgrName && format == D3DFMT_A8R8G8B8) name = L"D3DFMT_A8B8G8R8";
        else if (chain.Drawable && format == D3DFMT_X1R5G5B5) name = L"D3DFMT_R5G5B5";
        Log_PrintfUTF16(chain.Line, name);
        return format;
    }
    if (chain.None) Log_WriteUTF16(chain.None);
    return static_cast<D3DFORMAT>(0);
}

int ChooseDepthFormats()
{
    // Fills the three depth formats for 16, 24 and 32 bits. A format counts when it works as a
    // depth surface and also pairs with a render target in the display format.
    D3DFORMAT *depth = D3D9Device.DepthFormats;
    const D3DFORMAT display = D3D9Device.DisplayFormat;
    auto passes = [display](D3DFORMAT format) {
        return D3D9_CheckDepthFormat(Adapter, D3DDEVTYPE_HAL, display, display, format) == 0;
    };
    // D16 is taken without a test. It is also the format that D3D9_AdjustMultisampleSetting checks
    // and that the screen's depth buffer uses, so the three places have to change together.
    depth[0] = D3DFMT_D16;
    Log_PrintfUTF16(L"16bit Zバッファフォーマットは %s です", FormatName(depth[0]));
    // The 24-bit slot tries D24X8 before D32, and the 32-bit slot below does the reverse. On a
    // device with D24X8 but no D32, both slots end up as D24X8.
    depth[1] = passes(D3DFMT_D24X8) ? D3DFMT_D24X8 : passes(D3DFMT_D32) ? D3DFMT_D32 : D3DFMT_D16;
    Log_PrintfUTF16(L"24bit Zバッファフォーマットは %s です", FormatName(depth[1]));
    // The 16-bit format stands in when the device offers none of the deeper ones.
    depth[2] = passes(D3DFMT_D32) ? D3DFMT_D32 : passes(D3DFMT_D24X8) ? D3DFMT_D24X8 : D3DFMT_D16;
    Log_PrintfUTF16(L"32bit Zバッファフォーマットは %s です", FormatName(depth[2]));
    return 0;
}

int ChooseTextureFormats()
{
    // Returns -1 as soon as a required slot stays empty. Slots that nothing below assigns, such as
    // 19 to 23, keep the 0 written here, which stands for no format.
    D3DFORMAT *table = D3D9Device.TextureFormats;
    for (int i = 0; i < QV_D3D9_TEXTURE_FORMAT_COUNT; ++i) table[i] = static_cast<D3DFORMAT>(0);
    for (const FormatChain &chain : RequiredChains) {
        table[chain.Index] = Choose(chain);
        // Index 6 comes earlier in the list, so its format is already settled when index 7 needs
        // it. A device without X8R8G8B8 thus uses its 16-bit format in both slots and passes the
        // check below.
        if (chain.Index == 7 && !table[7]) {
            table[7] = table[6];
            Log_PrintfUTF16(chain.Line, FormatName(table[6]));
        }
        if (!table[chain.Index]) return -1;
    }
    const int screen16 = GraphicsState.Screen.ColorBits == 16;
    // Slots 0 to 5 are aliases that follow the screen depth: on a 32-bit screen they repeat slots
    // 7, 9 and 11, on a 16-bit one slots 6, 8 and 10. They can be set just after the required
    // chains.
    table[0] = table[1] = screen16 ? table[6] : table[7];
    table[2] = table[3] = screen16 ? table[8] : table[9];
    table[4] = table[5] = screen16 ? table[10] : table[11];
    const wchar_t *dxtLines[5] = {L"ＤＸＴ１テクスチャフォーマットは%s", L"ＤＸＴ２テクスチャフォーマットは%s",
                                  L"ＤＸＴ３テクスチャフォーマットは%s", L"ＤＸＴ４テクスチャフォーマットは%s",
                                  L"ＤＸＴ５テクスチャフォーマットは%s"};
    const wchar_t *dxtNames[5] = {L"D3DFMT_DXT1 です", L"D3DFMT_DXT2 です", L"D3DFMT_DXT3 です", L"D3DFMT_DXT4 です",
                                  L"D3DFMT_DXT5 です"};
    for (int n = 0; n < 5; ++n) {
        // The loop turns n into the digit of the format, so n = 2 tests DXT3 and fills slot 14.
        const D3DFORMAT dxt = DXT(static_cast<char>('1' + n));
        const int usable = Passes(dxt, 0);
        // Without DXT support the slot gets an uncompressed format that still has alpha: the
        // 16-bit alpha-test format for DXT1, which has one-bit alpha, and the 32-bit alpha format
        // for the other four.
        table[12 + n] = usable ? dxt : n == 0 ? table[10] : table[9];
        Log_PrintfUTF16(dxtLines[n], usable ? dxtNames[n] : L"使えません");
    }
    table[17] = table[18] = table[9];
    // The chain is taken by value because index 35 is filled in below and the table itself is
    // constant.
    for (FormatChain chain : OptionalChains) {
        if (chain.Index == 35) {
            // The display's own 16-bit layout is tried first, then the other one, then X8R8G8B8.
            // On an X8R8G8B8 display the order is X1R5G5B5, R5G6B5, X8R8G8B8. The fourth slot
            // stays 0 and ends the chain.
            const D3DFORMAT own = D3D9Device.DisplayFormat == D3DFMT_R5G6B5 ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5;
            chain.Formats[0] = own;
            chain.Formats[1] = own == D3DFMT_R5G6B5 ? D3DFMT_X1R5G5B5 : D3DFMT_R5G6B5;
            chain.Formats[2] = D3DFMT_X8R8G8B8;
        }
        table[chain.Index] = Choose(chain);
    }
    const int screen32 = GraphicsState.Screen.ColorBits == 32;
    // Can be 0, since slots 35 and 36 come from optional chains; the alpha-test format beside it
    // comes from a required chain and is set whenever this line is reached.
    D3D9Device.ScreenDrawFormat = screen32 ? table[36] : table[35];
    D3D9Device.ScreenAlphaTestFormat = screen32 ? table[11] : table[10];

    const struct {
        D3DFORMAT Format;
        const wchar_t *Name;
    } vertexFetch[] = {{D3DFMT_A8R8G8B8, L"A8R8G8B8"}, {D3DFMT_X8R8G8B8, L"X8R8G8B8"}, {D3DFMT_R5G6B5, L"R5G6B5"},
                       {D3DFMT_A1R5G5B5, L"A1R5G5B5"}, {D3DFMT_X1R5G5B5, L"X1R5G5B5"}};
    // These answers go to the log alone; no flag or table entry depends on them.
    for (const auto &entry : vertexFetch)
        Log_PrintfUTF16(Passes(entry.Format, D3DUSAGE_QUERY_VERTEXTEXTURE)
                            ? L"%s カラーフォーマットは頂点テクスチャフェッチに使用できます"
                            : L"%s カラーフォーマットは頂点テクスチャフェッチに使用できません",
                        entry.Name);
    return 0;
}

void ReadCapabilities()
{
    // Copies the device's limits into the fields the rest of the library reads. It needs the
    // created device, because vertex processing in software can change the figures the adapter
    // alone would give.
    D3DCAPS9 &caps = D3D9Device.Caps;
    IDirect3DDevice9_GetDeviceCaps(&caps);
    D3D9Device.TextureStageCount = static_cast<int>(caps.MaxTextureBlendStages);
    // The per-stage arrays of the state cache have QV_D3D9_STAGE_MAX entries, so a larger figure
    // from the driver must not get through.
    if (D3D9Device.TextureStageCount > QV_D3D9_STAGE_MAX) D3D9Device.TextureStageCount = QV_D3D9_STAGE_MAX;
    // Capped at 8, so a larger figure from the driver does not raise the count beyond that.
    GraphicsState.RenderTargetCount = caps.NumSimultaneousRTs > 8 ? 8 : static_cast<int>(caps.NumSimultaneousRTs);
    GraphicsState.VertexColorARGB = 1;
    GraphicsState.VertexColorBGRA = 1;
    // The drawers move positions from the caller by the half pixel themselves (GraphDraw.cpp), so no
    // caller adds one.
    GraphicsState.NoHalfPixelOffset = 1;
    D3D9Device.TempRegister = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_TSSARGTEMP) ? 1 : 0;
    const DWORD vs = caps.VertexShaderVersion & 0xFFFF, ps = caps.PixelShaderVersion & 0xFFFF;
    // Versions compare as plain numbers once the upper half is masked off: 0x300 for 3.0 also
    // meets the test for 2.0.
    D3D9Device.VertexShader20 = vs >= 0x200;
    D3D9Device.PixelShader20 = ps >= 0x200;
    // Set together and only when both kinds reach 3.0, because Direct3D 9 does not allow a 3.0
    // shader of one kind to be paired with an older one of the other.
    D3D9Device.VertexShader30 = D3D9Device.PixelShader30 = vs >= 0x300 && ps >= 0x300;
    D3D9Device.BlendOperations = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_BLENDOP) ? 1 : 0;
    GraphicsState.BlendOperations = D3D9Device.BlendOperations;
    GraphicsState.SeparateAlphaBlend = (caps.PrimitiveMiscCaps & D3DPMISCCAPS_SEPARATEALPHABLEND) ? 1 : 0;
    // Graphics_D3D9_CreateSubBackBuffer reads this flag to decide whether its texture sides must
    // be rounded up.
    GraphicsState.PowerOfTwoTextures = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) ? 1 : 0;
    GraphicsState.SquareTexturesOnly = (caps.TextureCaps & D3DPTEXTURECAPS_SQUAREONLY) ? 1 : 0;
    // With this bit the device takes other sizes too, under conditions such as clamped addressing
    // and no mipmaps, even though the power-of-two bit is set.
    GraphicsState.NonPowerOfTwoConditional = (caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL) ? 1 : 0;
    D3D9State.UseVertexDiffuse = D3D9State.UseVertexSpecular = 255;
    D3D9State.DrawStateChanged = 1;
    // A reported 0 is replaced with 256 before the values are copied, so the limits handed on are
    // not zero.
    if (caps.MaxTextureWidth == 0) caps.MaxTextureWidth = 256;
    if (caps.MaxTextureHeight == 0) caps.MaxTextureHeight = 256;
    GraphicsState.MaxTextureWidth = static_cast<int>(caps.MaxTextureWidth);
    GraphicsState.MaxTextureHeight = static_cast<int>(caps.MaxTextureHeight);
    // The smaller side counts, so a square texture of this size fits in both directions: limits of
    // 4096 x 2048 give 2048.
    GraphicsState.MaxTextureSize = GraphicsState.MaxTextureWidth < GraphicsState.MaxTextureHeight
                                       ? GraphicsState.MaxTextureWidth
                                       : GraphicsState.MaxTextureHeight;
    GraphicsState.MaxPrimitiveCount = static_cast<int>(caps.MaxPrimitiveCount);
    GraphicsState.MaxVertexIndex = static_cast<int>(caps.MaxVertexIndex);
}

void LogAdapter()
{
    D3DADAPTER_IDENTIFIER9 identifier = {};
    // The adapter's name is informative, so a failed query leaves DeviceName as it was and
    // start-up goes on.
    if (IDirect3D9_GetAdapterIdentifier(Adapter, 0, &identifier) != S_OK) return;
    Log_PrintfShiftJIS("Driver:%s  Description:%s", identifier.Driver, identifier.Description);
    // The last size is in bytes, not characters, as the target is an array of wide characters.
    Char_TranscodeString(identifier.Description, -1, QV_CHARCODE_ASCII, GraphicsState.DeviceName,
                         static_cast<int>(sizeof GraphicsState.DeviceName), QV_CHARCODE_UTF16LE);
}

void LogCapabilities()
{
    const D3DCAPS9 &caps = D3D9Device.Caps;
    Log_PrintfUTF16(L"一度に描画できるプリミティブの最大数:%d", GraphicsState.MaxPrimitiveCount);
    Log_PrintfUTF16(L"対応している最大頂点インデックス:%d", GraphicsState.MaxVertexIndex);
    Log_PrintfUTF16(L"同時にレンダリングできるバッファの数:%d", GraphicsState.RenderTargetCount);
    Log_PrintfUTF16(L"最大テクスチャサイズ　幅:%d 高さ:%d", GraphicsState.MaxTextureWidth, GraphicsState.MaxTextureHeight);
    Log_PrintfUTF16(L"テクスチャステージテンポラリレジスタ：%s", D3D9Device.TempRegister ? L"使用可" : L"使用不可");
    Log_PrintfUTF16(L"減算合成のハードウェア対応：%s", D3D9Device.BlendOperations ? L"ネイティブ" : L"エミュレート");
    // With software vertex processing this is the emulated version, and the adapter's own comes
    // from the value saved by D3D9_SetupDevice before the device existed.
    const unsigned vs = caps.VertexShaderVersion & 0xFFFF;
    if (D3D9Device.HardwareVertexProcessing) {
        Log_PrintfUTF16(L"ハードウェア頂点シェーダーバージョンコード：%x", vs);
        Log_WriteUTF16(L"エミュレーション頂点シェーダーバージョンコード：エミュレーション無し\n");
    } else {
        Log_PrintfUTF16(L"ハードウェア頂点シェーダーバージョンコード：%x",
                        static_cast<unsigned>(D3D9Device.AdapterVertexShaderVersion & 0xFFFF));
        Log_PrintfUTF16(L"エミュレーション頂点シェーダーバージョンコード：%x", vs);
    }
    Log_PrintfUTF16(L"ピクセルシェーダーバージョンコード：%x", static_cast<unsigned>(caps.PixelShaderVersion & 0xFFFF));
}

// One timing pass: lock time and render-target time in ticks, all bits set where not measured.
void MeasureOnce(uint64_t *lockTime, uint64_t *targetTime)
{
    // Times two ways of copying the same square from the back buffer to system memory. A step that
    // fails leaves its time at the caller's initial value, which is how the caller learns that the
    // path does not work.
    const GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    UINT side = 256;
    while (side > static_cast<UINT>(screen.Width) || side > static_cast<UINT>(screen.Height)) side /= 2;
    // Halving 256 until it fits gives 128 for a 320 x 200 screen. A width or height of 0 brings it
    // down to 0, and there is nothing to measure.
    if (side == 0) return;
    const D3DFORMAT format = D3D9Device.DisplayFormat;
    const COLOR_FORMAT *colorFormat = Graphics_D3D9_D3DFormatToColorFormat(format);
    // A display format without a descriptor has no known pixel size, so the row length cannot be
    // worked out and both times stay unmeasured.
    if (!colorFormat) return;
    const size_t rowBytes = side * colorFormat->bytesPerPixel;
    const RECT rect = {0, 0, static_cast<LONG>(side), static_cast<LONG>(side)};
    // All three start as null because the releases at the end run even when some were not created.
    IDirect3DSurface9 *copy = nullptr, *target = nullptr, *readBack = nullptr;
    if (IDirect3DDevice9_CreateOffscreenPlainSurface(side, side, format, D3DPOOL_SYSTEMMEM, &copy) != S_OK) return;
    D3DLOCKED_RECT copyLock = {}, sourceLock = {};
    // The destination stays locked through both measurements, so its own lock is in neither time
    // and both copies write to the same memory.
    if (IDirect3DSurface9_LockRect(copy, &copyLock, &rect, D3DLOCK_NOSYSLOCK) == S_OK) {
        const uint64_t t0 = ReadPerformanceCounter();
        // The first time covers lock, copy and unlock of the back buffer. If the lock fails the
        // second path is not tried either, since its time would have nothing to be compared with.
        if (IDirect3DSurface9_LockRect(D3D9Device.BackBuffer, &sourceLock, &rect, D3DLOCK_NOSYSLOCK) == S_OK) {
            // Copied row by row because the two pitches may differ from one another and from the
            // row's pixel bytes; one large copy would shear the picture.
            for (UINT row = 0; row < side; ++row)
                memcpy(static_cast<uint8_t *>(copyLock.pBits) + row * copyLock.Pitch,
                       static_cast<const uint8_t *>(sourceLock.pBits) + row * sourceLock.Pitch, rowBytes);
            IDirect3DSurface9_UnlockRect(D3D9Device.BackBuffer);
            *lockTime = ReadPerformanceCounter() - t0;

            const uint64_t t1 = ReadPerformanceCounter();
            D3DLOCKED_RECT readLock = {};
            // The second time includes creating both surfaces, the copy on the device and the
            // transfer to system memory. The steps stand in one condition so that the first
            // failure skips the rest. GetRenderTargetData needs a system-memory surface of the
            // same size and format as the target.
            if (IDirect3DDevice9_CreateRenderTarget(side, side, format, D3DMULTISAMPLE_NONE, 0, FALSE, &target) == S_OK &&
                IDirect3DDevice9_CreateOffscreenPlainSurface(side, side, format, D3DPOOL_SYSTEMMEM, &readBack) == S_OK &&
                IDirect3DDevice9_StretchRect(D3D9Device.BackBuffer, &rect, target, &rect, D3DTEXF_NONE) == S_OK &&
                IDirect3DDevice9_GetRenderTargetData(target, readBack) == S_OK &&
                IDirect3DSurface9_LockRect(readBack, &readLock, nullptr, D3DLOCK_NOSYSLOCK) == S_OK) {
                for (UINT row = 0; row < side; ++row)
                    memcpy(static_cast<uint8_t *>(copyLock.pBits) + row * copyLock.Pitch,
                           static_cast<const uint8_t *>(readLock.pBits) + row * readLock.Pitch, rowBytes);
                IDirect3DSurface9_UnlockRect(readBack);
                *targetTime = ReadPerformanceCounter() - t1;
            }
        }
        IDirect3DSurface9_UnlockRect(copy);
    }
    D3D9_ReleaseAndClear(&readBack);
    D3D9_ReleaseAndClear(&target);
    D3D9_ReleaseAndClear(&copy);
}

}  // namespace

int D3D9_CheckDepthFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT renderTargetFormat,
                          D3DFORMAT depthFormat)
{
    // Two questions in order: whether the format works as a depth surface at all, and whether it
    // may be used together with the given render target format. Both must hold for 0; otherwise
    // the result is -1.
    if (IDirect3D9_CheckDeviceFormat(adapter, type, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                     depthFormat) != S_OK)
        return -1;
    return IDirect3D9_CheckDepthStencilMatch(adapter, type, adapterFormat, renderTargetFormat, depthFormat) == S_OK ? 0
                                                                                                                   : -1;
}

int Graphics_D3D9_SetupDeviceInfo()
{
    // May be called again for a new screen mode, as it releases the former device first. On
    // failure after creation, such as a missing back buffer or required texture format, it returns
    // -1 without releasing the new device.
    if (!D3D9_IsObjectValid()) return -1;
    WinAPI_EnsureLoaded();
    D3D9_ReleaseDevice();
    // The scene flag belongs to the released device; the new one has had no BeginScene yet.
    D3D9Batch.SceneOpen = 0;
    // The screen's device is made without multisampling: no Direct3D 9 shader level stands yet.
    GraphicsState.Screen.MultisampleCount = 0;
    // With both values at 0, D3D9_SetupDevice skips the fitting and asks for a lockable back
    // buffer, which the timing at the end depends on.
    GraphicsState.Screen.MultisampleQuality = 0;

    int result = D3D9_SetupDevice();
    if (result == -2) return -2;
    if (result != 0) {
        // The first fallback keeps the size and changes the depth to 32 bits, with the
        // memory-image type set to match. For a window the desktop's format overrides this again.
        GraphicsState.Screen.ColorBits = 32;
        MemImg_SetDefaultColorType(1);
        result = D3D9_SetupDevice();
    }
    const int fallbackSizes[2][2] = {{800, 600}, {1024, 768}};
    // 800 x 600 is tried before 1024 x 768, and the loop ends at the first success. The new size
    // stays in the screen settings, so the program goes on with the size that worked.
    for (int i = 0; i < 2 && result != 0; ++i) {
        // Catches a -2 from the 32-bit attempt or from the previous size; one from the last size
        // is caught after the loop.
        if (result == -2) return -2;
        Graphics_SetMainScreenSize(fallbackSizes[i][0], fallbackSizes[i][1]);
        result = D3D9_SetupDevice();
    }
    if (result != 0) return result == -2 ? -2 : -1;

    DDraw7_MeasureRefreshPeriod();
    // Clears the record of bound objects before drawing starts, so nothing from the released
    // device still counts as bound on the new one.
    Graphics_D3D9_StateCache_ClearBoundObjects();
    if (IDirect3DDevice9_GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &D3D9Device.BackBuffer) != S_OK) {
        D3D9Device.BackBuffer = nullptr;
        return -1;
    }
    Log_WriteUTF16(L"成功\n");

    ReadCapabilities();
    LogAdapter();
    D3DSURFACE_DESC desc = {};
    IDirect3DSurface9_GetDesc(D3D9Device.BackBuffer, &desc);
    // Taken from the surface itself, not from the requested parameters, and set before the two
    // choosing functions because their tests read it.
    D3D9Device.DisplayFormat = desc.Format;
    // Three formats are named; any other is logged by number and does not stop start-up here.
    const wchar_t *name = desc.Format == D3DFMT_X8R8G8B8 || desc.Format == D3DFMT_R5G6B5 ||
                                  desc.Format == D3DFMT_X1R5G5B5
                              ? FormatName(desc.Format)
                              : nullptr;
    if (!name) Log_PrintfUTF16(L"バックバッファが対応していないフォーマット %d です", static_cast<int>(desc.Format));
    else Log_PrintfUTF16(L"画面のフォーマットは %s です", name);

    ChooseDepthFormats();
    if (ChooseTextureFormats() < 0) return -1;
    LogCapabilities();
    // Comes last because it needs the back buffer and the display format, and the log then ends
    // with its result.
    Graphics_D3D9_MeasureBackBufferLock();
    return 0;
}

int Graphics_D3D9_MeasureBackBufferLock()
{
    // Reading through a temporary render target is the default; the lock is chosen after a
    // successful comparison and in no other case.
    D3D9Device.BackBufferLock = 0;
    if (GraphicsState.Screen.MultisampleCount != 0) {
        Log_WriteUTF16(L"フルシーンアンチエイリアスを使用する場合はバックバッファはロックできません\n");
        return 0;
    }
    uint64_t lockTime = ~0ull, targetTime = ~0ull;
    for (int pass = 0; pass < 3; ++pass) {
        // Both values are reset in every pass, so the last pass alone decides. The two before it
        // run the same calls in advance, which keeps first-use costs out of the result.
        lockTime = targetTime = ~0ull;
        MeasureOnce(&lockTime, &targetTime);
    }
    // Both paths must have been measured. If just one failed, its value with all bits set would
    // not be a real time to compare.
    if (lockTime == ~0ull || targetTime == ~0ull) {
        Log_WriteUTF16(L"バックバッファはロックできません\n");
        return 0;
    }
    Log_PrintfUTF16(L"バックバッファロック転送の時間:%dnsec  一時的な描画可能バッファを使用した転送の時間:%dnsec",
                    static_cast<int>(ConvertPerfCountToNs(lockTime)), static_cast<int>(ConvertPerfCountToNs(targetTime)));
    // The lock has to be strictly faster; equal times keep the render target path.
    if (static_cast<int64_t>(lockTime) < static_cast<int64_t>(targetTime)) {
        D3D9Device.BackBufferLock = 1;
        Log_WriteUTF16(L"バックバッファロックを使用します\n");
    } else {
        Log_WriteUTF16(L"バックバッファロックを使用しません\n");
    }
    return 0;
}

// ---- Pixel formats the back end reads and writes ----

const COLOR_FORMAT *Graphics_D3D9_D3DFormatToColorFormat(D3DFORMAT format)
{
    // A row describes its format in one of two ways: total bits with colour masks, or, with Bits
    // at 0, a number of equal channels, their width and whether they are floating point. The
    // unused half is zero, and SetupColorFormat receives both.
    struct Entry {
        D3DFORMAT Format;
        int Bits;
        uint32_t Red, Green, Blue, Alpha;
        int Channels, ChannelBits, IsFloat;
    };
    // A8L8 and V8U8 share one descriptor: the lookup maps V8U8 to A8L8 below.
    static const Entry entries[] = {
        {D3DFMT_R8G8B8, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
        {D3DFMT_A8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 0, 0},
        {D3DFMT_X8R8G8B8, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
        {D3DFMT_R5G6B5, 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0},
        {D3DFMT_X1R5G5B5, 16, 0x7C00, 0x03E0, 0x001F, 0, 0, 0, 0},
        {D3DFMT_A1R5G5B5, 16, 0x7C00, 0x03E0, 0x001F, 0x8000, 0, 0, 0},
        {D3DFMT_A4R4G4B4, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, 0, 0, 0},
        {D3DFMT_R3G3B2, 8, 0xE0, 0x1C, 0x03, 0, 0, 0, 0},
        {D3DFMT_A8R3G3B2, 16, 0xE0, 0x1C, 0x03, 0xFF00, 0, 0, 0},
        {D3DFMT_X4R4G4B4, 16, 0x0F00, 0x00F0, 0x000F, 0, 0, 0, 0},
        {D3DFMT_A2B10G10R10, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, 0, 0, 0},
        {D3DFMT_A8B8G8R8, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0, 0, 0},
        {D3DFMT_X8B8G8R8, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0},
        {D3DFMT_G16R16, 0, 0, 0, 0, 0, 2, 16, 0},
        {D3DFMT_A2R10G10B10, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, 0, 0, 0},
        {D3DFMT_A16B16G16R16, 0, 0, 0, 0, 0, 4, 16, 0},
        {D3DFMT_L8, 0, 0, 0, 0, 0, 1, 8, 0},
        {D3DFMT_A8L8, 0, 0, 0, 0, 0, 2, 8, 0},
        {D3DFMT_L16, 0, 0, 0, 0, 0, 1, 16, 0},
        {D3DFMT_R16F, 0, 0, 0, 0, 0, 1, 16, 1},
        {D3DFMT_G16R16F, 0, 0, 0, 0, 0, 2, 16, 1},
        {D3DFMT_A16B16G16R16F, 0, 0, 0, 0, 0, 4, 16, 1},
        {D3DFMT_R32F, 0, 0, 0, 0, 0, 1, 32, 1},
        {D3DFMT_G32R32F, 0, 0, 0, 0, 0, 2, 32, 1},
        {D3DFMT_A32B32G32R32F, 0, 0, 0, 0, 0, 4, 32, 1},
    };
    constexpr int count = sizeof entries / sizeof entries[0];
    // Runs parallel to the entries, so one index serves both arrays. Being static, the descriptors
    // stay valid after the return, and callers share them and must not free them.
    static COLOR_FORMAT formats[count];
    static int built = 0;
    // The descriptors are built on the first call and reused afterwards, so repeated lookups for a
    // format return the same pointer.
    if (!built) {
        for (int i = 0; i < count; ++i)
            SetupColorFormat(&formats[i], entries[i].Bits, entries[i].Red, entries[i].Green, entries[i].Blue,
                             entries[i].Alpha, entries[i].Channels, entries[i].ChannelBits, entries[i].IsFloat);
        built = 1;
    }
    // Both formats have two channels of 8 bits, so the replacement keeps the pixel size at two
    // bytes.
    if (format == D3DFMT_V8U8) format = D3DFMT_A8L8;
    for (int i = 0; i < count; ++i)
        if (entries[i].Format == format) return &formats[i];
    // Formats outside the table, the DXT ones among them, give null, and callers have to test for
    // it as MeasureOnce does.
    return nullptr;
}
