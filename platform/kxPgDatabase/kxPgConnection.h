#pragma once

// One libpq connection: commands, text queries and client-side COPY.
// Errors: each call returns false and getErrorText() says what was attempted and what the server
// answered ("Fail to ..."); getSqlState() keeps the SQLSTATE when the server gave one.
// One thread at a time.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "kxPgDatabase/kxPostgreConnectionParameters.h"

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
    // Connects with parameters; error texts name the server by describe(), never the password.
    bool open(const kxPostgreConnectionParameters& parameters);
    bool isOpen() const;
    // Open, connected and outside any transaction: fit to be reused by someone else.
    bool isHealthy() const;
    void close();

    // Runs one or more commands that return no rows.
    bool execute(const std::string& sql);
    // Runs one query; `rows` receives its rows in text form.
    bool query(const std::string& sql, std::vector<Row>& rows);
    // Runs one query with text parameters $1, $2, ... (nullopt for SQL null), sent apart from the
    // SQL text; `rows` receives its rows in text form.
    bool query(const std::string& sql, const std::vector<std::optional<std::string>>& parameters,
               std::vector<Row>& rows);
    // Runs `copySql` (a "COPY ... FROM STDIN" command) and sends `size` bytes of COPY data.
    bool copyIn(const std::string& copySql, const void* data, size_t size);
    // The same in pieces: begin, any number of data calls, then end (or abort, which makes the
    // command fail and the server discard what was sent).
    bool copyInBegin(const std::string& copySql);
    bool copyInData(const void* data, size_t size);
    bool copyInEnd();
    void copyInAbort(const std::string& reason);
    // Runs `copySql` (a "COPY ... TO STDOUT" command) and hands each piece of COPY data (one row in
    // text format) to `sink`; a sink answering false stops the transfer and fails the call.
    bool copyOut(const std::string& copySql, const std::function<bool(const char* data, size_t size)>& sink);

    // SQL text of an identifier or a literal, quoted by libpq for this connection. False when not
    // connected or the text is not valid in the connection's encoding.
    bool escapeIdentifier(const std::string& text, std::string& quoted);
    bool escapeLiteral(const std::string& text, std::string& quoted);

    // Pings the server of parameters (libpq's PQping: no login, the database need not exist) until
    // it accepts connections or limitSec seconds have passed, every 250 ms, polling cancel (may be
    // null) between attempts. False with error naming the server and the last answer ("no
    // response", "rejecting connections"), or at once for parameters libpq cannot use.
    static bool WaitForPingResponse(const kxPostgreConnectionParameters& parameters, int64_t limitSec,
                                    const kx::kxCancelInterfaceReadOnly* cancel, std::string& error);

    const std::string& getErrorText() const { return mError; }
    const std::string& getSqlState() const { return mSqlState; }

private:
    // Binary queries and multi-COPY requests (kxPostgreBinaryQuery.h) use the handle and fail().
    friend class kxPostgreSynchronousBinaryQuery;
    friend class kxPostgreCopyCommandHelper;

    struct ConnectionCloser {
        void operator()(pg_conn* connection) const;
    };

    bool fail(const std::string& attempt, const void* result);
    bool finishCopy(const char* attempt);

    std::unique_ptr<pg_conn, ConnectionCloser> mConnection;  // open connection or null
    std::string mError;                                      // last failure
    std::string mSqlState;                                   // SQLSTATE of the last failure, if any
};

// The name the server tools use for a connection.
using kxPostgreConnection = kxPgConnection;

}  // namespace kx::pg
