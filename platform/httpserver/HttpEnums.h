#pragma once
// Status codes, request errors and request methods of the HTTP server layer, with their name tables
// and the helpers that turn enum values into texts.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kxSystem/kxLogObject.h"

namespace tq {

enum class HttpStatusCode : uint16_t {
    Unset = 0,
    Ok = 200,
    Created = 201,
    Accepted = 202,
    NoContent = 204,
    Found = 302,
    NotModified = 304,
    BadRequest = 400,
    Unauthorized = 401,
    Forbidden = 403,
    NotFound = 404,
    MethodNotAllowed = 405,
    PayloadTooLarge = 413,
    InternalServerError = 500,
    ServiceUnavailable = 503,
    Invalid = 65535,
};

// Why a request was refused; the server turns each kind into an HTTP status (HttpStatusForError).
enum class HttpRequestError : uint8_t {
    None = 0,
    Internal = 1,
    InvalidParameter = 2,
    InvalidBody = 3,
    InvalidMethod = 4,
    NotProcessed = 5,
    OperationFailed = 6,
    PayloadTooLarge = 7,
    Unavailable = 8,
    AuthenticationFailed = 12,
    Forbidden = 13,
    NotFound = 14,
};

using EnumNameTable = std::map<uint64_t, std::vector<std::string>>;

extern const EnumNameTable __EnumToStringMapOf_HttpStatusCode;
extern const EnumNameTable __EnumToStringMapOf_HttpRequestError;
extern const char* const __EnumTypeNameOf_HttpStatusCode;
extern const char* const __EnumTypeNameOf_HttpRequestError;

// HTTP status of the answer to a refused request.
HttpStatusCode HttpStatusForError(HttpRequestError error);

// Text of a status code: its names, or "Unknown enum value (<n>) of tq::HttpStatusCode".
std::string HttpStatusCodeText(HttpStatusCode code);

}  // namespace tq

namespace kx {

// Names of value in table joined with " | ": the names of an exact entry, else the names of the
// entries whose bits all lie in value (value read as flags). False when the flags do not add up to
// value; output is then untouched.
bool EnumToNames(uint64_t value, const tq::EnumNameTable& table, std::string& output);
inline bool EnumToNames(uint16_t value, const tq::EnumNameTable& table, std::string& output) {
    return EnumToNames(static_cast<uint64_t>(value), table, output);
}
inline bool EnumToNames(uint8_t value, const tq::EnumNameTable& table, std::string& output) {
    return EnumToNames(static_cast<uint64_t>(value), table, output);
}

// An enum value with its display text.
struct EnumHelperInterface {
    explicit EnumHelperInterface(tq::HttpRequestError error);
    explicit EnumHelperInterface(tq::HttpStatusCode code);

    uint64_t value = 0;
    std::string text;    // names, or the unknown-value text
    bool known = false;  // the name table gave the text
};

// Appends the code's text, " (", the code and ")".
kxLogObject& operator<<(kxLogObject& line, tq::HttpStatusCode code);
inline kxLogObject& operator<<(kxLogObject&& line, tq::HttpStatusCode code) { return line << code; }

class HttpBaseRequest {
public:
    enum RequestType : uint16_t {
        Unknown = 0,
        Head = 1,
        Options = 2,
        Get = 4,
        Post = 8,
        Put = 16,
        Delete = 32,
        Patch = 64,
    };
    // "GET", "POST", ...; "UNKNOWN" for another value.
    static const char* RequestTypeToString(RequestType type);
    static RequestType RequestTypeFromString(const char* method);
};

}  // namespace kx
