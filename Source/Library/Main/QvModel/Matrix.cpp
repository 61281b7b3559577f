// Affine model matrices and their 4 x 4 row-vector form.
#include "QvModel.h"

// Transposes a 3 x 4 matrix with its translation in the last column into a row-vector matrix,
// where the translation lands in row 3; ModelMatrix_TransformPoint applies the 3 x 4 form
// directly.
void ModelMatrixToMatrix4F(MATRIX4F *out, const MATRIX3X4F *in)
{
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 3; ++r) out->m[c][r] = in->m[r][c];
        out->m[c][3] = c == 3 ? 1.0f : 0.0f;
    }
}

VECTOR3F ModelMatrix_TransformPoint(const MATRIX3X4F *matrix, float x, float y, float z)
{
    const float(*m)[4] = matrix->m;
    return {m[0][0] * x + m[0][1] * y + m[0][2] * z + m[0][3], m[1][0] * x + m[1][1] * y + m[1][2] * z + m[1][3],
            m[2][0] * x + m[2][1] * y + m[2][2] * z + m[2][3]};
}
