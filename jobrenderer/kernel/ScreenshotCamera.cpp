#include "jobrenderer/kernel/ScreenshotCamera.h"

#include <algorithm>
#include <cstdio>

#include "kxSceneGraph/kxCamera.h"
#include "kxSystem/kxDirUtils.h"

namespace tq {
namespace solvers {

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
    sorted.erase(std::remove_if(sorted.begin(), sorted.end(),
                                [&](uint32_t item) { return std::binary_search(first, last, item); }),
                 sorted.end());
}

}  // namespace solvers
}  // namespace tq
