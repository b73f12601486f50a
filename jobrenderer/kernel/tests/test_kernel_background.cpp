// The kernel's background on the fixture build: the checker ground plane and a transparent plain
// colour at supersampling 1, 2 and 4, composed under the supersampled tiles before they are
// downscaled, ghosts blended over the ground. The silhouette is the one the fixture's scene peer
// (kxScenePeer.h) reckons on the CPU from the build's own files, the ground the peer's reckoning of
// the checker plane, the parts' lit colours at the border those light_peer.py reckons
// (kxLightPeer.h); the same shot taken twice gives the same pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "KernelRealBuild.h"
#include "kxLightPeer.h"
#include "kxRealBuildView.h"
#include "kxScenePeer.h"
#include "streaming/geometry/zqVisualStateTable.h"
#include "streaming/geometry/zqVisualStateUpdater.h"

namespace {

using Vec = Wm4::Vector3<float>;

constexpr int kWidth = 96, kHeight = 72;

int luma(const unsigned char* p) { return (299 * p[0] + 587 * p[1] + 114 * p[2]) / 1000; }

class KernelBackground : public kerneltest::KernelRealBuild {
protected:
    void SetUp() override {
        kerneltest::KernelRealBuild::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        // The middle of the build, and the checker plane behind it, facing the camera.
        const kxtest::realbuild::View view = kxtest::realbuild::middleView(db);
        ASSERT_TRUE(view.valid);
        camera.setFrame(view.location, view.direction, view.up);
        camera.setPerspective(2.0f * view.halfAngle, float(kWidth) / kHeight, 1.0f, 10.0f);
        frameUp = view.direction * -1.0f;
        frameFront = view.up;
        frameRight = frameUp.Cross(frameFront);
        kernel->setSceneFrame(frameFront, frameUp, frameRight);
        low = Vec(1e30f, 1e30f, 1e30f);
        high = Vec(-1e30f, -1e30f, -1e30f);
        kxtest::scenepeer::Scene scene = kxtest::scenepeer::sceneOf(camera, kWidth, kHeight);
        for (uint32_t i = 0; i < db.getInstanceCount(); ++i) {
            const float* b = db.getGeometryBox(db.getGeometryIdOfInstance(i));
            if (b == nullptr) continue;
            for (int a = 0; a < 3; ++a) {
                low[a] = std::min(low[a], b[a]);
                high[a] = std::max(high[a], b[3 + a]);
            }
            scene.geometries.push_back(db.getGeometryIdOfInstance(i));
        }
        peerCamera = scene.camera;
        silhouette = kxtest::scenepeer::reckon(scene);
        ASSERT_EQ(silhouette.size(), size_t(kWidth) * kHeight);
        const kxtest::realbuild::Info build = kxtest::realbuild::info();
        lit = kxtest::lightpeer::reckon(
            scene, {0.8f, 0.8f, 0.8f}, kxtest::realbuild::jobCacheFolder(),
            kxtest::realbuild::directoryState() + "/geometrypool/" + build.pool + "/sourcemodels");
        ASSERT_EQ(lit.size(), size_t(kWidth) * kHeight);
    }

    bool covered(int x, int y) const { return silhouette[size_t(y) * kWidth + size_t(x)] != 0; }
    // Within one pixel of the silhouette's edge: the 3 x 3 block around it holds both sides.
    bool border(int x, int y) const {
        const bool self = covered(x, y);
        for (int j = std::max(0, y - 1); j <= std::min(kHeight - 1, y + 1); ++j)
            for (int i = std::max(0, x - 1); i <= std::min(kWidth - 1, x + 1); ++i)
                if (covered(i, j) != self) return true;
        return false;
    }

    bool shot(uint32_t supersampling, bool checker, const Wm4::ColorRGBA& colour, bool alpha,
              kx::kxPointer<kx::kxImage>& image, kx::kxPointer<kx::kxImage>& ids) {
        kx::kxCamera view;
        kx::kxRttiInterface* target = &view;
        camera.Clone(target);
        kerneltest::Progress progress;
        return kernel->renderScreenshot(view, kWidth, kHeight, supersampling, checker, colour, alpha, false,
                                        0, mTmp.path(), tq::solvers::tqRendererKernel::kDefaultMemoryLimitMB,
                                        0, image, &ids, nullptr, nullptr, progress, nullptr, -1.0f, 1.0f);
    }

    std::array<int, 3> ground(int x, int y, int supersampling, bool& cell) const {
        return kxtest::scenepeer::checkerGround(peerCamera, kWidth, kHeight, x, y, supersampling, frameFront,
                                                frameUp, frameRight, low, high, cell);
    }

    Vec low, high, frameFront, frameUp, frameRight;
    kxtest::scenepeer::Camera peerCamera;
    std::vector<uint32_t> silhouette;           // the peer's identifiers, top row first
    std::vector<kxtest::lightpeer::Pixel> lit;  // the lit colours reckoned, top row first
};

TEST_F(KernelBackground, CheckerAndTransparencyAreComposedBeforeTheDownscaling) {
    // A dark blue that would show if it leaked into the transparent edges.
    const Wm4::ColorRGBA clear(32 / 255.0f, 48 / 255.0f, 64 / 255.0f, 0.0f);
    struct Case {
        bool checker;
        uint32_t supersampling;
    };
    const Case cases[] = {{true, 1}, {true, 2}, {true, 4}, {false, 1}, {false, 2}, {false, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << (c.checker ? "checker" : "transparent") << " at supersampling " << c.supersampling);
        kx::kxPointer<kx::kxImage> image, ids;
        ASSERT_TRUE(shot(c.supersampling, c.checker, clear, !c.checker, image, ids));
        ASSERT_TRUE(image && ids);
        ASSERT_EQ(image->GetFormat(), c.checker ? kx::kxImage::IT_RGB888 : kx::kxImage::IT_RGBA8888);
        const int step = c.checker ? 3 : 4;
        auto at = [&](int x, int y) { return image->GetRow(uint64_t(y)) + x * step; };
        size_t outside = 0, outsideWrong = 0, inside = 0, insideWrong = 0, edges = 0, edgesJudged = 0,
               edgesWrong = 0, partial = 0, cells = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                const unsigned char* p = at(x, y);
                bool cell = false;
                const std::array<int, 3> checker = ground(x, y, int(c.supersampling), cell);
                if (!border(x, y)) {
                    if (covered(x, y)) {
                        ++inside;
                        insideWrong += !c.checker && p[3] != 255 ? 1 : 0;
                        continue;
                    }
                    ++outside;
                    cells += cell ? 1 : 0;
                    bool right = true;
                    if (c.checker) {
                        for (int a = 0; a < 3; ++a)
                            right = right && std::abs(int(p[a]) - checker[size_t(a)]) <= 3;
                    } else {
                        right = p[3] == 0 && std::abs(int(p[0]) - 32) <= 1 && std::abs(int(p[1]) - 48) <= 1 &&
                                std::abs(int(p[2]) - 64) <= 1;
                    }
                    if (!right && outsideWrong < 3)
                        std::printf("(%d, %d): %d %d %d, reckoned %d %d %d\n", x, y, p[0], p[1], p[2],
                                    checker[0], checker[1], checker[2]);
                    outsideWrong += right ? 0 : 1;
                    continue;
                }
                ++edges;
                if (!c.checker) partial += p[3] != 0 && p[3] != 255 ? 1 : 0;
                // The part's colours: the inner pixels two steps around and the lit colours reckoned
                // on every covered pixel there (a face seen only at the border has no inner pixel);
                // with the checker, the ground's colour is the other end.
                int lowest[3] = {255, 255, 255}, highest[3] = {0, 0, 0}, darkest = 255;
                bool part = false;
                const auto take = [&](const unsigned char* q) {
                    for (int a = 0; a < 3; ++a) {
                        lowest[a] = std::min(lowest[a], int(q[a]));
                        highest[a] = std::max(highest[a], int(q[a]));
                    }
                    darkest = std::min(darkest, luma(q));
                };
                for (int j = std::max(0, y - 2); j <= std::min(kHeight - 1, y + 2); ++j) {
                    for (int i = std::max(0, x - 2); i <= std::min(kWidth - 1, x + 2); ++i) {
                        if (!covered(i, j)) continue;
                        const kxtest::lightpeer::Pixel& reckoned = lit[size_t(j) * kWidth + size_t(i)];
                        unsigned char q[3];
                        for (int a = 0; a < 3; ++a)
                            q[a] = uint8_t(
                                std::lround(std::clamp(reckoned.rgb[size_t(a)], 0.0f, 1.0f) * 255.0f));
                        take(q);
                        if (border(i, j)) continue;
                        part = true;
                        take(at(i, j));
                    }
                }
                // A transparent pixel has no colour to judge.
                if (!part || (!c.checker && p[3] == 0)) continue;
                ++edgesJudged;
                if (c.checker) {
                    const unsigned char g[3] = {uint8_t(checker[0]), uint8_t(checker[1]),
                                                uint8_t(checker[2])};
                    for (int a = 0; a < 3; ++a) {
                        lowest[a] = std::min(lowest[a], checker[size_t(a)]);
                        highest[a] = std::max(highest[a], checker[size_t(a)]);
                    }
                    darkest = std::min(darkest, luma(g));
                }
                bool between = luma(p) >= darkest - 8;
                for (int a = 0; a < 3; ++a)
                    between = between && p[a] >= lowest[a] - 8 && p[a] <= highest[a] + 8;
                edgesWrong += between ? 0 : 1;
            }
        }
        std::printf(
            "%s x%u: %zu of %zu outside, %zu of %zu inside, %zu of %zu judged edges wrong (%zu edges, "
            "%zu partial), %zu cells\n",
            c.checker ? "checker" : "transparent", c.supersampling, outsideWrong, outside, insideWrong,
            inside, edgesWrong, edgesJudged, edges, partial, cells);
        ASSERT_GT(outside, size_t(kWidth * kHeight / 10));
        ASSERT_GT(inside, size_t(kWidth * kHeight / 10));
        ASSERT_GT(edgesJudged, edges / 4);
        // Outside the one-pixel border: the ground alone (the checker as the peer reckons it, or the
        // transparent colour); inside it, opaque; on it, between the part and the ground.
        EXPECT_LE(outsideWrong * 500, outside) << outsideWrong << " of " << outside;
        EXPECT_EQ(insideWrong, 0u);
        // The view's ground is the checker's cells (behind the build, facing the camera).
        EXPECT_EQ(cells, outside);
        EXPECT_LE(edgesWrong * 50, edgesJudged) << edgesWrong << " of " << edgesJudged;
        // Anti-aliased silhouettes are partly transparent; without supersampling nothing is.
        if (!c.checker && c.supersampling == 1) {
            EXPECT_EQ(partial, 0u);
        } else if (!c.checker) {
            EXPECT_GE(partial * 4, edges) << partial << " of " << edges;
        }
    }
}

// A ghosted geometry over the background is blended with the ground: over the checker between the
// ghost's grey and the checker, never darker; over a transparent colour the grey ghost alone, its
// alpha the ghost's 0.65 (the colour's own not mixed in).
TEST_F(KernelBackground, GhostsAreBlendedOverTheGround) {
    std::map<uint32_t, size_t> shown;
    for (uint32_t id : silhouette) ++shown[id];
    shown.erase(0);
    ASSERT_FALSE(shown.empty());
    const uint32_t ghost = std::max_element(shown.begin(), shown.end(), [](const auto& a, const auto& b) {
                               return a.second < b.second;
                           })->first;
    kernel->getVisualStateUpdater()->setVisibilityState({int(ghost)}, 3, 0, 0);
    kernel->getVisualStateTable()->updateController(nullptr);
    const Wm4::ColorRGBA clear(32 / 255.0f, 48 / 255.0f, 64 / 255.0f, 0.0f);
    // The ghost's grey is at least its ambient share of the default grey material.
    const int darkestGhost = int(0.6f * 0.8f * 255.0f) - 8;
    for (bool checker : {true, false}) {
        SCOPED_TRACE(checker ? "checker" : "transparent");
        kx::kxPointer<kx::kxImage> image, ids;
        ASSERT_TRUE(shot(2, checker, clear, !checker, image, ids));
        const int step = checker ? 3 : 4;
        size_t judged = 0, wrong = 0;
        for (int y = 1; y + 1 < kHeight; ++y) {
            for (int x = 1; x + 1 < kWidth; ++x) {
                bool whole = true;
                for (int j = -1; j <= 1; ++j)
                    for (int i = -1; i <= 1; ++i)
                        whole = whole && silhouette[size_t(y + j) * kWidth + size_t(x + i)] == ghost &&
                                kerneltest::IdAt(*ids, x + i, y + j) == 0;
                // The ghost with nothing opaque behind it or beside it.
                if (!whole) continue;
                ++judged;
                const unsigned char* p = image->GetRow(uint64_t(y)) + x * step;
                // The darkest ground around (the cells' edges as the peer and the kernel round them).
                int under = 255;
                for (int j = -1; j <= 1; ++j) {
                    for (int i = -1; i <= 1; ++i) {
                        bool cell = false;
                        const std::array<int, 3> g = ground(x + i, y + j, 2, cell);
                        const unsigned char bytes[3] = {uint8_t(g[0]), uint8_t(g[1]), uint8_t(g[2])};
                        under = std::min(under, luma(bytes));
                    }
                }
                bool right;
                if (checker) {
                    right = luma(p) >= int(0.35f * float(under) + 0.65f * float(darkestGhost)) - 2;
                } else {
                    right = std::abs(int(p[3]) - 166) <= 2 && luma(p) >= darkestGhost &&
                            std::abs(int(p[0]) - int(p[1])) <= 3 && std::abs(int(p[1]) - int(p[2])) <= 3;
                }
                if (!right && wrong < 3)
                    std::printf("(%d, %d): %d %d %d %d\n", x, y, p[0], p[1], p[2], checker ? 255 : p[3]);
                wrong += right ? 0 : 1;
            }
        }
        std::printf("%s: %zu of %zu ghost pixels wrong\n", checker ? "checker" : "transparent", wrong,
                    judged);
        ASSERT_GT(judged, 20u);
        EXPECT_EQ(wrong, 0u);
    }
}

// The same shot twice (a fresh kernel's first and second, and after another view) gives the same
// pixels: the picture is a function of the scene, the camera and the settings.
TEST_F(KernelBackground, TheSameShotGivesTheSamePixels) {
    const Wm4::ColorRGBA white(1.0f, 1.0f, 1.0f, 1.0f);
    kx::kxPointer<kx::kxImage> first, firstIds;
    ASSERT_TRUE(shot(2, true, white, false, first, firstIds));
    kx::kxCamera aside;
    kx::kxRttiInterface* target = &aside;
    camera.Clone(target);
    aside.setFrame(camera.getLocation() + camera.getRightVector() * 0.3f, camera.getViewDirection(),
                   camera.getUpVector());
    kx::kxPointer<kx::kxImage> other, otherIds;
    kerneltest::Progress progress;
    ASSERT_TRUE(kernel->renderScreenshot(aside, kWidth, kHeight, 2, true, white, false, false, 0, mTmp.path(),
                                         tq::solvers::tqRendererKernel::kDefaultMemoryLimitMB, 0, other,
                                         &otherIds, nullptr, nullptr, progress, nullptr, -1.0f, 1.0f));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        kx::kxPointer<kx::kxImage> again, againIds;
        ASSERT_TRUE(shot(2, true, white, false, again, againIds));
        const size_t bytes = size_t(kWidth) * kHeight * 3;
        size_t differ = 0, idsDiffer = 0;
        for (size_t i = 0; i < bytes; ++i) {
            differ += first->GetData()[i] != again->GetData()[i] ? 1 : 0;
            idsDiffer += firstIds->GetData()[i] != againIds->GetData()[i] ? 1 : 0;
        }
        EXPECT_EQ(differ, 0u);
        EXPECT_EQ(idsDiffer, 0u);
    }
}

}  // namespace
