// The library's last error: the code and text of the latest failing log call.
#include "../QvSystemWin.h"

#include "../../QvChar.h"

namespace {
int LastErrorCode;
wchar_t LastErrorText[8192 / sizeof(wchar_t)];
}

int StoreLastError(int errorCode, const wchar_t *text)
{
    LastErrorCode = errorCode;
    if (text) WideStringCopyBounded(LastErrorText, sizeof LastErrorText, text);
    else LastErrorText[0] = 0;
    return 0;
}

int GetLastErrorCode() { return LastErrorCode; }
const wchar_t *GetLastErrorText() { return LastErrorText; }
