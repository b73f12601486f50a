/*
 * Moves resource requests from clients through a scheduling thread and worker threads back to the
 * main thread. When mainthread_update collects data from a client, it wakes the scheduler, which
 * builds requests, settles them against pending ones and queues those the clients pick. Workers
 * execute queued requests in parallel, and the main thread then finishes them in picking order.
 * mMutex guards the lists, queues and state flags, while building, executing and finishing run
 * outside it. Each request is deleted once, after onFinished reports whether it was cancelled, or
 * by the list destructor.
 */
#include "kxSceneGraph/kxResourceController.h"

#include <algorithm>
#include <chrono>
#include <system_error>

namespace kx {

kxVisibleSetProducer::~kxVisibleSetProducer() = default;

// --- request lists ---------------------------------------------------------------------------

kxRC_RequestListTemplate::~kxRC_RequestListTemplate() {
    // The list owns the requests still in it; remove hands a request back to the caller undeleted.
    for (kxRequestInterface* request : requests) {
        delete request;
    }
}

void kxRC_RequestListTemplate::append(kxRequestInterface* request) {
    requests.push_back(request);
    // The index stores list iterators, which stay valid while other elements come and go. A vector
    // would break this when it grows.
    index[request->resourceId].push_back(std::prev(requests.end()));
}

void kxRC_RequestListTemplate::remove(List::iterator position) {
    // The resource ID is read through the iterator, so the index has to be updated before the list
    // element is erased.
    auto node = index.find((*position)->resourceId);
    if (node != index.end()) {
        std::vector<List::iterator>& positions = node->second;
        positions.erase(std::remove(positions.begin(), positions.end(), position), positions.end());
        if (positions.empty()) {
            index.erase(node);
        }
    }
    requests.erase(position);
}

// Only requests for the same resource and the same client are compared. Returns the first one
// whose relation shares a bit with the mask, or requests.end(); relation is written only on a
// match.
kxRC_RequestListTemplate::List::iterator kxRC_RequestListTemplate::findRelated(
    const kxRequestInterface* request, int relationMask, int* relation) {
    auto node = index.find(request->resourceId);
    if (node == index.end()) {
        return requests.end();
    }
    for (List::iterator position : node->second) {
        if ((*position)->client != request->client) {
            continue;
        }
        const int found = request->getRelationWith(*position);
        if ((found & relationMask) != 0) {
            if (relation != nullptr) {
                *relation = found;
            }
            return position;
        }
    }
    return requests.end();
}

// --- worker context --------------------------------------------------------------------------

kxRC_WorkingThreadContext::ThreadData::~ThreadData() = default;

kxRC_WorkingThreadContext::~kxRC_WorkingThreadContext() = default;

kxRC_WorkingThreadContext::ThreadData* kxRC_WorkingThreadContext::getThreadData(
    const std::string& name) const {
    auto found = mThreadData.find(name);
    return found != mThreadData.end() ? found->second.get() : nullptr;
}

// Takes ownership of data; an earlier entry under the name is released, and null removes the
// entry.
void kxRC_WorkingThreadContext::setThreadData(const std::string& name, ThreadData* data) {
    if (data == nullptr) {
        mThreadData.erase(name);
    } else {
        mThreadData[name].reset(data);
    }
}

// --- controller ------------------------------------------------------------------------------

namespace {

// Deletes get the first list: they free memory the loads may need.
bool goesFirst(const kxRequestInterface* request) { return request->schedulingWords.words[0] == 0; }

void cancelAndDelete(kxRequestInterface* request) {
    // True marks a cancelled request, false a completed one. The request is deleted right after
    // the call, so the receiver must not keep the pointer.
    request->onFinished(true);
    delete request;
}

void cancelList(kxRC_RequestListTemplate& list) {
    for (kxRequestInterface* request : list.requests) {
        cancelAndDelete(request);
    }
    // The deleted pointers must leave the list, or its destructor would delete them again.
    list.requests.clear();
    list.index.clear();
}

}  // namespace

kxResourceController::kxResourceController(kxEngineInterface* engine, int loadingThreads)
    : mEngine(engine), mWorkerTarget(std::max(1, loadingThreads)) {}

kxResourceController::~kxResourceController() { stopProcessing(); }

// Returns false if already running or if a thread cannot be started; in the second case the
// threads that did start are joined again. The given worker count replaces the earlier target and
// is raised to at least 1.
bool kxResourceController::startProcessing(const std::vector<kxResourceRequestClientInterface*>& clients,
                                           int workerCount) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mRunning) {
            return false;
        }
        mClients = clients;
        mStop = false;
        mPaused = false;
        // The scheduler starts asleep; its first pass comes after mainthread_update has collected
        // data from a client.
        mWakeScheduler = false;
        mRunning = true;
        mWorkerTarget = std::max(1, workerCount);
    }
    bool started = true;
    try {
        mScheduler = std::thread(&kxResourceController::schedulingLoop, this);
    } catch (const std::system_error&) {
        started = false;
    }
    if (started) {
        std::lock_guard<std::mutex> lock(mMutex);
        started = startWorkersLocked();
    }
    if (!started) {
        // joinThreads locks mMutex itself, so it has to be called without the lock.
        joinThreads();
        std::lock_guard<std::mutex> lock(mMutex);
        mClients.clear();
        mRunning = false;
        return false;
    }
    return true;
}

// Needs mMutex held. Slot i belongs to worker i: with two workers running and a target of 4, slots
// 0 and 1 are skipped and 2 and 3 are started. A worker that was told to leave but has not yet
// woken simply stays if the target rises again.
bool kxResourceController::startWorkersLocked() {
    for (int i = 0; i < mWorkerTarget; ++i) {
        const size_t index = size_t(i);
        if (index < mWorkers.size() && !mWorkerLeft[index]) {
            continue;  // running
        }
        if (index < mWorkers.size() && mWorkers[index].joinable()) {
            // The worker set its flag under mMutex and does not lock it again on its way out, so
            // joining with the mutex held does not block on that lock.
            mWorkers[index].join();  // it left: its slot is taken again
        }
        try {
            std::thread worker(&kxResourceController::workerLoop, this, i);
            if (index < mWorkers.size()) {
                mWorkers[index] = std::move(worker);
                mWorkerLeft[index] = false;
            } else {
                mWorkers.push_back(std::move(worker));
                mWorkerLeft.push_back(false);
            }
        } catch (const std::system_error&) {
            return false;
        }
    }
    return true;
}

void kxResourceController::stopProcessing() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (!mRunning) {
            return;
        }
    }
    joinThreads();
    std::lock_guard<std::mutex> lock(mMutex);
    // Entries are shared with mOrder, so the requests are deleted through mOrder alone. Those
    // already executed but not finished by the main thread are cancelled too.
    mWork.clear();
    for (const std::shared_ptr<Picked>& picked : mOrder) {
        cancelAndDelete(picked->request);
    }
    mOrder.clear();
    cancelList(mFirst);
    cancelList(mSecond);
    mClients.clear();
    mRunning = false;
    mPaused = false;
}

void kxResourceController::joinThreads() {
    std::vector<std::thread> workers;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStop = true;
        // The threads are taken out under the lock but joined without it, because they need mMutex
        // to see mStop and return.
        workers.swap(mWorkers);
        mWorkerLeft.clear();
    }
    mSchedulerWake.notify_all();
    mWorkerWake.notify_all();
    if (mScheduler.joinable()) {
        mScheduler.join();
    }
    for (std::thread& worker : workers) {
        if (worker.joinable()) {
            worker.join();
        }
    }
}

void kxResourceController::pause() {
    std::lock_guard<std::mutex> lock(mMutex);
    mPaused = true;
}

// Returns once no scheduling pass and no execute call is running; queued requests stay queued. It
// must not be called from within either of them, as it would wait for itself.
void kxResourceController::pauseAndWait() {
    std::unique_lock<std::mutex> lock(mMutex);
    mPaused = true;
    mIdleWake.wait(lock, [this] { return !mPassRunning && mExecuting == 0; });
}

void kxResourceController::resume() {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mPaused = false;
    }
    mSchedulerWake.notify_all();
    mWorkerWake.notify_all();
}

bool kxResourceController::isPaused() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mPaused;
}

// While running, a higher count starts threads at once, and a lower one lets surplus workers
// finish their current request first. When stopped, the value is only stored, and startProcessing
// overwrites it.
void kxResourceController::setLoadingThreadCount(int count) {
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mWorkerTarget = std::max(1, count);
        if (mRunning && !mStop) {
            startWorkersLocked();
        }
    }
    // Workers past the count leave.
    mWorkerWake.notify_all();
}

int kxResourceController::getLoadingThreadCount() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mWorkerTarget;
}

void kxResourceController::updateController(void* /*renderingContext*/) { mainthread_update(mEngine); }

void kxResourceController::clearController() {
    std::vector<kxResourceRequestClientInterface*> clients;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        // Works on a copy, so the clients are called without mMutex held.
        clients = mClients;
    }
    for (kxResourceRequestClientInterface* client : clients) {
        client->clearResourceRequestClient();
    }
}

size_t kxResourceController::getPendingRequestCount() const {
    std::lock_guard<std::mutex> lock(mMutex);
    // mWork is not added because its entries are also in mOrder. A picked request counts until the
    // main thread has finished it.
    return mFirst.requests.size() + mSecond.requests.size() + mOrder.size();
}

void kxResourceController::schedulingLoop() {
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        mSchedulerWake.wait(lock, [this] { return mStop || (mWakeScheduler && !mPaused); });
        if (mStop) {
            return;
        }
        // Cleared before the pass, so a wake-up that arrives during the pass leads to another one.
        mWakeScheduler = false;
        mPassRunning = true;
        lock.unlock();
        schedulingPass();
        lock.lock();
        mPassRunning = false;
        mIdleWake.notify_all();
    }
}

// Builds requests without the lock, then merges them into the lists and lets clients pick under
// it. Since pickRequests runs with mMutex held, a client must not call back into controller
// methods that lock it.
void kxResourceController::schedulingPass() {
    // Status and builds lock each client's own mutex: not under the controller's.
    std::vector<kxRequestInterface*> built;
    for (kxResourceRequestClientInterface* client : mClients) {
        bool workPending = false;
        bool second = false;
        client->schedulingthread_getClientStatus(workPending, second);
        client->schedulingthread_buildRequests(built);
    }
    std::vector<kxRequestInterface*> dropped;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        for (kxRequestInterface* request : built) {
            if (request == nullptr) {
                continue;
            }
            kxRC_RequestListTemplate* lists[2] = {&mFirst, &mSecond};
            bool cancelled = false;
            for (kxRC_RequestListTemplate* list : lists) {
                int relation = 0;
                auto related = list->findRelated(
                    request, kxRequestInterface::RELATION_OPPOSITE | kxRequestInterface::RELATION_MERGED,
                    &relation);
                if (related == list->requests.end()) {
                    continue;
                }
                // A new request opposite to a pending one cancels both, such as a delete meeting a
                // load that has not been picked. A merged one drops only the new request, as the
                // pending one already covers it.
                if (relation == kxRequestInterface::RELATION_OPPOSITE) {
                    dropped.push_back(*related);
                    list->remove(related);
                }
                dropped.push_back(request);
                cancelled = true;
                break;
            }
            if (!cancelled) {
                if (request->client != nullptr) {
                    request->client->schedulingthread_updateRequest(request);
                }
                (goesFirst(request) ? mFirst : mSecond).append(request);
            }
        }
        std::list<kxRequestInterface*> picked;
        // Clients take turns until a full round adds nothing. A picked request belongs to mOrder
        // from then on, so the client has to remove it from its list, or it would be deleted
        // twice.
        for (bool progress = true; progress;) {
            progress = false;
            for (kxResourceRequestClientInterface* client : mClients) {
                const size_t before = picked.size();
                client->schedulingthread_pickRequests(picked, mFirst, mSecond);
                progress = progress || picked.size() != before;
            }
        }
        for (kxRequestInterface* request : picked) {
            std::shared_ptr<Picked> entry = std::make_shared<Picked>();
            entry->request = request;
            // The same entry goes into both queues: mWork hands it to a worker, mOrder keeps its
            // place for the main thread.
            mWork.push_back(entry);
            mOrder.push_back(entry);
        }
    }
    mWorkerWake.notify_all();
    // Cancelled only after the lock is released, because onFinished runs code outside the
    // controller.
    for (kxRequestInterface* request : dropped) {
        cancelAndDelete(request);
    }
}

void kxResourceController::workerLoop(int index) {
    kxRC_WorkingThreadContext context(index);
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;) {
        // Stop and surplus are tested before work, so a leaving worker takes no further request;
        // what is queued remains for the others.
        mWorkerWake.wait(
            lock, [this, index] { return mStop || index >= mWorkerTarget || (!mPaused && !mWork.empty()); });
        if (mStop) {
            return;
        }
        if (index >= mWorkerTarget) {
            if (size_t(index) < mWorkerLeft.size()) {
                mWorkerLeft[size_t(index)] = true;
            }
            return;
        }
        std::shared_ptr<Picked> entry = mWork.front();
        mWork.pop_front();
        ++mExecuting;
        lock.unlock();
        entry->request->execute(&context);
        lock.lock();
        --mExecuting;
        // Set under mMutex, so when the main thread reads it under the same lock it also sees what
        // execute wrote.
        entry->executed = true;
        mIdleWake.notify_all();
    }
}

int kxResourceController::mainthread_update(kxEngineInterface* engine) {
    bool collected = false;
    for (kxResourceRequestClientInterface* client : mClients) {
        client->mainthread_onEngineUpdate(engine);
        // The call stands left of the || so that each client is asked even after an earlier one
        // has returned true.
        collected = client->mainthread_retrieveData(engine) || collected;
    }
    if (collected) {
        std::lock_guard<std::mutex> lock(mMutex);
        mWakeScheduler = true;
    }
    if (collected) {
        mSchedulerWake.notify_all();
    }
    int finished = 0;
    const int64_t limitMs = mMaxFinalizeMs.load();
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        // The limit applies only after one request has finished, so slow requests still make
        // progress. With a limit of 5 ms, a first request taking 8 ms is completed and the next
        // waits for another update. Zero or less means no limit.
        if (finished > 0 && limitMs > 0 &&
            std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(limitMs)) {
            break;  // the rest at the next update
        }
        kxRequestInterface* request = nullptr;
        {
            std::lock_guard<std::mutex> lock(mMutex);
            // Only the front may finish. If B is executed while A before it is still running, both
            // wait, and they finish in the order A, B.
            if (mPaused || mOrder.empty() || !mOrder.front()->executed) {
                break;
            }
            request = mOrder.front()->request;
        }
        if (!request->mainthread_execute()) {
            break;  // chunks left: again at the next update, the later requests behind it
        }
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mOrder.pop_front();
        }
        request->onFinished(false);
        delete request;
        ++finished;
    }
    return finished;
}

}  // namespace kx
