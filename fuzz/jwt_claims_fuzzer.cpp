// Drives kx::jwt::Verifier::ExtractJwtContentNoValidation (the claims of a data-session token read
// without checking its signature).

#include <cstddef>
#include <cstdint>

#include "kxOpenSSL/kxJwt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kx::kxVariant::kxVariantMapImpl header, claims;
    const bool read = kx::jwt::Verifier::ExtractJwtContentNoValidation(reinterpret_cast<const char*>(data),
                                                                       size, header, claims);
    if (!read && (!header.empty() || !claims.empty())) __builtin_trap();
    return 0;
}
