#pragma once
// The job rows of a conversion job file (newline-delimited JSON; row 1, the settings, is the run's):
// the first pass's job source reads them in chunks of up to 10,000 rows, checks each chunk against
// the conversion-result cache and appends what the cache does not serve; the retry pass's source
// hands over the jobs set aside.
//
// A chunk whose cache check fails is converted whole (no job is dropped for it). Every job's unique
// id and result path must be unique across the file: a second use ends the reading with an error.
// One thread at a time.

#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "base/kxCancelInterface.h"
#include "generator/psconverter/driver/PsConverterCacheManager.h"
#include "generator/psconverter/records/ConversionJob.h"
#include "gravik/kxXNDJsonIterator.h"

namespace tq {
namespace server {
namespace structure {

// The unique ids and result paths of the jobs read so far.
class JobUnicityChecker {
public:
    JobUnicityChecker() = default;
    // Logs the memory the sets used (DEBUG, "memory").
    ~JobUnicityChecker();
    JobUnicityChecker(const JobUnicityChecker&) = delete;
    JobUnicityChecker& operator=(const JobUnicityChecker&) = delete;

    // False (two CRITICAL lines) when the job's unique id or result path was seen before.
    bool accept(const ipc::Job& job);

private:
    std::set<std::string> mUniqueIds;    // "uniqueid" of every accepted job
    std::set<std::string> mConvResults;  // resolved "convresult" of every accepted job
};

// What the run hands to the first pass's job source; all borrowed from the run.
struct JobReaderContext {
    const std::string& jobFolder;
    kx::json::XNDJsonIterator& rows;
    std::unique_ptr<JobUnicityChecker>& unicityChecker;  // may hold null: no check
    const std::string& cacheFolder;
    const std::string& tempFolder;
    const uint64_t& workerRamLimit;     // MB per job
    const uint64_t& workerTimeLimit;    // s per job
    const uint64_t& workerThreadLimit;  // threads per job
    PsConverterCacheManager& cacheManager;
    const std::string& geometryPoolId;
    const uint64_t& jobResultBufferSize;
    const kx::kxCancelInterfaceReadOnly& cancel;
    const uint64_t& totalCpu;  // thread count of the cache checks

    // Rows are read in chunks of at most this many.
    static constexpr uint64_t kChunkRows = 10000;
};

// One job row's bytes into job: a JSON object read by ipc::readConversionJob against jobFolder; false
// (logged) when it is not a JSON object or the reader refuses it.
bool parseJobRow(const char* data, size_t size, ipc::Job& job, const std::string& jobFolder);

// Appends whole chunks to batch until it holds requested jobs or the file ends. True with nothing
// appended at the end of the file; false (logged) on a row that is no JSON object, fails the job
// schema or its "geometrylevel", a job without id, file or result path, a duplicate id or result
// path, or a stream error; the current chunk is then dropped, earlier chunks stay in batch.
bool readJobBatch(JobReaderContext& context, uint64_t requested, std::list<ipc::Job>& batch);

// Moves every job of retryList to the end of batch; always true.
bool handOverFailedJobs(std::list<ipc::Job>& retryList, uint64_t requested, std::list<ipc::Job>& batch);

}  // namespace structure
}  // namespace server
}  // namespace tq
