// Theora movies whose headers lie, loaded the way a game loads them: a movie without frames is refused
// at once, and what the Theora reader refuses no platform player is given.
// The system-function table comes before the test helpers, whose WriteFile overloads the system's.
#include "Windows/QvWinAPI.h"

#include "../Graphs/GraphTestSupport.h"

#include "MovieFixture.h"

#include <strmif.h>

#include <string>

namespace {

// The offsets of an Ogg stream's pages, read from their headers.
std::vector<size_t> PageOffsets(const std::vector<uint8_t> &stream)
{
    std::vector<size_t> offsets;
    for (size_t at = 0; at + 27 <= stream.size() && std::memcmp(&stream[at], "OggS", 4) == 0;) {
        offsets.push_back(at);
        size_t body = 0;
        for (int s = 0; s < stream[at + 26]; ++s) body += stream[at + 27 + s];
        at += 27 + stream[at + 26] + body;
    }
    return offsets;
}

// The page at the offset, over the stream's bytes.
ogg_page PageAt(const std::vector<uint8_t> &stream, size_t at)
{
    ogg_page page;
    page.header = const_cast<uint8_t *>(stream.data()) + at;
    page.header_len = 27 + stream[at + 26];
    page.body = page.header + page.header_len;
    page.body_len = 0;
    for (int s = 0; s < stream[at + 26]; ++s) page.body_len += stream[at + 27 + s];
    return page;
}

// Sums the page at the offset again after its bytes were changed.
void ResumPage(std::vector<uint8_t> &stream, size_t at)
{
    ogg_page page = PageAt(stream, at);
    ogg_page_checksum_set(&page);
}

// The bytes up to the end of the page that ends the three Theora headers.
size_t HeaderBytes(const std::vector<uint8_t> &movie)
{
    ogg_page first = PageAt(movie, 0);
    ogg_stream_state stream;
    ogg_stream_init(&stream, ogg_page_serialno(&first));
    size_t end = 0;
    int packets = 0;
    for (const size_t at : PageOffsets(movie)) {
        ogg_page page = PageAt(movie, at);
        ogg_stream_pagein(&stream, &page);
        ogg_packet packet;
        while (ogg_stream_packetout(&stream, &packet) == 1) ++packets;
        end = at + page.header_len + page.body_len;
        if (packets >= 3) break;
    }
    ogg_stream_clear(&stream);
    return packets >= 3 ? end : 0;
}

// A beginning-of-stream page of another track whose packet starts a Vorbis identification header.
std::vector<uint8_t> VorbisFirstPage()
{
    uint8_t identification[30] = {0x01, 'v', 'o', 'r', 'b', 'i', 's', 0, 0, 0, 0, 1, 0x44, 0xAC, 0, 0};
    identification[28] = 0xB8;
    identification[29] = 1;
    ogg_stream_state stream;
    ogg_stream_init(&stream, 0x0B0E);
    ogg_packet packet = {identification, (long)sizeof identification, 1, 0, 0, 0};
    ogg_stream_packetin(&stream, &packet);
    ogg_page page;
    std::vector<uint8_t> out;
    while (ogg_stream_flush(&stream, &page)) {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    }
    ogg_stream_clear(&stream);
    return out;
}

// Counts the platform players' first calls (a Media Foundation reader, a DirectShow graph), passing
// them on to the system's; the entries come back with the object.
class PlatformPlayerCalls {
public:
    PlatformPlayerCalls() : reader(WinAPI.MFCreateSourceReaderFromURL), create(WinAPI.CoCreateInstance)
    {
        Count() = 0;
        RealReader() = reader;
        RealCreate() = create;
        if (reader) WinAPI.MFCreateSourceReaderFromURL = CountedReader;
        WinAPI.CoCreateInstance = CountedCreate;
    }
    ~PlatformPlayerCalls()
    {
        WinAPI.MFCreateSourceReaderFromURL = reader;
        WinAPI.CoCreateInstance = create;
    }
    static int &Count()
    {
        static int count;
        return count;
    }

private:
    static decltype(WinAPI.MFCreateSourceReaderFromURL) &RealReader()
    {
        static decltype(WinAPI.MFCreateSourceReaderFromURL) function;
        return function;
    }
    static decltype(WinAPI.CoCreateInstance) &RealCreate()
    {
        static decltype(WinAPI.CoCreateInstance) function;
        return function;
    }
    static HRESULT WINAPI CountedReader(LPCWSTR url, IMFAttributes *attributes, IMFSourceReader **out)
    {
        ++Count();
        return RealReader()(url, attributes, out);
    }
    static HRESULT WINAPI CountedCreate(REFCLSID id, LPUNKNOWN outer, DWORD context, REFIID iid, LPVOID *out)
    {
        if (IsEqualGUID(iid, __uuidof(IGraphBuilder))) ++Count();
        return RealCreate()(id, outer, context, iid, out);
    }
    decltype(WinAPI.MFCreateSourceReaderFromURL) reader;
    decltype(WinAPI.CoCreateInstance) create;
};

// What one load of a movie that must be refused did.
struct Refusal {
    int result;
    int elapsedMs;
    unsigned peakGrowth;  // the most the library's memory grew by while it loaded
    int platformCalls;
    std::wstring log;
};

Refusal LoadRefused(const std::vector<uint8_t> &movie, bool fromFile)
{
    if (fromFile) WriteFile(L"lying.ogv", movie);
    RestartLog();
    PlatformPlayerCalls calls;
    const unsigned before = Memory_GetTotalSize();
    Memory_ResetPeakTotalSize();
    const int start = GetMillisecondCount();
    Refusal refusal;
    refusal.result = fromFile ? LoadGraph(L"lying.ogv") : LoadGraphFromMemImage(movie.data(), (int)movie.size());
    refusal.elapsedMs = GetMillisecondCount() - start;
    refusal.peakGrowth = Memory_GetPeakTotalSize() - before;
    refusal.platformCalls = PlatformPlayerCalls::Count();
    refusal.log = ReadLogText();
    if (refusal.result >= 0) DeleteGraphHandle(refusal.result);
    if (fromFile) DeleteFileW(L"lying.ogv");
    return refusal;
}

} // namespace

using HostileMovies = LibraryGraphs;

TEST_F(HostileMovies, AMovieWithoutFramesIsRefusedAtOnceAndNoPlatformPlayerIsAsked)
{
    const std::vector<uint8_t> movie = MakeTheoraMovie(MovieSpec{64, 48, 6, 30, 3, 2});
    const size_t headers = HeaderBytes(movie);
    ASSERT_GT(headers, 0u);
    ASSERT_LT(headers, movie.size());
    const std::vector<uint8_t> headersOnly(movie.begin(), movie.begin() + (ptrdiff_t)headers);
    std::vector<uint8_t> otherSerial = movie;
    for (const size_t at : PageOffsets(otherSerial)) {
        if (at < headers) continue;
        otherSerial[at + 14] ^= 0x5A;
        ResumPage(otherSerial, at);
    }
    // A muxer may open the file with the sound's page; the Theora track's comes second.
    std::vector<uint8_t> vorbisFirst = VorbisFirstPage();
    vorbisFirst.insert(vorbisFirst.end(), headersOnly.begin(), headersOnly.end());

    const struct {
        const char *name;
        const std::vector<uint8_t> *bytes;
    } cases[] = {{"cut after the headers", &headersOnly},
                 {"data pages of another serial", &otherSerial},
                 {"headers after a Vorbis track's first page", &vorbisFirst}};
    for (const auto &c : cases) {
        for (const bool fromFile : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (fromFile ? ", from a file" : ", from memory"));
            const Refusal refusal = LoadRefused(*c.bytes, fromFile);
            EXPECT_EQ(-1, refusal.result);
            EXPECT_NE(std::wstring::npos, refusal.log.find(L"Theora ムービーにフレームがありません"));
            EXPECT_NE(std::wstring::npos, refusal.log.find(L"ムービーファイルオープン処理時に失敗しました"));
            EXPECT_EQ(std::wstring::npos, refusal.log.find(L"ムービーファイルオープン処理時にエラーが発生しました"));
            EXPECT_EQ(0, refusal.platformCalls);
            EXPECT_LT(refusal.elapsedMs, 2000) << "no platform player's wait";
        }
    }
}
