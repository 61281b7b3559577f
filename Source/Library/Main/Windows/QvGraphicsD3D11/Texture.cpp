// Graph textures: the Direct3D 11 objects of every texture piece of a graph image (texture,
// multisample texture, render-target, depth and shader-resource views), the decision whether a
// block-compressed picture is decoded before upload, the uploads of base-image rectangles with and
// without mip levels, and the maximum-brightness lookup volume texture.
#include "../QvGraphicsD3D11.h"

#include "../../QvASyncLoad.h"
#include "../../QvBase.h"
#include "../../QvLog.h"
#include "../../QvMemory.h"

// Holds what uploads share between calls: the scratch block and the staging texture, both kept and
// grown on demand, plus the brightness lookup texture with its view. The scratch block and the
// staging texture are touched on the main-thread paths; uploads on a loader thread take a block of
// their own instead, so neither needs a lock here. Graphics_D3D11_Texture_FreeCommonBuffer drops
// both, and the next upload that needs them builds them again.
D3D11_TEXTURE_STATE D3D11Textures;

// Record() casts the memory beside a piece straight to D3D11_GRAPH_TEXTURE, so a field added to
// that struct beyond the reserved size would write into whatever follows it. The build stops here
// instead.
static_assert(sizeof(D3D11_GRAPH_TEXTURE) <= (size_t)QV_GRAPH_DEVICE_TEXTURE_SIZE,
              "the front end keeps room for the record beside every texture piece");

namespace {

const wchar_t *const kDxtTransferMessage = L"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n";
const wchar_t *const kScratchMessage =
    L"テクスチャに画像を転送するためのメモリの確保に失敗しました[Graphics_D3D11_Texture_SetupCommonBuffer]\n";

// The record lives in memory owned by the front end; code here fills and clears its fields but
// does not allocate or free the record itself.
D3D11_GRAPH_TEXTURE *Record(const GRAPH_TEXTURE_PIECE &piece)
{
    return static_cast<D3D11_GRAPH_TEXTURE *>(piece.DeviceTexture);
}

// An index outside the table gives DXGI_FORMAT_UNKNOWN rather than a read past its end. Creation
// refuses that value unless the image wraps an external texture.
DXGI_FORMAT ImageFormat(const GRAPH_IMAGE *image)
{
    const int index = image->TextureFormatIndex;
    return index >= 0 && index < QV_D3D11_TEXTURE_FORMAT_COUNT ? D3D11Device.Formats.TextureFormats[index]
                                                              : DXGI_FORMAT_UNKNOWN;
}

// A range test on the format code: it holds as long as the codes from DXT1 to BC7_UNORM_SRGB stay
// contiguous and no uncompressed format is numbered between them.
int IsBlockCompressed(const BASE_IMAGE *image)
{
    return image->format.formatCode >= QV_BASEIMAGE_FORMAT_DXT1 &&
           image->format.formatCode <= QV_BASEIMAGE_FORMAT_BC7_UNORM_SRGB;
}

// Faces and MipCount together give Direct3D's subresource numbering, face * mips + level. With 4
// mip levels, face 2 starts at subresource 8. The view arrays in the record use the same order, so
// both must be computed the same way at creation, upload and release.
int Faces(const GRAPH_IMAGE *image) { return image->Format.CubeMap ? 6 : 1; }
int MipCount(const GRAPH_IMAGE *image) { return image->MipLevels > 1 ? image->MipLevels : 1; }

// Bytes of one face of a picture, every mip level included.
int64_t FaceBytes(const BASE_IMAGE *image)
{
    // A mipCount of 0 or 1 both mean one level, so a picture without a mip chain still counts its
    // base image.
    const int levels = image->mipCount >= 2 ? image->mipCount : 1;
    int64_t bytes = 0;
    for (int level = 0; level < levels; ++level)
        bytes += BaseImage_LevelDataSize(&image->format, image->width, image->height, image->pitch, level);
    return bytes;
}

// Where a mip level of a face starts, and its row pitch.
const uint8_t *LevelPixels(const BASE_IMAGE *image, int face, int level, int *pitch)
{
    // Faces lie one after another, each with its full mip chain, so the face offset is a multiple
    // of FaceBytes. The loop then steps over the larger levels: for level 2 it adds the sizes of
    // levels 0 and 1.
    const uint8_t *at = image->pixels + FaceBytes(image) * face;
    for (int l = 0; l < level; ++l)
        at += BaseImage_LevelDataSize(&image->format, image->width, image->height, image->pitch, l);
    // Level 0 keeps the picture's own pitch, which may include padding. Smaller levels are taken
    // as tightly packed rows: a picture 100 wide at 4 bytes a pixel has 12 pixels and a pitch of
    // 48 bytes at level 3.
    if (level == 0) {
        *pitch = image->pitch;
    } else {
        // The shift reaches 0 for deep levels of a narrow picture, for example 5 >> 3, while a mip
        // level is at least one texel wide.
        const int width = image->width >> level > 0 ? image->width >> level : 1;
        *pitch = width * image->format.bytesPerPixel;
    }
    return at;
}

// The kept staging texture, at least width x height in format; null when the device has none.
ID3D11Texture2D *UploadStaging(UINT width, UINT height, DXGI_FORMAT format)
{
    D3D11_TEXTURE_STATE &state = D3D11Textures;
    // The format has to match exactly, but the size may be larger than asked for; callers
    // therefore copy out a sub-rectangle and use the mapped RowPitch instead of computing one.
    if (state.UploadStaging && state.UploadStagingFormat == format && state.UploadStagingWidth >= width &&
        state.UploadStagingHeight >= height)
        return state.UploadStaging;
    // Growing keeps the larger of each side, so alternating shapes do not recreate the texture
    // again and again: a kept 512x64 and a request for 256x256 give 512x256. A change of format
    // alone also comes through here and keeps the old size.
    if (state.UploadStaging) {
        width = width > state.UploadStagingWidth ? width : state.UploadStagingWidth;
        height = height > state.UploadStagingHeight ? height : state.UploadStagingHeight;
        // The old texture goes before the new one is made, so the two do not take up memory
        // together. The pointer is cleared at once because creation may fail.
        ID3D11Texture2D_Release(state.UploadStaging);
        state.UploadStaging = nullptr;
    }
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = width;
    desc.Height = height;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = format;
    desc.SampleDesc.Count = 1;
    // A staging texture cannot be bound to the pipeline, so it has no bind flags; CPU write access
    // is what allows the D3D11_MAP_WRITE in UploadThroughStaging.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
    if (ID3D11Device_CreateTexture2D(&desc, nullptr, &state.UploadStaging) != S_OK) {
        // The recorded sizes are left as they were, which does no harm because the test at the top
        // looks at the pointer first. The recorded values are updated after success.
        state.UploadStaging = nullptr;
        return nullptr;
    }
    state.UploadStagingWidth = width;
    state.UploadStagingHeight = height;
    state.UploadStagingFormat = format;
    return state.UploadStaging;
}

// The edge texels repeat into the texture's next column and row where the texture reaches past the
// picture, so that bilinear sampling at the picture's edge reads the picture and not whatever the
// texture held there.
void RepeatEdges(uint8_t *rows, int pitch, int width, int height, int texel, int extraColumn, int extraRow)
{
    // Needs room for the extra column inside pitch and for the extra row after the last one. With
    // a width of 100 and 4-byte texels, bytes 396 to 399 of a row are copied to 400 to 403.
    if (extraColumn)
        for (int y = 0; y < height; ++y) {
            uint8_t *row = rows + (size_t)y * pitch;
            CopyBytesForward(row + (size_t)width * texel, row + (size_t)(width - 1) * texel, (size_t)texel);
        }
    // Runs after the column step and copies width + extraColumn texels, so the corner texel beyond
    // both edges is filled as well. In the other order the corner would keep old data.
    if (extraRow)
        CopyBytesForward(rows + (size_t)height * pitch, rows + (size_t)(height - 1) * pitch, (size_t)(width + extraColumn) * texel);
}

// On the main thread pixels are written straight into the mapped kept staging texture, face by face
// through fill(rows, pitch, face) (below zero: failed), and the device copies each face into the
// texture at box: UpdateSubresource would copy them once more into fresh memory of its own, which
// under Wine costs more than the conversion. 1 when nothing was written (no staging texture, or it
// did not map): the caller takes its other way.
template <class Fill>
int UploadThroughStaging(const GRAPH_IMAGE *image, ID3D11Texture2D *texture, const D3D11_BOX &box, int faces, int mips,
                         Fill fill)
{
    // The box already includes the repeated edge column and row, so the staging texture has room
    // for what fill writes there.
    ID3D11Texture2D *staging = UploadStaging(box.right - box.left, box.bottom - box.top, ImageFormat(image));
    // Restarts the idle time that Graphics_D3D11_ReleaseIdleSystemMemory measures before it gives
    // up a large staging texture.
    D3D11Textures.UploadStagingUsedTime = GetMillisecondCount();
    for (int face = 0; staging && face < faces; ++face) {
        D3D11_MAPPED_SUBRESOURCE mapped = {};
        // A failure on the first face leaves the texture untouched, so 1 sends the caller to its
        // other path. On a later face some faces have already been copied, and the result is an
        // error instead.
        if (ID3D11DeviceContext_Map(staging, 0, D3D11_MAP_WRITE, 0, &mapped) != S_OK || !mapped.pData)
            return face == 0 ? 1 : -1;
        const int filled = fill(static_cast<uint8_t *>(mapped.pData), (int)mapped.RowPitch, face);
        // Direct3D does not copy from a mapped resource, so the unmap comes before the copy. It
        // also comes before the test of the fill result, so that a failed fill does not leave the
        // kept texture mapped for the next upload.
        ID3D11DeviceContext_Unmap_ViaMainThread(staging, 0, 0);
        if (filled < 0) return -1;
        // The staging texture may be larger than this upload; without a source box the copy would
        // take in its whole surface, including leftovers of earlier uploads.
        const D3D11_BOX from = {0, 0, 0, box.right - box.left, box.bottom - box.top, 1};
        // Subresource face * mips is level 0 of the face; the smaller levels are not written on
        // this path.
        ID3D11DeviceContext_CopySubresourceRegion(texture, (UINT)(face * mips), box.left, box.top, 0, staging, 0, &from);
    }
    return staging ? 0 : 1;
}

// Gives 128 for 100, 128 for 128 and 1 for anything up to 1. The value must not exceed 2^30, the
// largest power of two an int holds.
int RoundUpPowerOfTwo(int value)
{
    int result = 1;
    while (result < value) result *= 2;
    return result;
}

// A work buffer for one upload: the shared scratch buffer on the main thread, an own block on a
// loader thread (released by the destructor).
struct UploadBuffer {
    uint8_t *Data = nullptr;
    bool Own = false;
    ~UploadBuffer()
    {
        if (Own) QV_FREE(Data);
    }
    int Get(size_t size, int loaderThread, const wchar_t *ownFailure, const wchar_t *sharedFailure)
    {
        // Graphics_D3D11_Texture_SetupCommonBuffer takes an int, so a larger size would turn
        // negative in the cast and pass as already available.
        if (size > 0x7FFFFFFF) return -1;
        if (!loaderThread) {
            if (Graphics_D3D11_Texture_SetupCommonBuffer((int)size) < 0) {
                // A null sharedFailure leaves just the message that
                // Graphics_D3D11_Texture_SetupCommonBuffer writes itself.
                if (sharedFailure) Log_WriteUTF16(sharedFailure);
                return -1;
            }
            // Own stays false here, so the destructor leaves the shared buffer alone for the next
            // upload.
            Data = static_cast<uint8_t *>(D3D11Textures.CommonBuffer);
            return 0;
        }
        Data = static_cast<uint8_t *>(QV_ALLOC(size));
        if (!Data) {
            Log_WriteUTF16(ownFailure);
            return -1;
        }
        Own = true;
        return 0;
    }
};

// Converts a rectangle of one face and level of the picture (with its alpha picture) into buf.
int ConvertInto(uint8_t *buffer, int pitch, const COLOR_FORMAT *format, const BASE_IMAGE *color,
                const BASE_IMAGE *alpha, int face, int level, const RECT *source, int transparentFlag,
                uint32_t transparentColor, int alphaFromRed)
{
    int colorPitch = 0, alphaPitch = 0;
    const uint8_t *colorPixels = LevelPixels(color, face, level, &colorPitch);
    // An alpha picture without pixels is treated like no alpha picture at all; its pitch and
    // format are then passed as 0 and null.
    const uint8_t *alphaPixels = alpha && alpha->pixels ? LevelPixels(alpha, face, level, &alphaPitch) : nullptr;
    return ConvertColorFormatBlt(buffer, pitch, format, colorPixels, colorPitch, &color->format, alphaPixels,
                                 alphaPitch, alphaPixels ? &alpha->format : nullptr, 0, 0, source, transparentFlag,
                                 transparentColor, 0, alphaFromRed, 0);
}

// Takes the address of the array pointer so that it can be cleared, which makes a second call do
// nothing. Empty entries are skipped, because a creation that failed halfway leaves the rest of
// the zero-filled array null.
void ReleaseViews(ID3D11RenderTargetView ***views, int count)
{
    if (!*views) return;
    for (int i = 0; i < count; ++i)
        if ((*views)[i]) ID3D11RenderTargetView_Release((*views)[i]);
    QV_FREE(*views);
    *views = nullptr;
}

// mips must be the count the view array was created with, since the array does not store its own
// length. Views and texture are checked separately: CreateDepth can fail after the texture exists
// but before the array does.
void ReleaseDepth(D3D11_GRAPH_TEXTURE *record, int mips)
{
    if (record->DepthViews) {
        for (int i = 0; i < mips; ++i)
            if (record->DepthViews[i]) ID3D11DepthStencilView_Release(record->DepthViews[i]);
        QV_FREE(record->DepthViews);
        record->DepthViews = nullptr;
    }
    if (record->DepthTexture) ID3D11Texture2D_Release(record->DepthTexture);
    record->DepthTexture = nullptr;
}

// Replaces the depth texture of a piece and makes one view per mip level. A failure returns -1 and
// leaves what was made so far in the record, where ReleaseDepth finds it.
int CreateDepth(D3D11_GRAPH_TEXTURE *record, const GRAPH_TEXTURE_PIECE &piece, const GRAPH_IMAGE *image, UINT count,
                UINT quality, int loader)
{
    const int mips = MipCount(image);
    // The old objects go first; creating over them would lose the only pointers this record has to
    // them.
    ReleaseDepth(record, mips);
    // An unknown size code falls back to entry 0. The same code indexes the table of texture
    // formats here and the table of view formats below, which keeps the two formats a matching
    // pair.
    const int code = image->DepthBufferSizeCode >= 0 && image->DepthBufferSizeCode <= 2 ? image->DepthBufferSizeCode : 0;
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = (UINT)piece.TextureWidth;
    desc.Height = (UINT)piece.TextureHeight;
    desc.MipLevels = (UINT)mips;
    desc.ArraySize = 1;
    desc.Format = D3D11Device.Formats.DepthTextureFormats[code];
    // Direct3D wants the depth buffer and the render target bound with it to have the same sample
    // count and quality, so both come from the caller's adjusted colour settings.
    desc.SampleDesc.Count = count;
    desc.SampleDesc.Quality = quality;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_DEPTH_STENCIL;
    if (ID3D11Device_CreateTexture2D_ViaMainThread(&desc, nullptr, &record->DepthTexture, loader) != S_OK) {
        record->DepthTexture = nullptr;
        Log_WriteUTF16(L"書き込み専用マルチサンプル深度テクスチャの作成に失敗しました\n");
        return -1;
    }
    record->DepthViews =
        static_cast<ID3D11DepthStencilView **>(QV_ALLOC_ZERO(sizeof(ID3D11DepthStencilView *) * (size_t)mips));
    if (!record->DepthViews) {
        Log_WriteUTF16(L"深度バッファ用深度ステンシルビューのアドレスを保存するためのメモリの確保に失敗しました\n");
        return -1;
    }
    for (int level = 0; level < mips; ++level) {
        D3D11_DEPTH_STENCIL_VIEW_DESC view = {};
        view.Format = D3D11Device.Formats.DepthViewFormats[code];
        // A multisample view has no mip slice to choose, so the level is set just for the plain
        // view.
        if (count > 1) {
            view.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2DMS;
        } else {
            view.ViewDimension = D3D11_DSV_DIMENSION_TEXTURE2D;
            view.Texture2D.MipSlice = (UINT)level;
        }
        if (ID3D11Device_CreateDepthStencilView_ViaMainThread(record->DepthTexture, &view, &record->DepthViews[level],
                                                              loader) != S_OK) {
            record->DepthViews[level] = nullptr;
            Log_WriteUTF16(L"深度バッファ用深度ステンシルビューの作成に失敗しました\n");
            return -1;
        }
    }
    return 0;
}

// Gives the state cache flush the signature that a main-thread request expects; the request itself
// is not used.
int FlushBody(ASYNC_MAIN_THREAD_REQUEST *) { return Graphics_D3D11_StateCache_Flush(); }

} // namespace

// ---- Creation and release ----

int Graphics_D3D11_CreateGraphTexture(GRAPH_IMAGE *image, GRAPHICS_LOADER_CONTEXT context)
{
    if (!D3D11_IsDeviceValid()) return -1;
    if (!image->Format.TextureFlag) return 0;
    const int loader = context != nullptr;
    ID3D11Texture2D *external = static_cast<ID3D11Texture2D *>(image->ExternalTexture);
    const DXGI_FORMAT format = ImageFormat(image);
    // An external texture already has its format, so a missing table entry stops just the images
    // whose texture has to be created here.
    if (!external && format == DXGI_FORMAT_UNKNOWN) {
        Log_WriteUTF16(L"指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
        return -1;
    }
    UINT count = 1, quality = 0;
    // Cube maps, external textures and devices below feature level 10.0 stay at one sample
    // whatever the image asks for.
    if (!external && image->Format.MultisampleCount != 0 && !image->Format.CubeMap &&
        D3D11Device.FeatureLevel >= D3D_FEATURE_LEVEL_10_0) {
        count = image->Format.MultisampleCount;
        quality = image->Format.MultisampleQuality;
        // Receives count and quality by address and can change them, so the decisions below use
        // the adjusted values and not those stored in the image. If count comes back as 1, no
        // multisample texture is made.
        D3D11_AdjustMultisampleSetting_ViaMainThread(format, &count, &quality, loader);
    }
    const int faces = Faces(image), mips = MipCount(image);
    const int renderTarget = image->Format.RenderTarget != 0;
    // Screen settings of 0 and 1 both mean no multisampling; folding them to 1 lets the depth
    // decision below compare against a single value.
    const UINT screenSamples = GraphicsState.Screen.MultisampleCount > 1 ? (UINT)GraphicsState.Screen.MultisampleCount : 1;
    for (int i = 0; i < image->PieceCount; ++i) {
        const GRAPH_TEXTURE_PIECE &piece = image->Pieces[i];
        D3D11_GRAPH_TEXTURE *record = Record(piece);
        image->Format.Managed = 0;
        if (external) {
            // Each piece points at the same external texture, and the record does not own it.
            // Graphics_D3D11_ReleaseGraphTexture compares against it before releasing.
            record->Texture = external;
        } else {
            D3D11_TEXTURE2D_DESC desc = {};
            desc.Width = (UINT)piece.TextureWidth;
            desc.Height = (UINT)piece.TextureHeight;
            desc.MipLevels = (UINT)mips;
            desc.ArraySize = (UINT)faces;
            desc.Format = format;
            desc.Usage = D3D11_USAGE_DEFAULT;
            desc.BindFlags = renderTarget ? D3D11_BIND_RENDER_TARGET | D3D11_BIND_SHADER_RESOURCE : D3D11_BIND_SHADER_RESOURCE;
            desc.MiscFlags = image->Format.CubeMap ? D3D11_RESOURCE_MISC_TEXTURECUBE : 0;
            // With multisampling a piece holds two textures: the target views draw into this one,
            // while the shader view reads record->Texture. Something drawn is therefore not
            // visible to a shader until it has been carried over to the plain texture.
            if (!record->MultisampleTexture && count > 1) {
                desc.SampleDesc.Count = count;
                desc.SampleDesc.Quality = quality;
                if (ID3D11Device_CreateTexture2D_ViaMainThread(&desc, nullptr, &record->MultisampleTexture, loader) != S_OK) {
                    record->MultisampleTexture = nullptr;
                    Log_WriteUTF16(L"マルチサンプルテクスチャの作成に失敗しました\n");
                    return -1;
                }
            }
            if (!record->Texture) {
                // The same descriptor may just have served the multisample texture, so the sample
                // settings are put back. It also starts zero-filled, and a sample count of 0 is
                // not valid in Direct3D.
                desc.SampleDesc.Count = 1;
                desc.SampleDesc.Quality = 0;
                if (ID3D11Device_CreateTexture2D_ViaMainThread(&desc, nullptr, &record->Texture, loader) != S_OK) {
                    record->Texture = nullptr;
                    Log_WriteUTF16(L"テクスチャの作成に失敗しました\n");
                    return -1;
                }
            }
            if (renderTarget) {
                if (!record->TargetViews) {
                    // Zero-filled because the loop below takes a null entry as a view still to be
                    // made, and ReleaseViews skips null entries after a partial failure.
                    record->TargetViews = static_cast<ID3D11RenderTargetView **>(
                        QV_ALLOC_ZERO(sizeof(ID3D11RenderTargetView *) * (size_t)(faces * mips)));
                    if (!record->TargetViews) {
                        Log_WriteUTF16(L"テクスチャ用レンダーターゲットビューのアドレスを保存するためのメモリの確保に失敗しました\n");
                        return -1;
                    }
                }
                ID3D11Texture2D *target = record->MultisampleTexture ? record->MultisampleTexture : record->Texture;
                for (int face = 0; face < faces; ++face) {
                    for (int level = 0; level < mips; ++level) {
                        // Same order as the subresources: on a cube map with 3 levels, face 2
                        // level 1 is entry 7.
                        ID3D11RenderTargetView **view = &record->TargetViews[face * mips + level];
                        if (*view) continue;
                        D3D11_RENDER_TARGET_VIEW_DESC viewDesc = {};
                        viewDesc.Format = format;
                        // A cube map is a texture array of six slices, so drawing to one face
                        // needs an array view narrowed to that slice.
                        if (image->Format.CubeMap) {
                            viewDesc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DARRAY;
                            viewDesc.Texture2DArray.MipSlice = (UINT)level;
                            viewDesc.Texture2DArray.FirstArraySlice = (UINT)face;
                            viewDesc.Texture2DArray.ArraySize = 1;
                        } else if (count > 1) {
                            viewDesc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2DMS;
                        } else {
                            viewDesc.ViewDimension = D3D11_RTV_DIMENSION_TEXTURE2D;
                            viewDesc.Texture2D.MipSlice = (UINT)level;
                        }
                        if (ID3D11Device_CreateRenderTargetView_ViaMainThread(target, &viewDesc, view, loader) != S_OK) {
                            *view = nullptr;
                            Log_PrintfUTF16(L"テクスチャ用レンダーターゲットビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ",
                                            (int)format, piece.TextureWidth, piece.TextureHeight);
                            return -1;
                        }
                    }
                }
                // The screen's depth buffer can serve a target just when the sample counts agree.
                // Screen 1 with target 4, or screen 4 with target 1, gives the piece its own depth
                // buffer; with both at 1 it gets one if the image asks for it.
                const int depthNeeded = (screenSamples == 1 && count > 1) || (screenSamples > 1 && count == 1) ||
                                        image->DepthBuffer;
                if (depthNeeded) {
                    if (CreateDepth(record, piece, image, count, quality, loader) < 0) return -1;
                } else {
                    // An earlier call may have made a depth buffer that the present screen and
                    // image settings no longer need.
                    ReleaseDepth(record, mips);
                }
            }
        }
        // Made for external textures too, and taken from the single-sample texture, so the view
        // dimension does not depend on count.
        if (!record->ShaderView) {
            D3D11_SHADER_RESOURCE_VIEW_DESC viewDesc = {};
            viewDesc.Format = format;
            if (image->Format.CubeMap) {
                viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURECUBE;
                viewDesc.TextureCube.MipLevels = (UINT)mips;
            } else {
                viewDesc.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE2D;
                viewDesc.Texture2D.MipLevels = (UINT)mips;
            }
            if (ID3D11Device_CreateShaderResourceView_ViaMainThread(record->Texture, &viewDesc, &record->ShaderView,
                                                                    loader) != S_OK) {
                record->ShaderView = nullptr;
                Log_PrintfUTF16(L"テクスチャ用シェーダーリソースビューの作成に失敗しました  Format:%d  SizeX:%d  SizeY:%d ",
                                (int)format, piece.TextureWidth, piece.TextureHeight);
                return -1;
            }
        }
        // A new texture has undefined contents, so targets start as transparent black and depth at
        // 1.0, the far end. External textures are left out: their contents belong to someone else,
        // and no target views were made for them above.
        if (renderTarget && !external) {
            static const FLOAT clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            for (int v = 0; v < faces * mips; ++v)
                ID3D11DeviceContext_ClearRenderTargetView_ViaMainThread(record->TargetViews[v], clear, loader);
            if (record->DepthViews)
                for (int level = 0; level < mips; ++level)
                    ID3D11DeviceContext_ClearDepthStencilView_ViaMainThread(record->DepthViews[level], D3D11_CLEAR_DEPTH,
                                                                            1.0f, 0, loader);
        }
    }
    return 0;
}

// The image must still have the face and mip counts it was created with, since they give the
// lengths of the view arrays. Each pointer is cleared after its release, so a second call, or one
// after a failed creation, finds nothing left to release.
int Graphics_D3D11_ReleaseGraphTexture(GRAPH_IMAGE *image)
{
    // Called on the main thread: an image whose last graph a loader thread deleted is handed to it.
    if (!image->Format.TextureFlag) return 0;
    const int faces = Faces(image), mips = MipCount(image);
    ID3D11Texture2D *external = static_cast<ID3D11Texture2D *>(image->ExternalTexture);
    for (int i = 0; i < image->PieceCount; ++i) {
        D3D11_GRAPH_TEXTURE *record = Record(image->Pieces[i]);
        ReleaseViews(&record->TargetViews, faces * mips);
        // Goes through the function below rather than a plain release, because the view may still
        // be bound to a pixel shader slot.
        if (record->ShaderView) Graphics_D3D11_ReleaseShaderResourceView(record->ShaderView);
        record->ShaderView = nullptr;
        if (record->MultisampleTexture) ID3D11Texture2D_Release(record->MultisampleTexture);
        record->MultisampleTexture = nullptr;
        // The external texture was stored without taking a reference, so releasing it here would
        // drop one that belongs to its owner.
        if (record->Texture && record->Texture != external) ID3D11Texture2D_Release(record->Texture);
        record->Texture = nullptr;
        ReleaseDepth(record, mips);
    }
    return 0;
}

// Takes the view out of the pixel shader slots and the draw parameters before giving up the
// reference, so that no cached pointer to it outlives the object. A null view is accepted and
// returns 0.
int Graphics_D3D11_ReleaseShaderResourceView(ID3D11ShaderResourceView *view)
{
    if (!view) return 0;
    bool held = false;
    for (int slot = 0; slot < QV_D3D11_RESOURCE_SLOTS; ++slot) {
        if (D3D11State.PSResources[slot] != view) continue;
        // The flush happens once, before the first slot changes, even when the view sits in
        // several slots. A view that is not bound costs no flush.
        if (!held) Graphics_D3D11_StateCache_Flush();
        held = true;
        ID3D11ShaderResourceView *none = nullptr;
        Graphics_D3D11_StateCache_SetPSShaderResources(slot, 1, &none);
    }
    // Has to come before the release, while the pointer still identifies this view; afterwards a
    // new view could be given the same address and be mistaken for the old one.
    Graphics_D3D11_DrawParam_ForgetView(view);
    ID3D11ShaderResourceView_Release(view);
    return 0;
}

// ---- Uploads ----

int Graphics_D3D11_Texture_CheckNeedDecompress(GRAPH_IMAGE *image, int colorCompression, int alphaCompression,
                                               int *colorOut, int *alphaOut)
{
    const DXGI_FORMAT format = image ? ImageFormat(image) : DXGI_FORMAT_UNKNOWN;
    auto need = [&](int code) {
        // Codes outside 1 to 7 mean there is nothing to decode, so the answer is 0 even without an
        // image. For a real compression code, no image or a non-texture image means decoding.
        if (code < 1 || code > 7) return 0;
        if (!image || !image->Format.TextureFlag) return 1;
        switch (code) {
        // An exact match is needed: code 6 going into a BC7_UNORM_SRGB texture is still decoded,
        // although the block layout is the same.
        case 1: return format == DXGI_FORMAT_BC1_UNORM ? 0 : 1;
        case 3: return format == DXGI_FORMAT_BC2_UNORM ? 0 : 1;
        case 5: return format == DXGI_FORMAT_BC3_UNORM ? 0 : 1;
        case 6: return format == DXGI_FORMAT_BC7_UNORM ? 0 : 1;
        case 7: return format == DXGI_FORMAT_BC7_UNORM_SRGB ? 0 : 1;
        default: return 1;  // DXT2 and DXT4 hold premultiplied colour, which no format here keeps
        }
    };
    if (colorOut) *colorOut = need(colorCompression);
    if (alphaOut) *alphaOut = alphaCompression < 0 ? 0 : need(alphaCompression);
    return 0;
}

// Makes sure the scratch buffer has at least size bytes. It grows but does not shrink, so a
// request for 1000 bytes after one for 4000 returns at once.
int Graphics_D3D11_Texture_SetupCommonBuffer(int size)
{
    if (size <= D3D11Textures.CommonBufferSize) return 0;
    // Freed before the new allocation, so the contents are not carried over; callers fill the
    // buffer after this call.
    if (D3D11Textures.CommonBuffer) QV_FREE(D3D11Textures.CommonBuffer);
    D3D11Textures.CommonBuffer = QV_ALLOC((size_t)size);
    if (!D3D11Textures.CommonBuffer) {
        // The pointer is null at this point, and a size of 0 makes the next request allocate again
        // instead of trusting the old size.
        D3D11Textures.CommonBufferSize = 0;
        Log_WriteUTF16(kScratchMessage);
        return -1;
    }
    D3D11Textures.CommonBufferSize = size;
    return 0;
}

// Also gives up the staging texture of the uploads. Pointers and sizes are reset together, so a
// later upload starts from nothing.
int Graphics_D3D11_Texture_FreeCommonBuffer()
{
    if (D3D11Textures.CommonBuffer) QV_FREE(D3D11Textures.CommonBuffer);
    D3D11Textures.CommonBuffer = nullptr;
    D3D11Textures.CommonBufferSize = 0;
    if (D3D11Textures.UploadStaging) ID3D11Texture2D_Release(D3D11Textures.UploadStaging);
    D3D11Textures.UploadStaging = nullptr;
    D3D11Textures.UploadStagingWidth = D3D11Textures.UploadStagingHeight = 0;
    return 0;
}

// Releases the staging texture when it is both larger than the kept size and unused for the idle
// time; a small one stays, since making it again for frequent small uploads would cost more than
// it saves. Off the main thread it does nothing, because uploads there may be using the texture.
int Graphics_D3D11_ReleaseIdleSystemMemory()
{
    D3D11_TEXTURE_STATE &state = D3D11Textures;
    if (!state.UploadStaging || !ASyncLoad_IsMainThread()) return 0;
    // The product is taken in 64 bits, so large sides do not overflow before the comparison.
    if ((uint64_t)state.UploadStagingWidth * state.UploadStagingHeight <= QV_D3D11_UPLOAD_STAGING_KEPT_TEXELS ||
        MillisecondsBetween(state.UploadStagingUsedTime, GetMillisecondCount()) < QV_D3D11_UPLOAD_STAGING_IDLE_MS)
        return 0;
    ID3D11Texture2D_Release(state.UploadStaging);
    state.UploadStaging = nullptr;
    state.UploadStagingWidth = state.UploadStagingHeight = 0;
    return 0;
}

// Clips the source rectangle against the pieces of the graph and uploads the part that falls on
// each. The first failing piece ends the call with -1, and pieces before it keep their new pixels.
int Graphics_D3D11_BltBmpOrBaseImageToGraph3(const RECT *sourceRect, int destX, int destY, int graph,
                                             BASE_IMAGE *color, BASE_IMAGE *alpha, int option, int alphaFlag,
                                             int byTexture, GRAPHICS_LOADER_CONTEXT context)
{
    if (!D3D11_IsDeviceValid()) return -1;
    // The state cache belongs to the main thread, so a loader thread asks for the flush there
    // instead of calling it directly. Either way it comes before the texture contents change.
    if (context) {
        ASYNC_MAIN_THREAD_REQUEST request = {};
        request.function = FlushBody;
        ASyncLoad_RequestMainThreadCall(&request);
    } else {
        Graphics_D3D11_StateCache_Flush();
    }
    const int compressed = IsBlockCompressed(color);
    const int width = sourceRect->right - sourceRect->left, height = sourceRect->bottom - sourceRect->top;
    // An empty rectangle counts as success and returns before the graph handle is looked up.
    if (width <= 0 || height <= 0) return 0;
    GRAPH_RECORD *record = Graphics_GetGraphRecord(graph, context);
    if (!record || !record->Image) return -1;
    GRAPH_IMAGE *image = record->Image;
    const COLOR_FORMAT *format = Graphics_D3D11_GetDXGIFormatColorFormat(ImageFormat(image));
    // Block-compressed data is copied without conversion, so it can do without a colour layout;
    // the routines below must not read format on that path.
    if (!format && !compressed) return -1;
    auto transfer = [&](const GRAPH_TEXTURE_PIECE &piece, const RECT &texture, const RECT &source) {
        ID3D11Texture2D *object = Record(piece)->Texture;
        if (!object) return -1;
        // With one level the pixels go straight into it; with more, the smaller levels have to be
        // supplied or computed too, or they would keep the old picture.
        if (image->MipLevels < 2)
            return Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(
                image, &source, &texture, object, piece.TextureWidth, piece.TextureHeight, piece.Width, piece.Height,
                color, alpha, format, option, alphaFlag, context != nullptr);
        return Graphics_D3D11_Texture_UploadMipMaps(image, &source, &texture, object, piece.TextureWidth,
                                                    piece.TextureHeight, color, alpha, format, option, alphaFlag,
                                                    context != nullptr);
    };
    RECT texture, source;
    // Two ways to divide the graph: by texture pieces, which walks the whole image, or by the draw
    // pieces of this handle, which may cover just part of an image.
    if (byTexture) {
        for (int i = 0; i < image->PieceCount; ++i) {
            const GRAPH_TEXTURE_PIECE &piece = image->Pieces[i];
            // A negative result means the rectangle does not touch this piece, which is no error.
            // The compressed flag goes along because blocks cannot be cut at arbitrary pixels.
            if (Graphics_ClipRectToTexturePiece(&piece, sourceRect, width, height, destX, destY, &texture, &source,
                                                compressed) < 0)
                continue;
            if (transfer(piece, texture, source) < 0) return -1;
        }
    } else {
        for (int i = 0; i < record->DrawPieceCount; ++i) {
            const GRAPH_DRAW_PIECE &piece = record->DrawPieces[i];
            if (Graphics_ClipRectToDrawPiece(&piece, sourceRect, width, height, destX, destY, &texture, &source,
                                             compressed) < 0)
                continue;
            if (transfer(*piece.Texture, texture, source) < 0) return -1;
        }
    }
    return 0;
}

// Writes level 0 of each face. Compressed pictures go over as they are and just as a whole; others
// are converted, on the main thread into the mapped staging texture where possible, otherwise into
// a work buffer handed to UpdateSubresource.
int Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt(GRAPH_IMAGE *image, const RECT *source, const RECT *dest,
                                                         ID3D11Texture2D *texture, int textureWidth, int textureHeight,
                                                         int partWidth, int partHeight, const BASE_IMAGE *color,
                                                         const BASE_IMAGE *alpha, const COLOR_FORMAT *format,
                                                         int option, int alphaFlag, int loaderThread)
{
    const int faces = Faces(image), mips = MipCount(image);
    if (IsBlockCompressed(color)) {
        const int whole = dest->left == 0 && dest->top == 0 && dest->right == textureWidth && dest->bottom == textureHeight;
        const int64_t faceBytes = (int64_t)color->width * color->height * color->format.bitsPerPixel / 8;
        // Direct3D counts the pitch of a block format per row of 4x4 blocks. At 4 bits a pixel and
        // a width of 256 this is 4 * 4 / 8 * 256 = 512 bytes, which is 64 blocks of 8 bytes.
        const UINT rowPitch = (UINT)(color->format.bitsPerPixel * 4 / 8 * textureWidth);
        for (int face = 0; face < faces; ++face) {
            // A partial rectangle of compressed data is logged and skipped, yet the call still
            // returns 0, so the caller does not see it as a failure.
            if (!whole) {
                Log_WriteUTF16(kDxtTransferMessage);
                continue;
            }
            if (ID3D11DeviceContext_UpdateSubresource_ViaMainThread(texture, (UINT)(face * mips), nullptr,
                                                                    color->pixels + faceBytes * face, rowPitch, 0,
                                                                    loaderThread) < 0)
                return -1;
        }
        return 0;
    }
    const int width = dest->right - dest->left, height = dest->bottom - dest->top;
    // Set when the rectangle ends at the used part's edge and the texture goes on beyond it. A
    // part 100 wide in a texture 128 wide, written from 60 to 100, gets a box from 60 to 101, and
    // column 100 repeats column 99.
    const int extraColumn = dest->right == partWidth && partWidth < textureWidth ? 1 : 0;
    const int extraRow = dest->bottom == partHeight && partHeight < textureHeight ? 1 : 0;
    const int texel = format->bytesPerPixel;
    // The transparent colour matters just when the target has alpha bits and no alpha picture
    // supplies them; a given alpha picture takes precedence.
    const int transparentFlag = alphaFlag && format->alphaWidth != 0 && !(alpha && alpha->pixels);
    const D3D11_BOX box = {(UINT)dest->left, (UINT)dest->top, 0, (UINT)(dest->right + extraColumn),
                           (UINT)(dest->bottom + extraRow), 1};
    // Converts one face into rows of the given pitch, its edges repeated.
    auto convert = [&](uint8_t *rows, int pitch, int face) {
        ConvertInto(rows, pitch, format, color, alpha, face, 0, source, transparentFlag, image->TransparentColor, option);
        RepeatEdges(rows, pitch, width, height, texel, extraColumn, extraRow);
        return 0;
    };
    if (!loaderThread) {
        const int staged = UploadThroughStaging(image, texture, box, faces, mips, convert);
        // 1 means the staging path wrote nothing, so the work buffer below takes over. Both
        // success and a real failure end here.
        if (staged != 1) return staged;
    }

    // Rows are packed to the box width including the repeated column, and the buffer has one more
    // row for the repeated bottom edge.
    const int pitch = (width + extraColumn) * texel;
    UploadBuffer buffer;
    if (buffer.Get((size_t)pitch * (size_t)(height + extraRow), loaderThread,
                   L"テクスチャに画像を転送するためのメモリの確保に失敗しました[Graphics_D3D11_BltBmpOrBaseImageToGraph3_NoMipMapBlt]\n",
                   nullptr) < 0)
        return -1;
    for (int face = 0; face < faces; ++face) {
        convert(buffer.Data, pitch, face);
        if (ID3D11DeviceContext_UpdateSubresource_ViaMainThread(texture, (UINT)(face * mips), &box, buffer.Data,
                                                                (UINT)pitch, 0, loaderThread) < 0)
            return -1;
    }
    return 0;
}

// Decodes a picture row by row directly into a texture. Returns 0 when done, 1 when this path does
// not fit and the rows have not been started, and below zero on failure. A caller can fall back to
// the ordinary upload on 1, but not after a failure.
int Graphics_D3D11_TransferRowsToGraph(BASE_IMAGE_ROWS *rows, int graph, int colorKeyFlag)
{
    const GRAPH_RECORD *record = Graphics_GetGraphRecord(graph, nullptr);
    if (!D3D11_IsDeviceValid() || !record || !record->Image) return 1;
    const GRAPH_IMAGE *image = record->Image;
    const GRAPH_TEXTURE_PIECE &piece = image->Pieces[0];
    const COLOR_FORMAT *format = Graphics_D3D11_GetDXGIFormatColorFormat(ImageFormat(image));
    const int width = BaseImageRows_Image(rows)->width, height = BaseImageRows_Image(rows)->height;
    // One texture piece holding the whole picture, with no mip levels or faces.
    if (image->PieceCount != 1 || image->MipLevels >= 2 || image->Format.CubeMap || !format || !Record(piece)->Texture ||
        piece.X != 0 || piece.Y != 0 || piece.Width != width || piece.Height != height)
        return 1;
    Graphics_D3D11_StateCache_Flush();
    const int texel = format->bytesPerPixel;
    const int extraColumn = width < piece.TextureWidth ? 1 : 0, extraRow = height < piece.TextureHeight ? 1 : 0;
    const int transparentFlag = colorKeyFlag && format->alphaWidth != 0;
    // The key is split as 0xRRGGBB and packed in the texture's own layout. With an alpha mask of
    // 0xFF000000 and a layout matching the key's order, 0x00FF00 becomes 0xFF00FF00, and clearing
    // the mask leaves 0x0000FF00.
    const uint32_t key = image->TransparentColor;
    // Keyed pixels keep their colour and lose their alpha, as the conversion leaves them.
    const uint32_t opaqueKey = PackColorFormatCode(format, (int)(key >> 16 & 0xFF), (int)(key >> 8 & 0xFF), (int)(key & 0xFF), 255);
    const uint32_t clearKey = opaqueKey & ~format->alphaMask;
    const D3D11_BOX box = {0, 0, 0, (UINT)(width + extraColumn), (UINT)(height + extraRow), 1};
    // Declared outside the lambda so that its early error returns need no cleanup: the single free
    // after the upload covers them. One face is uploaded, so the lambda allocates at most one
    // band.
    uint8_t *band = nullptr;
    const int result = UploadThroughStaging(image, Record(piece)->Texture, box, 1, 1, [&](uint8_t *out, int pitch, int) {
        // The decoder is started only once the staging texture is mapped: until then the caller can
        // still read the picture whole in its own format. It writes the texture's own layout straight
        // into the staging texture where it can (not for a blend image, whose alpha comes from the red
        // channel); else a band of rows at a time goes through the conversion, read while in cache.
        const int direct = StartBaseImageRows(rows, image->Format.BlendImage ? nullptr : format);
        if (direct < 0) return -1;
        const BASE_IMAGE &picture = *BaseImageRows_Image(rows);
        // Direct decoding needs no band, and small steps keep the rows in cache for the key
        // replacement and edge repeat that follow. The indirect way reads up to 16 rows into the
        // band before converting them.
        const int bandRows = direct ? 2 : 16, bandPitch = width * picture.format.bytesPerPixel;
        if (!direct && !(band = static_cast<uint8_t *>(QV_ALLOC((size_t)bandPitch * bandRows)))) {
            Log_WriteUTF16(L"標準イメージ用のメモリ確保に失敗しました\n");
            return -1;
        }
        for (int y = 0; y < height;) {
            uint8_t *at = out + (size_t)y * pitch;
            // May deliver fewer rows than asked for, so the position moves on by count. No rows
            // before the picture is complete is an error, which also keeps the loop from running
            // forever.
            const int count = ReadBaseImageRows(rows, direct ? at : band, direct ? pitch : bandPitch, bandRows);
            if (count <= 0) return -1;
            // Decoded rows skip the conversion that would apply the transparent colour, so keyed
            // pixels are exchanged here.
            if (direct && transparentFlag) {
                ReplacePixels32(at, pitch, width, count, opaqueKey, clearKey);
            } else if (!direct) {
                const RECT source = {0, 0, width, count};
                ConvertColorFormatBlt(at, pitch, format, band, bandPitch, &picture.format, nullptr, 0, nullptr, 0, 0,
                                      &source, transparentFlag, key, 0, image->Format.BlendImage, 0);
            }
            // The right edge is repeated per band while its rows are at hand. The bottom edge
            // waits until after the loop, when the last row exists, and then copies width +
            // extraColumn texels so that the corner is included.
            RepeatEdges(at, pitch, width, count, texel, extraColumn, 0);
            y += count;
        }
        RepeatEdges(out, pitch, width + extraColumn, height, texel, 0, extraRow);
        return 0;
    });
    QV_FREE(band);
    return result;
}

// Uploads a rectangle to all mip levels of each face. A picture that covers the whole texture and
// has enough levels supplies them itself; otherwise level 0 is converted and the rest are made by
// halving it repeatedly.
int Graphics_D3D11_Texture_UploadMipMaps(GRAPH_IMAGE *image, const RECT *source, const RECT *dest,
                                         ID3D11Texture2D *texture, int textureWidth, int textureHeight,
                                         const BASE_IMAGE *color, const BASE_IMAGE *alpha, const COLOR_FORMAT *format,
                                         int option, int alphaFlag, int loaderThread)
{
    const int faces = Faces(image), mips = MipCount(image);
    const int whole = dest->left == 0 && dest->top == 0 && dest->right == textureWidth && dest->bottom == textureHeight;
    const int compressed = IsBlockCompressed(color);
    const int transparentFlag = format && alphaFlag && format->alphaWidth != 0 && !(alpha && alpha->pixels);
    if (whole && color->mipCount >= mips) {
        // The picture brings its own levels.
        UploadBuffer buffer;
        // Sized for level 0, the largest, and reused for each smaller level and face. Compressed
        // levels are handed over directly from the picture and need no buffer.
        if (!compressed &&
            buffer.Get((size_t)textureWidth * (size_t)textureHeight * (size_t)format->bytesPerPixel, loaderThread,
                       L"テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n", kScratchMessage) < 0)
            return -1;
        for (int face = 0; face < faces; ++face) {
            for (int level = 0; level < mips; ++level) {
                const int width = textureWidth >> level > 0 ? textureWidth >> level : 1;
                const int height = textureHeight >> level > 0 ? textureHeight >> level : 1;
                const UINT subresource = (UINT)(face * mips + level);
                int levelPitch = 0;
                const uint8_t *pixels = LevelPixels(color, face, level, &levelPitch);
                int result;
                if (compressed) {
                    // Small levels still take up whole blocks, so the width is rounded up to a
                    // multiple of 4: a level 2 texels wide at 4 bits a pixel gives 2 * 4 = 8
                    // bytes, one block.
                    const UINT rowPitch = (UINT)(color->format.bitsPerPixel * 4 / 8 * ((width + 3) / 4 * 4));
                    result = ID3D11DeviceContext_UpdateSubresource_ViaMainThread(texture, subresource, nullptr, pixels,
                                                                                 rowPitch, 0, loaderThread);
                } else {
                    const RECT rect = {0, 0, width, height};
                    const int pitch = width * format->bytesPerPixel;
                    ConvertInto(buffer.Data, pitch, format, color, alpha, face, level, &rect, transparentFlag,
                                image->TransparentColor, option);
                    result = ID3D11DeviceContext_UpdateSubresource_ViaMainThread(texture, subresource, nullptr,
                                                                                 buffer.Data, (UINT)pitch, 0, loaderThread);
                }
                if (result < 0) return -1;
            }
        }
        return 0;
    }
    // Levels cannot be computed from block data without decoding it, so this is logged and skipped
    // with a result of 0, like a partial transfer in the version without mip levels.
    if (compressed) {
        Log_WriteUTF16(kDxtTransferMessage);
        return 0;
    }
    const int width = source->right - source->left, height = source->bottom - source->top;
    // The power-of-two room makes the padding below fit: an odd side above 1 is not a power of
    // two, so at least one spare column or row remains. A width of 100 gets rows of 128 texels.
    const int m = RoundUpPowerOfTwo(width), o = RoundUpPowerOfTwo(height);
    const int texel = format->bytesPerPixel;
    // The buffer has two halves of this size: one holds the current level and the other receives
    // the next. All levels share the same pitch, so rows are found the same way whatever their
    // width.
    const size_t half = (size_t)texel * (size_t)m * (size_t)o;
    UploadBuffer buffer;
    if (buffer.Get(2 * half, loaderThread, L"テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n",
                   kScratchMessage) < 0)
        return -1;
    const int pitch = m * texel;
    for (int face = 0; face < faces; ++face) {
        int levelWidth = width, levelHeight = height;
        uint8_t *current = buffer.Data;
        for (int level = 0; level < mips; ++level) {
            if (level == 0) {
                ConvertInto(current, pitch, format, color, alpha, face, 0, source, transparentFlag,
                            image->TransparentColor, option);
            } else {
                // An odd side repeats its last texel, so that every level halves whole pairs.
                int evenWidth = levelWidth, evenHeight = levelHeight;
                // For a source 100 wide the levels run 100, 50, 25, then 25 is padded to 26 and
                // gives 13, and 13 is padded to 14 and gives 7. A side that has reached 1 stays at
                // 1.
                if (levelWidth > 1 && levelWidth % 2 != 0) {
                    for (int y = 0; y < levelHeight; ++y)
                        CopyBytesForward(current + (size_t)y * pitch + (size_t)levelWidth * texel,
                                         current + (size_t)y * pitch + (size_t)(levelWidth - 1) * texel, (size_t)texel);
                    ++evenWidth;
                }
                if (levelHeight > 1 && levelHeight % 2 != 0) {
                    // Copies evenWidth texels, so the column just added is part of the repeated
                    // row and the corner is filled. The column step therefore has to come first.
                    CopyBytesForward(current + (size_t)levelHeight * pitch, current + (size_t)(levelHeight - 1) * pitch,
                                     (size_t)evenWidth * texel);
                    ++evenHeight;
                }
                // Switches to the other half, since source and result of the halving must not
                // overlap.
                uint8_t *next = current == buffer.Data ? buffer.Data + half : buffer.Data;
                if (DownsampleHalfBlt(format, next, pitch, current, pitch, 0, 0, 0, 0, evenWidth, evenHeight) < 0)
                    return -1;
                current = next;
                levelWidth = evenWidth > 1 ? evenWidth / 2 : 1;
                levelHeight = evenHeight > 1 ? evenHeight / 2 : 1;
            }
            // The box rounds down while the computed levels round up, so it does not reach beyond
            // the pixels available: for 0 to 100 at level 3 the box is 12 wide and the level has
            // 13.
            D3D11_BOX box = {(UINT)(dest->left >> level), (UINT)(dest->top >> level), 0, (UINT)(dest->right >> level),
                             (UINT)(dest->bottom >> level), 1};
            // Deep levels can shift both sides to the same value, for example 0 to 100 at level 7,
            // and Direct3D ignores an empty box. One texel is written instead.
            if (box.right <= box.left) box.right = box.left + 1;
            if (box.bottom <= box.top) box.bottom = box.top + 1;
            if (ID3D11DeviceContext_UpdateSubresource_ViaMainThread(texture, (UINT)(face * mips + level), &box, current,
                                                                    (UINT)pitch, 0, loaderThread) < 0)
                return -1;
        }
    }
    return 0;
}

// ---- The maximum-brightness lookup ----

int Graphics_D3D11_CreateMaxBrightVolumeTexture()
{
    if (!D3D11_IsDeviceValid()) return -1;
    // Drops an earlier lookup first, since the creation calls below overwrite the stored pointers.
    Graphics_D3D11_ReleaseMaxBrightVolumeTexture();
    constexpr int kSide = QV_MAX_BRIGHT_LOOKUP_SIZE;
    D3D11_TEXTURE3D_DESC desc = {};
    desc.Width = desc.Height = desc.Depth = kSide;
    desc.MipLevels = 1;
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    if (ID3D11Device_CreateTexture3D_ViaMainThread(&desc, nullptr, &D3D11Textures.MaxBrightTexture, 0) != S_OK) {
        D3D11Textures.MaxBrightTexture = nullptr;
        Log_WriteUTF16(L"RGBカラーを輝度を最大にしたRGB値に変換するためのボリュームテクスチャの作成に失敗しました\n");
        return -1;
    }
    D3D11_SHADER_RESOURCE_VIEW_DESC view = {};
    view.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    view.ViewDimension = D3D11_SRV_DIMENSION_TEXTURE3D;
    view.Texture3D.MipLevels = 1;
    if (ID3D11Device_CreateShaderResourceView(D3D11Textures.MaxBrightTexture, &view, &D3D11Textures.MaxBrightView) != S_OK) {
        D3D11Textures.MaxBrightView = nullptr;
        Log_WriteUTF16(L"RGBカラーを輝度を最大にしたRGB値に変換する為のボリュームテクスチャ用シェーダーリソースビューの作成に失敗しました\n");
        Graphics_D3D11_ReleaseMaxBrightVolumeTexture();
        return -1;
    }
    uint8_t *texels = static_cast<uint8_t *>(QV_ALLOC((size_t)kSide * kSide * kSide * 4));
    if (!texels) {
        Log_WriteUTF16(L"RGBカラーを輝度を最大にしたRGB値に変換するための転送元用メモリの確保に失敗しました\n");
        Graphics_D3D11_ReleaseMaxBrightVolumeTexture();
        return -1;
    }
    // The two pitches describe a packed volume at 4 bytes a texel: kSide * 4 from row to row and
    // kSide * kSide * 4 from slice to slice. The upload below must be given the same values.
    Graphics_FillMaxBrightLookup(texels, kSide * 4, kSide * kSide * 4);
    const D3D11_BOX box = {0, 0, 0, kSide, kSide, kSide};
    ID3D11DeviceContext_UpdateSubresource(D3D11Textures.MaxBrightTexture, 0, &box, texels, kSide * 4, kSide * kSide * 4);
    // UpdateSubresource has taken its copy of the data by the time it returns, so the block can go
    // at once.
    QV_FREE(texels);
    return 0;
}

// Also serves as cleanup for a partly failed creation, so each object is tested on its own and its
// pointer cleared; calling it with nothing created does nothing.
int Graphics_D3D11_ReleaseMaxBrightVolumeTexture()
{
    if (D3D11Textures.MaxBrightView) ID3D11ShaderResourceView_Release(D3D11Textures.MaxBrightView);
    D3D11Textures.MaxBrightView = nullptr;
    if (D3D11Textures.MaxBrightTexture) ID3D11Texture3D_Release(D3D11Textures.MaxBrightTexture);
    D3D11Textures.MaxBrightTexture = nullptr;
    return 0;
}
