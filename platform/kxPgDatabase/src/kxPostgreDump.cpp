/*
 * Builds a SQL script that creates tables and loads their rows, written to a device, through a
 * compressor if asked. Between begin and end several tables can be open at once: a table's DDL is
 * written when it begins, while its rows gather in a buffer of its own and follow as one COPY
 * block when it ends. mMutex guards the dump's state and the script but not the rows written
 * through a table's writer, so different tables can be filled in parallel. The first error stays
 * in mError and keeps COMMIT out of the script.
 */
#include "kxPgDatabase/kxPostgreDump.h"

#include <cstdio>

#include "kxCompress/kxIoDeviceCompressFactory.h"

namespace kx::pg {

namespace {
constexpr size_t kSpillThreshold = 16u << 20;
constexpr size_t kCompressorBuffer = 3145728;
}  // namespace

// Rows of one table: in memory, moved to an anonymous temporary file once they pass the threshold.
class kxPostgreDump::TableBuffer : public kxIoDevice {
public:
    TableBuffer() : kxIoDevice(Write) {}
    ~TableBuffer() override {
        if (mFile != nullptr) std::fclose(mFile);
    }

    size_t readBytes(char*, size_t) override {
        setDeviceError("readBytes is not supported");
        return 0;
    }

    size_t writeBytes(const char* data, size_t size) override {
        if (!good()) return 0;
        // The incoming block is counted, so mMemory stays within the threshold of 16 MiB: with 15
        // MiB held, a block of 2 MiB opens the file, the 15 MiB move there and the block follows
        // them.
        if (mFile == nullptr && mMemory.size() + size > kSpillThreshold) {
            mFile = std::tmpfile();
            if (mFile == nullptr || !flushMemory()) {
                setDeviceError("Fail to open a temporary file for the table rows");
                return 0;
            }
        }
        if (mFile == nullptr) {
            mMemory.append(data, size);
        } else if (std::fwrite(data, 1, size, mFile) != size) {
            setDeviceError("Fail to write the table rows to a temporary file");
            return 0;
        }
        mSize += size;
        return size;
    }

    bool atEnd() const override { return true; }
    uint64_t size() const { return mSize; }

    // Appends every byte written so far to out.
    bool copyTo(kxIoDevice& out) {
        if (mFile == nullptr) {
            return out.writeBytes(mMemory.data(), mMemory.size()) == mMemory.size();
        }
        // C requires a flush or a reposition between writing to a FILE and reading from it; the
        // seek also goes back to the first row.
        if (std::fflush(mFile) != 0 || std::fseek(mFile, 0, SEEK_SET) != 0) {
            return false;
        }
        std::vector<char> block(1 << 20);
        size_t got;
        while ((got = std::fread(block.data(), 1, block.size(), mFile)) > 0) {
            if (out.writeBytes(block.data(), got) != got) return false;
        }
        // fread returns 0 both at the end and on an error, and ferror tells them apart.
        return std::ferror(mFile) == 0;
    }

private:
    bool flushMemory() {
        const bool ok = std::fwrite(mMemory.data(), 1, mMemory.size(), mFile) == mMemory.size();
        // Swapping with a temporary frees the memory, which clear() would keep as capacity.
        std::string().swap(mMemory);
        return ok;
    }

    std::string mMemory;    // rows while they are small
    FILE* mFile = nullptr;  // rows once spilled (the memory part included)
    uint64_t mSize = 0;     // bytes written
};

// The writer writes into rows, so rows has to be declared first: members are built in order and
// destroyed in reverse. The struct must not move while open, as callers hold the address of its
// writer.
struct kxPostgreDump::OpenTable {
    std::string name;  // quoted "schema"."table"
    TableBuffer rows;
    kxPostgreCopyStreamWriter writer{rows, kxPostgreCopyStreamWriter::Text};
};

kxPostgreDump::kxPostgreDump(const kxCancelInterfaceReadOnly* cancel) : mCancel(cancel) {}

// Defined here, where OpenTable is complete, as unique_ptr needs that to delete it.
kxPostgreDump::~kxPostgreDump() = default;

// A quote inside the name is doubled: a"b becomes "a""b". Quoted names also keep their upper and
// lower case.
std::string kxPostgreDump::QuoteIdentifier(const std::string& name) {
    std::string quoted = "\"";
    for (char c : name) {
        if (c == '"') quoted.push_back('"');
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

// Expects mMutex to be held, as do cancelled and write, since the public methods lock it and it is
// not recursive.
bool kxPostgreDump::fail(const std::string& message) {
    if (mError.empty()) mError = message;
    return false;
}

// Marks the dump as failed from outside; tables can then no longer be begun, and dumpFromMemoryEnd
// returns false.
void kxPostgreDump::abandon(const std::string& reason) {
    std::lock_guard<std::mutex> lock(mMutex);
    fail(reason);
}

std::string kxPostgreDump::getErrorText() const {
    std::lock_guard<std::mutex> lock(mMutex);
    return mError;
}

// fail returns false, so its negation reports true. A cancellation is stored as an error and
// therefore lasts, even if shouldCancel later returns false.
bool kxPostgreDump::cancelled(const char* attempt) {
    if (mCancel != nullptr && mCancel->shouldCancel()) {
        return !fail(std::string(attempt) + ": cancelled");
    }
    return false;
}

bool kxPostgreDump::write(const std::string& text) {
    if (mScript->writeBytes(text.data(), text.size()) != text.size() || !mScript->good()) {
        return fail("Fail to write the dump: " + mScript->getDeviceErrorMsg());
    }
    return true;
}

bool kxPostgreDump::dumpFromMemoryBegin(int compressorType, int level, kxIoDevice* device) {
    std::lock_guard<std::mutex> lock(mMutex);
    if (mStarted) {
        return fail("Fail to begin the dump: it was begun already");
    }
    if (device == nullptr || !device->good()) {
        return fail("Fail to begin the dump: no usable output device");
    }
    mDevice = device;
    // mScript is where the script text goes, the device itself or the compressor in front of it.
    // mDevice is kept so that the end can check the device behind the compressor.
    mScript = device;
    if (compressorType != 0) {
        mCompressor = kxIoDeviceCompressFactory::CreateCompressor(compressorType, level, kCompressorBuffer);
        if (!mCompressor) {
            return fail("Fail to begin the dump: unknown compression type " + std::to_string(compressorType));
        }
        if (!mCompressor->beginDelegation(device, kxIoDevice::Write)) {
            return fail("Fail to begin the dump: " + mCompressor->getDeviceErrorMsg());
        }
        mScript = mCompressor.get();
    }
    mStarted = true;
    // The script is a single transaction, so if it lacks the final COMMIT, nothing it did lasts.
    return write(
        "-- build database dump\n"
        "SET client_encoding = 'UTF8';\n"
        "SET standard_conforming_strings = on;\n"
        "BEGIN;\n");
}

// The returned writer belongs to the dump and is valid until dumpFromMemoryTableEnd is called with
// it. Null means failure, with the reason in getErrorText.
kxPostgreCopyStreamWriter* kxPostgreDump::dumpFromMemoryTableBegin(const std::string& schema,
                                                                   const std::string& table,
                                                                   const std::vector<ColumnDef>& columns,
                                                                   const std::string& parentSchema,
                                                                   const std::string& parentTable) {
    std::lock_guard<std::mutex> lock(mMutex);
    const std::string attempt = "Fail to begin table " + schema + "." + table;
    if (!mStarted || mEnded) {
        fail(attempt + ": the dump is not open");
        return nullptr;
    }
    if (!mError.empty() || cancelled(attempt.c_str())) {
        return nullptr;
    }
    const auto hasNul = [](const std::string& text) { return text.find('\0') != std::string::npos; };
    if (schema.empty() || table.empty() || hasNul(schema) || hasNul(table) || hasNul(parentSchema) ||
        hasNul(parentTable)) {
        fail(attempt + ": invalid name");
        return nullptr;
    }
    const std::string name = QuoteIdentifier(schema) + "." + QuoteIdentifier(table);
    if (mTables.count(name) != 0) {
        fail(attempt + ": the table is declared already");
        return nullptr;
    }
    std::vector<PgType> types;
    std::string parentName;
    if (!parentSchema.empty() || !parentTable.empty()) {
        parentName = QuoteIdentifier(parentSchema) + "." + QuoteIdentifier(parentTable);
        // The parent must have been declared earlier in this dump: its CREATE TABLE has to come
        // first in the script, and its column types are needed here.
        const auto parent = mTables.find(parentName);
        if (parent == mTables.end()) {
            fail(attempt + ": parent table " + parentSchema + "." + parentTable + " is not declared");
            return nullptr;
        }
        // PostgreSQL puts inherited columns first, and the COPY statement names no columns. With a
        // parent of int4 and text and a child that adds bool, each row holds int4, text, bool.
        types = parent->second;
    }
    std::string ddl;
    if (mSchemas.insert(schema).second) {
        ddl += "CREATE SCHEMA IF NOT EXISTS " + QuoteIdentifier(schema) + ";\n";
    }
    ddl += "CREATE TABLE " + name + " (";
    for (size_t i = 0; i < columns.size(); ++i) {
        const ColumnDef& column = columns[i];
        if (column.type < 0 || column.type >= PgTypeCount || column.name.empty() || hasNul(column.name)) {
            fail(attempt + ": invalid column " + std::to_string(i + 1));
            return nullptr;
        }
        ddl += (i > 0 ? ", " : "") + QuoteIdentifier(column.name) + " " + sPgTypeSqlName[column.type];
        types.push_back(column.type);
    }
    ddl += ")";
    if (!parentName.empty()) ddl += " INHERITS (" + parentName + ")";
    ddl += ";\n";

    auto open = std::make_unique<OpenTable>();
    open->name = name;
    if (!open->writer.declareColumns(types)) {
        fail(attempt + ": " + open->writer.getErrorText());
        return nullptr;
    }
    if (!write(ddl)) {
        return nullptr;
    }
    mTables.emplace(name, std::move(types));
    // Taken before open is moved into the map; the table itself stays at the same address on the
    // heap.
    kxPostgreCopyStreamWriter* writer = &open->writer;
    mOpenTables.emplace(writer, std::move(open));
    return writer;
}

bool kxPostgreDump::dumpFromMemoryTableAppendCopyText(kxPostgreCopyStreamWriter* writer, const char* data,
                                                      size_t size) {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mOpenTables.find(writer);
    if (found == mOpenTables.end()) {
        return fail("Fail to append rows: the writer is not an open table of this dump");
    }
    if (!mError.empty()) return false;
    // These bytes go past the writer and its column checks, so they must be whole lines of COPY
    // text and come between tuples. A cut last line would merge with the next row.
    if (size > 0 && data[size - 1] != '\n') {
        return fail("Fail to append rows to " + found->second->name + ": the last row has no line end");
    }
    TableBuffer& rows = found->second->rows;
    if (rows.writeBytes(data, size) != size || !rows.good()) {
        return fail("Fail to append rows to " + found->second->name + ": " + rows.getDeviceErrorMsg());
    }
    return true;
}

bool kxPostgreDump::dumpFromMemoryTableEnd(kxPostgreCopyStreamWriter* writer) {
    std::lock_guard<std::mutex> lock(mMutex);
    const auto found = mOpenTables.find(writer);
    if (found == mOpenTables.end()) {
        return fail("Fail to end a table: the writer is not an open table of this dump");
    }
    // Taken out of the map first, so the table and its writer are gone on return whatever the
    // outcome, and the caller must not use the pointer again.
    const std::unique_ptr<OpenTable> table = std::move(found->second);
    mOpenTables.erase(found);
    const std::string attempt = "Fail to end table " + table->name;
    if (!mError.empty() || cancelled(attempt.c_str())) {
        return false;
    }
    // writeFooter also ends a full row left open without endTuple, and fails if the last row is
    // short of fields.
    if (!table->writer.writeFooter() || !table->writer.good()) {
        const std::string why = !table->writer.getErrorText().empty() ? table->writer.getErrorText()
                                                                      : table->rows.getDeviceErrorMsg();
        return fail(attempt + ": " + why);
    }
    if (table->rows.size() == 0) {
        return true;
    }
    if (!write("COPY " + table->name + " FROM stdin;\n")) {
        return false;
    }
    if (!table->rows.copyTo(*mScript) || !mScript->good()) {
        return fail(attempt + ": " + mScript->getDeviceErrorMsg());
    }
    // A line of \. ends the inline data, and SQL statements follow again.
    return write("\\.\n");
}

bool kxPostgreDump::dumpFromMemoryEnd() {
    std::lock_guard<std::mutex> lock(mMutex);
    if (!mStarted || mEnded) {
        return fail("Fail to end the dump: it is not open");
    }
    // Set before the checks, so a second call or a new table is refused even after a failed end.
    mEnded = true;
    if (!mOpenTables.empty()) {
        fail("Fail to end the dump: " + std::to_string(mOpenTables.size()) + " tables are still open (" +
             mOpenTables.begin()->second->name + ", ...)");
    }
    if (!mError.empty()) {
        // The compressor is closed on failure too; its result is ignored, as mError already holds
        // the first cause.
        if (mCompressor) mCompressor->endDelegation();
        return false;
    }
    if (!write("COMMIT;\n")) {
        if (mCompressor) mCompressor->endDelegation();
        return false;
    }
    if (mCompressor && !mCompressor->endDelegation()) {
        return fail("Fail to end the dump: " + mCompressor->getDeviceErrorMsg());
    }
    // Checked last, once the compressor has finished with the device.
    if (!mDevice->good()) {
        return fail("Fail to end the dump: " + mDevice->getDeviceErrorMsg());
    }
    return true;
}

}  // namespace kx::pg
