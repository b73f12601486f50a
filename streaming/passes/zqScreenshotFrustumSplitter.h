#pragma once
// Tiles of a supersampled screenshot: render areas of at most 1024 x 1024 pixels (a border of
// 22 x factor pixels on every side, sides rounded up to multiples of 16), each with the sub-frustum
// of the screenshot camera that covers it, sorted (by default row by row, serpentine) and walked
// with a cursor. Pixel values are supersampled pixels from the lower-left corner.
//
// Factors outside 1 to 22 and screenshots whose supersampled width or height does not fit 32 bits
// are refused: no jobs, false.

#include <cstdint>
#include <vector>

#include "kxSceneGraph/kxCamera.h"

namespace kx {
class kxEngineInterface;
}

namespace zq {

struct zqScreenshotJob {
    explicit zqScreenshotJob(uint32_t jobIndex = 0) : index(jobIndex) {}

    bool isValid() const { return renderWidth != 0 && renderHeight != 0; }
    // Row ascending; columns ascending on even rows and descending on odd ones.
    bool operator<(const zqScreenshotJob& other) const;

    float rMin = 0.0f, rMax = 0.0f;  // horizontal extent of the sub-frustum
    float uMin = 0.0f, uMax = 0.0f;  // vertical extent
    float dMin = 0.0f, dMax = 0.0f;  // near and far
    uint32_t index = 0;
    int32_t renderX = 0, renderY = 0;  // tile corner minus the border
    int32_t renderWidth = 0, renderHeight = 0;
    int32_t tileX = 0, tileY = 0;
    int32_t tileWidth = 0, tileHeight = 0;
    uint16_t column = 0, row = 0;
};

class zqScreenshotFrustumSplitter {
public:
    // The value is the factor per axis.
    enum SSAA : int32_t { SSAA_1X = 1, SSAA_2X = 2, SSAA_3X = 3, SSAA_4X = 4 };
    static constexpr int32_t kMaxRenderEdge = 1024;
    static constexpr int32_t kMaxFactor = 22;
    using JobComparator = bool (*)(const zqScreenshotJob&, const zqScreenshotJob&);

    zqScreenshotFrustumSplitter();
    virtual ~zqScreenshotFrustumSplitter();

    // Replaces the jobs by those of a width x height screenshot at factor s, cursor before the first.
    // aspectOrFov: width / height, or with constantFov the camera's vertical field of view after the
    // aspect change. False (no jobs, one log line) for a refused factor or size.
    bool createJobs(int32_t width, int32_t height, SSAA factor, const kx::kxCamera& camera, bool constantFov,
                    kx::kxCamera::ConstantFovPolicy policy, float& aspectOrFov, JobComparator comparator);
    bool createJobs(int32_t width, int32_t height, SSAA factor, const kx::kxCamera& camera, bool constantFov,
                    kx::kxCamera::ConstantFovPolicy policy, float& aspectOrFov);

    const zqScreenshotJob* getCurrentJob() const;
    const zqScreenshotJob* nextJob();
    int32_t getCurrentJobIndex() const { return mCurrent; }
    size_t getJobsCount() const { return mJobs.size(); }
    const std::vector<zqScreenshotJob>& getJobs() const { return mJobs; }
    int32_t getScreenshotWidth() const { return mWidth; }
    int32_t getScreenshotHeight() const { return mHeight; }
    int32_t getMaxTileWidth() const { return mMaxRenderWidth; }
    int32_t getMaxTileHeight() const { return mMaxRenderHeight; }
    int32_t getTileBorder() const { return mBorder; }
    SSAA getSSAA() const { return mFactor; }
    const kx::kxCamera& getCamera() const { return mCamera; }
    // Puts the screenshot camera's frame and four-value frustum on the engine's camera.
    void resetOriginalCamera(kx::kxEngineInterface& engine) const;

private:
    kx::kxCamera mCamera;
    std::vector<zqScreenshotJob> mJobs;
    int32_t mWidth = 1;
    int32_t mHeight = 1;
    int32_t mMaxRenderWidth = 0;
    int32_t mMaxRenderHeight = 0;
    int32_t mBorder = 0;
    SSAA mFactor = SSAA_1X;
    int32_t mCurrent = -1;
    uint32_t mNextJobNumber = 1;
};

}  // namespace zq
