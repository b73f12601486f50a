/*
 * Checks how a flat list of hierarchy records becomes a scene graph whose nodes share definitions
 * when their parts look the same, and how materials, source models, names, metadata and scales are
 * attached on the way. The fixture writes and loads a small geometry database, registers two
 * materials and takes a colour buffer; a test then fills the item list, calls the build and looks
 * nodes up by instance id. The part table, the source model table and the root are outputs that
 * the tests inspect afterwards. Separate tests without the fixture cover the field filter, the
 * comparison of signature elements and the life cycle of colour buffers.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "jobrenderer/geomexport/ExportParameters.h"
#include "jobrenderer/geomexport/ExportTmpMetadata.h"
#include "jobrenderer/geomexport/MaterialStateCustomizer.h"
#include "jobrenderer/geomexport/PartInstanceDetection.h"
#include "jobrenderer/geomexport/ProductStructure.h"
#include "jobrenderer/materials/MaterialManager.h"
#include "kxSceneGraph/kxInstanceMetaData.h"
#include "kxSceneGraph/kxWorldUnitsMetaData.h"
#include "kxSceneGraph/kxXRefNode.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "rendering/gpu/kxGPUMaterialManager.h"
#include "skimwaveCore/zqGeometricDbCache.h"

namespace {

namespace fs = std::filesystem;
using geomexport::ExportInstanceMap;
using geomexport::ExportOutputRecord;
using geomexport::ExportPartMap;
using geomexport::SourceModelTable;
using tq::solvers::ExportTmpMetadata;
using tq::solvers::HierarchyExportResult;
using Map = kx::kxVariant::kxVariantMapImpl;

// Placement is reduced to a shift along x, so two items of a part differ in their transformation
// only through that one number. A parent of 0 stands for a top-level item, and the inner nodes
// here are given geometry 0.
HierarchyExportResult item(uint32_t instance, uint32_t parent, uint32_t part, int32_t geometry, float x,
                           bool leaf) {
    HierarchyExportResult result;
    result.partInstanceId = instance;
    result.parentPartInstanceId = parent;
    result.partId = part;
    result.geometryId = geometry;
    result.leafFlag = leaf;
    result.transformation.SetTranslate(Wm4::Vector3<float>(x, 0, 0));
    return result;
}

std::string sha1sumOf(const std::string& text) {
    // The text is passed between single quotes, so it must not contain one itself. Using printf
    // instead of echo keeps a trailing newline out of the hashed bytes.
    const std::string command = "printf '%s' '" + text + "' | sha1sum";
    FILE* pipe = ::popen(command.c_str(), "r");
    // If the pipe can't be opened, the empty result makes the name comparison in the caller fail.
    if (pipe == nullptr) return {};
    char buffer[128] = {};
    const size_t got = std::fread(buffer, 1, sizeof buffer - 1, pipe);
    ::pclose(pipe);
    const std::string out(buffer, got);
    // sha1sum prints the digest, blanks and a file name; cutting at the first blank leaves the
    // digest alone.
    return out.substr(0, out.find(' '));
}

// Geometries 1 to 8: odd ones show source model 1, even ones source model 2.
class ProductStructureTest : public ::testing::Test {
protected:
    void SetUp() override {
        zq::zqGeometricDbTables tables;
        for (uint32_t id = 1; id <= 2; ++id) {
            zq::zqGeometricDbTables::SourceModel model;
            model.buildId = id;
            model.key = "sm" + std::to_string(id);
            model.indexCount = 3;
            model.vertexCount = 3;
            tables.sourceModels.push_back(model);
        }
        for (uint32_t id = 1; id <= 8; ++id) {
            zq::zqGeometricDbTables::Geometry geometry;
            geometry.geomId = id;
            // An odd id gives 2 - 1 = 1 and an even one 2 - 0 = 2, so geometries 1 and 3 are
            // different ids with the same source model. The tests on shared variants depend on
            // this.
            geometry.sourceModelBuildId = 2 - id % 2;
            geometry.xform[3] = geometry.xform[7] = geometry.xform[11] = 1.0f;
            tables.geometries.push_back(geometry);
        }
        std::string error;
        ASSERT_TRUE(zq::zqGeometricDbCache::writeGeometricDbFiles(tables, folder, ".bin", error)) << error;
        ASSERT_TRUE(db.loadGeometricDbCache(folder)) << db.getLastError();

        red = new kx::kxMaterialState(Wm4::ColorRGB(1, 0, 0));
        // The returned indices are asserted because tests assign materials by number: 1 is the
        // default, 2 is red.
        ASSERT_EQ(materials.instanciateMaterial(new kx::kxMaterialState(), nullptr, "default", 0), 1u);
        ASSERT_EQ(materials.instanciateMaterial(red.get(), nullptr, "red", 0), 2u);
        // The table has to exist before the buffer is made from it. A buffer keeps the assignments
        // of that moment, so a test that changes a material index afterwards must release this
        // buffer and create a new one.
        materials.initializeMaterialStateTable(8);
        colorBuffer = customizer.createColorBuffer(8, *materials.getMaterialStateTable());

        context.jobId = "j1";
        context.buildId = "b-42";
        context.customizer = &customizer;
        context.geometricDb = &db;
    }

    bool build(const ExportOutputRecord& output, ExportPartMap& table) {
        instances.clear();
        // Indexing creates an empty entry for each item. Without it the build would fail, since it
        // refuses an instance that the given table lacks. Clearing first also means that metadata
        // put into the table before this call is lost, so tests that need such metadata call
        // instanciatePs themselves.
        for (const HierarchyExportResult& entry : items) instances[entry.partInstanceId];
        return geomexport::instanciatePs(context, items, table, &instances, root, sourceModels, colorBuffer,
                                         output);
    }
    bool build(const ExportOutputRecord& output) { return build(output, parts); }

    // Unique instance names make every node findable.
    static ExportOutputRecord uniqueNames() {
        ExportOutputRecord output;
        // With this naming mode a node is called by the build prefix followed by its instance id,
        // which is what byInstance() searches for. Builds with other names must reach their nodes
        // through the children of the root.
        output.namingMode = 1;
        return output;
    }
    kx::kxSpatial* byInstance(uint32_t instance) const {
        // Gives null when no node has that name or when the object found is not a spatial;
        // exportOf() and definitionOf() pass such a null on, so a missing node shows up as a
        // failed check.
        return kx::DynamicCast<kx::kxSpatial>(
            root->GetObjectByName(geomexport::makeBuildInstancePrefix("b-42") + std::to_string(instance)));
    }
    static ExportTmpMetadata* exportOf(const kx::kxSpatial* node) {
        return node != nullptr ? node->getMetadata<ExportTmpMetadata>() : nullptr;
    }
    static kx::kxInstanceDefId* definitionOf(const kx::kxSpatial* node) {
        const auto* instance = node != nullptr ? node->getMetadata<kx::kxInstanceMetaData>() : nullptr;
        return instance != nullptr ? instance->getDefinition() : nullptr;
    }

    // The order of these members matters. The folder path is read from mTmp and the customizer
    // receives the address of materials, so both must be declared earlier; destruction runs in
    // reverse, so the nodes and the database go before the customizer, the materials and the
    // folder.
    kxtest::TempFolder mTmp{"geomexport_ps"};
    std::string folder = mTmp.path();
    zq::zqGeometricDbCache db;
    tq::solvers::MaterialManager materials{false};
    tq::solvers::MaterialStateCustomizerDefault customizer{&materials};
    kx::kxPointer<kx::kxMaterialState> red;
    unsigned colorBuffer = 0;
    geomexport::InstantiationContext context;
    std::vector<HierarchyExportResult> items;
    ExportPartMap parts;
    ExportInstanceMap instances;
    kx::kxPointer<kx::kxNode> root;
    SourceModelTable sourceModels;
};

// An assembly 100 holding assembly 200 twice; each 200 holds a leaf of part 300 and one of part 301.
std::vector<HierarchyExportResult> twoPlacements(float movedChildX) {
    return {item(1, 0, 100, 0, 0, false),         item(2, 1, 200, 0, 10, false),
            item(3, 1, 200, 0, 20, false),        item(4, 2, 300, 1, 1, true),
            item(5, 3, 300, 3, 1, true),          item(6, 2, 301, 2, 2, true),
            item(7, 3, 301, 4, movedChildX, true)};
}

TEST_F(ProductStructureTest, TwoPlacementsShareOneDefinitionUntilAChildMoves) {
    // The leaf of part 301 sits at x = 2 under the first assembly. With 2 under the second one as
    // well, both assemblies have equal content and share variant 1; with 5 the second becomes
    // variant 2. Their own positions, 10 and 20, differ in both cases and play no part.
    struct Case {
        float movedChildX;
        uint32_t assemblyVariants;
        uint32_t secondVariantIndex;
    } cases[] = {{2, 1, 1}, {5, 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.movedChildX);
        items = twoPlacements(c.movedChildX);
        // The build records its results in this table, so the second case must start from an empty
        // one to number its variants from 1.
        parts.clear();
        ASSERT_TRUE(build(uniqueNames()));
        EXPECT_EQ(root->GetName(), geomexport::makeBuildInstancePrefix("b-42") + "1");
        EXPECT_EQ(geomexport::makeBuildInstancePrefix("b-42"), "build_" + sha1sumOf("b-42") + "_");
        ASSERT_EQ(root->GetQuantity(), 2);

        // Instances 2 and 3 are the two placements of part 200.
        kx::kxSpatial* first = byInstance(2);
        kx::kxSpatial* second = byInstance(3);
        ASSERT_NE(exportOf(first), nullptr);
        ASSERT_NE(exportOf(second), nullptr);
        EXPECT_EQ(exportOf(first)->variantIndex, 1u);
        EXPECT_TRUE(exportOf(first)->isFirstVariant);
        // When the definition is shared, the second node carries the same variant index 1 as the
        // first but not the first-variant flag, so the index alone does not tell which node
        // created the variant.
        EXPECT_EQ(exportOf(second)->variantIndex, c.secondVariantIndex);
        EXPECT_FALSE(exportOf(second)->isFirstVariant);  // only the node that made variant 1
        if (c.assemblyVariants == 1) {
            // The two pointers being equal is what sharing means here, and the count on the
            // definition follows: one definition with 2 instances, or two definitions with 1 each.
            EXPECT_EQ(definitionOf(first), definitionOf(second));
            EXPECT_EQ(definitionOf(first)->instanceCount, 2u);
        } else {
            EXPECT_NE(definitionOf(first), definitionOf(second));
            EXPECT_EQ(definitionOf(first)->instanceCount, 1u);
            EXPECT_EQ(definitionOf(second)->instanceCount, 1u);
        }
        // The leaves' own placements are in their parent's signature: each leaf part has one variant.
        EXPECT_EQ(definitionOf(byInstance(4)), definitionOf(byInstance(5)));
        // Holds for x = 5 too: moving a leaf changes the variant of its assembly, not its own.
        // Instances 6 and 7 even have different geometries, 2 and 4, but the same source model 2.
        EXPECT_EQ(definitionOf(byInstance(6)), definitionOf(byInstance(7)));
        EXPECT_EQ(definitionOf(byInstance(7))->instanceCount, 2u);
        // Every instance moved off the part definition of the table.
        EXPECT_EQ(parts.at(200).definition->instanceCount, 0u);

        // Source models: odd geometries show 1, even ones 2; leaves are plain nodes without a
        // product-structure file.
        ASSERT_EQ(sourceModels.size(), 2u);
        EXPECT_EQ(sourceModels.at(1).instances.size(), 2u);
        EXPECT_EQ(sourceModels.at(2).instances.size(), 2u);
        // Instances are listed in build order, so instance 4 comes before instance 5. The table
        // holds references to the nodes themselves, not copies.
        EXPECT_EQ(sourceModels.at(1).instances.front().get(), byInstance(4));
        EXPECT_FALSE(byInstance(4)->IsDerived(kx::kxXRefNode::TYPE));
        EXPECT_EQ(exportOf(byInstance(4))->sourceModelEntry, &sourceModels.at(1));
        EXPECT_EQ(byInstance(7)->getLocalTransformation().GetTranslate()[0], c.movedChildX);
    }
}

TEST_F(ProductStructureTest, RootsPruningAndLeafKinds) {
    // Two top-level items (one whose parent comes later): a "RootNode" holds them.
    items = {item(10, 0, 100, 0, 0, false), item(12, 11, 101, 1, 0, true), item(11, 10, 102, 0, 0, false)};
    ExportOutputRecord output = uniqueNames();
    output.unitFactor = 0.001;
    output.psFormat = "json";
    output.psIsJson = true;
    ASSERT_TRUE(build(output));
    EXPECT_EQ(root->GetName(), "RootNode");
    ASSERT_EQ(root->GetQuantity(), 2);
    ASSERT_NE(exportOf(root.get()), nullptr);
    // The added root stands for no item, so it has no part entry, yet it still carries export data
    // and counts as a first variant.
    EXPECT_EQ(exportOf(root.get())->partEntry, nullptr);
    EXPECT_TRUE(exportOf(root.get())->isFirstVariant);
    ASSERT_NE(root->getMetadata<kx::kxWorldUnitsMetaData>(), nullptr);
    EXPECT_EQ(root->getMetadata<kx::kxWorldUnitsMetaData>()->getFactor(), 0.001);
    // With a JSON structure a leaf becomes a reference node, in contrast to the plain leaves built
    // when no structure format is set.
    EXPECT_TRUE(byInstance(12)->IsDerived(kx::kxXRefNode::TYPE));
    EXPECT_EQ(root->GetChild(1), byInstance(12));

    // No item: an empty "RootNode".
    items.clear();
    ASSERT_TRUE(build(ExportOutputRecord()));
    EXPECT_EQ(root->GetName(), "RootNode");
    EXPECT_EQ(root->GetQuantity(), 0);

    // Pruning: two empty branches side by side both go, the geometry stays; without pruning they
    // stay and the nodes without geometry still get variants.
    items = {item(1, 0, 100, 0, 0, false), item(2, 1, 200, 0, 0, false), item(3, 2, 201, 0, 0, true),
             item(4, 1, 202, 0, 0, false), item(5, 1, 300, 1, 0, true)};
    for (bool prune : {true, false}) {
        SCOPED_TRACE(prune);
        parts.clear();
        output = uniqueNames();
        output.pruneDeadBranches = prune;
        ASSERT_TRUE(build(output));
        ASSERT_EQ(root->GetQuantity(), prune ? 1 : 3);
        EXPECT_EQ(root->GetChild(prune ? 0 : 2), byInstance(5));
        // With a single top-level item the root is instance 1 itself. After pruning it keeps
        // variant index 0 and the definition from the part table; without pruning it gets variant
        // 1 and a definition of its own.
        EXPECT_EQ(exportOf(root.get())->variantIndex, prune ? 0u : 1u);
        EXPECT_EQ(definitionOf(root.get()) == parts.at(100).definition.get(), prune);
        EXPECT_EQ(exportOf(byInstance(5))->variantIndex, 1u);
        if (!prune) {
            EXPECT_EQ(byInstance(2)->GetParent(), root.get());
        }
    }
}

TEST_F(ProductStructureTest, MaterialsAndGeometryIdsAreChecked) {
    // The same leaf part twice, once in red: two variants, the red one with a clone of the material.
    materials.setMaterialIndex(3, 2);
    customizer.releaseColorBuffer(colorBuffer);
    colorBuffer = customizer.createColorBuffer(8, *materials.getMaterialStateTable());
    items = {item(1, 0, 100, 0, 0, false), item(2, 1, 300, 1, 0, true), item(3, 1, 300, 3, 0, true)};
    ASSERT_TRUE(build(uniqueNames()));
    // A null state is the normal result for a geometry on the default material, not an error.
    EXPECT_EQ(exportOf(byInstance(2))->materialState, nullptr);
    const kx::kxMaterialState* clone = exportOf(byInstance(3))->materialState;
    ASSERT_NE(clone, nullptr);
    EXPECT_NE(clone, red.get());
    // The number in the name is the material index plus one: index 2 gives "Mat_3".
    EXPECT_EQ(clone->GetName(), "Mat_3");
    EXPECT_EQ(clone->Diffuse, red->Diffuse);
    // Geometries 1 and 3 share source model 1 and both leaves have the same placement, so the
    // material alone separates the variants.
    EXPECT_NE(definitionOf(byInstance(2)), definitionOf(byInstance(3)));
    EXPECT_EQ(exportOf(byInstance(3))->variantIndex, 2u);

    // A geometry the database lacks, one the colour buffer does not cover, an unknown buffer.
    items = {item(1, 0, 100, 0, 0, false), item(2, 1, 300, 9, 0, true)};
    EXPECT_FALSE(build(uniqueNames()));
    // The root still pointed to the scene of the successful build above; a failed build must leave
    // it null, not stale.
    EXPECT_FALSE(root);
    customizer.releaseColorBuffer(colorBuffer);
    // This buffer covers geometries up to 2, while geometry 3 is present in the database, so the
    // failure comes from the buffer alone.
    colorBuffer = customizer.createColorBuffer(2, *materials.getMaterialStateTable());
    items = {item(1, 0, 100, 0, 0, false), item(2, 1, 300, 3, 0, true)};
    EXPECT_FALSE(build(uniqueNames()));
    colorBuffer = 7;
    EXPECT_FALSE(build(uniqueNames()));
    // An instance the instance table lacks.
    colorBuffer = 0;
    instances.clear();
    // Called directly because build() would fill the instance table again.
    EXPECT_FALSE(
        geomexport::instanciatePs(context, items, parts, &instances, root, sourceModels, 0, uniqueNames()));
    // No instance table, no database: plain nodes, no source model.
    context.geometricDb = nullptr;
    EXPECT_TRUE(
        geomexport::instanciatePs(context, items, parts, nullptr, root, sourceModels, 0, uniqueNames()));
    EXPECT_TRUE(sourceModels.empty());
    EXPECT_EQ(exportOf(byInstance(2))->sourceModelId, 0);
}

TEST_F(ProductStructureTest, NamesMetadataAndPerOutputCopies) {
    items = {item(1, 0, 100, 0, 0, false), item(4, 1, 300, 1, 0, true), item(5, 1, 300, 3, 7, true)};
    ExportPartMap shared;
    shared[300].definition = new kx::kxInstanceDefId();
    Map& partMetadata = shared[300].definition->metadata;
    // A number on purpose: it is not taken as a name, so the search goes on to the next naming
    // field, partnumber.
    partMetadata["name"] = kx::kxVariant(3.5);
    partMetadata["partnumber"] = kx::kxVariant(std::string("PN-300"));
    partMetadata["a"] = kx::kxVariant(1);
    partMetadata["b"] = kx::kxVariant(2);
    partMetadata["c"] = kx::kxVariant(3);
    partMetadata["d"] = kx::kxVariant(4);

    ExportOutputRecord named;
    named.namingFields = {"name", "partnumber"};
    // The flag is set together with the list of fields. The later output sets neither and keeps
    // all its metadata, whereas filtering by an empty list would remove everything.
    named.hasMetadataFields = true;
    named.metadataFields = {"a", "c", "color"};
    // Each output works on its own copy, since the build writes names, definitions and filtered
    // metadata into the table it is given.
    ExportPartMap first = geomexport::copyPartTableForOutput(shared);
    instances.clear();
    for (const HierarchyExportResult& entry : items) instances[entry.partInstanceId];
    instances[4].instanceMetadata["name"] = kx::kxVariant(std::string("first B"));
    instances[4].instanceMetadata["color"] = kx::kxVariant(std::string("instance"));
    instances[4].linkMetadata["color"] = kx::kxVariant(std::string("link"));
    instances[4].instanceMetadata["z"] = kx::kxVariant(9);
    ASSERT_TRUE(
        geomexport::instanciatePs(context, items, first, &instances, root, sourceModels, colorBuffer, named));
    ASSERT_EQ(root->GetQuantity(), 2);
    kx::kxSpatial* leaf4 = root->GetChild(0);
    kx::kxSpatial* leaf5 = root->GetChild(1);
    EXPECT_EQ(root->GetName(), "N100");
    // The instance's own name comes before the part's fields. Instance 5 has none, so it falls
    // through the numeric name to "PN-300". The part entry below takes the part's name too, not
    // that of one instance.
    EXPECT_EQ(leaf4->GetName(), "first B");
    EXPECT_EQ(leaf5->GetName(), "PN-300");
    EXPECT_EQ(first.at(300).name, "PN-300");
    // Part 100 has no metadata at all and was not in the shared table; the build adds it and falls
    // back to a name made of "N" and the part id.
    EXPECT_EQ(first.at(100).name, "N100");
    // Link over instance, then the output's fields.
    const Map& own = leaf4->getMetadata<kx::kxInstanceMetaData>()->metadata;
    // name, color and z go in from the instance and color again from the link. The output's fields
    // leave color alone, with the link's value.
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(own.at("color").toString(), "link");
    const Map& kept = definitionOf(leaf4)->metadata;
    EXPECT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept.count("a") + kept.count("c"), 2u);

    // A second output of the task starts from the whole metadata and names afresh.
    ExportPartMap second = geomexport::copyPartTableForOutput(shared);
    // Six entries show that filtering the first output down to a and c did not reach the shared
    // definition, so the copy includes the definitions and not merely pointers to them.
    EXPECT_EQ(shared.at(300).definition->metadata.size(), 6u);
    ExportOutputRecord plain;
    ASSERT_TRUE(geomexport::instanciatePs(context, items, second, &instances, root, sourceModels, colorBuffer,
                                          plain));
    EXPECT_EQ(root->GetChild(0)->GetName(), "L300");
    EXPECT_EQ(second.at(300).name, "L300");
    EXPECT_EQ(definitionOf(root->GetChild(0))->metadata.size(), 6u);
    // The three are name, color and z: the instance table was used by both outputs, and filtering
    // for the first one left its entries whole.
    EXPECT_EQ(root->GetChild(0)->getMetadata<kx::kxInstanceMetaData>()->metadata.size(), 3u);
    EXPECT_NE(second.at(300).definition, first.at(300).definition);
}

TEST(GeomExportDetection, FieldFilterAndSignatureElements) {
    struct Case {
        std::vector<std::string> keys;
        std::vector<std::string> fields;
        std::vector<std::string> kept;
    } cases[] = {
        {{"a", "b", "c", "d"}, {"a", "c"}, {"a", "c"}},
        {{"a", "b"}, {}, {}},
        {{"ab", "b"}, {"a", "abc", "b"}, {"b"}},
        {{"x"}, {"a", "b"}, {}},
        {{"a", "z"}, {"z"}, {"z"}},
    };
    for (const Case& c : cases) {
        Map map;
        for (const std::string& key : c.keys) map[key] = kx::kxVariant(1);
        geomexport::filterMetadataFields(map, c.fields);
        std::vector<std::string> kept;
        for (const auto& entry : map) kept.push_back(entry.first);
        EXPECT_EQ(kept, c.kept);
    }

    geomexport::SignatureElement a;
    geomexport::SignatureElement b;
    EXPECT_EQ(a, b);
    b.localTransform.SetTranslate(Wm4::Vector3<float>(std::nanf(""), 0, 0));
    // Both sides hold the same transform, copied from b, and still differ: the comparison follows
    // the numbers, not the bytes. An element with NaN therefore never matches an existing variant.
    a.localTransform = b.localTransform;
    EXPECT_NE(a, b);  // NaN never equal
    a = geomexport::SignatureElement();
    b = geomexport::SignatureElement();
    b.localTransform.SetRaw(Wm4::Matrix3<float>::IDENTITY, Wm4::Vector3<float>::ZERO,
                            Wm4::Vector3<float>::ONE, false, true, true);  // same numbers, another flag
    EXPECT_NE(a, b);
    b = geomexport::SignatureElement();
    // The scale of the geometry belongs to the signature, so a mirrored leaf can't share a variant
    // with a plain one.
    b.geometryScale = Wm4::Vector3<float>(1, 1, -1);
    EXPECT_NE(a, b);
}

TEST(GeomExportCustomizer, SlotsClonesAndIds) {
    tq::solvers::MaterialManager materials(false);
    ASSERT_EQ(materials.instanciateMaterial(new kx::kxMaterialState(), nullptr, "default", 0), 1u);
    kx::kxPointer<kx::kxMaterialState> five(new kx::kxMaterialState(Wm4::ColorRGB(0, 0, 1)));
    ASSERT_EQ(materials.instanciateMaterial(five.get(), nullptr, "blue", 5), 5u);
    materials.initializeMaterialStateTable(4);
    tq::solvers::MaterialStateCustomizerDefault customizer(&materials);

    // All on the default material: no state, no failure.
    const unsigned plain = customizer.createColorBuffer(4, *materials.getMaterialStateTable());
    EXPECT_EQ(plain, 1u);
    // Starts as true so that the loop proves that each call writes the flag, even when it returns
    // null.
    bool notFound = true;
    for (int g = 0; g <= 4; ++g) {
        EXPECT_EQ(customizer.getMaterialState(plain, g, notFound), nullptr);
        EXPECT_FALSE(notFound);
    }
    // Indices 0 (no material of the manager: no clone) and 5 (slot 6), twice.
    materials.setMaterialIndex(1, 0);
    materials.setMaterialIndex(2, 5);
    materials.setMaterialIndex(4, 5);
    const unsigned custom = customizer.createColorBuffer(4, *materials.getMaterialStateTable());
    // The first buffer is still live, so this one gets the next id.
    EXPECT_EQ(custom, 2u);
    EXPECT_EQ(customizer.getMaterialState(custom, 1, notFound), nullptr);
    EXPECT_FALSE(notFound);
    kx::kxMaterialState* clone = customizer.getMaterialState(custom, 2, notFound);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(clone->GetName(), "Mat_6");
    EXPECT_NE(clone, five.get());
    EXPECT_EQ(clone->Diffuse, five->Diffuse);
    // Geometries 2 and 4 share material 5 and so receive the same clone, not one each.
    EXPECT_EQ(customizer.getMaterialState(custom, 4, notFound), clone);
    // The new name went to the clone; the manager's own material keeps its name.
    EXPECT_EQ(materials.findMaterial(5)->GetName(), "blue");

    // Ids outside the buffer, unknown buffers, id 0.
    EXPECT_EQ(customizer.getMaterialState(custom, 5, notFound), nullptr);
    EXPECT_TRUE(notFound);
    EXPECT_EQ(customizer.getMaterialState(custom, -1, notFound), nullptr);
    EXPECT_TRUE(notFound);
    EXPECT_EQ(customizer.getMaterialState(9, 1, notFound), nullptr);
    EXPECT_TRUE(notFound);
    EXPECT_FALSE(customizer.isColorBufferIdValid(9));
    EXPECT_TRUE(customizer.isColorBufferIdValid(0));
    EXPECT_EQ(customizer.getMaterialState(0, 2, notFound), nullptr);
    EXPECT_FALSE(notFound);
    // Releasing buffer 0 does nothing: both real buffers are still counted.
    customizer.releaseColorBuffer(0);
    EXPECT_EQ(customizer.getColorBufferCount(), 2u);

    // Released out of order: a new snapshot never lands on the live buffer.
    customizer.releaseColorBuffer(plain);
    // Buffer 2 is live and 1 is free, so the freed id is used again. With both taken, the next
    // buffer gets 3. Deriving the id from the number of live buffers would give 2 here and
    // overwrite the live one.
    EXPECT_EQ(customizer.createColorBuffer(4, *materials.getMaterialStateTable()), 1u);
    EXPECT_EQ(customizer.getMaterialState(custom, 2, notFound), clone);
    EXPECT_EQ(customizer.createColorBuffer(4, *materials.getMaterialStateTable()), 3u);
    customizer.releaseColorBuffer(custom);
    EXPECT_FALSE(customizer.isColorBufferIdValid(custom));
}

}  // namespace

namespace {

// a after b.
kx::kxGenericTransformation<float> after(const kx::kxGenericTransformation<float>& a,
                                         const kx::kxGenericTransformation<float>& b) {
    kx::kxGenericTransformation<float> product;
    product.Product(a, b);
    return product;
}

}  // namespace

TEST_F(ProductStructureTest, JsonStructurePlacesRigidlyAndGivesTheLeavesTheirScaleAndReflection) {
    // An assembly turned a quarter about z, mirrored in x and scaled 2, holding a leaf at x = 1, and
    // a plain leaf beside it.
    items = {item(1, 0, 100, 0, 0, false), item(2, 1, 200, 0, 10, false), item(3, 2, 300, 1, 1, true),
             item(4, 1, 300, 3, 5, true)};
    // This matrix takes (x, y) to (-y, x). The scale acts before the rotation, and its negative x
    // makes the placement a reflection.
    items[1].transformation.SetRotate(Wm4::Matrix3<float>(0, -1, 0, 1, 0, 0, 0, 0, 1));
    items[1].transformation.SetScale(Wm4::Vector3<float>(-2, 2, 2));
    ExportOutputRecord output = uniqueNames();
    output.psFormat = "json";
    output.psIsJson = true;
    ASSERT_TRUE(build(output));
    for (uint32_t instance = 1; instance <= 4; ++instance) {
        const kx::kxGenericTransformation<float>& local = byInstance(instance)->getLocalTransformation();
        EXPECT_TRUE(local.IsRSMatrix()) << instance;
        const Wm4::Vector3<float> scale = local.GetScale();
        // Compared exactly, because the nodes must carry a true unit scale. The determinant of +1
        // shows that no reflection is hidden in the rotation, and it gets a tolerance because it
        // is computed.
        EXPECT_TRUE(scale[0] == 1.0f && scale[1] == 1.0f && scale[2] == 1.0f) << instance;
        const float det = local.GetRotate().Determinant();
        EXPECT_NEAR(det, 1.0f, 1e-6f) << instance;
    }
    // The mirrored leaf's file takes (-2, 2, 2); placed by the structure, (1, 2, 3) lands where the
    // build puts it: R(s (p + (1, 0, 0))) + (10, 0, 0) = (6, -4, 6).
    const ExportTmpMetadata* mirrored = exportOf(byInstance(3));
    ASSERT_NE(mirrored, nullptr);
    EXPECT_FLOAT_EQ(mirrored->workingSetScale[0], -2.0f);
    EXPECT_FLOAT_EQ(mirrored->workingSetScale[1], 2.0f);
    EXPECT_FLOAT_EQ(mirrored->workingSetScale[2], 2.0f);
    const kx::kxGenericTransformation<float> world =
        after(byInstance(1)->getLocalTransformation(),
              after(byInstance(2)->getLocalTransformation(), byInstance(3)->getLocalTransformation()));
    // The point (1, 2, 3) is stored in the leaf's file as (-2, 4, 6). The leaf's offset of 1 is
    // scaled as well and becomes -2, giving (-4, 4, 6); the quarter turn gives (-4, -4, 6), and
    // the shift by 10 gives (6, -4, 6).
    const Wm4::Vector3<float> placed = world.ApplyForward(Wm4::Vector3<float>(-2, 4, 6), true);
    EXPECT_NEAR(placed[0], 6.0f, 1e-5f);
    EXPECT_NEAR(placed[1], -4.0f, 1e-5f);
    EXPECT_NEAR(placed[2], 6.0f, 1e-5f);
    // The plain leaf keeps a unit scale; a mirrored and a plain leaf of one part are two variants.
    const ExportTmpMetadata* plain = exportOf(byInstance(4));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->workingSetScale, Wm4::Vector3<float>(1, 1, 1));
    EXPECT_NE(definitionOf(byInstance(3)), definitionOf(byInstance(4)));
}
