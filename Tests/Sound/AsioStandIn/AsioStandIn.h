// The ASIO stand-in driver's class and its controls for the tests.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>

// {6E0C3F5A-2B71-4D2E-9C1A-5F0B7E3D9A11}
const CLSID CLSID_AsioStandIn = {0x6e0c3f5a, 0x2b71, 0x4d2e, {0x9c, 0x1a, 0x5f, 0x0b, 0x7e, 0x3d, 0x9a, 0x11}};
#define ASIO_STANDIN_CLSID_TEXT L"{6E0C3F5A-2B71-4D2E-9C1A-5F0B7E3D9A11}"

struct ASIO_STANDIN_CONFIG {
    long sampleType;  // of output channel 0
    long minSize, maxSize, preferredSize, granularity;
    double sampleRate;
    long initResult;  // what init answers (non-zero: success)
};

// What the library did with the driver.
struct ASIO_STANDIN_RECORD {
    int created, released, initCalls, started, stopped, disposed, outputReadyCalls;
    void *initHandle;
    long bufferSize, channels;
    double setRate;
};

#ifdef ASIO_STANDIN_BUILD
#define ASIO_STANDIN_API __declspec(dllexport)
#else
#define ASIO_STANDIN_API __declspec(dllimport)
#endif

extern "C" {
ASIO_STANDIN_API void AsioStandIn_Reset(const ASIO_STANDIN_CONFIG *config);
ASIO_STANDIN_API const ASIO_STANDIN_RECORD *AsioStandIn_Record();
// Runs the driver's buffer switch for that many blocks and records both channels' halves.
ASIO_STANDIN_API int AsioStandIn_Run(int blocks);
ASIO_STANDIN_API const uint8_t *AsioStandIn_Recorded(int channel, size_t *bytes);
}
