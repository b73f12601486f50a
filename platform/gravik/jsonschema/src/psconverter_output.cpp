/*
 * Describes what a conversion returns, a list of documents plus an "infos" object about the run,
 * and validates results against it. Unlike the schemas of the converter's input it declares no
 * defaults, so there is no lookup for them here. The text, the compiled schema and the validation
 * all come from one module created at first use.
 */
#include "gravik/jsonschema/psconverter_output.h"

#include "gravik/kxJsonSchemaModule.h"

namespace jsonschema {
namespace psconverter_output {

namespace {

// The entries under "definitions" are reached by "$ref" paths from the root of this same text, so
// renaming one means changing each reference to it. "docs" and "infos" must both be present, but
// "docs" may be an empty list. "geometrysettings" is required while its members are not, so {}
// satisfies it. "overridecolor" must be a string here, although a job may set it to null; a result
// without a colour has to leave the member out. In "aabb" both corners need exactly three numbers:
// a "max" of [1, 1] is refused.
const char* const kSchemaText = R"json({
  "$schema": "http://json-schema.org/draft-04/schema#",
  "title": "psconverter_output",
  "type": "object",
  "definitions": {
    "range": {
      "type": "object",
      "properties": {"min": {"type": "number"}, "max": {"type": "number"}}
    },
    "vector3": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3},
    "texts": {"type": "array", "items": {"type": "string"}}
  },
  "required": ["docs", "infos"],
  "properties": {
    "docs": {"type": "array", "items": {"type": "object"}},
    "errors": {"$ref": "#/definitions/texts"},
    "infos": {
      "type": "object",
      "required": ["uniqueid", "convresultdescriptor", "geometrysettings", "geometrylevel", "inputunit",
                   "outputunit", "ts", "convdate", "processingtimeins", "converterversion",
                   "builddataversion", "statistics"],
      "properties": {
        "uniqueid": {"type": "string"},
        "convresultdescriptor": {"type": "string"},
        "logfile": {"type": "string"},
        "overridecolor": {"type": "string"},
        "geometrysettings": {
          "type": "object",
          "properties": {
            "tesselation": {
              "type": "object",
              "properties": {"angle": {"$ref": "#/definitions/range"}, "sag": {"$ref": "#/definitions/range"}}
            },
            "maxobjsize": {"type": "number"},
            "normalformat": {"type": "string"},
            "backfaceculling": {"type": "string"},
            "subgeometrylevel": {"$ref": "#/definitions/texts"},
            "connexitythreshold": {"type": "number"},
            "visibilityvoxelizationstep": {"type": "number"},
            "dynamiclowdefvoxelizationstep": {"type": "number"},
            "maxvoxelcount": {"type": "integer"},
            "allowstaticlowdef": {"type": "boolean"},
            "allowdynamiclowdef": {"type": "boolean"},
            "minobjsizeforstaticlowdef": {"type": "number"},
            "minobjsizefordynamiclowdef": {"type": "number"},
            "minheuristicfordynamiclowdef": {"type": "number"},
            "minheuristictoprioritizedynamiclowdef": {"type": "number"}
          }
        },
        "geometrylevel": {"$ref": "#/definitions/texts"},
        "extractfeatures": {"type": "boolean"},
        "extractannot": {"type": "boolean"},
        "experimentalextractannotcapture": {"type": "boolean"},
        "extracthiddenobjects": {"type": "boolean"},
        "extractmetadata": {"type": "boolean"},
        "extractlinkmetadata": {"type": "boolean"},
        "copybeforeload": {"type": "boolean"},
        "copybeforeloadstartidx": {"type": "integer", "minimum": 0},
        "copybeforeloadbytecount": {"type": "integer", "minimum": 0},
        "fixinvalidxforms": {"type": "string", "enum": ["never", "auto", "always", "invalid"]},
        "inputunit": {"type": "string"},
        "outputunit": {"type": "string"},
        "workermaxramlimit": {"type": "integer", "minimum": 0},
        "workermaxtimelimit": {"type": "integer", "minimum": 0},
        "workermaxthreadlimit": {"type": "integer", "minimum": 0},
        "ts": {"type": "integer", "minimum": 0},
        "convdate": {"type": "string"},
        "processingtimeins": {"type": "number"},
        "converterversion": {"type": "string"},
        "builddataversion": {"type": "string"},
        "statistics": {"type": "object"},
        "errors": {"$ref": "#/definitions/texts"},
        "warnings": {"$ref": "#/definitions/texts"},
        "aabb": {
          "type": "object",
          "required": ["min", "max"],
          "properties": {"min": {"$ref": "#/definitions/vector3"}, "max": {"$ref": "#/definitions/vector3"}}
        }
      }
    }
  }
})json";

// Built once, at the first call, and shared by the accessors below; later calls only return the
// same object.
const kx::json::JsonSchemaModule& module() {
    static const kx::json::JsonSchemaModule sModule(kSchemaText);
    return sModule;
}

}  // namespace

const std::string& SchemaText() { return module().text(); }

const kx::json::JsonSchema& Schema() { return module().schema(); }

// Tests the shape of a result, not its sense: units are accepted as any string, and an "aabb"
// whose "min" exceeds its "max" still passes. A result of {"docs": [], "infos": {}} fails, because
// the required members of "infos" are absent.
bool Validate(const kx::kxVariant::kxVariantMapImpl& document, const kx::kxCancelInterfaceReadOnly* cancel,
              std::string& error) {
    return module().validate(document, cancel, error);
}

}  // namespace psconverter_output
}  // namespace jsonschema
