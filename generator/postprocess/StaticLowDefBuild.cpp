// postProcessBuildStaticLD: contexts, the sort, the low-definition marking, the jobs (bounded in
// count and data size) on the build's pool, then the tables and the "LD static" statistics.

#include <algorithm>
#include <cmath>
#include <list>

#include "generator/gendata/GenerationBlobDataProcessor.h"
#include "generator/postprocess/StaticLowDef.h"
#include "generator/postprocess/StatusFlags.h"
#include "kxSystem/kxAsciiTableBuilder.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxProgressNotifier.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"

namespace tq::server {

namespace {

constexpr uint64_t kJobDataLimit = 134217728;  // 128 MiB of stored data per job

// Copies of the functor hold pointers, so they share one output, utils and board; those objects
// must outlive the MapReduce call in runJobs.
struct JobFunctor {
    StaticLowDefOutput* output;
    uint32_t normalFormat;
    GenerationUtils* utils;
    PostProcessJobBoard* board;
    void operator()(PostProcessJob* job, PostProcessThreadResult& result,
                    kx::kxCancelInterface& cancel) const {
        runPostProcessJob(*job, result, cancel, *output, normalFormat, *utils, board);
    }
};

// Marks the instances of a source model, stopping after its first "rs complex" placement.
bool markInstances(const instancegraph::tSourceModelInfo& sourceModel, std::vector<bool>* staticSet,
                   std::vector<bool>* dynamicSet) {
    // The marks are set before the type test, so the first record of type 3 is itself marked and
    // the records after it are not. With types 0, 3, 0 the first two ids are marked and the result
    // is true. A null set is left out.
    for (uint32_t i = 0; i < sourceModel.geometryInstanceCount; ++i) {
        const instancegraph::GeometryInstanceInfo& record = sourceModel.geometryInstances[i];
        const uint32_t id = record.geometryInstanceId;
        // Ids outside the table are skipped: they would index beyond the sets.
        if (staticSet != nullptr && id < staticSet->size()) (*staticSet)[id] = true;
        if (dynamicSet != nullptr && id < dynamicSet->size()) (*dynamicSet)[id] = true;
        if (record.transformationType == 3) return true;
    }
    return false;
}

std::string durationRow(int64_t ms) { return kx::kxStringUtils::humanizeDuration(ms, 1, false); }

void addDurationRow(kx::AsciiTableBuilder& table, const char* name, const kx::NumericStatistics<int64_t>& s,
                    double total) {
    const uint64_t n = s.getCount();
    table << name << durationRow(n == 0 ? 0 : s.getMin())
          << kx::kxStringUtils::humanizeDuration(n == 0 ? 0.0 : double(s.getSum()) / double(n), 1, false)
          << durationRow(n == 0 ? 0 : s.getMax()) << "Σ// " + durationRow(s.getSum())
          << kx::kxStringUtils::humanizeNumberPercent(total == 0.0 ? 0.0 : double(s.getSum()) / total, 4, 1)
          << kx::AsciiTableBuilder::EndOfRow;
}

double ratio(int64_t from, int64_t to) { return from == 0 ? 0.0 : double(float(to) / float(from)); }

// Source models with build id 0 get no context and so take no part in the later steps. Each
// context points at a model held by the cache. Three indices make one triangle, so 432 indices
// give an hdTriangleCount of 144.
std::vector<SourceModelPostProcessContext> collectPostProcessContexts(
    const instancegraph::GenerationCache& cache) {
    std::vector<SourceModelPostProcessContext> contexts;
    contexts.reserve(cache.sourceModels.size());
    for (instancegraph::tSourceModelInfo* sourceModel : cache.sourceModels) {
        if (sourceModel->buildId == 0) continue;
        contexts.emplace_back();
        contexts.back().sourceModel = sourceModel;
        contexts.back().instanceCount = sourceModel->geometryInstanceCount;
        contexts.back().hdTriangleCount = sourceModel->indexCount / 3;
    }
    return contexts;
}

// Runs before classifyContexts, which decides by targetTriangleCount, a field
// collectPostProcessContexts does not fill. It must also precede planJobs, which stores addresses
// of the vector's elements.
bool sortForSimplification(std::vector<SourceModelPostProcessContext>& contexts, GenerationUtils& utils,
                           kx::kxVariant::kxVariantMapImpl& statistics) {
    if (!simplificationSort(contexts, utils, statistics)) {
        KX_LOG_CRITICAL(nullptr) << "Simplification sort failed";
        return false;
    }
    utils.cpuRamWatcher.stampReference("Static LD sorted");
    return true;
}

// Sets the simplify flag of each context and marks its instances; returns the simplification candidates.
uint64_t classifyContexts(std::vector<SourceModelPostProcessContext>& contexts, std::vector<bool>& staticSet,
                          std::vector<bool>& dynamicSet, kx::NumericStatistics<int64_t>& savedDownloads) {
    uint64_t candidates = 0;
    // Three cases: a model with a triangle target is marked in the static set, and in the dynamic
    // set too if it has flag 4; one with flag 4 only is marked in the dynamic set; one with
    // neither marks nothing.
    for (SourceModelPostProcessContext& c : contexts) {
        c.simplify = c.targetTriangleCount != 0;
        const bool dynamic = (c.sourceModel->flags & 4) != 0;
        if (c.simplify) {
            ++candidates;
            markInstances(*c.sourceModel, &staticSet, dynamic ? &dynamicSet : nullptr);
        } else if (dynamic) {
            // Without a triangle target, a model holding a type 3 record adds its stored size to
            // savedDownloads once, however many such records it has: this result and the break in
            // the last branch both stop at the first.
            if (markInstances(*c.sourceModel, nullptr, &dynamicSet))
                savedDownloads.add(c.sourceModel->highDefFileSize);
        } else {
            for (uint32_t i = 0; i < c.sourceModel->geometryInstanceCount; ++i) {
                if (c.sourceModel->geometryInstances[i].transformationType == 3) {
                    savedDownloads.add(c.sourceModel->highDefFileSize);
                    break;
                }
            }
        }
    }
    return candidates;
}

bool markLowDefinitionInstances(instancegraph::GenerationCache& cache,
                                std::vector<SourceModelPostProcessContext>& contexts,
                                kx::kxProgressNotifierBase* progress, uint64_t& candidates) {
    // Geometry instance ids index this table, so the sets get its size, and both markInstances and
    // the tree walk leave out ids beyond it.
    const size_t tableSize = cache.geometrySourceModels.size();
    std::vector<bool> staticSet(tableSize, false), dynamicSet(tableSize, false);
    kx::NumericStatistics<int64_t> savedDownloads;
    candidates = classifyContexts(contexts, staticSet, dynamicSet, savedDownloads);
    kx::kxProgressNotifierCancelSupportOnly never;
    const kx::kxCancelInterfaceReadOnly& cancelSource =
        progress != nullptr ? static_cast<const kx::kxCancelInterfaceReadOnly&>(*progress) : never;
    // The sets have to be complete before the walk turns them into node flags. A cancel returns
    // false with some nodes perhaps already flagged; candidates is set by then.
    if (!markLowDefinitionRepresentation(cache.instanceTreeRoot, cancelSource, staticSet, dynamicSet))
        return false;
    KX_LOG_INFO(nullptr) << "Convex hull optimization saved download of " << savedDownloads.getCount()
                         << " source models ("
                         << kx::kxStringUtils::humanizeNumberGeneric(savedDownloads.getSum(), 3, true, true,
                                                                     true, false)
                         << "B)";
    return true;
}

// Packs the candidates into jobs bounded in context count and data size; jobList owns the jobs.
std::vector<PostProcessJob*> planJobs(std::vector<SourceModelPostProcessContext>& contexts,
                                      uint64_t candidates, int workers, std::list<PostProcessJob>& jobList) {
    // Aims at about three jobs per worker, with a batch size never under 32. 1000 candidates on 4
    // workers give ceil(1000 / 12) = 84, while 200 give ceil(16.7) = 17, raised to 32. workers
    // must be at least 1, as it is part of the divisor; the caller clamps it.
    const uint64_t jobBatchSize =
        std::max<uint64_t>(32, uint64_t(std::ceil(float(candidates) / float(3 * workers))));
    for (SourceModelPostProcessContext& c : contexts) {
        if (!c.simplify) continue;
        const uint64_t size = c.sourceModel->highDefFileSize;
        PostProcessJob* target = nullptr;
        // First fit in creation order, so a small model can still fill a gap in an early job.
        // Models of 100, 40 and 20 MiB in that order give two jobs: 40 does not fit beside 100,
        // but 20 does, for 120 and 40 MiB.
        for (PostProcessJob& job : jobList) {
            if (job.contexts.size() <= jobBatchSize && job.dataSize + size <= kJobDataLimit) {
                target = &job;
                break;
            }
        }
        // No job has room, or there is none yet. The size is not tested here, so a model above
        // kJobDataLimit still gets a job, and keeps it to itself because the size test then fails
        // for each later model.
        if (target == nullptr) {
            jobList.emplace_back();
            target = &jobList.back();
            target->contexts.reserve(size_t(jobBatchSize));
        }
        // The element's address is stored, not a copy, so what a job writes to its contexts is
        // what the statistics read afterwards. The contexts vector must not be resized or
        // reordered while the jobs are in use.
        target->contexts.push_back(&c);
        target->dataSize += size;
    }
    std::vector<PostProcessJob*> jobs;
    for (PostProcessJob& job : jobList) {
        std::sort(job.contexts.begin(), job.contexts.end(),
                  [](const SourceModelPostProcessContext* a, const SourceModelPostProcessContext* b) {
                      return sourceModelIdLess(a->sourceModel, b->sourceModel);
                  });
        jobs.push_back(&job);
    }
    return jobs;
}

bool runJobs(const std::vector<PostProcessJob*>& jobs, StaticLowDefOutput& output, uint32_t normalFormat,
             GenerationUtils& utils, kx::kxProgressNotifierBase* progress, PostProcessThreadResult& result) {
    result.reset();
    if (!jobs.empty()) {
        kx::kxProgressNotifierCancelSupportOnly cancelOnly;
        cancelOnly.setParentCancelInterface(progress);
        kx::kxProgressNotifierInterface* notifier =
            progress != nullptr ? static_cast<kx::kxProgressNotifierInterface*>(progress) : &cancelOnly;
        PostProcessThreadResult merged;
        PostProcessJobBoard board(jobs.size());
        const bool finished =
            kx::concurrent::MapReduce(jobs, merged, JobFunctor{&output, normalFormat, &utils, &board}, 1,
                                      utils.getConcurrentPool(), notifier);
        // Cancelling is tested on its own as well, so a cancelled run is reported as false
        // whatever MapReduce returned. merged is dropped then, and result stays as reset left it.
        if (!finished || notifier->shouldCancel()) return false;
        result.merge(merged);
    }
    return true;
}

void collectStaticLowDefIds(const std::vector<SourceModelPostProcessContext>& contexts,
                            std::vector<int>& staticLowDefSourceModelIds) {
    // Takes the contexts with a non-zero result triangle count, so it has to run after runJobs.
    // Ids are appended in context order; what the vector already holds stays.
    for (const SourceModelPostProcessContext& c : contexts) {
        if (c.resultTriangleCount != 0) staticLowDefSourceModelIds.push_back(c.sourceModel->buildId);
    }
}

void logOperationDurations(const PostProcessThreadResult& result, uint64_t candidates, size_t contextCount,
                           int64_t t0, int64_t elapsed) {
    kx::AsciiTableBuilder table("Post-process operations duration");
    table << "operation"
          << "min"
          << "avg"
          << "max"
          << "total"
          << "percent" << kx::AsciiTableBuilder::EndOfRow;
    // Base of the percent column. The durations are sums over the merged job results, so with
    // parallel workers they can exceed the wall time logged below.
    const double total = double(result.totalDurations.getSum());
    addDurationRow(table, "Load", result.loadDurations, total);
    addDurationRow(table, "Pre-Simplify", result.preSimplifyDurations, total);
    addDurationRow(table, "Simplify", result.simplifyDurations, total);
    addDurationRow(table, "Post-Simplify", result.postSimplifyDurations, total);
    addDurationRow(table, "TOTAL", result.totalDurations, total);
    // The rate divides the number of contexts, simplified or not, by the elapsed seconds: 500
    // contexts in 2000 ms give 250.
    KX_LOG_INFO(nullptr) << "Simplify " << candidates << " source models in "
                         << kx::kxStringUtils::humanizeDuration(kx::kxSystemUtils::GetTimeBaseMs() - t0, 1,
                                                                true)
                         << " (" << double(float(contextCount) / (float(elapsed) / 1000.0f)) << " jobs/sec)\n"
                         << table.toString();
}

// Families: src model count, instance count, uninstantiated trl, instantiated trl; columns
// HD, In, Target, Out.
void storeFamilyCounts(const int64_t (&counts)[4][4], kx::kxVariant::kxVariantMapImpl& statistics) {
    const char* families[4] = {"src model count", "instance count", "uninstantiated trl", "instantiated trl"};
    for (int f = 0; f < 4; ++f) {
        const std::string base = std::string("LD static.count.") + families[f];
        const int64_t* v = counts[f];
        statistics.editAsTypePath<int64_t>((base + ".HD").c_str(), v[0], '.');
        statistics.editAsTypePath<int64_t>((base + ".In").c_str(), v[1], '.');
        statistics.editAsTypePath<int64_t>((base + ".Target").c_str(), v[2], '.');
        statistics.editAsTypePath<int64_t>((base + ".Out").c_str(), v[3], '.');
        statistics.editAsTypePath<double>((base + ".HD => Out").c_str(), ratio(v[0], v[3]), '.');
        statistics.editAsTypePath<double>((base + ".HD => In").c_str(), ratio(v[0], v[1]), '.');
        statistics.editAsTypePath<double>((base + ".Target => Out").c_str(), ratio(v[2], v[3]), '.');
        statistics.editAsTypePath<double>((base + ".In => Out").c_str(), ratio(v[1], v[3]), '.');
    }
}

void recordLowDefStatistics(const std::vector<SourceModelPostProcessContext>& contexts,
                            kx::kxVariant::kxVariantMapImpl& statistics) {
    int64_t counts[4][4] = {};
    kx::NumericStatistics<float> hdToIn(1), inToOut(1);
    kx::NumericStatistics<int64_t> inTrl(1), outTrl(1);
    for (kx::NumericStatistics<float>* s : {&hdToIn, &inToOut}) s->reserve(contexts.size());
    for (kx::NumericStatistics<int64_t>* s : {&inTrl, &outTrl}) s->reserve(contexts.size());
    // A context with 10 instances and 144 triangles adds 1, 10, 144 and 1440 to its column. The
    // factors are widened to 64 bits before multiplying, as 100000 instances of 100000 triangles
    // exceed 32 bits.
    const auto add = [&counts](int column, const SourceModelPostProcessContext& c, uint32_t triangles) {
        counts[0][column] += 1;
        counts[1][column] += c.instanceCount;
        counts[2][column] += triangles;
        counts[3][column] += int64_t(c.instanceCount) * int64_t(triangles);
    };
    // Each continue ends the context at the first stage it misses, so a column counts a subset of
    // the one before it. A context with flag 2 and a target but no result counts in the first
    // three columns and adds nothing to inToOut and outTrl.
    for (const SourceModelPostProcessContext& c : contexts) {
        add(0, c, c.hdTriangleCount);
        if ((c.sourceModel->flags & 2) == 0) continue;
        add(1, c, c.inputTriangleCount);
        hdToIn.add(c.hdTriangleCount == 0 ? 0.0f : float(c.inputTriangleCount) / float(c.hdTriangleCount));
        inTrl.add(c.inputTriangleCount);
        if (c.targetTriangleCount == 0) continue;
        add(2, c, c.targetTriangleCount);
        if (c.resultTriangleCount == 0) continue;
        add(3, c, c.resultTriangleCount);
        inToOut.add(c.inputTriangleCount == 0 ? 0.0f
                                              : float(c.resultTriangleCount) / float(c.inputTriangleCount));
        outTrl.add(c.resultTriangleCount);
    }
    const auto mapAt = [&statistics](const char* path) -> kx::kxVariant::kxVariantMapImpl& {
        return statistics.editAsTypePath<kx::kxVariant::kxVariantMapImpl>(
            path, kx::kxVariant::kxVariantMapImpl(), '.');
    };
    hdToIn.toVariant(mapAt("LD static.stats.HD => In per source model (%)"), 10);
    inToOut.toVariant(mapAt("LD static.stats.In => Out per source model (%)"), 10);
    inTrl.toVariant(mapAt("LD static.stats.In trl per source model"), 10);
    outTrl.toVariant(mapAt("LD static.stats.Out trl per source model"), 10);
    storeFamilyCounts(counts, statistics);
}

}  // namespace

// The order matters: sort, marking, jobs, then the results read back from the contexts. On a false
// return root and staticLowDefSourceModelIds are untouched, while statistics, result and the node
// flags may already have changed.
bool postProcessBuildStaticLD(instancegraph::GenerationCache& cache, GenerationUtils& utils,
                              uint32_t normalFormat, std::vector<int>& staticLowDefSourceModelIds,
                              kx::kxPointer<kx::kxNode>& root, kx::kxVariant::kxVariantMapImpl& statistics,
                              PostProcessThreadResult& result) {
    std::vector<SourceModelPostProcessContext> contexts = collectPostProcessContexts(cache);
    if (!sortForSimplification(contexts, utils, statistics)) return false;

    kx::kxProgressNotifierBase* progress = utils.getProgressUpdater();
    kx::kxProgressNotifierGroupCloser closer;
    if (progress != nullptr) progress->beginStepGroupWeights({10.0, 90.0}, 1.0, &closer);
    const int64_t t0 = kx::kxSystemUtils::GetTimeBaseMs();
    uint64_t candidates = 0;
    if (!markLowDefinitionInstances(cache, contexts, progress, candidates)) return false;
    if (progress != nullptr) progress->changeCurrentStep(1);

    StaticLowDefOutput output;
    output.root = new kx::kxNode();
    // A worker count of 0 or less is taken as 1, since planJobs divides by a multiple of it.
    const int workers = std::max<int>(1, utils.parser->workerCount);
    // Owns the jobs that the pointers in jobs refer to, so it has to stay in scope until runJobs
    // has returned.
    std::list<PostProcessJob> jobList;
    const std::vector<PostProcessJob*> jobs = planJobs(contexts, candidates, workers, jobList);
    KX_LOG_INFO(nullptr) << "Downloading source model data of " << candidates
                         << " source models from filer with " << workers << " workers";
    if (!runJobs(jobs, output, normalFormat, utils, progress, result)) return false;
    utils.getHttpConnectionPool().releaseAllConnections();
    KX_LOG_INFO(nullptr) << "\n" << result.downloadStatistics.toAsciiTable("Source models download", false);
    // t0 was taken before the marking, so the time covers marking and jobs but not the sort. The
    // minimum of 1 ms keeps the logged rate from dividing by zero.
    const int64_t elapsed = std::max<int64_t>(1, kx::kxSystemUtils::GetTimeBaseMs() - t0);
    collectStaticLowDefIds(contexts, staticLowDefSourceModelIds);
    logOperationDurations(result, candidates, contexts.size(), t0, elapsed);
    root = output.root;
    output.root.reset();

    recordLowDefStatistics(contexts, statistics);
    return true;
}

}  // namespace tq::server
