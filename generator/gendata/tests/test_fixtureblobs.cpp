// The fixture blobs of the build tests and benchmarks: they read back whole, their weights file is
// consistent with their counts, and a pool of them downloads and registers like converted models.
#include <gtest/gtest.h>

#include <cstring>

#include "CacheTestSupport.h"
#include "FixtureBlobs.h"
#include "base/kxIoDeviceByteContainer.h"
#include "generator/gendata/GenerationBlobDataProcessor.h"

namespace {

TEST(FixtureBlobs, ReadBackWithConsistentWeights) {
    for (uint32_t triangles : {12u, 13u, 1000u, 65537u}) {
        gendatatest::FixtureModel model;
        model.index = triangles;
        model.triangles = triangles;
        model.size = 2.0f;
        const std::string bytes = gendatatest::blobBytes(gendatatest::fixtureBlob(model));
        kx::kxIoDeviceByteContainerReadOnly device(bytes.data(), bytes.size());
        zq::PsConverterBlob blob;
        std::string error;
        ASSERT_TRUE(blob.read(device, nullptr, &error)) << error;
        EXPECT_EQ(blob.icount, 3 * triangles);
        EXPECT_EQ(blob.voxelGroups.size(), 1u);
        EXPECT_EQ(blob.convexHull.size(), 8u);
        kx::kxIoDeviceByteContainerReadOnly weights(
            reinterpret_cast<const char*>(blob.preSimplificationData.data()),
            blob.preSimplificationData.size());
        zq::SimplificationWeightsHeader header;
        ASSERT_TRUE(header.read(weights));
        EXPECT_EQ(header.triangleCount, triangles);
        EXPECT_EQ(header.vertexCount, blob.vcount);
        EXPECT_EQ(header.length, 20u + 8u * header.weightCount);
        const size_t words = (blob.vcount + 63) / 64;
        EXPECT_EQ(blob.preSimplificationData.size(), header.length + 4 + 8 * words);
        uint64_t removed = 0;
        for (uint32_t i = 0; i < header.weightCount; ++i) {
            uint32_t reduction = 0;
            std::memcpy(&reduction, &blob.preSimplificationData[20 + 8 * i + 4], 4);
            removed += reduction;
        }
        EXPECT_EQ(removed, triangles - 12u) << triangles;
    }
}

class FixturePool : public gendatatest::PoolFixture {};

TEST_F(FixturePool, DownloadsAndRegistersEveryModel) {
    gendatatest::CacheBuilder cache;
    const uint32_t models = 40;
    for (uint32_t i = 0; i < models; ++i) {
        gendatatest::FixtureModel model;
        model.index = i;
        model.triangles = 12 + 100 * i;
        model.origin[0] = float(i);
        EXPECT_GT(gendatatest::publishFixtureBlob(directory.stateDir(), "gp", model), 0u);
        cache.addSourceModel(gendatatest::sourceModelId(i), 1 + i % 3);
    }
    cache.buildTree();
    tq::server::GenerationBlobDataProcessor processor(*context);
    tq::server::GenerationBlobDataProcessor::GenerationBlobExtractedData extracted;
    kx::kxVariant::kxVariantMapImpl statistics;
    ASSERT_TRUE(processor.downloadGenerationDataSynchronous(extracted, *cache.cache, statistics));
    for (uint32_t i = 0; i < models; ++i) {
        const auto* model = cache.cache->sourceModels[i];
        EXPECT_GT(model->buildId, 0) << i;
        EXPECT_EQ(model->indexCount, 3 * (12 + 100 * i)) << i;
        EXPECT_FLOAT_EQ(model->boundsMin[0], float(i));
    }
}

}  // namespace
