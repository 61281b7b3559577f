// Software triangles: one triangle onto a MEMIMG, texture-mapped from another MEMIMG (affine, nearest
// texel) or in one colour, through the software draw state (Part of the software renderer, QvMemImg).
#pragma once

#include <cstdint>

#include "QvMemImg.h"

// Largest texture side the triangles take (texel positions are 14.18 fixed point).
constexpr int QV_MEMIMG_TRIANGLE_MAX_TEXTURE = 8191;
// Vertex positions and texel coordinates lie within -8192..8191.
constexpr int QV_MEMIMG_TRIANGLE_MIN_COORD = -8192;
constexpr int QV_MEMIMG_TRIANGLE_MAX_COORD = 8191;

// Draws the triangle of three vertices (any order and winding) onto dest. Rows from the top vertex's
// down to, not including, the lowest vertex's; in each row the columns nearest to the two edges, both
// included. With a texture (of dest's colour type; palette textures too) each pixel takes the texel at
// its affine (u, v), pixels whose texel falls outside the texture are left alone; transFlag skips
// key texels, or selects the alpha tests of an alpha texture; blend, an 8-bit image at least the
// texture's size, weights each texel. Without a texture the triangle is filled with color, a code of
// dest's format modulated by the draw colour. Refused (nothing drawn): a texture of another colour type
// or 8,192 texels or more on a side, a smaller blend image, a palette or alpha destination, vertices
// outside the coordinate limits, and a triangle of no area.
void MemImg_DrawTriangle(MEMIMG *dest, const MEMIMG *texture, const MEMIMG_TRIANGLE_VERTEX *vertices, int transFlag,
                         const MEMIMG *blend, uint32_t color);
