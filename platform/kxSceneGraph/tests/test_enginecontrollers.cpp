// The engine's controllers and frame policy, and the resource controller driven by an engine as one
// of them: its loading threads changed while it runs, pause (and the wait for a running request), the
// per-update finalisation budget.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxResourceController.h"

namespace {

// An engine that can draw: a scene, a camera node and a pipeline.
struct ReadyEngine : kx::kxEngineInterface {
    ReadyEngine() {
        setScene(new kx::kxScene());
        setCameraNode(new kx::kxCameraNode(new kx::kxCamera()));
        newPipeline();
    }
    void privateDraw() override { ++drawn; }
    int drawn = 0;
};

struct Recorder : kx::kxGenericControllerInterface {
    Recorder(std::vector<std::string>& log, const std::string& tag, int value) : journal(log), name(tag) {
        setControllerValue(value);
    }
    void updateController(void* context) override {
        journal.push_back("update " + name);
        contexts.push_back(context);
    }
    void beforeDraw(void*) override { journal.push_back("before " + name); }
    void clearController() override {}
    std::vector<std::string>& journal;
    std::string name;
    std::vector<void*> contexts;
};

TEST(EngineControllers, OrderByValueThenInstallationAndBeforeDrawOnlyForDrawnFrames) {
    std::vector<std::string> log;
    ReadyEngine engine;
    Recorder last(log, "last", kx::kxGenericControllerInterface::kDefaultControllerValue);
    Recorder kernel(log, "kernel", 100);
    Recorder loader(log, "loader", 80);
    Recorder second(log, "second", 100);
    EXPECT_EQ(last.getControllerValue(), 2147483647);
    for (Recorder* controller : {&last, &kernel, &loader, &second, &kernel})
        engine.installController(controller);
    ASSERT_EQ(engine.getControllers().size(), 4u);
    EXPECT_TRUE(engine.updateEngine());
    EXPECT_EQ(log,
              (std::vector<std::string>{"update loader", "update kernel", "update second", "update last",
                                        "before loader", "before kernel", "before second", "before last"}));
    EXPECT_EQ(loader.contexts, std::vector<void*>{nullptr});
    EXPECT_TRUE(engine.removeController(&second));
    EXPECT_FALSE(engine.removeController(&second));
    EXPECT_FALSE(engine.hasController(&second));
    // Draw only on change: nothing changed, so the controllers run and the last draw is recycled.
    engine.setNbDrawAfterLastChange(0);
    log.clear();
    EXPECT_FALSE(engine.updateEngine());
    EXPECT_TRUE(engine.hasRecycledLastDraw());
    EXPECT_EQ(log, (std::vector<std::string>{"update loader", "update kernel", "update last"}));
    EXPECT_EQ(engine.drawn, 1);
    // A redraw request, then a scene change, each draw one frame.
    engine.requestRedraw();
    EXPECT_TRUE(engine.updateEngine());
    EXPECT_FALSE(engine.hasRecycledLastDraw());
    EXPECT_FALSE(engine.updateEngine());
    engine.getScene()->raiseUpdateFlags(1);
    EXPECT_TRUE(engine.updateEngine());
    EXPECT_FALSE(engine.updateEngine());
    EXPECT_EQ(engine.drawn, 3);
    // Two more draws after each change.
    engine.setNbDrawAfterLastChange(2);
    engine.requestRedraw();
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(engine.updateEngine()) << i;
    EXPECT_FALSE(engine.updateEngine());
    // Only once the previous frame was consumed.
    engine.setNbDrawAfterLastChange(-1);
    engine.setComputeFrameOnlyIfPreviousWasConsumed(true);
    EXPECT_TRUE(engine.updateEngine());
    EXPECT_FALSE(engine.updateEngine());
    EXPECT_TRUE(engine.hasRecycledLastDraw());
    engine.setFrameConsumed();
    EXPECT_TRUE(engine.updateEngine());
}

TEST(EngineControllers, VisibleSetProducersAreClearedWithTheirSets) {
    kx::kxEngineInterface engine;
    kx::kxVisibleSetProducer producer;
    producer.visibleSet.push_back(nullptr);
    engine.addVisibleSetProducer(&producer);
    engine.addVisibleSetProducer(&producer);
    EXPECT_EQ(engine.getVisibleSetProducers().size(), 1u);
    engine.clearVisibleSetProducers(false);
    EXPECT_TRUE(engine.getVisibleSetProducers().empty());
    EXPECT_EQ(producer.visibleSet.size(), 1u);
    engine.addVisibleSetProducer(&producer);
    engine.clearVisibleSetProducers(true);
    EXPECT_TRUE(producer.visibleSet.empty());
}

// A request whose CPU step notes its worker and, when it waits, stays at the gate until it opens; its
// GPU step takes `mainMs`.
struct Gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open = false;
    int inside = 0;
    std::set<int> workers;
    std::atomic<int> finished{0};
    std::atomic<int> executed{0};
};

struct GatedRequest : kx::kxRequestInterface {
    GatedRequest(kx::kxResourceRequestClientInterface* requestClient, Gate& g, uint64_t id, int mainMs,
                 bool atGate)
        : kx::kxRequestInterface(requestClient, SchedulingPolicy{{1u, 1u}}),
          gate(g),
          sleepMs(mainMs),
          waits(atGate) {
        resourceId = id;
    }
    void execute(kx::kxRC_WorkingThreadContext* context) override {
        ++gate.executed;
        std::unique_lock<std::mutex> lock(gate.mutex);
        ++gate.inside;
        gate.workers.insert(context != nullptr ? context->workerIndex : -1);
        gate.changed.notify_all();
        if (waits) gate.changed.wait(lock, [this] { return gate.open; });
        --gate.inside;
    }
    bool mainthread_execute() override {
        if (sleepMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
        return true;
    }
    void onFinished(bool) override { ++gate.finished; }
    Gate& gate;
    int sleepMs;
    bool waits;
};

struct GatedClient : kx::kxResourceRequestClientInterface {
    explicit GatedClient(Gate& g) : gate(g) {}
    void prepare(uint64_t id, int mainMs = 0, bool waits = true) {
        std::lock_guard<std::mutex> lock(mutex);
        prepared.push_back(new GatedRequest(this, gate, id, mainMs, waits));
    }
    bool mainthread_retrieveData(kx::kxEngineInterface*) override {
        std::lock_guard<std::mutex> lock(mutex);
        return !prepared.empty();
    }
    void schedulingthread_buildRequests(std::vector<kx::kxRequestInterface*>& requests) override {
        std::lock_guard<std::mutex> lock(mutex);
        requests.insert(requests.end(), prepared.begin(), prepared.end());
        prepared.clear();
    }
    void schedulingthread_pickRequests(std::list<kx::kxRequestInterface*>& picked,
                                       kx::kxRC_RequestListTemplate& first,
                                       kx::kxRC_RequestListTemplate& second) override {
        for (kx::kxRC_RequestListTemplate* list : {&first, &second}) {
            if (!list->requests.empty()) {
                picked.push_back(list->requests.front());
                list->remove(list->requests.begin());
                return;
            }
        }
    }
    void clearResourceRequestClient() override { ++clears; }
    ~GatedClient() override {
        for (kx::kxRequestInterface* request : prepared) delete request;
    }
    Gate& gate;
    std::mutex mutex;
    std::vector<kx::kxRequestInterface*> prepared;
    int clears = 0;
};

// Engine updates until done() holds (bounded); the updates run the controller's main-thread step.
template <typename Done>
bool UpdateEngineUntil(kx::kxEngineInterface& engine, Done done) {
    for (int i = 0; i < 20000 && !done(); ++i) {
        engine.updateEngine();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return done();
}

TEST(EngineControllers, ResourceControllerThreadsPauseAndFinalisationBudget) {
    Gate gate;
    GatedClient client(gate);
    ReadyEngine engine;
    kx::kxResourceController controller(&engine, 1);
    controller.setControllerValue(80);
    EXPECT_EQ(controller.getLoadingThreadCount(), 1);
    engine.installController(&controller);
    ASSERT_TRUE(controller.startProcessing({&client}));
    // Three workers at once: three requests wait at the gate together, each on its own worker.
    controller.setLoadingThreadCount(3);
    EXPECT_EQ(controller.getLoadingThreadCount(), 3);
    for (uint64_t id = 1; id <= 3; ++id) client.prepare(id);
    ASSERT_TRUE(UpdateEngineUntil(engine, [&] {
        std::lock_guard<std::mutex> lock(gate.mutex);
        return gate.inside == 3;
    }));
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        EXPECT_EQ(gate.workers, (std::set<int>{0, 1, 2}));
        gate.open = true;
    }
    gate.changed.notify_all();
    ASSERT_TRUE(UpdateEngineUntil(engine, [&] { return gate.finished == 3; }));
    // Back to one worker: the others leave once idle, every later request runs on worker 0.
    controller.setLoadingThreadCount(1);
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.workers.clear();
    }
    for (uint64_t id = 4; id <= 6; ++id) client.prepare(id);
    ASSERT_TRUE(UpdateEngineUntil(engine, [&] { return gate.finished == 6; }));
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        EXPECT_EQ(gate.workers, std::set<int>{0});
    }
    // Paused: a new request is neither built nor executed until resume.
    controller.pause();
    EXPECT_TRUE(controller.isPaused());
    client.prepare(7);
    for (int i = 0; i < 50; ++i) engine.updateEngine();
    EXPECT_EQ(gate.executed, 6);
    controller.resume();
    ASSERT_TRUE(UpdateEngineUntil(engine, [&] { return gate.finished == 7; }));
    // A budget of 1 ms: a GPU step of 30 ms leaves the next executed request to the next update, so
    // no update finalises both 8 and 9. 10 comes once both have run their CPU step (the scheduler
    // may pick requests of one policy in any order) and waits at the gate: no update finalises it.
    engine.removeController(&controller);
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = false;
    }
    controller.setMaxFinalizeRequestDurationPerFrame(1);
    int finalised = 0;
    const auto update = [&] {
        const int count = controller.mainthread_update(&engine);
        EXPECT_LE(count, 1);
        finalised += count;
        return count;
    };
    client.prepare(8, 30, false);
    client.prepare(9, 30, false);
    update();  // the collection: the scheduler builds them
    for (int i = 0; i < 20000 && gate.executed < 9; ++i)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_EQ(gate.executed, 9);
    client.prepare(10, 0, true);
    update();
    {
        std::unique_lock<std::mutex> lock(gate.mutex);
        ASSERT_TRUE(gate.changed.wait_for(lock, std::chrono::seconds(10), [&] { return gate.inside == 1; }));
    }
    for (int i = 0; i < 20000 && finalised < 2; ++i) {
        if (update() == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_EQ(finalised, 2);
    EXPECT_EQ(update(), 0) << "10 waits at the gate";
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = true;
    }
    gate.changed.notify_all();
    for (int i = 0; i < 20000 && gate.finished < 10; ++i) {
        controller.mainthread_update(&engine);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_EQ(gate.finished, 10);
    // As a controller it clears its clients.
    controller.clearController();
    EXPECT_EQ(client.clears, 1);
    controller.endProcessing();
    EXPECT_FALSE(controller.isProcessing());
}

// pauseAndWait returns only once the request a worker executes has left its CPU step; nothing is
// built or executed then until resume.
TEST(EngineControllers, ResourceControllerPauseAndWaitLetsTheRunningRequestFinish) {
    Gate gate;
    GatedClient client(gate);
    ReadyEngine engine;
    kx::kxResourceController controller(&engine, 1);
    engine.installController(&controller);
    ASSERT_TRUE(controller.startProcessing({&client}));
    client.prepare(1);
    ASSERT_TRUE(UpdateEngineUntil(engine, [&] {
        std::lock_guard<std::mutex> lock(gate.mutex);
        return gate.inside == 1;
    }));
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        controller.pauseAndWait();
        returned = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(returned) << "the request is still in its CPU step";
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        gate.open = true;
    }
    gate.changed.notify_all();
    waiter.join();
    EXPECT_TRUE(returned);
    EXPECT_TRUE(controller.isPaused());
    {
        std::lock_guard<std::mutex> lock(gate.mutex);
        EXPECT_EQ(gate.inside, 0);
    }
    client.prepare(2, 0, false);
    for (int i = 0; i < 50; ++i) engine.updateEngine();
    EXPECT_EQ(gate.executed, 1);
    // Idle: it returns at once.
    controller.pauseAndWait();
    controller.resume();
    ASSERT_TRUE(UpdateEngineUntil(engine, [&] { return gate.finished == 2; }));
    engine.removeController(&controller);
    controller.endProcessing();
}

}  // namespace
