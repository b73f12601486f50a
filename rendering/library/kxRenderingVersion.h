#pragma once
// Version record of libkxRendering.

#include "kxSystem/kxLibraryVersion.h"

namespace kxRendering {
KX_DECLARE_LIBRARY_VERSION(Version);
}  // namespace kxRendering
