#pragma once
// One schema module: a JSON schema text compiled once, with its variant tree for the defaults it
// declares. Modules are function-local statics of their schema's source file; any number of threads
// may validate with one.

#include <string>

#include "base/kxCancelInterface.h"
#include "gravik/kxJsonSchema.h"
#include "kxSystem/kxVariant.h"

namespace kx {
namespace json {

class JsonSchemaModule {
public:
    // text: the schema (draft 4); it must compile (a programmer's promise of the module's source).
    explicit JsonSchemaModule(const char* text);
    JsonSchemaModule(const JsonSchemaModule&) = delete;
    JsonSchemaModule& operator=(const JsonSchemaModule&) = delete;

    const std::string& text() const { return mText; }
    const JsonSchema& schema() const { return mSchema; }

    // True when document meets the schema; error receives the validator's text otherwise.
    bool validate(const kxVariant::kxVariantMapImpl& document, const kxCancelInterfaceReadOnly* cancel,
                  std::string& error) const;
    // The "default" declared for a "/"-separated key path; the null variant when none.
    const kxVariant& defaultAt(const char* path) const;

private:
    std::string mText;
    JsonSchema mSchema;
    kxVariant mTree;  // the schema as a variant, for the defaults
};

}  // namespace json
}  // namespace kx
