// Measuring strings with a system font: advances, spacing, line feeds, vertical writing.
#include "Fonts.h"

namespace {

// Checks text measuring against numbers read from the same font's record and cached glyphs, so no
// case relies on the pixel widths of a particular system font. The fixture makes a 16 pixel font
// for each of its cases and deletes it afterwards, so spacing and line space set by one case do
// not reach the next. Advance and LineHeight supply the expected values, MeasureString and
// Font_DrawStringCore the measured ones. The GlyphIndex case makes its own font and checks where
// unusual characters are cached.
class Measure : public ::testing::Test {
protected:
    int font = -1;
    void SetUp() override
    {
        font = CreateFontHandle(nullptr, 16, -1, QV_FONTTYPE_NORMAL, 0, -1, 0);
        ASSERT_GE(font, 0);
    }
    void TearDown() override { DeleteFontHandle(font); }
    int Advance(wchar_t c)
    {
        FONT_CACHE_CELL *cell = Font_LookupGlyph(Font_GetRecord(font), c, 0, nullptr, nullptr, nullptr, 1, 0);
        // A missing glyph answers -1000, so a sum built on it cannot match a real width by
        // accident.
        return cell ? cell->Advance : -1000;
    }
    int LineHeight() const
    {
        const FONT_RECORD *f = Font_GetRecord(font);
        // With no line space set, this is also the step from line to line: two lines measure twice
        // this value.
        return f->BaseInfo.Height - f->BaseInfo.LeadingOffset;
    }
};

TEST_F(Measure, WidthIsTheSumOfAdvancesAndGrowsWithText) {
    const Measured a = MeasureString(font, L"W"), ab = MeasureString(font, L"Wi"), abc = MeasureString(font, L"Wim");
    EXPECT_GT(Advance(L'W'), 0);
    EXPECT_EQ(a.result, Advance(L'W'));
    EXPECT_EQ(ab.result, Advance(L'W') + Advance(L'i'));
    EXPECT_LT(a.width, ab.width);
    EXPECT_LT(ab.width, abc.width);
    EXPECT_EQ(ab.height, LineHeight());
    EXPECT_EQ(ab.lines, 1);
    EXPECT_EQ(ab.count, 2);
    EXPECT_EQ(GetStringWidthWithFont(L"Wim", -1, font, 0), abc.width);
    // The length 2 stops after "Wi", while -1 measures up to the terminator.
    EXPECT_EQ(GetStringWidthWithFont(L"Wim", 2, font, 0), ab.width);
}

TEST_F(Measure, SpacingAddsToEveryCharacterAndSpacesAdvance) {
    const int plain = MeasureString(font, L"a b").width;
    ASSERT_EQ(SetFontSpacing(4, font), 0);
    // The spacing follows all three characters, the space and the last one included: 3 * 4 = 12
    // more.
    EXPECT_EQ(MeasureString(font, L"a b").width, plain + 3 * 4);
    ASSERT_EQ(SetFontSpacing(-2, font), 0);
    // A new spacing replaces the old one, so the width is 6 below plain, not 6 above.
    EXPECT_EQ(MeasureString(font, L"a b").width, plain - 3 * 2);
    EXPECT_GT(Advance(L' '), 0);
    // The spacing of -2 still applies here.
    EXPECT_EQ(MeasureString(font, L"\x3000").width, Advance(0x3000) - 2);
}

TEST_F(Measure, LineFeedsStartNewLines) {
    const Measured two = MeasureString(font, L"Wide\ni");
    EXPECT_EQ(two.lines, 2);
    // The width is that of the widest line, not of the last.
    EXPECT_EQ(two.width, MeasureString(font, L"Wide").width);
    EXPECT_EQ(two.height, 2 * LineHeight());
    // A line feed at the end opens an empty line that counts.
    EXPECT_EQ(MeasureString(font, L"ab\n").lines, 2);
    ASSERT_EQ(SetFontLineSpace(40, font), 0);
    // The line space moves the next line; the last line keeps the font's height.
    EXPECT_EQ(MeasureString(font, L"a\nb").height, 40 + LineHeight());
}

TEST_F(Measure, VerticalWritingSwapsTheExtents) {
    const Measured across = MeasureString(font, L"ab\ncd"), down = MeasureString(font, L"ab\ncd", -1, 1);
    EXPECT_EQ(down.width, across.height);
    EXPECT_EQ(down.height, across.width);
    EXPECT_EQ(down.result, across.result);
}

TEST_F(Measure, EmptyAndZeroLengthStrings) {
    const Measured none = MeasureString(font, L"abc", 0);
    // Length 0 measures no characters, yet one line of full height remains.
    EXPECT_EQ(none.result, 0);
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.height, LineHeight());
    EXPECT_EQ(none.lines, 1);
    EXPECT_EQ(MeasureString(font, L"").result, 0);
    EXPECT_EQ(MeasureString(font, nullptr).result, 0);
}

TEST_F(Measure, CharacterRecordsFollowThePen) {
    FONT_DRAW_CHAR_INFO records[2] = {};
    int count = 0;
    FONT_STRING_PARAMS params;
    Font_InitStringParams(&params, Font_GetRecord(font), L"Wi\nm", -1, 5, 7, 0);
    params.CharInfo = records;
    params.CharInfoCapacity = 2;
    params.CharCountOut = &count;
    Font_DrawStringCore(&params);
    // The four are W, i, the line feed and m; the line feed counts as a character here.
    EXPECT_EQ(count, 4);  // records beyond the capacity are still counted
    EXPECT_EQ(records[0].Bytes[0], 'W');
    EXPECT_EQ(records[0].ByteCount, 1);
    EXPECT_FLOAT_EQ(records[0].X, 5.0f);
    EXPECT_FLOAT_EQ(records[1].X, 5.0f + Advance(L'W'));
    // The record's width is the advance, not the width of the glyph's ink.
    EXPECT_FLOAT_EQ(records[1].Width, (float)Advance(L'i'));
    EXPECT_FLOAT_EQ(records[1].Height, (float)LineHeight());
}

TEST_F(Measure, LongStringsNeedNoSpecialCase) {
    std::wstring text(3000, L'x');
    const Measured m = MeasureString(font, text.c_str());
    EXPECT_EQ(m.count, 3000);
    EXPECT_EQ(m.width, 3000 * Advance(L'x'));
}

TEST_F(Measure, VariationSelectorsJoinTheirCharacter) {
    // 0xDB40, 0xDD00 is the surrogate pair of U+E0100, which joins the a; 0xFE00 below counts as a
    // character of its own.
    const wchar_t withSelector[] = {L'a', 0xDB40, 0xDD00, L'b', 0};
    const wchar_t withFE00[] = {L'a', 0xFE00, L'b', 0};
    EXPECT_EQ(MeasureString(font, withSelector).count, 2);
    EXPECT_EQ(MeasureString(font, withFE00).count, 3);
    // A length that cuts a surrogate pair drops that character.
    const wchar_t emoji[] = {L'a', 0xD83D, 0xDE00, 0};
    // Two units hold the a and the first half of the pair, so one character is left.
    EXPECT_EQ(MeasureString(font, emoji, 2).count, 1);
}

}  // namespace

namespace {

TEST(GlyphIndex, CharactersBeyondTheBasicPlaneAndVariantsGoToTheHighList) {
    const int font = CreateFontHandle(nullptr, 16, -1, QV_FONTTYPE_NORMAL, 0, -1, 0);
    FONT_RECORD *record = Font_GetRecord(font);
    // Five units make two characters: U+845B with selector U+E0100, and U+1F600.
    const wchar_t text[] = {0x845B, 0xDB40, 0xDD00, 0xD83D, 0xDE00, 0};
    const Measured m = MeasureString(font, text);
    EXPECT_EQ(m.count, 2);
    // Each is rendered by glyph index and cached with its second code, outside the code map.
    EXPECT_EQ(record->HighCount, 2);
    // The plain character was not asked for, so its entry in the code map stays empty.
    EXPECT_FALSE(record->CodeMap[0x845B].Present);
    FONT_CACHE_CELL *variant = Font_LookupGlyph(record, 0x845B, 0xE0100, nullptr, nullptr, nullptr, 0, 0);
    ASSERT_NE(variant, nullptr);
    EXPECT_EQ(variant->MapEntry, nullptr);
    EXPECT_NE(Font_LookupGlyph(record, 0x1F600, 0, nullptr, nullptr, nullptr, 0, 0), nullptr);
    EXPECT_EQ(record->HighCount, 2);  // found again, not rendered again
    DeleteFontHandle(font);
}

}  // namespace
