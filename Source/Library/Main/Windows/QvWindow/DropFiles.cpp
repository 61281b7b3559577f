// Files dropped onto the window: their names are kept until the application clears them.
#include "../QvWindow.h"

#include "../QvWinAPI.h"
#include "../../QvChar.h"
#include "../../QvMemory.h"

#include "Quvel.h"

// Takes the file names out of a drop and keeps them as allocated strings in WindowExtras, where
// they gather over several drops until they are cleared. Names beyond QV_DROPPED_FILE_MAX are left
// out. The setting that accepts drops is stored in the same state and applied to the window if
// there is one.
int Window_OnDropFiles(WPARAM wParam)
{
    HDROP drop = reinterpret_cast<HDROP>(wParam);
    WinAPI_EnsureLoaded();
    const UINT count = WinAPI_DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT i = 0; i < count && WindowExtras.DroppedFileCount < QV_DROPPED_FILE_MAX; ++i) {
        // Without a buffer the call gives the length without its terminator, so a name of 5
        // characters needs 12 bytes.
        const UINT length = WinAPI_DragQueryFileW(drop, i, nullptr, 0);
        wchar_t *name = static_cast<wchar_t *>(QV_ALLOC((size_t)length * 2 + 2));
        if (!name) break;
        name[0] = 0;
        WinAPI_DragQueryFileW(drop, i, name, length + 1);
        name[length] = 0;
        WindowExtras.DroppedFiles[WindowExtras.DroppedFileCount++] = name;
    }
    WinAPI.DragFinish(drop);
    return 0;
}

int ApplyDragAndDropSetting()
{
    WinAPI_EnsureLoaded();
    // With no window yet the flag just stays stored, and Window_OnCreateExtras applies it at
    // creation.
    if (Window.MainWindow && WinAPI.DragAcceptFiles)
        WinAPI.DragAcceptFiles(Window.MainWindow, WindowExtras.AcceptDroppedFiles ? TRUE : FALSE);
    return 0;
}

int ClearDroppedFiles()
{
    for (int i = 0; i < WindowExtras.DroppedFileCount; ++i) QV_FREE(WindowExtras.DroppedFiles[i]);
    WindowExtras.DroppedFileCount = 0;
    return 0;
}

int SetDropFilesAccepted(int on)
{
    WindowExtras.AcceptDroppedFiles = on ? 1 : 0;
    return ApplyDragAndDropSetting();
}

int GetDroppedFileCount() { return WindowExtras.DroppedFileCount; }

int GetDroppedFileName(int index, wchar_t *name, int nameBytes)
{
    if (index < 0 || index >= WindowExtras.DroppedFileCount) return -1;
    const wchar_t *stored = WindowExtras.DroppedFiles[index];
    // A null name asks for the size in bytes, terminator included.
    if (!name) return (Char_StringLength(QV_CHARCODE_UTF16LE, stored) + 1) * (int)sizeof(wchar_t);
    if (nameBytes < (int)sizeof(wchar_t)) return -1;
    WideStringCopyBounded(name, nameBytes, stored);
    return 0;
}
