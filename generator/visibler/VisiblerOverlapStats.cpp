// Overlap statistics of the visiblers: per visibler, the boxes it overlaps, the boxes containing it
// and the share of its volume the others cover, through one hierarchy query per visibler.

#include <algorithm>
#include <limits>

#include "generator/visibler/zqVisiblerBuilder.h"
#include "generator/visibler/zqVisiblerBuilderPrivate.h"
#include "kxCommonAddOns/kxLinearGenericBVHBuilder.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxNumericStatistics.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"

namespace zqVisibler {

namespace {

// Primitive container of the statistics hierarchy (the visibler boxes) and state of one query.
class VisiblerStatBvhHelper : public kxLinearGenericBVHBuilder::tPrimitiveContainerInterface {
public:
    explicit VisiblerStatBvhHelper(const std::vector<kxBBox>& visiblerBoxes) : boxes(visiblerBoxes) {}

    const kxBBox& primitiveBox(uint32_t index) const override { return boxes[index]; }
    uint32_t primitiveCount() const override {
        return boxes.size() > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                                   : uint32_t(boxes.size());
    }

    void startQuery(uint32_t index) {
        cumulatedOverlap = 0.0f;
        maximalOverlap = 0.0f;
        partialOverlapCount = 0;
        fullOverlapCount = 0;
        queryIndex = index;
        queryBox = &boxes[index];
        const kxBBox& q = *queryBox;
        queryVolume = (q.max[1] - q.min[1]) * (q.max[0] - q.min[0]) * (q.max[2] - q.min[2]);
    }

    // Node test of kxGenericBVH::traverseBVH: inclusive on every axis.
    bool visitNode(const kxBBox& nodeBox) const { return nodeBox.overlaps(*queryBox); }

    // Primitive test: strict overlap, containment and the covered share of the query volume.
    void visitPrimitive(uint32_t p) {
        if (p == queryIndex || p >= boxes.size()) {
            return;
        }
        const kxBBox& P = boxes[p];
        const kxBBox& Q = *queryBox;
        for (int a = 0; a < 3; ++a) {
            if (!(Q.max[a] > P.min[a] && P.max[a] > Q.min[a])) {
                return;
            }
        }
        ++partialOverlapCount;
        bool contained = true;
        for (int a = 0; a < 3; ++a) {
            contained = contained && P.min[a] <= Q.min[a] && Q.max[a] <= P.max[a];
        }
        if (contained) {
            ++fullOverlapCount;
        }
        if (queryVolume > 0.0f) {
            float extent[3];
            for (int a = 0; a < 3; ++a) {
                extent[a] = std::min(Q.max[a], P.max[a]) - std::max(Q.min[a], P.min[a]);
            }
            const float ratio = (extent[1] * extent[0]) * extent[2] / queryVolume;
            cumulatedOverlap += ratio;
            maximalOverlap = std::max(maximalOverlap, ratio);
        }
    }

    float cumulatedOverlap = 0.0f;     // sum of the overlap ratios of the query
    float maximalOverlap = 0.0f;       // largest overlap ratio of the query
    uint64_t partialOverlapCount = 0;  // boxes the query box overlaps
    uint64_t fullOverlapCount = 0;     // boxes that contain the query box
    const std::vector<kxBBox>& boxes;  // the primitives, not owned
    float queryVolume = 0.0f;          // single precision
    uint32_t queryIndex = 0;           // skipped primitive
    const kxBBox* queryBox = nullptr;  // boxes[queryIndex]
};

}  // namespace

bool zqVisiblerBuilder::computeExtendedStats(const std::vector<kxBBox>& boxes,
                                             kx::kxVariant::kxVariantMapImpl& statistics,
                                             const kx::kxCancelInterfaceReadOnly* cancel) {
    const int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    VisiblerStatBvhHelper query(boxes);
    KX_LOG_DEBUG(nullptr) << "Fill Visiblers stats BVH with " << boxes.size() << " items";
    kxGenericBVH hierarchy;
    kxLinearGenericBVHBuilder builder;
    builder.setMaxPrimitivesPerLeaf(1);
    if (!builder.build(query, hierarchy, cancel, 20)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to build visibler stats bvh";
        return false;
    }
    KX_LOG_DEBUG(nullptr) << "Visiblers stats BVH construction done";

    kx::NumericStatistics<int64_t> partial(1);
    kx::NumericStatistics<int64_t> full(1);
    kx::NumericStatistics<float> maximum(1);
    kx::NumericStatistics<float> cumulated(1);
    kx::NumericStatistics<float> average(1);
    for (auto* accumulator : {&maximum, &cumulated, &average}) accumulator->reserve(boxes.size());
    partial.reserve(boxes.size());
    full.reserve(boxes.size());
    for (uint32_t i = 0; i < query.primitiveCount(); ++i) {
        query.startQuery(i);
        hierarchy.traverseBVH(query);
        partial.add(int64_t(query.partialOverlapCount));
        full.add(int64_t(query.fullOverlapCount));
        maximum.add(query.maximalOverlap * 100.0f);
        cumulated.add(query.cumulatedOverlap * 100.0f);
        // The average over no overlapped box has no value: no sample rather than 0 / 0.
        if (query.partialOverlapCount != 0) {
            average.add(query.cumulatedOverlap * 100.0f / float(query.partialOverlapCount));
        }
    }

    const auto write = [&](const char* path, auto& accumulator) {
        accumulator.toVariant(resetMapAtPath(statistics, path, kx::kxVariant::kxVariantMapImpl()), 10);
    };
    write("visiblers.partial overlap count", partial);
    write("visiblers.full overlap count", full);
    write("visiblers.max overlap (%)", maximum);
    write("visiblers.cumulated overlap (%)", cumulated);
    write("visiblers.avg overlap (%)", average);

    KX_LOG_DEBUG("perf") << "Compute visibler extra stats in "
                         << kx::kxStringUtils::humanizeDuration(kx::kxSystemUtils::GetTimeBaseMs() - start, 1,
                                                                false);
    return true;
}

}  // namespace zqVisibler
