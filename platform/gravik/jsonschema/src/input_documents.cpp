/*
 * Builds the schemas of the connector's input documents from shared JSON fragments and uses them
 * to validate documents, look up defaults and strip unknown top-level keys. The modules sit in one
 * map keyed by document type, built at first use and only read afterwards. ValidateJsonDocument
 * picks a module by the document's own "type" member, while the converter's job, settings and
 * output documents are passed on to their own namespaces. The fragments are strings initialised at
 * startup, so nothing here may be called from a static initialiser that can run before them.
 */
#include "gravik/jsonschema/input_documents.h"

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "gravik/jsonschema/psconverter_input_job.h"
#include "gravik/jsonschema/psconverter_input_settings.h"
#include "gravik/jsonschema/psconverter_output.h"
#include "gravik/kxJson2Variant.h"
#include "gravik/kxJsonSchema.h"
#include "gravik/kxJsonSchemaDefaults.h"

namespace jsonschema {

namespace {

// Fragments shared by several schemas.
const std::string kTags = R"({"type": "array", "items": {"type": "string"}, "default": []})";
const std::string kTs = R"({"type": "integer", "default": 1})";
// Strings in one file are initialised from top to bottom, so a fragment must stay below the ones
// it splices in: this one reads kTags, kChildLink reads this one, and kInstanceModifier reads
// kChildren. The closing braces end "properties", "items" and the array schema, in that order.
const std::string kDocumentReferences = R"({"type": "array", "items": {"type": "object", "properties": {)"
                                        R"("docid": {"type": "string", "default": ""}, "tags": )" +
                                        kTags + "}}}";
// Only the outer shape is checked: each entry must be an object, whatever it holds.
const std::string kEffectivities = R"({"type": "array", "items": {"type": "object"}})";
// "translation" and "rotation": numbers, or base64 of little-endian floats or doubles. Their length
// is checked by the transform reader.
const std::string kTransformKeys =
    R"("translation": {"type": ["array", "string"], "items": {"type": "number"}},)"
    R"("rotation": {"type": ["array", "string"], "items": {"type": "number"}},)"
    R"("reflection": {"type": "boolean", "default": false},)"
    R"("isworldxform": {"type": "boolean", "default": false})";
// kTransformKeys is a bare list of members without braces or a trailing comma, so it can only be
// placed inside a "properties" object, and the text that follows it must bring its own comma.
const std::string kChildLink = R"({"type": "object", "properties": {)"
                               R"("ref": {"type": "string", "default": ""}, "tags": )" +
                               kTags + R"(, "effectivities": )" + kEffectivities + ", " + kTransformKeys +
                               R"(, "linkmetadatadocuments": )" + kDocumentReferences + "}}";
// Link names: 1 to 256 characters, not beginning with an underscore. Other names meet schemas that
// nothing meets ("additionalProperties": false beside "patternProperties" overruns memory in
// RapidJSON 1.1's validator): a name of 257 or more matches "^[^_]" and "^.{257}" both. No pattern
// bounds a repetition from 0 ("^[^_].{0,255}$" costs RapidJSON's matcher 256 states at each
// character of every name, half of a build's processor time over documents of many children).
// The empty name is caught by "^_*$": RapidJSON compiles no pattern without an atom, and an invalid
// one ("^$") matches nothing.
const std::string kChildren = R"({"type": "object", "patternProperties": {"^[^_]": )" + kChildLink +
                              R"(, "^_*$": {"not": {}}, "^_": {"not": {}}, "^.{257}": {"not": {}}}})";
// An entry of "path" may be null as well as a string. "addbrothers" reuses kChildren, so brothers
// obey the same rules for link names and link contents as ordinary children, and a change to
// kChildren affects both.
const std::string kInstanceModifier = R"({"type": "object", "properties": {)"
                                      R"("selectors": {"type": "object", "properties": {)"
                                      R"("path": {"type": "array", "items": {"type": ["string", "null"]}},)"
                                      R"("worldlocation": {"type": "object", "properties": {)" +
                                      kTransformKeys +
                                      R"(, "xformtolerance": {"type": "object"}}}}},)"
                                      R"("actions": {"type": "object", "properties": {)"
                                      R"("discardinstance": {"type": "boolean", "default": false},)"
                                      R"("effectivities": )" +
                                      kEffectivities + R"(, "instancemetadatadocuments": )" +
                                      kDocumentReferences + R"(, "addbrothers": )" + kChildren +
                                      R"(}},)"
                                      R"("enablemodifierdiag": {"type": "boolean", "default": false}}})";

// Both arguments are pasted in without escaping: title must need no JSON escapes, and properties
// must be a bare member list such as "metadata": {}. An empty list drops the comma too, since a
// trailing one would make the JSON invalid. "type": {} accepts any value, but it has to be listed
// because the allowed top-level keys are collected from these property names.
std::string schemaText(const std::string& title, const std::string& properties) {
    return R"({"$schema": "http://json-schema.org/draft-04/schema#", "title": ")" + title +
           R"(", "type": "object", "properties": {"id": {"type": "string", "default": ""}, "type": {},)"
           R"( "ts": )" +
           kTs + (properties.empty() ? "" : ", " + properties) + "}}";
}

// "metadata" may hold anything: the dispatch reports a missing, non-object or empty one itself.
std::string metadataSchema(const std::string& title) { return schemaText(title, R"("metadata": {})"); }

// One document type in three forms: the text handed to callers, the compiled schema used for
// validation, and the tree walked for defaults and property names.
struct Module {
    std::string text;
    kx::json::JsonSchema schema;
    kx::kxVariant tree;
};

// The modules must all be added before the key list is gathered, since the list is the union of
// their properties. A new document type therefore needs only one more add call above that loop for
// its keys to survive purging.
struct Compiled {
    Compiled() {
        add("structure",
            schemaText("structure",
                       R"("partmetadatadocuments": )" + kDocumentReferences + R"(, "attacheddocuments": )" +
                           kDocumentReferences + R"(, "annotationdocuments": )" + kDocumentReferences +
                           R"(, "instancemodifiers": {"type": "array", "items": )" + kInstanceModifier +
                           R"(}, "sourcemodeluniqueid": {}, "children": )" + kChildren));
        add("annotation",
            schemaText("annotation", R"("groups": {"type": "array", "items": {"type": "object"}})"));
        add("partmetadata", metadataSchema("partmetadata"));
        add("linkmetadata", metadataSchema("linkmetadata"));
        add("instancemetadata", metadataSchema("instancemetadata"));
        add("attacheddocument", metadataSchema("attacheddocument"));
        // The empty member list leaves just the common "id", "type" and "ts". Other members still
        // pass validation, as nothing forbids additional properties, but purging removes them
        // unless another type lists them.
        add("projectdocument", schemaText("projectdocument", std::string()));
        add("conf", schemaText("conf", R"("tags": )" + kTags +
                                           R"(, "name": {"type": "string", "default": ""},)"
                                           R"( "description": {"type": "string", "default": ""},)"
                                           R"( "effectivity": {}, "exclusion": {})"));
        // The set merges names that several schemas share, so "id", "type" and "ts" appear once
        // although each module has them, and it yields them in ascending order.
        std::set<std::string> keys;
        for (const auto& module : modules) {
            // Relies on schemaText, which writes a "properties" object at the root of every
            // schema; a module made from other text would have to provide one as well.
            const auto* root = module.second->tree.toMap();
            const auto properties = root->find("properties");
            for (const auto& member : *properties->second.toMap()) keys.insert(member.first);
        }
        // The ascending order of the set is carried over, which the binary search in
        // PurgeJsonConnectorDocument depends on.
        allowedKeys.assign(keys.begin(), keys.end());
    }

    // The module is filled completely before it enters the map. Adding a type a second time
    // replaces the earlier module.
    void add(const std::string& type, const std::string& text) {
        auto module = std::make_unique<Module>();
        module->text = text;
        module->schema.load(module->text);
        std::string error;
        kx::json::Json2Variant::LoadFromString(module->text, module->tree, error);
        modules[type] = std::move(module);
    }

    // The type must match exactly, including case: "conf" is found, "Conf" gives a null pointer.
    const Module* find(const std::string& type) const {
        const auto it = modules.find(type);
        return it != modules.end() ? it->second.get() : nullptr;
    }

    std::map<std::string, std::unique_ptr<Module>> modules;
    std::vector<std::string> allowedKeys;  // ascending
};

const Compiled& compiled() {
    static const Compiled sCompiled;
    return sCompiled;
}

// The accessors return references, so the answers for an unknown type or another schema type need
// objects that outlive the call.
const std::string kNoText;
const std::vector<std::string> kNoKeys;

}  // namespace

// An unknown type gives the shared null variant, so the caller receives a usable reference in
// every case.
const kx::kxVariant& InputDocumentSchemaTree(const std::string& documentType) {
    const Module* module = compiled().find(documentType);
    return module != nullptr ? module->tree : kx::kxVariant::sNullVariant;
}

const std::string& InputDocumentSchemaText(const std::string& documentType) {
    const Module* module = compiled().find(documentType);
    return module != nullptr ? module->text : kNoText;
}

// Returns the verdict of the chosen schema, with the reason for a failure in error. The three
// converter types leave through the switch; InputDocument falls to its default branch and goes on
// below.
bool ValidateJsonDocument(JsonSchemaType schemaType, const kx::kxVariant::kxVariantMapImpl& document,
                          std::string& error, const kx::kxCancelInterfaceReadOnly* cancel) {
    switch (schemaType) {
        case PsConverterInputJob:
            return psconverter_input_job::Validate(document, cancel, error);
        case PsConverterInputSettings:
            return psconverter_input_settings::Validate(document, cancel, error);
        case PsConverterOutput:
            return psconverter_output::Validate(document, cancel, error);
        default:
            break;
    }
    // The default branch of the switch is reached by InputDocument and by unknown values alike, so
    // the two are told apart here.
    if (schemaType != InputDocument) {
        error = "Unknown schema type " + std::to_string(static_cast<int>(schemaType));
        return false;
    }
    // A missing "type" and one that is not a string both end as a null name, and from there as a
    // null module.
    const auto type = document.find("type");
    const std::string* typeName = type != document.end() ? type->second.toStringPtr() : nullptr;
    const Module* module = typeName != nullptr ? compiled().find(*typeName) : nullptr;
    // A document without a recognised type has no schema to be held against, so it is accepted and
    // error is left as it was: {"type": "other"} returns true. A caller that wants such documents
    // refused has to test the type itself.
    if (module == nullptr) {
        return true;
    }
    std::string text;
    if (!kx::json::Json2Variant::Convert(document, text, false, &error)) {
        return false;
    }
    return module->schema.validateJsonText(text.data(), text.size(), cancel, error);
}

// Gives the union over all document types, not the keys of one type. Schema types other than
// InputDocument get an empty list.
const std::vector<std::string>& GetAllowedJsonTopLevelKeys(JsonSchemaType schemaType) {
    return schemaType == InputDocument ? compiled().allowedKeys : kNoKeys;
}

// Removes top-level members that no document type lists; nested content is not looked at. As the
// list is shared, a "conf" document keeps a "children" member although only "structure" defines
// it. The comparison is exact, so "id" stays and "ID" goes. The result is always true.
bool PurgeJsonConnectorDocument(kx::kxVariant::kxVariantMapImpl& document, std::string& /*error*/) {
    const std::vector<std::string>& allowed = compiled().allowedKeys;
    for (auto it = document.begin(); it != document.end();) {
        if (std::binary_search(allowed.begin(), allowed.end(), it->first)) {
            ++it;
        } else {
            // Erasing invalidates the iterator, so the loop continues from the one erase returns,
            // which already points to the next member; advancing again would skip it.
            it = document.erase(it);
        }
    }
    return true;
}

// An unknown document type passes the null variant on as the schema to search, so the outcome is
// then whatever FindSchemaDefault gives for a tree without properties.
const kx::kxVariant& InputDocumentDefault(const std::string& documentType, const char* path) {
    return kx::json::FindSchemaDefault(InputDocumentSchemaTree(documentType), path);
}

}  // namespace jsonschema
