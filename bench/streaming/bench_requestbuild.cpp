// benchRequestBuild [resources]: registers the resources of as many visible spatials with the GPU
// request client (untimed), then times collections and builds that turn every resource into a load
// request, against a bare loop creating the same requests from a vector. Between rounds every entry
// is uncounted again, as when the resources leave the GPU, so that each build issues every load.
// Build and bare loop alternate over one untimed round and three timed ones (medians), so that both
// run on a heap that has served the same requests before. Exits 1 when a build does not issue one
// request per resource.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "kxBenchTargets.h"
#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxRenderableSpatial.h"
#include "kxSceneGraph/kxResourceController.h"
#include "kxSceneGraph/kxScene.h"
#include "rendering/kxCoreResourceRequestClient.h"

namespace {

struct BenchHandler : kx::kxDynamicLoadingResourceHandler {
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }
};
const kx::kxRtti BenchHandler::TYPE("bench.BenchHandler", &kx::kxDynamicLoadingResourceHandler::TYPE);

struct BenchResource : kx::kxDynamicLoadingResource {
    const kx::kxRtti& getResourceHandlerType() const override { return BenchHandler::TYPE; }
    kx::kxDynamicLoadingResourceHandler* createHandler() const override {
        BenchHandler* handler = new BenchHandler();
        fillHandler(*handler, 1024);
        return handler;
    }
    uint64_t getResourceType() const override { return uint64_t(1) << 5; }
};

struct BenchRequest : kx::kxRequestInterfaceForDynamicResource {
    BenchRequest(uint64_t id, kx::kxResourceRequestClientInterface* requestClient)
        : kx::kxRequestInterfaceForDynamicResource(requestClient, SchedulingPolicy{{0, 1}}) {
        resourceId = id;
    }
    bool processResource(kx::kxDynamicLoadingResource*, bool, bool) override { return true; }
    kx::kxDynamicLoadingResourceHandler::ReturnCode getReturnCode() const override { return {}; }
};

kx::kxRequestInterfaceForDynamicResource* FromId(uint64_t id, kx::kxResourceRequestClientInterface* client,
                                                 const kx::kxDynamicLoadingResourceHandler*) {
    return new BenchRequest(id, client);
}
kx::kxRequestInterfaceForDynamicResource* FromResource(kx::kxDynamicLoadingResource* resource,
                                                       kx::kxResourceRequestClientInterface* client) {
    return new BenchRequest(resource->getResourceId(), client);
}

double Since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const size_t count = argc > 1 ? size_t(std::strtoull(argv[1], nullptr, 10)) : 100000;
    kx::kxDynamicLoadingResource::RegisterGPURequestBuilder(BenchHandler::TYPE, &FromId, &FromId,
                                                            &FromResource, &FromResource);
    std::vector<std::unique_ptr<BenchResource>> resources;
    std::vector<kx::kxPointer<kx::kxRenderableSpatial>> spatials;
    kx::kxVisibleSetProducer producer;
    for (size_t i = 0; i < count; ++i) {
        resources.emplace_back(new BenchResource());
        kx::kxPointer<kx::kxRenderableSpatial> spatial(new kx::kxRenderableSpatial());
        spatial->renderableId = i + 1;
        spatial->resourceList.push_back(resources.back().get());
        producer.visibleSet.push_back(spatial.get());
        spatials.push_back(spatial);
    }
    kx::kxPointer<kx::kxScene> scene(new kx::kxScene());
    kx::kxEngineInterface engine;
    engine.setScene(scene);
    kx::kxCoreResourceRequestClient client(false);
    client.addVisibleSetProducer(&producer);

    // Registration spreads over frames (the collection's time limit); empty builds consume them.
    scene->changeFlags = 0x4;
    while (client.spatialEntries.size() < count) {
        client.mainthread_retrieveData(&engine);
        client.visibleIds.clear();
        client.visibleGroups.clear();
    }

    std::unique_ptr<kx::kxDynamicLoadingResourceHandler> handler(resources.front()->createHandler());
    std::vector<kx::kxRequestInterface*> built;
    built.reserve(count);
    std::vector<double> collectMs, buildMs, bareMs;
    double firstBuild = 0, firstBare = 0;  // the untimed round: the first build after registration
    size_t requests = count;
    constexpr int kRounds = 4;  // the first one untimed
    for (int round = 0; round < kRounds; ++round) {
        for (auto& entry : client.resourceEntries) {
            client.clearResource(entry.second.infos, nullptr);
        }
        auto start = std::chrono::steady_clock::now();
        client.mainthread_retrieveData(&engine);
        const double collect = Since(start);
        start = std::chrono::steady_clock::now();
        client.schedulingthread_buildRequests(built);
        const double build = Since(start);
        requests = std::min(requests, built.size());
        for (kx::kxRequestInterface* request : built) {
            delete request;
        }
        built.clear();

        // The floor: the same requests from a plain vector of identifiers.
        start = std::chrono::steady_clock::now();
        for (const auto& resource : resources) {
            built.push_back(kx::kxDynamicLoadingResource::CreateGPULoadRequest(resource->getResourceId(),
                                                                               &client, handler.get()));
        }
        const double bare = Since(start);
        for (kx::kxRequestInterface* request : built) {
            delete request;
        }
        built.clear();
        if (round == 0) {
            firstBuild = build;
            firstBare = bare;
        } else {
            collectMs.push_back(collect);
            buildMs.push_back(build);
            bareMs.push_back(bare);
        }
    }
    const auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    const double collect = median(collectMs), build = median(buildMs), bare = median(bareMs);

    std::printf("visible resources: %zu, load requests built: %zu (fewest of a round)\n", count, requests);
    std::printf("collection of the registered set: %.2f ms (median of %d)\n", collect, kRounds - 1);
    std::printf("build: %.2f ms, bare request loop: %.2f ms, ratio %.2f (medians of %d)\n", build, bare,
                bare > 0 ? build / bare : 0.0, kRounds - 1);
    std::printf("untimed first build after registration: %.2f ms, bare request loop: %.2f ms\n", firstBuild,
                firstBare);
    kxbench::Targets targets;
    targets.atMost("request build / bare loop", bare > 0 ? build / bare : 0.0, 2.0);
    return targets.exitCode(requests == count ? 0 : 1);
}
