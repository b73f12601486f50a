#include "httpserver/RouteHandler.h"

#include "kxSystem/kxBase64.h"

namespace tq {

namespace {

bool constantTimeEquals(const std::string& a, const std::string& b) {
    // Length is not secret; the content is.
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return diff == 0;
}

bool startsWithNoCase(const std::string& text, const char* prefix, size_t& after) {
    size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= text.size()) return false;
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    after = i;
    while (after < text.size() && text[after] == ' ') ++after;
    return true;
}

}  // namespace

bool RouteAuthenticatorInterface::RequestCarriesCredential(const HttpRequest& request,
                                                           const std::string& credential) {
    const std::string* header = request.getRequestHeader("authorization");
    if (header == nullptr || credential.empty()) return false;
    size_t after = 0;
    if (startsWithNoCase(*header, "bearer ", after)) {
        return constantTimeEquals(header->substr(after), credential);
    }
    if (startsWithNoCase(*header, "basic ", after)) {
        std::vector<unsigned char> decoded;
        if (!kx::base64Decode(header->substr(after), decoded)) return false;
        const std::string pair(decoded.begin(), decoded.end());
        const size_t colon = pair.find(':');
        if (colon == std::string::npos) return false;
        return constantTimeEquals(pair.substr(colon + 1), credential);
    }
    return false;
}

bool RouteAuthenticatorInterface::checkAuth(const std::vector<AuthMethod>& methods, HttpRequest& request,
                                            std::string& errorText) {
    const std::string& credential = request.getServerCredential();
    for (const AuthMethod& method : methods) {
        if (method.kind == AuthMethod::None) {
            onAuthenticated(request);
            return true;
        }
        if (method.kind == AuthMethod::ApiKey) {
            // A server started without a credential listens on loopback only and lets every
            // local client in.
            if (credential.empty() || RequestCarriesCredential(request, credential)) {
                onAuthenticated(request);
                return true;
            }
        }
    }
    const AuthenticationRestrictions* restrictions = getRestrictions();
    if (methods.empty() && (restrictions == nullptr || !restrictions->isRestricted())) {
        return true;
    }
    errorText = "Missing or invalid credential";
    return false;
}

void RouteHandlerInterface::registerRoute(const std::string& pattern, RouteEntry entry,
                                          const std::vector<kx::HttpBaseRequest::RequestType>& methods,
                                          bool flagA, bool flagB) {
    Route route;
    route.pattern = pattern;
    route.patternSegments = SplitPath(pattern);
    route.entry = entry;
    route.context = this;
    route.methods = methods;
    route.flagA = flagA;
    route.flagB = flagB;
    mRoutes.push_back(std::move(route));
}

void RouteHandlerInterface::SetSecurityHeaders(HttpRequest& request,
                                               const std::string& contentSecurityPolicy) {
    HttpResponse& response = request.getResponse();
    response.setHeader("X-Content-Type-Options", "nosniff");
    response.setHeader("X-Frame-Options", "DENY");
    response.setHeader("Referrer-Policy", "no-referrer");
    response.setHeader("Content-Security-Policy", contentSecurityPolicy.empty()
                                                      ? std::string("default-src 'self'")
                                                      : contentSecurityPolicy);
    if (!request.getFlag(1)) {
        response.setHeader("Cache-Control", "no-store");
    }
}

std::vector<std::string> RouteHandlerInterface::SplitPath(const std::string& path) {
    std::vector<std::string> segments;
    size_t start = (!path.empty() && path[0] == '/') ? 1 : 0;
    for (;;) {
        const size_t slash = path.find('/', start);
        if (slash == std::string::npos) {
            segments.push_back(path.substr(start));
            break;
        }
        segments.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return segments;
}

}  // namespace tq
