/*
 * Reads one stored weights file in two ways: as a list of simplification steps popped one by one,
 * and as the mask of the vertices in use.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "generator/postprocess/SimplificationWeightList.h"
#include "generator/postprocess/StaticLowDef.h"

namespace {

const std::string kGolden = std::string(KX_POSTPROCESS_GOLDEN) + "/three_steps.weights";

// golden/three_steps.weights: 40 triangles, 70 vertices of which 0, 5, 63, 64 and 69 are used, and
// the records (0.5, 3), (0.25, 7), (0.125, 11), applied from the last.
TEST(SimplificationWeightsFile, GoldenFileGivesItsStepsFromTheLastRecord) {
    // Three records read in chunks of 1, 2 and 8 cover a read per record, a last chunk that is
    // partly filled and a chunk larger than the file. The steps must not depend on it.
    for (uint32_t chunkSize : {1u, 2u, 8u}) {
        SCOPED_TRACE(chunkSize);
        SimplificationWeightList list(kGolden, chunkSize, "01a1");
        ASSERT_TRUE(list.open(true));
        EXPECT_EQ(list.getTriangleCount(), 40u);
        EXPECT_EQ(list.getWeightCount(), 3u);
        struct Step {
            float weight;
            uint32_t reduction;
            uint32_t trianglesAfter;
        };
        // Reductions come off the 40 triangles one after another: 40 - 11 = 29, 29 - 7 = 22, 22 -
        // 3 = 19.
        const Step steps[] = {{0.125f, 11, 29}, {0.25f, 7, 22}, {0.5f, 3, 19}};
        for (const Step& step : steps) {
            zq::SimplificationWeight weight;
            ASSERT_TRUE(list.popWeight(weight));
            EXPECT_EQ(weight.weight, step.weight);
            EXPECT_EQ(weight.triangleReduction, step.reduction);
            EXPECT_EQ(list.getCurrentTriangleCount(), step.trianglesAfter);
        }
        zq::SimplificationWeight none;
        EXPECT_FALSE(list.popWeight(none));
        EXPECT_FALSE(list.hasRemainingWeights());
    }
}

TEST(SimplificationWeightsFile, GoldenFileGivesItsVertexMask) {
    std::vector<uint64_t> mask;
    uint32_t vertexCount = 0, triangleCount = 0;
    ASSERT_TRUE(tq::server::loadVertexBitMask(kGolden, mask, vertexCount, triangleCount));
    EXPECT_EQ(vertexCount, 70u);
    EXPECT_EQ(triangleCount, 40u);
    // 70 vertices need two words of 64 bits. Vertex 63 is the top bit of the first, and 64 and 69
    // are bits 0 and 5 of the second.
    const std::vector<uint64_t> expected = {(1ull << 0) | (1ull << 5) | (1ull << 63),
                                            (1ull << 0) | (1ull << 5)};
    EXPECT_EQ(mask, expected);
}

}  // namespace
