// Binding the geometry manager to a build written here: records from the geometric database's
// files, the static low-definition model given or read from the baked file, its GPU copy read back
// with GL and compared with the CPU bytes.
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kxSceneGraph/kxAttributes.h"
#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxGeometry.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxRendererInterface.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "rendering/glcontext/testsupport/GLTestContext.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxGPURequests.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "streaming/cache/zqDMUInfo.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/geometry/zqVisualStateTable.h"

namespace {

namespace fs = std::filesystem;
using kx::kxPointer;
using zq::zqGeometryManager;

struct CpuEngine : kx::kxEngineInterface {};

// The shift moves x, so geometries made with different shifts differ in their bytes. Shift 10
// gives the points (10, 0, 1), (11, 1, 1) and (12, 4, 1).
kxPointer<kx::kxGeometry> triangleGeometry(float shift) {
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    auto* vb = new kx::kxVertexBuffer(layout, 3);
    for (int v = 0; v < 3; ++v) vb->Position3(v) = Wm4::Vector3<float>(shift + float(v), float(v * v), 1.0f);
    auto* ib = new kx::kxIndexBuffer(3, kx::kxIndexBuffer::IBT_32BIT);
    uint32_t* index = static_cast<uint32_t*>(ib->GetRawData());
    for (uint32_t i = 0; i < 3; ++i) index[i] = i;
    return new kx::kxGeometry(vb, ib);
}

// Returns an empty vector when the buffer has no GPU identifier. That differs from any non-empty
// CPU bytes, so a buffer that was not uploaded fails the comparison in expectOnGpu.
std::vector<unsigned char> gpuBytes(unsigned target, kx::kxDynamicLoadingResource* buffer, size_t size) {
    // The fill pattern stays in place if GL refuses the read, so the comparison does not pass on
    // leftover zeros.
    std::vector<unsigned char> bytes(size, 0xCD);
    const kx::kxResourceIdentifier* identifier = buffer->getBindable()->getCurrentIdentifier();
    if (identifier == nullptr) return {};
    glBindBuffer(target, identifier->glName);
    glGetBufferSubData(target, 0, GLsizeiptr(size), bytes.data());
    glBindBuffer(target, 0);
    return bytes;
}

// The GPU copy of both buffers equals their CPU bytes.
void expectOnGpu(const kx::kxGeometry& geometry) {
    const kx::kxVertexBuffer& vb = *geometry.VBuffer;
    const kx::kxIndexBuffer& ib = *geometry.IBuffer;
    EXPECT_EQ(gpuBytes(GL_ARRAY_BUFFER, geometry.VBuffer.get(), vb.GetDataSize()),
              std::vector<unsigned char>(vb.GetData(), vb.GetData() + vb.GetDataSize()));
    const auto* indices = static_cast<const unsigned char*>(ib.GetRawData());
    EXPECT_EQ(gpuBytes(GL_ELEMENT_ARRAY_BUFFER, geometry.IBuffer.get(), ib.GetDataSize()),
              std::vector<unsigned char>(indices, indices + ib.GetDataSize()));
}

// Runs the manager against a real GL context and renderer, because binding a build uploads the
// static low-definition models and the tests read them back. Databases and baked files are written
// below a temporary folder that belongs to the fixture.
class GeometryManagerBuild : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(kxtest::GLTestContext::get(), nullptr) << "no headless GL context";
        // These cover the two kinds of buffer that a geometry holds, ahead of the first upload.
        kx::registerIndexBufferGPURequestBuilders();
        kx::registerVertexBufferGPURequestBuilders();
        renderer.reset(new kx::kxGLRenderer(&statistics));
        // The renderer is installed before the manager is created, since the manager's constructor
        // looks at the current renderer to decide on instancing.
        kx::kxRendererInterface::SetHardwareRenderer(renderer.get());
        renderer->initializeHardwareRenderer();
        folder = mTmp.path();
        table.initializeVisualStateTable(20);
        manager.reset(new zqGeometryManager(table, 0));
    }
    void TearDown() override {
        // The manager goes first, so that the buffers it still references are released while the
        // renderer exists and is installed.
        manager.reset();
        renderer->finalizeHardwareRenderer();
        kx::kxRendererInterface::SetHardwareRenderer(nullptr);
    }
    // A database whose largest source-model id is sourceModels, one instance each; without source
    // models the load fails and the database stays invalid.
    void writeDatabase(uint32_t sourceModels, zq::zqGeometricDbCache& db) {
        zq::zqGeometricDbTables tables;
        // Ids start at 1 and each model gets one geometry that points back to it, which is why the
        // tests expect a maximum of one instance per source model.
        for (uint32_t id = 1; id <= sourceModels; ++id) {
            zq::zqGeometricDbTables::SourceModel model;
            model.buildId = id;
            model.key = "sm" + std::to_string(id);
            model.indexCount = 3;
            model.vertexCount = 3;
            tables.sourceModels.push_back(model);
            zq::zqGeometricDbTables::Geometry geometry;
            geometry.geomId = id;
            geometry.sourceModelBuildId = id;
            geometry.xform[3] = geometry.xform[7] = geometry.xform[11] = 1.0f;
            tables.geometries.push_back(geometry);
        }
        // The model count is part of the folder name, so databases of different sizes in one test
        // do not overwrite each other: db4 next to db2.
        const std::string dbFolder = folder + "/db" + std::to_string(sourceModels);
        fs::create_directories(dbFolder);
        std::string error;
        ASSERT_TRUE(zq::zqGeometricDbCache::writeGeometricDbFiles(tables, dbFolder, ".bin", error)) << error;
        // For zero source models the expected answer is false. A fatal assertion leaves this
        // function alone, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop as well.
        ASSERT_EQ(db.loadGeometricDbCache(dbFolder), sourceModels != 0) << db.getLastError();
    }
    // Descriptors differ in the build id alone and share the fixture's folder, which is also where
    // the baked low-definition file is looked for.
    zq::zqDMUInfo descriptor(const std::string& buildId) const {
        kx::kxVariant::kxVariantMapImpl map;
        map["buildid"] = kx::kxVariant(buildId);
        zq::zqBuildProperties properties;
        properties.initFromMap(map);
        return zq::zqDMUInfo(zq::zqDMUInfo::LocalGeometryPool, kx::http::HttpUrl(), "", properties, "",
                             folder, "", false);
    }

    // Destruction runs in reverse order: the manager goes before the table it refers to, the table
    // before the engine, and the renderer before the statistics it was given.
    kx::kxStatisticsCollector statistics;
    std::unique_ptr<kx::kxGLRenderer> renderer;
    kxtest::TempFolder mTmp{"gmbuild"};
    std::string folder;
    CpuEngine engine;
    zq::zqVisualStateTable table{engine};
    std::unique_ptr<zqGeometryManager> manager;
};

// A node supplies static models when it has exactly two children. Child 0 becomes the culled model
// and child 1 the one that is not culled, and a child that is not a geometry leaves its own slot
// empty without affecting the other.
TEST_F(GeometryManagerBuild, NodeShapesDecideTheStaticModels) {
    zq::zqGeometricDbCache db;
    ASSERT_NO_FATAL_FAILURE(writeDatabase(4, db));
    struct Case {
        const char* name;
        std::vector<int> children;  // 1 geometry, 2 group
        bool model0, model1;
    };
    const Case cases[] = {
        {"two geometries", {1, 1}, true, true},       {"one child", {1}, false, false},
        {"three children", {1, 1, 1}, false, false},  {"geometry then group", {1, 2}, true, false},
        {"group then geometry", {2, 1}, false, true}, {"no node", {}, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kxPointer<kx::kxNode> node;
        if (!c.children.empty()) {
            node = new kx::kxNode();
            float shift = 0;
            for (int kind : c.children) {
                if (kind == 1) {
                    // The temporary pointer lives until the end of the statement, by which time
                    // the node holds its own reference. The two shifts, 10 and 20, keep the
                    // children distinguishable.
                    node->AttachChild(triangleGeometry(shift += 10).get());
                } else {
                    node->AttachChild(new kx::kxNode());
                }
            }
        }
        // One manager serves all cases, so a case that expects null also proves that the models of
        // the case before were dropped. A null node is accepted and installs no model.
        ASSERT_TRUE(manager->setDMU(db, descriptor("b1"), node));
        // Four source models plus record 0.
        EXPECT_EQ(manager->getSourceModelCount(), 5u);
        EXPECT_EQ(manager->getBuildProperties().getBuildId(), "b1");
        EXPECT_EQ(manager->getMaxInstancePerSourceModel(), 1u);
        const kx::kxGeometry* culled = manager->getLowDefModel(zqGeometryManager::LD_CULLED);
        const kx::kxGeometry* unculled = manager->getLowDefModel(zqGeometryManager::LD_NOT_CULLED);
        ASSERT_EQ(culled != nullptr, c.model0);
        ASSERT_EQ(unculled != nullptr, c.model1);
        if (culled != nullptr) {
            // The manager keeps the node's own geometry rather than a copy, and gives it a name.
            EXPECT_EQ(culled, node->GetChild(0));
            EXPECT_EQ(culled->GetName(), "LowDefModelCulled");
            expectOnGpu(*culled);
        }
        if (unculled != nullptr) {
            EXPECT_EQ(unculled, node->GetChild(1));
            EXPECT_EQ(unculled->GetName(), "LowDefModel");
            expectOnGpu(*unculled);
        }
    }
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Covers a database whose load failed and one that was never loaded. Both are refused, and the
// refusal also empties the manager, unlike a failed read of the baked file, which leaves it alone.
TEST_F(GeometryManagerBuild, InvalidOrEmptyDatabaseRefusesTheBuild) {
    zq::zqGeometricDbCache valid, empty, invalid;
    ASSERT_NO_FATAL_FAILURE(writeDatabase(3, valid));
    ASSERT_NO_FATAL_FAILURE(writeDatabase(0, empty));
    ASSERT_EQ(empty.getMaxSourceModelId(), 0u);
    ASSERT_FALSE(empty.isValid());
    kxPointer<kx::kxNode> node(new kx::kxNode());
    node->AttachChild(triangleGeometry(0).get());
    node->AttachChild(triangleGeometry(1).get());
    for (const zq::zqGeometricDbCache* db : {&empty, &invalid}) {
        // A good build is installed in each round, so the zero counts and null models afterwards
        // come from the refusal and not from an untouched manager.
        ASSERT_TRUE(manager->setDMU(valid, descriptor("b1"), node));
        EXPECT_FALSE(manager->setDMU(*db, descriptor("b2"), node));
        EXPECT_EQ(manager->getSourceModelCount(), 0u);
        EXPECT_EQ(manager->getLowDefModel(zqGeometryManager::LD_CULLED), nullptr);
        EXPECT_EQ(manager->getLowDefModel(zqGeometryManager::LD_NOT_CULLED), nullptr);
        EXPECT_EQ(manager->getMaxInstancePerSourceModel(), 0u);
    }
}

// Watches the reference counts of the buffers to prove the release. Record 4 no longer exists
// after the second build, so it cannot be asked directly.
TEST_F(GeometryManagerBuild, SecondBuildReleasesEveryRecordOfTheFirst) {
    zq::zqGeometricDbCache first, second;
    ASSERT_NO_FATAL_FAILURE(writeDatabase(4, first));
    ASSERT_NO_FATAL_FAILURE(writeDatabase(2, second));
    ASSERT_TRUE(manager->setDMU(first, descriptor("b1"), kxPointer<kx::kxNode>()));
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    kxPointer<kx::kxVertexBuffer> vb(new kx::kxVertexBuffer(layout, 3));
    kxPointer<kx::kxIndexBuffer> ib(new kx::kxIndexBuffer(3, kx::kxIndexBuffer::IBT_32BIT));
    const std::vector<Wm4::Matrix4<float>> matrices = {Wm4::Matrix4<float>::IDENTITY};
    const std::vector<Wm4::Sphere3<float>> spheres = {Wm4::Sphere3<float>(Wm4::Vector3<float>(0, 0, 0), 1)};
    auto direct =
        std::make_unique<zqGeometryManager::InstancesOfSourceModel>(matrices, std::vector<int>{3}, spheres);
    std::unique_ptr<zqGeometryManager::InstancesOfSourceModel> mirrored;
    manager->setSourceModelGeometryInstances(4, direct, mirrored);
    manager->setSourceModelGeometry(4, vb.get(), ib.get(), nullptr, nullptr, zq::CullNone, false);
    ASSERT_EQ(manager->getDrawableSourceModelGeometries().size(), 1u);
    // One reference is the test's own pointer and the other is the record's.
    EXPECT_EQ(vb->GetReferences(), 2);
    // Three vertices of 12 bytes and three indices of 4 bytes.
    EXPECT_EQ(manager->getSourceModelMemoryConsumption(), 36u + 12u);

    ASSERT_TRUE(manager->setDMU(second, descriptor("b2"), kxPointer<kx::kxNode>()));
    EXPECT_EQ(vb->GetReferences(), 1);
    EXPECT_EQ(ib->GetReferences(), 1);
    // Two source models plus record 0; the loop below shows that these records start out blank.
    EXPECT_EQ(manager->getSourceModelCount(), 3u);
    EXPECT_EQ(manager->getSourceModelMemoryConsumption(), 0u);
    EXPECT_TRUE(manager->getDrawableSourceModelGeometries().empty());
    for (int id = 0; id <= 2; ++id) {
        EXPECT_EQ(manager->getSourceModel(id)->status, 0) << id;
        EXPECT_FALSE(manager->getSourceModel(id)->hasInstanceSet()) << id;
    }
    EXPECT_EQ(manager->getBuildProperties().getBuildId(), "b2");
}

// Discarding takes the records off the drawable list but keeps their buffers and instances, and
// the error list is not touched. That is what allows an instance update alone to list a record
// again later.
TEST_F(GeometryManagerBuild, DiscardMatricesEmptiesOnlyTheDrawableList) {
    zq::zqGeometricDbCache db;
    ASSERT_NO_FATAL_FAILURE(writeDatabase(4, db));
    ASSERT_TRUE(manager->setDMU(db, descriptor("b1"), kxPointer<kx::kxNode>()));
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    kxPointer<kx::kxVertexBuffer> vb(new kx::kxVertexBuffer(layout, 3));
    kxPointer<kx::kxIndexBuffer> ib(new kx::kxIndexBuffer(3, kx::kxIndexBuffer::IBT_32BIT));
    for (int id = 1; id <= 4; ++id) {
        const std::vector<Wm4::Matrix4<float>> matrices = {Wm4::Matrix4<float>::IDENTITY};
        const std::vector<Wm4::Sphere3<float>> spheres = {
            Wm4::Sphere3<float>(Wm4::Vector3<float>(0, 0, 0), 1)};
        auto direct = std::make_unique<zqGeometryManager::InstancesOfSourceModel>(
            matrices, std::vector<int>{id}, spheres);
        std::unique_ptr<zqGeometryManager::InstancesOfSourceModel> mirrored;
        manager->setSourceModelGeometryInstances(id, direct, mirrored);
        // Odd ids load and even ids fail, so 1 and 3 end up drawable while 2 and 4 are in the
        // error list. All of them have instances.
        const bool error = id % 2 == 0;
        manager->setSourceModelGeometry(id, error ? nullptr : vb.get(), error ? nullptr : ib.get(), nullptr,
                                        nullptr, zq::CullNone, error);
    }
    ASSERT_EQ(manager->getDrawableSourceModelGeometries().size(), 2u);
    // A copy, not a reference, so that it can be compared with the live list after the call.
    const std::list<zqGeometryManager::SourceModelGeometry*> errors =
        manager->getLoadingErrorSourceModelGeometries();
    ASSERT_EQ(errors.size(), 2u);
    manager->discardMatrices();
    EXPECT_TRUE(manager->getDrawableSourceModelGeometries().empty());
    EXPECT_EQ(manager->getLoadingErrorSourceModelGeometries(), errors);
    for (int id : {1, 3}) {
        const zqGeometryManager::SourceModelGeometry* record = manager->getSourceModel(id);
        EXPECT_EQ(record->status, 0) << id;
        EXPECT_FALSE(record->inList) << id;
        EXPECT_EQ(record->vertexBuffer.get(), vb.get()) << id;
        EXPECT_TRUE(record->directInstances) << id;
    }
    // A later instance update lists the record again.
    const std::vector<Wm4::Matrix4<float>> matrices = {Wm4::Matrix4<float>::IDENTITY};
    const std::vector<Wm4::Sphere3<float>> spheres = {Wm4::Sphere3<float>(Wm4::Vector3<float>(0, 0, 0), 1)};
    auto direct =
        std::make_unique<zqGeometryManager::InstancesOfSourceModel>(matrices, std::vector<int>{3}, spheres);
    std::unique_ptr<zqGeometryManager::InstancesOfSourceModel> mirrored;
    // No buffer is passed again: record 3 still holds its buffers, so new instances are enough.
    // Record 1 gets no update and stays off the list.
    manager->setSourceModelGeometryInstances(3, direct, mirrored);
    ASSERT_EQ(manager->getDrawableSourceModelGeometries().size(), 1u);
    EXPECT_EQ(manager->getDrawableSourceModelGeometries().front(), manager->getSourceModel(3));
}

TEST_F(GeometryManagerBuild, BakedFileInstallsBothModelsOrLeavesTheManagerAsItWas) {
    zq::zqGeometricDbCache db;
    ASSERT_NO_FATAL_FAILURE(writeDatabase(3, db));
    kxPointer<kx::kxNode> saved(new kx::kxNode());
    saved->AttachChild(triangleGeometry(5).get());
    saved->AttachChild(triangleGeometry(7).get());
    const zq::zqDMUInfo dmu = descriptor("b1");
    ASSERT_EQ(dmu.getBuildLocalCacheFolderUtf8(), folder);

    // No file yet: false, one line naming the folder only with the flag, the manager untouched.
    ASSERT_TRUE(manager->setDMU(db, dmu, saved));
    for (bool log : {false, true}) {
        kxtest::LogCapture capture;
        // A bool as the last argument selects the overload that reads the baked file from the
        // build's folder; the flag decides whether a failure is logged.
        EXPECT_FALSE(manager->setDMU(db, dmu, log));
        EXPECT_EQ(
            capture.lines(),
            log ? std::vector<std::string>{"CRITICAL:zqGeometryManager. Fail to load low def model from : " +
                                           folder}
                : std::vector<std::string>{});
        EXPECT_EQ(manager->getSourceModelCount(), 4u);
        // Still the child of the node installed above, so the failed read replaced nothing.
        EXPECT_EQ(manager->getLowDefModel(zqGeometryManager::LD_CULLED), saved->GetChild(0));
    }
    // A file that holds no node is refused the same way.
    std::string error;
    // The file can be written and found, but its root is a single geometry instead of a node with
    // two children.
    ASSERT_TRUE(zq::GeometryDriverHelper::saveData(folder + "/ld_static_baked.bin", *triangleGeometry(1),
                                                   nullptr, false, &error))
        << error;
    EXPECT_FALSE(manager->setDMU(db, dmu, false));
    EXPECT_EQ(manager->getLowDefModel(zqGeometryManager::LD_CULLED), saved->GetChild(0));

    // Overwrites the file from the previous step with the real two-child node.
    ASSERT_TRUE(
        zq::GeometryDriverHelper::saveData(folder + "/ld_static_baked.bin", *saved, nullptr, false, &error))
        << error;
    // Drops the models taken from the saved node, so that whatever is found after the next call
    // was read from the file.
    manager->clear();
    ASSERT_TRUE(manager->setDMU(db, dmu, true));
    EXPECT_EQ(manager->getSourceModelCount(), 4u);
    for (int slot = 0; slot < 2; ++slot) {
        const kx::kxGeometry* model = manager->getLowDefModel(zqGeometryManager::LowDefMeshCulling(slot));
        ASSERT_NE(model, nullptr) << slot;
        // The models come from the file and are new objects, so they are compared with the saved
        // ones by buffer content and not by address.
        EXPECT_NE(model, saved->GetChild(slot));
        const auto* want = kx::DynamicCast<kx::kxGeometry>(saved->GetChild(slot));
        EXPECT_TRUE(want->getVBuffer()->Equals(model->getVBuffer())) << slot;
        EXPECT_TRUE(want->getIBuffer()->Equals(model->getIBuffer())) << slot;
        expectOnGpu(*model);
    }
}

}  // namespace
