#pragma once
// The command-line tool's version: 4.1.24.7186, commit 9a016eff14406b1e, February 2026.

#include "kxSystem/kxLibraryVersion.h"

namespace PerlanthCli {

KX_DECLARE_LIBRARY_VERSION(Version);

}  // namespace PerlanthCli
