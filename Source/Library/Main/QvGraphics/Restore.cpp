// Restoring graphs after a device rebuild: the new device's textures are empty, so either the
// application's restore function refills them or every graph is loaded again from its kept source.
// Graphs divided from one file share one load of it.
#include "QvGraphics.h"

#include "QvChar.h"
#include "QvFont.h"
#include "QvLog.h"
#include "Windows/QvSystemWin.h"

namespace {

// Graphics_RunRestoreProcedure runs the registered callback, or Graphics_ReloadAllGraphs when
// there is none, and then restores the fonts. The reload walks the graph handle table twice: it
// first clears the Restored mark on the images, then gets a picture for each graph that has a
// source and transfers it into the graph's image. File and memory pictures pass through one
// ReloadCache each. A cache holds only its last picture, so a load is shared only while graphs
// with the same source follow one another in the table.
QV_DEVICE_RESTORE_CALLBACK RestoreCallback;

// Stored when null is registered, so HasGraphRestoreCallback answers 1 from then on, even though
// the built-in reload is what runs.
void ReloadAllGraphsCallback() { Graphics_ReloadAllGraphs(); }

// The pictures of the last load of one kind (file or memory), with what they were loaded from.
struct ReloadCache {
    int Valid;    // a load was tried
    int Loaded;   // and gave a picture
    int Result;   // 0 with an alpha picture, 1 without
    const wchar_t *FileName;
    const void *MemImage, *AlphaMemImage;
    int MemImageSize, AlphaMemImageSize;
    int Premultiply, NoColorKey, Mirror;
    BASE_IMAGE Image, AlphaImage;
};

// AlphaImage holds a picture only when Result is 0, so it is released only then. The reset clears
// Loaded, which makes a second call harmless.
void ReleaseCache(ReloadCache *cache)
{
    if (cache->Loaded) {
        ReleaseBaseImage(&cache->Image);
        if (cache->Result == 0) ReleaseBaseImage(&cache->AlphaImage);
    }
    *cache = ReloadCache();
}

// These options change the pixels a load gives, so the same file with another Mirror value counts
// as a different picture.
int SameOptions(const ReloadCache &cache, const GRAPH_SOURCE *source)
{
    return cache.Premultiply == source->Premultiply && cache.NoColorKey == source->NoColorKey &&
           cache.Mirror == source->Mirror;
}

// Loads the source's picture into the cache unless the cache holds it already; 0 when it is there.
int LoadIntoCache(ReloadCache *cache, const GRAPH_SOURCE *source, int fromMemory)
{
    // Memory sources match by address and size, not by content. A failed load leaves Loaded at 0,
    // so the next graph with that source tries again.
    const int same = cache->Valid && cache->Loaded && SameOptions(*cache, source) &&
                     (fromMemory ? cache->MemImage == source->MemImage && cache->MemImageSize == source->MemImageSize &&
                                       cache->AlphaMemImage == source->AlphaMemImage &&
                                       cache->AlphaMemImageSize == source->AlphaMemImageSize
                                 : WideStringCompare(cache->FileName, source->FileName) == 0);
    if (same) return 0;
    // The old picture has to go before the fields below are overwritten, because ReleaseCache
    // decides from Loaded and Result what to free.
    ReleaseCache(cache);
    cache->Valid = 1;
    // Only the pointers are kept, so the sources must outlive the cache.
    cache->FileName = source->FileName;
    cache->MemImage = source->MemImage;
    cache->MemImageSize = source->MemImageSize;
    cache->AlphaMemImage = source->AlphaMemImage;
    cache->AlphaMemImageSize = source->AlphaMemImageSize;
    cache->Premultiply = source->Premultiply;
    cache->NoColorKey = source->NoColorKey;
    cache->Mirror = source->Mirror;
    GRAPH_LOAD_SETTINGS settings;
    Graphics_InitGraphLoadSettings(&settings);
    settings.LoadParam.premultiply = source->Premultiply;
    // A mirrored graph was made from the mirrored picture: its positions are in that picture.
    const int result = LoadBaseImageAndAlpha(
        &settings.LoadParam, fromMemory ? nullptr : source->FileName, source->MemImage,
        (size_t)(source->MemImageSize > 0 ? source->MemImageSize : 0), fromMemory, source->AlphaMemImage,
        (size_t)(source->AlphaMemImageSize > 0 ? source->AlphaMemImageSize : 0), fromMemory ? 1 : 0, &cache->Image,
        &cache->AlphaImage, source->Mirror, source->NoColorKey);
    // Loaded is still 0 here, so a later ReleaseCache leaves the two images alone.
    if (result < 0) return -1;
    cache->Loaded = 1;
    cache->Result = result;
    return 0;
}

} // namespace

int RegisterDeviceRestoreCallback(QV_DEVICE_RESTORE_CALLBACK callback)
{
    RestoreCallback = callback ? callback : ReloadAllGraphsCallback;
    return 0;
}

int HasGraphRestoreCallback() { return RestoreCallback ? 1 : 0; }

int Graphics_RunRestoreProcedure()
{
    // Asynchronous loading is off for the whole procedure, including loads made by the
    // application's callback, and the earlier setting is put back at the end.
    const int async = GetUseASyncLoadFlag();
    SetUseASyncLoadFlag(0);
    if (RestoreCallback) RestoreCallback();
    else Graphics_ReloadAllGraphs();
    Font_RestoreAllHandles();
    SetUseASyncLoadFlag(async);
    return 0;
}

int Graphics_ReloadAllGraphs()
{
    Log_WriteUTF16(L"グラフィックを復帰します\n");
    const HANDLE_MANAGE &manage = HandleManageTable[QV_HANDLETYPE_GRAPH];
    if (manage.Registered && manage.Count > 0) {
        // Graphs can share an image, so the marks are cleared in a pass of their own. Clearing
        // them in the loop below would wipe a mark just set through another graph.
        for (int index = manage.LowestIndex; index <= manage.HighestIndex; ++index)
            if (const GRAPH_RECORD *graph = reinterpret_cast<const GRAPH_RECORD *>(manage.Slots[index]))
                if (graph->Image) graph->Image->Restored = 0;
    }
    // With separate caches, a memory graph between two graphs of one file does not push the file's
    // picture out.
    ReloadCache fileCache = {}, memoryCache = {};
    for (int index = manage.LowestIndex; manage.Registered && manage.Count > 0 && index <= manage.HighestIndex; ++index) {
        const GRAPH_RECORD *graph = reinterpret_cast<const GRAPH_RECORD *>(manage.Slots[index]);
        // A graph without a source has nothing to be loaded from and is left as it is. An image
        // already marked was filled completely through another graph.
        if (!graph || !graph->Source || !graph->Image || graph->Image->Restored) continue;
        const GRAPH_SOURCE *source = graph->Source;
        const int handle = graph->Info.Handle;
        const BASE_IMAGE *color = nullptr, *alpha = nullptr;
        if (source->FileName) {
            if (LoadIntoCache(&fileCache, source, 0) < 0) {
                Log_PrintfUTF16(L"Image File Load Error : %s", source->FileName);
                // One failed source does not stop the pass; the remaining graphs are still
                // restored.
                continue;
            }
            color = &fileCache.Image;
            alpha = fileCache.Result == 0 ? &fileCache.AlphaImage : nullptr;
        } else if (source->MemImage) {
            if (LoadIntoCache(&memoryCache, source, 1) < 0) {
                Log_WriteUTF16(L"メモリからの画像データのローができませんでした\n");
                continue;
            }
            color = &memoryCache.Image;
            alpha = memoryCache.Result == 0 ? &memoryCache.AlphaImage : nullptr;
        } else if (source->Image) {
            // This picture belongs to the source, so it bypasses the caches and is not released
            // here.
            color = source->Image;
            alpha = source->AlphaImage;
        } else {
            continue;
        }
        GRAPH_IMAGE *image = graph->Image;
        const int colorKey = source->NoColorKey ? 0 : 1;
        // For these format indexes the whole image is transferred at once from position 0, 0, and
        // the mark makes other graphs on it skip the work. Otherwise each graph transfers its own
        // part from SourceX, SourceY: four neighbouring graphs cut from one file cause one load
        // and four transfers.
        if (image->TextureFormatIndex >= 12 && image->TextureFormatIndex <= 18) {
            const RECT rect = {0, 0, image->Width, image->Height};
            Graphics_TransferBaseImageToGraph(&rect, 0, 0, handle, color, alpha, 0, 0, 1, nullptr);
            image->Restored = 1;
        } else {
            Graphics_TransferBaseImageToGraphAt(color, alpha, graph->SourceX, graph->SourceY, handle, colorKey, nullptr);
        }
    }
    ReleaseCache(&fileCache);
    ReleaseCache(&memoryCache);
    Log_WriteUTF16(L"グラフィックの復帰が完了しました\n");
    return 0;
}
