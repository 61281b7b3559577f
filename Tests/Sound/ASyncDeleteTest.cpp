// Sounds deleted while their asynchronous loads are pending, by path and from memory: the delete
// gives 0 at once (the queued job dropped, a running one waited for), and once the loads have run
// nothing of them is left.
#include "SoundFixture.h"

#include "../Support/DeletesInFlight.h"
#include "../Support/LoaderIdle.h"

TEST_F(SoundRun, SoundsDeletedWhileTheyLoadAreGoneAndGiveTheirMemoryBack)
{
    StartLibrary();
    const std::vector<int16_t> tone = SineWave(440.0, 22050, 22050 * 2);
    const std::vector<uint8_t> image = WaveImage(1, 22050, 16, tone.data(), tone.size() * 2);
    WriteBytes(L"inflight.wav", image.data(), image.size());
    auto load = [&](int i) {
        return i % 2 ? LoadSoundHandle(L"inflight.wav", 2) : LoadSoundHandleFromMemory(image.data(), (int)image.size(), 2);
    };
    // Whatever a first load of each kind keeps for the run is made before the count.
    for (int i = 0; i < 2; ++i) ASSERT_EQ(DeleteSoundHandle(load(i)), 0);
    const int blocks = Memory_GetBlockCount();
    const unsigned bytes = Memory_GetTotalSize();
    const std::vector<int> deleted = DeleteWhileLoading(load, DeleteSoundHandle, 16, 48);
    EXPECT_EQ(BlocksOnceLoaderIdle(), blocks);
    EXPECT_EQ(Memory_GetTotalSize(), bytes);
    EXPECT_EQ(HandleManageTable[QV_HANDLETYPE_SOUND].Count, 0);
    for (int sound : deleted) EXPECT_EQ(IsSoundHandlePlaying(sound), -1) << "no sound loaded under the handle";
    DeleteFileW(L"inflight.wav");
}
