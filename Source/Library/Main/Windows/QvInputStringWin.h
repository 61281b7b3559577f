// Text input on Windows: the IME messages, the IME's state for the window, the clipboard, and the
// Text Services Framework sink through which the candidate list is read from Windows 7 on.
// The state and the entry points of the whole module are in QvInputString.h.
#pragma once

#include "../QvInputString.h"

#include <msctf.h>

// The platform's interfaces under the library's names.
using Q_IUnknown = IUnknown;
using Q_ITfUIElementSink = ITfUIElementSink;

// ITfCandidateListUIElement, which the compiler's headers lack: a candidate list that the framework
// shows through a UI element.
class Q_ITfCandidateListUIElement : public ITfUIElement {
public:
    virtual HRESULT STDMETHODCALLTYPE GetUpdatedFlags(DWORD *flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDocumentMgr(ITfDocumentMgr **documentManager) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCount(UINT *count) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSelection(UINT *index) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetString(UINT index, BSTR *text) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetPageIndex(UINT *indices, UINT size, UINT *pageCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetPageIndex(UINT *indices, UINT pageCount) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentPage(UINT *page) = 0;
};

constexpr GUID QV_IID_ITfCandidateListUIElement = {
    0xEA1EA138, 0x19DF, 0x11D7, {0xA6, 0xD2, 0x00, 0x06, 0x5B, 0x84, 0x43, 0x5C}};
// ActivateEx flag: the text services show their UI through UI elements only.
constexpr DWORD QV_TF_TMAE_UIELEMENTENABLEDONLY = 4;
constexpr GUID QV_CLSID_TF_ThreadMgr = {0x529A9E6B, 0x6587, 0x4F23, {0xAB, 0x9E, 0x9C, 0x7D, 0x68, 0x3E, 0x3C, 0x50}};

// Tells the framework to show no candidate window and reads each candidate list into the text-input
// state, so that the library can draw it itself.
class QV_UIElementSink : public Q_ITfUIElementSink {
public:
    QV_UIElementSink() : referenceCount(1) {}
    virtual ~QV_UIElementSink() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE BeginUIElement(DWORD elementId, BOOL *show) override;
    HRESULT STDMETHODCALLTYPE UpdateUIElement(DWORD elementId) override;
    HRESULT STDMETHODCALLTYPE EndUIElement(DWORD elementId) override;

    // Made with the library's allocator; Release deletes it at a count of 0.
    static QV_UIElementSink *Create();

private:
    // Begin (openChange 1, the show flag cleared), update (0) and end (-1) of a UI element: a
    // candidate list is read, or freed when the last one ends.
    HRESULT OnElement(DWORD elementId, BOOL *show, int openChange);

    LONG referenceCount;
};

void InputString_ReadCandidateList(Q_ITfCandidateListUIElement *element);
void InputString_FreeCandidateList();
