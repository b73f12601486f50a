/*
 * Cuts a supersampled screenshot into overlapping render areas and computes the slice of the
 * camera frustum that each one covers. createJobs validates the size, picks a tile edge, copies
 * the camera into mCamera and fills the sorted job list. The cursor then starts before the first
 * job, so nextJob must be called once before getCurrentJob returns anything. mCamera keeps the
 * unmodified four-value frustum, which resetOriginalCamera later writes to the engine's camera.
 */
#include "streaming/passes/zqScreenshotFrustumSplitter.h"

#include <algorithm>

#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxScene.h"
#include "kxSystem/kxLogObject.h"

namespace zq {

bool zqScreenshotJob::operator<(const zqScreenshotJob& other) const {
    // The serpentine keeps successive tiles adjacent: with three columns, row 0 runs 0, 1, 2 and
    // row 1 runs 2, 1, 0, so the step between rows stays in one column.
    if (row != other.row) return row < other.row;
    return (row % 2 == 0) ? column < other.column : column > other.column;
}

zqScreenshotFrustumSplitter::zqScreenshotFrustumSplitter() = default;

zqScreenshotFrustumSplitter::~zqScreenshotFrustumSplitter() = default;

namespace {

int32_t roundUp16(int32_t value) { return (value % 16 == 0) ? value : value + (16 - value % 16); }

bool defaultOrder(const zqScreenshotJob& a, const zqScreenshotJob& b) { return a < b; }

}  // namespace

bool zqScreenshotFrustumSplitter::createJobs(int32_t width, int32_t height, SSAA factor,
                                             const kx::kxCamera& camera, bool constantFov,
                                             kx::kxCamera::ConstantFovPolicy policy, float& aspectOrFov) {
    return createJobs(width, height, factor, camera, constantFov, policy, aspectOrFov, &defaultOrder);
}

bool zqScreenshotFrustumSplitter::createJobs(int32_t width, int32_t height, SSAA factor,
                                             const kx::kxCamera& camera, bool constantFov,
                                             kx::kxCamera::ConstantFovPolicy policy, float& aspectOrFov,
                                             JobComparator comparator) {
    mJobs.clear();
    mCurrent = -1;
    mWidth = width;
    mHeight = height;
    mFactor = factor;
    mMaxRenderWidth = 0;
    mMaxRenderHeight = 0;
    const int64_t s = int64_t(factor);
    // The lower bound keeps the remainder by s defined. The upper one keeps a tile at least s
    // wide: at 22 the borders leave 1024 - 968 = 56 pixels, at 23 they would leave 12.
    if (s < 1 || s > kMaxFactor) {
        KX_LOG_CRITICAL(nullptr) << "zqScreenshotFrustumSplitter refuses the supersampling factor " << s
                                 << " (1 to " << kMaxFactor << ")";
        mBorder = 0;
        return false;
    }
    const int64_t superWidth = s * int64_t(width);
    const int64_t superHeight = s * int64_t(height);
    if (superWidth > INT32_MAX || superHeight > INT32_MAX || superWidth < INT32_MIN ||
        superHeight < INT32_MIN) {
        KX_LOG_CRITICAL(nullptr) << "zqScreenshotFrustumSplitter refuses a " << width << " x " << height
                                 << " screenshot at factor " << s
                                 << ": the supersampled size exceeds 32 bits";
        mBorder = 0;
        return false;
    }
    mBorder = int32_t(22 * s);
    const int32_t largestEdge = kMaxRenderEdge - 2 * mBorder;
    int32_t tile = int32_t(std::min<int64_t>(std::max(superWidth, superHeight), largestEdge));
    // The tile edge must be a multiple of s, or the s x s samples of one final pixel would be
    // split between tiles. At factor 3 the border is 66 and the cap 892; 894 + 132 exceeds 1024,
    // so the edge becomes 891.
    if (tile % s != 0) {
        const int32_t r = int32_t(tile % s);
        tile = (tile + (int32_t(s) - r) + 2 * mBorder <= kMaxRenderEdge) ? tile + (int32_t(s) - r) : tile - r;
    }

    kx::kxRttiInterface* copy = &mCamera;
    camera.Clone(copy);
    float frustum[6];
    const float aspect = float(width) / float(height);
    if (!constantFov) {
        aspectOrFov = aspect;
        mCamera.GetFrustum(frustum);
    } else {
        // The aspect change is needed only to read the resulting field of view and six-value
        // frustum. The four saved values are put back afterwards so that mCamera still describes
        // the original view.
        float four[4];
        mCamera.GetFrustum4(four);
        mCamera.setAspectRatio(aspect, policy);
        aspectOrFov = mCamera.getVerticalFieldOfView();
        mCamera.GetFrustum(frustum);
        mCamera.setFrustum4(four);
    }

    const int32_t sw = int32_t(superWidth);
    const int32_t sh = int32_t(superHeight);
    // An empty or negative size is not refused: the result is true with no jobs, and aspectOrFov
    // is already written.
    if (sw <= 0 || sh <= 0 || tile <= 0) {
        return true;
    }
    // Frustum extent of one supersampled pixel. For -1 to 1 over 2000 pixels at factor 1, dx is
    // 0.001; the first tile starts at pixel -22 and renders 1024, so it spans -1.022 to 0.002.
    const float dx = (frustum[1] - frustum[0]) / float(sw);
    const float dy = (frustum[3] - frustum[2]) / float(sh);
    uint16_t row = 0;
    for (int32_t y0 = 0; y0 < sh; y0 += tile, ++row) {
        const int32_t rowHeight = std::min(tile, sh - y0);
        uint16_t column = 0;
        for (int32_t x0 = 0; x0 < sw; x0 += tile, ++column) {
            // Numbers run on across createJobs calls and are given before sorting, so index is
            // neither the position in mJobs nor restarted for a new screenshot.
            zqScreenshotJob job(mNextJobNumber++);
            job.tileX = x0;
            job.tileY = y0;
            job.tileWidth = std::min(tile, sw - x0);
            job.tileHeight = rowHeight;
            job.renderX = x0 - mBorder;
            job.renderY = y0 - mBorder;
            // Rounding adds pixels on the right and top only, since renderX and renderY are fixed.
            // A last tile 40 wide at factor 1 needs 84 and renders 96. The limit of 1024 is itself
            // a multiple of 16, so rounding cannot pass it.
            job.renderWidth = roundUp16(job.tileWidth + 2 * mBorder);
            job.renderHeight = roundUp16(job.tileHeight + 2 * mBorder);
            job.rMin = frustum[0] + float(job.renderX) * dx;
            job.rMax = job.rMin + float(job.renderWidth) * dx;
            job.uMin = frustum[2] + float(job.renderY) * dy;
            job.uMax = job.uMin + float(job.renderHeight) * dy;
            job.dMin = frustum[4];
            job.dMax = frustum[5];
            job.column = column;
            job.row = row;
            mMaxRenderWidth = std::max(mMaxRenderWidth, job.renderWidth);
            mMaxRenderHeight = std::max(mMaxRenderHeight, job.renderHeight);
            mJobs.push_back(job);
        }
    }
    // A custom comparator must be a strict weak ordering, as std::sort requires; null selects the
    // default order.
    std::sort(mJobs.begin(), mJobs.end(), comparator != nullptr ? comparator : &defaultOrder);
    return true;
}

const zqScreenshotJob* zqScreenshotFrustumSplitter::getCurrentJob() const {
    if (mCurrent < 0 || size_t(mCurrent) >= mJobs.size()) return nullptr;
    return &mJobs[size_t(mCurrent)];
}

const zqScreenshotJob* zqScreenshotFrustumSplitter::nextJob() {
    // The cursor may run past the last job, where the result is null; stopping at INT32_MAX avoids
    // signed overflow. Returned pointers refer into mJobs and end with the next createJobs.
    if (mCurrent < INT32_MAX) ++mCurrent;
    return getCurrentJob();
}

void zqScreenshotFrustumSplitter::resetOriginalCamera(kx::kxEngineInterface& engine) const {
    kx::kxCameraNode* node = engine.getCameraNode();
    kx::kxCamera* camera = node != nullptr ? node->getCamera() : nullptr;
    if (camera == nullptr) {
        return;
    }
    camera->setFrame(mCamera.getLocation(), mCamera.getViewDirection(), mCamera.getUpVector());
    float four[4];
    mCamera.GetFrustum4(four);
    camera->setFrustum4(four);
}

}  // namespace zq
