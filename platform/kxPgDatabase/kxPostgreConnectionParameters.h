#pragma once

// Where and as whom to connect to a PostgreSQL server, and the libpq connection string made of it.
// The password is a secret: it appears in the connection string only, never in describe(), and its
// storage is overwritten when the parameters are destroyed or assigned over.

#include <string>

namespace kx {
class Url;
}

namespace kx::pg {

class kxPostgreConnectionParameters {
public:
    kxPostgreConnectionParameters() = default;
    kxPostgreConnectionParameters(const kxPostgreConnectionParameters& other) = default;
    kxPostgreConnectionParameters& operator=(const kxPostgreConnectionParameters& other);
    ~kxPostgreConnectionParameters();

    std::string host = "127.0.0.1";  // host name, address or socket folder
    int port = 5432;
    std::string user;
    std::string password;        // empty: none (trust, peer or a password file)
    std::string dbname;          // empty: libpq's default (the user name)
    std::string sslmode;         // libpq sslmode; empty: libpq's default ("prefer")
    int connectTimeoutSec = 10;  // per connection attempt; 0: libpq's default (none)
    std::string applicationName;

    // Fills host, port, user, password and dbname from a "pg:", "postgres:" or "postgresql:" URL
    // (dbname from its first path segment, sslmode from a "sslmode" query item; the port defaults
    // to 5432); the other members stay. False with `error` set (no secret in it), nothing changed.
    bool fromUrl(const kx::Url& url, std::string& error);

    // Keyword/value connection string, each value quoted as libpq requires.
    std::string toConnInfo() const;
    // The same with dbname replaced (the maintenance database, for instance).
    std::string toConnInfo(const std::string& otherDbname) const;
    // "user@host:port/dbname" for messages.
    std::string describe() const;
};

}  // namespace kx::pg
