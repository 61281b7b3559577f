// The model platform layer: each operation goes to the back end that the graphics API selector names
// at the time of the call; software rendering, or a back end without the entry, does nothing.
#include "QvModel.h"

#include "QvGraphics.h"
#include "Windows/QvModelD3D11.h"
#include "Windows/QvModelD3D9.h"

// Gives the model code one plain function per operation and hides which Direct3D back end does the
// work. Each wrapper expands the dispatch macro, which asks SelectedModelBackEnd for a table of
// function pointers and calls the matching entry. The array of tables is indexed by the API
// selector itself, so the D3D11 value is pinned at compile time.
static_assert(QV_GRAPHICS_API_D3D11 == 2, "renderers by graphics API selector");
// Slot 0 is null and the D3D11 table sits at index 2; reordering the entries would send calls to
// the wrong back end.
MODEL_PLATFORM ModelPlatform = {{nullptr, &Model_D3D9_BackEnd, &Model_D3D11_BackEnd}};

namespace {

const MODEL_BACKEND *SelectedModelBackEnd()
{
    const int api = GraphicsPlatform.Api;
    // Keeps any other selector value from being used as an array index.
    if (api != QV_GRAPHICS_API_D3D9 && api != QV_GRAPHICS_API_D3D11) return nullptr;
    return ModelPlatform.BackEnds[api];
}

} // namespace

// Contains the return statement, so it has to be the last thing in a function. A result of 0 may
// also mean that no back end took the call.
#define QV_MODEL_DISPATCH(entry, ...)                                   \
    do {                                                                \
        const MODEL_BACKEND *backEnd = SelectedModelBackEnd();          \
        return backEnd && backEnd->entry ? backEnd->entry(__VA_ARGS__) : 0; \
    } while (0)

int Model_Platform_SetupDrawState(MODEL_RECORD *model) { QV_MODEL_DISPATCH(SetupDrawState, model); }
int Model_Platform_DrawMesh(MODEL_MESH *mesh, int tlistIndex) { QV_MODEL_DISPATCH(DrawMesh, mesh, tlistIndex); }
int Model_Platform_RestoreWorldMatrix() { QV_MODEL_DISPATCH(RestoreWorldMatrix); }
int Model_Platform_UpdateMeshVertices(int model) { QV_MODEL_DISPATCH(UpdateMeshVertices, model); }
int Model_Platform_SetupVertexBuffer(int modelBase, int marker, int asyncFlag)
{
    QV_MODEL_DISPATCH(SetupVertexBuffer, modelBase, marker, asyncFlag);
}
int Model_Platform_CreateMeshBuffer(int model, int asyncFlag) { QV_MODEL_DISPATCH(CreateMeshBuffer, model, asyncFlag); }
int Model_Platform_OnDeleteModel(MODELBASE_RECORD *base) { QV_MODEL_DISPATCH(OnDeleteModel, base); }
int Model_Platform_FreeModelDrawData(MODELBASE_TLIST *tlist) { QV_MODEL_DISPATCH(FreeModelDrawData, tlist); }
int Model_Platform_ReleaseBaseVertexBuffer(int modelBase) { QV_MODEL_DISPATCH(ReleaseBaseVertexBuffer, modelBase); }
int Model_Platform_ReleaseModelVertexBuffer(int model) { QV_MODEL_DISPATCH(ReleaseModelVertexBuffer, model); }
int Model_Platform_Terminate() { QV_MODEL_DISPATCH(Terminate); }
