/*
 * Turns the analyzer's result into a variant document, and that document into JSON text and an
 * HTML page. computeAccessLogSummaries spreads the computeSummary calls over a pool; the two
 * buildAccessLogReport overloads convert the records through fillEntry, one on a pool and one on
 * the calling thread. LoadAndFillHtmlReportTpl sees only the document, so the paths in kColumns
 * have to match the keys that fillEntry writes. The result is taken by mutable reference because
 * the statistics are worked on in place.
 */
#include "cli/diag/AccessLogReport.h"

#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "gravik/kxJson2Variant.h"

namespace tq {

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;
using List = kx::kxVariant::kxVariantListImpl;

// The set makes the list sorted and free of duplicates, so the report order doesn't depend on the
// order of the log lines.
List toList(const std::set<std::string>& texts) {
    List list;
    for (const std::string& text : texts) list.emplace_back(text);
    return list;
}

// Touches only the given record and the given entry. The pool overload of buildAccessLogReport
// relies on this when it runs many calls at once without a lock; shared state added here would
// break that.
void fillEntry(AccessLogAnalyzer::EndpointStatistics& stats, Map& entry) {
    Map& count = entry.editAsType<Map>("count", Map());
    // The request total is the sample count of request_body_size. The pool overload sorts its jobs
    // by the same count.
    count["total"] = kx::kxVariant(static_cast<int64_t>(stats.request_body_size.getCount()));
    count["analyze_error"] = kx::kxVariant(stats.analyze_error);
    // The path is split at '/', so "from" and "to" land in a nested "date" map, where the HTML
    // columns look them up.
    entry.editAsTypePath<std::string>("date/from", std::string(), '/') = stats.date_from;
    entry.editAsTypePath<std::string>("date/to", std::string(), '/') = stats.date_to;
    entry["allowedflowtypes"] = kx::kxVariant(toList(stats.allowedflowtypes));
    entry["foundflowtypes"] = kx::kxVariant(toList(stats.foundflowtypes));
    // The auto parameter lets one lambda serve the integer and the real statistics. Each gets its
    // own nested map under the key.
    auto put = [&entry](const char* key, auto& statistic) {
        statistic.toVariant(entry.editAsType<Map>(key, Map()), 10);
    };
    put("request_header_size", stats.request_header_size);
    put("response_header_size", stats.response_header_size);
    put("response_body_size", stats.response_body_size);
    put("response_compression_ratio", stats.response_compression_ratio);
    put("request_body_size", stats.request_body_size);
    put("request_compression_ratio", stats.request_compression_ratio);
    put("request_header_and_body_transfer_ms", stats.request_header_and_body_transfer_ms);
    put("response_header_and_body_transfer_ms", stats.response_header_and_body_transfer_ms);
    put("request_header_and_body_transfer_speed_B_per_sec",
        stats.request_header_and_body_transfer_speed_B_per_sec);
    put("response_header_and_body_transfer_speed_B_per_sec",
        stats.response_header_and_body_transfer_speed_B_per_sec);
    put("total_duration", stats.total_duration);
    put("input_validation_duration", stats.input_validation_duration);
    put("304_not_modified", stats.not_modified_304);
    put("40x_error", stats.error_40x);
    put("response_was_compressed", stats.response_was_compressed);
    put("request_was_compressed", stats.request_was_compressed);
    // The map is created before the loop, so the key is present even when no compression type was
    // counted.
    Map& types = entry.editAsType<Map>("response_compression_type", Map());
    for (const auto& type : stats.response_compression_type) types[type.first] = kx::kxVariant(type.second);
}

// Works character by character in one pass, so the ampersands it writes itself are not escaped
// again, as they could be with chained replacements. Bytes of multi-byte UTF-8 characters fall to
// the default case and stay unchanged.
std::string escapeHtml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// An absent or null value gives an empty cell. Strings are returned as they are, since the JSON
// form would add quotes; other values use their JSON text, so the number 12 becomes "12". The
// result is not escaped, which is left to the caller.
std::string cellText(const kx::kxVariant* value) {
    if (value == nullptr || value->isNull()) return "";
    if (value->isString()) return value->toString();
    std::string json;
    kx::json::Json2Variant::Convert(*value, json, false);
    return json;
}

// Each pair holds the path inside an endpoint's entry and the column heading. A path that isn't
// found leaves its cell empty instead of failing, so a renamed key shows up only as a blank
// column.
const char* const kColumns[][2] = {{"count/total", "requests"},
                                   {"count/analyze_error", "analyze errors"},
                                   {"date/from", "from"},
                                   {"date/to", "to"},
                                   {"total_duration/avg", "avg total ms"},
                                   {"total_duration/max", "max total ms"},
                                   {"response_body_size/sum", "response bytes"},
                                   {"40x_error/sum", "40x"},
                                   {"304_not_modified/sum", "304"}};

// The id and the headings are inserted unescaped and therefore have to be literals from the code.
// Endpoint names and cell values come from the document and are escaped. An entry that is no map
// still gets its row, with empty cells.
std::string table(const char* id, const Map& entries) {
    std::string html = "<table id=\"" + std::string(id) + "\">\n<thead><tr><th>endpoint</th>";
    for (const auto& column : kColumns) html += "<th>" + std::string(column[1]) + "</th>";
    html += "</tr></thead>\n<tbody>\n";
    for (const auto& entry : entries) {
        const Map* fields = entry.second.toMap();
        html += "<tr><td>" + escapeHtml(entry.first) + "</td>";
        for (const auto& column : kColumns) {
            html += "<td>" + escapeHtml(cellText(fields != nullptr ? fields->findPath(column[0]) : nullptr)) +
                    "</td>";
        }
        html += "</tr>\n";
    }
    return html + "</tbody>\n</table>\n";
}

// section returns a reference, so its fallback has to outlive the call; a local Map would leave
// the reference dangling.
const Map kEmpty;

const Map& section(const Map& document, const char* key) {
    const kx::kxVariant* value = document.findPath(key);
    return value != nullptr && value->toMap() != nullptr ? *value->toMap() : kEmpty;
}

}  // namespace

void computeAccessLogSummaries(AccessLogAnalyzer::Result& result, kx::ConcurrentPool& pool) {
    using Stats = AccessLogAnalyzer::EndpointStatistics;
    // Pointers to members let one loop visit the same statistics in every record. A statistic that
    // isn't listed here or in kReals gets no job from this function.
    static Stats::IntStats Stats::*const kIntegers[] = {&Stats::request_body_size,
                                                        &Stats::response_body_size,
                                                        &Stats::request_header_size,
                                                        &Stats::response_header_size,
                                                        &Stats::request_header_and_body_transfer_ms,
                                                        &Stats::response_header_and_body_transfer_ms,
                                                        &Stats::total_duration,
                                                        &Stats::input_validation_duration};
    static Stats::RealStats Stats::*const kReals[] = {
        &Stats::request_compression_ratio, &Stats::response_compression_ratio,
        &Stats::request_header_and_body_transfer_speed_B_per_sec,
        &Stats::response_header_and_body_transfer_speed_B_per_sec};
    // Exactly one of the two pointers is set, and the worker picks the type by it. The count is
    // stored beside them so that both kinds sort by one key.
    struct Summary {
        uint64_t count;
        Stats::IntStats* integer;
        Stats::RealStats* real;
    };
    std::vector<Summary> summaries;
    // The jobs keep pointers into the records. Nodes of a std::map don't move, so the pointers
    // stay valid as long as no record is erased. Each job has a statistic of its own, so no two
    // jobs write to the same one.
    for (auto* records : {&result.endpoints, &result.endpointsperflowtype}) {
        for (auto& record : *records) {
            for (auto member : kIntegers) {
                Stats::IntStats& stats = record.second.*member;
                // Statistics with no sample or a single one get no job, nor do those in another
                // mode.
                if (stats.getMode() == 1 && stats.getCount() > 1)
                    summaries.push_back({stats.getCount(), &stats, nullptr});
            }
            for (auto member : kReals) {
                Stats::RealStats& stats = record.second.*member;
                if (stats.getMode() == 1 && stats.getCount() > 1)
                    summaries.push_back({stats.getCount(), nullptr, &stats});
            }
        }
    }
    // Workers take jobs from the end: the largest sorts start first.
    std::sort(summaries.begin(), summaries.end(),
              [](const Summary& a, const Summary& b) { return a.count < b.count; });
    kx::concurrent::Map(
        summaries,
        [](const Summary& summary) {
            if (summary.integer != nullptr) {
                summary.integer->computeSummary();
            } else {
                summary.real->computeSummary();
            }
        },
        1, &pool, nullptr);
}

// Works in two phases: the pool fills separate maps, then this thread alone moves them into the
// document. Insertions into the shared document thus need no lock.
void buildAccessLogReport(AccessLogAnalyzer::Result& result, Map& document, bool& anyError,
                          kx::ConcurrentPool& pool) {
    using Record = std::pair<const std::string, AccessLogAnalyzer::EndpointStatistics>;
    struct Fill {
        Record* record;
        Map* entry;
    };
    std::vector<Map> entries[2];
    std::vector<Fill> fills;
    std::map<std::string, AccessLogAnalyzer::EndpointStatistics>* maps[2] = {&result.endpoints,
                                                                             &result.endpointsperflowtype};
    for (int pass = 0; pass < 2; ++pass) {
        // Has to reach the full size before the next loop takes addresses of the elements; growing
        // the vector later would leave the pointers in fills dangling.
        entries[pass].resize(maps[pass]->size());
        size_t i = 0;
        for (Record& record : *maps[pass]) fills.push_back({&record, &entries[pass][i++]});
    }
    // Workers take jobs from the end: the records with the most samples start first.
    std::stable_sort(fills.begin(), fills.end(), [](const Fill& a, const Fill& b) {
        return a.record->second.request_body_size.getCount() < b.record->second.request_body_size.getCount();
    });
    // The jobs point into the local entries, which are read right below, so this call must not
    // return before all of them are done.
    kx::concurrent::Map(
        fills, [](const Fill& fill) { fillEntry(fill.record->second, *fill.entry); }, 1, &pool, nullptr);

    // Overwrites whatever the caller had in the flag. It ends up true if a record has analyze
    // errors or a line was skipped.
    anyError = false;
    const char* const keys[2] = {"endpoints", "endpointsperflowtype"};
    for (int pass = 0; pass < 2; ++pass) {
        Map& target = document.editAsType<Map>(keys[pass], Map());
        size_t i = 0;
        for (const Record& record : *maps[pass]) {
            // The index finds the right entry because the map is walked in the same order as when
            // entries was assigned, and only fills was sorted. With records a, b, c of 5, 1 and 3
            // samples the jobs are ordered b, c, a, yet entries[pass][0] still belongs to a.
            target.editAsType<Map>(record.first, Map()) = std::move(entries[pass][i++]);
            if (record.second.analyze_error != 0) anyError = true;
        }
    }
    document["skippedlines"] = kx::kxVariant(result.skippedlines);
    if (result.skippedlines != 0) anyError = true;
}

// Needs no pool: each entry is filled directly in its place in the document, one after another.
// The keys and the rule for anyError match the overload above, so a change to one has to be made
// in both.
void buildAccessLogReport(AccessLogAnalyzer::Result& result, Map& document, bool& anyError) {
    anyError = false;
    std::pair<const char*, std::map<std::string, AccessLogAnalyzer::EndpointStatistics>*> passes[2] = {
        {"endpoints", &result.endpoints}, {"endpointsperflowtype", &result.endpointsperflowtype}};
    for (auto& pass : passes) {
        Map& target = document.editAsType<Map>(pass.first, Map());
        for (auto& record : *pass.second) {
            fillEntry(record.second, target.editAsType<Map>(record.first, Map()));
            if (record.second.analyze_error != 0) anyError = true;
        }
    }
    document["skippedlines"] = kx::kxVariant(result.skippedlines);
    if (result.skippedlines != 0) anyError = true;
}

namespace deployment {

// Knows a single template name and returns false for others before touching text or out. The page
// is built in code, and kind is ignored.
bool ServersSwissKnife::LoadAndFillHtmlReportTpl(const std::string& templateName, const Map& document,
                                                 kx::kxIoDevice& out, BinType /*kind*/, std::string& text) {
    if (templateName != "accesslogstats.html.tpl") {
        return false;
    }
    // The JSON goes to the caller through text, not into the page. It is set before the page is
    // written, so text can be filled even when the function returns false.
    if (!kx::json::Json2Variant::Convert(document, text, true)) {
        return false;
    }
    // The policy blocks scripts and every external resource; its style exception is what lets the
    // inline style block work. A script or image added to the page would not load unless the
    // policy is changed too.
    std::string html =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
        "'unsafe-inline'\">\n"
        "<title>HTTP API access statistics</title>\n<style>\n"
        "body{font-family:sans-serif;margin:1em}table{border-collapse:collapse;margin-bottom:2em}"
        "td,th{border:1px solid #999;padding:2px 6px;text-align:right}td:first-child{text-align:left}\n"
        "</style>\n</head>\n<body>\n<h1>HTTP API access statistics</h1>\n";
    html += "<p>Skipped lines: <span id=\"skippedlines\">" +
            escapeHtml(cellText(document.findPath("skippedlines"))) + "</span></p>\n<h2>Endpoints</h2>\n";
    // A section that is missing or no map yields a table with headings and no rows.
    html += table("endpoints", section(document, "endpoints"));
    html += "<h2>Endpoints per flow type</h2>\n";
    html += table("endpointsperflowtype", section(document, "endpointsperflowtype"));
    html += "</body>\n</html>\n";
    // A short write counts as failure, though part of the page may already be in out.
    return out.writeBytes(html.data(), html.size()) == html.size();
}

}  // namespace deployment

}  // namespace tq
