// The DYNAMIC_GEOMETRY_UPDATE steps of the loader's requests: the worker builds the boxes of the
// content; the main thread hands both geometries (null ones included) and the four statistics to
// the geometry manager.
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/loader/zqDynamicLowDefUpdate.h"
#include "streaming/loader/zqLoaderRequest.h"

namespace zqLoader {

void Request::executeDynamicGeometryUpdate() {
    auto* content = dynamic_cast<RequestContentDynamicGeometryUpdating*>(mContent.get());
    if (content != nullptr) content->buildDynamicLowDefBoxes(mCancelProxy);
}

void Request::mainthreadDynamicGeometryUpdate() {
    auto* content = dynamic_cast<RequestContentDynamicGeometryUpdating*>(mContent.get());
    if (content == nullptr || mGeometryManager == nullptr) return;
    mGeometryManager->updateDynamicLowDef(content->getOccluderGeometry(), content->getNonOccluderGeometry());
    uint64_t stats[4];
    content->getStats(stats);
    mGeometryManager->updateDynamicLowDefStats(stats[0], stats[1], stats[2], stats[3]);
}

}  // namespace zqLoader
