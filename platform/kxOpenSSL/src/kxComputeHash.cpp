/*
 * Maps a numeric kind to an OpenSSL digest and hashes one byte range with it in a single call.
 */
#include "kxOpenSSL/kxComputeHash.h"

#include <openssl/evp.h>

namespace kx {

bool ComputeHash(const void* data, size_t size, int kind, std::vector<unsigned char>& digest) {
    digest.clear();
    const EVP_MD* md = nullptr;
    switch (kind) {
        case HashMd5:
            md = EVP_md5();
            break;
        case HashSha256:
        // Both kinds give the same 32 bytes for the same data; only the number differs.
        case HashIdSha256:
            md = EVP_sha256();
            break;
        case HashSha1:
            md = EVP_sha1();
            break;
        default:
            return false;
    }
    if (md == nullptr || (data == nullptr && size != 0)) return false;
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    static const unsigned char empty = 0;
    // An empty range is valid and gives the digest of no bytes; the static byte provides a
    // non-null address and is not read.
    if (EVP_Digest(size == 0 ? &empty : data, size, out, &length, md, nullptr) != 1) return false;
    digest.assign(out, out + length);
    return true;
}

}  // namespace kx
