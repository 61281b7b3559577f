// Suites that test drawing start the library without its sound output: opening the output and its
// thread is a good part of every start under Wine, and these tests never play a sound. The setting is
// the library's own start-up switch; a fixture that leaves sound out lets it back in at its end, so
// that later cases that play sound (movies' sound tracks) find it on.
#pragma once

#include "Windows/QvSystemWin.h"

inline void LeaveSoundOutOfNextStart() { System.SoundDisabled = 1; }
inline void LetSoundBackIn() { System.SoundDisabled = 0; }
