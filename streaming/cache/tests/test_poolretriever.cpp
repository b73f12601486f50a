// Local-pool retriever over files in the pool layout of the conversion ("ff/0aff.brreb").

#include <gtest/gtest.h>

#include "CacheTestFolder.h"
#include "base/kxIoDeviceByteContainer.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "skimwaveCore/zqGeometryPoolManager.h"
#include "skimwaveCore/zqNormalFormatConversion.h"
#include "streaming/cache/GeometricDataRetrieverPoolImplementation.h"
#include "streaming/cache/zqDMUInfo.h"

namespace {

using zqLoader::GeometricDataRetrieverInterface;
using zqLoader::GeometricDataRetrieverPoolImplementation;
using Bytes = std::vector<uint8_t>;

// A cancel source that stays silent, so each fetch in these tests runs to its own result and no
// result code stems from a cancel.
struct NoCancel : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return false; }
};

// A node with one triangle whose normals are float (+z), saved compressed as the conversion does.
Bytes sceneBytes() {
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetNormalChannels(3);
    kx::kxVertexBuffer* vertices = new kx::kxVertexBuffer(layout, 3);
    for (int v = 0; v < 3; ++v) {
        // The points are (0,0,0), (1,1,0) and (2,4,0): v * v keeps them off one line, so the
        // triangle has an area, and it lies in the xy plane, square to the +z normals.
        vertices->Position3(v) = Wm4::Vector3<float>(static_cast<float>(v), static_cast<float>(v * v), 0.0f);
        vertices->Normal3(v) = Wm4::Vector3<float>(0.0f, 0.0f, 1.0f);
    }
    kx::kxPointer<kx::kxNode> root(new kx::kxNode());
    root->AttachChild(new kx::kxTriMesh(vertices, new kx::kxIndexBuffer(3, kx::kxIndexBuffer::IBT_32BIT)));
    std::vector<char> bytes;
    kx::kxIoDeviceByteContainer<std::vector<char>> device(bytes);
    zq::GeometryDriverHelper helper;
    // EXPECT and not ASSERT, since ASSERT macros return without a value and this function must
    // return its bytes.
    EXPECT_TRUE(helper.saveData(device, kx::kxPointer<kx::kxObject>(root.get()), nullptr, true));
    return Bytes(bytes.begin(), bytes.end());
}

// Builds a small pool in a temporary folder, where the id picks the case: 1 and 2 are scenes, 3 is
// an empty file, 4 holds bytes that are no scene, and 5 has a key but no file. Tests bind a
// retriever with keys and descriptor(), then fetch by id.
class PoolRetrieverTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The build folder and the pool hang below one root. Retrievers are given only this folder
        // and the project id, so the "prj" in the next path must match the id passed to
        // descriptor().
        repository = folder.path() + "/builds/b1";
        data = folder.path() + "/sourcemodels/prj/data";
        // Index 0 is a default-made placeholder because source model ids start at 1. With the five
        // keys the list has 6 entries, which gives the range [1;6[ expected in the log lines.
        std::vector<kx::kxByteArrayLowFootprint> ids(1);
        for (const Bytes& key :
             {Bytes{0x0A, 0xFF}, Bytes{0x3C}, Bytes{0x01, 0x02}, Bytes{0x07}, Bytes{0x08}}) {
            ids.emplace_back(key.data(), static_cast<uint32_t>(key.size()));
        }
        keys = std::make_shared<zq::SourceModelInfoCache>(std::move(ids));
        put("ff/0aff.brreb", sceneBytes());
        put("3c/3c.brreb", sceneBytes());
        put("02/0102.brreb", Bytes());
        put("07/07.brreb", Bytes{'n', 'o', 't', ' ', 'a', ' ', 's', 'c', 'e', 'n', 'e'});
        // put() creates folders on the pool side only, so the build folder needs its own call to
        // exist.
        kx::kxDirUtils::MkpathUtf8(repository);
    }
    // The name is relative to the pool's data folder. A failed ASSERT leaves only this helper; the
    // calling test or SetUp goes on.
    void put(const std::string& name, const Bytes& bytes) {
        kx::kxDirUtils::MkpathUtf8(kx::kxDirUtils::ExtractFolder(data + "/" + name));
        ASSERT_TRUE(kxtest::writeBytes(data + "/" + name, bytes));
    }
    // The default "float" matches the normals written by sceneBytes(). The local cache folder is
    // empty and the per-build flag is false, so the descriptor's local cache folder is an empty
    // text as well.
    zq::zqDMUInfo descriptor(const std::string& projectId, const char* normalFormat = "float") const {
        kx::kxVariant::kxVariantMapImpl map;
        map["projectid"] = kx::kxVariant(projectId);
        map["normalformat"] = kx::kxVariant(normalFormat);
        zq::zqBuildProperties properties;
        properties.initFromMap(map);
        return zq::zqDMUInfo(zq::zqDMUInfo::LocalGeometryPool, kx::http::HttpUrl(), "", properties,
                             repository, "", "", false);
    }
    kxtest::TempFolder folder;
    std::string repository;
    std::string data;
    std::shared_ptr<zq::SourceModelInfoCache> keys;
    NoCancel noCancel;
};

TEST_F(PoolRetrieverTest, ReadsThePoolLayoutOfTheConversion) {
    // The layout the conversion writes by: the last byte of the key names the sub-folder.
    const uint8_t key[2] = {0x0A, 0xFF};
    // Ties the folder names written by hand in SetUp to the conversion's own rule: key 0A FF goes
    // to "ff", its last byte, not to "0a".
    EXPECT_EQ("ff", zq::zqGeometryPoolManager::GetSourceModelSubfolder(key, 2));
    GeometricDataRetrieverPoolImplementation retriever;
    ASSERT_TRUE(
        retriever.onNewDMU(keys, descriptor("prj"), zqLoader::GeometricDataRetrieverSettings(), false));
    // Made after onNewDMU, as the slave gets no binding call of its own here. Declared after the
    // retriever, it is also destroyed before it.
    std::unique_ptr<GeometricDataRetrieverInterface> slave(retriever.instanciateSlave());
    for (GeometricDataRetrieverInterface* fetcher :
         {static_cast<GeometricDataRetrieverInterface*>(&retriever), slave.get()}) {
        for (int id : {1, 2}) {
            // Fresh outputs in each round, so a fetch can't pass on what an earlier one left
            // behind.
            GeometricDataRetrieverInterface::tBuffers buffers;
            kx::kxPointer<kx::kxSpatial> spatial;
            ASSERT_EQ(0, fetcher->getGeometricData(id, buffers, &spatial, zq::NormalFormatInvalid, noCancel));
            // The buffer must hold the file's bytes unchanged, still compressed, next to the
            // decoded scene.
            EXPECT_EQ(kxtest::readBytes(data + (id == 1 ? "/ff/0aff.brreb" : "/3c/3c.brreb")), buffers.data);
            ASSERT_NE(nullptr, kx::DynamicCast<kx::kxNode>(spatial.get()));
        }
    }
    zqLoader::GeometricDataRetrieverStats stats;
    retriever.getCurrentStats(stats);
    // After successful fetches both figures stay zero: pool files count neither as network traffic
    // nor as disk use of a cache.
    EXPECT_EQ(0u, stats.workerStats.networkCount + stats.currentDiskSize);
}

TEST_F(PoolRetrieverTest, NormalsAreConvertedToTheRequestedFormat) {
    GeometricDataRetrieverPoolImplementation retriever;
    ASSERT_TRUE(
        retriever.onNewDMU(keys, descriptor("prj"), zqLoader::GeometricDataRetrieverSettings(), false));
    GeometricDataRetrieverInterface::tBuffers buffers;
    kx::kxPointer<kx::kxSpatial> spatial;
    // Asks for a format other than the build's "float", which is what triggers the conversion.
    ASSERT_EQ(0, retriever.getGeometricData(1, buffers, &spatial, zq::NormalByte, noCancel));
    std::vector<kx::kxTriMesh*> meshes;
    kx::kxMeshUtils::GetMeshes(meshes, spatial.get(), true);
    ASSERT_EQ(1u, meshes.size());
    // Byte normals: three i8 in user channel unit 0, +z is (0, 0, 127).
    const kx::kxAttributes& layout = meshes[0]->getVBuffer()->GetAttributes();
    EXPECT_EQ(0, layout.GetNormalChannels());
    const int offset = layout.GetUserOffset(kx::kxAttributes::UC_INT8, 0);
    // Must stop the test on failure: a negative offset would make the pointer below start before
    // the vertex data.
    ASSERT_GE(offset, 0);
    // No vertex stride is added, so this reads the normal of the first vertex only.
    const auto* normal = reinterpret_cast<const int8_t*>(meshes[0]->getVBuffer()->GetData() + offset);
    EXPECT_EQ(0, normal[0]);
    EXPECT_EQ(0, normal[1]);
    EXPECT_EQ(127, normal[2]);
}

TEST_F(PoolRetrieverTest, EmptyMissingBadAndOutOfRange) {
    kxtest::LogCapture log;
    kx::kxLog::msInstance->setEnabled(kx::kxLogDebug, true);
    GeometricDataRetrieverPoolImplementation unbound;
    GeometricDataRetrieverInterface::tBuffers buffers;
    kx::kxPointer<kx::kxSpatial> spatial;
    // Without onNewDMU there are no keys, so even id 1 is refused; the logged range [1;0[ excludes
    // its upper bound and holds no id.
    EXPECT_EQ(4, unbound.getGeometricData(1, buffers, &spatial, zq::NormalFormatInvalid, noCancel));
    ASSERT_FALSE(log.lines().empty());
    EXPECT_EQ("DEBUG:source model build id (1) is out of range [1;0[", log.lines().back());

    GeometricDataRetrieverPoolImplementation retriever;
    ASSERT_TRUE(
        retriever.onNewDMU(keys, descriptor("prj"), zqLoader::GeometricDataRetrieverSettings(), false));
    struct Case {
        int id;
        int result;
        // Searched for anywhere in the line, so "Fail to open file " matches whatever path follows
        // it.
        const char* line;  // end of the last log line, "" for none
    };
    // An empty file has its own result, 2, while the other failures share 4 and are told apart by
    // their log line. Ids 0 and 6 sit just outside the two ends of the range.
    const Case cases[] = {
        {3, 2, ""},
        {4, 4, "ExtractSpatialFromRubBuffer fail to load mesh"},
        {5, 4, "Fail to open file "},
        {0, 4, "source model build id (0) is out of range [1;6["},
        {6, 4, "source model build id (6) is out of range [1;6["},
        {-2, 4, "source model build id (-2) is out of range [1;6["},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that the last line read below was logged by this fetch.
        log.clear();
        EXPECT_EQ(c.result,
                  retriever.getGeometricData(c.id, buffers, &spatial, zq::NormalFormatInvalid, noCancel))
            << c.id;
        EXPECT_EQ(nullptr, spatial.get());
        if (*c.line != '\0') {
            ASSERT_FALSE(log.lines().empty()) << c.id;
            EXPECT_NE(std::string::npos, log.lines().back().find(c.line))
                << c.id << ": " << log.lines().back();
        }
    }
    // The logger instance is shared by the whole process, so debug output is switched off again
    // for later tests.
    kx::kxLog::msInstance->setEnabled(kx::kxLogDebug, false);
}

TEST_F(PoolRetrieverTest, AProjectIdLeavingThePoolIsRefused) {
    put("../../escape/data/ff/0aff.brreb", sceneBytes());
    // Three ways to change the folder depth: "../x" climbs out, an empty id drops a level and
    // "a/b" adds one.
    for (const std::string& projectId : {std::string("../x"), std::string(""), std::string("a/b")}) {
        GeometricDataRetrieverPoolImplementation retriever;
        EXPECT_FALSE(retriever.onNewDMU(keys, descriptor(projectId),
                                        zqLoader::GeometricDataRetrieverSettings(), false));
        GeometricDataRetrieverInterface::tBuffers buffers;
        // Id 1 has a key and a file, yet the refused binding leaves the retriever answering 4,
        // like one that was never bound.
        EXPECT_EQ(4, retriever.getGeometricData(1, buffers, nullptr, zq::NormalFormatInvalid, noCancel));
    }
    // The path is built without a bound retriever: entry 1 is key 0A FF, written in lower-case hex
    // below the folder of its last byte.
    EXPECT_EQ(data + "/ff/0aff.brreb", GeometricDataRetrieverPoolImplementation::SourceModelFilePath(
                                           data, keys->getSourceModelIds()[1]));
}

}  // namespace
