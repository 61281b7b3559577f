// Platform calls that keep their caller waiting until the test lets them go: stand-ins for a decoder
// or parser that takes a file up and never finishes it. The library makes such calls as timed calls
// (TIMED_CALL); GiveUpHeldCalls makes it give a held call up as soon as the call is held, instead of
// after TIMED_CALL_WAIT_MS, through the system-function table.
// The system-function table comes before any header whose WriteFile overloads the system's.
#pragma once

#include "Windows/QvSystemWin.h"
#include "Windows/QvWinAPI.h"

#include <gtest/gtest.h>

#include <mfreadwrite.h>
#include <strmif.h>

#include <vector>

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

// While it lives, a timed call that is held is given up at once; every other wait is the system's.
class GiveUpHeldCalls {
public:
    GiveUpHeldCalls()
    {
        WinAPI_EnsureLoaded();
        real = WinAPI.WaitForSingleObject;
        Real() = real;
        WinAPI.WaitForSingleObject = Wait;
    }
    ~GiveUpHeldCalls() { WinAPI.WaitForSingleObject = real; }

private:
    static decltype(WinAPI.WaitForSingleObject) &Real()
    {
        static decltype(WinAPI.WaitForSingleObject) function;
        return function;
    }
    static DWORD WINAPI Wait(HANDLE handle, DWORD milliseconds)
    {
        if (milliseconds != TIMED_CALL_WAIT_MS) return Real()(handle, milliseconds);
        HANDLE either[2] = {handle, held_calls::HeldEvent()};
        const DWORD waited = WaitForMultipleObjects(2, either, FALSE, milliseconds);
        return waited == WAIT_OBJECT_0 ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
    }
    decltype(WinAPI.WaitForSingleObject) real;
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

// A source reader whose every ReadSample is held.
struct HeldSampleReader final : HeldWrapper<IMFSourceReader> {
    using HeldWrapper::HeldWrapper;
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
    HRESULT STDMETHODCALLTYPE SetCurrentPosition(REFGUID f, REFPROPVARIANT p) override
    {
        return real->SetCurrentPosition(f, p);
    }
    HRESULT STDMETHODCALLTYPE ReadSample(DWORD, DWORD, DWORD *, DWORD *, LONGLONG *, IMFSample **) override
    {
        HoldThisCall();
        return E_FAIL;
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

// A filter graph whose file render and pin render are held (the file kept open meanwhile).
struct HeldGraph final : HeldWrapper<IGraphBuilder> {
    using HeldWrapper::HeldWrapper;
    bool Own(REFIID iid) const override { return HeldWrapper::Own(iid) || IsEqualGUID(iid, __uuidof(IFilterGraph)); }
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
    HRESULT STDMETHODCALLTYPE Render(IPin *) override
    {
        HoldThisCall();
        return E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE RenderFile(LPCWSTR file, LPCWSTR) override
    {
        HoldThisCall(file);
        return E_FAIL;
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
