// Base images: in-memory images with their colour formats, pixel-format conversion, YUV conversion,
// block-compressed decoding, pixel access and the image file loaders.
// The module's files live in the QvBaseImage folder beside this header.
#pragma once

#include <cstddef>
#include <cstdint>

#include <windows.h>

#include "QvFile.h"

// Format codes of COLOR_FORMAT.
#define QV_BASEIMAGE_FORMAT_NORMAL 0
#define QV_BASEIMAGE_FORMAT_DXT1 1
#define QV_BASEIMAGE_FORMAT_DXT2 2
#define QV_BASEIMAGE_FORMAT_DXT3 3
#define QV_BASEIMAGE_FORMAT_DXT4 4
#define QV_BASEIMAGE_FORMAT_DXT5 5
#define QV_BASEIMAGE_FORMAT_BC7_UNORM 6
#define QV_BASEIMAGE_FORMAT_BC7_UNORM_SRGB 7

// How the pixels of an image lie in memory. Packed formats describe a little-endian pixel value by
// channel masks; palette formats (8 bits) describe the palette entry instead; multi-channel formats
// hold channelCount values of channelBits each (red, green, blue, alpha), integer or float.
struct COLOR_FORMAT {
    uint8_t formatCode;
    uint8_t channelCount;
    uint8_t channelBits;
    uint8_t isFloat;
    uint8_t bytesPerPixel;
    uint8_t bitsPerPixel;
    uint8_t unusedShift;
    uint8_t unusedWidth;
    uint8_t redWidth, greenWidth, blueWidth, alphaWidth;
    uint8_t redShift, greenShift, blueShift, alphaShift;
    uint32_t redMask, greenMask, blueMask, alphaMask;
    uint32_t unusedMask;  // set to one whenever a colour is packed for the format
    int32_t maxPaletteIndex;
    uint32_t palette[256];  // bytes blue, green, red, alpha
};
static_assert(sizeof(COLOR_FORMAT) == 1064, "COLOR_FORMAT layout");

struct BASE_IMAGE {
    COLOR_FORMAT format;
    int32_t width;
    int32_t height;
    int32_t pitch;  // 0 for block-compressed images
    uint8_t *pixels;
    int32_t mipCount;       // 0 or 1: one level
    int32_t cubeFaceCount;  // 6 for a cube map, else 0
};

struct COLOR4F {
    float r, g, b, a;
};

// ---- Colour formats ----
int SetupColorFormatARGB8(COLOR_FORMAT *format);
int SetupColorFormatXRGB8(COLOR_FORMAT *format);
int SetupColorFormatRGB24(COLOR_FORMAT *format);
int SetupColorFormatPalette8(COLOR_FORMAT *format);
int SetupColorFormatGray8(COLOR_FORMAT *format);
int SetupColorFormat(COLOR_FORMAT *format, int bitsPerPixel, uint32_t redMask, uint32_t greenMask,
                     uint32_t blueMask, uint32_t alphaMask, int channelCount, int channelBits, int isFloat);
int UpdateColorFormatUnusedMask(COLOR_FORMAT *format);
// Exactly the ARGB8 layout (32 bits, masks 0xFF0000, 0xFF00, 0xFF, 0xFF000000, no unused bits).
bool BaseImage_IsExactARGB8(const COLOR_FORMAT *format);

// ---- Base images ----
int AllocBaseImageARGB8(int width, int height, BASE_IMAGE *image);
int AllocBaseImageXRGB8(int width, int height, BASE_IMAGE *image);
int ReleaseBaseImage(BASE_IMAGE *image);
int CopyBaseImageRect(int srcX, int srcY, int width, int height, int dstX, int dstY, BASE_IMAGE *src,
                      BASE_IMAGE *dst);
int CopyBaseImage(int dstX, int dstY, BASE_IMAGE *src, BASE_IMAGE *dst);
int ZeroBaseImageRect(BASE_IMAGE *image, int x, int y, int width, int height);
int FillBaseImage(BASE_IMAGE *image, int red, int green, int blue, int alpha);
int FillBaseImageRect(BASE_IMAGE *image, int x, int y, int width, int height, int red, int green, int blue,
                      int alpha);
int MakeBaseImageSubView(const BASE_IMAGE *src, int x1, int y1, int x2, int y2, BASE_IMAGE *view);
int FlipBaseImageHorizontal(BASE_IMAGE *image);
// Bytes of pixel data, every mip level and cube face included; -1 for an unknown format code.
int64_t GetBaseImageDataSize(const BASE_IMAGE *image);
// Bytes of one mip level of one face (level 0 of a plain image is pitch x height).
int64_t BaseImage_LevelDataSize(const COLOR_FORMAT *format, int width, int height, int pitch, int level);
int FindBaseImageMaxPaletteIndex(const BASE_IMAGE *image);
int DownsampleHalfBlt(const COLOR_FORMAT *format, void *dst, int dstPitch, const void *src, int srcPitch,
                      int dstX, int dstY, int srcX, int srcY, int srcWidth, int srcHeight);
int BaseImage_Initialize();
int BaseImage_Terminate();

extern uint8_t BaseImage_ClampTable[1280];  // index i + 512 for i from -512 to 767
extern int32_t BaseImage_YuvToRgbTables[5][256];
extern uint8_t BaseImage_PremultiplyTable[65536];    // [c * 256 + a]
extern uint8_t BaseImage_UnpremultiplyTable[65536];  // [c * 256 + a]

// ---- Pixel-format conversion ----
int ConvertColorFormatBlt(void *dst, int dstPitch, const COLOR_FORMAT *dstFormat, const void *src, int srcPitch,
                          const COLOR_FORMAT *srcFormat, const void *alphaPixels, int alphaPitch,
                          const COLOR_FORMAT *alphaFormat, int dstX, int dstY, const RECT *srcRect,
                          int transparentFlag, uint32_t transparentColor, int zeroColorFlag, int alphaFromRedFlag,
                          int paletteRemapFlag);
// The per-pixel rule alone, without the specialised loops (the reference they must agree with).
int ConvertColorFormatBltGeneral(void *dst, int dstPitch, const COLOR_FORMAT *dstFormat, const void *src,
                                 int srcPitch, const COLOR_FORMAT *srcFormat, const void *alphaPixels,
                                 int alphaPitch, const COLOR_FORMAT *alphaFormat, int dstX, int dstY,
                                 const RECT *srcRect, int transparentFlag, uint32_t transparentColor,
                                 int zeroColorFlag, int alphaFromRedFlag);
// Every 32-bit pixel of the rectangle equal to from becomes to (a colour key applied to opaque rows
// in place: a pass that reads and writes only where the key lies).
void ReplacePixels32(uint8_t *pixels, int pitch, int width, int height, uint32_t from, uint32_t to);

// ---- YUV conversion ----
int DecodeNV11ToBaseImage(const void *frame, int yPitch, int height, BASE_IMAGE *image);
int DecodeNV12ToBaseImage(const void *frame, int yPitch, int height, BASE_IMAGE *image);
int DecodeYV12ToBaseImage(const void *frame, int yPitch, int height, BASE_IMAGE *image);
int DecodeYUY2ToBaseImage(const void *frame, int width, int height, BASE_IMAGE *image);
int DecodeUYVYToBaseImage(const void *frame, int width, int height, BASE_IMAGE *image);
int DecodeYVYUToBaseImage(const void *frame, int width, int height, BASE_IMAGE *image);
int SplitNV11Planes(const void *frame, int yPitch, int height, void *yOut, void *uvOut);
int SplitNV12Planes(const void *frame, int yPitch, int height, void *yOut, void *uvOut);
int SplitYV12Planes(const void *frame, int yPitch, int height, void *yOut, void *uvOut);
int SplitYUY2Planes(const void *frame, int width, int height, void *yOut, void *uvOut);
int SplitUYVYPlanes(const void *frame, int width, int height, void *yOut, void *uvOut);
int SplitYVYUPlanes(const void *frame, int width, int height, void *yOut, void *uvOut);

// ---- Block-compressed decoding and premultiplied alpha ----
int DecompressBaseImageDXT(BASE_IMAGE *image, int freeOld);
int PremultiplyBaseImageAlpha(BASE_IMAGE *image);

// ---- Colour packing and pixel access ----
uint32_t PackColorFormatCode(const COLOR_FORMAT *format, int red, int green, int blue, int alpha);
int UnpackColorFormatCode(const COLOR_FORMAT *format, uint32_t code, int *red, int *green, int *blue, int *alpha);
COLOR4F MakeColor4F(COLOR4F *out, float red, float green, float blue, float alpha);
uint32_t PackColorARGB8(int red, int green, int blue, int alpha);
float HalfToFloat(uint32_t half);
uint32_t FloatToHalf(float value);
// The screen colour mode that PackScreenColor and UnpackScreenColor follow: hardware rendering, or
// the software screen's colour depth (16: RGB565, anything else: XRGB8). The graphics front end
// keeps it current; before it starts, colours are made for hardware rendering.
struct SCREEN_COLOR_MODE {
    int hardware;
    int depth;
};
extern SCREEN_COLOR_MODE BaseImage_ScreenColorMode;
uint32_t PackScreenColor(int red, int green, int blue);
int UnpackScreenColor(uint32_t color, int *red, int *green, int *blue);
uint32_t ReadBaseImagePixelARGB8(const BASE_IMAGE *image, int x, int y);
int ReadBaseImagePixel(BASE_IMAGE *image, int x, int y, int *red, int *green, int *blue, int *alpha);
int WriteBaseImagePixel(BASE_IMAGE *image, int x, int y, int red, int green, int blue, int alpha);

// ---- Image files ----
// A loader takes a stream at position 0, the cleared image to fill and a header-only flag; it returns
// 0 when it recognised and loaded its format, else -1 (QV_IMAGE_LOAD_NO_MEMORY when memory ran out)
// having freed what it allocated. The JPEG, PNG and TIFF loaders live in QvUseCLib.
typedef int (*BASE_IMAGE_LOADER)(STREAM_DATA *stream, BASE_IMAGE *image, int headerOnly);
int LoadBmpImage(STREAM_DATA *stream, BASE_IMAGE *image, int headerOnly);
int LoadTgaImage(STREAM_DATA *stream, BASE_IMAGE *image, int headerOnly);
int LoadDdsImage(STREAM_DATA *stream, BASE_IMAGE *image, int headerOnly);
int LoadRawBgraImage(STREAM_DATA *stream, BASE_IMAGE *image, int headerOnly);

struct BASE_IMAGE_LOAD_PARAM {
    FILE_ACCESS_FUNCTIONS fileAccess;
    STREAM_FUNCTIONS fileStream;
    STREAM_FUNCTIONS memoryStream;
    int premultiply;
    int useTransparentColor;
    uint32_t transparentColor;  // 0x00RRGGBB
};

// What the walk over the loaders and the loads built on it give for data that carries the signature
// of a picture format (BMP, JPEG, PNG, DDS, TIFF, raw BGRA) or a TGA header, and that no loader could
// read: a damaged picture, which is not to be tried as anything else. Data that no loader recognises
// gives -1.
#define QV_IMAGE_LOAD_DAMAGED (-2)
// What a loader gives when it recognised its format and memory for the picture could not be had, and
// what the walk and the loads built on it then give: the picture may well be intact, and no other
// loader is tried.
#define QV_IMAGE_LOAD_NO_MEMORY (-3)
// Whether the data starts with a header the TGA loader takes as its own (TGA has no signature).
bool BaseImage_HasTgaHeader(STREAM_DATA *stream);

int InitBaseImageLoadParam(BASE_IMAGE_LOAD_PARAM *param);
int RunImageLoaders(const BASE_IMAGE_LOAD_PARAM *param, STREAM_DATA *stream, BASE_IMAGE *image);
int LoadBaseImageFromSource(const BASE_IMAGE_LOAD_PARAM *param, const wchar_t *path, const void *memoryImage,
                            size_t memorySize, int fromMemory, int makeBitmap, int reverse, int alphaImageFollows,
                            BASE_IMAGE *imageOut, BITMAPINFO **bitmapInfoOut, void **bitsOut);
int LoadBaseImageAndAlpha(const BASE_IMAGE_LOAD_PARAM *param, const wchar_t *path, const void *memoryImage,
                          size_t memorySize, int fromMemory, const void *alphaMemoryImage, size_t alphaMemorySize,
                          int alphaSourceKind, BASE_IMAGE *imageOut, BASE_IMAGE *alphaImageOut, int reverse,
                          int alphaImageFollows);
int MakeAlphaImageFileName(const wchar_t *path, wchar_t *buffer, size_t bufferBytes);

// A picture read a band of rows at a time, top to bottom, into the caller's memory, where its whole
// pixels need never be held. Open gives 0 and the reader for a picture read so (a sequential JPEG),
// 1 for one to load whole (any other; nothing said), -1 when the source does not open. The image
// says the format and size; its pixels are null. Read gives the rows read (fewer at the end), or -1
// when the picture proves damaged, said in the log as a whole load says it.
struct BASE_IMAGE_ROWS;
int OpenBaseImageRows(const BASE_IMAGE_LOAD_PARAM *param, const wchar_t *path, const void *memoryImage,
                      size_t memorySize, int fromMemory, BASE_IMAGE_ROWS **out);
const BASE_IMAGE *BaseImageRows_Image(const BASE_IMAGE_ROWS *rows);
// Once, before the first read: asks for the rows in want's format (null: the picture's own). Gives 1
// when they come so (every pixel opaque, the image's format now want), 0 when they come in the
// picture's own format, -1 when the picture proves damaged (said), QV_IMAGE_LOAD_NO_MEMORY when the
// decoder's memory runs out (said; a read gives the same). A read without it takes the picture's own.
int StartBaseImageRows(BASE_IMAGE_ROWS *rows, const COLOR_FORMAT *want);
int ReadBaseImageRows(BASE_IMAGE_ROWS *rows, uint8_t *into, int pitch, int count);
void CloseBaseImageRows(BASE_IMAGE_ROWS *rows);

// ---- GDI bitmaps ----
int CreateBaseImageFromBitmapInfo(const BITMAPINFO *bitmapInfo, const void *bits, BASE_IMAGE *image, int copy);
int ConvertBaseImageToBitmapInfo(BASE_IMAGE *image, BITMAPINFO *bitmapInfo, void **bits, int forceCopy,
                                 int force24Bit);
HBITMAP CreateDIBGraph(const BITMAPINFO *bitmapInfo, const void *bits);
HBITMAP LoadImageFileToDIB(const wchar_t *path);
HBITMAP LoadImageToDIB(const wchar_t *path, const void *memoryImage, size_t memorySize, int fromMemory);
// Draws any bitmap GDI understands into a new top-down RGB24 image (rare BMP variants).
int BaseImage_ConvertBitmapThroughGdi(const BITMAPINFO *bitmapInfo, const void *bits, BASE_IMAGE *image);
