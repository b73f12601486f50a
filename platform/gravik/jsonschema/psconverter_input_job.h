#pragma once
// The "psconverter_input_job" document: one job row of a conversion job file. The schema text below
// (src/psconverter_input_job.cpp) is the one place of the job keys' defaults: the reader, the
// completion of "geometrysettings" and the typed lookups all take them from Default.
//
// Lengths of "geometrysettings" are millimetres, angles degrees. "outputunit" refuses "auto".
// Thread-safe: the schema is compiled once, on first use.

#include <string>

#include "base/kxCancelInterface.h"
#include "gravik/kxJsonSchema.h"
#include "kxSystem/kxVariant.h"

namespace jsonschema {
namespace psconverter_input_job {

// JSON Schema (draft 4) text.
const std::string& SchemaText();
const kx::json::JsonSchema& Schema();

// True when document meets the schema; error receives the validator's text otherwise.
bool Validate(const kx::kxVariant::kxVariantMapImpl& document, const kx::kxCancelInterfaceReadOnly* cancel,
              std::string& error);

// The schema's default for a "/"-separated key path ("outputunit", "geometrysettings/tesselation/sag/min");
// the null variant when the schema gives none.
const kx::kxVariant& Default(const char* path);

}  // namespace psconverter_input_job
}  // namespace jsonschema
