// The number of threads and of system handles this process has.
#pragma once

#include <windows.h>
#include <tlhelp32.h>

#include <vector>

inline int ThreadsOfThisProcess()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return -1;
    THREADENTRY32 entry;
    entry.dwSize = sizeof entry;
    int count = 0;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        count += entry.th32OwnerProcessID == GetCurrentProcessId();
    CloseHandle(snapshot);
    return count;
}

// The number of system handles this process holds, from the system's handle table (Wine's
// GetProcessHandleCount answers 0 whatever the process holds). -1 when the table cannot be read.
inline int HandlesOfThisProcess()
{
    struct Entry {
        ULONG ProcessId;  // the owner's id in its low 16 bits
        UCHAR Type, Flags;
        USHORT Value;
        PVOID Object;
        ACCESS_MASK Access;
    };
    struct Table {
        ULONG Count;
        Entry Entries[1];
    };
    typedef LONG(WINAPI * QueryFunction)(int, PVOID, ULONG, PULONG);
    static const QueryFunction query =
        reinterpret_cast<QueryFunction>(reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
    if (!query) return -1;
    constexpr int kSystemHandleInformation = 16;
    constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
    std::vector<unsigned char> buffer(256 * 1024);
    LONG status;
    ULONG needed = 0;
    while ((status = query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed)) == kInfoLengthMismatch)
        buffer.resize(buffer.size() * 2);
    if (status != 0) return -1;
    const Table *table = reinterpret_cast<const Table *>(buffer.data());
    const ULONG self = GetCurrentProcessId() & 0xFFFF;
    int count = 0;
    for (ULONG i = 0; i < table->Count; ++i) count += (table->Entries[i].ProcessId & 0xFFFF) == self;
    return count;
}
