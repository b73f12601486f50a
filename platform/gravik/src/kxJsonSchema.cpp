#include "gravik/kxJsonSchema.h"

#include <rapidjson/error/en.h>
#include <rapidjson/schema.h>
#include <rapidjson/stringbuffer.h>

#include <mutex>
#include <vector>

#include "gravik/kxJsonParse.h"

namespace kx {
namespace json {

// The compiled schema keeps the state of its pattern matches in itself while a validation runs, so a
// compiled copy serves one validation at a time: each validation leases an idle copy, or compiles one
// more from the kept source document when every copy is busy.
struct JsonSchema::Impl {
    explicit Impl(const rapidjson::Document& doc) {
        source.CopyFrom(doc, source.GetAllocator());
        idle.emplace_back(new rapidjson::SchemaDocument(source));
    }
    std::unique_ptr<rapidjson::SchemaDocument> lease() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!idle.empty()) {
                std::unique_ptr<rapidjson::SchemaDocument> copy = std::move(idle.back());
                idle.pop_back();
                return copy;
            }
        }
        return std::unique_ptr<rapidjson::SchemaDocument>(new rapidjson::SchemaDocument(source));
    }
    void giveBack(std::unique_ptr<rapidjson::SchemaDocument> copy) {
        std::lock_guard<std::mutex> lock(mutex);
        idle.push_back(std::move(copy));
    }

    rapidjson::Document source;  // the schema as parsed; only read after construction
    std::mutex mutex;            // guards idle
    std::vector<std::unique_ptr<rapidjson::SchemaDocument>> idle;  // compiled copies no validation uses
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
    std::unique_ptr<rapidjson::SchemaDocument> schema = mSchema->lease();
    bool valid = false;
    {
        rapidjson::SchemaValidator validator(*schema);
        valid = document.Accept(validator);
        if (!valid) {
            rapidjson::StringBuffer schemaPath;
            rapidjson::StringBuffer docPath;
            validator.GetInvalidSchemaPointer().StringifyUriFragment(schemaPath);
            validator.GetInvalidDocumentPointer().StringifyUriFragment(docPath);
            errorText = std::string("Fail to validate keyword '") + validator.GetInvalidSchemaKeyword() +
                        "' at schema " + schemaPath.GetString() + " for document " + docPath.GetString();
        }
    }
    mSchema->giveBack(std::move(schema));
    return valid;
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
