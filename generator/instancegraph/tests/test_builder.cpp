#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "InstanceGraphTestSupport.h"
#include "generator/instancegraph/InstancingContext.h"
#include "kxSystem/testsupport/LogCapture.h"

namespace {

using namespace instancegraphtest;

bool hasLine(const std::vector<std::string>& lines, const std::string& text) {
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

TEST(Builder, IdsOfARootWithOneLeaf) {
    GraphSetup setup;
    Part* root = setup.part("R");
    Part* leaf = setup.part("L", true);
    setup.links(root, {{"l", leaf}});
    ASSERT_TRUE(setup.run());
    const GenerationCacheCounters& ranges = setup.generation->counters;
    EXPECT_EQ(ranges.firstLeafInstanceId, 1u);
    EXPECT_EQ(ranges.lastLeafInstanceId, 1u);
    EXPECT_EQ(ranges.firstNodeInstanceId, 2u);
    EXPECT_EQ(ranges.lastNodeInstanceId, 2u);
    EXPECT_EQ(ranges.firstPartId, 3u);
    EXPECT_EQ(ranges.lastPartId, 4u);
    EXPECT_EQ(root->id->partId, 3u);
    EXPECT_EQ(leaf->id->partId, 4u);
    EXPECT_EQ(ranges.firstLinkId, 5u);
    EXPECT_EQ(ranges.lastLinkId, 6u);
    EXPECT_EQ(setup.linkId("l")->linkId, 6u);
    EXPECT_EQ(ranges.firstInstanceClassId, 7u);
    EXPECT_EQ(ranges.lastInstanceClassId, 8u);
    for (size_t kind = 0; kind < tq::DocType_Count; ++kind) {
        EXPECT_EQ(ranges.firstDocId[kind], 0u);
        EXPECT_EQ(ranges.lastDocId[kind], 0u);
    }

    // The compact tree.
    InstanceTreeNode* compactRoot = setup.generation->instanceTreeRoot;
    ASSERT_NE(compactRoot, nullptr);
    EXPECT_EQ(compactRoot->childCount, 1u);
    EXPECT_EQ(compactRoot->linkId, 5u);
    EXPECT_EQ(compactRoot->instanceId, 2u);
    EXPECT_EQ(compactRoot->partId, 3u);
    EXPECT_EQ(compactRoot->parent, nullptr);
    EXPECT_EQ(compactRoot->partClassId, 8u);  // inner classes after leaf classes
    EXPECT_EQ(compactRoot->linkTransformationId, 1u);
    const InstanceTreeNode& compactLeaf = compactRoot->children[0];
    EXPECT_EQ(compactLeaf.childCount, 0u);
    EXPECT_EQ(compactLeaf.children, nullptr);
    EXPECT_EQ(compactLeaf.parent, compactRoot);
    EXPECT_EQ(compactLeaf.instanceId, 1u);
    EXPECT_EQ(compactLeaf.linkId, 6u);
    EXPECT_EQ(compactLeaf.partClassId, 7u);
    EXPECT_EQ(compactLeaf.geometryInstanceId, 0x1000000u);

    // The identity always has id 1 and a row.
    const std::string dump = setup.dumpText();
    EXPECT_NE(dump.find("CREATE TABLE \"Metadata\".\"XForms\" (\"xformid\" integer, \"xform\" bytea);"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("1\t\\\\x00\n"), std::string::npos) << dump;
    EXPECT_EQ(setup.statistics.findPath("product structure.xforms", '.')->toInteger(), 1);
    EXPECT_EQ(setup.statistics.findPath("product structure.instances.missing", '.')->toInteger(), 0);
    EXPECT_EQ(setup.errors(), std::vector<std::string>());
    EXPECT_EQ(setup.infos(), std::vector<std::string>());
}

TEST(Builder, RefusesARootThatIsMissingOrHasNoChild) {
    kxtest::LogCapture log;
    {
        GraphSetup setup;
        EXPECT_FALSE(setup.run());
        EXPECT_TRUE(
            hasLine(log.lines(), "CRITICAL:generateGraph input part is null, fail to retrieve document 'R'"));
    }
    {
        GraphSetup setup;
        setup.part("R");
        EXPECT_FALSE(setup.run());
        EXPECT_TRUE(hasLine(log.lines(), "CRITICAL:root part should have at least one child"));
    }
    {
        // No child could be made: the tree is the root alone, without geometry.
        GraphSetup setup;
        setup.links(setup.part("R"), {{"m", setup.missingPart("M")}});
        EXPECT_FALSE(setup.run());
        EXPECT_TRUE(hasLine(log.lines(), "CRITICAL:No geometry were declared"));
        // The id generation refuses such a tree on its own.
        InstanceTreeNodeInternal lone;
        lone.part = setup.instantiation->rootPart;
        EXPECT_FALSE(setup.builder->generateIds(lone));
        EXPECT_TRUE(hasLine(log.lines(), "CRITICAL:Root node should have at least one child"));
    }
}

TEST(Builder, AWorkerCountBelowOneStillGivesOneWorker) {
    for (int workers : {0, -3}) {
        GraphSetup setup(workers);
        setup.links(setup.part("R"), {{"l", setup.part("L", true)}});
        EXPECT_TRUE(setup.run()) << workers;
    }
}

// Root R with: a cycle R/a/A/b/B/a2/A, a link id used twice, a link to a part never retrieved and one
// without part, a chain of 101 levels, a leaf outside the strict model box; A also holds the leaf
// twice (once where the root holds it, once moved).
struct Fixture {
    explicit Fixture(int workers) : setup(workers) {
        tq::server::BuildParameters& parameters = setup.parser.buildParameters;
        parameters.strictModelAabbLimit = true;
        const float box[6] = {-1000, -1000, -1000, 1000, 1000, 1000};
        std::copy(box, box + 6, parameters.modelAabbLimit);
        Part* root = setup.part("R");
        Part* a = setup.part("A");
        Part* b = setup.part("B");
        leaf = setup.part("L1", true);
        Part* far = setup.part("F", true);
        setup.links(a, {{"b", b}, {"l1", leaf}, {"l2", leaf, translated(5, 0, 0)}});
        setup.links(b, {{"a2", a}});
        std::vector<Part*> chain;
        for (int i = 1; i <= 101; ++i) chain.push_back(setup.part("C" + std::to_string(i), i == 101));
        for (int i = 0; i < 100; ++i) setup.links(chain[i], {{"c", chain[i + 1]}});
        setup.links(root, {{"a", a},
                           {"dup", leaf},
                           {"dup", leaf},
                           {"m", setup.missingPart("M")},
                           {"n", nullptr},
                           {"chain", chain[0]},
                           {"far", far, translated(2000, 0, 0)}});
    }
    GraphSetup setup;
    Part* leaf = nullptr;
};

std::string chainPath(int levels) {
    std::string path = "R/chain/C1";
    for (int i = 2; i <= levels; ++i) path += "/c/C" + std::to_string(i);
    return path;
}

TEST(Builder, FixtureGivesTheListedRowsAndFlags) {
    Fixture fixture(1);
    ASSERT_TRUE(fixture.setup.run());
    std::vector<std::string> rows = fixture.setup.errors();
    std::sort(rows.begin(), rows.end());
    auto row = [](const std::string& docid, const std::string& path, const std::string& info) {
        return "\"" + docid + "\",\"" + path + "\",\"" + info + "\"";
    };
    std::vector<std::string> expected = {
        row("A", "R/a/A/b/B/a2/A", "Ignored due to instancing loop"),
        row("B", "R/a/A/b/B", "following sub parts were malformed 'A'"),
        row("L1", "R/dup/L1", "linkid 'dup' was already used under this parent"),
        row("F", "R/far/F", "Ignored, xform translation lies outside of modelaabblimit"),
        row("R", "R", "following sub parts were missing 'NULL','M'"),
        row("R", "R", "following sub parts were malformed 'F','L1'"),
        row("C101", chainPath(101), "Instancing path is too deep"),
        row("C100", chainPath(100), "following sub parts were malformed 'C101'"),
    };
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected);
    EXPECT_EQ(fixture.setup.infos(), std::vector<std::string>());

    // Children by link id: "a", "dup", "chain" (shorter ids first).
    const InstanceTreeNode* root = fixture.setup.generation->instanceTreeRoot;
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->flags,
              InstanceTreeNodeInternal::kMissingSubParts | InstanceTreeNodeInternal::kMalformedSubParts);
    ASSERT_EQ(root->childCount, 3u);
    const InstanceTreeNode& a = root->children[0];
    const InstanceTreeNode& dup = root->children[1];
    const InstanceTreeNode& chain = root->children[2];
    EXPECT_EQ(a.linkId, fixture.setup.linkId("a")->linkId);
    EXPECT_EQ(dup.linkId, fixture.setup.linkId("dup")->linkId);
    EXPECT_EQ(chain.linkId, fixture.setup.linkId("chain")->linkId);
    ASSERT_EQ(a.childCount, 3u);  // "b", "l1", "l2"
    const InstanceTreeNode& b = a.children[0];
    EXPECT_EQ(b.flags, InstanceTreeNodeInternal::kCutSubParts | InstanceTreeNodeInternal::kMalformedSubParts);
    EXPECT_EQ(b.childCount, 0u);
    EXPECT_EQ(a.flags, 0u);

    // 100 levels below the root are kept, the 101st is cut.
    const InstanceTreeNode* level = &chain;
    for (int depth = 1; depth < 100; ++depth) {
        ASSERT_EQ(level->childCount, 1u) << depth;
        level = level->children;
    }
    EXPECT_EQ(level->childCount, 0u);
    EXPECT_EQ(level->flags,
              InstanceTreeNodeInternal::kCutSubParts | InstanceTreeNodeInternal::kMalformedSubParts);

    // The leaf at the root and under A at the identity share one geometry instance; moved, another.
    EXPECT_EQ(dup.geometryInstanceId, a.children[1].geometryInstanceId);
    EXPECT_NE(dup.geometryInstanceId, a.children[2].geometryInstanceId);
    EXPECT_EQ(dup.partClassId, a.children[1].partClassId);
    EXPECT_EQ(fixture.leaf->sourceModel->geometryInstanceCount, 2u);

    kx::kxVariant::kxVariantMapImpl& statistics = fixture.setup.statistics;
    EXPECT_EQ(statistics.findPath("product structure.instances.missing", '.')->toInteger(), 2);
    EXPECT_EQ(statistics.findPath("product structure.docs.structure.missing", '.')->toInteger(), 1);
}

// Everything the tree says about an instance, with its geometry instance by its content (the ids of
// geometry instances depend on the order the workers meet them).
using NodeFacts = std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint16_t, std::vector<float>>;

void collect(const InstanceTreeNode& node, const std::vector<tSourceModelInfo*>& models,
             std::vector<NodeFacts>& out) {
    std::vector<float> geometry;
    if (node.geometryInstanceId != 0) {
        for (const tSourceModelInfo* model : models) {
            for (uint32_t i = 0; i < model->geometryInstanceCount; ++i) {
                const GeometryInstanceInfo& record = model->geometryInstances[i];
                if (record.geometryInstanceId == node.geometryInstanceId) {
                    geometry.assign(record.translation, record.translation + 3);
                    geometry.insert(geometry.end(), record.matrix, record.matrix + 9);
                    geometry.push_back(record.transformationType);
                }
            }
        }
        EXPECT_FALSE(geometry.empty());
    }
    out.emplace_back(node.partId, node.linkId, node.instanceId, node.partClassId,
                     node.linkTransformationId != 0, node.flags, geometry);
    for (uint32_t i = 0; i < node.childCount; ++i) collect(node.children[i], models, out);
}

TEST(Builder, OneAndEightWorkersGiveTheSameGraph) {
    std::vector<std::vector<NodeFacts>> graphs;
    std::vector<std::vector<std::string>> reports;
    for (int workers : {1, 8, 8}) {
        Fixture fixture(workers);
        ASSERT_TRUE(fixture.setup.run()) << workers;
        std::vector<NodeFacts> facts;
        collect(*fixture.setup.generation->instanceTreeRoot, fixture.setup.generation->sourceModels, facts);
        graphs.push_back(facts);
        std::vector<std::string> rows = fixture.setup.errors();
        std::sort(rows.begin(), rows.end());
        reports.push_back(rows);
    }
    EXPECT_EQ(graphs[0], graphs[1]);
    EXPECT_EQ(graphs[0], graphs[2]);
    EXPECT_EQ(reports[0], reports[1]);
    EXPECT_EQ(reports[0], reports[2]);
}

// Root R over 24 assemblies of 160 leaf links each (more than one run of leaf links) to six parts,
// the last two sharing a source model. Each instance lies near a nominal world position: assembly a
// at x = 100 (a % 8), shifted by 2e-4 (a / 8); link k of part k % 6 at x = 5 ((k / 6) % 10), y =
// 3 (k % 6), shifted by 1.5e-4 (k / 60). The shifts stay within the tolerance (1e-3) and the
// nominal positions lie far apart, so whatever the order the instances come in, the classes of a
// part and the geometry instances of a source model are its nominal positions.
struct SharedLeaves {
    static constexpr int kAssemblies = 24;
    static constexpr int kLinks = 160;
    static constexpr int kParts = 6;

    explicit SharedLeaves(int workers) : setup(workers) {
        tSourceModelInfo* shared = setup.newSourceModel("shared=");
        for (int p = 0; p < kParts; ++p) {
            leaves.push_back(setup.part("P" + std::to_string(p), true, p >= 4 ? shared : nullptr));
        }
        std::vector<LinkSpec> assemblies;
        for (int a = 0; a < kAssemblies; ++a) {
            Part* assembly = setup.part("A" + std::to_string(a));
            std::vector<LinkSpec> links;
            for (int k = 0; k < kLinks; ++k) {
                links.push_back(
                    {"l" + std::to_string(k), leaves[static_cast<size_t>(k % kParts)],
                     translated(5.0 * ((k / kParts) % 10) + 1.5e-4 * (k / 60), 3.0 * (k % kParts), 0)});
            }
            setup.links(assembly, links);
            assemblies.push_back(
                {"a" + std::to_string(a), assembly, translated(100.0 * (a % 8) + 2e-4 * (a / 8), 0, 0)});
        }
        setup.links(setup.part("R"), assemblies);
    }

    // The nominal position of leaf link k under assembly a, with its part.
    static std::tuple<int, int, int> nominal(int a, int k) { return {k % kParts, a % 8, (k / kParts) % 10}; }

    GraphSetup setup;
    std::vector<Part*> leaves;
};

TEST(Builder, SharedLeavesWithinTheToleranceGiveOneGraphForAnyWorkerCount) {
    std::vector<std::vector<NodeFacts>> graphs;
    std::vector<std::vector<size_t>> geometryGroups;
    std::vector<std::vector<int64_t>> useStatistics;
    for (int workers : {1, 2, 8, 8}) {
        SharedLeaves fixture(workers);
        ASSERT_TRUE(fixture.setup.run()) << workers;
        const InstanceTreeNode& root = *fixture.setup.generation->instanceTreeRoot;
        ASSERT_EQ(root.childCount, uint32_t(SharedLeaves::kAssemblies));

        // The reference: leaves share a class exactly when they share part and nominal position, and
        // so a geometry instance (parts 4 and 5 share their model, not their positions).
        std::map<uint32_t, int> assemblyOf;
        std::map<uint32_t, int> linkOf;
        for (int c = 0; c < SharedLeaves::kAssemblies; ++c) {
            assemblyOf[fixture.setup.linkId("a" + std::to_string(c))->linkId] = c;
        }
        for (int c = 0; c < SharedLeaves::kLinks; ++c) {
            linkOf[fixture.setup.linkId("l" + std::to_string(c))->linkId] = c;
        }
        std::map<std::tuple<int, int, int>, std::pair<uint32_t, uint32_t>> idsOf;
        std::set<uint32_t> classes;
        std::set<uint32_t> geometries;
        for (uint32_t i = 0; i < root.childCount; ++i) {
            const InstanceTreeNode& assembly = root.children[i];
            ASSERT_EQ(assemblyOf.count(assembly.linkId), 1u);
            const int a = assemblyOf[assembly.linkId];
            ASSERT_EQ(assembly.childCount, uint32_t(SharedLeaves::kLinks));
            for (uint32_t j = 0; j < assembly.childCount; ++j) {
                const InstanceTreeNode& leaf = assembly.children[j];
                ASSERT_EQ(linkOf.count(leaf.linkId), 1u);
                const int k = linkOf[leaf.linkId];
                const std::pair<uint32_t, uint32_t> ids(leaf.partClassId, leaf.geometryInstanceId);
                const auto [entry, fresh] = idsOf.emplace(SharedLeaves::nominal(a, k), ids);
                EXPECT_EQ(entry->second, ids) << workers << " a" << a << " l" << k;
                EXPECT_EQ(classes.insert(ids.first).second, fresh) << workers << " a" << a << " l" << k;
                EXPECT_EQ(geometries.insert(ids.second).second, fresh) << workers << " a" << a << " l" << k;
            }
        }
        EXPECT_EQ(classes.size(), size_t(SharedLeaves::kParts * 80));
        for (int p = 0; p < 4; ++p)
            EXPECT_EQ(fixture.leaves[static_cast<size_t>(p)]->sourceModel->geometryInstanceCount, 80u);
        EXPECT_EQ(fixture.leaves[4]->sourceModel->geometryInstanceCount, 160u);

        // Each geometry record lies within the tolerance of its nominal position.
        for (const tSourceModelInfo* model : fixture.setup.generation->sourceModels) {
            for (uint32_t g = 0; g < model->geometryInstanceCount; ++g) {
                const GeometryInstanceInfo& record = model->geometryInstances[g];
                const double x = record.translation[0];
                const double nominalX = std::round(x / 5.0) * 5.0;
                EXPECT_NEAR(x, nominalX, 7.5e-4);
                EXPECT_NEAR(record.translation[1], std::round(record.translation[1] / 3.0) * 3.0, 1e-4);
            }
        }

        std::vector<NodeFacts> facts;
        collect(root, fixture.setup.generation->sourceModels, facts);
        // Which instance of a class met it first decides its geometry record and merge flags:
        // those depend on the order; the ids and the groups do not.
        std::vector<size_t> groups;
        std::map<std::vector<float>, size_t> firstSeen;
        for (NodeFacts& node : facts) {
            std::vector<float>& geometry = std::get<6>(node);
            groups.push_back(
                geometry.empty() ? 0 : firstSeen.emplace(geometry, firstSeen.size() + 1).first->second);
            geometry.clear();
            std::get<5>(node) &= static_cast<uint16_t>(~InstanceTreeNodeInternal::kToleranceMerged);
        }
        graphs.push_back(facts);
        geometryGroups.push_back(groups);

        // Uses per transformation: every instance declares its link's once. The links of assembly 0
        // and leaf 0 have a null translation: the identity of the root. The other 23 assembly and
        // 159 leaf transformations are distinct; each leaf one serves 24 instances.
        kx::kxVariant::kxVariantMapImpl& statistics = fixture.setup.statistics;
        EXPECT_EQ(statistics.findPath("product structure.xforms", '.')->toInteger(), 1 + 23 + 159) << workers;
        std::vector<int64_t> uses;
        for (const char* field : {"min", "max", "sum", "entry_count"}) {
            const std::string path = std::string("product structure.instance / xform.") + field;
            uses.push_back(statistics.findPath(path.c_str(), '.')->toInteger());
        }
        const int64_t expected[] = {1, 2 + SharedLeaves::kAssemblies,
                                    1 + SharedLeaves::kAssemblies * (1 + SharedLeaves::kLinks), 1 + 23 + 159};
        EXPECT_EQ(uses, std::vector<int64_t>(std::begin(expected), std::end(expected))) << workers;
        useStatistics.push_back(uses);
    }
    for (size_t run = 1; run < graphs.size(); ++run) {
        EXPECT_EQ(graphs[0], graphs[run]) << run;
        EXPECT_EQ(geometryGroups[0], geometryGroups[run]) << run;
        EXPECT_EQ(useStatistics[0], useStatistics[run]) << run;
    }
}

TEST(Builder, FinalisationGivesBuildIdsAndXFormTypes) {
    GraphSetup setup;
    Part* root = setup.part("R");
    Part* model = setup.part("G", true);
    Part* other = setup.part("H", true);
    setup.links(root, {{"identity", model},
                       {"translation", model, translated(1, 2, 3)},
                       {"quarter", model, rotatedZ(90)},
                       {"thirty", model, rotatedZ(30)},
                       {"same", model},
                       {"other", other}});
    ASSERT_TRUE(setup.run());
    tSourceModelInfo* g = model->sourceModel;
    tSourceModelInfo* h = other->sourceModel;
    EXPECT_EQ(std::set<int32_t>({g->buildId, h->buildId}), std::set<int32_t>({0x1000000, 0x1000001}));
    ASSERT_EQ(g->geometryInstanceCount, 4u);  // "same" joins "identity"
    ASSERT_EQ(h->geometryInstanceCount, 1u);
    // Records by ascending translation x, equal keys by their placement.
    std::multiset<int> types;
    for (uint32_t i = 0; i < g->geometryInstanceCount; ++i)
        types.insert(g->geometryInstances[i].transformationType);
    EXPECT_EQ(types, std::multiset<int>({0, 1, 2, 3}));
    const GeometryInstanceInfo& last = g->geometryInstances[3];  // x = 1
    EXPECT_EQ(last.transformationType, 1);
    EXPECT_EQ(std::vector<float>(last.translation, last.translation + 3), std::vector<float>({1, 2, 3}));
    kx::kxVariant::kxVariantMapImpl& statistics = setup.statistics;
    EXPECT_EQ(statistics.findPath("geometry.xform type.per geometry instance.rs singular", '.')->toInteger(),
              1);
    EXPECT_EQ(
        statistics.findPath("geometry.xform type.per geometry instance.full identity", '.')->toInteger(), 2);
    EXPECT_EQ(statistics.findPath("geometry.xform type.worst per source model.rs complex", '.')->toInteger(),
              1);
    EXPECT_EQ(
        statistics.findPath("geometry.xform type.worst per source model.full identity", '.')->toInteger(), 1);
}

TEST(SourceModelFinalisation, ScaleIsAppliedToTheMatrixAndBuildIdsFollowTheBuckets) {
    GraphSetup setup;
    XFormMap xforms;
    InstancingContext context(xforms, setup.parser.buildParameters, nullptr, nullptr, nullptr, 1);
    tSourceModelInfo* first = setup.newSourceModel("a=");
    tSourceModelInfo* second = setup.newSourceModel("b=");
    tSourceModelInfo* unused = setup.newSourceModel("c=");
    XFormF scaled;
    scaled.SetUniformScale(2.0f);
    bool exact = false;
    for (tSourceModelInfo* model : {first, second}) {
        auto bucket = context.sourceModels.lockBucket(model);
        auto& info = bucket.map()[model];
        findOrInsertXForm(info.xforms, scaled, setup.parser.buildParameters.xformTolerance, 0, exact) =
            0x1000005;
        info.distinctCount = 1;
        info.reusedCount = 2;
    }
    kx::kxProgressNotifierCancelSupportOnly cancel;
    ASSERT_TRUE(context.finalizeSourceModelInstanciation(cancel, setup.statistics, *setup.generation));
    const size_t firstBucket = InstancingContext::SourceModelMap::bucketIndex(first, PointerHasher());
    const size_t secondBucket = InstancingContext::SourceModelMap::bucketIndex(second, PointerHasher());
    const bool firstComesFirst =
        firstBucket < secondBucket || (firstBucket == secondBucket && first < second);
    EXPECT_EQ(first->buildId, firstComesFirst ? 0x1000000 : 0x1000001);
    EXPECT_EQ(second->buildId, firstComesFirst ? 0x1000001 : 0x1000000);
    EXPECT_EQ(unused->buildId, 0);
    const GeometryInstanceInfo& record = first->geometryInstances[0];
    EXPECT_EQ(record.geometryInstanceId, 0x1000005u);
    EXPECT_EQ(record.transformationType, 2);  // 2 lies above 0.9999
    EXPECT_EQ(std::vector<float>(record.matrix, record.matrix + 9),
              std::vector<float>({2, 0, 0, 0, 2, 0, 0, 0, 2}));
    EXPECT_EQ(context.sourceModels.size(), 0u);
}

// Placements of equal translation x met in either order give the same records, so the same
// geometry ids once they are renumbered in record order.
TEST(SourceModelFinalisation, EqualTranslationsXAreOrderedByTheirPlacement) {
    GraphSetup setup;
    XFormMap xforms;
    InstancingContext context(xforms, setup.parser.buildParameters, nullptr, nullptr, nullptr, 1);
    tSourceModelInfo* first = setup.newSourceModel("a=");
    tSourceModelInfo* second = setup.newSourceModel("b=");
    const float ys[] = {5.0f, 1.0f, 3.0f};
    uint32_t nextId = 0x1000000;
    for (tSourceModelInfo* model : {first, second}) {
        auto bucket = context.sourceModels.lockBucket(model);
        auto& info = bucket.map()[model];
        for (int i = 0; i < 3; ++i) {
            XFormF xform;
            const float y = model == first ? ys[i] : ys[2 - i];
            xform.SetTranslate(Wm4::Vector3<float>(7.0f, y, 0.0f));
            bool exact = false;
            findOrInsertXForm(info.xforms, xform, setup.parser.buildParameters.xformTolerance, 0, exact) =
                nextId++;
        }
        info.distinctCount = 3;
    }
    kx::kxProgressNotifierCancelSupportOnly cancel;
    ASSERT_TRUE(context.finalizeSourceModelInstanciation(cancel, setup.statistics, *setup.generation));
    for (tSourceModelInfo* model : {first, second}) {
        ASSERT_EQ(model->geometryInstanceCount, 3u);
        std::vector<float> order;
        for (uint32_t i = 0; i < 3; ++i) order.push_back(model->geometryInstances[i].translation[1]);
        EXPECT_EQ(order, std::vector<float>({1.0f, 3.0f, 5.0f}));
    }
    // The records keep the ids their placements were given.
    EXPECT_EQ(first->geometryInstances[0].geometryInstanceId, 0x1000001u);
    EXPECT_EQ(second->geometryInstances[0].geometryInstanceId, 0x1000004u);
}

// Placements of one source model at x = +0.0 and x = -0.0 (one key of the map, by value) and around
// them, linked from the root in several orders: the records come in one order whatever the order the
// workers met them, each keeping the geometry id of its placement's instances.
TEST(SourceModelFinalisation, BothZerosOfTranslationXGiveOneRecordOrder) {
    struct Placement {
        double x, y;
        double degrees;
    };
    // The records' order: ascending x by value; within x = 0, the translation's bits (+0.0 is 0x0,
    // -0.0 is 0x80000000, then y), then the matrix's (1.0f is 0x3f800000, -1.0f is 0xbf800000).
    const Placement expected[] = {
        {-1.0, 5.0, 0.0}, {0.0, 1.0, 0.0},  {0.0, 2.0, 0.0},    {0.0, 2.0, 180.0}, {0.0, 4.0, 0.0},
        {-0.0, 0.5, 0.0}, {-0.0, 3.0, 0.0}, {-0.0, 3.0, 180.0}, {1.0, 0.0, 0.0},
    };
    constexpr size_t kCount = sizeof(expected) / sizeof(expected[0]);
    const auto bitsOf = [](float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, 4);
        return bits;
    };
    const std::vector<std::vector<size_t>> orders = {
        {0, 1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1, 0}, {5, 6, 7, 1, 2, 3, 4, 0, 8},
        {7, 3, 5, 1, 6, 2, 4, 8, 0}, {2, 5, 3, 6, 0, 7, 1, 8, 4},
    };
    for (int workers : {1, 8}) {
        for (const std::vector<size_t>& order : orders) {
            SCOPED_TRACE(testing::Message() << workers << " workers, first link p" << order[0]);
            GraphSetup setup(workers);
            Part* root = setup.part("R");
            Part* model = setup.part("G", true);
            std::vector<LinkSpec> links;
            for (size_t p : order) {
                XFormD xform = rotatedZ(expected[p].degrees);
                xform.SetTranslate(Wm4::Vector3<double>(expected[p].x, expected[p].y, 0.0));
                links.push_back({"p" + std::to_string(p), model, xform});
            }
            setup.links(root, links);
            ASSERT_TRUE(setup.run());
            const tSourceModelInfo& source = *model->sourceModel;
            ASSERT_EQ(source.geometryInstanceCount, kCount);
            std::map<uint32_t, uint32_t> geometryOfLink;
            const InstanceTreeNode& compactRoot = *setup.generation->instanceTreeRoot;
            for (uint32_t i = 0; i < compactRoot.childCount; ++i)
                geometryOfLink[compactRoot.children[i].linkId] = compactRoot.children[i].geometryInstanceId;
            for (size_t k = 0; k < kCount; ++k) {
                const GeometryInstanceInfo& record = source.geometryInstances[k];
                const Placement& p = expected[k];
                EXPECT_EQ(bitsOf(record.translation[0]), bitsOf(float(p.x))) << k;
                EXPECT_EQ(record.translation[1], float(p.y)) << k;
                EXPECT_EQ(record.matrix[0], p.degrees == 0.0 ? 1.0f : -1.0f) << k;
                EXPECT_EQ(record.geometryInstanceId,
                          geometryOfLink[setup.linkId("p" + std::to_string(k))->linkId])
                    << k;
            }
        }
    }
}

TEST(Builder, NoGeometryFailsTheGraph) {
    kxtest::LogCapture log;
    GraphSetup setup;
    Part* assembly = setup.part("A");
    setup.links(assembly, {{"x", setup.part("X")}});
    setup.links(setup.part("R"), {{"a", assembly}});
    EXPECT_FALSE(setup.run());
    EXPECT_TRUE(hasLine(log.lines(), "CRITICAL:No geometry were declared"));
}

}  // namespace
