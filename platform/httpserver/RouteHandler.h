#pragma once
// Route handlers: objects that register path patterns with an entry function each, and the
// authenticator interface a route handler consults.
//
// Path patterns are "/"-separated segments: a literal segment matches itself, "?" matches one
// segment and a last "*" matches any number (zero included) of further segments. "/" is the one
// empty segment; a trailing "/" is an empty last segment, so "/a" and "/a/" are different paths.
// The entry receives the request, the context given at registration and the request path split at
// "/" (without the leading empty segment; segments are not percent-decoded).

#include <cstdint>
#include <string>
#include <vector>

#include "httpserver/HttpEnums.h"
#include "httpserver/HttpRequest.h"

namespace tq {

class RequestHandlerInterface;

class RouteAuthenticatorInterface {
public:
    // One accepted way to authenticate.
    struct AuthMethod {
        enum Kind : int32_t {
            None = 0,    // anybody
            ApiKey = 4,  // the server's credential, as a bearer token or a Basic password
        };
        int32_t kind = None;
        bool required = false;  // with ApiKey: refuse requests without the credential
    };

    class AuthenticationRestrictions {
    public:
        explicit AuthenticationRestrictions(bool restricted) : mRestricted(restricted) {}
        void reset(bool restricted) { mRestricted = restricted; }
        bool isRestricted() const { return mRestricted; }

    private:
        bool mRestricted;  // every route needs an accepted method
    };

    virtual ~RouteAuthenticatorInterface() = default;

    // The four hooks of an authenticator.
    virtual bool allowsAnonymousOptions() const = 0;
    virtual void onAuthenticated(HttpRequest& request) = 0;
    virtual int32_t getDefaultKind() const = 0;
    virtual const AuthenticationRestrictions* getRestrictions() const = 0;

    // True when request may use a route that accepts methods; otherwise false with the reason.
    virtual bool checkAuth(const std::vector<AuthMethod>& methods, HttpRequest& request,
                           std::string& errorText);

    // True when the request carries credential as "Authorization: Bearer <credential>" or as the
    // password of "Authorization: Basic ..." (any user name). Compares in constant time.
    static bool RequestCarriesCredential(const HttpRequest& request, const std::string& credential);
};

class RouteHandlerInterface {
public:
    using RouteEntry = void (*)(HttpRequest& request, void* context,
                                const std::vector<std::string>& segments);

    struct Route {
        std::string pattern;
        std::vector<std::string> patternSegments;
        RouteEntry entry = nullptr;
        void* context = nullptr;
        std::vector<kx::HttpBaseRequest::RequestType> methods;
        bool flagA = false;
        bool flagB = false;
    };

    RouteHandlerInterface() = default;
    virtual ~RouteHandlerInterface() = default;
    RouteHandlerInterface(const RouteHandlerInterface&) = delete;
    RouteHandlerInterface& operator=(const RouteHandlerInterface&) = delete;

    // Registers pattern with entry; the context handed to entry is this object.
    void registerRoute(const std::string& pattern, RouteEntry entry,
                       const std::vector<kx::HttpBaseRequest::RequestType>& methods, bool flagA, bool flagB);
    const std::vector<Route>& getRoutes() const { return mRoutes; }

    virtual void setRequestHandler(RequestHandlerInterface* handler) { mOwner = handler; }
    // Called before the entry of every route of this handler; false refuses the request.
    virtual bool applySecurityHeaders(HttpRequest& request) = 0;

    // Sets the usual protective answer headers; contentSecurityPolicy empty gives "default-src 'self'".
    static void SetSecurityHeaders(HttpRequest& request, const std::string& contentSecurityPolicy);

    // "/a/b/" -> {"a", "b", ""}; "/" -> {""}.
    static std::vector<std::string> SplitPath(const std::string& path);

protected:
    RequestHandlerInterface* getOwner() const { return mOwner; }

private:
    std::vector<Route> mRoutes;                 // registered routes, in order
    RequestHandlerInterface* mOwner = nullptr;  // request handler holding this route handler
};

}  // namespace tq
