// doPostProcessing: the stages in their order, the nine jobs on the pool, the job table.

#include "generator/postprocess/tqGenerationPostProcessor.h"

#include <climits>
#include <exception>
#include <memory>
#include <vector>

#include "generator/postprocess/DbContent.h"
#include "generator/postprocess/DynamicLowDef.h"
#include "generator/postprocess/StaticLowDef.h"
#include "generator/postprocess/StatusFlags.h"
#include "generator/visibler/zqVisiblerBuilder.h"
#include "kxSystem/kxAsciiTableBuilder.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxProgressNotifier.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"
#include "skimwaveCore/GeometryDriverHelper.h"

namespace tq {

namespace {

using server::GenerationUtils;
using JobResult = tqGenerationPostProcessor::JobResult;

// INT64_MIN stands for "no start" and yields INT64_MAX, since subtracting it would overflow.
// Otherwise the result is elapsed milliseconds: start 1000, now 1250, gives 250.
int64_t since(int64_t start) {
    return start == INT64_MIN ? INT64_MAX : kx::kxSystemUtils::GetTimeBaseMs() - start;
}

std::string durationText(int64_t ms) { return kx::kxStringUtils::humanizeDuration(ms, 1, false); }

// What the jobs share, read only but for each job's own outputs.
struct JobInputs {
    GenerationUtils* utils;
    // Not const: the DynamicLowDef job empties dynamicLowDefSources once it has used them, so no
    // other job may read that vector.
    server::GenerationBlobDataProcessor::GenerationBlobExtractedData* extractedData;
    const std::vector<int>* staticLowDefSourceModelIds;
    // Points at the smart pointer held by doPostProcessing, so that a reset through it drops that
    // reference and not just a copy.
    kx::kxPointer<kx::kxNode>* staticLowDefRoot;  // released by job 1
    const server::PostProcessJobContext* context;
};

// A null root counts as a failed save, which in turn cancels the remaining jobs. The root is
// released whether or not the save worked.
bool saveStaticLowDef(const JobInputs& in) {
    const std::string path = kx::kxDirUtils::JoinPath(in.utils->getGenFilesFolder(), "ld_static.bin.br");
    bool saved = false;
    {
        // The inner block ends this extra reference before the reset below; held any longer, it
        // would keep the model in memory past that reset.
        const kx::kxPointer<kx::kxNode> root = *in.staticLowDefRoot;
        std::string error;
        saved = root && zq::GeometryDriverHelper::saveData(path, *root, nullptr, true, &error);
    }
    if (!saved) KX_LOG_CRITICAL(nullptr) << "Failed to save lowdef to " << path;
    in.staticLowDefRoot->reset();
    return saved;
}

// Runs one job on a pool thread. The result carries no success flag: failure is passed on solely
// by cancelling the shared notifier, which doPostProcessing checks after the map.
JobResult runPostProcessMTJob(const JobInputs& in, PostProcessMTJob job, kx::kxCancelInterface& cancel) {
    // A job reached after a cancel does no work and reports zero duration and empty statistics.
    if (cancel.shouldCancel()) return {0, {}};
    const int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    kx::kxVariant::kxVariantMapImpl jobStatistics;
    bool succeeded = false;
    switch (job) {
        case DynamicLowDef: {
            std::vector<DynamicLowDefSourceEntry>& entries = in.extractedData->dynamicLowDefSources;
            succeeded = server::buildAndSaveDynamicLowDef(entries, *in.staticLowDefSourceModelIds, *in.utils,
                                                          jobStatistics);
            // Swapping with an empty temporary gives the storage back at once, where clear() would
            // keep the capacity. This happens after a failed build of the model too.
            std::vector<DynamicLowDefSourceEntry>().swap(entries);
            break;
        }
        case SaveStaticLowDef:
            succeeded = saveStaticLowDef(in);
            break;
        // Job values other than the two above are database work. The cancel interface is handed on
        // so that a long table job can also see a cancel raised while it runs.
        default:
            succeeded = server::writeDbContentJob(*in.context, job, cancel, jobStatistics);
            break;
    }
    if (!succeeded) {
        KX_LOG_CRITICAL(nullptr) << "Cancel generation due to error";
        cancel.cancel();
    }
    return {since(start), std::move(jobStatistics)};
}

}  // namespace

bool postProcessMTJobToString(int32_t value, std::string& name) {
    return kx::lookupEnumValueNames(value, __EnumToStringMapOf_PostProcessMTJob, &name);
}

tqGenerationPostProcessor::tqGenerationPostProcessor(server::GenerationUtils* utils) : mUtils(utils) {}

tqGenerationPostProcessor::~tqGenerationPostProcessor() = default;

// The order of the stages matters. Visibler sources are consumed first and freed before the next
// stage needs memory; the static stage then fills the model ids and the root that the first two
// jobs read; the status flags are propagated before the pool starts, while no job is using the
// instance tree. Each stage returns false at its first failure, so later ones can rely on the
// earlier results.
bool tqGenerationPostProcessor::doPostProcessing(
    server::GenerationBlobDataProcessor::GenerationBlobExtractedData& extractedData,
    server::instancegraph::GenerationCache& generationCache, kx::kxVariant::kxVariantMapImpl& statistics) {
    GenerationUtils& utils = *mUtils;
    kx::MemoryAndCpuWatcher& watcher = utils.cpuRamWatcher;
    utils.setProgressStep(server::Process3dData);

    {
        // Declared outside the try block so it can be tested after it. The builder lives inside,
        // so it is destroyed before the sources it worked on are released.
        bool generated = false;
        try {
            zqVisibler::zqVisiblerBuilder builder(utils.parser->buildParameters.unit);
            builder.setPool(utils.getConcurrentPool());
            const kx::kxCancelInterfaceProxyReadOnly cancel(
                static_cast<const kx::kxCancelInterfaceReadOnly*>(utils.getProgressNotifier()));
            // A negative count is passed as 0; converted directly, -1 would become
            // 18446744073709551615.
            const int64_t visiblerCount = utils.parser->buildParameters.visiblerCount;
            generated = builder.generateVisiblers(extractedData.visiblerSources, extractedData.geometryCount,
                                                  &cancel, visiblerCount < 0 ? 0 : uint64_t(visiblerCount),
                                                  utils.getGenFilesFolder(), statistics);
        } catch (const std::exception& e) {
            KX_LOG_CRITICAL(nullptr) << "Fail to generate visiblers, exception was " << e.what();
            return false;
        } catch (...) {
            KX_LOG_CRITICAL(nullptr) << "Fail to generate visiblers, unknown exception ";
            return false;
        }
        if (!generated) {
            KX_LOG_CRITICAL(nullptr) << "Fail to create visiblers sets";
            return false;
        }
    }
    watcher.stampReference("Visiblers generated");
    // The swap frees the vector's storage, and the stamps before and after it let the watcher show
    // the release apart from the generation.
    std::vector<server::InstancedVisiblerSource>().swap(extractedData.visiblerSources);
    watcher.stampReference("Visiblers data released");

    server::PostProcessThreadResult staticLowDefResult;
    // These two locals are filled by the static stage and lent to the jobs by address, so they
    // must stay alive until the map has returned.
    std::vector<int> staticLowDefSourceModelIds;
    kx::kxPointer<kx::kxNode> staticLowDefRoot;
    if (!server::postProcessBuildStaticLD(generationCache, utils, extractedData.normalFormat,
                                          staticLowDefSourceModelIds, staticLowDefRoot, statistics,
                                          staticLowDefResult))
        return false;
    watcher.stampReference("Simplify 3D data => Static LD");
    utils.setProgressStep(server::GenerateDbContent);

    // Stands in as the cancel source when the build has no progress updater; nothing cancels it.
    kx::kxProgressNotifierCancelSupportOnly never;
    kx::kxProgressNotifierBase* progress = utils.getProgressUpdater();
    const int64_t t0 = kx::kxSystemUtils::GetTimeBaseMs();
    // A build without an instance tree skips the propagation and goes on; a propagation that
    // returns false ends the build here.
    if (generationCache.instanceTreeRoot != nullptr &&
        !propagateStatusFlags(
            generationCache.instanceTreeRoot,
            progress != nullptr ? static_cast<const kx::kxCancelInterfaceReadOnly&>(*progress) : never))
        return false;
    KX_LOG_DEBUG("perf") << "Propagate status bit field in " << durationText(since(t0));

    server::PostProcessJobContext context;
    context.dump = generationCache.dump.get();
    context.generationCache = &generationCache;
    context.generationUtils = &utils;
    context.extractedData = &extractedData;
    context.staticLowDefResult = &staticLowDefResult;
    const JobInputs inputs{&utils, &extractedData, &staticLowDefSourceModelIds, &staticLowDefRoot, &context};
    std::vector<PostProcessMTJob> jobs;
    // Jobs are queued in enumerator order, without gaps. The job table below relies on this: it
    // names result v by the job value v, which fits only while DynamicLowDef is 0 and the values
    // are consecutive.
    for (int32_t value = DynamicLowDef; value < Job_Count; ++value) jobs.push_back(PostProcessMTJob(value));
    const int64_t t1 = kx::kxSystemUtils::GetTimeBaseMs();
    kx::ConcurrentPool* pool = utils.getConcurrentPool();
    if (pool == nullptr) pool = kx::concurrent::GetConcurrentPool();
    kx::kxProgressNotifierCancelSupportOnly cancelOnly;
    kx::kxProgressNotifierInterface* notifier =
        progress != nullptr ? static_cast<kx::kxProgressNotifierInterface*>(progress) : &cancelOnly;
    std::vector<JobResult> results;
    const auto functor = [&inputs](PostProcessMTJob job, kx::kxProgressNotifierInterface& cancel) {
        return runPostProcessMTJob(inputs, job, cancel);
    };
    const bool finished = kx::concurrent::Map(jobs, results, functor, 1, pool, notifier);
    // Both tests are needed: a job that fails returns normally, so the map may have run through
    // all its jobs while the notifier is already cancelled.
    if (!finished || notifier->shouldCancel()) {
        // A job failed or the build was cancelled: some tables are missing or half written.
        if (context.dump != nullptr)
            context.dump->abandon("Fail to end the dump: post-processing did not complete");
        return false;
    }

    kx::AsciiTableBuilder table("Post process jobs");
    table << "Job"
          << "Duration" << kx::AsciiTableBuilder::EndOfRow;
    // Job statistics are merged here, on the calling thread after the map, so the jobs need no
    // lock on the shared map. After a failure none are merged, as the return above comes first.
    for (size_t v = 0; v < results.size(); ++v) {
        statistics.mergeWith(results[v].second, false);
        std::string name;
        if (!postProcessMTJobToString(int32_t(v), name))
            name = "Unknown enum value (" + std::to_string(v) + ") of tq::PostProcessMTJob";
        table << name << durationText(results[v].first) << kx::AsciiTableBuilder::EndOfRow;
    }
    KX_LOG_DEBUG("perf") << "Post process finalization done in " << durationText(since(t1)) << "\n"
                         << table.toString();
    watcher.stampReference("Generate Db Content and dynamic LD");
    return true;
}

}  // namespace tq
