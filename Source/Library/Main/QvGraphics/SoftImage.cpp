// Soft images: in-memory base images behind handles of type 2 ("SoftImage") for pixel work that never
// touches the device. The handle type lives from library start-up to shutdown.
#include "QvGraphics.h"

namespace {

int Registered;

int InitRecord(HANDLE_INFO *) { return 0; }

} // namespace

int SoftImage_ReleaseRecord(HANDLE_INFO *record)
{
    ReleaseBaseImage(&reinterpret_cast<SOFTIMAGE_RECORD *>(record)->Image);
    return 0;
}

int SoftImage_Initialize()
{
    if (Registered) return -1;
    if (Handle_RegisterType(QV_HANDLETYPE_SOFTIMAGE, sizeof(SOFTIMAGE_RECORD), 8192, InitRecord,
                            SoftImage_ReleaseRecord, L"SoftImage") < 0)
        return -1;
    Registered = 1;
    return 0;
}

int SoftImage_Terminate()
{
    if (!Registered) return -1;
    Registered = 0;
    Handle_UnregisterType(QV_HANDLETYPE_SOFTIMAGE);
    return 0;
}

int DeleteAllSoftImages() { return Handle_DeleteAll(QV_HANDLETYPE_SOFTIMAGE, nullptr); }
