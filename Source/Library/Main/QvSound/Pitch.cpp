// Pitch and speed on SoftSounds: resampling by a Hann-windowed sinc over 129 taps (pitch and length
// change together), and time stretching by period-synchronous splicing (the length changes, the pitch
// stays); and the load path that applies them to a sound.
#include "../QvSound.h"

#include "../QvBase.h"
#include "../QvLog.h"
#include "../QvMemory.h"

#include <initializer_list>

namespace {

// Changes the length of a sound by resampling or by splicing whole periods, with the ratio given
// only by the sample counts of the source and destination handles. Both operations need two sounds
// of the same format and different lengths, and write into a destination the caller has already
// made. Sound_LoadThroughSoftSound works on a float copy: it shifts pitch by stretching the copy
// and resampling it back to its old length, applies a further stretch if asked, and loads the
// result as a wave image in memory.
struct Pair {
    SOFTSOUND_RECORD *source, *destination;
};

// The common refusals of both operations; 1 when the pair may be processed.
int Check(int source, int destination, Pair *pair)
{
    pair->source = SoftSound_GetRecord(source);
    pair->destination = SoftSound_GetRecord(destination);
    SOFTSOUND_RECORD *a = pair->source, *b = pair->destination;
    // Equal lengths are refused too, as there is nothing to change; the destination then stays as
    // it is.
    if (!a || !b || a->IsPlayer || b->IsPlayer || a->SampleCount == b->SampleCount) return 0;
    return a->Format.wFormatTag == b->Format.wFormatTag && a->Format.nChannels == b->Format.nChannels &&
           a->Format.nSamplesPerSec == b->Format.nSamplesPerSec && a->Format.wBitsPerSample == b->Format.wBitsPerSample;
}

// The table holds one turn in 65536 steps. The mask wraps any index, negative ones included, and
// adding 16384, a quarter turn, gives the cosine.
int16_t Sine(int64_t index) { return SoundSystem.SineTable[index & 0xFFFF]; }

void ResampleFloat(const SOFTSOUND_RECORD *from, SOFTSOUND_RECORD *to)
{
    const int channels = from->Format.nChannels;
    const int64_t S = from->SampleCount, D = to->SampleCount;
    const float *src = (const float *)from->Samples;
    float *dst = (float *)to->Samples;
    // The taps are added up in place, so the destination has to start at zero.
    for (int64_t i = 0; i < D * channels; ++i) dst[i] = 0.0f;
    int64_t i = 0, rem = 0;
    for (int64_t k = 0; k < D; ++k) {
        // The taps reach 64 frames to each side of the source position. Those outside the sound
        // are dropped, so fewer count near both ends.
        int64_t first = i + (rem > 0 ? 1 : 0) - 64, last = i + 64;
        if (first < 0) first = 0;
        if (first > S - 1) first = S - 1;
        if (last < 0) last = 0;
        if (last > S - 1) last = S - 1;
        // The source position is kept as i plus rem / D in whole numbers, so no rounding error
        // builds up over a long sound. With S = 3 and D = 2 it goes 0, 1.5, 3.
        rem += S;
        i += rem / D;
        rem %= D;
        int64_t d = (i - first) * 128 + rem * 128 / D;
        float *out = dst + k * channels;
        for (int64_t u = first; u <= last; ++u, d -= 128) {
            const int64_t t = (int64_t)(int32_t)(uint32_t)d * 402;
            // The sinc, sin(x) / x, with 16384 standing for one. d counts 128ths of a frame and
            // 402 / 128 is about pi, so t is the angle on the same scale. At t = 0 the limit value
            // is used instead of dividing by zero.
            const int64_t B = t == 0 ? 16384 : (int64_t)Sine(d * 256) * 16384 / t;
            const int64_t C = Sine(d * 65536 / 32896 + 16384);
            const int64_t W = C / 2 + 8192;
            const float weight = (float)(B * W / 16384);
            const float *in = src + u * channels;
            for (int c = 0; c < channels; ++c) out[c] += weight * in[c] * (1.0f / 16384.0f);
        }
    }
}

// ---- Time stretch ----

template <typename T>
struct SampleKind;
template <>
struct SampleKind<float> {
    static float Silence() { return 0.0f; }
    static float Term(float a, float b) { return a * b; }
    // Goes from a at j = 0 towards b: with p = 4 and j = 1 the result is (3a + b) / 4.
    static float Fade(float a, float b, int64_t j, int64_t p) { return ((float)(p - j) * a + (float)j * b) / (float)p; }
    typedef float Sum;
};
template <>
struct SampleKind<int16_t> {
    static int16_t Silence() { return 0; }
    // Dividing each product keeps the sum inside 32 bits: at 44100 Hz, 441 terms of at most 32768
    // stay below 15 million.
    static int32_t Term(int16_t a, int16_t b) { return (int32_t)a * b / 32768; }
    static int16_t Fade(int16_t a, int16_t b, int64_t j, int64_t p) { return (int16_t)(((int64_t)a * (p - j) + (int64_t)b * j) / p); }
    typedef int32_t Sum;
};
template <>
struct SampleKind<uint8_t> {
    static uint8_t Silence() { return 128; }
    // Unsigned samples rest at 128, which is taken off before multiplying; otherwise the offset
    // would swamp the correlation. Fade needs no such step, since its weights add up to p.
    static int32_t Term(uint8_t a, uint8_t b) { return ((int32_t)a - 128) * ((int32_t)b - 128) / 128; }
    static uint8_t Fade(uint8_t a, uint8_t b, int64_t j, int64_t p) { return (uint8_t)(((int64_t)a * (p - j) + (int64_t)b * j) / p); }
    typedef int32_t Sum;
};

// Walks both sounds at once, s being the read position and t the write position in frames. Each
// Step finds the local period P, blends two neighbouring periods and copies N - P frames
// unchanged, so that the joins fall a whole period apart.
template <typename T, int Channels>
class Stretcher {
public:
    // R is the length ratio in 512ths, 1024 when the source is twice as long. The correlation
    // window is 10 ms and the lags run from 5 to 20 ms: 441, and 220 to 882 frames, at 44100 Hz.
    Stretcher(const T *src, int64_t S, T *dst, int64_t D, int rate)
        : src(src), dst(dst), S(S), D(D), R(DoubleToInt64((double)S / (double)D * 512.0)), window(rate / 100),
          pmin(rate / 200), pmax(rate / 50)
    {
    }

    void Run()
    {
        // The first loop runs while two of the longest periods fit on both sides. The second
        // carries on to the end, where Get supplies silence past the source and Put drops frames
        // past the destination. What is still unfilled becomes silence.
        if (S > 2 * pmax) {
            while (t + 2 * pmax < D) {
                Step();
                if (s + 2 * pmax >= S) break;
            }
        }
        if (t < D) {
            while (s < S) {
                Step();
                if (t >= D) break;
            }
            for (; t < D; ++t) Put(t, SilenceFrame());
        }
    }

private:
    typedef SampleKind<T> K;
    struct Frame {
        T v[Channels];
    };

    T Get(int64_t frame, int channel) const { return frame < S ? src[frame * Channels + channel] : K::Silence(); }
    Frame At(int64_t frame) const
    {
        Frame f;
        for (int c = 0; c < Channels; ++c) f.v[c] = Get(frame, c);
        return f;
    }
    Frame SilenceFrame() const
    {
        Frame f;
        for (int c = 0; c < Channels; ++c) f.v[c] = K::Silence();
        return f;
    }
    void Put(int64_t frame, const Frame &f)
    {
        if (frame >= D) return;
        for (int c = 0; c < Channels; ++c) dst[frame * Channels + c] = f.v[c];
    }
    // The first of the longest-correlating lags on channel 0; ties keep the shorter lag.
    int64_t Period() const
    {
        // Only a positive sum can win, so silence or a passage without a match gives the shortest
        // lag, pmin.
        typename K::Sum best = 0;
        int64_t chosen = pmin;
        for (int64_t p = pmin; p <= pmax; ++p) {
            typename K::Sum sum = 0;
            for (int64_t k = 0; k < window; ++k) sum += K::Term(Get(s + k, 0), Get(s + p + k, 0));
            if (sum > best) best = sum, chosen = p;
        }
        return chosen;
    }
    Frame Fade(const Frame &a, const Frame &b, int64_t j, int64_t p) const
    {
        Frame f;
        for (int c = 0; c < Channels; ++c) f.v[c] = K::Fade(a.v[c], b.v[c], j, p);
        return f;
    }
    void Copy(int64_t to, int64_t from, int64_t n)
    {
        for (int64_t k = 0; k < n; ++k) Put(to + k, At(from + k));
    }
    void Step()
    {
        const int64_t P = Period();
        if (S >= D) {
            // Shortening: two periods are blended into one, starting as the first and ending as
            // the second, so the sound joins smoothly at both ends.
            for (int64_t j = 0; j < P; ++j) Put(t + j, Fade(At(s + j), At(s + P + j), j, P));
            if (t + P < D && s + 2 * P < S) {
                // N is chosen so that (P + N) / N equals the ratio. With P = 100 and R = 768 it is
                // 200: 300 source frames become 200. Above a ratio of 2, N is less than P, nothing
                // is copied, and the next step writes over the tail of this blend.
                N = ((P << 18) / (R - 512) + 256) / 512;
                int64_t n = N - P;
                if (s + 2 * P + n > S) n = S - 2 * P - s;
                if (t + P + n > D) n = D - t - P;
                N = n + P;
                if (n > 0) Copy(t + P, s + 2 * P, n);
            }
            s += P + N;
            t += N;
        } else {
            Copy(t, s, P);
            // Lengthening: after one period is copied, the blend starts as the period that follows
            // and ends as the one just played, which is thus heard again.
            for (int64_t j = 0; j < P; ++j) Put(t + P + j, Fade(At(s + P + j), At(s + j), j, P));
            if (t + 2 * P < D && s + P < S) {
                // Here N / (P + N) equals the ratio. With P = 100 and R = 384 it is 300: 300
                // source frames become 400.
                N = ((P * R * 512) / (512 - R) + 256) / 512;
                int64_t n = N - P;
                if (s + P + n > S) n = S - P - s;
                if (t + 2 * P + n > D) n = D - 2 * P - t;
                N = n + P;
                if (n > 0) Copy(t + 2 * P, s + P, n);
            }
            s += N;
            t += P + N;
        }
    }

    const T *src;
    T *dst;
    int64_t S, D, R;
    int64_t window, pmin, pmax;
    int64_t s = 0, t = 0, N = 0;
};

template <typename T>
void Stretch(const SOFTSOUND_RECORD *from, SOFTSOUND_RECORD *to)
{
    const T *src = (const T *)from->Samples;
    T *dst = (T *)to->Samples;
    const int rate = (int)from->Format.nSamplesPerSec;
    if (from->Format.nChannels == 1) Stretcher<T, 1>(src, from->SampleCount, dst, to->SampleCount, rate).Run();
    else Stretcher<T, 2>(src, from->SampleCount, dst, to->SampleCount, rate).Run();
}

}  // namespace

int SoftSound_Resample(int source, int destination)
{
    Pair pair;
    if (!Check(source, destination, &pair)) return -1;
    const WAVEFORMATEX &format = pair.source->Format;
    if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) {
        if (format.nChannels <= 2) ResampleFloat(pair.source, pair.destination);
        else FillBytes(pair.destination->Samples, 0, (size_t)(pair.destination->SampleCount * format.nBlockAlign));
        return 0;
    }
    // Any other format is left alone, with the destination unwritten and 0 returned.
    if (format.wFormatTag != WAVE_FORMAT_PCM) return 0;
    const int rate = (int)format.nSamplesPerSec, channels = format.nChannels;
    const int a = MakeSoftSound(channels, 32, rate, pair.source->SampleCount, 1);
    // b is only made if a exists, so the one test below covers both failures.
    const int b = a >= 0 ? MakeSoftSound(channels, 32, rate, pair.destination->SampleCount, 1) : -1;
    if (b < 0) {
        if (a >= 0) DeleteSoftSoundHandle(a);
        return -1;
    }
    SoftSound_ConvertIntToFloat(source, a);
    // Calls itself just once more, since a and b are float sounds and take the branch above.
    SoftSound_Resample(a, b);
    SoftSound_ConvertFloatToInt(b, destination);
    DeleteSoftSoundHandle(a);
    DeleteSoftSoundHandle(b);
    return 0;
}

int SoftSound_TimeStretch(int source, int destination)
{
    Pair pair;
    if (!Check(source, destination, &pair)) return -1;
    const WAVEFORMATEX &format = pair.source->Format;
    // Below 200 Hz the shortest period would be no frame at all.
    if (format.nSamplesPerSec < 200) return -1;
    if (format.nChannels < 1 || format.nChannels > 2) return 0;
    const int64_t S = pair.source->SampleCount, D = pair.destination->SampleCount;
    // At 512 the divisor R - 512 in Step would be zero.
    if (S >= D && DoubleToInt64((double)S / (double)D * 512.0) == 512) {
        // Too close to the same length for a splice step: the first frames as they are.
        CopyBytesForward(pair.destination->Samples, pair.source->Samples, (size_t)(D * format.nBlockAlign));
        return 0;
    }
    if (format.wFormatTag == WAVE_FORMAT_IEEE_FLOAT) Stretch<float>(pair.source, pair.destination);
    else if (format.wFormatTag != WAVE_FORMAT_PCM) return 0;
    else if (format.wBitsPerSample == 16) Stretch<int16_t>(pair.source, pair.destination);
    else if (format.wBitsPerSample == 8) Stretch<uint8_t>(pair.source, pair.destination);
    return 0;
}

int Sound_LoadThroughSoftSound(int handle, SOUND_LOAD_PARAM *params, int source, int bufferCount, int inLoadJob)
{
    int channels, bits, rate, isFloat;
    if (GetSoftSoundFormat(source, &channels, &bits, &rate, &isFloat) < 0) return -1;
    const int64_t n = GetSoftSoundSampleCount(source);
    int h = MakeSoftSound(channels, 32, rate, n, 1);
    if (h < 0) return -1;
    // From here on a failure only sets code, and the later steps are skipped, so that the clean-up
    // at the end runs on each path.
    int code = 0, doubled = -1, scratch = -1;
    if (isFloat) SoftSound_CopySamples(source, h);
    else SoftSound_ConvertIntToFloat(source, h);
    if (params->PitchFlag) {
        float r = params->PitchRate;
        // One pass raises the pitch by at most 2. For a rate of 5, two passes through doubled
        // bring r to 2.5 and then 1.25, and the last part below does the rest.
        if (r > 2.0f) {
            doubled = MakeSoftSound(channels, 32, rate, GetSoftSoundSampleCount(h) * 2, 1);
            if (doubled < 0) code = -2;
            while (code == 0 && r > 2.0f) {
                SoftSound_TimeStretch(h, doubled);
                SoftSound_Resample(doubled, h);
                r /= 2.0f;
            }
        }
        if (code == 0) {
            scratch = MakeSoftSound(channels, 32, rate, (int64_t)((float)n * r), 1);
            if (scratch < 0) code = -3;
            else {
                // Stretching to n * r frames keeps the pitch, and squeezing those back into h's n
                // frames multiplies it by r. A rate below 1 works the other way round. If scratch
                // is as long as h, Check refuses both calls and h stays as it was.
                SoftSound_TimeStretch(h, scratch);
                SoftSound_Resample(scratch, h);
            }
        }
    }
    if (code == 0 && params->StretchFlag) {
        const int u = MakeSoftSound(channels, 32, rate, (int64_t)(GetSoftSoundSampleCount(h) * params->StretchRate), 1);
        if (u < 0) code = -4;
        else {
            SoftSound_TimeStretch(h, u);
            DeleteSoftSoundHandle(h);
            h = u;
        }
    }
    SOFTSOUND_RECORD *result = code == 0 ? SoftSound_GetRecord(h) : nullptr;
    if (code == 0 && !result) code = -5;
    void *image = nullptr;
    int64_t size = 0;
    if (code == 0 && Sound_BuildWaveImage(&image, &size, &result->Format, 18, result->Samples,
                                          result->SampleCount * result->Format.nBlockAlign) < 0)
        code = -6;
    if (code == 0) {
        // A copy, so the caller's parameters stay as they are. The flags are cleared because the
        // samples already carry the changes, which would otherwise be asked for a second time.
        SOUND_LOAD_PARAM plain = *params;
        plain.DataType = QV_SOUNDSTORE_PCM_MEMORY;
        plain.PitchFlag = plain.StretchFlag = 0;
        plain.PitchRate = plain.StretchRate = 1.0f;
        if (LoadSoundHandleByMemImage(&plain, 0, handle, image, size, bufferCount, -1, 0, inLoadJob) < 0) code = -7;
    }
    QV_FREE(image);
    // doubled and scratch are still -1 where they were not needed. After a stretch h is the new
    // sound, its forerunner being deleted already.
    for (int temporary : {h, doubled, scratch})
        if (temporary >= 0) DeleteSoftSoundHandle(temporary);
    return code;
}
