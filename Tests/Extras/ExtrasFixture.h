// Shared pieces of the window-extras tests: a library run in a real window, image files and regions.
#pragma once

#include "../Shell/ShellFixture.h"

#include <cstdint>
#include <string>
#include <vector>

// A bottom-up 24-bit BMP file of 0xRRGGBB pixels given top row first.
inline void WriteBmp24(const wchar_t *path, int width, int height, const std::vector<uint32_t> &rgb)
{
    const int row = (width * 3 + 3) & ~3;
    std::vector<uint8_t> file(54 + (size_t)row * height, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + i] = (uint8_t)(v >> (8 * i));
    };
    file[0] = 'B';
    file[1] = 'M';
    put32(2, (uint32_t)file.size());
    put32(10, 54);
    put32(14, 40);
    put32(18, (uint32_t)width);
    put32(22, (uint32_t)height);
    file[26] = 1;
    file[28] = 24;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const uint32_t c = rgb[(size_t)y * width + x];
            uint8_t *p = &file[54 + (size_t)(height - 1 - y) * row + x * 3];
            p[0] = (uint8_t)c;
            p[1] = (uint8_t)(c >> 8);
            p[2] = (uint8_t)(c >> 16);
        }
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

// The shell's windowed run; the extras' settings go back to their defaults after each test.
class ExtrasRun : public ShellRun {
protected:
    void TearDown() override
    {
        ShellRun::TearDown();
        ResetExtrasSettings();
    }
    RECT Client() const
    {
        RECT client = {};
        GetClientRect(window, &client);
        return client;
    }
};
