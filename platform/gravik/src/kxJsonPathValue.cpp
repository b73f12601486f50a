/*
 * Walks slash-separated paths through nested variant maps, one lookup per segment. findPathValue
 * gives up at the first segment it cannot follow, while editPathValue creates what the path lacks
 * on its way down.
 */
#include "gravik/kxJsonPathValue.h"

namespace jsonschemaimpl {

// Null comes back for a null path, an absent key or a non-map in mid-path.
const kx::kxVariant* findPathValue(const kx::kxVariant::kxVariantMapImpl& map, const char* path) {
    if (path == nullptr) {
        return nullptr;
    }
    const kx::kxVariant::kxVariantMapImpl* current = &map;
    const char* cursor = path;
    for (;;) {
        const char* end = cursor;
        while (*end != '\0' && *end != '/') {
            ++end;
        }
        auto found = current->find(std::string(cursor, size_t(end - cursor)));
        if (found == current->end()) {
            return nullptr;
        }
        if (*end == '\0') {
            return &found->second;
        }
        current = found->second.toMap();
        if (current == nullptr) {
            return nullptr;
        }
        cursor = end + 1;
    }
}

kx::kxVariant& editPathValue(kx::kxVariant::kxVariantMapImpl& map, const char* path) {
    if (path == nullptr) {
        return map["avoidcrashkey"];
    }
    // One leading slash is dropped, so "/a/b" and "a/b" edit the same entry.
    if (*path == '/') {
        ++path;
    }
    kx::kxVariant::kxVariantMapImpl* current = &map;
    const char* cursor = path;
    for (;;) {
        const char* end = cursor;
        while (*end != '\0' && *end != '/') {
            ++end;
        }
        kx::kxVariant& value = (*current)[std::string(cursor, size_t(end - cursor))];
        if (*end == '\0') {
            return value;
        }
        // Anything but a map in mid-path is turned into one, so that the descent can go on.
        if (!value.isMap()) {
            value.makeMap();
        }
        current = value.editMap();
        cursor = end + 1;
    }
}

}  // namespace jsonschemaimpl
