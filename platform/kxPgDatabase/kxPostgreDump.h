#pragma once

// Database dump of a build: tables declared and filled in memory, written as one SQL script that
// psql restores into an empty database (through a compressor such as brotli when asked):
//
//     SET client_encoding = 'UTF8'; SET standard_conforming_strings = on; BEGIN;
//     CREATE SCHEMA IF NOT EXISTS "S";                       once per schema, before its first table
//     CREATE TABLE "S"."T" ("c" integer, ...) [INHERITS ("P"."Q")];   at the table's begin
//     COPY "S"."T" FROM stdin;  <rows in COPY text format>  \.       at the table's end, if it has rows
//     COMMIT;                                                         at the end of the dump
//
// A dump that was not ended has no COMMIT: psql then restores nothing of it. Restoring:
//     brotli -d < data.pg | psql -v ON_ERROR_STOP=1 -q "<conninfo>"
//
// Tables: each table's rows are written through its own kxPostgreCopyStreamWriter (text format,
// columns declared: the parent's columns first for a child table, then its own). The rows are
// collected per table (in memory, spilling to a temporary file past 16 MiB) and reach the script
// in one piece at the table's end, so several threads may fill different tables at once. Each
// writer is used by one thread at a time. Identifiers are quoted; names may hold any character but
// NUL.
//
// Errors: every operation returns false or null on failure, and getErrorText() keeps the first
// failure's text. The cancel interface, when given, is asked at every table begin and end.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "base/kxIoDevice.h"
#include "kxCompress/kxIoDeviceDelegable.h"
#include "kxPgDatabase/kxPgTypes.h"
#include "kxPgDatabase/kxPostgreCopyStreamWriter.h"

namespace kx::pg {

class kxPostgreDump {
public:
    struct ColumnDef {
        std::string name;
        PgType type = PgInt32;
    };

    // cancel may be null; it must outlive the dump.
    explicit kxPostgreDump(const kxCancelInterfaceReadOnly* cancel = nullptr);
    kxPostgreDump(const kxPostgreDump&) = delete;
    kxPostgreDump& operator=(const kxPostgreDump&) = delete;
    // Releases the tables still open; an unended dump stays without its COMMIT.
    ~kxPostgreDump();

    // Starts the script on device (borrowed; it must outlive the dump), through a compressor of the
    // compression factory's type compressorType at level (0 for no compression).
    bool dumpFromMemoryBegin(int compressorType, int level, kxIoDevice* device);

    // Declares a table (parent names empty for a plain table) and returns the writer of its rows,
    // owned by the dump until dumpFromMemoryTableEnd; null on failure (the dump not started or
    // ended, a table of that name declared already, an unknown parent, an unknown column type).
    kxPostgreCopyStreamWriter* dumpFromMemoryTableBegin(const std::string& schema, const std::string& table,
                                                        const std::vector<ColumnDef>& columns,
                                                        const std::string& parentSchema,
                                                        const std::string& parentTable);
    // Appends rows already in COPY text format (whole lines with their line ends, as "COPY ... TO
    // STDOUT" gives them, in the table's declared column order) to the open table of writer. Not to
    // be mixed with tuples written through the writer itself.
    bool dumpFromMemoryTableAppendCopyText(kxPostgreCopyStreamWriter* writer, const char* data, size_t size);

    // Writes the table's rows into the script and releases the writer. False when the writer is
    // not one of this dump's open tables, its rows are in error or incomplete, or the script fails.
    bool dumpFromMemoryTableEnd(kxPostgreCopyStreamWriter* writer);

    // Ends the script (COMMIT) and the compressor. False when tables are still open, an earlier
    // failure happened, or the device fails.
    bool dumpFromMemoryEnd();

    // Marks the dump as failed with reason (unless it failed before): dumpFromMemoryEnd then
    // returns false and the script never gets its COMMIT. For a writer whose content is known to
    // be incomplete although every table it began may have ended.
    void abandon(const std::string& reason);

    std::string getErrorText() const;

    // "name" with embedded quotes doubled.
    static std::string QuoteIdentifier(const std::string& name);

private:
    class TableBuffer;
    struct OpenTable;

    bool fail(const std::string& message);
    bool cancelled(const char* attempt);
    // Writes text to the script; the caller holds mMutex.
    bool write(const std::string& text);

    const kxCancelInterfaceReadOnly* mCancel;            // asked at table begin and end, may be null
    mutable std::mutex mMutex;                           // guards everything below and the script device
    kxIoDevice* mDevice = nullptr;                       // borrowed destination
    std::unique_ptr<kxIoDeviceDelegable> mCompressor;    // between the script and mDevice, or null
    kxIoDevice* mScript = nullptr;                       // where the script goes (compressor or device)
    bool mStarted = false;                               // dumpFromMemoryBegin succeeded
    bool mEnded = false;                                 // dumpFromMemoryEnd was called
    std::string mError;                                  // first failure
    std::set<std::string> mSchemas;                      // schemas created so far
    std::map<std::string, std::vector<PgType>> mTables;  // quoted full name -> all column types
    std::map<const kxPostgreCopyStreamWriter*, std::unique_ptr<OpenTable>> mOpenTables;  // by writer
};

}  // namespace kx::pg
