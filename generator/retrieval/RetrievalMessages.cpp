#include "generator/retrieval/RetrievalMessages.h"

namespace tq::server::instancegraph {

const char* severityName(int32_t severity) {
    static const char* const names[] = {"DEV", "TRACE", "DEBUG", "INFO", "WARNING", "CRITICAL"};
    return severity >= 0 && severity <= 5 ? names[severity] : "UNKNOWN";
}

namespace {

void addEntry(MessageQueue& queue, const std::string& documentId, const MessageList& messages,
              int32_t severity) {
    if (messages.empty()) {
        return;
    }
    RetrievalMessage message;
    message.docid = documentId;
    message.severity = severity;
    for (const std::string& text : messages) {
        if (!message.description.empty()) {
            message.description += '\n';
        }
        message.description += text;
    }
    queue.push_back(std::move(message));
}

}  // namespace

void reportDocumentMessages(MessageQueue& queue, const std::string& documentId, const MessageList& errors,
                            const MessageList& warnings, const MessageList& infos) {
    addEntry(queue, documentId, errors, 5);
    addEntry(queue, documentId, warnings, 4);
    addEntry(queue, documentId, infos, 3);
}

}  // namespace tq::server::instancegraph
