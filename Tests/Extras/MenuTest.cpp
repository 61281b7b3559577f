// The menu with its commands and names, its full-screen display, the toolbar and the cursor.
#include "ExtrasFixture.h"

#include <commctrl.h>

#include <cstring>

namespace {

// The library takes plain function pointers, so what the callbacks receive lands in these
// file-level lists. They outlive a test, which is why the test that reads them empties them first.
std::vector<int> Commands;
std::vector<std::wstring> Names;

void OnCommand(int id) { Commands.push_back(id); }
void OnName(const wchar_t *name, int id) { Names.push_back(std::wstring(name) + L"#" + std::to_wstring(id)); }

// SendMessageW returns after the window procedure has handled the message, so a test can check the
// effect on its next line. A null sender is what a menu command carries; a toolbar command passes
// the toolbar's handle.
void Command(HWND window, int id, HWND sender = nullptr)
{
    SendMessageW(window, WM_COMMAND, MAKEWPARAM(id, 0), (LPARAM)sender);
}

// Turns a failed lookup into the text "(none)", so found and unknown items can be compared in the
// same way. The size handed over is in bytes, not characters.
std::wstring ItemName(int id)
{
    wchar_t name[64];
    return GetWindowMenuItemName(id, name, sizeof name) == 0 ? std::wstring(name) : L"(none)";
}

TEST_F(ExtrasRun, MenuItemsSendTheirCommandsAndNames)
{
    Commands.clear();
    Names.clear();
    ASSERT_EQ(SetUseWindowMenu(1), 0);
    ASSERT_EQ(AddWindowMenuItem(0, L"File", 100), 0);
    ASSERT_EQ(AddWindowMenuItem(100, L"Open", 101), 0);
    // A null name makes a separator. The call succeeds with ID 102, but the item table below does
    // not list it.
    ASSERT_EQ(AddWindowMenuItem(100, nullptr, 102), 0);
    ASSERT_EQ(AddWindowMenuItem(100, L"Exit", 103), 0);
    ASSERT_EQ(AddWindowMenuItem(0, L"Edit", 200), 0);
    // ID 0 is refused for an item; as a parent it stands for the bar itself. The next call is
    // refused because no item has the ID 999 that it names as its parent.
    EXPECT_EQ(AddWindowMenuItem(0, L"Bad", 0), -1);
    EXPECT_EQ(AddWindowMenuItem(999, L"Orphan", 300), -1);
    EXPECT_EQ(GetMenu(window), WindowExtras.Menu);
    // Depth first, separators left out.
    ASSERT_EQ(WindowExtras.ItemCount, 4);
    // File comes first, then its children Open and Exit, then Edit: five successful adds less one
    // separator give the four entries.
    const int order[4] = {100, 101, 103, 200};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(WindowExtras.Items[i].Id, order[i]);
    EXPECT_EQ(Client().right, 640);
    EXPECT_EQ(Client().bottom, 480) << "the menu bar does not eat the screen";

    SetWindowMenuCallbacks(OnCommand, OnName);
    // Three commands make three calls of each callback, repeats included, while the selection list
    // merges the two for 101 and ends with two entries.
    Command(window, 101);
    Command(window, 101);
    Command(window, 103);
    EXPECT_EQ(Commands, std::vector<int>({101, 101, 103}));
    EXPECT_EQ(Names, std::vector<std::wstring>({L"Open#101", L"Open#101", L"Exit#103"}));
    ASSERT_EQ(GetSelectedMenuItemCount(), 2) << "the same item twice is one entry";
    EXPECT_EQ(GetSelectedMenuItem(0), 101);
    EXPECT_EQ(GetSelectedMenuItem(1), 103);
    EXPECT_EQ(GetSelectedMenuItem(2), -1);
    ClearSelectedMenuItems();
    EXPECT_EQ(GetSelectedMenuItemCount(), 0);

    // Names are read from the menu as it is now.
    EXPECT_EQ(ItemName(103), L"Exit");
    // The rename goes straight to Windows, past the library, so a name remembered from
    // AddWindowMenuItem would still read "Exit".
    ModifyMenuW(GetSubMenu(WindowExtras.Menu, 0), 103, MF_BYCOMMAND | MF_STRING, 103, L"Quit");
    EXPECT_EQ(ItemName(103), L"Quit");
    char narrow[16];
    ASSERT_EQ(Window_GetMenuItemName(101, narrow, sizeof narrow), 0);
    EXPECT_STREQ(narrow, "Open");
    EXPECT_EQ(ItemName(555), L"(none)");

    // Hiding takes the menu off the window without destroying it: showing it again attaches the
    // same handle, and the client area stays 480 rows high both ways.
    ASSERT_EQ(SetWindowMenuVisible(0), 0);
    EXPECT_EQ(GetMenu(window), nullptr);
    EXPECT_EQ(Client().bottom, 480);
    ASSERT_EQ(SetWindowMenuVisible(1), 0);
    EXPECT_EQ(GetMenu(window), WindowExtras.Menu);

    ASSERT_EQ(SetUseWindowMenu(0), 0);
    EXPECT_EQ(GetMenu(window), nullptr);
    EXPECT_EQ(WindowExtras.ItemCount, 0);
    EXPECT_EQ(AddWindowMenuItem(0, L"Late", 400), -1);
    // The callbacks are still set here, and 101 was a valid item before. The count staying at 3
    // shows that switching the menu off is enough to stop its commands.
    Command(window, 101);
    EXPECT_EQ(Commands.size(), 3u) << "no menu, no menu commands";
}

// The two limits behave alike: going past them is no error, the surplus is just not recorded.
// Adding an item beyond the table's 128 entries still returns 0.
TEST_F(ExtrasRun, FullItemTableAndSelectionListStopRecording)
{
    ASSERT_EQ(SetUseWindowMenu(1), 0);
    // Under one entry of the bar: the table counts every level alike, and a bar of 130 entries, laid out
    // again for each one added, took seconds under Wine.
    ASSERT_EQ(AddWindowMenuItem(0, L"Items", 1000), 0);
    // The entry with ID 1000 takes slot 0, so item n lands in slot n. Slot 127 therefore holds ID
    // 127, and items 128 to 130 are accepted without a slot.
    for (int id = 1; id <= 130; ++id) ASSERT_EQ(AddWindowMenuItem(1000, (L"Item" + std::to_wstring(id)).c_str(), id), 0);
    EXPECT_EQ(WindowExtras.ItemCount, 128);
    EXPECT_EQ(WindowExtras.Items[127].Id, 127) << "the entry and the first 127 items";
    // The IDs must differ, since a repeated one would not add an entry. The first 64 are kept in
    // order, so index 63 holds ID 64 and the commands 65 to 70 leave no trace.
    for (int id = 1; id <= 70; ++id) Command(window, id);
    EXPECT_EQ(GetSelectedMenuItemCount(), 64);
    EXPECT_EQ(GetSelectedMenuItem(63), 64);
}

// The position the library sees once FakeGetCursorPos stands in the WinAPI table, so the tests do
// not depend on where the real mouse is.
POINT FakeCursor;
BOOL WINAPI FakeGetCursorPos(POINT *point)
{
    *point = FakeCursor;
    return TRUE;
}

// A full-screen run with a one-item menu, the screen shown 1:1 so that window and draw positions agree,
// drawn by the software renderer or by a device.
class FullScreenMenu : public ::testing::Test {
protected:
    // The menu is made in a window first and the switch to full screen follows, so each test
    // starts from a menu that full screen has just taken over. The fake cursor goes in last: until
    // then realGetCursorPos is null, which tells TearDown that there is nothing to put back if an
    // ASSERT ended the start early.
    void Start(int hardware)
    {
        SetLogOutput(1);
        SetUseHardwareRendering(hardware);
        SetFullScreenFitMode(1);
        // The display's own mode: a bare X server offers no other.
        SetScreenMode(GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), 32, 0);
        ChangeWindowMode(1);
        SetRunInBackground(1);
        ASSERT_EQ(Quvel_Initialize(), 0);
        window = GetMainWindowHandle();
        ASSERT_EQ(SetUseWindowMenu(1), 0);
        ASSERT_EQ(AddWindowMenuItem(0, L"Game", 1), 0);
        ASSERT_EQ(ChangeWindowMode(0), 0);
        realGetCursorPos = WinAPI.GetCursorPos;
        WinAPI.GetCursorPos = FakeGetCursorPos;
    }
    // These settings belong to the process, not to the fixture, and would carry over into later
    // tests. They are put back after Quvel_Terminate, when no window is left for them to act on.
    void TearDown() override
    {
        if (realGetCursorPos) WinAPI.GetCursorPos = realGetCursorPos;
        Quvel_Terminate();
        ChangeWindowMode(1);
        SetUseHardwareRendering(1);
        SetFullScreenFitMode(0);
        SetScreenMode(640, 480, 16, 0);
        SetRunInBackground(0);
        ResetExtrasSettings();
    }
    // Setting the position changes nothing by itself; the library reacts to it while it pumps
    // messages.
    void MouseAt(int y)
    {
        FakeCursor = {100, y};
        PumpMessages();
    }
    // Builds the message as Windows would, with the hit-test code in the low word and the mouse
    // message in the high word, so a visit to the bar can be staged without moving a mouse.
    LRESULT SetCursorOver(int hitTest)
    {
        return SendMessageW(window, WM_SETCURSOR, (WPARAM)window, MAKELPARAM(hitTest, WM_MOUSEMOVE));
    }
    HWND window = nullptr;
    decltype(WinAPI.GetCursorPos) realGetCursorPos = nullptr;
};

TEST_F(FullScreenMenu, InSoftwareItShowsWhileTheMouseIsInTheTopSixtyRows)
{
    Start(0);
    ASSERT_FALSE(IsHardwareRendering());
    EXPECT_EQ(GetMenu(window), nullptr) << "full screen starts without the menu";
    struct Step {
        int y;
        bool shown;
    };
    // Rows 59 and 60 lie on either side of the limit. The order alternates shown and hidden, so
    // each step has to change the state and cannot pass on what the step before left.
    for (const Step &step : {Step{59, true}, Step{60, false}, Step{0, true}, Step{300, false}}) {
        MouseAt(step.y);
        EXPECT_EQ(GetMenu(window) != nullptr, step.shown) << "mouse at y " << step.y;
        EXPECT_EQ(Window_IsCursorShown() != 0, step.shown) << "the cursor shows with the menu, y " << step.y;
    }
    // The mouse is still at row 300 from the last step, so the setting alone brings the menu up.
    SetWindowMenuAlwaysVisible(1);
    PumpMessages();
    EXPECT_NE(GetMenu(window), nullptr);
    // Cleared before the switch, so that the menu seen afterwards is due to windowed mode and not
    // to this setting.
    SetWindowMenuAlwaysVisible(0);
    ASSERT_EQ(ChangeWindowMode(1), 0);
    EXPECT_NE(GetMenu(window), nullptr) << "windowed, the menu is back";
}

TEST_F(FullScreenMenu, WithADeviceItStaysAttachedAndCountsFiveVisitsOfTheBar)
{
    Start(1);
    // Hardware rendering is a request that a start can fail to meet, so what was obtained is asked
    // after Start.
    if (!IsHardwareRendering()) GTEST_SKIP() << "no Direct3D device on this machine";
    MouseAt(300);
    EXPECT_NE(GetMenu(window), nullptr) << "attached at the first pump";
    EXPECT_EQ(Window_IsCursorShown(), 0);
    EXPECT_EQ(SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(100, 7)), HTMENU) << "the top edge reaches the menu";
    EXPECT_EQ(SendMessageW(window, WM_NCHITTEST, 0, MAKELPARAM(100, 300)), HTCLIENT);

    // Seven messages alternate between the two codes, four HTMENU and three HTCAPTION. The count
    // can reach five just because both codes add to it; HTMENU alone would end at four.
    for (int visit = 0; visit < 7; ++visit) SetCursorOver(visit % 2 ? HTCAPTION : HTMENU);
    EXPECT_EQ(WindowExtras.FullScreenMenuCounter, 5) << "visits stop counting at five";
    EXPECT_EQ(Window_IsCursorShown(), 1) << "the cursor shows on the menu";
    SetCursorOver(HTNOWHERE);
    EXPECT_EQ(WindowExtras.FullScreenMenuCounter, 5) << "nowhere keeps the count";
    SetCursorOver(HTCLIENT);
    EXPECT_EQ(WindowExtras.FullScreenMenuCounter, 0) << "the screen ends the visit";
    MouseAt(300);
    EXPECT_EQ(Window_IsCursorShown(), 0) << "below the menu rows the cursor goes again";
    EXPECT_NE(GetMenu(window), nullptr);

    // Windowed and back: full screen takes the menu off, and the pumps attach it again.
    ASSERT_EQ(ChangeWindowMode(1), 0);
    ASSERT_EQ(ChangeWindowMode(0), 0);
    MouseAt(300);
    EXPECT_NE(GetMenu(window), nullptr);
}

TEST_F(ExtrasRun, ToolBarSitsAboveTheScreenAndReportsClicks)
{
    // Three pictures of 24 x 20 side by side make the 72 x 20 bitmap, matching the count of 3
    // passed to CreateToolBar.
    WriteBmp24(L"buttons.bmp", 72, 20, std::vector<uint32_t>(72 * 20, 0x808080));
    ASSERT_EQ(CreateToolBar(L"buttons.bmp", 3, 0), 0);
    const int height = GetToolBarHeight();
    ASSERT_GT(height, 0);
    EXPECT_EQ(Window.StyleMode, 6);
    ASSERT_EQ(AddToolBarButton(QV_TOOLBAR_BUTTON, 0, 1), 0);
    ASSERT_EQ(AddToolBarButton(QV_TOOLBAR_SEPARATOR, 0, 2), 0);
    ASSERT_EQ(AddToolBarButton(QV_TOOLBAR_CHECK, 1, 3), 0);
    // 7 is not a known kind of button. The control's count of 3 below confirms that the refused
    // call added nothing.
    EXPECT_EQ(AddToolBarButton(7, 0, 4), -1);
    HWND toolBar = WindowExtras.ToolBar;
    EXPECT_EQ(SendMessageW(toolBar, TB_BUTTONCOUNT, 0, 0), 3);
    // The pictures keep their 24 x 20 size (the control's default would be 16 x 16).
    const LRESULT buttonSize = SendMessageW(toolBar, TB_GETBUTTONSIZE, 0, 0);
    EXPECT_GT(LOWORD(buttonSize), 24);
    EXPECT_GT(HIWORD(buttonSize), 20);

    const int toolBarHeight = GetToolBarHeight();
    EXPECT_EQ(Client().bottom, 480 + toolBarHeight) << "the screen keeps its size below the toolbar";
    int x, y;
    // The point just under the toolbar at the client's left edge must be the draw origin. If the
    // conversion left out the toolbar, y would come out as toolBarHeight.
    Window_ConvertToDrawPosition(Window.ClientScreenRect.left, Window.ClientScreenRect.top + toolBarHeight, &x, &y);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);

    // The toolbar's commands arrive as 0x500 plus the button's ID, while GetToolBarButtonClicked
    // takes the bare ID.
    Command(window, 0x500 + 1, toolBar);
    EXPECT_EQ(GetToolBarButtonClicked(1), 1);
    EXPECT_EQ(GetToolBarButtonClicked(1), 0) << "asking clears it";
    Command(window, 0x500 + 3, toolBar);
    EXPECT_EQ(GetToolBarButtonClicked(3), 0) << "check buttons hold their state instead";
    EXPECT_EQ(GetToolBarButtonClicked(2), -1) << "separators are no buttons";

    ASSERT_EQ(RemoveToolBarButtons(), 0);
    EXPECT_EQ(SendMessageW(toolBar, TB_BUTTONCOUNT, 0, 0), 0);
    // With its button gone the ID is unknown, which gives -1; 0 would mean a button that has not
    // been clicked.
    EXPECT_EQ(GetToolBarButtonClicked(1), -1);

    EXPECT_EQ(CreateToolBar(L"missing.bmp", 3, 0), -1);
    EXPECT_NE(ReadLogText().find(L"ツールバーのボタン用のビットマップファイルの読み込みに失敗しました"), std::wstring::npos);
    EXPECT_EQ(CreateToolBar(L"buttons.bmp", 0, 0), -1);

    // A null file name removes the toolbar, and the client area shrinks back to the bare 480 rows.
    ASSERT_EQ(CreateToolBar(nullptr, 0, -1), 0);
    EXPECT_EQ(GetToolBarHeight(), 0);
    EXPECT_EQ(WindowExtras.ToolBar, nullptr);
    EXPECT_EQ(Client().bottom, 480);
}

TEST_F(ExtrasRun, CursorFollowsItsSetting)
{
    // Over the client area: outside it a windowed window always shows the cursor.
    const RECT &client = Window.ClientScreenRect;
    FakeCursor = {(client.left + client.right) / 2, (client.top + client.bottom) / 2};
    const auto real = WinAPI.GetCursorPos;
    WinAPI.GetCursorPos = FakeGetCursorPos;
    ASSERT_EQ(SetMouseCursorVisible(0), 0);
    // Windows shows the cursor while this count is 0 or more, so the sign is what matters and the
    // exact value is left open.
    EXPECT_LT(CursorDisplayCount(), 0);
    EXPECT_EQ(Window_IsCursorShown(), 0);
    ASSERT_EQ(SetMouseCursorVisible(1), 0);
    EXPECT_GE(CursorDisplayCount(), 0);
    EXPECT_EQ(Window_IsCursorShown(), 1);
    // The function table is shared with the cases that follow in this run, so the real function
    // has to go back.
    WinAPI.GetCursorPos = real;
}

} // namespace
