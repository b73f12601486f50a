#pragma once
// The job renderer plug-in's entries, resolved by name by the job library's loader, and its version
// record. Everything else in the module is hidden.
//
// initializeTaskwellGLRenderer, first call only (the count of calls is kept, the last matching
// terminate acts): starts the base system and the libraries the solvers need, judges OpenGL on a
// 256 x 256 headless context (3.0 or newer with hardware instancing), fills the capability report
// ("OpenGL"; with fullReport also "EGL", "OpenCL" and "Vulkan"), keeps the resources folder and
// registers the embedded shader sources under "#/...". The resources folder it keeps is the first that
// holds its shader catalogs (<folder>/shaders_catalog/): its own beside the module
// (<module folder>/../share/vorlane-perlanth-cli/resources, where the build tree and an installed
// tree put them), the one $PERLANTH_RENDERER_RESOURCES names, then resourcesFolder. When none holds
// them: one CRITICAL line naming what each lacks, the start is undone and the answer is false.

#include <string>

#include "kxSystem/kxLibraryVersion.h"
#include "kxSystem/kxVariant.h"

#pragma GCC visibility push(default)

namespace TaskwellGLRenderer {
KX_DECLARE_LIBRARY_VERSION(Version);
}  // namespace TaskwellGLRenderer

extern "C" {
// "4.1.24.7186 #9a016eff14406b1e".
const char* getVersionTaskwellGLRenderer();
bool initializeTaskwellGLRenderer(const std::string& resourcesFolder, bool registerSolvers,
                                  bool createGLContext, kx::kxVariant::kxVariantMapImpl* capabilities,
                                  bool fullReport);
bool terminateTaskwellGLRenderer();
}

#pragma GCC visibility pop
