// Packed data and archives: the library's LZ decoder against zlib's inflate on the same text (the
// library's own sources, packed by QvPack at build time), and reading a 64 MiB file through a QVA
// archive (stored unpacked, with the default key, whose bytes are unscrambled as they are read, and
// without a key) against reading it as a plain file, all through the library's file-access table.
#define BENCHMARK_STATIC_DEFINE  // the benchmark library is linked statically
#include <benchmark/benchmark.h>

#include <windows.h>
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "QvArchive_.h"
#include "QvFile.h"

extern char kBenchCorpus[];
extern const unsigned int kBenchCorpusSize;

namespace {

struct Corpus {
    std::vector<uint8_t> lz;      // one LZ block, as QvPack wrote it
    std::vector<uint8_t> text;    // what it decodes to
    std::vector<uint8_t> zlib;    // the same text, compress2 at the default level
};

const Corpus &GetCorpus()
{
    static const Corpus corpus = [] {
        Corpus c;
        const int64_t blockSize = DecodeSizedBase64(kBenchCorpus, kBenchCorpusSize, kBenchCorpus, kBenchCorpusSize);
        if (blockSize < 0) return c;
        c.lz.assign(kBenchCorpus, kBenchCorpus + blockSize);
        const int64_t size = DecodeLZ(c.lz.data(), c.lz.size(), nullptr, 0);
        if (size <= 0) return c;
        c.text.resize(static_cast<size_t>(size));
        if (DecodeLZ(c.lz.data(), c.lz.size(), c.text.data(), c.text.size()) != size) c.text.clear();
        uLongf packed = compressBound(static_cast<uLong>(c.text.size()));
        c.zlib.resize(packed);
        if (compress2(c.zlib.data(), &packed, c.text.data(), static_cast<uLong>(c.text.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
            packed = 0;
        c.zlib.resize(packed);
        return c;
    }();
    return corpus;
}

void ReportCorpus(benchmark::State &state, size_t packed)
{
    const Corpus &c = GetCorpus();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(c.text.size()));
    state.counters["input_KiB"] = static_cast<double>(c.text.size()) / 1024.0;
    state.counters["packed_pct"] = 100.0 * static_cast<double>(packed) / static_cast<double>(c.text.size());
}

void BM_DecodeLZ(benchmark::State &state)
{
    const Corpus &c = GetCorpus();
    if (c.text.empty()) {
        state.SkipWithError("the LZ block does not decode");
        return;
    }
    std::vector<uint8_t> out(c.text.size());
    for (auto _ : state) {
        const int64_t got = DecodeLZ(c.lz.data(), c.lz.size(), out.data(), out.size());
        benchmark::DoNotOptimize(got);
        benchmark::ClobberMemory();
    }
    if (out != c.text) state.SkipWithError("LZ output differs");
    ReportCorpus(state, c.lz.size());
}

void BM_ZlibInflate(benchmark::State &state)
{
    const Corpus &c = GetCorpus();
    if (c.text.empty() || c.zlib.empty()) {
        state.SkipWithError("no zlib input");
        return;
    }
    std::vector<uint8_t> out(c.text.size());
    for (auto _ : state) {
        uLongf size = static_cast<uLongf>(out.size());
        const int result = uncompress(out.data(), &size, c.zlib.data(), static_cast<uLong>(c.zlib.size()));
        benchmark::DoNotOptimize(result);
        benchmark::ClobberMemory();
    }
    if (out != c.text) state.SkipWithError("inflate output differs");
    ReportCorpus(state, c.zlib.size());
}

// ---- 64 MiB through an archive and as a plain file ----

constexpr size_t kBigSize = size_t(64) << 20;

std::wstring TempFolder()
{
    wchar_t base[MAX_PATH];
    GetTempPathW(MAX_PATH, base);
    return std::wstring(base) + L"QvArchiveBenchmark";
}

bool CopyIn(const std::string &from, const std::wstring &to)
{
    std::ifstream in(from, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    HANDLE file = CreateFileW(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size() && !bytes.empty();
}

// The temporary folder holds "plain\data.bin" and the archives "Big.qva" and "BigNoKey.qva", whose
// "data.bin" is read as "Big\data.bin" and "BigNoKey\data.bin".
struct BigFiles {
    std::wstring plain, archived, archivedNoKey;
    bool ready = false;
};

bool SameContent(const std::wstring &a, const std::wstring &b);

const BigFiles &GetBigFiles()
{
    static const BigFiles files = [] {
        BigFiles f;
        const std::wstring folder = TempFolder();
        CreateDirectoryW(folder.c_str(), nullptr);
        CreateDirectoryW((folder + L"\\plain").c_str(), nullptr);
        f.plain = folder + L"\\plain\\data.bin";
        f.archived = folder + L"\\Big\\data.bin";
        f.archivedNoKey = folder + L"\\BigNoKey\\data.bin";
        f.ready = CopyIn(std::string(QV_BENCH_INPUT_DIR) + "/big/data.bin", f.plain) &&
                  CopyIn(std::string(QV_BENCH_INPUT_DIR) + "/Big.qva", folder + L"\\Big.qva") &&
                  CopyIn(std::string(QV_BENCH_INPUT_DIR) + "/BigNoKey.qva", folder + L"\\BigNoKey.qva");
        f.ready = f.ready && SameContent(f.plain, f.archived) && SameContent(f.plain, f.archivedNoKey);
        return f;
    }();
    return files;
}

// The archived file must read back as the plain one before either is timed.
bool SameContent(const std::wstring &a, const std::wstring &b)
{
    const uintptr_t fa = File_Open(a.c_str(), 0, 1, 0), fb = File_Open(b.c_str(), 0, 1, 0);
    bool same = fa != 0 && fb != 0;
    std::vector<uint8_t> pa(1 << 20), pb(1 << 20);
    uint64_t total = 0;
    while (same) {
        const size_t ga = File_Read(pa.data(), 1, pa.size(), fa), gb = File_Read(pb.data(), 1, pb.size(), fb);
        same = ga == gb && std::memcmp(pa.data(), pb.data(), ga) == 0;
        total += ga;
        if (ga == 0) break;
    }
    if (fa != 0) File_Close(fa);
    if (fb != 0) File_Close(fb);
    return same && total == kBigSize;
}

uint64_t ReadWhole(const std::wstring &path, std::vector<uint8_t> *buffer, bool wantArchive)
{
    const uintptr_t file = File_Open(path.c_str(), 0, 1, 0);
    if (file == 0 || File_IsInArchive(file) != (wantArchive ? 1 : 0)) {
        if (file != 0) File_Close(file);
        return 0;
    }
    uint64_t total = 0;
    size_t got;
    while ((got = File_Read(buffer->data(), 1, buffer->size(), file)) > 0) total += got;
    File_Close(file);
    return total;
}

enum class Source { Plain, Archive, ArchiveNoKey };

void BM_ReadBigFile(benchmark::State &state, Source source)
{
    const BigFiles &files = GetBigFiles();
    if (!files.ready) {
        state.SkipWithError("the 64 MiB inputs could not be set up");
        return;
    }
    std::vector<uint8_t> buffer(size_t(state.range(0)));
    const bool archived = source != Source::Plain;
    const std::wstring &path = source == Source::Plain ? files.plain : source == Source::Archive ? files.archived : files.archivedNoKey;
    for (auto _ : state) {
        if (ReadWhole(path, &buffer, archived) != kBigSize) {
            state.SkipWithError("short read");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kBigSize));
}

// The unscrambling alone over one 256 KiB piece (the size a keyed read unscrambles while it is in
// the cache), against the C runtime's memcpy of the same piece: one pass of loads and stores each.
void BM_UnscramblePiece(benchmark::State &state, bool reference)
{
    std::vector<uint8_t> piece(262144, 0x5A), copy(piece.size());
    const uint8_t key[QVA_KEY_SIZE] = {1, 2, 3, 4, 5, 6, 7};
    for (auto _ : state) {
        if (reference)
            std::memcpy(copy.data(), piece.data(), piece.size());
        else
            Archive_XorWithKey(piece.data(), piece.size(), 3, key);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(piece.size()));
}

}  // namespace

BENCHMARK_CAPTURE(BM_UnscramblePiece, unscramble, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_UnscramblePiece, memcpy, true)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecodeLZ)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ZlibInflate)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_ReadBigFile, plain, Source::Plain)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ReadBigFile, archive, Source::Archive)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ReadBigFile, archive_no_key, Source::ArchiveNoKey)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
