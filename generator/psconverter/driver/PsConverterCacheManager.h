#pragma once
// The conversion-result cache of a run: before a chunk of jobs is converted, the geometry pool of the
// directory is asked for the conversions it already holds. For every job whose cached conversion
// summary still fits (CacheValidity.h) the local result file is kept when its digest equals the
// cached one, or the cached result file is fetched into the job's "convresult" path; those jobs are
// removed from the chunk. The statistics of every successful check are logged as one table when the
// manager is destroyed.
//
// Wire (paths after the directory URL, the pool id one encoded segment):
//   PUT  /api/geometrypool/<gp>                                    201, empty body, before each check
//   POST /api/geometrypool/<gp>/convresults/fetch?data=convinfo    {"ids": [keys]} -> multipart
//   POST /api/geometrypool/<gp>/convresults/fetch?data=convresult  {"ids": [<= 1000 keys]} -> multipart
// (the answers: CacheMultipartParsers.h). One thread at a time calls a manager.

#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "generator/psconverter/records/ConversionJob.h"
#include "kxSystem/kxNumericStatistics.h"
#include "wendrel/HttpConnectionPool.h"
#include "wendrel/HttpUrl.h"

namespace tq {
namespace server {

class PsConverterCacheManager {
public:
    using JobList = std::list<structure::ipc::Job>;
    using JobPosition = JobList::iterator;

    // Statistics of cache checks (durations in ms, sizes in bytes).
    struct JobResult {
        kx::NumericStatistics<int64_t> getConvInfo;           // conversion-information phase of a batch
        kx::NumericStatistics<int64_t> convInfoDownload;      // size of one conversion-information part
        kx::NumericStatistics<int64_t> convInfoParse;         // parse of one conversion-information part
        kx::NumericStatistics<int64_t> compareWithLocalFile;  // digest of one local result file
        kx::NumericStatistics<int64_t> getConvResult;         // result-download phase of a batch
        kx::NumericStatistics<int64_t> convResultDownload;    // announced length of one result part

        void reset();
        void merge(const JobResult& other);
    };

    // At most kBatchSize jobs: cache key -> the job in the chunk.
    struct CacheBatch {
        std::map<std::string, JobPosition> jobs;
        std::vector<JobPosition> jobsServedFromCache;      // filled by the parsers
        std::map<std::string, std::string> failedInCache;  // cache key -> first error of a reused failure
    };

    static constexpr size_t kBatchSize = 1000;

    // connectionPool is borrowed and must outlive the manager.
    PsConverterCacheManager(const kx::http::HttpUrl& directoryUrl,
                            kx::http::HttpConnectionPool* connectionPool);
    // Logs the "PsConverter cache check" table (DEBUG, "psconverter").
    ~PsConverterCacheManager();
    PsConverterCacheManager(const PsConverterCacheManager&) = delete;
    PsConverterCacheManager& operator=(const PsConverterCacheManager&) = delete;

    // The job's cache key: a copy of its unique id.
    static void setCacheKey(structure::ipc::Job& job);

    // Checks one chunk on a pool of threadCount threads; the limits go to the validity check. True
    // when the check ran to its end: the jobs the cache serves are then erased from jobs, each one
    // whose cached conversion failed with a WARNING "Failed job <id> (<file>) : <first error> (an
    // earlier conversion served from the cache)". False (jobs unchanged) for an empty pool id, a pool
    // that could not be created, a failed batch or a cancel.
    bool checkForConvResultInCache(JobList& jobs, const std::string& geometryPoolId,
                                   unsigned long threadCount, unsigned long workerRamLimit,
                                   unsigned long workerTimeLimit, unsigned long workerThreadLimit,
                                   const kx::kxCancelInterfaceReadOnly& cancel);

    const JobResult& getStatistics() const { return mStats; }
    // Jobs served from the cache, and those among them with a failed conversion, over all checks.
    uint64_t getServed() const { return mServed; }
    uint64_t getFailuresServed() const { return mFailuresServed; }
    // The table the destructor logs.
    std::string statisticsTable() const;

private:
    struct BatchContext;
    // One batch on a pool thread; raises cancel on a failure.
    void processBatch(CacheBatch& batch, const BatchContext& context, JobResult& threadResult,
                      kx::kxCancelInterface& cancel) const;

    JobResult mStats;                               // all successful checks of the run
    uint64_t mServed = 0;                           // jobs served from the cache
    uint64_t mFailuresServed = 0;                   // served jobs whose cached conversion failed
    kx::http::HttpUrl mDirectoryUrl;                // the directory's base URL
    kx::http::HttpConnectionPool* mConnectionPool;  // borrowed
};

}  // namespace server
}  // namespace tq
