// Key inputs and the IME's composition drawn with a font: text, selection and cursor of a key input,
// clauses, cursor and candidates of a composition, each in the colour set for it.
#include "Fonts.h"

#include "../TextInput/CandidateBlock.h"
#include "../TextInput/TextInputFixture.h"

#include <map>

namespace {

// A colour of its own for every item, none of them black (the cleared screen).
uint32_t ItemColor(int item) { return (uint32_t)(40 + 9 * item) << 16 | (uint32_t)(250 - 7 * item) << 8 | (uint32_t)(17 * item + 5); }

void SetItemColors()
{
    for (int item = 0; item < QV_INPUTCOLOR_COUNT; ++item) {
        const uint32_t c = ItemColor(item);
        ASSERT_EQ(SetKeyInputDrawColor(item, c >> 16, c >> 8 & 0xFF, c & 0xFF), 0);
    }
}

// Where each colour lies in the screen's top-left 320 x 200 pixels.
struct Found {
    RECT box = {10000, 10000, -1, -1};
    int count = 0;
    bool Inside(const RECT &r) const
    {
        return count > 0 && box.left >= r.left && box.top >= r.top && box.right <= r.right && box.bottom <= r.bottom;
    }
};
std::map<uint32_t, Found> ReadColors()
{
    std::map<uint32_t, Found> found;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            const uint32_t pixel = ReadScreenPixel(x, y) & 0xFFFFFF;
            if (!pixel) continue;
            Found &f = found[pixel];
            ++f.count;
            if (x < f.box.left) f.box.left = x;
            if (y < f.box.top) f.box.top = y;
            if (x + 1 > f.box.right) f.box.right = x + 1;
            if (y + 1 > f.box.bottom) f.box.bottom = y + 1;
        }
    return found;
}

BOOL imeOpenAnswer = FALSE;
BOOL WINAPI OpenStatus(HIMC) { return imeOpenAnswer; }

class InputDrawing : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SelectDrawScreen(QV_SCREEN_BACK), 0);
        FillDrawScreenBackground(nullptr);
        font = CreateFontHandle(nullptr, 16, -1, QV_FONTTYPE_EDGE, 0, 1, 0);
        ASSERT_GE(font, 0);
        SetItemColors();
        int width = 0, one = 0, two = 0;
        GetStringSizeWithFont(&width, &one, nullptr, L"M", -1, font, 0);
        GetStringSizeWithFont(&width, &two, nullptr, L"M\nM", -1, font, 0);
        lineAdvance = two - one;
        ASSERT_GT(lineAdvance, 0);
    }
    void TearDown() override
    {
        DeleteFontHandle(font);
        // The defaults back for the other cases of the program.
        const uint32_t defaults[QV_INPUTCOLOR_COUNT] = {
            0xFFFFFF, 0, 0xFFFFFF, 0xFF0000, 0, 0xFFFFFF, 0x00FFFF, 0xFFFFFF, 0, 0xFFFFFF, 0xFFFFFF, 0,
            0xFFFFFF, 0x00FFFF, 0xFFFFFF, 0xFFFFFF, 0, 0xFFFF00, 0, 0xA0A0A0, 0, 0, 0xA0A0A0};
        for (int item = 0; item < QV_INPUTCOLOR_COUNT; ++item)
            SetKeyInputDrawColor(item, defaults[item] >> 16, defaults[item] >> 8 & 0xFF, defaults[item] & 0xFF);
    }
    int Width(const wchar_t *text, int units) const { return GetStringWidthWithFont(text, units, font, 0); }
    int font = -1, lineAdvance = 0;
};

TEST_F(InputDrawing, AKeyInputShowsItsTextSelectionAndCursor)
{
    const int input = CreateKeyInput(64, 1, 0, 0, 0, 1);
    ASSERT_GE(input, 0);
    ASSERT_EQ(SetKeyInputString(input, L"MMMM\nMM"), 0);
    ASSERT_EQ(SetKeyInputSelectArea(input, 3, 1), 0);  // either order
    ASSERT_EQ(SetKeyInputCursorPosition(input, 6), 0);  // after the first M of the second line
    EXPECT_EQ(DrawKeyInputString(20, 20, 0x7FFF, font), -1);
    EXPECT_EQ(DrawKeyInputString(20, 20, input, 0x7FFF), -1);

    // Not the active input: no cursor.
    ASSERT_EQ(DrawKeyInputString(20, 20, input, font), 0);
    std::map<uint32_t, Found> found = ReadColors();
    EXPECT_EQ(found.count(ItemColor(QV_INPUTCOLOR_CURSOR)), 0u);

    const int x1 = 20 + Width(L"MMMM", 1), x3 = 20 + Width(L"MMMM", 3);
    const RECT selection = {x1, 20, x3, 20 + lineAdvance};
    EXPECT_TRUE(found[ItemColor(QV_INPUTCOLOR_SELECTED_BACK)].Inside(selection));
    // Glyphs may reach a pixel or two past their advance.
    const RECT around = {selection.left - 2, selection.top - 2, selection.right + 2, selection.bottom + 2};
    EXPECT_TRUE(found[ItemColor(QV_INPUTCOLOR_SELECTED_TEXT)].Inside(around));
    EXPECT_TRUE(found[ItemColor(QV_INPUTCOLOR_SELECTED_TEXT_EDGE)].Inside(around));
    // The text colours on both lines, and on the first line on both sides of the selection.
    const Found &text = found[ItemColor(QV_INPUTCOLOR_TEXT)];
    EXPECT_LT(text.box.left, x1);
    EXPECT_GT(text.box.right, x3);
    EXPECT_GE(text.box.bottom, 20 + lineAdvance + 8) << "the second line";
    EXPECT_GT(found[ItemColor(QV_INPUTCOLOR_TEXT_EDGE)].count, 0);
    int textInSelection = 0;
    for (int y = selection.top; y < selection.bottom; ++y)
        for (int x = selection.left + 2; x < selection.right - 2; ++x)
            textInSelection += (ReadScreenPixel(x, y) & 0xFFFFFF) == ItemColor(QV_INPUTCOLOR_TEXT);
    EXPECT_EQ(textInSelection, 0);

    // The active input: a bar two pixels wide over the second line, before its second M; while the
    // IME is on and open, in the other cursor colour.
    FakeIme ime;
    WinAPI.ImmGetOpenStatus = OpenStatus;
    ASSERT_EQ(SetActiveKeyInput(input), 0);
    const int cursorX = 20 + Width(L"M", 1), lineTop = 20 + lineAdvance;
    for (const BOOL imeOpen : {FALSE, TRUE}) {
        imeOpenAnswer = imeOpen;
        SetUseIME(imeOpen);
        SendMessageW(GetMainWindowHandle(), WM_IME_NOTIFY, IMN_SETOPENSTATUS, 0);
        FillDrawScreenBackground(nullptr);
        ASSERT_EQ(DrawKeyInputString(20, 20, input, font), 0);
        found = ReadColors();
        const int shown = imeOpen ? QV_INPUTCOLOR_CURSOR_IME_OPEN : QV_INPUTCOLOR_CURSOR;
        const int other = imeOpen ? QV_INPUTCOLOR_CURSOR : QV_INPUTCOLOR_CURSOR_IME_OPEN;
        const Found &cursor = found[ItemColor(shown)];
        EXPECT_EQ(cursor.box.left, cursorX) << imeOpen;
        EXPECT_EQ(cursor.box.right, cursorX + 2);
        EXPECT_EQ(cursor.box.top, lineTop);
        EXPECT_EQ(cursor.box.bottom, lineTop + lineAdvance);
        EXPECT_EQ(cursor.count, 2 * lineAdvance);
        EXPECT_EQ(found.count(ItemColor(other)), 0u);
    }
    SetUseIME(0);
    SetActiveKeyInput(-1);
    DeleteKeyInput(input);
}

TEST_F(InputDrawing, TheCompositionAndItsCandidatesTakeTheirColours)
{
    FakeIme ime;
    ITfThreadMgrEx *manager = InputString.ThreadManager;
    InputString.ThreadManager = nullptr;  // the candidates come from the IME's notification
    ime.composition = L"MMM";
    ime.cursorUnits = 1;
    ime.clauses = {0, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0};
    ime.attributes = {ATTR_TARGET_CONVERTED, ATTR_INPUT, ATTR_INPUT};
    ime.candidateList = CandidateBlock({L"AB", L"CD", L"EF"}, 1);
    const HWND window = GetMainWindowHandle();
    SendMessageW(window, WM_IME_STARTCOMPOSITION, 0, 0);
    SendMessageW(window, WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS | GCS_COMPCLAUSE | GCS_COMPATTR);
    SendMessageW(window, WM_IME_NOTIFY, IMN_OPENCANDIDATE, 1);
    ASSERT_EQ(GetIMECandidateCount(nullptr), 3);

    ASSERT_EQ(DrawIMEInputString(20, 20, 9, font), 0);
    const std::map<uint32_t, Found> found = ReadColors();
    SendMessageW(window, WM_IME_ENDCOMPOSITION, 0, 0);
    InputString_ClearImeData();
    InputString.ThreadManager = manager;

    for (int item = QV_INPUTCOLOR_IME_TEXT; item < QV_INPUTCOLOR_COUNT; ++item)
        EXPECT_EQ(found.count(ItemColor(item)), 1u) << "item " << item << " is drawn";
    if (HasFailure()) return;
    int width = 0, line = 0;
    GetStringSizeWithFont(&width, &line, nullptr, L"MMM", -1, font, 0);
    const int first = 20 + Width(L"MMM", 1), underline = 20 + line, boxTop = underline + 4;
    EXPECT_TRUE(found.at(ItemColor(QV_INPUTCOLOR_IME_TARGET_BACK)).Inside(RECT{20, 20, first, underline}));
    EXPECT_TRUE(found.at(ItemColor(QV_INPUTCOLOR_IME_TARGET_UNDERLINE)).Inside(RECT{20, underline, first, underline + 2}));
    EXPECT_TRUE(found.at(ItemColor(QV_INPUTCOLOR_IME_UNDERLINE)).Inside(RECT{first, underline, 20 + width, underline + 1}));
    EXPECT_GE(found.at(ItemColor(QV_INPUTCOLOR_IME_TEXT)).box.left, first - 2) << "the clause not being converted";
    EXPECT_EQ(found.at(ItemColor(QV_INPUTCOLOR_IME_CURSOR)).box.left, first);
    // The selected candidate is the second row of the box; the box lies under the composition.
    const Found &selected = found.at(ItemColor(QV_INPUTCOLOR_CANDIDATE_SELECTED_TEXT));
    EXPECT_GE(selected.box.top, boxTop + 2 + line - 2);
    EXPECT_LE(selected.box.bottom, boxTop + 2 + 2 * line);
    EXPECT_EQ(found.at(ItemColor(QV_INPUTCOLOR_CANDIDATE_BORDER)).box.top, boxTop);
    EXPECT_LE(found.at(ItemColor(QV_INPUTCOLOR_CANDIDATE_NUMBER)).box.right, selected.box.left);
}

}  // namespace
