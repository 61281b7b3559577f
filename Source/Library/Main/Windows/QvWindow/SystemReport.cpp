/*
 * Finds out which Windows and processor the program runs on, logs the findings and keeps them in
 * SystemReport, where other code reads them, as the system-key lock does with the Windows version.
 * Window_ReportSystem drives the work: it counts the processors, takes the version from
 * Window_DetectWindowsVersion, raises the timer resolution, and then reads the processor's
 * features and measures its speed. Until it has run, the fields hold no findings, and
 * GetUseMMXFlag has none to report. CPUID is reached through the pointer SystemReport_Cpuid, so
 * another source of register values can take its place.
 */
#include "QvWindow.h"

#include "QvChar.h"
#include "QvLog.h"
#include "QvSystemWin.h"
#include "QvWinAPI.h"

#include <cpuid.h>
#include <x86intrin.h>

#include <cstring>

SYSTEM_REPORT_STATE SystemReport;

namespace {

const wchar_t kLibraryVersion[] = L"1.00";

// Returns 0 only if the processor has no CPUID instruction. A leaf beyond the supported range
// returns 1 with all registers zero, so a caller sees its feature bits as absent.
int ReadCpuid(unsigned int leaf, unsigned int regs[4])
{
    regs[0] = regs[1] = regs[2] = regs[3] = 0;
    // 0 from __get_cpuid_max: the flags register's bit 21 cannot be toggled, no CPUID instruction.
    if (__get_cpuid_max(0, nullptr) == 0) return 0;
    // Basic and extended leaves have separate maxima, and the top bit selects which one to ask
    // for: 0x80000002 is checked against the maximum reported for 0x80000000. Without this check a
    // processor may answer an unsupported leaf with unrelated data.
    if (__get_cpuid_max(leaf & 0x80000000u, nullptr) < leaf) return 1;
    __cpuid_count(leaf, 0, regs[0], regs[1], regs[2], regs[3]);
    return 1;
}

// Major and minor are compared as one version, major first, so 10.0 passes AtLeast(6, 3) although
// its minor number is smaller. The caller must have checked that both functions it uses were
// found.
bool AtLeast(DWORD major, DWORD minor)
{
    OSVERSIONINFOEXW info;
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof info;
    info.dwMajorVersion = major;
    info.dwMinorVersion = minor;
    // Each call adds one condition to the mask it is given, so the first result has to go into the
    // second call.
    ULONGLONG mask = WinAPI.VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = WinAPI.VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    return WinAPI.VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION, mask) != FALSE;
}

struct VersionName {
    const wchar_t *word;
    int code;
};

VersionName NameNT(DWORD major, DWORD minor)
{
    if (major <= 3) return {L"NT 3.51", QV_WINVER_NT351};
    if (major == 4) return {L"4.0", QV_WINVER_NT40};
    if (major == 5) return minor == 0 ? VersionName{L"2000", QV_WINVER_2000} : VersionName{L"XP", QV_WINVER_XP};
    if (major == 6) {
        switch (minor) {
        case 0: return {L"Vista", QV_WINVER_VISTA};
        case 1: return {L"7", QV_WINVER_7};
        case 2: return {L"8", QV_WINVER_8};
        case 3: return {L"8.1", QV_WINVER_81};
        default: return {L"10", QV_WINVER_10};
        }
    }
    return {L"10", QV_WINVER_10};
}

// The source need not be terminated, hence the count; one place is kept for the closing zero.
// Going through unsigned char keeps a byte such as 0xE9 at 0x00E9 instead of sign-extending it to
// 0xFFE9.
void Widen(wchar_t *destination, int size, const char *source, int count)
{
    int i = 0;
    for (; i < size - 1 && i < count && source[i]; ++i) destination[i] = static_cast<unsigned char>(source[i]);
    destination[i] = 0;
}

} // namespace

QV_CPUID_FUNCTION SystemReport_Cpuid = ReadCpuid;

int GetUseMMXFlag() { return SystemReport.UseMMX; }

// Returns the version code and, if a buffer is given, writes the readable name; with a null text
// only the code is worked out.
int Window_DetectWindowsVersion(wchar_t *text, int textSize)
{
    WinAPI_EnsureLoaded();
    OSVERSIONINFOW reported;
    std::memset(&reported, 0, sizeof reported);
    reported.dwOSVersionInfoSize = sizeof reported;
    WinAPI.GetVersionExW(&reported);

    const wchar_t *word = L"";
    const wchar_t *extra = L"";
    int code = QV_WINVER_10;
    DWORD build = 0;
    wchar_t servicePack[128] = L"";
    switch (reported.dwPlatformId) {
    case VER_PLATFORM_WIN32s:
        word = L"3.1";
        code = QV_WINVER_31;
        break;
    case VER_PLATFORM_WIN32_WINDOWS:
        if (reported.dwMinorVersion == 0) {
            word = L"95";
            code = QV_WINVER_95;
            if (reported.szCSDVersion[0] == L'C') extra = L"OSR2";
        } else if (reported.dwMinorVersion == 10) {
            word = L"98";
            code = QV_WINVER_98;
            if (reported.szCSDVersion[0] == L'A') extra = L"SE";
        } else {
            word = L"Me";
            code = QV_WINVER_ME;
        }
        break;
    default: {
        // From 6.2 on the reported version may be capped for programs without a manifest: ask the
        // system for the true one (a reported 10.0 counts as "from 6.2 on" as well).
        const bool capped = reported.dwMajorVersion > 6 || (reported.dwMajorVersion == 6 && reported.dwMinorVersion >= 2);
        if (capped && WinAPI.RtlGetVersion) {
            OSVERSIONINFOEXW info;
            std::memset(&info, 0, sizeof info);
            info.dwOSVersionInfoSize = sizeof info;
            WinAPI.RtlGetVersion(reinterpret_cast<OSVERSIONINFOW *>(&info));
            const VersionName name = NameNT(info.dwMajorVersion, info.dwMinorVersion);
            word = name.word;
            code = name.code;
            build = info.dwBuildNumber;
            WideStringCopyBounded(servicePack, 128, info.szCSDVersion);
        } else if (capped && WinAPI.VerifyVersionInfoW && WinAPI.VerSetConditionMask) {
            // The order runs from newest to oldest because each test also passes for every later
            // version; asking for 6.3 first would call Windows 10 "8.1". What is left at the end
            // is 8, since this branch starts at 6.2. No build number is learnt this way, so the
            // text goes without one.
            if (AtLeast(10, 1)) {
                word = L"10 After";
                code = QV_WINVER_10;
            } else if (AtLeast(10, 0) || AtLeast(6, 4)) {
                word = L"10";
                code = QV_WINVER_10;
            } else if (AtLeast(6, 3)) {
                word = L"8.1";
                code = QV_WINVER_81;
            } else {
                word = L"8";
                code = QV_WINVER_8;
            }
        } else {
            const VersionName name = NameNT(reported.dwMajorVersion, reported.dwMinorVersion);
            word = name.word;
            code = name.code;
            build = reported.dwBuildNumber;
            WideStringCopyBounded(servicePack, 128, reported.szCSDVersion);
        }
        break;
    }
    }
    if (text && textSize > 0) {
        wchar_t base[64];
        FormatWideString(base, 64, L"Windows%s%s", word, extra);
        // A build of 7601 with its service pack gives "Windows7 ( Build 7601 Service Pack 1 )"; a
        // build of 0 means unknown and drops the brackets.
        if (build != 0)
            FormatWideString(text, textSize, L"%s ( Build %d %s )", base, static_cast<int>(build), servicePack);
        else
            FormatWideString(text, textSize, L"%s", base);
    }
    return code;
}

int Window_ReportSystem()
{
    WinAPI_EnsureLoaded();
    wchar_t line[512];
    Log_WriteUTF16(L"システムの情報を出力します\n");
    Log_Indent();
    FormatWideString(line, 512, L"ＱＶライブラリ Ver%s\n", kLibraryVersion);
    Log_WriteUTF16(line);

    SYSTEM_INFO info;
    std::memset(&info, 0, sizeof info);
    WinAPI.GetSystemInfo(&info);
    SystemReport.ProcessorCount = static_cast<int>(info.dwNumberOfProcessors);
    Log_PrintfUTF16(L"論理プロセッサの数 : %d", SystemReport.ProcessorCount);

    Log_WriteUTF16(L"ＯＳ  ");
    SystemReport.WindowsVersion = Window_DetectWindowsVersion(SystemReport.OSText, 256);
    Log_PrintfUTF16(L"%s", SystemReport.OSText);

    if (WinAPI.timeGetDevCaps && WinAPI.timeBeginPeriod) {
        TIMECAPS caps;
        // Preset so that a failed query still leaves a usable period of 1 ms.
        caps.wPeriodMin = 1;
        WinAPI.timeGetDevCaps(&caps, sizeof caps);
        Timer.MultimediaPeriod = caps.wPeriodMin;
        WinAPI.timeBeginPeriod(caps.wPeriodMin);
        // Each timeBeginPeriod has to be matched by a timeEndPeriod with the same value, so both
        // the period and the number of raises are kept.
        Timer.PeriodRaises += 1;
    }

    SystemReport.UseTSC = SystemReport.UseMMX = SystemReport.UseSSE = SystemReport.UseSSE2 = 0;
    SystemReport.ProcessorName[0] = 0;
    unsigned int regs[4];
    const bool cpuid = SystemReport_Cpuid(0, regs) != 0;
    char vendor[13] = {0};
    char name[49] = {0};
    // Steps of support: 0 without CPUID, 1 without MMX, 3 with MMX, 4 with SSE as well, 5 with
    // SSE2 as well. Each step needs the one below it, so SSE without MMX does not count.
    int level = 0;
    if (cpuid) {
        // The vendor's twelve letters lie in EBX, EDX and ECX, in that order, not in register
        // order.
        std::memcpy(vendor, &regs[1], 4);
        std::memcpy(vendor + 4, &regs[3], 4);
        std::memcpy(vendor + 8, &regs[2], 4);
        SystemReport_Cpuid(1, regs);
        const unsigned int edx = regs[3];
        SystemReport.UseTSC = (edx >> 4) & 1;
        level = 1;
        if (edx & (1u << 23)) {
            level = 3;
            if (edx & (1u << 25)) level = (edx & (1u << 26)) ? 5 : 4;
        }
        SystemReport_Cpuid(0x80000000u, regs);
        // The name fills three leaves of 16 bytes each, so all of them must exist; the 49th byte
        // of the buffer stays zero as its end.
        if (regs[0] >= 0x80000004u) {
            for (unsigned int i = 0; i < 3; ++i) {
                SystemReport_Cpuid(0x80000002u + i, regs);
                std::memcpy(name + i * 16, regs, 16);
            }
        }
    }

    if (SystemReport.UseTSC) {
        // Counts ticks over about 100 ms, which holds up the caller for that long. 300,000,000
        // ticks give 3000 MHz and 3,000,000,000 ticks a second. Any time the wait runs over is
        // counted as well, so the result is an estimate.
        const uint64_t start = __rdtsc();
        const int startMs = GetMillisecondCount();
        while (MillisecondsBetween(startMs, GetMillisecondCount()) < 100) WinAPI.Sleep(1);
        const uint64_t ticks = __rdtsc() - start;
        SystemReport.ProcessorMHz = static_cast<int>(static_cast<double>(ticks) / 100000.0);
        SystemReport.TSCTicksPerSecond = ticks * 10;
        Log_PrintfUTF16(L"現時点のＣＰＵ動作速度：大体%.2fGHz",
                        static_cast<double>(static_cast<float>(SystemReport.ProcessorMHz) / 1000.0f));
    }

    if (level == 0) Log_WriteUTF16(L"ＣＰＵＩＤ命令は使えません\n");
    if (level == 1) Log_WriteUTF16(L"ＭＭＸは使えません\n");
    // The tests add up rather than exclude each other: level 5 sets all three flags.
    if (level >= 3) {
        Log_WriteUTF16(L"ＭＭＸ命令を使用します\n");
        SystemReport.UseMMX = 1;
    }
    if (level >= 4) {
        Log_WriteUTF16(L"ＳＳＥ命令が使用可能です\n");
        SystemReport.UseSSE = 1;
    }
    if (level >= 5) {
        Log_WriteUTF16(L"ＳＳＥ２命令が使用可能です\n");
        SystemReport.UseSSE2 = 1;
    }

    if (cpuid) {
        wchar_t vendorText[16];
        Widen(vendorText, 16, vendor, 12);
        Log_WriteUTF16(L"ＣＰＵベンダ：");
        Log_WriteUTF16(vendorText);
        Log_WriteUTF16(L"\n");
        if (name[0]) {
            Widen(SystemReport.ProcessorName, 256, name, 48);
            Log_PrintfUTF16(L"ＣＰＵ名：%s", SystemReport.ProcessorName);
        }
    }
    Log_Unindent();
    return 0;
}
