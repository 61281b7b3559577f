// The library's own DirectShow filters (see DShowFilters.h). They follow the platform's filter rules:
// an output pin proposes its type to the input pin (ReceiveConnection), the upstream pin picks the
// allocator and tells the downstream one (NotifyAllocator), samples flow by IMemInputPin::Receive,
// and the end of the stream by EndOfStream down to the renderer, which tells the graph.
#include "DShowFilters.h"

#include "../../QvBase.h"

namespace {

constexpr GUID kMemoryAllocator = {0x1e651cc0, 0xb199, 0x11d0, {0x82, 0x12, 0x00, 0xc0, 0x4f, 0xc3, 0x2c, 0x45}};
constexpr int64_t kUnitsPerByte = 10000000;  // the reader's sample times are byte positions x 10^7

// Copies at most units - 1 characters and always writes the terminator, so units must be at least
// 1. A null source gives an empty string. With units 4, "Input" becomes "Inp".
void CopyName(wchar_t *to, size_t units, const wchar_t *from)
{
    size_t i = 0;
    for (; from && from[i] && i + 1 < units; ++i) to[i] = from[i];
    to[i] = 0;
}

// What the two enumerators share: the count, the cursor and the standard moves over them.
template <class Interface, class Derived> class Q_CEnumBase : public Interface {
public:
    // The count starts at 1: that reference belongs to whoever asked for the enumerator, so
    // EnumPins, EnumMediaTypes and Clone hand the new object out without another AddRef.
    explicit Q_CEnumBase(int at) : RefCount(1), At(at) {}
    virtual ~Q_CEnumBase() {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void **object) override
    {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (!IsEqualIID(id, __uuidof(IUnknown)) && !IsEqualIID(id, __uuidof(Interface))) return E_NOINTERFACE;
        *object = static_cast<Interface *>(this);
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&RefCount); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG count = InterlockedDecrement(&RefCount);
        // The object is deleted as its derived type, whose destructor lets go of the filter or pin
        // it holds. The result comes from the local count because the member is gone by then.
        if (count == 0) Kept_Delete(static_cast<Derived *>(this));
        return (ULONG)count;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override
    {
        // The cursor stops at the end, and S_FALSE says that fewer items were left than asked.
        // Over two items with the cursor at 1, a Skip of 3 gives 4, which is set back to 2.
        At += (int)count;
        if (At <= Count()) return S_OK;
        At = Count();
        return S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        At = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(Interface **copy) override
    {
        // Copy passes on the current cursor, so the clone goes on from the same place and then
        // moves independently.
        if (!copy) return E_POINTER;
        *copy = static_cast<Derived *>(this)->Copy();
        return *copy ? S_OK : E_OUTOFMEMORY;
    }
    // Asked anew on each move and not stored, because a pin's offered type can appear or vanish as
    // connections change.
    virtual int Count() = 0;
    volatile LONG RefCount;
    int At;
};

// A pin enumerator over a filter's pins; it holds the filter.
class Q_CEnumPins : public Q_CEnumBase<IEnumPins, Q_CEnumPins> {
public:
    // The pins live inside the filter, so holding the filter keeps every pin that PinAt returns
    // alive while the enumeration lasts.
    Q_CEnumPins(Q_CBaseFilter *filter, int at) : Q_CEnumBase(at), Filter(filter) { Filter->AddRef(); }
    ~Q_CEnumPins() override { Filter->Release(); }
    int Count() override { return Filter->PinCount(); }
    Q_CEnumPins *Copy() { return Kept_New<Q_CEnumPins>(Filter->System, Filter, At); }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, IPin **pins, ULONG *fetched) override
    {
        if (!pins) return E_POINTER;
        // Each pin goes out with a reference that the caller must release. S_FALSE marks a short
        // answer: asking for 3 pins of a filter that has 2 gives 2 and S_FALSE, and the next call
        // gives 0 and S_FALSE.
        ULONG got = 0;
        for (; got < count && At < Count(); ++got) {
            pins[got] = Filter->PinAt(At++);
            pins[got]->AddRef();
        }
        if (fetched) *fetched = got;
        return got == count ? S_OK : S_FALSE;
    }
    Q_CBaseFilter *Filter;
};

// A media-type enumerator over a pin's one offered type (or none); it holds the pin's filter.
class Q_CEnumMediaTypes : public Q_CEnumBase<IEnumMediaTypes, Q_CEnumMediaTypes> {
public:
    // A pin's AddRef counts on its filter, so this one reference keeps both alive.
    Q_CEnumMediaTypes(Q_CBasePin *pin, int at) : Q_CEnumBase(at), Pin(pin) { Pin->AddRef(); }
    ~Q_CEnumMediaTypes() override { Pin->Release(); }
    int Count() override { return Pin->OfferedType() ? 1 : 0; }
    Q_CEnumMediaTypes *Copy() { return Kept_New<Q_CEnumMediaTypes>(Pin->Filter->System, Pin, At); }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, AM_MEDIA_TYPE **types, ULONG *fetched) override
    {
        if (!types) return E_POINTER;
        const KEPT_SYSTEM &system = Pin->Filter->System;
        ULONG got = 0;
        for (; got < count && At < Count(); ++got, ++At) {
            // Each type is a block of its own with its own format block, both from the COM task
            // allocator, and the caller frees both. When memory runs out the loop ends early and
            // the types already stored still count in got.
            AM_MEDIA_TYPE *type = (AM_MEDIA_TYPE *)system.CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE));
            if (!type || FAILED(DShow_CopyMediaType(system, type, Pin->OfferedType()))) {
                // Only the outer block needs freeing: a failed DShow_CopyMediaType leaves no
                // format block and no reference behind.
                if (type) system.CoTaskMemFree(type);
                break;
            }
            types[got] = type;
        }
        if (fetched) *fetched = got;
        return got == count ? S_OK : S_FALSE;
    }
    Q_CBasePin *Pin;
};

}  // namespace

// ---- Media types ----

HRESULT DShow_CopyMediaType(const KEPT_SYSTEM &system, AM_MEDIA_TYPE *to, const AM_MEDIA_TYPE *from)
{
    *to = *from;
    // After the plain copy both types point to the same format block. From here the target gets a
    // block of its own or none at all, so that the two can be freed separately. A length without a
    // pointer, or a pointer without a length, counts as no format.
    if (from->cbFormat && from->pbFormat) {
        to->pbFormat = (BYTE *)system.CoTaskMemAlloc(from->cbFormat);
        if (!to->pbFormat) {
            // The target must stay fit for DShow_FreeMediaType: pUnk is cleared because no
            // reference was taken for it yet, and releasing it later would take away one that
            // belongs to the source.
            to->cbFormat = 0;
            to->pUnk = nullptr;
            return E_OUTOFMEMORY;
        }
        MoveBytes(to->pbFormat, from->pbFormat, from->cbFormat);
    } else {
        to->pbFormat = nullptr;
        to->cbFormat = 0;
    }
    if (to->pUnk) to->pUnk->AddRef();
    return S_OK;
}

// Frees what the type holds, not the structure itself. The cleared fields make a second call
// harmless, which the pins need: Disconnect frees the type and the destructor does so again.
void DShow_FreeMediaType(const KEPT_SYSTEM &system, AM_MEDIA_TYPE *type)
{
    if (type->pbFormat) system.CoTaskMemFree(type->pbFormat);
    if (type->pUnk) type->pUnk->Release();
    type->pbFormat = nullptr;
    type->cbFormat = 0;
    type->pUnk = nullptr;
}

// ---- Pins ----

Q_CBasePin::Q_CBasePin(Q_CBaseFilter *filter, const wchar_t *name, PIN_DIRECTION direction)
    : Filter(filter), Direction(direction), Peer(nullptr), Type()
{
    CopyName(Name, 32, name);
}

Q_CBasePin::~Q_CBasePin()
{
    // Derived pins release their additional references in their own destructors, since a virtual
    // Disconnect called from here would no longer reach them. Filter->System is still usable: the
    // pins are members of the derived filter and go before its base part, which holds System.
    if (Peer) Peer->Release();
    DShow_FreeMediaType(Filter->System, &Type);
}

HRESULT Q_CBasePin::QueryInterface(REFIID id, void **object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(id, __uuidof(IUnknown)) && !IsEqualIID(id, __uuidof(IPin))) return E_NOINTERFACE;
    *object = static_cast<IPin *>(this);
    AddRef();
    return S_OK;
}

// A pin has no count of its own. A reference to a pin is one to its filter, so the filter and all
// its pins live and die together.
ULONG Q_CBasePin::AddRef() { return Filter->AddRef(); }
ULONG Q_CBasePin::Release() { return Filter->Release(); }

// The output side leads the connection: the receiver accepts first, then this pin records the type
// and the peer, and last CompleteConnect lets a derived pin fetch what it needs from the receiver.
// A failure after the receiver's acceptance undoes both ends.
HRESULT Q_CBasePin::Connect(IPin *receiver, const AM_MEDIA_TYPE *type)
{
    if (!receiver) return E_POINTER;
    if (Direction != PINDIR_OUTPUT) return E_UNEXPECTED;
    if (Peer) return VFW_E_ALREADY_CONNECTED;
    if (Filter->State != State_Stopped) return VFW_E_NOT_STOPPED;
    // A null offer means there is nothing to connect with yet. The grabber's output is in that
    // state until its input is connected, so the chain has to be built from upstream to
    // downstream.
    const AM_MEDIA_TYPE *offered = OfferedType();
    if (!offered) return VFW_E_NOT_CONNECTED;
    // A proposed type may narrow the major type or subtype; the offer is the only type there is.
    if (type && ((!IsEqualGUID(type->majortype, GUID_NULL) && !IsEqualGUID(type->majortype, offered->majortype)) ||
                 (!IsEqualGUID(type->subtype, GUID_NULL) && !IsEqualGUID(type->subtype, offered->subtype))))
        return VFW_E_TYPE_NOT_ACCEPTED;
    HRESULT hr = receiver->ReceiveConnection(this, offered);
    // Whatever reason the receiver gave, the caller sees one code, which tells it that the offered
    // type was not taken.
    if (FAILED(hr)) return VFW_E_NO_ACCEPTABLE_TYPES;
    hr = DShow_CopyMediaType(Filter->System, &Type, offered);
    if (SUCCEEDED(hr)) {
        // Peer is set before CompleteConnect so that, if that step fails, Disconnect finds a
        // connection to undo; without a peer the base version returns at once.
        Peer = receiver;
        Peer->AddRef();
        hr = CompleteConnect(receiver);
    }
    if (FAILED(hr)) {
        // The receiver already holds a reference to this pin from ReceiveConnection. Undoing only
        // this end would leave it connected to a pin that no longer knows it.
        receiver->Disconnect();
        Disconnect();
    }
    return hr;
}

HRESULT Q_CBasePin::ReceiveConnection(IPin *connector, const AM_MEDIA_TYPE *type)
{
    if (!connector || !type) return E_POINTER;
    if (Direction != PINDIR_INPUT) return E_UNEXPECTED;
    if (Peer) return VFW_E_ALREADY_CONNECTED;
    if (Filter->State != State_Stopped) return VFW_E_NOT_STOPPED;
    if (!Accepts(type)) return VFW_E_TYPE_NOT_ACCEPTED;
    // A copy is needed because the connector keeps its own type and may free it. Peer is set only
    // after the copy succeeded, so a failure leaves the pin unconnected.
    const HRESULT hr = DShow_CopyMediaType(Filter->System, &Type, type);
    if (FAILED(hr)) return hr;
    Peer = connector;
    Peer->AddRef();
    return S_OK;
}

HRESULT Q_CBasePin::Disconnect()
{
    // Only this end is undone; the peer keeps its side until its own Disconnect is called. S_FALSE
    // means that there was no connection.
    if (!Peer) return S_FALSE;
    Peer->Release();
    Peer = nullptr;
    DShow_FreeMediaType(Filter->System, &Type);
    return S_OK;
}

HRESULT Q_CBasePin::ConnectedTo(IPin **pin)
{
    if (!pin) return E_POINTER;
    *pin = Peer;
    if (!Peer) return VFW_E_NOT_CONNECTED;
    Peer->AddRef();
    return S_OK;
}

HRESULT Q_CBasePin::ConnectionMediaType(AM_MEDIA_TYPE *type)
{
    if (!type) return E_POINTER;
    // An unconnected pin still fills the structure, with zeros, so the caller can free it whatever
    // the result. A connected one gives a copy that the caller owns.
    if (!Peer) {
        FillBytes(type, 0, sizeof *type);
        return VFW_E_NOT_CONNECTED;
    }
    return DShow_CopyMediaType(Filter->System, type, &Type);
}

HRESULT Q_CBasePin::QueryPinInfo(PIN_INFO *info)
{
    if (!info) return E_POINTER;
    info->pFilter = Filter;
    // This reference goes to the caller, who must release info->pFilter.
    Filter->AddRef();
    info->dir = Direction;
    CopyName(info->achName, MAX_PIN_NAME, Name);
    return S_OK;
}

HRESULT Q_CBasePin::QueryDirection(PIN_DIRECTION *direction)
{
    if (!direction) return E_POINTER;
    *direction = Direction;
    return S_OK;
}

HRESULT Q_CBasePin::QueryId(LPWSTR *id)
{
    if (!id) return E_POINTER;
    // The name doubles as the pin's id, the string that FindPin compares. "Output" has 6 units, so
    // 7 units, or 14 bytes, are allocated for the caller to free.
    size_t units = 0;
    while (Name[units]) ++units;
    *id = (LPWSTR)Filter->System.CoTaskMemAlloc((units + 1) * sizeof(wchar_t));
    if (!*id) return E_OUTOFMEMORY;
    CopyName(*id, units + 1, Name);
    return S_OK;
}

HRESULT Q_CBasePin::QueryAccept(const AM_MEDIA_TYPE *type) { return type && Accepts(type) ? S_OK : S_FALSE; }

HRESULT Q_CBasePin::EnumMediaTypes(IEnumMediaTypes **types)
{
    if (!types) return E_POINTER;
    *types = Kept_New<Q_CEnumMediaTypes>(Filter->System, this, 0);
    return *types ? S_OK : E_OUTOFMEMORY;
}

// In DirectShow E_NOTIMPL is a real answer here: it says that every input pin leads to every
// output pin, which is how samples pass the grabber.
HRESULT Q_CBasePin::QueryInternalConnections(IPin **, ULONG *) { return E_NOTIMPL; }
// Defaults for pins with nothing to pass on. The grabber's input overrides them to forward each
// call downstream, and the reader's pin overrides the two flush calls.
HRESULT Q_CBasePin::EndOfStream() { return S_OK; }
HRESULT Q_CBasePin::BeginFlush() { return S_OK; }
HRESULT Q_CBasePin::EndFlush() { return S_OK; }
HRESULT Q_CBasePin::NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) { return S_OK; }

// ---- Filters ----

Q_CBaseFilter::Q_CBaseFilter() : RefCount(1), State(State_Stopped), Clock(nullptr), Graph(nullptr)
{
    // This must happen in the base constructor: the pins and locks of the derived filters are set
    // up afterwards and already use System then.
    KeptSystem_Take(&System);
    Name[0] = 0;
}

Q_CBaseFilter::~Q_CBaseFilter()
{
    // Graph is not released, because JoinFilterGraph takes no reference to it.
    if (Clock) Clock->Release();
}

HRESULT Q_CBaseFilter::QueryInterface(REFIID id, void **object)
{
    if (!object) return E_POINTER;
    *object = nullptr;
    if (!IsEqualIID(id, __uuidof(IUnknown)) && !IsEqualIID(id, __uuidof(IPersist)) &&
        !IsEqualIID(id, __uuidof(IMediaFilter)) && !IsEqualIID(id, __uuidof(IBaseFilter)))
        return E_NOINTERFACE;
    *object = static_cast<IBaseFilter *>(this);
    AddRef();
    return S_OK;
}

ULONG Q_CBaseFilter::AddRef() { return (ULONG)InterlockedIncrement(&RefCount); }

ULONG Q_CBaseFilter::Release()
{
    const LONG count = InterlockedDecrement(&RefCount);
    if (count == 0) {
        RefCount = 1;  // the pins' own releases while they go must not come back here
        Kept_Delete(this);
    }
    return (ULONG)count;
}

HRESULT Q_CBaseFilter::GetClassID(CLSID *id)
{
    if (!id) return E_POINTER;
    *id = GUID_NULL;
    return S_OK;
}

HRESULT Q_CBaseFilter::Stop()
{
    // The three state calls only set a flag; there is no thread to start or wait for, which is why
    // GetState ignores its time-out. Pins read the flag: they connect only while stopped, and the
    // grabber refuses samples while stopped.
    State = State_Stopped;
    return S_OK;
}

HRESULT Q_CBaseFilter::Pause()
{
    State = State_Paused;
    return S_OK;
}

HRESULT Q_CBaseFilter::Run(REFERENCE_TIME)
{
    State = State_Running;
    return S_OK;
}

HRESULT Q_CBaseFilter::GetState(DWORD, FILTER_STATE *state)
{
    if (!state) return E_POINTER;
    *state = State;
    return S_OK;
}

HRESULT Q_CBaseFilter::SetSyncSource(IReferenceClock *clock)
{
    // The new clock is referenced before the old one is released, so that passing the same clock
    // again cannot destroy it in between. Null means running without a clock.
    if (clock) clock->AddRef();
    if (Clock) Clock->Release();
    Clock = clock;
    return S_OK;
}

HRESULT Q_CBaseFilter::GetSyncSource(IReferenceClock **clock)
{
    if (!clock) return E_POINTER;
    *clock = Clock;
    if (Clock) Clock->AddRef();
    return S_OK;
}

HRESULT Q_CBaseFilter::EnumPins(IEnumPins **pins)
{
    if (!pins) return E_POINTER;
    *pins = Kept_New<Q_CEnumPins>(System, this, 0);
    return *pins ? S_OK : E_OUTOFMEMORY;
}

HRESULT Q_CBaseFilter::FindPin(LPCWSTR id, IPin **pin)
{
    if (!id || !pin) return E_POINTER;
    *pin = nullptr;
    for (int i = 0; i < PinCount(); ++i) {
        Q_CBasePin *candidate = PinAt(i);
        // The walk stops at the first difference or at the end of the name. If the units there are
        // equal, both strings have ended and they match: "Output" against "Out" stops at index 3
        // with 'p' against 0 and is rejected.
        size_t at = 0;
        while (candidate->Name[at] && candidate->Name[at] == id[at]) ++at;
        if (candidate->Name[at] == id[at]) {
            *pin = candidate;
            candidate->AddRef();
            return S_OK;
        }
    }
    return VFW_E_NOT_FOUND;
}

HRESULT Q_CBaseFilter::QueryFilterInfo(FILTER_INFO *info)
{
    if (!info) return E_POINTER;
    CopyName(info->achName, MAX_FILTER_NAME, Name);
    info->pGraph = Graph;
    // The caller receives this reference and must release info->pGraph when it is not null.
    if (Graph) Graph->AddRef();
    return S_OK;
}

HRESULT Q_CBaseFilter::JoinFilterGraph(IFilterGraph *graph, LPCWSTR name)
{
    // The pointer is kept without a reference: the graph holds its filters, and a counted pointer
    // back would keep both alive for ever. A null graph means that the filter is leaving, and its
    // name is cleared too.
    Graph = graph;
    CopyName(Name, 128, graph ? name : nullptr);
    return S_OK;
}

HRESULT Q_CBaseFilter::QueryVendorInfo(LPWSTR *) { return E_NOTIMPL; }

// ---- Memory stream and reader ----

int64_t Q_CMemStream::ReadAt(int64_t position, int64_t bytes, uint8_t *destination) const
{
    // Returns the number of bytes copied, 0 for a position outside the data. There is no cursor,
    // so readers at different positions do not disturb each other.
    if (position < 0 || position >= Length || bytes <= 0) return 0;
    // Compared by subtraction so that a large request cannot overflow a sum. With Length 1000 and
    // position 900, a request for 200 bytes gives 100.
    if (bytes > Length - position) bytes = Length - position;
    MoveBytes(destination, Data + position, (size_t)bytes);
    return bytes;
}

Q_CMemReaderPin::Q_CMemReaderPin(Q_CBaseFilter *filter, Q_CMemStream *stream, const AM_MEDIA_TYPE *type)
    : Q_CBasePin(filter, L"Output", PINDIR_OUTPUT), Stream(stream), Offered(), DoneEvent(nullptr), Flushing(0),
      Done(), DoneCount(0)
{
    const KEPT_SYSTEM &system = Filter->System;
    // If the copy fails the GUIDs are cleared as well, so no type remains that lacks its format.
    if (FAILED(DShow_CopyMediaType(system, &Offered, type))) FillBytes(&Offered, 0, sizeof Offered);
    KeptLock_Init(&Lock, system);
    // An auto-reset event, not set at first: each SetEvent lets one wait through. A constructor
    // cannot return a failure, so DShow_CreateMemReader checks the handle afterwards.
    DoneEvent = system.CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

Q_CMemReaderPin::~Q_CMemReaderPin()
{
    DShow_FreeMediaType(Filter->System, &Offered);
    if (DoneEvent) Filter->System.CloseHandle(DoneEvent);
    KeptLock_Delete(&Lock);
}

HRESULT Q_CMemReaderPin::QueryInterface(REFIID id, void **object)
{
    // Data is pulled from this pin: the downstream parser asks for IAsyncReader and reads at the
    // positions it chooses. The other interfaces come from the base pin.
    if (object && IsEqualIID(id, __uuidof(IAsyncReader))) {
        *object = static_cast<IAsyncReader *>(this);
        AddRef();
        return S_OK;
    }
    return Q_CBasePin::QueryInterface(id, object);
}

int Q_CMemReaderPin::Accepts(const AM_MEDIA_TYPE *type)
{
    return IsEqualGUID(type->majortype, Offered.majortype) && IsEqualGUID(type->subtype, Offered.subtype);
}

HRESULT Q_CMemReaderPin::BeginFlush()
{
    KeptLock_Enter(&Lock);
    Flushing = 1;
    KeptLock_Leave(&Lock);
    // Wakes a thread waiting in WaitForNext, which would otherwise sleep until its time-out. It
    // then sees Flushing and returns, unless a finished request is still queued, which it hands
    // out first.
    Filter->System.SetEvent(DoneEvent);
    return S_OK;
}

HRESULT Q_CMemReaderPin::EndFlush()
{
    KeptLock_Enter(&Lock);
    Flushing = 0;
    KeptLock_Leave(&Lock);
    return S_OK;
}

HRESULT Q_CMemReaderPin::RequestAllocator(IMemAllocator *preferred, ALLOCATOR_PROPERTIES *properties,
                                          IMemAllocator **actual)
{
    if (!properties || !actual) return E_POINTER;
    *actual = nullptr;
    // The request is adjusted in a copy, so the caller's properties stay as they were.
    ALLOCATOR_PROPERTIES wanted = *properties, got;
    if (wanted.cbAlign < 1) wanted.cbAlign = 1;
    // The caller's allocator is preferred; the system's memory allocator is created only when
    // there is none or it refuses the properties. Either way *actual carries one reference for the
    // caller: an added one here, the creation's own below.
    if (preferred && SUCCEEDED(preferred->SetProperties(&wanted, &got))) {
        preferred->AddRef();
        *actual = preferred;
        return S_OK;
    }
    IMemAllocator *allocator = nullptr;
    HRESULT hr = Filter->System.CoCreateInstance(kMemoryAllocator, nullptr, CLSCTX_INPROC_SERVER,
                                                 __uuidof(IMemAllocator), (void **)&allocator);
    if (FAILED(hr)) return hr;
    hr = allocator->SetProperties(&wanted, &got);
    if (FAILED(hr)) {
        allocator->Release();
        return hr;
    }
    *actual = allocator;
    return S_OK;
}

HRESULT Q_CMemReaderPin::SyncReadAligned(IMediaSample *sample)
{
    if (!sample) return E_POINTER;
    REFERENCE_TIME start = 0, stop = 0;
    BYTE *data = nullptr;
    HRESULT hr = sample->GetTime(&start, &stop);
    if (SUCCEEDED(hr)) hr = sample->GetPointer(&data);
    if (FAILED(hr)) return hr;
    // Times turn back into byte positions by division: a start of 40960000000 and a stop of
    // 81920000000 mean bytes 4096 to 8192, so 4096 are wanted. The next line keeps that within the
    // sample's buffer.
    int64_t wanted = (stop - start) / kUnitsPerByte;
    if (wanted > sample->GetSize()) wanted = sample->GetSize();
    const int64_t got = Stream->ReadAt(start / kUnitsPerByte, wanted, data);
    // The end of the data shows as a short length and S_FALSE. With a stream of 5000 bytes, 4096
    // bytes wanted from position 4096 give 904.
    sample->SetActualDataLength((LONG)got);
    return got == wanted ? S_OK : S_FALSE;
}

HRESULT Q_CMemReaderPin::Request(IMediaSample *sample, DWORD_PTR user)
{
    if (!sample) return E_POINTER;
    KeptLock_Enter(&Lock);
    // A flush refuses new requests before the queue is looked at. A full queue refuses them too,
    // since Done has a fixed number of places.
    HRESULT hr = Flushing ? VFW_E_WRONG_STATE : DoneCount == kQueueSize ? E_OUTOFMEMORY : S_OK;
    if (hr == S_OK) {
        // The data is already in memory, so the read is finished here and the queue holds only
        // results waiting to be collected. A failed read is returned at once and not queued; a
        // short one is queued with its S_FALSE.
        const HRESULT read = SyncReadAligned(sample);
        if (FAILED(read)) {
            hr = read;
        } else {
            // Keeps the sample alive while it waits in the queue, until WaitForNext takes it out.
            sample->AddRef();
            Done[DoneCount++] = {sample, user, read};
        }
    }
    KeptLock_Leave(&Lock);
    // Set after the lock is left, so that the woken thread does not run straight into it.
    if (hr == S_OK) Filter->System.SetEvent(DoneEvent);
    return hr;
}

HRESULT Q_CMemReaderPin::WaitForNext(DWORD timeout, IMediaSample **sample, DWORD_PTR *user)
{
    if (!sample || !user) return E_POINTER;
    *sample = nullptr;
    *user = 0;
    // The queue is checked before the wait and again after it. A result that is already there
    // needs no wait, and the second look decides the outcome whichever way the wait ended.
    for (int pass = 0; pass < 2; ++pass) {
        KeptLock_Enter(&Lock);
        if (DoneCount > 0) {
            // Oldest first; the caller takes over the reference held since Request.
            const DONE_REQUEST done = Done[0];
            // The count drops before the size is worked out: with 3 queued it becomes 2, and
            // entries 1 and 2 move down to places 0 and 1.
            MoveBytes(Done, Done + 1, sizeof(DONE_REQUEST) * (size_t)--DoneCount);
            KeptLock_Leave(&Lock);
            *sample = done.Sample;
            (*sample)->Release();
            *user = done.User;
            // This is the read's own result, so S_FALSE here means that the sample was filled only
            // in part, at the end of the data.
            return done.Result;
        }
        const int flushing = Flushing;
        KeptLock_Leave(&Lock);
        if (flushing) return VFW_E_WRONG_STATE;
        if (pass == 0) Filter->System.WaitForSingleObject(DoneEvent, timeout);
    }
    return VFW_E_TIMEOUT;
}

HRESULT Q_CMemReaderPin::SyncRead(LONGLONG position, LONG length, BYTE *buffer)
{
    if (!buffer) return E_POINTER;
    if (length < 0) return E_INVALIDARG;
    // The position is in bytes here, not in sample time. A short read gives S_FALSE without saying
    // how many bytes arrived; a length of 0 gives S_OK.
    return Stream->ReadAt(position, length, buffer) == length ? S_OK : S_FALSE;
}

HRESULT Q_CMemReaderPin::Length(LONGLONG *total, LONGLONG *available)
{
    // Total and available are equal because the whole stream is in memory from the start. Either
    // pointer may be null.
    if (total) *total = Stream->Length;
    if (available) *available = Stream->Length;
    return S_OK;
}

Q_CMemReader::Q_CMemReader(Q_CMemStream *stream, const AM_MEDIA_TYPE *type) : Output(this, stream, type) {}

Q_CMemReader *DShow_CreateMemReader(Q_CMemStream *stream, const AM_MEDIA_TYPE *type)
{
    Q_CMemReader *reader = Kept_Make<Q_CMemReader>(stream, type);
    // Without the event WaitForNext could not wait, so the reader is given up. Its creation
    // reference is the only one, and this Release deletes it.
    if (reader && !reader->Output.DoneEvent) {
        reader->Release();
        return nullptr;
    }
    return reader;
}

// ---- Sample grabber ----

Q_CGrabberInputPin::Q_CGrabberInputPin(Q_CSampleGrabber *grabber)
    : Q_CBasePin(grabber, L"Input", PINDIR_INPUT), Grabber(grabber), Allocator(nullptr), ReadOnly(FALSE)
{
}

Q_CGrabberInputPin::~Q_CGrabberInputPin()
{
    if (Allocator) Allocator->Release();
}

HRESULT Q_CGrabberInputPin::QueryInterface(REFIID id, void **object)
{
    if (object && IsEqualIID(id, __uuidof(IMemInputPin))) {
        *object = static_cast<IMemInputPin *>(this);
        AddRef();
        return S_OK;
    }
    return Q_CBasePin::QueryInterface(id, object);
}

int Q_CGrabberInputPin::Accepts(const AM_MEDIA_TYPE *type)
{
    // GUID_NULL stands for "any". The decoder sets audio and PCM here before the graph is built,
    // so a compressed stream is refused and the graph builder has to put a decoder in front. The
    // format block is not looked at.
    return (IsEqualGUID(Grabber->AcceptedMajor, GUID_NULL) || IsEqualGUID(type->majortype, Grabber->AcceptedMajor)) &&
           (IsEqualGUID(Grabber->AcceptedSubtype, GUID_NULL) || IsEqualGUID(type->subtype, Grabber->AcceptedSubtype));
}

HRESULT Q_CGrabberInputPin::Disconnect()
{
    // The allocator belongs to the connection, so it goes with it; a later connection brings its
    // own.
    if (Allocator) Allocator->Release();
    Allocator = nullptr;
    return Q_CBasePin::Disconnect();
}

HRESULT Q_CGrabberInputPin::EndOfStream()
{
    // The wait in RunGraph depends on this: the graph reports completion only once the end has
    // reached the renderer.
    return Grabber->Output.Peer ? Grabber->Output.Peer->EndOfStream() : S_OK;
}

HRESULT Q_CGrabberInputPin::BeginFlush() { return Grabber->Output.Peer ? Grabber->Output.Peer->BeginFlush() : S_OK; }
HRESULT Q_CGrabberInputPin::EndFlush() { return Grabber->Output.Peer ? Grabber->Output.Peer->EndFlush() : S_OK; }

HRESULT Q_CGrabberInputPin::NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate)
{
    return Grabber->Output.Peer ? Grabber->Output.Peer->NewSegment(start, stop, rate) : S_OK;
}

HRESULT Q_CGrabberInputPin::GetAllocator(IMemAllocator **allocator)
{
    if (!allocator) return E_POINTER;
    *allocator = nullptr;
    return VFW_E_NO_ALLOCATOR;  // the upstream pin brings its own, which is handed on
}

HRESULT Q_CGrabberInputPin::NotifyAllocator(IMemAllocator *allocator, BOOL readOnly)
{
    if (!allocator) return E_POINTER;
    // The new allocator is referenced before the old one is released, as the upstream pin may
    // announce the same one twice.
    allocator->AddRef();
    if (Allocator) Allocator->Release();
    Allocator = allocator;
    ReadOnly = readOnly;
    // If the output is already connected, the allocator goes on at once. Otherwise CompleteConnect
    // hands it over later, so the downstream pin learns of it in either order.
    if (Grabber->Output.Downstream) Grabber->Output.Downstream->NotifyAllocator(allocator, readOnly);
    return S_OK;
}

HRESULT Q_CGrabberInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES *) { return E_NOTIMPL; }

HRESULT Q_CGrabberInputPin::Receive(IMediaSample *sample)
{
    if (!sample) return E_POINTER;
    if (Grabber->State == State_Stopped) return VFW_E_WRONG_STATE;
    // The lock is held for the whole callback, so that SetCallback cannot return while a callback
    // is still using the old user pointer.
    KeptLock_Enter(&Grabber->CallbackLock);
    if (Grabber->Callback) {
        // The times stay 0 when the sample has none. The callback's result is not used: the sample
        // goes downstream whatever it returns.
        REFERENCE_TIME start = 0, stop = 0;
        sample->GetTime(&start, &stop);
        Grabber->Callback(sample, &start, &stop, sample->IsDiscontinuity() == S_OK, Grabber->CallbackUser);
    }
    KeptLock_Leave(&Grabber->CallbackLock);
    // Done outside the lock, so that a slow downstream filter does not hold up SetCallback.
    return Grabber->Output.Downstream ? Grabber->Output.Downstream->Receive(sample) : S_OK;
}

HRESULT Q_CGrabberInputPin::ReceiveMultiple(IMediaSample **samples, LONG count, LONG *done)
{
    if (!samples || !done) return E_POINTER;
    HRESULT hr = S_OK;
    // Stops at the first result that is not S_OK, S_FALSE included. The sample that ended the loop
    // is counted too: if the third of 5 fails, *done is 3.
    for (*done = 0; *done < count && hr == S_OK; ++*done) hr = Receive(samples[*done]);
    return hr;
}

HRESULT Q_CGrabberInputPin::ReceiveCanBlock()
{
    // Receive here takes as long as the downstream Receive, so the downstream pin gives the
    // answer.
    return Grabber->Output.Downstream ? Grabber->Output.Downstream->ReceiveCanBlock() : S_FALSE;
}

Q_CGrabberOutputPin::Q_CGrabberOutputPin(Q_CSampleGrabber *grabber)
    : Q_CBasePin(grabber, L"Output", PINDIR_OUTPUT), Grabber(grabber), Downstream(nullptr)
{
}

Q_CGrabberOutputPin::~Q_CGrabberOutputPin()
{
    if (Downstream) Downstream->Release();
}

HRESULT Q_CGrabberOutputPin::Disconnect()
{
    // Downstream is a second reference to the connected pin, beside Peer, taken through another
    // interface; both must go, or the peer's filter would stay alive.
    if (Downstream) Downstream->Release();
    Downstream = nullptr;
    return Q_CBasePin::Disconnect();
}

// Samples pass unchanged: the output offers what the input was given.
const AM_MEDIA_TYPE *Q_CGrabberOutputPin::OfferedType() { return Grabber->Input.Peer ? &Grabber->Input.Type : nullptr; }

int Q_CGrabberOutputPin::Accepts(const AM_MEDIA_TYPE *type)
{
    const AM_MEDIA_TYPE *offered = OfferedType();
    return offered && IsEqualGUID(type->majortype, offered->majortype) && IsEqualGUID(type->subtype, offered->subtype);
}

HRESULT Q_CGrabberOutputPin::CompleteConnect(IPin *receiver)
{
    // Q_CBasePin::Connect calls this once the receiver has accepted. A receiver without
    // IMemInputPin cannot take samples, and the failure makes Connect undo both ends.
    HRESULT hr = receiver->QueryInterface(__uuidof(IMemInputPin), (void **)&Downstream);
    if (FAILED(hr)) {
        Downstream = nullptr;
        return hr;
    }
    // The input is connected before the output can be, so its allocator may have been announced
    // already and has to be passed on now. This also serves a renderer that is swapped in later,
    // such as the null renderer.
    if (Grabber->Input.Allocator) hr = Downstream->NotifyAllocator(Grabber->Input.Allocator, Grabber->Input.ReadOnly);
    return hr;
}

Q_CSampleGrabber::Q_CSampleGrabber()
    : AcceptedMajor(GUID_NULL), AcceptedSubtype(GUID_NULL), CallbackLock(), Callback(nullptr), CallbackUser(nullptr),
      Input(this), Output(this)
{
    KeptLock_Init(&CallbackLock, System);
}

Q_CSampleGrabber::~Q_CSampleGrabber() { KeptLock_Delete(&CallbackLock); }

Q_CBasePin *Q_CSampleGrabber::PinAt(int index)
{
    // The input comes first and the output second; any other index gives null.
    return index == 0 ? static_cast<Q_CBasePin *>(&Input) : index == 1 ? static_cast<Q_CBasePin *>(&Output) : nullptr;
}

HRESULT Q_CSampleGrabber::SetAcceptedMediaType(const AM_MEDIA_TYPE *type)
{
    // Checked only when a type is proposed, so it must be set before the graph is built; a
    // connection already made is not affected. Null goes back to accepting anything.
    AcceptedMajor = type ? type->majortype : GUID_NULL;
    AcceptedSubtype = type ? type->subtype : GUID_NULL;
    return S_OK;
}

HRESULT Q_CSampleGrabber::GetConnectedMediaType(AM_MEDIA_TYPE *type)
{
    if (!type) return E_POINTER;
    // There is a type only once the input is connected, that is, after the graph was built. The
    // caller owns the copy and frees it with DShow_FreeMediaType.
    if (!Input.Peer) return VFW_E_NOT_CONNECTED;
    return DShow_CopyMediaType(System, type, &Input.Type);
}

HRESULT Q_CSampleGrabber::SetCallback(SAMPLE_GRABBER_CALLBACK callback, void *user)
{
    // Function and user pointer change together, so Receive cannot pair one with the other's
    // predecessor. Once this returns, no call to the old callback is running, and
    // SoundConvert_DShowOpen relies on that: it clears the callback before the decoder record may
    // be freed, even if the graph still runs.
    KeptLock_Enter(&CallbackLock);
    Callback = callback;
    CallbackUser = user;
    KeptLock_Leave(&CallbackLock);
    return S_OK;
}

Q_CSampleGrabber *DShow_CreateSampleGrabber() { return Kept_Make<Q_CSampleGrabber>(); }
