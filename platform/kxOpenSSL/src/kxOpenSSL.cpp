/*
 * Counts starts and stops of the OpenSSL layer and registers its version text while it is in use.
 */
#include "kxOpenSSL/kxOpenSSL.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/opensslv.h>

#include "kxSystem/kxLibInit.h"

namespace kxOpenSSL {

namespace {
kx::impl::LibInitCounter sInitCounter("openssl", true);
}

void initializeLibrary(bool loadErrorStrings) {
    if (!sInitCounter.incrementInitCounter()) {
        return;
    }
    // Reached only when the counter reports a first start, so loadErrorStrings of a nested call
    // has no effect: after a start with false, a second with true does not load the texts.
    OPENSSL_init_crypto(loadErrorStrings ? OPENSSL_INIT_LOAD_CRYPTO_STRINGS : 0, nullptr);
    kx::impl::RegisterThirdPartyLibVersionInfo("openssl", OpenSSL_version(OPENSSL_VERSION_STRING));
}

void finalizeLibrary() {
    if (!sInitCounter.decrementInitCounter()) {
        return;
    }
    // OpenSSL 3 releases its global state at process exit by itself.
    kx::impl::UnRegisterThirdPartyLibVersionInfo("openssl");
}

}  // namespace kxOpenSSL
