#pragma once

// Messages about single documents: the three lists a document's parsers fill (errors, warnings,
// infos) and the entries of a retrieval thread's message queue, which become rows of the CSV
// reports "get_document_errors" (levels 4 and above) and "get_document_infos" (below 4).

#include <cstdint>
#include <list>
#include <string>
#include <vector>

namespace tq::server::instancegraph {

using MessageList = std::list<std::string>;

struct RetrievalMessage {
    std::string docid;
    std::string description;
    int32_t severity = 0;  // log level: 3 INFO, 4 WARNING, 5 CRITICAL during retrieval
};

using MessageQueue = std::vector<RetrievalMessage>;

// The report name of a severity: "DEV", "TRACE", "DEBUG", "INFO", "WARNING", "CRITICAL", else
// "UNKNOWN".
const char* severityName(int32_t severity);
// Severities 4 and above go to "get_document_errors".
inline bool isErrorSeverity(int32_t severity) { return severity >= 4; }

// Appends to queue one entry per non-empty list, in the order errors (5), warnings (4), infos (3),
// each holding the list's messages joined by line feeds. The lists are left as they are.
void reportDocumentMessages(MessageQueue& queue, const std::string& documentId, const MessageList& errors,
                            const MessageList& warnings, const MessageList& infos);

}  // namespace tq::server::instancegraph
