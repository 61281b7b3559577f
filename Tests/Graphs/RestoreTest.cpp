// Restoring graphs after a device rebuild: every graph comes back from its kept source with one load
// per file, a missing file is reported while the rest come back, graphs marked for it are deleted, and
// an application's restore function replaces the reload.
#include "GraphTestSupport.h"

#include <string>

namespace {

// Application file functions over the system's, counting the opens of one file name.
namespace counting {
// Counts attempts, not successes: Open adds one before it knows whether the file exists. The test
// zeroes it just before the restore, so the first load does not count.
int opens;
std::string watched;

// Ignores case. The length test comes first because the subtraction would otherwise point before
// the start of a short path.
bool EndsWith(const char *path, const std::string &tail)
{
    const size_t length = std::strlen(path);
    return length >= tail.size() && _stricmp(path + length - tail.size(), tail.c_str()) == 0;
}
uintptr_t Open(const char *path, int, int, int)
{
    // The backslash in front makes the whole last path component match, so "mystrip.bmp" would not
    // count as "strip.bmp".
    if (EndsWith(path, "\\" + watched)) ++opens;
    HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // Failure must become 0 here, since INVALID_HANDLE_VALUE is itself a nonzero value.
    return file == INVALID_HANDLE_VALUE ? 0 : reinterpret_cast<uintptr_t>(file);
}
HANDLE Of(uintptr_t file) { return reinterpret_cast<HANDLE>(file); }
int Close(uintptr_t file) { return CloseHandle(Of(file)) ? 0 : -1; }
int64_t Tell(uintptr_t file)
{
    // Moving by zero from the current position leaves the file where it is and reports that
    // position.
    LARGE_INTEGER zero = {}, at = {};
    SetFilePointerEx(Of(file), zero, &at, FILE_CURRENT);
    return at.QuadPart;
}
int Seek(uintptr_t file, int64_t offset, int origin)
{
    LARGE_INTEGER to;
    to.QuadPart = offset;
    // Origins follow fseek: 0 is the start, 1 the current position, and other values count from
    // the end.
    return SetFilePointerEx(Of(file), to, nullptr, origin == 0 ? FILE_BEGIN : origin == 1 ? FILE_CURRENT : FILE_END) ? 0 : -1;
}
size_t Read(void *buffer, size_t blockSize, size_t blockCount, uintptr_t file)
{
    DWORD got = 0;
    ReadFile(Of(file), buffer, (DWORD)(blockSize * blockCount), &got, nullptr);
    // A partly read last block counts as a whole one: 10 bytes in blocks of 4 give (10 + 3) / 4 =
    // 3. A block size of zero returns 0 instead of dividing by it.
    return blockSize ? (got + blockSize - 1) / blockSize : 0;
}
int Eof(uintptr_t file)
{
    LARGE_INTEGER size = {};
    GetFileSizeEx(Of(file), &size);
    // Unlike feof, this reports the end as soon as the position reaches the size, without a read
    // having to fail first.
    return Tell(file) >= size.QuadPart ? -1 : 0;
}
// The handles are opened without overlapped access, so a read has finished when Read returns and
// the answer can be constant.
int IdleCheck(uintptr_t) { return 1; }
int SetCurrentDir(const char *path) { return SetCurrentDirectoryA(path) ? 0 : -1; }
int GetCurrentDirSized(char *buffer, size_t size) { return GetCurrentDirectoryA((DWORD)size, buffer) ? 0 : -1; }
// The caller's buffer must hold at least 260 characters, the value of MAX_PATH.
int GetCurrentDir(char *buffer) { return GetCurrentDirSized(buffer, 260); }
// Searches find nothing through this table, whatever the pattern.
uintptr_t FindFirst(const char *, FILE_FIND_INFO_NARROW *) { return QV_FILE_FIND_NONE; }
int FindNext(uintptr_t, FILE_FIND_INFO_NARROW *) { return -1; }
int FindClose(uintptr_t) { return 0; }

// The initialisers are positional, so their order must follow the fields of the structure.
const APP_FILE_FUNCTIONS functions = {Open, Close, Tell, Seek, Read, Eof, IdleCheck, SetCurrentDir, GetCurrentDir,
                                      GetCurrentDirSized, FindFirst, FindNext, FindClose};
} // namespace counting

// Column x of a mirrored picture 64 wide shows source column 63 - x.
uint32_t Mirrored(int x, int y) { return PatternColor(63 - x, y); }

// Lives at file scope because the callback is a lambda without captures, which can reach only such
// variables.
int restoreCalls;

} // namespace

class GraphRestore : public LibraryGraphs {
protected:
    // Runs even after a failed ASSERT, so neither the counting functions nor a callback carries
    // over into the next test.
    void TearDown() override
    {
        File_SelectAccessFunctions(nullptr);
        RegisterDeviceRestoreCallback(nullptr);
        LibraryGraphs::TearDown();
    }
};

TEST_F(GraphRestore, EveryGraphComesBackFromItsSourceWithOneLoadPerFile)
{
    WriteFile(L"strip.bmp", MakeBmp(320, 16));
    WriteFile(L"gone.bmp", MakeBmp(8, 8));
    WriteFile(L"mirror.bmp", MakeBmp(64, 8));
    counting::watched = "strip.bmp";
    File_SelectAccessFunctions(&counting::functions);

    int strip[20];
    // Twenty pieces of 16 columns use up the full width of 320.
    ASSERT_EQ(0, LoadDivGraph(L"strip.bmp", 20, 20, 1, 16, 16, strip));
    const int gone = LoadGraph(L"gone.bmp");
    ASSERT_GE(gone, 0);
    GRAPH_LOAD_SETTINGS settings;
    Graphics_InitGraphLoadSettings(&settings);
    int mirrored[2];
    ASSERT_EQ(0, Graphics_LoadDivGraphWithSettings(&settings, 0, L"mirror.bmp", nullptr, 0, 2, 2, 1, 0, 32, 32.0f, 8,
                                                   8.0f, mirrored, 0, 1, nullptr, 0, 0, nullptr));
    const std::vector<uint8_t> memoryFile = MakeBmp(12, 12);
    const int fromMemory = LoadGraphFromMemImage(memoryFile.data(), (int)memoryFile.size());
    Picture picture(10, 10);
    const int fromImage = LoadGraphFromBaseImageBase(&settings, 0, -1, &picture.image, nullptr, 0, 0, 0, nullptr);
    const int temporary = CreateBlankGraph(8, 8, 0);
    ASSERT_EQ(0, SetGraphDeleteOnDeviceReset(temporary, 1));
    const int sub = CreateRectSubGraph(4, 4, 4, 4, fromImage);
    // Deleted only after its load succeeded, so the failure comes from the reload alone.
    DeleteFileW(L"gone.bmp");
    picture.pixels.assign(picture.pixels.size(), 0);  // the graph keeps its own copy

    counting::opens = 0;
    Graphics_RestoreDevice();
    EXPECT_EQ(1, counting::opens) << "twenty graphs of one file, one open";
    // Piece i starts at source column 16 * i, so piece 19 is checked at column 307. The first, a
    // middle and the last piece are sampled.
    for (int i : {0, 7, 19}) EXPECT_EQ(PatternColor(16 * i + 3, 5), GraphTexel(strip[i], 3, 5)) << "piece " << i;
    // Each half is mirrored in place: Mirrored(33, 2) is source column 30, which is column 31 - 1
    // of the left half.
    EXPECT_EQ(Mirrored(32 + 1, 2), GraphTexel(mirrored[0], 1, 2)) << "a mirrored graph comes back mirrored";
    EXPECT_EQ(PatternColor(11, 11), GraphTexel(fromMemory, 11, 11));
    EXPECT_EQ(PatternColor(9, 2), GraphTexel(fromImage, 9, 2));
    EXPECT_EQ(PatternColor(4 + 1, 4 + 1), GraphTexel(sub, 1, 1));
    EXPECT_EQ(0, IsGraphHandleValid(temporary)) << "deleted, not restored";
    EXPECT_EQ(1, IsGraphHandleValid(gone)) << "a graph whose file is gone keeps its (empty) texture";

    const std::wstring log = LogText();
    // Each search starts where an earlier one matched, which proves the order: the restore begins,
    // the load error follows, and the completion message still comes after the error.
    const size_t start = log.find(L"グラフィックを復帰します\n");
    ASSERT_NE(std::wstring::npos, start);
    const size_t error = log.find(L"Image File Load Error : ", start);
    ASSERT_NE(std::wstring::npos, error);
    EXPECT_NE(std::wstring::npos, log.find(L"gone.bmp\n", error));
    EXPECT_NE(std::wstring::npos, log.find(L"グラフィックの復帰が完了しました\n", error));
    for (const wchar_t *name : {L"strip.bmp", L"mirror.bmp"}) DeleteFileW(name);
}

TEST_F(GraphRestore, AnApplicationRestoreFunctionReplacesTheReload)
{
    WriteFile(L"one.bmp", MakeBmp(8, 8));
    const int graph = LoadGraph(L"one.bmp");
    ASSERT_GE(graph, 0);
    // Expected to be 1 before this test registers a function of its own.
    EXPECT_EQ(1, HasGraphRestoreCallback());
    restoreCalls = 0;
    RegisterDeviceRestoreCallback([] { ++restoreCalls; });
    // Starts the log afresh so that the search below sees only what this restore wrote.
    RestartLog();
    Graphics_RestoreDevice();
    EXPECT_EQ(1, restoreCalls);
    EXPECT_EQ(std::wstring::npos, LogText().find(L"グラフィックを復帰します")) << "no reload of its own";
    // The pattern is black only at (0, 0), so a zero at (3, 3) means the file's pixels were not
    // put back.
    EXPECT_EQ(0u, GraphTexel(graph, 3, 3)) << "the graph waits for the application";
    DeleteFileW(L"one.bmp");
}

// Uses no fixture because the test itself must start and end the library to read what the shutdown
// logs.
TEST(GraphShutdown, NothingIsLeftAllocatedAfterShutdown)
{
    RestartLog();
    ChangeWindowMode(1);
    SetRunInBackground(1);
    ASSERT_EQ(0, Quvel_Initialize());
    WriteFile(L"left.bmp", MakeBmp(40, 20));
    int pieces[4];
    // The graphs made from here on are left undeleted on purpose, one of each kind, so that the
    // shutdown has to free them.
    LoadDivGraph(L"left.bmp", 4, 2, 2, 20, 10, pieces);
    LoadGraph(L"left.bmp");
    CreateRectSubGraph(1, 1, 5, 5, pieces[0]);
    CreateRenderTargetGraph(64, 64, 1);
    Graphics_GetWhiteDefaultGraph();
    Quvel_Terminate();
    SetRunInBackground(0);
    DeleteFileW(L"left.bmp");
    const std::wstring log = LogText();
    // Takes the last dump in the log, the one nearest the end of the shutdown.
    const size_t dump = log.rfind(L"Alloc memory dump");
    ASSERT_NE(std::wstring::npos, dump);
    EXPECT_NE(std::wstring::npos, log.find(L"Alloc num:0", dump)) << log.substr(dump);
}
