// Id mix and range arrays: encodings written out by hand, and a round trip through the decoder
// against a plain std::set of the ids.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "base/kxIdArrays.h"

namespace {

// One id list with its two expected encodings. The ids may be unsorted and repeated; both
// encodings come out sorted and distinct.
struct EncodingCase {
    std::vector<int32_t> ids;
    std::vector<uint32_t> mix;
    std::vector<int32_t> range;
};

TEST(IdArrays, EncodeRunsAsTheTablesStoreThem) {
    // The mix array starts with the number of distinct ids, not of entries: 1, 2, 3 is stored as
    // 3, 0x80000001, 3. The high bit marks the start of a run and the next entry is its last id.
    // The range array holds first and last pairs without a count, so a lone 7 becomes 7, 7.
    const std::vector<EncodingCase> cases = {
        {{7}, {1, 7}, {7, 7}},
        {{7, 8}, {2, 0x80000007u, 8}, {7, 8}},
        {{7, 9}, {2, 7, 9}, {7, 7, 9, 9}},
        {{3, 1, 2, 2}, {3, 0x80000001u, 3}, {1, 3}},
        {{}, {0}, {}},
        {{5, 1, 2, 3, 9, 10, 12}, {7, 0x80000001u, 3, 5, 0x80000009u, 10, 12}, {1, 3, 5, 5, 9, 10, 12, 12}},
    };
    for (const EncodingCase& c : cases) {
        std::vector<uint32_t> mix(c.ids.begin(), c.ids.end());
        kx::toIdMixArray(mix);
        EXPECT_EQ(mix, c.mix) << "mix of " << testing::PrintToString(c.ids);
        std::vector<int32_t> range = c.ids;
        kx::toIdRangeArray(range);
        EXPECT_EQ(range, c.range) << "range of " << testing::PrintToString(c.ids);
    }
}

TEST(IdArrays, MixArrayDecodesToTheDistinctIds) {
    // The fixed seed makes each run use the same lists. Up to 199 ids below 300 give gaps, runs
    // and duplicates together.
    std::mt19937 random(58);
    for (int round = 0; round < 50; ++round) {
        std::vector<int32_t> ids;
        std::set<int32_t> expected;
        const int count = static_cast<int>(random() % 200);
        for (int i = 0; i < count; ++i) {
            const int32_t id = static_cast<int32_t>(random() % 300);
            ids.push_back(id);
            expected.insert(id);
        }
        // The ids are encoded in place, and with int32_t entries the run mark is the sign bit.
        kx::toIdMixArray(ids);
        std::vector<int32_t> decoded;
        ASSERT_TRUE(kx::decodeIdMixArray(ids, decoded));
        EXPECT_EQ(decoded, std::vector<int32_t>(expected.begin(), expected.end()));
    }
    std::vector<int32_t> decoded;
    EXPECT_TRUE(kx::decodeIdMixArray(std::vector<int32_t>{}, decoded));
    EXPECT_TRUE(decoded.empty());
    EXPECT_TRUE(kx::decodeIdMixArray(std::vector<int32_t>{0}, decoded));
    EXPECT_TRUE(decoded.empty());
    // In turn: a run without its last id, a run ending before its start, and a count of 3 with two
    // ids.
    const std::vector<std::vector<uint32_t>> broken = {{2, 0x80000007u}, {1, 0x80000009u, 7}, {3, 7, 9}};
    for (const auto& entries : broken) {
        EXPECT_FALSE(kx::decodeIdMixArray(entries, decoded)) << testing::PrintToString(entries);
    }
}

}  // namespace
