/*
 * Checks how tag sets map to 32-bit fields and back, and how tag groups get their ids. A tag's bit
 * is its position in the sorted extra set, so alpha, beta and gamma stand for 1, 2 and 4. The
 * group ids come from one context that keeps its state between calls, so the order of those calls
 * matters.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "generator/instancegraph/TagBitFields.h"
#include "generator/records/TagGroupAndRestrictionGroupCtx.h"

namespace {

using namespace tq::server::instancegraph;
using Set = std::set<std::string>;

TEST(TagBitFields, TagSetsBecomeBitFields) {
    const Set extra = {"alpha", "beta", "gamma"};
    const Set build = {"prod"};
    const struct {
        Set tags;
        uint32_t bits;
        bool complete;
        Set missing;
    } cases[] = {
        {{"beta", "prod"}, 2, true, {}},
        {{"gamma", "alpha"}, 5, true, {}},
        {{}, 0, true, {}},
        {{"beta", "delta"}, 2, false, {"delta"}},
        {{"aaa", "zzz", "gamma"}, 4, false, {"aaa", "zzz"}},
    };
    for (const auto& c : cases) {
        // Both outputs start with junk, so a row passes only if the call overwrites bits and
        // clears missing. A build tag such as prod gets no bit and is not missing either: beta and
        // prod give 2 and complete.
        uint32_t bits = 99;
        Set missing = {"stale"};
        EXPECT_EQ(tagSetToBitField(c.tags, build, extra, bits, &missing), c.complete);
        EXPECT_EQ(bits, c.bits);
        EXPECT_EQ(missing, c.missing);
    }
    uint32_t bits = 0;
    EXPECT_FALSE(tagSetToBitField({"beta", "delta"}, build, extra, bits, nullptr));
}

TEST(TagBitFields, BitFieldsBecomeNamesWithTheGivenSetsSize) {
    Set out = {"stale"};
    tagBitFieldToTagSet(5, {"alpha", "beta", "gamma"}, out);
    EXPECT_EQ(out, (Set{"alpha", "gamma"}));
    // 8 is bit 3, past the three names, so it adds nothing.
    tagBitFieldToTagSet(8, {"alpha", "beta", "gamma"}, out);
    EXPECT_TRUE(out.empty());
    // A later call with a larger set uses its own size.
    tagBitFieldToTagSet(8, {"a", "b", "c", "d"}, out);
    EXPECT_EQ(out, (Set{"d"}));
    tagBitFieldToTagSet(0xFFFFFFFFu, {"a"}, out);
    EXPECT_EQ(out, (Set{"a"}));

    Set many;
    for (int i = 0; i < 32; ++i) many.insert("t" + std::string(i < 10 ? "0" : "") + std::to_string(i));
    tagBitFieldToTagSet(0x80000000u, many, out);
    EXPECT_EQ(out, (Set{"t31"}));
}

TEST(TagGroupAndRestrictionGroupCtx, FirstGroupsAndNumbering) {
    TagGroupAndRestrictionGroupCtx ctx;
    EXPECT_EQ(ctx.getTagGroupId(0), 1);
    EXPECT_EQ(ctx.getTagGroupId(6), 2);
    EXPECT_EQ(ctx.getTagGroupId(1), 3);
    EXPECT_EQ(ctx.getTagGroupId(6), 2);
    // Four calls with three distinct arguments leave a single restriction group, the one holding
    // just 0.
    ASSERT_EQ(ctx.pRestrictionGroupInfoMap.size(), 1u);
    EXPECT_EQ(ctx.pRestrictionGroupInfoMap.begin()->first, (std::set<uint32_t>{0}));
    EXPECT_EQ(ctx.pRestrictionGroupInfoMap.begin()->second.id, 1);
}

}  // namespace
