#include "cli/commands/CliLibrary.h"

#include <string>

#include "cli/core/CliResources.h"
#include "cli/core/PerlanthCliVersion.h"
#include "generator/build/tqGenerator.h"
#include "jobs/TaskwellLibrary.h"
#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxSystem/kxLibInit.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxSoftwareVersion.h"
#include "kxSystem/kxSystem.h"
#include "migrationCore/ModuleLoader.h"

namespace tq {

namespace {

kx::impl::LibInitCounter sInitCounter("perlanthcli", true);

}  // namespace

// The libraries start in this order; each one that is not built yet keeps its place as a comment,
// and the change that brings it adds its start here and its stop at the mirrored place below.
void initializePerlanthCliLibrary() {
    if (!sInitCounter.incrementInitCounter()) return;
    // 1. Nested start of the base system.
    kx::initializeKxSystem(kx::InitTypeLibrary, false);
    // 2. Software-version record.
    kx::RegisterSoftwareVersionInfoForStream(
        kx::SoftwareVersionInfoForStream::Create<PerlanthCli::Version>("VorlanePerlanthCli"));
    // 3. Log. Its warnings and errors go to standard error, so that standard output carries the
    // commands' results (their INFO lines among them) and can be piped.
    kx::kxLog::createInstance(true)->setConsoleErrorLevel(kx::kxLogWarning);
    // 4. HTTP client tools, user agent "VorlanePerlanthCli " +
    //    PerlanthCli::Version::GetDescStringMajorMinorReleaseRevision(true, false).
    // 5. HTTP tools extension.  6. Scene graph.  7. Mesh library.  8. Simplification.
    // 9. PostgreSQL client.  10. Streaming core.
    // 11. Generator library.
    tq::initializePerlanthGenerator();
    // 12. Migration core (plug-ins loaded on first use, from the "migration"/"pluginfolder" setting or
    // the core's own folder).
    tq::migration::StartMigrationCore(std::string());
    // 13. Annotations (false).  14. Legacy annotations.  15. Proxy back-end core.  16. SVG.
    // 17. Mesh drivers with their definition folders (glTF, VRML and FBX among them: 18 to 20).
    kx::initializeKxMeshDrivers();
    // 21. CAD kit (program folder + "/bin", true, false).
    // 22. Embedded resources.
    registerCliResources();
    // 23. Job library.
    tq::initializeTaskwellLibrary();
    // 24. First OBJ mesh driver: out-of-core reading off.
}

void terminatePerlanthCliLibrary() {
    if (!sInitCounter.decrementInitCounter()) return;
    // Reverse order, except that the resources go before the job library and the annotations
    // before the legacy annotations.
    unregisterCliResources();
    tq::terminateTaskwellLibrary();
    // CAD kit, FBX, VRML, glTF, mesh drivers, SVG, proxy back-end core, annotations,
    // legacy annotations.
    kx::terminateKxMeshDrivers();
    tq::migration::StopMigrationCore();
    tq::terminatePerlanthGenerator();
    // Streaming core, PostgreSQL client, simplification, mesh library, scene graph, HTTP tools
    // extension, HTTP client tools.
    kx::kxLog::destroyInstance();
    kx::terminateKxSystem();
}

}  // namespace tq
