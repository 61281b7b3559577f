// The multisample fitting against an adapter whose answers each case sets: which sample counts the
// colour format and the 16-bit depth format accept, and how many quality levels each count has.
#include "D3D9TestSupport.h"

namespace {

// An adapter object that answers only the multisample question: count n is accepted for a format when
// bit n of its mask is set, with n quality levels for the colour format and 8 for depth.
class FakeAdapter : public IDirect3D9 {
public:
    uint32_t ColourCounts = 0, DepthCounts = 0;

    HRESULT STDMETHODCALLTYPE CheckDeviceMultiSampleType(UINT, D3DDEVTYPE, D3DFORMAT format, WINBOOL,
                                                         D3DMULTISAMPLE_TYPE type, DWORD *levels) override
    {
        const uint32_t mask = format == D3DFMT_D16 ? DepthCounts : ColourCounts;
        if (type != D3DMULTISAMPLE_NONE && !(mask >> type & 1)) return D3DERR_NOTAVAILABLE;
        if (levels) *levels = format == D3DFMT_D16 ? 8 : static_cast<DWORD>(type ? type : 1);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **) override { return E_NOTIMPL; }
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

constexpr uint32_t Counts(std::initializer_list<int> counts)
{
    uint32_t mask = 0;
    for (int count : counts) mask |= 1u << count;
    return mask;
}

TEST(D3D9MultisampleFit, CountAndQualityComeDownToWhatBothFormatsAccept)
{
    const uint32_t upToFour = Counts({1, 2, 3, 4}), upToTwo = Counts({1, 2});
    struct Case {
        const char *what;
        uint32_t colour, depth;
        int count;
        DWORD quality;
        int strict;
        int result, countOut;
        DWORD qualityOut;
    } cases[] = {
        {"colour takes 4, depth only 2", upToFour, upToTwo, 8, 0, 0, 0, 2, 0},
        {"quality within the levels of the count reached", upToFour, upToTwo, 8, 7, 0, 0, 2, 1},
        {"a count both take keeps its quality", upToFour, upToTwo, 2, 1, 0, 0, 2, 1},
        {"a quality above the levels is lowered", upToFour, upToFour, 3, 9, 0, 0, 3, 2},
        {"depth refuses a count colour takes", Counts({2, 4}), Counts({1, 2, 3}), 4, 0, 0, 0, 2, 0},
        {"nothing in common", Counts({4}), upToTwo, 4, 3, 0, 0, 0, 0},
        {"no multisampling asked", upToFour, upToFour, 0, 3, 0, 0, 0, 0},
        {"strict: accepted as asked", upToFour, upToTwo, 2, 1, 1, 0, 2, 1},
        {"strict: colour refuses", upToFour, upToFour, 8, 3, 1, -1, 8, 0},
        {"strict: depth refuses", upToFour, upToTwo, 4, 3, 1, -1, 4, 0},
    };
    FakeAdapter adapter;
    IDirect3D9 *const kept = D3D9Api.Direct3D;
    D3D9Api.Direct3D = &adapter;
    for (const Case &c : cases) {
        adapter.ColourCounts = c.colour;
        adapter.DepthCounts = c.depth;
        int count = c.count;
        DWORD quality = c.quality;
        EXPECT_EQ(c.result, D3D9_AdjustMultisampleSetting(D3DFMT_X8R8G8B8, &count, &quality, c.strict)) << c.what;
        EXPECT_EQ(c.countOut, count) << c.what;
        EXPECT_EQ(c.qualityOut, quality) << c.what;
    }
    D3D9Api.Direct3D = kept;
}

}  // namespace
