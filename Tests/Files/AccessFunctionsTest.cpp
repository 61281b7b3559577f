/*
 * Checks that a table of application callbacks can stand in for the library's file functions, and
 * that a null table brings the library's own back. The tests call wide entry points while the
 * callbacks take narrow strings, so paths, patterns and found names cross a Shift-JIS conversion
 * on the way in or out. The callbacks note what they receive, and the test compares those notes
 * with what it passed. A separate test covers start-up, shutdown and the current directory.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "FileFixture.h"
#include "QvChar.h"
#include "QvFile.h"

namespace {

// An application's file functions over one in-memory "file", recording what they were given.
struct AppRecord {
    std::string openedPath;
    std::string directorySet;
    std::string findPattern;
    int closes = 0;
    int64_t position = 0;
};
// The callbacks have no context argument, so they reach the running test's record through this
// pointer; it is set only from SetUp to TearDown.
AppRecord *g_App = nullptr;
const char kAppDirectory[] = "Z:\\app\\\x95\x5C";  // Shift-JIS for a character whose trail byte is '\'

uintptr_t AppOpen(const char *path, int, int, int)
{
    g_App->openedPath = path;
    return 0x1234;
}
int AppClose(uintptr_t) { return g_App->closes++, 0; }
int64_t AppTell(uintptr_t) { return g_App->position; }
int AppSeek(uintptr_t, int64_t offset, int) { return g_App->position = offset, 0; }
size_t AppRead(void *buffer, size_t blockSize, size_t blockCount, uintptr_t)
{
    // Fills the whole request, 4 * 2 = 8 bytes in the test, so a check of the last byte shows that
    // both factors arrived.
    std::memset(buffer, 'r', blockSize * blockCount);
    return blockCount;
}
int AppEof(uintptr_t) { return -1; }
int AppIdleCheck(uintptr_t) { return 1; }
int AppSetCurrentDir(const char *path) { return g_App->directorySet = path, 0; }
// Gets no buffer size and copies the whole string, so any cut to the caller's size has to happen
// in the code that calls this.
int AppGetCurrentDir(char *buffer) { return std::strcpy(buffer, kAppDirectory), 0; }
uintptr_t AppFindFirst(const char *pattern, FILE_FIND_INFO_NARROW *info)
{
    g_App->findPattern = pattern;
    std::strcpy(info->name, "\x83\x74\x83\x40\x83\x43\x83\x8B.txt");  // "ファイル.txt"
    info->isDirectory = 0;
    info->size = 77;
    info->lastWriteTime.Year = 2025;
    return 5;
}
int AppFindNext(uintptr_t, FILE_FIND_INFO_NARROW *) { return -1; }
int AppFindClose(uintptr_t) { return 0; }

class AccessFunctionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedNarrow = Char_CurrentNarrowCode();
        Char_SetNarrowCode(QV_CHARCODE_SHIFT_JIS);
        g_App = &record;
    }
    void TearDown() override
    {
        // Taken out before g_App is cleared, so that no installed callback can write through a
        // null pointer. This also runs when an assertion ends the test early.
        File_SelectAccessFunctions(nullptr);
        Char_SetNarrowCode(savedNarrow);
        g_App = nullptr;
    }
    AppRecord record;
    int savedNarrow = 0;
};

// The initializers are positional and must follow the order of the struct. The null is the sized
// current-directory entry, which makes the library fall back on AppGetCurrentDir.
const APP_FILE_FUNCTIONS kApp = {
    AppOpen, AppClose, AppTell, AppSeek, AppRead, AppEof, AppIdleCheck, AppSetCurrentDir, AppGetCurrentDir,
    nullptr, AppFindFirst, AppFindNext, AppFindClose,
};

}  // namespace

TEST_F(AccessFunctionsTest, ApplicationFunctionsSeeNarrowPathsAndNeverAnArchive)
{
    ASSERT_EQ(0, File_SelectAccessFunctions(&kApp));
    const uintptr_t file = File_Open(L"data\\\x30D5\x30A1\x30A4\x30EB.bin", 0, 1, 0);  // "ファイル"
    EXPECT_EQ(0x1234u, file);
    EXPECT_EQ("data\\\x83\x74\x83\x40\x83\x43\x83\x8B.bin", record.openedPath);
    EXPECT_EQ(0, File_IsInArchive(file));
    EXPECT_EQ(0, File_Seek(file, 42, 0));
    EXPECT_EQ(42, File_Tell(file));
    char buffer[8] = {0};
    // Two blocks of 4 bytes: the result counts blocks, not bytes.
    EXPECT_EQ(2u, File_Read(buffer, 4, 2, file));
    EXPECT_EQ('r', buffer[7]);
    EXPECT_EQ(-1, File_Eof(file));
    EXPECT_EQ(1, File_IdleCheck(file));
    EXPECT_EQ(0, File_Close(file));
    EXPECT_EQ(1, record.closes);

    // Without a sized entry the directory comes from the plain one, converted and cut to the buffer.
    wchar_t directory[64];
    EXPECT_EQ(0, File_GetCurrentDir(directory, sizeof directory));
    EXPECT_EQ(std::wstring(L"Z:\\app\\\x8868"), directory);  // 0x95 0x5C is U+8868
    // Four units leave room for three and the terminator, so the eight-unit directory is cut to
    // its first three.
    wchar_t small[4];
    EXPECT_EQ(0, File_GetCurrentDir(small, sizeof small));
    EXPECT_EQ(std::wstring(L"Z:\\"), small);
    EXPECT_EQ(0, File_SetCurrentDir(L"Q:\\\x8868"));
    EXPECT_EQ("Q:\\\x95\x5C", record.directorySet);

    FILE_FIND_INFO info{};
    EXPECT_EQ(5u, File_GetAccessFunctions()->FindFirst(L"*.txt", &info));
    EXPECT_EQ("*.txt", record.findPattern);
    EXPECT_EQ(std::wstring(L"\x30D5\x30A1\x30A4\x30EB.txt"), info.name);
    EXPECT_EQ(77u, info.size);
    EXPECT_EQ(2025, info.lastWriteTime.Year);
    EXPECT_EQ(-1, File_GetAccessFunctions()->FindNext(5, &info));

    // Null puts the library's own functions back.
    File_SelectAccessFunctions(nullptr);
    WriteFixture(L"own.bin", PatternBytes(4));
    const uintptr_t own = File_Open(L"own.bin", 0, 1, 0);
    ASSERT_NE(0u, own);
    EXPECT_EQ(0, File_IsInArchive(own));
    EXPECT_EQ(0, File_Close(own));
    // Still the path of the first open: opening own.bin did not reach AppOpen.
    EXPECT_EQ("data\\\x83\x74\x83\x40\x83\x43\x83\x8B.bin", record.openedPath);
}

TEST(FileModuleTest, StartsAndEndsOnce)
{
    // Ending before starting is refused, as is a repeat of either call, so this test needs the
    // module to be down when it begins and leaves it down.
    EXPECT_EQ(-1, File_Terminate());
    EXPECT_EQ(0, File_Initialize());
    EXPECT_EQ(-1, File_Initialize());
    EXPECT_EQ(0, File_Terminate());
    EXPECT_EQ(-1, File_Terminate());
    // The current directory works without start-up and ends in no separator.
    wchar_t directory[1536];
    EXPECT_EQ(0, File_GetCurrentDir(directory, sizeof directory));
    const size_t length = std::wcslen(directory);
    ASSERT_GT(length, 2u);
    EXPECT_EQ(L':', directory[1]);
    wchar_t full[1536];
    // The null base stands for the current directory; "x" is cancelled by "..", which leaves only
    // y.bin to append.
    EXPECT_EQ(0, File_ToFullPath(L"x\\..\\y.bin", full, sizeof full, nullptr));
    EXPECT_EQ(std::wstring(directory) + L"\\y.bin", full);
}
