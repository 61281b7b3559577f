// The multisample fitting against an adapter whose answers each case sets: which sample counts the
// colour format and the 16-bit depth format accept, and how many quality levels each count has.
#include "D3D9TestSupport.h"

#include "../Support/MultisampleCases.h"

namespace {

using namespace multisample_cases;

// An adapter object that answers only the multisample question, as the shared cases describe it.
class FakeAdapter : public IDirect3D9 {
public:
    // Handed to Levels to find the quality levels of a sample count; a case sets both before each
    // fit.
    uint32_t ColourCounts = 0, DepthCounts = 0;

    HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT, D3DDEVTYPE, D3DFORMAT format, WINBOOL,
                                                         D3DMULTISAMPLE_TYPE type, DWORD *levels) override
    {
        // D16 is answered from the depth counts, every other format from the colour counts.
        const bool depth = format == D3DFMT_D16;
        const DWORD found = Levels(depth ? DepthCounts : ColourCounts, depth, static_cast<uint32_t>(type));
        // No multisampling is accepted whatever the counts say; any other type needs at least one
        // level. A refusal leaves the caller's level count unwritten.
        if (type != D3DMULTISAMPLE_NONE && found == 0) return D3DERR_NOTAVAILABLE;
        // The level pointer is optional in Direct3D 9, so a caller may pass null.
        if (levels) *levels = type == D3DMULTISAMPLE_NONE ? 1 : found;
        return S_OK;
    }
    // The interface is purely virtual, so every method needs a body before the class can be
    // instantiated. Those outside the multisample question mostly report failure, so code that
    // came to depend on one would not get a made-up answer.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **) override { return E_NOTIMPL; }
    // The object lives on the test's stack, so references are not counted and Release never
    // deletes it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE RegisterSoftwareDevice(void *) override { return E_NOTIMPL; }
    UINT STDMETHODCALLTYPE GetAdapterCount() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetAdapterIdentifier(UINT, DWORD, D3DADAPTER_IDENTIFIER9 *) override { return E_NOTIMPL; }
    UINT STDMETHODCALLTYPE GetAdapterModeCount(UINT, D3DFORMAT) override { return 0; }
    HRESULT STDMETHODCALLTYPE EnumAdapterModes(UINT, D3DFORMAT, UINT, D3DDISPLAYMODE *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT, D3DDISPLAYMODE *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CheckDeviceType(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, WINBOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT, D3DDEVTYPE, D3DFORMAT, DWORD, D3DRESOURCETYPE, D3DFORMAT) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CheckDepthStencilMatch(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT, D3DFORMAT) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CheckDeviceFormatConversion(UINT, D3DDEVTYPE, D3DFORMAT, D3DFORMAT) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetDeviceCaps(UINT, D3DDEVTYPE, D3DCAPS9 *) override { return E_NOTIMPL; }
    HMONITOR STDMETHODCALLTYPE GetAdapterMonitor(UINT) override { return nullptr; }
    HRESULT STDMETHODCALLTYPE CreateDevice(UINT, D3DDEVTYPE, HWND, DWORD, D3DPRESENT_PARAMETERS *,
                                           IDirect3DDevice9 **) override
    {
        return E_NOTIMPL;
    }
};

TEST(D3D9MultisampleFit, CountAndQualityComeDownToWhatBothFormatsAccept)
{
    FakeAdapter adapter;
    IDirect3D9 *const kept = D3D9Api.Direct3D;
    // The fitting asks the global Direct3D object, which the fake replaces until the end of the
    // case.
    D3D9Api.Direct3D = &adapter;
    // Sets the adapter's answers, then runs the fit; count and quality are both input and output.
    auto fit = [&](uint32_t colour, uint32_t depth, int *count, DWORD *quality, int strict) {
        adapter.ColourCounts = colour;
        adapter.DepthCounts = depth;
        return D3D9_AdjustMultisampleSetting(D3DFMT_X8R8G8B8, count, quality, strict);
    };
    for (const Case &c : Cases) {
        // The fit writes through the pointers, so it gets copies and the table row stays intact.
        int count = c.count;
        DWORD quality = c.quality;
        // Without strict, a lowered count is still a success.
        EXPECT_EQ(0, fit(c.colour, c.depth, &count, &quality, 0)) << c.what;
        EXPECT_EQ(c.countOut, count) << c.what;
        EXPECT_EQ(c.qualityOut, quality) << c.what;
    }
    // Strict: the count stays as asked and a refusal is an error.
    struct Strict {
        const char *what;
        uint32_t colour, depth;
        // Serves as both the request and the expected count, since strict never changes it.
        int count;
        DWORD quality;
        int result;
        DWORD qualityOut;
    } stricts[] = {
        {"accepted as asked", UpToFour, UpToTwo, 2, 1, 0, 1},
        {"colour refuses", UpToFour, UpToFour, 8, 3, -1, 0},
        {"depth refuses", UpToFour, UpToTwo, 4, 3, -1, 0},
    };
    for (const Strict &c : stricts) {
        int count = c.count;
        DWORD quality = c.quality;
        // With 4 samples asked, colour up to four and depth up to two, the depth format alone
        // causes -1; count stays 4 and quality drops from 3 to 0.
        EXPECT_EQ(c.result, fit(c.colour, c.depth, &count, &quality, 1)) << c.what;
        EXPECT_EQ(c.count, count) << c.what;
        EXPECT_EQ(c.qualityOut, quality) << c.what;
    }
    // Without this the global would point at a destroyed object once the case returns.
    D3D9Api.Direct3D = kept;
}

}  // namespace
