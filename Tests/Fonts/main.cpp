// The font tests share one library run: windowed, software rendering, 640 x 480 in 32-bit colour.
#include "Fonts.h"

#include "QvGraphics.h"

#include <cstring>

namespace {

// GoogleTest calls SetUp once before the first test and TearDown after the last. A failed start is
// a fatal failure in SetUp, and GoogleTest then runs none of the tests.
class LibraryRun : public ::testing::Environment {
public:
    void SetUp() override
    {
        SetLogOutput(0);
        ChangeWindowMode(1);
        SetRunInBackground(1);
        SetUseHardwareRendering(0);
        SetScreenMode(640, 480, 32, 0);
        ASSERT_EQ(Quvel_Initialize(), 0);
    }
    void TearDown() override { Quvel_Terminate(); }
};

}  // namespace

// Terminates first so that the new setting is in place before the next start; 0 means success, as
// in SetUp. The setting is not put back, so a case that turns hardware on must restart with 0
// before cases that need software rendering.
int RestartLibrary(int hardware)
{
    Quvel_Terminate();
    SetUseHardwareRendering(hardware);
    return Quvel_Initialize();
}

RECT TestImage::Ink(uint32_t background) const
{
    // The box starts inside out, so the first differing pixel sets all four sides. Right and
    // bottom are exclusive: a single pixel at (3, 5) gives {3, 5, 4, 6}. Without any ink the
    // result stays {Width, Height, 0, 0}.
    RECT box = {image.Width, image.Height, 0, 0};
    for (int y = 0; y < image.Height; ++y)
        for (int x = 0; x < image.Width; ++x) {
            if (At(x, y) == background) continue;
            if (x < box.left) box.left = x;
            if (y < box.top) box.top = y;
            if (x + 1 > box.right) box.right = x + 1;
            if (y + 1 > box.bottom) box.bottom = y + 1;
        }
    return box;
}

int TestImage::CountNot(uint32_t background) const
{
    int count = 0;
    for (int y = 0; y < image.Height; ++y)
        for (int x = 0; x < image.Width; ++x) count += At(x, y) != background;
    return count;
}

// Stores every byte as a literal behind a 9-byte header: unpacked size, packed size with the
// header included, both little-endian, then the escape byte. An escape in the data is doubled to
// tell it from a lone one, so {0x01, 0xFE} becomes 12 bytes with sizes 2 and 12.
std::vector<uint8_t> PackLiteralLZ(const std::vector<uint8_t> &bytes)
{
    const uint8_t escape = 0xFE;
    std::vector<uint8_t> out(9);
    for (uint8_t b : bytes) {
        out.push_back(b);
        if (b == escape) out.push_back(escape);
    }
    const uint32_t size = (uint32_t)bytes.size(), packed = (uint32_t)out.size();
    for (int i = 0; i < 4; ++i) {
        out[i] = (uint8_t)(size >> (8 * i));
        out[4 + i] = (uint8_t)(packed >> (8 * i));
    }
    out[8] = escape;
    return out;
}

std::vector<uint8_t> BuildFontImage(const std::vector<TestGlyph> &glyphs, const TestImageOptions &options)
{
    // Unpacked header after the first 24 bytes (version 1 layout, trimmed by 44 bytes for version 0).
    const size_t glyphsAt = options.version == 0 ? 368 : 412;
    // The vector leaves out the 24 bytes that stay unpacked, hence the "- 24" on each offset
    // below. It starts zeroed, which also ends the name; the name has 256 bytes before the info
    // block at 280, so 127 characters and the terminator.
    std::vector<uint8_t> header(glyphsAt - 24 + 32 * glyphs.size() + 16 * options.kerning.size());
    for (int i = 0; options.name[i]; ++i) {
        header[i * 2] = (uint8_t)(options.name[i] & 0xFF);
        header[i * 2 + 1] = (uint8_t)(options.name[i] >> 8);
    }
    FONT_BASE_INFO info = {};
    info.Thickness = 4;
    info.Size = 16;
    info.Height = options.height;
    info.CellSize = options.cellSize;
    info.Charset = 0;
    info.CodePage = 0xFFFF;
    info.Ascent = 14;
    info.KerningPairCount = (uint32_t)options.kerning.size();
    // Runs after the defaults and before the copy, so a case can override any field, even with a
    // count that does not match the data.
    if (options.info) options.info(info);
    std::memcpy(&header[280 - 24], &info, options.version == 0 ? 20 : 64);
    header[(options.version == 0 ? 300 : 344) - 24] = (uint8_t)options.depth;

    std::vector<uint8_t> area;
    for (size_t g = 0; g < glyphs.size(); ++g) {
        const TestGlyph &glyph = glyphs[g];
        const int height = (int)glyph.rows.size();
        // The first row sets the width, so the other rows must be at least as long. A glyph
        // without rows gets size 0 and no bitmap bytes.
        const int width = height ? (int)std::strlen(glyph.rows[0]) : 0;
        const int bits = options.depth == 0 ? 1 : options.depth == 1 ? 4 : 8;
        // Rows are rounded up to whole bytes: 9 pixels at 1 bit take 2 bytes, 5 pixels at 4 bits
        // take 3.
        const int pitch = (width * bits + 7) / 8;
        std::vector<uint8_t> bitmap((size_t)pitch * height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                if (glyph.rows[y][x] != '#') continue;
                uint8_t *row = &bitmap[(size_t)y * pitch];
                if (bits == 1) row[x / 8] |= (uint8_t)(0x80 >> (x % 8));
                else if (bits == 4) row[x / 2] |= (uint8_t)(x % 2 ? 0x0F : 0xF0);
                else row[x] = 255;
            }
        std::vector<uint8_t> stored = options.packGlyphs ? PackLiteralLZ(bitmap) : bitmap;
        FNTF_GLYPH entry = {};
        entry.Code = glyph.code;
        entry.Packed = (uint8_t)options.packGlyphs;
        entry.XOrigin = (int16_t)glyph.xOrigin;
        entry.YOffset = (int16_t)glyph.yOffset;
        entry.Advance = (int16_t)glyph.advance;
        entry.Width = (uint16_t)width;
        entry.Height = (uint16_t)height;
        // Counted from the start of the glyph area, whose own position goes into the first of the
        // fields written at offset 8.
        entry.DataOffset = (uint32_t)area.size();
        entry.Pitch = (uint32_t)pitch;
        if (options.entry) options.entry(entry);
        std::memcpy(&header[glyphsAt - 24 + 32 * g], &entry, 32);
        area.insert(area.end(), stored.begin(), stored.end());
    }
    for (size_t k = 0; k < options.kerning.size(); ++k)
        std::memcpy(&header[glyphsAt - 24 + 32 * glyphs.size() + 16 * k], &options.kerning[k], 16);

    const std::vector<uint8_t> packed = PackLiteralLZ(header);
    std::vector<uint8_t> image(24 + packed.size() + area.size());
    std::memcpy(image.data(), "FNTF", 4);
    image[4] = (uint8_t)options.version;
    std::memcpy(image.data() + 24, packed.data(), packed.size());
    // An empty vector may return a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (!area.empty()) std::memcpy(image.data() + 24 + packed.size(), area.data(), area.size());
    uint32_t high = 0, largest = 0;
    for (const TestGlyph &glyph : glyphs) {
        high += glyph.code > 0xFFFF;
        const uint32_t bytes = (uint32_t)(glyph.rows.size() * 8);
        if (bytes > largest) largest = bytes;
    }
    const uint32_t fields[4] = {(uint32_t)(24 + packed.size()), largest, (uint32_t)glyphs.size(), high};
    for (int f = 0; f < 4; ++f) std::memcpy(&image[8 + 4 * f], &fields[f], 4);
    return image;
}

// Unlike DrawInto, leaves Draw as Font_InitStringParams set it and asks for the outputs, which the
// core writes through pointers to locals.
Measured MeasureString(int handle, const wchar_t *text, int length, int vertical)
{
    Measured m = {};
    int size[2] = {};
    FONT_STRING_PARAMS params;
    Font_InitStringParams(&params, Font_ResolveRecord(handle), text, length, 0, 0, vertical);
    params.SizeOut = size;
    params.LineCountOut = &m.lines;
    params.CharCountOut = &m.count;
    m.result = Font_DrawStringCore(&params);
    m.width = size[0];
    m.height = size[1];
    return m;
}

int DrawInto(TestImage &target, int handle, const wchar_t *text, int x, int y, uint32_t color, uint32_t edgeColor,
             int vertical, int transparent)
{
    const RECT clip = {0, 0, target.image.Width, target.image.Height};
    FONT_STRING_PARAMS params;
    Font_InitStringParams(&params, Font_ResolveRecord(handle), text, -1, x, y, vertical);
    params.Draw = 1;
    params.Color = color;
    params.EdgeColor = edgeColor;
    params.Dest = &target.image;
    params.Clip = &clip;
    params.Transparent = transparent;
    return Font_DrawStringCore(&params);
}

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    ::testing::AddGlobalTestEnvironment(new LibraryRun);
    return RUN_ALL_TESTS();
}
