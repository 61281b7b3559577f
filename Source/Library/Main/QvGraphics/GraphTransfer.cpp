// Transfers of base images into graphs: a rectangle of a picture (with an optional alpha picture) into
// a graph's textures, a picture into every piece of a divided load, and the clipping of a transfer to
// one drawing piece or texture piece that the back ends' uploads use.
#include "QvGraphics.h"

#include "QvLog.h"
#include "QvMemory.h"
#include "QvMemImg.h"

#include <initializer_list>

namespace {

// A range test: it relies on the block-compressed codes lying together between DXT1 and
// BC7_UNORM_SRGB.
int IsBlockCompressed(const BASE_IMAGE *image)
{
    return image->format.formatCode >= QV_BASEIMAGE_FORMAT_DXT1 &&
           image->format.formatCode <= QV_BASEIMAGE_FORMAT_BC7_UNORM_SRGB;
}

// Compressed blocks cover 4 by 4 pixels, so sizes go up to whole blocks: 5 gives 8, 8 stays 8.
int RoundUp4(int value) { return (value + 3) & ~3; }

int Max(int a, int b) { return a > b ? a : b; }
int Min(int a, int b) { return a < b ? a : b; }

// The overlap of the transfer's destination with an area; texels and source pixels it maps to.
int ClipToArea(int areaX, int areaY, int areaWidth, int areaHeight, int texelX, int texelY, const RECT *source,
               int width, int height, int destX, int destY, RECT *textureOut, RECT *sourceOut, int align)
{
    // Works in graph coordinates first, then shifts the overlap into each space. Example: an area
    // at x 256, 256 wide, with texel 0, and a transfer 100 wide from source x 10 to destination x
    // 200. The overlap is 256 to 300, which is texels 0 to 44 and source columns 66 to 110.
    const int left = Max(destX, areaX), top = Max(destY, areaY);
    const int right = Min(destX + width, areaX + areaWidth), bottom = Min(destY + height, areaY + areaHeight);
    // Areas that merely touch do not overlap. On -1 neither output rectangle is written, so
    // callers must test the result before using them.
    if (left >= right || top >= bottom) return -1;
    *textureOut = RECT{left - areaX + texelX, top - areaY + texelY, right - areaX + texelX, bottom - areaY + texelY};
    *sourceOut = RECT{left - destX + source->left, top - destY + source->top, right - destX + source->left,
                      bottom - destY + source->top};
    // Compressed data can only be addressed by whole blocks, so a right edge of 30 becomes 32 in
    // both rectangles.
    if (align) {
        for (LONG *value : {&textureOut->left, &textureOut->top, &textureOut->right, &textureOut->bottom,
                            &sourceOut->left, &sourceOut->top, &sourceOut->right, &sourceOut->bottom})
            *value = RoundUp4((int)*value);
    }
    return 0;
}

// The index a palette image keys for a picture: that of the entry the conversion keys when it
// uploads the picture to a device (the nearest to the transparent colour), none for other pictures.
uint32_t PaletteKeyIndex(const BASE_IMAGE &picture, uint32_t transparentColor)
{
    // One byte per pixel without channels marks a palette picture. Other pictures get 0xFFFF,
    // which no one-byte index can equal.
    if (picture.format.bytesPerPixel != 1 || picture.format.channelCount != 0) return 0xFFFF;
    return PackColorFormatCode(&picture.format, (int)(transparentColor >> 16 & 0xFF),
                               (int)(transparentColor >> 8 & 0xFF), (int)(transparentColor & 0xFF), 255);
}

} // namespace

// A drawing piece has one position in the graph and another in its texture, so the texture
// rectangle gets the piece's texel offset added. The result is -1 if the transfer misses the
// piece.
int Graphics_ClipRectToDrawPiece(const GRAPH_DRAW_PIECE *piece, const RECT *source, int width, int height, int destX,
                                 int destY, RECT *textureOut, RECT *sourceOut, int align)
{
    return ClipToArea(piece->GraphX, piece->GraphY, piece->Width, piece->Height, piece->TexelX, piece->TexelY, source,
                      width, height, destX, destY, textureOut, sourceOut, align);
}

// A texture piece is a whole texture of its own, so the texel offset is 0 and the texture
// rectangle counts from the piece's corner.
int Graphics_ClipRectToTexturePiece(const GRAPH_TEXTURE_PIECE *piece, const RECT *source, int width, int height,
                                    int destX, int destY, RECT *textureOut, RECT *sourceOut, int align)
{
    return ClipToArea(piece->X, piece->Y, piece->Width, piece->Height, 0, 0, source, width, height, destX, destY,
                      textureOut, sourceOut, align);
}

// The other transfers in this file end here, apart from rows the back end takes itself. It cuts
// the rectangle to the picture, expands compressed pixels where the destination cannot take them,
// then hands over to the back end or writes into the software image. Size and pixel changes are
// made on local copies of the records, so the caller's records stay as they were.
int Graphics_TransferBaseImageToGraph(const RECT *sourceRect, int destX, int destY, int graph, const BASE_IMAGE *color,
                                      const BASE_IMAGE *alpha, int blendImageFlag, int colorKeyFlag,
                                      int imageCoordinatesFlag, GRAPHICS_LOADER_CONTEXT context)
{
    if (!GraphicsState.Initialized || !color || !sourceRect) return -1;
    GRAPH_RECORD *record = Graphics_GetGraphRecord(graph, context);
    if (!record || !record->Image) return -1;
    GRAPH_IMAGE *image = record->Image;
    BASE_IMAGE colorWork = *color, alphaWork = alpha ? *alpha : BASE_IMAGE();
    RECT rect = *sourceRect;
    // A compressed picture of 30 by 17 is stored as 32 by 20, so sizes and rectangle are widened
    // to match the blocks. This must come before the clipping, which uses these sizes as its
    // limits.
    if (IsBlockCompressed(&colorWork)) {
        colorWork.width = RoundUp4(colorWork.width);
        colorWork.height = RoundUp4(colorWork.height);
        if (alpha) {
            alphaWork.width = RoundUp4(alphaWork.width);
            alphaWork.height = RoundUp4(alphaWork.height);
        }
        rect = RECT{RoundUp4((int)rect.left), RoundUp4((int)rect.top), RoundUp4((int)rect.right),
                    RoundUp4((int)rect.bottom)};
    }
    // Six faces go only into a cube map, and a cube map takes nothing else.
    if ((image->Format.CubeMap != 0) != (colorWork.cubeFaceCount == 6)) return -1;
    // Only pixels of the picture (and of the alpha picture) are read; the destination moves along.
    int limitWidth = colorWork.width, limitHeight = colorWork.height;
    if (alpha) {
        limitWidth = Min(limitWidth, alphaWork.width);
        limitHeight = Min(limitHeight, alphaWork.height);
    }
    // A left edge of -5 with destX 10 becomes left 0 with destX 15. The right edge stays, so the
    // width shrinks by 5 and the remaining pixels land where they would have been.
    if (rect.left < 0) {
        destX -= rect.left;
        rect.left = 0;
    }
    if (rect.top < 0) {
        destY -= rect.top;
        rect.top = 0;
    }
    rect.right = Min((int)rect.right, limitWidth);
    rect.bottom = Min((int)rect.bottom, limitHeight);
    // Nothing left to copy counts as success, not as an error.
    if (rect.right - rect.left < 1 || rect.bottom - rect.top < 1) return 0;

    int decompressColor = 0, decompressAlpha = 0;
    // For a texture the back end decides, since it may accept compressed data as it is; -1 tells
    // it there is no alpha picture. A software image always needs expanded pixels.
    if (image->Format.TextureFlag) {
        Graphics_Platform_Texture_CheckNeedDecompress(image, colorWork.format.formatCode,
                                                      alpha ? alphaWork.format.formatCode : -1, &decompressColor,
                                                      &decompressAlpha);
    } else {
        decompressColor = IsBlockCompressed(&colorWork);
        decompressAlpha = alpha && IsBlockCompressed(&alphaWork);
    }
    // Set only when this call has expanded a picture, so that the release at the end frees pixels
    // made here and never the caller's.
    BASE_IMAGE *madeColor = nullptr, *madeAlpha = nullptr;
    if (decompressColor) {
        if (DecompressBaseImageDXT(&colorWork, 0) < 0) {
            Log_WriteUTF16(L"標準イメージ用のメモリ確保に失敗しました\n");
            return -1;
        }
        madeColor = &colorWork;
    }
    if (decompressAlpha) {
        if (DecompressBaseImageDXT(&alphaWork, 0) < 0) {
            Log_WriteUTF16(L"標準イメージ用のメモリ確保に失敗しました\n");
            // The colour picture may already be expanded at this point, and this early return
            // skips the release at the end.
            if (madeColor) ReleaseBaseImage(madeColor);
            return -1;
        }
        madeAlpha = &alphaWork;
    }

    int result = 0;
    if (image->Format.TextureFlag) {
        if (Graphics_Platform_BltBmpOrBaseImageToGraph3(&rect, destX, destY, graph, &colorWork,
                                                        alpha ? &alphaWork : nullptr, blendImageFlag, colorKeyFlag,
                                                        imageCoordinatesFlag, context) < 0)
            result = -1;
    } else {
        // Software: straight into the image's pixels, in image or graph coordinates.
        MEMIMG *dest = imageCoordinatesFlag ? image->Image : record->View;
        const int width = (int)(rect.right - rect.left), height = (int)(rect.bottom - rect.top);
        if (!MemImg_IsValid(dest)) {
            // A transfer wholly outside the destination leaves result at 0. With destX -20 and
            // width 20 the right end is 0, so nothing is visible and the copy is skipped.
            result = -1;
        } else if (destX < dest->Width && destY < dest->Height && destX + width > 0 && destY + height > 0) {
            // A palette image keys by index, not by colour, so the index is worked out again from
            // the picture being transferred. For a picture without a palette it becomes 0xFFFF.
            if (dest->Base->UsePalette) dest->Base->TransColor = PaletteKeyIndex(colorWork, image->TransparentColor);
            result = MemImg_CopyFromBaseImage(&colorWork, alpha ? &alphaWork : nullptr, dest, (int)rect.left,
                                              (int)rect.top, width, height, destX, destY, colorKeyFlag) < 0
                         ? -1
                         : 0;
        }
    }
    if (madeColor) ReleaseBaseImage(madeColor);
    if (madeAlpha) ReleaseBaseImage(madeAlpha);
    return result;
}

// Also records which picture pixel the graph's origin stands for. With a source left of 64 and
// destX 16, SourceX is 48, so graph column 16 shows picture column 64. The offsets are written
// before the transfer and stay even if it fails.
int Graphics_TransferBaseImageRectToGraph(const BASE_IMAGE *color, const BASE_IMAGE *alpha, const RECT *sourceRect,
                                          int destX, int destY, int graph, int colorKeyFlag,
                                          GRAPHICS_LOADER_CONTEXT context)
{
    GRAPH_RECORD *record = Graphics_GetGraphRecord(graph, context);
    if (!record || !record->Image || !sourceRect) return -1;
    record->SourceX = (int)sourceRect->left - destX;
    record->SourceY = (int)sourceRect->top - destY;
    record->SourceXF = (float)record->SourceX;
    record->SourceYF = (float)record->SourceY;
    return Graphics_TransferBaseImageToGraph(sourceRect, destX, destY, graph, color, alpha,
                                             record->Image->Format.BlendImage, colorKeyFlag, 0, context);
}

int Graphics_TransferBaseImageToGraphAt(const BASE_IMAGE *color, const BASE_IMAGE *alpha, int x, int y, int graph,
                                        int colorKeyFlag, GRAPHICS_LOADER_CONTEXT context)
{
    if (!color) return -1;
    // The rectangle keeps the full picture size, so it may reach past the picture and is cut
    // later. With x 10 and a width of 100 it spans 10 to 110, and columns 10 to 99 arrive at the
    // graph's left edge.
    const RECT rect = {x, y, x + color->width, y + color->height};
    return Graphics_TransferBaseImageRectToGraph(color, alpha, &rect, 0, 0, graph, colorKeyFlag, context);
}

// Sends a picture that is read row by row. For textures the back end is asked first; otherwise the
// whole picture is read into a temporary buffer and sent as a normal base image.
int Graphics_TransferRowsToGraph(BASE_IMAGE_ROWS *rows, int graph, int colorKeyFlag)
{
    GRAPH_RECORD *record = Graphics_GetGraphRecord(graph, nullptr);
    if (!rows || !record || !record->Image) return -1;
    record->SourceX = record->SourceY = 0;
    record->SourceXF = record->SourceYF = 0.0f;
    if (record->Image->Format.TextureFlag) {
        const int banded = Graphics_Platform_TransferRowsToGraph(rows, graph, colorKeyFlag);
        // Only a result of 1 leads on to the whole-picture path below; anything else ends the
        // call, as a failure if negative.
        if (banded != 1) return banded < 0 ? -1 : 0;
    }
    BASE_IMAGE whole = *BaseImageRows_Image(rows);
    // The buffer's rows are packed without padding, so the pitch is set anew and does not follow
    // the reader's image.
    whole.pitch = whole.width * whole.format.bytesPerPixel;
    whole.pixels = static_cast<uint8_t *>(QV_ALLOC((size_t)whole.pitch * (size_t)whole.height));
    if (!whole.pixels) {
        Log_WriteUTF16(L"標準イメージ用のメモリ確保に失敗しました\n");
        return -1;
    }
    // Fewer rows than the height count as failure, and then nothing is sent to the graph.
    int result = ReadBaseImageRows(rows, whole.pixels, whole.pitch, whole.height) == whole.height ? 0 : -1;
    if (result == 0) result = Graphics_TransferBaseImageToGraphAt(&whole, nullptr, 0, 0, graph, colorKeyFlag, nullptr);
    QV_FREE(whole.pixels);
    return result;
}

// Gives piece k the cell at column k % across and row k / across of the picture. Pieces that share
// one image are filled by a single transfer, others one by one. Only bad arguments or a handle
// without a record give -1.
int Graphics_TransferBaseImageToDivGraphs(const BASE_IMAGE *color, const BASE_IMAGE *alpha, int total, int across,
                                          int, int, int width, float widthF, int height, float heightF,
                                          const int *handles, int mirror, int colorKeyFlag,
                                          GRAPHICS_LOADER_CONTEXT context)
{
    if (!GraphicsState.Initialized || !handles || total < 1 || across < 1) return -1;
    // All handles are checked before a piece is changed, so a bad one leaves the offsets alone,
    // and the loops below can use the records without testing them again.
    for (int k = 0; k < total; ++k)
        if (!Graphics_GetGraphRecord(handles[k], context)) return -1;
    const GRAPH_IMAGE *shared = Graphics_GetGraphRecord(handles[0], context)->Image;
    int sameImage = shared != nullptr;
    for (int k = 0; k < total; ++k) {
        GRAPH_RECORD *piece = Graphics_GetGraphRecord(handles[k], context);
        // Mirroring reverses the columns and leaves the rows. With across 4, piece 5 has column 1,
        // or 2 when mirrored, and row 1; a cell width of 32 then gives SourceX 64.
        const int column = mirror == 1 ? across - 1 - k % across : k % across;
        const int row = k / across;
        piece->SourceX = column * width;
        piece->SourceY = row * height;
        // Uses the fractional cell size, so column 2 with widthF 32.5 gives 65.0 where a whole
        // width of 32 gives 64.
        piece->SourceXF = (float)column * widthF;
        piece->SourceYF = (float)row * heightF;
        if (piece->Image != shared) sameImage = 0;
    }
    // The flag 1 selects image coordinates, so the rectangle covers the whole shared image and not
    // just the part that the first handle shows.
    if (sameImage) {
        const RECT rect = {0, 0, shared->Width, shared->Height};
        Graphics_TransferBaseImageToGraph(&rect, 0, 0, handles[0], color, alpha, shared->Format.BlendImage,
                                          colorKeyFlag, 1, context);
        return 0;
    }
    for (int k = 0; k < total; ++k) {
        const GRAPH_RECORD *piece = Graphics_GetGraphRecord(handles[k], context);
        if (!piece->Image) continue;
        // Each piece has its own image, so its cell goes to 0, 0 there. The call goes straight to
        // the general transfer, because Graphics_TransferBaseImageRectToGraph would overwrite the
        // fractional offsets set above with whole numbers.
        const RECT rect = {piece->SourceX, piece->SourceY, piece->SourceX + piece->Width,
                           piece->SourceY + piece->Height};
        Graphics_TransferBaseImageToGraph(&rect, 0, 0, handles[k], color, alpha, piece->Image->Format.BlendImage,
                                          colorKeyFlag, 0, context);
    }
    return 0;
}
