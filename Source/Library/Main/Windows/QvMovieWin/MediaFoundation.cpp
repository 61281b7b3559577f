// Movies through a Media Foundation source reader: opened from the file's path (or a temporary copy
// of it), read as IYUV, stepped frame by frame on the library's microsecond clock, and delivered as a
// 32-bit image and, for a back end that converts YUV on the device, as a Y graph and a UV graph.
// Everything runs on the calling thread with the reader's synchronous ReadSample, but for the calls
// that some files never answer (timed calls, see TIMED_CALL): the reader's making, and its reads and
// moves, served by a thread kept for the reader.
#include "../QvMovieWin.h"

#include "../../QvBase.h"
#include "../../QvGraphics.h"
#include "../../QvLog.h"
#include "../../QvMemory.h"
#include "../../QvSound.h"
#include "Quvel.h"
#include "../QvSoundConvertWin.h"
#include "../QvSystemWin.h"
#include "../QvWinAPI.h"

#include <propidl.h>

namespace {

constexpr GUID kMajorTypeKey = {0x48eba18e, 0xf8c9, 0x4687, {0xbf, 0x11, 0x0a, 0x74, 0xc9, 0xf9, 0x6a, 0x8f}};
constexpr GUID kSubtypeKey = {0xf7e34c9a, 0x42e8, 0x4714, {0xb7, 0x4b, 0xcb, 0x29, 0xd7, 0x2c, 0x35, 0xe5}};
constexpr GUID kFrameSizeKey = {0x1652c33d, 0xd6b2, 0x4012, {0xb8, 0x34, 0x72, 0x03, 0x08, 0x49, 0xa3, 0x7d}};
constexpr GUID kFrameRateKey = {0xc459a2e8, 0x3d2c, 0x4e44, {0xb1, 0x32, 0xfe, 0xe5, 0x15, 0x6c, 0x7b, 0xb0}};
constexpr GUID kAspectKey = {0xc6376a1e, 0x8d0a, 0x4027, {0xbe, 0x45, 0x6d, 0x9a, 0x0a, 0xd3, 0x9b, 0xb6}};
constexpr GUID kStrideKey = {0x644b4e48, 0x1e02, 0x4516, {0xb0, 0xeb, 0xc0, 0x1c, 0xa9, 0xd4, 0x9a, 0xc6}};
constexpr GUID kIndependentKey = {0xc9173739, 0x5e56, 0x461c, {0xb7, 0x13, 0x46, 0xfb, 0x99, 0x5c, 0xb9, 0x5f}};
constexpr GUID kDurationKey = {0x6c990d33, 0xbb8e, 0x477a, {0x85, 0x98, 0x0d, 0x5d, 0x96, 0xfc, 0xd8, 0x8a}};
constexpr GUID kIYUVSubtype = {0x56555949, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};

constexpr DWORD kFirstVideoStream = 0xFFFFFFFC;
constexpr DWORD kMediaSource = 0xFFFFFFFF;
constexpr DWORD kTypeChangedFlag = 0x20;
constexpr DWORD kEndOfStreamFlag = 0x2;
constexpr int kLoopFlag = 2;

const wchar_t kFirstFrameRead[] = L"Media Foundation の最初のフレームの読み込み";
const wchar_t kFrameRead[] = L"Media Foundation のフレームの読み込み";

void FreeBuffer(uint8_t *&buffer)
{
    if (buffer) QV_FREE(buffer);
    buffer = nullptr;
}

uint32_t RoundUp(uint32_t value, uint32_t step) { return (value + step - 1) / step * step; }

int64_t FrameStartUs(const MOVIE_PLATFORM *p, int frame)
{
    if (p->MFRateNumerator == 0) return 0;
    return (int64_t)frame * p->MFRateDenominator * 1000000 / p->MFRateNumerator;
}

// Releases what an open made so far and deletes the temporary copy; always -1.
int FailOpen(MOVIE_RECORD *movie)
{
    Movie_MF_Release(Movie_Platform(movie));
    if (movie->TempFileMade) {
        WinAPI_DeleteFileW(movie->FilePath);
        movie->TempFileMade = 0;
    }
    movie->FrameImage.pixels = nullptr;
    movie->CurrentFrameImage = nullptr;
    return -1;
}

// The source reader is made on a thread of its own (a timed call).
struct READER_OPEN {
    TIMED_CALL Call;
    decltype(WinAPI.MFCreateSourceReaderFromURL) Create;
    IMFSourceReader *Reader;
};

HRESULT CreateReader(TIMED_CALL *call)
{
    READER_OPEN *open = reinterpret_cast<READER_OPEN *>(call);
    const HRESULT result = open->Create(call->Path, nullptr, &open->Reader);
    if (FAILED(result)) open->Reader = nullptr;
    return result;
}

void LetGoOfReader(TIMED_CALL *call) { Movie_ReleaseCom(reinterpret_cast<READER_OPEN *>(call)->Reader); }

// MFCreateSourceReaderFromURL on the movie's path in its turn (see MediaFoundation_EnterReaderMaking),
// waited for at most TIMED_CALL_WAIT_MS in all; *answered is false when it was not (a copy it holds
// then goes with the call).
HRESULT CreateReaderInTime(MOVIE_RECORD *movie, IMFSourceReader **reader, bool *answered)
{
    *answered = true;
    *reader = nullptr;
    READER_OPEN *open = TimedCall_NewRecord<READER_OPEN>(movie->FilePath, CreateReader, LetGoOfReader);
    if (!open) return E_OUTOFMEMORY;
    // The code that the call runs in, and the reader's, which its release runs.
    open->Create = WinAPI.MFCreateSourceReaderFromURL;
    TimedCall_HoldModuleOf(&open->Call, reinterpret_cast<const void *>(open->Create));
    TimedCall_HoldModuleOf(&open->Call, WinAPI.MfreadwriteModule);
    HRESULT result = E_FAIL;
    TIMED_BUDGET budget;
    TimedCall_StartBudget(&budget);
    const bool turn = MediaFoundation_EnterReaderMaking(&budget);
    const bool made =
        TimedCall_Run(&open->Call, L"Media Foundation のソースリーダーの作成", movie->FilePath, &budget);
    if (turn) MediaFoundation_LeaveReaderMaking();
    if (made) {
        result = open->Call.Result;
        *reader = open->Reader;
        open->Reader = nullptr;
    } else {
        *answered = false;
        Movie_HandCopyToTimedCall(movie, &open->Call);
    }
    TimedCall_LetGo(&open->Call);
    return result;
}

HRESULT OpenReader(MOVIE_RECORD *movie, const wchar_t *path, IMFSourceReader **reader, bool *answered)
{
    size_t i = 0;
    for (; path[i] && i + 1 < sizeof(movie->FilePath) / sizeof(wchar_t); ++i)
        movie->FilePath[i] = path[i] == L'/' ? L'\\' : path[i];
    movie->FilePath[i] = 0;
    if (SUCCEEDED(CreateReaderInTime(movie, reader, answered))) return S_OK;
    if (!*answered) return E_FAIL;
    // Files the reader cannot reach by path (one inside a QVA archive, say) go through a plain copy.
    const uintptr_t file = File_Open(path, 0, 1, 0);
    if (!file || Movie_CopyFileToTemp(movie, file, nullptr) < 0) return E_FAIL;
    return CreateReaderInTime(movie, reader, answered);
}

HRESULT ReadRatio(IMFMediaType *type, const GUID &key, uint32_t *high, uint32_t *low)
{
    UINT64 value = 0;
    const HRESULT hr = type->GetUINT64(key, &value);
    *high = (uint32_t)(value >> 32);
    *low = (uint32_t)value;
    return hr;
}

// Some readers take only their own media types, attribute for attribute: the stream's own IYUV
// type, when it offers one, serves as well as the one built from the stream's geometry.
HRESULT SetNativeIYUVType(IMFSourceReader *reader)
{
    HRESULT hr = E_FAIL;
    IMFMediaType *type = nullptr;
    for (DWORD index = 0; hr != S_OK && SUCCEEDED(reader->GetNativeMediaType(kFirstVideoStream, index, &type)); ++index) {
        GUID subtype = GUID_NULL;
        if (SUCCEEDED(type->GetGUID(kSubtypeKey, &subtype)) && IsEqualGUID(subtype, kIYUVSubtype))
            hr = reader->SetCurrentMediaType(kFirstVideoStream, nullptr, type);
        type->Release();
    }
    return hr;
}

// Steps 5 to 9 of a read: the sample's planes into the Y plane and the interleaved chroma plane.
int CopyPlanes(MOVIE_PLATFORM *p, IMFSample *sample)
{
    IMFMediaBuffer *buffer = nullptr;
    if (FAILED(sample->GetBufferByIndex(0, &buffer))) return -1;
    BYTE *data = nullptr;
    DWORD maxLength = 0, length = 0;
    if (FAILED(buffer->Lock(&data, &maxLength, &length))) {
        buffer->Release();
        return -1;
    }
    MOVIE_IYUV_LAYOUT layout;
    if (Movie_MF_FindIYUVLayout(p->MFWidth, p->MFHeight, length, &layout) < 0) {
        buffer->Unlock();
        buffer->Release();
        return -1;
    }
    if (layout.YPitch == p->MFYPitch) {
        MoveBytes(p->MFYPlane, data, (size_t)p->MFYPitch * p->MFHeight);
    } else {
        for (uint32_t y = 0; y < p->MFYHeight; ++y)
            MoveBytes(p->MFYPlane + (size_t)y * p->MFYPitch, data + (size_t)y * layout.YPitch, p->MFYWidth);
    }
    const size_t chromaSize = (size_t)layout.ChromaPitch * layout.ChromaRows;
    const uint8_t *u = data + (size_t)layout.YPitch * layout.YRows, *v = u + chromaSize;
    for (uint32_t y = 0; y < p->MFUVHeight; ++y) {
        uint8_t *out = p->MFUVPlane + (size_t)y * p->MFUVPitch;
        const uint8_t *uRow = u + (size_t)y * layout.ChromaPitch, *vRow = v + (size_t)y * layout.ChromaPitch;
        for (uint32_t x = 0; x < p->MFUVWidth; ++x) {
            out[2 * x] = uRow[x];
            out[2 * x + 1] = vRow[x];
        }
    }
    const HRESULT unlocked = buffer->Unlock();
    buffer->Release();
    return FAILED(unlocked) ? -1 : 0;
}

// A reader call that gave no answer leaves the reader busy on the calls' thread: the movie lets go of
// it and reads no more frames. Its sound, which reads the same file, goes too, so that a temporary
// copy can go with the calls once they let go of the reader.
void GiveUpReader(MOVIE_RECORD *movie)
{
    MOVIE_PLATFORM *p = Movie_Platform(movie);
    if (p->MFSound > 0) {
        Handle_Delete(p->MFSound);
        p->MFSound = -1;
    }
    MediaFoundation_EndCalls(p->MFCalls, movie->TempFileMade == 1);
    movie->TempFileMade = 0;
    Movie_ReleaseCom(p->MFReader);
}

// ReadSample of the first video stream as a timed call; *answered is false when it gave no answer.
HRESULT ReadSampleInTime(MOVIE_RECORD *movie, DWORD *flags, LONGLONG *time, IMFSample **sample, bool *answered)
{
    MOVIE_PLATFORM *p = Movie_Platform(movie);
    MF_SAMPLE_READ read;
    const HRESULT hr = MediaFoundation_ReadSampleInTime(p->MFCalls, p->MFReader, kFirstVideoStream,
                                                        p->MFDecodedFrame < 0 ? kFirstFrameRead : kFrameRead, nullptr,
                                                        &read, answered);
    if (!*answered) GiveUpReader(movie);
    *flags = read.Flags;
    *time = read.Time;
    *sample = read.Sample;
    return hr;
}

// Reads in the forms the movie's graph takes: always the 32-bit image the graph copies, and the Y/UV
// graphs as well when a device draws.
int ReadCurrentForm(MOVIE_RECORD *movie, void *asyncContext)
{
    return Movie_MF_ReadFrame(movie, 1, Movie_WantsYUVGraphs(), asyncContext);
}

} // namespace

int Movie_MF_FindIYUVLayout(uint32_t width, uint32_t height, uint32_t length, MOVIE_IYUV_LAYOUT *layout)
{
    static const uint32_t kAlign[4][2] = {{16, 8}, {8, 4}, {4, 2}, {2, 1}};
    for (const auto &align : kAlign) {
        const uint64_t yPitch = RoundUp(width, align[0]), yRows = RoundUp(height, align[0]);
        const uint64_t cPitch = RoundUp(width / 2, align[1]), cRows = RoundUp(height / 2, align[1]);
        if (yPitch * yRows + 2 * cPitch * cRows <= length) {
            *layout = MOVIE_IYUV_LAYOUT{(int)yPitch, (int)yRows, (int)cPitch, (int)cRows};
            return 0;
        }
    }
    return -1;
}

int Movie_MF_FrameOfTime(int64_t time, int64_t frameTime100ns, int32_t numerator, int32_t denominator)
{
    if (denominator == 0) return 0;
    const uint64_t rate = ((uint64_t)(uint32_t)numerator * 4096) / (uint32_t)denominator;
    return (int)(uint32_t)Movie_MulDiv128((uint64_t)(time + frameTime100ns / 4), rate, 40960000000ull);
}

int Movie_MF_Open(MOVIE_RECORD *movie, const wchar_t *path, int *width, int *height, int noSound, void *asyncContext)
{
    WinAPI_EnsureLoaded();
    MOVIE_PLATFORM *p = Movie_Platform(movie);
    movie->FrameImage.pixels = nullptr;
    movie->FrameDelivered = 0;
    p->MFFramePixels = p->MFYPlane = p->MFUVPlane = nullptr;
    p->MFSampleTime = -1;
    p->MFDecodedFrame = -1;
    p->MFSound = -1;
    if (!WinAPI.MfplatModule || !WinAPI.MfreadwriteModule || !WinAPI.MFStartup ||
        !WinAPI.MFCreateSourceReaderFromURL || !WinAPI.MFCreateMediaType)
        return -1;
    if (MediaFoundation_Start() < 0) return -1;
    bool answered = true;
    if (FAILED(OpenReader(movie, path, &p->MFReader, &answered))) {
        p->MFReader = nullptr;
        FailOpen(movie);
        return answered ? -1 : MOVIE_MF_NO_ANSWER;
    }
    p->MFCalls = MediaFoundation_StartCalls(movie->FilePath);
    if (p->MFReader->GetCurrentMediaType(kFirstVideoStream, &p->MFCurrentType) != S_OK) return FailOpen(movie);
    if (ReadRatio(p->MFCurrentType, kFrameSizeKey, &p->MFWidth, &p->MFHeight) != S_OK) return FailOpen(movie);
    if (noSound) {
        // Only the size was asked for: no buffers, no sound, no frame. The reader goes too, so that
        // an update of such a movie finds no player to read from.
        if (width) *width = (int)p->MFWidth;
        if (height) *height = (int)p->MFHeight;
        movie->FrameImage.width = (int)p->MFWidth;
        movie->FrameImage.height = (int)p->MFHeight;
        Movie_MF_Release(p);
        return 0;
    }
    uint32_t numerator = 0, denominator = 0;
    if (ReadRatio(p->MFCurrentType, kFrameRateKey, &numerator, &denominator) != S_OK) return FailOpen(movie);
    // Sources may leave the pixel aspect ratio out, which means square pixels.
    if (ReadRatio(p->MFCurrentType, kAspectKey, &p->MFAspectNumerator, &p->MFAspectDenominator) != S_OK)
        p->MFAspectNumerator = p->MFAspectDenominator = 1;
    p->MFRateNumerator = (int32_t)numerator;
    p->MFRateDenominator = (int32_t)denominator;
    PROPVARIANT duration;
    PropVariantInit(&duration);
    if (p->MFReader->GetPresentationAttribute(kMediaSource, kDurationKey, &duration) != S_OK) return FailOpen(movie);
    movie->EndTime = (int64_t)duration.uhVal.QuadPart;
    PropVariantClear(&duration);
    const uint64_t perFrame = (uint64_t)denominator * 10000000ull;
    p->MFFrameCount = perFrame ? (int32_t)(uint32_t)Movie_MulDiv128((uint64_t)movie->EndTime, numerator, perFrame) : 0;

    if (FAILED(WinAPI.MFCreateMediaType(&p->MFOutputType))) {
        p->MFOutputType = nullptr;
        return FailOpen(movie);
    }
    IMFMediaType *out = p->MFOutputType;
    out->SetGUID(kMajorTypeKey, QV_GUID_VIDEO_MAJOR_TYPE);
    out->SetGUID(kSubtypeKey, kIYUVSubtype);
    out->SetUINT32(kStrideKey, p->MFWidth);
    out->SetUINT64(kFrameRateKey, (UINT64)numerator << 32 | denominator);
    out->SetUINT64(kFrameSizeKey, (UINT64)p->MFWidth << 32 | p->MFHeight);
    out->SetUINT32(kIndependentKey, 1);
    out->SetUINT64(kAspectKey, (UINT64)p->MFAspectNumerator << 32 | p->MFAspectDenominator);
    if (p->MFReader->SetCurrentMediaType(kFirstVideoStream, nullptr, out) != S_OK &&
        SetNativeIYUVType(p->MFReader) != S_OK)
        return FailOpen(movie);
    movie->FrameTime100ns = numerator ? (int64_t)(perFrame / numerator) : 166666;

    BASE_IMAGE &image = movie->FrameImage;
    image.width = (int)p->MFWidth;
    image.height = (int)p->MFHeight;
    image.pitch = (int)RoundUp(p->MFWidth * 4, 16);
    p->MFSpeedRate = 1.0;
    p->MFFramePixels = static_cast<uint8_t *>(QV_ALLOC_ZERO((size_t)image.pitch * p->MFHeight));
    if (!p->MFFramePixels) return FailOpen(movie);
    image.pixels = p->MFFramePixels;
    movie->FramePixelsBorrowed = 1;
    movie->FrameFormat = 0;
    SetupColorFormatXRGB8(&image.format);
    movie->CurrentFrameImage = &image;

    p->MFYWidth = p->MFWidth;
    p->MFYHeight = p->MFHeight;
    p->MFYPitch = (int32_t)RoundUp(p->MFWidth, 16);
    p->MFYPlane = static_cast<uint8_t *>(QV_ALLOC((size_t)p->MFYPitch * p->MFYHeight));
    p->MFUVWidth = p->MFWidth / 2;
    p->MFUVHeight = p->MFHeight / 2;
    p->MFUVPitch = (int32_t)RoundUp(p->MFWidth, 16);
    p->MFUVPlane = static_cast<uint8_t *>(QV_ALLOC((size_t)p->MFUVPitch * p->MFUVHeight + 1));
    if (!p->MFYPlane || !p->MFUVPlane) return FailOpen(movie);
    if (width) *width = (int)p->MFWidth;
    if (height) *height = (int)p->MFHeight;

    p->MFRGBCurrent = p->MFYUVGraphsCurrent = 0;
    // A file whose first frame never comes is given up like a reader that never answers.
    if (ReadCurrentForm(movie, asyncContext) == MOVIE_MF_NO_ANSWER) {
        FailOpen(movie);
        return MOVIE_MF_NO_ANSWER;
    }

    SOUND_LOAD_PARAM params;
    Sound_InitLoadParam(&params);
    params.Exempt = 1;
    params.DataType = QV_SOUNDSTORE_STREAM_FILE;
    params.DisableMask = -65;  // Media Foundation alone decodes a movie's sound
    params.AlternateVorbis = 1;
    p->MFSound = LoadSoundHandleFromFile(&params, movie->FilePath, 1, -1, 0, asyncContext ? 1 : 0);
    return 0;
}

int Movie_MF_ReadFrame(MOVIE_RECORD *movie, int makeRGB, int makeYUVGraphs, void *asyncContext)
{
    MOVIE_PLATFORM *p = Movie_Platform(movie);
    const bool wantGraphs = makeYUVGraphs && !p->MFYUVGraphsCurrent;
    const bool wantRGB = makeRGB && !p->MFRGBCurrent;
    if (!wantGraphs && !wantRGB) return 0;
    if (!p->MFReader || !p->MFYPlane || !p->MFUVPlane) return -1;

    IMFSample *sample = nullptr;
    while (p->MFDecodedFrame < p->MFTargetFrame) {
        Movie_ReleaseCom(sample);
        DWORD flags = 0;
        LONGLONG time = 0;
        bool answered = true;
        const HRESULT read = ReadSampleInTime(movie, &flags, &time, &sample, &answered);
        if (!answered) return MOVIE_MF_NO_ANSWER;
        if (read != S_OK) {
            Movie_ReleaseCom(sample);
            return -1;
        }
        if (flags & kTypeChangedFlag) continue;  // the sample of a type change is never shown
        if ((flags & kEndOfStreamFlag) || !sample) {
            Movie_ReleaseCom(sample);
            return -1;
        }
        p->MFSampleTime = time;
        p->MFDecodedFrame = Movie_MF_FrameOfTime(time, movie->FrameTime100ns, p->MFRateNumerator, p->MFRateDenominator);
        if (p->MFDecodedFrame < p->MFTargetFrame) continue;
        if (CopyPlanes(p, sample) < 0) {
            Movie_ReleaseCom(sample);
            return -1;
        }
    }
    Movie_ReleaseCom(sample);

    if (wantGraphs && GetShaderModelLevel() >= 200) {
        if (Movie_MakePlaneGraph(&movie->YGraph, 1, (int)p->MFYWidth, (int)p->MFYHeight, asyncContext) == 0 &&
            Movie_MakePlaneGraph(&movie->UVGraph, 2, (int)p->MFUVWidth, (int)p->MFUVHeight, asyncContext) == 0) {
            Movie_TransferPlane(movie->YGraph, p->MFYPlane, 1, (int)p->MFYWidth, (int)p->MFYHeight, p->MFYPitch,
                                asyncContext);
            Movie_TransferPlane(movie->UVGraph, p->MFUVPlane, 2, (int)p->MFUVWidth, (int)p->MFUVHeight, p->MFUVPitch,
                                asyncContext);
        }
        p->MFYUVGraphsCurrent = 1;
    }
    if (wantRGB) {
        THEORA_STOCK_FRAME planes = {};
        planes.YPlane = p->MFYPlane;
        planes.UVPlane = p->MFUVPlane;
        planes.YWidth = (int32_t)p->MFYWidth;
        planes.YHeight = (int32_t)p->MFYHeight;
        planes.YPitch = p->MFYPitch;
        planes.UVWidth = (int32_t)p->MFUVWidth;
        planes.UVHeight = (int32_t)p->MFUVHeight;
        planes.UVPitch = p->MFUVPitch;
        TheoraMovie_ConvertToRGB(&planes, &movie->FrameImage);
        p->MFRGBCurrent = 1;
        movie->FrameChanged = 1;  // the graph copies the new picture at its update
    }
    return 0;
}

int Movie_MF_AdvanceFrames(MOVIE_RECORD *movie, int count)
{
    MOVIE_PLATFORM *p = Movie_Platform(movie);
    if (count <= 0) return 0;
    p->MFTargetFrame += count;
    if (p->MFDecodedFrame >= p->MFTargetFrame) return 0;
    p->MFRGBCurrent = p->MFYUVGraphsCurrent = 0;
    ReadCurrentForm(movie, nullptr);
    return 0;
}

int Movie_MF_Update(MOVIE_RECORD *movie)
{
    MOVIE_PLATFORM *p = Movie_Platform(movie);
    if (movie->Paused) {
        ReadCurrentForm(movie, nullptr);
    } else {
        const int64_t now = (int64_t)GetMicrosecondCount();
        const uint64_t elapsed = (uint64_t)(now - p->MFClockSample);
        if (p->MFSpeedRate >= 0.999999999 && p->MFSpeedRate <= 1.0000000001)
            p->MFClock += (int64_t)elapsed;
        else
            p->MFClock += (int64_t)Movie_MulDiv128(elapsed, (uint64_t)(int64_t)(int)(p->MFSpeedRate * 65536.0), 65536);
        p->MFClockSample = now;

        const uint64_t rate = p->MFRateDenominator
                                  ? ((uint64_t)(uint32_t)p->MFRateNumerator * 65536) / (uint32_t)p->MFRateDenominator
                                  : 0;
        int frame = (int)(uint32_t)Movie_MulDiv128((uint64_t)p->MFClock, rate, 65536000000ull);
        const int count = p->MFFrameCount;
        if (count <= 0)
            frame = 0;
        else if (frame < 0 || frame >= count)
            frame = (movie->PlayType & kLoopFlag) ? (int)((uint32_t)frame % (uint32_t)count) : count - 1;

        if (frame != p->MFTargetFrame) {
            movie->FrameChanged = 1;
            if (frame < p->MFTargetFrame) {
                Movie_SeekPlatform(movie, frame);
                ReadCurrentForm(movie, nullptr);
            } else {
                int step = frame - p->MFTargetFrame;
                const int64_t tenth = movie->FrameTime100ns / 10;
                if (step == 2 && tenth != 0 &&
                    (movie->FrameTime100ns / 100 + movie->LastFrameChangeTime - now) / tenth < 2)
                    step = 1;
                Movie_MF_AdvanceFrames(movie, step);
            }
            movie->LastFrameChangeTime = now;
        } else if (frame >= count - 1 && !(movie->PlayType & kLoopFlag) &&
                   (p->MFSound == -1 || IsSoundHandlePlaying(p->MFSound) != 1)) {
            movie->PlayRequested = 0;
            movie->Paused = 1;
        }
    }
    Movie_DeliverFrame(movie);
    return 0;
}

int Movie_MF_Pause(MOVIE_RECORD *movie)
{
    MOVIE_PLATFORM *p = Movie_Platform(movie);
    if (p->MFSound >= 0) StopSoundHandle(p->MFSound);
    Movie_UpdateFrame(movie->Info.Handle, 0);
    return 0;
}

int Movie_MF_Play(MOVIE_RECORD *movie)
{
    MOVIE_PLATFORM *p = Movie_Platform(movie);
    ReadCurrentForm(movie, nullptr);
    if (p->MFSound >= 0) PlaySoundHandle(p->MFSound, QV_PLAYTYPE_BACKGROUND, 0);
    p->MFClockSample = (int64_t)GetMicrosecondCount();
    p->MFClock = FrameStartUs(p, p->MFTargetFrame);
    return 0;
}

int Movie_MF_Seek(MOVIE_RECORD *movie, int frame)
{
    MOVIE_PLATFORM *p = Movie_Platform(movie);
    if (!p->MFReader || frame < 0 || frame >= p->MFFrameCount || p->MFRateNumerator == 0) return -1;
    const int64_t time =
        (int64_t)((uint64_t)frame * (uint32_t)p->MFRateDenominator * 10000000ull / (uint32_t)p->MFRateNumerator);
    bool answered = true;
    const HRESULT moved = MediaFoundation_SetPositionInTime(p->MFCalls, p->MFReader, time, nullptr, &answered);
    if (!answered) GiveUpReader(movie);
    if (moved != S_OK) return -1;
    p->MFTargetFrame = frame;
    p->MFClock = FrameStartUs(p, frame);
    p->MFSampleTime = -1;
    p->MFDecodedFrame = -1;
    p->MFRGBCurrent = p->MFYUVGraphsCurrent = 0;
    movie->FrameChanged = 1;
    if (p->MFSound >= 0) {
        if (movie->PlayRequested) StopSoundHandle(p->MFSound);
        SetSoundHandlePlayTime(p->MFClock / 1000, p->MFSound);
        if (movie->PlayRequested) PlaySoundHandle(p->MFSound, QV_PLAYTYPE_BACKGROUND, 0);
    }
    return 0;
}

void Movie_MF_Release(MOVIE_PLATFORM *p)
{
    MediaFoundation_EndCalls(p->MFCalls, 0);
    Movie_ReleaseCom(p->MFReader);
    Movie_ReleaseCom(p->MFCurrentType);
    Movie_ReleaseCom(p->MFOutputType);
    FreeBuffer(p->MFFramePixels);
    FreeBuffer(p->MFYPlane);
    FreeBuffer(p->MFUVPlane);
}
