// Every program of the base table is accepted by the runtime, disassembles (which also checks the
// container checksum), and the built-in input layouts match the vertex shaders' signatures.
#include <gtest/gtest.h>

#include <d3dcompiler.h>

#include <string>

#include "ShaderTestSupport.h"

namespace {

TEST(BuiltInShaders, BaseTableCreatesEveryProgram) {
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    ASSERT_TRUE(CreateTestDevice(&device, &context));
    ASSERT_EQ(QvShaderTable_BaseCount, 258);
    for (int i = 0; i < QvShaderTable_BaseCount; ++i) {
        BaseCode code = BaseEntry(i);
        ASSERT_GT(code.size, 0u) << i;
        HRESULT hr;
        if (IsVertexShader(i)) {
            ComPtr<ID3D11VertexShader> vs;
            hr = device->CreateVertexShader(code.data, code.size, nullptr, &vs);
        } else {
            ComPtr<ID3D11PixelShader> ps;
            hr = device->CreatePixelShader(code.data, code.size, nullptr, &ps);
        }
        EXPECT_EQ(hr, S_OK) << "entry " << i;
    }
}

TEST(BuiltInShaders, InputLayoutsMatchTheVertexShaders) {
    ComPtr<ID3D11Device> device;
    ComPtr<ID3D11DeviceContext> context;
    ASSERT_TRUE(CreateTestDevice(&device, &context));
    for (const InputLayoutDesc &desc : BuiltInInputLayouts()) {
        BaseCode code = BaseEntry(desc.vertexShader);
        ComPtr<ID3D11InputLayout> layout;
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

std::string Disassemble(const void *data, size_t size, HRESULT *hr) {
    ComPtr<ID3DBlob> text;
    *hr = D3DDisassemble(data, size, 0, nullptr, &text);
    if (FAILED(*hr)) return std::string();
    return std::string(static_cast<const char *>(text->GetBufferPointer()), text->GetBufferSize());
}

TEST(BuiltInShaders, EveryProgramDisassembles) {
    for (int i = 0; i < QvShaderTable_BaseCount; ++i) {
        BaseCode code = BaseEntry(i);
        HRESULT hr;
        std::string text = Disassemble(code.data, code.size, &hr);
        ASSERT_EQ(hr, S_OK) << "entry " << i;
        EXPECT_NE(text.find(IsVertexShader(i) ? "vs_4_0" : "ps_4_0"), std::string::npos) << i << "\n" << text;
    }
    // The checksum is what the disassembler verifies: one flipped program bit is refused.
    BaseCode code = BaseEntry(UntexturedPixelShader(1, 3));
    std::string copy(static_cast<const char *>(code.data), code.size);
    copy[copy.size() - 8] ^= 1;
    HRESULT hr;
    Disassemble(copy.data(), copy.size(), &hr);
    EXPECT_EQ(hr, E_INVALIDARG);
}

}  // namespace
