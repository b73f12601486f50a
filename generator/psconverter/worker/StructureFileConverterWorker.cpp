/*
 * Runs one conversion job from its encoded payload to its encoded result. processJob decodes the
 * job, sends the log to the job's file, lets convertStructure load, update and build, then writes
 * the conversion information and packs the result. The steps share state through ConvertedJob and
 * through the worker's error and warning lists, to which problems are appended. An entry in the
 * error list makes the job fail, yet a result is still put together for it. The lists are cleared
 * and the former log file is put back per job, so one worker can take many.
 */
#include "generator/psconverter/worker/StructureFileConverterWorker.h"

#include <malloc.h>

#include <cstring>
#include <ctime>
#include <iterator>

#include "generator/gendata/SourceModelProcessingStats.h"
#include "generator/psconverter/records/ConversionInfo.h"
#include "generator/psconverter/records/JobPayloads.h"
#include "generator/psconverter/sourcemodel/StructureFileLoading.h"
#include "generator/psconverter/worker/ProductStructureUpdate.h"
#include "gravik/kxJson2Variant.h"
#include "kxMeshDrivers/kxOcctMeshDrivers.h"
#include "kxSystem/kxIoDeviceMemoryChunkAndSwapBuffer.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxMemoryAndCpuWatcher.h"
#include "kxSystem/kxSystemUtils.h"
#include "kxSystem/kxUUID.h"

namespace tq {
namespace server {
namespace structure {

std::string makeWorkerIdentifier() { return kx::UUID::Create<kx::UUID::TimeOrdered, kx::UUID::Digits>(); }

StructureFileConverterWorker::StructureFileConverterWorker(const std::string& name, uint64_t threadCount)
    : kx::kxWorker(name),
      mIdentifier(makeWorkerIdentifier()),
      mHttpPool(new kx::http::HttpConnectionPool()),
      mThreadCount(threadCount) {
    // With 0 or 1 threads mPool stays null, and both the load and the build are given a null pool.
    if (threadCount > 1)
        mPool.reset(new kx::ConcurrentPool(static_cast<int>(static_cast<uint32_t>(threadCount))));
}

StructureFileConverterWorker::~StructureFileConverterWorker() {
    // The thread pool goes before the connections that pooled work may use; without these resets
    // the order would depend on how the members are declared.
    mPool.reset();
    mHttpPool.reset();
}

namespace {

bool debugEnabled() { return kx::kxLog::IsInstanceEnabled(kx::kxLogDebug); }

// Stores the milliseconds since startMs under key. Call it when the phase ends; a second call with
// the same key replaces the first value.
void record(kx::kxVariant::kxVariantMapImpl& timings, const char* key, int64_t startMs) {
    timings[key] = kx::kxVariant(static_cast<int64_t>(kx::kxSystemUtils::GetTimeBaseMs() - startMs));
}

// What the conversion of one job leaves for its result.
struct ConvertedJob {
    kx::kxVariant::kxVariantListImpl documents;
    // The defaults count: a job that stops before loading still passes this box and UnitAuto to
    // writeConversionInfo.
    Wm4::Box3<float> modelBox{Wm4::Vector3<float>(0.0f, 0.0f, 0.0f),
                              Wm4::Vector3<float>(0.0f, 0.0f, 0.0f),
                              Wm4::Vector3<float>(0.0f, 0.0f, 0.0f),
                              Wm4::Vector3<float>(0.0f, 0.0f, 0.0f),
                              0.0f,
                              0.0f,
                              0.0f};
    uint32_t inputUnit = ipc::UnitAuto;
    std::list<SourceModelResult> sourceModelResults;
    // Bytes of the result buffer in use: first those of the built source models, then those of the
    // conversion information if it fits.
    uint64_t resultBytesUsed = 0;
};

// Sends the log to the job's own file (or to none) and logs the job; returns the file it replaced.
std::string redirectLogToJob(kx::kxLog* log, const ipc::Job& job, kx::kxVariant::kxVariantMapImpl& timings,
                             std::list<std::string>& warnings) {
    // Read before the handler changes, since restoreLog needs the old name; empty means no log or
    // no file.
    const std::string previousLog = log != nullptr ? log->getCurrentLogFileNameUtf8() : std::string();
    const int64_t logStart = kx::kxSystemUtils::GetTimeBaseMs();
    if (log != nullptr) {
        log->setEchoToConsole(false);
        if (!job.logFile.empty()) {
            std::string error;
            // A job log that cannot be installed costs a warning, not the job.
            if (!log->installFileHandlerUtf8(job.logFile, &error)) warnings.push_back(error);
        } else {
            log->removeFileHandler();
        }
    }
    KX_LOG_DEBUG("psconverter") << "start processing " << job.uniqueId;
    if (debugEnabled()) {
        kx::kxVariant::kxVariantMapImpl options;
        ipc::writeJobOptions(job, options);
        std::string text;
        std::string error;
        if (kx::json::Json2Variant::Convert(options, text, false, &error)) {
            KX_LOG_DEBUG("psconverter") << "Received PsConverter job: " << text;
        } else {
            KX_LOG_CRITICAL(nullptr) << "Failed to convert PsConverter job to string: " << error;
        }
    }
    record(timings, "0-a init log", logStart);
    return previousLog;
}

// Null unless debug logging is on, so convertStructure and stopWatcher test the pointer before
// using it.
std::unique_ptr<kx::MemoryAndCpuWatcher> startWatcherWhenDebugging() {
    std::unique_ptr<kx::MemoryAndCpuWatcher> watcher;
    if (debugEnabled()) {
        watcher.reset(new kx::MemoryAndCpuWatcher());
        watcher->startWatching(125, 0, 0, 0);
    }
    return watcher;
}

// Gives the root part the job's id; false when another part already has it.
bool renameRootToJobId(const ipc::Job& job, const std::string& rootId, PsPartMap& parts,
                       std::list<std::string>& errors, std::list<std::string>& warnings) {
    if (parts.empty()) {
        // An empty file is no error: the job goes on and ends with an empty documents list.
        warnings.push_back("Empty file");
    } else if (rootId != job.uniqueId) {
        if (parts.count(job.uniqueId) != 0) {
            errors.push_back("Error duplicated part id " + job.uniqueId);
            return false;
        }
        auto root = parts.find(rootId);
        if (root != parts.end()) {
            // The id is both map key and docId, so the part is inserted again under the new key
            // instead of being edited in place. The copy comes first because the erase destroys
            // the original.
            PsPartDefinition copy = root->second;
            copy.docId = job.uniqueId;
            parts.erase(root);
            parts.emplace(job.uniqueId, std::move(copy));
        }
    }
    return true;
}

// Loads the job's file, updates its product structure and builds its documents and source models.
void convertStructure(StructureFileConverterWorker& worker, const ipc::Job& job,
                      const zq::GeometrySettings& settings, kx::ConcurrentPool* pool,
                      kx::http::HttpConnectionPool* httpPool, kx::MemoryAndCpuWatcher* watcher,
                      kx::kxVariant::kxVariantMapImpl& timings, ConvertedJob& converted) {
    std::list<std::string>& errors = worker.errors();
    std::list<std::string>& warnings = worker.warnings();
    if (job.uniqueId.empty()) {
        errors.push_back("id is empty");
        return;
    }
    // Ids that begin with an underscore are refused before the file is loaded.
    if (job.uniqueId[0] == '_') {
        errors.push_back("invalid document id");
        return;
    }
    // Locals, so that the loaded scene is released when this function returns; processJob trims
    // the heap right after that.
    PsPartMap parts;
    SourceModelMap sourceModels;
    std::string rootId;
    if (watcher) watcher->stampReference("Start LoadFile");
    kx::kxCtMeshDriver::TesselationParameters tessellation;
    const bool loaded = loadStructureFile(job, worker.identifier(), rootId, parts, sourceModels, warnings,
                                          errors, converted.modelBox, converted.inputUnit, timings,
                                          tessellation, pool, httpPool, watcher);
    // Empty parts also take the else branch; renameRootToJobId then adds its warning, and the job
    // can still succeed.
    if (loaded && errors.empty() && !parts.empty()) {
        const int64_t updateStart = kx::kxSystemUtils::GetTimeBaseMs();
        updateProductStructure(parts, sourceModels, job, errors, warnings);
        record(timings, "3- update ps", updateStart);
        if (watcher) watcher->stampReference("Ps updated");
    } else {
        KX_LOG_DEBUG("psconverter") << "fail to load file";
    }
    // With an error so far nothing is built, and converted keeps what the load has put into it.
    if (!errors.empty() || !renameRootToJobId(job, rootId, parts, errors, warnings)) return;
    const int64_t buildStart = kx::kxSystemUtils::GetTimeBaseMs();
    // Passed on as a bare array, so the order minSize, sag, interiorSag, angle is part of the
    // agreement with the source-model builder.
    const double values[4] = {tessellation.minSize, tessellation.sag, tessellation.interiorSag,
                              tessellation.angle};
    worker.generateConversionResult(job, converted.documents, parts, sourceModels, settings, values,
                                    converted.sourceModelResults, converted.resultBytesUsed);
    record(timings, "4- generate json documents and stream geometry", buildStart);
    if (watcher) watcher->stampReference("Data streamed");
}

// A failed job uploads no geometry; its failed source models go back, without data, so that the
// driver can report them.
std::list<SourceModelResult> takeFailedModelsOfFailedJob(std::list<SourceModelResult>& sourceModelResults,
                                                         const std::list<std::string>& errors,
                                                         std::list<std::string>& warnings) {
    std::list<SourceModelResult> failedModels;
    // For a job without errors the results stay in place, and the empty list tells processJob to
    // send them.
    if (errors.empty()) return failedModels;
    for (auto model = sourceModelResults.begin(); model != sourceModelResults.end();) {
        // Taken before the splice, which moves the node into failedModels; stepping on from model
        // afterwards would walk that list instead.
        const auto next = std::next(model);
        if (!model->error.empty()) {
            model->hdData.clear();
            model->blobData.clear();
            model->statistics.clear();
            failedModels.splice(failedModels.end(), sourceModelResults, model);
        }
        model = next;
    }
    // Drops the models that succeeded: of A, B and C where just B failed, B alone is returned.
    sourceModelResults.clear();
    warnings.push_back("Geometry was not uploaded due to errors");
    return failedModels;
}

// Runs after takeFailedModelsOfFailedJob, so for a failed job the sums cover no models.
kx::kxVariant::kxVariantMapImpl sumStatistics(const std::list<SourceModelResult>& sourceModelResults) {
    kx::kxVariant::kxVariantMapImpl statistics;
    SourceModelProcessingStats accumulator;
    for (const SourceModelResult& model : sourceModelResults) accumulator.add(model.statistics);
    accumulator.toVariant(statistics);
    return statistics;
}

// Writes the conversion information into the result, in memory while the result buffer allows,
// else as the path of its file; false when it could not be written.
bool writeConversionResult(const ipc::Job& job, int64_t jobStartSeconds, int64_t totalStart,
                           std::list<std::string>& errors, const std::list<std::string>& warnings,
                           kx::kxVariant::kxVariantMapImpl& statistics, ConvertedJob& converted,
                           kx::kxVariant::kxVariantMapImpl& timings, ConversionJobResult& result) {
    const int64_t infoStart = kx::kxSystemUtils::GetTimeBaseMs();
    bool infoWritten = false;
    {
        kx::kxIoDeviceMemoryChunkAndSwapBuffer buffer(job.tempFolder, 32768, 524288, UINT64_MAX);
        const uint64_t elapsed = static_cast<uint64_t>(kx::kxSystemUtils::GetTimeBaseMs() - totalStart);
        uint64_t size = 0;
        // An empty convResult counts as not written, which makes the job fail in processJob.
        infoWritten =
            !job.convResult.empty() &&
            writeConversionInfo(job, &converted.documents, elapsed, static_cast<uint64_t>(jobStartSeconds),
                                errors, warnings, statistics, converted.modelBox, converted.inputUnit, size,
                                result.md5, result.sha256, result.convinfo, &buffer);
        if (infoWritten) {
            result.convresultSize = static_cast<int64_t>(size);
            // Built models and conversion information share one limit: with 1000 bytes allowed and
            // 900 used, 100 more still go into the result, while 101 go by path.
            if (size + converted.resultBytesUsed <= job.jobResultBufferSize) {
                converted.resultBytesUsed += size;
                // Read straight into the result: a copy through a device would clear a 4 MiB block
                // per job.
                result.convresultBytes.resize(static_cast<size_t>(size));
                // The buffer has just been written, so the position is set back to the start
                // before reading.
                buffer.seek(0, kx::kxIoDeviceRandomAccess::FromBegin);
                if (size != 0 &&
                    buffer.readBytes(result.convresultBytes.data(), result.convresultBytes.size()) !=
                        result.convresultBytes.size()) {
                    // A short read falls back to the path, so that a truncated copy is not sent.
                    result.convresultBytes.clear();
                    result.convresultPath = job.convResult;
                }
            } else {
                result.convresultPath = job.convResult;
            }
        }
    }
    record(timings, "5- generate conv result", infoStart);
    return infoWritten;
}

void encodeJobResult(const ipc::Job& job, const ConversionJobResult& result, std::vector<char>& out) {
    if (!ipc::encodeResult(result, out)) {
        // Never a result without its id: the driver reports the job as failed.
        KX_LOG_CRITICAL(nullptr) << "Fail to encode the result of " << job.uniqueId;
        out.clear();
    }
}

void stopWatcher(kx::MemoryAndCpuWatcher* watcher) {
    if (!watcher) return;
    watcher->stampReference("Job done");
    KX_LOG_DEBUG("perf") << "\n" << watcher->getUsageAsAsciiTable();
    watcher->stopWatching();
}

void restoreLog(kx::kxLog* log, const ipc::Job& job, const std::string& previousLog) {
    // Nothing to switch when the job logged to the same file, or when neither name was set.
    if (log == nullptr || job.logFile == previousLog) return;
    if (previousLog.empty()) {
        log->removeFileHandler();
    } else {
        log->installFileHandlerUtf8(previousLog);
    }
}

}  // namespace

void StructureFileConverterWorker::processJob(const std::vector<char>& payload, std::vector<char>& out) {
    mJobStartSeconds = static_cast<int64_t>(std::time(nullptr));
    // The lists are members and could still hold entries if an earlier job ended before the
    // clearing further down.
    mErrors.clear();
    mWarnings.clear();
    ipc::Job job;
    ipc::decodeJob(payload, job);
    zq::GeometrySettings settings;
    ConvertedJob converted;
    // Needs the decoded job, whose output unit is passed along with the settings text.
    ipc::readGeometrySettings(job.geometrySettings, &settings, job.outputUnit);
    const int64_t totalStart = kx::kxSystemUtils::GetTimeBaseMs();
    kx::kxVariant::kxVariantMapImpl timings;

    kx::kxLog* log = kx::kxLog::msInstance;
    const std::string previousLog = redirectLogToJob(log, job, timings, mWarnings);
    std::unique_ptr<kx::MemoryAndCpuWatcher> watcher = startWatcherWhenDebugging();
    convertStructure(*this, job, settings, mPool.get(), mHttpPool.get(), watcher.get(), timings, converted);
    // The loaded scene is gone: its memory goes back to the system before the result is written
    // (which copies the outputs kept in memory), instead of staying in the allocator's free lists.
    malloc_trim(0);
    // Has to come before the statistics and the conversion information, which must see the reduced
    // list and the added warning.
    std::list<SourceModelResult> failedModels =
        takeFailedModelsOfFailedJob(converted.sourceModelResults, mErrors, mWarnings);
    kx::kxVariant::kxVariantMapImpl statistics = sumStatistics(converted.sourceModelResults);
    ConversionJobResult result;
    const bool infoWritten = writeConversionResult(job, mJobStartSeconds, totalStart, mErrors, mWarnings,
                                                   statistics, converted, timings, result);
    // Taken after the conversion information is written, so it includes that step; the information
    // carries its own, shorter elapsed time.
    record(timings, "total", totalStart);

    // A job without its conversion information cannot be reported: it fails.
    if (!infoWritten && !job.uniqueId.empty()) {
        // An empty id has already failed with its own error, so it is not logged again here.
        KX_LOG_CRITICAL(nullptr) << "Fail to write the conversion information of " << job.uniqueId;
    }
    result.timings = std::move(timings);
    result.id = job.uniqueId;
    // Computed after writeConversionResult, which hands the error list on for writing, and before
    // the lists are cleared.
    result.success = mErrors.empty() && infoWritten;
    // A failed job had its results emptied above, so without failed models it sends an empty list;
    // a job without errors sends the results of its build.
    result.sourceModels =
        failedModels.empty() ? std::move(converted.sourceModelResults) : std::move(failedModels);
    mErrors.clear();
    mWarnings.clear();
    encodeJobResult(job, result, out);

    KX_LOG_DEBUG("psconverter") << "finalize " << job.uniqueId;
    // The watcher prints its table before the log is switched back, so the table lands in the
    // job's own log.
    stopWatcher(watcher.get());
    restoreLog(log, job, previousLog);
}

}  // namespace structure
}  // namespace server
}  // namespace tq
