#pragma once
// The configuration files of the servers the tool prepares: the directory server and the proxy
// servers, each one "conf_4_1.json".
//
// Fields known here (others are the servers' own and are kept as they are):
//   "postgres"  the server's PostgreSQL connection (tqPgParameters.h): "host", "port", "user",
//               "password", "dbname", "sslmode", "connect_timeout"
//   "log"       "folder", "level", "tofile", as in the tool's file
// Sensitive fields: every text under a key "password", "apiKey", "client_secret" or "secret".

#include "orvane/tqServiceConfiguration.h"

namespace tq {

// Shared by the two servers; they differ in their defaults.
class ServerConfigurationBase : public ServiceConfigurationBase {
protected:
    // defaultDbname: the "postgres/dbname" default; logFolder: the "log/folder" default;
    // consolidate: the command that ciphers the file's secrets.
    ServerConfigurationBase(const char* name, const char* defaultDbname, const char* logFolder,
                            const char* consolidate);

    const char* schemaName() const override { return mName; }
    const char* consolidateCommand() const override { return mConsolidateCommand; }
    void addDefaultFields(kx::kxVariant::kxVariantMapImpl& content) const override;
    bool validate(const kx::kxVariant::kxVariantMapImpl& content, std::string& error) const override;
    bool isSensitive(const std::vector<std::string>& keys) const override;

private:
    const char* mName;                // "directory configuration", "proxy configuration"
    const char* mDefaultDbname;       // static text
    const char* mLogFolder;           // static text
    const char* mConsolidateCommand;  // static text
};

namespace directory {

// Defaults: PostgreSQL on 127.0.0.1:5432 as "perlanth", database "vorlane_perlanth_directory"; log
// folder "/var/log/vorlane-perlanth-directory".
class Configuration : public ServerConfigurationBase {
public:
    Configuration();
};

}  // namespace directory

namespace proxy {

// Defaults: PostgreSQL on 127.0.0.1:5432 as "perlanth", database "vorlane_perlanth_proxy"; log
// folder "/var/log/vorlane-perlanth-proxy".
class Configuration : public ServerConfigurationBase {
public:
    Configuration();
};

}  // namespace proxy
}  // namespace tq
