// The Direct3D 9 model renderer: the device vertex formats of model triangle lists and the shared
// vertex and index buffers of model bases, the draw state and materials, texture stages, processor
// skinning and toon lighting for the fixed-function road, the mesh draw and the toon outline. It fills
// the model platform table for Direct3D 9; everything runs on the main thread, except that a base's
// buffer set-up may run on a loader thread with a non-zero flag, which hands each device call to the
// main thread.
#pragma once

#include "QvModel.h"
#include "QvGraphicsD3D9.h"

#include <cstdint>

extern const MODEL_BACKEND Model_D3D9_BackEnd;

// ---- Vertex formats (VertexFormat.cpp) ----

// Where the fields of one device vertex format lie, in bytes; -1 for a field the format lacks.
struct MODEL_D3D9_VERTEX_LAYOUT {
    int Bones0, Bones1, Weights0, Weights1;
    int Tangent, Binormal, Normal;
    int Diffuse, Specular;
    int TexCoords;  // set i at TexCoords + 16 i
    int Stride;
};

// The vertex group (0 rigid, 1 four bones, 2 eight bones) a list is stored in; -1 for none.
int Model_D3D9_VertexGroup(const MODELBASE_RECORD *base, const MODELBASE_TLIST *list);
int Model_D3D9_TListTangent(const MODELBASE_TLIST *list);
// The texture-coordinate sets a list's vertices carry in the list's vertex group.
int Model_D3D9_TexCoordSlot(const MODELBASE_TLIST *list, int group, int tangent);
void Model_D3D9_GetVertexLayout(int group, int tangent, int slot, MODEL_D3D9_VERTEX_LAYOUT *layout);
// The flexible vertex format of a chain's buffers: only rigid lists without tangents have one.
DWORD Model_D3D9_ChainFVF(int group, int tangent, int slot);
// Source record k of a triangle list's source block.
const uint8_t *Model_D3D9_SourceRecord(const MODELBASE_TLIST *list, int k, int recordSize);
// Writes device vertex k of a list at `out`: `position`, the mesh vertex's normal, colours and
// coordinates, and the bone bytes (already multiplied into palette registers) and weights given.
void Model_D3D9_PackVertex(uint8_t *out, const MODEL_D3D9_VERTEX_LAYOUT *layout, int slot, const MODELBASE_TLIST *list,
                           int k, const float *position, const uint8_t *bones0, const uint8_t *bones1,
                           const float *weights0, const float *weights1);
// Every list vertex as the shared buffers hold it (one copy), from its source record.
void Model_D3D9_PackSourceVertex(uint8_t *out, const MODEL_D3D9_VERTEX_LAYOUT *layout, int slot,
                                 const MODELBASE_TLIST *list, int k, const float *position);

// ---- Shared buffers of a base (Buffers.cpp) ----

// Vertex buffers can be used: hardware drawing with vertex processing on the device.
bool Model_D3D9_DeviceBuffersUsable();
int Model_D3D9_SetupVertexBuffer(int modelBase, int marker, int asyncFlag);
int Model_D3D9_ReleaseBaseVertexBuffer(int modelBase);
// The record's device objects.
inline IDirect3DVertexBuffer9 *&Model_D3D9_RecordVertexBuffer(MODELBASE_DEVICE_BUFFER *record)
{
    return reinterpret_cast<IDirect3DVertexBuffer9 *&>(record->Platform[1]);
}
inline IDirect3DIndexBuffer9 *&Model_D3D9_RecordIndexBuffer(MODELBASE_DEVICE_BUFFER *record)
{
    return reinterpret_cast<IDirect3DIndexBuffer9 *&>(record->Platform[2]);
}
inline DWORD Model_D3D9_RecordFVF(const MODELBASE_DEVICE_BUFFER *record)
{
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(record->Platform[0]));
}

// ---- A Model's own buffers and the shape update (Shape.cpp) ----

int Model_D3D9_CreateMeshBuffer(int model, int asyncFlag);
int Model_D3D9_UpdateMeshVertices(int model);
int Model_D3D9_ReleaseModelVertexBuffer(int model);

// ---- Processor skinning (Skinning.cpp) ----

// Bone matrices one draw gathers for a skinned list.
constexpr int QV_MODEL_D3D9_BONE_TABLE = 54;

// Skins every vertex of a list with the frame's bone matrices into the list's fixed-function copy
// (position and normal at bytes 0 and 12 of each `stride`-byte vertex); -1 for a list that is not
// skinned. Bone indices that name no matrix contribute nothing.
int Model_D3D9_SkinTList(const MODEL_FRAME *frame, const MODELBASE_TLIST *list, const MODEL_TLIST *instance,
                         uint8_t *out, int stride);

// ---- Fixed-function copies of triangle lists (FixedFunction.cpp) ----

// A list's fixed-function copy (DrawData[0]) holds, per list vertex: position, normal, diffuse and
// specular colours, then texture-coordinate sets of four floats: the mesh's sets (six at most), then
// the two the toon lighting writes, and never fewer than three, so that set 2 is always inside it.
int Model_D3D9_FixedFunctionSets(const MODELBASE_MESH *mesh);
int Model_D3D9_FixedFunctionStride(const MODELBASE_MESH *mesh);
DWORD Model_D3D9_FixedFunctionFVF(const MODELBASE_MESH *mesh);
// Makes the copy when the list has none: colours and coordinates from the mesh vertices, and for
// rigid lists positions and normals from the source block. 1 when it exists afterwards.
int Model_D3D9_SetupFixedFunctionVertices(MODELBASE_TLIST *list);
// Frees the copy and the outline vertices (DrawData[1]); 0.
int Model_D3D9_FreeModelDrawData(MODELBASE_TLIST *list);

// ---- Software vertex lighting of toon materials (Lighting.cpp) ----

// The colour of the same hue and saturation at full brightness; white for black and for greys.
void Model_D3D9_ConvertRgbToMaxBright(float r, float g, float b, float *outR, float *outG, float *outB);
// Rewrites the colours and toon coordinates (sets 1 and 2) of a list's fixed-function copy from the
// enabled lights and the material the state cache holds. `world` places the copy's model-space
// positions (null when they are in world space already); `scaled` renormalises the normals.
void Model_D3D9_LightToonVertices(MODELBASE_TLIST *list, uint8_t scaled, const MATRIX4F *world);

// ---- Draw state and materials (Material.cpp) ----

struct MODEL_D3D9_STATE {
    int IdentityWorld;  // the device world transform is the identity
};

extern MODEL_D3D9_STATE ModelD3D9;

// The model's render state into the device, before its meshes; marks the front end's own state for
// re-applying at its next draw. 0.
int Model_D3D9_SetupDrawState(MODEL_RECORD *model);
// The mesh's material: colours, culling, specular, vertex-colour sources and lighting into the
// device, the render-state half of `blend`, and the material's adjustments of the four shader codes.
// 0, with nothing changed, for a mesh too transparent to be seen; else 1.
uint8_t Model_D3D9_SetupMaterial(int *vertexCode, int *pixelCode, int *altVertexCode, int *altPixelCode,
                                 D3D9_BLEND_SETUP *blend, MODEL_MESH *mesh, int *specular);
// The effective blend mode and parameter of a mesh: its own, or its material's where it says -1.
int Model_D3D9_MeshBlendMode(const MODEL_MESH *mesh);
int Model_D3D9_MeshBlendParam(const MODEL_MESH *mesh);
// The opaque white texture factor whose alpha is the blend parameter times the mesh's opacity.
uint32_t Model_D3D9_TextureFactor(const MODEL_MESH *mesh);

// ---- Material textures and texture stages (Textures.cpp) ----

// A blend set-up with no stage textures and every stage state left as the device has it.
void Model_D3D9_BlankBlendSetup(D3D9_BLEND_SETUP *blend);
// A graph's device texture as a stage texture; 0 for a handle that names no live graph.
uintptr_t Model_D3D9_GraphStageTexture(int graph);
// Binds the material's textures with their samplers and the stages that combine them (the
// programmable road only sets the shaders' constants), then applies `blend`. `specular` is the flag
// the material set-up gave.
void Model_D3D9_SetupMaterialTextures(D3D9_BLEND_SETUP *blend, MODEL_MESH *mesh, uint8_t programmable, int specular);

// ---- Mesh drawing (Draw.cpp) ----

// What one mesh draw carries from list to list and from the main pass to the outline pass.
struct MODEL_D3D9_MESH_DRAW {
    MODEL_MESH *Mesh;
    int Codes[4];  // vertex, pixel, alternative vertex, alternative pixel: the material's copies
    D3D9_BLEND_SETUP Blend;
    int Specular = 0;
    int Road = -1;  // the stages last set up: 1 programmable, 0 fixed-function, -1 none yet
    bool Outline = false;
    int OutlineCode = 0;
    float OutlineWidth = 0.0f;
};

// One triangle list on the road its buffers, vertex type and shaders allow.
void Model_D3D9_DrawTList(MODEL_D3D9_MESH_DRAW &d, int k);
// The main pass and the toon outline of a mesh: every list, or the list `tlistIndex` alone. 0.
int Model_D3D9_DrawMesh(MODEL_MESH *mesh, int tlistIndex);

// ---- Toon outline (Outline.cpp) ----

// Draws the outline of a toon mesh after its main pass.
void Model_D3D9_DrawOutline(MODEL_D3D9_MESH_DRAW &d, int tlistIndex);
// The outline's material, width constant, culling and blend state. 0.
int Model_D3D9_SetupOutlineMaterial(D3D9_BLEND_SETUP *blend, MODEL_MESH *mesh, float width);
// The outline's texture stages, and the blend set-up applied.
void Model_D3D9_ApplyOutlineBlend(const MODELBASE_RECORD *base, D3D9_BLEND_SETUP *blend, MODEL_MESH *mesh,
                                  uint8_t programmable);
// Makes the list's outline vertex array (DrawData[1]) when it has none; 1 when it exists afterwards.
int Model_D3D9_SetupOutlineVertices(MODELBASE_TLIST *list);
// The copy's vertices pushed out along their normals by `width`, in the outline colour; returns the
// first record (16 bytes each: position and colour).
const void *Model_D3D9_FillOutlineVertices(MODELBASE_TLIST *list, const MODEL_MATERIAL *material, float width);
