// Visibility processing of the loader client on a small build: the ranking, the marking passes by
// policy, the budgets, the frustum culling of border visiblers, the requests in their order, the
// processed-visibility record and the dynamic update; ids past the tables skipped. The hooks are
// single-stepped on the test's thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kxSceneGraph/kxCamera.h"
#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxResourceController.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "rendering/gpu/kxGPUTextureBuffer.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/geometry/zqVisualStateTable.h"
#include "streaming/loader/zqDynamicLowDefUpdate.h"
#include "streaming/loader/zqLoaderRequest.h"
#include "streaming/loader/zqRequestContentMatrixUpdatingBatch.h"
#include "streaming/loader/zqResourceRequestClient.h"
#include "streaming/loader/zqVisibilityProcessing.h"

namespace {

namespace fs = std::filesystem;
using zqLoader::Request;

// Adds nothing to the interface; it exists because the visual state table of the last test needs
// an engine to be built on.
struct CpuEngine : kx::kxEngineInterface {};

// Geometries 1 .. 10: boxes of edge 1; (source model, centre). 1 .. 6 lie on the view axis, one
// visibler each; 7 .. 10 share visibler 6, whose box reaches out of the frustum.
struct Placed {
    uint32_t sourceModel;
    float x, y, z;
};
// A geometry's id is its position here plus one. Geometries 8 to 10 lie 100 units off the axis at
// depth 30, which puts them outside the frustum, while 7 shares their visibler but stays on the
// axis.
const Placed kGeometries[] = {{1, 0, 0, -10},    {1, 0, 0, -12},  {2, 0, 0, -14}, {3, 0, 0, -16},
                              {4, 0, 0, -18},    {4, 0, 0, -20},  {4, 0, 0, -30}, {4, 100, 0, -30},
                              {4, -100, 0, -30}, {4, 0, 100, -30}};
// Vertex and index counts per source model: GPU bytes 28 V + 4 I (format 0), triangles I / 3.
const uint32_t kCounts[][2] = {{10, 30}, {20, 60}, {40, 120}, {5, 15}};
// s counts from 1. Source models 1 to 4 come to 400, 800, 1600 and 200 bytes; the first is 28 * 10
// + 4 * 30.
uint64_t gpuBytes(uint32_t s) { return 28 * kCounts[s - 1][0] + 4 * kCounts[s - 1][1]; }

// Visual state bytes: 32 visible, 16 forced to load, 18 forced and selected, 4 ghost, 20 forced
// ghost, 148 forced ghost with the cut-plane flag, 9 hidden.
constexpr uint8_t kVisible = 32, kForced = 16, kSelectedForced = 18, kForcedGhost = 20, kForcedGhostCut = 148;

// The part of a request that the tests compare. Equality and printing let whole request lists be
// checked in order, with a readable message when they differ.
struct Emitted {
    Request::Type type;
    int32_t id;
    bool operator==(const Emitted& other) const { return type == other.type && id == other.id; }
};
std::ostream& operator<<(std::ostream& out, const Emitted& e) {
    return out << "(" << e.type << ", " << e.id << ")";
}

class VisibilityProcessing : public ::testing::Test {
protected:
    // Some tests call TearDown and SetUp again between cases, so whatever must start afresh is
    // rebuilt here and not in a constructor.
    void SetUp() override {
        mTmp.reset(new kxtest::TempFolder("kxvisproc"));
        folder = mTmp->path();
        fs::create_directories(folder / "db");
        zq::zqGeometricDbTables tables;
        for (uint32_t s = 1; s <= 4; ++s) {
            zq::zqGeometricDbTables::SourceModel model;
            model.buildId = s;
            model.key = "sm" + std::to_string(s);
            model.vertexCount = kCounts[s - 1][0];
            model.indexCount = kCounts[s - 1][1];
            tables.sourceModels.push_back(model);
        }
        uint32_t id = 1;
        for (const Placed& p : kGeometries) {
            zq::zqGeometricDbTables::Geometry geometry;
            geometry.geomId = id++;
            geometry.sourceModelBuildId = p.sourceModel;
            geometry.xform[0] = p.x;
            geometry.xform[1] = p.y;
            geometry.xform[2] = p.z;
            // The diagonal of the 3x3 part; together with the translation in the first three
            // elements this places the geometry without turning or scaling it.
            geometry.xform[3] = geometry.xform[7] = geometry.xform[11] = 1.0f;
            const float box[6] = {p.x - 0.5f, p.y - 0.5f, p.z - 0.5f, p.x + 0.5f, p.y + 0.5f, p.z + 0.5f};
            std::copy(box, box + 6, geometry.aabb);
            tables.geometries.push_back(geometry);
        }
        std::string error;
        ASSERT_TRUE(
            zq::zqGeometricDbCache::writeGeometricDbFiles(tables, (folder / "db").string(), ".bin", error))
            << error;
        ASSERT_TRUE(db.loadGeometricDbCache((folder / "db").string())) << db.getLastError();

        // There is no geometry manager and no visibility producer behind this client: the tests
        // put the visible set into the working context and call the steps themselves. The last
        // test replaces it with a client that has both.
        client =
            std::make_unique<zqLoader::ResourceRequestClient>(nullptr, &visiblers, nullptr, nullptr, false);
        client->setLoadDynamicLowDef(false);
        std::vector<kxBBox> boxes;
        zqVisibler::zqVisiblerIdTranslator translator;
        // Visiblers count from 0 and geometries from 1, so visibler v holds geometry v + 1.
        for (uint32_t v = 0; v < 6; ++v) addVisibler(boxes, translator, {v + 1});
        // The union of the boxes of geometries 7 to 10. It is so wide that the visibler is seen
        // although three of its four geometries are not.
        boxes.emplace_back(-100.5f, -0.5f, -30.5f, 100.5f, 100.5f, -29.5f);
        // The offset is the length of the flat list before this visibler's entries are added, so
        // it must be stored first.
        translator.editOffsets().push_back(uint32_t(translator.getGeomIdsLists().size()));
        // In the flat list a visibler is a count followed by its ids. The leading 5 merely fills
        // the count's slot, and the next statement overwrites it with 4.
        for (uint32_t g : {5u, 7u, 8u, 9u, 10u}) translator.editGeomIdsLists().push_back(g);
        translator.editGeomIdsLists()[translator.getOffsets().back()] = 4;
        ASSERT_TRUE(visiblers.setVisiblers(boxes, translator));
        // Indexed by geometry id, so slot 0 belongs to no geometry and the ten ids need eleven
        // bytes.
        states.assign(11, kVisible);
    }
    void TearDown() override {
        // The client goes before the folder it was given in start().
        client.reset();
        mTmp.reset();
    }

    // Takes the box from the first id alone; the others only enter the list. That id must be one
    // of kGeometries, but later ones need not be: {1, 500, 2} stores 3, 1, 500, 2 with the box of
    // geometry 1.
    static void addVisibler(std::vector<kxBBox>& boxes, zqVisibler::zqVisiblerIdTranslator& translator,
                            std::vector<uint32_t> ids) {
        const Placed& p = kGeometries[ids.front() - 1];
        boxes.emplace_back(p.x - 0.5f, p.y - 0.5f, p.z - 0.5f, p.x + 0.5f, p.y + 0.5f, p.z + 0.5f);
        translator.editOffsets().push_back(uint32_t(translator.getGeomIdsLists().size()));
        translator.editGeomIdsLists().push_back(uint32_t(ids.size()));
        for (uint32_t id : ids) translator.editGeomIdsLists().push_back(id);
    }

    // Hands the build over and takes it with the visiblers (one status call).
    void start(uint32_t policy, uint64_t budget = 1 << 30, uint64_t limit = 1 << 30) {
        const zq::zqDMUInfo dmu(zq::zqDMUInfo::LocalGeometryPool, kx::http::HttpUrl(), "",
                                zq::zqBuildProperties(), "", folder.string(), "", false);
        client->setDMU(dmu, zqLoader::GeometricDataRetrieverSettings(), &db);
        client->setLoadingPolicy(policy);
        // The order differs from that of start(): the triangle limit comes first, then the budget
        // in bytes.
        client->setLoadingParameters(limit, budget, 0.0f, 0.5f, 0);
        bool available = false, moving = false;
        // This one call makes the client take over both the build and the visiblers; the
        // assertions after it fail without it. The two flags are required outputs that the tests
        // do not read.
        client->schedulingthread_getClientStatus(available, moving);
        ASSERT_TRUE(context().initialised);
        ASSERT_EQ(context().visiblerInfos.size(), 7u);
        see(allItems());
    }
    // Refers into the current client, so a reference kept across TearDown or a replaced client
    // would dangle.
    zqLoader::ResourceRequestClient_WorkingThreadContext& context() { return client->getWorkingContext(); }

    static std::vector<zqLoader::VisibilityInfo> allItems(uint32_t flags = zqLoader::VTF_OPAQUE) {
        std::vector<zqLoader::VisibilityInfo> items;
        for (uint32_t v = 0; v < 7; ++v) items.push_back({v, flags});
        return items;
    }
    // Replaces the visible set directly; it takes effect at the next process().
    void see(std::vector<zqLoader::VisibilityInfo> items) { context().visibility.items = std::move(items); }

    // Copies the visual states into the loader's buffers, then ranks and builds.
    std::vector<Emitted> process() {
        kx::kxGPUTextureBuffer buffer(kx::kxGPUTextureBuffer::CC_1, kx::kxGPUTextureBuffer::GT_U8,
                                      kx::kxGPUTextureBuffer::BA_32, kx::kxGPUTextureBuffer::GB_CPU_ONLY);
        buffer.resizeBuffer(uint32_t(states.size()));
        std::memcpy(buffer.editData(), states.data(), states.size());
        context().stateBuffers.updateFromVisualState(buffer, 2 | 4 | 8 | 16);
        // The requests of the round before are freed here, so a pointer or reference taken from
        // requests, including the result of processed(), is good only until the next call.
        for (kx::kxRequestInterface* request : requests) delete request;
        requests.clear();
        // Ranking must run first: building the requests walks the visiblers in ranked order, and
        // that order decides who gets the budget.
        context().processVisibilityRanking();
        context().processVisibilityRequests(*client, requests);
        std::vector<Emitted> emitted;
        for (kx::kxRequestInterface* request : requests) {
            auto* r = dynamic_cast<Request*>(request);
            emitted.push_back({r->getType(), r->getId()});
        }
        return emitted;
    }
    // The ids of the source models that the last round wants in memory; a model's index in the
    // table is its id.
    std::vector<uint32_t> wanted() {
        std::vector<uint32_t> ids;
        for (size_t s = 0; s < context().sourceModelInfos.size(); ++s) {
            if (context().sourceModelInfos[s].flag != 0) ids.push_back(uint32_t(s));
        }
        return ids;
    }
    // Mark 1 stands for a geometry that was accepted, mark 2 for one that the frustum test of a
    // border visibler rejected.
    std::vector<uint32_t> accepted(uint8_t mark = 1) {
        std::vector<uint32_t> ids;
        for (size_t g = 0; g < context().visibleGeometries.size(); ++g) {
            if (context().visibleGeometries[g] == mark) ids.push_back(uint32_t(g));
        }
        return ids;
    }
    // Counts on the record being the last request of a round. The reference points into that
    // request and ends with it.
    const zqLoader::RequestContentProcessedVisibilityInfo& processed() {
        auto* r = dynamic_cast<Request*>(requests.back());
        EXPECT_EQ(r->getType(), Request::PROCESSED_VISIBILITY);
        return *dynamic_cast<zqLoader::RequestContentProcessedVisibilityInfo*>(r->getContent());
    }
    // Changes just the test's own state bytes; process() carries them to the loader.
    void force(std::initializer_list<uint32_t> ids, uint8_t state = kForced) {
        for (uint32_t g : ids) states[g] = state;
    }

    // process() frees only the round before its own, so the requests of the last round are left
    // for here.
    ~VisibilityProcessing() override {
        for (kx::kxRequestInterface* request : requests) delete request;
    }

    std::unique_ptr<kxtest::TempFolder> mTmp;
    fs::path folder;
    zq::zqGeometricDbCache db;
    zq::VisiblerManager visiblers;
    // Declared after db and visiblers, to which it holds pointers, so it is destroyed before them
    // even if TearDown did not run.
    std::unique_ptr<zqLoader::ResourceRequestClient> client;
    std::vector<uint8_t> states;
    std::vector<kx::kxRequestInterface*> requests;
};

const Emitted kInit{Request::LOADER_INITIALIZED, 0}, kBatch{Request::MATRIX_UPDATE_BATCH, 0},
    kProcessed{Request::PROCESSED_VISIBILITY, 0};
Emitted load(int32_t id) { return {Request::LOAD, id}; }
Emitted unload(int32_t id) { return {Request::UNLOAD, id}; }

TEST_F(VisibilityProcessing, RankingOrdersNearestFirstWithTheBorderTest) {
    ASSERT_NO_FATAL_FAILURE(start(1));
    // Pairs of visibler and item flags, deliberately not in order of distance; visiblers 2, 4 and
    // 5 are left out.
    see({{3, 1}, {0, 3}, {6, 2}, {1, 1}});
    process();
    // Held by reference, so after the second process() the same name shows the new keys.
    const auto& infos = context().visiblerInfos;
    std::vector<uint32_t> order;
    for (const zqLoader::VisiblerInfo* v : context().visiblerInfoPointers) order.push_back(v->visiblerIndex);
    // The big box holds the camera's sphere test (first key 0), then distances 10, 12, 16; visiblers
    // outside the set last, by index.
    EXPECT_EQ(order, (std::vector<uint32_t>{6, 0, 1, 3, 2, 4, 5}));
    EXPECT_FLOAT_EQ(infos[0].secondKey, 100.0f);
    // The first key is the squared distance less half the squared diagonal of the box: 100 - 1.5
    // for an edge of 1. The big box would come out negative and is held at 0.
    EXPECT_FLOAT_EQ(infos[0].firstKey, 98.5f);
    // A visibler that is not in the set gets the largest key and so sorts behind those that are.
    EXPECT_EQ(infos[2].firstKey, FLT_MAX);
    // Flags: (not opaque, ghost, border) by item flags 3, 1 and 2.
    EXPECT_EQ(infos[0].notOpaqueVisible, 0);
    EXPECT_EQ(infos[0].ghostVisible, 1);
    EXPECT_EQ(infos[3].notOpaqueVisible, 0);
    EXPECT_EQ(infos[3].ghostVisible, 0);
    EXPECT_EQ(infos[6].notOpaqueVisible, 1);
    EXPECT_EQ(infos[6].ghostVisible, 1);
    EXPECT_EQ(infos[0].onFrustumBorder, 0);
    EXPECT_EQ(infos[6].onFrustumBorder, 1);

    // The camera inside a visibler's sphere: first key 0, on the border.
    Wm4::Vector3<float> eye(0, 0, -10.2f), direction(0, 0, -1), up(0, 1, 0);
    context().visibility.camera.setFrame(eye, direction, up);
    see(allItems());
    process();
    EXPECT_EQ(infos[0].firstKey, 0.0f);
    EXPECT_EQ(infos[0].onFrustumBorder, 1);
    // The big visibler has first key 0 as well. The tie goes to the smaller second key, the plain
    // squared distance: 0.04 against about 2892.
    EXPECT_EQ(context().visiblerInfoPointers.front()->visiblerIndex, 0u);
}

TEST_F(VisibilityProcessing, RankingIsTheSameOnOneThreadAndOnEight) {
    ASSERT_NO_FATAL_FAILURE(start(1));
    // A fixed seed gives the same set on each run, so a failure can be repeated.
    std::mt19937 random(7);
    std::vector<zqLoader::VisibilityInfo> items;
    for (uint32_t v = 0; v < 7; ++v) {
        if (random() % 4 != 0) items.push_back({v, uint32_t(random() % 4)});
    }
    see(items);
    kx::ConcurrentPool one(1), eight(8);
    zqLoader::rankVisiblers(context(), &one);
    // A copy, because the second ranking writes into the same infos.
    const std::vector<zqLoader::VisiblerInfo> single = context().visiblerInfos;
    std::vector<uint32_t> singleOrder;
    for (const auto* v : context().visiblerInfoPointers) singleOrder.push_back(v->visiblerIndex);
    zqLoader::rankVisiblers(context(), &eight);
    std::vector<uint32_t> order;
    for (const auto* v : context().visiblerInfoPointers) order.push_back(v->visiblerIndex);
    EXPECT_EQ(order, singleOrder);
    for (size_t i = 0; i < single.size(); ++i) {
        const auto& a = single[i];
        const auto& b = context().visiblerInfos[i];
        EXPECT_EQ(a.firstKey, b.firstKey);
        EXPECT_EQ(a.secondKey, b.secondKey);
        // Compares four bytes from notOpaqueVisible onwards in one go, so it depends on the
        // one-byte flags lying side by side in the struct.
        EXPECT_EQ(std::memcmp(&a.notOpaqueVisible, &b.notOpaqueVisible, 4), 0);
    }
}

// Sets large enough for the keys and the sort to spread over the pool: the same keys and order as
// on one thread, the order that of VisiblerInfo::Less.
TEST_F(VisibilityProcessing, RankingOfManyVisiblersIsTheSameOnOneThreadAndOnEight) {
    ASSERT_NO_FATAL_FAILURE(start(1));
    auto& c = context();
    std::mt19937 random(11);
    std::uniform_real_distribution<float> place(-50.0f, 50.0f), extent(0.0f, 4.0f);
    const size_t count = 90000;
    // Replaces the client's visiblers with made-up ones that have neither boxes nor geometries
    // behind them; ranking needs only their centres and diagonals.
    c.visiblerInfos.assign(count, zqLoader::VisiblerInfo());
    // The pointers refer into visiblerInfos, so that vector has its full size before the first is
    // taken and must not grow afterwards.
    c.visiblerInfoPointers.resize(count);
    for (size_t i = 0; i < count; ++i) {
        zqLoader::VisiblerInfo& info = c.visiblerInfos[i];
        info.visiblerIndex = uint32_t(i);
        // Grid centres: many visiblers at the same distance, ordered by the later keys.
        for (float& centre : info.centre) centre = std::round(place(random) / 10.0f) * 10.0f;
        const float e = std::round(extent(random));
        // Half the squared diagonal of a cube of edge e: for e = 2 it is 3 * 4 * 0.5 = 6.
        info.halfSquaredDiagonal = 3.0f * e * e * 0.5f;
        info.halfSquaredDiagonalRoot = std::sqrt(info.halfSquaredDiagonal);
        c.visiblerInfoPointers[i] = &info;
    }
    std::vector<zqLoader::VisibilityInfo> items;
    for (uint32_t v = 0; v < count; ++v) {
        if (random() % 8 != 0) items.push_back({v, uint32_t(random() % 4)});
        if (random() % 64 == 0) items.push_back({v, 1});  // twice: ranked once
    }
    c.visibility.items = items;
    kx::ConcurrentPool one(1), eight(8);
    zqLoader::rankVisiblers(c, &one);
    const std::vector<zqLoader::VisiblerInfo> single = c.visiblerInfos;
    std::vector<uint32_t> singleOrder;
    for (const auto* v : c.visiblerInfoPointers) singleOrder.push_back(v->visiblerIndex);
    // The second run starts from another arrangement, so an order that depended on the input or on
    // how the work was split would show as a difference.
    std::shuffle(c.visiblerInfoPointers.begin(), c.visiblerInfoPointers.end(), random);
    zqLoader::rankVisiblers(c, &eight);
    std::vector<uint32_t> order;
    for (const auto* v : c.visiblerInfoPointers) order.push_back(v->visiblerIndex);
    EXPECT_EQ(order, singleOrder);
    // Equal orders alone could both be wrong; this checks the result against the comparison
    // itself.
    EXPECT_TRUE(std::is_sorted(c.visiblerInfoPointers.begin(), c.visiblerInfoPointers.end(),
                               zqLoader::VisiblerInfo::Less));
    // Counted and checked once, so that a broken ranking prints one number instead of thousands of
    // failures.
    size_t differing = 0;
    for (size_t i = 0; i < count; ++i) {
        const auto& a = single[i];
        const auto& b = c.visiblerInfos[i];
        if (a.firstKey != b.firstKey || a.secondKey != b.secondKey ||
            std::memcmp(&a.notOpaqueVisible, &b.notOpaqueVisible, 4) != 0)
            ++differing;
    }
    EXPECT_EQ(differing, 0u);
}

TEST_F(VisibilityProcessing, PolicyOneLoadsTheForcedAndThenSwaps) {
    ASSERT_NO_FATAL_FAILURE(start(1));
    force({2, 4, 5});
    // Geometries 2, 4 and 5 belong to source models 1, 3 and 4. The initialisation comes first and
    // only in the first round, the matrices go out before the loads, and the record closes the
    // list.
    EXPECT_EQ(process(), (std::vector<Emitted>{kInit, kBatch, load(1), load(3), load(4), kProcessed}));
    EXPECT_EQ(accepted(), (std::vector<uint32_t>{2, 4, 5}));
    // The record does not count itself: it says 4 in this list of six, and 0 when it stands alone.
    EXPECT_EQ(processed().requestCount, 4u);
    EXPECT_TRUE(processed().culledInstanceIds.empty());
    // The ranking of source model 3 came from visibler 3 in pass 96.
    int32_t mask = 0;
    // The second member carries the bits of an integer pass mask, so they are copied out instead
    // of being converted as a number.
    std::memcpy(&mask, &context().rankings[3].second, 4);
    EXPECT_EQ(mask, 96);
    EXPECT_EQ(context().rankings[3].first, context().visiblerInfos[3].firstKey);

    states.assign(11, kVisible);
    force({1, 3});
    // Source model 1 stays wanted, as geometry 1 now stands in for geometry 2, so it gets no new
    // load and only its matrices change. Source models 3 and 4 are released ahead of the batch,
    // and the load of model 2 follows it.
    EXPECT_EQ(process(), (std::vector<Emitted>{unload(3), unload(4), kBatch, load(2), kProcessed}));
    EXPECT_EQ(wanted(), (std::vector<uint32_t>{1, 2}));
    // Unchanged marks give no request but the record.
    EXPECT_EQ(process(), (std::vector<Emitted>{kProcessed}));
    EXPECT_EQ(processed().requestCount, 0u);
}

// After a visibler update the shown instances go out again, placed as the database places them now:
// geometry 1 moved along x by a working-set transformation.
TEST_F(VisibilityProcessing, AVisiblerUpdateSendsTheShownInstancesAgain) {
    ASSERT_NO_FATAL_FAILURE(start(1));
    force({1, 2});
    // Both geometries use source model 1, so there is one load for two instances.
    EXPECT_EQ(process(), (std::vector<Emitted>{kInit, kBatch, load(1), kProcessed}));
    // A quiet round first, so that the batch seen later can come only from the update.
    EXPECT_EQ(process(), (std::vector<Emitted>{kProcessed}));

    kx::kxGenericTransformation<float> move;
    move.SetTranslate(Wm4::Vector3<float>(7, 0, 0));
    ASSERT_TRUE(db.applyTransform({1}, move));
    // Sets the very same visiblers again. The update itself is the signal, not a difference in
    // content, and it makes the client read the placements anew.
    ASSERT_TRUE(visiblers.setVisiblers(*visiblers.getCurrentVisiblers(),
                                       *visiblers.getCurrentVisiblerIdTranslator()));
    bool available = false, moving = false;
    // The update waits until this status call takes it over; process() alone would not see it.
    client->schedulingthread_getClientStatus(available, moving);
    // A batch without a load: the source model is still wanted, and only its instances go out
    // again.
    EXPECT_EQ(process(), (std::vector<Emitted>{kBatch, kProcessed}));
    auto* batch = dynamic_cast<zqLoader::RequestContentMatrixUpdatingBatch*>(
        dynamic_cast<Request*>(requests.front())->getContent());
    ASSERT_NE(batch, nullptr);
    ASSERT_EQ(batch->entries().size(), 1u);
    const zqLoader::RequestContentMatrixUpdatingBatch::Entry& entry = batch->entries().front();
    EXPECT_EQ(entry.sourceModelId, 1);
    ASSERT_TRUE(entry.directInstances);
    // Both shown instances are sent, including geometry 2, which has not moved and keeps x = 0.
    ASSERT_EQ(entry.directInstances->getCount(), 2u);
    // Row-vector matrices: the translation in the last row.
    EXPECT_EQ(entry.directInstances->getIds()[0], 1);
    EXPECT_FLOAT_EQ(entry.directInstances->getMatrices()[0](3, 0), 7.0f);
    EXPECT_FLOAT_EQ(entry.directInstances->getMatrices()[0](3, 2), -10.0f);
    EXPECT_FLOAT_EQ(entry.directInstances->getMatrices()[1](3, 0), 0.0f);
    // Sent once: nothing more until something changes.
    EXPECT_EQ(process(), (std::vector<Emitted>{kProcessed}));
}

TEST_F(VisibilityProcessing, BudgetsByPolicy) {
    struct Case {
        const char* name;
        uint32_t policy;
        uint64_t budget, limit;
        // wanted lists source model ids, accepted lists geometry ids.
        std::vector<uint32_t> wanted, accepted;
        bool outOfBudget;
    };
    // Every geometry forced to load. The big visibler ranks first (7 of source model 4 accepted, 8,
    // 9, 10 culled), then on the axis 1, 2 of source model 1, 3 of 2, 4 of 3, 5, 6 of 4 (GPU bytes
    // 400, 800, 1600, 200; triangles 10, 20, 40, 5).
    const Case cases[] = {
        {"policy 1: a first model past the budget is taken, the rest skipped silently",
         1,
         100,
         1 << 30,
         {4},
         {7},
         false},
        {"policy 0: a model that does not fit is skipped, a smaller later one taken",
         0,
         1500,
         1 << 30,
         {1, 2, 4},
         {1, 2, 3, 5, 6, 7},
         true},
        {"policy 0: bytes once per model, triangles per geometry", 0, 1 << 30, 19, {1, 4}, {1, 7}, true},
        {"policy 0 within budget", 0, 1 << 30, 1 << 30, {1, 2, 3, 4}, {1, 2, 3, 4, 5, 6, 7}, false},
        {"another policy wants nothing", 7, 1 << 30, 1 << 30, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a new client, since the models wanted in one round influence the next.
        TearDown();
        SetUp();
        ASSERT_NO_FATAL_FAILURE(start(c.policy, c.budget, c.limit));
        for (uint32_t g = 1; g <= 10; ++g) force({g});
        // Cleared beforehand, so the value read later was set by this round.
        client->setOutOfBudget(false);
        process();
        EXPECT_EQ(wanted(), c.wanted);
        EXPECT_EQ(accepted(), c.accepted);
        EXPECT_EQ(client->isOutOfBudget(), c.outOfBudget);
        uint64_t bytes = 0;
        for (uint32_t s : c.wanted) bytes += gpuBytes(s);
        // Only policy 0 holds the total to the budget. Policy 1 takes the first model whatever its
        // size, 200 bytes against 100 in the first case.
        if (c.policy == 0) {
            EXPECT_LE(bytes, c.budget);
        }
    }
}

TEST_F(VisibilityProcessing, SelectedBeforeForcedAndGhostRules) {
    ASSERT_NO_FATAL_FAILURE(start(0));
    force({1, 2, 4, 5, 6});
    force({3}, kSelectedForced);
    process();
    for (kx::kxRequestInterface* request : requests) {
        auto* r = dynamic_cast<Request*>(request);
        if (r->getType() != Request::LOAD) continue;
        // Source model 2 is used by geometry 3, the selected one, and its load carries the key of
        // the selected pass, 64. The loads for geometries that are merely forced carry 32.
        EXPECT_EQ(r->orderingKey, r->getId() == 2 ? 64 : 32) << r->getId();
    }

    struct Case {
        const char* name;
        uint8_t visual;
        uint32_t itemFlags;
        bool taken;
    };
    // An opaque sighting takes a forced geometry unless it is a ghost. A sighting by the ghost
    // test alone takes one only with the cut-plane flag: 148 is 20 with 128 added. Hidden geometry
    // is not taken even when seen.
    const Case cases[] = {
        {"forced ghost seen by the opaque test", kForcedGhost, zqLoader::VTF_OPAQUE, false},
        {"forced ghost seen by the ghost test only, no cut plane", kForcedGhost, zqLoader::VTF_GHOST, false},
        {"forced ghost with the cut-plane flag, ghost test", kForcedGhostCut, zqLoader::VTF_GHOST, true},
        {"forced, ghost test, no cut plane", kForced, zqLoader::VTF_GHOST, false},
        {"forced, opaque test", kForced, zqLoader::VTF_OPAQUE, true},
        {"hidden", 9, zqLoader::VTF_OPAQUE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts back the whole table, so only geometry 1 differs and nothing of the previous case
        // remains.
        states.assign(11, kVisible);
        states[1] = c.visual;
        see({{0, c.itemFlags}});
        process();
        // The marks describe the last round only: a geometry taken in one case must be unmarked
        // again in the next.
        EXPECT_EQ(accepted(), c.taken ? std::vector<uint32_t>{1} : std::vector<uint32_t>{});
    }
}

TEST_F(VisibilityProcessing, BorderVisiblersCullTheirGeometriesAndTheRecordListsThem) {
    for (uint32_t policy : {1u, 0u}) {
        SCOPED_TRACE(policy);
        TearDown();
        SetUp();
        ASSERT_NO_FATAL_FAILURE(start(policy));
        force({5, 7, 8, 9, 10});
        // Geometry 5 is forced too, but its own visibler is not in the set, so it must appear in
        // neither list.
        see({{6, 1}});
        process();
        EXPECT_EQ(accepted(), (std::vector<uint32_t>{7}));
        EXPECT_EQ(accepted(2), (std::vector<uint32_t>{8, 9, 10}));
        // Both policies mark the same geometries as culled, but only policy 1 passes their ids on
        // in the record.
        const std::vector<uint32_t> culled =
            policy == 1 ? std::vector<uint32_t>{8, 9, 10} : std::vector<uint32_t>{};
        EXPECT_EQ(processed().culledInstanceIds, culled);
        // One accepted geometry is enough for the visibler to count as contributing, although
        // three of its four were culled.
        EXPECT_EQ(context().visiblerInfos[6].contributed, 1);
    }
}

TEST_F(VisibilityProcessing, IdsPastTheTablesAreSkippedAndTheRestLoads) {
    ASSERT_NO_FATAL_FAILURE(start(1));
    // A visibler whose list names geometry 500, and an item past the visiblers.
    std::vector<kxBBox> boxes;
    zqVisibler::zqVisiblerIdTranslator translator;
    // The unknown id stands between two good ones, so geometry 2 shows that the rest of the list
    // is still read.
    addVisibler(boxes, translator, {1, 500, 2});
    addVisibler(boxes, translator, {3});
    ASSERT_TRUE(visiblers.setVisiblers(boxes, translator));
    bool available = false, moving = false;
    client->schedulingthread_getClientStatus(available, moving);
    ASSERT_EQ(context().visiblerInfos.size(), 2u);
    force({1, 2, 3});
    // Item 99 is past the two visiblers, and visibler 1 comes twice; neither may upset the others.
    see({{0, 1}, {99, 1}, {1, 1}, {1, 1}});
    process();
    EXPECT_EQ(accepted(), (std::vector<uint32_t>{1, 2, 3}));
    EXPECT_EQ(wanted(), (std::vector<uint32_t>{1, 2}));
}

TEST_F(VisibilityProcessing, EmptySetAndDynamicUpdate) {
    ASSERT_NO_FATAL_FAILURE(start(1));
    force({1, 2});
    see({});
    // With nothing seen, forced geometries bring no load and no batch, but the initialisation and
    // the record still go out.
    EXPECT_EQ(process(), (std::vector<Emitted>{kInit, kProcessed}));
    for (const zqLoader::VisiblerInfo& v : context().visiblerInfos) EXPECT_EQ(v.firstKey, FLT_MAX);

    // Records and a limit change: a dynamic update before the record, built from a copy.
    zq::DynamicLowDef::Box box;
    box.extents[0] = box.extents[1] = box.extents[2] = 0.5f;
    // The record refers to source model 4, which geometries 5 to 10 use.
    context().dynamicLowDefRecords = {zq::DynamicLowDef::ClientConnexityData(box, 4, 0, true)};
    // Only the last argument differs from what start() passed, 1000 instead of 0; this is the
    // change that calls for the update.
    client->setLoadingParameters(1 << 30, 1 << 30, 0.0f, 0.5f, 1000);
    bool available = false, moving = false;
    client->schedulingthread_getClientStatus(available, moving);
    see(allItems());
    const std::vector<Emitted> emitted = process();
    ASSERT_GE(emitted.size(), 2u);
    // The update stands just before the record.
    EXPECT_EQ(emitted[emitted.size() - 2], (Emitted{Request::DYNAMIC_GEOMETRY_UPDATE, 0}));
    auto* update = dynamic_cast<Request*>(requests[requests.size() - 2]);
    // Emptied before the request runs, so it can succeed only on data it copied when it was built;
    // on a worker thread the context may have moved on by then.
    context().dynamicLowDefRecords.clear();
    context().sourceModelInfos.clear();
    update->execute(nullptr);
    auto* content = dynamic_cast<zqLoader::RequestContentDynamicGeometryUpdating*>(update->getContent());
    // Six boxes of 12 triangles each make 72.
    EXPECT_EQ(content->getTriangleTotal(), 12u * 6);  // geometries 5 .. 10 of source model 4
    EXPECT_FALSE(context().dynamicLimitChanged.load());
    // Nothing changed since: no update.
    context().dynamicLowDefRecords = {zq::DynamicLowDef::ClientConnexityData(box, 4, 0, true)};
    EXPECT_EQ(process().back(), kProcessed);
    EXPECT_NE(process()[0].type, Request::DYNAMIC_GEOMETRY_UPDATE);
}

// A producer of one set: every visibler, opaque.
class OneSet : public zqLoader::VisibilityProducer {
public:
    bool visibilityHasChanged() const override { return changed; }
    const zqLoader::Visibility& getVisibilityInfos() const override { return set; }
    // Const in the interface although it changes the state, hence the mutable flag. The set is
    // reported as new once, until the client has taken it.
    void setVisibilityInfosConsumed() const override { changed = false; }
    zqLoader::Visibility set;
    mutable bool changed = true;
};

TEST_F(VisibilityProcessing, TheRequestEngineRunsTheHooksOnItsThreads) {
    // No pool behind this build: the LOADs end as loading errors, the rest of the round trip runs
    // on the engine's scheduling and worker threads and on this (main) thread.
    OneSet producer;
    for (uint32_t v = 0; v < 7; ++v) producer.set.items.push_back({v, zqLoader::VTF_OPAQUE});
    // A value unlike the 0 that info starts with, so finding it in the record at the end proves
    // that this very set was processed.
    producer.set.stamp = 42;
    CpuEngine engine;
    zq::zqVisualStateTable table(engine);
    table.initializeVisualStateTable(10);
    zq::zqGeometryManager manager(table, 0);
    ASSERT_TRUE(manager.allocateSourceModels(4, 4));
    // Replaces the fixture's client by one that also knows the manager and the producer, both
    // locals of this test.
    client =
        std::make_unique<zqLoader::ResourceRequestClient>(&manager, &visiblers, &producer, nullptr, false);
    client->setLoadDynamicLowDef(false);
    // The visiblers were set before this client existed, so it has to be told of them by hand.
    client->onVisiblerUpdate();
    const zq::zqDMUInfo dmu(zq::zqDMUInfo::LocalGeometryPool, kx::http::HttpUrl(), "",
                            zq::zqBuildProperties(), "", folder.string(), "", false);
    client->setDMU(dmu, zqLoader::GeometricDataRetrieverSettings(), &db);
    client->setLoadingPolicy(1);
    // One geometry each of source models 1, 2 and 3, hence the three loading errors awaited later.
    force({1, 3, 4});
    kx::kxGPUTextureBuffer buffer(kx::kxGPUTextureBuffer::CC_1, kx::kxGPUTextureBuffer::GT_U8,
                                  kx::kxGPUTextureBuffer::BA_32, kx::kxGPUTextureBuffer::GB_CPU_ONLY);
    buffer.resizeBuffer(uint32_t(states.size()));
    std::memcpy(buffer.editData(), states.data(), states.size());
    kx::kxResourceController controller;
    ASSERT_TRUE(controller.startProcessing({client.get()}, 3));
    zqLoader::RequestContentProcessedVisibilityInfo info{kx::Stamp(0)};
    bool current = false;
    // A bound on the wait: if the round trip stalls, the loop ends and the expectations after it
    // report what is missing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        // Passes the states in on each turn, as the running engine would; process() does this step
        // for the other tests.
        client->getBWList().updateFromVisualState(buffer, 2 | 4 | 8 | 16);
        controller.mainthread_update(nullptr);
        client->getLastProcessedInfo(info, current);
        // The three conditions are needed together: the record can be current while loads are
        // still under way, and no request is pending before the first has been made.
        if (current && controller.getPendingRequestCount() == 0 &&
            manager.getLoadingErrorSourceModelGeometries().size() == 3)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The threads must have stopped before the working context is read, as they write to it.
    controller.stopProcessing();
    EXPECT_TRUE(current);
    EXPECT_EQ(info.stamp, kx::Stamp(42));
    EXPECT_EQ(manager.getLoadingErrorSourceModelGeometries().size(), 3u);
    // A failed load does not withdraw the wish: the source model stays marked as wanted.
    EXPECT_EQ(context().sourceModelInfos[1].flag, 1);
    EXPECT_EQ(context().sourceModelInfos[3].flag, 1);
    EXPECT_EQ(context().sourceModelInfos[4].flag, 0);
    // The client points at the manager and the producer, which end with this function, whereas
    // TearDown would release it only later.
    client.reset();
}

}  // namespace
