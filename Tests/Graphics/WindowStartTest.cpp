// The library started in a real window: the graphics lines of the start, the choice of API and what a
// shutdown leaves behind.
#include "WindowStart.h"

#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

// The totals of the allocation dump written at shutdown: nothing may be left.
bool DumpIsEmpty(const std::wstring &log)
{
    const size_t dump = log.rfind(L"Alloc memory dump");
    return dump != std::wstring::npos && log.find(L"Total size:0(", dump) != std::wstring::npos &&
           log.find(L"Alloc num:0", dump) != std::wstring::npos;
}

} // namespace

int RunStartChild(const char *folder)
{
    CreateDirectoryA(folder, nullptr);
    SetCurrentDirectoryA(folder);
    DeleteFileW(L"Log.txt");
    SetLogOutput(1);
    ChangeWindowMode(1);
    SetRunInBackground(1);
    std::string failures;
    auto check = [&](bool ok, const char *what) {
        if (!ok) failures += std::string(what) + "\n";
    };
    const int result = Quvel_Initialize();
    if (result == 0) {
        check(GetCurrentDrawScreen() == QV_SCREEN_FRONT, "front screen after start");
        check(SelectDrawScreen(QV_SCREEN_BACK) == 0, "back screen");
        check(PresentScreen() == 0, "present");
        Quvel_Terminate();
    }
    for (int type = 0; type < QV_HANDLE_MAX_TYPES; ++type)
        check(!HandleManageTable[type].Registered, "a handle type is still registered");
    check(GraphicsPlatform.Displays == nullptr, "display list left");
    check(GraphicsState.Initialized == 0, "graphics still marked up");
    FILE *file = std::fopen("result.txt", "wb");
    if (!file) return 1;
    std::fprintf(file, "start %d\n%s", result, failures.c_str());
    std::fclose(file);
    return 0;
}

START_RUN RunStart(const char *folder, const wchar_t *environment)
{
    START_RUN run;
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring command = L"\"" + std::wstring(path) + L"\" --child-start " + std::wstring(folder, folder + strlen(folder));
    std::wstring name, value;
    if (environment) {
        const std::wstring pair = environment;
        name = pair.substr(0, pair.find(L'='));
        value = pair.substr(pair.find(L'=') + 1);
        SetEnvironmentVariableW(name.c_str(), value.c_str());
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    const BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                        &process);
    if (environment) SetEnvironmentVariableW(name.c_str(), nullptr);
    if (!started) return run;
    WaitForSingleObject(process.hProcess, 120000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::ifstream file(std::string(folder) + "/result.txt", std::ios::binary);
    run.result.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    run.log = ReadLogText(std::string(folder) + "/Log.txt");
    return run;
}

TEST(WindowStart, WithoutDirect3D11TheStartFallsThroughEveryApi)
{
    // No software renderer stands yet, so the fall ends in a failed start that releases everything.
    const START_RUN run = RunStart("no-d3d11", L"WINEDLLOVERRIDES=d3d11=d");
    EXPECT_EQ(run.result, "start -1\n");
    for (size_t at : FindInOrder(run.log, {L"ＱＶライブラリの初期化処理開始", L"ディスプレイ情報のセットアップ開始",
                                           L"ディスプレイ情報のセットアップ完了", L"Direct3D 11 ",
                                           L"Direct3D 9 はこのライブラリに組み込まれていないため使用できません",
                                           L"ソフトウエアレンダリングで描画します",
                                           L"仮画面用の MEMIMG の作成に失敗しました", L"ＱＶライブラリの初期化処理失敗"}))
        EXPECT_NE(at, std::wstring::npos);
    EXPECT_TRUE(DumpIsEmpty(run.log));
}
