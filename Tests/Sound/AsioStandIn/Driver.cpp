// A stand-in ASIO driver for the tests: an in-process COM server that does what the library expects
// of a driver and records what it is given. Its callbacks run when the test asks (AsioStandIn_Run),
// so what the library mixes can be compared sample for sample.
#include "AsioStandIn.h"

#include "QvSoundWin.h"

#include <cstring>
#include <vector>

namespace {

struct STANDIN_STATE {
    ASIO_STANDIN_CONFIG config;
    ASIO_STANDIN_RECORD record;
    ASIO_CALLBACKS *callbacks;
    ASIO_BUFFER_INFO infos[2];
    std::vector<uint8_t> halves[2][2];  // [channel][half]
    std::vector<uint8_t> recorded[2];
    long half;
};

STANDIN_STATE State = {{18, 64, 4096, 256, 1, 44100.0, 1}, {}, nullptr, {}, {}, {}, 0};

int BytesPerSample()
{
    switch (State.config.sampleType) {
    case 16: case 0: return 2;
    case 17: case 1: return 3;
    case 20: case 4: return 8;
    case 32: case 33: case 40: return 1;
    default: return 4;
    }
}

class StandInDriver final : public Q_IASIO {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override
    {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, CLSID_AsioStandIn)) {
            *object = this;
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&refs); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const LONG left = InterlockedDecrement(&refs);
        if (left == 0) {
            State.record.released += 1;
            delete this;
        }
        return (ULONG)left;
    }
    long init(void *sysHandle) override
    {
        State.record.initCalls += 1;
        State.record.initHandle = sysHandle;
        return State.config.initResult;
    }
    void getDriverName(char *name) override { strcpy(name, "Quvel stand-in"); }
    long getDriverVersion() override { return 1; }
    void getErrorMessage(char *string) override { string[0] = 0; }
    long start() override
    {
        State.record.started += 1;
        return 0;
    }
    long stop() override
    {
        State.record.stopped += 1;
        return 0;
    }
    long getChannels(long *inputs, long *outputs) override
    {
        *inputs = 0;
        *outputs = 2;
        return 0;
    }
    long getLatencies(long *input, long *output) override
    {
        *input = *output = State.config.preferredSize;
        return 0;
    }
    long getBufferSize(long *minSize, long *maxSize, long *preferred, long *granularity) override
    {
        *minSize = State.config.minSize;
        *maxSize = State.config.maxSize;
        *preferred = State.config.preferredSize;
        *granularity = State.config.granularity;
        return 0;
    }
    long canSampleRate(double) override { return 0; }
    long getSampleRate(double *rate) override
    {
        *rate = State.config.sampleRate;
        return 0;
    }
    long setSampleRate(double rate) override
    {
        State.record.setRate = rate;
        State.config.sampleRate = rate;
        return 0;
    }
    long getClockSources(void *, long *count) override
    {
        *count = 0;
        return 0;
    }
    long setClockSource(long) override { return 0; }
    long getSamplePosition(ASIO_CLOCKS *position, ASIO_CLOCKS *stamp) override
    {
        position->hi = position->lo = stamp->hi = stamp->lo = 0;
        return 0;
    }
    long getChannelInfo(ASIO_CHANNEL_INFO *info) override
    {
        info->isActive = 1;
        info->channelGroup = 0;
        info->type = State.config.sampleType;
        strcpy(info->name, "Out");
        return 0;
    }
    long createBuffers(ASIO_BUFFER_INFO *infos, long channels, long size, ASIO_CALLBACKS *callbacks) override
    {
        State.record.bufferSize = size;
        State.record.channels = channels;
        State.callbacks = callbacks;
        const size_t bytes = (size_t)size * BytesPerSample();
        for (long c = 0; c < channels && c < 2; ++c) {
            for (int h = 0; h < 2; ++h) {
                State.halves[c][h].assign(bytes, 0xCD);
                infos[c].buffers[h] = State.halves[c][h].data();
            }
            State.infos[c] = infos[c];
        }
        State.half = 0;
        return 0;
    }
    long disposeBuffers() override
    {
        State.record.disposed += 1;
        State.callbacks = nullptr;
        return 0;
    }
    long controlPanel() override { return 0; }
    long future(long, void *) override { return 0; }
    long outputReady() override
    {
        State.record.outputReadyCalls += 1;
        return 0;
    }

private:
    LONG refs = 1;
};

class Factory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override
    {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IClassFactory)) {
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID riid, void **object) override
    {
        if (outer) return CLASS_E_NOAGGREGATION;
        StandInDriver *driver = new StandInDriver();
        const HRESULT hr = driver->QueryInterface(riid, object);
        driver->Release();
        if (SUCCEEDED(hr)) State.record.created += 1;
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory TheFactory;

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT WINAPI DllGetClassObject(REFCLSID clsid, REFIID riid, void **object)
{
    if (!IsEqualGUID(clsid, CLSID_AsioStandIn)) return CLASS_E_CLASSNOTAVAILABLE;
    return TheFactory.QueryInterface(riid, object);
}

__declspec(dllexport) HRESULT WINAPI DllCanUnloadNow() { return S_FALSE; }

ASIO_STANDIN_API void AsioStandIn_Reset(const ASIO_STANDIN_CONFIG *config)
{
    State.config = *config;
    State.record = ASIO_STANDIN_RECORD();
    State.recorded[0].clear();
    State.recorded[1].clear();
}

ASIO_STANDIN_API const ASIO_STANDIN_RECORD *AsioStandIn_Record() { return &State.record; }

ASIO_STANDIN_API int AsioStandIn_Run(int blocks)
{
    if (!State.callbacks) return -1;
    for (int i = 0; i < blocks; ++i) {
        const long half = State.half;
        State.callbacks->bufferSwitch(half, 1);
        for (int c = 0; c < 2; ++c)
            State.recorded[c].insert(State.recorded[c].end(), State.halves[c][half].begin(), State.halves[c][half].end());
        State.half ^= 1;
    }
    return 0;
}

ASIO_STANDIN_API const uint8_t *AsioStandIn_Recorded(int channel, size_t *bytes)
{
    *bytes = State.recorded[channel & 1].size();
    return State.recorded[channel & 1].data();
}

}  // extern "C"
