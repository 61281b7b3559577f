// Graph textures on Direct3D 9: the texture, level-0 surfaces, multisample and depth surfaces of every
// texture piece, shadow-map textures, and the writes of base images into them. Default-pool textures
// are never locked: whole textures are written into a pooled system-memory texture and copied with
// UpdateTexture, rectangles through pooled system-memory surfaces and UpdateSurface. A loader thread
// hands a creation or a transfer to the main thread whole and waits for it.
#include "../QvGraphicsD3D9.h"

#include "../../QvASyncLoad.h"
#include "../../QvBase.h"
#include "../../QvLog.h"
#include "../../QvMemory.h"

#include <cstring>

// Creates, fills and releases the Direct3D objects that hang on each texture piece, and does the
// same work of creating and releasing for shadow maps. A transfer clips the source rectangle
// against each piece and then takes one of two ways: render targets get it from system-memory
// surfaces built once for all pieces, other textures go through UploadPiece. That picks direct
// locking, a pooled texture or pooled surfaces, and the mip or single-level writer does its
// writing through LevelWrite. The creating calls skip most objects that already exist, so they can
// be repeated to fill gaps.
static_assert(sizeof(D3D9_GRAPH_TEXTURE) <= (size_t)QV_GRAPH_DEVICE_TEXTURE_SIZE,
              "the front end keeps room for the record beside every texture piece");

namespace {

const wchar_t *const kDxtMessage = L"DXTフォーマットのテクスチャに標準形式のイメージを転送することはできません\n";
const wchar_t *const kMipLockMessage = L"ミップマップテクスチャのロックに失敗しました\n";
const wchar_t *const kCubeMipLockMessage = L"キューブマップミップマップテクスチャのロックに失敗しました\n";

// The D3DFORMATs of the explicit texture format numbers 1 to 22.
const D3DFORMAT kExplicitFormats[] = {
    D3DFMT_UNKNOWN,     D3DFMT_R8G8B8,       D3DFMT_A8R8G8B8,      D3DFMT_X8R8G8B8,    D3DFMT_R5G6B5,
    D3DFMT_X1R5G5B5,    D3DFMT_A1R5G5B5,     D3DFMT_A4R4G4B4,      D3DFMT_R3G3B2,      D3DFMT_A8R3G3B2,
    D3DFMT_X4R4G4B4,    D3DFMT_A2B10G10R10,  D3DFMT_G16R16,        D3DFMT_A8B8G8R8,    D3DFMT_X8B8G8R8,
    D3DFMT_A2R10G10B10, D3DFMT_A16B16G16R16, D3DFMT_R16F,          D3DFMT_G16R16F,     D3DFMT_A16B16G16R16F,
    D3DFMT_R32F,        D3DFMT_G32R32F,      D3DFMT_A32B32G32R32F,
};

D3DFORMAT TableFormat(const GRAPH_IMAGE *image)
{
    // An index outside the table gives D3DFMT_UNKNOWN, the same value as a format without support,
    // so callers need one test for both.
    const int index = image->TextureFormatIndex;
    return index >= 0 && index < QV_D3D9_TEXTURE_FORMAT_COUNT ? D3D9Device.TextureFormats[index] : D3DFMT_UNKNOWN;
}

int Faces(const GRAPH_IMAGE *image) { return image->Format.CubeMap ? 6 : 1; }
// A level count of 0 or below means one level, so loops over levels run at least once.
int MipCount(const GRAPH_IMAGE *image) { return image->MipLevels > 1 ? image->MipLevels : 1; }
// A side never falls below one texel: 5 gives 5, 2, 1 and then 1 again, where 5 >> 3 alone would
// be 0.
int LevelSide(int side, int level) { return side >> level > 0 ? side >> level : 1; }

// DXT1 to DXT5 as a base image's format code, 0 for anything else.
int DxtNumber(const BASE_IMAGE *image)
{
    const int code = image->format.formatCode;
    return code >= QV_BASEIMAGE_FORMAT_DXT1 && code <= QV_BASEIMAGE_FORMAT_DXT5 ? code : 0;
}

// The number becomes the last character of the code, 3 giving DXT3, so the format codes that
// DxtNumber returns have to run from 1 to 5.
D3DFORMAT DxtFormat(int number) { return static_cast<D3DFORMAT>(MAKEFOURCC('D', 'X', 'T', '0' + number)); }

bool IsDxtTexture(D3DFORMAT format)
{
    for (int n = 1; n <= 5; ++n)
        if (format == DxtFormat(n)) return true;
    return false;
}

bool MatchesTexture(const BASE_IMAGE *image, D3DFORMAT format)
{
    // Without the test for 0, an uncompressed picture would be compared with a made-up code.
    const int number = DxtNumber(image);
    return number != 0 && format == DxtFormat(number);
}

// Bytes of a block-compressed level: rows of 4 x 4 blocks of bits-per-pixel x 2 bytes each.
int64_t BlockRowBytes(const BASE_IMAGE *image, int width) { return (width + 3) / 4 * image->format.bitsPerPixel * 2; }

// Where level `level` of face `face` starts in a base image whose faces hold their levels one after
// another, and its row pitch.
const uint8_t *LevelData(const BASE_IMAGE *image, int face, int level, int *pitch)
{
    // The stride from face to face is the size of all levels together. With levels of 64 and 16
    // bytes a face takes 80, so level 1 of face 2 starts at 2 x 80 + 64 = 224.
    const int levels = image->mipCount > 1 ? image->mipCount : 1;
    int64_t faceBytes = 0;
    for (int l = 0; l < levels; ++l)
        faceBytes += BaseImage_LevelDataSize(&image->format, image->width, image->height, image->pitch, l);
    const uint8_t *at = image->pixels + faceBytes * face;
    // Levels after the first are taken as packed without padding, so their pitch is width times
    // bytes per pixel; level 0 alone uses the picture's own pitch.
    for (int l = 0; l < level; ++l)
        at += BaseImage_LevelDataSize(&image->format, image->width, image->height, image->pitch, l);
    *pitch = level == 0 ? image->pitch : LevelSide(image->width, level) * image->format.bytesPerPixel;
    return at;
}

// Converts a rectangle of one face and level of the picture (with its alpha picture) to dst.
int Convert(void *dst, int pitch, const COLOR_FORMAT *format, const BASE_IMAGE *color, const BASE_IMAGE *alpha,
            int face, int level, const RECT *source, int transparentFlag, uint32_t transparentColor, int alphaFromRed)
{
    int colorPitch = 0, alphaPitch = 0;
    const uint8_t *pixels = LevelData(color, face, level, &colorPitch);
    // An alpha picture without pixels counts as none: pointer, pitch and format are then all
    // empty. One with pixels is read at the same face and level as the colour picture, so it has
    // to have those as well.
    const uint8_t *alphaPixels = alpha && alpha->pixels ? LevelData(alpha, face, level, &alphaPitch) : nullptr;
    return ConvertColorFormatBlt(dst, pitch, format, pixels, colorPitch, &color->format, alphaPixels, alphaPitch,
                                 alphaPixels ? &alpha->format : nullptr, 0, 0, source, transparentFlag,
                                 transparentColor, 0, alphaFromRed, 0);
}

// The colour key applies only where the texture keeps alpha and no alpha picture gives it.
int TransparentFlag(const COLOR_FORMAT *format, const BASE_IMAGE *alpha, int alphaOption)
{
    // A missing format gives 0, so this may be called before the caller has checked the format.
    return alphaOption && format && format->alphaWidth != 0 && !(alpha && alpha->pixels) ? 1 : 0;
}

// A counted reference to level `level` of a face of a texture (face 0 of a plain texture).
IDirect3DSurface9 *LevelSurface(IDirect3DBaseTexture9 *texture, bool cube, int face, int level)
{
    // The caller owns the reference returned and has to release it. The base pointer is cast by
    // the cube flag alone, so the flag has to match the real type of the texture.
    IDirect3DSurface9 *surface = nullptr;
    HRESULT result;
    if (cube)
        result = IDirect3DCubeTexture9_GetCubeMapSurface(static_cast<IDirect3DCubeTexture9 *>(texture),
                                                         static_cast<D3DCUBEMAP_FACES>(face), static_cast<UINT>(level),
                                                         &surface);
    else
        result = IDirect3DTexture9_GetSurfaceLevel(static_cast<IDirect3DTexture9 *>(texture), static_cast<UINT>(level),
                                                   &surface);
    return result == S_OK ? surface : nullptr;
}

// One locked rectangle of a texture level: the level itself (flags 0), or through the pool a
// system-memory surface of the level's size (locked with discard) that Commit copies into the level.
// Whatever is still held is given back by the destructor without copying.
class LevelWrite {
public:
    // pBits points at the top left texel of the locked rectangle, not of the level, so Row(0) is
    // the first row of the rectangle.
    D3DLOCKED_RECT Locked = {};

    // Covers the early returns of the writers: a lock still held is undone, the pool surface goes
    // back and the level reference is released. After Commit there is nothing left to do.
    ~LevelWrite() { Finish(false); }

    // 0; -1 when the level or the pool surface cannot be had (no message), -2 when the lock fails.
    int Open(IDirect3DBaseTexture9 *texture, bool cube, int face, int level, int levelWidth, int levelHeight,
             D3DFORMAT format, const RECT &rect, bool throughPool)
    {
        // Kept because Commit needs the same rectangle again, as the source area and for the
        // corner of the copy.
        rect_ = rect;
        destination_ = LevelSurface(texture, cube, face, level);
        if (!destination_) return -1;
        DWORD flags = 0;
        if (throughPool) {
            // The pool surface has the size of the whole level, not of the rectangle. One set of
            // coordinates therefore serves both surfaces, and writes of different rectangles share
            // the same pool key.
            pool_ = Graphics_D3D9_SystemMemoryPool_WaitSurface(levelWidth, levelHeight, format, 0);
            if (pool_ < 0) return -1;
            locked_ = D3D9SystemMemory.Surfaces[pool_].Surface;
            flags = D3DLOCK_DISCARD;
        } else {
            // Locks the level itself, which works for a managed texture or a pooled system-memory
            // one but not for an ordinary default-pool texture.
            locked_ = destination_;
        }
        if (IDirect3DSurface9_LockRect(locked_, &Locked, &rect_, flags) != S_OK) {
            // Cleared so that Finish neither unlocks nor copies a surface that was never locked.
            // It still gives back the pool surface and the level reference.
            locked_ = nullptr;
            return -2;
        }
        return 0;
    }

    uint8_t *Row(int y) const { return static_cast<uint8_t *>(Locked.pBits) + static_cast<ptrdiff_t>(y) * Locked.Pitch; }

    // Without a pool surface this is just the unlock, and the texels are already in place. With
    // one, -1 means that the copy into the level failed.
    int Commit() { return Finish(true); }

private:
    int Finish(bool copy)
    {
        int result = 0;
        // The unlock has to come first, since UpdateSurface cannot read a locked surface, and the
        // pool surface may go back only after the copy, because from then on the next get may hand
        // it out.
        if (locked_) IDirect3DSurface9_UnlockRect(locked_);
        if (pool_ >= 0) {
            if (copy && locked_) {
                const POINT corner = {rect_.left, rect_.top};
                if (IDirect3DDevice9_UpdateSurface(locked_, &rect_, destination_, &corner) != S_OK) result = -1;
            }
            Graphics_D3D9_SystemMemoryPool_ReleaseSurface(pool_, 0);
            pool_ = -1;
        }
        // In the direct case this is the same pointer as destination_ and carries no reference of
        // its own, so it is cleared without a release.
        locked_ = nullptr;
        D3D9_ReleaseAndClear(&destination_);
        return result;
    }

    RECT rect_ = {};
    IDirect3DSurface9 *destination_ = nullptr;
    IDirect3DSurface9 *locked_ = nullptr;
    int pool_ = -1;
};

// Returns -1 so that callers can log and leave in one statement.
int Fail(const wchar_t *message)
{
    Log_WriteUTF16(message);
    return -1;
}

int CreateGraphTextureBody(GRAPH_IMAGE *image, int loaderThread)
{
    if (!D3D9_IsDeviceValid()) return -1;
    TEXTURE_FORMAT_DESC &desc = image->Format;
    // A graph that is no texture needs nothing from the device and counts as success.
    if (!desc.TextureFlag) return 0;
    // The table format has to be known even when FormatOverride selects the format that the
    // objects are made with. It is also the one used to check multisampling.
    const D3DFORMAT tableFormat = TableFormat(image);
    if (tableFormat == D3DFMT_UNKNOWN)
        return Fail(L"指定のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
    const bool cube = desc.CubeMap != 0, target = desc.RenderTarget != 0;
    for (int i = 0; i < image->PieceCount; ++i) {
        const GRAPH_TEXTURE_PIECE &piece = image->Pieces[i];
        D3D9_GRAPH_TEXTURE *record = Graphics_D3D9_GraphTexture(&piece);
        // An Ex device has no managed pool.
        if (D3D9Api.Direct3DEx) desc.Managed = 0;
        const D3DFORMAT format = Graphics_D3D9_ImageFormat(image);
        const UINT width = static_cast<UINT>(piece.TextureWidth), height = static_cast<UINT>(piece.TextureHeight);
        // Extra multisample and depth surfaces exist for plain render targets only; cube targets
        // get their texture and face surfaces.
        if (target && !cube) {
            int count = desc.MultisampleCount;
            DWORD quality = desc.MultisampleQuality;
            // Count and quality are passed by address, and what comes back is used for both the
            // colour and the depth surface, which must agree.
            if (count != 0) D3D9_AdjustMultisampleSetting_ViaMainThread(tableFormat, &count, &quality, 0, loaderThread);
            // A Direct3D 9 texture cannot be multisampled itself, so drawing needs a separate
            // surface beside it. One that exists already is kept.
            if (count != 0 && !record->MultisampleSurface &&
                IDirect3DDevice9_CreateRenderTarget(width, height, format, static_cast<D3DMULTISAMPLE_TYPE>(count),
                                                    quality, FALSE, &record->MultisampleSurface) != S_OK) {
                record->MultisampleSurface = nullptr;
                return Fail(L"書き込み専用サーフェスの作成に失敗しました\n");
            }
            // Depth and colour must agree in multisampling: the screen's Z buffer serves only targets
            // sampled as the screen is.
            const bool screenMultisampled = GraphicsState.Screen.MultisampleCount != 0;
            // An own depth surface is made when the image asks for one or when just one of screen
            // and target is multisampled. With a plain screen and a target of 4 samples the third
            // test holds; with both plain and no request, none does.
            const bool ownDepth = image->DepthBuffer || (screenMultisampled && count == 0) ||
                                  (!screenMultisampled && count != 0);
            // Unlike the other objects, the depth surface is dropped and decided anew on each
            // call.
            D3D9_ReleaseAndClear(&record->DepthSurface);
            if (ownDepth) {
                // A size code outside 0 to 2 falls back to the first depth format.
                const int depthIndex = image->DepthBufferSizeCode >= 0 && image->DepthBufferSizeCode < 3 ? image->DepthBufferSizeCode : 0;
                if (IDirect3DDevice9_CreateDepthStencilSurface(width, height, D3D9Device.DepthFormats[depthIndex],
                                                               static_cast<D3DMULTISAMPLE_TYPE>(count), quality, FALSE,
                                                               &record->DepthSurface) != S_OK) {
                    record->DepthSurface = nullptr;
                    return Fail(L"書き込み専用マルチサンプル深度サーフェスの作成に失敗しました\n");
                }
            }
        }
        if (!record->Texture) {
            const UINT levels = static_cast<UINT>(MipCount(image));
            const DWORD usage = target ? D3DUSAGE_RENDERTARGET : 0;
            // Direct3D 9 accepts render targets in the default pool only, so Managed is ignored
            // for them.
            const D3DPOOL pool = desc.Managed && !target ? D3DPOOL_MANAGED : D3DPOOL_DEFAULT;
            if (cube) {
                IDirect3DCubeTexture9 *texture = nullptr;
                if (IDirect3DDevice9_CreateCubeTexture(width, levels, usage, format, pool, &texture) != S_OK || !texture)
                    return Fail(L"キューブマップテクスチャの作成に失敗しました\n");
                record->Texture = texture;
            } else {
                IDirect3DTexture9 *texture = nullptr;
                if (IDirect3DDevice9_CreateTexture(width, height, levels, usage, format, pool, &texture) != S_OK || !texture)
                    return Fail(L"テクスチャの作成に失敗しました\n");
                record->Texture = texture;
            }
        }
        for (int face = 0; face < Faces(image); ++face) {
            // Kept surfaces belong to a kept texture, so a repeated call fetches just what is
            // missing. A plain texture fills slot 0 and leaves the other five null.
            if (record->Surfaces[face]) continue;
            record->Surfaces[face] = LevelSurface(record->Texture, cube, face, 0);
            if (!record->Surfaces[face])
                return Fail(cube ? L"キューブテクスチャのサーフェスアドレスの取得に失敗しました\n"
                                 : L"テクスチャのサーフェスアドレスの取得に失敗しました\n");
        }
        if (target) {
            // A new render target starts transparent black.
            for (IDirect3DSurface9 *surface : record->Surfaces)
                if (surface) IDirect3DDevice9_ColorFill(surface, nullptr, 0);
            // The fill is not tied to a fresh texture: calling this again for an existing target
            // wipes its picture.
            if (record->MultisampleSurface) IDirect3DDevice9_ColorFill(record->MultisampleSurface, nullptr, 0);
        }
    }
    return 0;
}

// The render-target upload: each image's rectangle goes into a system-memory surface of its own size
// and from there with UpdateSurface into every piece it covers.
struct RenderTargetUpload {
    IDirect3DSurface9 *Surfaces[6] = {};
    // Releases whatever was made, on every way out. Slots that were never filled, or were reset
    // after a failure, are null.
    ~RenderTargetUpload()
    {
        for (IDirect3DSurface9 *&surface : Surfaces) D3D9_ReleaseAndClear(&surface);
    }
};

int UploadRenderTarget(const RECT *sourceRect, int destX, int destY, GRAPH_RECORD *record, const BASE_IMAGE *color,
                       const BASE_IMAGE *alpha, int option, int alphaOption, int wholeImage, int images,
                       const COLOR_FORMAT *format)
{
    GRAPH_IMAGE *image = record->Image;
    const D3DFORMAT d3dFormat = Graphics_D3D9_ImageFormat(image);
    const int width = sourceRect->right - sourceRect->left, height = sourceRect->bottom - sourceRect->top;
    // This comes before the format test below, which works because TransparentFlag accepts a null
    // format.
    const int transparent = TransparentFlag(format, alpha, alphaOption);
    const int compressed = DxtNumber(color) != 0;
    if (!format) return -1;
    RenderTargetUpload upload;
    for (int i = 0; i < images; ++i) {
        // The surfaces have the size of the source rectangle and are filled once, however many
        // pieces the rectangle is then spread over.
        if (IDirect3DDevice9_CreateOffscreenPlainSurface(static_cast<UINT>(width), static_cast<UINT>(height), d3dFormat,
                                                         D3DPOOL_SYSTEMMEM, &upload.Surfaces[i]) != S_OK) {
            upload.Surfaces[i] = nullptr;
            // The fallback handles a single piece and a single image, so a cube upload or a split
            // picture ends here.
            if (images != 1 || image->PieceCount > 1)
                return Fail(L"画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
            // One image of one piece: a system-memory texture of the piece's size, copied whole.
            const GRAPH_TEXTURE_PIECE &piece = image->Pieces[0];
            D3D9_GRAPH_TEXTURE *device = Graphics_D3D9_GraphTexture(&piece);
            IDirect3DTexture9 *texture = nullptr;
            if (!device || !device->Texture ||
                IDirect3DDevice9_CreateTexture(static_cast<UINT>(piece.TextureWidth), static_cast<UINT>(piece.TextureHeight),
                                               1, 0, d3dFormat, D3DPOOL_SYSTEMMEM, &texture) != S_OK)
                return Fail(L"画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
            RECT texel, source;
            int result = 0;
            // A rectangle that misses the piece leaves result at 0: there is nothing to write, and
            // that is no failure.
            if (Graphics_ClipRectToTexturePiece(&piece, sourceRect, width, height, destX, destY, &texel, &source,
                                                compressed) == 0) {
                IDirect3DSurface9 *level = LevelSurface(texture, false, 0, 0);
                D3DLOCKED_RECT locked = {};
                if (level && IDirect3DSurface9_LockRect(level, &locked, &texel, D3DLOCK_DISCARD) == S_OK) {
                    // The lock covers just texel, so pBits is already the place where the clipped
                    // source begins.
                    Convert(locked.pBits, locked.Pitch, format, color, alpha, 0, 0, &source, transparent,
                            image->TransparentColor, option);
                    IDirect3DSurface9_UnlockRect(level);
                    IDirect3DTexture9_AddDirtyRect(texture, nullptr);
                    if (IDirect3DDevice9_UpdateTexture(texture, device->Texture) != S_OK) result = -1;
                } else {
                    result = -1;
                }
                // Also reached when the lock failed. The level holds a reference to the texture,
                // so both have to be released to free it.
                D3D9_ReleaseAndClear(&level);
            }
            D3D9_ReleaseAndClear(&texture);
            return result;
        }
        D3DLOCKED_RECT locked = {};
        if (IDirect3DSurface9_LockRect(upload.Surfaces[i], &locked, nullptr, D3DLOCK_DISCARD) != S_OK)
            return Fail(L"画像転送用のシステムメモリテクスチャの作成に失敗しました\n");
        // Image i is face i of the picture. The whole source rectangle is converted here, and
        // clipping to the pieces happens later, during the copies.
        Convert(locked.pBits, locked.Pitch, format, color, alpha, i, 0, sourceRect, transparent, image->TransparentColor,
                option);
        IDirect3DSurface9_UnlockRect(upload.Surfaces[i]);
    }
    // The system-memory surfaces hold the source rectangle from their origin.
    auto copy = [&](const GRAPH_TEXTURE_PIECE &piece, const RECT &texel, const RECT &source, bool strict) {
        D3D9_GRAPH_TEXTURE *device = Graphics_D3D9_GraphTexture(&piece);
        // Clipping gives coordinates in the picture, while the surfaces begin at the corner of the
        // rectangle. With sourceRect from 100 to 300 and a clipped part from 150 to 300, the copy
        // reads 50 to 200.
        const RECT from = {source.left - sourceRect->left, source.top - sourceRect->top,
                           source.right - sourceRect->left, source.bottom - sourceRect->top};
        const POINT corner = {texel.left, texel.top};
        for (int i = 0; i < images; ++i) {
            IDirect3DSurface9 *to = device ? device->Surfaces[i] : nullptr;
            const bool copied = to && IDirect3DDevice9_UpdateSurface(upload.Surfaces[i], &from, to, &corner) == S_OK;
            // With strict set, a missing surface or a failed copy ends the upload; otherwise the
            // loop goes on to the next face.
            if (!copied && strict) return Fail(L"描画可能テクスチャへの画像の転送に失敗しました\n");
            if (!strict && i == 0 && device && device->MultisampleSurface)
                IDirect3DDevice9_UpdateSurface(upload.Surfaces[0], &from, device->MultisampleSurface, &corner);
        }
        return 0;
    };
    RECT texel, source;
    if (wholeImage) {
        for (int i = 0; i < image->PieceCount; ++i)
            if (Graphics_ClipRectToTexturePiece(&image->Pieces[i], sourceRect, width, height, destX, destY, &texel,
                                                &source, compressed) == 0)
                copy(image->Pieces[i], texel, source, false);
    } else {
        // Draw pieces may show a part of the texture, as with a graph cut out of a larger one, so
        // they are clipped by their own function and lead to their texture piece through
        // piece.Texture.
        for (int i = 0; i < record->DrawPieceCount; ++i) {
            const GRAPH_DRAW_PIECE &piece = record->DrawPieces[i];
            if (Graphics_ClipRectToDrawPiece(&piece, sourceRect, width, height, destX, destY, &texel, &source,
                                             compressed) == 0 &&
                copy(*piece.Texture, texel, source, true) < 0)
                return -1;
        }
    }
    return 0;
}

// One texture piece of a graph that is no render target.
int UploadPiece(GRAPH_IMAGE *image, const GRAPH_TEXTURE_PIECE &piece, const RECT &texel, const RECT &source,
                const BASE_IMAGE *color, const BASE_IMAGE *alpha, const COLOR_FORMAT *format, int option,
                int alphaOption)
{
    D3D9_GRAPH_TEXTURE *device = Graphics_D3D9_GraphTexture(&piece);
    if (!device || !device->Texture) return -1;
    // Compares sizes only, which is enough here because a clipped rectangle lies inside the piece:
    // with the full size it has to start at 0.
    const bool whole = texel.right - texel.left == piece.TextureWidth && texel.bottom - texel.top == piece.TextureHeight;
    const bool managed = image->Format.Managed != 0;
    IDirect3DBaseTexture9 *texture = device->Texture;
    int poolIndex = -1;
    // A default-pool texture cannot be locked, so its levels are written through pool surfaces. A
    // managed one is locked directly.
    bool throughPool = !managed;
    if (whole && !managed) {
        // The whole texture: written into a pooled system-memory texture, copied in one call.
        poolIndex = Graphics_D3D9_SystemMemoryPool_WaitTextureForPiece(image, &piece);
        if (poolIndex < 0) return -1;
        // From here on the writers fill the pooled texture. It lies in system memory and can be
        // locked, hence throughPool is turned off.
        texture = D3D9SystemMemory.Textures[poolIndex].Texture;
        throughPool = false;
    }
    // Both writers get the same rectangles. The single-level one also needs piece.Width and
    // piece.Height, the part in use, to know where the picture's edge lies inside the texture.
    const int result =
        MipCount(image) < 2
            ? Graphics_D3D9_BltBmpOrBaseImageToGraph3_NoMipMapBlt(image, &source, &texel, throughPool, texture,
                                                                  piece.TextureWidth, piece.TextureHeight, piece.Width,
                                                                  piece.Height, color, alpha, format, option, alphaOption)
            : Graphics_D3D9_BltBmpOrBaseImageToGraph3_MipMapBlt(image, &source, &texel, throughPool, texture,
                                                                piece.TextureWidth, piece.TextureHeight, color, alpha,
                                                                format, option, alphaOption);
    if (poolIndex >= 0) {
        int copied = -1;
        if (result == 0) {
            if (image->Format.CubeMap) {
                // UpdateTexture copies just the regions marked dirty, and each cube face keeps its
                // own. Marking them all in full makes the copy independent of what the locks
                // recorded.
                for (int face = 0; face < 6; ++face)
                    IDirect3DCubeTexture9_AddDirtyRect(static_cast<IDirect3DCubeTexture9 *>(texture),
                                                       static_cast<D3DCUBEMAP_FACES>(face), nullptr);
            } else {
                IDirect3DTexture9_AddDirtyRect(static_cast<IDirect3DTexture9 *>(texture), nullptr);
            }
            copied = IDirect3DDevice9_UpdateTexture(texture, device->Texture) == S_OK ? 0 : -1;
        }
        // Given back on failure too, or the entry would stay in use and count against its key for
        // good. It must follow UpdateTexture, since an idle entry may be handed out and
        // overwritten.
        Graphics_D3D9_SystemMemoryPool_ReleaseTexture(poolIndex, 0);
        return copied;
    }
    return result;
}

int TransferBody(const RECT *sourceRect, int destX, int destY, int graph, const BASE_IMAGE *color,
                 const BASE_IMAGE *alpha, int option, int alphaOption, int wholeImage, GRAPHICS_LOADER_CONTEXT context)
{
    if (!D3D9_IsDeviceValid()) return -1;
    // Runs before any texel changes, so that what is pending goes to the device ahead of the new
    // picture.
    Graphics_D3D9_FlushPending();
    if (!sourceRect || !color) return -1;
    const int width = sourceRect->right - sourceRect->left, height = sourceRect->bottom - sourceRect->top;
    // An empty or inverted rectangle is nothing to do, not an error.
    if (width <= 0 || height <= 0) return 0;
    GRAPH_RECORD *record = Graphics_GetGraphRecord(graph, context);
    if (!record || !record->Image || !record->Image->Format.TextureFlag) return -1;
    GRAPH_IMAGE *image = record->Image;
    // May be null, for example when the format has no colour layout. The render-target way refuses
    // that, and the other way accepts it for block-compressed pictures.
    const COLOR_FORMAT *format = Graphics_D3D9_D3DFormatToColorFormat(Graphics_D3D9_ImageFormat(image));
    const int compressed = DxtNumber(color) != 0;
    if (image->Format.RenderTarget) {
        // Six faces are sent only when both the graph and the picture are cubes; otherwise the one
        // image goes to face 0.
        const int images = image->Format.CubeMap && color->cubeFaceCount == 6 ? 6 : 1;
        return UploadRenderTarget(sourceRect, destX, destY, record, color, alpha, option, alphaOption, wholeImage,
                                  images, format);
    }
    // Blocks are copied as they are and need no colour format, so a missing one matters only for
    // pictures that have to be converted.
    if (!format && !compressed) return -1;
    RECT texel, source;
    if (wholeImage) {
        for (int i = 0; i < image->PieceCount; ++i) {
            const GRAPH_TEXTURE_PIECE &piece = image->Pieces[i];
            if (Graphics_ClipRectToTexturePiece(&piece, sourceRect, width, height, destX, destY, &texel, &source,
                                                compressed) < 0)
                continue;
            // The first failing piece ends the transfer. Pieces written before it keep their new
            // contents.
            if (UploadPiece(image, piece, texel, source, color, alpha, format, option, alphaOption) < 0) return -1;
        }
    } else {
        // Here the limits come from the draw pieces of this graph, so a graph that is part of a
        // larger texture writes its own area alone.
        for (int i = 0; i < record->DrawPieceCount; ++i) {
            const GRAPH_DRAW_PIECE &piece = record->DrawPieces[i];
            if (Graphics_ClipRectToDrawPiece(&piece, sourceRect, width, height, destX, destY, &texel, &source,
                                             compressed) < 0)
                continue;
            if (UploadPiece(image, *piece.Texture, texel, source, color, alpha, format, option, alphaOption) < 0)
                return -1;
        }
    }
    return 0;
}

}  // namespace

D3D9_GRAPH_TEXTURE *Graphics_D3D9_GraphTexture(const GRAPH_TEXTURE_PIECE *piece)
{
    return piece ? static_cast<D3D9_GRAPH_TEXTURE *>(piece->DeviceTexture) : nullptr;
}

D3DFORMAT Graphics_D3D9_ImageFormat(const GRAPH_IMAGE *image)
{
    // Numbers 1 to 22 pick from kExplicitFormats, 6 giving D3DFMT_A1R5G5B5. With 0, a negative
    // number or 23 and above, the format chosen through TextureFormatIndex applies.
    const int number = image->Format.FormatOverride;
    if (number > 0 && number < static_cast<int>(sizeof kExplicitFormats / sizeof kExplicitFormats[0]))
        return kExplicitFormats[number];
    return TableFormat(image);
}

int Graphics_D3D9_CreateGraphTexture(GRAPH_IMAGE *image, GRAPHICS_LOADER_CONTEXT context)
{
    if (!image) return -1;
    if (!context) return CreateGraphTextureBody(image, 0);
    // The body gets loaderThread 0 because by then it already runs on the main thread.
    auto call = [image]() { return CreateGraphTextureBody(image, 0); };
    return D3D9_CallOnMainThread(call);
}

int Graphics_D3D9_ReleaseGraphTexture(GRAPH_IMAGE *image)
{
    if (!image || !image->Format.TextureFlag) return 0;
    for (int i = 0; i < image->PieceCount; ++i) {
        D3D9_GRAPH_TEXTURE *record = Graphics_D3D9_GraphTexture(&image->Pieces[i]);
        if (!record) continue;
        // Level surfaces, multisample and depth surfaces hold references of their own, so the
        // texture alone would not free the memory. The pointers are cleared, which makes a second
        // call harmless and lets the creating call start afresh.
        for (IDirect3DSurface9 *&surface : record->Surfaces) D3D9_ReleaseAndClear(&surface);
        D3D9_ReleaseAndClear(&record->MultisampleSurface);
        D3D9_ReleaseAndClear(&record->DepthSurface);
        D3D9_ReleaseAndClear(&record->Texture);
    }
    return 0;
}

int Graphics_D3D9_Texture_CheckNeedDecompress(GRAPH_IMAGE *image, int colorType, int alphaType, int *colorOut,
                                              int *alphaOut)
{
    const bool texture = image && image->Format.TextureFlag;
    // Stays D3DFMT_UNKNOWN without a texture, and the lambda below answers that case before it
    // compares formats.
    const D3DFORMAT format = texture ? TableFormat(image) : D3DFMT_UNKNOWN;
    auto need = [&](int type) {
        // Types outside 1 to 7 are not compressed and need nothing. Without a texture, types 1 to
        // 7 all need decompressing. With one, 6 and 7 do not, and 1 to 5 do unless the texture has
        // the same DXT format: type 1 on a DXT1 texture gives 0, type 3 on it gives 1.
        if (type < 1 || type > 7) return 0;
        if (!texture) return 1;
        if (type > 5) return 0;
        return format == DxtFormat(type) ? 0 : 1;
    };
    if (colorOut) *colorOut = need(colorType);
    // A negative alpha type stands for no alpha picture and gives 0. Either output pointer may be
    // null.
    if (alphaOut) *alphaOut = alphaType < 0 ? 0 : need(alphaType);
    return 0;
}

int Graphics_D3D9_BltBmpOrBaseImageToGraph3(const RECT *sourceRect, int destX, int destY, int graph,
                                            BASE_IMAGE *color, BASE_IMAGE *alpha, int option, int alphaOption,
                                            int wholeImage, GRAPHICS_LOADER_CONTEXT context)
{
    if (!context)
        return TransferBody(sourceRect, destX, destY, graph, color, alpha, option, alphaOption, wholeImage, nullptr);
    if (!D3D9_IsDeviceValid()) return -1;
    // Captures by reference, so the call has to be finished before this function returns; its
    // result is the one handed back to the loader.
    auto call = [&]() {
        return TransferBody(sourceRect, destX, destY, graph, color, alpha, option, alphaOption, wholeImage, context);
    };
    return D3D9_CallOnMainThread(call);
}

int Graphics_D3D9_BltBmpOrBaseImageToGraph3_NoMipMapBlt(GRAPH_IMAGE *image, const RECT *source, const RECT *dest,
                                                        int throughPool, IDirect3DBaseTexture9 *texture,
                                                        int textureWidth, int textureHeight, int usedWidth,
                                                        int usedHeight, const BASE_IMAGE *color,
                                                        const BASE_IMAGE *alpha, const COLOR_FORMAT *format,
                                                        int option, int alphaOption)
{
    const D3DFORMAT d3dFormat = Graphics_D3D9_ImageFormat(image);
    const bool cube = image->Format.CubeMap != 0;
    // Unlike the test in UploadPiece, this one checks the position as well, so it holds for any
    // rectangle a caller passes.
    const bool whole = dest->left == 0 && dest->top == 0 && dest->right == textureWidth && dest->bottom == textureHeight;
    // The edge texels repeat into the column and row after the image, so that bilinear sampling at the
    // image's edge reads the image and not whatever the texture held there.
    const int extraColumn = usedWidth < textureWidth && dest->right == usedWidth ? 1 : 0;
    const int extraRow = usedHeight < textureHeight && dest->bottom == usedHeight ? 1 : 0;
    const RECT rect = {dest->left, dest->top, dest->right + extraColumn, dest->bottom + extraRow};
    const int width = dest->right - dest->left, height = dest->bottom - dest->top;
    // Blocks are taken over unchanged, so the rectangle must be the whole texture and both sides
    // must have the same DXT number. Everything else goes through Convert, which does not produce
    // blocks here.
    const bool blocks = whole && MatchesTexture(color, d3dFormat);
    if (!blocks && IsDxtTexture(d3dFormat)) {
        Log_WriteUTF16(kDxtMessage);
        return 0;
    }
    if (!blocks && !format) return -1;
    const int transparent = TransparentFlag(format, alpha, alphaOption);
    for (int face = 0; face < Faces(image); ++face) {
        LevelWrite write;
        // Copied blocks get the exact rectangle. The extra row and column are for converted
        // texels.
        const int opened = write.Open(texture, cube, face, 0, textureWidth, textureHeight, d3dFormat, blocks ? *dest : rect,
                                      throughPool != 0);
        if (opened == -2) return Fail(L"テクスチャのロックに失敗しました\n");
        if (opened < 0) return -1;
        if (blocks) {
            // The face's blocks as they are, row of blocks by row of blocks, never past either side.
            const int64_t sourceRow = BlockRowBytes(color, color->width);
            // The smaller of the two rows: a texture 256 wide holds 512 bytes in a row, but a
            // picture 250 wide supplies 504. Taking the larger would read into the next row or
            // write past the side.
            const int64_t rowBytes = BlockRowBytes(color, textureWidth) < sourceRow ? BlockRowBytes(color, textureWidth) : sourceRow;
            const int rows = ((textureHeight < color->height ? textureHeight : color->height) + 3) / 4;
            const uint8_t *faceData = color->pixels + static_cast<int64_t>(color->format.bitsPerPixel) * color->width *
                                                          color->height / 8 * face;
            for (int r = 0; r < rows; ++r) memcpy(write.Row(r), faceData + sourceRow * r, static_cast<size_t>(rowBytes));
        } else {
            Convert(write.Locked.pBits, write.Locked.Pitch, format, color, alpha, face, 0, source, transparent,
                    image->TransparentColor, option);
            const int texel = format->bytesPerPixel;
            // The column is repeated for texels of 2 or 4 bytes only, while the extra row below is
            // copied for any texel size.
            const bool columnPad = extraColumn && (texel == 2 || texel == 4);
            // With width 100 and 4-byte texels, bytes 396 to 399 of each row are repeated at 400
            // to 403. This has to follow Convert, which supplies the texel being copied.
            if (columnPad)
                for (int y = 0; y < height; ++y) memcpy(write.Row(y) + width * texel, write.Row(y) + (width - 1) * texel, texel);
            // Copies width texels and not the extra column, so the corner below both edges needs
            // the separate step that follows.
            if (extraRow) memcpy(write.Row(height), write.Row(height - 1), static_cast<size_t>(width) * texel);
            if (columnPad && extraRow) memcpy(write.Row(height) + width * texel, write.Row(height - 1) + (width - 1) * texel, texel);
        }
        // Committed face by face, so a failure leaves the faces before it written.
        if (write.Commit() < 0) return -1;
    }
    return 0;
}

int Graphics_D3D9_BltBmpOrBaseImageToGraph3_MipMapBlt(GRAPH_IMAGE *image, const RECT *source, const RECT *dest,
                                                      int throughPool, IDirect3DBaseTexture9 *texture,
                                                      int textureWidth, int textureHeight, const BASE_IMAGE *color,
                                                      const BASE_IMAGE *alpha, const COLOR_FORMAT *format,
                                                      int option, int alphaOption)
{
    const D3DFORMAT d3dFormat = Graphics_D3D9_ImageFormat(image);
    const bool cube = image->Format.CubeMap != 0;
    const int levels = MipCount(image), faces = Faces(image);
    const bool whole = dest->left == 0 && dest->top == 0 && dest->right == textureWidth && dest->bottom == textureHeight;
    // Needs at least as many levels in the picture as in the texture. With fewer, or with a part
    // of the texture as the target, the levels are generated from level 0.
    const bool storedLevels = whole && color->mipCount >= levels;
    const wchar_t *lockMessage = cube ? kCubeMipLockMessage : kMipLockMessage;
    // Opens a level at its own size and turns the two kinds of failure into messages. Without a
    // poolMessage, a missing surface fails silently.
    auto open = [&](LevelWrite &write, int face, int level, const RECT &rect, const wchar_t *poolMessage) {
        const int opened = write.Open(texture, cube, face, level, LevelSide(textureWidth, level),
                                      LevelSide(textureHeight, level), d3dFormat, rect, throughPool != 0);
        if (opened == -2) return Fail(lockMessage);
        if (opened < 0) return poolMessage ? Fail(poolMessage) : -1;
        return 0;
    };
    if (storedLevels && MatchesTexture(color, d3dFormat)) {
        // The picture's own blocks, level after level and face after face.
        const uint8_t *data = color->pixels;
        // data runs on through the picture without being reset, so the loops must keep this order,
        // with faces outside and levels inside.
        for (int face = 0; face < faces; ++face) {
            for (int level = 0; level < levels; ++level) {
                const int width = LevelSide(textureWidth, level), height = LevelSide(textureHeight, level);
                const RECT rect = {0, 0, width, height};
                LevelWrite write;
                if (open(write, face, level, rect, nullptr) < 0) return -1;
                // Sides below 4 still take a full block. An 8 x 8 DXT1 level has two rows of 16
                // bytes, the 4 x 4 level one row of 8, and the 2 x 2 level 8 bytes again.
                const int64_t rowBytes = BlockRowBytes(color, width);
                const int rows = (height + 3) / 4;
                for (int r = 0; r < rows; ++r) memcpy(write.Row(r), data + rowBytes * r, static_cast<size_t>(rowBytes));
                data += rowBytes * rows;
                if (write.Commit() < 0) return -1;
            }
        }
        return 0;
    }
    // Reached when the blocks cannot be copied as they are. Neither a DXT texture nor a DXT
    // picture can go through the conversion below.
    if (IsDxtTexture(d3dFormat) || DxtNumber(color)) {
        Log_WriteUTF16(kDxtMessage);
        return 0;
    }
    if (!format) return -1;
    const int transparent = TransparentFlag(format, alpha, alphaOption);
    if (storedLevels) {
        // The picture brings its own levels: each is converted whole into its level.
        for (int face = 0; face < faces; ++face) {
            for (int level = 0; level < levels; ++level) {
                const RECT rect = {0, 0, LevelSide(textureWidth, level), LevelSide(textureHeight, level)};
                LevelWrite write;
                if (write.Open(texture, cube, face, level, rect.right, rect.bottom, d3dFormat, rect, throughPool != 0) < 0)
                    return Fail(kMipLockMessage);
                // The level's own rectangle is the source too, so each stored level has to have
                // the size of the texture's level.
                Convert(write.Locked.pBits, write.Locked.Pitch, format, color, alpha, face, level, &rect, transparent,
                        image->TransparentColor, option);
                if (write.Commit() < 0) return -1;
            }
        }
        return 0;
    }
    // Generated levels: the rectangle converted, then halved level by level in two buffers of the
    // rectangle's size rounded up to powers of two.
    const int width = source->right - source->left, height = source->bottom - source->top;
    // A rectangle of 100 x 60 gets buffers of 128 x 64. An odd side above 1 is never a power of
    // two, so there is always room for the texel that is repeated before halving.
    int sideW = 1, sideH = 1;
    while (sideW < width) sideW *= 2;
    while (sideH < height) sideH *= 2;
    const int texel = format->bytesPerPixel;
    // The product is formed as size_t from the first factor on, so large sides do not overflow an
    // int.
    const size_t half = static_cast<size_t>(texel) * sideW * sideH;
    // One allocation holds both buffers, the second starting at half. Halving reads one and writes
    // the other.
    uint8_t *buffers = static_cast<uint8_t *>(QV_ALLOC_ZERO(2 * half));
    if (!buffers) return Fail(L"テクスチャへ転送する画像を一時的に格納するメモリ領域の確保に失敗しました\n");
    const int pitch = sideW * texel;
    int result = 0;
    for (int face = 0; face < faces && result == 0; ++face) {
        int levelWidth = width, levelHeight = height;
        // Each face starts again in the first buffer with its own picture, at the size of the full
        // rectangle.
        uint8_t *current = buffers;
        for (int level = 0; level < levels; ++level) {
            if (level == 0) {
                Convert(current, pitch, format, color, alpha, face, 0, source, transparent, image->TransparentColor,
                        option);
            } else {
                // An odd side repeats its last texel, so that every level halves whole pairs.
                int evenWidth = levelWidth, evenHeight = levelHeight;
                // A 5 x 3 rectangle is padded to 6 x 4 and halved to 3 x 2, then padded to 4 x 2
                // and halved to 2 x 1, then to 1 x 1. A side of 1 is left alone, since there is
                // nothing to halve.
                if (levelWidth > 1 && levelWidth % 2 != 0) {
                    for (int y = 0; y < levelHeight; ++y)
                        memcpy(current + static_cast<size_t>(y) * pitch + static_cast<size_t>(levelWidth) * texel,
                               current + static_cast<size_t>(y) * pitch + static_cast<size_t>(levelWidth - 1) * texel, texel);
                    ++evenWidth;
                }
                if (levelHeight > 1 && levelHeight % 2 != 0) {
                    // Uses evenWidth, so the texel just added at the right is repeated too and the
                    // corner is filled. That is why the columns come before the rows.
                    memcpy(current + static_cast<size_t>(levelHeight) * pitch,
                           current + static_cast<size_t>(levelHeight - 1) * pitch, static_cast<size_t>(evenWidth) * texel);
                    ++evenHeight;
                }
                // Must be the buffer that current is not in. The new level is then the source of
                // the next one, so the chain never reads back from the texture.
                uint8_t *next = current == buffers ? buffers + half : buffers;
                DownsampleHalfBlt(format, next, pitch, current, pitch, 0, 0, 0, 0, evenWidth, evenHeight);
                current = next;
                levelWidth = evenWidth > 1 ? evenWidth / 2 : 1;
                levelHeight = evenHeight > 1 ? evenHeight / 2 : 1;
            }
            const int fullWidth = LevelSide(textureWidth, level), fullHeight = LevelSide(textureHeight, level);
            // The place in the level is the rectangle's edges shifted down. Columns 10 to 13
            // become 2 to 3 at level 2.
            RECT rect = {dest->left >> level, dest->top >> level, dest->right >> level, dest->bottom >> level};
            // At level 3 the same columns become 1 to 1, which is empty, and are widened to 1 to
            // 2, so that a small rectangle still reaches the small levels.
            if (rect.right <= rect.left) rect.right = rect.left + 1;
            if (rect.bottom <= rect.top) rect.bottom = rect.top + 1;
            // The widening can step past the side of a level, and locking outside it would fail.
            if (rect.right > fullWidth) rect.right = fullWidth;
            if (rect.bottom > fullHeight) rect.bottom = fullHeight;
            LevelWrite write;
            if (open(write, face, level, rect, L"ミップマップテクスチャ用のメモリサーフェスの取得に失敗しました\n") < 0) {
                // Leaves through break and not return, because the buffers still have to be freed.
                // The outer loop stops on result.
                result = -1;
                break;
            }
            // The generated size rounds up and the texture's rounds down: a side of 5 gives 3
            // texels here but 2 in level 1. Taking the smaller keeps the copy inside both.
            const int copyWidth = rect.right - rect.left < levelWidth ? rect.right - rect.left : levelWidth;
            const int copyHeight = rect.bottom - rect.top < levelHeight ? rect.bottom - rect.top : levelHeight;
            for (int y = 0; y < copyHeight; ++y)
                memcpy(write.Row(y), current + static_cast<size_t>(y) * pitch, static_cast<size_t>(copyWidth) * texel);
            // The buffers are separate from the level, so the next halving can still read current
            // after the commit.
            if (write.Commit() < 0) {
                result = -1;
                break;
            }
        }
    }
    QV_FREE(buffers);
    return result;
}

// ---- Shadow maps ----

int Graphics_D3D9_ShadowMap_CreateTexture(SHADOWMAP_RECORD *shadowMap, GRAPHICS_LOADER_CONTEXT context)
{
    if (!shadowMap) return -1;
    if (context) {
        // On the main thread the function runs again with a null context, which takes it past this
        // branch.
        auto call = [shadowMap]() { return Graphics_D3D9_ShadowMap_CreateTexture(shadowMap, nullptr); };
        return D3D9_CallOnMainThread(call);
    }
    if (!D3D9_IsDeviceValid()) return -1;
    // Every BitDepth other than 16 takes the second branch, where FloatFormat is not looked at.
    // The chosen indices are stored in the record.
    if (shadowMap->BitDepth == 16) {
        shadowMap->TextureFormatIndex = shadowMap->FloatFormat ? 43 : 42;
        shadowMap->DepthFormatIndex = 0;
    } else {
        shadowMap->TextureFormatIndex = 44;
        shadowMap->DepthFormatIndex = 2;
    }
    const D3DFORMAT format = D3D9Device.TextureFormats[shadowMap->TextureFormatIndex];
    if (format == D3DFMT_UNKNOWN)
        return Fail(L"シャドウマップデータ用のフォーマットで作成できるテクスチャフォーマットがありませんでした\n");
    // Three slots: 0 holds the texture, 1 its level 0 surface and 2 the depth surface. The array
    // belongs to the record and must exist already.
    IUnknown **objects = static_cast<IUnknown **>(shadowMap->Platform);
    if (!objects) return -1;
    const UINT width = static_cast<UINT>(shadowMap->Width), height = static_cast<UINT>(shadowMap->Height);
    // Slots that are filled are kept, so after a failure the call can be repeated and makes just
    // what is missing. Objects made before the failure stay until Release.
    if (!objects[2]) {
        IDirect3DSurface9 *depth = nullptr;
        if (IDirect3DDevice9_CreateDepthStencilSurface(width, height, D3D9Device.DepthFormats[shadowMap->DepthFormatIndex],
                                                       D3DMULTISAMPLE_NONE, 0, FALSE, &depth) != S_OK)
            return Fail(L"シャドウマップ用深度サーフェスの作成に失敗しました\n");
        objects[2] = depth;
    }
    if (!objects[0]) {
        IDirect3DTexture9 *texture = nullptr;
        // One level, and the default pool, as a render target requires.
        if (IDirect3DDevice9_CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, &texture) !=
            S_OK)
            return Fail(L"シャドウマップ用テクスチャの作成に失敗しました\n");
        objects[0] = texture;
    }
    if (!objects[1]) {
        // Needs slot 0 filled, so it comes after the texture. The surface is a reference of its
        // own and is released separately.
        IDirect3DSurface9 *surface = LevelSurface(reinterpret_cast<IDirect3DBaseTexture9 *>(objects[0]), false, 0, 0);
        if (!surface) return Fail(L"シャドウマップ用テクスチャのサーフェスアドレスの取得に失敗しました\n");
        objects[1] = surface;
    }
    return 0;
}

int Graphics_D3D9_ShadowMap_Release(SHADOWMAP_RECORD *shadowMap)
{
    IUnknown **objects = shadowMap ? static_cast<IUnknown **>(shadowMap->Platform) : nullptr;
    if (!objects) return 0;
    // Goes from the depth surface through the level surface to the texture. The cleared slots let
    // the creating call fill them again, and a second release finds nothing to do.
    for (int slot = 2; slot >= 0; --slot) D3D9_ReleaseAndClear(&objects[slot]);
    return 0;
}
