/*
 * Builds HS256-signed tokens and splits tokens into their header and claims without checking the
 * signature. Creation turns the claims into JSON, encodes both parts and signs the encoded text.
 * Reading goes the other way, part by part through decodeObject.
 */
#include "kxOpenSSL/kxJwt.h"

#include <chrono>

#include "gravik/kxJson2Variant.h"
#include "kxOpenSSL/kxHmac.h"
#include "kxSystem/kxBase64.h"

namespace kx {
namespace jwt {

int64_t NowSec() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

bool CreateHashedJwt(const kxVariant::kxVariantMapImpl& claims, const std::string& key, Alg alg,
                     std::string& token, int options) {
    token.clear();
    if (alg != Alg_HS256 || options != 0 || key.size() < kMinKeySize) return false;
    std::string payload;
    if (!json::Json2Variant::Convert(claims, payload, false, nullptr)) return false;
    static const std::string kHeader = "{\"alg\":\"HS256\",\"typ\":\"JWT\"}";
    // The signature covers the encoded text with its dot, not the JSON, so these exact characters
    // must go into the token.
    std::string signingInput = base64Encode(kHeader.data(), kHeader.size(), Base64CharSet::UrlSafeUnpadded);
    signingInput += '.';
    signingInput += base64Encode(payload.data(), payload.size(), Base64CharSet::UrlSafeUnpadded);
    const kxOpenSSL::Sha256Digest signature =
        kxOpenSSL::hmacSha256(key.data(), key.size(), signingInput.data(), signingInput.size());
    // The move must follow the HMAC call, which still reads signingInput.
    token = std::move(signingInput);
    token += '.';
    // The 32 signature bytes become 43 characters without padding.
    token += base64Encode(signature.data(), signature.size(), Base64CharSet::UrlSafeUnpadded);
    return true;
}

namespace {

// Valid JSON that is not an object, such as a number or an array, is refused; out is assigned only
// on success.
bool decodeObject(const char* text, size_t length, kxVariant::kxVariantMapImpl& out) {
    std::vector<unsigned char> bytes;
    if (!base64Decode(text, length, bytes, Base64CharSet::UrlSafe)) return false;
    kxVariant value;
    std::string error;
    if (!json::Json2Variant::LoadFromString(std::string(bytes.begin(), bytes.end()), value, error) ||
        !value.isMap()) {
        return false;
    }
    out = *value.toMap();
    return true;
}

}  // namespace

bool Verifier::ExtractJwtContentNoValidation(const char* token, size_t length,
                                             kxVariant::kxVariantMapImpl& header,
                                             kxVariant::kxVariantMapImpl& claims) {
    header.clear();
    claims.clear();
    if (token == nullptr) return false;
    const std::string text(token, length);
    const size_t first = text.find('.');
    if (first == std::string::npos) return false;
    const size_t second = text.find('.', first + 1);
    // Exactly two dots are required. In "ab.cde.f", first is 2 and second is 6, so the claims
    // start at 3 and are 6 - 2 - 1 = 3 long. The third part is not examined and may be empty.
    if (second == std::string::npos || text.find('.', second + 1) != std::string::npos) return false;
    if (!decodeObject(text.data(), first, header) ||
        !decodeObject(text.data() + first + 1, second - first - 1, claims)) {
        // The header may already be filled when the claims fail; clearing both means the caller
        // gets either two maps or none.
        header.clear();
        claims.clear();
        return false;
    }
    return true;
}

}  // namespace jwt
}  // namespace kx
