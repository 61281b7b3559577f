// A graph whose pixels come from a colour function, made through a base image: the fixtures of the
// graph drawing tests on either Direct3D back end.
#pragma once

#include "QvBaseImage.h"
#include "QvGraphics.h"

#include <cstdint>
#include <functional>

// A graph of width x height whose pixels are colour(x, y) (0xRRGGBB), fully opaque; -1 on failure.
inline int MakeOpaqueGraph(int width, int height, const std::function<uint32_t(int, int)> &colour)
{
    BASE_IMAGE image;
    if (AllocBaseImageARGB8(width, height, &image) < 0) return -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            reinterpret_cast<uint32_t *>(image.pixels + y * image.pitch)[x] = 0xFF000000u | colour(x, y);
    const int graph = BuildGraphFromBaseImage(&image, nullptr, 0, nullptr);
    ReleaseBaseImage(&image);
    return graph;
}
