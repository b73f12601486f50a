// benchRequestBuild [resources]: the GPU request client on a visible set of as many spatials, one
// resource each, that changes before every build as a camera move changes it: a tenth of the set
// leaves and as many spatials not seen before come in. Each round registers the newcomers over
// empty frames (untimed: the collection's time limit spreads them), uncounts every entry, as when
// the resources leave the GPU, so that the build issues one load per visible resource, then times
// the collection and the build of the changed set, against a bare loop creating the same requests
// from a vector. Build and bare loop alternate over one untimed round and eight timed ones
// (medians), each first in every other round. Goal: the build at most twice the bare loop. Exits 1 when a
// build does not issue exactly one load per visible resource, 3 when the goal is missed.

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
    if (count < 10) {
        std::fprintf(stderr, "usage: benchRequestBuild [resources, at least 10]\n");
        return kxbench::kExitUsage;
    }
    constexpr int kRounds = 9;  // the first one untimed
    const size_t shift = count / 10;
    const size_t total = count + size_t(kRounds) * shift;
    kx::kxDynamicLoadingResource::RegisterGPURequestBuilder(BenchHandler::TYPE, &FromId, &FromId,
                                                            &FromResource, &FromResource);
    std::vector<std::unique_ptr<BenchResource>> resources;
    std::vector<kx::kxPointer<kx::kxRenderableSpatial>> spatials;
    for (size_t i = 0; i < total; ++i) {
        resources.emplace_back(new BenchResource());
        kx::kxPointer<kx::kxRenderableSpatial> spatial(new kx::kxRenderableSpatial());
        spatial->renderableId = i + 1;
        spatial->resourceList.push_back(resources.back().get());
        spatials.push_back(spatial);
    }
    kx::kxVisibleSetProducer producer;
    kx::kxPointer<kx::kxScene> scene(new kx::kxScene());
    kx::kxEngineInterface engine;
    engine.setScene(scene);
    kx::kxCoreResourceRequestClient client(false);
    client.addVisibleSetProducer(&producer);
    scene->changeFlags = 0x4;

    // The visible set of a round: count spatials from first on; newcomers registered over empty
    // frames (the collection's time limit), whose identifiers no build consumes.
    const auto showFrom = [&](size_t first) {
        producer.visibleSet.clear();
        for (size_t i = first; i < first + count; ++i) producer.visibleSet.push_back(spatials[i].get());
        while (client.spatialEntries.size() < first + count) {
            client.mainthread_retrieveData(&engine);
            client.visibleIds.clear();
            client.visibleGroups.clear();
        }
    };
    showFrom(0);
    std::vector<kx::kxRequestInterface*> built;
    built.reserve(count);
    // A build before the first move, as the frames before it have run one.
    client.mainthread_retrieveData(&engine);
    client.schedulingthread_buildRequests(built);
    for (kx::kxRequestInterface* request : built) delete request;
    built.clear();

    std::unique_ptr<kx::kxDynamicLoadingResourceHandler> handler(resources.front()->createHandler());
    std::vector<double> collectMs, buildMs, bareMs;
    double firstBuild = 0, firstBare = 0;
    bool right = true;
    std::vector<uint64_t> ids;
    for (int round = 0; round < kRounds; ++round) {
        const size_t first = size_t(round + 1) * shift;
        showFrom(first);
        for (auto& entry : client.resourceEntries) client.clearResource(entry.second.infos, nullptr);

        // The floor: the same requests from a plain vector of the visible resources. It runs before
        // the build in odd rounds and after it in even ones: the registrations leave the heap
        // fragmented for whichever allocates the requests first.
        const auto bareLoop = [&]() {
            const auto begin = std::chrono::steady_clock::now();
            for (size_t i = first; i < first + count; ++i) {
                built.push_back(kx::kxDynamicLoadingResource::CreateGPULoadRequest(
                    resources[i]->getResourceId(), &client, handler.get()));
            }
            const double elapsed = Since(begin);
            for (kx::kxRequestInterface* request : built) delete request;
            built.clear();
            return elapsed;
        };
        double bare = round % 2 == 1 ? bareLoop() : 0.0;
        auto start = std::chrono::steady_clock::now();
        client.mainthread_retrieveData(&engine);
        const double collect = Since(start);
        start = std::chrono::steady_clock::now();
        client.schedulingthread_buildRequests(built);
        const double build = Since(start);
        // One load per visible resource, of exactly the visible ones.
        ids.clear();
        for (kx::kxRequestInterface* request : built) {
            ids.push_back(request->resourceId);
            delete request;
        }
        built.clear();
        std::sort(ids.begin(), ids.end());
        bool same = ids.size() == count;
        for (size_t i = 0; same && i < count; ++i) same = ids[i] == resources[first + i]->getResourceId();
        if (!same) {
            std::fprintf(stderr, "round %d: %zu loads, not one per visible resource\n", round, ids.size());
            right = false;
        }
        if (round % 2 == 0) bare = bareLoop();

        if (round == 0) {
            firstBuild = build;
            firstBare = bare;
        } else {
            collectMs.push_back(collect);
            buildMs.push_back(build);
            bareMs.push_back(bare);
        }
    }
    const double collect = kxbench::median(collectMs), build = kxbench::median(buildMs),
                 bare = kxbench::median(bareMs);

    std::printf("visible resources: %zu, of which %zu new at each move\n", count, shift);
    std::printf("collection of the changed set: %.2f ms (median of %d)\n", collect, kRounds - 1);
    std::printf("build after the move: %.2f ms, bare request loop: %.2f ms, ratio %.2f (medians of %d)\n",
                build, bare, bare > 0 ? build / bare : 0.0, kRounds - 1);
    std::printf("untimed first round: build %.2f ms, bare request loop %.2f ms\n", firstBuild, firstBare);
    kxbench::Targets targets;
    targets.atMost("request build after a move / bare loop", bare > 0 ? build / bare : 0.0, 2.0);
    return targets.exitCode(right ? 0 : kxbench::kExitFailed);
}
