// Dense ids after the download: source-model build ids 1..S and geometry instance ids 1..G in the
// order of the cache's source-model list, registered source models only; 0 means none. Old ids
// (from 16777216) index the remap tables; an id outside a table maps to 0.

#include <algorithm>

#include "generator/gendata/GenerationBlobDataProcessor.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"

namespace tq::server {

namespace {

constexpr int64_t kFirstId = 16777216;
// One below kFirstId, so a dense id within the limit cannot be mistaken for an old one.
constexpr int64_t kMaxTableEntries = 16777215;

// The subtraction is done in 64 bits, so an id below kFirstId gives a negative index and maps to 0
// instead of wrapping round. With a table of 4 entries, 16777218 reads entry 2, while 16777220
// (index 4) gives 0.
int32_t lookUp(const std::vector<int32_t>& remap, uint32_t oldId) {
    const int64_t index = static_cast<int64_t>(oldId) - kFirstId;
    return index >= 0 && index < static_cast<int64_t>(remap.size()) ? remap[static_cast<size_t>(index)] : 0;
}

}  // namespace

// Ranks source models by their place in the cache's list, from 0, indexed by old build id minus
// kFirstId; UINT32_MAX marks ids without a rank. Must run before
// renumberSourceModelsAndGeometries, whose dense ids fall below kFirstId and would be skipped
// here. Build ids 16777218 and 16777216 in list order, both with geometries and the first being
// the largest, give {1, UINT32_MAX, 0}.
std::vector<uint32_t> sourceModelRanks(const instancegraph::GenerationCache& cache,
                                       int32_t largestSourceModelId) {
    std::vector<uint32_t> ranks(
        static_cast<size_t>(std::max<int64_t>(0, largestSourceModelId - kFirstId + 1)), UINT32_MAX);
    uint32_t next = 0;
    for (const instancegraph::tSourceModelInfo* model : cache.sourceModels) {
        const int64_t index = static_cast<int64_t>(model->buildId) - kFirstId;
        if (model->geometryInstanceCount == 0 || index < 0 || index >= static_cast<int64_t>(ranks.size()))
            continue;
        ranks[static_cast<size_t>(index)] = next++;
    }
    return ranks;
}

// Cancelling returns false with part of the tree possibly rewritten. A second pass over a remapped
// tree would look up dense ids as old ones and turn them into 0, so the walk must run once per
// numbering.
bool remapInstanceTreeGeometryIds(instancegraph::InstanceTreeNode* node,
                                  const kx::kxCancelInterfaceReadOnly& cancel,
                                  const std::vector<int32_t>& geometryRemap) {
    if (node == nullptr) return true;
    for (uint32_t i = 0; i < node->childCount; ++i) {
        if (cancel.shouldCancel() ||
            !remapInstanceTreeGeometryIds(node->children + i, cancel, geometryRemap)) {
            return false;
        }
    }
    if (node->geometryInstanceId != 0) {
        node->geometryInstanceId = static_cast<uint32_t>(lookUp(geometryRemap, node->geometryInstanceId));
        if (node->geometryInstanceId == 0) node->flags |= 2;  // its geometry has no generation data
    }
    return true;
}

// Walks the source-model list once to hand out dense ids and fill both remap tables, then applies
// the tables to the instance tree, the visibler sources and the dynamicLowDefSources entries. A
// false return can come after ids in the cache were rewritten, so the call cannot simply be
// repeated.
bool renumberSourceModelsAndGeometries(instancegraph::GenerationCache& cache,
                                       GenerationBlobDataProcessor::GenerationBlobExtractedData& extracted,
                                       std::vector<InstancedVisiblerSource>& visiblerSources,
                                       std::vector<DynamicLowDefSourceEntry>& dynamicLowDefSources,
                                       int32_t largestSourceModelId, int32_t largestGeometryId,
                                       kx::ConcurrentPool* pool) {
    if (largestSourceModelId < kFirstId || largestGeometryId < kFirstId) {
        KX_LOG_CRITICAL(nullptr) << "Need at least one valid source model";
        return false;
    }
    // Indexed by old id minus kFirstId, with one spare entry: a largest id of 16777218 gives 4
    // entries, and that id uses entry 2.
    std::vector<int32_t> geometryRemap(static_cast<size_t>(largestGeometryId - kFirstId + 2), 0);
    std::vector<int32_t> sourceModelRemap(static_cast<size_t>(largestSourceModelId - kFirstId + 2), 0);
    cache.geometrySourceModels.assign(geometryRemap.size(), 0);
    int64_t s = 1;
    int64_t g = 1;
    for (instancegraph::tSourceModelInfo* model : cache.sourceModels) {
        // Skipping the model adds no table entries for its geometries, so nodes and sources that
        // use them are mapped to 0.
        if ((model->flags & 1) == 0) {
            model->buildId = 0;
            continue;
        }
        const int64_t oldModel = static_cast<int64_t>(static_cast<uint32_t>(model->buildId)) - kFirstId;
        if (oldModel >= 0 && oldModel < static_cast<int64_t>(sourceModelRemap.size())) {
            sourceModelRemap[static_cast<size_t>(oldModel)] = static_cast<int32_t>(s);
        }
        model->buildId = static_cast<int32_t>(s);
        for (uint32_t i = 0; i < model->geometryInstanceCount; ++i) {
            instancegraph::GeometryInstanceInfo& instance = model->geometryInstances[i];
            const int64_t oldGeometry = static_cast<int64_t>(instance.geometryInstanceId) - kFirstId;
            if (oldGeometry >= 0 && oldGeometry < static_cast<int64_t>(geometryRemap.size())) {
                geometryRemap[static_cast<size_t>(oldGeometry)] = static_cast<int32_t>(g);
            }
            instance.geometryInstanceId = static_cast<uint32_t>(g);
            // Indexed by new geometry id, the list can outgrow its first size when instances share
            // an old id or have one outside the table.
            if (g >= static_cast<int64_t>(cache.geometrySourceModels.size())) {
                cache.geometrySourceModels.resize(static_cast<size_t>(g) + 1, 0);
            }
            cache.geometrySourceModels[static_cast<size_t>(g)] = static_cast<int32_t>(s);
            ++g;
        }
        ++s;
    }
    // Cut to G + 1 entries, slot 0 staying 0 for none: two models with 2 and 1 geometries give {0,
    // 1, 1, 2}.
    cache.geometrySourceModels.resize(static_cast<size_t>(g));
    cache.sourceModelCount = static_cast<uint32_t>(s - 1);
    cache.geometryCount = static_cast<uint32_t>(g - 1);
    // A registered model without geometries still takes a build id, so the test is on g, not s.
    if (g == 1) {
        KX_LOG_CRITICAL(nullptr) << "Need at least one valid source model";
        return false;
    }
    if (g > kMaxTableEntries + 1) {
        KX_LOG_CRITICAL(nullptr) << "Geometries table contains too many entries (>" << kMaxTableEntries
                                 << ")";
        return false;
    }
    if (s > kMaxTableEntries + 1) {
        KX_LOG_CRITICAL(nullptr) << "SourceModel table contains too many entries (>" << kMaxTableEntries
                                 << ")";
        return false;
    }
    extracted.geometryCount = static_cast<uint32_t>(g - 1);

    kx::kxCancelInterfaceProxy noCancel;  // the walk always runs to its end
    if (!remapInstanceTreeGeometryIds(cache.instanceTreeRoot, noCancel, geometryRemap)) {
        return false;
    }
    // Slices write to disjoint ranges and just read the shared table, so they need no lock.
    const auto renumber = [&geometryRemap, &visiblerSources](size_t first, size_t last) {
        for (size_t i = first; i < last; ++i) {
            InstancedVisiblerSource& source = visiblerSources[i];
            source.geometryInstanceId =
                static_cast<uint32_t>(lookUp(geometryRemap, source.geometryInstanceId));
        }
    };
    constexpr size_t kSlice = size_t(1) << 18;
    // Above 524288 sources the work is cut into slices of 262144; the last may be shorter.
    if (pool != nullptr && pool->getThreadCount() > 1 && visiblerSources.size() > 2 * kSlice) {
        std::vector<size_t> firsts;
        for (size_t first = 0; first < visiblerSources.size(); first += kSlice) firsts.push_back(first);
        kx::concurrent::Map(
            firsts, [&](size_t first) { renumber(first, std::min(visiblerSources.size(), first + kSlice)); },
            1, pool, nullptr);
    } else {
        renumber(0, visiblerSources.size());
    }
    for (DynamicLowDefSourceEntry& entry : dynamicLowDefSources) {
        entry.sourceModelId = static_cast<uint32_t>(lookUp(sourceModelRemap, entry.sourceModelId));
    }
    kx::kxLog* log = kx::kxLog::msInstance;
    if (log == nullptr || log->isEnabled(kx::kxLogDebug)) {
        // Old id range less new count: a largest id of 16777220 spans 5 ids, so 3 geometries leave
        // 2 holes.
        kx::kxLogObject(kx::kxLogDebug, "memory", log, nullptr, false)
            << "GeomId renumbering removed " << (largestGeometryId - (kFirstId - 1)) - (g - 1) << " holes";
        kx::kxLogObject(kx::kxLogDebug, "memory", log, nullptr, false)
            << "Source Model Build Id renumbering removed "
            << (largestSourceModelId - (kFirstId - 1)) - (s - 1) << " holes";
    }
    return true;
}

}  // namespace tq::server
