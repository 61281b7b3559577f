// Glyphs rendered at 4 or 8 times the size are down-sampled in groups of rows that may start above
// the bitmap's first row: a short glyph whose top row is the last of its group must come out as the
// same glyph whose top row starts a group, whatever lies in memory before the glyph's bitmap.
#include "Fonts.h"

#include "Windows/QvWinAPI.h"

#include <cstring>

namespace {

// The system's glyph bitmaps of 'A' and U+00AF replaced by the same one-row bitmap: 32 pixels, ink in
// the first 8. 'A' stands with its top at the start of a row group, U+00AF at the group's last row,
// so that its group reaches scale - 1 rows above the bitmap.
class OneRowGlyphs {
public:
    explicit OneRowGlyphs(int scale)
    {
        Scale = scale;
        Real = WinAPI.GetGlyphOutlineW;
        WinAPI.GetGlyphOutlineW = Fake;
    }
    ~OneRowGlyphs() { WinAPI.GetGlyphOutlineW = Real; }

private:
    static inline int Scale = 4;
    static inline decltype(WINAPI_FUNCTIONS::GetGlyphOutlineW) Real = nullptr;

    static DWORD WINAPI Fake(HDC dc, UINT character, UINT format, LPGLYPHMETRICS metrics, DWORD bytes, LPVOID buffer,
                             const MAT2 *matrix)
    {
        if ((character != L'A' && character != 0xAF) || (format & GGO_GLYPH_INDEX))
            return Real(dc, character, format, metrics, bytes, buffer, matrix);
        TEXTMETRICW text = {};
        WinAPI.GetTextMetricsW(dc, &text);
        const int top = 2 * Scale + (character == L'A' ? 0 : Scale - 1);  // from the ascent line down
        *metrics = GLYPHMETRICS{};
        metrics->gmBlackBoxX = 32;
        metrics->gmBlackBoxY = 1;
        metrics->gmptGlyphOrigin.x = 0;
        metrics->gmptGlyphOrigin.y = text.tmAscent - top;
        metrics->gmCellIncX = (short)(12 * Scale);
        if (buffer && bytes >= 4) {
            const unsigned char row[4] = {0xFF, 0, 0, 0};
            memcpy(buffer, row, 4);
        }
        return 4;
    }
};

uint32_t Pixel(int x, int y) { return ReadScreenPixel(x, y) & 0xFFFFFF; }

TEST(DownSampling, AShortGlyphReadsOnlyItsOwnRows)
{
    ASSERT_EQ(SelectDrawScreen(QV_SCREEN_BACK), 0);
    for (const int type : {QV_FONTTYPE_ANTIALIAS_4X4, QV_FONTTYPE_ANTIALIAS_8X8}) {
        SCOPED_TRACE(type);
        OneRowGlyphs glyphs(type == QV_FONTTYPE_ANTIALIAS_4X4 ? 4 : 8);
        const int font = CreateFontHandle(nullptr, 16, -1, type, 0, -1, 0);
        ASSERT_GE(font, 0);
        FillDrawScreenBackground(nullptr);
        ASSERT_EQ(DrawStringWithFont(20, 20, L"A\u00AF", PackScreenColor(255, 255, 255), font, 0, 0), 0);
        // Each glyph advances 12 pixels; both must be alike pixel for pixel.
        int ink = 0;
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 12; ++x) {
                ink += Pixel(20 + x, y) != 0;
                EXPECT_EQ(Pixel(20 + x, y), Pixel(32 + x, y)) << x << "," << y;
            }
        EXPECT_GT(ink, 0);
        DeleteFontHandle(font);
    }
}

}  // namespace
