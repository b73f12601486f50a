#include "generator/psconverter/driver/ConversionLoop.h"

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>

#include "base/ProcessReturnCodes.h"
#include "generator/psconverter/driver/StructureFileConverterResultUploader.h"
#include "generator/psconverter/records/ConversionInfo.h"
#include "generator/psconverter/records/JobPayloads.h"
#include "gravik/kxJson2Variant.h"
#include "kxSchedulerAPI/kxScheduler.h"
#include "kxSystem/kxAsciiTableBuilder.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxIoDeviceMemoryChunkAndSwapBuffer.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxNumericStatistics.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"
#include "kxSystem/kxThread.h"
#include "wendrel/kxUrl.h"

namespace tq {
namespace psconverter {

using server::structure::ipc::Job;

namespace {

const Wm4::Box3<float>& zeroBox() {
    static const Wm4::Vector3<float> zero(0.0f, 0.0f, 0.0f);
    static const Wm4::Box3<float> box(zero, zero, zero, zero, 0.0f, 0.0f, 0.0f);
    return box;
}

// Writes the failure document of job; copyBuffer and the outputs may be null / scratch.
bool writeFailureDocument(const Job& job, std::list<std::string>& errors, uint64_t& size, std::string& md5,
                          std::string& sha256, std::string& summary,
                          kx::kxIoDeviceMemoryChunkAndSwapBuffer* copyBuffer) {
    const std::list<std::string> noWarnings;
    kx::kxVariant::kxVariantMapImpl noStatistics;
    return server::structure::writeConversionInfo(
        job, nullptr, 0, static_cast<uint64_t>(std::time(nullptr)), errors, noWarnings, noStatistics,
        zeroBox(), server::structure::ipc::UnitAuto, size, md5, sha256, summary, copyBuffer);
}

// The checks before a job goes to a worker; false (its failure document written, errors filled) when
// it fails one.
bool checkBeforeDispatch(const Job& job, std::list<std::string>& errors) {
    const std::string convFolder = kx::kxDirUtils::ExtractFolder(job.convResult);
    if (!convFolder.empty()) kx::kxDirUtils::MkpathUtf8(convFolder);
    if (job.tempFolder.empty() || !kx::kxDirUtils::DirExistsUtf8(job.tempFolder)) {
        errors.push_back("Fail to create local geometry folder");
    }
    if (convFolder.empty() || !kx::kxDirUtils::DirExistsUtf8(convFolder)) {
        errors.push_back("Fail to create local conversion folder");
    }
    if (!job.isValid()) errors.push_back("Job is not valid");
    if (errors.empty() && !job.logFile.empty()) {
        const std::string logFolder = kx::kxDirUtils::ExtractFolder(job.logFile);
        kx::kxDirUtils::MkpathUtf8(logFolder);
        if (!kx::kxDirUtils::DirExistsUtf8(logFolder))
            errors.push_back("Failed to create log folder " + logFolder);
    }
    if (errors.empty()) return true;
    uint64_t size = 0;
    std::string scratch;
    if (job.convResult.empty() ||
        !writeFailureDocument(job, errors, size, scratch, scratch, scratch, nullptr)) {
        KX_LOG_CRITICAL(nullptr) << "Failed to save result for document " << job.uniqueId;
    }
    return false;
}

using OperationStatistics = std::map<std::string, kx::NumericStatistics<int64_t>>;

void logTimingTable(const OperationStatistics& operations, int64_t totalMs) {
    kx::AsciiTableBuilder table("Worker processing time");
    table << "Operation"
          << "min"
          << "avg"
          << "max"
          << "sum"
          << "percentage" << kx::AsciiTableBuilder::EndOfRow;
    for (const auto& entry : operations) {
        const kx::NumericStatistics<int64_t>& s = entry.second;
        const double avg =
            s.getCount() != 0 ? static_cast<double>(s.getSum()) / static_cast<double>(s.getCount()) : 0.0;
        const double percent =
            static_cast<double>(s.getSum()) / static_cast<double>(std::max<int64_t>(totalMs, 1)) * 100.0;
        table << entry.first << kx::kxStringUtils::humanizeDuration(s.getMin(), 1, false)
              << kx::kxStringUtils::humanizeDuration(avg, 1, false)
              << kx::kxStringUtils::humanizeDuration(s.getMax(), 1, false)
              << "\xce\xa3// " + kx::kxStringUtils::humanizeDuration(s.getSum(), 1, false)
              << kx::kxStringUtils::humanizeNumberGeneric(percent, 3, 1, true, false, false) + "%"
              << kx::AsciiTableBuilder::EndOfRow;
    }
    KX_LOG_INFO(nullptr) << "\n" << table.toString();
}

void warnFailedJob(const std::string& id, const std::string& file, const std::string& error,
                   uint64_t failedModels) {
    KX_LOG_WARNING(nullptr) << failedJobLine(id, file, error, failedModels);
}

// The first entry of "errors" in a conversion summary, followed by " : " and the second when the
// first is the load failure, whose reason that is; empty when there is none.
std::string firstError(const std::string& convinfo) {
    kx::kxVariant info;
    std::string parseError;
    if (convinfo.empty() || !kx::json::Json2Variant::LoadFromString(convinfo, info, parseError) ||
        !info.isMap()) {
        return std::string();
    }
    const kx::kxVariant* errors = info.toMap()->findPath("errors");
    if (errors == nullptr || !errors->isList() || errors->toList()->empty()) return std::string();
    const auto& list = *errors->toList();
    std::string text = list.front().toString();
    if (text == "Error while loading file" && list.size() > 1) text += " : " + list[1].toString();
    return text;
}

// Counts and reports a worker's result; files maps the uniqueid of each dispatched job to its file.
void reportResult(const ConversionJobResult& result, std::map<std::string, std::string>& files,
                  PassOutcome& pass, const JobProgress* progress) {
    ++pass.finished;
    uint64_t failedModels = 0;
    const std::string* modelError = nullptr;
    for (const SourceModelResult& model : result.sourceModels) {
        if (model.error.empty()) continue;
        if (modelError == nullptr) modelError = &model.error;
        ++failedModels;
    }
    pass.failedSourceModels += failedModels;
    std::string file;
    const auto dispatched = files.find(result.id);
    if (dispatched != files.end()) {
        file = std::move(dispatched->second);
        files.erase(dispatched);
    }
    if (result.success && failedModels == 0) {
        if (progress != nullptr && *progress) {
            (*progress)(finishedJobLine(file, result.sourceModels.size(),
                                        result.timings.valueAt("total").toInteger()));
        }
        return;
    }
    ++pass.failedJobs;
    std::string error = firstError(result.convinfo);
    if (error.empty()) {
        error = modelError != nullptr     ? *modelError
                : result.convinfo.empty() ? "no conversion information was written"
                                          : "no error text";
    }
    warnFailedJob(result.id, file, error, failedModels);
}

using Uploader = server::structure::StructureFileConverterResultUploader;

// The state of one run of the loop.
struct LoopState {
    std::list<Job> jobs;  // read from the source, not yet dispatched
    bool sourceExhausted = false;
    bool listDrained = false;
    bool stop = false;
    OperationStatistics operations;
    int64_t totalProcessingMs = 0;
    std::list<ConversionJobResult> results;    // waiting for the uploader
    std::map<std::string, std::string> files;  // uniqueid -> file of the jobs in the scheduler
    PassOutcome pass;
};

// Adds the pass to outcome (may be null) and returns code.
int finishPass(const PassOutcome& pass, PassOutcome* outcome, int code) {
    if (outcome != nullptr) {
        outcome->processed += pass.processed;
        outcome->sent += pass.sent;
        outcome->failedJobs += pass.failedJobs;
        outcome->failedSourceModels += pass.failedSourceModels;
        outcome->finished += pass.finished;
    }
    return code;
}

// The log level the workers run at; a warning when it slows them down.
std::string workerLogLevel() {
    std::string level = "INFO";
    if (kx::kxLog::IsInstanceEnabled(kx::kxLogTrace)) {
        level = "TRACE";
        KX_LOG_WARNING(nullptr) << "loglevel is set to TRACE, it could hurt performances";
    } else if (kx::kxLog::IsInstanceEnabled(kx::kxLogDebug)) {
        level = "DEBUG";
        KX_LOG_WARNING(nullptr) << "loglevel is set to DEBUG, it could hurt performances";
    }
    return level;
}

// The absolute path of the worker program: programPath, or its name in this program's folder.
bool resolveProgramPath(const std::string& programPath, std::string& program) {
    program = programPath;
    if (!program.empty() && program[0] == '/') return true;
    std::string folder, name;
    kx::kxDirUtils::SplitFolderFilename(programPath, folder, name);
    const std::string own = kx::kxSystemUtils::GetProgramFolder();
    if (own.empty() || own[0] != '/') {
        KX_LOG_CRITICAL(nullptr) << "PsConverter should be called with an absolute path '" << programPath
                                 << "'";
        return false;
    }
    program = kx::kxDirUtils::JoinPath(own, name);
    return true;
}

// Tops the job list up from the source while it is below a batch.
void refillJobs(const JobSource& jobSource, uint64_t batchSize, LoopState& state) {
    if (state.sourceExhausted || state.jobs.size() >= batchSize) {
        state.stop = false;
        return;
    }
    const size_t before = state.jobs.size();
    if (!jobSource(batchSize, state.jobs)) {
        KX_LOG_CRITICAL(nullptr) << "PsConverter job generator return an error";
        state.stop = true;
        state.sourceExhausted = false;
    } else {
        state.stop = false;
        state.sourceExhausted = state.jobs.size() == before;
        state.pass.processed += state.jobs.size() - before;
    }
}

// A job that does not encode fails with its failure document.
void failUnencodableJob(const Job& job, PassOutcome& pass) {
    std::list<std::string> errors(1, "Job is not valid");
    uint64_t size = 0;
    std::string scratch;
    if (!writeFailureDocument(job, errors, size, scratch, scratch, scratch, nullptr)) {
        KX_LOG_CRITICAL(nullptr) << "Failed to save result for document " << job.uniqueId;
    }
    ++pass.failedJobs;
    warnFailedJob(job.uniqueId, job.file, errors.front(), 0);
}

// Pushes jobs to the scheduler until it holds a batch, the uploader stalls or the list is empty.
void dispatchJobs(kx::kxScheduler& scheduler, Uploader& uploader, uint64_t batchSize, LoopState& state) {
    const int64_t free = static_cast<int64_t>(batchSize) - static_cast<int64_t>(scheduler.jobCount());
    if (free <= 0 || state.listDrained) return;
    int64_t pushed = 0;
    while (pushed < free) {
        if (uploader.isStalled()) break;
        if (state.jobs.empty()) {
            state.listDrained = state.sourceExhausted;
            break;
        }
        Job job = std::move(state.jobs.front());
        state.jobs.pop_front();
        std::list<std::string> errors;
        if (!checkBeforeDispatch(job, errors)) {
            ++state.pass.failedJobs;
            warnFailedJob(job.uniqueId, job.file, errors.front(), 0);
            continue;
        }
        std::vector<char> payload;
        if (!server::structure::ipc::encodeJob(job, payload)) {
            failUnencodableJob(job, state.pass);
            continue;
        }
        state.files[job.uniqueId] = job.file;
        scheduler.push(job.uniqueId, payload);
        ++pushed;
    }
}

// Takes the workers' results: their timings, their report, then the upload list.
void collectResults(kx::kxScheduler& scheduler, std::vector<char>& payload, LoopState& state,
                    const JobProgress* progress) {
    while (scheduler.resultCount() > 0) {
        scheduler.pop(payload);
        ConversionJobResult result;
        // A result that does not decode names no job reliably: it is never uploaded.
        if (!server::structure::ipc::decodeResult(payload, result) || result.id.empty()) {
            KX_LOG_CRITICAL(nullptr) << "Failed to decode a job result";
            state.stop = true;
            continue;
        }
        state.totalProcessingMs += result.timings.valueAt("total").toInteger();
        for (const auto& entry : result.timings) state.operations[entry.first].add(entry.second.toInteger());
        reportResult(result, state.files, state.pass, progress);
        state.results.push_back(std::move(result));
    }
}

// The result of a job its worker failed: its failure document, named after the job; false when it
// cannot be written.
bool makeFailedJobResult(const Job& job, std::list<std::string>& errors, ConversionJobResult& failed) {
    kx::kxIoDeviceMemoryChunkAndSwapBuffer buffer(job.tempFolder, 32768, 524288, UINT64_MAX);
    buffer.clear();
    uint64_t size = 0;
    if (!writeFailureDocument(job, errors, size, failed.md5, failed.sha256, failed.convinfo, &buffer)) {
        KX_LOG_CRITICAL(nullptr) << "Failed to save result for document " << job.uniqueId;
        return false;
    }
    // Named after its job, so that the failure reaches the directory like any result.
    failed.id = job.uniqueId;
    failed.convresultSize = static_cast<int64_t>(size);
    failed.convresultBytes.resize(static_cast<size_t>(size));
    buffer.seek(0, kx::kxIoDeviceRandomAccess::FromBegin);
    if (size != 0 && buffer.readBytes(failed.convresultBytes.data(), failed.convresultBytes.size()) != size) {
        KX_LOG_CRITICAL(nullptr) << "Failed to save result for document " << job.uniqueId;
        return false;
    }
    return true;
}

// Takes the jobs the workers failed: out-of-memory ones go to retryList (may be null), the others
// fail with their failure document.
void collectFailures(kx::kxScheduler& scheduler, std::list<Job>* retryList, std::vector<char>& payload,
                     LoopState& state) {
    while (scheduler.failCount() > 0) {
        kx::kxScheduler::FailReason reason = kx::kxScheduler::NoFailure;
        std::string text;
        if (!scheduler.popFail(payload, reason, text)) {
            KX_LOG_CRITICAL(nullptr) << "Failed to pop a job";
            continue;
        }
        Job job;
        server::structure::ipc::decodeJob(payload, job);
        if (job.uniqueId.empty()) {
            KX_LOG_CRITICAL(nullptr) << "Failed to decode a job due to error : empty id";
            continue;
        }
        state.files.erase(job.uniqueId);
        if (retryList != nullptr && reason == kx::kxScheduler::OutOfMemory) {
            KX_LOG_DEBUG("psconverter") << "Retry failed job " << job.uniqueId;
            retryList->push_back(std::move(job));
            continue;
        }
        std::list<std::string> errors{"Job failed " + text};
        ++state.pass.failedJobs;
        ++state.pass.finished;
        warnFailedJob(job.uniqueId, job.file, errors.front(), 0);
        ConversionJobResult failed;
        if (makeFailedJobResult(job, errors, failed)) state.results.push_back(std::move(failed));
    }
}

// Runs the jobs until the source and the scheduler are drained or the run stops; false when
// cancelled.
bool runJobs(const JobSource& jobSource, uint64_t batchSize, std::list<Job>* retryList,
             const kx::kxCancelInterfaceReadOnly* cancel, kx::kxScheduler& scheduler, Uploader& uploader,
             LoopState& state, const JobProgress* progress) {
    while (true) {
        if (cancel != nullptr && cancel->shouldCancel()) return false;
        refillJobs(jobSource, batchSize, state);
        dispatchJobs(scheduler, uploader, batchSize, state);
        scheduler.processScheduler(1);

        std::vector<char> payload;
        collectResults(scheduler, payload, state, progress);
        collectFailures(scheduler, retryList, payload, state);

        if (!uploader.queueResults(state.results)) state.stop = true;
        const bool idle =
            scheduler.jobCount() == 0 && scheduler.resultCount() == 0 && scheduler.failCount() == 0;
        if (state.listDrained && state.sourceExhausted && state.jobs.empty() && idle) return true;
        if (state.stop) {
            scheduler.clearPendingJobs();
            return true;
        }
    }
}

// Stops the workers on a thread of its own, so that their ends (one after the other) overlap the
// last upload. The loop's thread leaves the scheduler alone until wait returns.
class SchedulerStop : public kx::kxThread {
public:
    explicit SchedulerStop(kx::kxScheduler& scheduler) : mScheduler(scheduler) {}
    ~SchedulerStop() override { waitThread(); }
    SchedulerStop(const SchedulerStop&) = delete;
    SchedulerStop& operator=(const SchedulerStop&) = delete;

    // stopScheduler's answer; run here when the thread could not start.
    bool wait() {
        if (!mStarted) return mScheduler.stopScheduler();
        waitThread();
        return mClean;
    }
    void start() { mStarted = startThread("psconverterStop"); }

protected:
    void run() override { mClean = mScheduler.stopScheduler(); }

private:
    kx::kxScheduler& mScheduler;
    bool mStarted = false;
    bool mClean = false;  // written by the thread, read after it was joined
};

// The last upload, the summary and the timing table while the workers stop; the exit code.
int finishRun(kx::kxScheduler& scheduler, Uploader& uploader, int64_t start, LoopState& state) {
    const bool lastQueue = uploader.queueResults(state.results);
    // No job is left for the workers (or the pass stopped and drops what they hold).
    SchedulerStop stop(scheduler);
    stop.start();
    const int64_t elapsed = std::max<int64_t>(kx::kxSystemUtils::GetTimeBaseMs() - start, 1);
    const bool summaryOk = uploader.finishAndReport(state.pass.processed, elapsed);
    state.pass.sent = uploader.getResultsSent();  // the upload thread has ended
    logTimingTable(state.operations, state.totalProcessingMs);
    if (!stop.wait()) KX_LOG_CRITICAL(nullptr) << "Failed to stop scheduler";
    return state.stop || !lastQueue || !summaryOk ? PRC_Failed : PRC_Success;
}

}  // namespace

std::string failedJobLine(const std::string& id, const std::string& file, const std::string& error,
                          uint64_t failedModels) {
    std::string line = "Failed job " + id + " (" + displayableJobFile(file) + ") : " + error;
    if (failedModels != 0) {
        line += ", " + std::to_string(failedModels) +
                (failedModels == 1 ? " failed source model" : " failed source models");
    }
    return line;
}

std::string finishedJobLine(const std::string& file, uint64_t sourceModels, int64_t ms) {
    return "Converted " + displayableJobFile(file) + " : " + std::to_string(sourceModels) +
           (sourceModels == 1 ? " source model in " : " source models in ") +
           kx::kxStringUtils::humanizeDuration(std::max<int64_t>(ms, 0), 1, false);
}

std::string displayableJobFile(const std::string& file) {
    if (file.rfind("http://", 0) != 0 && file.rfind("https://", 0) != 0) return file;
    const kx::Url url(file);
    // Never the raw text: it may carry credentials.
    return url.isValid() ? url.toDisplayableUrl()
                         : file.substr(0, file.find(':')) + " URL that does not parse";
}

int runConversionLoop(const std::string& programPath, const JobSource& jobSource, std::list<Job>* retryList,
                      uint64_t memoryLimit, uint64_t jobTimeLimit, uint64_t workerCount,
                      uint64_t threadsPerWorker, kx::http::HttpConnectionPool& connectionPool,
                      const kx::http::HttpUrl& directoryUrl, const std::string& geometryPoolId,
                      const kx::kxCancelInterfaceReadOnly* cancel, PassOutcome* outcome,
                      const JobProgress* progress) {
    const uint64_t workers = std::max<uint64_t>(workerCount, 1);
    const uint64_t batchSize = 6 * workers;
    LoopState state;
    if (!jobSource(batchSize, state.jobs)) {
        KX_LOG_CRITICAL(nullptr) << "PsConverter job generator return an error";
        return PRC_Failed;
    }
    if (state.jobs.empty()) return PRC_Success;
    const uint64_t firstBatch = state.jobs.size();
    state.pass.processed = firstBatch;

    const std::string level = workerLogLevel();
    std::string program;
    if (!resolveProgramPath(programPath, program)) return finishPass(state.pass, outcome, PRC_Failed);
    std::unique_ptr<kx::kxScheduler> scheduler(new kx::kxScheduler(
        program, true, {"psconverter", "worker"}, {std::to_string(threadsPerWorker), level}));
    configureSchedulerLimits(*scheduler, memoryLimit, jobTimeLimit, workers);
    const int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    if (!scheduler->startScheduler(std::min(firstBatch, workers), 120000)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to start workers";
        return finishPass(state.pass, outcome, PRC_Failed);
    }
    std::unique_ptr<Uploader> uploader(new Uploader(cancel, geometryPoolId, connectionPool, directoryUrl));
    KX_LOG_DEBUG("psconverter") << "Start processing jobs";

    int code = PRC_Cancelled;
    if (runJobs(jobSource, batchSize, retryList, cancel, *scheduler, *uploader, state, progress)) {
        code = finishRun(*scheduler, *uploader, start, state);
    }
    uploader.reset();
    scheduler.reset();
    return finishPass(state.pass, outcome, code);
}

}  // namespace psconverter
}  // namespace tq
