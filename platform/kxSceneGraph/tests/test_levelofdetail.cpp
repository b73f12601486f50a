// Level-of-detail choice, the culler's visible set through it, world boxes of subtrees, change flags
// and animated ancestors. Expected values are worked out from the placements by hand.
#include <gtest/gtest.h>

#include <cstring>

#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxCuller.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxStandardMesh.h"

namespace {

// Makes a box of half size h whose centre lies at (x, y, z). The position goes straight into
// World, with no update pass from a parent, so it is absolute even when the mesh hangs below a
// placed node. The callers hand the returned raw pointer to AttachChild, whose parent then keeps
// the mesh.
kx::kxTriMesh* boxAt(float x, float y, float z, float h) {
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    kx::kxTriMesh* mesh = kx::kxStandardMesh(layout).Box(h, h, h);
    // Brings the model-space data of the mesh up to date before it is placed; the world boxes
    // below build on it.
    mesh->UpdateMS(false, false, 0);
    kx::kxGenericTransformation<float> placed;
    placed.SetTranslate(Wm4::Vector3<float>(x, y, z));
    mesh->World = placed;
    return mesh;
}

TEST(kxLODNode, ComputeVisibleLOD) {
    kx::kxPointer<kx::kxLODNode> lod(new kx::kxLODNode());
    kx::kxCamera camera;  // at the origin
    kx::kxLODPolicy policy;
    EXPECT_EQ(lod->computeVisibleLOD(&camera, &policy), -1) << "no levels";
    lod->AttachChild(boxAt(0, 0, 0, 1));
    lod->AttachChild(boxAt(0, 0, 0, 1));
    kx::kxGenericTransformation<float> placed;
    // The node's own World decides the distance: both children sit at the origin, where the
    // distance to the camera would be 0 and {4, 20} would give level 0.
    placed.SetTranslate(Wm4::Vector3<float>(0, 3, -4));  // distance 5
    lod->World = placed;
    struct Case {
        std::vector<float> distances;
        float scale;
        int level;
    };
    // The level is the index of the first distance beyond the scaled one. At 5, {4, 20} gives 1; a
    // scale of 2 makes it 10, so {6, 20} gives 1 as well. Past the last distance, or at an index
    // with no child, as in {1, 2, 3, 40} with two children, the result is -1. No distances at all
    // mean level 0.
    const Case cases[] = {{{}, 1.0f, 0},
                          {{6.0f, 20.0f}, 1.0f, 0},
                          {{4.0f, 20.0f}, 1.0f, 1},
                          {{4.0f, 4.5f}, 1.0f, -1},
                          {{6.0f, 20.0f}, 2.0f, 1},
                          {{1, 2, 3, 40}, 1.0f, -1}};
    for (const Case& c : cases) {
        policy.switchDistances = c.distances;
        policy.scale = c.scale;
        EXPECT_EQ(lod->computeVisibleLOD(&camera, &policy), c.level) << c.distances.size() << " " << c.scale;
    }
    // The policy still holds the last case, which gave -1 with a camera. Without a camera or a
    // policy the finest level is taken instead.
    EXPECT_EQ(lod->computeVisibleLOD(nullptr, &policy), 0);
    EXPECT_EQ(lod->computeVisibleLOD(&camera, nullptr), 0);
}

TEST(kxCuller, VisibleSetTakesOneLevel) {
    kx::kxPointer<kx::kxNode> root(new kx::kxNode());
    kx::kxLODNode* lod = new kx::kxLODNode();
    kx::kxTriMesh* fine = boxAt(0, 0, -5, 0.5f);
    kx::kxTriMesh* coarse = boxAt(0, 0, -5, 0.5f);
    lod->AttachChild(fine);
    lod->AttachChild(coarse);
    kx::kxGenericTransformation<float> placed;
    placed.SetTranslate(Wm4::Vector3<float>(0, 0, -5));
    lod->World = placed;
    kx::kxTriMesh* plain = boxAt(0.5f, 0, -5, 0.5f);
    root->AttachChild(lod);
    root->AttachChild(plain);
    kx::kxCamera camera;
    kx::kxCuller culler;
    culler.SetCamera(&camera);
    // A null policy selects level 0, the fine box. The set follows the order in which children
    // were attached.
    culler.ComputeVisibleSet(root.get(), nullptr, false);
    EXPECT_EQ(culler.GetVisibleSet(), (std::vector<kx::kxRenderableSpatial*>{fine, plain}));
    kx::kxLODPolicy policy;
    // The node is 5 away, between 1 and 10, so level 1 is taken.
    policy.switchDistances = {1.0f, 10.0f};
    culler.ComputeVisibleSet(root.get(), &policy, false);
    EXPECT_EQ(culler.GetVisibleSet(), (std::vector<kx::kxRenderableSpatial*>{coarse, plain}));
    // Now 5 lies past the only distance, so the node adds no mesh. The flag true keeps the earlier
    // result, and the second plain is the one mesh this call appends.
    policy.switchDistances = {1.0f};
    culler.ComputeVisibleSet(root.get(), &policy, true);
    EXPECT_EQ(culler.GetVisibleSet(), (std::vector<kx::kxRenderableSpatial*>{coarse, plain, plain}));
    // The planes come out of the camera as unit normals: the near plane of a camera looking down -z.
    const float* nearPlane = culler.GetPlane(4);
    ASSERT_NE(nearPlane, nullptr);
    EXPECT_NEAR(nearPlane[2], -1.0f, 1e-5f);
    // Planes are numbered 0 to 5; an index past them gives null.
    EXPECT_EQ(culler.GetPlane(6), nullptr);
}

TEST(kxMeshUtils, WorldBoxesAndAnimatedAncestors) {
    kx::kxPointer<kx::kxNode> root(new kx::kxNode());
    kx::kxNode* group = new kx::kxNode();
    kx::kxTriMesh* a = boxAt(1, 0, 0, 0.5f);   // x 0.5 .. 1.5
    kx::kxTriMesh* b = boxAt(-2, 1, 3, 1.0f);  // x -3 .. -1, y 0 .. 2, z 2 .. 4; a z -0.5 .. 0.5
    group->AttachChild(a);
    group->AttachChild(b);
    root->AttachChild(group);
    const kx::kxBoundingVolume volume = kx::GetWorldBoundingVolume(root.get());
    float center[3], half[3];
    kx::kxMeshUtils::computeAABB(center, half, volume);
    // The union runs over x -3 .. 1.5, y -0.5 .. 2 and z -0.5 .. 4; centre and half size follow,
    // as in x (-3 + 1.5) / 2 = -0.75 and 4.5 / 2 = 2.25.
    const float expectedCenter[3] = {-0.75f, 0.75f, 1.75f}, expectedHalf[3] = {2.25f, 1.25f, 2.25f};
    for (int k = 0; k < 3; ++k) {
        EXPECT_FLOAT_EQ(center[k], expectedCenter[k]);
        EXPECT_FLOAT_EQ(half[k], expectedHalf[k]);
    }
    kx::kxPointer<kx::kxNode> empty(new kx::kxNode());
    kx::kxMeshUtils::computeAABB(center, half, kx::GetWorldBoundingVolume(empty.get()));
    uint32_t bits = 0;
    std::memcpy(&bits, &center[0], 4);
    EXPECT_EQ(bits, 0x7EFFFFFFu) << "no bound: the far point of an unset box";
    EXPECT_EQ(half[1], 0.0f);

    // The search starts at the mesh itself and climbs, so the nearest animated node wins. Marks
    // are set from the root downwards, and each new one hides the one above it.
    EXPECT_EQ(kx::kxMeshUtils::getFirstAnimatedAncestor(a), nullptr);
    root->setAnimated(true);
    EXPECT_EQ(kx::kxMeshUtils::getFirstAnimatedAncestor(a), root.get());
    group->setAnimated(true);
    EXPECT_EQ(kx::kxMeshUtils::getFirstAnimatedAncestor(a), group);
    a->setAnimated(true);
    EXPECT_EQ(kx::kxMeshUtils::getFirstAnimatedAncestor(a), a);

    // Attaching the mesh, writing its World and marking it animated have left no flag on it.
    // Raised flags are then or-ed together, 0x400 with 0x001, until they are cleared.
    EXPECT_EQ(a->getChangeFlags(), 0u);
    a->raiseChangeFlags(kx::kxSpatial::CHANGE_TRANSFORM);
    a->raiseChangeFlags(kx::kxSpatial::CHANGE_CHILDREN);
    EXPECT_EQ(a->getChangeFlags(), 0x401u);
    a->clearChangeFlags();
    EXPECT_EQ(a->getChangeFlags(), 0u);
}

}  // namespace
