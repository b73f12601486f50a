/*
 * Checks how enum names are recovered at run time from the text of an enum declaration. The parser
 * turns that text into a table from value to names, the lookup turns a value back into one name or
 * a combination of names, and the helper class wraps both for a declared enum. Two enums declared
 * through the macro supply real tables, one signed and one unsigned, while other tables are parsed
 * from literal text inside the tests.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxSystem/kxEnumNames.h"

namespace kxenumtest {

// Enumerators without a value count on from the one before, so Parsing is 0, Finalizing 4 and
// Steps_Count 5. The lookup cases below rest on these numbers.
KX_DECLARE_ENUM_WITH_NAMES("kxenumtest", Steps, int32_t, Parsing = 0, Downloading, Processing, Writing,
                           Finalizing, Steps_Count);
using StepsHelper = KX_ENUM_HELPER(Steps);

KX_DECLARE_ENUM_WITH_NAMES("kxenumtest", Failure, uint32_t, F_Empty = 0, F_Input, F_Internal, F_Count);
using FailureHelper = KX_ENUM_HELPER(Failure);

}  // namespace kxenumtest

namespace {

using Table = kx::EnumNameTable<int32_t>;
using Names = std::vector<std::string>;

Table parse(const std::string& text) {
    Table table;
    // The stale entry proves that parsing replaces the old content, also when the text is refused
    // and the table must end up empty.
    table[99] = {"stale"};
    kx::parseEnumDeclaration(table, text);
    return table;
}

TEST(parseEnumDeclaration, Tables) {
    struct Case {
        const char* text;
        Table expected;
    };
    // A name without a value gets the previous value plus one: in "A = 4, B, C = 1, D", B is 5 and
    // D is 2. A repeated name refers to its latest value, so C is 4 in "A = 1, A = 4, C = A". An
    // unknown name, a forward reference or an empty piece between names empties the whole table,
    // not just the entry concerned.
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
    // The value -1 wraps to 0xFFFFFFFF in an unsigned table, and 0x80000000 must survive although
    // it does not fit a signed 32-bit number.
    kx::parseEnumDeclaration(table, "LOW = 1, HIGH = 0x80000000, ALL = -1");
    const kx::EnumNameTable<uint32_t> expected = {
        {1u, {"LOW"}}, {0x80000000u, {"HIGH"}}, {0xFFFFFFFFu, {"ALL"}}};
    EXPECT_EQ(table, expected);
}

TEST(lookupEnumValueNames, ExactCombinedAndMissing) {
    const Table& steps = kxenumtest::__EnumToStringMapOf_Steps;
    const Table flags = parse("A = 1, B = 2, C = 4, AB = A | B");
    const Table noZero = parse("A = 1, B = 2");
    struct Case {
        // The Table() temporaries bound to this reference live as long as the array, because brace
        // initialisation of an aggregate extends their lifetime.
        const Table& table;
        int32_t value;
        bool found;
        const char* text;
    };
    // An exact match wins, so 3 is "AB" and not "A | B | AB". Otherwise the names whose bits lie
    // inside the value are joined in key order: 6 in steps gives 0, 2 and 4, the zero entry
    // included. If bits stay uncovered, as with 8, the lookup fails and leaves the text alone.
    // Zero is found even without an entry and gives an empty text.
    const Case cases[] = {
        {steps, 3, true, "Writing"},    {steps, 6, true, "Parsing | Processing | Finalizing"},
        {steps, 8, false, "untouched"}, {flags, 3, true, "AB"},
        {flags, 5, true, "A | C"},      {flags, 7, true, "A | B | AB | C"},
        {flags, 8, false, "untouched"}, {noZero, 0, true, ""},
        {Table(), 0, true, ""},         {Table(), 1, false, "untouched"},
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
    const kxenumtest::StepsHelper known(kxenumtest::Processing);
    EXPECT_TRUE(known.hasName());
    EXPECT_EQ(known.getText(), "Processing");
    EXPECT_EQ(known.getValue(), kxenumtest::Processing);
    // The value 8 has a bit that no step covers, so the helper falls back to a text with the
    // number and the qualified type name.
    const kxenumtest::StepsHelper unknown(static_cast<kxenumtest::Steps>(8));
    EXPECT_FALSE(unknown.hasName());
    EXPECT_EQ(unknown.getText(), "Unknown enum value (8) of kxenumtest::Steps");
    // Unsigned values print as the signed 32-bit number.
    const kxenumtest::FailureHelper failure(static_cast<kxenumtest::Failure>(0xFFFFFFF0u));
    EXPECT_EQ(failure.getText(), "Unknown enum value (-16) of kxenumtest::Failure");
    EXPECT_EQ(kxenumtest::__EnumTypeNameOf_Failure, "kxenumtest::Failure");
    EXPECT_EQ(kxenumtest::FailureHelper(kxenumtest::F_Count).getText(), "F_Count");
}

}  // namespace
