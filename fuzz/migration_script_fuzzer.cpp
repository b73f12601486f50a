// Drives the migration script's sandbox (tq::migration::shared::LuaSandbox) in the fuzzer's own
// process: the input up to its first NUL byte is the script, the rest the document (an empty
// object without a NUL). Budget, memory and result are capped small. When the document is a JSON
// object and the call succeeds, RapidJSON must read the result as one object within the cap (its
// text counted in the memory cap too); the same state then takes a second call, and what print wrote
// stays within its allowance.

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "gravik/kxJsonParse.h"
#include "migration/shared/LuaSandbox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    // An empty input has no bytes to search (memchr's pointer may then be null).
    const void* nul = size > 0 ? std::memchr(text, 0, size) : nullptr;
    const size_t scriptSize =
        nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text) : size;
    const std::string script(text, scriptSize);
    const std::string documentText =
        nul != nullptr ? std::string(text + scriptSize + 1, size - scriptSize - 1) : "{}";

    tq::migration::shared::MetadataDocScriptLimits limits;
    limits.instructionBudget = 100000;
    limits.memoryCapBytes = 16u << 20;
    limits.resultCapBytes = 1u << 20;
    limits.printCapBytes = 4096;
    tq::migration::shared::LuaSandbox sandbox(limits);
    std::string error, output;
    if (!sandbox.load(script, error)) return 0;
    rapidjson::Document document;
    if (!kx::json::ParseJsonDocument(document, documentText.data(), documentText.size(), &error) ||
        !document.IsObject()) {
        return 0;
    }
    size_t printed = 0;
    for (const char* id : {"doc-1", "doc-2"}) {
        const bool called = sandbox.call(document, id, 3, output, error);
        printed += sandbox.takePrinted().size();
        if (!called) continue;
        // The cap bounds the text as written, escapes and closing brackets included.
        if (output.size() > limits.resultCapBytes) std::abort();
        rapidjson::Document result;
        result.Parse(output.data(), output.size());
        if (result.HasParseError() || !result.IsObject()) std::abort();
    }
    if (printed > limits.printCapBytes + 128) std::abort();
    return 0;
}
