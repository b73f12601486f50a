// The cut-plane walk over scenes: which scenes' planes it reaches, in which order, and where it stops.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "kxSceneGraph/kxGeometry.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxScene.h"
#include "streaming/geometry/zqCutPlaneCollection.h"

namespace {

using kx::kxPointer;

kx::kxCutPlane* plane(uint32_t id, bool enabled = true) {
    auto* p = new kx::kxCutPlane();
    p->setCutPlaneId(id);
    p->setCutPlaneEnabled(enabled);
    return p;
}

std::vector<uint32_t> ids(const std::vector<kx::kxCutPlane*>& planes) {
    std::vector<uint32_t> out;
    for (const kx::kxCutPlane* p : planes) out.push_back(p->getCutPlaneId());
    return out;
}

// Asks a function each time; it may change the tree or decide to stop.
struct CallbackCancel : kx::kxCancelInterfaceReadOnly {
    explicit CallbackCancel(std::function<bool(int)> f) : decide(std::move(f)) {}
    bool shouldCancel() const override { return decide(++calls); }
    std::function<bool(int)> decide;
    mutable int calls = 0;
};

// root scene (planes 1, empty slot, 2 disabled)
//   node A               state given per case
//     scene B (plane 3)
//       scene C (plane 4) state given per case
//   geometry
//   scene D (plane 5)
struct Tree {
    Tree(uint8_t stateA, uint8_t stateC) {
        root = new kx::kxScene();
        root->cutPlanes.emplace_back(plane(1));
        root->cutPlanes.emplace_back(nullptr);
        root->cutPlanes.emplace_back(plane(2, false));
        auto* a = new kx::kxNode();
        a->setDisplayState(stateA);
        auto* b = new kx::kxScene();
        b->cutPlanes.emplace_back(plane(3));
        auto* c = new kx::kxScene();
        c->setDisplayState(stateC);
        c->cutPlanes.emplace_back(plane(4));
        b->AttachChild(c);
        a->AttachChild(b);
        root->AttachChild(a);
        root->AttachChild(new kx::kxGeometry(nullptr, nullptr));
        auto* d = new kx::kxScene();
        d->cutPlanes.emplace_back(plane(5));
        root->AttachChild(d);
    }
    kxPointer<kx::kxScene> root;
};

TEST(zqCutPlaneCollection, HiddenAndDisabledSubtrees) {
    struct Case {
        uint8_t stateA, stateC;
        bool includeHidden, includeDisabled;
        std::vector<uint32_t> expected;
    };
    const Case cases[] = {
        {0, 0, false, false, {1, 2, 3, 4, 5}},
        {4, 0, false, true, {1, 2, 5}},        // hidden A: its subtree is left out
        {4, 0, true, false, {1, 2, 3, 4, 5}},  // ... unless hidden ones are asked for
        {1, 0, false, true, {1, 2, 3, 4, 5}},  // state 1 walked when disabled ones are included
        {1, 0, false, false, {1, 2, 5}},
        {0, 1, false, true, {1, 2, 3, 4, 5}},  // a scene in state 1 gives its own planes
        {0, 1, true, false, {1, 2, 3, 5}},
        {0, 3, false, false, {1, 2, 3, 4, 5}},  // two low bits 3: not disabled
        {0, 5, true, false, {1, 2, 3, 5}},      // bit 4 and value 1
        {0, 5, false, true, {1, 2, 3, 5}},
        {0, 2 | 8, false, false, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.stateA) << " " << int(c.stateC) << " " << c.includeHidden
                                        << " " << c.includeDisabled);
        Tree tree(c.stateA, c.stateC);
        std::vector<kx::kxCutPlane*> planes;
        zq::CutPlaneCollection collection(planes, c.includeHidden, c.includeDisabled);
        zq::collectCutPlanes(tree.root.get(), collection);
        EXPECT_EQ(ids(planes), c.expected);
    }
}

TEST(zqCutPlaneCollection, AppendsWithoutClearingAndSurvivesNullAndLeaves) {
    Tree tree(0, 0);
    std::vector<kx::kxCutPlane*> planes;
    kxPointer<kx::kxCutPlane> earlier(plane(9));
    planes.push_back(earlier.get());
    zq::CutPlaneCollection collection(planes, false, true);
    zq::collectCutPlanes(nullptr, collection);
    zq::collectCutPlanes(tree.root->GetChild(1), collection);  // a geometry: nothing
    EXPECT_EQ(ids(planes), std::vector<uint32_t>{9});
    zq::collectCutPlanes(tree.root.get(), collection);
    EXPECT_EQ(ids(planes), (std::vector<uint32_t>{9, 1, 2, 3, 4, 5}));
    EXPECT_FALSE(planes[2]->isCutPlaneEnabled());  // kept whether enabled or not
}

TEST(zqCutPlaneCollection, CancelStopsTheWalkWhereItIs) {
    Tree tree(0, 0);
    std::vector<kx::kxCutPlane*> planes;
    kxPointer<kx::kxCutPlane> earlier(plane(9));
    planes.push_back(earlier.get());
    zq::CutPlaneCollection collection(planes, true, true);
    CallbackCancel always([](int) { return true; });
    zq::collectCutPlanes(tree.root.get(), collection, &always);
    EXPECT_EQ(ids(planes), std::vector<uint32_t>{9});
    EXPECT_EQ(always.calls, 1);

    // Asked once per node reached: root, A, B, C, geometry, D. Stopping at the fourth (C) keeps
    // what the walk found before it.
    planes.clear();
    CallbackCancel atFourth([](int call) { return call >= 4; });
    zq::collectCutPlanes(tree.root.get(), collection, &atFourth);
    EXPECT_EQ(ids(planes), (std::vector<uint32_t>{1, 2, 3}));
}

TEST(zqCutPlaneCollection, ChildCountIsReadAgainAfterEachChild) {
    Tree tree(0, 0);
    kx::kxScene* root = tree.root.get();
    std::vector<kx::kxCutPlane*> planes;
    zq::CutPlaneCollection collection(planes, false, true);
    // While the walk is inside A, a scene with plane 6 is attached at the end of the root, and the
    // geometry is detached: the walk still reaches D and the new scene.
    kxPointer<kx::kxSpatial> geometry(root->GetChild(1));
    CallbackCancel grow([&](int call) {
        if (call == 3) {
            auto* e = new kx::kxScene();
            e->cutPlanes.emplace_back(plane(6));
            root->AttachChild(e);
            root->DetachChild(geometry.get());
        }
        return false;
    });
    zq::collectCutPlanes(root, collection, &grow);
    EXPECT_EQ(ids(planes), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
