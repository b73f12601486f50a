// The cut-plane manager: planes placed by their holders, identifiers and groups, the frame update.
// Expected equations are worked out here from the holders' placements.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "kxSceneGraph/kxCutPlaneManager.h"
#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxGenericPass.h"

namespace {

using kx::kxCutPlane;
using kx::kxPointer;
using kx::kxScene;
using Vec = Wm4::Vector3<float>;

// A holder placed at position whose matrix is the identity with first column column.
kxPointer<kxScene> Holder(const Vec& position, const Vec& column) {
    kxPointer<kxScene> holder(new kxScene());
    kx::kxGenericTransformation<float> local;
    Wm4::Matrix3<float> matrix = Wm4::Matrix3<float>::IDENTITY;
    for (int r = 0; r < 3; ++r) matrix(r, 0) = column[r];
    local.SetMatrix(matrix);
    local.SetTranslate(position);
    holder->setLocalTransformation(local);
    holder->UpdateWorldData();
    return holder;
}

std::vector<float> Equation(const kxCutPlane& plane) {
    return std::vector<float>(plane.getPlaneEquation(), plane.getPlaneEquation() + 4);
}

TEST(kxCutPlaneManager, PlanesFollowTheirHolders) {
    kx::kxCutPlaneManager manager;
    struct Case {
        const char* what;
        Vec position, column;
        std::vector<float> equation;  // the normal normalised, d = -n . position
    };
    const Case cases[] = {
        {"up, at z = 5", Vec(1, 2, 5), Vec(0, 0, 2), {0, 0, 1, -5}},
        {"along -x through x = 3", Vec(3, 7, -1), Vec(-4, 0, 0), {-1, 0, 0, 3}},
        {"slanted", Vec(0, 0, 0), Vec(3, 4, 0), {0.6f, 0.8f, 0, 0}},
        {"zero normal: cuts nothing", Vec(1, 1, 1), Vec(0, 0, 0), {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kxPointer<kxScene> holder = Holder(c.position, c.column);
        kxPointer<kxCutPlane> plane = manager.createCutplane(holder.get());
        ASSERT_TRUE(plane);
        EXPECT_TRUE(plane->isCutPlaneEnabled());
        EXPECT_EQ(plane->getCutPlaneGroupId(), 0u);
        ASSERT_EQ(holder->cutPlanes.size(), 1u);
        EXPECT_EQ(holder->cutPlanes[0].get(), plane.get());
        EXPECT_EQ(manager.getHolder(plane.get()), holder.get());
        const std::vector<float> equation = Equation(*plane);
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(equation[size_t(k)], c.equation[size_t(k)], 1e-6) << k;
    }
    EXPECT_FALSE(manager.createCutplane(nullptr));

    // The frame update follows a holder that moved, and tells the engine's scene.
    kx::kxEngineInterface engine;
    kxPointer<kxScene> root(new kxScene());
    engine.setScene(root.get());
    root->Clean_Flags();
    kx::kxGenericRenderingContext context(engine);
    manager.updateController(&context);
    EXPECT_EQ(root->getUpdateFlags(), 0u);
    kxPointer<kxScene> holder = Holder(Vec(0, 0, 0), Vec(0, 1, 0));
    kxPointer<kxCutPlane> plane = manager.createCutplane(holder.get());
    kx::kxGenericTransformation<float> moved = holder->getLocalTransformation();
    moved.SetTranslate(Vec(0, 4, 0));
    holder->setLocalTransformation(moved);
    holder->UpdateWorldData();
    manager.updateController(&context);
    EXPECT_EQ(Equation(*plane), (std::vector<float>{0, 1, 0, -4}));
    EXPECT_EQ(root->getUpdateFlags() & (kxScene::UPDATE_CUT_PLANES | 1u), kxScene::UPDATE_CUT_PLANES | 1u);
    manager.updateController(nullptr);  // no context: nothing to tell

    // Removal takes the plane out of its holder's list; a plane of no manager is refused.
    EXPECT_TRUE(manager.removeCutplane(plane.get()));
    EXPECT_TRUE(holder->cutPlanes.empty());
    EXPECT_FALSE(manager.removeCutplane(plane.get()));
    kxPointer<kxCutPlane> stranger(new kxCutPlane());
    EXPECT_FALSE(manager.removeCutplane(stranger.get()));
    EXPECT_EQ(manager.getHolder(stranger.get()), nullptr);
    manager.clearController();
    EXPECT_EQ(manager.getCutPlaneCount(), 0u);
}

TEST(kxCutPlaneManager, IdentifiersAndGroups) {
    kx::kxCutPlaneManager manager;
    kxPointer<kxScene> holder = Holder(Vec(0, 0, 0), Vec(1, 0, 0));
    std::vector<kxPointer<kxCutPlane>> planes;
    for (uint32_t i = 0; i < kx::kxCutPlaneManager::kMaxCutPlanes; ++i) {
        planes.push_back(manager.createCutplane(holder.get()));
        ASSERT_TRUE(planes.back()) << i;
    }
    EXPECT_FALSE(manager.createCutplane(holder.get()));
    std::set<uint32_t> ids;
    for (const kxPointer<kxCutPlane>& plane : planes) ids.insert(plane->getCutPlaneId());
    EXPECT_EQ(ids.size(), 16u);
    EXPECT_EQ(*ids.rbegin(), 15u);
    // A freed identifier is given again.
    const uint32_t freed = planes[5]->getCutPlaneId();
    ASSERT_TRUE(manager.removeCutplane(planes[5].get()));
    planes[5] = manager.createCutplane(holder.get());
    ASSERT_TRUE(planes[5]);
    EXPECT_EQ(planes[5]->getCutPlaneId(), freed);
    EXPECT_EQ(holder->cutPlanes.size(), 16u);

    // Groups of two get numbers of their own; one plane goes back to group 0.
    ASSERT_TRUE(manager.groupCutPlanes({planes[0], planes[1]}));
    ASSERT_TRUE(manager.groupCutPlanes({planes[2], planes[3], planes[4]}));
    EXPECT_EQ(planes[0]->getCutPlaneGroupId(), 1u);
    EXPECT_EQ(planes[1]->getCutPlaneGroupId(), 1u);
    EXPECT_EQ(planes[4]->getCutPlaneGroupId(), 2u);
    ASSERT_TRUE(manager.groupCutPlanes({planes[2]}));
    EXPECT_EQ(planes[2]->getCutPlaneGroupId(), 0u);
    EXPECT_TRUE(manager.groupCutPlanes({}));
    // Regrouping the planes of a group may keep its number.
    ASSERT_TRUE(manager.groupCutPlanes({planes[1], planes[0]}));
    EXPECT_EQ(planes[0]->getCutPlaneGroupId(), 1u);

    // Refused, nothing changed: a plane listed twice, a plane of another manager.
    kx::kxCutPlaneManager other;
    kxPointer<kxCutPlane> foreign = other.createCutplane(holder.get());
    EXPECT_FALSE(manager.groupCutPlanes({planes[6], planes[6]}));
    EXPECT_FALSE(manager.groupCutPlanes({planes[6], foreign}));
    EXPECT_EQ(planes[6]->getCutPlaneGroupId(), 0u);
    // Seven numbers in all: groups 3 to 7 take ten more planes, the next group is refused.
    for (size_t g = 0; g < 5; ++g)
        ASSERT_TRUE(manager.groupCutPlanes({planes[5 + 2 * g], planes[6 + 2 * g]})) << g;
    EXPECT_EQ(planes[14]->getCutPlaneGroupId(), 7u);
    EXPECT_FALSE(manager.groupCutPlanes({planes[15], planes[2]}));
    EXPECT_EQ(planes[15]->getCutPlaneGroupId(), 0u);
    // The last plane of a group gone, its number is free again.
    ASSERT_TRUE(manager.removeCutplane(planes[13].get()));
    ASSERT_TRUE(manager.removeCutplane(planes[14].get()));
    ASSERT_TRUE(manager.groupCutPlanes({planes[15], planes[2]}));
    EXPECT_EQ(planes[15]->getCutPlaneGroupId(), 7u);
}

}  // namespace
