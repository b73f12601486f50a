/*
 * Checks how downloaded blobs become build data: registering a blob in a job's result, renumbering
 * source models and geometries, and joining the lists of several jobs. Registration writes to
 * three places, namely the source model's record in the cache, the job's result and the
 * processor's material ids, and the tests check which of them a refused blob may touch.
 * Renumbering then replaces the temporary ids by dense ones from 1, with 0 for none, in the cache
 * and the source lists alike. Work that can run on a pool is compared with the same work done on
 * the calling thread.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <list>
#include <string>
#include <vector>

#include "CacheTestSupport.h"
#include "GendataTestSupport.h"
#include "generator/gendata/GenerationBlobDataProcessor.h"
#include "skimwaveCore/zqVoxelGroup.h"

namespace {

using gendatatest::hasLine;
using tq::server::GenerationBlobDataProcessor;
using tq::server::GenerationDataThreadProcessingResult;

// Serialised group with centres at x = 0, 1, 2 and so on, and half extents of 0.5, so neighbouring
// voxels touch. Two voxels cover x from -0.5 to 1.5.
std::vector<uint8_t> voxelGroupBytes(uint32_t voxels) {
    zqVisibler::VoxelGroup group;
    for (int i = 0; i < 3; ++i) group.boxExtents[i] = 0.5f;
    for (uint32_t v = 0; v < voxels; ++v) group.voxelCentres.emplace_back(float(v), 0.0f, 0.0f);
    std::vector<uint8_t> bytes;
    group.toByteArray(bytes);
    return bytes;
}

std::vector<uint8_t> connexityBytes() {
    zq::DynamicLowDef::ConnexityData data;
    // Extents are half sizes: 1 on each side of the centre gives a box of 2 x 2 x 2, the volume of
    // 8 expected after registration.
    for (int i = 0; i < 3; ++i) data.box.extents[i] = 1.0f;
    std::vector<uint8_t> bytes;
    data.toByteArray(bytes);
    return bytes;
}

// Weights bytes: header with n records, no mask.
std::vector<uint8_t> weightsBytes(uint32_t n) {
    std::string bytes;
    // Counts the header, 8 + 3 x 4 = 20 bytes, and the records, but not the 4 bytes that follow
    // them. For n = 3 it is 44 while the buffer holds 48.
    const uint64_t length = 20 + 8 * uint64_t(n);
    bytes.append(reinterpret_cast<const char*>(&length), 8);
    // The record count comes last; registration reports it as the model's weightCount.
    for (uint32_t value : {12u, 9u, n}) bytes.append(reinterpret_cast<const char*>(&value), 4);
    bytes.append(8 * n + 4, '\0');
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Supplies a blob that registers without complaint, so a test changes just the part it is about.
class Registration : public gendatatest::PoolFixture {
protected:
    zq::PsConverterBlob makeBlob(const std::string& id) {
        zq::PsConverterBlob blob;
        blob.sourceModelId = id;
        blob.settings.unit = 6;
        blob.settings.normalformat = 1;
        blob.aabbMin = Wm4::Vector3<float>(-1, -1, -1);
        blob.aabbMax = Wm4::Vector3<float>(1, 1, 1);
        blob.obb.Center = Wm4::Vector3<float>(0, 0, 0);
        for (int i = 0; i < 3; ++i) {
            // The comparisons convert to 0 or 1, so axis i is the unit vector along i and the
            // oriented box equals the axis-aligned one above.
            blob.obb.Axis[i] = Wm4::Vector3<float>(i == 0, i == 1, i == 2);
            blob.obb.Extent[i] = 1.0f;
        }
        // 0x80 is negative when read as a signed byte, which makes the ordering of material bytes
        // visible.
        blob.materials = {{'a'}, {0x80}};
        blob.voxelGroups = {voxelGroupBytes(2)};
        blob.dynamicLowDefData = {connexityBytes()};
        return blob;
    }
    gendatatest::CacheBuilder cache;
    // Handed to registerBlob where a job would pass its own cancel object.
    kx::kxCancelInterfaceProxy noCancel;
};

// Registers one full blob and checks what it leaves in the model, the result and the temporary
// folder, then how a second job numbers its materials.
TEST_F(Registration, RegisteredBlobFillsRecordsAndResult) {
    GenerationBlobDataProcessor processor(*context);
    GenerationDataThreadProcessingResult result;
    // The sources of a blob go into the last vector of each list, which the checks read through
    // back().
    result.visiblerSourceList.emplace_back();
    result.dynamicLowDefSourceList.emplace_back();
    auto* model = cache.addSourceModel("AaE", 2, 10.0f);  // bytes 01 a1
    zq::PsConverterBlob blob = makeBlob("AaE");
    blob.preSimplificationData = weightsBytes(3);
    ASSERT_EQ(processor.registerBlob(blob, model, result, 5, noCancel), 0);
    // Bit 1 marks a registered model: renumbering relies on it, and a refused blob leaves it
    // unset.
    EXPECT_EQ(model->flags, 1 | 2 | 4);
    EXPECT_EQ(model->weightCount, 3u);
    EXPECT_EQ(model->materialCount, 2u);
    EXPECT_EQ(result.visiblerSourceList.back().size(), 4u);  // two voxels x two instances
    // One entry although the model has two instances: unlike the visibler sources, these are
    // stored per model, not per instance.
    EXPECT_EQ(result.dynamicLowDefSourceList.back().size(), 1u);
    EXPECT_FLOAT_EQ(result.dynamicLowDefSourceList.back()[0].boxVolume, 8.0f);
    EXPECT_EQ(result.normalFormat, 1u);
    EXPECT_FLOAT_EQ(result.boundingBox[3], 11.0f);  // second instance moved by 10 along x
    // The blob's box starts at x = -1 and the second instance is moved by 10, so its world box
    // starts at 9.
    EXPECT_FLOAT_EQ(model->geometryInstances[1].worldAabb[0], 9.0f);
    // The weights are written out under the model's key in hex, with the same number of bytes as
    // in the blob.
    EXPECT_EQ(gendatatest::readFile(context->getTempFolder() + "/01a1.weights").size(),
              blob.preSimplificationData.size());
    EXPECT_EQ(result.processingDurations.loadTime.getCount(), 1u);

    // The same materials get the same ids in any job; the high byte orders first (signed bytes).
    GenerationDataThreadProcessingResult other;
    auto* second = cache.addSourceModel("AaI", 1);
    zq::PsConverterBlob blob2 = makeBlob("AaI");
    blob2.materials = {{0x80}, {'z'}};
    ASSERT_EQ(processor.registerBlob(blob2, second, other, 1, noCancel), 0);
    EXPECT_EQ(second->materialBuildIds[0], model->materialBuildIds[1]);
    EXPECT_EQ(model->materialBuildIds[0], 1u);
    // The two blobs name four materials, one of them shared. Three distinct ones, numbered from 1,
    // leave 4 as the next id.
    EXPECT_EQ(processor.getNextMaterialId(), 4);
}

// Visibler boxes: every voxel's oriented box moved by its instance's placement, as an axis-aligned
// box. Two groups of different shapes, the second instance rotated 30 degrees about z and scaled
// by 2 and 3 along its rows; checked against the same geometry computed directly in doubles.
TEST_F(Registration, VisiblerBoxesFollowEachVoxelAndPlacement) {
    std::vector<std::vector<uint8_t>> groups;
    const float extents[2][3] = {{0.5f, 0.25f, 1.0f}, {0.125f, 0.75f, 0.5f}};
    // The voxel boxes are themselves tilted by 0.4 radians about z, so code that ignored the
    // group's axes would give wrong boxes.
    const float s = std::sin(0.4f), c = std::cos(0.4f);
    const Wm4::Vector3<float> tilted[3] = {{c, s, 0}, {-s, c, 0}, {0, 0, 1}};
    // Keeps the boxes in the order they are serialised, group by group, because the checks below
    // find a source by its position.
    std::vector<Wm4::Box3<float>> voxels;
    for (int g = 0; g < 2; ++g) {
        zqVisibler::VoxelGroup group;
        for (int i = 0; i < 3; ++i) {
            group.boxAxes[i] = tilted[i];
            group.boxExtents[i] = extents[g][i];
        }
        for (int v = 0; v < 3; ++v)
            group.voxelCentres.emplace_back(float(v) + 0.5f * g, 1.5f * v, -0.25f * g);
        for (const Wm4::Vector3<float>& centre : group.voxelCentres)
            voxels.emplace_back(centre, group.boxAxes, group.boxExtents);
        groups.emplace_back();
        group.toByteArray(groups.back());
    }
    GenerationBlobDataProcessor processor(*context);
    GenerationDataThreadProcessingResult result;
    result.visiblerSourceList.emplace_back();
    result.dynamicLowDefSourceList.emplace_back();
    auto* model = cache.addSourceModel("AaE", 2, 10.0f);
    const double a = 0.5235987755982988;  // 30 degrees
    // Stored row by row. As the scales 2 and 3 act on the rows, the tilted box axes are no longer
    // at right angles once moved, and a uniform scale factor would not give the right extents.
    const float rotated[9] = {float(2 * std::cos(a)),
                              float(-2 * std::sin(a)),
                              0.0f,
                              float(3 * std::sin(a)),
                              float(3 * std::cos(a)),
                              0.0f,
                              0.0f,
                              0.0f,
                              1.0f};
    // The placement has to be changed before registerBlob, which computes the boxes from it.
    std::memcpy(model->geometryInstances[1].matrix, rotated, sizeof(rotated));
    model->geometryInstances[1].translation[1] = -4.0f;
    zq::PsConverterBlob blob = makeBlob("AaE");
    blob.voxelGroups = groups;
    ASSERT_EQ(processor.registerBlob(blob, model, result, 5, noCancel), 0);
    const std::vector<tq::server::InstancedVisiblerSource>& sources = result.visiblerSourceList.back();
    // Six voxels for each of two instances make 12 sources.
    ASSERT_EQ(sources.size(), 2 * voxels.size());
    for (uint32_t g = 0; g < 2; ++g) {
        const auto& instance = model->geometryInstances[g];
        const float* m = instance.matrix;
        for (size_t v = 0; v < voxels.size(); ++v) {
            // Sources lie instance by instance, and by voxel within an instance: instance 1, voxel
            // 2 is at 1 x 6 + 2 = 8.
            const auto& source = sources[g * voxels.size() + v];
            EXPECT_EQ(source.geometryInstanceId, instance.geometryInstanceId);
            const Wm4::Box3<float>& box = voxels[v];
            for (int j = 0; j < 3; ++j) {
                double centre = instance.translation[j], half = 0.0;
                // Translation plus matrix row j times the centre. For instance 1 and the centre
                // (1, 1.5, 0), x is 10 + 1.732 - 1.5 = 10.232.
                for (int k = 0; k < 3; ++k) centre += double(m[3 * j + k]) * box.Center[k];
                // Each axis moved: its length scales the extent, its unit direction spreads it.
                for (int i = 0; i < 3; ++i) {
                    double moved[3], length = 0.0;
                    for (int r = 0; r < 3; ++r) {
                        moved[r] = 0.0;
                        for (int k = 0; k < 3; ++k) moved[r] += double(m[3 * r + k]) * box.Axis[i][k];
                        length += moved[r] * moved[r];
                    }
                    length = std::sqrt(length);
                    // The half size along j is the sum over the three box axes of the moved axis's
                    // share in j times its extent. The length cancels out and is kept to mirror
                    // the two steps named above.
                    half += std::fabs(moved[j] / length) * box.Extent[i] * length;
                }
                // The tolerance absorbs the gap between float results and this reference in
                // doubles.
                EXPECT_NEAR(source.box.min[j], centre - half, 1e-5) << "instance " << g << " voxel " << v;
                EXPECT_NEAR(source.box.max[j], centre + half, 1e-5) << "instance " << g << " voxel " << v;
            }
        }
    }
}

// A refused blob must leave the job's result as it was, since the job goes on with other blobs and
// hands the same result over at the end.
TEST_F(Registration, RefusedBlobsLeaveNothingInTheResult) {
    // With a limit of 5 in each direction, an instance moved by 10 spans x from 9 to 11 and falls
    // outside. The parameters are set before the processor is built.
    parser.buildParameters.strictModelAabbLimit = true;
    const float limit[6] = {-5, -5, -5, 5, 5, 5};
    std::copy(limit, limit + 6, parser.buildParameters.modelAabbLimit);
    GenerationBlobDataProcessor processor(*context);
    // One way to spoil a valid blob, with the verdict and log line it must produce. change is a
    // plain function pointer, so its lambdas cannot capture anything.
    struct Case {
        const char* name;
        void (*change)(zq::PsConverterBlob&);
        float spacing;
        int32_t verdict;
        const char* message;
    };
    // Only the first case uses a spacing of 10. The others keep both instances in place, inside
    // the limit, so that the check they aim at is the one that refuses. Verdict 3 rejects the
    // model for its bounds, 1 stands for data that cannot be interpreted, and 2 for a unit
    // mismatch or a broken weights header.
    const Case cases[] = {
        {"outside the limit", [](zq::PsConverterBlob&) {}, 10.0f, 3,
         "CRITICAL:Reject source model, at least one instance AABB is outside modelaabblimit \"AaE\""},
        {"bad voxel group",
         [](zq::PsConverterBlob& b) {
             // Appended after a valid group, so the failure comes when one group can already have
             // been handled.
             b.voxelGroups.push_back({1, 2, 3});
         },
         0.0f, 1, "CRITICAL:Failed to interpret bytea as VoxelGroup with unique id \"AaE\""},
        {"bad connexity", [](zq::PsConverterBlob& b) { b.dynamicLowDefData.push_back({1}); }, 0.0f, 1,
         "CRITICAL:Failed to interpret bytea as Dynamic LowDef Data (id AaE)"},
        {"unit", [](zq::PsConverterBlob& b) { b.settings.unit = 3; }, 0.0f, 2,
         "CRITICAL:Aborting : blob unit does not match unit specified in build parameters, source model "
         "unique id "
         "\"AaE\""},
        {"weights header",
         [](zq::PsConverterBlob& b) {
             // Two bytes cannot hold the 20-byte header.
             b.preSimplificationData = {1, 2};
         },
         0.0f, 2, "CRITICAL:SimplificationWeightList : Fail to read header of 01a1"},
    };
    for (const Case& c : cases) {
        GenerationDataThreadProcessingResult result;
        // Makes sure that back() has an element to look at, whatever registerBlob does; on an
        // empty list it would be undefined.
        result.visiblerSourceList.emplace_back();
        result.dynamicLowDefSourceList.emplace_back();
        auto* model = cache.addSourceModel("AaE", 2, c.spacing);
        zq::PsConverterBlob blob = makeBlob("AaE");
        c.change(blob);
        log.clear();
        EXPECT_EQ(processor.registerBlob(blob, model, result, 1, noCancel), c.verdict) << c.name;
        EXPECT_TRUE(hasLine(log.lines(), c.message)) << c.name;
        EXPECT_TRUE(result.visiblerSourceList.back().empty()) << c.name;
        EXPECT_TRUE(result.dynamicLowDefSourceList.back().empty()) << c.name;
        // The blob asks for format 1, so a 4 here shows that the refusal came before the job's
        // format was set.
        EXPECT_EQ(result.normalFormat, 4u) << c.name;
        EXPECT_EQ(result.geometryStatistics[tq::server::AabbVolume].getCount(), 0u) << c.name;
        // The box keeps its empty state: FLT_MAX as minimum, so that the first accepted box
        // replaces it.
        EXPECT_EQ(result.boundingBox[0], FLT_MAX) << c.name;
        EXPECT_EQ(model->flags & 1, 0) << c.name;
    }
    {
        // Refused after its sources were placed: the job's list keeps exactly the earlier blob's.
        GenerationDataThreadProcessingResult result;
        zq::PsConverterBlob good = makeBlob("AaE");
        ASSERT_EQ(processor.registerBlob(good, cache.addSourceModel("AaE", 2), result, 1, noCancel), 0);
        // A copy, not a reference, because the next call works on this same list.
        const std::vector<tq::server::InstancedVisiblerSource> kept = result.visiblerSourceList.back();
        ASSERT_EQ(kept.size(), 4u);
        zq::PsConverterBlob bad = makeBlob("AaI");
        // The blob's voxel groups and its first connexity entry are valid; just this last entry
        // fails. Its two voxels on three instances would have added 6 sources to the 4 kept.
        bad.dynamicLowDefData.push_back({1});
        EXPECT_EQ(processor.registerBlob(bad, cache.addSourceModel("AaI", 3), result, 1, noCancel), 1);
        const std::vector<tq::server::InstancedVisiblerSource>& after = result.visiblerSourceList.back();
        ASSERT_EQ(after.size(), kept.size());
        for (size_t i = 0; i < kept.size(); ++i) {
            EXPECT_EQ(after[i].geometryInstanceId, kept[i].geometryInstanceId);
            EXPECT_EQ(after[i].box.min[0], kept[i].box.min[0]);
            EXPECT_EQ(after[i].box.max[2], kept[i].box.max[2]);
        }
    }
    // A second normal format within one job aborts; the materials stay registered.
    GenerationDataThreadProcessingResult result;
    zq::PsConverterBlob first = makeBlob("AaE");
    ASSERT_EQ(processor.registerBlob(first, cache.addSourceModel("AaE", 1), result, 1, noCancel), 0);
    zq::PsConverterBlob second = makeBlob("AaI");
    // The first blob fixed the job's format as 1, and a job holds a single one.
    second.settings.normalformat = 2;
    second.materials = {{'n', 'e', 'w'}};
    const int32_t before = processor.getNextMaterialId();
    EXPECT_EQ(processor.registerBlob(second, cache.addSourceModel("AaI", 1), result, 1, noCancel), 2);
    // Verdict 2 does not undo the numbering: the new material has used up one id, so the processor
    // is not back in its earlier state.
    EXPECT_EQ(processor.getNextMaterialId(), before + 1);
}

// Three models with 2, 1 and 1 instances, the middle one not registered, show how the final ids
// skip it without leaving a gap.
TEST_F(Registration, RenumberingIsDenseInCacheOrder) {
    auto* x = cache.addSourceModel("AAA", 2);
    auto* y = cache.addSourceModel("AAE", 1);
    auto* z = cache.addSourceModel("AAI", 1);
    cache.buildTree();
    // Y keeps its flag unset and so counts as a model without data.
    x->flags = z->flags = 1;
    std::vector<tq::server::InstancedVisiblerSource> sources(2);
    // Ids are copied into the sources before the call, which overwrites them in the cache.
    sources[0].geometryInstanceId = z->geometryInstances[0].geometryInstanceId;
    sources[1].geometryInstanceId = 99;  // outside every table: none
    std::vector<DynamicLowDefSourceEntry> entries(1);
    entries[0].sourceModelId = static_cast<uint32_t>(z->buildId);
    GenerationBlobDataProcessor::GenerationBlobExtractedData extracted;
    ASSERT_TRUE(tq::server::renumberSourceModelsAndGeometries(*cache.cache, extracted, sources, entries,
                                                              z->buildId, 16777219));
    // Registered models are counted from 1 in cache order, and 0 means none: X becomes 1, Z
    // becomes 2.
    EXPECT_EQ(x->buildId, 1);
    EXPECT_EQ(y->buildId, 0);
    EXPECT_EQ(z->buildId, 2);
    // Geometries are numbered across models: X has 1 and 2, Y has none, Z continues with 3.
    EXPECT_EQ(x->geometryInstances[1].geometryInstanceId, 2u);
    EXPECT_EQ(z->geometryInstances[0].geometryInstanceId, 3u);
    // Indexed by geometry id, giving the model it belongs to. Slot 0 is the entry for none, hence
    // four entries for three geometries.
    EXPECT_EQ(cache.cache->geometrySourceModels, (std::vector<int32_t>{0, 1, 1, 2}));
    EXPECT_EQ(cache.cache->sourceModelCount, 2u);
    EXPECT_EQ(extracted.geometryCount, 3u);
    EXPECT_EQ(sources[0].geometryInstanceId, 3u);
    EXPECT_EQ(sources[1].geometryInstanceId, 0u);
    EXPECT_EQ(entries[0].sourceModelId, 2u);
    const auto* leaves = cache.cache->instanceTreeRoot->children;
    EXPECT_EQ(leaves[2].geometryInstanceId, 0u);  // Y's geometry
    // Bit 2 marks the leaf whose geometry dropped out, besides its id of 0.
    EXPECT_EQ(leaves[2].flags & 2, 2);
    EXPECT_EQ(leaves[3].geometryInstanceId, 3u);

    // No source model took part: a clear failure, no table of negative size.
    gendatatest::CacheBuilder empty;
    log.clear();
    EXPECT_FALSE(
        tq::server::renumberSourceModelsAndGeometries(*empty.cache, extracted, sources, entries, 0, 0));
    EXPECT_TRUE(hasLine(log.lines(), "CRITICAL:Need at least one valid source model"));
}

// Long source lists renumbered on a pool: the same ids as on the calling thread.
TEST(Renumbering, APoolRenumbersLongListsAsTheCallingThread) {
    // Compares two runs over equal input, the first without a pool and the second with one.
    kx::ConcurrentPool pool(4);
    std::vector<std::vector<tq::server::InstancedVisiblerSource>> results;
    for (kx::ConcurrentPool* with : {static_cast<kx::ConcurrentPool*>(nullptr), &pool}) {
        // The cache is rebuilt on each pass, because renumbering replaces the ids in it.
        gendatatest::CacheBuilder cache;
        auto* x = cache.addSourceModel("AAA", 2);
        cache.addSourceModel("AAE", 1);
        auto* z = cache.addSourceModel("AAI", 1);
        cache.buildTree();
        x->flags = z->flags = 1;
        const uint32_t ids[] = {x->geometryInstances[0].geometryInstanceId,
                                x->geometryInstances[1].geometryInstanceId,
                                z->geometryInstances[0].geometryInstanceId, 99, 16777217};
        std::vector<tq::server::InstancedVisiblerSource> sources(1200000);
        // Mixes the five ids without a short repeating pattern: i / 5 shifts the choice by one
        // after every five entries. The first six picks are 0, 2, 4, 1, 3, 1.
        for (size_t i = 0; i < sources.size(); ++i) sources[i].geometryInstanceId = ids[(i * 7 + i / 5) % 5];
        std::vector<DynamicLowDefSourceEntry> entries;
        GenerationBlobDataProcessor::GenerationBlobExtractedData extracted;
        ASSERT_TRUE(tq::server::renumberSourceModelsAndGeometries(*cache.cache, extracted, sources, entries,
                                                                  z->buildId, 16777219, with));
        results.push_back(sources);
    }
    ASSERT_EQ(results[0].size(), results[1].size());
    // Differences are counted and checked once; a check per entry could print more than a million
    // failures.
    size_t differing = 0;
    for (size_t i = 0; i < results[0].size(); ++i)
        differing += results[0][i].geometryInstanceId != results[1][i].geometryInstanceId;
    EXPECT_EQ(differing, 0u);
    // Guards against both runs being wrong in the same way: entry 0 refers to X's first geometry,
    // whose final id is 1.
    EXPECT_EQ(results[0][0].geometryInstanceId, 1u);
}

// Lists joined on a pool, in slices across the lists' ends, give the serial join.
TEST(Renumbering, ListsJoinedOnAPoolAreTheSerialJoin) {
    kx::ConcurrentPool pool(4);
    // Builds the same input afresh on each call, since concatenate empties the lists it is given.
    const auto lists = [] {
        std::list<std::vector<DynamicLowDefSourceEntry>> parts;
        uint32_t next = 1;
        // Empty lists at the front and in the middle, and sizes from 1 to 32, put the ends of
        // lists at uneven places. The ids run through all of them from 1 to 55, so a lost, doubled
        // or misplaced entry shows.
        for (size_t size : {0, 5, 1, 17, 0, 32}) {
            std::vector<DynamicLowDefSourceEntry>& part = parts.emplace_back(size);
            for (DynamicLowDefSourceEntry& entry : part) entry.sourceModelId = next++;
        }
        return parts;
    };
    std::list<std::vector<DynamicLowDefSourceEntry>> serialParts = lists(), pooledParts = lists();
    std::vector<DynamicLowDefSourceEntry> serial, pooled;
    tq::server::concatenate(serialParts, serial, nullptr, 0, 4);
    tq::server::concatenate(pooledParts, pooled, &pool, 0, 4);
    EXPECT_TRUE(serialParts.empty() && pooledParts.empty());
    std::vector<uint32_t> serialIds, pooledIds, expected;
    for (const DynamicLowDefSourceEntry& entry : serial) serialIds.push_back(entry.sourceModelId);
    for (const DynamicLowDefSourceEntry& entry : pooled) pooledIds.push_back(entry.sourceModelId);
    // Checking both joins against a list built independently also catches an error they share.
    for (uint32_t id = 1; id <= 55; ++id) expected.push_back(id);
    EXPECT_EQ(serialIds, expected);
    EXPECT_EQ(pooledIds, expected);
}

}  // namespace

namespace {

// Runs of blobs registered in any order, over parts of several jobs, joined in the order of the
// cache's source models (serially or on a pool): the same records in the same order.
TEST(Renumbering, RegisteredBlobsJoinInTheOrderOfTheSourceModels) {
    // Shared by the pooled pass of the loop below; the other pass gets a null pointer and joins
    // serially.
    kx::ConcurrentPool pool(4);
    gendatatest::CacheBuilder cache;
    std::vector<tq::server::instancegraph::tSourceModelInfo*> models;
    for (const char* id : {"AAA", "AAE", "AAI", "AAM"}) models.push_back(cache.addSourceModel(id, 1));
    auto* idle = cache.addSourceModel("AAQ", 0);  // no geometry instance: no place
    // Build ids in another order than the cache's list: the list decides.
    const int32_t offsets[] = {3, 1, 2, 0};
    for (size_t i = 0; i < 4; ++i) models[i]->buildId = 16777216 + offsets[i];
    idle->buildId = 16777216 + 4;
    const std::vector<uint32_t> ranks = tq::server::sourceModelRanks(*cache.cache, idle->buildId);
    // Each model's records carry its place in the cache (1, 2, ...) and their order within it.
    const auto record = [](uint32_t model, uint32_t k) {
        DynamicLowDefSourceEntry entry;
        entry.sourceModelId = 100 * model + k;
        return entry;
    };
    for (kx::ConcurrentPool* with : {static_cast<kx::ConcurrentPool*>(nullptr), &pool}) {
        // Job one registered models 3 then 1, job two models 4 then 2; job two's result merged first.
        std::list<std::vector<DynamicLowDefSourceEntry>> parts;
        std::vector<tq::server::SourceModelRun<DynamicLowDefSourceEntry>> runs;
        // Plays one job: it appends its own part to the list and notes a run for each blob. Runs
        // point at the vector, which stays put because adding to a std::list does not move its
        // elements.
        const auto job = [&](std::initializer_list<std::pair<uint32_t, uint32_t>> blobs) {
            std::vector<DynamicLowDefSourceEntry>& part = parts.emplace_back();
            part.reserve(16);
            for (const auto& [model, count] : blobs) {
                // Noted before the records are added, while part.size() is still the start of the
                // run. For the first job the runs start at 0 and 3.
                runs.push_back({models[model - 1]->buildId, &part, part.size(), count});
                for (uint32_t k = 0; k < count; ++k) part.push_back(record(model, k));
            }
        };
        job({{4, 3}, {2, 1}});
        job({{3, 2}, {1, 5}});
        // Sorting has to come first, because concatenateRuns lays the records out in the order of
        // the runs.
        tq::server::sortRunsBySourceModel(runs, ranks);
        std::vector<DynamicLowDefSourceEntry> joined;
        tq::server::concatenateRuns(parts, runs, joined, with, 0, 2);
        // Both inputs are used up by the join, which is why they are built anew on each pass.
        EXPECT_TRUE(parts.empty() && runs.empty());
        std::vector<uint32_t> ids;
        for (const DynamicLowDefSourceEntry& entry : joined) ids.push_back(entry.sourceModelId);
        // Models in cache order with 5, 1, 2 and 3 records, and each model's own records still in
        // the order they were added.
        EXPECT_EQ(ids, (std::vector<uint32_t>{100, 101, 102, 103, 104, 200, 300, 301, 400, 401, 402}));
    }
    // Indexed by build id less 16777216, the value is the place in the cache's list: offset 3
    // belongs to the first model and has rank 0. The model without instances gets UINT32_MAX.
    EXPECT_EQ(ranks, (std::vector<uint32_t>{3, 1, 2, 0, UINT32_MAX}));
}

}  // namespace
