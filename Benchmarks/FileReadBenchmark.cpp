// Sequential small reads of one file: direct, through the access thread with its read-ahead cache,
// and from memory. The cache is meant to make the small reads cheap once it has filled.
#define BENCHMARK_STATIC_DEFINE  // the benchmark library is linked statically
#include <benchmark/benchmark.h>

#include <windows.h>

#include <vector>

#include "QvFile.h"

namespace {

const wchar_t kPath[] = L"FileReadBenchmark.bin";
constexpr size_t kFileSize = 1 << 20;

void MakeFile()
{
    std::vector<unsigned char> bytes(kFileSize, 0x5A);
    HANDLE file = CreateFileW(kPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

void ReadWholeStream(benchmark::State &state, const STREAM_DATA &stream)
{
    unsigned char block[4096];
    const size_t size = static_cast<size_t>(state.range(0));
    stream.functions.seek(stream.handle, 0, 0);
    while (stream.functions.read(block, size, 1, stream.handle) == 1) {
    }
}

void BM_FileSequential(benchmark::State &state, int useCache)
{
    MakeFile();
    STREAM_DATA stream{*File_GetFileStreamFunctions(), File_Open(kPath, useCache, 1, 0)};
    if (useCache) Sleep(300);  // let the thread fill its cache once
    for (auto _ : state) ReadWholeStream(state, stream);
    stream.functions.close(stream.handle);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}

void BM_MemorySequential(benchmark::State &state)
{
    std::vector<unsigned char> bytes(kFileSize, 0x5A);
    STREAM_DATA stream{*File_GetMemoryStreamFunctions(), reinterpret_cast<uintptr_t>(MemStream_Open(bytes.data(), bytes.size()))};
    for (auto _ : state) ReadWholeStream(state, stream);
    stream.functions.close(stream.handle);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFileSize));
}

}  // namespace

BENCHMARK_CAPTURE(BM_FileSequential, direct, 0)->Arg(64)->Arg(4096);
BENCHMARK_CAPTURE(BM_FileSequential, cached, 1)->Arg(64)->Arg(4096);
BENCHMARK(BM_MemorySequential)->Arg(64)->Arg(4096);
BENCHMARK_MAIN();
