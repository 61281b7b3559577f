// The sound buffer layer: every buffer operation goes to the own mixer's record (WASAPI, ASIO) or to
// the output back end (DirectSound, XAudio2), which may answer 2 to have the record answer for it.
#include "../QvSound.h"

#include "../QvBase.h"
#include "../QvMemory.h"

#include <cmath>

namespace {

// A result of the position, frequency and lock calls of the back end: neither done nor failed, so
// the caller goes on to the record.
constexpr int QV_PLATFORM_ANSWERS_FROM_RECORD = 2;

// Bytes per frame, and 1 where the format gives none, so that the divisions by it cannot meet a
// zero.
int BlockAlign(const SOUNDBUFFER *buffer) { return buffer->Format.nBlockAlign ? buffer->Format.nBlockAlign : 1; }

// Back to the first frame, not looping, at full gain and centred. The two gains are derived
// values: volume and pan settings reach them only through Sound_BufferApplyVolumePan.
void ResetPlayState(SOUNDBUFFER *buffer)
{
    buffer->Playing = 0;
    buffer->PlayPosition = 0;
    buffer->MixPosition = 0;
    buffer->FracPosition = 0.0;
    buffer->Resampling = 0;
    buffer->Loop = 0;
    buffer->PanGain = 0.0f;
    buffer->VolumeGain = 1.0f;
    buffer->StartValid = 0;
    buffer->StartFrame = 0;
    buffer->FrequencyChanged = 0;
    buffer->EndState = 0;
    buffer->EndTime = 0;
}

// Hands out pointers straight into the sample block and keeps no note of the lock. Bytes short of
// a whole frame are dropped from offset and size.
int LockFromRecord(SOUNDBUFFER *buffer, uint32_t offset, uint32_t size, void **pointer1, uint32_t *size1,
                   void **pointer2, uint32_t *size2)
{
    const uint32_t align = (uint32_t)BlockAlign(buffer);
    const uint32_t frameCount = (uint32_t)buffer->FrameCount;
    uint32_t start = offset / align;
    uint32_t frames = size / align;
    // A lock never reaches past the data: the start and the length are clamped to the buffer.
    if (start > frameCount) start = frameCount;
    if (frames > frameCount) frames = frameCount;
    uint8_t *data = (uint8_t *)buffer->Samples->Data;
    *pointer1 = data + (size_t)start * align;
    // With 2-byte frames and 100 of them, offset 180 and size 40 mean 20 frames from frame 90: 20
    // bytes at the end, then 20 bytes from the beginning. A start at the very end puts everything
    // in the second part.
    if (start + frames <= frameCount) {
        *size1 = frames * align;
        *pointer2 = nullptr;
        *size2 = 0;
    } else {
        *size1 = (frameCount - start) * align;
        *pointer2 = data;
        *size2 = (frames - (frameCount - start)) * align;
    }
    return 0;
}

// Level in 1/100 dB from a linear factor; 0 and below count as silence, above 1 as full.
int LevelFromGain(float gain)
{
    // Caught first because the logarithm has no value here.
    if (gain <= 0.0f) return QV_SOUND_SILENT;
    // The inverse of Sound_DecibelGain, cut to a whole number: a gain of 0.5 gives -602.
    int level = (int)(2000.0 * Log10Double(gain));
    if (level > 0) level = 0;
    if (level < QV_SOUND_SILENT) level = QV_SOUND_SILENT;
    return level;
}

float PanGainFromPan(int pan)
{
    // The ends are given exactly, as the formula below only comes close to 1.
    if (pan <= -10000) return -1.0f;
    if (pan >= 10000) return 1.0f;
    if (pan == 0) return 0.0f;
    // The share lost by lowering a side by that many hundredths of a decibel: 600 gives a gain of
    // about 0.501 and so 0.499, and -600 gives -0.499.
    const float magnitude = (float)(1.0 - Sound_DecibelGain(-std::abs(pan)));
    return pan < 0 ? -magnitude : magnitude;
}

}  // namespace

// Linear factor for a level in 1/100 dB: 0 gives 1, -2000 gives 0.1.
double Sound_DecibelGain(double hundredths) { return std::pow(10.0, hundredths / 2000.0); }

// Reduces separate left and right levels and the pan setting to one level, that of the louder
// side, and one pan value for the difference. Always returns 0 and does not look at Valid.
int Sound_BufferPanAndLevel(const SOUNDBUFFER *buffer, int *panValue, int *level)
{
    int left, right;
    if (!buffer->Is3D) {
        // Without 3D only the first volume counts, held between silence and full for both sides.
        left = right = buffer->Volume[0] < QV_SOUND_SILENT ? QV_SOUND_SILENT : buffer->Volume[0] > 0 ? 0 : buffer->Volume[0];
    } else {
        float g0 = (float)Sound_DecibelGain(buffer->Volume[0]);
        float g1 = (float)Sound_DecibelGain(buffer->Volume[1]);
        if (buffer->Pan3D < 0.0f) g0 *= 1.0f + buffer->Pan3D;
        if (buffer->Pan3D > 0.0f) g1 *= 1.0f - buffer->Pan3D;
        left = LevelFromGain(buffer->Level3D * g0);
        right = LevelFromGain(buffer->Level3D * g1);
    }
    const int pan = buffer->Pan;
    // The pan setting lowers one side and leaves the other alone: a positive pan takes from the
    // left, a negative one from the right.
    const int scaleLeft = pan >= 0 ? 10000 - pan : 10000;
    const int scaleRight = pan < 0 ? 10000 + pan : 10000;
    // Levels are shifted up by 10000 so that scaling moves them towards the bottom of the range.
    // Volume -2000 with pan 2500 gives 8000 on both sides, then 6000 left and 8000 right.
    const int x = (left + 10000) * scaleLeft / 10000;
    const int y = (right + 10000) * scaleRight / 10000;
    // The louder side becomes the level and the ratio becomes the pan: 6000 against 8000 gives pan
    // 2500 and level -2000. Equal sides need no division, which also covers both being 0.
    if (x > y) {
        *panValue = (int)(10000.0f / (float)x * (float)y) - 10000;
        *level = x - 10000;
    } else if (x < y) {
        *panValue = 10000 - (int)(10000.0f / (float)y * (float)x);
        *level = y - 10000;
    } else {
        *panValue = 0;
        *level = x - 10000;
    }
    return 0;
}

// Header, samples and the optional converted copy share one allocation, so a single free releases
// them all. The caller owns the first reference. A size of 0 is accepted, a negative one refused.
SOUND_SAMPLE_BLOCK *SoundSampleBlock_Alloc(int dataBytes, int withConvertedCopy)
{
    if (dataBytes < 0) return nullptr;
    const size_t n = (size_t)dataBytes;
    // The spare bytes pay for the alignment below. With a converted copy, at least twice the size
    // of the data remains for it after both roundings.
    const size_t total = sizeof(SOUND_SAMPLE_BLOCK) + (withConvertedCopy ? 3 * n + 64 : n + 32);
    SOUND_SAMPLE_BLOCK *block = (SOUND_SAMPLE_BLOCK *)QV_ALLOC(total);
    if (!block) return nullptr;
    const uintptr_t start = (uintptr_t)(block + 1);
    // Rounded up to a multiple of 16: an address ending in 0x08 moves on to 0x10, one ending in
    // 0x00 stays.
    block->Data = (void *)((start + 15) & ~(uintptr_t)15);
    block->Converted = withConvertedCopy ? (void *)(((uintptr_t)block->Data + n + 15) & ~(uintptr_t)15) : nullptr;
    block->Size = dataBytes;
    block->RefCount = 1;
    return block;
}

// Returns its argument, null included, so that taking a reference and storing the pointer is one
// step.
SOUND_SAMPLE_BLOCK *SoundSampleBlock_AddRef(SOUND_SAMPLE_BLOCK *block)
{
    if (block) InterlockedIncrement((LONG *)&block->RefCount);
    return block;
}

// The count is changed atomically, so of several threads letting go at once only the one that
// reaches 0 frees the block. Null is ignored.
void SoundSampleBlock_Release(SOUND_SAMPLE_BLOCK *block)
{
    if (block && InterlockedDecrement((LONG *)&block->RefCount) == 0) QV_FREE(block);
}

// Makes a buffer either from a format and a size or as a copy of the source's settings. Valid is
// set only at the very end, and each failure leaves it 0 with no sample block held, so the same
// record can be tried again.
int Sound_BufferCreate(SOUNDBUFFER *buffer, int dataBytes, const WAVEFORMATEX *format, SOUNDBUFFER *source,
                       int is3D)
{
    if (buffer->Valid) return -1;
    if (!source && !format) return -1;
    buffer->Samples = nullptr;
    if (SoundMixer.OwnMix) {
        // Samples the mixer cannot read are refused here rather than played as noise.
        if (!source && !Sound_OwnMixDepth(format)) return -1;
        // A copy shares the source's samples through the reference count; data written through one
        // is heard in the other.
        if (source) buffer->Samples = SoundSampleBlock_AddRef(source->Samples);
        else buffer->Samples = SoundSampleBlock_Alloc(dataBytes, 0);
        if (!buffer->Samples) return -1;
    } else if (SoundBuffer_Platform_Create(buffer, dataBytes, format, source, is3D) < 0) {
        // The back end may have attached a sample block before it failed; the release accepts null
        // if it did not.
        SoundSampleBlock_Release(buffer->Samples);
        buffer->Samples = nullptr;
        return -1;
    }
    // Comes before the settings are filled in, and leaves pan, volumes, frequency and format
    // alone.
    ResetPlayState(buffer);
    if (source) {
        buffer->Pan = source->Pan;
        for (int i = 0; i < 8; ++i) buffer->Volume[i] = source->Volume[i];
        buffer->Frequency = source->Frequency;
        buffer->FrameCount = source->FrameCount;
        buffer->Format = source->Format;
    } else {
        buffer->Pan = 0;
        for (int i = 0; i < 8; ++i) buffer->Volume[i] = 0;
        // -1 stands for the format's own sampling rate.
        buffer->Frequency = -1;
        buffer->Format = *format;
        // Has to follow the copy of the format, since the frame size is read from the buffer. An
        // incomplete last frame is not counted: 1001 bytes of 2-byte frames are 500.
        buffer->FrameCount = dataBytes / BlockAlign(buffer);
    }
    buffer->Is3D = is3D;
    if (!is3D) {
        buffer->Valid = 1;
        return 0;
    }
    // Marks the 3D settings as not yet applied, so the first Sound_BufferApply3D does its work
    // even if none of them has been changed.
    buffer->Changed3D = 1;
    // The back end's buffer already exists by now and has to be undone along with the sample
    // block.
    if (!SoundMixer.OwnMix && SoundBuffer_Platform_Init3D(buffer, source, is3D) < 0) {
        SoundBuffer_Platform_Release(buffer);
        SoundSampleBlock_Release(buffer->Samples);
        buffer->Samples = nullptr;
        return -1;
    }
    if (source) {
        buffer->Position3D = source->Position3D;
        buffer->Front3D = source->Front3D;
        buffer->Top3D = source->Top3D;
        buffer->Velocity3D = source->Velocity3D;
        buffer->Radius3D = source->Radius3D;
        buffer->Level3D = source->Level3D;
        buffer->Pan3D = source->Pan3D;
    } else {
        buffer->Position3D = {0.0f, 0.0f, 0.0f};
        buffer->Front3D = {0.0f, 0.0f, 1.0f};
        buffer->Top3D = {0.0f, 1.0f, 0.0f};
        buffer->Velocity3D = {0.0f, 0.0f, 0.0f};
    }
    buffer->Valid = 1;
    return 0;
}

// Size 0 and a null format are fine here because the source supplies both; an invalid source is
// refused before anything is touched.
int Sound_BufferDuplicate(SOUNDBUFFER *buffer, SOUNDBUFFER *source, int is3D)
{
    if (!source || !source->Valid) return -1;
    return Sound_BufferCreate(buffer, 0, nullptr, source, is3D);
}

// Gives up this buffer's reference to the samples; they live on while a duplicate still holds
// them.
int Sound_BufferRelease(SOUNDBUFFER *buffer)
{
    if (!buffer->Valid) return -1;
    // The buffer has to be out of the mixer's play list before its samples go, or the list would
    // still lead to them.
    if (buffer->Playing == 1 || buffer->InPlayList) Sound_BufferStop(buffer, 0);
    if (!SoundMixer.OwnMix) SoundBuffer_Platform_Release(buffer);
    SoundSampleBlock_Release(buffer->Samples);
    buffer->Samples = nullptr;
    buffer->Valid = 0;
    return 0;
}

// Starts from the current position, so playing after a stop resumes. For the own mixer, a buffer
// already in the list only takes the new loop setting: it is neither inserted twice nor restarted.
int Sound_BufferPlay(SOUNDBUFFER *buffer, int loop)
{
    if (!buffer->Valid) return -1;
    buffer->Loop = loop;
    if (!SoundMixer.OwnMix) return SoundBuffer_Platform_Play(buffer, loop);
    QV_LOCK_ENTER(&SoundMixer.Lock);
    if (!buffer->InPlayList) {
        PointerList_Insert(&SoundMixer.PlayHead, &buffer->PlayNode, buffer);
        buffer->InPlayList = 1;
        // A rate not yet known becomes 1 to keep the division valid.
        const double outputRate = SoundMixer.Output.Format.nSamplesPerSec ? SoundMixer.Output.Format.nSamplesPerSec : 1;
        const double mixed = (double)buffer->Format.nSamplesPerSec * (double)SoundMixer.TotalFrames / outputRate;
        // The point on the output's time line, in frames of the buffer's rate, where its frame 0
        // would fall. After 96000 output frames at 48000 Hz, a 44100 Hz buffer at frame 4410 gets
        // 88200 - 4410 = 83790. The result may be below 0; Sound_BufferGetPosition turns it back
        // into a signed number.
        buffer->StartFrame = (uint64_t)(DoubleToInt64(mixed) - buffer->MixPosition);
        buffer->StartValid = 1;
    }
    buffer->Playing = 1;
    QV_LOCK_LEAVE(&SoundMixer.Lock);
    return 0;
}

// Takes the buffer out of the play list but keeps its position. The effect flag matters only to
// the back end.
int Sound_BufferStop(SOUNDBUFFER *buffer, int effectFlag)
{
    if (!buffer->Valid) return -1;
    if (!SoundMixer.OwnMix) return SoundBuffer_Platform_Stop(buffer, effectFlag);
    QV_LOCK_ENTER(&SoundMixer.Lock);
    if (buffer->InPlayList) {
        PointerList_Remove(&buffer->PlayNode);
        buffer->InPlayList = 0;
    }
    buffer->Playing = 0;
    QV_LOCK_LEAVE(&SoundMixer.Lock);
    return 0;
}

// The answer is written only on success; on -1 the caller's variable keeps its old value.
int Sound_BufferIsPlaying(SOUNDBUFFER *buffer, int *playing)
{
    if (!buffer->Valid) return -1;
    if (SoundMixer.OwnMix) {
        *playing = buffer->Playing;
        return 0;
    }
    const int result = SoundBuffer_Platform_IsPlaying(buffer);
    if (result < 0) return -1;
    *playing = result;
    return 0;
}

// Gives byte offsets; either pointer may be null. For the own mixer the write position is the one
// in the record, and the play position is worked out from the device clock where that can be
// trusted to match, else it equals the write position.
int Sound_BufferGetPosition(SOUNDBUFFER *buffer, uint32_t *playBytes, uint32_t *writeBytes)
{
    if (!buffer->Valid) return -1;
    const uint32_t align = (uint32_t)BlockAlign(buffer);
    if (!SoundMixer.OwnMix) {
        uint32_t play = 0, write = 0;
        const int result = SoundBuffer_Platform_GetPosition(buffer, &play, &write);
        if (result < 0) return -1;
        if (result == QV_PLATFORM_ANSWERS_FROM_RECORD) play = write = (uint32_t)buffer->PlayPosition * align;
        if (playBytes) *playBytes = play;
        if (writeBytes) *writeBytes = write;
        return 0;
    }
    const uint32_t write = (uint32_t)buffer->PlayPosition * align;
    uint32_t play = write;
    int64_t clockPosition, clockFrequency;
    // The clock is converted at the format's rate, so it says nothing about a buffer that plays,
    // or has played, at another one.
    const int rateUnchanged = buffer->Frequency <= 0 || (uint32_t)buffer->Frequency == buffer->Format.nSamplesPerSec;
    // The clock is asked last, and only for a playing buffer with a valid start; a failed query
    // falls back to the record.
    if (buffer->Playing && buffer->StartValid && !buffer->FrequencyChanged && rateUnchanged &&
        Sound_Platform_GetDeviceClock(&clockPosition, &clockFrequency) == 0 && clockFrequency > 0) {
        // Clock ticks to frames of the buffer: 2.5 seconds at 44100 Hz are 110250, which with a
        // start of 83790 puts the buffer at frame 26460.
        const int64_t clockFrames =
            DoubleToInt64((double)buffer->Format.nSamplesPerSec * (double)clockPosition / (double)clockFrequency);
        const int64_t start = (int64_t)buffer->StartFrame;
        int64_t frames;
        // The device has not yet reached the start, so nothing has been heard.
        if (start > clockFrames) frames = 0;
        else {
            const int64_t d = clockFrames - start;
            // A loop wraps: 50000 frames into a buffer of 22050 is frame 5900. Without a loop the
            // position stays at the end.
            if (d < buffer->FrameCount) frames = d;
            else if (buffer->Loop && buffer->FrameCount > 0) frames = d % buffer->FrameCount;
            else frames = buffer->FrameCount;
        }
        play = (uint32_t)frames * align;
    }
    if (playBytes) *playBytes = play;
    if (writeBytes) *writeBytes = write;
    return 0;
}

// The offset is rounded down to a whole frame for the own mixer. One at or past the end is
// refused, so an empty buffer accepts none.
int Sound_BufferSetPosition(SOUNDBUFFER *buffer, uint32_t byteOffset)
{
    if (!buffer->Valid) return -1;
    const uint32_t frame = byteOffset / (uint32_t)BlockAlign(buffer);
    if (frame >= (uint32_t)buffer->FrameCount) return -1;
    if (!SoundMixer.OwnMix) return SoundBuffer_Platform_SetPosition(buffer, byteOffset);
    QV_LOCK_ENTER(&SoundMixer.Lock);
    // The three positions move together under the lock, so the mixer cannot see one of them
    // changed without the others.
    buffer->PlayPosition = buffer->MixPosition = (int32_t)frame;
    buffer->FracPosition = frame;
    // The position is a whole frame again, so at the native rate no interpolation is needed.
    if (buffer->Frequency < 0 || (uint32_t)buffer->Frequency == buffer->Format.nSamplesPerSec) buffer->Resampling = 0;
    // The start was computed from the old position. Until the buffer next enters the play list,
    // its position comes from the record.
    buffer->StartValid = 0;
    QV_LOCK_LEAVE(&SoundMixer.Lock);
    return 0;
}

int Sound_BufferRingAheadHz() { return SoundMixer.OwnMix ? 0 : SoundBuffer_Platform_RingAheadHz(); }

// Lengthens a buffer to the given total size by opening a silent gap at a byte offset; what lay
// behind it moves to the end. Own mixer only. Duplicates keep the old samples, as only this
// buffer's reference is exchanged.
int Sound_BufferGrow(SOUNDBUFFER *buffer, int bytes, uint32_t from)
{
    if (!buffer->Valid || !SoundMixer.OwnMix || !buffer->Samples) return -1;
    const uint32_t align = (uint32_t)BlockAlign(buffer), size = (uint32_t)buffer->FrameCount * align;
    // The new size has to be larger, and both it and the offset must lie on frame boundaries. An
    // offset equal to the old size is allowed and simply adds silence at the end.
    if (bytes <= 0 || (uint32_t)bytes <= size || (uint32_t)bytes % align || from > size || from % align) return -1;
    // Allocated before the lock is taken, so a failure leaves the buffer as it was and the mixer
    // waits only for the copying.
    SOUND_SAMPLE_BLOCK *block = SoundSampleBlock_Alloc(bytes, 0);
    if (!block) return -1;
    const uint32_t shift = (uint32_t)bytes - size;
    // Swapped in under the mixer's lock, between two of its blocks.
    QV_LOCK_ENTER(&SoundMixer.Lock);
    SOUND_SAMPLE_BLOCK *old = buffer->Samples;
    uint8_t *to = (uint8_t *)block->Data;
    CopyBytesForward(to, old->Data, from);
    // 8-bit samples are unsigned, with their middle at 0x80; the other depths are silent at 0.
    // Growing 1000 bytes to 1400 at offset 600 clears bytes 600 to 999 and puts the last 400 at
    // 1000.
    FillBytes(to + from, buffer->Format.wBitsPerSample == 8 ? 0x80 : 0, shift);
    CopyBytesForward(to + from + shift, (const uint8_t *)old->Data + from, size - from);
    const int32_t fromFrame = (int32_t)(from / align), shiftFrames = (int32_t)(shift / align);
    // A position at or behind the gap moves with its samples, so playback goes on with the same
    // sound: in that example, with 2-byte frames, frame 300 becomes 500.
    if (buffer->PlayPosition >= fromFrame) buffer->PlayPosition += shiftFrames;
    if (buffer->MixPosition >= fromFrame) {
        buffer->MixPosition += shiftFrames;
        // Moved by the same amount as MixPosition, which preserves the fraction between two
        // frames.
        buffer->FracPosition += shiftFrames;
    }
    buffer->FrameCount = bytes / (int)align;
    // The device clock's count of the frames played no longer divides by the buffer's length.
    buffer->StartValid = 0;
    buffer->Samples = block;
    QV_LOCK_LEAVE(&SoundMixer.Lock);
    // The old block is let go only after the swap, when the mixer can no longer pick it up from
    // this buffer.
    SoundSampleBlock_Release(old);
    return 0;
}

// Gives the rate in effect; with none set, the format's own rate.
int Sound_BufferGetFrequency(SOUNDBUFFER *buffer, uint32_t *hz)
{
    if (!buffer->Valid) return -1;
    if (!SoundMixer.OwnMix) {
        const int result = SoundBuffer_Platform_GetFrequency(buffer, hz);
        if (result != QV_PLATFORM_ANSWERS_FROM_RECORD) return result < 0 ? -1 : 0;
    }
    *hz = buffer->Frequency > 0 ? (uint32_t)buffer->Frequency : buffer->Format.nSamplesPerSec;
    return 0;
}

// 0 returns to the format's rate. The record takes the new value before the back end is asked and
// keeps it even if that fails.
int Sound_BufferSetFrequency(SOUNDBUFFER *buffer, uint32_t hz)
{
    if (!buffer->Valid) return -1;
    buffer->Frequency = hz == 0 ? -1 : (int32_t)hz;
    // A differing rate turns resampling on and starts its fractional position from the mixer's.
    // Back at the native rate, resampling ends only if that position lies on a whole frame;
    // otherwise it stays on.
    if (buffer->Frequency > 0 && (uint32_t)buffer->Frequency != buffer->Format.nSamplesPerSec) {
        buffer->Resampling = 1;
        buffer->FracPosition = buffer->MixPosition;
    } else if (std::fabs(buffer->FracPosition - buffer->MixPosition) < 0.0001) {
        buffer->Resampling = 0;
    }
    // Set even when the rate ends up the same; from here on Sound_BufferGetPosition leaves the
    // device clock out.
    buffer->FrequencyChanged = 1;
    if (SoundMixer.OwnMix) return 0;
    return SoundBuffer_Platform_SetFrequency(buffer, hz) < 0 ? -1 : 0;
}

int Sound_BufferGetPan(SOUNDBUFFER *buffer, int32_t *pan)
{
    if (!buffer->Valid) return -1;
    if (pan) *pan = buffer->Pan;
    return 0;
}

int Sound_BufferSetPan(SOUNDBUFFER *buffer, int32_t pan)
{
    if (!buffer->Valid) return -1;
    if (pan < -10000) pan = -10000;
    if (pan > 10000) pan = 10000;
    // Stored within the limits, so Sound_BufferGetPan may return another value than the one passed
    // in.
    buffer->Pan = pan;
    return Sound_BufferApplyVolumePan(buffer);
}

int Sound_BufferGetVolume(SOUNDBUFFER *buffer, int channel, int32_t *volume)
{
    if (!buffer->Valid || channel < 0 || channel > 7) return -1;
    if (volume) *volume = buffer->Volume[channel];
    return 0;
}

// The value is stored as given, without clamping. In the own mixer's gains, channel 0 counts for
// plain buffers and channels 0 and 1 for 3D ones; the others are only kept.
int Sound_BufferSetVolume(SOUNDBUFFER *buffer, int channel, int32_t volume)
{
    if (!buffer->Valid || channel < 0 || channel > 7) return -1;
    buffer->Volume[channel] = volume;
    return Sound_BufferApplyVolumePan(buffer);
}

int Sound_BufferSetVolumeAll(SOUNDBUFFER *buffer, int32_t volume)
{
    if (!buffer->Valid) return -1;
    for (int i = 0; i < 8; ++i) buffer->Volume[i] = volume;
    return Sound_BufferApplyVolumePan(buffer);
}

// A range running over the end comes back in two parts, and the second pointer may be null. Pair
// it with Sound_BufferUnlock, which some back ends need before they use the data.
int Sound_BufferLock(SOUNDBUFFER *buffer, uint32_t byteOffset, uint32_t byteSize, void **pointer1,
                     uint32_t *size1, void **pointer2, uint32_t *size2)
{
    if (!buffer->Valid) return -1;
    if (!SoundMixer.OwnMix) {
        const int result = SoundBuffer_Platform_Lock(buffer, byteOffset, byteSize, pointer1, size1, pointer2, size2);
        if (result != QV_PLATFORM_ANSWERS_FROM_RECORD) return result < 0 ? -1 : 0;
    }
    if (!buffer->Samples) return -1;
    return LockFromRecord(buffer, byteOffset, byteSize, pointer1, size1, pointer2, size2);
}

int Sound_BufferUnlock(SOUNDBUFFER *buffer, void *pointer1, uint32_t size1, void *pointer2, uint32_t size2)
{
    if (!buffer->Valid) return -1;
    // The caller wrote directly into the samples the mixer reads, so there is nothing to hand
    // back.
    if (SoundMixer.OwnMix) return 0;
    return SoundBuffer_Platform_Unlock(buffer, pointer1, size1, pointer2, size2) < 0 ? -1 : 0;
}

namespace {

// Compares each component by itself, not the distance between the points.
int NearlyEqual(const VECTOR3F &a, const VECTOR3F &b)
{
    return std::fabs(a.x - b.x) < 0.001f && std::fabs(a.y - b.y) < 0.001f && std::fabs(a.z - b.z) < 0.001f;
}

int ApplyWaitingChange(SOUNDBUFFER *buffer)
{
    // Marked first, so that a buffer that is not playing, or whose refresh fails, keeps the change
    // for a later Sound_BufferApply3D. Neither case is reported as an error.
    buffer->Changed3D = 1;
    if (!buffer->Valid || !buffer->Playing) return 0;
    if (SoundBuffer_Platform_Refresh3D(buffer) == 0) buffer->Changed3D = 0;
    return 0;
}

// A 3D vector of the buffer: left alone when it has hardly moved, else recorded and handed to the
// platform, to take effect at once when the buffer plays.
int Set3DVector(SOUNDBUFFER *buffer, VECTOR3F SOUNDBUFFER::*setting, const VECTOR3F *value,
                int (*platform)(SOUNDBUFFER *, const VECTOR3F *))
{
    if (!buffer->Is3D) return -1;
    // The comparison is with the last recorded value, so slow movement is not lost: in steps of
    // 0.0004 the third one, at 0.0012, gets through.
    if (NearlyEqual(buffer->*setting, *value)) return 0;
    buffer->*setting = *value;
    if (platform(buffer, value) < 0) return -1;
    return ApplyWaitingChange(buffer);
}

}  // namespace

int Sound_BufferSet3DPosition(SOUNDBUFFER *buffer, const VECTOR3F *position)
{
    return Set3DVector(buffer, &SOUNDBUFFER::Position3D, position, SoundBuffer_Platform_Set3DPosition);
}

int Sound_BufferSet3DVelocity(SOUNDBUFFER *buffer, const VECTOR3F *velocity)
{
    return Set3DVector(buffer, &SOUNDBUFFER::Velocity3D, velocity, SoundBuffer_Platform_Set3DVelocity);
}

// Unlike the vectors, a new radius is applied at once whether or not the buffer plays. If that
// fails the call still returns 0 and the change stays marked.
int Sound_BufferSet3DRadius(SOUNDBUFFER *buffer, float radius)
{
    if (!buffer->Is3D) return -1;
    if (std::fabs(buffer->Radius3D - radius) < 0.001f) return 0;
    buffer->Radius3D = radius;
    if (SoundBuffer_Platform_Set3DRadius(buffer, radius) < 0) return -1;
    buffer->Changed3D = 1;
    Sound_BufferApply3D(buffer, 0);
    return 0;
}

// Does nothing when no change is waiting, unless forced. The mark is cleared only after a
// successful refresh, so a failed one is tried again by the next call.
int Sound_BufferApply3D(SOUNDBUFFER *buffer, int force)
{
    if (!buffer->Valid || !buffer->Is3D) return -1;
    if (!force && !buffer->Changed3D) return 0;
    if (SoundBuffer_Platform_Refresh3D(buffer) < 0) return -1;
    buffer->Changed3D = 0;
    return 0;
}

// Turns the volume and pan settings into the two gains of the record, or has the back end apply
// them. The setters for pan and volume all end here; code that writes Volume directly has to call
// it.
int Sound_BufferApplyVolumePan(SOUNDBUFFER *buffer)
{
    if (!buffer->Valid) return -1;
    if (!SoundMixer.OwnMix) return SoundBuffer_Platform_ApplyVolumePan(buffer) < 0 ? -1 : 0;
    if (!buffer->Is3D) {
        // Silence becomes exactly 0, where the formula would leave a small remainder; -2000
        // becomes 0.1.
        buffer->VolumeGain = buffer->Volume[0] > QV_SOUND_SILENT ? (float)Sound_DecibelGain(buffer->Volume[0]) : 0.0f;
        buffer->PanGain = PanGainFromPan(buffer->Pan);
        return 0;
    }
    int panValue, level;
    // For 3D, both sides and the pan are first folded into one level and one pan value, which then
    // take the same route as for a plain buffer.
    Sound_BufferPanAndLevel(buffer, &panValue, &level);
    buffer->VolumeGain = level > QV_SOUND_SILENT ? (float)Sound_DecibelGain(level) : 0.0f;
    buffer->PanGain = PanGainFromPan(panValue);
    return 0;
}
