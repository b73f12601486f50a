/*
 * Holds the texts of the API's JSON schemas and compiles each on demand. Every module made by the
 * macro owns one SchemaSlot; its Load fills the slot, and Get and GetAsString hand out references
 * into it. Load has to come before them, because an unloaded slot still has an empty schema and
 * text.
 */
#include "cli/docindex/DocIndexerSchemas.h"

#include <atomic>
#include <mutex>

#include "kxSystem/kxLogObject.h"

namespace oapi_schema_mutualized {

namespace {

// State of one module. The once_flag and the atomic make it impossible to copy or move, so it is
// built in place and stays there.
struct SchemaSlot {
    const char* text;
    std::once_flag once;
    kx::json::JsonSchema schema;
    std::string asString;
    // Counts calls of Load, not compilations: three calls give 3 although the schema was compiled
    // once.
    std::atomic<int> loads{0};

    void load() {
        // Threads that arrive during the first load wait here until it is done, so the schema is
        // complete when load returns to them.
        std::call_once(once, [this] {
            std::string error;
            // A failure is logged and not reported to the caller. The once_flag is used up all the
            // same, so a later Load does not try again.
            if (!schema.load(text, &error)) {
                KX_LOG_CRITICAL(nullptr) << "Fail to load api schema " << error;
            }
            asString = text;
        });
        loads.fetch_add(1);
    }
};

// No member is required, so {} passes; members that are present must have the right type.
// {"size":10} passes and {"size":-1} does not.
const char* const kSearchRequest = R"({
"type":"object",
"properties":{
 "size":{"type":"integer","minimum":0},
 "from":{"type":"integer","minimum":0},
 "query":{"type":"object","properties":{
  "bool":{"type":"object","properties":{
   "should":{"type":"array","items":{"type":"object","properties":{
    "bool":{"type":"object","properties":{
     "must":{"type":"array","items":{"type":"object","properties":{
      "range":{"type":"object","properties":{"ts":{"type":"object","properties":{"gt":{"type":"integer"}}}}},
      "ids":{"type":"object","properties":{"values":{"type":"array","items":{"type":"string"}}}}}}},
     "filter":{"type":"object","properties":{"term":{"type":"object","properties":{"type":{"type":"string"}}}}}}}}}}}}}}}})";

const char* const kVersionAnswer = R"({
"type":"object",
"required":["comment","type","version"],
"properties":{
 "comment":{"type":"string"},
 "type":{"type":"string"},
 "version":{"type":"object","required":["backend","clientfeature","number"],"properties":{
  "backend":{"type":"string"},"clientfeature":{"type":"string"},"number":{"type":"string"}}}}})";

// A hit needs its "_id", while "_source" may be left out.
const char* const kSearchAnswer = R"({
"type":"object",
"required":["hits"],
"properties":{
 "hits":{"type":"object","required":["hits","total"],"properties":{
  "hits":{"type":"array","items":{"type":"object","required":["_id"],"properties":{
   "_id":{"type":"string"},"_source":{"type":"object"}}}},
  "total":{"type":"object","required":["relation","value"],"properties":{
   "relation":{"type":"string"},"value":{"type":"integer","minimum":0}}}}}}})";

// Accepts an object with whatever members; an array or a plain value fails.
const char* const kDocument = R"({"type":"object"})";

const char* const kErrorAnswer = R"({
"type":"object",
"required":["error"],
"properties":{"error":{"type":"object","required":["code","type","message"],"properties":{
 "code":{"type":"integer"},"type":{"type":"string"},"message":{"type":"string"}}}}})";

}  // namespace

// The slot is a local static, made on first use, so it does not depend on the order in which other
// statics are built.
#define KX_DOCINDEXER_SCHEMA_MODULE_IMPL(ModuleName, Text)               \
    namespace ModuleName {                                               \
    static SchemaSlot& slot() {                                          \
        static SchemaSlot sSlot{Text, {}, {}, {}, {0}};                  \
        return sSlot;                                                    \
    }                                                                    \
    void Schema::Load() { slot().load(); }                               \
    const kx::json::JsonSchema& Schema::Get() { return slot().schema; }  \
    const std::string& Schema::GetAsString() { return slot().asString; } \
    int Schema::GetLoadCount() { return slot().loads.load(); }           \
    }

KX_DOCINDEXER_SCHEMA_MODULE_IMPL(mutualized_287c6ebcf0927ce055805dd425d48ebd, kSearchRequest)
KX_DOCINDEXER_SCHEMA_MODULE_IMPL(mutualized_6ecd66fb19162d5fcf9eb87095d74c6f, kVersionAnswer)
KX_DOCINDEXER_SCHEMA_MODULE_IMPL(mutualized_758bdf297423d4eda9f7f708f1055459, kSearchAnswer)
KX_DOCINDEXER_SCHEMA_MODULE_IMPL(mutualized_c92e7139a468e203e73fc0caa91de0ae, kDocument)
KX_DOCINDEXER_SCHEMA_MODULE_IMPL(mutualized_e4a2177544c27bcc4a2338b4c008c763, kErrorAnswer)

}  // namespace oapi_schema_mutualized
