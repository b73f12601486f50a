#pragma once
// The "psconverter_input_settings" document: the first row of a conversion job file, with the run
// settings under "system" and the log configuration under "log". The schema text
// (src/psconverter_input_settings.cpp) is the one place of the settings' defaults and bounds.
//
// "workercount" and "threadperworker" are at least 1 (the run divides by them); "maxrammb" is in
// megabytes, "maxtimeperworkersec" in seconds (0: no limit), "jobresultbuffersize" in bytes.
// Thread-safe: the schema is compiled once, on first use.

#include <string>

#include "base/kxCancelInterface.h"
#include "gravik/kxJsonSchema.h"
#include "kxSystem/kxVariant.h"

namespace jsonschema {
namespace psconverter_input_settings {

// JSON Schema (draft 4) text.
const std::string& SchemaText();
const kx::json::JsonSchema& Schema();

// True when document meets the schema; error receives the validator's text otherwise.
bool Validate(const kx::kxVariant::kxVariantMapImpl& document, const kx::kxCancelInterfaceReadOnly* cancel,
              std::string& error);

// The schema's default for a "/"-separated key path ("system/workercount"); the null variant when the
// schema gives none.
const kx::kxVariant& Default(const char* path);

}  // namespace psconverter_input_settings
}  // namespace jsonschema
