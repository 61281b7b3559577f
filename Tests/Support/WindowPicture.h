// The library's window of a process, what the screen shows of its client area (read with GDI from
// the desktop, as a player sees it), and where a 640 x 480 screen lands in a full-screen window that
// fits it keeping its shape.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct FIND_WINDOW {
    DWORD processId;
    HWND window;
};

inline BOOL CALLBACK MatchWindow(HWND window, LPARAM data)
{
    FIND_WINDOW *find = reinterpret_cast<FIND_WINDOW *>(data);
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    wchar_t title[16] = {};
    GetWindowTextW(window, title, 16);
    if (processId != find->processId || !IsWindowVisible(window) || std::wstring(title) != L"Quvel") return TRUE;
    find->window = window;
    return FALSE;
}

// The library's visible window (titled "Quvel") of that process, or null.
inline HWND ProgramWindow(DWORD processId)
{
    FIND_WINDOW find = {processId, nullptr};
    EnumWindows(MatchWindow, reinterpret_cast<LPARAM>(&find));
    return find.window;
}

// A window's client area as 0xRRGGBB pixels, top row first.
struct PICTURE {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[size_t(y) * width + x] & 0xFFFFFF; }
};

inline PICTURE Capture(HWND window)
{
    PICTURE picture;
    RECT client;
    POINT origin = {0, 0};
    if (!GetClientRect(window, &client) || !ClientToScreen(window, &origin)) return picture;
    picture.width = client.right;
    picture.height = client.bottom;
    if (picture.width <= 0 || picture.height <= 0) return picture;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = picture.width;
    info.bmiHeader.biHeight = -picture.height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    void *bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, picture.width, picture.height, screen, origin.x, origin.y, SRCCOPY);
    GdiFlush();
    const uint32_t *pixels = static_cast<const uint32_t *>(bits);
    picture.pixels.assign(pixels, pixels + size_t(picture.width) * picture.height);
    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return picture;
}

// What this process's library window shows once a present has reached the display. Under Wine a
// window's drawing reaches the screen when its thread pumps, and may take a moment more: wait as a
// game's loop waits (wait(50) handles messages), and read until two reads agree and, where the caller
// says what the present drew (`shown`), the reads show it: on a busy machine a present took longer
// than two reads, and a window not yet drawn reads the same twice. Empty when they never do (in 1 s,
// or 10 s with `shown`) or there is no window.
template <class Wait>
PICTURE SettledWindowPicture(Wait wait, const std::function<bool(const PICTURE &)> &shown = nullptr)
{
    PICTURE previous;
    const int attempts = shown ? 200 : 20;
    for (int attempt = 0; attempt < attempts; ++attempt) {
        wait(50);
        const HWND window = ProgramWindow(GetCurrentProcessId());
        PICTURE read = window ? Capture(window) : PICTURE();
        if (!read.pixels.empty() && read.pixels == previous.pixels && (!shown || shown(read))) return read;
        previous = read;
    }
    return PICTURE();
}

// Full screen shows the 640 x 480 screen scaled into the display keeping its shape, centred.
struct SCREEN_FIT {
    double scale, left, top;
};

inline SCREEN_FIT Fit(const PICTURE &picture)
{
    const double scale = std::min(picture.width / 640.0, picture.height / 480.0);
    return {scale, (picture.width - 640 * scale) / 2, (picture.height - 480 * scale) / 2};
}
