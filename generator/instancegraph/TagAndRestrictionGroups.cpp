#include "generator/instancegraph/TagAndRestrictionGroups.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "generator/instancegraph/TableNodeAccess.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"

namespace tq::server::instancegraph {

namespace {

constexpr size_t kMaxTagGroups = 2048;
constexpr size_t kMaxRestrictionGroups = 32767;
constexpr size_t kMaxKeyCombinations = 64;
constexpr uint32_t kDocumentWindow = 524288;

// Temporary ids: a key seen for the first time gets minus the map's size after its insertion.
class TemporaryIds {
public:
    int32_t idOf(const RestrictionGroupKey& key) {
        const auto found = mIds.find(key);
        if (found != mIds.end()) return found->second;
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
TableNode& editable(const TableNode& node) { return const_cast<TableNode&>(node); }

// The last combination asked and its id: neighbours mostly share their tags.
template <class Key, class Id, class Lookup>
class LastLookup {
public:
    explicit LastLookup(Lookup lookup) : mLookup(lookup) {}
    Id operator()(Key key) {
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

template <class Key, class Id, class Lookup>
LastLookup<Key, Id, Lookup> lastLookup(Lookup lookup) {
    return LastLookup<Key, Id, Lookup>(lookup);
}

bool assignTagGroups(TableNode& root, kx::kxCancelInterface& cancel, TagGroupAndRestrictionGroupCtx& ctx) {
    bool tooMany = false;
    auto nodeGroup = lastLookup<uint32_t, uint16_t>(
        [&ctx](uint32_t combination) { return ctx.getTagGroupId(combination); });
    auto documentGroup = nodeGroup;
    const bool walked =
        WalkTableTree(root, cancel, [&](const TableNode& node) {
            editable(node).tagGroup = nodeGroup(NodeLinkTags(node));
            visitNodeDocuments(
                node, [&](const tDocumentInfo& document, const TableNode&) { documentGroup(document.tags); });
            if (ctx.getTagGroups().size() > kMaxTagGroups) {
                KX_LOG_CRITICAL(nullptr) << "Too many distinct tag groups (>" << kMaxTagGroups << ")";
                KX_LOG_CRITICAL(nullptr)
                    << "Cancel generation : got an error in pre func during instance tree traversal";
                cancel.cancel();
                tooMany = true;
                return false;
            }
            return true;
        });
    return walked && !tooMany;
}

// Gives nodes the temporary id of {their tags} and documents that of every combination under which
// they are reached, in windows of document ids.
bool assignTemporaryIds(TableNode& root, kx::kxCancelInterface& cancel, TemporaryIds& temporary) {
    struct Slot {
        RestrictionGroupKey combinations;
        const tDocumentInfo* document = nullptr;
    };
    std::vector<Slot> slots(kDocumentWindow);
    std::vector<uint32_t> used;  // slots filled in this pass
    auto nodeId =
        lastLookup<uint32_t, int32_t>([&temporary](uint32_t tags) { return temporary.idOf({tags}); });
    for (uint64_t lo = 1;; lo += kDocumentWindow) {
        const uint64_t hi = lo + kDocumentWindow;
        for (const uint32_t i : used) slots[i] = Slot();
        used.clear();
        bool more = false;
        const bool walked = WalkTableTree(root, cancel, [&](const TableNode& node) {
            visitNodeDocuments(node, [&](const tDocumentInfo& document, const TableNode&) {
                const uint64_t d = document.docId;
                if (d >= hi) {
                    more = true;
                } else if (d >= lo) {
                    Slot& slot = slots[d - lo];
                    if (slot.document == nullptr) used.push_back(static_cast<uint32_t>(d - lo));
                    slot.combinations.insert(node.tags | document.tags);
                    slot.document = &document;
                }
            });
            if (node.restrictionGroup == 0) editable(node).restrictionGroup = nodeId(node.tags);
            return true;
        });
        if (!walked) return false;
        std::sort(used.begin(), used.end());
        for (const uint32_t i : used) {
            editable(*slots[i].document).restrictionGroup = temporary.idOf(slots[i].combinations);
        }
        if (!more) return true;
    }
}

// Restriction groups of the context for the temporary keys, minimised; finalIds[-temporary id].
bool assignFinalIds(TemporaryIds& temporary, TagGroupAndRestrictionGroupCtx& ctx,
                    std::vector<int32_t>& finalIds) {
    const int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    RestrictionGroupSimplification simplified;
    if (!simplifyRestrictionGroupTagCombinations(temporary.map(), simplified)) return false;
    for (const auto& entry : simplified) temporary.idOf(entry.second);
    const size_t n = temporary.map().size();
    finalIds.assign(n + 1, 0);
    auto& groups = ctx.pRestrictionGroupInfoMap;
    const auto groupIdOf = [&groups](const RestrictionGroupKey& key) {
        RestrictionGroupInfo& info = groups.try_emplace(key).first->second;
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
        finalIds[static_cast<size_t>(-oldId->second)] = id;
        finalIds[static_cast<size_t>(-newId->second)] = id;
    }
    for (const auto& [key, id] : temporary.map()) {
        if (finalIds[static_cast<size_t>(-id)] == 0) finalIds[static_cast<size_t>(-id)] = groupIdOf(key);
    }
    KX_LOG_DEBUG("") << "Restriction group simplification remove "
                     << static_cast<int64_t>(n) - static_cast<int64_t>(groups.size())
                     << " tag combinations in "
                     << kx::kxStringUtils::humanizeDuration(kx::kxSystemUtils::GetTimeBaseMs() - start, 1,
                                                            false);
    temporary.map().clear();
    if (groups.size() > kMaxRestrictionGroups) {
        KX_LOG_CRITICAL(nullptr) << "too many tag group restriction combination";
        return false;
    }
    return true;
}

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

bool SimplifyRestrictionGroupKey(const RestrictionGroupKey& key, RestrictionGroupKey& minimised) {
    minimised.clear();
    for (const uint32_t a : key) {
        bool containsAnother = false;
        for (const uint32_t b : key) {
            if (b != a && (b & ~a) == 0) {
                containsAnother = true;
                break;
            }
        }
        if (!containsAnother) minimised.insert(a);
    }
    if (minimised.size() > kMaxKeyCombinations) {
        KX_LOG_CRITICAL(nullptr) << "Some restricted resources depends on too many disting tag groups";
        return false;
    }
    return true;
}

bool ComputeTagAndRestrictionGroups(InstanceTreeNodeInternal& root, std::vector<tConfDef>& confs,
                                    kx::kxCancelInterface& cancel, TagGroupAndRestrictionGroupCtx& ctx) {
    if (!assignTagGroups(root, cancel, ctx)) return false;
    TemporaryIds temporary;
    if (!assignTemporaryIds(root, cancel, temporary)) return false;
    for (tConfDef& conf : confs) {
        if (conf.used == 0) continue;
        conf.tagGroup = static_cast<int16_t>(ctx.getTagGroupId(conf.tags));
        conf.restrictionGroup = temporary.idOf({conf.tags});
    }
    std::vector<int32_t> finalIds;
    if (!assignFinalIds(temporary, ctx, finalIds)) return false;

    std::vector<std::array<std::vector<uint32_t>, 3>> documentIds(kMaxRestrictionGroups + 1);
    const bool walked = WalkTableTree(root, cancel, [&](const TableNode& node) {
        visitNodeDocuments(node, [&](const tDocumentInfo& document, const TableNode&) {
            if (document.restrictionGroup >= 1) return;
            const int32_t id =
                document.restrictionGroup == 0 ? 0 : finalIdOf(finalIds, document.restrictionGroup);
            editable(document).restrictionGroup = id;
            const int kind = metadataKindIndex(document.kind);
            if (id != 0 && kind >= 0)
                documentIds[static_cast<size_t>(id)][static_cast<size_t>(kind)].push_back(document.docId);
        });
        if (node.restrictionGroup < 0)
            editable(node).restrictionGroup = finalIdOf(finalIds, node.restrictionGroup);
        return true;
    });
    if (!walked) return false;
    for (tConfDef& conf : confs) {
        if (conf.used == 0) continue;
        if (conf.restrictionGroup >= 0) {
            KX_LOG_CRITICAL(nullptr) << "Unexpected restriction group id for conf";
            return false;
        }
        conf.restrictionGroup = finalIdOf(finalIds, conf.restrictionGroup);
    }
    uint64_t bytes = 0;
    for (auto& [key, info] : ctx.pRestrictionGroupInfoMap) {
        if (info.id < 1) continue;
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
