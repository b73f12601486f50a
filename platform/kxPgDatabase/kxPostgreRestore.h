#pragma once

// Restore of a dump script in kxPostgreDump's format (kxPostgreDump.h) into a database, without
// psql, and the dump of a live database back into that format.
//
// The script is outside data: the restorer accepts exactly the statements the dump writer writes,
// one per line, and rebuilds each one from its parsed parts before sending it:
//     "-- ..." comment and empty lines (outside COPY data)
//     SET client_encoding = 'UTF8';   SET standard_conforming_strings = on;   (before BEGIN)
//     BEGIN;                                                      once, before every other statement
//     CREATE SCHEMA IF NOT EXISTS "S";
//     CREATE TABLE "S"."T" ("c" <type>, ...) [INHERITS ("P"."Q")];   types of kxPgTypes.h only; the
//                                                                  parent declared before in the script
//     COPY "S"."T" FROM stdin;   rows   \.                        a table of the script
//     COMMIT;                                                     once, last
// Any other line is refused unsent, the transaction rolled back, and the restore fails naming the
// line; so does a script without its COMMIT. Rows go to the server's COPY parser as they are.

#include <cstdint>
#include <string>

#include "base/kxCancelInterface.h"
#include "base/kxIoDevice.h"
#include "kxPgDatabase/kxPgConnection.h"
#include "kxPgDatabase/kxPostgreDump.h"

namespace kx::pg {

// Where the statements of a checked script go.
class kxPostgreRestoreSink {
public:
    virtual ~kxPostgreRestoreSink() = default;
    virtual bool execute(const std::string& sql, std::string& error) = 0;
    virtual bool copyBegin(const std::string& sql, std::string& error) = 0;
    // One row with its line end.
    virtual bool copyRow(const char* data, size_t size, std::string& error) = 0;
    virtual bool copyEnd(std::string& error) = 0;
    // After a failure: the COPY in progress (if any) and the transaction (if begun) are dropped.
    virtual void abort() = 0;
};

// Reads the script from source through the decompressor of compressorType (0: plain; brotli for
// data.pg), inflating at most maxScriptBytes, checks every line and hands the statements to sink.
// False with `error` ("Fail to restore the dump: line N: ...") on a refused line, a missing COMMIT,
// a read, decompression or sink failure, or when cancel (may be null) is raised.
bool RestoreDumpScript(kxIoDevice& source, int compressorType, uint64_t maxScriptBytes,
                       kxPostgreRestoreSink& sink, const kxCancelInterfaceReadOnly* cancel,
                       std::string& error);

// The same into the database of connection, which should be empty.
bool RestoreDumpScript(kxIoDevice& source, int compressorType, uint64_t maxScriptBytes,
                       kxPgConnection& connection, const kxCancelInterfaceReadOnly* cancel,
                       std::string& error);

// Writes every table of the connection's database (outside the system schemas) into dump, which
// must have been begun: parents before their children, each table's rows by "COPY ... TO STDOUT".
// False with `error` for a column of a type outside kxPgTypes.h, a table inheriting from several
// parents, a server failure or a raised cancel. The caller ends the dump.
bool DumpDatabase(kxPgConnection& connection, kxPostgreDump& dump, const kxCancelInterfaceReadOnly* cancel,
                  std::string& error);

}  // namespace kx::pg
