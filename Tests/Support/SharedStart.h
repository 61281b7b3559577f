// One library start shared by the cases of a fixture. A start and end costs seconds under Wine (the
// window, the Direct3D device and its first present), a drawing case milliseconds: cases that start
// the library only to draw and read back call StartSharedLibrary where they started it and
// KeepSharedLibrary where they ended it. The next case of the same fixture then finds the library
// running, with the draw state and the screens as a fresh start leaves them.
//
// The library is ended, so that the next case starts it afresh,
//  - after a case that failed (one fault cannot spread into the cases after it),
//  - after a case that ended or restarted it, or left another screen mode,
//  - for a case that asks for other start switches (sound, input, graphics, the back end),
//  - before a case of another fixture, unless both fixtures name the same start settings in their
//    SetUpTestSuite (ShareStartAcrossFixtures): other settings, or no library at all, may be wanted,
//  - for a case that asks for a start of its own (StartSharedLibrary(true)): anything that reads the
//    start's log or counts what a start made. Cases whose fixture or name speaks of start-up, a restart,
//    rebuild, restore or shutdown get one without asking.
// The settings a fixture makes before the start are made before every case as before: made again on
// the running library they are the same values and change nothing.
#pragma once

#include "Quvel.h"
#include "QvGraphics.h"
#include "QvHandle.h"
#include "Windows/QvSystemWin.h"
#include "Windows/QvWindow.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

struct SHARED_START {
    bool Running = false;  // the library now running is the shared start
    bool OwnStart = false; // the current case asked for a start of its own
    HWND Window = nullptr;
    int Width = 0, Height = 0, Bits = 0, FullScreen = 0;
    int StartFlags = 0;        // the start switches it was made with (see StartFlags)
    std::string Settings;      // what the running shared start was made with ("" for one fixture's)
    std::string SuiteSettings; // what the running fixture's cases start with ("" when unnamed)
    unsigned Starts = 0;       // shared starts made so far: a fixture notes what its start looked like
    // Set by a fixture whose settings outlive its cases while the start runs on: called once the
    // shared start has ended between cases, to put those settings back.
    void (*AfterEnd)() = nullptr;
};

inline SHARED_START &SharedStart()
{
    static SHARED_START state;
    return state;
}

inline int GraphKeptUntilEnd(HANDLE_INFO *record) { return reinterpret_cast<GRAPH_RECORD *>(record)->KeepUntilEnd; }

// Back to what System_Initialize leaves: no graph but the library's own (a case may leave some), the
// default draw state and transparent colour (which the draw state's reset keeps), the back screen
// cleared, the front screen selected. A start without graphics has none of these.
inline void ResetLibraryForNextCase()
{
    if (!GraphicsState.Initialized) return;
    Handle_DeleteAll(QV_HANDLETYPE_GRAPH, GraphKeptUntilEnd);
    SetColorKey(0, 0, 0);
    Graphics_ResetDrawState();
    SelectDrawScreen(QV_SCREEN_BACK);
    FillDrawScreenBackground(nullptr);
    SelectDrawScreen(QV_SCREEN_FRONT);
}

// Ends the library when the shared start (or a case's own start) is running.
inline void EndSharedLibrary()
{
    SHARED_START &shared = SharedStart();
    if (shared.Running || shared.OwnStart) Quvel_Terminate();
    shared.Running = shared.OwnStart = false;
}

// Ends the library between cases, and puts back the settings its fixture left for it.
inline void EndSharedLibraryBetweenCases()
{
    EndSharedLibrary();
    SHARED_START &shared = SharedStart();
    if (void (*afterEnd)() = shared.AfterEnd) {
        shared.AfterEnd = nullptr;
        afterEnd();
    }
}

// Cases whose fixture or name holds one of these test what a start, an end or a rebuild does.
inline constexpr std::initializer_list<const char *> kOwnStartWords = {
    "Startup", "StartUp", "Restart", "Rebuild", "Rebuilds", "Restore", "Shutdown", "Leak", "Leaks"};

// Whether the running case's fixture or name holds one of the words as a whole word of its camel
// case ("Restore" is found in "ARestoreBringsItBack", not in "InvertTwiceRestores").
inline bool CurrentCaseMentions(std::initializer_list<const char *> words)
{
    const ::testing::TestInfo *info = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!info) return false;
    for (const char *name : {info->test_suite_name(), info->name()})
        for (const char *word : words)
            for (const char *at = std::strstr(name, word); at; at = std::strstr(at + 1, word)) {
                const char next = at[std::strlen(word)];
                if (next == 0 || (next >= 'A' && next <= 'Z') || (next >= '0' && next <= '9')) return true;
            }
    return false;
}

namespace shared_start_detail {

// The switches made before a start that a running library does not follow any more.
inline int StartFlags()
{
    return (System.WindowlessMode ? 1 : 0) | (System.InputDisabled ? 2 : 0) | (System.SoundDisabled ? 4 : 0) |
           (System.GraphicsDisabled ? 8 : 0) | (GraphicsPlatform.Direct3D9Only ? 16 : 0);
}

inline bool ScreenAsStarted(const SHARED_START &shared)
{
    int width = 0, height = 0;
    GetScreenResolution(&width, &height);
    return width == shared.Width && height == shared.Height && GetScreenBitDepth() == shared.Bits &&
           IsFullScreenMode() == shared.FullScreen;
}

// Ends the shared start before a case of a fixture that does not share it, after an unnamed
// fixture's cases and, at the latest, before the program ends.
class SharedStartEnd : public ::testing::EmptyTestEventListener {
    void OnTestSuiteStart(const ::testing::TestSuite &) override { SharedStart().SuiteSettings.clear(); }
    // Before the fixture is made, so that what it notes before its start sees no shared start.
    void OnTestStart(const ::testing::TestInfo &) override
    {
        const SHARED_START &shared = SharedStart();
        if (shared.SuiteSettings != shared.Settings || CurrentCaseMentions(kOwnStartWords))
            EndSharedLibraryBetweenCases();
    }
    void OnTestSuiteEnd(const ::testing::TestSuite &) override
    {
        if (SharedStart().SuiteSettings.empty()) EndSharedLibraryBetweenCases();
    }
    void OnTestProgramEnd(const ::testing::UnitTest &) override { EndSharedLibraryBetweenCases(); }
};

inline bool RegisterSharedStartEnd()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new SharedStartEnd);
    return true;
}

inline const bool SharedStartEndRegistered = RegisterSharedStartEnd();

} // namespace shared_start_detail

// Called from a fixture's SetUpTestSuite: its cases start with the settings so named, and take over a
// start that another fixture's cases made with the same.
inline void ShareStartAcrossFixtures(const char *settings) { SharedStart().SuiteSettings = settings; }

// In place of Quvel_Initialize in a fixture's SetUp: starts the library, or takes over the running
// shared start. ownStart ends a shared start and makes a fresh one that KeepSharedLibrary ends again.
// Returns what Quvel_Initialize returns.
inline int StartSharedLibrary(bool ownStart = false)
{
    ownStart = ownStart || CurrentCaseMentions(kOwnStartWords);
    SHARED_START &shared = SharedStart();
    if (shared.Running && !ownStart && System.Initialized && GetMainWindowHandle() == shared.Window &&
        shared.StartFlags == shared_start_detail::StartFlags() && shared_start_detail::ScreenAsStarted(shared))
        return 0;
    EndSharedLibrary();
    // A library some other code started and left running is not ours to end or share.
    const bool startsHere = !System.Initialized;
    const int result = Quvel_Initialize();
    if (result != 0 || !startsHere) return result;
    shared.OwnStart = ownStart;
    shared.Running = !ownStart;
    shared.Starts += !ownStart;
    shared.Settings = shared.SuiteSettings;
    shared.StartFlags = shared_start_detail::StartFlags();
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
    ResetLibraryForNextCase();
}

// After KeepSharedLibrary in a fixture's TearDown, for the settings the fixture made before its start
// that a running library must keep: reset now when the library has ended, else when the shared start
// that runs on ends between cases.
inline void ResetSettingsAfterEnd(void (*reset)())
{
    SHARED_START &shared = SharedStart();
    if (System.Initialized) {
        shared.AfterEnd = reset;
        return;
    }
    void (*pending)() = shared.AfterEnd;
    shared.AfterEnd = nullptr;
    if (pending && pending != reset) pending();
    reset();
}
