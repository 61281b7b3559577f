// Graphics start-up and shutdown: the screen settings made final, the front end's handle types, the
// device start through the platform layer, the draw-state reset and the first cleared screens; and the
// scratch buffers, user shaders and vertex and index buffers that belong to those handle types.
#include "QvGraphics.h"
#include "QvGraphics/LoadJob.h"

#include "QvFont.h"

#include "QvASyncLoad.h"
#include "QvBase.h"
#include "QvLog.h"
#include "QvMask.h"
#include "QvMemImg.h"
#include "QvMemory.h"
#include "QvLive2D.h"
#include "QvModel.h"
#include "Windows/QvSystemWin.h"

#include <initializer_list>

namespace {

// Init callback shared by the shader, constant buffer, vertex buffer and index buffer types, which
// picks the record layout from the type bits of the handle. Handle_Create has already written the
// handle and zero-filled the record. Platform points into the same record, so a record that moves
// in memory needs this pointer set again.
int PointAtStorage(HANDLE_INFO *record)
{
    // Every record of these types ends in its platform pointer and storage.
    switch ((record->Handle & QV_HANDLE_TYPE_BITS) >> QV_HANDLE_TYPE_SHIFT) {
    case QV_HANDLETYPE_SHADER: {
        SHADER_RECORD *shader = reinterpret_cast<SHADER_RECORD *>(record);
        shader->Platform = shader->PlatformStorage;
        break;
    }
    case QV_HANDLETYPE_SHADER_CONSTANT_BUFFER: {
        SHADER_CONSTANT_BUFFER_RECORD *buffer = reinterpret_cast<SHADER_CONSTANT_BUFFER_RECORD *>(record);
        buffer->Platform = buffer->PlatformStorage;
        break;
    }
    default: {
        DEVICE_BUFFER_RECORD *buffer = reinterpret_cast<DEVICE_BUFFER_RECORD *>(record);
        buffer->Platform = buffer->PlatformStorage;
        break;
    }
    }
    return 0;
}

// Graph records need no set-up here beyond the zero fill and the header fields that Handle_Create
// writes.
int InitGraph(HANDLE_INFO *) { return 0; }

// Runs under the type's lock while the handle is being deleted. It must not return 1, since the
// handle manager takes that value to mean that the record is kept.
int TerminateShader(HANDLE_INFO *record)
{
    SHADER_RECORD *shader = reinterpret_cast<SHADER_RECORD *>(record);
    GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    // A deleted shader must not stay selected, so each selection that names this handle goes back
    // to 0.
    for (int *selection : {&draw.UserVertexShader, &draw.UserPixelShader, &draw.UserGeometryShader})
        if (*selection == record->Handle) *selection = 0;
    if (shader->Code) QV_FREE(shader->Code);
    shader->Code = nullptr;
    Graphics_Platform_UserShader_Release(shader);
    return 0;
}

int TerminateConstantBuffer(HANDLE_INFO *record)
{
    Graphics_Platform_ShaderConstantBuffer_Release(reinterpret_cast<SHADER_CONSTANT_BUFFER_RECORD *>(record));
    return 0;
}

// Serves both vertex and index buffers. The platform object goes first, then the system memory
// copy if the buffer has one.
int TerminateDeviceBuffer(HANDLE_INFO *record)
{
    DEVICE_BUFFER_RECORD *buffer = reinterpret_cast<DEVICE_BUFFER_RECORD *>(record);
    Graphics_Platform_DeviceBuffer_Release(buffer);
    if (buffer->SystemCopy) QV_FREE(buffer->SystemCopy);
    buffer->SystemCopy = nullptr;
    return 0;
}

// Fills in the values that differ from the zero fill: a size of -1, the depth biases, a scale of 1
// and a light direction along negative Y. Like PointAtStorage, it aims Platform at storage inside
// the record.
int InitShadowMap(HANDLE_INFO *record)
{
    SHADOWMAP_RECORD *shadowMap = reinterpret_cast<SHADOWMAP_RECORD *>(record);
    shadowMap->Width = shadowMap->Height = -1;
    shadowMap->Bias[0] = 0.002f;
    shadowMap->Bias[1] = 0.0f;
    shadowMap->Bias[2] = 0.0007f;
    shadowMap->Scale[0] = shadowMap->Scale[1] = 1.0f;
    MultiplyMatrix4F(&shadowMap->ViewProjection, &shadowMap->View, &shadowMap->Projection);
    shadowMap->LightDirection = VECTOR3F{0.0f, -1.0f, 0.0f};
    shadowMap->Platform = shadowMap->PlatformStorage;
    return 0;
}

int TerminateShadowMap(HANDLE_INFO *record)
{
    SHADOWMAP_RECORD *shadowMap = reinterpret_cast<SHADOWMAP_RECORD *>(record);
    GRAPHICS_DRAW_STATE &draw = GraphicsState.Draw;
    // The same map can sit in more than one slot, so the loop runs on after a match. Each emptied
    // slot is followed by a refresh of the platform's shadow state, before the map itself is
    // released.
    for (int &slot : draw.ShadowMaps) {
        if (slot != record->Handle) continue;
        slot = 0;
        Graphics_Platform_ShadowMap_InvalidateState();
        Graphics_Platform_ShadowMap_UploadMatrices();
        Graphics_Platform_ShadowMap_UpdateParams();
    }
    Graphics_Platform_ShadowMap_Release(shadowMap);
    // Tells whoever lent the flag that the map is gone, as the record is freed after this
    // callback.
    if (shadowMap->DeletedFlag) *shadowMap->DeletedFlag = 1;
    return 0;
}

// Filter for Handle_DeleteAll: a non-zero result passes the graph over. Such graphs live on until
// UnregisterHandleTypes, whose delete has no filter.
int KeepUntilEnd(HANDLE_INFO *record) { return reinterpret_cast<GRAPH_RECORD *>(record)->KeepUntilEnd; }

// The numbers are the most handles of each type that can live at once, for example 0x4000 = 16384
// vertex buffers. A type that is already registered is refused, so each call needs a matching
// UnregisterHandleTypes before the next.
void RegisterHandleTypes()
{
    Handle_RegisterType(QV_HANDLETYPE_GRAPH, sizeof(GRAPH_RECORD), 0x40000, InitGraph, Graphics_GraphTerminate,
                        L"Graph");
    Handle_RegisterType(QV_HANDLETYPE_SHADER, sizeof(SHADER_RECORD), 4096, PointAtStorage, TerminateShader,
                        L"Shader");
    Handle_RegisterType(QV_HANDLETYPE_SHADER_CONSTANT_BUFFER, sizeof(SHADER_CONSTANT_BUFFER_RECORD), 0x8000,
                        PointAtStorage, TerminateConstantBuffer, L"ShaderConstantBuffer");
    Handle_RegisterType(QV_HANDLETYPE_VERTEX_BUFFER, sizeof(DEVICE_BUFFER_RECORD), 0x4000, PointAtStorage,
                        TerminateDeviceBuffer, L"VertexBuffer");
    Handle_RegisterType(QV_HANDLETYPE_INDEX_BUFFER, sizeof(DEVICE_BUFFER_RECORD), 0x4000, PointAtStorage,
                        TerminateDeviceBuffer, L"IndexBuffer");
    Handle_RegisterType(QV_HANDLETYPE_SHADOWMAP, sizeof(SHADOWMAP_RECORD), 8192, InitShadowMap, TerminateShadowMap,
                        L"ShadowMap");
}

void UnregisterHandleTypes()
{
    // Unregistering a type first deletes its remaining records, so the terminate callbacks can
    // still run here.
    for (int type : {QV_HANDLETYPE_SHADOWMAP, QV_HANDLETYPE_VERTEX_BUFFER, QV_HANDLETYPE_INDEX_BUFFER,
                     QV_HANDLETYPE_SHADER, QV_HANDLETYPE_SHADER_CONSTANT_BUFFER, QV_HANDLETYPE_GRAPH})
        Handle_UnregisterType(type);
}

// Pointer and size are cleared together: the reserve functions compare against the size alone, and
// a stale size would make them hand out a freed buffer.
void FreeBuffer(void **buffer, int *size)
{
    if (*buffer) QV_FREE(*buffer);
    *buffer = nullptr;
    *size = 0;
}

// Clears the draw screen and presents it, as start-up does six times.
void ClearAndPresent()
{
    if (GraphicsState.Hardware) Graphics_Platform_ClearDrawTarget(nullptr);
    else Graphics_Software_FillBackground(nullptr);
    // The flag is up just for the length of the present call.
    GraphicsState.Screen.InPresent = 1;
    Graphics_Platform_PresentScreen();
    GraphicsState.Screen.InPresent = 0;
}

} // namespace

// Brings graphics up in dependent steps and returns 0, also when it already runs, or -1 after
// undoing what was built. Settings left at zero get defaults first, 640 by 480 and 16-bit RGB565,
// because device start comes after them.
int Graphics_Initialize()
{
    if (GraphicsState.Initialized) return 0;
    GRAPHICS_SCREEN &screen = GraphicsState.Screen;
    if (screen.Width == 0 || screen.Height == 0) Graphics_SetMainScreenSize(640, 480);
    if (screen.ColorBits == 0) {
        screen.ColorBits = 16;
        MemImg_SetDefaultColorType(QV_MEMIMG_COLOR_RGB565);
    }
    RegisterHandleTypes();

    // Undone by hand, because Initialized is still 0 and Graphics_Terminate would return before
    // releasing the device or the types.
    if (Graphics_Platform_Startup() < 0) {
        // Nothing else stands yet: the types and what device start built go again here.
        Graphics_Platform_Shutdown();
        UnregisterHandleTypes();
        return -1;
    }
    // From here on a failure can go through Graphics_Terminate, which does its full work once this
    // is set.
    GraphicsState.Initialized = 1;
    BaseImage_ScreenColorMode = SCREEN_COLOR_MODE{GraphicsState.Hardware, screen.ColorBits};
    if (GraphicsState.Hardware) {
        Graphics_Platform_StateCache_SetupDefault();
    } else if (Graphics_CreateMemImgScreens() < 0) {
        // Without software screens nothing could be drawn or shown.
        Graphics_Terminate();
        return -1;
    }

    // GraphicsState outlives a shutdown, so lights and camera are put back to their starting
    // values on every start.
    GraphicsState.Lights.DefaultLight = -1;
    GraphicsState.Lights.HighestDeviceSlot = -1;
    GraphicsState.Camera = CAMERA_STATE();
    Graphics_ResetDrawState();
    MemImg_BuildBlendTables();
    Font_Initialize();
    Mask_Initialize();
    if (Graphics_Platform_AfterStartup() < 0) {
        Graphics_Terminate();
        return -1;
    }
    for (int i = 0; i < 6; ++i) ClearAndPresent();
    return 0;
}

// Takes everything down, users of the device before the device itself. Fonts are ended even when
// graphics never started; the rest is skipped then, so a second call does no harm to the handle
// types.
int Graphics_Terminate()
{
    Font_Terminate();
    if (!GraphicsState.Initialized) return 0;
    Mask_Terminate();
    Model_DeleteAllModels();
    Model_DeleteAllModelBases();
    Live2D_DeleteAllModels();
    // Graphs marked to be kept survive this pass and go when the types are unregistered below.
    Handle_DeleteAll(QV_HANDLETYPE_GRAPH, KeepUntilEnd);
    Graphics_ReleaseHandedOverImages();
    Handle_DeleteAll(QV_HANDLETYPE_SHADOWMAP, nullptr);
    Graphics_Platform_FreeSystemMemoryPool();
    Handle_DeleteAll(QV_HANDLETYPE_VERTEX_BUFFER, nullptr);
    Handle_DeleteAll(QV_HANDLETYPE_INDEX_BUFFER, nullptr);
    Handle_DeleteAll(QV_HANDLETYPE_SHADER_CONSTANT_BUFFER, nullptr);
    Handle_DeleteAll(QV_HANDLETYPE_SHADER, nullptr);
    Graphics_ReleaseLights();
    Graphics_ReleaseMemImgScreens();
    // The shader, buffer and shadow map callbacks call platform release functions, so those
    // handles are deleted before this point.
    Graphics_Platform_Shutdown();
    FreeBuffer(&GraphicsState.VertexScratch, &GraphicsState.VertexScratchSize);
    UnregisterHandleTypes();
    for (int i = 0; i < 3; ++i) FreeBuffer(&GraphicsState.TempBuffer[i], &GraphicsState.TempBufferSize[i]);
    GraphicsState.Initialized = 0;
    BaseImage_ScreenColorMode = SCREEN_COLOR_MODE{1, 0};
    return 0;
}

// Makes one of the three scratch buffers at least size bytes long. Buffers grow but do not shrink:
// after a request for 1000, one for 400 returns at once. Growing may move the buffer, so a pointer
// taken earlier must be read again.
int Graphics_ReserveTempBuffer(int index, int size)
{
    if (index < 0 || index > 2) return -1;
    if (size <= GraphicsState.TempBufferSize[index]) return 0;
    // The old buffer stays when a larger one cannot be had.
    void *grown = QV_REALLOC(GraphicsState.TempBuffer[index], (size_t)size);
    if (!grown) return -1;
    GraphicsState.TempBuffer[index] = grown;
    GraphicsState.TempBufferSize[index] = size;
    return 0;
}

// Returns the shared vertex buffer with room for the given bytes, or null when the count is
// negative, does not fit an int or cannot be allocated. A request for 0 bytes before any other
// gives null as well. A later, larger request may move the buffer.
void *Graphics_ReserveVertexScratch(int64_t bytes)
{
    if (bytes < 0 || bytes > 0x7FFFFFFF) return nullptr;
    if (bytes > GraphicsState.VertexScratchSize) {
        void *grown = QV_REALLOC(GraphicsState.VertexScratch, static_cast<size_t>(bytes));
        if (!grown) return nullptr;
        GraphicsState.VertexScratch = grown;
        GraphicsState.VertexScratchSize = static_cast<int>(bytes);
    }
    return GraphicsState.VertexScratch;
}

namespace {

void CreateShaderJob(ASYNC_LOAD_JOB *job)
{
    int position = 0;
    // The values must be read in the order in which LoadShaderFromMemImageBase packs them: handle,
    // kind, flag, size, then the code.
    const int handle = UnpackASyncParamInt(job->parameters, &position);
    const int kind = UnpackASyncParamInt(job->parameters, &position);
    const int flag = UnpackASyncParamInt(job->parameters, &position);
    const int size = UnpackASyncParamInt(job->parameters, &position);
    const void *code = UnpackASyncParamStruct(job->parameters, &position);
    const int result = Graphics_Platform_UserShader_Create(handle, kind, code, size, flag, job);
    // Ends the pending load. On failure this also deletes the handle, so a handle already given to
    // the caller stops being valid.
    Handle_EndLoad(handle, result >= 0);
}

} // namespace

// Creates the handle first, then the shader, either through a queued job or directly. A queued
// load returns its handle before the outcome is known; a direct one returns -1 on failure.
int LoadShaderFromMemImageBase(int kind, const void *code, int size, int flag, int async,
                               GRAPHICS_LOADER_CONTEXT context)
{
    if (!GraphicsState.Initialized || !Graphics_Platform_IsDeviceReady() || !GraphicsState.ShadersAvailable) return -1;
    if (!code || size <= 0) return -1;
    // With a context the handle starts out marked as loading, so it is not taken for finished
    // before the platform shader exists.
    const int handle = Handle_Create(QV_HANDLETYPE_SHADER, context != nullptr, -1);
    if (handle < 0) return -1;
    // A call that comes with a context does its work directly, even when async is set.
    if (async && !context) {
        const int queued = Graphics_QueueLoadJob(CreateShaderJob, &handle, 1, [&](void *block, int *position) {
            for (int value : {handle, kind, flag, size}) PackASyncParamInt(block, position, value);
            PackASyncParamStruct(block, position, code, size);
        });
        if (queued == 0) return handle;
        Handle_Delete(handle);
        return -1;
    }
    const int result = Graphics_Platform_UserShader_Create(handle, kind, code, size, flag, context);
    // Lowered before the result is checked, since Handle_Delete waits on a handle whose load count
    // is not zero.
    if (context) Handle_DecrementAsyncCount(handle);
    if (result < 0) {
        Handle_Delete(handle);
        return -1;
    }
    return handle;
}

int LoadPixelShaderFromMemImage(const void *code, int size)
{
    return LoadShaderFromMemImageBase(1, code, size, 0, GetUseASyncLoadFlag(), nullptr);
}

namespace {

int WriteDeviceBufferData(int type, int first, const void *source, int count, int handle)
{
    // Handle_Lookup accepts a handle of any registered type, so the type is compared first;
    // otherwise the cast below could read a different kind of record.
    if (handle < 0 || (handle & QV_HANDLE_TYPE_BITS) >> QV_HANDLE_TYPE_SHIFT != type) return -1;
    HANDLE_INFO *info = Handle_Lookup(handle);
    // A buffer that is still loading is refused, not waited for.
    if (!info || info->ASyncLoadCount > 0 || !source) return -1;
    DEVICE_BUFFER_RECORD *buffer = reinterpret_cast<DEVICE_BUFFER_RECORD *>(info);
    // Summed in 64 bits so that two large ints cannot wrap. With 100 elements, first 90 and count
    // 10 pass, while count 11 gives 101 and fails.
    if (first < 0 || count < 0 || (int64_t)first + count > buffer->ElementCount) return -1;
    // first counts elements in the buffer, not in source: with 32-byte elements, first 10 writes
    // from byte 320 while source is read from its start.
    if (buffer->SystemCopy)
        CopyBytesForward(static_cast<uint8_t *>(buffer->SystemCopy) + (size_t)first * (size_t)buffer->ElementSize,
                         source, (size_t)count * (size_t)buffer->ElementSize);
    const int result = type == QV_HANDLETYPE_VERTEX_BUFFER
                           ? Graphics_Platform_VertexBuffer_SetData(buffer, first, source, count)
                           : Graphics_Platform_IndexBuffer_SetData(buffer, first, source, count);
    return result < 0 ? -1 : 0;
}

} // namespace

int WriteVertexBufferData(int first, const void *source, int count, int handle)
{
    return WriteDeviceBufferData(QV_HANDLETYPE_VERTEX_BUFFER, first, source, count, handle);
}

int WriteIndexBufferData(int first, const void *source, int count, int handle)
{
    return WriteDeviceBufferData(QV_HANDLETYPE_INDEX_BUFFER, first, source, count, handle);
}
