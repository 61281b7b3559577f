// Text through the system clipboard, both ways.
#include "../QvWindow.h"

#include "../QvWinAPI.h"
#include "../../QvBase.h"
#include "../../QvChar.h"
#include "../../QvLog.h"

#include "Quvel.h"

// Copies Unicode text between a caller's buffer and the system clipboard. Reading opens the
// clipboard, copies out of the block while it is locked and closes it again before returning; a
// null buffer only asks for a size in bytes. Writing fills a global block first and opens the
// clipboard only once the block is ready. Both directions return -1 on failure.
int GetClipboardText(wchar_t *buffer, int bufferBytes)
{
    WinAPI_EnsureLoaded();
    if (buffer && bufferBytes < (int)sizeof(wchar_t)) return -1;
    if (!WinAPI.OpenClipboard(Window.MainWindow)) return -1;
    HANDLE data = WinAPI.IsClipboardFormatAvailable(CF_UNICODETEXT) ? WinAPI.GetClipboardData(CF_UNICODETEXT) : nullptr;
    int result = -1;
    if (data) {
        const SIZE_T size = WinAPI.GlobalSize(data);
        if (!buffer) {
            // The size is in bytes and is kept within int: a block of 10 bytes gives 11.
            result = size < 0x7FFFFFFE ? (int)size + 1 : 0x7FFFFFFF;
        } else if (const wchar_t *text = static_cast<const wchar_t *>(WinAPI.GlobalLock(data))) {
            // The block's text need not be terminated: neither the block nor the buffer is overrun.
            const size_t blockUnits = size / sizeof(wchar_t);
            // One unit is kept back for the terminator, so 10 bytes leave room for 4 characters.
            // The size check at the top keeps this from going below zero.
            const size_t room = (size_t)bufferBytes / sizeof(wchar_t) - 1;
            const size_t limit = blockUnits < room ? blockUnits : room;
            size_t units = 0;
            while (units < limit && text[units]) ++units;
            CopyBytesForward(buffer, text, units * sizeof(wchar_t));
            buffer[units] = 0;
            WinAPI.GlobalUnlock(data);
            result = 0;
        }
    }
    WinAPI.CloseClipboard();
    return result;
}

int SetClipboardText(const wchar_t *text)
{
    if (!text) return -1;
    WinAPI_EnsureLoaded();
    const size_t bytes = ((size_t)Char_StringLength(QV_CHARCODE_UTF16LE, text) + 1) * sizeof(wchar_t);
    // SetClipboardData wants movable memory, hence GMEM_MOVEABLE and the lock around the copy.
    HGLOBAL block = WinAPI.GlobalAlloc(GMEM_MOVEABLE, bytes);
    void *target = block ? WinAPI.GlobalLock(block) : nullptr;
    if (!target) {
        if (block) WinAPI.GlobalFree(block);
        Log_WriteUTF16(L"SetClipboardText : メモリの確保に失敗しました\n");
        return -1;
    }
    CopyBytesForward(target, text, bytes);
    WinAPI.GlobalUnlock(block);
    if (!WinAPI.OpenClipboard(Window.MainWindow)) {
        WinAPI.GlobalFree(block);
        return -1;
    }
    WinAPI.EmptyClipboard();
    // Once set, the block belongs to the clipboard.
    const int set = WinAPI.SetClipboardData(CF_UNICODETEXT, block) != nullptr;
    WinAPI.CloseClipboard();
    // Ownership passes only on success, so a refused block still has to be freed here.
    if (!set) {
        WinAPI.GlobalFree(block);
        return -1;
    }
    return 0;
}
