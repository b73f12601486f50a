/*
 * Computes SHA-256 digests in one call, as raw bytes or as hexadecimal text.
 */
#include "kxOpenSSL/kxSha256.h"

#include <openssl/sha.h>

#include "kxSystem/kxHex.h"

namespace kxOpenSSL {

Sha256Digest sha256(const void* data, size_t size) {
    Sha256Digest digest{};
    static const unsigned char kEmpty = 0;
    // kEmpty replaces a null pointer and is not read when size is 0; null with another size is not
    // allowed.
    SHA256(data != nullptr ? static_cast<const unsigned char*>(data) : &kEmpty, size, digest.data());
    return digest;
}

std::string sha256Hex(const void* data, size_t size) {
    const Sha256Digest digest = sha256(data, size);
    return kx::hex::encode(digest.data(), digest.size());
}

}  // namespace kxOpenSSL
