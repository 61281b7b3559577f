// The Windows movie players for files that the Theora decoder cannot read: a Media Foundation source
// reader stepped by the library's clock, then a DirectShow filter graph that ends in the library's
// own renderer filter. Files in the QvMovieWin folder; the entry points the front end calls are
// declared with it in QvMovie.h.
#pragma once

#include "../QvMovie.h"

#include <windows.h>
#include <mfapi.h>
#include <mfidl.h>
#include <mfreadwrite.h>
#include <strmif.h>
#include <control.h>

#include "QvSoundConvertWin/DShowFilters.h"
#include "QvSystemWin.h"

class Q_CMovieRender;

// The video major type, the same GUID in Media Foundation and DirectShow.
constexpr GUID QV_GUID_VIDEO_MAJOR_TYPE = {0x73646976, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

// Releases a COM object when there is one and clears the pointer.
template <class T> void Movie_ReleaseCom(T *&object)
{
    if (object) object->Release();
    object = nullptr;
}

// What a platform movie keeps besides the shared record fields (MOVIE_RECORD::Platform).
struct MOVIE_PLATFORM {
    // Media Foundation
    IMFSourceReader *MFReader;  // null when the movie is not a Media Foundation movie
    struct MF_TIMED_CALLS *MFCalls;  // the reader's reads and moves, as timed calls
    IMFMediaType *MFCurrentType;
    IMFMediaType *MFOutputType;  // IYUV
    uint32_t MFWidth, MFHeight;
    int32_t MFRateNumerator, MFRateDenominator;
    uint32_t MFAspectNumerator, MFAspectDenominator;
    int32_t MFFrameCount;
    int64_t MFSampleTime;    // 100 ns, -1 before the first sample
    int32_t MFDecodedFrame;  // -1 before the first sample
    int32_t MFTargetFrame;
    int64_t MFClock;        // microseconds of movie time
    int64_t MFClockSample;  // microsecond counter at the last clock step
    double MFSpeedRate;
    int32_t MFSound;  // -1 when the sound did not load
    uint8_t *MFFramePixels;
    uint8_t *MFYPlane;
    uint32_t MFYWidth, MFYHeight;
    int32_t MFYPitch;
    uint8_t *MFUVPlane;  // U, V interleaved
    uint32_t MFUVWidth, MFUVHeight;
    int32_t MFUVPitch;
    int32_t MFRGBCurrent;        // the frame image holds the target frame
    int32_t MFYUVGraphsCurrent;  // the Y and UV graphs hold the target frame
    // DirectShow
    IGraphBuilder *DSGraph;
    IMediaControl *DSControl;
    IMediaSeeking *DSSeeking;
    IBasicAudio *DSAudio;
    Q_CMovieRender *DSRenderer;  // one reference of the movie's own
};

inline MOVIE_PLATFORM *Movie_Platform(MOVIE_RECORD *movie) { return static_cast<MOVIE_PLATFORM *>(movie->Platform); }

// ---- Shared by both players (Platform.cpp) ----
// Copies the open file into a new temporary file (its path goes to movie->FilePath) and closes it;
// 0, or -1 when the buffer or the temporary file cannot be made. A short write ends the copy early.
int Movie_CopyFileToTemp(MOVIE_RECORD *movie, uintptr_t file, const wchar_t *extension);
// The form the graphics back end takes frames in: 1 for Y/UV graphs (hardware drawing), 0 for RGB.
int Movie_WantsYUVGraphs();
// A platform call that opens a movie, reads its frames or moves it is made as a timed call
// (TIMED_CALL, QvSystemWin.h). One given up that holds the movie's temporary copy open takes the copy
// with it: the record deletes it once the call has let go of it, and the movie no longer does.
void Movie_HandCopyToTimedCall(MOVIE_RECORD *movie, TIMED_CALL *call);

// ---- Media Foundation (MediaFoundation.cpp) ----
// What Movie_MF_Open gives when the source reader did not answer within TIMED_CALL_WAIT_MS: the
// file is not offered to DirectShow either.
constexpr int MOVIE_MF_NO_ANSWER = -2;
int Movie_MF_Open(MOVIE_RECORD *movie, const wchar_t *path, int *width, int *height, int noSound, void *asyncContext);
int Movie_MF_ReadFrame(MOVIE_RECORD *movie, int makeRGB, int makeYUVGraphs, void *asyncContext);
int Movie_MF_AdvanceFrames(MOVIE_RECORD *movie, int count);
int Movie_MF_Pause(MOVIE_RECORD *movie);
int Movie_MF_Play(MOVIE_RECORD *movie);
int Movie_MF_Seek(MOVIE_RECORD *movie, int frame);
int Movie_MF_Update(MOVIE_RECORD *movie);
void Movie_MF_Release(MOVIE_PLATFORM *platform);
// The frame the planes of a YUV 4:2:0 sample fill: the first alignment in which the Y plane and two
// chroma planes fit into length bytes. 0, or -1 when none fits.
struct MOVIE_IYUV_LAYOUT {
    int YPitch, YRows, ChromaPitch, ChromaRows;
};
int Movie_MF_FindIYUVLayout(uint32_t width, uint32_t height, uint32_t length, MOVIE_IYUV_LAYOUT *layout);
// Frame index of a sample time: ((time + frameTime / 4) * (numerator * 4096 / denominator)) / (10^7 * 4096).
int Movie_MF_FrameOfTime(int64_t time, int64_t frameTime100ns, int32_t numerator, int32_t denominator);

// ---- DirectShow (DirectShow.cpp) ----
int Movie_DShow_Open(MOVIE_RECORD *movie, const wchar_t *path, int *width, int *height, void *asyncContext);
int Movie_DShow_Pause(MOVIE_RECORD *movie);
int Movie_DShow_Play(MOVIE_RECORD *movie);
int Movie_DShow_Seek(MOVIE_RECORD *movie, int frame);
int Movie_DShow_Update(MOVIE_RECORD *movie);
void Movie_DShow_Release(MOVIE_PLATFORM *platform);
// The frame image's colour format for the renderer's subtype code.
void Movie_DShow_SetFrameFormat(MOVIE_RECORD *movie, int subtypeCode);

// ---- The renderer filter (MovieRender.cpp) ----

// A renderer's input pin: takes the types its filter checks and hands every sample to the filter.
class Q_CRendererInputPin : public Q_CBasePin, public IMemInputPin {
public:
    explicit Q_CRendererInputPin(class Q_CBaseRenderer *renderer);

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return Q_CBasePin::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return Q_CBasePin::Release(); }
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator **allocator) override;
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator *allocator, BOOL readOnly) override;
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES *properties) override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample *sample) override;
    HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample **samples, LONG count, LONG *done) override;
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override;

    int Accepts(const AM_MEDIA_TYPE *type) override;

    class Q_CBaseRenderer *Renderer;
};

// The seeking pass-through of a renderer: every call goes to the connected upstream pin.
class Q_CRendererSeeking : public IMediaSeeking {
public:
    explicit Q_CRendererSeeking(class Q_CBaseRenderer *renderer) : Renderer(renderer) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetCapabilities(DWORD *capabilities) override;
    HRESULT STDMETHODCALLTYPE CheckCapabilities(DWORD *capabilities) override;
    HRESULT STDMETHODCALLTYPE IsFormatSupported(const GUID *format) override;
    HRESULT STDMETHODCALLTYPE QueryPreferredFormat(GUID *format) override;
    HRESULT STDMETHODCALLTYPE GetTimeFormat(GUID *format) override;
    HRESULT STDMETHODCALLTYPE IsUsingTimeFormat(const GUID *format) override;
    HRESULT STDMETHODCALLTYPE SetTimeFormat(const GUID *format) override;
    HRESULT STDMETHODCALLTYPE GetDuration(LONGLONG *duration) override;
    HRESULT STDMETHODCALLTYPE GetStopPosition(LONGLONG *stop) override;
    HRESULT STDMETHODCALLTYPE GetCurrentPosition(LONGLONG *current) override;
    HRESULT STDMETHODCALLTYPE ConvertTimeFormat(LONGLONG *target, const GUID *targetFormat, LONGLONG source,
                                                const GUID *sourceFormat) override;
    HRESULT STDMETHODCALLTYPE SetPositions(LONGLONG *current, DWORD currentFlags, LONGLONG *stop,
                                           DWORD stopFlags) override;
    HRESULT STDMETHODCALLTYPE GetPositions(LONGLONG *current, LONGLONG *stop) override;
    HRESULT STDMETHODCALLTYPE GetAvailable(LONGLONG *earliest, LONGLONG *latest) override;
    HRESULT STDMETHODCALLTYPE SetRate(double rate) override;
    HRESULT STDMETHODCALLTYPE GetRate(double *rate) override;
    HRESULT STDMETHODCALLTYPE GetPreroll(LONGLONG *preroll) override;

    // The upstream pin's IMediaSeeking with a reference, or null.
    IMediaSeeking *Upstream();
    class Q_CBaseRenderer *Renderer;
};

// A renderer: one input pin, samples presented at their time on the graph's clock (held while
// paused, dropped on a flush or a stop), the end of the stream told to the graph, and seeking
// passed upstream. A subclass checks types and does the rendering.
class Q_CBaseRenderer : public Q_CBaseFilter {
public:
    explicit Q_CBaseRenderer(const CLSID &classId);
    ~Q_CBaseRenderer() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override;
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID *id) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
    int PinCount() override { return 1; }
    Q_CBasePin *PinAt(int index) override { return index == 0 ? &Input : nullptr; }

    virtual HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) = 0;
    virtual HRESULT SetMediaType(const AM_MEDIA_TYPE *type) = 0;
    virtual HRESULT DoRenderSample(IMediaSample *sample) = 0;

    // Streaming thread: waits for the sample's time, then renders it.
    HRESULT Receive(IMediaSample *sample);
    void NotifyEndOfStream();

    CLSID ClassId;
    REFERENCE_TIME StreamStart;
    HANDLE StateEvent;  // set on every state change and flush, so that a waiting sample looks again
    volatile LONG Flushing;
    volatile LONG EndPending;   // end of stream reached while not running: told at Run
    volatile LONG StreamEnded;  // the end of the stream was told to the graph; cleared by a flush or stop
    Q_CRendererInputPin Input;
    Q_CRendererSeeking Seeking;
};

// The video renderer base: the platform's video renderer identity on the renderer.
class Q_CBaseVideoRenderer : public Q_CBaseRenderer {
public:
    explicit Q_CBaseVideoRenderer(const CLSID &classId) : Q_CBaseRenderer(classId) {}
};

// The movie's renderer: keeps the latest sample as a top-down frame (24-bit for RGB24, 32-bit
// otherwise) and, when the device converts YUV with shaders, as a Y plane and a UV plane. The
// streaming thread writes; the movie's update reads on the main thread once new_frame is set.
// A graph call given up (RenderFile) may connect it after the library has ended: like the filters it
// is built on, it keeps its buffers in the process heap and calls only the system functions it took
// when it was made (KEPT_SYSTEM), and it reads nothing of the library's state after that.
class Q_CMovieRender : public Q_CBaseVideoRenderer {
public:
    Q_CMovieRender();
    ~Q_CMovieRender() override;

    HRESULT SetMediaType(const AM_MEDIA_TYPE *type) override;
    HRESULT DoRenderSample(IMediaSample *sample) override;
    HRESULT CheckMediaType(const AM_MEDIA_TYPE *type) override;
    void PrepareBuffers();

    int MediaTypeSet;
    int PlanesOff;
    int FrameFilledOnce;
    int NeedsConversion;
    BASE_IMAGE ConversionImage;  // its pixels null until made
    int SubtypeCode;
    int ShaderModelLevel;  // of the device when the renderer was made
    uint8_t *FrameBuffer;
    uint8_t *PlaneBlock;
    uint8_t *UVPlane;
    volatile LONG NewFrame;
    int FlipRows;
    int Width, Height, Pitch;
    int YWidth, YHeight, YPitch;
    int UVWidth, UVHeight, UVPitch;
    REFERENCE_TIME AvgTimePerFrame;  // of the connected type, 0 when it gives none
    KEPT_LOCK FrameLock;             // the frame buffer and planes between the streaming and main threads
};

// Subtype codes of Q_CMovieRender.
constexpr int MOVIE_SUBTYPE_RGB24 = 0;
constexpr int MOVIE_SUBTYPE_RGB32 = 1;
constexpr int MOVIE_SUBTYPE_YV12 = 2;
constexpr int MOVIE_SUBTYPE_NV12 = 3;
constexpr int MOVIE_SUBTYPE_YUY2 = 4;
constexpr int MOVIE_SUBTYPE_UYVY = 5;
constexpr int MOVIE_SUBTYPE_YVYU = 6;
constexpr int MOVIE_SUBTYPE_NV11 = 7;

// A new renderer in the process heap with one reference (the caller's), or null when memory runs out.
Q_CMovieRender *CreateMovieRenderFilter(IUnknown *outer, HRESULT *result);
