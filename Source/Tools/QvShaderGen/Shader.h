// A whole shader: its signatures, its program, and the DXBC blob built from them.
#pragma once

#include <string>
#include <vector>

#include "Dxbc.h"
#include "Sm4.h"

namespace qvsg {

struct ShaderCode {
    bool ok = true;
    Stage stage = Stage::Pixel;
    std::vector<SignatureElement> inputs, outputs;
    Bytes blob;
};

// Semantic, index and components of one signature element.
struct Semantic {
    const char *name;
    uint32_t index;
    uint8_t mask;
    uint32_t systemValue;
    uint32_t componentType = kCompFloat;
};

class Shader {
public:
    explicit Shader(Stage stage) : code(stage) {}

    // Each call takes the next register.
    Operand Input(const Semantic &semantic);
    Operand Output(const Semantic &semantic);
    // Several at once, in order.
    std::vector<Operand> Inputs(const std::vector<Semantic> &semantics);
    std::vector<Operand> Outputs(const std::vector<Semantic> &semantics);

    // Fails (message on stderr, ok cleared) when a declared output is not fully written.
    ShaderCode Build() const;

    Sm4Program code;

private:
    std::vector<SignatureElement> inputs_, outputs_;
};

// Whether a pixel shader's inputs line up with a vertex shader's outputs: the same elements
// (semantic, index, system value, type, register, mask) in the same order, the vertex shader
// possibly passing more at the end. `why` tells the first difference.
bool SignaturesLink(const ShaderCode &vs, const ShaderCode &ps, std::string *why);

}  // namespace qvsg
