/*
 * Finds the "default" declared for a member in a schema held as a variant tree, descending through
 * one "properties" map per path segment.
 */
#include "gravik/kxJsonSchemaDefaults.h"

#include <string>

namespace kx {
namespace json {

// The result refers into schemaTree or to the shared null variant, so the tree must outlive it. A
// null path skips the loop and reads the root's own default.
const kxVariant& FindSchemaDefault(const kxVariant& schemaTree, const char* path) {
    const kxVariant* node = &schemaTree;
    const char* cursor = path;
    while (cursor != nullptr && node != nullptr) {
        const char* end = cursor;
        while (*end != '\0' && *end != '/') ++end;
        const kxVariant::kxVariantMapImpl* object = node->toMap();
        const kxVariant::kxVariantMapImpl* properties = nullptr;
        if (object != nullptr) {
            const auto found = object->find("properties");
            properties = found != object->end() ? found->second.toMap() : nullptr;
        }
        if (properties == nullptr) {
            return kxVariant::sNullVariant;
        }
        const auto entry = properties->find(std::string(cursor, static_cast<size_t>(end - cursor)));
        node = entry != properties->end() ? &entry->second : nullptr;
        // A null cursor marks the last segment as done and ends the loop.
        cursor = *end == '\0' ? nullptr : end + 1;
    }
    const kxVariant::kxVariantMapImpl* object = node != nullptr ? node->toMap() : nullptr;
    if (object == nullptr) {
        return kxVariant::sNullVariant;
    }
    const auto found = object->find("default");
    return found != object->end() ? found->second : kxVariant::sNullVariant;
}

}  // namespace json
}  // namespace kx
