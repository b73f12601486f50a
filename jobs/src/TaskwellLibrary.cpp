#include "jobs/TaskwellLibrary.h"

#include "TaskwellGLState.h"
#include "kxSystem/kxLibInit.h"
#include "kxZipFileTools.h"

namespace tq {

namespace {
kx::impl::LibInitCounter sLibInitCounter("taskwell", true);
}  // namespace

// The outside cores of the start order that are not built here (proxy hub and back-end cores,
// streaming core, mesh drivers, glTF, VRML, FBX, the CAD kit, simplification, generated schemas)
// keep their places as comments; the zip tools are the one the job library links.
void initializeTaskwellLibrary() {
    if (!sLibInitCounter.incrementInitCounter()) return;
    // 1. Proxy hub core.  2. Proxy back-end core.  3. Streaming core.
    kx::initializeZipFileTools();
    // 5-6. Mesh drivers with their definition folders.  7. glTF.  8. VRML.  9. FBX.
    // 10. CAD kit (program folder + "/bin", true, false).  11. Simplification.  12-14. Schemas.
}

void terminateTaskwellLibrary() {
    if (!sLibInitCounter.decrementInitCounter()) return;
    impl::shutDownTaskwellGLPlugin();
    kx::terminateZipFileTools();
}

}  // namespace tq
