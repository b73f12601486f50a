// The generation-data download of a build: batches of at most 512 source models, one pool job per
// batch, the merge of the per-job results, the renumbering, the reports and the hand-over to
// post-processing. The material build-id pages of every per-job result reach the generation cache
// whatever happens, since source-model records point into them.

#include <algorithm>
#include <cmath>

#include "generator/gendata/GenerationBlobDataProcessor.h"
#include "generator/gendata/SourceModelProcessingStats.h"
#include "kxSystem/kxAsciiTableBuilder.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "skimwaveCore/zqNormalFormat.h"
#include "skimwaveCore/zqUnit.h"

namespace tq::server {

namespace {

using ResultList = std::list<std::unique_ptr<GenerationDataThreadProcessingResult>>;

// Indexed by the statistic's enumerator, so the order must follow that enumeration. The dots
// separate path levels when the statistics are exported.
const char* const kGeometryStatisticKeys[GeometryStatisticCount] = {"visiblers.src volume (L)",
                                                                    "visiblers.baked src volume (L)",
                                                                    "visiblers.baking volume increase (L)",
                                                                    "visiblers.baking volume increase (%)",
                                                                    "visiblers.src length (m)",
                                                                    "visiblers.baked src length (m)",
                                                                    "visiblers.baking length increase (m)",
                                                                    "visiblers.baking length increase (%)",
                                                                    "geometry.AABB Volume (L)",
                                                                    "geometry.OBB Volume (L)"};

// Callers ask this before building their lines, to save the formatting when debug output is off.
// Without a log instance the answer is yes.
bool memoryLinesOn() {
    kx::kxLog* log = kx::kxLog::msInstance;
    return log == nullptr || log->isEnabled(kx::kxLogDebug);
}

std::string bytesText(uint64_t bytes) {
    return kx::kxStringUtils::humanizeNumberGeneric<uint64_t>(bytes, 3, 1, true, true, false) + "B";
}

void durationRow(kx::AsciiTableBuilder& table, const char* label, const kx::NumericStatistics<int64_t>& s,
                 double total) {
    // An empty statistic has no minimum, maximum or average to show; zeros are printed instead,
    // which also avoids dividing by a count of zero.
    const bool any = s.getCount() != 0;
    table << label << kx::kxStringUtils::humanizeDuration(any ? s.getMin() : int64_t(0), 1, false)
          << kx::kxStringUtils::humanizeDuration(any ? static_cast<double>(s.getSum()) / s.getCount() : 0.0,
                                                 1, false)
          << kx::kxStringUtils::humanizeDuration(any ? s.getMax() : int64_t(0), 1, false)
          << "Σ// " + kx::kxStringUtils::humanizeDuration(static_cast<int64_t>(s.getSum()), 1, false)
          << kx::kxStringUtils::humanizeNumberPercent(static_cast<double>(s.getSum()) / total, 4, 1)
          << kx::AsciiTableBuilder::EndOfRow;
}

// The statistic's export (it keeps no samples), its figures multiplied by factor; an empty
// statistic is left as it is.
void exportScaled(kx::NumericStatistics<double>& statistic, double factor,
                  kx::kxVariant::kxVariantMapImpl& out) {
    statistic.toVariant(out, 10);
    // The figures are exported before this point, so an empty statistic still gets its entry. A
    // factor of 1 needs no second pass.
    if (statistic.getCount() == 0 || factor == 1.0) return;
    // These four figures grow in proportion to the samples, so multiplying them equals scaling
    // each sample beforehand. Other exported figures, such as the count, are left alone.
    for (const char* key : {"min", "max", "sum", "avg"}) {
        auto it = out.find(key);
        if (it != out.end() && !it->second.isNull()) it->second = kx::kxVariant(it->second.toReal() * factor);
    }
}

// The batches of the source models that have geometry instances: at most 512 each, at least half
// as many as workers; each sorted by id. largest... receive the largest source-model and geometry ids.
std::vector<GenerationBlobDataProcessor::Batch> makeBatches(const instancegraph::GenerationCache& cache,
                                                            int64_t workers, int32_t& largestSourceModelId,
                                                            int32_t& largestGeometryId) {
    using Batch = GenerationBlobDataProcessor::Batch;
    // Counts all source models, including those skipped below, so fewer batches than batchCount
    // may come out.
    const uint64_t n = cache.sourceModels.size();
    // For 1000 models and 8 workers, 1511 / 512 gives 2 and half the workers gives 4, so 4 batches
    // of 250 are planned. For 1300 models and 2 workers the limit of 512 decides: 3 batches of up
    // to 434.
    const uint64_t batchCount = std::max<uint64_t>(
        1, std::max<uint64_t>((n + 511) / 512, workers > 1 ? static_cast<uint64_t>(workers / 2) : 0));
    // Rounded up so that no remainder needs an extra batch. The lower bound of 1 covers an empty
    // cache, where the quotient is 0.
    const uint64_t batchSize = std::max<uint64_t>(
        1, static_cast<uint64_t>(std::ceil(static_cast<float>(n) / static_cast<float>(batchCount))));
    std::vector<Batch> batches(1);
    batches.back().reserve(512);
    largestSourceModelId = 0;
    largestGeometryId = 0;
    for (instancegraph::tSourceModelInfo* model : cache.sourceModels) {
        // Skipped models do not count towards the largest ids either, so those ids describe only
        // models that are downloaded.
        if (model->buildId == 0 || model->geometryInstanceCount == 0) continue;
        largestSourceModelId = std::max(largestSourceModelId, model->buildId);
        // A new batch is opened only when a model is waiting for it. Only the initial batch can
        // therefore end up empty, and it is removed after the loop.
        if (batches.back().size() >= batchSize) {
            batches.emplace_back();
            batches.back().reserve(512);
        }
        batches.back().push_back(model);
        for (uint32_t i = 0; i < model->geometryInstanceCount; ++i) {
            largestGeometryId = std::max(
                largestGeometryId, static_cast<int32_t>(model->geometryInstances[i].geometryInstanceId));
        }
    }
    if (batches.back().empty()) batches.pop_back();
    for (Batch& batch : batches) std::sort(batch.begin(), batch.end(), sourceModelIdLess);
    return batches;
}

// The per-job results merged into merged, last first; every result's material pages go to the cache
// (source-model records point into them). False when a job failed or the normal formats conflict.
bool mergeResults(ResultList& results, instancegraph::GenerationCache& cache,
                  GenerationDataThreadProcessingResult& merged) {
    while (!results.empty()) {
        // Taking ownership here frees each job's result at the end of its turn, so memory shrinks
        // while the merge goes on.
        std::unique_ptr<GenerationDataThreadProcessingResult> result = std::move(results.back());
        results.pop_back();
        // Material arrays of registered source models live in these pages: keep them all.
        cache.materialBuildIdPool.absorb(result->materialBuildIdPool);
        // Continues instead of stopping: after a failure the remaining results are still visited
        // for their material pages, and nothing else of them is merged.
        if (merged.failed) continue;
        if (result->failed) {
            merged.failed = 1;
            continue;
        }
        // The value 4 means that no blob declared a format. The first result with a real one sets
        // it, and a later result still at 4, from a job that registered nothing, is no conflict.
        if (merged.normalFormat == 4) {
            merged.normalFormat = result->normalFormat;
        } else if (result->normalFormat != 4 && result->normalFormat != merged.normalFormat) {
            KX_LOG_CRITICAL(nullptr)
                << "Aborting : conflicting normal format across part of the source models : "
                << zq::NormalFormatToString(result->normalFormat) << " / "
                << zq::NormalFormatToString(merged.normalFormat);
            merged.failed = 1;
            continue;
        }
        for (int j = 0; j < 3; ++j) {
            merged.boundingBox[j] = std::min(merged.boundingBox[j], result->boundingBox[j]);
            merged.boundingBox[3 + j] = std::max(merged.boundingBox[3 + j], result->boundingBox[3 + j]);
        }
        // Splicing moves the list nodes without moving the vectors in them. The runs appended
        // below hold addresses of those vectors and would dangle if the parts were copied.
        merged.visiblerSourceList.splice(merged.visiblerSourceList.end(), result->visiblerSourceList);
        merged.dynamicLowDefSourceList.splice(merged.dynamicLowDefSourceList.end(),
                                              result->dynamicLowDefSourceList);
        merged.visiblerSourceRuns.insert(merged.visiblerSourceRuns.end(), result->visiblerSourceRuns.begin(),
                                         result->visiblerSourceRuns.end());
        merged.dynamicLowDefSourceRuns.insert(merged.dynamicLowDefSourceRuns.end(),
                                              result->dynamicLowDefSourceRuns.begin(),
                                              result->dynamicLowDefSourceRuns.end());
        merged.processingDurations.merge(result->processingDurations);
        merged.downloadStatistics.merge(result->downloadStatistics);
        for (int i = 0; i < GeometryStatisticCount; ++i) {
            merged.geometryStatistics[i].merge(result->geometryStatistics[i]);
        }
        merged.infoList.splice(merged.infoList.end(), result->infoList);
    }
    return !merged.failed;
}

// The per-source-model figures ("source models processing"), the info list emptied.
void reportSourceModels(GenerationDataThreadProcessingResult& merged,
                        kx::kxVariant::kxVariantMapImpl& statistics) {
    SourceModelProcessingStats perSourceModel;
    // The size has to be read before the loop, which empties the list as it goes.
    perSourceModel.reset(1, merged.infoList.size());
    while (!merged.infoList.empty()) {
        perSourceModel.add(merged.infoList.back());
        merged.infoList.pop_back();
    }
    perSourceModel.toVariant(
        statistics.editAsType<kx::kxVariant::kxVariantMapImpl>("source models processing", {}));
}

// The download statistics and the durations table, one INFO line.
void logDurations(const GenerationDataThreadProcessingResult& merged) {
    kx::AsciiTableBuilder durations("Generation data processing durations");
    durations << "Operation"
              << "min"
              << "avg"
              << "max"
              << "total"
              << "percent" << kx::AsciiTableBuilder::EndOfRow;
    // Percentages refer to the summed load and processing time of all downloads. The rows above
    // TOTAL cover only registered blobs and selected steps, so they need not add up to 100%.
    const kx::NumericStatistics<int64_t>& overall = merged.downloadStatistics.loadAndProcessingTime;
    const double totalMs = static_cast<double>(overall.getSum());
    durationRow(durations, "Load", merged.processingDurations.loadTime, totalMs);
    durationRow(durations, "Instanciation", merged.processingDurations.instanciationTime, totalMs);
    durationRow(durations, "Materials", merged.processingDurations.materialsTime, totalMs);
    durationRow(durations, "Visiblers", merged.processingDurations.visiblersTime, totalMs);
    durationRow(durations, "TOTAL", overall, totalMs);
    KX_LOG_INFO(nullptr) << "\n"
                         << merged.downloadStatistics.toAsciiTable("Generation data download", true) << "\n"
                         << durations.toString();
}

// The geometry statistics in litres and metres from the build unit.
void exportGeometryStatistics(GenerationDataThreadProcessingResult& merged, uint32_t unit,
                              kx::kxVariant::kxVariantMapImpl& statistics) {
    const double f = zq::zqUnit::GetMulFactorToConvertUnit(unit, zq::zqUnit::Meter);
    // A cubic metre is 1000 litres, so the length factor is cubed and multiplied by 1000. With
    // millimetres as the build unit f is 0.001 and v is 0.000001.
    const double v = f * f * f * 1000.0;
    for (int i = 0; i < GeometryStatisticCount; ++i) {
        // Relies on the order of the enumeration: volumes up to BakingVolumeIncrease, lengths from
        // SrcLength to BakingLengthIncrease. The rest keeps factor 1, since ratios have no unit
        // and the AABB and OBB volumes were scaled when they were added.
        const double factor =
            i <= BakingVolumeIncrease ? v : (i >= SrcLength && i <= BakingLengthIncrease ? f : 1.0);
        kx::kxVariant::kxVariantMapImpl entry;
        exportScaled(merged.geometryStatistics[i], factor, entry);
        statistics.editValuePath(kGeometryStatisticKeys[i], kx::kxVariant(), '.') =
            kx::kxVariant(std::move(entry));
    }
}

void logExtractedMemory(const GenerationBlobDataProcessor::GenerationBlobExtractedData& extracted,
                        const instancegraph::GenerationCache& cache) {
    if (!memoryLinesOn()) return;
    kx::kxLog* log = kx::kxLog::msInstance;
    kx::kxLogObject(kx::kxLogDebug, "memory", log, nullptr, false)
        << "Retrieve " << extracted.visiblerSources.size() << " instanciated visiblers src data, using "
        << bytesText(extracted.visiblerSources.size() * sizeof(InstancedVisiblerSource));
    kx::kxLogObject(kx::kxLogDebug, "memory", log, nullptr, false)
        << "Retrieve " << extracted.dynamicLowDefSources.size() << " dynamic LD src data, using "
        << bytesText(extracted.dynamicLowDefSources.size() * sizeof(DynamicLowDefSourceEntry));
    kx::kxLogObject(kx::kxLogDebug, "memory", log, nullptr, false)
        << "Build sourcemodel=>geomid mapping, using "
        << bytesText(cache.geometrySourceModels.capacity() * sizeof(int32_t));
}

}  // namespace

// Runs the jobs, merges their results, joins the sources in source-model order, renumbers, and
// then hands everything over. It returns false on a failed job, a format conflict, a cancellation
// or a failed renumbering. The visibler and low-definition lists, the box and the materials are
// handed over only after the last of these checks.
bool GenerationBlobDataProcessor::downloadGenerationDataSynchronous(
    GenerationBlobExtractedData& extracted, instancegraph::GenerationCache& cache,
    kx::kxVariant::kxVariantMapImpl& statistics) {
    const BackendParametersParser& parameters = *mContext->parser;
    int32_t largestSourceModelId = 0, largestGeometryId = 0;
    const std::vector<Batch> batches =
        makeBatches(cache, parameters.workerCount, largestSourceModelId, largestGeometryId);
    KX_LOG_INFO(nullptr) << "Downloading generation data of " << cache.sourceModels.size()
                         << " source models from filer with " << parameters.workerCount << " workers";
    ResultList results;
    if (!runGenerationDataJobs(*this, batches, results)) {
        // mergeResults is not reached on this path, so the pages are handed over here; otherwise
        // the records' material arrays would vanish together with the results.
        for (auto& result : results) cache.materialBuildIdPool.absorb(result->materialBuildIdPool);
        return false;
    }
    GenerationDataThreadProcessingResult merged;
    if (!mergeResults(results, cache, merged)) return false;
    // Checked only after the merge, when the cache already owns all material pages, so leaving
    // here breaks no record.
    const kx::kxProgressNotifierBase* progress = mContext->getProgressUpdater();
    if (progress != nullptr && progress->shouldCancel()) return false;
    reportSourceModels(merged, statistics);

    kx::ConcurrentPool* pool = mContext->getConcurrentPool();
    std::vector<InstancedVisiblerSource> visiblerSources;
    std::vector<DynamicLowDefSourceEntry> dynamicLowDefSources;
    constexpr size_t kLargeBytes = size_t(8) << 20;
    constexpr size_t kSliceItems = size_t(1) << 18;
    // The jobs' lists hold the blobs in the order they were registered: joined in the order of the
    // source models, so that two builds of one project hand the same input to post-processing.
    const std::vector<uint32_t> ranks = sourceModelRanks(cache, largestSourceModelId);
    sortRunsBySourceModel(merged.visiblerSourceRuns, ranks);
    sortRunsBySourceModel(merged.dynamicLowDefSourceRuns, ranks);
    // Reads the parts through the pointers in the runs, so merged.visiblerSourceList must still
    // hold them, and the runs must already be sorted.
    concatenateRuns(merged.visiblerSourceList, merged.visiblerSourceRuns, visiblerSources, pool, kLargeBytes,
                    kSliceItems);
    concatenateRuns(merged.dynamicLowDefSourceList, merged.dynamicLowDefSourceRuns, dynamicLowDefSources,
                    pool, kLargeBytes, kSliceItems);
    // Works on the joined lists, whose entries still carry the ids from registration, and needs
    // both largest ids found by makeBatches.
    if (!renumberSourceModelsAndGeometries(cache, extracted, visiblerSources, dynamicLowDefSources,
                                           largestSourceModelId, largestGeometryId, pool)) {
        return false;
    }
    logDurations(merged);
    exportGeometryStatistics(merged, parameters.buildParameters.unit, statistics);

    // Swapping hands over the buffers without copying what may be very large lists.
    extracted.visiblerSources.swap(visiblerSources);
    extracted.dynamicLowDefSources.swap(dynamicLowDefSources);
    extracted.normalFormat = merged.normalFormat;
    std::copy(merged.boundingBox, merged.boundingBox + 6, extracted.buildBox);
    logExtractedMemory(extracted, cache);
    // Comes last, so after an earlier return the materials are still in this object's map and not
    // in the cache.
    moveMaterialsInto(cache);
    return true;
}

// Drains the shared map into the cache, adding to the materials already there. The map is empty
// afterwards, so a second call without new registrations adds nothing.
void GenerationBlobDataProcessor::moveMaterialsInto(instancegraph::GenerationCache& cache) {
    std::lock_guard<std::mutex> lock(mMaterialMutex);
    cache.materials.reserve(cache.materials.size() + mMaterialIds.size());
    uint64_t keyBytes = 0;
    while (!mMaterialIds.empty()) {
        // Keys inside a map are const and could only be copied. Extracting the node makes its key
        // movable, and each node is freed before the next is taken, so the bytes of the materials
        // never exist twice.
        auto node = mMaterialIds.extract(mMaterialIds.begin());
        // Has to be read before the key is moved out on the next line.
        keyBytes += node.key().size();
        cache.materials.push_back({std::move(node.key()), node.mapped()});
    }
    if (memoryLinesOn()) {
        kx::kxLogObject(kx::kxLogDebug, "memory", kx::kxLog::msInstance, nullptr, false)
            << "Retrieve " << cache.materials.size() << " materials, using "
            << bytesText(cache.materials.capacity() * sizeof(instancegraph::GenerationCache::MaterialEntry) +
                         keyBytes);
    }
}

}  // namespace tq::server
