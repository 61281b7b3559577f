// Movies: Movie handles that show movie files and memory images in graphs. The library's own Ogg
// Theora decoder plays what it can read (a decode thread per movie keeps a stock of pictures ahead of
// the current frame); files it cannot read go to the platform players (QvMovieWin).
#pragma once

#include <cstdint>

#include "QvBaseImage.h"
#include "QvFile.h"
#include "QvHandle.h"
#include "QvThread.h"

#include <ogg/ogg.h>
#include <theora/theora.h>

struct MOVIE_RECORD;
struct THEORA_DECODER;

typedef void (*MOVIE_UPDATE_CALLBACK)(MOVIE_RECORD *movie, int userValue);

// What a graph asks of the movie it opens; all 0 by default.
struct MOVIE_OPEN_PARAM {
    int32_t RightHalfAlpha;  // the right half of each frame is the alpha of the left half
    int32_t KeepAlpha;       // a platform movie with 32-bit frames keeps their alpha
    int32_t NoHardwareYUV;   // frames are always converted to RGB on the processor
};

struct MOVIE_RECORD {
    HANDLE_INFO Info;
    int32_t GraphHandle;
    int32_t PlayType;  // QV_PLAYTYPE_BACKGROUND; the loop bit makes the picture loop
    int32_t IsTheora;
    THEORA_DECODER *Theora;
    int64_t ClockLastUs;
    int64_t PlayTimeUs;
    int32_t MovieLengthMs;
    int32_t FrameCount;  // time frames
    uintptr_t Stream;    // file handle or MEMORY_STREAM
    int32_t StreamIsMemory;
    double Fps;
    int32_t SoundIsLonger;
    int32_t FrameShown;  // the graph's update routine has copied a frame
    int32_t SoundHandle; // -1 for none
    int32_t SoundFrequency;
    int32_t SoundLengthMs;
    double SpeedRate;
    int64_t LastFrameChangeTime;
    int64_t EndTime;  // platform players, 100-ns units
    int32_t Width, Height;
    MOVIE_OPEN_PARAM OpenParam;
    int32_t PlayRequested;
    int32_t Paused;
    int32_t FrameDelivered;
    int32_t FrameFormat;
    BASE_IMAGE FrameImage;  // platform players
    int32_t FramePixelsBorrowed;
    int32_t FrameChanged;
    BASE_IMAGE *CurrentFrameImage;
    int32_t YGraph, UVGraph;  // platform players, -1 for none
    MOVIE_UPDATE_CALLBACK UpdateCallback;
    int32_t UpdateUserValue;
    void *Platform;  // the platform player's own state (QvMovieWin)
    int64_t FrameTime100ns;
    int32_t TempFileMade;
    wchar_t FilePath[1536];
};

// ---- Files no platform player is given (AviProbe.cpp, BoxProbe.cpp) ----
// Files that the system's players have taken up and never finished (see AviProbe.cpp): each is
// refused with a log line of its own before any platform player is made.
enum MOVIE_PLATFORM_REFUSAL {
    MOVIE_PLAYABLE = 0,             // nothing found against it
    MOVIE_AVI_STOPS_BEFORE_DATA,    // the data list, or its first chunk's header, lies outside the file
    MOVIE_AVI_NO_STREAM_LIST,       // the header list holds no stream list
    MOVIE_AVI_DATA_NOT_CHUNKS,      // the data list begins with no chunk of a stream, an index or padding
    MOVIE_BOXES_NO_WHOLE_MOOV,      // an MP4 or QuickTime file without a whole moov box
};
// What the stream, when it is a RIFF AVI file, holds against it. The stream is left anywhere.
MOVIE_PLATFORM_REFUSAL MovieAvi_Check(const STREAM_FUNCTIONS *functions, uintptr_t handle);
// What the stream, when it opens as an MP4 or QuickTime file, holds against it. The stream is left
// anywhere.
MOVIE_PLATFORM_REFUSAL MovieBoxes_Check(const STREAM_FUNCTIONS *functions, uintptr_t handle);
// Reads the bytes at the offset; false when they are not all there.
inline bool Movie_ReadAt(const STREAM_FUNCTIONS *functions, uintptr_t handle, int64_t at, void *buffer, size_t bytes)
{
    return functions->seek(handle, at, 0) == 0 && functions->read(buffer, 1, bytes, handle) == bytes;
}

// ---- Front end (Movie.cpp) ----
int Movie_Initialize();
int Movie_Terminate();
int Movie_InitOpenParam(MOVIE_OPEN_PARAM *param);
int Movie_OpenHandle(int graph, const MOVIE_OPEN_PARAM *param, const wchar_t *fileName, const void *memImage,
                     int memImageSize, int *width, int *height, int platformOption, int noSound, void *asyncContext);
MOVIE_RECORD *Movie_GetRecord(int handle);
int Movie_UpdateFrame(int handle, int value);
int Movie_SetUpdateCallback(int handle, MOVIE_UPDATE_CALLBACK callback, int userValue);
int Movie_PauseAll();
int Movie_ResumeAll();
int Movie_SetSurfaceLost(int handle);
int Movie_InitHandle(HANDLE_INFO *record);
// The Movie type's release callback: run by a delete once the record is out of the table and the
// type's lock has been left.
int Movie_DeleteHandle(HANDLE_INFO *record);
// (a * b) / divisor in unsigned 128-bit arithmetic, low 64 bits of the quotient: the clocks' steps.
uint64_t Movie_MulDiv128(uint64_t a, uint64_t b, uint64_t divisor);
// Hands the current frame to the update callback (the graph's copy routine), when one is set.
void Movie_DeliverFrame(MOVIE_RECORD *movie);

// ---- Platform players (QvMovieWin) ----
int Movie_InitializePlatform();
int Movie_TerminatePlatform();
int Movie_OpenPlatform(MOVIE_RECORD *movie, const MOVIE_OPEN_PARAM *param, const wchar_t *fileName, int *width,
                       int *height, int option, int noSound, void *asyncContext);
int Movie_UpdatePlatform(MOVIE_RECORD *movie, int value);
int Movie_PausePlatform(MOVIE_RECORD *movie, int flag);
int Movie_PlayPlatform(MOVIE_RECORD *movie, int playType, int flag);
int Movie_SeekPlatform(MOVIE_RECORD *movie, int frame);
int Movie_ReleasePlatform(MOVIE_RECORD *movie);

// ---- Plane graphs of the players (TheoraThread.cpp) ----
// Makes *graph (when it is -1) as a graph of 8-bit channels, reset to -1 when the graph is deleted.
int Movie_MakePlaneGraph(int *graph, int channels, int width, int height, void *asyncContext);
// Transfers a plane of 8-bit channels to (0, 0) of the graph.
int Movie_TransferPlane(int graph, const uint8_t *plane, int channels, int width, int height, int pitch,
                        void *asyncContext);

// ---- Theora decoder (TheoraDecoder.cpp, TheoraThread.cpp) ----

constexpr int THEORA_THREAD_IDLE = 0;
constexpr int THEORA_THREAD_DECODING = 1;
constexpr int THEORA_THREAD_SEEKING = 2;
constexpr int THEORA_THREAD_STOPPED = 3;
constexpr int THEORA_THREAD_HELD = 4;

constexpr int THEORA_TABLE_STEP = 1000;
constexpr int THEORA_BLOCK_SIZE = 4096;
constexpr int MOVIE_STOCK_COUNT = 20;

struct THEORA_PAGE_ENTRY {
    int32_t FileOffset;  // the page on which the entry's first data frame ends
    int32_t FirstDataFrame;
    int32_t ResumeMark;  // always 0: every seek starts from the stream's beginning
    int32_t FrameCount;
};
static_assert(sizeof(THEORA_PAGE_ENTRY) == 16, "THEORA_PAGE_ENTRY layout");

// One decoded picture: planes owned by the entry, chroma interleaved U, V.
struct THEORA_STOCK_FRAME {
    int32_t Valid;
    int32_t DataFrame;
    uint8_t *YPlane;
    uint8_t *UVPlane;
    int32_t YWidth, YHeight, YPitch;
    int32_t UVWidth, UVHeight, UVPitch;
};

struct THEORA_MOVIE_INFO {
    double Fps;
    int32_t FrameCount;  // time frames
    int32_t Width, Height;  // display size
};

// Fields marked L are shared with the decode thread under Lock.
struct THEORA_DECODER {
    QV_CRITICAL_SECTION Lock;
    int32_t ThreadState;   // L
    int32_t HoldRequest;   // L
    int32_t StopRequest;   // L
    int32_t SeekRequest;   // L
    int32_t Started;       // L
    int32_t SeekTarget;    // L, data frame
    int32_t EndOfData;     // L
    int32_t StoreFailed;   // L, a picture's planes could not be had: nothing is stored until the frame moves
    THREAD_RECORD Thread;
    STREAM_DATA Stream;
    ogg_sync_state Sync;
    ogg_page Page;
    ogg_stream_state TheoraStream;
    ogg_packet Packet;
    theora_info TheoraInfo;
    theora_comment Comment;
    theora_state DecoderState;
    THEORA_PAGE_ENTRY *PageTable;
    int32_t PageCount;
    int32_t *TimeTable;  // data frame shown in each time frame
    uint8_t *KeyframeFlags;
    int64_t DataFrameCount;
    int32_t TimeFrameCount;
    int32_t CurrentTimeFrame;  // L, -1 until the first seek
    int32_t CurrentDataFrame;  // L
    int32_t DecodePosition;    // decode thread only
    int32_t HeaderCount;
    THEORA_STOCK_FRAME *Stock;
    int32_t StockCount;
    BASE_IMAGE RGBImage;  // coded size, XRGB8
    int32_t RGBReady;
    int32_t SurfaceAvailable;
    int32_t SurfaceLost;
    int32_t SurfaceFormat;
    int32_t SurfaceReady;
    int32_t NoHardwareYUV;
    int32_t YGraph;
    int32_t UVGraph;
    int32_t YUVGraphsReady;
    void *Surface;
    // Book-keeping of the decoder itself, not of the stream.
    int32_t TheoraStreamMade;
    int32_t DecoderMade;
    int32_t PageCapacity, KeyframeCapacity, TimeCapacity;
    int32_t StoreFailureTold;  // decode thread only: the log has it
};

// Null, with a log line unless the stream is no Theora movie at all, when the decoder cannot play it:
// a header whose picture no graph can show or the file's bytes cannot hold, damaged headers, no frames.
THEORA_DECODER *TheoraMovie_Open(const STREAM_FUNCTIONS *functions, uintptr_t stream, int stockCount,
                                 int noHardwareYUV, int noHardwareYUVKept, void *asyncContext);
int TheoraMovie_Close(THEORA_DECODER *decoder);
int TheoraMovie_GetInfo(THEORA_DECODER *decoder, THEORA_MOVIE_INFO *info);
int TheoraMovie_GetCurrentFrame(THEORA_DECODER *decoder);
int TheoraMovie_SeekTimeFrame(THEORA_DECODER *decoder, int timeFrame);
int TheoraMovie_AdvanceFrames(THEORA_DECODER *decoder, int count);
BASE_IMAGE *TheoraMovie_GetRGBImage(THEORA_DECODER *decoder);
int TheoraMovie_GetYGraph(THEORA_DECODER *decoder);
int TheoraMovie_GetUVGraph(THEORA_DECODER *decoder);
void *TheoraMovie_GetD3D9Surface(THEORA_DECODER *decoder);
int TheoraMovie_SetSurfaceLost(THEORA_DECODER *decoder);
int TheoraMovie_BlockRead(THEORA_DECODER *decoder);

int TheoraMovie_StartDecodeThread(THEORA_DECODER *decoder);
void TheoraMovie_DecodeThread(THREAD_RECORD *thread, void *decoder);
int TheoraMovie_DecodeStep(THEORA_DECODER *decoder);
int TheoraMovie_SkipFrames(THEORA_DECODER *decoder, int count);
int TheoraMovie_PrepareFrame(THEORA_DECODER *decoder, int rgb, int graphs, int surface, void *asyncContext);
int TheoraMovie_ConvertToRGB(const THEORA_STOCK_FRAME *entry, BASE_IMAGE *image);
int TheoraMovie_RecreateSurface(THEORA_DECODER *decoder, void *asyncContext);
int TheoraMovie_Platform_CreateSurface(THEORA_DECODER *decoder);
int TheoraMovie_Platform_ReleaseSurface(THEORA_DECODER *decoder);
void *TheoraMovie_Platform_GetSurface(THEORA_DECODER *decoder);
int TheoraMovie_Platform_UploadSurface(THEORA_DECODER *decoder, THEORA_STOCK_FRAME *entry, void *asyncContext);
