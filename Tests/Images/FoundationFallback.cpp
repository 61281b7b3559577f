// Stand-ins for the allocator and the log until the runtime foundation is linked in.
#include <cstdlib>

#include "QvLog.h"
#include "QvMemory.h"

void *Memory_Alloc(size_t size, const char *, int) { return std::malloc(size ? size : 1); }
void *Memory_AllocZero(size_t size, const char *, int) { return std::calloc(1, size ? size : 1); }
void Memory_Free(void *block) { std::free(block); }
int Log_PrintfUTF16(const wchar_t *, ...) { return 0; }
