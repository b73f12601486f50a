#include "orvane/tqPgParameters.h"

#include "kxSystem/kxLogObject.h"

namespace tq {
namespace pg {

namespace {

using Map = kx::kxVariant::kxVariantMapImpl;

bool text(const Map& map, const char* key, bool required, std::string& value, std::string& error) {
    auto found = map.find(key);
    if (found == map.end()) {
        if (required) error = std::string(key) + " is missing";
        return !required;
    }
    if (!found->second.isString() || (required && found->second.toString().empty())) {
        error = std::string(key) + (required ? " must be a non-empty text" : " must be a text");
        return false;
    }
    value = found->second.toString();
    return true;
}

bool integer(const Map& map, const char* key, int64_t minimum, int64_t maximum, int& value,
             std::string& error) {
    auto found = map.find(key);
    if (found == map.end()) return true;
    if (!found->second.isInteger() || found->second.toInteger() < minimum ||
        found->second.toInteger() > maximum) {
        error = std::string(key) + " must be an integer from " + std::to_string(minimum) + " to " +
                std::to_string(maximum);
        return false;
    }
    value = static_cast<int>(found->second.toInteger());
    return true;
}

}  // namespace

bool LoadPgParameters(const Map& map, const std::string& name,
                      kx::pg::kxPostgreConnectionParameters& parameters) {
    kx::pg::kxPostgreConnectionParameters loaded;
    loaded.sslmode = "prefer";
    loaded.applicationName = name;
    std::string error;
    bool ok = text(map, "host", false, loaded.host, error) && !loaded.host.empty();
    if (ok) {
        ok = integer(map, "port", 1, 65535, loaded.port, error) &&
             text(map, "user", true, loaded.user, error) &&
             text(map, "password", false, loaded.password, error) &&
             text(map, "dbname", true, loaded.dbname, error) &&
             text(map, "sslmode", false, loaded.sslmode, error) &&
             integer(map, "connect_timeout", 0, 3600, loaded.connectTimeoutSec, error);
    } else if (error.empty()) {
        error = "host must be a non-empty text";
    }
    if (ok) {
        static const char* const kModes[] = {"disable", "allow",     "prefer",
                                             "require", "verify-ca", "verify-full"};
        ok = false;
        for (const char* mode : kModes) ok = ok || loaded.sslmode == mode;
        if (!ok) error = "sslmode must be one of disable, allow, prefer, require, verify-ca, verify-full";
    }
    if (!ok) {
        KX_LOG_WARNING(nullptr) << "Invalid postgres parameters of " << name << " : " << error;
        return false;
    }
    parameters = loaded;
    return true;
}

}  // namespace pg
}  // namespace tq
