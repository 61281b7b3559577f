// YUV frames to 32-bit pixels, and plane splitting.
#include <gtest/gtest.h>

#include "TestImages.h"

namespace {

// Blue, green and red of one pixel by the fixed-point formula, worked out independently.
void Expected(int y, int u, int v, uint8_t bgr[3]) {
    double b = y + 1.772 * (u - 128), g = y - 0.344 * (u - 128) - 0.714 * (v - 128), r = y + 1.402 * (v - 128);
    const double values[3] = {b, g, r};
    for (int i = 0; i < 3; ++i) bgr[i] = static_cast<uint8_t>(values[i] < 0 ? 0 : values[i] > 255 ? 255 : values[i]);
}

TEST(Yuv, PackedVectors) {
    struct Case {
        int y, u, v;
        uint8_t b, g, r;
    } cases[] = {
        {255, 128, 128, 255, 255, 255}, {0, 128, 128, 0, 0, 0}, {16, 128, 128, 16, 16, 16},
        {128, 255, 128, 255, 84, 128},  {0, 128, 0, 0, 91, 0},
    };
    for (const Case &c : cases) {
        // YUY2 with both pixels of the pair the same.
        uint8_t frame[4] = {static_cast<uint8_t>(c.y), static_cast<uint8_t>(c.u), static_cast<uint8_t>(c.y),
                            static_cast<uint8_t>(c.v)};
        TestImage image(MakeFormat("XRGB8"), 2, 1);
        ASSERT_EQ(DecodeYUY2ToBaseImage(frame, 2, 1, &image.image), 0);
        for (int x = 0; x < 2; ++x) {
            EXPECT_EQ(image.At(x, 0)[0], c.b) << c.y << " " << c.u << " " << c.v;
            EXPECT_EQ(image.At(x, 0)[1], c.g);
            EXPECT_EQ(image.At(x, 0)[2], c.r);
            EXPECT_EQ(image.At(x, 0)[3], 255);
        }
    }
}

TEST(Yuv, EveryLayoutPlacesItsSamples) {
    // Two pixels from Y 16 and Y 200 with U 100 and V 150, in the three packed byte orders.
    const uint8_t yuy2[4] = {16, 100, 200, 150}, uyvy[4] = {100, 16, 150, 200}, yvyu[4] = {16, 150, 200, 100};
    int (*decoders[3])(const void *, int, int, BASE_IMAGE *) = {DecodeYUY2ToBaseImage, DecodeUYVYToBaseImage,
                                                               DecodeYVYUToBaseImage};
    const uint8_t *frames[3] = {yuy2, uyvy, yvyu};
    uint8_t first[3], second[3];
    Expected(16, 100, 150, first);
    Expected(200, 100, 150, second);
    for (int k = 0; k < 3; ++k) {
        TestImage image(MakeFormat("XRGB8"), 2, 1);
        decoders[k](frames[k], 2, 1, &image.image);
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(image.At(0, 0)[c], first[c], 1) << k;
            EXPECT_NEAR(image.At(1, 0)[c], second[c], 1) << k;
        }
    }

    // 4:2:0 and 4:1:1 planes: a 4 x 2 frame with distinct luma and two chroma pairs.
    const uint8_t luma[8] = {10, 40, 70, 100, 130, 160, 190, 220};
    std::vector<uint8_t> nv12(luma, luma + 8), yv12(luma, luma + 8), nv11(luma, luma + 8);
    nv12.insert(nv12.end(), {60, 200, 180, 90});        // U0 V0 U1 V1
    yv12.insert(yv12.end(), {200, 90, 60, 180});        // V plane, then U plane
    nv11.insert(nv11.end(), {60, 200, 180, 90});        // one pair per row of four
    TestImage a(MakeFormat("XRGB8"), 4, 2), b(MakeFormat("XRGB8"), 4, 2), c(MakeFormat("XRGB8"), 4, 2);
    DecodeNV12ToBaseImage(nv12.data(), 4, 2, &a.image);
    DecodeYV12ToBaseImage(yv12.data(), 4, 2, &b.image);
    DecodeNV11ToBaseImage(nv11.data(), 4, 2, &c.image);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 4; ++x) {
            uint8_t want420[3], want411[3];
            Expected(luma[y * 4 + x], x < 2 ? 60 : 180, x < 2 ? 200 : 90, want420);
            Expected(luma[y * 4 + x], y == 0 ? 60 : 180, y == 0 ? 200 : 90, want411);
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(a.At(x, y)[k], want420[k], 1);
                EXPECT_NEAR(b.At(x, y)[k], want420[k], 1);
                EXPECT_NEAR(c.At(x, y)[k], want411[k], 1);
            }
        }
    }

    // A 4:2:0 frame of one row writes nothing.
    TestImage untouched(MakeFormat("XRGB8"), 4, 1);
    DecodeNV12ToBaseImage(nv12.data(), 4, 1, &untouched.image);
    DecodeYV12ToBaseImage(nv12.data(), 4, 1, &untouched.image);
    EXPECT_EQ(untouched.Get(0, 0), 0xCDCDCDCDu);
}

TEST(Yuv, SplitPlanes) {
    const uint8_t yuy2[8] = {1, 2, 3, 4, 5, 6, 7, 8}, uyvy[8] = {2, 1, 4, 3, 6, 5, 8, 7}, yvyu[8] = {1, 4, 3, 2, 5, 8, 7, 6};
    int (*splitters[3])(const void *, int, int, void *, void *) = {SplitYUY2Planes, SplitUYVYPlanes, SplitYVYUPlanes};
    const uint8_t *frames[3] = {yuy2, uyvy, yvyu};
    for (int k = 0; k < 3; ++k) {
        uint8_t y[4] = {}, uv[4] = {};
        splitters[k](frames[k], 4, 1, y, uv);
        EXPECT_EQ(std::vector<uint8_t>(y, y + 4), (std::vector<uint8_t>{1, 3, 5, 7})) << k;
        EXPECT_EQ(std::vector<uint8_t>(uv, uv + 4), (std::vector<uint8_t>{2, 4, 6, 8})) << k;
    }
    // YV12 becomes an NV12-style interleaved plane, U first.
    std::vector<uint8_t> yv12 = {1, 2, 3, 4, 5, 6, 7, 8, /*V*/ 20, 21, /*U*/ 10, 11};
    uint8_t y[8] = {}, uv[4] = {};
    SplitYV12Planes(yv12.data(), 4, 2, y, uv);
    EXPECT_EQ(std::vector<uint8_t>(y, y + 8), std::vector<uint8_t>(yv12.begin(), yv12.begin() + 8));
    EXPECT_EQ(std::vector<uint8_t>(uv, uv + 4), (std::vector<uint8_t>{10, 20, 11, 21}));
}

}  // namespace
