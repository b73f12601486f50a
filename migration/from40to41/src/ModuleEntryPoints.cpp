// The plug-in's four plain entry points, the only functions it exports beside its version record.
#include "migration/from40to41/MigrationFerrygate.h"
#include "migration/from40to41/MigrationResources.h"

#define FERRYGATE_EXPORT __attribute__((visibility("default")))

using tq::migration::MigrationModuleInterface;

extern "C" {

FERRYGATE_EXPORT const char* GetModuleVersion() { return tq::migration::kMigrationModuleInterfaceId; }

FERRYGATE_EXPORT bool InitializeMigrationModule() {
    tq::migration::ferrygate::registerMigrationResources();
    return true;
}

FERRYGATE_EXPORT void FinalizeMigrationModule() { tq::migration::ferrygate::unregisterMigrationResources(); }

// The core owns the module and deletes it through its virtual destructor.
FERRYGATE_EXPORT MigrationModuleInterface* InstanciateMigrationModule() {
    return new tq::migration::ferrygate::MigrationFerrygate();
}
}
