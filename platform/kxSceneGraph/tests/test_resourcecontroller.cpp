// The resource controller: scheduling thread, workers and the main-thread steps on CPU-only requests.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kxSceneGraph/kxResourceController.h"

namespace {

// Shared by the scheduling thread, the workers and the main thread, so lines is touched under the
// mutex alone. In the tests it is declared before the client and the controller, which hold or use
// references to it, and is therefore destroyed last.
struct Journal {
    std::mutex mutex;
    std::vector<std::string> lines;
    void add(const std::string& line) {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(line);
    }
    // Returns a copy and leaves the journal as it is: a later take() gives the same lines again
    // plus the new ones.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex);
        return lines;
    }
};

// Records its steps; a load (words[0] 1) or a delete (words[0] 0) of resource id. mainthread_execute
// answers false for its first `again` calls.
struct StepRequest : kx::kxRequestInterface {
    StepRequest(kx::kxResourceRequestClientInterface* requestClient, Journal& log, uint64_t id, bool load,
                int again)
        : kx::kxRequestInterface(requestClient, SchedulingPolicy{{load ? 1u : 0u, 1u}}),
          journal(log),
          up(load),
          calls(again) {
        resourceId = id;
    }
    std::string name() const { return (up ? "load " : "delete ") + std::to_string(resourceId); }
    void execute(kx::kxRC_WorkingThreadContext* context) override {
        journal.add("execute " + name() + (context != nullptr ? "" : " without context"));
    }
    // The resource ids are not compared, so 4 (same direction) or 1 (opposite direction) comes
    // back even for two different resources. A request of another type gives 8.
    int getRelationWith(const kx::kxRequestInterface* other) const override {
        const StepRequest* step = dynamic_cast<const StepRequest*>(other);
        if (step == nullptr) {
            return 8;
        }
        return step->up == up ? 4 : 1;
    }
    bool mainthread_execute() override {
        journal.add("main " + name());
        // The counter is tested before it is lowered. With again = 2 the calls see 2, 1 and 0 and
        // answer false, false, true, so the step runs three times; with again = 0 the first call
        // already answers true.
        return calls-- <= 0;
    }
    void onFinished(bool cancelled) override {
        journal.add((cancelled ? "cancelled " : "finished ") + name());
    }

    Journal& journal;
    bool up;
    int calls;
};

// Hands its prepared requests to the next build; takes the first one of its own from the lists.
struct StepClient : kx::kxResourceRequestClientInterface {
    explicit StepClient(Journal& log) : journal(log) {}
    // The main thread adds requests while the scheduling thread may be collecting them, hence the
    // lock. Until a build takes them, the requests belong to this client.
    void prepare(uint64_t id, bool load, int again = 0) {
        std::lock_guard<std::mutex> lock(mutex);
        prepared.push_back(new StepRequest(this, journal, id, load, again));
    }
    bool mainthread_retrieveData(kx::kxEngineInterface*) override {
        std::lock_guard<std::mutex> lock(mutex);
        return !prepared.empty();
    }
    void schedulingthread_buildRequests(std::vector<kx::kxRequestInterface*>& requests) override {
        std::lock_guard<std::mutex> lock(mutex);
        requests.insert(requests.end(), prepared.begin(), prepared.end());
        // Clearing under the same lock as the copy passes ownership on exactly once. Without it
        // the next build would hand out the same pointers again and the destructor would delete
        // them too.
        prepared.clear();
    }
    void schedulingthread_pickRequests(std::list<kx::kxRequestInterface*>& picked,
                                       kx::kxRC_RequestListTemplate& first,
                                       kx::kxRC_RequestListTemplate& second) override {
        // Searches first completely before second and takes at most one request per call, so
        // anything in first goes ahead of second.
        for (kx::kxRC_RequestListTemplate* list : {&first, &second}) {
            for (auto position = list->requests.begin(); position != list->requests.end(); ++position) {
                if ((*position)->client == this) {
                    // The pointer must be copied before remove(), which drops the list entry that
                    // position refers to. The return that follows keeps the loop from advancing
                    // that dead iterator.
                    picked.push_back(*position);
                    list->remove(position);
                    return;
                }
            }
        }
    }
    // Deletes the requests that no build has collected; those already handed over are no longer in
    // prepared.
    ~StepClient() override {
        for (kx::kxRequestInterface* request : prepared) {
            delete request;
        }
    }

    Journal& journal;
    std::mutex mutex;
    std::vector<kx::kxRequestInterface*> prepared;
};

// Main-thread updates until count requests finished (bounded).
int UpdateUntil(kx::kxResourceController& controller, int count) {
    int finished = 0;
    for (int i = 0; i < 200000 && finished < count; ++i) {
        finished += controller.mainthread_update(nullptr);
        std::this_thread::yield();
    }
    return finished;
}

// Index of the first equal line, or lines.size() if there is none. Comparing the result with
// lines.size() therefore tests presence (less) or absence (equal).
size_t Position(const std::vector<std::string>& lines, const std::string& line) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == line) {
            return i;
        }
    }
    return lines.size();
}

}  // namespace

TEST(ResourceController, StepsRunInOrderOnTheirThreads) {
    Journal journal;
    StepClient client(journal);
    kx::kxResourceController controller;
    ASSERT_TRUE(controller.startProcessing({&client}, 3));
    // A second start while processing is refused.
    EXPECT_FALSE(controller.startProcessing({&client}));
    client.prepare(1, true, 2);  // an upload of three chunks
    client.prepare(2, true);
    client.prepare(3, false);
    EXPECT_EQ(UpdateUntil(controller, 3), 3);
    EXPECT_EQ(controller.getPendingRequestCount(), 0u);
    const std::vector<std::string> lines = journal.take();
    // Deletes are picked first; the GPU steps follow the pick order, the chunked load holding the
    // later one behind it.
    std::vector<std::string> main;
    for (const std::string& line : lines) {
        // 5 and 9 are the lengths of the two prefixes. The "execute" lines are left out because
        // three workers write them in no fixed order; the main-thread lines do have one.
        if (line.compare(0, 5, "main ") == 0 || line.compare(0, 9, "finished ") == 0) {
            main.push_back(line);
        }
    }
    EXPECT_EQ(main,
              (std::vector<std::string>{"main delete 3", "finished delete 3", "main load 1", "main load 1",
                                        "main load 1", "finished load 1", "main load 2", "finished load 2"}));
    for (const char* name : {"load 1", "load 2", "delete 3"}) {
        SCOPED_TRACE(name);
        const size_t executed = Position(lines, std::string("execute ") + name);
        // Must hold first: a missing line would have the position lines.size(), and the comparison
        // below would say nothing useful.
        ASSERT_LT(executed, lines.size());
        EXPECT_LT(executed, Position(lines, std::string("main ") + name));
    }
    controller.stopProcessing();
    EXPECT_FALSE(controller.isProcessing());
}

TEST(ResourceController, OppositeRequestsCancelAndStopCancelsTheRest) {
    Journal journal;
    StepClient client(journal);
    kx::kxResourceController controller;
    ASSERT_TRUE(controller.startProcessing({&client}, 1));
    // Built in one pass: the delete meets the load still listed, and both go.
    client.prepare(5, true);
    client.prepare(5, false);
    // The loop below makes at most 200000 updates, so a million refusals keep this request pending
    // until the stop.
    client.prepare(6, true, 1000000);  // never finishes on its own
    for (int i = 0; i < 200000; ++i) {
        controller.mainthread_update(nullptr);
        const std::vector<std::string> lines = journal.take();
        // Waits for both events, as the cancelling of 5 and the first main-thread step of 6 come
        // from different requests.
        if (Position(lines, "cancelled delete 5") < lines.size() &&
            Position(lines, "main load 6") < lines.size()) {
            break;
        }
        std::this_thread::yield();
    }
    std::vector<std::string> lines = journal.take();
    EXPECT_LT(Position(lines, "cancelled load 5"), lines.size());
    EXPECT_LT(Position(lines, "cancelled delete 5"), lines.size());
    // Absent: the load was cancelled before it got to the main thread.
    EXPECT_EQ(Position(lines, "main load 5"), lines.size());
    EXPECT_EQ(controller.getPendingRequestCount(), 1u);
    controller.stopProcessing();
    // Taken again, since the earlier copy lacks what stopProcessing() added.
    lines = journal.take();
    EXPECT_EQ(lines.back(), "cancelled load 6");
    EXPECT_EQ(controller.getPendingRequestCount(), 0u);
    controller.stopProcessing();  // twice: nothing
}

TEST(ResourceController, RequestListIndex) {
    Journal journal;
    kx::kxRC_RequestListTemplate list;
    // No controller takes part here, so the test itself owns whatever it removes from the list.
    StepRequest* a = new StepRequest(nullptr, journal, 7, true, 0);
    StepRequest* b = new StepRequest(nullptr, journal, 7, true, 0);
    StepRequest* c = new StepRequest(nullptr, journal, 8, false, 0);
    list.append(a);
    list.append(b);
    list.append(c);
    EXPECT_EQ(list.index.at(7).size(), 2u);
    // Lives on the stack and is never appended; it serves as the search key.
    StepRequest opposite(nullptr, journal, 7, false, 0);
    // Both loads of 7 are opposite to this delete; the one listed first is found.
    EXPECT_EQ(list.findOpposite(&opposite), list.requests.begin());
    // c is the single request for resource 8, and it is not its own opposite.
    EXPECT_EQ(list.findOpposite(c), list.requests.end());
    // remove() takes the request out of the list and the index without deleting it, so the delete
    // below is needed.
    list.remove(list.requests.begin());
    delete a;
    EXPECT_EQ(list.index.at(7).size(), 1u);
    list.remove(list.requests.begin());
    delete b;
    // The entry for an id goes away with its last request; no empty one stays behind.
    EXPECT_EQ(list.index.count(7), 0u);
    EXPECT_EQ(list.requests.size(), 1u);  // c is deleted with the list
}

namespace {

// Journals the status and update hooks too.
struct HookClient : StepClient {
    using StepClient::StepClient;
    void schedulingthread_getClientStatus(bool& workPending, bool& second) override {
        workPending = false;
        second = false;
        std::lock_guard<std::mutex> lock(mutex);
        // Logged only while requests wait, so passes without work do not fill the journal.
        if (!prepared.empty()) journal.add("status");
    }
    void schedulingthread_updateRequest(kx::kxRequestInterface* request) const override {
        // The cast relies on prepare() creating nothing but StepRequest objects for this client.
        journal.add("update " + static_cast<StepRequest*>(request)->name());
    }
};

// Makes deletion visible: the referenced counter holds the number of live objects, and must
// outlive them.
struct CountedData : kx::kxRC_WorkingThreadContext::ThreadData {
    explicit CountedData(int& live) : count(live) { ++count; }
    ~CountedData() override { --count; }
    int& count;
};

}  // namespace

TEST(ResourceController, StatusBeforeBuildAndAnUpdatePerKeptRequest) {
    Journal journal;
    HookClient client(journal);
    kx::kxResourceController controller;
    ASSERT_TRUE(controller.startProcessing({&client}, 1));
    // Built in one pass: the second load of 9 finds the first listed (relation 4) and is dropped.
    client.prepare(9, true);
    client.prepare(9, true);
    client.prepare(10, false);
    // The kept load 9 and delete 10 finish; the duplicate load shows up as cancelled instead.
    EXPECT_EQ(UpdateUntil(controller, 2), 2);
    controller.stopProcessing();
    const std::vector<std::string> lines = journal.take();
    EXPECT_EQ(Position(lines, "status"), 0u);
    EXPECT_LT(Position(lines, "update load 9"), Position(lines, "execute load 9"));
    EXPECT_LT(Position(lines, "update delete 10"), lines.size());
    EXPECT_LT(Position(lines, "cancelled load 9"), lines.size());
    // Position() finds just the first match, so lines are counted to show that the dropped
    // duplicate got neither an update nor a main-thread step.
    size_t updates = 0, mains = 0;
    for (const std::string& line : lines) {
        updates += line == "update load 9" ? 1 : 0;
        mains += line == "main load 9" ? 1 : 0;
    }
    EXPECT_EQ(updates, 1u);
    EXPECT_EQ(mains, 1u);
}

TEST(ResourceController, WorkerContextKeepsThreadDataByName) {
    int live = 0;
    {
        kx::kxRC_WorkingThreadContext context(4);
        EXPECT_EQ(context.getThreadData("a"), nullptr);
        auto* first = new CountedData(live);
        context.setThreadData("a", first);
        EXPECT_EQ(context.getThreadData("a"), first);
        EXPECT_EQ(context.getThreadData("b"), nullptr);
        context.setThreadData("a", new CountedData(live));  // the former one is deleted
        EXPECT_EQ(live, 1);
        context.setThreadData("b", new CountedData(live));
        EXPECT_EQ(live, 2);
        // Setting null deletes the stored object and empties the name: live goes from 2 to 1.
        context.setThreadData("b", nullptr);
        EXPECT_EQ(live, 1);
        EXPECT_EQ(context.getThreadData("b"), nullptr);
    }
    EXPECT_EQ(live, 0);  // the context deletes what it holds
}
