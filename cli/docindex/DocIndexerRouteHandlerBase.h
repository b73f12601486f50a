#pragma once
// Base of the document index route layers: the owning request handler, the route authenticator, the
// authentication lists, and the steps of the request pipeline that every route runs.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "httpserver/RequestHandler.h"
#include "httpserver/RouteHandler.h"

class DocIndexerRouteAuthenticator : public tq::RouteAuthenticatorInterface {
public:
    DocIndexerRouteAuthenticator() : mRestrictions(false) { mRestrictions.reset(true); }
    ~DocIndexerRouteAuthenticator() override = default;

    bool allowsAnonymousOptions() const override { return false; }
    void onAuthenticated(tq::HttpRequest&) override {}
    int32_t getDefaultKind() const override { return 0; }
    const AuthenticationRestrictions* getRestrictions() const override { return &mRestrictions; }

private:
    AuthenticationRestrictions mRestrictions;  // every route needs an accepted method
};

namespace tq {

class DocIndexerStore;
class RequestHandlerDocIndexer;

using AuthMethodList = std::vector<RouteAuthenticatorInterface::AuthMethod>;

// Authentication lists: the version route is open, every other route needs the server's credential.
const AuthMethodList& DocIndexerOpenRouteAuth();
const AuthMethodList& DocIndexerCredentialRouteAuth();

// What a declared answer code requires of the answer's content type.
enum class DocIndexerContentRule { None, Json, JsonOrHtml, Html, Any };

struct DocIndexerDeclaredAnswer {
    uint16_t code;
    DocIndexerContentRule rule;
};

class DocIndexerApiRouteHandlerBase : public RouteHandlerInterface {
public:
    DocIndexerApiRouteHandlerBase();
    ~DocIndexerApiRouteHandlerBase() override;

    void setRequestHandler(RequestHandlerInterface* handler) override;
    bool applySecurityHeaders(HttpRequest& request) override;

    void returnRequestError(HttpRequest& request, HttpRequestError error, const std::string& message);
    // The store of the request handler; the request handler must be set.
    DocIndexerStore& getDocIndexerStore() const;
    DocIndexerRouteAuthenticator* getAuthenticator() const { return mAuthenticator.get(); }
    StaticFileIndex* getStaticFileIndex() const;
    RequestHandlerDocIndexer* getDocIndexerRequestHandler() const { return mRequestHandler; }

    // The log setting that switches answer validators and the location check on.
    static bool IsThreadIdLogOn();

protected:
    // Pipeline steps; each returns false after answering a refusal.
    bool checkMethod(HttpRequest& request, kx::HttpBaseRequest::RequestType method);
    bool checkAuthentication(HttpRequest& request, const AuthMethodList& methods);
    bool checkNoQueryParameter(HttpRequest& request);
    bool checkNoBody(HttpRequest& request);
    bool checkBodyContentType(HttpRequest& request, const char* contentType);
    // Milliseconds since the request arrived (the largest value when the start is unknown).
    static int64_t ElapsedSinceStart(const HttpRequest& request);
    // Step 10: false (and answered with request error 5) when the operation set no status; warnings
    // for answers outside the declared ones.
    bool checkAnswer(HttpRequest& request, const std::vector<DocIndexerDeclaredAnswer>& declared);

private:
    RequestHandlerDocIndexer* mRequestHandler = nullptr;           // owner, not owned
    std::unique_ptr<DocIndexerRouteAuthenticator> mAuthenticator;  // always set
};

}  // namespace tq
