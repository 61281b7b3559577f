// Software images: set-up, views, release, colour formats, raw fills and copies into images.
#include "QvMemImg.h"

#include <climits>
#include <cstring>

#include "Internal.h"
#include "QvBase.h"
#include "QvMemory.h"

namespace {

// Creates software images, lets several views share one image, and fills or copies pixels into
// them. A view (MEMIMG) has its own size and pixel pointer, while the counted body (MEMIMG_BASE)
// holds the pitch, format, palette and derived planes. MemImg_Setup or MemImg_MakeSubView must
// mark a view with Magic before fills and copies accept it, and MemImg_Release gives one reference
// back. Fills and copies clip to the view, then mark the body's line table stale; only a copy from
// a BASE_IMAGE that covers the whole body rebuilds it. The palette block has two halves: the
// palette and its copy.
const int kPaletteBlockBytes = 2048;

COLOR_FORMAT BuildColorFormat(int index) {
    // index = colorType * 4 + palette * 2 + alpha for the two direct types.
    COLOR_FORMAT f = {};
    int type = index / 4, palette = index / 2 % 2, alpha = index % 2;
    if (type == QV_MEMIMG_COLOR_RGB565) {
        // The palette test comes first, so palette formats are 8 bits wide whatever the alpha bit
        // says. RGB565 with alpha takes 32 bits: the colour code in the low 16 and alpha in the
        // third byte, where the drawers read it.
        SetupColorFormat(&f, palette ? 8 : alpha ? 32 : 16, 0xF800, 0x07E0, 0x001F, alpha ? 0xFF0000u : 0, 0, 0, 0);
    } else {
        SetupColorFormat(&f, palette ? 8 : 32, 0xFF0000, 0xFF00, 0xFF, alpha ? 0xFF000000u : 0, 0, 0, 0);
    }
    return f;
}

// All four channels share one mask and width, so whichever channel is read yields the full grey
// value.
COLOR_FORMAT BuildGrayFormat(int bits) {
    COLOR_FORMAT f = {};
    uint32_t mask = bits == 8 ? 0xFFu : 0xFFFFu;
    uint8_t width = static_cast<uint8_t>(bits);
    f.bytesPerPixel = static_cast<uint8_t>(bits / 8);
    f.bitsPerPixel = width;
    f.redWidth = f.greenWidth = f.blueWidth = f.alphaWidth = width;
    f.redMask = f.greenMask = f.blueMask = f.alphaMask = mask;
    return f;
}

// Holds every format an image can point to. Bodies store plain pointers into this table, so its
// entries must neither move nor change once built.
struct ColorFormats {
    COLOR_FORMAT direct[8];
    COLOR_FORMAT gray8, gray16;
    ColorFormats() : gray8(BuildGrayFormat(8)), gray16(BuildGrayFormat(16)) {
        for (int i = 0; i < 8; ++i) direct[i] = BuildColorFormat(i);
    }
};

const ColorFormats &Formats() {
    // Built on the first call and kept until the program ends, which keeps the pointers stored in
    // image bodies valid.
    static const ColorFormats formats;
    return formats;
}

// Must agree with bytesPerPixel in the table of formats: MemImg_Setup sizes the rows from this
// result, while ViewPixel steps by the format's value. The colour type indexes a four-entry array,
// so it has to be range-checked beforehand.
int BytesPerPixelFor(int colorType, int usePalette, int useAlpha) {
    if (usePalette) return 1;
    if (colorType == QV_MEMIMG_COLOR_RGB565 && useAlpha) return 4;
    static const int plain[4] = {2, 4, 1, 2};
    return plain[colorType];
}

// Coordinates are relative to the view, the pitch is the shared body's. With a pitch of 32 and 4
// bytes per pixel, (3, 2) lies 2 * 32 + 3 * 4 = 76 bytes after the view's first pixel. The
// coordinates are not checked, so callers clip first.
uint8_t *ViewPixel(const MEMIMG *image, int x, int y) {
    return image->Pixels + static_cast<intptr_t>(y) * image->Base->Pitch +
           static_cast<intptr_t>(x) * image->Base->ColorFormat->bytesPerPixel;
}

// Pixels supplied by the caller stay the caller's. PaletteCopy is not freed because it points into
// the Palette block. MemImg_Setup also calls this for a half-built body, whose missing blocks are
// still null.
void FreeBody(MEMIMG_BASE *base) {
    if (!base->ExternalPixels) QV_FREE(base->Pixels);
    QV_FREE(base->PremulPixels);
    QV_FREE(base->LineTable);
    QV_FREE(base->Palette);
    QV_FREE(base);
}

// Cuts a copy of rectangle (left, top, right, bottom) placed at (x, y) to the source and destination
// sizes; false when nothing is left.
bool ClipCopy(RECT *src, int *x, int *y, int srcWidth, int srcHeight, int dstWidth, int dstHeight) {
    // The edges are worked out in 64 bits, so differences between extreme coordinates do not wrap.
    // The caller's values are written back only on success.
    int64_t left = src->left, top = src->top, right = src->right, bottom = src->bottom, dx = *x, dy = *y;
    // Cutting one side moves the other by the same amount, so each pixel keeps its target. With
    // left = -2 and x = -5, this step gives left 0 and dx -3; the destination step then gives left
    // 3 and dx 0, and source column 3 lands in column 0 as first asked.
    if (left < 0) { dx -= left; left = 0; }
    if (top < 0) { dy -= top; top = 0; }
    if (dx < 0) { left -= dx; dx = 0; }
    if (dy < 0) { top -= dy; dy = 0; }
    if (right > srcWidth) right = srcWidth;
    if (bottom > srcHeight) bottom = srcHeight;
    // Uses the final left and dx, so it has to follow the steps above. A dx beyond the destination
    // makes the room negative, which puts right before left and ends in false.
    if (right - left > dstWidth - dx) right = left + dstWidth - dx;
    if (bottom - top > dstHeight - dy) bottom = top + dstHeight - dy;
    if (right <= left || bottom <= top) return false;
    *src = RECT{static_cast<LONG>(left), static_cast<LONG>(top), static_cast<LONG>(right), static_cast<LONG>(bottom)};
    *x = static_cast<int>(dx);
    *y = static_cast<int>(dy);
    return true;
}

// Reads one byte per pixel, so it suits palette images only. The rectangle must already be clipped
// to the view; an empty one gives 0.
int HighestIndex(const MEMIMG *image, int x, int y, int width, int height) {
    int highest = 0;
    for (int j = 0; j < height; ++j) {
        const uint8_t *p = ViewPixel(image, x, y + j);
        for (int i = 0; i < width; ++i)
            if (p[i] > highest) highest = p[i];
    }
    return highest;
}

// A palette image keys one index, while the conversion leaves out every pixel whose entry has the
// transparent entry's colour: pixels of such entries take the transparent index (they look the same).
void FoldKeyColourEntries(const BASE_IMAGE *source, const MEMIMG *dest, int x, int y, int width, int height) {
    const uint32_t key = dest->Base->TransColor;
    // Pixels are single bytes, so a larger key matches no index and there is nothing to fold.
    if (key > 255) return;
    const COLOR_FORMAT &format = source->format;
    // Entries are compared by their colour channels only; two that differ just in other bits count
    // as the same colour.
    const uint32_t colourBits = format.redMask | format.greenMask | format.blueMask;
    const uint32_t keyColour = format.palette[key] & colourBits;
    bool fold[256];
    bool any = false;
    for (uint32_t i = 0; i < 256; ++i) {
        // The key itself is left out because its pixels already hold the right index. If key 0 and
        // entry 7 are both black, pixels of value 7 become 0.
        fold[i] = i != key && (format.palette[i] & colourBits) == keyColour;
        any |= fold[i];
    }
    if (!any) return;
    for (int j = 0; j < height; ++j) {
        uint8_t *p = ViewPixel(dest, x, y + j);
        for (int i = 0; i < width; ++i)
            if (fold[p[i]]) p[i] = static_cast<uint8_t>(key);
    }
}

// Replaces all 256 entries and refreshes the copy in the block's second half. Call it only for a
// body with a palette: MemImg_Setup denies one to grey types, so the second branch is RGB565.
void ConvertPalette(const BASE_IMAGE *source, MEMIMG_BASE *base) {
    const uint32_t *entries = source->format.palette;
    if (base->ColorType == QV_MEMIMG_COLOR_XRGB8) {
        uint32_t *out = static_cast<uint32_t *>(base->Palette);
        for (int i = 0; i < 256; ++i) out[i] = entries[i] & 0xFFFFFF;
        CopyBytesForward(base->PaletteCopy, base->Palette, 1024);
    } else {
        uint16_t *out = static_cast<uint16_t *>(base->Palette);
        for (int i = 0; i < 256; ++i) {
            uint32_t red = entries[i] >> 16 & 0xFF, green = entries[i] >> 8 & 0xFF, blue = entries[i] & 0xFF;
            // Keeps the top 5, 6 and 5 bits: 0xFF8040 becomes 0xF800 | 0x0400 | 0x0008 = 0xFC08.
            out[i] = static_cast<uint16_t>((red & 0xF8) << 8 | (green & 0xFC) << 3 | blue >> 3);
        }
        CopyBytesForward(base->PaletteCopy, base->Palette, 512);
    }
}

}  // namespace

const COLOR_FORMAT *MemImg_GetColorFormat(int colorType, int useAlpha, int usePalette) {
    switch (colorType) {
    case QV_MEMIMG_COLOR_RGB565:
    case QV_MEMIMG_COLOR_XRGB8:
        // Any non-zero flag counts as 1, which keeps the index within 0 to 7. XRGB8 with alpha and
        // no palette gives 1 * 4 + 0 + 1 = 5.
        return &Formats().direct[colorType * 4 + (usePalette ? 2 : 0) + (useAlpha ? 1 : 0)];
    case QV_MEMIMG_COLOR_GRAY8: return &Formats().gray8;
    case QV_MEMIMG_COLOR_GRAY16: return &Formats().gray16;
    default: return nullptr;
    }
}

// Returns 0 on success and -1 on failure. A pitch of -1 asks for a computed one, and null pixels
// ask for an owned block. The image must be initialised memory, since Magic is read first.
int MemImg_Setup(MEMIMG *image, int width, int height, int pitch, uint32_t transColor, int colorType,
                 int usePalette, int useAlpha, int makePlanes, void *pixels) {
    // A view still in use is refused, as overwriting its Base would lose a reference that has to
    // be released.
    if (image->Magic == QV_MEMIMG_MAGIC) return -1;
    if (colorType < QV_MEMIMG_COLOR_RGB565 || colorType > QV_MEMIMG_COLOR_GRAY16 || width < 1 || height < 1)
        return -1;
    if (colorType >= QV_MEMIMG_COLOR_GRAY8) {
        usePalette = 0;
        useAlpha = 0;
    } else {
        // Only the value 1 turns the palette on, while any non-zero value turns alpha on. A
        // palette image never has alpha.
        usePalette = usePalette == 1;
        useAlpha = usePalette ? 0 : useAlpha != 0;
    }
    int bytes = BytesPerPixelFor(colorType, usePalette, useAlpha);
    int64_t rowBytes = int64_t(bytes) * width;
    // Rounds the row up to a multiple of 16 bytes: 5 pixels of 4 bytes are 20 bytes and give a
    // pitch of 32.
    int64_t computedPitch = (rowBytes + 15) / 16 * 16;
    if (pitch != -1 && pitch < rowBytes) return -1;
    int64_t finalPitch = pitch == -1 ? computedPitch : pitch;
    int64_t blockBytes = finalPitch * height;
    int64_t lineTableBytes = (int64_t(width) + 5) * height;
    if (finalPitch > INT_MAX || blockBytes > INT_MAX || lineTableBytes > INT_MAX) return -1;

    // A view that is not set up never keeps a body, so the blocks always fit this set-up.
    MEMIMG_BASE *base = static_cast<MEMIMG_BASE *>(QV_ALLOC_ZERO(sizeof(MEMIMG_BASE)));
    // From here on a failure leaves the view without a body and without Magic, so it still counts
    // as not set up.
    image->Base = nullptr;
    if (base == nullptr) return -1;
    base->RefCount = 1;
    base->Width = width;
    base->Height = height;
    base->UseTransColor = 1;
    base->TransColor = transColor;
    base->ColorType = colorType;
    base->UsePalette = usePalette;
    base->UseAlpha = useAlpha;
    base->Pitch = static_cast<int32_t>(finalPitch);
    int64_t n = pitch == -1 ? rowBytes : pitch, q = 1;
    int shift = 0;
    while (q < n) { q <<= 1; ++shift; }
    // The shift is kept only when the power of two found equals the pitch. A 20-byte row gives 32,
    // equal to its pitch, so shift 5; a 40-byte row gives 64 against a pitch of 48, so -1.
    base->PitchShift = q == finalPitch ? shift : -1;
    base->ColorFormat = MemImg_GetColorFormat(colorType, useAlpha, usePalette);
    bool ok = true;
    if (usePalette) {
        base->Palette = QV_ALLOC_ZERO(kPaletteBlockBytes);
        base->PaletteCopy = static_cast<uint8_t *>(base->Palette) + kPaletteBlockBytes / 2;
        ok = base->Palette != nullptr;
    }
    if (ok && pixels != nullptr) {
        // The buffer is borrowed: it must hold pitch * height bytes and outlive every view of this
        // body.
        base->Pixels = static_cast<uint8_t *>(pixels);
        base->ExternalPixels = 1;
    } else if (ok) {
        base->Pixels = static_cast<uint8_t *>(QV_ALLOC(static_cast<size_t>(blockBytes)));
        ok = base->Pixels != nullptr;
    }
    if (ok && makePlanes && useAlpha) {
        // Has the same size and pitch as the pixels, so one byte offset serves both planes in
        // MemImg_MakeSubView.
        base->PremulPixels = static_cast<uint8_t *>(QV_ALLOC(static_cast<size_t>(blockBytes)));
        ok = base->PremulPixels != nullptr;
    }
    if (ok && makePlanes && colorType != QV_MEMIMG_COLOR_GRAY8) {
        base->LineTable = static_cast<uint8_t *>(QV_ALLOC(static_cast<size_t>(lineTableBytes)));
        ok = base->LineTable != nullptr;
    }
    if (!ok) {
        FreeBody(base);
        return -1;
    }
    // The view is filled in only after every allocation has succeeded, so a valid Magic implies a
    // complete body.
    image->Base = base;
    image->Width = width;
    image->Height = height;
    image->Magic = QV_MEMIMG_MAGIC;
    image->Pixels = base->Pixels;
    image->PremulPixels = base->PremulPixels;
    return 0;
}

int MemImg_Create(MEMIMG *image, int width, int height, int colorType) {
    // Clears Magic so that MemImg_Setup accepts the memory. Do not pass a view still in use: its
    // body would be forgotten without lowering RefCount.
    std::memset(image, 0, sizeof *image);
    if (colorType == -1) colorType = MemImgState.DefaultColorType;
    return MemImg_Setup(image, width, height, -1, 0, colorType, 0, 0, 0, nullptr);
}

// The body goes with its last view, so views may be released in any order. Clearing Magic makes a
// second call on the same view do nothing.
void MemImg_Release(MEMIMG *image) {
    if (image->Magic != QV_MEMIMG_MAGIC) return;
    MEMIMG_BASE *base = image->Base;
    if (base != nullptr && --base->RefCount == 0) FreeBody(base);
    image->Base = nullptr;
    image->Magic = 0;
}

int MemImg_BytesPerPixel(const MEMIMG *image) {
    return image->Base->ColorFormat->bytesPerPixel;
}

// A rectangle outside the source leaves the view untouched and reports nothing, so a caller has to
// test the view afterwards. The old contents of the view are not released here.
void MemImg_MakeSubView(MEMIMG *view, const MEMIMG *source, int x, int y, int width, int height) {
    if (!MemImg_IsValid(source) || x < 0 || y < 0 || width < 0 || height < 0 ||
        int64_t(x) + width > source->Width || int64_t(y) + height > source->Height)
        return;
    view->Width = width;
    view->Height = height;
    view->Magic = QV_MEMIMG_MAGIC;
    // The offset is added to the source view's pointers, not the body's, so views of views nest
    // correctly.
    intptr_t offset = static_cast<intptr_t>(x) * MemImg_BytesPerPixel(source) +
                      static_cast<intptr_t>(y) * source->Base->Pitch;
    view->Pixels = source->Pixels + offset;
    view->PremulPixels = source->Base->PremulPixels != nullptr ? source->PremulPixels + offset : nullptr;
    view->Base = source->Base;
    // Each view owns one reference and needs its own MemImg_Release; the pixels then outlive the
    // source view if need be.
    view->Base->RefCount++;
}

// The code is written as it stands, in the image's own format: a palette index, a 16-bit code or a
// whole 32-bit word. A null area means the whole view.
void MemImg_FillRawRect(MEMIMG *image, const RECT *area, uint32_t code) {
    if (!MemImg_IsValid(image)) return;
    RECT r = area != nullptr ? *area : RECT{0, 0, image->Width, image->Height};
    RECT bounds = {0, 0, image->Width, image->Height};
    // Clipping raises reversed edges, so width and height cannot be negative and the test for 0
    // below is enough.
    MemImg_ClipRectByRect(&r, &bounds);
    int width = r.right - r.left, height = r.bottom - r.top;
    int bytes = MemImg_BytesPerPixel(image);
    if (width == 0 || height == 0 || (bytes != 1 && bytes != 2 && bytes != 4)) return;
    image->Base->LineTableValid = 0;
    for (int j = 0; j < height; ++j) {
        uint8_t *p = ViewPixel(image, r.left, r.top + j);
        if (bytes == 1) {
            std::memset(p, static_cast<int>(code & 0xFF), static_cast<size_t>(width));
        } else if (bytes == 2) {
            MemImg_FillWords16(reinterpret_cast<uint16_t *>(p), static_cast<uint16_t>(code), width);
        } else {
            MemImg_FillWords32(reinterpret_cast<uint32_t *>(p), code, width);
        }
    }
}

// Converts between the two formats with the transparent flag off, so no key colour is left out.
// Returns -1 when nothing remains after clipping, otherwise the converter's result.
int MemImg_CopyRect(MEMIMG *dest, const MEMIMG *source, const RECT *area, int x, int y) {
    if (!MemImg_IsValid(dest) || !MemImg_IsValid(source)) return -1;
    RECT r = area != nullptr ? *area : RECT{0, 0, source->Width, source->Height};
    if (!ClipCopy(&r, &x, &y, source->Width, source->Height, dest->Width, dest->Height)) return -1;
    dest->Base->LineTableValid = 0;
    return ConvertColorFormatBlt(dest->Pixels, dest->Base->Pitch, dest->Base->ColorFormat, source->Pixels,
                                 source->Base->Pitch, source->Base->ColorFormat, nullptr, 0, nullptr, x, y, &r, 0, 0,
                                 0, 0, 0);
}

int MemImg_CopyFromBaseImage(const BASE_IMAGE *source, const BASE_IMAGE *alpha, MEMIMG *dest, int srcX, int srcY,
                             int width, int height, int x, int y, int transFlag) {
    if (!MemImg_IsValid(dest) || source == nullptr || source->pixels == nullptr) return -1;
    MEMIMG_BASE *base = dest->Base;
    RECT r = {srcX, srcY, static_cast<LONG>(int64_t(srcX) + width), static_cast<LONG>(int64_t(srcY) + height)};
    int dx = x, dy = y;
    // The copy is cut to both images (and to the alpha image), so no caller can write past them.
    int srcWidth = source->width, srcHeight = source->height;
    if (alpha != nullptr && alpha->pixels != nullptr) {
        if (alpha->width < srcWidth) srcWidth = alpha->width;
        if (alpha->height < srcHeight) srcHeight = alpha->height;
    } else {
        // An alpha image without pixels counts as none, so the code below tests only for null.
        alpha = nullptr;
    }
    if (!ClipCopy(&r, &dx, &dy, srcWidth, srcHeight, dest->Width, dest->Height)) return -1;
    const COLOR_FORMAT *format = base->ColorFormat;
    if (base->ColorType >= QV_MEMIMG_COLOR_GRAY8) {
        // Grey images take neither the alpha image's values nor the transparent flag.
        ConvertColorFormatBlt(dest->Pixels, base->Pitch, format, source->pixels, source->pitch, &source->format,
                              nullptr, 0, nullptr, dx, dy, &r, 0, 0, 1, 1, 0);
    } else {
        // The converter takes the key as 0x00RRGGBB; the image keeps it as a code of its own format.
        int red = 0, green = 0, blue = 0, unusedAlpha = 0;
        // For a palette image TransColor is an index, not a colour code, so it is not unpacked and
        // the key stays 0.
        if (!base->UsePalette) UnpackColorFormatCode(format, base->TransColor, &red, &green, &blue, &unusedAlpha);
        uint32_t key = uint32_t(red) << 16 | uint32_t(green) << 8 | uint32_t(blue);
        int result = ConvertColorFormatBlt(dest->Pixels, base->Pitch, format, source->pixels, source->pitch,
                                           &source->format, alpha ? alpha->pixels : nullptr, alpha ? alpha->pitch : 0,
                                           alpha ? &alpha->format : nullptr, dx, dy, &r, transFlag, key, 0, 0, 0);
        // Leaves before the palette, flags and tables are touched.
        if (result < 0) return result;
        if (alpha == nullptr && base->UsePalette) {
            // Must run before the highest index is taken, because folding changes the indices
            // stored in the image.
            if (transFlag && source->format.bytesPerPixel == 1)
                FoldKeyColourEntries(source, dest, dx, dy, r.right - r.left, r.bottom - r.top);
            int highest = HighestIndex(dest, dx, dy, r.right - r.left, r.bottom - r.top);
            // The count only grows, since pixels outside this copy may use higher indices. A
            // highest index of 17 needs 18 entries.
            if (highest + 1 > base->PaletteCount) base->PaletteCount = highest + 1;
        }
    }
    if (base->UsePalette) ConvertPalette(source, base);
    if (base->ColorType <= QV_MEMIMG_COLOR_XRGB8 && !base->UseAlpha) base->UseTransColor = transFlag != 0;
    base->PremulValid = 0;
    base->LineTableValid = 0;
    // The tables describe the whole body, so they are rebuilt only if the request matched the
    // view, nothing was clipped off, and the view is as large as the body. Any other copy leaves
    // them marked stale.
    bool wholeImage = width == dest->Width && height == dest->Height && r.right - r.left == width &&
                      r.bottom - r.top == height && dest->Width == base->Width && dest->Height == base->Height;
    if (wholeImage && base->ColorType <= QV_MEMIMG_COLOR_XRGB8 && base->LineTable != nullptr) {
        base->LineTableValid = 1;
        if (base->UseAlpha && base->PremulPixels != nullptr) {
            base->PremulValid = 1;
            MemImg_BuildPremultipliedPlane(base);
        }
        MemImg_BuildLineTable(base);
    }
    return 0;
}
