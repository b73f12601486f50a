// The geometric database files against the ones tests/golden/make_golden.py writes from the layout
// in zqGeometricDbCache.h, damaged files, the build properties' getters and the visibler manager;
// working-set transformations of the database, the transform manager and the visibler manager's
// transform scope (expected placements and boxes worked out here, entry by entry).
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kxSystem/testsupport/ChildRun.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "skimwaveCore/zqBuildProperties.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "skimwaveCore/zqMirror.h"
#include "skimwaveCore/zqNormalFormat.h"
#include "skimwaveCore/zqTransformManager.h"
#include "skimwaveCore/zqUnit.h"
#include "skimwaveCore/zqVisiblerManager.h"

namespace {

namespace fs = std::filesystem;
using zq::zqGeometricDbCache;
using zq::zqGeometricDbTables;

const std::string kGolden = std::string(KX_SKIMWAVE_GOLDEN) + "/geometricdb";

// A file that cannot be opened gives an empty string and no error, so tests that edit bytes at
// fixed places check the size first.
std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

using kxtest::TempFolder;

// The golden tables copied into folder, edit applied to the bytes of the one named file.
template <typename Edit>
void copyGolden(const std::string& folder, const std::string& file, Edit edit) {
    // All three files are copied even though one is edited, because a load needs the complete set;
    // the failure can then come from the edited file alone.
    for (const char* name : {"materials.bin", "sourcemodels.bin", "geometryinstances.bin"}) {
        std::string bytes = fileBytes(kGolden + "/" + name);
        if (name == file) edit(bytes);
        std::ofstream(folder + "/" + name, std::ios::binary) << bytes;
    }
}

// The rows behind the golden files, in an order of their own.
zqGeometricDbTables goldenTables() {
    // The rows are out of order on purpose (models 3 then 1, geometries 5, 1, 4, 2), so equal
    // files show that the writer sorts them. Source model 2 and geometry 3 are left out to give
    // gaps in the ids.
    zqGeometricDbTables tables;
    tables.materials.push_back({1, fileBytes(std::string(KX_SKIMWAVE_GOLDEN) + "/material.bin")});
    // A record of one zero byte: the length of a material record is stored with it and need not be
    // that of a full material.
    tables.materials.push_back({2, std::string(1, '\0')});
    tables.sourceModels.push_back({3, "key3", 12, 8});
    // The key is built with its length given and holds bytes that are not text, so it has to be
    // kept as raw bytes. The numbers after a key are the index count, then the vertex count.
    tables.sourceModels.push_back({1, std::string("\x0a\xff", 2), 36, 24});
    tables.sourceModelsMaterials.push_back({3, {1}});
    tables.sourceModelsMaterials.push_back({1, {2, 1}});
    for (uint32_t g : {5u, 1u, 4u, 2u}) {
        zqGeometricDbTables::Geometry geometry;
        geometry.geomId = g;
        geometry.sourceModelBuildId = g == 2 ? 3 : 1;
        // The values tell geometry and position apart: float 11 of geometry 4 is 40 + 11 + 0.5 =
        // 51.5, so a shifted field or a swapped record shows.
        for (int k = 0; k < 12; ++k) geometry.xform[k] = 10.0f * float(g) + float(k) + 0.5f;
        const float f = float(g);
        const float box[6] = {-f - 0.25f, -f - 0.5f, -f - 0.75f, f + 0.25f, f + 0.5f, f + 0.75f};
        std::copy(box, box + 6, geometry.aabb);
        tables.geometries.push_back(geometry);
    }
    return tables;
}

TEST(zqGeometricDbCache, ReadsTheGoldenFiles) {
    zqGeometricDbCache db;
    ASSERT_TRUE(db.loadGeometricDbCache(kGolden)) << db.getLastError();
    EXPECT_TRUE(db.isValid());
    EXPECT_EQ(db.getMaxGeometryId(), 5u);
    EXPECT_EQ(db.getMaxSourceModelId(), 3u);
    // Source models are counted as slots 0 to the largest id, 3, which makes 4 although two rows
    // exist.
    EXPECT_EQ(db.getSourceModelCount(), 4u);
    // Source model 1 has the most geometries: 1, 4 and 5.
    EXPECT_EQ(db.getMaxInstanceCountPerSourceModel(), 3u);

    // Null answers a gap in the ids (3), the unused id 0 and an id past the largest (6) alike, so
    // callers must test the pointer.
    ASSERT_EQ(db.getGeometry(3), nullptr);
    ASSERT_EQ(db.getGeometry(0), nullptr);
    ASSERT_EQ(db.getGeometry(6), nullptr);
    const float* xform = db.getGeometryTransformation(4);
    const float* box = db.getGeometryBox(4);
    ASSERT_NE(xform, nullptr);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(xform[0], 40.5f);
    EXPECT_EQ(xform[11], 51.5f);
    EXPECT_EQ(box[0], -4.25f);
    EXPECT_EQ(box[5], 4.75f);
    EXPECT_EQ(db.getGeometry(2)->sourceModelBuildId, 3u);

    const zqGeometricDbCache::SourceModelRecord one = db.getSourceModel(1);
    EXPECT_EQ(one.vertexCount, 24u);
    EXPECT_EQ(one.indexCount, 36u);
    EXPECT_EQ(db.getSourceModelMaterialTable(1), (std::vector<uint32_t>{2, 1}));
    EXPECT_EQ(db.getSourceModelMaterialTable(2), std::vector<uint32_t>());
    EXPECT_EQ(db.getSourceModelMaterialTable(3), (std::vector<uint32_t>{1}));
    // An id out of range gives a record of zeros, where a geometry lookup would give null.
    EXPECT_EQ(db.getSourceModel(9).vertexCount, 0u);
    ASSERT_EQ(db.getMaterials().size(), 2u);
    EXPECT_EQ(db.getMaterials()[0].record.size(), zq::zqMirror::kMaterialRecordSize);
    EXPECT_EQ(db.getMaterials()[1].record, std::string(1, '\0'));

    const std::shared_ptr<const zq::SourceModelInfoCache> info = db.getSourceModelInfoCache();
    // The same four slots as the source model count: slot 0 has no id object at all, while the
    // missing model 2 has one that is empty. Callers have to handle both.
    ASSERT_EQ(info->getCount(), 4u);
    EXPECT_EQ(info->getSourceModelId(0), nullptr);
    EXPECT_EQ(info->getSourceModelId(1)->toStringView(), std::string("\x0a\xff", 2));
    EXPECT_TRUE(info->getSourceModelId(2)->isEmpty());
    EXPECT_EQ(info->getSourceModelId(3)->toStringView(), "key3");

    // Instances in source-model order, then geometry id.
    EXPECT_EQ(db.getInstanceCount(), 4u);
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < db.getInstanceCount(); ++i) order.push_back(db.getGeometryIdOfInstance(i));
    // Model 1 gives 1, 4, 5 and model 3 gives 2, so an instance's position is not its place in the
    // file, where the records go by geometry id.
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 4, 5, 2}));
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> walked;
    // The walk passes over build ids without instances, here 0 and 2, so two steps cover the four
    // slots.
    for (zqGeometricDbCache::SrcModelWithInstancesIterator it(db); it.isNext(); ++it) {
        walked.emplace_back(it.getSourceModelBuildId(), it.getInstances());
    }
    ASSERT_EQ(walked.size(), 2u);
    EXPECT_EQ(walked[0], (std::pair<uint32_t, std::vector<uint32_t>>{1, {1, 4, 5}}));
    EXPECT_EQ(walked[1], (std::pair<uint32_t, std::vector<uint32_t>>{3, {2}}));
}

TEST(zqGeometricDbCache, WritesTheGoldenBytes) {
    TempFolder folder;
    std::string error;
    ASSERT_TRUE(zqGeometricDbCache::writeGeometricDbFiles(goldenTables(), folder.path(), ".bin", error))
        << error;
    // Compared byte for byte, so the golden files pin the order of the rows as well as the layout.
    for (const char* name : {"materials.bin", "sourcemodels.bin", "geometryinstances.bin"}) {
        EXPECT_EQ(fileBytes(folder.path() + "/" + name), fileBytes(kGolden + "/" + name)) << name;
    }
    // Material rows in another order give the same file: records go by build id.
    zqGeometricDbTables reversed = goldenTables();
    std::reverse(reversed.materials.begin(), reversed.materials.end());
    TempFolder other;
    ASSERT_TRUE(zqGeometricDbCache::writeGeometricDbFiles(reversed, other.path(), ".bin", error)) << error;
    EXPECT_EQ(fileBytes(other.path() + "/materials.bin"), fileBytes(kGolden + "/materials.bin"));
}

// Records read in any order are given by build id (the renderers number them in that order).
TEST(zqGeometricDbCache, MaterialsGoByBuildId) {
    std::string materials = fileBytes(kGolden + "/materials.bin");
    // 12 bytes of header, 58 for the first record (build id, size and 50 bytes), 9 for the second
    // (build id, size and 1 byte) and 16 for the id table after them. The offsets below rest on
    // this size.
    ASSERT_EQ(materials.size(), 95u);
    // The two records swapped: build id 2 (1 byte) first, then build id 1 (50 bytes).
    const std::string first = materials.substr(12, 58), second = materials.substr(70, 9);
    // Header and id table keep their places and just the records change theirs, so the file is
    // still well formed.
    materials = materials.substr(0, 12) + second + first + materials.substr(79);
    zqGeometricDbCache db;
    ASSERT_TRUE(db.loadGeometricDbCacheFromData(materials, fileBytes(kGolden + "/sourcemodels.bin"),
                                                fileBytes(kGolden + "/geometryinstances.bin"), "swapped/"))
        << db.getLastError();
    ASSERT_EQ(db.getMaterials().size(), 2u);
    EXPECT_EQ(db.getMaterials()[0].buildId, 1u);
    EXPECT_EQ(db.getMaterials()[0].record, fileBytes(std::string(KX_SKIMWAVE_GOLDEN) + "/material.bin"));
    EXPECT_EQ(db.getMaterials()[1].buildId, 2u);
    EXPECT_EQ(db.getMaterials()[1].record, std::string(1, '\0'));
    // The material list of a source model keeps its own order; sorting the records must not sort
    // the list.
    EXPECT_EQ(db.getSourceModelMaterialTable(1), (std::vector<uint32_t>{2, 1}));
}

TEST(zqGeometricDbCache, WriterRefusesBadRows) {
    TempFolder folder;
    struct Case {
        const char* what;
        void (*damage)(zqGeometricDbTables&);
    };
    // Row 0 of the source models is build id 3 and row 0 of the geometries is id 5, so setting
    // either to 1 repeats a row that is already there. The id 4 * 4 + 4097 = 4113 is the first one
    // past the limit for four geometries.
    const Case cases[] = {
        {"source model 0", [](zqGeometricDbTables& t) { t.sourceModels[0].buildId = 0; }},
        {"repeated source model", [](zqGeometricDbTables& t) { t.sourceModels[0].buildId = 1; }},
        {"key of 256 bytes", [](zqGeometricDbTables& t) { t.sourceModels[0].key.assign(256, 'k'); }},
        {"geometry of an unknown source model",
         [](zqGeometricDbTables& t) { t.geometries[0].sourceModelBuildId = 7; }},
        {"repeated geometry", [](zqGeometricDbTables& t) { t.geometries[0].geomId = 1; }},
        {"geometry id 2^24", [](zqGeometricDbTables& t) { t.geometries[0].geomId = 1u << 24; }},
        {"geometry id beyond the count",
         [](zqGeometricDbTables& t) { t.geometries[0].geomId = 4 * 4 + 4097; }},
        {"material 0", [](zqGeometricDbTables& t) { t.materials[1].buildId = 0; }},
        {"repeated material", [](zqGeometricDbTables& t) { t.materials[1].buildId = 1; }},
    };
    for (const Case& c : cases) {
        // The tables are built anew for each case, so that one damage does not carry over into the
        // next.
        zqGeometricDbTables tables = goldenTables();
        c.damage(tables);
        std::string error;
        EXPECT_FALSE(zqGeometricDbCache::writeGeometricDbFiles(tables, folder.path(), ".bin", error))
            << c.what;
        EXPECT_FALSE(error.empty()) << c.what;
    }
}

// Each damage of one golden file fails the load, names the file and leaves nothing loaded.
TEST(zqGeometricDbCache, DamagedFilesFailNamingTheFile) {
    struct Case {
        const char* what;
        const char* file;
        void (*damage)(std::string&);
    };
    // The offsets follow the layout: a 12-byte header with the version at 4 and the count at 8,
    // then the records, which take 80 bytes each in the instances file. Byte 12 + 80 is the id of
    // the second instance, so writing 1 there repeats the first id. Byte 11 is the top byte of the
    // count, and byte 16 the low byte of the first material's size, where 127 bytes reach past the
    // end of a 95-byte file.
    const Case cases[] = {
        {"truncated instances", "geometryinstances.bin", [](std::string& b) { b.resize(b.size() - 10); }},
        {"one instance too few", "geometryinstances.bin", [](std::string& b) { b.resize(b.size() - 80); }},
        {"ids out of order", "geometryinstances.bin", [](std::string& b) { b[12 + 80] = 1; }},
        {"geometry id 0", "geometryinstances.bin", [](std::string& b) { b[12] = 0; }},
        {"byte after the instances", "geometryinstances.bin", [](std::string& b) { b += '\0'; }},
        {"instance of source model 4", "geometryinstances.bin", [](std::string& b) { b[12 + 80 + 4] = 4; }},
        {"huge instance count", "geometryinstances.bin", [](std::string& b) { b[11] = '\x7f'; }},
        {"other magic", "geometryinstances.bin", [](std::string& b) { b[0] = 'X'; }},
        {"version 2", "sourcemodels.bin", [](std::string& b) { b[4] = 2; }},
        {"truncated key", "sourcemodels.bin", [](std::string& b) { b.resize(b.size() - 1); }},
        {"material list outside the table", "sourcemodels.bin", [](std::string& b) { b[12 + 17 + 12] = 3; }},
        {"material record past the end", "materials.bin", [](std::string& b) { b[16] = '\x7f'; }},
        {"material build id repeated", "materials.bin", [](std::string& b) { b[70] = 1; }},
        {"material build id 0", "materials.bin", [](std::string& b) { b[12] = 0; }},
        {"truncated id table", "materials.bin", [](std::string& b) { b.resize(b.size() - 2); }},
        {"empty file", "materials.bin", [](std::string& b) { b.clear(); }},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        copyGolden(folder.path(), c.file, c.damage);
        zqGeometricDbCache db;
        EXPECT_FALSE(db.loadGeometricDbCache(folder.path())) << c.what;
        // The wording differs from case to case, so just the full path of the damaged file is
        // looked for.
        EXPECT_NE(db.getLastError().find(folder.path() + "/" + c.file), std::string::npos)
            << c.what << ": " << db.getLastError();
        EXPECT_FALSE(db.isValid()) << c.what;
        // After a failed load the getters have to answer like an empty database, with no rows left
        // from the files that were read without error.
        EXPECT_EQ(db.getMaxGeometryId(), 0u) << c.what;
        EXPECT_EQ(db.getSourceModelInfoCache()->getCount(), 0u) << c.what;
    }
    zqGeometricDbCache db;
    const TempFolder folder;
    // With the folder missing none of the three files can be read, and the error names the
    // materials file.
    EXPECT_FALSE(db.loadGeometricDbCache(folder.path("missing")));
    EXPECT_NE(db.getLastError().find("materials.bin"), std::string::npos) << db.getLastError();
}

// The largest geometry id sizes the readers' tables: one id changed in the last record of the golden
// "geometryinstances" (4 records) is refused at 2^24 or more and beyond 4 x 4 + 4096, naming the
// file, without a table of that size (the load runs in a child whose peak is checked).
TEST(zqGeometricDbCache, GeometryIdsBoundTheTables) {
    struct Case {
        uint32_t id;
        const char* error;  // after "Geometry id <id> "; empty: loaded
    };
    // Four geometries allow ids up to 4 x 4 + 4096 = 4112, and the limit of 2^24 is reported ahead
    // of that one. 0xFFFFFFFF matters because adding one to it in 32 bits gives 0.
    const Case cases[] = {
        {4 * 4 + 4096, ""},
        {4 * 4 + 4097, "beyond the 4 geometries of "},
        {(1u << 24) - 1, "beyond the 4 geometries of "},
        {1u << 24, "of 2^24 or more in "},
        {0xFFFFFFFEu, "of 2^24 or more in "},
        {0xFFFFFFFFu, "of 2^24 or more in "},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        // An ASSERT inside the lambda leaves just the lambda, so this wrapper is what stops the
        // test when the size is wrong.
        ASSERT_NO_FATAL_FAILURE(copyGolden(folder.path(), "geometryinstances.bin", [&](std::string& bytes) {
            ASSERT_EQ(bytes.size(), 12u + 4 * 80);
            // The id of the fourth record, at 12 + 3 * 80 = 252. Changing the last one keeps the
            // ids rising, so that the order check cannot be what refuses the file.
            std::memcpy(&bytes[12 + 3 * 80], &c.id, 4);
        }));
        const std::string file = folder.path() + "/geometryinstances.bin";
        // The load runs in its own process, so the growth measured is that of this load and not of
        // earlier tests.
        const kxtest::ChildRun run = kxtest::runInChild(
            [&] {
                zqGeometricDbCache db;
                const bool loaded = db.loadGeometricDbCache(folder.path());
                // Exit code 1 means that an allowed id did not load, 2 that a refusal was missing,
                // worded differently or left something loaded.
                if (*c.error == '\0')
                    return loaded && db.getMaxGeometryId() == c.id && db.getGeometry(c.id) ? 0 : 1;
                const std::string expected = "Geometry id " + std::to_string(c.id) + " " + c.error + file;
                return !loaded && db.getLastError() == expected && db.getMaxGeometryId() == 0 ? 0 : 2;
            },
            30);
        ASSERT_TRUE(run.ran) << c.id;
        EXPECT_EQ(run.exitCode, 0) << c.id;
        // The bound is 16 MiB, while a table of 2^24 entries would need 64 MiB at just four bytes
        // an entry.
        EXPECT_LT(run.growthKb(), 16u * 1024) << c.id;
        EXPECT_LT(run.seconds, 5.0) << c.id;
    }
}

// A float of a placement or a box that is not finite in one record of the golden
// "geometryinstances" (ids 1, 2, 4, 5) is refused naming the geometry, the field and the file; the
// largest finite float loads. The writer refuses such rows.
TEST(zqGeometricDbCache, NonFinitePlacementsAndBoxesAreRefused) {
    // Given as bit patterns so that the kinds of NaN and both signs are exact. Exponent bits that
    // are all ones mean NaN or infinity; 0x7f7fffff is one step below infinity and still finite.
    const uint32_t quietNan = 0x7fc00000u, signallingNan = 0x7f800001u, negativeNan = 0xffc00000u;
    const uint32_t infinity = 0x7f800000u, negativeInfinity = 0xff800000u, largest = 0x7f7fffffu;
    struct Case {
        uint32_t record;  // 0 to 3
        uint32_t index;   // 0 to 11 the placement's floats, 12 to 17 the box's
        uint32_t bits;
        const char* field;  // null: loaded
    };
    const Case cases[] = {
        {0, 0, quietNan, "placement"},
        {1, 11, signallingNan, "placement"},
        {3, 4, negativeNan, "placement"},
        {2, 3, infinity, "placement"},
        {0, 12, negativeInfinity, "box"},
        {3, 17, quietNan, "box"},
        {1, 15, infinity, "box"},
        {2, 5, largest, nullptr},
        {2, 14, largest | 0x80000000u, nullptr},
    };
    // The ids of the golden records in file order, to turn a record number into the geometry named
    // in the message.
    const uint32_t ids[] = {1, 2, 4, 5};
    for (const Case& c : cases) {
        TempFolder folder;
        ASSERT_NO_FATAL_FAILURE(copyGolden(folder.path(), "geometryinstances.bin", [&](std::string& bytes) {
            ASSERT_EQ(bytes.size(), 12u + 4 * 80);
            // Header, whole records, 8 bytes of the two ids, then the float: record 1 with index
            // 11 lies at 12 + 80 + 8 + 44 = 144. memcpy keeps the pattern as it is, without
            // passing it through a float.
            std::memcpy(&bytes[12 + 80 * c.record + 8 + 4 * c.index], &c.bits, 4);
        }));
        zqGeometricDbCache db;
        const bool loaded = db.loadGeometricDbCache(folder.path());
        if (c.field == nullptr) {
            ASSERT_TRUE(loaded) << db.getLastError();
            const float* values =
                c.index < 12 ? db.getGeometryTransformation(ids[c.record]) : db.getGeometryBox(ids[c.record]);
            uint32_t bits = 0;
            // Index 14 is the box's float 2 (14 % 12), while 5 stays 5 in the placement. The bits
            // are compared, so the value must come through the load unchanged.
            std::memcpy(&bits, &values[c.index % 12], 4);
            EXPECT_EQ(bits, c.bits);
            continue;
        }
        EXPECT_FALSE(loaded) << c.record << " " << c.index;
        EXPECT_FALSE(db.isValid());
        EXPECT_EQ(db.getMaxGeometryId(), 0u);
        EXPECT_EQ(db.getLastError(), "Geometry " + std::to_string(ids[c.record]) + " with a " + c.field +
                                         " that is not finite in " + folder.path() +
                                         "/geometryinstances.bin");
    }
    for (const bool box : {false, true}) {
        // Row 2 of the golden tables is geometry 4, which is why the message below says 4: it
        // gives the geometry id, not the position of the row.
        zqGeometricDbTables tables = goldenTables();
        (box ? tables.geometries[2].aabb[4] : tables.geometries[2].xform[7]) = std::nanf("");
        TempFolder folder;
        std::string error;
        EXPECT_FALSE(zqGeometricDbCache::writeGeometricDbFiles(tables, folder.path(), ".bin", error)) << box;
        EXPECT_EQ(error, "Invalid geometry row 4") << box;
    }
}

TEST(zqBuildProperties, Getters) {
    kx::kxVariant::kxVariantMapImpl map;
    map["buildid"] = kx::kxVariant(std::string("{b1}"));
    map["projectid"] = kx::kxVariant(std::string("prj_1"));
    map["geometrypoolid"] = kx::kxVariant(std::string("geom_1"));
    map["unit"] = kx::kxVariant(std::string("in"));
    map["normalformat"] = kx::kxVariant(std::string("byte"));
    zq::zqBuildProperties properties;
    properties.initFromMap(map);
    EXPECT_EQ(properties.getBuildId(), "{b1}");
    EXPECT_EQ(properties.getProjectId(), "prj_1");
    EXPECT_EQ(properties.getGeometryPoolId(), "geom_1");
    EXPECT_EQ(properties.getBuildUnit(), uint32_t(zq::zqUnit::Inch));
    EXPECT_EQ(properties.getNormalFormat(), uint32_t(zq::NormalByte));
    // Without a map the ids are empty and the unit is the millimetre, but the normal format is the
    // invalid one, so a caller has to check it before use.
    const zq::zqBuildProperties empty;
    EXPECT_EQ(empty.getBuildId(), "");
    EXPECT_EQ(empty.getBuildUnit(), uint32_t(zq::zqUnit::Millimeter));
    EXPECT_EQ(empty.getNormalFormat(), uint32_t(zq::NormalFormatInvalid));
    EXPECT_STREQ(zq::zqMirror::sUtf8HighResMirrorFileExt, ".brreb");
}

// Counts the calls in the int behind user. It is a plain int that the tests read right after a
// change, so the manager must have run the callback by the time the changing call returns.
void countChange(void* user) { ++*static_cast<int*>(user); }

TEST(VisiblerManager, ListsStampsHoldersAndCallbacks) {
    zq::VisiblerManager manager;
    EXPECT_TRUE(manager.getCurrentVisiblers()->empty());
    int changes = 0, others = 0;
    const int id = manager.attachCallbackOnVisiblerChange(countChange, &changes);
    const int other = manager.attachCallbackOnVisiblerChange(countChange, &others);
    EXPECT_NE(id, other);
    // -1 marks a refused registration, so it cannot be a valid callback id.
    EXPECT_EQ(manager.attachCallbackOnVisiblerChange(nullptr, nullptr), -1);

    // Two visiblers: {3, 5} and {7}, written and read through the file format.
    zqVisibler::zqVisiblerIdTranslator translator;
    // The list holds runs of a count followed by that many ids, and an offset is the position of a
    // run's count. Offset 0 reads 2, then 3 and 5; offset 3 reads 1, then 7.
    translator.editGeomIdsLists() = {2, 3, 5, 1, 7};
    translator.editOffsets() = {0, 3};
    const std::vector<kxBBox> boxes = {kxBBox(0, 0, 0, 1, 1, 1), kxBBox(-1, -2, -3, 4, 5, 6)};
    TempFolder folder;
    const std::string path = folder.path() + "/visiblers.bin.br";
    ASSERT_TRUE(zqVisibler::FileStreaming::SaveVisiblersUtf8(path, translator, boxes, true));

    // Held before the load, to show that a stamp can still be counted and given back after the
    // list it belongs to was replaced.
    const zq::VisiblerManager::Stamp first = manager.holdCurrentStamp();
    const auto before = manager.getCurrentVisiblers();
    std::string error;
    ASSERT_TRUE(manager.loadVisiblersUtf8(path, true, &error)) << error;
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(others, 1);
    EXPECT_NE(manager.getCurrentStamp(), first);
    EXPECT_TRUE(before->empty());  // what a holder took stays as it was
    ASSERT_EQ(manager.getCurrentVisiblers()->size(), 2u);
    const uint32_t *from = nullptr, *to = nullptr;
    // The ids come as a range from first to one past the last, without the count that stands
    // before them in the list. An index past the last visibler returns false.
    ASSERT_TRUE(manager.getCurrentVisiblerIdTranslator()->getGeomIdOfVisibler(0, from, to));
    EXPECT_EQ(std::vector<uint32_t>(from, to), (std::vector<uint32_t>{3, 5}));
    ASSERT_TRUE(manager.getCurrentVisiblerIdTranslator()->getGeomIdOfVisibler(1, from, to));
    EXPECT_EQ(std::vector<uint32_t>(from, to), (std::vector<uint32_t>{7}));
    EXPECT_FALSE(manager.getCurrentVisiblerIdTranslator()->getGeomIdOfVisibler(2, from, to));

    EXPECT_EQ(manager.getHolderCount(first), 1u);
    EXPECT_TRUE(manager.giveBackStamp(first));
    // Each hold can be given back once; a second return is refused and must not push the count
    // below zero.
    EXPECT_FALSE(manager.giveBackStamp(first));
    EXPECT_EQ(manager.getHolderCount(first), 0u);

    // A failed load keeps the list; an unregistered callback is not called.
    EXPECT_TRUE(manager.unregisterCallback(other));
    EXPECT_FALSE(manager.unregisterCallback(other));
    const zq::VisiblerManager::Stamp loaded = manager.getCurrentStamp();
    // A file that cannot be read must leave both the stamp and the two visiblers, so readers see
    // no change.
    EXPECT_FALSE(manager.loadVisiblersUtf8(folder.path() + "/missing", true, &error));
    EXPECT_EQ(manager.getCurrentStamp(), loaded);
    EXPECT_EQ(manager.getCurrentVisiblers()->size(), 2u);
    manager.clear();
    // The load and the clear make two calls. The failed load made none, and the callback removed
    // before it stays at 1.
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(others, 1);
    EXPECT_TRUE(manager.getCurrentVisiblers()->empty());
    // One box with a translator of no visiblers is refused, because the two lists must have the
    // same length.
    EXPECT_FALSE(manager.setVisiblers({kxBBox(0, 0, 0, 1, 1, 1)}, zqVisibler::zqVisiblerIdTranslator()));
}

// Readers holding stamps and taking lists while one thread replaces the list: every list taken is
// whole (one box per visibler of its translator), every stamp held is given back.
TEST(VisiblerManager, ReadersAndReplacementsOnSeveralThreads) {
    zq::VisiblerManager manager;
    int changes = 0;
    manager.attachCallbackOnVisiblerChange(countChange, &changes);
    std::vector<std::thread> readers;
    // One slot for each reader, so that the threads do not write to the same int; the slots are
    // read after the joins.
    std::vector<int> bad(4, 0);
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&manager, &bad, r] {
            for (int i = 0; i < 2000; ++i) {
                const zq::VisiblerManager::Stamp stamp = manager.holdCurrentStamp();
                const auto boxes = manager.getCurrentVisiblers();
                const auto translator = manager.getCurrentVisiblerIdTranslator();
                // The lists set below have 0 to 3 boxes, so a larger size would mean a list that
                // was not one of them.
                if (boxes->size() > 3) ++bad[size_t(r)];
                if (!manager.giveBackStamp(stamp)) ++bad[size_t(r)];
            }
        });
    }
    for (uint32_t n = 0; n < 300; ++n) {
        zqVisibler::zqVisiblerIdTranslator translator;
        translator.editGeomIdsLists() = {1, n};
        // The n % 4 offsets are all 0, so the visiblers share the one run {1, n}: for n = 6, two
        // visiblers that each hold geometry 6. For n = 0, 4, 8 and so on the list is empty, which
        // is accepted too.
        translator.editOffsets().assign(n % 4, 0);
        ASSERT_TRUE(manager.setVisiblers(std::vector<kxBBox>(n % 4, kxBBox(0, 0, 0, 1, 1, 1)), translator));
    }
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(bad, std::vector<int>(4, 0));
    // Every replacement calls the callback, those with an empty list included.
    EXPECT_EQ(changes, 300);
}

using Transformation = kx::kxGenericTransformation<float>;
using Vec = Wm4::Vector3<float>;

// Geometries 1 to 3 of source model 1: geometry g at (10 g, 0, 0), identity matrix, the unit box
// around its place.
struct Database {
    TempFolder folder;
    zq::zqGeometricDbCache db;
    Database() {
        zq::zqGeometricDbTables tables;
        tables.sourceModels.push_back({1, "key1", 36, 24});
        for (uint32_t g = 1; g <= 3; ++g) {
            zq::zqGeometricDbTables::Geometry geometry;
            geometry.geomId = g;
            geometry.sourceModelBuildId = 1;
            const float x = 10.0f * float(g);
            // A placement is the translation in floats 0 to 2, then the matrix row by row in 3 to
            // 11. Geometry 2 gets (20, 0, 0) and the box from (19, -1, -1) to (21, 1, 1).
            const float xform[12] = {x, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
            const float box[6] = {x - 1, -1, -1, x + 1, 1, 1};
            std::copy(xform, xform + 12, geometry.xform);
            std::copy(box, box + 6, geometry.aabb);
            tables.geometries.push_back(geometry);
        }
        std::string error;
        // Reported with EXPECT because the fatal ASSERT forms cannot be used in a constructor.
        EXPECT_TRUE(zq::zqGeometricDbCache::writeGeometricDbFiles(tables, folder.path(), ".bin", error))
            << error;
        EXPECT_TRUE(db.loadGeometricDbCache(folder.path())) << db.getLastError();
    }
};

// A quarter turn about z (x -> y, y -> -x) then a move.
Transformation QuarterTurnThenMove(const Vec& move) {
    Transformation t;
    // The matrix is given by rows, so x' = -y and y' = x: (20, 0, 0) lands at (0, 20, 0). The move
    // is added after the turn and is not turned itself.
    t.SetRotate(Wm4::Matrix3<float>(0, -1, 0, 1, 0, 0, 0, 0, 1));
    t.SetTranslate(move);
    return t;
}

std::vector<float> Placement(const zq::zqGeometricDbCache& db, uint32_t id) {
    // The floats are copied out because the tests compare them with later states of the same
    // database. An unknown id gives an empty vector, which the size check in the test catches.
    const float* p = db.getGeometryTransformation(id);
    return p != nullptr ? std::vector<float>(p, p + 12) : std::vector<float>();
}

std::vector<float> Box(const zq::zqGeometricDbCache& db, uint32_t id) {
    const float* b = db.getGeometryBox(id);
    return b != nullptr ? std::vector<float>(b, b + 6) : std::vector<float>();
}

TEST(zqGeometricDbTransforms, PlacementsAndBoxesFollowAndComeBack) {
    Database data;
    zq::zqGeometricDbCache& db = data.db;
    EXPECT_EQ(db.getTransformStamp(), 0u);
    EXPECT_FALSE(db.hasTransforms());
    const std::vector<float> loaded3 = Placement(db, 3);

    // Geometry 2 at (20, 0, 0): turned about z it lands at (0, 20, 0), then moved by (1, 2, 3); its
    // matrix becomes the turn; the box (19..21, -1..1, -1..1) turns into (-1..1, 19..21, -1..1).
    std::string error;
    ASSERT_TRUE(db.applyTransform({2}, QuarterTurnThenMove(Vec(1, 2, 3)), &error)) << error;
    // The translation is (0 + 1, 20 + 2, 0 + 3), and the rows of the turn follow it.
    const std::vector<float> expected = {1, 22, 3, 0, -1, 0, 1, 0, 0, 0, 0, 1};
    const std::vector<float> placement = Placement(db, 2);
    ASSERT_EQ(placement.size(), 12u);
    for (size_t k = 0; k < 12; ++k) EXPECT_NEAR(placement[k], expected[k], 1e-5) << k;
    // The turned box (-1..1, 19..21, -1..1) moved by (1, 2, 3) gives 0..2, 21..23 and 2..4.
    const std::vector<float> box = Box(db, 2), expectedBox = {0, 21, 2, 2, 23, 4};
    for (size_t k = 0; k < 6; ++k) EXPECT_NEAR(box[k], expectedBox[k], 1e-5) << k;
    EXPECT_EQ(Placement(db, 3), loaded3);
    EXPECT_TRUE(db.hasTransforms());
    const uint64_t afterFirst = db.getTransformStamp();
    EXPECT_NE(afterFirst, 0u);

    // A second transformation comes after the first: a move of (0, 0, -3) brings z back to 0.
    Transformation down;
    down.SetTranslate(Vec(0, 0, -3));
    // Geometry 2 goes from z 3 to 0 because the move adds to its present placement and not to the
    // loaded one. Geometry 3 starts from the loaded state, so its box top goes from 1 to -2.
    ASSERT_TRUE(db.applyTransform({2, 3}, down));
    EXPECT_NEAR(Placement(db, 2)[2], 0.0f, 1e-5);
    EXPECT_NEAR(Placement(db, 3)[2], -3.0f, 1e-5);
    EXPECT_NEAR(Box(db, 3)[5], -2.0f, 1e-5);

    // Refusals change nothing: an id the build lacks, a transformation that is not finite.
    const std::vector<float> before = Placement(db, 2);
    const uint64_t stamp = db.getTransformStamp();
    struct Refusal {
        const char* what;
        std::vector<int32_t> ids;
        Transformation transformation;
        const char* message;
    };
    Transformation infinite;
    infinite.SetTranslate(Vec(INFINITY, 0, 0));
    // The first case puts the known id 2 ahead of the unknown 9, and geometry 2 must still not
    // move: the ids have to be checked before the first placement is changed.
    const Refusal refusals[] = {{"unknown id", {2, 9}, down, "geometry 9 is not in the build"},
                                {"id 0", {0}, down, "geometry 0 is not in the build"},
                                {"not finite", {2}, infinite, "the transformation is not finite"}};
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.what);
        error.clear();
        EXPECT_FALSE(db.applyTransform(refusal.ids, refusal.transformation, &error));
        EXPECT_EQ(error, refusal.message);
        EXPECT_EQ(Placement(db, 2), before);
        EXPECT_EQ(db.getTransformStamp(), stamp);
    }
    // The identity moves nothing and leaves the stamp.
    EXPECT_TRUE(db.applyTransform({1}, Transformation()));
    // The stamp tells readers that placements changed, so a call that changes none must not move
    // it.
    EXPECT_EQ(db.getTransformStamp(), stamp);

    // Back as loaded, byte for byte; a second reset changes nothing.
    ASSERT_TRUE(db.resetAllTransforms());
    // Compared exactly and without a tolerance: the loaded floats have to come back as they were,
    // which undoing the moves by arithmetic would not ensure.
    EXPECT_EQ(Placement(db, 3), loaded3);
    EXPECT_EQ(Box(db, 2), (std::vector<float>{19, -1, -1, 21, 1, 1}));
    EXPECT_FALSE(db.hasTransforms());
    const uint64_t reset = db.getTransformStamp();
    // A reset that restores something is a change as well and gets a stamp of its own; the second
    // reset finds nothing to restore and keeps it.
    EXPECT_NE(reset, stamp);
    ASSERT_TRUE(db.resetAllTransforms());
    EXPECT_EQ(db.getTransformStamp(), reset);
    zq::zqGeometricDbCache invalid;
    EXPECT_FALSE(invalid.resetAllTransforms());
}

TEST(zqTransformManager, CompositionsAndExplodedViews) {
    Database data;
    zq::TransformManager manager;
    EXPECT_TRUE(manager.isEmpty());
    // -1 means that the geometry has no transformation.
    EXPECT_EQ(manager.getTransformIdOfGeomId(1), -1);
    Transformation move;
    move.SetTranslate(Vec(0, 5, 0));
    ASSERT_TRUE(manager.applyTransform({1, 2}, move));
    ASSERT_TRUE(manager.applyTransform({2}, QuarterTurnThenMove(Vec(0, 0, 0))));
    // Geometry 2's latest transformation is the move, then the turn: (x, y, z) -> (-(y + 5), x, z).
    const Transformation two = manager.getTransform(manager.getTransformIdOfGeomId(2));
    // (1, 2, 3) is moved to (1, 7, 3), then turned to (-7, 1, 3). In the other order the result
    // would be (-2, 6, 3), so the test tells the two apart.
    const Vec moved = two.ApplyForward(Vec(1, 2, 3), true);
    EXPECT_NEAR(moved[0], -7.0f, 1e-5);
    EXPECT_NEAR(moved[1], 1.0f, 1e-5);
    EXPECT_NEAR(moved[2], 3.0f, 1e-5);
    EXPECT_NEAR(manager.getTransform(manager.getTransformIdOfGeomId(1)).ApplyForward(Vec(0, 0, 0), true)[1],
                5.0f, 1e-6);
    // Ids without a transformation give the identity, so the -1 of an untouched geometry can be
    // passed on as it is.
    EXPECT_TRUE(manager.getTransform(-1).IsIdentity());
    EXPECT_TRUE(manager.getTransform(99).IsIdentity());

    // An exploded view from (20, 0, 0) with twice the identity: each box centre (10 g, 0, 0) moves by
    // 2 (10 g - 20, 0, 0); with the database following, geometry 3 (centre 30) ends at 50.
    zq::TransformManager explode;
    const Wm4::Matrix3<float> twice(2, 0, 0, 0, 2, 0, 0, 0, 2);
    std::string error;
    // Geometry 1 moves by 2 (10 - 20) = -20 and geometry 3 by 2 (30 - 20) = 20. The false keeps
    // the database as loaded, and the next explosion therefore measures from the same centres.
    ASSERT_TRUE(explode.explodeAssembly({1, 3}, Vec(20, 0, 0), twice, data.db, false, &error)) << error;
    EXPECT_NEAR(explode.getTransform(explode.getTransformIdOfGeomId(1)).GetTranslate()[0], -20.0f, 1e-5);
    EXPECT_NEAR(explode.getTransform(explode.getTransformIdOfGeomId(3)).GetTranslate()[0], 20.0f, 1e-5);
    EXPECT_FALSE(data.db.hasTransforms());
    // The database had not followed the first explosion, so geometry 3 still has its centre at 30
    // and moves by 20 once, to 50, with its box ending at 51. The manager adds this move to its
    // earlier one and stands at 40.
    ASSERT_TRUE(explode.explodeAssembly({3}, Vec(20, 0, 0), twice, data.db, true, &error)) << error;
    EXPECT_NEAR(Placement(data.db, 3)[0], 50.0f, 1e-5);
    EXPECT_NEAR(Box(data.db, 3)[3], 51.0f, 1e-5);
    // The second explosion of 3 came after its first.
    EXPECT_NEAR(explode.getTransform(explode.getTransformIdOfGeomId(3)).GetTranslate()[0], 40.0f, 1e-5);
    EXPECT_EQ(explode.getTransformedGeometries(), (std::vector<int32_t>{1, 3}));
    // A geometry the build lacks stops the view there.
    EXPECT_FALSE(explode.explodeAssembly({2, 7, 1}, Vec(0, 0, 0), twice, data.db, true, &error));
    EXPECT_EQ(error, "geometry 7 is not in the build");
    EXPECT_NE(explode.getTransformIdOfGeomId(2), -1);
    explode.clear();
    EXPECT_TRUE(explode.isEmpty());
}

// Visibler 0 holds geometries 3 and 5, visibler 1 geometry 7, visibler 2 geometry 9.
TEST(VisiblerManagerUpdate, VisiblersFollowTheirGeometries) {
    zqVisibler::zqVisiblerIdTranslator translator;
    // Runs of count and ids start at 0, 3 and 5: {3, 5}, {7} and {9}.
    translator.editGeomIdsLists() = {2, 3, 5, 1, 7, 1, 9};
    translator.editOffsets() = {0, 3, 5};
    const std::vector<kxBBox> boxes = {kxBBox(0, 0, 0, 1, 1, 1), kxBBox(-1, -1, -1, 1, 1, 1),
                                       kxBBox(4, 4, 4, 5, 5, 5)};
    TempFolder folder;
    const std::string path = folder.path() + "/visiblers.bin";
    ASSERT_TRUE(zqVisibler::FileStreaming::SaveVisiblersUtf8(path, translator, boxes, true));
    zq::VisiblerManager manager;
    int changes = 0;
    manager.attachCallbackOnVisiblerChange(countChange, &changes);

    Transformation up;
    up.SetTranslate(Vec(0, 0, 10));
    {
        zq::VisiblerManagerUpdate scope = manager.startTransformOperations();
        std::string error;
        // A failed load must leave the scope usable, as the good load that follows is made on the
        // same one.
        EXPECT_FALSE(scope.loadVisiblersFromDisk(folder.path() + "/missing", true, &error));
        EXPECT_FALSE(error.empty());
        ASSERT_TRUE(scope.loadVisiblersFromDisk(path, true, &error)) << error;
        // Visibler 0 has one of its two geometries raised, visibler 1 its only one, and visibler 2
        // none: the three cases the boxes below tell apart.
        scope.editTransformManager().applyTransform({3, 7}, up);
        // A turn about z through the origin maps the raised box, -1..1 in x and y, onto itself, so
        // the height of 9..11 shows that the earlier raise was kept.
        scope.editTransformManager().applyTransform({7}, QuarterTurnThenMove(Vec(0, 0, 0)));
        EXPECT_EQ(changes, 0);  // nothing is published before the end
    }
    EXPECT_EQ(changes, 1);
    const auto moved = manager.getCurrentVisiblers();
    ASSERT_EQ(moved->size(), 3u);
    // 5 stays: its box and the raised one; 7 raised and turned: the same cube, 10 higher; 9 as it was.
    const float expected[3][6] = {{0, 0, 0, 1, 1, 11}, {-1, -1, 9, 1, 1, 11}, {4, 4, 4, 5, 5, 5}};
    for (size_t v = 0; v < 3; ++v) {
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR((*moved)[v].min[a], expected[v][a], 1e-5) << v << " " << a;
            EXPECT_NEAR((*moved)[v].max[a], expected[v][3 + a], 1e-5) << v << " " << a;
        }
    }
    EXPECT_EQ(manager.getCurrentVisiblerIdTranslator()->getVisiblerCount(), 3u);

    // Without a load the scope moves the current list; a scope that loads and moves nothing, or is
    // ended twice, publishes nothing more.
    {
        zq::VisiblerManagerUpdate scope = manager.startTransformOperations();
        scope.editTransformManager().applyTransform({9}, up);
        // After the move two scope objects reach the end of the block, and the one moved from must
        // publish nothing.
        zq::VisiblerManagerUpdate taken(std::move(scope));
        taken.end();
        taken.end();
    }
    EXPECT_EQ(changes, 2);
    // 4 + 10 = 14 for visibler 2. Visibler 0 still ends at 11, so the transformations of the first
    // scope are not applied a second time.
    EXPECT_NEAR((*manager.getCurrentVisiblers())[2].min[2], 14.0f, 1e-5);
    EXPECT_NEAR((*manager.getCurrentVisiblers())[0].max[2], 11.0f, 1e-5);
    { zq::VisiblerManagerUpdate idle = manager.startTransformOperations(); }
    EXPECT_EQ(changes, 2);
}

TEST(zqBuildProperties, ModelFrame) {
    // Whole numbers become integer values and the rest floating-point ones, so {0, 1.5, 0} is a
    // list of mixed types and the reader has to accept both.
    auto list = [](std::initializer_list<double> values) {
        kx::kxVariant::kxVariantListImpl items;
        for (double v : values)
            items.push_back(v == std::floor(v) ? kx::kxVariant(int64_t(v)) : kx::kxVariant(v));
        return kx::kxVariant(items);
    };
    zq::zqBuildProperties properties;
    EXPECT_EQ(properties.getModelFrameUp(), Vec(0, 0, 1));
    EXPECT_EQ(properties.getModelFrameFront(), Vec(1, 0, 0));
    kx::kxVariant::kxVariantMapImpl frame, map;
    frame["up"] = list({0, 1.5, 0});
    frame["front"] = list({0, 0, -1});
    map["modelframe"] = kx::kxVariant(frame);
    properties.initFromMap(map);
    // The vector is given back with its length of 1.5; it is not scaled to unit length, so callers
    // that need a direction of length 1 must do that themselves.
    EXPECT_EQ(properties.getModelFrameUp(), Vec(0, 1.5f, 0));
    EXPECT_EQ(properties.getModelFrameFront(), Vec(0, 0, -1));
    // Two numbers, a zero vector, a text: the defaults.
    frame["up"] = list({0, 1});
    frame["front"] = list({0, 0, 0});
    map["modelframe"] = kx::kxVariant(frame);
    properties.initFromMap(map);
    // The same object held valid vectors from the call before; a bad entry has to bring back the
    // default and not leave the earlier value.
    EXPECT_EQ(properties.getModelFrameUp(), Vec(0, 0, 1));
    EXPECT_EQ(properties.getModelFrameFront(), Vec(1, 0, 0));
    // A value that is no list at all is treated like a list of the wrong length.
    frame["up"] = kx::kxVariant(std::string("up"));
    map["modelframe"] = kx::kxVariant(frame);
    properties.initFromMap(map);
    EXPECT_EQ(properties.getModelFrameUp(), Vec(0, 0, 1));
}

}  // namespace
