#include "gravik/kxJsonSchema.h"

#include <rapidjson/error/en.h>
#include <rapidjson/schema.h>
#include <rapidjson/stringbuffer.h>

#include "gravik/kxJsonParse.h"

namespace kx {
namespace json {

struct JsonSchema::Impl {
    explicit Impl(const rapidjson::Document& doc) : schema(doc) {}
    rapidjson::SchemaDocument schema;
};

JsonSchema::JsonSchema() = default;
JsonSchema::~JsonSchema() = default;

const char* JsonParseErrorText(int code) {
    return rapidjson::GetParseError_En(static_cast<rapidjson::ParseErrorCode>(code));
}

bool JsonSchema::load(const std::string& schemaText, std::string* errorText) {
    rapidjson::Document doc;
    std::string error;
    const bool parsed = ParseJsonDocument(doc, schemaText.data(), schemaText.size(), &error);
    if (!parsed || !doc.IsObject()) {
        if (errorText != nullptr) {
            *errorText = !parsed ? "Fail to parse schema: " + error
                                 : std::string("Fail to parse schema: not an object");
        }
        return false;
    }
    mSchema.reset(new Impl(doc));
    mText = schemaText;
    return true;
}

bool JsonSchema::validateJson(const rapidjson::Value& document, const kxCancelInterfaceReadOnly* cancel,
                              std::string& errorText) const {
    if (!mSchema) {
        errorText = "Fail to validate: no schema loaded";
        return false;
    }
    if (cancel != nullptr && cancel->shouldCancel()) {
        errorText = "Validation cancelled";
        return false;
    }
    rapidjson::SchemaValidator validator(mSchema->schema);
    if (document.Accept(validator)) {
        return true;
    }
    rapidjson::StringBuffer schemaPath;
    rapidjson::StringBuffer docPath;
    validator.GetInvalidSchemaPointer().StringifyUriFragment(schemaPath);
    validator.GetInvalidDocumentPointer().StringifyUriFragment(docPath);
    errorText = std::string("Fail to validate keyword '") + validator.GetInvalidSchemaKeyword() +
                "' at schema " + schemaPath.GetString() + " for document " + docPath.GetString();
    return false;
}

bool JsonSchema::validateJsonText(const char* text, size_t size, const kxCancelInterfaceReadOnly* cancel,
                                  std::string& errorText) const {
    rapidjson::Document doc;
    std::string error;
    if (!ParseJsonDocument(doc, text, size, &error)) {
        errorText = "Not a json content: " + error;
        return false;
    }
    return validateJson(doc, cancel, errorText);
}

}  // namespace json
}  // namespace kx
