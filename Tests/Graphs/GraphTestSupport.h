// What the graph tests share: pictures made in code (as base images and as BMP files), a graph front
// end on a fake device for the geometry tables, and the library started on Direct3D 11 with texels
// read back from a graph's textures.
#pragma once

#include "QvFont.h"
#include "QvHandle.h"
#include "QvLog.h"
#include "QvMemory.h"
#include "Quvel.h"
#include "Windows/QvGraphicsD3D11.h"
#include "Windows/QvSystemWin.h"

#include <gtest/gtest.h>

#include "../Support/BmpFile.h"
#include "../Support/LogText.h"
#include "../Support/QuietStart.h"
#include "../Support/SharedStart.h"

#include <cstring>
#include <string>
#include <vector>

// A test picture's pixel: every position its own colour (0x00RRGGBB).
inline uint32_t PatternColor(int x, int y) { return (uint32_t)((x * 7) & 0xFF) << 16 | (uint32_t)((y * 5) & 0xFF) << 8 | (uint32_t)((x + y) & 0xFF); }

// An XRGB8 base image over a vector the test owns.
struct Picture {
    std::vector<uint32_t> pixels;
    BASE_IMAGE image = {};
    Picture(int width, int height, uint32_t (*color)(int, int) = PatternColor)
    {
        pixels.resize((size_t)width * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) pixels[(size_t)y * width + x] = color(x, y);
        SetupColorFormatXRGB8(&image.format);
        image.width = width;
        image.height = height;
        image.pitch = width * 4;
        image.pixels = reinterpret_cast<uint8_t *>(pixels.data());
    }
};

// A 24-bit bottom-up BMP file of the pattern.
inline std::vector<uint8_t> MakeBmp(int width, int height, uint32_t (*color)(int, int) = PatternColor)
{
    return MakeBmp24(width, height, color);
}

inline void WriteFile(const wchar_t *path, const std::vector<uint8_t> &bytes)
{
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
    CloseHandle(file);
}

// Graphs the font module keeps for itself: each font's glyph-cache graph and its edge half, and the
// fallback font's character graphs.
inline int FontOwnedGraphCount()
{
    int count = 0;
    Handle_ForEachRecord(QV_HANDLETYPE_FONT, [&](HANDLE_INFO *record) {
        const FONT_RECORD *font = reinterpret_cast<const FONT_RECORD *>(record);
        count += (font->CacheGraph >= 0) + (font->EdgeGraph >= 0);
    });
    for (int graph : FontSystem.FallbackGraphs) count += graph > 0;
    return count;
}

// Live graphs that the test made (the fonts' own left out).
inline int GraphCount() { return HandleManageTable[QV_HANDLETYPE_GRAPH].Count - FontOwnedGraphCount(); }

// Texture rules of a device that a test plays: power-of-two textures up to 2048 unless changed.
inline GRAPH_TEXTURE_RULES PowerOfTwoDevice(int maxSize = 2048, int squareOnly = 0)
{
    return GRAPH_TEXTURE_RULES{1, 0, squareOnly, maxSize, 640};
}

// Puts a rule record in place for the test's lifetime.
class DeviceRules {
public:
    explicit DeviceRules(const GRAPH_TEXTURE_RULES &rules) : rules(rules) { Graphics_TextureRulesOverride = &this->rules; }
    ~DeviceRules() { Graphics_TextureRulesOverride = nullptr; }

private:
    GRAPH_TEXTURE_RULES rules;
};

// The Graph handle type and a hardware front end over a device that only counts texture objects,
// marked running for the public calls.
class FakeDeviceGraphs : public ::testing::Test {
protected:
    static inline int created, released;
    void SetUp() override
    {
        created = released = 0;
        table = GRAPHICS_BACKEND();
        table.CreateGraphTexture = [](GRAPH_IMAGE *, GRAPHICS_LOADER_CONTEXT) { return ++created, 0; };
        table.ReleaseGraphTexture = [](GRAPH_IMAGE *) { return ++released, 0; };
        saved = GraphicsPlatform.BackEnds[QV_GRAPHICS_API_D3D11];
        GraphicsPlatform.BackEnds[QV_GRAPHICS_API_D3D11] = &table;
        GraphicsPlatform.Api = QV_GRAPHICS_API_D3D11;
        GraphicsState.Hardware = 1;
        GraphicsState.Initialized = 1;
        GraphicsState.Screen.ColorBits = 16;
        ASSERT_EQ(0, Handle_RegisterType(QV_HANDLETYPE_GRAPH, sizeof(GRAPH_RECORD), QV_GRAPH_MAX, nullptr,
                                         Graphics_GraphTerminate, L"Graph"));
        blocksBefore = Memory_GetBlockCount();
    }
    void TearDown() override
    {
        Handle_UnregisterType(QV_HANDLETYPE_GRAPH);
        GraphicsPlatform.BackEnds[QV_GRAPHICS_API_D3D11] = saved;
        GraphicsPlatform.Api = QV_GRAPHICS_API_SOFTWARE;
        GraphicsState.Hardware = 0;
        GraphicsState.Initialized = 0;
        GraphicsState.Screen.ColorBits = 0;
        EXPECT_LE(Memory_GetBlockCount(), blocksBefore) << "images and records are freed with their graphs";
    }
    // A new graph with an image of that size made with the params.
    int MakeGraph(int width, int height, const GRAPH_CREATE_PARAMS &params)
    {
        const int graph = Handle_Create(QV_HANDLETYPE_GRAPH, 0, -1);
        if (Graphics_SetupGraphImage(&params, graph, width, height, 0, params.AlphaChannel, 0, 0, 0, -1, nullptr) < 0) {
            Handle_Delete(graph);
            return -1;
        }
        return graph;
    }
    static GRAPH_CREATE_PARAMS PlainParams()
    {
        GRAPH_CREATE_PARAMS params;
        Graphics_InitPlainGraphCreateParams(&params, 32, 0, 0);
        return params;
    }
    GRAPHICS_BACKEND table;
    const GRAPHICS_BACKEND *saved = nullptr;
    int blocksBefore = 0;
};

// ---- The library on Direct3D 11 ----

// The library started windowed on Direct3D 11, with 32-bit graph textures so that texels read back
// exactly; one start shared by the cases (see SharedStart.h).
class LibraryGraphs : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ShareStartAcrossFixtures("LibraryGraphs"); }
    void SetUp() override
    {
        RestartLog();
        ChangeWindowMode(1);
        SetRunInBackground(1);
        SetGraphCreateColorBits(32);
        if (!soundOutput) LeaveSoundOutOfNextStart();
        ASSERT_EQ(0, StartSharedLibrary());
        ASSERT_EQ(QV_GRAPHICS_API_D3D11, GraphicsPlatform.Api);
    }
    void TearDown() override
    {
        Graphics_TextureRulesOverride = nullptr;
        SetUseASyncLoadFlag(0);
        KeepSharedLibrary();
        SetRunInBackground(0);
        SetGraphCreateColorBits(0);
        LetSoundBackIn();
    }
    bool soundOutput = false;  // the cases play sound: start with the sound output
};

// The texels of one texture piece of a graph, read through a staging copy; Rgb reads them by the
// texture's format (red-first for 32-bit graphs, blue-first for render targets, 16-bit packed), Alpha
// and Raw as the 32-bit texel holds them.
struct TexelReader {
    std::vector<uint32_t> texels;
    int width = 0, height = 0, bytesPerTexel = 4;
    DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
    explicit TexelReader(const GRAPH_TEXTURE_PIECE &piece, UINT subresource = 0)
    {
        ID3D11Texture2D *texture = static_cast<D3D11_GRAPH_TEXTURE *>(piece.DeviceTexture)->Texture;
        if (!texture) return;
        D3D11_TEXTURE2D_DESC desc;
        texture->GetDesc(&desc);
        const UINT level = subresource % desc.MipLevels;
        format = desc.Format;
        bytesPerTexel = desc.Format == DXGI_FORMAT_B4G4R4A4_UNORM || desc.Format == DXGI_FORMAT_B5G6R5_UNORM ||
                                desc.Format == DXGI_FORMAT_B5G5R5A1_UNORM
                            ? 2
                            : 4;
        width = (int)(desc.Width >> level);
        height = (int)(desc.Height >> level);
        desc.Width = width;
        desc.Height = height;
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Usage = D3D11_USAGE_STAGING;
        desc.BindFlags = 0;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
        desc.MiscFlags = 0;
        ID3D11Texture2D *staging = nullptr;
        if (FAILED(D3D11Api.Device->CreateTexture2D(&desc, nullptr, &staging))) return;
        D3D11Api.Context->CopySubresourceRegion(staging, 0, 0, 0, 0, texture, subresource, nullptr);
        D3D11_MAPPED_SUBRESOURCE mapped = {};
        if (SUCCEEDED(D3D11Api.Context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped))) {
            texels.resize((size_t)width * height);
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x)
                    std::memcpy(&texels[(size_t)y * width + x],
                                static_cast<const uint8_t *>(mapped.pData) + y * mapped.RowPitch + x * bytesPerTexel,
                                (size_t)bytesPerTexel);
            D3D11Api.Context->Unmap(staging, 0);
        }
        staging->Release();
    }
    // As 0x00RRGGBB; 16-bit channels widened to 8 bits, rounded.
    uint32_t Rgb(int x, int y) const
    {
        const uint32_t v = texels[(size_t)y * width + x];
        auto widen = [v](int shift, int bits) {
            const uint32_t max = (1u << bits) - 1;
            return ((v >> shift & max) * 255 + max / 2) / max;
        };
        switch (format) {
        case DXGI_FORMAT_B8G8R8A8_UNORM:
        case DXGI_FORMAT_B8G8R8X8_UNORM:
        case DXGI_FORMAT_B8G8R8A8_UNORM_SRGB:
        case DXGI_FORMAT_B8G8R8X8_UNORM_SRGB: return v & 0xFFFFFF;
        case DXGI_FORMAT_B5G6R5_UNORM: return widen(11, 5) << 16 | widen(5, 6) << 8 | widen(0, 5);
        case DXGI_FORMAT_B5G5R5A1_UNORM: return widen(10, 5) << 16 | widen(5, 5) << 8 | widen(0, 5);
        case DXGI_FORMAT_B4G4R4A4_UNORM: return widen(8, 4) << 16 | widen(4, 4) << 8 | widen(0, 4);
        default: return (v & 0xFF) << 16 | (v & 0xFF00) | (v >> 16 & 0xFF);
        }
    }
    uint32_t Alpha(int x, int y) const { return texels[(size_t)y * width + x] >> 24; }
    uint32_t Raw(int x, int y) const { return texels[(size_t)y * width + x]; }
};

// The texel that a loaded graph's pixel (x, y) lies on, for graphs in one texture piece.
inline uint32_t GraphTexel(int graph, int x, int y)
{
    const GRAPH_DRAW_PIECE &piece = Graphics_GetGraphRecord(graph, nullptr)->DrawPieces[0];
    return TexelReader(*piece.Texture).Rgb(piece.TexelX + x, piece.TexelY + y);
}
