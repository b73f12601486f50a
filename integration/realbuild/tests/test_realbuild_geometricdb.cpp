// The geometric database of the real build against the build's restored tables read with libpq.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "kxPgDatabase/kxPgConnection.h"
#include "kxRealBuild.h"
#include "kxSceneGraph/kxMaterialState.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "skimwaveCore/zqMirror.h"

namespace {

namespace fs = std::filesystem;
using Row = kx::pg::kxPgConnection::Row;

// A file that can't be opened gives an empty string, the same as an empty file, so a caller
// comparing two files has to check for emptiness as well.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Turns the text of PostgreSQL's encode(..., 'hex') back into raw bytes, two digits at a time:
// "0a41" becomes the bytes 10 and 65. A lone last digit is dropped, empty text gives no bytes, and
// a pair that doesn't start with a hex digit makes std::stoul throw.
std::string bytesOf(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 2 <= hex.size(); i += 2) bytes += char(std::stoul(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

std::string floatBytes(const float* values, size_t count) {
    return std::string(reinterpret_cast<const char*>(values), 4 * count);
}

// An SQL NULL reads as 0; a column beyond the row throws.
uint32_t u32(const Row& row, size_t column) { return uint32_t(std::stoul(row.at(column).value_or("0"))); }

// Holds two views of one build, the restored tables through connection and the job's cached files
// through db, so that each test can hold one against the other.
class RealBuildDb : public ::testing::Test {
protected:
    // The assertions are fatal, so a test body doesn't run with a closed connection or an unloaded
    // cache.
    void SetUp() override {
        build = kxtest::realbuild::info();
        ASSERT_TRUE(build.loaded) << "the real-build fixture did not run";
        ASSERT_TRUE(connection.open(kxtest::realbuild::connectionInfo(build))) << connection.getErrorText();
        ASSERT_TRUE(db.loadGeometricDbCache(kxtest::realbuild::jobCacheFolder())) << db.getLastError();
    }
    // A fatal assertion can't be used in a function that returns a value, so a failed query is
    // recorded and the test goes on with whatever rows there are. Tests that index into the result
    // therefore assert its size first.
    std::vector<Row> query(const std::string& sql) {
        std::vector<Row> rows;
        EXPECT_TRUE(connection.query(sql, rows)) << connection.getErrorText() << "\n" << sql;
        return rows;
    }

    kxtest::realbuild::Info build;
    kx::pg::kxPgConnection connection;
    zq::zqGeometricDbCache db;
};

TEST_F(RealBuildDb, CountsBoxesAndPlacementsAreTheTables) {
    EXPECT_TRUE(db.isValid());
    const std::vector<Row> geometries = query(
        R"(SELECT geom_id, source_model_build_id, encode(xform, 'hex'), encode(aabb, 'hex') FROM "Skimwave"."Geometries")");
    ASSERT_GE(geometries.size(), 100u);
    uint32_t maxGeometry = 0;
    for (const Row& row : geometries) {
        const uint32_t id = u32(row, 0);
        maxGeometry = std::max(maxGeometry, id);
        // Fatal on null because the lines below read through the pointer.
        const zq::zqGeometricDbCache::GeometryRecord* g = db.getGeometry(id);
        ASSERT_NE(g, nullptr) << id;
        EXPECT_EQ(g->sourceModelBuildId, u32(row, 1)) << id;
        // 12 floats make 48 bytes for the transformation, and 6 make 24 for the box; a column of
        // another length fails the comparison too.
        EXPECT_EQ(floatBytes(db.getGeometryTransformation(id), 12), bytesOf(row[2].value_or(""))) << id;
        EXPECT_EQ(floatBytes(db.getGeometryBox(id), 6), bytesOf(row[3].value_or(""))) << id;
    }
    EXPECT_EQ(db.getMaxGeometryId(), maxGeometry);
    EXPECT_EQ(db.getInstanceCount(), geometries.size());

    const std::vector<Row> models = query(
        R"(SELECT source_model_build_id, encode(source_model_id, 'hex'), icount, vcount FROM "Skimwave"."SourceModels")");
    ASSERT_FALSE(models.empty());
    uint32_t maxModel = 0;
    for (const Row& row : models) {
        const uint32_t id = u32(row, 0);
        maxModel = std::max(maxModel, id);
        EXPECT_EQ(db.getSourceModel(id).indexCount, u32(row, 2)) << id;
        EXPECT_EQ(db.getSourceModel(id).vertexCount, u32(row, 3)) << id;
        const kx::kxByteArrayLowFootprint* key = db.getSourceModelInfoCache()->getSourceModelId(id);
        ASSERT_NE(key, nullptr) << id;
        EXPECT_EQ(std::string(key->toStringView()), bytesOf(row[1].value_or(""))) << id;
    }
    EXPECT_EQ(db.getMaxSourceModelId(), maxModel);
    // The count follows from the highest id, not from the number of rows: ids run from 0, so a
    // highest id of 7 gives 8 even where some ids have no row.
    EXPECT_EQ(db.getSourceModelCount(), maxModel + 1);

    for (
        const Row& row : query(
            R"(SELECT source_model_build_id, array_to_string(materials, ',') FROM "Skimwave"."SourceModelsMaterials")")) {
        // Joined with commas as array_to_string does it, so the order of the materials counts as
        // well as their ids.
        std::string expected;
        for (uint32_t id : db.getSourceModelMaterialTable(u32(row, 0)))
            expected += (expected.empty() ? "" : ",") + std::to_string(id);
        EXPECT_EQ(expected, row[1].value_or("")) << u32(row, 0);
    }
    const std::vector<Row> materials = query(R"(SELECT count(*) FROM "Skimwave"."Materials")");
    ASSERT_EQ(materials.size(), 1u);
    EXPECT_EQ(db.getMaterials().size(), u32(materials[0], 0));

    // The source models with instances, with their geometry ids in order.
    std::vector<std::string> expected, walked;
    // Each entry reads like "5:12,40", model 5 used by geometries 12 and 40. Models without a
    // geometry don't appear, and both orderings are numeric, which the iterator has to match since
    // the lists are compared in sequence.
    for (const Row& row :
         query(R"(SELECT source_model_build_id, array_to_string(array_agg(geom_id ORDER BY geom_id), ',')
                                    FROM "Skimwave"."Geometries" GROUP BY 1 ORDER BY 1)")) {
        expected.push_back(row[0].value_or("") + ":" + row[1].value_or(""));
    }
    uint32_t most = 0;
    for (zq::zqGeometricDbCache::SrcModelWithInstancesIterator it(db); it.isNext(); ++it) {
        std::string ids;
        for (uint32_t id : it.getInstances()) ids += (ids.empty() ? "" : ",") + std::to_string(id);
        walked.push_back(std::to_string(it.getSourceModelBuildId()) + ":" + ids);
        most = std::max(most, uint32_t(it.getInstances().size()));
    }
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(db.getMaxInstanceCountPerSourceModel(), most);
    // Ensures the build has a shared source model; otherwise the walk would only ever see lists of
    // one id.
    EXPECT_GE(most, 2u);
}

// The build's own material rows, read by the layout of the record (a byte 1, emissive, diffuse and
// specular colours, specular level, alpha, shininess as little-endian binary32, a glow byte), each
// decode as such, and the database gives them by build id, dense from 1 (the index each renderer
// gives the record).
TEST_F(RealBuildDb, MaterialRecordsDecodeAndGoByBuildId) {
    // The ordering pairs row i with the i-th record of getMaterials().
    const std::vector<Row> rows = query(
        R"(SELECT material_build_id, encode(material_data, 'hex') FROM "Skimwave"."Materials" ORDER BY 1)");
    ASSERT_FALSE(rows.empty());
    ASSERT_EQ(db.getMaterials().size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i) {
        const zq::zqGeometricDbCache::MaterialRecord& record = db.getMaterials()[i];
        const std::string bytes = bytesOf(rows[i][1].value_or(""));
        SCOPED_TRACE("material " + std::to_string(u32(rows[i], 0)));
        // Row 0 must have id 1, row 1 id 2 and so on, so a gap or a duplicate fails here.
        EXPECT_EQ(u32(rows[i], 0), uint32_t(i + 1));
        EXPECT_EQ(record.buildId, u32(rows[i], 0));
        EXPECT_EQ(record.record, bytes);
        // 1 + 12 x 4 + 1 = 50 bytes. Fatal, as the reads below go up to byte 49.
        ASSERT_EQ(bytes.size(), 50u);
        EXPECT_EQ(bytes[0], 1);
        float values[12];
        // Copied rather than cast, since the floats start at offset 1 and are not aligned.
        std::memcpy(values, bytes.data() + 1, sizeof values);
        // Nine colour components and the alpha within 0 to 1; the level and the shininess finite.
        for (int k = 0; k < 12; ++k) {
            // Index 9 is the specular level and 11 the shininess, which have no upper bound here.
            // A NaN fails either branch.
            EXPECT_TRUE(k == 9 || k == 11 ? std::isfinite(values[k]) && values[k] >= 0.0f
                                          : values[k] >= 0.0f && values[k] <= 1.0f)
                << k << " " << values[k];
        }
        kx::kxPointer<kx::kxMaterialState> material(new kx::kxMaterialState());
        ASSERT_TRUE(zq::zqMirror::Db2Material(reinterpret_cast<const uint8_t*>(record.record.data()),
                                              record.record.size(), *material));
        EXPECT_EQ(material->Emissive.R(), values[0]);
        EXPECT_EQ(material->Diffuse.R(), values[3]);
        EXPECT_EQ(material->Diffuse.G(), values[4]);
        EXPECT_EQ(material->Diffuse.B(), values[5]);
        EXPECT_EQ(material->Specular.B(), values[8]);
        EXPECT_EQ(material->SpecularLevel, values[9]);
        EXPECT_EQ(material->Alpha, values[10]);
        float shininess = 0;
        // Offset 45 is 1 + 11 x 4, the twelfth float.
        std::memcpy(&shininess, bytes.data() + 45, 4);
        EXPECT_EQ(material->Shininess, shininess);
        // Where char is signed, a byte of 200 would read as -56 without the cast.
        EXPECT_EQ(material->Glow, uint8_t(bytes[49]));
    }
}

TEST_F(RealBuildDb, ServedFilesAreTheJobsCopies) {
    const std::string served =
        kxtest::realbuild::directoryState() + "/" + kxtest::realbuild::staticPath(build);
    for (const char* name :
         {"materials", "sourcemodels", "geometryinstances", "visiblers", "ld_static", "metadatainstances"}) {
        const std::string bytes = fileBytes(served + "/" + name);
        // Without this, two missing files would pass as equal.
        EXPECT_FALSE(bytes.empty()) << name;
        EXPECT_EQ(bytes, fileBytes(kxtest::realbuild::jobCacheFolder() + "/" + name + ".bin")) << name;
    }
}

TEST_F(RealBuildDb, TruncatedInstancesFailNamingTheFile) {
    const kxtest::TempFolder tmp("realbuilddb");
    const std::string& folder = tmp.path();
    for (const char* name : {"materials.bin", "sourcemodels.bin", "geometryinstances.bin"}) {
        fs::copy_file(kxtest::realbuild::jobCacheFolder() + "/" + name, folder + "/" + name);
    }
    const std::string path = folder + "/geometryinstances.bin";
    // One byte less leaves the end of the file incomplete while all before it is intact, so the
    // loader has to notice the length.
    fs::resize_file(path, fs::file_size(path) - 1);
    // A separate cache, so the failure can't come from anything SetUp loaded.
    zq::zqGeometricDbCache damaged;
    EXPECT_FALSE(damaged.loadGeometricDbCache(folder));
    EXPECT_FALSE(damaged.isValid());
    EXPECT_NE(damaged.getLastError().find(path), std::string::npos) << damaged.getLastError();
}

}  // namespace
