#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "kxSearchResultParser.h"
#include "pgFdwSearchResultParser.h"

namespace {

using kx::elasticsearch::SearchResultParserInterface;

struct Hit {
    std::string id, source, score, highlight, type;
    bool hasTs = false;
    int64_t ts = 0;
    bool operator==(const Hit& o) const {
        return id == o.id && source == o.source && score == o.score && highlight == o.highlight &&
               type == o.type && hasTs == o.hasTs && ts == o.ts;
    }
};

class RecordingParser : public SearchResultParserInterface {
public:
    void onNewDocument(const std::string& id, const std::string& source, const std::string& score,
                       const std::string& highlight, const std::string& type, const int64_t* ts) override {
        hits.push_back({id, source, score, highlight, type, ts != nullptr, ts != nullptr ? *ts : 0});
    }
    std::vector<Hit> hits;
};

struct Outcome {
    std::vector<Hit> hits;
    int64_t total = 0;
    bool exact = false;
    std::string scrollId;
    bool finished = false;
    std::string finishError;
    std::string deviceError;
};

// Feeds text in pieces of the given sizes (the last size repeats); stops at the first refusal.
Outcome feed(const std::string& text, const std::vector<size_t>& sizes) {
    RecordingParser parser;
    size_t pos = 0;
    size_t i = 0;
    while (pos < text.size()) {
        const size_t n = std::min(sizes[std::min(i, sizes.size() - 1)], text.size() - pos);
        ++i;
        if (parser.writeBytes(text.data() + pos, n) != n) {
            break;
        }
        pos += n;
    }
    Outcome out;
    out.hits = parser.hits;
    out.total = parser.getTotalHitCount(&out.exact);
    out.scrollId = parser.getScrollId();
    out.finished = parser.finish(&out.finishError);
    out.deviceError = parser.getDeviceErrorMsg();
    return out;
}

Outcome feedWhole(const std::string& text) { return feed(text, {text.size() == 0 ? 1 : text.size()}); }

const char* const kStandardAnswer =
    R"({"took":3,"timed_out":false,"hits":{"total":{"value": 2 ,"relation": "eq" },"max_score":1.5,"hits":[)"
    R"({"_index":"docs","_id":"a\u00e9\"x","_score":1.25,"_source":{"type":"t\u0031","title":"A, {b}","ts":1700000000,)"
    R"("nested":{"x":[1,{"y":"}"}]}},"highlight":{"title":["<em>A</em>"]}},)"
    R"({"_index":"docs","_id":"b","_score":null,"_source":{ "title" : "B\\" }})"
    R"(]}})";

const char* const kScrollAnswer =
    R"({"_scroll_id":"c2Nyb2xs+/==","took":1,"hits":{"total":{"value":10000,"relation":"gte"},"hits":[)"
    R"({"_id":"d1","_source":{"type":"t2"}}]}})";

TEST(SearchResultParser, ReadsHitsTotalAndScrollId) {
    const Outcome out = feedWhole(kStandardAnswer);
    ASSERT_TRUE(out.finished) << out.finishError;
    ASSERT_EQ(out.hits.size(), 2u);
    EXPECT_EQ(out.hits[0].id, "a\xC3\xA9\"x");
    EXPECT_EQ(out.hits[0].score, "1.25");
    EXPECT_EQ(out.hits[0].type, "t1");
    EXPECT_EQ(out.hits[0].source,
              R"({"type":"t\u0031","title":"A, {b}","ts":1700000000,"nested":{"x":[1,{"y":"}"}]}})");
    EXPECT_EQ(out.hits[0].highlight, R"({"title":["<em>A</em>"]})");
    EXPECT_TRUE(out.hits[0].hasTs);
    EXPECT_EQ(out.hits[0].ts, 1700000000);
    EXPECT_EQ(out.hits[1].id, "b");
    EXPECT_EQ(out.hits[1].score, "null");
    EXPECT_EQ(out.hits[1].source, R"({ "title" : "B\\" })");
    EXPECT_EQ(out.hits[1].highlight, "");
    EXPECT_EQ(out.hits[1].type, "");
    EXPECT_FALSE(out.hits[1].hasTs);
    EXPECT_EQ(out.total, 2);
    EXPECT_TRUE(out.exact);

    const Outcome scroll = feedWhole(kScrollAnswer);
    ASSERT_TRUE(scroll.finished) << scroll.finishError;
    EXPECT_EQ(scroll.scrollId, "c2Nyb2xs+/==");
    EXPECT_EQ(scroll.total, 10000);
    EXPECT_FALSE(scroll.exact);
    ASSERT_EQ(scroll.hits.size(), 1u);
    EXPECT_EQ(scroll.hits[0].score, "");
}

TEST(SearchResultParser, ChunkingDoesNotChangeTheResult) {
    for (const char* answer : {kStandardAnswer, kScrollAnswer}) {
        const Outcome whole = feedWhole(answer);
        const Outcome bytes = feed(answer, {1});
        EXPECT_EQ(bytes.hits, whole.hits);
        EXPECT_EQ(bytes.total, whole.total);
        EXPECT_EQ(bytes.scrollId, whole.scrollId);
        EXPECT_EQ(bytes.finished, whole.finished);
        std::mt19937 random(42);
        for (int round = 0; round < 50; ++round) {
            std::vector<size_t> sizes;
            for (int i = 0; i < 200; ++i) {
                sizes.push_back(1 + random() % 17);
            }
            const Outcome pieces = feed(answer, sizes);
            EXPECT_EQ(pieces.hits, whole.hits) << "round " << round;
            EXPECT_EQ(pieces.total, whole.total);
            EXPECT_EQ(pieces.exact, whole.exact);
            EXPECT_EQ(pieces.scrollId, whole.scrollId);
            EXPECT_TRUE(pieces.finished) << pieces.finishError;
        }
    }
}

TEST(SearchResultParser, EveryTruncationIsIncomplete) {
    const std::string answer = kStandardAnswer;
    for (size_t length = 0; length < answer.size(); ++length) {
        const Outcome out = feedWhole(answer.substr(0, length));
        EXPECT_FALSE(out.finished) << "length " << length;
    }
}

TEST(SearchResultParser, TrailingDataAfterTheAnswerIsRefused) {
    const std::string answer = kScrollAnswer;
    EXPECT_TRUE(feedWhole(answer + " \r\n").finished);
    for (const char* garbage : {"x", "}", "{}", ",{\"hits\":1}"}) {
        const Outcome out = feedWhole(answer + garbage);
        EXPECT_FALSE(out.finished) << garbage;
        EXPECT_EQ(out.deviceError, "unexpected data after the answer") << garbage;
    }
}

TEST(SearchResultParser, FinishDescribesAnAnswerCutInTheHits) {
    const Outcome out = feedWhole(R"({"hits":{"total":3,"hits":[)");
    EXPECT_FALSE(out.finished);
    EXPECT_EQ(out.finishError, "Finish error : { => 2, [ => 1, hittag => 2, nextis => 0, error => ");
    EXPECT_EQ(out.total, 3);
    EXPECT_TRUE(out.exact);
}

TEST(SearchResultParser, RefusedAnswers) {
    struct Case {
        const char* answer;
        const char* deviceError;
    };
    const Case cases[] = {
        {R"({"error":"index missing"})", "Receive an error msg index missing"},
        {R"({"error":{"root_cause":[{"type":"x"}],"type":"y"},"status":400})",
         "Receive an error msg root_cause"},
        {R"({"hits":{"total":5x,"hits":[]}})", "Fail to parse hits/total"},
        {R"({"hits":{"total":{"value":"many"},"hits":[]}})", "Fail to parse hits/total \"many\""},
        {R"({"hits":{"total":{"value":12abc},"hits":[]}})",
         "Fail to parse hits/total, not all bytes were consumed 12abc"},
        {R"({"hits":{"total":{"value":99999999999999999999},"hits":[]}})",
         "Fail to parse hits/total 99999999999999999999"},
        {R"({"hits":{"total":1,"total":2,"hits":[]}})", "unexpected hit count"},
        {R"({"hits":{"hits":[{"_id":"a","_source":{"ts":"12"}}]}})", "Fail to parse 'ts' \"12\""},
        {R"({"hits":{"hits":[{"_id":"a","_source":{"ts":12,"ts":13}}]}})", "Encounter two 'ts' entries"},
        {R"({"hits":{"hits":[{"_id":"a\ud800","_source":{}}]}})", "fail to parse json"},
        {R"({"hits":{"hits":[{"_id":{"a":1}},{"_id":"b"}]}})", "Unexpected internal state"},
        {"", "no answer object"},
    };
    for (const Case& c : cases) {
        const Outcome out = feedWhole(c.answer);
        EXPECT_FALSE(out.finished) << c.answer;
        if (c.answer[0] == '\0') {
            EXPECT_EQ(out.finishError,
                      "Finish error : { => 0, [ => 0, hittag => 0, nextis => 0, error => no answer object");
            continue;
        }
        EXPECT_EQ(out.deviceError, c.deviceError) << c.answer;
        const Outcome bytes = feed(c.answer, {1});
        EXPECT_EQ(bytes.deviceError, c.deviceError) << c.answer;
    }
}

TEST(SearchResultParser, DeviceBehaviour) {
    RecordingParser parser;
    char buffer[4];
    EXPECT_EQ(parser.readBytes(buffer, sizeof(buffer)), 0u);
    EXPECT_EQ(parser.getDeviceErrorMsg(), "read not implemented");
    EXPECT_TRUE(parser.atEnd());
    EXPECT_EQ(parser.writeBytes("{", 0), 0u);

    RecordingParser fresh;
    bool exact = true;
    EXPECT_EQ(fresh.getTotalHitCount(&exact), 0);
    EXPECT_FALSE(exact);
    const std::string first = kScrollAnswer;
    ASSERT_EQ(fresh.writeBytes(first.data(), first.size()), first.size());
    fresh.reset();
    EXPECT_EQ(fresh.getTotalHitCount(&exact), 0);
    EXPECT_EQ(fresh.getScrollId(), "c2Nyb2xs+/==");
    const std::string second = R"({"hits":{"total":0,"hits":[]}})";
    ASSERT_EQ(fresh.writeBytes(second.data(), second.size()), second.size());
    EXPECT_TRUE(fresh.finish(nullptr));
    EXPECT_EQ(fresh.getScrollId(), "c2Nyb2xs+/==");
}

TEST(ColumnResultParser, KeepsOnlyTheWantedColumnsInHitOrder) {
    const std::string answer = kStandardAnswer;
    tq::pgFdw::SearchResultParser idsOnly(10, false, false, false, false);
    ASSERT_EQ(idsOnly.writeBytes(answer.data(), answer.size()), answer.size());
    ASSERT_TRUE(idsOnly.finish(nullptr));
    EXPECT_EQ(idsOnly.getDocIdList().size(), 2u);
    EXPECT_TRUE(idsOnly.getDocContentList().empty());
    EXPECT_TRUE(idsOnly.getScoreList().empty());
    EXPECT_TRUE(idsOnly.getDocTypeList().empty());

    tq::pgFdw::SearchResultParser all(0, true, true, true, true);
    ASSERT_EQ(all.writeBytes(answer.data(), answer.size()), answer.size());
    const std::vector<std::string> scores{"1.25", "null"};
    const std::vector<std::string> types{"t1", ""};
    EXPECT_EQ(all.getScoreList(), scores);
    EXPECT_EQ(all.getDocTypeList(), types);
    EXPECT_EQ(all.getDocContentList().back(), R"({ "title" : "B\\" })");
    EXPECT_EQ(all.getHighlightList().front(), R"({"title":["<em>A</em>"]})");
}

}  // namespace

namespace {

// Mutations of valid answers (byte changes, insertions, deletions) must never crash the parser or
// make it report a complete answer that holds an unbalanced structure.
TEST(SearchResultParser, SurvivesMutatedAnswers) {
    const std::string samples[] = {kStandardAnswer, kScrollAnswer};
    const char alphabet[] = "{}[]\":,\\u0aZ \x80\xff";
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        std::string text = samples[round % 2];
        const int edits = 1 + static_cast<int>(random() % 4);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            const size_t pos = random() % text.size();
            const char c = alphabet[random() % (sizeof(alphabet) - 1)];
            switch (random() % 3) {
                case 0:
                    text[pos] = c;
                    break;
                case 1:
                    text.insert(text.begin() + static_cast<std::ptrdiff_t>(pos), c);
                    break;
                default:
                    text.erase(pos, 1);
                    break;
            }
        }
        const Outcome whole = feedWhole(text);
        const Outcome pieces = feed(text, {1 + random() % 9});
        EXPECT_EQ(pieces.finished, whole.finished) << text;
        EXPECT_EQ(pieces.hits, whole.hits) << text;
    }
}

}  // namespace
