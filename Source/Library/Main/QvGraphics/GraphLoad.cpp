// Loading pictures into graphs: a load request from a file, a memory image, a bitmap or base images,
// into one graph or a set of divided graphs, at once or as a job on the loader threads (the handle is
// usable at once and valid once the job ran); the colour-key options; the white default graph.
#include "QvGraphics.h"
#include "QvGraphics/LoadJob.h"

#include "QvBase.h"
#include "QvChar.h"
#include "QvLog.h"
#include "QvMath.h"
#include "QvMemory.h"
#include "Windows/QvSystemWin.h"

#include <initializer_list>

namespace {

// Counted in wchar_t units, not bytes. ToFullPath hands File_ToFullPath the size in bytes and
// WideStringCopyBounded the size in units, so each buffer given to it must hold this many units.
constexpr int kFullPathUnits = 1024;

GRAPHICS_LOADER_CONTEXT const kLoaderThread = reinterpret_cast<void *>(1);

// A null path counts as an empty one, which callers that log after a memory load depend on. When
// the path cannot be completed, the text is copied as it was given, so the message still has
// something to show.
void ToFullPath(const wchar_t *path, wchar_t *out)
{
    if (File_ToFullPath(path ? path : L"", out, kFullPathUnits * sizeof(wchar_t), nullptr) < 0)
        WideStringCopyBounded(out, kFullPathUnits, path ? path : L"");
}

// The ARGB8 form of a picture, for reading pixels of any format; *made is set when it was converted.
int ReadableARGB8(const BASE_IMAGE *image, BASE_IMAGE *out, int *made)
{
    *made = 0;
    // The plain case shares the caller's pixels: only the struct is copied, and *made stays 0 so
    // that nobody releases them through the copy.
    if (BaseImage_IsExactARGB8(&image->format) && image->format.formatCode == QV_BASEIMAGE_FORMAT_NORMAL) {
        *out = *image;
        return 0;
    }
    // Decoding works on a copy of the struct, which leaves the caller's picture with its own
    // format and pixels.
    BASE_IMAGE source = *image;
    if (source.format.formatCode != QV_BASEIMAGE_FORMAT_NORMAL && DecompressBaseImageDXT(&source, 0) < 0) return -1;
    // A changed pixel pointer is the sign that decoding gave the copy a buffer of its own. Only
    // then may it be released here; otherwise the pixels are still the caller's.
    const int decompressed = source.pixels != image->pixels;
    if (AllocBaseImageARGB8(image->width, image->height, out) < 0) {
        if (decompressed) ReleaseBaseImage(&source);
        return -1;
    }
    // The copy does the format conversion, because the target is ARGB8 whatever the source is. If
    // it fails the target is released at once and *made stays 0, so the caller has nothing to
    // clean up.
    const int copied = CopyBaseImage(0, 0, &source, out);
    if (decompressed) ReleaseBaseImage(&source);
    if (copied < 0) {
        ReleaseBaseImage(out);
        return -1;
    }
    *made = 1;
    return 0;
}

// The colour-key fringe: an ARGB8 copy in which transparent pixels have alpha 0 and take the colour of
// an opaque neighbour, so that filtering at sprite edges does not bleed the key colour in.
int MakeFringeCopy(const BASE_IMAGE *image, uint32_t key, BASE_IMAGE *out)
{
    BASE_IMAGE source;
    int madeSource;
    if (ReadableARGB8(image, &source, &madeSource) < 0) return -1;
    if (AllocBaseImageARGB8(image->width, image->height, out) < 0) {
        if (madeSource) ReleaseBaseImage(&source);
        return -1;
    }
    // Taken from the original picture's format, since the ARGB8 copy has an alpha byte in any
    // case. Without alpha in the original, pixels that are not the key are forced opaque:
    // 0x00123456 becomes 0xFF123456.
    const int hasAlpha = image->format.alphaWidth != 0;
    const int width = image->width, height = image->height;
    auto at = [](const BASE_IMAGE *im, int x, int y) {
        return reinterpret_cast<uint32_t *>(im->pixels + (intptr_t)y * im->pitch) + x;
    };
    // Only the low 24 bits are compared, so alpha in the pixel or in the key plays no part: with
    // key 0x00FF00 both 0xFF00FF00 and 0x0000FF00 match, and both are written as 0x0000FF00.
    auto keyed = [&](int x, int y) { return (*at(&source, x, y) & 0xFFFFFF) == (key & 0xFFFFFF); };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const uint32_t pixel = *at(&source, x, y);
            *at(out, x, y) = keyed(x, y) ? pixel & 0xFFFFFF : hasAlpha ? pixel : pixel | 0xFF000000u;
        }
    }
    // The second pass tests and reads the source but writes to the copy, so a pixel coloured here
    // never passes its colour on and the fringe is one pixel wide. Where a key pixel has several
    // neighbours of other colours, the last one scanned wins: below, then right, then left, then
    // above. Diagonal neighbours do not count.
    static const int offsets[4][2] = {{-1, 0}, {0, -1}, {1, 0}, {0, 1}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (keyed(x, y)) continue;
            // Dropping the alpha byte keeps the recoloured key pixel at alpha 0; only its colour
            // changes, not its transparency.
            const uint32_t color = *at(&source, x, y) & 0xFFFFFF;
            for (const auto &offset : offsets) {
                const int nx = x + offset[0], ny = y + offset[1];
                if (nx >= 0 && ny >= 0 && nx < width && ny < height && keyed(nx, ny)) *at(out, nx, ny) = color;
            }
        }
    }
    if (madeSource) ReleaseBaseImage(&source);
    return 0;
}

// Lowers the pending counts of a divided load's handles (its base handle included when live).
void LowerDivCounts(const GRAPH_LOAD_REQUEST *request)
{
    // The base handle is -1 on a reload, and piece handles can be negative when creating them
    // stopped half way; both are skipped.
    if (request->BaseGraph >= 0) Handle_DecrementAsyncCount(request->BaseGraph);
    for (int i = 0; i < request->DivTotal; ++i)
        if (request->DivHandles[i] >= 0) Handle_DecrementAsyncCount(request->DivHandles[i]);
}

// Works on the array in the request, which for a direct load is the caller's own. Each entry ends
// as -1, so no deleted handle is left behind in it.
void DeleteDivHandles(GRAPH_LOAD_REQUEST *request)
{
    for (int i = 0; i < request->DivTotal; ++i) {
        if (request->DivHandles[i] >= 0) Handle_Delete(request->DivHandles[i]);
        request->DivHandles[i] = -1;
    }
}

// Queues a load job into the given handles: the request, then what its pointers point at.
int QueueLoadJob(const GRAPH_LOAD_REQUEST *request, const wchar_t *fullPath, ASYNC_LOAD_JOB_FUNCTION body,
                 const int *handles, int handleCount)
{
    // The order of packing is a contract with UnpackLoadJob, which must read the blocks back in
    // the same sequence. Only the structs, the path and the handle array are copied: the bytes
    // behind MemImage and AlphaMemImage and the pixels of the base images are still the caller's,
    // and must stay valid until the job has run.
    return Graphics_QueueLoadJob(body, handles, handleCount, [&](void *block, int *position) {
        // The request goes first because its pointers, though stale by the time the job runs, tell
        // the unpacking side which optional blocks follow.
        PackASyncParamStruct(block, position, request, (int)sizeof *request);
        PackASyncParamString(block, position, fullPath);
        // The job gets its own list of the pieces, so the caller's array may go out of scope as
        // soon as the load call returns.
        if (request->DivHandles)
            PackASyncParamStruct(block, position, request->DivHandles, request->DivTotal * (int)sizeof(int));
        if (request->Image) PackASyncParamStruct(block, position, request->Image, (int)sizeof(BASE_IMAGE));
        if (request->AlphaImage) PackASyncParamStruct(block, position, request->AlphaImage, (int)sizeof(BASE_IMAGE));
    });
}

// A job's request with its pointers set to the job's own copies (images into the given storage).
struct UnpackedRequest {
    // After unpacking, its image pointers lead to the two members below. The whole struct must
    // therefore stay where it is while the request is in use; a copy would still point into the
    // first one.
    GRAPH_LOAD_REQUEST Request;
    BASE_IMAGE Image, AlphaImage;
};

// Mirrors the packing in QueueLoadJob step by step. Each optional pointer is first tested with the
// value the caller had, then replaced by the address of the job's copy; skipping or swapping a
// step would misread all the blocks after it.
void UnpackLoadJob(ASYNC_LOAD_JOB *job, UnpackedRequest *out)
{
    int position = 0;
    CopyBytesForward(&out->Request, UnpackASyncParamStruct(job->parameters, &position), sizeof out->Request);
    GRAPH_LOAD_REQUEST &request = out->Request;
    request.FileName = UnpackASyncParamString(job->parameters, &position);
    // The array stays inside the job's parameter block instead of being copied out, so it is
    // usable only as long as the job is. The cast drops const because the request's field is
    // writable.
    if (request.DivHandles)
        request.DivHandles = static_cast<int *>(const_cast<void *>(UnpackASyncParamStruct(job->parameters, &position)));
    if (request.Image) {
        CopyBytesForward(&out->Image, UnpackASyncParamStruct(job->parameters, &position), sizeof out->Image);
        request.Image = &out->Image;
    }
    if (request.AlphaImage) {
        CopyBytesForward(&out->AlphaImage, UnpackASyncParamStruct(job->parameters, &position), sizeof out->AlphaImage);
        request.AlphaImage = &out->AlphaImage;
    }
}

void LoadGraphJob(ASYNC_LOAD_JOB *job)
{
    UnpackedRequest unpacked;
    UnpackLoadJob(job, &unpacked);
    GRAPH_LOAD_REQUEST &request = unpacked.Request;
    // The job itself serves as the context. Being non-null, it tells the functions below that they
    // are on a loader thread, which skips the wait for an inactive window and the row-wise path.
    const int result = Graphics_LoadGraph_Run(&request, job);
    // A reload ends as a success even when it failed: the graph was valid before the job, and must
    // not be treated like a new graph whose picture never arrived.
    Handle_EndLoad(request.Graph, result >= 0 || request.Reload);
}

void LoadDivGraphJob(ASYNC_LOAD_JOB *job)
{
    UnpackedRequest unpacked;
    UnpackLoadJob(job, &unpacked);
    GRAPH_LOAD_REQUEST &request = unpacked.Request;
    const int result = Graphics_LoadDivGraph_Run(&request, job);
    // The pieces of a reload existed before the job and stay whatever the result, so only their
    // pending counts are lowered. There is no base graph in this case.
    if (request.Reload) {
        LowerDivCounts(&request);
        return;
    }
    // The whole picture's graph goes before the pieces can be seen, and failed pieces go marked.
    Handle_EndLoad(request.BaseGraph, 0);
    for (int i = 0; i < request.DivTotal; ++i)
        if (request.DivHandles[i] >= 0) Handle_EndLoad(request.DivHandles[i], result >= 0);
}

// Everything is zeroed first, because the loading code picks its source by which pointers are
// non-null: a caller sets only the ones it has, and the rest must read as absent.
void InitRequest(GRAPH_LOAD_REQUEST *request, const GRAPH_LOAD_SETTINGS *settings, int reload, int graph,
                 int reserved, int mirror)
{
    FillBytes(request, 0, sizeof *request);
    request->Settings = *settings;
    request->Reload = reload;
    // A new load has no handle until a Start function creates it; a graph number passed along with
    // reload 0 is ignored.
    request->Graph = reload ? graph : -1;
    // Zeroing is not enough here, since handle tests use >= 0 and a 0 would pass for a live graph.
    request->BaseGraph = -1;
    request->Reserved = reserved;
    request->Mirror = mirror;
}

// A sequential JPEG loaded on the main thread goes into its new graph a few rows at a time, straight
// from the decoder (in the texture's own layout where the back end can take it so), instead of through
// a decoded picture of its own (the 6 MB of a 1920x1080 picture, written and read again, then
// converted). What the row-wise path does not cover takes the whole picture:
// an alpha picture, mirroring, the colour-key settings that read the picture, premultiplying, reloads
// and the loader threads. 1 when the load is not taken here.
int LoadGraphByRows(const GRAPH_LOAD_REQUEST *request, GRAPHICS_LOADER_CONTEXT context)
{
    const GRAPH_LOAD_SETTINGS &settings = request->Settings;
    const int fromMemory = request->FileName == nullptr;
    // Requests made from a bitmap or a base image leave here too: with no file name they count as
    // memory loads, and their MemImage is null. The size test also makes the later cast to size_t
    // sound.
    if (context || request->Reload || request->Mirror == 1 || request->AlphaMemImage || settings.ColorKeyFromPicture ||
        (settings.ColorKeyFringe && !settings.NoColorKey) || settings.LoadParam.premultiply ||
        (fromMemory && (!request->MemImage || request->MemImageSize <= 0)))
        return 1;
    if (!fromMemory && !settings.Create.SkipAlphaFile) {
        wchar_t alphaPath[1536];
        const FILE_ACCESS_FUNCTIONS &files = settings.LoadParam.fileAccess;
        if (!files.Open || MakeAlphaImageFileName(request->FileName, alphaPath, sizeof alphaPath) < 0) return 1;
        // The alpha picture is only probed for: if its file opens, it is closed again and the
        // whole-picture path loads both. Memory loads have no file name to derive one from, so
        // they skip this.
        if (const uintptr_t alphaFile = files.Open(alphaPath, 0, 1, 0)) {
            files.Close(alphaFile);
            return 1;
        }
    }
    BASE_IMAGE_ROWS *rows = nullptr;
    // Up to this point the graph has not been touched, so any refusal can still return 1 and let
    // the whole-picture path start afresh.
    if (OpenBaseImageRows(&settings.LoadParam, request->FileName, request->MemImage, (size_t)request->MemImageSize,
                          fromMemory, &rows) != 0)
        return 1;
    // A copy of the decoder's picture header, so that updating the mask does not alter the
    // decoder's own. Setting up the graph reads only size, format, mip and face counts, so no
    // pixels are needed yet.
    BASE_IMAGE header = *BaseImageRows_Image(rows);
    UpdateColorFormatUnusedMask(&header.format);
    int result = Graphics_SetupGraphFromBaseImage(&settings.Create, request->Graph, &header, nullptr, request->Reserved,
                                                  nullptr);
    if (result >= 0) result = Graphics_TransferRowsToGraph(rows, request->Graph, settings.NoColorKey ? 0 : 1);
    CloseBaseImageRows(rows);
    // From here a failure is final and gives -1, not 1, because the graph may already have been
    // set up or partly filled.
    if (result < 0) return -1;
    Graphics_KeepGraphSource(settings.NoRestore, request->Graph, request->FileName, nullptr, nullptr, nullptr,
                             request->MemImage, request->MemImageSize, nullptr, 0, nullptr, nullptr, request->Mirror,
                             settings.LoadParam.premultiply, settings.NoColorKey, -1, nullptr);
    return 0;
}

// Holds -1 while there is no such graph. Deleting the graph resets it through
// Handle_SetResetOnDelete, after which the next request builds a new one.
int WhiteDefaultGraph = -1;

} // namespace

// ---- Building and starting loads ----

int LoadGraphFromBaseImageBase(const GRAPH_LOAD_SETTINGS *settings, int reload, int graph, BASE_IMAGE *image,
                               BASE_IMAGE *alphaImage, int reserved, int mirror, int async,
                               GRAPHICS_LOADER_CONTEXT context)
{
    if (!image) return -1;
    GRAPH_LOAD_REQUEST request;
    InitRequest(&request, settings, reload, graph, reserved, mirror);
    // With async set, the job copies this struct but not the pixels behind it, so they must
    // outlive the load. With mirror set to 1, the pixels are also flipped in place during the load
    // and flipped back at its end.
    request.Image = image;
    request.AlphaImage = alphaImage;
    return Graphics_LoadGraph_Start(&request, async, context);
}

int LoadGraphFromMemImageBase(const GRAPH_LOAD_SETTINGS *settings, int reload, int graph, const void *memImage,
                              int size, const void *alphaMemImage, int alphaSize, int reserved, int mirror, int async)
{
    if (!memImage || size <= 0) return -1;
    GRAPH_LOAD_REQUEST request;
    InitRequest(&request, settings, reload, graph, reserved, mirror);
    request.MemImage = memImage;
    request.MemImageSize = size;
    request.AlphaMemImage = alphaMemImage;
    // The size is taken only together with its pointer, so a stray size without alpha data cannot
    // reach the loader.
    request.AlphaMemImageSize = alphaMemImage ? alphaSize : 0;
    return Graphics_LoadGraph_Start(&request, async, nullptr);
}

int LoadGraphFromFileBase(const GRAPH_LOAD_SETTINGS *settings, int reload, int graph, const wchar_t *path,
                          int reserved, int mirror, int async)
{
    if (!path) return -1;
    GRAPH_LOAD_REQUEST request;
    InitRequest(&request, settings, reload, graph, reserved, mirror);
    request.FileName = path;
    return Graphics_LoadGraph_Start(&request, async, nullptr);
}

int Graphics_LoadDivGraphWithSettings(const GRAPH_LOAD_SETTINGS *settings, int reload, const wchar_t *path,
                                      const void *memImage, int size, int total, int across, int down, int useFloat,
                                      int width, float widthF, int height, float heightF, int *handles, int reserved,
                                      int mirror, const void *alphaMemImage, int alphaSize, int async,
                                      GRAPHICS_LOADER_CONTEXT context)
{
    // Bad arguments are refused before any handle is made, so on this return the caller's array
    // has not been written to.
    if (!handles || total < 1 || across < 1 || down < 1 || width < 1 || height < 1) return -1;
    if (!path && (!memImage || size <= 0)) return -1;
    GRAPH_LOAD_REQUEST request;
    InitRequest(&request, settings, reload, -1, reserved, mirror);
    request.FileName = path;
    // A path wins over a memory image when both are given; the memory fields are cleared so that
    // later code sees a single source.
    request.MemImage = path ? nullptr : memImage;
    request.MemImageSize = path ? 0 : size;
    request.AlphaMemImage = alphaMemImage;
    request.AlphaMemImageSize = alphaMemImage ? alphaSize : 0;
    request.DivTotal = total;
    request.DivAcross = across;
    request.DivDown = down;
    request.DivFloat = useFloat;
    request.DivWidth = width;
    request.DivWidthF = widthF;
    request.DivHeight = height;
    request.DivHeightF = heightF;
    request.DivHandles = handles;
    return Graphics_LoadDivGraph_Start(&request, async, context);
}

// Creates or checks the handle, then queues the load or runs it at once. A new load returns its
// handle and a reload returns 0; both return -1 on failure. For a queued load the return only says
// that the job was accepted, as the picture may still fail later.
int Graphics_LoadGraph_Start(GRAPH_LOAD_REQUEST *request, int async, GRAPHICS_LOADER_CONTEXT context)
{
    if (!context) Graphics_WaitIfInactive();
    if (request->Reload) {
        if (!Graphics_GetGraphRecord(request->Graph, context)) return -1;
        // On a loader thread the pending count is held while the load runs. A new handle is
        // created with the matching flag, so a single decrement at the end balances both cases.
        if (context) Handle_IncrementAsyncCount(request->Graph, -1);
    } else {
        request->Graph = Handle_Create(QV_HANDLETYPE_GRAPH, context != nullptr, -1);
        if (request->Graph < 0) return -1;
    }
    const int resultHandle = request->Reload ? 0 : request->Graph;
    if (async && !context) {
        wchar_t fullPath[kFullPathUnits];
        if (request->FileName) ToFullPath(request->FileName, fullPath);
        // The job is given a full path, so that a relative name still means the same file if the
        // current directory changes before the job runs. If queueing fails, the load is not tried
        // at once but falls through to the clean-up below.
        if (QueueLoadJob(request, request->FileName ? fullPath : nullptr, LoadGraphJob, &request->Graph, 1) == 0)
            return resultHandle;
    } else if (Graphics_LoadGraph_Run(request, context) >= 0) {
        if (context) Handle_DecrementAsyncCount(request->Graph);
        return resultHandle;
    }
    if (context) Handle_DecrementAsyncCount(request->Graph);
    // Only a handle made by this call is deleted. The graph of a failed reload belongs to the
    // caller and survives.
    if (!request->Reload) {
        Handle_Delete(request->Graph);
        request->Graph = -1;
    }
    return -1;
}

// Runs the divided load through one extra graph: the base graph receives the whole picture, and
// each piece becomes a rectangle of it. Returns 0 on success; a failed new load leaves every entry
// of the handle array at -1.
int Graphics_LoadDivGraph_Start(GRAPH_LOAD_REQUEST *request, int async, GRAPHICS_LOADER_CONTEXT context)
{
    if (!context) Graphics_WaitIfInactive();
    if (request->DivTotal < 1 || !request->DivHandles) return -1;
    request->BaseGraph = -1;
    int *handles = request->DivHandles;
    const int total = request->DivTotal;
    bool ready = true;
    if (request->Reload) {
        // All pieces are checked before any count is raised, so this early return has nothing to
        // undo.
        for (int i = 0; i < total; ++i)
            if (!Graphics_GetGraphRecord(handles[i], context)) return -1;
        if (context)
            for (int i = 0; i < total; ++i) Handle_IncrementAsyncCount(handles[i], -1);
    } else {
        // Filling the array with -1 first makes a partial failure easy to clean up: if the third
        // of four handles cannot be made, the last two entries are negative and only the first two
        // are deleted.
        for (int i = 0; i < total; ++i) handles[i] = -1;
        for (int i = 0; i < total && ready; ++i) {
            handles[i] = Handle_Create(QV_HANDLETYPE_GRAPH, context != nullptr, -1);
            ready = handles[i] >= 0;
        }
        if (ready) {
            request->BaseGraph = Handle_Create(QV_HANDLETYPE_GRAPH, context != nullptr, -1);
            ready = request->BaseGraph >= 0;
        }
    }
    if (ready && async && !context) {
        wchar_t fullPath[kFullPathUnits];
        if (request->FileName) ToFullPath(request->FileName, fullPath);
        // Every piece and the base graph are marked before the job can run.
        int *marked = static_cast<int *>(QV_ALLOC((static_cast<size_t>(total) + 1) * sizeof(int)));
        // Starts as a failure, so running out of memory for the list is handled the same way as a
        // queue that refused the job.
        int queued = -1;
        if (marked) {
            CopyBytesForward(marked, handles, static_cast<size_t>(total) * sizeof(int));
            marked[total] = request->BaseGraph;
            queued = QueueLoadJob(request, request->FileName ? fullPath : nullptr, LoadDivGraphJob, marked, total + 1);
            QV_FREE(marked);
        }
        if (queued == 0) return 0;
    } else if (ready && Graphics_LoadDivGraph_Run(request, context) >= 0) {
        if (context) LowerDivCounts(request);
        // The base graph is deleted only after the pieces have been derived from it and the source
        // kept. A reload writes straight into the existing pieces and has none.
        if (!request->Reload) Handle_Delete(request->BaseGraph);
        return 0;
    }
    // Counts go down before the handles are deleted, since LowerDivCounts still needs the handle
    // values that DeleteDivHandles overwrites with -1.
    if (context) LowerDivCounts(request);
    if (request->Reload) return -1;
    DeleteDivHandles(request);
    if (request->BaseGraph >= 0) Handle_Delete(request->BaseGraph);
    request->BaseGraph = -1;
    return -1;
}

// Tries three ways in turn: row by row, then as a whole picture, then, for a new load from a file
// or memory, as a movie. The handle must exist already; on failure it is left to the caller to
// delete.
int Graphics_LoadGraph_Run(GRAPH_LOAD_REQUEST *request, GRAPHICS_LOADER_CONTEXT context)
{
    const int byRows = LoadGraphByRows(request, context);
    if (byRows != 1) return byRows;
    GRAPH_SOURCE_IMAGES images;
    Graphics_LoadGraphSourceImages(request, &images);
    const GRAPH_LOAD_SETTINGS &settings = request->Settings;
    if (images.Result >= 0) {
        const int result = Graphics_SetupGraphFromBaseImageEx(&settings, request->Reload, request->Graph, images.Image,
                                                              images.AlphaImage, request->Reserved, context);
        if (result >= 0)
            Graphics_KeepGraphSource(settings.NoRestore, request->Graph, request->FileName, nullptr, nullptr, nullptr,
                                     request->MemImage, request->MemImageSize, request->AlphaMemImage,
                                     request->AlphaMemImageSize, images.Image, images.AlphaImage, request->Mirror,
                                     settings.LoadParam.premultiply, settings.NoColorKey, -1, context);
        Graphics_ReleaseGraphSourceImages(request, &images);
        return result < 0 ? -1 : 0;
    }
    // A reload cannot turn a picture graph into a movie, and a bitmap or base image has no data a
    // movie player could open.
    if (request->Reload || (!request->FileName && !request->MemImage)) return -1;
    // A picture that its loader recognised and could not read is no movie: the movie players would
    // only be kept waiting on it. The load pipeline has logged it.
    if (images.Result == QV_IMAGE_LOAD_DAMAGED || images.Result == QV_IMAGE_LOAD_NO_MEMORY) return -1;
    if (request->FileName) {
        // Opened only to tell a missing file, which gets its own log message, from one that exists
        // but is not a picture.
        const uintptr_t file = settings.LoadParam.fileAccess.Open ? settings.LoadParam.fileAccess.Open(request->FileName, 0, 1, 0) : 0;
        if (!file) {
            wchar_t fullPath[kFullPathUnits];
            ToFullPath(request->FileName, fullPath);
            Log_PrintfUTF16(L"画像ファイル %s がありません", fullPath);
            return -1;
        }
        settings.LoadParam.fileAccess.Close(file);
    }
    if (Graphics_OpenMovieGraph(request, request->Graph, request->FileName, request->MemImage, request->MemImageSize,
                                request->Reserved, request->MovieMode, context) < 0)
        return -1;
    Graphics_FillGraph(request->Graph, 0, 0, 0, 0, context);
    return 0;
}

int Graphics_LoadDivGraph_Run(GRAPH_LOAD_REQUEST *request, GRAPHICS_LOADER_CONTEXT context)
{
    GRAPH_SOURCE_IMAGES images;
    Graphics_LoadGraphSourceImages(request, &images);
    wchar_t fullPath[kFullPathUnits];
    if (images.Result < 0) {
        if (request->FileName) {
            ToFullPath(request->FileName, fullPath);
            Log_PrintfUTF16(L"画像ファイル %s のロードに失敗しました", fullPath);
        }
        return -1;
    }
    const GRAPH_LOAD_SETTINGS &settings = request->Settings;
    const int result = CreateDivGraphFromGraphImage(
        &settings, request->Reload, request->BaseGraph, images.Image, images.AlphaImage, request->DivTotal,
        request->DivAcross, request->DivDown, request->DivFloat, request->DivWidth, request->DivWidthF,
        request->DivHeight, request->DivHeightF, request->DivHandles, request->Reserved, request->Mirror, context);
    if (result < 0) {
        // The name is null for a memory load; ToFullPath turns that into an empty text.
        ToFullPath(request->FileName, fullPath);
        Log_PrintfUTF16(L"画像ファイル %s の分割読み込みに失敗しました", fullPath);
    } else {
        // The source is kept once, with the first piece. The others pass no source of their own,
        // only the first piece's handle: with four pieces, 1 to 3 all refer to DivHandles[0].
        const int first = request->DivHandles[0];
        Graphics_KeepGraphSource(settings.NoRestore, first, request->FileName, nullptr, nullptr, nullptr,
                                 request->MemImage, request->MemImageSize, request->AlphaMemImage,
                                 request->AlphaMemImageSize, images.Image, images.AlphaImage, request->Mirror,
                                 settings.LoadParam.premultiply, settings.NoColorKey, -1, context);
        for (int i = 1; i < request->DivTotal; ++i)
            Graphics_KeepGraphSource(settings.NoRestore, request->DivHandles[i], nullptr, nullptr, nullptr, nullptr,
                                     nullptr, 0, nullptr, 0, nullptr, nullptr, request->Mirror,
                                     settings.LoadParam.premultiply, settings.NoColorKey, first, context);
    }
    Graphics_ReleaseGraphSourceImages(request, &images);
    return result < 0 ? -1 : 0;
}

// Picks the source in a fixed order: file or memory image, then bitmap, then base images. Loaded
// pictures live in the Storage of the output struct and its pointers lead there, so the struct
// must not be moved while in use. Each successful call needs Graphics_ReleaseGraphSourceImages
// afterwards.
int Graphics_LoadGraphSourceImages(const GRAPH_LOAD_REQUEST *request, GRAPH_SOURCE_IMAGES *out)
{
    FillBytes(out, 0, sizeof *out);
    out->Result = -1;
    const GRAPH_LOAD_SETTINGS &settings = request->Settings;
    BASE_IMAGE *color = &out->Storage[0], *alpha = &out->Storage[1];
    if (request->FileName || request->MemImage) {
        const int fromMemory = request->FileName == nullptr;
        BASE_IMAGE *alphaOut = fromMemory || !settings.Create.SkipAlphaFile ? alpha : nullptr;
        const int result = LoadBaseImageAndAlpha(&settings.LoadParam, request->FileName, request->MemImage,
                                                 (size_t)(request->MemImageSize > 0 ? request->MemImageSize : 0),
                                                 fromMemory, request->AlphaMemImage,
                                                 (size_t)(request->AlphaMemImageSize > 0 ? request->AlphaMemImageSize : 0),
                                                 fromMemory ? 1 : 0, color, alphaOut, 0, settings.NoColorKey);
        if (result < 0) {
            // The loader's own negative code is passed on, because Graphics_LoadGraph_Run uses it
            // to decide whether trying the data as a movie makes sense.
            out->Result = result;
            return -1;
        }
        out->Owned = 1;
        out->Result = result;
        out->Image = color;
        // A loader result of 0 means that a separate alpha picture came with the colour one; a
        // higher result means there is none.
        out->AlphaImage = result == 0 ? alpha : nullptr;
    } else if (request->BitmapInfo && request->BitmapBits) {
        if (CreateBaseImageFromBitmapInfo(request->BitmapInfo, request->BitmapBits, color, 1) < 0) return -1;
        out->AlphaImage = nullptr;
        if (request->AlphaBitmapInfo && request->AlphaBitmapBits) {
            if (CreateBaseImageFromBitmapInfo(request->AlphaBitmapInfo, request->AlphaBitmapBits, alpha, 1) < 0) {
                // Result is still -1 here, so the release function would do nothing; the colour
                // picture has to be freed on the spot.
                ReleaseBaseImage(color);
                return -1;
            }
            out->AlphaImage = alpha;
        }
        out->Owned = 1;
        out->Result = 1;
        out->Image = color;
    } else if (request->Image) {
        // These pictures are borrowed. Owned stays 0, which keeps the release function from
        // freeing the caller's memory.
        out->Image = request->Image;
        out->AlphaImage = request->AlphaImage;
        out->Result = 1;
    } else {
        return -1;
    }
    if (request->Mirror == 1) {
        // Colour and alpha are flipped alike so that they still match. For borrowed pictures this
        // changes the caller's pixels until the release.
        for (BASE_IMAGE *image : {out->Image, out->AlphaImage}) {
            if (!image) continue;
            // Blocks cannot be mirrored: pictures loaded here are decoded first.
            if (out->Owned && image->format.formatCode != QV_BASEIMAGE_FORMAT_NORMAL) DecompressBaseImageDXT(image, 1);
            FlipBaseImageHorizontal(image);
        }
    }
    return 0;
}

int Graphics_ReleaseGraphSourceImages(const GRAPH_LOAD_REQUEST *request, GRAPH_SOURCE_IMAGES *images)
{
    if (images->Result < 0) return 0;
    if (images->Owned) {
        if (images->Image) ReleaseBaseImage(images->Image);
        if (images->AlphaImage) ReleaseBaseImage(images->AlphaImage);
    } else if (request->Mirror == 1) {
        if (images->Image) FlipBaseImageHorizontal(images->Image);
        if (images->AlphaImage) FlipBaseImageHorizontal(images->AlphaImage);
    }
    // Turns a second call on the same struct into a no-op instead of a double release.
    images->Result = -1;
    return 0;
}

int BuildGraphFromBaseImage(BASE_IMAGE *image, BASE_IMAGE *alphaImage, int reserved, GRAPHICS_LOADER_CONTEXT context)
{
    if (!context) Graphics_WaitIfInactive();
    const int graph = Handle_Create(QV_HANDLETYPE_GRAPH, context != nullptr, -1);
    if (graph < 0) return -1;
    GRAPH_LOAD_SETTINGS settings;
    Graphics_InitGraphLoadSettings(&settings);
    settings.NoRestore = 1;
    const int result = Graphics_SetupGraphFromBaseImageEx(&settings, 0, graph, image, alphaImage, reserved, context);
    // Lowered as soon as the set-up is over, whatever its result, and before the handle may be
    // deleted.
    if (context) Handle_DecrementAsyncCount(graph);
    if (result < 0) {
        Handle_Delete(graph);
        return -1;
    }
    return graph;
}

// ---- Setting graphs up from pictures ----

int Graphics_SetupGraphFromBaseImage(const GRAPH_CREATE_PARAMS *params, int graph, const BASE_IMAGE *image,
                                     const BASE_IMAGE *alphaImage, int reserved, GRAPHICS_LOADER_CONTEXT context)
{
    // Gives the graph its size and format only; no pixels are transferred here. That is why the
    // row-wise path can call it with just a picture header.
    if (!GraphicsState.Initialized || !image) return -1;
    if (!context) Graphics_WaitIfInactive();
    if (alphaImage && (alphaImage->width != image->width || alphaImage->height != image->height)) return -1;
    GRAPH_CREATE_PARAMS made = *params;
    made.CubeMap = image->cubeFaceCount == 6;
    const COLOR_FORMAT &format = image->format;
    // The graph keeps a palette only for a plain picture with one byte per pixel and no separate
    // alpha picture. Without hardware drawing the palette must have no alpha either, so the same
    // 8-bit picture with alpha can be a palette graph in one mode and not in the other.
    const int palette = format.formatCode == QV_BASEIMAGE_FORMAT_NORMAL && format.channelCount == 0 &&
                        format.bytesPerPixel == 1 && (GraphicsState.Hardware || format.alphaWidth == 0) &&
                        !alphaImage && !made.NoPaletteTexture;
    // A picture that states its channels overrides the caller's parameters: four 16-bit float
    // channels give ChannelBits 16 and a channel count of 4, stored in the render target fields or
    // the ordinary ones as the graph requires.
    if (format.channelCount != 0 && format.channelBits != 0) {
        made.ChannelBits = format.channelBits;
        if (made.RenderTarget) {
            made.RenderTargetFloatChannels = format.isFloat;
            made.RenderTargetChannelCount = format.channelCount;
        } else {
            made.FloatChannels = format.isFloat;
            made.ChannelCount = format.channelCount;
        }
    }
    const int alpha = format.alphaWidth != 0 || alphaImage != nullptr;
    return Graphics_SetupGraphImage(&made, graph, image->width, image->height, reserved, alpha, palette, 8,
                                    format.formatCode, image->mipCount > 0 ? image->mipCount : -1, context) < 0
               ? -1
               : 0;
}

int Graphics_SetupGraphFromBaseImageEx(const GRAPH_LOAD_SETTINGS *settings, int reload, int graph,
                                       BASE_IMAGE *image, BASE_IMAGE *alphaImage, int reserved,
                                       GRAPHICS_LOADER_CONTEXT context)
{
    if (!image) return -1;
    GRAPH_CREATE_PARAMS params = settings->Create;
    BASE_IMAGE fringe;
    int madeFringe = 0;
    // The fringe copy is an extra: if it cannot be made, the load goes on with the picture as it
    // is. Reloads do not use it.
    if (!reload && settings->ColorKeyFringe && !settings->NoColorKey &&
        MakeFringeCopy(image, params.TransparentColor, &fringe) == 0) {
        image = &fringe;
        madeFringe = 1;
    }
    UpdateColorFormatUnusedMask(&image->format);
    if (alphaImage) UpdateColorFormatUnusedMask(&alphaImage->format);
    const int colorKey = settings->NoColorKey ? 0 : 1;
    int result;
    if (reload) {
        int width = 0, height = 0;
        GRAPH_RECORD *record = Graphics_GetGraphRecord(graph, context);
        // A reload writes into the graph's existing image, so the sizes must match exactly: a
        // 64x32 picture is refused for a 64x64 graph, and the old content stays.
        if (!record || !record->Image || GetGraphDimensions(graph, &width, &height) < 0 || width != image->width ||
            height != image->height ||
            (alphaImage && (alphaImage->width != image->width || alphaImage->height != image->height))) {
            result = -1;
        } else {
            if (settings->ColorKeyFromPicture)
                record->Image->TransparentColor = ReadBaseImagePixelARGB8(image, 0, 0) & 0xFFFFFF;
            result = Graphics_TransferBaseImageToGraphAt(image, alphaImage, 0, 0, graph, colorKey, context);
        }
    } else {
        // The key has to be in the parameters before the graph is set up from them; the transfer
        // that follows works on the finished graph.
        if (settings->ColorKeyFromPicture) params.TransparentColor = ReadBaseImagePixelARGB8(image, 0, 0) & 0xFFFFFF;
        result = Graphics_SetupGraphFromBaseImage(&params, graph, image, alphaImage, reserved, context);
        if (result >= 0) result = Graphics_TransferBaseImageToGraphAt(image, alphaImage, 0, 0, graph, colorKey, context);
    }
    if (madeFringe) ReleaseBaseImage(&fringe);
    return result < 0 ? -1 : 0;
}

int CreateDivGraphFromGraphImage(const GRAPH_LOAD_SETTINGS *settings, int reload, int baseGraph, BASE_IMAGE *image,
                                 BASE_IMAGE *alphaImage, int total, int across, int down, int useFloat, int width,
                                 float widthF, int height, float heightF, int *handles, int reserved, int mirror,
                                 GRAPHICS_LOADER_CONTEXT context)
{
    if (!image || !handles || total < 1 || across < 1 || width < 1 || height < 1) return -1;
    if (reload) {
        UpdateColorFormatUnusedMask(&image->format);
        if (alphaImage) UpdateColorFormatUnusedMask(&alphaImage->format);
        GRAPH_RECORD *first = Graphics_GetGraphRecord(handles[0], context);
        // The whole grid is checked before anything is written: 4 pieces of width 32 across need a
        // picture at least 128 wide.
        if (!first || !first->Image || across * width > image->width || down * height > image->height) return -1;
        if (alphaImage && (alphaImage->width != image->width || alphaImage->height != image->height)) return -1;
        if (settings->ColorKeyFromPicture)
            first->Image->TransparentColor = ReadBaseImagePixelARGB8(image, 0, 0) & 0xFFFFFF;
        return Graphics_TransferBaseImageToDivGraphs(image, alphaImage, total, across, down, useFloat, width, widthF,
                                                     height, heightF, handles, mirror, settings->NoColorKey ? 0 : 1,
                                                     context);
    }
    if (Graphics_SetupGraphFromBaseImageEx(settings, 0, baseGraph, image, alphaImage, reserved, context) < 0) return -1;
    int piece = 0;
    // The total ends the loop, not the number of rows: 5 pieces at 4 across put pieces 0 to 3 in
    // row 0 and piece 4 in row 1.
    for (int row = 0; piece < total; ++row) {
        // The mirrored picture has already been flipped, so the pieces are counted from the right
        // to keep their order: with 4 across and width 32, x runs 96, 64, 32, 0.
        int x = mirror == 1 ? (across - 1) * width : 0;
        float xf = mirror == 1 ? (float)(across - 1) * widthF : 0.0f;
        const int step = mirror == 1 ? -width : width;
        const float stepF = mirror == 1 ? -widthF : widthF;
        for (int column = 0; column < across && piece < total; ++column, ++piece, x += step, xf += stepF) {
            // Tested piece by piece, so a grid that is too large fails at the first piece outside:
            // in a picture 100 wide, a piece at x 96 with width 32 would need 128. Pieces derived
            // before that are left for the caller to delete.
            if (image->width < x + width || image->height < (row + 1) * height) {
                Log_WriteUTF16(L"グラフィックの分割に失敗しました。分割後の総サイズが分割元の画像よりも大きい指定になってしまっています。 in "
                               L"CreateDivGraphFromGraphImage\n");
                return -1;
            }
            if (Graphics_DeriveRectGraph(handles[piece], useFloat, x, xf, row * height, (float)row * heightF, width,
                                         widthF, height, heightF, baseGraph, context) < 0) {
                Log_WriteUTF16(L"グラフィックの分割に失敗しました in CreateDivGraphFromGraphImage\n");
                return -1;
            }
        }
    }
    return 0;
}

// ---- The white default graph ----

int Graphics_GetWhiteDefaultGraph()
{
    if (WhiteDefaultGraph > 0) return WhiteDefaultGraph;
    BASE_IMAGE white;
    if (AllocBaseImageARGB8(8, 8, &white) < 0) return -1;
    FillBytes(white.pixels, 0xFF, (size_t)white.pitch * (size_t)white.height);
    GRAPH_LOAD_SETTINGS settings;
    Graphics_InitGraphLoadSettings(&settings);
    Graphics_InitPlainGraphCreateParams(&settings.Create, 16, 1, 0);
    GRAPH_LOAD_REQUEST request;
    InitRequest(&request, &settings, 0, -1, 0, 0);
    request.Image = &white;
    // The handle is made here because Graphics_LoadGraph_Run is called directly and expects one;
    // the load is then finished before this function returns, even when asynchronous loading is
    // switched on.
    request.Graph = Handle_Create(QV_HANDLETYPE_GRAPH, 0, -1);
    WhiteDefaultGraph = -1;
    if (request.Graph >= 0) {
        if (Graphics_LoadGraph_Run(&request, nullptr) < 0) {
            Handle_Delete(request.Graph);
        } else {
            WhiteDefaultGraph = request.Graph;
            // The reset on delete keeps the cached number from going stale. Together with deletion
            // on a device reset, it means the graph is simply rebuilt by the next call that asks
            // for it.
            Handle_SetResetOnDelete(WhiteDefaultGraph, &WhiteDefaultGraph);
            SetGraphDeleteOnDeviceReset(WhiteDefaultGraph, 1);
        }
    }
    // The graph has its own copy by now. The run treated the picture as borrowed, so freeing it is
    // left to this function.
    ReleaseBaseImage(&white);
    return WhiteDefaultGraph;
}

// ---- Public calls ----

int LoadGraph(const wchar_t *path)
{
    // With asynchronous loading on, the handle comes back before the picture is there, and a
    // failure shows only later on the handle, not in the return value.
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    GRAPH_LOAD_SETTINGS settings;
    Graphics_InitGraphLoadSettings(&settings);
    return LoadGraphFromFileBase(&settings, 0, -1, path, 0, 0, GetUseASyncLoadFlag());
}

int LoadGraphFromMemImage(const void *image, int size)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    GRAPH_LOAD_SETTINGS settings;
    Graphics_InitGraphLoadSettings(&settings);
    // With asynchronous loading on, the memory image is not copied, so it must stay unchanged
    // until the load has ended.
    return LoadGraphFromMemImageBase(&settings, 0, -1, image, size, nullptr, 0, 0, 0, GetUseASyncLoadFlag());
}

int LoadDivGraph(const wchar_t *path, int total, int across, int down, int width, int height, int *handles)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    GRAPH_LOAD_SETTINGS settings;
    Graphics_InitGraphLoadSettings(&settings);
    // The float sizes are just the whole-number sizes converted, and the float flag is 0, so
    // pieces lie on whole pixels.
    return Graphics_LoadDivGraphWithSettings(&settings, 0, path, nullptr, 0, total, across, down, 0, width,
                                             (float)width, height, (float)height, handles, 0, 0, nullptr, 0,
                                             GetUseASyncLoadFlag(), nullptr);
}

int ReloadGraph(const wchar_t *path, int graph)
{
    if (!GraphicsState.Initialized) return Log_ReportNotRunning(__func__);
    GRAPH_LOAD_SETTINGS settings;
    Graphics_InitGraphLoadSettings(&settings);
    // Returns 0 on success, not the graph's handle. The new picture must have the size of the old
    // one.
    return LoadGraphFromFileBase(&settings, 1, graph, path, 0, 0, GetUseASyncLoadFlag());
}
