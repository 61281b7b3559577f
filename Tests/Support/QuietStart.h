// Suites that test drawing start the library without its sound output: opening the output and its
// thread is a good part of every start under Wine, and these tests never play a sound. The setting is
// the library's own start-up switch and stays set for the rest of the test program.
#pragma once

#include "Windows/QvSystemWin.h"

inline void LeaveSoundOutOfNextStart() { System.SoundDisabled = 1; }
