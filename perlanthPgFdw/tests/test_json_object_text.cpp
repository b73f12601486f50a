#include <gtest/gtest.h>

#include <random>
#include <string>

#include "kxJsonObjectText.h"

namespace {

TEST(CanonicalJsonObject, AcceptsOneObjectInCompactForm) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {R"({"match_all":{}})", R"({"match_all":{}})"},
        {" {\n \"term\" : { \"x\" : 1 } }\t", R"({"term":{"x":1}})"},
        // Numbers stay as written; strings are written anew: escapes only where JSON needs them.
        {R"({"a":[1,-2.5e+3,0,true,false,null,"s p\"\u00e9\/\t"],"b":{}})",
         "{\"a\":[1,-2.5e+3,0,true,false,null,\"s p\\\"\xC3\xA9/\\t\"],\"b\":{}}"},
        {"{\"k\":\"caf\xC3\xA9\"}", "{\"k\":\"caf\xC3\xA9\"}"},
    };
    for (const Case& c : cases) {
        std::string out;
        std::string error;
        EXPECT_TRUE(kx::json::CanonicalJsonObject(c.in, out, &error)) << c.in << ": " << error;
        EXPECT_EQ(out, c.out);
    }
}

TEST(CanonicalJsonObject, RefusesAnythingElse) {
    const char* const cases[] = {
        "",
        "   ",
        "[1]",
        "\"text\"",
        "12",
        R"({"match_all":{}},"size":10000)",
        R"({"match_all":{}}},"_source":true,"x":{)",
        R"({"a":1)",
        R"({"a":1,})",
        R"({"a" 1})",
        R"({a:1})",
        R"({"a":01})",
        R"({"a":1.})",
        R"({"a":tru})",
        R"({"a":"\x"})",
        "{\"a\":\"\xC3\"}",
        "{\"a\":\"line\nbreak\"}",
        R"({"a":"\ud800"})",
        R"({"a":"\udc00"})",
        "{\"a\":\"\xe2\x82",  // ends inside a sequence: nothing past the text is read
        "{\"\xf0",
        R"({"\ud83d\ude03\ude03":1})",
        R"({"a":1}{"b":2})",
    };
    for (const char* text : cases) {
        std::string out;
        std::string error;
        EXPECT_FALSE(kx::json::CanonicalJsonObject(text, out, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
    }
}

TEST(CanonicalJsonObject, RefusesAnEmbeddedNul) {
    std::string out, error;
    EXPECT_FALSE(kx::json::CanonicalJsonObject(std::string("{\"a\":1}\0{", 9), out, &error));
    EXPECT_EQ(error, "the text holds a NUL character");
}

TEST(CanonicalJsonObject, LimitsNesting) {
    std::string deep;
    for (int i = 0; i < 200; ++i) {
        deep += "{\"a\":";
    }
    deep += "1";
    for (int i = 0; i < 200; ++i) {
        deep += "}";
    }
    std::string out, error;
    EXPECT_FALSE(kx::json::CanonicalJsonObject(deep, out, &error));
    EXPECT_EQ(error, "the JSON object is nested too deeply");
    std::string deepArrays = "{\"a\":" + std::string(127, '[') + std::string(127, ']') + "}";
    EXPECT_TRUE(kx::json::CanonicalJsonObject(deepArrays, out, &error)) << error;
    deepArrays = "{\"a\":" + std::string(128, '[') + std::string(128, ']') + "}";
    EXPECT_FALSE(kx::json::CanonicalJsonObject(deepArrays, out, &error));
}

}  // namespace

namespace {

// Whatever is accepted is one object whose compact form is stable.
TEST(CanonicalJsonObject, MutatedTextsAreRefusedOrStable) {
    const std::string sample =
        R"({"bool":{"must":[{"term":{"a":"x\"y"}},{"range":{"n":{"gte":-1.5e3}}}],"boost":1}})";
    const char alphabet[] = "{}[]\":,\\ex1.-+ \x80";
    std::mt19937 random(11);
    int accepted = 0;
    for (int round = 0; round < 5000; ++round) {
        std::string text = sample;
        const size_t pos = random() % text.size();
        const char c = alphabet[random() % (sizeof(alphabet) - 1)];
        if (random() % 2 == 0) {
            text[pos] = c;
        } else {
            text.insert(text.begin() + static_cast<std::ptrdiff_t>(pos), c);
        }
        std::string out;
        if (!kx::json::CanonicalJsonObject(text, out, nullptr)) {
            continue;
        }
        ++accepted;
        std::string again;
        ASSERT_TRUE(kx::json::CanonicalJsonObject(out, again, nullptr)) << text;
        EXPECT_EQ(again, out);
        EXPECT_EQ(out.front(), '{');
        EXPECT_EQ(out.back(), '}');
    }
    EXPECT_GT(accepted, 0);
}

}  // namespace
