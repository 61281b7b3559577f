// Vertex declarations: the model layouts by kind, skinning and extra texture-coordinate sets, the two
// shader-drawing layouts, and their objects on a real device, made again by a rebuild.
#include "D3D9TestSupport.h"

namespace {

// Checks the vertex layouts twice: as plain element lists, which need no device, and as
// declaration objects on a running one. Both parts compare through ExpectElement, with ELEMENT
// holding the fields that differ from one element to the next. The model table is indexed as (kind
// * 3 + skinning) * 9 + texture sets, which gives 54 entries, and the numbers in both tests follow
// from that.
struct ELEMENT {
    WORD offset;
    BYTE type, usage, index;
};

// Stream 0 and the default method are demanded of each element checked, so a case does not list
// them.
void ExpectElement(const D3DVERTEXELEMENT9 &actual, const ELEMENT &expected, const char *what)
{
    EXPECT_EQ(0, actual.Stream) << what;
    EXPECT_EQ(expected.offset, actual.Offset) << what;
    EXPECT_EQ(expected.type, actual.Type) << what;
    EXPECT_EQ(D3DDECLMETHOD_DEFAULT, actual.Method) << what;
    EXPECT_EQ(expected.usage, actual.Usage) << what;
    EXPECT_EQ(expected.index, actual.UsageIndex) << what;
}

TEST(D3D9Declarations, ModelLayoutsFollowKindSkinningAndTextureSets)
{
    D3DVERTEXELEMENT9 elements[QV_D3D9_DECLARATION_ELEMENT_MAX];
    struct Case {
        int index, count;
        ELEMENT last;
    };
    // T is the offset of the first texture set, and each set takes 16 bytes. Index 5 has five sets
    // from T = 32, so the last lies at 32 + 4 * 16 = 96. Index 53 is (1 * 3 + 2) * 9 + 8, with T =
    // 96 and its eighth set at 96 + 7 * 16 = 208.
    const Case cases[] = {
        {0, 4, {28, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1}},
        {5, 9, {96, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_TEXCOORD, 4}},
        {9 + 1, 7, {52, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_TEXCOORD, 0}},   // four-bone skinning: T = 52
        {18, 8, {68, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1}},       // eight bones: two index and weight sets
        {27 + 2, 8, {72, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_TEXCOORD, 1}},  // tangents: T = 56
        {53, 18, {208, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_TEXCOORD, 7}},
    };
    for (const Case &c : cases) {
        // The count is asserted first because it indexes the array below. It leaves out the end
        // marker, which stands right after the last element with stream 0xFF.
        ASSERT_EQ(c.count, Graphics_D3D9_ModelDeclarationElements(c.index, elements)) << c.index;
        ExpectElement(elements[c.count - 1], c.last, "last element");
        EXPECT_EQ(0xFF, elements[c.count].Stream) << "ended, " << c.index;
    }
    // Both index sets come before the weights: the second lies at 16 and takes 4 bytes, the first
    // weights follow at 20, the second at 36.
    Graphics_D3D9_ModelDeclarationElements(18, elements);
    ExpectElement(elements[2], {16, D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 1}, "second index set");
    ExpectElement(elements[4], {36, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_BLENDWEIGHT, 1}, "second weight set");
    EXPECT_EQ(-1, Graphics_D3D9_ModelDeclarationElements(54, elements));
    EXPECT_EQ(-1, Graphics_D3D9_ModelDeclarationElements(-1, elements));
}

using DeclarationObjects = Direct3D9Run;

TEST_F(DeclarationObjects, EveryDeclarationExistsOnTheDeviceAndARebuildMakesThemAgain)
{
    for (IDirect3DVertexDeclaration9 *declaration : D3D9Declarations.Model) ASSERT_NE(nullptr, declaration);
    IDirect3DVertexDeclaration9 *shader = D3D9Declarations.ShaderDrawing[1];
    ASSERT_NE(nullptr, shader);
    // One more than the longest declaration, since the device returns the end marker as well.
    D3DVERTEXELEMENT9 elements[MAXD3DDECLLENGTH + 1];
    UINT count = MAXD3DDECLLENGTH + 1;
    ASSERT_EQ(S_OK, shader->GetDeclaration(elements, &count));
    EXPECT_EQ(10u, count) << "nine elements and the end";
    ExpectElement(elements[1], {12, D3DDECLTYPE_FLOAT4, D3DDECLUSAGE_POSITION, 1}, "a second position before the normal");
    ExpectElement(elements[8], {80, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 1}, "88-byte vertex");

    // The model setter picks by kind, skinning and sets; anything outside the table binds nothing.
    ASSERT_EQ(0, Graphics_D3D9_StateCache_SetModelVertexDeclaration(1, 2, 3));
    EXPECT_EQ(D3D9Declarations.Model[(1 * 3 + 2) * 9 + 3], D3D9State.VertexDeclaration);
    // Each argument needs its own range check: {0, 3, 0} would give index 27 and {0, 0, 9} index
    // 9, both valid entries of the wrong layout.
    const int outside[][3] = {{2, 0, 0}, {0, 3, 0}, {0, 0, 9}, {-1, 0, 0}};
    for (const auto &bad : outside)
        EXPECT_EQ(-1, Graphics_D3D9_StateCache_SetModelVertexDeclaration(bad[0], bad[1], bad[2]));
    EXPECT_EQ(D3D9Declarations.Model[(1 * 3 + 2) * 9 + 3], D3D9State.VertexDeclaration);

    ASSERT_EQ(0, Graphics_D3D9_RestartDevice(0, -1, -1, -1, -1));
    for (IDirect3DVertexDeclaration9 *declaration : D3D9Declarations.Model) EXPECT_NE(nullptr, declaration);
    EXPECT_NE(nullptr, D3D9Declarations.ShaderDrawing[0]);
    IDirect3DDevice9 *device = nullptr;
    // GetDevice adds a reference, released below. Asking the object for its device proves the
    // rebuild, as a non-null pointer alone could be left from before.
    ASSERT_EQ(S_OK, D3D9Declarations.Model[0]->GetDevice(&device));
    EXPECT_EQ(D3D9Api.Device, device) << "made on the new device";
    device->Release();
}

}  // namespace
