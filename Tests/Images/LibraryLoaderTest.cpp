// PNG, JPEG and TIFF loading; the fixtures are written by the libraries themselves.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include "Quvel.h"
#include "QvUseCLib.h"
#include "TestImages.h"

namespace {

// ---- PNG fixtures ----

struct PngSpec {
    int width, height, bitDepth, colorType;
    std::vector<uint8_t> rows;  // packed rows as the file holds them
    std::vector<png_color> palette;
    std::vector<uint8_t> transparentAlphas;
    bool hasTransparentColor = false;
    png_color_16 transparentColor = {};
    bool interlaced = false;
};

void AppendBytes(png_structp png, png_bytep data, png_size_t length) {
    auto *out = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

std::vector<uint8_t> WritePng(const PngSpec &spec) {
    std::vector<uint8_t> file;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(png, &file, AppendBytes, nullptr);
    png_set_IHDR(png, info, spec.width, spec.height, spec.bitDepth, spec.colorType,
                 spec.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!spec.palette.empty()) png_set_PLTE(png, info, spec.palette.data(), static_cast<int>(spec.palette.size()));
    if (!spec.transparentAlphas.empty())
        png_set_tRNS(png, info, spec.transparentAlphas.data(), static_cast<int>(spec.transparentAlphas.size()), nullptr);
    if (spec.hasTransparentColor) png_set_tRNS(png, info, nullptr, 0, &spec.transparentColor);
    png_write_info(png, info);
    size_t rowBytes = spec.rows.size() / spec.height;
    std::vector<png_bytep> rows;
    for (int y = 0; y < spec.height; ++y) rows.push_back(const_cast<png_bytep>(spec.rows.data() + y * rowBytes));
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return file;
}

TEST(PngLoader, ColourTypes) {
    BASE_IMAGE image;
    PngSpec rgba = {2, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, {1, 2, 3, 4, 5, 6, 7, 8}};
    ASSERT_EQ(LoadWith(LoadPngImage, WritePng(rgba), &image), 0);
    EXPECT_TRUE(BaseImage_IsExactARGB8(&image.format));
    EXPECT_EQ(PixelValue(image, 1, 0), 0x08050607u);
    ReleaseBaseImage(&image);

    PngSpec rgb = {2, 1, 8, PNG_COLOR_TYPE_RGB, {1, 2, 3, 4, 5, 6}};
    ASSERT_EQ(LoadWith(LoadPngImage, WritePng(rgb), &image), 0);
    EXPECT_EQ(image.format.bitsPerPixel, 24);
    EXPECT_EQ(PixelValue(image, 0, 0), 0x010203u);
    ReleaseBaseImage(&image);

    PngSpec greyAlpha = {1, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {90, 30}};
    ASSERT_EQ(LoadWith(LoadPngImage, WritePng(greyAlpha), &image), 0);
    EXPECT_EQ(PixelValue(image, 0, 0), 0x1E5A5A5Au);
    ReleaseBaseImage(&image);

    // Low-depth grey is scaled to 8 bits, leftmost pixel first.
    PngSpec grey1 = {10, 1, 1, PNG_COLOR_TYPE_GRAY, {0xA0, 0x40}};
    ASSERT_EQ(LoadWith(LoadPngImage, WritePng(grey1), &image), 0);
    EXPECT_EQ(image.format.bytesPerPixel, 1);
    EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + 10),
              (std::vector<uint8_t>{255, 0, 255, 0, 0, 0, 0, 0, 0, 255}));
    ReleaseBaseImage(&image);
    PngSpec grey2 = {4, 1, 2, PNG_COLOR_TYPE_GRAY, {0x1B}};
    ASSERT_EQ(LoadWith(LoadPngImage, WritePng(grey2), &image), 0);
    EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + 4), (std::vector<uint8_t>{0, 85, 170, 255}));
    ReleaseBaseImage(&image);

    // Packed palette indexes come out one a byte, leftmost first.
    PngSpec nibbles = {3, 1, 4, PNG_COLOR_TYPE_PALETTE, {0x12, 0x00}};
    nibbles.palette = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    ASSERT_EQ(LoadWith(LoadPngImage, WritePng(nibbles), &image), 0);
    EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + 3), (std::vector<uint8_t>{1, 2, 0}));
    ReleaseBaseImage(&image);

    // 16-bit samples come out as their high bytes; interlaced files too.
    PngSpec deep = {2, 2, 16, PNG_COLOR_TYPE_RGB, {}};
    for (int i = 0; i < 24; ++i) deep.rows.push_back(static_cast<uint8_t>(i * 10));
    deep.interlaced = true;
    ASSERT_EQ(LoadWith(LoadPngImage, WritePng(deep), &image), 0);
    EXPECT_EQ(PixelValue(image, 1, 1), uint32_t(180) << 16 | uint32_t(200) << 8 | 220);
    ReleaseBaseImage(&image);
}

TEST(PngLoader, Transparency) {
    BASE_IMAGE image;
    // A palette with three tRNS entries: those alphas, 255 for the other palette entries.
    PngSpec palette = {4, 1, 8, PNG_COLOR_TYPE_PALETTE, {0, 1, 2, 4}};
    palette.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {1, 2, 3}, {4, 5, 6}};
    palette.transparentAlphas = {0, 128, 200};
    ASSERT_EQ(LoadWith(LoadPngImage, WritePng(palette), &image), 0);
    EXPECT_EQ(image.format.alphaMask, 0xFF000000u);
    EXPECT_EQ(image.format.palette[0], 0x000A141Eu);
    EXPECT_EQ(image.format.palette[1] >> 24, 128u);
    EXPECT_EQ(image.format.palette[3] >> 24, 255u);
    EXPECT_EQ(image.format.palette[4], 0xFF040506u);
    EXPECT_EQ(image.pixels[3], 4);
    ReleaseBaseImage(&image);

    // Transparency colours match exactly, at 8 and at 16 bits per sample.
    PngSpec rgb = {2, 1, 8, PNG_COLOR_TYPE_RGB, {1, 2, 3, 1, 2, 4}};
    rgb.hasTransparentColor = true;
    rgb.transparentColor.red = 1;
    rgb.transparentColor.green = 2;
    rgb.transparentColor.blue = 3;
    ASSERT_EQ(LoadWith(LoadPngImage, WritePng(rgb), &image), 0);
    EXPECT_EQ(PixelValue(image, 0, 0), 0x00010203u);
    EXPECT_EQ(PixelValue(image, 1, 0), 0xFF010204u);
    ReleaseBaseImage(&image);
    PngSpec rgb16 = {2, 1, 16, PNG_COLOR_TYPE_RGB, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0x12, 0x35, 0x56, 0x78, 0x9A, 0xBC}};
    rgb16.hasTransparentColor = true;
    rgb16.transparentColor.red = 0x1234;
    rgb16.transparentColor.green = 0x5678;
    rgb16.transparentColor.blue = 0x9ABC;
    ASSERT_EQ(LoadWith(LoadPngImage, WritePng(rgb16), &image), 0);
    EXPECT_EQ(PixelValue(image, 0, 0) >> 24, 0u);
    EXPECT_EQ(PixelValue(image, 1, 0) >> 24, 255u);  // same high bytes, other colour
    ReleaseBaseImage(&image);
    PngSpec grey = {2, 1, 8, PNG_COLOR_TYPE_GRAY, {7, 8}};
    grey.hasTransparentColor = true;
    grey.transparentColor.gray = 8;
    ASSERT_EQ(LoadWith(LoadPngImage, WritePng(grey), &image), 0);
    EXPECT_EQ(PixelValue(image, 0, 0), 0xFF070707u);
    EXPECT_EQ(PixelValue(image, 1, 0), 0x00080808u);
    ReleaseBaseImage(&image);
}

TEST(PngLoader, CutShortOrNotPng) {
    PngSpec rgb = {8, 8, 8, PNG_COLOR_TYPE_RGB, std::vector<uint8_t>(192, 9)};
    std::vector<uint8_t> file = WritePng(rgb);
    BASE_IMAGE image;
    for (size_t keep : {file.size() - 20, size_t(40), size_t(8)}) {
        EXPECT_EQ(LoadWith(LoadPngImage, std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(keep)), &image), -1);
        EXPECT_EQ(image.pixels, nullptr);
    }
    file[1] = 'Q';
    EXPECT_EQ(LoadWith(LoadPngImage, file, &image), -1);
}

// ---- JPEG fixtures ----

std::vector<uint8_t> WriteJpeg(int width, int height, int components, J_COLOR_SPACE space, const std::vector<uint8_t> &pixels) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = components;
    cinfo.in_color_space = space;
    jpeg_set_defaults(&cinfo);
    if (space == JCS_CMYK) jpeg_set_colorspace(&cinfo, JCS_CMYK);
    jpeg_set_quality(&cinfo, 100, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels.data() + cinfo.next_scanline * width * components);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    std::vector<uint8_t> file(buffer, buffer + size);
    jpeg_destroy_compress(&cinfo);
    free(buffer);
    return file;
}

TEST(JpegLoader, ComponentsAndDamage) {
    BASE_IMAGE image;
    ASSERT_EQ(LoadWith(LoadJpegImage, WriteJpeg(8, 8, 1, JCS_GRAYSCALE, std::vector<uint8_t>(64, 100)), &image), 0);
    EXPECT_EQ(image.format.bytesPerPixel, 1);
    EXPECT_EQ(image.format.palette[100], 0x646464u);
    EXPECT_NEAR(image.pixels[9], 100, 2);
    ReleaseBaseImage(&image);

    std::vector<uint8_t> red;
    for (int i = 0; i < 16 * 16; ++i) red.insert(red.end(), {250, 10, 20});
    std::vector<uint8_t> file = WriteJpeg(16, 16, 3, JCS_RGB, red);
    ASSERT_EQ(LoadWith(LoadJpegImage, file, &image), 0);
    EXPECT_EQ(image.format.bitsPerPixel, 24);
    EXPECT_EQ(image.pitch, 48);
    EXPECT_NEAR(image.pixels[0], 20, 3);   // blue first
    EXPECT_NEAR(image.pixels[2], 250, 3);  // red last
    ReleaseBaseImage(&image);
    int width = -1;
    image.width = 0;
    ASSERT_EQ(LoadWith(LoadJpegImage, file, &image, 1), 0);
    width = image.width;
    EXPECT_EQ(width, 16);
    EXPECT_EQ(image.pixels, nullptr);

    // Cut in the middle of its scan data, it still loads to its full size.
    std::vector<uint8_t> noise;
    for (int i = 0; i < 64 * 64 * 3; ++i) noise.push_back(static_cast<uint8_t>((i * 7919) % 251));
    std::vector<uint8_t> whole = WriteJpeg(64, 64, 3, JCS_RGB, noise);
    ASSERT_EQ(LoadWith(LoadJpegImage, whole, &image), 0);
    std::vector<uint8_t> firstRow(image.pixels, image.pixels + 64 * 3);
    ReleaseBaseImage(&image);
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 3 / 4));
    ASSERT_EQ(LoadWith(LoadJpegImage, cut, &image), 0);
    EXPECT_EQ(image.height, 64);
    EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + 64 * 3), firstRow);
    ReleaseBaseImage(&image);

    std::vector<uint8_t> cmyk;
    for (int i = 0; i < 64; ++i) cmyk.insert(cmyk.end(), {200, 100, 50, 255});
    ASSERT_EQ(LoadWith(LoadJpegImage, WriteJpeg(8, 8, 4, JCS_CMYK, cmyk), &image), 0);
    EXPECT_EQ(image.format.bitsPerPixel, 24);
    EXPECT_NEAR(image.pixels[0], 50, 3);
    EXPECT_NEAR(image.pixels[1], 100, 3);
    EXPECT_NEAR(image.pixels[2], 200, 3);
    ReleaseBaseImage(&image);

    for (const std::vector<uint8_t> &bad : {std::vector<uint8_t>{0xFF}, std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xC0, 0, 4},
                                            std::vector<uint8_t>(file.begin(), file.begin() + 30)}) {
        EXPECT_EQ(LoadWith(LoadJpegImage, bad, &image), -1);
        EXPECT_EQ(image.pixels, nullptr);
    }
    EXPECT_EQ(LoadWith(LoadJpegImage, {0x89, 'P'}, &image), -1);
}

// ---- TIFF fixtures ----

// Strips of rowsPerStrip rows, or one 16 x 16 tile when rowsPerStrip is 0.
std::vector<uint8_t> WriteTiff(int width, int height, uint32_t rowsPerStrip, const std::vector<uint8_t> &rgb) {
    const char *name = "fixture.tif";
    TIFF *tiff = TIFFOpen(name, "w");
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    if (rowsPerStrip != 0) {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        for (int y = 0; y < height; ++y)
            TIFFWriteScanline(tiff, const_cast<uint8_t *>(rgb.data() + y * width * 3), static_cast<uint32_t>(y), 0);
    } else {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, 16);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, 16);
        std::vector<uint8_t> tile(16 * 16 * 3, 0);
        for (int y = 0; y < height && y < 16; ++y)
            std::memcpy(&tile[y * 16 * 3], rgb.data() + y * width * 3, static_cast<size_t>(width) * 3);
        TIFFWriteEncodedTile(tiff, 0, tile.data(), static_cast<tmsize_t>(tile.size()));
    }
    TIFFClose(tiff);
    std::ifstream in(name, std::ios::binary);
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    std::remove(name);
    return file;
}

TEST(TiffLoader, StripsAndDamage) {
    const int width = 3, height = 5;
    std::vector<uint8_t> rgb;
    for (int i = 0; i < width * height; ++i) rgb.insert(rgb.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(2 * i), 7});
    for (uint32_t rowsPerStrip : {2u, 100u}) {
        BASE_IMAGE image;
        ASSERT_EQ(LoadWith(LoadTiffImage, WriteTiff(width, height, rowsPerStrip, rgb), &image), 0) << rowsPerStrip;
        EXPECT_TRUE(BaseImage_IsExactARGB8(&image.format));
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                uint32_t i = static_cast<uint32_t>(y * width + x);
                EXPECT_EQ(PixelValue(image, x, y), 0xFF000000u | i << 16 | (2 * i) << 8 | 7) << x << "," << y;
            }
        ReleaseBaseImage(&image);
    }
    std::vector<uint8_t> file = WriteTiff(width, height, 2, rgb);
    BASE_IMAGE image;
    EXPECT_EQ(LoadWith(LoadTiffImage, std::vector<uint8_t>(file.begin(), file.begin() + 20), &image), -1);
    EXPECT_EQ(image.pixels, nullptr);
    // Rows per strip of 0 is refused.
    for (size_t i = 8; i + 12 <= file.size(); i += 2) {
        if (file[i] == 0x16 && file[i + 1] == 0x01 && (file[i + 2] == 3 || file[i + 2] == 4) && file[i + 4] == 1) {
            std::memset(&file[i + 8], 0, 4);
            break;
        }
    }
    EXPECT_EQ(LoadWith(LoadTiffImage, file, &image), -1);
    EXPECT_EQ(image.pixels, nullptr);
    EXPECT_EQ(LoadWith(LoadTiffImage, {'I', 'M', 0, 0}, &image), -1);
    // Tiled files are not read (strips only), and nothing is left allocated.
    EXPECT_EQ(LoadWith(LoadTiffImage, WriteTiff(width, height, 0, rgb), &image), -1);
    EXPECT_EQ(image.pixels, nullptr);
}

TEST(DamagedFiles, LibraryLoadersNeverCrashOrLeak) {
    SetLogOutput(0);
    PngSpec palette = {5, 3, 4, PNG_COLOR_TYPE_PALETTE, {0x12, 0x34, 0x50, 0x01, 0x23, 0x40, 0x44, 0x44, 0x40}};
    palette.palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {13, 14, 15}, {16, 17, 18}};
    palette.transparentAlphas = {0, 128};
    ExpectSurvivesDamage(WritePng(palette), 11);
    PngSpec rgb16 = {3, 2, 16, PNG_COLOR_TYPE_RGB, std::vector<uint8_t>(36, 0x81)};
    rgb16.interlaced = true;
    ExpectSurvivesDamage(WritePng(rgb16), 12);
    std::vector<uint8_t> noise;
    for (int i = 0; i < 16 * 8 * 3; ++i) noise.push_back(static_cast<uint8_t>(i * 97));
    ExpectSurvivesDamage(WriteJpeg(16, 8, 3, JCS_RGB, noise), 13);
    std::vector<uint8_t> rgb(4 * 3 * 3, 9);
    ExpectSurvivesDamage(WriteTiff(4, 3, 2, rgb), 14);
    SetLogOutput(1);
}

}  // namespace
