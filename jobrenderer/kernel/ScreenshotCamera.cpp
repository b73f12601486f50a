/*
 * Measures the depth range of the boxes in a camera's view, moves the camera's near and far planes
 * to a given range, and builds small texts and a filtered list. The functions share no state, but
 * visibleDepthRange leaves far at 0 when it keeps no box, and fitCameraDepthRange reads a far of 0
 * as nothing visible. Both use one frustum order: lateral bounds in 0 to 3, near in 4, far in 5.
 */
#include "jobrenderer/kernel/ScreenshotCamera.h"

#include <algorithm>
#include <cstdio>

#include "kxSceneGraph/kxCamera.h"
#include "kxSystem/kxDirUtils.h"

namespace tq {
namespace solvers {

size_t visibleDepthRange(const kx::kxCamera& camera, const std::vector<ScreenshotBoxCorners>& boxes,
                         float& nearDistance, float& farDistance) {
    nearDistance = 0.0f;
    farDistance = 0.0f;
    float f[6];
    camera.GetFrustum(f);
    const bool perspective = camera.isPerspective() && f[4] > 0.0f;
    // Signed distances outside the side planes (positive: outside) of a camera-space point.
    auto outside = [&](int plane, float x, float y, float z) {
        // Multiplied by near instead of divided by z, so the sign also holds for corners at or
        // behind the eye. With f[1] = 0.5 and near 1, a corner at x = 3, z = 4 gives 3 * 1 - 0.5 *
        // 4 = 1: outside.
        switch (plane) {
            case 0:
                return perspective ? x * f[4] - f[1] * z : x - f[1];
            case 1:
                return perspective ? f[0] * z - x * f[4] : f[0] - x;
            case 2:
                return perspective ? y * f[4] - f[3] * z : y - f[3];
            default:
                return perspective ? f[2] * z - y * f[4] : f[2] - y;
        }
    };
    size_t kept = 0;
    float nearest = 0.0f, farthest = 0.0f;
    for (const ScreenshotBoxCorners& box : boxes) {
        float x[8], y[8], z[8];
        bool behind = true;
        for (int c = 0; c < 8; ++c) {
            const Wm4::Vector3<float> d = box.corners[c] - camera.getLocation();
            x[c] = d.Dot(camera.getRightVector());
            y[c] = d.Dot(camera.getUpVector());
            // Depth along the view direction (perspective: z grows away from the eye).
            z[c] = d.Dot(camera.getViewDirection());
            behind = behind && z[c] <= 0.0f;
        }
        bool culled = behind;
        // A box is dropped only when all eight corners are outside the same plane. One that passes
        // diagonally by a frustum edge may stay, which can widen the range but not cut it short.
        for (int plane = 0; plane < 4 && !culled; ++plane) {
            bool allOut = true;
            for (int c = 0; c < 8 && allOut; ++c) allOut = outside(plane, x[c], y[c], z[c]) > 0.0f;
            culled = allOut;
        }
        if (culled) {
            continue;
        }
        const float low = std::max(0.0f, *std::min_element(z, z + 8));
        const float high = *std::max_element(z, z + 8);
        // The first kept box seeds both values, since a minimum against the initial 0 would stay
        // 0.
        nearest = kept == 0 ? low : std::min(nearest, low);
        farthest = kept == 0 ? high : std::max(farthest, high);
        ++kept;
    }
    if (kept != 0) {
        nearDistance = nearest;
        farDistance = farthest;
    }
    return kept;
}

bool fitCameraDepthRange(kx::kxCamera& camera, float visibleNear, float visibleFar, float minNear) {
    float nearDistance = visibleNear;
    float farDistance = visibleFar;
    if (farDistance == 0.0f) {
        nearDistance = 1.0f;
        farDistance = 2.0f;
    }
    nearDistance = std::max(nearDistance, minNear);
    if (nearDistance >= farDistance) {
        farDistance = nearDistance + 1.0f;
    }
    float frustum[6];
    camera.GetFrustum(frustum);
    if (camera.isPerspective()) {
        if (nearDistance == 0.0f || frustum[4] == 0.0f) {
            return false;
        }
        // Near 1 with a right bound of 0.5 moved to near 4 gives scale 4 and right bound 2, the
        // same slope of 0.5.
        const float scale = nearDistance / frustum[4];
        for (int i = 0; i < 4; ++i) frustum[i] *= scale;
    }
    frustum[4] = nearDistance;
    frustum[5] = farDistance;
    camera.setFrustum(frustum, camera.isPerspective());
    return true;
}

std::string makeDebugDumpPath(const std::string& folder, uint64_t stamp, const std::string& name) {
    char digits[24];
    // The width is a minimum: 42 becomes "00000042", while a longer stamp keeps all its digits, at
    // most 20, which fit the array.
    std::snprintf(digits, sizeof digits, "%08llu", static_cast<unsigned long long>(stamp));
    return kx::kxDirUtils::JoinPath(folder, std::string(digits) + "_" + name);
}

std::string formatVisiblerList(const std::vector<uint32_t>& visiblers) {
    std::string text = "[";
    for (size_t i = 0; i < visiblers.size(); ++i) {
        text += (i == 0 ? "" : ",") + std::to_string(visiblers[i]);
    }
    return text + "]";
}

void removeVisibilityInfos(std::vector<uint32_t>& sorted, const uint32_t* first, const uint32_t* last) {
    // remove_if keeps the order of what remains, so the list stays sorted: 1,3,3,5 without 3,4
    // leaves 1,5.
    sorted.erase(std::remove_if(sorted.begin(), sorted.end(),
                                [&](uint32_t item) { return std::binary_search(first, last, item); }),
                 sorted.end());
}

}  // namespace solvers
}  // namespace tq
