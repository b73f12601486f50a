#pragma once
// Wakes the scheduler when one of its worker processes ends, so that a finished job's capacity is
// offered again without waiting for the next job watch. One thread blocks on a process descriptor
// per watched child (Linux pidfd, epoll); the periodic watch stays the only place where children are
// reaped and their ends handled, this only brings it forward.
//
// Files: src/WorkerEndWatchPosix.cpp.
//
// Threads: the owner constructs, calls watch and destroys; onEnd runs on the watch's own thread,
// once for each batch of ended children. Without the system's support (no pidfd, no epoll), watch
// returns -1 and nothing is reported: the periodic watch alone sees the ends.

#include <cstdint>
#include <functional>
#include <thread>

namespace tq {

class WorkerEndWatch {
public:
    explicit WorkerEndWatch(std::function<void()> onEnd);
    // Stops and joins the thread; descriptors still open stay with their owners.
    ~WorkerEndWatch();
    WorkerEndWatch(const WorkerEndWatch&) = delete;
    WorkerEndWatch& operator=(const WorkerEndWatch&) = delete;

    // Starts watching the unreaped child pid; returns its descriptor, owned by the caller, who closes
    // it once the child's record is gone (closing ends the watch of that child), or -1 when the child
    // cannot be watched. onEnd comes at most once per descriptor.
    int watch(int64_t pid);

private:
    void run();

    std::function<void()> mOnEnd;
    int mPoll = -1;  // epoll set of the children's descriptors and mStop
    int mStop = -1;  // eventfd written by the destructor
    std::thread mThread;
};

}  // namespace tq
