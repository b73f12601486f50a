#pragma once
// The conversion worker of a worker process: takes one job payload at a time from the scheduler,
// loads the job's file, updates its product structure, builds its source models and documents,
// writes the conversion information and answers with one result payload.
//
//   StructureFileConverterWorker.cpp  the job processing
//   OutsourcedBuild.cpp               generateConversionResult: source models and documents
//
// One thread drives the worker; the concurrent pool (more than one thread) serves the loading and
// the source-model build of the running job.

#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "generator/psconverter/records/ConversionJob.h"
#include "generator/psconverter/records/PsPartDefinition.h"
#include "generator/psconverter/sourcemodel/PsConverterOutsourcedBuilder.h"
#include "generator/psconverter/sourcemodel/SourceModelIds.h"
#include "kxSchedulerAPI/kxWorker.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxVariant.h"
#include "skimwaveCore/zqGeometrySettings.h"
#include "wendrel/HttpConnectionPool.h"

namespace tq {
namespace server {
namespace structure {

class StructureFileConverterWorker : public kx::kxWorker {
public:
    // name: the communication identifier; threadCount above 1 gives the worker a concurrent pool.
    StructureFileConverterWorker(const std::string& name, uint64_t threadCount);
    ~StructureFileConverterWorker() override;

    void processJob(const std::vector<char>& job, std::vector<char>& result) override;

    // The source models of the loaded file (built into results, in key order; empty ones removed)
    // and the documents of its parts (documents emptied first). tessellation: four values (not
    // owned). Bytes the models keep in memory are added to resultBytesUsed. Failures go to the
    // error and warning lists.
    void generateConversionResult(const ipc::Job& job, kx::kxVariant::kxVariantListImpl& documents,
                                  const PsPartMap& parts, const SourceModelMap& sourceModels,
                                  const zq::GeometrySettings& settings, const double* tessellation,
                                  std::list<SourceModelResult>& results, uint64_t& resultBytesUsed);

    std::list<std::string>& errors() { return mErrors; }
    std::list<std::string>& warnings() { return mWarnings; }
    // 32 lowercase hexadecimal digits of a time-ordered identifier, made once per worker.
    const std::string& identifier() const { return mIdentifier; }

private:
    std::list<std::string> mErrors;    // of the running job
    std::list<std::string> mWarnings;  // of the running job
    std::string mIdentifier;
    int64_t mJobStartSeconds = -1;  // of the last job
    std::unique_ptr<kx::http::HttpConnectionPool> mHttpPool;
    std::unique_ptr<kx::ConcurrentPool> mPool;  // null with one thread
    uint64_t mThreadCount;
};

// A version-7 time-ordered identifier as 32 lowercase hexadecimal digits.
std::string makeWorkerIdentifier();

}  // namespace structure
}  // namespace server
}  // namespace tq
