// The conversion front end: the order in which the decoders are offered a stream, and the block
// through which every decoder's output is read.
#include "../QvSoundConvert.h"

#include "../QvLog.h"
#include "../QvMemory.h"

#include <cstring>

namespace {

// Drives whichever decoder accepted a stream through one set of calls. Setup offers the stream to
// the decoders in turn, the one that accepts leaves its kind in the state, and later calls switch
// on that kind. Decoded bytes usually pass from a decode step through the state's block to the
// caller, with wide samples cut to 16 bits on the way. Positions kept in the state count the
// decoder's own bytes, while the sizes and formats given out describe the cut samples. A state is
// set up before reads and seeks, and terminated to release its block and decoder; the stream is
// not closed here.
int Started;

// A step writes at state->Block and sets BlockAvailable to the bytes it made; ReadDecoded relies
// on both, and has already reset BlockOffset.
int DecodeStep(SOUND_CONVERT_STATE *state)
{
    switch (state->Kind) {
    case QV_SOUNDCONVERT_WAVE: return SoundConvert_WaveDecodeStep(state);
    case QV_SOUNDCONVERT_VORBIS: return SoundConvert_VorbisDecodeStep(state);
    case QV_SOUNDCONVERT_OPUS: return SoundConvert_OpusDecodeStep(state);
    default: return SoundConvert_Platform_DecodeStep(state);
    }
}

// Goes by Kind, so it may run only after a decoder has accepted the stream. The block is not freed
// here: Terminate does that itself.
void CloseDecoder(SOUND_CONVERT_STATE *state)
{
    switch (state->Kind) {
    case QV_SOUNDCONVERT_WAVE:
        QV_FREE(state->Wave.FloatBuffer);
        state->Wave.FloatBuffer = nullptr;
        break;
    case QV_SOUNDCONVERT_VORBIS: SoundConvert_VorbisClose(state); break;
    case QV_SOUNDCONVERT_OPUS: SoundConvert_OpusClose(state); break;
    default: SoundConvert_Platform_Terminate(state); break;
    }
}

void Rewind(SOUND_CONVERT_STATE *state) { state->Stream.functions.seek(state->Stream.handle, 0, 0); }

// Settles what reads deliver from the decoder's PCM: samples of 1 to 3 bytes as they stand (their bits
// those of their containers, which is how they are played), wider ones cut to 16 bits. -1 (logged) for
// PCM that no buffer could play right.
int SettleOutput(SOUND_CONVERT_STATE *state)
{
    WAVEFORMATEX &f = state->OutFormat;
    // Bytes per sample of one channel: a 6-byte block of 2 channels gives 3. Zero channels give 0,
    // which the range test below refuses without a division by zero.
    const int container = f.nChannels ? f.nBlockAlign / f.nChannels : 0;
    if (f.wFormatTag != WAVE_FORMAT_PCM || container < 1 || container > 8 || f.nBlockAlign != container * f.nChannels ||
        f.nSamplesPerSec == 0) {
        Log_PrintfUTF16(L"音声データの形式に対応していません( フォーマットタグ 0x%04x  チャンネル数 %d  ブロックサイズ %d )",
                        f.wFormatTag, f.nChannels, f.nBlockAlign);
        return -1;
    }
    // 32-bit stereo has 8-byte blocks, so the container is 4 and reads are narrowed. For 20-bit
    // samples kept in 3 bytes, the bit count becomes 24 instead.
    if (container > 3) state->NarrowFrom = container;
    else f.wBitsPerSample = (WORD)(container * 8);
    return 0;
}

// Reads the decoder's own bytes.
int64_t ReadDecoded(SOUND_CONVERT_STATE *state, uint8_t *out, int64_t bytes)
{
    int64_t delivered = 0;
    // A Vorbis or Opus step writes at most a block wherever the block pointer points: while a whole
    // block is still wanted, it writes straight into the destination, the bytes the block would
    // have passed on.
    const bool stepsInPlace = state->Kind == QV_SOUNDCONVERT_VORBIS || state->Kind == QV_SOUNDCONVERT_OPUS;
    while (delivered < bytes) {
        // Bytes left in the block by an earlier call are used up before the decoder is stepped
        // again, so callers may read in pieces of any size.
        if (state->BlockAvailable <= 0) {
            state->BlockOffset = 0;
            state->BlockAvailable = 0;
            uint8_t *block = state->Block;
            // With a 4096-byte block and 10000 bytes wanted, two full steps write in place; the
            // last 1808 bytes are fewer than a block and go through it, since a step could overrun
            // the destination.
            const bool inPlace = stepsInPlace && bytes - delivered >= state->BlockSize;
            if (inPlace) state->Block = out + delivered;
            const int stepped = DecodeStep(state);
            // Restored before any way out of the loop: Terminate frees this pointer, which must
            // not be left pointing into the caller's buffer.
            state->Block = block;
            // A step that yields nothing without reporting its end is at its end too.
            if (stepped < 0 || state->BlockAvailable <= 0) {
                state->BlockAvailable = 0;
                // Later reads return 0 at once until an exact seek clears this. Bytes delivered
                // before the end still count.
                state->End = 1;
                return delivered;
            }
            if (inPlace) {
                delivered += state->BlockAvailable;
                state->OutPosition += state->BlockAvailable;
                state->BlockAvailable = 0;
                continue;
            }
        }
        int64_t take = bytes - delivered;
        if (take > state->BlockAvailable) take = state->BlockAvailable;
        std::memcpy(out + delivered, state->Block + state->BlockOffset, (size_t)take);
        state->BlockAvailable -= take;
        state->BlockOffset += take;
        state->OutPosition += take;
        delivered += take;
    }
    return delivered;
}

}  // namespace

int SoundConvert_Startup()
{
    // A second startup without a shutdown between fails. The flag is set only after the platform
    // part has started, so a failed startup can be tried again.
    if (Started) return -1;
    if (SoundConvert_Platform_Startup() < 0) return -1;
    Started = 1;
    return 0;
}

int SoundConvert_Shutdown()
{
    if (!Started) return -1;
    Started = 0;
    return SoundConvert_Platform_Shutdown() < 0 ? -1 : 0;
}

int SoundConvert_Setup(SOUND_CONVERT_STATE *state, const STREAM_DATA *stream, int disableMask, int oggBytesPerSample,
                       int alternateVorbis)
{
    state->OggBytesPerSample = oggBytesPerSample;
    state->AlternateVorbis = alternateVorbis;
    state->Stream = *stream;
    state->LoopStartBytes = 0;
    state->NarrowFrom = 0;
    Rewind(state);
    // A WAVE damaged in its chunks or its format reaches no decoder, whichever are enabled: a system
    // codec may divide by its fields or wait without end, and a decoder of its own takes its header
    // bytes for sound. Only formats the WAVE reader does not decode go on to the others.
    if (SoundConvert_WaveCheck(state) < 0) return -1;
    int accepted = 0;
    if (!(disableMask & QV_SOUNDCONVERT_NO_WAVE)) {
        if (SoundConvert_WaveOpen(state) == 0) accepted = 1;
        else {
            // The refused reader's buffer is freed here because a later decoder changes Kind,
            // after which CloseDecoder would no longer free it.
            QV_FREE(state->Wave.FloatBuffer);
            state->Wave.FloatBuffer = nullptr;
            Rewind(state);
        }
    }
    if (!accepted && !(disableMask & QV_SOUNDCONVERT_NO_VORBIS)) {
        if (SoundConvert_VorbisOpen(state) == 0) accepted = 1;
        else {
            SoundConvert_VorbisClose(state);
            Rewind(state);
        }
    }
    if (!accepted && !(disableMask & QV_SOUNDCONVERT_NO_OPUS)) {
        if (SoundConvert_OpusOpen(state) == 0) accepted = 1;
        else {
            SoundConvert_OpusClose(state);
            Rewind(state);
        }
    }
    // The two ownership checks must stand between the library's readers and the platform decoders:
    // they stop a stream that a reader should have taken from going further.
    if (!accepted && SoundConvert_WaveOwnCheck(state, disableMask) < 0) return -1;
    if (!accepted && SoundConvert_OggCheck(state, disableMask) < 0) return -1;
    if (!accepted && SoundConvert_Platform_Setup(state, disableMask) < 0) return -1;
    state->SetUp = 0;
    state->End = 0;
    // Null beforehand, so that an output format refused below and a failed allocation end in the
    // same cleanup.
    state->Block = nullptr;
    if (SettleOutput(state) == 0) {
        state->Block = state->BlockSize > 0 ? (uint8_t *)QV_ALLOC((size_t)state->BlockSize) : nullptr;
    }
    if (!state->Block) {
        CloseDecoder(state);
        // The caller gets its stream back at the start, as the failed setup does not close it.
        Rewind(state);
        return -1;
    }
    state->BlockAvailable = state->BlockOffset = state->OutPosition = 0;
    state->SetUp = 1;
    return 0;
}

int SoundConvert_Terminate(SOUND_CONVERT_STATE *state)
{
    // SetUp is cleared at the end, so a second call returns -1 and frees nothing twice.
    if (!state->SetUp) return -1;
    QV_FREE(state->Block);
    state->Block = nullptr;
    CloseDecoder(state);
    state->SetUp = 0;
    return 0;
}

// The plain copy hands over the block and the decoder, and clearing the source leaves a single
// owner. The target is overwritten without being released, so it must not hold a live decoder.
int SoundConvert_Move(SOUND_CONVERT_STATE *to, SOUND_CONVERT_STATE *from)
{
    if (!from->SetUp || (from->Kind != QV_SOUNDCONVERT_WAVE && from->Kind != QV_SOUNDCONVERT_VORBIS &&
                         from->Kind != QV_SOUNDCONVERT_OPUS))
        return -1;
    *to = *from;
    *from = SOUND_CONVERT_STATE();
    return 0;
}

int64_t SoundConvert_Read(SOUND_CONVERT_STATE *state, void *destination, int64_t bytes)
{
    if (!state->SetUp || state->End || bytes <= 0) return 0;
    if (!state->NarrowFrom) return ReadDecoded(state, (uint8_t *)destination, bytes);
    // Each wide little-endian sample gives its top two bytes, read a piece at a time.
    const int from = state->NarrowFrom;
    uint8_t piece[4096];
    // Whole samples per piece: 1024 at 4 bytes each, or 819 at 5 bytes, which leaves one byte of
    // the piece unused.
    const int64_t perPiece = (int64_t)sizeof piece / from;
    uint8_t *out = (uint8_t *)destination;
    // An odd request is rounded down: 5 bytes give 2 samples, so 4 bytes.
    int64_t samples = bytes / 2, delivered = 0;
    while (samples > 0) {
        const int64_t want = samples < perPiece ? samples : perPiece;
        // ReadDecoded comes back short only at the end of the data, and the division then drops a
        // sample that is cut off.
        const int64_t got = ReadDecoded(state, piece, want * from) / from;
        for (int64_t i = 0; i < got; ++i) {
            // The 32-bit sample 0x12345678 is stored as 78 56 34 12; its last two bytes, 34 12,
            // make the 16-bit 0x1234.
            out[delivered++] = piece[i * from + from - 2];
            out[delivered++] = piece[i * from + from - 1];
        }
        samples -= got;
        if (got < want) break;
    }
    return delivered;
}

int SoundConvert_ReadAll(SOUND_CONVERT_STATE *state, WAVEFORMATEX *format, void **data, int64_t *bytes)
{
    const int64_t size = SoundConvert_GetOutputSize(state);
    // Sounds of 2 GB or more are refused before allocation, as are negative sizes.
    if (size < 0 || (uint64_t)size >= ((uint64_t)1 << 31)) return -1;
    // An empty sound still gets a one-byte block, so a null result means that the allocation
    // failed.
    uint8_t *block = (uint8_t *)QV_ALLOC(size > 0 ? (size_t)size : 1);
    if (!block) return -1;
    SoundConvert_Seek(state, 0);
    int64_t got;
    // Integer PCM from a WAVE file that needs no narrowing is already in its output form, so it is
    // read from the data chunk in one go, past the block.
    if (state->Kind == QV_SOUNDCONVERT_WAVE && state->Wave.FileFormat.wFormatTag == WAVE_FORMAT_PCM &&
        !state->NarrowFrom) {
        state->Stream.functions.seek(state->Stream.handle, state->DataPosition, 0);
        got = (int64_t)state->Stream.functions.read(block, 1, (size_t)size, state->Stream.handle);
    } else {
        got = SoundConvert_Read(state, block, size);
        // The comparison relies on the platform kinds being numbered from ACM upwards. For other
        // decoders a short read is no failure, and the bytes obtained are reported.
        if (got < size && state->Kind >= QV_SOUNDCONVERT_ACM && SoundConvert_Platform_HasFailed(state)) {
            QV_FREE(block);
            return -2;
        }
    }
    SoundConvert_GetFormat(state, format);
    *data = block;
    *bytes = got;
    return 0;
}

int SoundConvert_Seek(SOUND_CONVERT_STATE *state, int64_t sample)
{
    // Uses the decoder's block size, not the narrowed one, because OutPosition counts bytes before
    // the cut.
    const int64_t target = sample * state->OutFormat.nBlockAlign;
    const int64_t distance = target - state->OutPosition;
    // With 4-byte blocks, a move of up to 3 samples (12 bytes) is skipped and one of 4 (16 bytes)
    // is carried out.
    if (distance > -16 && distance < 16) return 0;
    return SoundConvert_SeekExact(state, sample);
}

int SoundConvert_SeekExact(SOUND_CONVERT_STATE *state, int64_t sample)
{
    int result;
    switch (state->Kind) {
    case QV_SOUNDCONVERT_WAVE: result = SoundConvert_WaveSeek(state, sample); break;
    case QV_SOUNDCONVERT_VORBIS: result = SoundConvert_VorbisSeek(state, sample); break;
    case QV_SOUNDCONVERT_OPUS: result = SoundConvert_OpusSeek(state, sample); break;
    default: result = SoundConvert_Platform_Seek(state, sample); break;
    }
    // Without this, Read would keep returning 0 after a seek back from the end.
    state->End = 0;
    return result;
}

int SoundConvert_GetFormat(SOUND_CONVERT_STATE *state, WAVEFORMATEX *format)
{
    const WAVEFORMATEX &f = state->OutFormat;
    *format = state->NarrowFrom ? SoundConvert_PcmFormat(f.nChannels, (int)f.nSamplesPerSec, 16) : f;
    return 0;
}

int64_t SoundConvert_GetOutputSize(SOUND_CONVERT_STATE *state)
{
    int64_t size;
    switch (state->Kind) {
    case QV_SOUNDCONVERT_WAVE: size = SoundConvert_WaveOutputSize(state); break;
    case QV_SOUNDCONVERT_VORBIS: size = SoundConvert_VorbisOutputSize(state); break;
    case QV_SOUNDCONVERT_OPUS: size = SoundConvert_OpusOutputSize(state); break;
    default: size = SoundConvert_Platform_OutputSize(state); break;
    }
    // Divides first, so that a partial sample is dropped: 4003 bytes of 4-byte samples give 1000
    // samples, or 2000 bytes.
    return state->NarrowFrom ? size / state->NarrowFrom * 2 : size;
}

int SoundConvert_IsEnd(SOUND_CONVERT_STATE *state) { return state->End; }

int SoundConvert_GetLoopArea(SOUND_CONVERT_STATE *state, int64_t *start, int64_t *end)
{
    *start = *end = -1;
    if (state->Kind == QV_SOUNDCONVERT_WAVE) {
        // Both ends must be known; otherwise the outputs keep the -1 set above.
        if (state->Wave.LoopStart < 0 || state->Wave.LoopEnd < 0) return -1;
        *start = state->Wave.LoopStart;
        *end = state->Wave.LoopEnd;
        return 0;
    }
    if (state->Kind == QV_SOUNDCONVERT_VORBIS) return SoundConvert_VorbisLoopArea(state, start, end);
    return -1;
}

int SoundConvert_SetLoopStart(SOUND_CONVERT_STATE *state, int64_t sample)
{
    // In the decoder's own bytes, like OutPosition, even when reads are narrowed.
    state->LoopStartBytes = sample * state->OutFormat.nBlockAlign;
    return 0;
}

int SoundConvert_ReportNoSamples()
{
    Log_WriteUTF16(L"音声ファイルから波形データが得られませんでした\n");
    return -1;
}

WAVEFORMATEX SoundConvert_PcmFormat(int channels, int rate, int bits)
{
    WAVEFORMATEX format = {};
    format.wFormatTag = WAVE_FORMAT_PCM;
    format.nChannels = (WORD)channels;
    format.nSamplesPerSec = (DWORD)rate;
    format.wBitsPerSample = (WORD)bits;
    // Set before the byte rate, which is derived from it: 16-bit stereo gives 4, and at 44100 Hz
    // 176400 bytes a second.
    format.nBlockAlign = (WORD)(bits / 8 * channels);
    format.nAvgBytesPerSec = format.nBlockAlign * (DWORD)rate;
    return format;
}
