/*
 * Checks that a path leading into an archive behaves like a path on disk when files are opened,
 * read, seeked, listed and loaded from worker threads. Results are compared with the tree the
 * archives were packed from. The fixture writes its archives and plain files once into the current
 * folder, and the tests share them without changing them. Around each test it compares the number
 * of memory blocks, after dropping cached archives, so a test has to close its files and searches
 * first. The wildcard matcher is tested alone, on a record with no archive opened.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "ArchiveFixture.h"
#include "QvASyncLoad.h"
#include "QvFile.h"
#include "QvMemory.h"

namespace {

// Reads to the end of a file from its current position. The element size is 1, so the count
// returned is in bytes and a short last piece is kept.
std::vector<uint8_t> ReadAllThroughTable(uintptr_t file)
{
    std::vector<uint8_t> out;
    uint8_t piece[1000];
    for (;;) {
        // A file opened for asynchronous reading may still be filling `piece` when File_Read
        // returns. The wait must come before the bytes are copied and before the next read reuses
        // the buffer. It ends on 1 for idle and also on -1 for a bad handle, so it cannot hang on
        // one.
        const size_t got = File_Read(piece, 1, sizeof piece, file);
        while (File_IdleCheck(file) == 0) Sleep(1);
        if (got == 0) return out;
        out.insert(out.end(), piece, piece + got);
    }
}

// The working folder: "game.qva" stands for a missing folder "game"; "levels" is a plain folder that
// holds the archive "stage1.qva"; "both" exists as a folder and as "both.qva".
class FileAccessTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        const std::vector<uint8_t> archive = ReadHostFile(FixturePath("HeadTail"));
        WriteBytes(L"game.qva", archive);
        CreateDirectoryW(L"levels", nullptr);
        WriteBytes(L"levels\\stage1.qva", ReadHostFile(FixturePath("Default")));
        WriteBytes(L"levels\\plain.txt", {'p', 'l', 'a', 'i', 'n'});
        CreateDirectoryW(L"both", nullptr);
        // The same archive as game.qva, so readme.txt exists both in it and in the folder, with
        // different content. The folder's only-plain.txt has no counterpart in the archive.
        WriteBytes(L"both.qva", archive);
        WriteBytes(L"both\\readme.txt", {'o', 'u', 't', 's', 'i', 'd', 'e'});
        WriteBytes(L"both\\only-plain.txt", {'o', 'n', 'l', 'y'});
        WriteBytes(L"names.qva", ReadHostFile(FixturePath("Names")));
    }
    void SetUp() override { blocksBefore = Memory_GetBlockCount(); }
    void TearDown() override
    {
        // Puts back the default order, archive first, which the next test relies on.
        Archive_SetPlainFileFirst(0);
        // Archives stay cached after their files are closed, and their blocks would count as leaks
        // if they were not released before the comparison.
        Archive_ReleaseUnused();
        EXPECT_EQ(blocksBefore, Memory_GetBlockCount()) << "nothing is left allocated";
    }
    int blocksBefore = 0;
};

// Counters raised by several worker threads at once, hence atomic.
struct LoadResults {
    std::atomic<int> done{0};
    std::atomic<int> same{0};
};
// A job brings just its packed parameters, so the workers find the counters through this pointer.
// It must stay valid until the threads are closed.
LoadResults *g_Load = nullptr;

// Runs on a worker thread. Failures are not asserted here; they show as `same` falling behind
// `done`.
void LoadArchivedFile(ASYNC_LOAD_JOB *job)
{
    int position = 0;
    // Parameters come out in the order they were packed, string then number; each call moves
    // `position` past what it read.
    const wchar_t *path = UnpackASyncParamString(job->parameters, &position);
    const int index = UnpackASyncParamInt(job->parameters, &position);
    const uintptr_t file = File_Open(path, 0, 1, 1);
    if (file != 0 && File_IsInArchive(file) == 1 && ReadAllThroughTable(file) == TreeFile(TreeFiles()[size_t(index)]))
        g_Load->same++;
    if (file != 0) File_Close(file);
    // Raised last, after the file is closed and `same` is updated, so once `done` reaches the
    // number of jobs the other counter is final.
    g_Load->done++;
}

}  // namespace

TEST_F(FileAccessTest, PathsThroughAnArchiveOpenTheArchivedFile)
{
    struct Case {
        const wchar_t *path;
        // Decides both the expected content and whether the handle must report that it lies in an
        // archive. The cases mix letter case, both slashes, a ".." step and an archive below a
        // plain folder; in "both" the archive wins, and the folder serves what the archive lacks.
        const char *inTree;  // null: a plain file of the given content
        const char *plain;
    } cases[] = {
        {L"game\\sub\\deeper\\big.txt", "sub/deeper/big.txt", nullptr},
        {L"GAME/Sub/deeper/TINY.TXT", "sub/deeper/tiny.txt", nullptr},
        {L"game\\readme.txt", "readme.txt", nullptr},
        {L"game\\sub\\..\\a.b.txt", "a.b.txt", nullptr},
        {L"levels\\stage1\\sub\\notes.txt", "sub/notes.txt", nullptr},
        {L"levels\\plain.txt", nullptr, "plain"},
        {L"both\\readme.txt", "readme.txt", nullptr},
        {L"both\\only-plain.txt", nullptr, "only"},
    };
    for (int round = 0; round < 2; round++) {  // the second round takes the cached archive
        for (const Case &c : cases) {
            const uintptr_t file = File_Open(c.path, 0, 1, 0);
            ASSERT_NE(0u, file) << c.path;
            EXPECT_EQ(c.inTree != nullptr ? 1 : 0, File_IsInArchive(file));
            const std::vector<uint8_t> expected =
                c.inTree != nullptr ? TreeFile(c.inTree) : std::vector<uint8_t>(c.plain, c.plain + std::strlen(c.plain));
            EXPECT_EQ(expected, ReadAllThroughTable(file)) << c.path;
            EXPECT_EQ(0, File_Close(file));
        }
    }
    // A file missing from an existing archive and a path with neither folder nor archive both give
    // handle 0.
    EXPECT_EQ(0u, File_Open(L"game\\nothing.txt", 0, 1, 0));
    EXPECT_EQ(0u, File_Open(L"nowhere\\nothing.txt", 0, 1, 0));

    // Plain files first: the folder's file wins over the archive's.
    Archive_SetPlainFileFirst(1);
    const uintptr_t outside = File_Open(L"both\\readme.txt", 0, 1, 0);
    ASSERT_NE(0u, outside);
    EXPECT_EQ(0, File_IsInArchive(outside));
    // Seven bytes is "outside", the folder's content.
    EXPECT_EQ(7u, ReadAllThroughTable(outside).size());
    File_Close(outside);
}

TEST_F(FileAccessTest, ArchivedFilesReadLikePlainOnes)
{
    const uintptr_t file = File_Open(L"game\\sub\\deeper\\big.txt", 0, 1, 0);
    ASSERT_NE(0u, file);
    const std::vector<uint8_t> big = TreeFile("sub/deeper/big.txt");
    const int64_t size = int64_t(big.size());
    // The spare 16 bytes are room beyond the file's own size.
    std::vector<uint8_t> buffer(big.size() + 16);

    // Exactly the size leaves the end flag clear; the next read sets it; a seek clears it.
    EXPECT_EQ(1u, File_Read(buffer.data(), big.size(), 1, file));
    EXPECT_EQ(0, File_Eof(file));
    EXPECT_EQ(0u, File_Read(buffer.data(), 1, 1, file));
    EXPECT_EQ(-1, File_Eof(file));
    EXPECT_EQ(0, File_Seek(file, 0, 0));
    EXPECT_EQ(0, File_Eof(file));

    // Targets outside the file are clamped to its ends and the seek still succeeds. Origins are 0
    // for the start, 1 for the current position and 2 for the end. The rows depend on their order:
    // after the seek to 10, -20 from there is clamped to 0, and the next 7 counts from that 0.
    struct Seek {
        int64_t offset;
        int origin;
        int64_t position;
    } seeks[] = {{-5, 0, 0}, {size + 100, 0, size}, {10, 0, 10}, {-20, 1, 0}, {7, 1, 7}, {-7, 2, size - 7}, {50, 2, size}};
    for (const Seek &s : seeks) {
        EXPECT_EQ(0, File_Seek(file, s.offset, s.origin));
        EXPECT_EQ(s.position, File_Tell(file)) << s.offset << " from " << s.origin;
    }
    // 10 blocks of 3 with 7 bytes left: 2 whole blocks, and the position reaches the end.
    File_Seek(file, -7, 2);
    EXPECT_EQ(2u, File_Read(buffer.data(), 3, 10, file));
    // The seventh byte belongs to no whole block and is missing from the count, but it is still
    // copied.
    EXPECT_EQ(0, std::memcmp(buffer.data(), big.data() + size - 7, 7));
    EXPECT_EQ(size, File_Tell(file));
    // A block size of 0 gives 0 blocks and must not end in a division by zero.
    EXPECT_EQ(0u, File_Read(buffer.data(), 0, 10, file));
    EXPECT_EQ(1, File_IdleCheck(file));
    EXPECT_EQ(0, File_Close(file));

    // Unknown handles: a closed slot, a stray value, and the 0 of a failed open.
    for (uintptr_t stray : {file, uintptr_t(0xF0007FFF), uintptr_t(0x1234)}) {
        // The closed handle is tried before anything else is opened, so its slot is still free.
        // Calls on such handles return -1, except File_Read, whose unsigned count can just be 0.
        EXPECT_EQ(-1, File_Tell(stray));
        EXPECT_EQ(-1, File_Seek(stray, 0, 0));
        EXPECT_EQ(0u, File_Read(buffer.data(), 1, 1, stray));
        EXPECT_EQ(-1, File_Eof(stray));
        EXPECT_EQ(-1, File_IdleCheck(stray));
        EXPECT_EQ(-1, File_IsInArchive(stray));
        EXPECT_EQ(-1, File_Close(stray));
    }
    EXPECT_EQ(-1, File_Close(0));
}

TEST_F(FileAccessTest, FindsListArchiveDirectories)
{
    const FILE_ACCESS_FUNCTIONS *access = File_GetAccessFunctions();
    struct Case {
        const wchar_t *pattern;
        const char *folder;  // in the tree, for the sizes
        // Compared in order, with the dot entries last. The archive's root lists "." but no "..".
        // A pattern without wildcards, like SUB, finds the folder itself and not its contents, and
        // matching ignores case.
        std::vector<std::wstring> names;
    } cases[] = {
        {L"game\\*", "", {L"a.b.txt", L"empty.txt", L"readme.txt", L"sub", L"."}},
        {L"game\\sub\\*", "sub/", {L"deeper", L"notes.txt", L".", L".."}},
        {L"game\\*.TXT", "", {L"a.b.txt", L"empty.txt", L"readme.txt"}},
        {L"game\\sub\\deeper\\?i*.t?t", "sub/deeper/", {L"big.txt", L"tiny.txt"}},
        {L"game\\*e*.*t", "", {L"empty.txt", L"readme.txt"}},
        {L"game\\SUB", "", {L"sub"}},
        {L"game\\sub\\missing\\*", "", {}},
        {L"game\\*.png", "", {}},
    };
    for (const Case &c : cases) {
        std::vector<std::wstring> found;
        FILE_FIND_INFO info{};
        const uintptr_t find = access->FindFirst(c.pattern, &info);
        // With no match there is no search to continue or close, and `found` stays empty as
        // expected.
        if (find != QV_FILE_FIND_NONE) {
            do {
                const std::wstring name = info.name;
                found.push_back(name);
                const bool directory = name == L"sub" || name == L"deeper" || name == L"." || name == L"..";
                EXPECT_EQ(directory ? 1 : 0, info.isDirectory) << c.folder << std::string(name.begin(), name.end());
                if (!directory) {
                    // Sizes are checked for files alone; for folders no size is expected.
                    EXPECT_EQ(TreeFile(c.folder + std::string(name.begin(), name.end())).size(), info.size);
                }
            } while (access->FindNext(find, &info) == 0);
            // A finished search stays finished, and at that point a null info is accepted.
            EXPECT_EQ(-1, access->FindNext(find, nullptr));
            EXPECT_EQ(0, access->FindClose(find));
        }
        EXPECT_EQ(c.names, found) << std::string(c.pattern, c.pattern + std::wcslen(c.pattern));
    }
}

// Names stored in Shift-JIS: "表" (0x95 0x5C) ends in the byte of '\\', yet stays one character.
TEST_F(FileAccessTest, NamesOutsideAsciiRouteAndList)
{
    // A hex escape runs as far as there are hex digits; the dot ends this one, so the extension is
    // not swallowed.
    const std::wstring table = L"\x8868.txt";                          // 表.txt
    const std::wstring data = L"\x30C7\x30FC\x30BF";                   // データ
    const std::wstring file = L"\x30D5\x30A1\x30A4\x30EB.txt";        // ファイル.txt
    struct Open {
        std::wstring path;
        std::string content;
    } opens[] = {{L"names\\" + table, "top\n"}, {L"NAMES/" + data + L"/" + file, "kana file\n"}};
    // Splitting the stored name at its 0x5C byte would look for a folder that does not exist, and
    // the open would fail.
    for (const Open &o : opens) {
        const uintptr_t handle = File_Open(o.path.c_str(), 0, 1, 0);
        ASSERT_NE(0u, handle);
        EXPECT_EQ(1, File_IsInArchive(handle));
        EXPECT_EQ(std::vector<uint8_t>(o.content.begin(), o.content.end()), ReadAllThroughTable(handle));
        File_Close(handle);
    }
    struct Find {
        std::wstring pattern;
        std::vector<std::wstring> names;
    } finds[] = {
        {L"names\\*", {data, table, L"."}},
        {L"names\\" + data + L"\\*.TXT", {file}},
        {L"names\\?.txt", {table}},
    };
    for (const Find &f : finds) {
        std::vector<std::wstring> found;
        FILE_FIND_INFO info{};
        const uintptr_t find = File_GetAccessFunctions()->FindFirst(f.pattern.c_str(), &info);
        if (find != QV_FILE_FIND_NONE) {
            do found.push_back(info.name);
            while (File_GetAccessFunctions()->FindNext(find, &info) == 0);
            File_GetAccessFunctions()->FindClose(find);
        }
        EXPECT_EQ(f.names, found);
    }
}

TEST(WildcardTest, StarsBacktrack)
{
    QVA_ARCHIVE archive;
    Archive_ResetRecord(&archive);
    // Set after the reset, which would otherwise overwrite it. The matcher takes the code page
    // from the record to tell lead bytes from single ones.
    archive.codePage = QV_CHARCODE_SHIFT_JIS;
    struct Case {
        const char *name, *pattern;
        // 0 is a match, -1 none. The pattern must cover the whole name, so "*.B" fails on A.B.TXT.
        // For AAB and "*AB" the star first takes nothing, the second A fails against B, and the
        // star then takes one A, after which AB fits. "*.*.*" needs two dots and fails on TXT.TXT.
        int result;
    } cases[] = {
        {"A.B.TXT", "*.TXT", 0},   {"A.B.TXT", "*.B", -1},   {"ABC", "A?C", 0},      {"ABC", "A?", -1},
        {"ABC", "***", 0},         {"", "*", 0},             {"", "?", -1},          {"AAB", "*AB", 0},
        {"ABAB", "*AB*AB*AB", -1},    {"ABAB", "*B*B", 0},      {"X", "", -1},          {"TXT.TXT", "*.*.*", -1},
        // A Shift-JIS character whose trail byte is '\' or '?' is one character.
        {"\x95\x5C.TXT", "?.TXT", 0}, {"\x83\x3F", "?", 0},  {"\x83\x3F", "??", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.result, Archive_MatchWildcard(&archive, c.name, c.pattern)) << c.name << " / " << c.pattern;
}

TEST_F(FileAccessTest, LoadJobsReadArchivedFiles)
{
    ASSERT_EQ(0, ASyncLoad_Initialize(GetCurrentThreadId()));
    ASSERT_EQ(0, ASyncLoad_StartThreads(4));
    LoadResults results;
    g_Load = &results;
    const std::vector<std::string> &files = TreeFiles();
    std::vector<std::wstring> paths;
    for (const std::string &name : files) paths.push_back(L"levels\\stage1\\" + Widen(name));
    // Six files four times over make 24 jobs, so the four threads open the same archive and the
    // same files at once.
    const int jobs = int(files.size()) * 4;
    for (int n = 0; n < jobs; n++) {
        int size = 0;
        const size_t index = size_t(n) % files.size();
        // The first pass has no buffer and just adds up the size. The second, below, must pack the
        // same values in the same order, or it would not fit the job's allocation.
        PackASyncParamString(nullptr, &size, paths[index].c_str());
        PackASyncParamInt(nullptr, &size, int(index));
        ASYNC_LOAD_JOB *job = ASyncLoad_AllocJob(size);
        ASSERT_NE(nullptr, job);
        job->function = LoadArchivedFile;
        int position = 0;
        PackASyncParamString(job->parameters, &position, paths[index].c_str());
        PackASyncParamInt(job->parameters, &position, int(index));
        ASSERT_EQ(0, ASyncLoad_AddJob(job));
    }
    const DWORD start = GetTickCount();
    // Waits for the job count as well, because a job raises `done` while it is still running. The
    // unsigned difference stays right when the tick count wraps, and after 20 seconds the checks
    // below fail instead of the test hanging.
    while ((results.done < jobs || ASyncLoad_GetJobCount() > 0) && GetTickCount() - start < 20000) {
        ASyncLoad_ProcessMainThreadRequests();
        Sleep(1);
    }
    EXPECT_EQ(jobs, results.done.load());
    EXPECT_EQ(jobs, results.same.load());
    // The threads end before the pointer is cleared and `results` leaves scope, since jobs write
    // through it.
    ASyncLoad_CloseThreads();
    EXPECT_EQ(0, ASyncLoad_Terminate());
    g_Load = nullptr;
}
