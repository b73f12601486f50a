#include "kxCompress/kxCompress.h"

#include <zlib.h>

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
}

void terminateCompress() {
    if (!sCompressInitCounter.decrementInitCounter()) {
        return;
    }
    impl::UnRegisterThirdPartyLibVersionInfo("zlib");
}

}  // namespace kx
