/*
 * Runs SQL through libpq with binary parameters and binary results, and feeds COPY statements from
 * devices. Parameters pile up in three parallel vectors through the add functions; exec hands them
 * to PQexecParams, empties them and keeps the result, which the getters then decode from
 * big-endian bytes. A mutex guards the stored result alone, not the parameters or the connection.
 * The COPY helper keeps no result: it walks the results of one request in order and, as long as
 * nothing has failed, gives the next source to each COPY it meets.
 */
#include "kxPgDatabase/kxPostgreBinaryQuery.h"

#include <libpq-fe.h>

#include <cstring>

namespace kx::pg {

namespace {

struct ResultClearer {
    void operator()(PGresult* result) const { PQclear(result); }
};
using ResultPointer = std::unique_ptr<PGresult, ResultClearer>;

constexpr uint32_t kInt4Oid = 23;
constexpr uint32_t kTextOid = 25;

// Writes the low width bytes of value, highest first: 258 with width 4 becomes 00 00 01 02. Higher
// bits are dropped.
void appendBigEndian(std::string& out, uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint64_t readBigEndian(const char* data, int width) {
    uint64_t value = 0;
    // The unsigned char cast matters where char is signed: a byte FF would otherwise widen to all
    // ones and overwrite the bytes gathered so far.
    for (int i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(data[i]);
    return value;
}

// A one-dimensional array of the binary array format; elements as (bytes) pieces.
std::string encodeArray(uint32_t elementOid, const std::vector<std::string>& elements) {
    std::string out;
    // An empty array is sent with zero dimensions and then has no count or lower bound, 12 bytes
    // in all.
    appendBigEndian(out, elements.empty() ? 0 : 1, 4);  // dimensions
    appendBigEndian(out, 0, 4);                         // no null element
    appendBigEndian(out, elementOid, 4);
    if (!elements.empty()) {
        appendBigEndian(out, elements.size(), 4);
        appendBigEndian(out, 1, 4);  // lower bound
    }
    for (const std::string& element : elements) {
        appendBigEndian(out, element.size(), 4);
        out += element;
    }
    return out;
}

// The elements of a binary array of at most one dimension; false when malformed. A null element
// reads as empty.
bool decodeArray(const char* data, int size, std::vector<std::string>& elements) {
    // On a false return elements can still hold the ones read before the fault, so callers have to
    // drop them.
    elements.clear();
    if (data == nullptr || size < 12) return false;
    // The casts to int32_t restore the sign, and int64_t keeps position + length from overflowing
    // when a malformed length is close to 2^31.
    const int64_t dimensions = static_cast<int32_t>(readBigEndian(data, 4));
    int64_t position = 12;
    if (dimensions == 0) return true;
    if (dimensions != 1 || size < 20) return false;
    const int64_t count = static_cast<int32_t>(readBigEndian(data + 12, 4));
    position = 20;
    if (count < 0) return false;
    // For the int4 array {7}, 28 bytes long, position goes from 20 over the length to 24 and over
    // the value to 28, which equals size.
    for (int64_t i = 0; i < count; ++i) {
        if (position + 4 > size) return false;
        const int64_t length = static_cast<int32_t>(readBigEndian(data + position, 4));
        position += 4;
        // A null element is a negative length with no bytes after it, so position stays just past
        // the length.
        if (length < 0) {
            elements.emplace_back();
            continue;
        }
        if (position + length > size) return false;
        elements.emplace_back(data + position, static_cast<size_t>(length));
        position += length;
    }
    return position == size;
}

}  // namespace

void kxPostgreSynchronousBinaryQuery::ResultFree::operator()(pg_result* result) const { PQclear(result); }

kxPostgreSynchronousBinaryQuery::~kxPostgreSynchronousBinaryQuery() = default;

// The three vectors grow together, so index i in each is the same parameter, written $(i + 1) in
// the SQL.
void kxPostgreSynchronousBinaryQuery::add(PgType type, std::string bytes, bool null) {
    mTypes.push_back(sPgTypeOid[type]);
    mValues.push_back(std::move(bytes));
    mNulls.push_back(null);
}

void kxPostgreSynchronousBinaryQuery::addParameter(int16_t value) {
    std::string bytes;
    appendBigEndian(bytes, static_cast<uint16_t>(value), 2);
    add(PgInt16, std::move(bytes));
}

void kxPostgreSynchronousBinaryQuery::addParameter(int32_t value) {
    std::string bytes;
    appendBigEndian(bytes, static_cast<uint32_t>(value), 4);
    add(PgInt32, std::move(bytes));
}

void kxPostgreSynchronousBinaryQuery::addTextParameter(std::string_view text) {
    add(PgText, std::string(text));
}

void kxPostgreSynchronousBinaryQuery::addByteaParameter(const void* data, size_t size) {
    // data may be null when size is 0, as it is not read then.
    add(PgBytea, size == 0 ? std::string() : std::string(static_cast<const char*>(data), size));
}

void kxPostgreSynchronousBinaryQuery::addParameter(const std::vector<int32_t>& values) {
    std::vector<std::string> elements;
    elements.reserve(values.size());
    for (int32_t value : values) {
        std::string bytes;
        appendBigEndian(bytes, static_cast<uint32_t>(value), 4);
        elements.push_back(std::move(bytes));
    }
    add(PgInt32Array, encodeArray(kInt4Oid, elements));
}

void kxPostgreSynchronousBinaryQuery::addParameter(const std::vector<std::string>& values) {
    add(PgTextArray, encodeArray(kTextOid, values));
}

void kxPostgreSynchronousBinaryQuery::addJsonParameter(std::string_view json) {
    add(PgJson, std::string(json));
}

void kxPostgreSynchronousBinaryQuery::addJsonbParameter(std::string_view json) {
    add(PgJsonb, std::string(1, '\1') + std::string(json));  // jsonb's binary form: version 1, then the text
}

void kxPostgreSynchronousBinaryQuery::addNullParameter(PgType type) { add(type, std::string(), true); }

void kxPostgreSynchronousBinaryQuery::clearParameters() {
    mTypes.clear();
    mValues.clear();
    mNulls.clear();
}

// The parameters are cleared on failure too, so a caller adds them again before each call. After a
// failure no result is left and the getters return their empty values.
bool kxPostgreSynchronousBinaryQuery::exec(const std::string& sql) {
    {
        // The old result goes first and the lock is released before the query runs, so getters on
        // other threads do not wait for the server; meanwhile they see no result.
        std::lock_guard<std::mutex> lock(mResultMutex);
        mResult.reset();
    }
    if (!mConnection.mConnection) {
        mConnection.mError = "Fail to run query: not connected";
        clearParameters();
        return false;
    }
    const size_t count = mValues.size();
    std::vector<const char*> values(count);
    std::vector<int> lengths(count);
    // Format 1 is binary for each parameter; the last argument of PQexecParams asks the same for
    // the result columns.
    std::vector<int> formats(count, 1);
    for (size_t i = 0; i < count; ++i) {
        // libpq reads a null pointer as SQL NULL, while an empty string has a non-null data() and
        // stays an empty value. The pointers lead into mValues, so the parameters may be cleared
        // only after PQexecParams has returned.
        values[i] = mNulls[i] ? nullptr : mValues[i].data();
        lengths[i] = static_cast<int>(mValues[i].size());
    }
    ResultPointer result(PQexecParams(mConnection.mConnection.get(), sql.c_str(), static_cast<int>(count),
                                      mTypes.data(), values.data(), lengths.data(), formats.data(), 1));
    clearParameters();
    const ExecStatusType status = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK) {
        return mConnection.fail("run query \"" + sql.substr(0, 200) + "\"", result.get());
    }
    std::lock_guard<std::mutex> lock(mResultMutex);
    mResult.reset(result.release());
    return true;
}

int kxPostgreSynchronousBinaryQuery::getRowCount() const {
    std::lock_guard<std::mutex> lock(mResultMutex);
    return mResult ? PQntuples(mResult.get()) : 0;
}

int kxPostgreSynchronousBinaryQuery::getColumnCount() const {
    std::lock_guard<std::mutex> lock(mResultMutex);
    return mResult ? PQnfields(mResult.get()) : 0;
}

uint32_t kxPostgreSynchronousBinaryQuery::getColumnType(int column) const {
    std::lock_guard<std::mutex> lock(mResultMutex);
    if (!mResult || column < 0 || column >= PQnfields(mResult.get())) return 0;
    return PQftype(mResult.get(), column);
}

// The caller must hold mResultMutex: std::mutex is not recursive, so this function cannot lock it
// again. The pointer leads into mResult and dies with it. Null means SQL NULL, an index out of
// range or no result; an empty value gives a non-null pointer with size 0.
const char* kxPostgreSynchronousBinaryQuery::value(int row, int column, int& size) const {
    size = 0;
    if (!mResult || row < 0 || column < 0 || row >= PQntuples(mResult.get()) ||
        column >= PQnfields(mResult.get()) || PQgetisnull(mResult.get(), row, column)) {
        return nullptr;
    }
    size = PQgetlength(mResult.get(), row, column);
    return PQgetvalue(mResult.get(), row, column);
}

bool kxPostgreSynchronousBinaryQuery::isNull(int row, int column) const {
    std::lock_guard<std::mutex> lock(mResultMutex);
    int size = 0;
    return value(row, column, size) == nullptr;
}

bool kxPostgreSynchronousBinaryQuery::getBool(int row, int column) const {
    std::lock_guard<std::mutex> lock(mResultMutex);
    int size = 0;
    const char* data = value(row, column, size);
    return data != nullptr && size == 1 && data[0] != 0;
}

int16_t kxPostgreSynchronousBinaryQuery::getInt16(int row, int column) const {
    std::lock_guard<std::mutex> lock(mResultMutex);
    int size = 0;
    const char* data = value(row, column, size);
    // A value of another width gives 0 rather than a partial read, so 0 alone does not tell a
    // stored zero from a NULL or a type mismatch.
    return data != nullptr && size == 2 ? static_cast<int16_t>(readBigEndian(data, 2)) : 0;
}

int32_t kxPostgreSynchronousBinaryQuery::getInt32(int row, int column) const {
    std::lock_guard<std::mutex> lock(mResultMutex);
    int size = 0;
    const char* data = value(row, column, size);
    return data != nullptr && size == 4 ? static_cast<int32_t>(readBigEndian(data, 4)) : 0;
}

int64_t kxPostgreSynchronousBinaryQuery::getInt64(int row, int column) const {
    std::lock_guard<std::mutex> lock(mResultMutex);
    int size = 0;
    const char* data = value(row, column, size);
    if (data == nullptr) return 0;
    if (size == 8) return static_cast<int64_t>(readBigEndian(data, 8));
    // int4 columns are accepted too. The cast to int32_t comes first so that FF FF FF FF widens to
    // -1 and not to 4294967295.
    if (size == 4) return static_cast<int32_t>(readBigEndian(data, 4));
    return 0;
}

std::string kxPostgreSynchronousBinaryQuery::getText(int row, int column) const {
    std::lock_guard<std::mutex> lock(mResultMutex);
    int size = 0;
    const char* data = value(row, column, size);
    if (data == nullptr) return std::string();
    // jsonb starts with a version byte, which is left out here. Other types are not converted: an
    // int4 column gives its four raw bytes.
    if (PQftype(mResult.get(), column) == sPgTypeOid[PgJsonb] && size > 0)
        return std::string(data + 1, size - 1);
    return std::string(data, static_cast<size_t>(size));
}

std::vector<int32_t> kxPostgreSynchronousBinaryQuery::getInt32Array(int row, int column) const {
    std::lock_guard<std::mutex> lock(mResultMutex);
    int size = 0;
    const char* data = value(row, column, size);
    std::vector<std::string> elements;
    std::vector<int32_t> values;
    if (!decodeArray(data, size, elements)) return values;
    for (const std::string& element : elements) {
        // A null element was decoded as empty, so a single null makes the whole array come back
        // empty.
        if (element.size() != 4) return {};
        values.push_back(static_cast<int32_t>(readBigEndian(element.data(), 4)));
    }
    return values;
}

std::vector<std::string> kxPostgreSynchronousBinaryQuery::getTextArray(int row, int column) const {
    std::lock_guard<std::mutex> lock(mResultMutex);
    int size = 0;
    const char* data = value(row, column, size);
    std::vector<std::string> elements;
    if (!decodeArray(data, size, elements)) elements.clear();
    return elements;
}

bool kxPostgreCopyCommandHelper::execute(const std::string& request) {
    pg_conn* connection = mConnection.mConnection.get();
    if (connection == nullptr) {
        mConnection.mError = "Fail to run request: not connected";
        return false;
    }
    // PQsendQuery takes several statements in one string and each yields its own result, so one
    // request can hold several COPY statements.
    if (PQsendQuery(connection, request.c_str()) != 1) {
        return mConnection.fail("send request", nullptr);
    }
    bool ok = true;
    size_t next = 0;
    // Every result is taken, whatever failed, so that the connection is ready again afterwards.
    while (ResultPointer result{PQgetResult(connection)}) {
        const ExecStatusType status = PQresultStatus(result.get());
        if (status == PGRES_COPY_IN) {
            // After a failure no further source is read; a COPY that is still reached gets none
            // and is ended with an error.
            kxIoDevice* source = ok && next < mSources.size() ? mSources[next] : nullptr;
            ++next;
            bool sent = source != nullptr;
            if (source == nullptr && ok) {
                mConnection.mError = "Fail to run request: a COPY statement has no data source";
                ok = false;
            }
            char block[1 << 16];
            while (sent) {
                const size_t n = source->readBytes(block, sizeof block);
                // Zero bytes mean either the end or a read error; hasDeviceError below tells them
                // apart.
                if (n == 0) break;
                if (PQputCopyData(connection, block, static_cast<int>(n)) != 1) {
                    if (ok) ok = mConnection.fail("send COPY data", nullptr);
                    sent = false;
                }
            }
            if (sent && source->hasDeviceError()) {
                if (ok) mConnection.mError = "Fail to read COPY data: " + source->getDeviceErrorMsg();
                ok = false;
                sent = false;
            }
            // A message in place of null makes the server fail the COPY, so a half-read source
            // does not leave its rows in the table. The error result this brings arrives later in
            // the loop, where ok is already false and the first message stays.
            PQputCopyEnd(connection, sent ? nullptr : "client failed to send the COPY data");
        } else if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
            if (ok) ok = mConnection.fail("run request", result.get());
        }
    }
    return ok;
}

}  // namespace kx::pg
