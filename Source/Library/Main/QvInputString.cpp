// Text input: the ring of typed characters.
#include "QvInputString.h"

INPUT_STRING_STATE InputString;

namespace {
int Next(int index) { return index + 1 == QV_INPUT_CHAR_RING_UNITS ? 0 : index + 1; }
}

int InputString_IsRingFull() { return Next(InputString.WriteIndex) == InputString.ReadIndex; }

int InputString_StockChar(wchar_t unit)
{
    if (InputString_IsRingFull()) return -1;
    InputString.Ring[InputString.WriteIndex] = unit;
    InputString.WriteIndex = Next(InputString.WriteIndex);
    return 0;
}

int InputString_GetChar(wchar_t out[2], int consume)
{
    int at = InputString.ReadIndex;
    if (at == InputString.WriteIndex) return 0;
    const wchar_t first = InputString.Ring[at];
    int units = 1;
    if (first >= 0xD800 && first <= 0xDBFF) {
        if (Next(at) == InputString.WriteIndex) return 0;
        out[1] = InputString.Ring[Next(at)];
        units = 2;
    }
    out[0] = first;
    if (consume) {
        for (int i = 0; i < units; ++i) at = Next(at);
        InputString.ReadIndex = at;
    }
    return units;
}
