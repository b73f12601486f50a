/*
 * Computes HMAC-SHA256 in one OpenSSL call.
 */
#include "kxOpenSSL/kxHmac.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace kxOpenSSL {

Sha256Digest hmacSha256(const void* key, size_t keySize, const void* data, size_t size) {
    Sha256Digest digest{};
    static const unsigned char kEmpty = 0;
    unsigned int length = 0;
    // kEmpty only replaces a null pointer whose size is 0; with another size, bytes beyond it
    // would be read. keySize must fit an int.
    HMAC(EVP_sha256(), key != nullptr ? key : &kEmpty, static_cast<int>(keySize),
         data != nullptr ? static_cast<const unsigned char*>(data) : &kEmpty, size, digest.data(), &length);
    return digest;
}

}  // namespace kxOpenSSL
