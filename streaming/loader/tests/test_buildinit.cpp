// Loader build initialisation: the per-build tables against the numbers the test build was written
// with, the GPU estimate by format, the failures that leave the client uninitialised, a second build
// that replaces the first, and the dynamic low-definition records.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "LoaderClientFixture.h"
#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "skimwaveCore/zqDynamicLowDef.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/geometry/zqVisualStateTable.h"
#include "streaming/loader/zqLoaderRequest.h"
#include "streaming/loader/zqResourceRequestClient.h"

namespace {

using kxtest::BuildSourceModel;
using kxtest::placedInstance;
using zqLoader::ResourceRequestClient;
using zqLoader::ResourceRequestClient_WorkingThreadContext;

// Satisfies the constructor of the visual state table, with no renderer or context behind it.
struct CpuEngine : kx::kxEngineInterface {};

// Three source models: 1 with instances 1 and 4 (edges 2 and 6), 2 with instance 2 (edge 4), 3 with
// instance 3 (edge 8, mirrored).
std::vector<BuildSourceModel> threeModels() {
    // Each entry holds the id, the triangle count, the instances and the material list. Model 1
    // lists instance 4 before instance 1 on purpose: the tests can then tell the database's id
    // order from the order given here. Material 12 is shared by models 1 and 2.
    return {{1, 4, {placedInstance(4, 1, 1, 1, 6.0f), placedInstance(1, 0, 0, 0, 2.0f)}, {11, 12}},
            {2, 2, {placedInstance(2, 5, 0, 0, 4.0f)}, {12}},
            {3, 1, {placedInstance(3, 9, 0, 0, 8.0f, true)}, {13}}};
}

// Space diagonal of a cube: an edge of 2 gives the square root of 12, about 3.46.
float diagonal(float edge) { return std::sqrt(3.0f * edge * edge); }

// The member order matters: the manager takes the table, the client takes the manager, and the
// context is a reference into the client. Members are built in this order and destroyed in
// reverse.
struct BuildInit : ::testing::Test {
    CpuEngine engine;
    zq::zqVisualStateTable table{engine};
    zq::zqGeometryManager manager{table, 2};
    ResourceRequestClient client{&manager, nullptr, nullptr, nullptr, false};
    ResourceRequestClient_WorkingThreadContext& context = client.getWorkingContext();

    // Calls the initialisation directly on the client's working context, so everything happens in
    // the test's thread and the tables can be checked as soon as it returns. The defaults are
    // geometry format 2 without features.
    void initialise(kxtest::LoaderTestBuild& build, uint32_t geometryFormat = 2, uint32_t featureFormat = 0) {
        zqLoader::initialiseLoaderBuild(context, build.dmu(), &build.db(), geometryFormat, false,
                                        featureFormat);
    }
};

TEST_F(BuildInit, TablesFollowTheDatabase) {
    kxtest::LoaderTestBuild build(threeModels());
    client.setLoadDynamicLowDef(false);
    initialise(build);
    ASSERT_TRUE(context.initialised);
    EXPECT_TRUE(context.initialRequestPending);
    // The tables are indexed by id, so they have one slot more than the highest id: ids 1 to 3
    // give 4 source model slots, ids 1 to 4 give 5 geometry slots. Slot 0 stands for no model.
    ASSERT_EQ(context.sourceModelInfos.size(), 4u);
    ASSERT_EQ(context.geometryLoadInfos.size(), 5u);
    EXPECT_EQ(context.visibleGeometries.size(), 5u);
    EXPECT_EQ(context.wantedSourceModels.size(), 4u);
    EXPECT_EQ(context.rankings.size(), 4u);
    EXPECT_EQ(context.normalFormat, 0u);  // "float"
    // Format 2: 20 bytes per vertex, 2 per index; 3 vertices and 3 indices per triangle.
    const uint32_t triangles[4] = {0, 4, 2, 1};
    for (uint32_t s = 1; s <= 3; ++s) {
        SCOPED_TRACE(s);
        const zq::SourceModelInfo& info = context.sourceModelInfos[s];
        // For model 1, 4 triangles make 12 vertices and 12 indices: 12 x 20 + 12 x 2 = 264 bytes.
        EXPECT_EQ(info.gpuBytes, triangles[s] * 3 * 20 + triangles[s] * 3 * 2);
        EXPECT_EQ(info.triangleCount, triangles[s]);
        EXPECT_TRUE(info.isPriorityUnset());
        EXPECT_EQ(info.flag, 0);
    }
    // Sizes: the diagonal of the first instance in the database's order (geometry id order).
    EXPECT_FLOAT_EQ(context.sourceModelInfos[1].size, diagonal(2.0f));
    EXPECT_FLOAT_EQ(context.sourceModelInfos[2].size, diagonal(4.0f));
    EXPECT_FLOAT_EQ(context.sourceModelInfos[3].size, diagonal(8.0f));
    // Sizes are mapped linearly from the smallest to the largest in the build. The factor common
    // to all diagonals cancels out, so the edges 2, 4 and 8 give 0, (4 - 2) / (8 - 2) = 1/3 and 1.
    EXPECT_FLOAT_EQ(context.sourceModelInfos[1].normalisedSize, 0.0f);
    EXPECT_FLOAT_EQ(context.sourceModelInfos[2].normalisedSize, 1.0f / 3.0f);
    EXPECT_FLOAT_EQ(context.sourceModelInfos[3].normalisedSize, 1.0f);
    // Ascending geometry ids, although threeModels gives 4 first. This is also why the size of
    // model 1 comes from instance 1 with edge 2 and not from instance 4 with edge 6.
    EXPECT_EQ(context.sourceModelInfos[1].instances, (std::vector<uint32_t>{1, 4}));
    EXPECT_EQ(context.sourceModelInfos[3].instances, (std::vector<uint32_t>{3}));
    for (const BuildSourceModel& model : build.models()) {
        for (const kxtest::BuildInstance& instance : model.instances) {
            SCOPED_TRACE(instance.geometryId);
            const zqLoader::GeometryLoadInfo& info = context.geometryLoadInfos[instance.geometryId];
            EXPECT_EQ(info.sourceModelIndex, int32_t(model.id));
            // Compared exactly, since the 12 floats are expected to be carried over unchanged, the
            // mirrored instance 3 included. The first three of them are the centre checked on the
            // next line.
            for (int k = 0; k < 12; ++k) EXPECT_EQ(info.matrix[k], instance.xform[k]) << k;
            for (int a = 0; a < 3; ++a) EXPECT_FLOAT_EQ(info.centre[a], instance.xform[a]) << a;
            EXPECT_EQ(info.flag, 0);
        }
    }
    ASSERT_NE(context.retriever, nullptr);
    EXPECT_EQ(context.dbCache, &build.db());
}

TEST_F(BuildInit, GpuEstimateByFormat) {
    struct Case {
        uint32_t geometryFormat, featureFormat, vertices, indices;
        uint64_t bytes;
    };
    // The first row reads 28 x 10 + 4 x 30 = 400 bytes. With features 1 or 2, 23 channels give 23
    // x 2 + 8 = 54 bytes per index, so 200 + 60 + 1620 = 1880; feature format 3 adds nothing. The
    // pair at 65535 and 65536 vertices pins the exact step from 2-byte to 4-byte indices.
    const Case cases[] = {
        {0, 0, 10, 30, 28 * 10 + 4 * 30},
        {1, 0, 10, 30, 20 * 10 + 4 * 30},
        {2, 0, 10, 30, 20 * 10 + 2 * 30},
        {3, 0, 10, 30, 20 * 10 + 2 * 30},
        {7, 0, 10, 30, 20 * 10 + 4 * 30},
        {2, 0, 65535, 30, 20 * 65535 + 2 * 30},
        {2, 0, 65536, 30, 20 * 65536 + 4 * 30},  // 32-bit indices past 65,535 vertices
        // Features: (channels x 2 + 8) per index, 23 channels in the line layout.
        {2, 1, 10, 30, 20 * 10 + 2 * 30 + 54 * 30},
        {2, 2, 10, 30, 20 * 10 + 2 * 30 + 54 * 30},
        {2, 3, 10, 30, 20 * 10 + 2 * 30},
    };
    for (const Case& c : cases) {
        // The inputs are streamed into the message because the rows share one expectation, and a
        // failure would otherwise not say which row it was.
        EXPECT_EQ(
            zqLoader::estimateSourceModelGpuBytes(c.geometryFormat, c.featureFormat, c.vertices, c.indices),
            c.bytes)
            << c.geometryFormat << " " << c.featureFormat << " " << c.vertices;
    }
}

// When every model has the same size, the range between smallest and largest is zero and dividing
// by it would give NaN; the expected result is 0 for both.
TEST_F(BuildInit, SameSizesNormaliseToZero) {
    kxtest::LoaderTestBuild build(
        {{1, 1, {placedInstance(1, 0, 0, 0, 3.0f)}, {}}, {2, 1, {placedInstance(2, 9, 0, 0, 3.0f)}, {}}});
    client.setLoadDynamicLowDef(false);
    initialise(build);
    ASSERT_TRUE(context.initialised);
    EXPECT_EQ(context.sourceModelInfos[1].normalisedSize, 0.0f);
    EXPECT_EQ(context.sourceModelInfos[2].normalisedSize, 0.0f);
}

// Covers a null database pointer and a cache object that was never loaded. Both must end the same
// way: not initialised, no retriever, and one identical critical line per attempt.
TEST_F(BuildInit, FailuresLeaveTheClientUninitialised) {
    kxtest::LogCapture log;
    client.setLoadDynamicLowDef(false);
    zqLoader::initialiseLoaderBuild(context, zq::zqDMUInfo(), nullptr, 2, false, 0);
    EXPECT_FALSE(context.initialised);
    zq::zqGeometricDbCache invalid;
    zqLoader::initialiseLoaderBuild(context, zq::zqDMUInfo(), &invalid, 2, false, 0);
    EXPECT_FALSE(context.initialised);
    EXPECT_EQ(context.retriever, nullptr);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "CRITICAL:Fail to load the Geometric Cache, the resource loader will not work ",
                  "CRITICAL:Fail to load the Geometric Cache, the resource loader will not work "}));
}

// An empty table is not a failure here: with loading of visiblers and data switched off, the
// context still counts as initialised and gets its retriever. Code that reads the tables therefore
// cannot take the initialised flag as proof of content.
TEST_F(BuildInit, WithoutDatabaseContentTheTablesStayEmpty) {
    kxtest::LoaderTestBuild build(threeModels());
    client.setLoadVisiblersAndDataOnNewDMU(false);
    initialise(build);
    EXPECT_TRUE(context.initialised);
    EXPECT_NE(context.retriever, nullptr);
    EXPECT_TRUE(context.sourceModelInfos.empty());
    EXPECT_TRUE(context.geometryLoadInfos.empty());
}

TEST_F(BuildInit, SecondBuildReplacesTheFirst) {
    kxtest::LogCapture log;
    kxtest::LoaderTestBuild first(threeModels());
    kxtest::LoaderTestBuild second({{1, 5, {placedInstance(1, 0, 0, 0, 1.0f)}, {}}});
    client.setLoadDynamicLowDef(false);
    initialise(first);
    ASSERT_TRUE(context.initialised);
    // A weak pointer watches the first retriever without keeping it alive, so expired() below
    // shows that the context released it and that nothing else still owned it.
    std::weak_ptr<zqLoader::GeometricDataRetrieverInterface> firstRetriever = context.retriever;
    // Marks a model that the second build does not have, so state left over from the first build
    // would have a slot to show up in if the tables were merged rather than replaced.
    context.sourceModelInfos[3].flag = 1;  // loaded in the first build
    initialise(second);
    EXPECT_TRUE(context.initialised);
    EXPECT_TRUE(context.initialRequestPending);
    EXPECT_TRUE(firstRetriever.expired());
    ASSERT_NE(context.retriever, nullptr);
    EXPECT_EQ(context.sourceModelInfos.size(), 2u);
    EXPECT_EQ(context.geometryLoadInfos.size(), 2u);
    EXPECT_EQ(context.sourceModelInfos[1].triangleCount, 5u);
    EXPECT_EQ(context.dbCache, &second.db());
    // Looks for critical lines only, so messages of other levels may be logged without breaking
    // the test.
    for (const std::string& line : log.lines()) EXPECT_EQ(line.find("CRITICAL"), std::string::npos) << line;

    // A LOAD of the first build past the new tables is left alone by the update hook.
    zqLoader::Request load(&client, &manager, 3, zqLoader::Request::LOAD, nullptr, nullptr);
    load.priority = 7.0f;
    // The second build has slots 0 and 1, so source model 3 lies outside its tables. The hook has
    // to check the id before using it as an index; the priority still being 7 shows that it left
    // the request alone.
    client.schedulingthread_updateRequest(&load);
    EXPECT_EQ(load.priority, 7.0f);
}

TEST_F(BuildInit, DynamicLowDefMaterialsBecomeBuildWide) {
    kxtest::LogCapture log;
    kxtest::LoaderTestBuild build(threeModels());
    using Record = zq::DynamicLowDef::ClientConnexityData;
    const zq::DynamicLowDef::Box box;
    // A record names a source model and a position in that model's material list; the
    // initialisation turns the position into the build-wide id. Model 1 has {11, 12}, so position
    // 1 becomes 12, and model 3 has {13}, so position 0 becomes 13. What cannot be resolved
    // becomes 0.
    const std::vector<Record> records = {
        Record(box, 1, 1, true),   // source model 1's second material: 12
        Record(box, 3, 0, false),  // 13
        Record(box, 0, 5, false),  // no source model: 0
        Record(box, 2, 4, false),  // local id past its list: 0
        Record(box, 9, 0, false),  // past the source models: 0, one line
        Record(box, -2, 0, false),
    };
    std::string error;
    // The file must be in the cache folder before initialise runs. Unlike the tests above, this
    // one leaves the loading of dynamic low definition at the client's default, and so reads it.
    ASSERT_TRUE(zq::DynamicLowDef::FileStreaming::SaveDynamicLowDefUtf8(
        build.cacheFolder() + "/ld_dynamic.bin", records, false, &error))
        << error;
    initialise(build);
    ASSERT_TRUE(context.initialised);
    // Unresolved records are kept, so index i in the context still matches index i in the file.
    ASSERT_EQ(context.dynamicLowDefRecords.size(), records.size());
    const int32_t expected[] = {12, 13, 0, 0, 0, 0};
    for (size_t i = 0; i < records.size(); ++i)
        EXPECT_EQ(context.dynamicLowDefRecords[i].materialId, expected[i]) << i;
    // Just the id past the table is logged. Source model 0, the negative id and the position past
    // model 2's list give 0 without a message. The range in the text excludes its upper bound, 4
    // being the table size.
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "CRITICAL:ResourceRequestClient: source model 9 is out of range [0;4[, skipped"}));
}

TEST_F(BuildInit, TruncatedDynamicLowDefStopsTheInitialisation) {
    kxtest::LogCapture log;
    kxtest::LoaderTestBuild build(threeModels());
    const std::vector<zq::DynamicLowDef::ClientConnexityData> records(3);
    std::string error;
    const std::string path = build.cacheFolder() + "/ld_dynamic.bin";
    ASSERT_TRUE(zq::DynamicLowDef::FileStreaming::SaveDynamicLowDefUtf8(path, records, false, &error))
        << error;
    std::vector<uint8_t> bytes = kxtest::readBytes(path);
    // Guards the subtraction below: with fewer than 20 bytes the unsigned size would wrap to a
    // huge value.
    ASSERT_GT(bytes.size(), 20u);
    bytes.resize(bytes.size() - 20);
    // Replaces the complete file with one that lacks its last 20 bytes, so that reading fails
    // partway through a file that does exist.
    build.writeDynamicLowDef(bytes);
    initialise(build);
    EXPECT_FALSE(context.initialised);
    EXPECT_TRUE(context.dynamicLowDefRecords.empty());
    // The failure also leaves the source model table empty, although the database itself is valid,
    // so no half-filled build remains.
    EXPECT_TRUE(context.sourceModelInfos.empty());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"CRITICAL:Error while loading dynamic lowdef data"}));
}

// No build has been initialised, so there is no database to refresh from. The entries are made by
// hand, and both their number and the centre value of 5 must survive the call.
TEST_F(BuildInit, RefreshWithoutDatabaseLeavesTheTables) {
    context.geometryLoadInfos.resize(3);
    context.geometryLoadInfos[2].centre[0] = 5.0f;
    zqLoader::refreshGeometryLoadInfos(context);
    ASSERT_EQ(context.geometryLoadInfos.size(), 3u);
    EXPECT_EQ(context.geometryLoadInfos[2].centre[0], 5.0f);
}

}  // namespace
