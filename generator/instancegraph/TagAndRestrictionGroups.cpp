/*
 * Gives nodes, documents and used configurations a restriction group, and nodes and configurations
 * a tag group as well. Parallel walks over pieces of the tree collect tag combinations, and serial
 * steps between them hand out the ids. A restriction group starts as a negative temporary id for a
 * set of combinations; once the sets are known they are minimised, and the temporary ids are
 * replaced by positive final ones. The sign therefore carries the state: negative is temporary, 0
 * is no group, positive is final. Last, the metadata document ids are stored with their group.
 */
#include "generator/instancegraph/TagAndRestrictionGroups.h"

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "generator/instancegraph/TableNodeAccess.h"
#include "generator/instancegraph/TreeSegments.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"

namespace tq::server::instancegraph {

namespace {

constexpr size_t kMaxTagGroups = 2048;
// The largest int16_t, the type in which a group's id is stored.
constexpr size_t kMaxRestrictionGroups = 32767;
constexpr size_t kMaxKeyCombinations = 64;
// Bounds the slots and lists held at once, at the price of one more tree walk per window: ids 1 to
// 524288 are handled first, 524289 to 1048576 next.
constexpr uint32_t kDocumentWindow = 524288;

// Temporary ids: a key seen for the first time gets minus the map's size after its insertion.
class TemporaryIds {
public:
    int32_t idOf(const RestrictionGroupKey& key) {
        const auto found = mIds.find(key);
        if (found != mIds.end()) return found->second;
        // The first key gets -1, the second -2, so 0 stays free for "no group" and the negated id
        // can index a table. As ids derive from the size, entries must not be erased singly while
        // ids are still being given out.
        const int32_t id = -static_cast<int32_t>(mIds.size() + 1);
        mIds.emplace(key, id);
        return id;
    }
    std::map<RestrictionGroupKey, int32_t>& map() { return mIds; }

private:
    std::map<RestrictionGroupKey, int32_t> mIds;  // key -> negative temporary id
};

// Documents are records of the build's pools, read as constant by the visitors.
tDocumentInfo& editable(const tDocumentInfo& document) { return const_cast<tDocumentInfo&>(document); }

// The last combination asked and its id: neighbours mostly share their tags.
template <class Key, class Id, class Lookup>
class LastLookup {
public:
    explicit LastLookup(Lookup lookup) : mLookup(lookup) {}
    Id operator()(Key key) {
        // mHave matters for the first call: a first key of 0 equals the initial mKey and would
        // otherwise return the default id without a lookup.
        if (!mHave || key != mKey) {
            mId = mLookup(key);
            mKey = key;
            mHave = true;
        }
        return mId;
    }

private:
    Lookup mLookup;
    bool mHave = false;
    Key mKey{};
    Id mId{};
};

// Lets the compiler deduce the lambda's type while the caller names just key and id. The returned
// object keeps state, so the walks create their own one per piece.
template <class Key, class Id, class Lookup>
LastLookup<Key, Id, Lookup> lastLookup(Lookup lookup) {
    return LastLookup<Key, Id, Lookup>(lookup);
}

// What one piece of the tree holds for the groups, in visit order.
struct SegmentGroups {
    std::vector<uint32_t> tagCombinations;         // distinct, by first visit
    std::vector<uint32_t> nodeTags;                // distinct tags of the nodes without a group
    std::vector<const tDocumentInfo*> unnumbered;  // documents without id, with a temporary group
    bool tooManyTags = false;                      // more distinct tag combinations than allowed
};

// A document reached under a tag combination.
struct DocumentCombination {
    const tDocumentInfo* document;
    uint32_t combination;
};

// Puts equal pairs side by side for the removal of repeats and keeps a document's entries
// together, so that a range of ids can be found by binary search.
bool byDocument(const DocumentCombination& a, const DocumentCombination& b) {
    return a.document->docId != b.document->docId ? a.document->docId < b.document->docId
                                                  : a.combination < b.combination;
}

// Per piece: the tag combinations of links and documents, the tags of the nodes without a group.
bool scanGroups(const std::vector<TreeSegment>& segments, kx::ConcurrentPool* pool,
                kx::kxCancelInterface& cancel, std::vector<SegmentGroups>& found) {
    // Sized before the jobs start, so that a job fills its own element and nothing moves while
    // others write.
    found.assign(segments.size(), SegmentGroups());
    return ForEachIndex(segments.size(), pool, [&](size_t s) {
        SegmentGroups& groups = found[s];
        std::unordered_set<uint32_t> seenCombinations;
        std::unordered_set<uint32_t> seenTags;
        // The returned true has no meaning; the wrapper is used to skip the set insertion when
        // neighbouring nodes repeat a combination.
        auto addCombination = lastLookup<uint32_t, bool>([&](uint32_t combination) {
            if (seenCombinations.insert(combination).second) groups.tagCombinations.push_back(combination);
            return true;
        });
        auto addTags = lastLookup<uint32_t, bool>([&](uint32_t tags) {
            if (seenTags.insert(tags).second) groups.nodeTags.push_back(tags);
            return true;
        });
        return WalkSegment(segments[s], cancel, [&](TableNode& node) {
            addCombination(NodeLinkTags(node));
            ForEachNodeDocument(node, [&](const tDocumentInfo& document, const TableNode&) {
                addCombination(document.tags);
                // The window walk starts at document id 1 and would miss these, so they are
                // remembered here for the final step. A document reached twice is listed twice,
                // which the final step tolerates.
                if (document.docId == 0 && document.restrictionGroup < 0)
                    groups.unnumbered.push_back(&document);
            });
            // Stops this piece at its 2049th distinct combination or soon after, since a node's
            // documents are added before the test. The flag lets the caller tell this stop from a
            // cancellation.
            if (groups.tagCombinations.size() > kMaxTagGroups) {
                groups.tooManyTags = true;
                return false;
            }
            if (node.restrictionGroup == 0) addTags(node.tags);
            return true;
        });
    });
}

// Tag groups by first visit; false (with its CRITICAL lines, the generation cancelled) past the limit.
bool assignTagGroups(const std::vector<SegmentGroups>& found, kx::kxCancelInterface& cancel,
                     TagGroupAndRestrictionGroupCtx& ctx) {
    // Runs on the calling thread in piece order, so the ids do not depend on which thread finished
    // its piece first.
    for (const SegmentGroups& groups : found) {
        for (const uint32_t combination : groups.tagCombinations) {
            ctx.getTagGroupId(combination);
            if (ctx.getTagGroups().size() > kMaxTagGroups) {
                KX_LOG_CRITICAL(nullptr) << "Too many distinct tag groups (>" << kMaxTagGroups << ")";
                KX_LOG_CRITICAL(nullptr)
                    << "Cancel generation : got an error in pre func during instance tree traversal";
                cancel.cancel();
                return false;
            }
        }
    }
    return true;
}

// Gives documents the temporary id of every combination under which they are reached, in windows of
// document ids; touched gets those documents.
bool assignDocumentTemporaryIds(const std::vector<TreeSegment>& segments, kx::ConcurrentPool* pool,
                                kx::kxCancelInterface& cancel, TemporaryIds& temporary,
                                std::vector<const tDocumentInfo*>& touched) {
    struct Slot {
        RestrictionGroupKey combinations;
        // Null marks a slot not yet used in the current window.
        const tDocumentInfo* document = nullptr;
    };
    std::vector<Slot> slots;  // by document id from the window's first, up to the last id reached
    const size_t threads = pool != nullptr ? static_cast<size_t>(pool->getThreadCount()) : 1;
    // With several threads there are more ranges than threads, for example 32 for 8, so that a
    // crowded range holds up the rest less.
    const size_t chunkCount = threads > 1 ? threads * 4 : 1;
    for (uint64_t lo = 1;; lo += kDocumentWindow) {
        const uint64_t hi = lo + kDocumentWindow;
        std::vector<std::vector<DocumentCombination>> reached(segments.size());
        // Bytes and not vector<bool>, whose packed bits could not be written by several threads at
        // once.
        std::vector<uint8_t> more(segments.size(), 0);
        const bool walked = ForEachIndex(segments.size(), pool, [&](size_t s) {
            std::vector<DocumentCombination>& list = reached[s];
            const bool done = WalkSegment(segments[s], cancel, [&](TableNode& node) {
                ForEachNodeDocument(node, [&](const tDocumentInfo& document, const TableNode&) {
                    const uint64_t d = document.docId;
                    if (d >= hi) {
                        more[s] = 1;
                    } else if (d >= lo) {
                        // The document's access needs the tags of both: node tags 0b0011 and
                        // document tags 0b0100 give the combination 0b0111.
                        list.push_back({&document, node.tags | document.tags});
                    }
                });
                return true;
            });
            // Sorting and removing repeats here keeps that work in the parallel part and shortens
            // the lists before they are merged.
            std::sort(list.begin(), list.end(), byDocument);
            list.erase(std::unique(list.begin(), list.end(),
                                   [](const DocumentCombination& a, const DocumentCombination& b) {
                                       return a.document->docId == b.document->docId &&
                                              a.combination == b.combination;
                                   }),
                       list.end());
            return done;
        });
        if (!walked) return false;
        uint64_t end = lo;  // past the last document id reached in the window
        for (const std::vector<DocumentCombination>& list : reached) {
            // The lists are sorted, so their last entry holds the highest id. Last ids 10 and 25
            // in the first window give end 26, hence 25 slots.
            if (!list.empty()) end = std::max<uint64_t>(end, uint64_t(list.back().document->docId) + 1);
        }
        if (slots.size() < end - lo) slots.resize(end - lo);
        // The slots by ranges of document ids, one range per job.
        const uint64_t span = (end - lo + chunkCount - 1) / chunkCount;
        std::vector<std::vector<uint32_t>> used(chunkCount);
        ForEachIndex(chunkCount, pool, [&](size_t c) {
            // The ranges do not overlap, so the jobs fill slots without a lock. With ids 1 to 25
            // in 4 ranges the span rounds up to 7, and the ranges start at 1, 8, 15 and 22, the
            // last one cut at 26. A range that starts past the end finds no entry.
            const uint64_t from = lo + c * span, to = std::min(end, from + span);
            for (const std::vector<DocumentCombination>& list : reached) {
                auto it = std::lower_bound(
                    list.begin(), list.end(), from,
                    [](const DocumentCombination& a, uint64_t id) { return a.document->docId < id; });
                for (; it != list.end() && it->document->docId < to; ++it) {
                    Slot& slot = slots[it->document->docId - lo];
                    if (slot.document == nullptr)
                        used[c].push_back(static_cast<uint32_t>(it->document->docId - lo));
                    slot.combinations.insert(it->combination);
                    slot.document = it->document;
                }
            }
            // The lists were visited piece by piece, so the indices are out of order. Sorted, and
            // with the ranges themselves ascending, they make temporary ids follow document ids,
            // however many threads ran.
            std::sort(used[c].begin(), used[c].end());
            return true;
        });
        for (const std::vector<uint32_t>& chunk : used) {
            for (const uint32_t i : chunk) {
                // Serial because idOf inserts into a shared map. Documents reached under the same
                // set of combinations get the same id here.
                editable(*slots[i].document).restrictionGroup = temporary.idOf(slots[i].combinations);
                touched.push_back(slots[i].document);
                // Clears the set and the document pointer, as the next window reuses the slot for
                // another document id.
                slots[i] = Slot();
            }
        }
        // The loop's only successful way out: no piece saw a document id beyond this window.
        if (std::find(more.begin(), more.end(), 1) == more.end()) return true;
    }
}

// Restriction groups of the context for the temporary keys, minimised; finalIds[-temporary id].
bool assignFinalIds(TemporaryIds& temporary, TagGroupAndRestrictionGroupCtx& ctx,
                    std::vector<int32_t>& finalIds) {
    const int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    RestrictionGroupSimplification simplified;
    if (!simplifyRestrictionGroupTagCombinations(temporary.map(), simplified)) return false;
    // Minimised keys may be new to the map. Giving them temporary ids now lets the lookups below
    // find them and fixes the size of finalIds.
    for (const auto& entry : simplified) temporary.idOf(entry.second);
    const size_t n = temporary.map().size();
    // Indexed by the negated temporary id, so -3 reads element 3; element 0 stays 0 for "no
    // group".
    finalIds.assign(n + 1, 0);
    auto& groups = ctx.pRestrictionGroupInfoMap;
    const auto groupIdOf = [&groups](const RestrictionGroupKey& key) {
        RestrictionGroupInfo& info = groups.try_emplace(key).first->second;
        // An id of 0 marks an entry just inserted; its id is the map's size including itself, so
        // the first group in an empty map gets 1.
        if (info.id == 0) info.id = static_cast<int16_t>(groups.size());
        // Past the limit the ids wrap; the size check below fails the computation.
        return groups.size() > kMaxRestrictionGroups ? static_cast<int32_t>(groups.size())
                                                     : static_cast<int32_t>(info.id);
    };
    for (const auto& [oldKey, newKey] : simplified) {
        const auto oldId = temporary.map().find(oldKey);
        const auto newId = temporary.map().find(newKey);
        if (oldId == temporary.map().end() || newId == temporary.map().end()) {
            KX_LOG_CRITICAL(nullptr) << "Missing entry in lTmpRestrictionGrpId";
            return false;
        }
        const int32_t id = groupIdOf(newKey);
        // The original and the minimised key share one final id, so whatever holds either
        // temporary id ends up in the same group.
        finalIds[static_cast<size_t>(-oldId->second)] = id;
        finalIds[static_cast<size_t>(-newId->second)] = id;
    }
    for (const auto& [key, id] : temporary.map()) {
        // Keys that the simplification left alone still have 0 here and get a group of their own.
        if (finalIds[static_cast<size_t>(-id)] == 0) finalIds[static_cast<size_t>(-id)] = groupIdOf(key);
    }
    KX_LOG_DEBUG(nullptr) << "Restriction group simplification remove "
                          << static_cast<int64_t>(n) - static_cast<int64_t>(groups.size())
                          << " tag combinations in "
                          << kx::kxStringUtils::humanizeDuration(kx::kxSystemUtils::GetTimeBaseMs() - start,
                                                                 1, false);
    // From here on a temporary id can be resolved through finalIds only, so no further one may be
    // requested.
    temporary.map().clear();
    if (groups.size() > kMaxRestrictionGroups) {
        KX_LOG_CRITICAL(nullptr) << "too many tag group restriction combination";
        return false;
    }
    return true;
}

// Widened before the negation, since the smallest int32_t has no positive counterpart. A positive
// argument turns into a huge index and, like an unknown id, yields 0.
int32_t finalIdOf(const std::vector<int32_t>& finalIds, int32_t temporaryId) {
    const size_t index = static_cast<size_t>(-static_cast<int64_t>(temporaryId));
    return index < finalIds.size() ? finalIds[index] : 0;
}

// The kinds whose document ids a restriction group lists: part, link and instance metadata.
int metadataKindIndex(uint8_t kind) {
    switch (kind) {
        case DocType_PartMetadata:
            return 0;
        case DocType_LinkMetadata:
            return 1;
        case DocType_InstanceMetadata:
            return 2;
        default:
            return -1;
    }
}

// Sorted, without repeats, as ranges of consecutive ids in mix-array form.
bool storeDocumentIds(std::vector<uint32_t>& ids, IdMixArray& out) {
    // The merge below needs ascending ids without repeats: 7, 3, 4, 4, 5 becomes the ranges 3 to 5
    // and 7 to 7, whereas a second 4 would open an overlapping range.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::vector<IdRange> ranges;
    for (const uint32_t id : ids) {
        if (!ranges.empty() && static_cast<uint32_t>(ranges.back().last) + 1 == id) {
            ranges.back().last = static_cast<int32_t>(id);
        } else {
            ranges.push_back({static_cast<int32_t>(id), static_cast<int32_t>(id)});
        }
    }
    return IdMixArray::encodeRanges(ranges.data(), ranges.data() + ranges.size(), out);
}

}  // namespace

// Drops a combination when another one in the key is a subset of it, as the smaller demand already
// covers it: {0b001, 0b011, 0b110} becomes {0b001, 0b110}. A combination of 0 is a subset of any
// other and so remains alone. The two arguments must be different objects, because minimised is
// cleared first.
bool SimplifyRestrictionGroupKey(const RestrictionGroupKey& key, RestrictionGroupKey& minimised) {
    minimised.clear();
    for (const uint32_t a : key) {
        bool containsAnother = false;
        for (const uint32_t b : key) {
            // b has no bit outside a. Without the test for inequality a combination would
            // eliminate itself.
            if (b != a && (b & ~a) == 0) {
                containsAnother = true;
                break;
            }
        }
        if (!containsAnother) minimised.insert(a);
    }
    // Tested after the reduction, so a longer key passes if 64 or fewer combinations remain.
    if (minimised.size() > kMaxKeyCombinations) {
        KX_LOG_CRITICAL(nullptr) << "Some restricted resources depends on too many disting tag groups";
        return false;
    }
    return true;
}

bool ComputeTagAndRestrictionGroups(InstanceTreeNodeInternal& root, std::vector<tConfDef>& confs,
                                    kx::kxCancelInterface& cancel, TagGroupAndRestrictionGroupCtx& ctx,
                                    kx::ConcurrentPool* pool) {
    const std::vector<TreeSegment> segments = SegmentsFor(root, pool);
    std::vector<SegmentGroups> found;
    const bool scanned = scanGroups(segments, pool, cancel, found);
    const bool tooMany = std::any_of(found.begin(), found.end(),
                                     [](const SegmentGroups& groups) { return groups.tooManyTags; });
    // A plain cancellation ends here without a message. When the tag limit stopped the scan, the
    // next call still runs, to log the error and cancel the generation.
    if (!scanned && !tooMany) return false;
    if (!assignTagGroups(found, cancel, ctx) || !scanned) return false;

    TemporaryIds temporary;
    std::unordered_map<uint32_t, int32_t> nodeTemporary;  // node tags -> temporary id of {tags}
    for (const SegmentGroups& groups : found) {
        for (const uint32_t tags : groups.nodeTags) {
            // The test avoids building a one-element key for tags that another piece has already
            // brought in.
            if (nodeTemporary.count(tags) == 0) nodeTemporary.emplace(tags, temporary.idOf({tags}));
        }
    }
    std::vector<const tDocumentInfo*> touched;
    if (!assignDocumentTemporaryIds(segments, pool, cancel, temporary, touched)) return false;
    for (tConfDef& conf : confs) {
        if (conf.used == 0) continue;
        conf.tagGroup = static_cast<int16_t>(ctx.getTagGroupId(conf.tags));
        // Must come before assignFinalIds, which turns the collected keys into groups and then
        // empties the map.
        conf.restrictionGroup = temporary.idOf({conf.tags});
    }
    std::vector<int32_t> finalIds;
    if (!assignFinalIds(temporary, ctx, finalIds)) return false;

    // Nodes: their tag group and final restriction group, per piece.
    std::unordered_map<uint32_t, int32_t> nodeFinal;  // node tags -> final id
    // Filled before the walk and just read during it, so the pool threads can share it without a
    // lock.
    for (const auto& [tags, id] : nodeTemporary) nodeFinal.emplace(tags, finalIdOf(finalIds, id));
    const auto& tagGroups = ctx.getTagGroups();
    const bool walked = ForEachIndex(segments.size(), pool, [&](size_t s) {
        auto tagGroupOf = lastLookup<uint32_t, uint16_t>([&](uint32_t combination) {
            const auto group = tagGroups.find(combination);
            return group != tagGroups.end() ? group->second : uint16_t(0);
        });
        // at() finds its key because the scan recorded the tags of the nodes whose group is 0;
        // that field must not change between the two walks.
        auto finalOf = lastLookup<uint32_t, int32_t>([&](uint32_t tags) { return nodeFinal.at(tags); });
        return WalkSegment(segments[s], cancel, [&](TableNode& node) {
            // The tag group comes from the tags of the link, the restriction group below from
            // those of the node.
            node.tagGroup = tagGroupOf(NodeLinkTags(node));
            if (node.restrictionGroup == 0) {
                node.restrictionGroup = finalOf(node.tags);
            } else if (node.restrictionGroup < 0) {
                node.restrictionGroup = finalIdOf(finalIds, node.restrictionGroup);
            }
            return true;
        });
    });
    if (!walked) return false;

    // Documents: their final restriction group, and the metadata document ids of each group.
    std::vector<std::array<std::vector<uint32_t>, 3>> documentIds(kMaxRestrictionGroups + 1);
    const auto finalise = [&](const tDocumentInfo* document) {
        // Already final: a document listed twice is converted and recorded once.
        if (document->restrictionGroup >= 1) return;
        const int32_t id =
            document->restrictionGroup == 0 ? 0 : finalIdOf(finalIds, document->restrictionGroup);
        editable(*document).restrictionGroup = id;
        const int kind = metadataKindIndex(document->kind);
        // Group 0 has no entry to list documents under, and other kinds of document are not
        // listed.
        if (id != 0 && kind >= 0)
            documentIds[static_cast<size_t>(id)][static_cast<size_t>(kind)].push_back(document->docId);
    };
    for (const tDocumentInfo* document : touched) finalise(document);
    for (const SegmentGroups& groups : found) {
        for (const tDocumentInfo* document : groups.unnumbered) finalise(document);
    }
    for (tConfDef& conf : confs) {
        if (conf.used == 0) continue;
        // The loop above gave used configurations a negative id, so anything else means that the
        // value was changed in between.
        if (conf.restrictionGroup >= 0) {
            KX_LOG_CRITICAL(nullptr) << "Unexpected restriction group id for conf";
            return false;
        }
        conf.restrictionGroup = finalIdOf(finalIds, conf.restrictionGroup);
    }
    uint64_t bytes = 0;
    for (auto& [key, info] : ctx.pRestrictionGroupInfoMap) {
        if (info.id < 1) continue;
        // The order must match metadataKindIndex: part, link, instance.
        IdMixArray* lists[3] = {&info.partMdDocIds, &info.linkMdDocIds, &info.instanceMdDocIds};
        for (size_t kind = 0; kind < 3; ++kind) {
            std::vector<uint32_t>& ids = documentIds[static_cast<size_t>(info.id)][kind];
            if (ids.empty()) continue;
            if (!storeDocumentIds(ids, *lists[kind])) return false;
            bytes += 4 * lists[kind]->size();
        }
    }
    KX_LOG_DEBUG("memory") << "Storage of md doc id per restriction group uses "
                           << kx::kxStringUtils::humanizeNumberGeneric(bytes, 3, 1, true, true, false) << "B";
    return true;
}

}  // namespace tq::server::instancegraph
