// What the back ends' hardware passes share of their shaders: the filter shader table slots filled
// from a back end's filter archive, and the choice of blend and RGBA-mix programs.
#include "../QvFilter.h"

#include "../QvArchive_.h"
#include "../QvChar.h"
#include "../QvHandle.h"
#include "../QvLog.h"

#include <cstdio>
#include <cstring>

// Finds the program for a hardware pass and keeps its handle in the shader table. The choosing
// functions turn filter settings into a slot and a name; the getters return the handle already in
// that slot or call the back end's load callback, for which the archive loader here can do the
// work. A new handle is tied to its slot, so that deleting the shader resets the entry. A failed
// load is logged and leaves the entry negative, so the next request tries again.
int GraphFilter_LoadArchiveShader(QVA_ARCHIVE *archive, int archiveOpen, const char *name, int kind)
{
    if (!archiveOpen) return -1;
    uint32_t position = 0, size = 0;
    if (Archive_LocateFile(archive, QV_CHARCODE_ASCII, name, &position, &size) < 0) return -1;
    const uint8_t *image = static_cast<const uint8_t *>(Archive_GetMemoryImage(archive));
    if (!image) return -1;
    return LoadShaderFromMemImageBase(kind, image + position, static_cast<int>(size), 0, 0, nullptr);
}

int GraphFilter_GetShader(int slot, const char *name, int (*load)(const char *name, int kind))
{
    return GraphFilter_GetShaderOfKind(&GraphFilterShaderTable[slot], name, 1, load);
}

// The slot's address is handed on for the reset at deletion, so it must point to storage that
// outlives the shader, never to a local variable.
int GraphFilter_GetShaderOfKind(int *slot, const char *name, int kind, int (*load)(const char *name, int kind))
{
    int &entry = *slot;
    if (entry >= 0) return entry;
    entry = load(name, kind);
    if (entry < 0) {
        wchar_t wide[128] = {};
        // The limit is in bytes and two short of the zeroed array, which keeps a terminator after
        // a long name.
        Char_TranscodeString(name, static_cast<int>(std::strlen(name)), QV_CHARCODE_ASCII, wide,
                             static_cast<int>(sizeof wide) - 2, 1200);
        Log_PrintfUTF16(L"フィルター用シェーダーの作成に失敗しました %s", wide);
        return -1;
    }
    Handle_SetResetOnDelete(entry, &entry);
    return entry;
}

const char *GraphFilter_YuvShaderName(const GRAPH_FILTER_INFO *info, int uvGraph, int *slot)
{
    static const char *const names[4] = {"Y2uv2ToRgb.pso", "Y2uv1ToRgb.pso", "Y2uv2ToRgb_RRA.pso", "Y2uv1ToRgb_RRA.pso"};
    const int rra = info->Type == QV_GRAPH_FILTER_Y2UV2_TO_RGB_RRA || info->Type == QV_GRAPH_FILTER_Y2UV1_TO_RGB_RRA;
    // One number picks both the name and the slot, so the order of names must match slots 39 to
    // 42. An RRA type with a UV graph gives 1 + 2 = 3, slot 42.
    const int variant = (uvGraph >= 0 ? 1 : 0) + 2 * rra;
    *slot = 39 + variant;
    return names[variant];
}

int GraphFilter_BlendShaderName(int type, int pma, char *name, int size)
{
    static const char *const names[17] = {"Normal",    "",          "Multiple",  "Difference",     "Add",
                                          "Screen",    "Overlay",   "Dodge",     "Burn",           "Darken",
                                          "Lighten",   "SoftLight", "HardLight", "Exclusion",      "Normal_AlphaCh",
                                          "Add_AlphaCh", "Multiple_AOnly"};
    // The premultiplied types form a second run of the same order, so subtracting its first value
    // gives an index into the same names. On -1 the name buffer is left unwritten.
    const int base = pma ? type - QV_GRAPH_BLEND_NORMAL_PMA : type;
    if (base < 0 || base > 16 || base == QV_GRAPH_BLEND_RGBA_MIX) return -1;
    std::snprintf(name, static_cast<size_t>(size), "BasBF_%s%s.pso", names[base], pma ? "_PMA" : "");
    return 0;
}

// Choices 0 to 3 name the source's red, green, blue and alpha, 4 to 7 the blend graph's. The
// function reduces a mix to as few programs as it can by exchanging the two images. When Swap is
// set, Choices are already rewritten for the exchanged order, so the caller must exchange the
// graphs too.
void GraphFilter_ChooseRGBAMix(int red, int green, int blue, int alpha, int pma, GRAPH_FILTER_MIX_VARIANT *out)
{
    int *ch = out->Choices;
    ch[0] = red, ch[1] = green, ch[2] = blue, ch[3] = alpha;
    out->Swap = 0;
    out->Name[0] = 0;
    auto all = [ch](int low, int high) {
        for (int i = 0; i < 4; ++i)
            if (ch[i] < low || ch[i] > high) return false;
        return true;
    };
    const char *suffix = pma ? "_PMA" : "";
    // A choice outside 0 to 7 (8 to 15 included) takes the generic program, which gives 0 for it.
    if (!all(0, 7)) {
        out->Slot = 79 + pma;
        std::snprintf(out->Name, sizeof out->Name, "RGBAMix_Base%s.pso", suffix);
        return;
    }
    // All four channels come from the blend graph: exchanged, this is a mix of one image, and the
    // next test takes it.
    if (all(4, 7)) {
        out->Swap = 1;
        for (int i = 0; i < 4; ++i) ch[i] -= 4;
    }
    if (all(0, 3)) {
        // The four choices are read as a base 4 number. For 2, 1, 0, 3 without pma that is 128 +
        // 16 + 0 + 3 = 147, slot 415. The name stays empty, as these slots are filled from code in
        // memory.
        out->Slot = 121 + pma + 2 * (64 * ch[0] + 16 * ch[1] + 4 * ch[2] + ch[3]);
        return;
    }
    const char *letter = "RGBA";
    // One color channel spread over red, green and blue, with alpha from the other image. Alpha as
    // the spread channel (3 or 7) has no program here and falls to the generic one.
    if (ch[0] == ch[1] && ch[1] == ch[2] && ch[0] != 3 && ch[0] != 7 &&
        ((ch[0] <= 2 && ch[3] >= 4) || (ch[0] >= 4 && ch[3] <= 3))) {
        if (ch[0] >= 4) {
            out->Swap = 1;
            // For 5, 5, 5, 2 the exchange gives 1, 1, 1, 6, so the slot is 89 + 2 * (2 + 4) = 101
            // without pma.
            for (int i = 0; i < 3; ++i) ch[i] -= 4;
            ch[3] += 4;
        }
        std::snprintf(out->Name, sizeof out->Name, "RGBAMix_S%cS%cS%cB%c%s.pso", letter[ch[0]], letter[ch[0]],
                      letter[ch[0]], letter[ch[3] - 4], suffix);
        out->Slot = 89 + pma + 2 * (ch[3] - 4 + 4 * ch[0]);
        return;
    }
    // Colors unchanged from one image and only alpha from the other, slots 81 to 88. 4, 5, 6, 0
    // becomes 0, 1, 2, 4 and takes slot 81.
    if ((ch[0] == 0 && ch[1] == 1 && ch[2] == 2 && ch[3] >= 4) || (ch[0] == 4 && ch[1] == 5 && ch[2] == 6 && ch[3] <= 3)) {
        if (ch[0] == 4) {
            out->Swap = 1;
            ch[0] = 0, ch[1] = 1, ch[2] = 2;
            ch[3] += 4;
        }
        std::snprintf(out->Name, sizeof out->Name, "RGBAMix_SRSGSBB%c%s.pso", letter[ch[3] - 4], suffix);
        out->Slot = 81 + pma + 2 * (ch[3] - 4);
        return;
    }
    out->Slot = 79 + pma;
    std::snprintf(out->Name, sizeof out->Name, "RGBAMix_Base%s.pso", suffix);
}

// Only the two graph handles trade places; the rectangles and the blend position stay as they
// were.
void GraphFilter_SwapSourceAndBlend(GRAPH_FILTER_INFO *info)
{
    const int source = info->PassSource;
    info->PassSource = info->BlendGraph;
    info->BlendGraph = source;
}

int GraphFilter_GetRGBAMixShader(const GRAPH_FILTER_MIX_VARIANT *variant, int (*load)(const char *name, int kind),
                                 const void *code, int size, int *shader)
{
    int &entry = GraphFilterShaderTable[variant->Slot];
    if (variant->Slot >= 121) {
        // A precompiled entry; without the table the slot stays empty and the pass draws without it.
        if (entry < 0 && code) {
            entry = LoadPixelShaderFromMemImage(code, size);
            if (entry < 0) {
                Log_PrintfUTF16(L"RGBAMixS フィルター用シェーダーの作成に失敗しました");
                return -1;
            }
            Handle_SetResetOnDelete(entry, &entry);
        }
        *shader = entry;
        return 0;
    }
    // The two generic programs go through the common getter; slots 81 to 120 are loaded below with
    // their own log message.
    if (variant->Slot < 81) {
        *shader = GraphFilter_GetShader(variant->Slot, variant->Name, load);
        return *shader < 0 ? -1 : 0;
    }
    if (entry < 0) {
        entry = load(variant->Name, 1);
        if (entry < 0) {
            wchar_t wide[64] = {};
            // Stopping at 63 characters leaves the last zero as terminator.
            for (int i = 0; variant->Name[i] && i < 63; ++i) wide[i] = static_cast<wchar_t>(variant->Name[i]);
            Log_PrintfUTF16(L"RGBAMixS フィルター用シェーダーの作成に失敗しました %s", wide);
            return -1;
        }
        Handle_SetResetOnDelete(entry, &entry);
    }
    *shader = entry;
    return 0;
}
