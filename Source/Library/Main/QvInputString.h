// Text input: the ring of typed characters that the window procedure fills.
#pragma once

constexpr int QV_INPUT_CHAR_RING_UNITS = 1025;

struct INPUT_STRING_STATE {
    wchar_t Ring[QV_INPUT_CHAR_RING_UNITS];
    int ReadIndex;
    int WriteIndex;
    int SuppressInput;  // key and character messages are not stocked (Windows 10 and later)
    int ImeInput;       // the IME is composing: printable characters come through it instead
};

extern INPUT_STRING_STATE InputString;

// 0, or -1 when the ring is full and the unit is dropped.
int InputString_StockChar(wchar_t unit);
// The units of the next character (1, or 2 for a surrogate pair) copied to out; 0 when the ring is
// empty or a high surrogate still waits for its partner. With consume 0 the ring stays as it is.
int InputString_GetChar(wchar_t out[2], int consume);
int InputString_IsRingFull();
