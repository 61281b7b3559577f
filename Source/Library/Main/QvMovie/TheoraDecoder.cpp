// The Ogg Theora decoder: opening over a stream, the three headers, the index built by one pass over
// the stream (pages, keyframes, time frame to data frame), moving the current frame, and closing.
#include "QvMovie.h"

#include "QvClaim.h"
#include "QvGraphics.h"
#include "QvLog.h"
#include "QvMemory.h"

#include <cstdint>
#include <cstring>

namespace {

// Grows a table by one step when index reaches its capacity; false when memory runs out.
template <class T> bool Reserve(T **table, int32_t *capacity, int64_t index)
{
    if (index < *capacity) return true;
    const int32_t grown = *capacity + THEORA_TABLE_STEP;
    T *bigger = static_cast<T *>(QV_REALLOC(*table, sizeof(T) * (size_t)grown));
    if (!bigger) return false;
    *table = bigger;
    *capacity = grown;
    return true;
}

int DamagedHeaders()
{
    Log_WriteUTF16(L"Theora ムービーのヘッダーが壊れているか途中で終わっています\n");
    return -1;
}

// 1, or -1 for a stream without a Theora track (nothing logged: no movie of the decoder's) or whose
// Theora headers are damaged.
int ReadHeaders(THEORA_DECODER *decoder)
{
    // The Theora track: the first beginning-of-stream page whose first packet is a Theora
    // identification header.
    bool found = false;
    while (!found) {
        if (TheoraMovie_BlockRead(decoder) == 0) break;
        while (ogg_sync_pageout(&decoder->Sync, &decoder->Page) > 0) {
            if (!ogg_page_bos(&decoder->Page)) {
                if (decoder->TheoraStreamMade) ogg_stream_pagein(&decoder->TheoraStream, &decoder->Page);
                found = true;
                break;
            }
            ogg_stream_state candidate;
            ogg_stream_init(&candidate, ogg_page_serialno(&decoder->Page));
            ogg_stream_pagein(&candidate, &decoder->Page);
            const bool packet = ogg_stream_packetout(&candidate, &decoder->Packet) == 1;
            if (packet && theora_decode_header(&decoder->TheoraInfo, &decoder->Comment, &decoder->Packet) >= 0) {
                if (decoder->TheoraStreamMade) ogg_stream_clear(&decoder->TheoraStream);
                decoder->TheoraStream = candidate;
                decoder->TheoraStreamMade = 1;
                decoder->HeaderCount = 1;
                found = true;
                break;
            }
            // Another track's page is passed over in silence; a Theora one whose fields libtheora
            // refuses (a zero frame rate, a picture outside its frame) is told.
            if (packet && decoder->Packet.bytes >= 7 && std::memcmp(decoder->Packet.packet, "\x80theora", 7) == 0)
                Log_WriteUTF16(L"Theora ムービーの識別ヘッダーが不正です\n");
            ogg_stream_clear(&candidate);
        }
    }
    if (!decoder->TheoraStreamMade) return -1;

    for (;;) {
        while (decoder->HeaderCount < 3) {
            const int result = ogg_stream_packetout(&decoder->TheoraStream, &decoder->Packet);
            if (result == 0) break;
            if (result < 0 || theora_decode_header(&decoder->TheoraInfo, &decoder->Comment, &decoder->Packet) < 0)
                return DamagedHeaders();
            ++decoder->HeaderCount;
        }
        // A file that ends with its headers is read to the index, which finds no frame in it.
        if (decoder->HeaderCount == 3) return 1;
        if (ogg_sync_pageout(&decoder->Sync, &decoder->Page) > 0) {
            ogg_stream_pagein(&decoder->TheoraStream, &decoder->Page);
        } else if (TheoraMovie_BlockRead(decoder) == 0) {
            return DamagedHeaders();
        }
    }
}

// What BuildIndex gives for a stream whose granule positions claim more time frames than it can hold.
constexpr int kIndexBeyondStream = -2;

// The stream's size in bytes (0 when it cannot be told); the stream is left at its start.
int64_t StreamBytes(const STREAM_FUNCTIONS *functions, uintptr_t stream)
{
    functions->seek(stream, 0, 2);
    const int64_t size = functions->tell(stream);
    functions->seek(stream, 0, 0);
    return size < 0 ? 0 : size;
}

// The most time frames a stream of the given size can hold. Every data frame takes at least a byte
// (its lacing value), and a granule position that runs ahead of the frames stands for frames the
// stream would have had to carry; a time line longer than the stream has bytes is not a movie's. The
// tables' 32-bit counts bound it too.
int64_t MostTimeFrames(int64_t streamBytes)
{
    const int64_t limit = INT32_MAX - THEORA_TABLE_STEP;
    return streamBytes < limit ? streamBytes : limit;
}

// The largest texture side of a Direct3D 11 device: no graph of a movie is larger, whatever draws it.
constexpr int64_t kLargestTextureSide = 16384;
// The decode thread's stock of pictures, all of one size, within what a 32-bit process can spare.
constexpr uint64_t kMostStockBytes = 512ull << 20;

// Whether the picture a header claims can be shown and held: the coded frame (which holds the
// picture) no wider or higher than a texture of the device, or of any device in software; its
// decoded planes within what the movie's bytes can hold (Claim::kMoviePictureExpansion) and, the
// stock's pictures together, within the address space. Logged when not: nothing has been sized from
// the header yet.
bool PictureHolds(const theora_info &info, int stockCount, int64_t streamBytes)
{
    const int64_t frameWidth = info.width, frameHeight = info.height;
    const int64_t pictureWidth = info.frame_width, pictureHeight = info.frame_height;
    const int64_t device = GraphicsState.Hardware ? GraphicsState.MaxTextureSize : 0;
    const int64_t side = device > 0 && device < kLargestTextureSide ? device : kLargestTextureSide;
    if (pictureWidth < 1 || pictureHeight < 1 || frameWidth > side || frameHeight > side) {
        Log_PrintfUTF16(L"Theora ムービーの画像サイズが不正です( 画像 %lld x %lld  フレーム %lld x %lld  一辺の上限 %lld )",
                        pictureWidth, pictureHeight, frameWidth, frameHeight, side);
        return false;
    }
    // Chroma planes: halved across in 4:2:0 and 4:2:2, down in 4:2:0.
    const int across = info.pixelformat == OC_PF_444 ? 0 : 1, down = info.pixelformat == OC_PF_420 ? 1 : 0;
    const uint64_t planeBytes = Claim::Add(Claim::Mul(frameWidth, frameHeight),
                                           Claim::Mul(2, frameWidth >> across, frameHeight >> down));
    if (!Claim::Holds(planeBytes, (uint64_t)streamBytes, Claim::kMoviePictureExpansion)) {
        Log_PrintfUTF16(L"Theora ムービーのフレーム( %lld x %lld )がファイルの大きさ( %lld byte )に対して大きすぎます",
                        frameWidth, frameHeight, streamBytes);
        return false;
    }
    if (!Claim::Holds(Claim::Mul(planeBytes, (uint64_t)stockCount), kMostStockBytes, Claim::kRawExpansion)) {
        Log_PrintfUTF16(L"Theora ムービーのフレーム( %lld x %lld )が大きすぎてフレームストックを確保できません",
                        frameWidth, frameHeight);
        return false;
    }
    return true;
}

// One pass over the stream: a page entry for each page on which data frames end, a keyframe flag per
// data frame, and the data frame shown in each time frame. kIndexBeyondStream when the stream claims
// more than maxTimeFrames time frames, -1 when memory runs out.
int BuildIndex(THEORA_DECODER *decoder, double frameDuration, int64_t maxTimeFrames)
{
    int64_t offset = 0, pageStart = 0, t = 0, dataFrames = 0;
    int32_t timeFrames = 0;
    bool newPage = false;
    for (;;) {
        if (ogg_stream_packetout(&decoder->TheoraStream, &decoder->Packet) != 1) {
            if (ogg_sync_pageout(&decoder->Sync, &decoder->Page) > 0) {
                pageStart = offset;
                offset += decoder->Page.header_len + decoder->Page.body_len;
                newPage = true;
                ogg_stream_pagein(&decoder->TheoraStream, &decoder->Page);
            } else if (TheoraMovie_BlockRead(decoder) == 0) {
                break;
            }
            continue;
        }
        const int key = theora_packet_iskeyframe(&decoder->Packet);
        if (key < 0) continue;
        if (decoder->Packet.granulepos >= 0) {
            const double time = theora_granule_time(&decoder->DecoderState, decoder->Packet.granulepos) / frameDuration;
            if (!(time < (double)maxTimeFrames)) return kIndexBeyondStream;
            t = (int64_t)time;
        }
        if (t >= maxTimeFrames || dataFrames >= maxTimeFrames) return kIndexBeyondStream;
        if (newPage) {
            if (!Reserve(&decoder->PageTable, &decoder->PageCapacity, decoder->PageCount)) return -1;
            decoder->PageTable[decoder->PageCount++] = THEORA_PAGE_ENTRY{(int32_t)pageStart, (int32_t)dataFrames, 0, 0};
            newPage = false;
        }
        if (!Reserve(&decoder->KeyframeFlags, &decoder->KeyframeCapacity, dataFrames)) return -1;
        decoder->KeyframeFlags[dataFrames] = key == 1 ? 1 : 0;
        while (t >= timeFrames) {
            if (!Reserve(&decoder->TimeTable, &decoder->TimeCapacity, timeFrames)) return -1;
            decoder->TimeTable[timeFrames++] = (int32_t)dataFrames;
        }
        ++dataFrames;
        ++t;
        if (decoder->PageCount > 0) ++decoder->PageTable[decoder->PageCount - 1].FrameCount;
    }
    decoder->DataFrameCount = dataFrames;
    decoder->TimeFrameCount = timeFrames;
    return 0;
}

// Polls the decode thread's state under the lock, sleeping between looks.
void WaitForThreadState(THEORA_DECODER *decoder, int state, DWORD sleepMs)
{
    for (;;) {
        QV_LOCK_ENTER(&decoder->Lock);
        const bool reached = decoder->ThreadState == state;
        QV_LOCK_LEAVE(&decoder->Lock);
        if (reached) return;
        Thread_SleepMs(sleepMs);
    }
}

THEORA_DECODER *FailOpen(THEORA_DECODER *decoder, const wchar_t *message)
{
    if (message) Log_WriteUTF16(message);
    QV_LOCK_LEAVE(&decoder->Lock);
    TheoraMovie_Close(decoder);
    return nullptr;
}

} // namespace

int TheoraMovie_BlockRead(THEORA_DECODER *decoder)
{
    char *buffer = ogg_sync_buffer(&decoder->Sync, THEORA_BLOCK_SIZE);
    const size_t read = decoder->Stream.functions.read(buffer, 1, THEORA_BLOCK_SIZE, decoder->Stream.handle);
    ogg_sync_wrote(&decoder->Sync, (long)read);
    return (int)read;
}

THEORA_DECODER *TheoraMovie_Open(const STREAM_FUNCTIONS *functions, uintptr_t stream, int stockCount, int,
                                 int noHardwareYUV, void *asyncContext)
{
    char magic[4] = {};
    if (functions->read(magic, 1, 4, stream) != 4 || std::memcmp(magic, "OggS", 4) != 0) return nullptr;
    functions->seek(stream, 0, 0);

    THEORA_DECODER *decoder = static_cast<THEORA_DECODER *>(QV_ALLOC_ZERO(sizeof(THEORA_DECODER)));
    if (!decoder) {
        Log_WriteUTF16(L"Theora ムービーデコード処理用のメモリ確保に失敗しました\n");
        return nullptr;
    }
    Lock_Init(&decoder->Lock);
    decoder->CurrentTimeFrame = decoder->CurrentDataFrame = -1;
    decoder->YGraph = decoder->UVGraph = -1;
    decoder->NoHardwareYUV = noHardwareYUV;
    ogg_sync_init(&decoder->Sync);
    theora_info_init(&decoder->TheoraInfo);
    theora_comment_init(&decoder->Comment);
    decoder->Stream.functions = *functions;
    decoder->Stream.handle = stream;

    const int64_t streamBytes = StreamBytes(functions, stream);
    // libtheora sizes its frames from the header as it stands.
    if (ReadHeaders(decoder) < 0 || !PictureHolds(decoder->TheoraInfo, stockCount, streamBytes)) {
        TheoraMovie_Close(decoder);
        return nullptr;
    }

    QV_LOCK_ENTER(&decoder->Lock);
    if (theora_decode_init(&decoder->DecoderState, &decoder->TheoraInfo) != 0)
        return FailOpen(decoder, L"Theora デコーダーの初期化に失敗しました\n");
    decoder->DecoderMade = 1;
    const double fps = (double)(uint32_t)decoder->TheoraInfo.fps_numerator / (double)(uint32_t)decoder->TheoraInfo.fps_denominator;
    const double frameDuration = 1.0 / fps;
    ogg_sync_reset(&decoder->Sync);
    ogg_stream_reset(&decoder->TheoraStream);
    functions->seek(stream, 0, 0);

    if (!Reserve(&decoder->PageTable, &decoder->PageCapacity, 0))
        return FailOpen(decoder, L"Theora ページ情報格納用メモリの確保に失敗しました\n");
    if (!Reserve(&decoder->KeyframeFlags, &decoder->KeyframeCapacity, 0))
        return FailOpen(decoder, L"Theora キーフレーム情報格納用メモリの確保に失敗しました\n");
    if (!Reserve(&decoder->TimeTable, &decoder->TimeCapacity, 0))
        return FailOpen(decoder, L"Theora タイムフレームとデータフレーム対応情報格納用メモリの確保に失敗しました\n");
    const int indexed = BuildIndex(decoder, frameDuration, MostTimeFrames(streamBytes));
    if (indexed == kIndexBeyondStream)
        return FailOpen(decoder, L"Theora ムービーのグラニュール位置がファイルに収まるより多くのフレームを示しています\n");
    if (indexed < 0) return FailOpen(decoder, L"Theora ページ情報格納用メモリの確保に失敗しました\n");
    // A stream of headers alone has nothing to show and no frame to seek to.
    if (decoder->TimeFrameCount == 0 || decoder->PageCount == 0)
        return FailOpen(decoder, L"Theora ムービーにフレームがありません\n");
    decoder->PageTable[0].FileOffset = 0;
    QV_LOCK_LEAVE(&decoder->Lock);

    TheoraMovie_RecreateSurface(decoder, asyncContext);

    QV_LOCK_ENTER(&decoder->Lock);
    if (AllocBaseImageXRGB8((int)decoder->TheoraInfo.width, (int)decoder->TheoraInfo.height, &decoder->RGBImage) < 0)
        return FailOpen(decoder, L"Theora ムービーデコードフレームストック用画像バッファの確保に失敗しました\n");
    decoder->Stock = static_cast<THEORA_STOCK_FRAME *>(QV_ALLOC_ZERO(sizeof(THEORA_STOCK_FRAME) * (size_t)stockCount));
    if (!decoder->Stock) return FailOpen(decoder, L"Theora ムービーデコードフレームストック用のメモリ確保に失敗しました\n");
    decoder->StockCount = stockCount;
    if (TheoraMovie_StartDecodeThread(decoder) < 0) return FailOpen(decoder, nullptr);
    QV_LOCK_LEAVE(&decoder->Lock);

    TheoraMovie_SeekTimeFrame(decoder, 0);
    QV_LOCK_ENTER(&decoder->Lock);
    decoder->Started = 1;
    QV_LOCK_LEAVE(&decoder->Lock);

    // The first picture, which the graph is made from.
    TheoraMovie_PrepareFrame(decoder, 1, 1, 1, asyncContext);
    if (!decoder->RGBReady) {
        Log_WriteUTF16(L"Theora ムービーの最初のフレームを用意できませんでした\n");
        TheoraMovie_Close(decoder);
        return nullptr;
    }
    return decoder;
}

int TheoraMovie_Close(THEORA_DECODER *decoder)
{
    if (Thread_HasHandle(&decoder->Thread)) {
        QV_LOCK_ENTER(&decoder->Lock);
        decoder->StopRequest = 1;
        QV_LOCK_LEAVE(&decoder->Lock);
        WaitForThreadState(decoder, THEORA_THREAD_STOPPED, 1);
        Thread_Release(&decoder->Thread);
    }
    if (decoder->Stock) {
        for (int i = 0; i < decoder->StockCount; ++i) {
            if (decoder->Stock[i].YPlane) QV_FREE(decoder->Stock[i].YPlane);
            if (decoder->Stock[i].UVPlane) QV_FREE(decoder->Stock[i].UVPlane);
        }
        QV_FREE(decoder->Stock);
    }
    TheoraMovie_Platform_ReleaseSurface(decoder);
    if (decoder->PageTable) QV_FREE(decoder->PageTable);
    if (decoder->KeyframeFlags) QV_FREE(decoder->KeyframeFlags);
    if (decoder->TimeTable) QV_FREE(decoder->TimeTable);
    if (decoder->RGBImage.pixels) ReleaseBaseImage(&decoder->RGBImage);
    // Its own graphs, which the end of graphics may have taken already: no public call's report.
    if (decoder->YGraph != -1) Handle_Delete(decoder->YGraph);
    if (decoder->UVGraph != -1) Handle_Delete(decoder->UVGraph);
    decoder->YGraph = decoder->UVGraph = -1;
    if (decoder->TheoraStreamMade) ogg_stream_clear(&decoder->TheoraStream);
    if (decoder->DecoderMade) theora_clear(&decoder->DecoderState);
    theora_comment_clear(&decoder->Comment);
    theora_info_clear(&decoder->TheoraInfo);
    ogg_sync_clear(&decoder->Sync);
    Lock_Delete(&decoder->Lock);
    QV_FREE(decoder);
    return 0;
}

int TheoraMovie_GetInfo(THEORA_DECODER *decoder, THEORA_MOVIE_INFO *info)
{
    info->Fps = (double)(uint32_t)decoder->TheoraInfo.fps_numerator / (double)(uint32_t)decoder->TheoraInfo.fps_denominator;
    info->FrameCount = decoder->TimeFrameCount;
    info->Width = (int32_t)decoder->TheoraInfo.frame_width;
    info->Height = (int32_t)decoder->TheoraInfo.frame_height;
    return 0;
}

int TheoraMovie_GetCurrentFrame(THEORA_DECODER *decoder) { return decoder->CurrentTimeFrame; }

int TheoraMovie_SeekTimeFrame(THEORA_DECODER *decoder, int timeFrame)
{
    QV_LOCK_ENTER(&decoder->Lock);
    if (timeFrame >= decoder->TimeFrameCount) timeFrame = decoder->TimeFrameCount - 1;
    if (timeFrame < 0) timeFrame = 0;
    const int dataFrame = decoder->TimeTable[timeFrame];
    if (dataFrame == decoder->CurrentDataFrame) {
        QV_LOCK_LEAVE(&decoder->Lock);
        return 0;
    }
    decoder->RGBReady = decoder->SurfaceReady = decoder->YUVGraphsReady = 0;
    decoder->HoldRequest = 1;
    QV_LOCK_LEAVE(&decoder->Lock);
    WaitForThreadState(decoder, THEORA_THREAD_HELD, 0);
    QV_LOCK_ENTER(&decoder->Lock);
    decoder->CurrentDataFrame = dataFrame;
    decoder->CurrentTimeFrame = timeFrame;
    decoder->SeekTarget = dataFrame;
    decoder->SeekRequest = 1;
    decoder->HoldRequest = 0;
    QV_LOCK_LEAVE(&decoder->Lock);
    return 0;
}

int TheoraMovie_AdvanceFrames(THEORA_DECODER *decoder, int count)
{
    if (count <= 0) return 0;
    QV_LOCK_ENTER(&decoder->Lock);
    decoder->CurrentTimeFrame += count;
    if (decoder->CurrentTimeFrame >= decoder->TimeFrameCount) decoder->CurrentTimeFrame -= decoder->TimeFrameCount;
    decoder->CurrentDataFrame = decoder->TimeTable[decoder->CurrentTimeFrame];
    decoder->RGBReady = decoder->SurfaceReady = decoder->YUVGraphsReady = 0;
    decoder->StoreFailed = 0;  // the new frame's planes are asked for once more
    QV_LOCK_LEAVE(&decoder->Lock);
    return 0;
}

BASE_IMAGE *TheoraMovie_GetRGBImage(THEORA_DECODER *decoder)
{
    if (!decoder->RGBReady) TheoraMovie_PrepareFrame(decoder, 1, 0, 0, nullptr);
    return &decoder->RGBImage;
}

int TheoraMovie_GetYGraph(THEORA_DECODER *decoder) { return decoder->YGraph; }
int TheoraMovie_GetUVGraph(THEORA_DECODER *decoder) { return decoder->UVGraph; }
void *TheoraMovie_GetD3D9Surface(THEORA_DECODER *decoder) { return TheoraMovie_Platform_GetSurface(decoder); }

int TheoraMovie_SetSurfaceLost(THEORA_DECODER *decoder)
{
    decoder->SurfaceLost = 1;
    return 0;
}
