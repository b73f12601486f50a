/*
 * Exercises the CPU bookkeeping of the geometry manager without installing a renderer. A record
 * gets its buffers from one call and its instances from another, in either order, and becomes
 * drawable once it has both. The tests drive these two calls through the fixture's load and
 * setInstances, then read the result back from the record's status, the drawable and error lists,
 * the update counters and the per-id states in the visual state table. Update flags and counters
 * accumulate until a test consumes or resets them, so the order of reads matters.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kxSceneGraph/kxAttributes.h"
#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/geometry/zqVisualStateTable.h"

namespace {

using zq::zqGeometryManager;
using Record = zqGeometryManager::SourceModelGeometry;

// Adds nothing to the interface; the state table merely needs an engine object to be constructed
// with.
struct CpuEngine : kx::kxEngineInterface {};

// Vertex size of this layout: 3 + 3 floats = 24 bytes.
kx::kxPointer<kx::kxVertexBuffer> vertices(int count) {
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    layout.SetNormalChannels(3);
    return new kx::kxVertexBuffer(layout, count);
}

// The index values stay unset because these tests look at sizes alone: 9 indices of 16 bits are 18
// bytes, 2 of 32 bits are 8.
kx::kxPointer<kx::kxIndexBuffer> indices(int count, kx::kxIndexBuffer::IndexBufferType type) {
    return new kx::kxIndexBuffer(count, type);
}

// Gives each id one identity matrix and one unit sphere, so the three vectors have equal length;
// unequal lengths would produce an empty set.
std::unique_ptr<zqGeometryManager::InstancesOfSourceModel> instances(const std::vector<int>& ids) {
    std::vector<Wm4::Matrix4<float>> matrices(ids.size(), Wm4::Matrix4<float>::IDENTITY);
    std::vector<Wm4::Sphere3<float>> spheres(ids.size(),
                                             Wm4::Sphere3<float>(Wm4::Vector3<float>(0, 0, 0), 1.0f));
    return std::make_unique<zqGeometryManager::InstancesOfSourceModel>(matrices, ids, spheres);
}

// The members are constructed in declaration order, engine, table, manager, and each one is handed
// to the next, so they must not be reordered.
struct Fixture : ::testing::Test {
    Fixture() : table(engine), manager(table, 0) {
        table.initializeVisualStateTable(50);
        // Ten source models make 11 records, because ids start at 1 and record 0 exists too.
        // EXPECT is used since a fatal assertion cannot return from a constructor.
        EXPECT_TRUE(manager.allocateSourceModels(10, 4));
    }
    // An empty id list becomes a null set, which removes that set from the record. The manager
    // exchanges its previous sets into d and m, so both must be named variables, and the old sets
    // die with them.
    void setInstances(int id, const std::vector<int>& direct, const std::vector<int>& mirrored = {}) {
        auto d = direct.empty() ? nullptr : instances(direct);
        auto m = mirrored.empty() ? nullptr : instances(mirrored);
        manager.setSourceModelGeometryInstances(id, d, m);
    }
    // With error set, the buffers are null and the flag is true. Null buffers with the flag false
    // mean an unload instead.
    void load(int id, zq::CullMode cull = zq::CullNone, bool error = false) {
        auto vb = vertices(3);
        auto ib = indices(3, kx::kxIndexBuffer::IBT_32BIT);
        manager.setSourceModelGeometry(id, error ? nullptr : vb.get(), error ? nullptr : ib.get(), nullptr,
                                       nullptr, cull, error);
    }
    // Copies the record pointers into a vector so that tests can index and compare them; the list
    // itself has no subscript.
    std::vector<const Record*> drawable() const {
        return {manager.getDrawableSourceModelGeometries().begin(),
                manager.getDrawableSourceModelGeometries().end()};
    }
    CpuEngine engine;
    zq::zqVisualStateTable table;
    zqGeometryManager manager;
};

using zqGeometryManagerTest = Fixture;

TEST_F(zqGeometryManagerTest, GeometryWithoutInstancesIsNotDrawableUntilInstancesCome) {
    load(2);
    EXPECT_EQ(manager.getSourceModel(2)->status, Record::ST_NONE);
    EXPECT_TRUE(drawable().empty());
    setInstances(2, {7, 8}, {9});
    EXPECT_EQ(manager.getSourceModel(2)->status, Record::ST_DRAWABLE);
    ASSERT_EQ(drawable().size(), 1u);
    // An id starts at 32 and gains 64 when its instance becomes drawable, giving 96. Direct and
    // mirrored ids are treated alike.
    for (int id : {7, 8, 9}) EXPECT_EQ(table.getState(id), 32 | 64) << id;
    EXPECT_EQ(table.getState(6), 32);
    // The load that found no instance counted as a removal.
    EXPECT_EQ(manager.getGeometryUpdateFlags(),
              zqGeometryManager::GF_InstancesChanged | zqGeometryManager::GF_GeometryRemoved);
    manager.setGeometryUpdateFlagsConsumed();
    EXPECT_EQ(manager.getGeometryUpdateFlags(), 0);
}

TEST_F(zqGeometryManagerTest, LoadingErrorListAndRecovery) {
    setInstances(3, {1});
    setInstances(4, {2});
    load(4, zq::CullNone, true);
    load(3, zq::CullNone, true);
    // Held by reference, so the checks after the reload see the live list. Its order is that of
    // arrival, 4 before 3, not that of the ids.
    const auto& errors = manager.getLoadingErrorSourceModelGeometries();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors.front(), manager.getSourceModel(4));
    EXPECT_EQ(errors.back(), manager.getSourceModel(3));
    // Instances were set before the failed load, so a good load both leaves the error list and
    // makes the record drawable at once.
    load(4);
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors.front(), manager.getSourceModel(3));
    ASSERT_EQ(drawable().size(), 1u);
    EXPECT_EQ(drawable()[0], manager.getSourceModel(4));
}

// Loading in the order 5, 7, 3, 2 must give 2, 7 for CullNone followed by 3, 5 for
// CullCounterClockwise, so neither load order nor id alone decides.
TEST_F(zqGeometryManagerTest, DrawableListOrderedByCullModeThenId) {
    for (int id : {5, 2, 7, 3}) setInstances(id, {id});
    load(5, zq::CullCounterClockwise);
    load(7, zq::CullNone);
    load(3, zq::CullCounterClockwise);
    load(2, zq::CullNone);
    const std::vector<const Record*> expected = {manager.getSourceModel(2), manager.getSourceModel(7),
                                                 manager.getSourceModel(3), manager.getSourceModel(5)};
    EXPECT_EQ(drawable(), expected);
}

TEST_F(zqGeometryManagerTest, UnloadRemovesAndClearsBit64UnlessIncremental) {
    for (bool incremental : {false, true}) {
        manager.setIncrementalHDRendering(incremental);
        setInstances(6, {11, 12});
        load(6);
        zqGeometryManager::UpdateCountStats before;
        manager.getUpdateCountStats(before, false);
        manager.setSourceModelGeometry(6, nullptr, nullptr, nullptr, nullptr, zq::CullAuto, false);
        zqGeometryManager::UpdateCountStats after;
        // Passing true resets the counters after they are read, which the zero block below
        // confirms.
        manager.getUpdateCountStats(after, true);
        EXPECT_EQ(after.unloadCount, before.unloadCount + 1);
        EXPECT_TRUE(drawable().empty());
        EXPECT_EQ(manager.getSourceModel(6)->getCullMode(), 3);
        // Without incremental rendering the unload drops 64 and leaves 32; with it the state stays
        // at 96.
        EXPECT_EQ(table.getState(11), incremental ? 96 : 32) << incremental;
        EXPECT_EQ(manager.getSourceModelMemoryConsumption(), 0u);
        zqGeometryManager::UpdateCountStats zero;
        manager.getUpdateCountStats(zero, false);
        EXPECT_EQ(zero.loadCount + zero.unloadCount + zero.matrixUpdateCount, 0u);
    }
}

TEST_F(zqGeometryManagerTest, MemoryFiguresAndStatistics) {
    kxtest::LogCapture log;
    // That is 85 bytes per instance; the 704 bytes below are 64 for each of the 11 records.
    EXPECT_EQ(zqGeometryManager::estimateInstanceMemoryUsage(1000), 85000u);
    EXPECT_EQ(manager.computeMemoryUsage(), 704u);  // 11 records
    setInstances(1, {1, 2}, {3});
    auto vb = vertices(10);                               // 240 bytes
    auto ib = indices(9, kx::kxIndexBuffer::IBT_16BIT);   // 18 bytes, 3 triangles
    auto fvb = vertices(2);                               // 48 bytes
    auto fib = indices(2, kx::kxIndexBuffer::IBT_32BIT);  // 8 bytes
    manager.setSourceModelGeometry(1, vb.get(), ib.get(), fvb.get(), fib.get(), zq::CullNone, false);
    auto vb2 = vertices(4);                               // 96 bytes, no instances
    auto ib2 = indices(6, kx::kxIndexBuffer::IBT_32BIT);  // 24 bytes, 2 triangles
    manager.setSourceModelGeometry(2, vb2.get(), ib2.get(), nullptr, nullptr, zq::CullNone, false);
    EXPECT_EQ(manager.getSourceModelMemoryConsumption(), 240u + 18 + 48 + 8 + 96 + 24);
    // The total of 434 bytes includes the second buffer pair, but the figure for one model covers
    // the first pair alone: 240 + 18.
    EXPECT_EQ(manager.getSourceModelMemoryConsumption(1), 258u);
    const uint64_t lowDef[4] = {1, 2, 3, 4};
    manager.setDynamicLowDefStats(lowDef);
    const zqGeometryManager::ResourceStatistics s = manager.getStatistics();
    EXPECT_EQ(s.sourceModelCount, 2u);
    EXPECT_EQ(s.vertexBufferBytes, 240u + 48 + 96);
    EXPECT_EQ(s.indexBufferBytes, 18u + 8 + 24);
    EXPECT_EQ(s.instancedVertexBufferBytes, 288u);
    EXPECT_EQ(s.instancedIndexBufferBytes, 26u);
    // The triangles are 9 / 3 + 6 / 3 = 5. Model 2 has no instances, so the instanced figures
    // leave it out, and 3 triangles times 3 instances give 9.
    EXPECT_EQ(s.triangleCount, 5u);
    EXPECT_EQ(s.instancedSourceModelCount, 1u);
    EXPECT_EQ(s.instancedSourceModelTriangleCount, 3u);
    EXPECT_EQ(s.instanceCount, 3u);
    EXPECT_EQ(s.instancedTriangleCount, 9u);
    EXPECT_EQ(s.dynamicLowDefStats[3], 4u);
    EXPECT_TRUE(log.lines().empty());
    zqGeometryManager::UpdateCountStats counts;
    manager.getUpdateCountStats(counts, false);
    EXPECT_EQ(counts.loadCount, 2u);
    // One call that sets both direct and mirrored instances counts as one matrix update.
    EXPECT_EQ(counts.matrixUpdateCount, 1u);
    counts += counts;
    EXPECT_EQ(counts.loadCount, 4u);
}

TEST_F(zqGeometryManagerTest, IdsOutsideTheRecordsAreSkippedWithOneLineEach) {
    kxtest::LogCapture log;
    // Four bad ids reach both setters, yet the log holds one line per setter, for the first bad
    // id, 0.
    for (int id : {0, 11, -3, 1000}) {
        load(id);
        setInstances(id, {1});
    }
    setInstances(10, {4});
    load(10);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "CRITICAL:zqGeometryManager::setSourceModelGeometry skips source model 0 outside 1 to 10",
                  "CRITICAL:zqGeometryManager::setSourceModelGeometryInstances skips source model 0 outside "
                  "1 to 10"}));
    EXPECT_EQ(drawable().size(), 1u);
    // The refused calls named instance 1, whose state must stay untouched; they do not count as
    // loads or matrix updates either.
    EXPECT_EQ(table.getState(1), 32);
    EXPECT_EQ(table.getState(4), 96);
    zqGeometryManager::UpdateCountStats counts;
    manager.getUpdateCountStats(counts, false);
    EXPECT_EQ(counts.loadCount, 1u);
    EXPECT_EQ(counts.matrixUpdateCount, 1u);
}

TEST_F(zqGeometryManagerTest, DebugInfoAndInstanceExchange) {
    setInstances(8, {7, 3}, {5});
    bool hasVb = true;
    // The 99 must vanish: the call replaces the vector and returns the ids of both sets merged in
    // ascending order.
    std::vector<int> ids = {99};
    manager.debugGetSourceModelInfo(8, hasVb, ids);
    EXPECT_FALSE(hasVb);
    EXPECT_EQ(ids, (std::vector<int>{3, 5, 7}));

    // The caller gets the previous instances back; null removes a set.
    auto direct = instances({1});
    std::unique_ptr<zqGeometryManager::InstancesOfSourceModel> mirrored;
    manager.setSourceModelGeometryInstances(8, direct, mirrored);
    ASSERT_TRUE(direct);
    EXPECT_EQ(direct->getCount(), 2u);
    EXPECT_EQ(direct->getIds()[0], 7);
    EXPECT_FALSE(manager.getSourceModel(8)->mirroredInstances);
    EXPECT_EQ(manager.getSourceModel(8)->directInstances->cutPlaneClasses.size(), 1u);

    // Unequal vectors give an empty (but present) set.
    zqGeometryManager::InstancesOfSourceModel uneven({Wm4::Matrix4<float>::IDENTITY}, {1, 2}, {});
    EXPECT_EQ(uneven.getCount(), 0u);
    manager.clear();
    EXPECT_EQ(manager.getSourceModelCount(), 0u);
    EXPECT_FALSE(manager.allocateSourceModels(0, 0));
}

}  // namespace
