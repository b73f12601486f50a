#pragma once
// The "generator_input" document: the job file of a build. The schema text (src/generator_input.cpp)
// is the one place of the job keys' defaults: Default and the typed constants below take them from
// it.
//
// The schema checks structure and types; the build's parameter parser checks the values (unit
// names, tag lists, model frame, limits) and gives its own messages.
// Thread-safe: the schema is compiled once, on first use.

#include <cstdint>
#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "gravik/kxJsonSchema.h"
#include "kxSystem/kxVariant.h"

namespace jsonschema {
namespace generator_input {

// JSON Schema (draft 4) text.
const std::string& SchemaText();
const kx::json::JsonSchema& Schema();

// True when document meets the schema; error receives the validator's text otherwise.
bool Validate(const kx::kxVariant::kxVariantMapImpl& document, const kx::kxCancelInterfaceReadOnly* cancel,
              std::string& error);

// The schema's default for a "/"-separated key path ("system/maxrammb"); the null variant when the
// schema gives none.
const kx::kxVariant& Default(const char* path);

// Typed defaults of the keys whose defaults the parser uses.
namespace impl {
extern const std::string _generatorcachefolder_Typed;
extern const int64_t _system_maxrammb_Typed;
extern const double _build_buildparameters_modelaabblimit_xmin_Typed;
extern const double _build_buildparameters_modelaabblimit_ymin_Typed;
extern const double _build_buildparameters_modelaabblimit_zmin_Typed;
extern const double _build_buildparameters_modelaabblimit_xmax_Typed;
extern const double _build_buildparameters_modelaabblimit_ymax_Typed;
extern const double _build_buildparameters_modelaabblimit_zmax_Typed;
extern const bool _build_buildparameters_strictmodelaabblimit_Typed;
extern const int64_t _build_buildparameters_visiblercount_Typed;
extern const kx::kxVariant _build_buildparameters_applicableconfigurations_Variant;
extern const std::vector<std::string> _build_buildparameters_extratags_Typed;
}  // namespace impl

}  // namespace generator_input
}  // namespace jsonschema
