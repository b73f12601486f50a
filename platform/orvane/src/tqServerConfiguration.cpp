#include "orvane/tqServerConfiguration.h"

#include "orvane/tqPgParameters.h"

namespace tq {

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;

}  // namespace

ServerConfigurationBase::ServerConfigurationBase(const char* name, const char* defaultDbname,
                                                 const char* logFolder, const char* consolidate)
    : mName(name), mDefaultDbname(defaultDbname), mLogFolder(logFolder), mConsolidateCommand(consolidate) {}

void ServerConfigurationBase::addDefaultFields(Map& content) const {
    Map postgres;
    postgres["host"] = kx::kxVariant(std::string("127.0.0.1"));
    postgres["port"] = kx::kxVariant(int64_t(5432));
    postgres["user"] = kx::kxVariant(std::string("perlanth"));
    postgres["password"] = kx::kxVariant(std::string());
    postgres["dbname"] = kx::kxVariant(std::string(mDefaultDbname));
    postgres["sslmode"] = kx::kxVariant(std::string("prefer"));
    postgres["connect_timeout"] = kx::kxVariant(int64_t(10));
    Map log;
    log["folder"] = kx::kxVariant(std::string(mLogFolder));
    log["level"] = kx::kxVariant(std::string("info"));
    log["tofile"] = kx::kxVariant(true);
    Map defaults;
    defaults["postgres"] = kx::kxVariant(postgres);
    defaults["log"] = kx::kxVariant(log);
    MergeDefaults(content, defaults);
}

bool ServerConfigurationBase::validate(const Map& content, std::string& error) const {
    if (auto log = content.find("log"); log != content.end()) {
        if (!ValidateLogSection(log->second, error)) return false;
    }
    if (auto postgres = content.find("postgres"); postgres != content.end()) {
        const Map* p = postgres->second.toMap();
        if (p == nullptr) {
            error = "postgres must be an object";
            return false;
        }
        for (const char* key : {"host", "user", "password", "dbname", "sslmode"}) {
            if (!ExpectType(*p, key, kx::kxVariant::String, "postgres/", error)) return false;
        }
        for (const char* key : {"port", "connect_timeout"}) {
            if (!ExpectType(*p, key, kx::kxVariant::Integer, "postgres/", error)) return false;
        }
    }
    return true;
}

bool ServerConfigurationBase::isSensitive(const std::vector<std::string>& keys) const {
    for (const std::string& key : keys) {
        if (key == "password" || key == "apiKey" || key == "client_secret" || key == "secret") return true;
    }
    return false;
}

namespace directory {

Configuration::Configuration()
    : ServerConfigurationBase("directory configuration", "vorlane_perlanth_directory",
                              "/var/log/vorlane-perlanth-directory", "directory conf consolidate") {}

}  // namespace directory

namespace proxy {

Configuration::Configuration()
    : ServerConfigurationBase("proxy configuration", "vorlane_perlanth_proxy",
                              "/var/log/vorlane-perlanth-proxy", "proxy conf consolidate") {}

}  // namespace proxy
}  // namespace tq
