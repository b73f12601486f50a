/*
 * Builds small product structures by hand and follows them through linking, traversal and update.
 * createPartRelationshipLinks turns a map of part definitions into nodes joined by pointers, with
 * depths and counts; functors then walk that graph to merge geometry or to extract the remaining
 * parts. updateProductStructure is checked as a whole, by the parts, source models and errors it
 * leaves in the maps it was given. Linking empties the definition map, so each graph needs freshly
 * built parts.
 */
#include <gtest/gtest.h>

#include "generator/psconverter/sourcemodel/UpdateFunctors.h"
#include "generator/psconverter/worker/ProductStructureUpdate.h"
#include "kxSceneGraph/kxTriMesh.h"

namespace {

using namespace tq::server::structure;

// Part maps written as "id:types:kind:sourcemodel>child,child" is too clever; a small builder instead.
struct Parts {
    // Source models are kept apart from the parts and tied to them only by sourceModelId; leaf()
    // fills both sides.
    PsPartMap map;
    SourceModelMap sourceModels;

    // Children are stored as ids and need not exist yet, so parts can be added in any order and a
    // link may point nowhere. Adding an id again overwrites its fields but appends to its links.
    PsPartDefinition& add(const std::string& id, uint8_t types, uint32_t kind = 0,
                          std::vector<std::string> children = {}) {
        PsPartDefinition& part = map[id];
        part.docId = id;
        part.name = "name of " + id;
        part.nodeTypes = types;
        part.kind = kind;
        for (const std::string& child : children) {
            PsChildLink link;
            link.ref = child;
            part.childLinks.push_back(link);
        }
        return part;
    }
    // A geometry leaf with a source model of one mesh.
    PsPartDefinition& leaf(const std::string& id) {
        PsPartDefinition& part = add(id, PsNodeGeometry);
        part.sourceModelId = "sm-" + id;
        SourceModelEntry& entry = sourceModels[part.sourceModelId];
        entry.name = part.sourceModelId;
        // A mesh without vertices or indices is enough, since the checks look at node types and
        // positions, not at geometry.
        entry.objects.emplace_back(new kx::kxTriMesh(nullptr, nullptr));
        return part;
    }
};

// Owns the nodes and frees them in its destructor; root only points to one of them and must not be
// used after the graph is gone.
struct Graph {
    PsPartNodeMap nodes;
    PsPartNode* root = nullptr;
    std::list<std::string> errors;
    ~Graph() { destroyPartMap(nodes); }
    bool link(PsPartMap& map) { return createPartRelationshipLinks(map, nodes, root, errors); }
    PsPartNode& operator[](const std::string& id) { return *nodes.at(id); }
};

TEST(PartRelationshipLinks, SingleRootAndLinkShapes) {
    Parts parts;
    parts.add("r", PsNodeRoot | PsNodeGroup, 0, {"a", "a", "g", "missing"});
    parts.add("g", PsNodeGroup, 0, {"s"});
    parts.add("a", PsNodeGroup, 0, {"s"});
    parts.leaf("s");
    parts.add("orphan", PsNodeGroup);
    Graph graph;
    ASSERT_TRUE(graph.link(parts.map));
    EXPECT_TRUE(parts.map.empty());
    EXPECT_EQ(graph.root, &graph["r"]);
    EXPECT_EQ(graph["r"].children.size(), 2u);  // "a" twice counts once, "missing" is skipped
    // The links themselves are all kept, with the repeat and the one to "missing": each stands for
    // an instance with its own placement, while children lists distinct nodes.
    EXPECT_EQ(graph["r"].childLinks.size(), 4u);
    // s is one shared node below both g and a, not a copy for each.
    EXPECT_EQ(graph["s"].parents.size(), 2u);
    EXPECT_EQ(graph["r"].minLeafDepth, 2u);
    EXPECT_EQ(graph["r"].maxLeafDepth, 2u);
    // Depth is counted upwards from the leaves: 0 for s, 1 for g and 2 for r.
    EXPECT_EQ(graph["g"].minLeafDepth, 1u);
    EXPECT_EQ(graph["s"].maxLeafDepth, 0u);
    EXPECT_EQ(graph["r"].descendantNodeTypes, PsNodeGroup | PsNodeGeometry);  // own Root bit excluded
    // Counts instances, not distinct nodes: s is included three times, and the total is 7.
    EXPECT_EQ(graph["r"].subtreeNodeCount, 1u + 2 * 2 + 2);  // a twice (2 nodes each) and g (2 nodes)
    // A part that the root does not reach is no error; it stays among the nodes without a parent.
    EXPECT_TRUE(graph["orphan"].parents.empty());
}

TEST(PartRelationshipLinks, Failures) {
    struct Case {
        const char* what;
        void (*build)(Parts&);
        const char* error;
    };
    const Case cases[] = {
        {"leaf with children", [](Parts& p) { p.leaf("r").childLinks.emplace_back(); },
         "Internal error leaf/node conflict"},
        {"no root", [](Parts& p) { p.add("a", PsNodeGroup); },
         "Fail to retrieve root during product structure update"},
        {"empty map", [](Parts&) {}, "Fail to retrieve root during product structure update"},
        {"cycle",
         [](Parts& p) {
             p.add("r", PsNodeRoot | PsNodeGroup, 0, {"a"});
             // The loop a -> b -> a lies below the root, and the error names a, where the loop is
             // entered, rather than r.
             p.add("a", PsNodeGroup, 0, {"b"});
             p.add("b", PsNodeGroup, 0, {"a"});
         },
         "Cyclic product structure, part a is its own ancestor"},
        {"self link", [](Parts& p) { p.add("r", PsNodeRoot | PsNodeGroup, 0, {"r"}); },
         "Cyclic product structure, part r is its own ancestor"},
    };
    for (const Case& c : cases) {
        Parts parts;
        c.build(parts);
        Graph graph;
        EXPECT_FALSE(graph.link(parts.map)) << c.what;
        // Exactly one error is expected. The leaf "r" of the first case lacks the root bit as
        // well, yet only the leaf conflict is reported.
        EXPECT_EQ(graph.errors, std::list<std::string>{c.error}) << c.what;
    }
}

TEST(PartRelationshipLinks, DeepChainAndSharedDagStayCheap) {
    // 100,000 levels: iterative walks, no recursion on the depth.
    Parts chain;
    // p0 to p100000 gives 100001 nodes and 100000 links from the root to the only leaf.
    const int depth = 100000;
    chain.add("p0", PsNodeRoot | PsNodeGroup, 0, {"p1"});
    for (int i = 1; i < depth; ++i) {
        chain.add("p" + std::to_string(i), PsNodeGroup, 0, {"p" + std::to_string(i + 1)});
    }
    chain.leaf("p" + std::to_string(depth));
    {
        Graph graph;
        ASSERT_TRUE(graph.link(chain.map));
        EXPECT_EQ(graph.root->maxLeafDepth, uint32_t(depth));
        // Merging the whole chain would recurse per level: refused.
        UpdatePsFunctor merge(GeometryLevelRoot, &chain.sourceModels, &graph.errors);
        EXPECT_FALSE(traversePartRelationGraph(graph.root, merge));
        ASSERT_EQ(graph.errors.size(), 1u);
        // rfind with position 0 tests for a prefix, so the rest of the message may change freely.
        EXPECT_EQ(graph.errors.front().rfind("Fail to merge part p0 into one source model", 0), 0u);
    }
    // 40 levels, each linking the next twice: 2^40 paths, 41 nodes.
    Parts dag;
    // Instances double at each level: counted from the leaf they are 1, 3, 7 and so on, which
    // would give 2^41 - 1 at d0. A walk along paths instead of nodes would not finish in
    // reasonable time.
    dag.add("d0", PsNodeRoot | PsNodeGroup, 0, {"d1", "d1"});
    for (int i = 1; i < 40; ++i) {
        dag.add("d" + std::to_string(i), PsNodeGroup, 0,
                {"d" + std::to_string(i + 1), "d" + std::to_string(i + 1)});
    }
    dag.leaf("d40");
    Graph graph;
    ASSERT_TRUE(graph.link(dag.map));
    EXPECT_EQ(graph.root->maxLeafDepth, 40u);
    EXPECT_GT(graph.root->subtreeNodeCount, kMaxMergeNodeCount);
    UpdatePsFunctor merge(GeometryLevelRoot, &dag.sourceModels, &graph.errors);
    // At a depth of only 40 it is the instance count that forbids the merge, since each instance
    // would need its own copy of the geometry.
    EXPECT_FALSE(traversePartRelationGraph(graph.root, merge));
    // The geometry level alone merges nothing and the extraction visits each node once.
    UpdatePsFunctor keep(GeometryLevelGeometry, &dag.sourceModels, &graph.errors);
    // The same graph is used again, so the refused merge must have left it intact.
    EXPECT_TRUE(traversePartRelationGraph(graph.root, keep));
    PsPartMap out;
    ExtractedGeometryMap extracted;
    // A separate list, because graph.errors already holds what the refused merge reported.
    std::list<std::string> errors;
    ExtractPartsAndGeomFunctor extract(&out, &dag.sourceModels, &extracted, &errors);
    EXPECT_TRUE(traversePartRelationGraph(graph.root, extract));
    EXPECT_EQ(out.size(), 41u);
    // Only d40 has geometry, and it is extracted once however many paths lead to it.
    EXPECT_EQ(extracted.size(), 1u);
}

TEST(TraversePartRelationGraph, VisitsEachNodeOnceDepthFirst) {
    Parts parts;
    parts.add("r", PsNodeRoot | PsNodeGroup, 0, {"a", "b"});
    parts.add("a", PsNodeGroup, 0, {"c"});
    parts.add("b", PsNodeGroup, 0, {"c"});
    parts.leaf("c");
    Graph graph;
    ASSERT_TRUE(graph.link(parts.map));
    struct Recorder : TraversePartRelationGraphFunctor {
        std::vector<std::string> order;
        bool prune = false;
        // The functor decides where the walk goes on: children arrives empty, and only the nodes
        // put into it are followed. Leaving it empty cuts off the subtree, as prune does.
        bool visit(PsPartNode& part, std::set<PsPartNode*>& children) override {
            order.push_back(part.docId);
            if (!prune) children = part.children;
            return true;
        }
    } recorder;
    EXPECT_TRUE(traversePartRelationGraph(graph.root, recorder));
    ASSERT_EQ(recorder.order.size(), 4u);  // c once, though under a and b
    EXPECT_EQ(recorder.order[0], "r");
    // children is a set of pointers, so the order of siblings depends on their addresses and
    // differs between runs. The expected name is therefore worked out from the addresses instead
    // of being fixed to a or b.
    const std::string first = std::max(&graph["a"], &graph["b"])->docId;  // the highest pointer first
    EXPECT_EQ(recorder.order[1], first);
    // c comes before the second sibling, which shows that the walk goes down before it goes
    // sideways.
    EXPECT_EQ(recorder.order[2], "c");
    Recorder pruned;
    pruned.prune = true;
    EXPECT_TRUE(traversePartRelationGraph(graph.root, pruned));
    EXPECT_EQ(pruned.order, std::vector<std::string>{"r"});
}

// r (root) -> asm1 (assembly) -> {s1, s2}, r -> x (xref), r -> asm2 (assembly) -> body (body) -> s3
Parts assemblyFixture() {
    // The parts differ in what blocks or allows a merge: asm1 holds leaves directly, asm2 has a
    // body in between, and x refers to another file and so has no geometry here to merge.
    Parts parts;
    parts.add("r", PsNodeRoot | PsNodeGroup, 0, {"asm1", "x", "asm2"});
    parts.add("asm1", PsNodeGroup, PsKindAssembly, {"s1", "s2"});
    parts.add("x", PsNodeGroup | PsNodeXRef).xrefPath = "other.jt";
    parts.add("asm2", PsNodeGroup, PsKindAssembly, {"body"});
    parts.add("body", PsNodeGroup, PsKindBody, {"s3"});
    parts.leaf("s1");
    parts.leaf("s2");
    parts.leaf("s3");
    return parts;
}

TEST(UpdateProductStructure, GeometryLevelsMergeTheHighestQualifyingParts) {
    struct Case {
        uint32_t level;
        std::set<std::string> parts;         // parts left reachable
        std::set<std::string> sourceModels;  // parts that carry a source model
    };
    // At the body level s3 moves up into body, while s1 and s2 stay, because asm1 is no body. At
    // the assembly level asm2 is the highest match, so body disappears together with s3.
    const Case cases[] = {
        {GeometryLevelNoGeometry, {"r", "asm1", "x", "asm2", "body", "s1", "s2", "s3"}, {"s1", "s2", "s3"}},
        {GeometryLevelGeometry, {"r", "asm1", "x", "asm2", "body", "s1", "s2", "s3"}, {"s1", "s2", "s3"}},
        // The xref below the root keeps the root from merging; the assemblies below merge.
        {GeometryLevelRoot, {"r", "asm1", "x", "asm2"}, {"asm1", "asm2"}},
        {GeometryLevelAssembly, {"r", "asm1", "x", "asm2"}, {"asm1", "asm2"}},
        {GeometryLevelBody, {"r", "asm1", "x", "asm2", "body", "s1", "s2"}, {"s1", "s2", "body"}},
        // geometryparent: only geometry below (asm1, body); asm2 has a group below it.
        {GeometryLevelGeometryParent, {"r", "asm1", "x", "asm2", "body"}, {"asm1", "body"}},
    };
    for (const Case& c : cases) {
        // Built anew for each level, since the update rewrites both maps in place.
        Parts parts = assemblyFixture();
        ipc::Job job;
        job.geometryLevel = c.level;
        std::list<std::string> errors, warnings;
        updateProductStructure(parts.map, parts.sourceModels, job, errors, warnings);
        EXPECT_TRUE(errors.empty()) << c.level;
        std::set<std::string> left, withModel;
        for (const auto& entry : parts.map) {
            left.insert(entry.first);
            if (!entry.second.sourceModelId.empty()) withModel.insert(entry.first);
        }
        EXPECT_EQ(left, c.parts) << c.level;
        EXPECT_EQ(withModel, c.sourceModels) << c.level;
        // Models of merged leaves must be removed, not just left unused: at the root level the
        // three leaf models become two, one for each assembly.
        EXPECT_EQ(parts.sourceModels.size(), c.sourceModels.size()) << c.level;
        for (const auto& entry : parts.map) {
            if (!entry.second.sourceModelId.empty()) {
                // The other direction: each id still held by a part has to lead to an existing
                // model.
                EXPECT_EQ(parts.sourceModels.count(entry.second.sourceModelId), 1u) << entry.first;
            }
        }
    }
}

TEST(UpdateProductStructure, RootMergePlacesGeometryByTheLinks) {
    Parts parts;
    // Two links to the same leaf make two instances of it. Only the second is moved, by 5 along x,
    // so a mixed-up or dropped placement can be seen.
    PsPartDefinition& root = parts.add("r", PsNodeRoot | PsNodeGroup, 0, {"s", "s"});
    root.childLinks[1].transformation.SetTranslate(Wm4::Vector3<float>(5, 0, 0));
    parts.leaf("s");
    ipc::Job job;
    job.geometryLevel = GeometryLevelRoot;
    std::list<std::string> errors, warnings;
    updateProductStructure(parts.map, parts.sourceModels, job, errors, warnings);
    ASSERT_TRUE(errors.empty());
    ASSERT_EQ(parts.map.size(), 1u);
    const PsPartDefinition& merged = parts.map.at("r");
    // The leaf is now part of the root's own model; a link left here would point to a part that no
    // longer exists.
    EXPECT_TRUE(merged.childLinks.empty());
    ASSERT_EQ(parts.sourceModels.size(), 1u);
    const SourceModelEntry& model = parts.sourceModels.begin()->second;
    EXPECT_EQ(model.name, merged.sourceModelId);
    // The merged model holds a single object, a group node with one child per link in link order.
    // Each child carries the link's placement and wraps the mesh.
    ASSERT_EQ(model.objects.size(), 1u);
    const kx::kxNode* node = kx::DynamicCast<kx::kxNode>(model.objects[0].get());
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->GetQuantity(), 2);  // one copy per instance
    EXPECT_EQ(node->GetChild(1)->Local.GetTranslate(), Wm4::Vector3<float>(5, 0, 0));
    const kx::kxNode* copy = kx::DynamicCast<kx::kxNode>(node->GetChild(0));
    ASSERT_EQ(copy->GetQuantity(), 1);
    EXPECT_TRUE(copy->GetChild(0)->IsDerived(kx::kxTriMesh::TYPE));
}

TEST(UpdateProductStructure, DocumentNamesAndFailures) {
    {
        Parts parts;
        parts.add("r", PsNodeRoot | PsNodeGroup, 0, {"a", "b"});
        parts.add("a", PsNodeGroup).metadataDocId = "shared";
        // The metadata matters: without any, the document id would be dropped and there would be
        // nothing to conflict.
        parts.map["a"].metadata["k"] = 1;
        parts.add("b", PsNodeGroup).metadataDocId = "shared";
        parts.map["b"].metadata["k"] = 2;
        ipc::Job job;
        std::list<std::string> errors, warnings;
        updateProductStructure(parts.map, parts.sourceModels, job, errors, warnings);
        // The order counts: first the cause, then the step that failed because of it.
        EXPECT_EQ(errors, (std::list<std::string>{"Document naming conflict shared",
                                                  "Fail to update part metadata"}));
    }
    {
        // A metadata id equal to another part's structure id conflicts too.
        Parts parts;
        parts.add("r", PsNodeRoot | PsNodeGroup, 0, {"a"}).metadataDocId = "a";
        parts.map["r"].metadata["k"] = 1;
        parts.add("a", PsNodeGroup);
        ipc::Job job;
        std::list<std::string> errors, warnings;
        updateProductStructure(parts.map, parts.sourceModels, job, errors, warnings);
        EXPECT_EQ(errors.front(), "Document naming conflict a");
    }
    {
        Parts parts;
        PsPartDefinition& root = parts.add("r", PsNodeRoot | PsNodeGroup, 0, {"a", "s"});
        root.metadataDocId = "stale";  // no metadata: the id is dropped
        parts.add("a", PsNodeGroup).metadata["x.y"] = 1;
        parts.map["a"].annotations.emplace_back();
        // leaf() registered the model as "sm-s", so renaming only the part's reference leaves it
        // pointing to a model that does not exist.
        parts.leaf("s").sourceModelId = "lost";
        ipc::Job job;
        job.geometryLevel = GeometryLevelGeometry;
        std::list<std::string> errors, warnings;
        updateProductStructure(parts.map, parts.sourceModels, job, errors, warnings);
        EXPECT_EQ(errors, (std::list<std::string>{"Internal error, lost definition of a geometry",
                                                  "Fail to extract parts after ps update"}));
    }
    // The same structure without the broken leaf, to show what a successful update does with ids
    // and keys.
    Parts parts;
    PsPartDefinition& root = parts.add("r", PsNodeRoot | PsNodeGroup, 0, {"a"});
    root.metadataDocId = "stale";
    parts.add("a", PsNodeGroup).metadata["x.y"] = 1;
    parts.map["a"].annotations.emplace_back();
    ipc::Job job;
    std::list<std::string> errors, warnings;
    updateProductStructure(parts.map, parts.sourceModels, job, errors, warnings);
    ASSERT_TRUE(errors.empty());
    EXPECT_TRUE(parts.map.at("r").metadataDocId.empty());
    const PsPartDefinition& a = parts.map.at("a");
    // a has metadata but no document id, so one of 32 characters is generated.
    EXPECT_EQ(a.metadataDocId.size(), 32u);
    // The dot in the key "x.y" is replaced by a dash.
    EXPECT_EQ(a.metadata.count("x-y"), 1u);
    // One default-constructed annotation is enough to get a document id; r has none, so its id
    // stays empty.
    EXPECT_EQ(a.annotationDocId.size(), 32u);
    EXPECT_TRUE(parts.map.at("r").annotationDocId.empty());
}

}  // namespace
