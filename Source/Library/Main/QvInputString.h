// Text input: the ring of typed characters that the window procedure fills, the IME's composition
// and candidate list, and key-input records that edit a line of text from the ring each frame.
// The IME and Text Services Framework half lives in Windows/QvInputStringWin.
// The composition and the candidates are drawn by QvInputStringDraw.cpp.
#pragma once

#include <windows.h>

#include <imm.h>

#include <cstdint>

constexpr int QV_INPUT_CHAR_RING_UNITS = 1025;
constexpr int QV_IME_STRING_UNITS = 1025;
constexpr int QV_IME_STRING_MAX_BYTES = 1024;  // what the IME may write into a composition buffer
constexpr int QV_IME_CLAUSE_BYTES = 4096;
constexpr int QV_IME_ATTRIBUTE_BYTES = 1024;
constexpr int QV_KEY_INPUT_MAX = 256;
constexpr int QV_CANDIDATE_LIST_HEADER_BYTES = 24;  // size, style, count, selection, page start, page size
constexpr int QV_INPUT_DRAW_COLORS = 23;  // the QV_INPUTCOLOR_* items

// The control codes that stand for editing keys in the ring (the window procedure stocks them).
constexpr wchar_t QV_CTRL_COPY = 3;
constexpr wchar_t QV_CTRL_BACKSPACE = 8;
constexpr wchar_t QV_CTRL_TAB = 9;
constexpr wchar_t QV_CTRL_ENTER = 13;
constexpr wchar_t QV_CTRL_DELETE = 0x10;
constexpr wchar_t QV_CTRL_PASTE = 22;
constexpr wchar_t QV_CTRL_CUT = 24;
constexpr wchar_t QV_CTRL_ESCAPE = 27;
constexpr wchar_t QV_CTRL_RIGHT = 0x1C;
constexpr wchar_t QV_CTRL_LEFT = 0x1D;
constexpr wchar_t QV_CTRL_UP = 0x1E;
constexpr wchar_t QV_CTRL_DOWN = 0x1F;
constexpr wchar_t QV_CTRL_HOME = 0x1A;
constexpr wchar_t QV_CTRL_END = 0x19;

struct KEY_INPUT_RECORD {
    int Used;
    int CheckValue;
    int Ended;
    int Cancelled;
    int Length;                 // UTF-16 units
    int MaxLength;              // bytes in the narrow char code
    int SelectStart, SelectEnd; // -1 when there is no selection
    int FirstVisible;
    int Cursor;
    wchar_t *Text;              // TextCapacity units, terminated
    int CancelAllowed;
    int SingleByteOnly;
    int NumericOnly;
    int DoubleByteOnly;
    int MultiLine;
    int TextCapacity;           // units of Text, terminator included
};

class QV_UIElementSink;
struct ITfThreadMgrEx;

struct INPUT_STRING_STATE {
    wchar_t Ring[QV_INPUT_CHAR_RING_UNITS];
    int ReadIndex;
    int WriteIndex;
    int SuppressInput;  // key and character messages are not stocked (Windows 10 and later)
    // Set by the composition messages, cleared by the per-frame step: characters that came through
    // the IME also arrive as character messages on Windows 10, which then drops them.
    int ImeInput;

    int Composing;
    int CompositionCursor;  // in characters; a surrogate pair counts one
    wchar_t Composition[QV_IME_STRING_UNITS];
    wchar_t SavedComposition[QV_IME_STRING_UNITS];
    CANDIDATELIST *CandidateList;  // null when there is none
    int CandidateListSize;

    // These four survive a restart.
    int UseIme;           // the application's IME-use setting
    int ImeEnabled;       // the state last applied to the window
    int TsfOff;           // the application's setting
    HIMC SavedContext;    // the window's input context, kept while the IME is off

    int KeyInputImeRequest;
    int ImeOpen;
    int CompositionFitKeyInput;  // the composition is cut to the room left in the active key input
    int CompositionMaxBytes;     // 0: no limit of its own
    int RestoreRequested;
    unsigned char ClauseInfo[QV_IME_CLAUSE_BYTES];
    int ClauseCount;
    unsigned char AttributeInfo[QV_IME_ATTRIBUTE_BYTES];
    int AttributeCount;
    int ActiveKeyInput;   // -1 when none
    int OverflowRefused;  // a full key input refuses characters instead of dropping its last ones
    uint32_t DrawColors[QV_INPUT_DRAW_COLORS];  // 0xRRGGBB by QV_INPUTCOLOR_* item
    int DrawColorsSet;                          // 0 until the defaults or the application's are in
    KEY_INPUT_RECORD KeyInputs[QV_KEY_INPUT_MAX];
    int KeyInputCheckCounter;

    ITfThreadMgrEx *ThreadManager;  // null when the Text Services Framework is not used
    QV_UIElementSink *Sink;
    int OpenCandidateElements;
    DWORD SinkCookie;
    int NotifyGuard;
};

extern INPUT_STRING_STATE InputString;

// ---- The character ring ----
// 0, or -1 when the ring is full and the unit is dropped.
int InputString_StockChar(wchar_t unit);
// The units of the next character (1, or 2 for a surrogate pair) copied to out; 0 when the ring is
// empty or a high surrogate still waits for its partner. With consume 0 the ring stays as it is.
int InputString_GetChar(wchar_t out[2], int consume);
int InputString_IsRingFull();
// Characters within the first units of the text (a surrogate pair counts one; stops at the terminator).
int InputString_CountChars(const wchar_t *text, int units);

// ---- Start, end and the per-frame step ----
int InputString_Initialize();
int InputString_Terminate();
// Runs the IME restore sequence when asked for, keeps the composition within its limits, then edits
// the active key input with the characters of the ring. -1 when the active handle is not valid.
int InputString_ProcessFrame();
// The pump's text-input step: InputString_ProcessFrame with the pump's text-input guard set, so that
// a pump entered from inside it (the clipboard, the IME) returns at once.
int InputString_PumpStep();

// ---- Key-input records ----
// The record of a valid handle, else null.
KEY_INPUT_RECORD *InputString_GetKeyInput(int handle);
int InputString_DeleteSelection(KEY_INPUT_RECORD *record);
int InputString_DeleteAllKeyInputs();
// Applies one character or control code to the record, as the per-frame step does.
void InputString_ApplyChar(KEY_INPUT_RECORD *record, const wchar_t units[2], int count);
// Bytes the text takes in the narrow char code.
int InputString_NarrowLength(const wchar_t *text, int units);

// ---- Drawing (QvInputStringDraw.cpp) ----
// The default colours of the key-input and composition drawing, unless colours are in already.
void InputString_EnsureDrawColors();

// ---- The IME and the Text Services Framework (Windows/QvInputStringWin) ----
LRESULT InputString_HandleImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void InputString_RefreshImeState(int force);
// The window became active: the composition is set up again next frame when the IME is on and open.
void InputString_OnActivate();
// The window's start: the IME for the window on by the IME-use setting, else off unless the window
// starts minimised.
void InputString_ApplyWindowIme(HWND window, int minimisedAtStart);
void InputString_ClearImeData();
void InputString_RunRestoreSequence();
void InputString_LimitComposition();
// The active key input's text from the ring no longer reaches the IME: the IME request follows it.
void InputString_UpdateKeyInputImeRequest();
// Clipboard: the text as CF_UNICODETEXT; reading appends the clipboard's units to the ring.
int InputString_CopyToClipboard(const wchar_t *text, int units);
int InputString_PasteFromClipboard(int multiLine);
