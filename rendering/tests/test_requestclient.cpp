// The GPU request client on fake resources: builds against the memory budget, picks, the memory
// check and the main-thread collection.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxRenderableSpatial.h"
#include "kxSceneGraph/kxResourceController.h"
#include "kxSceneGraph/kxScene.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "rendering/kxCoreResourceRequestClient.h"

namespace {

constexpr int64_t MiB = int64_t(1) << 20;
int64_t gNow = 0;               // the fake clock
int64_t gClockStep = 0;         // added at every read
int64_t gRegistrationCost = 0;  // added by every handler creation (a slow registration)
int64_t FakeClock() {
    const int64_t now = gNow;
    gNow += gClockStep;
    return now;
}
int64_t NoClock() { return std::numeric_limits<int64_t>::min(); }

struct FakeHandler : kx::kxDynamicLoadingResourceHandler {
    static const kx::kxRtti TYPE;
    const kx::kxRtti& GetType() const override { return TYPE; }
};
const kx::kxRtti FakeHandler::TYPE("test.FakeHandler", &kx::kxDynamicLoadingResourceHandler::TYPE);

// A resource of a given GPU size whose GPU data is a flag.
struct FakeResource : kx::kxDynamicLoadingResource {
    explicit FakeResource(int64_t bytes) : size(bytes) {}
    const kx::kxRtti& getResourceHandlerType() const override { return FakeHandler::TYPE; }
    kx::kxDynamicLoadingResourceHandler* createHandler() const override {
        gNow += gRegistrationCost;
        FakeHandler* handler = new FakeHandler();
        fillHandler(*handler, size);
        return handler;
    }
    uint64_t getResourceType() const override { return uint64_t(1) << 5; }
    uint32_t getGPUMemorySize() const override { return uint32_t(size); }
    bool hasGPUData() const override { return onGPU; }
    int64_t size;
    bool onGPU = false;
};

// Load (up) and delete (!up) requests that set the flag.
template <bool up>
struct FakeRequest : kx::kxRequestInterfaceForDynamicResource {
    FakeRequest(uint64_t id, kx::kxResourceRequestClientInterface* requestClient)
        : kx::kxRequestInterfaceForDynamicResource(requestClient, SchedulingPolicy{{0, 1}}) {
        resourceId = id;
    }
    int getRelationWith(const kx::kxRequestInterface* other) const override {
        if (dynamic_cast<const FakeRequest<up>*>(other) != nullptr) {
            return 4;
        }
        return dynamic_cast<const FakeRequest<!up>*>(other) != nullptr ? 1 : 8;
    }
    bool mainthread_execute() override { return processResource(findResource(), false, false); }
    bool processResource(kx::kxDynamicLoadingResource* resource, bool, bool) override {
        if (FakeResource* fake = dynamic_cast<FakeResource*>(resource)) {
            fake->onGPU = up;
        }
        return true;
    }
    kx::kxDynamicLoadingResourceHandler::ReturnCode getReturnCode() const override { return {}; }
};

template <bool up>
kx::kxRequestInterfaceForDynamicResource* FromId(uint64_t id, kx::kxResourceRequestClientInterface* client,
                                                 const kx::kxDynamicLoadingResourceHandler*) {
    return new FakeRequest<up>(id, client);
}
template <bool up>
kx::kxRequestInterfaceForDynamicResource* FromResource(kx::kxDynamicLoadingResource* resource,
                                                       kx::kxResourceRequestClientInterface* client) {
    return new FakeRequest<up>(resource->getResourceId(), client);
}

using Requests = std::vector<std::unique_ptr<kx::kxRequestInterface>>;

class RequestClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        kx::kxDynamicLoadingResource::RegisterGPURequestBuilder(
            FakeHandler::TYPE, &FromId<true>, &FromId<false>, &FromResource<true>, &FromResource<false>);
        gNow = 0;
        gClockStep = 0;
        gRegistrationCost = 0;
        client.setTimeBase(&FakeClock);
        client.addVisibleSetProducer(&producer);
        engine.setScene(scene);
    }

    FakeResource* resource(int64_t bytes) {
        resources.emplace_back(new FakeResource(bytes));
        return resources.back().get();
    }
    // A spatial drawing from the given resources, with the next identifier.
    kx::kxRenderableSpatial* spatial(std::vector<kx::kxDynamicLoadingResource*> used) {
        kx::kxPointer<kx::kxRenderableSpatial> item(new kx::kxRenderableSpatial());
        item->renderableId = 1000 + spatials.size();
        item->resourceList = used;
        spatials.push_back(item);
        return item.get();
    }
    void show(std::vector<kx::kxRenderableSpatial*> visible) { producer.visibleSet = visible; }
    // One collection and one build; the built requests.
    Requests frame(uint32_t changes = 0x4) {
        scene->changeFlags = changes;
        client.mainthread_retrieveData(&engine);
        std::vector<kx::kxRequestInterface*> built;
        client.schedulingthread_buildRequests(built);
        return Requests(built.begin(), built.end());
    }
    // Runs the GPU part of requests.
    static void run(const Requests& requests) {
        for (const auto& request : requests) {
            request->mainthread_execute();
        }
    }
    static int count(const Requests& requests, bool loads) {
        return int(std::count_if(requests.begin(), requests.end(), [loads](const auto& request) {
            return (dynamic_cast<FakeRequest<true>*>(request.get()) != nullptr) == loads;
        }));
    }

    std::vector<std::unique_ptr<FakeResource>> resources;
    std::vector<kx::kxPointer<kx::kxRenderableSpatial>> spatials;
    kx::kxPointer<kx::kxScene> scene{new kx::kxScene()};
    kx::kxEngineInterface engine;
    kx::kxVisibleSetProducer producer;
    kx::kxCoreResourceRequestClient client{false};
};

}  // namespace

TEST_F(RequestClientTest, BuildsFollowTheBudget) {
    EXPECT_EQ(client.getMemoryBudget(), 2097152000);
    FakeResource* a = resource(500 * MiB);
    FakeResource* b = resource(500 * MiB);
    kx::kxRenderableSpatial* s1 = spatial({a, b});
    kx::kxRenderableSpatial* s2 = spatial({b});  // b seen twice: charged and loaded once
    show({s1, s2});
    Requests built = frame();
    EXPECT_EQ(count(built, true), 2);
    EXPECT_EQ(count(built, false), 0);
    EXPECT_EQ(built[0]->schedulingWords.words[0], 1u);
    EXPECT_EQ(built[0]->schedulingWords.words[1], 1u);
    EXPECT_EQ(client.getMemoryInUse(), 1000 * MiB);
    run(built);
    EXPECT_TRUE(a->onGPU && b->onGPU);
    EXPECT_TRUE(frame().empty());  // resident and within the budget: nothing

    // Too large alone: never loaded, and every non-visible resident resource is evicted.
    FakeResource* huge = resource(3000 * MiB);
    show({spatial({huge})});
    built = frame();
    EXPECT_EQ(count(built, true), 0);
    EXPECT_EQ(count(built, false), 2);
    EXPECT_EQ(built[0]->schedulingWords.words[0], 0u);
    EXPECT_EQ(client.getMemoryInUse(), 0);
    run(built);
    EXPECT_FALSE(a->onGPU || b->onGPU || huge->onGPU);
    EXPECT_TRUE(frame().empty());

    // One that does not fit is skipped, a later smaller one is loaded.
    FakeResource* c = resource(1500 * MiB);
    FakeResource* d = resource(1000 * MiB);
    FakeResource* e = resource(400 * MiB);
    show({spatial({c, d, e})});
    built = frame();
    ASSERT_EQ(count(built, true), 2);
    EXPECT_EQ(built[0]->resourceId, c->getResourceId());
    EXPECT_EQ(built[1]->resourceId, e->getResourceId());
    EXPECT_EQ(client.getMemoryInUse(), 1900 * MiB);

    // A touched entry (deletable clear) is not evicted.
    kx::kxSharedInfos& infos = client.resourceEntries.at(c->getResourceId()).infos;
    infos.flags = uint16_t(infos.flags & ~kx::kxSharedInfos::FLAG_DELETABLE);
    std::vector<kx::kxRequestInterface*> none;
    EXPECT_FALSE(client.addDeleteRequest({&infos, c->getResourceId()}, none));
    EXPECT_TRUE(none.empty());
    infos.flags |= kx::kxSharedInfos::FLAG_DELETABLE;
}

TEST_F(RequestClientTest, MemoryCheckLines) {
    kxtest::LogCapture log;
    kx::kxLog::msInstance->setEnabled(kx::kxLogDebug, true);
    EXPECT_TRUE(client.checkMemory());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "DEBUG:Memory :0 / 2000");

    FakeResource* a = resource(3 * MiB);
    show({spatial({a})});
    Requests built = frame();
    log.clear();
    EXPECT_FALSE(client.checkMemory());  // load built, not run yet
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"DEBUG:One handler resident state mismatch with its resource",
                                        "DEBUG:Memory calculation is innacurate", "DEBUG:Memory :0 / 2000"}));
    run(built);
    log.clear();
    EXPECT_TRUE(client.checkMemory());
    EXPECT_EQ(log.lines(), std::vector<std::string>{"DEBUG:Memory :3 / 2000"});

    a->size = 5 * MiB;  // the handler still says 3
    client.resourceEntries.begin()->second.infos.flags &= uint16_t(~kx::kxSharedInfos::FLAG_DELETABLE);
    log.clear();
    EXPECT_FALSE(client.checkMemory());
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"DEBUG:One handler has its size mismatch with its resource",
                                        "DEBUG:One handler is not deletable",
                                        "DEBUG:Memory calculation is innacurate", "DEBUG:Memory :5 / 2000"}));
    // Without DEBUG lines the answer is the same.
    kx::kxLog::msInstance->setEnabled(kx::kxLogDebug, false);
    log.clear();
    EXPECT_FALSE(client.checkMemory());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(RequestClientTest, CollectionSkipsAndGathers) {
    kx::kxRenderableSpatial* s = spatial({resource(MiB)});
    show({s});
    // The first collection of an empty client gathers without change bits.
    scene->changeFlags = 0;
    EXPECT_TRUE(client.mainthread_retrieveData(&engine));
    EXPECT_EQ(s->resourceClientMark, 1);
    EXPECT_EQ(client.visibleIds, std::vector<uint64_t>{s->renderableId});
    // Not built yet: skipped.
    EXPECT_FALSE(client.mainthread_retrieveData(&engine));
    std::vector<kx::kxRequestInterface*> built;
    client.schedulingthread_buildRequests(built);
    Requests owned(built.begin(), built.end());
    // Registered and no change bit of 0x105C: nothing.
    scene->changeFlags = 0x2;
    EXPECT_FALSE(client.mainthread_retrieveData(&engine));
    // A held mutex skips the frame; its change bits act at the next one.
    scene->changeFlags = 0x1000;
    client.mutex.lock();
    EXPECT_FALSE(client.mainthread_retrieveData(&engine));
    client.mutex.unlock();
    scene->changeFlags = 0;
    EXPECT_TRUE(client.mainthread_retrieveData(&engine));
    EXPECT_EQ(client.pendingChangeFlags, 0u);
    EXPECT_EQ(client.status & kx::kxCoreResourceRequestInterface::STATUS_WORK_PENDING, 2);
}

TEST_F(RequestClientTest, SlowRegistrationsStopPastTheTimeLimit) {
    struct Case {
        const char* what;
        int64_t (*clock)();
        int64_t step;  // per clock read
        int64_t cost;  // per registration
        size_t recorded;
    };
    const Case cases[] = {
        // The first 100 are registered whatever the time.
        {"slow registrations", &FakeClock, 0, 1, 100},
        // The clock is read only from the hundredth registration on: spatial 101 + k reads k ms.
        {"slow clock", &FakeClock, 1, 0, 114},
        {"no time base", &NoClock, 0, 0, 100},
        {"fast", &FakeClock, 0, 0, 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        kx::kxCoreResourceRequestClient fresh(false);
        kx::kxVisibleSetProducer first;
        kx::kxVisibleSetProducer second;
        fresh.addVisibleSetProducer(&first);
        fresh.addVisibleSetProducer(&second);
        fresh.setTimeBase(c.clock);
        gNow = 0;
        gClockStep = c.step;
        gRegistrationCost = c.cost;
        spatials.clear();
        for (int i = 0; i < 250; ++i) {
            (i < 200 ? first : second).visibleSet.push_back(spatial({resource(1)}));
        }
        EXPECT_TRUE(fresh.mainthread_retrieveData(&engine));
        ASSERT_EQ(fresh.visibleIds.size(), 250u);
        ASSERT_EQ(fresh.visibleGroups.size(), 2u);
        EXPECT_EQ(fresh.visibleGroups[0].count, 200u);
        EXPECT_EQ(fresh.visibleGroups[1].count, 50u);
        const size_t recorded = size_t(std::count_if(fresh.visibleIds.begin(), fresh.visibleIds.end(),
                                                     [](uint64_t id) { return id != 0; }));
        EXPECT_EQ(recorded, c.recorded);
        EXPECT_EQ(fresh.spatialEntries.size(), c.recorded);
        // The ids recorded stay inside their producer's group.
        EXPECT_EQ(fresh.visibleIds[c.recorded - 1] != 0, true);
        EXPECT_EQ(fresh.visibleIds[199] != 0, c.recorded >= 200);
        EXPECT_EQ(fresh.visibleIds[200] != 0, c.recorded > 200);
        fresh.visibleIds.clear();
        fresh.visibleGroups.clear();
        for (auto& item : spatials) {
            item->resourceClientMark = 0;
        }
    }
}

TEST_F(RequestClientTest, PurgeDropsReleasedSpatialsAndClearEmptiesProducers) {
    FakeResource* shared = resource(2 * MiB);
    FakeResource* own = resource(3 * MiB);
    kx::kxRenderableSpatial* keeper = spatial({shared});
    kx::kxRenderableSpatial* leaver = spatial({shared, own});
    show({keeper, leaver});
    run(frame());
    EXPECT_TRUE(shared->onGPU && own->onGPU);
    EXPECT_EQ(client.getMemoryInUse(), 5 * MiB);

    // The scene lets go of the second spatial: the client's reference is the last.
    show({keeper});
    spatials.pop_back();
    ASSERT_EQ(leaver->GetReferences(), 1);
    Requests built = frame(0x40);
    EXPECT_EQ(client.spatialEntries.size(), 1u);
    EXPECT_EQ(client.resourceEntries.size(), 1u);  // the shared one stays
    EXPECT_FALSE(own->onGPU);                      // released on the spot
    EXPECT_TRUE(shared->onGPU);
    EXPECT_EQ(client.getMemoryInUse(), 2 * MiB);
    EXPECT_TRUE(client.checkMemory());

    // A clear request with the purge bit empties every producer and gathers nothing.
    client.clearResourceRequestClient();
    scene->changeFlags = 0x40;
    EXPECT_FALSE(client.mainthread_retrieveData(&engine));
    EXPECT_TRUE(producer.visibleSet.empty());
    EXPECT_TRUE(client.visibleIds.empty());
}

// A build that finds the entries as the previous build left them flattens them and walks the copy;
// every registration, re-registration with other resources and purge must show in the next build,
// including changes that keep both counts. Each step is followed by a frame without changes (it
// builds nothing and flattens), so that each next step first meets a flattened copy.
TEST_F(RequestClientTest, BuildsFollowEveryChangeOfTheEntries) {
    FakeResource* a = resource(100 * MiB);
    FakeResource* b = resource(200 * MiB);
    FakeResource* c = resource(300 * MiB);
    FakeResource* huge = resource(1800 * MiB);
    FakeResource* d = resource(50 * MiB);
    kx::kxRenderableSpatial* s0 = spatial({d});  // the lowest identifier, shown last
    kx::kxRenderableSpatial* s1 = spatial({a});
    kx::kxRenderableSpatial* s2 = spatial({b});
    kx::kxRenderableSpatial* s3 = spatial({b, a});
    kx::kxRenderableSpatial* s4 = spatial({huge});  // identifiers come from the count: made up front
    struct Step {
        const char* what;
        std::function<void()> change;
        uint32_t changeFlags;
        std::vector<std::pair<bool, FakeResource*>> expected;  // (load, resource) in build order
    };
    const Step steps[] = {
        {"first registrations",
         [&] {
             show({s1, s2});
         },
         0x4,
         {{true, a}, {true, b}}},
        // a is dropped and c takes its place: the same number of spatials and resources.
        {"re-registration with another resource",
         [&] {
             s1->resourceClientMark = 0;
             s1->resourceList = {c};
         },
         0x4,
         {{true, c}}},
        {"a new spatial on an old and a dropped resource, visible first",
         [&] {
             show({s3, s2, s1});
         },
         0x4,
         {{true, a}}},
        {"purge of a spatial whose resources stay",
         [&] {
             show({s3, s1});
             spatials.erase(std::find_if(spatials.begin(), spatials.end(),
                                         [&](const auto& item) { return item.get() == s2; }));
         },
         0x40,
         {}},
        // 600 MiB resident + 1800: a (100), b (200) and c (300) go, in identifier order.
        {"over the budget: deletes in identifier order",
         [&] { show({s4}); },
         0x4,
         {{false, a}, {false, b}, {false, c}, {true, huge}}},
        // No entry comes or goes: only s4's identifiers change.
        {"a list gains a registered resource",
         [&] {
             s4->resourceClientMark = 0;
             s4->resourceList = {huge, a};
         },
         0x4,
         {{true, a}}},
        // Entries unchanged: the flattened copy. 1900 resident + b and c: huge goes.
        {"another visible set of registered spatials",
         [&] {
             show({s3, s1});
         },
         0x4,
         {{false, huge}, {true, b}, {true, c}}},
        // Merged in before every registered spatial.
        {"a newcomer whose identifier comes first",
         [&] {
             show({s3, s0, s1});
         },
         0x4,
         {{true, d}}},
    };
    const auto kinds = [](const Requests& built) {
        std::vector<std::pair<bool, uint64_t>> got;
        for (const auto& request : built) {
            got.emplace_back(dynamic_cast<FakeRequest<true>*>(request.get()) != nullptr, request->resourceId);
        }
        return got;
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        const Requests built = frame(step.changeFlags);
        std::vector<std::pair<bool, uint64_t>> expected;
        for (const auto& entry : step.expected) {
            expected.emplace_back(entry.first, entry.second->getResourceId());
        }
        EXPECT_EQ(kinds(built), expected);
        run(built);
        EXPECT_TRUE(client.checkMemory());
        EXPECT_EQ(kinds(frame()), (std::vector<std::pair<bool, uint64_t>>{}));
    }
    EXPECT_EQ(client.resourceEntries.count(a->getResourceId()), 1u);
    EXPECT_EQ(client.spatialEntries.size(), 4u);  // s0, s1, s3, s4
}

TEST_F(RequestClientTest, PickMovesOneRequestOfItsOwn) {
    kx::kxCoreResourceRequestClient other(false);
    kx::kxRC_RequestListTemplate first;
    kx::kxRC_RequestListTemplate second;
    first.append(new FakeRequest<true>(1, &other));
    second.append(new FakeRequest<true>(2, &other));
    std::list<kx::kxRequestInterface*> picked;
    client.schedulingthread_pickRequests(picked, first, second);
    EXPECT_TRUE(picked.empty());
    EXPECT_EQ(first.requests.size(), 1u);
    EXPECT_EQ(second.requests.size(), 1u);

    second.append(new FakeRequest<true>(3, &client));
    second.append(new FakeRequest<true>(3, &client));
    first.append(new FakeRequest<false>(4, &client));
    client.schedulingthread_pickRequests(picked, first, second);
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(picked.front()->resourceId, 4u);  // the first list first
    EXPECT_EQ(first.index.count(4), 0u);        // its index node went with it
    client.schedulingthread_pickRequests(picked, first, second);
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(picked.back()->resourceId, 3u);
    EXPECT_EQ(second.index.at(3).size(), 1u);
    for (kx::kxRequestInterface* request : picked) {
        delete request;
    }
}
