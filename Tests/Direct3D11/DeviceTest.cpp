// Device creation helpers: the feature-level retry, the adapter list, the format choice over a device
// that supports what a case says, the colour formats of DXGI formats and the multisample fitting.
#include "D3D11TestSupport.h"

#include "QvBaseImage.h"

#include <set>
#include <vector>

namespace {

using DeviceHelpers = DeviceOnly;

// The fixture has already made the device, so the body only inspects what SetUp left in
// D3D11Device and D3D11Api. SetUp restarts the log before loading the DLLs, so the four texts must
// come from this start-up, and each is searched for after the one before it.
TEST_F(DeviceHelpers, TheDeviceIsMadeAtTheHighestLevelOffered)
{
    // Needs a runtime and an adapter that both offer 11_1; a machine limited to 11_0 fails here.
    EXPECT_EQ(D3D_FEATURE_LEVEL_11_1, D3D11Device.FeatureLevel);
    EXPECT_NE(nullptr, D3D11Api.Context);
    EXPECT_NE(nullptr, D3D11Api.Adapter);
    ExpectInOrder(LogText(), {L"API D3D11CreateDevice のアドレスを取得します.... 成功\n",
                              L"IDXGIAdapter を取得します.... 成功\n",
                              L"Direct3D 11 FeatureLevel 11_0 以上を対象とします\n",
                              L"ID3D11Device オブジェクトを取得します.... 成功\n"});
}

// A runtime that does not know 11_1 and refuses the list that names it.
std::vector<std::vector<D3D_FEATURE_LEVEL>> g_Requests;
// Takes the place of D3D11CreateDevice through the override pointer. The list {11_1, 11_0} gets
// E_INVALIDARG, the answer an older runtime gives to a level it does not know, while {11_0} alone
// goes on to the real function.
HRESULT WINAPI CreateWithout11_1(IDXGIAdapter *adapter, D3D_DRIVER_TYPE type, HMODULE software, UINT flags,
                                 const D3D_FEATURE_LEVEL *levels, UINT count, UINT sdk, ID3D11Device **device,
                                 D3D_FEATURE_LEVEL *obtained, ID3D11DeviceContext **context)
{
    // Recorded before the answer is chosen, so refused calls count too. The levels are copied
    // because the array belongs to the caller.
    g_Requests.emplace_back(levels, levels + count);
    for (UINT i = 0; i < count; ++i)
        if (levels[i] == D3D_FEATURE_LEVEL_11_1) return E_INVALIDARG;
    // The real call makes a usable device, which is why the test can expect a non-null
    // D3D11Api.Device after the retry.
    return D3D11CreateDevice(adapter, type, software, flags, levels, count, sdk, device, obtained, context);
}

// Fails whatever the list, with a code other than E_INVALIDARG. One recorded call then shows that
// such a failure does not set off the retry. The output pointers are left unwritten.
HRESULT WINAPI CreateNothing(IDXGIAdapter *, D3D_DRIVER_TYPE, HMODULE, UINT, const D3D_FEATURE_LEVEL *levels,
                             UINT count, UINT, ID3D11Device **, D3D_FEATURE_LEVEL *, ID3D11DeviceContext **)
{
    g_Requests.emplace_back(levels, levels + count);
    return DXGI_ERROR_UNSUPPORTED;
}

// Both cases must start by asking for {11_1, 11_0}. CreateWithout11_1 refuses that and gets a
// second call with {11_0}, giving result 0 after 2 calls; CreateNothing gives result -1 after 1
// call.
TEST_F(DeviceHelpers, ARefusedLevelListIsRetriedOnceWith11_0Only)
{
    // The device made by SetUp has to go first, since the cases make their own. The factory is set
    // up again after each release because D3D11_SetupDevice is run after it, as in start-up.
    D3D11_ReleaseDevice();
    ASSERT_EQ(0, DXGI_SetupFactory());
    struct Case {
        PFN_D3D11_CREATE_DEVICE create;
        int result;
        size_t calls;
    } cases[] = {{CreateWithout11_1, 0, 2}, {CreateNothing, -1, 1}};
    for (const Case &c : cases) {
        g_Requests.clear();
        D3D11_CreateDeviceOverride = c.create;
        EXPECT_EQ(c.result, D3D11_SetupDevice());
        // Cleared straight after the call, before any ASSERT can leave the test, so a failing case
        // does not pass its override on to later tests.
        D3D11_CreateDeviceOverride = nullptr;
        // An ASSERT, because the lines below index g_Requests: element 0 in both cases, element 1
        // only in the case that expects two calls.
        ASSERT_EQ(c.calls, g_Requests.size());
        EXPECT_EQ((std::vector<D3D_FEATURE_LEVEL>{D3D_FEATURE_LEVEL_11_1, D3D_FEATURE_LEVEL_11_0}), g_Requests[0]);
        if (c.result == 0) {
            EXPECT_EQ(std::vector<D3D_FEATURE_LEVEL>{D3D_FEATURE_LEVEL_11_0}, g_Requests[1]);
            EXPECT_EQ(D3D_FEATURE_LEVEL_11_0, D3D11Device.FeatureLevel);
            EXPECT_NE(nullptr, D3D11Api.Device);
        } else {
            // A failure leaves nothing behind but the factory.
            EXPECT_EQ(nullptr, D3D11Api.Device);
            EXPECT_EQ(nullptr, D3D11Api.Context);
            EXPECT_EQ(nullptr, D3D11Api.Adapter);
        }
        D3D11_ReleaseDevice();
        ASSERT_EQ(0, DXGI_SetupFactory());
    }
    // With the override cleared the real function is used again, which shows that a failed attempt
    // does not block a later one. TearDown releases this device.
    EXPECT_EQ(0, D3D11_SetupDevice());
}

TEST_F(DeviceHelpers, AdaptersAreListedOncePerProcess)
{
    // Both calls must return 0, including one that finds the list already made.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(0, Graphics_D3D11_LogAdapters());
    const std::wstring log = LogText();
    const size_t first = log.find(L"IDXGIAdapter を列挙\n");
    // An earlier test of this process may have listed them already; either way never twice here.
    if (first != std::wstring::npos) {
        // The search starts one character past the first heading, so it can only find a second
        // one.
        EXPECT_EQ(std::wstring::npos, log.find(L"IDXGIAdapter を列挙\n", first + 1));
        EXPECT_NE(std::wstring::npos, log.find(L"\tAdapter No.0 Desc:", first));
    }
    EXPECT_EQ(1, D3D11Device.AdaptersListed);
    // Guards the read of Adapters[0] below.
    ASSERT_GE(D3D11Device.AdapterCount, 1);
    DXGI_ADAPTER_DESC desc = {};
    D3D11Api.Adapter->GetDesc(&desc);
    // Both descriptions are wide character arrays; wrapping them in std::wstring compares their
    // text instead of their addresses. The device's adapter has to be entry 0 of the list.
    EXPECT_EQ(std::wstring(desc.Description), std::wstring(D3D11Device.Adapters[0].Desc.Description));
}

// ---- Format choice over a device that supports what the case says ----

struct Support {
    // A format missing from a set lacks that use, so an empty Support describes a device that
    // supports nothing.
    std::set<DXGI_FORMAT> texture, renderTarget, depth;
};
// FakeSupport is passed as a plain function and cannot carry a case with it, so the case's support
// reaches it through this pointer. It owns nothing and must be set before the formats are chosen.
const Support *g_Support;

// Answers from the sets of the current case. A render target format is reported as a 2D texture as
// well, even if the texture set lacks it; a depth format gets the depth bit alone. A format in
// none of the sets yields 0 bits and E_FAIL.
HRESULT FakeSupport(DXGI_FORMAT format, UINT *bits)
{
    *bits = 0;
    if (g_Support->texture.count(format)) *bits |= D3D11_FORMAT_SUPPORT_TEXTURE2D;
    if (g_Support->renderTarget.count(format)) *bits |= D3D11_FORMAT_SUPPORT_TEXTURE2D | D3D11_FORMAT_SUPPORT_RENDER_TARGET;
    if (g_Support->depth.count(format)) *bits |= D3D11_FORMAT_SUPPORT_DEPTH_STENCIL;
    return *bits ? S_OK : E_FAIL;
}

// Colour formats only: depth formats are given case by case. Cases that need a gap erase one
// format from a copy.
const std::set<DXGI_FORMAT> kEveryColour = {
    DXGI_FORMAT_B5G6R5_UNORM,       DXGI_FORMAT_B5G5R5A1_UNORM,     DXGI_FORMAT_B8G8R8X8_UNORM,
    DXGI_FORMAT_B4G4R4A4_UNORM,     DXGI_FORMAT_R8G8B8A8_UNORM,     DXGI_FORMAT_BC1_UNORM,
    DXGI_FORMAT_BC2_UNORM,          DXGI_FORMAT_BC3_UNORM,          DXGI_FORMAT_BC7_UNORM,
    DXGI_FORMAT_BC7_UNORM_SRGB,     DXGI_FORMAT_R16G16B16A16_UNORM, DXGI_FORMAT_R16G16B16A16_FLOAT,
    DXGI_FORMAT_R32G32B32A32_FLOAT, DXGI_FORMAT_R8_UNORM,           DXGI_FORMAT_R16_UNORM,
    DXGI_FORMAT_R16_FLOAT,          DXGI_FORMAT_R32_FLOAT,          DXGI_FORMAT_R8G8_UNORM,
    DXGI_FORMAT_R16G16_UNORM,       DXGI_FORMAT_R16G16_FLOAT,       DXGI_FORMAT_R32G32_FLOAT};

// Each case pairs a made-up device with the table it must produce. Without B8G8R8X8, for instance,
// index 7 drops to B5G6R5 but index 36 goes to R8G8B8A8. With nothing supported, indexes 6, 7 and
// 12 still end at R8G8B8A8, while 24, 35, 48 and 49 become UNKNOWN.
TEST(FormatChoice, EachClassTakesItsFirstSupportedCandidateOrItsFallback)
{
    std::set<DXGI_FORMAT> withoutX8 = kEveryColour, rtWithout565 = kEveryColour;
    // Used for both textures and targets in its case, whereas rtWithout565 limits targets only:
    // there index 6 keeps B5G6R5 and index 35 moves to B8G8R8X8.
    withoutX8.erase(DXGI_FORMAT_B8G8R8X8_UNORM);
    rtWithout565.erase(DXGI_FORMAT_B5G6R5_UNORM);
    struct Case {
        const char *name;
        Support support;
        int screenBits;
        std::vector<std::pair<int, DXGI_FORMAT>> formats;  // texture-format index, format
        DXGI_FORMAT depth24, depth32;                      // view formats
        std::vector<const wchar_t *> lines;                // in order
    } cases[] = {
        {"everything",
         {kEveryColour, kEveryColour, {DXGI_FORMAT_D24_UNORM_S8_UINT, DXGI_FORMAT_D32_FLOAT}},
         32,
         {{6, DXGI_FORMAT_B5G6R5_UNORM}, {7, DXGI_FORMAT_B8G8R8X8_UNORM}, {8, DXGI_FORMAT_B4G4R4A4_UNORM},
          {12, DXGI_FORMAT_BC1_UNORM}, {13, DXGI_FORMAT_R8G8B8A8_UNORM}, {27, DXGI_FORMAT_R8_UNORM},
          {35, DXGI_FORMAT_B5G6R5_UNORM}, {36, DXGI_FORMAT_B8G8R8X8_UNORM}, {49, DXGI_FORMAT_B8G8R8X8_UNORM},
          {50, DXGI_FORMAT_R8_UNORM}, {0, DXGI_FORMAT_R8G8B8A8_UNORM}, {20, DXGI_FORMAT_UNKNOWN}},
         DXGI_FORMAT_D24_UNORM_S8_UINT,
         DXGI_FORMAT_D32_FLOAT,
         {L"画面のフォーマットは DXGI_FORMAT_R8G8B8A8_UNORM です\n",
          L"16bit Zバッファフォーマットは DXGI_FORMAT_D16_UNORM です\n",
          L"24bit Zバッファフォーマットは DXGI_FORMAT_D24_UNORM_S8_UINT です\n",
          L"32bit Zバッファフォーマットは DXGI_FORMAT_D32_FLOAT です\n",
          L"16bit カラーフォーマットは DXGI_FORMAT_B5G6R5_UNORM です\n",
          L"ＤＸＴ１テクスチャフォーマットは DXGI_FORMAT_BC1_UNORM です\n", L"ＤＸＴ２テクスチャフォーマットは使えません\n",
          L"BC7_UNORM_SRGB テクスチャフォーマットは DXGI_FORMAT_BC7_UNORM_SRGB です\n",
          L"２チャンネル浮動小数点 32 ビット型カラーフォーマットは DXGI_FORMAT_R32G32_FLOAT です\n",
          L"描画用 16bit カラーフォーマットは DXGI_FORMAT_B5G6R5_UNORM です\n"}},
        {"16-bit texture but no 16-bit target; no depth formats; a 16-bit screen",
         {kEveryColour, rtWithout565, {}},
         16,
         {{6, DXGI_FORMAT_B5G6R5_UNORM}, {35, DXGI_FORMAT_B8G8R8X8_UNORM}, {49, DXGI_FORMAT_B8G8R8X8_UNORM}},
         DXGI_FORMAT_D16_UNORM,
         DXGI_FORMAT_D16_UNORM,
         {L"24bit Zバッファフォーマットは DXGI_FORMAT_D16_UNORM です\n",
          L"32bit Zバッファフォーマットは DXGI_FORMAT_D16_UNORM です\n",
          L"描画用 16bit カラーフォーマットは DXGI_FORMAT_B8G8R8X8_UNORM です\n"}},
        {"no X8 texture: the 32-bit class takes the 16-bit choice",
         {withoutX8, withoutX8, {DXGI_FORMAT_D32_FLOAT}},
         32,
         {{7, DXGI_FORMAT_B5G6R5_UNORM}, {36, DXGI_FORMAT_R8G8B8A8_UNORM}},
         DXGI_FORMAT_D16_UNORM,
         DXGI_FORMAT_D32_FLOAT,
         {L"32bit カラーフォーマットは DXGI_FORMAT_B5G6R5_UNORM です\n"}},
        {"nothing at all",
         {},
         16,
         {{6, DXGI_FORMAT_R8G8B8A8_UNORM}, {7, DXGI_FORMAT_R8G8B8A8_UNORM}, {12, DXGI_FORMAT_R8G8B8A8_UNORM},
          {24, DXGI_FORMAT_UNKNOWN}, {35, DXGI_FORMAT_UNKNOWN}, {48, DXGI_FORMAT_UNKNOWN}, {49, DXGI_FORMAT_UNKNOWN}},
         DXGI_FORMAT_D16_UNORM,
         DXGI_FORMAT_D16_UNORM,
         {L"ＤＸＴ１テクスチャフォーマットは使えません\n",
          L"使用できる ABGR 整数 16 ビット型カラーフォーマットがありませんでした\n",
          L"使用できる 16bit 描画可能カラーフォーマットが見つかりませんでした\n",
          L"使用できる描画用２チャンネル浮動小数点 32 ビット型カラーフォーマットがありませんでした\n"}},
    };
    for (const Case &c : cases) {
        // A fresh log for each case, or a line written for an earlier case could satisfy this one.
        RestartLog();
        g_Support = &c.support;
        ASSERT_EQ(0, Graphics_D3D11_Device_ChooseFormats(FakeSupport, c.screenBits));
        const D3D11_FORMAT_TABLE &table = D3D11Device.Formats;
        // The same screen format is expected for 16 and 32 screen bits.
        EXPECT_EQ(DXGI_FORMAT_R8G8B8A8_UNORM, table.ScreenFormat);
        for (const auto &f : c.formats) EXPECT_EQ(f.second, table.TextureFormats[f.first]) << c.name << ", index " << f.first;
        // D16 is in none of the depth sets above, yet it is expected in every case: it is the
        // fallback that does not depend on the support answers.
        EXPECT_EQ(DXGI_FORMAT_D16_UNORM, table.DepthViewFormats[0]);
        EXPECT_EQ(c.depth24, table.DepthViewFormats[1]) << c.name;
        EXPECT_EQ(c.depth32, table.DepthViewFormats[2]) << c.name;
        // A D24S8 view needs a texture of the R24G8 family, here the typeless member. When the
        // 24-bit class has fallen back to D16, texture and view share that one format.
        const DXGI_FORMAT typeless24 = c.depth24 == DXGI_FORMAT_D16_UNORM ? DXGI_FORMAT_D16_UNORM : DXGI_FORMAT_R24G8_TYPELESS;
        EXPECT_EQ(typeless24, table.DepthTextureFormats[1]) << c.name;
        const std::wstring log = LogText();
        size_t from = 0;
        for (const wchar_t *line : c.lines) {
            const size_t found = log.find(line, from);
            EXPECT_NE(std::wstring::npos, found) << c.name << ": " << testing::PrintToString(std::wstring(line));
            // A missing line leaves the position alone, so the lines after it are still checked
            // and only the missing one is reported.
            if (found != std::wstring::npos) from = found + 1;
        }
    }
}

TEST(DxgiColorFormats, DescribeTheSeventeenConvertedFormats)
{
    const COLOR_FORMAT *rgb565 = Graphics_D3D11_GetDXGIFormatColorFormat(DXGI_FORMAT_B5G6R5_UNORM);
    ASSERT_NE(nullptr, rgb565);
    EXPECT_EQ(16, rgb565->bitsPerPixel);
    // 5-6-5 puts red in the top five bits, 11 to 15, which is 0xF800; no bits remain for alpha.
    EXPECT_EQ(0xF800u, rgb565->redMask);
    EXPECT_EQ(0u, rgb565->alphaMask);
    const COLOR_FORMAT *rgba8 = Graphics_D3D11_GetDXGIFormatColorFormat(DXGI_FORMAT_R8G8B8A8_UNORM);
    ASSERT_NE(nullptr, rgba8);
    // The format names its channels from the lowest byte up, so red is the low byte and alpha the
    // high one.
    EXPECT_EQ(0x000000FFu, rgba8->redMask);
    EXPECT_EQ(0xFF000000u, rgba8->alphaMask);
    const COLOR_FORMAT *rg16f = Graphics_D3D11_GetDXGIFormatColorFormat(DXGI_FORMAT_R16G16_FLOAT);
    ASSERT_NE(nullptr, rg16f);
    EXPECT_EQ(2, rg16f->channelCount);
    EXPECT_EQ(16, rg16f->channelBits);
    EXPECT_EQ(1, rg16f->isFloat);
    // 2 channels of 16 bits make 32 bits, or 4 bytes.
    EXPECT_EQ(4, rg16f->bytesPerPixel);
    EXPECT_EQ(Graphics_D3D11_GetDXGIFormatColorFormat(DXGI_FORMAT_B5G6R5_UNORM), rgb565) << "shared, made once";
    // BC1 stores blocks of 4x4 pixels and has no masks for a single pixel, so there is no
    // description to return.
    EXPECT_EQ(nullptr, Graphics_D3D11_GetDXGIFormatColorFormat(DXGI_FORMAT_BC1_UNORM));
}

// Runs on the real device, so the expected values come from asking it the same questions instead
// of from fixed numbers.
TEST_F(DeviceHelpers, MultisampleSettingsComeBackAsTheDeviceSupportsThem)
{
    const DXGI_FORMAT format = DXGI_FORMAT_R8G8B8A8_UNORM;
    for (UINT asked : {0u, 1u, 2u, 4u, 8u, 32u}) {
        // A quality of 1000 is meant to be out of range, so the result shows whether it was
        // brought down.
        UINT count = asked, quality = 1000;
        EXPECT_EQ(0, D3D11_AdjustMultisampleSetting(format, &count, &quality));
        EXPECT_GE(count, 1u);
        // Asking for 0 samples gives 1, the only case where the count may rise.
        EXPECT_LE(count, asked < 1 ? 1u : asked);
        if (count == 1) {
            EXPECT_EQ(0u, quality) << "asked " << asked;
            continue;
        }
        UINT colourLevels = 0, depthLevels = 0;
        ASSERT_EQ(S_OK, D3D11Api.Device->CheckMultisampleQualityLevels(format, count, &colourLevels));
        ASSERT_EQ(S_OK, D3D11Api.Device->CheckMultisampleQualityLevels(DXGI_FORMAT_D16_UNORM, count, &depthLevels));
        EXPECT_GT(colourLevels, 0u);
        EXPECT_GT(depthLevels, 0u);
        // Quality runs from 0 to levels - 1 and must suit both formats. With 4 colour levels and 2
        // depth levels, the result is 1.
        EXPECT_EQ(std::min(colourLevels, depthLevels) - 1, quality) << "asked " << asked;
        // A count the device has no levels for is never returned.
        if (count < asked) {
            // Reached only with a count of 2 or more, such as 8 lowered to 4; the device must then
            // report 0 colour levels for 8.
            UINT above = 0;
            D3D11Api.Device->CheckMultisampleQualityLevels(format, asked, &above);
            EXPECT_EQ(0u, above) << "asked " << asked;
        }
    }
}

}  // namespace
