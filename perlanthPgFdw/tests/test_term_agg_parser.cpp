#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kxTermAggResultParser.h"

namespace {

struct Attribute {
    std::string name;
    int count;
    std::string values;
    bool operator==(const Attribute& o) const {
        return name == o.name && count == o.count && values == o.values;
    }
};

class RecordingAggParser : public kx::elasticsearch::TermAggResultParserInterface {
public:
    explicit RecordingAggParser(bool collectKeys) : TermAggResultParserInterface(collectKeys) {}
    void onAttributes(const std::string& name, int count, const std::string& values) override {
        attributes.push_back({name, count, values});
    }
    std::vector<Attribute> attributes;
};

const char* const kAnswer =
    R"({"took":1,"aggregations":{"rootagg":{"doc_count":7,"1":{"buckets":[{"key":"red","doc_count":3},)"
    R"({"doc_count":1,"key":"blue","x":0}]},"2":{"buckets":[{"key":5,"doc_count":2}]},"3":{"buckets":[]}}}})";

TEST(TermAggResultParser, CountsAndCollectsBucketKeys) {
    const std::string answer = kAnswer;
    for (size_t chunk : {answer.size(), size_t(1), size_t(7)}) {
        RecordingAggParser parser(true);
        for (size_t pos = 0; pos < answer.size(); pos += chunk) {
            ASSERT_TRUE(parser.addData(answer.data() + pos, std::min(chunk, answer.size() - pos)));
        }
        EXPECT_TRUE(parser.finish());
        const std::vector<Attribute> expected{{"1", 2, R"(["red","blue"])"}, {"2", 1, "[5]"}, {"3", 0, "[]"}};
        EXPECT_EQ(parser.attributes, expected) << "chunk " << chunk;
    }
    RecordingAggParser countsOnly(false);
    ASSERT_TRUE(countsOnly.addData(answer.data(), answer.size()));
    ASSERT_EQ(countsOnly.attributes.size(), 3u);
    EXPECT_EQ(countsOnly.attributes[0].count, 2);
    EXPECT_EQ(countsOnly.attributes[0].values, "[]");
}

TEST(TermAggResultParser, Failures) {
    const std::string error = R"({"error":"no such index"})";
    RecordingAggParser failed(true);
    EXPECT_FALSE(failed.addData(error.data(), error.size()));
    EXPECT_EQ(failed.getErrorMessage(), "no such index");
    EXPECT_FALSE(failed.finish());

    const std::string keyLast =
        R"({"aggregations":{"rootagg":{"1":{"buckets":[{"doc_count":1,"key":"x"}]}}}})";
    RecordingAggParser pending(true);
    EXPECT_FALSE(pending.addData(keyLast.data(), keyLast.size()));
    EXPECT_EQ(pending.getErrorMessage(), "Parsing error, fail to retrieve field value");
}

}  // namespace
