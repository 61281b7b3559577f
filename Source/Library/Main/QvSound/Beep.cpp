// BEEP tones: three half-second buffers that play a repeated waveform period, refilled ahead of the
// play position by the periodic stream step.
#include "../QvSound.h"

#include "../QvBase.h"
#include "../QvLog.h"
#include "../QvMemory.h"
#include "Windows/QvSystemWin.h"

#include <cmath>

// Shared by the functions below. A start fills the current record and leaves it playing but
// silent; the periodic pass then keeps it filled, raises the volume and carries out a requested
// stop. Playing follows the requests, so it drops as soon as a stop is asked for, while the buffer
// itself runs on until the stop falls due.
SOUND_BEEP_STATE SoundBeep;

namespace {

const wchar_t kCreateFailed[] = L"BEEP音用のサウンドバッファの作成に失敗しました\n";

int Playing(SOUNDBUFFER *buffer) { return buffer->Valid && Sound_IsBufferPlaying(buffer) == 1; }

// At least 16 ms since the request, or the clock has wrapped.
int Due(int requested, int now) { return now - requested >= 16 || now < requested; }

}  // namespace

// Fails when a buffer is already valid, so a second call needs Sound_ReleaseBeepBuffers first.
// Buffers made before a failure stay in place until that release.
int Sound_CreateBeepBuffers()
{
    const WAVEFORMATEX format = SoundConvert_PcmFormat(1, 44100, 16);
    for (SOUND_BEEP_RECORD &beep : SoundBeep.Beeps) {
        if (beep.Buffer.Valid) {
            Log_WriteUTF16(kCreateFailed);
            return -1;
        }
        beep = SOUND_BEEP_RECORD();
        if (Sound_BufferCreate(&beep.Buffer, QV_BEEP_FRAMES * 2, &format, nullptr, 0) < 0) {
            Log_WriteUTF16(kCreateFailed);
            return -1;
        }
    }
    return 0;
}

// Buffers that were never created are passed over, so this also clears up after a creation that
// failed halfway. Resetting the whole record drops pending starts and stops with it.
int Sound_ReleaseBeepBuffers()
{
    for (SOUND_BEEP_RECORD &beep : SoundBeep.Beeps) {
        if (beep.Buffer.Valid) Sound_BufferRelease(&beep.Buffer);
        QV_FREE(beep.Period);
        beep = SOUND_BEEP_RECORD();
    }
    SoundBeep.Current = 0;
    SoundBeep.Playing = 0;
    return 0;
}

// Writes the next stretch of the waveform at FillPosition and advances both FillPosition and
// Phase, so consecutive calls join without a break. The caller decides when there is room.
int Sound_RefillBeepBuffer(int index)
{
    SOUND_BEEP_RECORD &beep = SoundBeep.Beeps[index];
    void *p[2];
    uint32_t size[2];
    if (Sound_BufferLock(&beep.Buffer, (uint32_t)beep.FillPosition * 2, QV_BEEP_REFILL_FRAMES * 2, &p[0], &size[0], &p[1],
                         &size[1]) < 0) {
        Log_WriteUTF16(L"BEEP音用のサウンドバッファのロックに失敗しました\n");
        return -1;
    }
    // The locked range comes in two parts when it runs over the end of the buffer; otherwise the
    // second pointer is null and its part is skipped.
    for (int r = 0; r < 2; ++r) {
        int16_t *out = (int16_t *)p[r];
        for (uint32_t i = 0; out && i < size[r] / 2; ++i) {
            // Without a period table the range is filled with silence, and Phase stays at 0
            // because PeriodLength is then not above it.
            out[i] = beep.Period && beep.PeriodLength > 0 ? beep.Period[beep.Phase] : 0;
            if (++beep.FillPosition == QV_BEEP_FRAMES) beep.FillPosition = 0;
            if (++beep.Phase >= beep.PeriodLength) beep.Phase = 0;
        }
    }
    if (!SoundMixer.OwnMix) Sound_BufferUnlock(&beep.Buffer, p[0], size[0], p[1], size[1]);
    return 0;
}

int Sound_ProcessBeeps()
{
    const int now = GetMillisecondCount();
    for (int i = 0; i < QV_BEEP_COUNT; ++i) {
        SOUND_BEEP_RECORD &beep = SoundBeep.Beeps[i];
        if (Playing(&beep.Buffer)) {
            uint32_t play = 0;
            Sound_BufferGetPosition(&beep.Buffer, &play, nullptr);
            const int position = (int)(play / 2);
            // Frames still to be played before the fill point, across the wrap: in a buffer of
            // 22050 frames, play at 20000 and fill at 1000 give 3050. Equal positions count as a
            // full buffer, not an empty one.
            const int ahead = position < beep.FillPosition ? beep.FillPosition - position
                                                           : beep.FillPosition - position + QV_BEEP_FRAMES;
            if (ahead <= QV_BEEP_REFILL_FRAMES) Sound_RefillBeepBuffer(i);
        }
        // The tone was started silent; full volume comes only once the start is due. This stands
        // before the stop, so when both are due in one pass the buffer still ends up stopped.
        if (beep.StartPending && Due(beep.StartTime, now)) {
            if (beep.Buffer.Valid) {
                beep.Buffer.Volume[0] = 0;
                Sound_BufferApplyVolumePan(&beep.Buffer);
            }
            beep.StartPending = beep.StartTime = 0;
        }
        if (beep.StopPending && Due(beep.StopTime, now)) {
            if (beep.Buffer.Valid) Sound_BufferStop(&beep.Buffer, 0);
            beep.StopPending = beep.StopTime = 0;
        }
    }
    return 0;
}

int Sound_StartBeepTone(int hz)
{
    // 22050 Hz is half the sampling rate, the highest tone that 44100 samples a second can carry.
    if (!Sound_Platform_IsOutputReady() || hz <= 0 || hz > 22050) return -1;
    SOUND_BEEP_RECORD &beep = SoundBeep.Beeps[SoundBeep.Current];
    if (!beep.Buffer.Valid) return -1;
    HANDLE_MANAGE &type = HandleManageTable[QV_HANDLETYPE_SOUND];
    // Held until the new tone is fully set up, so the failed allocation below has to leave it as
    // well.
    QV_LOCK_ENTER(&type.Lock);
    Sound_BufferStop(&beep.Buffer, 0);
    QV_FREE(beep.Period);
    // Whole cycles in one period table, so that the tone repeats without a seam.
    const int cycles = hz / 100 > 0 ? hz / 100 : 1;
    // The length is cut to whole frames: 1000 Hz gives 10 cycles in exactly 441 frames, while 440
    // Hz gives 4 cycles in 400 frames, which sounds as 441 Hz.
    beep.PeriodLength = (int)((int64_t)44100 * cycles / hz);
    beep.Period = (int16_t *)QV_ALLOC((size_t)beep.PeriodLength * 2);
    if (!beep.Period) {
        QV_LOCK_LEAVE(&type.Lock);
        return -1;
    }
    for (int i = 0; i < beep.PeriodLength; ++i)
        beep.Period[i] = (int16_t)(12000.0 * std::sin(2.0 * 3.14159265358979 * cycles * i / beep.PeriodLength));
    beep.Phase = beep.FillPosition = 0;
    Sound_BufferSetPosition(&beep.Buffer, 0);
    // Fills the buffer from the start before it plays, one refill at a time, as the periodic pass
    // tops it up only while it is playing.
    for (int fill = 0; fill < QV_BEEP_FRAMES / QV_BEEP_REFILL_FRAMES; ++fill) Sound_RefillBeepBuffer(SoundBeep.Current);
    beep.Buffer.Volume[0] = QV_SOUND_SILENT;
    Sound_BufferApplyVolumePan(&beep.Buffer);
    Sound_BufferPlay(&beep.Buffer, 1);
    beep.StartPending = 1;
    beep.StartTime = GetMillisecondCount();
    // Cancels a stop still waiting from the previous tone, which would otherwise cut off this one.
    beep.StopPending = 0;
    SoundBeep.Playing = 1;
    QV_LOCK_LEAVE(&type.Lock);
    return 0;
}

// Only records the request; Sound_ProcessBeeps stops the buffer later. A second stop without a
// start between them returns -1.
int Sound_StopBeepTone()
{
    SOUND_BEEP_RECORD &beep = SoundBeep.Beeps[SoundBeep.Current];
    if (!SoundBeep.Playing || !beep.Buffer.Valid) return -1;
    beep.StopPending = 1;
    beep.StopTime = GetMillisecondCount();
    SoundBeep.Playing = 0;
    return 0;
}
