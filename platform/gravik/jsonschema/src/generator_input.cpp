/*
 * Holds the JSON schema of the generator's input and answers from it: the raw text, the compiled
 * schema, validation of a document and the default of a member. One Compiled object, built at
 * first use, backs all of these. The constants in impl are copies of chosen defaults, taken from
 * that object while the program's static objects are initialised, so the schema text stays the
 * only place where a default is written.
 */
#include "gravik/jsonschema/generator_input.h"

#include "gravik/kxJson2Variant.h"
#include "gravik/kxJsonSchemaDefaults.h"

namespace jsonschema {
namespace generator_input {

namespace {

// Lengths of "modelaabblimit" and "xformtolerance/translation" are millimetres, angles degrees.
// An unspecified model limit box is the whole float range.
const char* const kSchemaText = R"json({
  "$schema": "http://json-schema.org/draft-04/schema#",
  "title": "generator_input",
  "type": "object",
  "required": ["system", "build"],
  "properties": {
    "system": {
      "type": "object",
      "required": ["workingfolder"],
      "properties": {
        "workingfolder": {"type": "string", "minLength": 1},
        "workercount": {"type": "integer", "default": 0},
        "maxrammb": {"type": "integer", "default": 0}
      }
    },
    "generatorcachefolder": {"type": "string", "default": ""},
    "connectorinfo": {"type": "string", "default": ""},
    "log": {"type": "object", "default": {}},
    "build": {
      "type": "object",
      "required": ["projectid"],
      "properties": {
        "projectid": {"type": "string", "minLength": 1},
        "geometrypoolid": {"type": "string", "default": ""},
        "buildparameters": {
          "type": "object",
          "default": {},
          "properties": {
            "buildcomment": {"type": "string", "default": ""},
            "lowdeftrlcount": {"type": "integer", "minimum": 0, "default": 0},
            "unit": {"type": "string"},
            "modelaabblimit": {
              "type": "object",
              "properties": {
                "xmin": {"type": "number", "default": -3.4028234663852886e38},
                "ymin": {"type": "number", "default": -3.4028234663852886e38},
                "zmin": {"type": "number", "default": -3.4028234663852886e38},
                "xmax": {"type": "number", "default": 3.4028234663852886e38},
                "ymax": {"type": "number", "default": 3.4028234663852886e38},
                "zmax": {"type": "number", "default": 3.4028234663852886e38}
              }
            },
            "strictmodelaabblimit": {"type": "boolean", "default": true},
            "modelframe": {
              "type": "object",
              "properties": {
                "up": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3,
                       "default": [0, 0, 1]},
                "front": {"type": "array", "items": {"type": "number"}, "minItems": 3, "maxItems": 3,
                          "default": [1, 0, 0]}
              },
              "required": ["up", "front"]
            },
            "rootstructuredocid": {"type": "string", "default": ""},
            "visiblercount": {"type": "integer", "minimum": 1, "default": 1024},
            "applicableconfigurations": {"type": ["array", "null"], "items": {"type": "string"}, "default": null},
            "limitpstoconfigurations": {"type": "boolean", "default": false},
            "tags": {"type": "array", "items": {"type": "string"}, "default": []},
            "extratags": {"type": "array", "items": {"type": "string"}, "default": []},
            "xformtolerance": {
              "type": "object",
              "properties": {
                "translation": {"type": ["number", "null"]},
                "rotation": {"type": ["number", "null"]}
              }
            }
          }
        }
      }
    }
  }
})json";

// Three forms of the same schema: the text that SchemaText returns, the compiled form that
// Validate runs, and a plain variant tree. The tree is needed because the defaults are read by
// walking the schema as data.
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

// The function-local static is built by whichever caller comes first, exactly once even with
// several threads. That matters here because the impl constants below already call it during
// static initialisation; kSchemaText is a constant pointer to a literal, so it is ready by then.
const Compiled& compiled() {
    static const Compiled sCompiled;
    return sCompiled;
}

// Copies a variant list into a vector, keeping order and duplicates: ["a", "b", "a"] gives three
// strings. A value that is not a list gives an empty vector instead of an error.
std::vector<std::string> stringsOf(const kx::kxVariant& value) {
    std::vector<std::string> strings;
    if (const auto* list = value.toList()) {
        for (const kx::kxVariant& item : *list) strings.push_back(item.toString());
    }
    return strings;
}

}  // namespace

const std::string& SchemaText() { return compiled().text; }

const kx::json::JsonSchema& Schema() { return compiled().schema; }

// The schema checks text, so the map is first written as compact JSON and that text is validated.
// A document that cannot be written, for example one holding invalid UTF-8, fails before the
// schema is consulted, with the reason from Convert in error. A "build" whose "projectid" is "" is
// written without trouble but fails the schema, which asks for at least one character.
bool Validate(const kx::kxVariant::kxVariantMapImpl& document, const kx::kxCancelInterfaceReadOnly* cancel,
              std::string& error) {
    std::string text;
    if (!kx::json::Json2Variant::Convert(document, text, false, &error)) {
        return false;
    }
    return Schema().validateJsonText(text.data(), text.size(), cancel, error);
}

// The path names nested properties separated by slashes, without the schema's own "properties"
// levels: "system/maxrammb" stands for properties, system, properties, maxrammb.
const kx::kxVariant& Default(const char* path) { return kx::json::FindSchemaDefault(compiled().tree, path); }

namespace impl {
// These constants are set by dynamic initialisation, whose order between translation units is not
// fixed, so static initialisers elsewhere must not read them; calling Default there has no such
// limit on the schema text.
const std::string _generatorcachefolder_Typed = Default("generatorcachefolder").toString();
const int64_t _system_maxrammb_Typed = Default("system/maxrammb").toInteger();
// The box object declares no default of its own, so its six limits are fetched one at a time. Each
// literal is the largest finite float written as a double, so narrowing it to float gives exactly
// that value and not infinity.
const double _build_buildparameters_modelaabblimit_xmin_Typed =
    Default("build/buildparameters/modelaabblimit/xmin").toReal();
const double _build_buildparameters_modelaabblimit_ymin_Typed =
    Default("build/buildparameters/modelaabblimit/ymin").toReal();
const double _build_buildparameters_modelaabblimit_zmin_Typed =
    Default("build/buildparameters/modelaabblimit/zmin").toReal();
const double _build_buildparameters_modelaabblimit_xmax_Typed =
    Default("build/buildparameters/modelaabblimit/xmax").toReal();
const double _build_buildparameters_modelaabblimit_ymax_Typed =
    Default("build/buildparameters/modelaabblimit/ymax").toReal();
const double _build_buildparameters_modelaabblimit_zmax_Typed =
    Default("build/buildparameters/modelaabblimit/zmax").toReal();
const bool _build_buildparameters_strictmodelaabblimit_Typed =
    Default("build/buildparameters/strictmodelaabblimit").toBool();
const int64_t _build_buildparameters_visiblercount_Typed =
    Default("build/buildparameters/visiblercount").toInteger();
// Kept as a variant because the default is null while a document may also give a list. stringsOf
// would turn both null and [] into the same empty vector and lose the difference.
const kx::kxVariant _build_buildparameters_applicableconfigurations_Variant =
    Default("build/buildparameters/applicableconfigurations");
const std::vector<std::string> _build_buildparameters_extratags_Typed =
    stringsOf(Default("build/buildparameters/extratags"));
}  // namespace impl

}  // namespace generator_input
}  // namespace jsonschema
