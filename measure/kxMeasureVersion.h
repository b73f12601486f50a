#pragma once
// Version record of libkxMeasure.

#include "kxSystem/kxLibraryVersion.h"

namespace kxMeasure {
KX_DECLARE_LIBRARY_VERSION(Version);
}  // namespace kxMeasure
