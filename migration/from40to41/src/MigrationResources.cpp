/*
 * Acquires the embedded resources when the module is initialized and releases them when it is
 * finalized; calls should be paired.
 */
#include "migration/from40to41/MigrationResources.h"

#include "migration/shared/EmbeddedResources.h"

namespace tq::migration::ferrygate {

extern shared::EmbeddedResources sEmbeddedResources;  // pg_build_db_data_resource.cpp

void registerMigrationResources() { sEmbeddedResources.acquire(); }

void unregisterMigrationResources() { sEmbeddedResources.release(); }

}  // namespace tq::migration::ferrygate
