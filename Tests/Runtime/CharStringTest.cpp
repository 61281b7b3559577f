// Code-aware string functions and number conversion.
#include "QvChar.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Leading blanks and one sign are skipped, and reading ends at the first character that is no
// digit. Values beyond 32 bits stop at the nearest limit: 2147483648 gives 2147483647. Leading
// zeros do not count toward overflow, however many there are.
TEST(CharString, NumberParsing)
{
    struct Case {
        const char *text;
        int expected;
    } cases[] = {{"  -0042xyz", -42}, {"2147483648", 2147483647}, {"2147483647", 2147483647},
                 {"-2147483649", (int)0x80000000}, {"-2147483647", -2147483647}, {"00000000000000000000007", 7},
                 {"+", 0}, {"", 0}, {"\t\n+12", 12}, {"x12", 0}, {"99999999999999999999999", 2147483647}};
    for (const Case &c : cases) {
        EXPECT_EQ(Char_StringToInt(932, c.text), c.expected) << c.text;
        // Widening byte by byte is enough because the cases are plain ASCII; both encodings must
        // give the same number.
        const std::wstring wide(c.text, c.text + strlen(c.text));
        EXPECT_EQ(Char_StringToInt(1200, wide.c_str()), c.expected) << c.text;
    }
    EXPECT_EQ(Char_StringToInt(932, nullptr), 0);
    // Long strings are read through an allocated block.
    const std::string longText = std::string(2000, ' ') + "-17";
    EXPECT_EQ(Char_StringToInt(65001, longText.c_str()), -17);
    EXPECT_EQ(Char_StringToInt(932, (std::string(300, '0') + "5").c_str()), 5);

    EXPECT_EQ(Char_StringToInt64(932, "-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(Char_StringToInt64(932, " 9223372036854775807"), INT64_MAX);
    // This -1 is not a wrapped value: 300 ones modulo 2^64 would be 8198552921648689607. Text this
    // long is refused, whereas the 20 digits of 2^64 + 1 below are read and wrap to 1. Neither
    // stops at a limit as the 32-bit conversion does.
    EXPECT_EQ(Char_StringToInt64(932, std::string(300, '1').c_str()), -1);
    EXPECT_EQ(Char_StringToInt64(932, "18446744073709551617"), 1) << "wraps in 64 bits";
    EXPECT_EQ(Char_StringToInt64(932, nullptr), 0);
}

TEST(CharString, IntToText)
{
    // Negative values are written as a sign and a magnitude in any radix, so -5 in binary is
    // "-101" and not a two's complement pattern. A radix outside 2 to 36 falls back to decimal, as
    // 1 and 37 show.
    struct Case {
        int value, radix;
        const char *expected;
    } cases[] = {{(int)0x80000000, 10, "-2147483648"}, {255, 16, "ff"}, {0, 10, "0"}, {-5, 2, "-101"},
                 {35, 36, "z"}, {42, 1, "42"}, {42, 37, "42"}};
    for (const Case &c : cases) {
        // The longest possible text is a sign, 32 binary digits and the terminator, 34 characters.
        char narrow[40];
        wchar_t wide[40];
        EXPECT_STREQ(static_cast<char *>(Char_IntToString(932, c.value, narrow, c.radix)), c.expected);
        Char_IntToString(1200, c.value, wide, c.radix);
        EXPECT_EQ(std::wstring(wide), std::wstring(c.expected, c.expected + strlen(c.expected)));
    }
    uint32_t utf32[8];
    // Code page 32766 writes 32-bit units, so the terminator is a whole zero unit.
    Char_IntToString(32766, -7, utf32, 10);
    EXPECT_EQ(utf32[0], (uint32_t)'-');
    EXPECT_EQ(utf32[1], (uint32_t)'7');
    EXPECT_EQ(utf32[2], 0u);
}

TEST(CharString, BoundedCopies)
{
    wchar_t buffer[8];
    wmemset(buffer, L'#', 8);
    // Capacities are in bytes: 4 bytes are two UTF-16 units, room for 'a' and the terminator. A
    // capacity of 1 byte is less than one unit and rounds down to 0.
    Char_StringCopyBounded(1200, buffer, 4, L"abc");
    EXPECT_EQ(std::wstring(buffer), L"a");
    wmemset(buffer, L'#', 8);
    Char_StringCopyBounded(1200, buffer, 1, L"abc");
    EXPECT_EQ(buffer[0], L'#') << "a capacity of 0 writes nothing";

    wmemset(buffer, L'#', 8);
    // The count of 10 is cut to the capacity, 8 bytes or 4 units. Like strncpy, the call fills
    // exactly that many: longer text stays unterminated, shorter text is padded with zeros. The
    // '#' in the fifth unit shows where writing stopped.
    Char_StringCopyCountBounded(1200, buffer, 8, L"abcdef", 10);
    EXPECT_EQ(std::wstring(buffer, 5), L"abcd#") << "4 units, no terminator";
    wmemset(buffer, L'#', 8);
    Char_StringCopyCountBounded(1200, buffer, 8, L"ab", 10);
    EXPECT_EQ(std::wstring(buffer, 5), (std::wstring(L"ab") + L'\0' + L'\0' + L'#')) << "zero-filled to the count";
    wmemset(buffer, L'#', 8);
    Char_StringCopyCount(1200, buffer, L"abc", 0);
    EXPECT_EQ(buffer[0], L'#');

    char narrow[8] = "abc";
    // The capacity covers the whole buffer, with the text already there and the terminator: 3 + 2
    // + 1 = 6, so "fgh" is cut off.
    Char_StringAppendBounded(932, narrow, 6, "defgh");
    EXPECT_STREQ(narrow, "abcde");
    Char_StringAppendBounded(932, narrow, 6, "x");
    EXPECT_STREQ(narrow, "abcde") << "already full";
    Char_StringAppend(932, narrow, "!");
    EXPECT_STREQ(narrow, "abcde!");
    Char_StringCopy(932, narrow, "zz");
    EXPECT_STREQ(narrow, "zz");
    EXPECT_EQ(Char_StringLength(32766, U"four"), 4);
    EXPECT_EQ(Char_StringLength(4242, "x"), 0);
}

// Results are exactly -1, 0 or 1. For "abc" and "ABD" the exact comparison ends at 'a' against 'A'
// (1), while ignoring case moves the decision to 'c' against 'd' (-1). Bytes compare as unsigned,
// so 0xFF is above 'a'. C1 81 is an over-long UTF-8 spelling of 'A', yet must not compare equal to
// it.
TEST(CharString, Comparisons)
{
    struct Case {
        int code;
        const char *a, *b;
        int exact, noCase;
    } cases[] = {
        {932, "abc", "ABC", 1, 0},   {932, "abc", "ABD", 1, -1}, {932, "ab", "abc", -1, -1},
        {932, "\xff", "a", 1, 1},    {65001, "A", "\xC1\x81", -1, -1}, {65001, "", "", 0, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(Char_StringCompare(c.code, c.a, c.b), c.exact) << c.a << " " << c.b;
        EXPECT_EQ(Char_StringCompareNoCase(c.code, c.a, c.b), c.noCase) << c.a << " " << c.b;
    }
    EXPECT_EQ(Char_StringCompareNoCase(65001, "\xC1\x81", "A"), 1) << "over-long form is the larger";
    EXPECT_EQ(Char_StringCompareCount(1200, L"abcX", L"abcY", 3), 0);
    EXPECT_EQ(Char_StringCompareCount(1200, L"abcX", L"abcY", 4), -1);
    EXPECT_EQ(Char_StringCompareCount(1200, L"a", L"b", 0), 0);
    // The narrow byte is widened without its sign: 0xE9 matches U+00E9, where a sign-extended byte
    // would not.
    EXPECT_EQ(Char_StringCompareAscii(1200, L"\x00e9", "\xe9"), 0);
    EXPECT_EQ(Char_StringCompareAscii(1200, L"ab", "abc"), -1);
    EXPECT_EQ(WideStringCompareNoCase(L"Log.TXT", L"log.txt"), 0);
    EXPECT_EQ(NarrowStringCompare("b", "a"), 1);
}

TEST(CharString, SearchesAndCharacters)
{
    const wchar_t *text = L"find the needle";
    EXPECT_EQ(Char_StringFind(1200, text, L"needle"), text + 9);
    // An empty search text is found at the start, except in an empty string, where the answer is
    // null.
    EXPECT_EQ(Char_StringFind(1200, text, L""), text);
    EXPECT_EQ(Char_StringFind(1200, L"", L""), nullptr);
    EXPECT_EQ(Char_StringFind(1200, text, L"needles"), nullptr);
    EXPECT_EQ(WideStringFindChar(text, L'n'), text + 2);

    // Shift-JIS: the trail byte 0x61 of 0x8361 is never matched as 'a'.
    const char sjis[] = "\x83\x61" "a";
    // A double-byte character is searched for as lead byte * 256 + trail byte, here 0x8361. Unlike
    // strchr, a search for 0 does not find the terminator.
    EXPECT_EQ(Char_StringFindChar(932, sjis, 'a'), sjis + 2);
    EXPECT_EQ(Char_StringFindChar(932, sjis, 0x8361), sjis);
    EXPECT_EQ(Char_StringFindChar(932, sjis, 0), nullptr);
    // UTF-8: code points are matched, stepping over the tails of long characters.
    const char utf8[] = "\xE3\x81\x82z";
    EXPECT_EQ(Char_StringFindChar(65001, utf8, 'z'), utf8 + 3);

    EXPECT_EQ(Char_StringCharCount(utf8, 65001), 2);
    // The index counts characters while the result points at bytes: character 1 starts after the
    // three bytes of the first. An index equal to the count gives the terminator, and one beyond
    // it null.
    EXPECT_EQ(Char_StringCharAt(utf8, 65001, 1), utf8 + 3);
    EXPECT_EQ(Char_StringCharAt(utf8, 65001, 2), utf8 + 4) << "the terminator";
    EXPECT_EQ(Char_StringCharAt(utf8, 65001, 3), nullptr);
    const char broken[] = "a\x80z";
    // 0x80 is a continuation byte with no lead before it. Counting stops there, so the 'z' behind
    // it is not reached.
    EXPECT_EQ(Char_StringCharCount(broken, 65001), 1);
    EXPECT_EQ(Char_StringCharAt(broken, 65001, 2), nullptr);
}

TEST(CharString, CaseChangesTouchOnlyAsciiLetters)
{
    // The trail bytes 0x61 and 0x7A have the values of 'a' and 'z'. A change made byte by byte
    // would turn them into 0x41 and 0x5A and so into other characters; the lead byte 0x83 has to
    // protect them.
    char sjis[] = "ab\x83\x61\x83\x7a" "c";
    Char_StringToUpper(932, sjis);
    EXPECT_STREQ(sjis, "AB\x83\x61\x83\x7a" "C");
    Char_StringToLower(932, sjis);
    EXPECT_STREQ(sjis, "ab\x83\x61\x83\x7a" "c");

    char utf8[] = "\xE3\x81\x82q\xC3\xA9Z";
    Char_StringToUpper(65001, utf8);
    EXPECT_STREQ(utf8, "\xE3\x81\x82Q\xC3\xA9Z");

    // U+00E9 has a capital form, but it stays as it is in both directions. The text is changed in
    // place, so it must be a writable array.
    wchar_t wide[] = L"mIxEd\x00e9";
    WideStringToUpper(wide);
    EXPECT_EQ(std::wstring(wide), L"MIXED\x00e9");
    Char_StringToLower(1200, wide);
    EXPECT_EQ(std::wstring(wide), L"mixed\x00e9");
}

} // namespace
