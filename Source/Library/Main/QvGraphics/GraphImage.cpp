// Graph images: the creation parameters, the texture-size rule, the format description, the image
// record with its texture pieces, each graph's drawing pieces, sub-graphs, blank graphs and fills.
#include "QvGraphics.h"
#include "QvGraphics/LoadJob.h"

#include "QvBase.h"
#include "QvLog.h"
#include "QvMath.h"
#include "QvMemImg.h"
#include "QvMemory.h"

#include <initializer_list>

// Builds, shares and frees the picture behind a graph handle. Creation parameters become a format
// description, the size is laid out as texture pieces, and a reference-counted image record is
// attached to the graph's record, after which its drawing pieces or software view are worked out
// from its rectangle. Sub-graphs take a share of the same image and differ only in their
// rectangle, so the image lives until its last share is given back. Images with textures or a
// movie whose last share goes on a loader thread wait in a linked list until the main thread frees
// them.
GRAPH_CREATE_SETTINGS GraphCreateSettings;
// While this is not null, Graphics_GetTextureRules copies it whole instead of reading the device
// state, so the size listing and the square split both follow it.
const GRAPH_TEXTURE_RULES *Graphics_TextureRulesOverride;

namespace {

// A graph being set up by its loader (the pending test is skipped).
GRAPH_RECORD *LoadingGraph(int graph) { return Graphics_GetGraphRecord(graph, reinterpret_cast<void *>(1)); }

// Halves each side, rounding down and stopping at 1, until both are 1. 256 x 64 takes eight
// halvings of the longer side and so gives 9 levels.
int FullMipChain(int width, int height)
{
    int levels = 1;
    while (width > 1 || height > 1) {
        width = width > 1 ? width / 2 : 1;
        height = height > 1 ? height / 2 : 1;
        ++levels;
    }
    return levels;
}

int Min(int a, int b) { return a < b ? a : b; }
float MinF(float a, float b) { return a < b ? a : b; }

// The image as laid out in texture pieces: the grid of the listed widths and heights, rows from the
// top, then the extra squares of a square-only device. -1 for more than the limit.
struct PieceLayout {
    // Also the index of the next free slot, which is why Append tests it against the limit before
    // it writes.
    int Count;
    GRAPH_TEXTURE_PIECE Pieces[QV_GRAPH_TEXTURE_PIECE_MAX];
};

// The texture keeps its full size while Width and Height are cut to the part that holds image. For
// an image 2500 wide, a 512 texture at x = 2048 gets Width 452. A piece wholly outside the image
// is dropped and still returns 0, so callers cannot tell from the result whether a piece was
// added.
int Append(PieceLayout *layout, int x, int y, int textureWidth, int textureHeight, int imageWidth, int imageHeight)
{
    // Squares split off a piece that reaches past the image may hold nothing of it.
    if (x >= imageWidth || y >= imageHeight) return 0;
    if (layout->Count >= QV_GRAPH_TEXTURE_PIECE_MAX) return -1;
    GRAPH_TEXTURE_PIECE &piece = layout->Pieces[layout->Count++];
    // The layout comes from QV_ALLOC rather than QV_ALLOC_ZERO, so the fields not set below are
    // reset here before the piece is copied into an image record.
    piece = GRAPH_TEXTURE_PIECE();
    piece.X = x;
    piece.Y = y;
    piece.TextureWidth = textureWidth;
    piece.TextureHeight = textureHeight;
    piece.Width = Min(textureWidth, imageWidth - x);
    piece.Height = Min(textureHeight, imageHeight - y);
    return 0;
}

int LayOutPieces(PieceLayout *layout, const GRAPH_CREATE_PARAMS *params, int width, int height, int compressed)
{
    layout->Count = 0;
    // One texture of exactly the image's size, skipping both the size rule and the square split.
    if (params->SingleTexture) return Append(layout, 0, 0, width, height, width, height);
    uint16_t widths[QV_GRAPH_TEXTURE_PIECE_MAX], heights[QV_GRAPH_TEXTURE_PIECE_MAX];
    const int across = Graphics_ListTextureSizes(width, widths, 1, 0, params->MaxTextureSize, compressed);
    const int down = Graphics_ListTextureSizes(height, heights, 1, 0, params->MaxTextureSize, compressed);
    // Graphics_ListTextureSizes answers one more than the limit when its list is full, so each
    // direction is tested by itself before the product. Past this test, the arrays hold every
    // entry the loops below read.
    if (across > QV_GRAPH_TEXTURE_PIECE_MAX || down > QV_GRAPH_TEXTURE_PIECE_MAX ||
        across * down > QV_GRAPH_TEXTURE_PIECE_MAX)
        return -1;
    int y = 0;
    for (int row = 0; row < down; ++row) {
        int x = 0;
        for (int column = 0; column < across; ++column) {
            if (Append(layout, x, y, widths[column], heights[row], width, height) < 0) return -1;
            x += widths[column];
        }
        y += heights[row];
    }
    GRAPH_TEXTURE_RULES rules;
    Graphics_GetTextureRules(&rules);
    if (!rules.SquareOnly) return 0;
    // Taken before squares are appended, so the loop walks the grid pieces only; what it appends
    // is square already.
    const int gridCount = layout->Count;
    for (int i = 0; i < gridCount; ++i) {
        // A copy, because the entry itself is shrunk below while the remaining squares are still
        // placed from the original size.
        GRAPH_TEXTURE_PIECE piece = layout->Pieces[i];
        const int side = Min(piece.TextureWidth, piece.TextureHeight);
        if (piece.TextureWidth == piece.TextureHeight || side <= 0) continue;
        const int tall = piece.TextureHeight > piece.TextureWidth;
        // Rounded up so the squares cover the whole long side. An image of 300 x 100 in a 512 x
        // 128 texture has side 128 and 4 parts at x = 0, 128, 256 and 384; the last lies past the
        // image and Append drops it, leaving three.
        const int parts = ((tall ? piece.TextureHeight : piece.TextureWidth) + side - 1) / side;
        layout->Pieces[i].TextureWidth = layout->Pieces[i].TextureHeight = side;
        layout->Pieces[i].Width = Min(side, width - piece.X);
        layout->Pieces[i].Height = Min(side, height - piece.Y);
        // Part 0 is the grid piece just shrunk, so only the later squares are appended.
        for (int part = 1; part < parts; ++part) {
            const int x = tall ? piece.X : piece.X + part * side;
            const int y = tall ? piece.Y + part * side : piece.Y;
            if (Append(layout, x, y, side, side, width, height) < 0) return -1;
        }
    }
    return 0;
}

// Wine's Direct3D takes a texture larger than the process can still hold and fails only when it makes
// the texture's storage, leaving a black graph that reads as loaded: the textures of 1 MiB or more are
// made only while the address space has room for all of them. -1 (logged) when it has not.
int CheckRoomForTextures(const GRAPH_IMAGE *image)
{
    constexpr int64_t kChecked = 1 << 20;
    const TEXTURE_FORMAT_DESC &desc = image->Format;
    const COLOR_FORMAT *format = Graphics_GetTextureColorFormat(image->TextureFormatIndex);
    // Compressed textures and formats without a usable pixel size are counted at 4 bytes a texel.
    const int64_t texel = desc.Compression || !format || format->bytesPerPixel < 1 ? 4 : format->bytesPerPixel;
    // A cube map counts six faces. A multisampled texture counts its samples and one layer more,
    // so 4 samples on 1024 x 1024 at 4 bytes come to 5 x 4 MiB = 20 MiB.
    const int64_t layers = (desc.CubeMap ? 6 : 1) * (desc.MultisampleCount > 1 ? desc.MultisampleCount + 1 : 1);
    size_t sizes[QV_GRAPH_TEXTURE_PIECE_MAX];
    int count = 0;
    bool fits = true;
    for (int i = 0; i < image->PieceCount && i < QV_GRAPH_TEXTURE_PIECE_MAX; ++i) {
        const GRAPH_TEXTURE_PIECE &piece = image->Pieces[i];
        int64_t bytes = (int64_t)piece.TextureWidth * piece.TextureHeight * texel * layers;
        // Each mip level has a quarter of the texels of the one before, and 1/4 + 1/16 + ...
        // approaches 1/3. A 16 MiB texture is counted as about 21.3 MiB.
        if (desc.MipLevels > 1) bytes += bytes / 3;
        // The depth buffer is counted at 4 bytes a texel whatever its depth, and after the mip
        // share so that it is not enlarged by it.
        if (image->DepthBuffer) bytes += (int64_t)piece.TextureWidth * piece.TextureHeight * 4;
        if (bytes < kChecked) continue;
        // In a 32-bit process the 64-bit total can exceed size_t. Once one texture does, the flag
        // stays false and zeros are stored in place of truncated sizes.
        fits = fits && (uint64_t)bytes <= SIZE_MAX;
        sizes[count++] = fits ? (size_t)bytes : 0;
    }
    // With nothing large to check the answer is yes without asking. The flag is tested first, so
    // Memory_HasRoomFor never sees the zeros stored for sizes that did not fit.
    if (count == 0 || (fits && Memory_HasRoomFor(sizes, count))) return 0;
    Log_PrintfUTF16(L"メモリ空間が足りないためグラフィックのテクスチャを作成できません( %d x %d )", image->Width,
                    image->Height);
    return -1;
}

// Images whose last graph a loader thread deleted, linked through HandedOver, newest first.
GRAPH_IMAGE *volatile HandedOverImages;

void FreeImage(GRAPH_IMAGE *image)
{
    // A negative handle means no movie; zero counts as a handle here, which is why NewImage sets
    // -1 in its zeroed record.
    if (image->MovieHandle >= 0) Handle_Delete(image->MovieHandle);
    if (image->Format.TextureFlag) Graphics_Platform_ReleaseGraphTexture(image);
    if (image->Image) MemImg_Release(image->Image);
    // Last, because the texture pieces, their device records and a software image's MEMIMG lie in
    // this same allocation and the releases above still use them.
    QV_FREE(image);
}

void HandOver(GRAPH_IMAGE *image)
{
    GRAPH_IMAGE *head;
    do {
        head = HandedOverImages;
        // The link is written before the exchange makes the record visible to the main thread. If
        // another thread changed the head in between, the exchange fails and the link is set again
        // from the new head.
        image->HandedOver = head;
    } while (InterlockedCompareExchangePointer(reinterpret_cast<PVOID volatile *>(&HandedOverImages), image, head) != head);
}

// Gives back the graph's share of its image: the last sharer frees it with its textures and movie.
void DetachImage(GRAPH_RECORD *graph)
{
    GRAPH_IMAGE *image = graph->Image;
    if (!image) return;
    // Cleared before the share is counted down, so a second call on the same graph returns at the
    // null test and cannot give the share back twice.
    graph->Image = nullptr;
    // Drawing pieces point at texture pieces inside the image record, so none may be used once the
    // share is gone.
    graph->DrawPieceCount = 0;
    // The view is the graph's own allocation but looks into the image's pixels, so it goes before
    // the image can.
    if (graph->View) {
        MemImg_Release(graph->View);
        QV_FREE(graph->View);
        graph->View = nullptr;
    }
    // A plain decrement, matched by a plain increment in Graphics_DeriveSubGraph, so changes to
    // the count must not run at the same time on two threads.
    if (--image->ReferenceCount > 0) return;
    // A loader thread deletes (a failed load, a divided load's whole picture) under the Graph type's
    // lock, which the main thread may be waiting for: what only the main thread releases is handed to
    // it instead of waited for.
    if ((image->Format.TextureFlag || image->MovieHandle >= 0) && ASyncLoad_IsLoaderThread()) {
        HandOver(image);
        return;
    }
    FreeImage(image);
}

// A zeroed image record of bytes (the record and what follows it) for a new picture; null (logged).
GRAPH_IMAGE *NewImage(size_t bytes, const GRAPH_CREATE_PARAMS *params, const TEXTURE_FORMAT_DESC &desc, int width,
                      int height)
{
    GRAPH_IMAGE *image = static_cast<GRAPH_IMAGE *>(QV_ALLOC_ZERO(bytes));
    if (!image) {
        Log_WriteUTF16(L"グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
        return nullptr;
    }
    // This first share belongs to the graph that AttachNewImage hands the image to; attaching does
    // not count it again.
    image->ReferenceCount = 1;
    image->MovieHandle = -1;
    image->Format = desc;
    image->TransparentColor = params->TransparentColor;
    image->SingleTexture = params->SingleTexture;
    image->Width = width;
    image->Height = height;
    return image;
}

// The graph shows the whole of a new image in place of what it showed.
void AttachNewImage(GRAPH_RECORD *record, GRAPH_IMAGE *image, const GRAPH_CREATE_PARAMS *params)
{
    // Gives up the old picture along with its view and drawing pieces, so the graph has nothing to
    // draw until Graphics_SetupGraphDrawInfo runs again.
    DetachImage(record);
    record->Image = image;
    record->X = record->Y = 0;
    // The whole-number and float rectangles are kept in step, since Graphics_SetupGraphDrawInfo
    // works from one or the other depending on useFloat.
    record->XF = record->YF = 0.0f;
    record->Width = image->Width;
    record->Height = image->Height;
    record->WidthF = (float)image->Width;
    record->HeightF = (float)image->Height;
    record->KeepUntilEnd = params->KeepUntilEnd;
}

// The software image of a new graph: a MEMIMG in the image record's own allocation.
int SetupSoftwareImage(GRAPH_RECORD *record, const GRAPH_CREATE_PARAMS *params, const TEXTURE_FORMAT_DESC &desc,
                       int width, int height)
{
    GRAPH_IMAGE *image = NewImage(sizeof(GRAPH_IMAGE) + sizeof(MEMIMG), params, desc, width, height);
    if (!image) return -1;
    image->Image = reinterpret_cast<MEMIMG *>(image + 1);
    int made;
    if (desc.BlendImage) {
        made = MemImg_Setup(image->Image, width, height, -1, 0, QV_MEMIMG_COLOR_GRAY8, 0, 0, 0, nullptr);
        if (made < 0) Log_WriteUTF16(L"ブレンド画像用メモリイメージの作成に失敗しました\n");
    } else {
        const int alpha = desc.AlphaChannel ? 1 : 0, palette = desc.Palette ? 1 : 0;
        // With 16 colour bits the index is 51, or 52 with alpha; any other depth gives 53 or 54. A
        // blend image leaves it at zero.
        image->TextureFormatIndex = (desc.ColorBits == 16 ? 51 : 53) + alpha;
        const int colorType = desc.ColorBits == 16 ? QV_MEMIMG_COLOR_RGB565 : QV_MEMIMG_COLOR_XRGB8;
        const uint32_t key = params->TransparentColor;
        // The key is packed in the image's own pixel format with full alpha, so it has the same
        // form as the stored pixels. 0xFF00FF splits into red 255, green 0, blue 255. A palette
        // image gets the fixed 0xFFFF instead.
        const uint32_t keyCode = palette ? 0xFFFFu
                                         : PackColorFormatCode(MemImg_GetColorFormat(colorType, alpha, 0),
                                                               key >> 16 & 0xFF, key >> 8 & 0xFF, key & 0xFF, 255);
        made = MemImg_Setup(image->Image, width, height, -1, keyCode, colorType, palette, alpha, 1, nullptr);
        if (made < 0) Log_WriteUTF16(L"メモリイメージの作成に失敗しました\n");
    }
    if (made < 0) {
        // The graph has not been touched yet, so a failed setup leaves it showing what it showed
        // before.
        QV_FREE(image);
        return -1;
    }
    AttachNewImage(record, image, params);
    return 0;
}

// Fills one drawing piece: the part of the texture piece that the graph's rectangle shows.
void FillDrawPiece(GRAPH_DRAW_PIECE *out, const GRAPH_RECORD *graph, GRAPH_TEXTURE_PIECE *piece, int useFloat)
{
    *out = GRAPH_DRAW_PIECE();
    // Points into the image record, so the drawing piece is good only as long as the graph holds
    // its share.
    out->Texture = piece;
    if (!useFloat) {
        // Either the piece begins inside the graph, or the graph begins inside the piece; the
        // offset of the other stays zero. For a graph at X = 100, 300 wide, over pieces of 256,
        // the first piece gives TexelX 100 and Width 156, the second GraphX 156 and Width 144,
        // together 300.
        if (graph->X < piece->X) {
            out->GraphX = piece->X - graph->X;
            out->Width = Min(piece->Width, graph->X + graph->Width - piece->X);
        } else {
            out->TexelX = graph->X - piece->X;
            out->Width = Min(graph->Width, piece->X + piece->Width - graph->X);
        }
        if (graph->Y < piece->Y) {
            out->GraphY = piece->Y - graph->Y;
            out->Height = Min(piece->Height, graph->Y + graph->Height - piece->Y);
        } else {
            out->TexelY = graph->Y - piece->Y;
            out->Height = Min(graph->Height, piece->Y + piece->Height - graph->Y);
        }
        out->GraphXF = (float)out->GraphX;
        out->GraphYF = (float)out->GraphY;
        out->TexelXF = (float)out->TexelX;
        out->TexelYF = (float)out->TexelY;
        out->WidthF = (float)out->Width;
        out->HeightF = (float)out->Height;
    } else {
        // The same two cases as above on the float rectangle, so a graph may begin or end between
        // texels.
        const float px = (float)piece->X, py = (float)piece->Y;
        const float pw = (float)piece->Width, ph = (float)piece->Height;
        if (graph->XF < px) {
            out->GraphXF = px - graph->XF;
            out->WidthF = MinF(pw, graph->XF + graph->WidthF - px);
        } else {
            out->TexelXF = graph->XF - px;
            out->WidthF = MinF(graph->WidthF, px + pw - graph->XF);
        }
        if (graph->YF < py) {
            out->GraphYF = py - graph->YF;
            out->HeightF = MinF(ph, graph->YF + graph->HeightF - py);
        } else {
            out->TexelYF = graph->YF - py;
            out->HeightF = MinF(graph->HeightF, py + ph - graph->YF);
        }
        out->GraphX = TruncateFloatToInt(out->GraphXF);
        out->GraphY = TruncateFloatToInt(out->GraphYF);
        out->TexelX = TruncateFloatToInt(out->TexelXF);
        out->TexelY = TruncateFloatToInt(out->TexelYF);
        // The whole texels that the float span touches, kept inside the piece's part of the image.
        auto span = [](float texelF, float sizeF, int texel, int limit) {
            // Measured from the truncated texel, so the fraction skipped at the start still
            // counts. From 10.5 with size 20.75 the end is 21.25 past texel 10, and 22 texels are
            // touched; with a limit of 31 that is cut to 21.
            const float end = texelF + sizeF - (float)texel;
            int size = TruncateFloatToInt(end);
            // A remainder up to 0.01 is taken as float rounding and does not add a texel.
            if (end - (float)size > 0.01f) {
                ++size;
                if (texel + size > limit) size = limit - texel;
            }
            return size;
        };
        out->Width = span(out->TexelXF, out->WidthF, out->TexelX, piece->Width);
        out->Height = span(out->TexelYF, out->HeightF, out->TexelY, piece->Height);
    }
    const float x0 = out->GraphXF, x1 = x0 + out->WidthF, y0 = out->GraphYF, y1 = y0 + out->HeightF;
    const float tw = (float)piece->TextureWidth, th = (float)piece->TextureHeight;
    // Divided by the texture's size, not by the part filled with image: 300 texels in a 512
    // texture end at u = 0.586, which keeps the unused rest out of the drawing.
    const float u0 = out->TexelXF / tw, u1 = (out->TexelXF + out->WidthF) / tw;
    const float v0 = out->TexelYF / th, v1 = (out->TexelYF + out->HeightF) / th;
    // The corners run top left, top right, bottom left, bottom right, and all four arrays must
    // keep that order.
    const float xs[4] = {x0, x1, x0, x1}, ys[4] = {y0, y0, y1, y1}, us[4] = {u0, u1, u0, u1},
                vs[4] = {v0, v0, v1, v1};
    // The diagonal runs from the graph's bottom left to its top right; a graph of no width gets
    // slope 0 instead of a division by zero.
    const float slope = graph->WidthF != 0.0f ? graph->HeightF / graph->WidthF : 0.0f;
    for (int corner = 0; corner < 4; ++corner) {
        out->Corners[corner] = {xs[corner], ys[corner], us[corner], vs[corner]};
        // Set for corners on the diagonal or on its top-left side. In a 200 x 100 graph the slope
        // is 0.5: corner (100, 50) meets 50 <= 50 and gets 1, corner (200, 50) fails 50 <= 0 and
        // gets 0.
        out->OnDiagonal[corner] = ys[corner] <= graph->HeightF - slope * xs[corner] ? 1 : 0;
    }
}

// The queued half of CreateBlankGraphBase. Values must be read in exactly the order in which they
// are packed there: the parameters, then graph, width, height, reserved, palette, palette bits and
// alpha.
void BlankGraphJob(ASYNC_LOAD_JOB *job)
{
    int position = 0;
    GRAPH_CREATE_PARAMS params;
    CopyBytesForward(&params, UnpackASyncParamStruct(job->parameters, &position), sizeof params);
    const int graph = UnpackASyncParamInt(job->parameters, &position);
    const int width = UnpackASyncParamInt(job->parameters, &position);
    const int height = UnpackASyncParamInt(job->parameters, &position);
    const int reserved = UnpackASyncParamInt(job->parameters, &position);
    const int palette = UnpackASyncParamInt(job->parameters, &position);
    const int paletteBits = UnpackASyncParamInt(job->parameters, &position);
    const int alpha = UnpackASyncParamInt(job->parameters, &position);
    const int result = Graphics_SetupGraphImage(&params, graph, width, height, reserved, alpha, palette, paletteBits,
                                                0, -1, job);
    // Called after failure as well as success, with the outcome, because the creating call
    // returned the handle before this job had run.
    Handle_EndLoad(graph, result >= 0);
}

} // namespace

// ---- Creation parameters ----

int Graphics_InitGraphCreateParams(GRAPH_CREATE_PARAMS *params)
{
    // Two sources are combined: the create settings, and the colour key and alpha test from the
    // drawing state. Fields not assigned below keep the defaults of GRAPH_CREATE_PARAMS.
    const GRAPH_CREATE_SETTINGS &settings = GraphCreateSettings;
    *params = GRAPH_CREATE_PARAMS();
    params->TransparentColor = GraphicsState.Draw.ColorKey;
    params->ColorBits = settings.ColorBits;
    params->AlphaTest = GraphicsState.Draw.CreateAlphaTest;
    params->AlphaChannel = settings.AlphaChannel;
    // Asked for even when a render target is wanted; Graphics_SetupTextureFormatDesc turns it off
    // again for those.
    params->Managed = 1;
    params->RenderTarget = settings.RenderTarget;
    params->RenderTargetAlpha = settings.RenderTargetAlpha;
    params->RenderTargetMipLevels = 1;
    params->RenderTargetDepthBits = 16;
    params->MipLevels = settings.MipLevels;
    params->MaxTextureSize = settings.MaxTextureSize;
    return 0;
}

// Takes nothing from the global settings, so the result depends on the arguments alone. The key is
// fixed at 0xFF00FF and one mip level is asked for.
int Graphics_InitRenderTargetCreateParams(GRAPH_CREATE_PARAMS *params, int colorBits, int alpha)
{
    *params = GRAPH_CREATE_PARAMS();
    params->TransparentColor = 0xFF00FF;
    params->ColorBits = colorBits;
    params->AlphaChannel = alpha;
    params->RenderTarget = 1;
    params->RenderTargetAlpha = alpha;
    params->MipLevels = 1;
    params->SkipAlphaFile = 1;
    params->SecondLoaderFlag = 1;
    return 0;
}

// The counterpart of Graphics_InitRenderTargetCreateParams for ordinary graphs: also independent
// of the global settings, but managed and with the caller's alpha test.
int Graphics_InitPlainGraphCreateParams(GRAPH_CREATE_PARAMS *params, int colorBits, int alpha, int alphaTest)
{
    *params = GRAPH_CREATE_PARAMS();
    params->TransparentColor = 0xFF00FF;
    params->ColorBits = colorBits;
    params->AlphaChannel = alpha;
    params->AlphaTest = alphaTest;
    params->Managed = 1;
    params->MipLevels = 1;
    params->SkipAlphaFile = 1;
    params->SecondLoaderFlag = 1;
    return 0;
}

// Copies the values that are current now, so settings changed afterwards do not reach a structure
// already filled.
int Graphics_InitGraphLoadSettings(GRAPH_LOAD_SETTINGS *settings)
{
    const GRAPH_CREATE_SETTINGS &current = GraphCreateSettings;
    InitBaseImageLoadParam(&settings->LoadParam);
    settings->LoadParam.premultiply = current.Premultiply;
    settings->LoadParam.useTransparentColor = GraphicsState.Draw.LoadUseTransparentColor;
    settings->LoadParam.transparentColor = GraphicsState.Draw.ColorKey;
    // The movie open parameters join here once movies exist.
    Graphics_InitGraphCreateParams(&settings->Create);
    settings->NoColorKey = current.NoColorKey;
    settings->ColorKeyFringe = current.ColorKeyFringe;
    settings->ColorKeyFromPicture = current.ColorKeyFromPicture;
    settings->NoRestore = current.NoRestore;
    return 0;
}

// ---- Settings ----

int SetUseTransparentColor(int on)
{
    GraphicsState.Draw.LoadUseTransparentColor = on ? 1 : 0;
    return 0;
}

int SetLoadPremultipliedAlpha(int on)
{
    GraphCreateSettings.Premultiply = on ? 1 : 0;
    return 0;
}

int SetGraphCreateColorBits(int bits)
{
    // 0 leaves the choice to Graphics_SetupTextureFormatDesc: with hardware, 32 bits for a graph
    // with alpha and otherwise the screen's depth; in software, the screen's depth.
    if (bits != 0 && bits != 16 && bits != 32) return -1;
    GraphCreateSettings.ColorBits = bits;
    return 0;
}

int SetGraphCreateAlphaChannel(int on)
{
    GraphCreateSettings.AlphaChannel = on ? 1 : 0;
    return 0;
}

int SetGraphCreateMipLevels(int levels)
{
    // -1 asks for the full chain down to 1 x 1, and 0 is later treated as one level.
    if (levels < -1 || levels > 16) return -1;
    GraphCreateSettings.MipLevels = levels;
    return 0;
}

int SetGraphLoadColorKeyFringe(int on)
{
    GraphCreateSettings.ColorKeyFringe = on ? 1 : 0;
    return 0;
}

int SetGraphLoadNoRestore(int on)
{
    GraphCreateSettings.NoRestore = on ? 1 : 0;
    return 0;
}

int CreateBlankGraph(int width, int height, int alpha)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    GRAPH_CREATE_PARAMS params;
    Graphics_InitGraphCreateParams(&params);
    // Overrides the render-target setting that Graphics_InitGraphCreateParams has just copied.
    params.RenderTarget = 0;
    params.AlphaChannel = alpha ? 1 : 0;
    return CreateBlankGraphBase(&params, width, height, 0, 0, 0, 0, nullptr);
}

// A render target has to fit in one texture, so a size that the layout would split makes the call
// return -1.
int CreateRenderTargetGraph(int width, int height, int alpha)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    GRAPH_CREATE_PARAMS params;
    Graphics_InitRenderTargetCreateParams(&params, GraphCreateSettings.ColorBits, alpha ? 1 : 0);
    return CreateBlankGraphBase(&params, width, height, 0, 0, 0, 0, nullptr);
}

// ---- The texture-size rule ----

void Graphics_GetTextureRules(GRAPH_TEXTURE_RULES *rules)
{
    // The override replaces the screen width too, so the size rule then no longer depends on the
    // display.
    if (Graphics_TextureRulesOverride) {
        *rules = *Graphics_TextureRulesOverride;
        return;
    }
    const GRAPHICS_STATE &g = GraphicsState;
    rules->PowerOfTwo = g.PowerOfTwoTextures;
    rules->NonPowerOfTwoConditional = g.NonPowerOfTwoConditional;
    rules->SquareOnly = g.SquareTexturesOnly;
    rules->MaxSize = g.MaxTextureSize > 0 ? g.MaxTextureSize : 2048;
    // Only the width is fetched; Graphics_ListTextureSizes compares heights with it as well.
    GetScreenResolution(&rules->ScreenWidth, nullptr);
}

// Lists texture sizes that together cover size, largest first, and returns their number, or one
// more than the piece limit if they do not fit. The list needs room for QV_GRAPH_TEXTURE_PIECE_MAX
// entries. With powers of two and a limit of 2048, 2500 becomes 2048 and 512.
int Graphics_ListTextureSizes(int size, uint16_t *list, int preferOne, int forceSplit, int maxSize, int compressed)
{
    GRAPH_TEXTURE_RULES rules;
    Graphics_GetTextureRules(&rules);
    const int min = compressed ? 4 : 1;
    const int max = maxSize > 0 ? maxSize : rules.MaxSize;
    // Where other sizes are allowed, a size within the limit is used as it is; compressed textures
    // are rounded up to whole blocks of 4, so 301 becomes 304.
    if (!forceSplit && (!rules.PowerOfTwo || rules.NonPowerOfTwoConditional) && size <= max) {
        list[0] = (uint16_t)(compressed ? (size + 3) / 4 * 4 : size);
        return 1;
    }
    // Zero and negative sizes end here as well and get one smallest texture.
    if (size <= min) {
        list[0] = (uint16_t)min;
        return 1;
    }
    // Found by halving the limit, so the sizes are powers of two only if the limit is one. For 300
    // under 2048 this stops at 256.
    int e = max;
    while (e > min && e > size) e /= 2;
    // One texture rounded up, if the doubled size is within the limit: 300 becomes 512. Without
    // preferOne this holds only for sizes up to the screen width, and only when the caller set no
    // limit of its own.
    if ((preferOne || (maxSize == 0 && size <= rules.ScreenWidth)) && 2 * e <= max) {
        list[0] = (uint16_t)(e < size ? 2 * e : e);
        return 1;
    }
    int count = 0;
    for (;;) {
        // The list has room for the most pieces an image may have; more is an image refused.
        if (count == QV_GRAPH_TEXTURE_PIECE_MAX) return QV_GRAPH_TEXTURE_PIECE_MAX + 1;
        list[count++] = (uint16_t)e;
        size -= e;
        if (size <= 0) break;
        // A rest of more than three quarters of the current texture is covered by doubling that
        // texture. For 960, 512 leaves 448, which is over 384, so a single 1024 replaces 512, 256,
        // 128 and 64.
        if (size > 3 * e / 4 && e < max) {
            list[count - 1] = (uint16_t)(2 * e);
            break;
        }
        while (e > size && e > min) e /= 2;
    }
    // Two equal textures at the end become one of twice the size. A compressed size of 7 that
    // reaches the loop gives 4 and 4, since 4 is the smallest, and is merged into 8.
    if (count >= 2 && list[count - 1] == list[count - 2] && 2 * list[count - 1] <= max) {
        list[count - 2] = (uint16_t)(2 * list[count - 2]);
        --count;
    }
    return count;
}

// ---- The format description ----

int Graphics_SetupTextureFormatDesc(TEXTURE_FORMAT_DESC *desc, const GRAPH_CREATE_PARAMS *params, int width,
                                    int height, int alpha, int palette, int paletteBits, int compression, int mips)
{
    *desc = TEXTURE_FORMAT_DESC();
    // Chooses between the two halves below: with hardware the graph gets device textures, without
    // it a MEMIMG, and TextureFlag tells the rest of the code which.
    const int hardware = GraphicsState.Hardware != 0;
    desc->TextureFlag = (uint8_t)hardware;
    desc->Managed = (uint8_t)params->Managed;
    desc->CubeMap = (uint8_t)params->CubeMap;
    desc->Option6 = (uint8_t)params->Option6;
    desc->FormatOverride = (uint8_t)params->FormatOverride;
    desc->Compression = (uint8_t)compression;
    int levels = mips;
    // A count of -1 from the caller means the parameters decide: -1 there gives the full chain, 0
    // gives one level, and other values are taken as they are.
    if (mips == -1) levels = params->MipLevels == -1 ? FullMipChain(width, height) : params->MipLevels == 0 ? 1 : params->MipLevels;
    desc->MipLevels = (uint8_t)levels;
    if (params->RenderTarget == 1) {
        desc->RenderTarget = 1;
        desc->AlphaChannel = (uint8_t)params->RenderTargetAlpha;
        desc->MipLevels = 1;
        desc->AlphaTest = 0;
        desc->BlendImage = 0;
        desc->Managed = 0;
    } else {
        desc->AlphaChannel = (uint8_t)alpha;
        desc->AlphaTest = (uint8_t)params->AlphaTest;
        desc->BlendImage = (uint8_t)params->BlendImage;
    }
    if (hardware) {
        // Relies on AlphaChannel being set above, which for a render target comes from
        // RenderTargetAlpha. Without an explicit depth, alpha asks for 32 bits.
        desc->ColorBits = (uint8_t)(params->ColorBits != 0 ? params->ColorBits
                                    : desc->AlphaChannel   ? 32
                                                           : GetScreenBitDepth());
        desc->ChannelCount = (uint8_t)params->ChannelCount;
        desc->ChannelBits = (uint8_t)(params->ChannelCount >= 1 ? params->ChannelBits : 0);
        desc->FloatChannels = (uint8_t)params->FloatChannels;
        // Alpha channel and alpha test exclude each other, and the channel wins.
        if (desc->AlphaChannel) desc->AlphaTest = 0;
        if (desc->BlendImage) {
            desc->ColorBits = 32;
            desc->AlphaTest = 0;
            desc->AlphaChannel = 1;
            desc->RenderTarget = 0;
        }
        if (desc->RenderTarget) {
            // Replaces the single level set above, so a render target takes its mip count from its
            // own parameter and not from the general one.
            desc->MipLevels = (uint8_t)(params->RenderTargetMipLevels > 1 ? params->RenderTargetMipLevels : 1);
            desc->ChannelCount = (uint8_t)params->RenderTargetChannelCount;
            desc->ChannelBits = (uint8_t)(params->RenderTargetChannelCount >= 1 ? params->ChannelBits : 0);
            desc->FloatChannels = (uint8_t)params->RenderTargetFloatChannels;
            desc->MultisampleCount = (uint8_t)params->RenderTargetMultisampleCount;
            desc->MultisampleQuality = (uint8_t)params->RenderTargetMultisampleQuality;
        } else if (palette) {
            // Overrides the depth chosen above; any palette depth other than 4 is stored as 8. The
            // Palette field itself is set only in the software branch.
            desc->ColorBits = (uint8_t)(paletteBits == 4 ? 4 : 8);
        }
    } else {
        desc->Compression = 0;
        desc->ColorBits = (uint8_t)(params->ColorBits != 0 ? params->ColorBits : GetScreenBitDepth());
        desc->Palette = (uint8_t)palette;
        desc->ChannelCount = desc->ChannelBits = desc->AlphaTest = desc->FloatChannels = 0;
        desc->Software = 1;
        desc->Managed = 0;
        desc->CubeMap = 0;
        // Every software image but a blend image is marked as a render target, whatever the
        // parameters asked.
        desc->RenderTarget = (uint8_t)(desc->BlendImage ? 0 : 1);
        desc->MipLevels = 0;
        desc->MultisampleCount = desc->MultisampleQuality = 0;
    }
    return 0;
}

// ---- Image records ----

int Graphics_GraphRecordSize(int drawPieceCount)
{
    // A record has room for QV_GRAPH_RECORD_DRAW_PIECES drawing pieces in itself; only those
    // beyond that add to its size, so small graphs never need a resize.
    const int extra = drawPieceCount > QV_GRAPH_RECORD_DRAW_PIECES ? drawPieceCount - QV_GRAPH_RECORD_DRAW_PIECES : 0;
    return (int)sizeof(GRAPH_RECORD) + extra * (int)sizeof(GRAPH_DRAW_PIECE);
}

// Works in a fixed order: describe the format, lay out the pieces, allocate the record, check for
// room, attach, make the textures, set up drawing. A failure before the attach leaves the graph's
// old picture in place; after it the old picture is gone. The caller deals with the handle when -1
// is returned.
int Graphics_SetupGraphImage(const GRAPH_CREATE_PARAMS *params, int graph, int width, int height, int, int alpha,
                             int palette, int paletteBits, int compression, int mips, GRAPHICS_LOADER_CONTEXT context)
{
    GRAPH_RECORD *record = LoadingGraph(graph);
    if (!record) return -1;
    if (width < 1 || height < 1) {
        Log_PrintfUTF16(L"グラフィックのサイズが不正です( %d x %d )", width, height);
        return -1;
    }
    TEXTURE_FORMAT_DESC desc;
    Graphics_SetupTextureFormatDesc(&desc, params, width, height, alpha, palette, paletteBits, compression, mips);
    if (!desc.TextureFlag) {
        if (SetupSoftwareImage(record, params, desc, width, height) < 0) return -1;
        return Graphics_SetupGraphDrawInfo(graph, 0, context);
    }
    // These compression kinds have their texture sizes rounded to blocks of 4 in the layout.
    const int compressed = desc.Compression >= 1 && desc.Compression <= 7;
    PieceLayout *layout = static_cast<PieceLayout *>(QV_ALLOC(sizeof(PieceLayout)));
    if (!layout) {
        Log_WriteUTF16(L"グラフィックのオリジナル画像データ保存用メモリの確保に失敗しました\n");
        return -1;
    }
    if (LayOutPieces(layout, params, width, height, compressed) < 0) {
        Log_PrintfUTF16(L"グラフィックのテクスチャの数が %d を超えるため作成できません( %d x %d )",
                        QV_GRAPH_TEXTURE_PIECE_MAX, width, height);
        QV_FREE(layout);
        return -1;
    }
    // A render target is one texture.
    if (desc.RenderTarget && layout->Count > 1) {
        QV_FREE(layout);
        return -1;
    }
    const int count = layout->Count;
    // What failed loads held comes back before a new picture needs the room.
    Graphics_ReleaseHandedOverImages();
    // One allocation holds the image record, then count texture pieces, then count device records
    // of fixed size, so one free ends them all. The pointers below are set in the same order.
    const size_t bytes = sizeof(GRAPH_IMAGE) + (size_t)count * (sizeof(GRAPH_TEXTURE_PIECE) + QV_GRAPH_DEVICE_TEXTURE_SIZE);
    GRAPH_IMAGE *image = NewImage(bytes, params, desc, width, height);
    if (!image) {
        QV_FREE(layout);
        return -1;
    }
    image->TextureFormatIndex = Graphics_GetTextureFormatIndex(&desc);
    image->MipLevels = desc.MipLevels;
    image->PieceCount = count;
    image->Pieces = reinterpret_cast<GRAPH_TEXTURE_PIECE *>(image + 1);
    uint8_t *deviceRecords = reinterpret_cast<uint8_t *>(image->Pieces + count);
    for (int i = 0; i < count; ++i) {
        image->Pieces[i] = layout->Pieces[i];
        image->Pieces[i].DeviceTexture = deviceRecords + (size_t)i * QV_GRAPH_DEVICE_TEXTURE_SIZE;
    }
    QV_FREE(layout);
    if (desc.RenderTarget && params->RenderTargetDepthBuffer) {
        image->DepthBuffer = 1;
        // 24 bits give code 1 and 32 bits code 2; anything else, the default 16 included, gives 0.
        image->DepthBufferSizeCode = params->RenderTargetDepthBits == 24 ? 1 : params->RenderTargetDepthBits == 32 ? 2 : 0;
    }

    if (CheckRoomForTextures(image) < 0) {
        // No texture or movie exists yet, so the plain free is enough; FreeImage would ask the
        // back end to release textures that were never made.
        QV_FREE(image);
        return -1;
    }
    AttachNewImage(record, image, params);
    // The graph already owns the image here, so if the textures cannot be made, whatever was made
    // goes away through DetachImage along with the graph's share.
    if (Graphics_Platform_CreateGraphTexture(image, context) < 0) return -1;
    return Graphics_SetupGraphDrawInfo(graph, 0, context);
}

// Works only from the record's current rectangle and image, so it must run after either has
// changed. It counts the overlapping pieces first, makes the record large enough, and only then
// fills them in.
int Graphics_SetupGraphDrawInfo(int graph, int useFloat, GRAPHICS_LOADER_CONTEXT)
{
    GRAPH_RECORD *record = LoadingGraph(graph);
    if (!record || !record->Image) return -1;
    GRAPH_IMAGE *image = record->Image;
    if (!image->Format.TextureFlag) {
        // Software: the graph's view of its rectangle of the image.
        if (!image->Image) return -1;
        if (!record->View) {
            record->View = static_cast<MEMIMG *>(QV_ALLOC_ZERO(sizeof(MEMIMG)));
            if (!record->View) return -1;
        }
        // Lets go of an earlier view before it is remade; a view just allocated is still all zero
        // at this point.
        MemImg_Release(record->View);
        MemImg_MakeSubView(record->View, image->Image, record->X, record->Y, record->Width, record->Height);
        return MemImg_IsValid(record->View) ? 0 : -1;
    }
    uint8_t overlaps[QV_GRAPH_TEXTURE_PIECE_MAX];
    int count = 0;
    for (int i = 0; i < image->PieceCount && i < QV_GRAPH_TEXTURE_PIECE_MAX; ++i) {
        const GRAPH_TEXTURE_PIECE &piece = image->Pieces[i];
        bool hit;
        if (useFloat) {
            // Edges that only touch do not overlap: a graph covering 0 to 256 does not hit the
            // piece that starts at 256, as 256 < 256 is false.
            hit = record->XF < (float)(piece.X + piece.Width) && (float)piece.X < record->XF + record->WidthF &&
                  record->YF < (float)(piece.Y + piece.Height) && (float)piece.Y < record->YF + record->HeightF;
        } else {
            hit = record->X < piece.X + piece.Width && piece.X < record->X + record->Width &&
                  record->Y < piece.Y + piece.Height && piece.Y < record->Y + record->Height;
        }
        overlaps[i] = hit ? 1 : 0;
        count += hit ? 1 : 0;
    }
    // The rectangle lies outside every texture piece.
    if (count == 0) {
        Log_WriteUTF16(L"テクスチャ描画情報の作成に失敗しました\n");
        return -1;
    }
    // The record only ever grows here; a graph that needs fewer pieces than before keeps the
    // larger size. The image is an allocation of its own, so its pointer stays good through the
    // resize.
    if (Graphics_GraphRecordSize(count) > record->Info.RecordSize) {
        if (Handle_ResizeRecord(graph, Graphics_GraphRecordSize(count)) < 0) {
            Log_WriteUTF16(L"画像描画情報格納用メモリの確保に失敗しました\n");
            return -1;
        }
        record = LoadingGraph(graph);  // the record may have moved
    }
    int filled = 0;
    for (int i = 0; i < image->PieceCount && i < QV_GRAPH_TEXTURE_PIECE_MAX; ++i)
        if (overlaps[i]) FillDrawPiece(&record->DrawPieces[filled++], record, &image->Pieces[i], useFloat);
    record->DrawPieceCount = filled;
    return 0;
}

// ---- Sub-graphs ----

int Graphics_DeriveSubGraph(int target, int useFloat, int x, float xf, int y, float yf, int width, float widthF,
                            int height, float heightF, int source, GRAPHICS_LOADER_CONTEXT context)
{
    // The target is still being set up and is fetched without the pending test, while the source
    // goes through the ordinary lookup with the caller's context.
    GRAPH_RECORD *to = LoadingGraph(target);
    GRAPH_RECORD *from = Graphics_GetGraphRecord(source, context);
    // A graph cannot be cut from itself: detaching the target would clear the very image pointer
    // that is read from the source next.
    if (!to || !from || !from->Image || to == from) return -1;
    // If the target already shared the source's image, the source's own share keeps the image
    // alive through this step.
    DetachImage(to);
    to->Image = from->Image;
    ++from->Image->ReferenceCount;
    to->SourceX = from->SourceX + x;
    to->SourceY = from->SourceY + y;
    to->SourceXF = from->SourceXF + xf;
    to->SourceYF = from->SourceYF + yf;
    // Offsets add up along a chain of sub-graphs, so X and Y are always positions in the image: x
    // = 32 within a graph at X = 64 gives 96.
    to->X = from->X + x;
    to->Y = from->Y + y;
    to->XF = from->XF + xf;
    to->YF = from->YF + yf;
    to->Width = width;
    to->Height = height;
    to->WidthF = widthF;
    to->HeightF = heightF;
    to->KeepUntilEnd = from->KeepUntilEnd;
    Graphics_InheritGraphSource(target, nullptr, 0, 0, 0, source, context);
    return Graphics_SetupGraphDrawInfo(target, useFloat, context);
}

int Graphics_DeriveRectGraph(int target, int useFloat, int x, float xf, int y, float yf, int width, float widthF,
                             int height, float heightF, int source, GRAPHICS_LOADER_CONTEXT context)
{
    const GRAPH_RECORD *from = Graphics_GetGraphRecord(source, context);
    if (!from) return -1;
    // The start must lie inside the source. Both the whole-number and the float values are tested
    // whichever of them useFloat selects, so callers must fill in both.
    if (x < 0 || y < 0 || x >= from->Width || y >= from->Height) return -1;
    if (xf < 0.0f || yf < 0.0f || xf >= from->WidthF || yf >= from->HeightF) return -1;
    // An empty rectangle has nothing to show.
    if (width < 1 || height < 1 || !(widthF > 0.0f) || !(heightF > 0.0f)) return -1;
    // A rectangle that runs past the source is cut, not refused: from x = 80 in a graph 100 wide,
    // a width of 50 becomes 20.
    width = Min(width, from->Width - x);
    height = Min(height, from->Height - y);
    widthF = MinF(widthF, from->WidthF - xf);
    heightF = MinF(heightF, from->HeightF - yf);
    return Graphics_DeriveSubGraph(target, useFloat, x, xf, y, yf, width, widthF, height, heightF, source, context) < 0
               ? -1
               : 0;
}

// Makes a new handle and deletes it again if the rectangle cannot be taken, so a caller gets
// either a finished graph or -1.
int CreateRectSubGraphF(int useFloat, int x, float xf, int y, float yf, int width, float widthF, int height,
                        float heightF, int source, GRAPHICS_LOADER_CONTEXT context)
{
    const int graph = Handle_Create(QV_HANDLETYPE_GRAPH, context != nullptr, -1);
    if (graph < 0) return -1;
    const int result =
        Graphics_DeriveRectGraph(graph, useFloat, x, xf, y, yf, width, widthF, height, heightF, source, context);
    // With a loader context the handle was created as pending; that is ended on success and
    // failure alike, before the handle is returned or deleted.
    if (context) Handle_DecrementAsyncCount(graph);
    if (result < 0) {
        Handle_Delete(graph);
        return -1;
    }
    return graph;
}

int CreateRectSubGraph(int x, int y, int width, int height, int source)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    return CreateRectSubGraphF(0, x, (float)x, y, (float)y, width, (float)width, height, (float)height, source,
                               nullptr);
}

// ---- Blank graphs ----

int CreateBlankGraphBase(const GRAPH_CREATE_PARAMS *params, int width, int height, int reserved, int palette,
                         int paletteBits, int async, GRAPHICS_LOADER_CONTEXT context)
{
    if (!context) Graphics_WaitIfInactive();
    const int graph = Handle_Create(QV_HANDLETYPE_GRAPH, context != nullptr, -1);
    if (graph < 0) return -1;
    // A call that already comes from a loader does the work in place, even if async was asked for.
    if (!async || context) {
        const int result = Graphics_SetupGraphImage(params, graph, width, height, reserved, params->AlphaChannel,
                                                    palette, paletteBits, 0, -1, context);
        if (context) Handle_DecrementAsyncCount(graph);
        if (result < 0) {
            Handle_Delete(graph);
            return -1;
        }
        return graph;
    }
    const int queued = Graphics_QueueLoadJob(BlankGraphJob, &graph, 1, [&](void *block, int *position) {
        // The parameters are packed by value because the caller's structure may be gone when the
        // job runs. The order here must match what BlankGraphJob unpacks.
        PackASyncParamStruct(block, position, params, (int)sizeof *params);
        for (int value : {graph, width, height, reserved, palette, paletteBits, params->AlphaChannel})
            PackASyncParamInt(block, position, value);
    });
    // The handle is returned while its picture is still to be made; BlankGraphJob ends the load.
    // If the job could not be queued, nobody would end it, so the handle is deleted.
    if (queued == 0) return graph;
    Handle_Delete(graph);
    return -1;
}

// ---- Fills and copies ----

int Graphics_FillGraph(int graph, int red, int green, int blue, int alpha, GRAPHICS_LOADER_CONTEXT context)
{
    GRAPH_RECORD *record = Graphics_GetGraphRecord(graph, context);
    if (!record || !record->Image) return -1;
    // Limits each part to 0 to 255 before it is packed, so 300 becomes 255 and -5 becomes 0.
    auto clamp = [](int value) { return value < 0 ? 0 : value > 255 ? 255 : value; };
    red = clamp(red);
    green = clamp(green);
    blue = clamp(blue);
    alpha = clamp(alpha);
    const GRAPH_IMAGE *image = record->Image;
    if (!image->Format.TextureFlag) return Graphics_FillSoftwareGraphRect(record, nullptr, red, green, blue, alpha);
    // Render targets are filled by the device; the back end answers 2 for any other graph.
    const int whole = record->Width == image->Width && record->Height == image->Height;
    if (whole && image->Format.RenderTarget) {
        const int result = Graphics_Platform_Graph_FillColor(record, red, green, blue, alpha, context);
        // An answer of 2 falls through to the upload below; any other answer is final.
        if (result != 2) return result < 0 ? -1 : 0;
    }
    // Not a render target (or a part of one): the colour goes up as a picture of the graph's size.
    BASE_IMAGE fill;
    if (AllocBaseImageARGB8(record->Width, record->Height, &fill) < 0) return -1;
    FillBaseImage(&fill, red, green, blue, alpha);
    const RECT rect = {0, 0, record->Width, record->Height};
    const int result = Graphics_TransferBaseImageToGraph(&rect, 0, 0, graph, &fill, nullptr, 0, 0, 0, context);
    ReleaseBaseImage(&fill);
    return result < 0 ? -1 : 0;
}

// Copies without clipping or scaling: the rectangle must lie fully in the source and fit fully at
// the destination, or nothing is copied. A screen number that is no graph stands for the draw
// screen, whose size comes from the drawing state.
int Graphics_CopyScreenRectToGraph(int sourceScreen, int surfaceIndex, int mipLevel, int x1, int y1, int x2, int y2,
                                   int destX, int destY, int destGraph)
{
    GRAPH_RECORD *dest = Graphics_GetGraphRecord(destGraph, nullptr);
    if (!dest) return -1;
    GRAPH_RECORD *source = Graphics_GetGraphRecord(sourceScreen, nullptr);
    const int sourceWidth = source ? source->Width : GraphicsState.Draw.DrawScreenWidth;
    const int sourceHeight = source ? source->Height : GraphicsState.Draw.DrawScreenHeight;
    // Empty and reversed rectangles are refused too, since x1 must be below x2 and y1 below y2.
    if (x1 < 0 || x1 >= x2 || y1 < 0 || y1 >= y2 || sourceWidth < x2 || sourceHeight < y2) return -1;
    // With a destination 100 wide, destX = 60 and a rectangle 50 wide end at 110 and are refused.
    if (destX < 0 || destY < 0 || dest->Width < destX + x2 - x1 || dest->Height < destY + y2 - y1) return -1;
    if (!dest->Image->Format.TextureFlag) {
        // A source graph is read through its view, which already starts at its rectangle; without
        // one the first software screen is read.
        MEMIMG *from = source && source->View ? source->View : GraphicsState.SoftScreens[0];
        if (!dest->View || !MemImg_IsValid(from)) return -1;
        const RECT rect = {x1, y1, x2, y2};
        return MemImg_CopyRect(dest->View, from, &rect, destX, destY) < 0 ? -1 : 0;
    }
    return Graphics_Platform_Graph_CopyFromScreen(dest, source, sourceScreen, surfaceIndex, mipLevel, sourceWidth,
                                                  sourceHeight, x1, y1, x2, y2, destX, destY) < 0
               ? -1
               : 0;
}

int CaptureDrawScreenToGraph(int x1, int y1, int x2, int y2, int graph)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    const GRAPH_RECORD *record = Graphics_GetGraphRecord(graph, nullptr);
    // The graph must be exactly as large as the rectangle, as the copy starts at its top left
    // corner and fills it.
    if (!record || !record->Image || record->Width != x2 - x1 || record->Height != y2 - y1) return -1;
    const RENDER_TARGET_SLOT &slot = GraphicsState.Draw.Targets[0];
    return Graphics_CopyScreenRectToGraph(slot.Screen, slot.SurfaceIndex, slot.MipLevel, x1, y1, x2, y2, 0, 0, graph);
}

// ---- Queries ----

int Graphics_IsGraphMultisampled(int graph)
{
    const GRAPH_RECORD *record = Graphics_GetGraphRecord(graph, nullptr);
    return record && record->Image && record->Image->Format.TextureFlag && record->Image->Format.MultisampleCount != 0
               ? 1
               : 0;
}

// Returns 0 when the blend graph is large enough and -1 when it is too small or missing. With
// hardware the size is not looked at and the answer is always 0.
int Graphics_CheckBlendGraphCoversGraph(const GRAPH_RECORD *graph)
{
    if (GraphicsState.Hardware) return 0;
    const GRAPH_RECORD *blend = Graphics_GetGraphRecord(GraphicsState.Draw.BlendGraph, nullptr);
    return blend && graph && blend->Width >= graph->Width && blend->Height >= graph->Height ? 0 : -1;
}

void Graphics_ReleaseGraphImage(GRAPH_RECORD *graph) { DetachImage(graph); }

void Graphics_ReleaseHandedOverImages()
{
    // On other threads this does nothing and the list keeps waiting, so Graphics_SetupGraphImage
    // can call it from a loader as well.
    if (!HandedOverImages || !ASyncLoad_IsMainThread()) return;
    // The whole list is taken in one exchange; a loader that hands over an image at the same
    // moment starts a new list, which the next call collects.
    GRAPH_IMAGE *image = static_cast<GRAPH_IMAGE *>(
        InterlockedExchangePointer(reinterpret_cast<PVOID volatile *>(&HandedOverImages), nullptr));
    while (image) {
        // Read before the record is freed, because the link is stored in it.
        GRAPH_IMAGE *next = image->HandedOver;
        FreeImage(image);
        image = next;
    }
}

// The colour parts are packed as given, so they must already be within 0 to 255, as
// Graphics_FillGraph makes them. The view comes from Graphics_SetupGraphDrawInfo, and filling
// through it keeps a sub-graph's fill within its own rectangle.
int Graphics_FillSoftwareGraphRect(GRAPH_RECORD *graph, const RECT *rect, int red, int green, int blue, int alpha)
{
    MEMIMG *view = graph->View;
    if (!MemImg_IsValid(view)) return -1;
    // Written raw: the draw area and blend mode of the screen have no say over a graph's own pixels.
    const COLOR_FORMAT *format = view->Base->ColorFormat;
    MemImg_FillRawRect(view, rect, PackColorFormatCode(format, red, green, blue, alpha));
    return 0;
}
