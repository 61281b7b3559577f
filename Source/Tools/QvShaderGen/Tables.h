// The code tables the generator writes, the checks it runs over them, and their output form.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Shader.h"

namespace qvsg {

struct ProgramTable {
    std::string name;
    // An entry with an empty blob has no code.
    std::vector<ShaderCode> entries;
    // (vertex shader, pixel shader) entries that are drawn together.
    std::vector<std::pair<size_t, size_t>> pairs;
};

ProgramTable BuildBaseTable();
ProgramTable BuildStandard3DTable();
// The 512 RGBA-mix programs of the image filters.
ProgramTable BuildFilterTable();
ProgramTable BuildModelTable();
// The 512 RGBA-mix programs of the Direct3D 9 image filters (ps_2_0 token streams).
ProgramTable BuildFilterTableD3D9();

// A program of the filter archive under its file name.
struct NamedCode {
    std::string name;
    ShaderCode code;
};
std::vector<NamedCode> BuildFilterArchive();
// The same programs for Direct3D 9, under the same names (the hue/saturation/brightness ones aside),
// and its pass-through vertex program for the passes drawn with a ps_3_0 program.
std::vector<NamedCode> BuildFilterArchiveD3D9();

// The makers of one graphics API's filter programs. The archive's file names are listed once, by
// FilterArchive; only the hue/saturation/brightness programs differ by API, by name as well.
struct FilterPrograms {
    ShaderCode (*Mono)();
    ShaderCode (*Gauss)(int taps);
    ShaderCode (*DownScale)(int samples);
    ShaderCode (*PremultipliedAlpha)();
    ShaderCode (*InterpolatedAlpha)();
    ShaderCode (*Bicubic)();
    ShaderCode (*Lanczos3)();
    ShaderCode (*YuvToRgb)(bool uvGraph, bool rra);
    ShaderCode (*Invert)(bool pma);
    ShaderCode (*TwoColor)(bool pma);
    ShaderCode (*Replacement)(bool pma);
    ShaderCode (*Level)(bool pma);
    ShaderCode (*GradientMap)(bool reverse, bool pma);
    ShaderCode (*BrightClip)(bool fill, bool greater, bool pma);
    ShaderCode (*Blend)(int type, bool pma);  // blend types 0 and 2 to 16
    ShaderCode (*RgbaMix)(const int *choices);  // null: the generic program
    ShaderCode (*BrightnessScale)(bool pma);
    // The hue/saturation/brightness programs: file name without "_PMA.pso", and maker.
    std::vector<std::pair<std::string, ShaderCode (*)(bool pma)>> Hsb;
};
// Every program of a filter archive under its file name ("X.pso", "X_PMA.pso").
std::vector<NamedCode> FilterArchive(const FilterPrograms &make);

// The RGBA-mix programs of both graphics APIs: the named ones of a filter archive for a premultiplied
// flag (file name without ".pso", and the channel choices built in), and the 512-entry table of the
// source's own channels, entry pma + 2 (64 red + 16 green + 4 blue + alpha), each made by `make`. The
// raw values are copied, so both forms of an entry are the same program.
void ForEachNamedMix(bool pma, const std::function<void(const std::string &name, const int *choices)> &visit);
ProgramTable MixTable(const std::string &name, const std::function<ShaderCode(const int *choices)> &make);

// Every pair's signatures link; `why` names the first pair that does not.
bool CheckLinkage(const ProgramTable &table, std::string *why);

// The unpacked table: one 16-bit little-endian size per entry, then the codes back to back. This is
// the form the packer compresses and the library unpacks to. Fails when a code does not fit 16 bits.
bool TableImage(const ProgramTable &table, Bytes *image);

// The header through which the library reaches the tables once packed: each table's entry count and
// its packed text (QvShaderTable_<Name>, QvShaderTable_<Name>Size), and the filter archive's
// (QvShaderArchive_Filter). The packer writes the texts from the images and the archive folder.
std::string TableDeclarations(const std::vector<ProgramTable> &tables);

}  // namespace qvsg
