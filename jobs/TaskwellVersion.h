#pragma once
// Version of the job library: 4.1.24.7186, commit 9a016eff14406b1e, 2026-2. The four-part text names
// the job renderer plug-in file; the text with commit must equal the plug-in's own.

#include "kxSystem/kxLibraryVersion.h"

namespace Taskwell {
KX_DECLARE_LIBRARY_VERSION(Version);
}  // namespace Taskwell
