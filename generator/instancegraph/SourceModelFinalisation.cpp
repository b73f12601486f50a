#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "generator/context/GenerationCache.h"
#include "generator/instancegraph/InstancingContext.h"
#include "generator/instancegraph/TreeSegments.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"

namespace tq::server::instancegraph {

namespace {

constexpr const char* kXFormTypeLabels[4] = {"full identity", "rs identity", "rs singular", "rs complex"};

bool axisAligned(const float* matrix, int column) {
    for (int row = 0; row < 3; ++row) {
        const double value = std::fabs(static_cast<double>(matrix[3 * row + column]));
        if (!(value < 0.0001 || value > 0.9999)) {
            return false;
        }
    }
    return true;
}

// The matrix of xform's record: row by row, the scale applied to the columns of a rotation.
void recordMatrix(const XFormF& xform, float* out) {
    const float* m = xform.GetMatrix();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            out[3 * r + c] = xform.IsRSMatrix() ? m[3 * r + c] * xform.GetScale()[c] : m[3 * r + c];
        }
    }
}

uint8_t fillRecord(GeometryInstanceInfo& record, const XFormClassMap::Entry& entry) {
    const XFormF& xform = entry.xform;
    for (int i = 0; i < 3; ++i) record.translation[i] = xform.GetTranslate()[i];
    recordMatrix(xform, record.matrix);
    record.geometryInstanceId = entry.value;
    static const float kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    uint8_t type = 3;
    if (xform.IsIdentity()) {
        type = 0;
    } else if (std::equal(record.matrix, record.matrix + 9, kIdentity)) {
        type = 1;
    } else if (axisAligned(record.matrix, 0) && axisAligned(record.matrix, 1)) {
        type = 2;
    }
    record.transformationType = type;
    return type;
}

// The order of entries of equal translation x, which the instancing workers inserted in the order
// they met them: the bits of the record's translation and matrix, then of the entry's own matrix.
// A map never holds two entries of equal translation and matrix bits, so the order is total.
bool placedBefore(const XFormClassMap::Entry* a, const XFormClassMap::Entry* b) {
    const auto bits = [](const XFormF& xform) {
        std::array<uint32_t, 21> out;
        float matrix[9];
        recordMatrix(xform, matrix);
        std::memcpy(out.data(), static_cast<const float*>(xform.GetTranslate()), 3 * sizeof(float));
        std::memcpy(out.data() + 3, matrix, sizeof(matrix));
        std::memcpy(out.data() + 12, static_cast<const float*>(xform.GetMatrix()), 9 * sizeof(float));
        return out;
    };
    return bits(a->xform) < bits(b->xform);
}

// A source model whose records are to be filled.
struct ModelFill {
    tSourceModelInfo* sourceModel = nullptr;
    InstancingContext::SourceModelInstanciationInfo* info = nullptr;
};

// The records of one source model by xform type.
struct TypeCounts {
    uint64_t perInstance[4] = {0, 0, 0, 0};
};

TypeCounts fillModel(const ModelFill& fill, const kx::kxCancelInterfaceReadOnly& cancelInterface) {
    TypeCounts counts;
    GeometryInstanceInfo* records = fill.sourceModel->geometryInstances;
    InstancingContext::SourceModelInstanciationInfo& info = *fill.info;
    uint32_t k = 0;
    bool cancelled = false;
    // Entries come by ascending translation x; a run of equal x (by value: +0.0 and -0.0 are one key
    // of the map) is filled in placement order, so that the geometry ids given in record order are the
    // same in every build.
    std::vector<const XFormClassMap::Entry*> run;
    const auto fillRun = [&]() {
        if (run.size() > 1) std::sort(run.begin(), run.end(), placedBefore);
        for (const XFormClassMap::Entry* entry : run) {
            const uint8_t type = fillRecord(records[k++], *entry);
            info.worstXFormType = std::max(info.worstXFormType, type);
            ++counts.perInstance[type];
        }
        run.clear();
    };
    info.xforms.forEach([&](const XFormClassMap::Entry& entry) {
        if (cancelled || cancelInterface.shouldCancel()) {
            cancelled = true;
            return;
        }
        if (!run.empty() && !(entry.xform.GetTranslate()[0] == run.front()->xform.GetTranslate()[0])) {
            fillRun();
        }
        run.push_back(&entry);
    });
    fillRun();
    info.xforms.clear();
    return counts;
}

}  // namespace

bool InstancingContext::finalizeSourceModelInstanciation(const kx::kxCancelInterfaceReadOnly& cancelInterface,
                                                         kx::kxVariant::kxVariantMapImpl& statistics,
                                                         GenerationCache& cache, kx::ConcurrentPool* pool) {
    const size_t sourceModelCount = sourceModels.size();
    uint64_t distinctTotal = 0;
    uint64_t reusedTotal = 0;
    uint64_t toleranceReusedTotal = 0;
    int32_t nextBuildId = 0x1000000;
    uint64_t perInstance[4] = {0, 0, 0, 0};
    uint64_t worstPerSourceModel[4] = {0, 0, 0, 0};

    // Build ids and record arrays in map order, the records filled per source model on the pool.
    std::vector<ModelFill> fills;
    fills.reserve(sourceModelCount);
    sourceModels.iterateOverValues(
        [&](tSourceModelInfo* const& sourceModel, SourceModelInstanciationInfo& info,
            kx::EmptyBucketStorage&) {
            if (info.xforms.size() == 0) {
                return SourceModelMap::VisitAnswer::Continue;
            }
            distinctTotal += info.distinctCount;
            toleranceReusedTotal += info.toleranceReusedCount;
            reusedTotal += info.reusedCount;
            const auto n = static_cast<uint32_t>(info.xforms.size());
            sourceModel->geometryInstanceCount = n;
            sourceModel->buildId = nextBuildId++;
            fills.push_back({sourceModel, &info});
            return SourceModelMap::VisitAnswer::Continue;
        },
        &cancelInterface);
    std::vector<TypeCounts> counts(fills.size());
    const size_t threads = pool != nullptr ? static_cast<size_t>(pool->getThreadCount()) : 1;
    if (threads > 1 && fills.size() > 1) {
        // Each run of models takes its records from a pool of its own, so that their pages are first
        // touched in parallel; the cache takes the pages over in run order.
        using RecordPool = kx::PagedMemoryPool<GeometryInstanceInfo>;
        const size_t runCount = std::min(fills.size(), threads * 2);
        const size_t perRun = (fills.size() + runCount - 1) / runCount;
        std::vector<std::unique_ptr<RecordPool>> pools;
        for (size_t r = 0; r < runCount; ++r) pools.push_back(std::make_unique<RecordPool>(524288, 524288));
        ForEachIndex(runCount, pool, [&](size_t r) {
            for (size_t i = r * perRun; i < std::min(fills.size(), (r + 1) * perRun); ++i) {
                tSourceModelInfo& model = *fills[i].sourceModel;
                model.geometryInstances = pools[r]->allocate(model.geometryInstanceCount);
                counts[i] = fillModel(fills[i], cancelInterface);
            }
            return true;
        });
        for (const std::unique_ptr<RecordPool>& records : pools) cache.geometryInstancePool.absorb(*records);
    } else {
        for (size_t i = 0; i < fills.size(); ++i) {
            tSourceModelInfo& model = *fills[i].sourceModel;
            model.geometryInstances = cache.geometryInstancePool.allocate(model.geometryInstanceCount);
            counts[i] = fillModel(fills[i], cancelInterface);
        }
    }
    for (size_t i = 0; i < fills.size(); ++i) {
        for (int t = 0; t < 4; ++t) perInstance[t] += counts[i].perInstance[t];
        ++worstPerSourceModel[fills[i].info->worstXFormType];
    }
    sourceModels.clear();

    if (distinctTotal == 0) {
        KX_LOG_CRITICAL(nullptr) << "No geometry were declared";
        return false;
    }
    const double instanceSum =
        static_cast<double>(perInstance[0] + perInstance[1] + perInstance[2] + perInstance[3]);
    const double modelSum = static_cast<double>(worstPerSourceModel[0] + worstPerSourceModel[1] +
                                                worstPerSourceModel[2] + worstPerSourceModel[3]);
    for (int t = 0; t < 4; ++t) {
        const std::string label = kXFormTypeLabels[t];
        setIntegerStatistic(statistics, "geometry.xform type.per geometry instance." + label,
                            static_cast<int64_t>(perInstance[t]));
        setIntegerStatistic(statistics, "geometry.xform type.worst per source model." + label,
                            static_cast<int64_t>(worstPerSourceModel[t]));
        setStatistic(statistics, "geometry.xform type.per geometry instance %." + label,
                     kx::kxVariant(kx::kxStringUtils::humanizeNumberPercent(
                         perInstance[t] / (instanceSum + 1e-6), 3, 1)));
        setStatistic(statistics, "geometry.xform type.worst per source model %." + label,
                     kx::kxVariant(kx::kxStringUtils::humanizeNumberPercent(
                         worstPerSourceModel[t] / (modelSum + 1e-6), 3, 1)));
    }
    if (toleranceReusedTotal == 0) {
        KX_LOG_DEBUG(nullptr) << "XForm tolerance had no effect on geometric instances";
    } else {
        KX_LOG_DEBUG(nullptr) << "XForm tolerance saved "
                              << kx::kxStringUtils::humanizeNumberGeneric(
                                     static_cast<double>(toleranceReusedTotal), 3, 1, false, true, true)
                              << " (" << toleranceReusedTotal << "/" << reusedTotal
                              << ") geometric instances (at most)";
    }
    KX_LOG_INFO(nullptr) << "Found " << distinctTotal << " geometric instances from "
                         << static_cast<uint64_t>(sourceModelCount) << " source models";
    return true;
}

}  // namespace tq::server::instancegraph
