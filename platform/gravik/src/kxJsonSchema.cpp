/*
 * Validates JSON against a loaded schema and words a failure as a one-line message. A successful
 * load has to come first, since it builds the Impl that validations draw on. validateJsonText
 * parses its input and hands it to validateJson, which leases a compiled schema, runs the document
 * through a validator and gives the copy back. For a failure, describeFailure combines the broken
 * keyword with the rule from the kept source document and the offending instance.
 */
#include "gravik/kxJsonSchema.h"

#include <rapidjson/error/en.h>
#include <rapidjson/schema.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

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
        // Copied with source's own allocator, because the document load passes in is destroyed
        // when load returns.
        source.CopyFrom(doc, source.GetAllocator());
        // With one copy compiled up front, validations that never overlap keep reusing it.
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
        // Compiled after the lock is released, so other threads can lease and return copies
        // meanwhile. This relies on source being only read.
        return std::unique_ptr<rapidjson::SchemaDocument>(new rapidjson::SchemaDocument(source));
    }
    // Nothing trims the pool: it ends up holding as many copies as were ever leased at the same
    // time.
    void giveBack(std::unique_ptr<rapidjson::SchemaDocument> copy) {
        std::lock_guard<std::mutex> lock(mutex);
        idle.push_back(std::move(copy));
    }

    rapidjson::Document source;  // the schema as parsed; only read after construction
    std::mutex mutex;            // guards idle
    std::vector<std::unique_ptr<rapidjson::SchemaDocument>> idle;  // compiled copies no validation uses
};

namespace {

// Strings come out quoted and escaped, which the messages use to show member names and values
// exactly.
std::string jsonText(const rapidjson::Value& value) {
    rapidjson::StringBuffer buffer;
    rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
    value.Accept(writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

const char* typeName(const rapidjson::Value& value) {
    if (value.IsNull()) return "null";
    if (value.IsBool()) return "boolean";
    // Must precede the IsNumber test, which is true for integers too: 3 is an "integer", 3.5 a
    // "number".
    if (value.IsInt64() || value.IsUint64()) return "integer";
    if (value.IsNumber()) return "number";
    if (value.IsString()) return "string";
    if (value.IsArray()) return "array";
    return "object";
}

// "a", "a or b", "a, b or c" from a text or a list of texts.
std::string alternatives(const rapidjson::Value& value, bool quoted) {
    std::vector<std::string> items;
    // Without quoted, strings lose their quotes, which suits type names. With it, the string "1"
    // and the number 1 stay distinguishable in an enum list.
    auto add = [&](const rapidjson::Value& item) {
        items.push_back(item.IsString() && !quoted ? std::string(item.GetString(), item.GetStringLength())
                                                   : jsonText(item));
    };
    if (value.IsArray()) {
        for (const rapidjson::Value& item : value.GetArray()) add(item);
    } else {
        add(value);
    }
    std::string text;
    for (size_t i = 0; i < items.size(); ++i) {
        // For three items, i = 1 adds ", " and i = 2, the last, adds " or ", giving "a, b or c".
        if (i > 0) text += i + 1 == items.size() ? " or " : ", ";
        text += items[i];
    }
    return text;
}

// What broke, in the words of the instance: the schema node that failed and the instance it judged.
std::string describeFailure(const std::string& keyword, const rapidjson::Value* rule,
                            const rapidjson::Value* schema, const rapidjson::Value* instance) {
    // These messages quote the rule or inspect the instance, so both must have been found;
    // otherwise the keyword-only texts further down apply.
    if (rule != nullptr && instance != nullptr) {
        if (keyword == "required" && rule->IsArray() && instance->IsObject()) {
            std::vector<std::string> missing;
            // The keyword does not tell which members are absent, so each required name is looked
            // up in the instance again.
            for (const rapidjson::Value& name : rule->GetArray()) {
                if (name.IsString() && !instance->HasMember(name)) missing.push_back(jsonText(name));
            }
            if (!missing.empty()) {
                std::string text =
                    missing.size() == 1 ? "missing required member " : "missing required members ";
                for (size_t i = 0; i < missing.size(); ++i) text += (i > 0 ? ", " : "") + missing[i];
                return text;
            }
        }
        if (keyword == "type") {
            // A rule of ["string", "null"] and the instance 5 give "must be string or null, found
            // integer".
            return "must be " + alternatives(*rule, false) + ", found " + typeName(*instance);
        }
        if (keyword == "enum") return "must be one of " + alternatives(*rule, true);
        if (keyword == "pattern") return "must match the pattern " + alternatives(*rule, false);
        if (keyword == "minLength") return "must be at least " + jsonText(*rule) + " characters long";
        if (keyword == "maxLength") return "must be at most " + jsonText(*rule) + " characters long";
        if (keyword == "minItems") return "must hold at least " + jsonText(*rule) + " items";
        if (keyword == "maxItems") return "must hold at most " + jsonText(*rule) + " items";
        if (keyword == "minProperties") return "must hold at least " + jsonText(*rule) + " members";
        if (keyword == "maxProperties") return "must hold at most " + jsonText(*rule) + " members";
        if (keyword == "multipleOf") return "must be a multiple of " + jsonText(*rule);
        if (keyword == "minimum" || keyword == "maximum") {
            // The default-constructed iterator only fills the null-schema case; strict tests
            // schema first and so never reads through it.
            const rapidjson::Value::ConstMemberIterator exclusive =
                schema == nullptr
                    ? rapidjson::Value::ConstMemberIterator()
                    : schema->FindMember(keyword == "minimum" ? "exclusiveMinimum" : "exclusiveMaximum");
            // Only a boolean true beside the bound makes it strict: minimum 0 with
            // exclusiveMinimum true and the instance 0 gives "must be greater than 0, found 0".
            const bool strict = schema != nullptr && exclusive != schema->MemberEnd() &&
                                exclusive->value.IsBool() && exclusive->value.GetBool();
            const char* bound = keyword == "minimum" ? (strict ? "greater than " : "at least ")
                                                     : (strict ? "less than " : "at most ");
            return std::string("must be ") + bound + jsonText(*rule) + ", found " + jsonText(*instance);
        }
    }
    // From here on the keyword alone decides the text, which also covers a rule or instance that
    // could not be located.
    if (keyword == "uniqueItems") return "repeats an earlier item";
    if (keyword == "additionalItems") return "holds more items than allowed";
    if (keyword == "additionalProperties") return "holds a member that is not allowed";
    if (keyword == "anyOf" || keyword == "allOf") return "matches none of the allowed forms";
    if (keyword == "oneOf") return "must match exactly one of the allowed forms";
    if (keyword == "not") return "matches a form that is not allowed";
    if (keyword == "dependencies") return "lacks a member that another member requires";
    return "fails the schema rule \"" + keyword + "\"";
}

}  // namespace

JsonSchema::JsonSchema() = default;
JsonSchema::~JsonSchema() = default;

// The code is cast unchecked, so it should be a rapidjson parse error code.
const char* JsonParseErrorText(int code) {
    return rapidjson::GetParseError_En(static_cast<rapidjson::ParseErrorCode>(code));
}

bool JsonSchema::load(const std::string& schemaText, std::string* errorText) {
    rapidjson::Document doc;
    std::string error;
    const bool parsed = ParseJsonDocument(doc, schemaText.data(), schemaText.size(), &error);
    // Failing here leaves mSchema and mText alone, so a schema loaded earlier stays in force.
    if (!parsed || !doc.IsObject()) {
        if (errorText != nullptr) {
            *errorText = !parsed ? "Fail to parse schema: " + error
                                 : std::string("Fail to parse schema: not an object");
        }
        return false;
    }
    // Destroys the previous Impl with its mutex and idle copies, so load must not run while
    // another thread validates on this object.
    mSchema.reset(new Impl(doc));
    mText = schemaText;
    return true;
}

// errorText is written on failure only; after success it keeps whatever the caller had in it.
bool JsonSchema::validateJson(const rapidjson::Value& document, const kxCancelInterfaceReadOnly* cancel,
                              std::string& errorText) const {
    if (!mSchema) {
        errorText = "Fail to validate: no schema loaded";
        return false;
    }
    // Asked once, before the work starts; a validation under way runs to its end.
    if (cancel != nullptr && cancel->shouldCancel()) {
        errorText = "Validation cancelled";
        return false;
    }
    std::unique_ptr<rapidjson::SchemaDocument> schema = mSchema->lease();
    bool valid = false;
    {
        // The inner block ends the validator, which refers to the leased copy, before giveBack
        // makes that copy available to other threads. If an exception leaves early, the unique_ptr
        // destroys the copy and a later lease compiles another.
        rapidjson::SchemaValidator validator(*schema);
        valid = document.Accept(validator);
        if (!valid) {
            // "<instance path>: <what is wrong>", the path as a JSON pointer ("/" for the root).
            const rapidjson::Pointer& schemaPointer = validator.GetInvalidSchemaPointer();
            const rapidjson::Pointer& documentPointer = validator.GetInvalidDocumentPointer();
            const std::string keyword = validator.GetInvalidSchemaKeyword();
            // The pointer is resolved in source, the tree the compiled copies are built from. If
            // nothing is found, rule stays null and describeFailure falls back on the keyword.
            const rapidjson::Value* schemaNode = schemaPointer.Get(mSchema->source);
            const rapidjson::Value* rule = nullptr;
            if (schemaNode != nullptr && schemaNode->IsObject()) {
                const rapidjson::Value::ConstMemberIterator found = schemaNode->FindMember(keyword.c_str());
                if (found != schemaNode->MemberEnd()) rule = &found->value;
            }
            // A member the object may not hold is judged at its own place: told at the object's.
            const size_t tokens = documentPointer.GetTokenCount();
            // For a disallowed member at "/a/b", the last token is cut off and the message reads:
            // /a: unknown member "b". The tokens > 0 test keeps tokens - 1 from wrapping around at
            // the root.
            const bool member = keyword == "additionalProperties" && tokens > 0;
            const rapidjson::Pointer placePointer(documentPointer.GetTokens(), member ? tokens - 1 : tokens);
            rapidjson::StringBuffer path;
            placePointer.Stringify(path);
            const std::string instancePath = path.GetSize() == 0 ? std::string("/") : path.GetString();
            if (member) {
                const rapidjson::Pointer::Token& name = documentPointer.GetTokens()[tokens - 1];
                // StringRef borrows the token's characters without copying, which is enough
                // because the text is built while the validator still holds the pointer.
                rapidjson::Value nameText(rapidjson::StringRef(name.name, name.length));
                errorText = instancePath + ": unknown member " + jsonText(nameText);
            } else {
                errorText = instancePath + ": " +
                            describeFailure(keyword, rule, schemaNode, documentPointer.Get(document));
            }
        }
    }
    // Reached by valid and invalid documents alike, so the copy returns to the pool either way.
    mSchema->giveBack(std::move(schema));
    return valid;
}

bool JsonSchema::validateJsonText(const char* text, size_t size, const kxCancelInterfaceReadOnly* cancel,
                                  std::string& errorText) const {
    rapidjson::Document doc;
    std::string error;
    // Unparsable text gets its own prefix, which tells it apart from a document that breaks the
    // schema.
    if (!ParseJsonDocument(doc, text, size, &error)) {
        errorText = "Not a json content: " + error;
        return false;
    }
    return validateJson(doc, cancel, errorText);
}

}  // namespace json
}  // namespace kx
