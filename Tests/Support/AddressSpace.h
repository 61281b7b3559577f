// What the process holds of its address space, walked region by region: the free bytes (a 32-bit game
// under Wine starts with some 470 MB of them) and the private bytes committed (Wine's own count of
// them, PROCESS_MEMORY_COUNTERS_EX::PrivateUsage, stays 0).
#pragma once

#include <windows.h>

#include <cstdint>

struct ADDRESS_SPACE {
    uint64_t Free = 0;
    uint64_t CommittedPrivate = 0;
};

inline ADDRESS_SPACE ReadAddressSpace()
{
    ADDRESS_SPACE space;
    MEMORY_BASIC_INFORMATION region;
    const char *at = nullptr;
    while (VirtualQuery(at, &region, sizeof region) == sizeof region) {
        if (region.State == MEM_FREE) space.Free += region.RegionSize;
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) space.CommittedPrivate += region.RegionSize;
        const char *next = static_cast<const char *>(region.BaseAddress) + region.RegionSize;
        if (next <= at) break;
        at = next;
    }
    return space;
}
