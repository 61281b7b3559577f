// 1920 x 1080 PNG and JPEG files loaded into graphs on Direct3D 11 (decode, convert, texture and
// upload, then the graph deleted), against the same files decoded by libpng and libjpeg-turbo into the
// RGBA rows of a kept staging texture and copied into a texture with plain Direct3D 11 calls, in the
// same running library. The two
// run turn about in each iteration (Paired.h), each waiting at its end until the device has done its
// work; the counters give each one's time and the ratio.
#include "Paired.h"
#include "PictureFiles.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "QvGraphics.h"
#include "QvMemory.h"
#include "Quvel.h"
#include "Windows/QvGraphicsD3D11.h"
#include "../Tests/Images/LibraryFiles.h"

namespace {

constexpr int kWidth = kFileWidth, kHeight = kFileHeight;

// Waits until the device has done everything queued, so that each side's time holds its own device
// work: a copy the library queues must not be paid for by the reference's step that follows it.
void Finish()
{
    D3D11_QUERY_DESC desc = {D3D11_QUERY_EVENT, 0};
    ID3D11Query *query = nullptr;
    if (FAILED(D3D11Api.Device->CreateQuery(&desc, &query))) return;
    D3D11Api.Context->End(query);
    BOOL done = FALSE;
    while (D3D11Api.Context->GetData(query, &done, sizeof done, 0) == S_FALSE) Sleep(0);
    query->Release();
}

bool LoadIntoGraph(const std::vector<uint8_t> &file)
{
    const int graph = LoadGraphFromMemImage(file.data(), static_cast<int>(file.size()));
    Finish();
    DeleteGraphHandle(graph);
    return graph >= 0;
}

// The reference's best plain path, as the library's: one staging texture kept for every picture,
// whose mapped rows the decoder writes straight into, copied into a texture made and released as a
// graph's would be (or into a kept one).
struct Staging {
    ID3D11Texture2D *texture = nullptr;
    Staging()
    {
        D3D11_TEXTURE2D_DESC desc = {};
        desc.Width = kWidth;
        desc.Height = kHeight;
        desc.MipLevels = 1;
        desc.ArraySize = 1;
        desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
        desc.SampleDesc.Count = 1;
        desc.Usage = D3D11_USAGE_STAGING;
        desc.CPUAccessFlags = D3D11_CPU_ACCESS_WRITE;
        if (FAILED(D3D11Api.Device->CreateTexture2D(&desc, nullptr, &texture))) texture = nullptr;
    }
    ~Staging()
    {
        if (texture) texture->Release();
    }
    // fill(rows, pitch) writes the picture's RGBA rows; then the copy into target (null: a new texture).
    template <class Fill> void Upload(Fill fill, ID3D11Texture2D *target = nullptr)
    {
        D3D11_MAPPED_SUBRESOURCE mapped;
        if (!texture || FAILED(D3D11Api.Context->Map(texture, 0, D3D11_MAP_WRITE, 0, &mapped))) return;
        fill(static_cast<uint8_t *>(mapped.pData), static_cast<size_t>(mapped.RowPitch));
        D3D11Api.Context->Unmap(texture, 0);
        ID3D11Texture2D *made = nullptr;
        ID3D11ShaderResourceView *view = nullptr;
        if (!target) {
            D3D11_TEXTURE2D_DESC desc;
            texture->GetDesc(&desc);
            desc.Usage = D3D11_USAGE_DEFAULT;
            desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
            desc.CPUAccessFlags = 0;
            if (FAILED(D3D11Api.Device->CreateTexture2D(&desc, nullptr, &made))) return;
            D3D11Api.Device->CreateShaderResourceView(made, nullptr, &view);
            target = made;
        }
        D3D11Api.Context->CopySubresourceRegion(target, 0, 0, 0, 0, texture, 0, nullptr);
        Finish();
        if (view) view->Release();
        if (made) made->Release();
    }
};

struct MemoryReader {
    const uint8_t *data;
    size_t left;
};

void ReadPngMemory(png_structp png, png_bytep data, png_size_t length)
{
    auto *reader = static_cast<MemoryReader *>(png_get_io_ptr(png));
    if (length > reader->left) png_error(png, "Read Error");
    std::memcpy(data, reader->data, length);
    reader->data += length;
    reader->left -= length;
}

// libpng into the staging texture's RGBA rows, then a texture.
void PngIntoGraph(benchmark::State &state)
{
    const std::vector<uint8_t> &file = PngFile();
    std::vector<png_bytep> rows(kHeight);
    Staging staging;
    paired::Run(state, [&] { return LoadIntoGraph(file); }, [&] { staging.Upload([&](uint8_t *pixels, size_t pitch) {
        for (int y = 0; y < kHeight; ++y) rows[y] = pixels + static_cast<size_t>(y) * pitch;
        MemoryReader reader = {file.data(), file.size()};
        png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
        png_infop info = png_create_info_struct(png);
        png_set_read_fn(png, &reader, ReadPngMemory);
        png_read_info(png, info);
        png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
        png_read_update_info(png, info);
        png_read_image(png, rows.data());
        png_read_end(png, nullptr);
        png_destroy_read_struct(&png, &info, nullptr);
    }); });
}
BENCHMARK(PngIntoGraph)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// libjpeg-turbo straight into the staging texture's RGBA rows, then a texture.
void JpegIntoGraph(benchmark::State &state)
{
    const std::vector<uint8_t> &file = JpegFile(false);
    Staging staging;
    paired::Run(state, [&] { return LoadIntoGraph(file); }, [&] {
        staging.Upload([&](uint8_t *pixels, size_t pitch) { DecodeJpegRows(file, pixels, pitch, JCS_EXT_RGBA); });
    });
}
BENCHMARK(JpegIntoGraph)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// The upload alone: a decoded 24-bit picture into an existing graph (converted on the way, the
// transparent colour keyed out), against RGBA rows through the kept staging texture into an existing
// texture.
void UploadOnly(benchmark::State &state)
{
    std::vector<uint8_t> rgb = FilePicture();
    BASE_IMAGE image = {};
    SetupColorFormatRGB24(&image.format);
    image.width = kWidth;
    image.height = kHeight;
    image.pitch = kWidth * 3;
    image.pixels = rgb.data();
    const int graph = CreateBlankGraph(kWidth, kHeight, 0);
    std::vector<uint8_t> rgba(static_cast<size_t>(kWidth) * kHeight * 4);
    for (size_t i = 0; i < static_cast<size_t>(kWidth) * kHeight; ++i) {
        std::memcpy(&rgba[i * 4], &rgb[i * 3], 3);
        rgba[i * 4 + 3] = 0xFF;
    }
    ID3D11Texture2D *texture = static_cast<D3D11_GRAPH_TEXTURE *>(
                                   Graphics_GetGraphRecord(graph, nullptr)->Image->Pieces[0].DeviceTexture)->Texture;
    Staging staging;
    paired::Run(state, [&] {
        const bool done = Graphics_TransferBaseImageToGraphAt(&image, nullptr, 0, 0, graph, 1, nullptr) == 0;
        Finish();
        return done;
    }, [&] {
        staging.Upload([&](uint8_t *pixels, size_t pitch) {
            for (int y = 0; y < kHeight; ++y)
                std::memcpy(pixels + static_cast<size_t>(y) * pitch, &rgba[static_cast<size_t>(y) * kWidth * 4], kWidth * 4);
        }, texture);
    });
    DeleteGraphHandle(graph);
}
BENCHMARK(UploadOnly)->Unit(benchmark::kMillisecond)->MinTime(3.0);

} // namespace

int main(int argc, char **argv)
{
    SetLogOutput(0);
    ChangeWindowMode(1);
    SetRunInBackground(1);
    SetGraphCreateColorBits(32);
    if (Quvel_Initialize() != 0 || GraphicsPlatform.Api != QV_GRAPHICS_API_D3D11) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    Quvel_Terminate();
    return 0;
}
