// The scheduler thread: heartbeat, job watch and pick, and the books of the running jobs.
#include <unistd.h>

#include <algorithm>
#include <limits>
#include <map>
#include <memory>

#include "WorkerEndWatch.h"
#include "gravik/kxJson2Variant.h"
#include "jobs/TaskwellScheduler.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxProcess.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"
#include "wendrel/HttpHelpers.h"

namespace tq {

namespace {

constexpr int64_t kUnset = std::numeric_limits<int64_t>::min();

bool debugEnabled() {
    return kx::kxLog::msInstance == nullptr || kx::kxLog::IsInstanceEnabled(kx::kxLogDebug);
}

int64_t now() { return kx::kxSystemUtils::GetTimeBaseMs(); }

// now − since, or the largest value when since is unset.
int64_t elapsedSince(int64_t since) {
    return since == kUnset ? std::numeric_limits<int64_t>::max() : now() - since;
}

// A job id that may become a command-line argument and a folder name.
bool acceptableJobId(const std::string& id) {
    if (id.empty() || id[0] == '-') return false;
    for (char c : id) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_')) {
            return false;
        }
    }
    return true;
}

// a × b for b > 0, saturated to the int64 range (values from the pick reply are not bounded).
int64_t saturatingMul(int64_t a, int64_t b) {
    int64_t product = 0;
    if (__builtin_mul_overflow(a, b, &product)) {
        return (a < 0) ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    }
    return product;
}

const char* errorInfo(const std::string& errorType) {
    if (errorType == "timeout") return "Job took too much time";
    if (errorType == "outofmemory") return "Job required too much memory";
    return "Job solver return an error";
}

// One job started by the scheduler; holds its CPU and memory reservation until destroyed.
struct RunningJob {
    RunningJob(int64_t& availableMemory, int64_t& availableCpuCount, const std::string& id,
               const std::string& type, int64_t memory, int64_t time, int64_t cpu)
        : jobId(id),
          jobType(type),
          maxMemoryMB(memory),
          maxTimeSec(time),
          cpuCount(cpu),
          availableMemoryMB(availableMemory),
          availableCpu(availableCpuCount) {
        availableMemoryMB -= maxMemoryMB;
        availableCpu -= cpuCount;
    }
    ~RunningJob() {
        availableMemoryMB += maxMemoryMB;
        availableCpu += cpuCount;
        if (endDescriptor >= 0) ::close(endDescriptor);
    }
    RunningJob(const RunningJob&) = delete;
    RunningJob& operator=(const RunningJob&) = delete;

    kx::kxProcess process;
    int64_t startTimeMs = kUnset;
    int64_t overSoftLimitSinceMs = kUnset;
    int64_t cancelMarkMs = kUnset;
    int endDescriptor = -1;  // the end watch's descriptor of the process, -1 when not watched
    std::string jobId;
    std::string jobType;
    int64_t maxMemoryMB;
    int64_t maxTimeSec;
    int64_t cpuCount;
    int64_t& availableMemoryMB;  // where the reservation goes back
    int64_t& availableCpu;
};

}  // namespace

// The books of the scheduler thread and its three steps.
class TaskwellScheduler::Books {
public:
    explicit Books(TaskwellScheduler& owner)
        : s(owner),
          availableCpu(static_cast<int64_t>(owner.parameters.maxCpu)),
          availableMemoryMB(static_cast<int64_t>(owner.parameters.maxMemoryMB)),
          endWatch([&owner] {
              kx::kxMutexLocker lock(owner.mutex);
              owner.workerEndPending.store(true);
              owner.waitCondition.wakeAll();
          }) {}

    TaskwellScheduler& s;
    int64_t availableCpu;
    int64_t availableMemoryMB;
    std::map<std::string, std::unique_ptr<RunningJob>> activeJobs;  // by id, byte order
    kx::kxVariant::kxVariantMapImpl failedJobs;                     // reports not yet delivered
    int64_t lastPickMs = kUnset;
    int64_t pickIntervalMs = 0;
    int64_t lastHeartbeatMs = kUnset;
    int64_t heartbeatIntervalMs = 0;
    int64_t lastWatchMs = kUnset;
    WorkerEndWatch endWatch;    // brings the watch forward when a worker ends; joined before the records go
    kx::http::HttpUrl pickUrl;  // set with the pick body's fixed fields at the first pick
    kx::kxVariant::kxVariantMapImpl pickBody;

    void storeReport(const std::string& jobId, const std::string& jobType, int64_t maxMemoryMB,
                     int64_t maxTimeSec, const std::string& errorType, const std::string& detail) {
        kx::kxVariant::kxVariantMapImpl stats;
        stats["succeeded"] = kx::kxVariant(false);
        stats["type"] = kx::kxVariant(jobType);
        stats["errortype"] = kx::kxVariant(errorType);
        stats["memorylimitmb"] = kx::kxVariant(maxMemoryMB);
        stats["timelimitms"] = kx::kxVariant(saturatingMul(maxTimeSec, 1000));
        kx::kxVariant::kxVariantMapImpl report;
        report["errorinfo"] = kx::kxVariant(std::string(errorInfo(errorType)));
        report["stats"] = kx::kxVariant(stats);
        failedJobs[jobId] = kx::kxVariant(report);
        KX_LOG_WARNING(nullptr) << "Taskwell " << jobId << " failed, " << errorType << ", "
                                << errorInfo(errorType) << ", " << detail;
        lastHeartbeatMs = kUnset;
    }

    // Posts a heartbeat with the running jobs and the undelivered reports, which are delivered when it
    // succeeds; error: the connection's error text otherwise. cancel may be null.
    bool postHeartbeat(const kx::kxCancelInterfaceReadOnly* cancel, kx::http::HttpResult& result,
                       std::string& error) {
        kx::kxVariant::kxVariantMapImpl body;
        if (!activeJobs.empty()) {
            kx::kxVariant::kxVariantListImpl ids;
            for (const auto& entry : activeJobs) ids.push_back(kx::kxVariant(entry.first));
            body["activejobs"] = kx::kxVariant(ids);
        }
        if (!failedJobs.empty()) body["failedjobs"] = kx::kxVariant(failedJobs);
        const kx::http::HttpUrl url = s.solverUrl("register");
        kx::http::HttpConnectionLocker connection(s.connectionPool, s.parameters.backendUrl);
        if (!kx::http::HttpHelpers::HttpPostJson(body, connection, url, 200, &result, &s.connectionParameters,
                                                 nullptr, cancel)) {
            error = connection->getLastErrorMsg();
            return false;
        }
        failedJobs.clear();
        return true;
    }

    void sendHeartbeat() {
        lastHeartbeatMs = now();
        kx::http::HttpResult result;
        std::string error;
        if (!postHeartbeat(&s.cancelProxy, result, error)) {
            if (!s.cancelProxy.shouldCancel()) KX_LOG_CRITICAL(nullptr) << "Fail to send heartbeat " << error;
            heartbeatIntervalMs = s.timings.heartbeatRetryMs;
            return;
        }
        kx::kxVariant reply;
        if (!result.getResponseText().empty() &&
            kx::json::Json2Variant::LoadFromString(result.getResponseText(), reply, error) && reply.isMap()) {
            const kx::kxVariant* toCancel = reply.toMap()->findPath("jobstocancel", '/');
            if (toCancel != nullptr && toCancel->isList()) {
                for (const kx::kxVariant& id : *toCancel->toList()) {
                    if (!id.isString()) continue;
                    auto found = activeJobs.find(id.toString());
                    if (found != activeJobs.end() && found->second->cancelMarkMs == kUnset) {
                        found->second->cancelMarkMs = now();
                    }
                }
            }
        }
        heartbeatIntervalMs = s.timings.heartbeatIntervalMs;
    }

    void watchJobs() {
        lastWatchMs = now();
        const size_t countBefore = activeJobs.size();
        for (auto it = activeJobs.begin(); it != activeJobs.end();) {
            RunningJob& job = *it->second;
            if (job.cancelMarkMs != kUnset && now() - job.cancelMarkMs > s.timings.cancelKillDelayMs) {
                job.process.killProcess();
                it = activeJobs.erase(it);
                continue;
            }
            const kx::kxProcess::State state = job.process.getState();
            if (state != kx::kxProcess::Running) {
                if (state == kx::kxProcess::Finished && job.process.exitCode() == 0) {
                    if (debugEnabled()) {
                        KX_LOG_DEBUG("taskwell")
                            << "End of processing of [job " << job.jobId << "] from '"
                            << s.parameters.displayName << "' in "
                            << kx::kxStringUtils::humanizeDuration(elapsedSince(job.startTimeMs), 1, false);
                    }
                } else {
                    storeReport(job.jobId, job.jobType, job.maxMemoryMB, job.maxTimeSec, "crash",
                                "Job solver exit with code " + std::to_string(job.process.exitCode()));
                }
                it = activeJobs.erase(it);
                continue;
            }
            int64_t current = 0, unused = 0;
            job.process.getMemoryStatistics(current, unused);
            const uint64_t memory = current > 0 ? static_cast<uint64_t>(current) : 0;
            const int64_t elapsed = elapsedSince(job.startTimeMs);
            if (job.startTimeMs == kUnset || elapsed > saturatingMul(job.maxTimeSec, 1000)) {
                storeReport(job.jobId, job.jobType, job.maxMemoryMB, job.maxTimeSec, "timeout",
                            "Timeout after " + kx::kxStringUtils::humanizeDuration(elapsed, 1, false));
                job.process.killProcess();
                it = activeJobs.erase(it);
                continue;
            }
            const uint64_t limit = static_cast<uint64_t>(saturatingMul(job.maxMemoryMB, 1048576));
            const char* overLimit = nullptr;
            if (memory <= limit) {
                job.overSoftLimitSinceMs = kUnset;
            } else if (memory / 2 >= limit && memory > 2 * limit) {
                overLimit = "B (hard limit)";
            } else if (job.overSoftLimitSinceMs == kUnset) {
                job.overSoftLimitSinceMs = now();
            } else if (now() - job.overSoftLimitSinceMs > s.timings.softLimitMs) {
                overLimit = "B (too long over soft limit)";
            }
            if (overLimit != nullptr) {
                storeReport(job.jobId, job.jobType, job.maxMemoryMB, job.maxTimeSec, "outofmemory",
                            "Using too much memory " +
                                kx::kxStringUtils::humanizeNumberGeneric(memory, 3, 1, true, true, false) +
                                overLimit);
                job.process.killProcess();
                it = activeJobs.erase(it);
                continue;
            }
            ++it;
        }
        if (activeJobs.size() != countBefore) lastPickMs = kUnset;
    }

    bool pickDue(int64_t t) const {
        return (lastPickMs == kUnset || t - lastPickMs > pickIntervalMs) && availableCpu > 0 &&
               availableMemoryMB > 0;
    }

    void pickJobs() {
        lastPickMs = now();
        if (pickBody.empty()) {
            pickUrl = s.solverUrl("pickjobs");
            pickBody["maxmemorymb"] = kx::kxVariant(s.parameters.maxMemoryMB);
            pickBody["maxcpu"] = kx::kxVariant(s.parameters.maxCpu);
            pickBody["supportedjobtypes"] = kx::kxVariant(s.supportedJobTypeNames);
            pickBody["proxypublicurl"] = kx::kxVariant(s.parameters.proxyPublicUrl);
        }
        pickBody["availablememorymb"] = kx::kxVariant(availableMemoryMB);
        pickBody["availablecpu"] = kx::kxVariant(availableCpu);
        kx::http::HttpResult result;
        {
            kx::http::HttpConnectionLocker connection(s.connectionPool, s.parameters.backendUrl);
            if (!kx::http::HttpHelpers::HttpPostJson(pickBody, connection, pickUrl, 200, &result,
                                                     &s.connectionParameters, nullptr, &s.cancelProxy)) {
                if (!s.cancelProxy.shouldCancel()) {
                    KX_LOG_CRITICAL(nullptr) << "Fail to pick new jobs " << connection->getLastErrorMsg();
                }
                pickIntervalMs = s.timings.pickRetryMs;
                return;
            }
        }
        kx::kxVariant reply;
        std::string error;
        if (!result.getResponseText().empty()) {
            kx::json::Json2Variant::LoadFromString(result.getResponseText(), reply, error);
        }
        if (reply.isList()) {
            for (const kx::kxVariant& element : *reply.toList()) startJob(element);
        }
        pickIntervalMs = s.timings.pickIntervalMs;
    }

    void startJob(const kx::kxVariant& element) {
        static const kx::kxVariant::kxVariantMapImpl kEmpty;
        const kx::kxVariant::kxVariantMapImpl& job = element.isMap() ? *element.toMap() : kEmpty;
        auto integer = [&job](const char* key) {
            auto found = job.find(key);
            return found != job.end() && found->second.isInteger() ? found->second.toInteger() : int64_t(0);
        };
        const std::string jobId = job.textAt("jobid");
        const std::string jobType = job.textAt("type");
        const int64_t maxTimeSec = integer("maxtimesec");
        const int64_t cpuCount = integer("cpucount");
        const int64_t maxMemoryMB = integer("maxmemorymb");
        if (activeJobs.count(jobId) != 0) {
            // The worker of this id runs: a second record would orphan it and return its
            // reservation while it runs.
            KX_LOG_WARNING(nullptr) << "Ignore [job " << jobId << "] picked again while it runs";
            return;
        }
        failedJobs.erase(jobId);
        std::string executable;
        std::vector<std::string> arguments;
        const bool acceptable =
            acceptableJobId(jobId) && cpuCount >= 1 && maxMemoryMB >= 0 && maxTimeSec >= 0;
        // The reply may hand out more than the machine has free: the limits hold whatever it says.
        const bool fits = cpuCount <= availableCpu && maxMemoryMB <= availableMemoryMB;
        if (acceptable && fits) {
            s.commandBuilder(jobId, cpuCount, maxMemoryMB, maxTimeSec, executable, arguments);
        }
        if (!acceptable || !fits || executable.empty()) {
            // Reported under the id as received: the directory knows the job by it.
            const char* reason =
                acceptable && !fits ? "beyond the free capacity" : "values refused by the worker command";
            storeReport(jobId, jobType, maxMemoryMB, maxTimeSec, "crash",
                        std::string("Job not started: ") + reason + " (cpu " + std::to_string(cpuCount) +
                            " of " + std::to_string(availableCpu) + " free, memory " +
                            std::to_string(maxMemoryMB) + " of " + std::to_string(availableMemoryMB) +
                            " MB free, time " + std::to_string(maxTimeSec) + " s)");
            return;
        }
        std::unique_ptr<RunningJob>& slot = activeJobs[jobId];
        slot.reset(new RunningJob(availableMemoryMB, availableCpu, jobId, jobType, maxMemoryMB, maxTimeSec,
                                  cpuCount));
        RunningJob& record = *slot;
        record.startTimeMs = now();
        if (debugEnabled()) {
            std::string line = "Schedule [job " + jobId + "] from '" + s.parameters.displayName + "' \"" +
                               executable + "\" ";
            for (size_t i = 0; i < arguments.size(); ++i) line += (i ? " \"" : "\"") + arguments[i] + "\"";
            KX_LOG_DEBUG("taskwell") << line;
        }
        record.process.setProcessEnvironmentUtf8({"LP_NUM_THREADS=" + std::to_string(cpuCount)}, true);
        if (!record.process.startProcess(executable, arguments, false, kx::kxProcess::NormalPriority)) {
            std::string joined;
            for (size_t i = 0; i < arguments.size(); ++i) joined += (i ? ", " : "") + arguments[i];
            KX_LOG_CRITICAL(nullptr) << "Fail to start taskwell solver " << executable << " [" << joined
                                     << "]";
        } else {
            record.endDescriptor = endWatch.watch(record.process.processId());
        }
    }

    // The stop: the failure reports still waiting for a heartbeat go out first; the workers get
    // stopGraceMs to end on their own, so that one delivering its job's outcome is not cut off; a job
    // whose worker ended with 0 has reported it and is not handed back.
    void stop() {
        std::vector<std::string> handedBack;
        deliverReports(handedBack);
        const int64_t start = now();
        if (!activeJobs.empty()) {
            KX_LOG_INFO("taskwell") << "Stop of taskwell solver '" << s.parameters.displayName
                                    << "': waiting up to "
                                    << kx::kxStringUtils::humanizeDuration(s.timings.stopGraceMs, 1, false)
                                    << " for the workers of " << activeJobs.size() << " jobs to end";
        }
        for (;;) {
            collectEnded(handedBack);
            const int64_t waited = now() - start;
            if (activeJobs.empty() || waited >= s.timings.stopGraceMs) break;
            // An ended worker (the end watch) or the end of the slice wakes the wait.
            kx::kxMutexLocker lock(s.mutex);
            if (!s.workerEndPending.exchange(false)) {
                s.waitCondition.wait(s.mutex, std::min(s.timings.idleWaitMs, s.timings.stopGraceMs - waited));
            }
        }
        for (auto& entry : activeJobs) {
            KX_LOG_WARNING(nullptr) << "Taskwell " << entry.first
                                    << " still running at the stop of the solver after "
                                    << kx::kxStringUtils::humanizeDuration(now() - start, 1, false)
                                    << ": killed, handed back to be scheduled again";
            entry.second->process.killProcess();
            handedBack.push_back(entry.first);
        }
        activeJobs.clear();
        std::sort(handedBack.begin(), handedBack.end());
        kx::kxVariant::kxVariantListImpl ids;
        for (const std::string& id : handedBack) ids.push_back(kx::kxVariant(id));
        s.unregisterScheduler(ids);
        kx::kxProcess::ReapEndedOrphans();
    }

    // A last heartbeat, sent while the solver is still registered, delivers the failure reports that
    // wait for the next one (a worker that failed just before the stop, a job refused at its pick, a
    // heartbeat that failed). It goes out without the stop's cancel, as the unregistration does. When
    // it fails too, the jobs of those reports go to handedBack: a job is reported or scheduled again,
    // never dropped.
    void deliverReports(std::vector<std::string>& handedBack) {
        if (failedJobs.empty()) return;
        kx::http::HttpResult result;
        std::string error;
        if (postHeartbeat(nullptr, result, error)) return;
        KX_LOG_WARNING(nullptr) << "Fail to send heartbeat " << error;
        for (const auto& entry : failedJobs) {
            KX_LOG_WARNING(nullptr)
                << "Taskwell " << entry.first
                << " failure report not delivered at the stop of the solver: handed back to "
                   "be scheduled again";
            handedBack.push_back(entry.first);
        }
        failedJobs.clear();
    }

    // Removes the records of the workers that have ended; the ids of the jobs whose worker did not
    // end with 0 (the outcome not reported) go to handedBack.
    void collectEnded(std::vector<std::string>& handedBack) {
        for (auto it = activeJobs.begin(); it != activeJobs.end();) {
            RunningJob& job = *it->second;
            const kx::kxProcess::State state = job.process.getState();
            if (state == kx::kxProcess::Running) {
                ++it;
                continue;
            }
            if (state == kx::kxProcess::Finished && job.process.exitCode() == 0) {
                if (debugEnabled()) {
                    KX_LOG_DEBUG("taskwell")
                        << "End of processing of [job " << job.jobId << "] from '" << s.parameters.displayName
                        << "' in "
                        << kx::kxStringUtils::humanizeDuration(elapsedSince(job.startTimeMs), 1, false);
                }
            } else {
                KX_LOG_WARNING(nullptr)
                    << "Taskwell " << job.jobId << " ended with code " << job.process.exitCode()
                    << " at the stop of the solver: handed back to be scheduled again";
                handedBack.push_back(job.jobId);
            }
            it = activeJobs.erase(it);
        }
    }
};

void TaskwellScheduler::run() {
    Books books(*this);
    for (;;) {
        kx::kxProcess::ReapEndedOrphans();
        if (cancelEventPending.exchange(false)) books.lastHeartbeatMs = kUnset;
        if (newEventPending.exchange(false)) {
            books.lastWatchMs = kUnset;
            books.lastPickMs = kUnset;
        }
        // A worker that ended is handled by a watch now; its freed capacity is then picked at once.
        if (workerEndPending.exchange(false)) books.lastWatchMs = kUnset;
        const int64_t t = now();
        const bool heartbeatDue =
            books.lastHeartbeatMs == kUnset || t - books.lastHeartbeatMs > books.heartbeatIntervalMs;
        const bool watchDue = !books.activeJobs.empty() && (books.lastWatchMs == kUnset ||
                                                            t - books.lastWatchMs > timings.watchIntervalMs);
        bool pickDue = books.pickDue(t);
        mutex.lock();
        if (kx::impl::loadCancelFlag(&stopRequested)) {
            mutex.unlock();
            books.stop();
            return;
        }
        if (heartbeatDue || watchDue) {
            mutex.unlock();
            if (heartbeatDue) books.sendHeartbeat();
            if (watchDue) {
                books.watchJobs();
                // The capacity the watch freed is offered in this turn.
                pickDue = books.pickDue(now());
            }
            if (pickDue) books.pickJobs();
            continue;
        }
        if (pickDue) {
            mutex.unlock();
            books.pickJobs();
            continue;
        }
        // The flags are re-read under the lock: one set since the top of the turn ends the wait.
        if (!cancelEventPending.load() && !newEventPending.load() && !workerEndPending.load())
            waitCondition.wait(mutex, timings.idleWaitMs);
        mutex.unlock();
    }
}

}  // namespace tq
