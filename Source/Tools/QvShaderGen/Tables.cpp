#include "Tables.h"

#include <cstdio>

namespace qvsg {

bool CheckLinkage(const ProgramTable &table, std::string *why) {
    for (const auto &pair : table.pairs) {
        const ShaderCode &vs = table.entries[pair.first], &ps = table.entries[pair.second];
        std::string detail;
        if (vs.stage != Stage::Vertex || ps.stage != Stage::Pixel) {
            detail = "not a vertex and a pixel shader";
        } else if (SignaturesLink(vs, ps, &detail)) {
            continue;
        }
        char text[128];
        std::snprintf(text, sizeof text, "%s table: vertex shader %zu with pixel shader %zu: ", table.name.c_str(),
                      pair.first, pair.second);
        *why = text + detail;
        return false;
    }
    return true;
}

void ForEachNamedMix(bool pma, const std::function<void(const std::string &name, const int *choices)> &visit) {
    auto letter = [](int choice) { return std::string(1, "RGBA"[choice & 3]); };
    const std::string suffix = pma ? "_PMA" : "";
    // Red, green and blue one channel of the source; alpha one of the blend graph's.
    for (int colour = 0; colour < 3; ++colour)
        for (int alpha = 4; alpha < 8; ++alpha) {
            const int choices[4] = {colour, colour, colour, alpha};
            const std::string c = letter(colour);
            visit("RGBAMix_S" + c + "S" + c + "S" + c + "B" + letter(alpha) + suffix, choices);
        }
    for (int alpha = 4; alpha < 8; ++alpha) {
        const int choices[4] = {0, 1, 2, alpha};
        visit("RGBAMix_SRSGSBB" + letter(alpha) + suffix, choices);
    }
}

std::vector<NamedCode> FilterArchive(const FilterPrograms &make) {
    static const char *const blendNames[17] = {"Normal",    "",          "Multiple",  "Difference",     "Add",
                                               "Screen",    "Overlay",   "Dodge",     "Burn",           "Darken",
                                               "Lighten",   "SoftLight", "HardLight", "Exclusion",      "Normal_AlphaCh",
                                               "Add_AlphaCh", "Multiple_AOnly"};
    std::vector<NamedCode> files;
    auto add = [&files](const std::string &name, ShaderCode code) { files.push_back({name + ".pso", std::move(code)}); };
    add("Mono", make.Mono());
    add("Gauss_08Pixel_PS", make.Gauss(8));
    add("Gauss_16Pixel_PS", make.Gauss(16));
    add("Gauss_32Pixel_PS", make.Gauss(32));
    add("DownScaleX2", make.DownScale(1));
    add("DownScaleX4", make.DownScale(4));
    add("DownScaleX8", make.DownScale(16));
    add("PremultipliedAlpha", make.PremultipliedAlpha());
    add("InterpolatedAlpha", make.InterpolatedAlpha());
    add("Bicubic", make.Bicubic());
    add("Lanczos3", make.Lanczos3());
    for (int rra = 0; rra < 2; ++rra)
        for (int uv = 0; uv < 2; ++uv)
            add(std::string(uv ? "Y2uv1ToRgb" : "Y2uv2ToRgb") + (rra ? "_RRA" : ""), make.YuvToRgb(uv, rra));
    for (int pma = 0; pma < 2; ++pma) {
        const std::string suffix = pma ? "_PMA" : "";
        add("Invert" + suffix, make.Invert(pma));
        add("TwoColor" + suffix, make.TwoColor(pma));
        add("Replacement" + suffix, make.Replacement(pma));
        add("Level" + suffix, make.Level(pma));
        add("GradientMap" + suffix, make.GradientMap(false, pma));
        add("GradientMapRev" + suffix, make.GradientMap(true, pma));
        for (int fill = 0; fill < 2; ++fill)
            for (int greater = 0; greater < 2; ++greater)
                add(std::string("BrightClip") + (fill ? "Fill" : "") + (greater ? "Greater" : "Less") + suffix,
                    make.BrightClip(fill, greater, pma));
        for (int type = 0; type < 17; ++type)
            if (type != 1) add(std::string("BasBF_") + blendNames[type] + suffix, make.Blend(type, pma));
        add("RGBAMix_Base" + suffix, make.RgbaMix(nullptr));
        add("BrightnessScale" + suffix, make.BrightnessScale(pma));
        for (const auto &[name, hsb] : make.Hsb) add(name + suffix, hsb(pma));
        ForEachNamedMix(pma, [&](const std::string &name, const int *choices) { add(name, make.RgbaMix(choices)); });
    }
    return files;
}

ProgramTable MixTable(const std::string &name, const std::function<ShaderCode(const int *choices)> &make) {
    ProgramTable table;
    table.name = name;
    for (int mix = 0; mix < 256; ++mix) {
        const int choices[4] = {mix >> 6 & 3, mix >> 4 & 3, mix >> 2 & 3, mix & 3};
        ShaderCode code = make(choices);
        table.entries.push_back(code);
        table.entries.push_back(code);
    }
    return table;
}

bool TableImage(const ProgramTable &table, Bytes *image) {
    image->clear();
    for (const ShaderCode &entry : table.entries) {
        if (entry.blob.size() > 0xFFFF) return false;
        image->push_back(uint8_t(entry.blob.size()));
        image->push_back(uint8_t(entry.blob.size() >> 8));
    }
    for (const ShaderCode &entry : table.entries) image->insert(image->end(), entry.blob.begin(), entry.blob.end());
    return true;
}

std::string TableDeclarations(const std::vector<ProgramTable> &tables) {
    auto blob = [](const std::string &name) {
        return "extern char " + name + "[];\nextern const unsigned int " + name + "Size;\n";
    };
    std::string out =
        "// Generated by QvShaderGen. Do not edit.\n"
        "// Each blob is size-prefixed Base64 text of one LZ block, decoded in place over its own text.\n"
        "// A code table unpacks to a 16-bit little-endian size per entry, then the codes back to back;\n"
        "// an entry of size 0 has no code. The filter archive, the Live2D packages and the Direct3D 9 base\n"
        "// shaders unpack to QVA archive images.\n"
        "#pragma once\n\n";
    for (const ProgramTable &table : tables) {
        const std::string name = "QvShaderTable_" + table.name;
        out += "enum { " + name + "Count = " + std::to_string(table.entries.size()) + " };\n" + blob(name) + "\n";
    }
    out += blob("QvShaderArchive_Filter");
    out += blob("QvShaderArchive_FilterD3D9");
    out += blob("QvShaderArchive_Live2DD3D11");
    out += blob("QvShaderArchive_Live2DD3D9");
    out += blob("QvShaderArchive_D3D9Base");
    return out;
}

}  // namespace qvsg
