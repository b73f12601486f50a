#pragma once
// The SVG extension library: adds PDF output (kxSvgPdfDriver, extension "pdf") and gzip-compressed SVG
// (kxSvgzDriver, extension "svgz") to the SVG layer's driver manager.
//
// initializeKxSvgExt and terminateKxSvgExt are counted: call terminate once per initialize; only the
// first start and the last stop act. The first start starts the SVG, compression and OpenSSL layers,
// creates the two drivers and appends them to kxSvgIOManager::edit().drivers (PDF, then svgz), and
// registers "hpdf" in the register of library versions; the last stop undoes it in reverse order. No
// lock: nobody may load or save through the manager while the library starts or stops.

#include <algorithm>
#include <typeinfo>
#include <vector>

#include "kxSystem/kxLibraryVersion.h"
#include "kxSystem/kxLogObject.h"

namespace kxSvgExt {
KX_DECLARE_LIBRARY_VERSION(Version);
}  // namespace kxSvgExt

namespace kx {
namespace svg {

void initializeKxSvgExt();
void terminateKxSvgExt();

// Adds driver to a manager's sequence, at the end (append) or the front; a null or already
// registered driver leaves the sequence as it is (the latter with a DEBUG line in category "driver").
template <class Driver>
void registerDriver(std::vector<Driver*>& drivers, Driver* driver, bool append) {
    if (driver == nullptr) {
        return;
    }
    if (std::find(drivers.begin(), drivers.end(), driver) != drivers.end()) {
        kxLogObject(kxLogDebug, "driver", kxLog::msInstance)
            << "Weird error, driver " << typeid(Driver).name() << " is already registered";
        return;
    }
    if (append) {
        drivers.push_back(driver);
    } else {
        drivers.insert(drivers.begin(), driver);
    }
}

// Removes driver from a manager's sequence; an absent driver gives a DEBUG line in category "driver".
template <class Driver>
void unregisterDriver(std::vector<Driver*>& drivers, Driver* driver) {
    if (driver == nullptr) {
        return;
    }
    auto found = std::find(drivers.begin(), drivers.end(), driver);
    if (found == drivers.end()) {
        kxLogObject(kxLogDebug, "driver", kxLog::msInstance)
            << "Weird error, driver " << typeid(Driver).name() << " has already been unregistered";
        return;
    }
    drivers.erase(found);
}

}  // namespace svg
}  // namespace kx
