#pragma once
// The access-log report: the statistics as a variant document, written as a self-contained HTML page
// (no script, no outside resource) and as JSON text.

#include <string>

#include "base/kxIoDevice.h"
#include "cli/diag/AccessLogAnalyzer.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxVariant.h"

namespace tq {

// Computes the summaries of the statistics that keep their samples (sorting them), spread over the
// pool's threads, so that the report finds them ready.
void computeAccessLogSummaries(AccessLogAnalyzer::Result& result, kx::ConcurrentPool& pool);

// Fills document with "endpoints", "endpointsperflowtype" and "skippedlines" (the bad access lines
// left out); anyError tells whether a record holds an analysis error or a line was skipped.
void buildAccessLogReport(AccessLogAnalyzer::Result& result, kx::kxVariant::kxVariantMapImpl& document,
                          bool& anyError);
// As above, the records' entries filled on the pool's threads.
void buildAccessLogReport(AccessLogAnalyzer::Result& result, kx::kxVariant::kxVariantMapImpl& document,
                          bool& anyError, kx::ConcurrentPool& pool);

namespace deployment {
class ServersSwissKnife {
public:
    enum BinType : int { Cli = 0 };
    // Writes the HTML report of templateName ("accesslogstats.html.tpl") filled from document into
    // out and returns the document's JSON text in text. False on an unknown template or a failed write.
    static bool LoadAndFillHtmlReportTpl(const std::string& templateName,
                                         const kx::kxVariant::kxVariantMapImpl& document, kx::kxIoDevice& out,
                                         BinType kind, std::string& text);
};
}  // namespace deployment

}  // namespace tq
