// Movie files that no platform player can play and that the system's players have now and then taken
// up and never finished (a source left so crashed the game as it ended): AVI and MP4 / MOV files cut
// or damaged where a player looks first. Each comes with the line its refusal writes.
#pragma once

#include "AviFixture.h"
#include "Mp4Fixture.h"

#include <cstdint>
#include <cstring>
#include <vector>

struct DamagedMovie {
    const char *name;
    const wchar_t *file;  // the name it is written under
    std::vector<uint8_t> bytes;
    const wchar_t *line;  // its refusal's log line, up to the path
};

// Where the data list ("LIST" size "movi") of an AVI file begins.
inline size_t AviDataList(const std::vector<uint8_t> &movie)
{
    for (size_t at = 12; at + 12 <= movie.size(); ++at)
        if (std::memcmp(&movie[at], "LIST", 4) == 0 && std::memcmp(&movie[at + 8], "movi", 4) == 0) return at;
    return 0;
}

inline void PutLittle32(std::vector<uint8_t> &bytes, size_t at, uint32_t value)
{
    for (int k = 0; k < 4; ++k) bytes[at + k] = (uint8_t)(value >> (8 * k));
}

// The movie without its index: the data list is its last chunk.
inline std::vector<uint8_t> AviWithoutIndex(std::vector<uint8_t> movie)
{
    const size_t data = AviDataList(movie);
    const uint32_t dataBytes = (uint32_t)movie[data + 4] | (uint32_t)movie[data + 5] << 8 |
                               (uint32_t)movie[data + 6] << 16 | (uint32_t)movie[data + 7] << 24;
    movie.resize(data + 8 + dataBytes);
    PutLittle32(movie, 4, (uint32_t)movie.size() - 8);
    return movie;
}

inline std::vector<DamagedMovie> DamagedMovies()
{
    AviSpec voiced;
    voiced.sound = true;
    const std::vector<uint8_t> avi = MakeAviMovie(voiced);
    const size_t data = AviDataList(avi);
    std::vector<DamagedMovie> movies;
    const wchar_t *stopped = L"AVI ムービーのヘッダーが途中で終わっているかデータがありません : ";
    const wchar_t *noStreams = L"AVI ムービーのヘッダーにストリームリストがありません : ";
    const wchar_t *noChunks = L"AVI ムービーのデータがストリームのチャンクで始まっていません : ";
    const wchar_t *noMoov = L"MP4 / MOV ムービーに完全な moov ボックスがありません : ";

    movies.push_back({"an AVI cut where its data list begins", L"header.avi",
                      std::vector<uint8_t>(avi.begin(), avi.begin() + (ptrdiff_t)data), stopped});
    {
        // The header list holds the main header alone, which counts no stream.
        std::vector<uint8_t> bytes(avi.begin(), avi.begin() + 12);
        const size_t list = bytes.size();
        bytes.insert(bytes.end(), avi.begin() + 12, avi.begin() + 12 + 12 + 64);  // "LIST" size "hdrl", "avih" 56
        PutLittle32(bytes, list + 4, 4 + 64);
        PutLittle32(bytes, list + 12 + 8 + 24, 0);
        bytes.insert(bytes.end(), avi.begin() + (ptrdiff_t)data, avi.end());
        PutLittle32(bytes, 4, (uint32_t)bytes.size() - 8);
        movies.push_back({"an AVI whose header list holds no stream list", L"nostreams.avi", bytes, noStreams});
    }
    {
        // Noise from the data list's first chunk on, and no index to go by.
        std::vector<uint8_t> bytes = AviWithoutIndex(avi);
        uint32_t noise = 12345;
        for (size_t at = data + 12; at < bytes.size(); ++at) {
            noise = noise * 1103515245u + 12345u;
            bytes[at] = (uint8_t)(noise >> 16);
        }
        movies.push_back({"an AVI whose data list holds noise and no index follows", L"noise.avi", bytes, noChunks});
    }

    Mp4Spec dataFirst;
    dataFirst.moovFirst = false;
    const std::vector<uint8_t> mp4 = MakeMp4Movie(), recorded = MakeMp4Movie(dataFirst);
    const size_t moov = Mp4BoxAt(mp4, "moov"), moovLast = Mp4BoxAt(recorded, "moov");
    auto cut = [](const std::vector<uint8_t> &bytes, size_t size) {
        return std::vector<uint8_t>(bytes.begin(), bytes.begin() + (ptrdiff_t)size);
    };
    movies.push_back({"an MP4 of its type box alone", L"typeonly.mp4", cut(mp4, moov), noMoov});
    movies.push_back({"an MP4 of its type and data boxes", L"nomoov.mp4", cut(recorded, moovLast), noMoov});
    movies.push_back({"an MP4 recording cut inside its data", L"recording.mp4", cut(recorded, moovLast - 5000), noMoov});
    movies.push_back({"an MP4 whose moov box is cut short", L"moovcut.mp4", cut(mp4, moov + 300), noMoov});
    {
        Mp4Spec quickTime = dataFirst;
        quickTime.quickTime = true;
        const std::vector<uint8_t> mov = MakeMp4Movie(quickTime);
        movies.push_back({"a MOV whose moov box after its data is cut short", L"moovcut.mov",
                          cut(mov, Mp4BoxAt(mov, "moov") + 200), noMoov});
    }
    {
        // Its writer never came back to give the size: the box was left to run to the end.
        Mp4Spec unfinished = dataFirst;
        unfinished.quickTime = true;
        unfinished.lastToEnd = true;
        movies.push_back({"a MOV whose moov box, its last, was left at size 0", L"moovzero.mov",
                          MakeMp4Movie(unfinished), noMoov});
    }
    {
        // A walk that added this size would wrap round and land 8 bytes before the box.
        Mp4Spec large = dataFirst;
        large.largeData = true;
        std::vector<uint8_t> bytes = MakeMp4Movie(large);
        const size_t box = Mp4BoxAt(bytes, "mdat");
        PutBig32(bytes, box + 8, 0xFFFFFFFF);
        PutBig32(bytes, box + 12, 0xFFFFFFF8);
        movies.push_back({"an MP4 whose data box's 64-bit size is 8 bytes short of 2^64", L"wrapping.mp4", bytes, noMoov});
    }
    {
        std::vector<uint8_t> bytes = recorded;
        PutBig32(bytes, Mp4BoxAt(bytes, "mdat"), 4);
        movies.push_back({"an MP4 whose data box's size cannot hold its header", L"tiny.mp4", bytes, noMoov});
    }
    return movies;
}
