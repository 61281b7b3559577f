// The library's own DirectShow filters for the MP3 decoder's graph: a memory block presented as a
// file by an asynchronous-reader source filter (Q_CMemReader over a Q_CMemStream), and an in-place
// sample grabber (Q_CSampleGrabber) that accepts one media type and hands every media sample to a
// function before passing it on. Pins live inside their filter and count references on it.
// A graph call given up may still use a filter after the library has ended: filters, their
// enumerators and what they read live in the process heap and call only the system functions their
// filter took when it was made (KEPT_SYSTEM, QvSystemWin.h).
#pragma once

#include <windows.h>
#include <strmif.h>
#include <vfwmsgs.h>

#include <cstdint>

#include "../QvSystemWin.h"

// Media-type records whose format block is CoTaskMemAlloc'ed.
HRESULT DShow_CopyMediaType(const KEPT_SYSTEM &system, AM_MEDIA_TYPE *to, const AM_MEDIA_TYPE *from);
void DShow_FreeMediaType(const KEPT_SYSTEM &system, AM_MEDIA_TYPE *type);

class Q_CBaseFilter;

// What every pin shares: its filter, name, direction, the connected pin and the connection's type.
class Q_CBasePin : public IPin {
public:
    Q_CBasePin(Q_CBaseFilter *filter, const wchar_t *name, PIN_DIRECTION direction);
    virtual ~Q_CBasePin();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE Connect(IPin *receiver, const AM_MEDIA_TYPE *type) override;
    HRESULT STDMETHODCALLTYPE ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type) override;
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE ConnectedTo(IPin **pin) override;
    HRESULT STDMETHODCALLTYPE ConnectionMediaType(AM_MEDIA_TYPE *type) override;
    HRESULT STDMETHODCALLTYPE QueryPinInfo(PIN_INFO *info) override;
    HRESULT STDMETHODCALLTYPE QueryDirection(PIN_DIRECTION *direction) override;
    HRESULT STDMETHODCALLTYPE QueryId(LPWSTR *id) override;
    HRESULT STDMETHODCALLTYPE QueryAccept(const AM_MEDIA_TYPE *type) override;
    HRESULT STDMETHODCALLTYPE EnumMediaTypes(IEnumMediaTypes **types) override;
    HRESULT STDMETHODCALLTYPE QueryInternalConnections(IPin **pins, ULONG *count) override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    // The type this pin offers when it connects (null: none); whether it takes a proposed type.
    virtual const AM_MEDIA_TYPE *OfferedType() { return nullptr; }
    virtual int Accepts(const AM_MEDIA_TYPE *) { return 0; }
    // Runs once a connection is made; a failure undoes it.
    virtual HRESULT CompleteConnect(IPin *) { return S_OK; }

    Q_CBaseFilter *Filter;
    wchar_t Name[32];
    PIN_DIRECTION Direction;
    IPin *Peer;
    AM_MEDIA_TYPE Type;  // of the connection
};

// What every filter shares: reference count, state, graph, name, its pins and its system functions.
class Q_CBaseFilter : public IBaseFilter {
public:
    Q_CBaseFilter();
    virtual ~Q_CBaseFilter();

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetClassID(CLSID *id) override;
    HRESULT STDMETHODCALLTYPE Stop() override;
    HRESULT STDMETHODCALLTYPE Pause() override;
    HRESULT STDMETHODCALLTYPE Run(REFERENCE_TIME start) override;
    HRESULT STDMETHODCALLTYPE GetState(DWORD timeout, FILTER_STATE *state) override;
    HRESULT STDMETHODCALLTYPE SetSyncSource(IReferenceClock *clock) override;
    HRESULT STDMETHODCALLTYPE GetSyncSource(IReferenceClock **clock) override;
    HRESULT STDMETHODCALLTYPE EnumPins(IEnumPins **pins) override;
    HRESULT STDMETHODCALLTYPE FindPin(LPCWSTR id, IPin **pin) override;
    HRESULT STDMETHODCALLTYPE QueryFilterInfo(FILTER_INFO *info) override;
    HRESULT STDMETHODCALLTYPE JoinFilterGraph(IFilterGraph *graph, LPCWSTR name) override;
    HRESULT STDMETHODCALLTYPE QueryVendorInfo(LPWSTR *info) override;

    virtual int PinCount() = 0;
    virtual Q_CBasePin *PinAt(int index) = 0;

    KEPT_SYSTEM System;  // taken as the filter is made, before its pins
    volatile LONG RefCount;
    FILTER_STATE State;
    IReferenceClock *Clock;
    IFilterGraph *Graph;  // not referenced: the graph holds the filter
    wchar_t Name[128];
};

// A readable block of memory (not owned). The rate limit is kept for callers that pace reads; 0 is none.
// Like the block, it must outlive the reader that presents it.
class Q_CMemStream {
public:
    Q_CMemStream(const uint8_t *data, int64_t length, DWORD bytesPerSecond = 0)
        : Data(data), Length(length), BytesPerSecond(bytesPerSecond) {}
    // Bytes copied from the position on; fewer at the end, 0 past it or before the start.
    int64_t ReadAt(int64_t position, int64_t bytes, uint8_t *destination) const;
    const uint8_t *Data;
    int64_t Length;
    DWORD BytesPerSecond;
};

// The reader's output pin: IAsyncReader over the stream. Requests are read at once and queued as done.
class Q_CMemReaderPin : public Q_CBasePin, public IAsyncReader {
public:
    Q_CMemReaderPin(Q_CBaseFilter *filter, Q_CMemStream *stream, const AM_MEDIA_TYPE *type);
    ~Q_CMemReaderPin() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return Q_CBasePin::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return Q_CBasePin::Release(); }
    // IPin's and IAsyncReader's flushes are one: nobody flushes an output pin through IPin.
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE RequestAllocator(IMemAllocator *preferred, ALLOCATOR_PROPERTIES *properties,
                                               IMemAllocator **actual) override;
    HRESULT STDMETHODCALLTYPE Request(IMediaSample *sample, DWORD_PTR user) override;
    HRESULT STDMETHODCALLTYPE WaitForNext(DWORD timeout, IMediaSample **sample, DWORD_PTR *user) override;
    HRESULT STDMETHODCALLTYPE SyncReadAligned(IMediaSample *sample) override;
    HRESULT STDMETHODCALLTYPE SyncRead(LONGLONG position, LONG length, BYTE *buffer) override;
    HRESULT STDMETHODCALLTYPE Length(LONGLONG *total, LONGLONG *available) override;

    const AM_MEDIA_TYPE *OfferedType() override { return &Offered; }
    int Accepts(const AM_MEDIA_TYPE *type) override;

    static constexpr int kQueueSize = 64;
    struct DONE_REQUEST {
        IMediaSample *Sample;
        DWORD_PTR User;
        HRESULT Result;
    };
    Q_CMemStream *Stream;
    AM_MEDIA_TYPE Offered;
    KEPT_LOCK Lock;
    HANDLE DoneEvent;
    int Flushing;
    DONE_REQUEST Done[kQueueSize];
    int DoneCount;
};

// A source filter with one output pin that offers a Q_CMemStream through IAsyncReader with the media
// type it was made with. The stream must outlive the filter.
class Q_CMemReader : public Q_CBaseFilter {
public:
    Q_CMemReader(Q_CMemStream *stream, const AM_MEDIA_TYPE *type);
    int PinCount() override { return 1; }
    Q_CBasePin *PinAt(int index) override { return index == 0 ? &Output : nullptr; }
    Q_CMemReaderPin Output;
};

// Called on the streaming thread for every sample that passes the grabber.
typedef int (*SAMPLE_GRABBER_CALLBACK)(IMediaSample *sample, REFERENCE_TIME *start, REFERENCE_TIME *stop,
                                       BOOL typeChanged, void *user);

class Q_CSampleGrabber;

class Q_CGrabberInputPin : public Q_CBasePin, public IMemInputPin {
public:
    explicit Q_CGrabberInputPin(Q_CSampleGrabber *grabber);
    ~Q_CGrabberInputPin() override;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return Q_CBasePin::AddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return Q_CBasePin::Release(); }
    HRESULT STDMETHODCALLTYPE Disconnect() override;
    HRESULT STDMETHODCALLTYPE EndOfStream() override;
    HRESULT STDMETHODCALLTYPE BeginFlush() override;
    HRESULT STDMETHODCALLTYPE EndFlush() override;
    HRESULT STDMETHODCALLTYPE NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
    HRESULT STDMETHODCALLTYPE GetAllocator(IMemAllocator **allocator) override;
    HRESULT STDMETHODCALLTYPE NotifyAllocator(IMemAllocator *allocator, BOOL readOnly) override;
    HRESULT STDMETHODCALLTYPE GetAllocatorRequirements(ALLOCATOR_PROPERTIES *properties) override;
    HRESULT STDMETHODCALLTYPE Receive(IMediaSample *sample) override;
    HRESULT STDMETHODCALLTYPE ReceiveMultiple(IMediaSample **samples, LONG count, LONG *done) override;
    HRESULT STDMETHODCALLTYPE ReceiveCanBlock() override;

    int Accepts(const AM_MEDIA_TYPE *type) override;

    Q_CSampleGrabber *Grabber;
    IMemAllocator *Allocator;  // the upstream pin's, handed on downstream
    BOOL ReadOnly;
};

class Q_CGrabberOutputPin : public Q_CBasePin {
public:
    explicit Q_CGrabberOutputPin(Q_CSampleGrabber *grabber);
    ~Q_CGrabberOutputPin() override;

    HRESULT STDMETHODCALLTYPE Disconnect() override;
    const AM_MEDIA_TYPE *OfferedType() override;
    int Accepts(const AM_MEDIA_TYPE *type) override;
    HRESULT CompleteConnect(IPin *receiver) override;

    Q_CSampleGrabber *Grabber;
    IMemInputPin *Downstream;  // the connected pin's sample input
};

// An in-place transform: an input pin that accepts one major type and subtype, an output pin that
// passes every sample on unchanged, and a function called for each sample first.
class Q_CSampleGrabber : public Q_CBaseFilter {
public:
    Q_CSampleGrabber();
    ~Q_CSampleGrabber() override;
    int PinCount() override { return 2; }
    Q_CBasePin *PinAt(int index) override;

    // Major type and subtype; GUID_NULL accepts any.
    HRESULT SetAcceptedMediaType(const AM_MEDIA_TYPE *type);
    // The type of the input connection (free it with DShow_FreeMediaType); VFW_E_NOT_CONNECTED without one.
    HRESULT GetConnectedMediaType(AM_MEDIA_TYPE *type);
    HRESULT SetCallback(SAMPLE_GRABBER_CALLBACK callback, void *user);

    GUID AcceptedMajor, AcceptedSubtype;
    // Once SetCallback has returned, the callback it replaced is not running and runs no more.
    KEPT_LOCK CallbackLock;
    SAMPLE_GRABBER_CALLBACK Callback;
    void *CallbackUser;
    Q_CGrabberInputPin Input;
    Q_CGrabberOutputPin Output;
};

// A filter in the process heap, with one reference.
Q_CMemReader *DShow_CreateMemReader(Q_CMemStream *stream, const AM_MEDIA_TYPE *type);
Q_CSampleGrabber *DShow_CreateSampleGrabber();
