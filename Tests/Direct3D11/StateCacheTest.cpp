// The device-state cache on a running back end: which requests flush, which state objects are made
// and shared, what gets bound, and the indices that only checked values may form.
#include "D3D11TestSupport.h"

namespace {

using StateCache = LibraryRun;

TEST_F(StateCache, ABlendModeIsCreatedOncePerDistinctSettingAndFlushesOnlyWhenItChanges)
{
    FlushCounter flushes;
    // Object counts are taken relative to this point, because start-up has already made some blend
    // states.
    const int blends = D3D11Api.Counts.BlendState;
    // Start-up made mode 0 only.
    EXPECT_EQ(0, Graphics_D3D11_StateCache_SetBlendMode(2, 0));
    // The same request again must neither flush nor create, so one flush and one object are
    // expected after both.
    EXPECT_EQ(0, Graphics_D3D11_StateCache_SetBlendMode(2, 0));
    EXPECT_EQ(0, Graphics_D3D11_StateCache_CommitDirty());
    EXPECT_EQ(1, flushes.Count());
    EXPECT_EQ(blends + 1, D3D11Api.Counts.BlendState);
    // The modes run 1, 2, 1, 2 after the 2 set above. Each step is a change, giving 1 + 4 = 5
    // flushes, but only mode 1 needs a new object, since mode 2 is found again.
    for (int i = 0; i < 4; ++i) {
        Graphics_D3D11_StateCache_SetBlendMode(i % 2 ? 2 : 1, 0);
        Graphics_D3D11_StateCache_CommitDirty();
    }
    EXPECT_EQ(blends + 2, D3D11Api.Counts.BlendState) << "modes 1 and 2, one object each";
    EXPECT_EQ(5, flushes.Count());

    // The keep flag is another object, whose alpha channel leaves the destination alone.
    Graphics_D3D11_StateCache_SetBlendMode(1, 1);
    Graphics_D3D11_StateCache_CommitDirty();
    EXPECT_EQ(blends + 3, D3D11Api.Counts.BlendState);
    D3D11_BLEND_DESC desc;
    // Read back from the state object itself, so this checks what the device was given and not
    // just the cache's fields. Source alpha times zero plus destination alpha times one leaves the
    // destination's alpha as it was.
    D3D11State.Blend->GetDesc(&desc);
    EXPECT_EQ(D3D11_BLEND_SRC_ALPHA, desc.RenderTarget[0].SrcBlend);
    EXPECT_EQ(D3D11_BLEND_ZERO, desc.RenderTarget[0].SrcBlendAlpha);
    EXPECT_EQ(D3D11_BLEND_ONE, desc.RenderTarget[0].DestBlendAlpha);
    EXPECT_EQ(-1, Graphics_D3D11_StateCache_SetBlendMode(28, 0)) << "no row 28";
}

TEST_F(StateCache, OnlyTheChangedSamplerSlotsAreBoundAsOneRange)
{
    // Settles pending changes first, so that the commit under test has just the two slots changed
    // below to bind.
    Graphics_D3D11_StateCache_CommitDirty();
    ID3D11SamplerState *point = D3D11State.Samplers[0];
    ASSERT_NE(nullptr, point);
    // A sampler bound behind the cache's back in slots 1 and 4 shows which slots the commit touches.
    ID3D11SamplerState *foreign = nullptr;
    // Direct3D 11 hands back the existing object for an identical description, so this one departs
    // from slot 0's in filter and anisotropy.
    D3D11_SAMPLER_DESC desc = D3D11State.SamplerDescs[0];
    desc.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
    desc.MaxAnisotropy = 4;
    ASSERT_EQ(S_OK, D3D11Api.Device->CreateSamplerState(&desc, &foreign));
    D3D11Api.Context->PSSetSamplers(1, 1, &foreign);
    D3D11Api.Context->PSSetSamplers(4, 1, &foreign);

    EXPECT_EQ(0, Graphics_D3D11_StateCache_SetSamplerFilter(D3D11_FILTER_MIN_MAG_MIP_LINEAR, 2));
    EXPECT_EQ(0, Graphics_D3D11_StateCache_SetSamplerFilter(D3D11_FILTER_MIN_MAG_MIP_LINEAR, 3));
    // Slots 2 and 3 now filter differently from the rest, so no single sampling mode describes
    // them all and the cached mode becomes -1.
    EXPECT_EQ(-1, D3D11State.SamplingMode);
    EXPECT_EQ(0, Graphics_D3D11_StateCache_CommitDirty());
    ID3D11SamplerState *bound[6] = {};
    // Asks the context instead of the cache, because the foreign samplers were bound without the
    // cache knowing.
    D3D11Api.Context->PSGetSamplers(0, 6, bound);
    EXPECT_EQ(point, bound[0]);
    EXPECT_EQ(foreign, bound[1]) << "slot 1 was not part of the range";
    EXPECT_EQ(D3D11State.Samplers[2], bound[2]);
    EXPECT_EQ(bound[2], bound[3]) << "one shared linear sampler";
    EXPECT_NE(point, bound[2]);
    EXPECT_EQ(foreign, bound[4]);
    // PSGetSamplers adds a reference to each object it returns, and these must be given back.
    for (ID3D11SamplerState *state : bound)
        if (state) state->Release();
    foreign->Release();
    // Sampler slots run from 0 to 15, so 16 is the first index refused.
    EXPECT_EQ(-1, Graphics_D3D11_StateCache_SetSamplerFilter(D3D11_FILTER_MIN_MAG_MIP_LINEAR, 16));
}

TEST_F(StateCache, SamplersOutsideTheSharedSetGetObjectsOfTheirOwn)
{
    // Anisotropy counts only for the anisotropic filter: that filter at 16 is shared and at 8 is
    // not, while a linear filter at 2 still gets the shared object.
    struct Case {
        D3D11_FILTER filter;
        int anisotropy;
        bool own;
    } cases[] = {
        {D3D11_FILTER_ANISOTROPIC, 16, false},
        {D3D11_FILTER_ANISOTROPIC, 8, true},
        {D3D11_FILTER_MIN_MAG_MIP_LINEAR, 2, false},
        // A filter outside the 18 never shares the point sampler.
        {static_cast<D3D11_FILTER>(0x100), 16, true},
    };
    for (const Case &c : cases) {
        Graphics_D3D11_StateCache_SetSamplerFilter(c.filter, 5);
        Graphics_D3D11_StateCache_SetMaxAnisotropy(c.anisotropy, 5);
        // Taken after the settings and before the commit, so the difference is the commit's work
        // alone.
        const int samplers = D3D11Api.Counts.SamplerState;
        const int result = Graphics_D3D11_StateCache_CommitSamplerStates();
        if (result < 0) {
            // The device may not know the filter; then only an object of its own was tried.
            EXPECT_TRUE(c.own);
            EXPECT_NE(std::wstring::npos, LogText().find(L"ID3D11SamplerState の作成に失敗しました　箇所１\n"));
            continue;
        }
        EXPECT_EQ(c.own ? 1 : 0, D3D11State.SamplerOwn[5]) << "filter " << c.filter << " x" << c.anisotropy;
        EXPECT_NE(D3D11State.Samplers[0], D3D11State.Samplers[5]);
        // Each case with its own object follows a shared one, so no earlier own object is released
        // in the same commit. Two such cases in a row would cancel out and leave the count
        // unchanged.
        if (c.own) {
            EXPECT_EQ(samplers + 1, D3D11Api.Counts.SamplerState);
        }
    }
    Graphics_D3D11_StateCache_SetSamplingMode(0);
    // Slot -1 applies the value to every slot.
    Graphics_D3D11_StateCache_SetMaxAnisotropy(16, -1);
    // `own` is 1 if slot 5 still holds an object of its own and 0 if the device refused the last
    // filter, so the count expected below is right either way.
    const int samplers = D3D11Api.Counts.SamplerState, own = D3D11State.SamplerOwn[5];
    Graphics_D3D11_StateCache_CommitSamplerStates();
    EXPECT_EQ(0, D3D11State.SamplerOwn[5]);
    EXPECT_EQ(samplers - own, D3D11Api.Counts.SamplerState) << "an own object goes with the change";
}

TEST_F(StateCache, ADepthBiasRasterizerLivesUntilTheNextCommit)
{
    Graphics_D3D11_StateCache_CommitDirty();
    const int before = D3D11Api.Counts.RasterizerState;
    // A rasterizer state with a depth bias is not kept in the cache; RasterizerOwn marks it as one
    // to release when it is replaced.
    Graphics_D3D11_StateCache_SetDepthBias(1);
    Graphics_D3D11_StateCache_CommitDirty();
    EXPECT_EQ(before + 1, D3D11Api.Counts.RasterizerState);
    EXPECT_EQ(1, D3D11State.RasterizerOwn);
    Graphics_D3D11_StateCache_SetFillMode(D3D11_FILL_WIREFRAME);
    Graphics_D3D11_StateCache_CommitDirty();
    EXPECT_EQ(before + 1, D3D11Api.Counts.RasterizerState) << "a new one, the old one released";
    Graphics_D3D11_StateCache_SetDepthBias(0);
    Graphics_D3D11_StateCache_CommitDirty();
    // Taken once the wireframe state without bias has been committed. Going to solid and back must
    // then find both states and create nothing.
    const int cached = D3D11Api.Counts.RasterizerState;
    EXPECT_EQ(0, D3D11State.RasterizerOwn);
    Graphics_D3D11_StateCache_SetFillMode(D3D11_FILL_SOLID);
    Graphics_D3D11_StateCache_CommitDirty();
    Graphics_D3D11_StateCache_SetFillMode(D3D11_FILL_WIREFRAME);
    Graphics_D3D11_StateCache_CommitDirty();
    EXPECT_EQ(cached, D3D11Api.Counts.RasterizerState) << "both descriptions are in the cache";
}

TEST_F(StateCache, TheFogRangeAlwaysFlushesAndLightsKeepTheirHighestIndex)
{
    FlushCounter flushes;
    const float start = D3D11State.FogStart, end = D3D11State.FogEnd;
    // The same values are passed back in, so the flush cannot come from a change.
    EXPECT_EQ(0, Graphics_D3D11_StateCache_SetFogRange(start, end));
    EXPECT_EQ(1, flushes.Count());
    Graphics_D3D11_StateCache_SetFogEnable(D3D11State.FogEnable);
    EXPECT_EQ(1, flushes.Count()) << "an unchanged switch costs nothing";

    Graphics_D3D11_StateCache_SetLightEnable(0, 1);
    Graphics_D3D11_StateCache_SetLightEnable(3, 1);
    EXPECT_EQ(3, D3D11State.HighestEnabledLight);
    // Switching off the highest light makes the cache look for the next one still on, here light
    // 0.
    Graphics_D3D11_StateCache_SetLightEnable(3, 0);
    EXPECT_EQ(0, D3D11State.HighestEnabledLight);
    // The highest index is 0 both with light 0 on and with no light on, so that value alone does
    // not tell whether any light is enabled.
    Graphics_D3D11_StateCache_SetLightEnable(0, 0);
    EXPECT_EQ(0, D3D11State.HighestEnabledLight);
    // There are six lights, 0 to 5.
    EXPECT_EQ(-1, Graphics_D3D11_StateCache_SetLightEnable(6, 1));
}

TEST_F(StateCache, RenderTargetsOfDifferentSizesAreNotBound)
{
    // A failed ASSERT inside this lambda leaves just the lambda and not the test, and it needs a
    // function that returns void.
    auto target = [](UINT width, UINT height, ID3D11Texture2D **texture, ID3D11RenderTargetView **view) {
        D3D11_TEXTURE2D_DESC desc = {};
        desc.Width = width;
        desc.Height = height;
        desc.MipLevels = desc.ArraySize = 1;
        desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.SampleDesc.Count = 1;
        desc.BindFlags = D3D11_BIND_RENDER_TARGET;
        ASSERT_EQ(S_OK, ID3D11Device_CreateTexture2D(&desc, nullptr, texture));
        ASSERT_EQ(S_OK, ID3D11Device_CreateRenderTargetView(*texture, nullptr, view));
    };
    ID3D11Texture2D *big = nullptr, *small = nullptr;
    ID3D11RenderTargetView *bigView = nullptr, *smallView = nullptr;
    target(640, 480, &big, &bigView);
    target(320, 240, &small, &smallView);
    // The current pair is remembered so the test can put it back before its own targets go.
    ID3D11Texture2D *backBuffer = D3D11State.RenderTargets[0];
    ID3D11RenderTargetView *backView = D3D11State.RenderTargetViews[0];
    EXPECT_EQ(0, Graphics_D3D11_StateCache_SetRenderTarget(big, bigView, 0));
    EXPECT_EQ(-1, Graphics_D3D11_StateCache_SetRenderTarget(small, smallView, 1));
    ID3D11RenderTargetView *bound[2] = {};
    // OMGetRenderTargets adds a reference to each view it returns, released in the loop below.
    D3D11Api.Context->OMGetRenderTargets(2, bound, nullptr);
    EXPECT_EQ(bigView, bound[0]);
    EXPECT_EQ(nullptr, bound[1]) << "the mismatched pair left the earlier binding";
    for (ID3D11RenderTargetView *view : bound)
        if (view) view->Release();
    // Slot 1 is emptied first, so that nothing of another size sits beside the back buffer when
    // slot 0 goes back to it. Both test targets are out of the cache before they are released.
    Graphics_D3D11_StateCache_SetRenderTarget(nullptr, nullptr, 1);
    Graphics_D3D11_StateCache_SetRenderTarget(backBuffer, backView, 0);
    ID3D11RenderTargetView_Release(bigView);
    ID3D11RenderTargetView_Release(smallView);
    ID3D11Texture2D_Release(big);
    ID3D11Texture2D_Release(small);
}

TEST_F(StateCache, ResourceSlotsAreCheckedAndOnlyChangesAreBound)
{
    ID3D11ShaderResourceView *views[2] = {D3D11OutputWindows.Entries[0].BackBufferSRV, nullptr};
    // Start and count are checked together: 127 alone is valid, but two views from there would
    // reach slot 128.
    EXPECT_EQ(-1, Graphics_D3D11_StateCache_SetPSShaderResources(127, 2, views)) << "past slot 127";
    EXPECT_EQ(-1, Graphics_D3D11_StateCache_SetPSShaderResources(-1, 1, views));
    // An empty range at a valid start is accepted and changes nothing.
    EXPECT_EQ(0, Graphics_D3D11_StateCache_SetPSShaderResources(126, 0, views));
    EXPECT_EQ(0, Graphics_D3D11_StateCache_SetPSShaderResources(127, 1, views));
    EXPECT_EQ(views[0], D3D11State.PSResources[127]);
    // `views + 1` points at the null entry, so this empties slot 127 and the back buffer does not
    // stay bound as a shader resource.
    EXPECT_EQ(0, Graphics_D3D11_StateCache_SetPSShaderResources(127, 1, views + 1));
    ID3D11Buffer *buffers[2] = {};
    // There are 14 constant buffer slots, 0 to 13, so the second buffer would fall outside.
    EXPECT_EQ(-1, Graphics_D3D11_StateCache_SetVSConstantBuffers(13, 2, buffers)) << "past slot 13";
}

}  // namespace
