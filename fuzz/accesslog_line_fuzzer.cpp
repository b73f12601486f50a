// Drives tq::AccessLogAnalyzer::parseLine (access-log line parser) and parseHumanizedDuration over the
// tool's route table.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cli/core/CliLibrary.h"
#include "cli/diag/AccessLogAnalyzer.h"

namespace {

struct Setup {
    Setup() {
        tq::initializePerlanthCliLibrary();
        kx::kxVariant::kxVariantListImpl records;
        tq::loadApiReferences(routes, records);
        expressions = tq::AccessLogAnalyzer::CompileExpressions();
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
    setup.analyzer.parseLine("INFO(access_http) " + text, entry, matches, compressionMatches, segments);
    tq::AccessLogAnalyzer::Result result;
    result.recordRequest(entry);
    int64_t ms = 0;
    tq::parseHumanizedDuration(text, ms);
    return 0;
}
