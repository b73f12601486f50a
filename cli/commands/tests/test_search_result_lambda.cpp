#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cli/commands/SearchResultParserLambda.h"

namespace {

const std::string kAnswer =
    R"({"_scroll_id":"s\/1","hits":{"total":{"value":2,"relation":"eq"},"hits":[)"
    R"({"_id":"a\u00e9","_score":1.5,"_source":{"type":"t1","ts":42,"v":[1,{"w":"}"}]}},)"
    R"({"_id":"b","_score":null,"_source":{"type":"t2"}}]}})";

struct Hit {
    std::string id, source, score, type;
    bool hasTs;
    int64_t ts;
    bool operator==(const Hit& o) const {
        return id == o.id && source == o.source && score == o.score && type == o.type && hasTs == o.hasTs &&
               ts == o.ts;
    }
};

TEST(SearchResultParserLambda, EveryHitReachesTheCallableOnceWithTheParsersValues) {
    std::vector<Hit> hits;
    kx::elasticsearch::SearchResultParserLambda parser(
        [&hits](const std::string& id, const std::string& source, const std::string& score,
                const std::string&, const std::string& type, const int64_t* ts) {
            hits.push_back({id, source, score, type, ts != nullptr, ts != nullptr ? *ts : 0});
        });
    // Split anywhere: byte by byte.
    for (char c : kAnswer) ASSERT_EQ(parser.writeBytes(&c, 1), 1u);
    std::string error;
    ASSERT_TRUE(parser.finish(&error)) << error;
    const std::vector<Hit> expected = {
        {"a\xc3\xa9", R"({"type":"t1","ts":42,"v":[1,{"w":"}"}]})", "1.5", "t1", true, 42},
        {"b", R"({"type":"t2"})", "null", "t2", false, 0},
    };
    EXPECT_EQ(hits, expected);
    EXPECT_EQ(parser.getScrollId(), "s\\/1");
}

TEST(SearchResultParserLambda, AnEmptyCallableFailsAtTheFirstHit) {
    kx::elasticsearch::SearchResultParserLambda parser{
        kx::elasticsearch::SearchResultParserLambda::Callback()};
    const std::string empty = R"({"hits":{"hits":[]}})";
    EXPECT_EQ(parser.writeBytes(empty.data(), empty.size()), empty.size());
    parser.reset();
    EXPECT_THROW(parser.writeBytes(kAnswer.data(), kAnswer.size()), std::bad_function_call);
}

}  // namespace
