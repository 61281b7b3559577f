// The system-memory pools on a real device: reuse of a given-back entry, the limit of 16 objects of
// one key, the two-second idle release, eviction from a full pool, and the objects a device rebuild
// makes again.
#include "D3D9TestSupport.h"

#include <set>

namespace {

using Pool = Direct3D9Run;

// Returns a reference into the global pool array, so the cases can rewrite an entry's release time
// or flags as well as read them. Nothing checks the index: a -1 from a refused request must not
// get here.
D3D9_SYSTEM_MEMORY_SURFACE &Surface(int index) { return D3D9SystemMemory.Surfaces[index]; }

// First of its fixture: a case that rebuilds the device gets a start of its own, so the cases after
// it share the next one.
TEST_F(Pool, TexturesAreKeyedByCubeLevelsAndFormatAndComeBackAfterARebuild)
{
    // The pool is global and may still hold entries of earlier cases; the exact counts below need
    // it empty.
    Graphics_D3D9_FreeSystemMemoryPool();
    // The next two requests each differ from this one in a single part of the key: the cube flag,
    // then the level count.
    const int plain = Graphics_D3D9_SystemMemoryPool_GetTexture(0, 64, 64, 1, D3DFMT_A8R8G8B8, 0);
    const int cube = Graphics_D3D9_SystemMemoryPool_GetTexture(1, 64, 64, 1, D3DFMT_A8R8G8B8, 0);
    const int levels = Graphics_D3D9_SystemMemoryPool_GetTexture(0, 64, 64, 3, D3DFMT_A8R8G8B8, 0);
    ASSERT_GE(plain, 0);
    ASSERT_GE(cube, 0);
    ASSERT_GE(levels, 0);
    EXPECT_EQ(D3DRTYPE_CUBETEXTURE, D3D9SystemMemory.Textures[cube].Texture->GetType());
    EXPECT_EQ(3u, D3D9SystemMemory.Textures[levels].Texture->GetLevelCount());
    Graphics_D3D9_SystemMemoryPool_ReleaseTexture(levels, 0);
    EXPECT_EQ(levels, Graphics_D3D9_SystemMemoryPool_GetTexture(0, 64, 64, 3, D3DFMT_A8R8G8B8, 0));

    const int surface = Graphics_D3D9_SystemMemoryPool_GetSurface(8, 8, D3DFMT_A8R8G8B8, 0);
    ASSERT_EQ(0, Graphics_D3D9_RestartDevice(0, 0, 0, 0, 0));
    EXPECT_NE(nullptr, Surface(surface).Surface) << "made again on the new device";
    EXPECT_NE(nullptr, D3D9SystemMemory.Textures[cube].Texture);
    // Three and not four: the second request for three levels took over the entry just given back.
    // The rebuild adds none either.
    EXPECT_EQ(3, D3D9SystemMemory.TextureCount);
    Graphics_D3D9_FreeSystemMemoryPool();
    EXPECT_EQ(0, D3D9SystemMemory.TextureCount);
}

TEST_F(Pool, AGivenBackSurfaceIsHandedOutAgainAndSixteenOfAKeyAtMost)
{
    Graphics_D3D9_FreeSystemMemoryPool();
    const int first = Graphics_D3D9_SystemMemoryPool_GetSurface(32, 16, D3DFMT_A8R8G8B8, 0);
    const int second = Graphics_D3D9_SystemMemoryPool_GetSurface(32, 16, D3DFMT_A8R8G8B8, 0);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    EXPECT_NE(first, second);
    ASSERT_NE(nullptr, Surface(first).Surface);
    D3DSURFACE_DESC desc = {};
    // Asks Direct3D itself, so the check does not rest on what the pool noted in its entry.
    IDirect3DSurface9_GetDesc(Surface(first).Surface, &desc);
    EXPECT_EQ(D3DPOOL_SYSTEMMEM, desc.Pool);
    EXPECT_EQ(32u, desc.Width);

    EXPECT_EQ(0, Graphics_D3D9_SystemMemoryPool_ReleaseSurface(first, 0));
    EXPECT_EQ(first, Graphics_D3D9_SystemMemoryPool_GetSurface(32, 16, D3DFMT_A8R8G8B8, 0));
    // One use for each of the two requests; the give-back between them does not lower the count.
    EXPECT_EQ(2u, Surface(first).UseCount);
    // 16 x 32 has the area and format of 32 x 16, so only a key that compares width and height
    // separately tells them apart.
    const int other = Graphics_D3D9_SystemMemoryPool_GetSurface(16, 32, D3DFMT_A8R8G8B8, 0);
    EXPECT_NE(first, other) << "another size is another key";

    // Two entries plus the 14 of the loop make 16. An index handed out twice would shrink the set,
    // but a single -1 would still count as a member, hence the separate check for it.
    std::set<int> handedOut = {first, second};
    for (int i = 2; i < 16; ++i) handedOut.insert(Graphics_D3D9_SystemMemoryPool_GetSurface(32, 16, D3DFMT_A8R8G8B8, 0));
    EXPECT_EQ(16u, handedOut.size());
    EXPECT_EQ(0u, handedOut.count(-1));
    EXPECT_EQ(-1, Graphics_D3D9_SystemMemoryPool_GetSurface(32, 16, D3DFMT_A8R8G8B8, 0)) << "the 17th of a key";

    // A give-back of an entry that is not handed out changes nothing.
    Graphics_D3D9_SystemMemoryPool_ReleaseSurface(second, 0);
    const uint32_t time = Surface(second).ReleaseTime;
    // Moved back by 5 ms so that a second stamp would show even within the same clock tick.
    Surface(second).ReleaseTime = time - 5;
    Graphics_D3D9_SystemMemoryPool_ReleaseSurface(second, 0);
    EXPECT_EQ(time - 5, Surface(second).ReleaseTime);
    // The indices just below and just above the valid range are ignored and still return 0.
    EXPECT_EQ(0, Graphics_D3D9_SystemMemoryPool_ReleaseSurface(-1, 0));
    EXPECT_EQ(0, Graphics_D3D9_SystemMemoryPool_ReleaseSurface(QV_D3D9_SYSTEM_MEMORY_POOL_SIZE, 0));
    Graphics_D3D9_FreeSystemMemoryPool();
    EXPECT_EQ(0, D3D9SystemMemory.SurfaceCount);
}

TEST_F(Pool, IdleEntriesGoAfterTwoSecondsAndAFullPoolEvictsTheOldest)
{
    Graphics_D3D9_FreeSystemMemoryPool();
    const int young = Graphics_D3D9_SystemMemoryPool_GetSurface(8, 8, D3DFMT_A8R8G8B8, 0);
    const int old = Graphics_D3D9_SystemMemoryPool_GetSurface(8, 8, D3DFMT_A8R8G8B8, 0);
    const int busy = Graphics_D3D9_SystemMemoryPool_GetSurface(8, 8, D3DFMT_A8R8G8B8, 0);
    Graphics_D3D9_SystemMemoryPool_ReleaseSurface(young, 0);
    Graphics_D3D9_SystemMemoryPool_ReleaseSurface(old, 0);
    const uint32_t now = static_cast<uint32_t>(GetMillisecondCount());
    Surface(young).ReleaseTime = now - 1900;  // a margin for the clock moving on during the call
    // Exactly at the limit: an age of 2000 ms is already enough, and the clock can only add to it.
    Surface(old).ReleaseTime = now - 2000;
    EXPECT_EQ(0, Graphics_D3D9_ReleaseIdleSystemMemory());
    EXPECT_TRUE(Surface(young).Used && Surface(young).Surface);
    EXPECT_FALSE(Surface(old).Used);
    EXPECT_EQ(nullptr, Surface(old).Surface);
    EXPECT_TRUE(Surface(busy).InUse) << "handed-out entries stay";
    EXPECT_EQ(2, D3D9SystemMemory.SurfaceCount);

    // A pool whose every entry is used: the entry idle the longest makes room.
    Graphics_D3D9_FreeSystemMemoryPool();
    // Filled by hand with null surfaces, which spares creating a real object for each entry. This
    // bypasses the pool's own counting, so SurfaceCount is set below.
    for (int i = 0; i < QV_D3D9_SYSTEM_MEMORY_POOL_SIZE; ++i)
        Surface(i) = D3D9_SYSTEM_MEMORY_SURFACE{1, 0, 1, 1, D3DFMT_A8R8G8B8, 1, now - 10, nullptr};
    // Idle for 100 ms against 10 ms for the others, yet far below two seconds, so only the need
    // for room can remove it.
    Surface(700).ReleaseTime = now - 100;
    Surface(5).InUse = 1;
    // The oldest stamp of all, but on a handed-out entry: a search by time alone would wrongly
    // pick 5.
    Surface(5).ReleaseTime = now - 5000;
    D3D9SystemMemory.SurfaceCount = QV_D3D9_SYSTEM_MEMORY_POOL_SIZE;
    // Neither the size nor the format matches a filled entry, so reuse is ruled out and an
    // eviction has to happen.
    EXPECT_EQ(700, Graphics_D3D9_SystemMemoryPool_GetSurface(4, 4, D3DFMT_X8R8G8B8, 0));
    EXPECT_EQ(4, Surface(700).Width);
    EXPECT_NE(nullptr, Surface(700).Surface);
    EXPECT_EQ(QV_D3D9_SYSTEM_MEMORY_POOL_SIZE, D3D9SystemMemory.SurfaceCount);
    Graphics_D3D9_FreeSystemMemoryPool();
    EXPECT_EQ(0, D3D9SystemMemory.SurfaceCount);
}

}  // namespace
