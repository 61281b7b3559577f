// The capture file: 46 bytes kept free for the header, then 16-bit stereo 44,100 Hz frames; the header
// is written when the capture ends.
#include "../QvSoundWin.h"

#include "../QvWinAPI.h"

namespace {

// Keeps one capture at a time in a single global record. Starting opens the file and marks the
// record active, each later call appends frames and counts them, and ending turns that count into
// the header. Append and end return -1 while nothing is active.
struct CAPTURE_STATE {
    int Active;
    int Frames;
    HANDLE File;
};

CAPTURE_STATE Capture;

}  // namespace

int Sound_StartCapture(const wchar_t *path)
{
    WinAPI_EnsureLoaded();
    if (Capture.Active) return -1;
    HANDLE file = WinAPI_CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return -1;
    uint8_t room[46] = {};
    DWORD written = 0;
    // These zero bytes move the file position on, so the first sample lands at byte 46.
    WinAPI.WriteFile(file, room, sizeof room, &written, nullptr);
    Capture = {1, 0, file};
    return 0;
}

int Sound_CaptureFrames(const int16_t *stereo, int frames)
{
    if (!Capture.Active || frames <= 0) return -1;
    DWORD written = 0;
    if (!WinAPI.WriteFile(Capture.File, stereo, (DWORD)frames * 4, &written, nullptr)) return -1;
    // Counts what reached the file: 1764 bytes written add 441 frames.
    Capture.Frames += (int)(written / 4);
    return 0;
}

int Sound_EndCapture()
{
    if (!Capture.Active) return -1;
    uint8_t header[46];
    Sound_BuildCaptureHeader(header, Capture.Frames);
    WinAPI.SetFilePointer(Capture.File, 0, nullptr, FILE_BEGIN);
    DWORD written = 0;
    WinAPI.WriteFile(Capture.File, header, sizeof header, &written, nullptr);
    WinAPI.CloseHandle(Capture.File);
    Capture = CAPTURE_STATE();
    return 0;
}
