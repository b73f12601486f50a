/*
 * Keeps a start counter for the zip tools: the start that takes effect records libzip's runtime
 * version among the third-party libraries, and the stop that takes effect removes the entry.
 */
#include "kxZipFileTools.h"

#include <zip.h>

#include "kxSystem/kxLibInit.h"

KX_DEFINE_LIBRARY_VERSION(kxZipFileTools::Version, 3, 0, 0, 1297, "3d96f40405c8d0b4", 2026, 2)

namespace kx {

namespace {
impl::LibInitCounter sZipFileToolsInitCounter("zipfiletools", true);
}  // namespace

void initializeZipFileTools() {
    if (!sZipFileToolsInitCounter.incrementInitCounter()) return;
    impl::RegisterThirdPartyLibVersionInfo("libzip", zip_libzip_version());
}

void terminateZipFileTools() {
    if (!sZipFileToolsInitCounter.decrementInitCounter()) return;
    impl::UnRegisterThirdPartyLibVersionInfo("libzip");
}

}  // namespace kx
