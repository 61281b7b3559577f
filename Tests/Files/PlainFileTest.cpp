/*
 * Exercises plain disk files: opening, reading directly or through an access thread with a cache,
 * asynchronous reading, folder searches and temporary files. To see what happens underneath, the
 * tests swap entries of the run-time table for fakes that count, hold back or fail a call, or
 * plant a file name. The read fakes recognise the test's own buffer by its address, so that
 * address has to be set before the read to be watched. Files hold a repeatable byte pattern, which
 * lets a read be checked against its offset.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "FileFixture.h"
#include "QvFile.h"

namespace {

// ReadFile fakes: each knows the caller's buffer, so the thread's own read-ahead into its cache is
// told apart from reads into the caller's buffer.
std::atomic<const void *> g_CallerBuffer{nullptr};
// Atomic because the access thread may do the read while the test's thread checks or resets the
// count.
std::atomic<int> g_ReadsIntoCaller{0};
HANDLE g_Release = nullptr;
// The fakes forward to this saved entry; looking ReadFile up in the table during a swap would find
// the fake again.
decltype(WinAPI.ReadFile) g_RealReadFile = nullptr;

// True for the 4096 bytes from g_CallerBuffer on, the size of the fixture's buffer; the two must
// stay in step. A null start matches nothing.
bool IntoCaller(LPVOID buffer)
{
    const unsigned char *start = static_cast<const unsigned char *>(g_CallerBuffer.load());
    const unsigned char *p = static_cast<const unsigned char *>(buffer);
    return start != nullptr && p >= start && p < start + 4096;
}

BOOL WINAPI CountingReadFile(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD read, LPOVERLAPPED overlapped)
{
    if (IntoCaller(buffer)) g_ReadsIntoCaller++;
    return g_RealReadFile(file, buffer, bytes, read, overlapped);
}

BOOL WINAPI HeldReadFile(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD read, LPOVERLAPPED overlapped)
{
    // Only reads into the watched buffer are held; read-ahead into the cache goes on.
    if (IntoCaller(buffer)) WaitForSingleObject(g_Release, INFINITE);
    return g_RealReadFile(file, buffer, bytes, read, overlapped);
}

BOOL WINAPI FailingReadFile(HANDLE file, LPVOID buffer, DWORD bytes, LPDWORD read, LPOVERLAPPED overlapped)
{
    if (!IntoCaller(buffer)) return g_RealReadFile(file, buffer, bytes, read, overlapped);
    *read = 0;
    return FALSE;
}

class PlainFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The table has to be filled before its ReadFile entry is saved as the real one.
        WinAPI_EnsureLoaded();
        g_RealReadFile = WinAPI.ReadFile;
        // Longer than the cache by 5000 bytes, so that a full cache still leaves something to read
        // from the file.
        bytes = PatternBytes(QV_FILE_CACHE_SIZE + 5000);
        WriteFixture(L"plain.bin", bytes);
        g_ReadsIntoCaller = 0;
        g_CallerBuffer = buffer;
    }
    // The buffer dies with the fixture, so its address must not go on being matched.
    void TearDown() override { g_CallerBuffer = nullptr; }

    std::vector<unsigned char> bytes;
    unsigned char buffer[4096];
};

// Counts the handles of the whole process, so a comparison means something only while nothing else
// opens or closes any.
DWORD HandleCount()
{
    DWORD count = 0;
    GetProcessHandleCount(GetCurrentProcess(), &count);
    return count;
}

}  // namespace

TEST_F(PlainFileTest, MissingFilesAndDirectoriesDoNotOpenAndLeaveNothingOpen)
{
    // The result is ignored because the folder may already be there.
    CreateDirectoryW(L"a-folder", nullptr);
    struct Case {
        const wchar_t *path;
        int useCache, async;
    } cases[] = {
        {L"no-such-file.bin", 0, 0}, {L"no-such-file.bin", 1, 0}, {L"no-such-file.bin", 0, 1},
        {L"a-folder", 0, 0},         {L"a-folder", 1, 0},         {L"a-folder", 0, 1},
    };
    for (const Case &c : cases) {
        // Taken anew for each case, so that a leak is reported for the case that caused it and not
        // again for the later ones.
        const DWORD before = HandleCount();
        EXPECT_EQ(nullptr, PlainFile_Open(c.path, c.useCache, 1, c.async));
        EXPECT_EQ(0u, File_Open(c.path, c.useCache, 1, c.async));
        EXPECT_EQ(before, HandleCount());
    }
    // A file opened and closed in each mode leaves no handle behind either.
    for (int mode = 0; mode < 3; mode++) {
        const DWORD before = HandleCount();
        // Mode 0 is direct, mode 1 uses the cache and mode 2 is asynchronous.
        PLAIN_FILE *file = PlainFile_Open(L"plain.bin", mode == 1, 1, mode == 2);
        ASSERT_NE(nullptr, file);
        EXPECT_EQ(static_cast<int64_t>(bytes.size()), file->size);
        EXPECT_EQ(0, PlainFile_Close(file));
        // Handles used for an access thread must be closed too by the time PlainFile_Close
        // returns.
        EXPECT_EQ(before, HandleCount());
    }
}

TEST_F(PlainFileTest, AnIdleAccessThreadFillsItsCacheForTheNextRead)
{
    // Swapped before the file is opened and undone after it is closed, so the access thread does
    // not see the entry change while it works.
    TableSwap<decltype(WinAPI.ReadFile)> swap(&WinAPI.ReadFile, CountingReadFile);
    PLAIN_FILE *file = PlainFile_Open(L"plain.bin", 1, 1, 0);
    ASSERT_NE(nullptr, file);
    ASSERT_EQ(100u, PlainFile_Read(buffer, 1, 100, file));
    EXPECT_EQ(0, std::memcmp(buffer, bytes.data(), 100));
    // The thread has not been idle long enough to read ahead, so this first read goes straight
    // into the caller's buffer.
    EXPECT_EQ(1, g_ReadsIntoCaller.load());

    Sleep(350);  // more than 100 ms without a command: the thread reads ahead
    // Reset so that the zero expected below speaks for the next read alone.
    g_ReadsIntoCaller = 0;
    ASSERT_EQ(100u, PlainFile_Read(buffer, 1, 100, file));
    EXPECT_EQ(0, std::memcmp(buffer, bytes.data() + 100, 100));
    EXPECT_EQ(0, g_ReadsIntoCaller.load()) << "the second read came from the file, not the cache";
    // Consumed bytes leave room that the next idle spell fills; the cache stays in step with the file.
    ASSERT_EQ(100u, PlainFile_Read(buffer, 1, 100, file));
    EXPECT_EQ(0, std::memcmp(buffer, bytes.data() + 200, 100));
    Sleep(350);
    ASSERT_EQ(2u, PlainFile_Read(buffer, 1000, 2, file));
    // Three reads of 100 bytes came before, so two blocks of 1000 cover the bytes from 300 to
    // 2299.
    EXPECT_EQ(0, std::memcmp(buffer, bytes.data() + 300, 2000));
    EXPECT_EQ(0, g_ReadsIntoCaller.load());

    // A seek empties the cache: the next read goes to the file.
    ASSERT_EQ(0, PlainFile_Seek(file, 1000, 0));
    ASSERT_EQ(1u, PlainFile_Read(buffer, 50, 1, file));
    EXPECT_EQ(0, std::memcmp(buffer, bytes.data() + 1000, 50));
    EXPECT_EQ(1, g_ReadsIntoCaller.load());

    // A read larger than the cache holds takes the cached bytes and reads only the rest.
    Sleep(350);
    g_ReadsIntoCaller = 0;
    // Starting at offset 1050, this read ends at QV_FILE_CACHE_SIZE + 4050, still 950 bytes short
    // of the end of the file.
    std::vector<unsigned char> big(QV_FILE_CACHE_SIZE + 3000);
    // With a full cache the remainder lands at offset QV_FILE_CACHE_SIZE of the big buffer, 1000
    // bytes inside the watched range. A read that ignored the cache would start at offset 0,
    // outside the range, and leave the count at 0.
    g_CallerBuffer = big.data() + QV_FILE_CACHE_SIZE - 1000;  // past what the cache can give
    ASSERT_EQ(1u, PlainFile_Read(big.data(), big.size(), 1, file));
    // The seek to 1000 and the 50 bytes read after it put the file at 1050.
    EXPECT_EQ(0, std::memcmp(big.data(), bytes.data() + 1050, big.size()));
    EXPECT_EQ(1, g_ReadsIntoCaller.load());
    EXPECT_EQ(0, PlainFile_Close(file));
}

TEST_F(PlainFileTest, AnAsynchronousReadIsPendingUntilTheThreadHasDoneIt)
{
    // A manual-reset event: once set it stays set, so a read split into several calls is not held
    // a second time.
    g_Release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    TableSwap<decltype(WinAPI.ReadFile)> swap(&WinAPI.ReadFile, HeldReadFile);
    PLAIN_FILE *file = PlainFile_Open(L"plain.bin", 0, 1, 1);
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(1, PlainFile_IdleCheck(file));
    // Cleared so that the comparison at the end can only succeed with bytes that the read
    // delivered.
    std::memset(buffer, 0, sizeof buffer);
    // The call returns the full block count, and the position moves to 4000, while the data is
    // still held back. The buffer may be used only once PlainFile_IdleCheck gives 1.
    ASSERT_EQ(4u, PlainFile_Read(buffer, 1000, 4, file));
    EXPECT_EQ(4000, PlainFile_Tell(file));
    EXPECT_EQ(0, PlainFile_IdleCheck(file));
    SetEvent(g_Release);
    // Waits at most 5 seconds, so that a read which does not finish fails the check below and does
    // not hang the run.
    const DWORD start = GetTickCount();
    while (PlainFile_IdleCheck(file) == 0 && GetTickCount() - start < 5000) Sleep(1);
    EXPECT_EQ(1, PlainFile_IdleCheck(file));
    EXPECT_EQ(0, std::memcmp(buffer, bytes.data(), 4000));
    EXPECT_EQ(0, PlainFile_Close(file));
    // Closed only after the file, because the held read waits on this event.
    CloseHandle(g_Release);
}

TEST_F(PlainFileTest, AFailedReadReportsTheBytesActuallyRead)
{
    TableSwap<decltype(WinAPI.ReadFile)> swap(&WinAPI.ReadFile, FailingReadFile);
    // The same failure is tried on the calling thread and through the access thread, which has to
    // carry the byte count back.
    struct Case {
        const char *what;
        int useCache;
    } cases[] = {{"direct", 0}, {"access thread", 1}};
    for (const Case &c : cases) {
        PLAIN_FILE *file = PlainFile_Open(L"plain.bin", c.useCache, 1, 0);
        ASSERT_NE(nullptr, file) << c.what;
        // 160 bytes are asked for and none arrive, so no block is complete and the position stays
        // at 0.
        EXPECT_EQ(0u, PlainFile_Read(buffer, 16, 10, file)) << c.what;
        EXPECT_EQ(0, PlainFile_Tell(file)) << c.what;
        EXPECT_EQ(0, PlainFile_Close(file));
    }
    // Block counts whose product does not fit are refused, not wrapped.
    PLAIN_FILE *file = PlainFile_Open(L"plain.bin", 0, 1, 0);
    // Wrapped, SIZE_MAX / 2 * 3 would come out at SIZE_MAX / 2 - 2, which looks like a valid size;
    // zero blocks shows that the product was checked.
    EXPECT_EQ(0u, FileWin_Read(buffer, SIZE_MAX / 2, 3, file));
    EXPECT_EQ(0, PlainFile_Close(file));
}

TEST_F(PlainFileTest, FindListsAFolderAndMissesCleanly)
{
    // Each entry sets its own bit: 1 for a.bin, 2 for b.bin and 4 for sub, 7 together. The order
    // of the listing therefore does not matter, and other entries, such as "." and "..", are
    // passed over by name.
    CreateDirectoryW(L"listed", nullptr);
    CreateDirectoryW(L"listed\\sub", nullptr);
    WriteFixture(L"listed\\a.bin", PatternBytes(3));
    WriteFixture(L"listed\\b.bin", PatternBytes(5000));

    FILE_FIND_INFO info;
    PLAIN_FIND *find = PlainFile_FindFirst(L"listed\\*", &info);
    ASSERT_NE(nullptr, find);
    int seen = 0;
    // The body runs before the first PlainFile_FindNext because PlainFile_FindFirst has already
    // filled in an entry.
    do {
        const std::wstring name = info.name;
        if (name == L"a.bin") {
            EXPECT_EQ(3u, info.size);
            EXPECT_EQ(0, info.isDirectory);
            seen |= 1;
        } else if (name == L"b.bin") {
            EXPECT_EQ(5000u, info.size);
            seen |= 2;
        } else if (name == L"sub") {
            EXPECT_EQ(1, info.isDirectory);
            seen |= 4;
        }
        EXPECT_GE(info.lastWriteTime.Year, 2020);
        EXPECT_GE(info.creationTime.Month, 1);
    } while (PlainFile_FindNext(find, &info) == 0);
    EXPECT_EQ(7, seen);
    // A search at its end keeps answering -1, and the info pointer may be null.
    EXPECT_EQ(-1, PlainFile_FindNext(find, nullptr));
    EXPECT_EQ(0, PlainFile_FindClose(find));

    // Counted after the search above is closed. A search without a match gives the caller nothing
    // to close, so it must leave no handle open.
    const DWORD before = HandleCount();
    EXPECT_EQ(nullptr, PlainFile_FindFirst(L"listed\\*.none", &info));
    // The table entry reports the miss as QV_FILE_FIND_NONE where the direct call gives null.
    EXPECT_EQ(QV_FILE_FIND_NONE, File_GetAccessFunctions()->FindFirst(L"listed\\*.none", nullptr));
    EXPECT_EQ(before, HandleCount());
    const uintptr_t viaTable = File_GetAccessFunctions()->FindFirst(L"listed\\a.*", nullptr);
    ASSERT_NE(QV_FILE_FIND_NONE, viaTable);
    // The pattern matches only a.bin, which the first call has already used up.
    EXPECT_EQ(-1, File_GetAccessFunctions()->FindNext(viaTable, nullptr));
    EXPECT_EQ(0, File_GetAccessFunctions()->FindClose(viaTable));
}

namespace {

// Set by the test and emptied at its first use, so a second attempt gets a name from the system.
std::wstring g_PlantedName;

// The system's unique names, except that the first one is a name whose ".dat" twin already exists.
UINT WINAPI PlantedTempFileName(LPCWSTR folder, LPCWSTR prefix, UINT unique, LPWSTR out)
{
    if (!g_PlantedName.empty()) {
        std::wcscpy(out, g_PlantedName.c_str());
        g_PlantedName.clear();
        // The system function creates an empty file when it picks a unique name, so the fake does
        // the same; otherwise the failed attempt would have no placeholder to remove.
        HANDLE placeholder = CreateFileW(out, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        CloseHandle(placeholder);
        return 1;
    }
    // Calls the system directly, since the table entry is this fake during the swap.
    return GetTempFileNameW(folder, prefix, unique, out);
}

}  // namespace

TEST(TempFileTest, NamesPlaceholdersAndForeignFiles)
{
    wchar_t path[1536];
    HANDLE file = CreateTempFileForWrite(path, sizeof path, nullptr);
    ASSERT_NE(nullptr, file);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, "abc", 3, &written, nullptr));
    CloseHandle(file);
    EXPECT_EQ(3u, ReadFixture(path).size());  // created under the placeholder's own name
    DeleteFileW(path);

    file = CreateTempFileForWrite(path, sizeof path, L"wav");
    ASSERT_NE(nullptr, file);
    CloseHandle(file);
    std::wstring withExtension = path;
    ASSERT_GT(withExtension.size(), 4u);
    EXPECT_EQ(L".wav", withExtension.substr(withExtension.size() - 4));
    // The extension is appended to the whole unique name, so cutting the four characters of ".wav"
    // gives the placeholder back.
    const std::wstring placeholder = withExtension.substr(0, withExtension.size() - 4);
    EXPECT_TRUE(FileExists(placeholder)) << "the unique name stays reserved";
    DeleteFileW(path);
    DeleteFileW(placeholder.c_str());

    // Someone else's file that happens to carry the would-be name is left alone.
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    // The planted name plus ".dat" is the file that the first attempt will run into.
    g_PlantedName = std::wstring(folder) + L"tmpQV7.tmp";
    const std::wstring foreign = g_PlantedName + L".dat";
    WriteFixture(foreign.c_str(), {'k', 'e', 'e', 'p'});
    {
        // Filled first, so that the swap saves a loaded entry and a later load cannot overwrite
        // the fake.
        WinAPI_EnsureLoaded();
        TableSwap<decltype(WinAPI.GetTempFileNameW)> swap(&WinAPI.GetTempFileNameW, PlantedTempFileName);
        file = CreateTempFileForWrite(path, sizeof path, L"dat");
    }
    ASSERT_NE(nullptr, file);
    CloseHandle(file);
    EXPECT_NE(foreign, std::wstring(path));
    // The four bytes of "keep" are still there; opening the file with truncation would have left
    // none.
    EXPECT_EQ(4u, ReadFixture(foreign.c_str()).size());
    EXPECT_FALSE(FileExists(foreign.substr(0, foreign.size() - 4))) << "the failed attempt's placeholder is ours to remove";
    DeleteFileW(foreign.c_str());
    DeleteFileW(path);
    std::wstring second = path;
    // The second attempt succeeded, so its placeholder stays reserved and the test has to delete
    // it as well.
    DeleteFileW(second.substr(0, second.size() - 4).c_str());
}
