// The fallback default font, the asynchronous creation of fonts, and the default font across failures.
#include "Fonts.h"
#include "NoSystemFonts.h"

#include "Windows/QvSystemWin.h"
#include "Windows/QvWinAPI.h"

namespace {

int FakeCharGraphs(FONT_GRAPH_CALL *call)
{
    if (call->Op == FONT_GRAPH_CREATE_DIV) {
        for (int i = 0; i < call->Count; ++i) call->Handles[i] = 5000 + i;
        return 0;
    }
    if (call->Op == FONT_GRAPH_SIZE) {
        call->W = 8;
        call->H = 16;
        return 0;
    }
    return call->Op == FONT_GRAPH_DELETE ? 0 : -1;
}

TEST(FallbackFont, TakesOverWhenNoSystemFontCanBeMade) {
    {
        NoSystemFonts noFonts;
        FontGraphHook = FakeCharGraphs;
        EXPECT_EQ(CreateFontHandle(L"Anything", 16, -1, 0, 0, -1, 0), -1);
        ASSERT_EQ(SetDefaultFontParams(nullptr, 15, -1, QV_FONTTYPE_NORMAL, 0, -1, 0), 0);
    }

    EXPECT_EQ(FontSystem.FallbackInUse, 1);
    FONT_RECORD *font = Font_ResolveRecord(QV_DEFAULT_FONT);
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(font->FromImage, 1);
    EXPECT_EQ(font->CharImageCount, 128);
    // Codes 0 to 127 are the character graphs, 8 pixels apart; nothing else can be drawn.
    EXPECT_EQ(GetStringWidthWithFont(L"AB", -1, QV_DEFAULT_FONT, 0), 16);
    EXPECT_EQ(GetStringWidthWithFont(L"\x3042", -1, QV_DEFAULT_FONT, 0), 0);
    // It stays while its graphs exist, even with a system font to be had again.
    const int fallback = Font_GetDefaultHandle();
    EXPECT_EQ(Font_CreateDefault(), 0);
    EXPECT_EQ(Font_GetDefaultHandle(), fallback);

    // Once the graphs are gone (a device reset deletes them), a system font is tried again.
    for (int &graph : FontSystem.FallbackGraphs) graph = 0;
    FontGraphHook = nullptr;
    EXPECT_EQ(Font_CreateDefault(), 0);
    EXPECT_EQ(FontSystem.FallbackInUse, 0);
    EXPECT_EQ(Font_GetRecord(Font_GetDefaultHandle())->FromImage, 0);
    EXPECT_EQ(GetFontSize(QV_DEFAULT_FONT), 15);
    SetDefaultFontParams(nullptr, 16, -1, QV_FONTTYPE_NORMAL, 0, -1, 0);
}

TEST(AsyncFonts, CreationRunsOnALoaderThread) {
    SetUseASyncLoadFlag(1);
    const int handle = CreateFontHandle(nullptr, 16, -1, QV_FONTTYPE_ANTIALIAS, 0, -1, 0);
    TestImageOptions options;
    const std::vector<uint8_t> image = BuildFontImage({{L'A', 0, 0, 9, {"#"}}}, options);
    const int fromImage = LoadFontHandleFromMemory(image.data(), (int)image.size(), 0);
    SetUseASyncLoadFlag(0);
    ASSERT_GE(handle, 0);
    ASSERT_GE(fromImage, 0);
    ASSERT_EQ(Handle_WaitAsyncLoad(handle), 0);
    ASSERT_EQ(Handle_WaitAsyncLoad(fromImage), 0);
    EXPECT_EQ(Font_IsValidHandle(handle), 1);
    EXPECT_GT(GetStringWidthWithFont(L"abc", -1, handle, 0), 0);
    EXPECT_EQ(GetStringWidthWithFont(L"AA", -1, fromImage, 0), 18);
    DeleteFontHandle(handle);
    DeleteFontHandle(fromImage);
}

}  // namespace
