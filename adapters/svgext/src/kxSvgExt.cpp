/*
 * Starts and stops the extension library, whose two drivers live in a static array here. The
 * manager's list holds only plain pointers to them, so the stop takes each driver out of the list
 * before deleting it. The init counter guards both functions: nested calls return before touching
 * the drivers or the layers below.
 */
#include "kxSvgExt.h"

#include <memory>

#include "kxCompress/kxCompress.h"
#include "kxOpenSSL/kxOpenSSL.h"
#include "kxSvg/kxSvg.h"
#include "kxSvgPdfDriver.h"
#include "kxSvgzDriver.h"
#include "kxSystem/kxLibInit.h"

KX_DEFINE_LIBRARY_VERSION(kxSvgExt::Version, 3, 0, 0, 1297, "3d96f40405c8d0b4", 2026, 2)

namespace kx {
namespace svg {

namespace {
impl::LibInitCounter sInitCounter("svgext", true);
// Slot 0 the compressed-SVG driver, slot 1 the PDF driver; owned, null when empty.
kxCoreSvgIODriver* sDrivers[2] = {nullptr, nullptr};
// Drivers of sDrivers registered with the manager: 0 or 2.
int32_t sDriverCount = 0;
}  // namespace

void initializeKxSvgExt() {
    if (!sInitCounter.incrementInitCounter()) {
        return;
    }
    initializeKxSvg();
    initializeCompress();
    kxOpenSSL::initializeLibrary(true);

    sDrivers[0] = nullptr;
    sDrivers[1] = nullptr;
    sDrivers[0] = new kxSvgzDriver();
    sDrivers[1] = new kxSvgPdfDriver();

    std::vector<kxCoreSvgIODriver*>& drivers = kxSvgIOManager::edit().drivers;
    // The PDF driver goes first although it sits in slot 1; slot order and list order differ.
    registerDriver<kxCoreSvgIODriver>(drivers, sDrivers[1], true);
    ++sDriverCount;
    registerDriver<kxCoreSvgIODriver>(drivers, sDrivers[0], true);
    ++sDriverCount;

    impl::RegisterThirdPartyLibVersionInfo("hpdf", "2.3.0");
}

void terminateKxSvgExt() {
    if (!sInitCounter.decrementInitCounter()) {
        return;
    }
    std::vector<kxCoreSvgIODriver*>& drivers = kxSvgIOManager::edit().drivers;
    for (int32_t slot = 0; slot < sDriverCount && slot < 2; ++slot) {
        unregisterDriver<kxCoreSvgIODriver>(drivers, sDrivers[slot]);
        delete sDrivers[slot];
        sDrivers[slot] = nullptr;
    }
    sDriverCount = 0;
    impl::UnRegisterThirdPartyLibVersionInfo("hpdf");

    // The layers stop only after both drivers are deleted, since the drivers are built on them.
    kxOpenSSL::finalizeLibrary();
    terminateCompress();
    terminateKxSvg();
}

}  // namespace svg
}  // namespace kx
