/*
 * Runs the same expectations over streams held in memory and streams over a file in four reading
 * modes. A source description selects a function table and a handle, and the shared tests work
 * only through that pair, so one table of expected results serves several modes. The fixture file
 * has to be written before the stream opens on it. A read is followed by polling until the stream
 * is idle, because an asynchronous read can return before the buffer is filled. The last two tests
 * call the function tables directly, for ownership of the data and for a zero handle.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "FileFixture.h"
#include "QvFile.h"

namespace {

// Opens a stream over the same bytes, either in memory or as a file in one of the reading modes.
struct Source {
    const char *what;
    bool memory;
    int useCache;
    int async;
};

// PartialBlocksAndSeekLimits picks entries 0, 1 and 2 by index, so their order must hold and new
// modes belong at the end.
const Source kSources[] = {
    {"memory", true, 0, 0},
    {"file, direct", false, 0, 0},
    {"file, access thread with cache", false, 1, 0},
    {"file, asynchronous reads", false, 0, 1},
    {"file, asynchronous reads with cache", false, 1, 1},
};

// The bytes serve only a memory source and the path only a file source, so the caller must have
// written the same bytes to the file. A handle of 0 means that the open failed.
bool OpenStream(const Source &source, const wchar_t *path, const std::vector<unsigned char> &bytes, STREAM_DATA *stream)
{
    if (source.memory) {
        stream->functions = *File_GetMemoryStreamFunctions();
        stream->handle = reinterpret_cast<uintptr_t>(MemStream_Open(bytes.data(), bytes.size()));
    } else {
        stream->functions = *File_GetFileStreamFunctions();
        stream->handle = File_Open(path, source.useCache, 1, source.async);
    }
    return stream->handle != 0;
}

// The buffer has to stay alive and unread until this returns. The block count is the one the read
// call reported, taken before the wait.
size_t ReadAndWait(STREAM_DATA *stream, void *buffer, size_t blockSize, size_t count)
{
    const size_t blocks = stream->functions.read(buffer, blockSize, count, stream->handle);
    while (stream->functions.idleCheck(stream->handle) == 0) Sleep(1);
    return blocks;
}

}  // namespace

TEST(StreamTest, FilesReadTheSameFromDiskOrFromMemory)
{
    const std::vector<unsigned char> bytes = PatternBytes(200000);  // more than one read cache
    WriteFixture(L"same.bin", bytes);
    for (const Source &source : kSources) {
        SCOPED_TRACE(source.what);
        STREAM_DATA stream;
        ASSERT_TRUE(OpenStream(source, L"same.bin", bytes, &stream));

        // Whole blocks of changing sizes, front to back; sizes that no longer fit are skipped.
        std::vector<unsigned char> out(bytes.size(), 0);
        size_t done = 0;
        // The size 1 ensures that the loop can finish, since it fits any remainder. At offset
        // 12612, for example, 187388 bytes remain, which is fewer than three blocks of 65536, so a
        // single block is read; at 168926 that size is skipped.
        const size_t sizes[] = {1, 7, 100, 4096, 65536, 3};
        for (int i = 0; done < bytes.size(); i++) {
            const size_t size = sizes[i % 6];
            const size_t remaining = bytes.size() - done;
            if (remaining < size) continue;
            const size_t want = remaining / size >= 3 ? 3 : 1;
            ASSERT_EQ(want, ReadAndWait(&stream, out.data() + done, size, want));
            done += want * size;
            ASSERT_EQ(static_cast<int64_t>(done), stream.functions.tell(stream.handle));
        }
        EXPECT_EQ(bytes.size(), done);
        EXPECT_TRUE(out == bytes);
        // The end mark is checked only after a read that finds nothing, because reaching the last
        // byte does not set it.
        EXPECT_EQ(0u, ReadAndWait(&stream, out.data(), 1, 1));
        EXPECT_NE(0, stream.functions.eof(stream.handle));

        // Seeks from each origin, then a read there.
        struct Seek {
            int64_t offset;
            int origin;
            int64_t expected;
        } seeks[] = {{150000, 0, 150000}, {-1000, 1, 149003}, {-5, 2, 199995}, {70000, 0, 70000}, {129994, 1, 199997}, {500000, 1, 200000}};
        // The order of the entries matters: origin 1 counts from where the previous three-byte
        // read stopped. After 150000 the position is 150003, and 1000 back gives 149003; after
        // 70000 it is 70003, and 129994 further gives 199997.
        for (const Seek &s : seeks) {
            ASSERT_EQ(0, stream.functions.seek(stream.handle, s.offset, s.origin));
            // A seek clears the end mark, even when it lands on the end itself.
            EXPECT_EQ(0, stream.functions.eof(stream.handle));
            ASSERT_EQ(s.expected, stream.functions.tell(stream.handle));
            unsigned char three[3];
            if (s.expected == 200000) continue;
            ASSERT_EQ(1u, ReadAndWait(&stream, three, 3, 1));
            EXPECT_EQ(0, std::memcmp(three, bytes.data() + s.expected, 3));
        }
        EXPECT_EQ(0, stream.functions.close(stream.handle));
    }
}

TEST(StreamTest, PartialBlocksAndSeekLimits)
{
    const std::vector<unsigned char> ten = PatternBytes(10);
    WriteFixture(L"ten.bin", ten);
    struct Expect {
        size_t blocks;
        int64_t position;
        bool end;
    };
    struct Case {
        Source source;
        // Ten bytes make two blocks of 4 and a rest of 2. The first read delivers 2 of 3 blocks
        // without setting the end mark; only a read that returns 0 blocks sets it.
        Expect reads[3];  // three reads of 3 blocks of 4 bytes
        int badOriginResult;
        int64_t positionAfterBadOrigin;
    } cases[] = {
        // A memory stream counts a short last block as one block read.
        {kSources[0], {{2, 8, false}, {1, 10, false}, {0, 10, true}}, 0, 0},
        // A file reads whole blocks only and stays where it was.
        {kSources[1], {{2, 8, false}, {0, 8, true}, {0, 8, true}}, -1, 8},
        {kSources[2], {{2, 8, false}, {0, 8, true}, {0, 8, true}}, -1, 8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source.what);
        STREAM_DATA stream;
        ASSERT_TRUE(OpenStream(c.source, L"ten.bin", ten, &stream));
        unsigned char out[12] = {0};
        for (const Expect &e : c.reads) {
            EXPECT_EQ(e.blocks, ReadAndWait(&stream, out, 4, 3));
            EXPECT_EQ(e.position, stream.functions.tell(stream.handle));
            EXPECT_EQ(e.end, stream.functions.eof(stream.handle) != 0);
        }
        // Origin 7 does not exist. A file refuses it and keeps its position, while a memory stream
        // reports success and goes to 0, ignoring the offset 3.
        EXPECT_EQ(c.badOriginResult, stream.functions.seek(stream.handle, 3, 7));
        EXPECT_EQ(c.positionAfterBadOrigin, stream.functions.tell(stream.handle));

        // Targets outside the data are held to its bounds, not refused: -5 becomes 0, 50 becomes
        // 10, and 10 - 20 becomes 0.
        ASSERT_EQ(0, stream.functions.seek(stream.handle, -5, 0));
        EXPECT_EQ(0, stream.functions.tell(stream.handle));
        ASSERT_EQ(0, stream.functions.seek(stream.handle, 50, 0));
        EXPECT_EQ(10, stream.functions.tell(stream.handle));
        ASSERT_EQ(0, stream.functions.seek(stream.handle, -20, 2));
        EXPECT_EQ(0, stream.functions.tell(stream.handle));
        EXPECT_EQ(0u, ReadAndWait(&stream, out, 0, 5));
        EXPECT_EQ(0, stream.functions.close(stream.handle));
    }
}

TEST(StreamTest, MemoryStreamCloseLeavesTheDataAlone)
{
    std::vector<unsigned char> data = PatternBytes(16);
    const std::vector<unsigned char> copy = data;
    MEMORY_STREAM *stream = MemStream_Open(data.data(), data.size());
    ASSERT_NE(nullptr, stream);
    // The handle is the stream pointer as an integer. Closing must leave the caller's vector
    // intact, as the stream does not own it.
    EXPECT_EQ(0, MemStream_Close(reinterpret_cast<uintptr_t>(stream)));
    EXPECT_EQ(copy, data);
    EXPECT_EQ(1, File_GetMemoryStreamFunctions()->idleCheck(0));
}

TEST(StreamTest, AFailedOpensZeroHandleIsRefusedEverywhere)
{
    const STREAM_FUNCTIONS *tables[] = {File_GetFileStreamFunctions(), File_GetMemoryStreamFunctions()};
    for (const STREAM_FUNCTIONS *table : tables) {
        unsigned char out[4];
        EXPECT_EQ(-1, table->tell(0));
        EXPECT_EQ(-1, table->seek(0, 0, 0));
        EXPECT_EQ(0u, table->read(out, 1, 4, 0));
        EXPECT_NE(0, table->eof(0));
        // Idle must be reported here, or a wait loop like the one in ReadAndWait would never end
        // on a failed open.
        EXPECT_EQ(1, table->idleCheck(0));
        EXPECT_EQ(-1, table->close(0));
    }
    EXPECT_EQ(-1, File_GetAccessFunctions()->FindNext(QV_FILE_FIND_NONE, nullptr));
    EXPECT_EQ(-1, File_GetAccessFunctions()->FindClose(QV_FILE_FIND_NONE));
}
