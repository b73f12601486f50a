// The renderer kernel's vectorisation mode on the fixture build's CAD boxes (their edges kept as
// feature lines): every edge kind of the edge buffer against the CPU's reckoning of the same view by
// edge_peer.py (the boxes' triangles read from the fixture's pool, rasterised, their creases taken
// from the dihedral angles).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "KernelRealBuild.h"
#include "kxScenePeer.h"
#include "kxSystem/testsupport/ShellOutput.h"
#include "streaming/geometry/zqVisualStateTable.h"
#include "streaming/geometry/zqVisualStateUpdater.h"

namespace {

const Wm4::ColorRGBA kWhite(1.0f, 1.0f, 1.0f, 1.0f);

using kerneltest::IdAt;
using kerneltest::KernelRealBuild;
using kerneltest::Progress;

constexpr int kWidth = 512, kHeight = 384;

TEST_F(KernelRealBuild, EveryEdgeKindOfTheVectorisationBufferLiesWhereTheCpuReckonsIt) {
    // The six CAD boxes alone (the build's other geometries hidden) from above a little to the
    // side, and from aside a little above, where the boxes hide more of their own creases.
    const std::set<uint32_t> boxes = cadBoxes();
    ASSERT_EQ(boxes.size(), 6u);
    std::vector<int> others;
    for (uint32_t g = 1; g <= db.getMaxGeometryId(); ++g)
        if (boxes.count(g) == 0) others.push_back(int(g));
    kernel->getVisualStateUpdater()->setVisibilityState(others, 1, 0, 0);
    kernel->getVisualStateTable()->updateController(nullptr);
    // From aside the boxes overlap little: few depth steps between two of them.
    struct View {
        const char* name;
        Wm4::Vector3<float> d, upHint;
        size_t fewestDepthSteps;
    } views[] = {
        {"from above", Wm4::Vector3<float>(-0.3f, 0.4f, -1.0f), Wm4::Vector3<float>(0.0f, 1.0f, 0.0f), 20},
        {"from aside", Wm4::Vector3<float>(0.3f, -0.9f, -0.35f), Wm4::Vector3<float>(0.0f, 0.0f, 1.0f), 5}};
    for (View& view : views) {
        SCOPED_TRACE(view.name);
        kx::kxCamera shot;
        Wm4::Vector3<float> centre(2.5f, -47.5f, 20.0f), d = view.d;
        d.Normalize();
        const float radius = 180.0f, distance = radius / std::sin(20.0f * float(M_PI) / 180.0f);
        Wm4::Vector3<float> up = view.upHint - d * d.Dot(view.upHint);
        up.Normalize();
        shot.setFrame(centre - d * distance, d, up);
        shot.setPerspective(40.0f, float(kWidth) / float(kHeight), distance - 1.5f * radius,
                            distance + 1.5f * radius);
        kx::kxPointer<kx::kxImage> color, ids, edges;
        Progress progress;
        ASSERT_TRUE(kernel->renderScreenshot(shot, kWidth, kHeight, 1, false, kWhite, false, false, 2,
                                             mTmp.path(), 4096, 0, color, &ids, &edges, nullptr, progress,
                                             nullptr, -1.0f, 2.0f));
        ASSERT_TRUE(color && ids && edges);
        ASSERT_EQ(edges->GetFormat(), kx::kxImage::IT_RGBA8888);
        ASSERT_EQ(edges->GetWidth(), kWidth);
        ASSERT_EQ(edges->GetHeight(), kHeight);
        std::set<uint32_t> seen;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) seen.insert(IdAt(*ids, x, y));
        seen.erase(0);
        EXPECT_EQ(seen, boxes);

        // Alpha 255 everywhere, no bit outside the six of the format.
        const std::string raw = mTmp.path() + "/edges.rgba";
        {
            std::ofstream out(raw, std::ios::binary);
            int stray = 0;
            for (int y = 0; y < kHeight; ++y) {
                const unsigned char* row = edges->GetRow(uint64_t(y));
                out.write(reinterpret_cast<const char*>(row), kWidth * 4);
                for (int x = 0; x < kWidth; ++x) {
                    const uint32_t word = uint32_t(row[4 * x]) | uint32_t(row[4 * x + 1]) << 8 |
                                          uint32_t(row[4 * x + 2]) << 16 | uint32_t(row[4 * x + 3]) << 24;
                    stray += (word & ~0xFFE0C080u) != 0 || (word >> 24) != 255 ? 1 : 0;
                }
            }
            EXPECT_EQ(stray, 0);
        }

        kxtest::scenepeer::Scene cpu;
        cpu.width = kWidth;
        cpu.height = kHeight;
        float frustum[6];
        shot.GetFrustum(frustum);
        cpu.camera = {shot.getLocation(), shot.getViewDirection(),
                      shot.getUpVector(), shot.getRightVector(),
                      frustum[0],         frustum[1],
                      frustum[2],         frustum[3],
                      frustum[4]};
        cpu.geometries.assign(boxes.begin(), boxes.end());
        const std::string scene = mTmp.path() + "/scene.json";
        std::ofstream(scene) << kxtest::scenepeer::toJson(cpu);
        const kxtest::realbuild::Info build = kxtest::realbuild::info();
        const std::string report = kxtest::shellOutput(
            std::string(KX_PYTHON3) + " '" KX_EDGE_PEER "' '" KX_SCENE_PEER "' '" +
            kxtest::realbuild::jobCacheFolder() + "' '" + kxtest::realbuild::directoryState() +
            "/geometrypool/" + build.pool + "/sourcemodels' '" + scene + "' '" + raw + "' 2>&1");

        // Each kind: the share of the CPU's pixels with a marked pixel within 2 pixels (recall) and of
        // the marked pixels near the CPU's (precision; a silhouette may also lie on a visible crease).
        struct Kind {
            const char* peerName;
            const char* layerKind;  // the edge type of the vector parameters that selects the bit
            double recall, precision;
        } kinds[] = {
            {"crease", "feature_crease", 0.95, 0.95},     {"outline", "feature_silhouette", 0.9, 0.9},
            {"normal", "edge_detect_normal", 0.95, 0.95}, {"depth", "edge_detect_depth", 0.8, 0.8},
            {"id", "edge_detect_id", 0.95, 0.95},
        };
        std::istringstream lines(report);
        std::string name;
        size_t truth = 0, marked = 0;
        double recall = 0, precision = 0;
        size_t read = 0;
        while (lines >> name >> truth >> marked >> recall >> precision) {
            for (const Kind& kind : kinds) {
                if (name != kind.peerName) continue;
                SCOPED_TRACE(kind.layerKind);
                ++read;
                const size_t fewest = name == "depth" ? view.fewestDepthSteps : 20;
                EXPECT_GT(truth, fewest);
                EXPECT_GT(marked, fewest);
                EXPECT_GE(recall, kind.recall) << report;
                EXPECT_GE(precision, kind.precision) << report;
            }
        }
        EXPECT_EQ(read, 5u) << report;
        // The boxes' face borders are all creases: no smooth patch border.
        int patchBorders = 0;
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x)
                patchBorders += (edges->GetRow(uint64_t(y))[4 * x] & 0x80) != 0 ? 1 : 0;
        EXPECT_EQ(patchBorders, 0);
        // Depth edges lie between two surfaces only: the pixel and its right and top neighbours all
        // covered. A part against the background is no depth step, however far the background lies
        // (its edges are the identifier and silhouette layers').
        int againstBackground = 0, depthOnBackground = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const bool covered = IdAt(*ids, x, y) != 0 &&
                                     IdAt(*ids, std::min(x + 1, kWidth - 1), y) != 0 &&
                                     IdAt(*ids, x, std::max(y - 1, 0)) != 0;
                const bool part = IdAt(*ids, x, y) != 0;
                if (part && !covered) ++againstBackground;
                if (!covered && (edges->GetRow(uint64_t(y))[4 * x + 2] & 64) != 0) ++depthOnBackground;
            }
        }
        EXPECT_GT(againstBackground, 100);
        EXPECT_EQ(depthOnBackground, 0);
    }
}

}  // namespace
