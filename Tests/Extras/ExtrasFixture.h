// Shared pieces of the window-extras tests: a library run in a real window, image files and regions.
#pragma once

#include "../Shell/ShellFixture.h"
#include "../Support/BmpFile.h"

#include <cstdint>
#include <string>
#include <vector>

// A bottom-up 24-bit BMP file of 0xRRGGBB pixels given top row first.
inline void WriteBmp24(const wchar_t *path, int width, int height, const std::vector<uint32_t> &rgb)
{
    const std::vector<uint8_t> file =
        MakeBmp24(width, height, [&](int x, int y) { return rgb[(size_t)y * width + x]; });
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(file.data()), (std::streamsize)file.size());
}

inline RECT RegionBox(HRGN region)
{
    RECT box = {-1, -1, -1, -1};
    GetRgnBox(region, &box);
    return box;
}

inline bool SameRect(const RECT &a, const RECT &b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The cursor's display count, left as it was.
inline int CursorDisplayCount()
{
    const int count = ShowCursor(TRUE) - 1;
    ShowCursor(FALSE);
    return count;
}

// Puts every extras setting back to its default.
inline void ResetExtrasSettings()
{
    SetWindowMenuCallbacks(nullptr, nullptr);
    WindowExtras.MenuHidden = 0;
    WindowExtras.MenuAlwaysVisible = 0;
    SetWindowTransparentColorMode(0);
    SetWindowAlphaMode(0);
    SetDropFilesAccepted(0);
    SetSystemKeyLock(0);
    SetWindowRegionFromImageFile(nullptr);
}

inline void ResetShellAndExtrasSettings()
{
    ResetShellSettings();
    ResetExtrasSettings();
}

// The shell's windowed run, one start shared by the cases (see ShellRun); the extras' settings go back
// to their defaults after each test, and what a case made of them (a menu, a toolbar, dropped names)
// goes with them. A case about a start (what it set up, what it logged) starts the library for itself.
class ExtrasRun : public ShellRun {
protected:
    ExtrasRun()
    {
        shareStart = true;
        ownStart = CurrentCaseMentions({"Start"});
        resetSettings = ResetShellAndExtrasSettings;
    }
    static void SetUpTestSuite() { ShareStartAcrossFixtures("ExtrasRun"); }
    void PutBackForNextCase() override
    {
        ShellRun::PutBackForNextCase();
        ResetExtrasSettings();
        SetUseWindowMenu(0);
        ClearDroppedFiles();
    }
    bool LooksAsStarted() const override
    {
        const WINDOW_EXTRAS_STATE &x = WindowExtras;
        return ShellRun::LooksAsStarted() && !x.Menu && !x.ToolBar && !x.Region && !x.LayeredBitmap && !x.KeyHook &&
               x.DroppedFileCount == 0 && x.SelectedCount == 0;
    }
    RECT Client() const
    {
        RECT client = {};
        GetClientRect(window, &client);
        return client;
    }
};
