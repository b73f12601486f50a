// The plug-in's four plain entry points, the only functions it exports beside its version record.
#include "migration/from33to40/MigrationFerrylock.h"
#include "migration/from33to40/MigrationResources.h"

#define FERRYLOCK_EXPORT __attribute__((visibility("default")))

using tq::migration::MigrationModuleInterface;

extern "C" {

FERRYLOCK_EXPORT const char* GetModuleVersion() { return tq::migration::kMigrationModuleInterfaceId; }

FERRYLOCK_EXPORT bool InitializeMigrationModule() {
    tq::migration::ferrylock::registerMigrationResources();
    return true;
}

FERRYLOCK_EXPORT void FinalizeMigrationModule() { tq::migration::ferrylock::unregisterMigrationResources(); }

// The core owns the module and deletes it through its virtual destructor.
FERRYLOCK_EXPORT MigrationModuleInterface* InstanciateMigrationModule() {
    return new tq::migration::ferrylock::MigrationFerrylock();
}
}
