/*
 * Keeps one schema text in two forms, a compiled one for validating and a variant tree for looking
 * up defaults.
 */
#include "gravik/kxJsonSchemaModule.h"

#include "gravik/kxJson2Variant.h"
#include "gravik/kxJsonSchemaDefaults.h"

namespace kx {
namespace json {

JsonSchemaModule::JsonSchemaModule(const char* text) : mText(text) {
    mSchema.load(mText);
    std::string error;
    Json2Variant::LoadFromString(mText, mTree, error);
}

bool JsonSchemaModule::validate(const kxVariant::kxVariantMapImpl& document,
                                const kxCancelInterfaceReadOnly* cancel, std::string& error) const {
    std::string json;
    // validateJsonText takes text, so the map is serialized first; a failed conversion reports
    // through the same error string.
    if (!Json2Variant::Convert(document, json, false, &error)) {
        return false;
    }
    return mSchema.validateJsonText(json.data(), json.size(), cancel, error);
}

const kxVariant& JsonSchemaModule::defaultAt(const char* path) const {
    // The reference may point into mTree, so it must not outlive this module.
    return FindSchemaDefault(mTree, path);
}

}  // namespace json
}  // namespace kx
