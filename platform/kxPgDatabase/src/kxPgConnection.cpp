#include "kxPgDatabase/kxPgConnection.h"

#include <libpq-fe.h>

#include <algorithm>

namespace kx::pg {

namespace {

struct ResultClearer {
    void operator()(PGresult* result) const { PQclear(result); }
};
using ResultPointer = std::unique_ptr<PGresult, ResultClearer>;

// Without the trailing line break libpq adds.
std::string trimmed(const char* message) {
    std::string text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

void kxPgConnection::ConnectionCloser::operator()(pg_conn* connection) const { PQfinish(connection); }

kxPgConnection::kxPgConnection() = default;

kxPgConnection::~kxPgConnection() = default;

// The single place where libpq failures become error texts.
bool kxPgConnection::fail(const std::string& attempt, const void* result) {
    const auto* pgResult = static_cast<const PGresult*>(result);
    std::string message;
    mSqlState.clear();
    if (pgResult != nullptr) {
        message = trimmed(PQresultErrorMessage(pgResult));
        const char* state = PQresultErrorField(pgResult, PG_DIAG_SQLSTATE);
        mSqlState = state != nullptr ? state : "";
    }
    if (message.empty() && mConnection) {
        message = trimmed(PQerrorMessage(mConnection.get()));
    }
    mError = "Fail to " + attempt + (message.empty() ? std::string() : ": " + message) +
             (mSqlState.empty() ? std::string() : " (SQLSTATE " + mSqlState + ")");
    return false;
}

bool kxPgConnection::open(const std::string& conninfo) {
    close();
    mConnection.reset(PQconnectdb(conninfo.c_str()));
    if (!mConnection) {
        mError = "Fail to connect to PostgreSQL: out of memory";
        return false;
    }
    if (PQstatus(mConnection.get()) != CONNECTION_OK) {
        fail("connect to PostgreSQL", nullptr);
        mConnection.reset();
        return false;
    }
    return true;
}

bool kxPgConnection::isOpen() const { return mConnection != nullptr; }

void kxPgConnection::close() { mConnection.reset(); }

bool kxPgConnection::execute(const std::string& sql) {
    if (!mConnection) {
        mError = "Fail to run \"" + sql + "\": not connected";
        return false;
    }
    ResultPointer result(PQexec(mConnection.get(), sql.c_str()));
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        return fail("run \"" + sql + "\"", result.get());
    }
    return true;
}

bool kxPgConnection::query(const std::string& sql, std::vector<Row>& rows) {
    if (!mConnection) {
        mError = "Fail to query \"" + sql + "\": not connected";
        return false;
    }
    ResultPointer result(PQexec(mConnection.get(), sql.c_str()));
    if (!result || PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
        return fail("query \"" + sql + "\"", result.get());
    }
    const int rowCount = PQntuples(result.get());
    const int columnCount = PQnfields(result.get());
    rows.clear();
    rows.reserve(static_cast<size_t>(rowCount));
    for (int r = 0; r < rowCount; ++r) {
        Row row(static_cast<size_t>(columnCount));
        for (int c = 0; c < columnCount; ++c) {
            if (!PQgetisnull(result.get(), r, c)) {
                row[static_cast<size_t>(c)] = std::string(
                    PQgetvalue(result.get(), r, c), static_cast<size_t>(PQgetlength(result.get(), r, c)));
            }
        }
        rows.push_back(std::move(row));
    }
    return true;
}

bool kxPgConnection::copyIn(const std::string& copySql, const void* data, size_t size) {
    if (!mConnection) {
        mError = "Fail to run \"" + copySql + "\": not connected";
        return false;
    }
    ResultPointer start(PQexec(mConnection.get(), copySql.c_str()));
    if (!start || PQresultStatus(start.get()) != PGRES_COPY_IN) {
        return fail("start \"" + copySql + "\"", start.get());
    }
    // libpq takes the data in int-sized pieces.
    constexpr size_t kPiece = 1 << 20;
    const char* bytes = static_cast<const char*>(data);
    bool sent = true;
    for (size_t offset = 0; offset < size && sent; offset += kPiece) {
        const size_t piece = std::min(kPiece, size - offset);
        sent = PQputCopyData(mConnection.get(), bytes + offset, static_cast<int>(piece)) == 1;
    }
    if (PQputCopyEnd(mConnection.get(), sent ? nullptr : "client failed to send the data") != 1) {
        return fail("end \"" + copySql + "\"", nullptr);
    }
    bool ok = sent;
    std::string failure;
    // Drain every result so the connection is usable afterwards.
    while (ResultPointer result{PQgetResult(mConnection.get())}) {
        if (PQresultStatus(result.get()) != PGRES_COMMAND_OK && ok) {
            ok = false;
            fail("copy with \"" + copySql + "\"", result.get());
            failure = mError;
        }
    }
    if (!sent && failure.empty()) {
        return fail("send COPY data for \"" + copySql + "\"", nullptr);
    }
    return ok;
}

}  // namespace kx::pg
