/*
 * Carries the GPU box tests of one frame over to the next and turns them into a visibility set.
 * testVisibility and endTests leave the camera, the stamp and the tested kinds in mFrame and
 * mPending; the following beginTests joins these to the decoded bytes and publishes the result
 * before it opens the new frame. Each frame therefore has to call beginTests, testVisibility and
 * endTests in that order.
 */
#include "streaming/occlusion/tqOcclusionHZBManager.h"

#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSystem/kxLogObject.h"
#include "rendering/kxOpenGLPassRenderingContext.h"
#include "rendering/passes/occlusion/kxHBZOcclusion.h"
#include "rendering/passes/occlusion/kxOcclusionTestData.h"

namespace tq {

namespace {

void CopyCamera(const kx::kxCamera& from, kx::kxCamera& to) {
    kx::kxRttiInterface* slot = &to;
    from.Clone(slot);
}

// Both halves are needed: a zoom leaves the frame as it was and changes just the frustum.
bool SameCamera(const kx::kxCamera& a, const kx::kxCamera& b) {
    return a.isCameraFrameStrictlyEqual(b) && a.isCameraFrustumStrictlyEqual(b);
}

}  // namespace

void FrameConsistencyRecord::checkCamera(const kx::kxCamera& current) {
    if (!cameraRecorded) {
        CopyCamera(current, camera);
        cameraRecorded = true;
        return;
    }
    // A mismatch is logged and nothing more: the first camera stays recorded.
    if (!SameCamera(camera, current)) {
        KX_LOG_CRITICAL("occlusion")
            << "Screenshot error: camera is not consistent during the full screenshot pass";
    }
}

void FrameConsistencyRecord::snapStamp(kx::kxEngineInterface& engine) {
    if (stampTaken) {
        KX_LOG_CRITICAL("occlusion")
            << "Screenshot error: stamp snapped twice, this behaviour is bad news for data consistency.";
    }
    stamp = engine.generateStamp();
    stampTaken = true;
}

size_t OcclusionHZBManager::DecodeResults(const uint8_t* bytes, uint32_t count, uint32_t stride,
                                          size_t boxCount, std::vector<zqLoader::VisibilityInfo>& items) {
    items.clear();
    if (bytes == nullptr) return 0;
    // Results beyond the last box have no index to report: with 128 results and 100 boxes, 100 are
    // read.
    const size_t limit = count < boxCount ? count : boxCount;
    items.reserve(limit);
    for (size_t i = 0; i < limit; ++i) {
        // The visible sums come in the first byte of an item, the cut sums in the second: their bits
        // never overlap, so together they are the item's result byte.
        const uint8_t* item = bytes + i * stride;
        const uint8_t b = stride >= 2 ? uint8_t(item[0] | item[1]) : item[0];
        // The smallest value a test adds is 16, so 15 or less means that no test found the box.
        // For example 64 gives flags 1, 32 gives 2, 16 gives 3, and 64 + 32 = 96 gives 0.
        if (b <= 15) continue;
        uint32_t flags = 0;
        if ((b & 0xA0) == 0) flags |= 1u;  // no ghost visibility
        if (b < 64) flags |= 2u;           // cut only
        items.push_back({uint32_t(i), flags});
    }
    return items.size();
}

OcclusionHZBManager::OcclusionHZBManager(kx::kxTestData& boxes, kx::kxVisibleLights* lights)
    : mOcclusion(new kx::kxHBZOcclusion()), mLights(lights) {
    mTestData.reset(new kx::kxHBZTestData(boxes, mOcclusion->getResultsWidth()));
    mOcclusion->registerHBZTestData(mTestData.get());
}

OcclusionHZBManager::~OcclusionHZBManager() {
    // Members are destroyed in reverse order of declaration, mTestData before mOcclusion, so the
    // registration is withdrawn here while both are alive.
    if (mOcclusion && mTestData) mOcclusion->unregisterHBZTestData(mTestData.get());
}

void OcclusionHZBManager::resetTestData(kx::kxTestData& boxes) {
    mOcclusion->unregisterHBZTestData(mTestData.get());
    mTestData.reset();
    mOcclusion.reset(new kx::kxHBZOcclusion());
    mTestData.reset(new kx::kxHBZTestData(boxes, mOcclusion->getResultsWidth()));
    mFrame.reset();
    mOcclusion->registerHBZTestData(mTestData.get());
    mTestData->updateVertexBuffer();
    mTestData->discardResults();  // nothing of the new objects is in flight
}

void OcclusionHZBManager::clearVisibility() {
    mPublished.clear();
    mChanged = true;
}

void OcclusionHZBManager::beginTests(kx::kxOpenGLPassRenderingContext* context) {
    const uint8_t* bytes = nullptr;
    uint32_t count = 0, stride = 0;
    uint32_t viewport[2] = {mPending.viewportWidth, mPending.viewportHeight};
    mOcclusion->getResult(bytes, count, stride, &mPending.camera, viewport);
    mPending.viewportWidth = viewport[0];
    mPending.viewportHeight = viewport[1];
    // Boxes whose buffers are rebuilt now changed after the bytes were drawn: their indexes no
    // longer match, so the read-back is dropped and an empty set published in its place.
    mTestData->updateVertexBuffer();
    const bool discard = mTestData->discardResults();
    // With neither bytes nor a discard, the published set stays and a requested update waits for a
    // later read-back.
    if (bytes != nullptr || discard) {
        mCpuCullingCount = 0;
        if (discard) {
            mPending.items.clear();
        } else {
            DecodeResults(bytes, count, stride, mTestData->getBaseData().getStaticBoxes().size(),
                          mPending.items);
        }
        // mFrame still describes the frame that drew these bytes, so it is copied before the reset
        // at the end.
        CopyCamera(mFrame.camera, mPending.camera);
        mPending.stamp = mFrame.stamp;
        if (mPending != mPublished || mUpdateRequested) {
            mChanged = true;
            mUpdateRequested = false;
            mPublished.stoleContent(mPending);
        }
    }
    // Cleared after publishing, because until here the flags name the kinds tested in the frame
    // just read back.
    mPending.testFlags = zqLoader::VisibilityTestFlags();
    if (context != nullptr) mOcclusion->beginTests(context);
    mFrame.reset();
}

void OcclusionHZBManager::testVisibility(int visibleValue, int cutValue, const kx::TextureReference& depth,
                                         kx::kxOpenGLPassRenderingContext* context,
                                         zqLoader::VisibilityTestFlagValue kind) {
    if (context == nullptr) return;
    if (context->camera != nullptr) mFrame.checkCamera(*context->camera);
    std::vector<kx::kxHBZOcclusion::DataToTest> ranges;
    // A visible value of 0 leaves the kind out: the call goes on with an empty list, and the
    // missing flag tells OcclusionManager that the set does not cover this kind.
    if (visibleValue != 0) {
        ranges.push_back({visibleValue, cutValue, mTestData.get()});
        mPending.testFlags |= kind;
    }
    mOcclusion->testVisibility(ranges, depth, context);
}

void OcclusionHZBManager::endTests(kx::kxOpenGLPassRenderingContext* context) {
    if (context == nullptr) return;
    if (context->camera != nullptr) mFrame.checkCamera(*context->camera);
    mFrame.snapStamp(context->getEngine());
    mOcclusion->endTest(context);
}

}  // namespace tq
