// Jobs 0 to 3: the part and link id tables and the anchors of the metadata and attached documents.
#include <algorithm>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "generator/instancegraph/TableJobs.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxNumericStatistics.h"

namespace tq::server::instancegraph {

namespace {

using Writer = kx::pg::kxPostgreCopyStreamWriter;
using kx::pg::pgStreamTupleBegin;
using kx::pg::pgStreamTupleEnd;

// Streams the id tables of parts and links and the anchor tables that tie document ids to parts,
// links or instances. WriteAnchorTables picks one job; the job opens its tables, runs
// declareJsonDocumentAnchorsHelper over the tree and closes them. The helper asks the job's filter
// which nodes count and calls its row callback for each retrieved reference. Filters carry state:
// they mark ids as seen and may write id rows themselves, so a filter must run once per node, in
// walk order, and cannot be reused for a second pass.
constexpr uint64_t kAnchorLimit = 268435455;
// Used by the instance metadata job alone; the other jobs pass kAnchorLimit. Both bound the number
// of ids in a kind's range, not the ids themselves.
constexpr uint64_t kInstanceAnchorLimit = 536870911;

// Ids below 2^31, each entered once: an open-addressing table.
class IdSet {
public:
    // False when the id was already there.
    bool insert(uint32_t id) {
        // Keeps at least half of the slots empty, so the probe loop below always meets an empty
        // slot and ends. With 8 slots the fourth id still fits (4 * 2 = 8), and the fifth call
        // grows the table to 16 first. An unallocated table grows to 8 here before the mask is
        // computed.
        if ((mCount + 1) * 2 > mSlots.size()) grow();
        const size_t mask = mSlots.size() - 1;
        // Multiplying and taking the upper half spreads consecutive ids over the table; the mask
        // works as a modulo only because the slot count is a power of two.
        size_t slot = static_cast<size_t>((uint64_t(id) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
        while (mSlots[slot] != kEmpty) {
            if (mSlots[slot] == id) return false;
            // Linear probing that wraps at the end. There is no removal, so reaching an empty slot
            // proves the id is absent.
            slot = (slot + 1) & mask;
        }
        mSlots[slot] = id;
        ++mCount;
        return true;
    }

    // Room for count ids before the first grow; only while empty.
    void reserve(size_t count) {
        // The assign below would wipe ids already entered, so a set in use keeps its table and
        // grows on demand.
        if (mCount != 0) return;
        size_t slots = 8;
        while (slots < count * 2) slots *= 2;
        // The slot count is a power of two of at least twice count: 5 ids give 16 slots. A larger
        // table is kept.
        if (slots > mSlots.size()) mSlots.assign(slots, kEmpty);
    }

private:
    // Marks a free slot, so this value itself can never be stored as an id.
    static constexpr uint32_t kEmpty = ~uint32_t(0);  // no id below 2^31

    // Doubles the table and enters the ids again, since their slots depend on the mask. The insert
    // calls cannot grow again: the old ids fill at most a quarter of the new table.
    void grow() {
        std::vector<uint32_t> old(std::max<size_t>(mSlots.size() * 2, 8), kEmpty);
        old.swap(mSlots);
        // insert counts each id again, so the count has to restart at zero.
        mCount = 0;
        for (const uint32_t id : old) {
            if (id != kEmpty) insert(id);
        }
    }

    std::vector<uint32_t> mSlots;  // a power of two
    size_t mCount = 0;
};

// Pairs (parent part id, link id), each entered once: one link set per parent part, so that the
// links met under one parent node stay in one small table.
class LinkPairSet {
public:
    // A reversed range gives no per-part sets, and every pair then goes to mOutOfRange.
    LinkPairSet(uint32_t firstPartId, uint32_t lastPartId)
        : mFirst(firstPartId), mSets(lastPartId >= firstPartId ? lastPartId - firstPartId + 1 : 0) {}

    // False when the pair was already there. siblings: the links of the parent node, room made for
    // them when the part's set is new.
    bool insert(uint32_t parentPart, uint32_t link, uint64_t siblings) {
        // The lower bound is tested first because the unsigned subtraction would wrap for a
        // smaller id. Parent part 0, which linkMetadataAnchors passes for a node without parent,
        // lands here when the range starts above 0. The key holds the parent in the high 32 bits
        // and the link in the low ones, so distinct pairs never collide.
        if (parentPart < mFirst || parentPart - mFirst >= mSets.size()) {
            return mOutOfRange.insert((uint64_t(parentPart) << 32) | link).second;
        }
        // Successive calls often share a parent, so the last set is remembered. The walk returns
        // to a parent after a child's subtree; reserve is then called again but leaves the filled
        // set alone.
        if (mCurrent == nullptr || parentPart != mCurrentPart) {
            mCurrent = &mSets[parentPart - mFirst];
            mCurrentPart = parentPart;
            mCurrent->reserve(siblings);
        }
        return mCurrent->insert(link);
    }

private:
    uint32_t mFirst;
    std::vector<IdSet> mSets;                  // by part id from mFirst
    std::unordered_set<uint64_t> mOutOfRange;  // pairs of parent part ids out of the range
    // Stays valid because mSets is sized in the constructor and never resized.
    IdSet* mCurrent = nullptr;
    uint32_t mCurrentPart = 0;
};

// Walks the whole tree for declareJsonDocumentAnchorsHelper.
struct TreeWalk {
    const TableNode& root;
    kx::kxCancelInterface& cancel;

    template <class Enter>
    bool operator()(Enter&& enter) const {
        return WalkTableTree(root, cancel, std::forward<Enter>(enter));
    }
};

// Visits the nodes a first walk kept, in their walk order: what a walk with the same filter would
// accept again.
struct KeptNodes {
    const std::vector<const TableNode*>& nodes;
    kx::kxCancelInterface& cancel;

    template <class Enter>
    bool operator()(Enter&& enter) const {
        for (const TableNode* node : nodes) {
            // Cancellation is asked before each node, so a long list can be interrupted like a
            // tree walk.
            if (cancel.shouldCancel() || !enter(*node)) return false;
        }
        return true;
    }
};

// Finds every reference of the documents of one kind (generated or not) on the nodes that filter
// accepts among those walk visits, hands each retrieved one to callback and writes the kind's
// statistics. Referenced documents that were not retrieved (ts not positive) are counted as missing.
// False when the kind's range exceeds limit or the walk was cancelled.
template <DocType Kind, bool Generated, class Walk, class Filter, class Callback>
bool declareJsonDocumentAnchorsHelper(const Walk& walk, uint64_t limit, uint32_t firstId, uint32_t lastId,
                                      kx::kxVariant::kxVariantMapImpl& statistics, Filter&& filter,
                                      Callback&& callback) {
    const std::string kindName = DocTypeName(Kind);
    // Widened to 64 bits before the + 1, so a range covering all 32-bit ids does not wrap to 0.
    const uint64_t n = static_cast<uint64_t>(lastId) - firstId + 1;
    // A reversed range fails too, so a kind needs at least one id in its range even when no node
    // references a document of it.
    if (lastId < firstId || limit < n) {
        KX_LOG_CRITICAL(nullptr) << "Too many " << kindName << " documents (>" << limit << ")";
        return false;
    }
    // Both arrays are indexed by docId - firstId. For first id 100, document 103 uses slot 3.
    std::vector<uint32_t> counts(n, 0);
    std::vector<const tDocumentInfo*> documents(n, nullptr);
    std::set<const tDocumentInfo*> missing;
    const bool walked = walk([&](const TableNode& node) {
        // A rejected node still answers true: false would end the whole walk instead of skipping
        // the node's documents.
        if (!filter(node)) return true;
        ForEachNodeReferencedDocument(node, [&](const tDocumentInfo& document, const TableNode& at) {
            if (document.kind != Kind || ((document.flags & tDocumentInfo::kGenerated) != 0) != Generated) {
                return;
            }
            // A document whose id lies outside the range is also counted as missing; it must not
            // reach the arrays below.
            if (document.ts <= 0 || document.docId < firstId || document.docId > lastId) {
                // A set, so a missing document referenced from many nodes counts once.
                missing.insert(&document);
                return;
            }
            const uint64_t i = document.docId - firstId;
            // Counts references on accepted nodes, not nodes of the tree: a part document under a
            // first-visit filter is counted once per distinct part, however often that part is
            // placed.
            ++counts[i];
            documents[i] = &document;
            callback(at, document);
        });
        return true;
    });
    if (!walked) {
        return false;
    }
    int64_t retrieved = 0, shared = 0, restricted = 0, empty = 0;
    kx::NumericStatistics<int64_t> references;
    for (uint64_t i = 0; i < n; ++i) {
        // No accepted node referenced this id. With a shared range for generated and other
        // documents, each pass skips the other's ids here.
        if (documents[i] == nullptr) continue;
        ++retrieved;
        references.add(counts[i]);
        // Two or more references make a document shared. Counts of 1, 3 and 2 give retrieved 3 and
        // shared 2.
        if (counts[i] >= 2) ++shared;
        if (documents[i]->restrictionGroup != 1) ++restricted;
        if ((documents[i]->flags & tDocumentInfo::kEmptyMetadata) != 0) ++empty;
    }
    // The suffix keeps the statistics of the two passes over one kind from overwriting each other.
    const std::string name = Generated ? kindName + " (generated)" : kindName;
    const std::string prefix = "product structure.docs." + name;
    SetTableStatistic(statistics, prefix + ".restricted", restricted);
    SetTableStatistic(statistics, prefix + ".shared", shared);
    SetTableStatistic(statistics, prefix + ".retrieved", retrieved);
    SetTableStatistic(statistics, prefix + ".missing", static_cast<int64_t>(missing.size()));
    SetTableStatistic(statistics, prefix + ".empty", empty);
    references.toVariant(TableStatisticMap(statistics, "product structure.docs.shared." + name), 10);
    return true;
}

// Logs the failure itself, so callers only test for null.
Writer* beginTable(kx::pg::kxPostgreDump& dump, const char* table,
                   const std::vector<kx::pg::kxPostgreDump::ColumnDef>& columns) {
    Writer* writer = dump.dumpFromMemoryTableBegin("Metadata", table, columns, "", "");
    if (writer == nullptr) {
        KX_LOG_CRITICAL(nullptr) << "Fail to declare table Metadata." << table << ": " << dump.getErrorText();
    }
    return writer;
}

bool endTable(kx::pg::kxPostgreDump& dump, Writer* writer) {
    if (!dump.dumpFromMemoryTableEnd(writer)) {
        KX_LOG_CRITICAL(nullptr) << "Fail to finalize table: " << dump.getErrorText();
        return false;
    }
    return true;
}

// Marks ids already seen: true the first time an id is marked.
class IdBits {
public:
    IdBits(uint32_t first, uint32_t last)
        : mFirst(first), mBits(last >= first ? last - first + 1 : 0, false) {}
    bool markFirst(uint32_t id) {
        // An id outside the range answers false like a repeated one, so the callers that filter
        // with it skip such nodes altogether.
        if (id < mFirst || id - mFirst >= mBits.size() || mBits[id - mFirst]) return false;
        mBits[id - mFirst] = true;
        return true;
    }

private:
    uint32_t mFirst;          // id of bit 0
    std::vector<bool> mBits;  // set: id seen
};

bool partMetadataAnchors(const TableJobContext& context, kx::kxCancelInterface& cancel,
                         kx::kxVariant::kxVariantMapImpl& statistics) {
    kx::pg::kxPostgreDump& dump = *context.dump;
    const GenerationCacheCounters& ids = *context.counters;
    Writer* anchors = beginTable(dump, "AnchorsPartMdDocId",
                                 {{"partmddocid", kx::pg::PgInt32}, {"partid", kx::pg::PgInt32}});
    if (anchors == nullptr) return false;
    Writer* parts = beginTable(dump, "PartIds", {{"partid", kx::pg::PgInt32}, {"partidstr", kx::pg::PgText}});
    if (parts == nullptr) return false;
    const auto row = [anchors](const TableNode& node, const tDocumentInfo& document) {
        *anchors << pgStreamTupleBegin << document.docId << NodePartId(node) << pgStreamTupleEnd;
    };
    // Both passes below use this one range; the generated flag decides which pass takes a
    // document.
    const uint32_t first = ids.firstDocId[DocType_PartMetadata], last = ids.lastDocId[DocType_PartMetadata];
    IdBits seen(ids.firstPartId, ids.lastPartId);
    std::vector<const TableNode*> firstVisits;  // the node where each part is first met, in walk order
    // Accepts a part at the first node where it is met, writing its PartIds row on the way. A part
    // placed at three nodes gets one id row, and its documents are anchored from the first node
    // only.
    const auto firstVisitWithRow = [&](const TableNode& node) {
        if (!seen.markFirst(NodePartId(node))) return false;
        *parts << pgStreamTupleBegin << NodePartId(node) << IdView(NodePartTextId(node)) << pgStreamTupleEnd;
        // Kept for the second pass, because every part's bit is set by then and this filter would
        // reject all nodes.
        firstVisits.push_back(&node);
        return true;
    };
    if (!declareJsonDocumentAnchorsHelper<DocType_PartMetadata, false>(
            TreeWalk{*context.root, cancel}, kAnchorLimit, first, last, statistics, firstVisitWithRow, row)) {
        return false;
    }
    // The generated documents hang on the same first visits.
    if (!declareJsonDocumentAnchorsHelper<DocType_PartMetadata, true>(
            KeptNodes{firstVisits, cancel}, kAnchorLimit, first, last, statistics,
            [](const TableNode&) { return true; }, row)) {
        return false;
    }
    return endTable(dump, parts) && endTable(dump, anchors);
}

bool linkMetadataAnchors(const TableJobContext& context, kx::kxCancelInterface& cancel,
                         kx::kxVariant::kxVariantMapImpl& statistics) {
    kx::pg::kxPostgreDump& dump = *context.dump;
    const GenerationCacheCounters& ids = *context.counters;
    Writer* anchors = beginTable(
        dump, "AnchorsLinkMdDocId",
        {{"linkmddocid", kx::pg::PgInt32}, {"parentpartid", kx::pg::PgInt32}, {"linkid", kx::pg::PgInt32}});
    if (anchors == nullptr) return false;
    Writer* links = beginTable(dump, "LinkIds", {{"linkid", kx::pg::PgInt32}, {"linkidstr", kx::pg::PgText}});
    if (links == nullptr) return false;
    // The first link id stands for the absent link above the root.
    *links << pgStreamTupleBegin << ids.firstLinkId << kx::pg::pgStreamNull << pgStreamTupleEnd;
    // Separate from pairs because the two tables repeat differently: LinkIds has one row per link
    // id, the anchors one set per parent part and link.
    IdBits seen(ids.firstLinkId, ids.lastLinkId);
    LinkPairSet pairs(ids.firstPartId, ids.lastPartId);  // (parent part id, link id) already anchored
    // If link 7 is met under part 3 twice and then under part 4, the first node writes the id row
    // and is accepted, the second is rejected, and the third is accepted without a new id row.
    const auto filter = [&](const TableNode& node) {
        if (!NodeHasLink(node)) return false;
        const uint32_t link = NodeLinkId(node);
        if (seen.markFirst(link)) {
            *links << pgStreamTupleBegin << link << IdView(NodeLinkTextId(node)) << pgStreamTupleEnd;
        }
        const uint32_t parentPart = node.parent != nullptr ? NodePartId(*node.parent) : 0u;
        // The parent's child count sizes the link set for all siblings at once, avoiding repeated
        // growth under wide nodes.
        return pairs.insert(parentPart, link, node.parent != nullptr ? NodeChildCount(*node.parent) : 1);
    };
    const auto row = [anchors](const TableNode& node, const tDocumentInfo& document) {
        // Has to derive the parent part exactly as the filter does, or the anchors would not match
        // the pairs that were made unique.
        const uint32_t parentPart = node.parent != nullptr ? NodePartId(*node.parent) : 0u;
        *anchors << pgStreamTupleBegin << document.docId << parentPart << NodeLinkId(node)
                 << pgStreamTupleEnd;
    };
    if (!declareJsonDocumentAnchorsHelper<DocType_LinkMetadata, false>(
            TreeWalk{*context.root, cancel}, kAnchorLimit, ids.firstDocId[DocType_LinkMetadata],
            ids.lastDocId[DocType_LinkMetadata], statistics, filter, row)) {
        return false;
    }
    return endTable(dump, links) && endTable(dump, anchors);
}

bool instanceMetadataAnchors(const TableJobContext& context, kx::kxCancelInterface& cancel,
                             kx::kxVariant::kxVariantMapImpl& statistics) {
    kx::pg::kxPostgreDump& dump = *context.dump;
    const GenerationCacheCounters& ids = *context.counters;
    Writer* anchors = beginTable(dump, "AnchorsInstanceMdDocId",
                                 {{"instancemddocid", kx::pg::PgInt32}, {"instanceid", kx::pg::PgInt32}});
    if (anchors == nullptr) return false;
    const auto row = [anchors](const TableNode& node, const tDocumentInfo& document) {
        *anchors << pgStreamTupleBegin << document.docId << node.instanceId << pgStreamTupleEnd;
    };
    // Accepts every node, since the anchor is the instance itself: repeated placements of a part
    // each give their own rows.
    if (!declareJsonDocumentAnchorsHelper<DocType_InstanceMetadata, false>(
            TreeWalk{*context.root, cancel}, kInstanceAnchorLimit, ids.firstDocId[DocType_InstanceMetadata],
            ids.lastDocId[DocType_InstanceMetadata], statistics, [](const TableNode&) { return true; },
            row)) {
        return false;
    }
    return endTable(dump, anchors);
}

bool attachedDocumentAnchors(const TableJobContext& context, kx::kxCancelInterface& cancel,
                             kx::kxVariant::kxVariantMapImpl& statistics) {
    kx::pg::kxPostgreDump& dump = *context.dump;
    const GenerationCacheCounters& ids = *context.counters;
    Writer* anchors = beginTable(dump, "AnchorsAttachedDocId",
                                 {{"attacheddocid", kx::pg::PgInt32}, {"partid", kx::pg::PgInt32}});
    if (anchors == nullptr) return false;
    IdBits seen(ids.firstPartId, ids.lastPartId);
    const auto row = [anchors](const TableNode& node, const tDocumentInfo& document) {
        *anchors << pgStreamTupleBegin << document.docId << NodePartId(node) << pgStreamTupleEnd;
    };
    // The same first-visit rule as for part metadata, with its own bits. One pass over
    // non-generated documents is enough, so the accepted nodes are not kept.
    if (!declareJsonDocumentAnchorsHelper<DocType_AttachedDocument, false>(
            TreeWalk{*context.root, cancel}, kAnchorLimit, ids.firstDocId[DocType_AttachedDocument],
            ids.lastDocId[DocType_AttachedDocument], statistics,
            [&](const TableNode& node) { return seen.markFirst(NodePartId(node)); }, row)) {
        return false;
    }
    return endTable(dump, anchors);
}

}  // namespace

bool WriteAnchorTables(const TableJobContext& context, PgTableBuilderJob job, kx::kxCancelInterface& cancel,
                       kx::kxVariant::kxVariantMapImpl& statistics) {
    // A job other than these four gives false without a log entry.
    switch (job) {
        case JsonPartMdDocAnchors:
            return partMetadataAnchors(context, cancel, statistics);
        case JsonLinkMdDocAnchors:
            return linkMetadataAnchors(context, cancel, statistics);
        case JsonInstanceMdDocAnchors:
            return instanceMetadataAnchors(context, cancel, statistics);
        case JsonAttachedDocAnchors:
            return attachedDocumentAnchors(context, cancel, statistics);
        default:
            return false;
    }
}

}  // namespace tq::server::instancegraph
