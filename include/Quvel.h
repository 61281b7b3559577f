// Quvel: a game library for Windows. This header is the whole public interface: every function,
// constant and record an application uses. Functions return 0 on success and -1 on failure, or a
// handle (a non-negative integer) and -1 on failure.
// Setters that take a handle take the value first and the handle last
// (SetSoundHandleVolume(volume, handle), SetFontSpacing(spacing, handle)); calls about one object
// otherwise take its handle where their comment shows it.
#pragma once

#include <stdint.h>

// ---- Log ----
// Switches the log file "Log.txt" (and the debugger output) on (non-zero) or off (0). May be called
// before the library starts; an application that wants no log file calls SetLogOutput(0) first.
// The log is on by default and is written in the program's working folder as little-endian UTF-16
// text with a byte order mark; the library's own messages in it are in Japanese. A drawing, screen,
// graph, filter, font or sound call made while the library is not running, or given a graph, font or
// sound handle that is not valid, writes a line that names the call (and the handle); a line that is
// among the last 64 of these is not written again (a call failing in every frame leaves one).
int SetLogOutput(int on);

// ---- Random numbers ----
// A uniform random integer from 0 to max inclusive (max = -1 gives 0; a negative max gives values
// from max + 1 to 0).
int GetRandomInt(int max);

// ---- Start-up and shutdown ----
// Starts the library: the window, graphics, sound, input and the loading threads. A start without
// settings opens full screen (ChangeWindowMode(1) before it for a window) at 640 x 480 in 16-bit
// colour (SetScreenMode), with Direct3D 11 where it can. Drawing then goes to the front screen,
// QV_SCREEN_FRONT, shown every 32 ms as it is drawn; a game that draws whole frames calls
// SelectDrawScreen(QV_SCREEN_BACK) once and PresentScreen() after each frame. 0 at once when
// already started; -1 on failure (the log says which step failed).
int Quvel_Initialize();
// Ends everything Quvel_Initialize started. 0; does nothing when the library is not running. The
// run's Log.txt is left as it ends: the failing calls whose lines SetLogOutput describes write none
// afterwards (a line would begin a new file over it), and the next Quvel_Initialize begins a new one.
// A game may leave this to the end of its process: when main (or WinMain) returns, or exit is called
// on the thread that started the library, while the library runs, the library ends there as
// Quvel_Terminate ends it (its log says so), with every handle the game has not deleted (the movies
// its graphs show, its sounds and fonts among them), and the process ends with main's code. A process
// ended without its exit functions (ExitProcess, TerminateProcess, _exit, abort), or by exit on
// another thread, leaves the library running, and the system's movie and sound players it holds may
// then crash the process as it ends.
int Quvel_Terminate();

// ---- Per frame ----
// Handles the window's pending messages and runs the library's per-frame work. Returns 0, or -1 once
// the window has been closed (and on every later call). While the window is inactive and running in
// the background is off, it waits until the window is active again.
int PumpMessages();
// Waits the given milliseconds, handling messages meanwhile; the last 4 ms are spun for exactness.
int WaitForMilliseconds(int milliseconds);

// ---- Window ----
// 1 windowed, 0 full screen. Before start-up it only chooses the starting mode. A switch after
// start-up (and one the user makes under SetUserModeToggle) restarts graphics as SetScreenMode does:
// every graph and font handle made before it is deleted, render targets and divided pieces included
// (nothing is refilled, unlike after a device rebuild), and the draw screen is QV_SCREEN_FRONT again
// with the draw settings at their defaults (blend mode, draw bright colour, draw area, sampling mode,
// SetUseTransparentColor). The game then loads its graphs, makes its fonts and render targets again
// and selects its draw screen again (QV_SCREEN_BACK for whole frames); the mode-change callback is
// the place for it after a switch by the user. Sounds, the transparent colour, the other settings of
// graphs made from then on and the default font's settings stay. The mode it has already: 0, no change.
int ChangeWindowMode(int windowed);
// Windowed style 0 to 11 (0 default: caption, system menu and minimise box).
int SetWindowStyleMode(int mode);
// The window title (also the window class name when set before start-up); "Quvel" when empty.
int SetWindowTitle(const wchar_t *title);
// The windowed client area's size in pixels; the screen is stretched to it. -1 for a size below 1.
int SetWindowClientSize(int width, int height);
// Limits for sizing the window by its frame; 0 x 0 removes the limit.
int SetWindowMinClientSize(int width, int height);
int SetWindowMaxClientSize(int width, int height);
// Non-zero: the user may size the windowed window by its frame (the screen's aspect ratio is kept).
int SetWindowSizable(int on);
// The windowed window's top-left corner in screen coordinates, in place of the centred one.
int SetWindowPosition(int x, int y);
// Sees every message of the main window before the library; setting *consumed to 1 makes its result
// the window's answer and the library skips the message. Null removes the hook.
typedef intptr_t (*QV_MESSAGE_HOOK)(void *window, unsigned int message, uintptr_t wParam, intptr_t lParam,
                                    int *consumed);
int SetWindowMessageHook(QV_MESSAGE_HOOK hook);
// Called with 1 when the window becomes active and 0 when it stops being active (a menu or a drag of
// the frame counts as inactive). Null removes the callback.
typedef void (*QV_ACTIVATE_CALLBACK)(int active, void *data);
int SetWindowActivateCallback(QV_ACTIVATE_CALLBACK callback, void *data);
// A modeless dialog (a window handle) whose keyboard messages the message loop hands to it; null
// removes it.
int SetDialogWindow(void *dialog);
// An accelerator table (a handle) whose keys the message loop turns into WM_COMMAND messages for the
// main window; null removes it.
int SetAcceleratorTable(void *accelerators);
// Called when the system ends the session, while the reason text holds the shutdown so that the
// application can save its work. Null removes the callback.
typedef void (*QV_END_SESSION_CALLBACK)(void *data);
int SetEndSessionCallback(QV_END_SESSION_CALLBACK callback, void *data, const wchar_t *reason);
// Non-zero: the program keeps running while its window is inactive.
int SetRunInBackground(int on);
// Non-zero: a second instance of the program may start while one is running.
int SetSecondInstanceAllowed(int allowed);
// The class icon of the library's window: a resource id of the program (0: the system's application
// icon), or an icon handle, which takes precedence. Used when the window is created.
int SetWindowIcon(int resourceId);
int SetWindowIconHandle(void *icon);
// The window's place among the others whenever the library places it: 0 top (default), 1 bottom,
// 2 top, 3 top-most.
int SetWindowZOrder(int mode);
// Non-zero: placing the window does not activate it.
int SetWindowNoActivate(int on);
// Non-zero: the window starts hidden, or minimised.
int SetWindowHiddenAtStart(int on);
int SetWindowMinimisedAtStart(int on);
// Non-zero: Alt+Enter and the maximise button switch between windowed and full-screen mode; the
// callback runs after each such switch.
int SetUserModeToggle(int on);
typedef void (*QV_MODE_CHANGE_CALLBACK)(void *data);
int SetModeChangeCallback(QV_MODE_CHANGE_CALLBACK callback, void *data);
// Non-zero: while the window is active the cursor cannot leave its client area.
int SetClipCursor(int on);
// The windowed client area as a multiple of the screen size (y <= 0 takes x). -1 for x <= 0.
int SetWindowScaleRate(double x, double y);
// Non-zero: the window's end posts no quit message to the thread (PumpMessages still returns -1).
int SetWindowNoQuitMessage(int on);
// Non-zero: closing the window (its close button, Alt+F4) only records the request; the application
// ends the library itself.
int SetApplicationHandlesClose(int on);
// Non-zero: the maximise command leaves the window as it is and only records the request, which
// GetMaximiseRequest returns (1) and clears.
int SetMaximiseSwallow(int on);
int GetMaximiseRequest();
// Characters repeated within this many milliseconds are taken once (default 40; on = 0 restores it).
int SetCharRepeatWindow(int on, int milliseconds);
// Further windows of this program whose messages the message loop also serves (at most 32).
int AddExtraWindow(void *window);
int RemoveExtraWindow(void *window);

// ---- Settings made before start-up (-1 while the library runs) ----
// Non-zero: the library makes no window and runs no message loop.
int SetWindowlessMode(int on);
// Non-zero: input is not started.
int SetInputDisabled(int on);
// The application's own window (of this program) in place of the library's: the library sees its
// messages and leaves creating, sizing, dispatching and destroying it to the application. Null
// returns to the library's window. The child window, when given, is the one drawn into.
int SetUserWindow(void *window);
int SetUserChildWindow(void *window);

// ---- Input ----
// 1 while the key with that keyboard scan code (a QV_KEY_ value below) is down, else 0; 0 for a code
// outside 0-255. The keyboard is read at most once a millisecond, on the thread that started the
// library. The first call before input runs starts it and answers 0.
int IsKeyDown(int scanCode);
// The keys' scan codes (the keyboard state holds these and no others; the punctuation keys are named
// by what they carry on the Japanese layout). Enter reads as both QV_KEY_RETURN and QV_KEY_NUMPADENTER.
#define QV_KEY_ESCAPE 0x01
#define QV_KEY_1 0x02
#define QV_KEY_2 0x03
#define QV_KEY_3 0x04
#define QV_KEY_4 0x05
#define QV_KEY_5 0x06
#define QV_KEY_6 0x07
#define QV_KEY_7 0x08
#define QV_KEY_8 0x09
#define QV_KEY_9 0x0A
#define QV_KEY_0 0x0B
#define QV_KEY_MINUS 0x0C
#define QV_KEY_BACK 0x0E       // Backspace
#define QV_KEY_TAB 0x0F
#define QV_KEY_Q 0x10
#define QV_KEY_W 0x11
#define QV_KEY_E 0x12
#define QV_KEY_R 0x13
#define QV_KEY_T 0x14
#define QV_KEY_Y 0x15
#define QV_KEY_U 0x16
#define QV_KEY_I 0x17
#define QV_KEY_O 0x18
#define QV_KEY_P 0x19
#define QV_KEY_LBRACKET 0x1A   // [
#define QV_KEY_RBRACKET 0x1B   // ]
#define QV_KEY_RETURN 0x1C     // Enter
#define QV_KEY_LCONTROL 0x1D
#define QV_KEY_A 0x1E
#define QV_KEY_S 0x1F
#define QV_KEY_D 0x20
#define QV_KEY_F 0x21
#define QV_KEY_G 0x22
#define QV_KEY_H 0x23
#define QV_KEY_J 0x24
#define QV_KEY_K 0x25
#define QV_KEY_L 0x26
#define QV_KEY_SEMICOLON 0x27  // ;
#define QV_KEY_LSHIFT 0x2A
#define QV_KEY_BACKSLASH 0x2B  // the \ and _ key
#define QV_KEY_Z 0x2C
#define QV_KEY_X 0x2D
#define QV_KEY_C 0x2E
#define QV_KEY_V 0x2F
#define QV_KEY_B 0x30
#define QV_KEY_N 0x31
#define QV_KEY_M 0x32
#define QV_KEY_COMMA 0x33
#define QV_KEY_PERIOD 0x34
#define QV_KEY_SLASH 0x35
#define QV_KEY_RSHIFT 0x36
#define QV_KEY_MULTIPLY 0x37   // * on the numeric keypad
#define QV_KEY_LALT 0x38
#define QV_KEY_SPACE 0x39
#define QV_KEY_CAPSLOCK 0x3A
#define QV_KEY_F1 0x3B
#define QV_KEY_F2 0x3C
#define QV_KEY_F3 0x3D
#define QV_KEY_F4 0x3E
#define QV_KEY_F5 0x3F
#define QV_KEY_F6 0x40
#define QV_KEY_F7 0x41
#define QV_KEY_F8 0x42
#define QV_KEY_F9 0x43
#define QV_KEY_F10 0x44
#define QV_KEY_NUMLOCK 0x45
#define QV_KEY_SCROLL 0x46     // Scroll Lock
#define QV_KEY_NUMPAD7 0x47
#define QV_KEY_NUMPAD8 0x48
#define QV_KEY_NUMPAD9 0x49
#define QV_KEY_SUBTRACT 0x4A   // - on the numeric keypad
#define QV_KEY_NUMPAD4 0x4B
#define QV_KEY_NUMPAD5 0x4C
#define QV_KEY_NUMPAD6 0x4D
#define QV_KEY_ADD 0x4E        // + on the numeric keypad
#define QV_KEY_NUMPAD1 0x4F
#define QV_KEY_NUMPAD2 0x50
#define QV_KEY_NUMPAD3 0x51
#define QV_KEY_NUMPAD0 0x52
#define QV_KEY_DECIMAL 0x53    // . on the numeric keypad
#define QV_KEY_F11 0x57
#define QV_KEY_F12 0x58
#define QV_KEY_KANA 0x70
#define QV_KEY_CONVERT 0x79
#define QV_KEY_NOCONVERT 0x7B
#define QV_KEY_YEN 0x7D
#define QV_KEY_CIRCUMFLEX 0x90 // ^
#define QV_KEY_AT 0x91         // @
#define QV_KEY_COLON 0x92      // :
#define QV_KEY_KANJI 0x94
#define QV_KEY_NUMPADENTER 0x9C
#define QV_KEY_RCONTROL 0x9D
#define QV_KEY_DIVIDE 0xB5     // / on the numeric keypad
#define QV_KEY_SYSRQ 0xB7      // Print Screen
#define QV_KEY_RALT 0xB8
#define QV_KEY_PAUSE 0xC5
#define QV_KEY_HOME 0xC7
#define QV_KEY_UP 0xC8
#define QV_KEY_PGUP 0xC9
#define QV_KEY_LEFT 0xCB
#define QV_KEY_RIGHT 0xCD
#define QV_KEY_END 0xCF
#define QV_KEY_DOWN 0xD0
#define QV_KEY_PGDN 0xD1
#define QV_KEY_INSERT 0xD2
#define QV_KEY_DELETE 0xD3
#define QV_KEY_LWIN 0xDB
#define QV_KEY_RWIN 0xDC
#define QV_KEY_APPS 0xDD

// The mouse. Positions are in pixels of the screen the program draws (its scaling into the window or
// the display undone); they may lie outside it. The buttons as bits:
#define QV_MOUSE_LEFT 1
#define QV_MOUSE_RIGHT 2
#define QV_MOUSE_MIDDLE 4
// The cursor's position now. 0; -1 while the library is not running (both set to 0).
int GetMousePosition(int *x, int *y);
// The buttons held down now (QV_MOUSE_ bits); -1 while the library is not running.
int GetMouseButtons();
// The button presses in the window since the last call, oldest first: takes the oldest one out and
// returns 1 (any output may be null), or 0 when there is none. At most 64 wait; later ones are dropped.
int GetMouseClick(int *button, int *x, int *y);
// Presses and releases in the window, oldest first, the same way: *released is 0 for a press, 1 for a
// release. A release missed outside the window is put in before the next press, at (-100, -100).
int GetMouseButtonEvent(int *button, int *x, int *y, int *released);
// The wheels since they were last cleared, in the system's units (QV_WHEEL_DELTA a notch; positive
// away from the user, and to the right); a turn the other way starts the sum again from that turn.
// clear non-zero sets the sum to 0 after reading it.
#define QV_WHEEL_DELTA 120
int GetMouseWheel(int clear);
int GetMouseHorizontalWheel(int clear);

// ---- Clocks ----
// May be called at any time from any thread. Milliseconds of the system's multimedia timer: never
// negative, wrapping to 0 after 2^31 ms (about 24.8 days); -1 when the timer is not available.
int GetMillisecondCount();
// Microseconds of the library's tick counter (the performance counter or, where that advances less
// often, the multimedia timer; chosen at start-up); all bits set when no timer is available.
uint64_t GetMicrosecondCount();
// The tick counter itself, and exact conversions of its ticks (ConvertMsToPerfCount(1000) is its
// frequency). Until the library first starts, the ticks are milliseconds.
uint64_t ReadPerformanceCounter();
int64_t ConvertMsToPerfCount(int64_t milliseconds);
uint64_t ConvertPerfCountToUs(uint64_t ticks);
uint64_t ConvertPerfCountToNs(uint64_t ticks);
// The local date and time. 0; -1 for a null record.
typedef struct DATE_TIME {
    int Year;
    int Month;  // 1-12
    int Day;    // 1-31
    int Hour;   // 0-23
    int Minute;
    int Second;
} DATE_TIME;
int GetLocalDateTime(DATE_TIME *dateTime);

// ---- Text input ----
// Typed characters wait in a ring of 1,024 UTF-16 units (further ones are dropped). The next
// character as a code point (a surrogate pair comes as one), 0 when none; with consume 0 it stays.
// Editing keys arrive as control codes: 8 Backspace, 13 Enter, 27 Escape, 0x10 Delete, 0x1D left,
// 0x1C right, 0x1E up, 0x1F down, 0x1A Home, 0x19 End, 3 copy, 22 paste, 24 cut.
int GetInputChar(int consume);
int ClearInputCharBuffer();
// A key input edits one text from the typed characters while it is the active one (one at a time):
// at most maxLength bytes in the narrow char code; Escape cancels it when cancelAllowed; only
// single-byte, only digits (with one leading '-' and one '.'), or only double-byte characters;
// multiLine makes Enter a line break instead of the end. A handle, or -1.
int CreateKeyInput(int maxLength, int cancelAllowed, int singleByteOnly, int numericOnly, int doubleByteOnly,
                   int multiLine);
int DeleteKeyInput(int handle);
// Makes the input the one that takes typed characters (an ended one starts again); -1 makes none active.
int SetActiveKeyInput(int handle);
int GetActiveKeyInput();  // -1 when none
// 0 while typing, 1 ended by Enter, 2 cancelled by Escape, -1 for a handle that is not valid.
int CheckKeyInput(int handle);
// Replaces the text (cut at the first character that breaks the input's limit); the cursor goes to 0.
int SetKeyInputString(int handle, const wchar_t *text);
// Copies the text, terminated and cut to the buffer, and returns its full length in units.
int GetKeyInputString(int handle, wchar_t *buffer, int bufferUnits);
// Cursor and selection in UTF-16 units; a start or end below 0 removes the selection (-1, -1 read back).
int SetKeyInputCursorPosition(int handle, int position);
int GetKeyInputCursorPosition(int handle);
int SetKeyInputSelectArea(int handle, int start, int end);
int GetKeyInputSelectArea(int handle, int *start, int *end);
// Non-zero: a full input refuses a further character; 0 (default): its last characters make room.
int SetKeyInputOverflowRefused(int on);
// Non-zero: the window keeps the IME on even while no key input asks for it (default 0).
int SetUseIME(int on);
// 0: no Text Services Framework, the candidate list comes from the IME messages (from start-up on).
int SetUseTSF(int on);
// Keeps the composition within the room left in the active key input (fitKeyInput) and within
// maxBytes narrow bytes (0: no such limit).
int SetIMECompositionLimit(int fitKeyInput, int maxBytes);
// The composition being typed, for the application to draw: 1 while composing, else 0; the cursor
// is in characters.
int GetIMEComposition(wchar_t *buffer, int bufferUnits, int *cursor);
int GetIMEOpenState();
// The candidates of the current composition: their count (0 when there is no list) and the one selected.
int GetIMECandidateCount(int *selection);
// Copies one candidate and returns its length in units, -1 for no such candidate.
int GetIMECandidate(int index, wchar_t *buffer, int bufferUnits);
// Colours of DrawKeyInputString and DrawIMEInputString, set by item (defaults in brackets). The _EDGE
// items colour the edge of edge fonts.
#define QV_INPUTCOLOR_TEXT 0                         // key input's text (white)
#define QV_INPUTCOLOR_TEXT_EDGE 1                    // (black)
#define QV_INPUTCOLOR_CURSOR 2                       // its cursor (white)
#define QV_INPUTCOLOR_CURSOR_IME_OPEN 3              // its cursor while the IME is open (red)
#define QV_INPUTCOLOR_SELECTED_TEXT 4                // selected text (black)
#define QV_INPUTCOLOR_SELECTED_TEXT_EDGE 5           // (white)
#define QV_INPUTCOLOR_SELECTED_BACK 6                // the ground of selected text (cyan)
#define QV_INPUTCOLOR_IME_TEXT 7                     // the composition (white)
#define QV_INPUTCOLOR_IME_TEXT_EDGE 8                // (black)
#define QV_INPUTCOLOR_IME_CURSOR 9                   // (white)
#define QV_INPUTCOLOR_IME_UNDERLINE 10               // under the clauses (white)
#define QV_INPUTCOLOR_IME_TARGET_TEXT 11             // the clause being converted (black)
#define QV_INPUTCOLOR_IME_TARGET_TEXT_EDGE 12        // (white)
#define QV_INPUTCOLOR_IME_TARGET_BACK 13             // its ground (cyan)
#define QV_INPUTCOLOR_IME_TARGET_UNDERLINE 14        // its thick underline (white)
#define QV_INPUTCOLOR_CANDIDATE_TEXT 15              // candidates (white)
#define QV_INPUTCOLOR_CANDIDATE_TEXT_EDGE 16         // (black)
#define QV_INPUTCOLOR_CANDIDATE_SELECTED_TEXT 17     // the selected candidate (yellow)
#define QV_INPUTCOLOR_CANDIDATE_SELECTED_TEXT_EDGE 18 // (black)
#define QV_INPUTCOLOR_CANDIDATE_NUMBER 19            // the candidates' numbers (grey)
#define QV_INPUTCOLOR_CANDIDATE_NUMBER_EDGE 20       // (black)
#define QV_INPUTCOLOR_CANDIDATE_BACK 21              // the candidate box (black)
#define QV_INPUTCOLOR_CANDIDATE_BORDER 22            // its border (grey)
#define QV_INPUTCOLOR_COUNT 23
// Red, green and blue from 0 to 255 (clamped) for one item; kept across restarts. -1 for an unknown item.
int SetKeyInputDrawColor(int item, int red, int green, int blue);
// Draws a key input's text at (x, y) with a font (QV_DEFAULT_FONT allowed), line under line for "\n":
// the selection in its own colours on its ground and, while the input is the active one, the cursor
// as a bar before the character it stands at. The composition being typed is drawn by
// DrawIMEInputString. 0, or -1 for an invalid key input or font.
int DrawKeyInputString(int x, int y, int handle, int fontHandle);
// Draws the composition being typed at (x, y) with a font (QV_DEFAULT_FONT allowed): the clause being
// converted on its ground and thickly underlined, the other clauses underlined, the cursor as a bar;
// while the IME offers candidates, the page of at most candidateRows (up to 16) candidates that holds
// the selected one, numbered, in a box under it. The colours are the QV_INPUTCOLOR_IME_ and
// _CANDIDATE_ items. Draws nothing while nothing is composed. 0, or -1 for an invalid font.
int DrawIMEInputString(int x, int y, int candidateRows, int fontHandle);

// ---- Network ----
// TCP connections as handles, served by the library's message pump. Each message is sent as a
// 32-bit little-endian length and that many bytes; messages keep their bounds on the way.
// The library must be running. The calls below start the network when needed; EndNetwork (and the
// library's end) closes every connection at once: messages still queued are cut, and so is every
// connection let go that still waits for its end, as CloseNetwork cuts them. A host name is looked up
// before the call returns.
int StartNetwork();
int EndNetwork();
// Accepts connections on the port (0: one the system chooses) at the local address given as text
// ("127.0.0.1", "::1"), or at every IPv4 address for null. One listening port at a time.
int ListenNetwork(int port, const wchar_t *bindAddress);
int StopListenNetwork();
int GetListenNetworkPort();  // the port really listened on, -1 when not listening
// A connection that goes on in the background: a handle at once, GetNetworkConnectState tells.
int ConnectNetwork(const wchar_t *host, int port);
// Closes the connection: the handle is gone at once, and the connection ends in order in the
// background as the pumps go on: what is still queued goes out, then the peer reads the end after the
// last byte, and what it still sends meanwhile (a heartbeat, a flood) is read and dropped until it
// closes its side. The wait is cut once the peer has reset the connection, or has taken nothing for
// 10 seconds while part of the queue is still the library's, or 60 seconds after the close (a peer
// that keeps taking is cut only then); a cut ends with a reset (never an orderly end after a cut
// message) and a line in the log. What the peer takes is what the system sees it take: a
// peer reading 16 KB a second or more shows it within the 10 seconds. Until its end a connection let
// go holds its handle, which counts against the limit of 8,192 connections, but it never keeps a new
// one out: a connection accepted or made while the table is full takes the handle of the one let go
// longest ago, which is cut unless it has ended. It holds what was queued at the close, less what has
// gone (nothing once all of it is in the system); what its peer sends takes no room.
int CloseNetwork(int handle);
// A connection accepted since the last call, -1 when none; each is handed out once.
int GetNewAcceptNetwork();
// A connection that was closed by the peer, broken or could not be made, -1 when none; each is
// handed out once. Its complete messages can still be read until the next PumpMessages, which
// deletes its handle (unless SetNetworkAutoDelete(0)); what its send queue still holds then goes out
// to a peer that can read, as after CloseNetwork and within the same bounds.
int GetLostNetwork();
// 1 connected, 0 still connecting, -1 lost or not a valid handle.
int GetNetworkConnectState(int handle);
// Queues one message of size bytes (0 allowed) and sends as much as the system takes now; the rest
// goes out as the pumps go on, also to a peer that has closed only its sending side. The queue has no
// limit: for a peer that stops reading it grows with every message, and only GetNetworkSendQueueSize
// tells. Once the peer has reset the connection, or the connection could not be made, none of the
// queue can go: it is dropped (the size is then 0) and further messages are refused with -1.
int SendNetworkMessage(int handle, const void *data, int size);
int GetNetworkSendQueueSize(int handle);  // bytes still queued (length words included)
// The size of the next complete received message, -1 when none.
int GetNetworkMessageSize(int handle);
// Takes the next complete message into the buffer and returns its size; -1 when none is complete
// or it does not fit (it then stays).
int ReceiveNetworkMessage(int handle, void *buffer, int bufferSize);
// The peer's address: 4 bytes (IPv4) or 16 bytes (IPv6) into address, and its port.
int GetNetworkPeerAddress(int handle, unsigned char address[16], int *ipv6, int *port);
// A peer's message longer than this (64 MiB by default) breaks the connection; nothing is allocated for it.
int SetNetworkMaxMessageSize(int bytes);
// 0: lost connections, broken ones too, stay until CloseNetwork instead of going at the next
// PumpMessages; what came before the loss can be read meanwhile.
int SetNetworkAutoDelete(int on);

// ---- Window extras ----
// Menu. SetUseWindowMenu(1) gives the window a menu bar (empty until items are added or a menu
// resource is loaded); 0 removes it. Ids are 1 to 65535.
int SetUseWindowMenu(int on);
// The program's menu resource in place of the current menu (the menu is switched on).
int LoadWindowMenuResource(int resourceId);
// Appends an item to the menu bar (parentId 0) or to the drop-down of the item parentId (which gets
// one when it has none). A null name appends a separator. -1 for an id outside 1-65535, an unknown
// parent or without a menu.
int AddWindowMenuItem(int parentId, const wchar_t *name, int id);
// Hides (0) or shows (1) the menu bar. In full screen it is shown only while the mouse is in the
// top 60 rows, unless SetWindowMenuAlwaysVisible(1).
int SetWindowMenuVisible(int visible);
int SetWindowMenuAlwaysVisible(int on);
// Called when the user chooses a menu item: with its id, and with its name and id. Null removes them.
typedef void (*QV_MENU_COMMAND_CALLBACK)(int id);
typedef void (*QV_MENU_NAME_CALLBACK)(const wchar_t *name, int id);
int SetWindowMenuCallbacks(QV_MENU_COMMAND_CALLBACK command, QV_MENU_NAME_CALLBACK name);
// The item's current name (at most nameBytes bytes, always terminated). -1 for an unknown id.
int GetWindowMenuItemName(int id, wchar_t *name, int nameBytes);
// The ids chosen so far, each once, oldest first (at most 64 are kept).
int GetSelectedMenuItemCount();
int GetSelectedMenuItem(int index);  // -1 for an index out of range
int ClearSelectedMenuItems();

// Toolbar (windowed mode). The buttons' pictures are one bitmap, buttonCount pictures side by side,
// from a file or, with a null name, from the program's bitmap resource. A null name with a negative
// resource id removes the toolbar.
int CreateToolBar(const wchar_t *bitmapFile, int buttonCount, int resourceId);
#define QV_TOOLBAR_BUTTON 0     // pressed and released; GetToolBarButtonClicked reports it
#define QV_TOOLBAR_CHECK 1      // stays down until pressed again
#define QV_TOOLBAR_GROUP 2      // one of a group of check buttons
#define QV_TOOLBAR_SEPARATOR 3  // a gap
// Appends a button showing picture imageIndex; id 0 to 0xFAFF. -1 without a toolbar or when 64
// buttons exist.
int AddToolBarButton(int style, int imageIndex, int id);
// 1 when the button was clicked since the last call (which clears it), else 0; -1 for an unknown id.
int GetToolBarButtonClicked(int id);
int RemoveToolBarButtons();
int GetToolBarHeight();

// 1 shows the mouse cursor over the window, 0 hides it.
int SetMouseCursorVisible(int visible);

// Shapes the window by an image file: pixels whose bytes are all zero (black) are cut away. Null
// gives the window back its rectangle. May be called before start-up.
int SetWindowRegionFromImageFile(const wchar_t *fileName);

// A picture shown in the window while the program waits inactive (not running in the background),
// stretched to the screen; the program's own frame is kept. Null (or a size of 0) removes it. May be
// called before start-up. -1 when the picture cannot be loaded.
int SetWindowPauseImageFromFile(const wchar_t *fileName);
int SetWindowPauseImageFromMem(const void *image, int size);

// Layered windows (set before start-up): the screen shows through in its transparent colour (the one
// SetColorKey sets, read at every present), or by its alpha channel.
int SetWindowTransparentColorMode(int on);
int SetWindowAlphaMode(int on);

// Files dropped onto the window (at most 1,000 are kept until cleared). Drops are accepted while on.
int SetDropFilesAccepted(int on);
int GetDroppedFileCount();
// The name of dropped file index (0 oldest) into name (at most nameBytes bytes, always terminated);
// with a null name the bytes it needs. -1 for an index out of range.
int GetDroppedFileName(int index, wchar_t *name, int nameBytes);
int ClearDroppedFiles();

// Clipboard text. Without a buffer GetClipboardText returns the bytes to give it (the clipboard
// block's size + 1); with one it copies at most bufferBytes bytes, always terminated, and returns 0.
// -1 when the clipboard cannot be opened or holds no text.
int GetClipboardText(wchar_t *buffer, int bufferBytes);
// -1 when the clipboard cannot be opened or set.
int SetClipboardText(const wchar_t *text);

// Non-zero: while the window is active the system keys (the Windows keys, Alt+Tab, Alt+Esc,
// Ctrl+Esc and the Alt key's menu) do not reach the system.
int SetSystemKeyLock(int on);

// ---- Joypads ----
// Pads are numbered from 1 in the order found: Xbox-type controllers first, then other game
// controllers (at most 16).
int GetJoypadNum();
// One pad's state: axes from -1000 to 1000 (the dead zone reads as 0; y grows downwards), point-of-view
// hats in hundredths of a degree clockwise from up (-1 centred), buttons 0x80 while down.
struct QV_JOYPAD_STATE {
    int X, Y, Z;
    int Rx, Ry, Rz;
    int Slider[2];
    int Pov[4];
    unsigned char Buttons[32];
};
int GetJoypadState(int pad, QV_JOYPAD_STATE *state);  // -1 for a bad pad
#define QV_PAD_DOWN 0x0001
#define QV_PAD_LEFT 0x0002
#define QV_PAD_RIGHT 0x0004
#define QV_PAD_UP 0x0008
#define QV_PAD_BUTTON(n) (0x10u << (n))  // buttons 0 to 27
// The pad's directions (stick or hat) and buttons as bits; 0 for a bad pad.
int GetJoypadInputState(int pad);
// Runs a motor (0 left, 1 right, negative both) at power 0 to 1000 for the milliseconds given (-1: until
// stopped). A pad without that motor ignores it. -1 for a bad pad or power.
int StartJoypadVibration(int pad, int power, int milliseconds, int motor);
int StopJoypadVibration(int pad, int motor);

// ---- Colours ----
// The colour value of the drawing calls for red, green and blue from 0 to 255. May be called before
// the library starts (the value then suits a 32-bit or hardware screen).
unsigned int PackScreenColor(int red, int green, int blue);
// Splits a colour value made by PackScreenColor into red, green and blue from 0 to 255.
int UnpackScreenColor(unsigned int color, int *red, int *green, int *blue);

// ---- Graphics ----
// Draw screens: a render-target graph handle or one of these.
#define QV_SCREEN_BACK (-2)    // the back buffer, shown by PresentScreen
#define QV_SCREEN_BACK2 (-3)   // accepted as the back buffer; its size and draw area stay as they were
#define QV_SCREEN_FRONT (-4)   // the visible screen, shown every 32 ms while selected and when left
#define QV_SCREEN_BACK3 (-16)  // as QV_SCREEN_BACK2

// Blend modes of SelectBlendMode. Software rendering draws modes 0 to 4, 10 and 11 only.
#define QV_BLENDMODE_NONE 0
#define QV_BLENDMODE_ALPHA 1
#define QV_BLENDMODE_ADD 2
#define QV_BLENDMODE_SUBTRACT 3
#define QV_BLENDMODE_MULTIPLY 4
#define QV_BLENDMODE_ADD_STEP 5
#define QV_BLENDMODE_RESERVED6 6
#define QV_BLENDMODE_RESERVED7 7
#define QV_BLENDMODE_KEEP_DEST 8
#define QV_BLENDMODE_INVERT_DEST 9
#define QV_BLENDMODE_ALPHA_INVERTED 10
#define QV_BLENDMODE_MULTIPLY_ALPHA 11
#define QV_BLENDMODE_ALPHA_V3 12
#define QV_BLENDMODE_ADD_V3 13
#define QV_BLENDMODE_OVERWRITE 14
#define QV_BLENDMODE_PMA_ALPHA 15
#define QV_BLENDMODE_SUBTRACT_DIRECT 16
#define QV_BLENDMODE_PMA_ALPHA_V4 17
#define QV_BLENDMODE_PMA_ADD_V4 18
#define QV_BLENDMODE_PMA_SUBTRACT_V4 19
#define QV_BLENDMODE_PMA_ALPHA_V5 20
#define QV_BLENDMODE_PMA_ALPHA_V6 21
#define QV_BLENDMODE_PMA_ADD_V6 22
#define QV_BLENDMODE_ZERO 23
#define QV_BLENDMODE_PMA_ALPHA2 24
#define QV_BLENDMODE_ADD_KEEP_ALPHA 25
#define QV_BLENDMODE_PMA_MULTIPLY 26
#define QV_BLENDMODE_MULTIPLY_INVERTED 27
#define QV_BLENDMODE_COUNT 28

// Texture sampling of SetDrawSamplingMode.
#define QV_DRAWMODE_POINT 0
#define QV_DRAWMODE_LINEAR 1
#define QV_DRAWMODE_ANISOTROPIC 2

// Makes a screen value or a render-target graph the target of the drawing calls, resets the draw area
// to the whole target and the camera to the default view of it. Leaving QV_SCREEN_FRONT shows what was
// drawn on it. -1 before start-up or for a graph that cannot be drawn into.
int SelectDrawScreen(int screen);
int GetCurrentDrawScreen();
// The draw area: drawing outside it is cut off. Reversed corners are swapped and the area is clipped
// to the draw screen; an empty area makes every drawing call do nothing.
int SetDrawClipRect(int left, int top, int right, int bottom);
// Shows the drawn back screen. -1 when the library is not running.
int PresentScreen();

// Screen size and colour depth (8, 16 or 32; 0 means 16) and refresh rate (0: any). Before start-up the
// values are stored; afterwards a change restarts graphics in the new mode, as a ChangeWindowMode
// switch does: every graph and font handle made before it is deleted (render targets included) and
// the draw screen is QV_SCREEN_FRONT again with the draw settings at their defaults, so the game
// loads its graphs and makes its fonts and render targets again and selects its draw screen again.
// The mode the screen has already restarts nothing. 0 when the screen has the mode; -2 when the
// library fell back to 640 x 480; -1 for a size below 1, another depth or a failed change.
int SetScreenMode(int width, int height, int colorBits, int refreshRate);
// The screen size (640 x 480 until one is set) and depth (16 until one is set).
int GetScreenResolution(int *width, int *height);
int GetScreenBitDepth();
// 1 in full-screen mode, 0 windowed.
int IsFullScreenMode();
// How full screen shows the screen on the display: 0 scaled into the desktop's resolution keeping its
// aspect ratio (default), 1 in a display mode of an exact multiple of the screen size, 2 scaled into
// the display's largest mode. -1 for another value.
int SetFullScreenFitMode(int mode);
// The number of display modes of a display (0 the first), -1 for an invalid index.
int CountDisplayModes(int displayIndex);

// Before start-up: 0 makes the library draw in software even where Direct3D is available.
int SetUseHardwareRendering(int on);
// 1 when a Direct3D device draws (before start-up: unless software drawing was asked for).
int IsHardwareRendering();
// The renderer in use: start-up tries Direct3D 11, then Direct3D 9, else draws in software (and only
// in software after SetUseHardwareRendering(0)). QV_GRAPHICS_API_SOFTWARE before start-up.
#define QV_GRAPHICS_API_SOFTWARE 0
#define QV_GRAPHICS_API_D3D9 1
#define QV_GRAPHICS_API_D3D11 2
int GetGraphicsApi();
// Before start-up: 0 makes presents not wait for the display's vertical blank.
int EnableVSyncWait(int on);
int IsVSyncWaitEnabled();

// ---- Primitive drawing ----
// Colours are values made by PackScreenColor. Coordinates are pixels of the draw screen, (0, 0) at the
// top left; a rectangle's right and bottom edges are exclusive, so (10, 10, 20, 20) covers 10 x 10
// pixels. Everything is cut off at the draw area, and every call does nothing (returning 0) while the
// draw area is empty. With Direct3D the shapes wait in a batch and reach the screen at the next
// present, read or change of state.
typedef struct QV_RECT {
    int left, top, right, bottom;
} QV_RECT;

int PlotScreenPixel(int x, int y, unsigned int color);
// Filled (fill non-zero) or a one-pixel outline; corners may be given in any order.
int PlotRectangle(int x1, int y1, int x2, int y2, unsigned int color, int fill);
int PlotFilledRectangle(int x1, int y1, int x2, int y2, unsigned int color);
int PlotRectangleOutline(int x1, int y1, int x2, int y2, unsigned int color);
// Thickness 1 draws the circle, outlined or filled by fill; a larger thickness draws a ring of that
// width around the radius, ignoring fill. A negative radius draws nothing.
int PlotCircle(int cx, int cy, int radius, unsigned int color, int fill, int thickness);
// Clears the draw screen to the background colour, ignoring the draw area and the blend mode. On
// Direct3D the whole screen is cleared even when a rectangle is given; a rectangle with a negative
// left or top means the whole screen.
int FillDrawScreenBackground(const QV_RECT *rect);
// The colour of a pixel of the draw screen as 0xFF000000 | red << 16 | green << 8 | blue, or
// 0xFFFFFFFF (-1) for a pixel outside the draw screen or a failed read. An opaque white pixel reads
// 0xFFFFFFFF too: callers that must tell the two apart check the coordinates first. Each call waits
// for what was drawn: it is slow. In software rendering it is the pixel as the screen keeps it: at
// 32 bits red, green and blue in the low 24 bits (mask the top byte), at 16 bits the screen's 16-bit
// colour value, the one PackScreenColor gives there. UnpackScreenColor reads either kind.
unsigned int ReadScreenPixel(int x, int y);
// Copies the rectangle (x1, y1, x2, y2) of the draw screen into a graph of exactly that size. -1 for a
// graph that is not live, still loading, or of another size, and for a rectangle outside the screen.
int CaptureDrawScreenToGraph(int x1, int y1, int x2, int y2, int graph);

// The blend mode of the drawing calls and its parameter (0 to 255; clamped).
int SelectBlendMode(int mode, int param);
int QueryBlendMode(int *mode, int *param);
// Red, green and blue from 0 to 255 (clamped) by which everything drawn is multiplied.
int SetDrawBrightColor(int red, int green, int blue);
int SetDrawSamplingMode(int mode);

// ---- Graphs ----
// A graph is an image that the drawing calls draw and that a render-target graph lets them draw into:
// a loaded picture, a blank image, a piece of a divided picture or a rectangle of another graph. After
// the device is rebuilt every graph is refilled from what it was made from (see
// RegisterDeviceRestoreCallback).

// Loads an image file (BMP, JPEG, PNG, TGA, DDS, TIFF or raw BGRA; a plain file or one in a QVA
// archive) into a new graph. A file "name_a.ext" beside it, when there is one, gives the alpha channel.
// A movie file loads as a graph that shows its first frame: Ogg Theora by path or from memory, and by
// path what the system's players play (AVI, MP4, MOV and others). A movie file that no player can
// play (an AVI without its stream list or whose data is missing or does not begin with a stream's
// data, an MP4 or MOV without a whole moov box) is refused (-1) before any player is made.
// With asynchronous loading on (SetUseASyncLoadFlag) the handle comes back at once and
// IsGraphHandleValid answers 1 once the picture is in; a load that fails then deletes the handle.
// -1 for a file that is missing or that no loader accepts (the log says which).
int LoadGraph(const wchar_t *path);
// The same for an image file held in memory, which the caller keeps until the load has ended.
int LoadGraphFromMemImage(const void *image, int size);
// Loads a file and divides it into total pieces of width x height: handles[0 .. total - 1] get the
// pieces from the top-left, across per row, down rows (the picture is loaded once and the pieces share
// it). 0, or -1 with every handle -1 when the pieces do not fit the picture or the load fails.
int LoadDivGraph(const wchar_t *path, int total, int across, int down, int width, int height, int *handles);
// The same for an image file held in memory (kept by the caller until the load has ended).
// transparent 0 keeps pixels of the transparent colour as they are; mirror non-zero mirrors the
// picture left to right first (piece 0 is then the top-right one).
int CreateDivGraphFromMemImage(const void *image, int size, int total, int across, int down, int width, int height,
                               int *handles, int transparent, int mirror);
// Loads a file again into an existing graph of the same size; -1 (the graph unchanged) otherwise.
int ReloadGraph(const wchar_t *path, int graph);
// A new empty graph of width x height (with an alpha channel when alpha is non-zero), or a render
// target that SelectDrawScreen accepts. -1 for a size below 1 or one the device cannot hold.
int CreateBlankGraph(int width, int height, int alpha);
int CreateRenderTargetGraph(int width, int height, int alpha);
// A new graph that shows the rectangle (x, y, width, height) of another and shares its picture; the
// rectangle is cut to the source. -1 for a corner outside the source.
int CreateRectSubGraph(int x, int y, int width, int height, int source);
// Deletes a graph; the picture goes with the last graph that shows it. It deletes a live handle of
// any type (a sound or font handle given by mistake goes too); -1 for a handle that is not live.
int DeleteGraphHandle(int graph);
// 1 for a live graph whose loading has ended, else 0.
int IsGraphHandleValid(int graph);
// The size of a graph (also while it loads), or of the screen for QV_SCREEN_BACK and QV_SCREEN_FRONT.
int GetGraphDimensions(int graph, int *width, int *height);
// Non-zero: the graph is deleted when the device is rebuilt instead of being refilled.
int SetGraphDeleteOnDeviceReset(int graph, int flag);
// The function that refills graphs after a device rebuild, in place of reloading each from its file,
// memory image or base image; null goes back to that default.
typedef void (*QV_DEVICE_RESTORE_CALLBACK)(void);
int RegisterDeviceRestoreCallback(QV_DEVICE_RESTORE_CALLBACK callback);
// Non-zero: loads run on the loader threads and their handles come back at once. A handle may be
// deleted while it loads (0: its load is dropped, or waited for once it runs); Quvel_Terminate drops
// the loads not yet started and waits only for the running ones.
int SetUseASyncLoadFlag(int on);
int GetUseASyncLoadFlag();

// Settings of the graphs made from then on.
// The transparent colour (red, green, blue 0 to 255): pixels of this colour in pictures without an
// alpha channel are not drawn. Black until set; a colour set before the start holds after it.
int SetColorKey(int red, int green, int blue);
// Non-zero (the default): a picture loaded with premultiplied alpha has its transparent-colour pixels
// made fully transparent.
int SetUseTransparentColor(int on);
// Non-zero: pictures are loaded with premultiplied alpha.
int SetLoadPremultipliedAlpha(int on);
// Colour bits of the textures: 16, 32, or 0 for the screen's (the default).
int SetGraphCreateColorBits(int bits);
// Non-zero: blank graphs and render targets get an alpha channel.
int SetGraphCreateAlphaChannel(int on);
// Mip levels of loaded graphs: -1 the whole chain, 0 one level (the default), else that many.
int SetGraphCreateMipLevels(int levels);
// Non-zero: transparent-colour pixels next to opaque ones take their colour (with alpha 0), so that
// filtered drawing does not show a fringe of the transparent colour.
int SetGraphLoadColorKeyFringe(int on);
// Non-zero: graphs keep no copy of what they were made from and are not refilled after a rebuild.
int SetGraphLoadNoRestore(int on);

// ---- Image filters ----
// Filter types of FilterGraph, FilterGraphTo and FilterGraphRectTo, with the int arguments each takes
// after the type. Colours are PackScreenColor values, alphas 0 to 255.
#define QV_GRAPH_FILTER_MONO 0                 // cb, cr (-255 to 255): a tinted grey
#define QV_GRAPH_FILTER_GAUSS 1                // pixel width (8, 16 or 32 taps), strength (100 = 1.0)
#define QV_GRAPH_FILTER_DOWN_SCALE 2           // factor: 2, 4 or 8 (others go to the next of these)
#define QV_GRAPH_FILTER_BRIGHT_CLIP 3          // compare (QV_CMP_*), threshold 0-255, fill flag, [colour, alpha]
#define QV_GRAPH_FILTER_BRIGHTNESS_SCALE 4     // minimum, maximum: that lightness range becomes 0-255
#define QV_GRAPH_FILTER_HSB 5                  // mode (QV_HSB_MODE_*), hue (degrees), saturation, brightness (-255 to 255)
#define QV_GRAPH_FILTER_INVERT 6               // none
#define QV_GRAPH_FILTER_LEVEL 7                // in minimum, in maximum, gamma (100 = 1.0), out minimum, out maximum
#define QV_GRAPH_FILTER_TWO_COLOR 8            // threshold, low colour, low alpha, high colour, high alpha
#define QV_GRAPH_FILTER_GRADIENT_MAP 9         // gradient graph (its first row), reverse flag
#define QV_GRAPH_FILTER_REPLACEMENT 10         // from r, g, b, a, to r, g, b, a
#define QV_GRAPH_FILTER_PREMULTIPLIED_ALPHA 11 // none: straight to premultiplied alpha
#define QV_GRAPH_FILTER_INTERPOLATED_ALPHA 12  // none: premultiplied to straight alpha
#define QV_GRAPH_FILTER_Y2UV2_TO_RGB 13        // none (hardware only)
#define QV_GRAPH_FILTER_Y2UV1_TO_RGB 14        // UV graph: the Y graph's size, half or quarter each way
#define QV_GRAPH_FILTER_Y2UV2_TO_RGB_RRA 15    // none (hardware only)
#define QV_GRAPH_FILTER_Y2UV1_TO_RGB_RRA 16    // UV graph; the right halves carry alpha; the rectangle is the left half
#define QV_GRAPH_FILTER_BICUBIC_SCALE 17       // width, height (hardware only)
#define QV_GRAPH_FILTER_LANCZOS3_SCALE 18      // width, height (hardware only)
// 19 to 26: types 3 to 10 for premultiplied-alpha images.
#define QV_GRAPH_FILTER_BRIGHT_CLIP_PMA 19
#define QV_GRAPH_FILTER_BRIGHTNESS_SCALE_PMA 20
#define QV_GRAPH_FILTER_HSB_PMA 21
#define QV_GRAPH_FILTER_INVERT_PMA 22
#define QV_GRAPH_FILTER_LEVEL_PMA 23
#define QV_GRAPH_FILTER_TWO_COLOR_PMA 24
#define QV_GRAPH_FILTER_GRADIENT_MAP_PMA 25
#define QV_GRAPH_FILTER_REPLACEMENT_PMA 26
#define QV_CMP_LESS 2     // bright clip: pixels darker than the threshold are clipped
#define QV_CMP_GREATER 5  // bright clip: pixels brighter than the threshold are clipped
#define QV_HSB_MODE_SHIFT 0  // the hue turns by up to 180 degrees either way
#define QV_HSB_MODE_LOCK 1   // every pixel takes the hue given

// Blend types of the blend filters (a second graph laid over the source at an opacity).
#define QV_GRAPH_BLEND_NORMAL 0
#define QV_GRAPH_BLEND_RGBA_MIX 1  // red, green, blue, alpha choices: 0-3 source R G B A, 4-7 blend R G B A
#define QV_GRAPH_BLEND_MULTIPLE 2
#define QV_GRAPH_BLEND_DIFFERENCE 3
#define QV_GRAPH_BLEND_ADD 4
#define QV_GRAPH_BLEND_SCREEN 5
#define QV_GRAPH_BLEND_OVERLAY 6
#define QV_GRAPH_BLEND_DODGE 7
#define QV_GRAPH_BLEND_BURN 8
#define QV_GRAPH_BLEND_DARKEN 9
#define QV_GRAPH_BLEND_LIGHTEN 10
#define QV_GRAPH_BLEND_SOFTLIGHT 11
#define QV_GRAPH_BLEND_HARDLIGHT 12
#define QV_GRAPH_BLEND_EXCLUSION 13
#define QV_GRAPH_BLEND_NORMAL_ALPHACH 14
#define QV_GRAPH_BLEND_ADD_ALPHACH 15
#define QV_GRAPH_BLEND_MULTIPLE_AONLY 16
// 17 to 33: the same for premultiplied-alpha images.
#define QV_GRAPH_BLEND_NORMAL_PMA 17
#define QV_GRAPH_BLEND_RGBA_MIX_PMA 18
#define QV_GRAPH_BLEND_MULTIPLE_PMA 19
#define QV_GRAPH_BLEND_DIFFERENCE_PMA 20
#define QV_GRAPH_BLEND_ADD_PMA 21
#define QV_GRAPH_BLEND_SCREEN_PMA 22
#define QV_GRAPH_BLEND_OVERLAY_PMA 23
#define QV_GRAPH_BLEND_DODGE_PMA 24
#define QV_GRAPH_BLEND_BURN_PMA 25
#define QV_GRAPH_BLEND_DARKEN_PMA 26
#define QV_GRAPH_BLEND_LIGHTEN_PMA 27
#define QV_GRAPH_BLEND_SOFTLIGHT_PMA 28
#define QV_GRAPH_BLEND_HARDLIGHT_PMA 29
#define QV_GRAPH_BLEND_EXCLUSION_PMA 30
#define QV_GRAPH_BLEND_NORMAL_ALPHACH_PMA 31
#define QV_GRAPH_BLEND_ADD_ALPHACH_PMA 32
#define QV_GRAPH_BLEND_MULTIPLE_AONLY_PMA 33

// Filters a whole graph in place. 0, or -1 for a bad handle (a gradient or UV graph that is gone
// included) or type, an empty rectangle or a UV graph of another size, with nothing drawn; the same on
// every renderer. Arguments a filter cannot work with (a bright-clip compare mode other than
// QV_CMP_LESS or QV_CMP_GREATER, types 13 and 15 without Direct3D shaders) leave the destination as it
// was, and the call still gives 0. A graph that shows a movie is filtered with the frame due now.
int FilterGraph(int graph, int type, ...);
// Filters the whole source graph into destGraph at (0, 0); the part that does not fit is left out.
int FilterGraphTo(int srcGraph, int destGraph, int type, ...);
// Filters the source rectangle (x1, y1)-(x2, y2) (right and bottom exclusive) into destGraph (a graph
// or QV_SCREEN_BACK) at (destX, destY), cut to both graphs; -1 for an empty rectangle.
int FilterGraphRectTo(int srcGraph, int destGraph, int x1, int y1, int x2, int y2, int destX, int destY, int type,
                      ...);

// ---- Fonts ----
// Font handles draw and measure text in the library's wide code (UTF-16). QV_DEFAULT_FONT stands for
// the library's default font wherever a font handle is taken (it is made first when needed).
#define QV_DEFAULT_FONT (-2)
// Font types: 1-bit glyphs, grey levels from the system, or 16 / 64 levels from glyphs rendered at 4 / 8
// times the size; the _EDGE forms add an outline of edgeSize pixels in the edge colour.
#define QV_FONTTYPE_NORMAL 0
#define QV_FONTTYPE_EDGE 1
#define QV_FONTTYPE_ANTIALIAS 2
#define QV_FONTTYPE_ANTIALIAS_EDGE 3
#define QV_FONTTYPE_ANTIALIAS_4X4 18
#define QV_FONTTYPE_ANTIALIAS_EDGE_4X4 19
#define QV_FONTTYPE_ANTIALIAS_8X8 34
#define QV_FONTTYPE_ANTIALIAS_EDGE_8X8 35
// Character sets of a font (0: the system's default).
#define QV_CHARSET_SHIFT_JIS 1
#define QV_CHARSET_UHC 2
#define QV_CHARSET_BIG5 3
#define QV_CHARSET_GB2312 4
#define QV_CHARSET_WINDOWS_1252 5
#define QV_CHARSET_ISO_8859_15 6
#define QV_CHARSET_UTF8 7

// A font from an installed face (null or empty: the library's gothic face) of size pixels, stroke
// thickness 0 to 9 (-1: 6), a font type, a charset and, for edge types, the edge width (-1: 1).
// -1 on failure (at most 40 fonts live at once).
int CreateFontHandle(const wchar_t *name, int size, int thickness, int fontType, int charset, int edgeSize,
                     int italic);
// A font from one of the library's font-data images ("FNTF"); edgeSize above 0 adds an edge. -1 for a
// damaged image (the log says why); a glyph whose bitmap does not lie in the image is left out of the font.
int LoadFontHandleFromMemory(const void *image, int size, int edgeSize);
int DeleteFontHandle(int handle);
// 1 for a live font handle, 0 otherwise.
int IsFontHandleValid(int handle);
// The default font's settings; the default font is made again when they differ.
int SetDefaultFontParams(const wchar_t *name, int size, int thickness, int fontType, int charset, int edgeSize,
                         int italic);
int GetFontSize(int handle);
// Extra pixels after every character (may be negative).
int SetFontSpacing(int spacing, int handle);
int GetFontSpacing(int handle);
// Pixels from one line to the next.
int SetFontLineSpace(int lineSpace, int handle);
// Draws text at (x, y) of the draw screen in a colour from PackScreenColor; edge fonts draw their edge
// in edgeColor. vertical 1 writes top to bottom, lines right to left. "\n" starts a new line.
int DrawStringWithFont(int x, int y, const wchar_t *text, unsigned int color, int handle, unsigned int edgeColor,
                       int vertical);
// The extent of the widest line along the writing direction; length in 16-bit units, -1 for all.
int GetStringWidthWithFont(const wchar_t *text, int length, int handle, int vertical);
// Width, height and line count of the text (any output may be null).
int GetStringSizeWithFont(int *width, int *height, int *lineCount, const wchar_t *text, int length, int handle,
                          int vertical);
// Draws the graph in place of the first character of character, shifted by (x, y) and advancing by
// advance pixels; at most 256 per font.
int AddFontCharImage(int handle, const wchar_t *character, int graph, int x, int y, int advance);

// ---- Graph drawing ----
// Every call draws onto the draw screen with the blend mode, draw bright colour and blend graph in
// force, cut off at the draw area; transparent non-zero leaves out the graph's transparent pixels
// (its alpha channel, or its transparent colour). 0 on success (also while the draw area is empty),
// -1 for a graph that is not live and loaded or a blend graph that does not cover it.

// The graph unscaled with its top-left corner at (x, y).
int DrawGraphAt(int x, int y, int graph, int transparent);
int DrawGraphAtF(float x, float y, int graph, int transparent);
// The graph scaled into (x1, y1)-(x2, y2); x2 < x1 or y2 < y1 mirror it. -1 when x1 = x2 or y1 = y2.
int DrawGraphStretched(int x1, int y1, int x2, int y2, int graph, int transparent);
int DrawGraphStretchedF(float x1, float y1, float x2, float y2, int graph, int transparent);
// The graph at (x, y) mirrored left to right and/or top to bottom.
int DrawGraphMirrored(int x, int y, int graph, int transparent, int mirrorX, int mirrorY);
int DrawGraphMirroredF(float x, float y, int graph, int transparent, int mirrorX, int mirrorY);
// The rectangle (sourceX, sourceY, width, height) of the graph with its top-left corner at (x, y);
// -1 for a width or height below 1. The draw area is the same afterwards.
int DrawGraphPartAt(int x, int y, int sourceX, int sourceY, int width, int height, int graph, int transparent,
                    int mirrorX, int mirrorY);
int DrawGraphPartAtF(float x, float y, int sourceX, int sourceY, int width, int height, int graph, int transparent,
                     int mirrorX, int mirrorY);
int DrawGraphPartStretchedF(float x1, float y1, float x2, float y2, int sourceX, int sourceY, int width, int height,
                            int graph, int transparent);
// The graph mapped onto a quadrilateral given top-left, top-right, bottom-right, bottom-left. With
// Direct3D a parallelogram draws as one quad, any other shape as a mesh that follows it. Software
// rendering draws two triangles split along the top-right to bottom-left diagonal, each mapped
// affinely, with the corners cut to whole pixels: a shape that is not a parallelogram shows the
// graph bent along that diagonal there.
int DrawGraphOnQuadF(float x1, float y1, float x2, float y2, float x3, float y3, float x4, float y4, int graph,
                     int transparent);

// Many quads of one graph in one call (Direct3D only: software rendering draws nothing and returns 0).
// Each quad is four vertices top-left, top-right, bottom-left, bottom-right; u and v are texture
// coordinates of the graph's texture (GetGraphTextureDimensions). The graph must be one texture.
typedef struct GRAPH_QUAD_VERTEX {
    float x, y, u, v;
} GRAPH_QUAD_VERTEX;
typedef struct GRAPH_QUAD_LIST {
    int QuadCount;
    const GRAPH_QUAD_VERTEX *Vertices;  // QuadCount x 4
    int Graph;
    int Transparent;
    unsigned int DrawFlags;  // further draw options, 0 for none
} GRAPH_QUAD_LIST;
int DrawGraphQuadList(const GRAPH_QUAD_LIST *list);

// The caller's 2D vertices (screen pixels; z 0.2 and rhw 1.0 for flat drawing) as one primitive list,
// textured by a graph or untextured with QV_GRAPH_NONE. Types: 1 points, 2 lines, 3 line strip,
// 4 triangles, 5 triangle strip. The draw bright colour and the blend parameter scale the vertex
// colours. -1 for a count below 1; software rendering draws nothing and returns 0.
#define QV_GRAPH_NONE (-5)
typedef struct QV_VERTEX2D {
    float x, y, z, rhw;
    unsigned char b, g, r, a;
    float u, v;
} QV_VERTEX2D;
int DrawVertexList2D(const QV_VERTEX2D *vertices, int count, int primitiveType, int graph, int transparent);

// Fills the rectangle (x, y, width, height) of a graph with a colour and alpha (0 to 255, clamped).
// -1 for a width or height below 1 or a rectangle that reaches past the graph.
int FillGraphRect(int graph, int x, int y, int width, int height, int red, int green, int blue, int alpha);
// *flag becomes 0 now and 1 when the graph is deleted; null stops the notice.
int SetGraphDeleteNotify(int graph, int *flag);
// The size of the texture behind a graph (the graph's own size in software rendering).
int GetGraphTextureDimensions(int graph, int *width, int *height);

// ---- Sound output (settings made before start-up; -1 while the sound output is open) ----
// The library opens one output at start-up: WASAPI in shared mode unless told otherwise, and when an
// output fails the next one in this order: ASIO (when asked for), WASAPI, XAudio2 (when asked for),
// DirectSound. WASAPI and ASIO play through the library's own mixer.
// The output rate of XAudio2's voices (0: 44100 Hz).
int SetSoundOutputSampleRate(int hz);
// Non-zero: XAudio2 before DirectSound (WASAPI must be disabled for it to be tried).
int SetUseXAudio2(int on);
// Non-zero: WASAPI is not tried.
int SetDisableWASAPI(int on);
// Non-zero: WASAPI in exclusive mode first. latency100ns (100 ns units) and sampleRate apply when
// latency100ns is not negative; the latency is raised to the device's minimum period.
int SetWASAPIExclusive(int on, int latency100ns, int sampleRate);
// Non-zero: the first ASIO driver listed in the registry before anything else. bufferSize (samples,
// kept within the driver's limits) and sampleRate apply when bufferSize is not negative.
int SetUseASIO(int on, int bufferSize, int sampleRate);
// Non-zero: DirectSound buffers live in software memory rather than being static.
int SetDSoundSoftwareBuffers(int on);

// ---- Sounds ----
// Play types of PlaySoundHandle.
#define QV_PLAYTYPE_BLOCKING 0    // play once and return when it has ended
#define QV_PLAYTYPE_BACKGROUND 1  // play once and return at once
#define QV_PLAYTYPE_LOOPING 3     // loop until stopped
// Loads a sound file (WAVE, Ogg Vorbis, Opus) or a file image in memory (which must stay valid until
// an asynchronous load has run) into a new Sound handle that up to bufferCount plays (at most 10) may
// sound at once. Sounds over three minutes, and sounds with loop points, are streamed while playing.
// A loop file beside the sound ("name_loop.txt" with LOOPSTART= and LOOPEND= or LOOPLENGTH=, in
// samples) gives its loop points. -1 on failure (the log says why).
int LoadSoundHandle(const wchar_t *path, int bufferCount);
int LoadSoundHandleFromMemory(const void *image, int size, int bufferCount);
int DeleteSoundHandle(int handle);
// fromStart 1 starts from the beginning; 0 leaves a sound that plays alone (a stream continues where
// it stopped).
int PlaySoundHandle(int handle, int playType, int fromStart);
int StopSoundHandle(int handle);
// 1 playing, 0 not, -1 for an invalid handle.
int IsSoundHandlePlaying(int handle);
// Volume in hundredths of a decibel below full: 10000 full, 9398 half the amplitude (-6 dB), 5000
// -50 dB, 0 silent. Above 10000 raises the level on the same scale (11000: +10 dB)
// except under DirectSound, which plays it at full. Pan -10000 (left) to 10000 (right) lowers the
// other side by |pan| hundredths of a decibel (600: the left 6 dB down; 10000: the left silent).
// Frequency in Hz, 0 for the sound's own rate.
int SetSoundHandleVolume(int volume, int handle);
int SetSoundHandlePan(int pan, int handle);
int SetSoundHandleFrequency(int frequency, int handle);
// Positions are bytes of the decoded data; times are milliseconds.
int SetSoundHandlePosition(int64_t bytes, int handle);
int SetSoundHandlePlayTime(int64_t milliseconds, int handle);
int GetSoundHandleChannelVolume(int channel, int handle);
int GetSoundHandleFrequency(int handle);
int GetSoundHandlePan(int handle);
int64_t GetSoundHandlePosition(int handle);
int64_t GetSoundHandleTotalTime(int handle);
