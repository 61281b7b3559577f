// The geometry of graph images on a fake device: texture sizes by the device's rules, the texture
// pieces of an image, the drawing pieces of sub-graphs, the format indices of creation requests, and
// the image's life with its sharers.
#include "GraphTestSupport.h"

#include <initializer_list>
#include <utility>

namespace {

// Checks the integer geometry behind graphs without a GPU. A DeviceRules object points the
// library's rule override at its own record, so it has to stand before the size lists or graphs
// that depend on it are made. The plain size tests call the list function directly, while the
// fixture tests make graphs through MakeGraph and read the records, images and piece arrays that
// result. The fixture's back end only counts textures made and released, which lets a test see
// that a refusal came early or that an image is gone.
std::vector<int> Sizes(int size, int preferOne, int forceSplit, int maxSize, int compressed)
{
    uint16_t list[QV_GRAPH_TEXTURE_PIECE_MAX];
    const int count = Graphics_ListTextureSizes(size, list, preferOne, forceSplit, maxSize, compressed);
    // The count can exceed the array's room. Such a result becomes an empty vector, so the
    // comparison fails instead of reading past the array.
    return std::vector<int>(list, list + (count <= QV_GRAPH_TEXTURE_PIECE_MAX ? count : 0));
}

} // namespace

TEST(TextureSizes, PowerOfTwoDeviceListsFollowTheSplitRule)
{
    DeviceRules rules(PowerOfTwoDevice());
    // A maxSize of 0 leaves the limit to the device, here 2048. Forced split of 600 under its own
    // maximum: 512 leaves 88, 64 leaves 24, 16 leaves 8, and 8 ends it. No remainder passes three
    // quarters of the piece before it, so none is doubled.
    struct Case {
        int size, preferOne, forceSplit, maxSize, compressed;
        std::vector<int> expected;
    } cases[] = {
        {600, 1, 0, 0, 0, {1024}},
        {3000, 1, 0, 0, 0, {2048, 1024}},      // 2048 + 512, then 440 > 384 makes the 512 a 1024
        {600, 0, 1, 2048, 0, {512, 64, 16, 8}},  // a maximum of its own: no one-texture rule
        {900, 0, 1, 2048, 0, {1024}},          // 388 left after 512 exceeds 384
        {2, 0, 0, 0, 1, {4}},
        {1, 0, 0, 0, 0, {1}},
        {600, 0, 1, 0, 0, {1024}},             // up to the screen width one texture
        {700, 0, 0, 0, 0, {512, 128, 64}},     // wider than the screen: split; 28 > 24 makes the last 32 a 64
        {2048, 1, 0, 0, 0, {2048}},
        {5000, 1, 0, 0, 0, {2048, 2048, 1024}},
        {96, 0, 1, 64, 0, {64, 32}},
        {128, 0, 1, 32, 0, {32, 32, 32, 32}},  // the last two would merge only within the maximum
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.expected, Sizes(c.size, c.preferOne, c.forceSplit, c.maxSize, c.compressed)) << c.size;
}

TEST(TextureSizes, AnySizeDeviceTakesTheImageSizeUpToItsMaximum)
{
    DeviceRules rules(GRAPH_TEXTURE_RULES{0, 0, 0, 2048, 640});
    EXPECT_EQ(std::vector<int>{640}, Sizes(640, 1, 0, 0, 0));
    // 6 is not a multiple of the 4-texel block, so it becomes 8 even though this device takes any
    // size.
    EXPECT_EQ(std::vector<int>{8}, Sizes(6, 1, 0, 0, 1)) << "block-compressed sizes round up to 4";
    // The remainder does not get a texture of its exact size: 3000 - 2048 = 952, which the
    // power-of-two split turns into 1024.
    EXPECT_EQ((std::vector<int>{2048, 1024}), Sizes(3000, 1, 0, 0, 0)) << "past the maximum the split rule holds";
    // This second object takes over the override while the first still lives, so the last check
    // runs under its record alone.
    DeviceRules conditional(GRAPH_TEXTURE_RULES{1, 1, 0, 2048, 640});
    EXPECT_EQ(std::vector<int>{300}, Sizes(300, 1, 0, 0, 0)) << "a conditional rule binds no plain texture";
}

TEST(TextureSizes, TooManyPiecesAreReportedNotWritten)
{
    DeviceRules rules(PowerOfTwoDevice(4));
    // The eight extra zeroed entries give an overrun somewhere to land. Sizes are not zero, so a
    // write just past the room would show.
    std::vector<uint16_t> list(QV_GRAPH_TEXTURE_PIECE_MAX + 8, 0);
    // With 4 as the largest texture, 1200 needs 300 pieces.
    EXPECT_GT(Graphics_ListTextureSizes(4 * 300, list.data(), 1, 0, 0, 0), QV_GRAPH_TEXTURE_PIECE_MAX);
    EXPECT_EQ(0, list[QV_GRAPH_TEXTURE_PIECE_MAX]) << "nothing past the list's room";
}

using GraphImages = FakeDeviceGraphs;

TEST_F(GraphImages, TexturePiecesOfImagesByTheDeviceRules)
{
    struct Case {
        const char *what;
        GRAPH_TEXTURE_RULES rules;
        int width, height;
        // The three vectors run in parallel with one entry per piece. A texture size is what the
        // device allocates, a part size is how much of it the image fills: 3000 = 2048 + 952, the
        // 952 lying in a texture 1024 wide.
        std::vector<std::pair<int, int>> positions, textureSizes, partSizes;
    } cases[] = {
        {"640x480 on a power-of-two device", PowerOfTwoDevice(), 640, 480, {{0, 0}}, {{1024, 512}}, {{640, 480}}},
        {"300x200 keeps its part size", PowerOfTwoDevice(), 300, 200, {{0, 0}}, {{512, 256}}, {{300, 200}}},
        {"3000x100 in two columns", PowerOfTwoDevice(), 3000, 100, {{0, 0}, {2048, 0}}, {{2048, 128}, {1024, 128}},
         {{2048, 100}, {952, 100}}},
        {"256x64 on a square device", PowerOfTwoDevice(2048, 1), 256, 64, {{0, 0}, {64, 0}, {128, 0}, {192, 0}},
         {{64, 64}, {64, 64}, {64, 64}, {64, 64}}, {{64, 64}, {64, 64}, {64, 64}, {64, 64}}},
        // 32x128 becomes four squares; the fourth would lie past the image and is not kept.
        {"32x96 on a square device", PowerOfTwoDevice(2048, 1), 32, 96, {{0, 0}, {0, 32}, {0, 64}},
         {{32, 32}, {32, 32}, {32, 32}}, {{32, 32}, {32, 32}, {32, 32}}},
        {"any size", GRAPH_TEXTURE_RULES{0, 0, 0, 16384, 640}, 300, 200, {{0, 0}}, {{300, 200}}, {{300, 200}}},
    };
    for (const Case &c : cases) {
        DeviceRules rules(c.rules);
        const int graph = MakeGraph(c.width, c.height, PlainParams());
        ASSERT_GE(graph, 0) << c.what;
        const GRAPH_IMAGE *image = Graphics_GetGraphRecord(graph, nullptr)->Image;
        // This has to be an assertion that stops the test, because the loop below indexes the
        // expected vectors by the image's piece count.
        ASSERT_EQ((int)c.positions.size(), image->PieceCount) << c.what;
        for (int i = 0; i < image->PieceCount; ++i) {
            const GRAPH_TEXTURE_PIECE &piece = image->Pieces[i];
            EXPECT_EQ(c.positions[i], std::make_pair(piece.X, piece.Y)) << c.what << " piece " << i;
            EXPECT_EQ(c.textureSizes[i], std::make_pair(piece.TextureWidth, piece.TextureHeight)) << c.what << " piece " << i;
            EXPECT_EQ(c.partSizes[i], std::make_pair(piece.Width, piece.Height)) << c.what << " piece " << i;
            EXPECT_NE(nullptr, piece.DeviceTexture);
        }
        DeleteGraphHandle(graph);
    }
}

TEST_F(GraphImages, RefusedSizesLeaveNothingBehind)
{
    DeviceRules rules(PowerOfTwoDevice());
    GRAPH_CREATE_PARAMS target;
    Graphics_InitRenderTargetCreateParams(&target, 32, 0);
    // Taken before the first request, so a block left by any refused size shows in the final
    // comparison.
    const int blocks = Memory_GetBlockCount();
    // A plain image 3000 wide is split over two textures. A render target of that size is refused
    // instead, before the back end is called.
    for (auto size : {std::make_pair(3000, 3000), std::make_pair(0, 10), std::make_pair(10, -1)})
        EXPECT_EQ(-1, MakeGraph(size.first, size.second, target)) << size.first << "x" << size.second;
    EXPECT_EQ(0, created) << "no texture is asked for";
    {
        // At most 2 texels a side, 64 x 64 needs 1024 pieces and 32 x 16 needs 128. When this
        // object ends it sets the override to null, not back to the outer record, so a graph made
        // after this block would not follow the outer rules.
        DeviceRules tiny(PowerOfTwoDevice(2));
        EXPECT_EQ(-1, MakeGraph(64, 64, PlainParams())) << "32 x 32 pieces are more than 256";
        EXPECT_GE(MakeGraph(32, 16, PlainParams()), 0) << "16 x 8 pieces are allowed";
    }
    // Only the 32 x 16 graph is alive, since MakeGraph deletes its handle when the image is
    // refused.
    EXPECT_EQ(1, GraphCount());
    Handle_DeleteAll(QV_HANDLETYPE_GRAPH, nullptr);
    EXPECT_EQ(blocks, Memory_GetBlockCount());
}

TEST_F(GraphImages, SubGraphsHaveOneDrawingPiecePerTextureTheyTouch)
{
    DeviceRules rules(PowerOfTwoDevice(64));
    const int graph = MakeGraph(100, 40, PlainParams());  // pieces 64, 32 and 4 wide
    ASSERT_GE(graph, 0);
    ASSERT_EQ(3, Graphics_GetGraphRecord(graph, nullptr)->Image->PieceCount);

    const int inside = CreateRectSubGraph(10, 5, 40, 20, graph);
    const GRAPH_RECORD *one = Graphics_GetGraphRecord(inside, nullptr);
    ASSERT_NE(nullptr, one);
    ASSERT_EQ(1, one->DrawPieceCount);
    EXPECT_EQ(10, one->DrawPieces[0].TexelX);
    EXPECT_EQ(40, one->DrawPieces[0].Width);
    // Texture coordinates are texels divided by the texture's size, not the graph's. The right
    // edge is 10 + 40 = 50 and the bottom edge 5 + 20 = 25, both over 64, as the 40 rows sit in a
    // texture 64 high.
    EXPECT_FLOAT_EQ(10.0f / 64.0f, one->DrawPieces[0].Corners[0].u);
    EXPECT_FLOAT_EQ(50.0f / 64.0f, one->DrawPieces[0].Corners[1].u);
    EXPECT_FLOAT_EQ(25.0f / 64.0f, one->DrawPieces[0].Corners[2].v);

    const int across = CreateRectSubGraph(50, 0, 30, 40, graph);
    const GRAPH_RECORD *two = Graphics_GetGraphRecord(across, nullptr);
    ASSERT_EQ(2, two->DrawPieceCount);
    // The sub-graph covers columns 50 to 80 and the first texture ends at 64, leaving 14 columns
    // there. The other 16 begin at texel 0 of the second texture.
    EXPECT_EQ((std::vector<int>{0, 50, 14}),
              (std::vector<int>{two->DrawPieces[0].GraphX, two->DrawPieces[0].TexelX, two->DrawPieces[0].Width}));
    EXPECT_EQ((std::vector<int>{14, 0, 16}),
              (std::vector<int>{two->DrawPieces[1].GraphX, two->DrawPieces[1].TexelX, two->DrawPieces[1].Width}));
    // Compared by address: a drawing piece points into the image's own piece array, so it depends
    // on the image staying alive.
    EXPECT_EQ(&Graphics_GetGraphRecord(graph, nullptr)->Image->Pieces[1], two->DrawPieces[1].Texture);
    // Corners on or above the graph's diagonal from bottom-left to top-right.
    const auto flags = [&](int i) {
        const uint8_t *f = two->DrawPieces[i].OnDiagonal;
        return std::vector<int>{f[0], f[1], f[2], f[3]};
    };
    // Corners run top-left, top-right, bottom-left, bottom-right. In this 30 x 40 graph the
    // diagonal joins (0, 40) and (30, 0), so the first piece's bottom-left corner lies on it and
    // counts, while (14, 40) is below it.
    EXPECT_EQ((std::vector<int>{1, 1, 1, 0}), flags(0));  // x 0..14
    EXPECT_EQ((std::vector<int>{1, 1, 0, 0}), flags(1));  // x 14..30

    EXPECT_EQ(-1, CreateRectSubGraph(100, 0, 5, 5, graph)) << "a corner outside the source";
    EXPECT_EQ(-1, CreateRectSubGraph(0, -1, 5, 5, graph));
    // 90 + 50 and 30 + 50 pass the source's 100 x 40, leaving 10 columns and 10 rows. Only the
    // starting corner has to be inside.
    const int cut = CreateRectSubGraph(90, 30, 50, 50, graph);
    int width = 0, height = 0;
    GetGraphDimensions(cut, &width, &height);
    EXPECT_EQ(std::make_pair(10, 10), std::make_pair(width, height)) << "cut to what remains of the source";
}

TEST_F(GraphImages, SubGraphsOfSubGraphsAddTheirPositions)
{
    DeviceRules rules(PowerOfTwoDevice());
    const int graph = MakeGraph(64, 64, PlainParams());
    const int outer = CreateRectSubGraph(8, 4, 40, 40, graph);
    const int inner = CreateRectSubGraph(2, 3, 10, 10, outer);
    const GRAPH_RECORD *record = Graphics_GetGraphRecord(inner, nullptr);
    ASSERT_NE(nullptr, record);
    // Positions are kept relative to the image, not the parent graph: 8 + 2 = 10 and 4 + 3 = 7.
    EXPECT_EQ(std::make_pair(10, 7), std::make_pair(record->X, record->Y));
    EXPECT_EQ(std::make_pair(10, 7), std::make_pair(record->DrawPieces[0].TexelX, record->DrawPieces[0].TexelY));
}

TEST_F(GraphImages, ManyDrawingPiecesGrowTheRecord)
{
    DeviceRules rules(PowerOfTwoDevice(16));
    const int graph = MakeGraph(80, 40, PlainParams());  // 5 x 3 pieces
    ASSERT_GE(graph, 0);
    const GRAPH_RECORD *record = Graphics_GetGraphRecord(graph, nullptr);
    ASSERT_EQ(15, record->DrawPieceCount);
    // Drawing pieces are stored in the record itself, so its size has to follow their count.
    EXPECT_EQ(Graphics_GraphRecordSize(15), record->Info.RecordSize);
    // The lowest row of pieces is only 8 high: ten pieces of 16 x 16 and five of 16 x 8 give 2560
    // + 640 = 3200.
    int area = 0;
    for (int i = 0; i < record->DrawPieceCount; ++i) area += record->DrawPieces[i].Width * record->DrawPieces[i].Height;
    EXPECT_EQ(80 * 40, area) << "the pieces cover the graph once";
}

TEST_F(GraphImages, TheImageGoesWithItsLastSharer)
{
    DeviceRules rules(PowerOfTwoDevice());
    const int graph = MakeGraph(32, 32, PlainParams());
    const int part = CreateRectSubGraph(0, 0, 16, 16, graph);
    const GRAPH_IMAGE *image = Graphics_GetGraphRecord(graph, nullptr)->Image;
    EXPECT_EQ(2, image->ReferenceCount);
    DeleteGraphHandle(graph);
    EXPECT_EQ(0, released) << "another graph still shows the image";
    // The image may still be read here because the sub-graph holds the last reference. After the
    // next delete the pointer must not be used, so the checks turn to the release count and the
    // handle.
    EXPECT_EQ(1, image->ReferenceCount);
    EXPECT_EQ(1, IsGraphHandleValid(part));
    DeleteGraphHandle(part);
    EXPECT_EQ(1, released);
    EXPECT_EQ(0, IsGraphHandleValid(part));
}

TEST_F(GraphImages, FormatIndicesOfCreationRequests)
{
    DeviceRules rules(PowerOfTwoDevice());
    struct Case {
        const char *what;
        // A colorBits of 0 takes the screen's depth, which the fixture sets to 16. Alpha and
        // palette reach the description as arguments of their own, the other columns through the
        // params.
        int colorBits, alpha, alphaTest, renderTarget, blendImage, palette, index;
    } cases[] = {
        {"plain on a 16-bit screen", 0, 0, 0, 0, 0, 0, 6},
        {"alpha test on a 16-bit screen", 0, 0, 1, 0, 0, 0, 10},
        {"alpha makes 32 bits", 0, 1, 1, 0, 0, 0, 9},
        {"32-bit plain", 32, 0, 0, 0, 0, 0, 7},
        {"32-bit alpha test", 32, 0, 1, 0, 0, 0, 11},
        {"render target", 16, 0, 1, 1, 0, 0, 35},
        {"32-bit render target", 32, 0, 0, 1, 0, 0, 36},
        {"render target with alpha", 0, 1, 0, 1, 0, 0, 37},
        {"blend image", 16, 0, 1, 0, 1, 0, 9},
        {"8-bit palette", 0, 0, 0, 0, 0, 1, 1},
    };
    for (const Case &c : cases) {
        GRAPH_CREATE_PARAMS params = PlainParams();
        params.ColorBits = c.colorBits;
        params.AlphaTest = c.alphaTest;
        params.RenderTarget = c.renderTarget;
        params.RenderTargetAlpha = c.alpha;
        params.BlendImage = c.blendImage;
        TEXTURE_FORMAT_DESC desc;
        Graphics_SetupTextureFormatDesc(&desc, &params, 16, 16, c.alpha, c.palette, 8, 0, -1);
        EXPECT_EQ(c.index, Graphics_GetTextureFormatIndex(&desc)) << c.what;
    }
    GRAPH_CREATE_PARAMS chain = PlainParams();
    // A level count of -1 asks for the whole chain, whose length follows the longer side, 64, and
    // not the 16.
    chain.MipLevels = -1;
    TEXTURE_FORMAT_DESC desc;
    Graphics_SetupTextureFormatDesc(&desc, &chain, 64, 16, 0, 0, 8, 0, -1);
    EXPECT_EQ(7, desc.MipLevels) << "64, 32, 16, 8, 4, 2, 1";
}
