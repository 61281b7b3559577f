// The IME messages through the library's window, with the IME's answers faked in the system table,
// and the IME's state for the window against the real system.
#include "CandidateBlock.h"
#include "TextInputFixture.h"

#include <cstring>

namespace {

// Sends IME window messages straight to the library's main window, then checks what the
// composition and candidate calls, the character ring and the active key input report. A local
// FakeIme holds the answers, so a test fills it before sending the message that makes the library
// read them; its calls list shows which requests arrived and in what order. The input state is
// shared by the whole program, so the Ime fixture resets it before and after a test, and
// Reconversion adds an active key input holding "abcdef". The last test runs without a FakeIme.
HWND MainWindow() { return GetMainWindowHandle(); }

std::wstring Composition(int *cursor = nullptr)
{
    wchar_t buffer[256];
    GetIMEComposition(buffer, 256, cursor);
    return buffer;
}

std::wstring Candidate(int index)
{
    wchar_t buffer[64];
    return GetIMECandidate(index, buffer, 64) < 0 ? L"<none>" : std::wstring(buffer);
}

class Ime : public ::testing::Test {
protected:
    void SetUp() override
    {
        ClearInputCharBuffer();
        InputString_ClearImeData();
        savedManager = InputString.ThreadManager;
    }
    void TearDown() override
    {
        // One test stores the address of its local FakeIme here, and that object is gone by now,
        // so the saved pointer goes back before the next message reaches the window.
        InputString.ThreadManager = savedManager;
        SendMessageW(MainWindow(), WM_IME_ENDCOMPOSITION, 0, 0);
        InputString_ClearImeData();
        SetActiveKeyInput(-1);
        ClearInputCharBuffer();
    }
    ITfThreadMgrEx *savedManager = nullptr;
};

TEST_F(Ime, ResultGoesToTheRingAndTheCompositionIsReadAgain)
{
    FakeIme ime;
    ime.result = L"\u65E5\u672C\u8A9E";
    ime.composition = L"\u304B";
    EXPECT_EQ(SendMessageW(MainWindow(), WM_IME_STARTCOMPOSITION, 0, 0), 0);
    // The flags announce just the result string, yet the fake's composition must be readable
    // afterwards: committing one part must not lose what is still being typed.
    EXPECT_EQ(SendMessageW(MainWindow(), WM_IME_COMPOSITION, 0, GCS_RESULTSTR), 0);
    EXPECT_EQ(RingText(), ime.result);
    int cursor = -1;
    EXPECT_EQ(GetIMEComposition(nullptr, 0, &cursor), 1);
    EXPECT_EQ(Composition(), L"\u304B");
    SendMessageW(MainWindow(), WM_IME_ENDCOMPOSITION, 0, 0);
    EXPECT_EQ(GetIMEComposition(nullptr, 0, nullptr), 0);
    EXPECT_EQ(Composition(), L"");
}

TEST_F(Ime, CursorClausesAndAttributes)
{
    FakeIme ime;
    // The literal is split before b because a hex escape takes in each hex digit that follows, and
    // b is one.
    ime.composition = L"a\xD83D\xDE00" L"b";
    ime.cursorUnits = 3;  // after the pair
    ime.clauses = {0, 0, 0, 0, 3, 0, 0, 0};
    ime.attributes = {1, 1, 1, 0};
    SendMessageW(MainWindow(), WM_IME_STARTCOMPOSITION, 0, 0);
    SendMessageW(MainWindow(), WM_IME_COMPOSITION, 0, GCS_COMPSTR | GCS_CURSORPOS | GCS_COMPCLAUSE | GCS_COMPATTR);
    int cursor = -1;
    EXPECT_EQ(Composition(&cursor), ime.composition);
    // The IME counts UTF-16 units and the library counts characters: 3 units are a plus the two
    // halves of the pair, so 2 characters.
    EXPECT_EQ(cursor, 2);
    EXPECT_EQ(InputString.ClauseCount, 2);
    // One attribute for each UTF-16 unit, so the pair has two and the three characters give 4.
    EXPECT_EQ(InputString.AttributeCount, 4);
}

TEST_F(Ime, CandidateListFromTheImeWithoutTextServices)
{
    FakeIme ime;
    // Without a thread manager the library has to fetch the list from the IME when the
    // notification comes.
    InputString.ThreadManager = nullptr;
    ime.candidateList = CandidateBlock({L"\u6F22\u5B57", L"\u611F\u3058"}, 1);
    EXPECT_EQ(SendMessageW(MainWindow(), WM_IME_NOTIFY, IMN_OPENCANDIDATE, 1), 0);
    int selection = -1;
    EXPECT_EQ(GetIMECandidateCount(&selection), 2);
    EXPECT_EQ(selection, 1);
    EXPECT_EQ(Candidate(0), L"\u6F22\u5B57");
    EXPECT_EQ(Candidate(1), L"\u611F\u3058");
    EXPECT_EQ(Candidate(2), L"<none>");
    SendMessageW(MainWindow(), WM_IME_NOTIFY, IMN_CLOSECANDIDATE, 1);
    EXPECT_EQ(GetIMECandidateCount(nullptr), 0);
}

TEST_F(Ime, CandidateNotificationsAreIgnoredWhileTextServicesDeliverTheList)
{
    FakeIme ime;
    // Never called: the notification must not reach the IME's list at all.
    InputString.ThreadManager = reinterpret_cast<ITfThreadMgrEx *>(&ime);
    // A list is ready to be read, so the count of 0 below shows that the notifications were
    // ignored and not that there was nothing to find.
    ime.candidateList = CandidateBlock({L"x"}, 0);
    SendMessageW(MainWindow(), WM_IME_NOTIFY, IMN_OPENCANDIDATE, 1);
    SendMessageW(MainWindow(), WM_IME_NOTIFY, IMN_CHANGECANDIDATE, 1);
    EXPECT_EQ(GetIMECandidateCount(nullptr), 0);
}

TEST_F(Ime, ACandidateListThatCannotBeHeldIsLoggedAndDropped)
{
    FakeIme ime;
    InputString.ThreadManager = nullptr;
    ime.candidateList = CandidateBlock({L"a"}, 0);
    SendMessageW(MainWindow(), WM_IME_NOTIFY, IMN_OPENCANDIDATE, 1);
    // A list must be held first; otherwise the 0 after the failure would not show that the old one
    // was dropped.
    ASSERT_EQ(GetIMECandidateCount(nullptr), 1);

    // A size just under 4 GB, which makes the allocation fail before any candidate is read.
    ime.candidateSizeAnswer = 0xFFFFFFF0u;
    SendMessageW(MainWindow(), WM_IME_NOTIFY, IMN_CHANGECANDIDATE, 1);
    EXPECT_EQ(GetIMECandidateCount(nullptr), 0);
    EXPECT_NE(ReadLogText().find(L"漢字変換候補を保存するメモリの確保に失敗しました"), std::wstring::npos);

    ime.candidateSizeAnswer = 0;
    ime.candidateReadFails = 1;
    SendMessageW(MainWindow(), WM_IME_NOTIFY, IMN_CHANGECANDIDATE, 1);
    EXPECT_EQ(GetIMECandidateCount(nullptr), 0);
    // The count was already 0 from the first failure, so this log text is what proves the second
    // one.
    EXPECT_NE(ReadLogText().find(L"漢字変換候補の取得に失敗しました"), std::wstring::npos);
}

class Reconversion : public Ime {
protected:
    void SetUp() override
    {
        // The base set-up clears the IME data first; the input is made active after that.
        Ime::SetUp();
        handle = CreateKeyInput(40, 0, 0, 0, 0, 0);
        SetKeyInputString(handle, L"abcdef");
        SetActiveKeyInput(handle);
    }
    void TearDown() override
    {
        DeleteKeyInput(handle);
        Ime::TearDown();
    }
    LRESULT Request(void *record) { return SendMessageW(MainWindow(), WM_IME_REQUEST, IMR_RECONVERTSTRING, (LPARAM)record); }
    int handle = -1;
};

TEST_F(Reconversion, SizeQueryCoversTheSelectionOrTheWholeText)
{
    FakeIme ime;
    // Six units of 2 bytes, the 32-byte RECONVERTSTRING header and a 2-byte terminator: 46 bytes.
    EXPECT_EQ(Request(nullptr), 2 * 6 + 34);
    // A backward selection from 4 to 1 covers the same three units as 1 to 4, so the size falls to
    // 40.
    SetKeyInputSelectArea(handle, 4, 1);
    EXPECT_EQ(Request(nullptr), 2 * 3 + 34);
}

TEST_F(Reconversion, WritesNothingBeyondTheSizeGiven)
{
    FakeIme ime;
    ime.reconvertAccepted = 0;
    std::vector<BYTE> block(200, 0xCC);
    RECONVERTSTRING *record = reinterpret_cast<RECONVERTSTRING *>(block.data());
    // 38 bytes hold the header, "ab" and the terminator, so "abcdef" has to be cut; the 0xCC bytes
    // from 38 on show any write past the end.
    record->dwSize = 32 + 3 * 2;  // two units and the terminator
    Request(record);
    EXPECT_EQ(record->dwStrLen, 2u);
    EXPECT_EQ(record->dwStrOffset, 32u);
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t *>(&block[32])), L"ab");
    for (size_t i = record->dwSize; i < block.size(); ++i) ASSERT_EQ(block[i], 0xCC) << i;
    EXPECT_EQ(KeyInputText(handle), L"abcdef");  // refused by the system: the text stays

    record->dwSize = 20;  // not even the header
    // The fill starts at byte 4 because the first four bytes are dwSize, which has to stay 20.
    std::fill(block.begin() + 4, block.end(), 0xCC);
    EXPECT_EQ(Request(record), 0);
    for (size_t i = 4; i < block.size(); ++i) ASSERT_EQ(block[i], 0xCC) << i;
}

TEST_F(Reconversion, WhatTheSystemTakesLeavesTheText)
{
    FakeIme ime;
    ime.chosen.dwSize = 1;
    // The offset is in bytes and the length in units: 4 bytes skip "ab", then 2 units take "cd",
    // which leaves "abef" with the cursor at 2.
    ime.chosen.dwCompStrOffset = 2 * 2;
    ime.chosen.dwCompStrLen = 2;
    std::vector<BYTE> block(Request(nullptr));
    reinterpret_cast<RECONVERTSTRING *>(block.data())->dwSize = (DWORD)block.size();
    EXPECT_EQ(Request(block.data()), 0);
    EXPECT_EQ(ime.calls, (std::vector<std::wstring>{L"query", L"reconvert"}));
    EXPECT_EQ(KeyInputText(handle), L"abef");
    EXPECT_EQ(GetKeyInputCursorPosition(handle), 2);

    // With a selection the selection is offered and taken.
    SetKeyInputSelectArea(handle, 1, 3);
    // Units 1 to 3 of "abef" are "be". The whole selection leaves the text, although the chosen
    // range set above would start behind it.
    block.assign(Request(nullptr), 0);
    reinterpret_cast<RECONVERTSTRING *>(block.data())->dwSize = (DWORD)block.size();
    Request(block.data());
    EXPECT_EQ(std::wstring(reinterpret_cast<const wchar_t *>(&block[32])), L"be");
    EXPECT_EQ(KeyInputText(handle), L"af");
}

TEST_F(Reconversion, WithoutAnActiveInputTheRequestGoesToTheSystem)
{
    FakeIme ime;
    SetActiveKeyInput(-1);
    EXPECT_EQ(Request(nullptr), 0);
    EXPECT_TRUE(ime.calls.empty());
}

TEST_F(Ime, ActivationSetsTheCompositionUpAgain)
{
    FakeIme ime;
    ime.composition = L"\u304B\u306A";
    // The fixture does not put these two settings back, so the test does.
    const int enabled = InputString.ImeEnabled, open = InputString.ImeOpen;
    InputString.ImeEnabled = 1;
    InputString.ImeOpen = 1;
    Window.Active = 0;
    Window_OnActivate(WA_ACTIVE, 0, 0, 1);
    // Activation just raises the flag; the IME calls are made by the next frame step, which lowers
    // it again.
    EXPECT_EQ(InputString.RestoreRequested, 1);
    InputString_ProcessFrame();
    EXPECT_EQ(InputString.RestoreRequested, 0);
    EXPECT_EQ(ime.calls, (std::vector<std::wstring>{L"notify 21 4", L"close", L"open", L"open", L"set \u304B\u306A"}));
    InputString.ImeEnabled = enabled;
    InputString.ImeOpen = open;
}

TEST_F(Ime, CompositionIsKeptWithinItsLimits)
{
    FakeIme ime;
    const int handle = CreateKeyInput(6, 0, 0, 0, 0, 0);
    SetKeyInputString(handle, L"abcd");
    SetActiveKeyInput(handle);
    InputString.Composing = 1;

    // Two narrow bytes are left: one double-byte character, never half of the next.
    SetIMECompositionLimit(1, 0);
    // "abcd" fills 4 of the 6 bytes. The first kana takes the other 2 and the second no longer
    // fits.
    wcscpy(InputString.Composition, L"\u3042\u3044\u3046");
    InputString_ProcessFrame();
    EXPECT_EQ(Composition(), L"\u3042");
    EXPECT_EQ(ime.calls, (std::vector<std::wstring>{L"notify 21 4", L"set \u3042"}));

    ime.calls.clear();
    SetIMECompositionLimit(0, 4);
    // Here the limit is 4 bytes: 1 + 2 makes 3, and the last kana would make 5.
    wcscpy(InputString.Composition, L"a\u3042\u3044");
    InputString_ProcessFrame();
    EXPECT_EQ(Composition(), L"a\u3042");

    ime.calls.clear();
    wcscpy(InputString.Composition, L"ab");
    InputString_ProcessFrame();
    // Text within the limit must not be sent back to the IME.
    EXPECT_TRUE(ime.calls.empty());

    // The limit outlives the test unless it is cleared here.
    SetIMECompositionLimit(0, 0);
    DeleteKeyInput(handle);
}

// The real system's IME context follows the IME-use setting and the active key input.
TEST(ImeState, TheWindowHasAnInputContextOnlyWhileTheImeIsWanted)
{
    HWND window = MainWindow();
    const auto hasContext = [window] {
        HIMC context = ImmGetContext(window);
        if (context) ImmReleaseContext(window, context);
        return context != nullptr;
    };
    EXPECT_FALSE(hasContext());
    SetUseIME(1);
    EXPECT_TRUE(hasContext());
    SetUseIME(0);
    EXPECT_FALSE(hasContext());

    const int typing = CreateKeyInput(10, 0, 0, 0, 0, 0);
    // The numeric flag is set, and an input that takes digits wants no IME.
    const int digits = CreateKeyInput(10, 0, 0, 1, 0, 0);
    SetActiveKeyInput(typing);
    EXPECT_TRUE(hasContext());
    SetActiveKeyInput(digits);
    EXPECT_FALSE(hasContext());
    SetActiveKeyInput(typing);
    // Deleting the active input must take the context away as well, with no call to
    // SetActiveKeyInput(-1).
    DeleteKeyInput(typing);
    EXPECT_FALSE(hasContext());
    DeleteKeyInput(digits);
}

} // namespace
