#pragma once

// What a migration module (a ".mmp" plug-in) sees of the core: the context of a run and the module
// interface. A plug-in exports four plain functions (MigrationEntryPoints below); the core loads it
// through ModuleLoader, checks GetModuleVersion against kMigrationModuleInterfaceId before anything
// else, and owns the modules it instantiates.

#include <cstdint>
#include <string>

#include "base/kxCancelInterface.h"
#include "kxPgDatabase/kxPostgreConnectionParameters.h"
#include "kxSystem/kxVariant.h"
#include "migrationCore/Version.h"

namespace kx::pg {
class kxPostgreConnectionPool;
}
namespace kx::http {
class HttpConnectionPool;
}

namespace tq::migration {

// The build being migrated. Borrowed by the context; the core owns it.
struct MigrationParameters {
    // The build-properties document (BuildProperties row); null when the core has none.
    kx::kxVariant::kxVariantMapImpl* buildProperties = nullptr;
    // Where the build database is.
    kx::pg::kxPostgreConnectionParameters connectionParameters;
    // UTF-8 absolute path of the folder holding the unpacked build files (a working copy).
    std::string buildFolder;
    // Threads of a pool of the migration's own; 0: the process-wide pool.
    uint32_t workerCount = 0;
};

// Passed by reference to every detection and migration call; valid during that call only.
struct MigrationContext {
    kx::pg::kxPostgreConnectionPool* connectionPool = nullptr;  // connections to the build database
    kx::http::HttpConnectionPool* httpPool = nullptr;           // unused by the current modules; may be null
    MigrationParameters* parameters = nullptr;                  // never null during a call
    const kx::kxCancelInterfaceReadOnly* cancel = nullptr;      // the run's cancellation; may be null
};

// Base of every module class. Calls come from one thread at a time. Failures are reported by the
// result false (the module logs why); the core treats an exception out of any call as a failure.
class MigrationModuleInterface {
public:
    MigrationModuleInterface() = default;
    MigrationModuleInterface(const MigrationModuleInterface&) = delete;
    MigrationModuleInterface& operator=(const MigrationModuleInterface&) = delete;
    virtual ~MigrationModuleInterface() = default;

    // The versions a build has after this module migrated it.
    virtual const VersionDescriptor& getTargetVersions() const = 0;
    // The versions it accepts as input.
    virtual const VersionMultiContainer& getSupportedSourceVersions() const = 0;
    // Clears `detected`, then fills it with the versions found in the build of the context.
    virtual bool detectCurrentVersions(int step, MigrationContext& context, VersionDescriptor& detected) = 0;
    // Runs one migration step (numbered from 1) in place on the build of the context.
    virtual bool migrate(int step, MigrationContext& context) = 0;
};

// The identifier of this interface, returned by a plug-in's GetModuleVersion.
inline constexpr const char* kMigrationModuleInterfaceId = "{7AD18595-9EE6-4945-BC45-D3262499CDDC}";

// The plain exported functions of a plug-in, by symbol name.
extern "C" {
using GetModuleVersionFn = const char* (*)();
using InitializeMigrationModuleFn = bool (*)();
using FinalizeMigrationModuleFn = void (*)();
using InstanciateMigrationModuleFn = MigrationModuleInterface* (*)();
}
inline constexpr const char* kGetModuleVersionSymbol = "GetModuleVersion";
inline constexpr const char* kInitializeMigrationModuleSymbol = "InitializeMigrationModule";
inline constexpr const char* kFinalizeMigrationModuleSymbol = "FinalizeMigrationModule";
inline constexpr const char* kInstanciateMigrationModuleSymbol = "InstanciateMigrationModule";

}  // namespace tq::migration
