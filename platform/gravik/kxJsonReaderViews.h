#pragma once
// Typed read-only views of a JSON node (a variant) that a schema describes: member lookup by a
// "/"-separated path relative to the node, and scalars that read as the schema's default when the
// member is absent, else as the neutral value of their kind (false, 0, "", the empty list).
//
// A view over a variant that holds no container of its kind views an empty one, so that every
// lookup through it finds nothing. Views copy nothing and must not outlive the viewed variant or the
// schema tree (jsonschema/input_documents.h gives the input documents' trees).
// Const members may be called from several threads at once.

#include <cstdint>
#include <string>

#include "kxSystem/kxVariant.h"

namespace jsonschema {

class ArrayReader;

class ObjectReader {
public:
    // schemaNode: the schema of the viewed object (its "properties" and "patternProperties" give
    // the members' schemas), or null for no defaults.
    explicit ObjectReader(const kx::kxVariant* value, const kx::kxVariant* schemaNode = nullptr);
    explicit ObjectReader(const kx::kxVariant::kxVariantMapImpl& map,
                          const kx::kxVariant* schemaNode = nullptr)
        : mMap(&map), mSchema(schemaNode) {}

    const kx::kxVariant::kxVariantMapImpl& map() const { return *mMap; }
    const kx::kxVariant* schemaNode() const { return mSchema; }

    // The member at path, descending through maps; null when a name is missing or an intermediate
    // value is not a map.
    const kx::kxVariant* find(const char* path) const { return mMap->findPath(path, '/'); }
    // The member at path, else its schema default, else the null variant.
    const kx::kxVariant& getValue(const char* path) const;

    // Scalars: the member when it has the kind, else the schema default when it has the kind, else
    // the neutral value.
    bool getBool(const char* path) const;
    int64_t getInteger(const char* path) const;
    std::string getString(const char* path) const;

    // Views of a member (empty when absent or of another kind), with the member's schema.
    ObjectReader getObject(const char* path) const;
    ArrayReader getArray(const char* path) const;

    // The schema of the member at path: "properties" first, then the first "patternProperties"
    // entry that is not a refusal ({"not": ...}): the document was checked against the schema, so
    // its names match that one; null when none.
    static const kx::kxVariant* MemberSchema(const kx::kxVariant* schemaNode, const char* path);

private:
    const kx::kxVariant::kxVariantMapImpl* mMap;  // viewed map, or the shared empty map
    const kx::kxVariant* mSchema;                 // schema of the viewed object, may be null
};

class ArrayReader {
public:
    // schemaNode: the schema of the viewed array (its "items" gives the elements' schema), or null.
    explicit ArrayReader(const kx::kxVariant* value, const kx::kxVariant* schemaNode = nullptr);

    const kx::kxVariant::kxVariantListImpl& list() const { return *mList; }
    size_t size() const { return mList->size(); }
    bool empty() const { return mList->empty(); }
    const kx::kxVariant& at(size_t i) const { return (*mList)[i]; }
    // A view of element i (empty when it is not an object), with the elements' schema.
    ObjectReader objectAt(size_t i) const;
    const kx::kxVariant* itemSchema() const;

private:
    const kx::kxVariant::kxVariantListImpl* mList;  // viewed list, or the shared empty list
    const kx::kxVariant* mSchema;                   // schema of the viewed array, may be null
};

}  // namespace jsonschema
