// Drives tq::AccessLogAnalyzer::parseLine (access-log line parser) and parseHumanizedDuration over the
// tool's route table, then writes the report of the line as JSON, which must always succeed: a bad
// line is skipped, never let into the report.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands/CliLibrary.h"
#include "cli/diag/AccessLogAnalyzer.h"
#include "cli/diag/AccessLogReport.h"
#include "gravik/kxJson2Variant.h"

namespace {

// The analyzer keeps raw pointers to routes and to the compiled expressions, so this object owns
// both and must stay in place while the analyzer is used.
struct Setup {
    Setup() {
        tq::initializePerlanthCliLibrary();
        kx::kxVariant::kxVariantListImpl records;
        tq::loadApiReferences(routes, records);
        expressions = tq::AccessLogAnalyzer::CompileExpressions();
        // The indices follow the order in which CompileExpressions returns its list; a change
        // there must be repeated in these assignments.
        analyzer.mLineRegExp = expressions[0].get();
        analyzer.mApiReferences = &routes;
        analyzer.mDateMin = "1970-01-31";
        analyzer.mStatusRegExp = expressions[1].get();
        analyzer.mTimesRegExp = expressions[2].get();
        analyzer.mBytesSplitRegExp = expressions[3].get();
        analyzer.mBytesRegExp = expressions[4].get();
        analyzer.mCompressionRegExp = expressions[5].get();
    }
    tq::ApiReferenceNode routes;
    std::vector<std::unique_ptr<kx::kxRegExp>> expressions;
    tq::AccessLogAnalyzer analyzer;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Setup setup;
    const std::string text(reinterpret_cast<const char*>(data), size);
    tq::AccessLogEntry entry;
    kx::kxRegExpMatches matches, compressionMatches;
    std::vector<std::string> segments;
    tq::AccessLogAnalyzer::Result result;
    // The prefix is supplied here, so the input is only what follows it on a log line.
    if (setup.analyzer.parseLine("INFO(access_http) " + text, entry, matches, compressionMatches, segments)) {
        result.recordRequest(entry);
    } else if (!entry.skipped.empty()) {
        // A rejected line counts as skipped only if the parser gave a reason; otherwise it leaves
        // no trace in the result.
        ++result.skippedlines;
    }
    kx::kxVariant::kxVariantMapImpl document;
    bool anyError = false;
    tq::buildAccessLogReport(result, document, anyError);
    std::string json;
    // Aborting turns a failed conversion into a finding of the fuzzer.
    if (!kx::json::Json2Variant::Convert(document, json, false)) std::abort();
    int64_t ms = 0;
    // The return value is ignored, as arbitrary text need not be a duration.
    tq::parseHumanizedDuration(text, ms);
    return 0;
}
