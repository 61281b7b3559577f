// Platform calls that keep their caller waiting until the test lets them go: stand-ins for a decoder
// or parser that takes a file up and never finishes it. Let go, a held call goes on with the real
// call, as a late answer does. The library makes such calls as timed calls (TIMED_CALL);
// GiveUpHeldCalls makes it give a held call up as soon as the call is held, instead of after
// TIMED_CALL_WAIT_MS, through the system-function table.
// The system-function table comes before any header whose WriteFile overloads the system's.
#pragma once

#include "Windows/QvSystemWin.h"
#include "Windows/QvWinAPI.h"

#include <gtest/gtest.h>

#include <control.h>
#include <mfreadwrite.h>
#include <strmif.h>

#include <vector>

// The headers name no identifier for the graph's event interface.
__CRT_UUID_DECL(IMediaEvent, 0x56a868b6, 0x0ad4, 0x11ce, 0xb0, 0x3a, 0x00, 0x20, 0xaf, 0x0b, 0xa7, 0x70)

namespace held_calls {

inline HANDLE &ReleaseEvent()
{
    static HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}
// Set by every call as it is held; a timed wait that sees it gives that call up (auto-reset: one each).
inline HANDLE &HeldEvent()
{
    static HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event;
}
inline std::vector<HANDLE> &HeldThreads()
{
    static std::vector<HANDLE> threads;
    return threads;
}
inline volatile LONG &Returned()
{
    static volatile LONG returned;
    return returned;
}

} // namespace held_calls

// In a stand-in: holds the calling thread until LetHeldCallsGo. A file named by path is kept open
// meanwhile (shared for reading only, as a decoder reading it keeps it), so that it cannot be deleted.
inline void HoldThisCall(const wchar_t *path = nullptr)
{
    HANDLE file = path ? CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr)
                       : INVALID_HANDLE_VALUE;
    HANDLE self = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self, SYNCHRONIZE, FALSE, 0);
    held_calls::HeldThreads().push_back(self);
    SetEvent(held_calls::HeldEvent());
    WaitForSingleObject(held_calls::ReleaseEvent(), INFINITE);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    InterlockedIncrement(&held_calls::Returned());
}

// Calls held so far and not yet let go of.
inline int HeldCallCount() { return (int)held_calls::HeldThreads().size() - (int)held_calls::Returned(); }

// Lets every held call go and waits until the threads that made them have ended (true), at most 10 s.
inline bool LetHeldCallsGoAndSeeTheirThreadsEnd()
{
    SetEvent(held_calls::ReleaseEvent());
    bool ended = true;
    for (HANDLE thread : held_calls::HeldThreads()) {
        ended = WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0 && ended;
        CloseHandle(thread);
    }
    held_calls::HeldThreads().clear();
    held_calls::Returned() = 0;
    ResetEvent(held_calls::ReleaseEvent());
    ResetEvent(held_calls::HeldEvent());
    return ended;
}

// While it lives, the timed calls' clock (the table's GetTickCount) runs TIMED_CALL_WAIT_MS ahead
// each time a call has been held: the wait for it, which looks at the clock at least every 100 ms,
// gives it up at once. The clock never goes back, so that no other wait is cut short by it.
class GiveUpHeldCalls {
public:
    GiveUpHeldCalls()
    {
        WinAPI_EnsureLoaded();
        real = WinAPI.GetTickCount;
        Real() = real;
        WinAPI.GetTickCount = Clock;
    }
    ~GiveUpHeldCalls() { WinAPI.GetTickCount = real; }

private:
    static decltype(WinAPI.GetTickCount) &Real()
    {
        static decltype(WinAPI.GetTickCount) function;
        return function;
    }
    static DWORD WINAPI Clock()
    {
        static volatile LONG ahead;
        if (WaitForSingleObject(held_calls::HeldEvent(), 0) == WAIT_OBJECT_0)
            InterlockedExchangeAdd(&ahead, (LONG)TIMED_CALL_WAIT_MS);
        return Real()() + (DWORD)ahead;
    }
    decltype(WinAPI.GetTickCount) real;
};

// A platform object that hands every call to the real one but for those a subclass holds. Its own
// interfaces are the wrapper's, the rest the real object's.
template <class Interface> struct HeldWrapper : Interface {
    LONG references = 1;
    Interface *real;
    explicit HeldWrapper(Interface *object) : real(object) {}
    virtual ~HeldWrapper() { real->Release(); }
    virtual bool Own(REFIID iid) const
    {
        return IsEqualGUID(iid, __uuidof(IUnknown)) || IsEqualGUID(iid, __uuidof(Interface));
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (!Own(iid)) return real->QueryInterface(iid, out);
        *out = static_cast<Interface *>(this);
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&references); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG left = InterlockedDecrement(&references);
        if (left == 0) delete this;
        return (ULONG)left;
    }
};

// Source readers let go of with a move that no read followed: the system's source may still be
// carrying the move out then (see HeldSampleReader).
inline volatile LONG &ReadersLetGoMidMove()
{
    static volatile LONG count;
    return count;
}

// A source reader whose reads are held from the heldFrom-th on (counted from 1; 0: none), or fail from
// the failFrom-th on (0: none), and whose moves are held when holdMoves is set. Let go of after a move
// that answered and before a read, it counts in ReadersLetGoMidMove.
struct HeldSampleReader final : HeldWrapper<IMFSourceReader> {
    using HeldWrapper::HeldWrapper;
    ~HeldSampleReader() override
    {
        if (moveUnread) InterlockedIncrement(&ReadersLetGoMidMove());
    }
    bool moveUnread = false;
    HRESULT STDMETHODCALLTYPE GetStreamSelection(DWORD s, BOOL *b) override { return real->GetStreamSelection(s, b); }
    HRESULT STDMETHODCALLTYPE SetStreamSelection(DWORD s, BOOL b) override { return real->SetStreamSelection(s, b); }
    HRESULT STDMETHODCALLTYPE GetNativeMediaType(DWORD s, DWORD i, IMFMediaType **t) override
    {
        return real->GetNativeMediaType(s, i, t);
    }
    HRESULT STDMETHODCALLTYPE GetCurrentMediaType(DWORD s, IMFMediaType **t) override
    {
        return real->GetCurrentMediaType(s, t);
    }
    HRESULT STDMETHODCALLTYPE SetCurrentMediaType(DWORD s, DWORD *r, IMFMediaType *t) override
    {
        return real->SetCurrentMediaType(s, r, t);
    }
    int heldFrom = 1, failFrom = 0, reads = 0;
    bool holdMoves = false;
    HRESULT STDMETHODCALLTYPE SetCurrentPosition(REFGUID f, REFPROPVARIANT p) override
    {
        if (holdMoves) HoldThisCall();
        const HRESULT hr = real->SetCurrentPosition(f, p);
        moveUnread = SUCCEEDED(hr);
        return hr;
    }
    HRESULT STDMETHODCALLTYPE ReadSample(DWORD s, DWORD c, DWORD *i, DWORD *f, LONGLONG *t, IMFSample **m) override
    {
        moveUnread = false;
        ++reads;
        if (failFrom && reads >= failFrom) return E_FAIL;
        if (heldFrom && reads >= heldFrom) HoldThisCall();
        return real->ReadSample(s, c, i, f, t, m);
    }
    HRESULT STDMETHODCALLTYPE Flush(DWORD s) override { return real->Flush(s); }
    HRESULT STDMETHODCALLTYPE GetServiceForStream(DWORD s, REFGUID g, REFIID i, void **o) override
    {
        return real->GetServiceForStream(s, g, i, o);
    }
    HRESULT STDMETHODCALLTYPE GetPresentationAttribute(DWORD s, REFGUID g, PROPVARIANT *v) override
    {
        return real->GetPresentationAttribute(s, g, v);
    }
};

// A graph's events whose first wait for the graph's end is held: a graph that never plays to its end.
struct HeldCompletion final : HeldWrapper<IMediaEvent> {
    using HeldWrapper::HeldWrapper;
    bool held = false;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *n) override { return real->GetTypeInfoCount(n); }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT i, LCID l, ITypeInfo **t) override { return real->GetTypeInfo(i, l, t); }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID r, LPOLESTR *n, UINT c, LCID l, DISPID *d) override
    {
        return real->GetIDsOfNames(r, n, c, l, d);
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID d, REFIID r, LCID l, WORD w, DISPPARAMS *p, VARIANT *v, EXCEPINFO *e,
                                     UINT *a) override
    {
        return real->Invoke(d, r, l, w, p, v, e, a);
    }
    HRESULT STDMETHODCALLTYPE GetEventHandle(OAEVENT *h) override { return real->GetEventHandle(h); }
    HRESULT STDMETHODCALLTYPE GetEvent(long *c, LONG_PTR *a, LONG_PTR *b, long t) override
    {
        return real->GetEvent(c, a, b, t);
    }
    HRESULT STDMETHODCALLTYPE WaitForCompletion(long timeout, long *code) override
    {
        if (!held) {
            held = true;
            HoldThisCall();
        }
        return real->WaitForCompletion(timeout, code);
    }
    HRESULT STDMETHODCALLTYPE CancelDefaultHandling(long c) override { return real->CancelDefaultHandling(c); }
    HRESULT STDMETHODCALLTYPE RestoreDefaultHandling(long c) override { return real->RestoreDefaultHandling(c); }
    HRESULT STDMETHODCALLTYPE FreeEventParams(long c, LONG_PTR a, LONG_PTR b) override
    {
        return real->FreeEventParams(c, a, b);
    }
};

// What the graphs of CreateHeldGraphs hold: their building (false: Render and RenderFile, the file kept
// open meanwhile) or their run to the end (true: the first WaitForCompletion).
inline bool &HoldGraphRuns()
{
    static bool runs;
    return runs;
}

// A filter graph held in its building or in its run (see HoldGraphRuns).
struct HeldGraph final : HeldWrapper<IGraphBuilder> {
    using HeldWrapper::HeldWrapper;
    const bool holdRun = HoldGraphRuns();
    bool Own(REFIID iid) const override { return HeldWrapper::Own(iid) || IsEqualGUID(iid, __uuidof(IFilterGraph)); }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void **out) override
    {
        if (!holdRun || !IsEqualGUID(iid, __uuidof(IMediaEvent))) return HeldWrapper::QueryInterface(iid, out);
        IMediaEvent *events = nullptr;
        const HRESULT hr = real->QueryInterface(iid, (void **)&events);
        *out = SUCCEEDED(hr) ? static_cast<IMediaEvent *>(new HeldCompletion(events)) : nullptr;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE AddFilter(IBaseFilter *f, LPCWSTR n) override { return real->AddFilter(f, n); }
    HRESULT STDMETHODCALLTYPE RemoveFilter(IBaseFilter *f) override { return real->RemoveFilter(f); }
    HRESULT STDMETHODCALLTYPE EnumFilters(IEnumFilters **e) override { return real->EnumFilters(e); }
    HRESULT STDMETHODCALLTYPE FindFilterByName(LPCWSTR n, IBaseFilter **f) override
    {
        return real->FindFilterByName(n, f);
    }
    HRESULT STDMETHODCALLTYPE ConnectDirect(IPin *a, IPin *b, const AM_MEDIA_TYPE *t) override
    {
        return real->ConnectDirect(a, b, t);
    }
    HRESULT STDMETHODCALLTYPE Reconnect(IPin *p) override { return real->Reconnect(p); }
    HRESULT STDMETHODCALLTYPE Disconnect(IPin *p) override { return real->Disconnect(p); }
    HRESULT STDMETHODCALLTYPE SetDefaultSyncSource() override { return real->SetDefaultSyncSource(); }
    HRESULT STDMETHODCALLTYPE Connect(IPin *a, IPin *b) override { return real->Connect(a, b); }
    HRESULT STDMETHODCALLTYPE Render(IPin *p) override
    {
        if (!holdRun) HoldThisCall();
        return real->Render(p);
    }
    HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR file, LPCWSTR list) override
    {
        if (!holdRun) HoldThisCall(file);
        return real->RenderFile(file, list);
    }
    HRESULT STDMETHODCALLTYPE AddSourceFilter(LPCWSTR n, LPCWSTR f, IBaseFilter **o) override
    {
        return real->AddSourceFilter(n, f, o);
    }
    HRESULT STDMETHODCALLTYPE SetLogFile(DWORD_PTR h) override { return real->SetLogFile(h); }
    HRESULT STDMETHODCALLTYPE Abort() override { return real->Abort(); }
    HRESULT STDMETHODCALLTYPE ShouldOperationContinue() override { return real->ShouldOperationContinue(); }
};

// CoCreateInstance whose filter graphs are held graphs (set RealCreateInstance() first).
inline decltype(WinAPI.CoCreateInstance) &RealCreateInstance()
{
    static decltype(WinAPI.CoCreateInstance) function;
    return function;
}
inline HRESULT WINAPI CreateHeldGraphs(REFCLSID id, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID *out)
{
    const HRESULT hr = RealCreateInstance()(id, outer, context, iid, out);
    if (SUCCEEDED(hr) && IsEqualGUID(iid, __uuidof(IGraphBuilder)))
        *out = static_cast<IGraphBuilder *>(new HeldGraph(static_cast<IGraphBuilder *>(*out)));
    return hr;
}
