#include "QvWinAPI.h"

#include <cstring>

WINAPI_FUNCTIONS WinAPI;

namespace {

// Loads by full path from the system directory, so that a library of the same name planted beside
// the program or in the current directory is never picked up.
template <typename Char, typename GetDirectory, typename Load>
HMODULE LoadFromSystemDirectory(const Char *fileName, GetDirectory getDirectory, Load load)
{
    Char path[MAX_PATH + 64];
    UINT length = getDirectory(path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return nullptr;
    if (path[length - 1] != '\\') path[length++] = '\\';
    size_t nameLength = 0;
    while (fileName[nameLength]) ++nameLength;
    if (length + nameLength >= sizeof path / sizeof path[0]) return nullptr;
    std::memcpy(path + length, fileName, (nameLength + 1) * sizeof(Char));
    return load(path);
}

HMODULE LoadSystemLibrary(const char *fileName)
{
    return LoadFromSystemDirectory(fileName, GetSystemDirectoryA, LoadLibraryA);
}

#define QV_LOOKUP_F(name) WinAPI_LookUp(module, WinAPI.name, #name);
#define QV_LOOKUP_T(name, type) WinAPI_LookUp(module, WinAPI.name, #name);
#define QV_CLEAR_F(name) WinAPI.name = nullptr;
#define QV_CLEAR_T(name, type) WinAPI.name = nullptr;

#define QV_LOAD_LIB(member, file, tested, entries) \
    if (!WinAPI.member##Module) { \
        WinAPI.member##Module = LoadSystemLibrary(file); \
        if (!(tested) || WinAPI.member##Module) { \
            HMODULE module = WinAPI.member##Module; \
            QV_LOOKUP_##member \
        } \
    }

// User32's touch entries are looked up after the rest of its block.
#define QV_LOOKUP_User32 \
    QV_WINAPI_USER32_A(QV_LOOKUP_F, QV_LOOKUP_T) QV_WINAPI_USER32_B(QV_LOOKUP_F, QV_LOOKUP_T) \
    QV_WINAPI_USER32_TOUCH(QV_LOOKUP_F, QV_LOOKUP_T)
#define QV_LOOKUP_Ws2_32 QV_WINAPI_WS2_32(QV_LOOKUP_F, QV_LOOKUP_T)
#define QV_LOOKUP_Imm32 QV_WINAPI_IMM32(QV_LOOKUP_F, QV_LOOKUP_T)
#define QV_LOOKUP_Winmm QV_WINAPI_WINMM(QV_LOOKUP_F, QV_LOOKUP_T)
#define QV_LOOKUP_Kernel32 QV_WINAPI_KERNEL32(QV_LOOKUP_F, QV_LOOKUP_T)
#define QV_LOOKUP_Ole32 QV_WINAPI_OLE32(QV_LOOKUP_F, QV_LOOKUP_T)
#define QV_LOOKUP_OleAut32 QV_WINAPI_OLEAUT32(QV_LOOKUP_F, QV_LOOKUP_T)
#define QV_LOOKUP_Comctl32 QV_WINAPI_COMCTL32(QV_LOOKUP_F, QV_LOOKUP_T)
#define QV_LOOKUP_Gdi32 QV_WINAPI_GDI32(QV_LOOKUP_F, QV_LOOKUP_T)
#define QV_LOOKUP_Advapi32 QV_WINAPI_ADVAPI32(QV_LOOKUP_F, QV_LOOKUP_T)
#define QV_LOOKUP_Shell32 QV_WINAPI_SHELL32(QV_LOOKUP_F, QV_LOOKUP_T)
#define QV_LOOKUP_Ntdll QV_WINAPI_NTDLL(QV_LOOKUP_F, QV_LOOKUP_T)
#define QV_LOOKUP_Mfplat QV_WINAPI_MFPLAT(QV_LOOKUP_F, QV_LOOKUP_T)
#define QV_LOOKUP_Mfreadwrite QV_WINAPI_MFREADWRITE(QV_LOOKUP_F, QV_LOOKUP_T)
#define QV_LOOKUP_Propsys QV_WINAPI_PROPSYS(QV_LOOKUP_F, QV_LOOKUP_T)
#define QV_LOOKUP_Usp10 QV_WINAPI_USP10(QV_LOOKUP_F, QV_LOOKUP_T)
#define QV_LOOKUP_Shcore QV_WINAPI_SHCORE(QV_LOOKUP_F, QV_LOOKUP_T)
#define QV_LOOKUP_Dwmapi QV_WINAPI_DWMAPI(QV_LOOKUP_F, QV_LOOKUP_T)

#define QV_RELEASE_LIB(member, entries) \
    if (WinAPI.member##Module) { \
        FreeLibrary(WinAPI.member##Module); \
        WinAPI.member##Module = nullptr; \
        entries(QV_CLEAR_F, QV_CLEAR_T) \
    }

// Filling and emptying run one thread at a time. Threads that filled at once skipped a library whose
// handle another had just set but whose entries it was still looking up, and marked the table loaded
// with holes in it. The lock is a word holding its owner's thread id, taken with an interlocked
// exchange and waited for with the Sleep linked at build time: a system lock would need the table it
// guards. Nothing is done under it but loading, looking up and freeing system libraries, so the only
// lock taken inside is the system loader's, and no code of the library holds that one while it needs
// the table. A thread that holds it already (a system library's start or end that led back into the
// library) goes on without waiting for itself.
volatile LONG fillOwner;

// False when the calling thread held the lock already (it then keeps it).
bool EnterFill()
{
    const LONG self = static_cast<LONG>(GetCurrentThreadId());
    if (fillOwner == self) return false;
    while (InterlockedCompareExchange(&fillOwner, self, 0) != 0) Sleep(5);
    return true;
}

void LeaveFill(bool entered)
{
    if (entered) InterlockedExchange(&fillOwner, 0);
}

} // namespace

HMODULE WinAPI_LoadSystemLibraryW(const wchar_t *fileName)
{
    return LoadFromSystemDirectory(fileName, GetSystemDirectoryW, LoadLibraryW);
}

int LoadWinAPIFunctions()
{
    if (WinAPI_IsLoaded()) return 0;
    const bool entered = EnterFill();
    // Another thread may have filled it while this one waited.
    if (WinAPI_IsLoaded()) {
        LeaveFill(entered);
        return 0;
    }

    // A library whose handle is already set was put there by a test (or by the fill that this one
    // runs inside): no other thread fills now.
    QV_WINAPI_LIBRARIES(QV_LOAD_LIB)

    // Wine's winmm.dll loads msacm32.dll, whose unload leaves a dozen registry keys of its driver cache
    // and an event open: the table's release at every end of the library unloaded it, and a game that
    // started the library 200 times held 2,400 handles it could not close. Pinned, it stays for the
    // process. Where nothing loaded it, nothing is pinned.
    HMODULE acm;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, L"msacm32.dll", &acm);
    // The clocks call winmm from any thread at any time, also while the table is emptied under them:
    // what they read from it stays callable for the life of the process.
    if (WinAPI.WinmmModule) WinAPI_PinModule(WinAPI.WinmmModule);

#ifndef _WIN64
    // 32-bit user32 exports no pointer-sized window-long functions; there they are the plain ones,
    // so callers may use the pointer-sized entries on every architecture.
    if (!WinAPI.SetWindowLongPtrA) WinAPI.SetWindowLongPtrA = reinterpret_cast<QV_SETWINDOWLONGPTR>(WinAPI.SetWindowLongA);
    if (!WinAPI.SetWindowLongPtrW) WinAPI.SetWindowLongPtrW = reinterpret_cast<QV_SETWINDOWLONGPTR>(WinAPI.SetWindowLongW);
    if (!WinAPI.GetWindowLongPtrA) WinAPI.GetWindowLongPtrA = reinterpret_cast<QV_GETWINDOWLONGPTR>(WinAPI.GetWindowLongA);
    if (!WinAPI.GetWindowLongPtrW) WinAPI.GetWindowLongPtrW = reinterpret_cast<QV_GETWINDOWLONGPTR>(WinAPI.GetWindowLongW);
    if (!WinAPI.SetClassLongPtrA) WinAPI.SetClassLongPtrA = reinterpret_cast<QV_SETCLASSLONGPTR>(WinAPI.SetClassLongA);
    if (!WinAPI.SetClassLongPtrW) WinAPI.SetClassLongPtrW = reinterpret_cast<QV_SETCLASSLONGPTR>(WinAPI.SetClassLongW);
#endif

    // The "W" entry points work when GetCurrentDirectoryW really writes into the buffer.
    WCHAR probe[1024];
    probe[0] = 0xFFFF;
    if (WinAPI.GetCurrentDirectoryW) WinAPI.GetCurrentDirectoryW(1024, probe);
    WinAPI.UnicodeUsable = probe[0] != 0xFFFF ? 1 : 0;

    // Last, and seen by other threads only after every entry before it.
    __atomic_store_n(&WinAPI.Loaded, 1, __ATOMIC_RELEASE);
    LeaveFill(entered);
    return 0;
}

int ReleaseWinAPIFunctions()
{
    if (!WinAPI_IsLoaded()) return 0;
    const bool entered = EnterFill();
    if (!WinAPI_IsLoaded()) {
        LeaveFill(entered);
        return 0;
    }
    // Cleared first: a thread that looks now waits for the fill lock and fills the table again after.
    __atomic_store_n(&WinAPI.Loaded, 0, __ATOMIC_RELEASE);
    QV_RELEASE_LIB(Dwmapi, QV_WINAPI_DWMAPI)
    QV_RELEASE_LIB(Winmm, QV_WINAPI_WINMM)
    QV_RELEASE_LIB(Kernel32, QV_WINAPI_KERNEL32)
    QV_RELEASE_LIB(Ole32, QV_WINAPI_OLE32)
    QV_RELEASE_LIB(OleAut32, QV_WINAPI_OLEAUT32)
    QV_RELEASE_LIB(Comctl32, QV_WINAPI_COMCTL32)
    QV_RELEASE_LIB(User32, QV_WINAPI_USER32)
    QV_RELEASE_LIB(Gdi32, QV_WINAPI_GDI32)
    QV_RELEASE_LIB(Advapi32, QV_WINAPI_ADVAPI32)
    QV_RELEASE_LIB(Shell32, QV_WINAPI_SHELL32)
    QV_RELEASE_LIB(Ntdll, QV_WINAPI_NTDLL)
    QV_RELEASE_LIB(Mfplat, QV_WINAPI_MFPLAT)
    QV_RELEASE_LIB(Mfreadwrite, QV_WINAPI_MFREADWRITE)
    QV_RELEASE_LIB(Propsys, QV_WINAPI_PROPSYS)
    QV_RELEASE_LIB(Usp10, QV_WINAPI_USP10)
    QV_RELEASE_LIB(Shcore, QV_WINAPI_SHCORE)
    QV_RELEASE_LIB(Ws2_32, QV_WINAPI_WS2_32)
    QV_RELEASE_LIB(Imm32, QV_WINAPI_IMM32)
    LeaveFill(entered);
    return 0;
}

void WinAPI_PinModule(HMODULE module)
{
    HMODULE pinned;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                       reinterpret_cast<LPCWSTR>(module), &pinned);
}
