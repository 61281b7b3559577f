// Live2D start-up and shutdown and the "Live2DModel" handle type. A start-up that finds no core
// library (or no hardware graphics API, or no shader package) shuts down again and leaves the type
// unregistered; the library runs on without Live2D.
#include "QvLive2D.h"

#include "QvMemory.h"

LIVE2D_STATE Live2DState;

namespace {

constexpr int MaxLive2DHandles = 32768;

} // namespace

int Live2D_Startup()
{
    if (Live2DState.Initialized) return 0;
    Handle_RegisterType(QV_HANDLETYPE_LIVE2D_MODEL, sizeof(LIVE2D_MODEL_RECORD), MaxLive2DHandles,
                        Live2D_Model_OnCreate, Live2D_Model_OnDelete, L"Live2DModel");
    // Without memory for the framework's shared values Live2D cannot run: down again, as without
    // the core library.
    if (!Live2D_CreateFrameworkStatics(&Live2DState.IdManager) || Live2D_Platform_Startup() < 0) {
        Live2D_Shutdown();
        return -1;
    }
    Live2DState.Initialized = 1;
    return 0;
}

int Live2D_Shutdown()
{
    Handle_DeleteAll(QV_HANDLETYPE_LIVE2D_MODEL, nullptr);
    Handle_UnregisterType(QV_HANDLETYPE_LIVE2D_MODEL);
    if (Live2D_Platform_Shutdown() < 0) return -1;
    Live2D_ReleaseFrameworkStatics(&Live2DState.IdManager);
    Live2D_FreeRenderState();
    if (Q_CubismSharedObject::Instance) {
        Q_CubismSharedObject::Instance->~Q_CubismSharedObject();
        Memory_Free(Q_CubismSharedObject::Instance);
        Q_CubismSharedObject::Instance = nullptr;
    }
    Archive_CloseAndReset(&Live2DState.ShaderArchive);
    if (Live2DState.ShaderImage) Memory_Free(Live2DState.ShaderImage);
    Live2DState.ShaderImage = nullptr;
    Live2DState.Initialized = 0;
    return 0;
}

int Live2D_DeleteAllModels() { return Handle_DeleteAll(QV_HANDLETYPE_LIVE2D_MODEL, nullptr); }

int Live2D_Model_OnCreate(HANDLE_INFO *record)
{
    LIVE2D_MODEL_RECORD *model = reinterpret_cast<LIVE2D_MODEL_RECORD *>(record);
    model->Setting1 = model->Setting2 = 0;
    model->Setting3 = model->Setting4 = 1.0f;
    model->Setting5 = 0;
    return 0;
}

int Live2D_Model_OnDelete(HANDLE_INFO *record)
{
    LIVE2D_MODEL_RECORD *model = reinterpret_cast<LIVE2D_MODEL_RECORD *>(record);
    if (model->Model) {
        // Framework objects live in library blocks, built in place.
        model->Model->~LIVE2D_MODEL_OBJECT();
        QV_FREE(model->Model);
    }
    model->Model = nullptr;
    return 0;
}
