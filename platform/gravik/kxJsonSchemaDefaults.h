#pragma once
// Defaults declared in a JSON schema, looked up by key path.

#include "kxSystem/kxVariant.h"

namespace kx {
namespace json {

// The "default" of the property that a "/"-separated key path names in schemaTree (a schema
// document as a variant: each level's "properties" map holds the next key). The null variant when
// a level or the default is missing. The reference lives as long as schemaTree.
const kxVariant& FindSchemaDefault(const kxVariant& schemaTree, const char* path);

}  // namespace json
}  // namespace kx
