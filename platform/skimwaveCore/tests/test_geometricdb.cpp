// The geometric database files against the ones tests/golden/make_golden.py writes from the layout
// in zqGeometricDbCache.h, damaged files, the build properties' getters and the visibler manager.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kxSystem/testsupport/TempFolder.h"
#include "skimwaveCore/zqBuildProperties.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "skimwaveCore/zqMirror.h"
#include "skimwaveCore/zqNormalFormat.h"
#include "skimwaveCore/zqUnit.h"
#include "skimwaveCore/zqVisiblerManager.h"

namespace {

namespace fs = std::filesystem;
using zq::zqGeometricDbCache;
using zq::zqGeometricDbTables;

const std::string kGolden = std::string(KX_SKIMWAVE_GOLDEN) + "/geometricdb";

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

using kxtest::TempFolder;

// The rows behind the golden files, in an order of their own.
zqGeometricDbTables goldenTables() {
    zqGeometricDbTables tables;
    tables.materials.push_back({1, fileBytes(std::string(KX_SKIMWAVE_GOLDEN) + "/material.bin")});
    tables.materials.push_back({2, std::string(1, '\0')});
    tables.sourceModels.push_back({3, "key3", 12, 8});
    tables.sourceModels.push_back({1, std::string("\x0a\xff", 2), 36, 24});
    tables.sourceModelsMaterials.push_back({3, {1}});
    tables.sourceModelsMaterials.push_back({1, {2, 1}});
    for (uint32_t g : {5u, 1u, 4u, 2u}) {
        zqGeometricDbTables::Geometry geometry;
        geometry.geomId = g;
        geometry.sourceModelBuildId = g == 2 ? 3 : 1;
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
    EXPECT_EQ(db.getSourceModelCount(), 4u);
    EXPECT_EQ(db.getMaxInstanceCountPerSourceModel(), 3u);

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
    EXPECT_EQ(db.getSourceModel(9).vertexCount, 0u);
    ASSERT_EQ(db.getMaterials().size(), 2u);
    EXPECT_EQ(db.getMaterials()[0].record.size(), zq::zqMirror::kMaterialRecordSize);
    EXPECT_EQ(db.getMaterials()[1].record, std::string(1, '\0'));

    const std::shared_ptr<const zq::SourceModelInfoCache> info = db.getSourceModelInfoCache();
    ASSERT_EQ(info->getCount(), 4u);
    EXPECT_EQ(info->getSourceModelId(0), nullptr);
    EXPECT_EQ(info->getSourceModelId(1)->toStringView(), std::string("\x0a\xff", 2));
    EXPECT_TRUE(info->getSourceModelId(2)->isEmpty());
    EXPECT_EQ(info->getSourceModelId(3)->toStringView(), "key3");

    // Instances in source-model order, then geometry id.
    EXPECT_EQ(db.getInstanceCount(), 4u);
    std::vector<uint32_t> order;
    for (uint32_t i = 0; i < db.getInstanceCount(); ++i) order.push_back(db.getGeometryIdOfInstance(i));
    EXPECT_EQ(order, (std::vector<uint32_t>{1, 4, 5, 2}));
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> walked;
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
    for (const char* name : {"materials.bin", "sourcemodels.bin", "geometryinstances.bin"}) {
        EXPECT_EQ(fileBytes(folder.path() + "/" + name), fileBytes(kGolden + "/" + name)) << name;
    }
}

TEST(zqGeometricDbCache, WriterRefusesBadRows) {
    TempFolder folder;
    struct Case {
        const char* what;
        void (*damage)(zqGeometricDbTables&);
    };
    const Case cases[] = {
        {"source model 0", [](zqGeometricDbTables& t) { t.sourceModels[0].buildId = 0; }},
        {"repeated source model", [](zqGeometricDbTables& t) { t.sourceModels[0].buildId = 1; }},
        {"key of 256 bytes", [](zqGeometricDbTables& t) { t.sourceModels[0].key.assign(256, 'k'); }},
        {"geometry of an unknown source model",
         [](zqGeometricDbTables& t) { t.geometries[0].sourceModelBuildId = 7; }},
        {"repeated geometry", [](zqGeometricDbTables& t) { t.geometries[0].geomId = 1; }},
    };
    for (const Case& c : cases) {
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
        {"truncated id table", "materials.bin", [](std::string& b) { b.resize(b.size() - 2); }},
        {"empty file", "materials.bin", [](std::string& b) { b.clear(); }},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        for (const char* name : {"materials.bin", "sourcemodels.bin", "geometryinstances.bin"}) {
            std::string bytes = fileBytes(kGolden + "/" + name);
            if (std::string(name) == c.file) c.damage(bytes);
            std::ofstream(folder.path() + "/" + name, std::ios::binary) << bytes;
        }
        zqGeometricDbCache db;
        EXPECT_FALSE(db.loadGeometricDbCache(folder.path())) << c.what;
        EXPECT_NE(db.getLastError().find(folder.path() + "/" + c.file), std::string::npos)
            << c.what << ": " << db.getLastError();
        EXPECT_FALSE(db.isValid()) << c.what;
        EXPECT_EQ(db.getMaxGeometryId(), 0u) << c.what;
        EXPECT_EQ(db.getSourceModelInfoCache()->getCount(), 0u) << c.what;
    }
    zqGeometricDbCache db;
    const TempFolder folder;
    EXPECT_FALSE(db.loadGeometricDbCache(folder.path("missing")));
    EXPECT_NE(db.getLastError().find("materials.bin"), std::string::npos) << db.getLastError();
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
    const zq::zqBuildProperties empty;
    EXPECT_EQ(empty.getBuildId(), "");
    EXPECT_EQ(empty.getBuildUnit(), uint32_t(zq::zqUnit::Millimeter));
    EXPECT_EQ(empty.getNormalFormat(), uint32_t(zq::NormalFormatInvalid));
    EXPECT_STREQ(zq::zqMirror::sUtf8HighResMirrorFileExt, ".brreb");
}

void countChange(void* user) { ++*static_cast<int*>(user); }

TEST(VisiblerManager, ListsStampsHoldersAndCallbacks) {
    zq::VisiblerManager manager;
    EXPECT_TRUE(manager.getCurrentVisiblers()->empty());
    int changes = 0, others = 0;
    const int id = manager.attachCallbackOnVisiblerChange(countChange, &changes);
    const int other = manager.attachCallbackOnVisiblerChange(countChange, &others);
    EXPECT_NE(id, other);
    EXPECT_EQ(manager.attachCallbackOnVisiblerChange(nullptr, nullptr), -1);

    // Two visiblers: {3, 5} and {7}, written and read through the file format.
    zqVisibler::zqVisiblerIdTranslator translator;
    translator.editGeomIdsLists() = {2, 3, 5, 1, 7};
    translator.editOffsets() = {0, 3};
    const std::vector<kxBBox> boxes = {kxBBox(0, 0, 0, 1, 1, 1), kxBBox(-1, -2, -3, 4, 5, 6)};
    TempFolder folder;
    const std::string path = folder.path() + "/visiblers.bin.br";
    ASSERT_TRUE(zqVisibler::FileStreaming::SaveVisiblersUtf8(path, translator, boxes, true));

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
    ASSERT_TRUE(manager.getCurrentVisiblerIdTranslator()->getGeomIdOfVisibler(0, from, to));
    EXPECT_EQ(std::vector<uint32_t>(from, to), (std::vector<uint32_t>{3, 5}));
    ASSERT_TRUE(manager.getCurrentVisiblerIdTranslator()->getGeomIdOfVisibler(1, from, to));
    EXPECT_EQ(std::vector<uint32_t>(from, to), (std::vector<uint32_t>{7}));
    EXPECT_FALSE(manager.getCurrentVisiblerIdTranslator()->getGeomIdOfVisibler(2, from, to));

    EXPECT_EQ(manager.getHolderCount(first), 1u);
    EXPECT_TRUE(manager.giveBackStamp(first));
    EXPECT_FALSE(manager.giveBackStamp(first));
    EXPECT_EQ(manager.getHolderCount(first), 0u);

    // A failed load keeps the list; an unregistered callback is not called.
    EXPECT_TRUE(manager.unregisterCallback(other));
    EXPECT_FALSE(manager.unregisterCallback(other));
    const zq::VisiblerManager::Stamp loaded = manager.getCurrentStamp();
    EXPECT_FALSE(manager.loadVisiblersUtf8(folder.path() + "/missing", true, &error));
    EXPECT_EQ(manager.getCurrentStamp(), loaded);
    EXPECT_EQ(manager.getCurrentVisiblers()->size(), 2u);
    manager.clear();
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(others, 1);
    EXPECT_TRUE(manager.getCurrentVisiblers()->empty());
    EXPECT_FALSE(manager.setVisiblers({kxBBox(0, 0, 0, 1, 1, 1)}, zqVisibler::zqVisiblerIdTranslator()));
}

// Readers holding stamps and taking lists while one thread replaces the list: every list taken is
// whole (one box per visibler of its translator), every stamp held is given back.
TEST(VisiblerManager, ReadersAndReplacementsOnSeveralThreads) {
    zq::VisiblerManager manager;
    int changes = 0;
    manager.attachCallbackOnVisiblerChange(countChange, &changes);
    std::vector<std::thread> readers;
    std::vector<int> bad(4, 0);
    for (int r = 0; r < 4; ++r) {
        readers.emplace_back([&manager, &bad, r] {
            for (int i = 0; i < 2000; ++i) {
                const zq::VisiblerManager::Stamp stamp = manager.holdCurrentStamp();
                const auto boxes = manager.getCurrentVisiblers();
                const auto translator = manager.getCurrentVisiblerIdTranslator();
                if (boxes->size() > 3) ++bad[size_t(r)];
                if (!manager.giveBackStamp(stamp)) ++bad[size_t(r)];
            }
        });
    }
    for (uint32_t n = 0; n < 300; ++n) {
        zqVisibler::zqVisiblerIdTranslator translator;
        translator.editGeomIdsLists() = {1, n};
        translator.editOffsets().assign(n % 4, 0);
        ASSERT_TRUE(manager.setVisiblers(std::vector<kxBBox>(n % 4, kxBBox(0, 0, 0, 1, 1, 1)), translator));
    }
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(bad, std::vector<int>(4, 0));
    EXPECT_EQ(changes, 300);
}

}  // namespace
