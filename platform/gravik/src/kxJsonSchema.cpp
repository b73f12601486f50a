#include "gravik/kxJsonSchema.h"

#include <rapidjson/error/en.h>
#include <rapidjson/schema.h>
#include <rapidjson/stringbuffer.h>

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
    doc.Parse(schemaText.c_str(), schemaText.size());
    if (doc.HasParseError() || !doc.IsObject()) {
        if (errorText != nullptr) {
            *errorText = doc.HasParseError()
                             ? std::string("Fail to parse schema: ") + JsonParseErrorText(doc.GetParseError())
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
    doc.Parse(text, size);
    if (doc.HasParseError()) {
        errorText = std::string("Not a json content: ") + JsonParseErrorText(doc.GetParseError()) + " at " +
                    std::to_string(doc.GetErrorOffset());
        return false;
    }
    return validateJson(doc, cancel, errorText);
}

}  // namespace json
}  // namespace kx
