#pragma once
// JSON text to kx::kxVariant and back.
//
// Reading: objects become maps, arrays lists, strings texts, true/false booleans, null null;
// integers that fit a signed 64-bit value become integers, other numbers reals. A duplicated object
// key keeps its last value. The text must be one JSON value, optionally surrounded by whitespace.
// Writing: maps are written with their keys in the map's (byte) order; a real that is not finite is
// written as null. Texts must be valid UTF-8.
//
// Errors: every call returns false and fills the error text (when given) on failure; nothing throws.

#include <cstdint>
#include <string>

#include "kxSystem/kxVariant.h"

namespace kx {
namespace json {

class Json2Variant {
public:
    // text -> value. Error texts: "Fail to parse JSON at offset <n> : <reason>".
    static bool LoadFromString(const std::string& text, kxVariant& value, std::string& error);
    // Reads the whole file first; "Fail to open file <path>: <system reason>" when it cannot be opened
    // (a folder: "Is a directory"), "Fail to read file <path>: <system reason>". A file of more than
    // maxBytes is refused unread (or as soon as its reading passes maxBytes, for a file that grows or
    // tells no size): "File <path> is larger than <maxBytes> bytes".
    static bool LoadFromFile(const std::string& path, kxVariant& value, std::string& error,
                             uint64_t maxBytes = UINT64_MAX);

    // value -> text (replaced). pretty: indented with four blanks, one member per line.
    static bool Convert(const kxVariant& value, std::string& text, bool pretty, std::string* error = nullptr);
    static bool Convert(const kxVariant::kxVariantMapImpl& map, std::string& text, bool pretty,
                        std::string* error = nullptr);
};

}  // namespace json
}  // namespace kx
