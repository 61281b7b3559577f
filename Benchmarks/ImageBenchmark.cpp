// Pixel conversion, DXT decoding, YUV conversion and a fresh frame buffer, over 640 x 480 pixels.
// The benchmark library is linked statically.
#define BENCHMARK_STATIC_DEFINE
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "QvBaseImage.h"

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

}  // namespace

BENCHMARK_MAIN();
