// The kernel's scene on the fixture build: instances moved by working-set transformations (through
// the geometric database and the visibler manager's transform scope), an exploded view, a cut plane,
// a group of cut planes and planes of their own. Each identifier image is compared with the one the
// fixture's scene peer (kxScenePeer.h) reckons on the CPU from the build's own files (the source
// models' triangles read from the pool, moved, cut and rasterised there), not with another image of
// the kernel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "KernelRealBuild.h"
#include "kxRealBuildView.h"
#include "kxSceneGraph/kxCutPlaneManager.h"
#include "kxScenePeer.h"
#include "skimwaveCore/zqTransformManager.h"
#include "skimwaveCore/zqVisiblerManager.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "wm4/Wm4Matrix3.h"

namespace {

using kerneltest::IdAt;
using Vec = Wm4::Vector3<float>;

constexpr int kWidth = 96, kHeight = 72;

using kxtest::scenepeer::Operation;
using kxtest::scenepeer::Plane;

struct Scene {
    const char* name;
    std::vector<Operation> operations;
    std::vector<std::vector<Plane>> cutPlanes;
};

class KernelScene : public kerneltest::KernelRealBuild {
protected:
    // The scene on the kernel as a solver's task puts it: placements and visiblers from the build,
    // moved by the operations (the kernel's loading threads held meanwhile), the planes group by
    // group.
    void apply(const Scene& scene) {
        struct Held {
            tq::solvers::tqRendererKernel& kernel;
            ~Held() { kernel.endPlacementChanges(); }
        } held{*kernel};
        kernel->beginPlacementChanges();
        ASSERT_TRUE(db.resetAllTransforms());
        {
            zq::VisiblerManagerUpdate scope = kernel->getVisiblerManager()->startTransformOperations();
            std::string error;
            ASSERT_TRUE(scope.loadVisiblersFromDisk(kxtest::realbuild::jobCacheFolder() + "/visiblers.bin",
                                                    true, &error))
                << error;
            for (const Operation& op : scene.operations) {
                if (op.explode) {
                    ASSERT_TRUE(scope.editTransformManager().explodeAssembly(op.ids, op.vector, op.matrix, db,
                                                                             true, &error))
                        << error;
                } else {
                    kx::kxGenericTransformation<float> t;
                    t.SetMatrix(op.matrix);
                    t.SetTranslate(op.vector);
                    ASSERT_TRUE(db.applyTransform(op.ids, t, &error)) << error;
                    scope.editTransformManager().applyTransform(op.ids, t);
                }
            }
        }
        kernel->removeAllCutPlanes();
        for (const std::vector<Plane>& group : scene.cutPlanes) {
            std::vector<kx::kxPointer<kx::kxCutPlane>> planes;
            for (const Plane& p : group) {
                planes.push_back(kernel->addCutPlane(p.location, p.normal));
                ASSERT_TRUE(planes.back());
            }
            ASSERT_TRUE(kernel->groupCutPlanes(planes));
        }
    }

    // The peer's image of the scene, every geometry shown, top row first.
    std::vector<uint32_t> reckon(const Scene& scene) {
        kxtest::scenepeer::Scene cpu = kxtest::scenepeer::sceneOf(camera, kWidth, kHeight);
        for (uint32_t i = 0; i < db.getInstanceCount(); ++i)
            cpu.geometries.push_back(db.getGeometryIdOfInstance(i));
        cpu.operations = scene.operations;
        cpu.cutPlanes = scene.cutPlanes;
        std::vector<uint32_t> ids = kxtest::scenepeer::reckon(cpu);
        EXPECT_FALSE(ids.empty()) << kxtest::scenepeer::toJson(cpu);
        ids.resize(size_t(kWidth) * kHeight, 0);
        return ids;
    }

    std::vector<uint32_t> shootIds() {
        kx::kxPointer<kx::kxImage> color, ids;
        EXPECT_TRUE(shoot(camera, kWidth, kHeight, 1, color, &ids));
        std::vector<uint32_t> out(size_t(kWidth) * kHeight, 0);
        if (!ids) return out;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) out[size_t(y) * kWidth + size_t(x)] = IdAt(*ids, x, y);
        return out;
    }
};

using kxtest::scenepeer::Agreement;
using kxtest::scenepeer::compare;

size_t PixelsOf(const std::vector<uint32_t>& ids, uint32_t id) {
    return size_t(std::count(ids.begin(), ids.end(), id));
}

TEST_F(KernelScene, MovedExplodedAndCutScenesLandWhereTheCpuPutsThem) {
    const kxtest::realbuild::View view = kxtest::realbuild::middleView(db);
    ASSERT_TRUE(view.valid);
    camera.setFrame(view.location, view.direction, view.up);
    camera.setPerspective(2.0f * view.halfAngle, float(kWidth) / kHeight, 1.0f, 10.0f);
    const Vec centre = view.centre;
    // The geometry the build's picture shows most, turned an eighth about z around its centre and
    // moved across the view.
    ASSERT_NO_FATAL_FAILURE(apply(Scene{"as built", {}, {}}));
    const std::vector<uint32_t> before = reckon(Scene{"as built", {}, {}});
    std::map<uint32_t, size_t> shown;
    for (uint32_t id : before) ++shown[id];
    shown.erase(0);
    ASSERT_FALSE(shown.empty());
    const uint32_t mostShown = std::max_element(shown.begin(), shown.end(), [](const auto& a, const auto& b) {
                                   return a.second < b.second;
                               })->first;
    const float* box = db.getGeometryBox(mostShown);
    ASSERT_NE(box, nullptr);
    const Vec boxCentre((box[0] + box[3]) * 0.5f, (box[1] + box[4]) * 0.5f, (box[2] + box[5]) * 0.5f);
    const float c = std::cos(float(M_PI) / 4), s = std::sin(float(M_PI) / 4);
    const Wm4::Matrix3<float> turn(c, -s, 0, s, c, 0, 0, 0, 1);
    Operation moved;
    moved.ids = {int32_t(mostShown)};
    moved.matrix = turn;
    moved.vector = boxCentre + view.up * (0.5f * view.radius) - turn * boxCentre;
    std::vector<int32_t> all;
    for (uint32_t i = 0; i < db.getInstanceCount(); ++i)
        all.push_back(int32_t(db.getGeometryIdOfInstance(i)));
    Operation exploded;
    exploded.ids = all;
    exploded.explode = true;
    exploded.matrix = Wm4::Matrix3<float>(0.4f, 0, 0, 0, 0.4f, 0, 0, 0, 0.4f);
    exploded.vector = centre;
    // Through the middle: one keeping what lies beyond it, two keeping its right and its upper side
    // as the camera sees them (so that what they cut shows).
    const Vec right = camera.getRightVector();
    const Plane keepFar{centre, view.direction * 2.0f + view.up * 0.3f};
    const Plane keepRight{centre, right + view.direction * 0.2f}, keepUpper{centre, view.up - right * 0.2f};
    const Plane keepNearer{centre, view.direction * -1.0f},
        keepLeft{centre + right * (0.3f * view.radius), right * -1.0f};
    const std::vector<Scene> scenes = {
        {"as built", {}, {}},
        {"a turned and moved instance", {moved}, {}},
        {"an exploded view after it", {moved, exploded}, {}},
        {"one cut plane", {}, {{keepFar}}},
        {"a group of two cut planes: the corner behind both", {}, {{keepRight, keepUpper}}},
        {"two cut planes of their own: behind either", {}, {{keepRight}, {keepUpper}}},
        {"a group and two planes of their own", {}, {{keepRight, keepUpper}, {keepNearer}, {keepLeft}}},
    };
    std::vector<uint32_t> asBuilt;
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.name);
        ASSERT_NO_FATAL_FAILURE(apply(scene));
        const std::vector<uint32_t> kernelIds = shootIds();
        const std::vector<uint32_t> cpuIds = reckon(scene);
        const Agreement agreement = compare(kernelIds, cpuIds);
        std::printf("%-52s %zu pixels covered, %zu differ\n", scene.name, agreement.covered,
                    agreement.differ);
        ASSERT_GT(agreement.covered, size_t(kWidth * kHeight / 20));
        EXPECT_LE(agreement.differ * 100, agreement.covered * 3)
            << agreement.differ << " of " << agreement.covered;
        if (asBuilt.empty()) {
            asBuilt = cpuIds;
            continue;
        }
        // Each scene changes the picture: the comparison above tells something.
        const Agreement change = compare(cpuIds, asBuilt);
        EXPECT_GE(change.differ * 10, change.covered) << change.differ << " of " << change.covered;
    }
    // The moved geometry is where the CPU put it and no longer where it was.
    ASSERT_NO_FATAL_FAILURE(apply(scenes[1]));
    const std::vector<uint32_t> kernelIds = shootIds(), cpuIds = reckon(scenes[1]);
    size_t both = 0, stayed = 0;
    for (size_t i = 0; i < cpuIds.size(); ++i) {
        both += cpuIds[i] == mostShown && kernelIds[i] == mostShown ? 1 : 0;
        stayed += asBuilt[i] == mostShown && cpuIds[i] != mostShown && kernelIds[i] == mostShown ? 1 : 0;
    }
    ASSERT_GT(PixelsOf(cpuIds, mostShown), 20u);
    EXPECT_GE(both * 10, PixelsOf(cpuIds, mostShown) * 9);
    EXPECT_LE(stayed * 20, PixelsOf(asBuilt, mostShown));
    // The visiblers moved with it: each holding the geometry alone (each holds a part of it) is the
    // bounds of its box as built, its corners turned and moved.
    auto boxesOf = [&](uint32_t geometry) {
        const auto translator = kernel->getVisiblerManager()->getCurrentVisiblerIdTranslator();
        const auto visiblers = kernel->getVisiblerManager()->getCurrentVisiblers();
        std::map<uint32_t, kxBBox> boxes;
        for (uint32_t v = 0; v < translator->getVisiblerCount(); ++v) {
            uint32_t count = 0;
            const uint32_t* ids = translator->getGeomIds(v, count);
            if (count == 1 && ids[0] == geometry) boxes[v] = (*visiblers)[v];
        }
        return boxes;
    };
    const std::map<uint32_t, kxBBox> movedBoxes = boxesOf(mostShown);
    ASSERT_NO_FATAL_FAILURE(apply(scenes[0]));
    const std::map<uint32_t, kxBBox> builtBoxes = boxesOf(mostShown);
    ASSERT_FALSE(builtBoxes.empty());
    ASSERT_EQ(movedBoxes.size(), builtBoxes.size());
    for (const auto& entry : builtBoxes) {
        const kxBBox& b = entry.second;
        Vec low(1e30f, 1e30f, 1e30f), high(-1e30f, -1e30f, -1e30f);
        for (int k = 0; k < 8; ++k) {
            const Vec corner((k & 1) ? b.max[0] : b.min[0], (k & 2) ? b.max[1] : b.min[1],
                             (k & 4) ? b.max[2] : b.min[2]);
            const Vec p = moved.matrix * corner + moved.vector;
            for (int a = 0; a < 3; ++a) {
                low[a] = std::min(low[a], p[a]);
                high[a] = std::max(high[a], p[a]);
            }
        }
        const kxBBox& now = movedBoxes.at(entry.first);
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(now.min[a], low[a], 1e-2f) << entry.first;
            EXPECT_NEAR(now.max[a], high[a], 1e-2f) << entry.first;
        }
    }
}

// The cut planes through the kernel: the cut-plane manager's planes placed by their nodes, removed
// again, and the scene frame kept.
TEST_F(KernelScene, CutPlanesSceneFrameAndTheirRefusals) {
    tq::solvers::tqRendererKernel& k = *kernel;
    kx::kxPointer<kx::kxCutPlane> plane = k.addCutPlane(Vec(0, 0, 5), Vec(0, 0, -2));
    ASSERT_TRUE(plane);
    const float* e = plane->getPlaneEquation();
    EXPECT_EQ(std::vector<float>(e, e + 4), (std::vector<float>{0, 0, -1, 5}));
    // A zero normal still gives a plane, one that cuts nothing.
    kx::kxPointer<kx::kxCutPlane> flat = k.addCutPlane(Vec(1, 2, 3), Vec(0, 0, 0));
    ASSERT_TRUE(flat);
    EXPECT_EQ(std::vector<float>(flat->getPlaneEquation(), flat->getPlaneEquation() + 4),
              (std::vector<float>(4, 0.0f)));
    EXPECT_EQ(k.getCutPlaneManager()->getCutPlaneCount(), 2u);
    // A plane of another kernel's manager, or one removed already, is not this kernel's.
    kx::kxCutPlaneManager other;
    kx::kxPointer<kx::kxScene> holder(new kx::kxScene());
    kx::kxPointer<kx::kxCutPlane> foreign = other.createCutplane(holder.get());
    EXPECT_FALSE(k.removeCutPlane(foreign.get()));
    EXPECT_FALSE(k.groupCutPlanes({plane, foreign}));
    EXPECT_TRUE(k.removeCutPlane(flat.get()));
    EXPECT_FALSE(k.removeCutPlane(flat.get()));
    EXPECT_EQ(k.getCutPlaneManager()->getCutPlaneCount(), 1u);
    // Sixteen at most.
    for (int i = 1; i < 16; ++i) ASSERT_TRUE(k.addCutPlane(Vec(float(i), 0, 0), Vec(1, 0, 0))) << i;
    EXPECT_FALSE(k.addCutPlane(Vec(0, 0, 0), Vec(1, 0, 0)));
    k.removeAllCutPlanes();
    EXPECT_EQ(k.getCutPlaneManager()->getCutPlaneCount(), 0u);
    // After a shot the geometry manager holds no plane any more.
    kx::kxPointer<kx::kxImage> color, ids;
    ASSERT_TRUE(shoot(camera, 32, 24, 1, color, &ids));
    EXPECT_FALSE(k.getGeometryManager()->hasEnabledCutPlane());

    Vec front, up, right;
    k.getSceneFrame(front, up, right);
    EXPECT_EQ(front, Vec(1, 0, 0));
    EXPECT_EQ(up, Vec(0, 1, 0));
    EXPECT_EQ(right, Vec(0, 0, 1));
    k.setSceneFrame(Vec(0, 1, 0), Vec(0, 0, 1), Vec(-1, 0, 0));
    k.getSceneFrame(front, up, right);
    EXPECT_EQ(up, Vec(0, 0, 1));
    EXPECT_EQ(right, Vec(-1, 0, 0));
}

}  // namespace
