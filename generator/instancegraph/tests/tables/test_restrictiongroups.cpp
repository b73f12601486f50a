#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "TreeFixture.h"
#include "generator/instancegraph/RestrictionGroupTables.h"
#include "generator/instancegraph/TagAndRestrictionGroups.h"
#include "generator/instancegraph/TreeSegments.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxProgressNotifier.h"
#include "kxSystem/testsupport/LogCapture.h"

namespace {

using namespace tq;
using namespace tq::server::instancegraph;
using tabletest::TreeFixture;
using Key = RestrictionGroupKey;

std::vector<uint32_t> entries(const IdMixArray& mix) { return std::vector<uint32_t>(mix.begin(), mix.end()); }
std::vector<std::pair<int32_t, int32_t>> ranges(const IdRangeArray& list) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (const IdRange& r : list) out.emplace_back(r.first, r.last);
    return out;
}
bool logged(const kxtest::LogCapture& log, const std::string& line) {
    return std::find(log.lines().begin(), log.lines().end(), line) != log.lines().end();
}

TEST(RestrictionGroups, KeysLoseCombinationsThatContainAnother) {
    struct Case {
        Key key;
        Key minimised;
    };
    const std::vector<Case> cases = {
        {{1, 3}, {1}}, {{1, 5}, {1}}, {{0, 6}, {0}}, {{3, 5}, {3, 5}}, {{1, 2, 3}, {1, 2}}};
    for (const Case& c : cases) {
        Key out;
        ASSERT_TRUE(SimplifyRestrictionGroupKey(c.key, out));
        EXPECT_EQ(out, c.minimised);
    }
    std::map<Key, int> keys = {{{1, 3}, 0}, {{1, 5}, 0}, {{2}, 0}};
    RestrictionGroupSimplification simplified;
    ASSERT_TRUE(simplifyRestrictionGroupTagCombinations(keys, simplified));
    EXPECT_EQ(simplified, (RestrictionGroupSimplification{{{1, 3}, {1}}, {{1, 5}, {1}}}));

    // 64 incomparable combinations pass, 65 fail.
    kxtest::LogCapture log;
    Key wide;
    for (uint32_t bit = 0; bit < 64; ++bit) wide.insert((1u << (bit % 16)) | (1u << (16 + bit / 16)));
    ASSERT_EQ(wide.size(), 64u);
    Key out;
    EXPECT_TRUE(SimplifyRestrictionGroupKey(wide, out));
    wide.insert(0xF0000000u);
    EXPECT_FALSE(SimplifyRestrictionGroupKey(wide, out));
    EXPECT_TRUE(logged(log, "CRITICAL:Some restricted resources depends on too many disting tag groups"));
}

TEST(RestrictionGroups, NodesDocumentsAndConfigurationsGetFinalIds) {
    TreeFixture tree;
    Part* leaf = tree.part("leaf");
    auto* a = tree.child(tree.root, leaf, "a", 1);
    auto* b = tree.child(tree.root, leaf, "b", 3);
    auto* c = tree.child(tree.root, leaf, "c", 5);
    tree.child(tree.root, leaf, "d", 0);
    (void)a, (void)b, (void)c;
    // Part metadata documents 5, 6, 7 and 9 of one group, referenced out of order and twice.
    std::vector<tDocumentInfo*> docs;
    for (int i = 0; i < 10; ++i)
        docs.push_back(tree.document(DocType_PartMetadata, "md" + std::to_string(i)));
    tree.finish();
    for (int i = 0; i < 10; ++i) docs[static_cast<size_t>(i)]->docId = static_cast<uint32_t>(i);
    Part* rootPart = tree.root->part;
    rootPart->partMetadataDocRefs = tree.refs({docs[9], docs[6], docs[5], docs[7], docs[6]});
    tree.configurations.resize(3);
    tree.configurations[1].confId = 1;
    tree.configurations[1].used = 1;
    tree.configurations[1].tags = 1;
    tree.configurations[2].confId = 2;  // unused: untouched

    TagGroupAndRestrictionGroupCtx ctx;
    kx::kxProgressNotifierCancelSupportOnly cancel;
    ASSERT_TRUE(ComputeTagAndRestrictionGroups(*tree.root, tree.configurations, cancel, ctx));
    // Tag groups: 0 -> 1, then the link tags in walk order.
    EXPECT_EQ(ctx.getTagGroups(), (std::map<uint32_t, uint16_t>{{0, 1}, {1, 2}, {3, 3}, {5, 4}}));
    EXPECT_EQ(a->tagGroup, 2);
    EXPECT_EQ(c->tagGroup, 4);
    // Keys {0} (root, d, documents), {1}, {3}, {5}, {1} again for the configuration: {3} and {5}
    // keep their own groups since resources only reached under them need them.
    EXPECT_EQ(tree.root->restrictionGroup, 1);
    EXPECT_EQ(ctx.pRestrictionGroupInfoMap.size(), 4u);
    EXPECT_EQ(a->restrictionGroup, ctx.pRestrictionGroupInfoMap.at({1}).id);
    EXPECT_EQ(b->restrictionGroup, ctx.pRestrictionGroupInfoMap.at({3}).id);
    EXPECT_EQ(tree.configurations[1].restrictionGroup, a->restrictionGroup);
    EXPECT_EQ(tree.configurations[1].tagGroup, 2);
    EXPECT_EQ(tree.configurations[2].restrictionGroup, 0);
    EXPECT_EQ(docs[5]->restrictionGroup, 1);
    EXPECT_EQ(docs[0]->restrictionGroup, 0);  // referenced by no node
    EXPECT_EQ(entries(ctx.pRestrictionGroupInfoMap.at({0}).partMdDocIds),
              (std::vector<uint32_t>{4, 5u | 0x80000000u, 7, 9}));
}

void preOrder(InstanceTreeNodeInternal* node, std::vector<InstanceTreeNodeInternal*>& out) {
    out.push_back(node);
    for (uint64_t i = 0; i < node->childCount(); ++i) preOrder(node->childAt(i), out);
}

TEST(TreeSegments, PiecesInOrderGiveThePreOrderAndStayFew) {
    // A flat root of many leaves, then a deep chain: neither may give a piece per node.
    TreeFixture tree;
    Part* leaf = tree.part("leaf");
    for (int i = 0; i < 5000; ++i) tree.child(tree.root, leaf, "l" + std::to_string(i), 0);
    InstanceTreeNodeInternal* chain = tree.child(tree.root, tree.part("c"), "chain", 0);
    for (int depth = 0; depth < 200; ++depth) chain = tree.child(chain, leaf, "c", 0);
    tree.finish();
    std::vector<InstanceTreeNodeInternal*> expected;
    preOrder(tree.root, expected);
    kx::kxProgressNotifierCancelSupportOnly cancel;
    for (const size_t target : {size_t(1), size_t(2), size_t(64), size_t(256)}) {
        const std::vector<TreeSegment> segments = SplitTree(*tree.root, target);
        EXPECT_LE(segments.size(), target * 8 + 40) << target;
        EXPECT_GE(segments.size(), std::min<size_t>(target, 2)) << target;
        std::vector<InstanceTreeNodeInternal*> walked;
        for (const TreeSegment& segment : segments) {
            ASSERT_TRUE(WalkSegment(segment, cancel, [&](TableNode& node) {
                walked.push_back(&node);
                return true;
            }));
        }
        EXPECT_EQ(walked, expected) << target;
    }
}

// Everything the groups give a tree: the context's maps, the nodes' groups in pre-order, the
// documents' groups.
struct GroupFacts {
    std::map<uint32_t, uint16_t> tagGroups;
    std::vector<std::tuple<Key, int, std::vector<uint32_t>, std::vector<uint32_t>>> restrictionGroups;
    std::vector<std::pair<int, int>> nodes;
    std::vector<int> documents;
    bool operator==(const GroupFacts& o) const {
        return tagGroups == o.tagGroups && restrictionGroups == o.restrictionGroups && nodes == o.nodes &&
               documents == o.documents;
    }
};

void collectNodes(const InstanceTreeNodeInternal& node, std::vector<std::pair<int, int>>& out) {
    out.emplace_back(node.tagGroup, node.restrictionGroup);
    for (uint64_t i = 0; i < node.childCount(); ++i) collectNodes(*node.childAt(i), out);
}

// A wide tree: parts shared by many subtrees under different tags, their documents reached under
// several combinations, one document beyond the first window.
GroupFacts groupsOfAWideTree(kx::ConcurrentPool* pool) {
    TreeFixture tree;
    std::vector<Part*> parts = {tree.part("p0"), tree.part("p1"), tree.part("p2")};
    Part* leaf = tree.part("leaf");
    std::vector<tDocumentInfo*> docs;
    for (int i = 0; i < 6; ++i) {
        docs.push_back(tree.document(DocType_PartMetadata, "md" + std::to_string(i), i == 4 ? 8u : 0u));
    }
    parts[0]->partMetadataDocRefs = tree.refs({docs[0], docs[1]});
    parts[1]->partMetadataDocRefs = tree.refs({docs[1], docs[2], docs[4]});
    parts[2]->partMetadataDocRefs = tree.refs({docs[3], docs[5]});
    leaf->partMetadataDocRefs = tree.refs({docs[5], docs[0]});
    const uint32_t tags[] = {0, 1, 2, 4, 3, 16};
    for (int i = 0; i < 60; ++i) {
        auto* node =
            tree.child(tree.root, parts[static_cast<size_t>(i % 3)], "t" + std::to_string(i), tags[i % 6]);
        for (int j = 0; j < 3; ++j) tree.child(node, leaf, "l" + std::to_string(j), j == 1 ? 32u : 0u);
    }
    tree.finish();
    docs[1]->docId = 20000;  // ids spread over the window
    docs[2]->docId = 40001;
    docs[3]->docId = 524290;
    TagGroupAndRestrictionGroupCtx ctx;
    kx::kxProgressNotifierCancelSupportOnly cancel;
    GroupFacts facts;
    EXPECT_TRUE(ComputeTagAndRestrictionGroups(*tree.root, tree.configurations, cancel, ctx, pool));
    facts.tagGroups = ctx.getTagGroups();
    for (const auto& [key, info] : ctx.pRestrictionGroupInfoMap) {
        facts.restrictionGroups.emplace_back(key, info.id, entries(info.partMdDocIds),
                                             entries(info.linkMdDocIds));
    }
    collectNodes(*tree.root, facts.nodes);
    for (const tDocumentInfo* d : docs) facts.documents.push_back(d->restrictionGroup);
    return facts;
}

TEST(RestrictionGroups, APoolOfEightGivesTheGroupsOfOneThread) {
    const GroupFacts alone = groupsOfAWideTree(nullptr);
    kx::ConcurrentPool pool(8);
    const GroupFacts pooled = groupsOfAWideTree(&pool);
    EXPECT_EQ(alone.tagGroups, pooled.tagGroups);
    EXPECT_EQ(alone.restrictionGroups, pooled.restrictionGroups);
    EXPECT_EQ(alone.nodes, pooled.nodes);
    EXPECT_EQ(alone.documents, pooled.documents);
    // Tag groups by first visit: the root's, then the first subtree's link and leaf tags.
    EXPECT_EQ(alone.tagGroups.at(0), 1);
    EXPECT_EQ(alone.tagGroups.at(32), 2);
    EXPECT_EQ(alone.tagGroups.at(1), 3);
    EXPECT_EQ(alone.tagGroups.size(), 8u);
    EXPECT_TRUE(std::all_of(alone.documents.begin(), alone.documents.end(), [](int id) { return id >= 1; }));
}

TEST(RestrictionGroups, DocumentReachedUnderTwoTagsTakesTheMinimisedKey) {
    TreeFixture tree;
    Part* shared = tree.part("shared");
    auto* x = tree.child(tree.root, shared, "x", 1);
    auto* y = tree.child(tree.root, shared, "y", 3);
    tDocumentInfo* md = tree.document(DocType_PartMetadata, "md");
    shared->partMetadataDocRefs = tree.refs({md});
    tree.finish();
    TagGroupAndRestrictionGroupCtx ctx;
    kx::kxProgressNotifierCancelSupportOnly cancel;
    ASSERT_TRUE(ComputeTagAndRestrictionGroups(*tree.root, tree.configurations, cancel, ctx));
    // {1, 3} minimises to {1}: the document shares the group of x.
    EXPECT_EQ(md->restrictionGroup, x->restrictionGroup);
    EXPECT_NE(y->restrictionGroup, x->restrictionGroup);
    EXPECT_EQ(ctx.pRestrictionGroupInfoMap.count({1, 3}), 0u);
}

TEST(RestrictionGroups, DocumentIdsBeyondTheFirstWindowTakeASecondPass) {
    TreeFixture tree;
    Part* leaf = tree.part("leaf");
    tree.child(tree.root, leaf, "a", 1);
    tDocumentInfo* near = tree.document(DocType_PartMetadata, "near");
    tDocumentInfo* far = tree.document(DocType_PartMetadata, "far");
    leaf->partMetadataDocRefs = tree.refs({near, far});
    tree.finish();
    near->docId = 3;
    far->docId = 524289;
    TagGroupAndRestrictionGroupCtx ctx;
    kx::kxProgressNotifierCancelSupportOnly cancel;
    ASSERT_TRUE(ComputeTagAndRestrictionGroups(*tree.root, tree.configurations, cancel, ctx));
    const int16_t group = ctx.pRestrictionGroupInfoMap.at({1}).id;
    EXPECT_EQ(near->restrictionGroup, group);
    EXPECT_EQ(far->restrictionGroup, group);
    EXPECT_EQ(entries(ctx.pRestrictionGroupInfoMap.at({1}).partMdDocIds),
              (std::vector<uint32_t>{2, 3, 524289}));
}

// The first window reaches no document: the second still numbers the one beyond it.
TEST(RestrictionGroups, AWindowThatReachesNoDocumentIsPassedOver) {
    TreeFixture tree;
    Part* leaf = tree.part("leaf");
    tree.child(tree.root, leaf, "a", 1);
    tDocumentInfo* far = tree.document(DocType_PartMetadata, "far");
    leaf->partMetadataDocRefs = tree.refs({far});
    tree.finish();
    far->docId = 524290;
    TagGroupAndRestrictionGroupCtx ctx;
    kx::kxProgressNotifierCancelSupportOnly cancel;
    ASSERT_TRUE(ComputeTagAndRestrictionGroups(*tree.root, tree.configurations, cancel, ctx));
    const int16_t group = ctx.pRestrictionGroupInfoMap.at({1}).id;
    EXPECT_GT(group, 0);
    EXPECT_EQ(far->restrictionGroup, group);
    // The mix array: the count, then the ids.
    EXPECT_EQ(entries(ctx.pRestrictionGroupInfoMap.at({1}).partMdDocIds), (std::vector<uint32_t>{1, 524290}));
}

TEST(RestrictionGroups, TagGroupLimit) {
    kxtest::LogCapture log;
    for (const uint32_t links : {2047u, 2048u}) {
        TreeFixture tree;
        Part* leaf = tree.part("leaf");
        for (uint32_t i = 1; i <= links; ++i) tree.child(tree.root, leaf, "l" + std::to_string(i), i);
        tree.finish();
        TagGroupAndRestrictionGroupCtx ctx;
        kx::kxProgressNotifierCancelSupportOnly cancel;
        const bool done = ComputeTagAndRestrictionGroups(*tree.root, tree.configurations, cancel, ctx);
        EXPECT_EQ(done, links == 2047u) << links;
        EXPECT_EQ(cancel.shouldCancel(), links == 2048u);
    }
    EXPECT_TRUE(logged(log, "CRITICAL:Too many distinct tag groups (>2048)"));
    EXPECT_TRUE(
        logged(log, "CRITICAL:Cancel generation : got an error in pre func during instance tree traversal"));
}

// A binary tree of 15 levels where the left link of level i carries bit i: its leaves reach all
// 32768 combinations of 15 bits, less the all-bits one when dropLast.
void buildCombinations(TreeFixture& tree, bool dropLast) {
    Part* inner = tree.part("inner");
    Part* leaf = tree.part("leaf");
    std::vector<InstanceTreeNodeInternal*> level = {tree.root};
    for (uint32_t bit = 0; bit < 15; ++bit) {
        std::vector<InstanceTreeNodeInternal*> next;
        for (size_t i = 0; i < level.size(); ++i) {
            Part* p = bit == 14 ? leaf : inner;
            const bool allBits = dropLast && bit == 14 && level[i]->tags == 0x3FFFu;
            if (!allBits) next.push_back(tree.child(level[i], p, "t" + std::to_string(bit), 1u << bit));
            next.push_back(tree.child(level[i], p, "n" + std::to_string(bit), 0));
        }
        level.swap(next);
    }
    tree.finish();
}

TEST(RestrictionGroups, RestrictionGroupLimit) {
    kxtest::LogCapture log;
    for (const bool dropLast : {true, false}) {
        TreeFixture tree;
        buildCombinations(tree, dropLast);
        TagGroupAndRestrictionGroupCtx ctx;
        kx::kxProgressNotifierCancelSupportOnly cancel;
        const bool done = ComputeTagAndRestrictionGroups(*tree.root, tree.configurations, cancel, ctx);
        EXPECT_EQ(done, dropLast);
        EXPECT_EQ(ctx.pRestrictionGroupInfoMap.size(), dropLast ? 32767u : 32768u);
    }
    EXPECT_TRUE(logged(log, "CRITICAL:too many tag group restriction combination"));
}

TEST(RestrictionGroups, CancellationStopsTheComputation) {
    TreeFixture tree;
    tree.child(tree.root, tree.part("leaf"), "a", 1);
    tree.finish();
    TagGroupAndRestrictionGroupCtx ctx;
    kx::kxProgressNotifierCancelSupportOnly cancel;
    cancel.cancel();
    EXPECT_FALSE(ComputeTagAndRestrictionGroups(*tree.root, tree.configurations, cancel, ctx));
}

// Compact tree: root -> leaves with the given (tags, geometry id).
struct CompactTree {
    std::vector<InstanceTreeNode> children;
    InstanceTreeNode root;
    CompactTree(const std::vector<std::pair<uint32_t, uint32_t>>& leaves) : children(leaves.size()) {
        root.instanceId = static_cast<uint32_t>(leaves.size()) + 1;
        root.children = children.data();
        root.childCount = static_cast<uint32_t>(leaves.size());
        for (size_t i = 0; i < leaves.size(); ++i) {
            children[i].parent = &root;
            children[i].instanceId = static_cast<uint32_t>(i + 1);
            children[i].tags = leaves[i].first;
            children[i].geometryInstanceId = leaves[i].second;
        }
    }
};

TEST(RestrictionGroupTables, GeometryUnderTwoUnrelatedTagsGetsANewGroup) {
    // Two instances of one geometric part under the extra tags 1 and 2, no document: the source
    // model's key {1, 2} was never created by the graph generation.
    CompactTree tree({{1, 1}, {2, 2}});
    kx::MemoryAndCpuWatcher watcher;
    kx::kxVariant::kxVariantMapImpl statistics;
    GenerationCache cache(watcher, statistics);
    tSourceModelInfo model;
    model.buildId = 1;
    uint32_t materials[2] = {1, 2};
    model.materialBuildIds = materials;
    model.materialCount = 2;
    cache.sourceModels = {&model};
    cache.sourceModelCount = 1;
    cache.geometrySourceModels = {0, 1, 1};
    TagGroupAndRestrictionGroupCtx ctx;
    ctx.pRestrictionGroupInfoMap[{1}].id = 2;
    ctx.pRestrictionGroupInfoMap[{2}].id = 3;
    kx::kxProgressNotifierCancelSupportOnly cancel;
    ASSERT_TRUE(computeRestrictionGroupTables(tree.root, {nullptr, &model}, cache, cancel, ctx));
    const RestrictionGroupInfo& both = ctx.pRestrictionGroupInfoMap.at({1, 2});
    EXPECT_EQ(both.id, 4);
    EXPECT_EQ(ranges(both.sourceModelBuildIds), (std::vector<std::pair<int32_t, int32_t>>{{1, 1}}));
    EXPECT_EQ(ranges(both.materialBuildIds), (std::vector<std::pair<int32_t, int32_t>>{{1, 2}}));
    EXPECT_EQ(model.restrictionGroup, 4);
    EXPECT_EQ(ranges(ctx.pRestrictionGroupInfoMap.at({1}).geometryBuildIds),
              (std::vector<std::pair<int32_t, int32_t>>{{1, 1}}));
    EXPECT_EQ(ranges(ctx.pRestrictionGroupInfoMap.at({2}).partInstanceLeafIds),
              (std::vector<std::pair<int32_t, int32_t>>{{2, 2}}));
    EXPECT_EQ(ranges(ctx.pRestrictionGroupInfoMap.at({0}).partInstanceNodeIds),
              (std::vector<std::pair<int32_t, int32_t>>{{3, 3}}));
}

TEST(RestrictionGroupTables, SimplifiedKeysMergeTheirRanges) {
    // Geometry 1 under {1, 3}, geometry 2 under {1, 5}, geometry 3 under {1}: one group {1} with [1, 3].
    CompactTree tree({{1, 1}, {3, 1}, {1, 2}, {5, 2}, {1, 3}});
    kx::MemoryAndCpuWatcher watcher;
    kx::kxVariant::kxVariantMapImpl statistics;
    GenerationCache cache(watcher, statistics);
    cache.geometrySourceModels = {0, 0, 0, 0};
    TagGroupAndRestrictionGroupCtx ctx;
    ctx.pRestrictionGroupInfoMap[{1}].id = 2;
    ctx.pRestrictionGroupInfoMap[{3}].id = 3;
    ctx.pRestrictionGroupInfoMap[{5}].id = 4;
    kx::kxProgressNotifierCancelSupportOnly cancel;
    ASSERT_TRUE(computeRestrictionGroupTables(tree.root, {}, cache, cancel, ctx));
    EXPECT_EQ(ranges(ctx.pRestrictionGroupInfoMap.at({1}).geometryBuildIds),
              (std::vector<std::pair<int32_t, int32_t>>{{1, 3}}));
    EXPECT_EQ(ctx.pRestrictionGroupInfoMap.count({1, 3}), 0u);
    EXPECT_EQ(ctx.pRestrictionGroupInfoMap.size(), 4u);

    cancel.cancel();
    EXPECT_FALSE(computeRestrictionGroupTables(tree.root, {}, cache, cancel, ctx));
}

TEST(RestrictionGroupTables, AppendRanges) {
    IdRangeArray list;
    bool stored = true;
    EXPECT_FALSE(appendIdRange(list, {1, 3}, stored));
    EXPECT_TRUE(appendIdRange(list, {4, 6}, stored));
    EXPECT_FALSE(appendIdRange(list, {9, 9}, stored));
    const IdRange run[] = {{10, 12}, {20, 21}};
    ASSERT_TRUE(appendIdRanges(list, run, run + 2));
    EXPECT_EQ(ranges(list), (std::vector<std::pair<int32_t, int32_t>>{{1, 6}, {9, 12}, {20, 21}}));
}

}  // namespace
