// Font handles: creation with its normalised settings, the default font, limits and bad handles.
#include "Fonts.h"

#include "QvChar.h"
#include "QvGraphics.h"
#include "QvHandle.h"
#include "../Support/DeletesInFlight.h"
#include "../Support/LoaderIdle.h"

namespace {

TEST(FontHandles, StartUpMakesTheDefaultFontThatDefaultFontStandsFor) {
    // The handle is fetched directly here, while later lines pass QV_DEFAULT_FONT. Both must lead
    // to the same font, the one that exists without the test having created it.
    const int handle = Font_GetDefaultHandle();
    ASSERT_GT(handle, 0);
    EXPECT_EQ(Font_IsValidHandle(handle), 1);
    EXPECT_EQ(GetFontSize(QV_DEFAULT_FONT), 16);
    wchar_t name[QV_FONT_NAME_UNITS] = {};
    // The type starts at -1, so the check for the normal type can pass only if the call wrote a
    // value. The outputs passed as null are ones this test does not want, and the call still
    // returns 0.
    int size = 0, type = -1;
    ASSERT_EQ(Font_GetInfo(name, &size, nullptr, QV_DEFAULT_FONT, &type, nullptr, nullptr, nullptr), 0);
    // The face the system made stands in the record, not the empty request.
    EXPECT_NE(name[0], 0);
    EXPECT_EQ(type, QV_FONTTYPE_NORMAL);
    EXPECT_EQ(Font_GetRecord(handle)->TextureCache, 0);  // software rendering keeps the cache in memory
}

TEST(FontHandles, CreationNormalisesTypeEdgeAndCharset) {
    // Each row gives a request and what the record must hold. An edge size survives only on edge
    // fonts: 5 on a normal font becomes 0, -1 on an edge font becomes 1, and 3 stays 3. The
    // unknown type -5 becomes 0, and charset 0 is stored as code page 0xFFFF.
    struct Case {
        int type, edge, charset;
        int wantType, wantEdge, wantCodePage;
    } cases[] = {
        {QV_FONTTYPE_NORMAL, 5, 0, 0, 0, 0xFFFF},
        {QV_FONTTYPE_EDGE, -1, 0, 1, 1, 0xFFFF},
        {QV_FONTTYPE_EDGE, 3, QV_CHARSET_SHIFT_JIS, 1, 3, 932},
        {QV_FONTTYPE_ANTIALIAS, 2, QV_CHARSET_UTF8, 2, 0, 65001},
        {-5, 2, 0, 0, 0, 0xFFFF},
    };
    for (const Case &c : cases) {
        // The third argument, -1, asks for the default thickness, which the record shows as 6.
        const int handle = CreateFontHandle(nullptr, 12, -1, c.type, c.charset, c.edge, 0);
        ASSERT_GE(handle, 0) << c.type;
        // The record is read only while the font lives; the pointer is not used after the delete
        // below.
        const FONT_RECORD *font = Font_GetRecord(handle);
        EXPECT_EQ((int)font->FontType, c.wantType) << c.type << " " << c.edge;
        EXPECT_EQ(font->EdgeSize, c.wantEdge) << c.type << " " << c.edge;
        EXPECT_EQ(font->BaseInfo.CodePage, c.wantCodePage);
        EXPECT_EQ(font->BaseInfo.Thickness, 6);
        EXPECT_EQ(DeleteFontHandle(handle), 0);
        EXPECT_EQ(Font_IsValidHandle(handle), 0);
    }
}

TEST(FontHandles, AnEightBitScreenDropsGreyLevels) {
    // The depth is shared by the whole library, so it is put back before the first ASSERT. A
    // failing ASSERT leaves the test at once and would otherwise leave later tests on an 8-bit
    // screen.
    const int bits = GraphicsState.Screen.ColorBits;
    GraphicsState.Screen.ColorBits = 8;
    const int plain = CreateFontHandle(nullptr, 12, -1, QV_FONTTYPE_ANTIALIAS, 0, -1, 0);
    const int edged = CreateFontHandle(nullptr, 12, -1, QV_FONTTYPE_ANTIALIAS_EDGE_4X4, 0, -1, 0);
    GraphicsState.Screen.ColorBits = bits;
    ASSERT_GE(plain, 0);
    ASSERT_GE(edged, 0);
    // Grey levels go but the edge stays: plain antialias falls to type 0, antialias with a 4x4
    // edge to type 1.
    EXPECT_EQ(Font_GetRecord(plain)->FontType, 0u);
    EXPECT_EQ(Font_GetRecord(edged)->FontType, 1u);
    DeleteFontHandle(plain);
    DeleteFontHandle(edged);
}

TEST(FontHandles, BadHandlesGiveMinusOne) {
    // No font is created between this delete and the loop, so nothing new can take the freed place
    // and the handle stays stale.
    const int deleted = CreateFontHandle(nullptr, 12, -1, 0, 0, -1, 0);
    ASSERT_GE(deleted, 0);
    DeleteFontHandle(deleted);
    // The default font's handle with only its type bits replaced, so the rest still matches a live
    // font.
    const int graphTyped = (QV_HANDLETYPE_GRAPH << QV_HANDLE_TYPE_SHIFT) | (Font_GetDefaultHandle() & ~QV_HANDLE_TYPE_BITS);
    // Flipping one check bit keeps the type and index of a live font, so only the check value can
    // give this handle away.
    const int foreignCheck = Font_GetDefaultHandle() ^ (1 << QV_HANDLE_CHECK_SHIFT);
    for (int bad : {-1, 0, deleted, graphTyped, foreignCheck, 0x7FFFFFFF}) {
        EXPECT_EQ(GetFontSize(bad), -1) << bad;
        EXPECT_EQ(SetFontSpacing(3, bad), -1) << bad;
        EXPECT_EQ(GetStringWidthWithFont(L"abc", -1, bad, 0), -1) << bad;
        EXPECT_EQ(DrawStringWithFont(0, 0, L"abc", 0xFFFFFF, bad, 0, 0), -1) << bad;
        EXPECT_EQ(DeleteFontHandle(bad), -1) << bad;
        EXPECT_EQ(Font_GetCharCode(bad), -1) << bad;
        EXPECT_EQ(AddFontCharImage(bad, L"a", 1, 0, 0, 8), -1) << bad;
    }
    // Empty text draws nothing and is no failure, whatever the handle.
    EXPECT_EQ(DrawStringWithFont(0, 0, L"", 0xFFFFFF, -1, 0, 0), 0);
}

TEST(FontHandles, NoMoreThanFortyLiveFonts) {
    // Fonts already live, the default among them, take up places too. With a limit of 40 and one
    // live font, 39 creations succeed and the next one ends the loop.
    const int live = HandleManageTable[QV_HANDLETYPE_FONT].Count;
    std::vector<int> made;
    // 45 attempts are more than the limit, so the loop ends on a refused creation and not on its
    // own count.
    for (int i = 0; i < 45; ++i) {
        const int handle = CreateFontHandle(nullptr, 8, -1, 0, 0, -1, 0);
        if (handle < 0) break;
        made.push_back(handle);
    }
    EXPECT_EQ((int)made.size(), QV_FONT_MAX - live);
    for (int handle : made) DeleteFontHandle(handle);
    // Deleting the fonts frees their places, so creation works again.
    EXPECT_GE(CreateFontHandle(nullptr, 8, -1, 0, 0, -1, 0), 0);
}

TEST(FontHandles, CharCodeFollowsTheCharsetUnlessSet) {
    const int none = CreateFontHandle(nullptr, 12, -1, 0, 0, -1, 0);
    const int sjis = CreateFontHandle(nullptr, 12, -1, 0, QV_CHARSET_SHIFT_JIS, -1, 0);
    // With charset 0 the font has no code page of its own and reports the library's current one.
    // Shift_JIS gives 932 until Font_SetCharCode replaces it.
    EXPECT_EQ(Font_GetCharCode(none), Char_CurrentNarrowCode());
    EXPECT_EQ(Font_GetCharCode(sjis), 932);
    EXPECT_EQ(Font_SetCharCode(65001, sjis), 0);
    EXPECT_EQ(Font_GetCharCode(sjis), 65001);
    DeleteFontHandle(none);
    DeleteFontHandle(sjis);
}

TEST(FontHandles, DefaultParamsRemakeTheDefaultFontOnlyWhenTheyDiffer) {
    const int before = Font_GetDefaultHandle();
    ASSERT_EQ(SetDefaultFontParams(nullptr, 20, -1, QV_FONTTYPE_NORMAL, 0, 2, 0), 0);
    const int remade = Font_GetDefaultHandle();
    // A remade default gets a new handle and the old one dies, so a kept copy goes stale while
    // QV_DEFAULT_FONT goes on working.
    EXPECT_NE(remade, before);
    EXPECT_EQ(Font_IsValidHandle(before), 0);
    // Edge 2 with type 0 makes an edge font.
    EXPECT_EQ(Font_GetRecord(remade)->FontType, (uint32_t)QV_FONTTYPE_EDGE);
    EXPECT_EQ(Font_GetRecord(remade)->EdgeSize, 2);
    // The same request again, type 0 with edge 2, although the record now holds the edge type. It
    // must still count as unchanged and keep the handle.
    ASSERT_EQ(SetDefaultFontParams(nullptr, 20, -1, QV_FONTTYPE_NORMAL, 0, 2, 0), 0);
    EXPECT_EQ(Font_GetDefaultHandle(), remade);
    // The default font outlives this test, so its size goes back to the 16 that the start-up test
    // expects.
    ASSERT_EQ(SetDefaultFontParams(nullptr, 16, -1, QV_FONTTYPE_NORMAL, 0, 1, 0), 0);
    EXPECT_EQ(GetFontSize(QV_DEFAULT_FONT), 16);
}

TEST(FontHandles, RestoreKeepsHandleValuesAndSettings) {
    const int handle = CreateFontHandle(nullptr, 14, -1, QV_FONTTYPE_EDGE, 0, 2, 0);
    ASSERT_GE(handle, 0);
    SetFontSpacing(3, handle);
    SetFontLineSpace(30, handle);
    // Measured after the spacing is set, so the same width after the restore shows that both the
    // glyph widths and the spacing came back.
    const int width = GetStringWidthWithFont(L"abc", -1, handle, 0);
    ASSERT_EQ(Font_RestoreAllHandles(), 0);
    ASSERT_EQ(Font_IsValidHandle(handle), 1);
    EXPECT_EQ(GetFontSpacing(handle), 3);
    EXPECT_EQ(Font_GetRecord(handle)->LineSpace, 30);
    EXPECT_EQ(Font_GetRecord(handle)->EdgeSize, 2);
    EXPECT_EQ(GetStringWidthWithFont(L"abc", -1, handle, 0), width);
    // The default font comes back as the default font, under its old handle.
    const int defaultFont = Font_GetDefaultHandle();
    EXPECT_GT(defaultFont, 0);
    EXPECT_GT(GetFontSize(QV_DEFAULT_FONT), 0);
    // Using QV_DEFAULT_FONT just above must have found this font and not made another.
    EXPECT_EQ(Font_GetDefaultHandle(), defaultFont);
    DeleteFontHandle(handle);
}

TEST(FontHandles, DeleteFlagIsSetWhenTheFontGoes) {
    const int handle = CreateFontHandle(nullptr, 12, -1, 0, 0, -1, 0);
    // 7 is neither value the library writes, so both the 0 at registration and the 1 at deletion
    // are seen. The font keeps the pointer, so the flag must outlive it.
    int flag = 7;
    ASSERT_EQ(Font_SetDeleteFlagPointer(handle, &flag), 0);
    EXPECT_EQ(flag, 0);
    DeleteFontHandle(handle);
    EXPECT_EQ(flag, 1);
}

// A font deleted while a loader thread is to make it, from a face or from a font-data image: 0 at
// once, and nothing of it is left once the jobs have run.
TEST(FontHandles, FontsDeletedWhileTheyAreMadeAreGone) {
    const std::vector<uint8_t> image = BuildFontImage({{L'A', 0, 2, 6, {"##", "##"}}});
    // Odd numbers make a font from a face, even ones from the image, so the deletes meet both
    // kinds of job. The image is declared outside the lambda and outlives every load.
    auto make = [&](int i) {
        return i % 2 ? CreateFontHandle(nullptr, 14, -1, QV_FONTTYPE_EDGE, 0, 1, 0)
                     : LoadFontHandleFromMemory(image.data(), (int)image.size(), 1);
    };
    // Whatever a first font of each kind keeps for the run is made before the count.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(DeleteFontHandle(make(i)), 0);
    const int blocks = Memory_GetBlockCount();
    const std::vector<int> deleted = DeleteWhileLoading(make, DeleteFontHandle, 8, 16);
    // A delete may return before the loader has finished with the font, so blocks are compared
    // only once the loader is idle.
    EXPECT_EQ(BlocksOnceLoaderIdle(), blocks);
    for (int font : deleted) EXPECT_EQ(IsFontHandleValid(font), 0);
}

}  // namespace
