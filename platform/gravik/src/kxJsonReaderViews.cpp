/*
 * Reads typed values out of a variant tree and falls back on the "default" entries of a JSON
 * schema tree. A reader pairs a value with the schema node describing it, and getObject and
 * getArray move both down by the same path. Readers hold pointers into the two trees, so both must
 * outlive them.
 */
#include "gravik/kxJsonReaderViews.h"

namespace jsonschema {

namespace {

// Readers point at these when their value is null or of another type, so lookups find nothing
// instead of needing a null check.
const kx::kxVariant::kxVariantMapImpl kEmptyMap;
const kx::kxVariant::kxVariantListImpl kEmptyList;

// A null node or a non-map yields null, which lets calls be nested without checks in between.
const kx::kxVariant* member(const kx::kxVariant* node, const char* key) {
    const auto* map = node != nullptr ? node->toMap() : nullptr;
    if (map == nullptr) {
        return nullptr;
    }
    const auto found = map->find(key);
    return found != map->end() ? &found->second : nullptr;
}

const kx::kxVariant* schemaDefault(const kx::kxVariant* schemaNode, const char* path) {
    return member(ObjectReader::MemberSchema(schemaNode, path), "default");
}

}  // namespace

ObjectReader::ObjectReader(const kx::kxVariant* value, const kx::kxVariant* schemaNode)
    : mMap(value != nullptr && value->toMap() != nullptr ? value->toMap() : &kEmptyMap),
      mSchema(schemaNode) {}

// The path "a/b" leads to properties, a, properties, b. The walk ends with null at the first
// segment that has no schema. The path itself must not be null.
const kx::kxVariant* ObjectReader::MemberSchema(const kx::kxVariant* schemaNode, const char* path) {
    const kx::kxVariant* node = schemaNode;
    std::string name;
    for (const char* cursor = path; node != nullptr;) {
        const char* end = cursor;
        while (*end != '\0' && *end != '/') ++end;
        name.assign(cursor, static_cast<size_t>(end - cursor));
        const kx::kxVariant* next = member(member(node, "properties"), name.c_str());
        if (next == nullptr) {
            const auto* patterns = member(node, "patternProperties");
            const auto* map = patterns != nullptr ? patterns->toMap() : nullptr;
            if (map != nullptr) {
                // Takes the first pattern schema, in the map's order, that has no "not" entry; the
                // pattern's text plays no part in the choice.
                for (const auto& pattern : *map) {
                    if (member(&pattern.second, "not") == nullptr) {
                        next = &pattern.second;
                        break;
                    }
                }
            }
        }
        node = next;
        if (*end == '\0') break;
        cursor = end + 1;
    }
    return node;
}

// A value that is present is returned whatever its type; the typed getters below use the default
// when the type differs. The reference points into one of the trees or at the shared null variant.
const kx::kxVariant& ObjectReader::getValue(const char* path) const {
    if (const kx::kxVariant* value = find(path)) {
        return *value;
    }
    const kx::kxVariant* fallback = schemaDefault(mSchema, path);
    return fallback != nullptr ? *fallback : kx::kxVariant::sNullVariant;
}

bool ObjectReader::getBool(const char* path) const {
    const kx::kxVariant* value = find(path);
    // The default is type-checked as well, so false results when neither is a boolean.
    if (value == nullptr || !value->isBool()) value = schemaDefault(mSchema, path);
    return value != nullptr && value->isBool() && value->toBool();
}

int64_t ObjectReader::getInteger(const char* path) const {
    const kx::kxVariant* value = find(path);
    if (value == nullptr || !value->isInteger()) value = schemaDefault(mSchema, path);
    return value != nullptr && value->isInteger() ? value->toInteger() : 0;
}

std::string ObjectReader::getString(const char* path) const {
    const kx::kxVariant* value = find(path);
    if (value == nullptr || !value->isString()) value = schemaDefault(mSchema, path);
    return value != nullptr && value->isString() ? *value->toStringPtr() : std::string();
}

// A missing object still gives a usable reader: its map is empty but its schema is kept, so its
// getters answer with the defaults.
ObjectReader ObjectReader::getObject(const char* path) const {
    return ObjectReader(find(path), MemberSchema(mSchema, path));
}

ArrayReader ObjectReader::getArray(const char* path) const {
    const kx::kxVariant* value = find(path);
    if (value == nullptr || !value->isList()) value = schemaDefault(mSchema, path);
    return ArrayReader(value, MemberSchema(mSchema, path));
}

ArrayReader::ArrayReader(const kx::kxVariant* value, const kx::kxVariant* schemaNode)
    : mList(value != nullptr && value->toList() != nullptr ? value->toList() : &kEmptyList),
      mSchema(schemaNode) {}

// One schema node serves every index.
const kx::kxVariant* ArrayReader::itemSchema() const { return member(mSchema, "items"); }

ObjectReader ArrayReader::objectAt(size_t i) const { return ObjectReader(&at(i), itemSchema()); }

}  // namespace jsonschema
