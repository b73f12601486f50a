#include "kxOpenSSL/kxSha256.h"

#include <openssl/sha.h>

namespace kxOpenSSL {

Sha256Digest sha256(const void* data, size_t size) {
    Sha256Digest digest{};
    static const unsigned char kEmpty = 0;
    SHA256(data != nullptr ? static_cast<const unsigned char*>(data) : &kEmpty, size, digest.data());
    return digest;
}

std::string toHex(const unsigned char* bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(size * 2);
    for (size_t i = 0; i < size; ++i) {
        text.push_back(kDigits[bytes[i] >> 4]);
        text.push_back(kDigits[bytes[i] & 0x0F]);
    }
    return text;
}

std::string sha256Hex(const void* data, size_t size) {
    const Sha256Digest digest = sha256(data, size);
    return toHex(digest.data(), digest.size());
}

}  // namespace kxOpenSSL
