// Request emission from hand-set marks, and the LOAD and PROCESSED_VISIBILITY request steps over the
// local pool of a small build: order of the output, one LOAD per wanted source model, the matrix
// batch (placements applied to points by hand, mirrored instances apart), the per-thread retriever.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "LoaderClientFixture.h"
#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxResourceController.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/geometry/zqVisualStateTable.h"
#include "streaming/loader/zqLoaderRequest.h"
#include "streaming/loader/zqRequestContentMatrixUpdatingBatch.h"
#include "streaming/loader/zqResourceRequestClient.h"

namespace {

using kxtest::placedInstance;
using zqLoader::Request;
using zqLoader::ResourceRequestClient;

// Adds nothing to the base interface. The fixture needs an engine object only so that it can
// construct the visual state table.
struct CpuEngine : kx::kxEngineInterface {};

// Source model 1: instances 1 (turned a quarter about z, at (10, 20, 30)) and 2 (mirrored along x);
// 2: instance 3; 3: instance 4.
std::vector<kxtest::BuildSourceModel> models() {
    kxtest::BuildInstance turned = placedInstance(1, 10, 20, 30, 2.0f);
    const float quarter[9] = {0, -1, 0, 1, 0, 0, 0, 0, 1};  // rows: x' = -y, y' = x
    // The first three floats of xform are the translation and the nine after them the rotation, so
    // the copy starts at 3 and leaves (10, 20, 30) as placed.
    std::copy(quarter, quarter + 9, turned.xform + 3);
    // The second value of each source model is its triangle count, which the fetch test expects
    // again as 4, 2 and 1. The last list is the material ids that its LOAD must carry.
    return {{1, 4, {turned, placedInstance(2, 3, 0, 0, 2.0f, true)}, {31, 32}},
            {2, 2, {placedInstance(3, 6, 0, 0, 4.0f)}, {33}},
            {3, 1, {placedInstance(4, 9, 0, 0, 1.0f)}, {34}}};
}

// Runs the client without threads: a test sets marks in the working context, calls emit and looks
// at the requests in out. A test that needs a request carried out calls execute and then
// mainthread_execute itself.
struct Emission : ::testing::Test {
    Emission() : build(models()) {
        client.setLoadDynamicLowDef(false);
        client.setLoadingPolicy(1);
        client.setDMU(build.dmu(), zqLoader::GeometricDataRetrieverSettings(), &build.db());
        bool data = false, moving = false;
        // The status call stands between setDMU and the first look at the context, here and again
        // where a second build is set. Its two results are not needed.
        client.schedulingthread_getClientStatus(data, moving);
        EXPECT_TRUE(context.initialised);
        EXPECT_TRUE(manager.allocateSourceModels(3, 2));
    }
    // The body runs before any member is destroyed, so the requests are deleted while the client
    // and the manager they were made with still exist.
    ~Emission() override { clear(); }
    void clear() {
        // out owns its requests through plain pointers. Each request or content pointer taken from
        // it dangles after clear, and so after the next emit as well.
        for (kx::kxRequestInterface* request : out) delete request;
        out.clear();
    }
    // Marks geometries visible (and their source models wanted), then emits.
    void emit(const std::vector<uint32_t>& visible) {
        clear();
        for (uint32_t g : visible) {
            context.visibleGeometries[g] = 1;
            // The wanted mark follows from the geometry: geometries 1 and 2 both mark source model
            // 1, geometry 3 marks 2 and geometry 4 marks 3. The id is used as an index unchecked,
            // so it must lie within both tables.
            context.wantedSourceModels[size_t(context.geometryLoadInfos[g].sourceModelIndex)] = 1;
        }
        zqLoader::emitRequests(out, client, &manager, context.wantedSourceModels, context.visibleGeometries,
                               context.rankings, context.sourceModelInfos, context.geometryLoadInfos,
                               context.retriever, context.dbCache, 1, 0, 2, 0);
        // Only the visibility marks are reset by hand. The wanted marks are used up by
        // emitRequests: a later emit({4}) unloads source models 1 and 2 although nothing in the
        // fixture clears their marks.
        std::fill(context.visibleGeometries.begin(), context.visibleGeometries.end(), uint8_t(0));
    }
    // Writes each request as type:id in output order. In the expected lists 0 is a LOAD, 1 an
    // unload and 5 the matrix batch, whose id is 0; "0:2" is thus the LOAD of source model 2.
    std::vector<std::string> summary() const {
        std::vector<std::string> text;
        for (kx::kxRequestInterface* request : out) {
            auto* r = static_cast<Request*>(request);
            text.push_back(std::to_string(int(r->getType())) + ":" + std::to_string(r->getId()));
        }
        return text;
    }
    // Returns null when the last emission made no batch. The content still belongs to its request,
    // so the pointer is good only until the next clear or emit.
    zqLoader::RequestContentMatrixUpdatingBatch* batch() const {
        for (kx::kxRequestInterface* request : out) {
            auto* r = static_cast<Request*>(request);
            if (r->getType() == Request::MATRIX_UPDATE_BATCH)
                return dynamic_cast<zqLoader::RequestContentMatrixUpdatingBatch*>(r->getContent());
        }
        return nullptr;
    }

    // Declaration order matters: table needs engine, manager needs table, client needs manager,
    // and context is a reference into client. Destruction runs the other way, so the build whose
    // database the client was given goes last.
    kxtest::LoaderTestBuild build;
    CpuEngine engine;
    zq::zqVisualStateTable table{engine};
    zq::zqGeometryManager manager{table, 2};
    ResourceRequestClient client{&manager, nullptr, nullptr, nullptr, false};
    zqLoader::ResourceRequestClient_WorkingThreadContext& context = client.getWorkingContext();
    std::vector<kx::kxRequestInterface*> out;
};

TEST_F(Emission, UnloadsThenOneBatchThenLoads) {
    emit({1, 3});
    // Geometry 1 lies in source model 1 and geometry 3 in source model 2, hence the two LOADs,
    // which come after the batch.
    EXPECT_EQ(summary(), (std::vector<std::string>{"5:0", "0:1", "0:2"}));
    emit({1, 3});  // wanted again: no second LOAD, no change, no batch
    EXPECT_TRUE(out.empty());
    emit({4});  // 1 and 2 go, 3 comes
    EXPECT_EQ(summary(), (std::vector<std::string>{"1:1", "1:2", "5:0", "0:3"}));
    emit({4});
    EXPECT_TRUE(out.empty());
    emit({});
    // Hiding geometry 4 is a change of source model 3 too, so a batch goes out beside the unload
    // although nothing is visible any more.
    EXPECT_EQ(summary(), (std::vector<std::string>{"1:3", "5:0"}));
    emit({});  // neither wanted nor loaded: nothing
    EXPECT_TRUE(out.empty());
}

TEST_F(Emission, LoadCarriesTheBuildsMaterialsAndRanking) {
    context.rankings[1].first = 8.0f;
    const int32_t mask = 64;
    // The raw bits of the integer are copied, not converted to the field's own type. The emission
    // must read the same bits back, so orderingKey is 64 again.
    std::memcpy(&context.rankings[1].second, &mask, 4);
    emit({1});
    ASSERT_EQ(out.size(), 2u);
    // out[0] is the matrix batch, since LOADs come last.
    auto* load = static_cast<Request*>(out[1]);
    auto* content = dynamic_cast<zqLoader::RequestContentGeometryLoading*>(load->getContent());
    ASSERT_NE(content, nullptr);
    EXPECT_EQ(content->materialIds, (std::vector<uint32_t>{31, 32}));
    EXPECT_EQ(content->expectedGPUMemory, context.sourceModelInfos[1].gpuBytes);
    EXPECT_EQ(uint64_t(load->getThreadCPUMemoryAllocation()), context.sourceModelInfos[1].gpuBytes);
    EXPECT_EQ(content->geometryFormat, 2u);
    EXPECT_EQ(content->normalFormat, 0u);
    // The ranking enters with its sign turned, 8 becoming -8, so a higher ranked source model gets
    // a smaller priority value.
    EXPECT_EQ(load->priority, -8.0f);  // policy 1
    EXPECT_EQ(load->orderingKey, 64);
    // The flag is set when the LOAD is emitted, before it has run. This keeps the next emission
    // from asking for the same source model again.
    EXPECT_EQ(context.sourceModelInfos[1].flag, 1);
    // The update hook keeps what the emission ranked.
    context.rankings[1].first = 2.0f;
    // The ranking has dropped from 8 to 2 by now; if the hook read it again, the priority would
    // become -2.
    client.schedulingthread_updateRequest(load);
    EXPECT_EQ(load->priority, -8.0f);
}

TEST_F(Emission, BatchPlacesInstancesAndSetsMirroredOnesApart) {
    emit({1, 2});
    zqLoader::RequestContentMatrixUpdatingBatch* content = batch();
    ASSERT_NE(content, nullptr);
    // Both instances belong to source model 1, so they share one entry and are told apart only by
    // the two sets in it.
    ASSERT_EQ(content->entries().size(), 1u);
    const auto& entry = content->entries().front();
    EXPECT_EQ(entry.sourceModelId, 1);
    ASSERT_EQ(entry.directInstances->getCount(), 1u);
    ASSERT_EQ(entry.mirroredInstances->getCount(), 1u);
    EXPECT_EQ(entry.directInstances->getIds()[0], 1);
    EXPECT_EQ(entry.mirroredInstances->getIds()[0], 2);
    // (x, y, z, 1) times the row-vector matrix: the placement M p + t worked out by hand.
    auto apply = [](const Wm4::Matrix4<float>& m, float x, float y, float z, float moved[3]) {
        for (int j = 0; j < 3; ++j) moved[j] = x * m(0, j) + y * m(1, j) + z * m(2, j) + m(3, j);
        // With row vectors the translation sits in row 3, and the last column must be 0, 0, 0, 1
        // for the matrix to be a plain placement.
        EXPECT_EQ(m(0, 3), 0.0f);
        EXPECT_EQ(m(1, 3), 0.0f);
        EXPECT_EQ(m(2, 3), 0.0f);
        EXPECT_EQ(m(3, 3), 1.0f);
    };
    float p[3];
    // The point (1, 2, 3) tells the axes apart: the quarter turn makes it (-2, 1, 3), and the
    // translation then gives (8, 21, 33). A transposed rotation would give x = 12 instead.
    apply(entry.directInstances->getMatrices()[0], 1, 2, 3, p);
    EXPECT_FLOAT_EQ(p[0], 10 - 2);  // x' = -y + 10
    EXPECT_FLOAT_EQ(p[1], 20 + 1);  // y' = x + 20
    EXPECT_FLOAT_EQ(p[2], 30 + 3);
    // Mirroring turns x = 1 into -1 and the translation by 3 makes it 2, while y and z stay as
    // they are.
    apply(entry.mirroredInstances->getMatrices()[0], 1, 2, 3, p);
    EXPECT_FLOAT_EQ(p[0], 3 - 1);
    EXPECT_FLOAT_EQ(p[1], 2);
    EXPECT_FLOAT_EQ(p[2], 3);
    const Wm4::Sphere3<float>& sphere = entry.directInstances->getSpheres()[0];
    EXPECT_FLOAT_EQ(sphere.Center[0], 10);
    EXPECT_FLOAT_EQ(sphere.Center[1], 20);
    // The radius is half the size kept for the source model, while the centre is that of the
    // instance.
    EXPECT_FLOAT_EQ(sphere.Radius, context.sourceModelInfos[1].size * 0.5f);
    // Instance 2 hidden: source model 1 changed, its batch entry keeps instance 1 only.
    emit({1});
    ASSERT_NE(batch(), nullptr);
    EXPECT_EQ(batch()->entries().front().directInstances->getCount(), 1u);
    // The emptied set is still an object with count 0, not a null pointer.
    EXPECT_EQ(batch()->entries().front().mirroredInstances->getCount(), 0u);
}

// Enough instances for the batch's sets to be gathered on the pool: on one thread and on eight, the
// sets hold the visible instances of each source model in instance order, mirrored ones apart.
TEST_F(Emission, ManyInstancesMakeTheSameBatchOnOneThreadAndOnEight) {
    // 400 source models of 64 instances make 25600 geometries. Ids start at 1, so each table gets
    // one more element and index 0 stays unused.
    const uint32_t models = 400, per = 64;
    context.sourceModelInfos.assign(models + 1, zq::SourceModelInfo());
    context.geometryLoadInfos.assign(size_t(models) * per + 1, zqLoader::GeometryLoadInfo());
    context.wantedSourceModels.assign(models + 1, 0);
    context.rankings.assign(models + 1, zqLoader::SourceModelRanking());
    for (uint32_t s = 1; s <= models; ++s) {
        zq::SourceModelInfo& info = context.sourceModelInfos[s];
        info.size = 2.0f;
        info.flag = 1;  // loaded: no LOAD
        for (uint32_t k = 0; k < per; ++k) {
            // Numbers the geometries without gaps across the source models: s = 2, k = 0 gives 65,
            // right after the last id of source model 1, 64.
            const uint32_t g = (s - 1) * per + k + 1;
            info.instances.push_back(g);
            zqLoader::GeometryLoadInfo& geometry = context.geometryLoadInfos[g];
            geometry.sourceModelIndex = int32_t(s);
            // The x translation is the geometry's own id, so a matrix that ends up beside the
            // wrong id shows in the comparison. Ids up to 25600 are exact as floats, which lets
            // the sets be compared with ==.
            geometry.centre[0] = geometry.matrix[0] = float(g);
            geometry.matrix[3] = k % 5 == 0 ? -1.0f : 1.0f;  // mirrored along x
            geometry.matrix[7] = geometry.matrix[11] = 1.0f;
        }
    }
    struct Set {
        int32_t model;
        std::vector<int> direct, mirrored;
        std::vector<float> x;  // translations of the direct instances
        // The vectors are compared element by element, so a right set in the wrong order counts as
        // different.
        bool operator==(const Set& o) const {
            return model == o.model && direct == o.direct && mirrored == o.mirrored && x == o.x;
        }
    };
    const auto run = [&](kx::ConcurrentPool& pool) {
        clear();
        context.visibleGeometries.assign(context.geometryLoadInfos.size(), 0);
        for (size_t g = 1; g < context.geometryLoadInfos.size(); ++g) {
            // Without this reset the second run would find the shown marks of the first already in
            // place, see no change and emit no batch.
            context.geometryLoadInfos[g].flag = 0;
            context.visibleGeometries[g] = g % 3 != 0 ? 1 : 0;
        }
        // The previous emission has used up the wanted marks. They are set again for each source
        // model, as one that is loaded but not wanted would be unloaded.
        std::fill(context.wantedSourceModels.begin() + 1, context.wantedSourceModels.end(), uint8_t(1));
        zqLoader::emitRequests(out, client, &manager, context.wantedSourceModels, context.visibleGeometries,
                               context.rankings, context.sourceModelInfos, context.geometryLoadInfos,
                               context.retriever, nullptr, 1, 0, 2, 0, &pool);
        std::vector<Set> sets;
        // An emission without a batch gives an empty list, which never equals the expected 400
        // sets.
        if (batch() == nullptr) return sets;
        for (const auto& entry : batch()->entries()) {
            Set set{entry.sourceModelId, {}, {}, {}};
            const auto& d = *entry.directInstances;
            for (uint32_t i = 0; i < d.getCount(); ++i) {
                set.direct.push_back(d.getIds()[i]);
                // Row 3, column 0 is the x translation, which was set to the geometry id.
                set.x.push_back(d.getMatrices()[i](3, 0));
            }
            const auto& m = *entry.mirroredInstances;
            for (uint32_t i = 0; i < m.getCount(); ++i) set.mirrored.push_back(m.getIds()[i]);
            sets.push_back(set);
        }
        return sets;
    };
    std::vector<Set> expected;
    for (uint32_t s = 1; s <= models; ++s) {
        Set set{int32_t(s), {}, {}, {}};
        for (uint32_t k = 0; k < per; ++k) {
            const uint32_t g = (s - 1) * per + k + 1;
            // For source model 1 the ids 3, 6, 9 and so on are hidden. The direct set then begins
            // 2, 4, 5, 7 and the mirrored one 1, 11, 16; id 6 would be mirrored (k = 5) but is
            // hidden.
            if (g % 3 == 0) continue;
            if (k % 5 == 0) {
                set.mirrored.push_back(int(g));
            } else {
                set.direct.push_back(int(g));
                set.x.push_back(float(g));
            }
        }
        expected.push_back(set);
    }
    kx::ConcurrentPool one(1), eight(8);
    EXPECT_TRUE(run(one) == expected);
    EXPECT_TRUE(run(eight) == expected);
    // The shown marks follow the visibility on either pool.
    for (size_t g = 1; g < context.geometryLoadInfos.size(); ++g) {
        ASSERT_EQ(context.geometryLoadInfos[g].flag, g % 3 != 0 ? 1 : 0) << g;
    }
}

TEST_F(Emission, TablesOfAnotherSizeAreNotReadPastTheirEnd) {
    emit({1, 3});
    // Leaves only indices 0 and 1, so source models 2 and 3 have no info any more, although 2 was
    // loaded a moment ago.
    context.sourceModelInfos.resize(2);  // as if a smaller build had replaced the tables
    context.geometryLoadInfos[4].sourceModelIndex = 9;
    context.visibleGeometries[4] = 1;
    clear();
    // Called directly because emit would write wantedSourceModels at index 9 for geometry 4, while
    // the ids of this build end at 3.
    zqLoader::emitRequests(out, client, &manager, context.wantedSourceModels, context.visibleGeometries,
                           context.rankings, context.sourceModelInfos, context.geometryLoadInfos,
                           context.retriever, context.dbCache, 1, 0, 2, 0);
    // Source model 1 is still in the table and no longer wanted, so it is unloaded. Source model 2
    // gets no unload as its info is gone, and geometry 4 is passed over.
    EXPECT_EQ(summary(), (std::vector<std::string>{"1:1", "5:0"}));
}

// --- request steps ---------------------------------------------------------------------------

TEST_F(Emission, LoadsFetchThroughOneSlavePerWorkerAndInstall) {
    kxtest::LogCapture log;
    emit({1, 3, 4});
    ASSERT_EQ(summary(), (std::vector<std::string>{"5:0", "0:1", "0:2", "0:3"}));
    kx::kxRC_WorkingThreadContext worker(0);
    // Starts at 1 to leave out the batch: only the LOADs run on the worker, one after another with
    // the same thread context, so they share its thread data.
    for (size_t i = 1; i < out.size(); ++i) out[i]->execute(&worker);
    auto* data = dynamic_cast<zqLoader::zqRequestThreadData*>(
        worker.getThreadData(zqLoader::zqRequestThreadData::kName));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->master, context.retriever);
    // The second step runs for the batch as well. It follows execute because it installs in the
    // manager what the worker has fetched.
    for (kx::kxRequestInterface* request : out) EXPECT_TRUE(request->mainthread_execute());
    // Triangles as written to the pool: 4, 2 and 1.
    const uint32_t triangles[4] = {0, 4, 2, 1};
    for (int s = 1; s <= 3; ++s) {
        SCOPED_TRACE(s);
        const zq::zqGeometryManager::SourceModelGeometry* record = manager.getSourceModel(s);
        ASSERT_NE(record, nullptr);
        ASSERT_NE(record->vertexBuffer, nullptr);
        // Vertices are not shared between triangles: the 4 triangles of source model 1 give 12
        // vertices and 12 indices.
        EXPECT_EQ(uint32_t(record->vertexBuffer->GetVertexQuantity()), triangles[s] * 3);
        EXPECT_EQ(uint32_t(record->indexBuffer->GetIndexQuantity()), triangles[s] * 3);
        EXPECT_EQ(record->loadingError, 0);
    }
    EXPECT_EQ(client.getGpuMemoryInUse(), manager.getSourceModelMemoryConsumption());
    EXPECT_TRUE(log.lines().empty());

    // A new build brings a new master: the worker's slave is made again from it.
    const auto firstMaster = context.retriever;
    client.setDMU(build.dmu(), zqLoader::GeometricDataRetrieverSettings(), &build.db());
    bool available = false, moving = false;
    client.schedulingthread_getClientStatus(available, moving);
    ASSERT_NE(context.retriever, firstMaster);
    emit({1});
    // The last request is the LOAD, and running it on the same worker context is what makes the
    // old thread data meet the new master.
    out.back()->execute(&worker);
    data = dynamic_cast<zqLoader::zqRequestThreadData*>(
        worker.getThreadData(zqLoader::zqRequestThreadData::kName));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->master, context.retriever);
}

TEST_F(Emission, FailedFetchInstallsALoadingErrorAndOverrunsWarnOnce) {
    kxtest::LogCapture log;
    emit({4});
    auto* load = static_cast<Request*>(out.back());
    ASSERT_EQ(load->getType(), Request::LOAD);
    auto* content = dynamic_cast<zqLoader::RequestContentGeometryLoading*>(load->getContent());
    content->expectedGPUMemory = 1;  // far below the real buffers
    kx::kxRC_WorkingThreadContext worker(0);
    load->execute(&worker);
    load->mainthread_execute();
    EXPECT_EQ(
        log.lines(),
        (std::vector<std::string>{"WARNING:Loaded VBOs/IBOs uses more RAM than the loader was expecting"}));
    // A LOAD of an id the pool does not know ends as a loading error.
    clear();
    auto* missing = new zqLoader::RequestContentGeometryLoading(100, {1}, 0, 2, 0);
    // The constructor gets only the plain pointer to the retriever; holdRetriever passes the
    // owning one before the request runs.
    auto* request = new Request(&client, &manager, 2, Request::LOAD, missing, context.retriever.get());
    out.push_back(request);
    // Source model 2 does belong to the build, so its data has to leave the disk before execute
    // for the fetch to fail.
    kx::kxDirUtils::ClearFolderUtf8(build.root() + "/sourcemodels", true, nullptr, nullptr);
    request->holdRetriever(context.retriever);
    request->execute(&worker);
    EXPECT_EQ(missing->vertexBuffer, nullptr);
    request->mainthread_execute();
    const zq::zqGeometryManager::SourceModelGeometry* record = manager.getSourceModel(2);
    ASSERT_NE(record, nullptr);
    // A failed fetch still leaves a record in the manager, with the error set and no buffers, so a
    // record alone does not mean there is geometry to draw.
    EXPECT_EQ(record->loadingError, 1);
    EXPECT_EQ(record->vertexBuffer, nullptr);
}

TEST_F(Emission, CancelledLoadFetchesNothing) {
    emit({1});
    auto* load = static_cast<Request*>(out.back());
    load->cancel();
    kx::kxRC_WorkingThreadContext worker(0);
    // execute is still called on a cancelled request; it has to return without filling the
    // buffers.
    load->execute(&worker);
    auto* content = dynamic_cast<zqLoader::RequestContentGeometryLoading*>(load->getContent());
    EXPECT_EQ(content->vertexBuffer, nullptr);
    load->mainthread_execute();
    // The main thread step records a cancelled LOAD in the same way as a failed one, with
    // loadingError 1.
    EXPECT_EQ(manager.getSourceModel(1)->loadingError, 1);
}

}  // namespace
