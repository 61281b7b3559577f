// The Windows sound decoders: ACM (with MP3), Media Foundation and DirectShow. Files in the
// QvSoundConvertWin folder; the front end reaches them through the SoundConvert_Platform_ functions.
#pragma once

#include "../QvSoundConvert.h"
