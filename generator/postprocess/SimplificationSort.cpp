// The simplification sort: every candidate (a source model with weights) is dealt to one
// intermediate context per worker; "Load & trim" applies the steps each source model needs alone,
// then the decimation loop applies the greatest pending weight until the instanced total fits the
// budget, merging the contexts two by two. An exhausted weight list is not an error: a source model
// whose every step was applied during trimming keeps its count when it alone fits the budget, and is
// left out (target 0) otherwise. Only a list that cannot be read cancels the sort.

#include <algorithm>
#include <cmath>

#include "generator/gendata/GenerationDataDownload.h"
#include "generator/postprocess/StaticLowDef.h"
#include "kxSystem/kxAsciiTableBuilder.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxProgressNotifier.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"

namespace tq::server {

namespace {

constexpr int64_t kRecordBudget = 402653184;  // 384 x 2^20 records of 8 bytes: 3 GiB
constexpr double kLargestShare = 2147483647.0;
// A share never falls below this, even when the budget is used up, so a long list can still be
// read in chunks of 64 records.
constexpr double kSmallestShare = 64.0;

// The next step of one source model: already popped from its weight list but not yet applied to
// the triangle total. A model has at most one entry in all heaps together.
struct WeightHeapEntry {
    SourceModelPostProcessContext* context = nullptr;
    zq::SimplificationWeight record;
};

// The share of one worker. In any step a context belongs to one job at most, so the jobs change it
// without a lock.
struct SimplificationSortIntermediateCtx {
    std::vector<SourceModelPostProcessContext*> sourceModels;
    std::vector<WeightHeapEntry> weightHeap;  // max-heap of HeapLess
    // Triangles times instances, summed over the models dealt here. Pending heap entries are still
    // included in it.
    int64_t triangleTotal = 0;
    uint64_t decimatedWeightCount = 0;
    uint64_t decimatedSourceModelCount = 0;
    bool heapToBuild = true;
    // Set once another context has taken over the heap and the models: later steps pass over this
    // one.
    bool merged = false;
};

// Weight, then reduction, then the later context (contexts lie in one vector).
struct HeapLess {
    // The standard heap functions keep the greatest element in front, so the greatest weight is
    // applied first. At equal weights, a step removing 8 triangles goes before one removing 2.
    bool operator()(const WeightHeapEntry& a, const WeightHeapEntry& b) const {
        if (std::isnan(a.record.weight) || std::isnan(b.record.weight)) return false;
        if (a.record.weight != b.record.weight) return a.record.weight < b.record.weight;
        if (a.record.triangleReduction != b.record.triangleReduction) {
            return a.record.triangleReduction < b.record.triangleReduction;
        }
        return a.context < b.context;
    }
};

std::string idText(const SourceModelPostProcessContext& context) {
    return instancegraph::IdText(context.sourceModel->id);
}

// Widened before the product: 3000000 triangles in 2000 instances make 6000000000, too much for 32
// bits.
int64_t instanced(uint32_t triangles, uint32_t instances) { return int64_t(triangles) * int64_t(instances); }

// The functors return nothing, so the cancellation is how a failure reaches simplificationSort,
// which tests its notifier after each parallel pass.
void failJob(const std::string& message, kx::kxCancelInterface& cancel, bool withSecondLine) {
    KX_LOG_CRITICAL(nullptr) << message;
    if (withSecondLine) {
        KX_LOG_CRITICAL(nullptr)
            << "Cancel generation : got an error during simplification weight processing";
    }
    cancel.cancel();
}

// Applies to each model, taken alone, the steps it needs whatever the other models do. The lists
// stay open at the position reached, from which DecimationFunctor goes on.
struct LoadAndTrimJob {
    int64_t budget;
    void operator()(SimplificationSortIntermediateCtx* ctx, kx::kxCancelInterface& cancel) const {
        for (SourceModelPostProcessContext* s : ctx->sourceModels) {
            if (cancel.shouldCancel()) return;
            SimplificationWeightList& list = *s->weightList;
            if (!list.open(true)) {
                failJob("Fail to open weight list of " + idText(*s), cancel, true);
                return;
            }
            uint64_t trimmed = 0;
            for (;;) {
                zq::SimplificationWeight w;
                // Tested before getWeight: an exhausted list is a normal end here, while a failing
                // getWeight cancels the sort.
                if (!list.hasRemainingWeights()) {
                    // Every step applied: the model stays at what is left when that fits alone.
                    s->keptWithoutWeights = true;
                    break;
                }
                if (!list.getWeight(w)) {
                    failJob("Fail to get weight for " + idText(*s), cancel, true);
                    return;
                }
                // Stops before the step that would bring this model alone below the budget. With a
                // budget of 1000 and 300 triangles in 4 instances, a step of 20 leaves 1120 and is
                // popped; a next step of 40 would leave 960, so it stays in the list for the
                // decimation loop. The signed 64-bit casts keep the difference from wrapping.
                if ((int64_t(list.getCurrentTriangleCount()) - int64_t(w.triangleReduction)) *
                        int64_t(s->instanceCount) <
                    budget)
                    break;
                if (!list.popWeight(w)) {
                    failJob("Fail to pop weight for " + idText(*s), cancel, true);
                    return;
                }
                ++trimmed;
            }
            ctx->decimatedWeightCount += trimmed;
            if (s->keptWithoutWeights) {
                s->inputTriangleCount = list.getTriangleCount();
                if (instanced(list.getCurrentTriangleCount(), s->instanceCount) > budget) {
                    s->keptWithoutWeights = false;  // left out: target 0, nothing in the total
                    ++ctx->decimatedSourceModelCount;
                    // Skips the addition below, so a model that is left out does not use up budget
                    // of the others.
                    continue;
                }
            }
            ctx->triangleTotal += instanced(list.getCurrentTriangleCount(), s->instanceCount);
        }
    }
};

struct DecimationJob {
    SimplificationSortIntermediateCtx* first = nullptr;
    SimplificationSortIntermediateCtx* second = nullptr;
};

// Builds the heap of one context, or merges second into first, then decimates first until it fits
// the whole budget by itself. Every context has to go through the single form before it takes part
// in a merge, since merging expects each heap to hold its models' pending steps.
struct DecimationFunctor {
    int64_t budget;
    void operator()(const DecimationJob& job, kx::kxCancelInterface& cancel) const {
        SimplificationSortIntermediateCtx& a = *job.first;
        if (job.second == nullptr) {
            if (a.heapToBuild) {
                a.weightHeap.reserve(a.sourceModels.size());
                for (SourceModelPostProcessContext* s : a.sourceModels) {
                    SimplificationWeightList& list = *s->weightList;
                    s->inputTriangleCount = list.getTriangleCount();
                    // A model left out by the trimming has its flag cleared again, but its list is
                    // exhausted, so the second test skips it.
                    if (s->keptWithoutWeights || !list.hasRemainingWeights()) continue;
                    WeightHeapEntry entry;
                    entry.context = s;
                    // Popped but not applied: triangleTotal stays as it is until the entry leaves
                    // the heap in the loop below.
                    if (!list.popWeight(entry.record)) {
                        KX_LOG_CRITICAL(nullptr)
                            << "Cancel generation : fail to retrieve first weight of " << idText(*s);
                        cancel.cancel();
                        return;
                    }
                    a.weightHeap.push_back(entry);
                }
                std::make_heap(a.weightHeap.begin(), a.weightHeap.end(), HeapLess());
                a.heapToBuild = false;
            }
        } else {
            SimplificationSortIntermediateCtx& b = *job.second;
            a.weightHeap.insert(a.weightHeap.end(), b.weightHeap.begin(), b.weightHeap.end());
            std::vector<WeightHeapEntry>().swap(b.weightHeap);
            // Appending breaks the heap order, so the heap is built again over both halves.
            std::make_heap(a.weightHeap.begin(), a.weightHeap.end(), HeapLess());
            a.sourceModels.insert(a.sourceModels.end(), b.sourceModels.begin(), b.sourceModels.end());
            std::vector<SourceModelPostProcessContext*>().swap(b.sourceModels);
            // Each half may fit the budget while the sum does not: 900 and 700 against 1000 make
            // 1600, and the loop below goes on from there.
            a.triangleTotal += b.triangleTotal;
            a.decimatedWeightCount += b.decimatedWeightCount;
            b.triangleTotal = 0;
            b.decimatedWeightCount = 0;
            b.merged = true;
        }
        // Merges the weight lists step by step: the heap holds only the next record of each model,
        // and applying one brings in its successor from the same list. The lists themselves can
        // therefore stay on disk behind their caches.
        while (!a.weightHeap.empty()) {
            // Tested before the pop, so the step that is not needed any more stays in the heap,
            // where simplificationSort finds it and gives its triangles back.
            if (cancel.shouldCancel() || a.triangleTotal <= budget) return;
            std::pop_heap(a.weightHeap.begin(), a.weightHeap.end(), HeapLess());
            WeightHeapEntry e = a.weightHeap.back();
            a.weightHeap.pop_back();
            // A step removes its triangles from every instance: a reduction of 10 in a model with
            // 3 instances lowers the total by 30.
            a.triangleTotal -= instanced(e.record.triangleReduction, e.context->instanceCount);
            ++a.decimatedWeightCount;
            SimplificationWeightList& list = *e.context->weightList;
            if (list.hasRemainingWeights()) {
                if (!list.popWeight(e.record)) {
                    KX_LOG_CRITICAL(nullptr)
                        << "Cancel generation : fail to pop weight for " << idText(*e.context);
                    cancel.cancel();
                    return;
                }
                // e still carries the same context and now holds its next record, so the model
                // keeps its single place in the heap.
                a.weightHeap.push_back(e);
                std::push_heap(a.weightHeap.begin(), a.weightHeap.end(), HeapLess());
            } else {
                // The last step is applied and the model does not return to the heap, so it gets
                // no target from the entries left at the end.
                ++a.decimatedSourceModelCount;
            }
        }
    }
};

void writeStatistic(kx::kxVariant::kxVariantMapImpl& statistics, const char* path,
                    kx::NumericStatistics<int64_t>& accumulator) {
    kx::kxVariant::kxVariantMapImpl& target = statistics.editAsTypePath<kx::kxVariant::kxVariantMapImpl>(
        path, kx::kxVariant::kxVariantMapImpl(), '.');
    accumulator.toVariant(target, 10);
}

// Sums the counters of all contexts and sets them back to zero, so that each table row shows its
// own step only.
void collect(std::vector<SimplificationSortIntermediateCtx>& contexts, uint64_t& weights, uint64_t& models) {
    weights = models = 0;
    for (SimplificationSortIntermediateCtx& c : contexts) {
        weights += c.decimatedWeightCount;
        models += c.decimatedSourceModelCount;
        c.decimatedWeightCount = c.decimatedSourceModelCount = 0;
    }
}

}  // namespace

// Shares the record budget among the lists in rounds: a list that fits the even share gets its
// full count, and what it leaves over raises the share of the others in the next round. With a
// budget of 300 and counts 50, 100 and 400, the first share is 100 and settles the first two; the
// third then gets the remaining 150. The result has the order of the input.
std::vector<uint32_t> computeWeightListChunkSizes(const std::vector<uint32_t>& weightCounts) {
    std::vector<uint32_t> chunks(weightCounts.size(), 0);
    std::vector<bool> done(weightCounts.size(), false);
    int64_t remaining = kRecordBudget;
    for (int k = 10; k >= 0; --k) {
        const size_t n = size_t(std::count(done.begin(), done.end(), false));
        // Ends early when all lists are settled, and keeps the division below from a zero divisor,
        // also for empty input.
        if (n == 0) break;
        double share = std::floor(double(remaining) / double(n));
        if (share > kLargestShare - 1.0) share = kLargestShare;
        if (share <= kSmallestShare) share = kSmallestShare;
        const uint32_t shareRecords = uint32_t(share);
        for (size_t i = 0; i < weightCounts.size(); ++i) {
            // The longer lists wait for a greater share until the last round, k = 0, which settles
            // whatever is left with the share it has.
            if (done[i] || (k > 0 && shareRecords < weightCounts[i])) continue;
            chunks[i] = std::min(weightCounts[i], shareRecords);
            done[i] = true;
            remaining -= chunks[i];
        }
    }
    return chunks;
}

// Sets targetTriangleCount of the candidates; the other contexts are not touched. Returns false
// after a cancellation or a failed list, before any target is written. The order is fixed: deal
// the models, size and create the lists, trim, decimate and merge, read the targets, then free the
// lists.
bool simplificationSort(std::vector<SourceModelPostProcessContext>& contexts, GenerationUtils& utils,
                        kx::kxVariant::kxVariantMapImpl& statistics) {
    kx::kxProgressNotifierCancelSupportOnly notifier;
    notifier.setParentCancelInterface(utils.getProgressUpdater());
    const std::string tempFolder = utils.getTempFolder();
    kx::AsciiTableBuilder table("Simplification sort steps");
    table << "Step"
          << "Duration"
          << "Workers"
          << "Decimated weights"
          << "Decimated source models" << kx::AsciiTableBuilder::EndOfRow;
    int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    const int workers = std::max<int>(1, utils.parser->workerCount);
    const int64_t budget = int64_t(uint32_t(utils.parser->buildParameters.lowDefTriangleCount));

    // Sized once and not changed afterwards: the jobs and the lists of active contexts point into
    // it. With fewer candidates than workers some contexts stay empty, which every step accepts.
    std::vector<SimplificationSortIntermediateCtx> intermediates(static_cast<size_t>(workers));
    std::vector<SourceModelPostProcessContext*> candidates;
    kx::NumericStatistics<int64_t> weightBytes(1);
    const size_t reserve = size_t(std::ceil(float(contexts.size()) / float(workers)));
    for (SourceModelPostProcessContext& context : contexts) {
        if ((context.sourceModel->flags & 2) == 0) continue;
        // Dealt in turn: with 3 workers the first gets candidates 0, 3, 6 and so on. The index is
        // taken before the candidate is added.
        SimplificationSortIntermediateCtx& target = intermediates[candidates.size() % size_t(workers)];
        if (target.sourceModels.empty()) target.sourceModels.reserve(reserve);
        target.sourceModels.push_back(&context);
        candidates.push_back(&context);
        weightBytes.add(int64_t(context.sourceModel->weightCount) * 8);
    }
    // Nothing to decimate counts as success; the statistics get no entry from here.
    if (candidates.empty()) {
        KX_LOG_INFO(nullptr) << "Skip simplification sort, no source model was candidate :(";
        return true;
    }
    writeStatistic(statistics, "LD static.stats.weigths/source model (B)", weightBytes);

    std::vector<uint32_t> weightCounts;
    for (SourceModelPostProcessContext* c : candidates) weightCounts.push_back(c->sourceModel->weightCount);
    const std::vector<uint32_t> chunks = computeWeightListChunkSizes(weightCounts);
    kx::NumericStatistics<int64_t> cacheBytes(1);
    for (size_t i = 0; i < candidates.size(); ++i) {
        const std::string label = sourceModelIdToHex(idText(*candidates[i]));
        // chunks has the order of candidates, so index i names the same model in both. The context
        // owns the list until the end of the sort.
        candidates[i]->weightList = std::make_unique<SimplificationWeightList>(
            kx::kxDirUtils::JoinPath(tempFolder, label + ".weights"), chunks[i], label);
        cacheBytes.add(int64_t(chunks[i]) * 8);
    }
    writeStatistic(statistics, "LD static.stats.weigths cache size/source model (B)", cacheBytes);

    kx::ConcurrentPool* pool = utils.getConcurrentPool();
    std::vector<SimplificationSortIntermediateCtx*> all;
    for (SimplificationSortIntermediateCtx& c : intermediates) all.push_back(&c);
    kx::concurrent::Map(all, LoadAndTrimJob{budget}, 1, pool, &notifier);
    if (notifier.shouldCancel()) return false;
    uint64_t weights = 0, models = 0;
    collect(intermediates, weights, models);
    table << "Load & trim"
          << kx::kxStringUtils::humanizeDuration(kx::kxSystemUtils::GetTimeBaseMs() - start, 1, false)
          << int64_t(workers) << int64_t(weights) << int64_t(0) << kx::AsciiTableBuilder::EndOfRow;
    utils.cpuRamWatcher.stampReference("Static LD weight list cache initialized");

    // Step 0 decimates each context alone; each later step merges pairs, until one context is
    // left. Five contexts become three, two and then one.
    for (int step = 0;; ++step) {
        const int64_t stepStart = kx::kxSystemUtils::GetTimeBaseMs();
        std::vector<SimplificationSortIntermediateCtx*> active;
        for (SimplificationSortIntermediateCtx& c : intermediates) {
            if (!c.merged) active.push_back(&c);
        }
        std::vector<DecimationJob> jobs;
        if (step == 0) {
            for (SimplificationSortIntermediateCtx* c : active) jobs.push_back({c, nullptr});
        } else if (active.size() == 1) {
            break;
        } else {
            // Pairs from the end, the later context taking over the earlier one: of five, 4 takes
            // 3 and 2 takes 1, while 0 waits for the next step. The last context is thus always
            // the one that absorbs.
            for (size_t m = active.size(); m >= 2; m -= 2) jobs.push_back({active[m - 1], active[m - 2]});
        }
        kx::concurrent::Map(jobs, DecimationFunctor{budget}, 1, pool, &notifier);
        if (notifier.shouldCancel()) return false;
        collect(intermediates, weights, models);
        table << "Decimation loop " + kx::kxStringUtils::fromInt(step, 1)
              << kx::kxStringUtils::humanizeDuration(kx::kxSystemUtils::GetTimeBaseMs() - stepStart, 1, false)
              << int64_t(jobs.size()) << int64_t(weights) << int64_t(models)
              << kx::AsciiTableBuilder::EndOfRow;
    }

    // Always the survivor of the merging, and with a single worker the only context.
    SimplificationSortIntermediateCtx& last = intermediates.back();
    for (const WeightHeapEntry& entry : last.weightHeap) {
        // The pending record was popped, so the list's count is already lowered by it, but the
        // step was not applied. Its reduction is added back: a list at 900 with a pending step of
        // 100 gives a target of 1000.
        entry.context->targetTriangleCount =
            entry.context->weightList->getCurrentTriangleCount() + entry.record.triangleReduction;
    }
    for (SourceModelPostProcessContext* c : candidates) {
        // These models have no heap entry, so the loop above missed them. A candidate in neither
        // loop keeps the target it came with.
        if (c->keptWithoutWeights) c->targetTriangleCount = c->weightList->getCurrentTriangleCount();
    }
    KX_LOG_INFO(nullptr) << "\n" << table.toString();
    kx::NumericStatistics<int64_t> chunkReads(1);
    for (SourceModelPostProcessContext* c : candidates) {
        // The read count belongs to the list, so it is taken before the list is freed on the next
        // line.
        chunkReads.add(int64_t(c->weightList->getChunkReadCount()));
        c->weightList.reset();
    }
    writeStatistic(statistics, "LD static.stats.weigths chunk read/source model", chunkReads);
    return true;
}

}  // namespace tq::server
