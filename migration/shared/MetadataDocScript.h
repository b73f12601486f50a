#pragma once
// The migration command's --script step: a Lua 5.4 chunk run over every document of a metadata
// document pack ("metadata.docs").
//
// The chunk (text only, no precompiled bytecode) returns one function, called once per document as
// fn(document, id, kind) and returning the new document: document is the JSON object as a table
// (JSON null is json.null, arrays carry the mark json.array gives; an unmarked table whose keys are
// exactly 1..n is written as an array too, any other as an object with string keys), id a string
// and kind the document type. The state is fresh for each run and holds only the base library
// without load, loadfile, dofile and require, and the string, table, math and utf8 libraries. Each
// call (and the chunk itself) has an instruction budget; the state's memory is capped.

#include <cstddef>
#include <cstdint>
#include <string>

namespace tq::migration::shared {

struct MetadataDocScriptLimits {
    uint64_t instructionBudget = 100000000;  // Lua VM instructions per call
    size_t memoryCapBytes = 512u << 20;      // the state's memory at any time
};

// Reads the pack at inputPath (format 4, header copied as it stands) and writes outputPath with
// every document's data replaced by the script's result (brotli level 9). False with `error` naming
// the document ("Fail to run the migration script on document <id>: <reason>") or the pack's
// failure; the input is only read. With `diagnostics`, each document before and after the call is
// logged at DEBUG under "migration".
bool RunMetadataDocScript(const std::string& scriptText, const std::string& inputPath,
                          const std::string& outputPath, const MetadataDocScriptLimits& limits,
                          bool diagnostics, std::string& error);

}  // namespace tq::migration::shared
