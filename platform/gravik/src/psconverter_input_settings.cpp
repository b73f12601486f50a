/*
 * Checks conversion settings against an embedded JSON schema and looks up the defaults written in
 * it. The schema is loaded once, on first use, into a validator and a variant tree that the
 * functions here share.
 */
#include "gravik/jsonschema/psconverter_input_settings.h"

#include "gravik/kxJson2Variant.h"
#include "gravik/kxJsonSchemaDefaults.h"

namespace jsonschema {
namespace psconverter_input_settings {

namespace {

// No member is required and unknown ones are not refused, so an empty object fits. Validation does
// not fill in the defaults; they are fetched through Default().
const char* const kSchemaText = R"json({
  "$schema": "http://json-schema.org/draft-04/schema#",
  "title": "psconverter_input_settings",
  "type": "object",
  "properties": {
    "system": {
      "type": "object",
      "default": {},
      "properties": {
        "workercount": {"type": "integer", "minimum": 1, "maximum": 1024, "default": 1},
        "threadperworker": {"type": "integer", "minimum": 1, "maximum": 1024, "default": 1},
        "retryworkercount": {"type": "integer", "minimum": 0, "maximum": 1024, "default": 0},
        "maxrammb": {"type": "integer", "minimum": 1, "default": 4096},
        "maxtimeperworkersec": {"type": "integer", "minimum": 0, "default": 0},
        "jobresultbuffersize": {"type": "integer", "minimum": 0, "default": 67108864},
        "tempfolder": {"type": "string", "default": ""},
        "generatorcachefolder": {"type": "string", "default": ""},
        "geometrypoolid": {"type": "string", "default": ""}
      }
    },
    "log": {"type": "object", "default": {}}
  }
})json";

struct Compiled {
    Compiled() : text(kSchemaText) {
        schema.load(text);
        std::string error;
        kx::json::Json2Variant::LoadFromString(text, tree, error);
    }
    std::string text;
    kx::json::JsonSchema schema;
    kx::kxVariant tree;  // the schema as a variant, for the defaults
};

const Compiled& compiled() {
    // A function-local static is initialised once even when several threads arrive together, and
    // lives until program exit, so references to its text and schema stay valid for callers.
    static const Compiled sCompiled;
    return sCompiled;
}

}  // namespace

const std::string& SchemaText() { return compiled().text; }

const kx::json::JsonSchema& Schema() { return compiled().schema; }

bool Validate(const kx::kxVariant::kxVariantMapImpl& document, const kx::kxCancelInterfaceReadOnly* cancel,
              std::string& error) {
    std::string text;
    // The schema checker reads text, so the variant is written out first. A document that cannot
    // be written, such as one holding invalid UTF-8, is refused with the reason in error.
    if (!kx::json::Json2Variant::Convert(document, text, false, &error)) {
        return false;
    }
    return Schema().validateJsonText(text.data(), text.size(), cancel, error);
}

const kx::kxVariant& Default(const char* path) { return kx::json::FindSchemaDefault(compiled().tree, path); }

}  // namespace psconverter_input_settings
}  // namespace jsonschema
