/*
 * Describes one conversion job as a JSON schema and gives access to its text, its compiled form,
 * validation and the declared defaults. Every function goes through one JsonSchemaModule, created
 * at the first call and kept until the program ends, so the text, the checks and the defaults
 * cannot drift apart.
 */
#include "gravik/jsonschema/psconverter_input_job.h"

#include "gravik/kxJsonSchemaModule.h"

namespace jsonschema {
namespace psconverter_input_job {

namespace {

// Nothing is required, so {} is a valid job. A "default" does not influence validation and adds
// nothing to the document; a reader has to ask for it through Default. Members not listed here are
// accepted, so a misspelt name passes unnoticed. "inputunit" may be "auto" but "outputunit" may
// not: {"outputunit": "auto"} is refused. For "sag" and "angle" each bound is tested alone against
// 0, so the schema accepts {"min": 2, "max": 1}; their order is for the reader of the job to
// consider.
const char* const kSchemaText = R"json({
  "$schema": "http://json-schema.org/draft-04/schema#",
  "title": "psconverter_input_job",
  "type": "object",
  "properties": {
    "uniqueid": {"type": "string", "default": ""},
    "file": {"type": "string", "default": ""},
    "convresult": {"type": "string", "default": ""},
    "logfile": {"type": "string", "default": ""},
    "overridecolor": {"type": ["string", "null"], "default": null},
    "copybeforeload": {"type": "boolean", "default": false},
    "copybeforeloadstartidx": {"type": "integer", "minimum": 0, "default": 0},
    "copybeforeloadbytecount": {"type": "integer", "minimum": 0, "default": 0},
    "fixinvalidxforms": {"type": "string", "default": "auto"},
    "inputunit": {"type": "string", "enum": ["mm", "cm", "dm", "m", "in", "ft", "auto"], "default": "auto"},
    "outputunit": {"type": "string", "enum": ["mm", "cm", "dm", "m", "in", "ft"], "default": "mm"},
    "geometrylevel": {
      "type": "array",
      "items": {"type": "string", "enum": ["nogeometry", "geometry", "root", "body", "assembly", "part",
                                          "component", "geometricset", "geometryparent"]},
      "default": ["geometry"]
    },
    "computeaabb": {"type": "boolean", "default": true},
    "extractfeatures": {"type": "boolean", "default": false},
    "extractannot": {"type": "boolean", "default": false},
    "experimentalextractannotcapture": {"type": "boolean", "default": false},
    "extracthiddenobjects": {"type": "boolean", "default": false},
    "extractmetadata": {"type": "boolean", "default": true},
    "extractlinkmetadata": {"type": "boolean", "default": false},
    "forceconversion": {"type": "boolean", "default": false},
    "geometrysettings": {
      "type": "object",
      "default": {},
      "properties": {
        "connexitythreshold": {"type": "number", "minimum": 0, "default": 0.01},
        "visibilityvoxelizationstep": {"type": "number", "minimum": 0, "default": 100.0},
        "dynamiclowdefvoxelizationstep": {"type": "number", "minimum": 0, "default": 50.0},
        "maxvoxelcount": {"type": "integer", "minimum": 0, "default": 1000000},
        "maxobjsize": {"type": "number", "minimum": 0, "default": 100000.0},
        "minobjsizeforstaticlowdef": {"type": "number", "minimum": 0, "default": 1000.0},
        "minobjsizefordynamiclowdef": {"type": "number", "minimum": 0, "default": 100.0},
        "allowstaticlowdef": {"type": "boolean", "default": true},
        "allowdynamiclowdef": {"type": "boolean", "default": true},
        "minheuristicfordynamiclowdef": {"type": "number", "default": 0.1},
        "minheuristictoprioritizedynamiclowdef": {"type": "number", "default": 0.5},
        "tesselation": {
          "type": "object",
          "default": {},
          "properties": {
            "sag": {
              "type": "object",
              "default": {},
              "properties": {
                "min": {"type": "number", "minimum": 0, "default": 0.1},
                "max": {"type": "number", "minimum": 0, "default": 1.0}
              }
            },
            "angle": {
              "type": "object",
              "default": {},
              "properties": {
                "min": {"type": "number", "minimum": 0, "default": 5.0},
                "max": {"type": "number", "minimum": 0, "default": 15.0}
              }
            }
          }
        },
        "normalformat": {"type": "string", "enum": ["float", "short", "byte", "octahedral"], "default": "float"},
        "backfaceculling": {"type": "string", "enum": ["none", "cw", "ccw", "auto"], "default": "auto"},
        "subgeometrylevel": {
          "type": "array",
          "items": {"type": "string", "enum": ["nogeometry", "geometry", "root", "body", "assembly", "part",
                                              "component", "geometricset", "geometryparent"]},
          "default": []
        }
      }
    }
  }
})json";

// Initialisation of the local static runs once even when several threads arrive together, and the
// others wait for it. Should the constructor throw, the static stays uninitialised and the next
// call tries again. The schema text is a literal that exists for the whole run, so the order of
// static initialisation does not matter to it.
const kx::json::JsonSchemaModule& module() {
    static const kx::json::JsonSchemaModule sModule(kSchemaText);
    return sModule;
}

}  // namespace

const std::string& SchemaText() { return module().text(); }

const kx::json::JsonSchema& Schema() { return module().schema(); }

// Checks a document held as a map; on false, error is the place for the reason. For example a
// "copybeforeloadstartidx" of -1 breaks its minimum of 0, and a "geometrylevel" given as the
// string "geometry" is refused because a list is expected.
bool Validate(const kx::kxVariant::kxVariantMapImpl& document, const kx::kxCancelInterfaceReadOnly* cancel,
              std::string& error) {
    return module().validate(document, cancel, error);
}

// Answers from the schema alone, never from a job, so the caller must first see whether the job
// sets the member itself. An explicit false or 0 in the job is a value, not an absence.
const kx::kxVariant& Default(const char* path) { return module().defaultAt(path); }

}  // namespace psconverter_input_job
}  // namespace jsonschema
