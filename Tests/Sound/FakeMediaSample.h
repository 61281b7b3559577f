// A DirectShow media sample over a block of bytes of the test's own, with no time: what the sample
// grabbers of the sound decoder and the movie player read.
#pragma once

#include <windows.h>
#include <strmif.h>
#include <vfwmsgs.h>

#include <cstdint>
#include <utility>
#include <vector>

// Answers each query from one byte vector or with a fixed result, and the setters report success
// but store nothing. A reader gets the bytes through GetPointer and their count through
// GetActualDataLength. The reference count is not kept, so whoever creates the object owns it and
// must keep it alive while a reader uses it.
class FakeMediaSample : public IMediaSample {
public:
    explicit FakeMediaSample(std::vector<uint8_t> bytes) : data(std::move(bytes)) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void **object) override
    {
        *object = nullptr;
        // Refuses even IUnknown, so callers must use the pointer they were given.
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    // Lends the vector's own storage without copying; resizing data can leave the pointer
    // dangling. With no bytes it may be null despite S_OK.
    HRESULT STDMETHODCALLTYPE GetPointer(BYTE **buffer) override
    {
        *buffer = data.data();
        return S_OK;
    }
    LONG STDMETHODCALLTYPE GetSize() override { return (LONG)data.size(); }
    HRESULT STDMETHODCALLTYPE GetTime(REFERENCE_TIME *, REFERENCE_TIME *) override { return VFW_E_SAMPLE_TIME_NOT_SET; }
    HRESULT STDMETHODCALLTYPE SetTime(REFERENCE_TIME *, REFERENCE_TIME *) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsSyncPoint() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE SetSyncPoint(BOOL) override { return S_OK; }
    // S_FALSE means no here, yet it passes SUCCEEDED, so compare with S_OK.
    HRESULT STDMETHODCALLTYPE IsPreroll() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetPreroll(BOOL) override { return S_OK; }
    LONG STDMETHODCALLTYPE GetActualDataLength() override { return (LONG)data.size(); }
    HRESULT STDMETHODCALLTYPE SetActualDataLength(LONG) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetMediaType(AM_MEDIA_TYPE **type) override
    {
        *type = nullptr;
        // With a null type, this says the format has not changed since the previous sample.
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE SetMediaType(AM_MEDIA_TYPE *) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE IsDiscontinuity() override { return S_FALSE; }
    HRESULT STDMETHODCALLTYPE SetDiscontinuity(BOOL) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE GetMediaTime(LONGLONG *, LONGLONG *) override { return VFW_E_MEDIA_TIME_NOT_SET; }
    HRESULT STDMETHODCALLTYPE SetMediaTime(LONGLONG *, LONGLONG *) override { return S_OK; }
    std::vector<uint8_t> data;
};
