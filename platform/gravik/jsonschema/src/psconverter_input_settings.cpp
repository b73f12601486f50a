/*
 * Holds the schema of the converter's settings, which cover the worker processes' limits and
 * folders as well as logging, and serves its text, validation and defaults from a single module
 * created at first use.
 */
#include "gravik/jsonschema/psconverter_input_settings.h"

#include "gravik/kxJsonSchemaModule.h"

namespace jsonschema {
namespace psconverter_input_settings {

namespace {

// The lower bounds differ on purpose of meaning: "workercount" must be at least 1, while
// "retryworkercount" may be 0. "maxrammb" starts at 1, so the 0 that generator_input uses as its
// default is refused here. The default of "jobresultbuffersize" is 64 * 1024 * 1024 = 67108864.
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

const kx::json::JsonSchemaModule& module() {
    static const kx::json::JsonSchemaModule sModule(kSchemaText);
    return sModule;
}

}  // namespace

const std::string& SchemaText() { return module().text(); }

const kx::json::JsonSchema& Schema() { return module().schema(); }

bool Validate(const kx::kxVariant::kxVariantMapImpl& document, const kx::kxCancelInterfaceReadOnly* cancel,
              std::string& error) {
    return module().validate(document, cancel, error);
}

const kx::kxVariant& Default(const char* path) { return module().defaultAt(path); }

}  // namespace psconverter_input_settings
}  // namespace jsonschema
