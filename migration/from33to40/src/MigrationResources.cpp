/*
 * Ties the embedded resources to the plug-in's lifetime: InitializeMigrationModule acquires them
 * and FinalizeMigrationModule releases them.
 */
#include "migration/from33to40/MigrationResources.h"

#include "migration/shared/EmbeddedResources.h"

namespace tq::migration::ferrylock {

extern shared::EmbeddedResources sEmbeddedResources;  // pg_build_db_data_resource.cpp

void registerMigrationResources() { sEmbeddedResources.acquire(); }

void unregisterMigrationResources() { sEmbeddedResources.release(); }

}  // namespace tq::migration::ferrylock
