// What the Direct3D 11 tests share: a device made by the back end's own helpers, without a window or
// the rest of the library, and the log read back as text.
#pragma once

#include "QvLog.h"
#include "Quvel.h"
#include "Windows/QvGraphicsD3D11.h"
#include "Windows/QvWindow.h"

#include <gtest/gtest.h>

#include <vector>

#include "../Support/LogText.h"
#include "../Support/QuietStart.h"
#include "../Support/SharedStart.h"

// Each text is found in the log after the one before it.
inline void ExpectInOrder(const std::wstring &log, std::initializer_list<const wchar_t *> texts)
{
    const std::vector<size_t> at = FindInOrder(log, texts);
    for (size_t i = 0; i < at.size(); ++i)
        EXPECT_NE(std::wstring::npos, at[i]) << "text " << i << " of " << testing::PrintToString(log);
}

// d3d11.dll and dxgi.dll, the factory and a device on adapter 0, as start-up makes them.
class DeviceOnly : public ::testing::Test {
protected:
    void SetUp() override
    {
        RestartLog();
        ASSERT_EQ(0, D3D11_LoadDLL());
        ASSERT_EQ(0, DXGI_LoadDLL());
        ASSERT_EQ(0, DXGI_SetupFactory());
        ASSERT_EQ(0, D3D11_SetupDevice());
    }
    void TearDown() override
    {
        D3D11_ReleaseDevice();
        D3D11_UnloadDLL();
        DXGI_UnloadDLL();
    }
};

// The library started as an application starts it (windowed unless asked), with the log on.
// shared: the start is shared by the fixture's cases (see SharedStart.h), and EndLibrary keeps it.
inline int StartLibrary(int windowed = 1, bool shared = false)
{
    RestartLog();
    ChangeWindowMode(windowed);
    SetRunInBackground(1);
    LeaveSoundOutOfNextStart();
    return shared ? StartSharedLibrary() : Quvel_Initialize();
}

inline void EndLibrary(bool shared = false)
{
    if (shared) KeepSharedLibrary();
    else Quvel_Terminate();
    SetRunInBackground(0);
    LetSoundBackIn();
}

// The library started windowed, its graphics on this back end; one start shared by the cases (see
// SharedStart.h).
class LibraryRun : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ShareStartAcrossFixtures("LibraryRun"); }
    void SetUp() override
    {
        countsBefore = D3D11Api.Counts;
        ASSERT_EQ(0, StartLibrary(1, true));
        ASSERT_EQ(QV_GRAPHICS_API_D3D11, GraphicsPlatform.Api);
        ASSERT_TRUE(D3D11_IsDeviceValid());
    }
    void TearDown() override { EndLibrary(true); }
    D3D11_OBJECT_COUNTS countsBefore = {};
};

// Counts the batch flushes the back end asks the front end for, through a copy of its table.
class FlushCounter {
public:
    FlushCounter() : saved(GraphicsPlatform.BackEnds[QV_GRAPHICS_API_D3D11])
    {
        table = *saved;
        table.FlushVertexBatch = [](GRAPHICS_LOADER_CONTEXT) { return ++flushes, 0; };
        flushes = 0;
        GraphicsPlatform.BackEnds[QV_GRAPHICS_API_D3D11] = &table;
    }
    ~FlushCounter() { GraphicsPlatform.BackEnds[QV_GRAPHICS_API_D3D11] = saved; }
    int Count() const { return flushes; }

private:
    static inline int flushes;
    const GRAPHICS_BACKEND *saved;
    GRAPHICS_BACKEND table;
};

// Reads a texture through a staging copy: read(mapped) runs while the copy is mapped. False when the
// copy cannot be made or mapped.
template <class Read> bool ReadThroughStaging(ID3D11Texture2D *texture, Read read)
{
    D3D11_TEXTURE2D_DESC desc;
    texture->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    ID3D11Texture2D *staging = nullptr;
    if (FAILED(D3D11Api.Device->CreateTexture2D(&desc, nullptr, &staging))) return false;
    D3D11Api.Context->CopyResource(staging, texture);
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    const bool mappedOk = SUCCEEDED(D3D11Api.Context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped));
    if (mappedOk) {
        read(mapped);
        D3D11Api.Context->Unmap(staging, 0);
    }
    staging->Release();
    return mappedOk;
}

// The bytes of a buffer, read through a staging copy; empty when the copy cannot be made or mapped.
inline std::vector<uint8_t> ReadBufferBytes(ID3D11Buffer *buffer)
{
    D3D11_BUFFER_DESC desc;
    buffer->GetDesc(&desc);
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    ID3D11Buffer *staging = nullptr;
    if (FAILED(D3D11Api.Device->CreateBuffer(&desc, nullptr, &staging))) return {};
    D3D11Api.Context->CopyResource(staging, buffer);
    std::vector<uint8_t> bytes;
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    if (SUCCEEDED(D3D11Api.Context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
        const uint8_t *data = static_cast<const uint8_t *>(mapped.pData);
        bytes.assign(data, data + desc.ByteWidth);
        D3D11Api.Context->Unmap(staging, 0);
    }
    staging->Release();
    return bytes;
}

// The pixel at (x, y) of a render target, read through a staging copy.
inline uint32_t ReadPixel(ID3D11Texture2D *texture, int x, int y)
{
    uint32_t pixel = 0xDEADBEEF;
    ReadThroughStaging(texture, [&](const D3D11_MAPPED_SUBRESOURCE &mapped) {
        pixel = static_cast<const uint32_t *>(mapped.pData)[y * (mapped.RowPitch / 4) + x];
    });
    return pixel;
}
