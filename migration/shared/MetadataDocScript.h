#pragma once
// The migration command's --script step: a Lua 5.4 chunk run over every document of a metadata
// document pack ("metadata.docs").
//
// The chunk (text only, no precompiled bytecode) returns one function, called once per document as
// fn(document, id, kind) and returning the new document: document is the JSON object as a table
// (JSON null is json.null, arrays carry the mark json.array gives, json.isarray tells it; an
// unmarked table whose keys are exactly 1..n is written as an array too, any other as an object with
// string keys), id a string and kind the document type. The state is fresh for each run and holds
// only the base library without load, loadfile, dofile and require, and the string, table, math and
// utf8 libraries. print writes into the log (INFO, "script print <id>: ..."), at most printCapBytes
// of the log over the run, the prefixes included (a long id is cut in them); setmetatable refuses a metatable
// with __gc (finalizers run where nothing can stop them), and the array mark's metatable is protected.
//
// Bounds, none of which a script can catch or suspend: each call (and the chunk itself) has an
// instruction budget, which pcall and xpcall pass on, and a wall clock; the state's memory and each
// result's JSON text are capped. The script runs in a forked copy of the process (the script
// process), which the caller kills once a call passes its wall clock, or once cancel is raised (seen
// within 100 ms): a C function that runs long (a backtracking pattern) ends there too.

#include <cstddef>
#include <cstdint>
#include <string>

#include "base/kxCancelInterface.h"

namespace tq::migration::shared {

struct MetadataDocScriptLimits {
    uint64_t instructionBudget = 100000000;  // Lua VM instructions per call
    size_t memoryCapBytes = 512u << 20;      // the state's memory at any time
    size_t resultCapBytes = 64u << 20;       // JSON text of one result
    uint32_t callMilliseconds = 10000;       // wall clock of one call, C functions included
    size_t printCapBytes = 1u << 20;         // of the log that print may fill over the run
};

// Reads the pack at inputPath (format 4, header copied as it stands) and writes outputPath with
// every document's data replaced by the script's result (brotli level 9). False with `error` naming
// the document ("Fail to run the migration script on document <id>: <reason>"), the chunk ("Fail
// to load the migration script: <reason>"), the pack's failure, or "cancelled"; the input is only
// read, the output is left for the caller to remove after a failure. With `diagnostics`, each
// document before and after the call is logged at DEBUG under "migration". cancel may be null.
bool RunMetadataDocScript(const std::string& scriptText, const std::string& inputPath,
                          const std::string& outputPath, const MetadataDocScriptLimits& limits,
                          bool diagnostics, std::string& error,
                          const kx::kxCancelInterfaceReadOnly* cancel = nullptr);

}  // namespace tq::migration::shared
