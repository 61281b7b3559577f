// Movie handles: opening with the choice of player, the clock and the end-of-movie rule of the update,
// pausing and resuming every movie with the window, and the delete callback.
#include "QvMovie.h"

#include "QvBase.h"
#include "QvGraphics.h"
#include "QvLog.h"
#include "QvMath.h"
#include "QvOggProbe.h"
#include "QvSound.h"
#include "Quvel.h"
#include "Windows/QvSystemWin.h"

namespace {

// Set once start-up is done. Movie_PauseAll and Movie_ResumeAll give up with -1 while it is 0, and
// a second Movie_Initialize is turned away by it.
int Initialized;

constexpr int kMaxMovies = 100;
// The bit of PlayType that makes the update wrap past the last frame instead of holding it.
constexpr int kLoopFlag = 2;

// StreamIsMemory must say which kind was opened, as each kind has its own closer. Stream is zeroed
// afterwards, so a second call does nothing.
void CloseStream(MOVIE_RECORD *movie)
{
    if (!movie->Stream) return;
    if (movie->StreamIsMemory) MemStream_Close(movie->Stream);
    else File_Close(movie->Stream);
    movie->Stream = 0;
}

// Visits each movie that has finished loading. Slots may be empty, and a record whose load count
// is not 0 is still being filled by its job, so both are passed over.
template <class Visit> void ForEachMovie(Visit visit)
{
    const HANDLE_MANAGE &manage = HandleManageTable[QV_HANDLETYPE_MOVIE];
    if (!manage.Registered || !manage.Slots) return;
    for (int index = manage.LowestIndex; index <= manage.HighestIndex && index < manage.Max; ++index) {
        HANDLE_INFO *record = manage.Slots[index];
        if (record && record->ASyncLoadCount == 0) visit(reinterpret_cast<MOVIE_RECORD *>(record));
    }
}

// A failed open deletes its handle; in a job, with the load's mark still on, so that it never reads as
// valid meanwhile.
int FailOpen(int handle, void *asyncContext)
{
    if (asyncContext) Handle_EndLoad(handle, 0);
    else Handle_Delete(handle);
    return -1;
}

// Opens the movie's file or image a second time, as a sound beside the decoder's own stream. A
// failure is no error for the movie: SoundHandle stays negative and it plays silently.
// MovieLengthMs must be set before the call, for the comparison at the end.
void LoadTheoraSound(MOVIE_RECORD *movie, const wchar_t *fileName, const void *memImage, int memImageSize,
                     void *asyncContext)
{
    SOUND_LOAD_PARAM params;
    Sound_InitLoadParam(&params);
    params.Exempt = 1;
    params.DisableMask = -3;  // Ogg Vorbis only
    params.AlternateVorbis = 1;
    params.DataType = fileName ? QV_SOUNDSTORE_STREAM_FILE : QV_SOUNDSTORE_FILE_IMAGE;
    const int inLoadJob = asyncContext ? 1 : 0;
    movie->SoundHandle = fileName ? LoadSoundHandleFromFile(&params, fileName, 1, -1, 0, inLoadJob)
                                  : LoadSoundHandleByMemImage(&params, 1, -1, memImage, memImageSize, 1, -1, 0, inLoadJob);
    if (movie->SoundHandle < 0) return;
    movie->SoundLengthMs = (int32_t)GetSoundHandleTotalTime(movie->SoundHandle);
    movie->SoundFrequency = GetSoundHandleFrequency(movie->SoundHandle);
    // A 10,000 ms movie with 10,500 ms of sound gives 1: the update then leaves the sound alone
    // when the picture wraps. With 0 it starts the sound again at each wrap.
    movie->SoundIsLonger = movie->SoundLengthMs > movie->MovieLengthMs ? 1 : 0;
}

// Each check answers MOVIE_PLAYABLE for a file that is not of its own format, so the second is
// asked whenever the first has no objection. Both move the read position, hence the seek back to
// the start.
MOVIE_PLATFORM_REFUSAL PlatformRefusal(const STREAM_FUNCTIONS *functions, uintptr_t stream)
{
    MOVIE_PLATFORM_REFUSAL refusal = MovieAvi_Check(functions, stream);
    if (refusal == MOVIE_PLAYABLE) refusal = MovieBoxes_Check(functions, stream);
    functions->seek(stream, 0, 0);
    return refusal;
}

// The log line of a refusal, with the file's path for its %s.
const wchar_t *RefusalText(MOVIE_PLATFORM_REFUSAL refusal)
{
    // Asked only for a real refusal. The default stands for the moov box case, so a new refusal
    // value needs its own case or it is logged as an MP4 fault.
    switch (refusal) {
    case MOVIE_AVI_STOPS_BEFORE_DATA: return L"AVI ムービーのヘッダーが途中で終わっているかデータがありません : %s";
    case MOVIE_AVI_NO_STREAM_LIST: return L"AVI ムービーのヘッダーにストリームリストがありません : %s";
    case MOVIE_AVI_DATA_NOT_CHUNKS: return L"AVI ムービーのデータがストリームのチャンクで始まっていません : %s";
    default: return L"MP4 / MOV ムービーに完全な moov ボックスがありません : %s";
    }
}

} // namespace

// Computes a * b / divisor with the product held in 128 bits, so that a long play time times a
// fixed-point rate cannot overflow. The divisor must not be 0, and the quotient has to fit in 64
// bits.
uint64_t Movie_MulDiv128(uint64_t a, uint64_t b, uint64_t divisor)
{
    uint32_t product[4];
    Multiply64To128(&a, &b, product);
    uint64_t quotient = 0;
    Divide128By64(product, &divisor, &quotient);
    return quotient;
}

// FrameDelivered is set only when there is a callback, and only after it has returned.
void Movie_DeliverFrame(MOVIE_RECORD *movie)
{
    if (!movie->UpdateCallback) return;
    movie->UpdateCallback(movie, movie->UpdateUserValue);
    movie->FrameDelivered = 1;
}

int Movie_Initialize()
{
    if (Initialized) return -1;
    // A movie's delete reaches graphs (its plane graphs), whose lock comes before the Movie type's
    // (HANDLE_MANAGE::Lock): it runs once the Movie lock has been left.
    Handle_RegisterType(QV_HANDLETYPE_MOVIE, sizeof(MOVIE_RECORD), kMaxMovies, Movie_InitHandle, nullptr, L"Movie");
    Handle_SetReleaseCallback(QV_HANDLETYPE_MOVIE, Movie_DeleteHandle);
    Movie_InitializePlatform();
    Initialized = 1;
    return 0;
}

int Movie_Terminate()
{
    if (!Initialized) return -1;
    // Movies go first: their platform players must let go of Media Foundation before it shuts down.
    Handle_UnregisterType(QV_HANDLETYPE_MOVIE);
    // On failure Initialized stays 1, so Movie_Terminate can be called again and Movie_Initialize
    // refuses until it succeeds.
    if (Movie_TerminatePlatform() < 0) return -1;
    Initialized = 0;
    return 0;
}

int Movie_InitOpenParam(MOVIE_OPEN_PARAM *param)
{
    *param = MOVIE_OPEN_PARAM();
    return 0;
}

// The type bits are tested before the lookup, so that another type's record is never cast to a
// movie. A movie still loading gives null too, which makes the calls that start here fail until
// its job is done.
MOVIE_RECORD *Movie_GetRecord(int handle)
{
    if (handle < 0 || (handle & QV_HANDLE_TYPE_BITS) >> QV_HANDLE_TYPE_SHIFT != QV_HANDLETYPE_MOVIE) return nullptr;
    HANDLE_INFO *info = Handle_Lookup(handle);
    if (!info || info->ASyncLoadCount > 0) return nullptr;
    return reinterpret_cast<MOVIE_RECORD *>(info);
}

// Tries the Theora reader first, for files and memory images alike, and turns to the platform's
// player only for a named file that passes the probes. The result is a paused movie's handle, or
// -1 with the handle deleted. In the Theora branch width and height may be null.
int Movie_OpenHandle(int graph, const MOVIE_OPEN_PARAM *param, const wchar_t *fileName, const void *memImage,
                     int memImageSize, int *width, int *height, int platformOption, int noSound, void *asyncContext)
{
    const int handle = Handle_Create(QV_HANDLETYPE_MOVIE, asyncContext ? 1 : 0, -1);
    if (handle < 0) return -1;
    MOVIE_RECORD *movie = reinterpret_cast<MOVIE_RECORD *>(Handle_Lookup(handle));
    if (!movie) return FailOpen(handle, asyncContext);
    movie->GraphHandle = graph;
    movie->OpenParam = *param;

    const STREAM_FUNCTIONS *functions;
    if (fileName) {
        movie->Stream = File_Open(fileName, 0, 1, 0);
        movie->StreamIsMemory = 0;
        functions = File_GetFileStreamFunctions();
    } else {
        // A negative size becomes 0; cast to size_t as it stands, it would turn into a huge
        // length.
        movie->Stream = reinterpret_cast<uintptr_t>(MemStream_Open(memImage, memImageSize < 0 ? 0 : (size_t)memImageSize));
        movie->StreamIsMemory = 1;
        functions = File_GetMemoryStreamFunctions();
    }
    // A movie without a Vorbis track has no sound to load: the attempt would only fill the log.
    const bool vorbisTrack = movie->Stream && OggProbe_HasTrack(functions, movie->Stream, OGG_PROBE_VORBIS);
    // A file that cannot be opened gets no Theora attempt: the decoder assumes a readable stream.
    movie->Theora = movie->Stream ? TheoraMovie_Open(functions, movie->Stream, MOVIE_STOCK_COUNT, param->NoHardwareYUV,
                                                     param->NoHardwareYUV, asyncContext)
                                  : nullptr;

    if (!movie->Theora) {
        // A movie with a Theora track is the Theora reader's, and what it refuses no platform player is
        // given: the system's decoders have waited out the library and ended the process on such files.
        const bool theoraTrack = movie->Stream && OggProbe_HasTrack(functions, movie->Stream, OGG_PROBE_THEORA);
        // Nor is a file that no platform player can play and some never finish (see AviProbe.cpp).
        const MOVIE_PLATFORM_REFUSAL refusal =
            fileName && movie->Stream && !theoraTrack ? PlatformRefusal(functions, movie->Stream) : MOVIE_PLAYABLE;
        movie->FrameShown = 0;
        // The probes above still read this stream, so it is closed only now. The platform's player
        // is given the file's name instead.
        CloseStream(movie);
        if (refusal != MOVIE_PLAYABLE) Log_PrintfUTF16(RefusalText(refusal), fileName);
        // A memory image has no name to give the platform's player, so it ends here. A named file
        // whose stream did not open was not probed and still goes on to that player.
        if (!fileName || theoraTrack || refusal != MOVIE_PLAYABLE) {
            Log_WriteUTF16(L"ムービーファイルオープン処理時に失敗しました\n");
            return FailOpen(handle, asyncContext);
        }
        if (Movie_OpenPlatform(movie, param, fileName, width, height, platformOption, noSound, asyncContext) < 0) {
            Log_WriteUTF16(L"ムービーファイルオープン処理時にエラーが発生しました\n");
            return FailOpen(handle, asyncContext);
        }
        movie->Width = movie->FrameImage.width;
        movie->Height = movie->FrameImage.height;
        movie->CurrentFrameImage = &movie->FrameImage;
    } else {
        THEORA_MOVIE_INFO info;
        TheoraMovie_GetInfo(movie->Theora, &info);
        movie->Width = info.Width;
        movie->Height = info.Height;
        if (width) *width = info.Width;
        if (height) *height = info.Height;
        movie->FrameCount = info.FrameCount;
        movie->Fps = info.Fps;
        // 250 frames at 25 fps give 40 * 250 = 10,000 ms. LoadTheoraSound compares the sound's
        // length with this, so it comes first.
        movie->MovieLengthMs = TruncateDoubleToInt(1000.0 / info.Fps * info.FrameCount);
        movie->SoundHandle = -1;
        if (!noSound && vorbisTrack) LoadTheoraSound(movie, fileName, memImage, memImageSize, asyncContext);
        movie->SpeedRate = 1.0;
        // From here Movie_DeleteHandle closes the decoder, the stream and the sound. Nothing
        // between the decoder's opening and this line returns early, so none of them is left
        // behind.
        movie->IsTheora = 1;
        // The image belongs to the decoder, so this pointer is good only until TheoraMovie_Close.
        movie->CurrentFrameImage = TheoraMovie_GetRGBImage(movie->Theora);
        movie->FrameFormat = 0;
    }

    movie->FrameChanged = 0;
    movie->Paused = 1;
    // With no play requested, Movie_ResumeAll leaves a freshly opened movie paused.
    movie->PlayRequested = 0;
    movie->PlayType = QV_PLAYTYPE_BACKGROUND;
    // Must stay last: once the load's mark is gone, Movie_GetRecord and ForEachMovie hand the
    // record out, so every field has to be ready.
    if (asyncContext) Handle_DecrementAsyncCount(handle);
    return handle;
}

// For a Theora movie, adds the time since the last update to the play time, turns that into a
// frame number and moves the decoder forward to it. The value is used only by platform movies.
int Movie_UpdateFrame(int handle, int value)
{
    MOVIE_RECORD *movie = Movie_GetRecord(handle);
    if (!movie) return -1;
    if (!movie->IsTheora) {
        Movie_UpdatePlatform(movie, value);
        return 0;
    }
    THEORA_MOVIE_INFO info;
    TheoraMovie_GetInfo(movie->Theora, &info);
    const int total = info.FrameCount;

    // An empty movie would otherwise divide by zero in the loop's remainder.
    if (!movie->Paused && total > 0) {
        const uint64_t now = GetMicrosecondCount();
        const uint64_t elapsed = now - (uint64_t)movie->ClockLastUs;
        uint64_t delta = elapsed;
        // At normal speed the time is taken exactly. Otherwise the rate becomes 16.16 fixed point:
        // at 1.5 it is 98,304, and 20,000 µs count as 30,000.
        if (movie->SpeedRate < 0.999999999 || movie->SpeedRate > 1.0000000001)
            delta = Movie_MulDiv128(elapsed, (uint64_t)DoubleToInt64(movie->SpeedRate * 65536), 65536);
        // Only the time since the last update is scaled, so a new SpeedRate does not shift what
        // has already been played.
        movie->PlayTimeUs += (int64_t)delta;
        movie->ClockLastUs = (int64_t)now;

        const uint64_t fixedFps = (uint64_t)DoubleToInt64(movie->Fps * 65536);
        // At 30 fps fixedFps is 1,966,080, so 2,500,000 µs give frame 75. The divisor is 65536
        // times the microseconds in a second.
        int frame = (int)(uint32_t)Movie_MulDiv128((uint64_t)movie->PlayTimeUs, fixedFps, 65536000000ull);
        // Play time is not wrapped, so the number may pass the end: with 100 frames, 250 becomes
        // 50 in a loop and 99 otherwise. The unsigned remainder also brings a number that turned
        // negative back into range.
        if (frame < 0 || frame >= total) frame = (movie->PlayType & kLoopFlag) ? (int)((uint32_t)frame % (uint32_t)total)
                                                                               : total - 1;

        const int current = TheoraMovie_GetCurrentFrame(movie->Theora);
        if (frame != current) {
            movie->FrameChanged = 1;
            int step;
            // The decoder only moves forward, so a lower frame is reached through the end. From 98
            // to 3 of 100 the step is 5, and TheoraMovie_AdvanceFrames takes 100 off 103. The step
            // stays below the total, which matters because it subtracts the total only once.
            if (frame < current) {
                step = total - current + frame;
                if (!movie->SoundIsLonger && movie->SoundHandle >= 0) PlaySoundHandle(movie->SoundHandle, QV_PLAYTYPE_BACKGROUND, 1);
            } else {
                step = frame - current;
            }
            TheoraMovie_AdvanceFrames(movie->Theora, step);
            movie->LastFrameChangeTime = (int64_t)now;
        } else if (frame == total - 1 && !(movie->PlayType & kLoopFlag)) {
            // A sound still playing keeps the movie running on its last frame. Clearing
            // PlayRequested then keeps Movie_ResumeAll from starting a finished movie again.
            if (movie->SoundHandle == -1 || IsSoundHandlePlaying(movie->SoundHandle) != 1) {
                movie->PlayRequested = 0;
                movie->Paused = 1;
            }
        }
    }

    // Runs on each Theora update, paused or with an unchanged frame too.
    Movie_DeliverFrame(movie);
    return 0;
}

int Movie_SetUpdateCallback(int handle, MOVIE_UPDATE_CALLBACK callback, int userValue)
{
    MOVIE_RECORD *movie = Movie_GetRecord(handle);
    if (!movie) return -1;
    // A null callback turns delivery off, as Movie_DeliverFrame tests for it.
    movie->UpdateCallback = callback;
    movie->UpdateUserValue = userValue;
    return 0;
}

// PlayRequested is not cleared here, as Movie_ResumeAll uses it to tell movies paused with the
// window from those nobody is playing.
int Movie_PauseAll()
{
    if (!Initialized) return -1;
    ForEachMovie([](MOVIE_RECORD *movie) {
        if (movie->Paused) return;
        if (movie->IsTheora) {
            if (movie->SoundHandle >= 0) StopSoundHandle(movie->SoundHandle);
            // Must come before Paused is set: the update counts time only for a running movie, and
            // this brings it up to the moment of the pause.
            Movie_UpdateFrame(movie->Info.Handle, 0);
            movie->Paused = 1;
        } else if (Movie_PausePlatform(movie, 1) >= 0) {
            movie->Paused = 1;
        }
    });
    return 0;
}

int Movie_ResumeAll()
{
    if (!Initialized) return -1;
    ForEachMovie([](MOVIE_RECORD *movie) {
        const int playType = movie->PlayType == 0 ? QV_PLAYTYPE_BACKGROUND : movie->PlayType;
        if (!movie->Paused || !movie->PlayRequested) return;
        movie->FrameChanged = 0;
        movie->Paused = 0;
        movie->PlayType = playType;
        movie->PlayRequested = 1;
        if (movie->IsTheora) {
            // The clock starts from now, so the time spent paused is not played. The play time is
            // rebuilt from the current frame, 75 at 25 fps giving 3,000,000 µs, which also drops
            // any loops already finished.
            movie->ClockLastUs = (int64_t)GetMicrosecondCount();
            movie->PlayTimeUs = DoubleToInt64(1000000.0 / movie->Fps * TheoraMovie_GetCurrentFrame(movie->Theora));
            // A sound longer than the movie gets the movie's own play type, since no wrap will
            // start it again; a shorter one is played once and left to the update.
            if (movie->SoundHandle >= 0)
                PlaySoundHandle(movie->SoundHandle, movie->SoundIsLonger ? playType : QV_PLAYTYPE_BACKGROUND, 0);
        } else {
            Movie_PlayPlatform(movie, playType, 1);
        }
    });
    return 0;
}

// Only marks the Theora decoder's surface as lost. A platform movie has nothing to mark and still
// gets 0.
int Movie_SetSurfaceLost(int handle)
{
    MOVIE_RECORD *movie = Movie_GetRecord(handle);
    if (!movie) return -1;
    if (movie->IsTheora) TheoraMovie_SetSurfaceLost(movie->Theora);
    return 0;
}

// Handles are tested with >= 0, so 0 would pass for a real one. With -1, deleting a movie whose
// open failed early touches no other object.
int Movie_InitHandle(HANDLE_INFO *record)
{
    MOVIE_RECORD *movie = reinterpret_cast<MOVIE_RECORD *>(record);
    movie->YGraph = movie->UVGraph = -1;
    movie->SoundHandle = -1;
    return 0;
}

// Also runs for movies whose open failed partway, so what may not have been made is tested before
// it is released.
int Movie_DeleteHandle(HANDLE_INFO *record)
{
    MOVIE_RECORD *movie = reinterpret_cast<MOVIE_RECORD *>(record);
    // The movie's own graphs, which the end of graphics may have taken already: no public call's report.
    if (movie->YGraph >= 0) Handle_Delete(movie->YGraph);
    if (movie->UVGraph >= 0) Handle_Delete(movie->UVGraph);
    movie->YGraph = movie->UVGraph = -1;
    Movie_ReleasePlatform(movie);
    if (movie->IsTheora) {
        // The decoder reads through the stream's handle and has a thread of its own.
        // TheoraMovie_Close waits for that thread to stop, so the stream may be closed only after
        // it.
        TheoraMovie_Close(movie->Theora);
        CloseStream(movie);
        if (movie->SoundHandle >= 0) Handle_Delete(movie->SoundHandle);
        movie->SoundHandle = -1;
        movie->Theora = nullptr;
        movie->IsTheora = 0;
    }
    if (movie->FrameImage.pixels) {
        // Borrowed pixels have another owner: only the pointer is dropped.
        if (!movie->FramePixelsBorrowed) ReleaseBaseImage(&movie->FrameImage);
        movie->FrameImage.pixels = nullptr;
    }
    return 0;
}
