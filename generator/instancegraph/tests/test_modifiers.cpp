/*
 * Builds small part graphs, attaches instance modifiers to parts, runs the generation and compares
 * the resulting tree and report rows. The fixture supplies a graph in which one leaf part occurs
 * four times, so a modifier set on the part is judged separately for its instances. Modifiers,
 * selectors and added links come from the setup's pools and must be complete before run(); the
 * tree and messages are read afterwards. Messages are sorted before comparison, so the order in
 * which they were reported does not matter.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include "InstanceGraphTestSupport.h"
#include "generator/instancegraph/InstancingContext.h"

namespace {

using namespace instancegraphtest;

std::string row(const std::string& docid, const std::string& path, const std::string& info) {
    return "\"" + docid + "\",\"" + path + "\",\"" + info + "\"";
}

// R reaches A through links a and b, and A reaches L through x and y, which gives four instances
// of L. Translations add up along the path: R/a/A/y/L lies at (10, 0, 0) and R/b/A/y/L at (10, 5,
// 0).
struct ModifierFixture {
    explicit ModifierFixture(int workers = 1) : setup(workers) {
        root = setup.part("R");
        assembly = setup.part("A");
        leaf = setup.part("L", true);
        setup.links(assembly, {{"x", leaf}, {"y", leaf, translated(10, 0, 0)}});
        setup.links(root, {{"a", assembly}, {"b", assembly, translated(0, 5, 0)}});
        tolerance.translationEnabled = 1;
        tolerance.translation = 0.5f;
        tolerance.rotationEnabled = 1;
        tolerance.rotation = 1.0f;
        tolerance.computeThresholds();
    }
    // Attaches a fresh array to the part and returns it for the caller to fill. A second call for
    // the same part replaces the first array, so ask for the full count at once.
    InstanceModifier* modifiers(Part* part, uint32_t count) {
        part->instanceModifiers = setup.instantiation->instanceModifierPool.allocate(count);
        part->instanceModifierCount = count;
        return part->instanceModifiers;
    }
    // A path selector of link names; "*" any levels, "?" one level.
    PathSelector* path(const std::vector<std::string>& items) {
        PathSelector* selector = setup.instantiation->pathSelectorPool.allocate(1);
        selector->elements = setup.instantiation->modifierPointerPool.allocate(items.size() + 1);
        // Slot 0 holds the number of items and the pointers follow as integers, hence the extra
        // slot allocated. {"?", "a", "*"} takes four slots: 3, sOneLevel, the id of link a,
        // sAnyLevels.
        selector->elements[0] = items.size();
        for (size_t i = 0; i < items.size(); ++i) {
            const LinkIdInfo* element = items[i] == "*"   ? PathSelector::sAnyLevels
                                        : items[i] == "?" ? PathSelector::sOneLevel
                                                          : setup.linkId(items[i]);
            selector->elements[i + 1] = reinterpret_cast<uintptr_t>(element);
        }
        return selector;
    }
    // The selector keeps the address of the fixture's tolerance, so the fixture must outlive the
    // run. The X bounds are the position plus and minus 0.5: x = 10.2 gives about 9.7 to 10.7,
    // which contains an instance at 10.
    LocationSelector* location(float x, float y, float z) {
        LocationSelector* selector = setup.instantiation->locationSelectorPool.allocate(1);
        selector->tolerance = &tolerance;
        selector->xform.SetTranslate(Wm4::Vector3<float>(x, y, z));
        selector->translationXMin = x - tolerance.translation;
        selector->translationXMax = x + tolerance.translation;
        return selector;
    }
    GraphSetup setup;
    Part* root = nullptr;
    Part* assembly = nullptr;
    Part* leaf = nullptr;
    XFormTolerance tolerance;
};

TEST(InstanceModifiers, PathAndLocationSelectorsPickTheBestAndAct) {
    ModifierFixture f;
    InstanceModifier* m = f.modifiers(f.leaf, 3);
    // 0: discards R/b/A/x/L (path "?", "b", "?", "x": the root part, link b, any part, link x).
    m[0].path = f.path({"?", "b", "?", "x"});
    // Only this modifier asks for diagnostics, so the info rows checked below all speak of
    // modifier 0.
    m[0].flags = InstanceModifier::kDiscard | InstanceModifier::kDiagnostics;
    // 1 and 2: both match R/a/A/y/L (10, 0, 0) within tolerance, neither exactly; 2 is nearer but its
    // rotation measure (0, the same matrix) is not smaller: 1 stays the best.
    m[1].worldLocation = f.location(10.2f, 0, 0);
    m[2].worldLocation = f.location(10.1f, 0, 0);
    tConfDef conf;
    conf.confId = 1;  // its position in the table
    f.setup.instantiation->configurations.push_back(conf);
    // Two 32-bit words: the number of ids, then the ids themselves packed as 16-bit values.
    uint32_t* confIds = f.setup.instantiation->confIdPool.allocate(2);
    confIds[0] = 1;
    reinterpret_cast<uint16_t*>(confIds + 1)[0] = 1;
    m[1].effectivities = confIds;
    ASSERT_TRUE(f.setup.run());

    const InstanceTreeNode* root = f.setup.generation->instanceTreeRoot;
    ASSERT_EQ(root->childCount, 2u);
    const InstanceTreeNode& a = root->children[0];
    const InstanceTreeNode& b = root->children[1];
    EXPECT_EQ(a.childCount, 2u);
    ASSERT_EQ(b.childCount, 1u);  // x discarded
    EXPECT_EQ(b.children[0].linkId, f.setup.linkId("y")->linkId);
    // Only modifier 1 refers to this configuration, so the mark shows that modifier 1 was applied
    // and not modifier 2.
    EXPECT_EQ(f.setup.instantiation->configurations[1].used, 1);

    std::vector<std::string> errors = f.setup.errors();
    std::sort(errors.begin(), errors.end());
    // Modifier 2 did fit within tolerance but lost to modifier 1, and a modifier that is never
    // applied counts as not matched. That row concerns the part as a whole, so its path is n/a.
    EXPECT_EQ(errors, std::vector<std::string>(
                          {row("L", "R/a/A/y/L", "got multiple instance modifiers match, apply the best one"),
                           row("L", "n/a", "instance modifier (#2) was not matched")}));
    // Modifier 0 describes why it passed over the other instances.
    std::vector<std::string> infos = f.setup.infos();
    std::sort(infos.begin(), infos.end());
    // Three rows for four instances, since R/b/A/x/L was discarded. The two under link a fail at
    // the pattern's b, and R/b/A/y/L fails at its final x.
    EXPECT_EQ(infos, std::vector<std::string>({row("L", "R/a/A/x/L",
                                                   "Modifier 0 was rejected by : discard on metadata path : "
                                                   "'R/a/A/x/L' does not match '?/b/?/x'"),
                                               row("L", "R/a/A/y/L",
                                                   "Modifier 0 was rejected by : discard on metadata path : "
                                                   "'R/a/A/y/L' does not match '?/b/?/x'"),
                                               row("L", "R/b/A/y/L",
                                                   "Modifier 0 was rejected by : discard on metadata path : "
                                                   "'R/b/A/y/L' does not match '?/b/?/x'")}));
}

TEST(InstanceModifiers, BrothersAndEffectivityConflicts) {
    ModifierFixture f;
    Part* extra = f.setup.part("E", true);
    ChildLink* brothers = f.setup.instantiation->childPool.allocate(1);
    brothers[0].targetPart = extra;
    brothers[0].linkId = f.setup.linkId("e");
    // On A (a direct child of the root): refused; on L at x: adds E beside it.
    InstanceModifier* onA = f.modifiers(f.assembly, 1);
    onA[0].path = f.path({"*"});
    onA[0].addedBrothers = brothers;
    onA[0].addedBrotherCount = 1;
    InstanceModifier* onL = f.modifiers(f.leaf, 1);
    onL[0].path = f.path({"*", "x"});
    onL[0].addedBrothers = brothers;
    onL[0].addedBrotherCount = 1;
    ASSERT_TRUE(f.setup.run());
    const InstanceTreeNode* root = f.setup.generation->instanceTreeRoot;
    // Still two children: the refused modifier on A must not add E under the root.
    ASSERT_EQ(root->childCount, 2u);
    for (int i = 0; i < 2; ++i) {
        const InstanceTreeNode& a = root->children[i];
        ASSERT_EQ(a.childCount, 3u);  // "e", "x", "y"
        EXPECT_EQ(a.children[0].linkId, f.setup.linkId("e")->linkId);
    }
    std::vector<std::string> errors = f.setup.errors();
    std::sort(errors.begin(), errors.end());
    // Both instances of A are refused, one row each. As the modifier was never applied, it is
    // reported as unmatched too. The modifier on L passes over y without any row, because x did
    // match.
    EXPECT_EQ(errors, std::vector<std::string>({row("A", "R/a/A", "invalid instance modifier for the root"),
                                                row("A", "R/b/A", "invalid instance modifier for the root"),
                                                row("A", "n/a", "instance modifier (#0) was not matched")}));
}

TEST(InstanceModifiers, PathTexts) {
    ModifierFixture f;
    EXPECT_EQ(pathSelectorText(*f.path({"?", "a", "*"})), "?/a/*");
    PathSelector empty;
    EXPECT_EQ(pathSelectorText(empty), "");
    MetadataPath path = {f.root->id, nullptr, f.leaf->id};
    EXPECT_EQ(metadataPathText(path), "R/(null)/L");
}

// Under A: 1,000 leaf links whose ids repeat (300 distinct, a duplicate placed as its first) in
// runs of 20, a link to S after each run; S's modifier adds the same 40 brothers to A each time.
// Duplicates and a growing id set meet the leaf runs of other workers.
TEST(InstanceModifiers, DuplicateIdsAndBrothersUnderOneParentGiveOneGraphForAnyWorkerCount) {
    using Children = std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>>;
    std::vector<Children> graphs;
    std::vector<std::vector<std::string>> reports;
    // The single-worker run comes first and serves as the reference. Eight workers run three times
    // because thread timing can differ from one run to the next.
    for (int workers : {1, 8, 8, 8}) {
        ModifierFixture f(workers);
        Part* s = f.setup.part("S");
        Part* extra = f.setup.part("E", true);
        f.setup.links(s, {{"sl", f.leaf}});
        std::vector<LinkSpec> specs;
        for (int k = 0; k < 1000; ++k) {
            // 1,000 links over 300 ids leave 700 duplicates. The position depends on k % 300 as
            // well, so it makes no difference to the placement which of the equal links is kept.
            specs.push_back({std::to_string(k % 300), f.leaf, translated(float(k % 300), 0, 0)});
            if (k % 20 == 19) specs.push_back({"s" + std::to_string(k / 20), s});
        }
        f.setup.links(f.assembly, specs);
        // Replaces the fixture's links a and b, leaving a single instance of A.
        f.setup.links(f.root, {{"a", f.assembly}});
        ChildLink* brothers = f.setup.instantiation->childPool.allocate(40);
        for (int b = 0; b < 40; ++b) {
            brothers[b].targetPart = extra;
            brothers[b].linkId = f.setup.linkId("b" + std::to_string(b));
        }
        InstanceModifier* onS = f.modifiers(s, 1);
        onS[0].path = f.path({"*"});
        onS[0].addedBrothers = brothers;
        onS[0].addedBrotherCount = 40;
        ASSERT_TRUE(f.setup.run()) << workers;

        const InstanceTreeNode* root = f.setup.generation->instanceTreeRoot;
        ASSERT_EQ(root->childCount, 1u) << workers;
        const InstanceTreeNode& a = root->children[0];
        // 300 distinct leaf links, 50 links to S (one after each 20 of the 1,000) and the 40
        // brothers, counted once although 50 instances of S bring them.
        ASSERT_EQ(a.childCount, 300u + 50u + 40u) << workers;
        Children children;
        for (uint32_t i = 0; i < a.childCount; ++i) {
            const InstanceTreeNode& child = a.children[i];
            // Numeric ids are compared between separate fixtures, so their assignment must not
            // depend on the worker count either.
            children.emplace_back(child.linkId, child.partId, child.partClassId, child.childCount);
        }
        graphs.push_back(children);
        std::vector<std::string> errors = f.setup.errors();
        const auto duplicates = std::count_if(errors.begin(), errors.end(), [](const std::string& line) {
            return line.find("was already used under this parent") != std::string::npos;
        });
        // 700 repeated leaf links, plus the 40 brothers refused for 49 of the 50 instances of S:
        // 700 + 1,960 = 2,660.
        EXPECT_EQ(duplicates, 700 + 49 * 40) << workers;
        std::sort(errors.begin(), errors.end());
        reports.push_back(errors);
    }
    for (size_t i = 1; i < graphs.size(); ++i) {
        EXPECT_EQ(graphs[i], graphs[0]) << i;
        EXPECT_EQ(reports[i], reports[0]) << i;
    }
}

}  // namespace
