/*
 * Takes each fetched document from raw text to the retriever's tables and sends the documents it
 * mentions back to the getter. onDocument strips forbidden control characters, parses, purges and
 * then calls processDocument, whose requests it forwards only when the document was accepted. A
 * failure before that call queues a message and ends the work on that document, leaving the type
 * counters alone. The per-thread context passed as threadData carries the message queue and the
 * counters from one document to the next.
 */
#include "generator/retrieval/PartRetriever.h"
#include "gravik/jsonschema/input_documents.h"
#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxHex.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxSystemUtils.h"

namespace tq::server::instancegraph {

namespace {

// Tab (9), line feed (10) and carriage return (13) are the control characters that JSON allows as
// whitespace.
bool isAllowedControl(unsigned value) { return value == 9 || value == 10 || value == 13; }

void queueMessage(RetrieverThreadContext& context, const std::string& documentId, std::string description,
                  int32_t severity) {
    context.messageQueue.push_back(RetrievalMessage{documentId, std::move(description), severity});
}

}  // namespace

// Returns text itself when nothing is removed, without touching out, and otherwise a view of out;
// both must outlive the result. For 'a', 'b', byte 1, 'c', kept reaches 2, the first drop copies
// "ab" into out, and the next keep appends 'c', giving "abc".
std::string_view removeForbiddenAsciiCharacters(std::string_view text, std::string& out, bool* removed) {
    // The cleaned copy starts at the first removal: until then, kept is the length kept as is.
    bool copying = false;
    size_t kept = 0;
    const auto keep = [&](size_t from, size_t count) {
        if (copying) {
            out.append(text.data() + from, count);
        } else {
            kept = from + count;
        }
    };
    const auto drop = [&]() {
        // Only the first removal copies the prefix; later ones work by simply not calling keep.
        if (!copying) {
            copying = true;
            out.assign(text.data(), kept);
        }
    };
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '\\') {
            if (i + 1 < text.size() && text[i + 1] == '\\') {
                // An escaped backslash: what follows it is not an escape sequence.
                keep(i, 2);
                i += 2;
                continue;
            }
            if (i + 6 <= text.size() && text[i + 1] == 'u' && text[i + 2] == '0' && text[i + 3] == '0') {
                const int high = kx::hex::digitValue(text[i + 4]);
                const int low = kx::hex::digitValue(text[i + 5]);
                const bool hex = high >= 0 && low >= 0;
                const unsigned value = hex ? unsigned(high * 16 + low) : 0;
                if (!hex || (value < 32 && !isAllowedControl(value))) {
                    drop();
                } else {
                    keep(i, 6);
                }
                i += 6;
                continue;
            }
            keep(i, 1);
            ++i;
            continue;
        }
        // Bytes of multi-byte UTF-8 characters become 128 to 255 here, so they are kept.
        const unsigned value = static_cast<unsigned char>(c);
        if (value < 32 && !isAllowedControl(value)) {
            drop();
        } else {
            keep(i, 1);
        }
        ++i;
    }
    if (removed != nullptr) {
        *removed = copying;
    }
    return copying ? std::string_view(out) : text;
}

void PartRetriever::onDocument(kx::elasticsearch::MultiThreadedDocumentGetter& getter,
                               const std::string& documentId, const std::string& content,
                               const std::string& error,
                               kx::elasticsearch::MultiThreadedDocumentGetter::DocumentResult result,
                               void* /*userData*/, void* threadData) {
    RetrieverThreadContext& context = *static_cast<RetrieverThreadContext*>(threadData);
    if (result != kx::elasticsearch::MultiThreadedDocumentGetter::Fetched) {
        std::string text;
        text.reserve(error.size());
        // Puts the error on one line: a line feed becomes a space and a carriage return vanishes,
        // so "\r\n" leaves a single space.
        for (const char c : error) {
            if (c == '\n') {
                text += ' ';
            } else if (c != '\r') {
                text += c;
            }
        }
        queueMessage(context, documentId, "Fail to retrieve document, error was : " + text, 5);
        return;
    }
    std::string cleaned;
    bool removed = false;
    const std::string_view source = removeForbiddenAsciiCharacters(content, cleaned, &removed);
    if (removed) {
        queueMessage(context, documentId, "ASCII forbidden characters were removed", 4);
    }

    const int64_t parseStart = kx::kxSystemUtils::GetTimeBaseMs();
    std::string parseError;
    kx::kxVariant value;
    // Tests the cleaned text, so content made only of forbidden characters also counts as empty.
    if (source.empty()) {
        parseError = "Input is empty";
    } else if (!kx::json::Json2Variant::LoadFromString(removed ? cleaned : content, value, parseError)) {
        // parseError says why.
    } else if (!value.isMap()) {
        // Later code dereferences editMap() and looks up fields, which needs a JSON object at the
        // top level; an array or a plain number stops here.
        parseError = "the document is not a JSON object";
    }
    if (!parseError.empty()) {
        queueMessage(context, documentId, "Fail to parse json document " + parseError, 5);
        return;
    }
    kx::kxVariant::kxVariantMapImpl& document = *value.editMap();
    std::string purgeError;
    // Edits the document in place, so the type lookup and the schema validation below see the
    // purged form.
    if (!jsonschema::PurgeJsonConnectorDocument(document, purgeError)) {
        const std::string text = "Failed to handle document " + documentId + ", " + purgeError + ".";
        KX_LOG_CRITICAL(nullptr) << text;
        queueMessage(context, documentId, text, 5);
        return;
    }
    const int64_t processStart = kx::kxSystemUtils::GetTimeBaseMs();
    // Covers the parse and the purge, but not the character cleaning, which ran before parseStart.
    const int64_t parseTime = processStart - parseStart;

    std::string type;
    const auto typeValue = document.find("type");
    if (typeValue != document.end()) {
        // A type that is not a string is used in its text form, and a missing one stays empty.
        type = typeValue->second.isString() ? *typeValue->second.toStringPtr() : typeValue->second.toString();
    }
    RequestMap requests;
    const bool accepted =
        context.getRetriever().processDocument(context, documentId, type, document, requests);
    context.flushMessages(false);

    // Refused documents are counted too. The process time includes the message flush, and the byte
    // count is that of the content before cleaning.
    DocumentTypeCounters& counters = context.typeCounters[type];
    ++counters.documents;
    counters.processTimeMs += kx::kxSystemUtils::GetTimeBaseMs() - processStart;
    counters.parseTimeMs += parseTime;
    counters.documentBytes += static_cast<int64_t>(content.size());
    if (accepted && !requests.empty()) {
        getter.addDocuments(requests);
    }
}

}  // namespace tq::server::instancegraph
