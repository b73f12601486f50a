// Matrix update batches: merging pending batches, and the relation of two batch requests.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "streaming/loader/zqLoaderRequest.h"
#include "streaming/loader/zqRequestContentMatrixUpdatingBatch.h"

namespace {

using zqLoader::RequestContentMatrixUpdatingBatch;
using Instances = RequestContentMatrixUpdatingBatch::Instances;

// A set of count instances, told apart by its count.
std::unique_ptr<Instances> instances(uint32_t count) {
    // The contents are mere filler; the constructor gets three lists of equal length, and the
    // tests look at nothing but that length.
    std::vector<Wm4::Matrix4<float>> matrices(count, Wm4::Matrix4<float>());
    std::vector<int> ids(count, 0);
    std::vector<Wm4::Sphere3<float>> spheres(count);
    return std::make_unique<Instances>(matrices, ids, spheres);
}

// (id, direct count, mirrored count) of each entry, 0 for a null set.
std::vector<std::vector<uint32_t>> describe(const RequestContentMatrixUpdatingBatch& batch) {
    std::vector<std::vector<uint32_t>> out;
    for (const auto& entry : batch.entries()) {
        out.push_back({uint32_t(entry.sourceModelId),
                       entry.directInstances ? entry.directInstances->getCount() : 0,
                       entry.mirroredInstances ? entry.mirroredInstances->getCount() : 0});
    }
    return out;
}

TEST(MatrixBatch, MergeKeepsOrderAndTheSourcesSets) {
    // target and source list the ids appended to each batch, in ascending order; expected holds
    // the rows that describe returns.
    struct Case {
        std::vector<int32_t> target;
        std::vector<int32_t> source;
        std::vector<std::vector<uint32_t>> expected;
    };
    // Target sets have counts 1 (direct) and 2 (mirrored), source sets 3 and 4.
    const Case cases[] = {
        {{2, 3}, {1, 3}, {{1, 3, 4}, {2, 1, 2}, {3, 3, 4}}},
        {{}, {1, 2}, {{1, 3, 4}, {2, 3, 4}}},
        {{1, 2}, {}, {{1, 1, 2}, {2, 1, 2}}},
        {{1}, {5, 7}, {{1, 1, 2}, {5, 3, 4}, {7, 3, 4}}},
        {{4, 6}, {1, 5, 9}, {{1, 3, 4}, {4, 1, 2}, {5, 3, 4}, {6, 1, 2}, {9, 3, 4}}},
    };
    for (const Case& c : cases) {
        RequestContentMatrixUpdatingBatch target;
        RequestContentMatrixUpdatingBatch source;
        for (int32_t id : c.target) target.append(id, instances(1), instances(2));
        for (int32_t id : c.source) source.append(id, instances(3), instances(4));
        // Merges two ascending lists into one. Where an id is in both, the source's sets replace
        // the target's: {2, 3} with {1, 3} keeps counts 1 and 2 for id 2, but id 3 ends with 3 and
        // 4.
        zqLoader::mergeMatrixBatch(target, source);
        EXPECT_EQ(describe(target), c.expected);
        // The source gives up its entries, so the same sets cannot be sent twice.
        EXPECT_TRUE(source.entries().empty());
    }
}

TEST(MatrixBatch, PendingBatchRequestsMerge) {
    auto* older = new RequestContentMatrixUpdatingBatch;
    older->append(2, instances(1), nullptr);
    older->append(3, instances(1), instances(2));
    auto* newer = new RequestContentMatrixUpdatingBatch;
    newer->append(1, instances(3), nullptr);
    // Id 3 has no direct set here although the older batch has one, to show that a null set
    // replaces too.
    newer->append(3, nullptr, instances(4));
    zqLoader::Request pending(nullptr, nullptr, 0, zqLoader::Request::MATRIX_UPDATE_BATCH, older, nullptr);
    zqLoader::Request incoming(nullptr, nullptr, 0, zqLoader::Request::MATRIX_UPDATE_BATCH, newer, nullptr);
    // Asking for the relation is not a mere query: for two batches it also moves the incoming
    // entries into the pending request's content, and 4 reports that this was done.
    EXPECT_EQ(incoming.getRelationWith(&pending), 4);
    EXPECT_TRUE(newer->entries().empty());
    // Id 3 ends as (0, 4): the newer entry wins as a whole, and the older direct set is dropped
    // instead of being kept beside it.
    EXPECT_EQ(describe(*older), (std::vector<std::vector<uint32_t>>{{1, 3, 0}, {2, 1, 0}, {3, 0, 4}}));
}

}  // namespace
