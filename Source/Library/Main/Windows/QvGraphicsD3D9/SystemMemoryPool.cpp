// The pools of system-memory surfaces and textures through which the CPU writes default-pool textures
// and reads render targets: an idle object of the wanted size and format is handed out again instead
// of being made anew, at most 16 of one key at a time, and objects idle for two seconds are freed.
// All pool state lives on the main thread; loader threads are served through it.
#include "../QvGraphicsD3D9.h"

#include "../../QvASyncLoad.h"
#include "../../QvLog.h"
#include "../../QvMemory.h"
#include "../../QvThread.h"
#include "../QvSystemWin.h"

#include <initializer_list>
#include <type_traits>

// Keeps two fixed arrays of entries, surfaces and textures, and serves both through the templates
// Get, GiveBack and Free. An entry goes from unused (Used 0) to in use (Used and InUse 1) to idle
// (Used 1, InUse 0), and back to unused when freed. Callers hold an index into D3D9SystemMemory
// and hand it back through the matching release call. SurfaceCount and TextureCount must equal the
// number of entries with Used set, because the scans stop once they have seen that many. Calls
// with loaderThread set are packed into a request that runs on the main thread.
D3D9_SYSTEM_MEMORY_POOL D3D9SystemMemory;

namespace {

// Set when the last get found room but could not make the object: waiting would not help.
int CreationFailed = 0;

// The two pools differ only in their entries, their key and how an object is made.
struct SurfacePool {
    using Entry = D3D9_SYSTEM_MEMORY_SURFACE;
    static Entry *Entries() { return D3D9SystemMemory.Surfaces; }
    static int &Count() { return D3D9SystemMemory.SurfaceCount; }
    // The cast lets FreeEntry release a surface or a texture through the same IUnknown pointer.
    static IUnknown **Object(Entry &entry) { return reinterpret_cast<IUnknown **>(&entry.Surface); }
    static int Create(Entry &entry) { return Graphics_D3D9_SystemMemoryPool_CreateSurfaceObject(&entry); }
};

struct TexturePool {
    using Entry = D3D9_SYSTEM_MEMORY_TEXTURE;
    static Entry *Entries() { return D3D9SystemMemory.Textures; }
    static int &Count() { return D3D9SystemMemory.TextureCount; }
    static IUnknown **Object(Entry &entry) { return reinterpret_cast<IUnknown **>(&entry.Texture); }
    static int Create(Entry &entry) { return Graphics_D3D9_SystemMemoryPool_CreateTextureObject(&entry); }
};

// Release times are kept as the low 32 bits of the millisecond count, and Free cuts the current
// time the same way before it compares them.
uint32_t Now() { return static_cast<uint32_t>(GetMillisecondCount()); }

template <class Pool> void FreeEntry(typename Pool::Entry &entry)
{
    // Does not touch the pool's count: Get and Free lower it themselves. The key fields keep their
    // old values, which is harmless because a scan skips an entry with Used 0 before it compares
    // keys.
    D3D9_ReleaseAndClear(Pool::Object(entry));
    entry.Used = 0;
    entry.InUse = 0;
    entry.UseCount = 0;
}

// The get of both pools: matches(entry) compares the key, fill(entry) writes it into a new entry.
template <class Pool, class Matches, class Fill> int Get(Matches matches, Fill fill)
{
    typename Pool::Entry *entries = Pool::Entries();
    int &count = Pool::Count();
    int seen = 0, firstFree = -1, index = 0, busy = 0;
    // Cleared on entry, so that after a failed get the flag tells the wait loops about this very
    // call. Both pools share it, so it has to be read before the next get.
    CreationFailed = 0;
    // The scan ends at the last used entry, not at the end of the array. With entries 0 and 2 used
    // and 1 unused, it stops with index 3 and firstFree 1; with 0 and 1 used, it stops with index
    // 2 and no hole.
    for (; index < QV_D3D9_SYSTEM_MEMORY_POOL_SIZE && seen < count; ++index) {
        typename Pool::Entry &entry = entries[index];
        if (!entry.Used) {
            if (firstFree < 0) firstFree = index;
            continue;
        }
        ++seen;
        if (!matches(entry)) continue;
        if (!entry.InUse) {
            entry.InUse = 1;
            ++entry.UseCount;
            return index;
        }
        // Reaching the limit means that no idle object of this key exists: a new one is made only
        // when all the matching ones are in use, so a key never has more than the limit.
        if (++busy >= QV_D3D9_SYSTEM_MEMORY_KEY_MAX) return -1;
    }
    int chosen;
    if (count >= QV_D3D9_SYSTEM_MEMORY_POOL_SIZE) {
        // Full: the entry idle the longest makes room (the later one on equal times).
        chosen = -1;
        for (int i = 0; i < QV_D3D9_SYSTEM_MEMORY_POOL_SIZE; ++i)
            if (entries[i].Used && !entries[i].InUse &&
                (chosen < 0 || entries[i].ReleaseTime <= entries[chosen].ReleaseTime))
                chosen = i;
        // With every entry in use there is nothing to evict. CreationFailed stays 0, which tells
        // the wait loops that a release can still help.
        if (chosen < 0) return -1;
        FreeEntry<Pool>(entries[chosen]);
        // The count drops together with the eviction, so that it is still right if making the new
        // object fails below.
        --count;
    } else {
        // Holes are filled first, which keeps the used entries near the front and the scans short.
        // Without a hole, index is the slot right after the last used entry.
        chosen = firstFree >= 0 ? firstFree : index;
        if (chosen >= QV_D3D9_SYSTEM_MEMORY_POOL_SIZE) return -1;
    }
    typename Pool::Entry &entry = entries[chosen];
    // The key has to be in the entry before Create runs, because Create reads the size and format
    // from it.
    fill(entry);
    entry.UseCount = 1;
    // Used is still 0 here, so the Free call below skips this entry, and the count does not
    // include it yet. Setting Used earlier would break the match between count and Used flags
    // during that call.
    if (Pool::Create(entry) < 0) {
        // Idle objects hold memory the new one may need.
        if (std::is_same<Pool, SurfacePool>::value) Graphics_D3D9_SystemMemoryPool_FreeSurfaces(1);
        else Graphics_D3D9_SystemMemoryPool_FreeTextures(1);
        // Just one retry follows the freeing of this pool's idle objects; idle objects of the
        // other pool are left alone. On the second failure the entry stays unused and its key is
        // overwritten by the next fill.
        if (Pool::Create(entry) < 0) {
            entry.UseCount = 0;
            CreationFailed = 1;
            return -1;
        }
    }
    entry.Used = 1;
    entry.InUse = 1;
    ++count;
    return chosen;
}

template <class Pool> int GiveBack(int index)
{
    // An index out of range, such as the -1 of a failed get, is ignored and still answered with 0.
    if (index < 0 || index >= QV_D3D9_SYSTEM_MEMORY_POOL_SIZE) return 0;
    typename Pool::Entry &entry = Pool::Entries()[index];
    // A second release of the same index does nothing as long as the entry has not been handed out
    // again. After that it would give back the new holder's object.
    if (!entry.Used || !entry.InUse) return 0;
    entry.InUse = 0;
    // The object stays alive. This time decides both which entry a full pool evicts first and when
    // Free finds it idle for long enough.
    entry.ReleaseTime = Now();
    return 0;
}

// Frees the used entries that are idle (onlyIdle) or all of them, or with idleBefore those idle for
// two seconds or more.
template <class Pool> int Free(int onlyIdle, bool idleTimeOnly)
{
    typename Pool::Entry *entries = Pool::Entries();
    int &count = Pool::Count();
    const uint32_t now = Now();
    int seen = 0, freed = 0;
    for (int i = 0; i < QV_D3D9_SYSTEM_MEMORY_POOL_SIZE && seen < count; ++i) {
        typename Pool::Entry &entry = entries[i];
        if (!entry.Used) continue;
        ++seen;
        // With idleTimeOnly set, entries in use are kept whatever onlyIdle says. With both unset,
        // entries in use are freed as well, and indices still held by callers then refer to
        // nothing.
        if ((onlyIdle || idleTimeOnly) && entry.InUse) continue;
        if (idleTimeOnly && MillisecondsBetween(static_cast<int>(entry.ReleaseTime), static_cast<int>(now)) <
                                QV_D3D9_SYSTEM_MEMORY_IDLE_MS)
            continue;
        FreeEntry<Pool>(entry);
        ++freed;
    }
    // The count is lowered after the loop because the loop compares seen with it. With three used
    // entries and a count lowered at once, freeing the first two would leave seen 2 against count
    // 1, and the third would never be reached.
    count -= freed;
    return 0;
}

void LogPoolMemory(const wchar_t *format, HRESULT result, int width, int height, D3DFORMAT d3dFormat)
{
    // The format string has to take seven values in this order: result in hex, width, height,
    // format, block count, total bytes and total kilobytes.
    const int total = static_cast<int>(Memory_GetTotalSize());
    Log_PrintfUTF16(format, static_cast<unsigned>(result), width, height, static_cast<int>(d3dFormat),
                    Memory_GetBlockCount(), total, total / 1024);
}

int GetSurfaceBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    // The words are read in the order in which GetSurface packed them. The final 0 makes the call
    // work directly instead of sending another request.
    return Graphics_D3D9_SystemMemoryPool_GetSurface(static_cast<int>(request->arguments[0]),
                                                     static_cast<int>(request->arguments[1]),
                                                     static_cast<D3DFORMAT>(request->arguments[2]), 0);
}

int GetTextureBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    // Five words: cube flag, width, height, level count and format, in the order in which
    // GetTexture lists them.
    const uintptr_t *a = request->arguments;
    return Graphics_D3D9_SystemMemoryPool_GetTexture(static_cast<int>(a[0]), static_cast<int>(a[1]),
                                                     static_cast<int>(a[2]), static_cast<int>(a[3]),
                                                     static_cast<D3DFORMAT>(a[4]), 0);
}

int ReleaseSurfaceBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    // The index went through uintptr_t and is narrowed back to int, so a -1 arrives as -1 and is
    // ignored by GiveBack.
    return Graphics_D3D9_SystemMemoryPool_ReleaseSurface(static_cast<int>(request->arguments[0]), 0);
}

int ReleaseTextureBody(ASYNC_MAIN_THREAD_REQUEST *request)
{
    return Graphics_D3D9_SystemMemoryPool_ReleaseTexture(static_cast<int>(request->arguments[0]), 0);
}

int OnMainThread(ASYNC_MAIN_THREAD_FUNCTION body, std::initializer_list<uintptr_t> arguments)
{
    // The request lives on the caller's stack, and the result of the call is passed on as the pool
    // index or status. The longest list is the five words of GetTexture, so request.arguments must
    // hold at least that many.
    ASYNC_MAIN_THREAD_REQUEST request = {};
    request.function = body;
    int i = 0;
    for (uintptr_t word : arguments) request.arguments[i++] = word;
    return ASyncLoad_RequestMainThreadCall(&request);
}

}  // namespace

int Graphics_D3D9_SystemMemoryPool_GetSurface(int width, int height, D3DFORMAT format, int loaderThread)
{
    if (loaderThread)
        return OnMainThread(GetSurfaceBody, {static_cast<uintptr_t>(width), static_cast<uintptr_t>(height),
                                             static_cast<uintptr_t>(format)});
    // The sizes are narrowed to 16 bits before the comparison, so that the key looked for and the
    // key stored in the entry are cut alike.
    const int16_t w = static_cast<int16_t>(width), h = static_cast<int16_t>(height);
    return Get<SurfacePool>(
        [&](const D3D9_SYSTEM_MEMORY_SURFACE &e) { return e.Width == w && e.Height == h && e.Format == format; },
        [&](D3D9_SYSTEM_MEMORY_SURFACE &e) {
            e.Width = w;
            e.Height = h;
            e.Format = format;
        });
}

int Graphics_D3D9_SystemMemoryPool_GetTexture(int cubeMap, int width, int height, int mipLevels, D3DFORMAT format,
                                              int loaderThread)
{
    if (loaderThread)
        return OnMainThread(GetTextureBody, {static_cast<uintptr_t>(cubeMap), static_cast<uintptr_t>(width),
                                             static_cast<uintptr_t>(height), static_cast<uintptr_t>(mipLevels),
                                             static_cast<uintptr_t>(format)});
    // Any nonzero cubeMap becomes 1, so that callers passing different nonzero values share the
    // same entries.
    const uint8_t cube = cubeMap ? 1 : 0, levels = static_cast<uint8_t>(mipLevels);
    const int16_t w = static_cast<int16_t>(width), h = static_cast<int16_t>(height);
    return Get<TexturePool>(
        [&](const D3D9_SYSTEM_MEMORY_TEXTURE &e) {
            return e.CubeMap == cube && e.Width == w && e.Height == h && e.MipLevels == levels && e.Format == format;
        },
        [&](D3D9_SYSTEM_MEMORY_TEXTURE &e) {
            e.CubeMap = cube;
            e.Width = w;
            e.Height = h;
            e.MipLevels = levels;
            e.Format = format;
        });
}

int Graphics_D3D9_SystemMemoryPool_GetTextureForPiece(const GRAPH_IMAGE *image, const GRAPH_TEXTURE_PIECE *piece,
                                                      int loaderThread)
{
    // The key uses the size of the whole texture, not the part the picture covers, and the image's
    // level count and format, because UpdateTexture needs a source that matches the destination. A
    // level count of 0 is taken as 1.
    return Graphics_D3D9_SystemMemoryPool_GetTexture(image->Format.CubeMap, piece->TextureWidth, piece->TextureHeight,
                                                     image->MipLevels > 1 ? image->MipLevels : 1,
                                                     Graphics_D3D9_ImageFormat(image), loaderThread);
}

int Graphics_D3D9_SystemMemoryPool_ReleaseSurface(int index, int loaderThread)
{
    if (loaderThread) return OnMainThread(ReleaseSurfaceBody, {static_cast<uintptr_t>(index)});
    return GiveBack<SurfacePool>(index);
}

int Graphics_D3D9_SystemMemoryPool_ReleaseTexture(int index, int loaderThread)
{
    if (loaderThread) return OnMainThread(ReleaseTextureBody, {static_cast<uintptr_t>(index)});
    return GiveBack<TexturePool>(index);
}

int Graphics_D3D9_SystemMemoryPool_FreeSurfaces(int onlyIdle) { return Free<SurfacePool>(onlyIdle, false); }

int Graphics_D3D9_SystemMemoryPool_FreeTextures(int onlyIdle) { return Free<TexturePool>(onlyIdle, false); }

int Graphics_D3D9_SystemMemoryPool_ReleaseIdleSurfaces()
{
    // Off the main thread nothing is touched, since the pool has no lock of its own.
    if (!ASyncLoad_IsMainThread()) return -1;
    return Free<SurfacePool>(1, true);
}

int Graphics_D3D9_SystemMemoryPool_ReleaseIdleTextures()
{
    if (!ASyncLoad_IsMainThread()) return -1;
    return Free<TexturePool>(1, true);
}

int Graphics_D3D9_ReleaseIdleSystemMemory()
{
    // The results are dropped, so a call from another thread frees nothing and still returns 0.
    Graphics_D3D9_SystemMemoryPool_ReleaseIdleTextures();
    Graphics_D3D9_SystemMemoryPool_ReleaseIdleSurfaces();
    return 0;
}

int Graphics_D3D9_FreeSystemMemoryPool()
{
    // Passing 0 frees entries in use too, so no index obtained earlier may be used after this.
    Graphics_D3D9_SystemMemoryPool_FreeTextures(0);
    Graphics_D3D9_SystemMemoryPool_FreeSurfaces(0);
    return 0;
}

int Graphics_D3D9_SystemMemoryPool_CreateSurfaceObject(D3D9_SYSTEM_MEMORY_SURFACE *entry)
{
    if (!D3D9_IsDeviceValid()) return -1;
    // Width, Height and Format of the entry must be set. Used and the count are left to Get, which
    // lets RecreateObjects call this for entries that are already counted.
    const HRESULT result = IDirect3DDevice9_CreateOffscreenPlainSurface(
        static_cast<UINT>(entry->Width), static_cast<UINT>(entry->Height), entry->Format, D3DPOOL_SYSTEMMEM, &entry->Surface);
    if (result == S_OK && entry->Surface) return 0;
    entry->Surface = nullptr;
    LogPoolMemory(L"メモリサーフェスの作成に失敗しました PosNo.1  エラーコード:0x%08x SizeX:%d SizeY:%d Format:%d 総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)",
                  result, entry->Width, entry->Height, entry->Format);
    // The first failure also lists the used entries; later ones log just the line above. An entry
    // being made by Get is not in that list, because its Used flag is still 0.
    static int reported = 0;
    if (!reported) {
        reported = 1;
        LogPoolMemory(L"メモリサーフェスの作成に失敗しました PosNo.2  エラーコード:0x%08x SizeX:%d SizeY:%d Format:%d 総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)",
                      result, entry->Width, entry->Height, entry->Format);
        Log_PrintfUTF16(L"非管理テクスチャへのデータ転送用システムメモリ配置サーフェスの数：%d", D3D9SystemMemory.SurfaceCount);
        for (int i = 0, seen = 0; i < QV_D3D9_SYSTEM_MEMORY_POOL_SIZE && seen < D3D9SystemMemory.SurfaceCount; ++i) {
            const D3D9_SYSTEM_MEMORY_SURFACE &e = D3D9SystemMemory.Surfaces[i];
            if (!e.Used) continue;
            ++seen;
            Log_PrintfWide(L"No%d. UseFlag:%d UseCount:%d SizeX:%d SizeY:%d Format:%d", i, e.InUse,
                           static_cast<int>(e.UseCount), e.Width, e.Height, static_cast<int>(e.Format));
        }
    }
    return -1;
}

int Graphics_D3D9_SystemMemoryPool_CreateTextureObject(D3D9_SYSTEM_MEMORY_TEXTURE *entry)
{
    if (!D3D9_IsDeviceValid()) return -1;
    HRESULT result;
    if (entry->CubeMap) {
        IDirect3DCubeTexture9 *cube = nullptr;
        // A cube has a single edge length, so Width alone is passed and Height serves only as part
        // of the key and in the log.
        result = IDirect3DDevice9_CreateCubeTexture(static_cast<UINT>(entry->Width), entry->MipLevels,
                                                    D3DUSAGE_DYNAMIC, entry->Format, D3DPOOL_SYSTEMMEM, &cube);
        entry->Texture = result == S_OK ? cube : nullptr;
        if (entry->Texture) return 0;
        LogPoolMemory(L"メモリキューブマップテクスチャの作成に失敗しました  エラーコード:0x%08x SizeX:%d SizeY:%d Format:%d 総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)",
                      result, entry->Width, entry->Height, entry->Format);
        return -1;
    }
    IDirect3DTexture9 *texture = nullptr;
    result = IDirect3DDevice9_CreateTexture(static_cast<UINT>(entry->Width), static_cast<UINT>(entry->Height),
                                            entry->MipLevels, D3DUSAGE_DYNAMIC, entry->Format, D3DPOOL_SYSTEMMEM,
                                            &texture);
    entry->Texture = result == S_OK ? texture : nullptr;
    if (entry->Texture) return 0;
    const wchar_t *line = L"メモリテクスチャの作成に失敗しました  エラーコード:0x%08x SizeX:%d SizeY:%d Format:%d 総メモリ確保数:%d 総確保メモリサイズ:%dByte(%dKByte)";
    LogPoolMemory(line, result, entry->Width, entry->Height, entry->Format);
    // A flag of its own, separate from the one for surfaces, so the first failure of each kind is
    // logged with its list. Cube failures return earlier and never print the list.
    static int reported = 0;
    if (!reported) {
        reported = 1;
        LogPoolMemory(line, result, entry->Width, entry->Height, entry->Format);
        Log_PrintfUTF16(L"非管理テクスチャへのデータ転送用システムメモリ配置テクスチャの数：%d", D3D9SystemMemory.TextureCount);
        for (int i = 0, seen = 0; i < QV_D3D9_SYSTEM_MEMORY_POOL_SIZE && seen < D3D9SystemMemory.TextureCount; ++i) {
            const D3D9_SYSTEM_MEMORY_TEXTURE &e = D3D9SystemMemory.Textures[i];
            if (!e.Used) continue;
            ++seen;
            Log_PrintfWide(L"No%d. UseFlag:%d UseCount:%d CubeMap:%d SizeX:%d SizeY:%d MipMapCount:%d Format:%d", i,
                           e.InUse, static_cast<int>(e.UseCount), e.CubeMap, e.Width, e.Height, e.MipLevels,
                           static_cast<int>(e.Format));
        }
    }
    return -1;
}

void Graphics_D3D9_SystemMemoryPool_ReleaseObjects()
{
    // Drops the objects but keeps Used, InUse, the key and the counts. Indices that callers hold
    // therefore stay valid and RecreateObjects knows what to make again.
    for (D3D9_SYSTEM_MEMORY_SURFACE &entry : D3D9SystemMemory.Surfaces)
        if (entry.Used) D3D9_ReleaseAndClear(&entry.Surface);
    for (D3D9_SYSTEM_MEMORY_TEXTURE &entry : D3D9SystemMemory.Textures)
        if (entry.Used) D3D9_ReleaseAndClear(&entry.Texture);
}

void Graphics_D3D9_SystemMemoryPool_RecreateObjects()
{
    // Entries that still have an object are skipped, so a repeated call does not replace or leak
    // one.
    for (D3D9_SYSTEM_MEMORY_SURFACE &entry : D3D9SystemMemory.Surfaces)
        if (entry.Used && !entry.Surface) Graphics_D3D9_SystemMemoryPool_CreateSurfaceObject(&entry);
    for (D3D9_SYSTEM_MEMORY_TEXTURE &entry : D3D9SystemMemory.Textures)
        if (entry.Used && !entry.Texture) Graphics_D3D9_SystemMemoryPool_CreateTextureObject(&entry);
}

int Graphics_D3D9_SystemMemoryPool_WaitSurface(int width, int height, D3DFORMAT format, int loaderThread)
{
    for (;;) {
        const int index = Graphics_D3D9_SystemMemoryPool_GetSurface(width, height, format, loaderThread);
        if (index >= 0) return index;
        // A failed get with CreationFailed clear means that the pool is full of entries in use or
        // that the key has reached its limit, and a release can change both. The loop has no time
        // limit: it ends with an index, a failed creation, an invalid device or a nonzero result
        // of the message pump.
        if (CreationFailed || !D3D9_IsDeviceValid()) return -1;
        if (System_PumpMessages() != 0) return -1;
        Thread_SleepMs(1);
    }
}

int Graphics_D3D9_SystemMemoryPool_WaitTextureForPiece(const GRAPH_IMAGE *image, const GRAPH_TEXTURE_PIECE *piece)
{
    for (;;) {
        // The 0 asks for direct access to the pool, so this has to run on the main thread.
        const int index = Graphics_D3D9_SystemMemoryPool_GetTextureForPiece(image, piece, 0);
        if (index >= 0) return index;
        if (CreationFailed || !D3D9_IsDeviceValid()) return -1;
        if (System_PumpMessages() != 0) return -1;
        Thread_SleepMs(1);
    }
}
