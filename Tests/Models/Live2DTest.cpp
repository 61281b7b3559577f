// The Live2D core library stand-in, loaded by path; start-up without it; Live2DModel handles.
#include "QvGraphics.h"
#include "QvLive2D.h"

#include <gtest/gtest.h>

#include "../Support/LogText.h"

namespace {

// The stand-in's full path: its folder sits beside the test program's.
std::wstring StandInPath(const wchar_t *variant)
{
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path = exe;
    path.resize(path.find_last_of(L"\\/") + 1);
    return path + L"Live2DStandIn\\" + variant + L"\\Live2DCubismCore.dll";
}

void SetCorePath(const std::wstring &path)
{
    wcsncpy(Live2DState.CorePath, path.c_str(), 1023);
    Live2DState.CorePath[1023] = 0;
}

class Live2DCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        savedApi = GraphicsPlatform.Api;
        GraphicsPlatform.Api = QV_GRAPHICS_API_D3D11;
        RestartLog();
    }
    void TearDown() override
    {
        Live2D_Shutdown();
        Live2DState.CorePath[0] = 0;
        GraphicsPlatform.Api = savedApi;
    }
    int savedApi = 0;
};

TEST_F(Live2DCore, MissingLibraryLeavesLive2DDownQuietly)
{
    EXPECT_EQ(Live2D_Startup(), -1);
    EXPECT_FALSE(HandleManageTable[QV_HANDLETYPE_LIVE2D_MODEL].Registered);
    EXPECT_EQ(Live2D_DeleteAllModels(), -1);
    Log_Shutdown();
    EXPECT_EQ(LogText().find(L"Live2D"), std::wstring::npos);
    EXPECT_EQ(Live2D_Shutdown(), 0);
    EXPECT_EQ(Live2D_Shutdown(), 0);

    SetCorePath(StandInPath(L"nowhere"));
    EXPECT_EQ(Live2D_Platform_LoadCoreLibrary(), -1);
    Log_Shutdown();
    EXPECT_NE(LogText().find(L"Live2DCubismCore.dll の読み込みに失敗しました\n"), std::wstring::npos);
}

TEST_F(Live2DCore, StandInLoadsWithEveryEntryAndUnloads)
{
    SetCorePath(StandInPath(L"full"));
    ASSERT_EQ(Live2D_Startup(), 0) << "stand-in at " << std::string(StandInPath(L"full").begin(), StandInPath(L"full").end());
    EXPECT_NE(Live2DState.CoreModule, nullptr);
    for (void *entry : Live2DState.Entries) EXPECT_NE(entry, nullptr);
    using Version = unsigned int (*)();
    EXPECT_EQ(reinterpret_cast<Version>(Live2DState.Entries[0])(), 0x04000000u);

    // Handles: created with their settings, freed, stale afterwards.
    const int handle = Handle_Create(QV_HANDLETYPE_LIVE2D_MODEL, 0, -1);
    ASSERT_GE(handle, 0);
    const LIVE2D_MODEL_RECORD *record = reinterpret_cast<LIVE2D_MODEL_RECORD *>(Handle_Lookup(handle));
    EXPECT_EQ(record->Setting3, 1.0f);
    EXPECT_EQ(record->Setting4, 1.0f);
    EXPECT_EQ(Handle_Delete(handle), 0);
    EXPECT_EQ(Handle_Delete(handle), -1);
    const int kept = Handle_Create(QV_HANDLETYPE_LIVE2D_MODEL, 0, -1);

    EXPECT_EQ(Live2D_Shutdown(), 0);
    EXPECT_EQ(Handle_Lookup(kept), nullptr);
    EXPECT_EQ(Live2DState.CoreModule, nullptr);
    for (void *entry : Live2DState.Entries) EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(GetModuleHandleW(StandInPath(L"full").c_str()), nullptr);
}

TEST_F(Live2DCore, MissingLastEntryIsNamedAndTheLibraryUnloadedAtShutdown)
{
    SetCorePath(StandInPath(L"partial"));
    EXPECT_EQ(Live2D_Startup(), -1);
    EXPECT_EQ(Live2DState.CoreModule, nullptr);
    Log_Shutdown();
    const std::wstring log = LogText();
    const std::vector<size_t> at =
        FindInOrder(log, {L"Live2DCubismCore.dll の読み込みに成功しました\n",
                          L"Error : Live2D API _csmResetDrawableDynamicFlags@4\tを取得できませんでした\n"});
    EXPECT_NE(at[0], std::wstring::npos);
    EXPECT_NE(at[1], std::wstring::npos);
}

TEST_F(Live2DCore, SoftwareRenderingStopsAfterTheLoad)
{
    GraphicsPlatform.Api = QV_GRAPHICS_API_SOFTWARE;
    SetCorePath(StandInPath(L"full"));
    EXPECT_EQ(Live2D_Startup(), -1);
    EXPECT_EQ(Live2DState.CoreModule, nullptr);
}

} // namespace
