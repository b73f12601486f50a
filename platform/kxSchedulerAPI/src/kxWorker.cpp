/*
 * Runs the child side of a job channel over two inherited descriptors. The constructor checks and
 * adopts them and sends a Hello header; after that each processWorker call handles at most one
 * message, reading it through readExactly and answering a Job with a Result. Failures and orderly
 * ends alike go through finish, which makes later processWorker calls return at once. A finished
 * worker with an empty mLastError ended in good order.
 */
#include "kxSchedulerAPI/kxWorker.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "kxChannel.h"

namespace kx {

namespace {
constexpr uint64_t kReadChunk = uint64_t(1) << 20;
constexpr int kParentCheckMs = 200;
}  // namespace

// The parent's pid is taken at the start; a different getppid() later means that the parent died
// and this process was handed to another one.
kxWorker::kxWorker(const std::string& name) : mParent(static_cast<long>(::getppid())) {
    int in = -1, out = -1;
    if (!channel::parseCommunicationId(name, in, out)) {
        finish("Fail to use the communication id '" + name + "'");
        return;
    }
    // F_GETFD only probes whether the numbers are open; the members are assigned after both pass,
    // so a rejected pair is not taken over.
    if (::fcntl(in, F_GETFD) < 0 || ::fcntl(out, F_GETFD) < 0) {
        finish("Fail to use the channel of '" + name + "': " + std::strerror(errno));
        return;
    }
    mReadFd = in;
    mWriteFd = out;
    ::fcntl(mReadFd, F_SETFD, FD_CLOEXEC);
    ::fcntl(mWriteFd, F_SETFD, FD_CLOEXEC);
    std::string hello;
    channel::appendHeader(hello, channel::Hello, 0);
    if (!channel::writeAll(mWriteFd, hello.data(), hello.size())) {
        finish(std::string("Fail to greet the parent: ") + std::strerror(errno));
    }
}

kxWorker::~kxWorker() {
    if (mReadFd >= 0) ::close(mReadFd);
    if (mWriteFd >= 0) ::close(mWriteFd);
}

void kxWorker::endOfWork() {}

void kxWorker::finish(const std::string& error) {
    mFinished = true;
    // The first error wins: finish("") after a failure keeps the earlier text.
    if (mLastError.empty()) mLastError = error;
}

// Appends to out. End of input finishes with an empty text, leaving the caller to decide whether
// it came at an acceptable point.
bool kxWorker::readExactly(uint64_t size, std::vector<char>& out) {
    // The body grows as it arrives: a false length cannot allocate ahead.
    while (size > 0) {
        pollfd wait{mReadFd, POLLIN, 0};
        const int ready = ::poll(&wait, 1, kParentCheckMs);
        if (ready < 0 && errno != EINTR) {
            finish(std::string("Fail to wait for the parent: ") + std::strerror(errno));
            return false;
        }
        if (static_cast<long>(::getppid()) != mParent) {
            finish("The parent process is gone");
            return false;
        }
        if (ready <= 0) continue;
        const size_t chunk = static_cast<size_t>(std::min(size, kReadChunk));
        const size_t at = out.size();
        out.resize(at + chunk);
        const ssize_t got = ::read(mReadFd, out.data() + at, chunk);
        if (got <= 0) {
            // Takes back the unused growth before a retry, so out holds received bytes only.
            out.resize(at);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            finish(got == 0 ? "" : std::string("Fail to read from the parent: ") + std::strerror(errno));
            return false;
        }
        out.resize(at + static_cast<size_t>(got));
        size -= static_cast<uint64_t>(got);
    }
    return true;
}

void kxWorker::processWorker(uint64_t waitMs) {
    if (mFinished) return;
    pollfd wait{mReadFd, POLLIN, 0};
    // The cap bounds one call and keeps the cast in range: a waitMs of 5000 waits 1000.
    const int ready = ::poll(&wait, 1, static_cast<int>(std::min<uint64_t>(waitMs, 1000)));
    if (static_cast<long>(::getppid()) != mParent) {
        finish("The parent process is gone");
        return;
    }
    if (ready <= 0) return;
    std::vector<char> header;
    if (!readExactly(channel::kHeaderBytes, header)) {
        if (mLastError.empty()) endOfWork();  // the parent closed the channel between messages
        return;
    }
    uint32_t type = 0;
    uint64_t length = 0;
    channel::readHeader(header.data(), type, length);
    if (type == channel::Finish && length == 0) {
        endOfWork();
        finish("");
        return;
    }
    if (type != channel::Job) {
        finish("Unexpected message " + std::to_string(type) + " from the parent");
        return;
    }
    std::vector<char> job;
    // A length of 0 skips the read loop, so an empty job still reaches processJob.
    if (!readExactly(length, job)) {
        if (mLastError.empty()) finish("The parent closed the channel inside a job");
        return;
    }
    std::vector<char> result;
    processJob(job, result);
    std::string head;
    channel::appendHeader(head, channel::Result, result.size());
    if (!channel::writeAll(mWriteFd, head.data(), head.size()) ||
        (!result.empty() && !channel::writeAll(mWriteFd, result.data(), result.size()))) {
        finish(std::string("Fail to send a result: ") + std::strerror(errno));
    }
}

}  // namespace kx
