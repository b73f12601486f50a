#pragma once
// Operations of the document index API: version, bulk index, document fetch, search, shutdown and
// static files. One object per request handler; it serves one request at a time.

#include <memory>
#include <string>
#include <vector>

#include "cli/docindex/DocIndexerApiMainImplBase.h"
#include "kxSystem/kxIoDeviceFileStream.h"

namespace tq {

// Backend version text of the version answer: the tool's four-part version and commit.
const char* DocIndexerBackendVersion();
// Set by the tool library at start-up (before the server runs); text must outlive the server.
void SetDocIndexerBackendVersion(const char* text);

class DocIndexerApiMainImpl : public DocIndexerApiMainImpl_Base {
public:
    static constexpr const char* kSearchAnswerOpening = "{\"hits\":{\"hits\":[";
    // Most "query/bool/should" clauses of a search (400 beyond).
    static constexpr size_t kMaxShouldClauses = 1024;

    DocIndexerApiMainImpl();
    ~DocIndexerApiMainImpl() override;

    void getVersion(HttpRequest& request) override;
    void bulkIndex(HttpRequest& request, kx::json::XNDJsonIterator& rows) override;
    void getDocument(HttpRequest& request, const std::string& docid) override;
    void search(HttpRequest& request,
                const oapi_schema_mutualized::mutualized_287c6ebcf0927ce055805dd425d48ebd::impl::ObjectReader&
                    body) override;
    void shutdown(HttpRequest& request) override;
    void docindexer_static_wildcardpath__get__5046(HttpRequest& request,
                                                   const std::vector<std::string>& segments) override;

private:
    // Freezes the store and opens this object's swap read handle; the working buffer of request.
    std::vector<char>& prepareRead(HttpRequest& request);

    std::unique_ptr<kx::kxIoDeviceFileStream>
        mSwapReader;        // read handle on the swap file, made at first read
    std::string mDocument;  // inflated document, reused
};

}  // namespace tq
