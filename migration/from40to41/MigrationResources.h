#pragma once
// The plug-in's embedded database script "#/migration_4.0_4.1/postgres/pg_build_db_data.sql" in the
// process's resource registry. Calls come in balanced pairs: the first registers, the last
// unregisters, those in between only count. Not thread-safe (module initialisation and
// finalisation run one at a time).

namespace tq::migration::ferrygate {

constexpr const char* kBuildDatabaseScriptResource = "#/migration_4.0_4.1/postgres/pg_build_db_data.sql";

void registerMigrationResources();
void unregisterMigrationResources();

}  // namespace tq::migration::ferrygate
