// A model built in memory for the Direct3D 11 renderer: one frame with one mesh of one triangle list,
// a square of side 2 x half in the z = 0 plane facing the camera, textured with a graph the test
// fills. The list can be rigid, skinned by four bones (each corner on the bone its position gives),
// or skinned on the processor; the mesh can carry one shape.
#pragma once

#include "../Drawing/DrawingSupport.h"
#include "../Models/ModelFixture.h"

#include "Windows/QvModelD3D11.h"

#include <cstring>

struct QUAD_MODEL : TEST_MODEL {
    float Half;
    std::vector<MODELBASE_NORMAL> Normals{1};
    std::vector<float> PositionTable;
    std::vector<MODELBASE_MESH_VERTEX> Vertices{4};
    std::vector<int> VertexIndices{0, 1, 2, 3};
    std::vector<uint16_t> Indices{0, 1, 2, 0, 2, 3};
    std::vector<uint16_t> SecondIndices{0, 2, 1, 0, 3, 2};
    std::vector<uint8_t> SourceBlock;
    MODELBASE_TLIST List = {};
    MODELBASE_TEXTURE BaseTexture = {};
    MODEL_TEXTURE Texture = {};
    MODEL_TLIST ListInstance = {};
    MODEL_TLIST_DEVICE_BUFFER ListBuffers = {};
    std::vector<MODEL_WORK_VERTEX> WorkVertices{4};
    // Bones: matrices the frame's pointers name; bone j of the list is bone number j.
    MODEL_SKIN_MATRIX Skin[2] = {};
    MATRIX3X4F *BonePointers[2] = {&Skin[0].Matrix, &Skin[1].Matrix};
    int BoneNumbers[2] = {0, 1};
    // One shape moving corner 0.
    MODELBASE_SHAPE_DELTA Delta = {};
    MODELBASE_SHAPE_TARGET Target = {};
    MODELBASE_SHAPE Shape = {};
    MODEL_SHAPE_STATE ShapeState = {};

    QUAD_MODEL(int vertexType, float half = 3.0f, bool withShape = false) : TEST_MODEL({-1}, {1}), Half(half)
    {
        const float corners[4][2] = {{-half, -half}, {-half, half}, {half, half}, {half, -half}};
        const float uvs[4][2] = {{0, 1}, {0, 0}, {1, 0}, {1, 1}};
        Normals[0].Normal[2] = -1.0f;
        for (int i = 0; i < 4; ++i) {
            MODELBASE_MESH_VERTEX &v = Vertices[i];
            v.PositionIndex = i;
            v.NormalIndex = 0;
            std::memset(v.Diffuse, 0xFF, 4);
            std::memcpy(v.TexCoords[0], uvs[i], 8);
            PositionTable.insert(PositionTable.end(), {corners[i][0], corners[i][1], 0.0f});
        }
        MODELBASE_FRAME &frame = BaseFrames[0];
        frame.NoCulling = 1;
        frame.Meshes = BaseMeshes.data();
        frame.Normals = Normals.data();
        frame.Positions = PositionTable.data();
        frame.PositionSize = 12;
        frame.BoneMatrixCount = 2;

        MODELBASE_MESH &mesh = BaseMeshes[0];
        mesh.Frame = &frame;
        mesh.Material = &BaseMaterials[0];
        mesh.TexCoordCount = 1;
        mesh.VertexCount = 4;
        mesh.VertexStride = sizeof(MODELBASE_MESH_VERTEX);
        mesh.Vertices = Vertices.data();
        mesh.TListCount = 1;
        mesh.TLists = &List;

        List.Mesh = &mesh;
        List.VertexType = static_cast<uint16_t>(vertexType);
        List.VertexCount = 4;
        List.VertexIndexTable = VertexIndices.data();
        List.IndexCount = 6;
        List.Indices = Indices.data();
        List.CopyCount = 1;
        List.BoneCount = 2;
        List.Bones = BoneNumbers;
        List.MaxWeights = 2;
        FillSource(corners);

        Base->TListCount = 1;
        Base->TLists = &List;
        Base->TextureCount = 1;
        Base->Textures = &BaseTexture;
        Model->Textures = &Texture;
        Model->TLists = &ListInstance;
        Model->DepthFunc = D3D11_COMPARISON_ALWAYS;
        Model->MaxAnisotropy = 1;
        Meshes[0].TLists = &ListInstance;
        ListInstance.Mesh = &Meshes[0];
        Texture.Base = &BaseTexture;
        Texture.AddressU = Texture.AddressV = D3D11_TEXTURE_ADDRESS_CLAMP;
        Texture.ScaleU = Texture.ScaleV = 1.0f;
        Materials[0].TextureCount = 1;
        Materials[0].FirstTexture = 0;
        Materials[0].DiffuseGradTexture = Materials[0].SpecularGradTexture = Materials[0].SphereMapTexture = -1;
        Frames[0].BoneMatrices = BonePointers;
        for (MODEL_SKIN_MATRIX &bone : Skin)
            for (int r = 0; r < 3; ++r) bone.Matrix.m[r][r] = 1.0f;
        if (withShape) AddShape();
    }

    // Source records by vertex type; skinned corners on the left hang on bone 0, on the right on bone 1.
    void FillSource(const float corners[4][2])
    {
        const int type = List.VertexType;
        const int size = type == 0 ? 32 : type == 1 ? 48 : type == 2 ? 64 : 40;
        List.SourceRecordSize = static_cast<uint16_t>(size);
        SourceBlock.assign(16 + 4 * size, 0);
        List.Positions = SourceBlock.data();
        uint8_t *start = reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(SourceBlock.data()) + 15) & ~uintptr_t(15));
        for (int i = 0; i < 4; ++i) {
            uint8_t *record = start + i * size;
            const float position[3] = {corners[i][0], corners[i][1], 0.0f};
            const uint8_t bone = corners[i][0] > 0 ? 1 : 0;
            const float one[4] = {1, 0, 0, 0};
            const float normal[3] = {0, 0, -1};
            switch (type) {
            case 0:
                std::memcpy(record, position, 12);
                break;
            case 1:
                std::memcpy(record, one, 16);
                std::memcpy(record + 16, position, 12);
                record[44] = bone;
                break;
            case 3: {
                std::memcpy(record, position, 12);
                std::memcpy(record + 16, normal, 12);
                const int32_t pair[2] = {bone, 0};
                std::memcpy(record + 32, pair, 4);
                std::memcpy(record + 36, &one[0], 4);
                break;
            }
            }
        }
    }

    void AddShape()
    {
        BaseMeshes[0].HasShape = 1;
        BaseFrames[0].ShapeCount = 1;
        BaseFrames[0].Shapes = &Shape;
        Base->ShapeTargetCount = 1;
        Base->ShapeTargets = &Target;
        Shape.TargetCount = 1;
        Shape.Targets = &Target;
        Target.TargetMesh = 0;
        Target.DeltaCount = 1;
        Target.Deltas = &Delta;
        Delta.Vertex = 2;  // the top-right corner
        Delta.Position[0] = 2.0f * Half;
        ShapeState.Shape = &Shape;
        ShapeState.Mode = 1;
        Frames[0].ShapeStates = &ShapeState;
        Meshes[0].WorkVertices = WorkVertices.data();
        ListInstance.DeviceBuffer = &ListBuffers;
    }

    void Translate(MATRIX3X4F *matrix, float x, float y)
    {
        matrix->m[0][3] = x;
        matrix->m[1][3] = y;
    }
};
