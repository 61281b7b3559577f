// Tear-down of a Model's physics world: constraints first, bodies with their motion states, then the
// world's parts; the Model keeps no pointer into what was deleted.
#include "ModelFixture.h"

#include <btBulletDynamicsCommon.h>

namespace {

// Live objects of each kind: constructors count up and destructors down, so a leak leaves the
// count above zero and a double delete would push it below.
int MotionStatesAlive = 0;
int ShapesAlive = 0;

struct CountedMotionState : btDefaultMotionState {
    CountedMotionState() { ++MotionStatesAlive; }
    ~CountedMotionState() override { --MotionStatesAlive; }
};

struct CountedShape : btSphereShape {
    CountedShape() : btSphereShape(1) { ++ShapesAlive; }
    ~CountedShape() override { --ShapesAlive; }
};

// Records the order in which the world's objects go.
std::vector<std::string> Removals;

struct CountedConstraint : btPoint2PointConstraint {
    CountedConstraint(btRigidBody &a, btRigidBody &b)
        : btPoint2PointConstraint(a, b, btVector3(0, 0, 0), btVector3(0, 0, 0))
    {
    }
    ~CountedConstraint() override { Removals.push_back("constraint"); }
};

struct CountedBody : btRigidBody {
    explicit CountedBody(const btRigidBodyConstructionInfo &info) : btRigidBody(info) {}
    // The body only tests its motion state pointer here and does not follow it. The text therefore
    // tells whether the pointer was still set when the body was deleted.
    ~CountedBody() override { Removals.push_back(getMotionState() ? "body with motion" : "body"); }
};

MODEL_PHYSICS_WORLD MakeWorld()
{
    MODEL_PHYSICS_WORLD w = {};
    w.CollisionConfiguration = new btDefaultCollisionConfiguration();
    // The dispatcher is built on the configuration, and the world below on all four parts.
    // Bullet's world does not own them, so they must outlive it and be deleted separately.
    w.Dispatcher = new btCollisionDispatcher(w.CollisionConfiguration);
    w.Broadphase = new btDbvtBroadphase();
    w.Solver = new btSequentialImpulseConstraintSolver();
    w.World = new btDiscreteDynamicsWorld(w.Dispatcher, w.Broadphase, w.Solver, w.CollisionConfiguration);
    return w;
}

TEST(ModelPhysics, WorldWithoutDynamicsWorldDeletesNothing)
{
    MODEL_PHYSICS_WORLD w = MakeWorld();
    // Held aside because the null put in its place would otherwise lose the only pointer to the
    // world.
    btDynamicsWorld *world = w.World;
    w.World = nullptr;
    EXPECT_EQ(Model_Physics_DestroyWorld(&w), -1);
    EXPECT_NE(w.Solver, nullptr);
    // With the world put back, the second call can delete everything, so the test leaks nothing.
    w.World = world;
    EXPECT_EQ(Model_Physics_DestroyWorld(&w), 0);
}

TEST_F(ModelModule, PhysicsWorldIsTornDownWithTheModel)
{
    TEST_MODEL t({-1}, {1});
    // A reference into the Model's record: it must not be used after the handle is deleted below.
    MODEL_PHYSICS_WORLD &w = t.Model->Physics;
    w = MakeWorld();
    CountedShape *shapes[3] = {new CountedShape, new CountedShape, new CountedShape};
    CountedMotionState *motion[2] = {new CountedMotionState, new CountedMotionState};
    // The first argument is the mass; a mass of 0 makes the third body static in Bullet.
    CountedBody *bodies[3] = {
        new CountedBody(btRigidBody::btRigidBodyConstructionInfo(1, motion[0], shapes[0])),
        new CountedBody(btRigidBody::btRigidBodyConstructionInfo(1, motion[1], shapes[1])),
        new CountedBody(btRigidBody::btRigidBodyConstructionInfo(0, nullptr, shapes[2])),  // no motion state
    };
    for (CountedBody *b : bodies) w.World->addRigidBody(b);
    // Ties the first two bodies together, so deleting either of them before the joint would leave
    // the joint with a dangling reference.
    CountedConstraint *joint = new CountedConstraint(*bodies[0], *bodies[1]);
    w.World->addConstraint(joint);

    MODEL_RIGID_BODY rigid[3] = {{0, shapes[0], bodies[0], motion[0]},
                                 {0, shapes[1], bodies[1], motion[1]},
                                 {1, shapes[2], bodies[2], nullptr}};  // kept: its shape stays the caller's
    MODEL_JOINT joints[1] = {{0, joint}};
    // The counts stand on the base while the arrays hang on the Model. The arrays are locals here,
    // so they can still be read after the Model is gone.
    t.Base->RigidBodyCount = 3;
    t.Base->JointCount = 1;
    t.Model->RigidBodies = rigid;
    t.Model->Joints = joints;
    Removals.clear();

    ASSERT_EQ(Handle_Delete(t.ModelHandle), 0);
    // The body without a motion state was added last and goes first, so the bodies are taken from
    // the end.
    EXPECT_EQ(Removals, (std::vector<std::string>{"constraint", "body", "body with motion", "body with motion"}));
    EXPECT_EQ(MotionStatesAlive, 0);
    // Three shapes were made and two went with the Model; the one left is the kept one, which the
    // test deletes itself at the end.
    EXPECT_EQ(ShapesAlive, 1);
    // The entries of deleted objects are cleared, while the kept shape's pointer stays as it was.
    EXPECT_EQ(rigid[0].Shape, nullptr);
    EXPECT_EQ(rigid[0].Body, nullptr);
    EXPECT_EQ(rigid[1].MotionState, nullptr);
    EXPECT_EQ(rigid[2].Shape, shapes[2]);
    EXPECT_EQ(joints[0].Constraint, nullptr);
    delete shapes[2];
}

} // namespace
