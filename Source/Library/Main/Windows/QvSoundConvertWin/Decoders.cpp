// The Windows decoders' entry points for the front end. No Windows decoder is built yet: a stream
// that the WAVE, Vorbis and Opus decoders decline is declined here too.
#include "../QvSoundConvertWin.h"

int SoundConvert_Platform_Startup() { return 0; }
int SoundConvert_Platform_Shutdown() { return 0; }
int SoundConvert_Platform_Setup(SOUND_CONVERT_STATE *, int) { return -1; }
int SoundConvert_Platform_DecodeStep(SOUND_CONVERT_STATE *) { return -1; }
int SoundConvert_Platform_Seek(SOUND_CONVERT_STATE *, int64_t) { return -1; }
int64_t SoundConvert_Platform_OutputSize(SOUND_CONVERT_STATE *) { return 0; }
int SoundConvert_Platform_Terminate(SOUND_CONVERT_STATE *) { return 0; }
