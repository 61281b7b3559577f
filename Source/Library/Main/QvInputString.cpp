// Text input: the ring of typed characters, key-input records and the editing step that feeds them
// from the ring each frame.
#include "QvInputString.h"

#include "QvChar.h"
#include "QvHandle.h"
#include "QvInput.h"
#include "QvLog.h"
#include "QvMemory.h"
#include "Windows/QvSystemWin.h"

#include "Quvel.h"

// Turns typed UTF-16 units into edits of key-input records. Units wait in a ring; once a frame the
// active record takes them out character by character, and each one is either inserted under the
// record's rules or run as an editing command. GetInputChar reads the same ring, so a character
// consumed by one reader is gone for the other. Records live in a fixed array and are reached
// through handles with a check value, which exposes handles of deleted records. Whenever the
// active input changes, the IME request is worked out again.
INPUT_STRING_STATE InputString;

namespace {

int Next(int index) { return index + 1 == QV_INPUT_CHAR_RING_UNITS ? 0 : index + 1; }

int IsHighSurrogate(wchar_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
int IsLowSurrogate(wchar_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// ---- Positions in a record's text ----

int PreviousCharStart(const KEY_INPUT_RECORD *record, int position)
{
    // A surrogate pair counts as one step. In a text of one letter and one pair, position 3 leads
    // to 1 and position 1 to 0.
    if (position <= 0) return 0;
    if (position >= 2 && IsLowSurrogate(record->Text[position - 1]) && IsHighSurrogate(record->Text[position - 2]))
        return position - 2;
    return position - 1;
}

int NextCharEnd(const KEY_INPUT_RECORD *record, int position)
{
    // Stops at the text's length, so callers may pass the end position without a test of their
    // own.
    if (position >= record->Length) return record->Length;
    if (position + 1 < record->Length && IsHighSurrogate(record->Text[position]) &&
        IsLowSurrogate(record->Text[position + 1]))
        return position + 2;
    return position + 1;
}

// The result lies just behind the previous line break (10), or is 0. In "ab", break, "cd",
// position 4 gives 3.
int LineStart(const KEY_INPUT_RECORD *record, int position)
{
    while (position > 0 && record->Text[position - 1] != 10) --position;
    return position;
}

// The result is the index of the line break itself, or the text's length on the last line. It is
// not the start of the next line.
int LineEnd(const KEY_INPUT_RECORD *record, int position)
{
    while (position < record->Length && record->Text[position] != 10) ++position;
    return position;
}

// The position that lies the given number of characters into the line, or the line's end.
int AdvanceInLine(const KEY_INPUT_RECORD *record, int lineStart, int characters)
{
    const int end = LineEnd(record, lineStart);
    int position = lineStart;
    // Steps by character, so a pair uses up one count, and a line that is too short stops the walk
    // at its end.
    for (int i = 0; i < characters && position < end; ++i) position = NextCharEnd(record, position);
    return position;
}

// SelectStart may be the larger of the two: it is the fixed end, while SelectEnd follows the
// cursor. Code that needs a range goes through OrderedSelection.
int HasSelection(const KEY_INPUT_RECORD *record)
{
    return record->SelectStart >= 0 && record->SelectEnd >= 0 && record->SelectStart != record->SelectEnd;
}

void ClearSelection(KEY_INPUT_RECORD *record) { record->SelectStart = record->SelectEnd = -1; }

void OrderedSelection(const KEY_INPUT_RECORD *record, int *start, int *end)
{
    *start = record->SelectStart < record->SelectEnd ? record->SelectStart : record->SelectEnd;
    *end = record->SelectStart < record->SelectEnd ? record->SelectEnd : record->SelectStart;
}

// The cursor goes to the position; a held Shift extends the selection from where the cursor was.
void MoveCursor(KEY_INPUT_RECORD *record, int position, int extend)
{
    if (extend) {
        // The old cursor becomes the fixed end, so Cursor may be changed only at the end of this
        // method. From cursor 5, a step left selects 5 to 4, and a step back right makes both ends
        // 5, which clears the selection.
        if (!HasSelection(record)) record->SelectStart = record->Cursor;
        record->SelectEnd = position;
        if (record->SelectStart == record->SelectEnd) ClearSelection(record);
    } else {
        ClearSelection(record);
    }
    record->Cursor = position;
}

void RemoveRange(KEY_INPUT_RECORD *record, int start, int end)
{
    if (end <= start) return;
    // Runs up to and including Length, so that the terminating zero moves along with the text.
    for (int i = end; i <= record->Length; ++i) record->Text[start + (i - end)] = record->Text[i];
    record->Length -= end - start;
    // A cursor behind the range moves back by its size, and one inside it or at its end goes to
    // its start. Removing 2 to 5 turns cursor 7 into 4 and cursor 3 into 2.
    if (record->Cursor > end) record->Cursor -= end - start;
    else if (record->Cursor > start) record->Cursor = start;
    if (record->FirstVisible > record->Length) record->FirstVisible = record->Length;
}

// Reads the keyboard array as last refreshed and does not refresh it itself.
int KeyDown(int scanCode) { return (Input.Keyboard[scanCode] & 0x80) != 0; }
int ShiftHeld() { return KeyDown(0x2A) || KeyDown(0x36); }
int ControlHeld() { return KeyDown(0x1D) || KeyDown(0x9D); }

// The width is in bytes of the current narrow code, the unit in which MaxLength counts too.
int CharWidth(const wchar_t units[2], int count) { return InputString_NarrowLength(units, count); }

// What the record's numeric rule allows: digits, one leading minus sign and one decimal point,
// judged against the text as it will be once the selection is replaced.
int NumericAllows(const KEY_INPUT_RECORD *record, wchar_t unit)
{
    if (unit >= L'0' && unit <= L'9') return 1;
    int start = record->Cursor, end = record->Cursor;
    if (HasSelection(record)) OrderedSelection(record, &start, &end);
    // A minus fits only at the very start, and not in front of one that stays. With "-5" and the
    // cursor at 0 it is refused; with the old minus selected, the text after the selection starts
    // with 5 and it is allowed.
    if (unit == L'-') return start == 0 && !(end < record->Length && record->Text[end] == L'-');
    if (unit != L'.') return 0;
    // A point inside the selection is about to be replaced and does not count, so in "1.5" with
    // the point selected a new point is allowed.
    for (int i = 0; i < record->Length; ++i)
        if ((i < start || i >= end) && record->Text[i] == L'.') return 0;
    return 1;
}

void InsertChar(KEY_INPUT_RECORD *record, const wchar_t units[2], int count)
{
    // A character refused by one of the rules is dropped without a message, and text and selection
    // stay as they were.
    if (record->NumericOnly && (count != 1 || !NumericAllows(record, units[0]))) return;
    const int width = CharWidth(units, count);
    if (record->SingleByteOnly && width != 1) return;
    if (record->DoubleByteOnly && width != 2) return;
    // Such a character could never fit. Without this test the loop below would empty the whole
    // text for it.
    if (width > record->MaxLength) return;

    // Measures what will remain once the selection is replaced, so that the refusal comes before
    // anything has been deleted.
    int kept = InputString_NarrowLength(record->Text, record->Length);
    if (HasSelection(record)) {
        int start, end;
        OrderedSelection(record, &start, &end);
        kept -= InputString_NarrowLength(record->Text + start, end - start);
    }
    if (kept + width > record->MaxLength && InputString.OverflowRefused) return;
    InputString_DeleteSelection(record);
    // Characters go from the end of the text until the new one fits.
    while (record->Length > 0 &&
           (InputString_NarrowLength(record->Text, record->Length) + width > record->MaxLength ||
            record->Length + count >= record->TextCapacity)) {
        // With MaxLength 5, "abcde" and the cursor at 2, inserting X drops the e and gives
        // "abXcd". A cursor in the removed tail moves back with it, so X typed at the end replaces
        // the e.
        const int last = PreviousCharStart(record, record->Length);
        RemoveRange(record, last, record->Length);
    }
    // The comparison with >= keeps one unit for the terminating zero.
    if (record->Length + count >= record->TextCapacity) return;
    // Copies from the end downwards, because source and target overlap and going upwards would
    // overwrite units not yet moved.
    for (int i = record->Length; i >= record->Cursor; --i) record->Text[i + count] = record->Text[i];
    for (int i = 0; i < count; ++i) record->Text[record->Cursor + i] = units[i];
    record->Length += count;
    record->Cursor += count;
}

void CopySelection(KEY_INPUT_RECORD *record)
{
    // Without a selection the clipboard keeps what it holds.
    if (!HasSelection(record)) return;
    int start, end;
    OrderedSelection(record, &start, &end);
    InputString_CopyToClipboard(record->Text + start, end - start);
}

void EndKeyInput(KEY_INPUT_RECORD *record, int cancelled)
{
    // The record stays in use and keeps its text. Only the flags change, for CheckKeyInput to
    // report until SetActiveKeyInput or deletion resets them.
    record->Ended = 1;
    if (cancelled) record->Cancelled = 1;
    InputString.ActiveKeyInput = -1;
    InputString_UpdateKeyInputImeRequest();
}

void MoveLine(KEY_INPUT_RECORD *record, int down, int extend)
{
    const int start = LineStart(record, record->Cursor);
    // The column is counted in characters and taken anew from the cursor at each move, so passing
    // through a shorter line lowers it for the lines that follow.
    const int column = InputString_CountChars(record->Text + start, record->Cursor - start);
    int target;
    if (down) {
        const int end = LineEnd(record, record->Cursor);
        // No line break follows the cursor, so this is the last line and the cursor stays.
        if (end >= record->Length) return;
        target = AdvanceInLine(record, end + 1, column);
    } else {
        if (start == 0) return;
        // start - 1 is the break that ends the line above. In "abcd", break, "xy" with the cursor
        // at 7, the column is 2, the line above starts at 0 and the target is 2.
        target = AdvanceInLine(record, LineStart(record, start - 1), column);
    }
    MoveCursor(record, target, extend);
}

// Packs type, check value and array index into one number, which InputString_GetKeyInput takes
// apart again.
int HandleOf(int index) { return (QV_HANDLETYPE_KEYINPUT << QV_HANDLE_TYPE_SHIFT) | (InputString.KeyInputs[index].CheckValue << QV_HANDLE_CHECK_SHIFT) | index; }

void FreeRecord(KEY_INPUT_RECORD *record)
{
    // The buffer must go before the record is reset, since the reset loses the pointer.
    if (record->Text) QV_FREE(record->Text);
    *record = KEY_INPUT_RECORD();
}

int AnyKeyInputUsed()
{
    for (const KEY_INPUT_RECORD &record : InputString.KeyInputs)
        if (record.Used) return 1;
    return 0;
}

} // namespace

// ---- The character ring ----

int InputString_IsRingFull() { return Next(InputString.WriteIndex) == InputString.ReadIndex; }

// Returns -1 and drops the unit when the ring is full. One slot always stays empty, because equal
// indexes already mean an empty ring.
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
    if (IsHighSurrogate(first)) {
        // The second half of a pair has not arrived yet. The first half stays in the ring, so 0
        // can also mean an incomplete character.
        if (Next(at) == InputString.WriteIndex) return 0;
        out[1] = InputString.Ring[Next(at)];
        units = 2;
    }
    out[0] = first;
    // Without consume the read index stays, and the next call returns the same character.
    if (consume) {
        for (int i = 0; i < units; ++i) at = Next(at);
        InputString.ReadIndex = at;
    }
    return units;
}

int InputString_CountChars(const wchar_t *text, int units)
{
    int characters = 0;
    // Ends at a zero unit even before the given count is reached. A surrogate without its partner
    // counts as a character of its own.
    for (int i = 0; i < units && text[i] != 0; ++i) {
        if (IsHighSurrogate(text[i]) && i + 1 < units && IsLowSurrogate(text[i + 1])) ++i;
        ++characters;
    }
    return characters;
}

int InputString_NarrowLength(const wchar_t *text, int units)
{
    const int narrow = Char_CurrentNarrowCode();
    int bytes = 0;
    for (int i = 0; i < units;) {
        uint32_t value = text[i];
        if (IsHighSurrogate(text[i]) && i + 1 < units && IsLowSurrogate(text[i + 1])) {
            // Joins the pair into one code point: D83D and DE00 give 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            value = 0x10000 + ((value - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            i += 2;
        } else {
            i += 1;
        }
        const uint32_t mapped = Char_TranscodeChar(value, QV_CHARCODE_UTF16LE, narrow);
        const int width = Char_EncodeChar(mapped, narrow, nullptr, 8);
        // A character without a usable width still counts as one byte. The buffer size in
        // CreateKeyInput relies on this minimum.
        bytes += width > 0 ? width : 1;
    }
    return bytes;
}

// ---- Key-input records ----

KEY_INPUT_RECORD *InputString_GetKeyInput(int handle)
{
    if (handle < 0 || ((handle & QV_HANDLE_TYPE_BITS) >> QV_HANDLE_TYPE_SHIFT) != QV_HANDLETYPE_KEYINPUT) return nullptr;
    const int index = handle & QV_HANDLE_INDEX_BITS;
    if (index >= QV_KEY_INPUT_MAX) return nullptr;
    KEY_INPUT_RECORD *record = &InputString.KeyInputs[index];
    // A deleted record's slot may be in use again under a new check value, so an old handle with
    // the same index is turned away here.
    if (!record->Used || (record->CheckValue << QV_HANDLE_CHECK_SHIFT) != (handle & QV_HANDLE_CHECK_BITS)) return nullptr;
    return record;
}

int InputString_DeleteSelection(KEY_INPUT_RECORD *record)
{
    if (!HasSelection(record)) {
        // Also drops a selection that is empty or has only one end set.
        ClearSelection(record);
        return 0;
    }
    int start, end;
    OrderedSelection(record, &start, &end);
    // RemoveRange does not adjust the selection, so its end is limited here to keep the copying
    // inside the text.
    if (end > record->Length) end = record->Length;
    record->Cursor = start;
    RemoveRange(record, start, end);
    record->Text[record->Length] = 0;
    ClearSelection(record);
    return 0;
}

// Handles given out before stop resolving, because their records are no longer in use.
int InputString_DeleteAllKeyInputs()
{
    for (KEY_INPUT_RECORD &record : InputString.KeyInputs)
        if (record.Used) FreeRecord(&record);
    InputString.ActiveKeyInput = -1;
    InputString.KeyInputImeRequest = 0;
    InputString_RefreshImeState(0);
    return 0;
}

void InputString_UpdateKeyInputImeRequest()
{
    // With no active input the handle is -1, the lookup gives null and the request is withdrawn.
    const KEY_INPUT_RECORD *record = InputString_GetKeyInput(InputString.ActiveKeyInput);
    // Only inputs that may hold double-byte characters ask for the IME.
    InputString.KeyInputImeRequest = record && !record->SingleByteOnly && !record->NumericOnly ? 1 : 0;
    InputString_RefreshImeState(0);
}

void InputString_ApplyChar(KEY_INPUT_RECORD *record, const wchar_t units[2], int count)
{
    const wchar_t code = units[0];
    // A pair can not be a control code, so it skips the switch and goes straight to insertion.
    if (count == 2) {
        InsertChar(record, units, count);
        return;
    }
    switch (code) {
    case QV_CTRL_COPY: CopySelection(record); break;
    case QV_CTRL_BACKSPACE:
        // A selection is removed as a whole; otherwise the one character before the cursor goes,
        // and at position 0 the range is empty and nothing happens.
        if (HasSelection(record)) InputString_DeleteSelection(record);
        else RemoveRange(record, PreviousCharStart(record, record->Cursor), record->Cursor);
        ClearSelection(record);
        break;
    case QV_CTRL_TAB: break;
    case QV_CTRL_ENTER:
        // Enter is text in a multi-line input and ends a single-line one.
        if (record->MultiLine) {
            const wchar_t lineBreak[2] = {10, 0};
            InsertChar(record, lineBreak, 1);
        } else {
            EndKeyInput(record, 0);
        }
        break;
    case QV_CTRL_DELETE:
        // Shift with Delete works as a cut: the copy has to come before the deletion.
        if (ShiftHeld()) {
            CopySelection(record);
            InputString_DeleteSelection(record);
        } else if (HasSelection(record)) {
            InputString_DeleteSelection(record);
        } else {
            RemoveRange(record, record->Cursor, NextCharEnd(record, record->Cursor));
            ClearSelection(record);
        }
        break;
    case QV_CTRL_PASTE: InputString_PasteFromClipboard(record->MultiLine); break;
    case QV_CTRL_CUT:
        CopySelection(record);
        InputString_DeleteSelection(record);
        break;
    case QV_CTRL_ESCAPE:
        // Where cancelling is not allowed, the key is used up without effect.
        if (record->CancelAllowed) EndKeyInput(record, 1);
        break;
    // Moves from the cursor even when a selection exists; without Shift the selection is simply
    // cleared.
    case QV_CTRL_RIGHT: MoveCursor(record, NextCharEnd(record, record->Cursor), ShiftHeld()); break;
    case QV_CTRL_LEFT: MoveCursor(record, PreviousCharStart(record, record->Cursor), ShiftHeld()); break;
    case QV_CTRL_UP: MoveLine(record, 0, ShiftHeld()); break;
    case QV_CTRL_DOWN: MoveLine(record, 1, ShiftHeld()); break;
    case QV_CTRL_HOME:
        MoveCursor(record, ControlHeld() ? 0 : LineStart(record, record->Cursor), ShiftHeld());
        break;
    case QV_CTRL_END:
        MoveCursor(record, ControlHeld() ? record->Length : LineEnd(record, record->Cursor), ShiftHeld());
        break;
    default:
        // Other control codes (Page Up, Page Down, Ctrl+A and the like) edit nothing.
        if (code < 32 || code == 0x7F) break;
        InsertChar(record, units, count);
        break;
    }
    // Restores the terminator after every edit. The record is still valid after Enter or Escape,
    // because ending it frees nothing.
    record->Text[record->Length] = 0;
}

int InputString_ProcessFrame()
{
    // Characters that came through the IME are behind us: character messages count again.
    InputString.ImeInput = 0;
    if (InputString.RestoreRequested) InputString_RunRestoreSequence();
    if (InputString.ActiveKeyInput < 0) return 0;
    KEY_INPUT_RECORD *record = InputString_GetKeyInput(InputString.ActiveKeyInput);
    // The stored handle no longer names a record, which is reported as an error, unlike having no
    // active input.
    if (!record) return -1;
    if (record->Ended) return 0;
    InputString_LimitComposition();
    // The loop ends when no complete character waits or when Enter or Escape has ended the record.
    // Characters behind that one stay in the ring.
    wchar_t units[2];
    int count;
    while (!record->Ended && (count = InputString_GetChar(units, 1)) > 0) InputString_ApplyChar(record, units, count);
    return 0;
}

int InputString_PumpStep()
{
    // The guard is up exactly while the frame step runs and is lowered whatever its result.
    Pump.TextInputGuard = 1;
    const int result = InputString_ProcessFrame();
    Pump.TextInputGuard = 0;
    return result;
}

// ---- Public calls ----

int GetInputChar(int consume)
{
    wchar_t units[2];
    const int count = InputString_GetChar(units, consume);
    // 0 means that no complete character waits; a pair comes back as one code point above 0xFFFF.
    if (count == 0) return 0;
    if (count == 2) return 0x10000 + ((units[0] - 0xD800) << 10) + (units[1] - 0xDC00);
    return units[0];
}

int ClearInputCharBuffer()
{
    // Moving the read index up to the write index empties the ring; the stored units themselves
    // are not touched.
    InputString.ReadIndex = InputString.WriteIndex;
    return 0;
}

int CreateKeyInput(int maxLength, int cancelAllowed, int singleByteOnly, int numericOnly, int doubleByteOnly,
                   int multiLine)
{
    // A record limited to both one-byte and two-byte characters would accept nothing. The upper
    // limit keeps the capacity below, at most 2097153 units, within an int.
    if (maxLength <= 0 || maxLength > 0x100000 || (singleByteOnly && doubleByteOnly)) {
        Log_PrintfUTF16(L"キー入力ハンドルの設定が不正です( 最大長 %d バイト )", maxLength);
        return -1;
    }
    int index = 0;
    while (index < QV_KEY_INPUT_MAX && InputString.KeyInputs[index].Used) ++index;
    if (index == QV_KEY_INPUT_MAX) {
        Log_PrintfUTF16(L"キー入力ハンドルの数が限界数( %d )に達していて新たなハンドルを作成できません", QV_KEY_INPUT_MAX);
        return -1;
    }
    // A character takes at least one narrow byte and at most two units.
    const int capacity = maxLength * 2 + 1;
    // Allocated before the slot is touched, so a failure leaves it free. A maxLength of 10 gives
    // 21 units, the last for the terminator.
    wchar_t *text = static_cast<wchar_t *>(QV_ALLOC_ZERO(sizeof(wchar_t) * (size_t)capacity));
    if (!text) {
        Log_PrintfUTF16(L"キー入力ハンドルの文字列バッファの確保に失敗しました( %d バイト )", capacity * 2);
        return -1;
    }
    KEY_INPUT_RECORD &record = InputString.KeyInputs[index];
    record = KEY_INPUT_RECORD();
    // Runs from 1 to 254 and starts again at 1, so a slot that is used again soon gets a different
    // check value and old handles fail.
    InputString.KeyInputCheckCounter = InputString.KeyInputCheckCounter >= 254 ? 1 : InputString.KeyInputCheckCounter + 1;
    record.Used = 1;
    record.CheckValue = InputString.KeyInputCheckCounter;
    record.MaxLength = maxLength;
    record.SelectStart = record.SelectEnd = -1;
    record.Text = text;
    record.TextCapacity = capacity;
    record.CancelAllowed = cancelAllowed ? 1 : 0;
    record.SingleByteOnly = singleByteOnly ? 1 : 0;
    record.NumericOnly = numericOnly ? 1 : 0;
    record.DoubleByteOnly = doubleByteOnly ? 1 : 0;
    record.MultiLine = multiLine ? 1 : 0;
    return HandleOf(index);
}

int DeleteKeyInput(int handle)
{
    KEY_INPUT_RECORD *record = InputString_GetKeyInput(handle);
    if (!record) return -1;
    FreeRecord(record);
    // The active handle has to be dropped before the IME request is worked out, which looks it up.
    if (InputString.ActiveKeyInput == handle) InputString.ActiveKeyInput = -1;
    if (!AnyKeyInputUsed()) InputString.ActiveKeyInput = -1;
    InputString_UpdateKeyInputImeRequest();
    return 0;
}

int SetActiveKeyInput(int handle)
{
    // Any negative handle means "no active input", while a handle that names no record fails below
    // and leaves the active one unchanged.
    if (handle < 0) {
        InputString.ActiveKeyInput = -1;
        InputString_UpdateKeyInputImeRequest();
        return 0;
    }
    KEY_INPUT_RECORD *record = InputString_GetKeyInput(handle);
    if (!record) return -1;
    // An input that ended takes text again; characters typed before it was active are not its own.
    record->Ended = record->Cancelled = 0;
    // Compares before the new handle is stored: setting the input that is already active keeps the
    // characters still waiting for it.
    if (InputString.ActiveKeyInput != handle) ClearInputCharBuffer();
    InputString.ActiveKeyInput = handle;
    InputString_UpdateKeyInputImeRequest();
    return 0;
}

// Also -1 when the stored handle no longer leads to a record.
int GetActiveKeyInput() { return InputString_GetKeyInput(InputString.ActiveKeyInput) ? InputString.ActiveKeyInput : -1; }

int CheckKeyInput(int handle)
{
    const KEY_INPUT_RECORD *record = InputString_GetKeyInput(handle);
    if (!record) return -1;
    // Tested first, because a cancelled record has Ended set as well.
    if (record->Cancelled) return 2;
    return record->Ended ? 1 : 0;
}

int SetKeyInputString(int handle, const wchar_t *text)
{
    KEY_INPUT_RECORD *record = InputString_GetKeyInput(handle);
    if (!record) return -1;
    // The old text goes first, so a null text simply empties the input.
    record->Length = 0;
    record->Cursor = 0;
    record->FirstVisible = 0;
    ClearSelection(record);
    record->Text[0] = 0;
    if (text) {
        int count = 0;
        while (text[count]) ++count;
        // The text goes in character by character under the record's own rules and limit.
        for (int i = 0; i < count;) {
            const int units = IsHighSurrogate(text[i]) && i + 1 < count && IsLowSurrogate(text[i + 1]) ? 2 : 1;
            const wchar_t pair[2] = {text[i], units == 2 ? text[i + 1] : (wchar_t)0};
            // Cut at the first character that does not fit, rather than dropping earlier ones.
            if (InputString_NarrowLength(record->Text, record->Length) + CharWidth(pair, units) > record->MaxLength) break;
            // Control characters are skipped, apart from a line break in a multi-line input. The
            // record's other rules are applied by InsertChar, which also moves the cursor, so it
            // finishes behind the text.
            if (pair[0] >= 32 || (pair[0] == 10 && record->MultiLine)) InsertChar(record, pair, units);
            i += units;
        }
    }
    record->Text[record->Length] = 0;
    return 0;
}

int GetKeyInputString(int handle, wchar_t *buffer, int bufferUnits)
{
    const KEY_INPUT_RECORD *record = InputString_GetKeyInput(handle);
    if (!record) return -1;
    if (buffer && bufferUnits > 0) {
        // Leaves room for the terminator: a buffer of 4 units receives at most 3 of text.
        int n = record->Length < bufferUnits - 1 ? record->Length : bufferUnits - 1;
        // A surrogate pair is never cut in half.
        if (n > 0 && n < record->Length && IsHighSurrogate(record->Text[n - 1])) --n;
        for (int i = 0; i < n; ++i) buffer[i] = record->Text[i];
        buffer[n] = 0;
    }
    // The full length, even when the buffer got less, so a call with a null buffer tells how much
    // is needed: this value plus one.
    return record->Length;
}

int SetKeyInputCursorPosition(int handle, int position)
{
    KEY_INPUT_RECORD *record = InputString_GetKeyInput(handle);
    if (!record) return -1;
    if (position < 0) position = 0;
    if (position > record->Length) position = record->Length;
    // A position between the halves of a pair moves to the pair's start, so that later edits do
    // not split it.
    if (position > 0 && position < record->Length && IsLowSurrogate(record->Text[position])) --position;
    record->Cursor = position;
    return 0;
}

int GetKeyInputCursorPosition(int handle)
{
    const KEY_INPUT_RECORD *record = InputString_GetKeyInput(handle);
    return record ? record->Cursor : -1;
}

// The ends may come in either order and are limited to the text. The cursor does not move.
int SetKeyInputSelectArea(int handle, int start, int end)
{
    KEY_INPUT_RECORD *record = InputString_GetKeyInput(handle);
    if (!record) return -1;
    // One negative end is enough to clear the selection.
    if (start < 0 || end < 0) {
        ClearSelection(record);
        return 0;
    }
    record->SelectStart = start > record->Length ? record->Length : start;
    record->SelectEnd = end > record->Length ? record->Length : end;
    if (record->SelectStart == record->SelectEnd) ClearSelection(record);
    return 0;
}

int GetKeyInputSelectArea(int handle, int *start, int *end)
{
    const KEY_INPUT_RECORD *record = InputString_GetKeyInput(handle);
    if (!record) return -1;
    int s = -1, e = -1;
    // Hands the ends out in ascending order whichever way they were selected, or -1 for both when
    // nothing is selected.
    if (HasSelection(record)) OrderedSelection(record, &s, &e);
    if (start) *start = s;
    if (end) *end = e;
    return 0;
}

// One setting for all records: when on, InsertChar refuses a character that would exceed the
// limit; when off, it drops characters from the end of the text to make room.
int SetKeyInputOverflowRefused(int on)
{
    InputString.OverflowRefused = on ? 1 : 0;
    return 0;
}
