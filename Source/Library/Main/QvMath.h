// Vectors and 4 x 4 matrices in single and double precision.
// Points are row vectors multiplied on the left (p' = p x M); the translation sits in row 3, so A x B
// applies A first. Projections are left-handed. Every function writes only its out argument.
#pragma once

struct VECTOR3F {
    float x, y, z;
};

struct VECTOR3D {
    double x, y, z;
};

// m[r][c]: stored row after row.
struct MATRIX4F {
    float m[4][4];
};

struct MATRIX4D {
    double m[4][4];
};

// a x + b y + c z + d = 0
struct PLANE4D {
    double a, b, c, d;
};

static_assert(sizeof(VECTOR3F) == 12, "VECTOR3F is three floats");
static_assert(sizeof(VECTOR3D) == 24, "VECTOR3D is three doubles");
static_assert(sizeof(MATRIX4F) == 64, "MATRIX4F is sixteen floats");
static_assert(sizeof(MATRIX4D) == 128, "MATRIX4D is sixteen doubles");
static_assert(sizeof(PLANE4D) == 32, "PLANE4D is four doubles");

int NarrowMatrix4D(MATRIX4F *out, const MATRIX4D *in);
int WidenMatrix4F(MATRIX4D *out, const MATRIX4F *in);
int SetIdentityMatrix4F(MATRIX4F *out);
int SetIdentityMatrix4D(MATRIX4D *out);
// out may be a or b; a null out does nothing.
int MultiplyMatrix4F(MATRIX4F *out, const MATRIX4F *a, const MATRIX4F *b);
int MultiplyMatrix4D(MATRIX4D *out, const MATRIX4D *a, const MATRIX4D *b);
// -1 with out untouched when |determinant| < 1e-7.
int InvertMatrix4D(MATRIX4D *out, const MATRIX4D *in);
int TransposeMatrix4F(MATRIX4F *out, const MATRIX4F *in);

int BuildLookAtMatrix4D(MATRIX4D *out, const VECTOR3D *eye, const VECTOR3D *target, const VECTOR3D *up);
// fov is the vertical field of view in radians; a negative aspect (height / width) takes the default
// aspect screen size, or 0.75 when none is set. -1 with out untouched on a degenerate input.
int BuildPerspectiveMatrix4D(MATRIX4D *out, double fov, double nearZ, double farZ, double aspect);
// size is the visible height.
int BuildOrthoMatrix4D(MATRIX4D *out, double size, double nearZ, double farZ, double aspect);
// Maps clip-space x, y in [-1, 1] to pixels around (cx, cy), y pointing down.
int BuildViewportMatrix4D(MATRIX4D *out, double cx, double cy, double width, double height);
void SetDefaultAspectScreenSize(int width, int height);

// A normal shorter than about 3e-5 gives the plane (-1, -1, -1, -1).
int MakePlaneFromPointNormal3D(PLANE4D *out, const VECTOR3D *point, const VECTOR3D *normal);
int TransformVector4D(VECTOR3D *out, double *outW, const VECTOR3D *in, double inW, const MATRIX4D *matrix);
// (x, y, z, 1) x M with w dropped.
int TransformVector3F(VECTOR3F *out, const VECTOR3F *in, const MATRIX4F *matrix);
// Upper 3 x 3 only: directions.
int TransformVector3FRotScale(VECTOR3F *out, const VECTOR3F *in, const MATRIX4F *matrix);

// (-1, -1, -1) when the squared length is below 1e-7.
VECTOR3F NormalizeVector3F(VECTOR3F in);
// 0 when the squared length is below 1e-7.
float GetVector3FLength(VECTOR3F in);
float DotVector3F(VECTOR3F a, VECTOR3F b);
// No zero test: a zero vector gives not-a-number.
int NormalizeVector3D(VECTOR3D *out, const VECTOR3D *in);
int CrossVector3D(VECTOR3D *out, const VECTOR3D *a, const VECTOR3D *b);
int SubtractVector3D(VECTOR3D *out, const VECTOR3D *a, const VECTOR3D *b);

// Toward zero; values beyond the int range saturate and not-a-number gives 0.
int TruncateFloatToInt(float value);
int TruncateDoubleToInt(double value);
int GetWideStringLength(const wchar_t *text);
