// The movie's DirectShow renderer: a renderer base on the library's filter and pin classes (input pin,
// presentation on the graph's clock, end of stream, seeking passed upstream) and the movie renderer
// itself, which keeps the latest sample as a top-down frame and, for shader conversion, as Y and UV
// planes. The streaming thread writes the frame under FrameLock; the movie's update reads under it.
// Past its making the renderer uses neither the system-function table nor the library's heaps.
#include "../QvMovieWin.h"

#include "../../QvBase.h"
#include "../../QvGraphics.h"

#include <amvideo.h>
#include <evcode.h>

namespace {

// Takes decoded samples from the upstream DirectShow pin and leaves the latest one in memory as a
// picture. At connection the input pin has the type checked and then set, which fixes the row
// sizes and makes the buffers. While streaming, the pin's Receive goes to the base renderer, which
// waits for the sample's time and then calls DoRenderSample to convert, flip or split it into the
// buffers. Stop, pause, run and flush reach a waiting Receive by changing a flag or State first
// and signalling StateEvent after. Seeking calls are passed to the peer pin.
constexpr GUID kVideoInfoFormat = {0x05589f80, 0xc356, 0x11ce, {0xbf, 0x01, 0x00, 0xaa, 0x00, 0x55, 0x59, 0x5a}};
constexpr GUID kRGB24Subtype = {0xe436eb7d, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
constexpr GUID kRGB32Subtype = {0xe436eb7e, 0x524f, 0x11ce, {0x9f, 0x53, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70}};
// The video renderer's class identifier, which the movie renderer reports as its own.
constexpr GUID kVideoRendererClass = {0x71771540, 0x2017, 0x11cf, {0xae, 0x26, 0x00, 0x20, 0xaf, 0xd7, 0x97, 0x67}};

// A four-character-code video subtype.
constexpr GUID FourCCSubtype(uint32_t code)
{
    return GUID{code, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
}

// Packs the first character into the lowest byte, so 'Y','V','1','2' gives 0x32315659. The casts
// through uint8_t keep a negative char from spreading its sign over the higher bytes.
constexpr uint32_t FourCC(char a, char b, char c, char d)
{
    return (uint32_t)(uint8_t)a | (uint32_t)(uint8_t)b << 8 | (uint32_t)(uint8_t)c << 16 | (uint32_t)(uint8_t)d << 24;
}

typedef int (*FRAME_DECODER)(const void *, int, int, BASE_IMAGE *);
// Takes the sample, its width and height, then the destinations of the Y plane and of the
// interleaved UV plane.
typedef int (*PLANE_SPLITTER)(const void *, int, int, void *, void *);

// Subtypes by code, with the converter and splitter of the YUV ones and the UV plane's shape: width
// divisor and whether it has every row or every second row.
struct SUBTYPE_ENTRY {
    GUID Subtype;
    FRAME_DECODER Decode;
    PLANE_SPLITTER Split;
    // Zero in the RGB rows; SetMediaType divides by it only in its YUV branch.
    int UVWidthDivisor;
    int UVFullHeight;
    // Doubled so that 1.5 bytes per pixel stays an integer: 3 for YV12 makes 640 x 480 need 640 *
    // 480 * 3 / 2 = 460800 bytes.
    int SampleBytesTimes2PerPixel;  // bytes a sample needs per pixel, times 2
};

// A row's index is the SubtypeCode that the renderer compares with the MOVIE_SUBTYPE values, also
// by order (up to RGB32, from YV12 on). The rows must stay in step with those values, with the RGB
// ones first.
const SUBTYPE_ENTRY kSubtypes[] = {
    {kRGB24Subtype, nullptr, nullptr, 0, 0, 6},
    {kRGB32Subtype, nullptr, nullptr, 0, 0, 8},
    {FourCCSubtype(FourCC('Y', 'V', '1', '2')), DecodeYV12ToBaseImage, SplitYV12Planes, 2, 0, 3},
    {FourCCSubtype(FourCC('N', 'V', '1', '2')), DecodeNV12ToBaseImage, SplitNV12Planes, 2, 0, 3},
    {FourCCSubtype(FourCC('Y', 'U', 'Y', '2')), DecodeYUY2ToBaseImage, SplitYUY2Planes, 2, 1, 4},
    {FourCCSubtype(FourCC('U', 'Y', 'V', 'Y')), DecodeUYVYToBaseImage, SplitUYVYPlanes, 2, 1, 4},
    {FourCCSubtype(FourCC('Y', 'V', 'Y', 'U')), DecodeYVYUToBaseImage, SplitYVYUPlanes, 2, 1, 4},
    {FourCCSubtype(FourCC('N', 'V', '1', '1')), DecodeNV11ToBaseImage, SplitNV11Planes, 4, 1, 3},
};

// For memory from Kept_Alloc only. The pointer is cleared because PrepareBuffers takes a null one
// as the sign to allocate again.
void FreeBuffer(uint8_t *&buffer)
{
    Kept_Free(buffer);
    buffer = nullptr;
}

} // namespace

// ---- Input pin ----

Q_CRendererInputPin::Q_CRendererInputPin(Q_CBaseRenderer *renderer)
    : Q_CBasePin(renderer, L"In", PINDIR_INPUT), Renderer(renderer)
{
}

HRESULT Q_CRendererInputPin::QueryInterface(REFIID id, void **object)
{
    if (object && IsEqualIID(id, __uuidof(IMemInputPin))) {
        *object = static_cast<IMemInputPin *>(this);
        AddRef();
        return S_OK;
    }
    return Q_CBasePin::QueryInterface(id, object);
}

// The check does more than answer: on a match it also stores the subtype's index, which
// SetMediaType uses later.
int Q_CRendererInputPin::Accepts(const AM_MEDIA_TYPE *type) { return Renderer->CheckMediaType(type) == S_OK; }

// The base has to take the connection first, since the renderer's sizes and buffers are then set
// from the pin's own Type.
HRESULT Q_CRendererInputPin::ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type)
{
    const HRESULT hr = Q_CBasePin::ReceiveConnection(connector, type);
    if (FAILED(hr)) return hr;
    return Renderer->SetMediaType(&Type);
}

// An end that comes while the renderer is not running is only remembered in EndPending, and Run
// reports it. During a flush it is dropped, as it belongs to data being thrown away.
HRESULT Q_CRendererInputPin::EndOfStream()
{
    if (Renderer->Flushing) return S_OK;
    if (Renderer->State == State_Running) Renderer->NotifyEndOfStream();
    else Renderer->EndPending = 1;
    return S_OK;
}

HRESULT Q_CRendererInputPin::BeginFlush()
{
    // Set before the event is signalled, so that a Receive woken by it finds the flag and returns
    // S_FALSE. An end of stream from before the flush, pending or reported, is forgotten as well.
    Renderer->Flushing = 1;
    Renderer->EndPending = 0;
    Renderer->StreamEnded = 0;
    Renderer->System.SetEvent(Renderer->StateEvent);
    return S_OK;
}

HRESULT Q_CRendererInputPin::EndFlush()
{
    Renderer->Flushing = 0;
    return S_OK;
}

HRESULT Q_CRendererInputPin::GetAllocator(IMemAllocator **allocator)
{
    if (!allocator) return E_POINTER;
    *allocator = nullptr;
    return VFW_E_NO_ALLOCATOR;  // the upstream pin makes one
}

HRESULT Q_CRendererInputPin::NotifyAllocator(IMemAllocator *allocator, BOOL) { return allocator ? S_OK : E_POINTER; }
HRESULT Q_CRendererInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES *) { return E_NOTIMPL; }
HRESULT Q_CRendererInputPin::Receive(IMediaSample *sample) { return Renderer->Receive(sample); }

// Stops at the first sample that Receive answers with anything but S_OK. The S_FALSE of a flush
// therefore ends the batch too, though it is not a failure code.
HRESULT Q_CRendererInputPin::ReceiveMultiple(IMediaSample **samples, LONG count, LONG *done)
{
    if (!samples || !done) return E_POINTER;
    HRESULT hr = S_OK;
    for (*done = 0; *done < count && hr == S_OK; ++*done) hr = Receive(samples[*done]);
    return hr;
}

// S_OK means yes here: Receive holds its caller while paused or until the sample is due.
HRESULT Q_CRendererInputPin::ReceiveCanBlock() { return S_OK; }

// ---- Seeking pass-through ----

HRESULT Q_CRendererSeeking::QueryInterface(REFIID id, void **object) { return Renderer->QueryInterface(id, object); }
// The seeking object is a member of the renderer and has no lifetime of its own, so its references
// count on the renderer.
ULONG Q_CRendererSeeking::AddRef() { return Renderer->AddRef(); }
ULONG Q_CRendererSeeking::Release() { return Renderer->Release(); }

// Asks the connected pin anew at each call, so nothing stale is kept after a reconnection. The
// caller owns the returned reference and must release it; null means no peer, or one without
// seeking.
IMediaSeeking *Q_CRendererSeeking::Upstream()
{
    IMediaSeeking *seeking = nullptr;
    IPin *peer = Renderer->Input.Peer;
    if (!peer || FAILED(peer->QueryInterface(__uuidof(IMediaSeeking), (void **)&seeking))) return nullptr;
    return seeking;
}

// Forms a whole method body: it declares locals and returns, so nothing may follow it. The
// upstream reference is released before the result is handed back.
#define QV_PASS_UPSTREAM(call)                        \
    IMediaSeeking *upstream = Upstream();             \
    if (!upstream) return E_NOTIMPL;                  \
    const HRESULT hr = upstream->call;                \
    upstream->Release();                              \
    return hr

HRESULT Q_CRendererSeeking::GetCapabilities(DWORD *capabilities) { QV_PASS_UPSTREAM(GetCapabilities(capabilities)); }
HRESULT Q_CRendererSeeking::CheckCapabilities(DWORD *capabilities) { QV_PASS_UPSTREAM(CheckCapabilities(capabilities)); }
HRESULT Q_CRendererSeeking::IsFormatSupported(const GUID *format) { QV_PASS_UPSTREAM(IsFormatSupported(format)); }
HRESULT Q_CRendererSeeking::QueryPreferredFormat(GUID *format) { QV_PASS_UPSTREAM(QueryPreferredFormat(format)); }
HRESULT Q_CRendererSeeking::GetTimeFormat(GUID *format) { QV_PASS_UPSTREAM(GetTimeFormat(format)); }
HRESULT Q_CRendererSeeking::IsUsingTimeFormat(const GUID *format) { QV_PASS_UPSTREAM(IsUsingTimeFormat(format)); }
HRESULT Q_CRendererSeeking::SetTimeFormat(const GUID *format) { QV_PASS_UPSTREAM(SetTimeFormat(format)); }
HRESULT Q_CRendererSeeking::GetDuration(LONGLONG *duration) { QV_PASS_UPSTREAM(GetDuration(duration)); }
HRESULT Q_CRendererSeeking::GetStopPosition(LONGLONG *stop) { QV_PASS_UPSTREAM(GetStopPosition(stop)); }
HRESULT Q_CRendererSeeking::GetCurrentPosition(LONGLONG *current) { QV_PASS_UPSTREAM(GetCurrentPosition(current)); }
HRESULT Q_CRendererSeeking::ConvertTimeFormat(LONGLONG *target, const GUID *targetFormat, LONGLONG source,
                                              const GUID *sourceFormat)
{
    QV_PASS_UPSTREAM(ConvertTimeFormat(target, targetFormat, source, sourceFormat));
}
HRESULT Q_CRendererSeeking::SetPositions(LONGLONG *current, DWORD currentFlags, LONGLONG *stop, DWORD stopFlags)
{
    QV_PASS_UPSTREAM(SetPositions(current, currentFlags, stop, stopFlags));
}
HRESULT Q_CRendererSeeking::GetPositions(LONGLONG *current, LONGLONG *stop) { QV_PASS_UPSTREAM(GetPositions(current, stop)); }
HRESULT Q_CRendererSeeking::GetAvailable(LONGLONG *earliest, LONGLONG *latest)
{
    QV_PASS_UPSTREAM(GetAvailable(earliest, latest));
}
HRESULT Q_CRendererSeeking::SetRate(double rate) { QV_PASS_UPSTREAM(SetRate(rate)); }
HRESULT Q_CRendererSeeking::GetRate(double *rate) { QV_PASS_UPSTREAM(GetRate(rate)); }
HRESULT Q_CRendererSeeking::GetPreroll(LONGLONG *preroll) { QV_PASS_UPSTREAM(GetPreroll(preroll)); }

#undef QV_PASS_UPSTREAM

// ---- Renderer base ----

Q_CBaseRenderer::Q_CBaseRenderer(const CLSID &classId)
    : ClassId(classId), StreamStart(0), StateEvent(nullptr), Flushing(0), EndPending(0), StreamEnded(0), Input(this),
      Seeking(this)
{
    // An auto-reset event, unsignalled at first. A signal given while nobody waits stays set and
    // only makes the next wait in Receive end early, where the loop checks the state again.
    StateEvent = System.CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

Q_CBaseRenderer::~Q_CBaseRenderer()
{
    if (StateEvent) System.CloseHandle(StateEvent);
}

HRESULT Q_CBaseRenderer::QueryInterface(REFIID id, void **object)
{
    // Seeking is a separate object, but its QueryInterface leads back here, so both answer for the
    // same set of interfaces.
    if (object && IsEqualIID(id, __uuidof(IMediaSeeking))) {
        *object = static_cast<IMediaSeeking *>(&Seeking);
        AddRef();
        return S_OK;
    }
    return Q_CBaseFilter::QueryInterface(id, object);
}

HRESULT Q_CBaseRenderer::GetClassID(CLSID *id)
{
    if (!id) return E_POINTER;
    *id = ClassId;
    return S_OK;
}

HRESULT Q_CBaseRenderer::Stop()
{
    // The state changes before the signal, so a Receive that wakes sees the stop and gives up its
    // sample. Clearing EndPending keeps an old end from being reported by the next Run.
    State = State_Stopped;
    EndPending = 0;
    StreamEnded = 0;
    System.SetEvent(StateEvent);
    return S_OK;
}

HRESULT Q_CBaseRenderer::Pause()
{
    State = State_Paused;
    System.SetEvent(StateEvent);
    return S_OK;
}

HRESULT Q_CBaseRenderer::Run(REFERENCE_TIME start)
{
    // Must be stored before State: Receive uses StreamStart as soon as it sees the running state,
    // and would otherwise time a sample from the previous start.
    StreamStart = start;
    State = State_Running;
    if (EndPending) NotifyEndOfStream();
    System.SetEvent(StateEvent);
    return S_OK;
}

// Marks the stream as ended and sends EC_COMPLETE to the graph, with this filter as the sender.
// Without a graph or an event sink only the flags change.
void Q_CBaseRenderer::NotifyEndOfStream()
{
    EndPending = 0;
    StreamEnded = 1;
    IMediaEventSink *sink = nullptr;
    if (!Graph || FAILED(Graph->QueryInterface(__uuidof(IMediaEventSink), (void **)&sink))) return;
    sink->Notify(EC_COMPLETE, S_OK, (LONG_PTR) static_cast<IBaseFilter *>(this));
    sink->Release();
}

// Runs on the streaming thread and blocks it until the sample is shown or dropped, which also
// holds back the samples behind it. FrameLock is not held during the wait, only inside
// DoRenderSample, so the movie can read the frame meanwhile.
HRESULT Q_CBaseRenderer::Receive(IMediaSample *sample)
{
    if (!sample) return E_POINTER;
    REFERENCE_TIME start = 0, stop = 0;
    // A sample without a time is shown as soon as the renderer runs.
    const bool timed = SUCCEEDED(sample->GetTime(&start, &stop));
    bool rendered = false;
    // A paused renderer shows the sample at once and holds it until it runs; a running one waits for
    // the sample's time on the graph's clock. A stop or a flush lets it go unshown.
    for (;;) {
        if (Flushing) return S_FALSE;
        // Other calls change State while this loop waits; the volatile read makes the compiler
        // fetch it again on every turn.
        const FILTER_STATE state = *static_cast<volatile FILTER_STATE *>(&State);
        if (state == State_Stopped) return VFW_E_WRONG_STATE;
        // The longest single wait. State and Flushing are looked at again after it even if no
        // signal came.
        DWORD waitMs = 10;
        if (state == State_Paused) {
            // Drawn once only, however many turns the pause lasts.
            if (!rendered) DoRenderSample(sample);
            rendered = true;
        } else {
            if (!timed || !Clock) break;
            REFERENCE_TIME now = 0;
            if (FAILED(Clock->GetTime(&now))) break;
            // Sample times count from the start of the stream and the clock has its own origin, so
            // StreamStart is added. Both are in units of 100 ns.
            const REFERENCE_TIME due = StreamStart + start;
            if (now >= due) break;
            const REFERENCE_TIME leftMs = (due - now) / 10000;
            // Held between 1 and 10 ms: 65000 units left wait 6 ms, 300000 wait 10 ms and then
            // look again, and 5000 round down to 0 but wait 1 ms, so the loop does not spin.
            waitMs = leftMs < 1 ? 1 : leftMs > 10 ? 10 : (DWORD)leftMs;
        }
        System.WaitForSingleObject(StateEvent, waitMs);
    }
    // A sample already shown during the pause is not drawn a second time when the renderer starts
    // to run.
    return rendered ? S_OK : DoRenderSample(sample);
}

// ---- The movie renderer ----

Q_CMovieRender::Q_CMovieRender()
    : Q_CBaseVideoRenderer(kVideoRendererClass), MediaTypeSet(0), PlanesOff(0), FrameFilledOnce(0),
      NeedsConversion(0), ConversionImage(), SubtypeCode(0), ShaderModelLevel(GetShaderModelLevel()),
      FrameBuffer(nullptr), PlaneBlock(nullptr), UVPlane(nullptr), NewFrame(0), FlipRows(0), Width(0), Height(0),
      Pitch(0), YWidth(0), YHeight(0), YPitch(0), UVWidth(0), UVHeight(0), UVPitch(0), AvgTimePerFrame(0),
      FrameLock()
{
    KeptLock_Init(&FrameLock, System);
}

Q_CMovieRender::~Q_CMovieRender()
{
    FreeBuffer(FrameBuffer);
    FreeBuffer(PlaneBlock);
    // UVPlane points into PlaneBlock, so it is cleared and never freed by itself.
    UVPlane = nullptr;
    FreeBuffer(ConversionImage.pixels);
    KeptLock_Delete(&FrameLock);
}

// Takes only video with a VIDEOINFOHEADER format block and a subtype from kSubtypes. The index of
// the match stays in SubtypeCode, so SetMediaType must follow a successful check of the same type.
HRESULT Q_CMovieRender::CheckMediaType(const AM_MEDIA_TYPE *type)
{
    if (!type) return E_POINTER;
    if (!IsEqualGUID(type->formattype, kVideoInfoFormat)) return E_INVALIDARG;
    if (!IsEqualGUID(type->majortype, QV_GUID_VIDEO_MAJOR_TYPE)) return E_FAIL;
    for (int code = 0; code < (int)(sizeof kSubtypes / sizeof kSubtypes[0]); ++code) {
        if (IsEqualGUID(type->subtype, kSubtypes[code].Subtype)) {
            SubtypeCode = code;
            return S_OK;
        }
    }
    return E_FAIL;
}

HRESULT Q_CMovieRender::SetMediaType(const AM_MEDIA_TYPE *type)
{
    // The base classes call this only after CheckMediaType took the same type; a format block too
    // small for its header is refused all the same.
    if (!type->pbFormat || type->cbFormat < sizeof(VIDEOINFOHEADER)) return E_INVALIDARG;
    const BITMAPINFOHEADER &header = reinterpret_cast<const VIDEOINFOHEADER *>(type->pbFormat)->bmiHeader;
    // Held until the sizes and the new buffers agree, so that neither the streaming thread nor the
    // movie's update meets a new size with an old buffer.
    KeptLock_Enter(&FrameLock);
    Width = header.biWidth;
    // A positive height in a bitmap header means that the bottom row comes first. The sign goes
    // into FlipRows and Height keeps the magnitude.
    FlipRows = header.biHeight >= 0 ? 1 : 0;
    Height = header.biHeight >= 0 ? header.biHeight : -header.biHeight;
    AvgTimePerFrame = reinterpret_cast<const VIDEOINFOHEADER *>(type->pbFormat)->AvgTimePerFrame;
    FreeBuffer(ConversionImage.pixels);
    const SUBTYPE_ENTRY &entry = kSubtypes[SubtypeCode];
    if (SubtypeCode == MOVIE_SUBTYPE_RGB24) {
        // Rows of 24-bit bitmaps are padded to 4 bytes: a width of 5 has 15 bytes of pixels and a
        // pitch of 16.
        Pitch = (3 * Width + 3) / 4 * 4;
        NeedsConversion = 0;
    } else if (SubtypeCode == MOVIE_SUBTYPE_RGB32) {
        Pitch = 4 * Width;
        NeedsConversion = 0;
    } else {
        FlipRows = 0;  // YUV samples always come top-down
        NeedsConversion = 1;
        // The pitch of the converted 32-bit picture, not of the YUV sample.
        Pitch = 4 * Width;
        PlanesOff = ShaderModelLevel < 200 ? 1 : 0;
        YWidth = YPitch = Width;
        YHeight = Height;
        // For 640 x 480, NV12 gives a UV plane of 320 x 240 and NV11 one of 160 x 480. The pitch
        // is twice the width, as U and V lie side by side with one byte each.
        UVWidth = Width / entry.UVWidthDivisor;
        UVHeight = entry.UVFullHeight ? Height : Height / 2;
        UVPitch = 2 * UVWidth;
    }
    // Freed even if the size is unchanged, since PrepareBuffers allocates only what is null.
    FreeBuffer(FrameBuffer);
    FreeBuffer(PlaneBlock);
    UVPlane = nullptr;
    FrameFilledOnce = 0;
    MediaTypeSet = 1;
    PrepareBuffers();
    // The new buffers hold no picture from the stream yet.
    NewFrame = 0;
    KeptLock_Leave(&FrameLock);
    return S_OK;
}

// Makes only the buffers that are missing, so it can be called for each sample, and an allocation
// that failed is tried again at the next one. Both callers hold FrameLock.
void Q_CMovieRender::PrepareBuffers()
{
    if (!MediaTypeSet || Width <= 0 || Height <= 0) return;
    // The size is worked out in 64 bits, because the int product could overflow. Above 0x7FFFFFFF
    // bytes no conversion image is made, and DoRenderSample then leaves the frame buffer alone.
    if (NeedsConversion && !ConversionImage.pixels && (uint64_t)Width * Height * 4 <= 0x7FFFFFFF) {
        ConversionImage = BASE_IMAGE();
        SetupColorFormatXRGB8(&ConversionImage.format);
        ConversionImage.width = Width;
        ConversionImage.height = Height;
        ConversionImage.pitch = Width * 4;
        ConversionImage.pixels = static_cast<uint8_t *>(Kept_Alloc(System, (size_t)Width * Height * 4));
    }
    if (!FrameBuffer) FrameBuffer = static_cast<uint8_t *>(Kept_Alloc(System, (size_t)Pitch * Height));
    if (!PlaneBlock && !PlanesOff && SubtypeCode >= MOVIE_SUBTYPE_YV12) {
        // One block holds the Y plane with the UV plane right behind it. NV12 at 640 x 480 takes
        // 307200 + 153600 = 460800 bytes, with UVPlane at offset 307200.
        PlaneBlock = static_cast<uint8_t *>(Kept_Alloc(System, (size_t)UVPitch * UVHeight + (size_t)YHeight * YPitch));
        UVPlane = PlaneBlock ? PlaneBlock + (size_t)YHeight * YPitch : nullptr;
    }
}

// A sample that cannot be used still gives S_OK, so one bad sample does not end the stream; the
// previous picture stays.
HRESULT Q_CMovieRender::DoRenderSample(IMediaSample *sample)
{
    if (!sample) return E_POINTER;
    KeptLock_Enter(&FrameLock);
    PrepareBuffers();
    BYTE *data = nullptr;
    const SUBTYPE_ENTRY &entry = kSubtypes[SubtypeCode];
    // RGB samples are measured by the padded pitch, YUV ones by the table's bytes per pixel. RGB32
    // at 640 x 480 needs 2560 * 480 = 1228800 bytes.
    const int64_t needed = SubtypeCode <= MOVIE_SUBTYPE_RGB32 ? (int64_t)Pitch * Height
                                                              : (int64_t)Width * Height * entry.SampleBytesTimes2PerPixel / 2;
    // A sample shorter than its type says is skipped: it would be read past its end.
    if (FAILED(sample->GetPointer(&data)) || !data || sample->GetActualDataLength() < needed) {
        KeptLock_Leave(&FrameLock);
        return S_OK;
    }
    // The frame buffer takes every sample, as the graph copies its pictures from it; the planes too
    // when the device converts YUV itself.
    if (FrameBuffer && (!NeedsConversion || ConversionImage.pixels)) {
        const uint8_t *source = data;
        if (NeedsConversion) {
            entry.Decode(data, Width, Height, &ConversionImage);
            source = ConversionImage.pixels;
        }
        if (FlipRows) {
            // With a height of 480, source row 0 goes to row 479 and row 479 to row 0, which
            // leaves the frame top-down.
            for (int i = 0; i < Height; ++i)
                MoveBytes(FrameBuffer + (size_t)(Height - 1 - i) * Pitch, source + (size_t)i * Pitch, (size_t)Pitch);
        } else if (NeedsConversion && ConversionImage.pitch != Pitch) {
            for (int i = 0; i < Height; ++i)
                MoveBytes(FrameBuffer + (size_t)i * Pitch, source + (size_t)i * ConversionImage.pitch, (size_t)Pitch);
        } else {
            MoveBytes(FrameBuffer, source, (size_t)Pitch * Height);
        }
        FrameFilledOnce = 1;
        NewFrame = 1;
    }
    // Null for RGB and when the shader model is below 200. The splitter reads the original sample,
    // not the converted picture.
    if (PlaneBlock) {
        entry.Split(data, YWidth, YHeight, PlaneBlock, UVPlane);
        NewFrame = 1;
    }
    KeptLock_Leave(&FrameLock);
    return S_OK;
}

// The outer object is ignored, so the filter does not take part in COM aggregation.
Q_CMovieRender *CreateMovieRenderFilter(IUnknown *, HRESULT *result)
{
    if (result) *result = S_OK;
    return Kept_Make<Q_CMovieRender>();
}
