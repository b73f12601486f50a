/*
 * Cuts a chunk of jobs into batches, asks a geometry pool over HTTP for their cached conversions
 * and erases the served jobs from the chunk. Each batch runs on a pool thread in two phases: the
 * parser of the first answer fills the list of results to fetch, and further requests download
 * them. Batches leave the job list, the counters and mStats alone; the calling thread updates
 * those once every batch has succeeded. One failed batch cancels the others and the whole check.
 * Jobs need their cache key set beforehand, because the batches are keyed by it.
 */
#include "generator/psconverter/driver/PsConverterCacheManager.h"

#include "generator/psconverter/driver/CacheMultipartParsers.h"
#include "generator/psconverter/driver/ConversionLoop.h"
#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxAsciiTableBuilder.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxProgressNotifier.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"
#include "wendrel/HttpHelpers.h"

namespace tq {
namespace server {

using structure::ipc::Job;

// Names each statistic, as merge() does. A new field needs a line in both, or it would keep old
// samples here and be missing from the totals there.
void PsConverterCacheManager::JobResult::reset() {
    getConvInfo.reset();
    convInfoDownload.reset();
    convInfoParse.reset();
    compareWithLocalFile.reset();
    getConvResult.reset();
    convResultDownload.reset();
}

void PsConverterCacheManager::JobResult::merge(const JobResult& other) {
    getConvInfo.merge(other.getConvInfo);
    convInfoDownload.merge(other.convInfoDownload);
    convInfoParse.merge(other.convInfoParse);
    compareWithLocalFile.merge(other.compareWithLocalFile);
    getConvResult.merge(other.getConvResult);
    convResultDownload.merge(other.convResultDownload);
}

// What every batch of one check shares (read only).
struct PsConverterCacheManager::BatchContext {
    std::string geometryPoolId;
    uint64_t workerRamLimit = 0;
    uint64_t workerTimeLimit = 0;
    uint64_t workerThreadLimit = 0;
};

PsConverterCacheManager::PsConverterCacheManager(const kx::http::HttpUrl& directoryUrl,
                                                 kx::http::HttpConnectionPool* connectionPool)
    : mDirectoryUrl(directoryUrl), mConnectionPool(connectionPool) {
    mStats.reset();
}

PsConverterCacheManager::~PsConverterCacheManager() {
    KX_LOG_DEBUG("psconverter") << "\n" << statisticsTable();
}

// Has to run before checkForConvResultInCache(), which keys its batches by this field and sends it
// to the pool as the id.
void PsConverterCacheManager::setCacheKey(Job& job) { job.convResultDescriptor = job.uniqueId; }

namespace {

using Stat = kx::NumericStatistics<int64_t>;

// stat must hold at least one sample, since the average divides by its count; statisticsTable()
// tests that before each call. A sum of 900 over 3 samples shows an average of 300, written as a
// time when duration is set and as a scaled number otherwise.
void addRow(kx::AsciiTableBuilder& table, const char* name, const Stat& stat, bool duration) {
    const double average = static_cast<double>(stat.getSum()) / static_cast<double>(stat.getCount());
    const auto cell = [duration](double value) {
        return duration ? kx::kxStringUtils::humanizeDuration(value, 1, false)
                        : kx::kxStringUtils::humanizeNumberGeneric(value, 3, 1, true, true, false);
    };
    table << name << cell(static_cast<double>(stat.getMin())) << cell(average)
          << cell(static_cast<double>(stat.getMax())) << cell(static_cast<double>(stat.getSum()))
          << kx::AsciiTableBuilder::EndOfRow;
}

// The fetch URL of the pool with its "data" query.
kx::http::HttpUrl fetchUrl(const kx::http::HttpUrl& directoryUrl, const std::string& poolId,
                           const char* data) {
    kx::http::HttpUrl url(directoryUrl);
    url.pushEncodedPath("/api/geometrypool");
    url.pushNonEncodedPath(poolId);
    url.pushEncodedPath("convresults/fetch");
    url.setQueryItem("data", data);
    return url;
}

// False when the list cannot be turned into JSON; processBatch() then counts the request as failed
// without sending it.
bool idsBody(const kx::kxVariant::kxVariantListImpl& ids, std::string& body) {
    kx::kxVariant::kxVariantMapImpl request;
    request["ids"] = ids;
    return kx::json::Json2Variant::Convert(request, body, false);
}

kx::http::HttpConnectionParameters fetchParameters() {
    kx::http::HttpConnectionParameters parameters;
    parameters.connectTimeoutSec = 60;
    return parameters;
}

}  // namespace

// An arrow row needs samples of its own and of the phase it belongs to. A run that compared no
// local file therefore shows no row for that step, and addRow() is not reached with a count of
// zero.
std::string PsConverterCacheManager::statisticsTable() const {
    kx::AsciiTableBuilder table("PsConverter cache check");
    table << "Operation"
          << "min"
          << "avg"
          << "max"
          << "total" << kx::AsciiTableBuilder::EndOfRow;
    if (mStats.getConvInfo.getCount() > 0) {
        addRow(table, "Get convinfo", mStats.getConvInfo, true);
        if (mStats.convInfoDownload.getCount() > 0)
            addRow(table, " -> download", mStats.convInfoDownload, false);
        if (mStats.convInfoParse.getCount() > 0) addRow(table, " -> parse", mStats.convInfoParse, true);
        if (mStats.compareWithLocalFile.getCount() > 0) {
            addRow(table, " -> compare with local file ", mStats.compareWithLocalFile, true);
        }
    }
    if (mStats.getConvResult.getCount() > 0) {
        addRow(table, "Get convresult", mStats.getConvResult, true);
        if (mStats.convResultDownload.getCount() > 0) {
            addRow(table, " -> download", mStats.convResultDownload, false);
        }
    }
    return table.toString();
}

// Collects its figures in a local JobResult and merges them into threadResult once, at the end.
// There is no return value: a failure reaches the caller only through cancel.
void PsConverterCacheManager::processBatch(CacheBatch& batch, const BatchContext& context,
                                           JobResult& threadResult, kx::kxCancelInterface& cancel) const {
    JobResult result;
    const int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    kx::kxVariant::kxVariantListImpl ids;
    for (const auto& [key, job] : batch.jobs) {
        if (job->forceconversion) {
            // A forced job stays in batch.jobs but its key is not sent, so no cached result is
            // asked for and the job remains in the chunk to be converted.
            KX_LOG_INFO(nullptr) << "Skip cache lookup for '" << job->uniqueId
                                 << "' ('forceconversion' flag is set)";
            continue;
        }
        ids.emplace_back(key);
    }
    const kx::http::HttpConnectionParameters parameters = fetchParameters();
    std::vector<char> workBuffer;
    // Declared outside both phases because the parser of the first answer and those of the later
    // downloads work on the same map.
    std::map<std::string, std::string> fileNameToKey;
    kx::kxVariant::kxVariantListImpl toDownload;
    bool failed = false;
    // With a cancel already raised, or with nothing but forced jobs, no request is made and the
    // batch ends without being marked as failed.
    if (!cancel.shouldCancel() && !ids.empty()) {
        const kx::http::HttpUrl url = fetchUrl(mDirectoryUrl, context.geometryPoolId, "convinfo");
        kx::http::HttpConnectionLocker connection(*mConnectionPool, url);
        std::string body;
        kx::http::HttpResult answer;
        // The parser keeps working on these locals while the answer arrives, so they must outlive
        // the request, and it must be attached to the answer before the request is sent.
        ConvInfoHttpMultipartParser parser(answer.getResponseHeaders(), workBuffer, &batch, &result,
                                           &toDownload, &fileNameToKey, context.workerThreadLimit,
                                           context.workerRamLimit, context.workerTimeLimit);
        answer.setOutputDevice(&parser);
        if (!idsBody(ids, body) || !kx::http::HttpHelpers::HttpPostJson(body, connection, url, 200, &answer,
                                                                        &parameters, nullptr, &cancel)) {
            KX_LOG_CRITICAL(nullptr) << "failed to check conversion cache : "
                                     << connection->getLastErrorMsg();
            failed = true;
        } else if (!parser.isAllDataConsumed()) {
            // The status was the expected 200, but the parser did not get through the whole body,
            // so the batch counts as failed although the request itself succeeded.
            KX_LOG_CRITICAL(nullptr) << "Fail to parse multipart/form-data stream";
            failed = true;
        } else {
            result.getConvInfo.add(kx::kxSystemUtils::GetTimeBaseMs() - start);
        }
        if (!failed) {
            const int64_t downloadStart = kx::kxSystemUtils::GetTimeBaseMs();
            // Takes keys from the tail, at most kBatchSize per request, so the front of the list
            // never has to shift. A list of 2500 keys would go out as 1000, 1000 and 500. The
            // cancel is looked at before each request.
            while (!toDownload.empty() && !failed) {
                if (cancel.shouldCancel()) {
                    failed = true;
                    break;
                }
                const size_t take = std::min(kBatchSize, toDownload.size());
                kx::kxVariant::kxVariantListImpl some;
                some.assign(toDownload.end() - static_cast<std::ptrdiff_t>(take), toDownload.end());
                toDownload.resize(toDownload.size() - take);
                const kx::http::HttpUrl resultUrl =
                    fetchUrl(mDirectoryUrl, context.geometryPoolId, "convresult");
                kx::http::HttpConnectionLocker resultConnection(*mConnectionPool, resultUrl);
                kx::http::HttpResult resultAnswer;
                ConvResultHttpMultipartParser resultParser(resultAnswer.getResponseHeaders(), workBuffer,
                                                           &batch, &result, &fileNameToKey);
                resultAnswer.setOutputDevice(&resultParser);
                if (!idsBody(some, body) ||
                    !kx::http::HttpHelpers::HttpPostJson(body, resultConnection, resultUrl, 200,
                                                         &resultAnswer, &parameters, nullptr, &cancel)) {
                    KX_LOG_CRITICAL(nullptr)
                        << "failed to retrieve conversion cache : " << resultConnection->getLastErrorMsg();
                    failed = true;
                } else if (!resultParser.isAllDataConsumed()) {
                    KX_LOG_CRITICAL(nullptr) << "Fail to parse multipart/form-data stream";
                    failed = true;
                }
            }
            if (!failed) {
                // Added once per batch, outside the loop: a batch with nothing to download still
                // adds a sample close to 0 ms.
                result.getConvResult.add(kx::kxSystemUtils::GetTimeBaseMs() - downloadStart);
            }
        }
    }
    if (failed) {
        // Raises the cancel of the whole run, so that other batches stop early and
        // checkForConvResultInCache() returns false.
        cancel.cancel();
    }
    // Merged after a failure too; the caller discards the totals when the check did not run to its
    // end.
    threadResult.merge(result);
}

// No job is removed until all batches have ended, which is why every early return leaves the chunk
// complete. The batches can hold iterators into jobs for that long because list nodes keep their
// place.
bool PsConverterCacheManager::checkForConvResultInCache(JobList& jobs, const std::string& geometryPoolId,
                                                        unsigned long threadCount,
                                                        unsigned long workerRamLimit,
                                                        unsigned long workerTimeLimit,
                                                        unsigned long workerThreadLimit,
                                                        const kx::kxCancelInterfaceReadOnly& cancel) {
    if (geometryPoolId.empty()) {
        KX_LOG_CRITICAL(nullptr) << "missing geometrypoolid to perform cache check";
        return false;
    }
    {
        // The block gives the connection back before the pool threads start to take theirs. Any
        // status other than 201 ends the check here.
        kx::http::HttpUrl poolUrl(mDirectoryUrl);
        poolUrl.pushEncodedPath("/api/geometrypool");
        poolUrl.pushNonEncodedPath(geometryPoolId);
        kx::http::HttpConnectionLocker connection(*mConnectionPool, poolUrl);
        if (!kx::http::HttpHelpers::HttpPut(connection, poolUrl, nullptr, 0, 201, nullptr, nullptr, nullptr,
                                            &cancel)) {
            KX_LOG_CRITICAL(nullptr) << "failed to create geometry pool : " << connection->getLastErrorMsg();
            return false;
        }
    }

    std::vector<CacheBatch> batches;
    CacheBatch current;
    for (JobPosition job = jobs.begin(); job != jobs.end(); ++job) {
        // emplace() ignores a key that is already present: of two jobs with the same key in one
        // batch only the first is looked up, and the second stays in the chunk.
        current.jobs.emplace(job->convResultDescriptor, job);
        if (current.jobs.size() == kBatchSize) {
            batches.push_back(std::move(current));
            // A moved-from batch has no defined content, so it is replaced by a fresh one before
            // the next job goes in.
            current = CacheBatch();
        }
    }
    if (!current.jobs.empty()) {
        batches.push_back(std::move(current));
    }

    BatchContext context;
    context.geometryPoolId = geometryPoolId;
    context.workerRamLimit = workerRamLimit;
    context.workerTimeLimit = workerTimeLimit;
    context.workerThreadLimit = workerThreadLimit;
    std::vector<CacheBatch*> items;
    // The pointers are taken only after batches has its final size, since a push_back() could
    // reallocate the vector and leave them dangling.
    for (CacheBatch& batch : batches) {
        items.push_back(&batch);
    }
    // The caller's cancel is read only. This notifier follows it as its parent and can also be
    // raised by a failing batch, without touching the caller's object.
    kx::kxProgressNotifierCancelSupportOnly notifier;
    notifier.setParentCancelInterface(&cancel);
    kx::ConcurrentPool pool(static_cast<int>(threadCount));
    JobResult merged;
    const auto work = [this, &context](CacheBatch* batch, JobResult& out,
                                       kx::kxProgressNotifierInterface& run) {
        processBatch(*batch, context, out, run);
    };
    const bool finished = kx::concurrent::MapReduce(items, merged, work, 1, &pool, &notifier);
    // Tested before mStats, the counters and jobs are touched, so an incomplete check changes none
    // of them.
    if (!finished || notifier.shouldCancel() || cancel.shouldCancel()) {
        return false;
    }
    mStats.merge(merged);
    for (CacheBatch& batch : batches) {
        for (const JobPosition& job : batch.jobsServedFromCache) {
            // Failed conversions count here as well, so mFailuresServed is a part of mServed and
            // not an addition to it.
            ++mServed;
            const auto failed = batch.failedInCache.find(job->convResultDescriptor);
            if (failed != batch.failedInCache.end()) {
                ++mFailuresServed;
                KX_LOG_WARNING(nullptr)
                    << psconverter::failedJobLine(job->uniqueId, job->file, failed->second, 0)
                    << " (an earlier conversion served from the cache)";
            }
            // Must come last in the loop body: erasing ends the life of the job that the lines
            // above read. The iterators to the other jobs stay valid.
            jobs.erase(job);
        }
    }
    return true;
}

}  // namespace server
}  // namespace tq
