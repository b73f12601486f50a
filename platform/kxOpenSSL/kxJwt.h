#pragma once
// Signed JSON web tokens (RFC 7519) with a shared key.
//
// A token is base64url(header) "." base64url(claims) "." base64url(signature), unpadded; the header
// is {"alg":"HS256","typ":"JWT"} and the claims are the map written as compact JSON (keys in the
// map's order). The key is handed to HMAC unchanged; it is never copied beyond the call nor
// written anywhere.
//
// Thread-safe.

#include <cstdint>
#include <string>

#include "kxSystem/kxVariant.h"

namespace kx {
namespace jwt {

enum Alg : int32_t {
    Alg_HS256 = 16,  // HMAC-SHA256
};

// Whole seconds since the Unix epoch.
int64_t NowSec();

// Shortest key accepted: RFC 7518 asks for at least the size of the hash.
constexpr size_t kMinKeySize = 32;

// Signs claims with key. options must be 0 (no header fields beyond alg and typ). False, with
// token emptied, for an unknown algorithm, a key shorter than kMinKeySize bytes or claims that
// cannot be written as JSON.
bool CreateHashedJwt(const kxVariant::kxVariantMapImpl& claims, const std::string& key, Alg alg,
                     std::string& token, int options);

// Reading of a token without checking its signature: header and claims are base64url JSON objects
// decoded into the two maps (both replaced). False when the token does not have three parts or a
// part is not a JSON object. The claims read this way are not trusted: they may build URLs of the
// token holder's own requests, never an access decision.
class Verifier {
public:
    static bool ExtractJwtContentNoValidation(const char* token, size_t length,
                                              kxVariant::kxVariantMapImpl& header,
                                              kxVariant::kxVariantMapImpl& claims);
};

}  // namespace jwt
}  // namespace kx
