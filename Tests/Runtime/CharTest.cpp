// Character codes: reading and writing characters, the code-page tables and whole-string conversion.
#include "QvChar.h"
#include "Windows/QvWinAPI.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A source string with its terminator appended (unitSize zero bytes).
Bytes Terminated(Bytes bytes, int code)
{
    const int unitSize = Char_GetUnitSize(code);
    // An unsupported code has no unit size (Char_GetUnitSize gives -1), so four zero bytes are
    // appended instead. That is as wide as the largest unit, UTF-32, and keeps the source of the
    // 12345 case terminated.
    bytes.insert(bytes.end(), unitSize > 0 ? unitSize : 4, 0);
    return bytes;
}

struct TranscodeCase {
    const char *name;
    int sourceCode;
    Bytes source; // without terminator
    int targetCode;
    Bytes expected; // without terminator
};

class Transcode : public ::testing::TestWithParam<TranscodeCase> {};

// Each case is converted twice, once into a real buffer and once with a null destination and
// practically unlimited room, and both calls must return the same byte count. That count includes
// the terminator, which is why it is compared with the terminated form of the expected bytes.
TEST_P(Transcode, ConvertsWholeStringAndMeasuresTheSame)
{
    const TranscodeCase &c = GetParam();
    const Bytes source = Terminated(c.source, c.sourceCode);
    const Bytes expected = Terminated(c.expected, c.targetCode);

    uint8_t buffer[64];
    // The 0xCC fill makes a stray write visible at buffer[written]. That index stays inside the
    // array because the longest expected result here is 8 bytes, terminator included.
    memset(buffer, 0xCC, sizeof buffer);
    const int written = Char_TranscodeString(source.data(), -1, c.sourceCode, buffer, sizeof buffer, c.targetCode);
    // This has to be an ASSERT: a wrong or negative count would make the byte range and the index
    // below invalid.
    ASSERT_EQ(written, (int)expected.size());
    EXPECT_EQ(Bytes(buffer, buffer + written), expected);
    EXPECT_EQ(buffer[written], 0xCC) << "nothing written past the result";
    EXPECT_EQ(Char_TranscodeString(source.data(), -1, c.sourceCode, nullptr, 0x7FFFFFFF, c.targetCode), written);
}

// Several rows pin lenient behaviour that a stricter decoder would break. The units D800 0041
// combine to 0x10000 + 0x41 = 0x10041 although 0x41 is no low surrogate. The value 0x110000 is
// dropped for UTF-16, which cannot express it, but becomes F4 90 80 80 in UTF-8. In code 32764
// both 0xA4 and 0x80 read as U+20AC, while U+20AC and U+00A4 both write 0xA4, so that mapping does
// not round-trip. A double-byte 936 character turns into a zero byte in code 32765, so the
// result's length must come from the returned count, not from a search for zero.
INSTANTIATE_TEST_SUITE_P(
    Pairs, Transcode,
    ::testing::Values(
        TranscodeCase{"Utf16ToShiftJIS", 1200, {'A', 0, 0x42, 0x30}, 932, {'A', 0x82, 0xA0}},
        TranscodeCase{"ShiftJISToUtf16", 932, {'x', 0x82, 0xA0, 0x93, 0xFA}, 1200, {'x', 0, 0x42, 0x30, 0xE5, 0x65}},
        TranscodeCase{"ShiftJISToUtf8", 932, {0x82, 0xA0}, 65001, {0xE3, 0x81, 0x82}},
        TranscodeCase{"HighSurrogateTakesAnyNextUnit", 1200, {0x00, 0xD8, 0x41, 0x00}, 32766, {0x41, 0x00, 0x01, 0x00}},
        TranscodeCase{"SurrogatePairToUtf8", 1200, {0x3D, 0xD8, 0x00, 0xDE}, 65001, {0xF0, 0x9F, 0x98, 0x80}},
        TranscodeCase{"Utf32AboveUnicodeSkippedInUtf16", 32766, {0x00, 0x00, 0x11, 0x00, 'z', 0, 0, 0}, 1200, {'z', 0}},
        TranscodeCase{"Utf32AboveUnicodeKeptInUtf8", 32766, {0x00, 0x00, 0x11, 0x00}, 65001, {0xF4, 0x90, 0x80, 0x80}},
        TranscodeCase{"Utf8ContinuationFirstEndsString", 65001, {'a', 0x80, 'b'}, 1200, {'a', 0}},
        TranscodeCase{"Utf8ToUtf16BigEndian", 65001, {0xC3, 0xA9, 'Q'}, 1201, {0x00, 0xE9, 0x00, 'Q'}},
        TranscodeCase{"Utf16BigEndianToLittle", 1201, {0x30, 0x42}, 1200, {0x42, 0x30}},
        TranscodeCase{"Utf32BigEndianToUtf8", 32767, {0, 0, 0x00, 0xE9}, 65001, {0xC3, 0xA9}},
        TranscodeCase{"AsciiIsLatin1ToUtf16", 32765, {0xE9}, 1200, {0xE9, 0x00}},
        TranscodeCase{"Utf16AboveLatin1SkippedInAscii", 1200, {0x00, 0x01, 'k', 0}, 32765, {'k'}},
        TranscodeCase{"DoubleByte936ToAsciiBecomesZero", 936, {0xB0, 0xA1, 'k'}, 32765, {0x00, 'k'}},
        TranscodeCase{"Iso8859_15EuroBothWays", 32764, {0xA4, 0x80}, 1200, {0xAC, 0x20, 0xAC, 0x20}},
        TranscodeCase{"EuroAndCurrencySignToIso8859_15", 1200, {0xAC, 0x20, 0xA4, 0x00}, 32764, {0xA4, 0xA4}},
        TranscodeCase{"Windows1252ToUtf8", 1252, {0x80, 'a'}, 65001, {0xE2, 0x82, 0xAC, 'a'}},
        TranscodeCase{"ShiftJISToGB2312ThroughTables", 932, {0x82, 0xA0}, 936, {0xA4, 0xA2}},
        TranscodeCase{"SixByteUtf8Round", 32766, {0xFF, 0xFF, 0xFF, 0x7F}, 65001, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
        TranscodeCase{"UnsupportedSourceWritesOnlyTerminator", 12345, {'a', 'b'}, 1200, {}}),
    [](const ::testing::TestParamInfo<TranscodeCase> &info) { return std::string(info.param.name); });

TEST(Transcode, SmallBuffersAndLimits)
{
    const wchar_t text[] = L"A";
    uint8_t buffer[4] = {0xCC, 0xCC, 0xCC, 0xCC};
    // One byte of room holds only the Shift-JIS terminator, so 'A' is dropped and the result is an
    // empty string. With no room at all, nothing is written and the count is 0.
    EXPECT_EQ(Char_TranscodeString(text, -1, 1200, buffer, 1, 932), 1);
    EXPECT_EQ(buffer[0], 0);
    buffer[0] = 0xCC;
    EXPECT_EQ(Char_TranscodeString(text, -1, 1200, buffer, 0, 932), 0);
    EXPECT_EQ(buffer[0], 0xCC);

    // Equal codes copy units and may cut a character; unsupported equal codes give -1.
    const uint8_t sjis[] = {0x82, 0xA0, 0x82, 0xA2, 0};
    uint8_t copy[4];
    // The first unit starts as '#', so finding zero there later proves that the call for a null
    // source wrote a terminator.
    wchar_t nullSource[4] = {L'#'};
    // Four bytes of room leave three for text after the terminator, so the second character loses
    // its trail byte: 82 A0 82 00.
    EXPECT_EQ(Char_TranscodeString(sjis, -1, 932, copy, 4, 932), 4);
    EXPECT_EQ(Bytes(copy, copy + 4), (Bytes{0x82, 0xA0, 0x82, 0}));
    EXPECT_EQ(Char_TranscodeString(sjis, -1, 777, copy, 4, 777), -1);
    // With differing codes an unsupported target gives 0, unlike the -1 for equal unsupported
    // codes above.
    EXPECT_EQ(Char_TranscodeString(text, -1, 1200, copy, 4, 777), 0);
    EXPECT_EQ(Char_TranscodeString(nullptr, -1, 932, nullSource, sizeof nullSource, 1200), 2) << "null reads as empty";
    EXPECT_EQ(nullSource[0], 0);

    // A source length in units; a Shift-JIS lead byte within the limit is read whole.
    wchar_t out[8];
    // The limit of one unit covers only the lead byte 0x82, yet the pair 82 A0 is converted. The 4
    // bytes returned are U+3042 and the two-byte terminator.
    EXPECT_EQ(Char_TranscodeString(sjis, 1, 932, out, sizeof out, 1200), 4);
    EXPECT_EQ(out[0], 0x3042);
    EXPECT_EQ(out[1], 0);

    // Direct converters skip a character that does not fit and go on with shorter ones.
    const uint8_t utf16[] = {0x42, 0x30, 'b', 0, 0, 0};
    // One of the three bytes is kept for the terminator, leaving two. U+3042 needs three bytes in
    // UTF-8 and is passed over, then 'b' fits, giving 2 bytes with the terminator.
    uint8_t small[3];
    EXPECT_EQ(Char_TranscodeString(utf16, -1, 1200, small, 3, 65001), 2);
    EXPECT_EQ(Bytes(small, small + 2), (Bytes{'b', 0}));
    // The table-driven path stops at the first character that does not fit.
    const uint8_t gb[] = {0xB0, 0xA1, 'b', 0};
    // The first character also needs three UTF-8 bytes where two are free, but here conversion
    // ends and the 'b' that would fit is not reached. Only the terminator is written.
    EXPECT_EQ(Char_TranscodeString(gb, -1, 936, small, 3, 65001), 1);
    EXPECT_EQ(small[0], 0);
}

TEST(Transcode, TruncatedCharactersNeverReadPastTheTerminator)
{
    // Each source is followed by a guard byte that must not show up in the output.
    struct Case {
        int code;
        Bytes bytes;
    } cases[] = {{932, {'a', 0x82, 0, 'Z'}}, {936, {'a', 0xB0, 0, 'Z'}}, {65001, {'a', 0xE3, 0x81, 0, 'Z'}}};
    // The zero sits where a trail or continuation byte is due. If it were consumed as part of the
    // character, 'Z' would follow in the output. The expected 4 bytes are 'a' and the terminator
    // in UTF-16.
    for (const Case &c : cases) {
        wchar_t out[8] = {};
        const int written = Char_TranscodeString(c.bytes.data(), -1, c.code, out, sizeof out, 1200);
        EXPECT_EQ(written, 4) << c.code;
        EXPECT_EQ(std::wstring(out), L"a") << c.code;
    }
    int length = -1;
    const uint8_t lead[] = {0x82, 0};
    EXPECT_EQ(Char_DecodeChar(lead, 932, &length), 0u);
    EXPECT_EQ(length, 0);
    // Failure is reported differently by the two calls: measuring returns -1, while decoding
    // returns value 0 with length 0.
    EXPECT_EQ(Char_MeasureChar(lead, 932), -1);
    const wchar_t highSurrogate[] = {0xD800, 0};
    EXPECT_EQ(Char_MeasureChar(highSurrogate, 1200), 2) << "a lone high surrogate before the terminator stands alone";
    EXPECT_EQ(Char_DecodeChar(highSurrogate, 1200, &length), 0xD800u);
}

TEST(CharLevel, MeasureDecodeEncode)
{
    // Double-byte values are the lead byte times 256 plus the trail byte, so 82 A0 is 0x82A0. The
    // pair D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Overlong UTF-8 is accepted:
    // C1 81 is (1 << 6) + 1 = 0x41. In the six-byte form, FD supplies bit 30 and 81 supplies bit
    // 24, which makes 0x41000000.
    struct Case {
        int code;
        Bytes bytes;
        int length;
        uint32_t value;
    } cases[] = {
        {932, {0x82, 0xA0}, 2, 0x82A0},       {932, {0xA0}, 1, 0xA0},           {949, {0x80, 0x41}, 2, 0x8041},
        {1200, {0x00, 0xD8, 0x00, 0xDC}, 4, 0x10000}, {1200, {0x00, 0xDC}, 2, 0xDC00},
        {1201, {0xD8, 0x3D, 0xDE, 0x00}, 4, 0x1F600}, {32767, {0x12, 0x34, 0x56, 0x78}, 4, 0x12345678},
        {65001, {0xC1, 0x81}, 2, 0x41},      {65001, {0xFD, 0x81, 0x80, 0x80, 0x80, 0x80}, 6, 0x41000000},
    };
    for (const Case &c : cases) {
        Bytes text = c.bytes;
        // Four zero bytes make a terminator for whichever unit size the row's code has.
        text.insert(text.end(), 4, 0);
        int length = -1;
        EXPECT_EQ(Char_MeasureChar(text.data(), c.code), c.length) << c.code;
        EXPECT_EQ(Char_DecodeChar(text.data(), c.code, &length), c.value) << c.code;
        EXPECT_EQ(length, c.length) << c.code;
    }
    const uint8_t invalid[] = {0xFE, 0, 0, 0};
    int length = -1;
    EXPECT_EQ(Char_MeasureChar(invalid, 65001), -1);
    EXPECT_EQ(Char_DecodeChar(invalid, 65001, &length), 0u);
    EXPECT_EQ(length, 0);
    EXPECT_EQ(Char_GetUnitSize(4242), -1);
    const wchar_t terminator[] = L"";
    // Value 0 alone is ambiguous. A terminator reports its unit size as length, here 2, whereas
    // the undecodable byte above reports 0.
    EXPECT_EQ(Char_DecodeChar(terminator, 1200, &length), 0u);
    EXPECT_EQ(length, 2);

    uint8_t out[8];
    // A surrogate pair reaches only 0x10FFFF, and six-byte UTF-8 carries 31 bits, so each of these
    // two values is one past its encoding's limit.
    EXPECT_EQ(Char_EncodeChar(0x110000, 1200, out, 8), 0);
    EXPECT_EQ(Char_EncodeChar(0x80000000u, 65001, out, 8), 0);
    EXPECT_EQ(Char_EncodeChar(0x20AC, 65001, nullptr, 2), 0) << "room applies without a destination";
    EXPECT_EQ(Char_EncodeChar(0x20AC, 65001, nullptr, 3), 3);
    EXPECT_EQ(Char_EncodeChar(0x82A0, 932, out, 8), 2);
    EXPECT_EQ(Bytes(out, out + 2), (Bytes{0x82, 0xA0}));
    // This variant takes no room argument, so the caller must supply enough space; four bytes are
    // needed here.
    EXPECT_EQ(Char_EncodeCharUnbounded(0x1F600, 1201, out), 4);
    EXPECT_EQ(Bytes(out, out + 4), (Bytes{0xD8, 0x3D, 0xDE, 0x00}));

    int counter = 0;
    const wchar_t pair[] = {0xD83D, 0xDE00, 0};
    // The counter belongs to the caller and accumulates over calls. It grows by units, not
    // characters, so this single surrogate pair adds 2.
    Char_DecodeCharCounted(pair, 1200, &length, &counter);
    EXPECT_EQ(counter, 1 * 2 / 2 + 1) << "two UTF-16 units";
    Char_DecodeCharCounted(pair + 2, 1200, &length, &counter);
    EXPECT_EQ(counter, 2) << "nothing added at the terminator";
}

TEST(CharLevel, StringToValuesAndCharMapping)
{
    const uint8_t text[] = {'a', 0x82, 0xA0, 0};
    uint32_t values[4] = {9, 9, 9, 9};
    // The call takes no capacity, so a null destination is the way to learn the size first. The
    // result is in bytes: 'a', 0x82A0 and the closing zero are three 4-byte values, hence 12.
    EXPECT_EQ(Char_StringToValues(text, 932, nullptr), 12);
    EXPECT_EQ(Char_StringToValues(text, 932, values), 12);
    EXPECT_EQ(values[0], 'a');
    EXPECT_EQ(values[1], 0x82A0u);
    EXPECT_EQ(values[2], 0u);

    EXPECT_EQ(Char_TranscodeChar(0x82A0, 932, 1200), 0x3042u);
    EXPECT_EQ(Char_TranscodeChar(0x3042, 1200, 932), 0x82A0u);
    EXPECT_EQ(Char_TranscodeChar(0xE9, 32765, 932), 0xE9u) << "ASCII source passes through";
    // Zero is the answer for a character the target cannot hold, as for the two-byte value sent to
    // code 32765 below.
    EXPECT_EQ(Char_TranscodeChar(0x1F600, 1200, 932), 0u);
    EXPECT_EQ(Char_TranscodeChar(0x4142, 932, 32765), 0u);
    EXPECT_EQ(Char_TranscodeChar(0x20AC, 1200, 32764), 0xA4u);
    EXPECT_EQ(Char_TranscodeChar(0x00A4, 1200, 32764), 0xA4u);
    EXPECT_EQ(Char_MapCharValue(5, 4242, 1200), 0u);
}

TEST(CurrentCodes, NarrowCodeSetsCharset)
{
    // CharCodeState is shared by the whole process, so it is saved here and put back at the end.
    // The checks are EXPECT, not ASSERT, so a failure still reaches the restore.
    const CHAR_CODE_STATE saved = CharCodeState;
    Char_SelectDefaultCodes();
    EXPECT_NE(Char_GetCharset(), 0);
    EXPECT_EQ(CharCodeState.wideCode, 1200);
    Char_SetNarrowCode(65001);
    EXPECT_EQ(Char_GetCharset(), QV_CHARSET_UTF8);
    Char_SetNarrowCode(1201);
    EXPECT_EQ(Char_GetCharset(), QV_CHARSET_UTF8) << "a code without its own number keeps the charset";
    EXPECT_EQ(Char_GetNarrowCode(), 1201);

    // A cleared state has no earlier charset to keep, so the same code 1201 now ends with
    // Shift-JIS, and the wide code is filled in as well.
    CharCodeState = CHAR_CODE_STATE{};
    Char_SetNarrowCode(1201);
    EXPECT_EQ(Char_GetCharset(), QV_CHARSET_SHIFT_JIS);
    EXPECT_EQ(CharCodeState.wideCode, 1200);
    CharCodeState = saved;
}

// The fake must match the plain GetOEMCP signature and cannot carry state, so its answer is passed
// through this global.
UINT FakeOemCodePage;
UINT WINAPI FakeGetOEMCP() { return FakeOemCodePage; }

TEST(CurrentCodes, DefaultChoiceFollowsTheOemCodePage)
{
    // The table is filled before the swap, so that savedEntry holds the real function and later
    // loading does not have to touch the entry.
    WinAPI_EnsureLoaded();
    const CHAR_CODE_STATE saved = CharCodeState;
    const auto savedEntry = WinAPI.GetOEMCP;
    WinAPI.GetOEMCP = FakeGetOEMCP;
    // Code pages without a row of their own fall back to 932 with charset 1, as 437 shows. Even
    // 65001 does, although it can be set explicitly as the narrow code.
    struct Case {
        UINT oem;
        int narrow, charset;
    } cases[] = {{437, 932, 1}, {932, 932, 1}, {936, 936, 4}, {949, 949, 2}, {950, 950, 3},
                 {1252, 1252, 5}, {32764, 32764, 6}, {65001, 932, 1}};
    for (const Case &c : cases) {
        // Clearing the state makes a new choice possible; otherwise a row would keep the codes
        // chosen for the row before it.
        CharCodeState = CHAR_CODE_STATE{};
        FakeOemCodePage = c.oem;
        Char_SelectDefaultCodes();
        EXPECT_EQ(Char_GetNarrowCode(), c.narrow) << c.oem;
        EXPECT_EQ(Char_GetCharset(), c.charset) << c.oem;
        EXPECT_EQ(CharCodeState.wideCode, 1200) << c.oem;
        FakeOemCodePage = 936;
        Char_SelectDefaultCodes();
        EXPECT_EQ(Char_GetNarrowCode(), c.narrow) << "chosen once";
    }
    WinAPI.GetOEMCP = savedEntry;
    CharCodeState = saved;
}

TEST(Tables, ThreadsThatNeedATableBeingBuiltWaitForIt)
{
    // Code 950 is touched by no other test, so its table is built here, by whichever thread comes first.
    const uint8_t big5[] = {0xA4, 0x40, 'z', 0};
    std::vector<std::thread> threads;
    // The vector gets its full size before any thread starts, so each thread writes its own
    // element without a lock and nothing is reallocated under the references.
    std::vector<std::wstring> results(6);
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            wchar_t out[8] = {};
            Char_TranscodeString(big5, -1, 950, out, sizeof out, 1200);
            results[t] = out;
        });
    // Joining first makes the results complete before they are read and keeps the captured locals
    // alive while threads use them.
    for (std::thread &thread : threads) thread.join();
    // Big5 A4 40 is U+4E00. The hex escape ends before 'z' because that is no hex digit; a letter
    // from a to f there would be taken into the number.
    for (const std::wstring &result : results) EXPECT_EQ(result, L"\x4e00z");
}

} // namespace
