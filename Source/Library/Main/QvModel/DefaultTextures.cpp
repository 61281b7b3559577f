// The textures the model renderers bind where a material names none: an opaque white and a black
// 8 x 8 texture, and the two default toon ramps. Each is a graph made on first use; it goes with the
// device (a device reset or the graphics shutdown deletes it and resets its handle to -1), so the
// next use makes it again.
#include "QvModel.h"

#include "QvBaseImage.h"
#include "QvGraphics.h"

#include <cstring>
#include <vector>

namespace {

// Run-length true-colour TGA files, one run per row of 8 pixels (or four runs of 64 in the ramp),
// each ending with the TGA 2.0 footer.
constexpr uint8_t TgaFooter[26] = {0, 0, 0, 0, 0, 0, 0, 0, 'T', 'R', 'U', 'E', 'V', 'I', 'S',
                                   'I', 'O', 'N', '-', 'X', 'F', 'I', 'L', 'E', '.', 0};

// runs: per row, (pixel count, grey) pairs; bits 24 or 32 (opaque alpha).
std::vector<uint8_t> RunLengthTga(int width, int height, int bits, const std::vector<std::pair<int, int>> &rowRuns)
{
    std::vector<uint8_t> file = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                 uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8),
                                 uint8_t(bits), uint8_t(bits == 32 ? 8 : 0)};
    for (int row = 0; row < height; ++row) {
        for (const auto &run : rowRuns) {
            file.push_back(uint8_t(0x80 | (run.first - 1)));
            for (int c = 0; c < 3; ++c) file.push_back(uint8_t(run.second));
            if (bits == 32) file.push_back(0xFF);
        }
    }
    file.insert(file.end(), TgaFooter, TgaFooter + sizeof TgaFooter);
    return file;
}

// Loads a file image synchronously as a plain 32-bit texture with an alpha channel.
int LoadDefaultGraph(const std::vector<uint8_t> &file, int noColorKey)
{
    GRAPH_LOAD_SETTINGS settings;
    Graphics_InitGraphLoadSettings(&settings);
    settings.NoColorKey = noColorKey;
    settings.ColorKeyFromPicture = 0;
    Graphics_InitPlainGraphCreateParams(&settings.Create, 32, 1, 0);
    settings.Create.TransparentColor = 0xFF00FF;
    return LoadGraphFromMemImageBase(&settings, 0, -1, file.data(), static_cast<int>(file.size()), nullptr, 0, 0, 0,
                                     0);
}

// A new graph belongs to its module variable: deleting the graph resets it to -1.
int KeepDefault(int *variable, int graph)
{
    *variable = graph;
    if (graph >= 0) {
        Handle_SetResetOnDelete(graph, variable);
        SetGraphDeleteOnDeviceReset(graph, 1);
    }
    return *variable;
}

GRAPH_LOAD_SETTINGS RampSettings()
{
    GRAPH_LOAD_SETTINGS settings;
    Graphics_InitGraphLoadSettings(&settings);
    settings.NoColorKey = 1;
    Graphics_InitPlainGraphCreateParams(&settings.Create, 32, 1, 0);
    return settings;
}

} // namespace

int Model_CreateDefaultTextures()
{
    static const std::vector<uint8_t> white = RunLengthTga(8, 8, 32, {{8, 255}});
    static const std::vector<uint8_t> black = RunLengthTga(8, 8, 24, {{8, 0}});
    // Only what is missing: a graph still alive keeps its handle (its deletion resets the variable).
    if (ModelState.WhiteTexture < 0) KeepDefault(&ModelState.WhiteTexture, LoadDefaultGraph(white, 0));
    if (ModelState.BlackTexture < 0) KeepDefault(&ModelState.BlackTexture, LoadDefaultGraph(black, 0));
    return ModelState.WhiteTexture < 0 || ModelState.BlackTexture < 0 ? -1 : 0;
}

int Model_GetDefaultToonTexture(int which)
{
    if (which == -1) {
        if (ModelState.ToonRamp1 >= 0) return ModelState.ToonRamp1;
        static const std::vector<uint8_t> ramp = RunLengthTga(256, 8, 24, {{64, 0}, {64, 85}, {64, 170}, {64, 255}});
        const GRAPH_LOAD_SETTINGS settings = RampSettings();
        return KeepDefault(&ModelState.ToonRamp1,
                           LoadGraphFromMemImageBase(&settings, 0, -1, ramp.data(), static_cast<int>(ramp.size()),
                                                     nullptr, 0, 0, 0, 0));
    }
    if (which == -2) {
        if (ModelState.ToonRamp2 >= 0) return ModelState.ToonRamp2;
        return KeepDefault(&ModelState.ToonRamp2, Model_CreateGreyRampTexture());
    }
    return -1;
}

int Model_CreateGreyRampTexture()
{
    BASE_IMAGE image;
    if (AllocBaseImageXRGB8(256, 8, &image) < 0) return -1;
    for (int y = 0; y < 8; ++y) {
        uint32_t *row = reinterpret_cast<uint32_t *>(image.pixels + y * image.pitch);
        for (uint32_t x = 0; x < 256; ++x) row[x] = x | x << 8 | x << 16;
    }
    const GRAPH_LOAD_SETTINGS settings = RampSettings();
    const int graph = LoadGraphFromBaseImageBase(&settings, 0, -1, &image, nullptr, 0, 0, 0, nullptr);
    ReleaseBaseImage(&image);
    return graph;
}
