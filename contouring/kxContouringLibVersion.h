#pragma once
// Version record of libkxContouringLib.

#include "kxSystem/kxLibraryVersion.h"

namespace kxContouringLib {
KX_DECLARE_LIBRARY_VERSION(Version);
}  // namespace kxContouringLib
