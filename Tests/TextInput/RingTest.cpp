// The ring of typed characters that the window procedure fills and the key inputs consume.
#include "TextInputFixture.h"

namespace {

::testing::Environment *const libraryRun = ::testing::AddGlobalTestEnvironment(new LibraryRun);

// The ring is global state that other cases in the program use too, so it is emptied on both sides
// of each case.
class Ring : public ::testing::Test {
protected:
    void SetUp() override { ClearInputCharBuffer(); }
    void TearDown() override { ClearInputCharBuffer(); }
};

TEST_F(Ring, HoldsAThousandAndTwentyFourUnitsThenRefuses)
{
    for (int i = 0; i < 1024; ++i) ASSERT_EQ(InputString_StockChar((wchar_t)(L'a' + i % 26)), 0) << i;
    EXPECT_EQ(InputString_StockChar(L'z'), -1);
    // Consuming one unit frees exactly one place: the next unit fits and the one after it is
    // refused.
    EXPECT_EQ(GetInputChar(1), L'a');
    EXPECT_EQ(InputString_StockChar(L'!'), 0);
    EXPECT_EQ(InputString_StockChar(L'!'), -1);
    const std::wstring text = RingText();
    ASSERT_EQ(text.size(), 1024u);
    EXPECT_EQ(text[0], L'b');
    EXPECT_EQ(text.back(), L'!');
}

TEST_F(Ring, LoneHighSurrogateWaitsForItsPartner)
{
    wchar_t units[2] = {};
    InputString_StockChar(L'x');
    InputString_StockChar(0xD83D);
    EXPECT_EQ(InputString_GetChar(units, 1), 1);
    EXPECT_EQ(units[0], L'x');
    const int read = InputString.ReadIndex;
    // Half a pair is not handed out, and the read index stays put so that the half is still there
    // when its partner arrives.
    EXPECT_EQ(InputString_GetChar(units, 1), 0);
    EXPECT_EQ(InputString.ReadIndex, read);
    InputString_StockChar(0xDE00);
    // The pair combines as 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    EXPECT_EQ(GetInputChar(0), 0x1F600);
    EXPECT_EQ(InputString_GetChar(units, 1), 2);
    EXPECT_EQ(units[0], 0xD83D);
    EXPECT_EQ(units[1], 0xDE00);
    EXPECT_EQ(GetInputChar(1), 0);
}

TEST_F(Ring, PeekingNeverConsumes)
{
    StockText(L"ab");
    for (int i = 0; i < 3; ++i) EXPECT_EQ(GetInputChar(0), L'a');
    EXPECT_EQ(GetInputChar(1), L'a');
    EXPECT_EQ(GetInputChar(0), L'b');
    EXPECT_EQ(RingText(), L"b");
}

// The ring wraps at its end without losing or reordering units.
TEST_F(Ring, WrapsAroundItsEnd)
{
    // One round of 700 fits into 1,024 units, but three make 2,100, so the positions must pass the
    // end. The letters shift by 7 per round, which would expose units left from an earlier one.
    for (int round = 0; round < 3; ++round) {
        std::wstring sent;
        for (int i = 0; i < 700; ++i) sent += (wchar_t)(L'A' + (round * 7 + i) % 50);
        StockText(sent);
        EXPECT_EQ(RingText(), sent) << round;
    }
}

TEST(CountChars, SurrogatePairsCountOnceAndTheTerminatorStops)
{
    const wchar_t text[] = {L'a', 0xD83D, 0xDE00, L'b', 0, L'c'};
    EXPECT_EQ(InputString_CountChars(text, 0), 0);
    EXPECT_EQ(InputString_CountChars(text, 2), 2);  // a half pair counts as a character of its own
    EXPECT_EQ(InputString_CountChars(text, 3), 2);
    // Six units are offered, but the count ends at the 0 before L'c'.
    EXPECT_EQ(InputString_CountChars(text, 6), 3);
}

} // namespace
