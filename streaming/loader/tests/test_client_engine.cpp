// The loader client on the request engine's real threads: the scheduling thread runs the status,
// build, pick and update hooks, workers fetch from the local pool, the test's thread is the main
// thread; another thread changes settings, reads statistics and replaces the visiblers meanwhile.
// Run under ThreadSanitizer by the sanitizer check.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "LoaderClientFixture.h"
#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxResourceController.h"
#include "skimwaveCore/zqVisiblerManager.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/geometry/zqVisualStateTable.h"
#include "streaming/loader/zqLoaderRequest.h"
#include "streaming/loader/zqResourceRequestClient.h"

namespace {

using kxtest::placedInstance;
using zqLoader::Request;
using zqLoader::ResourceRequestClient;

// Adds nothing to the interface, so its own defaults answer for the engine. The same object serves
// the visual state table and the main-thread updates.
struct CpuEngine : kx::kxEngineInterface {};

struct TestProducer : zqLoader::VisibilityProducer {
    bool visibilityHasChanged() const override { return changed; }
    const zqLoader::Visibility& getVisibilityInfos() const override { return set; }
    void setVisibilityInfosConsumed() const override { changed = false; }
    zqLoader::Visibility set;
    // Mutable because the consumed callback is const yet has to clear the flag.
    mutable bool changed = false;
};

// Builds as the request building does, with the marks the test sets instead of a visibility
// processing: the geometries of `wanted` are visible now.
struct MarkingClient : ResourceRequestClient {
    using ResourceRequestClient::ResourceRequestClient;

    // Only stores the list. The next run of the build hook picks it up, so the tests call this
    // before they publish a new set.
    void want(const std::vector<uint32_t>& geometries) {
        std::lock_guard<std::mutex> lock(mMarksMutex);
        mMarks = geometries;
    }
    void schedulingthread_buildRequests(std::vector<kx::kxRequestInterface*>& out) override {
        zqLoader::ResourceRequestClient_WorkingThreadContext& c = getWorkingContext();
        // Until the working context is initialised its tables can't be relied on, so the pass
        // emits nothing.
        if (!c.initialised) return;
        std::vector<uint32_t> marks;
        {
            // The marks are copied under the lock and used after it is released, so want() never
            // waits for requests to be built.
            std::lock_guard<std::mutex> lock(mMarksMutex);
            marks = mMarks;
        }
        // Both flag tables start from zero on each pass. Otherwise geometries 1 and 3 would stay
        // wanted after want({4}), and their source models would never be given up.
        std::fill(c.visibleGeometries.begin(), c.visibleGeometries.end(), uint8_t(0));
        std::fill(c.wantedSourceModels.begin(), c.wantedSourceModels.end(), uint8_t(0));
        for (uint32_t g : marks) {
            // An id past the table is skipped, since it would index geometryLoadInfos as well.
            if (g >= c.visibleGeometries.size()) continue;
            c.visibleGeometries[g] = 1;
            // Several geometries can mark one source model: with this build, 1 and 2 both lead to
            // model 1, and 3 leads to model 2.
            c.wantedSourceModels[size_t(c.geometryLoadInfos[g].sourceModelIndex)] = 1;
        }
        if (c.initialRequestPending) {
            // Cleared as the request is pushed, so later passes don't announce the initialisation
            // again.
            c.initialRequestPending = false;
            out.push_back(
                new Request(this, c.geometryManager, 0, Request::LOADER_INITIALIZED, nullptr, nullptr));
        }
        zqLoader::emitRequests(out, *this, c.geometryManager, c.wantedSourceModels, c.visibleGeometries,
                               c.rankings, c.sourceModelInfos, c.geometryLoadInfos, c.retriever, c.dbCache,
                               c.parameters.policy, c.normalFormat, c.geometryFormat, c.featureFormat);
        // Pushed after the load requests of the same pass and carrying that pass's set stamp.
        // settle() waits for the client to report itself up to date.
        out.push_back(new Request(this, c.geometryManager, 0, Request::PROCESSED_VISIBILITY,
                                  new zqLoader::RequestContentProcessedVisibilityInfo(c.setStamp), nullptr));
    }

private:
    std::mutex mMarksMutex;
    std::vector<uint32_t> mMarks;  // guarded by mMarksMutex
};

TEST(LoaderClientEngine, StreamsOnTheEngineThreads) {
    // Source model 1 places geometries 1 and 2, model 2 places geometry 3, model 3 places geometry
    // 4.
    kxtest::LoaderTestBuild build(
        {{1, 4, {placedInstance(1, 0, 0, 0, 2.0f), placedInstance(2, 3, 0, 0, 2.0f)}, {1}},
         {2, 2, {placedInstance(3, 6, 0, 0, 4.0f)}, {2}},
         {3, 1, {placedInstance(4, 9, 0, 0, 1.0f)}, {3}}});
    CpuEngine engine;
    zq::zqVisualStateTable table(engine);
    // Four geometry ids starting at 1, plus the unused entry 0, make 5.
    table.initializeVisualStateTable(5);
    zq::zqGeometryManager manager(table, 2);
    ASSERT_TRUE(manager.allocateSourceModels(3, 2));
    zq::VisiblerManager visiblers;
    TestProducer producer;
    MarkingClient client(&manager, &visiblers, &producer, nullptr, false);
    // The settings up to setDMU are made before the controller starts, while no other thread uses
    // the client.
    client.setLoadDynamicLowDef(false);
    client.setLoadingPolicy(1);
    client.setDMU(build.dmu(), zqLoader::GeometricDataRetrieverSettings(), &build.db());

    // Declared after the client, so it is destroyed first and doesn't outlive the client it was
    // given.
    kx::kxResourceController controller;
    ASSERT_TRUE(controller.startProcessing({&client}, 3));
    std::atomic<bool> stop{false};
    std::thread application([&]() {
        uint64_t limit = 0;
        while (!stop.load()) {
            // The last argument cycles through 0, 1 and 2, so the parameters really change between
            // rounds.
            client.setLoadingParameters(1000000, 1 << 20, 0.0f, 0.5f, limit++ % 3);
            zqLoader::GeometricDataRetrieverSettings settings;
            zqLoader::GeometricDataRetrieverStats stats;
            client.getDataRetrieverSettingsUnsafe(settings, stats);
            client.getDataRetrieverSettings(settings, stats);
            zqLoader::RequestContentProcessedVisibilityInfo info(kx::Stamp(0));
            bool upToDate = false;
            client.getLastProcessedInfo(info, upToDate);
            zqVisibler::zqVisiblerIdTranslator translator;
            // The one box has offset 0, where the list holds the count 4 followed by the ids 1 to
            // 4.
            translator.editOffsets() = {0};
            translator.editGeomIdsLists() = {4, 1, 2, 3, 4};
            visiblers.setVisiblers({kxBBox(0, 0, 0, 9, 1, 1)}, translator);
            client.isOutOfBudget();
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
    });

    kx::Stamp stamp = 1;
    // Runs engine updates on this (main) thread until the loader has processed the latest set and
    // the manager holds exactly the wanted source models.
    auto settle = [&](const std::vector<int>& loaded) {
        // The stamp grows before use, so the first set carries 2 and no two sets share a stamp.
        producer.set.stamp = ++stamp;
        producer.changed = true;
        // A loader that never reaches the wanted state makes the lambda return false instead of
        // hanging the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            controller.mainthread_update(&engine);
            zqLoader::RequestContentProcessedVisibilityInfo info(kx::Stamp(0));
            bool upToDate = false;
            client.getLastProcessedInfo(info, upToDate);
            // Being up to date isn't enough: a request still pending could change the buffers
            // after the check.
            bool match = upToDate && controller.getPendingRequestCount() == 0;
            for (int s = 1; s <= 3 && match; ++s) {
                const bool wanted = std::find(loaded.begin(), loaded.end(), s) != loaded.end();
                // Compared in both directions: a wanted model must have its vertex buffer, and an
                // unwanted one must have lost it.
                match = (manager.getSourceModel(s)->vertexBuffer != nullptr) == wanted;
            }
            if (match) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    };
    client.want({1, 3});
    // Expectations rather than assertions from here to the join: an early return would destroy a
    // joinable std::thread, which terminates the program.
    EXPECT_TRUE(settle({1, 2}));
    client.want({4});
    EXPECT_TRUE(settle({3}));
    // Geometries 1 and 2 share model 1, so three wanted geometries load two models.
    client.want({1, 2, 4});
    EXPECT_TRUE(settle({1, 3}));
    stop.store(true);
    application.join();
    controller.stopProcessing();
    // The total must equal models 1 and 3 alone, so memory of the dropped model 2 may not remain
    // counted.
    EXPECT_EQ(manager.getSourceModelMemoryConsumption(),
              manager.getSourceModelMemoryConsumption(1) + manager.getSourceModelMemoryConsumption(3));
    EXPECT_EQ(client.getGpuMemoryInUse(), manager.getSourceModelMemoryConsumption());
}

}  // namespace
