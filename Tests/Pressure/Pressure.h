// What the pressure cases share: the library started in a window on the back end the machine gives
// it, one start shared by the cases, pictures made in code as BMP files, and a graph's pixels read
// the way a game reads them (drawn onto the back screen and read back).
#pragma once

#include "Quvel.h"

#include <gtest/gtest.h>

#include "../Support/BmpFile.h"
#include "../Support/LogText.h"
#include "../Support/SharedStart.h"

#include <windows.h>

#include <cstdint>
#include <vector>

// Every pixel its own colour (0x00RRGGBB).
inline uint32_t PressureColour(int x, int y)
{
    return (uint32_t)((x * 7 + 20) & 0xFF) << 16 | (uint32_t)((y * 5 + 40) & 0xFF) << 8 | (uint32_t)((x + y + 60) & 0xFF);
}

class PressureFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ShareStartAcrossFixtures("Pressure"); }
    void SetUp() override
    {
        RestartLog();
        ChangeWindowMode(1);
        SetRunInBackground(1);
        SetGraphCreateColorBits(32);
        ASSERT_EQ(0, StartSharedLibrary());
    }
    void TearDown() override
    {
        SetUseASyncLoadFlag(0);
        KeepSharedLibrary();
        SetGraphCreateColorBits(0);
        ResetSettingsAfterEnd([] { SetRunInBackground(0); });
    }
};

// The graph's pixel (x, y) as 0x00RRGGBB: the graph drawn onto the back screen so that the pixel
// lands at (8, 8), and read back there.
inline uint32_t GraphPixel(int graph, int x, int y)
{
    SelectDrawScreen(QV_SCREEN_BACK);
    FillDrawScreenBackground(nullptr);
    if (DrawGraphAt(8 - x, 8 - y, graph, 0) < 0) return 0xDEADBEEF;
    return ReadScreenPixel(8, 8) & 0xFFFFFF;
}

inline void WriteBinaryFile(const wchar_t *path, const std::vector<uint8_t> &bytes)
{
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
    CloseHandle(file);
}

inline int LoadFromMemory(const std::vector<uint8_t> &file)
{
    return LoadGraphFromMemImage(file.data(), (int)file.size());
}

// Deletes the graphs; the number of deletes that failed.
inline int DeleteGraphs(const std::vector<int> &graphs)
{
    int failed = 0;
    for (int graph : graphs) failed += DeleteGraphHandle(graph) != 0;
    return failed;
}

