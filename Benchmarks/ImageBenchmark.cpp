// Pixel conversion, DXT decoding, YUV conversion and a fresh frame buffer, over 640 x 480 pixels;
// 1920 x 1080 PNG and JPEG files loaded through the load pipeline and decoded by libpng and libjpeg
// directly, which gives the pipeline's overhead. The benchmark library is linked statically.
#define BENCHMARK_STATIC_DEFINE
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QvBaseImage.h"
#include "QvMemory.h"
#include "QvUseCLib.h"
#include "../Tests/Images/LibraryFiles.h"
#include "PictureFiles.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;

COLOR_FORMAT Format(const std::string &name) {
    COLOR_FORMAT f = {};
    if (name == "ARGB8") SetupColorFormatARGB8(&f);
    else if (name == "XRGB8") SetupColorFormatXRGB8(&f);
    else if (name == "RGB24") SetupColorFormatRGB24(&f);
    else if (name == "RGB565") SetupColorFormat(&f, 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0);
    else if (name == "A4R4G4B4") SetupColorFormat(&f, 16, 0x0F00, 0x00F0, 0x000F, 0xF000, 0, 0, 0);
    else if (name == "Half4") SetupColorFormat(&f, 0, 0, 0, 0, 0, 4, 16, 1);
    return f;
}

void Convert(benchmark::State &state, const char *from, const char *to, int transparent) {
    COLOR_FORMAT src = Format(from), dst = Format(to);
    std::vector<uint8_t> in(kWidth * kHeight * src.bytesPerPixel), out(kWidth * kHeight * dst.bytesPerPixel);
    for (size_t i = 0; i < in.size(); ++i) in[i] = static_cast<uint8_t>(i * 31);
    RECT rect = {0, 0, kWidth, kHeight};
    for (auto _ : state) {
        ConvertColorFormatBlt(out.data(), kWidth * dst.bytesPerPixel, &dst, in.data(), kWidth * src.bytesPerPixel, &src,
                              nullptr, 0, nullptr, 0, 0, &rect, transparent, 0xFF00FF, 0, 0, 0);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

BENCHMARK_CAPTURE(Convert, XRGB8_to_ARGB8, "XRGB8", "ARGB8", 0);
BENCHMARK_CAPTURE(Convert, XRGB8_to_ARGB8_key, "XRGB8", "ARGB8", 1);
BENCHMARK_CAPTURE(Convert, RGB24_to_ARGB8, "RGB24", "ARGB8", 0);
BENCHMARK_CAPTURE(Convert, RGB565_to_ARGB8, "RGB565", "ARGB8", 0);
BENCHMARK_CAPTURE(Convert, ARGB8_to_RGB565, "ARGB8", "RGB565", 0);
BENCHMARK_CAPTURE(Convert, ARGB8_to_A4R4G4B4, "ARGB8", "A4R4G4B4", 0);
BENCHMARK_CAPTURE(Convert, Half4_to_ARGB8, "Half4", "ARGB8", 0);

void DecodeDxt1(benchmark::State &state) {
    std::vector<uint8_t> blocks(kWidth / 4 * kHeight / 4 * 8);
    for (size_t i = 0; i < blocks.size(); ++i) blocks[i] = static_cast<uint8_t>(i * 13);
    for (auto _ : state) {
        BASE_IMAGE image = {};
        SetupColorFormatARGB8(&image.format);
        image.format.formatCode = QV_BASEIMAGE_FORMAT_DXT1;
        image.width = kWidth;
        image.height = kHeight;
        image.pixels = blocks.data();
        DecompressBaseImageDXT(&image, 0);
        ReleaseBaseImage(&image);
    }
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(DecodeDxt1);

void AllocAndFillFrame(benchmark::State &state) {
    for (auto _ : state) {
        BASE_IMAGE image = {};
        AllocBaseImageARGB8(kWidth, kHeight, &image);
        FillBaseImage(&image, 1, 2, 3, 4);
        ReleaseBaseImage(&image);
    }
}
BENCHMARK(AllocAndFillFrame);

void DecodeYuy2(benchmark::State &state) {
    std::vector<uint8_t> frame(kWidth * 2 * kHeight);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
    BASE_IMAGE image = {};
    AllocBaseImageXRGB8(kWidth, kHeight, &image);
    for (auto _ : state) {
        DecodeYUY2ToBaseImage(frame.data(), kWidth, kHeight, &image);
        benchmark::DoNotOptimize(image.pixels);
    }
    ReleaseBaseImage(&image);
    state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(DecodeYuy2);

// ---- 1920 x 1080 files: the pipeline against the libraries alone ----

// A running library's heaps are warm: a small and a large block stay alive across the loads, so
// neither heap hands its system memory back when a load frees its last block and asks for it again
// at the next (the C runtime's heap, which the references use, keeps its memory as well), as the
// references below keep their one block of rows.
void LoadThroughPipeline(benchmark::State &state, const std::vector<uint8_t> &file) {
    BASE_IMAGE_LOAD_PARAM param;
    InitBaseImageLoadParam(&param);
    void *warm = QV_ALLOC(QV_MEMORY_SMALL_LIMIT + 1);
    void *warmSmall = QV_ALLOC(16);
    for (auto _ : state) {
        BASE_IMAGE image = {};
        if (LoadBaseImageFromSource(&param, nullptr, file.data(), file.size(), 1, 0, 0, 0, &image, nullptr, nullptr) < 0) {
            state.SkipWithError("the pipeline refused the file");
            break;
        }
        ReleaseBaseImage(&image);
    }
    QV_FREE(warmSmall);
    QV_FREE(warm);
    state.SetItemsProcessed(state.iterations() * kFileWidth * kFileHeight);
}

void PipelinePng(benchmark::State &state) { LoadThroughPipeline(state, PngFile()); }
void PipelineJpeg(benchmark::State &state) { LoadThroughPipeline(state, JpegFile(false)); }
void PipelineJpegProgressive(benchmark::State &state) { LoadThroughPipeline(state, JpegFile(true)); }
BENCHMARK(PipelinePng)->Unit(benchmark::kMillisecond);
BENCHMARK(PipelineJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(PipelineJpegProgressive)->Unit(benchmark::kMillisecond);

struct MemoryReader {
    const uint8_t *data;
    size_t left;
};

void ReadPngMemory(png_structp png, png_bytep data, png_size_t length) {
    auto *reader = static_cast<MemoryReader *>(png_get_io_ptr(png));
    if (length > reader->left) png_error(png, "Read Error");
    std::memcpy(data, reader->data, length);
    reader->data += length;
    reader->left -= length;
}

// libpng alone: the same file into one kept block of rows, in the order the file holds them.
void DirectPng(benchmark::State &state) {
    const std::vector<uint8_t> &file = PngFile();
    std::vector<uint8_t> kept(static_cast<size_t>(kFileWidth) * kFileHeight * 3);
    std::vector<png_bytep> rows(kFileHeight);
    for (auto _ : state) {
        uint8_t *pixels = kept.data();
        for (int y = 0; y < kFileHeight; ++y) rows[y] = &pixels[static_cast<size_t>(y) * kFileWidth * 3];
        MemoryReader reader = {file.data(), file.size()};
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_set_read_fn(png, &reader, ReadPngMemory);
        png_read_info(png, info);
        png_read_update_info(png, info);
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
        benchmark::DoNotOptimize(pixels);
    }
    state.SetItemsProcessed(state.iterations() * kFileWidth * kFileHeight);
}
BENCHMARK(DirectPng)->Unit(benchmark::kMillisecond);

// libjpeg alone: the same file from memory, scanline by scanline into one kept RGB block.
void DecodeJpegDirect(benchmark::State &state, const std::vector<uint8_t> &file) {
    std::vector<uint8_t> kept(static_cast<size_t>(kFileWidth) * kFileHeight * 3);
    for (auto _ : state) {
        uint8_t *pixels = kept.data();
        DecodeJpegRows(file, pixels, static_cast<size_t>(kFileWidth) * 3, JCS_UNKNOWN);
        benchmark::DoNotOptimize(pixels);
    }
    state.SetItemsProcessed(state.iterations() * kFileWidth * kFileHeight);
}

void DirectJpeg(benchmark::State &state) { DecodeJpegDirect(state, JpegFile(false)); }
void DirectJpegProgressive(benchmark::State &state) { DecodeJpegDirect(state, JpegFile(true)); }
BENCHMARK(DirectJpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(DirectJpegProgressive)->Unit(benchmark::kMillisecond);

// libjpeg's backing store filled in the order a progressive decode fills it: 48 MiB in 32 KiB pieces.
void JpegBackingStoreFill(benchmark::State &state) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr error;
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_decompress(&cinfo);
    j_common_ptr common = reinterpret_cast<j_common_ptr>(&cinfo);
    const long piece = 32768, total = 48L << 20;
    std::vector<uint8_t> data(piece, 0x5A);
    for (auto _ : state) {
        JpegBackingStore store;
        jpeg_open_backing_store(common, &store, total);
        for (long offset = 0; offset < total; offset += piece) store.write(common, &store, data.data(), offset, piece);
        store.close(common, &store);
    }
    jpeg_destroy_decompress(&cinfo);
    state.SetBytesProcessed(state.iterations() * total);
}
BENCHMARK(JpegBackingStoreFill)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
