// Surface services: the rectangle copy that draws a textured quad with its own fixed pipeline state,
// the sub back buffer the library draws into instead of the swap chain's back buffer, the screen
// depth buffer, the read-back of a texture into mapped memory, the resolve of a multisampled target
// and the scratch buffer of texture uploads.
#include "../QvGraphicsD3D11.h"

#include "../../QvBase.h"
#include "../../QvLog.h"
#include "../../QvMemory.h"
#include "../QvWindow.h"

#include <cfloat>

D3D11_SUB_BACK_BUFFER D3D11SubBackBuffer;
D3D11_SCREEN_DEPTH_BUFFER D3D11ScreenDepthBuffer;
D3D11_COPY_STATES D3D11CopyStates;

namespace {

D3D11_STATE_CACHE &S = D3D11State;

// The pointer is cleared after the release, so a second call on the same object does nothing. The
// release function is passed in because these objects are used through the C-style interface.
template <class T> void ReleaseAndClear(T **object, ULONG (*release)(T *))
{
    if (!*object) return;
    release(*object);
    *object = nullptr;
}

// The position is in clip space. The second coordinate pair serves the optional second texture and
// is zero without one.
struct SIMPLE_TRANSFER_VERTEX {
    float x, y;
    float u0, v0;
    float u1, v1;
};
// The size doubles as the stride given to the input assembler, so padding or a new field would put
// the data out of step with the input layout.
static_assert(sizeof(SIMPLE_TRANSFER_VERTEX) == 24, "the simple-transfer vertex is 24 bytes");

struct SIMPLE_TRANSFER_VERTEX8 {
    float x, y;
    float uv[8][2];
};
static_assert(sizeof(SIMPLE_TRANSFER_VERTEX8) == 72, "the 8-coordinate simple-transfer vertex is 72 bytes");

RECT WholeOf(const D3D11_TEXTURE2D_DESC &desc) { return RECT{0, 0, static_cast<LONG>(desc.Width), static_cast<LONG>(desc.Height)}; }

// Pixel positions become clip space from -1 to 1: in a target 640 wide, x = 160 gives 2 * 0.25 - 1
// = -0.5.
float ClipX(LONG x, const D3D11_TEXTURE2D_DESC &desc) { return 2.0f * (static_cast<float>(x) / desc.Width) - 1.0f; }
// Clip space points up while pixel rows run down, hence the minus sign. Row 0 gives 1.0, and row
// 360 of 480 gives -0.5.
float ClipY(LONG y, const D3D11_TEXTURE2D_DESC &desc) { return -(2.0f * (static_cast<float>(y) / desc.Height) - 1.0f); }

// Formats not named here count as four bytes. The result sizes the conversion buffer, so another
// format of a different size needs its own case.
int BytesPerPixel(DXGI_FORMAT format)
{
    switch (format) {
    case DXGI_FORMAT_B5G6R5_UNORM:
    case DXGI_FORMAT_B5G5R5A1_UNORM:
    case DXGI_FORMAT_B4G4R4A4_UNORM: return 2;
    default: return 4;
    }
}

bool Supports(DXGI_FORMAT format)
{
    UINT support = 0;
    // Both a successful call and the 2D texture bit are required, because a device can know a
    // format without being able to make textures of it.
    return ID3D11Device_CheckFormatSupport(format, &support) == S_OK && (support & D3D11_FORMAT_SUPPORT_TEXTURE2D);
}

// The sub back buffer's format with a user screen image, by its colour type, and whether the image
// must be converted on its way into the texture.
DXGI_FORMAT UserImageFormat(int colorType, bool *convert)
{
    const DXGI_FORMAT chosen = D3D11SubBackBuffer.Format != DXGI_FORMAT_UNKNOWN ? D3D11SubBackBuffer.Format
                                                                               : DXGI_FORMAT_R8G8B8A8_UNORM;
    const DXGI_FORMAT alphaTest16 = D3D11Device.Formats.TextureFormats[10];
    switch (colorType) {
    case 0: {
        // The image can go in unconverted only when the device's format for this type is exactly
        // B5G6R5.
        const DXGI_FORMAT format = D3D11Device.Formats.TextureFormats[6];
        *convert = format != DXGI_FORMAT_B5G6R5_UNORM;
        return format;
    }
    case 1:
        *convert = true;
        // This type is converted whatever the target, so the choice is only which 16-bit format
        // the device takes, tried in order of preference.
        if (Supports(DXGI_FORMAT_B5G5R5A1_UNORM)) return DXGI_FORMAT_B5G5R5A1_UNORM;
        if (Supports(DXGI_FORMAT_B5G6R5_UNORM)) return DXGI_FORMAT_B5G6R5_UNORM;
        return alphaTest16;
    case 2:
        // Here B5G5R5A1 matches the image itself, so support for it saves the conversion. The
        // fallbacks below need one.
        if (Supports(DXGI_FORMAT_B5G5R5A1_UNORM)) {
            *convert = false;
            return DXGI_FORMAT_B5G5R5A1_UNORM;
        }
        *convert = true;
        if (Supports(DXGI_FORMAT_B5G6R5_UNORM)) return DXGI_FORMAT_B5G6R5_UNORM;
        *convert = alphaTest16 != DXGI_FORMAT_B5G5R5A1_UNORM;
        return alphaTest16;
    case 3: *convert = false; return DXGI_FORMAT_R8G8B8A8_UNORM;
    // The image is used directly where the device has B8G8R8A8 textures; otherwise the target is
    // R8G8B8A8 and the pixels must be converted.
    case 4:
        *convert = !Supports(DXGI_FORMAT_B8G8R8A8_UNORM);
        return *convert ? DXGI_FORMAT_R8G8B8A8_UNORM : DXGI_FORMAT_B8G8R8A8_UNORM;
    default: *convert = false; return chosen;
    }
}

// Size and format are left alone here. Graphics_D3D11_SubBackBuffer_Release resets those as well,
// while the failure path needs only the objects gone.
void ReleaseSubBackBufferObjects()
{
    D3D11_SUB_BACK_BUFFER &sub = D3D11SubBackBuffer;
    ReleaseAndClear(&sub.ShaderResourceView, ID3D11ShaderResourceView_Release);
    ReleaseAndClear(&sub.RenderTargetView, ID3D11RenderTargetView_Release);
    ReleaseAndClear(&sub.Texture, ID3D11Texture2D_Release);
    if (sub.ConversionBuffer) QV_FREE(sub.ConversionBuffer);
    sub.ConversionBuffer = nullptr;
}

// One copy state, made only when missing; a failure is logged.
template <class Object, class Desc>
bool MakeState(Object **object, HRESULT (*create)(const Desc *, Object **), const Desc &desc, const wchar_t *failure)
{
    // A state that exists is kept, so a new call after a partial failure makes just the ones still
    // missing.
    if (*object) return true;
    if (create(&desc, object) == S_OK) return true;
    *object = nullptr;
    Log_PrintfUTF16(failure);
    return false;
}

// The message must hold three %d places, for format, width and height in that order. The result is
// always -1, so callers can return it directly.
int FailSubBackBuffer(const wchar_t *message, DXGI_FORMAT format, int width, int height)
{
    Log_PrintfUTF16(message, static_cast<int>(format), width, height);
    ReleaseSubBackBufferObjects();
    return -1;
}

}  // namespace

// ---- Rectangle copy ----

int Graphics_D3D11_CopyRectWithShader(ID3D11Texture2D *source, ID3D11ShaderResourceView *sourceView,
                                      const RECT *sourceRect, ID3D11Texture2D *destination,
                                      ID3D11RenderTargetView *destinationView, const RECT *destinationRect,
                                      int linear, int alphaBlend, ID3D11VertexShader *vertexShader,
                                      ID3D11PixelShader *pixelShader, ID3D11Texture2D *second,
                                      ID3D11ShaderResourceView *secondView, const RECT *secondRect,
                                      const float *vertices)
{
    // Queued drawing goes out first: the copy writes to the common vertex buffer and changes the
    // pipeline those draws depend on.
    Graphics_D3D11_StateCache_Flush();
    if (!D3D11_IsDeviceValid() || !source || !sourceView || !destination || !destinationView) return -1;
    D3D11_TEXTURE2D_DESC sourceDesc, destinationDesc, secondDesc = {};
    ID3D11Texture2D_GetDesc(source, &sourceDesc);
    ID3D11Texture2D_GetDesc(destination, &destinationDesc);
    if (second) ID3D11Texture2D_GetDesc(second, &secondDesc);
    const RECT from = sourceRect ? *sourceRect : WholeOf(sourceDesc);
    const RECT to = destinationRect ? *destinationRect : WholeOf(destinationDesc);
    const RECT secondFrom = secondRect ? *secondRect : WholeOf(secondDesc);

    // Caller vertices select the eight-coordinate path, and the three rectangles are then not used
    // for the geometry.
    const bool eight = vertices != nullptr;
    SIMPLE_TRANSFER_VERTEX quad[4];
    SIMPLE_TRANSFER_VERTEX8 quad8[4];
    if (!eight) {
        const LONG xs[2] = {to.left, to.right}, ys[2] = {to.top, to.bottom};
        const LONG us[2] = {from.left, from.right}, vs[2] = {from.top, from.bottom};
        const LONG us2[2] = {secondFrom.left, secondFrom.right}, vs2[2] = {secondFrom.top, secondFrom.bottom};
        for (int i = 0; i < 4; ++i) {
            // Bit 0 of i picks left or right and bit 1 picks top or bottom, which is the order a
            // triangle strip needs. For i = 2, h = 0 and w = 1 give the bottom-left corner.
            const int h = i & 1, w = i >> 1;  // top-left, top-right, bottom-left, bottom-right
            SIMPLE_TRANSFER_VERTEX &q = quad[i];
            q.x = ClipX(xs[h], destinationDesc);
            q.y = ClipY(ys[w], destinationDesc);
            q.u0 = static_cast<float>(us[h]) / sourceDesc.Width;
            q.v0 = static_cast<float>(vs[w]) / sourceDesc.Height;
            // Without a second texture its description is all zeros, so this test also prevents a
            // division by zero.
            q.u1 = second ? static_cast<float>(us2[h]) / secondDesc.Width : 0.0f;
            q.v1 = second ? static_cast<float>(vs2[w]) / secondDesc.Height : 0.0f;
        }
    } else {
        for (int i = 0; i < 4; ++i) {
            // Each caller vertex takes 21 floats: the position in pixels in the first two, then
            // sixteen texture coordinates from index 5 to 20. Vertex 2 therefore starts at float
            // 42. The coordinates are copied unscaled, so they must already be divided by the
            // texture size.
            const float *in = vertices + 21 * i;
            quad8[i].x = 2.0f * (in[0] / destinationDesc.Width) - 1.0f;
            quad8[i].y = -(2.0f * (in[1] / destinationDesc.Height) - 1.0f);
            CopyBytesForward(quad8[i].uv, in + 5, sizeof quad8[i].uv);
        }
    }
    const int stride = eight ? static_cast<int>(sizeof(SIMPLE_TRANSFER_VERTEX8)) : static_cast<int>(sizeof(SIMPLE_TRANSFER_VERTEX));
    // The vertices are written before anything is bound below, so a failure can return without
    // having a pipeline to restore.
    if (Graphics_D3D11_CommonVertexBuffer_Write(eight ? static_cast<const void *>(quad8) : static_cast<const void *>(quad),
                                                4 * stride) < 0)
        return -1;

    // Bound directly: the cached pipeline comes back afterwards.
    const D3D11_COPY_STATES &states = D3D11CopyStates;
    ID3D11RenderTargetView *targets[1] = {destinationView};
    // The target is bound before the source. Direct3D won't keep a texture as shader input while
    // it is still an output, so a source that was the current target has to leave the output
    // first. No depth view is bound.
    ID3D11DeviceContext_OMSetRenderTargets(1, targets, nullptr);
    ID3D11ShaderResourceView *views[2] = {sourceView, secondView};
    ID3D11DeviceContext_PSSetShaderResources(0, second ? 2 : 1, views);
    // The viewport covers the whole destination because the vertex positions were scaled by its
    // full size. The destination rectangle acts through the quad alone.
    const D3D11_VIEWPORT viewport = {0.0f, 0.0f, static_cast<float>(destinationDesc.Width),
                                     static_cast<float>(destinationDesc.Height), 0.0f, 1.0f};
    ID3D11DeviceContext_RSSetViewports(1, &viewport);
    ID3D11SamplerState *samplers[2] = {linear ? states.LinearSampler : states.PointSampler,
                                       linear ? states.LinearSampler : states.PointSampler};
    ID3D11DeviceContext_PSSetSamplers(0, second ? 2 : 1, samplers);
    ID3D11DeviceContext_RSSetState(states.Rasterizer);
    ID3D11DeviceContext_OMSetDepthStencilState(states.DepthStencil, 0);
    const FLOAT zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    ID3D11DeviceContext_OMSetBlendState(alphaBlend ? states.AlphaBlend : states.CopyBlend, zero, 0xFFFFFFFF);
    ID3D11DeviceContext_IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
    ID3D11DeviceContext_IASetInputLayout(D3D11Shaders.SimpleTransferLayouts[eight ? 1 : 0]);
    ID3D11DeviceContext_PSSetShader(pixelShader ? pixelShader : D3D11Shaders.SimpleTransferPS, nullptr, 0);
    ID3D11DeviceContext_VSSetShader(vertexShader ? vertexShader : D3D11Shaders.SimpleTransferVS[eight ? 1 : 0], nullptr, 0);
    ID3D11Buffer *buffers[1] = {D3D11CommonBuffers.VertexBuffer};
    const UINT strides[1] = {static_cast<UINT>(stride)}, offsets[1] = {0};
    ID3D11DeviceContext_IASetVertexBuffers(0, 1, buffers, strides, offsets);
    ID3D11DeviceContext_Draw(4, 0);
    // Counted here because this draw goes straight to the context.
    ++GraphicsState.Draw.DrawCallCount;

    // The cached pipeline again.
    ID3D11Buffer *cachedBuffers[1] = {S.VertexBuffer};
    // The bindings above went past the cache, so S still describes the pipeline from before the
    // copy. Every stage changed above must be set back from it, or the cache would go on assuming
    // bindings that are no longer there.
    const UINT cachedStrides[1] = {static_cast<UINT>(S.VertexStride)};
    ID3D11DeviceContext_IASetVertexBuffers(0, 1, cachedBuffers, cachedStrides, offsets);
    ID3D11DeviceContext_VSSetShader(S.VertexShader, nullptr, 0);
    ID3D11DeviceContext_PSSetShader(S.PixelShader, nullptr, 0);
    ID3D11DeviceContext_IASetInputLayout(S.InputLayout);
    ID3D11DeviceContext_IASetPrimitiveTopology(S.Topology);
    ID3D11DeviceContext_OMSetBlendState(S.Blend, S.BlendFactor, 0xFFFFFFFF);
    ID3D11DeviceContext_OMSetDepthStencilState(S.DepthStencil, 0);
    ID3D11DeviceContext_RSSetState(S.Rasterizer);
    // The same slot count as in the copy is restored, so slot 1 is touched only if a second
    // texture used it.
    ID3D11DeviceContext_PSSetSamplers(0, second ? 2 : 1, S.Samplers);
    // The targets return before the shader resources further down. The copy's destination must
    // stop being an output before it can be read as a texture again.
    Graphics_D3D11_StateCache_BindRenderTargets();
    ID3D11DeviceContext_RSSetViewports(1, &S.Viewport);
    ID3D11DeviceContext_PSSetShaderResources(0, second ? 2 : 1, S.PSResources);
    return 0;
}

int Graphics_D3D11_CopyRect_CreateStates()
{
    D3D11_COPY_STATES &states = D3D11CopyStates;
    Log_WriteUTF16(L"画像の単純転送処理の初期化... ");
    D3D11_BLEND_DESC copy = {};
    for (D3D11_RENDER_TARGET_BLEND_DESC &target : copy.RenderTarget) {
        // Blending is on, but factors of one and zero make it a plain overwrite: source * 1 +
        // destination * 0.
        target.BlendEnable = TRUE;
        target.SrcBlend = target.SrcBlendAlpha = D3D11_BLEND_ONE;
        target.DestBlend = target.DestBlendAlpha = D3D11_BLEND_ZERO;
        target.BlendOp = target.BlendOpAlpha = D3D11_BLEND_OP_ADD;
        target.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
    }
    D3D11_BLEND_DESC alpha = copy;
    for (D3D11_RENDER_TARGET_BLEND_DESC &target : alpha.RenderTarget) {
        // The same factors apply to the alpha channel, so source alpha 0.5 over a destination
        // alpha of 1.0 stores 0.5 * 0.5 + 1.0 * 0.5 = 0.75.
        target.SrcBlend = target.SrcBlendAlpha = D3D11_BLEND_SRC_ALPHA;
        target.DestBlend = target.DestBlendAlpha = D3D11_BLEND_INV_SRC_ALPHA;
    }
    D3D11_SAMPLER_DESC point = {};
    // Clamping stops a coordinate at the texture's edge from picking up texels of the opposite
    // side when filtered.
    point.AddressU = point.AddressV = point.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
    point.MaxAnisotropy = 16;
    point.ComparisonFunc = D3D11_COMPARISON_ALWAYS;
    point.MinLOD = -FLT_MAX;
    point.MaxLOD = FLT_MAX;
    point.Filter = D3D11_FILTER_MIN_MAG_MIP_POINT;
    D3D11_SAMPLER_DESC linear = point;
    linear.Filter = D3D11_FILTER_MIN_MAG_MIP_LINEAR;
    D3D11_RASTERIZER_DESC rasterizer = {};
    rasterizer.FillMode = D3D11_FILL_SOLID;
    // Back faces are culled and clockwise is the front by default. The quad built by the copy is
    // clockwise; caller vertices must keep the order top-left, top-right, bottom-left,
    // bottom-right, or nothing appears.
    rasterizer.CullMode = D3D11_CULL_BACK;
    rasterizer.DepthClipEnable = TRUE;
    // The zeroed description leaves both the depth test and the stencil test off, so the fields
    // below only give the disabled parts valid values.
    D3D11_DEPTH_STENCIL_DESC depth = {};
    depth.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
    depth.DepthFunc = D3D11_COMPARISON_ALWAYS;
    depth.StencilReadMask = depth.StencilWriteMask = 0xFF;
    depth.FrontFace = {D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_STENCIL_OP_KEEP, D3D11_COMPARISON_ALWAYS};
    depth.BackFace = depth.FrontFace;
    // The chain stops at the first failure. States made before it are kept until
    // Graphics_D3D11_CopyRect_ReleaseStates or until a further call completes the set.
    const bool made =
        MakeState(&states.CopyBlend, ID3D11Device_CreateBlendState, copy,
                  L"単純転送用の ID3D11BlendState の作成に失敗しました") &&
        MakeState(&states.AlphaBlend, ID3D11Device_CreateBlendState, alpha,
                  L"単純アルファブレンド転送用の ID3D11BlendState の作成に失敗しました") &&
        MakeState(&states.PointSampler, ID3D11Device_CreateSamplerState, point,
                  L"最近点サンプリング単純転送用の ID3D11SamplerState の作成に失敗しました") &&
        MakeState(&states.LinearSampler, ID3D11Device_CreateSamplerState, linear,
                  L"バイリニア補間単純転送用の ID3D11SamplerState の作成に失敗しました") &&
        MakeState(&states.Rasterizer, ID3D11Device_CreateRasterizerState, rasterizer,
                  L"単純転送用の ID3D11RasterizerState の作成に失敗しました") &&
        MakeState(&states.DepthStencil, ID3D11Device_CreateDepthStencilState, depth,
                  L"単純転送用の ID3D11DepthStencilState の作成に失敗しました");
    if (!made) return -1;
    Log_WriteUTF16(L"成功\n");
    return 0;
}

int Graphics_D3D11_CopyRect_ReleaseStates()
{
    D3D11_COPY_STATES &states = D3D11CopyStates;
    ReleaseAndClear(&states.CopyBlend, ID3D11BlendState_Release);
    ReleaseAndClear(&states.AlphaBlend, ID3D11BlendState_Release);
    ReleaseAndClear(&states.PointSampler, ID3D11SamplerState_Release);
    ReleaseAndClear(&states.LinearSampler, ID3D11SamplerState_Release);
    ReleaseAndClear(&states.Rasterizer, ID3D11RasterizerState_Release);
    ReleaseAndClear(&states.DepthStencil, ID3D11DepthStencilState_Release);
    return 0;
}

// ---- Sub back buffer ----

int Graphics_D3D11_SubBackBuffer_Create()
{
    D3D11_SUB_BACK_BUFFER &sub = D3D11SubBackBuffer;
    // An existing buffer is kept as it is, even if the screen size has changed since; it must be
    // released first to be made anew.
    if (sub.Texture) return 0;
    if (!D3D11_IsDeviceValid()) return -1;
    Graphics_D3D11_StateCache_Flush();
    const GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    int width, height;
    GetScreenResolution(&width, &height);
    sub.Width = width;
    sub.Height = height;

    const bool userImage = screen.UserScreenImage != 0;
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = static_cast<UINT>(width);
    desc.Height = static_cast<UINT>(height);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.SampleDesc = {1, 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    if (userImage) {
        bool convert = false;
        sub.Format = UserImageFormat(screen.UserScreenImageColorType, &convert);
        // With a user image the texture is only read by shaders, so it gets neither the render
        // target flag nor a render target view.
        desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
        if (convert) {
            // The buffer holds one whole converted image without row padding: 640 by 480 at two
            // bytes per pixel needs 614400 bytes. The cast makes the product size_t before it can
            // overflow an int.
            sub.ConversionBuffer = QV_ALLOC(static_cast<size_t>(width) * height * BytesPerPixel(sub.Format));
            if (!sub.ConversionBuffer) {
                Log_PrintfUTF16(L"サブバックバッファへのテクスチャ転送用のメモリ確保に失敗しました");
                return -1;
            }
        }
    } else {
        sub.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.BindFlags = D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET;
        UINT count = static_cast<UINT>(screen.MultisampleCount), quality = static_cast<UINT>(screen.MultisampleQuality);
        if (count >= 2 && D3D11Device.FeatureLevel >= D3D_FEATURE_LEVEL_10_0) {
            // The adjustment may change both count and quality. Whether the texture is
            // multisampled is therefore read back from the description afterwards, not from the
            // screen settings.
            D3D11_AdjustMultisampleSetting(sub.Format, &count, &quality);
            desc.SampleDesc = {count, quality};
        }
    }
    desc.Format = sub.Format;
    const bool multisampled = desc.SampleDesc.Count > 1;
    if (ID3D11Device_CreateTexture2D_ViaMainThread(&desc, nullptr, &sub.Texture, 0) != S_OK) {
        sub.Texture = nullptr;
        return FailSubBackBuffer(L"サブバックバッファ用テクスチャの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ",
                                 sub.Format, width, height);
    }
    if (!userImage) {
        D3D11_RENDER_TARGET_VIEW_DESC view = {};
        view.Format = sub.Format;
        // A view's dimension must agree with the texture's sample count, or Direct3D refuses to
        // create it. The shader resource view below follows the same rule.
        view.ViewDimension = multisampled ? D3D11_RTV_DIMENSION_TEXTURE2DMS : D3D11_RTV_DIMENSION_TEXTURE2D;
        if (ID3D11Device_CreateRenderTargetView_ViaMainThread(sub.Texture, &view, &sub.RenderTargetView, 0) != S_OK) {
            sub.RenderTargetView = nullptr;
            return FailSubBackBuffer(
                L"サブバックバッファ用レンダーターゲットビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ",
                sub.Format, width, height);
        }
    }
    D3D11_SHADER_RESOURCE_VIEW_DESC resource = {};
    resource.Format = sub.Format;
    resource.ViewDimension = multisampled ? D3D11_SRV_DIMENSION_TEXTURE2DMS : D3D11_SRV_DIMENSION_TEXTURE2D;
    resource.Texture2D.MipLevels = 1;
    if (ID3D11Device_CreateShaderResourceView_ViaMainThread(sub.Texture, &resource, &sub.ShaderResourceView, 0) != S_OK) {
        sub.ShaderResourceView = nullptr;
        return FailSubBackBuffer(
            L"サブバックバッファ用シェーダーリソースビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ", sub.Format,
            width, height);
    }
    if (!userImage) {
        // What was drawn so far moves over; the back buffer starts empty.
        const D3D11_OUTPUT_WINDOW &main = D3D11OutputWindows.Entries[D3D11OutputWindows.MainIndex];
        if (main.BackBuffer && main.BackBufferSRV && main.BackBufferRTV) {
            // The smaller size on each axis is taken, and the same rectangle serves both sides, so
            // the picture moves over pixel for pixel. A back buffer of 800 by 600 and a screen of
            // 640 by 480 copy 640 by 480.
            const LONG w = static_cast<LONG>(main.BackBufferDesc.Width) < width ? static_cast<LONG>(main.BackBufferDesc.Width) : width;
            const LONG h = static_cast<LONG>(main.BackBufferDesc.Height) < height ? static_cast<LONG>(main.BackBufferDesc.Height) : height;
            const RECT area = {0, 0, w, h};
            Graphics_D3D11_CopyRectWithShader(main.BackBuffer, main.BackBufferSRV, &area, sub.Texture,
                                              sub.RenderTargetView, &area, 0, 0, nullptr, nullptr, nullptr, nullptr,
                                              nullptr, nullptr);
            const FLOAT clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            ID3D11DeviceContext_ClearRenderTargetView(main.BackBufferRTV, clear);
        }
        const int force = S.Force;
        // Force is raised for this one call and then returned to its former value, not to zero, so
        // a caller that had it on keeps it.
        S.Force = 1;
        Graphics_D3D11_StateCache_SetRenderTarget(sub.Texture, sub.RenderTargetView, 0);
        S.Force = force;
    }
    return 0;
}

int Graphics_D3D11_SubBackBuffer_Release()
{
    D3D11_SUB_BACK_BUFFER &sub = D3D11SubBackBuffer;
    // Cached slots that name this texture are emptied while the pointer can still be compared.
    // Otherwise the cache would keep pointers to released objects.
    for (int slot = 0; slot < QV_D3D11_RENDER_TARGETS; ++slot)
        if (sub.Texture && S.RenderTargets[slot] == sub.Texture) {
            S.RenderTargets[slot] = nullptr;
            S.RenderTargetViews[slot] = nullptr;
            S.RenderTargetDescs[slot] = D3D11_TEXTURE2D_DESC();
        }
    ReleaseSubBackBufferObjects();
    sub.Width = sub.Height = 0;
    sub.Format = DXGI_FORMAT_UNKNOWN;
    return 0;
}

// ---- Screen depth buffer ----

int Graphics_D3D11_SetupScreenDepthBuffer()
{
    if (!D3D11_IsDeviceValid()) return -1;
    // Any earlier buffer goes first, which makes the function fit for repeated calls, such as
    // after a change of resolution.
    Graphics_D3D11_ReleaseScreenDepthBuffer();
    Log_WriteUTF16(L"深度バッファを作成します.... ");
    D3D11_SCREEN_DEPTH_BUFFER &depth = D3D11ScreenDepthBuffer;
    GetScreenResolution(&depth.Width, &depth.Height);
    depth.Bits = 16;
    const GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    // A setting of 0 or 1 both become one sample, the least a texture description may have, and
    // the quality is then 0.
    const UINT samples = screen.MultisampleCount > 1 ? static_cast<UINT>(screen.MultisampleCount) : 1;
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = static_cast<UINT>(depth.Width);
    desc.Height = static_cast<UINT>(depth.Height);
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = D3D11Device.Formats.DepthTextureFormats[0];
    desc.SampleDesc = {samples, samples > 1 ? static_cast<UINT>(screen.MultisampleQuality) : 0};
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
    if (ID3D11Device_CreateTexture2D_ViaMainThread(&desc, nullptr, &depth.Texture, 0) != S_OK) {
        depth.Texture = nullptr;
        Log_WriteUTF16(L"深度バッファ用 Texture2D の作成に失敗しました\n");
        return -1;
    }
    D3D11_DEPTH_STENCIL_VIEW_DESC view = {};
    // Texture and view take their formats from separate tables at the same index, so the two
    // entries must remain a compatible pair.
    view.Format = D3D11Device.Formats.DepthViewFormats[0];
    view.ViewDimension = samples > 1 ? D3D11_DSV_DIMENSION_TEXTURE2DMS : D3D11_DSV_DIMENSION_TEXTURE2D;
    if (ID3D11Device_CreateDepthStencilView_ViaMainThread(depth.Texture, &view, &depth.View, 0) != S_OK) {
        depth.View = nullptr;
        // The texture was already made, so the shared release is used to drop it; it skips the
        // missing view.
        Graphics_D3D11_ReleaseScreenDepthBuffer();
        Log_WriteUTF16(L"深度バッファ用 DepthStencilView の作成に失敗しました\n");
        return -1;
    }
    // The new buffer is handed to the cache and then cleared to 1.0, the far end of the depth
    // range, because a new texture's contents are undefined.
    Graphics_D3D11_StateCache_SetDepthStencilView(depth.Texture, depth.View);
    ID3D11DeviceContext_ClearDepthStencilView(depth.View, D3D11_CLEAR_DEPTH | D3D11_CLEAR_STENCIL, 1.0f, 0);
    Log_WriteUTF16(L"成功\n");
    return 0;
}

int Graphics_D3D11_ReleaseScreenDepthBuffer()
{
    D3D11_SCREEN_DEPTH_BUFFER &depth = D3D11ScreenDepthBuffer;
    // The cache forgets the buffer before its objects are released, and only if this buffer is the
    // one it holds; another depth target stays bound.
    if (depth.Texture && S.DepthTexture == depth.Texture) {
        S.DepthTexture = nullptr;
        S.DepthStencilView = nullptr;
        S.DepthTextureDesc = D3D11_TEXTURE2D_DESC();
    }
    ReleaseAndClear(&depth.View, ID3D11DepthStencilView_Release);
    ReleaseAndClear(&depth.Texture, ID3D11Texture2D_Release);
    return 0;
}

// ---- Read-back ----

int Graphics_D3D11_ReadBackTexture(ID3D11Texture2D *texture, int arraySlice, int mipLevel, const RECT *rect,
                                   BASE_IMAGE *image, ID3D11Texture2D **staging)
{
    // Drawing still queued for the texture must reach it before it is copied. On success the
    // staging texture is returned mapped, and the image's pixels point into it, so the caller has
    // to unmap and release it once done. On failure it is null.
    Graphics_D3D11_StateCache_Flush();
    *staging = nullptr;
    if (!D3D11_IsDeviceValid() || !texture) return -1;
    D3D11_TEXTURE2D_DESC desc;
    ID3D11Texture2D_GetDesc(texture, &desc);
    // A texture whose format has no matching colour format can't be described to the caller and is
    // refused.
    const COLOR_FORMAT *format = Graphics_D3D11_GetDXGIFormatColorFormat(desc.Format);
    if (!format || mipLevel < 0 || static_cast<UINT>(mipLevel) >= desc.MipLevels || arraySlice < 0 ||
        static_cast<UINT>(arraySlice) >= desc.ArraySize)
        return -1;
    int width, height;
    Graphics_GetMipLevelSize(static_cast<int>(desc.Width), static_cast<int>(desc.Height), mipLevel, &width, &height);
    const RECT area = rect ? *rect : RECT{0, 0, width, height};
    // The rectangle is checked against the size of the chosen mip level, not the full texture. One
    // that is empty or reaches outside is refused and not clipped.
    if (area.left < 0 || area.top < 0 || area.right > width || area.bottom > height || area.left >= area.right ||
        area.top >= area.bottom)
        return -1;
    // Direct3D numbers all mip levels of one slice before the next slice: slice 2, level 1 of a
    // texture with 5 levels is 2 * 5 + 1 = 11.
    const UINT subresource = static_cast<UINT>(arraySlice) * desc.MipLevels + static_cast<UINT>(mipLevel);

    D3D11_TEXTURE2D_DESC levelDesc = desc;
    levelDesc.Width = static_cast<UINT>(width);
    levelDesc.Height = static_cast<UINT>(height);
    levelDesc.MipLevels = 1;
    levelDesc.ArraySize = 1;
    levelDesc.SampleDesc = {1, 0};
    // Flags such as the cube map one demand an array of faces, which this single-slice copy no
    // longer has.
    levelDesc.MiscFlags = 0;
    // A multisampled source is resolved first; a single-sample one is copied by its subresource.
    ID3D11Texture2D *resolved = nullptr;
    if (desc.SampleDesc.Count > 1) {
        D3D11_TEXTURE2D_DESC resolveDesc = levelDesc;
        // A staging texture can't be the target of a resolve, so a default-usage texture stands
        // between the source and the readable copy.
        resolveDesc.Usage = D3D11_USAGE_DEFAULT;
        resolveDesc.BindFlags = 0;
        resolveDesc.CPUAccessFlags = 0;
        if (ID3D11Device_CreateTexture2D_ViaMainThread(&resolveDesc, nullptr, &resolved, 0) != S_OK) {
            Log_WriteUTF16(L"ダウンサンプリング用テクスチャの作成に失敗しました\n");
            return -1;
        }
        ID3D11DeviceContext_ResolveSubresource(resolved, 0, texture, subresource, desc.Format);
    }
    D3D11_TEXTURE2D_DESC stagingDesc = levelDesc;
    stagingDesc.Usage = D3D11_USAGE_STAGING;
    stagingDesc.BindFlags = 0;
    stagingDesc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ID3D11Texture2D *copy = nullptr;
    if (ID3D11Device_CreateTexture2D_ViaMainThread(&stagingDesc, nullptr, &copy, 0) != S_OK) {
        if (resolved) ID3D11Texture2D_Release(resolved);
        Log_WriteUTF16(L"描画対象バッファ読み取り用のテクスチャの作成に失敗しました\n");
        return -1;
    }
    // CopyResource needs both textures to match in size, levels and slices. That holds for the
    // resolved texture and for a source with one level and one slice; otherwise the single
    // subresource is copied.
    if (resolved) ID3D11DeviceContext_CopyResource(copy, resolved);
    else if (desc.MipLevels == 1 && desc.ArraySize == 1) ID3D11DeviceContext_CopyResource(copy, texture);
    else ID3D11DeviceContext_CopySubresourceRegion(copy, 0, 0, 0, 0, texture, subresource, nullptr);
    // The copy has been issued, and Direct3D keeps the resource alive until the GPU is done with
    // it, so it can be released here.
    if (resolved) ID3D11Texture2D_Release(resolved);
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    // Mapping for reading waits until the GPU has finished the copy, so the pixels are complete
    // when this returns.
    if (ID3D11DeviceContext_Map(copy, 0, D3D11_MAP_READ, 0, &mapped) != S_OK) {
        ID3D11Texture2D_Release(copy);
        Log_WriteUTF16(L"描画対象バッファ読み取り用のテクスチャのマッピングに失敗しました\n");
        return -1;
    }
    image->format = *format;
    image->width = area.right - area.left;
    image->height = area.bottom - area.top;
    image->pitch = static_cast<int32_t>(mapped.RowPitch);
    // The whole level was copied, so the rectangle is reached by an offset. A row pitch of 2560,
    // top 10, left 4 and four bytes per pixel give 25600 + 16 = 25616. Rows must be stepped by the
    // pitch, which can be larger than the width in bytes.
    image->pixels = static_cast<uint8_t *>(mapped.pData) + static_cast<size_t>(mapped.RowPitch) * area.top +
                    static_cast<size_t>(format->bytesPerPixel) * area.left;
    image->mipCount = 0;
    image->cubeFaceCount = 0;
    *staging = copy;
    return 0;
}

int Graphics_D3D11_ResolveRenderTarget(ID3D11Texture2D *const *pair, int subresource, DXGI_FORMAT format)
{
    // The pair holds the multisampled source first and the destination second. If either is absent
    // there is nothing to resolve, and that counts as success.
    if (!D3D11_IsDeviceValid() || !pair || !pair[0] || !pair[1]) return 0;
    ID3D11DeviceContext_ResolveSubresource(pair[1], static_cast<UINT>(subresource), pair[0], static_cast<UINT>(subresource),
                                           format);
    return 0;
}
