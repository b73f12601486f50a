#pragma once
// Version record of the 4.0-to-4.1 migration plug-in, exported by it beside its entry points
// (ferrygate.map keeps its private members local).

#include "kxSystem/kxLibraryVersion.h"

namespace Ferrygate {

#pragma GCC visibility push(default)
KX_DECLARE_LIBRARY_VERSION(Version);
#pragma GCC visibility pop

}  // namespace Ferrygate
