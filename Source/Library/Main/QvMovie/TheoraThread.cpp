// The Theora decode thread, which keeps a stock of decoded pictures ahead of the current frame, and
// the delivery of the current picture as an RGB image or as luma and chroma graphs.
#include "QvMovie.h"

#include "QvASyncLoad.h"
#include "QvGraphics.h"
#include "QvLog.h"
#include "QvMemory.h"

#include <cstring>

#include <unknwn.h>

namespace {

// Rewinds the Ogg layers and the stream to the byte offset.
void Rewind(THEORA_DECODER *decoder, int32_t offset)
{
    // Both resets are needed before the seek: the sync layer still holds bytes already read and
    // the stream layer may hold half a packet, and either would be joined to data from the new
    // offset. DecodePosition is left alone, so each caller sets it afterwards.
    ogg_sync_reset(&decoder->Sync);
    ogg_stream_reset(&decoder->TheoraStream);
    decoder->Stream.functions.seek(decoder->Stream.handle, offset, 0);
}

// Runs on the decode thread without the lock and takes it only to publish the result. It finds the
// page holding the target, backs up to a page from which decoding can resume, then decodes forward
// so that the target's picture is the one left in the decoder. A target past the last page gives
// -1.
int Seek(THEORA_DECODER *decoder)
{
    const int target = decoder->SeekTarget;  // only the main thread writes it, and only while the thread is held
    int i = 0;
    while (i < decoder->PageCount &&
           (int64_t)decoder->PageTable[i].FirstDataFrame + decoder->PageTable[i].FrameCount <= target)
        ++i;
    if (i == decoder->PageCount) return -1;
    // Backs up to a marked page and then one page more. With ten frames a page and target 50, i is
    // 5 and s starts at 4; if page 4 is marked, reading starts at page 3 with base 30.
    int s = i > 0 ? i - 1 : 0;
    while (s > 0 && decoder->PageTable[s].ResumeMark == 0) --s;
    s = s > 0 ? s - 1 : 0;

    Rewind(decoder, decoder->PageTable[s].FileOffset);
    int base = decoder->PageTable[s].FirstDataFrame;
    if (s > 0) {
        while (ogg_sync_pageout(&decoder->Sync, &decoder->Page) <= 0)
            if (TheoraMovie_BlockRead(decoder) == 0) break;
        // A continued page opens with the tail of a packet whose head lies on the page before.
        // After the reset libogg drops that tail, so the first packet to come out is one frame
        // later.
        if (ogg_page_continued(&decoder->Page)) base += 1;
        ogg_stream_pagein(&decoder->TheoraStream, &decoder->Page);
    }
    decoder->DecodePosition = base;
    // The count includes the target itself: from base 30 to target 50 it is 21 frames, which
    // leaves DecodePosition at 51. It is set back to 50 below, since outside SkipFrames it names
    // the frame whose picture the decoder holds.
    TheoraMovie_SkipFrames(decoder, target - base + 1);

    // The stock is emptied, the position set and the request cleared under one lock, so
    // TheoraMovie_PrepareFrame cannot see the request gone while old entries still count as valid.
    QV_LOCK_ENTER(&decoder->Lock);
    for (int k = 0; k < decoder->StockCount; ++k) decoder->Stock[k].Valid = 0;
    decoder->DecodePosition = target;
    decoder->SeekRequest = 0;
    decoder->EndOfData = 0;
    decoder->StoreFailed = 0;
    QV_LOCK_LEAVE(&decoder->Lock);
    return 0;
}

// Copies the decoder's picture into a free stock entry; false when a plane cannot be allocated.
bool StorePicture(THEORA_DECODER *decoder, THEORA_STOCK_FRAME *entry)
{
    yuv_buffer yuv;
    // The planes in yuv belong to libtheora and change with the next decoded packet, hence the
    // copy. A refusal here also returns false, and StockStep treats it like a failed allocation.
    if (theora_decode_YUVout(&decoder->DecoderState, &yuv) != 0) return false;
    // Planes are reused from picture to picture and freed only when the layout changes. The new
    // sizes are recorded before allocating, so a plane that was obtained stays usable if the other
    // one fails.
    if (entry->YPitch != yuv.y_stride || entry->YWidth != yuv.y_width || entry->YHeight != yuv.y_height) {
        if (entry->YPlane) QV_FREE(entry->YPlane);
        entry->YPlane = nullptr;
    }
    if (entry->UVPitch != 2 * yuv.uv_stride || entry->UVWidth != yuv.uv_width || entry->UVHeight != yuv.uv_height) {
        if (entry->UVPlane) QV_FREE(entry->UVPlane);
        entry->UVPlane = nullptr;
    }
    entry->YPitch = yuv.y_stride;
    entry->YWidth = yuv.y_width;
    entry->YHeight = yuv.y_height;
    entry->UVPitch = 2 * yuv.uv_stride;
    entry->UVWidth = yuv.uv_width;
    entry->UVHeight = yuv.uv_height;
    if (!entry->YPlane) entry->YPlane = static_cast<uint8_t *>(QV_ALLOC((size_t)entry->YPitch * entry->YHeight));
    if (!entry->UVPlane) entry->UVPlane = static_cast<uint8_t *>(QV_ALLOC((size_t)entry->UVPitch * entry->UVHeight));
    if (!entry->YPlane || !entry->UVPlane) return false;
    std::memcpy(entry->YPlane, yuv.y, (size_t)entry->YPitch * entry->YHeight);
    // U and V are woven into one plane of byte pairs, which is why its pitch is twice uv_stride.
    // The result can go straight into a two-channel graph.
    for (int row = 0; row < entry->UVHeight; ++row) {
        const uint8_t *u = yuv.u + (ptrdiff_t)row * yuv.uv_stride;
        const uint8_t *v = yuv.v + (ptrdiff_t)row * yuv.uv_stride;
        uint8_t *out = entry->UVPlane + (size_t)row * entry->UVPitch;
        for (int k = 0; k < entry->UVWidth; ++k) {
            out[2 * k] = u[k];
            out[2 * k + 1] = v[k];
        }
    }
    return true;
}

// The decode-thread step with the lock held on entry and left on return.
int StockStep(THEORA_DECODER *decoder)
{
    // Planes that could not be had are not asked for again at every step.
    if (decoder->StoreFailed) {
        decoder->ThreadState = THEORA_THREAD_IDLE;
        return 0;
    }
    const int c = decoder->CurrentDataFrame, n = decoder->StockCount;
    const int64_t total = decoder->DataFrameCount;
    THEORA_STOCK_FRAME *stock = decoder->Stock;

    // Once the data has ended nothing can replace a dropped picture, so the stock is then left as
    // it is.
    if (!decoder->EndOfData) {
        for (int k = 0; k < n; ++k) {
            if (!stock[k].Valid) continue;
            const int64_t f = stock[k].DataFrame;
            bool keep;
            // A frame behind the current one is kept only if it belongs to the next round of a
            // loop. With 100 frames, a stock of 5 and current frame 97, 97 + 5 - 100 = 2, so
            // frames 0 to 2 stay and frame 50 goes.
            if (f < c) keep = (int64_t)c + n >= total && f <= (int64_t)c + n - total;
            else keep = f <= decoder->DecodePosition || f <= (int64_t)c + n;
            if (!keep) stock[k].Valid = 0;
        }
    }

    THEORA_STOCK_FRAME *free = nullptr;
    for (int k = 0; k < n && !free; ++k)
        if (!stock[k].Valid) free = &stock[k];
    // A full stock that holds the current frame means there is nothing to do. A full stock without
    // it is useless and is emptied, so that the next step finds a free entry.
    if (!free) {
        bool holdsCurrent = false;
        for (int k = 0; k < n; ++k) holdsCurrent |= stock[k].DataFrame == c;
        if (holdsCurrent) decoder->ThreadState = THEORA_THREAD_IDLE;
        else
            for (int k = 0; k < n; ++k) stock[k].Valid = 0;
        return 0;
    }

    decoder->ThreadState = THEORA_THREAD_DECODING;
    const int p = decoder->DecodePosition;
    bool holdsP = false, holdsC = false;
    for (int k = 0; k < n; ++k) {
        if (!stock[k].Valid) continue;
        holdsP |= stock[k].DataFrame == p;
        holdsC |= stock[k].DataFrame == c;
    }
    // If the picture at p is not in stock and the current frame is not past it, as just after a
    // seek, the decoder already holds a picture worth storing and no decoding is done.
    if (holdsP || c > p) {
        // Jumps straight to the current frame when playback has overtaken the decoder: p 10 and
        // current frame 14 give 4. If the current frame is in stock, as when p has wrapped to 2
        // and the current frame is 97, it goes on by one.
        const int skip = (!holdsC && c > p) ? c - p : 1;
        if ((int64_t)p + skip < total) {
            QV_LOCK_LEAVE(&decoder->Lock);
            const int result = TheoraMovie_SkipFrames(decoder, skip);
            QV_LOCK_ENTER(&decoder->Lock);
            if (result < 0) {
                decoder->EndOfData = 1;
                QV_LOCK_LEAVE(&decoder->Lock);
                Thread_SleepMs(1);
                QV_LOCK_ENTER(&decoder->Lock);
                return 0;
            }
        } else {
            QV_LOCK_LEAVE(&decoder->Lock);
            // Past the end, decoding starts again from the first page. With p 99, skip 1 and 100
            // frames, wrapped is 0, and wrapped + 1 packets must be decoded to have that frame's
            // picture.
            const int wrapped = (int)((int64_t)p + skip - total);
            Rewind(decoder, decoder->PageTable[0].FileOffset);
            decoder->DecodePosition = 0;
            TheoraMovie_SkipFrames(decoder, wrapped + 1);
            decoder->DecodePosition = wrapped;
            QV_LOCK_ENTER(&decoder->Lock);
        }
    }

    QV_LOCK_LEAVE(&decoder->Lock);
    // Copying without the lock works because the entry's Valid is still 0, and readers pass over
    // such entries. Valid is set only after the lock is taken again.
    const bool stored = StorePicture(decoder, free);
    QV_LOCK_ENTER(&decoder->Lock);
    if (stored) {
        free->Valid = 1;
        free->DataFrame = decoder->DecodePosition;
    } else {
        // Stops further stocking until a seek clears the flag, and lets a waiting
        // TheoraMovie_PrepareFrame give up. StoreFailureTold is not cleared by a seek, so the
        // message is logged once.
        decoder->StoreFailed = 1;
        if (!decoder->StoreFailureTold)
            Log_WriteUTF16(L"Theora ムービーデコードフレームストック用のメモリ確保に失敗しました\n");
        decoder->StoreFailureTold = 1;
    }
    return 0;
}

// Makes a graph of one or two 8-bit channels for a plane, reset to -1 when deleted elsewhere.
int RecreateSurfaceOnMainThread(ASYNC_MAIN_THREAD_REQUEST *request)
{
    // The null context makes TheoraMovie_RecreateSurface do the work directly instead of posting
    // another request.
    return TheoraMovie_RecreateSurface(reinterpret_cast<THEORA_DECODER *>(request->arguments[0]), nullptr);
}

} // namespace

int Movie_MakePlaneGraph(int *graph, int channels, int width, int height, void *asyncContext)
{
    // An existing graph is kept without comparing its size, so width and height matter only when
    // *graph is -1.
    if (*graph != -1) return 0;
    GRAPH_CREATE_PARAMS params;
    Graphics_InitGraphCreateParams(&params);
    Graphics_InitPlainGraphCreateParams(&params, 32, 0, 0);
    params.ChannelCount = channels;
    params.ChannelBits = 8;
    *graph = CreateBlankGraphBase(&params, width, height, 0, 0, 0, asyncContext ? 1 : 0, asyncContext);
    // Any error code is turned into -1, the one value the test at the top takes as "no graph", so
    // a later call tries again.
    if (*graph < 0) {
        *graph = -1;
        return -1;
    }
    // The address is registered, not just the handle, so the variable must stay in place as long
    // as the graph exists.
    Handle_SetResetOnDelete(*graph, graph);
    return 0;
}

int Movie_TransferPlane(int graph, const uint8_t *plane, int channels, int width, int height, int pitch, void *asyncContext)
{
    // The image is only a description laid over the caller's plane: 8 bits a pixel for Y, 16 for
    // the UV pairs. The const_cast is there because the pixels field is not const.
    BASE_IMAGE image = {};
    SetupColorFormat(&image.format, 8 * channels, 0, 0, 0, 0, channels, 8, 0);
    image.width = width;
    image.height = height;
    image.pitch = pitch;
    image.pixels = const_cast<uint8_t *>(plane);
    RECT whole = {0, 0, width, height};
    return Graphics_TransferBaseImageToGraph(&whole, 0, 0, graph, &image, nullptr, 0, 0, 0, asyncContext);
}

int TheoraMovie_StartDecodeThread(THEORA_DECODER *decoder)
{
    // Set before the thread exists, so its first step finds the hold and does not touch the stream
    // or the stock until the hold is lifted.
    decoder->HoldRequest = 1;
    decoder->ThreadState = THEORA_THREAD_IDLE;
    if (Thread_Spawn(&decoder->Thread, TheoraMovie_DecodeThread, decoder) < 0) {
        Log_WriteUTF16(L"Theora ムービーデコード用スレッドの作成に失敗しました\n");
        return -1;
    }
    while (Thread_Wake(&decoder->Thread) == 0) Thread_SleepMs(0);
    return 0;
}

void TheoraMovie_DecodeThread(THREAD_RECORD *, void *decoder)
{
    // Only 2, the answer to a stop request, ends the thread. A -1 from a failed seek does not.
    while (TheoraMovie_DecodeStep(static_cast<THEORA_DECODER *>(decoder)) != 2) {
    }
}

// The order of the tests matters: a stop is honoured even while held, and a hold keeps a pending
// seek from starting. Every path leaves the lock before it sleeps or seeks.
int TheoraMovie_DecodeStep(THEORA_DECODER *decoder)
{
    QV_LOCK_ENTER(&decoder->Lock);
    if (decoder->StopRequest) {
        decoder->ThreadState = THEORA_THREAD_STOPPED;
        QV_LOCK_LEAVE(&decoder->Lock);
        return 2;
    }
    if (decoder->HoldRequest) {
        decoder->ThreadState = THEORA_THREAD_HELD;
        QV_LOCK_LEAVE(&decoder->Lock);
        Thread_SleepMs(1);
        return 0;
    }
    if (decoder->SeekRequest) {
        decoder->ThreadState = THEORA_THREAD_SEEKING;
        QV_LOCK_LEAVE(&decoder->Lock);
        return Seek(decoder);
    }
    if (decoder->Started) StockStep(decoder);
    // The state is read under the lock but used after it. An idle thread sleeps 1 ms, while a busy
    // one only yields, so that the stock fills quickly.
    const bool idle = decoder->ThreadState == THEORA_THREAD_IDLE;
    QV_LOCK_LEAVE(&decoder->Lock);
    Thread_SleepMs(idle ? 1 : 0);
    return 0;
}

// Takes count packets from the stream and advances DecodePosition by one for each. Returns 1 if
// the last was a key frame, 0 if not, and -1 when the data runs out, with DecodePosition keeping
// the progress made so far.
int TheoraMovie_SkipFrames(THEORA_DECODER *decoder, int count)
{
    const int start = decoder->DecodePosition;
    int last = -1, prev = -1;
    // Finds the last two key frames in the range, so that packets before the earlier one need not
    // be decoded. From 10 with count 20 and key frames at 12, 20 and 28, prev is 20: ten packets
    // are passed over and ten decoded.
    for (int64_t f = start; f < (int64_t)start + count && f < decoder->DataFrameCount; ++f) {
        if (f < 0 || !decoder->KeyframeFlags[f]) continue;
        prev = last;
        last = (int)f;
    }
    int key = 0;
    for (int i = 0; i < count; ++i) {
        for (;;) {
            if (ogg_stream_packetout(&decoder->TheoraStream, &decoder->Packet) == 1) {
                key = theora_packet_iskeyframe(&decoder->Packet);
                if (key >= 0) break;  // header packets come again after a rewind to offset 0
                continue;
            }
            // Pages already buffered are used up before end of file is tested, so the tail of the
            // stream is not lost.
            if (ogg_sync_pageout(&decoder->Sync, &decoder->Page) > 0) {
                ogg_stream_pagein(&decoder->TheoraStream, &decoder->Page);
            } else if (decoder->Stream.functions.eof(decoder->Stream.handle)) {
                return -1;
            } else if (TheoraMovie_BlockRead(decoder) == 0) {
                return -1;
            }
        }
        // StockStep starts from the frame already decoded, so there each packet is one frame later
        // than DecodePosition says. Starting at the last but one key frame still gets the last one
        // decoded under either count.
        if (prev == -1 || prev <= decoder->DecodePosition)
            theora_decode_packetin(&decoder->DecoderState, &decoder->Packet);
        // Done for passed-over packets too, so the decoder's granule position follows the stream
        // even where no picture was decoded.
        if (decoder->Packet.granulepos >= 0) {
            ogg_int64_t granule = decoder->Packet.granulepos;
            theora_control(&decoder->DecoderState, TH_DECCTL_SET_GRANPOS, &granule, sizeof(granule));
        }
        ++decoder->DecodePosition;
    }
    return key == 1 ? 1 : 0;
}

// Waits for the decode thread to stock the current frame, then delivers it in the forms asked for.
// The thread must be started and not held, or a frame missing from the stock is waited for without
// end. Forms whose ready flag is set are not made again.
int TheoraMovie_PrepareFrame(THEORA_DECODER *decoder, int rgb, int graphs, int surface, void *asyncContext)
{
    const bool wantSurface = surface && !decoder->SurfaceReady && decoder->SurfaceAvailable;
    const bool wantGraphs = graphs && !decoder->YUVGraphsReady && decoder->NoHardwareYUV != 1;
    const bool wantRGB = rgb && !decoder->RGBReady;
    if (!wantSurface && !wantGraphs && !wantRGB) return 0;

    THEORA_STOCK_FRAME *entry = nullptr;
    for (;;) {
        QV_LOCK_ENTER(&decoder->Lock);
        // A pending seek counts as running: the stock it will empty must not be read.
        while (decoder->ThreadState == THEORA_THREAD_SEEKING || decoder->SeekRequest) {
            QV_LOCK_LEAVE(&decoder->Lock);
            Thread_SleepMs(1);
            QV_LOCK_ENTER(&decoder->Lock);
        }
        if (decoder->ThreadState == THEORA_THREAD_STOPPED) {
            QV_LOCK_LEAVE(&decoder->Lock);
            return 0;
        }
        for (int k = 0; k < decoder->StockCount && !entry; ++k)
            if (decoder->Stock[k].Valid && decoder->Stock[k].DataFrame == decoder->CurrentDataFrame)
                entry = &decoder->Stock[k];
        // Read under the same lock as the search, but tested after it, so a frame already in stock
        // is still delivered once decoding has ended or failed.
        const bool ended = decoder->EndOfData != 0 || decoder->StoreFailed != 0;
        QV_LOCK_LEAVE(&decoder->Lock);
        // The entry is read from here on without the lock. That relies on StockStep keeping the
        // entry equal to CurrentDataFrame, so neither that field nor the seek request may change
        // before this returns.
        if (entry) break;
        if (ended) return 0;
        Thread_SleepMs(0);
    }

    if (wantSurface) TheoraMovie_Platform_UploadSurface(decoder, entry, asyncContext);
    if (graphs && !decoder->YUVGraphsReady && decoder->NoHardwareYUV == 0 && GetShaderModelLevel() >= 200) {
        const bool made = Movie_MakePlaneGraph(&decoder->YGraph, 1, entry->YWidth, entry->YHeight, asyncContext) == 0 &&
                          Movie_MakePlaneGraph(&decoder->UVGraph, 2, entry->UVWidth, entry->UVHeight, asyncContext) == 0;
        // The ready flag needs both graphs filled. If either transfer fails it stays clear, and
        // the next call tries again with the graphs already made.
        if (made && Movie_TransferPlane(decoder->YGraph, entry->YPlane, 1, entry->YWidth, entry->YHeight, entry->YPitch,
                                  asyncContext) == 0 &&
            Movie_TransferPlane(decoder->UVGraph, entry->UVPlane, 2, entry->UVWidth, entry->UVHeight, entry->UVPitch,
                          asyncContext) == 0)
            decoder->YUVGraphsReady = 1;
    }
    if (wantRGB) {
        TheoraMovie_ConvertToRGB(entry, &decoder->RGBImage);
        decoder->RGBReady = 1;
    }
    // Says that the picture was found in stock, not that every form was delivered.
    return 1;
}

int TheoraMovie_ConvertToRGB(const THEORA_STOCK_FRAME *entry, BASE_IMAGE *image)
{
    const int width = entry->YWidth < image->width ? entry->YWidth : image->width;
    const int height = entry->YHeight < image->height ? entry->YHeight : image->height;
    // With chroma at exactly half size both ways, one U and V pair serves a block of four pixels,
    // so its table lookups are done once. For j 3 and k 5 that is rows 6 and 7, columns 10 and 11.
    if (entry->YWidth == 2 * entry->UVWidth && entry->YHeight == 2 * entry->UVHeight) {
        const int32_t *tvr = BaseImage_YuvToRgbTables[0], *tug = BaseImage_YuvToRgbTables[1];
        const int32_t *tvg = BaseImage_YuvToRgbTables[2], *tub = BaseImage_YuvToRgbTables[3];
        const int32_t *ty = BaseImage_YuvToRgbTables[4];
        // Points into the table so that sums below zero, down to -512 after the shift, can be used
        // as an index.
        const uint8_t *clamp = BaseImage_ClampTable + 512;
        for (int j = 0; j < height / 2; ++j) {
            const uint8_t *uv = entry->UVPlane + (size_t)j * entry->UVPitch;
            for (int k = 0; k < width / 2; ++k) {
                const int u = uv[2 * k], v = uv[2 * k + 1];
                const int blueC = tub[u], greenC = tug[u] + tvg[v], redC = tvr[v];
                for (int dy = 0; dy < 2; ++dy) {
                    const uint8_t *yRow = entry->YPlane + (size_t)(2 * j + dy) * entry->YPitch;
                    uint8_t *out = image->pixels + (size_t)(2 * j + dy) * image->pitch;
                    for (int dx = 0; dx < 2; ++dx) {
                        const int x = 2 * k + dx, luma = ty[yRow[x]];
                        // The tables hold values scaled by 16384, which the shift by 14 takes out
                        // again. Bytes are written in the order blue, green, red, alpha.
                        out[4 * x + 0] = clamp[(luma + blueC) >> 14];
                        out[4 * x + 1] = clamp[(luma + greenC) >> 14];
                        out[4 * x + 2] = clamp[(luma + redC) >> 14];
                        out[4 * x + 3] = 255;
                    }
                }
            }
        }
        return 0;
    }
    auto clampFloat = [](float value) -> uint8_t {
        const int i = (int)value;
        return (uint8_t)(i < 0 ? 0 : i > 255 ? 255 : i);
    };
    for (int y = 0; y < height; ++y) {
        const uint8_t *yRow = entry->YPlane + (size_t)y * entry->YPitch;
        const uint8_t *uvRow = entry->UVPlane + (size_t)(y / 2) * entry->UVPitch;
        uint8_t *out = image->pixels + (size_t)y * image->pitch;
        for (int x = 0; x < width; ++x) {
            // Video-range values: luma starts at 16 and chroma is centred on 128. Luma 235 with
            // neutral chroma gives 219 * 1.164 = 254.9, stored as 254 because the conversion
            // truncates.
            const float luma = (float)(yRow[x] - 16), u = (float)(uvRow[2 * (x / 2)] - 128),
                        v = (float)(uvRow[2 * (x / 2) + 1] - 128);
            out[4 * x + 0] = clampFloat(luma * 1.164f + u * 2.018f);
            out[4 * x + 1] = clampFloat(luma * 1.164f - u * 0.391f - v * 0.813f);
            out[4 * x + 2] = clampFloat(luma * 1.164f + v * 1.596f);
            out[4 * x + 3] = 255;
        }
    }
    return 0;
}

// ---- Frame surface hooks: no frame surface is ever made, so delivery takes the RGB or Y/UV path ----

int TheoraMovie_RecreateSurface(THEORA_DECODER *decoder, void *asyncContext)
{
    // The asynchronous branch returns 0 whatever the main thread's call yields, so a failure there
    // does not reach the caller.
    if (asyncContext) {
        ASYNC_MAIN_THREAD_REQUEST request = {};
        request.function = RecreateSurfaceOnMainThread;
        request.arguments[0] = reinterpret_cast<uintptr_t>(decoder);
        ASyncLoad_RequestMainThreadCall(&request);
        return 0;
    }
    TheoraMovie_Platform_ReleaseSurface(decoder);
    return TheoraMovie_Platform_CreateSurface(decoder);
}

int TheoraMovie_Platform_CreateSurface(THEORA_DECODER *decoder)
{
    if (GraphicsPlatform.Api == QV_GRAPHICS_API_D3D9 || GraphicsPlatform.Api == QV_GRAPHICS_API_D3D11) {
        decoder->SurfaceFormat = 0;
        // Keeps wantSurface in TheoraMovie_PrepareFrame false, so no upload is tried under these
        // two interfaces.
        decoder->SurfaceAvailable = 0;
    }
    return 0;
}

int TheoraMovie_Platform_ReleaseSurface(THEORA_DECODER *decoder)
{
    if (GraphicsPlatform.Api == QV_GRAPHICS_API_D3D9) {
        decoder->SurfaceLost = 0;
        if (decoder->Surface) {
            static_cast<IUnknown *>(decoder->Surface)->Release();
            // Cleared so that a second call does not release the same reference again.
            decoder->Surface = nullptr;
        }
    }
    return 0;
}

void *TheoraMovie_Platform_GetSurface(THEORA_DECODER *decoder)
{
    // No reference is added, so the caller borrows the pointer and must not release it.
    return GraphicsPlatform.Api == QV_GRAPHICS_API_D3D9 ? decoder->Surface : nullptr;
}

int TheoraMovie_Platform_UploadSurface(THEORA_DECODER *, THEORA_STOCK_FRAME *, void *) { return 0; }
