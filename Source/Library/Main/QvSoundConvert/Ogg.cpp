// Ogg Vorbis (vorbisfile) and Ogg Opus (opusfile) decoders over the front end's stream, and the loop
// area of the Vorbis comments "LOOPSTART=" and "LOOPLENGTH=".
#include "../QvSoundConvert.h"

#include "../QvClaim.h"
#include "../QvLog.h"
#include "../QvMemory.h"
#include "../QvOggProbe.h"

#include <cstring>

#include <emmintrin.h>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <opusfile.h>
#include <vorbis/vorbisfile.h>

namespace {

constexpr int kOggBlockBytes = 4096;

STREAM_DATA *Source(void *source) { return (STREAM_DATA *)source; }

size_t VorbisRead(void *buffer, size_t size, size_t count, void *source)
{
    if (!source) return (size_t)-1;
    return Source(source)->functions.read(buffer, size, count, Source(source)->handle);
}

int OggSeek(void *source, ogg_int64_t offset, int origin)
{
    if (!source) return -1;
    return Source(source)->functions.seek(Source(source)->handle, offset, origin);
}

long VorbisTell(void *source)
{
    if (!source) return -1;
    return (long)Source(source)->functions.tell(Source(source)->handle);
}

int OpusRead(void *source, unsigned char *buffer, int bytes)
{
    if (!source) return -1;
    return (int)Source(source)->functions.read(buffer, 1, (size_t)bytes, Source(source)->handle);
}

opus_int64 OpusTell(void *source)
{
    if (!source) return -1;
    return Source(source)->functions.tell(Source(source)->handle);
}

// The stream belongs to the caller.
int KeepStream(void *) { return 0; }

// The decoders read through a copy of the state's stream of their own, so that the state can move
// (SoundConvert_Move) while they keep it.
STREAM_DATA *HoldSource(SOUND_CONVERT_STATE *s)
{
    s->Ogg.Source = (STREAM_DATA *)QV_ALLOC(sizeof(STREAM_DATA));
    if (s->Ogg.Source) *s->Ogg.Source = s->Stream;
    return s->Ogg.Source;
}

void ReleaseSource(SOUND_CONVERT_STATE *s)
{
    QV_FREE(s->Ogg.Source);
    s->Ogg.Source = nullptr;
}

OggVorbis_File *Vorbis(SOUND_CONVERT_STATE *s) { return (OggVorbis_File *)s->Ogg.Decoder; }
OggOpusFile *Opus(SOUND_CONVERT_STATE *s) { return (OggOpusFile *)s->Ogg.Decoder; }

// The decimal number after a key at the start of a comment, or -1 when the comment has another key.
int64_t CommentValue(const char *comment, int length, const char *key)
{
    int keyLength = 0;
    while (key[keyLength]) ++keyLength;
    if (length < keyLength) return -1;
    for (int i = 0; i < keyLength; ++i)
        if (comment[i] != key[i]) return -1;
    int64_t value = 0;
    for (int i = keyLength; i < length && comment[i] >= '0' && comment[i] <= '9'; ++i) {
        if (value > (INT64_MAX - 9) / 10) break;
        value = value * 10 + (comment[i] - '0');
    }
    return value;
}

// One 16-bit sample as vorbisfile's read makes it: the float times 32768, rounded to the nearest
// (even on a tie) by the processor's conversion, which gives the lowest integer for anything out of
// its range (NaN and infinities too), and then limited to the 16-bit range.
int16_t PcmSample(float value)
{
    const int rounded = _mm_cvtss_si32(_mm_set_ss(value * 32768.0f));
    return (int16_t)(rounded > 32767 ? 32767 : rounded < -32768 ? -32768 : rounded);
}

// Eight samples of one channel, converted as PcmSample does: the packing's saturation limits them.
__m128i PcmEight(const float *values)
{
    const __m128 scale = _mm_set1_ps(32768.0f);
    return _mm_packs_epi32(_mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(values), scale)),
                           _mm_cvtps_epi32(_mm_mul_ps(_mm_loadu_ps(values + 4), scale)));
}

// Interleaved little-endian signed 16-bit frames of one or two channels, eight frames a step:
// vorbisfile's read converts a sample at a time, which took most of its share of decoding.
void PackPcm16(float *const *pcm, int channels, long frames, uint8_t *out)
{
    long j = 0;
    if (channels == 1) {
        for (; j + 8 <= frames; j += 8)
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j * 2), PcmEight(pcm[0] + j));
    } else {
        for (; j + 8 <= frames; j += 8) {
            const __m128i left = PcmEight(pcm[0] + j), right = PcmEight(pcm[1] + j);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j * 4), _mm_unpacklo_epi16(left, right));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + j * 4 + 16), _mm_unpackhi_epi16(left, right));
        }
    }
    for (; j < frames; ++j)
        for (int c = 0; c < channels; ++c) {
            const int16_t sample = PcmSample(pcm[c][j]);
            std::memcpy(out + (j * channels + c) * 2, &sample, 2);
        }
}

// The decoded bytes of a sample count that the last granule claims. A count whose bytes overflow 64
// bits is no length a file holds: it is taken as the longest there can be, so that the sound is a
// stream that plays what its data gives and ends there, as one whose granule claims an hour.
int64_t ClaimedBytes(int64_t samples, int frameBytes)
{
    if (samples < 0 || frameBytes <= 0) return 0;
    const uint64_t bytes = Claim::Mul((uint64_t)samples, (uint64_t)frameBytes);
    return bytes > (uint64_t)INT64_MAX ? INT64_MAX / frameBytes * frameBytes : (int64_t)bytes;
}

}  // namespace

int SoundConvert_LoopFromComments(char **comments, const int *lengths, int count, int64_t totalSamples,
                                  int64_t *start, int64_t *end)
{
    int64_t loopStart = -1, loopLength = -1;
    for (int i = 0; i < count; ++i) {
        if (!comments[i]) continue;
        const int64_t startValue = CommentValue(comments[i], lengths[i], "LOOPSTART=");
        if (startValue >= 0) loopStart = startValue;
        const int64_t lengthValue = CommentValue(comments[i], lengths[i], "LOOPLENGTH=");
        if (lengthValue >= 0) loopLength = lengthValue;
    }
    *start = *end = -1;
    if (loopStart >= 0 && loopLength > 0) {
        *start = loopStart;
        *end = loopStart + loopLength;
    } else if (loopStart >= 0) {
        *start = loopStart;
        *end = totalSamples;
    } else if (loopLength > 0) {
        *start = 0;
        *end = loopLength;
    } else {
        return -1;
    }
    return 0;
}

int SoundConvert_VorbisOpen(SOUND_CONVERT_STATE *s)
{
    s->Ogg.Opened = 0;
    OggVorbis_File *file = (OggVorbis_File *)QV_ALLOC_ZERO(sizeof(OggVorbis_File));
    if (!file) return -1;
    const ov_callbacks callbacks = {VorbisRead, OggSeek, KeepStream, VorbisTell};
    if (!HoldSource(s) || ov_open_callbacks(s->Ogg.Source, file, nullptr, 0, callbacks) < 0) {
        QV_FREE(file);
        return -1;
    }
    s->Ogg.Decoder = file;
    s->Ogg.Opened = 1;
    const vorbis_info *info = ov_info(file, -1);
    vorbis_comment *comment = ov_comment(file, -1);
    if (!info || info->channels <= 0 || info->rate <= 0) return -1;
    const int64_t total = ov_pcm_total(file, -1);
    s->Ogg.LoopStart = s->Ogg.LoopEnd = -1;
    if (comment)
        SoundConvert_LoopFromComments(comment->user_comments, comment->comment_lengths, comment->comments, total,
                                      &s->Ogg.LoopStart, &s->Ogg.LoopEnd);
    const int bytesPerSample = s->OggBytesPerSample == 1 ? 1 : 2;
    s->Ogg.WordSize = bytesPerSample;
    s->OutFormat = SoundConvert_PcmFormat(info->channels, (int)info->rate, 8 * bytesPerSample);
    s->BlockSize = kOggBlockBytes;
    s->DataSize = SoundConvert_VorbisOutputSize(s);
    s->Kind = QV_SOUNDCONVERT_VORBIS;
    return 0;
}

int SoundConvert_VorbisDecodeStep(SOUND_CONVERT_STATE *s)
{
    int section = 0;
    OggVorbis_File *file = Vorbis(s);
    // 16-bit mono and stereo (the usual sounds) are converted here, to the same bytes. Only a single
    // link whose channels are known before the read: a link met inside the read could bring more
    // channels than the block was measured for.
    const vorbis_info *info = ov_streams(file) == 1 && ov_seekable(file) ? ov_info(file, 0) : nullptr;
    if (s->Ogg.WordSize == 2 && info && (info->channels == 1 || info->channels == 2)) {
        float **pcm = nullptr;
        const long frames = ov_read_float(file, &pcm, kOggBlockBytes / (2 * info->channels), &section);
        if (frames <= 0) return -1;
        PackPcm16(pcm, info->channels, frames, s->Block);
        s->BlockAvailable = (int64_t)frames * 2 * info->channels;
        return 0;
    }
    const long got = ov_read(file, (char *)s->Block, kOggBlockBytes, 0, s->Ogg.WordSize,
                             s->Ogg.WordSize == 1 ? 0 : 1, &section);
    if (got <= 0) return -1;
    s->BlockAvailable = got;
    return 0;
}

int64_t SoundConvert_VorbisOutputSize(SOUND_CONVERT_STATE *s)
{
    return ClaimedBytes(ov_pcm_total(Vorbis(s), -1), s->Ogg.WordSize * s->OutFormat.nChannels);
}

int SoundConvert_VorbisSeek(SOUND_CONVERT_STATE *s, int64_t sample)
{
    ov_pcm_seek(Vorbis(s), sample);
    s->BlockAvailable = s->BlockOffset = 0;
    s->OutPosition = sample * s->OutFormat.nBlockAlign;
    return 0;
}

int SoundConvert_VorbisLoopArea(SOUND_CONVERT_STATE *s, int64_t *start, int64_t *end)
{
    if (s->Ogg.LoopStart < 0 || s->Ogg.LoopEnd < 0) return -1;
    if (start) *start = s->Ogg.LoopStart;
    if (end) *end = s->Ogg.LoopEnd;
    return 0;
}

int SoundConvert_VorbisClose(SOUND_CONVERT_STATE *s)
{
    if (s->Ogg.Opened) {
        ov_clear(Vorbis(s));
        QV_FREE(s->Ogg.Decoder);
    }
    s->Ogg.Decoder = nullptr;
    s->Ogg.Opened = 0;
    ReleaseSource(s);
    return 0;
}

int SoundConvert_OpusOpen(SOUND_CONVERT_STATE *s)
{
    s->Ogg.Opened = 0;
    const OpusFileCallbacks callbacks = {OpusRead, OggSeek, OpusTell, KeepStream};
    int error = 0;
    OggOpusFile *file = HoldSource(s) ? op_open_callbacks(s->Ogg.Source, &callbacks, nullptr, 0, &error) : nullptr;
    if (!file) return -1;
    s->Ogg.Decoder = file;
    s->Ogg.Opened = 1;
    const OpusHead *head = op_head(file, -1);
    if (!head || head->channel_count <= 0) return -1;
    s->OutFormat = SoundConvert_PcmFormat(head->channel_count, 48000, 16);
    s->Ogg.BlockAlign = s->OutFormat.nBlockAlign;
    s->BlockSize = kOggBlockBytes;
    s->DataSize = SoundConvert_OpusOutputSize(s);
    s->Kind = QV_SOUNDCONVERT_OPUS;
    return 0;
}

int SoundConvert_OpusDecodeStep(SOUND_CONVERT_STATE *s)
{
    const int got = op_read(Opus(s), (opus_int16 *)s->Block, kOggBlockBytes / s->Ogg.BlockAlign, nullptr);
    if (got <= 0) return -1;
    s->BlockAvailable = (int64_t)got * s->Ogg.BlockAlign;
    return 0;
}

int64_t SoundConvert_OpusOutputSize(SOUND_CONVERT_STATE *s)
{
    return ClaimedBytes(op_pcm_total(Opus(s), -1), s->Ogg.BlockAlign);
}

int SoundConvert_OpusSeek(SOUND_CONVERT_STATE *s, int64_t sample)
{
    op_pcm_seek(Opus(s), sample);
    s->BlockAvailable = s->BlockOffset = 0;
    s->OutPosition = sample * s->OutFormat.nBlockAlign;
    return 0;
}

int SoundConvert_OpusClose(SOUND_CONVERT_STATE *s)
{
    if (s->Ogg.Opened) op_free(Opus(s));
    s->Ogg.Decoder = nullptr;
    s->Ogg.Opened = 0;
    ReleaseSource(s);
    return 0;
}

int SoundConvert_OggCheck(SOUND_CONVERT_STATE *s, int disableMask)
{
    const OGG_PROBE_CODEC codec = OggProbe_FirstCodec(&s->Stream);
    if (codec != OGG_PROBE_VORBIS && codec != OGG_PROBE_OPUS) return 0;
    // The front end has offered the stream to the enabled reader, which refused it; a reader the mask
    // leaves out is asked here, so that the platform gets only a stream it would have taken.
    const bool vorbis = codec == OGG_PROBE_VORBIS;
    if (disableMask & (vorbis ? QV_SOUNDCONVERT_NO_VORBIS : QV_SOUNDCONVERT_NO_OPUS)) {
        const int opened = vorbis ? SoundConvert_VorbisOpen(s) : SoundConvert_OpusOpen(s);
        if (vorbis) SoundConvert_VorbisClose(s);
        else SoundConvert_OpusClose(s);
        s->Stream.functions.seek(s->Stream.handle, 0, 0);
        if (opened == 0) return 0;
    }
    Log_PrintfUTF16(L"Ｏｇｇファイルの %s ストリームが不正です", OggProbe_CodecName(codec));
    return -1;
}
