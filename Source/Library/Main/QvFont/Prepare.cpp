// String decoding and glyph prefetch: a wide string becomes code points with their variation-selector
// companions, and every glyph the cache lacks is rendered in one batch before the string is drawn.
#include "../QvFont.h"

#include "../QvChar.h"
#include "../QvMemory.h"

namespace {

// Main thread only: strings of up to QV_FONT_STRING_STATIC_UNITS units need no allocation.
struct PREPARE_ARRAYS {
    uint32_t Codes[QV_FONT_STRING_STATIC_UNITS];
    uint32_t Seconds[QV_FONT_STRING_STATIC_UNITS];
    uint32_t QueuedCodes[QV_FONT_STRING_STATIC_UNITS];
    uint32_t QueuedSeconds[QV_FONT_STRING_STATIC_UNITS];
};
PREPARE_ARRAYS Static;

// Only the supplementary selectors U+E0100 to U+E01EF count; U+FE00 to U+FE0F are decoded as
// characters of their own.
int IsVariationSelector(uint32_t code) { return code >= 0xE0100 && code <= 0xE01EF; }

// Linear search by the pair of codes, used for glyphs the CodeMap index cannot express: codes
// above 0xFFFF, or any code with a selector.
int InHighList(const FONT_RECORD *font, uint32_t code, uint32_t second)
{
    for (int i = 0; i < font->HighCount; ++i)
        if (font->HighList[i]->Code == code && font->HighList[i]->SecondCode == second) return 1;
    return 0;
}

}  // namespace

// Decodes up to length wchar_t units, then renders the missing glyphs. Either output array may be
// null, in which case scratch space stands in; a supplied one needs room for length entries.
// Returns -1 only when the scratch allocation fails, and 0 for a null string.
int Font_PrepareStringGlyphs(FONT_RECORD *font, const wchar_t *string, int length, uint32_t *codes,
                             uint32_t *secondCodes, int *countOut)
{
    if (countOut) *countOut = 0;
    if (!string) return 0;
    if (length < 0) length = Char_StringLength(Char_CurrentWideCode(), string);

    uint32_t *block = nullptr;
    uint32_t *ownCodes = Static.Codes, *ownSeconds = Static.Seconds;
    uint32_t *queuedCodes = Static.QueuedCodes, *queuedSeconds = Static.QueuedSeconds;
    if (length > QV_FONT_STRING_STATIC_UNITS) {
        // Sixteen bytes per unit make four uint32_t arrays of length entries each, enough because
        // a character takes at least one unit.
        block = (uint32_t *)QV_ALLOC((size_t)length * 16);
        if (!block) return -1;
        ownCodes = block;
        ownSeconds = block + length;
        queuedCodes = block + 2 * (size_t)length;
        queuedSeconds = block + 3 * (size_t)length;
    }
    if (!codes) codes = ownCodes;
    if (!secondCodes) secondCodes = ownSeconds;

    const int wideCode = Char_CurrentWideCode();
    int consumed = 0, count = 0, queued = 0;
    const wchar_t *at = string;
    while (consumed < length) {
        int size = 0;
        const uint32_t code = Font_ReadUTF16Char(at, wideCode, &size);
        codes[count] = code;
        consumed += size / 2;
        // A character whose units run past length is dropped: its slot is written, but count is
        // not raised.
        if (consumed > length) break;
        at += size / 2;
        const int index = count++;
        secondCodes[index] = 0;
        int cut = 0;
        if (consumed < length) {
            int nextSize = 0;
            const uint32_t next = Font_ReadUTF16Char(at, wideCode, &nextSize);
            if (IsVariationSelector(next)) {
                secondCodes[index] = next;
                consumed += nextSize / 2;
                at += nextSize / 2;
                cut = consumed > length;
            }
        }
        if (cut) break;

        const uint32_t second = secondCodes[index];
        if (Font_FindCharImage(font, code, second)) continue;
        // One batch holds at most CellCount glyphs. The loop goes on regardless, because the
        // caller still needs the codes of the rest of the string.
        if (queued >= font->CellCount) continue;
        if (code <= 0xFFFF && second == 0) {
            if (font->CodeMap[code].Present) continue;
            // Present serves as a "queued already" mark, so "AAB" queues A and B once each without
            // searching the queue.
            font->CodeMap[code].Present = 1;
        } else {
            int seen = InHighList(font, code, second);
            for (int i = 0; i < queued && !seen; ++i) seen = queuedCodes[i] == code && queuedSeconds[i] == second;
            if (seen) continue;
        }
        queuedCodes[queued] = code;
        queuedSeconds[queued] = second;
        ++queued;
    }

    for (int i = 0; i < queued; ++i) {
        const uint32_t code = queuedCodes[i];
        // Takes the temporary marks back before rendering, so that Present is not left set for a
        // glyph without a cell.
        if (code <= 0xFFFF && queuedSeconds[i] == 0 && !font->CodeMap[code].Cell) font->CodeMap[code].Present = 0;
    }
    if (queued > 0) Font_RenderGlyphs(queued, queuedCodes, queuedSeconds, font, 1);
    if (countOut) *countOut = count;
    QV_FREE(block);
    return 0;
}
