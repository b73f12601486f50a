#pragma once
// Version record of libSkimwaveGraphics.

#include "kxSystem/kxLibraryVersion.h"

namespace SkimwaveGraphics {
KX_DECLARE_LIBRARY_VERSION(Version);
}  // namespace SkimwaveGraphics
