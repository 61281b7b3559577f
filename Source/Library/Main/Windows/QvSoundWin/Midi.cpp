// MIDI through the system: the MCI sequencer (MIDI mode 0) with its end-of-play notification, or a
// DirectMusic segment on the performance that the output start-up made (MIDI modes 1 and 2).
#include "../QvSoundWin.h"

#include "../QvSystemWin.h"
#include "../QvWinAPI.h"
#include "../QvWindow.h"

#include <dmusici.h>

// Plays system MIDI by one of two routes chosen by MidiMode. The MCI route keeps its whole state
// in this one record, so a single tune plays at a time, while the DirectMusic route keeps its
// state in each MUSIC_RECORD and uses the shared performance.
MCI_MIDI_STATE MciMidi;

namespace {

IDirectMusicPerformance8 *Performance() { return (IDirectMusicPerformance8 *)SoundDevice.MusicPerformance; }
int DirectMusicMode() { return SoundOutputSettings.MidiMode == 1 || SoundOutputSettings.MidiMode == 2; }

void DeleteTemporaryFile()
{
    // Clearing the path afterwards keeps a later call from deleting the file twice.
    if (MciMidi.TemporaryPath[0]) WinAPI_DeleteFileW(MciMidi.TemporaryPath);
    MciMidi.TemporaryPath[0] = 0;
    MciMidi.TemporaryFile = 0;
}

}  // namespace

int Music_Platform_IsPlaying(MUSIC_RECORD *music)
{
    if (SoundOutputSettings.MidiMode == QV_MIDIMODE_MCI) return MciMidi.Playing;
    if (DirectMusicMode()) return music->Playing;
    return -1;
}

int Music_Platform_CheckPlaying(MUSIC_RECORD *music)
{
    if (!DirectMusicMode() || !Performance()) return 0;
    const int playing = Performance()->IsPlaying((IDirectMusicSegment *)music->Segment, nullptr) != S_FALSE;
    // A segment may not sound at once after it is queued. Until it has been seen playing, a "not
    // playing" answer is ignored, so the delay is not taken for the end.
    if (!music->Started) {
        if (playing) music->Started = 1;
    } else {
        music->Playing = playing;
    }
    return 0;
}

int Music_ProcessMciNotify()
{
    WinAPI_EnsureLoaded();
    if (!WinAPI.mciSendCommandW) return 0;
    // An MCI notification covers one play command, so looping rewinds to 0 and asks for a new one.
    // Without looping the device is closed.
    if (MciMidi.Loop) {
        MCI_PLAY_PARMS play = {};
        play.dwCallback = (DWORD_PTR)Window.MainWindow;
        play.dwFrom = 0;
        WinAPI.mciSendCommandW(MciMidi.DeviceId, MCI_PLAY, MCI_NOTIFY | MCI_FROM, (DWORD_PTR)&play);
        MciMidi.Playing = 1;
    } else if (MciMidi.Playing) {
        WinAPI.mciSendCommandW(MciMidi.DeviceId, MCI_CLOSE, 0, 0);
        MciMidi.Playing = 0;
    }
    return 0;
}

int Music_Platform_Stop(MUSIC_RECORD *music)
{
    if (SoundOutputSettings.MidiMode == QV_MIDIMODE_MCI) {
        // Must be cleared first, or the call below would restart the tune instead of closing it.
        MciMidi.Loop = 0;
        Music_ProcessMciNotify();
        for (int i = 0; i < 5; ++i) System_PumpMessages();
    } else if (DirectMusicMode() && Performance()) {
        Performance()->StopEx((IUnknown *)music->Segment, 0, 0);
    }
    if (MciMidi.TemporaryFile) DeleteTemporaryFile();
    return 0;
}

int Music_Platform_ReleaseSegment(MUSIC_RECORD *music)
{
    if (!music->Segment) return 0;
    IDirectMusicSegment8 *segment = (IDirectMusicSegment8 *)music->Segment;
    // Unloading needs the segment alive, so the final Release comes last.
    if (Performance()) segment->Unload((IUnknown *)Performance());
    if (SoundDevice.MusicLoader) ((IDirectMusicLoader8 *)SoundDevice.MusicLoader)->ReleaseObjectByUnknown(segment);
    segment->Release();
    music->Segment = nullptr;
    return 0;
}

int Music_Platform_Terminate()
{
    if (MciMidi.TemporaryPath[0]) DeleteTemporaryFile();
    return 0;
}
