// The DirectShow decoder declines every stream until its filter graph is built.
#include "../QvSoundConvertWin.h"
int SoundConvert_DShowOpen(SOUND_CONVERT_STATE *) { return -1; }
int SoundConvert_DShowDecodeStep(SOUND_CONVERT_STATE *) { return -1; }
int SoundConvert_DShowSeek(SOUND_CONVERT_STATE *, int64_t) { return 0; }
int64_t SoundConvert_DShowOutputSize(SOUND_CONVERT_STATE *) { return 0; }
int SoundConvert_DShowClose(SOUND_CONVERT_STATE *) { return 0; }
