/*
 * Groups resource ids by the set of tags under which the instance tree reaches them. The tree is
 * walked once per window of ids, and each walk yields (id, tags) pairs that are sorted and turned
 * into keys of a local map. That map is then simplified, merged into the context's groups, and
 * used to stamp each built source model with its group id. Range lists stay sorted because ids are
 * appended in ascending order, both inside a window and from one window to the next. The context
 * is not touched until the walks and the simplification have succeeded.
 */
#include "generator/instancegraph/RestrictionGroupTables.h"

#include <algorithm>
#include <map>
#include <utility>

#include "generator/instancegraph/TagAndRestrictionGroups.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"

namespace tq::server::instancegraph {

namespace {

// Number of ids per kind that one walk gathers: the first takes 0 to 524287, and id 524288 waits
// for the second.
constexpr uint32_t kWindow = 524288;
// Group ids are stored as int16_t, whose largest value this is.
constexpr size_t kMaxRestrictionGroups = 32767;

// The values index the arrays of Gathering, so KindCount must stay last. In listOf, LeafInstance
// is served by the default branch, so a new kind needs its own case there.
enum ResourceKind { SourceModel = 0, Geometry, Material, NodeInstance, LeafInstance, KindCount };

using GroupMap = TagGroupAndRestrictionGroupCtx::RestrictionGroupInfoMap;

IdRangeArray& listOf(RestrictionGroupInfo& info, int kind) {
    switch (kind) {
        case SourceModel:
            return info.sourceModelBuildIds;
        case Geometry:
            return info.geometryBuildIds;
        case Material:
            return info.materialBuildIds;
        case NodeInstance:
            return info.partInstanceNodeIds;
        default:
            return info.partInstanceLeafIds;
    }
}

// The (id, tags) pairs met in the current window, per kind; grouped by id after the walk.
struct Gathering {
    // The window is half-open, [lo, hi).
    uint64_t lo = 0;
    uint64_t hi = kWindow;
    // finished lasts across walks, while beyond is reset before each one and tells that a kind
    // still has ids at or above hi.
    bool finished[KindCount] = {};
    bool beyond[KindCount] = {};
    std::vector<std::pair<uint32_t, uint32_t>> records[KindCount];

    void record(int kind, uint64_t id, uint32_t tags) {
        // Ids below lo were already grouped by an earlier walk.
        if (finished[kind] || id < lo) return;
        if (id >= hi) {
            beyond[kind] = true;
            return;
        }
        records[kind].emplace_back(static_cast<uint32_t>(id), tags);
    }
};

bool visitTree(InstanceTreeNode& root, kx::kxCancelInterface& cancel,
               const std::vector<tSourceModelInfo*>& models, const GenerationCache& cache,
               Gathering& gathering) {
    // An explicit stack keeps deep trees from exhausting the call stack.
    std::vector<std::pair<InstanceTreeNode*, uint32_t>> stack;  // node, next child
    const auto visit = [&](const InstanceTreeNode& node) {
        gathering.record(node.childCount > 0 ? NodeInstance : LeafInstance, node.instanceId, node.tags);
        const uint32_t g = node.geometryInstanceId;
        if (g == 0) return;
        gathering.record(Geometry, g, node.tags);
        const int32_t s = g < cache.geometrySourceModels.size() ? cache.geometrySourceModels[g] : 0;
        if (s <= 0) return;  // no source model took part in the build
        gathering.record(SourceModel, static_cast<uint64_t>(s), node.tags);
        // Leaving early once materials are finished saves the loop over them in later walks.
        if (gathering.finished[Material] || static_cast<size_t>(s) >= models.size() ||
            models[static_cast<size_t>(s)] == nullptr) {
            return;
        }
        const tSourceModelInfo& model = *models[static_cast<size_t>(s)];
        for (uint32_t m = 0; m < model.materialCount; ++m) {
            gathering.record(Material, model.materialBuildIds[m], node.tags);
        }
    };
    visit(root);
    stack.emplace_back(&root, 0);
    while (!stack.empty()) {
        auto& [node, next] = stack.back();
        if (next == node->childCount) {
            stack.pop_back();
            continue;
        }
        if (cancel.shouldCancel()) return false;
        // node and next refer into the top stack entry, so they must be used before emplace_back,
        // which may reallocate the stack.
        InstanceTreeNode* child = &node->children[next++];
        visit(*child);
        stack.emplace_back(child, 0);
    }
    return true;
}

// The union of two normalised lists, into target.
bool unite(IdRangeArray& target, IdRangeArray& other) {
    // The contents of other are used up when it is swapped into an empty target, so callers must
    // not rely on it afterwards.
    if (other.empty()) return true;
    if (target.empty()) {
        std::swap(target, other);
        return true;
    }
    IdRangeArray merged;
    const IdRange* a = target.begin();
    const IdRange* b = other.begin();
    bool stored = true;
    // Taking the range with the lower first keeps the order appendIdRange needs: {1-3, 8-9} and
    // {4-5} become {1-5, 8-9}.
    while (a != target.end() && b != other.end()) {
        const IdRange& next = a->first <= b->first ? *a++ : *b++;
        appendIdRange(merged, next, stored);
        if (!stored) return false;
    }
    // At most one list has ranges left here, and its first may still join the last merged range.
    if (!appendIdRanges(merged, a, target.end()) || !appendIdRanges(merged, b, other.end())) return false;
    std::swap(target, merged);
    return true;
}

}  // namespace

bool appendIdRange(IdRangeArray& list, const IdRange& range, bool& stored) {
    stored = true;
    // Overlapping and adjacent ranges merge: after 1-5, a range starting at 6 joins and one
    // starting at 7 does not. The 64-bit difference cannot overflow, and max keeps 1-10 whole when
    // 3-4 follows.
    if (!list.empty() && static_cast<int64_t>(range.first) - list.back().last <= 1) {
        list.back().last = std::max(list.back().last, range.last);
        return true;
    }
    // The return value false only means that nothing was merged; failure to grow is reported
    // through stored.
    stored = list.push_back(range);
    return false;
}

bool appendIdRanges(IdRangeArray& list, const IdRange* begin, const IdRange* end) {
    bool stored = true;
    for (; begin != end; ++begin) {
        appendIdRange(list, *begin, stored);
        if (!stored) return false;
    }
    return true;
}

bool computeRestrictionGroupTables(InstanceTreeNode& root,
                                   const std::vector<tSourceModelInfo*>& sourceModelsByBuildId,
                                   GenerationCache& cache, kx::kxCancelInterface& cancel,
                                   TagGroupAndRestrictionGroupCtx& ctx) {
    GroupMap local;
    Gathering gathering;
    for (;;) {
        for (int kind = 0; kind < KindCount; ++kind) {
            gathering.records[kind].clear();
            gathering.beyond[kind] = false;
        }
        if (!visitTree(root, cancel, sourceModelsByBuildId, cache, gathering)) return false;
        bool pending = false;
        for (int kind = 0; kind < KindCount; ++kind) {
            // Kinds finish independently, and the walks go on until the one with the highest ids
            // is done.
            if (!gathering.beyond[kind]) gathering.finished[kind] = true;
            pending = pending || !gathering.finished[kind];
            auto& records = gathering.records[kind];
            // Sorting brings all pairs of an id together: (7,2), (5,1), (7,3) gives id 5 the key
            // of tag value 1 and id 7 the key of 2 and 3.
            std::sort(records.begin(), records.end());
            for (size_t i = 0; i < records.size();) {
                const uint32_t id = records[i].first;
                RestrictionGroupKey key;
                for (; i < records.size() && records[i].first == id; ++i) key.insert(records[i].second);
                if (!addIdRange(listOf(local[key], kind), static_cast<int32_t>(id),
                                static_cast<int32_t>(id))) {
                    return false;
                }
            }
        }
        if (!pending) break;
        gathering.lo += kWindow;
        gathering.hi += kWindow;
    }

    const int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    RestrictionGroupSimplification simplified;
    if (!simplifyRestrictionGroupTagCombinations(local, simplified)) return false;
    const size_t before = local.size();
    for (const auto& [oldKey, newKey] : simplified) {
        const auto old = local.find(oldKey);
        if (old == local.end()) {
            KX_LOG_CRITICAL(nullptr) << "Missing entry in pRestrictionGroupInfoMap";
            return false;
        }
        // A new key that local lacks is created with empty lists, which unite fills by swapping.
        RestrictionGroupInfo& target = local[newKey];
        for (int kind = 0; kind < KindCount; ++kind) {
            if (!unite(listOf(target, kind), listOf(old->second, kind))) return false;
        }
        local.erase(old);
    }
    KX_LOG_DEBUG(nullptr) << "Restriction group simplification remove "
                          << static_cast<int64_t>(before) - static_cast<int64_t>(local.size())
                          << " tag combinations in "
                          << kx::kxStringUtils::humanizeDuration(kx::kxSystemUtils::GetTimeBaseMs() - start,
                                                                 1, false);

    GroupMap& groups = ctx.pRestrictionGroupInfoMap;
    while (!local.empty()) {
        auto first = local.begin();
        // try_emplace leaves an existing group and its id as they are; id 0 marks one that has not
        // been numbered.
        RestrictionGroupInfo& published = groups.try_emplace(first->first).first->second;
        if (published.id == 0) {
            // A key no node, document or configuration has on its own: a new group.
            if (groups.size() > kMaxRestrictionGroups) {
                KX_LOG_CRITICAL(nullptr) << "too many tag group restriction combination";
                return false;
            }
            // The size already counts the new entry, so with five groups before it the new one
            // gets id 6. The limit is tested first so that the cast cannot wrap.
            published.id = static_cast<int16_t>(groups.size());
        }
        // Swapping avoids copying the lists; whatever the group held before goes away with the
        // local entry.
        for (int kind = 0; kind < KindCount; ++kind)
            std::swap(listOf(published, kind), listOf(first->second, kind));
        local.erase(first);
    }
    if (groups.size() > kMaxRestrictionGroups) {
        KX_LOG_CRITICAL(nullptr) << "too many tag group restriction combination";
        return false;
    }
    // Indexed by build id, with 0 for a model that no group lists.
    std::vector<int16_t> modelGroups(static_cast<size_t>(cache.sourceModelCount) + 1, 0);
    for (const auto& [key, info] : groups) {
        for (const IdRange& range : info.sourceModelBuildIds) {
            // The 64-bit counter lets the loop end even if a range reaches the largest 32-bit id.
            for (int64_t id = std::max(range.first, 0);
                 id <= range.last && static_cast<size_t>(id) < modelGroups.size(); ++id) {
                modelGroups[static_cast<size_t>(id)] = info.id;
            }
        }
    }
    for (tSourceModelInfo* model : cache.sourceModels) {
        // Models without a positive build id keep the restrictionGroup they had.
        if (model == nullptr || model->buildId <= 0) continue;
        model->restrictionGroup = static_cast<size_t>(model->buildId) < modelGroups.size()
                                      ? modelGroups[static_cast<size_t>(model->buildId)]
                                      : 0;
    }
    return true;
}

}  // namespace tq::server::instancegraph
