// Camera, projection and viewport: the transforms kept in double precision with float copies, their
// products (world to screen and back), the view frustum of the draw area, and loading them into the
// device through the platform layer.
#include "QvGraphics.h"

namespace {

// Both references alias parts of the one GraphicsState, so the transforms here and the draw area
// and pushed flags in Draw are shared with the rest of the library.
CAMERA_STATE &Camera = GraphicsState.Camera;
GRAPHICS_DRAW_STATE &Draw = GraphicsState.Draw;

// Without hardware the setters still store the matrices and rebuild the products; only the calls
// into the platform layer are skipped.
int HasDevice() { return GraphicsState.Hardware; }

// Every transform setter: pending vertices go out under the old matrix, then the products follow.
void Keep(MATRIX4D *keep, MATRIX4F *keepF, const MATRIX4D *matrix)
{
    Graphics_FlushPendingDraws();
    *keep = *matrix;
    NarrowMatrix4D(keepF, matrix);
    // Clearing the flag is what makes the next call do its work, since Graphics_UpdateTransforms
    // returns at once while ProductsValid is set.
    Camera.ProductsValid = 0;
    Graphics_UpdateTransforms();
}

VECTOR3D Difference(const VECTOR3D &a, const VECTOR3D &b)
{
    VECTOR3D out;
    SubtractVector3D(&out, &a, &b);
    return out;
}

// The normal is a x b, so the order of the two edges decides which side is positive. It has to
// point into the frustum, because TestBoxOutsideViewFrustum counts a negative distance as outside.
// With near-plane edges a = (0,-1,0) and b = (1,0,0) the normal is (0,0,1), towards the far plane.
void MakePlane(PLANE4D *plane, const VECTOR3D &point, const VECTOR3D &a, const VECTOR3D &b)
{
    VECTOR3D normal;
    CrossVector3D(&normal, &a, &b);
    MakePlaneFromPointNormal3D(plane, &point, &normal);
}

void UpdateFrustum()
{
    VECTOR3D *p = Camera.FrustumCorners;
    // With zero planes every distance comes out as 0, which is not negative, so
    // TestBoxOutsideViewFrustum reports no box as outside while the draw area is empty.
    if (Draw.DrawAreaEmpty) {
        for (VECTOR3D &corner : Camera.FrustumCorners) corner = VECTOR3D{0, 0, 0};
        for (PLANE4D &plane : Camera.FrustumPlanes) plane = PLANE4D{0, 0, 0, 0};
        return;
    }
    const float l = Draw.DrawAreaF[0], t = Draw.DrawAreaF[1], r = Draw.DrawAreaF[2], b = Draw.DrawAreaF[3];
    const double xs[8] = {l, r, l, r, l, r, l, r};
    const double ys[8] = {t, t, b, b, t, t, b, b};
    // Bit 0 of the index picks right, bit 1 bottom and bit 2 the far end, so p[5] is the right top
    // far corner. Screen z runs from 0 at the near plane to 1 at the far plane.
    for (int i = 0; i < 8; ++i) p[i] = ProjectScreenPosToWorldD(xs[i], ys[i], i < 4 ? 0.0 : 1.0);
    PLANE4D *planes = Camera.FrustumPlanes;
    MakePlane(&planes[0], p[0], Difference(p[4], p[0]), Difference(p[2], p[0]));  // left
    MakePlane(&planes[1], p[1], Difference(p[3], p[1]), Difference(p[5], p[1]));  // right
    MakePlane(&planes[2], p[2], Difference(p[6], p[2]), Difference(p[3], p[2]));  // bottom
    MakePlane(&planes[3], p[0], Difference(p[1], p[0]), Difference(p[4], p[0]));  // top
    MakePlane(&planes[4], p[0], Difference(p[2], p[0]), Difference(p[1], p[0]));  // near
    MakePlane(&planes[5], p[4], Difference(p[5], p[4]), Difference(p[6], p[4]));  // far
}

} // namespace

// Rebuilds all products from the four stored matrices, multiplied in the order world, view,
// projection, viewport. The frustum is refreshed only from here, so a changed draw area reaches
// the planes only after ProductsValid has been cleared.
int Graphics_UpdateTransforms()
{
    if (Camera.ProductsValid) return 0;
    MultiplyMatrix4D(&Camera.WorldView, &Camera.World, &Camera.View);
    MATRIX4D viewProjection;
    MultiplyMatrix4D(&viewProjection, &Camera.View, &Camera.Projection);
    MultiplyMatrix4D(&Camera.ViewProjectionViewport, &viewProjection, &Camera.Viewport);
    MultiplyMatrix4D(&Camera.WorldToScreen, &Camera.World, &Camera.ViewProjectionViewport);
    NarrowMatrix4D(&Camera.WorldToScreenF, &Camera.WorldToScreen);
    // The old inverse belongs to the previous WorldToScreen. It must be dropped before
    // UpdateFrustum, which unprojects the corners through it.
    Camera.ScreenToWorldValid = 0;
    // Set before UpdateFrustum, because ProjectScreenPosToWorldD calls back into this function;
    // with the flag still clear the two would recurse without end.
    Camera.ProductsValid = 1;
    UpdateFrustum();
    return 0;
}

int Graphics_ApplyWorldMatrixD(const MATRIX4D *matrix)
{
    Keep(&Camera.World, &Camera.WorldF, matrix);
    if (HasDevice()) {
        Graphics_Platform_ApplyWorldMatrix(&Camera.WorldF);
        // WorldPushed notes that the device holds Camera.WorldF; Graphics_SetDeviceWorldMatrix
        // clears it when it loads some other matrix.
        Draw.WorldPushed = 1;
    }
    return 0;
}

// Widened first so that float callers share the double path, with its flush, products and device
// load.
int Graphics_ApplyWorldMatrixF(const MATRIX4F *matrix)
{
    MATRIX4D wide;
    WidenMatrix4F(&wide, matrix);
    return Graphics_ApplyWorldMatrixD(&wide);
}

int Graphics_ApplyViewMatrixD(const MATRIX4D *matrix)
{
    Keep(&Camera.View, &Camera.ViewF, matrix);
    if (HasDevice()) {
        Graphics_Platform_ApplyViewMatrix(&Camera.ViewF);
        Draw.ViewPushed = 1;
    }
    return 0;
}

int Graphics_ApplyViewMatrixF(const MATRIX4F *matrix)
{
    MATRIX4D wide;
    WidenMatrix4F(&wide, matrix);
    return Graphics_ApplyViewMatrixD(&wide);
}

int Graphics_ApplyViewportMatrixD(const MATRIX4D *matrix)
{
    Keep(&Camera.Viewport, &Camera.ViewportF, matrix);
    if (HasDevice()) {
        // The device composes the viewport into the projection it loads: that is what went in.
        Graphics_Platform_ApplyProjectionMatrix();
        Draw.ProjectionPushed = 1;
    }
    return 0;
}

// Applies a finished matrix and leaves ProjectionSource alone, so the next
// Graphics_RebuildProjection replaces whatever was set here directly.
int Graphics_ApplyProjectionMatrixD(const MATRIX4D *matrix)
{
    Keep(&Camera.Projection, &Camera.ProjectionF, matrix);
    if (HasDevice()) {
        Graphics_FlushPendingDraws();
        Draw.In2D = 0;
        Draw.ProjectionPushed = 1;
        Graphics_Platform_ApplyProjectionMatrix();
    }
    return 0;
}

// Builds ProjectionSource from the stored camera settings and applies it. For QV_PROJECTION_MATRIX
// neither build runs and the caller's matrix is applied again as it stands.
int Graphics_RebuildProjection()
{
    double aspect = -1.0;  // the maths module's default when there is no draw screen yet
    // Height over width: a 640 x 480 draw screen with a scale of 1 gives 0.75. AspectScale has no
    // part in the default of -1.
    if (Draw.DrawScreenWidth > 0 && Draw.DrawScreenHeight > 0)
        aspect = (double)Draw.DrawScreenHeight / Draw.DrawScreenWidth * Camera.AspectScale;
    // A build that fails (near and far too close) leaves the previous matrix in place.
    if (Camera.ProjectionType == QV_PROJECTION_PERSPECTIVE)
        BuildPerspectiveMatrix4D(&Camera.ProjectionSource, Camera.FieldOfView, Camera.Near, Camera.Far, aspect);
    else if (Camera.ProjectionType == QV_PROJECTION_ORTHO)
        BuildOrthoMatrix4D(&Camera.ProjectionSource, Camera.OrthoSize, Camera.Near, Camera.Far, aspect);
    const MATRIX4D source = Camera.ProjectionSource;
    return Graphics_ApplyProjectionMatrixD(&source);
}

// The matrix is kept as the source, so later changes to near, far or aspect apply it again
// unaltered.
int SetUserProjectionMatrixD(const MATRIX4D *matrix)
{
    Camera.ProjectionType = QV_PROJECTION_MATRIX;
    Camera.ProjectionSource = *matrix;
    return Graphics_RebuildProjection();
}

int SetCameraProjectionFov(double fieldOfView)
{
    Camera.ProjectionType = QV_PROJECTION_PERSPECTIVE;
    Camera.FieldOfView = fieldOfView;
    return Graphics_RebuildProjection();
}

int SetCameraOrthoSize(double size)
{
    Camera.ProjectionType = QV_PROJECTION_ORTHO;
    Camera.OrthoSize = size;
    return Graphics_RebuildProjection();
}

// The projection type stays as it is. Under a user matrix the new distances are only stored, and
// count once SetCameraProjectionFov or SetCameraOrthoSize selects a built projection.
int SetCameraNearFar(double nearZ, double farZ)
{
    Camera.Near = nearZ;
    Camera.Far = farZ;
    return Graphics_RebuildProjection();
}

int SetCameraAspectScale(double scale)
{
    Camera.AspectScale = scale;
    return Graphics_RebuildProjection();
}

// Loads a matrix into the device without touching Camera.World, so the products and the frustum
// still follow the stored matrix. Clearing WorldPushed and In3D records that the device no longer
// matches it.
int Graphics_SetDeviceWorldMatrix(const MATRIX4F *matrix)
{
    Graphics_Platform_StateCache_SetWorldMatrix(matrix);
    Draw.WorldPushed = 0;
    Draw.In3D = 0;
    return 0;
}

int Graphics_ApplyTexCoordTransform(int use, const MATRIX4F *matrix, int stage)
{
    Graphics_Platform_ApplyTextureMatrix(use, matrix, stage);
    Draw.TexturePushed = 0;
    Draw.In3D = 0;
    return 0;
}

int SetCameraLookAt(VECTOR3F position, VECTOR3F target, VECTOR3F up)
{
    return SetCameraLookAtD(VECTOR3D{position.x, position.y, position.z}, VECTOR3D{target.x, target.y, target.z},
                            VECTOR3D{up.x, up.y, up.z});
}

int SetCameraLookAtD(VECTOR3D position, VECTOR3D target, VECTOR3D up)
{
    Camera.CameraSet = 1;
    Camera.Position = position;
    Camera.Target = target;
    Camera.Up = up;
    VECTOR3D forward, side, corrected;
    SubtractVector3D(&forward, &target, &position);
    // Two cross products turn up into a vector perpendicular to the view direction. With forward
    // (0,0,1) and up (0,1,1), side is (-1,0,0) and corrected is (0,1,0). The up vector must not be
    // parallel to forward, as side would then be zero.
    CrossVector3D(&side, &forward, &up);
    CrossVector3D(&corrected, &side, &forward);
    NormalizeVector3D(&Camera.CorrectedUp, &corrected);
    MATRIX4D view;
    BuildLookAtMatrix4D(&view, &position, &target, &Camera.CorrectedUp);
    return Graphics_ApplyViewMatrixD(&view);
}

int SetViewportCentreD(double x, double y)
{
    Camera.ScreenCentreX = x;
    Camera.ScreenCentreY = y;
    MATRIX4D viewport;
    // The size comes from the draw screen at the time of the call, so the matrix has to be set
    // again when that size changes.
    BuildViewportMatrix4D(&viewport, x, y, Draw.DrawScreenWidth * (double)Camera.ViewportScale,
                          Draw.DrawScreenHeight * (double)Camera.ViewportScale);
    return Graphics_ApplyViewportMatrixD(&viewport);
}

VECTOR3D ProjectWorldPosToScreenD(VECTOR3D position)
{
    Graphics_UpdateTransforms();
    VECTOR3D out;
    double w;
    // The matrix includes the viewport, so after the division by w, x and y are draw-screen
    // positions and z is the depth between near and far.
    TransformVector4D(&out, &w, &position, 1.0, &Camera.WorldToScreen);
    return VECTOR3D{out.x / w, out.y / w, out.z / w};
}

// Maps a screen position back through the inverse of WorldToScreen. That product includes the
// world matrix, so the result is in the coordinates that go into the world matrix, not those that
// come out of it.
VECTOR3D ProjectScreenPosToWorldD(double x, double y, double z)
{
    Graphics_UpdateTransforms();
    if (!Camera.ScreenToWorldValid) {
        // On failure ScreenToWorldValid stays 0, so the inversion is tried again on the next call.
        // The inverse is otherwise computed once and kept until the products change.
        if (InvertMatrix4D(&Camera.ScreenToWorld, &Camera.WorldToScreen) < 0) return VECTOR3D{-1.0, -1.0, -1.0};
        NarrowMatrix4D(&Camera.ScreenToWorldF, &Camera.ScreenToWorld);
        Camera.ScreenToWorldValid = 1;
    }
    const VECTOR3D in = {x, y, z};
    VECTOR3D out;
    double w;
    TransformVector4D(&out, &w, &in, 1.0, &Camera.ScreenToWorld);
    return VECTOR3D{out.x / w, out.y / w, out.z / w};
}

// Returns 1 only when all eight corners lie outside one and the same plane. A box can miss the
// frustum and still give 0: four corners with only the left bit (2) and four with only the right
// bit (1) leave 2 & 1 = 0. Corners are in the coordinates that go into the world matrix, like the
// planes.
int TestBoxOutsideViewFrustum(const VECTOR3F corners[8])
{
    // Bit of each plane in the order left, right, bottom, top, near, far.
    static const int planeBits[6] = {1 << 1, 1 << 0, 1 << 3, 1 << 2, 1 << 5, 1 << 4};
    int common = ~0;
    for (int i = 0; i < 8; ++i) {
        int flags = 0;
        for (int plane = 0; plane < 6; ++plane) {
            const PLANE4D &p = Camera.FrustumPlanes[plane];
            if (p.a * corners[i].x + p.b * corners[i].y + p.c * corners[i].z + p.d < 0) flags |= planeBits[plane];
        }
        // One corner inside or exactly on all planes settles it, as the common bits could only
        // become 0.
        if (flags == 0) return 0;
        common &= flags;
    }
    return common != 0 ? 1 : 0;
}
