// Text input on Windows: start and end with the Text Services Framework, the IME messages, the IME's
// state for the window and its restore sequence, reconversion, the candidate list and the clipboard.
#include "QvInputStringWin.h"

#include "QvSystemWin.h"
#include "QvWinAPI.h"
#include "QvWindow.h"
#include "../QvLog.h"
#include "../QvMemory.h"

#include "Quvel.h"

#include <climits>
#include <cstring>
#include <cstdint>
#include <new>

namespace {

// Overwrites the whole buffer, so a shorter text read into it afterwards is followed by zeros up
// to the end.
void ClearUnits(wchar_t *buffer, int units)
{
    for (int i = 0; i < units; ++i) buffer[i] = 0;
}

// Does not read text[limit]: a buffer without a terminator gives limit, so callers pass the number
// of units they may touch.
int UnitLength(const wchar_t *text, int limit)
{
    int n = 0;
    while (n < limit && text[n]) ++n;
    return n;
}

// Reads one composition item; what the IME returns is bounded by the byte size given.
LONG ReadComposition(HIMC context, DWORD item, void *buffer, DWORD bytes)
{
    // The length comes back in bytes even from the wide-character function.
    const LONG result = WinAPI.ImmGetCompositionStringW(context, item, buffer, bytes);
    // Negative results are IME error codes. Turning them into 0 lets callers divide the result or
    // loop over it without a check of their own.
    return result < 0 ? 0 : (result > (LONG)bytes ? (LONG)bytes : result);
}

// Null when the function could not be loaded or the window has no context. A context obtained here
// goes back through ReleaseContext.
HIMC MainContext(HWND window) { return WinAPI.ImmGetContext ? WinAPI.ImmGetContext(window) : nullptr; }

// Does nothing for a null context.
void ReleaseContext(HWND window, HIMC context)
{
    if (context && WinAPI.ImmReleaseContext) WinAPI.ImmReleaseContext(window, context);
}

// Takes 64 bits because the failed size may itself be beyond int; the %d in the message needs it
// cut to INT_MAX.
void LogCandidateAllocationFailure(int64_t size)
{
    Log_PrintfUTF16(L"漢字変換候補を保存するメモリの確保に失敗しました( 確保しようとしたサイズ %d バイト )",
                    size > INT_MAX ? INT_MAX : (int)size);
}

// One message can carry several flags at once. The order of the blocks matters: the strings are
// read first because the cursor is counted over the Composition they leave behind.
LRESULT HandleComposition(HWND window, LPARAM flags)
{
    HIMC context = MainContext(window);
    if (!context) return 0;
    const DWORD bufferBytes = QV_IME_STRING_MAX_BYTES;
    if (flags & GCS_COMPSTR) {
        // The IME writes no terminator, so leftovers of a longer earlier composition would stay
        // attached without this.
        ClearUnits(InputString.Composition, QV_IME_STRING_UNITS);
        ReadComposition(context, GCS_COMPSTR, InputString.Composition, bufferBytes);
    }
    if (flags & GCS_RESULTSTR) {
        // Composition serves as a scratch buffer for the confirmed text here.
        ClearUnits(InputString.Composition, QV_IME_STRING_UNITS);
        const LONG bytes = ReadComposition(context, GCS_RESULTSTR, InputString.Composition, bufferBytes);
        // Bytes become UTF-16 units: a result of 6 bytes queues 3 units as typed characters.
        for (LONG i = 0; i < bytes / 2; ++i) InputString_StockChar(InputString.Composition[i]);
        // Confirming one part can leave the rest still being composed, so the current composition
        // is read back over the scratch text.
        ClearUnits(InputString.Composition, QV_IME_STRING_UNITS);
        ReadComposition(context, GCS_COMPSTR, InputString.Composition, bufferBytes);
        // The candidates belonged to the text that has just been confirmed.
        InputString_FreeCandidateList();
    }
    if (flags & GCS_CURSORPOS) {
        // For this item the position is the return value itself, in UTF-16 units, and no buffer is
        // filled; a negative value is an error and counts as 0.
        LONG position = WinAPI.ImmGetCompositionStringW(context, GCS_CURSORPOS, nullptr, 0);
        if (position < 0) position = 0;
        if (position > QV_IME_STRING_UNITS - 1) position = QV_IME_STRING_UNITS - 1;
        // The stored cursor counts characters and not units, so it comes from the units in front
        // of the IME's position.
        const int cursor = InputString_CountChars(InputString.Composition, (int)position);
        // A list offered for the old cursor position no longer fits once the cursor moves.
        if (InputString.CandidateList && cursor != InputString.CompositionCursor) InputString_FreeCandidateList();
        InputString.CompositionCursor = cursor;
    }
    if (flags & GCS_COMPCLAUSE) {
        ZeroMemory(InputString.ClauseInfo, sizeof InputString.ClauseInfo);
        // The IME gives 4-byte clause boundaries including the end of the text, so two clauses
        // give 12 bytes and a count of 3.
        InputString.ClauseCount = ReadComposition(context, GCS_COMPCLAUSE, InputString.ClauseInfo, QV_IME_CLAUSE_BYTES) / 4;
    }
    if (flags & GCS_COMPATTR) {
        ZeroMemory(InputString.AttributeInfo, sizeof InputString.AttributeInfo);
        // Attributes take one byte per unit of the composition, so the byte count is already the
        // entry count.
        InputString.AttributeCount = ReadComposition(context, GCS_COMPATTR, InputString.AttributeInfo, QV_IME_ATTRIBUTE_BYTES);
    }
    ReleaseContext(window, context);
    // The message is not passed on to the default procedure, which would turn a result string into
    // character messages and enter the text a second time.
    return 0;
}

// The IME's own candidate list, when the Text Services Framework does not deliver it.
void ReadImeCandidateList(HWND window)
{
    HIMC context = MainContext(window);
    if (!context) return;
    // With no buffer the call returns the size needed in bytes, 0 when there is no list.
    const DWORD size = WinAPI.ImmGetCandidateListW(context, 0, nullptr, 0);
    if (size != 0) {
        // The old list goes before the new one is tried, so a failure below leaves no list instead
        // of an outdated one.
        InputString_FreeCandidateList();
        // A list that cannot be held is dropped: the program goes on without it.
        CANDIDATELIST *list = size >= QV_CANDIDATE_LIST_HEADER_BYTES && size <= INT_MAX
                                  ? static_cast<CANDIDATELIST *>(QV_ALLOC(size))
                                  : nullptr;
        if (!list) {
            LogCandidateAllocationFailure(size);
        } else if (WinAPI.ImmGetCandidateListW(context, 0, list, size) == 0) {
            QV_FREE(list);
            Log_PrintfUTF16(L"漢字変換候補の取得に失敗しました  BufSize:%d", (int)size);
        } else {
            // The state owns the block from here on; InputString_FreeCandidateList gives it back.
            InputString.CandidateList = list;
            InputString.CandidateListSize = (int)size;
        }
    }
    ReleaseContext(window, context);
}

// Lets the default procedure and up to about 2 ms of queued messages run before asking the IME
// whether it is open, so the answer reflects the change once it has been worked through.
LRESULT HandleOpenStatus(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Pumping messages below can deliver the same notification again; the guard ends that nested
    // call at once instead of starting another wait.
    if (InputString.NotifyGuard) return 0;
    InputString.NotifyGuard = 1;
    WinAPI_DefWindowProcW(window, message, wParam, lParam);
    const uint64_t until = ReadPerformanceCounter() + (uint64_t)ConvertMsToPerfCount(2);
    // Ends at the deadline or as soon as the pump returns something other than 0.
    while (System_PumpMessages() == 0 && ReadPerformanceCounter() < until) {
    }
    InputString.NotifyGuard = 0;
    HIMC context = MainContext(window);
    if (context) {
        InputString.ImeOpen = WinAPI.ImmGetOpenStatus(context) ? 1 : 0;
        ReleaseContext(window, context);
    }
    return 0;
}

LRESULT HandleNotify(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // The candidate and open-status notifications are answered here; the rest keep their default
    // handling.
    switch (wParam) {
    case IMN_OPENCANDIDATE:
    case IMN_CHANGECANDIDATE:
    case IMN_SETCANDIDATEPOS:
        // While the text services run, the sink fills the same candidate list, so the IME's own is
        // left alone.
        if (!InputString.ThreadManager) ReadImeCandidateList(window);
        return 0;
    case IMN_CLOSECANDIDATE: InputString_FreeCandidateList(); return 0;
    case IMN_SETOPENSTATUS: return HandleOpenStatus(window, message, wParam, lParam);
    default: return WinAPI_DefWindowProcW(window, message, wParam, lParam);
    }
}

// Offers the active key input's selection, or its whole text, to the IME for reconversion; what the
// IME takes up is removed from the input, since it comes back as a composition.
LRESULT HandleReconversion(HWND window, RECONVERTSTRING *record)
{
    // Called in two steps: without a record it returns the size to allocate, with one it fills the
    // record and hands it to the IME. HandleRequest has checked that the active input exists, so
    // the pointer is used without a test.
    const int handle = InputString.ActiveKeyInput;
    KEY_INPUT_RECORD *input = InputString_GetKeyInput(handle);
    // A negative end means no selection, and so do two equal ends.
    const int hasSelection = input->SelectStart >= 0 && input->SelectEnd >= 0 && input->SelectStart != input->SelectEnd;
    int start = 0, end = input->Length;
    if (hasSelection) {
        // A selection may have been made backwards: ends 7 and 3 become the range 3 to 7.
        start = input->SelectStart < input->SelectEnd ? input->SelectStart : input->SelectEnd;
        end = input->SelectStart < input->SelectEnd ? input->SelectEnd : input->SelectStart;
        if (end > input->Length) end = input->Length;
    }
    const int header = (int)sizeof(RECONVERTSTRING);
    static_assert(sizeof(RECONVERTSTRING) == 32, "eight 32-bit fields");
    // Two bytes a unit, the 32-byte header and the terminator: 5 units need 10 + 32 + 2 = 44
    // bytes.
    if (!record) return (LRESULT)(2 * (end - start) + header + 2);

    // Nothing is written beyond the size the system gave.
    if (record->dwSize < (DWORD)header + 2) return 0;
    int units = end - start;
    // The reverse of the size above: 44 bytes leave (44 - 32) / 2 - 1 = 5 units beside the
    // terminator.
    const int room = (int)((record->dwSize - header) / 2) - 1;
    if (units > room) {
        units = room;
        // A cut right after a high surrogate would leave half a character, so that unit is dropped
        // as well.
        if (units > 0 && input->Text[start + units - 1] >= 0xD800 && input->Text[start + units - 1] <= 0xDBFF) --units;
    }
    // The text follows the header directly, which is what dwStrOffset states below.
    wchar_t *text = reinterpret_cast<wchar_t *>(reinterpret_cast<BYTE *>(record) + header);
    for (int i = 0; i < units; ++i) text[i] = input->Text[start + i];
    text[units] = 0;
    record->dwVersion = 0;
    // Lengths in this record are in units while offsets are in bytes; mixing them up shifts the
    // range.
    record->dwStrLen = (DWORD)units;
    record->dwStrOffset = (DWORD)header;
    record->dwTargetStrLen = 0;
    record->dwTargetStrOffset = 0;
    if (hasSelection) {
        // With a selection, the copied text as a whole is the range to convert.
        record->dwCompStrOffset = 0;
        record->dwCompStrLen = (DWORD)units;
    } else {
        // Without a selection the range runs from the cursor to the end of the text: 10 units with
        // the cursor at 4 give offset 8 and length 6.
        const int cursor = input->Cursor < units ? input->Cursor : units;
        record->dwCompStrOffset = (DWORD)cursor * 2;
        record->dwCompStrLen = (DWORD)(input->Length < units - cursor ? input->Length : units - cursor);
    }

    HIMC context = MainContext(window);
    if (!context) return 0;
    // The query lets the IME adjust the range in the record, and the second call starts the
    // reconversion with it. Text is removed from the input only when both succeed, otherwise it
    // would be lost.
    if (WinAPI.ImmSetCompositionStringW(context, SCS_QUERYRECONVERTSTRING, record, record->dwSize, nullptr, 0) &&
        WinAPI.ImmSetCompositionStringW(context, SCS_SETRECONVERTSTRING, record, record->dwSize, nullptr, 0)) {
        if (!hasSelection) {
            // The system may have moved the range: it is kept within the text written.
            int chosenStart = (int)(record->dwCompStrOffset / 2);
            // The offset is in bytes: with 10 units written, an offset of 24 means unit 12 and is
            // pulled back to 10.
            if (chosenStart > units) chosenStart = units;
            int chosenEnd = chosenStart + (int)(record->dwCompStrLen <= (DWORD)units ? record->dwCompStrLen : (DWORD)units);
            if (chosenEnd > units) chosenEnd = units;
            // Without a selection the copy began at unit 0, so positions in the record are also
            // positions in the input. The range becomes the selection for
            // InputString_DeleteSelection to remove.
            input->SelectStart = chosenStart;
            input->SelectEnd = chosenEnd;
            input->Cursor = chosenStart;
        }
        InputString_DeleteSelection(input);
    }
    ReleaseContext(window, context);
    return 0;
}

LRESULT HandleRequest(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Checks the handle here because HandleReconversion relies on it. Other requests, and those
    // without an active input, get the default handling and the answer 0.
    if (wParam != IMR_RECONVERTSTRING || !InputString_GetKeyInput(InputString.ActiveKeyInput)) {
        WinAPI_DefWindowProcW(window, message, wParam, lParam);
        return 0;
    }
    return HandleReconversion(window, reinterpret_cast<RECONVERTSTRING *>(lParam));
}

// ---- Text Services Framework ----

void StartTextServices()
{
    // The results reach InputString only after every step has succeeded. Until then ThreadManager
    // stays null, which is the sign for HandleNotify to read candidates from the IME itself.
    ITfThreadMgrEx *manager = nullptr;
    if (WinAPI.CoCreateInstance(QV_CLSID_TF_ThreadMgr, nullptr, CLSCTX_INPROC_SERVER, __uuidof(ITfThreadMgrEx),
                                reinterpret_cast<void **>(&manager)) != S_OK ||
        !manager)
        return;
    TfClientId client = 0;
    QV_UIElementSink *sink = nullptr;
    ITfSource *source = nullptr;
    DWORD cookie = TF_INVALID_COOKIE;
    // Activation comes before the sink is attached; the flag asks the text services to show their
    // UI through elements, which the sink can then suppress.
    int ok = SUCCEEDED(manager->ActivateEx(&client, QV_TF_TMAE_UIELEMENTENABLEDONLY));
    if (ok) {
        sink = QV_UIElementSink::Create();
        ok = sink != nullptr;
    }
    if (ok) ok = SUCCEEDED(manager->QueryInterface(__uuidof(ITfSource), reinterpret_cast<void **>(&source))) && source;
    if (ok) {
        ok = SUCCEEDED(source->AdviseSink(__uuidof(ITfUIElementSink), static_cast<ITfUIElementSink *>(sink), &cookie));
        // The source is needed only for this call; EndTextServices queries it again and identifies
        // the sink by the cookie.
        source->Release();
    }
    if (!ok) {
        if (sink) sink->Release();
        manager->Release();
        return;
    }
    // The references to the manager and the sink now belong to the state, until EndTextServices
    // releases them.
    InputString.ThreadManager = manager;
    InputString.Sink = sink;
    InputString.SinkCookie = cookie;
}

void EndTextServices()
{
    ITfThreadMgrEx *manager = InputString.ThreadManager;
    // Makes the call harmless when the text services were not started or have already ended.
    if (!manager) return;
    ITfSource *source = nullptr;
    if (SUCCEEDED(manager->QueryInterface(__uuidof(ITfSource), reinterpret_cast<void **>(&source))) && source) {
        // The sink is detached while the manager is still active, so that no more element calls
        // arrive during the shutdown.
        source->UnadviseSink(InputString.SinkCookie);
        source->Release();
    }
    manager->Deactivate();
    manager->Release();
    // Gives up the reference held since Create; the object is deleted when the last holder has
    // released it.
    if (InputString.Sink) InputString.Sink->Release();
    InputString.ThreadManager = nullptr;
    InputString.Sink = nullptr;
    InputString.SinkCookie = TF_INVALID_COOKIE;
    // The ends of elements still open will not be reported any more, so the count must not carry
    // over to a later start.
    InputString.OpenCandidateElements = 0;
}

// The UI element of that id as a candidate list (one reference), or null; *found tells whether the
// element exists at all.
Q_ITfCandidateListUIElement *FindCandidateElement(DWORD elementId, int *found)
{
    *found = 0;
    // Without the text services no element can be looked up, which counts as not found.
    if (!InputString.ThreadManager) return nullptr;
    ITfUIElementMgr *elements = nullptr;
    if (FAILED(InputString.ThreadManager->QueryInterface(__uuidof(ITfUIElementMgr), reinterpret_cast<void **>(&elements))) ||
        !elements)
        return nullptr;
    ITfUIElement *element = nullptr;
    const HRESULT result = elements->GetUIElement(elementId, &element);
    elements->Release();
    if (FAILED(result) || !element) return nullptr;
    *found = 1;
    Q_ITfCandidateListUIElement *candidates = nullptr;
    // An element that is not a candidate list fails here with *found already 1, which lets
    // OnElement tell it from an unknown id.
    if (FAILED(element->QueryInterface(QV_IID_ITfCandidateListUIElement, reinterpret_cast<void **>(&candidates))))
        candidates = nullptr;
    // The candidate interface holds its own reference, so it outlives this release.
    element->Release();
    return candidates;
}

// Gives the length in units, or -1 when there is no text. The caller frees *text with FreeString
// in both cases.
int CandidateLength(Q_ITfCandidateListUIElement *element, UINT index, BSTR *text)
{
    *text = nullptr;
    if (FAILED(element->GetString(index, text)) || !*text) {
        *text = nullptr;
        return -1;
    }
    // Counts up to the first zero unit, not by the length stored with the string.
    return UnitLength(*text, INT_MAX / 4);
}

void FreeString(BSTR text)
{
    if (text && WinAPI.SysFreeString) WinAPI.SysFreeString(text);
}

} // namespace

// ---- The sink ----

QV_UIElementSink *QV_UIElementSink::Create()
{
    // Built in place in a block from the library's allocator, so the constructor runs only if the
    // memory was obtained. The count starts at 1, and that reference is the caller's.
    void *block = QV_ALLOC(sizeof(QV_UIElementSink));
    return block ? new (block) QV_UIElementSink() : nullptr;
}

HRESULT STDMETHODCALLTYPE QV_UIElementSink::QueryInterface(REFIID id, void **object)
{
    if (!object) return E_INVALIDARG;
    // Answers to the two interfaces it implements; as COM requires, the returned pointer carries a
    // new reference and a refusal sets it to null.
    if (IsEqualIID(id, __uuidof(IUnknown)) || IsEqualIID(id, __uuidof(ITfUIElementSink))) {
        *object = static_cast<ITfUIElementSink *>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG STDMETHODCALLTYPE QV_UIElementSink::AddRef() { return (ULONG)++referenceCount; }

ULONG STDMETHODCALLTYPE QV_UIElementSink::Release()
{
    // The count is kept in a local because the member is gone once the block is freed.
    const LONG count = --referenceCount;
    if (count == 0) {
        // The block came from QV_ALLOC, so the destructor is called by hand and the memory
        // returned with QV_FREE; a plain delete would use the wrong allocator.
        this->~QV_UIElementSink();
        QV_FREE(this);
    }
    return (ULONG)count;
}

HRESULT STDMETHODCALLTYPE QV_UIElementSink::BeginUIElement(DWORD elementId, BOOL *show)
{
    return OnElement(elementId, show, 1);
}

HRESULT STDMETHODCALLTYPE QV_UIElementSink::UpdateUIElement(DWORD elementId) { return OnElement(elementId, nullptr, 0); }

HRESULT STDMETHODCALLTYPE QV_UIElementSink::EndUIElement(DWORD elementId) { return OnElement(elementId, nullptr, -1); }

HRESULT QV_UIElementSink::OnElement(DWORD elementId, BOOL *show, int openChange)
{
    int found;
    Q_ITfCandidateListUIElement *candidates = FindCandidateElement(elementId, &found);
    if (!found) return E_INVALIDARG;
    // Done before the type is known: elements that are not candidate lists are hidden too.
    if (show) *show = FALSE;
    if (!candidates) return S_OK;
    // Several lists can be open at once. After two begins, the first end leaves the count at 1 and
    // the stored list in place; the second frees it.
    if (openChange > 0) InputString.OpenCandidateElements += 1;
    if (openChange < 0) {
        // An end without a counted begin must not take the count below 0, or the test for 0 would
        // fail later.
        if (InputString.OpenCandidateElements > 0) InputString.OpenCandidateElements -= 1;
        if (InputString.OpenCandidateElements == 0) InputString_FreeCandidateList();
    } else {
        // Begin and update take the same path: the list is read again as a whole, not patched.
        InputString_ReadCandidateList(candidates);
    }
    // Gives back the reference obtained by FindCandidateElement.
    candidates->Release();
    return S_OK;
}

// Resets pointer and size together, so a repeated call does nothing and the two do not disagree.
void InputString_FreeCandidateList()
{
    if (InputString.CandidateList) QV_FREE(InputString.CandidateList);
    InputString.CandidateList = nullptr;
    InputString.CandidateListSize = 0;
}

// Packs the framework's candidates into one CANDIDATELIST block, the layout the IME itself
// delivers, so GetIMECandidate reads both kinds alike. The first pass measures the texts, the
// second copies them.
void InputString_ReadCandidateList(Q_ITfCandidateListUIElement *element)
{
    WinAPI_EnsureLoaded();
    InputString_FreeCandidateList();
    UINT selection = 0, count = 0;
    // If either call fails, an empty list is built: a header with a count of 0.
    if (FAILED(element->GetSelection(&selection)) || FAILED(element->GetCount(&count))) selection = count = 0;
    if (count == 0) selection = 0;

    // The size is formed in 64 bits: the count comes from outside.
    int64_t size = QV_CANDIDATE_LIST_HEADER_BYTES + 4 * (int64_t)count;
    // Stops measuring as soon as the total is beyond what can be allocated, however large the
    // reported count is.
    for (UINT i = 0; i < count && size <= INT_MAX; ++i) {
        BSTR text;
        const int length = CandidateLength(element, i, &text);
        // Each text takes its units and a terminator; a missing one still takes 2 bytes for an
        // empty string. Texts of 3 and 1 units add 8 + 4 bytes to the header and two 4-byte
        // offsets.
        size += length < 0 ? 2 : ((int64_t)length + 1) * 2;
        FreeString(text);
    }
    CANDIDATELIST *list = size <= INT_MAX ? static_cast<CANDIDATELIST *>(QV_ALLOC((size_t)size)) : nullptr;
    if (!list) {
        LogCandidateAllocationFailure(size);
        return;
    }
    list->dwSize = (DWORD)size;
    list->dwStyle = 0;
    list->dwCount = count;
    list->dwSelection = selection;
    list->dwPageStart = 0;
    list->dwPageSize = 0;
    BYTE *base = reinterpret_cast<BYTE *>(list);
    // The texts begin behind the offset table, at the same point from which the first pass
    // counted.
    int64_t offset = QV_CANDIDATE_LIST_HEADER_BYTES + 4 * (int64_t)count;
    for (UINT i = 0; i < count; ++i) {
        // Offsets count from the start of the block: texts of 3 and 1 units lie at header + 8 and
        // header + 16.
        list->dwOffset[i] = (DWORD)offset;
        wchar_t *destination = reinterpret_cast<wchar_t *>(base + offset);
        // A candidate that changed since it was measured is cut to the room it was given.
        const int room = (int)((size - offset) / 2) - 1;
        BSTR text;
        int length = CandidateLength(element, i, &text);
        if (length > room) length = room;
        for (int k = 0; k < length; ++k) destination[k] = text[k];
        // A candidate without text has length -1 and becomes an empty string, so its index stays
        // valid.
        destination[length < 0 ? 0 : length] = 0;
        FreeString(text);
        offset += ((int64_t)(length < 0 ? 0 : length) + 1) * 2;
    }
    // Stored only once it is complete, so readers find either no list or a finished one.
    InputString.CandidateList = list;
    InputString.CandidateListSize = (int)size;
}

// ---- Start, end, IME state ----

int InputString_Initialize()
{
    WinAPI_EnsureLoaded();
    Log_WriteUTF16(L"文字コードバッファの初期化を行います... ");
    InputString_FreeCandidateList();
    // The state is overwritten below, which would lose these texts and the candidate list if a
    // previous run left them.
    for (KEY_INPUT_RECORD &record : InputString.KeyInputs)
        if (record.Used && record.Text) QV_FREE(record.Text);
    // The whole state is reset and selected members are copied back, so a setting meant to survive
    // initialisation needs its own line here.
    const INPUT_STRING_STATE kept = InputString;
    InputString = INPUT_STRING_STATE();
    InputString.UseIme = kept.UseIme;
    InputString.ImeEnabled = kept.ImeEnabled;
    InputString.TsfOff = kept.TsfOff;
    // If the window's context is already detached, this is the handle needed to attach it again.
    InputString.SavedContext = kept.SavedContext;
    // The application's other settings are kept as well.
    InputString.OverflowRefused = kept.OverflowRefused;
    InputString.CompositionFitKeyInput = kept.CompositionFitKeyInput;
    InputString.CompositionMaxBytes = kept.CompositionMaxBytes;
    InputString.KeyInputCheckCounter = kept.KeyInputCheckCounter;
    std::memcpy(InputString.DrawColors, kept.DrawColors, sizeof InputString.DrawColors);
    InputString.DrawColorsSet = kept.DrawColorsSet;
    InputString_EnsureDrawColors();
    InputString.SinkCookie = TF_INVALID_COOKIE;

    HWND window = GetMainWindowHandle();
    // With the IME off the window loses its input context. The previous one is remembered for
    // InputString_RefreshImeState; a null result means none was attached and must not replace the
    // handle kept.
    if (!InputString.ImeEnabled && window && WinAPI.ImmAssociateContext) {
        HIMC context = WinAPI.ImmAssociateContext(window, nullptr);
        if (context) InputString.SavedContext = context;
    }
    // Must follow the reset above, which would wipe the manager and sink stored by the start.
    if (!InputString.TsfOff && SystemReport.WindowsVersion >= QV_WINVER_7) StartTextServices();
    // An application that asked for the IME before start-up gets it now.
    InputString_RefreshImeState(0);
    InputString.ActiveKeyInput = -1;
    Log_WriteUTF16(L"完了しました\n");
    return 0;
}

int InputString_Terminate()
{
    InputString_DeleteAllKeyInputs();
    InputString_FreeCandidateList();
    if (!InputString.ThreadManager) return 0;
    EndTextServices();
    return 0;
}

// Drops the visible IME data: candidates, composition text and the composing flag. The open state
// and the cursor stay as they are.
void InputString_ClearImeData()
{
    InputString_FreeCandidateList();
    ClearUnits(InputString.Composition, QV_IME_STRING_UNITS);
    InputString.Composing = 0;
}

void InputString_RefreshImeState(int force)
{
    // Either the application's setting or a key input's request is enough to enable the IME.
    const int enabled = InputString.UseIme || InputString.KeyInputImeRequest ? 1 : 0;
    // Without force, an unchanged state costs nothing; force repeats the system calls even so.
    if (enabled == InputString.ImeEnabled && !force) return;
    WinAPI_EnsureLoaded();
    HWND window = GetMainWindowHandle();
    if (window && WinAPI.WINNLSEnableIME) WinAPI.WINNLSEnableIME(window, enabled);
    InputString.ImeEnabled = enabled;
    if (window && WinAPI.ImmAssociateContext) {
        if (!enabled) {
            HIMC context = WinAPI.ImmAssociateContext(window, nullptr);
            // Disabling again returns null because the context is already detached; storing that
            // would lose the one to restore.
            if (context) InputString.SavedContext = context;
            // A composition cut off by the detachment would otherwise stay in the state as if
            // still being typed.
            InputString_ClearImeData();
        } else if (InputString.SavedContext) {
            // Puts back the context that disabling took away; if none was saved there is nothing
            // to attach.
            WinAPI.ImmAssociateContext(window, InputString.SavedContext);
        }
    } else if (!enabled) {
        // With no window or no such function, the stored data is still cleared for a disabled IME.
        InputString_ClearImeData();
    }
}

void InputString_OnActivate()
{
    // Sets only a request; the work is done by InputString_RunRestoreSequence. An IME that was
    // closed needs no restoring.
    if (InputString.ImeEnabled && InputString.ImeOpen) InputString.RestoreRequested = 1;
}

void InputString_ApplyWindowIme(HWND window, int minimisedAtStart)
{
    if (!WinAPI.WINNLSEnableIME) return;
    // Enabling applies in every case, but disabling is skipped for a window that started
    // minimised.
    if (InputString.UseIme) WinAPI.WINNLSEnableIME(window, TRUE);
    else if (!minimisedAtStart) WinAPI.WINNLSEnableIME(window, FALSE);
}

void InputString_RunRestoreSequence()
{
    // Cleared before anything can fail, so a missing window or context does not leave the request
    // standing.
    InputString.RestoreRequested = 0;
    HWND window = GetMainWindowHandle();
    HIMC context = window ? MainContext(window) : nullptr;
    if (!context) return;
    ClearUnits(InputString.Composition, QV_IME_STRING_UNITS);
    ClearUnits(InputString.SavedComposition, QV_IME_STRING_UNITS);
    // Must come before the cancel, which discards the composition in the IME.
    ReadComposition(context, GCS_COMPSTR, InputString.SavedComposition, QV_IME_STRING_MAX_BYTES);
    WinAPI.ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
    // Closing first makes the following open a real change even if the IME was open already. The
    // calls set a state and do not toggle it, so the sequence ends with the IME open.
    WinAPI.ImmSetOpenStatus(context, FALSE);
    WinAPI.ImmSetOpenStatus(context, TRUE);
    WinAPI.ImmSetOpenStatus(context, TRUE);
    const int units = UnitLength(InputString.SavedComposition, QV_IME_STRING_UNITS - 1);
    // The saved text goes back as a new composition; the length is given in bytes, so the units
    // are doubled.
    WinAPI.ImmSetCompositionStringW(context, SCS_SETSTR, InputString.SavedComposition, (DWORD)units * 2, nullptr, 0);
    ReleaseContext(window, context);
}

void InputString_LimitComposition()
{
    // Nothing to do unless a composition is running and at least one of the two limits is set.
    if (!InputString.Composing || (!InputString.CompositionFitKeyInput && InputString.CompositionMaxBytes <= 0)) return;
    int allowed = INT_MAX;
    const KEY_INPUT_RECORD *record = InputString_GetKeyInput(InputString.ActiveKeyInput);
    if (InputString.CompositionFitKeyInput && record) {
        // Limits are measured by InputString_NarrowLength and not in UTF-16 units, so the text
        // already entered is measured the same way.
        int used = InputString_NarrowLength(record->Text, record->Length);
        if (record->SelectStart >= 0 && record->SelectEnd >= 0 && record->SelectStart != record->SelectEnd) {
            const int start = record->SelectStart < record->SelectEnd ? record->SelectStart : record->SelectEnd;
            const int end = record->SelectStart < record->SelectEnd ? record->SelectEnd : record->SelectStart;
            // Selected text does not count as used. With a maximum of 20, a text of 16 and a
            // selection of 6, 10 are used and 10 remain.
            used -= InputString_NarrowLength(record->Text + start, end - start);
        }
        allowed = record->MaxLength - used;
    }
    // The smaller limit wins: with 10 left in the input and a maximum of 8, the composition gets
    // 8.
    if (InputString.CompositionMaxBytes > 0 && InputString.CompositionMaxBytes < allowed) allowed = InputString.CompositionMaxBytes;
    // An input already over its maximum leaves no room, and the composition is cut to nothing.
    if (allowed < 0) allowed = 0;
    const int units = UnitLength(InputString.Composition, QV_IME_STRING_UNITS - 1);
    if (InputString_NarrowLength(InputString.Composition, units) <= allowed) return;

    // The cut falls between characters: a double-byte character or a surrogate pair stays whole.
    int cut = 0, bytes = 0;
    while (cut < units) {
        // A high surrogate takes the next unit with it, except at the end of the text, where there
        // is none to take.
        const int step = InputString.Composition[cut] >= 0xD800 && InputString.Composition[cut] <= 0xDBFF && cut + 1 < units ? 2 : 1;
        const int width = InputString_NarrowLength(InputString.Composition + cut, step);
        // With 5 allowed and characters of width 2, the sums are 2 and 4; the third would make 6,
        // so the cut falls after two characters.
        if (bytes + width > allowed) break;
        bytes += width;
        cut += step;
    }
    ClearUnits(InputString.Composition + cut, QV_IME_STRING_UNITS - cut);
    HWND window = GetMainWindowHandle();
    HIMC context = window ? MainContext(window) : nullptr;
    if (!context) return;
    // The IME still holds the long text, so its composition is cancelled and the shortened one set
    // in its place. Without a context only the copy in the state is shortened.
    WinAPI.ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_CANCEL, 0);
    WinAPI.ImmSetCompositionStringW(context, SCS_SETSTR, InputString.Composition, (DWORD)cut * 2, nullptr, 0);
    ReleaseContext(window, context);
}

LRESULT InputString_HandleImeMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    WinAPI_EnsureLoaded();
    switch (message) {
    // The start, composition and end messages are answered with 0 and not passed on, which keeps
    // the default composition window from appearing.
    case WM_IME_STARTCOMPOSITION:
        InputString.ImeInput = 1;
        InputString.CompositionCursor = 0;
        InputString.Composing = 1;
        return 0;
    case WM_IME_ENDCOMPOSITION:
        InputString.ImeInput = 1;
        // Confirmed text was already queued by HandleComposition, so clearing here loses nothing
        // of it.
        ClearUnits(InputString.Composition, QV_IME_STRING_UNITS);
        InputString.Composing = 0;
        return 0;
    case WM_IME_COMPOSITION:
        InputString.ImeInput = 1;
        return HandleComposition(window, lParam);
    // The IME still learns of the context change, but lParam 0 clears the flags that ask for its
    // own windows.
    case WM_IME_SETCONTEXT: return WinAPI_DefWindowProcW(window, message, wParam, 0);
    case WM_IME_NOTIFY: return HandleNotify(window, message, wParam, lParam);
    case WM_IME_REQUEST: return HandleRequest(window, message, wParam, lParam);
    default: return WinAPI_DefWindowProcW(window, message, wParam, lParam);
    }
}

// ---- Clipboard ----

int InputString_CopyToClipboard(const wchar_t *text, int units)
{
    WinAPI_EnsureLoaded();
    // Fails while another program holds the clipboard open; nothing has been changed then.
    if (!WinAPI.OpenClipboard(GetMainWindowHandle())) return -1;
    WinAPI.EmptyClipboard();
    // The clipboard requires movable memory. One more unit holds the terminator: 3 units need 8
    // bytes.
    HGLOBAL block = WinAPI.GlobalAlloc(GMEM_MOVEABLE, ((SIZE_T)units + 1) * sizeof(wchar_t));
    int result = -1;
    if (block) {
        wchar_t *destination = static_cast<wchar_t *>(WinAPI.GlobalLock(block));
        if (destination) {
            for (int i = 0; i < units; ++i) destination[i] = text[i];
            destination[units] = 0;
            WinAPI.GlobalUnlock(block);
            // Once this succeeds the system owns the block, which must then not be freed.
            if (WinAPI.SetClipboardData(CF_UNICODETEXT, block)) result = 0;
        }
        // On failure, whether locking or handing over, the block is still ours.
        if (result != 0) WinAPI.GlobalFree(block);
    }
    WinAPI.CloseClipboard();
    return result;
}

// Feeds the text into the same character queue as typing. When the queue is full the rest is
// dropped, and the result is still 0, since it tells only whether text could be read.
int InputString_PasteFromClipboard(int multiLine)
{
    WinAPI_EnsureLoaded();
    if (!WinAPI.IsClipboardFormatAvailable(CF_UNICODETEXT) || !WinAPI.OpenClipboard(GetMainWindowHandle())) return -1;
    HANDLE block = WinAPI.GetClipboardData(CF_UNICODETEXT);
    const wchar_t *text = block ? static_cast<const wchar_t *>(WinAPI.GlobalLock(block)) : nullptr;
    if (text) {
        // The block's size bounds the loop in case the text has no terminator.
        const SIZE_T units = WinAPI.GlobalSize(block) / sizeof(wchar_t);
        for (SIZE_T i = 0; i < units && text[i]; ++i) {
            const wchar_t unit = text[i];
            if (unit == 13 || unit == 10) {
                // A line break is one Enter, whichever of CR, LF or CR LF the text uses.
                if (!multiLine || (unit == 10 && i > 0 && text[i - 1] == 13)) continue;
                // A full queue ends the paste, as for ordinary characters below.
                if (InputString_StockChar(13) < 0) break;
                continue;
            }
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                // A pair goes in whole or not at all.
                if (i + 1 >= units || !(text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF)) continue;
                // One slot of the ring stays empty to tell full from empty. With ReadIndex 5 and
                // WriteIndex 3, one unit is free; with equal indices, all but one are.
                const int free = (InputString.ReadIndex - InputString.WriteIndex - 1 + QV_INPUT_CHAR_RING_UNITS) % QV_INPUT_CHAR_RING_UNITS;
                if (free < 2) break;
                InputString_StockChar(unit);
                // Advances i past the low surrogate, which would otherwise be visited again as a
                // lone one.
                InputString_StockChar(text[++i]);
                continue;
            }
            // A low surrogate met here has no high one before it and is skipped.
            if (unit >= 0xDC00 && unit <= 0xDFFF) continue;
            if (InputString_StockChar(unit) < 0) break;
        }
        WinAPI.GlobalUnlock(block);
    }
    WinAPI.CloseClipboard();
    return text ? 0 : -1;
}

// ---- Public calls ----

int SetUseIME(int on)
{
    InputString.UseIme = on ? 1 : 0;
    // Before the window exists the wish is only recorded; InputString_Initialize applies it.
    if (GetMainWindowHandle()) InputString_RefreshImeState(0);
    return 0;
}

int SetUseTSF(int on)
{
    // Stored inverted. InputString_Initialize reads it when deciding on the text services; this
    // call neither starts nor ends them.
    InputString.TsfOff = on ? 0 : 1;
    return 0;
}

int SetIMECompositionLimit(int fitKeyInput, int maxBytes)
{
    // A negative limit is refused before either setting changes; 0 means no byte limit.
    if (maxBytes < 0) return -1;
    InputString.CompositionFitKeyInput = fitKeyInput ? 1 : 0;
    InputString.CompositionMaxBytes = maxBytes;
    return 0;
}

// Returns the state last recorded, without asking the IME.
int GetIMEOpenState() { return InputString.ImeOpen; }

int GetIMEComposition(wchar_t *buffer, int bufferUnits, int *cursor)
{
    // Buffer and cursor are both optional. A text longer than the buffer is cut to leave room for
    // the terminator, and the return value tells whether a composition is running.
    if (buffer && bufferUnits > 0) {
        int n = UnitLength(InputString.Composition, QV_IME_STRING_UNITS - 1);
        if (n > bufferUnits - 1) n = bufferUnits - 1;
        for (int i = 0; i < n; ++i) buffer[i] = InputString.Composition[i];
        buffer[n] = 0;
    }
    if (cursor) *cursor = InputString.CompositionCursor;
    return InputString.Composing;
}

int GetIMECandidateCount(int *selection)
{
    const CANDIDATELIST *list = InputString.CandidateList;
    // Without a list the selection is -1, which no candidate index can equal.
    if (selection) *selection = list ? (int)list->dwSelection : -1;
    if (!list) return 0;
    // The count is only trusted as far as the list's offsets fit in its block.
    const int64_t fits = (InputString.CandidateListSize - QV_CANDIDATE_LIST_HEADER_BYTES) / 4;
    // A block with room for 4 offsets gives at most 4, even if its header claims 10.
    return (int)(list->dwCount < fits ? list->dwCount : fits);
}

int GetIMECandidate(int index, wchar_t *buffer, int bufferUnits)
{
    const CANDIDATELIST *list = InputString.CandidateList;
    // Passing this check means the offset entry itself lies inside the block.
    if (!list || index < 0 || index >= GetIMECandidateCount(nullptr)) return -1;
    const DWORD offset = list->dwOffset[index];
    // The text must start behind the fixed header and before the end of the block.
    if (offset < QV_CANDIDATE_LIST_HEADER_BYTES || offset >= (DWORD)InputString.CandidateListSize) return -1;
    const wchar_t *text = reinterpret_cast<const wchar_t *>(reinterpret_cast<const BYTE *>(list) + offset);
    // The search for the terminator stops at the end of the block: size 60 and offset 50 allow 5
    // units.
    const int length = UnitLength(text, (int)((InputString.CandidateListSize - offset) / 2));
    if (buffer && bufferUnits > 0) {
        // A text of 5 units in a buffer of 4 is cut to 3 and a terminator, yet 5 is returned, so a
        // caller can learn the length first by passing no buffer.
        const int n = length < bufferUnits - 1 ? length : bufferUnits - 1;
        for (int i = 0; i < n; ++i) buffer[i] = text[i];
        buffer[n] = 0;
    }
    return length;
}
