// Small uncompressed AVI movies made in code, for the platform players: every frame a top half and a
// bottom half of two flat colours that change from frame to frame, so that a frame read back tells
// its index and its orientation.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

struct AviSpec {
    int width = 64, height = 48;
    int frames = 10;
    int fps = 10;
    bool sound = false;  // a second stream: 16-bit mono PCM at 22050 Hz, a 440 Hz tone as long as the picture
};

constexpr int kAviSoundRate = 22050;

// 0x00RRGGBB of the top and the bottom half of frame i.
inline uint32_t AviTopColor(int i) { return (uint32_t)(30 + 20 * i) << 16 | (uint32_t)(200 - 15 * i) << 8 | 100u; }
inline uint32_t AviBottomColor(int i) { return (uint32_t)(220 - 15 * i) << 16 | (uint32_t)(40 + 12 * i) << 8 | 180u; }

// True when every channel of two 0x00RRGGBB colours lies within what a trip through 4:2:0 YUV loses.
inline bool NearRgb(uint32_t a, uint32_t b)
{
    for (int shift = 0; shift <= 16; shift += 8) {
        const int d = (int)(a >> shift & 0xFF) - (int)(b >> shift & 0xFF);
        if (d > 10 || d < -10) return false;
    }
    return true;
}

// An AVI file with one 24-bit uncompressed video stream (bottom-up rows, as the format stores them),
// optionally a PCM sound stream interleaved with it, and an index.
inline std::vector<uint8_t> MakeAviMovie(const AviSpec &spec = AviSpec())
{
    std::vector<uint8_t> out;
    auto u32 = [&](uint32_t v) {
        for (int k = 0; k < 4; ++k) out.push_back((uint8_t)(v >> (8 * k)));
    };
    auto u16 = [&](uint16_t v) {
        out.push_back((uint8_t)v);
        out.push_back((uint8_t)(v >> 8));
    };
    auto tag = [&](const char *t) { out.insert(out.end(), t, t + 4); };
    auto patch = [&](size_t at, uint32_t v) {
        for (int k = 0; k < 4; ++k) out[at + k] = (uint8_t)(v >> (8 * k));
    };
    const uint32_t pitch = (uint32_t)(spec.width * 3 + 3) & ~3u;
    const uint32_t frameBytes = pitch * (uint32_t)spec.height;
    const uint32_t soundBytesPerFrame = 2u * kAviSoundRate / (uint32_t)spec.fps;

    tag("RIFF");
    const size_t riffSize = out.size();
    u32(0);
    tag("AVI ");
    tag("LIST");
    const size_t hdrlSize = out.size();
    u32(0);
    tag("hdrl");
    tag("avih");
    u32(56);
    u32(1000000u / (uint32_t)spec.fps);
    u32(frameBytes * (uint32_t)spec.fps);
    u32(0);
    u32(0x10);  // has an index
    u32((uint32_t)spec.frames);
    u32(0);
    u32(spec.sound ? 2 : 1);
    u32(frameBytes);
    u32((uint32_t)spec.width);
    u32((uint32_t)spec.height);
    for (int k = 0; k < 4; ++k) u32(0);
    tag("LIST");
    const size_t strlSize = out.size();
    u32(0);
    tag("strl");
    tag("strh");
    u32(56);
    tag("vids");
    tag("DIB ");
    u32(0);
    u16(0);
    u16(0);
    u32(0);
    u32(1);
    u32((uint32_t)spec.fps);
    u32(0);
    u32((uint32_t)spec.frames);
    u32(frameBytes);
    u32(0xFFFFFFFF);
    u32(0);
    u16(0);
    u16(0);
    u16((uint16_t)spec.width);
    u16((uint16_t)spec.height);
    tag("strf");
    u32(40);
    u32(40);
    u32((uint32_t)spec.width);
    u32((uint32_t)spec.height);
    u16(1);
    u16(24);
    u32(0);
    u32(frameBytes);
    for (int k = 0; k < 4; ++k) u32(0);
    patch(strlSize, (uint32_t)(out.size() - strlSize - 4));
    if (spec.sound) {
        tag("LIST");
        const size_t soundStrl = out.size();
        u32(0);
        tag("strl");
        tag("strh");
        u32(56);
        tag("auds");
        u32(0);
        u32(0);
        u16(0);
        u16(0);
        u32(0);
        u32(2);  // scale: one block of 2 bytes
        u32(2u * kAviSoundRate);
        u32(0);
        u32((uint32_t)spec.frames * soundBytesPerFrame / 2);
        u32(soundBytesPerFrame);
        u32(0xFFFFFFFF);
        u32(2);
        for (int k = 0; k < 4; ++k) u16(0);
        tag("strf");
        u32(18);
        u16(1);  // PCM
        u16(1);
        u32((uint32_t)kAviSoundRate);
        u32(2u * kAviSoundRate);
        u16(2);
        u16(16);
        u16(0);
        patch(soundStrl, (uint32_t)(out.size() - soundStrl - 4));
    }
    patch(hdrlSize, (uint32_t)(out.size() - hdrlSize - 4));

    tag("LIST");
    const size_t moviSize = out.size();
    u32(0);
    const size_t moviStart = out.size();
    tag("movi");
    struct Entry {
        const char *id;
        uint32_t offset, size;
    };
    std::vector<Entry> index;
    for (int i = 0; i < spec.frames; ++i) {
        if (spec.sound) {
            index.push_back({"01wb", (uint32_t)(out.size() - moviStart), soundBytesPerFrame});
            tag("01wb");
            u32(soundBytesPerFrame);
            for (uint32_t k = 0; k < soundBytesPerFrame / 2; ++k) {
                const uint32_t n = (uint32_t)i * soundBytesPerFrame / 2 + k;
                // A triangle wave of the tone's period: t is the place within the period.
                const double t = (double)((440u * n) % kAviSoundRate) / kAviSoundRate;
                u16((uint16_t)(int16_t)(8000.0 * (t < 0.5 ? 4 * t - 1 : 3 - 4 * t)));
            }
        }
        index.push_back({"00db", (uint32_t)(out.size() - moviStart), frameBytes});
        tag("00db");
        u32(frameBytes);
        for (int row = 0; row < spec.height; ++row) {
            // Stored bottom-up: the first row written is the picture's last.
            const uint32_t c = spec.height - 1 - row < spec.height / 2 ? AviTopColor(i) : AviBottomColor(i);
            const size_t start = out.size();
            for (int x = 0; x < spec.width; ++x) {
                out.push_back((uint8_t)c);
                out.push_back((uint8_t)(c >> 8));
                out.push_back((uint8_t)(c >> 16));
            }
            out.resize(start + pitch, 0);
        }
    }
    patch(moviSize, (uint32_t)(out.size() - moviSize - 4));
    tag("idx1");
    u32((uint32_t)(16 * index.size()));
    for (const Entry &entry : index) {
        tag(entry.id);
        u32(0x10);  // key frame
        u32(entry.offset);
        u32(entry.size);
    }
    patch(riffSize, (uint32_t)(out.size() - 8));
    return out;
}
