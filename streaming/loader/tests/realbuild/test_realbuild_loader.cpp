// The loader on the real build: its pool's source models converted, checked against the meshes read
// directly; its low-definition model baked, checked against the static file read directly and the
// placements of the restored database read with libpq.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gravik/kxJson2Variant.h"
#include "kxPgDatabase/kxPgConnection.h"
#include "kxRealBuild.h"
#include "kxSceneGraph/kxFeatureMetadata.h"
#include "kxSceneGraph/kxGeometry.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/SourceModelPsMetadata.h"
#include "skimwaveCore/zqBuildProperties.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "streaming/loader/zqFeatureLines.h"
#include "streaming/loader/zqGeometryConversion.h"
#include "streaming/loader/zqLowDefModelBuilder.h"

namespace {

namespace fs = std::filesystem;
using kx::kxPointer;
using Row = kx::pg::kxPgConnection::Row;

// Checks the loader's conversions against independent readings of the same real build. The fixture
// opens the geometric database, the build properties and a database connection; the tests then
// convert the pool's source models vertex by vertex, build the feature lines of the CAD boxes, and
// build the low-definition model. Expected values come from the source meshes themselves and, for
// placements, from SQL, with small helpers that decode mesh names, hex text and pool folder names.
// The cancel object never asks to stop, so a conversion that returns false has failed by itself.
struct NeverCancel : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return false; }
};

// Base64 with '-' and '_', no padding: the pool's folder name of a key.
std::string base64Url(std::string_view bytes) {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string text;
    // Three bytes become four characters of 6 bits each, taken from the top of a 24-bit chunk.
    // Bytes missing at the end count as zero bits.
    for (size_t i = 0; i < bytes.size(); i += 3) {
        uint32_t chunk = uint32_t(uint8_t(bytes[i])) << 16;
        if (i + 1 < bytes.size()) chunk |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        if (i + 2 < bytes.size()) chunk |= uint32_t(uint8_t(bytes[i + 2]));
        // A group with n bytes left gives n + 1 characters, at most 4: one byte gives 2, two give
        // 3. A key of 4 bytes thus becomes 4 + 2 = 6 characters.
        const size_t chars = std::min<size_t>(4, bytes.size() - i + 1);
        for (size_t k = 0; k < chars; ++k) text += alphabet[(chunk >> (18 - 6 * k)) & 63];
    }
    return text;
}

// "#<n>#..." as n; 0 without such a prefix.
uint32_t materialIndexOf(const std::string& name) {
    // The search starts behind the leading '#'. For "#12#bolt" it finds position 3, and the two
    // characters from position 1 give 12.
    const size_t end = name.find('#', 1);
    if (name.size() < 3 || name[0] != '#' || end == std::string::npos) return 0;
    return uint32_t(std::stoul(name.substr(1, end - 1)));
}

// Decodes the hex text of consecutive little-endian 32-bit floats, 8 digits each; a shorter rest
// is ignored. The bytes are taken from last to first: "0000803f" gives 3f, 80, 00, 00, so the bits
// 0x3f800000, which is 1.0.
std::vector<float> floatsOf(const std::string& hex) {
    std::vector<float> values;
    for (size_t i = 0; i + 8 <= hex.size(); i += 8) {
        uint32_t bits = 0;
        for (int b = 3; b >= 0; --b)
            bits = (bits << 8) | uint32_t(std::stoul(hex.substr(i + 2 * size_t(b), 2), nullptr, 16));
        float v;
        std::memcpy(&v, &bits, 4);
        values.push_back(v);
    }
    return values;
}

// Opens what the tests share: the geometric database, the build properties with the normal format,
// and a connection to the restored database. A failed ASSERT in SetUp keeps the test body from
// running, so the tests may use these members without checking them again.
class RealBuildLoader : public ::testing::Test {
protected:
    void SetUp() override {
        build = kxtest::realbuild::info();
        ASSERT_TRUE(build.loaded) << "the real-build fixture did not run";
        ASSERT_TRUE(db.loadGeometricDbCache(kxtest::realbuild::jobCacheFolder())) << db.getLastError();
        kx::kxVariant config;
        std::string error, text;
        ASSERT_TRUE(kx::kxDirUtils::ReadFileUtf8(
            kxtest::realbuild::jobCacheFolder() + "/confandstaticinfo.json", text, error));
        ASSERT_TRUE(kx::json::Json2Variant::LoadFromString(text, config, error)) << error;
        ASSERT_TRUE(config.isMap());
        const kx::kxVariant* map = config.toMap()->findPath("buildproperties");
        ASSERT_TRUE(map != nullptr && map->isMap());
        properties.initFromMap(*map->toMap());
        ASSERT_TRUE(connection.open(kxtest::realbuild::connectionInfo(build))) << connection.getErrorText();
    }

    kxtest::realbuild::Info build;
    zq::zqGeometricDbCache db;
    zq::zqBuildProperties properties;
    kx::pg::kxPgConnection connection;
};

// Converts each source model of the pool in both formats and walks the result beside its source
// meshes. The converted buffers must be the meshes laid end to end, in the order GetMeshes gives
// them, with positions unchanged and each mesh's indices moved by the vertices before it.
TEST_F(RealBuildLoader, PoolModelsConvertInFormatsZeroAndTwo) {
    const std::string pool =
        kxtest::realbuild::directoryState() + "/geometrypool/" + build.pool + "/sourcemodels/";
    size_t converted = 0, withSeveralMaterials = 0;
    // Ids start at 1. Within the range an id may have an empty key; it has no folder in the pool
    // and is skipped.
    for (uint32_t id = 1; id < db.getSourceModelCount(); ++id) {
        const kx::kxByteArrayLowFootprint* key = db.getSourceModelInfoCache()->getSourceModelId(id);
        ASSERT_NE(key, nullptr);
        if (key->isEmpty()) continue;
        SCOPED_TRACE(id);
        kxPointer<kx::kxObject> loaded;
        std::string error;
        ASSERT_TRUE(zq::GeometryDriverHelper::loadData(
            pool + base64Url(key->toStringView()) + "/sourcemodeldata.bin", loaded, nullptr, false, &error))
            << error;
        // The mesh pointers point into the loaded scene graph, so the loaded object has to stay
        // alive as long as they are used.
        std::vector<kx::kxTriMesh*> meshes;
        kx::kxMeshUtils::GetMeshes(meshes, kx::DynamicCast<kx::kxSpatial>(loaded.get()), false);
        ASSERT_FALSE(meshes.empty());
        // The number in a mesh name is an index into this table, not the material itself: a mesh
        // named "#2#..." takes materials[2], and a mesh without such a prefix takes materials[0].
        const std::vector<uint32_t> materials = db.getSourceModelMaterialTable(id);
        EXPECT_FALSE(materials.empty());
        std::set<uint32_t> used;
        uint64_t vertexTotal = 0, indexTotal = 0;
        for (const kx::kxTriMesh* mesh : meshes) {
            vertexTotal += uint64_t(mesh->getVBuffer()->GetVertexQuantity());
            indexTotal += uint64_t(mesh->getIBuffer()->GetIndexQuantity());
            used.insert(materialIndexOf(mesh->GetName()));
        }
        // The counts stored in the database must equal the sums over the meshes. This ties the
        // pool file to the database before anything is converted.
        EXPECT_EQ(vertexTotal, db.getSourceModel(id).vertexCount);
        EXPECT_EQ(indexTotal, db.getSourceModel(id).indexCount);
        withSeveralMaterials += used.size() > 1 ? 1 : 0;
        for (uint32_t format : {0u, 2u}) {
            SCOPED_TRACE(format);
            kxPointer<kx::kxIndexBuffer> ib;
            kxPointer<kx::kxVertexBuffer> vb;
            ASSERT_TRUE(zqLoader::convertMeshesToGeometry(meshes, materials, kx::kxAttributes(),
                                                          properties.getNormalFormat(), format, ib, vb,
                                                          nullptr, NeverCancel()));
            ASSERT_EQ(uint64_t(vb->GetVertexQuantity()), vertexTotal);
            ASSERT_EQ(uint64_t(ib->GetIndexQuantity()), indexTotal);
            // Format 2 uses 16-bit indices up to 65535 vertices, where the largest index is 65534;
            // one vertex more, or format 0, means 32 bits.
            EXPECT_EQ(ib->GetIndexType(), format == 2 && vertexTotal <= 65535 ? kx::kxIndexBuffer::IBT_16BIT
                                                                              : kx::kxIndexBuffer::IBT_32BIT);
            const kx::kxAttributes& layout = vb->GetAttributes();
            // Both offsets grow by whole meshes. If the first mesh has 24 vertices, index 5 of the
            // second must appear as 29.
            uint32_t base = 0, indexBase = 0;
            for (const kx::kxTriMesh* mesh : meshes) {
                const kx::kxVertexBuffer& source = *mesh->getVBuffer();
                const uint32_t material = materials.at(materialIndexOf(mesh->GetName()));
                for (int v = 0; v < source.GetVertexQuantity(); ++v) {
                    const unsigned char* out =
                        vb->GetData() + (base + uint32_t(v)) * uint32_t(layout.GetVertexSize());
                    // Compared as bytes, the three floats must be copied exactly, without
                    // rounding.
                    ASSERT_EQ(std::memcmp(out + layout.GetPositionOffset(), &source.Position3(v)[0], 12), 0)
                        << v;
                    const Wm4::Vector3<float>& n = source.Normal3(v);
                    // Format 0 keeps the material as a float in the first texture coordinate and
                    // the normal as three floats. Format 2 keeps the low 16 bits of the material
                    // and a normal of three signed 16-bit values.
                    if (format == 0) {
                        float stored;
                        std::memcpy(&stored, out + layout.GetTCoordOffset(0), 4);
                        ASSERT_EQ(stored, float(material));
                        ASSERT_EQ(std::memcmp(out + layout.GetNormalOffset(), &n[0], 12), 0);
                    } else {
                        uint16_t stored;
                        std::memcpy(&stored, out + layout.GetUserOffset(kx::kxAttributes::UC_UINT16, 1), 2);
                        ASSERT_EQ(stored, uint16_t(material & 0xffff));
                        int16_t s[3];
                        std::memcpy(s, out + layout.GetUserOffset(kx::kxAttributes::UC_INT16, 0), 6);
                        // A component of 1.0 is stored as 32767, so one step is about 0.00003 and
                        // the tolerance of 0.0001 allows some three steps of rounding.
                        for (int k = 0; k < 3; ++k) ASSERT_LE(std::fabs(s[k] / 32767.0 - n[k]), 1e-4) << v;
                    }
                }
                const kx::kxIndexBuffer& indices = *mesh->getIBuffer();
                for (int i = 0; i < indices.GetIndexQuantity(); ++i) {
                    // The element width depends on the index type: a 16-bit buffer has to be read
                    // through its raw data, or two indices would be taken as one.
                    const uint32_t got =
                        ib->GetIndexType() == kx::kxIndexBuffer::IBT_32BIT
                            ? ib->GetData()[indexBase + uint32_t(i)]
                            : static_cast<const uint16_t*>(ib->GetRawData())[indexBase + uint32_t(i)];
                    ASSERT_EQ(got, indices.GetData()[i] + base) << i;
                }
                base += uint32_t(source.GetVertexQuantity());
                indexBase += uint32_t(indices.GetIndexQuantity());
            }
        }
        ++converted;
    }
    // A lower bound, so that a pool with few readable keys cannot pass by skipping nearly
    // everything.
    EXPECT_GE(converted, 30u);
    std::printf("Converted %zu source models, %zu with several materials\n", converted, withSeveralMaterials);
}

// The CAD parts of the build are boxes converted with their edges: each gives 12 lines, each line
// between the two triangles of the faces that meet there.
TEST_F(RealBuildLoader, CadBoxEdgesAreTwelveLinesOfTwoTriangles) {
    const std::string pool =
        kxtest::realbuild::directoryState() + "/geometrypool/" + build.pool + "/sourcemodels/";
    size_t boxes = 0;
    for (uint32_t id = 1; id < db.getSourceModelCount(); ++id) {
        const kx::kxByteArrayLowFootprint* key = db.getSourceModelInfoCache()->getSourceModelId(id);
        if (key == nullptr || key->isEmpty()) continue;
        kxPointer<kx::kxObject> loaded;
        std::string error;
        ASSERT_TRUE(zq::GeometryDriverHelper::loadData(
            pool + base64Url(key->toStringView()) + "/sourcemodeldata.bin", loaded, nullptr, false, &error))
            << error;
        std::vector<kx::kxTriMesh*> meshes;
        kx::kxMeshUtils::GetMeshes(meshes, kx::DynamicCast<kx::kxSpatial>(loaded.get()), false);
        // One mesh with feature metadata is enough to count the model as a CAD part; models
        // without it are passed over.
        bool features = false;
        for (const kx::kxTriMesh* mesh : meshes)
            features = features || mesh->getMetadata<kx::kxFeatureMetadata>();
        if (!features) continue;
        SCOPED_TRACE(id);
        kxPointer<kx::kxIndexBuffer> ib, lineIndices;
        kxPointer<kx::kxVertexBuffer> vb, lineVertices;
        zqLoader::zqEdgeTable edges;
        // The conversion fills the edge table while it merges the meshes, and the line builder
        // takes that table with the same meshes, so this call has to come first.
        ASSERT_TRUE(zqLoader::convertMeshesToGeometry(meshes, db.getSourceModelMaterialTable(id),
                                                      kx::kxAttributes(), properties.getNormalFormat(), 2, ib,
                                                      vb, &edges, NeverCancel()));
        ASSERT_TRUE(zqLoader::buildFeatureLineGeometry(meshes, edges, lineVertices, lineIndices, false,
                                                       NeverCancel()));
        ASSERT_TRUE(lineVertices);
        // Twelve lines with two end points each, not shared between lines, give 24 vertices. Lines
        // along the six face diagonals would raise this to 36.
        EXPECT_EQ(lineVertices->GetVertexQuantity(), 24);
        const kx::kxAttributes& layout = lineVertices->GetAttributes();
        for (int v = 0; v < lineVertices->GetVertexQuantity(); ++v) {
            // This byte of a line's vertex holds the number of triangles at the line. A box edge
            // borders one triangle in each of two faces, hence 2 at both ends.
            EXPECT_EQ(lineVertices->GetData()[v * layout.GetVertexSize() +
                                              layout.GetUserOffset(kx::kxAttributes::UC_UINT8, 1)],
                      2)
                << v;
        }
        ++boxes;
    }
    EXPECT_EQ(boxes, 3u);  // the three parts of the STEP assembly
}

// The static file's meshes per source model as read directly: positions and triangles, in order.
struct StaticModel {
    uint8_t cullMode = 0;
    // Three floats per vertex; the indices below count vertices from the start of this model,
    // across its meshes.
    std::vector<float> positions;
    std::vector<uint32_t> triangles;
};

// Groups the meshes by their parent node, whose name is the source model id in decimal, and joins
// those of one parent into a single list. The load is checked with EXPECT because ASSERT cannot be
// used in a function that returns a value.
std::map<uint32_t, StaticModel> readStatic(const std::string& path) {
    std::map<uint32_t, StaticModel> models;
    kxPointer<kx::kxObject> loaded;
    std::string error;
    EXPECT_TRUE(zq::GeometryDriverHelper::loadData(path, loaded, nullptr, false, &error)) << error;
    std::vector<kx::kxTriMesh*> meshes;
    kx::kxMeshUtils::GetMeshes(meshes, kx::DynamicCast<kx::kxSpatial>(loaded.get()), false);
    for (kx::kxTriMesh* mesh : meshes) {
        const kx::kxSpatial* parent = mesh->GetParent();
        StaticModel& model = models[uint32_t(std::stoul(parent->GetName()))];
        model.cullMode = parent->getMetadata<zq::SourceModelPsMetadata>()->getGeometryCullMode();
        // Taken before this mesh's positions are appended: with 24 floats already there, the base
        // is 8 and the mesh's index 0 becomes 8.
        const uint32_t base = uint32_t(model.positions.size() / 3);
        for (int v = 0; v < mesh->getVBuffer()->GetVertexQuantity(); ++v) {
            const auto& p = mesh->getVBuffer()->Position3(v);
            model.positions.insert(model.positions.end(), {p[0], p[1], p[2]});
        }
        for (int i = 0; i < mesh->getIBuffer()->GetIndexQuantity(); ++i)
            model.triangles.push_back(mesh->getIBuffer()->GetData()[i] + base);
    }
    return models;
}

// Rebuilds the expected content of the low-definition model from the static file and the SQL
// placements, then compares it instance by instance: which child holds it, where its vertices lie,
// and the order of its triangle corners. The model is built a second time into a file to check
// that saving and loading keep the buffers.
TEST_F(RealBuildLoader, LowDefModelIsEveryInstancePlacedAndWound) {
    const std::string input = kxtest::realbuild::jobCacheFolder() + "/ld_static.bin";
    const std::map<uint32_t, StaticModel> models = readStatic(input);
    ASSERT_FALSE(models.empty());
    zq::zqLowDefModelBuilder builder(db, properties);
    kxPointer<kx::kxNode> model;
    ASSERT_TRUE(builder.buildLowDefGemetricModelUtf8(input, model, 0, NeverCancel()))
        << builder.getLastError();
    ASSERT_EQ(model->GetQuantity(), 2);

    // The placements as the database holds them: geometry id -> (source model, xform).
    std::map<uint32_t, std::pair<uint32_t, std::vector<float>>> placements;
    std::vector<Row> rows;
    // The transform is fetched as hex text, so its float bits arrive unrounded for floatsOf.
    ASSERT_TRUE(connection.query(
        R"(SELECT geom_id, source_model_build_id, encode(xform, 'hex') FROM "Skimwave"."Geometries")", rows))
        << connection.getErrorText();
    for (const Row& row : rows) {
        placements[uint32_t(std::stoul(*row[0]))] = {uint32_t(std::stoul(*row[1])), floatsOf(*row[2])};
    }

    // Every vertex of each child, grouped by its fog (the instance id).
    std::set<uint32_t> expectedIds[2], seen[2];
    // A geometry whose source model is not in the static file is not expected in the model. A cull
    // mode other than 0 puts the instance into child 0, and 0 puts it into child 1.
    for (const auto& entry : placements) {
        const auto m = models.find(entry.second.first);
        if (m != models.end()) expectedIds[m->second.cullMode != 0 ? 0 : 1].insert(entry.first);
    }
    // With both sides empty the loop below would compare nothing and still pass.
    EXPECT_FALSE(expectedIds[0].empty() && expectedIds[1].empty());
    std::map<std::pair<uint8_t, bool>, int> windings;  // (cull mode, mirrored) -> instances checked
    for (int child = 0; child < 2; ++child) {
        SCOPED_TRACE(child);
        const kx::kxGeometry* geometry = kx::DynamicCast<kx::kxGeometry>(model->GetChild(child));
        if (expectedIds[child].empty()) {
            EXPECT_EQ(geometry, nullptr);
            continue;
        }
        ASSERT_NE(geometry, nullptr);
        const kx::kxVertexBuffer& vb = *geometry->getVBuffer();
        const kx::kxAttributes& layout = vb.GetAttributes();
        std::map<uint32_t, std::pair<uint32_t, uint32_t>> ranges;  // id -> first vertex, count
        for (int v = 0; v < vb.GetVertexQuantity(); ++v) {
            float fog;
            std::memcpy(&fog, vb.GetData() + v * layout.GetVertexSize() + layout.GetFogOffset(), 4);
            // The instance id travels as a float, so it must be a whole number; a fraction would
            // mean the id was altered or blended on the way.
            ASSERT_EQ(fog, std::floor(fog));
            const uint32_t id = uint32_t(fog);
            // The emplace adds a range only at the first vertex of an id and otherwise returns the
            // one already there. If instance 7 starts at vertex 100, its fourth vertex must be
            // 103, as 100 + 3; a foreign vertex in between breaks the sum.
            auto& range = ranges.emplace(id, std::make_pair(uint32_t(v), 0u)).first->second;
            ASSERT_EQ(range.first + range.second, uint32_t(v))
                << "vertices of instance " << id << " not contiguous";
            ++range.second;
            seen[child].insert(id);
        }
        // Triangles of each instance, by the instance of their first corner.
        std::map<uint32_t, std::vector<uint32_t>> triangles;
        const kx::kxIndexBuffer& ib = *geometry->getIBuffer();
        for (int i = 0; i < ib.GetIndexQuantity(); ++i) {
            const uint32_t index = ib.GetData()[i];
            float fog;
            std::memcpy(&fog, vb.GetData() + index * uint32_t(layout.GetVertexSize()) + layout.GetFogOffset(),
                        4);
            // Each corner is filed under the instance of its own vertex, counted from that
            // instance's first vertex. A triangle joining two instances would therefore spoil the
            // lists of both in the comparison below.
            triangles[uint32_t(fog)].push_back(index - ranges[uint32_t(fog)].first);
        }
        for (const auto& range : ranges) {
            const uint32_t id = range.first;
            SCOPED_TRACE(id);
            ASSERT_TRUE(placements.count(id));
            const StaticModel& source = models.at(placements[id].first);
            const std::vector<float>& x = placements[id].second;  // translation, then rows
            ASSERT_EQ(size_t(range.second.second), source.positions.size() / 3);
            for (uint32_t v = 0; v < range.second.second; ++v) {
                const auto& p = vb.Position3(int(range.second.first + v));
                const float* s = &source.positions[3 * v];
                for (int r = 0; r < 3; ++r) {
                    // Row r starts at x[3 + 3r] and its translation is x[r]: for r = 1 the sum is
                    // x[6], x[7], x[8] times the source position, plus x[1].
                    const double want = double(x[size_t(3 + 3 * r)]) * s[0] +
                                        double(x[size_t(4 + 3 * r)]) * s[1] +
                                        double(x[size_t(5 + 3 * r)]) * s[2] + x[size_t(r)];
                    // The tolerance grows with the coordinate, since the result is stored as a
                    // float: about 0.01 at 1000, and 0.00001 near zero.
                    ASSERT_NEAR(p[r], want, 1e-5 * (1 + std::fabs(want))) << v;
                }
            }
            // The determinant of the 3x3 part. A negative one means the placement mirrors the
            // model, which turns the winding of its triangles around.
            const double det = double(x[3]) * (double(x[7]) * x[11] - double(x[8]) * x[10]) -
                               double(x[4]) * (double(x[6]) * x[11] - double(x[8]) * x[9]) +
                               double(x[5]) * (double(x[6]) * x[10] - double(x[7]) * x[9]);
            const bool mirrored = det < 0;
            std::vector<uint32_t> want = source.triangles;
            // Corners are swapped when exactly one of the two holds: cull mode 1, or a mirrored
            // placement. Triangle 0 1 2 becomes 0 2 1 for cull mode 1 placed directly or another
            // mode mirrored; cull mode 1 mirrored keeps 0 1 2, as the two turns cancel out.
            if ((source.cullMode == 1) != mirrored) {
                for (size_t t = 0; t + 2 < want.size(); t += 3) std::swap(want[t + 1], want[t + 2]);
            }
            // Equality of the whole lists also fixes the order of the triangles, not just their
            // set.
            EXPECT_EQ(triangles[id], want);
            ++windings[{source.cullMode, mirrored}];
        }
    }
    // The loop checks instances that are present; these two comparisons find those that are
    // missing or in the wrong child.
    EXPECT_EQ(seen[0], expectedIds[0]);
    EXPECT_EQ(seen[1], expectedIds[1]);
    std::string table;
    for (const auto& w : windings)
        table += " cull " + std::to_string(w.first.first) + (w.first.second ? " mirrored" : " direct") +
                 ": " + std::to_string(w.second);
    std::printf("Winding cases checked:%s\n", table.c_str());
    // Without a mirrored instance in the build, the determinant branch above would go untested, so
    // the fixture must provide at least one.
    bool mirroredChecked = false;
    for (const auto& w : windings) mirroredChecked = mirroredChecked || w.first.second;
    EXPECT_TRUE(mirroredChecked) << table;

    // Saved and loaded again: the same buffers.
    const kxtest::TempFolder tmp("realbuildld");
    const std::string baked = tmp.path("ld_static_baked.bin");
    // This overload writes to a path instead of returning the node. The model built in memory
    // above stays the reference for what is read back.
    ASSERT_TRUE(builder.buildLowDefGemetricModelUtf8(input, baked, 0, NeverCancel()))
        << builder.getLastError();
    kxPointer<kx::kxObject> loaded;
    std::string error;
    ASSERT_TRUE(zq::GeometryDriverHelper::loadData(baked, loaded, nullptr, false, &error)) << error;
    const kx::kxNode* node = kx::DynamicCast<kx::kxNode>(loaded.get());
    ASSERT_TRUE(node != nullptr && node->GetQuantity() == 2);
    for (int child = 0; child < 2; ++child) {
        const auto* want = kx::DynamicCast<kx::kxGeometry>(model->GetChild(child));
        const auto* got = kx::DynamicCast<kx::kxGeometry>(node->GetChild(child));
        // An empty side must come back empty as well, so that the child index keeps its meaning
        // after loading.
        ASSERT_EQ(want == nullptr, got == nullptr) << child;
        if (want == nullptr) continue;
        EXPECT_TRUE(want->getVBuffer()->Equals(got->getVBuffer())) << child;
        EXPECT_TRUE(want->getIBuffer()->Equals(got->getIBuffer())) << child;
    }
}

}  // namespace
