// While one of these lives, the system can make no font: both CreateFont entries of the system table
// answer null. The entries the library had are put back at the end of the scope.
#pragma once

#include "Windows/QvWinAPI.h"

class NoSystemFonts {
public:
    NoSystemFonts() : wide_(WinAPI.CreateFontW), narrow_(WinAPI.CreateFontA)
    {
        WinAPI.CreateFontW = NoFontW;
        WinAPI.CreateFontA = NoFontA;
    }
    ~NoSystemFonts()
    {
        WinAPI.CreateFontW = wide_;
        WinAPI.CreateFontA = narrow_;
    }
    NoSystemFonts(const NoSystemFonts &) = delete;
    NoSystemFonts &operator=(const NoSystemFonts &) = delete;

private:
    static HFONT WINAPI NoFontW(int, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, LPCWSTR)
    {
        return nullptr;
    }
    static HFONT WINAPI NoFontA(int, int, int, int, int, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, DWORD, LPCSTR)
    {
        return nullptr;
    }
    decltype(WinAPI.CreateFontW) wide_;
    decltype(WinAPI.CreateFontA) narrow_;
};
