// The shared index clean-ups over hand-made vertex-state tables.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/kxMeshIndexCleanup.h"

namespace {

namespace mc = kx::meshcleanup;

// Vertices 0..4 used, 5 a duplicate of 1, 6 a duplicate of 2, 7 unused, 8 invalid; 9 names a
// representative outside the table.
const std::vector<uint32_t> kState = {mc::kUsed | 0,    mc::kUsed | 1,      mc::kUsed | 2,      mc::kUsed | 3,
                                      mc::kUsed | 4,    mc::kDuplicate | 1, mc::kDuplicate | 2, 0,
                                      mc::kInvalid | 8, mc::kDuplicate | 40};

TEST(MeshIndexCleanup, MapsThroughRepresentatives) {
    uint32_t mapped = 99;
    EXPECT_TRUE(mc::mapVertex(kState, 5, mapped));
    EXPECT_EQ(mapped, 1u);
    EXPECT_TRUE(mc::mapVertex(kState, 3, mapped));
    EXPECT_EQ(mapped, 3u);
    EXPECT_FALSE(mc::mapVertex(kState, 9, mapped));
    EXPECT_FALSE(mc::mapVertex(kState, 10, mapped));
    // A renumbered table: the state's low bits are the new index.
    const std::vector<uint32_t> renumbered = {mc::kUsed | 7, mc::kDuplicate | 0};
    EXPECT_TRUE(mc::mapVertex(renumbered, 1, mapped));
    EXPECT_EQ(mapped, 7u);
}

TEST(MeshIndexCleanup, TriangleCases) {
    struct Case {
        const char* name;
        std::vector<uint32_t> indices;
        std::vector<uint8_t> keep;
        bool ok;
        std::vector<uint8_t> after;
    };
    const Case cases[] = {
        {"distinct", {0, 1, 2, 0, 2, 3}, {1, 1}, true, {1, 1}},
        {"other winding is a repeat", {0, 1, 2, 2, 1, 0}, {1, 1}, true, {1, 0}},
        {"repeat through duplicates", {0, 1, 2, 0, 5, 6}, {1, 1}, true, {1, 0}},
        {"collapse through a duplicate", {0, 1, 2, 1, 5, 3}, {1, 1}, true, {1, 0}},
        {"removed ones are not looked at", {0, 1, 2, 0, 1, 9}, {1, 0}, true, {1, 0}},
        {"one kept: nothing to compare", {1, 5, 3}, {1}, true, {1}},
        {"index outside the table", {0, 1, 2, 0, 1, 10}, {1, 1}, false, {}},
        {"flags do not match the indices", {0, 1, 2, 0, 1}, {1, 1}, false, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> keep = c.keep;
        uint32_t kept = 0;
        for (uint8_t k : keep) kept += k;
        EXPECT_EQ(mc::cleanupTriangleIndices(c.indices.data(), c.indices.size(), kState, keep, kept), c.ok)
            << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(keep, c.after) << c.name;
        uint32_t expected = 0;
        for (uint8_t k : c.after) expected += k;
        EXPECT_EQ(kept, expected) << c.name;
    }
}

TEST(MeshIndexCleanup, SegmentCases) {
    struct Case {
        const char* name;
        std::vector<uint32_t> indices;
        std::vector<uint8_t> keep;
        bool ok;
        std::vector<uint8_t> after;
    };
    const Case cases[] = {
        {"distinct", {0, 1, 1, 2}, {1, 1}, true, {1, 1}},
        {"reversed is a repeat", {0, 1, 1, 0}, {1, 1}, true, {1, 0}},
        {"repeat through a duplicate", {0, 1, 5, 0}, {1, 1}, true, {1, 0}},
        {"a lone collapsed segment goes", {1, 5}, {1}, true, {0}},
        {"index outside the table", {0, 11}, {1}, false, {}},
        {"odd index count", {0, 1, 2}, {1}, false, {}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> keep = c.keep;
        uint32_t kept = 0;
        for (uint8_t k : keep) kept += k;
        EXPECT_EQ(mc::cleanupOutlineIndices(c.indices.data(), c.indices.size(), kState, keep, kept), c.ok)
            << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(keep, c.after) << c.name;
        uint32_t expected = 0;
        for (uint8_t k : c.after) expected += k;
        EXPECT_EQ(kept, expected) << c.name;
    }
}

}  // namespace
