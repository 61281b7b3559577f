// Graph textures on a real Direct3D 11 device: uploads with their repeated edges, render-target views,
// the decision to decode block-compressed pictures, and the maximum-brightness lookup.
#include "GraphTestSupport.h"

namespace {

// Loads with the default settings, under which black is transparent. A negative result means
// failure, so callers check it before looking up the record.
int LoadFromPicture(Picture &picture)
{
    GRAPH_LOAD_SETTINGS settings;
    Graphics_InitGraphLoadSettings(&settings);
    return LoadGraphFromBaseImageBase(&settings, 0, -1, &picture.image, nullptr, 0, 0, 0, nullptr);
}

} // namespace

using GraphTextures = LibraryGraphs;

TEST_F(GraphTextures, AnImageNarrowerThanItsTextureRepeatsItsLastColumnAndRow)
{
    // Must be in force before the load, when texture sizes are chosen. Powers of two turn 300 by
    // 200 into 512 by 256, which leaves unused columns and rows beside the picture.
    DeviceRules rules(PowerOfTwoDevice());
    Picture picture(300, 200);
    const int graph = LoadFromPicture(picture);
    ASSERT_GE(graph, 0);
    const GRAPH_IMAGE *image = Graphics_GetGraphRecord(graph, nullptr)->Image;
    ASSERT_EQ(1, image->PieceCount);
    ASSERT_EQ(512, image->Pieces[0].TextureWidth);
    ASSERT_EQ(256, image->Pieces[0].TextureHeight);
    const TexelReader texels(image->Pieces[0]);
    ASSERT_EQ(512, texels.width);
    // The first sampled row and the last one, 199, lie near the picture's edges. Column 300 is the
    // first past the picture; a filtered sample at the right edge blends it with column 299, so it
    // has to hold the same colour.
    for (int y : {1, 100, 199}) {
        EXPECT_EQ(PatternColor(17, y), texels.Rgb(17, y));
        EXPECT_EQ(PatternColor(299, y), texels.Rgb(299, y));
        EXPECT_EQ(PatternColor(299, y), texels.Rgb(300, y)) << "column 300 repeats column 299, row " << y;
    }
    for (int x : {1, 150, 299}) EXPECT_EQ(PatternColor(x, 199), texels.Rgb(x, 200)) << "row 200, column " << x;
    EXPECT_EQ(PatternColor(299, 199), texels.Rgb(300, 200)) << "the corner repeats the last texel";
    // Black is the default transparent colour: (0, 0) is the one black pixel of the pattern.
    EXPECT_EQ(0u, texels.Alpha(0, 0));
    EXPECT_EQ(255u, texels.Alpha(1, 0));
}

TEST_F(GraphTextures, AnImageAcrossSeveralTexturesFillsEachWithItsPart)
{
    // With textures limited to 64, a picture 100 wide cannot fit in one and has to be split.
    DeviceRules rules(PowerOfTwoDevice(64));
    Picture picture(100, 40);
    const int graph = LoadFromPicture(picture);
    ASSERT_GE(graph, 0);
    const GRAPH_IMAGE *image = Graphics_GetGraphRecord(graph, nullptr)->Image;
    ASSERT_EQ(3, image->PieceCount);
    for (int i = 0; i < image->PieceCount; ++i) {
        const GRAPH_TEXTURE_PIECE &piece = image->Pieces[i];
        const TexelReader texels(piece);
        // Only piece.X is added to the source position, so the check relies on every piece
        // starting at row 0 and reaching row 39. The outermost columns of each piece show a split
        // that is off by one.
        for (int y : {0, 39})
            for (int x : {0, piece.Width - 1}) EXPECT_EQ(PatternColor(piece.X + x, y), texels.Rgb(x, y)) << i;
    }
}

// Uploads on the main thread go through one kept staging texture: a transfer into part of a graph
// must land at its place and leave the rest, and a larger picture after it must grow the staging.
TEST_F(GraphTextures, ATransferIntoPartOfAGraphChangesOnlyThatRectangle)
{
    Picture picture(64, 32);
    const int graph = LoadFromPicture(picture);
    ASSERT_GE(graph, 0);
    // The shift by (40, 20) makes the part's colours differ from those already at its destination,
    // so a transfer that did nothing would be noticed.
    Picture part(16, 8, [](int x, int y) { return PatternColor(x + 40, y + 20); });
    // Right and bottom are exclusive, so this covers the full 16 by 8 picture.
    const RECT whole = {0, 0, 16, 8};
    ASSERT_EQ(0, Graphics_TransferBaseImageRectToGraph(&part.image, nullptr, &whole, 5, 3, graph, 0, nullptr));
    const GRAPH_IMAGE *image = Graphics_GetGraphRecord(graph, nullptr)->Image;
    const TexelReader texels(image->Pieces[0]);
    // The values straddle each edge of the target: columns 5 to 20 and rows 3 to 10 are inside,
    // while 4, 21, 2 and 11 are just outside.
    for (int y : {2, 3, 10, 11})
        for (int x : {4, 5, 20, 21}) {
            const bool inside = x >= 5 && x < 21 && y >= 3 && y < 11;
            // For example, (20, 10) is inside and expects PatternColor(55, 27), while (21, 10)
            // must keep PatternColor(21, 10).
            EXPECT_EQ(inside ? PatternColor(x - 5 + 40, y - 3 + 20) : PatternColor(x, y), texels.Rgb(x, y)) << x << "," << y;
        }

    // Exceeds the first picture in both directions, so the far corner (99, 69) lies beyond
    // anything a 64 by 32 staging texture could hold.
    Picture larger(100, 70);
    const int second = LoadFromPicture(larger);
    ASSERT_GE(second, 0);
    const TexelReader grown(Graphics_GetGraphRecord(second, nullptr)->Image->Pieces[0]);
    EXPECT_EQ(PatternColor(99, 69), grown.Rgb(99, 69));
    EXPECT_EQ(PatternColor(1, 1), grown.Rgb(1, 1));
}

TEST_F(GraphTextures, ACubeRenderTargetHasAViewPerFaceAndLevel)
{
    GRAPH_CREATE_PARAMS params;
    Graphics_InitRenderTargetCreateParams(&params, 32, 0);
    params.CubeMap = 1;
    params.RenderTargetMipLevels = 3;
    // The device already has other views, so the test compares differences rather than totals.
    const int viewsBefore = D3D11Api.Counts.RenderTargetView;
    // The handle is made by hand because the setup call fills an existing graph handle.
    const int graph = Handle_Create(QV_HANDLETYPE_GRAPH, 0, -1);
    ASSERT_EQ(0, Graphics_SetupGraphImage(&params, graph, 64, 64, 0, 0, 0, 0, 0, -1, nullptr));
    const GRAPH_IMAGE *image = Graphics_GetGraphRecord(graph, nullptr)->Image;
    // Six faces with three levels each need 18 views.
    EXPECT_EQ(18, D3D11Api.Counts.RenderTargetView - viewsBefore);
    const D3D11_GRAPH_TEXTURE *record = static_cast<D3D11_GRAPH_TEXTURE *>(image->Pieces[0].DeviceTexture);
    for (int face = 0; face < 6; ++face) {
        for (int level = 0; level < 3; ++level) {
            // Views are grouped by face, then by level: face 4, level 1 is at index 13.
            ID3D11RenderTargetView *view = record->TargetViews[face * 3 + level];
            ASSERT_NE(nullptr, view);
            D3D11_RENDER_TARGET_VIEW_DESC desc;
            view->GetDesc(&desc);
            // Direct3D 11 has no cube dimension for render-target views; a face is addressed as
            // one slice of a texture array.
            EXPECT_EQ(D3D11_RTV_DIMENSION_TEXTURE2DARRAY, desc.ViewDimension);
            EXPECT_EQ((UINT)face, desc.Texture2DArray.FirstArraySlice);
            EXPECT_EQ((UINT)level, desc.Texture2DArray.MipSlice);
        }
    }
    DeleteGraphHandle(graph);
    EXPECT_EQ(viewsBefore, D3D11Api.Counts.RenderTargetView);
}

TEST_F(GraphTextures, BlankRenderTargetsAreClearedAndDrawable)
{
    // Taken before anything is created, so the final comparison also shows that the refused
    // creation below left no texture behind.
    const int textures = D3D11Api.Counts.Texture2D;
    const int target = CreateRenderTargetGraph(40, 30, 1);
    ASSERT_GE(target, 0);
    EXPECT_EQ(0, SelectDrawScreen(target));
    const TexelReader texels(Graphics_GetGraphRecord(target, nullptr)->Image->Pieces[0]);
    // Zero in all four channels: a target with alpha starts transparent, not opaque black.
    EXPECT_EQ(0u, texels.texels[0]);
    // A width of zero is refused with -1.
    EXPECT_EQ(-1, CreateRenderTargetGraph(0, 30, 0));
    // Drawing moves back to the back screen first, so the graph is not the current draw screen
    // when it is deleted.
    SelectDrawScreen(QV_SCREEN_BACK);
    DeleteGraphHandle(target);
    EXPECT_EQ(textures, D3D11Api.Counts.Texture2D);
}

// The back screen and a render-target graph as draw screens, each captured into a plain graph (read
// back and uploaded) and into a render target (copied on the device).
TEST_F(GraphTextures, ACaptureOfTheDrawScreenLandsInAGraphOfItsSize)
{
    const int canvas = CreateRenderTargetGraph(64, 48, 0);
    ASSERT_GE(canvas, 0);
    // The cast gives both entries the same type, which the braced list needs to be deduced.
    // Together the loops run four combinations.
    for (int screen : {(int)QV_SCREEN_BACK, canvas})
        for (bool target : {false, true}) {
            SCOPED_TRACE(testing::Message() << (screen == canvas ? "render-target screen" : "back screen")
                                            << (target ? ", into a render target" : ", into a plain graph"));
            ASSERT_EQ(0, SelectDrawScreen(screen));
            FillDrawScreenBackground(nullptr);
            // Right and bottom are exclusive here as well: the box covers columns 10 to 19 and
            // rows 10 to 15.
            ASSERT_EQ(0, PlotFilledRectangle(10, 10, 20, 16, PackScreenColor(255, 0, 0)));
            // The background is read from a pixel outside the box instead of being assumed, and
            // the mask drops the alpha byte to match what Rgb returns.
            const uint32_t background = ReadScreenPixel(0, 0) & 0xFFFFFF;
            const int graph = target ? CreateRenderTargetGraph(16, 12, 0) : CreateBlankGraph(16, 12, 0);
            ASSERT_GE(graph, 0);
            ASSERT_EQ(0, CaptureDrawScreenToGraph(8, 8, 24, 20, graph));
            // The graph's pixels need not start at the texture's corner, so the reads below add
            // the piece's texel offset.
            const GRAPH_DRAW_PIECE &piece = Graphics_GetGraphRecord(graph, nullptr)->DrawPieces[0];
            const TexelReader texels(*piece.Texture);
            for (int y = 0; y < 12; ++y)
                for (int x = 0; x < 16; ++x) {
                    // Capturing from (8, 8) shifts the box: it appears at columns 2 to 11 and rows
                    // 2 to 7 of the graph.
                    const bool inBox = x + 8 >= 10 && x + 8 < 20 && y + 8 >= 10 && y + 8 < 16;
                    // ASSERT ends the test at the first wrong pixel instead of reporting up to 192
                    // of them.
                    ASSERT_EQ(inBox ? 0xFF0000u : background, texels.Rgb(piece.TexelX + x, piece.TexelY + y))
                        << x << "," << y;
                }
            EXPECT_EQ(-1, CaptureDrawScreenToGraph(8, 8, 25, 20, graph)) << "wider than the graph";
            EXPECT_EQ(-1, CaptureDrawScreenToGraph(8, 8, 24, 19, graph)) << "lower than the graph";
            // This region still measures 16 by 12, so only its position can be the reason for the
            // refusal.
            EXPECT_EQ(-1, CaptureDrawScreenToGraph(-4, 8, 12, 20, graph)) << "off the screen";
            DeleteGraphHandle(graph);
            EXPECT_EQ(-1, CaptureDrawScreenToGraph(8, 8, 24, 20, graph)) << "deleted";
        }
    SelectDrawScreen(QV_SCREEN_BACK);
    DeleteGraphHandle(canvas);
}

TEST_F(GraphTextures, BlockCompressedPicturesAreDecodedUnlessTheTextureHoldsTheirFormat)
{
    // No texture is created: the decision is exercised with just the texture flag and the format
    // index filled in.
    GRAPH_IMAGE image = {};
    image.Format.TextureFlag = 1;
    // Rows 12 and 16 depend on the device: if its format table holds BC1 or BC3 there, the blocks
    // can be used as they are, otherwise they must be decoded. Code 0 stands for a picture without
    // blocks and needs no decoding.
    struct Case {
        int formatIndex, code, decode;
    } cases[] = {
        {12, 1, D3D11Device.Formats.TextureFormats[12] == DXGI_FORMAT_BC1_UNORM ? 0 : 1},
        {13, 2, 1},  // premultiplied DXT2 always
        {15, 4, 1},
        {16, 5, D3D11Device.Formats.TextureFormats[16] == DXGI_FORMAT_BC3_UNORM ? 0 : 1},
        {9, 1, 1},   // blocks into a plain texture
        {9, 0, 0},
    };
    for (const Case &c : cases) {
        image.TextureFormatIndex = c.formatIndex;
        // Starting at -1 makes an output that was never written fail the comparison.
        int color = -1, alpha = -1;
        Graphics_D3D11_Texture_CheckNeedDecompress(&image, c.code, -1, &color, &alpha);
        EXPECT_EQ(c.decode, color) << c.formatIndex << " code " << c.code;
        EXPECT_EQ(0, alpha);
    }
    image.Format.TextureFlag = 0;
    int color = 0;
    // The alpha result may be left out by passing null.
    Graphics_D3D11_Texture_CheckNeedDecompress(&image, 1, -1, &color, nullptr);
    EXPECT_EQ(1, color) << "software images decode every block format";
}

TEST(MaxBright, ColoursAtFullBrightness)
{
    // The largest channel is scaled to 255 and the others with it: (8, 8, 2) gives 2 * 255 / 8 =
    // 63.75, so 64. Black becomes white, and a channel above 255 is clamped without scaling the
    // rest, so 40 stays 40 beside 300. Exact halves do not all round alike: 127.5 is 128 for (10,
    // 10, 5) but 127 for (200, 100, 0), so these rows pin the arithmetic itself.
    struct Case {
        int in[3], out[3];
    } cases[] = {
        {{10, 10, 5}, {255, 255, 128}}, {{8, 8, 2}, {255, 255, 64}}, {{255, 0, 0}, {255, 0, 0}},
        {{0, 0, 0}, {255, 255, 255}},   {{300, 40, 40}, {255, 40, 40}}, {{200, 100, 0}, {255, 127, 0}},
    };
    for (const Case &c : cases) {
        int r, g, b;
        Graphics_ConvertRgbToMaxBright(c.in[0], c.in[1], c.in[2], &r, &g, &b);
        EXPECT_EQ((std::vector<int>{c.out[0], c.out[1], c.out[2]}), (std::vector<int>{r, g, b}))
            << c.in[0] << "," << c.in[1] << "," << c.in[2];
    }
}

TEST_F(GraphTextures, TheMaxBrightVolumeHoldsTheLookupInBlueGreenRedOrder)
{
    ASSERT_NE(nullptr, D3D11Textures.MaxBrightTexture);
    ASSERT_NE(nullptr, D3D11Textures.MaxBrightView);
    D3D11_TEXTURE3D_DESC desc;
    D3D11Textures.MaxBrightTexture->GetDesc(&desc);
    // The copy keeps the size and format of the original, as CopyResource requires, and changes
    // only what makes it readable by the CPU. Staging resources may not have bind flags.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    ID3D11Texture3D *staging = nullptr;
    ASSERT_EQ(S_OK, D3D11Api.Device->CreateTexture3D(&desc, nullptr, &staging));
    D3D11Api.Context->CopyResource(staging, D3D11Textures.MaxBrightTexture);
    D3D11_MAPPED_SUBRESOURCE mapped = {};
    ASSERT_EQ(S_OK, D3D11Api.Context->Map(staging, 0, D3D11_MAP_READ, 0, &mapped));
    auto texel = [&](int x, int y, int z) {
        // Rows and slices may be padded by the driver, so the offsets use the mapped pitches
        // rather than the texture's width.
        const uint8_t *at = static_cast<const uint8_t *>(mapped.pData) + z * mapped.DepthPitch + y * mapped.RowPitch + x * 4;
        return std::vector<int>{at[0], at[1], at[2], at[3]};
    };
    // Each axis covers its channel in steps of two, so texel (4, 4, 1) stands for (8, 8, 2). The
    // volume holds white there, although the function tested above gives (255, 255, 64) for that
    // colour.
    EXPECT_EQ((std::vector<int>{255, 255, 255, 255}), texel(4, 4, 1)) << "(8, 8, 2) is too dark to have a hue";
    EXPECT_EQ((std::vector<int>{0, 0, 255, 255}), texel(127, 0, 0)) << "(254, 0, 0) stays red";
    // Blue is 8 * 255 / 16 = 127.5, stored as 128 in the first byte. The unequal channels reveal a
    // swap of red and blue.
    EXPECT_EQ((std::vector<int>{128, 255, 255, 255}), texel(8, 8, 4)) << "(16, 16, 8) as blue, green, red";
    EXPECT_EQ((std::vector<int>{128, 255, 255, 255}), texel(10, 10, 5)) << "(20, 20, 10)";
    D3D11Api.Context->Unmap(staging, 0);
    staging->Release();
}
