// Loader client: the public side (settings, parameters, budgets, memory estimate, the processed
// record) and the engine hooks single-stepped in the engine's order (status, build, pick, update,
// retrieval), on a small build written to disk.
#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LoaderClientFixture.h"
#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxScene.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/geometry/zqVisualStateTable.h"
#include "streaming/geometry/zqVisualStateUpdater.h"
#include "streaming/loader/zqLoaderRequest.h"
#include "streaming/loader/zqResourceRequestClient.h"

namespace {

using kxtest::placedInstance;
using zqLoader::Request;
using zqLoader::ResourceRequestClient;

// Adds nothing to the engine interface, whose default behaviour is all these tests need. The tests
// call the client's hooks themselves, so no scheduling thread runs and each step happens exactly
// where it is written.
struct CpuEngine : kx::kxEngineInterface {};

// Publishes whatever the test puts in `set`.
struct TestProducer : zqLoader::VisibilityProducer {
    bool visibilityHasChanged() const override { return changed; }
    const zqLoader::Visibility& getVisibilityInfos() const override { return set; }
    void setVisibilityInfosConsumed() const override { changed = false; }
    // Fill the fields of `set` before calling this. The client sees them at its next
    // mainthread_retrieveData, once the changed flag is up.
    void publish(kx::Stamp stamp) {
        set.stamp = stamp;
        changed = true;
    }
    zqLoader::Visibility set;
    // Mutable because the interface makes the consumed call const, although that call has to lower
    // this flag.
    mutable bool changed = false;
};

// Two source models with ids 1 and 2, of 4 and 2 triangles. Instances 1 and 2 place the first
// model and instance 3 the second, so geometry ids run from 1 to 3. Several expected numbers below
// depend on these counts.
std::vector<kxtest::BuildSourceModel> twoModels() {
    return {{1, 4, {placedInstance(1, 0, 0, 0, 2.0f), placedInstance(2, 3, 0, 0, 2.0f)}, {21}},
            {2, 2, {placedInstance(3, 6, 0, 0, 4.0f)}, {22}}};
}

// The vector holds owning raw pointers. Emptying it after the deletes keeps the fixture's
// destructor from deleting the same requests again.
void clearRequests(std::vector<kx::kxRequestInterface*>& requests) {
    for (kx::kxRequestInterface* request : requests) delete request;
    requests.clear();
}

// Member order matters: the client is built with the addresses of the manager and the producer, so
// they come before it and are destroyed after it. The table likewise needs the engine, and the
// manager the table.
struct ClientTest : ::testing::Test {
    CpuEngine engine;
    zq::zqVisualStateTable table{engine};
    zq::zqGeometryManager manager{table, 2};
    TestProducer producer;
    ResourceRequestClient client{&manager, nullptr, &producer, nullptr, false};
    std::vector<kx::kxRequestInterface*> built;

    // Runs before any member is destroyed, so the requests are deleted while the client and
    // manager they were created with still exist.
    ~ClientTest() override { clearRequests(built); }

    // One status call, then one build call, as the engine makes them.
    bool step() {
        // The returned flag is what the status call reported before the build call ran, so it
        // tells whether there was work to take, not whether requests came out.
        bool data = false;
        bool moving = false;
        client.schedulingthread_getClientStatus(data, moving);
        client.schedulingthread_buildRequests(built);
        return data;
    }
    // The cast is unchecked and relies on `built` being filled by this client's build call alone.
    std::vector<Request::Type> types() const {
        std::vector<Request::Type> out;
        for (kx::kxRequestInterface* request : built)
            out.push_back(static_cast<Request*>(request)->getType());
        return out;
    }
};

// --- public side -----------------------------------------------------------------------------

TEST_F(ClientTest, RetrieverFollowsTheBuildAndSettingsChanges) {
    kxtest::LoaderTestBuild build(twoModels());
    client.setLoadDynamicLowDef(false);
    // Equal to what a new client stores. This is what makes the later call with the same object a
    // change of nothing.
    const zqLoader::GeometricDataRetrieverSettings settings;  // the stored defaults
    client.setDMU(build.dmu(), settings, &build.db());
    EXPECT_EQ(client.getDataRetriever(false), nullptr);  // a build is pending
    EXPECT_TRUE(client.isDataAvailableImpl());
    EXPECT_TRUE(step());
    zqLoader::GeometricDataRetrieverInterface* retriever = client.getDataRetriever(false);
    ASSERT_NE(retriever, nullptr);
    // The comparison is by value: an equal set of settings leaves the retriever available, while
    // one differing field, as below, hides it until the change has been taken.
    client.setDataRetrieverSettings(settings);  // unchanged: nothing pending
    EXPECT_EQ(client.getDataRetriever(false), retriever);
    zqLoader::GeometricDataRetrieverSettings larger;
    larger.maxDiskSize = 1000;
    client.setDataRetrieverSettings(larger);
    EXPECT_EQ(client.getDataRetriever(false), nullptr);
    // With true, the call carries out the pending work itself instead of waiting for a status and
    // build step. A settings change reconfigures the existing retriever, so pointers obtained
    // earlier stay the same.
    EXPECT_EQ(client.getDataRetriever(true), retriever);  // settings taken, same retriever
    zqLoader::GeometricDataRetrieverSettings read;
    zqLoader::GeometricDataRetrieverStats stats;
    client.getDataRetrieverSettingsUnsafe(read, stats);
    EXPECT_EQ(read, larger);
    EXPECT_EQ(stats.workerStats.networkCount, 0u);
}

// As the visual state table's client (the table calls it after its synchronisation), the client
// copies the states when the changed bits concern loading.
TEST_F(ClientTest, TheTablesLoadingStatesReachTheStateBuffers) {
    kxtest::LoaderTestBuild build(twoModels());
    client.setLoadDynamicLowDef(false);
    client.setDMU(build.dmu(), zqLoader::GeometricDataRetrieverSettings(), &build.db());
    step();
    // Sized from the highest geometry id of the build, 3 here, so that the flag set on id 2
    // further down has an entry.
    table.initializeVisualStateTable(int(build.db().getMaxGeometryId()));
    zq::zqVisualStateTableClient& linked = client;
    // The first copy after the build is owed whatever changed.
    EXPECT_TRUE(linked.onVisualStatesChanged(table, 0));
    (void)client.getBWList().acquireSnapshot();
    // The snapshot acquired just before has taken the owed copy. From here hasFreshStates can only
    // turn true through a new copy, which this change bit must not cause.
    EXPECT_FALSE(linked.onVisualStatesChanged(table, zq::zqVisualStateTable::ST_USE_VERTEX_MATERIAL));
    EXPECT_FALSE(client.getBWList().hasFreshStates()) << "the vertex material does not concern loading";
    // The state is really changed in the table before the client is told, and the call then passes
    // the bit that matches the change. The client decides on that bit whether to copy.
    zq::VisualStateUpdater(table).setSkimwaveForceLoadFlag(2, true);
    EXPECT_TRUE(linked.onVisualStatesChanged(table, zq::zqVisualStateTable::ST_FORCE_LOAD));
    EXPECT_TRUE(client.getBWList().hasFreshStates());
}

TEST_F(ClientTest, GetDataRetrieverWithTrueRunsThePendingInitialisation) {
    kxtest::LoaderTestBuild build(twoModels());
    client.setLoadDynamicLowDef(false);
    client.setDMU(build.dmu(), zqLoader::GeometricDataRetrieverSettings(), &build.db());
    // No status or build call comes first: the argument true is enough to initialise the working
    // context on the calling thread.
    EXPECT_NE(client.getDataRetriever(true), nullptr);
    EXPECT_TRUE(client.getWorkingContext().initialised);
    EXPECT_EQ(client.getDataRetriever(false), client.getDataRetriever(true));
}

TEST_F(ClientTest, LoadingParametersAreBoundedAndMarkTheDynamicLimit) {
    struct Case {
        float distance, size;
        float storedDistance, storedSize;
        bool warned;
    };
    // The size decides first. A negative distance with a valid size is raised to 0 silently, but a
    // size that is not above 0 replaces both values, FLT_MAX and 1, whatever the distance was. The
    // NaN row matters because NaN fails every ordered comparison: a test for size <= 0 would let
    // it through.
    const Case cases[] = {
        {5.0f, 0.5f, 5.0f, 0.5f, false},   {-3.0f, 0.5f, 0.0f, 0.5f, false},
        {5.0f, 0.0f, FLT_MAX, 1.0f, true}, {-3.0f, -1.0f, FLT_MAX, 1.0f, true},
        {5.0f, NAN, FLT_MAX, 1.0f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // Created anew in each round, so the line count checked below belongs to one case only.
        kxtest::LogCapture log;
        client.setLoadingParameters(100, 2048, c.distance, c.size, 0);
        // The dynamic limit starts at 1 so that reading 0 proves the getter wrote it.
        uint64_t hd = 0, budget = 0, dynamic = 1;
        float distance = 0, size = 0;
        client.getLoadingParameters(hd, budget, distance, size, dynamic);
        EXPECT_EQ(hd, 100u);
        EXPECT_EQ(budget, 2048u);
        EXPECT_EQ(distance, c.storedDistance);
        EXPECT_EQ(size, c.storedSize);
        EXPECT_EQ(dynamic, 0u);
        EXPECT_EQ(log.lines().size(), c.warned ? 1u : 0u);
        if (c.warned) {
            EXPECT_EQ(log.lines()[0],
                      "WARNING:zqResourceRequestClient::setLoadingParameters parameters out of bounds");
        }
    }
    // All the calls above passed a dynamic limit of 0, which is also the value a new client holds,
    // so the flag has not been raised yet. It reacts to a different limit, not to the call:
    // changing the distance and size as on the next line leaves it down.
    std::atomic<bool>& changed = client.getWorkingContext().dynamicLimitChanged;
    EXPECT_FALSE(changed.load());
    client.setLoadingParameters(100, 2048, 0, 1, 0);  // same dynamic limit
    EXPECT_FALSE(changed.load());
    client.setLoadingParameters(100, 2048, 0, 1, 5000);
    EXPECT_TRUE(changed.load());
}

TEST_F(ClientTest, MemoryEstimateOfThePendingBuild) {
    EXPECT_EQ(client.estimateDMUMemoryUsage(10), 0u);  // no cache
    zq::zqGeometricDbCache invalid;
    client.setDMU(zq::zqDMUInfo(), zqLoader::GeometricDataRetrieverSettings(), &invalid);
    // Follows the same formula as the full build below, 52 x n + 80 x (G + 1) + 65 x (S + 1). With
    // n, G and S all 0 that leaves 80 + 65 = 145, the cost of the unused slot 0 in each table.
    EXPECT_EQ(client.estimateDMUMemoryUsage(0), 145u);
    kxtest::LoaderTestBuild build(twoModels());  // G = 3, S = 2
    client.setDMU(build.dmu(), zqLoader::GeometricDataRetrieverSettings(), &build.db());
    // For n = 7 this is 364 + 320 + 195 = 879 bytes. The factors 4 and 3 are G + 1 and S + 1,
    // since ids start at 1 and the tables are indexed by id.
    EXPECT_EQ(client.estimateDMUMemoryUsage(7), 52u * 7 + 80u * 4 + 65u * 3);
    // Also drops a build that is still pending, so the estimate returns to 0 without any step
    // having run.
    client.clearDMU();
    EXPECT_EQ(client.estimateDMUMemoryUsage(7), 0u);
}

TEST_F(ClientTest, DisabledClientReportsDataOnlyWhileTheEnableBitIsPending) {
    bool data = true, moving = true;
    // Without this call the constructor's own pending bit would still be up, and the checks below
    // could not tell it from the one setEnable raises.
    client.schedulingthread_getClientStatus(data, moving);  // takes the constructor's enable bit
    client.setEnable(false);
    EXPECT_FALSE(client.isEnable());
    EXPECT_TRUE(client.isDataAvailableImpl());
    // A disabled client still reports data once, so that the change itself reaches the scheduling
    // thread. This call takes the bit and the next one finds nothing.
    client.schedulingthread_getClientStatus(data, moving);
    EXPECT_TRUE(data);
    EXPECT_FALSE(client.isDataAvailableImpl());
    client.schedulingthread_getClientStatus(data, moving);
    EXPECT_FALSE(data);
}

TEST_F(ClientTest, OutOfBudgetAndInitialisingFlags) {
    // A new client counts as out of budget until it is told otherwise.
    EXPECT_TRUE(client.isOutOfBudget());
    client.setOutOfBudget(false);
    EXPECT_FALSE(client.isOutOfBudget());
    EXPECT_FALSE(client.isInitializing());
    // Seeded with 1 so that the zeros below are known to come from the getter.
    uint32_t interval = 1, count = 1;
    client.getStatistics(interval, count);
    EXPECT_EQ(interval, 0u);
    EXPECT_EQ(count, 0u);
}

// --- hooks in the engine's order -------------------------------------------------------------

TEST_F(ClientTest, FirstBuildEmitsTheBookkeepingRequestsAndTheProcessedRecordCatchesUp) {
    kxtest::LoaderTestBuild build(twoModels());
    client.setLoadDynamicLowDef(false);
    client.setLoadingPolicy(1);
    client.setDMU(build.dmu(), zqLoader::GeometricDataRetrieverSettings(), &build.db());
    producer.set.viewportWidth = 64;
    producer.set.viewportHeight = 32;
    // Published before the retrieval, so the first build already has a visibility to process and
    // emits the second of the two requests expected below.
    producer.publish(kx::Stamp(42));
    EXPECT_TRUE(client.mainthread_retrieveData(&engine));
    zqLoader::RequestContentProcessedVisibilityInfo info(kx::Stamp(0));
    bool upToDate = true;
    client.getLastProcessedInfo(info, upToDate);
    // The visibility has been retrieved, but the record follows only when the PROCESSED_VISIBILITY
    // request executes on the main thread. Building that request is not enough.
    EXPECT_FALSE(upToDate);
    EXPECT_TRUE(step());
    ASSERT_EQ(types(),
              (std::vector<Request::Type>{Request::LOADER_INITIALIZED, Request::PROCESSED_VISIBILITY}));
    uint32_t interval = 0, count = 0;
    client.getStatistics(interval, count);
    // Counts the requests just emitted, the two bookkeeping ones, as no LOAD is among them.
    EXPECT_EQ(count, 2u);
    // Executed in the order built. The second one carries stamp 42 and the 64 x 32 viewport into
    // the record read next.
    for (kx::kxRequestInterface* request : built) EXPECT_TRUE(request->mainthread_execute());
    client.getLastProcessedInfo(info, upToDate);
    EXPECT_TRUE(upToDate);
    EXPECT_EQ(info.stamp, kx::Stamp(42));
    EXPECT_EQ(info.viewportWidth, 64u);
    EXPECT_EQ(info.viewportHeight, 32u);
    clearRequests(built);
    // Nothing new: the next status reports the taken flags once, then no work.
    step();
    clearRequests(built);
    EXPECT_FALSE(step());
    EXPECT_TRUE(built.empty());
}

TEST_F(ClientTest, CameraStillMovingAfterTwoMovesInARow) {
    bool data = false, moving = true;
    // Moves only the camera position. The constant stamp does not matter, since what counts is the
    // change of frame seen at retrieval.
    auto move = [&](float x) {
        producer.set.camera.setFrame(Wm4::Vector3<float>(x, 0, 0), Wm4::Vector3<float>(0, 0, -1),
                                     Wm4::Vector3<float>(0, 1, 0));
        producer.publish(kx::Stamp(1));
        client.mainthread_retrieveData(&engine);
    };
    move(1.0f);
    // Takes the first move. Each status call closes one round: a move in this round and in the one
    // before means moving, and a round without a move ends the run, as the last call shows.
    client.schedulingthread_getClientStatus(data, moving);
    EXPECT_FALSE(moving);  // one move
    // No wait is needed between the moves, because the status call has taken what was pending and
    // the retrieval is not held back.
    move(2.0f);
    client.schedulingthread_getClientStatus(data, moving);
    EXPECT_TRUE(moving);  // a second move in a row
    client.schedulingthread_getClientStatus(data, moving);
    EXPECT_FALSE(moving);
}

TEST_F(ClientTest, RetrievalIsThrottledWhileDataIsAvailable) {
    kxtest::LoaderTestBuild build(twoModels());
    client.setDMU(build.dmu(), zqLoader::GeometricDataRetrieverSettings(), &build.db());
    kx::kxPointer<kx::kxScene> scene(new kx::kxScene());
    engine.setScene(scene.get());
    // The build set above is never taken by a status call until later, so data stays available and
    // the throttle applies from the second retrieval on.
    EXPECT_TRUE(client.mainthread_retrieveData(&engine));
    // Set only for the retrieval that is refused and cleared before the next one that runs. If the
    // skipped call did not remember it, this move would be lost and the final check would see a
    // single move.
    scene->changeFlags = 4;  // the camera moved in the skipped frame
    EXPECT_FALSE(client.mainthread_retrieveData(&engine));
    scene->changeFlags = 0;
    // Longer than the throttle's interval, so the next retrieval is let through.
    std::this_thread::sleep_for(std::chrono::milliseconds(210));
    EXPECT_TRUE(client.mainthread_retrieveData(&engine));
    bool data = false, moving = false;
    // Closes the first round with the remembered camera move. Its result is not checked, because
    // one move alone never reports moving.
    client.schedulingthread_getClientStatus(data, moving);
    producer.set.camera.setFrame(Wm4::Vector3<float>(5, 0, 0), Wm4::Vector3<float>(0, 0, -1),
                                 Wm4::Vector3<float>(0, 1, 0));
    std::this_thread::sleep_for(std::chrono::milliseconds(210));
    producer.publish(kx::Stamp(2));
    client.mainthread_retrieveData(&engine);
    client.schedulingthread_getClientStatus(data, moving);
    EXPECT_TRUE(moving);  // the flag of the skipped frame, then the producer's move
    // The engine is a fixture member and outlives the local scene pointer, so the scene is
    // detached before that pointer goes.
    engine.setScene(nullptr);
}

TEST(ClientPixelFootprint, VerticalOverHeightHorizontalOverWidth) {
    // A frustum 2 wide and 1 high on a viewport of 100 by 50 pixels.
    const float frustum[6] = {-1.0f, 1.0f, -0.5f, 0.5f, 1.0f, 100.0f};
    // The result is the diagonal of one pixel on the near plane. Here 2 / 100 and 1 / 50 are both
    // 0.02, giving about 0.0283. Dividing by the wrong side would give 0.04 and 0.01, a diagonal
    // of about 0.0412, so a swap of width and height is caught.
    EXPECT_FLOAT_EQ(ResourceRequestClient::PixelFootprint(frustum, 100, 50),
                    std::sqrt((2.0f / 100) * (2.0f / 100) + (1.0f / 50) * (1.0f / 50)));
    // On a 2:1 viewport of a 2:1 frustum the pixel is square: 0.02 across, diagonal 0.02 x sqrt(2).
    EXPECT_FLOAT_EQ(ResourceRequestClient::PixelFootprint(frustum, 100, 50), 0.02f * std::sqrt(2.0f));
    // The same square pixel turned upright: 1 / 50 and 2 / 100. Checking both shapes rules out a
    // formula that merely pairs the longer side with the longer side.
    const float tall[6] = {-0.5f, 0.5f, -1.0f, 1.0f, 1.0f, 100.0f};
    EXPECT_FLOAT_EQ(ResourceRequestClient::PixelFootprint(tall, 50, 100), 0.02f * std::sqrt(2.0f));
}

TEST_F(ClientTest, DistanceThresholdsOnAProjectionChange) {
    kxtest::LoaderTestBuild build(twoModels());
    client.setLoadDynamicLowDef(false);
    // The 0.5 is the smallest size in pixels worth loading and enters the expected distance below
    // as p x 0.5. The distance of 0 adds no limit of its own.
    client.setLoadingParameters(1000, 1 << 20, 0.0f, 0.5f, 0);
    client.setDMU(build.dmu(), zqLoader::GeometricDataRetrieverSettings(), &build.db());
    // The near distance is 2 rather than 1, so that leaving it out of the formula would show.
    const float frustum[6] = {-1.0f, 1.0f, -0.5f, 0.5f, 2.0f, 100.0f};
    producer.set.camera.setFrustum(frustum, true);
    producer.set.viewportWidth = 100;
    producer.set.viewportHeight = 50;
    producer.publish(kx::Stamp(3));
    client.mainthread_retrieveData(&engine);
    step();
    // A reference, so the checks after each later step read the thresholds that step has
    // recomputed.
    const zqLoader::ResourceRequestClient_WorkingThreadContext& context = client.getWorkingContext();
    const float p = 0.02f * std::sqrt(2.0f);
    for (uint32_t g = 1; g <= 3; ++g) {
        const float size =
            context.sourceModelInfos[size_t(context.geometryLoadInfos[g].sourceModelIndex)].size;
        // The distance at which the model shrinks to half a pixel, stored squared. For geometry 1,
        // of size sqrt(12), it is 3.464 x 2 / 0.01414, about 490, so the threshold is about
        // 240000.
        const float distance = size * 2.0f / (p * 0.5f);
        EXPECT_FLOAT_EQ(context.geometryLoadInfos[g].distanceThreshold, distance * distance) << g;
    }
    // Orthographic: never when a pixel is larger than the source model, else always.
    const float box[6] = {-30.0f, 30.0f, -15.0f, 15.0f, 1.0f, 100.0f};  // pixel 0.6 x 0.6
    producer.set.camera.setFrustum(box, false);
    producer.publish(kx::Stamp(4));
    // Waits out the retrieval throttle, so that the new frustum is certain to be taken before the
    // step.
    std::this_thread::sleep_for(std::chrono::milliseconds(210));
    client.mainthread_retrieveData(&engine);
    step();
    // In an orthographic view the size on screen does not depend on distance, so the threshold
    // becomes a switch: FLT_MAX is above every squared distance met, and the -1 further down is
    // below all of them.
    EXPECT_EQ(context.geometryLoadInfos[1].distanceThreshold, FLT_MAX);       // size sqrt(12) ~ 3.46 > 0.85
    const float ortho[6] = {-300.0f, 300.0f, -150.0f, 150.0f, 1.0f, 100.0f};  // pixel ~ 8.5 across
    producer.set.camera.setFrustum(ortho, false);
    producer.publish(kx::Stamp(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(210));
    client.mainthread_retrieveData(&engine);
    step();
    EXPECT_EQ(context.geometryLoadInfos[1].distanceThreshold, -1.0f);
    EXPECT_EQ(context.geometryLoadInfos[3].distanceThreshold, -1.0f);
}

TEST_F(ClientTest, UpdateRanksALoadOnce) {
    kxtest::LoaderTestBuild build(twoModels());
    client.setLoadDynamicLowDef(false);
    for (uint32_t policy : {0u, 1u}) {
        SCOPED_TRACE(policy);
        client.setLoadingPolicy(policy);
        // Setting the build again in each round, followed by a step, starts both policies from an
        // initialised context.
        client.setDMU(build.dmu(), zqLoader::GeometricDataRetrieverSettings(), &build.db());
        step();
        clearRequests(built);
        auto& context = client.getWorkingContext();
        context.rankings[1].first = 0.0f;  // no distance: policy 0 ranks it first, policy 1 last
        const int32_t mask = 96;
        // Copies the integer's bits, not its value, into the second half of the ranking. The
        // update reads them back the same way, which is why orderingKey is exactly 96.
        std::memcpy(&context.rankings[1].second, &mask, 4);
        // These requests live on the stack and never enter `built`, which would delete them.
        Request load(&client, &manager, 1, Request::LOAD, nullptr, nullptr);
        client.schedulingthread_updateRequest(&load);
        EXPECT_EQ(load.priority, policy == 0 ? FLT_MAX : -FLT_MAX);
        EXPECT_EQ(load.orderingKey, 96);
        // Changed on purpose after the first update. Were the priority computed again, it would
        // become a finite value here, so the check shows that a LOAD keeps the rank it got first.
        context.rankings[1].first = 4.0f;
        client.schedulingthread_updateRequest(&load);
        EXPECT_EQ(load.priority, policy == 0 ? FLT_MAX : -FLT_MAX);  // kept from the first update
        context.rankings[2].first = 4.0f;
        Request second(&client, &manager, 2, Request::LOAD, nullptr, nullptr);
        client.schedulingthread_updateRequest(&second);
        // Policy 0 ranks by normalised size over distance, policy 1 by the negated distance, -4
        // here. Under both, nearer models get the higher priority. Rankings and source model infos
        // are indexed by the request's id.
        EXPECT_FLOAT_EQ(second.priority,
                        policy == 0 ? context.sourceModelInfos[2].normalisedSize / 4.0f : -4.0f);
        // Ranking concerns LOADs only: an UNLOAD leaves the update with the priority it had.
        Request unload(&client, &manager, 2, Request::UNLOAD, nullptr, nullptr);
        const float before = unload.priority;
        client.schedulingthread_updateRequest(&unload);
        EXPECT_EQ(unload.priority, before);
    }
}

// --- pick ------------------------------------------------------------------------------------

struct PickTest : ClientTest {
    PickTest() {
        build = std::make_unique<kxtest::LoaderTestBuild>(twoModels());
        client.setLoadDynamicLowDef(false);
        // The second value is the GPU memory budget, 500 bytes. It holds either model alone, and
        // the tests exceed it by publishing memory in use.
        client.setLoadingParameters(1000, 500, 0, 1, 0);
        client.setDMU(build->dmu(), zqLoader::GeometricDataRetrieverSettings(), &build->db());
        step();
        clearRequests(built);
        // Source model 1: 4 triangles, 12 x 20 + 12 x 2 = 264 bytes; 2: 132 bytes.
    }
    // The byte size is set by hand because these requests do not come from the build call. Picking
    // weighs it against the budget. The caller puts the request into a list, and once picked it is
    // deleted with `picked`.
    Request* load(int32_t id) {
        auto* request = new Request(&client, &manager, id, Request::LOAD, nullptr, nullptr);
        request->setThreadCPUMemory(client.getWorkingContext().sourceModelInfos[size_t(id)].gpuBytes);
        return request;
    }
    Request* unload(int32_t id) {
        return new Request(&client, &manager, id, Request::UNLOAD, nullptr, nullptr);
    }
    // Calls the pick until a call adds nothing, since one call need not drain the lists. The
    // result covers everything in `picked`, including what a test had picked before, as "type:id":
    // 0 is LOAD, 1 UNLOAD, 3 PROCESSED_VISIBILITY and 5 MATRIX_UPDATE_BATCH.
    std::vector<std::string> pickAll() {
        std::vector<std::string> order;
        // Starts at the largest size_t, which no list size equals, so the loop runs at least once
        // even when `picked` is empty.
        for (size_t before = ~size_t(0); before != picked.size();) {
            before = picked.size();
            client.schedulingthread_pickRequests(picked, first, second);
        }
        for (kx::kxRequestInterface* request : picked) {
            auto* r = static_cast<Request*>(request);
            order.push_back(std::to_string(int(r->getType())) + ":" + std::to_string(r->getId()));
        }
        return order;
    }
    ~PickTest() override {
        // Picking moves requests out of the two lists, so from then on this list is what owns
        // them.
        for (kx::kxRequestInterface* request : picked) delete request;
    }
    std::unique_ptr<kxtest::LoaderTestBuild> build;
    std::list<kx::kxRequestInterface*> picked;
    kx::kxRC_RequestListTemplate first;
    kx::kxRC_RequestListTemplate second;
};

TEST_F(PickTest, OrderFirstListThenSecondThenProcessedVisibility) {
    // Appended first but picked last: it is held back until both lists have nothing else left, so
    // the record does not get ahead of the loads and unloads waiting beside it.
    first.append(new Request(&client, &manager, 0, Request::PROCESSED_VISIBILITY, nullptr, nullptr));
    first.append(unload(2));
    first.append(new Request(&client, &manager, 0, Request::MATRIX_UPDATE_BATCH, nullptr, nullptr));
    second.append(load(1));
    EXPECT_EQ(pickAll(), (std::vector<std::string>{"1:2", "5:0", "0:1", "3:0"}));
    EXPECT_TRUE(first.requests.empty());
    EXPECT_TRUE(second.requests.empty());
}

TEST_F(PickTest, LoadWithinBudgetLeavesTheReserve) {
    kxtest::LogCapture log;
    second.append(load(1));  // 264 <= 500
    client.schedulingthread_pickRequests(picked, first, second);
    EXPECT_EQ(picked.size(), 1u);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(PickTest, OverBudgetWithoutOwnRequestsPicksOnlyUnloads) {
    kxtest::LogCapture log;
    client.publishGpuMemoryInUse(800);  // 300 over the budget
    // Shares the manager, so its requests differ from the client's only in the client they were
    // created with. That alone must keep them out of this client's picks.
    ResourceRequestClient other(&manager, nullptr, nullptr, nullptr, false);
    second.append(new Request(&other, &manager, 1, Request::LOAD, nullptr, nullptr));
    first.append(new Request(&other, &manager, 1, Request::UNLOAD, nullptr, nullptr));
    client.pickRequestsToFreeMemory(300, picked, first);
    EXPECT_TRUE(picked.empty());       // nothing of this client
    EXPECT_TRUE(log.lines().empty());  // and no unload emitted for the budget
    // Appended with 2 before 1, and picked in that order: unloads leave in list order, not by id
    // or size.
    first.append(unload(2));
    first.append(unload(1));
    // This client's UNLOADs go, the other client's requests stay.
    EXPECT_EQ(pickAll(), (std::vector<std::string>{"1:2", "1:1"}));
    EXPECT_TRUE(log.lines().empty());
    // The LOAD and the UNLOAD of the other client are still waiting, although the budget is
    // exceeded.
    EXPECT_EQ(second.requests.size(), 1u);
    EXPECT_EQ(first.requests.size(), 1u);
}

TEST_F(PickTest, ShortfallIsReportedOncePerClient) {
    kxtest::LogCapture log;
    // What the main-thread steps would have published for the two models.
    client.publishSourceModelGpuMemory(1, 264);
    client.publishSourceModelGpuMemory(2, 132);
    // A request for 0 bytes returns before looking at the list or the flag, so no warning can come
    // from it.
    client.pickRequestsToFreeMemory(0, picked, first);  // nothing to free: nothing at all
    first.append(unload(2));
    // Model 2 frees 132 of the 1000 bytes and the list is then empty, which leaves the 868 in the
    // message. Picking an UNLOAD for the budget is what raises the client's flag.
    client.pickRequestsToFreeMemory(1000, picked, first);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(
        log.lines()[0],
        "WARNING:Loader emitted requests which caused to exceed the specified GPU memory budget by 868B");
    client.pickRequestsToFreeMemory(1000, picked, first);  // the flag went with the warning
    EXPECT_EQ(log.lines().size(), 1u);
    // Another client's shortfall does not report this one's.
    ResourceRequestClient other(&manager, nullptr, nullptr, nullptr, false);
    first.append(unload(1));
    // Model 1 frees 264 bytes, more than the 10 asked for, so nothing is reported and the flag
    // remains up for the next shortfall.
    client.pickRequestsToFreeMemory(10, picked, first);  // freed enough, flag stays
    // Falls short as well, but this client never picked an UNLOAD for the budget, so its own flag
    // is down and it stays silent.
    other.pickRequestsToFreeMemory(10, picked, first);
    EXPECT_EQ(log.lines().size(), 1u);
    client.pickRequestsToFreeMemory(10, picked, first);  // reserve empty: this client's flag reports
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST_F(PickTest, LoadPastTheBudgetFreesFromTheReserveFirst) {
    client.publishGpuMemoryInUse(400);
    first.append(unload(2));  // 132 bytes
    second.append(load(1));   // 400 + 264 > 500: 164 to free
    client.schedulingthread_pickRequests(picked, first, second);
    // The first list comes first anyway: the UNLOAD, then the LOAD, which finds nothing to free.
    client.schedulingthread_pickRequests(picked, first, second);
    // The LOAD goes through although the 164 bytes could not be freed in full. A load past the
    // budget is delayed by the unloads, not blocked for good.
    EXPECT_EQ(pickAll(), (std::vector<std::string>{"1:2", "0:1"}));
}

// An UNLOAD picked for the budget frees what the geometry manager holds for its source model, as
// the main-thread steps publish it, not the request building's estimate (132 bytes for model 2).
TEST_F(PickTest, UnloadsFreeWhatTheGeometryManagerHolds) {
    kxtest::LogCapture log;
    kx::kxAttributes layout;
    // Three position channels of 4 bytes make the 12 bytes per vertex used below. With 10 vertices
    // and 30 32-bit indices the manager holds 120 + 120 = 240 bytes.
    layout.SetPositionChannels(3);
    kx::kxPointer<kx::kxVertexBuffer> vertices(new kx::kxVertexBuffer(layout, 10));
    kx::kxPointer<kx::kxIndexBuffer> indices(new kx::kxIndexBuffer(30, kx::kxIndexBuffer::IBT_32BIT));
    ASSERT_TRUE(manager.allocateSourceModels(2, 1));
    manager.setSourceModelGeometry(2, vertices.get(), indices.get(), nullptr, nullptr, zq::CullNone, false);
    const uint64_t held = manager.getSourceModelMemoryConsumption(2);
    ASSERT_EQ(held, 10u * 12u + 30u * 4u);
    EXPECT_EQ(client.getSourceModelGpuMemory(2), 0u) << "nothing published yet";
    // A LOAD step (its content already taken) publishes the manager's figure.
    Request loaded(&client, &manager, 2, Request::LOAD, nullptr, nullptr);
    EXPECT_TRUE(loaded.mainthread_execute());
    EXPECT_EQ(client.getSourceModelGpuMemory(2), held);
    first.append(unload(2));
    client.pickRequestsToFreeMemory(1000, picked, first);
    ASSERT_EQ(picked.size(), 1u);
    ASSERT_EQ(log.lines().size(), 1u);
    // 1000 - 240 = 760. Had the estimate of 132 bytes been used, the message would say 868.
    EXPECT_EQ(
        log.lines()[0],
        "WARNING:Loader emitted requests which caused to exceed the specified GPU memory budget by 760B");
    // Its UNLOAD step empties the record and publishes 0.
    EXPECT_TRUE(picked.front()->mainthread_execute());
    EXPECT_EQ(manager.getSourceModelMemoryConsumption(2), 0u);
    EXPECT_EQ(client.getSourceModelGpuMemory(2), 0u);
}

TEST_F(PickTest, UnloadOfAnotherBuildCountsNothing) {
    kxtest::LogCapture log;
    // Id 77 lies outside the two source models of this build, so no memory is known for it and it
    // counts as 0 bytes. It is still picked, and the full 10 bytes remain as a shortfall that is
    // reported.
    first.append(unload(77));
    client.pickRequestsToFreeMemory(10, picked, first);
    EXPECT_EQ(picked.size(), 1u);
    EXPECT_EQ(log.lines().size(), 1u);
}

}  // namespace

namespace {

TEST(ClientVisiblers, UpdateFillsTheInfosAndPassesTheStampsOn) {
    CpuEngine engine;
    zq::zqVisualStateTable table{engine};
    zq::zqGeometryManager manager{table, 2};
    kxtest::LogCapture log;
    // Declared before the client, so it outlives it: the client registers a callback here and
    // holds stamps of its lists.
    zq::VisiblerManager visiblers;
    ResourceRequestClient client(&manager, &visiblers, nullptr, nullptr, false);
    bool data = false, moving = false;
    zqVisibler::zqVisiblerIdTranslator translator;
    // One offset for each box of the list set below; the shorter list later comes with a single
    // offset.
    translator.editOffsets() = {0, 0};
    translator.editGeomIdsLists() = {1, 1};
    ASSERT_TRUE(visiblers.setVisiblers({kxBBox(0, 0, 0, 2, 4, 4), kxBBox(-1, -1, -1, 1, 1, 1)}, translator));
    const zq::VisiblerManager::Stamp first = visiblers.getCurrentStamp();
    EXPECT_EQ(visiblers.getHolderCount(first), 1u);  // held by the client's callback
    // Copies the boxes into the working context and hands the stamp over from the callback to it.
    // The holder count therefore stays at 1 throughout, and the list is never without a holder.
    client.schedulingthread_getClientStatus(data, moving);
    const auto& context = client.getWorkingContext();
    ASSERT_EQ(context.visiblerInfos.size(), 2u);
    ASSERT_EQ(context.visiblerInfoPointers.size(), 2u);
    const zqLoader::VisiblerInfo& info = context.visiblerInfos[0];
    EXPECT_EQ(info.visiblerIndex, 0u);
    // The pointers aim into the infos vector itself, so both must be refilled together: a
    // reallocation of the infos alone would leave the pointers dangling.
    EXPECT_EQ(context.visiblerInfoPointers[1], &context.visiblerInfos[1]);
    EXPECT_FLOAT_EQ(info.centre[0], 1.0f);
    EXPECT_FLOAT_EQ(info.centre[1], 2.0f);
    // Half of the squared diagonal, not the square of half the diagonal: the box is 2 x 4 x 4, so
    // 36 / 2 = 18, where the other reading would give 9. The root next to it is sqrt(18), about
    // 4.24.
    EXPECT_FLOAT_EQ(info.halfSquaredDiagonal, (4 + 16 + 16) * 0.5f);
    EXPECT_FLOAT_EQ(info.halfSquaredDiagonalRoot, std::sqrt(18.0f));
    EXPECT_EQ(info.firstKey, -1.0f);
    EXPECT_EQ(info.notOpaqueVisible, 1);
    EXPECT_EQ(context.visiblerStamp, first);
    EXPECT_EQ(visiblers.getHolderCount(first), 1u);  // now held by the working context
    // The next list: the working context gives the first stamp back at the status call.
    translator.editOffsets() = {0};
    // Setting a new list does not release the old one by itself. The working context keeps the
    // first stamp until the status call below replaces it.
    ASSERT_TRUE(visiblers.setVisiblers({kxBBox(0, 0, 0, 1, 1, 1)}, translator));
    client.schedulingthread_getClientStatus(data, moving);
    EXPECT_EQ(visiblers.getHolderCount(first), 0u);
    EXPECT_EQ(context.visiblerInfos.size(), 1u);
    EXPECT_TRUE(log.lines().empty());
    // An empty list is an error; the infos stay.
    visiblers.clear();
    // The failed update leaves the info of the previous list in place, so the size is still 1 and
    // later steps keep working on the last valid boxes.
    client.schedulingthread_getClientStatus(data, moving);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"CRITICAL:Error while loading visibler data"}));
    EXPECT_EQ(context.visiblerInfos.size(), 1u);
}

}  // namespace
