/*
 * Runs the Windows version detection and the processor report against tables of invented machines,
 * then runs the report once on the real one. The fakes receive no argument that names a row, so
 * they read it through the globals current and cpu, which the loops set before calling the
 * library. Each loop's test puts the real functions back afterwards, and the last test depends on
 * that when it runs in the same process. Reports are judged by the text added to Log.txt after
 * LogMark.
 */
#include "MemoryTestSupport.h"
#include "QvWinAPI.h"
#include "QvWindow.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The first numbers are what GetVersionExW claims, and the true ones are what the other two calls
// know. They differ where Windows reports 6.2 to a program although it is newer: the first row
// claims 6.2.9200 and must be detected as 10 with build 19045.
struct VersionCase {
    DWORD platform, major, minor, build;
    const wchar_t *servicePack;
    bool hasRtl;
    DWORD trueMajor, trueMinor, trueBuild;  // what RtlGetVersion / VerifyVersionInfoW know
    int code;
    const wchar_t *text;
};

const VersionCase *current;

BOOL WINAPI FakeGetVersionExW(OSVERSIONINFOW *info)
{
    info->dwPlatformId = current->platform;
    info->dwMajorVersion = current->major;
    info->dwMinorVersion = current->minor;
    info->dwBuildNumber = current->build;
    wcscpy(info->szCSDVersion, current->servicePack);
    return TRUE;
}

LONG WINAPI FakeRtlGetVersion(OSVERSIONINFOW *info)
{
    // The caller has to set the size of the extended structure before the call.
    EXPECT_EQ(info->dwOSVersionInfoSize, sizeof(OSVERSIONINFOEXW));
    info->dwPlatformId = 2;
    info->dwMajorVersion = current->trueMajor;
    info->dwMinorVersion = current->trueMinor;
    info->dwBuildNumber = current->trueBuild;
    info->szCSDVersion[0] = 0;
    return 0;
}

BOOL WINAPI FakeVerifyVersionInfoW(OSVERSIONINFOEXW *info, DWORD, DWORDLONG)
{
    // Ignores the type and condition masks and answers whether the true version is at least the
    // one asked for. True 10.0 against 6.3 passes on the major number alone, while 6.3 against
    // 10.0 fails.
    return current->trueMajor > info->dwMajorVersion ||
           (current->trueMajor == info->dwMajorVersion && current->trueMinor >= info->dwMinorVersion);
}

const VersionCase kVersionCases[] = {
    {2, 6, 2, 9200, L"", true, 10, 0, 19045, QV_WINVER_10, L"Windows10 ( Build 19045  )"},
    {2, 10, 0, 22631, L"", true, 10, 0, 22631, QV_WINVER_10, L"Windows10 ( Build 22631  )"},
    {2, 6, 3, 9600, L"", true, 6, 3, 9600, QV_WINVER_81, L"Windows8.1 ( Build 9600  )"},
    {2, 6, 1, 7601, L"Service Pack 1", true, 6, 1, 7601, QV_WINVER_7, L"Windows7 ( Build 7601 Service Pack 1 )"},
    {2, 6, 0, 6002, L"", false, 6, 0, 0, QV_WINVER_VISTA, L"WindowsVista ( Build 6002  )"},
    {2, 5, 1, 2600, L"Service Pack 3", false, 5, 1, 0, QV_WINVER_XP, L"WindowsXP ( Build 2600 Service Pack 3 )"},
    {2, 5, 0, 0, L"", false, 5, 0, 0, QV_WINVER_2000, L"Windows2000"},
    {2, 4, 0, 0, L"", false, 4, 0, 0, QV_WINVER_NT40, L"Windows4.0"},
    {2, 3, 51, 0, L"", false, 3, 51, 0, QV_WINVER_NT351, L"WindowsNT 3.51"},
    {2, 6, 2, 9200, L"", false, 10, 0, 0, QV_WINVER_10, L"Windows10"},
    {2, 6, 2, 9200, L"", false, 11, 0, 0, QV_WINVER_10, L"Windows10 After"},
    {2, 6, 2, 9200, L"", false, 6, 3, 0, QV_WINVER_81, L"Windows8.1"},
    {2, 6, 2, 9200, L"", false, 6, 2, 0, QV_WINVER_8, L"Windows8"},
    {1, 4, 0, 0, L"C", false, 0, 0, 0, QV_WINVER_95, L"Windows95OSR2"},
    {1, 4, 10, 0, L"A", false, 0, 0, 0, QV_WINVER_98, L"Windows98SE"},
    {1, 4, 90, 0, L"", false, 0, 0, 0, QV_WINVER_ME, L"WindowsMe"},
    {0, 3, 10, 0, L"", false, 0, 0, 0, QV_WINVER_31, L"Windows3.1"},
};

// Cuts each character to one byte, which is enough for the ASCII version texts used as trace
// labels.
std::string Narrow(const std::wstring &text) { return std::string(text.begin(), text.end()); }


// The table is the seam: the version calls are swapped for fakes and put back afterwards.
TEST(SystemReport, WindowsVersionCodes)
{
    WinAPI_EnsureLoaded();
    // Copies the whole table, so a single assignment at the end undoes every replaced entry.
    const WINAPI_FUNCTIONS saved = WinAPI;
    for (const VersionCase &c : kVersionCases) {
        SCOPED_TRACE(Narrow(c.text));
        current = &c;
        WinAPI.GetVersionExW = FakeGetVersionExW;
        // A null entry means the system lacks the function. Rows that claim 6.2 must then find the
        // true version through VerifyVersionInfoW, and their text has no build number.
        WinAPI.RtlGetVersion = c.hasRtl ? FakeRtlGetVersion : nullptr;
        WinAPI.VerifyVersionInfoW = FakeVerifyVersionInfoW;
        wchar_t text[256];
        EXPECT_EQ(Window_DetectWindowsVersion(text, 256), c.code);
        EXPECT_EQ(std::wstring(text), c.text);
    }
    WinAPI = saved;
}

// The texts that must and must not appear in the report. Unused places in the arrays are null, and
// the loops skip them.
struct CpuCase {
    const char *name;
    bool cpuid;
    unsigned int edx;
    const wchar_t *present[3];
    const wchar_t *absent[3];
    int mmx;
};

const CpuCase *cpu;

// The registers are ordered EAX, EBX, ECX, EDX. The vendor text is spread over EBX, EDX and ECX,
// so the parts stored in places 1, 3 and 2 read "GenuineTestC".
int FakeCpuid(unsigned int leaf, unsigned int regs[4])
{
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    if (!cpu->cpuid) return 0;
    if (leaf == 0) {
        regs[0] = 1;
        std::memcpy(&regs[1], "Genu", 4);
        std::memcpy(&regs[3], "ineT", 4);
        std::memcpy(&regs[2], "estC", 4);
    } else if (leaf == 1) {
        regs[3] = cpu->edx;
    } else if (leaf == 0x80000000u) {
        regs[0] = 0x80000004u;
    } else if (leaf >= 0x80000002u && leaf <= 0x80000004u) {
        static const char name[49] = "Test Processor @ 1.00GHz";
        // Each of the three leaves returns 16 bytes of the name: 0x80000003 starts at offset 16
        // with " 1.00GHz". The array's zero padding fills the rest of the 48 bytes.
        std::memcpy(regs, name + (leaf - 0x80000002u) * 16, 16);
    }
    return 1;
}

// Feature bits in EDX of leaf 1.
constexpr unsigned int TSC = 1u << 4, MMX = 1u << 23, SSE = 1u << 25, SSE2 = 1u << 26;

const CpuCase kCpuCases[] = {
    {"no cpuid", false, 0, {L"ＣＰＵＩＤ命令は使えません\r\n"}, {L"ＣＰＵベンダ：", L"動作速度", L"ＭＭＸ"}, 0},
    {"no mmx", true, TSC, {L"ＭＭＸは使えません\r\n", L"ＣＰＵ動作速度：大体"}, {L"ＭＭＸ命令を使用します"}, 0},
    {"mmx only, no tsc", true, MMX, {L"ＭＭＸ命令を使用します\r\n", L"ＣＰＵベンダ：GenuineTestC\r\n", L"ＣＰＵ名：Test Processor @ 1.00GHz\r\n"},
     {L"ＳＳＥ", L"動作速度"}, 1},
    {"sse", true, TSC | MMX | SSE, {L"ＭＭＸ命令を使用します\r\n", L"ＳＳＥ命令が使用可能です\r\n"}, {L"ＳＳＥ２"}, 1},
    {"sse2", true, TSC | MMX | SSE | SSE2, {L"ＳＳＥ命令が使用可能です\r\n", L"ＳＳＥ２命令が使用可能です\r\n"}, {}, 1},
};

TEST(SystemReport, ProcessorFeatureLevels)
{
    const QV_CPUID_FUNCTION real = SystemReport_Cpuid;
    for (const CpuCase &c : kCpuCases) {
        SCOPED_TRACE(c.name);
        cpu = &c;
        SystemReport_Cpuid = FakeCpuid;
        const size_t start = LogMark();
        Window_ReportSystem();
        // Keeps only this case's report. Without the cut, a line from an earlier case could
        // satisfy a present text or break an absent one.
        const std::wstring report = ReadLogText().substr(start);
        for (const wchar_t *text : c.present) {
            if (text) {
                EXPECT_NE(report.find(text), std::wstring::npos);
            }
        }
        for (const wchar_t *text : c.absent) {
            if (text) {
                EXPECT_EQ(report.find(text), std::wstring::npos);
            }
        }
        EXPECT_EQ(GetUseMMXFlag(), c.mmx);
    }
    SystemReport_Cpuid = real;
}

TEST(SystemReport, RealMachineReport)
{
    const size_t start = LogMark();
    Window_ReportSystem();
    const std::wstring report = ReadLogText().substr(start);
    EXPECT_NE(report.find(L"システムの情報を出力します\r\n"), std::wstring::npos);
    EXPECT_NE(report.find(L"ＱＶライブラリ Ver"), std::wstring::npos);
    wchar_t line[64];
    // Built after the report has run, because the expected line uses the count that the run stored
    // in SystemReport.
    swprintf(line, 64, L"論理プロセッサの数 : %d\r\n", SystemReport.ProcessorCount);
    EXPECT_NE(report.find(line), std::wstring::npos);
    EXPECT_GE(SystemReport.ProcessorCount, 1);
    EXPECT_NE(report.find(L"ＯＳ  Windows"), std::wstring::npos);
    EXPECT_NE(report.find(L"\tＳＳＥ２命令が使用可能です\r\n"), std::wstring::npos) << "every x86-64 processor has SSE2; one indent";
    EXPECT_EQ(SystemReport.UseSSE2, 1);
    EXPECT_GT(SystemReport.ProcessorMHz, 0);
}

} // namespace
