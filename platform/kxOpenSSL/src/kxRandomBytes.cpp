/*
 * Wraps OpenSSL's random generator and its memory wiping.
 */
#include "kxOpenSSL/kxRandomBytes.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>

namespace kxOpenSSL {

bool randomBytes(unsigned char* out, size_t size, std::string& error) {
    while (size > 0) {
        // RAND_bytes takes an int length, so large requests are split: 3000000000 bytes are drawn
        // as 2147483647 and then 852516353. If a later chunk fails, the earlier ones stay in out,
        // which must then not be used.
        const int chunk = size > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
        if (RAND_bytes(out, chunk) != 1) {
            char reason[256];
            ERR_error_string_n(ERR_get_error(), reason, sizeof(reason));
            error = std::string("Fail to draw random bytes : ") + reason;
            return false;
        }
        out += chunk;
        size -= static_cast<size_t>(chunk);
    }
    return true;
}

void cleanse(void* data, size_t size) {
    if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

}  // namespace kxOpenSSL
