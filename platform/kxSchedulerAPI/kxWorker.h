#pragma once
// The worker process's side of kxScheduler (see kxScheduler.h): reads jobs from the parent, hands
// each to processJob and sends back its result.
//
// The worker finishes (hasFinished) when its communication identifier names no usable channel, when
// the parent says that the work is done or closes the channel, when a message breaks the framing,
// when a result cannot be sent, or when the parent process is gone. One thread drives a worker.

#include <cstdint>
#include <string>
#include <vector>

namespace kx {

class kxWorker {
public:
    // name: the communication identifier the scheduler put on the command line. A usable channel
    // is greeted at once.
    explicit kxWorker(const std::string& name);
    virtual ~kxWorker();
    kxWorker(const kxWorker&) = delete;
    kxWorker& operator=(const kxWorker&) = delete;

    bool hasFinished() const { return mFinished; }
    // Why the worker finished early (empty after an ordinary end).
    const std::string& getLastError() const { return mLastError; }
    // Waits at most waitMs for a message and handles it (one job at most).
    void processWorker(uint64_t waitMs);

    // One job: payload in, result out (empty is a valid result).
    virtual void processJob(const std::vector<char>& job, std::vector<char>& result) = 0;
    // Called once when the parent ends the work; the default does nothing.
    virtual void endOfWork();

private:
    void finish(const std::string& error);
    // Reads exactly size bytes into out (appended); false when the channel ends or the parent dies.
    bool readExactly(uint64_t size, std::vector<char>& out);

    int mReadFd = -1;
    int mWriteFd = -1;
    long mParent = 0;  // parent process id at construction
    bool mFinished = false;
    std::string mLastError;
};

}  // namespace kx
