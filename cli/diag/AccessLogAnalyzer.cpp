/*
 * Turns access log lines into entries and folds the entries into statistics per endpoint.
 * parseLine takes a line apart from the outside in: marker, line pattern, date, endpoint, then the
 * pieces of the info text, stopping at the first piece that does not fit. Such an entry is still
 * returned, with its error set, and is counted as an analysis error once recorded.
 * Result::recordRequest files an entry under its endpoint and under its endpoint with flow types,
 * and the merge methods join results gathered separately. Working texts are kept per thread or
 * passed in by the caller, as the parse methods are const.
 */
#include "cli/diag/AccessLogAnalyzer.h"

#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>
#include <memory>
#include <utility>

#include "gravik/kxJsonParse.h"
#include "kxSystem/kxStringUtils.h"
#include "wendrel/kxUrl.h"

namespace tq {

namespace {

// The final space belongs to the marker, so the text handed to the line pattern starts directly at
// "PID".
const char* const kMarker = "INFO(access_http) ";
// Must equal the length of kMarker, final space included: it is both the length compared and the
// offset of the remaining text.
constexpr size_t kMarkerLength = 18;

// Reasons stored in entry.skipped. They distinguish a line dropped for cause from one that is
// simply not wanted.
const char* const kSkippedEncoding = "Skip access log line not in UTF-8 ";
const char* const kSkippedBudget = "Skip access log line too costly to match ";

// A duration suffix and the number of milliseconds one unit stands for.
struct DurationUnit {
    const char* suffix;
    size_t length;
    int64_t factor;
};
// "ms" has to come before "s" because the first matching suffix wins: "15ms" also ends in "s",
// which would leave "15m" as the number and fail.
const DurationUnit kUnits[5] = {
    {"ms", 2, 1}, {"s", 1, 1000}, {"m", 1, 60000}, {"h", 1, 3600000}, {"d", 1, 86400000}};

// Decimal integer covering the whole text (an optional '-' first); out-of-range values are clamped.
bool parseInteger(const char* begin, const char* end, int64_t& value) {
    if (begin == end) {
        return false;
    }
    const auto parsed = std::from_chars(begin, end, value, 10);
    // Tested before the range error, so an oversized number followed by other characters is
    // refused rather than clamped. Text without any digits also ends here.
    if (parsed.ptr != end) {
        return false;
    }
    // from_chars leaves value untouched when the number does not fit, so the limit is set by hand,
    // with the sign read from the first character.
    if (parsed.ec == std::errc::result_out_of_range) {
        value = *begin == '-' ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
    } else if (parsed.ec != std::errc()) {
        return false;
    }
    return true;
}

bool parseInteger(const std::string& text, int64_t& value) {
    return parseInteger(text.data(), text.data() + text.size(), value);
}

// Strips white space at both ends and leaves the string alone when there is none. The casts are
// needed because isspace is undefined for negative char values.
void trimInPlace(std::string& text) {
    size_t end = text.size();
    while (end > 0 && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    size_t begin = 0;
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    if (begin > 0 || end < text.size()) {
        text.assign(text, begin, end - begin);
    }
}

// Month names are matched with their case. An unknown one gives "00", which sorts before January
// of the same year in the text comparisons of dates.
const char* monthNumber(const std::string& name) {
    static const char* const kNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    static const char* const kNumbers[12] = {"01", "02", "03", "04", "05", "06",
                                             "07", "08", "09", "10", "11", "12"};
    for (int i = 0; i < 12; ++i) {
        if (name == kNames[i]) return kNumbers[i];
    }
    return "00";
}

// Widens the range from..to so that it includes date. Comparing texts works because MakeDate
// writes year, month and day in that order with leading zeros. An empty date is ignored, and an
// empty bound takes the first date it meets.
void foldDate(std::string& from, std::string& to, const std::string& date) {
    if (date.empty()) return;
    if (from.empty() || date < from) from = date;
    if (to.empty() || !(date < to)) to = date;
}

// References to the request half or the response half of an entry, so that one loop can fill both.
// Valid only while that entry exists.
struct Side {
    int64_t& body;
    int64_t& header;
    int64_t& transferMs;
    std::string& encoding;
    bool& compressed;
    int64_t& compressedSize;
};

}  // namespace

// The group numbers are read by cap() in the parse methods, so a group added or removed shifts
// them. The patterns take, in order: the whole line, the status piece such as "(ab) [200]", the
// times such as "25ms [3ms/20ms]", the two sides of "->", one side such as "1000B (+200B) in 5ms
// [gzip (250B 25%)]", and its closing bracket.
const char* const AccessLogAnalyzer::kExpressions[6] = {
    "^PID [0-9]+(?: TID [0-9]+)? ([A-Za-z]+) ([A-Za-z]+) ([0-9]+) ([0-9:+]+) ([0-9]{4}).*? => ([A-Z]+) "
    "\\((.*?)\\)(\\/\\S+)(.*)$",
    "^.*?\\([a-zA-Z0-9]+\\) \\[([0-9]{3})\\]( {.*?})*\\s*$",
    "^\\s*(.*?)\\[(.*?)\\/(.*?)\\]\\s*$",
    "^\\s*(.*?B.*) -> (.*?B.*)\\s*$",
    "^([0-9]+)B \\(\\+([0-9]+)B\\) in (.*?)\\s*(\\[.*?\\])?$",
    "^\\[([a-z]+)\\s*(\\(([0-9]+)B [0-9]+%\\))?\\]$",
};

// The compiled expressions come back in the order of kExpressions and belong to the caller.
std::vector<std::unique_ptr<kx::kxRegExp>> AccessLogAnalyzer::CompileExpressions() {
    std::vector<std::unique_ptr<kx::kxRegExp>> expressions;
    for (const char* text : kExpressions) {
        expressions.push_back(std::make_unique<kx::kxRegExp>(text, kx::kxRegExp::Encoding::Bytes));
    }
    return expressions;
}

void mergeSets(std::set<std::string>& into, const std::set<std::string>& from) {
    if (into.empty()) {
        into = from;
        return;
    }
    // from is sorted, so each text belongs after the one before it and the last position is a good
    // starting point. The hint affects the speed, not the result.
    auto hint = into.begin();
    for (const std::string& text : from) {
        hint = into.insert(hint, text);
    }
}

// Reads the tokens from right to left and adds them up: "1m 30s" gives 30000, then 60000 more, so
// 90000. An empty text is a valid 0. A token without a known unit or with a bad number returns
// false, and milliseconds may then hold a partial sum.
bool parseHumanizedDuration(const std::string& text, int64_t& milliseconds) {
    milliseconds = 0;
    size_t end = text.size();
    for (;;) {
        // end is 0 for an empty text or after a leading space; end - 1 would then wrap around.
        const size_t space = end == 0 ? std::string::npos : text.rfind(' ', end - 1);
        const size_t begin = space == std::string::npos ? 0 : space + 1;
        // Repeated, leading or trailing spaces produce empty tokens, which are passed over.
        if (begin < end) {
            const char* tokenBegin = text.data() + begin;
            const size_t length = end - begin;
            const DurationUnit* unit = nullptr;
            for (const DurationUnit& candidate : kUnits) {
                if (length >= candidate.length &&
                    text.compare(end - candidate.length, candidate.length, candidate.suffix) == 0) {
                    unit = &candidate;
                    break;
                }
            }
            if (unit == nullptr) {
                return false;
            }
            // A unit without a number counts as 0.
            int64_t value = 0;
            if (length > unit->length &&
                !parseInteger(tokenBegin, tokenBegin + length - unit->length, value)) {
                return false;
            }
            int64_t product = 0;
            // The factors are positive, so a product that does not fit takes the limit on the side
            // of value's sign.
            if (__builtin_mul_overflow(value, unit->factor, &product)) {
                product =
                    value < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
            }
            // A sum can overflow only when both terms have the same sign, so the sign of product
            // picks the limit. The builtin has already stored the wrapped sum, which is replaced
            // here.
            if (__builtin_add_overflow(milliseconds, product, &milliseconds)) {
                milliseconds =
                    product < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
            }
        }
        if (space == std::string::npos) {
            return true;
        }
        end = space;
    }
}

// Builds a date whose text order is its calendar order: "2024", "Mar" and "4" give "2024-03-04".
// Without the added zero, day 4 would sort after day 10.
std::string AccessLogAnalyzer::MakeDate(const std::string& year, const std::string& month,
                                        const std::string& day) {
    std::string date = year + "-" + monthNumber(month) + "-";
    if (day.size() < 2) date += '0';
    date += day;
    return date;
}

// Keeps three significant digits: 0.5 stays "0.5" and 1234.5 becomes "1.23e+03". The buffer is
// ample for that, so the result code is not looked at.
std::string AccessLogAnalyzer::FormatReal(double value) {
    // The default stream notation at precision 3 is "%.3g", which to_chars writes without a locale.
    char text[32];
    const std::to_chars_result done =
        std::to_chars(text, text + sizeof(text), value, std::chars_format::general, 3);
    return std::string(text, done.ptr);
}

namespace {

// A match of expression on subject; one over its work budget sets overBudget (the whole line is then
// bad, not a piece of it).
bool matchWithin(const kx::kxRegExp& expression, const std::string& subject, kx::kxRegExpMatches& groups,
                 bool& overBudget) {
    if (expression.exactMatch(subject, groups)) return true;
    // An earlier true is kept, so one flag can be passed through all the matches of a line.
    overBudget = overBudget || groups.overLimit();
    return false;
}

// The five "|"-separated pieces of the info text; false (entry.error set) for another count.
bool splitInfo(const std::string& info, std::string (&pieces)[5], AccessLogEntry& entry) {
    size_t count = 0;
    size_t start = 0;
    for (;;) {
        const size_t bar = info.find('|', start);
        // Pieces beyond the fifth are counted but not stored, which is enough to detect a wrong
        // count. With fewer than five, the later pieces keep texts of a previous line, so they
        // must not be read after a false.
        if (count < 5)
            pieces[count].assign(info, start, bar == std::string::npos ? std::string::npos : bar - start);
        ++count;
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    if (count == 5) return true;
    entry.error = "Unexpected info string ";
    return false;
}

// The space-separated flow types; entry.error set when there is none.
void parseFlowTypes(const std::string& flows, AccessLogEntry& entry) {
    size_t wordStart = 0;
    while (wordStart <= flows.size()) {
        size_t space = flows.find(' ', wordStart);
        if (space == std::string::npos) space = flows.size();
        // Empty words from repeated spaces are dropped, and the set removes duplicates.
        if (space > wordStart) entry.flowtypes.insert(flows.substr(wordStart, space - wordStart));
        wordStart = space + 1;
    }
    if (entry.flowtypes.empty()) {
        entry.error = "Fail to extract flow types " + flows;
    }
}

// The end of every parse of an access line: false (skipped) over the work budget, else the
// compression ratios.
bool finishEntry(AccessLogEntry& entry, bool overBudget) {
    // Comes first, so a line over the budget is skipped even when a parse step has already set
    // entry.error.
    if (overBudget) {
        entry.skipped = kSkippedBudget;
        return false;
    }
    // Original size over compressed size: 1000 bytes sent as 250 give 4. A compressed size of 0
    // would divide by zero, so the ratio then keeps its initial value.
    if (entry.request_compressed && entry.request_compressed_size != 0) {
        entry.request_compression_ratio =
            static_cast<double>(entry.request_body_size) / static_cast<double>(entry.request_compressed_size);
    }
    if (entry.response_compressed && entry.response_compressed_size != 0) {
        entry.response_compression_ratio = static_cast<double>(entry.response_body_size) /
                                           static_cast<double>(entry.response_compressed_size);
    }
    return true;
}

}  // namespace

// Returns true for an entry to be recorded, which may still carry an error. False with
// entry.skipped set means a line dropped for that reason; false with it empty means no access
// line, or one dated before mDateMin. The last three parameters are working storage whose content
// is overwritten.
bool AccessLogAnalyzer::parseLine(const std::string& line, AccessLogEntry& entry,
                                  kx::kxRegExpMatches& matches, kx::kxRegExpMatches& compressionMatches,
                                  std::vector<std::string>& segments) const {
    // Texts of one line, kept per thread so that their storage is reused line after line.
    thread_local std::string text;
    thread_local std::string path;
    thread_local std::string info;
    thread_local std::string pieces[5];
    // Cleared ahead of the marker test because the full reset comes only after it; otherwise a
    // line without the marker would show the skip reason of the line before.
    entry.skipped.clear();
    if (line.compare(0, kMarkerLength, kMarker) != 0) {
        return false;
    }
    // Lines without the marker return before this, so they do not pay for the reset and leave the
    // other fields as they were.
    entry = AccessLogEntry();
    // Texts of the line reach the report, which is UTF-8 JSON.
    if (!kx::json::IsValidUtf8(line.data(), line.size())) {
        entry.skipped = kSkippedEncoding;
        return false;
    }
    text.assign(line, kMarkerLength, std::string::npos);
    bool overBudget = false;
    if (!matchWithin(*mLineRegExp, text, matches, overBudget)) {
        // Without an over-budget match, finishEntry returns true, so the line is reported as an
        // error instead of vanishing.
        entry.error = "Fail to match an access log line !! ";
        return finishEntry(entry, overBudget);
    }
    entry.date = MakeDate(matches.cap(5), matches.cap(2), matches.cap(3));
    // Older lines are dropped before the costlier steps and without a skip reason.
    if (entry.date < mDateMin) {
        return false;
    }
    entry.time = matches.cap(4);
    entry.method = matches.cap(6);
    entry.vhost = matches.cap(7);
    // path and info are copied out because the steps below reuse matches for their own patterns.
    path = matches.cap(8);
    // The query is cut off so that only the path is compared with the known endpoints: "/a/b?x=1"
    // becomes "/a/b".
    const size_t query = path.rfind('?');
    if (query != std::string::npos) path.resize(query);
    info = matches.cap(9);
    // The chain stops at the first failing step, which has set entry.error; fields of the later
    // steps keep their initial values. The fifth piece is required by splitInfo but not read.
    if (parseEndpoint(path, entry, matches, segments) && splitInfo(info, pieces, entry) &&
        parseStatusAndTimes(pieces[0], pieces[1], entry, matches, overBudget) &&
        parseBytes(pieces[2], entry, matches, compressionMatches, overBudget)) {
        parseFlowTypes(pieces[3], entry);
    }
    return finishEntry(entry, overBudget);
}

// Replaces the concrete path by the name of the API reference that fits its segments and the
// method, so that requests to one endpoint share one record.
bool AccessLogAnalyzer::parseEndpoint(const std::string& path, AccessLogEntry& entry,
                                      kx::kxRegExpMatches& matches,
                                      std::vector<std::string>& segments) const {
    kx::Url::FromEncodedPath(path, segments);
    const std::string* name = nullptr;
    // A match that yields no name is treated like no match at all.
    if (!matchApiReference(*mApiReferences, 0, entry.method, segments, path, name, matches) ||
        name == nullptr) {
        entry.error = "Fail to match endpoint path to a known one ";
        return false;
    }
    entry.endpoint = *name;
    return true;
}

// Takes the status from the bracket of the first piece and two durations from the second: "25ms
// [3ms/20ms]" gives a total of 25 and an input validation of 3. The part after the slash must be
// there but is not used.
bool AccessLogAnalyzer::parseStatusAndTimes(const std::string& status, const std::string& times,
                                            AccessLogEntry& entry, kx::kxRegExpMatches& matches,
                                            bool& overBudget) const {
    int64_t number = 0;
    if (!matchWithin(*mStatusRegExp, status, matches, overBudget) || !parseInteger(matches.cap(1), number)) {
        entry.error = "Fail to extract status from info string " + status;
        return false;
    }
    // The pattern admits exactly three digits, so the narrowing loses nothing.
    entry.status = static_cast<int32_t>(number);
    if (!matchWithin(*mTimesRegExp, times, matches, overBudget) ||
        !parseHumanizedDuration(matches.cap(1), entry.total_duration) ||
        !parseHumanizedDuration(matches.cap(2), entry.input_validation_duration)) {
        entry.error = "Fail to extract status from time string " + times;
        return false;
    }
    return true;
}

// Fills the request side from the text before "->" and the response side from the text after it. A
// response of "1000B (+200B) in 5ms [gzip (250B 25%)]" gives body 1000, header 200, transfer 5,
// encoding gzip and compressed size 250, from which finishEntry computes a ratio of 4.
bool AccessLogAnalyzer::parseBytes(const std::string& bytes, AccessLogEntry& entry,
                                   kx::kxRegExpMatches& matches, kx::kxRegExpMatches& compressionMatches,
                                   bool& overBudget) const {
    thread_local std::string sideTexts[2];
    if (!matchWithin(*mBytesSplitRegExp, bytes, matches, overBudget)) {
        entry.error = "Fail to extract info from bytes string " + bytes;
        return false;
    }
    // Both sides are copied before the loop, whose first match overwrites matches.
    sideTexts[0] = matches.cap(1);
    sideTexts[1] = matches.cap(2);
    // The initializers follow the member order of Side; swapping two of the same type would still
    // compile.
    Side sides[2] = {{entry.request_body_size, entry.request_header_size, entry.request_transfer_ms,
                      entry.request_encoding, entry.request_compressed, entry.request_compressed_size},
                     {entry.response_body_size, entry.response_header_size, entry.response_transfer_ms,
                      entry.response_encoding, entry.response_compressed, entry.response_compressed_size}};
    for (int i = 0; i < 2; ++i) {
        std::string& sideText = sideTexts[i];
        Side& side = sides[i];
        // The greedy end of the split pattern can leave trailing white space in a side, while the
        // side pattern has to begin with a digit.
        trimInPlace(sideText);
        if (!matchWithin(*mBytesRegExp, sideText, matches, overBudget)) {
            entry.error = "Fail to split bytes details " + sideText;
            return false;
        }
        if (!parseInteger(matches.cap(1), side.body) || !parseInteger(matches.cap(2), side.header)) {
            entry.error = "Fail to extract info from bytes string " + bytes;
            return false;
        }
        if (!parseHumanizedDuration(matches.cap(3), side.transferMs)) {
            entry.error = "Fail to extract transfert duration from time string " + bytes;
            return false;
        }
        // The bracket is optional; without it the encoding and compression fields keep their
        // initial values.
        if (matches.captureCount() == 4) {
            const std::string bracket = matches.cap(4);
            if (!matchWithin(*mCompressionRegExp, bracket, compressionMatches, overBudget)) {
                entry.error = "Fail to extract info from bytes string " + bytes;
                return false;
            }
            const std::string encoding = compressionMatches.cap(1);
            if (!encoding.empty()) {
                side.encoding = encoding;
                // "identity" is recorded as an encoding but means the body was sent as it is, so
                // no ratio is computed for it.
                side.compressed = encoding != "identity";
            }
            // The size in parentheses is optional too: "[gzip]" marks the side as compressed and
            // leaves its compressed size alone.
            if (compressionMatches.captureCount() > 2 &&
                !parseInteger(compressionMatches.cap(3), side.compressedSize)) {
                entry.error = "Fail to extract info from bytes string " + bytes;
                return false;
            }
        }
    }
    return true;
}

namespace {

// Folds from into into; From is const EndpointStatistics& or EndpointStatistics&&, so the statistics
// are copied or moved accordingly (each member is forwarded once).
template <class From>
void mergeStatistics(AccessLogAnalyzer::EndpointStatistics& into, From&& from) {
    // The flow type sets and the compression counts are read through the plain name, so they are
    // copied or added even when from is an rvalue.
    mergeSets(into.allowedflowtypes, from.allowedflowtypes);
    mergeSets(into.foundflowtypes, from.foundflowtypes);
    into.request_body_size.merge(std::forward<From>(from).request_body_size);
    into.request_compression_ratio.merge(std::forward<From>(from).request_compression_ratio);
    into.response_body_size.merge(std::forward<From>(from).response_body_size);
    into.response_compression_ratio.merge(std::forward<From>(from).response_compression_ratio);
    into.request_header_size.merge(std::forward<From>(from).request_header_size);
    into.response_header_size.merge(std::forward<From>(from).response_header_size);
    into.request_header_and_body_transfer_ms.merge(
        std::forward<From>(from).request_header_and_body_transfer_ms);
    into.response_header_and_body_transfer_ms.merge(
        std::forward<From>(from).response_header_and_body_transfer_ms);
    into.request_header_and_body_transfer_speed_B_per_sec.merge(
        std::forward<From>(from).request_header_and_body_transfer_speed_B_per_sec);
    into.response_header_and_body_transfer_speed_B_per_sec.merge(
        std::forward<From>(from).response_header_and_body_transfer_speed_B_per_sec);
    into.total_duration.merge(std::forward<From>(from).total_duration);
    into.input_validation_duration.merge(std::forward<From>(from).input_validation_duration);
    into.not_modified_304.merge(std::forward<From>(from).not_modified_304);
    into.request_was_compressed.merge(std::forward<From>(from).request_was_compressed);
    into.response_was_compressed.merge(std::forward<From>(from).response_was_compressed);
    into.error_40x.merge(std::forward<From>(from).error_40x);
    for (const auto& type : from.response_compression_type) {
        into.response_compression_type[type.first] += type.second;
    }
    into.analyze_error += from.analyze_error;
    // Both ends of the other range are folded in, each of them able to move either bound. A record
    // without dates has empty ends and changes nothing.
    foldDate(into.date_from, into.date_to, from.date_from);
    foldDate(into.date_from, into.date_to, from.date_to);
}

// Folds the records of from into into, moving a record in whole when into has none under its key.
void mergeRecords(std::map<std::string, AccessLogAnalyzer::EndpointStatistics>& into,
                  std::map<std::string, AccessLogAnalyzer::EndpointStatistics>&& from) {
    for (auto& item : from) {
        // try_emplace leaves its argument unmoved when the key already exists, so item.second is
        // still intact for the merge on the next line.
        const auto placed = into.try_emplace(item.first, std::move(item.second));
        if (!placed.second) placed.first->second.merge(std::move(item.second));
    }
}

}  // namespace

// Leaves other unchanged, unlike the overload below, after which other should only be reset,
// assigned or destroyed.
void AccessLogAnalyzer::EndpointStatistics::merge(const EndpointStatistics& other) {
    mergeStatistics(*this, other);
}

void AccessLogAnalyzer::EndpointStatistics::merge(EndpointStatistics&& other) {
    mergeStatistics(*this, std::move(other));
}

void AccessLogAnalyzer::EndpointStatistics::record(const AccessLogEntry& entry) {
    mergeSets(foundflowtypes, entry.flowtypes);
    recordFigures(entry);
}

// Adds the numbers of one entry without touching the flow types. An entry with an error is added
// as well, with initial values for whatever was not parsed.
void AccessLogAnalyzer::EndpointStatistics::recordFigures(const AccessLogEntry& entry) {
    request_body_size.add(entry.request_body_size);
    response_body_size.add(entry.response_body_size);
    request_header_size.add(entry.request_header_size);
    response_header_size.add(entry.response_header_size);
    request_header_and_body_transfer_ms.add(entry.request_transfer_ms);
    response_header_and_body_transfer_ms.add(entry.response_transfer_ms);
    // Bytes per second over the transfer time.
    if (entry.request_transfer_ms > 0) {
        // 120 body bytes and 300 header bytes in 2 ms give 210000 bytes per second. The sizes are
        // converted before they are added because clamped values could overflow as integers. A
        // transfer time of 0 is left out, as it would divide by zero.
        request_header_and_body_transfer_speed_B_per_sec.add(
            (static_cast<double>(entry.request_header_size) + static_cast<double>(entry.request_body_size)) *
            1000.0 / static_cast<double>(entry.request_transfer_ms));
    }
    if (entry.response_transfer_ms > 0) {
        response_header_and_body_transfer_speed_B_per_sec.add(
            (static_cast<double>(entry.response_header_size) +
             static_cast<double>(entry.response_body_size)) *
            1000.0 / static_cast<double>(entry.response_transfer_ms));
    }
    total_duration.add(entry.total_duration);
    input_validation_duration.add(entry.input_validation_duration);
    // Yes-or-no facts are added as 1 or 0 for each entry, so the sum counts the hits and the
    // number of values stays the number of entries.
    not_modified_304.add(entry.status == 304 ? 1 : 0);
    error_40x.add(entry.status >= 400 && entry.status <= 499 ? 1 : 0);
    ++response_compression_type[entry.response_encoding];
    request_was_compressed.add(entry.request_compressed ? 1 : 0);
    // A negative ratio stands for none. finishEntry computes one only for a compressed side with a
    // known size, so uncompressed traffic does not distort the figures.
    if (entry.request_compression_ratio >= 0.0)
        request_compression_ratio.add(entry.request_compression_ratio);
    response_was_compressed.add(entry.response_compressed ? 1 : 0);
    if (entry.response_compression_ratio >= 0.0)
        response_compression_ratio.add(entry.response_compression_ratio);
    if (!entry.error.empty()) ++analyze_error;
    foldDate(date_from, date_to, entry.date);
}

// Empties the record for reuse, allowedflowtypes included, so these have to be filled in again
// afterwards. A statistics member added later must be entered in the matching list here and in
// mergeStatistics.
void AccessLogAnalyzer::EndpointStatistics::reset() {
    foundflowtypes.clear();
    allowedflowtypes.clear();
    for (IntStats* stats :
         {&request_body_size, &response_body_size, &request_header_size, &response_header_size,
          &request_header_and_body_transfer_ms, &response_header_and_body_transfer_ms, &total_duration,
          &input_validation_duration, &not_modified_304, &request_was_compressed, &response_was_compressed,
          &error_40x}) {
        stats->reset();
    }
    for (RealStats* stats : {&request_compression_ratio, &response_compression_ratio,
                             &request_header_and_body_transfer_speed_B_per_sec,
                             &response_header_and_body_transfer_speed_B_per_sec}) {
        stats->reset();
    }
    response_compression_type.clear();
    date_from.clear();
    date_to.clear();
    analyze_error = 0;
}

void AccessLogAnalyzer::Result::merge(const Result& other) {
    // operator[] creates an empty record for a key not yet present, so merging into it amounts to
    // a copy.
    for (const auto& item : other.endpoints) endpoints[item.first].merge(item.second);
    for (const auto& item : other.endpointsperflowtype) endpointsperflowtype[item.first].merge(item.second);
    skippedlines += other.skippedlines;
}

// Takes over whole records where it can. The maps of other keep their keys with moved-from
// records, so other should be discarded or reassigned.
void AccessLogAnalyzer::Result::merge(Result&& other) {
    mergeRecords(endpoints, std::move(other.endpoints));
    mergeRecords(endpointsperflowtype, std::move(other.endpointsperflowtype));
    skippedlines += other.skippedlines;
}

// Files the entry twice, for example under "/a/b [GET]" and under "/a/b [GET] (x y)". Flow types
// come from a sorted set, so their order in the log does not create separate keys. An entry whose
// endpoint was not recognized has a key that starts with the space before the bracket.
void AccessLogAnalyzer::Result::recordRequest(const AccessLogEntry& entry) {
    const std::string key = entry.endpoint + " [" + entry.method + "]";
    endpoints[key].record(entry);
    endpointsperflowtype[key + " (" + kx::kxStringUtils::join(entry.flowtypes, " ") + ")"].record(entry);
}

}  // namespace tq
