/*
 * Runs a pool of worker processes from a single-threaded loop, one slot per worker. A pushed job
 * waits in mQueue until processScheduler gives it to an idle slot, writes it to the worker's pipe
 * and collects the answer through poll; it ends in mResults or mFails, from which pop and popFail
 * take it. Calls that lose a worker go through failSlot, which decides whether a job or a start
 * has failed. Workers above the after-job cap move to mRetired and are reaped in later turns.
 * Nothing advances between calls, so the caller has to keep calling processScheduler.
 */
#include "kxSchedulerAPI/kxScheduler.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "kxChannel.h"
#include "kxSystem/kxProcess.h"

namespace kx {

namespace {

using Clock = std::chrono::steady_clock;
constexpr uint64_t kMiB = 1048576;
constexpr int kRetireGraceMs = 5000;
constexpr uint32_t kStartFailuresBeforeGivingUp = 3;
constexpr size_t kReadChunk = 65536;

// Uses the steady clock, so a change of the system time neither triggers nor delays a time-out.
int64_t elapsedMs(Clock::time_point since) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count();
}

// Setting fd to -1 makes a second call harmless. stopScheduler relies on this: it closes toChild
// and failSlot closes it again, by which time the number could belong to another descriptor.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Waits up to ms for the process to end on its own; true when it did.
bool waitForEnd(kxProcess& process, int ms) {
    const Clock::time_point start = Clock::now();
    // The state is tested before the time, so a process that has already ended gives true even
    // with ms at 0.
    while (process.getState() == kxProcess::Running) {
        if (elapsedMs(start) >= ms) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

std::string endText(kxProcess& process) {
    // An exit code above 128 carries the signal number: 139 is reported as signal 11.
    if (process.getState() == kxProcess::Crashed && process.exitCode() > 128) {
        return "Worker process crashed (signal " + std::to_string(process.exitCode() - 128) + ")";
    }
    return "Worker process ended with exit code " + std::to_string(process.exitCode());
}

}  // namespace

// One worker's place in the pool. It goes from Empty to Starting (startSlot), to Idle on Hello, to
// Busy on dispatch and back to Idle on Result; failSlot and retireSlot return it to Empty. In
// mSlots, process is set whenever the state is not Empty, and code here dereferences it on that
// basis. Entries in mRetired differ: they stay Empty and use only process and since.
struct kxScheduler::Slot {
    enum State { Empty, Starting, Idle, Busy };
    size_t index = 0;
    State state = Empty;
    std::unique_ptr<kxProcess> process;
    int toChild = -1;         // parent's write end, non-blocking
    int fromChild = -1;       // parent's read end, non-blocking
    std::string out;          // bytes still to send
    size_t outAt = 0;         // next byte of out to send
    std::vector<char> in;     // bytes received, not yet a whole message
    QueuedJob job;            // held while Busy
    Clock::time_point since;  // start (Starting) or dispatch (Busy)
};

kxScheduler::kxScheduler() = default;

kxScheduler::kxScheduler(const std::string& program, bool restartWorkers,
                         std::vector<std::string> argumentsBefore, std::vector<std::string> argumentsAfter)
    : mProgram(program),
      mRestartWorkers(restartWorkers),
      mArgumentsBefore(std::move(argumentsBefore)),
      mArgumentsAfter(std::move(argumentsAfter)) {}

kxScheduler::~kxScheduler() {
    // The descriptors are closed and the process killed without a Finish message; held and queued
    // jobs go with the object.
    for (auto& slot : mSlots) {
        if (slot->state != Slot::Empty) {
            closeFd(slot->toChild);
            closeFd(slot->fromChild);
            slot->process->killProcess();
            waitForEnd(*slot->process, 1000);
        }
    }
    reapRetired(true);
}

// Zero means "no cap", so a plain minimum would be wrong: 512 MiB and 0 give 512 MiB, 512 MiB and
// 256 MiB give 256 MiB. Two zeros give 0, for which watchSlot skips the check.
uint64_t kxScheduler::memoryLimit() const {
    if (mMaxCapMemory == 0) return mMaxPhysicalMemory;
    if (mMaxPhysicalMemory == 0) return mMaxCapMemory;
    return std::min(mMaxCapMemory, mMaxPhysicalMemory);
}

bool kxScheduler::startSlot(Slot& slot) {
    int toChild[2] = {-1, -1};
    int fromChild[2] = {-1, -1};
    // O_CLOEXEC keeps these ends out of workers started later. A stray copy of a write end in
    // another process would hold back the end of file by which a closed channel is noticed.
    if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
        mLastError = std::string("Fail to create a pipe: ") + std::strerror(errno);
        for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
            if (fd >= 0) ::close(fd);
        return false;
    }
    std::vector<std::string> arguments = mArgumentsBefore;
    arguments.push_back(
        channel::communicationId(slot.index, channel::kWorkerReadFd, channel::kWorkerWriteFd));
    arguments.insert(arguments.end(), mArgumentsAfter.begin(), mArgumentsAfter.end());
    slot.process.reset(new kxProcess());
    // The numbers mapped here must be the ones in the communication id above, since the worker
    // learns its descriptors from that text alone.
    slot.process->setChildDescriptors(
        {{toChild[0], channel::kWorkerReadFd}, {fromChild[1], channel::kWorkerWriteFd}});
    // The child's ends are closed in the parent whether or not the start worked. If the parent
    // kept fromChild[1], its own read end would never reach end of file after the worker's death.
    const bool started = slot.process->startProcess(mProgram, arguments, false);
    ::close(toChild[0]);
    ::close(fromChild[1]);
    if (!started) {
        mLastError = "Fail to start " + mProgram + ": " + slot.process->getLastError();
        ::close(toChild[1]);
        ::close(fromChild[0]);
        slot.process.reset();
        return false;
    }
    slot.toChild = toChild[1];
    slot.fromChild = fromChild[0];
    ::fcntl(slot.toChild, F_SETFL, O_NONBLOCK);
    ::fcntl(slot.fromChild, F_SETFL, O_NONBLOCK);
    slot.state = Slot::Starting;
    // The slot may have served an earlier worker. A partial message left in the buffers would be
    // taken for the start of the new worker's stream.
    slot.out.clear();
    slot.outAt = 0;
    slot.in.clear();
    slot.since = Clock::now();
    return true;
}

bool kxScheduler::startScheduler(uint64_t processCount, uint64_t startTimeoutMs) {
    mLastError.clear();
    if (mProgram.empty()) {
        mLastError = "no worker program";
        return false;
    }
    if (!mSlots.empty()) {
        mLastError = "the scheduler runs already";
        return false;
    }
    // Kept in a member because watchSlot applies it to replacement workers too.
    mStartTimeoutMs = startTimeoutMs;
    const uint64_t count = std::max<uint64_t>(processCount, 1);
    for (uint64_t i = 0; i < count; ++i) {
        mSlots.emplace_back(new Slot());
        mSlots.back()->index = static_cast<size_t>(i);
        if (!startSlot(*mSlots.back())) {
            // Copied first, because stopScheduler fails the slots that are still Starting, and
            // failSlot then overwrites mLastError.
            const std::string error = mLastError;
            stopScheduler();
            mSlots.clear();
            mLastError = error;
            return false;
        }
    }
    // Every worker greets; a turn moves their messages.
    while (true) {
        // The loop ends in one of two ways: no slot is Starting any more, or one has become Empty
        // because its worker ended, broke the framing or passed the start time-out in watchSlot.
        // Jobs queued beforehand may already be dispatched in these turns, so a Busy slot counts
        // as started.
        bool waiting = false;
        for (auto& slot : mSlots) {
            if (slot->state == Slot::Empty) {
                const std::string error = mLastError.empty() ? "a worker process did not start" : mLastError;
                stopScheduler();
                mSlots.clear();
                mLastError = error;
                return false;
            }
            waiting = waiting || slot->state == Slot::Starting;
        }
        if (!waiting) return true;
        processScheduler(10);
    }
}

void kxScheduler::push(const std::string& name, const std::vector<char>& payload) {
    mQueue.push_back(QueuedJob{name, payload});
}

uint64_t kxScheduler::jobCount() const {
    uint64_t held = mQueue.size();
    // Only Busy slots hold a job: two queued jobs and one Busy slot give 3.
    for (const auto& slot : mSlots) held += slot->state == Slot::Busy ? 1 : 0;
    return held;
}

bool kxScheduler::pop(std::vector<char>& result) {
    result.clear();
    if (mResults.empty()) return false;
    result = std::move(mResults.front());
    mResults.pop_front();
    return true;
}

bool kxScheduler::popFail(std::vector<char>& jobPayload, FailReason& reason, std::string& text) {
    // Unlike pop, this leaves the arguments untouched when nothing waits.
    if (mFails.empty()) return false;
    jobPayload = std::move(mFails.front().payload);
    reason = mFails.front().reason;
    text = std::move(mFails.front().text);
    mFails.pop_front();
    return true;
}

void kxScheduler::clearPendingJobs() { mQueue.clear(); }

// Ends the worker and empties the slot, whatever its state. The state decides what is recorded:
// Busy returns the job through mFails, Starting sets mLastError and counts a failed start without
// using reason, Idle records nothing. Callers must build text from the process beforehand, as the
// process object is gone on return.
void kxScheduler::failSlot(Slot& slot, FailReason reason, const std::string& text) {
    closeFd(slot.toChild);
    closeFd(slot.fromChild);
    if (slot.process) {
        slot.process->killProcess();
        waitForEnd(*slot.process, 1000);
    }
    if (slot.state == Slot::Busy) {
        mFails.push_back(Failure{std::move(slot.job.payload), reason, text});
    } else if (slot.state == Slot::Starting) {
        mLastError = text;
        ++mStartFailuresInARow;
    }
    slot.job = QueuedJob();
    slot.state = Slot::Empty;
    slot.process.reset();
}

void kxScheduler::retireSlot(Slot& slot) {
    // Closing its input ends the worker's loop; it is reaped (or killed after a grace) later.
    closeFd(slot.toChild);
    closeFd(slot.fromChild);
    // The process moves to an entry of its own, so the slot can take a new worker at once while
    // the old one ends. The entry's since starts the grace period.
    std::unique_ptr<Slot> retired(new Slot());
    retired->process = std::move(slot.process);
    retired->since = Clock::now();
    mRetired.push_back(std::move(retired));
    slot.state = Slot::Empty;
}

void kxScheduler::reapRetired(bool force) {
    // The index advances only when an entry stays, because erase shifts the next one into place. A
    // process still running after the kill and the wait is kept for a later call.
    for (size_t i = 0; i < mRetired.size();) {
        kxProcess& process = *mRetired[i]->process;
        if (process.getState() == kxProcess::Running &&
            (force || elapsedMs(mRetired[i]->since) >= kRetireGraceMs)) {
            process.killProcess();
            waitForEnd(process, 1000);
        }
        if (process.getState() != kxProcess::Running) {
            mRetired.erase(mRetired.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
}

void kxScheduler::handleMessage(Slot& slot, uint32_t type, std::vector<char>& body) {
    // Hello is accepted once, from a Starting slot and with an empty body. A second Hello, or a
    // Result from a slot that is not Busy, falls through to BadMessage.
    if (type == channel::Hello && slot.state == Slot::Starting && body.empty()) {
        slot.state = Slot::Idle;
        mStartFailuresInARow = 0;
        return;
    }
    if (type == channel::Result && slot.state == Slot::Busy) {
        // The result is stored before memory is measured, so retiring the worker does not cost the
        // job.
        mResults.push_back(std::move(body));
        slot.job = QueuedJob();
        slot.state = Slot::Idle;
        int64_t resident = 0, peak = 0;
        if (mMaxCapMemoryAfterJob != 0 && slot.process->getMemoryStatistics(resident, peak) &&
            static_cast<uint64_t>(resident) > mMaxCapMemoryAfterJob) {
            retireSlot(slot);
        }
        return;
    }
    failSlot(slot, BadMessage, "Worker process sent an unexpected message " + std::to_string(type));
}

void kxScheduler::readSlot(Slot& slot) {
    char chunk[kReadChunk];
    // Reads until the pipe is empty (EAGAIN) or the slot is given up. The state is tested again on
    // each round because handleMessage can fail or retire the slot, which closes fromChild.
    while (slot.state != Slot::Empty) {
        const ssize_t got = ::read(slot.fromChild, chunk, sizeof chunk);
        if (got < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) return;
            failSlot(slot, Crashed,
                     std::string("Fail to read from a worker process: ") + std::strerror(errno));
            return;
        }
        if (got == 0) {
            // The worker closed its end: it is ending.
            if (!waitForEnd(*slot.process, 2000)) slot.process->killProcess();
            waitForEnd(*slot.process, 1000);
            // endText is evaluated before failSlot runs, while the process object still exists.
            failSlot(slot, Crashed, endText(*slot.process));
            return;
        }
        slot.in.insert(slot.in.end(), chunk, chunk + got);
        while (slot.state != Slot::Empty && slot.in.size() >= channel::kHeaderBytes) {
            uint32_t type = 0;
            uint64_t length = 0;
            channel::readHeader(slot.in.data(), type, length);
            // Tested as soon as the header is in, so an oversized body is refused without being
            // collected first.
            if (length > mMaxMessageBytes) {
                failSlot(slot, BadMessage,
                         "Worker process sent a message of " + std::to_string(length) + " bytes");
                return;
            }
            // Subtracting the header from the size cannot wrap, as at least 12 bytes are present,
            // while adding 12 to a huge length could. With 30 bytes buffered and a length of 5, 18
            // is enough: 17 bytes are consumed and the remaining 13 are examined as the next
            // message.
            if (slot.in.size() - channel::kHeaderBytes < length) break;
            std::vector<char> body(slot.in.begin() + channel::kHeaderBytes,
                                   slot.in.begin() + static_cast<long>(channel::kHeaderBytes + length));
            slot.in.erase(slot.in.begin(),
                          slot.in.begin() + static_cast<long>(channel::kHeaderBytes + length));
            handleMessage(slot, type, body);
        }
    }
}

void kxScheduler::writeSlot(Slot& slot) {
    while (slot.outAt < slot.out.size()) {
        const long written =
            channel::writeNoSigpipe(slot.toChild, slot.out.data() + slot.outAt, slot.out.size() - slot.outAt);
        if (written < 0) {
            if (errno == EINTR) continue;
            // The pipe is full. outAt keeps the position, and processScheduler polls for POLLOUT
            // to go on from there.
            if (errno == EAGAIN) return;
            waitForEnd(*slot.process, 1000);
            failSlot(slot, Crashed, endText(*slot.process));
            return;
        }
        slot.outAt += static_cast<size_t>(written);
    }
    slot.out.clear();
    slot.outAt = 0;
}

void kxScheduler::watchSlot(Slot& slot) {
    if (slot.state == Slot::Empty) return;
    // A late start goes through failSlot and so counts towards the failures in a row.
    if (slot.state == Slot::Starting && elapsedMs(slot.since) > static_cast<int64_t>(mStartTimeoutMs)) {
        failSlot(slot, StartFailed,
                 "Worker process did not answer within " + std::to_string(mStartTimeoutMs) + " ms");
        return;
    }
    if (slot.state != Slot::Busy) return;
    const uint64_t limit = memoryLimit();
    int64_t resident = 0, peak = 0;
    // When the statistics cannot be read, the memory check is skipped for this turn. Memory comes
    // before time, so a worker past both limits is reported as OutOfMemory.
    if (limit != 0 && slot.process->getMemoryStatistics(resident, peak) &&
        static_cast<uint64_t>(resident) > limit) {
        failSlot(slot, OutOfMemory,
                 "Worker process used " + std::to_string(static_cast<uint64_t>(resident) / kMiB) +
                     " MB of memory, above its limit of " + std::to_string(limit / kMiB) + " MB");
        return;
    }
    // The comparison is strict and in milliseconds: a time-out of 2 s fires from 2001 ms on.
    if (mJobProcessTimeout != 0 && elapsedMs(slot.since) > static_cast<int64_t>(mJobProcessTimeout * 1000)) {
        failSlot(slot, TimedOut, "Job timed out after " + std::to_string(mJobProcessTimeout) + " s");
    }
}

void kxScheduler::processScheduler(uint64_t waitMs) {
    reapRetired(false);
    // Replace ended workers while jobs wait for one.
    if (mRestartWorkers || mSlots.empty()) {
        // Workers that are Idle or Starting are already on hand for queued jobs, so only the
        // shortfall is started. With three jobs queued, one Idle slot and three Empty ones, two
        // workers start.
        size_t ready = 0;
        for (auto& slot : mSlots) ready += slot->state == Slot::Idle || slot->state == Slot::Starting ? 1 : 0;
        for (auto& slot : mSlots) {
            if (ready >= mQueue.size() || mStartFailuresInARow >= kStartFailuresBeforeGivingUp) break;
            if (slot->state != Slot::Empty) continue;
            if (startSlot(*slot)) {
                ++ready;
            } else {
                ++mStartFailuresInARow;
            }
        }
    }
    // Jobs are given up only when no worker is alive, since a Busy or Starting one may still take
    // them. With restarts on, failed starts must also have reached the limit; until then jobs stay
    // queued for the next turn.
    if (!mQueue.empty() && (mStartFailuresInARow >= kStartFailuresBeforeGivingUp || !mRestartWorkers)) {
        bool anyAlive = false;
        for (auto& slot : mSlots) anyAlive = anyAlive || slot->state != Slot::Empty;
        if (!anyAlive) {
            const std::string text = mRestartWorkers ? "Fail to start a worker process: " + mLastError
                                                     : std::string("No worker process is left");
            while (!mQueue.empty()) {
                mFails.push_back(Failure{std::move(mQueue.front().payload), StartFailed, text});
                mQueue.pop_front();
            }
        }
    }
    for (auto& slot : mSlots) {
        if (slot->state != Slot::Idle || mQueue.empty()) continue;
        slot->job = std::move(mQueue.front());
        mQueue.pop_front();
        slot->out.clear();
        slot->outAt = 0;
        channel::appendHeader(slot->out, channel::Job, slot->job.payload.size());
        // The payload is copied, not moved: slot->job keeps it intact so that popFail can hand it
        // back.
        slot->out.append(slot->job.payload.data(), slot->job.payload.size());
        slot->state = Slot::Busy;
        slot->since = Clock::now();
        // Sends what the pipe takes now. This can already fail the slot, which the loops below
        // allow for by skipping Empty ones.
        writeSlot(*slot);
    }

    std::vector<pollfd> fds;
    // Runs parallel to fds: owners[i] is the slot behind fds[i]. A slot with unsent bytes appears
    // twice, first for reading and then for writing.
    std::vector<Slot*> owners;
    for (auto& slot : mSlots) {
        if (slot->state == Slot::Empty) continue;
        short events = POLLIN;
        fds.push_back(pollfd{slot->fromChild, events, 0});
        owners.push_back(slot.get());
        if (slot->outAt < slot->out.size()) {
            fds.push_back(pollfd{slot->toChild, POLLOUT, 0});
            owners.push_back(slot.get());
        }
    }
    if (!fds.empty()) {
        // The wait is capped at 1000 ms, which keeps the cast to int in range and lets the limits
        // below be checked even when the caller passes a long wait.
        const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<uint64_t>(waitMs, 1000)));
        for (size_t i = 0; ready > 0 && i < fds.size(); ++i) {
            Slot& slot = *owners[i];
            // An earlier entry may have emptied the slot in this same pass. Any non-zero revents
            // counts, because a hang-up can arrive without POLLIN and the read is what detects it.
            if (slot.state == Slot::Empty || fds[i].revents == 0) continue;
            if (fds[i].events == POLLOUT) {
                writeSlot(slot);
            } else {
                readSlot(slot);
            }
        }
    } else if (waitMs > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<uint64_t>(waitMs, 1000)));
    }
    for (auto& slot : mSlots) {
        if (slot->state != Slot::Empty && slot->process->getState() != kxProcess::Running) {
            // Ended without closing its channel first: read what it left, then report it.
            readSlot(*slot);
            // readSlot returns with the slot still in use if the pipe is empty but not at end of
            // file, for instance while a child of the worker holds the write end.
            if (slot->state != Slot::Empty) failSlot(*slot, Crashed, endText(*slot->process));
            continue;
        }
        watchSlot(*slot);
    }
}

bool kxScheduler::stopScheduler() {
    // Queued jobs are dropped without an entry in mFails; only jobs held by a worker are reported.
    mQueue.clear();
    bool clean = true;
    // Every worker is told first, so that they end side by side.
    for (auto& slot : mSlots) {
        if (slot->state == Slot::Empty) continue;
        std::string finish;
        channel::appendHeader(finish, channel::Finish, 0);
        // Finish is sent only if the previous message went out whole, as its header would
        // otherwise land inside a job's body. Closing the pipe signals the end in either case.
        if (slot->outAt == slot->out.size())
            channel::writeNoSigpipe(slot->toChild, finish.data(), finish.size());
        closeFd(slot->toChild);
    }
    for (auto& slot : mSlots) {
        if (slot->state == Slot::Empty) continue;
        if (!waitForEnd(*slot->process, 3000)) {
            clean = false;
        }
        const bool wasBusy = slot->state == Slot::Busy;
        // Called for workers that ended by themselves as well, to close the read end, release the
        // process and return a held job.
        failSlot(*slot, Crashed, "The scheduler stopped");
        clean = clean && !wasBusy;
    }
    reapRetired(true);
    return clean;
}

std::vector<int64_t> kxScheduler::workerProcessIds() const {
    std::vector<int64_t> ids;
    // Starting workers are included; retired ones that have not been reaped are not.
    for (const auto& slot : mSlots)
        if (slot->state != Slot::Empty) ids.push_back(slot->process->processId());
    return ids;
}

}  // namespace kx
