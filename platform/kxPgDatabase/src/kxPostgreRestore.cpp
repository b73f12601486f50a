/*
 * Restores a text dump into PostgreSQL after checking it line by line, and writes such a dump from
 * a live database. On restore, blocks from the device, decompressed on request, are cut into
 * lines; ScriptChecker matches them against the few statement forms it knows and hands rebuilt SQL
 * and COPY rows to a sink, which ConnectionSink turns into connection calls. The script must run
 * in order: settings, BEGIN, tables and data, COMMIT; a failure in the read loop ends with the
 * sink's abort(). DumpDatabase reads the catalog and streams each table into the dump object,
 * parents before children.
 */
#include "kxPgDatabase/kxPostgreRestore.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxPgDatabase/kxPgTypes.h"

namespace kx::pg {

namespace {

constexpr size_t kReadBlock = 1 << 20;
constexpr size_t kMaxLine = 512u << 20;  // a COPY row of a huge bytea value at most

// Parses the exact statement forms of the dump writer; each parse consumes the whole line.
class StatementParser {
public:
    // Only a view is kept, so the line must outlive the parser.
    explicit StatementParser(std::string_view line) : mText(line) {}

    // A mismatch leaves the position where it was, so a caller can try one form after another. The
    // position never passes the end of the text; a remainder that is too short gives a shorter
    // substr and simply compares unequal.
    bool literal(std::string_view expected) {
        if (mText.substr(mPos, expected.size()) != expected) return false;
        mPos += expected.size();
        return true;
    }
    // "name" with "" for a quote; no NUL, not empty.
    bool identifier(std::string& name) {
        // For the input "a""b" the loop takes a, sees a quote followed by a quote and stores one,
        // takes b, then stops at the lone quote with a"b. On failure the position may already have
        // moved, so the caller has to give up on the line.
        name.clear();
        if (!literal("\"")) return false;
        for (;;) {
            if (mPos >= mText.size()) return false;
            const char c = mText[mPos++];
            if (c == '\0') return false;
            if (c == '"') {
                if (mPos < mText.size() && mText[mPos] == '"') {
                    name.push_back('"');
                    ++mPos;
                    continue;
                }
                return !name.empty();
            }
            name.push_back(c);
        }
    }
    bool qualifiedName(std::string& quoted) {
        std::string schema, table;
        if (!identifier(schema) || !literal(".") || !identifier(table)) return false;
        // Quoting both parts anew gives one spelling per table, which lets the result serve both
        // as SQL text and as a key for comparing names.
        quoted = kxPostgreDump::QuoteIdentifier(schema) + "." + kxPostgreDump::QuoteIdentifier(table);
        return true;
    }
    // The index in sPgTypeSqlName is also the PgType value. What follows the name is not looked
    // at: "integerx" would match as "integer", and the caller's next literal() then fails on the
    // x.
    bool type(PgType& found) {
        // Longest names first: "integer[]" before "integer".
        int best = -1;
        size_t bestLength = 0;
        for (int t = 0; t < PgTypeCount; ++t) {
            const std::string_view name = sPgTypeSqlName[t];
            if (name.size() > bestLength && mText.substr(mPos, name.size()) == name) {
                best = t;
                bestLength = name.size();
            }
        }
        if (best < 0) return false;
        mPos += bestLength;
        found = static_cast<PgType>(best);
        return true;
    }
    bool atEnd() const { return mPos == mText.size(); }

private:
    std::string_view mText;
    size_t mPos = 0;
};

// The phase moves Preamble, Body, Committed, with Copy entered from Body and left back to Body for
// each COPY block. No step leads back to Preamble, so a second BEGIN is refused as an unknown
// statement.
enum class Phase { Preamble, Body, Copy, Committed };

// Checks the script as a state machine and forwards what passes. Lines are sent as they are
// accepted, not after the whole script was read, so a refusal can come when earlier statements
// have already run and the caller must then abort the sink.
class ScriptChecker {
public:
    ScriptChecker(kxPostgreRestoreSink& sink) : mSink(sink) {}

    // One line without its line end.
    bool line(std::string_view text, std::string& error) {
        // Counted before any check, so messages number the first line as 1.
        ++mLine;
        // Has to come before the other checks: inside COPY an empty line or one starting with --
        // is row data, not something to skip. Only the line \. ends the block.
        if (mPhase == Phase::Copy) {
            if (text == "\\.") {
                mPhase = Phase::Body;
                return sinkCall(mSink.copyEnd(error), error);
            }
            mRow.assign(text.data(), text.size());
            // The caller cut the line end off, but COPY text format needs it to separate rows.
            mRow.push_back('\n');
            return sinkCall(mSink.copyRow(mRow.data(), mRow.size(), error), error);
        }
        // Blank lines and comments are allowed in every phase outside COPY, even after COMMIT.
        // Line ends are a bare newline; with a carriage return before it, "BEGIN;" would no longer
        // compare equal and would be refused.
        if (text.empty() || text.substr(0, 2) == "--") return true;
        if (text.find('\0') != std::string_view::npos) return refuse("a NUL byte", error);
        if (mPhase == Phase::Committed) return refuse("a statement after COMMIT", error);
        if (mPhase == Phase::Preamble) {
            // Both SET lines are optional and may come in either order or repeatedly, but not
            // after BEGIN.
            if (text == "SET client_encoding = 'UTF8';" || text == "SET standard_conforming_strings = on;") {
                return sinkCall(mSink.execute(std::string(text), error), error);
            }
            if (text == "BEGIN;") {
                mPhase = Phase::Body;
                return sinkCall(mSink.execute("BEGIN;", error), error);
            }
            return refuse("a statement before BEGIN that is not one of the dump's SET lines", error);
        }
        if (text == "COMMIT;") {
            mPhase = Phase::Committed;
            return sinkCall(mSink.execute("COMMIT;", error), error);
        }
        StatementParser parser(text);
        std::string name;
        if (parser.literal("CREATE SCHEMA IF NOT EXISTS ")) {
            if (!parser.identifier(name) || !parser.literal(";") || !parser.atEnd()) {
                return refuse("a malformed CREATE SCHEMA", error);
            }
            // The statement is put together from the parsed name instead of passing the line on,
            // so the sink receives just the fixed words and a quoted identifier.
            return sinkCall(
                mSink.execute("CREATE SCHEMA IF NOT EXISTS " + kxPostgreDump::QuoteIdentifier(name) + ";",
                              error),
                error);
        }
        if (parser.literal("CREATE TABLE ")) return createTable(parser, error);
        if (parser.literal("COPY ")) {
            if (!parser.qualifiedName(name) || !parser.literal(" FROM stdin;") || !parser.atEnd()) {
                return refuse("a COPY that is not COPY ... FROM stdin", error);
            }
            // Data may only go into tables this same script has created, so rows cannot be added
            // to a table that was in the database before. The lookup works because both names went
            // through qualifiedName().
            if (mTables.count(name) == 0)
                return refuse("COPY into " + name + ", not a table of the dump", error);
            mPhase = Phase::Copy;
            return sinkCall(mSink.copyBegin("COPY " + name + " FROM STDIN", error), error);
        }
        return refuse("a statement the dump writer does not write", error);
    }

    // Catches a script that was cut short, also one that stops inside a COPY block, since only the
    // COMMIT line leads to the Committed phase.
    bool finish(std::string& error) {
        if (mPhase == Phase::Committed) return true;
        error = "Fail to restore the dump: it ends without COMMIT";
        return false;
    }
    size_t getLine() const { return mLine; }

private:
    // Expects the parser just behind "CREATE TABLE " and rebuilds the statement piece by piece
    // while it reads.
    bool createTable(StatementParser& parser, std::string& error) {
        std::string name;
        if (!parser.qualifiedName(name) || !parser.literal(" ("))
            return refuse("a malformed CREATE TABLE", error);
        if (mTables.count(name) != 0) return refuse("table " + name + " created twice", error);
        std::string sql = "CREATE TABLE " + name + " (";
        std::set<std::string> columns;
        bool first = true;
        // An empty list is accepted, as in CREATE TABLE "s"."c" () INHERITS ("s"."p"); for a child
        // without columns of its own. A comma before the closing bracket is not: after ", " an
        // identifier must follow.
        while (!parser.literal(")")) {
            std::string column;
            PgType columnType = PgInt32;
            if ((!first && !parser.literal(", ")) || !parser.identifier(column) || !parser.literal(" ") ||
                !parser.type(columnType)) {
                return refuse("a CREATE TABLE column that is not a name and a known type", error);
            }
            // Compares only the columns listed here; those that come from a parent are not known
            // to this set.
            if (!columns.insert(column).second) return refuse("column " + column + " declared twice", error);
            sql += (first ? "" : ", ") + kxPostgreDump::QuoteIdentifier(column) + " " +
                   sPgTypeSqlName[columnType];
            first = false;
        }
        sql += ")";
        if (parser.literal(" INHERITS (")) {
            std::string parent;
            if (!parser.qualifiedName(parent) || !parser.literal(")"))
                return refuse("a malformed INHERITS", error);
            // The name of the table itself is added to the set further down, so a table cannot
            // name itself as its parent.
            if (mTables.count(parent) == 0) return refuse("a parent table not created before", error);
            sql += " INHERITS (" + parent + ")";
        }
        if (!parser.literal(";") || !parser.atEnd()) return refuse("a malformed CREATE TABLE", error);
        mTables.insert(name);
        return sinkCall(mSink.execute(sql + ";", error), error);
    }

    // Used when the checker itself rejects a line; the sink has not seen that line.
    bool refuse(const std::string& what, std::string& error) {
        error =
            "Fail to restore the dump: line " + std::to_string(mLine) + ": " + what + " (refused, not sent)";
        return false;
    }
    // By the time this body runs, the sink call in the argument has finished and left its message
    // in error, which gets the line number put in front. On success error is left alone.
    bool sinkCall(bool ok, std::string& error) {
        if (!ok) error = "Fail to restore the dump: line " + std::to_string(mLine) + ": " + error;
        return ok;
    }

    kxPostgreRestoreSink& mSink;
    Phase mPhase = Phase::Preamble;
    size_t mLine = 0;               // lines read so far
    std::set<std::string> mTables;  // quoted names created by the script
    std::string mRow;               // current COPY row with its line end
};

// Tracks what is open on the connection, so that abort() undoes just that. The connection is
// borrowed and must outlive the sink.
class ConnectionSink : public kxPostgreRestoreSink {
public:
    explicit ConnectionSink(kxPgConnection& connection) : mConnection(connection) {}
    bool execute(const std::string& sql, std::string& error) override {
        // Set before the call, so a ROLLBACK is also sent when BEGIN reports a failure. For COMMIT
        // the flag is cleared first, and a later abort() sends no ROLLBACK.
        if (sql == "BEGIN;") mInTransaction = true;
        if (sql == "COMMIT;") mInTransaction = false;
        return check(mConnection.execute(sql), error);
    }
    bool copyBegin(const std::string& sql, std::string& error) override {
        // Holds the result of the call, so a COPY that did not start is not aborted later.
        mInCopy = mConnection.copyInBegin(sql);
        return check(mInCopy, error);
    }
    bool copyRow(const char* data, size_t size, std::string& error) override {
        return check(mConnection.copyInData(data, size), error);
    }
    bool copyEnd(std::string& error) override {
        // Cleared before the call: even if ending the COPY fails, abort() does not try to end it a
        // second time.
        mInCopy = false;
        return check(mConnection.copyInEnd(), error);
    }
    // The COPY has to be closed first, because the server takes no other statement while it waits
    // for COPY data. Both flags are reset, which makes a second call do nothing.
    void abort() override {
        if (mInCopy) mConnection.copyInAbort("restore refused");
        mInCopy = false;
        if (mInTransaction) mConnection.execute("ROLLBACK;");
        mInTransaction = false;
    }

private:
    bool check(bool ok, std::string& error) {
        if (!ok) error = mConnection.getErrorText();
        return ok;
    }
    kxPgConnection& mConnection;
    bool mInTransaction = false;  // BEGIN sent, no COMMIT yet
    bool mInCopy = false;         // a COPY FROM STDIN is open
};

}  // namespace

// Compressor type 0 means plain input read straight from source.
bool RestoreDumpScript(kxIoDevice& source, int compressorType, uint64_t maxScriptBytes,
                       kxPostgreRestoreSink& sink, const kxCancelInterfaceReadOnly* cancel,
                       std::string& error) {
    std::unique_ptr<kxIoDeviceDelegable> decompressor;
    kxIoDevice* input = &source;
    if (compressorType != 0) {
        decompressor = kxIoDeviceCompressFactory::CreateDeCompressor(compressorType, 0, maxScriptBytes);
        if (!decompressor || !decompressor->beginDelegation(&source, kxIoDevice::Read)) {
            error = "Fail to restore the dump: cannot decompress it (type " + std::to_string(compressorType) +
                    ")";
            // Returns without abort(), since nothing has been sent to the sink yet.
            return false;
        }
        input = decompressor.get();
    }
    ScriptChecker checker(sink);
    std::string pending;
    std::vector<char> block(kReadBlock);
    uint64_t total = 0;
    bool ok = true;
    for (;;) {
        // Checked once per block, so a cancel takes effect after the lines of the current block
        // are done.
        if (cancel != nullptr && cancel->shouldCancel()) {
            error = "Fail to restore the dump: cancelled";
            ok = false;
            break;
        }
        const size_t got = input->readBytes(block.data(), block.size());
        if (input->hasDeviceError()) {
            error = "Fail to restore the dump: " + input->getDeviceErrorMsg();
            ok = false;
            break;
        }
        total += got;
        // For compressed input the same limit was handed to the decompressor above. Here 0 means
        // no limit.
        if (compressorType == 0 && maxScriptBytes > 0 && total > maxScriptBytes) {
            error = "Fail to restore the dump: larger than " + std::to_string(maxScriptBytes) + " bytes";
            ok = false;
            break;
        }
        pending.append(block.data(), got);
        size_t start = 0;
        // The views point into pending, which must not change until this loop ends. With
        // "BEGIN;\nCOM" the first line is "BEGIN;", start becomes 7, and "COM" stays for the next
        // block.
        for (size_t end; ok && (end = pending.find('\n', start)) != std::string::npos; start = end + 1) {
            ok = checker.line(std::string_view(pending).substr(start, end - start), error);
        }
        // Erased once per block rather than per line, so the remainder is moved only once.
        pending.erase(0, start);
        if (!ok) break;
        // Only an unfinished line is left here, so this bounds the memory when no newline ever
        // comes. The checker has not counted that line yet, hence the + 1.
        if (pending.size() > kMaxLine) {
            error = "Fail to restore the dump: line " + std::to_string(checker.getLine() + 1) +
                    " is longer than " + std::to_string(kMaxLine) + " bytes";
            ok = false;
            break;
        }
        if (got == 0) {
            // The last line may lack its newline. finish() runs only after it, as it may be the
            // COMMIT.
            if (!pending.empty()) ok = checker.line(pending, error);
            if (ok) ok = checker.finish(error);
            break;
        }
    }
    if (!ok) sink.abort();
    return ok;
}

bool RestoreDumpScript(kxIoDevice& source, int compressorType, uint64_t maxScriptBytes,
                       kxPgConnection& connection, const kxCancelInterfaceReadOnly* cancel,
                       std::string& error) {
    ConnectionSink sink(connection);
    return RestoreDumpScript(source, compressorType, maxScriptBytes, sink, cancel, error);
}

bool DumpDatabase(kxPgConnection& connection, kxPostgreDump& dump, const kxCancelInterfaceReadOnly* cancel,
                  std::string& error) {
    std::vector<kxPgConnection::Row> tables;
    // In the LIKE pattern the backslash makes the underscore literal: "pg_toast" is left out while
    // "pgdata" is kept. The join yields one row per parent, so a table with two parents would
    // appear twice.
    if (!connection.query("SELECT c.oid::text, n.nspname, c.relname, "
                          "(SELECT count(*) FROM pg_inherits i WHERE i.inhrelid = c.oid)::text, "
                          "pn.nspname, pc.relname "
                          "FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                          "LEFT JOIN pg_inherits pi ON pi.inhrelid = c.oid "
                          "LEFT JOIN pg_class pc ON pc.oid = pi.inhparent "
                          "LEFT JOIN pg_namespace pn ON pn.oid = pc.relnamespace "
                          "WHERE c.relkind IN ('r', 'p') AND n.nspname <> 'information_schema' "
                          "AND n.nspname NOT LIKE 'pg\\_%' ORDER BY c.oid",
                          tables)) {
        error = connection.getErrorText();
        return false;
    }
    struct Table {
        std::string oid, schema, name, parentSchema, parentName;
        std::vector<std::string> columns;  // quoted, the parent's first
        std::vector<kxPostgreDump::ColumnDef> own;
        bool done = false;
    };
    std::vector<Table> list;
    for (const auto& row : tables) {
        // The dump form has room for a single parent. Stopping here also guarantees that each
        // table is in the list once.
        if (row[3].value_or("0") != "0" && row[3].value_or("0") != "1") {
            error = "Fail to dump table " + *row[1] + "." + *row[2] + ": it inherits from several tables";
            return false;
        }
        list.push_back({*row[0], *row[1], *row[2], row[4].value_or(""), row[5].value_or(""), {}, {}, false});
    }
    std::map<std::string, std::vector<std::string>> columnsOf;  // "schema"."table" -> quoted columns
    // Parents before children, whatever their creation order.
    for (size_t written = 0, pass = 0; written < list.size(); ++pass) {
        // Each pass writes at least one table unless all the rest are stuck, so list.size() passes
        // are enough. If grandchild, child and parent are listed in this order, passes 0, 1 and 2
        // write one each. Going beyond that means a parent never turns up.
        if (pass > list.size()) {
            error = "Fail to dump the database: a table's parent is outside the dumped schemas";
            return false;
        }
        for (Table& table : list) {
            if (table.done) continue;
            const std::string parentKey = table.parentName.empty()
                                              ? std::string()
                                              : kxPostgreDump::QuoteIdentifier(table.parentSchema) + "." +
                                                    kxPostgreDump::QuoteIdentifier(table.parentName);
            // A key appears in columnsOf only once its table has been written completely.
            if (!parentKey.empty() && columnsOf.count(parentKey) == 0) continue;
            if (cancel != nullptr && cancel->shouldCancel()) {
                error = "Fail to dump the database: cancelled";
                return false;
            }
            std::vector<kxPgConnection::Row> columns;
            if (!connection.query(
                    "SELECT attname, format_type(atttypid, atttypmod), attinhcount::text "
                    "FROM pg_attribute WHERE attrelid = $1::oid AND attnum > 0 AND NOT attisdropped "
                    "ORDER BY attnum",
                    {table.oid}, columns)) {
                error = connection.getErrorText();
                return false;
            }
            // Copied, not moved, because other children may need the same list. Parent columns go
            // first, which is the order the server gives a table created with INHERITS; COPY ...
            // FROM stdin without a column list relies on it.
            std::vector<std::string> quoted =
                parentKey.empty() ? std::vector<std::string>() : columnsOf[parentKey];
            std::vector<kxPostgreDump::ColumnDef> own;
            for (const auto& column : columns) {
                const std::string& typeName = *column[1];
                const auto* end = sPgTypeSqlName + PgTypeCount;
                // Compares the whole text that format_type returns, so a length or precision in
                // brackets is part of the name. Inherited columns are checked too.
                const auto* found =
                    std::find_if(sPgTypeSqlName, end, [&](const char* n) { return typeName == n; });
                if (found == end) {
                    error = "Fail to dump table " + table.schema + "." + table.name + ": column " +
                            *column[0] + " has the type " + typeName + ", which the dump cannot hold";
                    return false;
                }
                if (*column[2] != "0") continue;  // inherited: declared by the parent
                own.push_back({*column[0], static_cast<PgType>(found - sPgTypeSqlName)});
                quoted.push_back(kxPostgreDump::QuoteIdentifier(*column[0]));
            }
            // The list holds the parent's columns plus the own ones, and must account for every
            // column the catalog reports.
            if (quoted.size() != columns.size()) {
                error = "Fail to dump table " + table.schema + "." + table.name +
                        ": its columns do not follow its parent's";
                return false;
            }
            kxPostgreCopyStreamWriter* writer = dump.dumpFromMemoryTableBegin(
                table.schema, table.name, own, table.parentSchema, table.parentName);
            if (writer == nullptr) {
                error = dump.getErrorText();
                return false;
            }
            const std::string key = kxPostgreDump::QuoteIdentifier(table.schema) + "." +
                                    kxPostgreDump::QuoteIdentifier(table.name);
            std::string columnList;
            for (const std::string& name : quoted) columnList += (columnList.empty() ? "" : ", ") + name;
            // COPY of a table leaves out the rows of its children, so these are not written twice
            // when the children get their turn.
            const bool copied = connection.copyOut(
                "COPY " + key + (columnList.empty() ? "" : " (" + columnList + ")") + " TO STDOUT",
                [&](const char* data, size_t size) {
                    return dump.dumpFromMemoryTableAppendCopyText(writer, data, size);
                });
            // The end call stands first so that it also runs after a failed copy and the writer is
            // finished either way.
            if (!dump.dumpFromMemoryTableEnd(writer) || !copied) {
                error = !copied ? connection.getErrorText() : dump.getErrorText();
                if (dump.getErrorText().size() > 0 && !copied) error += " (" + dump.getErrorText() + ")";
                return false;
            }
            // Makes the table available as a parent, possibly still within this pass for tables
            // later in the list.
            columnsOf[key] = std::move(quoted);
            table.done = true;
            ++written;
        }
    }
    return true;
}

}  // namespace kx::pg
