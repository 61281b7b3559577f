// PNG, JPEG and TIFF loading; the fixtures are written by the libraries themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>

#include "Quvel.h"
#include "QvUseCLib.h"
#include "TestFiles.h"

namespace {

// Every case loads into the same BASE_IMAGE, so each successful load is paired with
// ReleaseBaseImage before the next one overwrites the pixel pointer. A new case has to keep that
// pairing.
TEST(PngLoader, ColourTypes) {
    BASE_IMAGE image;
    PngSpec rgba = {2, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, {1, 2, 3, 4, 5, 6, 7, 8}};
    ASSERT_EQ(LoadWith(LoadPngImage, WritePng(rgba), &image), 0);
    EXPECT_TRUE(BaseImage_IsExactARGB8(&image.format));
    // The second pixel is stored as 5, 6, 7, 8 in R, G, B, A order and must come out with alpha on
    // top: 0x08050607. Reading pixel 1 rather than pixel 0 also checks the step from one pixel to
    // the next.
    EXPECT_EQ(PixelValue(image, 1, 0), 0x08050607u);
    ReleaseBaseImage(&image);

    PngSpec rgb = {2, 1, 8, PNG_COLOR_TYPE_RGB, {1, 2, 3, 4, 5, 6}};
    ASSERT_EQ(LoadWith(LoadPngImage, WritePng(rgb), &image), 0);
    EXPECT_EQ(image.format.bitsPerPixel, 24);
    EXPECT_EQ(PixelValue(image, 0, 0), 0x010203u);
    ReleaseBaseImage(&image);

    PngSpec greyAlpha = {1, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {90, 30}};
    ASSERT_EQ(LoadWith(LoadPngImage, WritePng(greyAlpha), &image), 0);
    // Grey with alpha is widened to 32 bits: grey 90 (0x5A) is repeated in all three colour
    // channels and alpha 30 (0x1E) goes on top.
    EXPECT_EQ(PixelValue(image, 0, 0), 0x1E5A5A5Au);
    ReleaseBaseImage(&image);

    // Low-depth grey is scaled to 8 bits, leftmost pixel first.
    PngSpec grey1 = {10, 1, 1, PNG_COLOR_TYPE_GRAY, {0xA0, 0x40}};
    ASSERT_EQ(LoadWith(LoadPngImage, WritePng(grey1), &image), 0);
    EXPECT_EQ(image.format.bytesPerPixel, 1);
    // 0xA0 is 10100000 and only the top two bits of 0x40 (01) belong to the ten-pixel row, so
    // pixels 0, 2 and 9 are white and the last six bits are padding.
    EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + 10),
              (std::vector<uint8_t>{255, 0, 255, 0, 0, 0, 0, 0, 0, 255}));
    ReleaseBaseImage(&image);
    PngSpec grey2 = {4, 1, 2, PNG_COLOR_TYPE_GRAY, {0x1B}};
    ASSERT_EQ(LoadWith(LoadPngImage, WritePng(grey2), &image), 0);
    // 0x1B is 00 01 10 11, the samples 0 to 3. Scaling to 8 bits multiplies by 85, so 3 reaches
    // 255 exactly.
    EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + 4), (std::vector<uint8_t>{0, 85, 170, 255}));
    ReleaseBaseImage(&image);

    // Packed palette indexes come out one a byte, leftmost first.
    PngSpec nibbles = {3, 1, 4, PNG_COLOR_TYPE_PALETTE, {0x12, 0x00}};
    nibbles.palette = {{0, 0, 0}, {1, 1, 1}, {2, 2, 2}};
    ASSERT_EQ(LoadWith(LoadPngImage, WritePng(nibbles), &image), 0);
    // Palette indexes must not be scaled the way grey samples are, or they would point at other
    // entries. 0x12 gives 1 and 2, the high nibble of 0x00 gives 0, and its low nibble is row
    // padding.
    EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + 3), (std::vector<uint8_t>{1, 2, 0}));
    ReleaseBaseImage(&image);

    // 16-bit samples come out as their high bytes; interlaced files too.
    PngSpec deep = {2, 2, 16, PNG_COLOR_TYPE_RGB, {}};
    // 2 x 2 pixels of three 16-bit samples need 24 bytes, and the largest value, 230, still fits a
    // byte. Pixel (1, 1) starts at byte 18, so its high bytes are bytes 18, 20 and 22: 180, 200
    // and 220.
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
    // The row skips index 3 but uses 4, so the five-entry palette has two entries beyond the three
    // given alphas, one of them used by a pixel.
    palette.palette = {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {1, 2, 3}, {4, 5, 6}};
    palette.transparentAlphas = {0, 128, 200};
    ASSERT_EQ(LoadWith(LoadPngImage, WritePng(palette), &image), 0);
    EXPECT_EQ(image.format.alphaMask, 0xFF000000u);
    // An alpha of 0 must not wipe the colour: 10, 20, 30 stays as 0x0A141E under a zero top byte.
    EXPECT_EQ(image.format.palette[0], 0x000A141Eu);
    EXPECT_EQ(image.format.palette[1] >> 24, 128u);
    EXPECT_EQ(image.format.palette[3] >> 24, 255u);
    EXPECT_EQ(image.format.palette[4], 0xFF040506u);
    // Transparency lives in the palette entries, so the pixels remain indexes and are not expanded
    // to 32 bits.
    EXPECT_EQ(image.pixels[3], 4);
    ReleaseBaseImage(&image);

    // Transparency colours match exactly, at 8 and at 16 bits per sample.
    PngSpec rgb = {2, 1, 8, PNG_COLOR_TYPE_RGB, {1, 2, 3, 1, 2, 4}};
    rgb.hasTransparentColor = true;
    rgb.transparentColor.red = 1;
    rgb.transparentColor.green = 2;
    rgb.transparentColor.blue = 3;
    ASSERT_EQ(LoadWith(LoadPngImage, WritePng(rgb), &image), 0);
    // The pixel that matches keeps its colour and gets alpha 0; the other one, differing by 1 in
    // blue, becomes opaque. A 24-bit source therefore grows an alpha channel as soon as it has a
    // transparent colour.
    EXPECT_EQ(PixelValue(image, 0, 0), 0x00010203u);
    EXPECT_EQ(PixelValue(image, 1, 0), 0xFF010204u);
    ReleaseBaseImage(&image);
    // The two pixels differ only in the low byte of red, 0x1234 against 0x1235. The match has to
    // be made on the full 16-bit samples, because after reduction to high bytes both pixels are
    // 0x12569A and both would turn transparent.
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
    // Grey with a transparent colour can't stay one byte per pixel, so it also comes out as 32
    // bits: 7 is opaque, while 8 matches and gets alpha 0.
    EXPECT_EQ(PixelValue(image, 0, 0), 0xFF070707u);
    EXPECT_EQ(PixelValue(image, 1, 0), 0x00080808u);
    ReleaseBaseImage(&image);
}

TEST(PngLoader, CutShortOrNotPng) {
    PngSpec rgb = {8, 8, 8, PNG_COLOR_TYPE_RGB, std::vector<uint8_t>(192, 9)};
    std::vector<uint8_t> file = WritePng(rgb);
    BASE_IMAGE image;
    // The three lengths stop the reader at different stages: 8 bytes are the signature alone, 40
    // end just after the 33 bytes of signature and header chunk, and the longest loses the 12-byte
    // end chunk with the 8 bytes before it. Each must fail with no pixels left, so nothing is
    // released here.
    for (size_t keep : {file.size() - 20, size_t(40), size_t(8)}) {
        EXPECT_EQ(LoadWith(LoadPngImage, std::vector<uint8_t>(file.begin(), file.begin() + static_cast<long>(keep)), &image), -1);
        EXPECT_EQ(image.pixels, nullptr);
    }
    // Byte 1 is the P of the PNG signature. The rest of the file is intact, so the signature check
    // alone decides this case.
    file[1] = 'Q';
    EXPECT_EQ(LoadWith(LoadPngImage, file, &image), -1);
}

// ---- JPEG fixtures ----

TEST(JpegLoader, ComponentsAndDamage) {
    BASE_IMAGE image;
    ASSERT_EQ(LoadWith(LoadJpegImage, WriteJpeg(8, 8, 1, JCS_GRAYSCALE, std::vector<uint8_t>(64, 100)), &image), 0);
    EXPECT_EQ(image.format.bytesPerPixel, 1);
    EXPECT_EQ(image.format.palette[100], 0x646464u);
    // JPEG is lossy, so decoded samples are compared within a small tolerance. The fixtures with a
    // tolerance of 2 or 3 are flat colours, which keeps the coding error that small.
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
    // With a last argument of 1, the load reports the size but leaves no pixels, so there is
    // nothing to release. Clearing the width first keeps the 16 from the previous load from
    // passing the check.
    image.width = 0;
    ASSERT_EQ(LoadWith(LoadJpegImage, file, &image, 1), 0);
    width = image.width;
    EXPECT_EQ(width, 16);
    EXPECT_EQ(image.pixels, nullptr);

    // Cut in the middle of its scan data, it still loads to its full size.
    std::vector<uint8_t> noise;
    // Noise compresses badly, so nearly all of the file is scan data and a cut at three quarters
    // falls inside it. The largest product, 12287 * 7919, still fits an int.
    for (int i = 0; i < 64 * 64 * 3; ++i) noise.push_back(static_cast<uint8_t>((i * 7919) % 251));
    std::vector<uint8_t> whole = WriteJpeg(64, 64, 3, JCS_RGB, noise);
    ASSERT_EQ(LoadWith(LoadJpegImage, whole, &image), 0);
    std::vector<uint8_t> firstRow(image.pixels, image.pixels + 64 * 3);
    ReleaseBaseImage(&image);
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<long>(whole.size() * 3 / 4));
    ASSERT_EQ(LoadWith(LoadJpegImage, cut, &image), 0);
    EXPECT_EQ(image.height, 64);
    // Scan data runs from top to bottom, so the first pixel row is decoded before the cut is
    // reached and must equal the one from the whole file.
    EXPECT_EQ(std::vector<uint8_t>(image.pixels, image.pixels + 64 * 3), firstRow);
    ReleaseBaseImage(&image);

    std::vector<uint8_t> cmyk;
    // With K at 255, the other three samples pass through unchanged as red, green and blue. 200,
    // 100, 50 is therefore expected back as 50, 100, 200 in the blue-first pixel order.
    for (int i = 0; i < 64; ++i) cmyk.insert(cmyk.end(), {200, 100, 50, 255});
    ASSERT_EQ(LoadWith(LoadJpegImage, WriteJpeg(8, 8, 4, JCS_CMYK, cmyk), &image), 0);
    EXPECT_EQ(image.format.bitsPerPixel, 24);
    EXPECT_NEAR(image.pixels[0], 50, 3);
    EXPECT_NEAR(image.pixels[1], 100, 3);
    EXPECT_NEAR(image.pixels[2], 200, 3);
    ReleaseBaseImage(&image);

    // A lone marker byte, a frame header that stops after its length, and the first 30 bytes of a
    // good file all end before any scan data. Unlike the cut above, there is no picture to keep,
    // so the load must fail.
    for (const std::vector<uint8_t> &bad : {std::vector<uint8_t>{0xFF}, std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xC0, 0, 4},
                                            std::vector<uint8_t>(file.begin(), file.begin() + 30)}) {
        EXPECT_EQ(LoadWith(LoadJpegImage, bad, &image), -1);
        EXPECT_EQ(image.pixels, nullptr);
    }
    EXPECT_EQ(LoadWith(LoadJpegImage, {0x89, 'P'}, &image), -1);
}

// A progressive image far beyond libjpeg's memory limit keeps its coefficients in the backing store.
TEST(JpegMemoryLayer, LargeProgressiveImage) {
    const int width = 2048, height = 1536;
    std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The divisors keep the gradients within a byte: 2047 / 8, 1535 / 6 and 3582 / 14 all
            // give 255. Slow gradients also compress closely enough for the tolerance of 6 further
            // down.
            uint8_t *p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
            p[0] = static_cast<uint8_t>(x / 8);
            p[1] = static_cast<uint8_t>(y / 6);
            p[2] = static_cast<uint8_t>((x + y) / 14);
        }
    std::vector<uint8_t> file = WriteJpeg(width, height, 3, JCS_RGB, rgb, true);
    // Taken before the first load and compared after the last, so the count covers the complete
    // and the cut file together.
    int blocksBefore = Memory_GetBlockCount();
    BASE_IMAGE image;
    ASSERT_EQ(LoadWith(LoadJpegImage, file, &image), 0);
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    int worst = 0;
    // Steps of 37 and 41 are odd, so the samples fall on every row and column position of the 8 x
    // 8 coding blocks without visiting all three million pixels. The index 2 - c turns the
    // blue-first result back to the source's red-first order.
    for (int y = 0; y < height; y += 37)
        for (int x = 0; x < width; x += 41)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(image.pixels[y * image.pitch + x * 3 + c] -
                                                 rgb[(static_cast<size_t>(y) * width + x) * 3 + 2 - c]));
    EXPECT_LE(worst, 6);
    ReleaseBaseImage(&image);
    // A cut progressive file fails or loads, and gives back every block either way.
    std::vector<uint8_t> cut(file.begin(), file.begin() + static_cast<long>(file.size() / 2));
    if (LoadWith(LoadJpegImage, cut, &image) == 0) ReleaseBaseImage(&image);
    EXPECT_EQ(Memory_GetBlockCount(), blocksBefore);
}

// The library's struct must stay the first member: cinfo->err points at pub, and the functions
// below cast that pointer back to StoreErrors to reach the jump buffer.
struct StoreErrors {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

// libjpeg requires that error_exit does not return, so control goes back to the setjmp in
// ReadRaises, which then returns true.
void StoreErrorExit(j_common_ptr cinfo) { longjmp(reinterpret_cast<StoreErrors *>(cinfo->err)->jump, 1); }

// setjmp gives 0 when it is called directly, and the read runs. If the read raises an error,
// setjmp returns a second time with 1. The buffer is armed again on each call because a jump is
// valid only while the function that called setjmp is still running.
bool ReadRaises(j_common_ptr cinfo, JpegBackingStore *store, void *buffer, long offset, long count) {
    if (setjmp(reinterpret_cast<StoreErrors *>(cinfo->err)->jump) != 0) return true;
    store->read(cinfo, store, buffer, offset, count);
    return false;
}

TEST(JpegMemoryLayer, BackingStore) {
    jpeg_decompress_struct cinfo;
    StoreErrors errors;
    // jpeg_std_error fills the whole struct with defaults and returns it, so the replacement of
    // error_exit has to come after it, and before the first call that may raise an error.
    cinfo.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = StoreErrorExit;
    jpeg_create_decompress(&cinfo);
    j_common_ptr common = reinterpret_cast<j_common_ptr>(&cinfo);
    EXPECT_EQ(jpeg_mem_init(common), 1000000);
    EXPECT_EQ(jpeg_mem_available(common, 1, 1, 0), static_cast<size_t>(cinfo.mem->max_memory_to_use));
    // The limit minus what is already allocated would be -5 here. In an unsigned size_t that would
    // wrap to a huge amount, so the answer has to stop at 0.
    EXPECT_EQ(jpeg_mem_available(common, 1, 1, static_cast<size_t>(cinfo.mem->max_memory_to_use) + 5), 0u);

    // Counted after jpeg_create_decompress, so anything the decompressor itself holds is in both
    // counts and only the store's blocks can make a difference.
    int blocksBefore = Memory_GetBlockCount();
    JpegBackingStore store;
    jpeg_open_backing_store(common, &store, 0);
    // Blocks written in a growing sequence, then one rewritten inside, all read back.
    const long chunk = 70000;
    std::vector<uint8_t> data(chunk), back(chunk);
    // The store was opened with a size of 0, so these 40 writes, 2,800,000 bytes together, have to
    // make it grow. Each chunk is filled with its own number, so a chunk lost or misplaced while
    // growing would show up below.
    for (long k = 0; k < 40; ++k) {
        std::fill(data.begin(), data.end(), static_cast<uint8_t>(k));
        store.write(common, &store, data.data(), k * chunk, chunk);
    }
    // The two bounds tie the capacity to the data: at least the 2,800,000 bytes written and less
    // than twice that.
    EXPECT_GE(store.memory.capacity, static_cast<size_t>(40 * chunk));
    EXPECT_LT(store.memory.capacity, static_cast<size_t>(80 * chunk));
    std::fill(data.begin(), data.end(), 0xEE);
    store.write(common, &store, data.data(), 5 * chunk + 3, 100);
    // Chunks 0 and 39 are the two ends of the store. Chunk 5 was rewritten from byte 3 to 102
    // only, so its last byte must still be 5.
    for (long k : {0L, 5L, 39L}) {
        store.read(common, &store, back.data(), k * chunk, chunk);
        EXPECT_EQ(back[chunk - 1], k);
    }
    store.read(common, &store, back.data(), 5 * chunk + 3, 100);
    EXPECT_EQ(back[0], 0xEE);
    // Reads past what was written, and negative offsets, raise libjpeg's error.
    for (long offset : {40 * chunk - 10, -1L}) EXPECT_TRUE(ReadRaises(common, &store, back.data(), offset, 20)) << offset;
    store.close(common, &store);
    EXPECT_EQ(store.memory.buffer, nullptr);
    EXPECT_EQ(Memory_GetBlockCount(), blocksBefore);
    jpeg_destroy_decompress(&cinfo);
}

TEST(TiffLoader, StripsAndDamage) {
    const int width = 3, height = 5;
    std::vector<uint8_t> rgb;
    // Pixel i holds i, 2i and 7, so a swapped row, column or channel gives a different value.
    for (int i = 0; i < width * height; ++i) rgb.insert(rgb.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(2 * i), 7});
    // Two rows per strip split five rows into 2, 2 and 1, with a short last strip. 100 rows per
    // strip exceeds the height, and only the five real rows may be read.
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

// A strip that libtiff cannot decode fails the load; it never becomes blank pixels.
TEST(TiffLoader, UndecodableStripsFailTheLoad) {
    SetLogOutput(0);
    const int width = 16, height = 8;
    std::vector<uint8_t> rgb;
    for (int i = 0; i < width * height; ++i) rgb.insert(rgb.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i * 3), 9});
    const int blocksBefore = Memory_GetBlockCount();
    // An unknown compression number in the directory entry of tag 259.
    std::vector<uint8_t> unknown = WriteTiff(width, height, 4, rgb);
    bool patched = false;
    // Entry of tag 259 (0x0103), type 3, count 1 and value 1, which means uncompressed. Only the
    // value is replaced, by 0x3039, so the rest of the directory stays valid.
    for (size_t i = 10; i + 12 <= unknown.size() && !patched; i += 2) {
        if (unknown[i] == 0x03 && unknown[i + 1] == 0x01 && unknown[i + 2] == 3 && unknown[i + 4] == 1 && unknown[i + 8] == 1) {
            unknown[i + 8] = 0x39;
            unknown[i + 9] = 0x30;
            patched = true;
        }
    }
    // If the search found nothing, the file would still be intact, and the later failure check
    // would say nothing about compression.
    ASSERT_TRUE(patched);
    // LZW strips whose codes are damaged.
    std::vector<uint8_t> lzw = WriteTiff(width, height, 4, rgb, COMPRESSION_LZW);
    // The first strip is taken to start right after the 8-byte header. Its first two bytes stay,
    // because they hold the 9-bit clear code that opens an LZW strip, and the codes after it are
    // overwritten.
    for (size_t i = 8 + 2; i < 8 + 40; ++i) lzw[i] = static_cast<uint8_t>(0xFF - i);
    BASE_IMAGE image;
    ASSERT_EQ(LoadWith(LoadTiffImage, WriteTiff(width, height, 4, rgb, COMPRESSION_LZW), &image), 0);
    // Pixel (5, 7) is number 7 * 16 + 5 = 117, with green 351 % 256 = 95, and lies in the second
    // strip. This proves that intact LZW loads, so the refusal below comes from the damage.
    EXPECT_EQ(PixelValue(image, 5, 7), 0xFF000000u | 117u << 16 | (117u * 3 % 256) << 8 | 9);
    ReleaseBaseImage(&image);
    for (const auto &file : {unknown, lzw}) {
        EXPECT_EQ(LoadWith(LoadTiffImage, file, &image), -1);
        EXPECT_EQ(image.pixels, nullptr);
    }
    EXPECT_EQ(Memory_GetBlockCount(), blocksBefore);
    SetLogOutput(1);
}

TEST(DamagedFiles, LibraryLoadersNeverCrashOrLeak) {
    SetLogOutput(0);
    // Five 4-bit indexes take 20 bits, so each row fills 3 bytes and ends in a padding nibble. The
    // highest index is 5, the last of the six palette entries, so the undamaged file is valid.
    PngSpec palette = {5, 3, 4, PNG_COLOR_TYPE_PALETTE, {0x12, 0x34, 0x50, 0x01, 0x23, 0x40, 0x44, 0x44, 0x40}};
    palette.palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}, {13, 14, 15}, {16, 17, 18}};
    palette.transparentAlphas = {0, 128};
    ExpectSurvivesDamage(WritePng(palette), 11);
    // 3 x 2 pixels of three 16-bit samples make the 36 bytes. Interlacing and 16-bit reduction are
    // both in play while the file is being damaged.
    PngSpec rgb16 = {3, 2, 16, PNG_COLOR_TYPE_RGB, std::vector<uint8_t>(36, 0x81)};
    rgb16.interlaced = true;
    ExpectSurvivesDamage(WritePng(rgb16), 12);
    std::vector<uint8_t> noise;
    for (int i = 0; i < 16 * 8 * 3; ++i) noise.push_back(static_cast<uint8_t>(i * 97));
    ExpectSurvivesDamage(WriteJpeg(16, 8, 3, JCS_RGB, noise), 13);
    std::vector<uint8_t> rgb(4 * 3 * 3, 9);
    // Three rows at two per strip give a full strip and a short one.
    ExpectSurvivesDamage(WriteTiff(4, 3, 2, rgb), 14);
    SetLogOutput(1);
}

}  // namespace
