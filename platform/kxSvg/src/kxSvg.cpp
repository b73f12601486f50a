/*
 * Starts and stops SVG support in pairs of calls counted by sSvgInitCounter. The work is done only
 * when the counter returns true; other calls return at once. Starting readies libxml and puts a
 * plain driver at the front of the manager's list.
 */
#include "kxSvg/kxSvg.h"

#include <libxml/parser.h>
#include <libxml/xmlversion.h>

#include <algorithm>
#include <memory>

#include "kxSvg/kxSvgDriver.h"
#include "kxSystem/kxLibInit.h"

namespace kx {
namespace svg {

namespace {
impl::LibInitCounter sSvgInitCounter("svg", true);
std::unique_ptr<kxSvgDriver> sSvgDriver;  // the registered plain driver while started
}  // namespace

void initializeKxSvg() {
    if (!sSvgInitCounter.incrementInitCounter()) {
        return;
    }
    xmlInitParser();
    sSvgDriver = std::make_unique<kxSvgDriver>();
    std::vector<kxCoreSvgIODriver*>& drivers = kxSvgIOManager::edit().drivers;
    drivers.insert(drivers.begin(), sSvgDriver.get());
    kx::impl::RegisterThirdPartyLibVersionInfo("libxml", LIBXML_DOTTED_VERSION);
}

void terminateKxSvg() {
    if (!sSvgInitCounter.decrementInitCounter()) {
        return;
    }
    // The list holds a raw pointer to the driver sSvgDriver owns, so the entry must go before the
    // reset.
    std::vector<kxCoreSvgIODriver*>& drivers = kxSvgIOManager::edit().drivers;
    drivers.erase(std::remove(drivers.begin(), drivers.end(), sSvgDriver.get()), drivers.end());
    sSvgDriver.reset();
    kx::impl::UnRegisterThirdPartyLibVersionInfo("libxml");
}

}  // namespace svg
}  // namespace kx
