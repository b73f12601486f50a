#pragma once
// The request engine: visible-set producers, request lists and the controller that drives every
// request client.
//
// Threads: one scheduling thread asks each client to build requests and to pick requests from the
// two lists (deletes first, then loads); worker threads run the picked requests' CPU part (execute);
// the main (GL) thread calls mainthread_update once per engine update, which lets each client
// collect its data and then runs the GPU part (mainthread_execute) of the executed requests in the
// order they were picked. A GPU part that answers false (an upload with chunks left) is called
// again at the next update, and the requests picked after it wait behind it. Finished requests get
// onFinished(false) and are deleted.
//
// Each pass asks every client for its status (schedulingthread_getClientStatus), then for its new
// requests. Pending requests for one resource meet arriving ones (getRelationWith of the arriving
// request with each pending one of its client): when the opposite (relation 1) still waits in a
// list, both are dropped (onFinished(true), deleted); when the arriving one is the same as a pending
// one or was merged into it (relation 4), the arriving one is dropped. Relations 2 and 8 keep both.
// A request kept is handed to its client's schedulingthread_updateRequest before it is listed.
//
// Installed in an engine (kxEngineInterface::installController), the controller runs its
// mainthread_update at every engine update; its loading thread count can change while it runs
// (workers beyond the count leave once idle), and pause holds the scheduling thread and the workers
// until resume or stopProcessing.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kxSceneGraph/kxDynamicLoadingResource.h"
#include "kxSceneGraph/kxGenericControllerInterface.h"

namespace kx {

class kxEngineInterface;
class kxLODPolicy;

// A set of spatials seen in one view, and the mask of resource types the view needs.
class kxVisibleSetProducer {
public:
    virtual ~kxVisibleSetProducer();
    virtual const std::vector<kxRenderableSpatial*>& getVisibleSet() const { return visibleSet; }
    virtual std::vector<kxRenderableSpatial*>& editVisibleSet() { return visibleSet; }
    virtual uint32_t getResourceValidationMask() const { return validationMask; }

    std::vector<kxRenderableSpatial*> visibleSet;  // not owned: the scene holds the spatials
    uint32_t validationMask = 0xFFFFFFFFu;
    const kxLODPolicy* lodPolicy = nullptr;  // not owned; levels of detail of the producer's view
};

// What a worker thread passes to execute: its index and the data its requests keep between runs,
// by name. Belongs to one worker thread; destroyed (with its data) when the worker stops.
class kxRC_WorkingThreadContext {
public:
    // Base of what a request keeps in the context.
    class ThreadData {
    public:
        virtual ~ThreadData();
    };

    explicit kxRC_WorkingThreadContext(int index) : workerIndex(index) {}
    kxRC_WorkingThreadContext(const kxRC_WorkingThreadContext&) = delete;
    kxRC_WorkingThreadContext& operator=(const kxRC_WorkingThreadContext&) = delete;
    ~kxRC_WorkingThreadContext();

    // The data registered under name, or null.
    ThreadData* getThreadData(const std::string& name) const;
    // Takes data over under name (null removes it); data registered before under name is deleted.
    void setThreadData(const std::string& name, ThreadData* data);

    int workerIndex;

private:
    std::map<std::string, std::unique_ptr<ThreadData>> mThreadData;  // owned, by name
};

// Requests in arrival order, with an index from resource identifier to their positions.
class kxRC_RequestListTemplate {
public:
    using List = std::list<kxRequestInterface*>;

    kxRC_RequestListTemplate() = default;
    kxRC_RequestListTemplate(const kxRC_RequestListTemplate&) = delete;
    kxRC_RequestListTemplate& operator=(const kxRC_RequestListTemplate&) = delete;
    // Deletes the requests still listed.
    ~kxRC_RequestListTemplate();

    void append(kxRequestInterface* request);
    // Removes the request at position from the list and the index; the request is not deleted.
    // The index node goes with its last position.
    void remove(List::iterator position);
    // First position of a request of request's client and resource whose relation with request
    // (request->getRelationWith(listed), asked once per listed request) has a bit of relationMask,
    // or end(); relation (may be null) receives it. Asking may merge request's content.
    List::iterator findRelated(const kxRequestInterface* request, int relationMask, int* relation = nullptr);
    // The first opposite (relation 1), or end().
    List::iterator findOpposite(const kxRequestInterface* request) {
        return findRelated(request, kxRequestInterface::RELATION_OPPOSITE);
    }

    List requests;
    std::map<uint64_t, std::vector<List::iterator>> index;
};

class kxResourceController : public kxGenericControllerInterface {
public:
    kxResourceController() = default;
    // engine: the engine whose updates drive mainthread_update once installed there (not owned, may
    // be null); loadingThreads (at least 1): the workers of the next startProcessing without count.
    kxResourceController(kxEngineInterface* engine, int loadingThreads);
    kxResourceController(const kxResourceController&) = delete;
    kxResourceController& operator=(const kxResourceController&) = delete;
    // Stops processing.
    ~kxResourceController() override;

    // Starts the scheduling thread and workerCount (at least 1) workers for clients, in order (not
    // owned; they must outlive stopProcessing). False when already started or a thread cannot start.
    bool startProcessing(const std::vector<kxResourceRequestClientInterface*>& clients, int workerCount);
    // The same with the loading thread count.
    bool startProcessing(const std::vector<kxResourceRequestClientInterface*>& clients) {
        return startProcessing(clients, getLoadingThreadCount());
    }
    // Stops the threads; requests not yet finished are cancelled (onFinished(true)) and deleted.
    // Main thread only.
    void stopProcessing();
    // stopProcessing.
    void endProcessing() { stopProcessing(); }
    bool isProcessing() const { return mRunning; }
    // Holds the scheduling passes and the workers (a request being executed finishes); resume lets
    // them go on.
    void pause();
    // pause, then waits until no scheduling pass and no request's CPU part is under way (the
    // clients' working data may then change on this thread until resume). Not from the request
    // engine's own threads.
    void pauseAndWait();
    void resume();
    bool isPaused() const;

    // Workers (at least 1); applied at once while processing. Any thread.
    void setLoadingThreadCount(int count);
    int getLoadingThreadCount() const;
    // Milliseconds of GPU parts one mainthread_update may run (checked between requests, so the
    // first executed request always runs); 0 or less: no limit (the default).
    void setMaxFinalizeRequestDurationPerFrame(int64_t milliseconds) { mMaxFinalizeMs = milliseconds; }
    int64_t getMaxFinalizeRequestDurationPerFrame() const { return mMaxFinalizeMs; }

    // Main thread, once per engine update: each client's onEngineUpdate and collection, then the
    // GPU part of the executed requests (see the header comment). Returns the requests finished.
    int mainthread_update(kxEngineInterface* engine);
    // Requests built and not yet finished (listed, executing or waiting for the main thread).
    size_t getPendingRequestCount() const;

    // As an engine controller: mainthread_update with the engine given at construction.
    void updateController(void* renderingContext) override;
    // Every client's clearResourceRequestClient.
    void clearController() override;

private:
    struct Picked {
        kxRequestInterface* request = nullptr;
        bool executed = false;  // CPU part done
    };

    void schedulingLoop();
    void workerLoop(int index);
    void schedulingPass();
    // Stops and joins the scheduling thread and the workers.
    void joinThreads();
    // Starts the workers below mWorkerTarget that do not run (mMutex held); false when one cannot
    // start.
    bool startWorkersLocked();

    kxEngineInterface* mEngine = nullptr;                     // not owned
    std::vector<kxResourceRequestClientInterface*> mClients;  // not owned
    std::thread mScheduler;
    std::atomic<int64_t> mMaxFinalizeMs{0};
    mutable std::mutex mMutex;          // guards everything below
    std::vector<std::thread> mWorkers;  // by index; a worker at or past mWorkerTarget leaves
    std::vector<bool> mWorkerLeft;      // the worker of that index returned (joinable, not running)
    int mWorkerTarget = 2;
    std::condition_variable mSchedulerWake;
    std::condition_variable mWorkerWake;
    std::condition_variable mIdleWake;  // a scheduling pass or an execution ended
    bool mPassRunning = false;
    int mExecuting = 0;  // workers in a request's CPU part
    bool mRunning = false;
    bool mPaused = false;
    bool mStop = false;
    bool mWakeScheduler = false;                 // a collection left data, or a request finished
    kxRC_RequestListTemplate mFirst;             // deletes
    kxRC_RequestListTemplate mSecond;            // loads and everything else
    std::deque<std::shared_ptr<Picked>> mWork;   // picked, waiting for a worker
    std::deque<std::shared_ptr<Picked>> mOrder;  // picked, in pick order, until finished
};

}  // namespace kx
