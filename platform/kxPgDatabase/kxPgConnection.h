#pragma once

// One libpq connection: commands, text queries and client-side COPY.
// Errors: each call returns false and getErrorText() says what was attempted and what the server
// answered ("Fail to ..."); getSqlState() keeps the SQLSTATE when the server gave one.
// One thread at a time.

#include <memory>
#include <optional>
#include <string>
#include <vector>

struct pg_conn;

namespace kx::pg {

class kxPgConnection {
public:
    using Row = std::vector<std::optional<std::string>>;  // text values; nullopt for SQL null

    kxPgConnection();
    kxPgConnection(const kxPgConnection&) = delete;
    kxPgConnection& operator=(const kxPgConnection&) = delete;
    ~kxPgConnection();

    // `conninfo` is a libpq connection string; it never appears in error texts.
    bool open(const std::string& conninfo);
    bool isOpen() const;
    void close();

    // Runs one or more commands that return no rows.
    bool execute(const std::string& sql);
    // Runs one query; `rows` receives its rows in text form.
    bool query(const std::string& sql, std::vector<Row>& rows);
    // Runs `copySql` (a "COPY ... FROM STDIN" command) and sends `size` bytes of COPY data.
    bool copyIn(const std::string& copySql, const void* data, size_t size);

    const std::string& getErrorText() const { return mError; }
    const std::string& getSqlState() const { return mSqlState; }

private:
    struct ConnectionCloser {
        void operator()(pg_conn* connection) const;
    };

    bool fail(const std::string& attempt, const void* result);

    std::unique_ptr<pg_conn, ConnectionCloser> mConnection;  // open connection or null
    std::string mError;                                      // last failure
    std::string mSqlState;                                   // SQLSTATE of the last failure, if any
};

}  // namespace kx::pg
