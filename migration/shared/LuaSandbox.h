#pragma once
// The Lua state of one script run and the JSON bridge (src/LuaSandbox.cpp). It bounds what a script can
// do inside the virtual machine: the instruction budget (an error that pcall and xpcall pass on),
// the memory cap, the result's length, no finalizer (setmetatable refuses a metatable with __gc,
// the array mark cannot be reached) and print into a bounded text the caller takes after each call.
// The result's JSON text is bounded as it is written (escapes included) and lives within the memory
// cap beside the state until the call returns it.
// It cannot stop a C function that runs long (a backtracking pattern): the script process of
// MetadataDocScript.cpp bounds the wall clock from outside.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "gravik/kxJsonParse.h"
#include "gravik/kxJsonWriter.h"
#include "migration/shared/MetadataDocScript.h"

struct lua_State;

namespace tq::migration::shared {

class ResultText;

class LuaSandbox {
public:
    explicit LuaSandbox(const MetadataDocScriptLimits& limits);
    ~LuaSandbox();
    LuaSandbox(const LuaSandbox&) = delete;
    LuaSandbox& operator=(const LuaSandbox&) = delete;

    // Compiles and runs the chunk; it must return a function. False with `error`.
    bool load(const std::string& scriptText, std::string& error);
    // document (as kx::json::ParseJsonDocument reads it) -> fn(document, id, kind) -> `output` (JSON
    // text of one object, at most limits.resultCapBytes). False with `error`.
    bool call(const rapidjson::Value& document, const std::string& id, int kind, std::string& output,
              std::string& error);
    // What print wrote since the last take, lines ended by '\n'; at most limits.printCapBytes over the
    // whole run, then one line saying the rest was dropped.
    std::string takePrinted();

    // What the protected functions and the hooks reach through the state's extra space.
    struct Run {
        MetadataDocScriptLimits limits;
        size_t memoryUsed = 0;                    // bytes the state holds
        uint64_t instructionsUsed = 0;            // in the current call
        bool budgetExceeded = false;              // the count hook stopped the call
        bool memoryRefused = false;               // the allocator refused a block
        const rapidjson::Value* input = nullptr;  // document of the current call
        const std::string* id = nullptr;
        int kind = 0;
        const std::string* script = nullptr;           // chunk being loaded
        int scriptRef = -1;                            // registry reference of the script's function
        std::string output;                            // JSON text of the result
        std::unique_ptr<ResultText> text;              // device of the writer, appends to output
        std::unique_ptr<kx::json::JsonWriter> writer;  // writes into text
        // print's text, its capacity reserved (print never allocates while Lua may unwind it)
        std::string printed;
        size_t printLeft = 0;  // bytes print may still write in this run
    };

private:
    bool protectedRun(int (*body)(lua_State*), std::string& error);

    Run mRun;
    lua_State* mState = nullptr;
};

}  // namespace tq::migration::shared
