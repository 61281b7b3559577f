// A model module started on a fake renderer, and small hand-built models to draw and delete.
#pragma once

#include "QvGraphics.h"
#include "QvMemory.h"
#include "QvModel.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Calls keeps the order of the back-end calls as text; DrawnMeshes keeps which meshes were drawn,
// in the same order. The pointers lead into the test's own model and are good only while that
// lives.
struct FAKE_MODEL_RENDERER {
    std::vector<std::string> Calls;
    std::vector<MODEL_MESH *> DrawnMeshes;
};

// One instance shared by every source that includes this header. ModelModule empties it before
// each test.
inline FAKE_MODEL_RENDERER FakeRenderer;

namespace fake_model {
// Returns 0 so that each fake entry can note its call and report success in one step.
inline int Record(const std::string &call)
{
    FakeRenderer.Calls.push_back(call);
    return 0;
}
inline int SetupDrawState(MODEL_RECORD *) { return Record("SetupDrawState"); }
inline int DrawMesh(MODEL_MESH *mesh, int tlist)
{
    FakeRenderer.DrawnMeshes.push_back(mesh);
    return Record("DrawMesh " + std::to_string(tlist));
}
inline int RestoreWorldMatrix() { return Record("RestoreWorldMatrix"); }
inline int UpdateMeshVertices(int) { return Record("UpdateMeshVertices"); }
// The first argument is not recorded: a call with 5, 1, 0 is noted as "SetupVertexBuffer 1 0".
inline int SetupVertexBuffer(int, int marker, int async)
{
    return Record("SetupVertexBuffer " + std::to_string(marker) + " " + std::to_string(async));
}
inline int CreateMeshBuffer(int, int) { return Record("CreateMeshBuffer"); }
inline int OnDeleteModel(MODELBASE_RECORD *) { return Record("OnDeleteModel"); }
inline int FreeModelDrawData(MODELBASE_TLIST *) { return Record("FreeModelDrawData"); }
inline int ReleaseBaseVertexBuffer(int) { return Record("ReleaseBaseVertexBuffer"); }
inline int ReleaseModelVertexBuffer(int) { return Record("ReleaseModelVertexBuffer"); }
inline int Terminate() { return Record("Terminate"); }
} // namespace fake_model

// Filled by position, so the order must follow the fields of MODEL_BACKEND. Several entries share
// a signature, such as the two vertex buffer releases, and swapping those would compile without a
// warning and record the wrong names.
inline const MODEL_BACKEND FakeModelBackEnd = {
    fake_model::SetupDrawState,    fake_model::DrawMesh,          fake_model::RestoreWorldMatrix,
    fake_model::UpdateMeshVertices, fake_model::SetupVertexBuffer, fake_model::CreateMeshBuffer,
    fake_model::OnDeleteModel,     fake_model::FreeModelDrawData, fake_model::ReleaseBaseVertexBuffer,
    fake_model::ReleaseModelVertexBuffer, fake_model::Terminate};

// Starts the module as on a Direct3D 11 device, with the fake renderer in place of the real one and
// no graphics back end behind the front end's flushes.
class ModelModule : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved before anything is changed; TearDown puts these three back.
        savedApi = GraphicsPlatform.Api;
        savedBackEnd = GraphicsPlatform.BackEnds[QV_GRAPHICS_API_D3D11];
        savedModelBackEnd = ModelPlatform.BackEnds[QV_GRAPHICS_API_D3D11];
        GraphicsPlatform.Api = QV_GRAPHICS_API_D3D11;
        GraphicsPlatform.BackEnds[QV_GRAPHICS_API_D3D11] = nullptr;
        // Installed before Model_Startup so that the module never starts on the real renderer.
        ModelPlatform.BackEnds[QV_GRAPHICS_API_D3D11] = &FakeModelBackEnd;
        GraphicsState.Hardware = 1;
        GraphicsState.SoftwareRequested = 0;
        // If the start fails, gtest skips the test body but still runs TearDown, so the saved
        // values are restored all the same.
        ASSERT_EQ(Model_Startup(), 0);
        // Emptied after the start, so that a test sees only the calls it causes itself.
        FakeRenderer = FAKE_MODEL_RENDERER();
    }
    void TearDown() override
    {
        // The shutdown comes first, while the fake is still in place; restored earlier, the real
        // renderer would get the calls meant for the fake.
        Model_Shutdown();
        ModelPlatform.BackEnds[QV_GRAPHICS_API_D3D11] = savedModelBackEnd;
        GraphicsPlatform.BackEnds[QV_GRAPHICS_API_D3D11] = savedBackEnd;
        GraphicsPlatform.Api = savedApi;
        GraphicsState.Hardware = 0;
    }

private:
    int savedApi = 0;
    const GRAPHICS_BACKEND *savedBackEnd = nullptr;
    const MODEL_BACKEND *savedModelBackEnd = nullptr;
};

// A base and one Model on it. Frames are given by their parents (-1 for top level) and mesh counts;
// every frame's box is -1 .. 1 at the origin, every node visible, opaque, alpha-blended at 255. The
// arrays belong to this object, not to the records (their owned flags stay clear).
struct TEST_MODEL {
    // Sized once in the constructor and not resized afterwards: the records and the frames hold
    // raw pointers into these vectors, and a reallocation would leave them dangling.
    std::vector<MODELBASE_FRAME> BaseFrames;
    std::vector<MODELBASE_MESH> BaseMeshes;
    std::vector<MODELBASE_MATERIAL> BaseMaterials;
    std::vector<MODEL_FRAME> Frames;
    std::vector<MODEL_MESH> Meshes;
    std::vector<MODEL_MATERIAL> Materials;
    std::vector<CHANGE_BITS> FrameBits, MeshBits;
    std::vector<uint32_t> FrameWords;
    // A single 32-bit word holds every change bit, so frames and meshes together must not exceed
    // 31.
    uint32_t Words[1] = {0};
    int BaseHandle = -1, ModelHandle = -1;
    MODELBASE_RECORD *Base = nullptr;
    MODEL_RECORD *Model = nullptr;

    static void Visible(MODEL_DRAW_STATE *state)
    {
        state->OwnVisible = 1;
        state->OwnOpacity = 1.0f;
    }

    // Both lists need one entry per frame, and following the parents must end at -1. At least one
    // material is needed, because every mesh starts on the first.
    TEST_MODEL(const std::vector<int> &parents, const std::vector<int> &meshCounts, int materialCount = 1)
    {
        const int frameCount = static_cast<int>(parents.size());
        int meshCount = 0;
        for (int n : meshCounts) meshCount += n;
        BaseFrames.resize(frameCount);
        BaseMeshes.resize(meshCount);
        BaseMaterials.resize(materialCount);
        Frames.resize(frameCount);
        Meshes.resize(meshCount);
        Materials.resize(meshCount);
        FrameBits.resize(frameCount);
        MeshBits.resize(meshCount);
        FrameWords.resize(frameCount);

        BaseHandle = Handle_Create(QV_HANDLETYPE_MODELBASE, 0, -1);
        ModelHandle = Handle_Create(QV_HANDLETYPE_MODEL, 0, -1);
        Base = reinterpret_cast<MODELBASE_RECORD *>(Handle_Lookup(BaseHandle));
        Model = reinterpret_cast<MODEL_RECORD *>(Handle_Lookup(ModelHandle));
        // Handles fail when the module is not started. The object then stays unlinked, and a test
        // that uses Base or Model would meet null.
        if (!Base || !Model) return;
        Base->ReferenceCount = 2;
        Base->ModelCount = 1;
        // The base's list of Models has this one entry as both its first and its last.
        Base->FirstModel = Base->LastModel = Model;
        Base->FrameCount = frameCount;
        Base->Frames = BaseFrames.data();
        Base->Materials = BaseMaterials.data();
        Base->MeshCount = meshCount;
        Base->Meshes = BaseMeshes.data();
        for (MODELBASE_MATERIAL &m : BaseMaterials) m = MODELBASE_MATERIAL();

        Model->BaseHandle = BaseHandle;
        Model->Base = Base;
        Model->DrawChangeWords = Words;
        Model->DrawChangeBytes = sizeof Words;
        Model->Frames = Frames.data();
        Model->Meshes = Meshes.data();
        Model->Visible = 1;
        Model->Opacity = 1.0f;

        // Bit 0 is the model's; frames take the next bits, then meshes.
        int mesh = 0;
        // The mesh index runs on across the frames: with mesh counts 2 and 1, frame 0 gets meshes
        // 0 and 1, and frame 1 gets mesh 2.
        for (int f = 0; f < frameCount; ++f) {
            MODELBASE_FRAME &bf = BaseFrames[f];
            for (int i = 0; i < 3; ++i) {
                bf.BoxMin[i] = -1.0f;
                bf.BoxMax[i] = 1.0f;
            }
            bf.MeshCount = meshCounts[f];
            MODEL_FRAME &frame = Frames[f];
            frame.Model = Model;
            frame.Base = &bf;
            // Taking the address of a later frame is fine here, since the vector already has its
            // full size.
            frame.Parent = parents[f] >= 0 ? &Frames[parents[f]] : nullptr;
            frame.Meshes = Meshes.data() + mesh;
            for (int r = 0; r < 3; ++r) frame.WorldMatrix.m[r][r] = 1.0f;
            Visible(&frame.Draw);
            FrameBits[f].Mask = 1u << (1 + f);
            FrameBits[f].Words = &FrameWords[f];
            FrameBits[f].WordCount = 1;
            frame.DrawChange = {&FrameBits[f], Words};
            for (int i = 0; i < meshCounts[f]; ++i, ++mesh) {
                MODEL_MESH &m = Meshes[mesh];
                m.Frame = &frame;
                m.Base = &BaseMeshes[mesh];
                m.Material = &Materials[mesh];
                MODEL_MATERIAL &material = Materials[mesh];
                material = MODEL_MATERIAL();
                material.Base = &BaseMaterials[0];
                for (float &c : material.Diffuse) c = 1.0f;
                material.BlendMode = QV_BLENDMODE_ALPHA;
                material.BlendParam = 255;
                m.BlendMode = m.BlendParam = -1;
                Visible(&m.Draw);
                // With two frames, bits 1 and 2 are theirs and the first mesh gets bit 3.
                MeshBits[mesh].Mask = 1u << (1 + frameCount + mesh);
                m.DrawChange = {&MeshBits[mesh], Words};
            }
        }
        // The tree links, and each frame's words: itself, its meshes and its whole subtree.
        for (int f = frameCount - 1; f >= 0; --f) {
            // A top-level frame is hooked to the nearest earlier top-level frame. With parents -1,
            // 0, -1, frame 2 steps back over frame 1 and becomes the next sibling of frame 0.
            if (parents[f] < 0) {
                if (f > 0) {
                    int prev = f - 1;
                    while (prev >= 0 && parents[prev] >= 0) --prev;
                    if (prev >= 0) Frames[prev].NextSibling = &Frames[f];
                }
                continue;
            }
            MODEL_FRAME &parent = Frames[parents[f]];
            // Each child is put at the head of its parent's list. As the loop runs from the last
            // frame down, the children end up in index order: with parents -1, 0, 0, frame 2 goes
            // in first and frame 1 then goes before it.
            Frames[f].NextSibling = parent.FirstChild;
            parent.FirstChild = &Frames[f];
        }
        for (int f = 0; f < frameCount; ++f) {
            uint32_t bits = FrameBits[f].Mask;
            for (int i = 0; i < meshCounts[f]; ++i) bits |= Frames[f].Meshes[i].DrawChange.Bits->Mask;
            // The bits go to the frame and to each ancestor. With parents -1, 0 and one mesh each,
            // frame 1 has 4 + 16 = 20, and frame 0 has 2 + 8 + 20 = 30.
            for (int p = f; p >= 0; p = parents[p]) FrameWords[p] |= bits;
        }
        MarkAllChanged();
    }

    // The records point into this object: its handles go with it.
    ~TEST_MODEL()
    {
        // A test may have deleted the Model already, so the handle is looked up first.
        if (Handle_Lookup(ModelHandle)) Handle_Delete(ModelHandle);
        // The base is counted by references, and one delete need not free it. The loop repeats
        // until the handle is gone, and the limit of 8 keeps it from running forever.
        for (int i = 0; i < 8 && Handle_Lookup(BaseHandle); ++i) Handle_Delete(BaseHandle);
    }
    TEST_MODEL(const TEST_MODEL &) = delete;
    TEST_MODEL &operator=(const TEST_MODEL &) = delete;

    // Sets all 32 bits, including those that no frame or mesh uses.
    void MarkAllChanged() { Words[0] = ~0u; }
    // Marks nothing as changed; a test that has already drawn calls MarkAllChanged if the new
    // material is to be seen as a change.
    void SetMaterialIndex(int mesh, int index) { Materials[mesh].Base = &BaseMaterials[index]; }
};
