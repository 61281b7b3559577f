// Model drawing: effective visibility, colour scales and opacity down the frame tree, the view test
// of each frame's box, and the three mesh lists (opaque, then the two semi-transparent groups) that
// go to the back end mesh by mesh. Also the deferred-draw flush that drawing calls run.
#include "QvModel.h"

#include "QvGraphics.h"
#include "QvLog.h"
#include "QvMemory.h"

#include "Quvel.h"

#include <cmath>
#include <cstring>

namespace {

// Turns a model's frame tree into an ordered series of mesh draws. Model_FlushDeferredDraw hands
// the pending model to Model_RenderModel, which walks the frames, brings stale state up to date
// through Model_RefreshDrawState, skips hidden and out-of-view frames and sorts the remaining
// meshes into lists in ModelState.Scratch. Effective state is cached in each node's
// MODEL_DRAW_STATE and recomputed when a change bit is set, so the bits must be looked at before
// Visible, Opacity or Translucent is read. Refreshing runs from parent to child, because a node
// combines its own values with its parent's finished ones.
constexpr int MaxFrameDepth = 1024;

// Refreshes node N's effective state from its parent's.
void RefreshFrom(MODEL_DRAW_STATE *node, uint8_t parentVisible, uint8_t parentScaleSet, const float *parentScales,
                 float parentOpacity)
{
    // With neither side set, ColorScales keeps its old contents, so readers must test
    // ColorScaleSet first.
    if (!parentScaleSet) {
        if (node->OwnColorScaleSet) std::memcpy(node->ColorScales, node->OwnColorScales, sizeof node->ColorScales);
        node->ColorScaleSet = node->OwnColorScaleSet;
    } else if (!node->OwnColorScaleSet) {
        std::memcpy(node->ColorScales, parentScales, sizeof node->ColorScales);
        node->ColorScaleSet = 1;
    } else {
        // Scales multiply down the tree: an own scale of 0.5 under a parent's 0.5 gives 0.25.
        // Opacity below combines the same way.
        for (int i = 0; i < 16; ++i) node->ColorScales[i] = node->OwnColorScales[i] * parentScales[i];
        node->ColorScaleSet = 1;
    }
    node->Opacity = node->OwnOpacity * parentOpacity;
    node->Visible = node->OwnVisible && parentVisible;
}

void RefreshMesh(MODEL_MESH *mesh)
{
    const MODEL_DRAW_STATE &frame = mesh->Frame->Draw;
    RefreshFrom(&mesh->Draw, frame.Visible, frame.ColorScaleSet, frame.ColorScales, frame.Opacity);
    // Opacity and colour scale feed MeshIsOpaque, so the cached translucency answer no longer
    // holds.
    mesh->TranslucencyKnown = 0;
}

void RefreshFrame(MODEL_FRAME *frame)
{
    if (frame->Parent) {
        const MODEL_DRAW_STATE &parent = frame->Parent->Draw;
        RefreshFrom(&frame->Draw, parent.Visible, parent.ColorScaleSet, parent.ColorScales, parent.Opacity);
    } else {
        // A root frame has no parent frame and inherits from the model record instead.
        const MODEL_RECORD *model = frame->Model;
        RefreshFrom(&frame->Draw, model->Visible, model->ColorScaleSet, model->ColorScales, model->Opacity);
    }
    for (int i = 0; i < frame->Base->MeshCount; ++i) RefreshMesh(frame->Meshes + i);
}

// Only the material's first texture is asked. A graph set on the texture wins over a replacement,
// which wins over the base's alternative graph, which wins over the base's own.
bool MaterialHasAlpha(const MODEL_RECORD *model, const MODEL_MATERIAL *material)
{
    if (material->TextureCount == 0) return false;
    const MODEL_TEXTURE &texture = model->Textures[material->FirstTexture];
    if (texture.UseGraph) return texture.GraphHasAlpha != 0;
    if (texture.Replaced) return texture.ReplacementHasAlpha != 0;
    const MODELBASE_TEXTURE *base = texture.Base;
    return (base->UseAlternativeGraph ? base->AlternativeHasAlpha : base->HasAlpha) != 0;
}

// Opaque means that no source of blending is found: the blend setting, diffuse or vertex colour,
// opacity and texture are tested in turn. A mesh blend value of -1 defers to the material's.
bool MeshIsOpaque(const MODEL_RECORD *model, const MODEL_MESH *mesh)
{
    const MODEL_MATERIAL *material = mesh->Material;
    const int blendMode = mesh->BlendMode != -1 ? mesh->BlendMode : material->BlendMode;
    const int blendParam = mesh->BlendParam != -1 ? mesh->BlendParam : material->BlendParam;
    if (blendMode != QV_BLENDMODE_ALPHA || blendParam != 255) return false;
    if (!mesh->Base->UseVertexDiffuse) {
        if (material->Diffuse[3] != 1.0f) return false;
        if (mesh->Draw.ColorScaleSet && mesh->Draw.ColorScales[3] != 1.0f) return false;
    } else if (mesh->Base->VertexDiffuseTranslucent) {
        return false;
    }
    // The exact comparison is deliberate in effect: an opacity of 0.999 already sends the mesh to
    // a translucent list.
    if (mesh->Draw.Opacity != 1.0f) return false;
    return !MaterialHasAlpha(model, material);
}

void UpdateMovieTextures(MODEL_RECORD *model)
{
    if (!ModelState.MovieUpdateFrame || !model->Textures) return;
    for (int i = 0; i < model->Base->TextureCount; ++i) {
        const MODEL_TEXTURE &texture = model->Textures[i];
        if (!texture.UseGraph) continue;
        GRAPH_RECORD *graph = Graphics_GetGraphRecord(texture.Graph, nullptr);
        if (graph && graph->Image && graph->Image->MovieHandle != -1)
            ModelState.MovieUpdateFrame(graph->Image->MovieHandle, 0);
    }
}

// Makes room for three lists of meshCount pointers in one block, so that each list could hold
// every mesh; 100 meshes take 300 pointers. Old contents are not kept.
bool EnsureScratch(int meshCount)
{
    if (meshCount <= ModelState.ScratchCapacity) return true;
    if (ModelState.Scratch) QV_FREE(ModelState.Scratch);
    // Zeroed before the allocation, so that after a failure the next call with any meshes tries
    // again instead of using a null block.
    ModelState.ScratchCapacity = 0;
    ModelState.Scratch = static_cast<MODEL_MESH **>(QV_ALLOC(sizeof(MODEL_MESH *) * 3 * static_cast<size_t>(meshCount)));
    if (!ModelState.Scratch) return false;
    ModelState.ScratchCapacity = meshCount;
    return true;
}

// Moves the eight corners of the frame's local box into world space, so a rotated box is tested as
// it really lies.
bool FrameOutsideView(const MODEL_FRAME *frame)
{
    const float *lo = frame->Base->BoxMin, *hi = frame->Base->BoxMax;
    const float corner[8][3] = {{lo[0], lo[1], lo[2]}, {hi[0], lo[1], lo[2]}, {hi[0], hi[1], lo[2]},
                                {lo[0], hi[1], lo[2]}, {lo[0], hi[1], hi[2]}, {lo[0], lo[1], hi[2]},
                                {hi[0], lo[1], hi[2]}, {hi[0], hi[1], hi[2]}};
    VECTOR3F corners[8];
    for (int i = 0; i < 8; ++i)
        corners[i] = ModelMatrix_TransformPoint(&frame->WorldMatrix, corner[i][0], corner[i][1], corner[i][2]);
    return TestBoxOutsideViewFrustum(corners) == 1;
}

} // namespace

// At least one of frame and mesh must be given; a null frame means the mesh's own. If the frame is
// up to date, only the mesh is refreshed; otherwise the whole subtree below the topmost stale
// frame is.
void Model_RefreshDrawState(MODEL_FRAME *frame, MODEL_MESH *mesh)
{
    if (!frame) frame = mesh->Frame;
    if (!ChangeBits_IsSet(&frame->DrawChange)) {
        if (mesh) {
            RefreshMesh(mesh);
            *mesh->DrawChange.Target &= ~mesh->DrawChange.Bits->Mask;
        }
        return;
    }
    MODEL_RECORD *model = frame->Model;
    struct ENTRY {
        MODEL_FRAME *Frame;
        bool Siblings;
    } stack[MaxFrameDepth];
    int depth = 0;
    // The lowest bit of the first word marks the whole model as stale: every bit is cleared at
    // once and the walk starts from the root frames.
    if (model->DrawChangeWords[0] & 1u) {
        std::memset(model->DrawChangeWords, 0, static_cast<size_t>(model->DrawChangeBytes));
        stack[depth++] = {model->Frames, true};
    } else {
        while (frame->Parent && ChangeBits_IsSet(&frame->Parent->DrawChange)) frame = frame->Parent;
        // The climb stops below the first clean parent. With A over B over C, and B and C marked,
        // the walk starts at B and reads A's finished state.
        ChangeBits_Clear(&frame->DrawChange);
        stack[depth++] = {frame, false};
    }
    // Depth-first walk without recursion. An entry is moved on to its sibling, or popped, before
    // the children are pushed, so the stack holds at most one entry per tree level however many
    // siblings there are.
    while (depth > 0) {
        ENTRY &top = stack[depth - 1];
        MODEL_FRAME *current = top.Frame;
        RefreshFrame(current);
        if (top.Siblings && current->NextSibling)
            top.Frame = current->NextSibling;
        else
            --depth;
        if (current->FirstChild) {
            // A tree deeper than the stack is refreshed as far as the stack reaches; its deeper
            // frames keep their last state.
            if (depth == MaxFrameDepth) {
                Log_PrintfUTF16(L"モデルのフレーム階層が深すぎます");
                continue;
            }
            stack[depth++] = {current->FirstChild, true};
        }
    }
}

// Returns 1 for translucent, 0 for opaque and -1 for a model that is not loaded or an index out of
// range. The answer is cached until RefreshMesh drops it.
int Model_UpdateMeshTranslucency(int handle, int meshIndex)
{
    MODEL_RECORD *model = Model_GetLoadedModel(handle);
    if (!model || !model->Base || meshIndex < 0 || meshIndex >= model->Base->MeshCount) return -1;
    MODEL_MESH *mesh = model->Meshes + meshIndex;
    // Must come before the cache test, because the refresh is what resets TranslucencyKnown.
    if (ChangeBits_IsSet(&mesh->DrawChange)) Model_RefreshDrawState(nullptr, mesh);
    if (mesh->TranslucencyKnown) return mesh->Translucent;
    mesh->Translucent = MeshIsOpaque(model, mesh) ? 0 : 1;
    mesh->TranslucencyKnown = 1;
    return mesh->Translucent;
}

int Model_RenderModel(MODEL_RECORD *model)
{
    if (!ModelState.Initialized || !model || !model->Base) return -1;
    MODELBASE_RECORD *base = model->Base;
    UpdateMovieTextures(model);
    if (!EnsureScratch(base->MeshCount)) return -1;
    MODEL_MESH **listA = ModelState.Scratch;
    // The lists are spaced by the capacity, which may exceed this model's mesh count when a larger
    // model was drawn earlier.
    MODEL_MESH **listB = listA + ModelState.ScratchCapacity;
    MODEL_MESH **listC = listB + ModelState.ScratchCapacity;
    int countA = 0, countB = 0, countC = 0;

    if (base->ShapeTargetCount != 0) Model_Platform_UpdateMeshVertices(model->Info.Handle);
    Model_Platform_SetupDrawState(model);

    for (int f = 0; f < base->FrameCount; ++f) {
        MODEL_FRAME *frame = model->Frames + f;
        const int meshCount = frame->Base->MeshCount;
        if (meshCount == 0) continue;
        // Visibility is read right after this, so a pending change has to be applied first.
        if (ChangeBits_IsSet(&frame->DrawChange)) Model_RefreshDrawState(frame, nullptr);
        if (!frame->Draw.Visible) continue;
        // The view test is left out for instancing models and for frames that opt out of culling.
        if (!base->Instancing && !frame->Base->NoCulling && FrameOutsideView(frame)) continue;
        for (int i = 0; i < meshCount; ++i) {
            MODEL_MESH *mesh = frame->Meshes + i;
            if (ChangeBits_IsSet(&mesh->DrawChange)) Model_RefreshDrawState(nullptr, mesh);
            if (!mesh->Draw.Visible) continue;
            // Sorted models put every mesh into listA, translucent or not; the translucency split
            // below is not reached for them.
            if (base->SortByMaterial) {
                // Insertion after every entry with a key not above it: equal keys keep their order.
                const auto key = mesh->Material->Base - base->Materials;
                // With keys 0, 2, 2 in the list and a new key 1, both 2s shift up and the mesh
                // lands at index 1.
                int at = countA;
                while (at > 0 && listA[at - 1]->Material->Base - base->Materials > key) {
                    listA[at] = listA[at - 1];
                    --at;
                }
                listA[at] = mesh;
                ++countA;
                continue;
            }
            if (!mesh->TranslucencyKnown)
                Model_UpdateMeshTranslucency(model->Info.Handle, static_cast<int>(mesh - model->Meshes));
            if (!mesh->Translucent)
                listA[countA++] = mesh;
            else if (mesh->Base->TranslucentLast == 0)
                listB[countB++] = mesh;
            else
                listC[countC++] = mesh;
        }
    }

    for (int i = 0; i < countA; ++i) Model_Platform_DrawMesh(listA[i], -1);
    for (int i = 0; i < countB; ++i) Model_Platform_DrawMesh(listB[i], -1);
    for (int i = 0; i < countC; ++i) Model_Platform_DrawMesh(listC[i], -1);
    Model_Platform_RestoreWorldMatrix();
    model->InstanceCount = 0;
    return 0;
}

int Model_FlushDeferredDraw()
{
    MODEL_RECORD *model = ModelState.Pending;
    if (!model) return 0;
    // Cleared before rendering, so a flush reached during the draw finds nothing pending and
    // returns 0 instead of drawing the model again.
    ModelState.Pending = nullptr;
    return Model_RenderModel(model);
}

// Widens an outline that would look too thin on screen. The width is projected at the frame's
// origin and compared with the material's minimum; an outline already wide enough keeps its width.
float Model_GetOutlineWidth(const MODEL_MESH *mesh)
{
    const MODEL_MATERIAL *material = mesh->Material;
    float width = material->OutlineWidth;
    const MATRIX3X4F &world = mesh->Frame->WorldMatrix;
    const VECTOR3D origin = {world.m[0][3], world.m[1][3], world.m[2][3]};
    // Measured along the camera's right axis.
    const MATRIX4D &view = GraphicsState.Camera.View;
    const VECTOR3D aside = {origin.x + width * view.m[0][0], origin.y + width * view.m[1][0],
                            origin.z + width * view.m[2][0]};
    const double distance = std::fabs(ProjectWorldPosToScreenD(origin).x - ProjectWorldPosToScreenD(aside).x);
    double minimum = material->OutlineMinWidth;
    // A minimum of practically zero or below counts as unset and becomes 1.125.
    if (minimum < 0.0000001) minimum = 1.125;
    // With a minimum of 1.125 and a projected width of 0.5, the width grows 2.25 times. A distance
    // near zero would blow up the division, so a fixed factor is used; a width of 0 stays 0.
    if (minimum > distance)
        width = distance < 0.00000001 ? width * 10000000.0f : static_cast<float>(minimum / distance) * width;
    return width;
}
