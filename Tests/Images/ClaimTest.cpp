// Headers held against the bytes their files have: a picture is allocated only once the file can
// hold it, and a picture whose claims are true loads straight into its pixels.
#include <gtest/gtest.h>

#include "ClaimFiles.h"
#include "QvUseCLib.h"

namespace {

constexpr uint64_t kMiB = 1024 * 1024;

void WriteFile(const wchar_t *path, const std::vector<uint8_t> &bytes) {
    FILE *file = _wfopen(path, L"wb");
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

// The whole pipeline, from memory or through the library's file access.
int Load(const std::vector<uint8_t> &file, BASE_IMAGE *image, const wchar_t *path = nullptr) {
    BASE_IMAGE_LOAD_PARAM param;
    InitBaseImageLoadParam(&param);
    std::memset(image, 0, sizeof *image);
    if (path == nullptr)
        return LoadBaseImageFromSource(&param, nullptr, file.data(), file.size(), 1, 0, 0, 0, image, nullptr, nullptr);
    WriteFile(path, file);
    const int result = LoadBaseImageFromSource(&param, path, nullptr, 0, 0, 0, 0, 0, image, nullptr, nullptr);
    DeleteFileW(path);
    return result;
}

// A 2000 x 1000 32-bit TGA stored bottom-up and right to left: a red first value, then repeat
// packets of 128 pixels that run on from row to row, blue for the first half of the values and green
// for the second.
std::vector<uint8_t> PacketTga() {
    Bytes body;
    body.u8(0x00).u32(0xFFFF0000u);
    const uint32_t pixels = 2000 * 1000;
    for (uint32_t at = 1; at < pixels;) {
        const uint32_t n = pixels - at < 128 ? pixels - at : 128;
        body.u8(0x80 | (n - 1)).u32(at < pixels / 2 ? 0xFF0000FFu : 0xFF00FF00u);
        at += n;
    }
    return Tga(10, 2000, 1000, 32, 0x10, body.data);
}

TEST(HeaderClaims, PicturesWhoseClaimsAreTrueLoadStraightIntoTheirPixels) {
    SetLogOutput(0);
    // Packets that run on from row to row, mirrored and bottom-up, from memory and from a file.
    const std::vector<uint8_t> tga = PacketTga();
    for (const wchar_t *path : {static_cast<const wchar_t *>(nullptr), L"packets.tga"}) {
        BASE_IMAGE image;
        LoadPeak peak;
        ASSERT_EQ(Load(tga, &image, path), 0);
        const uint64_t decoded = GetBaseImageDataSize(&image);
        EXPECT_EQ(decoded, 2000u * 1000 * 4);
        EXPECT_LE(peak.Taken(), decoded + tga.size() + kMiB) << "the picture and the packets, once";
        EXPECT_EQ(PixelValue(image, 1999, 999), 0xFFFF0000u);  // the file's first value
        EXPECT_EQ(PixelValue(image, 1998, 999), 0xFF0000FFu);
        EXPECT_EQ(PixelValue(image, 0, 500), 0xFF0000FFu);
        EXPECT_EQ(PixelValue(image, 0, 499), 0xFF00FF00u);  // the last file rows are the top ones
        EXPECT_EQ(PixelValue(image, 0, 0), 0xFF00FF00u);
        ReleaseBaseImage(&image);
    }
    // Stored rows from a file come a band at a time: bottom-up and right to left as from memory.
    std::vector<uint8_t> stored;
    for (int i = 0; i < 300 * 300; ++i) stored.insert(stored.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 7});
    const std::vector<uint8_t> storedTga = Tga(2, 300, 300, 24, 0x10, stored);
    BASE_IMAGE fromMemory, fromFile;
    ASSERT_EQ(Load(storedTga, &fromMemory), 0);
    ASSERT_EQ(Load(storedTga, &fromFile, L"stored.tga"), 0);
    EXPECT_EQ(PixelValue(fromMemory, 299, 299), 0x070000u);  // file value 0
    EXPECT_EQ(PixelValue(fromMemory, 0, 0), uint32_t(0x07) << 16 | uint32_t((300 * 299 + 299) & 0xFFFF));
    EXPECT_EQ(std::memcmp(fromMemory.pixels, fromFile.pixels, 300 * 300 * 3), 0);
    ReleaseBaseImage(&fromMemory);
    ReleaseBaseImage(&fromFile);

    // A 1-bit picture in deflated strips: 16 MB of pixels from a few hundred bytes, with no strip
    // buffer beside the picture.
    const std::vector<uint8_t> bilevel = WriteBilevelTiff(2048, 2048, 256);
    ASSERT_LT(bilevel.size(), 4096u);
    BASE_IMAGE white;
    LoadPeak bilevelPeak;
    ASSERT_EQ(Load(bilevel, &white), 0);
    EXPECT_LE(bilevelPeak.Taken(), uint64_t(GetBaseImageDataSize(&white)) + kMiB);
    EXPECT_EQ(PixelValue(white, 2047, 2047), 0xFFFFFFFFu);
    ReleaseBaseImage(&white);

    // A mip chain that ends early is allocated for the levels the file has, not the chain's claim.
    std::vector<uint8_t> chain = Dds(0x2100F, 1024, 1024, 4096, 11, 4, 22, 0, {}, 0x401008, 0,
                                     std::vector<uint8_t>(1024 * 1024 * 4 + 512 * 512 * 2, 9));
    BASE_IMAGE levels;
    LoadPeak chainPeak;
    ASSERT_EQ(Load(chain, &levels), 0);
    EXPECT_EQ(levels.mipCount, 0);
    EXPECT_LE(chainPeak.Taken(), 1024u * 1024 * 4 + kMiB);
    ReleaseBaseImage(&levels);
    SetLogOutput(1);
}

TEST(HeaderClaims, ClaimsAreHeldAgainstTheBytesTheFileHas) {
    SetLogOutput(0);
    BASE_IMAGE image;
    // Repeat packets of 128 pixels hold exactly 128 pixels each: one byte fewer cannot be the picture.
    Bytes packets;
    for (int i = 0; i < 64; ++i) packets.u8(0xFF).u8(i).u8(2).u8(3);
    EXPECT_EQ(LoadWith(LoadTgaImage, Tga(10, 128, 64, 24, 0x20, packets.data), &image), 0);
    EXPECT_EQ(PixelValue(image, 127, 63), 0x03023Fu);
    ReleaseBaseImage(&image);
    std::vector<uint8_t> cut = packets.data;
    cut.pop_back();
    EXPECT_EQ(LoadWith(LoadTgaImage, Tga(10, 128, 64, 24, 0x20, cut), &image), -1);

    // A PNG's image data counts over all its chunks: many small ones hold a picture, a chunk whose
    // length runs past the end holds only the bytes there are.
    std::vector<uint8_t> rows(256 * 256);
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 7 + i / 251);
    PngSpec grey = {256, 256, 8, PNG_COLOR_TYPE_GRAY, rows};
    const std::vector<uint8_t> whole = WritePng(grey);
    std::vector<uint8_t> chunked;
    {
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_set_write_fn(png, &chunked, AppendBytes, nullptr);
        png_set_compression_buffer_size(png, 64);
        png_set_IHDR(png, info, 256, 256, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int y = 0; y < 256; ++y) png_write_row(png, &rows[static_cast<size_t>(y) * 256]);
        png_write_end(png, nullptr);
        png_destroy_write_struct(&png, &info);
    }
    int chunks = 0;
    for (size_t at = 8; at + 8 <= chunked.size(); at += 12 + (chunked[at] << 24 | chunked[at + 1] << 16 | chunked[at + 2] << 8 | chunked[at + 3]))
        chunks += std::memcmp(&chunked[at + 4], "IDAT", 4) == 0;
    ASSERT_GT(chunks, 10);
    for (const wchar_t *path : {static_cast<const wchar_t *>(nullptr), L"chunked.png"}) {
        ASSERT_EQ(Load(chunked, &image, path), 0);
        EXPECT_EQ(std::memcmp(image.pixels, rows.data(), rows.size()), 0);
        ReleaseBaseImage(&image);
    }
    // The first IDAT's data starts at 33 + 8 in a file without other chunks before it.
    ASSERT_EQ(std::memcmp(&whole[37], "IDAT", 4), 0);
    const std::vector<uint8_t> fourBytesOfData(whole.begin(), whole.begin() + 45);
    LoadPeak pngPeak;
    EXPECT_EQ(LoadWith(LoadPngImage, fourBytesOfData, &image), -1);
    EXPECT_LT(pngPeak.Taken(), 65536u);

    // Raw BGRA pixels must be there, two bytes a channel for 16-bit channels.
    const std::vector<uint8_t> claim = Bytes().text("BGRA").u32(0x08080808).u32(8000).u32(8000).u32(0).data;
    LoadPeak bgraPeak;
    EXPECT_EQ(LoadWith(LoadRawBgraImage, claim, &image), -1);
    EXPECT_LT(bgraPeak.Taken(), 65536u);
    EXPECT_EQ(LoadWith(LoadRawBgraImage, Bytes().text("BGRA").u32(0x10101010).u32(1).u32(1).u32(0).data, &image), -1);

    SetLogOutput(1);
}

}  // namespace
