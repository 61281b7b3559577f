// The print engine: one table of conversions, run with Shift-JIS, UTF-16, UTF-8, big-endian UTF-16
// and UTF-32 output (each code's ASCII unit is written without the general encoder).
#include "MemoryTestSupport.h"
#include "QvChar.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

struct Output {
    const char *name;
    int code;
    int wideForm;
};

Output Current;

// String arguments in the code that %s (Lower) or %S (Upper) takes in the current run.
const void *InCode(const char *ascii, int code)
{
    static uint8_t pool[16][256];
    static int next;
    uint8_t *buffer = pool[next++ % 16];
    Char_TranscodeString(ascii, -1, QV_CHARCODE_ASCII, buffer, sizeof pool[0], code);
    return buffer;
}
const void *Lower(const char *ascii) { return InCode(ascii, Current.wideForm ? 1200 : 932); }
const void *Upper(const char *ascii) { return InCode(ascii, Current.wideForm ? 932 : 1200); }

// Formats in the current output code (narrow code 932, wide code 1200) and reads the result back as ASCII.
template <typename... Args> std::string FormatSized(int units, const char *format, Args... args)
{
    uint8_t convertedFormat[512], buffer[1024], ascii[512];
    Char_TranscodeString(format, -1, QV_CHARCODE_ASCII, convertedFormat, sizeof convertedFormat, Current.code);
    memset(buffer, 0xCC, sizeof buffer);
    const int written = Char_FormatString(Current.code, Current.wideForm, 932, 1200, buffer, units, convertedFormat, args...);
    Char_TranscodeString(buffer, -1, Current.code, ascii, sizeof ascii, QV_CHARCODE_ASCII);
    std::string text(reinterpret_cast<char *>(ascii));
    EXPECT_EQ(written, (int)text.size()) << format;
    return text;
}

template <typename... Args> std::string Format(const char *format, Args... args)
{
    return FormatSized(256, format, args...);
}

struct Case {
    const char *expected;
    std::function<std::string()> format;
};

const double Infinity = std::numeric_limits<double>::infinity();
const double NaN = std::numeric_limits<double>::quiet_NaN();

const std::vector<Case> &Cases()
{
    static const std::vector<Case> cases = {
        // Integers.
        {"-0042", [] { return Format("%05d", -42); }},
        {"-42  |", [] { return Format("%-5d|", -42); }},
        {"+0", [] { return Format("%+d", 0); }},
        {" 7", [] { return Format("% d", 7); }},
        {"0", [] { return Format("%.0d", 0); }},
        {"000", [] { return Format("%.3d", 0); }},
        {"  042", [] { return Format("%05.3d", 42); }},
        {"-2147483648", [] { return Format("%i", (int)0x80000000); }},
        {"010 00", [] { return Format("%#o %#o", 8, 0); }},
        {"0x0 0XFF ff", [] { return Format("%#x %#X %x", 0, 255, 255); }},
        {"4294967295", [] { return Format("%u", -1); }},
        {"00001234", [] { return Format("%p", reinterpret_cast<void *>(0x1234)); }},
        {"-1 -1 18446744073709551615", [] { return Format("%lld %I64d %llu", -1LL, -1LL, -1LL); }},
        {"-1 65535 7", [] { return Format("%hd %hu %I32d", 65535, -1, 7); }},
        {"   12|12   ", [] { return Format("%*d|%-*d", 5, 12, 5, 12); }},
        {"12|00012", [] { return Format("%*d|%.*d", -5, 12, 5, 12); }},
        // Characters and strings.
        {"   ab|ab   |000ab|a", [] { return Format("%5s|%-5s|%05s|%.1s", Lower("ab"), Lower("ab"), Lower("ab"), Lower("ab")); }},
        {"  x|y  |00z", [] { return Format("%3c|%-3c|%03c", 'x', 'y', 'z'); }},
        {"abc-def", [] { return Format("%S-%s", Upper("abc"), Lower("def")); }},
        {"C", [] { return Format("%C", 'C'); }},
        {"5", [] { return Format("%s%d", static_cast<const void *>(nullptr), 5); }},
        {"7", [] { return Format("%n%d", 7); }},
        // Malformed conversions.
        {"y", [] { return Format("%y"); }},
        {"d", [] { return Format("%Zd"); }},
        {"3", [] { return Format("%5%d", 3); }},
        {"ab", [] { return Format("ab%"); }},
        {"100%", [] { return Format("%d%%", 100); }},
        {"F", [] { return Format("%F", 1.0); }},
        {"-d", [] { return Format("%5-d"); }},
        // Fixed and exponent forms with the engine's own rounding (only a next digit above 5.0 rounds up).
        {"2.67 0.14", [] { return Format("%.2f %.2f", 2.675, 0.135); }},
        {"0 1 1 2", [] { return Format("%.0f %.0f %.0f %.0f", 0.5, 0.6, 1.5, 2.5); }},
        {"0.000000 -1.500000", [] { return Format("%f %f", -0.0, -1.5); }},
        {"123456789.000", [] { return Format("%.3f", 123456789.0); }},
        {"1.000000e+001", [] { return Format("%e", 9.9999996); }},
        {"1.234568e+004 0.000000E+000", [] { return Format("%e %E", 12345.678, 0.0); }},
        {"1.5e-007", [] { return Format("%.1e", 1.5e-7); }},
        {"+3.14|3.14 |0003.1", [] { return Format("%+.2f|%-5.2f|%06.1f", 3.14159, 3.14159, 3.14159); }},
        // General form.
        {"100000 1e+006 0.0001 1e-005", [] { return Format("%g %g %g %g", 100000.0, 1000000.0, 0.0001, 0.00001); }},
        {"1.00000 0 123.456 1.5E+010", [] { return Format("%#g %g %g %G", 1.0, 0.0, 123.456, 1.5e10); }},
        // Hexadecimal form.
        {"0x1.000000p+0 0x1.FE0000P+7 0x0.000000p+0", [] { return Format("%a %A %a", 1.0, 255.0, 0.0); }},
        {"0x1.8p-1", [] { return Format("%.1a", 0.75); }},
        // Infinities and NaNs.
        {"1.#INF00 -1.#INF00 1.#J", [] { return Format("%f %f %.2f", Infinity, -Infinity, 2 == 2 ? Infinity : 0.0); }},
        {"1.#QNAN0 1.#QNAN0e+000", [] { return Format("%f %e", NaN, NaN); }},
        {"1.#QNAN 1.#INF 1", [] { return Format("%g %g %.0g", NaN, Infinity, Infinity); }},
        {"0x1.#INF00p+0", [] { return Format("%a", Infinity); }},
        {"  1.#INF00|+1.#QNAN0", [] { return Format("%10f|%+f", Infinity, NaN); }},
    };
    return cases;
}

class FormatTable : public ::testing::TestWithParam<Output> {};

TEST_P(FormatTable, EveryCase)
{
    Current = GetParam();
    for (const Case &c : Cases()) EXPECT_EQ(c.format(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Outputs, FormatTable,
                         ::testing::Values(Output{"ShiftJIS", 932, 0}, Output{"UTF16", 1200, 1}, Output{"UTF8", 65001, 0},
                                           Output{"UTF16BE", QV_CHARCODE_UTF16BE, 0},
                                           Output{"UTF32LE", QV_CHARCODE_UTF32LE, 1},
                                           Output{"UTF32BE", QV_CHARCODE_UTF32BE, 0}),
                         [](const ::testing::TestParamInfo<Output> &info) { return std::string(info.param.name); });

TEST(Format, BufferLimits)
{
    // Text, digits and fill that do not fit whole stop where only the terminator's room is left, in
    // codes of one, two and four bytes a unit.
    for (Output output : {Output{"ShiftJIS", 932, 0}, Output{"UTF16", 1200, 1}, Output{"UTF32LE", QV_CHARCODE_UTF32LE, 1}}) {
        Current = output;
        EXPECT_EQ(FormatSized(4, "abcdef"), "abc") << output.name;
        EXPECT_EQ(FormatSized(4, "%d", 123456), "123") << output.name;
        EXPECT_EQ(FormatSized(4, "%6d", 12), "   ") << output.name;
        EXPECT_EQ(FormatSized(5, "%-3dxyz", 7), "7  x") << output.name;
        EXPECT_EQ(FormatSized(4, "ab%s", Lower("cdef")), "abc") << output.name;
        EXPECT_EQ(FormatSized(1, "abc"), "") << output.name;
    }
    Current = Output{"UTF16", 1200, 1};
    wchar_t buffer[2] = {L'X', L'X'};
    EXPECT_EQ(Char_FormatString(1200, 1, 932, 1200, buffer, 0, L"abc"), 0);
    EXPECT_EQ(buffer[0], L'X') << "nothing written when not even a terminator fits";
    EXPECT_EQ(Char_FormatString(4242, 1, 932, 1200, buffer, 2, L"abc"), 0);
    EXPECT_EQ(Char_FormatString(1200, 1, 932, 1200, buffer, 2, nullptr), 0);
    EXPECT_EQ(buffer[0], 0) << "a null format prints nothing";

    // A two-unit UTF-8 character that does not fit with the terminator stops the output.
    char narrow[8];
    EXPECT_EQ(Char_FormatString(65001, 0, 65001, 1200, narrow, 3, "a\xC3\xA9"), 1);
    EXPECT_STREQ(narrow, "a");
    // Characters beyond ASCII amid ASCII text come out whole, and the text after them too.
    EXPECT_EQ(Char_FormatString(65001, 0, 65001, 1200, narrow, 8, "a\xC3\xA9" "b%d", 5), 5);
    EXPECT_STREQ(narrow, "a\xC3\xA9" "b5");
    EXPECT_EQ(Char_FormatString(932, 0, 932, 1200, narrow, 8, "a\x82\xA0" "b%d", 5), 5);
    EXPECT_STREQ(narrow, "a\x82\xA0" "b5");
}

TEST(Format, StringsConvertedBetweenCodes)
{
    // A Shift-JIS argument printed into UTF-16 and a UTF-16 argument printed into Shift-JIS.
    wchar_t wide[16];
    EXPECT_EQ(Char_FormatString(1200, 1, 932, 1200, wide, 16, L"[%S]", "\x82\xa0x"), 4);
    EXPECT_EQ(std::wstring(wide), L"[\x3042x]");
    char narrow[16];
    EXPECT_EQ(Char_FormatString(932, 0, 932, 1200, narrow, 16, "[%S%C]", L"\x3042", (int)L'\x3044'), 6);
    EXPECT_STREQ(narrow, "[\x82\xa0\x82\xa2]");
    // With a precision an unterminated argument is read no further.
    const char unterminated[3] = {'x', 'y', 'z'};
    EXPECT_EQ(Char_FormatString(932, 0, 932, 1200, narrow, 16, "%.3s|", unterminated), 4);
    EXPECT_STREQ(narrow, "xyz|");
    // Width counts units of the output code.
    EXPECT_EQ(Char_FormatString(932, 0, 932, 1200, narrow, 16, "%4s|", "\x82\xa0"), 5);
    EXPECT_STREQ(narrow, "  \x82\xa0|");
    // A long argument goes through an allocated conversion area.
    std::wstring longText(600, L'w');
    std::vector<char> out(700);
    EXPECT_EQ(Char_FormatString(932, 0, 932, 1200, out.data(), 700, "%S", longText.c_str()), 600);
    EXPECT_EQ(std::string(out.data()), std::string(600, 'w'));
}

TEST(Format, LongFormatsAndPrecisions)
{
    std::string format(3000, 'q');
    format += "%d";
    std::vector<char> out(4000);
    EXPECT_EQ(Char_FormatString(932, 0, 932, 1200, out.data(), 4000, format.c_str(), 9), 3001);
    EXPECT_EQ(out[3000], '9');
    EXPECT_EQ(Char_FormatString(932, 0, 932, 1200, out.data(), 4000, "%.1500f", 0.5), 1502);
    EXPECT_EQ(std::string(out.data(), 4), "0.50");
    EXPECT_EQ(out[1501], '0');
}

// Precisions whose work area would be gigabytes (and, counted in 32 bits, would wrap to a few
// kilobytes) print their first 1,024 digits without asking the heap for the area.
TEST(Format, HugePrecisionsAndWidthsStayInBounds)
{
    const size_t logStart = LogMark();
    std::vector<char> out(4096);
    struct Case {
        const char *format;
        int star;  // the '*' argument, or 0 for none
        double value;
        const char *begins;
        int length;
    } cases[] = {
        {"%.*f", INT_MAX, 1.5, "1.5000", 2 + 1024},
        {"%.*f", 2147482624, 1.5, "1.5000", 2 + 1024},
        {"%.2147483647f", 0, 1.5, "1.5000", 2 + 1024},
        {"%.99999999999f", 0, 0.25, "0.2500", 2 + 1024},
        {"%.*e", INT_MAX, 2.0, "2.0000", 2 + 1024 + 5},
        {"%.*a", INT_MAX, 1.0, "0x1.000", 4 + 1024 + 3},
        {"%.*g", INT_MAX, 1.5, "1.5", 3},
        {"%.*g", 500000000, 0.5, "0.5", 3},
        {"%#.*g", INT_MAX, 1.0, "1.0000", 2 + 1023},
        {"%.*f", INT_MAX, std::numeric_limits<double>::infinity(), "1.#INF0", 2 + 1024},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.format);
        const int written = c.star ? Char_FormatString(932, 0, 932, 1200, out.data(), 4096, c.format, c.star, c.value)
                                   : Char_FormatString(932, 0, 932, 1200, out.data(), 4096, c.format, c.value);
        EXPECT_EQ(written, c.length);
        EXPECT_EQ(std::string(out.data(), std::strlen(c.begins)), c.begins);
    }
    // Widths and precisions of other conversions only fill what the buffer holds.
    EXPECT_EQ(Char_FormatString(932, 0, 932, 1200, out.data(), 64, "%*d", INT_MAX, 7), 63);
    EXPECT_EQ(Char_FormatString(932, 0, 932, 1200, out.data(), 64, "%.*d", INT_MAX, 7), 63);
    EXPECT_EQ(Char_FormatString(932, 0, 932, 1200, out.data(), 64, "%9999999999s|", "ab"), 63);
    EXPECT_EQ(Char_FormatString(932, 0, 932, 1200, out.data(), 64, "%*f", INT_MAX, 1.0), 63);
    EXPECT_EQ(ReadLogText().find(L"Alloc memory dump", logStart), std::wstring::npos) << "no allocation was refused";
}

TEST(Format, BoundWrappers)
{
    char narrow[32];
    EXPECT_EQ(FormatNarrowString(narrow, 32, "%d-%s", 12, "ab"), 5);
    EXPECT_STREQ(narrow, "12-ab");
    wchar_t wide[32];
    EXPECT_EQ(FormatWideString(wide, 32, L"%s=%x", L"v", 255), 4);
    EXPECT_EQ(std::wstring(wide), L"v=ff");
    EXPECT_EQ(FormatWideStringUnbounded(wide, L"%05.1f", 2.25), 5);
    EXPECT_EQ(std::wstring(wide), L"002.2");
}

} // namespace
