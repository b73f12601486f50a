#pragma once
// Route layer of the document index API: registers the six routes and runs the request pipeline of
// each (method, path parameters, authentication, query, body rule, call, answer check) around the
// operations of DocIndexerApiMainImpl.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "cli/docindex/DocIndexerRouteHandlerBase.h"
#include "cli/docindex/DocIndexerSchemas.h"
#include "gravik/kxXNDJsonIterator.h"

namespace tq {

class DocIndexerApiMainImpl;

class DocIndexerApiMainImpl_Base : public DocIndexerApiRouteHandlerBase {
public:
    // Largest _search body.
    static constexpr size_t kSearchBodyLimit = 67108864;

    DocIndexerApiMainImpl_Base();
    ~DocIndexerApiMainImpl_Base() override;

    static int64_t GetInstanceCount() { return sInstanceCount.load(); }

    // Operations (DocIndexerApiMainImpl).
    virtual void getVersion(HttpRequest& request) = 0;
    virtual void bulkIndex(HttpRequest& request, kx::json::XNDJsonIterator& rows) = 0;
    virtual void getDocument(HttpRequest& request, const std::string& docid) = 0;
    virtual void search(
        HttpRequest& request,
        const oapi_schema_mutualized::mutualized_287c6ebcf0927ce055805dd425d48ebd::impl::ObjectReader&
            body) = 0;
    virtual void shutdown(HttpRequest& request) = 0;
    virtual void docindexer_static_wildcardpath__get__5046(HttpRequest& request,
                                                           const std::vector<std::string>& segments) = 0;

    // Path checks, exposed for tests.
    static bool CheckDocIdSegment(const std::string& segment);
    static bool CheckStaticSegment(const std::string& segment);

private:
    static void entryGetVersion(HttpRequest& request, void* context,
                                const std::vector<std::string>& segments);
    static void entryIndex(HttpRequest& request, void* context, const std::vector<std::string>& segments);
    static void entryDoc(HttpRequest& request, void* context, const std::vector<std::string>& segments);
    static void entrySearch(HttpRequest& request, void* context, const std::vector<std::string>& segments);
    static void entryShutdown(HttpRequest& request, void* context, const std::vector<std::string>& segments);
    static void entryStatic(HttpRequest& request, void* context, const std::vector<std::string>& segments);

    static std::atomic<int64_t> sInstanceCount;  // live instances; the first construction loads the schemas
};

}  // namespace tq
