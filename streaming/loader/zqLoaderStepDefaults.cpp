// Weak default definitions of the visibility processing and of the dynamic geometry update steps.
// The library's own definitions of the same functions, when linked in, replace these at link time.
// The defaults mark nothing: the request building emits the bookkeeping requests and the UNLOADs
// of whatever was loaded, and a DYNAMIC_GEOMETRY_UPDATE does nothing.
#include <algorithm>

#include "streaming/loader/zqLoaderRequest.h"
#include "streaming/loader/zqResourceRequestClient.h"

namespace zqLoader {

__attribute__((weak)) void ResourceRequestClient_WorkingThreadContext::processVisibilityRanking() {}

__attribute__((weak)) void ResourceRequestClient_WorkingThreadContext::processVisibilityRequests(
    ResourceRequestClient& client, std::vector<kx::kxRequestInterface*>& out, kx::ConcurrentPool* pool) {
    if (!initialised) {
        return;
    }
    std::fill(visibleGeometries.begin(), visibleGeometries.end(), uint8_t(0));
    std::fill(wantedSourceModels.begin(), wantedSourceModels.end(), uint8_t(0));
    if (initialRequestPending) {
        initialRequestPending = false;
        out.push_back(
            new Request(&client, geometryManager, 0, Request::LOADER_INITIALIZED, nullptr, nullptr));
    }
    const size_t start = out.size();
    emitRequests(out, client, geometryManager, wantedSourceModels, visibleGeometries, rankings,
                 sourceModelInfos, geometryLoadInfos, retriever, dbCache, parameters.policy, normalFormat,
                 geometryFormat, featureFormat, pool);
    auto* processed = new RequestContentProcessedVisibilityInfo(setStamp);
    processed->viewportWidth = visibility.viewportWidth;
    processed->viewportHeight = visibility.viewportHeight;
    processed->requestCount = out.size() - start;
    kx::kxRttiInterface* camera = &processed->camera;
    visibility.camera.Clone(camera);
    out.push_back(
        new Request(&client, geometryManager, 0, Request::PROCESSED_VISIBILITY, processed, nullptr));
}

__attribute__((weak)) void Request::executeDynamicGeometryUpdate() {}

__attribute__((weak)) void Request::mainthreadDynamicGeometryUpdate() {}

}  // namespace zqLoader
