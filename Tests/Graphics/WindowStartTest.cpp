// The library started in a real window: the graphics lines of the start, the choice of API and what a
// shutdown leaves behind.
#include "WindowStart.h"

#include <cstdio>

#include "../Support/VirtualDesktop.h"
#include <fstream>
#include <iterator>

namespace {

// The totals of the allocation dump written at shutdown: nothing may be left.
bool DumpIsEmpty(const std::wstring &log)
{
    // Searches from the last dump, so that an earlier one in the same log cannot answer for it. A
    // log without any dump counts as not empty, since a run that never reached its shutdown proves
    // nothing.
    const size_t dump = log.rfind(L"Alloc memory dump");
    return dump != std::wstring::npos && log.find(L"Total size:0(", dump) != std::wstring::npos &&
           log.find(L"Alloc num:0", dump) != std::wstring::npos;
}

} // namespace

namespace {

// The front end's presents, counted on their way to the real back end.
GRAPHICS_BACKEND CountingBackEnd;
// Set by RunStartChild before the library starts. It stays null when there is no Direct3D 11 back
// end, and then CountPresent is not installed either.
const GRAPHICS_BACKEND *RealBackEnd;
int Presents;

// Counts first and then passes the call on, so a present that fails is counted too. A back end
// without a present function gives 0.
int CountPresent()
{
    ++Presents;
    return RealBackEnd->PresentScreen ? RealBackEnd->PresentScreen() : 0;
}

} // namespace

int RunStartChild(const char *folder)
{
    RealBackEnd = GraphicsPlatform.BackEnds[QV_GRAPHICS_API_D3D11];
    if (RealBackEnd) {
        // The whole table is copied and one entry replaced, so every other call goes straight to
        // the real back end. This has to happen before the library starts, or the presents made
        // during start-up would be missed.
        CountingBackEnd = *RealBackEnd;
        CountingBackEnd.PresentScreen = CountPresent;
        GraphicsPlatform.BackEnds[QV_GRAPHICS_API_D3D11] = &CountingBackEnd;
    }
    // The folder may be there from an earlier run, so the result is not looked at. Making it the
    // current directory puts Log.txt and result.txt into it, where RunStart reads them.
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
    check(GetGraphicsApi() == QV_GRAPHICS_API_SOFTWARE, "software named before the start");
    const int result = Quvel_Initialize();
    const int api = GetGraphicsApi();
    if (result == 0) {
        check(IsHardwareRendering() == (api != QV_GRAPHICS_API_SOFTWARE), "hardware rendering as the API says");
        // Six cleared screens at graphics start, one more when start-up leaves the front screen.
        check(Presents == 7, "presents during start-up");
        check(GetCurrentDrawScreen() == QV_SCREEN_FRONT, "front screen after start");
        // Counted from 0 again, so the next checks read as running totals: 1 after leaving the
        // front screen, still 1 after choosing the back screen again, 2 after the present.
        Presents = 0;
        check(SelectDrawScreen(QV_SCREEN_BACK) == 0 && Presents == 1, "leaving the front screen presents once");
        check(SelectDrawScreen(QV_SCREEN_BACK) == 0 && Presents == 1, "the back screen again presents nothing");
        check(PresentScreen() == 0 && Presents == 2, "present");
        Quvel_Terminate();
        check(PresentScreen() == -1, "present after the end");
        check(GetGraphicsApi() == QV_GRAPHICS_API_SOFTWARE, "software named after the end");
    }
    // Checked after a failed start as well, which must leave as little behind as a run that ended
    // normally.
    for (int type = 0; type < QV_HANDLE_MAX_TYPES; ++type)
        check(!HandleManageTable[type].Registered, "a handle type is still registered");
    check(GraphicsPlatform.Displays == nullptr, "display list left");
    check(GraphicsState.Initialized == 0, "graphics still marked up");
    // Written in binary and read in binary by RunStart, so the line ends stay as they are and the
    // tests can compare the text exactly. Failed checks show only in this text, not in the exit
    // code.
    FILE *file = std::fopen("result.txt", "wb");
    if (!file) return 1;
    std::fprintf(file, "start %d\napi %d\n%s", result, api, failures.c_str());
    std::fclose(file);
    return 0;
}

// When a step before the child's start fails, the run comes back with empty texts, and the
// caller's comparison with "start 0" reports it.
START_RUN RunStart(const char *folder, int withoutDirect3D)
{
    START_RUN run;
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring program = path;
    if (withoutDirect3D) {
        wchar_t directory[MAX_PATH];
        GetCurrentDirectoryW(MAX_PATH, directory);
        // The name of the copy must match the program name in the registry key below, since the
        // overrides are looked up by program name.
        program = std::wstring(directory) + L"\\NoDirect3D11.exe";
        if (!CopyFileW(path, program.c_str(), FALSE)) return run;
        HKEY key;
        if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\NoDirect3D11.exe\\DllOverrides", 0,
                            nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
            return run;
        RegSetValueExW(key, L"d3d11", 0, REG_SZ, reinterpret_cast<const BYTE *>(L""), sizeof(wchar_t));
        // Direct3D 9 is switched off too, so that the start has to fail on both before it reaches
        // software rendering.
        RegSetValueExW(key, L"d3d9", 0, REG_SZ, reinterpret_cast<const BYTE *>(L""), sizeof(wchar_t));
        RegCloseKey(key);
    }
    // The program path is quoted but the folder is not, so the folder must be one word without
    // spaces. It is widened character by character, which is right for ASCII names only.
    std::wstring command = L"\"" + program + L"\" --child-start " + std::wstring(folder, folder + strlen(folder));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return run;
    WaitForSingleObject(process.hProcess, 120000);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::ifstream file(std::string(folder) + "/result.txt", std::ios::binary);
    run.result.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    run.log = ReadLogText(std::string(folder) + "/Log.txt");
    return run;
}

TEST(WindowStart, OnDirect3D11AndBackWithNothingLeft)
{
    const START_RUN run = RunStart("d3d11");
    // The exact comparison also proves that no check failed in the child, as each failure would
    // add a line after the API.
    EXPECT_EQ(run.result, "start 0\napi " + std::to_string(QV_GRAPHICS_API_D3D11) + "\n");
    for (size_t at : FindInOrder(run.log, {L"ＱＶライブラリの初期化処理開始", L"ディスプレイ情報のセットアップ開始",
                                           L"No.0  モニター名：", L"ディスプレイ情報のセットアップ完了",
                                           L"Direct3D 11 で描画します", L"ＱＶライブラリの初期化処理終了",
                                           L"Direct3D11 のオブジェクト合計数 : 0"}))
        EXPECT_NE(at, std::wstring::npos);
    EXPECT_TRUE(DumpIsEmpty(run.log));
}

TEST(WindowStart, WithoutDirect3D11And9TheStartFallsThroughEveryApiToSoftware)
{
    const START_RUN run = RunStart("no-d3d11", 1);
    const std::string started = "start 0\napi " + std::to_string(QV_GRAPHICS_API_SOFTWARE) + "\n";
    // Only the beginning is compared. The child counts presents on the Direct3D 11 back end, so
    // its present checks may fail in a software run and add lines of their own.
    EXPECT_EQ(run.result.rfind(started, 0), 0u) << run.result;
    for (size_t at : FindInOrder(run.log, {L"ＱＶライブラリの初期化処理開始", L"ディスプレイ情報のセットアップ開始",
                                           L"ディスプレイ情報のセットアップ完了", L"Direct3D 11 の初期化に失敗しました",
                                           L"d3d9.dll の読み込みに失敗しました", L"Direct3D 9 の初期化に失敗しました",
                                           L"ソフトウエアレンダリングで描画します", L"ＱＶライブラリの初期化処理終了"}))
        EXPECT_NE(at, std::wstring::npos);
    EXPECT_EQ(run.log.find(L"仮画面用の MEMIMG の作成に失敗しました"), std::wstring::npos);
    EXPECT_TRUE(DumpIsEmpty(run.log));
}

namespace {

// The window rectangle is in screen coordinates, so its size is a difference of edges. The client
// rectangle starts at 0, 0, so its right and bottom are the size itself.
struct SCREEN_FACTS {
    DWORD style, exStyle;
    RECT window, client;
    DEVMODEW mode;
};

SCREEN_FACTS ReadScreenFacts(HWND window)
{
    SCREEN_FACTS facts = {};
    // Visibility and clipping bits are masked out, as they say nothing about the kind of frame and
    // would upset the exact comparison of the windowed style.
    facts.style = (DWORD)GetWindowLongW(window, GWL_STYLE) & ~(DWORD)(WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN);
    facts.exStyle = (DWORD)GetWindowLongW(window, GWL_EXSTYLE);
    GetWindowRect(window, &facts.window);
    GetClientRect(window, &facts.client);
    // The size must be set before the call, which uses it to tell which version of the structure
    // it fills.
    facts.mode.dmSize = sizeof facts.mode;
    EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &facts.mode);
    return facts;
}

} // namespace

// The default start, full screen at 640 x 480 in 16-bit colour, switched to windowed and back.
int RunFullScreenChild(const char *resultFile)
{
    SetLogOutput(0);
    std::string failures;
    auto check = [&](bool ok, const char *what) {
        if (!ok) failures += std::string(what) + "\n";
    };
    // Read before the library starts and may change the mode: it is the measure for the
    // full-screen window's size and for the mode found at the end.
    DEVMODEW desktop = {};
    desktop.dmSize = sizeof desktop;
    EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &desktop);
    if (Quvel_Initialize() != 0) {
        failures = "start failed\n";
    } else {
        // Taken once and used to the end, so the checks also require that the same window lives
        // through both switches and is gone after the shutdown.
        const HWND window = GetMainWindowHandle();
        auto expectFullScreen = [&](const std::string &when) {
            const SCREEN_FACTS facts = ReadScreenFacts(window);
            // A full-screen swap chain may add its own bits (a system menu under Wine), never a frame.
            check((facts.style & WS_POPUP) && !(facts.style & (WS_CAPTION | WS_THICKFRAME)) &&
                      (facts.exStyle & WS_EX_TOPMOST),
                  (when + ": style").c_str());
            // The default fit shows the screen scaled into the desktop's resolution.
            check(facts.window.right - facts.window.left == (LONG)desktop.dmPelsWidth &&
                      facts.window.bottom - facts.window.top == (LONG)desktop.dmPelsHeight,
                  (when + ": size " + std::to_string(facts.window.right - facts.window.left) + "x" +
                   std::to_string(facts.window.bottom - facts.window.top))
                      .c_str());
            check(GraphicsState.Initialized && GraphicsPlatform.Api == QV_GRAPHICS_API_D3D11,
                  (when + ": graphics").c_str());
            check(GraphicsState.Screen.Width == 640 && GetScreenBitDepth() == 16, (when + ": screen").c_str());
        };
        expectFullScreen("full screen at start");
        check(ChangeWindowMode(1) == 0, "to windowed");
        // Lets the window handle the messages queued by the switch before its style and size are
        // read.
        PumpMessages();
        const SCREEN_FACTS windowed = ReadScreenFacts(window);
        // Compared as a whole, unlike the full-screen style, so one extra or missing bit outside
        // the masked ones fails.
        check(windowed.style == 0x80CA0000, "windowed style");
        check(windowed.client.right == 640 && windowed.client.bottom == 480, "windowed client");
        check(GraphicsState.Initialized && GraphicsPlatform.Api == QV_GRAPHICS_API_D3D11, "graphics while windowed");
        check(ChangeWindowMode(0) == 0, "back to full screen");
        PumpMessages();
        expectFullScreen("full screen again");
        Quvel_Terminate();
        check(!IsWindow(window), "window gone");
    }
    DEVMODEW after = {};
    after.dmSize = sizeof after;
    EnumDisplaySettingsW(nullptr, ENUM_CURRENT_SETTINGS, &after);
    // Reached after a failed start too, which must also leave the desktop's size and depth as they
    // were.
    check(after.dmPelsWidth == desktop.dmPelsWidth && after.dmPelsHeight == desktop.dmPelsHeight &&
              after.dmBitsPerPel == desktop.dmBitsPerPel,
          "display mode restored");
    FILE *file = std::fopen(resultFile, "wb");
    if (!file) return 1;
    std::fputs(failures.empty() ? "ok\n" : failures.c_str(), file);
    std::fclose(file);
    return 0;
}

TEST(WindowStart, DefaultFullScreenInAVirtualDesktopToWindowedAndBack)
{
    // The child's text is the whole verdict: "ok" when no check failed, else one line for each
    // failure, which the comparison then prints.
    const std::string text = RunFullScreenChildInVirtualDesktop(L"QvGraphicsTest");
    EXPECT_EQ(text, "ok\n");
}
