/*
 * Runs SQL, COPY transfers and reachability checks against a PostgreSQL server through libpq,
 * blocking the caller until each answer is in. One connection handle is shared by the instance
 * methods, and open must succeed before statements can run. A failing call returns false and
 * leaves its text in mError, usually by way of fail, which also records the SQLSTATE. A streamed
 * COPY runs as copyInBegin, then copyInData repeatedly, then copyInEnd or copyInAbort; copyIn does
 * the same in one call. The static ping loop uses no connection object and reports through its own
 * error argument.
 */
#include "kxPgDatabase/kxPgConnection.h"

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace kx::pg {

namespace {

// Frees a result when its ResultPointer goes out of scope, so the early returns below need no
// cleanup. PQclear accepts null.
struct ResultClearer {
    void operator()(PGresult* result) const { PQclear(result); }
};
using ResultPointer = std::unique_ptr<PGresult, ResultClearer>;

// Without the trailing line break libpq adds.
std::string trimmed(const char* message) {
    // A null message becomes an empty text, which fail treats as no message.
    std::string text = message != nullptr ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    return text;
}

}  // namespace

// Runs whenever mConnection is reset or destroyed: PQfinish closes the socket and frees the
// handle, also for a connection attempt that failed.
void kxPgConnection::ConnectionCloser::operator()(pg_conn* connection) const { PQfinish(connection); }

kxPgConnection::kxPgConnection() = default;

kxPgConnection::~kxPgConnection() = default;

// The single place where libpq failures become error texts.
bool kxPgConnection::fail(const std::string& attempt, const void* result) {
    // result is a PGresult or null. Its message is preferred, and the connection's message serves
    // when there is no result or its text is empty. Attempt "run X" with a server error could give
    // "Fail to run X: ERROR: ... (SQLSTATE 42P01)". The return value is always false, so callers
    // can return the call directly.
    const auto* pgResult = static_cast<const PGresult*>(result);
    std::string message;
    // Cleared first so that a failure without a result does not carry the code of an earlier one.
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
    // The old connection goes before the new attempt, so a failed open leaves the object
    // unconnected even if it was connected before.
    close();
    mConnection.reset(PQconnectdb(conninfo.c_str()));
    // PQconnectdb returns null only when it cannot allocate the handle; other failures give a
    // handle with a bad status, which is tested next.
    if (!mConnection) {
        mError = "Fail to connect to PostgreSQL: out of memory";
        return false;
    }
    if (PQstatus(mConnection.get()) != CONNECTION_OK) {
        // The message lives in the connection handle, so it must be read before the reset.
        fail("connect to PostgreSQL", nullptr);
        mConnection.reset();
        return false;
    }
    return true;
}

bool kxPgConnection::open(const kxPostgreConnectionParameters& parameters) {
    if (open(parameters.toConnInfo())) return true;
    mError += " (" + parameters.describe() + ")";
    return false;
}

bool kxPgConnection::query(const std::string& sql, const std::vector<std::optional<std::string>>& parameters,
                           std::vector<Row>& rows) {
    // Emptied before anything can fail, unlike the overload without parameters, which leaves rows
    // untouched on failure.
    rows.clear();
    if (!mConnection) {
        mError = "Fail to run a query: not connected";
        return false;
    }
    std::vector<const char*> values;
    values.reserve(parameters.size());
    // The pointers refer to the strings in parameters, which must stay unchanged until
    // PQexecParams returns. A missing value becomes a null pointer, which libpq sends as SQL NULL.
    for (const auto& value : parameters) values.push_back(value ? value->c_str() : nullptr);
    // Null types let the server infer each parameter's type; null lengths and formats mean
    // NUL-terminated text, and the final 0 asks for text results. PQexecParams accepts a single
    // statement per call.
    ResultPointer result(PQexecParams(mConnection.get(), sql.c_str(), static_cast<int>(values.size()),
                                      nullptr, values.data(), nullptr, nullptr, 0));
    if (!result || PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
        return fail("run query \"" + sql.substr(0, 200) + "\"", result.get());
    }
    const int rowCount = PQntuples(result.get());
    const int columnCount = PQnfields(result.get());
    rows.reserve(static_cast<size_t>(rowCount));
    for (int r = 0; r < rowCount; ++r) {
        Row row;
        row.reserve(static_cast<size_t>(columnCount));
        for (int c = 0; c < columnCount; ++c) {
            // PQgetvalue returns an empty string for NULL too, so only this test keeps NULL apart
            // from an empty text.
            if (PQgetisnull(result.get(), r, c)) {
                row.emplace_back(std::nullopt);
            } else {
                row.emplace_back(std::string(PQgetvalue(result.get(), r, c),
                                             static_cast<size_t>(PQgetlength(result.get(), r, c))));
            }
        }
        rows.push_back(std::move(row));
    }
    return true;
}

bool kxPgConnection::copyInBegin(const std::string& copySql) {
    if (!mConnection) {
        mError = "Fail to start COPY: not connected";
        return false;
    }
    ResultPointer result(PQexec(mConnection.get(), copySql.c_str()));
    // PGRES_COPY_IN means the server now waits for data. The connection takes no other statement
    // until copyInEnd or copyInAbort has finished the COPY.
    if (!result || PQresultStatus(result.get()) != PGRES_COPY_IN) {
        return fail("start \"" + copySql.substr(0, 200) + "\"", result.get());
    }
    return true;
}

bool kxPgConnection::copyInData(const void* data, size_t size) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // PQputCopyData takes an int length, hence pieces of at most 1 MiB: 2.5 MiB goes out as 1,
        // 1 and 0.5 MiB. Pieces may split a row, since the server joins the stream. Success means
        // libpq took the data; a row the server rejects can surface as late as copyInEnd.
        const int piece = static_cast<int>(std::min<size_t>(size, 1 << 20));
        if (PQputCopyData(mConnection.get(), bytes, piece) != 1) return fail("send COPY data", nullptr);
        bytes += piece;
        size -= static_cast<size_t>(piece);
    }
    return true;
}

// The result of a COPY that was ended or aborted.
bool kxPgConnection::finishCopy(const char* attempt) {
    bool ok = true;
    // PQgetResult must be called until it returns null, or the connection refuses the next
    // command. The loop therefore goes on after a failure, but records only the first.
    while (ResultPointer result{PQgetResult(mConnection.get())}) {
        if (ok && PQresultStatus(result.get()) != PGRES_COMMAND_OK) ok = fail(attempt, result.get());
    }
    return ok;
}

bool kxPgConnection::copyInEnd() {
    if (PQputCopyEnd(mConnection.get(), nullptr) != 1) {
        fail("end COPY", nullptr);
        // Collects whatever results remain; the outcome is already false, though a server error
        // found here replaces the text in mError.
        finishCopy("end COPY");
        return false;
    }
    return finishCopy("end COPY");
}

void kxPgConnection::copyInAbort(const std::string& reason) {
    if (!mConnection) return;
    const std::string saved = mError;
    // A non-null message makes the server fail the COPY and discard its rows. finishCopy then
    // reports that expected failure, so the earlier mError is put back afterwards.
    PQputCopyEnd(mConnection.get(), reason.c_str());
    finishCopy("abort COPY");
    mError = saved;
}

bool kxPgConnection::copyOut(const std::string& copySql,
                             const std::function<bool(const char* data, size_t size)>& sink) {
    if (!mConnection) {
        mError = "Fail to start COPY: not connected";
        return false;
    }
    ResultPointer start(PQexec(mConnection.get(), copySql.c_str()));
    if (!start || PQresultStatus(start.get()) != PGRES_COPY_OUT) {
        return fail("start \"" + copySql.substr(0, 200) + "\"", start.get());
    }
    bool stopped = false;
    for (;;) {
        char* buffer = nullptr;
        // With 0 as last argument the call waits for a whole row. A negative size is either the
        // end of the data or an error, and finishCopy tells which from the final result.
        const int size = PQgetCopyData(mConnection.get(), &buffer, 0);
        if (size < 0) break;
        // Once the sink has returned false it is not called again. The buffer is freed right after
        // the call, so a sink must copy what it wants to keep.
        const bool kept = stopped || sink(buffer, static_cast<size_t>(size));
        PQfreemem(buffer);
        if (!kept && !stopped) {
            stopped = true;
            mError = "Fail to read \"" + copySql.substr(0, 200) + "\": the receiver stopped";
            // The rest of the data is read and dropped: libpq has no way to end COPY OUT early.
        }
    }
    const std::string stopError = mError;
    // A server error takes precedence over the receiver's stop; otherwise the saved stop text is
    // restored.
    if (!finishCopy(("read \"" + copySql.substr(0, 200) + "\"").c_str())) return false;
    if (stopped) {
        mError = stopError;
        return false;
    }
    return true;
}

bool kxPgConnection::escapeIdentifier(const std::string& text, std::string& quoted) {
    if (!mConnection) {
        mError = "Fail to quote an identifier: not connected";
        return false;
    }
    // The result includes the surrounding double quotes and doubles embedded ones: a"b becomes
    // "a""b". Escaping follows the connection's encoding, which is why an open connection is
    // needed. quoted keeps its old value on failure.
    char* escaped = PQescapeIdentifier(mConnection.get(), text.data(), text.size());
    if (escaped == nullptr) return fail("quote an identifier", nullptr);
    quoted = escaped;
    PQfreemem(escaped);
    return true;
}

bool kxPgConnection::escapeLiteral(const std::string& text, std::string& quoted) {
    if (!mConnection) {
        mError = "Fail to quote a literal: not connected";
        return false;
    }
    // The result includes its single quotes: it's becomes 'it''s'. Text with backslashes comes
    // back in the E'' form, so callers must add no quotes of their own.
    char* escaped = PQescapeLiteral(mConnection.get(), text.data(), text.size());
    if (escaped == nullptr) return fail("quote a literal", nullptr);
    quoted = escaped;
    PQfreemem(escaped);
    return true;
}

bool kxPgConnection::WaitForPingResponse(const kxPostgreConnectionParameters& parameters, int64_t limitSec,
                                         const kx::kxCancelInterfaceReadOnly* cancel, std::string& error) {
    using Clock = std::chrono::steady_clock;
    // A negative limit counts as 0, which still allows one ping because the deadline is tested
    // after it.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(std::max<int64_t>(0, limitSec));
    const char* lastAnswer = "no response";
    for (;;) {
        // One attempt never runs past the limit (libpq rounds time-outs below 2 s up to 2 s).
        kxPostgreConnectionParameters attempt = parameters;
        // The cast drops the fraction and the 1 rounds up: with 6.8 s left this is 7, so a
        // configured time-out of 30 becomes 7 while 5 stays. A time-out of 0 or less would mean
        // waiting without limit in libpq, so it is replaced as well.
        const int64_t remainingSec =
            std::chrono::duration_cast<std::chrono::seconds>(deadline - Clock::now()).count() + 1;
        if (attempt.connectTimeoutSec <= 0 || attempt.connectTimeoutSec > remainingSec) {
            attempt.connectTimeoutSec = static_cast<int>(std::max<int64_t>(1, remainingSec));
        }
        const std::string conninfo = attempt.toConnInfo();
        switch (PQping(conninfo.c_str())) {
            case PQPING_OK:
                return true;
            // No request was sent because the parameters are unusable, so retrying could not help.
            // The other answers may change while a server starts up.
            case PQPING_NO_ATTEMPT:
                error = "Fail to ping PostgreSQL server " + parameters.describe() +
                        ": the connection parameters are not usable";
                return false;
            case PQPING_REJECT:
                lastAnswer = "rejecting connections";
                break;
            default:
                lastAnswer = "no response";
                break;
        }
        const Clock::time_point retry = Clock::now() + std::chrono::milliseconds(250);
        // Gives up at once when the next ping would start at or after the deadline, instead of
        // sleeping first.
        if (retry >= deadline) break;
        while (Clock::now() < retry) {
            // The 250 ms pause is cut into 50 ms steps so a cancel is noticed quickly. It is not
            // asked while PQping itself is waiting.
            if (cancel != nullptr && cancel->shouldCancel()) {
                error = "Wait for PostgreSQL server " + parameters.describe() + " cancelled";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    error = "PostgreSQL server " + parameters.describe() + " did not answer within " +
            std::to_string(std::max<int64_t>(0, limitSec)) + " s (" + lastAnswer + ")";
    return false;
}

bool kxPgConnection::isOpen() const { return mConnection != nullptr; }

bool kxPgConnection::isHealthy() const {
    // Judged from libpq's local state without asking the server, so a dropped link may go
    // unnoticed until the next command. An open transaction, even a failed one, or a COPY in
    // progress also gives false.
    return mConnection != nullptr && PQstatus(mConnection.get()) == CONNECTION_OK &&
           PQtransactionStatus(mConnection.get()) == PQTRANS_IDLE;
}

void kxPgConnection::close() { mConnection.reset(); }

bool kxPgConnection::execute(const std::string& sql) {
    if (!mConnection) {
        mError = "Fail to run \"" + sql + "\": not connected";
        return false;
    }
    ResultPointer result(PQexec(mConnection.get(), sql.c_str()));
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    // Statements that return rows count as success too, and their rows are dropped. For several
    // statements in one string, PQexec returns the last result, or that of the one that failed.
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
        // Cells start out without a value, so NULL columns are simply skipped below.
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
    // After a failed send the COPY is ended with an error message, so the server discards the
    // partial rows instead of keeping them.
    if (PQputCopyEnd(mConnection.get(), sent ? nullptr : "client failed to send the data") != 1) {
        return fail("end \"" + copySql + "\"", nullptr);
    }
    // Starts false after a failed send, so the error provoked by the abort is not recorded and the
    // text set below names the send instead.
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
