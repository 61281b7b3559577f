// Texture colour formats: the format index of a graph texture chosen from its description, and the
// colour format that pixels are converted to before they are uploaded into a texture of that index.
#include "QvGraphics.h"

namespace {

// Indexed by the result of Graphics_GetTextureFormatIndex. MakeFormats leaves entries 0 to 5 and
// 23 untouched, so they stay zero.
COLOR_FORMAT Formats[QV_TEXTURE_FORMAT_COUNT];
int FormatsMade;

// For formats described by colour masks; the channel count, channel width and float flag stay 0.
void SetupPacked(int index, int bits, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha)
{
    SetupColorFormat(&Formats[index], bits, red, green, blue, alpha, 0, 0, 0);
}

// Multi-channel formats: four of 16-bit integer, 16-bit float, 32-bit float; one and two channels of
// 8-bit integer, 16-bit integer, 16-bit float and 32-bit float.
void SetupChannels(int first)
{
    // The last three arguments are channel count, bits per channel and float flag; the total comes
    // first, here 4 x 16 = 64. The order of these eleven entries is fixed by the index arithmetic
    // in Graphics_GetTextureFormatIndex.
    SetupColorFormat(&Formats[first + 0], 64, 0, 0, 0, 0, 4, 16, 0);
    SetupColorFormat(&Formats[first + 1], 64, 0, 0, 0, 0, 4, 16, 1);
    SetupColorFormat(&Formats[first + 2], 128, 0, 0, 0, 0, 4, 32, 1);
    SetupColorFormat(&Formats[first + 3], 8, 0, 0, 0, 0, 1, 8, 0);
    SetupColorFormat(&Formats[first + 4], 16, 0, 0, 0, 0, 1, 16, 0);
    SetupColorFormat(&Formats[first + 5], 16, 0, 0, 0, 0, 1, 16, 1);
    SetupColorFormat(&Formats[first + 6], 32, 0, 0, 0, 0, 1, 32, 1);
    SetupColorFormat(&Formats[first + 7], 16, 0, 0, 0, 0, 2, 8, 0);
    SetupColorFormat(&Formats[first + 8], 32, 0, 0, 0, 0, 2, 16, 0);
    SetupColorFormat(&Formats[first + 9], 32, 0, 0, 0, 0, 2, 16, 1);
    SetupColorFormat(&Formats[first + 10], 64, 0, 0, 0, 0, 2, 32, 1);
}

void MakeFormats()
{
    SetupPacked(6, 16, 0xF800, 0x07E0, 0x001F, 0);
    SetupPacked(7, 32, 0xFF0000, 0xFF00, 0xFF, 0);
    SetupPacked(8, 16, 0x0F00, 0x00F0, 0x000F, 0xF000);
    SetupPacked(9, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    SetupPacked(10, 16, 0x7C00, 0x03E0, 0x001F, 0x8000);
    // Entry 11 stays a plain 32-bit format; 12 to 22 get the same masks, then their own code and
    // pixel size below.
    for (int index = 11; index <= 22; ++index) SetupPacked(index, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000);
    // Block-compressed: format code 1 (4 bits a pixel) for 12, codes 2 to 11 (8 bits) for 13 to 22.
    for (int index = 12; index <= 22; ++index) {
        Formats[index].formatCode = (uint8_t)(index == 12 ? 1 : index - 11);
        Formats[index].bitsPerPixel = (uint8_t)(index == 12 ? 4 : 8);
    }
    SetupChannels(24);
    // Entries 35 to 48 are for render targets: three copies of plain formats, then the channel
    // block again, 14 places after the first.
    Formats[35] = Formats[6];
    Formats[36] = Formats[7];
    Formats[37] = Formats[9];
    SetupChannels(38);
    FormatsMade = 1;
}

} // namespace

// The order of the tests is the priority: compression, then one or two channels, then 4 or 8
// colour bits, then the rest.
int Graphics_GetTextureFormatIndex(const TEXTURE_FORMAT_DESC *desc)
{
    const int bits = desc->ColorBits, channelBits = desc->ChannelBits;
    const int floats = desc->FloatChannels != 0;
    // The channel width decides when given, otherwise the whole pixel's width.
    const int c = channelBits != 0 ? channelBits : bits;
    if (desc->Compression >= 1 && desc->Compression <= 11) return 11 + desc->Compression;
    if (desc->ChannelCount == 1) {
        // Starts at the wide format and steps back one for the narrow. A plain one-channel float
        // takes 28 + 2 = 30, and with 16 bits 29.
        const int index = (desc->RenderTarget ? 42 : 28) + (floats ? 2 : 0);
        return index - (c < (floats ? 32 : 16) ? 1 : 0);
    }
    if (desc->ChannelCount == 2) {
        const int index = (desc->RenderTarget ? 46 : 32) + (floats ? 2 : 0);
        // Without a channel width the pixel's total is compared, hence the doubled limits: 16 bits
        // in two integer channels is below 32, giving 31.
        const int narrow = channelBits == 0 ? bits < (floats ? 64 : 32) : channelBits < (floats ? 32 : 16);
        return index - (narrow ? 1 : 0);
    }
    if (bits == 4) return desc->AlphaChannel ? 2 : desc->AlphaTest ? 4 : 0;
    if (bits == 8) return desc->AlphaChannel ? 3 : desc->AlphaTest ? 5 : 1;
    const int narrowFloat = (channelBits == 0 && bits < 128) || (channelBits != 0 && channelBits < 32);
    if (desc->RenderTarget) {
        if (floats) return 40 - (narrowFloat ? 1 : 0);
        if (channelBits > 8) return 38;
        // Alpha render targets have a single 32-bit format, so a 16-bit request also gets 37.
        if (desc->AlphaChannel || desc->AlphaTest) return 37;
        return bits == 16 ? 35 : 36;
    }
    if (floats) return 26 - (narrowFloat ? 1 : 0);
    if (channelBits > 8) return 24;
    // Each base is the 16-bit format and the next entry its 32-bit partner: alpha test with 32
    // bits gives 10 + 1 = 11. Alpha channel wins over alpha test.
    const int index = desc->AlphaChannel ? 8 : desc->AlphaTest ? 10 : 6;
    return index + (bits != 16 ? 1 : 0);
}

// The table is built on the first valid request. The pointer leads into that shared table, so
// callers must not free it.
const COLOR_FORMAT *Graphics_GetTextureColorFormat(int index)
{
    if (index < 0 || index >= QV_TEXTURE_FORMAT_COUNT) return nullptr;
    if (!FormatsMade) MakeFormats();
    return &Formats[index];
}

// Alpha channel with 32 bits and no render target, for example, leads to 8 + 1 = entry 9.
const COLOR_FORMAT *LookupTextureColorFormat(int alphaChannel, int alphaTest, int is32Bit, int renderTarget)
{
    TEXTURE_FORMAT_DESC desc = {};
    desc.AlphaChannel = alphaChannel ? 1 : 0;
    desc.RenderTarget = renderTarget ? 1 : 0;
    desc.AlphaTest = alphaTest ? 1 : 0;
    desc.ColorBits = is32Bit ? 32 : 16;
    return Graphics_GetTextureColorFormat(Graphics_GetTextureFormatIndex(&desc));
}
