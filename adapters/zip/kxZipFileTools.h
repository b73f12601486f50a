#pragma once
// Start and stop of the zip tools library; counted, so only the first start and the last stop act.
// The first start registers "libzip" with its version in the register of library versions, the last
// stop removes it.

#include "kxSystem/kxLibraryVersion.h"

namespace kxZipFileTools {
KX_DECLARE_LIBRARY_VERSION(Version);
}  // namespace kxZipFileTools

namespace kx {

void initializeZipFileTools();
void terminateZipFileTools();

}  // namespace kx
