/*
 * Sends the cache's generated documents to the project's document store, one list after another,
 * each list cut into batches. A batch takes up to two requests: a POST of the batch's identifiers,
 * whose reply fills the set of identifiers already held, then a PUT of the contents of the
 * documents not in that set. Both replies pass through an NDJSON parser whose callback judges each
 * row and returns false on an error row. A failed request ends the upload at once and leaves the
 * cache's lists in place, while batches sent earlier are not taken back.
 */
#include "generator/build/GeneratedDocUpload.h"

#include <set>

#include "generator/DocType.h"
#include "gravik/kxIoDeviceXNDJsonParser.h"
#include "gravik/kxJson2Variant.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"
#include "wendrel/HttpHelpers.h"

namespace tq::server {

namespace {

// Both limits are tested before a further document joins a batch, so the first document of a batch
// is taken whatever its size.
constexpr size_t kMaxBatchDocuments = 10000;
constexpr uint64_t kMaxBatchBytes = uint64_t(64) << 20;

// The first element of id is the length and the text follows it, so 3, 'a', 'b', 'c' gives "abc".
// A null id gives an empty string.
std::string idOf(const instancegraph::GeneratedDocument& document) {
    return document.id != nullptr
               ? std::string(reinterpret_cast<const char*>(document.id + 1), document.id[0])
               : std::string();
}

// Bytes the document takes in the request body: its content, whose length is in element 0, and one
// newline. Null content counts 1, because the body still gets the newline. The sum is made in 64
// bits so that adding 1 cannot wrap.
uint64_t sizeOf(const instancegraph::GeneratedDocument& document) {
    return document.content != nullptr ? uint64_t(document.content[0]) + 1 : 1;
}

}  // namespace

// The length 36 is the prefix of 4 and 32 digits. Testing it first keeps the later reads within
// the string, and upper-case digits are refused.
bool IsProjectIdForm(const std::string& projectId) {
    if (projectId.size() != 36 || projectId.compare(0, 4, "prj_") != 0) return false;
    for (size_t i = 4; i < projectId.size(); ++i) {
        const char c = projectId[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool UploadGeneratedDoc(GenerationUtils& context, instancegraph::GenerationCache& cache) {
    const int64_t start = kx::kxSystemUtils::GetTimeBaseMs();
    const BackendParametersParser& parser = *context.parser;
    // This must come before the URL is built, because the id becomes a path segment of every
    // request below.
    if (!IsProjectIdForm(parser.projectId)) {
        KX_LOG_CRITICAL(nullptr) << "Error retrieving documents ts : invalid project id " << parser.projectId;
        return false;
    }
    kx::http::HttpUrl url(parser.directoryUrl);
    url.pushEncodedPath("/api/docstore/");
    url.pushNonEncodedPath(parser.projectId);
    url.pushEncodedPath("docs");
    kx::http::HttpConnectionParameters parameters;
    parameters.lowSpeedLimitBytesPerSec = 1;
    parameters.requestTimeoutSec = 360;
    kx::http::HttpHeaders ndjson;
    ndjson.setHeaderValue("Content-Type", "application/x-ndjson");
    // May be null, which is why it is tested before its use in the failure branch of the PUT.
    const kx::kxCancelInterfaceReadOnly* cancel = context.getProgressNotifier();
    int64_t uploaded = 0;
    std::string body;
    body.reserve(size_t(4) << 20);
    for (const auto& list : cache.generatedDocumentsByKind) {
        size_t next = 0;
        while (next < list.size()) {
            // A batch is the range from next up to but not including end. With 25,000 small
            // documents in a list, the batches hold 10,000, 10,000 and 5,000. A first document of
            // 100 MiB stays alone, since adding any other would exceed the byte limit.
            size_t end = next + 1;
            uint64_t bytes = sizeOf(*list[next]);
            while (end < list.size() && end - next < kMaxBatchDocuments &&
                   bytes + sizeOf(*list[end]) <= kMaxBatchBytes) {
                bytes += sizeOf(*list[end]);
                ++end;
            }
            // Ask which documents the store holds.
            kx::kxVariant::kxVariantListImpl ids;
            for (size_t i = next; i < end; ++i) ids.emplace_back(idOf(*list[i]));
            std::string idsText;
            kx::json::Json2Variant::Convert(kx::kxVariant(ids), idsText, false);
            kx::http::HttpUrl askUrl(url);
            askUrl.addQueryItem("returncontent", "false");
            // One type name serves the whole batch, taken from its first document, so a list must
            // hold documents of a single kind.
            askUrl.addQueryItem("doctype", DocTypeName(list[next]->kind));
            std::set<std::string> held;
            {
                // A row with a non-empty id and a ts of at least 1 marks a held document. Another
                // row is passed over unless it has an "error" field; a document reported with ts 0
                // is therefore sent.
                kx::json::kxIoDeviceXNDJsonParser lines(
                    [&held](const kx::kxVariant::kxVariantMapImpl& row, const char*, size_t) {
                        auto ts = row.find("ts");
                        auto id = row.find("id");
                        const std::string text = id != row.end() ? id->second.toString() : std::string();
                        if (ts != row.end() && !text.empty() && ts->second.toInteger() >= 1) {
                            held.insert(text);
                            return true;
                        }
                        return row.find("error") == row.end();
                    });
                kx::http::HttpResult result(&lines);
                kx::http::HttpConnectionLocker connection(context.getHttpConnectionPool(), askUrl);
                // The parser is finalized only after the POST has succeeded, and held may be used
                // only once both have: a partial answer would make held documents look absent.
                if (!kx::http::HttpHelpers::HttpPostJson(idsText, connection, askUrl, 200, &result,
                                                         &parameters, nullptr, cancel) ||
                    !lines.finalizeXNDJsonParsing()) {
                    KX_LOG_DEBUG("docstore") << "Fail to retrieve ts of documents " << idsText;
                    KX_LOG_CRITICAL(nullptr)
                        << "Error retrieving documents ts : " << connection->getLastErrorMsg() << " "
                        << result.getResponseText();
                    return false;
                }
            }
            body.clear();
            // bytes counts the whole batch with its newlines, so it is an upper bound and the
            // appends below need no reallocation.
            body.reserve(bytes);
            for (size_t i = next; i < end; ++i) {
                const instancegraph::GeneratedDocument& document = *list[i];
                auto found = held.find(idOf(document));
                if (found != held.end()) {
                    // The first match uses up the identifier, so a second document with the same
                    // id in this batch goes into the body.
                    held.erase(found);
                    continue;
                }
                if (document.content != nullptr) {
                    body.append(reinterpret_cast<const char*>(document.content + 1), document.content[0]);
                }
                body += '\n';
            }
            // The body is empty when the store holds the whole batch, and then no PUT is made.
            if (!body.empty()) {
                std::string responseError;
                kx::json::kxIoDeviceXNDJsonParser lines(
                    [&uploaded, &responseError](const kx::kxVariant::kxVariantMapImpl& row, const char*,
                                                size_t) {
                        auto error = row.find("error");
                        if (error != row.end()) {
                            responseError = error->second.toString();
                            return false;
                        }
                        auto updated = row.find("updated");
                        // Adds up the counts the store reports, so the final log line gives its
                        // figure and not the number of documents sent.
                        if (updated != row.end()) uploaded += updated->second.toInteger();
                        return true;
                    });
                kx::http::HttpResult result(&lines);
                kx::http::HttpConnectionLocker connection(context.getHttpConnectionPool(), url);
                if (!kx::http::HttpHelpers::HttpPut(connection, url, body.data(), body.size(), 200, &result,
                                                    &parameters, &ndjson, cancel) ||
                    !lines.finalizeXNDJsonParsing()) {
                    // A cancelled transfer also ends up here; it still returns false but logs
                    // nothing.
                    if (cancel == nullptr || !cancel->shouldCancel()) {
                        KX_LOG_CRITICAL(nullptr)
                            << "Failed to upload json documents " << connection->getLastErrorMsg() << " "
                            << result.getResponseText() << ", " << responseError;
                    }
                    return false;
                }
            }
            next = end;
        }
    }
    // Swapping with an empty temporary frees the lists' storage as well as emptying them, which
    // clear() alone would not do for the outer vector.
    std::vector<std::vector<instancegraph::GeneratedDocument*>>().swap(cache.generatedDocumentsByKind);
    KX_LOG_INFO(nullptr) << "Upload " << uploaded << " generated metadata documents to doc store in "
                         << kx::kxStringUtils::humanizeDuration(kx::kxSystemUtils::GetTimeBaseMs() - start, 1,
                                                                false);
    return true;
}

}  // namespace tq::server
