#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/loader/zqDynamicLowDefUpdate.h"
#include "streaming/loader/zqLoaderRequest.h"

namespace zqLoader {

void executeDynamicGeometryUpdate(Request& request) {
    auto* content = dynamic_cast<RequestContentDynamicGeometryUpdating*>(request.getContent());
    if (content != nullptr) content->buildDynamicLowDefBoxes(request.getCancelInterface());
}

void mainthreadDynamicGeometryUpdate(Request& request) {
    auto* content = dynamic_cast<RequestContentDynamicGeometryUpdating*>(request.getContent());
    zq::zqGeometryManager* manager = request.getGeometryManager();
    if (content == nullptr || manager == nullptr) return;
    manager->updateDynamicLowDef(content->getOccluderGeometry(), content->getNonOccluderGeometry());
    uint64_t stats[4];
    content->getStats(stats);
    manager->updateDynamicLowDefStats(stats[0], stats[1], stats[2], stats[3]);
}

}  // namespace zqLoader
