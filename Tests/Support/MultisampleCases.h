// Multisample fitting cases either Direct3D back end must settle the same way, over an adapter whose
// answers each case sets: sample count n is accepted for a format when bit n of its mask is set, with
// n quality levels for the colour format and 8 for the 16-bit depth format.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace multisample_cases {

constexpr uint32_t Counts(std::initializer_list<int> counts)
{
    uint32_t mask = 0;
    for (int count : counts) mask |= 1u << count;
    return mask;
}

// The quality levels a format has at a count; 0 when the count is refused.
inline uint32_t Levels(uint32_t mask, bool depth, uint32_t count)
{
    if (count >= 32 || !(mask >> count & 1)) return 0;
    return depth ? 8 : count;
}

struct Case {
    const char *what;
    uint32_t colour, depth;
    int count;
    uint32_t quality;
    int countOut;  // 0: no multisampling, whatever count the back end writes for that
    uint32_t qualityOut;
};

constexpr uint32_t UpToFour = Counts({1, 2, 3, 4}), UpToTwo = Counts({1, 2});

constexpr Case Cases[] = {
    {"colour takes 4, depth only 2", UpToFour, UpToTwo, 8, 0, 2, 0},
    {"quality within the levels of the count reached", UpToFour, UpToTwo, 8, 7, 2, 1},
    {"a count both take keeps its quality", UpToFour, UpToTwo, 2, 1, 2, 1},
    {"a quality above the levels is lowered", UpToFour, UpToFour, 3, 9, 3, 2},
    {"depth refuses a count colour takes", Counts({2, 4}), Counts({1, 2, 3}), 4, 0, 2, 0},
    {"nothing in common", Counts({4}), UpToTwo, 4, 3, 0, 0},
    {"no multisampling asked", UpToFour, UpToFour, 0, 3, 0, 0},
};

}  // namespace multisample_cases
