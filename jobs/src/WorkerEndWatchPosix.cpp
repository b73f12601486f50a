// Ended worker processes over pidfd and epoll.
#include <errno.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>

#include "WorkerEndWatch.h"

namespace tq {

WorkerEndWatch::WorkerEndWatch(std::function<void()> onEnd) : mOnEnd(std::move(onEnd)) {
    mPoll = ::epoll_create1(EPOLL_CLOEXEC);
    mStop = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = mStop;
    // Any failure leaves both descriptors at -1 and no thread, the state in which watch returns -1
    // and the destructor has nothing to do.
    if (mPoll < 0 || mStop < 0 || ::epoll_ctl(mPoll, EPOLL_CTL_ADD, mStop, &event) != 0) {
        if (mPoll >= 0) ::close(mPoll);
        if (mStop >= 0) ::close(mStop);
        mPoll = mStop = -1;
        return;
    }
    mThread = std::thread([this] { run(); });
}

WorkerEndWatch::~WorkerEndWatch() {
    if (mThread.joinable()) {
        const uint64_t one = 1;
        // Nothing reads the counter, so it stays readable and ends the loop even if run is inside
        // mOnEnd at this moment. An interrupted write is repeated, as the join would otherwise
        // wait forever.
        while (::write(mStop, &one, sizeof(one)) < 0 && errno == EINTR) {
        }
        mThread.join();
    }
    // Closed only after the join, because run uses both descriptors until it returns.
    if (mPoll >= 0) ::close(mPoll);
    if (mStop >= 0) ::close(mStop);
}

int WorkerEndWatch::watch(int64_t pid) {
#if defined(SYS_pidfd_open)
    if (mPoll < 0 || pid <= 0) return -1;
    // The child is not reaped yet, so its id cannot name another process; the descriptor is
    // close-on-exec.
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
    if (descriptor < 0) return -1;
    epoll_event event{};
    // An ended child's descriptor stays readable, so without one-shot epoll_wait would return at
    // once, again and again, until the owner closes it.
    event.events = EPOLLIN | EPOLLONESHOT;  // readable once the child has ended
    event.data.fd = descriptor;
    if (::epoll_ctl(mPoll, EPOLL_CTL_ADD, descriptor, &event) != 0) {
        ::close(descriptor);
        return -1;
    }
    return descriptor;
#else
    (void)pid;
    return -1;
#endif
}

void WorkerEndWatch::run() {
    epoll_event events[16];
    for (;;) {
        // Takes at most 16 events; if 20 children end together, the other 4 come with the next
        // wait and a second mOnEnd call.
        const int count = ::epoll_wait(mPoll, events, 16, -1);
        if (count < 0) {
            if (errno == EINTR) continue;
            return;
        }
        bool stop = false;
        bool ended = false;
        for (int i = 0; i < count; ++i) {
            if (events[i].data.fd == mStop) {
                stop = true;
            } else {
                ended = true;
            }
        }
        // Stop wins over ends in the same batch, so no new callback starts once it is seen.
        if (stop) return;
        if (ended) mOnEnd();
    }
}

}  // namespace tq
