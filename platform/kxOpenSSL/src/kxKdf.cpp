/*
 * Derives a key from a password with OpenSSL's PBKDF2 and HMAC-SHA256.
 */
#include "kxOpenSSL/kxKdf.h"

#include <openssl/evp.h>

#include <climits>

namespace kx {
namespace kdf {

std::vector<unsigned char> PBKDF2(size_t keyLength, const std::string& password, const std::string& salt,
                                  uint32_t iterations) {
    std::vector<unsigned char> key(keyLength);
    // OpenSSL takes these values as int, so larger ones are refused before the casts. As keyLength
    // 0 is refused too, an empty result always means failure. The same four inputs always give the
    // same key.
    if (keyLength == 0 || iterations == 0 || keyLength > INT_MAX || password.size() > INT_MAX ||
        salt.size() > INT_MAX || iterations > INT_MAX) {
        return {};
    }
    if (PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()),
                          reinterpret_cast<const unsigned char*>(salt.data()), static_cast<int>(salt.size()),
                          static_cast<int>(iterations), EVP_sha256(), static_cast<int>(keyLength),
                          key.data()) != 1) {
        return {};
    }
    return key;
}

}  // namespace kdf
}  // namespace kx
