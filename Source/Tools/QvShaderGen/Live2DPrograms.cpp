// The Live2D renderers' shader packages: one folder of programs per graphics API, which the packer
// turns into the archives that Live2D start-up opens. Each API gets the same six programs by name:
//   VertSetupMask / FragSetupMask  draw a drawable into the mask texture's colour channel,
//   Vert / Frag                    draw a drawable with its texture and colour, premultiplied,
//   VertMasked / FragMasked        the same, scaled by the drawable's mask read back from the mask
//                                  texture at the clip position.
// Constants (vec4 registers): 0-3 projection rows, 4-7 clip-matrix rows, 8 channel flag, 9 base colour.
// Textures: 0 the drawable's, 1 the mask.
#include "Live2DPrograms.h"

#include <cstdio>
#include <filesystem>
#include <utility>

#include "Programs.h"
#include "Sm2.h"

namespace qvsg {
namespace {

const Semantic kPosition2 = {"POSITION", 0, 0x3, kSvNone};
const Semantic kTexcoord0In = {"TEXCOORD", 0, 0x3, kSvNone};
const Semantic kClipPosition = {"TEXCOORD", 1, 0xF, kSvNone};
const Semantic kTarget = {"SV_Target", 0, 0xF, kSvNone};

constexpr uint32_t kProjection = 0, kClipMatrix = 4, kChannelFlag = 8, kBaseColor = 9;

// ---- Direct3D 11 (shader model 4) ----

// Position through the projection, texture coordinates as given, and the clip position when asked.
ShaderCode Sm4Vertex(bool clipPosition)
{
    Shader s(Stage::Vertex);
    const Operand pos = s.Input(kPosition2), uv = s.Input(kTexcoord0In);
    const Operand outPos = s.Output(kOutPosition), outUv = s.Output(kOutTexcoord0);
    Operand outClip;
    if (clipPosition) outClip = s.Output(kClipPosition);
    Sm4Program &p = s.code;
    const Operand r0 = R(0);
    p.Mov(r0["xy"], pos["xy"]);
    p.Mov(r0["zw"], L(0, 0, 0, 1));
    for (int i = 0; i < 4; ++i) p.Dp4(outPos[Lane(i)], r0, CB(0, kProjection + i));
    p.Mov(outUv["xy"], uv["xy"]);
    if (clipPosition)
        for (int i = 0; i < 4; ++i) p.Dp4(outClip[Lane(i)], r0, CB(0, kClipMatrix + i));
    return s.Build();
}

ShaderCode Sm4SetupMask()
{
    Shader s(Stage::Pixel);
    const std::vector<Operand> in = s.Inputs({kOutPosition, kOutTexcoord0, kClipPosition});
    const Operand target = s.Output(kTarget);
    Sm4Program &p = s.code;
    p.Sample(R(0), in[1]["xy"], 0);
    p.Mul(target, CB(0, kChannelFlag), R(0)["w"]);
    return s.Build();
}

// The texture's colour times the base colour, with its colour premultiplied by its alpha; masked,
// also times the mask channel at the clip position.
ShaderCode Sm4Draw(bool masked)
{
    Shader s(Stage::Pixel);
    std::vector<Semantic> inputs = {kOutPosition, kOutTexcoord0};
    if (masked) inputs.push_back(kClipPosition);
    const std::vector<Operand> in = s.Inputs(inputs);
    const Operand target = s.Output(kTarget);
    Sm4Program &p = s.code;
    const Operand r0 = R(0), r1 = R(1);
    p.Sample(r0, in[1]["xy"], 0);
    p.Mul(r0, r0, CB(0, kBaseColor));
    p.Mul(r0["xyz"], r0["xyz"], r0["w"]);
    if (!masked) {
        p.Mov(target, r0);
        return s.Build();
    }
    p.Div(r1["xy"], in[2]["xy"], in[2]["w"]);
    p.Sample(r1, r1["xy"], 1);
    p.Dp4(r1["x"], r1, CB(0, kChannelFlag));
    p.Mul(target, r0, r1["x"]);
    return s.Build();
}

// ---- Direct3D 9 (shader model 2) ----

using sm2::Reg;

std::vector<uint32_t> Sm2Vertex(bool clipPosition)
{
    sm2::Program p(false, 2, 0);
    p.DclUsage(0, 0, Reg(sm2::kInput, 0));  // position
    p.DclUsage(5, 0, Reg(sm2::kInput, 1));  // texture coordinates
    p.Def(10, 0.0f, 0.0f, 0.0f, 1.0f);
    p.Op(sm2::kMov, Reg(sm2::kTemp, 0), {Reg(sm2::kConst, 10)});
    p.Op(sm2::kMov, Reg(sm2::kTemp, 0)["xy"], {Reg(sm2::kInput, 0)});
    for (int i = 0; i < 4; ++i)
        p.Op(sm2::kDp4, Reg(sm2::kRastOut, 0)[Lane(i)], {Reg(sm2::kTemp, 0), Reg(sm2::kConst, kProjection + i)});
    p.Op(sm2::kMov, Reg(sm2::kTexCrdOut, 0)["xy"], {Reg(sm2::kInput, 1)});
    if (clipPosition)
        for (int i = 0; i < 4; ++i)
            p.Op(sm2::kDp4, Reg(sm2::kTexCrdOut, 1)[Lane(i)], {Reg(sm2::kTemp, 0), Reg(sm2::kConst, kClipMatrix + i)});
    return p.Finish();
}

std::vector<uint32_t> Sm2SetupMask()
{
    sm2::Program p(true, 2, 0);
    p.Dcl(0x80000000, Reg(sm2::kTexture, 0)["xy"]);
    p.DclSampler2D(0);
    p.Texld(Reg(sm2::kTemp, 0), Reg(sm2::kTexture, 0), 0);
    p.Op(sm2::kMul, Reg(sm2::kTemp, 1), {Reg(sm2::kConst, kChannelFlag), Reg(sm2::kTemp, 0)["w"]});
    p.Op(sm2::kMov, Reg(sm2::kColorOut, 0), {Reg(sm2::kTemp, 1)});
    return p.Finish();
}

std::vector<uint32_t> Sm2Draw(bool masked)
{
    sm2::Program p(true, 2, 0);
    p.Dcl(0x80000000, Reg(sm2::kTexture, 0)["xy"]);
    if (masked) p.Dcl(0x80000000, Reg(sm2::kTexture, 1));
    p.DclSampler2D(0);
    if (masked) p.DclSampler2D(1);
    p.Texld(Reg(sm2::kTemp, 0), Reg(sm2::kTexture, 0), 0);
    p.Op(sm2::kMul, Reg(sm2::kTemp, 0), {Reg(sm2::kTemp, 0), Reg(sm2::kConst, kBaseColor)});
    p.Op(sm2::kMul, Reg(sm2::kTemp, 0)["xyz"], {Reg(sm2::kTemp, 0), Reg(sm2::kTemp, 0)["w"]});
    if (masked) {
        p.Op(sm2::kRcp, Reg(sm2::kTemp, 1)["w"], {Reg(sm2::kTexture, 1)["w"]});
        p.Op(sm2::kMul, Reg(sm2::kTemp, 1)["xy"], {Reg(sm2::kTexture, 1), Reg(sm2::kTemp, 1)["w"]});
        p.Texld(Reg(sm2::kTemp, 1), Reg(sm2::kTemp, 1), 1);
        p.Op(sm2::kDp4, Reg(sm2::kTemp, 1)["x"], {Reg(sm2::kTemp, 1), Reg(sm2::kConst, kChannelFlag)});
        p.Op(sm2::kMul, Reg(sm2::kTemp, 0), {Reg(sm2::kTemp, 0), Reg(sm2::kTemp, 1)["x"]});
    }
    p.Op(sm2::kMov, Reg(sm2::kColorOut, 0), {Reg(sm2::kTemp, 0)});
    return p.Finish();
}

bool WriteBytes(const std::filesystem::path &path, const void *data, size_t size)
{
    std::FILE *file = std::fopen(path.string().c_str(), "wb");
    if (!file) return false;
    bool ok = std::fwrite(data, 1, size, file) == size;
    ok = std::fclose(file) == 0 && ok;
    return ok;
}

}  // namespace

bool WriteLive2DPackageFolders(const std::string &folder)
{
    const std::filesystem::path d3d11 = std::filesystem::path(folder) / "Live2DD3D11";
    const std::filesystem::path d3d9 = std::filesystem::path(folder) / "Live2DD3D9";
    std::error_code error;
    std::filesystem::create_directories(d3d11, error);
    if (!error) std::filesystem::create_directories(d3d9, error);
    if (error) {
        std::fprintf(stderr, "QvShaderGen: cannot make the Live2D package folders in %s\n", folder.c_str());
        return false;
    }
    const std::pair<const char *, ShaderCode> sm4[] = {
        {"VertSetupMask.vso", Sm4Vertex(true)}, {"FragSetupMask.pso", Sm4SetupMask()},
        {"Vert.vso", Sm4Vertex(false)},         {"Frag.pso", Sm4Draw(false)},
        {"VertMasked.vso", Sm4Vertex(true)},    {"FragMasked.pso", Sm4Draw(true)},
    };
    for (const auto &[name, code] : sm4) {
        if (!code.ok || !WriteBytes(d3d11 / name, code.blob.data(), code.blob.size())) {
            std::fprintf(stderr, "QvShaderGen: Live2D program %s failed\n", name);
            return false;
        }
    }
    const std::pair<const char *, std::vector<uint32_t>> sm2Programs[] = {
        {"VertSetupMask.vso", Sm2Vertex(true)}, {"FragSetupMask.pso", Sm2SetupMask()},
        {"Vert.vso", Sm2Vertex(false)},         {"Frag.pso", Sm2Draw(false)},
        {"VertMasked.vso", Sm2Vertex(true)},    {"FragMasked.pso", Sm2Draw(true)},
    };
    for (const auto &[name, words] : sm2Programs) {
        if (!WriteBytes(d3d9 / name, words.data(), words.size() * sizeof(uint32_t))) {
            std::fprintf(stderr, "QvShaderGen: Live2D program %s failed\n", name);
            return false;
        }
    }
    return true;
}

}  // namespace qvsg
