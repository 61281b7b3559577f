// The log file: byte-for-byte contents for a table of cases, output off, errors and threads.
#include "QvChar.h"
#include "QvLog.h"
#include "Quvel.h"
#include "Windows/QvSystemWin.h"
#include "Windows/QvWinAPI.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Milliseconds returned by the fake clock. A test sets it before a log call, and the stamp written
// is this value less the one at the log's start.
DWORD FakeNow;
DWORD WINAPI FakeTimeGetTime() { return FakeNow; }

// Binary mode keeps the mark and each CR LF as the bytes on disk. A missing file can't be opened
// and gives an empty string, so a comparison with expected contents then fails instead of stopping
// the run.
std::string ReadLogFile()
{
    std::ifstream file("Log.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool LogFileExists()
{
    std::ifstream file("Log.txt", std::ios::binary);
    return file.good();
}

// Builds the expected file: the FF FE mark, then each 16-bit unit with its low byte first, so
// U+3042 becomes 42 30. Line feeds are not expanded here, so the expected texts spell out \r\n
// themselves.
std::string Utf16File(const std::wstring &text)
{
    std::string bytes = "\xFF\xFE";
    for (wchar_t c : text) {
        bytes += (char)(c & 0xFF);
        bytes += (char)(c >> 8);
    }
    return bytes;
}

// Each case starts a fresh log with the clock stopped at 1000 ms, so the stamps are known.
class LogFile : public ::testing::Test {
protected:
    // The function table must be filled before its entries are saved and replaced, or there would
    // be no real entries to save. The narrow code is fixed to Shift_JIS because it decides both
    // the file's encoding and how narrow text is read.
    void SetUp() override
    {
        WinAPI_EnsureLoaded();
        savedCodes = CharCodeState;
        savedTime = WinAPI.timeGetTime;
        savedUnicode = WinAPI.UnicodeUsable;
        savedDebugA = WinAPI.OutputDebugStringA;
        WinAPI.timeGetTime = FakeTimeGetTime;
        FakeNow = 1000;
        SetLogOutput(1);
        // A log started after a shutdown begins a new file and takes its zero time from the clock
        // at that moment. With FakeNow at 1000, a text written at 1015 is therefore stamped 15.
        Log_Shutdown();
        DeleteFileW(L"Log.txt");
        Char_SelectDefaultCodes();
        Char_SetNarrowCode(QV_CHARCODE_SHIFT_JIS);
    }
    // Shuts the log down first, while the fakes are still in the table, and only then puts back
    // what SetUp saved.
    void TearDown() override
    {
        Log_Shutdown();
        SetLogOutput(1);
        WinAPI.timeGetTime = savedTime;
        WinAPI.UnicodeUsable = savedUnicode;
        WinAPI.OutputDebugStringA = savedDebugA;
        CharCodeState = savedCodes;
    }
    CHAR_CODE_STATE savedCodes;
    decltype(WinAPI.timeGetTime) savedTime;
    int savedUnicode;
    decltype(WinAPI.OutputDebugStringA) savedDebugA;
};

std::string DebugOutput;
void WINAPI FakeOutputDebugStringA(LPCSTR text) { DebugOutput += text; }

// One row: the log calls to make and the whole file they must leave, without the mark, which
// Utf16File adds. A std::function is used so that a row can capture longText.
struct LogCase {
    const char *name;
    std::function<void()> act;
    std::wstring expected;
};

TEST_F(LogFile, TableOfFiles)
{
    // Longer than the 1,023 characters a formatted message keeps, so the same text shows the cut
    // in Log_PrintfUTF16 and its absence in Log_WriteUTF16. It is declared before the rows because
    // their lambdas hold it by reference.
    const std::wstring longText(1100, L'L');
    const LogCase cases[] = {
        {"start message with stamp",
         [] {
             Log_StartFile();
             FakeNow = 1015;
             Log_PrintfUTF16(L"ＱＶライブラリの初期化処理開始");
         },
         L"15:ＱＶライブラリの初期化処理開始\r\n"},
        {"indent after the stamp",
         [] {
             // No Log_StartFile is needed: the first text starts the log. Three unindents against
             // two indents leave "c" without a tab, so the indent stops at zero and does not go
             // negative.
             Log_PrintfUTF16(L"a");
             Log_Indent();
             Log_PrintfUTF16(L"b%d", 2);
             Log_Indent();
             Log_Unindent();
             Log_Unindent();
             Log_Unindent();
             Log_PrintfUTF16(L"c");
         },
         L"0:a\r\n0:\tb2\r\n0:c\r\n"},
        {"open line continues without stamp",
         [] {
             // "abc" has no line feed, so its line stays open and "def" joins it unstamped
             // although the clock has moved. "g" then begins a line and gets 1234 - 1000 = 234.
             Log_WriteUTF16(L"abc");
             FakeNow = 1234;
             Log_WriteUTF16(L"def\n");
             Log_WriteUTF16(L"g\n");
         },
         L"0:abcdef\r\n234:g\r\n"},
        {"later lines of one text carry no stamp",
         [] {
             Log_StartFile(); // starting resets the indent
             Log_Indent();
             Log_WriteUTF16(L"a\nb\n");
         },
         L"0:\ta\r\nb\r\n"},
        {"text after the first CR LF is left alone", [] { Log_WriteUTF16(L"x\ny\r\nz\nw"); }, L"0:x\r\ny\r\nz\nw"},
        {"empty text at line start writes only the stamp",
         [] {
             Log_StartFile();
             Log_Indent();
             // The first empty text writes the stamp and the tab and so opens the line. The second
             // finds the line open and adds nothing, and "q" completes it.
             Log_WriteUTF16(L"");
             Log_WriteUTF16(L"");
             Log_WriteUTF16(L"q\n");
         },
         L"0:\tq\r\n"},
        {"converting and wide front ends",
         [] {
             // The bytes 82 A0 and 82 A2 are あ and い in Shift_JIS. The Printf calls end the line
             // themselves while the Write calls do not, which is why the first two calls share one
             // line.
             Log_WriteShiftJIS("\x82\xa0|");
             Log_PrintfShiftJIS("%s%d", "\x82\xa2", 7);
             Log_PrintfWide(L"%s=%d", L"w", 5);
             Log_WriteWide(L"v\n");
             Log_WriteNarrow("n\n");
         },
         L"0:あ|い7\r\n0:w=5\r\n0:v\r\n0:n\r\n"},
        {"long formatted message is cut and loses its line feed",
         [&] { Log_PrintfUTF16(L"%s", longText.c_str()); }, L"0:" + std::wstring(1023, L'L')},
        {"long plain text goes through heap buffers",
         [&] { Log_WriteUTF16((longText + L"\n" + longText + L"\n").c_str()); },
         L"0:" + longText + L"\r\n" + longText + L"\r\n"},
        {"a stopped and restarted log overwrites the file",
         [] {
             // The restart drops "first" and takes a new zero time, so "second" is stamped 0 at
             // 2000 rather than 1000.
             Log_PrintfUTF16(L"first");
             Log_Shutdown();
             FakeNow = 2000;
             Log_PrintfUTF16(L"second");
         },
         L"0:second\r\n"},
    };
    for (const LogCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.act();
        EXPECT_EQ(ReadLogFile(), Utf16File(c.expected));
        TearDown();
    }
}

TEST_F(LogFile, Utf8ModeWritesUtf8AfterItsMark)
{
    Char_SetNarrowCode(QV_CHARCODE_UTF8);
    Log_PrintfUTF16(L"あ%d", 1);
    Log_WriteUTF16(L"é");
    // The literals are split because a hex escape takes in every hex digit after it: "\xBF"
    // followed directly by 0 would be read as one number.
    EXPECT_EQ(ReadLogFile(), "\xEF\xBB\xBF" "0:\xE3\x81\x82" "1\r\n0:\xC3\xA9");
}

TEST_F(LogFile, AnsiSystemCallsGiveTheSameFile)
{
    WinAPI.UnicodeUsable = 0;
    WinAPI.OutputDebugStringA = FakeOutputDebugStringA;
    DebugOutput.clear();
    // Under the 1,023-character limit of a formatted message, so the text must arrive uncut in the
    // file and in the debugger output.
    const std::wstring longText(700, L'a');
    Log_PrintfUTF16(L"\x3042%s", longText.c_str());
    EXPECT_EQ(ReadLogFile(), Utf16File(L"0:\x3042" + longText + L"\r\n"));
    EXPECT_EQ(DebugOutput, "0:\x82\xa0" + std::string(700, 'a') + "\r\n") << "debugger text in the narrow code";
}

// An error call returns -1 and stores its code and text even with output off. The formatted form
// stores the line feed it appends, while the plain form stores the text as given.
TEST_F(LogFile, OutputOffWritesNothingButErrorsAreRecorded)
{
    SetLogOutput(0);
    EXPECT_EQ(Log_PrintfUTF16WithError(0x01010001, L"failed %d", 24), -1);
    EXPECT_EQ(GetLastErrorCode(), 0x01010001);
    EXPECT_EQ(std::wstring(GetLastErrorText()), L"failed 24\n");
    EXPECT_EQ(Log_PrintfUTF16(L"quiet"), 0);
    EXPECT_EQ(Log_WriteUTF16WithError(0x01010003, L"window"), -1);
    EXPECT_EQ(GetLastErrorCode(), 0x01010003);
    EXPECT_EQ(std::wstring(GetLastErrorText()), L"window");
    EXPECT_FALSE(LogFileExists());

    SetLogOutput(1);
    EXPECT_EQ(Log_WriteUTF16WithError(0x01010004, L"threads\n"), -1);
    EXPECT_EQ(Log_WriteUTF16(L"fine\n"), 0);
    EXPECT_EQ(ReadLogFile(), Utf16File(L"0:threads\r\n0:fine\r\n"));

    const std::wstring huge(5000, L'h');
    StoreLastError(7, huge.c_str());
    // 4,095 characters and the terminator make 4,096 units of two bytes, the 8,192-byte bound.
    EXPECT_EQ(std::wstring(GetLastErrorText()), std::wstring(4095, L'h')) << "bounded to 8,192 bytes";
    StoreLastError(8, nullptr);
    EXPECT_EQ(std::wstring(GetLastErrorText()), L"");
    EXPECT_EQ(Log_WriteUTF16WithError(9, nullptr), -1) << "a null text is logged as empty";
    EXPECT_EQ(GetLastErrorCode(), 9);
    EXPECT_EQ(Log_WriteShiftJIS(nullptr), 0);
    EXPECT_EQ(Log_PrintfUTF16(nullptr), 0);
}

TEST_F(LogFile, TextsFromThreadsNeverInterleave)
{
    const int threads = 4, lines = 150;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([t] {
            for (int i = 0; i < lines; ++i) {
                // The bracket and the formatted text are separate calls, so another thread may
                // write between them. Only the text of a single call has to stay whole.
                Log_WriteUTF16(i % 2 ? L"<" : L"[");
                Log_PrintfUTF16(L"%d-%d-%s", t, i, L"payload-payload-payload");
            }
        });
    for (std::thread &worker : workers) worker.join();
    const std::string file = ReadLogFile();
    ASSERT_GE(file.size(), 2u);
    std::wstring text;
    // Starts after the two-byte mark and joins each pair low byte first. The casts to uint8_t stop
    // bytes above 7F from being sign-extended into the other half.
    for (size_t i = 2; i + 1 < file.size(); i += 2) text += (wchar_t)((uint8_t)file[i] | (uint8_t)file[i + 1] << 8);
    std::set<std::wstring> seen;
    std::wstringstream stream(text);
    std::wstring piece;
    while (std::getline(stream, piece, L'\n')) {
        const size_t dash = piece.find(L'-');
        ASSERT_NE(dash, std::wstring::npos) << "every piece of text stays whole";
        // getline removes the line feed but leaves the CR: 23 characters of payload and the CR
        // make 24.
        EXPECT_EQ(piece.substr(piece.size() - 24), L"payload-payload-payload\r");
        seen.insert(piece.substr(0, piece.size() - 24));
    }
    // Bracket pieces may land on other threads' lines, but each formatted piece appears once.
    EXPECT_EQ(seen.size(), (size_t)(threads * lines));
}

// Someone reading the log (a viewer, a test) while lines are written loses none of them and reads
// what is there.
TEST_F(LogFile, LinesWrittenWhileTheLogIsOpenForReadingAreKept)
{
    Log_StartFile();
    Log_PrintfUTF16(L"before");
    // The reader has to share writing, since a handle without FILE_SHARE_WRITE cannot exist beside
    // one that is open for writing.
    const HANDLE reader = CreateFileW(L"Log.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);
    Log_PrintfUTF16(L"while read");
    CloseHandle(reader);
    EXPECT_EQ(ReadLogFile(), Utf16File(L"0:before\r\n0:while read\r\n"));
}

} // namespace
