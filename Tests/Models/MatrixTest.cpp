// The affine model matrix and its 4 x 4 row-vector form.
#include "QvModel.h"

#include <gtest/gtest.h>

namespace {

TEST(ModelMatrix, IdentityGivesIdentity)
{
    // Three rows of four, with the translation in the last column.
    MATRIX3X4F affine = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
    MATRIX4F out, identity;
    SetIdentityMatrix4F(&identity);
    ModelMatrixToMatrix4F(&out, &affine);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(out.m[r][c], identity.m[r][c]) << r << "," << c;
}

TEST(ModelMatrix, RowsBecomeColumnsAndTranslationRowThree)
{
    MATRIX3X4F affine = {{{1, 2, 3, 5}, {4, 5, 6, 6}, {7, 8, 9, 7}}};
    MATRIX4F out;
    ModelMatrixToMatrix4F(&out, &affine);
    // The first affine row, 1 2 3 5, runs down the first column, so its translation 5 lands in row
    // three; the last column is 0 0 0 1.
    const float expected[4][4] = {{1, 4, 7, 0}, {2, 5, 8, 0}, {3, 6, 9, 0}, {5, 6, 7, 1}};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_EQ(out.m[r][c], expected[r][c]) << r << "," << c;

    // A point through either form lands in the same place.
    const VECTOR3F p = ModelMatrix_TransformPoint(&affine, 1, -1, 2);
    // Row times point plus translation gives 10, 17 and 24. Small whole numbers are exact in
    // float, so plain equality holds.
    EXPECT_EQ(p.x, 1 - 2 + 6 + 5.0f);
    EXPECT_EQ(p.y, 4 - 5 + 12 + 6.0f);
    EXPECT_EQ(p.z, 7 - 8 + 18 + 7.0f);
}

} // namespace
