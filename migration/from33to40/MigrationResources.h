#pragma once
// The plug-in's embedded database script "#/migration_3.3_4.0/postgres/pg_build_db_data.sql" in the
// process's resource registry. Calls come in balanced pairs: the first registers, the last
// unregisters, those in between only count. Not thread-safe (module initialisation and
// finalisation run one at a time).

namespace tq::migration::ferrylock {

constexpr const char* kBuildDatabaseScriptResource = "#/migration_3.3_4.0/postgres/pg_build_db_data.sql";

void registerMigrationResources();
void unregisterMigrationResources();

}  // namespace tq::migration::ferrylock
