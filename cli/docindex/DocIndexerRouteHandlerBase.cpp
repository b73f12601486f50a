/*
 * Supplies the checks that a document index route runs around its operation, and the way from a
 * route to the request handler and its store. setRequestHandler has to come first, since the store
 * and the static file index are reached through the pointer it keeps. A check that refuses a
 * request answers it with an error itself and returns false, so the caller has only to stop there.
 * checkAnswer belongs after the operation: it reads the status and content type already set in the
 * response and logs what does not fit the declared answers.
 */
#include "cli/docindex/DocIndexerRouteHandlerBase.h"

#include "cli/docindex/RequestHandlerDocIndexer.h"
#include "kxSystem/kxLogObject.h"
#include "kxSystem/kxStringUtils.h"
#include "kxSystem/kxSystemUtils.h"

namespace tq {

// The local static is built by the first call, even when several threads arrive together, and the
// reference stays valid until the process exits. The list is not empty: it holds one entry of kind
// None.
const AuthMethodList& DocIndexerOpenRouteAuth() {
    static const AuthMethodList sList = [] {
        RouteAuthenticatorInterface::AuthMethod method;
        method.kind = RouteAuthenticatorInterface::AuthMethod::None;
        method.required = false;
        return AuthMethodList{method};
    }();
    return sList;
}

// Built once like the open list, but its single entry asks for an API key and is marked required.
const AuthMethodList& DocIndexerCredentialRouteAuth() {
    static const AuthMethodList sList = [] {
        RouteAuthenticatorInterface::AuthMethod method;
        method.kind = RouteAuthenticatorInterface::AuthMethod::ApiKey;
        method.required = true;
        return AuthMethodList{method};
    }();
    return sList;
}

DocIndexerApiRouteHandlerBase::DocIndexerApiRouteHandlerBase()
    : mAuthenticator(new DocIndexerRouteAuthenticator()) {}

DocIndexerApiRouteHandlerBase::~DocIndexerApiRouteHandlerBase() = default;

// Keeps a typed pointer beside the one held by the base class. dynamic_cast yields null for a null
// handler or one of another class, and getDocIndexerStore dereferences the result as it is, so
// routes that use the store need a RequestHandlerDocIndexer here.
void DocIndexerApiRouteHandlerBase::setRequestHandler(RequestHandlerInterface* handler) {
    RouteHandlerInterface::setRequestHandler(handler);
    mRequestHandler = dynamic_cast<RequestHandlerDocIndexer*>(handler);
}

bool DocIndexerApiRouteHandlerBase::applySecurityHeaders(HttpRequest& request) {
    SetSecurityHeaders(request, std::string());
    return true;
}

void DocIndexerApiRouteHandlerBase::returnRequestError(HttpRequest& request, HttpRequestError error,
                                                       const std::string& message) {
    request.returnError(error, message);
}

DocIndexerStore& DocIndexerApiRouteHandlerBase::getDocIndexerStore() const {
    return *mRequestHandler->getStore();
}

// Gives null while no document index handler is set, so callers must test the result. The pointer
// carries no ownership.
StaticFileIndex* DocIndexerApiRouteHandlerBase::getStaticFileIndex() const {
    return mRequestHandler != nullptr ? mRequestHandler->getStaticFileIndexShared().get() : nullptr;
}

bool DocIndexerApiRouteHandlerBase::IsThreadIdLogOn() {
    // Log lines carry their thread while the process-wide log debugs.
    return kx::kxLog::IsInstanceEnabled(kx::kxLogDebug);
}

bool DocIndexerApiRouteHandlerBase::checkMethod(HttpRequest& request,
                                                kx::HttpBaseRequest::RequestType method) {
    if (request.getRequestType() == method) return true;
    // Unknown would say nothing about what was sent, so the received method text is quoted
    // instead.
    const char* name = request.getRequestType() == kx::HttpBaseRequest::Unknown
                           ? request.getMethodText().c_str()
                           : kx::HttpBaseRequest::RequestTypeToString(request.getRequestType());
    returnRequestError(request, HttpRequestError::InvalidMethod,
                       std::string("reject http request with type ") + name);
    return false;
}

bool DocIndexerApiRouteHandlerBase::checkAuthentication(HttpRequest& request, const AuthMethodList& methods) {
    DocIndexerRouteAuthenticator* authenticator = getAuthenticator();
    if (authenticator == nullptr) {
        returnRequestError(request, HttpRequestError::AuthenticationFailed, "Authenticator is not available");
        return false;
    }
    // The reason that checkAuth leaves here becomes the message of the refusal.
    std::string reason;
    if (!authenticator->checkAuth(methods, request, reason)) {
        returnRequestError(request, HttpRequestError::AuthenticationFailed, reason);
        return false;
    }
    return true;
}

bool DocIndexerApiRouteHandlerBase::checkNoQueryParameter(HttpRequest& request) {
    const auto& query = request.getQueryParameters();
    if (query.empty()) return true;
    // Names one parameter, the first in the container, even when several were sent.
    returnRequestError(request, HttpRequestError::InvalidParameter,
                       "unexpected Query parameter : " + query.begin()->first);
    return false;
}

bool DocIndexerApiRouteHandlerBase::checkNoBody(HttpRequest& request) {
    // A Content-Type is enough to refuse, even with a length of 0.
    if (!request.getContentType().empty()) {
        returnRequestError(
            request, HttpRequestError::InvalidBody,
            "body should be empty, but received a Content-Type header " + request.getContentType());
        return false;
    }
    const int64_t length = request.getContentLength();
    // A negative length stands for none declared. So 0 passes, 12 is refused, and -1 is refused
    // when hasBodyWithoutLength reports a body.
    if (length > 0 || (length < 0 && request.hasBodyWithoutLength())) {
        returnRequestError(request, HttpRequestError::InvalidBody,
                           "body should be empty, but received a Content-Length " + std::to_string(length));
        return false;
    }
    return true;
}

bool DocIndexerApiRouteHandlerBase::checkBodyContentType(HttpRequest& request, const char* contentType) {
    // A length of exactly 0 counts as empty. A negative, undeclared length goes on to the type
    // comparison.
    if (request.getContentType().empty() || request.getContentLength() == 0) {
        returnRequestError(request, HttpRequestError::InvalidBody, "body is empty");
        return false;
    }
    // The whole header is compared, parameters included: "application/json" does not match
    // "application/json; charset=utf-8".
    if (request.getContentType() != contentType) {
        returnRequestError(request, HttpRequestError::InvalidBody,
                           "invalid Content-Type, got '" + request.getContentType() + "'");
        return false;
    }
    return true;
}

int64_t DocIndexerApiRouteHandlerBase::ElapsedSinceStart(const HttpRequest& request) {
    // INT64_MIN marks an unknown start. Subtracting it would overflow, so it is handled before the
    // difference is taken.
    if (request.getStartTimeMs() == INT64_MIN) return INT64_MAX;
    return kx::kxSystemUtils::GetTimeBaseMs() - request.getStartTimeMs();
}

bool DocIndexerApiRouteHandlerBase::checkAnswer(HttpRequest& request,
                                                const std::vector<DocIndexerDeclaredAnswer>& declared) {
    const HttpResponse& response = request.getResponse();
    const uint16_t code = static_cast<uint16_t>(response.getStatusCode());
    // Must come before the status test: a refused request may have no status yet and would be
    // given a second error.
    if (request.hasReportedError()) {
        // The framework answers the refusal with its own error answer.
        return true;
    }
    // Both ends of the 16-bit range count as no status set.
    if (code == 0 || code == 65535) {
        returnRequestError(request, HttpRequestError::NotProcessed, "request was not correctly processed");
        return false;
    }
    const std::string* header = response.getHeader("content-type");
    // A missing header reads as empty text, which is what the rule None asks for.
    const std::string contentType = header != nullptr ? *header : std::string();
    for (const DocIndexerDeclaredAnswer& answer : declared) {
        // The first declared entry with this code decides; a later one with the same code is not
        // looked at.
        if (answer.code != code) continue;
        static const std::string kJson = "application/json; charset=utf-8";
        static const std::string kHtml = "text/html; charset=utf-8";
        bool ok = true;
        switch (answer.rule) {
            case DocIndexerContentRule::None:
                ok = contentType.empty();
                break;
            case DocIndexerContentRule::Json:
                ok = contentType == kJson;
                break;
            case DocIndexerContentRule::JsonOrHtml:
                ok = contentType == kJson || contentType == kHtml;
                break;
            case DocIndexerContentRule::Html:
                ok = contentType == kHtml;
                break;
            case DocIndexerContentRule::Any:
                ok = true;
                break;
        }
        // A wrong type is logged and the answer still goes out. With 200 declared as Json, a 200
        // of type "text/html; charset=utf-8" gives a warning and true.
        if (!ok) {
            KX_LOG_WARNING(nullptr) << "Invalid content type '" << contentType << "' for http code " << code
                                    << " for route : "
                                    << kx::kxStringUtils::escapeControlChars(request.getRouteText());
        }
        return true;
    }
    // Reached when no declared entry has the code. Control characters in the route text are
    // escaped so that they cannot split the log line.
    KX_LOG_WARNING(nullptr) << "Invalid return code "
                            << kx::EnumHelperInterface(response.getStatusCode()).text << " for route : "
                            << kx::kxStringUtils::escapeControlChars(request.getRouteText());
    return true;
}

}  // namespace tq
