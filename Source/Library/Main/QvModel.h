// Models: the "ModelBase" and "Model" handle records, their deletion, the device-buffer release and
// rebuild around a device reset, model drawing with view culling, and the model platform table that
// the Direct3D back ends fill. The core never touches a device: every device step goes through the
// Model_Platform_ operations, dispatched on the graphics API selector.
#pragma once
#include "QvHandle.h"
#include "QvMath.h"

#include <cstdint>

class btCollisionConfiguration;
class btCollisionDispatcher;
class btBroadphaseInterface;
class btConstraintSolver;
class btDynamicsWorld;
class btOverlappingPairCallback;
class btCollisionShape;
class btRigidBody;
class btMotionState;
class btTypedConstraint;

// ---- Matrices ----

// 3 x 4 affine matrix: row r gives output component r, column 3 is the translation; the fourth row
// 0, 0, 0, 1 is implied. It is the transpose of the upper 4 x 3 part of a row-vector MATRIX4F.
struct MATRIX3X4F {
    float m[3][4];
};
static_assert(sizeof(MATRIX3X4F) == 48, "MATRIX3X4F is twelve floats");

void ModelMatrixToMatrix4F(MATRIX4F *out, const MATRIX3X4F *in);
// One point through an affine matrix, in float.
VECTOR3F ModelMatrix_TransformPoint(const MATRIX3X4F *matrix, float x, float y, float z);

// ---- Change bits ----

// A node's bit in a word array that covers the node and its subtree. Words is null when one word is
// enough; then Mask alone applies to the first word.
struct CHANGE_BITS {
    const uint32_t *Words;
    int WordCount;
    uint32_t Mask;
};

struct CHANGE_BITS_REF {
    const CHANGE_BITS *Bits;
    uint32_t *Target;  // the first word the descriptor applies to
};

void ChangeBits_Set(const CHANGE_BITS_REF *ref);
void ChangeBits_Clear(const CHANGE_BITS_REF *ref);
inline bool ChangeBits_IsSet(const CHANGE_BITS_REF *ref)
{
    return ref->Bits && ref->Target && (*ref->Target & ref->Bits->Mask) != 0;
}

// ---- Model base records ----

struct MODEL_RECORD;
struct MODELBASE_MESH;
struct MODELBASE_TLIST;
struct MODELBASE_SHAPE_TARGET;
struct MODELBASE_DEVICE_BUFFER;

// A frame's normal table entry: the normal, then the tangent and binormal of normal-mapped meshes.
struct MODELBASE_NORMAL {
    float Normal[3], Tangent[3], Binormal[3];
};
static_assert(sizeof(MODELBASE_NORMAL) == 36, "three float triples");

// One shape of a frame: the meshes it moves and by how much.
struct MODELBASE_SHAPE {
    int TargetCount;
    MODELBASE_SHAPE_TARGET *Targets;
};

struct MODELBASE_FRAME {
    float BoxMin[3], BoxMax[3];
    int NoCulling;
    int MeshCount;
    MODELBASE_MESH *Meshes;  // the frame's first mesh
    MODELBASE_NORMAL *Normals;
    int NormalsOwned;
    int PositionSize;  // bytes per position-table record; each begins with the position
    void *Positions;
    int ShapeCount;
    MODELBASE_SHAPE *Shapes;
    int BoneMatrixCount;  // bone-matrix pointers its Model frames use
};

struct MODELBASE_MATERIAL {
    int Type;  // 0 lit, 1 and 2 toon, 3 to 8 unlit kinds; other values draw like 0
    int NormalMapCount;
    int NormalMapTexture;
    int SphereMapTexture;  // negative: none; the Direct3D 9 toon lighting writes sphere coordinates
};

// A mesh vertex, followed by its texture-coordinate sets (the mesh's vertex stride covers them).
struct MODELBASE_MESH_VERTEX {
    int PositionIndex;
    int NormalIndex;
    uint8_t Diffuse[4];   // a 32-bit colour: blue in the lowest byte, alpha in the highest
    uint8_t Specular[4];
    uint8_t Further[4];
    float TexCoords[2][2];
};
static_assert(sizeof(MODELBASE_MESH_VERTEX) == 36, "a mesh vertex with two coordinate sets is 36 bytes");

struct MODELBASE_MESH {
    MODELBASE_FRAME *Frame;
    MODELBASE_MATERIAL *Material;
    int UseVertexDiffuse;
    int UseVertexSpecular;
    int VertexDiffuseTranslucent;  // some vertex colour has alpha below full
    uint8_t TranslucentLast;       // translucent meshes of this kind go to the last list
    uint8_t HasShape;
    uint8_t CullMode;              // 0 none, 1 back faces, 2 front faces
    int TexCoordCount;
    int VertexCount;
    int VertexStride;
    void *Vertices;  // MODELBASE_MESH_VERTEX records, VertexStride bytes apart
    int VerticesOwned;
    int TListCount;
    MODELBASE_TLIST *TLists;
};

struct MODELBASE_TEXTURE {
    struct {
        void *First, *Second;
        int Owned;
    } Pairs[3];
    void *Further[2];
    int HasAlpha;
    int UseDefault;  // a sphere map shows a default texture in place of its graph
    int Graph;  // deleted with the base
    int UseAlternativeGraph;
    int AlternativeGraph;  // not the base's to delete
    int AlternativeHasAlpha;
};

// Vertex types of a triangle list.
constexpr int QV_MODEL_VERTEX_RIGID = 0;
constexpr int QV_MODEL_VERTEX_SKIN4 = 1;     // up to four bones
constexpr int QV_MODEL_VERTEX_SKIN8 = 2;     // up to eight bones
constexpr int QV_MODEL_VERTEX_SKIN_CPU = 3;  // skinned on the processor at draw time

struct MODELBASE_TLIST {
    MODELBASE_MESH *Mesh;
    uint16_t VertexType;
    uint16_t SourceRecordSize;  // of type 3 source records
    int VertexCount;
    int MaxWeights;             // weights per type 3 vertex
    int BoneCount;              // bone matrices one copy uses
    int *Bones;                 // bone numbers: indices into a Model frame's bone-matrix pointers
    int *VertexIndexTable;      // the mesh vertex of each list vertex
    int VertexIndexTableOwned;
    void *Positions;            // the per-vertex source block, read from its first 16-byte boundary
    int PositionsOwned;
    uint16_t IndexCount;
    uint16_t SecondIndexCount;  // the outline's list; 0 for none
    uint16_t *Indices;
    uint16_t *SecondIndices;
    int CopyCount;              // copies one draw covers on a base with instance copies
    // Set by the back end's buffer set-up: where the list lives in the shared device buffers.
    MODELBASE_DEVICE_BUFFER *DeviceBuffer;
    int VertexStart, IndexStart, SecondIndexStart;
    uint8_t SkinnedThisDraw;
    void *DrawData[2];  // the back end's draw scratch, freed through Model_Platform_FreeModelDrawData
};

struct MODELBASE_SHAPE_DELTA {
    int Vertex;  // mesh vertex
    float Position[3];
    float Normal[3];
};
static_assert(sizeof(MODELBASE_SHAPE_DELTA) == 28, "a shape delta is 28 bytes");

struct MODELBASE_SHAPE_TARGET {
    int TargetMesh;  // index into the base's meshes
    int DeltaCount;
    MODELBASE_SHAPE_DELTA *Deltas;
    int DeltasOwned;
};

struct MODELBASE_AUX {
    int Owned;
    void *Blocks[2];
};

// A chain of owned blocks: each block begins with the link to the next.
struct MODEL_BLOCK_LINK {
    MODEL_BLOCK_LINK *Next;
};

// One shared pair of device buffers of a base, in chains by vertex format.
struct MODELBASE_DEVICE_BUFFER {
    int VertexCount, IndexCount;
    void *VertexImage, *IndexImage;  // processor-side images, only while the buffers are built
    int Stride;
    void **DeviceBuffers;            // points at Platform
    MODELBASE_DEVICE_BUFFER *Next, *Previous;
    void *Platform[3];               // the back end's device objects
};

constexpr int QV_MODEL_VERTEX_GROUPS = 3;
constexpr int QV_MODEL_TEXCOORD_SLOTS = 9;

struct MODELBASE_RECORD {
    HANDLE_INFO Info;
    void *OwnedBlock;
    int ModelCount;
    MODEL_RECORD *FirstModel, *LastModel;
    int Instancing;        // drawn as instances: no view test; triangle lists are stored once per copy
    int MatricesPerCopy;   // instance matrices of one copy
    int FirstFrameMatrix;  // within a copy's block, the instance matrix of frame 0
    int SortByMaterial;    // every visible mesh goes to the material-sorted list
    int ReferenceCount;    // its own handle and one per Model
    int FrameCount;
    MODELBASE_FRAME *Frames;
    MODELBASE_MATERIAL *Materials;
    int TextureCount;
    MODELBASE_TEXTURE *Textures;
    int TexturesOwned;
    int MeshCount;
    MODELBASE_MESH *Meshes;
    int ShapeTargetCount;
    MODELBASE_SHAPE_TARGET *ShapeTargets;
    int RigidBodyCount;
    int JointCount;
    int TListCount;
    MODELBASE_TLIST *TLists;
    void *VertexBlock;
    void *VertexBlockRefs[9];  // point into VertexBlock
    int AuxCount;
    MODELBASE_AUX *Aux;
    MODEL_BLOCK_LINK *BlockList;
    // The shared device buffers, [vertex group][tangent flag][texture-coordinate slot].
    MODELBASE_DEVICE_BUFFER *BufferHeads[QV_MODEL_VERTEX_GROUPS][2][QV_MODEL_TEXCOORD_SLOTS];
    MODELBASE_DEVICE_BUFFER *BufferTails[QV_MODEL_VERTEX_GROUPS][2][QV_MODEL_TEXCOORD_SLOTS];
    int BufferCounts[QV_MODEL_VERTEX_GROUPS][2][QV_MODEL_TEXCOORD_SLOTS];
    int BufferTotal;
    int BuffersSetUp;
    int BufferMarker;
};

// ---- Shared device-buffer chains (BufferChains.cpp) ----

// The chain a triangle list's vertices go to: vertex group, tangent flag, texture-coordinate slot.
// Group -1 for a list the back end gives no device buffer.
struct MODEL_BUFFER_CHAIN {
    int Group, Tangent, Slot;
};

// The back end's part: which chain a list goes to, and how a record's device objects are released.
using MODEL_CHAIN_OF = MODEL_BUFFER_CHAIN (*)(const MODELBASE_RECORD *base, const MODELBASE_TLIST *list);
using MODEL_RELEASE_RECORD = void (*)(MODELBASE_DEVICE_BUFFER *record, int asyncFlag);

template <typename Visit> void Model_ForEachBufferChain(Visit visit)
{
    for (int group = 0; group < QV_MODEL_VERTEX_GROUPS; ++group)
        for (int tangent = 0; tangent < 2; ++tangent)
            for (int slot = 0; slot < QV_MODEL_TEXCOORD_SLOTS; ++slot) visit(MODEL_BUFFER_CHAIN{group, tangent, slot});
}

// The copies of a list the buffers hold: one, or the list's copy count on an instancing base.
int Model_BufferCopies(const MODELBASE_RECORD *base, const MODELBASE_TLIST *list);
// Empties the base's chains without freeing anything (before a set-up).
void Model_ResetBufferChains(MODELBASE_RECORD *base);
// Places every list in a record of its chain, opening a new record where the current one would pass
// the vertex or index limit (a list too big for any record gets one of its own); tails left without
// indices are dropped. Sets each list's record and starts. false when a record cannot be allocated.
bool Model_PlanBufferChains(MODELBASE_RECORD *base, MODEL_CHAIN_OF chainOf);
// Takes a record out of its chain, releases it and frees it; no list keeps it.
void Model_DropBufferRecord(MODELBASE_RECORD *base, MODEL_BUFFER_CHAIN chain, MODELBASE_DEVICE_BUFFER *record,
                            MODEL_RELEASE_RECORD release, int asyncFlag);
// Every record of every chain released and freed; no list is left placed.
void Model_FreeBufferChains(MODELBASE_RECORD *base, MODEL_RELEASE_RECORD release, int asyncFlag);
// A list's indices once per copy, copy c addressing its own vertices (c x vertexCount on).
void Model_CopyListIndices(uint16_t *out, const uint16_t *indices, int count, int copies, int vertexCount);

// How a renderer makes, fills and hands over the records of a base's chains.
struct MODEL_BUFFER_CHAIN_OPS {
    MODEL_CHAIN_OF ChainOf;
    // The record's device objects and the vertex and index images its lists are written into; false
    // on a failure. A record left without images (a chain the renderer draws without) is not filled.
    bool (*Create)(MODELBASE_DEVICE_BUFFER *record, MODEL_BUFFER_CHAIN chain, int asyncFlag);
    // Writes one list into its record's images.
    void (*Fill)(const MODELBASE_RECORD *base, const MODELBASE_TLIST &list);
    // Hands the written images to the device objects; false takes the record out of its chain.
    bool (*Finish)(MODELBASE_DEVICE_BUFFER *record, int asyncFlag);
    MODEL_RELEASE_RECORD Release;
};

// The base's shared buffers: the chains planned, every record made and filled, then every live
// Model of the base given its own buffers. 0 (also when already set up); -1 when a record cannot be
// made, with nothing left behind.
int Model_SetupBufferChains(MODELBASE_RECORD *base, int marker, const MODEL_BUFFER_CHAIN_OPS &ops, int asyncFlag);

// ---- Model records ----

struct MODEL_FRAME;
struct MODEL_MESH;

struct MODEL_PHYSICS_WORLD {
    btCollisionConfiguration *CollisionConfiguration;
    btCollisionDispatcher *Dispatcher;
    btBroadphaseInterface *Broadphase;
    btConstraintSolver *Solver;
    btDynamicsWorld *World;
    btOverlappingPairCallback *Further;  // deleted before the world
};

struct MODEL_RIGID_BODY {
    int Keep;
    btCollisionShape *Shape;  // owned unless kept
    btRigidBody *Body;        // the world's
    btMotionState *MotionState;  // the world's
};

struct MODEL_JOINT {
    int Keep;
    btTypedConstraint *Constraint;  // the world's
};

struct MODEL_MATERIAL {
    MODELBASE_MATERIAL *Base;
    float Diffuse[4], Ambient[4], Specular[4], Emissive[4];  // red, green, blue, alpha
    float Power;
    float Extra[4];
    int TextureCount;  // diffuse layers
    int FirstTexture;  // index into the Model's textures
    int SecondTexture, SecondBlendType;
    int SpecularMapCount, SpecularMapTexture;
    // Toon materials; a negative gradation index names a default ramp (-1, -2), a negative sphere
    // map none.
    int DiffuseGradTexture, SpecularGradTexture, SphereMapTexture;
    int DiffuseGradBlendType, SpecularGradBlendType, SphereMapMode;
    float OutlineWidth;     // world units
    float OutlineMinWidth;  // screen pixels
    float OutlineColor[4];
    int AlphaTestMode, AlphaTestFunc, AlphaTestRef;
    int BlendMode, BlendParam;
};

struct MODEL_TEXTURE {
    MODELBASE_TEXTURE *Base;
    void *ReplacementBlocks[6];
    int ReplacementHasAlpha;
    int Replaced;
    int ReplacementGraph;
    int UseGraph;
    int Graph;  // the user's; may show a movie
    int GraphHasAlpha;
    int AddressU, AddressV;  // device address modes
    float ScaleU, ScaleV;
    int FilterMode;          // 0 point, 1 linear, 2 anisotropic
    int SphereKeepsBaseGraph;  // a sphere map ignores the replacement graph
};

struct MODEL_TLIST {
    MODEL_MESH *Mesh;
    void *DeviceBuffer;  // the back end's per-model buffer of a shape-deformed list
    // Source-block records with this Model's shape-deformed positions, for lists drawn from memory;
    // read from its first 16-byte boundary.
    void *PositionImage;
};

// What a shape-deformed mesh's vertex becomes: rebuilt from the base tables, plus the deltas.
struct MODEL_WORK_VERTEX {
    float Position[3];
    float Normal[3];
};

// One shape of a Model frame.
struct MODEL_SHAPE_STATE {
    uint8_t Further[4];
    MODELBASE_SHAPE *Shape;
    int Mode;  // 0 weight plus attachments, 1 weight only
    float Weight;
};

struct MODEL_ATTACHMENT_TARGET {
    MODEL_FRAME *Frame;  // null for none
};

struct MODEL_ATTACHMENT_SOURCE {
    int TargetFrameCount;
    MODEL_ATTACHMENT_TARGET *Targets;
};

struct MODEL_ATTACHMENT {
    uint8_t InUse;
    uint8_t ShapeExclusion;  // kept out of the shape weights of the vertex updates
    MODEL_ATTACHMENT_SOURCE *Source;  // owned
};

struct MODEL_FRAME_ATTACHMENT {
    uint8_t Present;
    float Rate;
    void *Source;  // for shapes: the current rate of each of the frame's shapes, as floats
};

// The visibility and colour state of a node: its own settings and the effective ones.
struct MODEL_DRAW_STATE {
    uint8_t OwnVisible, OwnColorScaleSet;
    float OwnColorScales[16], OwnOpacity;
    uint8_t Visible, ColorScaleSet;
    float ColorScales[16], Opacity;  // the fourth float is the diffuse alpha scale
};

struct MODEL_FRAME {
    MODEL_RECORD *Model;
    MODELBASE_FRAME *Base;
    MODEL_FRAME *Parent, *FirstChild, *NextSibling;
    CHANGE_BITS_REF MatrixChange;
    MATRIX3X4F WorldMatrix;
    uint8_t WorkValid[2][2];
    void *WorkBlocks[2][2];
    MODEL_BLOCK_LINK *ChainBlock;
    MODEL_MESH *Meshes;  // the frame's first mesh
    uint8_t ShapeChanged;
    MODEL_SHAPE_STATE *ShapeStates;  // one per shape of the base frame
    CHANGE_BITS_REF DrawChange;
    MODEL_DRAW_STATE Draw;
    int TexCoordTransform;
    MATRIX4F TexCoordMatrix;
    MATRIX3X4F **BoneMatrices;  // indexed by a triangle list's bone numbers
};

struct MODEL_MESH {
    MODEL_FRAME *Frame;
    MODELBASE_MESH *Base;
    MODEL_MATERIAL *Material;
    CHANGE_BITS_REF DrawChange;
    MODEL_DRAW_STATE Draw;
    uint8_t TranslucencyKnown, Translucent;
    int BlendMode, BlendParam;  // -1 takes the material's
    uint8_t WorkValid[2];
    void *WorkBlocks[2];
    MODEL_BLOCK_LINK *ChainBlock;
    MODEL_WORK_VERTEX *WorkVertices;  // one per mesh vertex of a shape-deformed mesh
    MODEL_TLIST *TLists;              // one per triangle list of the base mesh
};

// An entry of a Model's skin-matrix storage: the matrix, then room for it in double precision.
struct MODEL_SKIN_MATRIX {
    MATRIX3X4F Matrix;
    double Double[3][4];
};

struct MODEL_RECORD {
    HANDLE_INFO Info;
    void *OwnedBlock;
    MODEL_RECORD *NextModel, *PreviousModel;
    int BaseHandle;
    MODELBASE_RECORD *Base;  // null in a record that was never set up
    uint32_t *DrawChangeWords;  // bit 0 of the first word is the model-wide bit
    int DrawChangeBytes;
    MODEL_FRAME *Frames;  // element 0 is the first top-level frame
    int InstanceCount;
    uint8_t UpdateNeeded;
    MODEL_RIGID_BODY *RigidBodies;
    MODEL_JOINT *Joints;
    MODEL_TLIST *TLists;
    MODEL_MESH *Meshes;
    MODEL_TEXTURE *Textures;
    int TexturesOwned;
    uint8_t WorkValid[2][2];
    void *WorkBlocks[2][2];
    MODEL_BLOCK_LINK *ChainBlock;
    int AttachmentCount, AttachmentCapacity;
    MODEL_ATTACHMENT *Attachments;
    MODEL_FRAME_ATTACHMENT *FrameAttachments;  // frame f, slot s at f x capacity + s
    uint8_t Visible;
    uint8_t ColorScaleSet;
    float ColorScales[16];
    float Opacity;
    MODEL_PHYSICS_WORLD Physics;
    MATRIX3X4F *InstanceMatrices;  // copy c's block starts at c x the base's matrices per copy
    MODEL_SKIN_MATRIX *SkinMatrices;
    uint8_t PremultipliedAlpha;
    uint8_t Wireframe;
    uint8_t ShapesDisabled;
    int DepthEnable, DepthWriteEnable, DepthFunc, DepthBias;
    int MaxAnisotropy;
    int OutlineOnly, NoOutline;
};

// Calls visit with the handle of every live, loaded Model of the base, lowest slot first.
template <typename Visit> void Model_ForEachModelOf(const MODELBASE_RECORD *base, Visit visit)
{
    Handle_ForEachRecord(QV_HANDLETYPE_MODEL, [&](HANDLE_INFO *record) {
        if (record->ASyncLoadCount == 0 && reinterpret_cast<const MODEL_RECORD *>(record)->Base == base)
            visit(record->Handle);
    });
}

// ---- Module state ----

struct MODEL_STATE {
    uint8_t Initialized;
    MODEL_MESH **Scratch;  // three lists of ScratchCapacity pointers each
    int ScratchCapacity;
    MODEL_RECORD *Pending;  // a deferred draw; null when none
    int WhiteTexture, BlackTexture;
    int ToonRamp1, ToonRamp2;
    // Brings a movie's frame up to date before a texture that shows it is drawn; set by the movie
    // module, null while there is none.
    int (*MovieUpdateFrame)(int movie, int flag);
};

extern MODEL_STATE ModelState;

// ---- Module lifecycle and handles ----

// The default textures the renderers bind where a material has none, made on first use.
int Model_CreateDefaultTextures();
int Model_GetDefaultToonTexture(int which);
int Model_CreateGreyRampTexture();

int Model_Startup();
int Model_Shutdown();
int Model_DeleteAllModels();
int Model_DeleteAllModelBases();
int Model_RebuildDeviceBuffers(int asyncFlag);
int Model_FreeDeviceBuffers();
int Model_ModelBase_OnDelete(HANDLE_INFO *record);
int Model_Model_OnDelete(HANDLE_INFO *record);
int Model_DetachAttachment(int model, int slot);
int Model_FreeWorkBlock(int model, int frame, int a, int b, int mesh);
int Model_FreeChainBlock(int model, int frame, int mesh);
// The live Model of a handle that is not loading, or null.
MODEL_RECORD *Model_GetLoadedModel(int model);

// ---- Drawing ----

int Model_RenderModel(MODEL_RECORD *model);
int Model_FlushDeferredDraw();
int Model_UpdateMeshTranslucency(int model, int meshIndex);
void Model_RefreshDrawState(MODEL_FRAME *frame, MODEL_MESH *mesh);
// A toon mesh's outline width in world units, widened so that the rim covers at least the material's
// minimum width in pixels at the frame's origin (a minimum of 0 counts as 1.125).
float Model_GetOutlineWidth(const MODEL_MESH *mesh);
// The inline check every drawing call runs before a device state change.
inline void Model_CheckDeferredDraw()
{
    if (ModelState.Pending) Model_FlushDeferredDraw();
}

// ---- Physics ----

int Model_Physics_Release(MODEL_RECORD *model);
int Model_Physics_DestroyWorld(MODEL_PHYSICS_WORLD *world);

// ---- Platform interface ----

// One back end's model operations; the back ends register theirs in ModelPlatform.BackEnds by
// graphics API selector. A null entry does nothing and returns 0.
struct MODEL_BACKEND {
    int (*SetupDrawState)(MODEL_RECORD *model);
    int (*DrawMesh)(MODEL_MESH *mesh, int tlistIndex);
    int (*RestoreWorldMatrix)();
    int (*UpdateMeshVertices)(int model);
    int (*SetupVertexBuffer)(int modelBase, int marker, int asyncFlag);
    int (*CreateMeshBuffer)(int model, int asyncFlag);
    int (*OnDeleteModel)(MODELBASE_RECORD *base);
    int (*FreeModelDrawData)(MODELBASE_TLIST *tlist);
    int (*ReleaseBaseVertexBuffer)(int modelBase);
    int (*ReleaseModelVertexBuffer)(int model);
    int (*Terminate)();
};

struct MODEL_PLATFORM {
    // by graphics API selector; null where no renderer is built; tests may put a table of their own
    const MODEL_BACKEND *BackEnds[3];
};

extern MODEL_PLATFORM ModelPlatform;

int Model_Platform_SetupDrawState(MODEL_RECORD *model);
int Model_Platform_DrawMesh(MODEL_MESH *mesh, int tlistIndex);
int Model_Platform_RestoreWorldMatrix();
int Model_Platform_UpdateMeshVertices(int model);
int Model_Platform_SetupVertexBuffer(int modelBase, int marker, int asyncFlag);
int Model_Platform_CreateMeshBuffer(int model, int asyncFlag);
int Model_Platform_OnDeleteModel(MODELBASE_RECORD *base);
int Model_Platform_FreeModelDrawData(MODELBASE_TLIST *tlist);
int Model_Platform_ReleaseBaseVertexBuffer(int modelBase);
int Model_Platform_ReleaseModelVertexBuffer(int model);
int Model_Platform_Terminate();
