#pragma once
// The post-processing of a build, once every source model's generation data is registered: the
// visiblers, the static low-definition model, the status bits of the instance tree, then nine
// parallel jobs (tq::PostProcessMTJob): the dynamic low-definition model, the static model's file
// and the database tables. Every stage adds its keys to the build's statistics map.
//
// One call per build, on the build thread. The jobs run on the build's concurrent pool (the
// process-wide pool when the build has none); each writes only its own outputs.
//
// Failure: the stage logs (CRITICAL) and doPostProcessing returns false; a failing job cancels the
// jobs that have not started (their files and tables are never made). Whenever the jobs do not all
// succeed, the build's dump is abandoned: it can no longer be ended as complete. Files that finished
// jobs wrote stay.

#include <cstdint>
#include <string>
#include <utility>

#include "base/kxCancelInterface.h"
#include "generator/PostProcessMTJob.h"
#include "generator/context/GenerationCache.h"
#include "generator/context/GenerationUtils.h"
#include "generator/gendata/GenerationBlobDataProcessor.h"
#include "kxSystem/kxVariant.h"

namespace tq {

// The name of a job value for the job table: true with its enumerator name(s), false when no
// combination of job values makes it.
bool postProcessMTJobToString(int32_t value, std::string& name);

class tqGenerationPostProcessor {
public:
    // Duration in ms and the job's statistics.
    using JobResult = std::pair<int64_t, kx::kxVariant::kxVariantMapImpl>;

    // utils must outlive the post-processor.
    explicit tqGenerationPostProcessor(server::GenerationUtils* utils);
    ~tqGenerationPostProcessor();

    // Runs every stage; true when all succeeded. extractedData's visibler input and dynamic entries
    // are released on the way; generationCache's material list is emptied.
    bool doPostProcessing(server::GenerationBlobDataProcessor::GenerationBlobExtractedData& extractedData,
                          server::instancegraph::GenerationCache& generationCache,
                          kx::kxVariant::kxVariantMapImpl& statistics);

private:
    server::GenerationUtils* mUtils;  // the build's context, not owned
};

}  // namespace tq
