// The Live2D core library stand-in, loaded by path; start-up without it; Live2DModel handles; the
// shader packages; the framework strings and shared values.
#include "QvGraphics.h"
#include "QvLive2D.h"
#include "QvShaderTables.h"

#include <gtest/gtest.h>

#include "../Support/LogText.h"

namespace {

// The stand-in's full path: its folder sits beside the test program's.
std::wstring StandInPath(const wchar_t *variant)
{
    wchar_t exe[MAX_PATH];
    GetModuleFileNameW(nullptr, exe, MAX_PATH);
    std::wstring path = exe;
    // The cut falls just after the last separator and keeps it: "C:\t\tests.exe" becomes "C:\t\",
    // and with the variant "full" the result is "C:\t\Live2DStandIn\full\Live2DCubismCore.dll".
    path.resize(path.find_last_of(L"\\/") + 1);
    return path + L"Live2DStandIn\\" + variant + L"\\Live2DCubismCore.dll";
}

void SetCorePath(const std::wstring &path)
{
    // wcsncpy writes no terminator when the source fills the count, so the last element is set by
    // hand. Call this before Live2D_Startup for the path to count.
    wcsncpy(Live2DState.CorePath, path.c_str(), 1023);
    Live2DState.CorePath[1023] = 0;
}

class Live2DCore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The Api and the core path are process-wide, so whatever a test changes here has to be
        // put back for the next one.
        savedApi = GraphicsPlatform.Api;
        GraphicsPlatform.Api = QV_GRAPHICS_API_D3D11;
        RestartLog();
    }
    void TearDown() override
    {
        // Runs even where the test has already shut Live2D down: a repeated shutdown returns 0. It
        // comes before the Api is restored, so that the shutdown still sees the Api of the start.
        Live2D_Shutdown();
        Live2DState.CorePath[0] = 0;
        GraphicsPlatform.Api = savedApi;
    }
    int savedApi = 0;
};

TEST_F(Live2DCore, MissingLibraryLeavesLive2DDownQuietly)
{
    // No path has been set at this point. The start fails, the model handle type stays
    // unregistered, and calls on models answer -1 instead of touching a table that was never set
    // up.
    EXPECT_EQ(Live2D_Startup(), -1);
    EXPECT_FALSE(HandleManageTable[QV_HANDLETYPE_LIVE2D_MODEL].Registered);
    EXPECT_EQ(Live2D_DeleteAllModels(), -1);
    // The log is ended before its text is read, here and in the other tests that look into it.
    Log_Shutdown();
    EXPECT_EQ(LogText().find(L"Live2D"), std::wstring::npos);
    EXPECT_EQ(Live2D_Shutdown(), 0);
    EXPECT_EQ(Live2D_Shutdown(), 0);

    // With a path that leads to no file, the direct load fails too, but this time the log has to
    // say so.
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
    // A single slot left null would mean a later call through a null pointer, so the whole table
    // is checked.
    for (void *entry : Live2DState.Entries) EXPECT_NE(entry, nullptr);
    using Version = unsigned int (*)();
    // Calling through the first slot shows that it holds a working function, which a non-null
    // check alone cannot.
    EXPECT_EQ(reinterpret_cast<Version>(Live2DState.Entries[0])(), 0x04000000u);

    // Handles: created with their settings, freed, stale afterwards.
    const int handle = Handle_Create(QV_HANDLETYPE_LIVE2D_MODEL, 0, -1);
    ASSERT_GE(handle, 0);
    // The record pointer is good only until the handle is deleted below.
    const LIVE2D_MODEL_RECORD *record = reinterpret_cast<LIVE2D_MODEL_RECORD *>(Handle_Lookup(handle));
    EXPECT_EQ(record->Setting3, 1.0f);
    EXPECT_EQ(record->Setting4, 1.0f);
    EXPECT_EQ(Handle_Delete(handle), 0);
    // The second delete of the same handle must be refused, not free the record again.
    EXPECT_EQ(Handle_Delete(handle), -1);
    // This handle is left alive on purpose: the shutdown has to free it by itself, which the
    // lookup afterwards confirms.
    const int kept = Handle_Create(QV_HANDLETYPE_LIVE2D_MODEL, 0, -1);

    EXPECT_EQ(Live2D_Shutdown(), 0);
    EXPECT_EQ(Handle_Lookup(kept), nullptr);
    EXPECT_EQ(Live2DState.CoreModule, nullptr);
    for (void *entry : Live2DState.Entries) EXPECT_EQ(entry, nullptr);
    // Windows finds a module by its full path only while it is loaded. A null answer shows that
    // the library really left the process, not just that the stored module pointer was cleared.
    EXPECT_EQ(GetModuleHandleW(StandInPath(L"full").c_str()), nullptr);
}

TEST_F(Live2DCore, MissingLastEntryIsNamedAndTheLibraryUnloadedAtShutdown)
{
    SetCorePath(StandInPath(L"partial"));
    // The library itself loads here, but one entry cannot be found, and that alone makes the start
    // fail.
    EXPECT_EQ(Live2D_Startup(), -1);
    // No shutdown has been called by the test yet, so the failed start must have let go of the
    // library on its own.
    EXPECT_EQ(Live2DState.CoreModule, nullptr);
    Log_Shutdown();
    const std::wstring log = LogText();
    // The search is in order: the load must be reported as a success before the missing entry is
    // named. A text that is not found gives npos at its place in the list.
    const std::vector<size_t> at =
        FindInOrder(log, {L"Live2DCubismCore.dll の読み込みに成功しました\n",
                          L"Error : Live2D API _csmResetDrawableDynamicFlags@4\tを取得できませんでした\n"});
    EXPECT_NE(at[0], std::wstring::npos);
    EXPECT_NE(at[1], std::wstring::npos);
}

// The six programs of a package are in the open archive.
void ExpectPackageOpen()
{
    QVA_ARCHIVE *archive = &Live2DState.ShaderArchive;
    // An ASSERT in this helper leaves only the helper; the calling test goes on to its shutdown
    // checks.
    ASSERT_NE(Live2DState.ShaderImage, nullptr);
    for (const char *name : {"VertSetupMask.vso", "FragSetupMask.pso", "Vert.vso", "Frag.pso", "VertMasked.vso",
                             "FragMasked.pso"}) {
        // Cleared for each name, so that the size found for one program cannot pass for the next.
        QVA_FILE_ENTRY entry = {};
        uint64_t directory = 0;
        ASSERT_EQ(Archive_FindFileEntry(archive, name, &entry, &directory), 0) << name;
        EXPECT_GT(entry.dataSize, 4u) << name;
    }
}

TEST_F(Live2DCore, EachHardwareApiOpensItsShaderPackageOnceDecoded)
{
    SetCorePath(StandInPath(L"full"));
    for (int api : {QV_GRAPHICS_API_D3D11, QV_GRAPHICS_API_D3D9}) {
        // The Api is set before the start because it decides which package is opened.
        GraphicsPlatform.Api = api;
        ASSERT_EQ(Live2D_Startup(), 0) << "api " << api;
        ExpectPackageOpen();
        EXPECT_EQ(Live2D_Shutdown(), 0);
        EXPECT_EQ(Live2DState.ShaderImage, nullptr);
        // Decoded in place the first time: a second start reads the decoded bytes.
        ASSERT_EQ(Live2D_Startup(), 0) << "api " << api << ", again";
        ExpectPackageOpen();
        EXPECT_EQ(Live2D_Shutdown(), 0);
        EXPECT_EQ(Live2D_Shutdown(), 0);
    }
    // Each Api was started twice, yet its mark stands at 1. Decoding the same bytes in place a
    // second time would spoil them, so the mark has to outlive the shutdown.
    EXPECT_EQ(Live2DState.PackageDecoded[0], 1);
    EXPECT_EQ(Live2DState.PackageDecoded[1], 1);
    // After the last shutdown the shared framework objects must be gone as well.
    EXPECT_EQ(Live2DState.IdManager, nullptr);
    EXPECT_EQ(Q_JsonBoolean::TrueValue, nullptr);
}

TEST(Live2DPackage, ATextThatIsNotAPackageIsRefusedAndLeavesNothing)
{
    // A writable array and not a literal, since a package is decoded in place.
    char garbage[] = "12:not a package at all";
    int done = 0;
    // The size leaves out the terminator: 23 bytes are passed.
    EXPECT_EQ(Live2D_OpenShaderArchive(&done, garbage, sizeof garbage - 1), -1);
    EXPECT_EQ(Live2DState.ShaderImage, nullptr);
    EXPECT_EQ(Live2D_OpenShaderArchive(nullptr, nullptr, 0), -1);
}

TEST(Live2DFramework, StringConversionsAreInlineBelowTheirLimitsAndMadeOnce)
{
    // The limits count bytes less the terminator: 63 narrow, 127 wide (63 characters and more go to
    // a heap block).
    struct CASE {
        int length;
        bool narrowInline, wideInline;
    };
    // 62 is the longest text expected inline in both forms and 63 the first on the heap. With
    // terminators, the wide forms take 126 and 128 bytes; 127 characters lie well past both
    // limits.
    for (const CASE &c : {CASE{62, true, true}, CASE{63, false, false}, CASE{127, false, false}}) {
        const std::string text(static_cast<size_t>(c.length), 'a');
        Q_csmString string(text.c_str());
        EXPECT_EQ(string.GetLength(), c.length);
        EXPECT_EQ(std::string(string.GetRawString()), text);
        const char *narrow = string.GetNarrowString();
        // An address within the object's own bytes, from its start up to but not including its
        // end, means the inline buffer; a heap block lies outside.
        const auto inside = [&](const void *p) {
            return p >= static_cast<const void *>(&string) && p < static_cast<const void *>(&string + 1);
        };
        EXPECT_EQ(inside(narrow), c.narrowInline) << c.length;
        EXPECT_EQ(std::string(narrow), text);
        // The same pointer again, not just equal text: the second call must not convert anew.
        EXPECT_EQ(string.GetNarrowString(), narrow) << "converted once";
        const wchar_t *wide = string.GetWideString();
        EXPECT_EQ(inside(wide), c.wideInline) << c.length;
        EXPECT_EQ(std::wstring(wide), std::wstring(text.begin(), text.end()));
        EXPECT_EQ(string.GetWideString(), wide);
    }
    // UTF-8 text into the wide code; a copy converts on its own.
    Q_csmString japanese("\xE6\x97\xA5\xE6\x9C\xAC");
    // Each three-byte sequence becomes one wide character: E6 97 A5 gives U+65E5 and E6 9C AC
    // gives U+672C.
    EXPECT_EQ(std::wstring(japanese.GetWideString()), L"\u65E5\u672C");
    Q_csmString copy = japanese;
    // Different addresses show that the two objects share no buffer, so neither depends on the
    // other's lifetime.
    EXPECT_NE(copy.GetWideString(), japanese.GetWideString());
    EXPECT_EQ(std::wstring(copy.GetWideString()), L"\u65E5\u672C");
}

TEST(Live2DFramework, SharedValuesAndIdsLiveFromStartToEnd)
{
    Q_CubismIdManager *ids = nullptr;
    // The shared values are made here directly, without the core library or Live2D_Startup.
    ASSERT_TRUE(Live2D_CreateFrameworkStatics(&ids));
    const Q_csmString none;
    EXPECT_STREQ(Q_JsonBoolean::TrueValue->GetNarrowString(none, none), "true");
    EXPECT_STREQ(Q_JsonValue::ErrorValue->GetNarrowString(none, none), "ERROR");
    EXPECT_TRUE(Q_JsonValue::ErrorValue->IsError());
    EXPECT_EQ(std::wstring(Q_JsonBoolean::FalseValue->GetWideString(none, none)), L"false");
    const Q_CubismId *eye = ids->GetId("ParamEyeLOpen");
    ASSERT_NE(eye, nullptr);
    // One name gives one pointer, which lets ids be compared by address.
    EXPECT_EQ(ids->GetId("ParamEyeLOpen"), eye);
    EXPECT_NE(ids->GetId("ParamEyeROpen"), eye);
    // Three lookups but two names: asking again for a known name adds nothing.
    EXPECT_EQ(ids->GetCount(), 2);
    // Takes the address of the pointer so that it can clear it, which makes the second call below
    // harmless.
    Live2D_ReleaseFrameworkStatics(&ids);
    EXPECT_EQ(ids, nullptr);
    EXPECT_EQ(Q_JsonValue::NullValue, nullptr);
    Live2D_ReleaseFrameworkStatics(&ids);  // nothing left to release
}

TEST_F(Live2DCore, SoftwareRenderingStopsAfterTheLoad)
{
    GraphicsPlatform.Api = QV_GRAPHICS_API_SOFTWARE;
    SetCorePath(StandInPath(L"full"));
    // The path leads to a complete library, so the -1 comes from the software Api and not from a
    // failed load. The library must not stay loaded either.
    EXPECT_EQ(Live2D_Startup(), -1);
    EXPECT_EQ(Live2DState.CoreModule, nullptr);
}

} // namespace
