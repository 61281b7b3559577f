// A game whose memory runs out, as a 32-bit one does once it holds big pictures and long sounds: a
// picture whose texture the address space has no room for is a failed load, not a black graph that
// reads as loaded; a picture there is no memory for is said to be that, never a damaged file; and with
// memory back the same loads work again. The game uses public calls only; the platform runs short
// through the system-function table (address space and the library's large blocks).
#include "RefusedMemory.h"

#include "Pressure.h"

#include "../Images/LibraryFiles.h"

#include <functional>
#include <string>

namespace {

// Pumps until the graph's load has ended; 1 when it is loaded, 0 when it failed (the handle is gone).
int LoadEnded(int graph)
{
    const DWORD start = GetTickCount();
    while (!IsGraphHandleValid(graph) && GetGraphDimensions(graph, nullptr, nullptr) == 0 && GetTickCount() - start < 20000)
        PumpMessages();
    return IsGraphHandleValid(graph);
}

// 4096 x 4096 pictures: their pixels (48 MB twice for a BMP, 64 MB for an RGBA PNG) need more than
// the library's large heap keeps aside once it is empty.
std::vector<uint8_t> BigPng()
{
    PngSpec spec{4096, 4096, 8, PNG_COLOR_TYPE_RGB_ALPHA, {}, {}, {}};
    spec.compressionLevel = 1;
    spec.rows.resize((size_t)4096 * 4096 * 4);
    for (int y = 0; y < 4096; ++y)
        for (int x = 0; x < 4096; ++x) {
            uint8_t *at = &spec.rows[((size_t)y * 4096 + x) * 4];
            const uint32_t colour = PressureColour(x, y);
            at[0] = (uint8_t)(colour >> 16);
            at[1] = (uint8_t)(colour >> 8);
            at[2] = (uint8_t)colour;
            at[3] = 255;
        }
    return WritePng(spec);
}

} // namespace

using ScarceMemory = PressureFixture;

// A 1024 x 1024 picture needs a 4 MB texture. With no room for it in the address space the load
// fails, at once and on the loader threads, and the log names memory; a small picture still loads;
// with room back the same loads show their pictures.
TEST_F(ScarceMemory, APictureWhoseTextureFindsNoRoomFailsInsteadOfLoadingBlack)
{
    const std::vector<uint8_t> big = MakeBmp24(1024, 1024, PressureColour), small = MakeBmp24(64, 64, PressureColour);
    for (const int async : {0, 1}) {
        SCOPED_TRACE(async ? "on the loader threads" : "at once");
        RestartLog();
        {
            LargeRequestsRefused refused(MEM_RESERVE);
            SetUseASyncLoadFlag(async);
            const int graph = LoadFromMemory(big), alongside = LoadFromMemory(small);
            SetUseASyncLoadFlag(0);
            if (async) {
                ASSERT_GE(graph, 0);
                EXPECT_EQ(0, LoadEnded(graph));
                EXPECT_EQ(-1, GetGraphDimensions(graph, nullptr, nullptr)) << "the failed load's handle is gone";
            } else {
                EXPECT_EQ(-1, graph);
            }
            ASSERT_EQ(1, LoadEnded(alongside));
            EXPECT_EQ(PressureColour(40, 50), GraphPixel(alongside, 40, 50));
            EXPECT_EQ(0, DeleteGraphHandle(alongside));
        }
        const std::wstring log = LogText();
        EXPECT_EQ(1, Occurrences(log, L"メモリ空間が足りないためグラフィックのテクスチャを作成できません( 1024 x 1024 )"));
        EXPECT_EQ(0, Occurrences(log, L"は壊れています"));
        SetUseASyncLoadFlag(async);
        const int again = LoadFromMemory(big);
        SetUseASyncLoadFlag(0);
        ASSERT_EQ(1, LoadEnded(again));
        for (const int x : {5, 900})
            EXPECT_EQ(PressureColour(x, 1023 - x / 2), GraphPixel(again, x, 1023 - x / 2)) << x;
        EXPECT_EQ(0, DeleteGraphHandle(again));
    }
}

// A picture whose pixels find no memory, from a file and from memory: the load fails, the log says
// memory ran out and never that the file is damaged; with memory back the same load works (the BMP
// from its file, the PNG from memory).
TEST_F(ScarceMemory, APictureThereIsNoMemoryForIsNotCalledDamaged)
{
    struct Format {
        const wchar_t *path;
        std::vector<uint8_t> file;
        int loadedAgainFrom;  // 0 its file, 1 memory
    };
    const Format formats[] = {{L"scarce.bmp", MakeBmp24(4096, 4096, PressureColour), 0}, {L"scarce.png", BigPng(), 1}};
    for (const Format &format : formats) {
        WriteBinaryFile(format.path, format.file);
        const std::function<int()> loads[] = {[&] { return LoadGraph(format.path); },
                                              [&] { return LoadFromMemory(format.file); }};
        for (int from = 0; from < 2; ++from) {
            SCOPED_TRACE(std::string(format.path, format.path + 10) + (from ? " from memory" : " from its file"));
            RestartLog();
            {
                LargeRequestsRefused refused(MEM_COMMIT);
                EXPECT_EQ(-1, loads[from]());
            }
            const std::wstring log = LogText();
            EXPECT_EQ(0, Occurrences(log, L"は壊れています"));
            EXPECT_EQ(1, Occurrences(log, from ? L"メモリが足りないためメモリ上の画像データを読み込めません"
                                               : L"メモリが足りないため画像ファイル "));
            // With memory back the load works (once a format: a big load is dear).
            if (from != format.loadedAgainFrom) continue;
            const int graph = loads[from]();
            ASSERT_GE(graph, 0);
            EXPECT_EQ(PressureColour(3001, 2002), GraphPixel(graph, 3001, 2002));
            EXPECT_EQ(0, DeleteGraphHandle(graph));
        }
        DeleteFileW(format.path);
    }
}
