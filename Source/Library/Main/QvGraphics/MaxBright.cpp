// The full-brightness lookup that both Direct3D back ends upload as a volume texture: the shaders look
// a colour up in it to get the same hue and saturation at full brightness.
#include "QvGraphics.h"

void Graphics_ConvertRgbToMaxBright(int red, int green, int blue, int *redOut, int *greenOut, int *blueOut)
{
    const int in[3] = {red > 255 ? 255 : red, green > 255 ? 255 : green, blue > 255 ? 255 : blue};
    int out[3];
    const int high = in[0] > in[1] ? (in[0] > in[2] ? in[0] : in[2]) : (in[1] > in[2] ? in[1] : in[2]);
    const int low = in[0] < in[1] ? (in[0] < in[2] ? in[0] : in[2]) : (in[1] < in[2] ? in[1] : in[2]);
    if (high == low) {
        out[0] = out[1] = out[2] = 255;
    } else {
        const int spread = (high - low) * 255 / high;
        for (int c = 0; c < 3; ++c) {
            if (in[c] == high) out[c] = 255;
            else if (in[c] == low) out[c] = 255 - spread;
            else out[c] = 255 - spread * (255 - (in[c] - low) * 255 / (high - low)) / 255;
        }
    }
    *redOut = out[0];
    *greenOut = out[1];
    *blueOut = out[2];
}

void Graphics_FillMaxBrightLookup(uint8_t *bits, int rowPitch, int slicePitch)
{
    constexpr int Size = QV_MAX_BRIGHT_LOOKUP_SIZE;
    for (int z = 0; z < Size; ++z) {
        for (int y = 0; y < Size; ++y) {
            uint8_t *texel = bits + static_cast<ptrdiff_t>(z) * slicePitch + static_cast<ptrdiff_t>(y) * rowPitch;
            for (int x = 0; x < Size; ++x, texel += 4) {
                int red = 255, green = 255, blue = 255;
                // Colours whose channels are all below 16 have no hue worth keeping: white.
                if (x >= 8 || y >= 8 || z >= 8) Graphics_ConvertRgbToMaxBright(2 * x, 2 * y, 2 * z, &red, &green, &blue);
                texel[0] = static_cast<uint8_t>(blue);
                texel[1] = static_cast<uint8_t>(green);
                texel[2] = static_cast<uint8_t>(red);
                texel[3] = 255;
            }
        }
    }
}
