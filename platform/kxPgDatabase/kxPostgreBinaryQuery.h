#pragma once

// Statements with binary parameters and binary results, and requests whose COPY FROM STDIN
// statements read registered devices.
//
// kxPostgreSynchronousBinaryQuery: parameters $1, $2, ... are added in order (int2, int4, text,
// bytea, int4[], text[], json, jsonb or null) and sent apart from the SQL text; exec runs one
// statement and keeps its result. The result getters lock one mutex, so several threads may read
// rows of one result at the same time; adding parameters and exec are for one thread. A getter's
// value is the column's binary value read as that type: a value of another size or a malformed
// array reads as 0 or empty (columns are checked with getColumnType when in doubt).
//
// kxPostgreCopyCommandHelper: sends a request of several statements as one simple query (one
// implicit transaction); its n-th COPY FROM STDIN reads the n-th registered device to its end. A
// failing statement, a COPY without a device or a device error fails the whole request.
// Errors: false, and getLastErrorMsg() holds the server's (or the client's) message.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/kxIoDevice.h"
#include "kxPgDatabase/kxPgConnection.h"
#include "kxPgDatabase/kxPgTypes.h"

struct pg_result;

namespace kx::pg {

class kxPostgreSynchronousBinaryQuery {
public:
    explicit kxPostgreSynchronousBinaryQuery(kxPgConnection& connection) : mConnection(connection) {}
    kxPostgreSynchronousBinaryQuery(const kxPostgreSynchronousBinaryQuery&) = delete;
    kxPostgreSynchronousBinaryQuery& operator=(const kxPostgreSynchronousBinaryQuery&) = delete;
    ~kxPostgreSynchronousBinaryQuery();

    void addParameter(int16_t value);
    void addParameter(int32_t value);
    void addTextParameter(std::string_view text);
    void addByteaParameter(const void* data, size_t size);
    void addParameter(const std::vector<int32_t>& values);      // int4[]
    void addParameter(const std::vector<std::string>& values);  // text[]
    void addJsonParameter(std::string_view json);
    void addJsonbParameter(std::string_view json);
    void addNullParameter(PgType type);
    void clearParameters();

    // Runs sql with the parameters added so far (then cleared); the previous result is released.
    bool exec(const std::string& sql);

    int getRowCount() const;
    int getColumnCount() const;
    // The column's type OID (sPgTypeOid), 0 when out of range.
    uint32_t getColumnType(int column) const;
    bool isNull(int row, int column) const;
    bool getBool(int row, int column) const;
    int16_t getInt16(int row, int column) const;
    int32_t getInt32(int row, int column) const;
    int64_t getInt64(int row, int column) const;
    // text, json and bytea as their bytes; jsonb without its version byte.
    std::string getText(int row, int column) const;
    std::vector<int32_t> getInt32Array(int row, int column) const;
    std::vector<std::string> getTextArray(int row, int column) const;  // text[] and bytea[]

    const std::string& getLastErrorMsg() const { return mConnection.getErrorText(); }

private:
    struct ResultFree {
        void operator()(pg_result* result) const;
    };
    void add(PgType type, std::string bytes, bool null = false);
    // The value's bytes and size, null when out of range or SQL null.
    const char* value(int row, int column, int& size) const;

    kxPgConnection& mConnection;
    std::vector<uint32_t> mTypes;                    // parameter type OIDs
    std::vector<std::string> mValues;                // parameter bytes
    std::vector<bool> mNulls;                        // parameter is SQL null
    std::unique_ptr<pg_result, ResultFree> mResult;  // result of the last exec
    mutable std::mutex mResultMutex;                 // guards reads of mResult
};

class kxPostgreCopyCommandHelper {
public:
    explicit kxPostgreCopyCommandHelper(kxPgConnection& connection) : mConnection(connection) {}

    // Device read by the next COPY of the request; borrowed until execute returns.
    void addSource(kxIoDevice& device) { mSources.push_back(&device); }
    bool execute(const std::string& request);

    const std::string& getLastErrorMsg() const { return mConnection.getErrorText(); }

private:
    kxPgConnection& mConnection;
    std::vector<kxIoDevice*> mSources;  // in COPY order
};

}  // namespace kx::pg
