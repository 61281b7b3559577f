// Drawing of typed text: a key input's text with its selection and cursor, and what the IME shows
// while a composition runs (the library keeps the IME's own windows hidden): the composition string
// with its clauses marked and its cursor, and the candidate list under it. Only fonts and primitives
// are used, so it draws on every renderer, in the colours of the QV_INPUTCOLOR_* items.
#include "QvFont.h"
#include "QvInputString.h"
#include "QvLog.h"

#include "Quvel.h"

#include <cstdio>
#include <cstring>

static_assert(QV_INPUT_DRAW_COLORS == QV_INPUTCOLOR_COUNT, "one stored colour per item");

namespace {

constexpr uint32_t kWhite = 0xFFFFFF, kBlack = 0, kGrey = 0xA0A0A0, kYellow = 0xFFFF00, kCyan = 0x00FFFF,
                   kRed = 0xFF0000;

const uint32_t kDefaultColors[QV_INPUT_DRAW_COLORS] = {
    kWhite, kBlack, kWhite, kRed,   kBlack, kWhite, kCyan,                          // key input
    kWhite, kBlack, kWhite, kWhite, kBlack, kWhite, kCyan,  kWhite,                 // composition
    kWhite, kBlack, kYellow, kBlack, kGrey, kBlack, kBlack, kGrey,                  // candidates
};

unsigned int Color(int item)
{
    const uint32_t rgb = InputString.DrawColors[item];
    return PackScreenColor(rgb >> 16 & 0xFF, rgb >> 8 & 0xFF, rgb & 0xFF);
}

// Pixels the first units of the text take (-1: all of it).
int Width(const wchar_t *text, int units, int font)
{
    if (units == 0) return 0;
    const int width = GetStringWidthWithFont(text, units, font, 0);
    return width < 0 ? 0 : width;
}

// Units [from, to) of a line, placed where they stand in the whole line.
void DrawRun(int x, int y, const wchar_t *line, int from, int to, int colorItem, int edgeItem, int font)
{
    if (to <= from) return;
    Font_DrawText(x + Width(line, from, font), y, line + from, to - from, Color(colorItem), font, Color(edgeItem), 0);
}

int Clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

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

// The page of the candidate list that holds the selection, in a box at (x, y): each row its number,
// then the candidate, the candidates lined up after the widest number.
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
    wchar_t number[16], candidate[kCandidateUnits];
    int numberWidth = 0, widest = 0;
    for (int i = first; i < last; ++i) {
        swprintf(number, 16, L"%d:", i - first + 1);
        const int width = Width(number, -1, font);
        if (width > numberWidth) numberWidth = width;
        if (GetIMECandidate(i, candidate, kCandidateUnits) < 0) candidate[0] = 0;
        const int candidateWidth = candidate[0] ? Width(candidate, -1, font) : 0;
        if (candidateWidth > widest) widest = candidateWidth;
    }
    const int right = x + numberWidth + widest + 8, bottom = y + (last - first) * lineHeight + 4;
    PlotFilledRectangle(x, y, right, bottom, Color(QV_INPUTCOLOR_CANDIDATE_BACK));
    PlotRectangleOutline(x, y, right, bottom, Color(QV_INPUTCOLOR_CANDIDATE_BORDER));
    for (int i = first; i < last; ++i) {
        const int rowY = y + 2 + (i - first) * lineHeight;
        swprintf(number, 16, L"%d:", i - first + 1);
        DrawStringWithFont(x + 4, rowY, number, Color(QV_INPUTCOLOR_CANDIDATE_NUMBER), font,
                           Color(QV_INPUTCOLOR_CANDIDATE_NUMBER_EDGE), 0);
        if (GetIMECandidate(i, candidate, kCandidateUnits) < 0 || candidate[0] == 0) continue;
        const bool selected = i == selection;
        DrawStringWithFont(x + 4 + numberWidth, rowY, candidate,
                           Color(selected ? QV_INPUTCOLOR_CANDIDATE_SELECTED_TEXT : QV_INPUTCOLOR_CANDIDATE_TEXT), font,
                           Color(selected ? QV_INPUTCOLOR_CANDIDATE_SELECTED_TEXT_EDGE : QV_INPUTCOLOR_CANDIDATE_TEXT_EDGE),
                           0);
    }
}

}  // namespace

void InputString_EnsureDrawColors()
{
    if (InputString.DrawColorsSet) return;
    std::memcpy(InputString.DrawColors, kDefaultColors, sizeof kDefaultColors);
    InputString.DrawColorsSet = 1;
}

int SetKeyInputDrawColor(int item, int red, int green, int blue)
{
    if (item < 0 || item >= QV_INPUTCOLOR_COUNT) return -1;
    InputString_EnsureDrawColors();
    InputString.DrawColors[item] =
        (uint32_t)Clamp(red, 0, 255) << 16 | (uint32_t)Clamp(green, 0, 255) << 8 | (uint32_t)Clamp(blue, 0, 255);
    return 0;
}

int DrawKeyInputString(int x, int y, int handle, int fontHandle)
{
    if (!FontSystem.Started) return Log_ReportNotRunning(__func__);
    const KEY_INPUT_RECORD *record = InputString_GetKeyInput(handle);
    FONT_RECORD *fontRecord = Font_ResolveRecord(fontHandle);
    if (!record || !fontRecord) return -1;
    const int font = fontRecord->Info.Handle;
    const int lineHeight = Font_GetLineAdvance(fontRecord);
    int selectStart = -1, selectEnd = -1;
    if (record->SelectStart >= 0 && record->SelectEnd >= 0) {
        selectStart = record->SelectStart < record->SelectEnd ? record->SelectStart : record->SelectEnd;
        selectEnd = record->SelectStart < record->SelectEnd ? record->SelectEnd : record->SelectStart;
    }
    const bool cursorShown = InputString.ActiveKeyInput == handle && !record->Ended;
    const int cursorItem =
        InputString.ImeEnabled && InputString.ImeOpen ? QV_INPUTCOLOR_CURSOR_IME_OPEN : QV_INPUTCOLOR_CURSOR;

    const wchar_t *text = record->Text;
    int lineStart = 0, lineY = y;
    for (;;) {
        int lineEnd = lineStart;
        while (lineEnd < record->Length && text[lineEnd] != 10) ++lineEnd;
        const wchar_t *line = text + lineStart;
        const int units = lineEnd - lineStart;
        // The selection's part of this line (empty without a selection).
        const int from = selectStart < 0 ? 0 : Clamp(selectStart - lineStart, 0, units);
        const int to = selectStart < 0 ? 0 : Clamp(selectEnd - lineStart, 0, units);
        if (from < to)
            PlotFilledRectangle(x + Width(line, from, font), lineY, x + Width(line, to, font), lineY + lineHeight,
                                Color(QV_INPUTCOLOR_SELECTED_BACK));
        DrawRun(x, lineY, line, 0, from, QV_INPUTCOLOR_TEXT, QV_INPUTCOLOR_TEXT_EDGE, font);
        DrawRun(x, lineY, line, from, to, QV_INPUTCOLOR_SELECTED_TEXT, QV_INPUTCOLOR_SELECTED_TEXT_EDGE, font);
        DrawRun(x, lineY, line, to, units, QV_INPUTCOLOR_TEXT, QV_INPUTCOLOR_TEXT_EDGE, font);
        if (cursorShown && record->Cursor >= lineStart && record->Cursor <= lineEnd) {
            const int cursorX = x + Width(line, record->Cursor - lineStart, font);
            PlotFilledRectangle(cursorX, lineY, cursorX + 2, lineY + lineHeight, Color(cursorItem));
        }
        if (lineEnd >= record->Length) break;
        lineStart = lineEnd + 1;
        lineY += lineHeight;
    }
    return 0;
}

int DrawIMEInputString(int x, int y, int candidateRows, int fontHandle)
{
    if (!FontSystem.Started) return Log_ReportNotRunning(__func__);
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
        const bool target = IsTargetClause(offsets[c]);
        if (target) {
            PlotFilledRectangle(left, y, right, underline, Color(QV_INPUTCOLOR_IME_TARGET_BACK));
            PlotFilledRectangle(left, underline, right, underline + 2, Color(QV_INPUTCOLOR_IME_TARGET_UNDERLINE));
        } else {
            PlotFilledRectangle(left, underline, right, underline + 1, Color(QV_INPUTCOLOR_IME_UNDERLINE));
        }
        DrawRun(x, y, text, (int)offsets[c], (int)offsets[c + 1],
                target ? QV_INPUTCOLOR_IME_TARGET_TEXT : QV_INPUTCOLOR_IME_TEXT,
                target ? QV_INPUTCOLOR_IME_TARGET_TEXT_EDGE : QV_INPUTCOLOR_IME_TEXT_EDGE, font);
    }
    const int cursorX = x + Width(text, CursorUnits(text, length, InputString.CompositionCursor), font);
    PlotFilledRectangle(cursorX, y, cursorX + 2, underline, Color(QV_INPUTCOLOR_IME_CURSOR));

    DrawCandidates(x, underline + 4, candidateRows, lineHeight, font);
    return 0;
}
