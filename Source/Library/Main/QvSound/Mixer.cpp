// The own mixer: adds every buffer on the play list into a stereo accumulator (resampling and applying
// volume and pan), limits the sum and writes one block in the device's format. WASAPI's render thread
// and the ASIO driver's callback call it once per device block.
#include "../QvSound.h"

#include "../QvBase.h"
#include "../QvLog.h"
#include "../QvMemory.h"

// Sound_OwnMix takes the mixer's lock, clears the accumulator, passes each buffer between PlayHead
// and PlayTail to MixBuffer, then runs Limit and WriteOutput over the sum. MixBuffer turns volume,
// pan and rates into gains and a step, and picks a template instance, so that channel count, depth
// and accumulator kind are fixed inside the sample loops. Positions live in the buffers and the
// limiter's state in SoundMixer, so both carry over from block to block. Sound_OwnMixInitialize
// has to come first and then Sound_OwnMixAllocate; without an accumulator nothing is mixed.
SOUND_MIXER SoundMixer;

namespace {

enum { DEPTH_8 = 8, DEPTH_16 = 16, DEPTH_24 = 24 };
// RAW adds samples untouched, SCALED multiplies by the gain and cuts each product to an integer
// before adding, and FLOAT keeps the fractions.
enum { ACCUM_FLOAT, ACCUM_SCALED, ACCUM_RAW };

// One input frame's left and right values, read as 16-bit samples.
template <int Depth>
inline int ReadSample(const uint8_t *sample)
{
    if (Depth == DEPTH_16) return *(const int16_t *)sample;
    // The upper two of the three little-endian bytes make the 16-bit value; the lowest byte is
    // dropped.
    if (Depth == DEPTH_24) return (int16_t)(sample[1] | (sample[2] << 8));
    return SoundSystem.Table8To16[*sample];
}

// Channels: 1 mono, 2 stereo, 0 more (the stride comes from the format).
template <int Channels, int Depth>
inline void ReadFrame(const uint8_t *data, int frame, int frameBytes, int *left, int *right)
{
    // The product is formed in size_t, so a far frame in a long buffer does not overflow an int.
    const uint8_t *at = data + (size_t)frame * frameBytes;
    *left = ReadSample<Depth>(at);
    *right = Channels == 1 ? *left : ReadSample<Depth>(at + Depth / 8);
}

// The value is an interpolated double, so even ACCUM_RAW cuts a fraction here: 125.75 is added as
// 125 and -125.75 as -125.
template <int Accum, typename T>
inline void Add(T *slot, double value, float gain)
{
    if (Accum == ACCUM_FLOAT) *slot += (float)value * gain;
    else if (Accum == ACCUM_SCALED) *slot += (int32_t)(value * gain);
    else *slot += (int32_t)value;
}

struct MixVoice {
    SOUNDBUFFER *buffer;
    const uint8_t *data;
    int frameBytes;
    int frameCount;
    int loop;
    // In float mode these also carry the 1/32768 that brings 16-bit samples to the range -1 to 1.
    float gainLeft, gainRight;
};

// Marks a non-looping buffer as ended: off the list, its position at the end.
void EndBuffer(SOUNDBUFFER *buffer)
{
    // All three positions move together: MixResampled takes its fraction from FracPosition minus
    // MixPosition, which is 0 after this.
    buffer->MixPosition = buffer->PlayPosition = buffer->FrameCount;
    buffer->FracPosition = buffer->FrameCount;
    buffer->Playing = 0;
    buffer->InPlayList = 0;
    // This unlinks the node while Sound_OwnMix walks the list, so it must run under the mixer's
    // lock and the walk must already hold the next node.
    PointerList_Remove(&buffer->PlayNode);
}

// Returns 1 when the buffer ended in this block.
template <int Channels, int Depth, int Accum, typename T>
int MixDirect(const MixVoice &voice, T *accumulator, int frames)
{
    int pos = voice.buffer->MixPosition;
    // A non-looping buffer at or past its end is pinned to frameCount, and the first pass of the
    // loop below then ends it without a read.
    if (pos >= voice.frameCount) pos = voice.loop ? 0 : voice.frameCount;
    // Mono and stereo frames have a stride the compiler knows, so that the runs below vectorise.
    const int frameBytes = Channels == 0 ? voice.frameBytes : Channels * (Depth / 8);
    int k = 0;
    // Each pass mixes one run without a wrap. With 1000 frames, a position of 900 and a block of
    // 480, a looping buffer mixes 100 frames, wraps to 0, mixes 380 more and stops at position
    // 380.
    while (k < frames) {
        if (pos >= voice.frameCount) {
            EndBuffer(voice.buffer);
            return 1;
        }
        // The frames up to the end of the block or of the buffer, whichever comes first.
        const int run = frames - k < voice.frameCount - pos ? frames - k : voice.frameCount - pos;
        const uint8_t *data = voice.data + (size_t)pos * frameBytes;
        T *slots = accumulator + 2 * k;
        for (int i = 0; i < run; ++i) {
            int left, right;
            ReadFrame<Channels, Depth>(data, i, frameBytes, &left, &right);
            if (Accum == ACCUM_FLOAT) {
                slots[2 * i] += (float)left * voice.gainLeft;
                slots[2 * i + 1] += (float)right * voice.gainRight;
            } else if (Accum == ACCUM_SCALED) {
                slots[2 * i] += (int32_t)((float)left * voice.gainLeft);
                slots[2 * i + 1] += (int32_t)((float)right * voice.gainRight);
            } else {
                slots[2 * i] += left;
                slots[2 * i + 1] += right;
            }
        }
        k += run;
        pos += run;
        // A buffer whose last frame falls exactly on the block's end is ended now, not one block
        // later.
        if (pos == voice.frameCount) {
            if (voice.loop) pos = 0;
            else {
                EndBuffer(voice.buffer);
                return 1;
            }
        }
    }
    voice.buffer->MixPosition = voice.buffer->PlayPosition = pos;
    // Kept equal to the whole position, so that a later change to MixResampled starts with no
    // fraction left over.
    voice.buffer->FracPosition = pos;
    return 0;
}

// Fetches the right-hand neighbour for the interpolation. After the last frame a looping buffer
// continues with frame 0, which keeps the seam smooth, and any other buffer fades towards silence.
template <int Channels, int Depth>
inline void ReadNext(const MixVoice &voice, int pos, int *left, int *right)
{
    int next = pos + 1;
    if (next >= voice.frameCount) {
        if (!voice.loop) {
            *left = *right = 0;
            return;
        }
        next = 0;
    }
    ReadFrame<Channels, Depth>(voice.data, next, voice.frameBytes, left, right);
}

template <int Channels, int Depth, int Accum, typename T>
int MixResampled(const MixVoice &voice, T *accumulator, int frames, double step)
{
    SOUNDBUFFER *buffer = voice.buffer;
    int pos = buffer->MixPosition;
    if (pos >= voice.frameCount) {
        if (!voice.loop) {
            EndBuffer(buffer);
            return 1;
        }
        pos = 0;
    }
    double f = buffer->FracPosition - buffer->MixPosition;
    // The fraction is normally below 1, or exactly 1 after rounding. Anything outside 0 to 2 means
    // the two positions no longer belong together, and the fraction starts again at 0.
    if (f < 0.0 || f >= 2.0) f = 0.0;
    // The last block's pos + f may round up to the next whole frame (f just below 1 beside a large
    // position): the block starts on that frame, never on the one already played.
    // On to the next source frame; false once a buffer that does not loop has ended.
    auto nextFrame = [&]() {
        if (++pos < voice.frameCount) return true;
        if (!voice.loop) {
            EndBuffer(buffer);
            return false;
        }
        pos = 0;
        return true;
    };
    if (f >= 1.0) {
        f -= 1.0;
        if (!nextFrame()) return 1;
    }
    int sLeft, sRight, nLeft, nRight;
    ReadFrame<Channels, Depth>(voice.data, pos, voice.frameBytes, &sLeft, &sRight);
    ReadNext<Channels, Depth>(voice, pos, &nLeft, &nRight);
    for (int k = 0; k < frames; ++k) {
        // Linear interpolation: between 100 and 200 with f at 0.25 the value is 125.
        Add<Accum>(&accumulator[2 * k], sLeft + (nLeft - sLeft) * f, voice.gainLeft);
        Add<Accum>(&accumulator[2 * k + 1], sRight + (nRight - sRight) * f, voice.gainRight);
        f += step;
        // A step above 1 passes over several source frames, each of them moving the pair on by
        // one. With f at 0.25 and a step of 2.5, f becomes 2.75, two frames are passed and 0.75
        // remains. With a step of 0.5 each source frame serves two output frames.
        while (f >= 1.0) {
            f -= 1.0;
            if (!nextFrame()) return 1;
            sLeft = nLeft;
            sRight = nRight;
            ReadNext<Channels, Depth>(voice, pos, &nLeft, &nRight);
        }
    }
    buffer->MixPosition = buffer->PlayPosition = pos;
    // The fraction is saved with the position, so the next block goes on between the same two
    // frames without a jump.
    buffer->FracPosition = pos + f;
    return 0;
}

template <int Channels, int Depth, typename T>
void MixVoiceBlock(const MixVoice &voice, T *accumulator, int frames, int accum, int resampling, double step)
{
    // The run-time choices become template arguments here, once per buffer and block, so that the
    // sample loops do not test them.
    if (resampling) {
        if (accum == ACCUM_FLOAT) MixResampled<Channels, Depth, ACCUM_FLOAT>(voice, accumulator, frames, step);
        else if (accum == ACCUM_SCALED) MixResampled<Channels, Depth, ACCUM_SCALED>(voice, accumulator, frames, step);
        else MixResampled<Channels, Depth, ACCUM_RAW>(voice, accumulator, frames, step);
    } else {
        if (accum == ACCUM_FLOAT) MixDirect<Channels, Depth, ACCUM_FLOAT>(voice, accumulator, frames);
        else if (accum == ACCUM_SCALED) MixDirect<Channels, Depth, ACCUM_SCALED>(voice, accumulator, frames);
        else MixDirect<Channels, Depth, ACCUM_RAW>(voice, accumulator, frames);
    }
}

template <int Channels, typename T>
void MixVoiceByDepth(const MixVoice &voice, int depth, T *accumulator, int frames, int accum, int resampling,
                     double step)
{
    if (depth == 16) MixVoiceBlock<Channels, DEPTH_16>(voice, accumulator, frames, accum, resampling, step);
    else if (depth == 24) MixVoiceBlock<Channels, DEPTH_24>(voice, accumulator, frames, accum, resampling, step);
    else MixVoiceBlock<Channels, DEPTH_8>(voice, accumulator, frames, accum, resampling, step);
}

}  // namespace

// Returns the sample depth the mixer can read, or 0. Frames must be packed: 24-bit stereo needs a
// block of 6 bytes, and 24-bit samples held in 4 bytes each are refused, because ReadFrame finds
// the right sample at Depth / 8.
int Sound_OwnMixDepth(const WAVEFORMATEX *format)
{
    const int bits = format->wBitsPerSample;
    if (format->wFormatTag != WAVE_FORMAT_PCM || format->nChannels == 0 || (bits != 8 && bits != 16 && bits != 24) ||
        format->nBlockAlign != format->nChannels * bits / 8)
        return 0;
    return bits;
}

namespace {

template <typename T>
void MixBuffer(SOUNDBUFFER *buffer, T *accumulator, int frames, int floatMode)
{
    const float v = buffer->VolumeGain, p = buffer->PanGain;
    MixVoice voice;
    voice.buffer = buffer;
    // Pan only lowers the far side: at 0.25 the left gets 0.75 of the volume and the right all of
    // it, and at 1 the left is silent.
    voice.gainLeft = p > 0.0f ? v * (1.0f - p) : v;
    voice.gainRight = p < 0.0f ? v * (1.0f + p) : v;
    int accum = (v == 1.0f && p == 0.0f) ? ACCUM_RAW : ACCUM_SCALED;
    if (floatMode) {
        voice.gainLeft *= 1.0f / 32768.0f;
        voice.gainRight *= 1.0f / 32768.0f;
        accum = ACCUM_FLOAT;
    }
    const WAVEFORMATEX &format = buffer->Format;
    const double outputRate = SoundMixer.Output.Format.nSamplesPerSec;
    // Once the rates differ, resampling is switched on for the buffer and this function does not
    // switch it off again. The fraction is cleared at that moment, so playing goes on from the
    // whole frame.
    if (!buffer->Resampling && format.nSamplesPerSec != SoundMixer.Output.Format.nSamplesPerSec) {
        buffer->Resampling = 1;
        buffer->FracPosition = buffer->MixPosition;
    }
    double step = (double)format.nSamplesPerSec / outputRate;
    // The format's rate cancels out, leaving Frequency over the output rate: 22050 on a 44100
    // output gives a step of 0.5 whatever the format says.
    if (buffer->Frequency > 0) step *= (double)buffer->Frequency / (double)format.nSamplesPerSec;
    voice.data = (const uint8_t *)buffer->Samples->Data;
    voice.frameCount = buffer->FrameCount;
    voice.loop = buffer->Loop;
    // A buffer in a format the mixer cannot read ends unheard: read as other bytes it would be noise.
    const int depth = Sound_OwnMixDepth(&format);
    voice.frameBytes = format.nChannels * (depth / 8);
    if (voice.frameCount <= 0 || depth == 0) {
        EndBuffer(buffer);
        return;
    }
    if (format.nChannels == 1) MixVoiceByDepth<1>(voice, depth, accumulator, frames, accum, buffer->Resampling, step);
    else if (format.nChannels == 2) MixVoiceByDepth<2>(voice, depth, accumulator, frames, accum, buffer->Resampling, step);
    else MixVoiceByDepth<0>(voice, depth, accumulator, frames, accum, buffer->Resampling, step);
}

template <typename T>
void Limit(T *accumulator, int frames, T hi, T lo)
{
    SOUND_MIXER &m = SoundMixer;
    // Without a release length the divisor is 1, which keeps the gain formula below from dividing
    // by zero.
    const float release = m.LimiterRelease > 0 ? (float)m.LimiterRelease : 1.0f;
    // A sample whose output passes the limit restarts the limiter at the gain that brings it to the limit.
    auto clips = [&](T out, T sample, float &g) {
        if (!(out > hi || out < lo)) return false;
        // The gain comes from the unscaled sample, not from the output already turned down: a
        // float sum of 1.25 gives 0.8, and 1.25 * 0.8 is the limit of 1.
        m.LimiterGain = (float)(out > hi ? hi : lo) / (float)sample;
        m.LimiterActive = 1;
        m.LimiterCounter = 0;
        g = m.LimiterGain;
        return true;
    };
    for (int k = 0; k < frames; ++k) {
        const T left = accumulator[2 * k], right = accumulator[2 * k + 1];
        // The gain climbs in a straight line back to 1 over LimiterRelease frames: from 0.5 with a
        // release of 1000 it is 0.75 at counter 500.
        float g = m.LimiterActive ? m.LimiterGain + (1.0f - m.LimiterGain) * (float)m.LimiterCounter / release : 1.0f;
        T rightOut = (T)(right * g);
        // When the left restarts the limiter, the right is worked out again with the new gain
        // before its own test. If the right still passes the limit, the gain drops further, so
        // both sides fit, and they share one gain, which keeps the stereo balance.
        if (clips((T)(left * g), left, g)) rightOut = (T)(right * g);
        clips(rightOut, right, g);
        if (!m.LimiterActive) continue;
        accumulator[2 * k] = (T)(left * g);
        accumulator[2 * k + 1] = (T)(right * g);
        if (++m.LimiterCounter >= m.LimiterRelease) {
            m.LimiterActive = 0;
            m.LimiterCounter = 0;
        }
    }
}

// Both pointers advance by step bytes per frame, so the same loops serve interleaved channels and
// channels in separate buffers.
void WriteOutput(void *left, void *right, int step, int frames)
{
    uint8_t *l = (uint8_t *)left, *r = (uint8_t *)right;
    const SOUND_MIX_FORMAT &out = SoundMixer.Output;
    if (SoundMixer.FloatMode) {
        const float *acc = (const float *)SoundMixer.Accumulator;
        const int doubleContainer = out.Format.wBitsPerSample == 64;
        for (int k = 0; k < frames; ++k, l += step, r += step) {
            // A 64-bit float container takes a double, never a float and four stray bytes.
            if (doubleContainer) {
                *(double *)l = acc[2 * k];
                *(double *)r = acc[2 * k + 1];
            } else {
                *(float *)l = acc[2 * k];
                *(float *)r = acc[2 * k + 1];
            }
        }
        return;
    }
    const int32_t *acc = (const int32_t *)SoundMixer.Accumulator;
    switch (out.ValidBits) {
    case 16:
        // Limit has already brought the sums into the 16-bit range, so this cast does not wrap.
        for (int k = 0; k < frames; ++k, l += step, r += step) {
            *(int16_t *)l = (int16_t)acc[2 * k];
            *(int16_t *)r = (int16_t)acc[2 * k + 1];
        }
        break;
    case 24:
        if (out.Format.wBitsPerSample == 32) {
            for (int k = 0; k < frames; ++k, l += step, r += step) {
                *(uint32_t *)l = (uint32_t)(uint16_t)acc[2 * k] << 8;
                *(uint32_t *)r = (uint32_t)(uint16_t)acc[2 * k + 1] << 8;
            }
        } else {
            for (int k = 0; k < frames; ++k, l += step, r += step) {
                // The 16-bit value fills the upper two bytes and the lowest is 0: 0x1234 is
                // written as 00 34 12.
                const uint16_t a = (uint16_t)acc[2 * k], b = (uint16_t)acc[2 * k + 1];
                l[0] = 0, l[1] = (uint8_t)a, l[2] = (uint8_t)(a >> 8);
                r[0] = 0, r[1] = (uint8_t)b, r[2] = (uint8_t)(b >> 8);
            }
        }
        break;
    case 32:
        // The value moves to the upper half, 0x1234 becoming 0x12340000. The shift is done
        // unsigned because the sample may be negative.
        for (int k = 0; k < frames; ++k, l += step, r += step) {
            *(int32_t *)l = (int32_t)((uint32_t)(int32_t)(int16_t)acc[2 * k] << 16);
            *(int32_t *)r = (int32_t)((uint32_t)(int32_t)(int16_t)acc[2 * k + 1] << 16);
        }
        break;
    default:
        break;
    }
}

}  // namespace

int Sound_OwnMixInitialize()
{
    Lock_Init(&SoundMixer.Lock);
    PointerList_Init(&SoundMixer.PlayHead, &SoundMixer.PlayTail);
    SoundMixer.TotalFrames = 0;
    SoundMixer.LimiterActive = 0;
    SoundMixer.LimiterGain = 1.0f;
    SoundMixer.LimiterCounter = 0;
    return 0;
}

// The lock goes last; Sound_OwnMix must not be called after this.
int Sound_OwnMixTerminate()
{
    Sound_OwnMixFree();
    Lock_Delete(&SoundMixer.Lock);
    return 0;
}

int Sound_OwnMixAllocate(int floatMode, int frames)
{
    Sound_OwnMixFree();
    SoundMixer.FloatMode = floatMode;
    SoundMixer.BlockFrames = frames;
    // Two slots of 4 bytes per frame, float or int32_t alike: 480 frames take 3840 bytes. Zero or
    // fewer frames count as a failure, like a failed allocation.
    SoundMixer.Accumulator = frames > 0 ? QV_ALLOC_ZERO((size_t)frames * 8) : nullptr;
    if (!SoundMixer.Accumulator) {
        SoundMixer.BlockFrames = 0;
        Log_WriteUTF16(L"自前ミキシング処理用のメモリの確保に失敗しました\n");
        return -1;
    }
    return 0;
}

// Takes no lock itself, so the device's thread must not be inside Sound_OwnMix meanwhile. The
// cleared pointer makes later calls there return -1.
void Sound_OwnMixFree()
{
    QV_FREE(SoundMixer.Accumulator);
    SoundMixer.Accumulator = nullptr;
    SoundMixer.BlockFrames = 0;
}

int Sound_OwnMix(void *left, void *right, int step, int frames)
{
    if (!SoundMixer.OwnMix || !SoundMixer.Accumulator) return -1;
    // A longer request is cut to the accumulator's size, and only that many frames are written and
    // counted.
    if (frames > SoundMixer.BlockFrames) frames = SoundMixer.BlockFrames;
    if (frames <= 0) return 0;
    QV_LOCK_ENTER(&SoundMixer.Lock);
    // All bits zero is 0 both as float and as int32_t, so one fill serves both modes.
    FillBytes(SoundMixer.Accumulator, 0, (size_t)frames * 8);
    POINTER_LIST *node = SoundMixer.PlayHead.Next;
    while (node && node != &SoundMixer.PlayTail) {
        POINTER_LIST *next = node->Next;  // the buffer may leave the list as it ends
        SOUNDBUFFER *buffer = (SOUNDBUFFER *)node->Data;
        if (SoundMixer.FloatMode) MixBuffer(buffer, (float *)SoundMixer.Accumulator, frames, 1);
        else MixBuffer(buffer, (int32_t *)SoundMixer.Accumulator, frames, 0);
        node = next;
    }
    if (SoundMixer.FloatMode) Limit<float>((float *)SoundMixer.Accumulator, frames, 1.0f, -1.0f);
    else Limit<int32_t>((int32_t *)SoundMixer.Accumulator, frames, 32767, -32768);
    WriteOutput(left, right, step, frames);
    SoundMixer.TotalFrames += (uint64_t)frames;
    QV_LOCK_LEAVE(&SoundMixer.Lock);
    return 0;
}
