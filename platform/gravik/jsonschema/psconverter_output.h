#pragma once
// The "psconverter_output" document: the conversion information a conversion job ends with (its
// "convresult" file): "docs" (the generated documents), "infos" (the description of the conversion,
// whose compact JSON is the job's summary) and, when the document failed this schema, "errors".
// Thread-safe: the schema is compiled once, on first use.

#include <string>

#include "base/kxCancelInterface.h"
#include "gravik/kxJsonSchema.h"
#include "kxSystem/kxVariant.h"

namespace jsonschema {
namespace psconverter_output {

// JSON Schema (draft 4) text.
const std::string& SchemaText();
const kx::json::JsonSchema& Schema();

// True when document meets the schema; error receives the validator's text otherwise.
bool Validate(const kx::kxVariant::kxVariantMapImpl& document, const kx::kxCancelInterfaceReadOnly* cancel,
              std::string& error);

}  // namespace psconverter_output
}  // namespace jsonschema
