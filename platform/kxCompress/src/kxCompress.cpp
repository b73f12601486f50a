/*
 * Registers the versions of the zlib and brotli libraries in use, and unregisters them on
 * termination. One counter gates both functions, which act only when its call returns true.
 */
#include "kxCompress/kxCompress.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <string>

#include "kxSystem/kxLibInit.h"

namespace kx {

namespace {
impl::LibInitCounter sCompressInitCounter("compress", true);
}  // namespace

void initializeCompress() {
    if (!sCompressInitCounter.incrementInitCounter()) {
        return;
    }
    impl::RegisterThirdPartyLibVersionInfo("zlib", zlibVersion());
    // Major, minor and patch packed as 0xMMMmmmppp.
    const uint32_t brotli = BrotliDecoderVersion();
    // A packed value of 0x01001002 gives "1.1.2": the top 8 bits, then two fields of 12 bits each.
    impl::RegisterThirdPartyLibVersionInfo("brotli", std::to_string(brotli >> 24) + "." +
                                                         std::to_string((brotli >> 12) & 0xFFF) + "." +
                                                         std::to_string(brotli & 0xFFF));
}

void terminateCompress() {
    if (!sCompressInitCounter.decrementInitCounter()) {
        return;
    }
    impl::UnRegisterThirdPartyLibVersionInfo("zlib");
    impl::UnRegisterThirdPartyLibVersionInfo("brotli");
}

}  // namespace kx
