// The Direct3D 11 model renderer: the model vertex formats and the shared work buffer, the device
// vertex and index buffers of model bases and models, materials and textures, the built-in model
// shaders, processor skinning, the draw loop and the shape update. It fills the model platform table
// for Direct3D 11; everything runs on the main thread, except that the buffer set-up of a base or a
// model may run on a loader thread with a non-zero flag, which hands each device call to the main
// thread.
#pragma once

#include "QvModel.h"
#include "QvGraphicsD3D11.h"

#include <cstdint>

extern const MODEL_BACKEND Model_D3D11_BackEnd;

// ---- Vertex formats and the work buffer (VertexFormat.cpp) ----

// A Model's own buffers of one triangle list of a shape-deformed mesh.
struct MODEL_TLIST_DEVICE_BUFFER {
    float *Positions;     // 12 bytes a vertex, for type 3 lists
    ID3D11Buffer *Buffer; // types 0 to 2
};

struct MODEL_D3D11_STATE {
    void *WorkBuffer;  // animated vertices are assembled here; only grows
    int WorkBufferSize;
};

extern MODEL_D3D11_STATE ModelD3D11;

constexpr int QV_MODEL_D3D11_BONE_PALETTE = 54;

int Model_D3D11_GetVertexStride(int tangent, int vertexType);
// Writes one device vertex at *cursor and moves it on. The optional parts may be null.
void Model_D3D11_PackVertex(uint8_t **cursor, const float *position, const float *normal, const uint8_t *diffuse,
                            const uint8_t *specular, const float *texCoord0, const float *texCoord1,
                            const float *tangent, const float *binormal, const uint8_t *bones0,
                            const float *weights0, const uint8_t *bones1, const float *weights1);
// The device vertex of a rigid list vertex: `position`, then the mesh vertex's other data.
void Model_D3D11_PackMeshVertex(uint8_t **cursor, const float *position, const MODELBASE_MESH *mesh, int meshVertex,
                                int tangent, const uint8_t *bones0, const float *weights0, const uint8_t *bones1,
                                const float *weights1);
// The mesh vertex record of a mesh by index.
const MODELBASE_MESH_VERTEX *Model_D3D11_MeshVertex(const MODELBASE_MESH *mesh, int index);
// A triangle list's tangent flag: its material has a normal map.
int Model_D3D11_TListTangent(const MODELBASE_TLIST *list);
// Source record k of a triangle list's source block.
const uint8_t *Model_D3D11_SourceRecord(const MODELBASE_TLIST *list, int k, int recordSize);
int Model_D3D11_SetupWorkBuffer(int size);
int Model_D3D11_Terminate();

// ---- Vertex and index buffers (Buffers.cpp) ----

int Model_D3D11_SetupVertexBuffer(int modelBase, int marker, int flag);
int Model_D3D11_CreateMeshBuffer(int model, int flag);
int Model_D3D11_ReleaseBaseVertexBuffer(int modelBase);
int Model_D3D11_ReleaseModelVertexBuffer(int model);
// The live ModelBase or Model of a handle, optionally refusing one still loading; null otherwise.
MODELBASE_RECORD *Model_D3D11_GetBase(int handle, bool refusePending);
MODEL_RECORD *Model_D3D11_GetModel(int handle, bool refusePending);

// ---- Materials and textures (Material.cpp) ----

bool Model_D3D11_SetupMaterial(MODEL_MESH *mesh);
void Model_D3D11_SetupMaterialTextures(MODEL_MESH *mesh);
void Model_D3D11_SetupOutlineMaterial(MODEL_MESH *mesh, float width);
ID3D11ShaderResourceView *Model_D3D11_GetGraphTextureView(int graph);
ID3D11ShaderResourceView *Model_D3D11_GetDefaultTextureView();
ID3D11ShaderResourceView *Model_D3D11_GetModelTextureView(const MODEL_TEXTURE *texture);
// The device blend mode of a model blend mode; -1 leaves the blend mode as it is.
int Model_D3D11_DeviceBlendMode(int mode, int premultipliedAlpha);

// ---- Shader set-up (Shader.cpp) ----

// Where the groups of the model shader table start.
constexpr int QV_MODEL_SHADER_PIXEL_LIT_VS = 0;         // f + 4 (t + 2 v)
constexpr int QV_MODEL_SHADER_PIXEL_LIT_TOON1_PS = 48;
constexpr int QV_MODEL_SHADER_PIXEL_LIT_TOON2_PS = 240;
constexpr int QV_MODEL_SHADER_PIXEL_LIT_PS = 312;
constexpr int QV_MODEL_SHADER_UNLIT_KIND_PS = 552;      // a + 2 m, material types 3 to 8
constexpr int QV_MODEL_SHADER_OUTLINE_VS = 576;         // f + 4 (t + 2 v)
constexpr int QV_MODEL_SHADER_UNLIT_VS = 606;           // f + 4 (t + 2 v)
constexpr int QV_MODEL_SHADER_VERTEX_LIT_VS = 630;      // c + 20 (f + 4 (t + 2 v))
constexpr int QV_MODEL_SHADER_UNLIT_PS = 1614;          // 1616 + a + 2 q, 1620 + a, 1624 + a + 2 k
constexpr int QV_MODEL_SHADER_VERTEX_LIT_TOON1_PS = 1634;
constexpr int QV_MODEL_SHADER_VERTEX_LIT_TOON2_PS = 1954;
constexpr int QV_MODEL_SHADER_VERTEX_LIT_PS = 2074;     // a + 2 (r + 10 (t + 2 k))

// What picks a model's shaders, taken from the mesh, its material and the device state.
struct MODEL_D3D11_SHADER_SELECTION {
    int VertexType;   // 0 rigid, 1 and 2 skinned
    int Tangent;
    int MaterialType;
    int AlphaTest;
    int Fog;          // 0 to 3
    int LayerBlend;   // 0 none, else the second layer's blend type + 1
    int ToonQ, ToonS, Sphere;
    int Lighting;
    int LightCount;
    int LightTypes[3];
    int Outline;
};

// The slots of the chosen shaders: vertex, pixel, and the per-pixel pair (-1 where none).
struct MODEL_D3D11_SHADER_SLOTS {
    int VertexShader, PixelShader;
    int PixelLitVertexShader, PixelLitPixelShader;
};

void Model_D3D11_SelectShaders(const MODEL_D3D11_SHADER_SELECTION *selection, MODEL_D3D11_SHADER_SLOTS *slots);
int Model_D3D11_ShaderSetup(MODEL_MESH *mesh, int vertexType, int outline);

// ---- Processor skinning (Skinning.cpp) ----

int Model_D3D11_SkinTList(MODELBASE_FRAME *baseFrame, MODELBASE_TLIST *list, MODEL_FRAME *frame,
                          MODEL_TLIST *instance);

// ---- Draw state and mesh drawing (Draw.cpp) ----

int Model_D3D11_SetupDrawState(MODEL_RECORD *model);
int Model_D3D11_DrawMesh(MODEL_MESH *mesh, int tlistIndex);
int Model_D3D11_RestoreWorldMatrix();
int Model_D3D11_FreeModelDrawData(MODELBASE_TLIST *list);
void Model_D3D11_SetFrameWorldMatrix(const MATRIX3X4F *world);
void Model_D3D11_SetBoneMatrices(const MODEL_FRAME *frame, const MODELBASE_TLIST *list);

// ---- Shape update (Shape.cpp) ----

int Model_D3D11_UpdateMeshVertices(int model);
