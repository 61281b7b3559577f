// The load pipeline (loader walk, options, alpha companions) and the GDI bitmap functions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "QvLog.h"
#include "QvMemory.h"
#include "QvWinAPI.h"
#include "TestFiles.h"

namespace {

// Plain C files standing in for the library's file-access layer.
FILE *AsFile(uintptr_t handle) { return reinterpret_cast<FILE *>(handle); }
// The three int parameters of the library's open signature are ignored here. A failed _wfopen
// gives a null pointer, which becomes handle 0, and CountingOpen relies on that.
uintptr_t TestOpen(const wchar_t *path, int, int, int) { return reinterpret_cast<uintptr_t>(_wfopen(path, L"rb")); }
int TestClose(uintptr_t file) { return std::fclose(AsFile(file)) == 0 ? 0 : -1; }
int64_t TestTell(uintptr_t file) { return _ftelli64(AsFile(file)); }
int TestSeek(uintptr_t file, int64_t offset, int origin) {
    // Origin 1 is the current position and 2 the end; all other values count from the start. The
    // result is folded to 0 or -1.
    return _fseeki64(AsFile(file), offset, origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET) == 0 ? 0 : -1;
}
size_t TestRead(void *buffer, size_t size, size_t count, uintptr_t file) { return std::fread(buffer, size, count, AsFile(file)); }
// feof turns true only after a read has tried to pass the end, so standing exactly at the last
// byte still reports 0.
int TestEof(uintptr_t file) { return std::feof(AsFile(file)) ? -1 : 0; }
int TestIdle(uintptr_t) { return 1; }

// Files opened through CountingOpen, or the lambda in ApplicationFileFunctions, and not yet closed
// through CountingClose. The count is shared by the tests of this file, so a handle leaked in one
// test also upsets the zero checks of later ones.
int g_openFiles = 0;
uintptr_t CountingOpen(const wchar_t *path, int a, int b, int c) {
    uintptr_t file = TestOpen(path, a, b, c);
    // Adds 1 only for a real handle, so the attempts to open a missing companion or image leave
    // the count alone.
    g_openFiles += file != 0;
    return file;
}
int CountingClose(uintptr_t file) {
    --g_openFiles;
    return TestClose(file);
}

// Starts from the library's defaults and replaces both function tables. Only closes made through
// fileAccess.Close lower g_openFiles, because the stream table ends with the plain TestClose.
BASE_IMAGE_LOAD_PARAM Params() {
    BASE_IMAGE_LOAD_PARAM param;
    InitBaseImageLoadParam(&param);
    param.fileAccess.Open = CountingOpen;
    param.fileAccess.Close = CountingClose;
    param.fileStream = {TestTell, TestSeek, TestRead, TestEof, TestIdle, TestClose};
    return param;
}

// Mode "wb" truncates, so a file left by an earlier run is replaced. Inside this namespace the
// name hides the Win32 function WriteFile.
void WriteFile(const wchar_t *path, const std::vector<uint8_t> &bytes) {
    FILE *file = _wfopen(path, L"wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// Loads from memory: the path is null, the flag after the size is 1, and the 0 that follows asks
// for a BASE_IMAGE rather than the BITMAPINFO pair that BitmapOutput requests.
int LoadMemory(const BASE_IMAGE_LOAD_PARAM &param, const std::vector<uint8_t> &file, BASE_IMAGE *image,
               int reverse = 0, int alphaFollows = 0) {
    // Cleared first, so that a caller can check for null pixels after a failed load.
    std::memset(image, 0, sizeof *image);
    return LoadBaseImageFromSource(&param, nullptr, file.data(), file.size(), 1, 0, reverse, alphaFollows, image,
                                   nullptr, nullptr);
}

// The third file is a TGA written by hand: 18 header bytes with depth 24 and descriptor 0x20, then
// the pixel as blue 0x30, green 0x20, red 0x10. All three files therefore hold the colour
// 0x102030.
TEST(Pipeline, WalksTheLoadersFromTheStart) {
    BASE_IMAGE_LOAD_PARAM param = Params();
    // Each format reaches its own loader after the earlier ones refused it.
    const std::vector<std::vector<uint8_t>> files = {
        Bmp24(1, 1, {0x102030}),
        RawBgra(1, 1, {0x40102030}),
        Bytes().u8(0).u8(0).u8(2).zeros(9).u16(1).u16(1).u8(24).u8(0x20).u8(0x30).u8(0x20).u8(0x10).data,
    };
    for (const auto &file : files) {
        BASE_IMAGE image;
        ASSERT_EQ(LoadMemory(param, file, &image), 0);
        int r = 0, g = 0, b = 0;
        ReadBaseImagePixel(&image, 0, 0, &r, &g, &b, nullptr);
        EXPECT_EQ(r << 16 | g << 8 | b, 0x102030);
        ReleaseBaseImage(&image);
    }
    BASE_IMAGE image;
    // Plain text is refused by every loader, so the walk runs off its end and returns -1.
    EXPECT_EQ(LoadMemory(param, {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'}, &image), -1);
    EXPECT_EQ(image.pixels, nullptr);
}

TEST(Pipeline, TransparentColourAndPremultiply) {
    BASE_IMAGE_LOAD_PARAM param = Params();
    param.premultiply = 1;
    param.useTransparentColor = 1;
    param.transparentColor = 0xFF00FF;
    // The second pixel differs from the key by one step of blue, which shows that the key must
    // match exactly.
    std::vector<uint8_t> keyed = Bmp24(3, 1, {0xFF00FF, 0xFF00FE, 0x123456});
    BASE_IMAGE image;
    ASSERT_EQ(LoadMemory(param, keyed, &image), 0);
    // The source has 24 bits and no room for alpha, so applying the key has to produce a 32-bit
    // image. The matching pixel ends as 0 in all four bytes, the others get alpha 0xFF.
    EXPECT_TRUE(BaseImage_IsExactARGB8(&image.format));
    EXPECT_EQ(PixelValue(image, 0, 0), 0u);
    EXPECT_EQ(PixelValue(image, 1, 0), 0xFFFF00FEu);
    EXPECT_EQ(PixelValue(image, 2, 0), 0xFF123456u);
    ReleaseBaseImage(&image);
    // With an alpha image to come the colour stays as it is.
    ASSERT_EQ(LoadMemory(param, keyed, &image, 0, 1), 0);
    EXPECT_EQ(image.format.bitsPerPixel, 24);
    EXPECT_EQ(PixelValue(image, 0, 0), 0xFF00FFu);
    ReleaseBaseImage(&image);
    // An image with alpha is premultiplied; the reverse flag mirrors it.
    ASSERT_EQ(LoadMemory(param, RawBgra(2, 1, {0x80C86432, 0xFF010203}), &image, 1), 0);
    // Mirroring puts the second source pixel first. Its alpha is 0xFF, so premultiplying leaves
    // its colour unchanged.
    EXPECT_EQ(PixelValue(image, 0, 0), 0xFF010203u);
    // Alpha 0x80 is 128 of 255, so red 200 becomes 100 (0x64), green 100 becomes 50 (0x32) and
    // blue 50 becomes 25 (0x19).
    EXPECT_EQ(PixelValue(image, 1, 0), 0x80643219u);
    ReleaseBaseImage(&image);
}

// The "_a" goes in front of the last '.' of the whole path, or at the end when there is none. A
// dot in a directory name counts too, as the "data.old" case shows.
TEST(Pipeline, AlphaFileNames) {
    struct Case {
        const wchar_t *path, *expected;
    } cases[] = {{L"data\\image.png", L"data\\image_a.png"}, {L"data\\image", L"data\\image_a"},
                 {L"data.old\\image", L"data_a.old\\image"}, {L"", L"_a"}};
    for (const Case &c : cases) {
        wchar_t buffer[64];
        ASSERT_EQ(MakeAlphaImageFileName(c.path, buffer, sizeof buffer), 0);
        EXPECT_EQ(std::wstring(buffer), c.expected);
    }
    wchar_t small[6];
    // The size is in bytes: "abcd_a.e" needs 9 characters with its terminator, which would fit a
    // count of 12 but not the 12 bytes of this buffer.
    EXPECT_EQ(MakeAlphaImageFileName(L"abcd.e", small, sizeof small), -1);
    // On failure the buffer holds an empty string, not a shortened name.
    EXPECT_EQ(small[0], 0);
}

// Runs through the results of LoadBaseImageAndAlpha: 0 when both images load, 1 when only the
// colour image does, and -1 when the colour image itself is missing. Only images that were loaded
// are released.
TEST(Pipeline, ColourAndAlphaImages) {
    BASE_IMAGE_LOAD_PARAM param = Params();
    std::vector<uint8_t> colour = Bmp24(1, 1, {0x112233});
    WriteFile(L"sprite.bmp", colour);
    // A companion left over from an interrupted run would turn the first result from 1 into 0.
    std::remove("sprite_a.bmp");
    BASE_IMAGE image, alpha;
    EXPECT_EQ(LoadBaseImageAndAlpha(&param, L"sprite.bmp", nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, 0, 1), 1);
    EXPECT_EQ(PixelValue(image, 0, 0), 0x112233u);
    ReleaseBaseImage(&image);
    WriteFile(L"sprite_a.bmp", Bmp24(1, 1, {0x808080}));
    EXPECT_EQ(LoadBaseImageAndAlpha(&param, L"sprite.bmp", nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, 0, 1), 0);
    EXPECT_EQ(PixelValue(alpha, 0, 0), 0x808080u);
    ReleaseBaseImage(&image);
    ReleaseBaseImage(&alpha);
    std::vector<uint8_t> alphaBytes = Bmp24(1, 1, {0x404040});
    // With memory sources there is no name to derive a companion from, so the alpha image comes
    // from a second buffer with its own size and flag.
    EXPECT_EQ(LoadBaseImageAndAlpha(&param, nullptr, colour.data(), colour.size(), 1, alphaBytes.data(),
                                    alphaBytes.size(), 1, &image, &alpha, 0, 1),
              0);
    EXPECT_EQ(PixelValue(alpha, 0, 0), 0x404040u);
    ReleaseBaseImage(&image);
    ReleaseBaseImage(&alpha);
    EXPECT_EQ(LoadBaseImageAndAlpha(&param, L"missing.bmp", nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, 0, 1), -1);
    EXPECT_EQ(g_openFiles, 0);  // every file opened was closed
    std::remove("sprite.bmp");
    std::remove("sprite_a.bmp");
}

// Asks for a BITMAPINFO and its bits in place of a BASE_IMAGE. The two are separate blocks, and
// the caller frees each with QV_FREE.
TEST(Pipeline, BitmapOutput) {
    BASE_IMAGE_LOAD_PARAM param = Params();
    std::vector<uint8_t> file = Bmp24(3, 2, {1, 2, 3, 4, 5, 6});
    BITMAPINFO *info = nullptr;
    void *bits = nullptr;
    ASSERT_EQ(LoadBaseImageFromSource(&param, nullptr, file.data(), file.size(), 1, 1, 0, 0, nullptr, &info, &bits), 0);
    EXPECT_EQ(info->bmiHeader.biBitCount, 24);
    // A negative height marks the rows as top-down.
    EXPECT_EQ(info->bmiHeader.biHeight, -2);
    // Three pixels take 9 bytes, padded to 12, so byte 12 is the first of the second row: the blue
    // of pixel value 4.
    EXPECT_EQ(static_cast<uint8_t *>(bits)[12], 4);
    QV_FREE(info);
    QV_FREE(bits);

    // Here the result is a GDI handle that owns its bits, so it goes back through DeleteObject and
    // not QV_FREE.
    HBITMAP bitmap = LoadImageToDIB(nullptr, file.data(), file.size(), 1);
    ASSERT_NE(bitmap, nullptr);
    BITMAP described = {};
    WinAPI.GetObjectA(bitmap, sizeof described, &described);
    EXPECT_EQ(described.bmWidth, 3);
    EXPECT_EQ(described.bmHeight, 2);
    // One row length into the bits lies the second picture row, so this DIB is top-down as well.
    EXPECT_EQ(static_cast<uint8_t *>(described.bmBits)[described.bmWidthBytes], 4);
    WinAPI.DeleteObject(bitmap);
    EXPECT_EQ(LoadImageToDIB(nullptr, "xx", 2, 1), nullptr);
}

// ---- GDI bitmaps ----

struct Info {
    // Laid out like a BITMAPINFO with room for a full 8-bit colour table, so that it can be cast
    // to BITMAPINFO. The same space after the header holds the three masks of a BI_BITFIELDS
    // bitmap.
    BITMAPINFOHEADER header;
    RGBQUAD colours[256];
};

// A negative height makes the bitmap top-down. The colour table and biClrUsed stay zero, so tests
// that need colours or masks fill them in afterwards.
Info MakeInfo(int width, int height, int bits, DWORD compression) {
    Info info = {};
    info.header.biSize = sizeof info.header;
    info.header.biWidth = width;
    info.header.biHeight = height;
    info.header.biPlanes = 1;
    info.header.biBitCount = static_cast<WORD>(bits);
    info.header.biCompression = compression;
    return info;
}

// The result tells who owns the pixels. With 0 the image points into the caller's bits and must
// not be released; with 1 it has pixels of its own and needs ReleaseBaseImage.
TEST(GdiBitmaps, FromBitmapInfo) {
    Info rgb = MakeInfo(3, -2, 24, BI_RGB);
    uint8_t bits[24] = {1, 2, 3};
    BASE_IMAGE image;
    ASSERT_EQ(CreateBaseImageFromBitmapInfo(reinterpret_cast<BITMAPINFO *>(&rgb), bits, &image, 0), 0);
    EXPECT_EQ(image.pixels, bits);
    // DIB rows are padded to a multiple of 4 bytes: 3 pixels of 3 bytes make 9, rounded up to 12.
    // The 24-byte array holds exactly two such rows.
    EXPECT_EQ(image.pitch, 12);
    EXPECT_EQ(image.format.bitsPerPixel, 24);
    // The last argument forces a copy even though this layout could be used in place.
    ASSERT_EQ(CreateBaseImageFromBitmapInfo(reinterpret_cast<BITMAPINFO *>(&rgb), bits, &image, 1), 1);
    EXPECT_NE(image.pixels, bits);
    EXPECT_EQ(PixelValue(image, 0, 0), 0x030201u);
    ReleaseBaseImage(&image);

    Info fields = MakeInfo(2, -1, 16, BI_BITFIELDS);
    const uint32_t masks[3] = {0xF800, 0x07E0, 0x001F};
    // The masks sit directly after the header, where a palette bitmap has its colours.
    std::memcpy(fields.colours, masks, sizeof masks);
    ASSERT_EQ(CreateBaseImageFromBitmapInfo(reinterpret_cast<BITMAPINFO *>(&fields), bits, &image, 0), 0);
    EXPECT_EQ(image.format.greenWidth, 6);
    EXPECT_EQ(image.format.redShift, 11);
    // Widths 5, 6 and 5 use up all 16 bits, so nothing is left over.
    EXPECT_EQ(image.format.unusedMask, 0u);

    Info x32 = MakeInfo(1, -1, 32, BI_RGB);
    ASSERT_EQ(CreateBaseImageFromBitmapInfo(reinterpret_cast<BITMAPINFO *>(&x32), bits, &image, 0), 0);
    // In a 32-bit BI_RGB bitmap the top byte is not alpha, so it is reported as unused.
    EXPECT_EQ(image.format.unusedMask, 0xFF000000u);

    // A bottom-up palette bitmap is drawn by GDI into top-down 24 bits.
    Info palette = MakeInfo(2, 2, 8, BI_RGB);
    palette.colours[1] = {0x30, 0x20, 0x10, 0};
    palette.colours[2] = {0x60, 0x50, 0x40, 0};
    // Rows of two indexes are padded to 4 bytes, and the bottom row comes first in memory. The
    // index 2 row is therefore the top one.
    uint8_t indexes[8] = {1, 1, 0, 0, 2, 2, 0, 0};
    ASSERT_EQ(CreateBaseImageFromBitmapInfo(reinterpret_cast<BITMAPINFO *>(&palette), indexes, &image, 0), 1);
    EXPECT_EQ(image.format.bitsPerPixel, 24);
    // RGBQUAD stores blue first, so {0x60, 0x50, 0x40} reads as the pixel value 0x405060.
    EXPECT_EQ(PixelValue(image, 0, 0), 0x405060u);
    EXPECT_EQ(PixelValue(image, 1, 1), 0x102030u);
    ReleaseBaseImage(&image);
}

// As in the other direction, 1 means that the bits are a new block for the caller to free and 0
// that they are the image's own pixels.
TEST(GdiBitmaps, ToBitmapInfo) {
    Info info;
    void *bits = nullptr;
    BASE_IMAGE argb;
    ASSERT_EQ(AllocBaseImageARGB8(2, 1, &argb), 0);
    FillBaseImage(&argb, 1, 2, 3, 4);
    ASSERT_EQ(ConvertBaseImageToBitmapInfo(&argb, reinterpret_cast<BITMAPINFO *>(&info), &bits, 0, 0), 1);
    EXPECT_EQ(info.header.biBitCount, 24);
    // Fill values 1, 2, 3, 4 are red, green, blue and alpha. The 24-bit output stores blue first
    // and drops the alpha.
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t *>(bits), static_cast<uint8_t *>(bits) + 6),
              (std::vector<uint8_t>{3, 2, 1, 3, 2, 1}));
    QV_FREE(bits);
    ReleaseBaseImage(&argb);

    // A grey row of 8 bytes already meets the 4-byte row rule and is shared, while a row of 6 has
    // to be copied into rows of 8.
    for (int width : {8, 6}) {
        TestImage grey(MakeFormat("Gray8"), width, 2);
        std::memset(grey.bytes.data(), 9, grey.bytes.size());
        int result = ConvertBaseImageToBitmapInfo(&grey.image, reinterpret_cast<BITMAPINFO *>(&info), &bits, 0, 0);
        EXPECT_EQ(info.header.biBitCount, 8);
        // The colour table is a grey ramp in which entry n has the value n.
        EXPECT_EQ(info.colours[5].rgbBlue, 5);
        if (width == 8) {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(bits, grey.image.pixels);
        } else {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(static_cast<uint8_t *>(bits)[8], 9);  // rows of 8 bytes
            // Bytes 6 and 7 pad the first row and are zero rather than leftover memory.
            EXPECT_EQ(static_cast<uint8_t *>(bits)[7], 0);
            QV_FREE(bits);
        }
    }
    TestImage grey(MakeFormat("Gray8"), 4, 1);
    // Width 4 would qualify for sharing as 8-bit grey, but the last argument of 1 asks for 24 bits
    // and so forces a conversion.
    ASSERT_EQ(ConvertBaseImageToBitmapInfo(&grey.image, reinterpret_cast<BITMAPINFO *>(&info), &bits, 0, 1), 1);
    EXPECT_EQ(info.header.biBitCount, 24);
    QV_FREE(bits);
}

TEST(GdiBitmaps, DibSections) {
    // An 8-bit source with a short colour table: only its own entries are copied.
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[2];
    } shortTable = {};
    shortTable.header = MakeInfo(2, -1, 8, BI_RGB).header;
    // Tells the reader that the table stops after two entries. A zero here would stand for all
    // 256, far beyond the end of this struct.
    shortTable.header.biClrUsed = 2;
    shortTable.colours[1] = {0x33, 0x22, 0x11, 0};
    uint8_t indexes[4] = {1, 0, 0, 0};
    HBITMAP bitmap = CreateDIBGraph(reinterpret_cast<BITMAPINFO *>(&shortTable), indexes);
    ASSERT_NE(bitmap, nullptr);
    DIBSECTION section = {};
    // Given the size of a DIBSECTION, GetObject also fills in dsBm.bmBits, through which the
    // copied pixels are checked.
    WinAPI.GetObjectA(bitmap, sizeof section, &section);
    EXPECT_EQ(section.dsBm.bmBitsPixel, 8);
    EXPECT_EQ(static_cast<uint8_t *>(section.dsBm.bmBits)[0], 1);
    WinAPI.DeleteObject(bitmap);

    Info rgb = MakeInfo(1, 1, 24, BI_RGB);
    uint8_t pixel[4] = {7, 8, 9, 0};
    bitmap = CreateDIBGraph(reinterpret_cast<BITMAPINFO *>(&rgb), pixel);
    ASSERT_NE(bitmap, nullptr);
    WinAPI.GetObjectA(bitmap, sizeof section, &section);
    EXPECT_EQ(section.dsBm.bmBitsPixel, 24);
    EXPECT_EQ(static_cast<uint8_t *>(section.dsBm.bmBits)[2], 9);
    WinAPI.DeleteObject(bitmap);
}

}  // namespace

// ---- Plain files through the library's own file access ----

namespace {

// The log is shut down before its file is read. When Log.txt does not exist the stream yields
// nothing and the result is an empty string.
std::string ReadLog() {
    Log_Shutdown();
    std::ifstream file("Log.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Writes each wchar_t low byte first, so the result can be searched for in the raw bytes of the
// log. L"a" becomes the bytes 0x61 0x00.
std::string Utf16(const std::wstring &text) {
    std::string bytes;
    for (wchar_t c : text) bytes += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};
    return bytes;
}

BASE_IMAGE_LOAD_PARAM LibraryParams() {
    BASE_IMAGE_LOAD_PARAM param;
    InitBaseImageLoadParam(&param);
    return param;
}

// The parameters are made anew on each call, so the load uses whatever file functions are selected
// at that moment.
int LoadFile(const wchar_t *path, BASE_IMAGE *image) {
    BASE_IMAGE_LOAD_PARAM param = LibraryParams();
    std::memset(image, 0, sizeof *image);
    return LoadBaseImageFromSource(&param, path, nullptr, 0, 0, 0, 0, 0, image, nullptr, nullptr);
}

// A smooth opaque picture, so that JPEG's chroma subsampling stays within a small tolerance.
constexpr int kWidth = 16, kHeight = 8;
// Within 16 x 8 pixels red runs from 30 to 150, green from 40 to 124 and blue from 200 down to
// 112. A larger picture could push a channel out of its byte and spoil its neighbours.
uint32_t PictureRgb(int x, int y) { return uint32_t(30 + x * 8) << 16 | uint32_t(40 + y * 12) << 8 | uint32_t(200 - x * 4 - y * 4); }

std::vector<uint8_t> PictureBytes(int channels, bool bgr) {
    std::vector<uint8_t> bytes;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            uint32_t c = PictureRgb(x, y);
            uint8_t r = static_cast<uint8_t>(c >> 16), g = static_cast<uint8_t>(c >> 8), b = static_cast<uint8_t>(c);
            if (bgr) bytes.insert(bytes.end(), {b, g, r});
            else bytes.insert(bytes.end(), {r, g, b});
            if (channels == 4) bytes.push_back(0xFF);
        }
    return bytes;
}

TEST(FileSources, OnePictureInEveryFormat) {
    std::vector<uint32_t> rgb, argb;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            rgb.push_back(PictureRgb(x, y));
            argb.push_back(0xFF000000u | PictureRgb(x, y));
        }
    const struct Case {
        const wchar_t *path;
        std::vector<uint8_t> file;
        // The largest difference allowed in a channel: 0 for formats that keep the pixels exactly,
        // more for JPEG, which is lossy.
        int tolerance;
    } cases[] = {
        {L"picture.bmp", Bmp24(kWidth, kHeight, rgb), 0},
        {L"picture.tga", Tga(2, kWidth, kHeight, 24, 0x20, PictureBytes(3, true)), 0},
        {L"picture.dds", Dds(0x1007, kWidth, kHeight, 0, 0, 0x41, 0, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}, 0x1000, 0,
                             PictureBytes(4, true)),
         0},
        {L"picture.png", WritePng({kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PictureBytes(3, false)}), 0},
        {L"picture.jpg", WriteJpeg(kWidth, kHeight, 3, JCS_RGB, PictureBytes(3, false)), 12},
        {L"picture.tif", WriteTiff(kWidth, kHeight, 3, PictureBytes(3, false)), 0},
        {L"picture.raw", RawBgra(kWidth, kHeight, argb), 0},
    };
    // Taken before the first load, so a block leaked by either path of a format shows up in the
    // final comparison.
    int blocksBefore = Memory_GetBlockCount();
    for (const Case &c : cases) {
        WriteFile(c.path, c.file);
        BASE_IMAGE image;
        ASSERT_EQ(LoadFile(c.path, &image), 0) << c.path;
        ASSERT_EQ(image.width, kWidth);
        ASSERT_EQ(image.height, kHeight);
        int worst = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                int r = -1, g = -1, b = -1;
                ASSERT_EQ(ReadBaseImagePixel(&image, x, y, &r, &g, &b, nullptr), 0);
                uint32_t want = PictureRgb(x, y);
                worst = std::max({worst, std::abs(r - int(want >> 16)), std::abs(g - int((want >> 8) & 0xFF)),
                                  std::abs(b - int(want & 0xFF))});
            }
        EXPECT_LE(worst, c.tolerance) << c.path;
        ReleaseBaseImage(&image);

        // The GDI path reads the same file into a DIB section of the picture's size.
        HBITMAP bitmap = LoadImageFileToDIB(c.path);
        ASSERT_NE(bitmap, nullptr) << c.path;
        DIBSECTION section = {};
        WinAPI.GetObjectA(bitmap, sizeof section, &section);
        EXPECT_EQ(section.dsBm.bmWidth, kWidth);
        EXPECT_EQ(section.dsBm.bmHeight, kHeight);
        WinAPI.DeleteObject(bitmap);
        DeleteFileW(c.path);
    }
    EXPECT_EQ(Memory_GetBlockCount(), blocksBefore);  // every file closed, every block freed
}

// A JPEG of many read pieces: from a file it comes in pieces, from memory in one go where it lies;
// both give libjpeg's own pixels, and a copy cut short in memory still ends as a whole picture.
TEST(FileSources, AJpegOfManyPiecesGivesTheSamePixelsFromAFileAndFromMemory) {
    constexpr int width = 256, height = 200;
    std::vector<uint8_t> noise;
    // Noise compresses badly, which keeps the JPEG above the size checked below. The largest
    // product is about 1.2 billion and still fits an int.
    for (int i = 0; i < width * height * 3; ++i) noise.push_back(static_cast<uint8_t>((i * 7919 + i / 97) % 251));
    const std::vector<uint8_t> file = WriteJpeg(width, height, 3, JCS_RGB, noise);
    ASSERT_GT(file.size(), 65536u);  // three pieces of a file read
    std::vector<uint8_t> expected(static_cast<size_t>(width) * height * 3);
    DecodeJpegRows(file, expected.data(), static_cast<size_t>(width) * 3, JCS_EXT_BGR);

    WriteFile(L"pieces.jpg", file);
    BASE_IMAGE fromFile, fromMemory, cut;
    ASSERT_EQ(LoadFile(L"pieces.jpg", &fromFile), 0);
    DeleteFileW(L"pieces.jpg");
    BASE_IMAGE_LOAD_PARAM param = LibraryParams();
    ASSERT_EQ(LoadBaseImageFromSource(&param, nullptr, file.data(), file.size(), 1, 0, 0, 0, &fromMemory, nullptr, nullptr), 0);
    for (const BASE_IMAGE *image : {&fromFile, &fromMemory}) {
        // A row of 256 pixels is 768 bytes, already a multiple of 4, so the rows have no padding
        // and the whole picture can be compared in one run.
        ASSERT_EQ(image->pitch, width * 3);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image->pixels)) << (image == &fromFile ? "file" : "memory");
    }
    // Only half of the bytes are passed, yet the load has to succeed at full height. Just the
    // first 8 rows are compared, since the rows after the cut have no data to match.
    ASSERT_EQ(LoadBaseImageFromSource(&param, nullptr, file.data(), file.size() / 2, 1, 0, 0, 0, &cut, nullptr, nullptr), 0);
    EXPECT_EQ(cut.height, height);
    EXPECT_TRUE(std::equal(expected.begin(), expected.begin() + width * 3 * 8, cut.pixels));  // the first rows
    for (BASE_IMAGE *image : {&fromFile, &fromMemory, &cut}) ReleaseBaseImage(image);
}

TEST(FileSources, AlphaCompanionFile) {
    // The companion is named from the last '.' of the path: here the file's own extension.
    ASSERT_TRUE(CreateDirectoryW(L"set.v2", nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    WriteFile(L"set.v2\\hero.png", WritePng({2, 1, 8, PNG_COLOR_TYPE_RGB, {10, 20, 30, 40, 50, 60}}));
    WriteFile(L"set.v2\\hero_a.png", WritePng({2, 1, 8, PNG_COLOR_TYPE_GRAY, {0x80, 0xFF}}));
    BASE_IMAGE_LOAD_PARAM param = LibraryParams();
    int blocksBefore = Memory_GetBlockCount();
    BASE_IMAGE image, alpha;
    ASSERT_EQ(LoadBaseImageAndAlpha(&param, L"set.v2\\hero.png", nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, 0, 1), 0);
    EXPECT_EQ(PixelValue(image, 1, 0), 0x28323Cu);
    // The grey PNG stays at one byte per pixel, so its first byte is the alpha of the first pixel.
    EXPECT_EQ(alpha.format.bytesPerPixel, 1);
    EXPECT_EQ(alpha.pixels[0], 0x80);
    ReleaseBaseImage(&image);
    ReleaseBaseImage(&alpha);
    // Without the companion the colour image still loads.
    DeleteFileW(L"set.v2\\hero_a.png");
    EXPECT_EQ(LoadBaseImageAndAlpha(&param, L"set.v2\\hero.png", nullptr, 0, 0, nullptr, 0, 0, &image, &alpha, 0, 1), 1);
    ReleaseBaseImage(&image);
    EXPECT_EQ(Memory_GetBlockCount(), blocksBefore);
    DeleteFileW(L"set.v2\\hero.png");
    // Windows removes only empty directories, so both pictures must be deleted first.
    RemoveDirectoryW(L"set.v2");
}

TEST(FileSources, ApplicationFileFunctions) {
    // The load parameters take the file functions active when they are made.
    static int narrowOpens = 0;
    APP_FILE_FUNCTIONS app = {};
    app.Open = [](const char *path, int, int, int) {
        ++narrowOpens;
        ++g_openFiles;
        return reinterpret_cast<uintptr_t>(std::fopen(path, "rb"));
    };
    app.Close = CountingClose;
    app.Tell = TestTell;
    app.Seek = TestSeek;
    app.Read = TestRead;
    app.Eof = TestEof;
    app.IdleCheck = TestIdle;
    WriteFile(L"app.tga", Tga(2, 2, 1, 24, 0x20, {1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(File_SelectAccessFunctions(&app), 0);
    BASE_IMAGE image;
    EXPECT_EQ(LoadFile(L"app.tga", &image), 0);
    // The load above is checked with EXPECT, so this call still runs when it fails. An ASSERT
    // would leave the test with these functions still selected for later ones.
    File_SelectAccessFunctions(nullptr);
    EXPECT_EQ(narrowOpens, 1);
    EXPECT_EQ(g_openFiles, 0);  // closed through the application's function
    EXPECT_EQ(PixelValue(image, 1, 0), 0x060504u);
    ReleaseBaseImage(&image);
    DeleteFileW(L"app.tga");
}

// A missing file (the alpha picture beside every loaded one, mostly) and data that no loader knows (a
// movie, perhaps) are their callers' to report: the pipeline writes nothing for them.
TEST(FileSources, MissingOrUnknownFilesFailAndAreLeftToTheCallersToReport) {
    WriteFile(L"notes.png", {'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't'});
    DeleteFileW(L"absent.png");
    int blocksBefore = Memory_GetBlockCount();
    for (const wchar_t *path : {L"absent.png", L"notes.png"}) {
        // Called for its shutdown of the log, with the text thrown away, so that Log.txt can be
        // deleted and each path starts with no old entries.
        ReadLog();
        DeleteFileW(L"Log.txt");
        BASE_IMAGE image;
        EXPECT_EQ(LoadFile(path, &image), -1) << path;
        EXPECT_EQ(image.pixels, nullptr);
        EXPECT_EQ(LoadImageFileToDIB(path), nullptr);
        // The log is searched for the path in its UTF-16 bytes. A log that was never created also
        // passes, as it reads as empty.
        EXPECT_EQ(ReadLog().find(Utf16(path)), std::string::npos) << path;
    }
    EXPECT_EQ(Memory_GetBlockCount(), blocksBefore);
    DeleteFileW(L"notes.png");
}

}  // namespace
