// YUV video frames: conversion to 32-bit pixels and splitting into luma and chroma planes.
#include "QvBaseImage.h"

#include <cstring>

namespace {

// The three chroma terms of one U, V pair, shared by the pixels it serves.
struct Chroma {
    // Field order matters: ChromaOf fills this struct by position, as blue, green, red.
    int blue, green, red;
};

// Terms are fixed point with 15 fraction bits, so 45940 stands for about 1.402. Samples are
// centred on 128, and a pair of 128, 128 gives three zero terms, hence a grey pixel.
Chroma ChromaOf(int u, int v) {
    return {58064 * (u - 128), -11272 * (u - 128) - 23396 * (v - 128), 45940 * (v - 128)};
}

// Turns a 15-bit fixed-point sum into a byte, dropping the fraction. The range tests come first
// because the cast alone would wrap: 0x7F8000 is 255 * 32768, the largest sum that needs no
// clamping.
uint8_t Clamp15(int sum) {
    if (sum < 0) return 0;
    if (sum > 0x7F8000) return 255;
    return static_cast<uint8_t>(sum >> 15);
}

void PutPixel(uint8_t *out, int y, const Chroma &c) {
    // Luma is brought to the scale of the chroma terms before adding. With y 100, u 128, v 228 the
    // red sum is 3276800 + 4594000 = 7870800, which gives 240; green gives 28 and blue stays 100.
    int luma = y * 32768;
    out[0] = Clamp15(luma + c.blue);
    out[1] = Clamp15(luma + c.green);
    out[2] = Clamp15(luma + c.red);
    // The source has no alpha, so each pixel is written opaque.
    out[3] = 255;
}

// Steps by the image's own pitch, not by width * 4. The decoders only write through image->pixels
// and set no field of the image, so the caller must have set up the buffer and the pitch
// beforehand.
uint8_t *OutRow(BASE_IMAGE *image, int row) {
    return image->pixels + static_cast<intptr_t>(row) * image->pitch;
}

// Packed 4:2:2 rows: four bytes per two pixels; the positions of Y0, U, Y1 and V within them.
void DecodePacked422(const void *frame, int width, int height, BASE_IMAGE *image, int y0, int u, int y1, int v) {
    const uint8_t *in = static_cast<const uint8_t *>(frame);
    for (int row = 0; row < height; ++row) {
        // Source rows are taken as tightly packed, two bytes per pixel. The cast widens the
        // product before it is multiplied out.
        const uint8_t *group = in + static_cast<intptr_t>(row) * width * 2;
        uint8_t *out = OutRow(image, row);
        // Works in whole pixel pairs, so with an odd width the last column is not written.
        for (int k = 0; k < width / 2; ++k, group += 4, out += 8) {
            Chroma c = ChromaOf(group[u], group[v]);
            PutPixel(out, group[y0], c);
            PutPixel(out + 4, group[y1], c);
        }
    }
}

// Takes the same byte positions as DecodePacked422. Chroma is halved only across, so both outputs
// get width bytes for every row, and uvOut needs as much room as yOut. U is stored before V
// whatever the source order.
void SplitPacked422(const void *frame, int width, int height, void *yOut, void *uvOut, int y0, int u, int y1, int v) {
    const uint8_t *in = static_cast<const uint8_t *>(frame);
    for (int row = 0; row < height; ++row) {
        const uint8_t *group = in + static_cast<intptr_t>(row) * width * 2;
        uint8_t *yRow = static_cast<uint8_t *>(yOut) + static_cast<intptr_t>(row) * width;
        uint8_t *uvRow = static_cast<uint8_t *>(uvOut) + static_cast<intptr_t>(row) * width;
        for (int k = 0; k < width / 2; ++k, group += 4) {
            yRow[2 * k] = group[y0];
            yRow[2 * k + 1] = group[y1];
            uvRow[2 * k] = group[u];
            uvRow[2 * k + 1] = group[v];
        }
    }
}

// 4:2:0 frames: uAt and vAt give the chroma samples of row pair i, column pair k.
template <typename UAt, typename VAt>
void Decode420(const uint8_t *yPlane, int yPitch, int height, BASE_IMAGE *image, UAt uAt, VAt vAt) {
    // Each pass writes two output rows from one chroma row; with an odd height the last row is
    // left untouched.
    for (int i = 0; i < height / 2; ++i) {
        const uint8_t *y0 = yPlane + static_cast<intptr_t>(2 * i) * yPitch;
        const uint8_t *y1 = y0 + yPitch;
        uint8_t *out0 = OutRow(image, 2 * i);
        uint8_t *out1 = OutRow(image, 2 * i + 1);
        // yPitch doubles as the picture width here, so the image rows must have room for yPitch
        // pixels.
        for (int k = 0; k < yPitch / 2; ++k) {
            Chroma c = ChromaOf(uAt(i, k), vAt(i, k));
            PutPixel(out0 + 8 * k, y0[2 * k], c);
            PutPixel(out0 + 8 * k + 4, y0[2 * k + 1], c);
            PutPixel(out1 + 8 * k, y1[2 * k], c);
            PutPixel(out1 + 8 * k + 4, y1[2 * k + 1], c);
        }
    }
}

}  // namespace

// One U, V pair serves four neighbouring pixels of a single row, and chroma rows are half as long
// as luma rows. With yPitch 8, pair k = 1 is read from uv[2] and uv[3], colours y[4] to y[7] and
// lands at output byte 16.
int DecodeNV11ToBaseImage(const void *frame, int yPitch, int height, BASE_IMAGE *image) {
    const uint8_t *yPlane = static_cast<const uint8_t *>(frame);
    const uint8_t *chroma = yPlane + static_cast<intptr_t>(yPitch) * height;
    for (int row = 0; row < height; ++row) {
        const uint8_t *y = yPlane + static_cast<intptr_t>(row) * yPitch;
        const uint8_t *uv = chroma + static_cast<intptr_t>(row) * (yPitch / 2);
        uint8_t *out = OutRow(image, row);
        for (int k = 0; k < yPitch / 4; ++k) {
            Chroma c = ChromaOf(uv[2 * k], uv[2 * k + 1]);
            for (int p = 0; p < 4; ++p) PutPixel(out + 16 * k + 4 * p, y[4 * k + p], c);
        }
    }
    return 0;
}

int DecodeNV12ToBaseImage(const void *frame, int yPitch, int height, BASE_IMAGE *image) {
    const uint8_t *yPlane = static_cast<const uint8_t *>(frame);
    const uint8_t *chroma = yPlane + static_cast<intptr_t>(yPitch) * height;
    // A chroma row is as long as a luma row, since it holds yPitch / 2 interleaved pairs, U first.
    auto row = [&](int i) { return chroma + static_cast<intptr_t>(i) * yPitch; };
    Decode420(yPlane, yPitch, height, image, [&](int i, int k) { return row(i)[2 * k]; },
              [&](int i, int k) { return row(i)[2 * k + 1]; });
    return 0;
}

int DecodeYV12ToBaseImage(const void *frame, int yPitch, int height, BASE_IMAGE *image) {
    const uint8_t *yPlane = static_cast<const uint8_t *>(frame);
    const uint8_t *vPlane = yPlane + static_cast<intptr_t>(yPitch) * height;
    // The V plane comes first, and each chroma plane is a quarter of the luma size. For 640 by
    // 480, V starts at 307200 and U at 307200 + 76800 = 384000.
    const uint8_t *uPlane = vPlane + static_cast<intptr_t>(yPitch) * height / 4;
    int chromaPitch = yPitch / 2;
    Decode420(yPlane, yPitch, height, image,
              [&](int i, int k) { return uPlane[static_cast<intptr_t>(i) * chromaPitch + k]; },
              [&](int i, int k) { return vPlane[static_cast<intptr_t>(i) * chromaPitch + k]; });
    return 0;
}

int DecodeYUY2ToBaseImage(const void *frame, int width, int height, BASE_IMAGE *image) {
    DecodePacked422(frame, width, height, image, 0, 1, 2, 3);
    return 0;
}

int DecodeUYVYToBaseImage(const void *frame, int width, int height, BASE_IMAGE *image) {
    // The last four arguments are the offsets of Y0, U, Y1 and V, so here chroma sits on the even
    // bytes.
    DecodePacked422(frame, width, height, image, 1, 0, 3, 2);
    return 0;
}

int DecodeYVYUToBaseImage(const void *frame, int width, int height, BASE_IMAGE *image) {
    // Differs from YUY2 only in U and V trading places.
    DecodePacked422(frame, width, height, image, 0, 3, 2, 1);
    return 0;
}

int SplitNV11Planes(const void *frame, int yPitch, int height, void *yOut, void *uvOut) {
    const uint8_t *in = static_cast<const uint8_t *>(frame);
    const uint8_t *chroma = in + static_cast<intptr_t>(yPitch) * height;
    // Copies whole groups of four pixels, while the row steps below keep the full pitch. With
    // yPitch 10, 8 luma and 4 chroma bytes are copied per row.
    size_t yBytes = static_cast<size_t>(yPitch / 4 * 4), uvBytes = static_cast<size_t>(yPitch / 4 * 2);
    for (int row = 0; row < height; ++row) {
        std::memcpy(static_cast<uint8_t *>(yOut) + static_cast<intptr_t>(row) * yPitch,
                    in + static_cast<intptr_t>(row) * yPitch, yBytes);
        std::memcpy(static_cast<uint8_t *>(uvOut) + static_cast<intptr_t>(row) * (yPitch / 2),
                    chroma + static_cast<intptr_t>(row) * (yPitch / 2), uvBytes);
    }
    return 0;
}

int SplitNV12Planes(const void *frame, int yPitch, int height, void *yOut, void *uvOut) {
    const uint8_t *in = static_cast<const uint8_t *>(frame);
    const uint8_t *chroma = in + static_cast<intptr_t>(yPitch) * height;
    size_t rowBytes = static_cast<size_t>(yPitch / 2 * 2);
    // Two luma rows go with each chroma row, so uvOut receives height / 2 rows of yPitch spacing.
    for (int i = 0; i < height / 2; ++i) {
        for (int r = 2 * i; r <= 2 * i + 1; ++r)
            std::memcpy(static_cast<uint8_t *>(yOut) + static_cast<intptr_t>(r) * yPitch,
                        in + static_cast<intptr_t>(r) * yPitch, rowBytes);
        std::memcpy(static_cast<uint8_t *>(uvOut) + static_cast<intptr_t>(i) * yPitch,
                    chroma + static_cast<intptr_t>(i) * yPitch, rowBytes);
    }
    return 0;
}

int SplitYV12Planes(const void *frame, int yPitch, int height, void *yOut, void *uvOut) {
    const uint8_t *in = static_cast<const uint8_t *>(frame);
    const uint8_t *vPlane = in + static_cast<intptr_t>(yPitch) * height;
    const uint8_t *uPlane = vPlane + static_cast<intptr_t>(yPitch) * height / 4;
    size_t rowBytes = static_cast<size_t>(yPitch / 2 * 2);
    int chromaPitch = yPitch / 2;
    for (int i = 0; i < height / 2; ++i) {
        for (int r = 2 * i; r <= 2 * i + 1; ++r)
            std::memcpy(static_cast<uint8_t *>(yOut) + static_cast<intptr_t>(r) * yPitch,
                        in + static_cast<intptr_t>(r) * yPitch, rowBytes);
        // The two separate planes are woven into U, V pairs, giving the same output layout as
        // SplitNV12Planes.
        uint8_t *uv = static_cast<uint8_t *>(uvOut) + static_cast<intptr_t>(i) * yPitch;
        for (int k = 0; k < chromaPitch; ++k) {
            uv[2 * k] = uPlane[static_cast<intptr_t>(i) * chromaPitch + k];
            uv[2 * k + 1] = vPlane[static_cast<intptr_t>(i) * chromaPitch + k];
        }
    }
    return 0;
}

int SplitYUY2Planes(const void *frame, int width, int height, void *yOut, void *uvOut) {
    SplitPacked422(frame, width, height, yOut, uvOut, 0, 1, 2, 3);
    return 0;
}

int SplitUYVYPlanes(const void *frame, int width, int height, void *yOut, void *uvOut) {
    SplitPacked422(frame, width, height, yOut, uvOut, 1, 0, 3, 2);
    return 0;
}

int SplitYVYUPlanes(const void *frame, int width, int height, void *yOut, void *uvOut) {
    SplitPacked422(frame, width, height, yOut, uvOut, 0, 3, 2, 1);
    return 0;
}
