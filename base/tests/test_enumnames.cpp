/*
 * Feeds enum declaration texts to the parser and compares the resulting value-to-names tables,
 * then looks up numbers in such tables and through the generated helper classes. The tables map a
 * value to the list of names declared for it, so aliases share one entry. Later tests build on the
 * parser: the lookup cases use parse() for small flag tables and take a generated table as a real
 * one. The last two tests check the helpers' texts and the generated type names and table sizes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/kxEnumNames.h"
#include "generator/BuildProgressSteps.h"
#include "generator/MirrorError.h"
#include "generator/PgTableBuilderJob.h"
#include "generator/PostProcessMTJob.h"

namespace {

using Table = kx::EnumNameTable<int32_t>;
using Names = std::vector<std::string>;

// The entry under 99 is there before parsing. No expected table holds it, so a parser that merged
// into the table, or left it alone on a malformed text, would fail.
Table parse(const std::string& text) {
    Table table;
    table[99] = {"stale"};
    kx::parseEnumDeclaration(table, text);
    return table;
}

TEST(parseEnumDeclaration, Tables) {
    struct Case {
        const char* text;
        Table expected;
    };
    // A name without a value takes the previous value plus one, even after a step back: "A = 4, B,
    // C = 1, D" gives B 5 and D 2. A reference uses the latest definition of the name, so in "A =
    // 1, A = 4, C = A" C is 4. A forward reference such as "A = B, B" empties the whole table.
    const Case cases[] = {
        {"A = 0, B, C", {{0, {"A"}}, {1, {"B"}}, {2, {"C"}}}},
        {"A = 4, B, C = 1, D", {{1, {"C"}}, {2, {"D"}}, {4, {"A"}}, {5, {"B"}}}},
        {"A = 1, B = 2, AB = A | B", {{1, {"A"}}, {2, {"B"}}, {3, {"AB"}}}},
        {"A = 1, B = A", {{1, {"A", "B"}}}},
        {"A = 0x10, B = 010, C = -1", {{16, {"A"}}, {8, {"B"}}, {-1, {"C"}}}},
        {"A = 1 | 0x4 | 8", {{13, {"A"}}}},
        {"A == 1", {{1, {"A"}}}},
        {"A = |, B", {{0, {"A"}}, {1, {"B"}}}},
        {"A = 1 |  , B", {{1, {"A"}}, {2, {"B"}}}},
        {"  A\t=\n2 ,B,", {{2, {"A"}}, {3, {"B"}}}},
        {"A = 2, B = 1, A, C = A", {{1, {"B"}}, {2, {"A", "A", "C"}}}},
        {"A = 1, A = 4, C = A", {{1, {"A"}}, {4, {"A", "C"}}}},
        {"", {}},
        {",,", {}},
        {"A = 1 = 2", {}},
        {"A, , B", {}},
        {"A, =, B", {}},
        {"A = B, B", {}},
        {"= 3", {{0, {"3"}}}},  // the empty piece before "=" is dropped
        {"A = 1 | X, B", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse(c.text), c.expected) << c.text;
    }
}

TEST(parseEnumDeclaration, UnsignedKeys) {
    kx::EnumNameTable<uint32_t> table;
    // With unsigned keys -1 wraps to 0xFFFFFFFF, and 0x80000000 stays a large positive key.
    kx::parseEnumDeclaration(table, "LOW = 1, HIGH = 0x80000000, ALL = -1");
    const kx::EnumNameTable<uint32_t> expected = {{1u, {"LOW"}}, {0x80000000u, {"HIGH"}}, {0xFFFFFFFFu, {"ALL"}}};
    EXPECT_EQ(table, expected);
}

TEST(lookupEnumValueNames, ExactCombinedAndMissing) {
    const Table& steps = tq::server::__EnumToStringMapOf_BuildProgressSteps;
    const Table flags = parse("A = 1, B = 2, C = 4, AB = A | B");
    const Table noZero = parse("A = 1, B = 2");
    struct Case {
        // Being a reference, this can bind to the Table() temporaries below; brace initialization
        // of the aggregate keeps them alive as long as the array.
        const Table& table;
        int32_t value;
        bool found;
        const char* text;
    };
    // An exact entry wins: 3 gives "AB", not a list. Otherwise the names whose bits all lie in the
    // value are joined in key order: 5 gives "A | C", as AB (3) needs bit 2, which 5 lacks. When
    // nothing is found the text stays as it was.
    const Case cases[] = {
        {steps, 3, true, "GenerateDbContent"},
        {steps, 6, true, "ParsingStructure | Process3dData | Finalizing"},
        {steps, 8, false, "untouched"},
        {flags, 3, true, "AB"},
        {flags, 5, true, "A | C"},
        {flags, 7, true, "A | B | AB | C"},
        {flags, 8, false, "untouched"},
        {noZero, 0, true, ""},
        {Table(), 0, true, ""},
        {Table(), 1, false, "untouched"},
    };
    for (const Case& c : cases) {
        std::string text = "untouched";
        EXPECT_EQ(kx::lookupEnumValueNames(c.value, c.table, &text), c.found) << c.value;
        EXPECT_EQ(text, c.text) << c.value;
    }
    std::string aliases;
    EXPECT_TRUE(kx::lookupEnumValueNames(1, parse("A = 1, B = A"), &aliases));
    EXPECT_EQ(aliases, "A | B");
}

TEST(EnumHelperInterface, NamesAndUnknownValues) {
    using tq::server::BuildProgressSteps;
    const tq::server::BuildProgressStepsHelper known(tq::server::Process3dData);
    EXPECT_TRUE(known.hasName());
    EXPECT_EQ(known.getText(), "Process3dData");
    EXPECT_EQ(known.getValue(), tq::server::Process3dData);
    // The value 8 has no entry, so the text falls back to the number and the qualified type name.
    const tq::server::BuildProgressStepsHelper unknown(static_cast<BuildProgressSteps>(8));
    EXPECT_FALSE(unknown.hasName());
    EXPECT_EQ(unknown.getText(), "Unknown enum value (8) of tq::server::BuildProgressSteps");
    // The fallback prints the number as signed 32 bits: 0xFFFFFFF0 is 2^32 - 16 and shows as -16.
    const zq::MirrorErrorHelper mirror(static_cast<zq::MirrorError>(0xFFFFFFF0u));
    EXPECT_EQ(mirror.getText(), "Unknown enum value (-16) of zq::MirrorError");
}

TEST(EnumHelperInterface, GeneratorEnumerations) {
    EXPECT_EQ(zq::__EnumTypeNameOf_MirrorError, "zq::MirrorError");
    EXPECT_EQ(tq::__EnumTypeNameOf_PostProcessMTJob, "tq::PostProcessMTJob");
    EXPECT_EQ(tq::__EnumTypeNameOf_PgTableBuilderJob, "tq::PgTableBuilderJob");
    EXPECT_EQ(tq::server::__EnumTypeNameOf_BuildProgressSteps, "tq::server::BuildProgressSteps");
    // The closing count enumerator has an entry of its own, so a count of 6 goes with 7 entries
    // and a count of 9 with 10.
    EXPECT_EQ(zq::__EnumToStringMapOf_MirrorError.size(), 7u);
    EXPECT_EQ(tq::__EnumToStringMapOf_PostProcessMTJob.size(), 10u);
    EXPECT_EQ(tq::__EnumToStringMapOf_PgTableBuilderJob.size(), 10u);
    EXPECT_EQ(tq::server::__EnumToStringMapOf_BuildProgressSteps.size(), 6u);
    EXPECT_EQ(zq::MirrorErrorHelper(zq::ME_EnumCount).getText(), "ME_EnumCount");
    EXPECT_EQ(zq::ME_EnumCount, 6u);
    EXPECT_EQ(tq::PostProcessMTJobHelper(tq::Metadata_RestrictionGroups_TagGroups_Skimwave_SourceModelsMaterials).getText(),
              "Metadata_RestrictionGroups_TagGroups_Skimwave_SourceModelsMaterials");
    EXPECT_EQ(tq::Job_Count, 9);
    EXPECT_EQ(tq::PgTableBuilderJobHelper(tq::Annotation).getText(), "Annotation");
    EXPECT_EQ(tq::J_Count, 9);
    EXPECT_EQ(tq::server::BuildProgressStepsHelper(tq::server::BuildProgressSteps_Count).getText(),
              "BuildProgressSteps_Count");
}

}  // namespace
