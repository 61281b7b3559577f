// A case that needs a fresh process (nothing of the library filled, made or started yet) runs its
// body in program runs of its own: the case in the suite starts this program again with itself as
// the only case, marked as such, and the run does the work.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

// 1 in a program run that RunCaseInFreshProcesses started.
inline bool InFreshRun() { return GetEnvironmentVariableW(L"QUVEL_FRESH_RUN", nullptr, 0) > 0; }

// What a fresh run reports back through its folder (one line), read by the case that started it.
inline void WriteFreshRunResult(const std::string &text)
{
    if (std::FILE *file = std::fopen("fresh-run.txt", "wb")) {
        std::fputs(text.c_str(), file);
        std::fclose(file);
    }
}

struct FRESH_RUN {
    DWORD exitCode = ~0u;  // the program's exit code (0: the case passed); ~0 when it did not end in time
    std::string result;    // what the run wrote with WriteFreshRunResult (empty: it never got there)
};

// Runs the named case (Suite.Case) of this program in processes of their own, all at once, each in a
// folder of its own (folder-1, folder-2 ..., made when missing, so that their Log.txt stay apart),
// and waits for them up to the time given.
inline std::vector<FRESH_RUN> RunCaseInFreshProcesses(const char *testCase, const wchar_t *folder, int count,
                                                      DWORD timeoutMs)
{
    std::vector<FRESH_RUN> runs(count);
    std::vector<PROCESS_INFORMATION> processes(count);
    std::vector<std::wstring> results(count);
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(program) + L"\" --gtest_brief=1 --gtest_filter=";
    for (const char *c = testCase; *c; ++c) command += static_cast<wchar_t>(*c);
    // Each run is the only case of its program: a shard setting inherited from the suite could leave it out.
    SetEnvironmentVariableW(L"QUVEL_FRESH_RUN", L"1");
    SetEnvironmentVariableW(L"GTEST_TOTAL_SHARDS", nullptr);
    SetEnvironmentVariableW(L"GTEST_SHARD_INDEX", nullptr);
    for (int i = 0; i < count; ++i) {
        const std::wstring runFolder = std::wstring(folder) + L"-" + std::to_wstring(i + 1);
        CreateDirectoryW(runFolder.c_str(), nullptr);
        results[i] = runFolder + L"\\fresh-run.txt";
        DeleteFileW(results[i].c_str());
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        std::wstring line = command;
        if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, runFolder.c_str(), &startup,
                            &processes[i]))
            processes[i] = PROCESS_INFORMATION();
    }
    SetEnvironmentVariableW(L"QUVEL_FRESH_RUN", nullptr);
    const DWORD begun = GetTickCount();
    for (int i = 0; i < count; ++i) {
        if (!processes[i].hProcess) continue;
        const DWORD spent = GetTickCount() - begun;
        if (WaitForSingleObject(processes[i].hProcess, spent < timeoutMs ? timeoutMs - spent : 0) == WAIT_OBJECT_0) {
            GetExitCodeProcess(processes[i].hProcess, &runs[i].exitCode);
        } else {
            TerminateProcess(processes[i].hProcess, 1);
            WaitForSingleObject(processes[i].hProcess, 10000);
        }
        CloseHandle(processes[i].hThread);
        CloseHandle(processes[i].hProcess);
        if (std::FILE *file = _wfopen(results[i].c_str(), L"rb")) {
            char buffer[512];
            const size_t got = std::fread(buffer, 1, sizeof buffer, file);
            runs[i].result.assign(buffer, got);
            std::fclose(file);
        }
    }
    return runs;
}
