#pragma once
// Version record of the 3.3-to-4.0 migration plug-in, exported by it beside its entry points
// (ferrylock.map keeps its private members local).

#include "kxSystem/kxLibraryVersion.h"

namespace Ferrylock {

#pragma GCC visibility push(default)
KX_DECLARE_LIBRARY_VERSION(Version);
#pragma GCC visibility pop

}  // namespace Ferrylock
