// Material manager: indices, names, the build's records, the index table and the limits of the
// 16-bit table and of the GPU texture.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "jobrenderer/materials/MaterialManager.h"
#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "rendering/glcontext/testsupport/GLTestContext.h"
#include "skimwaveCore/zqGeometricDbCache.h"

namespace {

using tq::solvers::MaterialManager;
using Material = kx::kxPointer<kx::kxMaterialState>;

// Least significant byte first, whatever the host's byte order: 100 becomes the bytes 64 00 00 00
// in hexadecimal.
void putU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}
void putF32(std::string& out, float f) {
    uint32_t v;
    // Copying the bytes gives the float's bit pattern without a numeric conversion or an aliasing
    // cast.
    std::memcpy(&v, &f, 4);
    putU32(out, v);
}

// The "materials" file of the documented layout, one record per diffuse grey level, each record
// written byte by byte (flag 1, emissive, diffuse, specular, level, alpha, shininess, glow).
// Build ids 100, 101... unless ids gives them.
std::string materialsFile(const std::vector<float>& greys, bool nullFirst = false,
                          const std::vector<uint32_t>& ids = {}) {
    std::string out = "ZQMA";
    putU32(out, 1);
    putU32(out, uint32_t(greys.size()));
    for (size_t i = 0; i < greys.size(); ++i) {
        // A list of ids shorter than the greys is allowed: the records past its end fall back to
        // 100 plus their position.
        putU32(out, i < ids.size() ? ids[i] : uint32_t(100 + i));
        // Length of the record that follows: 1 flag byte, 12 floats of 4 bytes (three colours of
        // 3, then level, alpha and shininess) and 1 glow byte, so 1 + 48 + 1 = 50. It must change
        // with the fields written below.
        putU32(out, 50);
        // With nullFirst the first record gets flag 0 but keeps its full 50 bytes, so the file
        // still loads and only the decoding of that record fails.
        std::string record(1, char(nullFirst && i == 0 ? 0 : 1));
        for (int c = 0; c < 3; ++c) putF32(record, 0.0f);
        for (int c = 0; c < 3; ++c) putF32(record, greys[i]);
        for (int c = 0; c < 3; ++c) putF32(record, 0.5f);
        putF32(record, 0.25f);
        putF32(record, 1.0f);
        putF32(record, 8.0f);
        record.push_back(0);
        out += record;
    }
    putU32(out, 0);
    return out;
}

zq::zqGeometricDbCache cacheWith(const std::vector<float>& greys, bool nullFirst = false,
                                 const std::vector<uint32_t>& ids = {}) {
    // One source model (slot 1, key "k") with one instance (geometry id 1).
    std::string sourceModels = "ZQSM", instances = "ZQGI";
    putU32(sourceModels, 1);
    putU32(sourceModels, 2);
    for (int i = 0; i < 4; ++i) putU32(sourceModels, 0);
    sourceModels.push_back(0);
    putU32(sourceModels, 3);
    putU32(sourceModels, 3);
    putU32(sourceModels, 0);
    putU32(sourceModels, 0);
    sourceModels.push_back(1);
    sourceModels.push_back('k');
    putU32(instances, 1);
    putU32(instances, 1);
    putU32(instances, 1);
    putU32(instances, 1);
    for (int i = 0; i < 18; ++i) putF32(instances, i == 3 || i == 7 || i == 11 ? 1.0f : 0.0f);
    zq::zqGeometricDbCache cache;
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns one. A failed load therefore shows up here, and the test
    // goes on with the cache as it is.
    EXPECT_TRUE(cache.loadGeometricDbCacheFromData(materialsFile(greys, nullFirst, ids), sourceModels,
                                                   instances, "test "))
        << cache.getLastError();
    return cache;
}

// Follows one manager through construction, a load, a registration by hand and a second load. The
// build ids here are 100 to 102, yet the materials land on 1 to 3: the position counts, not the
// id's value.
TEST(MaterialManager, NewManagerAndTheBuildsRecords) {
    MaterialManager manager(false);
    EXPECT_TRUE(manager.getMaterials().empty());
    uint16_t index = 0;
    ASSERT_TRUE(manager.getMaterialStateTable()->getMaterialIndex(0, index));
    EXPECT_EQ(index, 1);
    EXPECT_EQ(manager.getMaterialStateTable()->getName(), "ZorvoMaterialState");
    EXPECT_EQ(manager.getGPUMaterialManager(), nullptr);

    manager.loadMaterialsFromDbCache(cacheWith({0.1f, 0.2f, 0.3f}));
    ASSERT_EQ(manager.getMaterials().size(), 3u);
    for (uint32_t i = 1; i <= 3; ++i) {
        kx::kxMaterialState* material = manager.findMaterial(i);
        ASSERT_NE(material, nullptr);
        EXPECT_EQ(material->GetName(), "Material" + std::to_string(i));
        // The greys were chosen as a tenth of the index, so a material under the wrong index fails
        // here.
        EXPECT_FLOAT_EQ(material->Diffuse.R(), 0.1f * float(i));
        EXPECT_FLOAT_EQ(material->Specular.G(), 0.5f);
        EXPECT_FLOAT_EQ(material->SpecularLevel, 0.25f);
        EXPECT_FLOAT_EQ(material->Shininess, 8.0f);
    }
    Material layer(new kx::kxMaterialState());
    // Loading moved the counter past its three records, so the next automatic index is 4.
    EXPECT_EQ(manager.instanciateMaterial(layer.get(), nullptr, "layer", 0), 4u);
    // Each map entry counts for a flat 88 bytes: three records plus the layer give 352 on top of
    // the table's buffer. There is no GPU share, as the manager was made without GPU materials.
    EXPECT_EQ(manager.computeMemoryUsed(),
              manager.getMaterialStateTable()->getGPUBuffer().getRealCPUBufferSizeByte() + 4 * 88u);

    // Even a build without materials drops the earlier ones, the hand-made layer included, and
    // restarts the numbering, which is why the next registration gets 1 again.
    manager.loadMaterialsFromDbCache(cacheWith({}));
    EXPECT_TRUE(manager.getMaterials().empty());
    EXPECT_EQ(manager.instanciateMaterial(layer.get(), nullptr, "first", 0), 1u);
    EXPECT_EQ(manager.findMaterial(0), nullptr);
    EXPECT_EQ(manager.findMaterial(7), nullptr);
}

// The records are numbered by build id, whatever their order in the file: geometries name their
// materials by build id.
TEST(MaterialManager, RecordsNumberedByBuildId) {
    MaterialManager manager(false);
    // Sorted by id, the greys read 0.1, 0.2, 0.3 and match a tenth of the index again. Kept in
    // file order, index 1 would hold 0.3.
    manager.loadMaterialsFromDbCache(cacheWith({0.3f, 0.1f, 0.2f}, false, {3, 1, 2}));
    ASSERT_EQ(manager.getMaterials().size(), 3u);
    for (uint32_t i = 1; i <= 3; ++i) {
        ASSERT_NE(manager.findMaterial(i), nullptr) << i;
        EXPECT_FLOAT_EQ(manager.findMaterial(i)->Diffuse.R(), 0.1f * float(i)) << i;
    }
}

// A record that does not decode keeps its index with the default state and a WARNING line.
TEST(MaterialManager, UndecodableRecordKeepsItsIndex) {
    MaterialManager manager(false);
    kxtest::LogCapture log;
    manager.loadMaterialsFromDbCache(cacheWith({0.1f, 0.2f}, true));
    ASSERT_EQ(manager.getMaterials().size(), 2u);
    // Compared with a freshly built state, so the test does not depend on what the default diffuse
    // colour is.
    EXPECT_FLOAT_EQ(manager.findMaterial(1)->Diffuse.R(), kx::kxMaterialState().Diffuse.R());
    EXPECT_FLOAT_EQ(manager.findMaterial(2)->Diffuse.R(), 0.2f);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0], "WARNING:Material record 1 of the build does not decode");
}

// Runs automatic, forced and duplicate registration, then replacement, on one manager. The steps
// build on each other: index 10 is forced, refused a second time, then given another material.
TEST(MaterialManager, RegistrationCases) {
    MaterialManager manager(false);
    Material a(new kx::kxMaterialState()), b(new kx::kxMaterialState()), c(new kx::kxMaterialState());
    kx::kxPointer<kx::kxObject> texture(new kx::kxObject());
    EXPECT_EQ(manager.instanciateMaterial(a.get(), texture.get(), "steel", 0), 1u);
    EXPECT_EQ(texture->GetName(), "steel_Texture");
    EXPECT_EQ(a->GetName(), "steel");
    EXPECT_EQ(manager.instanciateMaterial(b.get(), nullptr, "forced", 10), 10u);
    // Only the automatic registration of "steel" advanced the counter; forcing 10 did not.
    EXPECT_EQ(manager.getNextFreeIndex(), 2u);
    {
        kxtest::LogCapture log;
        EXPECT_EQ(manager.instanciateMaterial(c.get(), nullptr, "again", 10), 0u);
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0],
                  "CRITICAL:MaterialManager::instanciateMaterial failed, could not add to map");
    }
    // The refused duplicate left the first owner of the index in place.
    EXPECT_EQ(manager.findMaterial(10), b.get());
    EXPECT_TRUE(manager.changeMaterialFromMaterialLibrary(10, c.get(), nullptr));
    EXPECT_EQ(manager.findMaterial(10), c.get());
    // Replacing the material does not rename the entry, which still has the name given at
    // registration.
    EXPECT_EQ(manager.getMaterials().at(10).name, "forced");
    {
        kxtest::LogCapture log;
        // Replacement needs an index that is already registered; it never creates an entry.
        EXPECT_FALSE(manager.changeMaterialFromMaterialLibrary(11, c.get(), nullptr));
        ASSERT_EQ(log.lines().size(), 1u);
        EXPECT_EQ(log.lines()[0], "CRITICAL:MaterialManager::changeMaterialFromMaterialLibrary error");
    }
    manager.clearMaterials();
    EXPECT_TRUE(manager.getMaterials().empty());
    EXPECT_EQ(manager.getNextFreeIndex(), 1u);
}

TEST(MaterialManager, IndexTable) {
    MaterialManager manager(false);
    manager.initializeMaterialStateTable(5);
    kx::kxMaterialStateTable& table = *manager.getMaterialStateTable();
    // Item 9 lies outside this table and is passed over, while 1 and 3 from the same list are
    // still set.
    manager.setMaterialIndex(std::vector<int>{1, 3, 9}, 7);
    manager.setMaterialIndex(5, 2);
    // Items 0, 2 and 4 were never assigned and show the index 1 that initialising gives to the
    // whole table.
    const uint16_t expected[] = {1, 7, 1, 7, 1, 2};
    for (int item = 0; item <= 5; ++item) {
        uint16_t index = 0;
        ASSERT_TRUE(table.getMaterialIndex(item, index));
        EXPECT_EQ(index, expected[item]) << item;
    }
    uint16_t index = 0;
    // Initialising with 5 makes items 0 to 5 readable, six in all; 6 is the first one refused.
    EXPECT_FALSE(table.getMaterialIndex(6, index));
    manager.resetAllMaterials();
    for (int item = 0; item <= 5; ++item) {
        ASSERT_TRUE(table.getMaterialIndex(item, index));
        EXPECT_EQ(index, 1);
    }
}

// Indices past what the table (16 bits) or the texture (32,768 materials) holds are refused.
TEST(MaterialManager, IndicesBeyondTheTableOrTheTextureAreRefused) {
    KX_REQUIRE_GL();
    const struct {
        bool gpu;
        uint32_t last;
    } kCases[] = {{false, 65535}, {true, 32767}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.gpu ? "gpu" : "cpu");
        MaterialManager manager(c.gpu);
        Material material(new kx::kxMaterialState());
        EXPECT_EQ(manager.instanciateMaterial(material.get(), nullptr, "last", c.last), c.last);
        // The capture starts after the accepted registration, so the single line expected below
        // belongs to the refused one.
        kxtest::LogCapture log;
        EXPECT_EQ(manager.instanciateMaterial(material.get(), nullptr, "past", c.last + 1), 0u);
        ASSERT_EQ(log.lines().size(), 1u);
        // Calling rfind with position 0 tests for a prefix. The rest of the message holds the
        // index and the limit, which differ between the two cases.
        EXPECT_EQ(log.lines()[0].rfind("CRITICAL:Overflow in the material state table", 0), 0u)
            << log.lines()[0];
        EXPECT_EQ(manager.findMaterial(c.last + 1), nullptr);
        if (c.gpu) {
            ASSERT_NE(manager.getGPUMaterialManager(), nullptr);
            EXPECT_TRUE(manager.getGPUMaterialManager()->hasChanged());
        }
    }
}

// Only a manager with GPU materials installs its state table, once; detaching removes it whether
// or not it was installed, and the destructor removes it from the engine it recorded.
TEST(MaterialManager, AttachAndDetachTheStateTable) {
    KX_REQUIRE_GL();
    // Declared before the managers, so they are destroyed after them: a manager still attached
    // calls its engine from its destructor.
    kx::kxEngineInterface engine, other;
    {
        MaterialManager cpu(false);
        cpu.attachToEngine(&engine);
        EXPECT_EQ(cpu.getEngine(), nullptr);
        EXPECT_TRUE(engine.getControllers().empty());
    }
    MaterialManager manager(true);
    manager.attachToEngine(&engine);
    EXPECT_EQ(manager.getEngine(), &engine);
    ASSERT_EQ(engine.getControllers().size(), 1u);
    EXPECT_EQ(engine.getControllers()[0], manager.getMaterialStateTable());
    manager.attachToEngine(&other);  // already attached: nothing
    EXPECT_TRUE(other.getControllers().empty());
    // Attaching again to the same engine does not install the table twice.
    manager.attachToEngine(&engine);
    EXPECT_EQ(engine.getControllers().size(), 1u);
    manager.detachFromEngine(&other);  // not installed there: only the record goes
    EXPECT_EQ(manager.getEngine(), nullptr);
    EXPECT_EQ(engine.getControllers().size(), 1u);
    // The manager has no engine on record by now, but the engine passed in is still asked to
    // remove the table, so this late call clears it.
    manager.detachFromEngine(&engine);
    EXPECT_TRUE(engine.getControllers().empty());
    {
        MaterialManager attached(true);
        attached.attachToEngine(&other);
        EXPECT_EQ(other.getControllers().size(), 1u);
    }
    // Leaving the scope destroyed the manager without a detach, so its destructor did the removal.
    EXPECT_TRUE(other.getControllers().empty());
}

}  // namespace
