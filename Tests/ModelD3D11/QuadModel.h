// A model built in memory for the model renderers' tests (Direct3D 11 and Direct3D 9): one frame with
// one mesh of one triangle list, a square of side 2 x half in the z = 0 plane facing the camera,
// textured with a graph the test fills. The list can be rigid, skinned by four bones (each corner on
// the bone its position gives), or skinned on the processor; the mesh can carry one shape. Beside it,
// what both renderers' tests share: sets of lists for the buffer packing, and a drawing fixture that
// reads the quad back from the screen.
#pragma once

#include "../Drawing/DrawingSupport.h"
#include "../Models/ModelFixture.h"

#include "Windows/QvModelD3D11.h"

#include <cstring>
#include <functional>
#include <string>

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

// `count` lists of `vertices` vertices each on the quad's mesh (every list vertex is mesh vertex 0),
// one triangle each; the Model gets a list instance for each. Going, the set releases the buffers the
// renderer made for it and gives the quad its own list back, for the handles' deletion.
struct QUAD_LIST_SET {
    std::vector<MODELBASE_TLIST> Lists;
    std::vector<MODEL_TLIST> Instances;
    std::vector<int> VertexIndices;
    std::vector<uint8_t> Source;
    QUAD_MODEL &Quad;

    QUAD_LIST_SET(QUAD_MODEL &quad, int count, int vertices, int type = QV_MODEL_VERTEX_RIGID)
        : VertexIndices(vertices, 0), Source(16 + 64 * static_cast<size_t>(vertices)), Quad(quad)
    {
        for (int i = 0; i < count; ++i) {
            MODELBASE_TLIST list = quad.List;
            list.VertexType = static_cast<uint16_t>(type);
            list.VertexCount = vertices;
            list.VertexIndexTable = VertexIndices.data();
            list.Positions = Source.data();
            list.IndexCount = 3;
            Lists.push_back(list);
        }
        quad.Base->TListCount = count;
        quad.Base->TLists = Lists.data();
        Instances.assign(count, MODEL_TLIST());
        quad.Model->TLists = Instances.data();
    }
    ~QUAD_LIST_SET()
    {
        Model_Platform_ReleaseBaseVertexBuffer(Quad.BaseHandle);
        Quad.Base->TListCount = 1;
        Quad.Base->TLists = &Quad.List;
        Quad.Model->TLists = &Quad.ListInstance;
    }
};

// The library up on a renderer's back end (Run) with a camera looking down +z at the origin and
// lighting off; Read reads the draw screen back. Each model's texture is an 8 x 8 graph whose left
// half is red and right half blue; the model's base deletes it.
template <class Run, class Shot, Shot (*Read)()> class QuadModelDrawing : public Run {
protected:
    static constexpr uint32_t Red = 0xFF0000, Blue = 0x0000FF, Black = 0;

    void SetUp() override
    {
        Run::SetUp();
        if (this->HasFatalFailure()) return;
        ASSERT_EQ(1, ModelState.Initialized);
        ASSERT_EQ(0, SetCameraNearFar(1.0, 1000.0));
        ASSERT_EQ(0, SetCameraLookAt({0, 0, -10}, {0, 0, 0}, {0, 1, 0}));
        ASSERT_EQ(0, EnableLighting(0));
    }

    // Sets the base's buffers up, draws the model once on a cleared screen and reads it back.
    Shot Draw(QUAD_MODEL &quad)
    {
        if (quad.BaseTexture.Graph == 0) {
            const int texture = CreateBlankGraph(8, 8, 1);
            EXPECT_EQ(0, FillGraphRect(texture, 0, 0, 4, 8, 255, 0, 0, 255));
            EXPECT_EQ(0, FillGraphRect(texture, 4, 0, 4, 8, 0, 0, 255, 255));
            quad.BaseTexture.Graph = texture;
        }
        EXPECT_EQ(0, Model_Platform_SetupVertexBuffer(quad.BaseHandle, 1, 0));
        return Redraw(quad);
    }
    Shot Redraw(QUAD_MODEL &quad)
    {
        EXPECT_EQ(0, FillDrawScreenBackground(nullptr));
        quad.MarkAllChanged();
        EXPECT_EQ(0, Model_RenderModel(quad.Model));
        return Read();
    }

    // The pixel where the world point (x, y, 0) lands, as 0xRRGGBB.
    static uint32_t At(const Shot &shot, double x, double y)
    {
        const VECTOR3D screen = ProjectWorldPosToScreenD({x, y, 0});
        return shot.At(static_cast<int>(screen.x), static_cast<int>(screen.y)) & 0xFFFFFF;
    }

    // A skinned quad (type) whose right edge hangs on bone 1, moved right by half the side: the texture
    // stretches with it and nothing shows past either edge.
    void ExpectTheRightEdgeFollowsItsBone(int type)
    {
        SCOPED_TRACE("vertex type " + std::to_string(type));
        QUAD_MODEL quad(type);
        const double h = quad.Half;
        quad.Translate(&quad.Skin[1].Matrix, static_cast<float>(h), 0);
        const Shot shot = Draw(quad);
        EXPECT_EQ(Red, At(shot, -h * 0.75, 0));
        EXPECT_EQ(Blue, At(shot, h * 1.5, 0));
        EXPECT_EQ(Black, At(shot, h * 2.2, 0));
        EXPECT_EQ(Black, At(shot, -h * 1.2, 0));
    }

    // A toon quad lit by a light shining onto it from the camera's side: facing the light it shows the
    // ramp's bright end (its texture), turned away the dark end, and with the outline (the second
    // list's back faces, green) in front. prepare sets what the renderer reads besides the quad's
    // normal table (the facing given as the normal's z).
    void ExpectToonRampAndOutline(const std::function<void(QUAD_MODEL &, float normalZ)> &prepare)
    {
        const int light = CreateDirectionalLight({0, 0, 1});
        ASSERT_GE(light, 0);
        ASSERT_EQ(0, EnableLighting(1));
        const struct {
            const char *name;
            float normalZ;  // -1 faces the light
            bool outline;
            uint32_t expected;  // at the red half; 0 for "dark"
        } cases[] = {
            {"facing the light: the ramp's bright end", -1.0f, false, Red},
            {"turned away: the ramp's dark end", 1.0f, false, 0},
            {"with an outline in front (back faces of the second list)", -1.0f, true, 0x00FF00},
        };
        for (const auto &c : cases) {
            QUAD_MODEL quad(QV_MODEL_VERTEX_RIGID);
            quad.BaseMaterials[0].Type = 1;
            quad.Normals[0].Normal[2] = c.normalZ;
            quad.List.SecondIndexCount = 6;
            quad.List.SecondIndices = quad.SecondIndices.data();
            quad.Model->NoOutline = c.outline ? 0 : 1;
            MODEL_MATERIAL &material = quad.Materials[0];
            material.OutlineWidth = 0.01f;
            material.OutlineColor[1] = 1.0f;
            prepare(quad, c.normalZ);
            const uint32_t pixel = At(Draw(quad), -quad.Half / 2, 0);
            if (c.expected)
                EXPECT_EQ(c.expected, pixel) << c.name << std::hex << " " << pixel;
            else
                EXPECT_LT((pixel >> 16) & 0xFF, 60u) << c.name << std::hex << " " << pixel;
        }
        DeleteLight(light);
    }
};
