// Drawing while the device's maps answer S_OK with no address, as Wine answers when the memory behind
// a map could not be had: nothing crashes, and once the device maps again drawing works. The game uses
// public calls only; the device made at start-up has its immediate context's Map replaced.
#include "Windows/QvGraphicsD3D11.h"

#include "Pressure.h"

#include <cstring>

namespace {

using MapMethod = HRESULT(STDMETHODCALLTYPE *)(ID3D11DeviceContext *, ID3D11Resource *, UINT, D3D11_MAP, UINT,
                                                D3D11_MAPPED_SUBRESOURCE *);
MapMethod RealMap;
bool MapsGiveNothing;

// What Wine answers when the memory behind a map could not be had: S_OK and no address.
HRESULT STDMETHODCALLTYPE MapThatMayGiveNothing(ID3D11DeviceContext *context, ID3D11Resource *resource, UINT subresource,
                                                D3D11_MAP type, UINT flags, D3D11_MAPPED_SUBRESOURCE *mapped)
{
    const HRESULT result = RealMap(context, resource, subresource, type, flags, mapped);
    if (result == S_OK && MapsGiveNothing) mapped->pData = nullptr;
    return result;
}

// The device that start-up makes, its immediate context's Map replaced: the context's method table is
// copied (ID3D11DeviceContext1's 130 methods) and Map, the fifteenth (after IUnknown's three,
// ID3D11DeviceChild's four and seven of its own), points at the stand-in.
HRESULT WINAPI CreateDeviceWithFakedMaps(IDXGIAdapter *adapter, D3D_DRIVER_TYPE type, HMODULE software, UINT flags,
                                         const D3D_FEATURE_LEVEL *levels, UINT count, UINT version,
                                         ID3D11Device **device, D3D_FEATURE_LEVEL *level, ID3D11DeviceContext **context)
{
    static void *methods[130];
    const auto create = reinterpret_cast<PFN_D3D11_CREATE_DEVICE>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"d3d11.dll"), "D3D11CreateDevice")));
    const HRESULT result = create(adapter, type, software, flags, levels, count, version, device, level, context);
    if (FAILED(result) || !context || !*context) return result;
    void **&table = *reinterpret_cast<void ***>(*context);
    std::memcpy(methods, table, sizeof methods);
    RealMap = reinterpret_cast<MapMethod>(methods[14]);
    methods[14] = reinterpret_cast<void *>(MapThatMayGiveNothing);
    table = methods;
    return result;
}

class NullMaps : public PressureFixture {
protected:
    void SetUp() override
    {
        D3D11_CreateDeviceOverride = CreateDeviceWithFakedMaps;
        RestartLog();
        ChangeWindowMode(1);
        SetRunInBackground(1);
        SetGraphCreateColorBits(32);
        const int started = StartSharedLibrary(true);
        D3D11_CreateDeviceOverride = nullptr;
        ASSERT_EQ(0, started);
    }
};

} // namespace

// Text, boxes and a graph drawn and read back while every map of the device answers with no address:
// nothing is drawn and nothing crashes, the log says why once, and once the device maps again drawing
// works.
TEST_F(NullMaps, DrawingWhileTheDeviceMapsNothingNeverCrashes)
{
    if (GetGraphicsApi() != QV_GRAPHICS_API_D3D11) GTEST_SKIP() << "the device whose maps give nothing is Direct3D 11's";
    const int font = CreateFontHandle(nullptr, 16, -1, QV_FONTTYPE_NORMAL, 0, -1, 0);
    const std::vector<uint8_t> picture = MakeBmp24(32, 32, PressureColour);
    const int graph = LoadFromMemory(picture);
    ASSERT_GE(font, 0);
    ASSERT_GE(graph, 0);
    ASSERT_EQ(0, SelectDrawScreen(QV_SCREEN_BACK));
    const unsigned int red = PackScreenColor(255, 0, 0);
    MapsGiveNothing = true;
    for (int frame = 0; frame < 3; ++frame) {
        FillDrawScreenBackground(nullptr);
        DrawStringWithFont(10, 10, L"Quvel", red, font, 0, 0);
        PlotFilledRectangle(100, 100, 140, 140, red);
        DrawGraphAt(200, 200, graph, 0);
        ReadScreenPixel(120, 120);
        PresentScreen();
    }
    MapsGiveNothing = false;
    EXPECT_EQ(1, Occurrences(LogText(), L"ID3D11DeviceContext::Map が書き込み先のアドレスを返しませんでした"));
    FillDrawScreenBackground(nullptr);
    PlotFilledRectangle(100, 100, 140, 140, red);
    DrawGraphAt(200, 200, graph, 0);
    EXPECT_EQ(0xFFFF0000u, ReadScreenPixel(120, 120));
    EXPECT_EQ(PressureColour(7, 9), ReadScreenPixel(207, 209) & 0xFFFFFF);
    EXPECT_EQ(0, DeleteFontHandle(font));
    EXPECT_EQ(0, DeleteGraphHandle(graph));
}
