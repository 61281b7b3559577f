// WAVE files built byte by byte for the sound tests: chunks, "fmt " chunks plain and extensible, and a
// sine written in any sample format; and the fixture files of data/.
#pragma once

#include <windows.h>
#include <mmreg.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

inline void Put32(Bytes &b, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b.push_back((uint8_t)(v >> (8 * i)));
}
inline void Put16(Bytes &b, uint16_t v)
{
    b.push_back((uint8_t)v);
    b.push_back((uint8_t)(v >> 8));
}
// A chunk with its header (the size field as given, else the body's) and its pad byte.
inline void Chunk(Bytes &b, const char *id, const Bytes &body, uint32_t sizeField = 0xFFFFFFFFu)
{
    b.insert(b.end(), id, id + 4);
    Put32(b, sizeField == 0xFFFFFFFFu ? (uint32_t)body.size() : sizeField);
    b.insert(b.end(), body.begin(), body.end());
    if (body.size() & 1) b.push_back(0);
}
// A "fmt " chunk body of the length (16 or more: zeros after the fields).
inline Bytes Fmt(int tag, int channels, int rate, int bits, int blockAlign = -1, int length = 16)
{
    Bytes f;
    Put16(f, (uint16_t)tag);
    Put16(f, (uint16_t)channels);
    Put32(f, (uint32_t)rate);
    const int align = blockAlign >= 0 ? blockAlign : channels * bits / 8;
    Put32(f, (uint32_t)(align * rate));
    Put16(f, (uint16_t)align);
    Put16(f, (uint16_t)bits);
    while ((int)f.size() < length) f.push_back(0);
    f.resize((size_t)length);
    return f;
}
// A WAVE_FORMAT_EXTENSIBLE "fmt " chunk body of 40 bytes whose sub-format is the standard GUID of the
// tag (PCM 1, float 3).
inline Bytes ExtensibleFmt(int subTag, int channels, int rate, int blockAlign, int bits, int validBits)
{
    Bytes f = Fmt(WAVE_FORMAT_EXTENSIBLE, channels, rate, bits, blockAlign, 18);
    f[16] = 22;
    Put16(f, (uint16_t)validBits);
    Put32(f, channels == 1 ? 4 : channels == 2 ? 3 : (1u << channels) - 1);  // speaker mask
    const uint8_t guid[16] = {(uint8_t)subTag, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
    f.insert(f.end(), guid, guid + 16);
    return f;
}
inline Bytes Riff(const Bytes &chunks, const char *id = "RIFF")
{
    Bytes b(id, id + 4);
    Put32(b, (uint32_t)(chunks.size() + 4));
    b.insert(b.end(), {'W', 'A', 'V', 'E'});
    b.insert(b.end(), chunks.begin(), chunks.end());
    return b;
}
// A WAVE of one "fmt " chunk and the data.
inline Bytes Wave(const Bytes &fmt, const Bytes &data)
{
    Bytes chunks;
    Chunk(chunks, "fmt ", fmt);
    Chunk(chunks, "data", data);
    return Riff(chunks);
}
// A "smpl" chunk body with one loop, of the length (60: the header and one loop record).
inline Bytes Smpl(uint32_t start, uint32_t end, size_t length = 60)
{
    Bytes s(36, 0);
    s[28] = 1;  // one loop
    Put32(s, 0);
    Put32(s, 0);
    Put32(s, start);
    Put32(s, end);
    Put32(s, 0);
    Put32(s, 0);
    s.resize(length);
    return s;
}
inline Bytes Samples16(std::initializer_list<int16_t> values)
{
    Bytes b;
    for (int16_t v : values) Put16(b, (uint16_t)v);
    return b;
}
inline Bytes Floats(std::initializer_list<float> values)
{
    Bytes b;
    for (float v : values) {
        uint32_t bits;
        memcpy(&bits, &v, 4);
        Put32(b, bits);
    }
    return b;
}

// How a sine is written: integer samples of 8 (unsigned) to 64 bits, or float of 32 or 64 bits.
struct SampleFormat {
    int bits;
    bool isFloat;
};

// One sample of value v (-1 to 1) in the format, little-endian.
inline void PutSample(Bytes &b, SampleFormat format, double v)
{
    if (format.isFloat && format.bits == 32) {
        const float f = (float)v;
        uint32_t bits;
        memcpy(&bits, &f, 4);
        Put32(b, bits);
    } else if (format.isFloat) {
        uint64_t bits;
        memcpy(&bits, &v, 8);
        for (int i = 0; i < 8; ++i) b.push_back((uint8_t)(bits >> (8 * i)));
    } else if (format.bits == 8) {
        b.push_back((uint8_t)(128 + std::lround(v * 127.0)));
    } else {
        const int bytes = format.bits / 8;
        // The value sits in the top bits of the container; below 32 bits as a whole integer.
        const double full = bytes >= 4 ? 2147483647.0 : (double)((1ll << (format.bits - 1)) - 1);
        const int64_t top = std::llround(v * full);
        const uint64_t sample = bytes > 4 ? (uint64_t)top << (8 * (bytes - 4)) : (uint64_t)top;
        for (int i = 0; i < bytes; ++i) b.push_back((uint8_t)(sample >> (8 * i)));
    }
}

// A WAVE of sines, one frequency a channel (0: silence), of the amplitude (full scale 1), plain or
// WAVE_FORMAT_EXTENSIBLE.
inline Bytes SineWaveFile(SampleFormat format, bool extensible, int rate, int frames,
                          const std::vector<double> &frequencies, double amplitude)
{
    const int channels = (int)frequencies.size(), align = channels * format.bits / 8;
    const int tag = format.isFloat ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
    Bytes data;
    for (int i = 0; i < frames; ++i)
        for (double f : frequencies) PutSample(data, format, amplitude * std::sin(2.0 * 3.14159265358979 * f * i / rate));
    return Wave(extensible ? ExtensibleFmt(tag, channels, rate, align, format.bits, format.bits)
                           : Fmt(tag, channels, rate, format.bits, align, format.isFloat ? 18 : 16),
                data);
}

inline Bytes ReadFixture(const char *name)
{
    std::ifstream file(std::string(QUVEL_TEST_DATA) + "/" + name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}
