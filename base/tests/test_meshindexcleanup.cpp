// The shared index clean-ups over hand-made vertex-state tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "base/kxMeshIndexCleanup.h"

namespace {

namespace mc = kx::meshcleanup;

// Runs job(0) .. job(count - 1) on threads of their own, all at once.
void onThreads(uint32_t count, const std::function<void(uint32_t)>& job) {
    std::vector<std::thread> threads;
    // The thread gets its own copies of the function and of j, so the loop can go on changing j.
    for (uint32_t j = 0; j < count; ++j) threads.emplace_back(job, j);
    // Returning before the joins would destroy running threads, which ends the program, and would
    // let jobs outlive the data they refer to.
    for (std::thread& thread : threads) thread.join();
}

// Vertices 0..4 used, 5 a duplicate of 1, 6 a duplicate of 2, 7 unused, 8 invalid; 9 names a
// representative outside the table.
const std::vector<uint32_t> kState = {mc::kUsed | 0,    mc::kUsed | 1,      mc::kUsed | 2,      mc::kUsed | 3,
                                      mc::kUsed | 4,    mc::kDuplicate | 1, mc::kDuplicate | 2, 0,
                                      mc::kInvalid | 8, mc::kDuplicate | 40};

// One flag in keep for each triangle or segment, 1 for present. When ok is false the clean-up must
// refuse the input, and after stays empty because it isn't looked at.
struct CleanupCase {
    const char* name;
    std::vector<uint32_t> indices;
    std::vector<uint8_t> keep;
    bool ok;
    std::vector<uint8_t> after;
};

// Runs clean(case, keep, kept, jobs) on each case on the calling thread (0 jobs), then spread over 1
// and 2 jobs on threads, against the case's result and flags.
template <size_t N, class Clean>
void checkCases(const CleanupCase (&cases)[N], const Clean& clean) {
    for (const CleanupCase& c : cases) {
        for (uint32_t jobs : {0u, 1u, 2u}) {
            // The clean-up changes the flags in place, so each job count starts from a fresh copy.
            std::vector<uint8_t> keep = c.keep;
            uint32_t kept = 0;
            // On entry kept must match the flags; as they are 0 or 1, their sum is the count.
            for (uint8_t k : keep) kept += k;
            const bool done = clean(c, keep, kept, jobs);
            EXPECT_EQ(done, c.ok) << c.name << ", " << jobs << " jobs";
            // After a refusal neither the flags nor the count are compared.
            if (!c.ok) continue;
            EXPECT_EQ(keep, c.after) << c.name << ", " << jobs << " jobs";
            uint32_t expected = 0;
            for (uint8_t k : c.after) expected += k;
            EXPECT_EQ(kept, expected) << c.name << ", " << jobs << " jobs";
        }
    }
}

TEST(MeshIndexCleanup, MapsThroughRepresentatives) {
    uint32_t mapped = 99;
    // Vertex 5 is a duplicate of 1, and the low bits of entry 1 give 1.
    EXPECT_TRUE(mc::mapVertex(kState, 5, mapped));
    EXPECT_EQ(mapped, 1u);
    EXPECT_TRUE(mc::mapVertex(kState, 3, mapped));
    EXPECT_EQ(mapped, 3u);
    // Entry 9 points to 40 in a table of 10 entries, while 10 itself is already past the end. Both
    // must be refused.
    EXPECT_FALSE(mc::mapVertex(kState, 9, mapped));
    EXPECT_FALSE(mc::mapVertex(kState, 10, mapped));
    // A renumbered table: the state's low bits are the new index.
    const std::vector<uint32_t> renumbered = {mc::kUsed | 7, mc::kDuplicate | 0};
    // The duplicate leads to entry 0, and the result is the new index 7 stored there, not the
    // position 0.
    EXPECT_TRUE(mc::mapVertex(renumbered, 1, mapped));
    EXPECT_EQ(mapped, 7u);
}

TEST(MeshIndexCleanup, TriangleCases) {
    // Corners are compared after mapping and without regard to order: 0, 5, 6 becomes 0, 1, 2 and
    // repeats the first triangle, and 1, 5, 3 becomes 1, 1, 3 and collapses. Vertex 9 can't be
    // mapped but does no harm in a triangle already removed. A single kept triangle stays even if
    // collapsed, unlike a single segment. Five indices don't fit two flags and are refused.
    const CleanupCase cases[] = {
        {"distinct", {0, 1, 2, 0, 2, 3}, {1, 1}, true, {1, 1}},
        {"other winding is a repeat", {0, 1, 2, 2, 1, 0}, {1, 1}, true, {1, 0}},
        {"repeat through duplicates", {0, 1, 2, 0, 5, 6}, {1, 1}, true, {1, 0}},
        {"collapse through a duplicate", {0, 1, 2, 1, 5, 3}, {1, 1}, true, {1, 0}},
        {"removed ones are not looked at", {0, 1, 2, 0, 1, 9}, {1, 0}, true, {1, 0}},
        {"one kept: nothing to compare", {1, 5, 3}, {1}, true, {1}},
        {"index outside the table", {0, 1, 2, 0, 1, 10}, {1, 1}, false, {}},
        {"flags do not match the indices", {0, 1, 2, 0, 1}, {1, 1}, false, {}},
    };
    // Zero jobs selects the plain version, other counts the spread one; both must give the same
    // flags.
    checkCases(cases, [](const CleanupCase& c, std::vector<uint8_t>& keep, uint32_t& kept, uint32_t jobs) {
        return jobs == 0 ? mc::cleanupTriangleIndices(c.indices.data(), c.indices.size(), kState, keep, kept)
                         : mc::cleanupTriangleIndicesSpread(c.indices.data(), c.indices.size(), kState, keep,
                                                            kept, onThreads, jobs);
    });
}

TEST(MeshIndexCleanup, SegmentCases) {
    // Segments are compared without direction, so 1, 0 repeats 0, 1, and 5, 0 does too once 5 maps
    // to 1. Unlike the triangles, one kept segment is still checked: 1, 5 maps to 1, 1 and goes.
    const CleanupCase cases[] = {
        {"distinct", {0, 1, 1, 2}, {1, 1}, true, {1, 1}},
        {"reversed is a repeat", {0, 1, 1, 0}, {1, 1}, true, {1, 0}},
        {"repeat through a duplicate", {0, 1, 5, 0}, {1, 1}, true, {1, 0}},
        {"a lone collapsed segment goes", {1, 5}, {1}, true, {0}},
        {"index outside the table", {0, 11}, {1}, false, {}},
        {"odd index count", {0, 1, 2}, {1}, false, {}},
    };
    checkCases(cases, [](const CleanupCase& c, std::vector<uint8_t>& keep, uint32_t& kept, uint32_t jobs) {
        return jobs == 0 ? mc::cleanupOutlineIndices(c.indices.data(), c.indices.size(), kState, keep, kept)
                         : mc::cleanupOutlineIndicesSpread(c.indices.data(), c.indices.size(), kState, keep,
                                                           kept, onThreads, jobs);
    });
}

// Random meshes with many repeats, welded vertices and high indices against a plain reference: a
// record stays unless it collapses or an earlier kept record has the same mapped ends.
TEST(MeshIndexCleanup, RandomRecordsKeepTheFirstOfEachRepeat) {
    std::mt19937 random(3);
    for (int round = 0; round < 20; ++round) {
        const uint32_t V = round % 2 == 0 ? 40 : 5000;
        std::vector<uint32_t> state(V);
        // About a quarter of the vertices become duplicates of a lower one; v > 0 also keeps the
        // modulo from dividing by zero. The other new indices are distinct, 3 apart, and end at
        // kIndexMask - 3.
        for (uint32_t v = 0; v < V; ++v) {
            // High new indices: the mapped values use all 30 bits.
            state[v] = random() % 4 == 0 && v > 0 ? mc::kDuplicate | uint32_t(random() % v)
                                                  : mc::kUsed | (mc::kIndexMask - 3 * V + 3 * v);
        }
        const auto mapped = [&state](uint32_t v) {
            uint32_t m = 0;
            EXPECT_TRUE(mc::mapVertex(state, v, m));
            return m;
        };
        const size_t T = 3000;
        std::vector<uint32_t> triangles(3 * T);
        // Odd rounds have 5000 vertices but draw from the first 60, so that 3000 triangles still
        // repeat often. Their indices then cover a small part of the table.
        for (uint32_t& index : triangles) index = uint32_t(random() % (round % 2 == 0 ? V : 60));
        std::vector<uint8_t> keep(T), expected(T);
        std::set<std::array<uint32_t, 3>> seen;
        uint32_t kept = 0, expectedKept = 0;
        for (size_t t = 0; t < T; ++t) {
            // About one triangle in ten starts out removed.
            keep[t] = random() % 10 != 0;
            kept += keep[t];
            std::array<uint32_t, 3> c = {mapped(triangles[3 * t]), mapped(triangles[3 * t + 1]),
                                         mapped(triangles[3 * t + 2])};
            // Sorting makes the corner order irrelevant and puts equal corners side by side, so
            // two comparisons find a collapse.
            std::sort(c.begin(), c.end());
            // The insertion must come last. A removed or collapsed triangle then never enters the
            // set and can't make a later, valid one look like a repeat.
            expected[t] = keep[t] && c[0] != c[1] && c[1] != c[2] && seen.insert(c).second;
            expectedKept += expected[t];
        }
        // The call overwrites keep and kept, which is why the expected flags are worked out before
        // it.
        ASSERT_TRUE(mc::cleanupTriangleIndices(triangles.data(), triangles.size(), state, keep, kept));
        EXPECT_EQ(keep, expected) << "round " << round;
        EXPECT_EQ(kept, expectedKept);

        const size_t S = 4000;
        std::vector<uint32_t> segments(2 * S);
        // 90 vertices have 4005 unordered pairs, so 4000 random segments are bound to meet many of
        // them twice; 40 vertices have just 780.
        for (uint32_t& index : segments) index = uint32_t(random() % (round % 2 == 0 ? V : 90));
        std::vector<uint8_t> keepSegment(S), expectedSegment(S);
        std::set<std::array<uint32_t, 2>> seenSegments;
        // Both counters are reused from the triangles and must start again from zero.
        kept = expectedKept = 0;
        for (size_t s = 0; s < S; ++s) {
            keepSegment[s] = random() % 10 != 0;
            kept += keepSegment[s];
            std::array<uint32_t, 2> e = {mapped(segments[2 * s]), mapped(segments[2 * s + 1])};
            std::sort(e.begin(), e.end());
            expectedSegment[s] = keepSegment[s] && e[0] != e[1] && seenSegments.insert(e).second;
            expectedKept += expectedSegment[s];
        }
        ASSERT_TRUE(mc::cleanupOutlineIndices(segments.data(), segments.size(), state, keepSegment, kept));
        EXPECT_EQ(keepSegment, expectedSegment) << "round " << round;
        EXPECT_EQ(kept, expectedKept);
    }
}

// Meshes of local corners (a few records per lowest vertex), fans around one vertex (hundreds) and
// new indices spread over all 30 bits (too wide to group), with repeats in any order, welded and
// collapsing corners: both clean-ups keep what the first-occurrence reference keeps.
TEST(MeshIndexCleanup, GroupedAndSortedRecordsKeepTheFirstOfEachRepeat) {
    struct Case {
        const char* name;
        uint32_t vertices;
        bool spread;   // new indices random over 30 bits rather than the vertex's own
        uint32_t fan;  // records around vertex 0
    };
    const Case cases[] = {
        {"local corners", 8000, false, 0}, {"local corners and a fan", 8000, false, 400},
        {"spread indices", 8000, true, 0}, {"spread indices and a fan", 8000, true, 400},
        {"few vertices", 30, false, 0},
    };
    std::mt19937 random(5);
    for (const Case& c : cases) {
        std::vector<uint32_t> state(c.vertices);
        for (uint32_t v = 0; v < c.vertices; ++v) {
            // In the spread case two vertices may draw the same new index by chance. That is
            // harmless, as the reference compares mapped values too.
            const uint32_t own = c.spread ? uint32_t(random()) & mc::kIndexMask : v;
            state[v] = random() % 4 == 0 && v > 0 ? mc::kDuplicate | uint32_t(random() % v) : mc::kUsed | own;
        }
        const auto mapped = [&state](uint32_t v) {
            uint32_t m = 0;
            EXPECT_TRUE(mc::mapVertex(state, v, m));
            return m;
        };
        // Records of n corners: near a random vertex, around vertex 0 for the fan, or an earlier record
        // in another order.
        const auto makeRecords = [&](size_t count, int n) {
            std::vector<uint32_t> indices;
            for (size_t r = 0; r < count; ++r) {
                // Number of records built so far. The test for zero below keeps the first record
                // from taking a modulo by zero.
                const size_t before = indices.size() / size_t(n);
                if (before > 0 && random() % 5 == 0) {
                    const size_t from = size_t(n) * (random() % before);
                    // Copies the earlier record rotated by its own number r: with three corners
                    // and r = 4 the order is 1, 2, 0, and a segment swaps its ends when r is odd.
                    for (int k = 0; k < n; ++k)
                        indices.push_back(indices[from + size_t((k + r) % size_t(n))]);
                    continue;
                }
                // The first c.fan records start at vertex 0 and take their other corners from 1 to
                // 20. That leaves 190 different triangles for up to 400 records, so repeats are
                // certain. With a fan of 0 this branch is never taken.
                const uint32_t base = r < c.fan ? 0 : uint32_t(random() % c.vertices);
                indices.push_back(base);
                // Local corners lie 0 to 4 above the base. An offset of 0 repeats the base and
                // gives a collapsed record, and the minimum keeps the index inside the table: base
                // 7998 plus 4 becomes 7999 of 8000 vertices.
                for (int k = 1; k < n; ++k) {
                    indices.push_back(r < c.fan ? 1 + uint32_t(random() % 20)
                                                : std::min(c.vertices - 1, base + uint32_t(random() % 5)));
                }
            }
            return indices;
        };
        // Three corners test the triangle clean-ups, two the segment ones, over the same vertex
        // table.
        for (int n : {3, 2}) {
            const std::vector<uint32_t> indices = makeRecords(6000, n);
            const size_t count = indices.size() / size_t(n);
            std::vector<uint8_t> keep(count), expected(count);
            std::set<std::vector<uint32_t>> seen;
            uint32_t kept = 0, expectedKept = 0;
            for (size_t r = 0; r < count; ++r) {
                keep[r] = random() % 10 != 0;
                kept += keep[r];
                std::vector<uint32_t> m;
                for (int k = 0; k < n; ++k) m.push_back(mapped(indices[size_t(n) * r + size_t(k)]));
                std::sort(m.begin(), m.end());
                // After sorting, equal neighbours mean a collapsed record. As the conditions stop
                // at the first false one, just kept and uncollapsed records are entered in the
                // set.
                expected[r] =
                    keep[r] && std::adjacent_find(m.begin(), m.end()) == m.end() && seen.insert(m).second;
                expectedKept += expected[r];
            }
            // The spread clean-ups over 1, 3 and 16 jobs on threads, then the one-thread ones.
            for (uint32_t jobs : {1u, 3u, 16u, 0u}) {
                // Each job count gets the original flags and count again, and the expected result
                // is the same for all: how the work is split must not change which repeat
                // survives, the first one.
                std::vector<uint8_t> flags = keep;
                uint32_t left = kept;
                const bool done =
                    jobs == 0 ? (n == 3 ? mc::cleanupTriangleIndices(indices.data(), indices.size(), state,
                                                                     flags, left)
                                        : mc::cleanupOutlineIndices(indices.data(), indices.size(), state,
                                                                    flags, left))
                    : n == 3  ? mc::cleanupTriangleIndicesSpread(indices.data(), indices.size(), state, flags,
                                                                 left, onThreads, jobs)
                              : mc::cleanupOutlineIndicesSpread(indices.data(), indices.size(), state, flags,
                                                                left, onThreads, jobs);
                // Stops the test here, since the flags mean nothing after a refusal.
                ASSERT_TRUE(done);
                EXPECT_EQ(flags, expected) << c.name << ", " << n << " corners, " << jobs << " jobs";
                EXPECT_EQ(left, expectedKept) << c.name << ", " << n << " corners, " << jobs << " jobs";
            }
        }
    }
}

}  // namespace
