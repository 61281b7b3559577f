// Sound decoding: 60 s of Ogg Vorbis and of Ogg Opus decoded through the library's converters, beside
// vorbisfile and opusfile called directly on the same bytes with the same 4 KiB reads. The inputs are
// encoded here at start-up (libvorbisenc, libopus), so the program needs no files.
#define BENCHMARK_STATIC_DEFINE
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <vector>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <ogg/ogg.h>
#include <opus.h>
#include <opusfile.h>
#include <vorbis/vorbisenc.h>
#include <vorbis/vorbisfile.h>

#include "QvMemory.h"
#include "QvSoundConvert.h"

namespace {

// Sets the length of both inputs: 44100 * 60 = 2,646,000 samples per channel for Vorbis, and 48000
// * 60 / 960 = 3000 packets for Opus.
constexpr int kSeconds = 60;

// Two tones and a little noise, so that the encoders have something to code.
float Signal(int channel, int64_t i, int rate)
{
    const double t = (double)i / rate;
    // Channel 0 carries 220 Hz and channel 1 330 Hz, with 1375 Hz in both. The noise term comes
    // from the sample index alone, so each run encodes the same signal; % 200 - 100 gives -100 to
    // 99, hence at most 0.01. The sum stays within 0.51 and cannot clip.
    return (float)(0.3 * std::sin(2 * 3.14159265 * (220.0 + 110.0 * channel) * t) +
                   0.2 * std::sin(2 * 3.14159265 * 1375.0 * t) + 0.01 * (((i * 2654435761u) >> 16) % 200 - 100) / 100.0);
}

// libogg keeps header and body in separate buffers that belong to the stream, so both are copied
// out, in this order, before the stream is used again.
void AppendPage(std::vector<uint8_t> &out, const ogg_page &page)
{
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

std::vector<uint8_t> EncodeVorbis()
{
    const int rate = 44100;
    vorbis_info info;
    vorbis_info_init(&info);
    vorbis_encode_init_vbr(&info, 2, rate, 0.4f);
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_block block;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 1);
    ogg_packet header, headerComment, headerCode;
    vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &headerComment);
    ogg_stream_packetin(&stream, &headerCode);
    std::vector<uint8_t> out;
    // Flushing, unlike pageout, emits a page even when it is not full, so the three header packets
    // are all out and audio starts on a fresh page, as Vorbis in Ogg requires.
    ogg_page page;
    while (ogg_stream_flush(&stream, &page)) AppendPage(out, page);
    const int64_t total = (int64_t)rate * kSeconds;
    // The last block is short: after 2583 full blocks 1008 samples remain. The next pass gets
    // count = -16, which marks the end.
    for (int64_t at = 0;; at += 1024) {
        const int count = (int)(total - at < 1024 ? total - at : 1024);
        // Writing 0 samples tells libvorbis that the signal has ended, so that it can release its
        // last blocks and mark the final packet.
        if (count <= 0) vorbis_analysis_wrote(&dsp, 0);
        else {
            float **buffer = vorbis_analysis_buffer(&dsp, count);
            for (int i = 0; i < count; ++i)
                for (int c = 0; c < 2; ++c) buffer[c][i] = Signal(c, at + i, rate);
            vorbis_analysis_wrote(&dsp, count);
        }
        // One write may yield no block or several, so all that are ready are drained. With a null
        // packet the analysis leaves its result in the block, and the bitrate manager hands out
        // the packets.
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page)) AppendPage(out, page);
            }
        }
        // The exit comes after the drain, because the end mark itself releases blocks that still
        // have to be written.
        if (count <= 0) break;
    }
    while (ogg_stream_flush(&stream, &page)) AppendPage(out, page);
    // The block and the DSP state refer to the info, so the info is cleared last.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

std::vector<uint8_t> EncodeOpus()
{
    const int rate = 48000, frame = 960;
    int error = 0;
    OpusEncoder *encoder = opus_encoder_create(rate, 2, OPUS_APPLICATION_AUDIO, &error);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 2);
    // libopus produces only audio packets, so the two header packets that Ogg Opus needs are laid
    // out by hand here.
    unsigned char head[19] = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 2, 0x38, 1, 0x80, 0xBB, 0, 0, 0, 0, 0};
    const unsigned char tags[] = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 5, 0, 0, 0, 'Q', 'u', 'v', 'e', 'l', 0, 0, 0, 0};
    ogg_packet packet = {};
    packet.packet = head;
    packet.bytes = sizeof head;
    packet.b_o_s = 1;
    ogg_stream_packetin(&stream, &packet);
    // Resetting the packet also drops b_o_s, which may stand on the first packet only.
    packet = ogg_packet();
    packet.packet = (unsigned char *)tags;
    packet.bytes = sizeof tags;
    packet.packetno = 1;
    ogg_stream_packetin(&stream, &packet);
    std::vector<uint8_t> out;
    ogg_page page;
    while (ogg_stream_flush(&stream, &page)) AppendPage(out, page);
    const int64_t frames = (int64_t)rate * kSeconds / frame;
    std::vector<float> pcm(frame * 2);
    unsigned char coded[4000];
    for (int64_t f = 0; f < frames; ++f) {
        // The samples are interleaved, and f * frame + i carries the signal on across packets
        // without a jump.
        for (int i = 0; i < frame; ++i)
            for (int c = 0; c < 2; ++c) pcm[2 * i + c] = Signal(c, f * frame + i, rate);
        packet = ogg_packet();
        packet.bytes = opus_encode_float(encoder, pcm.data(), frame, coded, sizeof coded);
        // coded can be reused for each packet because ogg_stream_packetin copies the bytes.
        packet.packet = coded;
        packet.granulepos = 312 + (f + 1) * frame;  // the encoder's pre-skip is 312 samples
        packet.packetno = 2 + f;
        packet.e_o_s = f == frames - 1;
        ogg_stream_packetin(&stream, &packet);
        while (ogg_stream_pageout(&stream, &page)) AppendPage(out, page);
    }
    while (ogg_stream_flush(&stream, &page)) AppendPage(out, page);
    ogg_stream_clear(&stream);
    opus_encoder_destroy(encoder);
    return out;
}

const std::vector<uint8_t> &VorbisInput()
{
    // Encoding runs once, at the first call, which the benchmarks make before their timed loops;
    // later calls return the same bytes.
    static const std::vector<uint8_t> bytes = EncodeVorbis();
    return bytes;
}

const std::vector<uint8_t> &OpusInput()
{
    static const std::vector<uint8_t> bytes = EncodeOpus();
    return bytes;
}

// A running library's heaps are warm: a small and a large block stay alive across the passes, so
// neither heap hands its system memory back when a pass frees its last block and asks for it again
// at the next (the C runtime's heap, which the references use, keeps its memory as well).
void ThroughLibrary(benchmark::State &state, const std::vector<uint8_t> &input)
{
    int64_t decoded = 0;
    std::vector<uint8_t> out;
    void *warm = QV_ALLOC(QV_MEMORY_SMALL_LIMIT + 1);
    void *warmSmall = QV_ALLOC(16);
    for (auto _ : state) {
        // Stream and decoder are made anew in each pass, so opening and closing them counts in the
        // time, as it does in the direct benchmarks.
        STREAM_DATA stream = {*File_GetMemoryStreamFunctions(), (uintptr_t)MemStream_Open(input.data(), input.size())};
        SOUND_CONVERT_STATE decoder = {};
        if (SoundConvert_Setup(&decoder, &stream, 0, 2, 0) < 0) {
            state.SkipWithError("the converter refused the input");
            break;
        }
        // Into one output buffer kept across passes, as the direct decoding does.
        out.resize((size_t)SoundConvert_GetOutputSize(&decoder));
        decoded = SoundConvert_Read(&decoder, out.data(), (int64_t)out.size());
        benchmark::DoNotOptimize(out.data());
        SoundConvert_Terminate(&decoder);
        MemStream_Close(stream.handle);
    }
    QV_FREE(warmSmall);
    QV_FREE(warm);
    state.counters["bytes"] = (double)decoded;
}

// vorbisfile's reads over a plain memory block.
struct MemoryReader {
    const uint8_t *data;
    // at stays between 0 and size: reads are capped and seeks checked, so size - at cannot wrap
    // round.
    size_t size, at;
};
size_t ReaderRead(void *buffer, size_t size, size_t count, void *source)
{
    MemoryReader *r = (MemoryReader *)source;
    size_t bytes = size * count;
    // A read past the end is cut short: with size 1000 and at 900, a request for 200 bytes gives
    // 100, and the next gives 0, which vorbisfile takes as the end.
    if (bytes > r->size - r->at) bytes = r->size - r->at;
    memcpy(buffer, r->data + r->at, bytes);
    r->at += bytes;
    return size ? bytes / size : 0;
}
int ReaderSeek(void *source, ogg_int64_t offset, int origin)
{
    MemoryReader *r = (MemoryReader *)source;
    // Origins 0, 1 and 2 are SEEK_SET, SEEK_CUR and SEEK_END. Seeking to exactly size is allowed,
    // since vorbisfile goes there to learn the length; a refused seek leaves the position alone.
    const int64_t base = origin == 0 ? 0 : origin == 1 ? (int64_t)r->at : (int64_t)r->size;
    if (base + offset < 0 || base + offset > (int64_t)r->size) return -1;
    r->at = (size_t)(base + offset);
    return 0;
}
long ReaderTell(void *source) { return (long)((MemoryReader *)source)->at; }

void VorbisDirect(benchmark::State &state)
{
    const std::vector<uint8_t> &input = VorbisInput();
    std::vector<uint8_t> out;
    for (auto _ : state) {
        OggVorbis_File file;
        MemoryReader reader = {input.data(), input.size(), 0};
        // The close callback is null because the reader only borrows the bytes, which outlive
        // every pass.
        const ov_callbacks callbacks = {ReaderRead, ReaderSeek, nullptr, ReaderTell};
        ov_open_callbacks(&reader, &file, nullptr, 0, callbacks);
        // Samples per channel times 4: two channels of 2 bytes each.
        out.resize((size_t)ov_pcm_total(&file, -1) * 4);
        size_t at = 0;
        int section = 0;
        long got;
        // ov_read may return fewer bytes than asked, hence the loop; 0, 2, 1 select little-endian,
        // 16-bit, signed output. The end (0) and errors (negative) both stop it.
        while (at < out.size() &&
               (got = ov_read(&file, (char *)out.data() + at, (int)std::min<size_t>(4096, out.size() - at), 0, 2, 1, &section)) > 0)
            at += (size_t)got;
        benchmark::DoNotOptimize(out.data());
        ov_clear(&file);
        state.counters["bytes"] = (double)at;
    }
}

void OpusDirect(benchmark::State &state)
{
    const std::vector<uint8_t> &input = OpusInput();
    std::vector<opus_int16> out;
    for (auto _ : state) {
        int error = 0;
        OggOpusFile *file = op_open_memory(input.data(), input.size(), &error);
        out.resize((size_t)op_pcm_total(file, -1) * 2);
        size_t at = 0;
        int got;
        // op_read takes its room in values over both channels but returns samples per channel:
        // 1024 values hold at most 512 samples, so at advances by twice the result.
        while (at < out.size() && (got = op_read(file, out.data() + at, (int)std::min<size_t>(1024, out.size() - at), nullptr)) > 0)
            at += (size_t)got * 2;
        benchmark::DoNotOptimize(out.data());
        op_free(file);
        // at counts 16-bit values here, so it is doubled to give bytes like the other benchmarks.
        state.counters["bytes"] = (double)at * 2;
    }
}

void VorbisThroughLibrary(benchmark::State &state) { ThroughLibrary(state, VorbisInput()); }
void OpusThroughLibrary(benchmark::State &state) { ThroughLibrary(state, OpusInput()); }

}  // namespace

BENCHMARK(VorbisThroughLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(VorbisDirect)->Unit(benchmark::kMillisecond);
BENCHMARK(OpusThroughLibrary)->Unit(benchmark::kMillisecond);
BENCHMARK(OpusDirect)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
