// What the shader tests share: a Direct3D 11 device, the built-in code tables unpacked as the back end
// unpacks them and where each program stands in them, and the vertex types' element lists.
#pragma once

#include <windows.h>
#include <d3d11.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../Support/PackedImage.h"
#include "QvShaderTables.h"

// Owns one reference and never calls AddRef, so it must be given references that are its own to
// release. Copying is disabled because two owners would release the same reference twice.
template <class T> struct ComPtr {
    T *p = nullptr;
    ComPtr() = default;
    ComPtr(const ComPtr &) = delete;
    ComPtr &operator=(const ComPtr &) = delete;
    ~ComPtr() { Reset(); }
    // Clearing the pointer makes a second call, or the destructor after it, do nothing.
    void Reset() {
        if (p) p->Release();
        p = nullptr;
    }
    // Meant for output parameters: whatever is held is released first, so reusing the object does
    // not leak. Taking the address of a live object therefore empties it, which is why calls that
    // read an array of pointers are given plain copies from get().
    T **operator&() {
        Reset();
        return &p;
    }
    T *operator->() const { return p; }
    T *get() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// A view into a table's image that owns nothing; it is valid while that table lives. An empty
// entry is a null pointer with size 0.
struct BaseCode {
    const void *data;
    size_t size;
};

// A code table unpacked as the back end unpacks it: count 16-bit sizes, then the codes back to back.
// Entries stay empty unless the sizes account for the image exactly.
struct CodeTable {
    std::vector<uint8_t> image;
    // These point into image, and a copied table would still point into the original's image, so
    // pass tables by reference.
    std::vector<BaseCode> entries;

    // Walks the size list and the codes together, building the index aside and publishing it only
    // after the last check. Callers can thus tell a malformed table by its empty entries.
    CodeTable(char *text, unsigned int textSize, int count) : image(UnpackBuiltIn(text, textSize)) {
        size_t offset = 2 * size_t(count);
        if (image.size() < offset) return;
        std::vector<BaseCode> index;
        for (int i = 0; i < count; ++i) {
            // Sizes are little-endian: bytes 0x34, 0x12 mean 0x1234, or 4660 bytes.
            size_t size = image[2 * i] | size_t(image[2 * i + 1]) << 8;
            // The offset never exceeds the image size, so the subtraction cannot wrap around.
            if (size > image.size() - offset) return;
            // A size of zero still takes up an index, which keeps later entries at their table
            // positions.
            index.push_back({size ? image.data() + offset : nullptr, size});
            offset += size;
        }
        // Bytes left over after the last code also reject the table.
        if (offset == image.size()) entries.swap(index);
    }
};

// Unpacked on the first call and kept until the program ends, so the pointers in its entries stay
// good for every test.
inline const CodeTable &BaseTable() {
    static const CodeTable table(QvShaderTable_Base, QvShaderTable_BaseSize, QvShaderTable_BaseCount);
    return table;
}
inline const CodeTable &Standard3DTable() {
    static const CodeTable table(QvShaderTable_Standard3D, QvShaderTable_Standard3DSize, QvShaderTable_Standard3DCount);
    return table;
}
// The file names of the filter archive, as the filter passes ask for them.
inline std::vector<std::string> FilterArchiveNames() {
    // These 11 names have no _PMA form. Each pass of the loop below adds 7 + 4 + 16 + 16 = 43
    // more, which makes 97 in all.
    std::vector<std::string> names = {"Mono",        "Gauss_08Pixel_PS",   "Gauss_16Pixel_PS",  "Gauss_32Pixel_PS",
                                      "DownScaleX2", "DownScaleX4",        "DownScaleX8",       "PremultipliedAlpha",
                                      "InterpolatedAlpha", "Bicubic",      "Lanczos3"};
    const char *blends[] = {"Normal",   "Multiple", "Difference", "Add",       "Screen",    "Overlay",
                            "Dodge",    "Burn",     "Darken",     "Lighten",   "SoftLight", "HardLight",
                            "Exclusion", "Normal_AlphaCh", "Add_AlphaCh", "Multiple_AOnly"};
    const std::string letters = "RGBA";
    for (std::string pma : {"", "_PMA"}) {
        for (const char *name : {"Invert", "TwoColor", "Replacement", "Level", "GradientMap", "GradientMapRev",
                                 "RGBAMix_Base"})
            names.push_back(name + pma);
        for (const char *fill : {"", "Fill"})
            for (const char *compare : {"Less", "Greater"}) names.push_back(std::string("BrightClip") + fill + compare + pma);
        for (const char *blend : blends) names.push_back(std::string("BasBF_") + blend + pma);
        // Each alpha letter gets one name per repeated colour letter and one with all three
        // colours. For A and R the first form is RGBAMix_SRSRSRBA.
        for (char alpha : letters) {
            for (char colour : letters.substr(0, 3))
                names.push_back(std::string("RGBAMix_S") + colour + "S" + colour + "S" + colour + "B" + alpha + pma);
            names.push_back(std::string("RGBAMix_SRSGSBB") + alpha + pma);
        }
    }
    // The extension goes on last, so that it follows the _PMA suffix.
    for (std::string &name : names) name += ".pso";
    return names;
}

inline const CodeTable &FilterTable() {
    static const CodeTable table(QvShaderTable_Filter, QvShaderTable_FilterSize, QvShaderTable_FilterCount);
    return table;
}

// The at() call throws on an index out of range, which includes every index when the table did not
// unpack.
inline BaseCode BaseEntry(int index) { return BaseTable().entries.at(size_t(index)); }
inline BaseCode Standard3DEntry(int index) { return Standard3DTable().entries.at(size_t(index)); }

// Stage of each standard 3D entry, by the table's groups in order.
inline bool IsStandard3DVertexShader(int index) {
    // Entries 0 to 7 serve the six-light set. The 166 from 2360 serve the shadow-map, unlit and
    // three-light sets, and pixel shaders fill the rest.
    return index < 8 || (index >= 2360 && index < 2526);
}

// Positions in the base table.
constexpr int kVariants = 7;
constexpr int kStandardVertexShader = 0;  // + vertex type
// Entries 7 to 20 follow the seven standard vertex shaders, with g changing fastest.
inline int UntexturedPixelShader(int g, int v) { return 7 + g + 2 * v; }
// A group has 2 * 2 * 2 * 7 = 56 entries, ordered by g, p, c and then v, with g fastest. Group 1
// with g 1, p 0, c 1, v 2 is 21 + 56 + 1 + 2 * (0 + 2 * (1 + 4)) = 98. Group 3 ends at 244, just
// before the mask shaders.
inline int TexturedPixelShader(int group, int g, int p, int c, int v) { return 21 + 56 * group + g + 2 * (p + 2 * (c + 2 * v)); }
constexpr int kMaskPixelShader = 245, kReverseMaskPixelShader = 246;
inline int ChannelMaskPixelShader(int k) { return 247 + k; }
inline int ChannelReverseMaskPixelShader(int k) { return 251 + k; }
constexpr int kSimpleTransferVertexShader = 255, kSimpleTransfer8VertexShader = 256, kSimpleTransferPixelShader = 257;

inline bool IsVertexShader(int index) { return index < 7 || index == 255 || index == 256; }

// The semantic names in elements are string literals, so a copied description stays usable after
// the list it came from is gone.
struct InputLayoutDesc {
    const char *name;
    UINT stride;
    std::vector<D3D11_INPUT_ELEMENT_DESC> elements;
    int vertexShader;
};

// The seven vertex types (colours as B8G8R8A8, the form at feature level 10.0 and above) and the two
// simple-transfer layouts, each with the base-table vertex shader it is made against.
inline std::vector<InputLayoutDesc> BuiltInInputLayouts() {
    const DXGI_FORMAT f4 = DXGI_FORMAT_R32G32B32A32_FLOAT, f3 = DXGI_FORMAT_R32G32B32_FLOAT,
                      f2 = DXGI_FORMAT_R32G32_FLOAT, colour = DXGI_FORMAT_B8G8R8A8_UNORM;
    // Everything is in input slot 0. The last field, the instance step rate, has to be 0 for
    // per-vertex data.
    auto e = [](const char *name, UINT index, DXGI_FORMAT format, UINT offset) {
        return D3D11_INPUT_ELEMENT_DESC{name, index, format, 0, offset, D3D11_INPUT_PER_VERTEX_DATA, 0};
    };
    // Tests pick layouts by position: 0 to 6 are the vertex types, 7 and 8 the transfer layouts.
    // Insert nothing before an existing one.
    std::vector<InputLayoutDesc> layouts = {
        {"VERTEX_NOTEX_2D", 20, {e("POSITION", 0, f4, 0), e("COLOR", 0, colour, 16)}, 0},
        {"VERTEX2D", 28, {e("POSITION", 0, f4, 0), e("COLOR", 0, colour, 16), e("TEXCOORD", 0, f2, 20)}, 1},
        {"VERTEX_BLENDTEX_2D", 40,
         {e("POSITION", 0, f4, 0), e("COLOR", 0, colour, 16), e("COLOR", 1, colour, 20), e("TEXCOORD", 0, f2, 24),
          e("TEXCOORD", 1, f2, 32)},
         2},
        {"VERTEX_NOTEX_3D", 16, {e("POSITION", 0, f3, 0), e("COLOR", 0, colour, 12)}, 3},
        {"VERTEX_3D", 24, {e("POSITION", 0, f3, 0), e("COLOR", 0, colour, 12), e("TEXCOORD", 0, f2, 16)}, 4},
        {"VERTEX3D", 48,
         {e("POSITION", 0, f3, 0), e("NORMAL", 0, f3, 12), e("COLOR", 0, colour, 24), e("COLOR", 1, colour, 28),
          e("TEXCOORD", 0, f2, 32), e("TEXCOORD", 1, f2, 40)},
         5},
        {"VERTEX3DSHADER", 88,
         {e("POSITION", 0, f3, 0), e("POSITION", 1, f4, 12), e("NORMAL", 0, f3, 28), e("TANGENT", 0, f3, 40),
          e("BINORMAL", 0, f3, 52), e("COLOR", 0, colour, 64), e("COLOR", 1, colour, 68), e("TEXCOORD", 0, f2, 72),
          e("TEXCOORD", 1, f2, 80)},
         6},
        {"simple transfer", 24, {e("POSITION", 0, f2, 0), e("TEXCOORD", 0, f2, 8), e("TEXCOORD", 1, f2, 16)},
         kSimpleTransferVertexShader},
        {"simple transfer, 8 coordinates", 72, {e("POSITION", 0, f2, 0)}, kSimpleTransfer8VertexShader},
    };
    // Fills the last layout, which therefore has to stay last. Its eight pairs start at byte 8 and
    // end at 72, the stride.
    for (UINT n = 0; n < 8; ++n) layouts.back().elements.push_back(e("TEXCOORD", n, f2, 8 + 8 * n));
    return layouts;
}

// Asks for level 11.0 and falls back to 10.0, on hardware alone. Returns false if no such device
// can be made; on success the caller owns both references.
inline bool CreateTestDevice(ID3D11Device **device, ID3D11DeviceContext **context) {
    const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0};
    return SUCCEEDED(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 2,
                                       D3D11_SDK_VERSION, device, nullptr, context));
}
