// Key inputs edited through the characters and control codes that the ring holds.
#include "TextInputFixture.h"

namespace {

// Puts characters and control codes into the ring, runs one InputString_ProcessFrame and compares
// the key input's text, cursor, selection and state with what is expected. Most editing rules are
// rows of one table run by the Editing fixture; separate tests cover handles, limits and the
// system's clipboard. An input must be active before the frame step for the ring to reach it. The
// active handle, the ring, the held modifiers and the overflow setting belong to the whole
// program, so tests put back what they change.
constexpr int Cancel = 1, SingleByte = 2, Numeric = 4, DoubleByte = 8, MultiLine = 16;
constexpr int Shift = 1, Ctrl = 2;

// Each key is a string of one character, so that rows can join keys and text with +, as in Right +
// Right + L"X".
const std::wstring Left(1, QV_CTRL_LEFT), Right(1, QV_CTRL_RIGHT), Up(1, QV_CTRL_UP), Down(1, QV_CTRL_DOWN),
    Home(1, QV_CTRL_HOME), End(1, QV_CTRL_END), Back(1, QV_CTRL_BACKSPACE), Del(1, QV_CTRL_DELETE),
    Enter(1, QV_CTRL_ENTER), Escape(1, QV_CTRL_ESCAPE);

// One row of the table: the input before, the keys, and the input after. Positions count UTF-16
// units, -1 and -1 mean no selection, and a start greater than the end is a selection made
// backward.
struct EditCase {
    const char *name;
    // Counted in narrow bytes, where a double-byte character takes two: a length of 4 holds two
    // kana.
    int maxLength;
    int flags;
    std::wstring initial;
    int cursor;
    int selectStart, selectEnd;
    int modifiers;
    std::wstring keys;
    std::wstring text;
    int cursorAfter;
    int selectStartAfter, selectEndAfter;
    // 0 while the input still takes text, 1 once Enter has ended it, 2 once Escape has cancelled
    // it.
    int state;  // CheckKeyInput
};

// GoogleTest finds this by the argument's type and prints the row's name in a failure message
// instead of the raw bytes of the struct.
void PrintTo(const EditCase &c, std::ostream *os) { *os << c.name; }

// Writes the library's key state directly. Both entries are set on each call, so HoldModifiers(0)
// releases whatever an earlier call held.
void HoldModifiers(int modifiers)
{
    Input.Keyboard[0x2A] = (modifiers & Shift) ? 0x80 : 0;
    Input.Keyboard[0x1D] = (modifiers & Ctrl) ? 0x80 : 0;
}

// The masked values go through unchanged, so MultiLine arrives as 16 and not 1; CreateKeyInput has
// to take any nonzero value as on.
int CreateFor(int maxLength, int flags)
{
    return CreateKeyInput(maxLength, flags & Cancel, flags & SingleByte, flags & Numeric, flags & DoubleByte,
                          flags & MultiLine);
}

class Editing : public ::testing::TestWithParam<EditCase> {
protected:
    // Runs after a failed assertion too, so a held Shift or leftover characters cannot reach the
    // next row.
    void TearDown() override
    {
        HoldModifiers(0);
        SetActiveKeyInput(-1);
        ClearInputCharBuffer();
        SetKeyInputOverflowRefused(0);
    }
};

TEST_P(Editing, GivesTheText)
{
    const EditCase &c = GetParam();
    const int handle = CreateFor(c.maxLength, c.flags);
    ASSERT_GE(handle, 0);
    ASSERT_EQ(SetKeyInputString(handle, c.initial.c_str()), 0);
    // The text goes in first because the cursor and the selection are positions within it.
    SetKeyInputCursorPosition(handle, c.cursor);
    SetKeyInputSelectArea(handle, c.selectStart, c.selectEnd);
    ASSERT_EQ(SetActiveKeyInput(handle), 0);
    HoldModifiers(c.modifiers);
    StockText(c.keys);
    // A single step has to work through the whole key string, however many keys the row holds.
    EXPECT_EQ(InputString_ProcessFrame(), 0);

    EXPECT_EQ(KeyInputText(handle), c.text);
    EXPECT_EQ(GetKeyInputCursorPosition(handle), c.cursorAfter);
    int start, end;
    GetKeyInputSelectArea(handle, &start, &end);
    EXPECT_EQ(start, c.selectStartAfter);
    EXPECT_EQ(end, c.selectEndAfter);
    EXPECT_EQ(CheckKeyInput(handle), c.state);
    EXPECT_EQ(DeleteKeyInput(handle), 0);
}

// One character in two UTF-16 units: stepping left over it moves the cursor from 3 to 1, and
// Backspace must remove both halves.
const std::wstring Smile = {0xD83D, 0xDE00};

// When the input is full, a typed character replaces the last one: with a length of 5, "abcdefg"
// fills up at "abcde", then f replaces e and g replaces f, giving "abcdg". Up and Down keep the
// column: from 5 in "abc\nde", column 1 of the second line, Up goes to 1, while Down from column 3
// stops at 6, the end of the shorter line. A numeric input takes one leading minus and one point,
// so "-12a.5.-3" becomes "-12.53".
INSTANTIATE_TEST_SUITE_P(
    Keys, Editing,
    ::testing::Values(
        EditCase{"TypingInsertsAtTheCursor", 20, 0, L"ad", 1, -1, -1, 0, L"bc", L"abcd", 3, -1, -1, 0},
        EditCase{"BackspaceRemovesTheCharacterBefore", 20, 0, L"abcd", 4, -1, -1, 0, Back, L"abc", 3, -1, -1, 0},
        EditCase{"BackspaceAtTheStartDoesNothing", 20, 0, L"ab", 0, -1, -1, 0, Back, L"ab", 0, -1, -1, 0},
        EditCase{"BackspaceRemovesTheSelection", 20, 0, L"abcdef", 4, 1, 4, 0, Back, L"aef", 1, -1, -1, 0},
        EditCase{"DeleteRemovesTheCharacterAt", 20, 0, L"abc", 1, -1, -1, 0, Del, L"ac", 1, -1, -1, 0},
        EditCase{"DeleteRemovesABackwardSelection", 20, 0, L"abcdef", 1, 4, 1, 0, Del, L"aef", 1, -1, -1, 0},
        EditCase{"ShiftLeftSelectsBackward", 20, 0, L"abcd", 4, -1, -1, Shift, Left + Left, L"abcd", 2, 2, 4, 0},
        EditCase{"TypingReplacesTheSelection", 20, 0, L"abcd", 0, -1, -1, Shift, Right + Right + L"X", L"Xcd", 1, -1,
                 -1, 0},
        EditCase{"ShiftLeftBackToTheAnchorSelectsNothing", 20, 0, L"abcd", 2, -1, -1, Shift, Right + Left, L"abcd", 2,
                 -1, -1, 0},
        EditCase{"LeftWithoutShiftClearsTheSelection", 20, 0, L"abcd", 2, 0, 2, 0, Left, L"abcd", 1, -1, -1, 0},
        EditCase{"RightAtTheEndStays", 20, 0, L"ab", 2, -1, -1, 0, Right, L"ab", 2, -1, -1, 0},
        EditCase{"LeftStepsOverASurrogatePair", 20, 0, L"a" + Smile + L"b", 3, -1, -1, 0, Left, L"a" + Smile + L"b",
                 1, -1, -1, 0},
        EditCase{"BackspaceRemovesASurrogatePair", 20, 0, L"a" + Smile + L"b", 3, -1, -1, 0, Back, L"ab", 1, -1, -1,
                 0},
        EditCase{"TypedSurrogatePairGoesInWhole", 20, 0, L"ab", 1, -1, -1, 0, Smile, L"a" + Smile + L"b", 3, -1, -1, 0},
        EditCase{"HomeGoesToTheLineStart", 20, MultiLine, L"ab\ncd", 4, -1, -1, 0, Home, L"ab\ncd", 3, -1, -1, 0},
        EditCase{"EndGoesToTheLineEnd", 20, MultiLine, L"ab\ncd", 0, -1, -1, 0, End, L"ab\ncd", 2, -1, -1, 0},
        EditCase{"CtrlHomeGoesToTheTextStart", 20, MultiLine, L"ab\ncd", 4, -1, -1, Ctrl, Home, L"ab\ncd", 0, -1, -1,
                 0},
        EditCase{"CtrlEndGoesToTheTextEnd", 20, MultiLine, L"ab\ncd", 1, -1, -1, Ctrl, End, L"ab\ncd", 5, -1, -1, 0},
        EditCase{"ShiftEndSelectsToTheLineEnd", 20, MultiLine, L"ab\ncd", 0, -1, -1, Shift, End, L"ab\ncd", 2, 0, 2,
                 0},
        EditCase{"CtrlShiftHomeSelectsToTheTextStart", 20, MultiLine, L"ab\ncd", 4, -1, -1, Ctrl | Shift, Home,
                 L"ab\ncd", 0, 0, 4, 0},
        EditCase{"UpKeepsTheColumn", 20, MultiLine, L"abc\nde", 5, -1, -1, 0, Up, L"abc\nde", 1, -1, -1, 0},
        EditCase{"DownStopsAtAShorterLinesEnd", 20, MultiLine, L"abc\nde", 3, -1, -1, 0, Down, L"abc\nde", 6, -1, -1,
                 0},
        EditCase{"UpOnTheFirstLineStays", 20, MultiLine, L"abc", 2, -1, -1, 0, Up, L"abc", 2, -1, -1, 0},
        EditCase{"FullInputDropsItsLastCharacters", 5, 0, L"", 0, -1, -1, 0, L"abcdefg", L"abcdg", 5, -1, -1, 0},
        EditCase{"DoubleByteCharactersCountTwice", 4, 0, L"", 0, -1, -1, 0, L"\u3042\u3044\u3046", L"\u3042\u3046", 2,
                 -1, -1, 0},
        EditCase{"NumericTakesDigitsOneMinusAndOnePoint", 20, Numeric, L"", 0, -1, -1, 0, L"-12a.5.-3", L"-12.53", 6,
                 -1, -1, 0},
        EditCase{"SingleByteOnly", 20, SingleByte, L"", 0, -1, -1, 0, L"a\u3042b", L"ab", 2, -1, -1, 0},
        EditCase{"DoubleByteOnly", 20, DoubleByte, L"", 0, -1, -1, 0, L"a\u3042b", L"\u3042", 1, -1, -1, 0},
        EditCase{"EnterEndsASingleLineInput", 20, 0, L"", 0, -1, -1, 0, L"ab" + Enter + L"cd", L"ab", 2, -1, -1, 1},
        EditCase{"EnterBreaksTheLineOfAMultiLineInput", 20, MultiLine, L"", 0, -1, -1, 0, L"a" + Enter + L"b",
                 L"a\nb", 3, -1, -1, 0},
        EditCase{"EscapeCancelsWhenAllowed", 20, Cancel, L"", 0, -1, -1, 0, L"a" + Escape, L"a", 1, -1, -1, 2},
        EditCase{"EscapeIsIgnoredOtherwise", 20, 0, L"", 0, -1, -1, 0, L"a" + Escape + L"b", L"ab", 2, -1, -1, 0},
        EditCase{"TabAndOtherControlCodesInsertNothing", 20, 0, L"", 0, -1, -1, 0, L"a\t\x17\x15\x01" L"b", L"ab", 2,
                 -1, -1, 0}),
    [](const ::testing::TestParamInfo<EditCase> &info) { return std::string(info.param.name); });

TEST(KeyInput, EndedInputLeavesLaterCharactersInTheRing)
{
    const int handle = CreateKeyInput(20, 0, 0, 0, 0, 0);
    SetActiveKeyInput(handle);
    // The carriage return acts as Enter: it ends the input after "ok", and the step must stop
    // reading there.
    StockText(L"ok\rrest");
    InputString_ProcessFrame();
    EXPECT_EQ(CheckKeyInput(handle), 1);
    EXPECT_EQ(GetActiveKeyInput(), -1);
    EXPECT_EQ(RingText(), L"rest");
    // Made active again, it takes text once more.
    SetActiveKeyInput(handle);
    EXPECT_EQ(CheckKeyInput(handle), 0);
    // The expected "ok!" also requires that "rest" has left the ring by now.
    StockText(L"!");
    InputString_ProcessFrame();
    EXPECT_EQ(KeyInputText(handle), L"ok!");
    DeleteKeyInput(handle);
}

TEST(KeyInput, OverflowRefusedKeepsTheText)
{
    // Without this setting the d would replace the c and give "abd"; with it the d is dropped.
    SetKeyInputOverflowRefused(1);
    const int handle = CreateKeyInput(3, 0, 0, 0, 0, 0);
    SetActiveKeyInput(handle);
    StockText(L"abcd");
    InputString_ProcessFrame();
    EXPECT_EQ(KeyInputText(handle), L"abc");
    // There is no fixture here to reset the setting for later tests.
    SetKeyInputOverflowRefused(0);
    DeleteKeyInput(handle);
}

TEST(KeyInput, StaleAndForeignHandlesAreRefused)
{
    const int handle = CreateKeyInput(8, 0, 0, 0, 0, 0);
    ASSERT_GE(handle, 0);
    EXPECT_EQ(DeleteKeyInput(handle), 0);
    const int reused = CreateKeyInput(8, 0, 0, 0, 0, 0);
    EXPECT_NE(reused, handle);  // the same slot gets another check value
    // In turn: the deleted handle, the value for none, the live handle with one high bit flipped,
    // and the live handle moved up by 300.
    for (int bad : {handle, -1, reused ^ (1 << 26), reused + 300}) {
        EXPECT_EQ(CheckKeyInput(bad), -1) << bad;
        EXPECT_EQ(SetKeyInputString(bad, L"x"), -1) << bad;
        if (bad != -1) {
            EXPECT_EQ(SetActiveKeyInput(bad), -1) << bad;  // -1 itself means none
        }
        EXPECT_EQ(DeleteKeyInput(bad), -1) << bad;
    }
    // An input needs room for at least one byte, so a length of 0 is refused.
    EXPECT_EQ(CreateKeyInput(0, 0, 0, 0, 0, 0), -1);
    // An active handle that went stale makes the step fail instead of editing another record.
    SetActiveKeyInput(reused);
    // Written to the field directly because SetActiveKeyInput refuses a stale handle, as the loop
    // above checks.
    InputString.ActiveKeyInput = handle;
    EXPECT_EQ(InputString_ProcessFrame(), -1);
    SetActiveKeyInput(-1);
    DeleteKeyInput(reused);
}

TEST(KeyInput, SetStringCutsAtTheLimitAndFollowsTheRules)
{
    const int handle = CreateKeyInput(4, 0, 0, 1, 0, 0);
    // The x is skipped without using up room, then 3 and 4 fill the input and the 5 is cut off.
    // Typing the same keys would end in "1235", since a typed character replaces the last one.
    SetKeyInputString(handle, L"12x345");
    EXPECT_EQ(KeyInputText(handle), L"1234");
    wchar_t small[3];
    // The result is the full length, 4, even though the buffer has room for two characters and the
    // terminator.
    EXPECT_EQ(GetKeyInputString(handle, small, 3), 4);
    EXPECT_EQ(std::wstring(small), L"12");
    DeleteKeyInput(handle);
}

// The table's clipboard keys, against the system's clipboard.
class Clipboard : public ::testing::Test {
protected:
    void Put(const std::wstring &text)
    {
        ASSERT_TRUE(OpenClipboard(nullptr));
        EmptyClipboard();
        // SetClipboardData needs movable memory, and clipboard text must end with a null, hence
        // the extra unit. The block becomes the system's once it is accepted, so it is not freed
        // here.
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (text.size() + 1) * 2);
        memcpy(GlobalLock(block), text.c_str(), (text.size() + 1) * 2);
        GlobalUnlock(block);
        SetClipboardData(CF_UNICODETEXT, block);
        CloseClipboard();
    }
    std::wstring Get()
    {
        std::wstring text;
        // A text of its own, so that a clipboard that could not be opened does not look like an
        // empty one.
        if (!OpenClipboard(nullptr)) return L"<not open>";
        HANDLE block = GetClipboardData(CF_UNICODETEXT);
        if (block) {
            // The block belongs to the clipboard: its text is copied while locked, and the block
            // is not freed.
            text = static_cast<const wchar_t *>(GlobalLock(block));
            GlobalUnlock(block);
        }
        CloseClipboard();
        return text;
    }
    // Sets up an input with the cursor at the end of its text, runs the keys through one step and
    // returns the handle still undeleted. The caller checks the text and then deletes it.
    int Run(int flags, const std::wstring &initial, int selectStart, int selectEnd, const std::wstring &keys,
            int modifiers = 0)
    {
        const int handle = CreateFor(40, flags);
        SetKeyInputString(handle, initial.c_str());
        SetKeyInputCursorPosition(handle, (int)initial.size());
        SetKeyInputSelectArea(handle, selectStart, selectEnd);
        SetActiveKeyInput(handle);
        HoldModifiers(modifiers);
        StockText(keys);
        InputString_ProcessFrame();
        // Released before returning, so that Shift from one run does not change the keys of the
        // next.
        HoldModifiers(0);
        return handle;
    }
    void TearDown() override { SetActiveKeyInput(-1); }
};

TEST_F(Clipboard, CopyCutAndShiftDelete)
{
    // Known text goes in first, so "el" can have come from nothing but the copy.
    Put(L"old");
    int handle = Run(0, L"hello", 1, 3, std::wstring(1, QV_CTRL_COPY));
    EXPECT_EQ(Get(), L"el");
    EXPECT_EQ(KeyInputText(handle), L"hello");
    DeleteKeyInput(handle);

    // Selected backward from 4 to 1: "ell" must still be copied in reading order, and "ho" is
    // left.
    handle = Run(0, L"hello", 4, 1, std::wstring(1, QV_CTRL_CUT));
    EXPECT_EQ(Get(), L"ell");
    EXPECT_EQ(KeyInputText(handle), L"ho");
    DeleteKeyInput(handle);

    // Shift with Delete cuts: the two selected characters go to the clipboard as well as out of
    // the text.
    handle = Run(0, L"hello", 0, 2, Del, Shift);
    EXPECT_EQ(Get(), L"he");
    EXPECT_EQ(KeyInputText(handle), L"llo");
    DeleteKeyInput(handle);
}

TEST_F(Clipboard, PasteKeepsLineBreaksOnlyInMultiLineInputs)
{
    // Holds both kinds of line break. A single-line input drops them and gives "xyz"; a multi-line
    // one turns "\r\n" into a single "\n". The surrogate pair must come through whole in both.
    Put(L"x\r\ny\nz" + Smile);
    int handle = Run(0, L"", -1, -1, std::wstring(1, QV_CTRL_PASTE));
    EXPECT_EQ(KeyInputText(handle), L"xyz" + Smile);
    DeleteKeyInput(handle);

    // Pastes the same clipboard text again, so the first paste must have left it in place.
    handle = Run(MultiLine, L"", -1, -1, std::wstring(1, QV_CTRL_PASTE));
    EXPECT_EQ(KeyInputText(handle), L"x\ny\nz" + Smile);
    DeleteKeyInput(handle);
}

} // namespace
