/*
 * Runs downloadGenerationDataSynchronous against the directory double and checks what it
 * requested, what it left in the generator cache and how it renumbered the build's models and
 * instances. Each download test publishes blobs, registers models with the same ids in a
 * CacheBuilder, calls buildTree and only then starts the processor. buildTree copies the instance
 * ids into the leaves, so it has to follow the last addSourceModel. Expected values derive from
 * the model index, which sets instance count, material and whether a cache file exists.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "CacheTestSupport.h"
#include "GendataTestSupport.h"
#include "generator/gendata/GenerationBlobDataProcessor.h"
#include "generator/gendata/GenerationDataDownload.h"
#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxSystem/testsupport/PeakMemory.h"
#include "skimwaveCore/zqVoxelGroup.h"

namespace {

using gendatatest::hasLine;
using tq::server::GenerationBlobDataProcessor;

class DownloadDriver : public gendatatest::PoolFixture {
protected:
    static constexpr uint32_t kModels = 600;

    zq::PsConverterBlob makeBlob(uint32_t i) {
        zq::PsConverterBlob blob;
        blob.sourceModelId = gendatatest::sourceModelId(i);
        blob.settings.unit = 6;
        blob.settings.normalformat = 1;
        // Only the axis-aligned box grows; the oriented box and the voxel stay small, so a
        // rejection can come only from the aabb limit. Tests that leave the strict limit unset
        // accept this model as well.
        const float size = i == 5 ? 5000.0f : 1.0f;  // model 5 leaves the model box limit
        blob.aabbMin = Wm4::Vector3<float>(-size, -1, -1);
        blob.aabbMax = Wm4::Vector3<float>(size, 1, 1);
        for (int a = 0; a < 3; ++a) {
            // The comparisons convert to 0 or 1 and give the unit axes: a = 1 yields (0, 1, 0).
            blob.obb.Axis[a] = Wm4::Vector3<float>(a == 0, a == 1, a == 2);
            blob.obb.Extent[a] = 1.0f;
        }
        // Seven different materials over all models. Model 5 shares its material with model 12, so
        // rejecting it does not lower the number.
        blob.materials = {{'m', static_cast<uint8_t>(i % 7)}};
        zqVisibler::VoxelGroup group;
        for (int a = 0; a < 3; ++a) group.boxExtents[a] = 0.5f;
        // A single voxel gives one visibler source per geometry instance, which makes the expected
        // count easy to derive.
        group.voxelCentres.emplace_back(0.0f, 0.0f, 0.0f);
        blob.voxelGroups.emplace_back();
        group.toByteArray(blob.voxelGroups.back());
        return blob;
    }

    // Ids of the JSON array body of a logged request.
    static std::set<std::string> bodyIds(const std::string& line) {
        std::set<std::string> ids;
        // The logged line is JSON whose body is itself JSON text, so the quotes around each id
        // appear as a backslash and a quote. The search text is 10 characters long, hence the
        // offset below.
        const size_t body = line.find("\"body\": \"[");
        if (body == std::string::npos) return ids;
        const size_t end = line.find("]\"", body);
        std::string text = line.substr(body + 10, end - body - 10);
        size_t at = 0;
        // For \"ab\",\"cd\" the first pass finds at = 0 and close = 4, takes the two characters
        // from 2, and resumes at 6, behind the closing pair. Without that step the closing quote
        // would be taken for the next opening one.
        while ((at = text.find("\\\"", at)) != std::string::npos) {
            const size_t close = text.find("\\\"", at + 2);
            ids.insert(text.substr(at + 2, close - at - 2));
            at = close + 2;
        }
        return ids;
    }

    gendatatest::CacheBuilder cache;
};

TEST_F(DownloadDriver, HalfCachedBuildWithFourWorkers) {
    // Set after SetUp has built context; the rejection of model 5 checked below relies on the
    // processor seeing this late change.
    parser.buildParameters.strictModelAabbLimit = true;
    // Lowest corner first, then the highest. Model 5 reaches from -5000 to 5000 along x, the
    // others from -1 to 1.
    const float limit[6] = {-100, -100, -100, 100, 100, 100};
    std::copy(limit, limit + 6, parser.buildParameters.modelAabbLimit);
    std::set<std::string> cachedIds;
    for (uint32_t i = 0; i < kModels; ++i) {
        const zq::PsConverterBlob blob = makeBlob(i);
        publish(blob);
        cache.addSourceModel(blob.sourceModelId, 1 + i % 2);
        // Even models start with a cache file, odd ones must be downloaded. Model 10's file is
        // unreadable but still belongs to cachedIds, because the info request is expected to ask
        // for it too.
        if (i % 2 == 0) {
            const std::string path =
                tq::server::generatorCachePath(parser.generatorCacheFolder, blob.sourceModelId, ".zorvoblob");
            gendatatest::writeFile(path, i == 10 ? std::string("corrupt")
                                                 : gendatatest::readFile(poolFolder(blob.sourceModelId) +
                                                                         "/generationdata.bin"));
            cachedIds.insert(blob.sourceModelId);
        }
    }
    cache.buildTree();

    GenerationBlobDataProcessor processor(*context);
    GenerationBlobDataProcessor::GenerationBlobExtractedData extracted;
    kx::kxVariant::kxVariantMapImpl statistics;
    ASSERT_TRUE(processor.downloadGenerationDataSynchronous(extracted, *cache.cache, statistics));

    // Two batches of 300: per batch one info request with its cached ids, one data request with
    // the rest and the corrupt cache file.
    std::vector<std::set<std::string>> infos, datas;
    // The query tells the two kinds apart: info requests ask about cached ids, the remaining ones
    // fetch data.
    for (const std::string& line : sourceModelRequests()) {
        (line.find("generationdata=info") != std::string::npos ? infos : datas).push_back(bodyIds(line));
    }
    ASSERT_EQ(infos.size(), 2u);
    ASSERT_EQ(datas.size(), 2u);
    std::set<std::string> asked, fetched;
    for (const auto& ids : infos) {
        // A batch of 300 consecutive models holds 150 even, hence cached, ones.
        EXPECT_EQ(ids.size(), 150u);
        asked.insert(ids.begin(), ids.end());
    }
    for (const auto& ids : datas) fetched.insert(ids.begin(), ids.end());
    EXPECT_EQ(asked, cachedIds);
    // 300 odd models plus model 10, whose cache file could not be used, make 301.
    EXPECT_EQ(fetched.size(), kModels / 2 + 1);
    EXPECT_EQ(fetched.count(gendatatest::sourceModelId(10)), 1u);
    EXPECT_TRUE(hasLine(log.lines(), "WARNING:Fail to load blob from cache, fetch it from Directory "));

    // Every file of the cache is complete and was published by rename.
    EXPECT_EQ(gendatatest::filesEndingWith(parser.generatorCacheFolder, ".zorvoblob").size(), kModels);
    EXPECT_TRUE(gendatatest::filesEndingWith(parser.generatorCacheFolder, ".tmp").empty());
    const std::string id10 = gendatatest::sourceModelId(10);
    // The unreadable file must have been replaced by the pool's compressed bytes, unchanged.
    EXPECT_EQ(gendatatest::readFile(
                  tq::server::generatorCachePath(parser.generatorCacheFolder, id10, ".zorvoblob")),
              gendatatest::readFile(poolFolder(id10) + "/generationdata.bin"));

    // Dense ids in cache order; model 5 was rejected.
    int32_t expected = 1;
    // Numbering starts at 1 because 0 marks rejected models and their instances.
    uint32_t geometry = 1;
    for (uint32_t i = 0; i < kModels; ++i) {
        const auto* model = cache.cache->sourceModels[i];
        if (i == 5) {
            EXPECT_EQ(model->buildId, 0);
            continue;
        }
        // The skipped model leaves no gap: models 0 to 4 get 1 to 5, and model 6 gets 6. The
        // instances are numbered on in the same way.
        EXPECT_EQ(model->buildId, expected++);
        for (uint32_t g = 0; g < model->geometryInstanceCount; ++g) {
            EXPECT_EQ(model->geometryInstances[g].geometryInstanceId, geometry++);
        }
    }
    EXPECT_EQ(cache.cache->sourceModelCount, kModels - 1);
    // 300 models with one instance and 300 with two make 900; without model 5's two instances 898
    // remain.
    EXPECT_EQ(extracted.geometryCount, geometry - 1);
    EXPECT_EQ(extracted.visiblerSources.size(), geometry - 1);  // one voxel per instance
    for (const auto& source : extracted.visiblerSources) {
        // Sources must carry the new dense ids; one of the provisional ids from 16777216 on would
        // exceed the upper bound.
        EXPECT_GE(source.geometryInstanceId, 1u);
        EXPECT_LE(source.geometryInstanceId, extracted.geometryCount);
    }
    EXPECT_EQ(extracted.normalFormat, 1u);
    EXPECT_EQ(cache.cache->materials.size(), 7u);
    const auto* leaves = cache.cache->instanceTreeRoot->children;
    EXPECT_EQ(leaves[7].geometryInstanceId,
              0u);  // model 5's instances follow 0 (1), 1 (2), 2 (1), 3 (2), 4 (1)
    // The leaf of a rejected instance stays in the tree, with its id zeroed and this bit set.
    EXPECT_EQ(leaves[7].flags & 2, 2);
    EXPECT_EQ(statistics.count("source models processing"), 1u);
    EXPECT_NE(statistics.findPath("visiblers.src volume (L)", '.'), nullptr);
    EXPECT_TRUE(hasLine(log.lines(),
                        "INFO:Downloading generation data of 600 source models from filer with 4 workers"));
}

TEST_F(DownloadDriver, AFailedBatchFailsTheDownload) {
    // Gives the context an updater that can report a cancellation, so that the check near the end
    // can tell a failed download from a cancelled build.
    context->progressUpdater = std::make_unique<kx::kxProgressNotifierCancelSupportOnly>();
    for (uint32_t i = 0; i < 20; ++i) {
        const zq::PsConverterBlob blob = makeBlob(i);
        // One bad answer among twenty models has to fail the whole download.
        publish(blob, i == 3 ? "{\"truncate\": true}" : "");
        cache.addSourceModel(blob.sourceModelId, 1);
    }
    cache.buildTree();
    GenerationBlobDataProcessor processor(*context);
    GenerationBlobDataProcessor::GenerationBlobExtractedData extracted;
    kx::kxVariant::kxVariantMapImpl statistics;
    EXPECT_FALSE(processor.downloadGenerationDataSynchronous(extracted, *cache.cache, statistics));
    EXPECT_TRUE(hasLine(log.lines(), "CRITICAL:Got partial or invalid response"));
    EXPECT_TRUE(
        hasLine(log.lines(), "CRITICAL:Cancel generation due to error during generation data retrieval"));
    // The download failed: the build itself is not cancelled, so that it ends as a failure.
    EXPECT_FALSE(context->getProgressUpdater()->shouldCancel());
    // Nothing from the models that did load may appear in the result.
    EXPECT_TRUE(extracted.visiblerSources.empty());
    EXPECT_GT(cache.cache->materialBuildIdPool.getPageCount(), 0u);  // the jobs' pages reached the cache
}

// head, then 256 MiB of zeros, as one brotli stream of a few hundred KiB, made block by block.
std::string brotliBomb(const std::string& head) {
    std::string out;
    kx::kxIoDeviceByteContainer<std::string> sink(out);
    auto compressor = kx::kxIoDeviceCompressFactory::CreateCompressor(kx::kxIoDeviceDelegable::Brotli, 1, 0);
    compressor->beginDelegation(&sink, kx::kxIoDevice::Write);
    compressor->writeBytes(head.data(), head.size());
    // One block of 1 MiB is written 256 times, so building the stream does not itself need 256
    // MiB.
    const std::string zeros(1 << 20, '\0');
    for (int i = 0; i < 256; ++i) compressor->writeBytes(zeros.data(), zeros.size());
    compressor->endDelegation();
    return out;
}

// Generation data that inflates past the length the directory declares for it fails at that length,
// without taking the memory of its whole inflation: downloaded, it fails the download; cached, the
// cache file is refused and the blob fetched again.
TEST_F(DownloadDriver, GenerationDataPastItsDeclaredLengthFails) {
    // A whole blob followed by the zeros: the blob reads, the stream goes on.
    const std::string bomb = brotliBomb(gendatatest::blobBytes(makeBlob(1)));
    // The compressed stream has to stay small, so that a large growth in memory can only come from
    // inflating it.
    ASSERT_LT(bomb.size(), size_t(1) << 20);
    const struct Case {
        const char* name;
        bool cached;  // the bomb is the cache file; the pool serves the good blob
    } cases[] = {{"downloaded", false}, {"cached", true}};
    for (const Case& c : cases) {
        // Files cached by the previous case would change what this one downloads. The data
        // subfolders are then ensured again, as in SetUp.
        kx::kxDirUtils::ClearFolderUtf8(parser.generatorCacheFolder, false, nullptr, nullptr);
        uint32_t existing = 0;
        zq::zqGeometryPoolManager::EnsureDataSubFolderExists(parser.generatorCacheFolder, existing, true);
        // A new builder per case, because a download renumbers the models and fills the cache
        // object.
        gendatatest::CacheBuilder models;
        const zq::PsConverterBlob blob = makeBlob(1);
        // Must come before the oversized stream is written, and also restores the good pool file
        // that the first case overwrote.
        publish(blob);
        const std::string declared = std::to_string(gendatatest::blobBytes(blob).size());
        const std::string id = blob.sourceModelId;
        if (c.cached) {
            gendatatest::writeFile(
                tq::server::generatorCachePath(parser.generatorCacheFolder, id, ".zorvoblob"), bomb);
        } else {
            // Replaces the data alone; the documents written by publish still declare the good
            // blob's length.
            gendatatest::writeFile(poolFolder(id) + "/generationdata.bin", bomb);
        }
        models.addSourceModel(id, 1);
        models.buildTree();
        // Keeps messages of the previous case from satisfying the checks of this one.
        log.clear();
        GenerationBlobDataProcessor processor(*context);
        GenerationBlobDataProcessor::GenerationBlobExtractedData extracted;
        kx::kxVariant::kxVariantMapImpl statistics;
        // Reset only now, so that memory used to prepare the case does not count towards the
        // measured peak.
        kxtest::resetPeakMemory();
        const uint64_t before = kxtest::peakMemoryKb();
        const bool done = processor.downloadGenerationDataSynchronous(extracted, *models.cache, statistics);
        // 96 << 10 KiB is 96 MiB, far below the 256 MiB that full inflation would take.
        EXPECT_LT(kxtest::peakGrowthKb(before), uint64_t(96) << 10) << c.name;
        if (c.cached) {
            // A bad cache file is not fatal: the good blob is fetched from the pool and yields one
            // source for the one instance.
            EXPECT_TRUE(done) << c.name;
            EXPECT_TRUE(hasLine(log.lines(),
                                "CRITICAL:Fail to finalize brotli decompressor, fetch it from Directory "))
                << c.name;
            EXPECT_EQ(extracted.visiblerSources.size(), 1u) << c.name;
        } else {
            EXPECT_FALSE(done) << c.name;
            EXPECT_TRUE(hasLine(log.lines(), "CRITICAL:Error finalizing decompressor " + id +
                                                 " : Fail to decompress: more than " + declared + " bytes"))
                << c.name;
            // Refused data must not stay behind in the cache, where a later build would pick it
            // up.
            EXPECT_TRUE(gendatatest::filesEndingWith(parser.generatorCacheFolder, ".zorvoblob").empty())
                << c.name;
        }
    }
}

TEST_F(DownloadDriver, NoParticipatingSourceModel) {
    // With zero instances the model takes no part in the build. The call must fail before it sends
    // a request, so neither a published blob nor a tree is needed.
    cache.addSourceModel(gendatatest::sourceModelId(1), 0);
    GenerationBlobDataProcessor processor(*context);
    GenerationBlobDataProcessor::GenerationBlobExtractedData extracted;
    kx::kxVariant::kxVariantMapImpl statistics;
    EXPECT_FALSE(processor.downloadGenerationDataSynchronous(extracted, *cache.cache, statistics));
    EXPECT_TRUE(hasLine(log.lines(), "CRITICAL:Need at least one valid source model"));
    EXPECT_TRUE(sourceModelRequests().empty());
}

}  // namespace
