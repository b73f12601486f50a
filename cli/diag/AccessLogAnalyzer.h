#pragma once
// Access-log analysis: the reader of one access line, the statistics gathered per endpoint, and the
// analysis of the log files (AccessLogFileAnalysis.cpp): each file cut at line ends into byte ranges
// that the pool's workers read in turn.
//
// Access line: "INFO(access_http) PID <n>[ TID <n>] <wday> <mon> <day> <time> <year> ... => <METHOD>
// (<vhost>)<path> <status piece>|<times>|<bytes>|<flow types>|<rest>".

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/diag/ApiReference.h"
#include "kxRegExp/kxRegExp.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxCsvStream.h"
#include "kxSystem/kxNumericStatistics.h"
#include "kxSystem/kxProgressNotifier.h"
#include "kxSystem/kxThread.h"

namespace tq {

struct AccessLogEntry {
    std::string endpoint = "#unknown";
    std::string method;
    std::string vhost;
    std::string date;  // yyyy-mm-dd
    std::string time;
    int32_t status = 0;
    int64_t total_duration = 0;
    int64_t input_validation_duration = 0;
    int64_t request_body_size = 0;
    int64_t request_header_size = 0;
    int64_t request_transfer_ms = 0;
    std::string request_encoding = "identity";
    bool request_compressed = false;
    int64_t request_compressed_size = 0;
    double request_compression_ratio = -1.0;
    int64_t response_body_size = 0;
    int64_t response_header_size = 0;
    int64_t response_transfer_ms = 0;
    std::string response_encoding = "identity";
    bool response_compressed = false;
    int64_t response_compressed_size = 0;
    double response_compression_ratio = -1.0;
    std::set<std::string> flowtypes;
    std::string error;  // first analysis failure, empty when the line was read completely
    // Why parseLine skipped the access line as bad (not valid UTF-8, or an expression over its work
    // budget); empty otherwise. Set only with a false result.
    std::string skipped;
};

// Adds every text of from to into.
void mergeSets(std::set<std::string>& into, const std::set<std::string>& from);

// "1h 2m 3s 4ms" -> 3723004. False on a token without a known unit or with a bad number. A sum beyond
// the signed 64-bit range stays at the nearest bound.
bool parseHumanizedDuration(const std::string& text, int64_t& milliseconds);

class AccessLogAnalyzer {
public:
    // Default size of the byte ranges that the files are cut into: the lines that begin in one range
    // are one job of the pool.
    static constexpr int64_t kRangeBytes = int64_t(4) << 20;

    struct EndpointStatistics {
        using IntStats = kx::NumericStatistics<int64_t>;
        using RealStats = kx::NumericStatistics<double>;

        std::set<std::string> foundflowtypes;
        std::set<std::string> allowedflowtypes;
        IntStats request_body_size{1};
        RealStats request_compression_ratio{1};
        IntStats response_body_size{1};
        RealStats response_compression_ratio{1};
        IntStats request_header_size{1};
        IntStats response_header_size{1};
        IntStats request_header_and_body_transfer_ms{1};
        IntStats response_header_and_body_transfer_ms{1};
        RealStats request_header_and_body_transfer_speed_B_per_sec{1};
        RealStats response_header_and_body_transfer_speed_B_per_sec{1};
        IntStats total_duration{1};
        IntStats input_validation_duration{1};
        IntStats not_modified_304{0};
        IntStats request_was_compressed{0};
        IntStats response_was_compressed{0};
        IntStats error_40x{0};
        std::map<std::string, int64_t> response_compression_type;
        std::string date_from;
        std::string date_to;
        int64_t analyze_error = 0;

        void merge(const EndpointStatistics& other);
        // As merge, taking other's sample storage where that saves a copy; other is left unspecified.
        void merge(EndpointStatistics&& other);
        void record(const AccessLogEntry& entry);
        // As record, leaving foundflowtypes alone (for a record that holds entry's flow types already).
        void recordFigures(const AccessLogEntry& entry);
        // Back to the state of a new record; the sample storage is kept.
        void reset();
    };

    struct Result {
        std::map<std::string, EndpointStatistics> endpoints;             // "route [METHOD]"
        std::map<std::string, EndpointStatistics> endpointsperflowtype;  // "route [METHOD] (a b)"
        int64_t skippedlines = 0;                                        // bad access lines skipped

        void merge(const Result& other);
        // As merge, moving other's records in; other is left unspecified.
        void merge(Result&& other);
        void recordRequest(const AccessLogEntry& entry);
    };

    const kx::kxRegExp* mLineRegExp = nullptr;
    const ApiReferenceNode* mApiReferences = nullptr;
    std::string mDateMin;
    const kx::kxRegExp* mStatusRegExp = nullptr;
    const kx::kxRegExp* mTimesRegExp = nullptr;
    const kx::kxRegExp* mBytesSplitRegExp = nullptr;
    const kx::kxRegExp* mBytesRegExp = nullptr;
    const kx::kxRegExp* mCompressionRegExp = nullptr;
    std::string mOutputFolder;
    std::string mFileBaseName;
    int32_t* mRequestTableCounter = nullptr;
    kx::kxMutex* mErrorsMutex = nullptr;
    kx::kxCsvStream* mErrorsCsv = nullptr;
    // Size of the byte ranges that analyzeFiles cuts the files into (at least 1).
    int64_t mRangeBytes = kRangeBytes;

    // The six expressions, in member order (line, status, times, bytes split, bytes, compression).
    static const char* const kExpressions[6];
    // kExpressions compiled in that order, in byte mode: a line that is not valid UTF-8 is still read.
    static std::vector<std::unique_ptr<kx::kxRegExp>> CompileExpressions();

    // False when the line is no access line, is dated before mDateMin, or is a bad access line
    // (entry.skipped then says why); else entry describes it, with entry.error set when a piece
    // could not be read. line is already trimmed.
    bool parseLine(const std::string& line, AccessLogEntry& entry, kx::kxRegExpMatches& matches,
                   kx::kxRegExpMatches& compressionMatches, std::vector<std::string>& segments) const;
    // parseLine's steps: each false with entry.error set when its piece cannot be read; a match
    // over its work budget sets overBudget.
    bool parseEndpoint(const std::string& path, AccessLogEntry& entry, kx::kxRegExpMatches& matches,
                       std::vector<std::string>& segments) const;
    bool parseStatusAndTimes(const std::string& status, const std::string& times, AccessLogEntry& entry,
                             kx::kxRegExpMatches& matches, bool& overBudget) const;
    bool parseBytes(const std::string& bytes, AccessLogEntry& entry, kx::kxRegExpMatches& matches,
                    kx::kxRegExpMatches& compressionMatches, bool& overBudget) const;

    // Analyses one log file into result, writing its request table and the error rows. A bad access
    // line is counted in result.skippedlines and gets an error row, nothing else.
    void operator()(const std::string& logFilePath, Result& result,
                    kx::kxProgressNotifierInterface& cancel) const;

    // Analyses the log files on the pool into output (emptied first): every file is cut at line ends
    // into ranges of mRangeBytes (a quarter of that for the last sixteenth of all bytes), read by the
    // workers in turn. The ranges' results are folded in file
    // and range order and each request table receives its rows in line order, so that the output does
    // not depend on the number of workers. progress may be null. False when cancelled; output then
    // holds what was read.
    bool analyzeFiles(const std::vector<std::string>& files, Result& output, kx::ConcurrentPool& pool,
                      kx::kxProgressNotifierInterface* progress) const;

    // "<date>" rule of the filter and the output: year "-" month number "-" two-digit day.
    static std::string MakeDate(const std::string& year, const std::string& month, const std::string& day);
    // Real number cell of the request table: precision 3, default notation, classic locale.
    static std::string FormatReal(double value);
};

}  // namespace tq
