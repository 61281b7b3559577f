// Long Ogg Vorbis and Opus streams made of a few short encoded packets: the packets of a short file
// repeated in a scrambled order with growing granule positions, so that a stream of an hour takes a
// few megabytes and a moment to make, and no stretch of it repeats another (a position off by whole
// packets shows in what is played). The sound tests and the music load benchmark use them.
#pragma once

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#ifndef OV_EXCLUDE_STATIC_CALLBACKS
#define OV_EXCLUDE_STATIC_CALLBACKS
#endif
#include <vorbis/vorbisfile.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace oggbytes {

using Bytes = std::vector<uint8_t>;

struct OggPackets {
    std::vector<Bytes> headers, audio;
};

// The packets of the first logical stream of a file, its first headerCount packets apart.
inline OggPackets ReadOggPackets(const Bytes &file, size_t headerCount)
{
    OggPackets out;
    ogg_sync_state sync;
    ogg_sync_init(&sync);
    char *buffer = ogg_sync_buffer(&sync, (long)file.size());
    memcpy(buffer, file.data(), file.size());
    ogg_sync_wrote(&sync, (long)file.size());
    ogg_stream_state stream;
    bool started = false;
    ogg_page page;
    ogg_packet packet;
    while (ogg_sync_pageout(&sync, &page) == 1) {
        if (!started) ogg_stream_init(&stream, ogg_page_serialno(&page));
        started = true;
        ogg_stream_pagein(&stream, &page);
        while (ogg_stream_packetout(&stream, &packet) == 1)
            (out.headers.size() < headerCount ? out.headers : out.audio)
                .push_back(Bytes(packet.packet, packet.packet + packet.bytes));
    }
    if (started) ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
    return out;
}

class OggWriter {
public:
    OggWriter() { ogg_stream_init(&stream, 0x51564C4D); }
    ~OggWriter() { ogg_stream_clear(&stream); }
    OggWriter(const OggWriter &) = delete;
    OggWriter &operator=(const OggWriter &) = delete;
    // A header packet ends its page.
    void Header(const Bytes &data) { Put(data, 0, false, true); }
    void Audio(const Bytes &data, int64_t granule, bool last) { Put(data, granule, last, last); }
    Bytes bytes;

private:
    void Put(const Bytes &data, int64_t granule, bool last, bool flush)
    {
        ogg_packet p = {};
        p.packet = (unsigned char *)data.data();
        p.bytes = (long)data.size();
        p.b_o_s = number == 0;
        p.e_o_s = last;
        p.granulepos = granule;
        p.packetno = number++;
        ogg_stream_packetin(&stream, &p);
        ogg_page page;
        while (flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) {
            bytes.insert(bytes.end(), page.header, page.header + page.header_len);
            bytes.insert(bytes.end(), page.body, page.body + page.body_len);
        }
    }
    ogg_stream_state stream;
    int64_t number = 0;
};

// Which of the pool's packets the k-th is.
inline size_t Pick(int64_t k, size_t pool) { return (size_t)(((uint64_t)k * 2654435761u >> 7) % pool); }

// A Vorbis stream's identification and setup headers and its packets of long blocks between long
// blocks, which may follow one another in any order.
struct VorbisSource {
    Bytes identification, setup;
    std::vector<Bytes> pool;
    int half = 0;  // the samples each packet adds
};

inline VorbisSource VorbisSourceOf(const OggPackets &packets)
{
    VorbisSource s;
    if (packets.headers.size() < 3) return s;
    vorbis_info info;
    vorbis_comment comment;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    for (size_t i = 0; i < 3; ++i) {
        ogg_packet p = {};
        p.packet = (unsigned char *)packets.headers[i].data();
        p.bytes = (long)packets.headers[i].size();
        p.b_o_s = i == 0;
        vorbis_synthesis_headerin(&info, &comment, &p);
    }
    const long longBlock = vorbis_info_blocksize(&info, 1);
    std::vector<long> sizes;
    for (const Bytes &a : packets.audio) {
        ogg_packet p = {};
        p.packet = (unsigned char *)a.data();
        p.bytes = (long)a.size();
        sizes.push_back(vorbis_packet_blocksize(&info, &p));
    }
    for (size_t i = 1; i + 1 < sizes.size(); ++i)
        if (sizes[i - 1] == longBlock && sizes[i] == longBlock && sizes[i + 1] == longBlock)
            s.pool.push_back(packets.audio[i]);
    s.identification = packets.headers[0];
    s.setup = packets.headers[2];
    s.half = (int)(longBlock / 2);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return s;
}

// Ogg Vorbis of that many samples (the source's channels and rate), with the comments given.
inline Bytes LongVorbis(const VorbisSource &source, int64_t samples, const std::vector<std::string> &comments = {})
{
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    for (const std::string &c : comments) vorbis_comment_add(&comment, c.c_str());
    ogg_packet header;
    vorbis_commentheader_out(&comment, &header);
    OggWriter writer;
    writer.Header(source.identification);
    writer.Header(Bytes(header.packet, header.packet + header.bytes));
    writer.Header(source.setup);
    ogg_packet_clear(&header);
    vorbis_comment_clear(&comment);
    if (source.pool.empty() || source.half <= 0) return writer.bytes;
    // The first packet gives no samples; the last page's granule cuts the last packet short.
    const int64_t count = (samples + source.half - 1) / source.half + 1;
    for (int64_t k = 0; k < count; ++k)
        writer.Audio(source.pool[Pick(k, source.pool.size())], k == count - 1 ? samples : k * source.half,
                     k == count - 1);
    return writer.bytes;
}

// Ogg Opus of that many samples from an Opus file's headers and packets of 20 ms.
inline Bytes LongOpus(const OggPackets &source, int64_t samples)
{
    if (source.headers.size() < 2 || source.audio.size() < 5) return Bytes();
    const int frame = 960, preSkip = source.headers[0][10] | source.headers[0][11] << 8;
    // Past the first packets and short of the last, which may be cut.
    const std::vector<Bytes> pool(source.audio.begin() + 2, source.audio.end() - 2);
    OggWriter writer;
    writer.Header(source.headers[0]);
    writer.Header(source.headers[1]);
    const int64_t count = (samples + preSkip + frame - 1) / frame;
    for (int64_t k = 0; k < count; ++k)
        writer.Audio(pool[Pick(k, pool.size())], k == count - 1 ? samples + preSkip : (k + 1) * frame, k == count - 1);
    return writer.bytes;
}

// vorbisfile's reads over bytes in memory: ov_open_callbacks(&cursor, &file, nullptr, 0, CursorCalls()).
struct Cursor {
    const Bytes *bytes;
    size_t at;
};

inline ov_callbacks CursorCalls()
{
    return {[](void *buffer, size_t size, size_t count, void *source) -> size_t {
                Cursor &c = *(Cursor *)source;
                size_t bytes = size * count;
                if (bytes > c.bytes->size() - c.at) bytes = c.bytes->size() - c.at;
                memcpy(buffer, c.bytes->data() + c.at, bytes);
                c.at += bytes;
                return size ? bytes / size : 0;
            },
            [](void *source, ogg_int64_t offset, int origin) -> int {
                Cursor &c = *(Cursor *)source;
                const int64_t size = (int64_t)c.bytes->size();
                int64_t to = (origin == SEEK_SET ? 0 : origin == SEEK_CUR ? (int64_t)c.at : size) + offset;
                c.at = (size_t)(to < 0 ? 0 : to > size ? size : to);
                return 0;
            },
            nullptr, [](void *source) -> long { return (long)((Cursor *)source)->at; }};
}

}  // namespace oggbytes
