// Tear-down of a Model's physics world. Constraints leave the world before any body they link; the
// objects are Bullet's own and go through their virtual destructors.
#include "QvModel.h"

#include <btBulletDynamicsCommon.h>

namespace {

// Clears a model's physics pointers and then deletes the world they led to. Model_Physics_Release
// handles the per-body and per-joint records, and Model_Physics_DestroyWorld deletes the objects
// still registered in the world, followed by the world and its helpers.
template <typename T> void DeleteAndClear(T *&object)
{
    delete object;
    object = nullptr;
}

} // namespace

int Model_Physics_Release(MODEL_RECORD *model)
{
    const MODELBASE_RECORD *base = model->Base;
    for (int i = 0; model->RigidBodies && i < base->RigidBodyCount; ++i) {
        MODEL_RIGID_BODY &body = model->RigidBodies[i];
        if (body.Keep) continue;
        DeleteAndClear(body.Shape);
        // Only forgotten here: the body and its motion state are deleted through the world's
        // object list.
        body.Body = nullptr;
        body.MotionState = nullptr;
    }
    for (int i = 0; model->Joints && i < base->JointCount; ++i)
        if (!model->Joints[i].Keep) model->Joints[i].Constraint = nullptr;
    Model_Physics_DestroyWorld(&model->Physics);
    return 0;
}

int Model_Physics_DestroyWorld(MODEL_PHYSICS_WORLD *world)
{
    btDynamicsWorld *dynamics = world->World;
    if (!dynamics) return -1;
    // Counting down keeps the remaining indices valid while entries are removed.
    for (int i = dynamics->getNumConstraints() - 1; i >= 0; --i) {
        btTypedConstraint *constraint = dynamics->getConstraint(i);
        dynamics->removeConstraint(constraint);
        delete constraint;
    }
    btCollisionObjectArray &objects = dynamics->getCollisionObjectArray();
    for (int i = objects.size() - 1; i >= 0; --i) {
        btCollisionObject *object = objects[i];
        btRigidBody *body = btRigidBody::upcast(object);
        // Bullet does not delete a body's motion state along with the body.
        if (body && body->getMotionState()) delete body->getMotionState();
        dynamics->removeCollisionObject(object);
        delete object;
    }
    DeleteAndClear(world->Further);
    // The world keeps pointers to the solver, broadphase and dispatcher, so it goes before them.
    DeleteAndClear(world->World);
    DeleteAndClear(world->Solver);
    DeleteAndClear(world->Broadphase);
    DeleteAndClear(world->Dispatcher);
    DeleteAndClear(world->CollisionConfiguration);
    return 0;
}
