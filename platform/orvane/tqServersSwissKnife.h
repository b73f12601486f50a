#pragma once
// Deployment of the servers' PostgreSQL databases.
//
// A server's database is created through the "postgres" maintenance database when it is missing
// (UTF-8, from template0), then brought to the schema version of this build: its table
// "perlanth_schema" holds one row per component ("directory", "proxy_administration") with the
// version of its schema. A database whose version is newer than this build's is left alone and
// refused. Every failure is logged as one CRITICAL line with the server's answer.

#include "kxPgDatabase/kxPostgreConnectionParameters.h"

namespace kx::pg {
class kxPostgreConnectionPool;
}

namespace tq {
namespace deployment {

class ServersSwissKnife {
public:
    static constexpr int kDirectorySchemaVersion = 1;
    static constexpr int kProxyAdministrationSchemaVersion = 1;

    // pool: connections to borrow; null (the only form used) opens connections of its own from the
    // parameters of each call.
    explicit ServersSwissKnife(kx::pg::kxPostgreConnectionPool* pool);
    ~ServersSwissKnife();

    // True when the directory's database exists and is at kDirectorySchemaVersion afterwards.
    bool initDirectoryDb(const kx::pg::kxPostgreConnectionParameters& parameters);
    // The same for a proxy's administration database; checkOnly changes nothing and is true only
    // when the database already exists at kProxyAdministrationSchemaVersion.
    bool createProxyAdministrationDb(const kx::pg::kxPostgreConnectionParameters& parameters, bool checkOnly);

private:
    bool ensureDatabase(const kx::pg::kxPostgreConnectionParameters& parameters, const char* component,
                        int version, bool checkOnly);
};

}  // namespace deployment
}  // namespace tq
