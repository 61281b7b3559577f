// The Windows sound decoders: ACM (with MP3), Media Foundation and DirectShow. Files in the
// QvSoundConvertWin folder; the front end reaches them through the SoundConvert_Platform_ functions.
#pragma once

#include "../QvSoundConvert.h"

#include <windows.h>
#include <mmreg.h>
#include <msacm.h>

// The ACM entry points, taken from msacm32.dll at start-up.
struct ACM_FUNCTIONS {
    HMODULE Module;
    decltype(&::acmFormatSuggest) acmFormatSuggest;
    decltype(&::acmStreamOpen) acmStreamOpen;
    decltype(&::acmStreamClose) acmStreamClose;
    decltype(&::acmMetrics) acmMetrics;
    decltype(&::acmStreamPrepareHeader) acmStreamPrepareHeader;
    decltype(&::acmStreamConvert) acmStreamConvert;
    decltype(&::acmStreamUnprepareHeader) acmStreamUnprepareHeader;
    decltype(&::acmStreamSize) acmStreamSize;
};

extern ACM_FUNCTIONS Acm;

struct MP3_FRAME_INFO {
    uint8_t LayerIndex;    // 0 Layer I, 1 Layer II, 2 Layer III
    uint8_t VersionIndex;  // 0 MPEG-1, 1 MPEG-2, 2 MPEG-2.5
    uint8_t BitRateIndex;
    uint8_t SampleRateIndex;
    uint8_t Padding;
    uint8_t Channels;
    int32_t SampleRate;
    int32_t BitRate;       // kbit/s
    int32_t FrameLength;   // bytes, header included
    int32_t SamplesPerFrame;
};

// 0, -1 for a reserved version or layer, bit-rate index 15 or sample-rate index 3, -2 without sync.
int SoundConvert_ParseMp3FrameHeader(const uint8_t header[4], MP3_FRAME_INFO *info);
int SoundConvert_AcmWaveOpen(SOUND_CONVERT_STATE *state);
int SoundConvert_Mp3Open(SOUND_CONVERT_STATE *state);
int SoundConvert_AcmDecodeStep(SOUND_CONVERT_STATE *state);
int SoundConvert_AcmSeek(SOUND_CONVERT_STATE *state, int64_t sample);
int64_t SoundConvert_AcmOutputSize(SOUND_CONVERT_STATE *state);
int SoundConvert_AcmClose(SOUND_CONVERT_STATE *state);
