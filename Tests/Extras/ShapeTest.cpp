// The window's shape from an image, and the pixels a layered window is fed with.
#include "ExtrasFixture.h"

#include "../Support/LayeredPresent.h"

#include "QvBaseImage.h"

#include <cstring>

namespace {

// The box alone cannot show a hole between two solid pixels, so each case also lists points that
// must be in or out. Right and bottom are exclusive, as in any RECT.
struct REGION_CASE {
    const char *name;
    int width, height, pitch, bytesPerPixel;
    std::vector<uint8_t> pixels;
    RECT box;                  // {0,0,0,0}: empty
    std::vector<POINT> inside, outside;
};

// The rule looks at raw bytes, not colours: one nonzero byte in a pixel keeps it, even if that is
// the unused top byte of a 32-bit pixel.
TEST(Region, CutsAwayPixelsWhoseBytesAreAllZero)
{
    // In the 8-bit case the first row is 0 3 0 0 7: columns 1 and 4 are solid, so the box runs
    // from 1 to 5 although 2 and 3 are cut, and the empty second row leaves its bottom at 1. In
    // the padding case a row is one 3-byte pixel plus one spare byte: the 0xFF after the first
    // pixel must not count, so just row 1 is solid.
    const REGION_CASE cases[] = {
        {"24-bit 000000 0000FF FFFFFF FF0000", 4, 1, 12, 3,
         {0, 0, 0, 0xFF, 0, 0, 0xFF, 0xFF, 0xFF, 0, 0, 0xFF}, {1, 0, 4, 1}, {{1, 0}, {3, 0}}, {{0, 0}}},
        {"8-bit with a gap", 5, 2, 5, 1, {0, 3, 0, 0, 7, 0, 0, 0, 0, 0}, {1, 0, 5, 1}, {{1, 0}, {4, 0}},
         {{2, 0}, {3, 0}, {1, 1}}},
        {"32-bit with only its top byte set", 2, 1, 8, 4, {0, 0, 0, 0x80, 0, 0, 0, 0}, {0, 0, 1, 1}, {{0, 0}}, {{1, 0}}},
        {"16-bit", 3, 1, 6, 2, {0, 0, 1, 0, 0, 0}, {1, 0, 2, 1}, {{1, 0}}, {{0, 0}, {2, 0}}},
        {"row padding is not pixels", 1, 2, 4, 3, {0, 0, 0, 0xFF, 9, 9, 9, 0}, {0, 1, 1, 2}, {{0, 1}}, {{0, 0}}},
        {"nothing solid", 2, 2, 4, 2, std::vector<uint8_t>(8, 0), {0, 0, 0, 0}, {}, {{0, 0}}},
    };
    for (const REGION_CASE &c : cases) {
        // An image with nothing solid still gives a region, an empty one; null is kept for refused
        // arguments. The caller owns the region and deletes it.
        HRGN region = Window_BuildRegionFromPixels(c.width, c.height, c.pixels.data(), c.pitch, c.bytesPerPixel);
        ASSERT_NE(region, nullptr) << c.name;
        EXPECT_TRUE(SameRect(RegionBox(region), c.box)) << c.name;
        for (const POINT &p : c.inside) EXPECT_TRUE(PtInRegion(region, p.x, p.y)) << c.name << " " << p.x << "," << p.y;
        for (const POINT &p : c.outside) EXPECT_FALSE(PtInRegion(region, p.x, p.y)) << c.name << " " << p.x << "," << p.y;
        DeleteObject(region);
    }
    const uint8_t pixel[4] = {1, 1, 1, 1};
    // Refused in turn: 5 bytes per pixel, a width of 0, and null pixels.
    EXPECT_EQ(Window_BuildRegionFromPixels(1, 1, pixel, 4, 5), nullptr);
    EXPECT_EQ(Window_BuildRegionFromPixels(0, 1, pixel, 4, 4), nullptr);
    EXPECT_EQ(Window_BuildRegionFromPixels(1, 1, nullptr, 4, 4), nullptr);
}

// Two rows: the solid pixels span columns 1 to 2 over both rows.
void WriteShapeImage(const wchar_t *path)
{
    // The second row has one solid pixel, at column 2. It is what takes the bottom of the box to
    // 2, giving {1, 0, 3, 2}.
    WriteBmp24(path, 4, 2, {0, 0xFF0000, 0xFF0000, 0, 0, 0, 0x0000FF, 0});
}

// GetWindowRgnBox returns ERROR for a window without a region. The box of -1 values reports that
// case and cannot be mistaken for the zero box of an empty region.
RECT WindowRegionBox(HWND window)
{
    RECT box = {-1, -1, -1, -1};
    if (GetWindowRgnBox(window, &box) == ERROR) return {-1, -1, -1, -1};
    return box;
}

TEST_F(ExtrasRun, RegionFromAnImageFileShapesTheWindowUntilNull)
{
    WriteShapeImage(L"shape.bmp");
    ASSERT_EQ(SetWindowRegionFromImageFile(L"shape.bmp"), 0);
    EXPECT_TRUE(SameRect(WindowRegionBox(window), {1, 0, 3, 2}));
    // A second shape replaces the first (ours is deleted, the window's copy is the system's).
    WriteBmp24(L"dot.bmp", 3, 1, {0, 0, 0x123456});
    // Had the shapes been merged, the box would still be {1, 0, 3, 2}; {2, 0, 3, 1} proves that
    // the old one is gone.
    ASSERT_EQ(SetWindowRegionFromImageFile(L"dot.bmp"), 0);
    EXPECT_TRUE(SameRect(WindowRegionBox(window), {2, 0, 3, 1}));

    EXPECT_EQ(SetWindowRegionFromImageFile(L"missing.bmp"), -1);
    EXPECT_TRUE(SameRect(WindowRegionBox(window), {2, 0, 3, 1})) << "a failed load keeps the shape";

    ASSERT_EQ(SetWindowRegionFromImageFile(nullptr), 0);
    EXPECT_TRUE(SameRect(WindowRegionBox(window), {-1, -1, -1, -1})) << "the window is a rectangle again";
    EXPECT_EQ(WindowExtras.Region, nullptr);
}

// Does without the ExtrasRun fixture, whose window may already exist, because the shape has to be
// set before there is one. The setting is held until Quvel_Initialize applies it, and
// Quvel_Terminate drops it, so a later start would not inherit it.
TEST(Region, SetBeforeStartShapesTheNewWindowAndEndsWithIt)
{
    WriteShapeImage(L"shape-early.bmp");
    ASSERT_EQ(SetWindowRegionFromImageFile(L"shape-early.bmp"), 0);
    ChangeWindowMode(1);
    SetRunInBackground(1);
    ASSERT_EQ(Quvel_Initialize(), 0);
    EXPECT_TRUE(SameRect(WindowRegionBox(GetMainWindowHandle()), {1, 0, 3, 2}));
    Quvel_Terminate();
    EXPECT_EQ(WindowExtras.Region, nullptr);
    SetRunInBackground(0);
}

// compareMask limits the check to the bits a case makes a promise about: the one before Vista
// compares the colour and leaves the alpha byte open.
struct LAYERED_CASE {
    const char *name;
    const char *format;
    std::vector<uint32_t> pixels;  // in the format's own bits
    int alphaFlag, premultiplied, alphaWindow, version;
    std::vector<uint32_t> expected;
    uint32_t compareMask;
};

// The masks are given in the order red, green, blue, alpha, so XRGB8 and RGB565 have no alpha
// bits. An unknown name returns an all-zero format.
COLOR_FORMAT Format(const std::string &name)
{
    COLOR_FORMAT f = {};
    if (name == "ARGB8") SetupColorFormatARGB8(&f);
    else if (name == "XRGB8") SetupColorFormat(&f, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0);
    else if (name == "RGB565") SetupColorFormat(&f, 16, 0xF800, 0x07E0, 0x001F, 0, 0, 0, 0);
    else if (name == "RGB24") SetupColorFormatRGB24(&f);
    return f;
}

// The result is 32-bit ARGB with the colours already multiplied by alpha. Pixels whose format
// carries no alpha come out opaque, and a pixel in the key colour becomes 0 unless the window uses
// alpha.
TEST(Layered, PixelsFollowTheAlphaAndKeyRules)
{
    const uint32_t key = 0xFF00FF;
    const int vista = QV_WINVER_VISTA, xp = QV_WINVER_XP;
    // With alpha 128, 0x80C86432 has colours 200, 100 and 50, which are halved to 100, 50 and 25,
    // or 0x80643219. In RGB565, 0xF81F is full red and blue, widens to 0xFF00FF and so matches the
    // key. The first two cases share their pixels and differ in alphaWindow: 0x80FF00FF survives
    // with 1 and is cut with 0.
    const LAYERED_CASE cases[] = {
        {"premultiplied copy, alpha window", "ARGB8", {0x80402010, 0x80FF00FF}, 1, 1, 1, vista, {0x80402010, 0x80FF00FF}, ~0u},
        {"premultiplied, key cut", "ARGB8", {0x80402010, 0x80FF00FF}, 1, 1, 0, vista, {0x80402010, 0}, ~0u},
        {"alpha 0", "ARGB8", {0x00FFFFFF}, 1, 0, 1, vista, {0}, ~0u},
        {"alpha 255", "ARGB8", {0xFF123456}, 1, 0, 1, vista, {0xFF123456}, ~0u},
        {"alpha 128", "ARGB8", {0x80C86432}, 1, 0, 1, vista, {0x80643219}, ~0u},
        {"opaque key cut", "ARGB8", {0xFFFF00FF}, 1, 0, 0, vista, {0}, ~0u},
        {"XRGB keyed", "XRGB8", {0x00FF00FF, 0x00123456}, 0, 0, 0, vista, {0, 0xFF123456}, ~0u},
        {"RGB565 keyed", "RGB565", {0xF81F, 0x07E0}, 0, 0, 0, vista, {0, 0xFF00FF00}, ~0u},
        {"before Vista the key does the cutting", "XRGB8", {0x00FF00FF}, 0, 0, 0, xp, {0x00FF00FF}, 0xFFFFFF},
        {"RGB24 through ARGB8", "RGB24", {0xFF00FF, 0x0A141E}, 1, 0, 0, vista, {0, 0xFF0A141E}, ~0u},
    };
    for (const LAYERED_CASE &c : cases) {
        BASE_IMAGE image = {};
        image.format = Format(c.format);
        const int bytes = image.format.bytesPerPixel;
        image.width = (int)c.pixels.size();
        image.height = 1;
        image.pitch = image.width * bytes;
        std::vector<uint8_t> storage((size_t)image.pitch + 4);
        // Copies the low bytes of each value, so the RGB24 pixel 0x0A141E is stored as 1E 14 0A,
        // blue first.
        for (size_t i = 0; i < c.pixels.size(); ++i) std::memcpy(&storage[i * bytes], &c.pixels[i], (size_t)bytes);
        image.pixels = storage.data();
        // Several cases expect 0, so the output starts from another value; a pixel that was
        // skipped then fails the comparison.
        std::vector<uint32_t> out(c.pixels.size(), 0xDEADBEEF);
        ASSERT_EQ(Window_BuildLayeredPixels(out.data(), image.width * 4, &image, nullptr, c.alphaFlag, c.premultiplied,
                                            c.alphaWindow, key, c.version),
                  0)
            << c.name;
        for (size_t i = 0; i < out.size(); ++i)
            EXPECT_EQ(out[i] & c.compareMask, c.expected[i] & c.compareMask) << c.name << " pixel " << i;
    }

    // A rectangle of the image is taken on its own; one outside the image is refused.
    uint32_t two[2] = {0xFF000001, 0xFF000002};
    BASE_IMAGE image = {};
    image.format = Format("ARGB8");
    image.width = 2;
    image.height = 1;
    image.pitch = 8;
    image.pixels = reinterpret_cast<uint8_t *>(two);
    uint32_t out = 0;
    // The first rectangle takes column 1 alone, and its pixel must land at the start of the
    // output. The second ends at column 3 of an image 2 wide.
    const RECT right = {1, 0, 2, 1}, outside = {1, 0, 3, 1};
    ASSERT_EQ(Window_BuildLayeredPixels(&out, 4, &image, &right, 1, 1, 1, key, vista), 0);
    EXPECT_EQ(out, 0xFF000002u);
    EXPECT_EQ(Window_BuildLayeredPixels(&out, 4, &image, &outside, 1, 1, 1, key, vista), -1);
}

// Holds copies, because the pointers passed to the call need not stay valid after it. hasBlend
// records whether a blend was passed at all, which a zeroed structure could not tell.
struct LAYERED_CALL {
    SIZE size;
    DWORD flags;
    BLENDFUNCTION blend;
    int hasBlend;
};
std::vector<LAYERED_CALL> LayeredCalls;
decltype(WinAPI.UpdateLayeredWindow) RealUpdateLayeredWindow;

// Notes the call and then passes it on unchanged, so the window is really updated and the library
// sees the true result. RealUpdateLayeredWindow must be set before this goes into the table.
BOOL WINAPI RecordUpdateLayeredWindow(HWND window, HDC screen, POINT *position, SIZE *size, HDC source,
                                      POINT *origin, COLORREF key, BLENDFUNCTION *blend, DWORD flags)
{
    LAYERED_CALL call = {*size, flags, {}, blend != nullptr};
    if (blend) call.blend = *blend;
    LayeredCalls.push_back(call);
    return RealUpdateLayeredWindow(window, screen, position, size, source, origin, key, blend, flags);
}

TEST(Layered, WindowIsFedFromAnImageBelowTheCaptionBand)
{
    // The mode decides how the window is created, so it has to come before Quvel_Initialize; the
    // attempt to change it further down is refused.
    ASSERT_EQ(SetWindowAlphaMode(1), 0);
    ChangeWindowMode(1);
    SetRunInBackground(1);
    ASSERT_EQ(Quvel_Initialize(), 0);
    HWND window = GetMainWindowHandle();
    EXPECT_TRUE(GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_LAYERED);
    EXPECT_EQ(SetWindowAlphaMode(0), -1) << "the window is already made";
    const int caption = GetSystemMetrics(SM_CYCAPTION);
    RECT rect;
    GetWindowRect(window, &rect);
    EXPECT_EQ(rect.right - rect.left, 640) << "the screen's size, without a frame";
    EXPECT_EQ(rect.bottom - rect.top, 480 + caption) << "and the caption band";

    RealUpdateLayeredWindow = WinAPI.UpdateLayeredWindow;
    WinAPI.UpdateLayeredWindow = RecordUpdateLayeredWindow;
    std::vector<uint32_t> pixels(4 * 3, 0xFF204060);
    BASE_IMAGE image = {};
    SetupColorFormatARGB8(&image.format);
    image.width = 4;
    image.height = 3;
    image.pitch = 16;
    image.pixels = reinterpret_cast<uint8_t *>(pixels.data());
    EXPECT_EQ(UpdateLayeredWindowFromImage(&image, nullptr, nullptr, 1, 0), 0);
    ASSERT_EQ(LayeredCalls.size(), 1u);
    EXPECT_EQ(LayeredCalls[0].size.cx, 4);
    // The bitmap is the image's 3 rows plus the caption band above them. At 4 pixels a row, the
    // image's first pixel is therefore at index 4 * caption.
    EXPECT_EQ(LayeredCalls[0].size.cy, 3 + caption);
    EXPECT_EQ(LayeredCalls[0].flags, (DWORD)ULW_ALPHA);
    ASSERT_TRUE(LayeredCalls[0].hasBlend);
    EXPECT_EQ(LayeredCalls[0].blend.AlphaFormat, AC_SRC_ALPHA);
    // A constant alpha of 255 adds no fading of its own, so the alpha of each pixel alone decides.
    EXPECT_EQ(LayeredCalls[0].blend.SourceConstantAlpha, 255);
    EXPECT_EQ(WindowExtras.LayeredPixels[0], 0u) << "the caption band stays clear";
    EXPECT_EQ(WindowExtras.LayeredPixels[4 * caption], 0xFF204060u) << "the image starts below it";

    // Without alpha before Vista the colour key cuts; a new size makes a new bitmap.
    const int version = SystemReport.WindowsVersion;
    // The reported version is changed for one call and put back before the next ASSERT, which
    // could otherwise leave the test with the wrong version still set.
    SystemReport.WindowsVersion = QV_WINVER_XP;
    const RECT corner = {0, 0, 2, 2};
    EXPECT_EQ(UpdateLayeredWindowFromImage(&image, &corner, nullptr, 0, 0), 0);
    SystemReport.WindowsVersion = version;
    ASSERT_EQ(LayeredCalls.size(), 2u);
    EXPECT_EQ(LayeredCalls[1].flags, (DWORD)ULW_COLORKEY);
    EXPECT_FALSE(LayeredCalls[1].hasBlend);
    EXPECT_EQ(WindowExtras.LayeredWidth, 2);

    // The rectangle starts inside the 4 x 3 image but reaches beyond it, and is refused instead of
    // being clipped.
    const RECT outside = {2, 2, 8, 8};
    EXPECT_EQ(UpdateLayeredWindowFromImage(&image, &outside, nullptr, 1, 0), -1);
    WinAPI.UpdateLayeredWindow = RealUpdateLayeredWindow;

    // Ends the library before the alpha mode is reset, since that call is refused while the window
    // exists.
    Quvel_Terminate();
    EXPECT_EQ(WindowExtras.LayeredBitmap, nullptr);
    SetRunInBackground(0);
    SetWindowAlphaMode(0);
}

// The software screen cannot reach a layered window through GDI: every present feeds it the screen.
TEST(Layered, SoftwareScreenFeedsTheWindowAtEachPresent)
{
    ASSERT_EQ(SetWindowTransparentColorMode(1), 0);
    SetUseHardwareRendering(0);
    ChangeWindowMode(1);
    SetRunInBackground(1);
    ASSERT_EQ(Quvel_Initialize(), 0);
    SelectDrawScreen(QV_SCREEN_BACK);
    // The list is shared with the test above, which leaves its own calls in it.
    LayeredCalls.clear();
    RealUpdateLayeredWindow = WinAPI.UpdateLayeredWindow;
    WinAPI.UpdateLayeredWindow = RecordUpdateLayeredWindow;
    // Nothing is drawn between the two presents, so two recorded calls show that the feed does not
    // wait for the screen to change.
    EXPECT_EQ(PresentScreen(), 0);
    EXPECT_EQ(PresentScreen(), 0);
    WinAPI.UpdateLayeredWindow = RealUpdateLayeredWindow;
    ASSERT_EQ(LayeredCalls.size(), 2u);
    EXPECT_EQ(LayeredCalls[0].size.cx, 640);
    EXPECT_EQ(LayeredCalls[0].size.cy, 480 + GetSystemMetrics(SM_CYCAPTION)) << "the screen below the caption band";
    Quvel_Terminate();
    SetUseHardwareRendering(1);
    SetRunInBackground(0);
    SetWindowTransparentColorMode(0);
}

TEST(Layered, SoftwareWindowCutsOutTheColorKeyOfTheMoment)
{
    ExpectLayeredPresent(QV_GRAPHICS_API_SOFTWARE);
}

} // namespace
