#include "kxPgDatabase/kxPostgreConnectionParameters.h"

#include "kxSystem/kxStringUtils.h"

namespace kx::pg {

namespace {

// keyword='value' with ' and \ escaped by a backslash (libpq's connection string syntax).
void append(std::string& conninfo, const char* keyword, const std::string& value) {
    if (!conninfo.empty()) conninfo += ' ';
    conninfo += keyword;
    conninfo += "='";
    for (char c : value) {
        if (c == '\'' || c == '\\') conninfo += '\\';
        conninfo += c;
    }
    conninfo += '\'';
}

}  // namespace

kxPostgreConnectionParameters& kxPostgreConnectionParameters::operator=(
    const kxPostgreConnectionParameters& other) {
    if (this != &other) {
        kx::kxStringUtils::wipe(password);
        host = other.host;
        port = other.port;
        user = other.user;
        password = other.password;
        dbname = other.dbname;
        sslmode = other.sslmode;
        connectTimeoutSec = other.connectTimeoutSec;
        applicationName = other.applicationName;
    }
    return *this;
}

kxPostgreConnectionParameters::~kxPostgreConnectionParameters() { kx::kxStringUtils::wipe(password); }

std::string kxPostgreConnectionParameters::toConnInfo() const { return toConnInfo(dbname); }

std::string kxPostgreConnectionParameters::toConnInfo(const std::string& otherDbname) const {
    std::string conninfo;
    if (!host.empty()) append(conninfo, "host", host);
    append(conninfo, "port", std::to_string(port));
    if (!user.empty()) append(conninfo, "user", user);
    if (!password.empty()) append(conninfo, "password", password);
    if (!otherDbname.empty()) append(conninfo, "dbname", otherDbname);
    if (!sslmode.empty()) append(conninfo, "sslmode", sslmode);
    if (connectTimeoutSec > 0) append(conninfo, "connect_timeout", std::to_string(connectTimeoutSec));
    if (!applicationName.empty()) append(conninfo, "application_name", applicationName);
    return conninfo;
}

std::string kxPostgreConnectionParameters::describe() const {
    return (user.empty() ? std::string() : user + "@") + host + ":" + std::to_string(port) + "/" + dbname;
}

}  // namespace kx::pg
