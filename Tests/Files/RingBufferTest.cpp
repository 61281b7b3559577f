#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "QvRingBuffer.h"

namespace {

// Appends bytes the way the ring's writers do: reserve, copy behind the write position, wrapping.
void Write(RING_BUFFER *ring, const unsigned char *bytes, int n)
{
    ASSERT_EQ(0, RingBuffer_Reserve(ring, n));
    for (int i = 0; i < n; i++) {
        if (ring->writePosition == ring->capacity) ring->writePosition = 0;
        ring->data[ring->writePosition++] = bytes[i];
    }
    ring->used += n;
}

std::vector<unsigned char> Sequence(int n, int first)
{
    std::vector<unsigned char> bytes(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) bytes[static_cast<size_t>(i)] = static_cast<unsigned char>(first + i);
    return bytes;
}

class RingBufferTest : public ::testing::Test {
protected:
    void SetUp() override { RingBuffer_Initialize(&ring); }
    void TearDown() override { RingBuffer_Terminate(&ring); }
    RING_BUFFER ring;
};

}  // namespace

TEST_F(RingBufferTest, GrowthFollowsTheSizeRuleAndKeepsBytesInOrder)
{
    struct Case {
        const char *what;
        int stored;      // bytes written and left in the ring
        int consumed;    // bytes read first, so that the stored ones wrap
        int reserve;
        int capacity;    // expected after the reserve
    } cases[] = {
        {"fresh ring", 0, 0, 10, 1010},
        {"room left: nothing changes", 100, 0, 50, 1100},
        {"100 stored, 50 more do not fit", 100, 0, 1001, 100 * 3 / 2 + 1001 + 1000},
        {"wrapped bytes move to the start", 1200, 500, 1000, 1200 * 3 / 2 + 1000 + 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RING_BUFFER r;
        RingBuffer_Initialize(&r);
        std::vector<unsigned char> waste = Sequence(c.consumed, 200), scratch(static_cast<size_t>(c.consumed) + 1);
        if (c.consumed > 0) {
            Write(&r, waste.data(), c.consumed);
            ASSERT_EQ(0, RingBuffer_Read(&r, scratch.data(), c.consumed, 0));
        }
        const std::vector<unsigned char> kept = Sequence(c.stored, 1);
        if (c.stored > 0) Write(&r, kept.data(), c.stored);
        ASSERT_EQ(0, RingBuffer_Reserve(&r, c.reserve));
        EXPECT_EQ(c.capacity, r.capacity);
        EXPECT_EQ(c.stored, r.used);
        std::vector<unsigned char> out(static_cast<size_t>(c.stored) + 1);
        ASSERT_EQ(0, RingBuffer_Read(&r, out.data(), c.stored, 0));
        EXPECT_EQ(0, std::memcmp(kept.data(), out.data(), kept.size()));
        RingBuffer_Terminate(&r);
    }
}

TEST_F(RingBufferTest, GrowingAStoredRingPutsItsBytesAtOffsetZero)
{
    const std::vector<unsigned char> bytes = Sequence(100, 1);
    Write(&ring, bytes.data(), 100);
    // Fill up to the capacity so that the next reserve must grow.
    std::vector<unsigned char> filler = Sequence(1000, 0);
    Write(&ring, filler.data(), ring.capacity - ring.used);
    std::vector<unsigned char> out(2000);
    ASSERT_EQ(0, RingBuffer_Read(&ring, out.data(), ring.used - 100, 0));  // leaves 100 bytes at the end
    ASSERT_EQ(0, RingBuffer_Reserve(&ring, ring.capacity));                // forces a move
    EXPECT_EQ(0, ring.readPosition);
    EXPECT_EQ(100, ring.writePosition);
}

TEST_F(RingBufferTest, ReadsWrapPeekAndRefuseShortRings)
{
    const std::vector<unsigned char> first = Sequence(900, 0);
    Write(&ring, first.data(), 900);  // capacity 1900
    std::vector<unsigned char> out(2000, 0xEE);
    ASSERT_EQ(0, RingBuffer_Read(&ring, out.data(), 800, 0));
    const std::vector<unsigned char> second = Sequence(1500, 7);
    Write(&ring, second.data(), 1500);  // fits without growing: 100 + 1500 of 1900, wrapping at the end
    ASSERT_EQ(1900, ring.capacity);

    // A peek copies without consuming.
    ASSERT_EQ(0, RingBuffer_Read(&ring, out.data(), 1600, 1));
    EXPECT_EQ(800, ring.readPosition);
    EXPECT_EQ(1600, ring.used);
    EXPECT_EQ(0, std::memcmp(first.data() + 800, out.data(), 100));
    EXPECT_EQ(0, std::memcmp(second.data(), out.data() + 100, 1500));

    // More than stored: -1 and nothing copied or consumed.
    std::fill(out.begin(), out.end(), 0xEE);
    EXPECT_EQ(-1, RingBuffer_Read(&ring, out.data(), 1601, 0));
    EXPECT_EQ(0xEE, out[0]);
    EXPECT_EQ(1600, ring.used);

    // A wrapped read leaves the read position at the wrapped offset.
    ASSERT_EQ(0, RingBuffer_Read(&ring, out.data(), 1200, 0));
    EXPECT_EQ(800 + 1200 - 1900, ring.readPosition);
    EXPECT_EQ(0, std::memcmp(second.data() + 1100, &ring.data[ring.readPosition], 400));

    // Reading exactly what is stored empties the ring.
    ASSERT_EQ(0, RingBuffer_Read(&ring, out.data(), 400, 0));
    EXPECT_EQ(0, ring.used);
    EXPECT_EQ(0, std::memcmp(second.data() + 1100, out.data(), 400));
    EXPECT_EQ(-1, RingBuffer_Read(&ring, out.data(), 1, 1));
}

TEST_F(RingBufferTest, AnImpossibleSizeFailsAndKeepsTheStoredBytes)
{
    const std::vector<unsigned char> bytes = Sequence(300, 3);
    Write(&ring, bytes.data(), 300);
    const int capacity = ring.capacity;
    // A peer announcing a huge message: the new size would pass the int range.
    for (int n : {INT_MAX, INT_MAX - 1000, -5}) {
        EXPECT_EQ(-1, RingBuffer_Reserve(&ring, n)) << n;
        EXPECT_EQ(capacity, ring.capacity);
        EXPECT_EQ(300, ring.used);
    }
    std::vector<unsigned char> out(300);
    ASSERT_EQ(0, RingBuffer_Read(&ring, out.data(), 300, 0));
    EXPECT_EQ(bytes, out);
}

TEST_F(RingBufferTest, TerminateReleasesAndClears)
{
    const std::vector<unsigned char> bytes = Sequence(10, 0);
    Write(&ring, bytes.data(), 10);
    RingBuffer_Terminate(&ring);
    EXPECT_EQ(nullptr, ring.data);
    EXPECT_EQ(0, ring.capacity);
    EXPECT_EQ(0, ring.used);
    EXPECT_EQ(0, RingBuffer_Terminate(&ring));  // twice is harmless
}
