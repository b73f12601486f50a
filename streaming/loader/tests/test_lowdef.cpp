// The low-definition builder on small builds written here: a database of the geometric database's
// writer and a static file of the scene object format.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LoaderTestMeshes.h"
#include "kxSceneGraph/kxGeometry.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/SourceModelPsMetadata.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "streaming/loader/zqLowDefModelBuilder.h"

namespace {

namespace fs = std::filesystem;
using kx::kxPointer;

// Stays false for good, so a build in these tests can end only in success or in an error of its
// own.
struct NeverCancel : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return false; }
};

// A build whose source model i (1 to 3) is one triangle under a node named i with cull mode i - 1,
// each used by geometry 2i - 1 (placed by a translation) and 2i (mirrored through x = 0).
class LowDefBuild : public ::testing::Test {
protected:
    // The builder receives this map as its build properties; normalformat is the only entry set,
    // and each test reads the same one.
    void SetUp() override {
        folder = mTmp.path();
        kx::kxVariant::kxVariantMapImpl map;
        map["normalformat"] = kx::kxVariant(std::string("float"));
        properties.initFromMap(map);
    }

    // Writes both halves of a build and loads the database half into db. Geometry ids run from
    // firstGeometryId to firstGeometryId + 5; names renames the nodes of the static file only,
    // while the database keeps source models 1 to 3, which is how a test makes the two disagree.
    // names needs at least three entries. The ASSERT macros leave only this helper, so callers
    // wrap it in ASSERT_NO_FATAL_FAILURE. It may be called again in one test: the files are
    // rewritten and db is reloaded.
    void writeBuild(uint32_t firstGeometryId = 1, const std::vector<std::string>& names = {"1", "2", "3"}) {
        zq::zqGeometricDbTables tables;
        // Built by count because the literal "\0" would convert to an empty string instead of one
        // holding a single zero byte.
        tables.materials.push_back({5, std::string(1, '\0')});
        kxPointer<kx::kxNode> root = new kx::kxNode();
        for (uint32_t i = 1; i <= 3; ++i) {
            // The two 3s agree with the mesh attached further on, which has three vertices and
            // three indices.
            tables.sourceModels.push_back({i, "key" + std::to_string(i), 3, 3});
            tables.sourceModelsMaterials.push_back({i, {5}});
            for (uint32_t use = 0; use < 2; ++use) {
                zq::zqGeometricDbTables::Geometry g;
                g.geomId = firstGeometryId + 2 * (i - 1) + use;
                g.sourceModelBuildId = i;
                // Translation first, then the 3x3 part, whose first element carries the mirroring.
                // For i = 2 and use = 1 the corner x = 1 lands at -1 + 20 = 19.
                const float xform[12] = {10.0f * float(i), 0, 0, use ? -1.0f : 1.0f, 0, 0, 0, 1, 0, 0, 0, 1};
                std::copy(xform, xform + 12, g.xform);
                tables.geometries.push_back(g);
            }
            kxPointer<kx::kxNode> parent = new kx::kxNode();
            // The node's name is what ties a mesh of the static file to a source model of the
            // database; the builder reads the id from it.
            parent->SetName(names[i - 1]);
            kxPointer<zq::SourceModelPsMetadata> metadata = new zq::SourceModelPsMetadata();
            metadata->setGeometryCullMode(uint8_t(i - 1));
            parent->setMetadata(metadata.get());
            parent->AttachChild(loadertest::makeMesh({1, 0, 0, 2, 0, 0, 1, 3, 0}, {0, 1, 2}, 0).get());
            root->AttachChild(parent.get());
        }
        std::string error;
        ASSERT_TRUE(zq::zqGeometricDbCache::writeGeometricDbFiles(tables, folder, ".bin", error)) << error;
        ASSERT_TRUE(db.loadGeometricDbCache(folder)) << db.getLastError();
        ASSERT_TRUE(
            zq::GeometryDriverHelper::saveData(folder + "/ld_static.bin", *root, nullptr, true, &error))
            << error;
    }

    // Declared first and so destroyed last, after db, which was loaded from files in this folder.
    kxtest::TempFolder mTmp{"lowdef"};
    std::string folder;
    zq::zqBuildProperties properties;
    zq::zqGeometricDbCache db;
};

// The triangles of instance id in geometry: its first triangle's corners after its first vertex.
std::vector<uint32_t> trianglesOf(const kx::kxGeometry& geometry, float id, std::vector<float>& positions) {
    const kx::kxVertexBuffer& vb = *geometry.getVBuffer();
    const kx::kxAttributes& layout = vb.GetAttributes();
    std::vector<uint32_t> corners;
    // With no matching vertex this start value and the empty positions make the index range empty,
    // so an unknown id returns no corners.
    uint32_t first = UINT32_MAX;
    for (int v = 0; v < vb.GetVertexQuantity(); ++v) {
        float fog;
        // The fog channel of the vertex holds the geometry id as a float. It is copied out
        // bytewise because the offset need not suit a float's alignment.
        std::memcpy(&fog, vb.GetData() + v * layout.GetVertexSize() + layout.GetFogOffset(), 4);
        // An exact comparison is right here: whole numbers up to 2^24 have an exact float value.
        if (fog != id) continue;
        first = std::min(first, uint32_t(v));
        const auto& p = vb.Position3(v);
        // Appends, so the caller must pass an empty vector: its size divided by three later serves
        // as the instance's vertex count.
        positions.insert(positions.end(), {p[0], p[1], p[2]});
    }
    const kx::kxIndexBuffer& ib = *geometry.getIBuffer();
    for (int i = 0; i < ib.GetIndexQuantity(); ++i) {
        const uint32_t index = ib.GetData()[i];
        // Relies on the vertices of one instance lying side by side. With vertices 3 to 5, first
        // is 3 and the index 4 becomes corner 1.
        if (index >= first && index < first + positions.size() / 3) corners.push_back(index - first);
    }
    return corners;
}

TEST_F(LowDefBuild, ChildrenByCullModeWindingByCullModeAndMirroring) {
    ASSERT_NO_FATAL_FAILURE(writeBuild());
    zq::zqLowDefModelBuilder builder(db, properties);
    kxPointer<kx::kxNode> model;
    ASSERT_TRUE(builder.buildLowDefGemetricModelUtf8(folder + "/ld_static.bin", model, 0, NeverCancel()))
        << builder.getLastError();
    // The first child takes the source models with a cull mode other than 0, the second those with
    // cull mode 0.
    ASSERT_EQ(model->GetQuantity(), 2);
    const kx::kxGeometry* culled = kx::DynamicCast<kx::kxGeometry>(model->GetChild(0));
    const kx::kxGeometry* unculled = kx::DynamicCast<kx::kxGeometry>(model->GetChild(1));
    ASSERT_TRUE(culled != nullptr && unculled != nullptr);
    // Two source models with two instances of three vertices each.
    EXPECT_EQ(culled->getVBuffer()->GetVertexQuantity(), 12);  // source models 2 and 3
    EXPECT_EQ(unculled->getVBuffer()->GetVertexQuantity(), 6);

    // cull mode x mirrored -> the source's triangle (0, 1, 2) or the flipped one (0, 2, 1).
    struct Case {
        uint32_t sourceModel;
        bool mirrored;
        bool flipped;
    };
    // Mirroring reverses a triangle's winding, so for cull modes 0 and 2 it is the mirrored
    // instance that gets flipped. Cull mode 1, on source model 2, turns the rule round: its plain
    // instance is flipped and its mirrored one keeps the source order.
    const Case cases[] = {{1, false, false}, {1, true, true},   {2, false, true},
                          {2, true, false},  {3, false, false}, {3, true, true}};
    for (const Case& c : cases) {
        // Repeats the numbering of writeBuild with first id 1: source model 2 mirrored gives 2 * 1
        // + 2 = 4.
        const uint32_t id = 2 * (c.sourceModel - 1) + (c.mirrored ? 2 : 1);
        std::vector<float> positions;
        const std::vector<uint32_t> corners =
            trianglesOf(c.sourceModel == 1 ? *unculled : *culled, float(id), positions);
        ASSERT_EQ(corners.size(), 3u) << id;
        EXPECT_EQ(corners, (c.flipped ? std::vector<uint32_t>{0, 2, 1} : std::vector<uint32_t>{0, 1, 2}))
            << id;
        // The source's (1, 0, 0), (2, 0, 0), (1, 3, 0) placed by x' = +-x + 10 i.
        const float sign = c.mirrored ? -1.0f : 1.0f, move = 10.0f * float(c.sourceModel);
        // Small whole numbers survive the placement exactly, so plain equality works. Source model
        // 2 mirrored gives (19, 0, 0), (18, 0, 0), (19, 3, 0). The vertices keep their order even
        // where the indices are flipped.
        EXPECT_EQ(positions,
                  (std::vector<float>{sign + move, 0, 0, 2 * sign + move, 0, 0, sign + move, 3, 0}))
            << id;
    }
}

TEST_F(LowDefBuild, SavedModelLoadsEqual) {
    ASSERT_NO_FATAL_FAILURE(writeBuild());
    zq::zqLowDefModelBuilder builder(db, properties);
    kxPointer<kx::kxNode> model;
    ASSERT_TRUE(builder.buildLowDefGemetricModelUtf8(folder + "/ld_static.bin", model, 2, NeverCancel()));
    const std::string baked = folder + "/ld_static_baked.bin";
    // This overload takes an output path and writes a file, where the one before it hands back the
    // model. The two calls are separate builds, so the comparison also needs both runs to lay out
    // vertices and indices in the same order.
    ASSERT_TRUE(builder.buildLowDefGemetricModelUtf8(folder + "/ld_static.bin", baked, 2, NeverCancel()));
    kxPointer<kx::kxObject> loaded;
    std::string error;
    ASSERT_TRUE(zq::GeometryDriverHelper::loadData(baked, loaded, nullptr, false, &error)) << error;
    kx::kxNode* node = kx::DynamicCast<kx::kxNode>(loaded.get());
    ASSERT_NE(node, nullptr);
    ASSERT_EQ(node->GetQuantity(), 2);
    for (int child = 0; child < 2; ++child) {
        const auto* want = kx::DynamicCast<kx::kxGeometry>(model->GetChild(child));
        const auto* got = kx::DynamicCast<kx::kxGeometry>(node->GetChild(child));
        ASSERT_TRUE(want != nullptr && got != nullptr) << child;
        EXPECT_TRUE(want->getVBuffer()->Equals(got->getVBuffer())) << child;
        EXPECT_TRUE(want->getIBuffer()->Equals(got->getIBuffer())) << child;
        // Checked on the loaded side, so the extra channel must survive saving as well. This test
        // passes 2 as the third argument where the others pass 0.
        EXPECT_EQ(got->getVBuffer()->GetAttributes().GetUserChannels(kx::kxAttributes::UC_UINT16, 1), 1);
    }
}

TEST_F(LowDefBuild, IdsFromTwoToThe24FailWithAText) {
    // A float has 24 significant bits: 2^24 + 1 would round to 2^24, and two ids could no longer
    // be told apart in the fog channel. The builder draws the line at 2^24 itself, which only the
    // last of these six geometries reaches.
    ASSERT_NO_FATAL_FAILURE(writeBuild(16777215 - 4));  // ids 16777211 to 16777216
    zq::zqLowDefModelBuilder builder(db, properties);
    kxPointer<kx::kxNode> model;
    EXPECT_FALSE(builder.buildLowDefGemetricModelUtf8(folder + "/ld_static.bin", model, 0, NeverCancel()));
    EXPECT_NE(builder.getLastError().find("16777216"), std::string::npos) << builder.getLastError();
    // A failed build leaves the caller's pointer null; no partly built model comes out.
    EXPECT_FALSE(model);
}

TEST_F(LowDefBuild, IdsBelowTwoToThe24AreExact) {
    ASSERT_NO_FATAL_FAILURE(writeBuild(16777215 - 5));  // ids 16777210 to 16777215
    zq::zqLowDefModelBuilder builder(db, properties);
    kxPointer<kx::kxNode> model;
    ASSERT_TRUE(builder.buildLowDefGemetricModelUtf8(folder + "/ld_static.bin", model, 0, NeverCancel()))
        << builder.getLastError();
    for (uint32_t id = 16777210; id <= 16777215; ++id) {
        std::vector<float> positions;
        // The two lowest ids belong to source model 1 with cull mode 0 and sit in the second
        // child, the other four in the first.
        const auto* geometry = kx::DynamicCast<kx::kxGeometry>(model->GetChild(id - 16777210 < 2 ? 1 : 0));
        // If two neighbouring ids had collapsed into one float, trianglesOf would collect both
        // instances and return six corners.
        EXPECT_EQ(trianglesOf(*geometry, float(id), positions).size(), 3u) << id;
    }
}

TEST_F(LowDefBuild, BadInputsFailWithTheirText) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        const char* error;
    };
    // Only the middle node is renamed, so a valid one comes before it. "0x1A" is read as
    // hexadecimal 26, past the three source models, and fails; that differs from "12a" further on,
    // which does not fail.
    const Case cases[] = {
        {"negative id", {"1", "-5", "3"}, "Invalid source model build id"},
        {"id beyond the database", {"1", "0x1A", "3"}, "Invalid source model build id"},
    };
    for (const Case& c : cases) {
        ASSERT_NO_FATAL_FAILURE(writeBuild(1, c.names));
        zq::zqLowDefModelBuilder builder(db, properties);
        kxPointer<kx::kxNode> model;
        EXPECT_FALSE(builder.buildLowDefGemetricModelUtf8(folder + "/ld_static.bin", model, 0, NeverCancel()))
            << c.what;
        // The whole text is compared, so rewording the builder's message breaks this test.
        EXPECT_EQ(builder.getLastError(), c.error) << c.what;
    }
    // "12a" is source model 0, whose empty material table converts nothing: its mesh is left out.
    ASSERT_NO_FATAL_FAILURE(writeBuild(1, {"1", "12a", "3"}));
    zq::zqLowDefModelBuilder builder(db, properties);
    kxPointer<kx::kxNode> model;
    ASSERT_TRUE(builder.buildLowDefGemetricModelUtf8(folder + "/ld_static.bin", model, 0, NeverCancel()));
    // The first child would have 12 vertices with source models 2 and 3; the 6 left are the two
    // instances of source model 3.
    EXPECT_EQ(kx::DynamicCast<kx::kxGeometry>(model->GetChild(0))->getVBuffer()->GetVertexQuantity(), 6);
    EXPECT_FALSE(builder.buildLowDefGemetricModelUtf8(folder + "/missing.bin", model, 0, NeverCancel()));
    EXPECT_EQ(builder.getLastError(), "Fail to open file " + folder + "/missing.bin");
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // the builder opens it.
    std::ofstream(folder + "/junk.bin") << "junk";
    EXPECT_FALSE(builder.buildLowDefGemetricModelUtf8(folder + "/junk.bin", model, 0, NeverCancel()));
    // A file that opens but does not parse has a text of its own, without the path that the
    // message for a missing file carries.
    EXPECT_EQ(builder.getLastError(), "Fail to load source file");
}

TEST(FlipTriangleWinding, SwapsTheLastTwoCornersOfEachTriangle) {
    kxPointer<kx::kxIndexBuffer> ib = new kx::kxIndexBuffer(6);
    const uint32_t values[6] = {0, 1, 2, 5, 4, 3};
    // Copies raw 32-bit values, as GetData hands out the buffer's indices in that width.
    std::memcpy(ib->GetData(), values, sizeof values);
    // The result is a separate buffer. The first corner stays in place: (5, 4, 3) becomes (5, 3,
    // 4), not (3, 4, 5), which would be the same winding started from another corner.
    const kxPointer<kx::kxIndexBuffer> flipped = zq::zqLowDefModelBuilder::flipTriangleWinding(*ib);
    EXPECT_EQ(std::vector<uint32_t>(flipped->GetData(), flipped->GetData() + 6),
              (std::vector<uint32_t>{0, 2, 1, 5, 3, 4}));
}

}  // namespace
