// Visibler sets: instance lists, boxes, per-visibler, per-instance and per-axis statistics, and the
// visiblers file.

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <utility>

#include "generator/visibler/zqVisiblerBuilder.h"
#include "generator/visibler/zqVisiblerBuilderPrivate.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxNumericStatistics.h"
#include "skimwaveCore/zqUnit.h"
#include "skimwaveCore/zqVisiblers.h"

namespace zqVisibler {

namespace {

constexpr int32_t kDistributionClasses = 10;

template <class Sample>
void writeStatistics(kx::kxVariant::kxVariantMapImpl& statistics, const char* path,
                     kx::NumericStatistics<Sample>& accumulator) {
    accumulator.toVariant(resetMapAtPath(statistics, path, kx::kxVariant::kxVariantMapImpl()),
                          kDistributionClasses);
}

using Interval = std::pair<float, float>;  // minimum, maximum along one axis

// Merges touching or overlapping intervals and records the merged lengths and the gaps.
void analyseAxis(std::vector<Interval>& intervals, char axis, double lengthFactor,
                 kx::kxVariant::kxVariantMapImpl& statistics) {
    KX_LOG_DEBUG(nullptr) << "Search flying parts on " << char(axis - 'a' + 'A') << " axis";
    // Ascending minimum, then maximum; NaN bounds sort last so that the order stays a strict one.
    const auto key = [](float v) { return std::isnan(v) ? std::numeric_limits<float>::infinity() : v; };
    std::sort(intervals.begin(), intervals.end(), [&](const Interval& a, const Interval& b) {
        return std::make_pair(key(a.first), key(a.second)) < std::make_pair(key(b.first), key(b.second));
    });
    std::vector<Interval> merged;
    for (const Interval& interval : intervals) {
        if (!merged.empty() && !(interval.first > merged.back().second)) {
            merged.back().second = std::max(merged.back().second, interval.second);
        } else {
            merged.push_back(interval);
        }
    }
    kx::NumericStatistics<double> ranges(1);
    kx::NumericStatistics<double> gaps(1);
    ranges.reserve(merged.size());
    gaps.reserve(merged.size());
    for (size_t m = 0; m < merged.size(); ++m) {
        ranges.add(double(merged[m].second - merged[m].first) * lengthFactor);
        if (m > 0) {
            gaps.add(double(merged[m].first - merged[m - 1].second) * lengthFactor);
        }
    }
    const std::string prefix = std::string("visiblers.") + axis;
    writeStatistics(statistics, (prefix + " discontinuities range length (m)").c_str(), gaps);
    writeStatistics(statistics, (prefix + " visiblers range length (m)").c_str(), ranges);
    intervals.clear();
}

kx::kxVariant realList(float x, float y, float z) {
    kx::kxVariant::kxVariantListImpl list;
    list.emplace_back(double(x));
    list.emplace_back(double(y));
    list.emplace_back(double(z));
    return kx::kxVariant(list);
}

}  // namespace

void zqVisiblerBuilder::collectGeometryIds(const kxGenericBVH::Node& node, std::vector<int32_t>& ids) const {
    ids.clear();
    // The builder splits ranges in place: a subtree lists one run of the primitive-index list, from
    // its leftmost leaf's first entry to its rightmost leaf's last.
    const std::vector<kxGenericBVH::Node>& nodes = mPrivate->bvh.getNodes();
    const kxGenericBVH::Node* first = &node;
    while (!first->isLeaf()) first = &nodes[first->leftChild()];
    const kxGenericBVH::Node* last = &node;
    while (!last->isLeaf()) last = &nodes[last->rightChild()];
    const size_t begin = first->firstPrimitive();
    const size_t end = size_t(last->firstPrimitive()) + last->primitiveCount();
    const uint32_t* positions = mPrivate->bvh.getPrimitiveIndices().data();
    const VisiblerPrimitive* primitives = mPrivate->primitives->data();
    ids.reserve(end - begin);
    for (size_t position = begin; position < end; ++position) {
        ids.push_back(int32_t(primitives[positions[position]].geometryInstanceId));
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

bool zqVisiblerBuilder::createVisiblerSets(const std::vector<NodeEntry>& nodes,
                                           const std::vector<NodeEntry>& leaves,
                                           int32_t geometryInstanceCount, const std::string& genFilesFolder,
                                           kx::kxVariant::kxVariantMapImpl& statistics,
                                           const kx::kxCancelInterfaceReadOnly* cancel) {
    KX_LOG_DEBUG(nullptr) << "Create visibler set from " << nodes.size() << " nodes and " << leaves.size()
                          << " leaves, for " << geometryInstanceCount << " geometry instances";
    const size_t total = nodes.size() + leaves.size();
    const std::vector<VisiblerPrimitive>& primitives = *mPrivate->primitives;
    zqVisiblerIdTranslator translator;
    std::vector<kxBBox> boxes;
    boxes.reserve(total);
    translator.editOffsets().reserve(total);
    std::vector<uint32_t>& idLists = translator.editGeomIdsLists();

    statistics.editValuePath("visiblers.output", kx::kxVariant(), '.') = kx::kxVariant(int64_t(total));
    statistics.editValuePath("visiblers.input primitives", kx::kxVariant(), '.') =
        kx::kxVariant(int64_t(primitives.size()));

    // Ids index the per-instance arrays: an id outside 1 to the instance count stands for nothing.
    const size_t foreignIds = size_t(std::count_if(primitives.begin(), primitives.end(), [&](const auto& p) {
        return p.geometryInstanceId < 1 || p.geometryInstanceId > uint32_t(geometryInstanceCount);
    }));
    if (foreignIds != 0) {
        KX_LOG_WARNING(nullptr) << "Ignore " << foreignIds
                                << " visibler primitives whose geometry instance id lies "
                                << "outside 1 to " << geometryInstanceCount;
    }

    kx::NumericStatistics<int64_t> instancesPerVisibler(1);
    kx::NumericStatistics<double> volumes(1);
    kx::NumericStatistics<double> lengths(1);
    kx::NumericStatistics<double> sizeRatios(1);
    instancesPerVisibler.reserve(total);
    volumes.reserve(total);
    lengths.reserve(2 * total);
    sizeRatios.reserve(total);
    std::vector<uint32_t> visiblersOfInstance(size_t(geometryInstanceCount) + 1, 0);
    std::vector<double> volumeOfInstance(size_t(geometryInstanceCount) + 1, 0.0);
    const double lengthFactor = zq::zqUnit::GetMulFactorToConvertUnit(mUnit, zq::zqUnit::Meter);
    const double volumeFactor = lengthFactor * lengthFactor * lengthFactor * 1000.0;

    kx::kxVariant::kxVariantListImpl& described =
        *(statistics.editValuePath("visiblers.visiblers", kx::kxVariant(), '.') =
              kx::kxVariant(kx::kxVariant::kxVariantListImpl()))
             .editList();
    described.reserve(total);

    std::vector<Interval> axes[3];
    std::map<std::vector<int32_t>, int64_t> storedLists;
    // The instance lists of every visibler, leaves first, gathered on the pool.
    std::vector<const kxGenericBVH::Node*> visiblerNodes;
    visiblerNodes.reserve(total);
    for (const std::vector<NodeEntry>* list : {&leaves, &nodes}) {
        for (const NodeEntry& entry : *list) visiblerNodes.push_back(entry.node);
    }
    std::vector<std::vector<int32_t>> instanceLists;
    const auto collect = [this](const kxGenericBVH::Node* node) {
        std::vector<int32_t> list;
        collectGeometryIds(*node, list);
        return list;
    };
    if (mPool != nullptr && mPool->getThreadCount() > 1) {
        if (!kx::concurrent::Map(visiblerNodes, instanceLists, collect, 1, mPool, nullptr)) return false;
    } else {
        instanceLists.reserve(total);
        for (const kxGenericBVH::Node* node : visiblerNodes) instanceLists.push_back(collect(node));
    }
    size_t visibler = 0;
    for (const auto& [list, word] : {std::make_pair(&leaves, "leaves"), std::make_pair(&nodes, "nodes")}) {
        KX_LOG_DEBUG(nullptr) << "Process " << list->size() << word;
        for (const NodeEntry& entry : *list) {
            std::vector<int32_t> ids = std::move(instanceLists[visibler++]);
            ids.erase(std::remove_if(ids.begin(), ids.end(),
                                     [&](int32_t id) { return id < 1 || id > geometryInstanceCount; }),
                      ids.end());
            const uint32_t n = uint32_t(ids.size());
            int64_t& offset = storedLists.emplace(ids, -1).first->second;
            if (offset == -1) {
                offset = int64_t(idLists.size());
                idLists.push_back(n);
                idLists.insert(idLists.end(), ids.begin(), ids.end());
            }
            translator.editOffsets().push_back(uint32_t(offset));
            const kxBBox& box = entry.node->box;
            boxes.push_back(box);
            for (int a = 0; a < 3; ++a) {
                axes[a].emplace_back(box.min[a], box.max[a]);
            }
            instancesPerVisibler.add(int64_t(n));

            const float dx = box.max[0] - box.min[0];
            const float dy = box.max[1] - box.min[1];
            const float dz = box.max[2] - box.min[2];
            const double volume = double(dx * dy * dz) * volumeFactor;
            volumes.add(volume);
            const float smallest = std::min(dx, std::min(dy, dz));
            const float largest = std::max(dx, std::max(dy, dz));
            // A point box has no shape to measure: no ratio rather than 0 / 0.
            if (largest > 0.0f) {
                sizeRatios.add(double(smallest / largest));
            }
            lengths.add(double(smallest) * lengthFactor);
            lengths.add(double(largest) * lengthFactor);

            kx::kxVariant::kxVariantMapImpl description;
            const Wm4::Vector3<float> centre = box.getCenter();
            description["origin"] = realList(centre[0], centre[1], centre[2]);
            description["size"] = realList(dx, dy, dz);
            description["geomids"] = kx::kxVariant(int64_t(n));
            described.emplace_back(std::move(description));

            for (const int32_t id : ids) {
                ++visiblersOfInstance[size_t(id)];
                volumeOfInstance[size_t(id)] += double(float(volume));
            }
        }
    }

    kx::NumericStatistics<int64_t> visiblersPerInstance(1);
    kx::NumericStatistics<double> volumePerInstance(1);
    visiblersPerInstance.reserve(size_t(geometryInstanceCount));
    volumePerInstance.reserve(size_t(geometryInstanceCount));
    for (size_t id = 1; id < visiblersOfInstance.size(); ++id) {
        if (visiblersOfInstance[id] != 0) {
            visiblersPerInstance.add(int64_t(visiblersOfInstance[id]));
            volumePerInstance.add(volumeOfInstance[id]);
        }
    }
    writeStatistics(statistics, "visiblers.visibler / instance", visiblersPerInstance);
    writeStatistics(statistics, "visiblers.Σ volume (L) / instance", volumePerInstance);
    writeStatistics(statistics, "visiblers.instance / visibler", instancesPerVisibler);
    writeStatistics(statistics, "visiblers.volume (L)", volumes);
    writeStatistics(statistics, "visiblers.length (m)", lengths);
    writeStatistics(statistics, "visiblers.size ratio", sizeRatios);

    KX_LOG_DEBUG(nullptr) << "Clear BVH";
    mPrivate->bvh.clear();

    for (int a = 0; a < 3; ++a) {
        analyseAxis(axes[a], char('x' + a), lengthFactor, statistics);
    }

    KX_LOG_DEBUG(nullptr) << "Compute visiblers extended stats";
    if (!computeExtendedStats(boxes, statistics, cancel)) {
        return false;
    }
    const std::string path = genFilesFolder + "/visiblers.bin.br";
    std::string error;
    if (!FileStreaming::SaveVisiblersUtf8(path, translator, boxes, true, &error)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to save visiblers to " << path;
        return false;
    }
    return true;
}

}  // namespace zqVisibler
