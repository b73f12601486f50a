/*
 * Copies the record of a processed visibility set. Copy construction hands over to the assignment
 * operator, which replaces each field in turn, so a field added to the class must be added there
 * as well. The camera is copied through Clone, into the camera object the record already owns.
 */
#include "streaming/geometry/zqRequestContentProcessedVisibilityInfo.h"

namespace zqLoader {

RequestContentProcessedVisibilityInfo::RequestContentProcessedVisibilityInfo(kx::Stamp s) : stamp(s) {}

RequestContentProcessedVisibilityInfo::~RequestContentProcessedVisibilityInfo() = default;

RequestContentProcessedVisibilityInfo::RequestContentProcessedVisibilityInfo(
    const RequestContentProcessedVisibilityInfo& other)
    : RequestContent(), stamp(other.stamp) {
    *this = other;
}

RequestContentProcessedVisibilityInfo& RequestContentProcessedVisibilityInfo::operator=(
    const RequestContentProcessedVisibilityInfo& other) {
    if (this == &other) return *this;
    stamp = other.stamp;
    requestCount = other.requestCount;
    viewportWidth = other.viewportWidth;
    viewportHeight = other.viewportHeight;
    culledInstanceIds.assign(other.culledInstanceIds.begin(), other.culledInstanceIds.end());
    kx::kxRttiInterface* target = &camera;
    other.camera.Clone(target);
    return *this;
}

}  // namespace zqLoader
