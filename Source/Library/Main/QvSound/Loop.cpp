// Loop points: the loop file beside a sound file, and the loop start and end of a stream's first part
// (setting one on a normal sound first turns it into a stream under the same handle value).
#include "../QvSound.h"

#include "../QvChar.h"
#include "../QvLog.h"
#include "../QvMemory.h"

namespace {

struct TypeLock {
    TypeLock() { QV_LOCK_ENTER(&HandleManageTable[QV_HANDLETYPE_SOUND].Lock); }
    ~TypeLock() { QV_LOCK_LEAVE(&HandleManageTable[QV_HANDLETYPE_SOUND].Lock); }
};

int IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

int StartsWith(const wchar_t *text, const wchar_t *key)
{
    for (; *key; ++text, ++key)
        if (*text != *key) return 0;
    return 1;
}

// From text, past '=' to the first digit; the number's run ends at the first non-digit. -1 when either
// is missing; *runEnd gets the character after the run.
int ReadNumber(wchar_t *text, int *value, wchar_t **runEnd)
{
    while (*text && *text != L'=') ++text;
    if (!*text) return -1;
    while (*text && !IsDigit(*text)) ++text;
    if (!*text) return -1;
    wchar_t *end = text;
    while (IsDigit(*end)) ++end;
    const wchar_t saved = *end;
    *end = 0;
    *value = Char_StringToInt(1200, text);
    *end = saved;
    *runEnd = end;
    return 0;
}

// The first part of a stream that a loop point may be set on, or null (logged for several parts).
SOUND_RECORD *LoopTarget(int64_t sample, int handle, int inLoadJob, const wchar_t *manyPartsMessage)
{
    SOUND_RECORD *sound = Sound_GetRecord(handle, inLoadJob);
    if (!sound || GetSoundHandleTotalSamples(handle, inLoadJob) <= sample) return nullptr;
    if (sample != -1 && sound->Kind == 0) {
        if (inLoadJob || Sound_ConvertToStream(handle) < 0) return nullptr;
        sound = Sound_GetRecord(handle);
        if (!sound) return nullptr;
    }
    if (sample != -1 && sound->Stream.PartCount > 1) {
        Log_WriteUTF16(manyPartsMessage);
        return nullptr;
    }
    return sound;
}

// A loop point in milliseconds handed to its sample setter in the sound's samples (-1, none, as it is).
int SetLoopPointTime(int64_t milliseconds, int handle, int inLoadJob, int (*setSample)(int64_t, int, int))
{
    SOUND_RECORD *sound = Sound_GetRecord(handle, inLoadJob);
    if (!sound) return -1;
    if (milliseconds == -1) return setSample(-1, handle, inLoadJob);
    return setSample(Sound_MsToSamples((int)sound->Format.nSamplesPerSec, milliseconds), handle, inLoadJob);
}

}  // namespace

int Sound_MakeLoopFileName(const wchar_t *path, wchar_t *out, int outBytes)
{
    const int room = outBytes / (int)sizeof(wchar_t);
    // The extension's dot is the last one after the last path separator; one in a folder name is not.
    int dot = -1, length = 0;
    for (; path[length]; ++length) {
        if (path[length] == L'.') dot = length;
        if (path[length] == L'\\' || path[length] == L'/') dot = -1;
    }
    const int stem = dot >= 0 ? dot : length;
    int at = 0;
    for (int i = 0; i < stem && at < room; ++i) out[at++] = path[i];
    for (const wchar_t *tail = L"_loop.txt"; *tail && at < room; ++tail) out[at++] = *tail;
    if (at < room) out[at] = 0;
    else if (room > 0) out[room - 1] = 0;
    return 0;
}

int Sound_ReadLoopFile(const wchar_t *path, int64_t *start, int64_t *end)
{
    void *file = nullptr;
    int64_t size = 0;
    if (Sound_ReadWholeFile(path, &file, &size, 0) < 0) return -1;
    if (size < 3) {
        QV_FREE(file);
        return -1;
    }
    const uint8_t *bytes = (const uint8_t *)file;
    int code = 932, skip = 0;
    if (bytes[0] == 0xFF && bytes[1] == 0xFE) code = 1200, skip = 2;
    else if (bytes[0] == 0xFE && bytes[1] == 0xFF) code = 1201, skip = 2;
    else if (bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) code = 65001, skip = 3;
    wchar_t text[256] = {};
    const int unit = code == 1200 || code == 1201 ? 2 : 1;
    Char_TranscodeString(bytes + skip, (int)((size - skip) / unit), code, text, 480, 1200);
    QV_FREE(file);

    wchar_t *at = text;
    while (*at && *at != L'L') ++at;
    if (!StartsWith(at, L"LOOPSTART")) return -1;
    int first, value;
    wchar_t *after;
    if (ReadNumber(at + 9, &first, &after) < 0 || !*after) return -1;
    at = after;
    while (*at && *at != L'L') ++at;
    int isLength;
    if (StartsWith(at, L"LOOPEND")) isLength = 0, at += 7;
    else if (StartsWith(at, L"LOOPLENGTH")) isLength = 1, at += 10;
    else return -1;
    if (ReadNumber(at, &value, &after) < 0) return -1;
    const int64_t last = isLength ? (int64_t)first + value : value;
    if (!(first < last)) return -1;
    *start = first;
    *end = last;
    return 0;
}

int Sound_SetLoopStartSample(int64_t sample, int handle, int inLoadJob)
{
    TypeLock lock;
    SOUND_RECORD *sound = LoopTarget(sample, handle, inLoadJob,
                                     L"二つ以上の音声ファイルから作成されたサウンドハンドルにループポイントを指定する事は出来ません\n");
    if (!sound) return -1;
    SOUND_STREAM_PART &part = sound->Stream.Parts[0];
    if (sample == -1) {
        part.LoopStart = 0;
        part.RepeatCount = 0;
        return 0;
    }
    part.LoopStart = sample;
    SoundConvert_SetLoopStart(&part.Decoder, sample);
    part.RepeatCount = 255;
    // A stream primed before its loop was set may have written its end already (a short sound's ring
    // holds all of it): it is primed again from where it plays, to loop there.
    if (sound->Stream.EndReached) {
        Sound_UpdateStreamPlayPosition(handle, -1, inLoadJob);
        Sound_SeekStream(sound->Stream.PlayPosition, handle, inLoadJob);
    }
    return 0;
}

int Sound_SetLoopEndSample(int64_t sample, int handle, int inLoadJob)
{
    TypeLock lock;
    SOUND_RECORD *sound = LoopTarget(sample, handle, inLoadJob,
                                     L"二つ以上の音声ファイルから作成されたサウンドハンドルにループ開始位置を指定する事は出来ません\n");
    if (!sound) return -1;
    SOUND_STREAM_PART &part = sound->Stream.Parts[0];
    if (sample == -1) {
        part.LoopEnd = -1;
        return 0;
    }
    part.LoopEnd = sample;
    const int64_t align = sound->Format.nBlockAlign ? sound->Format.nBlockAlign : 1;
    if (sound->Stream.DecodePosition > sample * align) {
        Sound_UpdateStreamPlayPosition(handle, -1, inLoadJob);
        Sound_SeekStream(sound->Stream.PlayPosition, handle, inLoadJob);
    }
    return 0;
}

int Sound_SetLoopStartTime(int64_t milliseconds, int handle, int inLoadJob)
{
    return SetLoopPointTime(milliseconds, handle, inLoadJob, Sound_SetLoopStartSample);
}

int Sound_SetLoopEndTime(int64_t milliseconds, int handle, int inLoadJob)
{
    return SetLoopPointTime(milliseconds, handle, inLoadJob, Sound_SetLoopEndSample);
}

int Sound_SetLoopAreaSamples(int64_t start, int64_t end, int handle, int inLoadJob)
{
    if (!(start < end) || Sound_SetLoopStartSample(start, handle, inLoadJob) < 0) return -1;
    return Sound_SetLoopEndSample(end, handle, inLoadJob);
}

int Sound_SetLoopAreaTime(int64_t start, int64_t end, int handle, int inLoadJob)
{
    if (!(start < end) || Sound_SetLoopStartTime(start, handle, inLoadJob) < 0) return -1;
    return Sound_SetLoopEndTime(end, handle, inLoadJob);
}
