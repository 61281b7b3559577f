/*
 * Does the vector and matrix arithmetic for building views and projections, plus saturating
 * conversions to int. Templates hold the work that the single and double precision forms share,
 * and the look-at matrix is assembled from the vector functions further down. The only shared
 * state is the default screen size, which both projections read when given a negative aspect, so
 * it has to be set before they are built. The inverse and the projections test for degenerate
 * input before they write, and return -1.
 */
#include "QvMath.h"

#include <climits>
#include <cmath>

namespace {

// Zero in either one means that no default is set.
int g_DefaultAspectWidth = 0;
int g_DefaultAspectHeight = 0;

// Aspect is height over width: a 1280 x 720 default gives 0.5625. An aspect of exactly 0 counts as
// given and does not take the default.
double ResolveAspect(double aspect)
{
    if (aspect >= 0.0) return aspect;
    if (g_DefaultAspectWidth != 0 && g_DefaultAspectHeight != 0)
        return static_cast<double>(g_DefaultAspectHeight) / g_DefaultAspectWidth;
    return 0.75;
}

template <typename Matrix>
void SetIdentity(Matrix *out)
{
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) out->m[r][c] = r == c ? 1 : 0;
}

template <typename Matrix, typename Real>
void Multiply(Matrix *out, const Matrix *a, const Matrix *b)
{
    // The product is gathered in a local because out may be a or b; writing directly would
    // overwrite elements that later sums still read.
    Matrix product;
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) {
            Real sum = 0;
            for (int k = 0; k < 4; k++) sum += a->m[r][k] * b->m[k][c];
            product.m[r][c] = sum;
        }
    *out = product;
}

template <typename Int, typename Real>
Int Truncate(Real value)
{
    // Not-a-number has to be caught first: it fails both range comparisons and would reach the
    // cast, whose result is then undefined.
    if (std::isnan(value)) return 0;
    // As a float, INT_MAX rounds up to 2147483648, hence the >=. The next float below it is
    // 2147483520, which fits an int, so the final cast stays in range.
    if (value >= static_cast<Real>(INT_MAX)) return INT_MAX;
    if (value <= static_cast<Real>(INT_MIN)) return INT_MIN;
    return static_cast<Int>(value);
}

}  // namespace

int NarrowMatrix4D(MATRIX4F *out, const MATRIX4D *in)
{
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) out->m[r][c] = static_cast<float>(in->m[r][c]);
    return 0;
}

int WidenMatrix4F(MATRIX4D *out, const MATRIX4F *in)
{
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) out->m[r][c] = in->m[r][c];
    return 0;
}

int SetIdentityMatrix4F(MATRIX4F *out)
{
    SetIdentity(out);
    return 0;
}

int SetIdentityMatrix4D(MATRIX4D *out)
{
    SetIdentity(out);
    return 0;
}

int MultiplyMatrix4F(MATRIX4F *out, const MATRIX4F *a, const MATRIX4F *b)
{
    if (out != nullptr) Multiply<MATRIX4F, float>(out, a, b);
    return 0;
}

int MultiplyMatrix4D(MATRIX4D *out, const MATRIX4D *a, const MATRIX4D *b)
{
    if (out != nullptr) Multiply<MATRIX4D, double>(out, a, b);
    return 0;
}

// Inverts through cofactors built from twelve 2 x 2 minors: the s values come from rows 0 and 1,
// the c values from rows 2 and 3. Sharing them between the determinant and the sixteen elements
// avoids working out 3 x 3 determinants separately.
int InvertMatrix4D(MATRIX4D *out, const MATRIX4D *in)
{
    const double(*m)[4] = in->m;
    // 2 x 2 minors of the upper and the lower row pairs.
    const double s0 = m[0][0] * m[1][1] - m[1][0] * m[0][1];
    const double s1 = m[0][0] * m[1][2] - m[1][0] * m[0][2];
    const double s2 = m[0][0] * m[1][3] - m[1][0] * m[0][3];
    const double s3 = m[0][1] * m[1][2] - m[1][1] * m[0][2];
    const double s4 = m[0][1] * m[1][3] - m[1][1] * m[0][3];
    const double s5 = m[0][2] * m[1][3] - m[1][2] * m[0][3];
    const double c5 = m[2][2] * m[3][3] - m[3][2] * m[2][3];
    const double c4 = m[2][1] * m[3][3] - m[3][1] * m[2][3];
    const double c3 = m[2][1] * m[3][2] - m[3][1] * m[2][2];
    const double c2 = m[2][0] * m[3][3] - m[3][0] * m[2][3];
    const double c1 = m[2][0] * m[3][2] - m[3][0] * m[2][2];
    const double c0 = m[2][0] * m[3][1] - m[3][0] * m[2][1];

    // Pairs the minor of two columns in the upper rows with that of the other two columns in the
    // lower rows: s0 uses columns 0 and 1, c5 columns 2 and 3.
    const double det = s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0;
    // The limit is absolute, so small scales meet it too: a uniform scale of 0.001 has determinant
    // 1e-9 and is refused.
    if (det > -1e-7 && det < 1e-7) return -1;
    const double k = 1.0 / det;

    // m still points into the input, so a local result lets out and in be the same matrix.
    MATRIX4D inverse;
    double(*r)[4] = inverse.m;
    // For a uniform scale of 2, c5 is 2 and the determinant 8, so this element becomes 2 * 2 / 8 =
    // 0.5.
    r[0][0] = (m[1][1] * c5 - m[1][2] * c4 + m[1][3] * c3) * k;
    r[0][1] = (-m[0][1] * c5 + m[0][2] * c4 - m[0][3] * c3) * k;
    r[0][2] = (m[3][1] * s5 - m[3][2] * s4 + m[3][3] * s3) * k;
    r[0][3] = (-m[2][1] * s5 + m[2][2] * s4 - m[2][3] * s3) * k;
    r[1][0] = (-m[1][0] * c5 + m[1][2] * c2 - m[1][3] * c1) * k;
    r[1][1] = (m[0][0] * c5 - m[0][2] * c2 + m[0][3] * c1) * k;
    r[1][2] = (-m[3][0] * s5 + m[3][2] * s2 - m[3][3] * s1) * k;
    r[1][3] = (m[2][0] * s5 - m[2][2] * s2 + m[2][3] * s1) * k;
    r[2][0] = (m[1][0] * c4 - m[1][1] * c2 + m[1][3] * c0) * k;
    r[2][1] = (-m[0][0] * c4 + m[0][1] * c2 - m[0][3] * c0) * k;
    r[2][2] = (m[3][0] * s4 - m[3][1] * s2 + m[3][3] * s0) * k;
    r[2][3] = (-m[2][0] * s4 + m[2][1] * s2 - m[2][3] * s0) * k;
    r[3][0] = (-m[1][0] * c3 + m[1][1] * c1 - m[1][2] * c0) * k;
    r[3][1] = (m[0][0] * c3 - m[0][1] * c1 + m[0][2] * c0) * k;
    r[3][2] = (-m[3][0] * s3 + m[3][1] * s1 - m[3][2] * s0) * k;
    r[3][3] = (m[2][0] * s3 - m[2][1] * s1 + m[2][2] * s0) * k;
    *out = inverse;
    return 0;
}

int TransposeMatrix4F(MATRIX4F *out, const MATRIX4F *in)
{
    // The local allows transposing in place.
    MATRIX4F transposed;
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) transposed.m[r][c] = in->m[c][r];
    *out = transposed;
    return 0;
}

// Builds z from eye to target, x as up cross z, and y as z cross x. Eye and target must differ and
// up must not be parallel to the view direction; otherwise a zero vector is normalised and
// not-a-number spreads through the matrix while the call still returns 0.
int BuildLookAtMatrix4D(MATRIX4D *out, const VECTOR3D *eye, const VECTOR3D *target, const VECTOR3D *up)
{
    VECTOR3D x, y, z, t;
    SubtractVector3D(&t, target, eye);
    NormalizeVector3D(&z, &t);
    CrossVector3D(&t, up, &z);
    NormalizeVector3D(&x, &t);
    CrossVector3D(&t, &z, &x);
    NormalizeVector3D(&y, &t);

    const VECTOR3D *axes[3] = {&x, &y, &z};
    // The axes fill the columns, so multiplying a point gives its dot product with each axis, and
    // row 3 moves the eye to the origin. With the eye at (0, 0, -5) looking at the origin, m[3][2]
    // is 5: the origin lies 5 in front.
    for (int c = 0; c < 3; c++) {
        out->m[0][c] = axes[c]->x;
        out->m[1][c] = axes[c]->y;
        out->m[2][c] = axes[c]->z;
        out->m[3][c] = -(axes[c]->x * eye->x + axes[c]->y * eye->y + axes[c]->z * eye->z);
    }
    out->m[0][3] = out->m[1][3] = out->m[2][3] = 0.0;
    out->m[3][3] = 1.0;
    return 0;
}

int BuildPerspectiveMatrix4D(MATRIX4D *out, double fov, double nearZ, double farZ, double aspect)
{
    aspect = ResolveAspect(aspect);
    if (std::fabs(farZ - nearZ) < 1e-4) return -1;
    const double s = std::sin(fov / 2.0);
    const double c = std::cos(fov / 2.0);
    // The sine of half the angle is the divisor below; it vanishes at a field of view of 0 or a
    // full turn.
    if (std::fabs(s) < 1e-4) return -1;

    *out = MATRIX4D{};
    const double cot = c / s;
    // Aspect multiplies here because it is height over width: at 90 degrees and 0.75, x is scaled
    // by 0.75 and y by 1.
    out->m[0][0] = cot * aspect;
    out->m[1][1] = cot;
    // Depth runs from 0 at nearZ to 1 at farZ after the division by w, which takes the view z
    // through m[2][3]. With 1 and 5 the terms are 1.25 and -1.25: z = 1 gives 0, and z = 5 gives
    // 5, divided by 5.
    out->m[2][2] = farZ / (farZ - nearZ);
    out->m[2][3] = 1.0;
    out->m[3][2] = -nearZ * farZ / (farZ - nearZ);
    return 0;
}

int BuildOrthoMatrix4D(MATRIX4D *out, double size, double nearZ, double farZ, double aspect)
{
    aspect = ResolveAspect(aspect);
    if (std::fabs(nearZ - farZ) < 1e-4) return -1;
    // A zero height would fill the matrix with infinities.
    if (size == 0.0) return -1;

    *out = MATRIX4D{};
    // size / aspect is the visible width: 480 / 0.75 = 640, so x = 320 lands on 1.
    out->m[0][0] = 2.0 / (size / aspect);
    out->m[1][1] = 2.0 / size;
    // Maps nearZ to 0 and farZ to 1 linearly; w stays 1, so no perspective division is needed.
    out->m[2][2] = 1.0 / (farZ - nearZ);
    out->m[3][2] = nearZ / (nearZ - farZ);
    out->m[3][3] = 1.0;
    return 0;
}

// For 640 x 480 around (320, 240), clip point (-1, 1) goes to pixel (0, 0) and (1, -1) to (640,
// 480). Depth passes through unchanged.
int BuildViewportMatrix4D(MATRIX4D *out, double cx, double cy, double width, double height)
{
    *out = MATRIX4D{};
    out->m[0][0] = width * 0.5;
    out->m[1][1] = height * -0.5;
    out->m[2][2] = 1.0;
    out->m[3][3] = 1.0;
    out->m[3][0] = cx;
    out->m[3][1] = cy;
    return 0;
}

void SetDefaultAspectScreenSize(int width, int height)
{
    g_DefaultAspectWidth = width;
    g_DefaultAspectHeight = height;
}

int MakePlaneFromPointNormal3D(PLANE4D *out, const VECTOR3D *point, const VECTOR3D *normal)
{
    const double squared = normal->x * normal->x + normal->y * normal->y + normal->z * normal->z;
    if (squared < 1e-9) {
        out->a = out->b = out->c = out->d = -1.0;
        return 0;
    }
    const double length = std::sqrt(squared);
    out->a = normal->x / length;
    out->b = normal->y / length;
    out->c = normal->z / length;
    // Chosen so that the point satisfies the plane equation: point (0, 5, 0) with normal (0, 2, 0)
    // gives (0, 1, 0, -5).
    out->d = -(out->a * point->x + out->b * point->y + out->c * point->z);
    return 0;
}

// An inW of 1 applies the translation row and 0 leaves it out. The result is not divided by outW;
// that is left to the caller. Inputs are copied first, so out may be in.
int TransformVector4D(VECTOR3D *out, double *outW, const VECTOR3D *in, double inW, const MATRIX4D *matrix)
{
    const double v[4] = {in->x, in->y, in->z, inW};
    double r[4];
    for (int c = 0; c < 4; c++)
        r[c] = v[0] * matrix->m[0][c] + v[1] * matrix->m[1][c] + v[2] * matrix->m[2][c] + v[3] * matrix->m[3][c];
    out->x = r[0];
    out->y = r[1];
    out->z = r[2];
    *outW = r[3];
    return 0;
}

int TransformVector3F(VECTOR3F *out, const VECTOR3F *in, const MATRIX4F *matrix)
{
    const float (*m)[4] = matrix->m;
    // The copy lets out and in be the same vector, as y and z still need the old x.
    const VECTOR3F v = *in;
    out->x = v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0] + m[3][0];
    out->y = v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1] + m[3][1];
    out->z = v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2] + m[3][2];
    return 0;
}

int TransformVector3FRotScale(VECTOR3F *out, const VECTOR3F *in, const MATRIX4F *matrix)
{
    const float (*m)[4] = matrix->m;
    const VECTOR3F v = *in;
    out->x = v.x * m[0][0] + v.y * m[1][0] + v.z * m[2][0];
    out->y = v.x * m[0][1] + v.y * m[1][1] + v.z * m[2][1];
    out->z = v.x * m[0][2] + v.y * m[1][2] + v.z * m[2][2];
    return 0;
}

VECTOR3F NormalizeVector3F(VECTOR3F in)
{
    const float squared = in.x * in.x + in.y * in.y + in.z * in.z;
    // The limit corresponds to a length of about 3.2e-4: (0.0003, 0, 0) has a square of 9e-8 and
    // gives the marker, which is not of unit length.
    if (squared < 1e-7f) return VECTOR3F{-1.0f, -1.0f, -1.0f};
    const float length = std::sqrt(squared);
    return VECTOR3F{in.x / length, in.y / length, in.z / length};
}

float GetVector3FLength(VECTOR3F in)
{
    const float squared = in.x * in.x + in.y * in.y + in.z * in.z;
    // Uses the limit of NormalizeVector3F, so a length of 0 here goes with its (-1, -1, -1)
    // result.
    return squared < 1e-7f ? 0.0f : std::sqrt(squared);
}

float DotVector3F(VECTOR3F a, VECTOR3F b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

int NormalizeVector3D(VECTOR3D *out, const VECTOR3D *in)
{
    const double length = std::sqrt(in->x * in->x + in->y * in->y + in->z * in->z);
    *out = VECTOR3D{in->x / length, in->y / length, in->z / length};
    return 0;
}

// The order of the operands matters: swapping a and b negates the result. The vector is complete
// before it is stored, so out may be either operand.
int CrossVector3D(VECTOR3D *out, const VECTOR3D *a, const VECTOR3D *b)
{
    *out = VECTOR3D{a->y * b->z - a->z * b->y, a->z * b->x - a->x * b->z, a->x * b->y - a->y * b->x};
    return 0;
}

int SubtractVector3D(VECTOR3D *out, const VECTOR3D *a, const VECTOR3D *b)
{
    *out = VECTOR3D{a->x - b->x, a->y - b->y, a->z - b->z};
    return 0;
}

int TruncateFloatToInt(float value)
{
    return Truncate<int>(value);
}

int TruncateDoubleToInt(double value)
{
    return Truncate<int>(value);
}

// Counts wchar_t units, not characters, so with 16-bit units a surrogate pair counts as 2. The
// text must be non-null and end in a zero unit.
int GetWideStringLength(const wchar_t *text)
{
    int length = 0;
    while (text[length] != 0) length++;
    return length;
}
