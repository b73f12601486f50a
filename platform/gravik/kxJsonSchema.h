#pragma once
// A JSON schema (draft 4, RapidJSON's validator) loaded from its text, and validation of documents.
//
// A loaded schema is immutable: any number of threads may validate with it at the same time.

#include <rapidjson/document.h>

#include <memory>
#include <string>

#include "base/kxCancelInterface.h"

namespace kx {
namespace json {

class JsonSchema {
public:
    JsonSchema();
    ~JsonSchema();
    JsonSchema(const JsonSchema&) = delete;
    JsonSchema& operator=(const JsonSchema&) = delete;

    // Parses and compiles schemaText; false with errorText on a text that is not a JSON object.
    bool load(const std::string& schemaText, std::string* errorText = nullptr);
    bool isLoaded() const { return mSchema != nullptr; }
    // The schema's JSON text as loaded.
    const std::string& getText() const { return mText; }

    // True when document meets the schema. On false errorText receives the reason: the instance
    // path as a JSON pointer ("/" for the root), ": " and what is wrong there in words
    // ("/system: missing required member \"workingfolder\"", "/a/0: must be string, found
    // integer"). A cancel request seen before validation fails it with "Validation cancelled".
    bool validateJson(const rapidjson::Value& document, const kxCancelInterfaceReadOnly* cancel,
                      std::string& errorText) const;
    // Parses text first ("Not a json content: <reason> at <offset>").
    bool validateJsonText(const char* text, size_t size, const kxCancelInterfaceReadOnly* cancel,
                          std::string& errorText) const;

private:
    struct Impl;
    std::unique_ptr<Impl> mSchema;  // null until load succeeds
    std::string mText;              // text of the loaded schema
};

// Text of a RapidJSON parse error code.
const char* JsonParseErrorText(int code);

}  // namespace json
}  // namespace kx
