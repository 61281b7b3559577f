// The public output settings: each is read once, by the output start-up.
#include "../QvSoundWin.h"

#include "Quvel.h"

namespace {

// True while no output is open. A successful WASAPI start makes Object non-null, and from then on
// the setters here return -1 and change nothing.
int Closed() { return SoundDevice.Object == nullptr; }

}  // namespace

int SetSoundOutputSampleRate(int hz)
{
    if (!Closed() || hz < 0) return -1;
    SoundSystem.OutputRate = hz;
    return 0;
}

int SetUseXAudio2(int on)
{
    if (!Closed()) return -1;
    SoundOutputSettings.UseXAudio2 = on != 0;
    return 0;
}

int SetDisableWASAPI(int on)
{
    if (!Closed()) return -1;
    SoundOutputSettings.DisableWASAPI = on != 0;
    return 0;
}

int SetWASAPIExclusive(int on, int latency100ns, int sampleRate)
{
    if (!Closed()) return -1;
    SoundOutputSettings.WASAPIExclusive = on != 0;
    // A negative latency marks both numbers as not given: the WASAPI start then uses the device's
    // default period, and 44100 Hz as its first exclusive rate.
    SoundOutputSettings.WASAPIParamsGiven = latency100ns >= 0;
    SoundOutputSettings.WASAPILatency = latency100ns;
    SoundOutputSettings.WASAPISampleRate = sampleRate;
    return 0;
}

int SetUseASIO(int on, int bufferSize, int sampleRate)
{
    if (!Closed()) return -1;
    SoundOutputSettings.UseASIO = on != 0;
    // Same rule with the buffer size: 0 counts as given, -1 does not.
    SoundOutputSettings.ASIOParamsGiven = bufferSize >= 0;
    SoundOutputSettings.ASIOBufferSize = bufferSize;
    SoundOutputSettings.ASIOSampleRate = sampleRate;
    return 0;
}

int SetDSoundSoftwareBuffers(int on)
{
    if (!Closed()) return -1;
    SoundOutputSettings.DSoundSoftwareBuffers = on != 0;
    return 0;
}
