// COM creation that a loader thread hands to the main thread, whose apartment the objects belong to.
#include "../QvWinAPI.h"

#include "../../QvASyncLoad.h"

namespace {

// The request comes first so that the main thread's function can read the rest of the record.
struct COM_INSTANCE_REQUEST {
    ASYNC_MAIN_THREAD_REQUEST request;
    CLSID classId;
    LPUNKNOWN outer;
    DWORD context;
    IID interfaceId;
    LPVOID *object;
};

}  // namespace

HRESULT CreateComInstance(REFCLSID classId, LPUNKNOWN outer, DWORD context, REFIID interfaceId, LPVOID *object,
                          int loaderThread)
{
    WinAPI_EnsureLoaded();
    if (!loaderThread) return WinAPI.CoCreateInstance(classId, outer, context, interfaceId, object);
    COM_INSTANCE_REQUEST record = {};
    record.request.function = CreateComInstanceOnMainThread;
    record.classId = classId;
    record.outer = outer;
    record.context = context;
    record.interfaceId = interfaceId;
    record.object = object;
    // -1 when the request cannot be queued: a failed HRESULT.
    return ASyncLoad_RequestMainThreadCall(&record.request);
}

int CreateComInstanceOnMainThread(ASYNC_MAIN_THREAD_REQUEST *request)
{
    const COM_INSTANCE_REQUEST *record = reinterpret_cast<const COM_INSTANCE_REQUEST *>(request);
    const CLSID classId = record->classId;
    const IID interfaceId = record->interfaceId;
    return WinAPI.CoCreateInstance(classId, record->outer, record->context, interfaceId, record->object);
}
