// The multisample fitting against a device whose answers each case sets: which sample counts the
// colour format and the 16-bit depth format accept, and how many quality levels each count has.
#include "D3D11TestSupport.h"

#include "../Support/MultisampleCases.h"

namespace {

using namespace multisample_cases;

// A device object that answers only the multisample question, as the shared cases describe it. A
// refused count has no quality levels, as a real device reports it; counts above 32 are bad arguments.
class FakeDevice : public ID3D11Device {
public:
    // What each case lets the colour format and D16 accept, in the form that Levels of the shared
    // cases reads. The test rewrites both before each call, so one device object serves all the
    // cases.
    uint32_t ColourCounts = 0, DepthCounts = 0;

    // The one question this device answers. The format picks which of the two fields is used, and
    // Levels turns that field and the count into a number of quality levels.
    HRESULT STDMETHODCALLTYPE CheckMultisampleQualityLevels(DXGI_FORMAT format, UINT count, UINT *levels) override
    {
        // Rejected before anything is written, so the caller's variable keeps its old value: a
        // count of 0 or 33 fails this way, while 32 is still answered.
        if (count == 0 || count > 32 || !levels) return E_INVALIDARG;
        // Only D16 counts as depth; any other format, including other depth formats, is answered
        // from ColourCounts.
        const bool depth = format == DXGI_FORMAT_D16_UNORM;
        *levels = Levels(depth ? DepthCounts : ColourCounts, depth, count);
        // A refused count also succeeds, with 0 levels. The fitting therefore has to look at the
        // number of levels and not just at the result code.
        return S_OK;
    }
    // From here on the methods exist because the interface is abstract: the class cannot be
    // instantiated until each one is overridden. Most return E_NOTIMPL and leave their output
    // arguments unwritten.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **) override { return E_NOTIMPL; }
    // The device is a local variable of the test, so its lifetime does not follow a reference
    // count. Both methods return a fixed 1 and Release deletes nothing.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateBuffer(const D3D11_BUFFER_DESC *, const D3D11_SUBRESOURCE_DATA *,
                                           ID3D11Buffer **) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateTexture1D(const D3D11_TEXTURE1D_DESC *, const D3D11_SUBRESOURCE_DATA *,
                                              ID3D11Texture1D **) override
    {
        return E_NOTIMPL;
    }
    // Fitting is expected to work by questions alone; code that tried a trial texture on this
    // device would get a failure.
    HRESULT STDMETHODCALLTYPE CreateTexture2D(const D3D11_TEXTURE2D_DESC *, const D3D11_SUBRESOURCE_DATA *,
                                              ID3D11Texture2D **) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateTexture3D(const D3D11_TEXTURE3D_DESC *, const D3D11_SUBRESOURCE_DATA *,
                                              ID3D11Texture3D **) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateShaderResourceView(ID3D11Resource *, const D3D11_SHADER_RESOURCE_VIEW_DESC *,
                                                       ID3D11ShaderResourceView **) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateUnorderedAccessView(ID3D11Resource *, const D3D11_UNORDERED_ACCESS_VIEW_DESC *,
                                                        ID3D11UnorderedAccessView **) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateRenderTargetView(ID3D11Resource *, const D3D11_RENDER_TARGET_VIEW_DESC *,
                                                     ID3D11RenderTargetView **) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateDepthStencilView(ID3D11Resource *, const D3D11_DEPTH_STENCIL_VIEW_DESC *,
                                                     ID3D11DepthStencilView **) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateInputLayout(const D3D11_INPUT_ELEMENT_DESC *, UINT, const void *, SIZE_T,
                                                ID3D11InputLayout **) override
    {
        return E_NOTIMPL;
    }
    // The shader methods have to match the interface's parameter lists exactly, and override makes
    // the compiler reject one that does not.
    HRESULT STDMETHODCALLTYPE CreateVertexShader(const void *, SIZE_T, ID3D11ClassLinkage *,
                                                 ID3D11VertexShader **) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateGeometryShader(const void *, SIZE_T, ID3D11ClassLinkage *,
                                                   ID3D11GeometryShader **) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateGeometryShaderWithStreamOutput(const void *, SIZE_T,
                                                                   const D3D11_SO_DECLARATION_ENTRY *, UINT,
                                                                   const UINT *, UINT, UINT, ID3D11ClassLinkage *,
                                                                   ID3D11GeometryShader **) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreatePixelShader(const void *, SIZE_T, ID3D11ClassLinkage *,
                                                ID3D11PixelShader **) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateHullShader(const void *, SIZE_T, ID3D11ClassLinkage *,
                                               ID3D11HullShader **) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateDomainShader(const void *, SIZE_T, ID3D11ClassLinkage *,
                                                 ID3D11DomainShader **) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateComputeShader(const void *, SIZE_T, ID3D11ClassLinkage *,
                                                  ID3D11ComputeShader **) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateClassLinkage(ID3D11ClassLinkage **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateBlendState(const D3D11_BLEND_DESC *, ID3D11BlendState **) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateDepthStencilState(const D3D11_DEPTH_STENCIL_DESC *,
                                                      ID3D11DepthStencilState **) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateRasterizerState(const D3D11_RASTERIZER_DESC *, ID3D11RasterizerState **) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateSamplerState(const D3D11_SAMPLER_DESC *, ID3D11SamplerState **) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateQuery(const D3D11_QUERY_DESC *, ID3D11Query **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreatePredicate(const D3D11_QUERY_DESC *, ID3D11Predicate **) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateCounter(const D3D11_COUNTER_DESC *, ID3D11Counter **) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CreateDeferredContext(UINT, ID3D11DeviceContext **) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE OpenSharedResource(HANDLE, REFIID, void **) override { return E_NOTIMPL; }
    // Format support is not answered either, so a fitting that came to depend on it would see a
    // failure here and change the results of the cases.
    HRESULT STDMETHODCALLTYPE CheckFormatSupport(DXGI_FORMAT, UINT *) override { return E_NOTIMPL; }
    // Has no result code to return, and the caller's structure stays as it was.
    void STDMETHODCALLTYPE CheckCounterInfo(D3D11_COUNTER_INFO *) override {}
    HRESULT STDMETHODCALLTYPE CheckCounter(const D3D11_COUNTER_DESC *, D3D11_COUNTER_TYPE *, UINT *, LPSTR, UINT *,
                                           LPSTR, UINT *, LPSTR, UINT *) override
    {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE CheckFeatureSupport(D3D11_FEATURE, void *, UINT) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPrivateData(REFGUID, UINT *, void *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateData(REFGUID, UINT, const void *) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPrivateDataInterface(REFGUID, const IUnknown *) override { return E_NOTIMPL; }
    // These getters cannot report an error, so they return plain values: level 11_0, no creation
    // flags and, below, a device that has not been removed.
    D3D_FEATURE_LEVEL STDMETHODCALLTYPE GetFeatureLevel() override { return D3D_FEATURE_LEVEL_11_0; }
    UINT STDMETHODCALLTYPE GetCreationFlags() override { return 0; }
    HRESULT STDMETHODCALLTYPE GetDeviceRemovedReason() override { return S_OK; }
    // Returns nothing, so the null pointer is the only way to tell the caller that there is no
    // context.
    void STDMETHODCALLTYPE GetImmediateContext(ID3D11DeviceContext **context) override { *context = nullptr; }
    HRESULT STDMETHODCALLTYPE SetExceptionMode(UINT) override { return E_NOTIMPL; }
    UINT STDMETHODCALLTYPE GetExceptionMode() override { return 0; }
};

// Drives D3D11_AdjustMultisampleSetting with the fake in place of the real device. It needs no
// fixture, since the device pointer in D3D11Api is all that is replaced.
TEST(D3D11MultisampleFit, CountAndQualityComeDownToWhatBothFormatsAccept)
{
    FakeDevice device;
    // D3D11Api is global and outlives the test, so the pointer found here, null or not, is put
    // back at the end.
    ID3D11Device *const kept = D3D11Api.Device;
    D3D11Api.Device = &device;
    // The checks in and after the loop are EXPECTs: an ASSERT would return at once and leave
    // D3D11Api.Device pointing at a destroyed local.
    for (const Case &c : Cases) {
        device.ColourCounts = c.colour;
        device.DepthCounts = c.depth;
        // Fresh copies for each case, because the call overwrites both with the fitted values.
        UINT count = static_cast<UINT>(c.count), quality = c.quality;
        // Lowering a setting is not an error: 0 is returned whether or not the values change. The
        // shared cases write no multisampling as a count of 0, which is translated to 1 for the
        // comparison below.
        EXPECT_EQ(0, D3D11_AdjustMultisampleSetting(DXGI_FORMAT_R8G8B8A8_UNORM, &count, &quality)) << c.what;
        // A count of 1 is how this back end says no multisampling.
        EXPECT_EQ(c.countOut == 0 ? 1u : static_cast<UINT>(c.countOut), count) << c.what;
        EXPECT_EQ(c.qualityOut, quality) << c.what;
    }
    // Without a device nothing is multisampled.
    D3D11Api.Device = nullptr;
    // Both start above their fallback values, so 4 becoming 1 and 2 becoming 0 shows that the call
    // wrote them even though there was no device to ask.
    UINT count = 4, quality = 2;
    EXPECT_EQ(0, D3D11_AdjustMultisampleSetting(DXGI_FORMAT_R8G8B8A8_UNORM, &count, &quality));
    EXPECT_EQ(1u, count);
    EXPECT_EQ(0u, quality);
    // Must come before the function ends, as the fake device is destroyed there.
    D3D11Api.Device = kept;
}

}  // namespace
