#include "generator/psconverter/worker/StructureFileConverterWorker.h"

#include <cstring>
#include <ctime>
#include <iterator>

#include "base/kxIoDeviceByteContainer.h"
#include "base/kxLogObject.h"
#include "generator/gendata/SourceModelProcessingStats.h"
#include "generator/psconverter/driver/JobPayloads.h"
#include "generator/psconverter/sourcemodel/StructureFileLoading.h"
#include "generator/psconverter/worker/ConversionInfo.h"
#include "generator/psconverter/worker/ProductStructureUpdate.h"
#include "gravik/kxJson2Variant.h"
#include "kxMeshDrivers/kxOcctMeshDrivers.h"
#include "kxSystem/kxIoDeviceMemoryChunkAndSwapBuffer.h"
#include "kxSystem/kxLog.h"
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
    if (threadCount > 1)
        mPool.reset(new kx::ConcurrentPool(static_cast<int>(static_cast<uint32_t>(threadCount))));
}

StructureFileConverterWorker::~StructureFileConverterWorker() {
    mPool.reset();
    mHttpPool.reset();
}

namespace {

bool debugEnabled() { return kx::kxLog::IsInstanceEnabled(kx::kxLogDebug); }

void record(kx::kxVariant::kxVariantMapImpl& timings, const char* key, int64_t startMs) {
    timings[key] = kx::kxVariant(static_cast<int64_t>(kx::kxSystemUtils::GetTimeBaseMs() - startMs));
}

}  // namespace

void StructureFileConverterWorker::processJob(const std::vector<char>& payload, std::vector<char>& out) {
    mJobStartSeconds = static_cast<int64_t>(std::time(nullptr));
    mErrors.clear();
    mWarnings.clear();
    ipc::Job job;
    ipc::decodeJob(payload, job);

    zq::GeometrySettings settings;
    const Wm4::Vector3<float> zero(0.0f, 0.0f, 0.0f);
    Wm4::Box3<float> modelBox(zero, zero, zero, zero, 0.0f, 0.0f, 0.0f);
    uint32_t inputUnit = ipc::UnitAuto;
    ipc::readGeometrySettings(job.geometrySettings, &settings, job.outputUnit);
    kx::kxVariant::kxVariantListImpl documents;
    const int64_t totalStart = kx::kxSystemUtils::GetTimeBaseMs();
    kx::kxVariant::kxVariantMapImpl timings;
    std::list<SourceModelResult> sourceModelResults;
    uint64_t resultBytesUsed = 0;

    kx::kxLog* log = kx::kxLog::msInstance;
    const std::string previousLog = log != nullptr ? log->getCurrentLogFileNameUtf8() : std::string();
    const int64_t logStart = kx::kxSystemUtils::GetTimeBaseMs();
    if (log != nullptr) {
        log->setEchoToConsole(false);
        if (!job.logFile.empty()) {
            std::string error;
            if (!log->installFileHandlerUtf8(job.logFile, &error)) mWarnings.push_back(error);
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
            KX_LOG_CRITICAL("") << "Failed to convert PsConverter job to string: " << error;
        }
    }
    record(timings, "0-a init log", logStart);
    std::unique_ptr<kx::MemoryAndCpuWatcher> watcher;
    if (debugEnabled()) {
        watcher.reset(new kx::MemoryAndCpuWatcher());
        watcher->startWatching(125, 0, 0, 0);
    }

    PsPartMap parts;
    SourceModelMap sourceModels;
    std::string rootId;
    if (job.uniqueId.empty()) {
        mErrors.push_back("id is empty");
    } else if (job.uniqueId[0] == '_') {
        mErrors.push_back("invalid document id");
    } else {
        if (watcher) watcher->stampReference("Start LoadFile");
        kx::kxCtMeshDriver::TesselationParameters tessellation;
        const bool loaded =
            loadStructureFile(job, mIdentifier, rootId, parts, sourceModels, mWarnings, mErrors, modelBox,
                              inputUnit, timings, tessellation, mPool.get(), mHttpPool.get(), watcher.get());
        if (loaded && mErrors.empty() && !parts.empty()) {
            const int64_t updateStart = kx::kxSystemUtils::GetTimeBaseMs();
            updateProductStructure(parts, sourceModels, job, mErrors, mWarnings);
            record(timings, "3- update ps", updateStart);
            if (watcher) watcher->stampReference("Ps updated");
        } else {
            KX_LOG_DEBUG("psconverter") << "fail to load file";
        }
        if (mErrors.empty()) {
            bool build = true;
            if (parts.empty()) {
                mWarnings.push_back("Empty file");
            } else if (rootId != job.uniqueId) {
                if (parts.count(job.uniqueId) != 0) {
                    mErrors.push_back("Error duplicated part id " + job.uniqueId);
                    build = false;
                } else {
                    auto root = parts.find(rootId);
                    if (root != parts.end()) {
                        PsPartDefinition copy = root->second;
                        copy.docId = job.uniqueId;
                        parts.erase(root);
                        parts.emplace(job.uniqueId, std::move(copy));
                    }
                }
            }
            if (build) {
                const int64_t buildStart = kx::kxSystemUtils::GetTimeBaseMs();
                const double values[4] = {tessellation.minSize, tessellation.sag, tessellation.interiorSag,
                                          tessellation.angle};
                generateConversionResult(job, documents, parts, sourceModels, settings, values,
                                         sourceModelResults, resultBytesUsed);
                record(timings, "4- generate json documents and stream geometry", buildStart);
                if (watcher) watcher->stampReference("Data streamed");
            }
        }
    }
    rootId.clear();
    sourceModels.clear();
    parts.clear();
    // A failed job uploads no geometry; its failed source models go back, without data, so that the
    // driver can report them.
    std::list<SourceModelResult> failedModels;
    if (!mErrors.empty()) {
        for (auto model = sourceModelResults.begin(); model != sourceModelResults.end();) {
            const auto next = std::next(model);
            if (!model->error.empty()) {
                model->hdData.clear();
                model->blobData.clear();
                model->statistics.clear();
                failedModels.splice(failedModels.end(), sourceModelResults, model);
            }
            model = next;
        }
        sourceModelResults.clear();
        mWarnings.push_back("Geometry was not uploaded due to errors");
    }

    kx::kxVariant::kxVariantMapImpl statistics;
    {
        SourceModelProcessingStats accumulator;
        for (const SourceModelResult& model : sourceModelResults) accumulator.add(model.statistics);
        accumulator.toVariant(statistics);
    }
    ConversionJobResult result;

    const int64_t infoStart = kx::kxSystemUtils::GetTimeBaseMs();
    bool infoWritten = false;
    {
        kx::kxIoDeviceMemoryChunkAndSwapBuffer buffer(job.tempFolder, 32768, 524288, UINT64_MAX);
        const uint64_t elapsed = static_cast<uint64_t>(kx::kxSystemUtils::GetTimeBaseMs() - totalStart);
        uint64_t size = 0;
        infoWritten = !job.convResult.empty() &&
                      writeConversionInfo(job, &documents, elapsed, static_cast<uint64_t>(mJobStartSeconds),
                                          mErrors, mWarnings, statistics, modelBox, inputUnit, size,
                                          result.md5, result.sha256, result.convinfo, &buffer);
        if (infoWritten) {
            result.convresultSize = static_cast<int64_t>(size);
            if (size + resultBytesUsed <= job.jobResultBufferSize) {
                resultBytesUsed += size;
                result.convresultBytes.reserve(static_cast<size_t>(size));
                kx::kxIoDeviceByteContainer<std::vector<char>> target(result.convresultBytes);
                buffer.seek(0, kx::kxIoDeviceRandomAccess::FromBegin);
                if (!buffer.writeBackToDevice(target) || result.convresultBytes.size() != size) {
                    result.convresultBytes.clear();
                    result.convresultPath = job.convResult;
                }
            } else {
                result.convresultPath = job.convResult;
            }
        }
    }
    record(timings, "5- generate conv result", infoStart);
    record(timings, "total", totalStart);

    // A job without its conversion information cannot be reported: it fails.
    if (!infoWritten && !job.uniqueId.empty()) {
        KX_LOG_CRITICAL("") << "Fail to write the conversion information of " << job.uniqueId;
    }
    result.timings = std::move(timings);
    result.id = job.uniqueId;
    result.success = mErrors.empty() && infoWritten;
    result.sourceModels = failedModels.empty() ? std::move(sourceModelResults) : std::move(failedModels);
    mErrors.clear();
    mWarnings.clear();
    if (!ipc::encodeResult(result, out)) {
        // Never a result without its id: the driver reports the job as failed.
        KX_LOG_CRITICAL("") << "Fail to encode the result of " << job.uniqueId;
        out.clear();
    }

    KX_LOG_DEBUG("psconverter") << "finalize " << job.uniqueId;
    if (watcher) {
        watcher->stampReference("Job done");
        KX_LOG_DEBUG("perf") << "\n" << watcher->getUsageAsAsciiTable();
        watcher->stopWatching();
    }
    if (log != nullptr && job.logFile != previousLog) {
        if (previousLog.empty()) {
            log->removeFileHandler();
        } else {
            log->installFileHandlerUtf8(previousLog);
        }
    }
}

}  // namespace structure
}  // namespace server
}  // namespace tq
