#include <algorithm>
#include <climits>
#include <vector>

#include "generator/context/GenerationCache.h"
#include "generator/context/GenerationUtils.h"
#include "generator/instancegraph/Builder.h"
#include "generator/instancegraph/DocumentVisitors.h"
#include "generator/instancegraph/InstantiationCache.h"
#include "generator/instancegraph/TreeSegments.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"

namespace tq::server::instancegraph {

namespace {

using Node = InstanceTreeNodeInternal;

struct ClassBounds {
    int32_t minimum = INT32_MAX;
    int32_t maximum = 0;
    void add(uint32_t id) {
        minimum = std::min(minimum, static_cast<int32_t>(id));
        maximum = std::max(maximum, static_cast<int32_t>(id));
    }
    void add(const ClassBounds& other) {
        minimum = std::min(minimum, other.minimum);
        maximum = std::max(maximum, other.maximum);
    }
};

// What the first pass finds in a segment, in visit order: the records that still need an id (the
// same record may come several times), the provisional classes, the documents to number.
struct SegmentIds {
    bool badConfiguration = false;
    uint32_t leafCount = 0;
    uint32_t innerCount = 0;
    ClassBounds leaves;
    ClassBounds inners;
    std::vector<int16_t> configurations;
    std::vector<PartIdInfo*> parts;
    std::vector<LinkIdInfo*> links;
    std::vector<uint32_t> leafClasses;
    std::vector<uint32_t> innerClasses;
    std::vector<tDocumentInfo*> documents;
    uint32_t firstLeafId = 0;  // set between the passes
    uint32_t firstInnerId = 0;
};

const DocType kNumberedKinds[] = {DocType_PartMetadata, DocType_LinkMetadata, DocType_InstanceMetadata,
                                  DocType_AttachedDocument, DocType_Annotation};

// First pass, per segment: configuration use, node counts, what needs an id, in visit order. False
// on a cancelled walk, or (cancelling) on a configuration id out of range.
bool scanSegments(const std::vector<TreeSegment>& segments, kx::ConcurrentPool* pool,
                  kx::kxProgressNotifierBase& cancel, const std::vector<tConfDef>& configurations,
                  std::vector<SegmentIds>& found) {
    found.assign(segments.size(), SegmentIds());
    std::vector<bool> counted(DocType_Count, false);
    for (const DocType kind : kNumberedKinds) counted[kind] = true;
    const bool scanned = ForEachIndex(segments.size(), pool, [&](size_t s) {
        SegmentIds& ids = found[s];
        const auto collect = [&](const tDocumentInfo& document, const Node&) {
            if (document.docId == 0 && document.kind < DocType_Count && counted[document.kind]) {
                ids.documents.push_back(const_cast<tDocumentInfo*>(&document));
            }
        };
        return WalkSegment(segments[s], cancel, [&](Node& node) {
            for (uint32_t i = 0; i < ConfIdCount(node.effectivityConfIds); ++i) {
                const auto c = static_cast<int16_t>(ConfIdValues(node.effectivityConfIds)[i]);
                if (c < 1 || static_cast<size_t>(c) >= configurations.size()) {
                    ids.badConfiguration = true;
                    return false;
                }
                ids.configurations.push_back(c);
            }
            if (node.children == nullptr) {
                ++ids.leafCount;
                ids.leaves.add(node.partClassId);
                ids.leafClasses.push_back(node.partClassId);
            } else {
                ++ids.innerCount;
                ids.inners.add(node.partClassId);
                ids.innerClasses.push_back(node.partClassId);
            }
            if (node.part != nullptr && node.part->id != nullptr && node.part->id->partId == 0) {
                ids.parts.push_back(node.part->id);
            }
            if (node.parent != nullptr && node.linkId != nullptr && node.linkId->linkId == 0) {
                ids.links.push_back(const_cast<LinkIdInfo*>(node.linkId));
            }
            ForEachNodeDocument(node, collect);
            return true;
        });
    });
    for (const SegmentIds& ids : found) {
        if (ids.badConfiguration) {
            KX_LOG_CRITICAL(nullptr) << "Unexpected conf internal id";
            KX_LOG_CRITICAL(nullptr)
                << "Cancel generation : got an error in pre func during instance tree traversal";
            cancel.cancel();
            return false;
        }
    }
    return scanned;
}

// Instance ids from counter on: leaves first, then inner nodes, each in pre-order (every segment
// starts where the ones before it end); the configurations used are flagged and the class bounds
// gathered. False without a leaf or an inner node.
bool numberInstances(std::vector<SegmentIds>& found, std::vector<tConfDef>& configurations,
                     GenerationCacheCounters& ranges, ClassBounds& leaves, ClassBounds& inners,
                     uint32_t& counter) {
    ranges.firstLeafInstanceId = counter;
    for (SegmentIds& ids : found) {
        for (const int16_t c : ids.configurations) configurations[static_cast<size_t>(c)].used = 1;
        ids.firstLeafId = counter;
        counter += ids.leafCount;
        leaves.add(ids.leaves);
        inners.add(ids.inners);
    }
    ranges.lastLeafInstanceId = counter - 1;
    ranges.firstNodeInstanceId = counter;
    for (SegmentIds& ids : found) {
        ids.firstInnerId = counter;
        counter += ids.innerCount;
    }
    ranges.lastNodeInstanceId = counter - 1;
    if (ranges.lastLeafInstanceId < ranges.firstLeafInstanceId ||
        ranges.lastNodeInstanceId < ranges.firstNodeInstanceId) {
        KX_LOG_CRITICAL(nullptr) << "Need at least one node and one leaf to generate a build";
        return false;
    }
    return true;
}

// Part and link ids from counter on, by first visit.
void numberPartsAndLinks(const std::vector<SegmentIds>& found, GenerationCacheCounters& ranges,
                         uint32_t& counter) {
    ranges.firstPartId = counter;
    for (const SegmentIds& ids : found) {
        for (PartIdInfo* part : ids.parts) {
            if (part->partId == 0) part->partId = counter++;
        }
    }
    ranges.lastPartId = counter - 1;
    ranges.firstLinkId = counter++;
    for (const SegmentIds& ids : found) {
        for (LinkIdInfo* link : ids.links) {
            if (link->linkId == 0) link->linkId = counter++;
        }
    }
    ranges.lastLinkId = counter - 1;
}

// The dense ids, from counter on by first visit, of the provisional class ids of one kind of node
// (bounds, classes), indexed by provisional id - bounds.minimum.
std::vector<uint32_t> denseClassTable(const std::vector<SegmentIds>& found, const ClassBounds& bounds,
                                      std::vector<uint32_t> SegmentIds::*classes, uint32_t& counter) {
    const int64_t spread = std::max<int64_t>(int64_t(bounds.maximum) - bounds.minimum, 0);
    std::vector<uint32_t> table(static_cast<size_t>(spread + 1), 0);
    for (const SegmentIds& ids : found) {
        for (const uint32_t provisional : ids.*classes) {
            uint32_t& slot = table[static_cast<size_t>(static_cast<int32_t>(provisional) - bounds.minimum)];
            if (slot == 0) slot = counter++;
        }
    }
    return table;
}

// The dense class tables of the leaves and of the inner nodes.
struct ClassTables {
    ClassBounds leaves, inners;
    std::vector<uint32_t> leafTable, innerTable;
};

// Second pass, per segment: instance ids and dense classes. False on a cancelled walk.
bool numberNodes(const std::vector<TreeSegment>& segments, kx::ConcurrentPool* pool,
                 kx::kxProgressNotifierBase& cancel, std::vector<SegmentIds>& found,
                 const ClassTables& classes) {
    return ForEachIndex(segments.size(), pool, [&](size_t s) {
        SegmentIds& ids = found[s];
        uint32_t leafId = ids.firstLeafId;
        uint32_t innerId = ids.firstInnerId;
        std::vector<uint32_t>().swap(ids.leafClasses);
        std::vector<uint32_t>().swap(ids.innerClasses);
        return WalkSegment(segments[s], cancel, [&](Node& node) {
            const bool leaf = node.children == nullptr;
            const ClassBounds& bounds = leaf ? classes.leaves : classes.inners;
            const std::vector<uint32_t>& table = leaf ? classes.leafTable : classes.innerTable;
            node.instanceId = leaf ? leafId++ : innerId++;
            node.partClassId =
                table[static_cast<size_t>(static_cast<int32_t>(node.partClassId) - bounds.minimum)];
            return true;
        });
    });
}

// Document ids: each kind in turn, numbered by first visit.
void numberDocuments(const std::vector<SegmentIds>& found, GenerationCacheCounters& ranges) {
    std::vector<std::vector<tDocumentInfo*>> byKind(DocType_Count);
    for (const SegmentIds& ids : found) {
        for (tDocumentInfo* document : ids.documents) {
            if (document->docId == 0) {
                std::vector<tDocumentInfo*>& list = byKind[document->kind];
                list.push_back(document);
                document->docId = static_cast<uint32_t>(list.size());
            }
        }
    }
    uint32_t counter = 1;
    for (const DocType kind : kNumberedKinds) {
        ranges.firstDocId[kind] = counter;
        for (tDocumentInfo* document : byKind[kind]) document->docId += counter - 1;
        counter += static_cast<uint32_t>(byKind[kind].size());
        ranges.lastDocId[kind] = counter - 1;
        if (ranges.lastDocId[kind] < ranges.firstDocId[kind]) {
            ranges.firstDocId[kind] = 0;
            ranges.lastDocId[kind] = 0;
        }
    }
}

}  // namespace

bool Builder::generateIds(InstanceTreeNodeInternal& root) {
    kx::kxProgressNotifierBase& cancel = cancelInterface();
    GenerationCacheCounters& ranges = generationCache->counters;
    if (root.children == nullptr) {
        KX_LOG_CRITICAL(nullptr) << "Root node should have at least one child";
        return false;
    }
    std::vector<tConfDef>& configurations = instantiationCache->configurations;
    kx::ConcurrentPool* pool = generationUtils != nullptr ? generationUtils->getConcurrentPool() : nullptr;
    const std::vector<TreeSegment> segments = SegmentsFor(root, pool);
    std::vector<SegmentIds> found;
    if (!scanSegments(segments, pool, cancel, configurations, found)) return false;
    uint32_t counter = 1;
    ClassTables classes;
    if (!numberInstances(found, configurations, ranges, classes.leaves, classes.inners, counter))
        return false;
    numberPartsAndLinks(found, ranges, counter);
    // Provisional class ids become dense: leaf classes first, then inner classes, by first visit.
    ranges.firstInstanceClassId = counter;
    classes.leafTable = denseClassTable(found, classes.leaves, &SegmentIds::leafClasses, counter);
    classes.innerTable = denseClassTable(found, classes.inners, &SegmentIds::innerClasses, counter);
    ranges.lastInstanceClassId = counter - 1;
    if (!numberNodes(segments, pool, cancel, found, classes)) return false;
    numberDocuments(found, ranges);
    return true;
}

}  // namespace tq::server::instancegraph
