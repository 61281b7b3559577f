/*
 * Checks how paths are joined to a base folder and normalised, and how they are split into folder,
 * name and extension. The join cases run through a wide and a narrow form that must agree, and the
 * narrow one is also tried with Shift-JIS, where a trail byte can look like a separator. Output
 * sizes are passed in bytes, also for wide buffers. The work is on text alone as far as the tests
 * go: none of the paths has to exist.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "QvChar.h"
#include "QvFile.h"

TEST(PathTest, FullPathsAgainstABase)
{
    // A leading single separator keeps only the drive of the base, while a drive or a double
    // separator replaces the base. Slashes come out as backslashes, and empty and "." segments
    // vanish. A trailing separator is dropped, so "e:\" becomes "e:". In the first case "data" is
    // added and then removed again by "..".
    struct Case {
        const char *path;  // ASCII, run through both the wide and the narrow form
        const char *base;
        const char *expected;
    } cases[] = {
        {"data\\..\\img\\a.png", "C:\\game\\", "C:\\game\\img\\a.png"},
        {"\\x.txt", "C:\\game\\", "C:\\x.txt"},
        {"D:y.txt", "C:\\game\\", "D:\\y.txt"},
        {"\\\\srv\\share\\f", "C:\\game\\", "\\\\srv\\share\\f"},
        {"a/b/..", "C:\\game\\", "C:\\game\\a"},
        {"./a//b/./c", "C:\\game", "C:\\game\\a\\b\\c"},
        {"..\\..\\..\\x", "C:\\game\\", "C:\\x"},  // ".." stops at the drive's ":"
        {"e:\\", "C:\\game", "e:"},
        {"//srv/..", "C:\\game", "\\"},
        {"f", "", "f"},
        {"\\f", "", "\\f"},
    };
    for (const Case &c : cases) {
        // Widening char by char is right only because the cases are ASCII.
        std::wstring widePath(c.path, c.path + std::strlen(c.path));
        std::wstring wideBase(c.base, c.base + std::strlen(c.base));
        std::wstring wideExpected(c.expected, c.expected + std::strlen(c.expected));
        wchar_t wide[256];
        EXPECT_EQ(0, File_ToFullPath(widePath.c_str(), wide, sizeof wide, wideBase.c_str())) << c.path;
        EXPECT_EQ(wideExpected, std::wstring(wide)) << c.path;
        char narrow[256];
        EXPECT_EQ(0, File_ToFullPathNarrow(c.path, narrow, sizeof narrow, c.base)) << c.path;
        EXPECT_STREQ(c.expected, narrow) << c.path;
    }
}

TEST(PathTest, FullPathLimits)
{
    wchar_t out[8];
    // The result is cut to the output size.
    EXPECT_EQ(0, File_ToFullPath(L"abcdefgh", out, sizeof out, L"C:\\"));
    // The 8 units hold 7 and the terminator: three for "C:\" and four of the name.
    EXPECT_EQ(std::wstring(L"C:\\abcd"), out);
    // A null path gives the base.
    EXPECT_EQ(0, File_ToFullPath(nullptr, out, sizeof out, L"C:\\g"));
    EXPECT_EQ(std::wstring(L"C:\\g"), out);
    // A segment of 1536 units is refused with an empty result.
    std::wstring longSegment(1536, L'x');
    // Larger than the longest result, so that the segment limit decides and not the buffer.
    wchar_t big[2048];
    EXPECT_EQ(-1, File_ToFullPath(longSegment.c_str(), big, sizeof big, L"C:\\"));
    EXPECT_EQ(0, big[0]);
    // One unit less, 1535, is the longest segment that is accepted.
    longSegment.pop_back();
    EXPECT_EQ(0, File_ToFullPath(longSegment.c_str(), big, sizeof big, L"C:\\"));
    EXPECT_EQ(3 + 1535u, std::wcslen(big));
}

TEST(PathTest, ANarrowDoubleByteCharacterIsNeverASeparator)
{
    const int saved = Char_CurrentNarrowCode();
    // The setting outlasts the test and is put back on its last line; the checks between are
    // EXPECTs, which do not return early and skip that.
    Char_SetNarrowCode(QV_CHARCODE_SHIFT_JIS);
    // 0x95 0x5C is one Shift-JIS character whose second byte looks like '\'.
    char out[64];
    // Taken as a separator, the 0x5C would merge with the real one after it, and the result would
    // have one backslash fewer.
    EXPECT_EQ(0, File_ToFullPathNarrow("\x95\x5C\\a.txt", out, sizeof out, "C:\\g"));
    EXPECT_STREQ("C:\\g\\\x95\x5C\\a.txt", out);
    EXPECT_EQ(0, File_ToFullPathNarrow("b\\\x95\x5C\\..\\c", out, sizeof out, "C:\\g"));
    EXPECT_STREQ("C:\\g\\b\\c", out);
    Char_SetNarrowCode(saved);
}

TEST(PathTest, SplittingNamesAndExtensions)
{
    // The last "\", "/" or ":" divides folder from name and belongs to neither, so "C:x.png" gives
    // "C". The extension follows the last dot of the name alone: the dot in "dir.v2\file" does not
    // count.
    struct Case {
        const wchar_t *path;
        const wchar_t *name, *directory, *base, *extension;
    } cases[] = {
        {L"dir\\sub\\f.txt", L"f.txt", L"dir\\sub", L"f", L"txt"},
        {L"a.b.c", L"a.b.c", L"", L"a.b", L"c"},
        {L"C:x.png", L"x.png", L"C", L"x", L"png"},
        {L"d/e/noext", L"noext", L"d/e", L"noext", L""},
        {L"dir.v2\\file", L"file", L"dir.v2", L"file", L""},
        {L"trail\\", L"", L"trail", L"", L""},
        {L"x\\\xD83D\xDE00.\xD83D\xDE01", L"\xD83D\xDE00.\xD83D\xDE01", L"x", L"\xD83D\xDE00", L"\xD83D\xDE01"},
    };
    for (const Case &c : cases) {
        wchar_t name[64], directory[64], base[64], extension[64];
        EXPECT_EQ(0, File_SplitNameAndDir(c.path, name, sizeof name, directory, sizeof directory));
        EXPECT_EQ(std::wstring(c.name), name) << c.path;
        EXPECT_EQ(std::wstring(c.directory), directory) << c.path;
        EXPECT_EQ(0, File_SplitExtension(c.path, base, sizeof base, extension, sizeof extension));
        EXPECT_EQ(std::wstring(c.base), base) << c.path;
        EXPECT_EQ(std::wstring(c.extension), extension) << c.path;
    }
    // Outputs may be omitted, are cut to their size and never split a surrogate pair.
    wchar_t small[3];
    // Room for two units: after "a" one is left, too little for the pair, which is dropped whole.
    EXPECT_EQ(0, File_SplitNameAndDir(L"d\\a\xD83D\xDE00", small, sizeof small, nullptr, 0));
    EXPECT_EQ(std::wstring(L"a"), small);
    // Each part keeps at most 127 characters; a surrogate pair counts as one.
    std::wstring longName;
    for (int i = 0; i < 130; i++) longName += L"\xD83D\xDE00";
    const std::wstring path = longName + L"." + std::wstring(200, L'e');
    // Wide enough for 260 units of name and 200 of extension, so any cut comes from the character
    // limit and not from the buffers.
    wchar_t longBase[600], longExtension[600];
    EXPECT_EQ(0, File_SplitExtension(path.c_str(), longBase, sizeof longBase, longExtension, sizeof longExtension));
    // 127 pairs of two units each.
    EXPECT_EQ(254u, std::wcslen(longBase));
    EXPECT_EQ(127u, std::wcslen(longExtension));
}
