// Stand-ins for the log until the runtime foundation's log is linked in.
#include "QvLog.h"

int Log_WriteUTF16(const wchar_t *) { return 0; }
int Log_PrintfUTF16(const wchar_t *, ...) { return 0; }
