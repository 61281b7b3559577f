/*
 * Checks the matrix, vector, plane and number routines of QvMath against values worked out by
 * hand. Points are row vectors, so translation sits in row 3 and the left matrix of a product
 * applies first. Tests of refusal fill the output with a marker value first, then demand that a
 * failed call leaves it exactly as it was. Several routines are also run with the output aliasing
 * an input. The default screen size is shared library state that the projection builders read, so
 * the fixture clears it after each test.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <random>

#include "QvMath.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

MATRIX4D Identity()
{
    MATRIX4D m;
    SetIdentityMatrix4D(&m);
    return m;
}

void ExpectMatrixNear(const MATRIX4D &expected, const MATRIX4D &actual, double tolerance)
{
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) EXPECT_NEAR(expected.m[r][c], actual.m[r][c], tolerance) << "m[" << r << "][" << c << "]";
}

// A constant matrix serves as a marker: neither an identity nor a plausible result, so a partial
// write shows up.
MATRIX4D Filled(double value)
{
    MATRIX4D m;
    for (auto &row : m.m)
        for (double &e : row) e = value;
    return m;
}

// Reference product written out by hand, independent of the library's loop.
MATRIX4D Product(const MATRIX4D &a, const MATRIX4D &b)
{
    MATRIX4D p{};
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            p.m[r][c] = a.m[r][0] * b.m[0][c] + a.m[r][1] * b.m[1][c] + a.m[r][2] * b.m[2][c] + a.m[r][3] * b.m[3][c];
    return p;
}

class MathTest : public ::testing::Test {
protected:
    // Width and height 0 mean "unset", which brings back the 0.75 fallback. Without this, a size
    // set by one test would change the projections built in the next.
    void TearDown() override { SetDefaultAspectScreenSize(0, 0); }
};

}  // namespace

TEST_F(MathTest, PerspectiveAspectComesFromTheDefaultScreenSize)
{
    struct Case {
        int width, height;
        // The aspect is height over width: 400 / 640 = 0.625. A negative argument asks for the
        // default, while 0.0 counts as explicit and gives a zero horizontal scale.
        double aspect, expected;
    } cases[] = {
        {0, 0, -1.0, 0.75},      // nothing set yet
        {800, 600, -1.0, 0.75},
        {640, 400, -1.0, 0.625},
        {640, 0, -1.0, 0.75},    // half set counts as unset
        {640, 400, 2.0, 2.0},    // an explicit aspect wins
        {640, 400, 0.0, 0.0},
    };
    for (const Case &c : cases) {
        SetDefaultAspectScreenSize(c.width, c.height);
        MATRIX4D p;
        ASSERT_EQ(0, BuildPerspectiveMatrix4D(&p, kPi / 2.0, 1.0, 100.0, c.aspect));
        // fov 90 degrees: cot = 1
        EXPECT_NEAR(c.expected, p.m[0][0], 1e-12) << c.width << "x" << c.height << " aspect " << c.aspect;
        // The aspect scales x alone; the vertical scale stays at the cotangent of half the angle.
        EXPECT_NEAR(1.0, p.m[1][1], 1e-12);
        MATRIX4D o;
        ASSERT_EQ(0, BuildOrthoMatrix4D(&o, 4.0, 1.0, 100.0, c.aspect));
        // The orthographic x scale is 2 x aspect / height, so 640x400 with height 4 gives 2 x
        // 0.625 / 4 = 0.3125.
        EXPECT_NEAR(2.0 * c.expected / 4.0, o.m[0][0], 1e-12);
    }
}

TEST_F(MathTest, PerspectiveMapsNearAndFarToDepthZeroAndOne)
{
    MATRIX4D p;
    ASSERT_EQ(0, BuildPerspectiveMatrix4D(&p, 1.0, 2.0, 50.0, 1.0));
    const double zs[] = {2.0, 50.0};
    const double depths[] = {0.0, 1.0};
    for (int i = 0; i < 2; i++) {
        VECTOR3D in{0.0, 0.0, zs[i]}, out;
        double w;
        TransformVector4D(&out, &w, &in, 1.0, &p);
        // The projection copies view depth into w, so z has to be divided by w before it is a
        // depth. At the far plane both are 50, giving 1.
        EXPECT_NEAR(zs[i], w, 1e-12);
        EXPECT_NEAR(depths[i], out.z / w, 1e-12);
    }
    MATRIX4D o;
    ASSERT_EQ(0, BuildOrthoMatrix4D(&o, 2.0, 2.0, 50.0, 1.0));
    for (int i = 0; i < 2; i++) {
        VECTOR3D in{0.0, 0.0, zs[i]}, out;
        double w;
        TransformVector4D(&out, &w, &in, 1.0, &o);
        // An orthographic projection is checked without the divide: z is already the depth.
        EXPECT_NEAR(depths[i], out.z, 1e-12);
    }
}

TEST_F(MathTest, DegenerateProjectionsFailWithoutTouchingOut)
{
    struct Case {
        const char *what;
        bool perspective;
        // The first number is the field of view for perspective cases and the view height for
        // orthographic ones.
        double a, nearZ, farZ;
    } cases[] = {
        {"perspective near = far", true, 1.0, 10.0, 10.0},
        {"perspective near close to far", true, 1.0, 10.0, 10.00005},
        {"perspective zero field of view", true, 0.0, 1.0, 10.0},
        {"perspective 360 degree field of view", true, 2.0 * kPi, 1.0, 10.0},
        {"ortho near = far", false, 2.0, 5.0, 5.0},
        {"ortho near close to far", false, 2.0, 5.0, 4.99995},
        {"ortho zero height", false, 0.0, 1.0, 10.0},
    };
    for (const Case &c : cases) {
        // Filled anew for each case, so a write by one refused call can't hide behind an earlier
        // one.
        MATRIX4D out = Filled(7.0);
        // The near and far planes are refused when merely close: gaps of 0.00005 fail, and so does
        // the negative gap from 5.0 to 4.99995, so the size of the gap counts and not its sign. A
        // full turn needs a tolerance as well, since the sine of a rounded pi is not exactly zero.
        const int result = c.perspective ? BuildPerspectiveMatrix4D(&out, c.a, c.nearZ, c.farZ, 1.0)
                                         : BuildOrthoMatrix4D(&out, c.a, c.nearZ, c.farZ, 1.0);
        EXPECT_EQ(-1, result) << c.what;
        ExpectMatrixNear(Filled(7.0), out, 0.0);
    }
}

TEST_F(MathTest, InvertEdgeCases)
{
    MATRIX4D zeroRow = Identity();
    zeroRow.m[2][0] = zeroRow.m[2][1] = zeroRow.m[2][2] = zeroRow.m[2][3] = 0.0;
    MATRIX4D tiny = Identity();
    tiny.m[0][0] = 1e-8;  // determinant 1e-8: inside the refused band
    MATRIX4D small = Identity();
    small.m[0][0] = 1e-6;
    MATRIX4D negative = Identity();
    // The band is tested by magnitude: a determinant of -1e-8 is refused just like 1e-8, though a
    // negative determinant is no error in itself.
    negative.m[1][1] = -1e-8;

    struct Case {
        const char *what;
        MATRIX4D in;
        int result;
    } cases[] = {
        {"zero row", zeroRow, -1},
        {"determinant 1e-8", tiny, -1},
        {"determinant -1e-8", negative, -1},
        {"determinant 1e-6", small, 0},
        {"identity", Identity(), 0},
    };
    for (const Case &c : cases) {
        MATRIX4D out = Filled(3.0);
        EXPECT_EQ(c.result, InvertMatrix4D(&out, &c.in)) << c.what;
        // A refused matrix must leave the output alone. An accepted one is judged by multiplying
        // it back, which needs no expected inverse in the table.
        if (c.result < 0)
            ExpectMatrixNear(Filled(3.0), out, 0.0);
        else
            ExpectMatrixNear(Identity(), Product(c.in, out), 1e-9);
    }
    MATRIX4D out;
    ASSERT_EQ(0, InvertMatrix4D(&out, &small));
    // The reciprocal of 1e-6 is 1e6, so an absolute tolerance of 1e-3 is a relative one of 1e-9.
    EXPECT_NEAR(1e6, out.m[0][0], 1e-3);
}

TEST_F(MathTest, RandomWellConditionedMatricesInvertToTheIdentity)
{
    // The fixed seed repeats the same sequence on each run, so a failure can be reproduced.
    std::mt19937 random(20261214);
    std::uniform_real_distribution<double> element(-1.0, 1.0);
    for (int round = 0; round < 500; round++) {
        // Diagonally dominant: well conditioned by construction.
        MATRIX4D m;
        // A diagonal element lies at least 4 away from zero, and the three others in its row add
        // up to at most 3 in magnitude. No such matrix is singular, so the inversion may be
        // asserted to succeed.
        for (int r = 0; r < 4; r++)
            for (int c = 0; c < 4; c++) m.m[r][c] = element(random) + (r == c ? (element(random) < 0 ? -5.0 : 5.0) : 0.0);
        MATRIX4D inverse;
        ASSERT_EQ(0, InvertMatrix4D(&inverse, &m));
        ExpectMatrixNear(Identity(), Product(m, inverse), 1e-9);
        ExpectMatrixNear(Identity(), Product(inverse, m), 1e-9);
        // in place
        MATRIX4D copy = m;
        ASSERT_EQ(0, InvertMatrix4D(&copy, &copy));
        // Zero tolerance: inverting in place must give the very same numbers, so no input element
        // may be overwritten while it is still needed.
        ExpectMatrixNear(inverse, copy, 0.0);
    }
}

TEST_F(MathTest, MultiplyAppliesTheFirstMatrixFirstAndMayWriteAnInput)
{
    MATRIX4D translate = Identity(), scale = Identity();
    // Row 3 holds the translation because points multiply from the left.
    translate.m[3][0] = 10.0;
    scale.m[0][0] = 2.0;
    MATRIX4D ts;
    MultiplyMatrix4D(&ts, &translate, &scale);
    VECTOR3D p{1.0, 0.0, 0.0}, out;
    double w;
    TransformVector4D(&out, &w, &p, 1.0, &ts);
    // The opposite order would give 1 x 2 + 10 = 12, so this value tells the two conventions
    // apart.
    EXPECT_DOUBLE_EQ(22.0, out.x);  // (1 + 10) x 2: translated, then scaled

    std::mt19937 random(7);
    std::uniform_real_distribution<double> element(-3.0, 3.0);
    MATRIX4D a, b;
    for (int i = 0; i < 16; i++) {
        a.m[i / 4][i % 4] = element(random);
        b.m[i / 4][i % 4] = element(random);
    }
    const MATRIX4D expected = Product(a, b);
    MATRIX4D inA = a, inB = b;
    // Each aliasing is tried separately, because writing over the left input spoils different
    // later terms than writing over the right one.
    MultiplyMatrix4D(&inA, &inA, &b);
    ExpectMatrixNear(expected, inA, 1e-12);
    MultiplyMatrix4D(&inB, &a, &inB);
    ExpectMatrixNear(expected, inB, 1e-12);
    // A null output is tolerated and still returns 0, so the result does not tell a caller that
    // nothing was stored.
    EXPECT_EQ(0, MultiplyMatrix4D(nullptr, &a, &b));

    MATRIX4F af, bf;
    NarrowMatrix4D(&af, &a);
    NarrowMatrix4D(&bf, &b);
    MultiplyMatrix4F(&af, &af, &bf);
    WidenMatrix4F(&inA, &af);
    // Elements of the product can reach 4 x 3 x 3 = 36, where neighbouring floats are about 4e-6
    // apart, hence the wider tolerance.
    ExpectMatrixNear(expected, inA, 1e-4);
}

TEST_F(MathTest, LookAtBuildsAnOrthonormalLeftHandedView)
{
    VECTOR3D eye{0, 0, 0}, target{0, 0, 1}, up{0, 1, 0};
    // The marker shows that all sixteen elements are written, the constant fourth column included.
    MATRIX4D view = Filled(5.0);
    ASSERT_EQ(0, BuildLookAtMatrix4D(&view, &eye, &target, &up));
    ExpectMatrixNear(Identity(), view, 1e-15);

    // From (3, 4, 5) looking at (3, 4, 9): the target lands on +z at distance 4, up stays +y.
    eye = {3, 4, 5};
    target = {3, 4, 9};
    // The part of up along the view direction must be dropped and the rest scaled to length 1: (0,
    // 2, 0.5) becomes (0, 1, 0).
    up = {0, 2, 0.5};  // not normalised, not perpendicular
    ASSERT_EQ(0, BuildLookAtMatrix4D(&view, &eye, &target, &up));
    VECTOR3D out;
    double w;
    TransformVector4D(&out, &w, &target, 1.0, &view);
    EXPECT_NEAR(0.0, out.x, 1e-12);
    EXPECT_NEAR(0.0, out.y, 1e-12);
    EXPECT_NEAR(4.0, out.z, 1e-12);
    VECTOR3D above{3, 5, 5};
    TransformVector4D(&out, &w, &above, 1.0, &view);
    // One unit above the eye stays one unit. Had the length of up leaked into the view, this would
    // not be 1.
    EXPECT_NEAR(1.0, out.y, 1e-12);
    VECTOR3D right{4, 4, 5};  // +x stays right in a left-handed view down +z
    TransformVector4D(&out, &w, &right, 1.0, &view);
    EXPECT_NEAR(1.0, out.x, 1e-12);
}

TEST_F(MathTest, ViewportMapsClipSpaceToPixelsWithYDown)
{
    MATRIX4D viewport;
    // The arguments are the centre and then the full size. x becomes 320 + 320x and y becomes 240
    // - 240y, so the clip-space corner (-1, 1) lands on pixel (0, 0).
    BuildViewportMatrix4D(&viewport, 320.0, 240.0, 640.0, 480.0);
    struct Case {
        double x, y, px, py;
    } cases[] = {{-1, 1, 0, 0}, {1, -1, 640, 480}, {0, 0, 320, 240}};
    for (const Case &c : cases) {
        VECTOR3D in{c.x, c.y, 0.5}, out;
        double w;
        TransformVector4D(&out, &w, &in, 1.0, &viewport);
        EXPECT_DOUBLE_EQ(c.px, out.x);
        EXPECT_DOUBLE_EQ(c.py, out.y);
        // Depth and w pass through unchanged.
        EXPECT_DOUBLE_EQ(0.5, out.z);
        EXPECT_DOUBLE_EQ(1.0, w);
    }
}

TEST_F(MathTest, PlaneFromPointAndNormal)
{
    struct Case {
        VECTOR3D point, normal;
        // The normal is scaled to length 1 and d is minus its dot product with the point: (3, 0,
        // 4) becomes (0.6, 0, 0.8), and with the point (1, 2, 3) d is -3.
        PLANE4D expected;
    } cases[] = {
        {{0, 0, 5}, {0, 0, 10}, {0, 0, 1, -5}},
        {{1, 2, 3}, {3, 0, 4}, {0.6, 0, 0.8, -(0.6 + 2.4)}},
        {{1, 2, 3}, {0, 0, 0}, {-1, -1, -1, -1}},
        {{1, 2, 3}, {1e-5, 0, 0}, {-1, -1, -1, -1}},  // squared length 1e-10
    };
    for (const Case &c : cases) {
        PLANE4D plane;
        // Even a normal too short to scale returns 0. The only sign of it is the plane whose four
        // values are all -1.
        EXPECT_EQ(0, MakePlaneFromPointNormal3D(&plane, &c.point, &c.normal));
        EXPECT_NEAR(c.expected.a, plane.a, 1e-12);
        EXPECT_NEAR(c.expected.b, plane.b, 1e-12);
        EXPECT_NEAR(c.expected.c, plane.c, 1e-12);
        EXPECT_NEAR(c.expected.d, plane.d, 1e-12);
    }
}

TEST_F(MathTest, SingleVectorHelpers)
{
    struct Case {
        VECTOR3F in;
        // A vector too short to normalise gives (-1, -1, -1), not zero, so callers must not take
        // the result for a unit vector unchecked. Its length is reported as exactly 0, even for
        // 1e-4.
        VECTOR3F normal;
        float length;
    } cases[] = {
        {{0, 0, 0}, {-1, -1, -1}, 0.0f},
        {{1e-4f, 0, 0}, {-1, -1, -1}, 0.0f},  // squared length 1e-8
        {{3, 0, 4}, {0.6f, 0, 0.8f}, 5.0f},
        {{0, -2, 0}, {0, -1, 0}, 2.0f},
    };
    for (const Case &c : cases) {
        const VECTOR3F n = NormalizeVector3F(c.in);
        EXPECT_FLOAT_EQ(c.normal.x, n.x);
        EXPECT_FLOAT_EQ(c.normal.y, n.y);
        EXPECT_FLOAT_EQ(c.normal.z, n.z);
        EXPECT_FLOAT_EQ(c.length, GetVector3FLength(c.in));
    }
    EXPECT_FLOAT_EQ(32.0f, DotVector3F({1, 2, 3}, {4, 5, 6}));

    MATRIX4F m;
    SetIdentityMatrix4F(&m);
    m.m[0][1] = 2.0f;  // x feeds y
    m.m[3][0] = 10.0f;
    m.m[3][1] = 20.0f;
    m.m[3][2] = 30.0f;
    VECTOR3F p{1, 1, 1}, out;
    // y gathers 2 from x, 1 from itself and 20 from the translation row: 23.
    TransformVector3F(&out, &p, &m);
    EXPECT_FLOAT_EQ(11.0f, out.x);
    EXPECT_FLOAT_EQ(23.0f, out.y);
    EXPECT_FLOAT_EQ(31.0f, out.z);
    // The same matrix without row 3: y drops from 23 to 3.
    TransformVector3FRotScale(&out, &p, &m);
    EXPECT_FLOAT_EQ(1.0f, out.x);
    EXPECT_FLOAT_EQ(3.0f, out.y);
    EXPECT_FLOAT_EQ(1.0f, out.z);
    MATRIX4F t;
    TransposeMatrix4F(&t, &m);
    EXPECT_FLOAT_EQ(2.0f, t.m[1][0]);
    EXPECT_FLOAT_EQ(10.0f, t.m[0][3]);
    // In place, each pair has to be swapped: a plain copy would lose the 2 or leave it on both
    // sides.
    TransposeMatrix4F(&m, &m);
    EXPECT_FLOAT_EQ(2.0f, m.m[1][0]);
    EXPECT_FLOAT_EQ(0.0f, m.m[0][1]);

    VECTOR3D a{1, 0, 0}, b{0, 1, 0}, c;
    CrossVector3D(&c, &a, &b);
    EXPECT_DOUBLE_EQ(1.0, c.z);
    // If x were stored first, z would become 0 x 1 = 0 instead of 1.
    CrossVector3D(&a, &a, &b);  // in place reads both before writing
    EXPECT_DOUBLE_EQ(1.0, a.z);
    EXPECT_DOUBLE_EQ(0.0, a.x);
}

TEST_F(MathTest, TruncationGoesTowardZeroAndSaturates)
{
    struct Case {
        double in;
        // A plain C++ cast is undefined for NaN and for values outside int, so these results are
        // the library's own rule. 2147483520 is the largest float below 2 to the power 31, so it
        // survives the cast to float below without rounding up into saturation.
        int expected;
    } cases[] = {
        {2.9, 2}, {-2.9, -2}, {0.5, 0}, {-0.5, 0}, {1e20, INT_MAX}, {-1e20, INT_MIN}, {NAN, 0}, {2147483520.0, 2147483520},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.expected, TruncateDoubleToInt(c.in)) << c.in;
        EXPECT_EQ(c.expected, TruncateFloatToInt(static_cast<float>(c.in))) << c.in;
    }
    EXPECT_EQ(0, GetWideStringLength(L""));
    // The literal is split because a hex escape takes in as many hex digits as follow, and b and c
    // are hex digits.
    EXPECT_EQ(5, GetWideStringLength(L"a\xD83D\xDE00" L"bc"));  // a surrogate pair counts two units
}
