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
    // The cast back to char makes the log show a letter, 'X' for 'x', since the arithmetic yields
    // an int. The statistics paths below keep the lower case letter.
    KX_LOG_DEBUG(nullptr) << "Search flying parts on " << char(axis - 'a' + 'A') << " axis";
    // Ascending minimum, then maximum; NaN bounds sort last so that the order stays a strict one.
    const auto key = [](float v) { return std::isnan(v) ? std::numeric_limits<float>::infinity() : v; };
    std::sort(intervals.begin(), intervals.end(), [&](const Interval& a, const Interval& b) {
        return std::make_pair(key(a.first), key(a.second)) < std::make_pair(key(b.first), key(b.second));
    });
    // Example: [0,2], [1,3], [5,6] merge into [0,3], [5,6], which gives the range lengths 3 and 1
    // and one gap of 2, before scaling to metres.
    std::vector<Interval> merged;
    for (const Interval& interval : intervals) {
        // Written as a negated "greater" so that touching intervals merge, and so that a NaN
        // minimum joins the current run instead of opening a new one.
        if (!merged.empty() && !(interval.first > merged.back().second)) {
            // The maximum is needed because a later interval may end earlier: [0,10] followed by
            // [2,3] must still end at 10. std::max also keeps its first argument when the second
            // is NaN.
            merged.back().second = std::max(merged.back().second, interval.second);
        } else {
            merged.push_back(interval);
        }
    }
    kx::NumericStatistics<double> ranges(1);
    kx::NumericStatistics<double> gaps(1);
    ranges.reserve(merged.size());
    gaps.reserve(merged.size());
    // Yields one gap fewer than there are ranges; no interval at all gives neither.
    for (size_t m = 0; m < merged.size(); ++m) {
        ranges.add(double(merged[m].second - merged[m].first) * lengthFactor);
        if (m > 0) {
            gaps.add(double(merged[m].first - merged[m - 1].second) * lengthFactor);
        }
    }
    const std::string prefix = std::string("visiblers.") + axis;
    writeStatistics(statistics, (prefix + " discontinuities range length (m)").c_str(), gaps);
    writeStatistics(statistics, (prefix + " visiblers range length (m)").c_str(), ranges);
    // Empties the caller's vector, so a second analysis of the same axis would see no boxes.
    intervals.clear();
}

kx::kxVariant realList(float x, float y, float z) {
    kx::kxVariant::kxVariantListImpl list;
    list.emplace_back(double(x));
    list.emplace_back(double(y));
    list.emplace_back(double(z));
    return kx::kxVariant(list);
}

// One WARNING line counting the primitives whose id stands for no instance: ids index the
// per-instance arrays, an id outside 1 to the instance count stands for nothing.
void warnForeignIds(const std::vector<VisiblerPrimitive>& primitives, int32_t geometryInstanceCount) {
    // Only counts; createVisiblerSets removes these ids from the lists. With 3 instances, ids 0
    // and 4 are counted and 1 to 3 are not.
    const size_t foreignIds = size_t(std::count_if(primitives.begin(), primitives.end(), [&](const auto& p) {
        return p.geometryInstanceId < 1 || p.geometryInstanceId > uint32_t(geometryInstanceCount);
    }));
    if (foreignIds != 0) {
        KX_LOG_WARNING(nullptr) << "Ignore " << foreignIds
                                << " visibler primitives whose geometry instance id lies "
                                << "outside 1 to " << geometryInstanceCount;
    }
}

// The figures of the visiblers as they are added: per visibler (instances, volume, lengths, size
// ratio, its description in "visiblers.visiblers"), per instance (visiblers, their volume) and per
// axis (the boxes' intervals).
class VisiblerFigures {
public:
    // The per-instance arrays have one slot more than there are instances, because ids start at 1
    // and index them directly; slot 0 stays unused. The described list is held by reference and
    // must outlive this object.
    VisiblerFigures(size_t total, int32_t geometryInstanceCount, uint32_t unit,
                    kx::kxVariant::kxVariantListImpl& described)
        : mLengthFactor(zq::zqUnit::GetMulFactorToConvertUnit(unit, zq::zqUnit::Meter)),
          mVolumeFactor(mLengthFactor * mLengthFactor * mLengthFactor * 1000.0),
          mVisiblersOfInstance(size_t(geometryInstanceCount) + 1, 0),
          mVolumeOfInstance(size_t(geometryInstanceCount) + 1, 0.0),
          mDescribed(described) {
        mInstancesPerVisibler.reserve(total);
        mVolumes.reserve(total);
        mLengths.reserve(2 * total);
        mSizeRatios.reserve(total);
        mDescribed.reserve(total);
    }

    // Expects ids already limited to 1 to the instance count, as they index the arrays unchecked,
    // and free of duplicates, as a repeated id would count the visibler twice for that instance.
    // An empty list is accepted: the box still enters the box statistics, with 0 instances.
    void add(const kxBBox& box, const std::vector<int32_t>& ids) {
        const uint32_t n = uint32_t(ids.size());
        for (int a = 0; a < 3; ++a) {
            mAxes[a].emplace_back(box.min[a], box.max[a]);
        }
        mInstancesPerVisibler.add(int64_t(n));

        const float dx = box.max[0] - box.min[0];
        const float dy = box.max[1] - box.min[1];
        const float dz = box.max[2] - box.min[2];
        // The product is formed in single precision and widened afterwards. With a length factor
        // of 0.001, a box of 2000 x 1000 x 500 has 1e9 cubic units, the volume factor is 1e-6 and
        // the result 1000 litres.
        const double volume = double(dx * dy * dz) * mVolumeFactor;
        mVolumes.add(volume);
        const float smallest = std::min(dx, std::min(dy, dz));
        const float largest = std::max(dx, std::max(dy, dz));
        // A point box has no shape to measure: no ratio rather than 0 / 0.
        if (largest > 0.0f) {
            mSizeRatios.add(double(smallest / largest));
        }
        // Two samples per box, the shortest and the longest side, hence the doubled reserve; the
        // middle side is not recorded. The 2000 x 1000 x 500 box adds 0.5 and 2 metres, and a size
        // ratio of 0.25.
        mLengths.add(double(smallest) * mLengthFactor);
        mLengths.add(double(largest) * mLengthFactor);

        // Origin and size stay in the build unit, unlike the statistics, which are converted.
        // "geomids" holds the number of instances, not their ids.
        kx::kxVariant::kxVariantMapImpl description;
        const Wm4::Vector3<float> centre = box.getCenter();
        description["origin"] = realList(centre[0], centre[1], centre[2]);
        description["size"] = realList(dx, dy, dz);
        description["geomids"] = kx::kxVariant(int64_t(n));
        mDescribed.emplace_back(std::move(description));

        for (const int32_t id : ids) {
            ++mVisiblersOfInstance[size_t(id)];
            // Each instance is credited with the whole volume, not a share: two instances in a 10
            // litre visibler get 10 litres each.
            mVolumeOfInstance[size_t(id)] += double(float(volume));
        }
    }

    // The per-instance and per-visibler statistics.
    void write(kx::kxVariant::kxVariantMapImpl& statistics) {
        kx::NumericStatistics<int64_t> visiblersPerInstance(1);
        kx::NumericStatistics<double> volumePerInstance(1);
        visiblersPerInstance.reserve(mVisiblersOfInstance.size() - 1);
        volumePerInstance.reserve(mVisiblersOfInstance.size() - 1);
        for (size_t id = 1; id < mVisiblersOfInstance.size(); ++id) {
            // Instances in no visibler give no sample, so both statistics describe only instances
            // that at least one visibler lists.
            if (mVisiblersOfInstance[id] != 0) {
                visiblersPerInstance.add(int64_t(mVisiblersOfInstance[id]));
                volumePerInstance.add(mVolumeOfInstance[id]);
            }
        }
        writeStatistics(statistics, "visiblers.visibler / instance", visiblersPerInstance);
        writeStatistics(statistics, "visiblers.Σ volume (L) / instance", volumePerInstance);
        writeStatistics(statistics, "visiblers.instance / visibler", mInstancesPerVisibler);
        writeStatistics(statistics, "visiblers.volume (L)", mVolumes);
        writeStatistics(statistics, "visiblers.length (m)", mLengths);
        writeStatistics(statistics, "visiblers.size ratio", mSizeRatios);
    }

    // The per-axis statistics (the intervals are used up).
    void writeAxes(kx::kxVariant::kxVariantMapImpl& statistics) {
        for (int a = 0; a < 3; ++a) {
            analyseAxis(mAxes[a], char('x' + a), mLengthFactor, statistics);
        }
    }

private:
    // Must stay declared before mVolumeFactor: members are initialised in declaration order and
    // the volume factor is computed from this one.
    const double mLengthFactor;  // build unit -> metres
    const double mVolumeFactor;  // build unit^3 -> litres
    kx::NumericStatistics<int64_t> mInstancesPerVisibler{1};
    kx::NumericStatistics<double> mVolumes{1};
    kx::NumericStatistics<double> mLengths{1};
    kx::NumericStatistics<double> mSizeRatios{1};
    std::vector<uint32_t> mVisiblersOfInstance;  // by instance id
    std::vector<double> mVolumeOfInstance;       // by instance id
    std::vector<Interval> mAxes[3];
    kx::kxVariant::kxVariantListImpl& mDescribed;  // "visiblers.visiblers"
};

// The place of ids in idLists (its count, then the ids), each distinct list stored once.
uint32_t storeInstanceList(const std::vector<int32_t>& ids,
                           std::map<std::vector<int32_t>, int64_t>& storedLists,
                           std::vector<uint32_t>& idLists) {
    // emplace leaves an existing entry alone, so -1 can only mean that the list was just inserted.
    // Starting from an empty idLists, {4,7} goes to offset 0 as 2,4,7, then {9} to offset 3 as
    // 1,9, and a second {4,7} returns 0 without storing anything. An empty list takes one word,
    // its count 0. Lists compare element by element, so equal sets are shared only if their ids
    // come in the same order.
    int64_t& offset = storedLists.emplace(ids, -1).first->second;
    if (offset == -1) {
        offset = int64_t(idLists.size());
        idLists.push_back(uint32_t(ids.size()));
        idLists.insert(idLists.end(), ids.begin(), ids.end());
    }
    return uint32_t(offset);
}

}  // namespace

// Fills ids with the distinct instance ids below the node, in ascending order; previous content is
// dropped. For a leaf both descents stop at once and the run is that leaf's own primitives.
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
    // Widened before the addition so that the sum is not computed in 32 bits.
    const size_t end = size_t(last->firstPrimitive()) + last->primitiveCount();
    const uint32_t* positions = mPrivate->bvh.getPrimitiveIndices().data();
    const VisiblerPrimitive* primitives = mPrivate->primitives->data();
    ids.reserve(end - begin);
    for (size_t position = begin; position < end; ++position) {
        // Two steps of indirection: the position selects a primitive index, and that primitive
        // gives the instance id. An id too large for int32_t turns negative here and is dropped
        // later by the id < 1 test.
        ids.push_back(int32_t(primitives[positions[position]].geometryInstanceId));
    }
    // Several primitives can belong to one instance: 5,2,5 becomes 2,5. The sorted form is also
    // what lets storeInstanceList recognise equal sets.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

// Returns one list per visibler, leaves before nodes; createVisiblerSets relies on that order to
// match lists to entries. The lists can still contain ids outside the instance range. When
// complete comes back false the result must not be used.
std::vector<std::vector<int32_t>> zqVisiblerBuilder::gatherInstanceLists(const std::vector<NodeEntry>& leaves,
                                                                         const std::vector<NodeEntry>& nodes,
                                                                         bool& complete) const {
    std::vector<const kxGenericBVH::Node*> visiblerNodes;
    visiblerNodes.reserve(leaves.size() + nodes.size());
    for (const std::vector<NodeEntry>* list : {&leaves, &nodes}) {
        for (const NodeEntry& entry : *list) visiblerNodes.push_back(entry.node);
    }
    std::vector<std::vector<int32_t>> instanceLists;
    const auto collect = [this](const kxGenericBVH::Node* node) {
        std::vector<int32_t> list;
        collectGeometryIds(*node, list);
        return list;
    };
    complete = true;
    if (mPool != nullptr && mPool->getThreadCount() > 1) {
        // The tasks share only the hierarchy and the primitives, which they read; each builds its
        // own list. Without a pool of several threads the same function runs in a plain loop,
        // which leaves complete true.
        complete = kx::concurrent::Map(visiblerNodes, instanceLists, collect, 1, mPool, nullptr);
    } else {
        instanceLists.reserve(visiblerNodes.size());
        for (const kxGenericBVH::Node* node : visiblerNodes) instanceLists.push_back(collect(node));
    }
    return instanceLists;
}

// Takes nodes before leaves, the reverse of gatherInstanceLists. The offsets, the boxes and the
// described list grow together, so one index means the same visibler in all three. On a false
// return the statistics written so far remain in the map.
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
    statistics.editValuePath("visiblers.output", kx::kxVariant(), '.') = kx::kxVariant(int64_t(total));
    statistics.editValuePath("visiblers.input primitives", kx::kxVariant(), '.') =
        kx::kxVariant(int64_t(primitives.size()));
    warnForeignIds(primitives, geometryInstanceCount);
    // This reference points into the statistics map and is used until the last box is added, so
    // nothing may replace "visiblers.visiblers" meanwhile.
    kx::kxVariant::kxVariantListImpl& described =
        *(statistics.editValuePath("visiblers.visiblers", kx::kxVariant(), '.') =
              kx::kxVariant(kx::kxVariant::kxVariantListImpl()))
             .editList();
    VisiblerFigures figures(total, geometryInstanceCount, mUnit, described);

    // The instance lists of every visibler, leaves first, gathered on the pool.
    bool gathered = false;
    std::vector<std::vector<int32_t>> instanceLists = gatherInstanceLists(leaves, nodes, gathered);
    if (!gathered) return false;
    std::map<std::vector<int32_t>, int64_t> storedLists;
    // Runs on across both lists, without a restart at the nodes, because instanceLists is one
    // sequence.
    size_t visibler = 0;
    for (const auto& [list, word] : {std::make_pair(&leaves, "leaves"), std::make_pair(&nodes, "nodes")}) {
        KX_LOG_DEBUG(nullptr) << "Process " << list->size() << word;
        for (const NodeEntry& entry : *list) {
            std::vector<int32_t> ids = std::move(instanceLists[visibler++]);
            // Has to come before the list is stored and counted, since figures.add indexes its
            // arrays with these ids. A visibler left without ids is kept, so the number of boxes
            // still equals the reported output.
            ids.erase(std::remove_if(ids.begin(), ids.end(),
                                     [&](int32_t id) { return id < 1 || id > geometryInstanceCount; }),
                      ids.end());
            translator.editOffsets().push_back(
                storeInstanceList(ids, storedLists, translator.editGeomIdsLists()));
            boxes.push_back(entry.node->box);
            figures.add(entry.node->box, ids);
        }
    }
    figures.write(statistics);

    KX_LOG_DEBUG(nullptr) << "Clear BVH";
    // The entries point to nodes of this hierarchy, so neither they nor collectGeometryIds may be
    // used from here on. The boxes and intervals needed below were copied in the loop.
    mPrivate->bvh.clear();
    figures.writeAxes(statistics);

    KX_LOG_DEBUG(nullptr) << "Compute visiblers extended stats";
    // Runs before the save, so a failure here leaves the visiblers file unwritten.
    if (!computeExtendedStats(boxes, statistics, cancel)) {
        return false;
    }
    const std::string path = genFilesFolder + "/visiblers.bin.br";
    std::string error;
    // Offset i in the translator belongs to box i; reordering one without the other would attach
    // instances to the wrong box.
    if (!FileStreaming::SaveVisiblersUtf8(path, translator, boxes, true, &error)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to save visiblers to " << path;
        return false;
    }
    return true;
}

}  // namespace zqVisibler
