#include "generator/psconverter/driver/JobFile.h"

#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"

namespace tq {
namespace server {
namespace structure {

JobUnicityChecker::~JobUnicityChecker() {
    uint64_t ids = 0, paths = 0;
    for (const std::string& id : mUniqueIds) ids += id.size();
    for (const std::string& path : mConvResults) paths += path.size();
    KX_LOG_DEBUG("memory") << "Job unicity checker used "
                           << kx::kxStringUtils::humanizeNumberGeneric(static_cast<double>(ids), 3, 1, true,
                                                                       true, false)
                           << "B for uniqueid and "
                           << kx::kxStringUtils::humanizeNumberGeneric(static_cast<double>(paths), 3, 1, true,
                                                                       true, false)
                           << "B for convresult";
}

bool JobUnicityChecker::accept(const ipc::Job& job) {
    if (!mUniqueIds.insert(job.uniqueId).second) {
        KX_LOG_CRITICAL(nullptr) << "Found two jobs using the same uniqueids ! '" << job.uniqueId << "'";
        KX_LOG_CRITICAL(nullptr) << "Found job conflict ! Abort processing !";
        return false;
    }
    if (!mConvResults.insert(job.convResult).second) {
        mUniqueIds.erase(job.uniqueId);
        KX_LOG_CRITICAL(nullptr) << "Found two jobs using the same convresults ! '" << job.convResult << "'";
        KX_LOG_CRITICAL(nullptr) << "Found job conflict ! Abort processing !";
        return false;
    }
    return true;
}

bool parseJobRow(const char* data, size_t size, ipc::Job& job, const std::string& jobFolder) {
    kx::kxVariant row;
    std::string error;
    if (!kx::json::Json2Variant::LoadFromString(std::string(data, size), row, error) || !row.isMap()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to parse job, not a valid json";
        return false;
    }
    return ipc::readConversionJob(*row.toMap(), job, jobFolder);
}

namespace {

// Reads rows into chunk until it is full or the file ends; false on a bad row (logged).
bool readChunk(JobReaderContext& context, std::list<ipc::Job>& chunk, bool& atEnd) {
    for (uint64_t budget = JobReaderContext::kChunkRows; budget > 0; --budget) {
        const char* data = nullptr;
        size_t size = 0;
        if (!context.rows.next(data, size)) {
            atEnd = true;
            return true;
        }
        ipc::Job job;
        if (!parseJobRow(data, size, job, context.jobFolder)) {
            return false;
        }
        job.tempFolder = context.tempFolder;
        job.cacheFolder = context.cacheFolder;
        job.workerMaxRamLimit = context.workerRamLimit;
        job.workerMaxTimeLimit = context.workerTimeLimit;
        job.workerMaxThreadLimit = context.workerThreadLimit;
        job.jobResultBufferSize = context.jobResultBufferSize;
        if (!job.isValid()) {
            return false;
        }
        PsConverterCacheManager::setCacheKey(job);
        if (context.unicityChecker && !context.unicityChecker->accept(job)) {
            return false;
        }
        chunk.push_back(std::move(job));
    }
    return true;
}

}  // namespace

bool readJobBatch(JobReaderContext& context, uint64_t requested, std::list<ipc::Job>& batch) {
    bool atEnd = false;
    while (batch.size() < requested && !atEnd) {
        std::list<ipc::Job> chunk;
        if (!readChunk(context, chunk, atEnd)) {
            return false;
        }
        if (context.rows.hasError()) {
            KX_LOG_CRITICAL(nullptr) << "Error while reading x-ndjson file " << context.rows.getLastError();
            return false;
        }
        if (!chunk.empty()) {
            const int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
            // A failed check leaves the chunk whole: its jobs are converted.
            context.cacheManager.checkForConvResultInCache(chunk, context.geometryPoolId, context.totalCpu,
                                                           context.workerRamLimit, context.workerTimeLimit,
                                                           context.workerThreadLimit, context.cancel);
            KX_LOG_DEBUG("psconverter")
                << "Check " << static_cast<uint64_t>(chunk.size()) << " cache entries in "
                << kx::kxStringUtils::humanizeDuration(kx::kxSystemUtils::GetTimeBaseMs() - start, 1, false);
            batch.splice(batch.end(), chunk);
        }
    }
    return true;
}

bool handOverFailedJobs(std::list<ipc::Job>& retryList, uint64_t /*requested*/, std::list<ipc::Job>& batch) {
    batch.splice(batch.end(), retryList);
    return true;
}

}  // namespace structure
}  // namespace server
}  // namespace tq
