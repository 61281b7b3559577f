// Small MP4 and QuickTime movies made in code, for the platform players: the AVI fixture's pictures as
// uncompressed 4:2:2 frames ("2vuy": U, Y, V, Y; video-range BT.601, which the players turn back into
// the same colours, where raw RGB came back through another matrix) in one chunk, described by a moov
// box that may come before or after the data, with the data box's size in 32 or in 64 bits, and the
// last box's size given or left 0 ("to the end").
#pragma once

#include "AviFixture.h"

#include <cstdint>
#include <cstring>
#include <vector>

struct Mp4Spec {
    int width = 64, height = 48;
    int frames = 10;
    int fps = 10;
    bool quickTime = false;   // brand "qt  " (a .mov file) rather than "isom"
    bool moovFirst = true;    // the moov box before the data box
    bool largeData = false;   // the data box's size in the 64-bit field (its 32-bit size 1)
    bool lastToEnd = false;   // the last box's size 0: it runs to the end of the file
    bool typeBox = true;      // an ftyp box first (QuickTime files of old begin with their moov box)
};

inline void PutBig32(std::vector<uint8_t> &bytes, size_t at, uint32_t value)
{
    for (int k = 0; k < 4; ++k) bytes[at + k] = (uint8_t)(value >> (24 - 8 * k));
}

// The offset of a top-level box of the given type, or 0 when there is none (the files looked in begin
// with another box).
inline size_t Mp4BoxAt(const std::vector<uint8_t> &movie, const char *type)
{
    for (size_t at = 0; at + 8 <= movie.size();) {
        uint64_t size = (uint64_t)movie[at] << 24 | (uint64_t)movie[at + 1] << 16 | (uint64_t)movie[at + 2] << 8 | movie[at + 3];
        if (std::memcmp(&movie[at + 4], type, 4) == 0) return at;
        if (size == 1 && at + 16 <= movie.size()) {
            size = 0;
            for (int k = 0; k < 8; ++k) size = size << 8 | movie[at + 8 + k];
        }
        if (size < 8) return 0;
        at += (size_t)size;
    }
    return 0;
}

inline std::vector<uint8_t> MakeMp4Movie(const Mp4Spec &spec = Mp4Spec())
{
    const uint32_t frameBytes = (uint32_t)spec.width * 2 * (uint32_t)spec.height;
    std::vector<uint8_t> out;
    auto u8 = [&](uint32_t v) { out.push_back((uint8_t)v); };
    auto u16 = [&](uint32_t v) {
        u8(v >> 8);
        u8(v);
    };
    auto u32 = [&](uint32_t v) {
        u16(v >> 16);
        u16(v);
    };
    auto tag = [&](const char *t) { out.insert(out.end(), t, t + 4); };
    auto zeros = [&](size_t n) { out.insert(out.end(), n, 0); };
    std::vector<size_t> open;
    auto begin = [&](const char *type) {
        open.push_back(out.size());
        u32(0);
        tag(type);
    };
    auto end = [&]() {
        const size_t at = open.back();
        open.pop_back();
        const uint32_t size = (uint32_t)(out.size() - at);
        for (int k = 0; k < 4; ++k) out[at + k] = (uint8_t)(size >> (24 - 8 * k));
    };
    auto matrix = [&]() {
        const uint32_t unity[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
        for (const uint32_t v : unity) u32(v);
    };
    size_t chunkOffsetField = 0, moovAt = 0;
    auto moov = [&]() {
        const uint32_t duration = (uint32_t)spec.frames;  // in the time scale of frames per second
        moovAt = out.size();
        begin("moov");
        begin("mvhd");
        u32(0);
        u32(0);
        u32(0);
        u32((uint32_t)spec.fps);
        u32(duration);
        u32(0x10000);
        u16(0x100);
        zeros(10);
        matrix();
        zeros(24);
        u32(2);
        end();
        begin("trak");
        begin("tkhd");
        u32(7);  // enabled, in the movie, in the preview
        u32(0);
        u32(0);
        u32(1);
        u32(0);
        u32(duration);
        zeros(8);
        u16(0);
        u16(0);
        u16(0);
        u16(0);
        matrix();
        u32((uint32_t)spec.width << 16);
        u32((uint32_t)spec.height << 16);
        end();
        begin("mdia");
        begin("mdhd");
        u32(0);
        u32(0);
        u32(0);
        u32((uint32_t)spec.fps);
        u32(duration);
        u16(0x55C4);  // "und"
        u16(0);
        end();
        begin("hdlr");
        u32(0);
        spec.quickTime ? tag("mhlr") : u32(0);
        tag("vide");
        zeros(12);
        u8(0);
        end();
        begin("minf");
        begin("vmhd");
        u32(1);
        zeros(8);
        end();
        begin("dinf");
        begin("dref");
        u32(0);
        u32(1);
        begin("url ");
        u32(1);  // the data is in this file
        end();
        end();
        end();
        begin("stbl");
        begin("stsd");
        u32(0);
        u32(1);
        begin("2vuy");
        zeros(6);
        u16(1);
        zeros(16);
        u16((uint32_t)spec.width);
        u16((uint32_t)spec.height);
        u32(0x480000);
        u32(0x480000);
        u32(0);
        u16(1);
        zeros(32);
        u16(24);
        u16(0xFFFF);
        end();
        end();
        begin("stts");
        u32(0);
        u32(1);
        u32((uint32_t)spec.frames);
        u32(1);
        end();
        begin("stsc");
        u32(0);
        u32(1);
        u32(1);
        u32((uint32_t)spec.frames);
        u32(1);
        end();
        begin("stsz");
        u32(0);
        u32(frameBytes);
        u32((uint32_t)spec.frames);
        end();
        begin("stco");
        u32(0);
        u32(1);
        chunkOffsetField = out.size();
        u32(0);
        end();
        end();  // stbl
        end();  // minf
        end();  // mdia
        end();  // trak
        end();  // moov
        if (spec.lastToEnd && !spec.moovFirst) PutBig32(out, moovAt, 0);
    };
    size_t dataStart = 0;
    auto mdat = [&]() {
        const uint64_t payload = (uint64_t)frameBytes * (uint64_t)spec.frames;
        if (spec.largeData) {
            u32(1);
            tag("mdat");
            u32((uint32_t)((payload + 16) >> 32));
            u32((uint32_t)(payload + 16));
        } else {
            u32(spec.lastToEnd && spec.moovFirst ? 0 : (uint32_t)(payload + 8));
            tag("mdat");
        }
        dataStart = out.size();
        for (int i = 0; i < spec.frames; ++i)
            for (int row = 0; row < spec.height; ++row) {
                const uint32_t c = row < spec.height / 2 ? AviTopColor(i) : AviBottomColor(i);
                const double r = c >> 16 & 0xFF, g = c >> 8 & 0xFF, b = c & 0xFF;
                const auto level = [](double v) { return (uint32_t)(v < 0 ? 0 : v > 255 ? 255 : v + 0.5); };
                const uint32_t y = level(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255);
                const uint32_t u = level(128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255);
                const uint32_t v = level(128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255);
                for (int x = 0; x < spec.width; x += 2) {
                    u8(u);
                    u8(y);
                    u8(v);
                    u8(y);
                }
            }
    };

    if (spec.typeBox) {
        begin("ftyp");
        tag(spec.quickTime ? "qt  " : "isom");
        u32(spec.quickTime ? 0x20050300 : 0x200);
        tag(spec.quickTime ? "qt  " : "isom");
        if (!spec.quickTime) tag("mp41");
        end();
    }
    if (spec.moovFirst) {
        moov();
        mdat();
    } else {
        // A recording that writes its index at its end.
        mdat();
        moov();
    }
    PutBig32(out, chunkOffsetField, (uint32_t)dataStart);
    return out;
}
