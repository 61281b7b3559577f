// The platform running short of memory, through the system-function table: address space or the
// library's large blocks refused.
// The system-function table comes before any header whose WriteFile overloads the system's.
#pragma once

#include "Windows/QvWinAPI.h"

namespace refused_memory {

inline decltype(WinAPI.VirtualAlloc) &Real()
{
    static decltype(WinAPI.VirtualAlloc) function;
    return function;
}
// MEM_RESERVE and MEM_COMMIT requests of a megabyte or more that are refused.
inline DWORD &Kinds()
{
    static DWORD kinds;
    return kinds;
}

inline LPVOID WINAPI RefuseLargeRequests(LPVOID address, SIZE_T size, DWORD type, DWORD protect)
{
    if ((type & Kinds()) && size >= (1u << 20)) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    return Real()(address, size, type, protect);
}

} // namespace refused_memory

// While it lives, the system refuses address space (MEM_RESERVE: the room a texture's storage will
// need) or the library's large blocks (MEM_COMMIT: a picture's pixels among them) of a megabyte or
// more.
class LargeRequestsRefused {
public:
    explicit LargeRequestsRefused(DWORD kinds)
    {
        WinAPI_EnsureLoaded();
        refused_memory::Real() = WinAPI.VirtualAlloc;
        refused_memory::Kinds() = kinds;
        WinAPI.VirtualAlloc = refused_memory::RefuseLargeRequests;
    }
    ~LargeRequestsRefused() { WinAPI.VirtualAlloc = refused_memory::Real(); }
};
