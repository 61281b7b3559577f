// What the Direct3D 11 tests share: a device made by the back end's own helpers, without a window or
// the rest of the library, and the log read back as text.
#pragma once

#include "QvLog.h"
#include "Quvel.h"
#include "Windows/QvGraphicsD3D11.h"

#include <gtest/gtest.h>

#include "../Shell/ShellFixture.h"

// Starts a fresh Log.txt: the next write opens it again.
inline void RestartLog()
{
    SetLogOutput(1);
    Log_Shutdown();
    DeleteFileW(L"Log.txt");
}

// The log as text without the time stamps that start its lines, CR LF read as LF.
inline std::wstring LogText()
{
    const std::wstring text = ReadLogText();
    std::wstring plain;
    bool lineStart = true;
    for (size_t i = 0; i < text.size(); ++i) {
        if (lineStart) {
            size_t digits = i;
            while (digits < text.size() && iswdigit(text[digits])) ++digits;
            if (digits > i && digits < text.size() && text[digits] == L':') i = digits + 1;
            if (i >= text.size()) break;
        }
        lineStart = text[i] == L'\n';
        if (text[i] != L'\r') plain += text[i];
    }
    return plain;
}

// d3d11.dll and dxgi.dll, the factory and a device on adapter 0, as start-up makes them.
class DeviceOnly : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestartLog();
        ASSERT_EQ(0, D3D11_LoadDLL());
        ASSERT_EQ(0, DXGI_LoadDLL());
        ASSERT_EQ(0, DXGI_SetupFactory());
        ASSERT_EQ(0, D3D11_SetupDevice());
    }
    void TearDown() override
    {
        D3D11_ReleaseDevice();
        D3D11_UnloadDLL();
        DXGI_UnloadDLL();
    }
};
