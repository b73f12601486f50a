// The fixture blobs of the build tests and benchmarks: they read back whole, their weights file is
// consistent with their counts, and a pool of them downloads and registers like converted models.
#include <gtest/gtest.h>

#include <cstring>

#include "CacheTestSupport.h"
#include "FixtureBlobs.h"
#include "base/kxIoDeviceByteContainer.h"
#include "generator/gendata/GenerationBlobDataProcessor.h"
#include "generator/gendata/GenerationDataDownload.h"

namespace {

// Sends models of several sizes through the blob reader, then checks the weights bytes and the
// high-definition scene against the blob's own counts.
TEST(FixtureBlobs, ReadBackWithConsistentWeights) {
    // 12 triangles leave nothing to remove and 13 leave one; 65537 is past the range of a 16-bit
    // count.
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
        // The stated length covers the 20-byte header and 8 bytes a record, but not what follows
        // them: three records give 44.
        EXPECT_EQ(header.length, 20u + 8u * header.weightCount);
        // One bit a vertex, rounded up to whole 64-bit words: 64 vertices take 1 word, 65 take 2.
        const size_t words = (blob.vcount + 63) / 64;
        EXPECT_EQ(blob.preSimplificationData.size(), header.length + 4 + 8 * words);
        uint64_t removed = 0;
        for (uint32_t i = 0; i < header.weightCount; ++i) {
            uint32_t reduction = 0;
            // The second 4 bytes of a record hold its reduction, so record 0 is read at offset 24.
            // memcpy avoids reading a uint32_t through a pointer into a byte vector.
            std::memcpy(&reduction, &blob.preSimplificationData[20 + 8 * i + 4], 4);
            removed += reduction;
        }
        // The reductions together must bring the model down to 12 triangles, so a model of 1000
        // needs a sum of 988.
        EXPECT_EQ(removed, triangles - 12u) << triangles;

        const std::string highDef = gendatatest::fixtureHighDefData(model);
        EXPECT_EQ(blob.highDefFileSize, highDef.size());
        kx::kxIoDeviceByteContainerReadOnly scene(highDef.data(), highDef.size());
        kx::kxPointer<kx::kxNode> node;
        ASSERT_TRUE(zq::GeometryDriverHelper::loadData(scene, node, nullptr, true, &error)) << error;
        // Ends the test on a wrong count, because the next line takes child 0.
        ASSERT_EQ(node->GetQuantity(), 1);
        const auto* mesh = dynamic_cast<const kx::kxTriMesh*>(node->GetChild(0));
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(uint32_t(mesh->getIBuffer()->GetIndexQuantity()), blob.icount);
        EXPECT_EQ(uint32_t(mesh->getVBuffer()->GetVertexQuantity()), blob.vcount);
        // Starts at 1 so that the 0 expected below must have been written by the call.
        uint32_t material = 1;
        std::string rest;
        EXPECT_TRUE(zq::zqMirror::ExtractMaterialIdFromName(mesh->GetName(), material, rest));
        EXPECT_EQ(material, 0u);
    }
}

class FixturePool : public gendatatest::PoolFixture {};

TEST_F(FixturePool, DownloadsAndRegistersEveryModel) {
    gendatatest::CacheBuilder cache;
    const uint32_t models = 40;
    for (uint32_t i = 0; i < models; ++i) {
        gendatatest::FixtureModel model;
        model.index = i;
        // Sizes 12, 112, 212 up to 3912 and a different x origin tell the models apart, so a blob
        // registered under the wrong model fails the checks below.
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

    // The high-definition models come where post-processing fetches them, each of its blob's size.
    tq::server::SourceModelDataTarget target;
    const std::string body =
        "[\"" + gendatatest::sourceModelId(3) + "\",\"" + gendatatest::sourceModelId(7) + "\"]";
    // Both callbacks stay null, since the parts of this mode are collected in the target.
    ASSERT_TRUE(tq::server::downloadGenerationData(*context, tq::server::RequestSourceModelData, body,
                                                   nullptr, nullptr, &target, nullptr, nullptr));
    ASSERT_EQ(target.ids.size(), 2u);
    EXPECT_EQ(target.ids[0], gendatatest::sourceModelId(3));
    // End offsets are cumulative: the first equals the size of model 3, and the size of model 7 is
    // the difference between the two.
    EXPECT_EQ(target.endOffsets[0], cache.cache->sourceModels[3]->highDefFileSize);
    EXPECT_EQ(target.endOffsets[1] - target.endOffsets[0], cache.cache->sourceModels[7]->highDefFileSize);
}

}  // namespace
