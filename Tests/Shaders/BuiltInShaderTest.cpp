// Every program of the base table and of the filters is accepted by the runtime, disassembles (which
// also checks the container checksum), and the built-in input layouts match the vertex shaders'
// signatures.
#include <gtest/gtest.h>

#include <d3dcompiler.h>

#include <fstream>
#include <iterator>
#include <string>

#include "QvArchive_.h"
#include "QvChar.h"
#include "ShaderTestSupport.h"

namespace {

// Checks compiled shader programs against Direct3D itself, by handing their bytecode to the
// device's creation calls and to the disassembler. The tests fetch programs by index or name as a
// pointer and size, and this helper creates the shader for the stage the caller names. The created
// object is released on return, because the tests need just the HRESULT. Disassemble gives a
// second check, through the shader profile named in its text. The tests share no state, and those
// that need a device make their own.
HRESULT CreateShader(ID3D11Device *device, const BaseCode &code, bool vertex) {
    if (vertex) {
        ComPtr<ID3D11VertexShader> vs;
        return device->CreateVertexShader(code.data, code.size, nullptr, &vs);
    }
    ComPtr<ID3D11PixelShader> ps;
    return device->CreatePixelShader(code.data, code.size, nullptr, &ps);
}

TEST(BuiltInShaders, BaseTableCreatesEveryProgram) {
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    ASSERT_TRUE(CreateTestDevice(&device, &context));
    // The count is pinned so that a table that shrank or grew fails here, instead of the loop
    // quietly covering a different set.
    ASSERT_EQ(QvShaderTable_BaseCount, 258);
    for (int i = 0; i < QvShaderTable_BaseCount; ++i) {
        BaseCode code = BaseEntry(i);
        ASSERT_GT(code.size, 0u) << i;
        EXPECT_EQ(CreateShader(device.get(), code, IsVertexShader(i)), S_OK) << "entry " << i;
    }
}

// Six-light pixel shaders exist for every light combination except those of directional lights
// only (and the empty one); everything else in the standard 3D table has code.
TEST(BuiltInShaders, Standard3DTableCreatesEveryProgramItHolds) {
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    ASSERT_TRUE(CreateTestDevice(&device, &context));
    ASSERT_EQ(QvShaderTable_Standard3DCount, 2822);
    std::vector<bool> empty(QvShaderTable_Standard3DCount, false);
    int combination = 0;
    // Each index is at most the one before it, so every unordered choice of six out of four light
    // codes comes up once: C(9,6) = 84. The running number feeds the table index below, so the
    // loop order has to agree with the table's layout.
    for (int l0 = 0; l0 < 4; ++l0)
        for (int l1 = 0; l1 <= l0; ++l1)
            for (int l2 = 0; l2 <= l1; ++l2)
                for (int l3 = 0; l3 <= l2; ++l3)
                    for (int l4 = 0; l4 <= l3; ++l4)
                        for (int l5 = 0; l5 <= l4; ++l5, ++combination) {
                            bool directionalOnly = true;
                            for (int type : {l0, l1, l2, l3, l4, l5}) directionalOnly = directionalOnly && (type == 0 || type == 3);
                            // Marks the slots expected to hold no code. The index skips 8 leading
                            // entries and a varies fastest: combination 0 with s = 1, v = 2, a = 1
                            // gives 8 + 1 + 2 * (2 + 7 * 84) = 1189. Seven combinations use codes
                            // 0 and 3 alone (zero to six 3s), so with 7 variants there are 7 * 2 *
                            // 7 * 2 = 196 such slots, the total checked at the end.
                            for (int s = 0; s < 2 && directionalOnly; ++s)
                                for (int v = 0; v < kVariants; ++v)
                                    for (int a = 0; a < 2; ++a) empty[8 + a + 2 * (v + 7 * (combination + 84 * s))] = true;
                        }
    ASSERT_EQ(combination, 84);
    int withoutCode = 0;
    for (int i = 0; i < QvShaderTable_Standard3DCount; ++i) {
        BaseCode code = Standard3DEntry(i);
        withoutCode += code.size == 0;
        // Works in both directions: a missing program fails, and so does code in a slot expected
        // to be empty.
        ASSERT_EQ(code.size == 0, bool(empty[i])) << "entry " << i;
        if (code.size) {
            EXPECT_EQ(CreateShader(device.get(), code, IsStandard3DVertexShader(i)), S_OK) << "entry " << i;
        }
    }
    EXPECT_EQ(withoutCode, 196);
}

TEST(BuiltInShaders, InputLayoutsMatchTheVertexShaders) {
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    ASSERT_TRUE(CreateTestDevice(&device, &context));
    for (const InputLayoutDesc &desc : BuiltInInputLayouts()) {
        BaseCode code = BaseEntry(desc.vertexShader);
        ComPtr<ID3D11InputLayout> layout;
        // The runtime checks the elements against the input signature inside the bytecode, so each
        // layout has to be tried with the shader its descriptor names.
        EXPECT_EQ(device->CreateInputLayout(desc.elements.data(), UINT(desc.elements.size()), code.data, code.size,
                                            &layout),
                  S_OK)
            << desc.name;
    }
    // A layout that lacks an element the shader reads is refused against the same signature.
    const D3D11_INPUT_ELEMENT_DESC positionOnly = {"POSITION", 0, DXGI_FORMAT_R32G32B32A32_FLOAT, 0, 0,
                                                   D3D11_INPUT_PER_VERTEX_DATA, 0};
    BaseCode vs = BaseEntry(kStandardVertexShader + 1);
    ComPtr<ID3D11InputLayout> layout;
    EXPECT_NE(device->CreateInputLayout(&positionOnly, 1, vs.data, vs.size, &layout), S_OK);
}

// Stores the result code through hr, which callers must look at before trusting the text. On
// failure the blob may not be set, so an empty string is returned without touching it.
std::string Disassemble(const void *data, size_t size, HRESULT *hr) {
    ComPtr<ID3DBlob> text;
    *hr = D3DDisassemble(data, size, 0, nullptr, &text);
    if (FAILED(*hr)) return std::string();
    return std::string(static_cast<const char *>(text->GetBufferPointer()), text->GetBufferSize());
}

// The filter programs, from the archive by name and from the RGBA-mix table.
TEST(BuiltInShaders, FilterProgramsCreateAndDisassemble) {
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    ASSERT_TRUE(CreateTestDevice(&device, &context));
    // The archive is opened over this buffer, so the buffer stays in scope until after the archive
    // is closed.
    std::vector<uint8_t> image = UnpackBuiltIn(QvShaderArchive_Filter, QvShaderArchive_FilterSize);
    QVA_ARCHIVE archive;
    Archive_ResetRecord(&archive);
    ASSERT_EQ(Archive_OpenMemoryImage(&archive, image.data(), image.size(), 0, 0, nullptr, nullptr), 0);
    std::vector<BaseCode> programs;
    std::vector<std::string> names = FilterArchiveNames();
    for (const std::string &name : names) {
        uint32_t position = 0, size = 0;
        ASSERT_EQ(Archive_LocateFile(&archive, QV_CHARCODE_ASCII, name.c_str(), &position, &size), 0) << name;
        // Keeps a bare pointer into the archive's memory image, with no copy and no ownership, so
        // the archive is closed after the last program has been used.
        programs.push_back({static_cast<const uint8_t *>(Archive_GetMemoryImage(&archive)) + position, size});
    }
    for (const BaseCode &code : FilterTable().entries) {
        programs.push_back(code);
        // Keeps names parallel to programs, since the loop below uses one index for both. size()
        // is read before the push, so after 97 archive names the first label is 97 - 97 = 0 and
        // the next is 1.
        names.push_back("RGBA-mix entry " + std::to_string(names.size() - 97));
    }
    for (size_t i = 0; i < programs.size(); ++i) {
        EXPECT_EQ(CreateShader(device.get(), programs[i], false), S_OK) << names[i];
        HRESULT hr;
        std::string text = Disassemble(programs[i].data, programs[i].size, &hr);
        ASSERT_EQ(hr, S_OK) << names[i];
        EXPECT_NE(text.find("ps_4_0"), std::string::npos) << names[i];
    }
    Archive_CloseAndReset(&archive);
}

TEST(BuiltInShaders, EveryProgramDisassembles) {
    for (int i = 0; i < QvShaderTable_BaseCount; ++i) {
        BaseCode code = BaseEntry(i);
        HRESULT hr;
        std::string text = Disassemble(code.data, code.size, &hr);
        ASSERT_EQ(hr, S_OK) << "entry " << i;
        EXPECT_NE(text.find(IsVertexShader(i) ? "vs_4_0" : "ps_4_0"), std::string::npos) << i << "\n" << text;
    }
    for (int i = 0; i < QvShaderTable_Standard3DCount; ++i) {
        BaseCode code = Standard3DEntry(i);
        // The disassembler has nothing to read in an empty slot; the table test above settles
        // which slots may be empty.
        if (!code.size) continue;
        HRESULT hr;
        std::string text = Disassemble(code.data, code.size, &hr);
        ASSERT_EQ(hr, S_OK) << "standard 3D entry " << i;
        EXPECT_NE(text.find(IsStandard3DVertexShader(i) ? "vs_4_0" : "ps_4_0"), std::string::npos) << i;
    }
    // The checksum is what the disassembler verifies: one flipped program bit is refused.
    BaseCode code = BaseEntry(UntexturedPixelShader(1, 3));
    // The flip is made in a copy, which leaves the table intact for other tests. Passing the size
    // keeps zero bytes in the program from ending the string early.
    std::string copy(static_cast<const char *>(code.data), code.size);
    copy[copy.size() - 8] ^= 1;
    HRESULT hr;
    Disassemble(copy.data(), copy.size(), &hr);
    EXPECT_EQ(hr, E_INVALIDARG);
}

// The Live2D renderers' packages, from the folders the generator wrote for the packer: the Direct3D 11
// programs are created on a device, the Direct3D 9 ones read as shader model 2 code.
TEST(BuiltInShaders, Live2DPackageProgramsAreValidCode) {
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    ASSERT_TRUE(CreateTestDevice(&device, &context));
    for (const char *name : {"VertSetupMask.vso", "FragSetupMask.pso", "Vert.vso", "Frag.pso", "VertMasked.vso",
                             "FragMasked.pso"}) {
        const bool vertex = std::string(name).find(".vso") != std::string::npos;
        for (const char *api : {"Live2DD3D11", "Live2DD3D9"}) {
            // Text mode on Windows would translate line-end bytes and damage the bytecode. A file
            // that cannot be opened yields no characters, so the check for emptiness below catches
            // that too.
            std::ifstream file(std::string(QUVEL_SHADER_TABLE_IMAGES_DIR) + "/" + api + "/" + name, std::ios::binary);
            const std::string code((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            ASSERT_FALSE(code.empty()) << api << "/" << name;
            // A Direct3D 11 device does not take shader model 2 bytecode, so the Direct3D 9
            // programs skip creation and are judged by their disassembly.
            if (std::string(api) == "Live2DD3D11") {
                EXPECT_EQ(CreateShader(device.get(), BaseCode{code.data(), code.size()}, vertex), S_OK) << name;
                continue;
            }
            HRESULT hr;
            const std::string text = Disassemble(code.data(), code.size(), &hr);
            EXPECT_EQ(hr, S_OK) << api << "/" << name;
            EXPECT_NE(text.find(vertex ? "vs_2_0" : "ps_2_0"), std::string::npos) << name << "\n" << text;
        }
    }
}

}  // namespace
