// Camera, projection, viewport, frustum and lights on a fake device.
#include "FakeBackEnd.h"

#include <cmath>
#include <cstring>

using Camera = FakeGraphics;

// Half the screen height is 240, and 240 / tan(30 degrees) is 415.6922, so the camera stands where
// a 60 degree view just covers the plane z = 0. Near is a tenth of that distance and far is the
// distance plus 20000.
TEST_F(Camera, BackScreenOf640x480GivesTheDefaultView)
{
    ASSERT_EQ(SelectDrawScreen(QV_SCREEN_BACK), 0);
    const CAMERA_STATE &camera = GraphicsState.Camera;
    EXPECT_NEAR(camera.Position.x, 320.0, 1e-9);
    EXPECT_NEAR(camera.Position.y, 240.0, 1e-9);
    EXPECT_NEAR(camera.Position.z, -415.6922, 1e-4);
    EXPECT_NEAR(camera.Target.z - camera.Position.z, 1.0, 1e-4);
    EXPECT_NEAR(camera.Near, 41.569, 1e-3);
    EXPECT_NEAR(camera.Far, 20415.69, 1e-2);
    EXPECT_EQ(camera.ProjectionType, QV_PROJECTION_PERSPECTIVE);
    // The plane z = 0 fills the screen: its centre and corners land on the screen's.
    struct Case {
        double x, y;
    } points[] = {{320, 240}, {0, 0}, {640, 480}, {100, 400}};
    for (const Case &p : points) {
        const VECTOR3D screen = ProjectWorldPosToScreenD(VECTOR3D{p.x, p.y, 0.0});
        EXPECT_NEAR(screen.x, p.x, 1e-3) << p.x << "," << p.y;
        EXPECT_NEAR(screen.y, 480.0 - p.y, 1e-3) << "world y points up the screen";
        // The projected depth goes back in with x and y, so the round trip must recover z = 0 too.
        // World (100, 400) lands on screen (100, 80) and has to return to (100, 400).
        const VECTOR3D back = ProjectScreenPosToWorldD(screen.x, screen.y, screen.z);
        EXPECT_NEAR(back.x, p.x, 1e-3);
        EXPECT_NEAR(back.y, p.y, 1e-3);
        EXPECT_NEAR(back.z, 0.0, 1e-3);
    }
}

TEST_F(Camera, LookAlongZFromTheOriginIsTheIdentityView)
{
    SetCameraLookAt(VECTOR3F{0, 0, 0}, VECTOR3F{0, 0, 1}, VECTOR3F{0, 1, 0});
    const MATRIX4D &view = GraphicsState.Camera.View;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) EXPECT_NEAR(view.m[r][c], r == c ? 1.0 : 0.0, 1e-12) << r << c;
    EXPECT_GT(GraphicsState.Draw.ViewPushed, 0);
}

// An all-zero world matrix has no inverse, so there is no world position to find; the call answers
// -1 in each coordinate.
TEST_F(Camera, SingularTransformsProjectBackToMinusOne)
{
    MATRIX4D zero = {};
    Graphics_ApplyWorldMatrixD(&zero);
    const VECTOR3D back = ProjectScreenPosToWorldD(10, 10, 0);
    EXPECT_EQ(back.x, -1.0);
    EXPECT_EQ(back.y, -1.0);
    EXPECT_EQ(back.z, -1.0);
}

TEST_F(Camera, FrustumTestsBoxesAgainstTheDrawArea)
{
    SelectDrawScreen(QV_SCREEN_BACK);
    auto box = [](float x0, float y0, float z0, float x1, float y1, float z1) {
        std::vector<VECTOR3F> corners;
        // The three bits of i choose between the low and high x, y and z: i = 5 gives (x1, y0,
        // z1).
        for (int i = 0; i < 8; ++i) corners.push_back({i & 1 ? x1 : x0, i & 2 ? y1 : y0, i & 4 ? z1 : z0});
        return corners;
    };
    struct Case {
        const char *what;
        std::vector<VECTOR3F> corners;
        // A box counts as outside only when no part of it can be seen, so the one across the left
        // plane gives 0. The camera is near z = -415.7 and its far plane near z = 20000, which
        // puts the boxes at -600 to -500 and from 30000 on outside.
        int outside;
    } cases[] = {
        {"in front of the camera", box(300, 200, 0, 340, 280, 40), 0},
        {"behind the camera", box(300, 200, -600, 340, 280, -500), 1},
        {"wholly left", box(-500, 200, 0, -400, 280, 10), 1},
        {"across the left plane", box(-50, 200, 0, 50, 280, 10), 0},
        {"beyond the far plane", box(300, 200, 30000, 340, 280, 30010), 1},
    };
    for (const Case &c : cases) EXPECT_EQ(TestBoxOutsideViewFrustum(c.corners.data()), c.outside) << c.what;
    // An empty draw area leaves no frustum to be outside of.
    SetDrawClipRect(10, 10, 10, 10);
    // Sets a new range once the area is empty, so the check below runs on a projection requested
    // in that state. It reuses the box behind the camera, which gave 1 before.
    SetCameraNearFar(41.0, 20000.0);
    EXPECT_EQ(TestBoxOutsideViewFrustum(cases[1].corners.data()), 0);
}

// Equal near and far leave a depth range of zero, which a projection would have to divide by. The
// comparison is byte for byte, so even a recomputed matrix with slight rounding differences would
// fail.
TEST_F(Camera, NearAndFarTooCloseKeepThePreviousProjection)
{
    SelectDrawScreen(QV_SCREEN_BACK);
    const MATRIX4D before = GraphicsState.Camera.Projection;
    SetCameraNearFar(100.0, 100.0);
    EXPECT_EQ(std::memcmp(&before, &GraphicsState.Camera.Projection, sizeof before), 0);
}

TEST_F(Camera, LightsGetDeviceSlotsDirectionalFirst)
{
    LIGHT_TABLE &lights = GraphicsState.Lights;
    const int point = CreateDirectionalLight(VECTOR3F{0, 0, 1});
    // Turned into a point light before the second directional one is made, so creation order and
    // device order differ: the point light is older than the second light but must come after it
    // in the slots.
    Graphics_GetLightData(point)->Param.Type = QV_LIGHT_TYPE_POINT;
    const int second = CreateDirectionalLight(VECTOR3F{0, 3, 4});
    ASSERT_GE(second, 0);
    const LIGHT_DATA *data = Graphics_GetLightData(second);
    // The direction is stored normalised: (0, 3, 4) has length 5 and becomes (0, 0.6, 0.8).
    EXPECT_NEAR(data->Param.Direction.y, 0.6f, 1e-6);
    EXPECT_NEAR(data->Param.Direction.z, 0.8f, 1e-6);
    EXPECT_EQ((second >> 26) & 31, QV_HANDLETYPE_LIGHT);

    Graphics_ApplyLightsToDevice();
    // The default light and the second are directional, then the point light.
    ASSERT_EQ(FakeDevice.LightParams.size(), 3u);
    EXPECT_EQ(FakeDevice.LightParams[0].second.Type, QV_LIGHT_TYPE_DIRECTIONAL);
    EXPECT_EQ(FakeDevice.LightParams[1].second.Type, QV_LIGHT_TYPE_DIRECTIONAL);
    EXPECT_EQ(FakeDevice.LightParams[2].first, 2);
    EXPECT_EQ(FakeDevice.LightParams[2].second.Type, QV_LIGHT_TYPE_POINT);
    EXPECT_EQ(lights.DeviceLightCount, 3);

    // Nothing changed: nothing is sent. One light fewer: its slot is switched off.
    FakeDevice.LightParams.clear();
    FakeDevice.LightEnables.clear();
    Graphics_ApplyLightsToDevice();
    EXPECT_TRUE(FakeDevice.LightParams.empty());
    ASSERT_EQ(DeleteLight(second), 0);
    // The handle went stale with the first delete, so a repeated delete is refused.
    EXPECT_EQ(DeleteLight(second), -1);
    Graphics_ApplyLightsToDevice();
    ASSERT_FALSE(FakeDevice.LightEnables.empty());
    // The default light and the point light now fill slots 0 and 1, which leaves slot 2 to be
    // turned off.
    EXPECT_EQ(FakeDevice.LightEnables.back(), (std::pair<int, int>{2, 0}));
    EXPECT_EQ(lights.DeviceLightCount, 2);
}

TEST_F(Camera, LightCheckValuesWrapAndTheDefaultLightSurvivesDeleteAll)
{
    LIGHT_TABLE &lights = GraphicsState.Lights;
    // The check value sits in bits 18 to 25 of a handle. Starting at 253 makes three lights cross
    // the wrap, which goes from 254 to 0 and skips 255.
    lights.NextCheckValue = 253;
    const int a = CreateDirectionalLight(VECTOR3F{1, 0, 0});
    const int b = CreateDirectionalLight(VECTOR3F{1, 0, 0});
    const int c = CreateDirectionalLight(VECTOR3F{1, 0, 0});
    EXPECT_EQ((a >> 18) & 0xFF, 253);
    EXPECT_EQ((b >> 18) & 0xFF, 254);
    EXPECT_EQ((c >> 18) & 0xFF, 0);
    // A handle whose check value no longer matches is refused.
    EXPECT_EQ(DeleteLight((c & ~0x03FC0000) | (7 << 18)), -1);
    EXPECT_EQ(DeleteAllLights(), 0);
    EXPECT_EQ(lights.Count, 1);
    EXPECT_NE(Graphics_GetLightData(lights.DefaultLight), nullptr);
    // Deleting everything spares the default light, but its own handle still deletes it. The table
    // is then empty and DefaultLight goes back to -1.
    EXPECT_EQ(DeleteLight(lights.DefaultLight), 0);
    EXPECT_EQ(lights.Count, 0);
    EXPECT_EQ(lights.UsedEnd, 0);
    EXPECT_EQ(lights.DefaultLight, -1);
}
