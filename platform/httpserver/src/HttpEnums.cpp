/*
 * Gives status codes, request errors and HTTP methods their text, and maps a request error to the
 * status that answers it. The two name tables feed EnumToNames, which tries an exact lookup first
 * and otherwise composes the value from entries taken as bit masks. Its callers here put an
 * "Unknown enum value" text in place of a failed lookup, so they always end with something
 * printable. Nothing is shared but constant tables.
 */
#include "httpserver/HttpEnums.h"

#include <cstring>

namespace tq {

// Keyed by the numeric code. An entry holds a list of names, and EnumToNames joins them with " | "
// when there is more than one.
const EnumNameTable __EnumToStringMapOf_HttpStatusCode = {
    {0, {"HTTP_STATUS_UNSET"}},
    {200, {"HTTP_OK"}},
    {201, {"HTTP_CREATED"}},
    {202, {"HTTP_ACCEPTED"}},
    {204, {"HTTP_NO_CONTENT"}},
    {302, {"HTTP_FOUND"}},
    {304, {"HTTP_NOT_MODIFIED"}},
    {400, {"HTTP_BAD_REQUEST"}},
    {401, {"HTTP_UNAUTHORIZED"}},
    {403, {"HTTP_FORBIDDEN"}},
    {404, {"HTTP_NOT_FOUND"}},
    {405, {"HTTP_METHOD_NOT_ALLOWED"}},
    {413, {"HTTP_PAYLOAD_TOO_LARGE"}},
    {500, {"HTTP_INTERNAL_SERVER_ERROR"}},
    {503, {"HTTP_SERVICE_UNAVAILABLE"}},
    {65535, {"HTTP_STATUS_INVALID"}},
};

const EnumNameTable __EnumToStringMapOf_HttpRequestError = {
    {0, {"NO_ERROR"}},          {1, {"INTERNAL_ERROR"}},
    {2, {"INVALID_PARAMETER"}}, {3, {"INVALID_BODY"}},
    {4, {"INVALID_METHOD"}},    {5, {"NOT_PROCESSED"}},
    {6, {"OPERATION_FAILED"}},  {7, {"PAYLOAD_TOO_LARGE"}},
    {8, {"UNAVAILABLE"}},       {12, {"AUTHENTICATION_FAILED"}},
    {13, {"FORBIDDEN"}},        {14, {"NOT_FOUND"}},
};

const char* const __EnumTypeNameOf_HttpStatusCode = "tq::HttpStatusCode";
const char* const __EnumTypeNameOf_HttpRequestError = "tq::HttpRequestError";

// Errors without a case of their own, such as Internal and NotProcessed, fall to the default and
// answer 500. A new error value therefore needs a case here to get another status.
HttpStatusCode HttpStatusForError(HttpRequestError error) {
    switch (error) {
        case HttpRequestError::InvalidParameter:
        case HttpRequestError::InvalidBody:
        case HttpRequestError::OperationFailed:
            return HttpStatusCode::BadRequest;
        case HttpRequestError::InvalidMethod:
            return HttpStatusCode::MethodNotAllowed;
        case HttpRequestError::PayloadTooLarge:
            return HttpStatusCode::PayloadTooLarge;
        case HttpRequestError::Unavailable:
            return HttpStatusCode::ServiceUnavailable;
        // A failed authentication answers 403 like a refused permission; this mapping does not
        // produce 401.
        case HttpRequestError::AuthenticationFailed:
        case HttpRequestError::Forbidden:
            return HttpStatusCode::Forbidden;
        case HttpRequestError::NotFound:
            return HttpStatusCode::NotFound;
        default:
            return HttpStatusCode::InternalServerError;
    }
}

namespace {
// Sets known to tell a table name from the fallback text. For 418 no status entry fits, so the
// result is "Unknown enum value (418) of tq::HttpStatusCode".
std::string enumText(uint64_t value, const EnumNameTable& table, const char* typeName, bool& known) {
    std::string text;
    known = kx::EnumToNames(value, table, text);
    if (!known) {
        text = "Unknown enum value (" + std::to_string(value) + ") of " + typeName;
    }
    return text;
}
}  // namespace

std::string HttpStatusCodeText(HttpStatusCode code) {
    bool known = false;
    return enumText(static_cast<uint16_t>(code), __EnumToStringMapOf_HttpStatusCode,
                    __EnumTypeNameOf_HttpStatusCode, known);
}

}  // namespace tq

namespace kx {

// Writes output only on success; on false the caller's string keeps its old content.
bool EnumToNames(uint64_t value, const tq::EnumNameTable& table, std::string& output) {
    // Pointers into the table avoid copying names; they stay valid because the table is constant
    // during the call.
    std::vector<const std::string*> names;
    auto exact = table.find(value);
    if (exact != table.end()) {
        for (const std::string& n : exact->second) names.push_back(&n);
    } else {
        uint64_t seen = 0;
        for (const auto& entry : table) {
            // An entry takes part when it has no bit outside value. seen collects the bits of
            // these entries, and the value counts as known only if they cover it completely: error
            // value 16 has a bit that no entry supplies, so seen stays 0 and the lookup fails.
            if ((entry.first & ~value) == 0) {
                for (const std::string& n : entry.second) names.push_back(&n);
                seen |= entry.first;
            }
        }
        if (seen != value) {
            return false;
        }
    }
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += " | ";
        text += *names[i];
    }
    output = std::move(text);
    return true;
}

// text is filled in either case; known tells whether it came from the table.
EnumHelperInterface::EnumHelperInterface(tq::HttpRequestError error) : value(static_cast<uint8_t>(error)) {
    known = EnumToNames(value, tq::__EnumToStringMapOf_HttpRequestError, text);
    if (!known) {
        text =
            "Unknown enum value (" + std::to_string(value) + ") of " + tq::__EnumTypeNameOf_HttpRequestError;
    }
}

EnumHelperInterface::EnumHelperInterface(tq::HttpStatusCode code) : value(static_cast<uint16_t>(code)) {
    known = EnumToNames(value, tq::__EnumToStringMapOf_HttpStatusCode, text);
    if (!known) {
        text = "Unknown enum value (" + std::to_string(value) + ") of " + tq::__EnumTypeNameOf_HttpStatusCode;
    }
}

// The number follows the name, as in "HTTP_NOT_FOUND (404)", so a code without a name can still be
// identified.
kxLogObject& operator<<(kxLogObject& line, tq::HttpStatusCode code) {
    const EnumHelperInterface helper(code);
    return line << helper.text << " (" << static_cast<unsigned>(static_cast<uint16_t>(code)) << ")";
}

const char* HttpBaseRequest::RequestTypeToString(RequestType type) {
    switch (type) {
        case Head:
            return "HEAD";
        case Options:
            return "OPTIONS";
        case Get:
            return "GET";
        case Post:
            return "POST";
        case Put:
            return "PUT";
        case Delete:
            return "DELETE";
        case Patch:
            return "PATCH";
        default:
            return "UNKNOWN";
    }
}

// The comparison is case-sensitive, as HTTP methods are: "GET" gives Get, "get" gives Unknown. A
// null method also gives Unknown, because the null test comes before strcmp.
HttpBaseRequest::RequestType HttpBaseRequest::RequestTypeFromString(const char* method) {
    static const struct {
        const char* name;
        RequestType type;
    } kTypes[] = {{"HEAD", Head}, {"OPTIONS", Options}, {"GET", Get},    {"POST", Post},
                  {"PUT", Put},   {"DELETE", Delete},   {"PATCH", Patch}};
    for (const auto& t : kTypes) {
        if (method != nullptr && std::strcmp(method, t.name) == 0) return t.type;
    }
    return Unknown;
}

}  // namespace kx
