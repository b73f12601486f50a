#include "orvane/tqServersSwissKnife.h"

#include "kxPgDatabase/kxPgConnection.h"
#include "kxSystem/kxLogObject.h"

namespace tq {
namespace deployment {

namespace {

constexpr const char* kDuplicateDatabase = "42P04";

bool failed(const kx::pg::kxPgConnection& connection) {
    KX_LOG_CRITICAL(nullptr) << connection.getErrorText();
    return false;
}

}  // namespace

ServersSwissKnife::ServersSwissKnife(kx::pg::kxPostgreConnectionPool*) {}

ServersSwissKnife::~ServersSwissKnife() = default;

bool ServersSwissKnife::initDirectoryDb(const kx::pg::kxPostgreConnectionParameters& parameters) {
    return ensureDatabase(parameters, "directory", kDirectorySchemaVersion, false);
}

bool ServersSwissKnife::createProxyAdministrationDb(const kx::pg::kxPostgreConnectionParameters& parameters,
                                                    bool checkOnly) {
    return ensureDatabase(parameters, "proxy_administration", kProxyAdministrationSchemaVersion, checkOnly);
}

bool ServersSwissKnife::ensureDatabase(const kx::pg::kxPostgreConnectionParameters& parameters,
                                       const char* component, int version, bool checkOnly) {
    using kx::pg::kxPgConnection;
    if (parameters.dbname.empty()) {
        KX_LOG_CRITICAL(nullptr) << "Fail to deploy the " << component << " database : no database name";
        return false;
    }
    {
        kx::pg::kxPostgreConnectionParameters maintenance = parameters;
        maintenance.dbname = "postgres";
        kxPgConnection connection;
        std::string literal, identifier;
        std::vector<kxPgConnection::Row> rows;
        if (!connection.open(maintenance) || !connection.escapeLiteral(parameters.dbname, literal) ||
            !connection.escapeIdentifier(parameters.dbname, identifier) ||
            !connection.query("SELECT 1 FROM pg_database WHERE datname = " + literal, rows)) {
            return failed(connection);
        }
        if (rows.empty()) {
            if (checkOnly) {
                KX_LOG_CRITICAL(nullptr) << "Database " << parameters.describe() << " does not exist";
                return false;
            }
            // Another deployment creating it at the same time is as good.
            if (!connection.execute("CREATE DATABASE " + identifier +
                                    " ENCODING 'UTF8' TEMPLATE template0") &&
                connection.getSqlState() != kDuplicateDatabase) {
                return failed(connection);
            }
            KX_LOG_INFO(nullptr) << "Created database " << parameters.describe();
        }
    }
    kxPgConnection connection;
    if (!connection.open(parameters)) return failed(connection);
    std::string name;
    if (!connection.escapeLiteral(component, name)) return failed(connection);
    std::vector<kxPgConnection::Row> rows;
    if (!connection.query("SELECT to_regclass('perlanth_schema') IS NOT NULL", rows))
        return failed(connection);
    const bool hasTable = !rows.empty() && rows[0][0] && *rows[0][0] == "t";
    int current = 0;
    if (hasTable) {
        if (!connection.query("SELECT version FROM perlanth_schema WHERE component = " + name, rows)) {
            return failed(connection);
        }
        if (!rows.empty() && rows[0][0]) current = std::atoi(rows[0][0]->c_str());
    }
    if (current > version) {
        KX_LOG_CRITICAL(nullptr) << "Database " << parameters.describe() << " holds the " << component
                                 << " schema version " << current << ", newer than this tool's " << version;
        return false;
    }
    if (current == version) return true;
    if (checkOnly) {
        KX_LOG_CRITICAL(nullptr) << "Database " << parameters.describe() << " holds the " << component
                                 << " schema version " << current << ", " << version << " is expected";
        return false;
    }
    const std::string update =
        "BEGIN;"
        "CREATE TABLE IF NOT EXISTS perlanth_schema (component text PRIMARY KEY, version integer NOT NULL, "
        "updated timestamptz NOT NULL DEFAULT now());"
        "INSERT INTO perlanth_schema (component, version) VALUES (" +
        name + ", " + std::to_string(version) +
        ") ON CONFLICT (component) DO UPDATE SET version = EXCLUDED.version, updated = now();"
        "COMMIT;";
    if (!connection.execute(update)) {
        connection.execute("ROLLBACK");
        return failed(connection);
    }
    KX_LOG_INFO(nullptr) << "Database " << parameters.describe() << " brought to the " << component
                         << " schema version " << version;
    return true;
}

}  // namespace deployment
}  // namespace tq
