// The built-in shader code: unpacked once however often it is asked for, the light-combination
// numbering, the choice of the standard 3D pair, and its table loaded once under the lock.
#include "D3D11TestSupport.h"

#include <thread>
#include <vector>

namespace {

// Non-increasing sequences of `length` values below `limit`, numbered in ascending order.
int SequenceNumber(std::vector<int> wanted, int limit)
{
    const int length = static_cast<int>(wanted.size());
    std::vector<int> seq(length, 0);
    // Counts like an odometer through all `length`-digit numbers in base `limit`, but `number`
    // moves on only at the non-increasing ones. For limit 3 these run 000, 100, 110, 111, 200,
    // 210, so {2, 1, 0} gets number 5.
    for (int number = 0;;) {
        bool nonIncreasing = true;
        for (int i = 1; i < length; ++i) nonIncreasing = nonIncreasing && seq[i - 1] >= seq[i];
        if (nonIncreasing) {
            if (seq == wanted) return number;
            ++number;
        }
        // Carry step: trailing digits at their maximum go back to 0 and the digit to their left
        // goes up by one. When no such digit is left, the whole range has been tried, so a
        // `wanted` that increases somewhere or holds a value outside the limit gives -1.
        int i = length - 1;
        while (i >= 0 && seq[i] == limit - 1) seq[i--] = 0;
        if (i < 0) return -1;
        ++seq[i];
    }
}

TEST(ShaderCode, UnpacksAgainAfterAFreeWithoutDecodingTwice)
{
    ASSERT_EQ(1, Graphics_D3D11_ShaderCode_Unpack());
    // The sizes of the first unpacking are the reference for the second one below.
    std::vector<int> sizes;
    for (const D3D11_SHADER_CODE &entry : D3D11ShaderCode.Base) sizes.push_back(entry.Size);
    EXPECT_EQ(1, Graphics_D3D11_ShaderCode_Unpack());
    EXPECT_EQ(1, Graphics_D3D11_ShaderCode_Free());
    EXPECT_EQ(0, D3D11ShaderCode.Unpacked);
    // The Base64 text was decoded over itself the first time; a second decode would ruin it.
    ASSERT_EQ(1, Graphics_D3D11_ShaderCode_Unpack());
    for (int i = 0; i < QV_D3D11_BASE_SHADER_COUNT; ++i) {
        EXPECT_EQ(sizes[i], D3D11ShaderCode.Base[i].Size) << "entry " << i;
        EXPECT_NE(nullptr, D3D11ShaderCode.Base[i].Code) << "entry " << i;
    }
    EXPECT_EQ(1, D3D11ShaderCode.ArchiveOpen) << "the filters' archive opens with the tables";
}

TEST(ShaderCode, LightCombinationsAreNumberedInAscendingOrder)
{
    ASSERT_EQ(1, Graphics_D3D11_ShaderCode_Unpack());
    const D3D11_SHADER_CODE_STATE &code = D3D11ShaderCode;
    // The three kinds form a base-3 index, first light highest: 2 * 9 + 1 * 3 + 0 = 21. The tables
    // turn that sparse index into the dense number that SequenceNumber works out independently.
    EXPECT_EQ(SequenceNumber({2, 1, 0}, 3), code.ThreeLightPixelTable[2 * 9 + 1 * 3 + 0]);
    EXPECT_EQ(5, code.ThreeLightPixelTable[2 * 9 + 1 * 3 + 0]);
    EXPECT_EQ(9, code.ThreeLightPixelTable[2 * 9 + 2 * 3 + 2]) << "the last of 10";
    EXPECT_EQ(19, code.ThreeLightVertexTable[3 * 16 + 3 * 4 + 3]) << "the last of 20";
    // 4095 is six base-4 digits of 3, the highest index there is, so it must carry the last
    // number.
    EXPECT_EQ(83, code.SixLightTable[4095]) << "the last of 84";
    EXPECT_EQ(SequenceNumber({3, 3, 1, 1, 0, 0}, 4), code.SixLightTable[((((3 * 4 + 3) * 4 + 1) * 4 + 1) * 4) * 4]);
}

TEST(ShaderCode, TheStandard3DPairFollowsLightsFogShadowAndVariants)
{
    ASSERT_EQ(1, Graphics_D3D11_ShaderCode_Unpack());
    ASSERT_EQ(1, Graphics_D3D11_ShaderCode_Normal3D_Load());
    // The vertex side keeps all three kinds apart, while the pixel side has 2 for directional and
    // 1 for both point and spot, which is why {S, P, P} is (2, 1, 1) there and (1, 1, 1) here.
    // Worked through for the first case: (3, 1, 0) is number 11 below 4, so the vertex offset is
    // 11 + 20 * 2 = 51; (2, 1, 0) is number 5 below 3, so the pixel offset is 1 + 2 * (3 + 7 * 5)
    // = 77.
    const int D = 3, P = 1, S = 2;
    struct Case {
        const char *name;
        D3D11_NORMAL3D_SELECTION selection;
        int vertex, pixel;
    } cases[] = {
        {"directional and point: pixel combination (2, 1, 0)",
         {0, 1, 3, 1, 2, 0, {D, P, 0, 0, 0, 0}},
         QV_D3D11_STANDARD3D_THREELIGHT_VS + SequenceNumber({3, 1, 0}, 4) + 20 * 2,
         QV_D3D11_STANDARD3D_THREELIGHT_PS + 1 + 2 * (3 + 7 * SequenceNumber({2, 1, 0}, 3))},
        {"five lights, one of them a point light: six lights",
         {0, 1, 0, 0, 1, 1, {D, D, D, D, P, 0}},
         QV_D3D11_STANDARD3D_SIXLIGHT_VS + 1 + 4,
         QV_D3D11_STANDARD3D_SIXLIGHT_PS + 2 * 7 * (SequenceNumber({3, 3, 3, 3, 1, 0}, 4) + 84)},
        {"five directional lights have no six-light program",
         {0, 1, 0, 0, 0, 0, {D, D, D, D, D, 0}},
         QV_D3D11_STANDARD3D_THREELIGHT_VS + SequenceNumber({3, 3, 3}, 4),
         QV_D3D11_STANDARD3D_THREELIGHT_PS + 2 * 7 * SequenceNumber({2, 2, 2}, 3)},
        {"three lights of any kind",
         {0, 1, 6, 0, 0, 0, {S, P, P, 0, 0, 0}},
         QV_D3D11_STANDARD3D_THREELIGHT_VS + SequenceNumber({2, 1, 1}, 4),
         QV_D3D11_STANDARD3D_THREELIGHT_PS + 2 * (6 + 7 * SequenceNumber({1, 1, 1}, 3))},
        {"unlit", {0, 0, 5, 1, 3, 1, {D, 0, 0, 0, 0, 0}}, QV_D3D11_STANDARD3D_UNLIT_VS + 3,
         QV_D3D11_STANDARD3D_UNLIT_PS + 1 + 2 * 5},
        {"shadow-map pass", {1, 1, 2, 1, 1, 1, {D, 0, 0, 0, 0, 0}}, QV_D3D11_STANDARD3D_SHADOWMAP_VS,
         QV_D3D11_STANDARD3D_SHADOWMAP_PS + 1},
    };
    for (const Case &c : cases) {
        // Starting at -1 makes an output that the selection leaves unwritten fail the comparison.
        int vertex = -1, pixel = -1;
        Graphics_D3D11_Shader_SelectNormal3D(&c.selection, &vertex, &pixel);
        EXPECT_EQ(c.vertex, vertex) << c.name;
        EXPECT_EQ(c.pixel, pixel) << c.name;
        EXPECT_NE(nullptr, D3D11ShaderCode.Standard3D[vertex].Code) << c.name;
        EXPECT_NE(nullptr, D3D11ShaderCode.Standard3D[pixel].Code) << c.name;
    }
}

TEST(ShaderCode, TheStandard3DTableLoadsOnceForThreadsAskingTogether)
{
    // Dropping the tables first makes the threads below compete for a real first load.
    Graphics_D3D11_ShaderCode_Free();
    ASSERT_EQ(0, D3D11ShaderCode.Standard3DLoaded);
    std::vector<int> results(4, -1);
    std::vector<std::thread> threads;
    // Each thread writes its own element, and the vector is not resized while they run, so the
    // captured references stay valid.
    for (int &result : results) threads.emplace_back([&result] { result = Graphics_D3D11_ShaderCode_Normal3D_Load(); });
    for (std::thread &thread : threads) thread.join();
    for (int result : results) EXPECT_EQ(1, result);
    // A repeated load that built the table again could move the image, so the pointer is compared
    // as well as the return value.
    const uint8_t *image = D3D11ShaderCode.Standard3DImage;
    EXPECT_EQ(1, Graphics_D3D11_ShaderCode_Normal3D_Load());
    EXPECT_EQ(image, D3D11ShaderCode.Standard3DImage);
    EXPECT_EQ(0, D3D11ShaderCode.Standard3D[QV_D3D11_STANDARD3D_SIXLIGHT_PS].Size)
        << "no lights at all: no six-light program";
    EXPECT_GT(D3D11ShaderCode.Standard3D[QV_D3D11_STANDARD3D_THREELIGHT_PS].Size, 0);
}

using Standard3DDraw = LibraryRun;

TEST_F(Standard3DDraw, ThePairIsMadeOnFirstUseAndBound)
{
    const int vertexShaders = D3D11Api.Counts.VertexShader, pixelShaders = D3D11Api.Counts.PixelShader;
    // With lighting off the selection lands on the first unlit vertex shader, the entry checked
    // below.
    Graphics_D3D11_StateCache_SetLighting(0);
    EXPECT_EQ(1, Graphics_D3D11_Shader_Normal3DDraw_Setup());
    EXPECT_EQ(vertexShaders + 1, D3D11Api.Counts.VertexShader);
    EXPECT_EQ(pixelShaders + 1, D3D11Api.Counts.PixelShader);
    EXPECT_EQ(D3D11Shaders.Standard3DVS[QV_D3D11_STANDARD3D_UNLIT_VS], D3D11State.VertexShader);
    EXPECT_EQ(1, Graphics_D3D11_Shader_Normal3DDraw_Setup());
    EXPECT_EQ(vertexShaders + 1, D3D11Api.Counts.VertexShader) << "made once";
}

}  // namespace
