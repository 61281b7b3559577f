// Small Ogg Theora movies made in code: every frame one flat colour given in Y, Cb, Cr, so that the
// expected RGB of a decoded frame follows from the colour conversion alone.
#pragma once

#include <ogg/ogg.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

struct FlatYuv {
    uint8_t y, u, v;
};

// The colour of data frame i of the test movies: luma and chroma both step, so neighbours differ.
inline FlatYuv MovieFrameColor(int i) { return FlatYuv{(uint8_t)(40 + 13 * (i % 12)), (uint8_t)(90 + 7 * (i % 9)), (uint8_t)(170 - 6 * (i % 10))}; }

// 0x00RRGGBB of a flat colour by the video-range conversion, worked out in double precision.
inline uint32_t ExpectedRgb(FlatYuv c)
{
    auto clamp = [](double v) { return v < 0 ? 0u : v > 255 ? 255u : (uint32_t)(v + 0.5); };
    const double y = 1.164 * (c.y - 16), u = c.u - 128.0, v = c.v - 128.0;
    return clamp(y + 1.596 * v) << 16 | clamp(y - 0.391 * u - 0.813 * v) << 8 | clamp(y + 2.018 * u);
}

// True when every channel of two 0x00RRGGBB colours lies within the loss of coding and rounding.
inline bool CloseRgb(uint32_t a, uint32_t b)
{
    for (int shift = 0; shift <= 16; shift += 8) {
        const int d = (int)(a >> shift & 0xFF) - (int)(b >> shift & 0xFF);
        if (d > 4 || d < -4) return false;
    }
    return true;
}

struct MovieSpec {
    int width = 64, height = 48;
    int frames = 10;
    int fps = 30;
    int keyframeEvery = 4;
    int framesPerPage = 3;
    int soundMs = 0;  // above 0: a Vorbis track of that much quiet tone beside the pictures
};

// The pages of a Vorbis track of ms milliseconds of a quiet 440 Hz tone (mono, 22,050 Hz): its
// identification page, then its other headers' pages, then its data pages.
struct VorbisTrackPages {
    std::vector<uint8_t> first, headers, data;
};

inline VorbisTrackPages MakeVorbisTrack(int ms)
{
    VorbisTrackPages pages;
    auto append = [](std::vector<uint8_t> &to, const ogg_page &page) {
        to.insert(to.end(), page.header, page.header + page.header_len);
        to.insert(to.end(), page.body, page.body + page.body_len);
    };
    vorbis_info info;
    vorbis_info_init(&info);
    vorbis_encode_init_vbr(&info, 1, 22050, 0.1f);
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 0x50B0);
    ogg_packet id, commentPacket, codebooks;
    vorbis_analysis_headerout(&dsp, &comment, &id, &commentPacket, &codebooks);
    ogg_page page;
    ogg_stream_packetin(&stream, &id);
    while (ogg_stream_flush(&stream, &page)) append(pages.first, page);
    ogg_stream_packetin(&stream, &commentPacket);
    ogg_stream_packetin(&stream, &codebooks);
    while (ogg_stream_flush(&stream, &page)) append(pages.headers, page);

    const int samples = 22050 * ms / 1000;
    float **buffer = vorbis_analysis_buffer(&dsp, samples);
    for (int i = 0; i < samples; ++i) buffer[0][i] = 0.1f * (float)std::sin(i * 2 * 3.14159265 * 440 / 22050);
    vorbis_analysis_wrote(&dsp, samples);
    vorbis_analysis_wrote(&dsp, 0);
    ogg_packet packet;
    while (vorbis_analysis_blockout(&dsp, &block) == 1) {
        vorbis_analysis(&block, nullptr);
        vorbis_bitrate_addblock(&block);
        while (vorbis_bitrate_flushpacket(&dsp, &packet)) ogg_stream_packetin(&stream, &packet);
    }
    while (ogg_stream_flush(&stream, &page)) append(pages.data, page);
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return pages;
}

// An Ogg Theora stream of spec.frames flat frames (MovieFrameColor).
inline std::vector<uint8_t> MakeTheoraMovie(const MovieSpec &spec = MovieSpec())
{
    std::vector<uint8_t> out;
    auto append = [&](const ogg_page &page) {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    };
    th_info info;
    th_info_init(&info);
    info.frame_width = (ogg_uint32_t)((spec.width + 15) & ~15);
    info.frame_height = (ogg_uint32_t)((spec.height + 15) & ~15);
    info.pic_width = (ogg_uint32_t)spec.width;
    info.pic_height = (ogg_uint32_t)spec.height;
    info.fps_numerator = (ogg_uint32_t)spec.fps;
    info.fps_denominator = 1;
    info.aspect_numerator = info.aspect_denominator = 1;
    info.pixel_fmt = TH_PF_420;
    info.quality = 63;
    th_enc_ctx *encoder = th_encode_alloc(&info);
    int keyframeEvery = spec.keyframeEvery;
    th_encode_ctl(encoder, TH_ENCCTL_SET_KEYFRAME_FREQUENCY_FORCE, &keyframeEvery, sizeof(keyframeEvery));
    ogg_stream_state stream;
    ogg_stream_init(&stream, 0x5A17);
    th_comment comment;
    th_comment_init(&comment);
    ogg_packet packet;
    ogg_page page;
    bool first = true;
    // Every track's first page comes before any other page: the sound's after the pictures' one.
    const VorbisTrackPages sound = spec.soundMs > 0 ? MakeVorbisTrack(spec.soundMs) : VorbisTrackPages{};
    while (th_encode_flushheader(encoder, &comment, &packet) > 0) {
        ogg_stream_packetin(&stream, &packet);
        if (first) {
            while (ogg_stream_flush(&stream, &page)) append(page);  // the identification header alone
            out.insert(out.end(), sound.first.begin(), sound.first.end());
        }
        first = false;
    }
    while (ogg_stream_flush(&stream, &page)) append(page);
    out.insert(out.end(), sound.headers.begin(), sound.headers.end());
    out.insert(out.end(), sound.data.begin(), sound.data.end());

    const int w = (int)info.frame_width, h = (int)info.frame_height;
    std::vector<uint8_t> luma((size_t)w * h), cb((size_t)w * h / 4), cr((size_t)w * h / 4);
    for (int i = 0; i < spec.frames; ++i) {
        const FlatYuv c = MovieFrameColor(i);
        std::memset(luma.data(), c.y, luma.size());
        std::memset(cb.data(), c.u, cb.size());
        std::memset(cr.data(), c.v, cr.size());
        th_ycbcr_buffer planes = {{w, h, w, luma.data()}, {w / 2, h / 2, w / 2, cb.data()}, {w / 2, h / 2, w / 2, cr.data()}};
        th_encode_ycbcr_in(encoder, planes);
        while (th_encode_packetout(encoder, i == spec.frames - 1, &packet) > 0) ogg_stream_packetin(&stream, &packet);
        if ((i + 1) % spec.framesPerPage == 0)
            while (ogg_stream_flush(&stream, &page)) append(page);
    }
    while (ogg_stream_flush(&stream, &page)) append(page);
    ogg_stream_clear(&stream);
    th_comment_clear(&comment);
    th_encode_free(encoder);
    th_info_clear(&info);
    return out;
}
