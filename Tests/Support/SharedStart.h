// One library start shared by the cases of a fixture. A start and end costs seconds under Wine (the
// window, the Direct3D device and its first present), a drawing case milliseconds: cases that start
// the library only to draw and read back call StartSharedLibrary where they started it and
// KeepSharedLibrary where they ended it. The next case of the same fixture then finds the library
// running, with the draw state and the screens as a fresh start leaves them.
//
// The library is ended, so that the next case starts it afresh,
//  - after a case that failed (one fault cannot spread into the cases after it),
//  - after a case that ended or restarted it, or left another screen mode,
//  - at the end of the fixture's cases (the next fixture's start settings may differ),
//  - for a case that asks for a start of its own (StartSharedLibrary(true)): start-up, shutdown and
//    anything that reads the start's log or counts what a start made.
// The settings a fixture makes before the start are made before every case as before: made again on
// the running library they are the same values and change nothing.
#pragma once

#include "Quvel.h"
#include "QvGraphics.h"
#include "Windows/QvSystemWin.h"
#include "Windows/QvWindow.h"

#include <gtest/gtest.h>

struct SHARED_START {
    bool Running = false;  // the library now running is the shared start
    bool OwnStart = false; // the current case asked for a start of its own
    HWND Window = nullptr;
    int Width = 0, Height = 0, Bits = 0, FullScreen = 0;
};

inline SHARED_START &SharedStart()
{
    static SHARED_START state;
    return state;
}

// Ends the library when the shared start (or a case's own start) is running.
inline void EndSharedLibrary()
{
    SHARED_START &shared = SharedStart();
    if (shared.Running || shared.OwnStart) Quvel_Terminate();
    shared.Running = shared.OwnStart = false;
}

namespace shared_start_detail {

// Back to what System_Initialize leaves: the default draw state, the back screen cleared, the front
// screen selected.
inline void ResetDrawState()
{
    Graphics_ResetDrawState();
    SelectDrawScreen(QV_SCREEN_BACK);
    FillDrawScreenBackground(nullptr);
    SelectDrawScreen(QV_SCREEN_FRONT);
}

inline bool ScreenAsStarted(const SHARED_START &shared)
{
    int width = 0, height = 0;
    GetScreenResolution(&width, &height);
    return width == shared.Width && height == shared.Height && GetScreenBitDepth() == shared.Bits &&
           IsFullScreenMode() == shared.FullScreen;
}

// Ends the shared start after each fixture's cases and, at the latest, before the program ends.
class SharedStartEnd : public ::testing::EmptyTestEventListener {
    void OnTestSuiteEnd(const ::testing::TestSuite &) override { EndSharedLibrary(); }
    void OnTestProgramEnd(const ::testing::UnitTest &) override { EndSharedLibrary(); }
};

inline bool RegisterSharedStartEnd()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new SharedStartEnd);
    return true;
}

inline const bool SharedStartEndRegistered = RegisterSharedStartEnd();

} // namespace shared_start_detail

// In place of Quvel_Initialize in a fixture's SetUp: starts the library, or takes over the running
// shared start. ownStart ends a shared start and makes a fresh one that KeepSharedLibrary ends again.
// Returns what Quvel_Initialize returns.
inline int StartSharedLibrary(bool ownStart = false)
{
    SHARED_START &shared = SharedStart();
    if (shared.Running && !ownStart && System.Initialized && GetMainWindowHandle() == shared.Window &&
        shared_start_detail::ScreenAsStarted(shared))
        return 0;
    EndSharedLibrary();
    // A library some other code started and left running is not ours to end or share.
    const bool startsHere = !System.Initialized;
    const int result = Quvel_Initialize();
    if (result != 0 || !startsHere) return result;
    shared.OwnStart = ownStart;
    shared.Running = !ownStart;
    shared.Window = GetMainWindowHandle();
    GetScreenResolution(&shared.Width, &shared.Height);
    shared.Bits = GetScreenBitDepth();
    shared.FullScreen = IsFullScreenMode();
    return 0;
}

// In place of Quvel_Terminate in a fixture's TearDown: leaves the shared start running for the next
// case, reset to a fresh start's draw state, or ends the library where the next case must start anew.
inline void KeepSharedLibrary()
{
    SHARED_START &shared = SharedStart();
    const bool keep = shared.Running && !::testing::Test::HasFailure() && System.Initialized &&
                      GetMainWindowHandle() == shared.Window && shared_start_detail::ScreenAsStarted(shared);
    if (!keep) {
        // A library the case started and left running is ended as the fixture's end did before.
        if (!shared.Running && !shared.OwnStart) Quvel_Terminate();
        EndSharedLibrary();
        return;
    }
    shared_start_detail::ResetDrawState();
}
