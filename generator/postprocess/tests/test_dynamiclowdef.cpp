/*
 * Checks the selection of connexities for the dynamic low definition with one list of seven
 * entries, each built to meet a different rule. The entries, the set of models already in the
 * static low definition and a statistics map go into one call. The surviving records are then
 * checked for their order and flags, and the statistics for how many entries were left after each
 * filter.
 */
#include <gtest/gtest.h>

#include "generator/postprocess/DynamicLowDef.h"

namespace {

// The material id is the model id plus 10, so a record can be traced back to its entry: model 6
// gives 16. The volume is computed once the extents are set.
DynamicLowDefSourceEntry entry(uint32_t model, float fill, float extent, bool allow, float minHeuristic,
                               float prioritize, float minSize) {
    DynamicLowDefSourceEntry e;
    e.sourceModelId = model;
    e.connexityData.fillRatio = fill;
    e.connexityData.materialId = uint16_t(model + 10);
    e.connexityData.box.extents[0] = e.connexityData.box.extents[1] = e.connexityData.box.extents[2] = extent;
    e.boxVolume = e.connexityData.box.computeVolume();
    e.allowDynamicLowDef = allow;
    e.minHeuristic = minHeuristic;
    e.minHeuristicToPrioritize = prioritize;
    e.minObjSize = minSize;
    return e;
}

// An absent statistic reads as -1, which none of the expected counts equals.
double value(const kx::kxVariant::kxVariantMapImpl& statistics, const char* path) {
    const kx::kxVariant* found = statistics.findPath(path, '.');
    return found == nullptr ? -1.0 : found->toReal();
}

TEST(DynamicLowDef, OrderFiltersAndStatistics) {
    // extent 1: squared radius 3, diameter 2 sqrt 3 = 3.46
    const std::vector<DynamicLowDefSourceEntry> entries = {
        entry(1, 0.5f, 1.0f, true, 0.2f, 0.9f, 0.0f),   // heuristic-eligible, model in the static LD: out
        entry(2, 1.0f, 1.0f, true, 0.0f, 0.0f, 0.0f),   // prioritized, flag
        entry(2, 1.0f, 2.0f, true, 0.0f, 0.0f, 0.0f),   // prioritized, larger box first
        entry(3, 0.9f, 1.0f, false, 0.0f, 0.0f, 0.0f),  // not allowed
        entry(4, 0.9f, 1.0f, true, 0.0f, 0.0f, 3.5f),   // too small
        entry(5, 0.1f, 1.0f, true, 0.2f, 0.0f, 0.0f),   // below the heuristic
        entry(6, 0.5f, 1.0f, true, 0.5f, 0.6f, 0.0f),   // equal heuristic passes, not prioritized, kept
    };
    std::vector<zq::DynamicLowDef::ClientConnexityData> records;
    kx::kxVariant::kxVariantMapImpl statistics;
    // The 7 entries lose model 3 (not allowed, 6), model 4 (3.46 below 3.5, 5) and model 5 (0.1
    // below 0.2, 4). Model 1 then goes because it is in the set {1}, which leaves 3.
    ASSERT_TRUE(tq::server::selectDynamicLowDefConnexities(records, entries, {1}, statistics));
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].box.extents[0], 2.0f);
    EXPECT_TRUE(records[0].flag);
    EXPECT_EQ(records[1].sourceModelId, 2);
    EXPECT_EQ(records[2].sourceModelId, 6);
    EXPECT_FALSE(records[2].flag);
    EXPECT_EQ(records[2].materialId, 16);
    EXPECT_EQ(value(statistics, "LD dynamic.Available"), 7.0);
    EXPECT_EQ(value(statistics, "LD dynamic.Allowed"), 6.0);
    EXPECT_EQ(value(statistics, "LD dynamic.Eligible size"), 5.0);
    EXPECT_EQ(value(statistics, "LD dynamic.Eligible heuristic"), 4.0);
    EXPECT_EQ(value(statistics, "LD dynamic.Prioritized"), 2.0);
    EXPECT_EQ(value(statistics, "LD dynamic.Output"), 3.0);
}

}  // namespace
