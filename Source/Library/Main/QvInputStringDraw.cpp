// Drawing what the IME shows while a composition runs, since the library keeps the IME's own windows
// hidden: the composition string with its clauses marked and its cursor, and the candidate list
// under it. Only fonts and primitives are used, so it draws on every renderer.
#include "QvFont.h"
#include "QvInputString.h"

#include "Quvel.h"

#include <cstdio>

namespace {

struct IME_DRAW_COLORS {
    int Text[3], TargetBack[3], Underline[3], Cursor[3], BoxBack[3], BoxBorder[3], Selected[3];
};

const IME_DRAW_COLORS kColors = {
    {255, 255, 255}, {0, 0, 160}, {255, 255, 255}, {255, 255, 255}, {32, 32, 32}, {160, 160, 160}, {255, 255, 0},
};

unsigned int Pack(const int (&rgb)[3]) { return PackScreenColor(rgb[0], rgb[1], rgb[2]); }

// Pixels the first units of the text take (-1: all of it).
int Width(const wchar_t *text, int units, int font)
{
    if (units == 0) return 0;
    const int width = GetStringWidthWithFont(text, units, font, 0);
    return width < 0 ? 0 : width;
}

// Units of the composition string before its cursor (a surrogate pair is one character).
int CursorUnits(const wchar_t *text, int length, int characters)
{
    int units = 0;
    for (int c = 0; c < characters && units < length; ++c)
        units += (text[units] & 0xFC00) == 0xD800 && units + 1 < length ? 2 : 1;
    return units;
}

// The composition's clauses as unit offsets 0 = o0 < o1 < ... = length; one clause over the whole
// string when the IME gave none that fit.
int ReadClauses(int length, DWORD *offsets, int capacity)
{
    const DWORD *stored = reinterpret_cast<const DWORD *>(InputString.ClauseInfo);
    int count = InputString.ClauseCount;
    if (count > capacity) count = capacity;
    bool valid = count >= 2 && stored[0] == 0 && stored[count - 1] == (DWORD)length;
    for (int i = 1; valid && i < count; ++i) valid = stored[i] > stored[i - 1];
    if (!valid) {
        offsets[0] = 0;
        offsets[1] = (DWORD)length;
        return 2;
    }
    for (int i = 0; i < count; ++i) offsets[i] = stored[i];
    return count;
}

// The clause being converted: its attribute marks it as the target.
bool IsTargetClause(DWORD start)
{
    if ((int)start >= InputString.AttributeCount) return false;
    const unsigned char attribute = InputString.AttributeInfo[start];
    return attribute == ATTR_TARGET_CONVERTED || attribute == ATTR_TARGET_NOTCONVERTED;
}

constexpr int kCandidateRowsMax = 16;
constexpr int kCandidateUnits = 256;

// Row k of the page: its number and the candidate, cut to the buffer.
void CandidateLine(int index, int row, wchar_t (&line)[kCandidateUnits])
{
    const int prefix = swprintf(line, kCandidateUnits, L"%d:", row + 1);
    if (GetIMECandidate(index, line + prefix, kCandidateUnits - prefix) < 0) line[prefix] = 0;
}

// The page of the candidate list that holds the selection, in a box at (x, y).
void DrawCandidates(int x, int y, int rows, int lineHeight, int font)
{
    int selection = 0;
    const int count = GetIMECandidateCount(&selection);
    if (count <= 0 || rows <= 0) return;
    if (rows > kCandidateRowsMax) rows = kCandidateRowsMax;
    if (rows > count) rows = count;
    if (selection < 0 || selection >= count) selection = 0;
    const int first = selection - selection % rows;
    const int last = first + rows < count ? first + rows : count;
    wchar_t line[kCandidateUnits];
    int widest = 0;
    for (int i = first; i < last; ++i) {
        CandidateLine(i, i - first, line);
        const int width = Width(line, -1, font);
        if (width > widest) widest = width;
    }
    const int right = x + widest + 8, bottom = y + (last - first) * lineHeight + 4;
    PlotFilledRectangle(x, y, right, bottom, Pack(kColors.BoxBack));
    PlotRectangleOutline(x, y, right, bottom, Pack(kColors.BoxBorder));
    for (int i = first; i < last; ++i) {
        CandidateLine(i, i - first, line);
        DrawStringWithFont(x + 4, y + 2 + (i - first) * lineHeight, line,
                           Pack(i == selection ? kColors.Selected : kColors.Text), font, 0, 0);
    }
}

}  // namespace

int DrawIMEInputString(int x, int y, int candidateRows, int fontHandle)
{
    FONT_RECORD *record = Font_ResolveRecord(fontHandle);
    if (!record) return -1;
    const int font = record->Info.Handle;
    const wchar_t *text = InputString.Composition;
    int length = 0;
    while (length < QV_IME_STRING_UNITS - 1 && text[length]) ++length;
    if (!InputString.Composing || length == 0) return 0;

    int width = 0, height = 0;
    GetStringSizeWithFont(&width, &height, nullptr, text, length, font, 0);
    const int lineHeight = height > 0 ? height : record->BaseInfo.Size;
    DWORD offsets[QV_IME_CLAUSE_BYTES / 4];
    const int clauses = ReadClauses(length, offsets, QV_IME_CLAUSE_BYTES / 4);
    const int underline = y + lineHeight;
    for (int c = 0; c + 1 < clauses; ++c) {
        // A gap of one pixel keeps neighbouring clauses apart.
        const int left = x + Width(text, (int)offsets[c], font);
        const int right = x + Width(text, (int)offsets[c + 1], font) - 1;
        if (IsTargetClause(offsets[c])) {
            PlotFilledRectangle(left, y, right, underline, Pack(kColors.TargetBack));
            PlotFilledRectangle(left, underline, right, underline + 2, Pack(kColors.Underline));
        } else {
            PlotFilledRectangle(left, underline, right, underline + 1, Pack(kColors.Underline));
        }
    }
    DrawStringWithFont(x, y, text, Pack(kColors.Text), font, 0, 0);
    const int cursorX = x + Width(text, CursorUnits(text, length, InputString.CompositionCursor), font);
    PlotFilledRectangle(cursorX, y, cursorX + 2, underline, Pack(kColors.Cursor));

    DrawCandidates(x, underline + 4, candidateRows, lineHeight, font);
    return 0;
}
