/*
 * Checks the access log analyser piece by piece: single lines through parseLine, whole files
 * through analyzeFiles, then statistics, durations, route matching and file names. The fixture
 * builds one analyser over the loaded route table and the compiled expressions, and the line tests
 * call it with hand-written log lines. The file tests write a log to a temporary folder, analyse
 * it as one range first and keep its report, request table and error rows as the reference. They
 * then analyse the same file again in smaller ranges and expect identical text. The remaining
 * tests use small tables of inputs with worked results and need no log file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

#include "base/kxIoDeviceByteContainer.h"
#include "cli/commands/CliLibrary.h"
#include "cli/diag/AccessLogAnalyzer.h"
#include "cli/diag/AccessLogFiles.h"
#include "cli/diag/AccessLogReport.h"
#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "kxSystem/testsupport/TempFolder.h"

using namespace tq;

namespace {

// The part after "prj_" is 32 hexadecimal digits, a form the {projectid} segment of the route
// table accepts for PUT.
const std::string kPrj = "prj_0123456789abcdef0123456789abcdef";

// An analyser over the tool's own route table, as the command builds it.
class AnalyzerFixture : public ::testing::Test {
protected:
    // GoogleTest runs this once for the whole suite, before the first SetUp, so the library is
    // initialised before a route table is loaded.
    static void SetUpTestSuite() { initializePerlanthCliLibrary(); }

    // The analyser takes its expressions by position, so the order of CompileExpressions is a
    // contract: 0 line, 1 status, 2 times, 3 split of the two byte directions, 4 one direction, 5
    // compression. A changed order would still compile and would send pieces to the wrong
    // expression. A failed assertion here keeps the test body from running.
    void SetUp() override {
        kx::kxVariant::kxVariantListImpl records;
        ASSERT_TRUE(loadApiReferences(routes, records));
        expressions = AccessLogAnalyzer::CompileExpressions();
        for (const auto& expression : expressions) {
            ASSERT_TRUE(expression->isValid()) << expression->getPattern();
        }
        // The analyser gets raw pointers only; the expressions stay owned by the fixture's vector,
        // which must not be changed while the analyser is in use.
        analyzer.mLineRegExp = expressions[0].get();
        analyzer.mApiReferences = &routes;
        // An early day, so that the January 2024 lines of the tests pass the date filter unless a
        // test raises it.
        analyzer.mDateMin = "1970-01-31";
        analyzer.mStatusRegExp = expressions[1].get();
        analyzer.mTimesRegExp = expressions[2].get();
        analyzer.mBytesSplitRegExp = expressions[3].get();
        analyzer.mBytesRegExp = expressions[4].get();
        analyzer.mCompressionRegExp = expressions[5].get();
    }

    // Returns what parseLine returns: true for a line that yields an entry, even one carrying an
    // error text, and false for a line left out. The match buffers and the segment list are the
    // fixture's and are reused from call to call, so a test also notices leftovers of the previous
    // line.
    bool parse(const std::string& line, AccessLogEntry& entry) {
        return analyzer.parseLine(line, entry, matches, compressionMatches, segments);
    }

    // Analyses path in ranges of rangeBytes on pool, its request table in folder out; errors gets
    // the error rows.
    void analyzeInRanges(const std::string& path, const std::string& out, int64_t rangeBytes,
                         kx::ConcurrentPool& pool, AccessLogAnalyzer::Result& result, std::string& errors) {
        // A failing ASSERT leaves only this function, not the test that called it. Callers
        // therefore check HasFatalFailure() before they read the output.
        ASSERT_TRUE(kx::kxDirUtils::MkpathUtf8(out));
        // The counter starts at 0 in each call, which is why callers open "stats_0_access_log.csv"
        // in the folder they passed. The analyser keeps pointers to this counter, the mutex and
        // the stream after the return, so a further run has to come through here, where they are
        // set again before analyzeFiles.
        int32_t counter = 0;
        kx::kxMutex mutex;
        kx::kxIoDeviceByteContainer<std::string> errorsDevice(errors);
        // Declared after the device it writes to, so it is destroyed before that device. The
        // caller reads the error text after both are gone.
        auto errorsCsv = std::make_unique<kx::kxCsvStream>(errorsDevice, ';', '"', "\r\n");
        analyzer.mOutputFolder = out;
        analyzer.mFileBaseName = "stats";
        analyzer.mRequestTableCounter = &counter;
        analyzer.mErrorsMutex = &mutex;
        analyzer.mErrorsCsv = errorsCsv.get();
        analyzer.mRangeBytes = rangeBytes;
        ASSERT_TRUE(analyzer.analyzeFiles({path}, result, pool, nullptr));
    }

    // The analyser points into the routes and the expressions. Members are destroyed in reverse
    // order, so with this order the analyser goes before what it points to.
    ApiReferenceNode routes;
    std::vector<std::unique_ptr<kx::kxRegExp>> expressions;
    AccessLogAnalyzer analyzer;
    kx::kxRegExpMatches matches;
    kx::kxRegExpMatches compressionMatches;
    std::vector<std::string> segments;
};

// The day goes in as written, without padding: "5" must come out of the parser as "2024-01-05".
// The info argument has to bring its own leading space, since nothing is put between it and the
// request.
std::string accessLine(const std::string& day, const std::string& request, const std::string& info) {
    return "INFO(access_http) PID 4242 TID 17 Fri Jan " + day + " 10:11:12+01 2024 srv1 => " + request + info;
}

// The query after "?" is not part of the endpoint; the route is found from the path alone.
const std::string kRequest = "GET (dir.example:443)/directory/api/manage/projects?x=1";
// The first 14 characters, through "[200]", are cut off with substr(14) by the "deep status piece"
// case below, so a change of the request id or the status here must keep that offset right.
const std::string kInfo =
    " (req42) [200] {cached}| 1s 250ms [3ms/0ms] | 100B (+200B) in 5ms -> 900B (+300B) in 10ms [gzip (450B "
    "50%)] | oauth2 apikey |tail";

// Traces one full line into its fields. "1s 250ms" gives 1 * 1000 + 250 = 1250, and the first
// value of "[3ms/0ms]" is the input validation time. The request side has no bracket, so it is
// "identity" with the ratio -1, which stands for no ratio. The response has 900 bytes sent as 450,
// hence 900 / 450 = 2.0. The flow types are the words before the last bar, so "tail" is not among
// them.
TEST_F(AnalyzerFixture, CompleteLineFillsEveryField) {
    AccessLogEntry entry;
    ASSERT_TRUE(parse(accessLine("5", kRequest, kInfo), entry));
    EXPECT_EQ(entry.error, "");
    EXPECT_EQ(entry.endpoint, "/directory/api/manage/projects");
    EXPECT_EQ(entry.method, "GET");
    EXPECT_EQ(entry.vhost, "dir.example:443");
    EXPECT_EQ(entry.date, "2024-01-05");
    EXPECT_EQ(entry.time, "10:11:12+01");
    EXPECT_EQ(entry.status, 200);
    EXPECT_EQ(entry.total_duration, 1250);
    EXPECT_EQ(entry.input_validation_duration, 3);
    EXPECT_EQ(entry.request_body_size, 100);
    EXPECT_EQ(entry.request_header_size, 200);
    EXPECT_EQ(entry.request_transfer_ms, 5);
    EXPECT_EQ(entry.request_encoding, "identity");
    EXPECT_DOUBLE_EQ(entry.request_compression_ratio, -1.0);
    EXPECT_EQ(entry.response_body_size, 900);
    EXPECT_EQ(entry.response_encoding, "gzip");
    EXPECT_TRUE(entry.response_compressed);
    EXPECT_EQ(entry.response_compressed_size, 450);
    EXPECT_DOUBLE_EQ(entry.response_compression_ratio, 2.0);
    EXPECT_EQ(entry.flowtypes, (std::set<std::string>{"apikey", "oauth2"}));
}

TEST_F(AnalyzerFixture, LinesThatAreNotAnalysed) {
    struct Case {
        std::string line;
        std::string dateMin;
    };
    // substr(18) removes "INFO(access_http) ", which is 18 characters long, so the second line
    // differs from a good one only by the lower case of its marker: the marker is case-sensitive.
    const Case cases[] = {
        {"WARNING something else", "1970-01-31"},
        {"info(access_http) " + accessLine("5", kRequest, kInfo).substr(18), "1970-01-31"},
        // Days compare as zero-padded ISO dates: the 5th is before the 10th.
        {accessLine("5", kRequest, kInfo), "2024-01-10"},
        {accessLine("5", kRequest, kInfo), "2024-01-06"},
    };
    for (const Case& c : cases) {
        analyzer.mDateMin = c.dateMin;
        AccessLogEntry entry;
        EXPECT_FALSE(parse(c.line, entry)) << c.line;
    }
    // The minimum day is inclusive: a line of the 5th passes a minimum of the 5th.
    analyzer.mDateMin = "2024-01-05";
    AccessLogEntry entry;
    EXPECT_TRUE(parse(accessLine("5", kRequest, kInfo), entry));
    analyzer.mDateMin = "2024-01-09";
    EXPECT_TRUE(parse(accessLine("10", kRequest, kInfo), entry));
}

// A line with the access marker that cannot be read is still returned as an entry, so parse gives
// true and the reason is in error. The endpoint is found before the info string is taken apart: a
// failure up to the route leaves "#unknown", a later one keeps the route already found.
TEST_F(AnalyzerFixture, FailuresNameThePieceThatWasNotRead) {
    struct Case {
        std::string line;
        std::string error;
        std::string endpoint;
    };
    // PUT is needed here, since the route table has no GET for a single project; the third case
    // below relies on exactly that.
    const std::string put = "PUT (h)/directory/api/manage/projects/" + kPrj;
    // Most texts end with the piece that was not read, blanks included, so the spaces in the
    // expected strings count. For "|   |" the flow type piece is three blanks, and the message
    // ends with four, its own and those three. A status needs three digits: "[099]" is read,
    // "[20]" is not. A missing bar at the end fails the info string as a whole, before its pieces
    // are looked at.
    const Case cases[] = {
        {"INFO(access_http) garbage", "Fail to match an access log line !! ", "#unknown"},
        {accessLine("5", "GET (h)/nowhere/at/all", kInfo), "Fail to match endpoint path to a known one ",
         "#unknown"},
        {accessLine("5", "GET (h)/directory/api/manage/projects/" + kPrj, kInfo),
         "Fail to match endpoint path to a known one ", "#unknown"},
        {accessLine("5", put, " (r) [200]| 1s [0ms/0ms] | 1B (+1B) in 1ms -> 1B (+1B) in 1ms | a"),
         "Unexpected info string ", "/directory/api/manage/projects/{projectid}"},
        {accessLine("5", put, " (r) [099]| 1s [0ms/0ms] | 1B (+1B) in 1ms -> 1B (+1B) in 1ms | a |"), "",
         "/directory/api/manage/projects/{projectid}"},
        {accessLine("5", put, " (r) [20]| 1s [0ms/0ms] | 1B (+1B) in 1ms -> 1B (+1B) in 1ms | a |"),
         "Fail to extract status from info string  (r) [20]", "/directory/api/manage/projects/{projectid}"},
        {accessLine("5", put, " (r) [200]| 1.5s [0ms/0ms] | 1B (+1B) in 1ms -> 1B (+1B) in 1ms | a |"),
         "Fail to extract status from time string  1.5s [0ms/0ms] ",
         "/directory/api/manage/projects/{projectid}"},
        {accessLine("5", put, " (r) [200]| 1s [0ms/0ms] | 1 (+1) in 1ms | a |"),
         "Fail to extract info from bytes string  1 (+1) in 1ms ",
         "/directory/api/manage/projects/{projectid}"},
        {accessLine("5", put, " (r) [200]| 1s [0ms/0ms] | 1B in 1ms -> 1B (+1B) in 1ms | a |"),
         "Fail to split bytes details 1B in 1ms", "/directory/api/manage/projects/{projectid}"},
        {accessLine("5", put, " (r) [200]| 1s [0ms/0ms] | 1B (+1B) in 5x -> 1B (+1B) in 1ms | a |"),
         "Fail to extract transfert duration from time string  1B (+1B) in 5x -> 1B (+1B) in 1ms ",
         "/directory/api/manage/projects/{projectid}"},
        {accessLine("5", put, " (r) [200]| 1s [0ms/0ms] | 1B (+1B) in 1ms -> 1B (+1B) in 1ms |   |"),
         "Fail to extract flow types    ", "/directory/api/manage/projects/{projectid}"},
    };
    for (const Case& c : cases) {
        AccessLogEntry entry;
        ASSERT_TRUE(parse(c.line, entry)) << c.line;
        EXPECT_EQ(entry.error, c.error) << c.line;
        EXPECT_EQ(entry.endpoint, c.endpoint) << c.line;
    }
}

// A leading zero does not make a number octal: "010B" is 10, not 8, and "08B" is readable at all.
// The bracket may hold an encoding alone or an encoding with its compressed size.
TEST_F(AnalyzerFixture, NumbersAreDecimalAndCompressionBracketsVary) {
    const std::string put = "PUT (h)/directory/api/manage/projects/" + kPrj;
    struct Case {
        std::string bytes;
        int64_t body;
        std::string encoding;
        bool compressed;
        int64_t compressedSize;
        double ratio;
    };
    // The ratio is body size over compressed size, 200 / 50 = 4.0. With "[gzip]" alone there is no
    // size, so the entry counts as compressed but keeps size 0 and ratio -1. With "identity" the
    // size 10 is kept, yet the entry is not compressed and has no ratio.
    const Case cases[] = {
        {"010B (+08B) in 1ms", 10, "identity", false, 0, -1.0},
        {"200B (+0B) in 1ms [br (50B 25%)]", 200, "br", true, 50, 4.0},
        {"200B (+0B) in 1ms [gzip]", 200, "gzip", true, 0, -1.0},
        {"200B (+0B) in 1ms [identity (10B 100%)]", 200, "identity", false, 10, -1.0},
    };
    for (const Case& c : cases) {
        AccessLogEntry entry;
        ASSERT_TRUE(
            parse(accessLine("5", put, " (r) [010]| 1s [0ms/0ms] | " + c.bytes + " -> 1B (+1B) in 1ms | a |"),
                  entry));
        EXPECT_EQ(entry.error, "") << c.bytes;
        // The status "[010]" is decimal too.
        EXPECT_EQ(entry.status, 10);
        EXPECT_EQ(entry.request_body_size, c.body) << c.bytes;
        EXPECT_EQ(entry.request_encoding, c.encoding) << c.bytes;
        EXPECT_EQ(entry.request_compressed, c.compressed) << c.bytes;
        EXPECT_EQ(entry.request_compressed_size, c.compressedSize) << c.bytes;
        EXPECT_DOUBLE_EQ(entry.request_compression_ratio, c.ratio) << c.bytes;
    }
}

std::string repeat(const std::string& unit, size_t count) {
    std::string text;
    for (size_t i = 0; i < count; ++i) text += unit;
    return text;
}

// These two are complete texts, trailing blank included: unlike the error messages above, a skip
// reason does not repeat the piece concerned, and the tests compare it whole.
const std::string kNotUtf8 = "Skip access log line not in UTF-8 ";
const std::string kTooCostly = "Skip access log line too costly to match ";
const std::string kPut = "PUT (h)/directory/api/manage/projects/" + kPrj;

// Lines whose matching backtracks, one per expression that backtracks; unbounded, each costs
// milliseconds to seconds.
std::vector<std::string> craftedLines() {
    // The order of the lines returned is used by index below: 0 line expression, 1 status, 2
    // times, 3 bytes. Each repeats a fragment many times and then breaks the match close to the
    // end, for instance 24 times " {a}" followed by "x" where a bar should come.
    const std::string tail = "| 1B (+1B) in 1ms -> 1B (+1B) in 1ms | a |";
    return {
        "INFO(access_http) PID 1 Fri Jan 5 10:11:12 2024" + repeat(" => A (x) /", 300),
        accessLine("5", kPut, " (r) [200]" + repeat(" {a}", 24) + "x| 1s [0ms/0ms] " + tail),
        accessLine("5", kPut, " (r) [200]| " + repeat("[/", 100) + "]x " + tail),
        accessLine(
            "5", kPut,
            " (r) [200]| 1s [0ms/0ms] | 1B (+1B) in " + repeat(" [", 300) + "x -> 1B (+1B) in 1ms | a |"),
    };
}

// A line that is not UTF-8, or whose matching goes over the expressions' work budget, is skipped as
// bad: parseLine says why. Percent-encoded bytes are no encoding fault; non-access lines leave no trace.
TEST_F(AnalyzerFixture, BadLinesAreSkippedWithTheirReason) {
    // analysed is the expected return value of parse, and skipped the reason it must leave in the
    // entry. endpoint is compared for analysed lines only.
    struct Case {
        const char* name;
        std::string line;
        bool analysed;
        std::string skipped;
        std::string endpoint;
    };
    const std::vector<std::string> crafted = craftedLines();
    // The byte cases cover different faults of UTF-8: ff and fe never occur in it, c0 af is a
    // two-byte form of "/", c3 announces a second byte that does not follow, and ed a0 80 would be
    // the surrogate U+D800. "%FF" is three ASCII characters and passes. The last two lines are
    // long but match: a vhost of 1,048,576 bytes and 20,000 groups " {a}". They show that the work
    // budget grows with the line, so length alone does not get a line skipped.
    const Case cases[] = {
        {"ff fe in the query", accessLine("5", "GET (h)/directory/api/manage/projects?q=\xff\xfe", kInfo),
         false, kNotUtf8, ""},
        {"ff in the vhost", accessLine("5", "GET (dir\xff:443)/directory/api/manage/projects", kInfo), false,
         kNotUtf8, ""},
        {"ff fe in a flow type",
         accessLine("5", kRequest,
                    " (r) [200]| 1s [0ms/0ms] | 1B (+1B) in 1ms -> 1B (+1B) in 1ms | a\xff\xfe |"),
         false, kNotUtf8, ""},
        {"overlong slash", accessLine("5", kRequest, kInfo + "\xc0\xaf"), false, kNotUtf8, ""},
        {"cut sequence", accessLine("5", kRequest, kInfo + "\xc3"), false, kNotUtf8, ""},
        {"surrogate", accessLine("5", kRequest, kInfo + "\xed\xa0\x80"), false, kNotUtf8, ""},
        {"garbage after the marker", "INFO(access_http) \xff", false, kNotUtf8, ""},
        {"line expression", crafted[0], false, kTooCostly, ""},
        {"status expression", crafted[1], false, kTooCostly, ""},
        {"times expression", crafted[2], false, kTooCostly, ""},
        {"bytes expression", crafted[3], false, kTooCostly, ""},
        {"not an access line", "DEBUG \xff\xfe", false, "", ""},
        {"accented vhost", accessLine("5", "GET (d\xc3\xa9:443)/directory/api/manage/projects", kInfo), true,
         "", "/directory/api/manage/projects"},
        {"percent-encoded byte", accessLine("5", "GET (h)/docindexer/api/_doc/x%FFy", kInfo), true, "",
         "/docindexer/api/_doc/{docid}"},
        {"one megabyte vhost",
         accessLine("5", "GET (" + repeat("h", 1 << 20) + ")/directory/api/manage/projects", kInfo), true, "",
         "/directory/api/manage/projects"},
        {"deep status piece",
         accessLine("5", kRequest, " (r) [200]" + repeat(" {a}", 20000) + kInfo.substr(14)), true, "",
         "/directory/api/manage/projects"},
    };
    AccessLogEntry entry;  // reused, as the file loop does
    for (const Case& c : cases) {
        EXPECT_EQ(parse(c.line, entry), c.analysed) << c.name;
        // Compared for analysed lines as well. As the entry is shared, the DEBUG line, which comes
        // right after a line too costly to match, passes only if parseLine clears the former
        // reason.
        EXPECT_EQ(entry.skipped, c.skipped) << c.name;
        if (c.analysed) {
            EXPECT_EQ(entry.error, "") << c.name;
            EXPECT_EQ(entry.endpoint, c.endpoint) << c.name;
            EXPECT_EQ(entry.status, 200) << c.name;
        }
    }
}

// Unbounded, these lines took about 22 ms each (11 s for 500). Bounded, their matching stops within
// a budget linear in their length; the bound below is generous for slow and sanitized builds.
TEST_F(AnalyzerFixture, BacktrackingLinesAreCutShort) {
    const std::vector<std::string> crafted = craftedLines();
    AccessLogEntry entry;
    size_t skipped = 0;
    // A monotonic clock, so that a change of the system time during the loop cannot distort the
    // result.
    const auto begin = std::chrono::steady_clock::now();
    // Cycles through the four crafted lines, 125 times each. Only lines skipped for their cost are
    // counted, so a line rejected for another reason fails the test instead of making it look
    // fast.
    for (int i = 0; i < 500; ++i) {
        if (!parse(crafted[i % crafted.size()], entry) && entry.skipped == kTooCostly) ++skipped;
    }
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    EXPECT_EQ(skipped, 500u);
    EXPECT_LT(elapsed, std::chrono::seconds(3));
}

// The report document of a result as JSON text, built on the pool when one is given.
std::string reportText(AccessLogAnalyzer::Result& result, kx::ConcurrentPool* pool = nullptr) {
    // The overloads with and without a pool must produce the same document; the range test
    // compares their texts. The result is passed as non-const and is reported twice there, so
    // building a report must leave it fit for building the same one again.
    kx::kxVariant::kxVariantMapImpl document;
    bool anyError = false;
    if (pool != nullptr) {
        buildAccessLogReport(result, document, anyError, *pool);
    } else {
        buildAccessLogReport(result, document, anyError);
    }
    std::string text;
    kx::json::Json2Variant::Convert(document, text, false);
    return text;
}

// Binary mode keeps "\r\n" as it is on every platform, which the row search below needs. A file
// that cannot be opened reads as an empty text.
std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The three texts of the whole file (ranges of kWholeFile bytes) become the reference; those of
// other range sizes must equal it.
constexpr int64_t kWholeFile = int64_t(1) << 40;
// The run with kWholeFile (2 to the power 40 bytes, far beyond these logs) has to come first,
// because the other runs are compared with what it stored. The index in the failure message tells
// the text: 0 report, 1 request table, 2 error rows.
void keepOrCompare(int64_t rangeBytes, const std::string (&texts)[3], std::string (&reference)[3]) {
    for (int k = 0; k < 3; ++k) {
        if (rangeBytes == kWholeFile) {
            reference[k] = texts[k];
        } else {
            EXPECT_EQ(texts[k], reference[k]) << k;
        }
    }
}

// Files cut into ranges of any size, down to one byte, are read as a whole: every line once, in
// order, whatever range its bytes fall in (first-line mark, "\r\n", empty lines, a last line without
// its end, a line longer than a read block).
TEST_F(AnalyzerFixture, RangesCutAtLineEndsReadEveryLineOnce) {
    const kxtest::TempFolder tmp("accesslogranges");
    const std::string& folder = tmp.path();
    kx::ConcurrentPool pool(3);
    struct Case {
        const char* name;
        size_t longLine;  // bytes of the long line of another logger
        std::vector<int64_t> rangeSizes;
    };
    // The long line has 3 * 2^19 = 1,572,864 bytes. With ranges of 4096 bytes, hundreds of ranges
    // in a row lie entirely inside it and contain no start of a line; with 1 MiB it still reaches
    // over a range border. In the first case a range of one byte cuts at every possible position.
    const Case cases[] = {{"short lines", 30, {1, 2, 7, 64, 333}},
                          {"a line beyond a read block", size_t(3) << 19, {4096, int64_t(1) << 20}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The UTF-8 byte order mark. The first request follows it directly, so the mark must be
        // stepped over for that line to be recognised.
        std::string log = "\xEF\xBB\xBF";
        std::vector<std::string> times;  // of the requests, in line order
        for (int i = 0; i < 40; ++i) {
            // The seconds run from 10 to 49 and differ from line to line, so a lost, doubled or
            // misplaced line shows up in the list of dates.
            const std::string time = "10:11:" + std::to_string(10 + i) + "+01";
            // Empty lines come before requests 4, 13, 22 and 31, and lines of another logger
            // before 6, 17, 28 and 39, the long one at 17. None of them may produce a row, so they
            // are not entered in times.
            if (i % 9 == 4) log += "\n";
            if (i % 11 == 6) log += "DEBUG " + std::string(i == 17 ? c.longLine : size_t(i), 'x') + "\n";
            // The vhost grows by three bytes per line, starting from an empty one, so the line
            // ends fall at varying offsets within the ranges. Every fifth line, from i = 2 on,
            // ends with "\r\n" instead of "\n".
            log += "INFO(access_http) PID 1 Fri Jan 5 " + time + " 2024 s => GET (" +
                   std::string(size_t(i * 3), 'h') +
                   ")/directory/api/manage/projects (r) [200]| 1s [0ms/0ms] | "
                   "1B (+1B) in 1ms -> " +
                   std::to_string(i) + "B (+1B) in 1ms | app.admin |t" + (i % 5 == 2 ? "\r\n" : "\n");
            times.push_back("2024-01-05T" + time);
        }
        // The last line has no line end and asks for a route that is not in the table. It must
        // still get a row in the request table, hence its entry in times, and it also supplies the
        // error row checked below.
        log +=
            "INFO(access_http) PID 1 Fri Jan 5 10:12:00+01 2024 s => GET (d)/directory/api/nosuch (r) "
            "[200]| 1s [0ms/0ms] | 1B (+1B) in 1ms -> 1B (+1B) in 1ms | app.admin |t";
        times.push_back("2024-01-05T10:12:00+01");
        const std::string path = std::string(folder) + "/access.log";
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // written out and closed before it is analysed.
        std::ofstream(path, std::ios::binary) << log;

        std::string reference[3];  // report, request table, error rows of the file read as one range
        // The whole file goes first because keepOrCompare takes its reference from that run.
        std::vector<int64_t> sizes = {kWholeFile};
        sizes.insert(sizes.end(), c.rangeSizes.begin(), c.rangeSizes.end());
        for (const int64_t rangeBytes : sizes) {
            SCOPED_TRACE(rangeBytes);
            // A folder per range size, since the table has the same name in each run.
            const std::string out = std::string(folder) + "/out" + std::to_string(rangeBytes);
            std::string errors;
            AccessLogAnalyzer::Result result;
            analyzeInRanges(path, out, rangeBytes, pool, result, errors);
            if (HasFatalFailure()) return;
            const std::string table = fileText(out + "/stats_0_access_log.csv");
            // Rows in line order: their date cells are the lines' times.
            std::vector<std::string> dates;
            // Starts at the end of the header row and steps from one "\r\n" to the next; it relies
            // on the last row ending with one too. The date is the last quoted cell, found
            // backwards from the row's end. With the opening ;" at 10 and the row's end at 35, the
            // text starts at 12 and has 35 - 10 - 3 = 22 characters, the length of
            // "2024-01-05T10:11:10+01"; the 3 stands for the separator and the two quotes.
            for (size_t row = table.find("\r\n"); row + 2 < table.size(); row = table.find("\r\n", row + 2)) {
                const size_t end = table.find("\r\n", row + 2);
                const size_t open = table.rfind(";\"", end);
                dates.push_back(table.substr(open + 2, end - open - 3));
            }
            EXPECT_EQ(dates, times);
            // Only the last line of the log has an unknown route, so the error rows must begin
            // with this message, at position 0.
            EXPECT_EQ(errors.find("\"Fail to match endpoint path to a known one \";"), 0u) << errors;
            const std::string texts[3] = {reportText(result), table, errors};
            // Building the report on the pool must not change its text, whatever order the workers
            // finish in.
            EXPECT_EQ(reportText(result, &pool), texts[0]);
            keepOrCompare(rangeBytes, texts, reference);
        }
    }
}

// A worker's records are reset, not rebuilt, from one range to the next: ranges whose keys come and
// go (routes, methods, flow types, compression, statuses, dates, error rows) give the report, the
// request table and the error rows of the file read as one range.
TEST_F(AnalyzerFixture, RangesOfChangingKeysGiveTheOneRangeOutput) {
    const kxtest::TempFolder tmp("accesslogkeys");
    const std::string& folder = tmp.path();
    kx::ConcurrentPool pool(2);
    // Sizes, ratios and speeds are exact in binary (ratios 2 or 4, transfer times of 1 to 8 ms), so
    // that their sums do not depend on how the lines are cut into ranges.
    const char* const kinds[4] = {
        "GET (h)/directory/api/manage/projects (r) [200]| 1s [2ms/0ms] | 1B (+1B) in 1ms -> %dB (+1B) in "
        "%dms [gzip (%dB 50%%)] | app.admin |t",
        "POST (h)/directory/api/backend/registersuperadmin (r) [404]| 2ms [1ms/1ms] | %dB (+9B) in 0ms -> "
        "1B (+1B) in %dms | back.perlanth |t",
        "GET (v)/directory/api/manage/projects?page=2 (r) [304]| 5ms [0ms/0ms] | 1B (+1B) in 2ms -> %dB "
        "(+2B) in %dms [br (%dB 40%%)] | app.admin app.user |t",
        "GET (h)/directory/api/nosuch/%d (r) [500]| 1s [0ms/0ms] | 1B (+1B) in 1ms -> 1B (+1B) in %dms "
        "| app.admin |t"};
    std::string log;
    uint64_t projectRequests = 0;  // kinds 0 and 2
    for (int i = 0; i < 120; ++i) {
        // Runs of one kind, of changing lengths, so that short ranges see few of the keys.
        const int kind = (i / 7 + i / 23) % 4;
        // Kinds 0 and 2 are both GET on the projects route, as the query of kind 2 does not count,
        // so they end up under one endpoint key and are counted together.
        projectRequests += kind % 2 == 0 ? 1 : 0;
        // Gives multiples of 4 from 4 to 68, so that halving or quartering below leaves no
        // remainder. For i = 3, 15 % 17 = 15 and bytes is 4 * 16 = 64.
        const int bytes = 4 * (1 + i * 5 % 17);
        char request[256];
        // The same three numbers go to each format: size, transfer time and compressed size. Kinds
        // 1 and 3 use only the first two, and printf formatting ignores surplus arguments. For i =
        // 3 they are 64, 8 and 64 >> 2 = 16, a ratio of 4. A new format must take its values in
        // this order and as int.
        std::snprintf(request, sizeof request, kinds[kind], bytes, 1 << (i % 4), bytes >> (1 + i % 2));
        // The day changes after 40 lines, from 1 to 3, so that short ranges also see different
        // dates.
        log += "INFO(access_http) PID 1 Fri Jan " + std::to_string(1 + i / 40) +
               " 10:11:" + std::to_string(10 + i % 50) + "+01 2024 s => " + request + "\n";
    }
    const std::string path = std::string(folder) + "/access.log";
    std::ofstream(path, std::ios::binary) << log;
    std::string reference[3];
    // The casts give the items one common type, which a braced list in a range-based for needs.
    // The whole file stands first for keepOrCompare.
    for (const int64_t rangeBytes : {kWholeFile, int64_t(150), int64_t(700), int64_t(3000)}) {
        SCOPED_TRACE(rangeBytes);
        const std::string out = std::string(folder) + "/out" + std::to_string(rangeBytes);
        std::string errors;
        AccessLogAnalyzer::Result result;
        analyzeInRanges(path, out, rangeBytes, pool, result, errors);
        if (HasFatalFailure()) return;
        ASSERT_EQ(result.endpointsperflowtype.size(), 4u);
        // Endpoints are keyed by route name and method, "<route> [GET]". Their count must equal
        // the requests written above, however the ranges divided them.
        EXPECT_EQ(result.endpoints.at("/directory/api/manage/projects [GET]").request_body_size.getCount(),
                  projectRequests);
        const std::string texts[3] = {reportText(result), fileText(out + "/stats_0_access_log.csv"), errors};
        keepOrCompare(rangeBytes, texts, reference);
    }
}

// Header plus body is twice the largest 64-bit value, so the speed has to be computed in floating
// point: 2 * kMax bytes in 1000 ms are 2 * kMax bytes per second. The body sum after two records
// would overflow as well and stays at kMax instead.
TEST(AccessLogStatistics, HugeSizesStayInRange) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    AccessLogEntry entry;
    entry.request_header_size = kMax;
    entry.request_body_size = kMax;
    entry.request_transfer_ms = 1000;
    AccessLogAnalyzer::EndpointStatistics stats;
    stats.record(entry);
    stats.record(entry);
    EXPECT_DOUBLE_EQ(stats.request_header_and_body_transfer_speed_B_per_sec.getMax(),
                     2.0 * static_cast<double>(kMax));
    EXPECT_EQ(stats.request_body_size.getSum(), kMax);
}

// The merged range runs from the smaller start to the larger end. A record without dates takes
// over the other's range, and merging such a record changes nothing, so the missing date must not
// be taken for the smallest one.
TEST(AccessLogStatistics, MergeFoldsTheDateRanges) {
    struct Case {
        std::string from, to, otherFrom, otherTo, expectedFrom, expectedTo;
    };
    const Case cases[] = {
        {"2024-01-05", "2024-01-09", "2024-01-03", "2024-01-07", "2024-01-03", "2024-01-09"},
        {"2024-01-05", "2024-01-09", "2024-01-06", "2024-02-01", "2024-01-05", "2024-02-01"},
        {"", "", "2024-01-03", "2024-01-07", "2024-01-03", "2024-01-07"},
        {"2024-01-05", "2024-01-09", "", "", "2024-01-05", "2024-01-09"},
        // Days as the lines write them: "2024-01-5" sorts after "2024-01-10".
        {"2024-01-10", "2024-01-10", "2024-01-5", "2024-01-5", "2024-01-10", "2024-01-5"},
    };
    for (const Case& c : cases) {
        AccessLogAnalyzer::EndpointStatistics stats, other;
        stats.date_from = c.from;
        stats.date_to = c.to;
        other.date_from = c.otherFrom;
        other.date_to = c.otherTo;
        stats.merge(other);
        EXPECT_EQ(stats.date_from, c.expectedFrom) << c.from << " " << c.otherFrom;
        EXPECT_EQ(stats.date_to, c.expectedTo) << c.to << " " << c.otherTo;
    }
}

// Rounding comes before the choice of notation: 999.5 becomes 1000, which needs a fourth digit, so
// the cell reads "1e+03". Trailing zeros are dropped, as in "2".
TEST(AccessLogStatistics, RealCellsHaveThreeSignificantDigits) {
    const std::pair<double, const char*> cases[] = {{-1.0, "-1"},
                                                    {2.0, "2"},
                                                    {0.5, "0.5"},
                                                    {1234.5, "1.23e+03"},
                                                    {999.5, "1e+03"},
                                                    {1e-5, "1e-05"},
                                                    {0.0001234, "0.000123"},
                                                    {2.0 / 3.0, "0.667"}};
    for (const auto& c : cases) EXPECT_EQ(AccessLogAnalyzer::FormatReal(c.first), c.second) << c.first;
}

// Parts are number and unit without a blank between them, added up: 3,600,000 + 120,000 + 3,000 +
// 4 = 3,723,004. A unit without a number counts as 0. A bad part makes the result false, but the
// parts after it are still added, so "5x 3ms" leaves 3. At the upper bound, 106751991167 days are
// 25,975,807 ms short of the largest value, so one day more is held at that value.
TEST(AccessLogDuration, HumanizedDurations) {
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    struct Case {
        std::string text;
        bool ok;
        int64_t ms;
    };
    const Case cases[] = {{"1h 2m 3s 4ms", true, 3723004},
                          {"250ms ", true, 250},
                          {"", true, 0},
                          {"ms", true, 0},
                          {"2d", true, 172800000},
                          {"010s", true, 10000},
                          {"1.5s", false, 0},
                          {"5 ms", false, 0},
                          {"5x 3ms", false, 3},
                          // Sums beyond the 64-bit range stay at the bound.
                          {"106751991167d", true, 9223372036828800000},
                          {"106751991168d", true, kMax},
                          {"200000000000d", true, kMax},
                          {"-200000000000d", true, kMin},
                          {"99999999999999999999ms", true, kMax},
                          {"9223372036854775807ms 1ms", true, kMax},
                          {"-9223372036854775807ms -2ms", true, kMin}};
    for (const Case& c : cases) {
        // A start value that no case expects, so the test notices if the output is left unset, on
        // failure too.
        int64_t ms = -7;
        EXPECT_EQ(parseHumanizedDuration(c.text, ms), c.ok) << c.text;
        EXPECT_EQ(ms, c.ms) << c.text;
    }
}

// A small tree: one route with patterns, one prefix route, and two routes that overlap.
class RouteTreeFixture : public ::testing::Test {
protected:
    // Leading segments are compared literally, and the patterns apply to the segments after them,
    // one each. "/x/{a}" and "/x/{b}/deep" share the prefix "x".
    void SetUp() override {
        add("/directory/api/backend/proxy/{proxyid}/goingoffline", {"directory", "api", "backend", "proxy"},
            {"-?[0-9]+", "^goingoffline$"}, {"PUT"}, false);
        add("/directory/static/{*}", {"directory", "static"}, {}, {"GET"}, true);
        add("/x/{a}", {"x"}, {"[a-z]+"}, {"GET"}, false);
        add("/x/{b}/deep", {"x"}, {"[a-m]+"}, {"GET"}, false);
    }

    // The last argument lets a route accept further segments after its own, including none, as
    // "/directory/static/{*}" does. Each method is entered with an empty list as its value.
    void add(const std::string& name, std::vector<std::string> leading, std::vector<std::string> patterns,
             std::vector<std::string> methods, bool extra) {
        kx::kxVariant::kxVariantListImpl leadingList, patternList;
        for (auto& s : leading) leadingList.emplace_back(s);
        for (auto& s : patterns) patternList.emplace_back(s);
        kx::kxVariant::kxVariantMapImpl methodMap;
        for (auto& m : methods) methodMap[m] = kx::kxVariant(kx::kxVariant::kxVariantListImpl());
        addApiReference(root, 0, name, methodMap, leadingList, patternList, extra);
    }

    std::string match(const std::string& method, const std::vector<std::string>& segments, bool& ok) {
        // Stays null when no route fits, which match reports as "(none)". The text "/path" given
        // below plays no part in the matching; it is only what the log message shows.
        const std::string* name = nullptr;
        kx::kxRegExpMatches matches;
        ok = matchApiReference(root, 0, method, segments, "/path", name, matches);
        return name != nullptr ? *name : "(none)";
    }

    ApiReferenceNode root;
};

TEST_F(RouteTreeFixture, MatchesWholeSegmentsAndMethods) {
    struct Case {
        std::string method;
        std::vector<std::string> segments;
        std::string expected;
    };
    // "12a" is refused although its beginning fits "-?[0-9]+": a pattern must cover the whole
    // segment even without anchors. OPTIONS finds a route registered for PUT only, while GET does
    // not. A surplus segment, a different case or an unknown first segment gives no match, and
    // that is still a success: ok is false only for ambiguity.
    const Case cases[] = {
        {"PUT",
         {"directory", "api", "backend", "proxy", "12", "goingoffline"},
         "/directory/api/backend/proxy/{proxyid}/goingoffline"},
        {"OPTIONS",
         {"directory", "api", "backend", "proxy", "12", "goingoffline"},
         "/directory/api/backend/proxy/{proxyid}/goingoffline"},
        {"PUT", {"directory", "api", "backend", "proxy", "12a", "goingoffline"}, "(none)"},
        {"GET", {"directory", "api", "backend", "proxy", "12", "goingoffline"}, "(none)"},
        {"PUT", {"directory", "api", "backend", "proxy", "12", "goingoffline", "more"}, "(none)"},
        {"GET", {"directory", "static", "js", "app.js"}, "/directory/static/{*}"},
        {"GET", {"directory", "static"}, "/directory/static/{*}"},
        {"GET", {"Directory", "static", "x"}, "(none)"},
        {"GET", {"elsewhere"}, "(none)"},
    };
    for (const Case& c : cases) {
        bool ok = false;
        EXPECT_EQ(match(c.method, c.segments, ok), c.expected);
        EXPECT_TRUE(ok);
    }
}

TEST_F(RouteTreeFixture, AmbiguousMatchIsLoggedOncePerRoutePair) {
    // "/x/{b}/deep" expects two segments after "x": only "/x/{a}" takes one; add an overlap.
    add("/x/{c}", {"x"}, {"[a-c]+"}, {"GET"}, false);
    // Captures from here on, so that log.lines() holds what the matching wrote.
    kxtest::LogCapture log;
    for (int i = 0; i < 3; ++i) {
        // Set to the opposite of the expected value, here and after the loop, so that match has to
        // assign it.
        bool ok = true;
        match("GET", {"x", "abc"}, ok);
        EXPECT_FALSE(ok);
    }
    bool ok = false;
    EXPECT_EQ(match("GET", {"x", "xyz"}, ok), "/x/{a}");
    EXPECT_TRUE(ok);
    // Three ambiguous calls leave a single line. The call with "xyz" adds none, since "[a-c]+"
    // does not accept it.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"CRITICAL:Got multiple matches for /path"}));
}

TEST(AccessLogFiles, RotatedFilesAreAccessLogs) {
    struct Case {
        const char* name;
        bool expected;
    };
    // A rotated file needs digits, and nothing but digits, between ".log_" and ".back". A name
    // must have something before ".log", and the extension is case-sensitive.
    const Case cases[] = {{"access.log", true},   {"app.2024.log_3.back", true},
                          {"a.log_.back", false}, {"a.log_3x.back", false},
                          {"a.back", false},      {"a.txt", false},
                          {".log", false},        {"a.LOG", false}};
    for (const Case& c : cases) EXPECT_EQ(isAccessLogFileName(c.name), c.expected) << c.name;
}

}  // namespace
