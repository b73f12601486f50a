// The server-free parts of the build database step: id templates, build tags, configuration numbers
// and configuration groups. Expected bytes and groups are written out by hand from the cases.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/kxIdArrays.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "migration/from33to40/BuildDatabaseRecords.h"

namespace {

using namespace tq::migration::ferrylock;

// Matches a whole line, level prefix included, so a message with anything before or after the
// expected text does not count.
bool logged(const kxtest::LogCapture& log, const std::string& line) {
    return std::find(log.lines().begin(), log.lines().end(), line) != log.lines().end();
}

// Expected 22-byte id template: byte 0 is 1, bytes 1 to 4 stay zero, byte 5 is the version and
// bytes 6 to 21 are the mirror. The mirror must not exceed 16 bytes, or the copy would run past
// the end.
std::vector<uint8_t> templateOf(uint8_t version, const std::vector<uint8_t>& mirror) {
    std::vector<uint8_t> bytes(22, 0);
    bytes[0] = 1;
    bytes[5] = version;
    std::copy(mirror.begin(), mirror.end(), bytes.begin() + 6);
    return bytes;
}

// A value is a number, one tilde and 32 hexadecimal digits. Each case starts with an empty vector,
// so a refusal that had already written bytes would show.
TEST(FerrylockMirrorVersion, TemplatesAndRefusals) {
    const std::vector<uint8_t> counting = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                           0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    // The same 16 bytes in both letter cases; either spelling must give the bytes of the counting
    // vector.
    const std::string digits = "00112233445566778899AABBCCDDEEFF";
    const std::string lower = "00112233445566778899aabbccddeeff";
    struct Case {
        std::string value;
        bool valid;
        uint8_t version;
    };
    // The number follows the C prefixes: 0x10 is 16 and 010 is 8, while 08 is refused because 8 is
    // no octal digit. Nothing before the tilde means 0. It has to fit one byte, so 255 passes and
    // 256 does not.
    const std::vector<Case> cases = {
        {"12~" + digits, true, 12},
        {"0x10~" + lower, true, 16},
        {"010~" + digits, true, 8},
        {"~" + digits, true, 0},
        {"255~" + digits, true, 255},
        {"256~" + digits, false, 0},
        {"12", false, 0},
        {"1~2~" + digits, false, 0},
        {"12~" + digits.substr(1), false, 0},
        {"12~" + digits + "0", false, 0},
        {"1a~" + digits, false, 0},
        {"08~" + digits, false, 0},
        {"0x~" + digits, false, 0},
        {" 12~" + digits, false, 0},
        {"12~00G12233445566778899AABBCCDDEEFF", false, 0},  // a bad pair refuses the whole value
        {"", false, 0},
    };
    for (const Case& c : cases) {
        kxtest::LogCapture log;
        std::vector<uint8_t> bytes;
        EXPECT_EQ(parseSourceModelMirrorVersion(c.value, bytes), c.valid) << c.value;
        if (c.valid) {
            EXPECT_EQ(bytes, templateOf(c.version, counting)) << c.value;
        } else {
            EXPECT_TRUE(logged(log, "CRITICAL:Invalid sourcemodelmirrorversion " + c.value)) << c.value;
            EXPECT_TRUE(bytes.empty());
        }
    }
}

// The cleaned list comes back sorted and without duplicates; the two flags tell separately whether
// characters were replaced and whether equal tags were merged.
TEST(FerrylockBuildTags, CleanedMergedAndWarned) {
    struct Case {
        std::vector<std::string> tags;
        std::vector<std::string> cleaned;
        bool replaced;
        bool merged;
    };
    // Replacement works byte by byte: the two UTF-8 bytes of the u umlaut become two underscores,
    // and an embedded zero byte or a tab becomes one each. "Team A" turns into "Team_A", meets the
    // tag already there and sets both flags, whereas a plain repeated "b" sets only the merge
    // flag.
    const std::vector<Case> cases = {
        {{"Team A", "Team_A"}, {"Team_A"}, true, true},
        {{"Z\xC3\xBCrich"}, {"Z__rich"}, true, false},
        {{"b", "a", "b"}, {"a", "b"}, false, true},
        {{}, {}, false, false},
        {{"a:b;c\\d\"e\x7f", "!#9<[]~"}, {"!#9<[]~", "a_b_c_d_e_"}, true, false},
        {{std::string("x\0y", 3), "\t"}, {"_", "x_y"}, true, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> tags = c.tags;
        // Both flags are reset for each case, so a true value can only come from this call.
        bool replaced = false;
        bool merged = false;
        cleanBuildTags(tags, replaced, merged);
        EXPECT_EQ(tags, c.cleaned);
        EXPECT_EQ(replaced, c.replaced);
        EXPECT_EQ(merged, c.merged);
    }
    EXPECT_EQ(
        buildTagsWarning(true),
        "Some tags have been changed during migration because of the new character restrictions. A conflict "
        "happened between tags, some tags have been merged. Please check the new tags and make sure this "
        "doesn't cause access rights issues for the users.");
    // Without a merge the warning must leave out its sentence about the conflict.
    EXPECT_EQ(buildTagsWarning(false).find("conflict"), std::string::npos);
}

// Links refer to configurations by reading index, while the tables use numbers given by sorted
// name; the map built here leads from one to the other.
TEST(FerrylockConfigurations, IndicesMapThroughTheirDocumentsToSortedNumbers) {
    // Read in the order conf_b, conf_a: indices 1 and 2; the table numbers conf_a 1 and conf_b 2.
    std::map<std::string, ConfigurationRecord> configurations;
    configurations["conf_b"].index = 1;
    configurations["conf_a"].index = 2;
    // This document has no name in the table list below, so its index 3 gets no entry and the call
    // still succeeds.
    configurations["conf_gone"].index = 3;
    std::map<int32_t, int32_t> confIds;
    ASSERT_TRUE(configurationIdsByIndex(configurations, {"conf_a", "conf_b"}, confIds));
    // Index 1 belongs to conf_b, second in the sorted list, so it maps to 2; index 2 belongs to
    // conf_a and maps to 1.
    EXPECT_EQ(confIds, (std::map<int32_t, int32_t>{{1, 2}, {2, 1}}));

    // Now conf_a and conf_b both claim index 1. The index no longer names one configuration, so
    // the call must fail.
    configurations["conf_a"].index = 1;
    kxtest::LogCapture log;
    EXPECT_FALSE(configurationIdsByIndex(configurations, {"conf_a", "conf_b"}, confIds));
}

using Groups = std::map<std::vector<int32_t>, std::vector<int32_t>>;

// The conversion works in place, so the ids are taken by value and the encoded copy is returned,
// ready to compare with a stored group.
std::vector<int32_t> mix(std::vector<int32_t> ids) {
    kx::toIdMixArray(ids);
    return ids;
}

// Each leaf is grouped by the intersection of the configuration sets on its path to the root. A
// key lists ranges as first and last number: {2, 3} is 2 to 3 and {1, 1} is 1 alone. An empty key
// means no set on the path restricts the leaf, and {-1} means the sets have nothing in common.
TEST(FerrylockConfigurationGroups, LeafPathsIntersectTheirLinks) {
    // The rows keep pointers to these sets, so the sets must outlive the cases.
    const std::set<int32_t> a = {1, 2, 3};
    const std::set<int32_t> b = {2, 3, 4};
    const std::set<int32_t> one = {1};
    const std::set<int32_t> two = {2};
    struct Case {
        const char* name;
        std::vector<InstanceLinkRow> rows;
        Groups expected;
    };
    // A row is id, parent id, leaf flag and set, with parent 0 for the root and a null pointer for
    // a link without a set. In the second case leaf 3 passes sets b and a, {2, 3, 4} and {1, 2,
    // 3}, and lands under range 2 to 3; leaf 4 passes none and lands under the empty key.
    const std::vector<Case> cases = {
        {"no configured link",
         {{1, 0, false, nullptr}, {2, 1, true, nullptr}, {3, 1, true, nullptr}},
         {{{}, mix({2, 3})}}},
        {"two links intersect",
         {{1, 0, false, nullptr}, {2, 1, false, &a}, {3, 2, true, &b}, {4, 1, true, nullptr}},
         {{{}, mix({4})}, {{2, 3}, mix({3})}}},
        {"disjoint sets give the null key",
         {{1, 0, false, nullptr}, {2, 1, false, &one}, {3, 2, true, &two}},
         {{{-1}, mix({3})}}},
        {"the leaf's own link counts",
         {{1, 0, false, nullptr}, {2, 1, true, &one}, {3, 1, true, nullptr}},
         {{{}, mix({3})}, {{1, 1}, mix({2})}}},
        {"a root leaf is in no group", {{1, 0, true, nullptr}}, {}},
        {"nodes between leaves stay out",
         {{1, 0, false, nullptr}, {2, 1, true, nullptr}, {3, 1, false, nullptr}, {4, 3, true, nullptr}},
         {{{}, mix({2, 4})}}},
    };
    for (const Case& c : cases) {
        Groups groups;
        ASSERT_TRUE(computeConfigurationGroups(c.rows, groups)) << c.name;
        // The whole map is compared, so a superfluous group fails as surely as a missing one.
        EXPECT_EQ(groups, c.expected) << c.name;
    }
}

// Each parent chain has to end at parent 0 through known, unique, non-zero ids. Anything else must
// be reported as a failure and must not loop or yield partial groups as a success.
TEST(FerrylockConfigurationGroups, BrokenParentChainsFail) {
    const std::vector<std::vector<InstanceLinkRow>> broken = {
        {{1, 2, false, nullptr}, {2, 1, false, nullptr}, {3, 2, true, nullptr}},  // cycle
        {{1, 1, true, nullptr}},                                                  // own parent
        {{1, 0, false, nullptr}, {2, 7, true, nullptr}},                          // unknown parent
        {{1, 0, false, nullptr}, {1, 0, true, nullptr}},                          // repeated id
        {{0, 0, true, nullptr}},                                                  // id 0
    };
    for (const auto& rows : broken) {
        kxtest::LogCapture log;
        Groups groups;
        EXPECT_FALSE(computeConfigurationGroups(rows, groups)) << testing::PrintToString(rows.size());
    }
}

}  // namespace
