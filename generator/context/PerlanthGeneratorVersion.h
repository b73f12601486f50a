#pragma once
// Version record of libPerlanthGenerator.

#include "kxSystem/kxLibraryVersion.h"

namespace PerlanthGenerator {
KX_DECLARE_LIBRARY_VERSION(Version);
}  // namespace PerlanthGenerator
