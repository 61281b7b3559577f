// Sound decoding: one SOUND_CONVERT_STATE turns a readable stream (a file, a file in a QVA archive, a
// memory block) into PCM through the first decoder that accepts it: the WAVE reader, Ogg Vorbis, Opus,
// then the Windows decoders (Windows/QvSoundConvertWin). Files in the QvSoundConvert folder.
#pragma once

#include <cstdint>

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>

#include "QvFile.h"

constexpr int QV_SOUNDCONVERT_WAVE = 0;
constexpr int QV_SOUNDCONVERT_VORBIS = 1;
constexpr int QV_SOUNDCONVERT_OPUS = 2;
constexpr int QV_SOUNDCONVERT_ACM = 3;
constexpr int QV_SOUNDCONVERT_DSHOW = 4;
constexpr int QV_SOUNDCONVERT_MEDIA_FOUNDATION = 5;

// Decoder disable bits.
constexpr int QV_SOUNDCONVERT_NO_WAVE = 0x01;
constexpr int QV_SOUNDCONVERT_NO_VORBIS = 0x02;
constexpr int QV_SOUNDCONVERT_NO_OPUS = 0x04;
constexpr int QV_SOUNDCONVERT_NO_ACM = 0x08;
constexpr int QV_SOUNDCONVERT_NO_MP3 = 0x10;
constexpr int QV_SOUNDCONVERT_NO_DSHOW = 0x20;
constexpr int QV_SOUNDCONVERT_NO_MEDIA_FOUNDATION = 0x40;

struct SOUNDCONVERT_WAVE {
    uint8_t *FloatBuffer;  // float files: a second of the file's samples, or all of them when fewer
    int64_t FloatBufferSize;
    int64_t LoopStart, LoopEnd;  // samples, -1 when none
    WAVEFORMATEX FileFormat;     // the file's own; an extensible format has its sub-format's tag here
};

// Where a RIFF or RF64 WAVE keeps its chunks (positions after their headers).
struct WAVE_CHUNKS {
    int64_t Length;  // of the stream
    int Rf64;
    int64_t Rf64DataSize;  // from "ds64", never more than the stream's length; -1 when there is none
    int64_t ChunksStart;   // after "WAVE"
    int64_t FormatPosition;  // -1 when there is no "fmt " chunk
    uint32_t FormatSize;
    int64_t DataPosition;  // -1 when no "data" chunk follows the "fmt " chunk
    int64_t DataSize;      // as the file gives it (RF64: from "ds64"), never past the stream's end
};

struct SOUNDCONVERT_OGG {
    int Opened;
    void *Decoder;        // the vorbisfile or opusfile decoder
    STREAM_DATA *Source;  // its copy of the state's stream, which moves with the state (SoundConvert_Move)
    int WordSize;         // Vorbis: output bytes per sample
    int BlockAlign;       // Opus: output block size
    int64_t LoopStart, LoopEnd;
};

struct SOUNDCONVERT_PLATFORM {
    void *Decoder;  // the Windows decoder's own record
};

struct SOUND_CONVERT_STATE {
    int SetUp;
    int End;
    int Kind;
    STREAM_DATA Stream;
    int64_t FormatPosition, FormatSize;
    int64_t DataPosition, DataSize;
    WAVEFORMATEX OutFormat;  // the decoder's PCM (reads deliver SoundConvert_GetFormat's)
    SOUNDCONVERT_WAVE Wave;
    SOUNDCONVERT_OGG Ogg;
    SOUNDCONVERT_PLATFORM Platform;
    uint8_t *Block;
    int64_t BlockSize;
    int64_t BlockAvailable, BlockOffset;
    int64_t OutPosition;     // bytes of the decoder's PCM delivered since the last seek's position
    int64_t LoopStartBytes;  // a hint for decoders that keep decoded data
    int OggBytesPerSample;
    int AlternateVorbis;
    // 4 to 8 when the decoder's samples are that many bytes wide: reads cut each to its top 16 bits.
    int NarrowFrom;
};

int SoundConvert_Startup();
int SoundConvert_Shutdown();
// The state must be zeroed. 0 when a decoder accepted the stream.
int SoundConvert_Setup(SOUND_CONVERT_STATE *state, const STREAM_DATA *stream, int disableMask, int oggBytesPerSample,
                       int alternateVorbis);
int SoundConvert_Terminate(SOUND_CONVERT_STATE *state);
// Moves a decoder that is set up, with its stream, to another state (left as the zeroed state a setup
// takes), where it reads on as before. -1 for a decoder that keeps pointers into its state (the
// platform decoders): it stays where it is.
int SoundConvert_Move(SOUND_CONVERT_STATE *to, SOUND_CONVERT_STATE *from);
// Reads of samples cut to 16 bits deliver whole samples.
int64_t SoundConvert_Read(SOUND_CONVERT_STATE *state, void *destination, int64_t bytes);
// Decodes everything into a new block (QV_FREE it).
// -1 when the block cannot be had; -2 when a platform call stopped the decoder before the end of its
// data (it has logged why): the caller keeps nothing rather than a sound cut short.
int SoundConvert_ReadAll(SOUND_CONVERT_STATE *state, WAVEFORMATEX *format, void **data, int64_t *bytes);
int SoundConvert_Seek(SOUND_CONVERT_STATE *state, int64_t sample);
// The same, however short the move: a seek of less than 16 bytes otherwise leaves the decoder where it is.
int SoundConvert_SeekExact(SOUND_CONVERT_STATE *state, int64_t sample);
int SoundConvert_GetFormat(SOUND_CONVERT_STATE *state, WAVEFORMATEX *format);
int64_t SoundConvert_GetOutputSize(SOUND_CONVERT_STATE *state);
int SoundConvert_IsEnd(SOUND_CONVERT_STATE *state);
int SoundConvert_GetLoopArea(SOUND_CONVERT_STATE *state, int64_t *start, int64_t *end);
int SoundConvert_SetLoopStart(SOUND_CONVERT_STATE *state, int64_t sample);
// Logs that the sound holds no whole sample; -1.
int SoundConvert_ReportNoSamples();
// The integer PCM format of the given channels, rate and sample bits (8 to 32), with its block
// alignment and byte rate.
WAVEFORMATEX SoundConvert_PcmFormat(int channels, int rate, int bits);

// The decoders' own steps. Open returns 0 when the data is of its kind; a decode step fills the block
// and returns 0, or -1 at the end of the data.
int SoundConvert_WaveOpen(SOUND_CONVERT_STATE *state);
// 1 when the stream is a RIFF or RF64 WAVE, with where its chunks are; 0 when it is none. The stream is
// left anywhere.
int SoundConvert_WaveLocate(SOUND_CONVERT_STATE *state, WAVE_CHUNKS *chunks);
// Why the "fmt " chunk (its bytes, and its size in the file) cannot describe a sound that a decoder may
// be given, or null when it can. The ADPCM codecs divide by its block size and samples per block.
const wchar_t *SoundConvert_WaveFormatFault(const void *chunk, uint32_t size);
// A RIFF or RF64 WAVE that no decoder may be given, for its chunks or its "fmt " chunk, or for a data
// chunk without a whole block, gives -1 (and a log line); any other stream 0. The stream is left at its
// start.
int SoundConvert_WaveCheck(SOUND_CONVERT_STATE *state);
// A WAVE of samples the WAVE reader decodes (PCM or float, plain or extensible) is the reader's: when it
// refuses it (the reader asked all the same when the mask leaves it out), -1 (and a log line), and no
// platform decoder may be given it (they took seconds and a hundred megabytes over a rate the reader
// caps); any other stream 0. The stream is left at its start.
int SoundConvert_WaveOwnCheck(SOUND_CONVERT_STATE *state, int disableMask);
int SoundConvert_WaveDecodeStep(SOUND_CONVERT_STATE *state);
int SoundConvert_WaveSeek(SOUND_CONVERT_STATE *state, int64_t sample);
int64_t SoundConvert_WaveOutputSize(SOUND_CONVERT_STATE *state);
// A stream whose first Ogg page starts a Vorbis or Opus identification header belongs to the library's
// own reader of that codec: when the reader refuses it (the mask's reader asked all the same), -1 (and
// a log line), and no platform decoder may be given it (the system's decoders have ended the process
// on such streams, and waited out their time on a chain of both codecs); any other stream 0. The
// stream is left at its start.
int SoundConvert_OggCheck(SOUND_CONVERT_STATE *state, int disableMask);
int SoundConvert_VorbisOpen(SOUND_CONVERT_STATE *state);
int SoundConvert_VorbisDecodeStep(SOUND_CONVERT_STATE *state);
int SoundConvert_VorbisSeek(SOUND_CONVERT_STATE *state, int64_t sample);
int64_t SoundConvert_VorbisOutputSize(SOUND_CONVERT_STATE *state);
int SoundConvert_VorbisLoopArea(SOUND_CONVERT_STATE *state, int64_t *start, int64_t *end);
int SoundConvert_VorbisClose(SOUND_CONVERT_STATE *state);
int SoundConvert_OpusOpen(SOUND_CONVERT_STATE *state);
int SoundConvert_OpusDecodeStep(SOUND_CONVERT_STATE *state);
int SoundConvert_OpusSeek(SOUND_CONVERT_STATE *state, int64_t sample);
int64_t SoundConvert_OpusOutputSize(SOUND_CONVERT_STATE *state);
int SoundConvert_OpusClose(SOUND_CONVERT_STATE *state);
// The comment loop area of a Vorbis stream from its "LOOPSTART=" and "LOOPLENGTH=" comments.
int SoundConvert_LoopFromComments(char **comments, const int *lengths, int count, int64_t totalSamples,
                                  int64_t *start, int64_t *end);

// ---- The Windows decoders (Windows/QvSoundConvertWin) ----
int SoundConvert_Platform_Startup();
int SoundConvert_Platform_Shutdown();
int SoundConvert_Platform_Setup(SOUND_CONVERT_STATE *state, int disableMask);
int SoundConvert_Platform_DecodeStep(SOUND_CONVERT_STATE *state);
int SoundConvert_Platform_Seek(SOUND_CONVERT_STATE *state, int64_t sample);
int64_t SoundConvert_Platform_OutputSize(SOUND_CONVERT_STATE *state);
int SoundConvert_Platform_Terminate(SOUND_CONVERT_STATE *state);
// 1 when the decoder stopped on a platform call that failed or was given up, not at the end of its data.
int SoundConvert_Platform_HasFailed(SOUND_CONVERT_STATE *state);
