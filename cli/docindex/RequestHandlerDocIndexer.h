#pragma once
// Request handler of the document index server. The first one (the owner) creates and destroys the
// store; copies share it and the static file index. The server destroys every copy before the owner.

#include <memory>
#include <string>

#include "cli/docindex/DocIndexerParameters.h"
#include "cli/docindex/DocIndexerStore.h"
#include "httpserver/RequestHandler.h"

namespace tq {

class RequestHandlerDocIndexer : public RequestHandlerInterface {
public:
    RequestHandlerDocIndexer(const std::string& configurationPath, bool withStore,
                             const DocIndexerParameters& parameters,
                             const kx::kxCancelInterfaceReadOnly& cancel);
    // A handler sharing owner's store and static files.
    RequestHandlerDocIndexer(const RequestHandlerDocIndexer& owner);
    ~RequestHandlerDocIndexer() override;

    bool isThreadIdLogged() const override { return mThreadIdLogged; }
    bool setupRouteHandlers() override;
    std::string getNotFoundPage() override;
    std::string getServiceName() override { return "docindexer http api"; }
    std::string getErrorPage(int kind, const std::map<std::string, std::string>& values) override;
    bool loadStaticFiles() override;
    bool servesHtml() const override { return true; }
    bool allowsCors() const override { return false; }
    bool servesWhileStopping() const override { return false; }

    DocIndexerStore* getStore() const { return mStore; }
    bool ownsStore() const { return mOwnsStore; }

    // Embedded pages, with "BASE_URL" placeholders.
    static const char* const kNotFoundPageTemplate;
    static const char* const kErrorPageTemplate;
    // Replaces every "BASE_URL" of page by "/docindexer/".
    static std::string ReplaceBaseUrl(std::string page);

private:
    std::string mConfigurationPath;     // tool configuration file; copies inherit it
    DocIndexerStore* mStore = nullptr;  // shared store; owned when mOwnsStore
    bool mOwnsStore = false;            // this handler created the store
    bool mThreadIdLogged = false;       // log thread-id setting at construction
    std::string mStaticFolder;          // folder of the static route
};

}  // namespace tq
