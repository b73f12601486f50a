/*
 * Holds the settings of a server connection, fills them from a URL, and turns them into a libpq
 * connection string or a description without the password for messages. The string has a fixed
 * field order, so equal settings give equal strings, which the connection pool relies on for its
 * key. Copy assignment and the destructor wipe the password held until then.
 */
#include "kxPgDatabase/kxPostgreConnectionParameters.h"

#include "kxSystem/kxStringUtils.h"
#include "wendrel/kxUrl.h"

namespace kx::pg {

namespace {

// keyword='value' with ' and \ escaped by a backslash (libpq's connection string syntax).
void append(std::string& conninfo, const char* keyword, const std::string& value) {
    // The value it's becomes 'it\'s'. The quotes also let a value hold spaces.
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
        // Wiped first, because assigning a longer password may free the old buffer with its
        // characters still in it. Without the self check above, a self-assignment would erase the
        // password.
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
    // An empty field is left out, so libpq falls back to its environment variables and defaults.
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

// The checks come before the first assignment, so a refused URL leaves the object unchanged.
// connectTimeoutSec and applicationName are not touched, and sslmode changes only if the query
// names it.
bool kxPostgreConnectionParameters::fromUrl(const kx::Url& url, std::string& error) {
    const std::string& scheme = url.getScheme();
    if (scheme != "pg" && scheme != "postgres" && scheme != "postgresql") {
        error = "the scheme '" + scheme + "' is not pg, postgres or postgresql";
        return false;
    }
    if (url.getHost().empty()) {
        error = "no host";
        return false;
    }
    const int urlPort = url.getPort();
    // -1 passes this check and becomes 5432 below, while 0 is refused.
    if (urlPort == 0 || urlPort < -1 || urlPort > 65535) {
        error = "invalid port " + std::to_string(urlPort);
        return false;
    }
    const auto& segments = url.getPathSegments();
    size_t used = 0;
    // Empty segments do not count, so app followed by an empty segment still names one database.
    for (const std::string& segment : segments) used += segment.empty() ? 0 : 1;
    if (used > 1) {
        error = "the path names more than one database";
        return false;
    }
    host = url.getHost();
    port = urlPort > 0 ? urlPort : 5432;
    user = url.getUser();
    password = url.getPassword();
    dbname.clear();
    for (const std::string& segment : segments) {
        if (!segment.empty()) dbname = segment;
    }
    for (const auto& item : url.getQueryItems()) {
        if (item.key == "sslmode") sslmode = item.value;
    }
    return true;
}

}  // namespace kx::pg
