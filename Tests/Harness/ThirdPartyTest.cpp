// Every third-party library links into the test program and answers one call.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <zlib.h>
#include <png.h>
#include <jpeglib.h>
#include <tiffio.h>
#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisfile.h>
#include <opus/opus.h>
#include <opus/opusfile.h>
#include <theora/theoradec.h>
#include <btBulletDynamicsCommon.h>

namespace {

// Makes a small call or round trip into zlib, the image libraries, the Ogg codecs and Bullet, so
// that a library that does not link or does not work shows up here rather than in a larger test.
// The tests share no state and can run in any order. Within a test the order of setup and teardown
// matters, most of all for Bullet, whose world keeps pointers to objects on the stack.
TEST(ThirdParty, ZlibRoundTrip) {
    const char text[] = "night drive night drive night drive";
    std::vector<Bytef> packed(compressBound(sizeof text));
    // Holds the capacity on entry and the packed length on return; compressBound covers the worst
    // case, so compress cannot run out of room.
    uLongf packedSize = packed.size();
    ASSERT_EQ(compress(packed.data(), &packedSize, reinterpret_cast<const Bytef *>(text), sizeof text), Z_OK);
    char back[sizeof text] = {};
    uLongf backSize = sizeof back;
    ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(back), &backSize, packed.data(), packedSize), Z_OK);
    EXPECT_STREQ(back, text);
}

TEST(ThirdParty, ImageLibrariesAnswer) {
    EXPECT_GE(png_access_version_number(), 10600u);

    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    // The error manager must be in place before jpeg_create_decompress, which already reports its
    // failures through it.
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    EXPECT_EQ(info.global_state, 200);  // DSTATE_START
    jpeg_destroy_decompress(&info);

    EXPECT_NE(std::strstr(TIFFGetVersion(), "LIBTIFF"), nullptr);
}

TEST(ThirdParty, OggCodecsAnswer) {
    ogg_sync_state sync;
    EXPECT_EQ(ogg_sync_init(&sync), 0);
    ogg_sync_clear(&sync);

    vorbis_info vi;
    vorbis_info_init(&vi);
    vorbis_info_clear(&vi);
    EXPECT_NE(std::strstr(vorbis_version_string(), "libVorbis"), nullptr);

    // Not an Ogg stream: both file layers must refuse it.
    static const unsigned char junk[64] = {1, 2, 3};
    OggVorbis_File vf;
    ov_callbacks none = {nullptr, nullptr, nullptr, nullptr};
    // There is no read callback, so the 64 initial bytes are all the data the layer can examine.
    EXPECT_LT(ov_test_callbacks(nullptr, &vf, reinterpret_cast<const char *>(junk), sizeof junk, none), 0);
    int error = 0;
    EXPECT_EQ(op_test_memory(junk, sizeof junk, &error), nullptr);
    EXPECT_LT(error, 0);

    EXPECT_NE(std::strstr(opus_get_version_string(), "libopus"), nullptr);
    EXPECT_NE(th_version_string(), nullptr);
}

TEST(ThirdParty, BulletDropsASphere) {
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher(&configuration);
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
    world.setGravity(btVector3(0, -10, 0));

    btSphereShape shape(1);
    btDefaultMotionState motion(btTransform(btQuaternion::getIdentity(), btVector3(0, 10, 0)));
    btVector3 inertia;
    shape.calculateLocalInertia(1, inertia);
    btRigidBody body(btRigidBody::btRigidBodyConstructionInfo(1, &motion, &shape, inertia));
    world.addRigidBody(&body);
    // The frame time equals the fixed step, so each call advances one step and 60 calls make one
    // second.
    for (int i = 0; i < 60; ++i) world.stepSimulation(1.0f / 60.0f, 1, 1.0f / 60.0f);
    btTransform where;
    body.getMotionState()->getWorldTransform(where);
    // Discrete steps miss 5 slightly: updating velocity before position falls 10 * (1 + ... + 60)
    // / 3600, about 5.08, hence the tolerance.
    EXPECT_NEAR(where.getOrigin().getY(), 10 - 5, 0.3);  // y = 10 - g t^2 / 2 after one second
    // The world holds a plain pointer to the body, which is destroyed before the world, so it is
    // taken out first.
    world.removeRigidBody(&body);
}

}  // namespace
