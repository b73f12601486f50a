/*
 * Tests reading JSON into a variant and writing it back: types, key order, exact reals, bounds on
 * depth and file size, and what is refused. Broken texts must fail with a message, and unreadable
 * files with one that names the path. The file tests need a writable temporary folder and the
 * Linux proc file system.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "gravik/kxJson2Variant.h"
#include "kxSystem/testsupport/TempFolder.h"

using kx::kxVariant;
using kx::json::Json2Variant;

namespace {

TEST(Json2Variant, RoundTripKeepsTypesAndSortsKeys) {
    const std::string text =
        R"({"z":[1,-2,3.5,true,false,null,"t\u00e9\n"],"a":{"big":9223372036854775807,"huge":18446744073709551615}})";
    kxVariant value;
    std::string error;
    ASSERT_TRUE(Json2Variant::LoadFromString(text, value, error)) << error;
    ASSERT_TRUE(value.isMap());
    const kxVariant* big = value.toMap()->findPath("a/big");
    ASSERT_NE(big, nullptr);
    EXPECT_TRUE(big->isInteger());
    EXPECT_EQ(big->toInteger(), INT64_MAX);
    // 18446744073709551615 is 2^64 - 1, past the range of int64_t, so it is read as a real, while
    // INT64_MAX above stays an integer.
    EXPECT_TRUE(value.toMap()->findPath("a/huge")->isReal());
    const kxVariant::kxVariantListImpl* list = value.toMap()->at("z").toList();
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(list->size(), 7u);
    EXPECT_EQ((*list)[6].toString(), "t\xc3\xa9\n");
    EXPECT_TRUE((*list)[5].isNull());

    std::string out;
    ASSERT_TRUE(Json2Variant::Convert(value, out, false));
    // Keys come out sorted, a before z. The huge number was rounded to the double 2^64, and
    // 18446744073709553000.0 is a decimal text that reads back as that same double.
    EXPECT_EQ(
        out,
        R"({"a":{"big":9223372036854775807,"huge":18446744073709553000.0},"z":[1,-2,3.5,true,false,null,"t)"
        "\xc3\xa9"
        R"(\n"]})");
}

// What is read is written back to a text that reads as the same value.
TEST(Json2Variant, RealsReadBackExactly) {
    for (const char* text :
         {"[1.8446744073700739e54]", "[0.1]", "[2.2250738585072014e-308]", "[123456789.12345678]"}) {
        kxVariant value, again;
        std::string error, once, twice;
        ASSERT_TRUE(Json2Variant::LoadFromString(text, value, error)) << error;
        ASSERT_TRUE(Json2Variant::Convert(value, once, false));
        ASSERT_TRUE(Json2Variant::LoadFromString(once, again, error)) << error;
        ASSERT_TRUE(Json2Variant::Convert(again, twice, false));
        // The first writing may change the spelling of a number; from then on the text must stay
        // the same.
        EXPECT_EQ(once, twice) << text;
        // Compared without a tolerance, so a single lost bit fails the test.
        EXPECT_EQ(value.toList()->at(0).toReal(), again.toList()->at(0).toReal()) << text;
    }
}

TEST(Json2Variant, PrettyIndentsWithFourBlanks) {
    kxVariant::kxVariantMapImpl map;
    map["k"] = kxVariant("v");
    std::string out;
    ASSERT_TRUE(Json2Variant::Convert(map, out, true));
    EXPECT_EQ(out, "{\n    \"k\": \"v\"\n}");
}

TEST(Json2Variant, RefusesBrokenInputAtEveryTruncation) {
    const std::string text = R"({"a":[1,{"b":"c"}],"d":true})";
    // Stops one byte short of the full text, so each input is a proper prefix; length 0 is the
    // empty text.
    for (size_t length = 0; length < text.size(); ++length) {
        // Starts from 5 so that a value changed by a failed load shows.
        kxVariant value(5);
        std::string error;
        EXPECT_FALSE(Json2Variant::LoadFromString(text.substr(0, length), value, error)) << length;
        EXPECT_EQ(error.rfind("Fail to parse JSON at offset ", 0), 0u) << error;
        EXPECT_EQ(value.toInteger(), 5) << "value must stay untouched on failure";
    }
}

// Some inputs are given with a length because they hold a NUL: 8 takes in the NUL behind the 7
// bytes of the object, and 4 keeps the x after the NUL in the last one.
TEST(Json2Variant, RefusesTrailingGarbageEmbeddedNulAndBadUtf8) {
    // The last ones end inside a multi-byte sequence: the check must not read past the text.
    const std::string inputs[] = {
        R"({"a":1} x)", std::string("{\"a\":1}\0", 8), "\"\xff\"", "[1,]", "{'a':1}", "{\"X\xea",
        "\"\xf0\x9f",   std::string("\"\xe2\0x", 4)};
    for (const std::string& input : inputs) {
        kxVariant value;
        std::string error;
        EXPECT_FALSE(Json2Variant::LoadFromString(input, value, error)) << input;
        EXPECT_FALSE(error.empty());
    }
    {
        // A heap block of exactly the text and its terminator, so that a read past them is caught.
        const std::string cut = "{\"" + std::string(40, 'X') + "\xea";
        // Built anew from pointer and size, since the concatenated string may have spare capacity
        // that would hide a read past its end.
        const std::string exact(cut.data(), cut.size());
        kxVariant value;
        std::string error;
        EXPECT_FALSE(Json2Variant::LoadFromString(exact, value, error));
    }
    kxVariant value;
    std::string error;
    // Blanks and line ends around the value are allowed, unlike other trailing bytes.
    EXPECT_TRUE(Json2Variant::LoadFromString(" \n[1] \n", value, error)) << error;
}

TEST(Json2Variant, RefusesDeepNestingWithoutCrashing) {
    const std::string deep = std::string(1000000, '[') + std::string(1000000, ']');
    kxVariant value;
    std::string error;
    EXPECT_FALSE(Json2Variant::LoadFromString(deep, value, error));
    // Each bracket is one byte, so offset 512 is that of the 513th opening bracket; exactly 512
    // levels load, as the next check shows.
    EXPECT_EQ(error, "Fail to parse JSON at offset 512 : nesting deeper than 512 levels");
    const std::string limit = std::string(512, '[') + std::string(512, ']');
    EXPECT_TRUE(Json2Variant::LoadFromString(limit, value, error)) << error;
    // A lone escaped surrogate would give a text that is not UTF-8.
    EXPECT_FALSE(Json2Variant::LoadFromString("[\"\\udc00\"]", value, error));
    // A high surrogate followed by x instead of a low one, here in a key: keys are held to the
    // same rule as values.
    EXPECT_FALSE(Json2Variant::LoadFromString("{\"\\ud800x\":1}", value, error));
}

TEST(Json2Variant, WritingInvalidUtf8Fails) {
    // The variant holds the byte ff without complaint; the encoding is checked when it is written.
    kxVariant value(std::string("\xff"));
    std::string out = "keep";
    std::string error;
    EXPECT_FALSE(Json2Variant::Convert(value, out, false, &error));
    EXPECT_FALSE(error.empty());
}

// A path that gives no document is named with the reason, never taken for an empty document.
TEST(Json2Variant, FilesThatCannotBeReadAreNamed) {
    const kxtest::TempFolder tmp("json2variant");
    const std::string& folder = tmp.path();
    const std::string plain = folder + "/plain.json";
    const std::string missing = folder + "/missing/x.json";
    // The temporary stream closes the file at the end of the statement, so its two bytes are
    // written before the loads below.
    ASSERT_TRUE(static_cast<bool>(std::ofstream(plain) << "{}"));
    const struct {
        std::string path;
        std::string error;
    } cases[] = {
        {missing, "Fail to open file " + missing + ": No such file or directory"},
        {folder, "Fail to open file " + folder + ": Is a directory"},
        {plain + "/x.json", "Fail to open file " + plain + "/x.json: Not a directory"},
        // Opens, then every read fails.
        {"/proc/self/mem", "Fail to read file /proc/self/mem: Input/output error"},
    };
    for (const auto& c : cases) {
        kxVariant value;
        std::string error;
        EXPECT_FALSE(Json2Variant::LoadFromFile(c.path, value, error)) << c.path;
        EXPECT_EQ(error, c.error);
    }
    kxVariant value;
    std::string error;
    // The same file loads by its own path, so the refusal of plain.json/x.json came from the path
    // and not from the content.
    EXPECT_TRUE(Json2Variant::LoadFromFile(plain, value, error)) << error;
    EXPECT_TRUE(value.isMap());
}

// A bound refuses a larger file by its size, unread (a sparse file of 2 GiB), or once the reading
// passes it (a file of the proc file system tells the size 0); a file of exactly the bound loads.
TEST(Json2Variant, FilesOverTheBoundAreRefused) {
    const kxtest::TempFolder tmp("json2variantbound");
    const std::string sparse = tmp.path() + "/sparse.json", exact = tmp.path() + "/exact.json";
    {
        // The inner block closes the file before truncate() extends it.
        std::ofstream out(sparse);
        out << "{}";
    }
    // off_t(2) << 30 is 2147483648 bytes, a value that a 32-bit int cannot hold, hence the off_t.
    ASSERT_EQ(::truncate(sparse.c_str(), off_t(2) << 30), 0);
    ASSERT_TRUE(static_cast<bool>(std::ofstream(exact) << "{\"a\": 1}   "));
    // The exact file holds 8 bytes of object and 3 blanks, so a bound of 11 loads it and 10 does
    // not: trailing blanks count. A bound of 0 admits no bytes here; it does not switch the check
    // off.
    const struct {
        std::string path;
        uint64_t bound;
        bool loads;
    } cases[] = {
        {sparse, uint64_t(4) << 20, false}, {exact, 11, true}, {exact, 10, false}, {exact, 0, false},
        {"/proc/self/maps", 16, false},
    };
    for (const auto& c : cases) {
        kxVariant value;
        std::string error;
        EXPECT_EQ(Json2Variant::LoadFromFile(c.path, value, error, c.bound), c.loads)
            << c.path << " " << c.bound;
        if (c.loads) {
            EXPECT_EQ(value.toMap()->at("a").toInteger(), 1);
        } else {
            EXPECT_EQ(error, "File " + c.path + " is larger than " + std::to_string(c.bound) + " bytes");
        }
    }
}

}  // namespace
