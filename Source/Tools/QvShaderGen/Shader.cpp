/*
 * Collects a shader's signature elements and turns them, with the instructions in `code`, into a
 * DXBC container. Callers declare inputs and outputs first and use the returned register operands
 * in their instructions, while the program records the components touched. Build reads that record
 * to fill the read/write masks, choose declarations and reject incomplete outputs. SignaturesLink
 * compares the finished signatures of two stages.
 */
#include "Shader.h"

#include <cstdio>
#include <strings.h>

namespace qvsg {
namespace {

SignatureElement Element(const Semantic &semantic, uint32_t reg) {
    SignatureElement e;
    e.name = semantic.name;
    e.semanticIndex = semantic.index;
    e.systemValue = semantic.systemValue;
    e.reg = reg;
    e.mask = semantic.mask;
    e.componentType = semantic.componentType;
    return e;
}

uint8_t Lookup(const std::map<uint32_t, uint8_t> &use, uint32_t reg) {
    auto it = use.find(reg);
    return it == use.end() ? 0 : it->second;
}

}  // namespace

// The register is the element's position in the list, so declaration order fixes the register
// layout, and an element takes a whole register even when its mask is only xy.
Operand Shader::Input(const Semantic &semantic) {
    uint32_t reg = uint32_t(inputs_.size());
    inputs_.push_back(Element(semantic, reg));
    return V(reg);
}

Operand Shader::Output(const Semantic &semantic) {
    uint32_t reg = uint32_t(outputs_.size());
    outputs_.push_back(Element(semantic, reg));
    return O(reg);
}

std::vector<Operand> Shader::Inputs(const std::vector<Semantic> &semantics) {
    std::vector<Operand> ops;
    for (const Semantic &s : semantics) ops.push_back(Input(s));
    return ops;
}

std::vector<Operand> Shader::Outputs(const std::vector<Semantic> &semantics) {
    std::vector<Operand> ops;
    for (const Semantic &s : semantics) ops.push_back(Output(s));
    return ops;
}

ShaderCode Shader::Build() const {
    ShaderCode result;
    result.stage = code.stage();
    bool pixel = code.stage() == Stage::Pixel;
    std::vector<uint32_t> inputDecls, outputDecls;
    for (SignatureElement e : inputs_) {
        // A source written without letters is recorded as all four components, so the declared
        // mask clips it: an xy input read as plain v1 records 0xF and yields 3.
        uint8_t read = Lookup(code.InputsRead(), e.reg) & e.mask;
        e.rwMask = read;
        result.inputs.push_back(e);
        // An unread input stays in the signature, which keeps it matched with the other stage, but
        // gets no declaration.
        if (!read) continue;
        uint32_t operand = 0x00101002 | uint32_t(read) << 4;
        if (!pixel)
            inputDecls.insert(inputDecls.end(), {0x0300005Fu, operand, e.reg});
        else if (e.systemValue == kSvPosition)
            inputDecls.insert(inputDecls.end(), {0x04002064u, operand, e.reg, kSvPosition});
        else
            inputDecls.insert(inputDecls.end(), {0x03001062u, operand, e.reg});
    }
    for (SignatureElement e : outputs_) {
        uint8_t written = Lookup(code.OutputsWritten(), e.reg);
        if ((written & e.mask) != e.mask) {
            std::fprintf(stderr, "QvShaderGen: output %s%u is not fully written\n", e.name.c_str(), e.semanticIndex);
            // The caller gets ok false, an empty blob and only the signature entries gathered so
            // far.
            result.ok = false;
            return result;
        }
        // For outputs this mask names the components never written: writing just xy gives 0xC.
        e.rwMask = uint8_t(0xF & ~written);
        result.outputs.push_back(e);
        uint32_t operand = 0x00102002 | uint32_t(e.mask) << 4;
        if (!pixel && e.systemValue != kSvNone)
            outputDecls.insert(outputDecls.end(), {0x04000067u, operand, e.reg, e.systemValue});
        else
            outputDecls.insert(outputDecls.end(), {0x03000065u, operand, e.reg});
    }
    result.blob = BuildContainer({{kTagIsgn, BuildSignature(result.inputs)},
                                  {kTagOsgn, BuildSignature(result.outputs)},
                                  {kTagShdr, WordsToBytes(code.Finish(inputDecls, outputDecls))}});
    return result;
}

bool SignaturesLink(const ShaderCode &vs, const ShaderCode &ps, std::string *why) {
    char text[256];
    // Extra vertex outputs pass, because only the pixel shader's elements are walked below. `why`
    // must be valid on failure and is left alone on success.
    if (ps.inputs.size() > vs.outputs.size()) {
        std::snprintf(text, sizeof text, "the pixel shader reads %zu elements, the vertex shader writes %zu",
                      ps.inputs.size(), vs.outputs.size());
        *why = text;
        return false;
    }
    for (size_t i = 0; i < ps.inputs.size(); ++i) {
        const SignatureElement &a = vs.outputs[i], &b = ps.inputs[i];
        // Direct3D semantic names ignore case, hence the case-insensitive comparison; the
        // read/write masks take no part.
        if (strcasecmp(a.name.c_str(), b.name.c_str()) != 0 || a.semanticIndex != b.semanticIndex ||
            a.systemValue != b.systemValue || a.componentType != b.componentType || a.reg != b.reg ||
            a.mask != b.mask) {
            std::snprintf(text, sizeof text, "element %zu: vertex shader writes %s%u (register %u, mask %x), "
                          "pixel shader reads %s%u (register %u, mask %x)", i, a.name.c_str(), a.semanticIndex,
                          a.reg, a.mask, b.name.c_str(), b.semanticIndex, b.reg, b.mask);
            *why = text;
            return false;
        }
    }
    return true;
}

}  // namespace qvsg
