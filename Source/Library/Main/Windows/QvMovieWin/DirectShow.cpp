// Movies through a DirectShow filter graph that renders the file into the library's movie renderer.
// DirectShow keeps the time here: the graph runs on its own clock and streaming thread, and the
// movie's update only hands the renderer's newest frame to the graph and tests for the end.
#include "../QvMovieWin.h"

#include "../../QvGraphics.h"
#include "../../QvLog.h"
#include "../QvWinAPI.h"

namespace {

constexpr GUID kFilterGraph = {0xe436ebb3, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
constexpr GUID kBasicAudio = {0x56a868b3, 0x0ad4, 0x11ce, {0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
constexpr int kLoopFlag = 2;
constexpr int kFirstFrameWaitMs = 2000;
constexpr LONGLONG kEndGrace = 20000000;  // 2 s
constexpr int64_t kDefaultFrameTime = 166666;  // one frame at 60 frames per second

void ReleaseInterfaces(MOVIE_PLATFORM *p)
{
    Movie_ReleaseCom(p->DSAudio);
    Movie_ReleaseCom(p->DSSeeking);
    Movie_ReleaseCom(p->DSControl);
    Movie_ReleaseCom(p->DSGraph);
}

int Fail(MOVIE_PLATFORM *p, const wchar_t *message, const wchar_t *path = nullptr)
{
    ReleaseInterfaces(p);
    if (path) Log_PrintfUTF16(L"%s%s", message, path);
    else Log_WriteUTF16(message);
    return -1;
}

// The graph renders the file on a thread of its own (a timed call). A render given up may go on with
// the library's renderer after the library has ended: the renderer needs nothing of the library.
struct FILE_RENDER {
    TIMED_CALL Call;
    IGraphBuilder *Graph;  // a reference of the record's own
};

HRESULT RenderOneFile(TIMED_CALL *call)
{
    FILE_RENDER *render = reinterpret_cast<FILE_RENDER *>(call);
    return render->Graph->RenderFile(call->Path, nullptr);
}

void LetGoOfFileRender(TIMED_CALL *call) { Movie_ReleaseCom(reinterpret_cast<FILE_RENDER *>(call)->Graph); }

// RenderFile of the movie's path, waited for at most TIMED_CALL_WAIT_MS; false when it failed or gave
// no answer (a copy it holds then goes with the call).
bool RenderFileInTime(MOVIE_RECORD *movie, IGraphBuilder *graph)
{
    FILE_RENDER *render = TimedCall_NewRecord<FILE_RENDER>(movie->FilePath, RenderOneFile, LetGoOfFileRender);
    if (!render) return false;
    render->Graph = graph;
    graph->AddRef();
    TimedCall_HoldModuleOfObject(&render->Call, graph);
    const bool answered = TimedCall_Run(&render->Call, L"DirectShow のグラフの構築", movie->FilePath);
    if (!answered) Movie_HandCopyToTimedCall(movie, &render->Call);
    const bool rendered = answered && SUCCEEDED(render->Call.Result);
    TimedCall_LetGo(&render->Call);
    return rendered;
}

// The renderer's frame as the movie's frame image.
void TakeRendererFrame(MOVIE_RECORD *movie, const Q_CMovieRender *renderer)
{
    movie->FrameImage.width = renderer->Width;
    movie->FrameImage.height = renderer->Height;
    movie->FrameImage.pitch = renderer->Pitch;
    movie->FrameImage.pixels = renderer->FrameBuffer;
    movie->FramePixelsBorrowed = 1;
    Movie_DShow_SetFrameFormat(movie, renderer->SubtypeCode);
    movie->CurrentFrameImage = &movie->FrameImage;
}

} // namespace

void Movie_DShow_SetFrameFormat(MOVIE_RECORD *movie, int subtypeCode)
{
    if (subtypeCode == MOVIE_SUBTYPE_RGB24) SetupColorFormatRGB24(&movie->FrameImage.format);
    else if (subtypeCode == MOVIE_SUBTYPE_RGB32 && movie->OpenParam.KeepAlpha) SetupColorFormatARGB8(&movie->FrameImage.format);
    else SetupColorFormatXRGB8(&movie->FrameImage.format);
}

int Movie_DShow_Open(MOVIE_RECORD *movie, const wchar_t *path, int *width, int *height, void *asyncContext)
{
    WinAPI_EnsureLoaded();
    MOVIE_PLATFORM *p = Movie_Platform(movie);
    movie->FrameImage.pixels = nullptr;
    movie->FrameDelivered = 0;

    if (FAILED(CreateComInstance(kFilterGraph, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
                                 __uuidof(IGraphBuilder), (void **)&p->DSGraph, asyncContext ? 1 : 0))) {
        p->DSGraph = nullptr;
        return Fail(p, L"CoCreateInstance Error : CLSID_FilterGraph\n");
    }
    HRESULT created = S_OK;
    if (!p->DSRenderer) p->DSRenderer = CreateMovieRenderFilter(nullptr, &created);  // the movie's reference
    if (!p->DSRenderer || FAILED(p->DSGraph->AddFilter(p->DSRenderer, L"MovieRenderer")))
        return Fail(p, L"Could not add renderer filter to graph!\n");
    if (FAILED(p->DSGraph->QueryInterface(kBasicAudio, (void **)&p->DSAudio))) {
        p->DSAudio = nullptr;
        return Fail(p, L"QueryInterface Error : IID_IBasicAudio\n");
    }
    if (FAILED(p->DSGraph->QueryInterface(__uuidof(IMediaControl), (void **)&p->DSControl))) {
        p->DSControl = nullptr;
        return Fail(p, L"QueryInterface Error : IID_IMediaControl\n");
    }
    if (FAILED(p->DSGraph->QueryInterface(__uuidof(IMediaSeeking), (void **)&p->DSSeeking))) {
        p->DSSeeking = nullptr;
        return Fail(p, L"QueryInterface Error : IID_IMediaSeeking\n");
    }

    size_t i = 0;
    for (; path[i] && i + 1 < sizeof(movie->FilePath) / sizeof(wchar_t); ++i)
        movie->FilePath[i] = path[i] == L'/' ? L'\\' : path[i];
    movie->FilePath[i] = 0;
    const wchar_t *openError = L"Movie File Open Error : ";
    const uintptr_t file = File_Open(path, 0, 1, 0);
    if (!file) return Fail(p, openError, path);
    if (File_IsInArchive(file) == 1) {
        // The graph reads files by path: an archived movie goes through a copy that keeps its extension,
        // by which the graph builder picks the source.
        wchar_t name[512], directory[1024], base[512], extension[128];
        File_SplitNameAndDir(path, name, sizeof name, directory, sizeof directory);
        File_SplitExtension(name, base, sizeof base, extension, sizeof extension);
        if (Movie_CopyFileToTemp(movie, file, extension) < 0) return Fail(p, openError, path);
    } else {
        File_Close(file);
    }
    if (!RenderFileInTime(movie, p->DSGraph)) {
        if (movie->TempFileMade == 1) WinAPI_DeleteFileW(movie->FilePath);
        movie->TempFileMade = 0;
        return Fail(p, openError, path);
    }
    // A graph that rendered the file without reaching the movie renderer has no picture to show.
    Q_CMovieRender *renderer = p->DSRenderer;
    if (!renderer->MediaTypeSet || !renderer->FrameBuffer) return Fail(p, openError, path);

    movie->FrameTime100ns = renderer->AvgTimePerFrame > 0 ? renderer->AvgTimePerFrame : kDefaultFrameTime;
    LONGLONG stop = 0;
    p->DSSeeking->GetStopPosition(&stop);
    movie->EndTime = stop;
    // Paused, the graph hands its first sample to the renderer: the movie opens on its first frame.
    p->DSControl->Pause();
    for (int waited = 0; waited < kFirstFrameWaitMs && !renderer->FrameFilledOnce; waited += 5) Thread_SleepMs(5);
    TakeRendererFrame(movie, renderer);
    if (width) *width = renderer->Width;
    if (height) *height = renderer->Height;
    return 0;
}

int Movie_DShow_Pause(MOVIE_RECORD *movie)
{
    MOVIE_PLATFORM *p = Movie_Platform(movie);
    if (!p->DSControl) return -1;
    p->DSControl->Pause();
    return 0;
}

int Movie_DShow_Play(MOVIE_RECORD *movie)
{
    MOVIE_PLATFORM *p = Movie_Platform(movie);
    if (p->DSControl) p->DSControl->Run();
    return 0;
}

int Movie_DShow_Seek(MOVIE_RECORD *movie, int frame)
{
    MOVIE_PLATFORM *p = Movie_Platform(movie);
    if (!p->DSSeeking) return -1;
    LONGLONG position = (LONGLONG)((double)movie->FrameTime100ns * frame);
    LONGLONG stop = 0;
    p->DSSeeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning);
    return 0;
}

int Movie_DShow_Update(MOVIE_RECORD *movie)
{
    MOVIE_PLATFORM *p = Movie_Platform(movie);
    Q_CMovieRender *renderer = p->DSRenderer;
    if (renderer && renderer->NewFrame) {
        movie->FrameChanged = 1;
        renderer->NewFrame = 0;
        if (movie->UpdateCallback) {
            // The streaming thread waits while the graph copies the frame.
            KeptLock_Enter(&renderer->FrameLock);
            if (renderer->FrameBuffer) TakeRendererFrame(movie, renderer);
            if (renderer->PlaneBlock &&
                Movie_MakePlaneGraph(&movie->YGraph, 1, renderer->YWidth, renderer->YHeight, nullptr) == 0 &&
                Movie_MakePlaneGraph(&movie->UVGraph, 2, renderer->UVWidth, renderer->UVHeight, nullptr) == 0) {
                Movie_TransferPlane(movie->YGraph, renderer->PlaneBlock, 1, renderer->YWidth, renderer->YHeight,
                                    renderer->YPitch, nullptr);
                Movie_TransferPlane(movie->UVGraph, renderer->UVPlane, 2, renderer->UVWidth, renderer->UVHeight,
                                    renderer->UVPitch, nullptr);
            }
            movie->UpdateCallback(movie, movie->UpdateUserValue);
            KeptLock_Leave(&renderer->FrameLock);
        }
    }
    // A paused movie's graph stands: only a running one can reach its end.
    if (p->DSSeeking && p->DSControl && !movie->Paused) {
        LONGLONG position = 0;
        p->DSSeeking->GetCurrentPosition(&position);
        // The graph's position may run ahead of what the renderer has shown: the end is where the
        // last sample went out too (or, for a stream that never says so, well past the stop time).
        const bool shownAll = (renderer && renderer->StreamEnded) || position >= movie->EndTime + kEndGrace;
        if (position >= movie->EndTime && shownAll) {
            if (movie->PlayType & kLoopFlag) {
                LONGLONG start = 0, stop = 0;
                p->DSSeeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_NoPositioning);
                if (renderer) renderer->StreamEnded = 0;
                p->DSControl->Run();
            } else {
                p->DSControl->Pause();
                movie->PlayRequested = 0;
                movie->Paused = 1;
            }
        }
    }
    return 0;
}

void Movie_DShow_Release(MOVIE_PLATFORM *p)
{
    // The streaming thread must be done with the renderer before the graph lets go of it.
    if (p->DSControl) p->DSControl->Stop();
    ReleaseInterfaces(p);
    if (p->DSRenderer) p->DSRenderer->Release();
    p->DSRenderer = nullptr;
}
