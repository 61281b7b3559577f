// Sound: the sound system and its handle types ("Sound", "SoftSound", "Music"), the device-independent
// sound buffer, the library's own mixer and the periodic sound work. The output back end (DirectSound,
// XAudio2, WASAPI, ASIO) lives in Windows/QvSoundWin and is reached through the Sound_Platform_ and
// SoundBuffer_Platform_ functions declared here. The module's files live in the QvSound folder.
#pragma once

#include <cstdint>

#include <windows.h>
#include <mmsystem.h>
#include <mmreg.h>

#include "QvHandle.h"
#include "QvSoundConvert.h"
#include "QvMath.h"
#include "Quvel.h"
#include "QvRingBuffer.h"
#include "QvThread.h"

constexpr int QV_SOUND_MAX_BUFFERS = 10;      // duplicate buffers of one Sound handle
constexpr int QV_SOUND_MAX_HANDLES = 32768;
constexpr int QV_SOFTSOUND_MAX_HANDLES = 8192;
constexpr int QV_MUSIC_MAX_HANDLES = 256;
constexpr int QV_SOUND_DEFAULT_RATE = 44100;
constexpr int QV_SOUND_SILENT = -10000;       // volumes and pans are in 1/100 dB

// ---- Sample blocks and sound buffers ----

// One heap block: this header, then the data (and, when asked for, a converted copy twice the size).
// Duplicated buffers share the block through its reference count.
struct SOUND_SAMPLE_BLOCK {
    void *Data;       // 16-byte aligned
    void *Converted;  // null unless a converted copy was asked for
    int32_t Size;     // data bytes
    int32_t RefCount;
};

SOUND_SAMPLE_BLOCK *SoundSampleBlock_Alloc(int dataBytes, int withConvertedCopy);
SOUND_SAMPLE_BLOCK *SoundSampleBlock_AddRef(SOUND_SAMPLE_BLOCK *block);
void SoundSampleBlock_Release(SOUND_SAMPLE_BLOCK *block);

// The platform's 3D records, laid out as the system's 3D audio calculation reads them (packed).
#pragma pack(push, 1)
struct SOUND3D_CURVE_POINT {
    float Distance;
    float Setting;
};
struct SOUND3D_CURVE {
    SOUND3D_CURVE_POINT *Points;
    uint32_t PointCount;
};
struct SOUND3D_CONE {
    float InnerAngle, OuterAngle;
    float InnerVolume, OuterVolume;
    float InnerLPF, OuterLPF;
    float InnerReverb, OuterReverb;
};
struct SOUND3D_LISTENER {
    VECTOR3F Front, Top, Position, Velocity;
    SOUND3D_CONE *Cone;
};
struct SOUND3D_EMITTER {
    SOUND3D_CONE *Cone;
    VECTOR3F Front, Top, Position, Velocity;
    float InnerRadius, InnerRadiusAngle;
    uint32_t ChannelCount;
    float ChannelRadius;
    float *ChannelAzimuths;
    SOUND3D_CURVE *VolumeCurve, *LFECurve, *LPFDirectCurve, *LPFReverbCurve, *ReverbCurve;
    float CurveDistanceScaler, DopplerScaler;
};
#pragma pack(pop)

struct SOUNDBUFFER;

// What the output back end keeps per buffer (a DirectSound buffer or an XAudio2 voice and its parts).
struct SOUNDBUFFER_PLATFORM {
    void *Voice;
    void *SubmixVoice;
    void *ReverbEffect;
    void *Callback;
    uint8_t ReverbParams[56];
    int32_t VoiceChannels;
    SOUND3D_EMITTER Emitter;
    SOUND3D_CONE EmitterCone;
    float ChannelAzimuths[8];
};

struct SOUNDBUFFER {
    int32_t Valid;
    int32_t Pan;
    int32_t Volume[8];
    int32_t Frequency;          // Hz, -1 for the format's own rate
    int32_t FrequencyChanged;
    int32_t FrameCount;
    WAVEFORMATEX Format;
    SOUND_SAMPLE_BLOCK *Samples;
    int32_t Playing;
    int32_t PlayPosition;       // frames
    int32_t MixPosition;        // frames
    double FracPosition;        // frames, exact while resampling
    int32_t Resampling;
    int32_t Loop;
    float PanGain;              // -1 .. 1
    float VolumeGain;           // 0 .. 1
    int32_t EndState;           // XAudio2: end-of-play state and its time
    int32_t EndTime;
    int32_t StartValid;
    uint64_t StartFrame;        // own mixing: device frame (in this buffer's rate) of data frame 0
    int32_t InPlayList;
    POINTER_LIST PlayNode;
    int32_t Is3D;
    VECTOR3F Position3D, Front3D, Top3D, Velocity3D;
    float Radius3D;
    int32_t Changed3D;
    float Level3D;
    float Pan3D;                // -0.8 .. 0.8
    SOUNDBUFFER_PLATFORM Platform;
};

// Every operation returns 0 or -1 (an invalid buffer is -1). The out-pointers of the position, pan
// and volume queries may be null.
int Sound_BufferCreate(SOUNDBUFFER *buffer, int dataBytes, const WAVEFORMATEX *format, SOUNDBUFFER *source,
                       int is3D);
int Sound_BufferDuplicate(SOUNDBUFFER *buffer, SOUNDBUFFER *source, int is3D);
int Sound_BufferRelease(SOUNDBUFFER *buffer);
int Sound_BufferPlay(SOUNDBUFFER *buffer, int loop);
int Sound_BufferStop(SOUNDBUFFER *buffer, int effectFlag);
int Sound_BufferIsPlaying(SOUNDBUFFER *buffer, int *playing);
int Sound_BufferGetPosition(SOUNDBUFFER *buffer, uint32_t *playBytes, uint32_t *writeBytes);
int Sound_BufferSetPosition(SOUNDBUFFER *buffer, uint32_t byteOffset);
// Makes a buffer `bytes` long, playing or not, with no break in what it plays: the data before `from`
// stays where it is, the data from there on moves to the new end (each offset at or past `from` moves
// by the growth, so that the ring's order from `from` on is kept), and the new bytes between are
// silence. Only the own mixer can (-1 elsewhere): see Sound_BufferRingAheadHz.
int Sound_BufferGrow(SOUNDBUFFER *buffer, int bytes, uint32_t from);
// The frequency (Hz) for which a stream's ring is made long enough at once, since the output cannot
// grow it while it plays; 0 where it is not made ahead (the own mixer grows it as the frequency asks).
int Sound_BufferRingAheadHz();
int Sound_BufferGetFrequency(SOUNDBUFFER *buffer, uint32_t *hz);
int Sound_BufferSetFrequency(SOUNDBUFFER *buffer, uint32_t hz);
int Sound_BufferGetPan(SOUNDBUFFER *buffer, int32_t *pan);
int Sound_BufferSetPan(SOUNDBUFFER *buffer, int32_t pan);
int Sound_BufferGetVolume(SOUNDBUFFER *buffer, int channel, int32_t *volume);
int Sound_BufferSetVolume(SOUNDBUFFER *buffer, int channel, int32_t volume);
int Sound_BufferSetVolumeAll(SOUNDBUFFER *buffer, int32_t volume);
int Sound_BufferLock(SOUNDBUFFER *buffer, uint32_t byteOffset, uint32_t byteSize, void **pointer1,
                     uint32_t *size1, void **pointer2, uint32_t *size2);
int Sound_BufferUnlock(SOUNDBUFFER *buffer, void *pointer1, uint32_t size1, void *pointer2, uint32_t size2);
int Sound_BufferSet3DPosition(SOUNDBUFFER *buffer, const VECTOR3F *position);
int Sound_BufferSet3DVelocity(SOUNDBUFFER *buffer, const VECTOR3F *velocity);
int Sound_BufferSet3DRadius(SOUNDBUFFER *buffer, float radius);
int Sound_BufferApply3D(SOUNDBUFFER *buffer, int force);
int Sound_BufferApplyVolumePan(SOUNDBUFFER *buffer);
// The two-channel level of a buffer as one pan value and one level (both in 1/100 dB): from volume 0 for
// a 2D buffer, from the 3D level and pan with volumes 0 and 1 for a 3D one.
int Sound_BufferPanAndLevel(const SOUNDBUFFER *buffer, int *panValue, int *level);
// 10^(v / 2000) for a level in hundredths of a decibel.
double Sound_DecibelGain(double hundredths);

// ---- The own mixer (WASAPI and ASIO) ----

// The format the mixer writes, filled by the output back end from its device format.
struct SOUND_MIX_FORMAT {
    WAVEFORMATEX Format;
    int32_t ValidBits;
    int32_t Float;
};

struct SOUND_MIXER {
    int32_t OwnMix;             // 1 while ASIO or WASAPI plays: buffers live here, not in the back end
    SOUND_MIX_FORMAT Output;
    POINTER_LIST PlayHead, PlayTail;
    QV_CRITICAL_SECTION Lock;
    uint64_t TotalFrames;
    int32_t FloatMode;
    int32_t BlockFrames;
    void *Accumulator;          // BlockFrames x (left, right), int32 or float
    int32_t LimiterActive;
    float LimiterGain;
    int32_t LimiterCounter;
    int32_t LimiterRelease;     // frames over which the limiter's gain returns to 1
};

extern SOUND_MIXER SoundMixer;

int Sound_OwnMixAllocate(int floatMode, int frames);
void Sound_OwnMixFree();
// Mixes frames (at most the allocated block) into left and right, step bytes apart; -1 when the
// library does not mix itself.
int Sound_OwnMix(void *left, void *right, int step, int frames);
// The sample bits the own mixer reads a format's buffer by (8, 16 or 24), or 0 for a format it cannot
// read: not PCM, or samples of another size.
int Sound_OwnMixDepth(const WAVEFORMATEX *format);
// Sets up the play list and the lock and clears the frame count and the limiter.
int Sound_OwnMixInitialize();
int Sound_OwnMixTerminate();

// ---- Handle records ----

constexpr int QV_SOUNDSTORE_PCM_MEMORY = 0;
constexpr int QV_SOUNDSTORE_FILE_IMAGE = 2;
constexpr int QV_SOUNDSTORE_STREAM_FILE = 3;
constexpr int QV_STREAM_MAX_PARTS = 3;
constexpr int QV_STREAM_WRITE_START = -800;  // the write position before the first fill

struct SOUND_LOAD_PARAM {
    int32_t Exempt;
    int32_t Is3D;
    int32_t DataType;
    int32_t PitchFlag;
    float PitchRate;
    int32_t StretchFlag;
    float StretchRate;
    int64_t LoopStartTime, LoopStartSample, LoopEndTime, LoopEndSample;
    int32_t IgnoreFileLoop;
    int32_t DisableMask;
    int32_t OggBytesPerSample;
    int32_t AlternateVorbis;
};

struct SOUND_STREAM_PART {
    uint8_t RepeatCount;  // further passes; 255 repeats for ever from the loop start
    int32_t DataType;
    void *Image;          // owned; null for data read from the file
    int64_t ImageSize;
    STREAM_DATA Stream;
    int64_t LoopStart;    // samples
    int64_t LoopEnd;      // samples, -1 for none
    SOUND_CONVERT_STATE Decoder;
};

// A jump in what a stream's ring holds: from the ring offset Point on, the sound is heard from Target
// (bytes, as PlayPosition counts them), and each time it reaches End it is heard from Target again,
// Repeats times more; a loop written many times over in one fill is one of these.
struct SOUND_STREAM_JUMP {
    int32_t Point;
    int64_t Target, End, Repeats;
};
constexpr int QV_STREAM_MAX_JUMPS = 4;

// The stream fields of a stream sound (kind 1).
struct SOUND_STREAM_STATE {
    int32_t PlayType;
    int32_t SourceHandle;   // -1, or the stream whose buffer this one plays through
    int32_t SharerCount;
    int32_t CurrentUser;    // the stream using this buffer now, -1 for none
    int32_t DeletePending;
    int32_t BufferSize;
    int32_t WritePosition;  // QV_STREAM_WRITE_START before the first fill
    int32_t ValidFrom;
    SOUND_STREAM_PART Parts[QV_STREAM_MAX_PARTS];
    uint8_t OwnFile[QV_STREAM_MAX_PARTS];  // the part's file stream was opened by the stream module
    int32_t PartCount, CurrentPart, RepeatCounter;
    int64_t DecodePosition;
    int32_t FromFile;
    int64_t TotalSamples;
    int64_t PlayPosition;
    int32_t LastBufferPosition;
    uint8_t Active, EndReached, EndedOnce;
    uint8_t InLoopCache;     // the part plays from the loop cache, not its decoder
    uint8_t DecoderAway;     // the decoder is not at DecodePosition (the loop cache played meanwhile)
    int32_t EndWriteMark, EndPlayMark;
    int64_t WrittenPosition;  // where the next byte written to the ring is in the sound, as PlayPosition counts
    int64_t Ahead;            // bytes written that the buffer has not yet taken (below 0: it overtook them)
    int32_t LastWriteCursor;  // the furthest the buffer's write cursor has been when Ahead was last counted
    int32_t LastPlayCursor;   // the buffer's play cursor then
    SOUND_STREAM_JUMP Jumps[QV_STREAM_MAX_JUMPS];  // written, not yet heard, in ring order
    int32_t JumpCount;
    SOUND_STREAM_JUMP Heard;  // the last jump heard (Target -1: none)
    // A short loop area decoded once, repeated in the block as often as fits in 16 KB: the fill copies it
    // from there however many times the room needs, where a seek of the decoder at each pass took longer
    // than the pass plays.
    uint8_t *LoopCache;
    int64_t LoopCacheStart, LoopCacheEnd;  // bytes of the single part
    int64_t LoopCacheBytes;
    HANDLE_LIST StreamNode;
};

struct SOUND_RECORD {
    HANDLE_INFO Info;
    HANDLE_LIST List3D;
    int32_t Is3D;
    int32_t OnPlaying3DList;
    HANDLE_LIST ListPlaying3D;
    int32_t DeleteAfterPlay;
    HANDLE_LIST ListDeleteAfterPlay;
    int32_t Exempt;
    int32_t BufferCount;
    int32_t Paused[QV_SOUND_MAX_BUFFERS];
    int32_t WasPlaying[QV_SOUND_MAX_BUFFERS];
    SOUNDBUFFER Buffers[QV_SOUND_MAX_BUFFERS];
    WAVEFORMATEX Format;
    int32_t Kind;                    // 0 normal, 1 stream
    SOUND_STREAM_STATE Stream;       // kind 1 only
    int32_t WaveSize;                // normal sound: the whole data in memory
    void *WaveData;
    int32_t *WaveRefCount;
    int32_t CurrentBuffer;
    int32_t Volume[8];
    int32_t Pan;
    int32_t Frequency;
    VECTOR3F Position3D;
    float Radius3D;
    VECTOR3F Velocity3D;
};

struct SOFTSOUND_RECORD {
    HANDLE_INFO Info;
    int32_t IsPlayer;
    WAVEFORMATEX Format;   // PCM (8 or 16 bits) or IEEE float (32 bits)
    // A plain SoftSound:
    int64_t SampleCount;
    void *Samples;         // owned
    // A player:
    HANDLE_LIST PlayerNode;
    int32_t Queued;        // sample frames waiting in the queue
    RING_BUFFER Queue;
    int32_t Paused, WasPlaying;
    SOUNDBUFFER Buffer;
    int32_t BufferSize, WritePosition;
    int32_t StopPosition;  // where the queued data ran out, -1 for none
    int32_t LastPosition, PassedStop, RefillMark;
    int32_t PlayingFlag;
};

int AddSoftSoundData(int handle, int isPlayer, int channels, int bits, int rate, int isFloat, int64_t samples);
int MakeSoftSoundHandle(int isPlayer, int channels, int bits, int rate, int64_t samples, int isFloat,
                        int formatSource, int async);
// Gives an empty SoftSound its format and storage; a format source (0 or more) lends its channels,
// bits, rate and float flag. The body of a make, at once or as a job.
int SoftSound_SetupEmpty(int handle, int isPlayer, int channels, int bits, int rate, int64_t samples, int isFloat,
                         int formatSource);
int MakeSoftSound(int channels, int bits, int rate, int64_t samples, int isFloat);
int LoadSoftSoundHandle(SOUND_LOAD_PARAM *params, const wchar_t *path, const void *image, int64_t size, int async);
int SoftSound_LoadData(SOUND_LOAD_PARAM *params, int handle, const wchar_t *path, const void *image, int64_t size,
                       int inLoadJob);
SOFTSOUND_RECORD *SoftSound_GetRecord(int handle, int inLoadJob = 0);
int SoftSound_ConvertFloatToInt(int source, int destination);
int SoftSound_ConvertIntToFloat(int source, int destination);
int SoftSound_CopySamples(int source, int destination);
int GetSoftSoundFormat(int handle, int *channels, int *bits, int *rate, int *isFloat);
int64_t GetSoftSoundSampleCount(int handle);
int DeleteSoftSoundHandle(int handle);
int SoftSound_DeleteRecord(HANDLE_INFO *info);
// Players: queued frames are copied into the player's one-second buffer by the periodic step.
int SoftSound_AddPlayerFrames(int handle, const void *frames, int count);
int SoftSound_StartPlayer(int handle);
int SoftSound_StopPlayer(int handle);
// Pitch and speed (the float variants are the ones the loader uses).
int SoftSound_Resample(int source, int destination);
int SoftSound_TimeStretch(int source, int destination);
int Sound_LoadThroughSoftSound(int handle, SOUND_LOAD_PARAM *params, int source, int bufferCount, int inLoadJob);

struct MUSIC_RECORD {
    HANDLE_INFO Info;
    int32_t Playing;
    int32_t Started;
    int32_t Volume;
    void *MidiData;
    int32_t MidiSize;
    void *Segment;  // the DirectMusic segment, or null
};

// ---- The sound system ----

struct SOUND_HANDLE_LIST {
    HANDLE_LIST Head, Tail;
};

struct SOUND_SYSTEM {
    int32_t Initialized;
    int32_t OutputRate;            // the setting; 44100 when 0 at start-up
    VECTOR3F ListenerPosition, ListenerFront;
    float ListenerInnerAngle, ListenerOuterAngle, ListenerInnerVolume, ListenerOuterVolume;
    VECTOR3F ListenerRight;
    SOUND_LOAD_PARAM LoadSettings;  // what Sound_InitLoadParam copies
    int16_t SineTable[65536];
    int16_t Table8To16[256];
    SOUND_HANDLE_LIST List3D, Playing3D, Streams, Players, DeleteAfterPlay;
    QV_CRITICAL_SECTION Lock3D, LockPlaying3D, LockStreams;
};

extern SOUND_SYSTEM SoundSystem;

int Sound_Initialize();
// The sine table (the resampler's) and the 8-to-16-bit table (the mixer's).
int Sound_BuildTables();
int Sound_Terminate();
// With a requested handle the new handle has exactly that value when its slot is free.
int Sound_CreateHandle(int is3D, int exempt, int asyncLoad, int requestedHandle = -1);
// The record of a valid handle of the type; a handle still loading only from inside its own load job.
HANDLE_INFO *Sound_LookupRecord(int type, int handle, int inLoadJob);
SOUND_RECORD *Sound_GetRecord(int handle, int inLoadJob = 0);
int Sound_PauseAll(int pause);
int SoftSound_PauseAllPlayers(int pause);
// The window's activation handler's step: pauses (active 0) or resumes (1) sounds and players.
int Sound_OnWindowActivation(int active);
int Sound_ProcessStreamAndBeep();
int SoftSound_ProcessPlayers();
int Sound_Process3DSounds();
int Sound_ProcessDeleteAfterPlay();
int Music_ProcessAll();
int Music_ProcessMciNotify();
int IsMusicHandlePlaying(int handle);
int StopMusicHandle(int handle);
int Music_ReleasePlayFileHandle();
// MIDI through the system (Windows/QvSoundWin): MCI, or DirectMusic in the DirectMusic MIDI modes.
int Music_Platform_IsPlaying(MUSIC_RECORD *music);
int Music_Platform_CheckPlaying(MUSIC_RECORD *music);
int Music_Platform_Stop(MUSIC_RECORD *music);
int Music_Platform_ReleaseSegment(MUSIC_RECORD *music);
int Music_Platform_Terminate();
// The pump's sound steps: on a machine without a sound thread the streaming, player and 3D steps,
// then always the self-deleting sounds.
int Sound_PumpStep();
// Stops every buffer of a normal sound.
int Sound_StopBuffers(SOUND_RECORD *sound);
int Sound_IsBufferPlaying(SOUNDBUFFER *buffer);

// ---- Playback (the public calls are in Quvel.h) ----
int64_t Sound_MsToSamples(int rate, int64_t milliseconds);
int64_t Sound_SamplesToMs(int rate, int64_t samples);
int Sound_PrepareNextBuffer(SOUND_RECORD *sound, int fromStart);
int Sound_ApplyHandleParams(SOUND_RECORD *sound, SOUNDBUFFER *buffer);
int Sound_WaitWhilePlaying(int handle);
int64_t GetSoundHandleTotalSamples(int handle, int inLoadJob);

// ---- Streams ----
struct SOUND_WRITE_RANGES {
    uint32_t Offset;
    uint8_t *Pointer[2];
    uint32_t Length[2];
    uint32_t Written[2];
};
// A taken image (data type 2 only) is a block of the caller's that the part plays from in place of a
// copy of the stream: the call owns it from then on, and frees it when it fails. So it does a taken
// decoder, set up at its start over a memory stream of the taken image, which the part then reads
// through (any other call releases it).
int AddSreamSound(SOUND_LOAD_PARAM *params, const STREAM_DATA *stream, int repeatCount, int handle, int dataType,
                  int *canClose, int sharedHandle, int inLoadJob, void *takenImage = nullptr, int64_t takenSize = 0,
                  SOUND_CONVERT_STATE *takenDecoder = nullptr);
int Sound_AddStreamFile(SOUND_LOAD_PARAM *params, const wchar_t *path, int repeatCount, int handle, int dataType,
                        int sharedHandle, int inLoadJob);
// takeImage 1: the image is a heap block that the stream takes, with the decoder over it when one is
// given (see AddSreamSound).
int Sound_AddStreamMemImage(SOUND_LOAD_PARAM *params, const void *image, int64_t size, int repeatCount, int handle,
                            int dataType, int sharedHandle, int inLoadJob, int takeImage = 0,
                            SOUND_CONVERT_STATE *takenDecoder = nullptr);
int Sound_PrimeStream(int handle, int inLoadJob);
int Sound_UpdateStream(int handle, int inLoadJob);
int Sound_UpdateStreamPlayPosition(int handle, int bufferPosition, int inLoadJob);
int Sound_StartStream(int handle, SOUND_RECORD *sound, int playType, int fromStart, SOUNDBUFFER **buffer);
int Sound_StopStream(int handle);
int Sound_IsStreamPlaying(int handle);
int Sound_GetStreamBuffer(int handle, SOUND_RECORD *sound, SOUNDBUFFER **buffer, int takeOver);
int64_t Sound_GetStreamPlayPosition(int handle);
int Sound_SeekStream(int64_t bytes, int handle, int inLoadJob);
int Sound_SetStreamPosition(int64_t bytes, int handle);
// A stream's ring made as long as the frequency it plays at needs (see Stream.cpp), playing or not.
int Sound_FitStreamRing(int handle);
int Sound_SeekStreamTime(int64_t milliseconds, int handle);
int Sound_ConvertToStream(int handle);
int Sound_ReadWholeStream(const STREAM_DATA *stream, void **block, int64_t *size);
int Sound_ProcessStreams();
// Releases the parts of a stream that is being deleted.
int Sound_ReleaseStreamParts(SOUND_RECORD *sound);
// Stream buffer sizes: k / 256 seconds of the format, in whole blocks.
int Sound_StreamBytes(const WAVEFORMATEX *format, int k, int roundUp);

// ---- Loading, loop points and WAVE images ----
int Sound_InitLoadParam(SOUND_LOAD_PARAM *params);
int LoadSoundHandleFromFile(SOUND_LOAD_PARAM *params, const wchar_t *path, int bufferCount, int sharedHandle,
                            int async, int inLoadJob);
int LoadSoundHandleByMemImage(SOUND_LOAD_PARAM *params, int createNew, int handle, const void *image, int64_t size,
                              int bufferCount, int sharedHandle, int async, int inLoadJob);
// takeImage: where the caller holds the image when it is a heap block that a stream may take; the
// pointer is then cleared, and the caller frees it only when it is still there.
int LoadSoundMemByMemImageBase(SOUND_LOAD_PARAM *params, int handle, const void *image, int64_t size,
                               int bufferCount, int sharedHandle, int inLoadJob, void **takeImage = nullptr);
int Sound_LoadFile(SOUND_LOAD_PARAM *params, int handle, const wchar_t *path, int bufferCount, int sharedHandle,
                   int inLoadJob);
int Sound_CreateBuffers(const WAVEFORMATEX *format, int dataBytes, int stream, int count, int handle,
                        int sourceHandle, int inLoadJob);
int Sound_ReadWholeFile(const wchar_t *path, void **block, int64_t *size, int logOpenErrors);
// 0 when the decoded bytes hold a whole frame of the format; else -1 with a log line (a decoder that took
// the data and found no sound in it, such as a stray sync taken for an MP3 frame header).
int Sound_CheckDecodedLength(int64_t bytes, const WAVEFORMATEX *format);
// A file image a caller gave: 0, or -1 (and a log line) for a null one or one of no bytes.
int Sound_CheckMemImage(const void *image, int64_t size);
int Sound_MakeLoopFileName(const wchar_t *path, wchar_t *out, int outBytes);
int Sound_ReadLoopFile(const wchar_t *path, int64_t *start, int64_t *end);
int Sound_SetLoopAreaSamples(int64_t start, int64_t end, int handle, int inLoadJob);
int Sound_SetLoopAreaTime(int64_t start, int64_t end, int handle, int inLoadJob);
int Sound_SetLoopStartSample(int64_t sample, int handle, int inLoadJob);
int Sound_SetLoopEndSample(int64_t sample, int handle, int inLoadJob);
int Sound_SetLoopStartTime(int64_t milliseconds, int handle, int inLoadJob);
int Sound_SetLoopEndTime(int64_t milliseconds, int handle, int inLoadJob);
// A RIFF WAVE image of the data: 28 bytes of chunk headers plus the format record (callers pass 18).
int Sound_BuildWaveImage(void **image, int64_t *size, const void *format, int formatSize, const void *data,
                         int64_t dataSize);

// The 46-byte header of a 16-bit stereo 44,100 Hz capture file of that many frames.
int Sound_BuildCaptureHeader(uint8_t header[46], int frames);

// ---- BEEP tones and capture ----
constexpr int QV_BEEP_COUNT = 3;
constexpr int QV_BEEP_FRAMES = 22050;  // half a second at 44,100 Hz
constexpr int QV_BEEP_REFILL_FRAMES = 5512;

struct SOUND_BEEP_RECORD {
    SOUNDBUFFER Buffer;
    int32_t FillPosition;  // samples
    int32_t Phase;
    int32_t PeriodLength;
    int16_t *Period;       // owned
    int32_t StartPending, StartTime;
    int32_t StopPending, StopTime;
};

struct SOUND_BEEP_STATE {
    SOUND_BEEP_RECORD Beeps[QV_BEEP_COUNT];
    int32_t Current;
    int32_t Playing;
};

extern SOUND_BEEP_STATE SoundBeep;

int Sound_CreateBeepBuffers();
int Sound_ReleaseBeepBuffers();
int Sound_RefillBeepBuffer(int index);
int Sound_ProcessBeeps();
// Plays a sine tone of that frequency through the current BEEP buffer (its volume comes in 16 ms
// later), or stops it.
int Sound_StartBeepTone(int hz);
int Sound_StopBeepTone();
// Capture to a 16-bit stereo 44,100 Hz WAVE file: the header is written when the capture ends.
int Sound_StartCapture(const wchar_t *path);
int Sound_CaptureFrames(const int16_t *stereo, int frames);
int Sound_EndCapture();

// ---- Output back end (Windows/QvSoundWin) ----

int Sound_Platform_Initialize();
int Sound_Platform_Terminate();
int Sound_Platform_IsOutputReady();
int Sound_Platform_StartSoundThread();
int Sound_Platform_StopThreads();
int Sound_Platform_HasSoundThread();
int Sound_Platform_GetDeviceClock(int64_t *position, int64_t *frequency);
int Sound_Platform_GetReverbPreset(void *parameters, int preset);
int Sound_Platform_UsesXAudio2();

int SoundBuffer_Platform_Create(SOUNDBUFFER *buffer, int dataBytes, const WAVEFORMATEX *format,
                                SOUNDBUFFER *source, int is3D);
int SoundBuffer_Platform_Init3D(SOUNDBUFFER *buffer, SOUNDBUFFER *source, int is3D);
int SoundBuffer_Platform_Release(SOUNDBUFFER *buffer);
int SoundBuffer_Platform_Play(SOUNDBUFFER *buffer, int loop);
int SoundBuffer_Platform_Stop(SOUNDBUFFER *buffer, int effectFlag);
int SoundBuffer_Platform_IsPlaying(SOUNDBUFFER *buffer);
int SoundBuffer_Platform_GetPosition(SOUNDBUFFER *buffer, uint32_t *playBytes, uint32_t *writeBytes);
int SoundBuffer_Platform_SetPosition(SOUNDBUFFER *buffer, uint32_t byteOffset);
int SoundBuffer_Platform_RingAheadHz();
int SoundBuffer_Platform_GetFrequency(SOUNDBUFFER *buffer, uint32_t *hz);
int SoundBuffer_Platform_SetFrequency(SOUNDBUFFER *buffer, uint32_t hz);
int SoundBuffer_Platform_Lock(SOUNDBUFFER *buffer, uint32_t byteOffset, uint32_t byteSize, void **pointer1,
                              uint32_t *size1, void **pointer2, uint32_t *size2);
int SoundBuffer_Platform_Unlock(SOUNDBUFFER *buffer, void *pointer1, uint32_t size1, void *pointer2,
                                uint32_t size2);
int SoundBuffer_Platform_ApplyVolumePan(SOUNDBUFFER *buffer);
int SoundBuffer_Platform_Refresh3D(SOUNDBUFFER *buffer);
int SoundBuffer_Platform_Set3DPosition(SOUNDBUFFER *buffer, const VECTOR3F *position);
int SoundBuffer_Platform_Set3DVelocity(SOUNDBUFFER *buffer, const VECTOR3F *velocity);
int SoundBuffer_Platform_Set3DRadius(SOUNDBUFFER *buffer, float radius);
int SoundBuffer_Platform_HasVoice(SOUNDBUFFER *buffer);
int SoundBuffer_Platform_CycleProcess(SOUNDBUFFER *buffer);
