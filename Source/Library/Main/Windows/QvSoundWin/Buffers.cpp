// Sound buffers of the DirectSound and XAudio2 outputs: a DirectSound secondary buffer, or an XAudio2
// source voice fed piece by piece from the buffer's sample block by its voice callback; 3D through
// X3DAudio (XAudio2) or the library's own distance-and-cone model (every other output).
#include "../QvSoundWin.h"

#include "../QvWinAPI.h"
#include "../../QvBase.h"
#include "../../QvMemory.h"
#include "../QvSystemWin.h"

#include <cmath>
#include <new>

namespace {

// The class of the reverb effect for the COM versions of XAudio2; version 8 makes its reverb
// through the CreateAudioReverb function instead.
const CLSID CLSID_QvAudioReverb27 = {0x6a93130e, 0x1d53, 0x41d1, {0xa9, 0xcf, 0xe7, 0x58, 0x80, 0x0b, 0xb1, 0x79}};
// A third answer beside 0 and -1: XAudio2 has nothing to report, the output arguments were left
// untouched, and the caller has to use the buffer's own fields.
constexpr int QV_ANSWER_FROM_RECORD = 2;

// In this file a buffer that is not on XAudio2 is handled as a DirectSound buffer.
int UsesXAudio2() { return SoundDevice.Kind == QV_SOUND_OUTPUT_XAUDIO2; }

// Platform.Voice holds a source voice on XAudio2 and an IDirectSoundBuffer otherwise. The casts
// check nothing, so ask UsesXAudio2 before choosing between Voice and DSBuffer.
IXAudio2SourceVoice *Voice(SOUNDBUFFER *buffer) { return (IXAudio2SourceVoice *)buffer->Platform.Voice; }
IXAudio2SubmixVoice *Submix(SOUNDBUFFER *buffer) { return (IXAudio2SubmixVoice *)buffer->Platform.SubmixVoice; }
IDirectSoundBuffer *DSBuffer(SOUNDBUFFER *buffer) { return (IDirectSoundBuffer *)buffer->Platform.Voice; }

// The voice callback of one XAudio2 source voice.
class SOUNDBUFFER_CALLBACK final : public IXAudio2VoiceCallback {
public:
    explicit SOUNDBUFFER_CALLBACK(SOUNDBUFFER *owner) : Owner(owner) {}
    void STDMETHODCALLTYPE OnVoiceProcessingPassStart(UINT32 bytesRequired) override;
    void STDMETHODCALLTYPE OnVoiceProcessingPassEnd() override {}
    void STDMETHODCALLTYPE OnStreamEnd() override {}
    void STDMETHODCALLTYPE OnBufferStart(void *) override {}
    // PlayPosition moves only when a submitted piece has finished, and it jumps to the point up to
    // which pieces were handed over. It therefore advances in steps and not frame by frame.
    void STDMETHODCALLTYPE OnBufferEnd(void *context) override
    {
        SOUNDBUFFER *buffer = (SOUNDBUFFER *)context;
        if (buffer) buffer->PlayPosition = buffer->MixPosition;
    }
    void STDMETHODCALLTYPE OnLoopEnd(void *) override {}
    void STDMETHODCALLTYPE OnVoiceError(void *, HRESULT) override {}
    SOUNDBUFFER *Owner;
};

// XAudio2 calls this on its own thread before each processing pass, with the bytes it still needs
// to avoid a gap. Pieces are cut from the sample block at MixPosition and submitted until that
// need is covered, wrapping at the end for a looped buffer and stopping the buffer otherwise. It
// must stay quick, as the whole audio engine waits for it.
void SOUNDBUFFER_CALLBACK::OnVoiceProcessingPassStart(UINT32 bytesRequired)
{
    SOUNDBUFFER *buffer = Owner;
    if (!buffer->Samples || !buffer->Playing) return;
    // A piece is a sixtieth of a second: 735 frames at 44100 Hz, or 2940 bytes in 16-bit stereo. A
    // rate under 60 would give 0 frames and an endless loop, hence the lower limit of 1.
    const int pieceFrames = buffer->Format.nSamplesPerSec / 60 > 0 ? (int)(buffer->Format.nSamplesPerSec / 60) : 1;
    // The voice's channel count is used, not the buffer's: a mono sound widened to stereo has 4
    // bytes a frame in 16 bits, though its own format says 2.
    const int frameBytes = buffer->Format.wBitsPerSample * buffer->Platform.VoiceChannels / 8;
    if (frameBytes <= 0) return;
    const uint8_t *source =
        (const uint8_t *)(buffer->Samples->Converted ? buffer->Samples->Converted : buffer->Samples->Data);
    int pos = buffer->MixPosition;
    uint32_t total = 0;
    while (total < bytesRequired) {
        if (pos >= buffer->FrameCount) {
            // A buffer without frames ends here too, so the loop cannot spin on it.
            if (buffer->Loop && buffer->FrameCount > 0) pos = 0;
            else {
                // The end position is stored first, because the return below skips the store at
                // the end of the method.
                buffer->MixPosition = pos;
                Sound_BufferStop(buffer, 0);
                return;
            }
        }
        int count = buffer->FrameCount - pos;
        if (count > pieceFrames) count = pieceFrames;
        uint32_t bytes = (uint32_t)count * (uint32_t)frameBytes;
        // A piece larger than the whole need is shortened: if 1764 bytes are asked for, the
        // 2940-byte piece becomes 441 frames. One frame is the least, so the loop still moves on
        // when the need is smaller than a frame. Later pieces may overshoot the need, and the
        // surplus simply waits in the voice's queue.
        if (bytes > bytesRequired) {
            count = (int)(bytesRequired / (uint32_t)frameBytes);
            if (count < 1) count = 1;
            bytes = (uint32_t)count * (uint32_t)frameBytes;
        }
        XAUDIO2_BUFFER piece = {};
        piece.AudioBytes = bytes;
        // XAudio2 does not copy the samples; the piece points into the sample block, which must
        // stay alive and in place while pieces are queued.
        piece.pAudioData = source + (size_t)pos * frameBytes;
        piece.pContext = buffer;
        // When the voice refuses a piece, pos has not moved yet, so the next pass offers the same
        // frames again.
        if (FAILED(Voice(buffer)->SubmitSourceBuffer(&piece, nullptr))) break;
        total += bytes;
        pos += count;
    }
    buffer->MixPosition = pos;
}

// The first number of a point is the distance as a part of CurveDistanceScaler, the second the
// level there, with straight lines between. At the default scaler of 14, a sound 7 units away has
// volume 0.5, the LFE level is 0 from 3.5 units on, and the reverb peaks at 10.5. Emitters keep
// pointers to these curves, so they have to be static.
SOUND3D_CURVE_POINT VolumeCurvePoints[] = {{0.0f, 1.0f}, {1.0f, 0.0f}};
SOUND3D_CURVE_POINT LFECurvePoints[] = {{0.0f, 1.0f}, {0.25f, 0.0f}, {1.0f, 0.0f}};
SOUND3D_CURVE_POINT ReverbCurvePoints[] = {{0.0f, 0.5f}, {0.75f, 1.0f}, {1.0f, 0.0f}};
SOUND3D_CURVE VolumeCurve = {VolumeCurvePoints, 2};
SOUND3D_CURVE LFECurve = {LFECurvePoints, 3};
SOUND3D_CURVE ReverbCurve = {ReverbCurvePoints, 3};

void DestroyXAudio2Parts(SOUNDBUFFER *buffer)
{
    // The source voice goes first: it sends to the submix voice, which cannot be destroyed while
    // something still sends to it. The callback is deleted last, since the engine may call it
    // until DestroyVoice returns. Each part may be null, so this also clears up a half-finished
    // CreateXAudio2.
    if (buffer->Platform.Voice) Voice(buffer)->DestroyVoice();
    if (buffer->Platform.SubmixVoice) Submix(buffer)->DestroyVoice();
    if (buffer->Platform.ReverbEffect) ((IUnknown *)buffer->Platform.ReverbEffect)->Release();
    delete (SOUNDBUFFER_CALLBACK *)buffer->Platform.Callback;
    buffer->Platform.Voice = buffer->Platform.SubmixVoice = buffer->Platform.ReverbEffect = nullptr;
    buffer->Platform.Callback = nullptr;
}

// Each part is stored in Platform as soon as it exists, so a plain return of -1 is enough here:
// SoundBuffer_Platform_Create then destroys whatever was made. A 3D buffer gets a submix voice
// with a reverb beside its source voice; other buffers get the source voice alone.
int CreateXAudio2(SOUNDBUFFER *buffer, int dataBytes, const WAVEFORMATEX *format, SOUNDBUFFER *source, int is3D)
{
    WAVEFORMATEX local = *format;
    const int channels = format->nChannels;
    const int version8 = SoundDevice.XAudio2Version == 8;
    if (is3D) {
        IUnknown *reverb = nullptr;
        HRESULT hr = version8 ? (SoundDevice.CreateAudioReverb ? SoundDevice.CreateAudioReverb(&reverb) : E_FAIL)
                              : WinAPI.CoCreateInstance(CLSID_QvAudioReverb27, nullptr, CLSCTX_INPROC_SERVER,
                                                        __uuidof(IUnknown), (void **)&reverb);
        if (FAILED(hr)) return -1;
        buffer->Platform.ReverbEffect = reverb;
        XAUDIO2_EFFECT_DESCRIPTOR effect = {reverb, TRUE, (UINT32)channels};
        XAUDIO2_EFFECT_CHAIN chain = {1, &effect};
        IXAudio2SubmixVoice *submix = nullptr;
        // The object is cast to the interface of its own version, because IXAudio2 and IXAudio27
        // lay out their methods differently and a call through the wrong one would reach another
        // function.
        hr = version8 ? ((IXAudio2 *)SoundDevice.Object)
                            ->CreateSubmixVoice(&submix, channels, SoundSystem.OutputRate, 0, 0, nullptr, &chain)
                      : ((IXAudio27 *)SoundDevice.Object)
                            ->CreateSubmixVoice(&submix, channels, SoundSystem.OutputRate, 0, 0, nullptr, &chain);
        if (FAILED(hr)) return -1;
        buffer->Platform.SubmixVoice = submix;
        // The effect accepts only its exact parameter size, which is 52 bytes for the COM versions
        // and 56 for version 8 with its trailing field.
        const int size = version8 ? (int)sizeof(SOUND_REVERB_PARAMS) : QV_REVERB_PARAMS_SIZE_27;
        CopyBytesForward(buffer->Platform.ReverbParams,
                         version8 ? &SoundDevice.ReverbPresets28[0] : &SoundDevice.ReverbPresets27[0], size);
        submix->SetEffectParameters(0, buffer->Platform.ReverbParams, size, XAUDIO2_COMMIT_NOW);
        // The reverb is made enabled but switched off here, so that an idle buffer costs no reverb
        // processing; SoundBuffer_Platform_Play switches it on.
        submix->DisableEffect(0, XAUDIO2_COMMIT_NOW);
    }
    int converted = 0;
    // Pan is applied as one volume per channel of the source voice, which needs two channels, so a
    // flat mono sound plays from a stereo copy. At 16 bits and 44100 Hz it goes to 4 bytes a frame
    // and 176400 bytes a second. A 3D sound stays mono, as its output matrix places it.
    if (!is3D && channels == 1) {
        local.nChannels = 2;
        local.nBlockAlign = (WORD)(local.wBitsPerSample * 2 / 8);
        local.nAvgBytesPerSec = local.nBlockAlign * local.nSamplesPerSec;
        converted = 1;
    }
    buffer->Platform.VoiceChannels = local.nChannels;
    // A duplicate shares the source's sample block through a reference instead of copying it, so
    // writing to one changes what both play.
    buffer->Samples = source ? SoundSampleBlock_AddRef(source->Samples) : SoundSampleBlock_Alloc(dataBytes, converted);
    if (!buffer->Samples) return -1;
    SOUNDBUFFER_CALLBACK *callback = new (std::nothrow) SOUNDBUFFER_CALLBACK(buffer);
    if (!callback) return -1;
    buffer->Platform.Callback = callback;
    // The use-filter flag is needed on both sends, or the output filters that RefreshXAudio2 sets
    // would be refused. The list is passed for 3D buffers only; with a null list the voice plays
    // into the mastering voice directly.
    XAUDIO2_SEND_DESCRIPTOR sends[2] = {{XAUDIO2_SEND_USEFILTER, nullptr}, {XAUDIO2_SEND_USEFILTER, nullptr}};
    sends[0].pOutputVoice = version8 ? SoundDevice.MasteringVoice28 : SoundDevice.MasteringVoice27;
    sends[1].pOutputVoice = (IXAudio2SubmixVoice *)buffer->Platform.SubmixVoice;
    XAUDIO2_VOICE_SENDS sendList = {2, sends};
    IXAudio2SourceVoice *voice = nullptr;
    // The 2.0 is the highest frequency ratio the voice allows, so a 44100 Hz sound can be raised
    // to 88200 Hz at most.
    const HRESULT hr =
        version8 ? ((IXAudio2 *)SoundDevice.Object)
                       ->CreateSourceVoice(&voice, &local, 0, 2.0f, callback, is3D ? &sendList : nullptr, nullptr)
                 : ((IXAudio27 *)SoundDevice.Object)
                       ->CreateSourceVoice(&voice, &local, 0, 2.0f, callback, is3D ? &sendList : nullptr, nullptr);
    if (FAILED(hr)) return -1;
    buffer->Platform.Voice = voice;
    if (source) {
        // The new voice takes the source's volumes, frequency and pan.
        for (int i = 0; i < 8; ++i) buffer->Volume[i] = source->Volume[i];
        buffer->Pan = source->Pan;
        // The format has to be in place before the two calls below: the pan code reads its channel
        // count and SoundBuffer_Platform_SetFrequency divides by its sample rate.
        buffer->Format = source->Format;
        SoundBuffer_Platform_ApplyVolumePan(buffer);
        SoundBuffer_Platform_SetFrequency(buffer, source->Frequency > 0 ? (uint32_t)source->Frequency : 0);
    }
    return 0;
}

int CreateDirectSound(SOUNDBUFFER *buffer, int dataBytes, const WAVEFORMATEX *format, SOUNDBUFFER *source)
{
    WAVEFORMATEX local = *format;
    const DWORD bytes = (DWORD)dataBytes;
    IDirectSoundBuffer *created = Sound_DSound_CreateBuffer(bytes, &local);
    if (!created) return -1;
    // The new buffer is stored before the copy, so that SoundBuffer_Platform_Release finds it like
    // any other.
    buffer->Platform.Voice = created;
    if (source && source->Platform.Voice) {
        // A duplicate starts with the source's samples, not silence.
        void *from1 = nullptr, *from2 = nullptr, *to1 = nullptr, *to2 = nullptr;
        DWORD fromSize1 = 0, fromSize2 = 0, toSize1 = 0, toSize2 = 0;
        IDirectSoundBuffer *original = DSBuffer(source);
        // Locking from offset 0 does not wrap, so the first range covers the buffer and the second
        // is passed back to Unlock without being copied.
        if (SUCCEEDED(original->Lock(0, bytes, &from1, &fromSize1, &from2, &fromSize2, 0))) {
            if (SUCCEEDED(created->Lock(0, bytes, &to1, &toSize1, &to2, &toSize2, 0))) {
                CopyBytesForward(to1, from1, fromSize1 < toSize1 ? fromSize1 : toSize1);
                created->Unlock(to1, toSize1, to2, toSize2);
            }
            original->Unlock(from1, fromSize1, from2, fromSize2);
        }
    }
    return 0;
}

// The own 3D model: distance attenuation within the radius, the listener's cone and a side pan.
int RefreshOwn3D(SOUNDBUFFER *buffer)
{
    const SOUND_SYSTEM &s = SoundSystem;
    VECTOR3F d = {buffer->Position3D.x - s.ListenerPosition.x, buffer->Position3D.y - s.ListenerPosition.y,
                  buffer->Position3D.z - s.ListenerPosition.z};
    const float squared = d.x * d.x + d.y * d.y + d.z * d.z;
    // A sound at the listener's own position would divide by zero below. The tiny distance leaves
    // the direction at zero there, which gives a centred pan and full attenuation gain.
    float distance = squared < 1e-7f ? 0.0f : std::sqrt(squared);
    if (distance < 1e-13f) distance = 1e-13f;
    // Gain falls in a straight line: with a radius of 14, a sound 7 units away gets 0.5, and from
    // 14 units on it is silent.
    const float attenuation = distance > buffer->Radius3D ? 0.0f : 1.0f - distance / buffer->Radius3D;
    const VECTOR3F u = {d.x / distance, d.y / distance, d.z / distance};
    float dot = u.x * s.ListenerFront.x + u.y * s.ListenerFront.y + u.z * s.ListenerFront.z;
    // Rounding can push the dot product of two unit vectors slightly past 1, where the arc cosine
    // has no value.
    if (dot > 1.0f) dot = 1.0f;
    if (dot < -1.0f) dot = -1.0f;
    // The angle off the front axis is doubled because the cone limits are full openings: a sound
    // 45 degrees to the side is compared as 90 degrees.
    const float angle = 2.0f * AcosFloat(dot);
    float cone;
    if (angle < s.ListenerInnerAngle) cone = s.ListenerInnerVolume;
    else if (angle > s.ListenerOuterAngle) cone = s.ListenerOuterVolume;
    else
        cone = s.ListenerInnerVolume + (s.ListenerOuterVolume - s.ListenerInnerVolume) *
                                           (angle - s.ListenerInnerAngle) / (s.ListenerOuterAngle - s.ListenerInnerAngle);
    buffer->Level3D = cone * attenuation;
    // The pan is the part of the direction that points to the listener's right: straight right
    // gives 1.0, which is cut to 0.8, and straight ahead gives 0.
    float pan = u.x * s.ListenerRight.x + u.y * s.ListenerRight.y + u.z * s.ListenerRight.z;
    if (pan > 0.8f) pan = 0.8f;
    if (pan < -0.8f) pan = -0.8f;
    buffer->Pan3D = pan;
    // Level3D and Pan3D are only stored above; this call is what brings them to the sound, and its
    // result is the method's.
    return Sound_BufferApplyVolumePan(buffer);
}

int RefreshXAudio2(SOUNDBUFFER *buffer)
{
    if (!SoundDevice.X3DAudioCalculate || !buffer->Platform.Voice) return -1;
    float matrix[256] = {};
    SOUND3D_DSP_SETTINGS dsp = {};
    // DelayTimes stays null, which is allowed because the flags below do not ask for delays.
    dsp.MatrixCoefficients = matrix;
    dsp.SrcChannelCount = buffer->Format.nChannels;
    dsp.DstChannelCount = (uint32_t)SoundDevice.OutputChannels;
    UINT32 flags = 0x3D;  // matrix, low-pass direct and reverb, reverb, Doppler
    // The low-frequency redirect is asked for only when the output has such a speaker to receive
    // it.
    if (SoundDevice.ChannelMask & SPEAKER_LOW_FREQUENCY) flags |= 0x20000;  // redirect to LFE
    SoundDevice.X3DAudioCalculate(SoundDevice.X3DInstance, &SoundDevice.Listener, &buffer->Platform.Emitter, flags,
                                  &dsp);
    IXAudio2SourceVoice *voice = Voice(buffer);
    IXAudio2Voice *master = SoundDevice.XAudio2Version == 8 ? (IXAudio2Voice *)SoundDevice.MasteringVoice28
                                                            : (IXAudio2Voice *)SoundDevice.MasteringVoice27;
    voice->SetFrequencyRatio(dsp.DopplerFactor, XAUDIO2_COMMIT_NOW);
    voice->SetOutputMatrix(master, dsp.SrcChannelCount, dsp.DstChannelCount, matrix, XAUDIO2_COMMIT_NOW);
    if (buffer->Platform.SubmixVoice) {
        // The table holds 8 by 8 channels, and the count is capped to fit. Each coefficient gets
        // the same reverb level, so a stereo sound fills 4 entries and both channels feed both
        // sides of the reverb.
        float reverbMatrix[64];
        const int channels = buffer->Format.nChannels <= 8 ? buffer->Format.nChannels : 8;
        for (int i = 0; i < channels * channels; ++i) reverbMatrix[i] = dsp.ReverbLevel;
        voice->SetOutputMatrix(Submix(buffer), channels, channels, reverbMatrix, XAUDIO2_COMMIT_NOW);
    }
    // The calculated coefficient runs from 0 to 1 and is turned into XAudio2's filter frequency:
    // 1.0 gives 2 * sin(30 degrees) = 1.0, the highest setting, and 0.5 gives about 0.52, which
    // sounds duller.
    XAUDIO2_FILTER_PARAMETERS direct = {LowPassFilter, 2.0f * std::sin(3.14159265f / 6.0f * dsp.LPFDirectCoefficient), 1.0f};
    voice->SetOutputFilterParameters(master, &direct, XAUDIO2_COMMIT_NOW);
    if (buffer->Platform.SubmixVoice) {
        XAUDIO2_FILTER_PARAMETERS reverb = {LowPassFilter, 2.0f * std::sin(3.14159265f / 6.0f * dsp.LPFReverbCoefficient), 1.0f};
        voice->SetOutputFilterParameters(Submix(buffer), &reverb, XAUDIO2_COMMIT_NOW);
    }
    return 0;
}

// DirectSound takes attenuation only, so a level above 0 becomes 0 and one below QV_SOUND_SILENT
// becomes that limit.
int ClampLevel(int level) { return level < QV_SOUND_SILENT ? QV_SOUND_SILENT : level > 0 ? 0 : level; }

}  // namespace

int SoundBuffer_Platform_Create(SOUNDBUFFER *buffer, int dataBytes, const WAVEFORMATEX *format, SOUNDBUFFER *source,
                                int is3D)
{
    // The parts are cleared before anything can fail, since the clean-up after a failed creation
    // acts on whatever is not null.
    buffer->Platform.Voice = buffer->Platform.SubmixVoice = buffer->Platform.ReverbEffect = nullptr;
    buffer->Platform.Callback = nullptr;
    // For a duplicate the size and format arguments are ignored and taken from the source, so
    // callers may pass a null format. A source of 44100 frames at 4 bytes each gives 176400 bytes.
    if (source) {
        dataBytes = source->FrameCount * source->Format.nBlockAlign;
        format = &source->Format;
    }
    if (!format || !SoundDevice.Object) return -1;
    if (UsesXAudio2()) {
        if (CreateXAudio2(buffer, dataBytes, format, source, is3D) == 0) return 0;
        DestroyXAudio2Parts(buffer);
        return -1;
    }
    if (CreateDirectSound(buffer, dataBytes, format, source) == 0) return 0;
    if (buffer->Platform.Voice) DSBuffer(buffer)->Release();
    buffer->Platform.Voice = nullptr;
    return -1;
}

// The buffer's Format must be filled in before this call, since the emitter takes its channel
// count from it. A flat buffer is left as it is.
int SoundBuffer_Platform_Init3D(SOUNDBUFFER *buffer, SOUNDBUFFER *source, int is3D)
{
    if (!is3D) return 0;
    SOUND3D_EMITTER &emitter = buffer->Platform.Emitter;
    if (source) {
        emitter = source->Platform.Emitter;
        buffer->Platform.EmitterCone = source->Platform.EmitterCone;
    } else {
        emitter = SOUND3D_EMITTER();
        emitter.Front = {0.0f, 0.0f, 1.0f};
        emitter.Top = {0.0f, 1.0f, 0.0f};
        emitter.InnerRadius = 2.0f;
        emitter.InnerRadiusAngle = 3.14159265f / 4.0f;
        emitter.ChannelCount = buffer->Format.nChannels;
        emitter.ChannelRadius = 0.1f;
        emitter.CurveDistanceScaler = 14.0f;
        emitter.DopplerScaler = 1.0f;
        emitter.VolumeCurve = &VolumeCurve;
        emitter.LFECurve = &LFECurve;
        emitter.ReverbCurve = &ReverbCurve;
        SOUND3D_CONE &cone = buffer->Platform.EmitterCone;
        cone = {0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f};
        for (float &azimuth : buffer->Platform.ChannelAzimuths) azimuth = 0.0f;
    }
    // Copying the source's emitter also copied its pointers, which lead into the source buffer.
    // They are set to this buffer's own cone and azimuths, so the duplicate does not depend on the
    // source staying alive. The curves are static and can be shared.
    emitter.Cone = &buffer->Platform.EmitterCone;
    emitter.ChannelAzimuths = buffer->Platform.ChannelAzimuths;
    buffer->Radius3D = 14.0f;
    return 0;
}

int SoundBuffer_Platform_Release(SOUNDBUFFER *buffer)
{
    if (UsesXAudio2()) DestroyXAudio2Parts(buffer);
    else if (buffer->Platform.Voice) DSBuffer(buffer)->Release();
    // With the pointer cleared, a second release does nothing, and play, stop and volume calls
    // return -1 instead of reaching a dead object.
    buffer->Platform.Voice = nullptr;
    return 0;
}

int SoundBuffer_Platform_Play(SOUNDBUFFER *buffer, int loop)
{
    if (!buffer->Platform.Voice) return -1;
    if (UsesXAudio2()) {
        // Playing is set before the voice starts, because the callback submits nothing while it is
        // 0. The loop argument matters only to DirectSound; on XAudio2 the callback reads the
        // buffer's Loop field.
        buffer->Playing = 1;
        Voice(buffer)->Start(0, XAUDIO2_COMMIT_NOW);
        if (buffer->Platform.SubmixVoice) Submix(buffer)->EnableEffect(0, XAUDIO2_COMMIT_NOW);
        // EndState 1 marks a sound whose reverb is running. SoundBuffer_Platform_CycleProcess
        // takes it from there, and playing again during the fade-out returns it to 1.
        buffer->EndState = 1;
        buffer->EndTime = 0;
        return 0;
    }
    return FAILED(DSBuffer(buffer)->Play(0, 0, loop ? DSBPLAY_LOOPING : 0)) ? -1 : 0;
}

int SoundBuffer_Platform_Stop(SOUNDBUFFER *buffer, int effectFlag)
{
    if (!buffer->Platform.Voice) return -1;
    if (UsesXAudio2()) {
        Voice(buffer)->Stop(0, XAUDIO2_COMMIT_NOW);
        // With effectFlag set the reverb is cut at once. Without it the tail rings on, and
        // SoundBuffer_Platform_CycleProcess switches the effect off later.
        if (buffer->Platform.SubmixVoice && effectFlag) Submix(buffer)->DisableEffect(0, XAUDIO2_COMMIT_NOW);
        buffer->Playing = 0;
        return 0;
    }
    DSBuffer(buffer)->Stop();
    return 0;
}

// Three answers are possible: 1 playing, 0 not playing and -1 for a missing or failing DirectSound
// buffer. A bare truth test would take -1 for playing.
int SoundBuffer_Platform_IsPlaying(SOUNDBUFFER *buffer)
{
    if (UsesXAudio2()) return buffer->Playing;
    if (!buffer->Platform.Voice) return -1;
    DWORD status = 0;
    if (FAILED(DSBuffer(buffer)->GetStatus(&status))) return -1;
    return (status & DSBSTATUS_PLAYING) ? 1 : 0;
}

int SoundBuffer_Platform_GetPosition(SOUNDBUFFER *buffer, uint32_t *playBytes, uint32_t *writeBytes)
{
    if (UsesXAudio2()) return QV_ANSWER_FROM_RECORD;
    DWORD play = 0, write = 0;
    DSBuffer(buffer)->GetCurrentPosition(&play, &write);
    *playBytes = play;
    *writeBytes = write;
    return 0;
}

int SoundBuffer_Platform_GetFrequency(SOUNDBUFFER *buffer, uint32_t *hz)
{
    if (UsesXAudio2()) return QV_ANSWER_FROM_RECORD;
    DWORD frequency = 0;
    if (FAILED(DSBuffer(buffer)->GetFrequency(&frequency))) return -1;
    *hz = frequency;
    return 0;
}

int SoundBuffer_Platform_SetPosition(SOUNDBUFFER *buffer, uint32_t byteOffset)
{
    if (UsesXAudio2()) {
        const uint32_t align = buffer->Format.nBlockAlign ? buffer->Format.nBlockAlign : 1;
        // The offset is counted in the buffer's own format, not the widened one: byte 2000 of a
        // 16-bit mono sound is frame 1000 on either kind of voice. A block align of 0 is replaced
        // by 1 to avoid dividing by zero.
        buffer->PlayPosition = buffer->MixPosition = (int32_t)(byteOffset / align);
        // Pieces queued from the old position are dropped. Both positions are already set, so an
        // OnBufferEnd that the flush causes copies the new one.
        Voice(buffer)->FlushSourceBuffers();
        return 0;
    }
    DSBuffer(buffer)->SetCurrentPosition(byteOffset);
    return 0;
}

int SoundBuffer_Platform_RingAheadHz()
{
    // DirectSound cannot resize a buffer, and putting a larger one in the place of a playing one takes
    // two calls, a stop and a play (or a play and a stop), never one: its mixer runs a pass (some 10 ms
    // of sound) whenever it is due, and one that falls between them leaves the stream out, or mixes it
    // twice. A ring is therefore made at once for the fastest frequency a DirectSound buffer plays at
    // (DSBFREQUENCY_MAX), and never grows while it plays.
    if (!UsesXAudio2()) return 200000;
    // An XAudio2 voice reads its pieces from the sample block on the engine's thread, with no lock to
    // swap the block under: it keeps the ring it was made with.
    return 0;
}

int SoundBuffer_Platform_SetFrequency(SOUNDBUFFER *buffer, uint32_t hz)
{
    if (UsesXAudio2()) {
        // XAudio2 knows only a ratio to the voice's rate: 22050 Hz for a 44100 Hz sound gives 0.5.
        // Zero means the original rate, as it does for DirectSound's SetFrequency.
        const float ratio = hz == 0 || buffer->Format.nSamplesPerSec == 0 ? 1.0f : (float)hz / (float)buffer->Format.nSamplesPerSec;
        Voice(buffer)->SetFrequencyRatio(ratio, XAUDIO2_COMMIT_NOW);
        return 0;
    }
    DSBuffer(buffer)->SetFrequency(hz);
    return 0;
}

int SoundBuffer_Platform_Lock(SOUNDBUFFER *buffer, uint32_t byteOffset, uint32_t byteSize, void **pointer1,
                              uint32_t *size1, void **pointer2, uint32_t *size2)
{
    if (UsesXAudio2()) return QV_ANSWER_FROM_RECORD;
    const uint32_t total = (uint32_t)buffer->FrameCount * buffer->Format.nBlockAlign;
    // DirectSound refuses a lock longer than the buffer, so the size is cut to the whole buffer.
    // The buffer is a ring: 2000 bytes from offset 3000 of a 4000-byte buffer come back as 1000 at
    // the end and 1000 at the start. Without a wrap the second pointer is null and its size 0.
    if (byteSize > total) byteSize = total;
    DWORD s1 = 0, s2 = 0;
    if (FAILED(DSBuffer(buffer)->Lock(byteOffset, byteSize, pointer1, &s1, pointer2, &s2, 0))) return -1;
    *size1 = s1;
    *size2 = s2;
    return 0;
}

int SoundBuffer_Platform_Unlock(SOUNDBUFFER *buffer, void *pointer1, uint32_t size1, void *pointer2, uint32_t size2)
{
    if (!UsesXAudio2()) return FAILED(DSBuffer(buffer)->Unlock(pointer1, size1, pointer2, size2)) ? -1 : 0;
    SOUND_SAMPLE_BLOCK *block = buffer->Samples;
    // Without a stereo copy the voice reads Data directly and there is nothing to bring up to
    // date. With one, the ranges just written have to be doubled into it, or the old sound would
    // go on playing.
    if (!block || !block->Converted) return 0;
    void *ranges[2] = {pointer1, pointer2};
    const uint32_t sizes[2] = {size1, size2};
    for (int r = 0; r < 2; ++r) {
        if (!ranges[r] || sizes[r] == 0) continue;
        // The range's place in the mono data gives its place in the stereo copy at twice the
        // offset: mono byte 100 goes to byte 200. A range that would run past the block is passed
        // over.
        const size_t offset = (size_t)((uint8_t *)ranges[r] - (uint8_t *)block->Data);
        if (offset + sizes[r] > (size_t)block->Size) continue;
        if (buffer->Format.wBitsPerSample == 8) {
            const uint8_t *in = (const uint8_t *)ranges[r];
            uint8_t *out = (uint8_t *)block->Converted + offset * 2;
            for (uint32_t i = 0; i < sizes[r]; ++i) out[2 * i] = out[2 * i + 1] = in[i];
        } else if (buffer->Format.wBitsPerSample == 16) {
            const int16_t *in = (const int16_t *)ranges[r];
            int16_t *out = (int16_t *)((uint8_t *)block->Converted + offset * 2);
            for (uint32_t i = 0; i < sizes[r] / 2; ++i) out[2 * i] = out[2 * i + 1] = in[i];
        } else if (buffer->Format.wBitsPerSample == 24) {
            const uint8_t *in = (const uint8_t *)ranges[r];
            uint8_t *out = (uint8_t *)block->Converted + offset * 2;
            // Three-byte samples have no integer type, so they are copied as bytes: the sample at
            // input byte 3 goes to output bytes 6 to 8 and again to 9 to 11. The loop test leaves
            // out an incomplete sample at the end.
            for (uint32_t i = 0; i + 3 <= sizes[r]; i += 3) {
                CopyBytesForward(out + 2 * i, in + i, 3);
                CopyBytesForward(out + 2 * i + 3, in + i, 3);
            }
        }
    }
    return 0;
}

int SoundBuffer_Platform_ApplyVolumePan(SOUNDBUFFER *buffer)
{
    if (!buffer->Platform.Voice) return -1;
    const int channels = buffer->Format.nChannels < 8 ? buffer->Format.nChannels : 8;
    if (UsesXAudio2()) {
        float gain[8];
        for (int i = 0; i < 8; ++i) gain[i] = (float)Sound_DecibelGain(buffer->Volume[i]);
        if (channels == 1 || channels == 2) {
            // A mono sound played on a stereo voice has one volume, which is given to both sides
            // before the pan.
            if (channels == 1) gain[1] = gain[0];
            // Pan lowers the far side and leaves the near one alone. At -600 the right gain is
            // multiplied by the gain of -600; at +600 the sign is turned and the left gain is
            // lowered by the same amount.
            if (buffer->Pan < 0) gain[1] *= (float)Sound_DecibelGain(buffer->Pan);
            if (buffer->Pan > 0) gain[0] *= (float)Sound_DecibelGain(-buffer->Pan);
        }
        Voice(buffer)->SetChannelVolumes(buffer->Platform.VoiceChannels, gain, XAUDIO2_COMMIT_NOW);
        return 0;
    }
    IDirectSoundBuffer *ds = DSBuffer(buffer);
    // A DirectSound buffer has one volume for its channels together, so with more than two the
    // first channel's level stands for the whole buffer.
    if (channels > 2) {
        ds->SetVolume(ClampLevel(buffer->Volume[0]));
        ds->SetPan(buffer->Pan);
        return 0;
    }
    int panValue, volume;
    // Mono and stereo sounds have their per-channel volumes and pan merged into the single pan and
    // single volume that DirectSound can take.
    Sound_BufferPanAndLevel(buffer, &panValue, &volume);
    ds->SetPan(panValue);
    ds->SetVolume(volume);
    return 0;
}

int SoundBuffer_Platform_Refresh3D(SOUNDBUFFER *buffer)
{
    if (UsesXAudio2()) return RefreshXAudio2(buffer);
    return RefreshOwn3D(buffer);
}

int SoundBuffer_Platform_Set3DPosition(SOUNDBUFFER *buffer, const VECTOR3F *position)
{
    // The position is only stored here and is heard after the next SoundBuffer_Platform_Refresh3D
    // on XAudio2. RefreshOwn3D does not read the emitter but the buffer's Position3D.
    buffer->Platform.Emitter.Position = *position;
    return 0;
}

int SoundBuffer_Platform_Set3DVelocity(SOUNDBUFFER *buffer, const VECTOR3F *velocity)
{
    // Velocity affects only the Doppler factor that X3DAudio computes; the own 3D model has no use
    // for it.
    buffer->Platform.Emitter.Velocity = *velocity;
    return 0;
}

int SoundBuffer_Platform_Set3DRadius(SOUNDBUFFER *buffer, float radius)
{
    // The radius stretches the distance curves, so the volume reaches 0 at exactly this distance.
    // The own model reads Radius3D instead.
    buffer->Platform.Emitter.CurveDistanceScaler = radius;
    return 0;
}

int SoundBuffer_Platform_HasVoice(SOUNDBUFFER *buffer) { return buffer->Platform.Voice != nullptr; }

int SoundBuffer_Platform_CycleProcess(SOUNDBUFFER *buffer)
{
    // The method looks after the reverb tail of a stopped 3D sound. It returns 0 while the buffer
    // needs further calls and -1 once there is nothing left to do, which is also the answer for a
    // buffer without a reverb or one not played yet.
    if (!UsesXAudio2() || !buffer->Platform.SubmixVoice || buffer->EndState == 0) return -1;
    if (buffer->Playing) return 0;
    // The first call that finds the sound stopped notes the time and moves to state 2, so the wait
    // runs from that call and not from the stop itself.
    if (buffer->EndState == 1) {
        buffer->EndState = 2;
        buffer->EndTime = GetMillisecondCount();
        return 0;
    }
    // The reverb gets 3 seconds to fade: if the stop was noticed at 10000 ms, the first call at
    // 13000 ms or later switches the effect off and returns to state 0.
    if (MillisecondsBetween(buffer->EndTime, GetMillisecondCount()) >= 3000) {
        buffer->EndState = 0;
        Submix(buffer)->DisableEffect(0, XAUDIO2_COMMIT_NOW);
        return -1;
    }
    return 0;
}
