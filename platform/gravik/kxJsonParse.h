#pragma once
// Parsing of JSON text that comes from outside: bounded by explicit lengths, never recursive, UTF-8
// checked, and with a limit on the nesting of arrays and objects, so that no input can exhaust the
// stack of the parsing thread or the trees that walk the result.
//
// Accepted: exactly one JSON value, optionally surrounded by blanks, tabs, carriage returns and line
// feeds. Error texts: "Fail to parse JSON at offset <n> : <reason>"; too deep an input gives the
// reason "nesting deeper than <limit> levels". Nothing throws.

#include <rapidjson/document.h>

#include <cstddef>
#include <string>

namespace kx {
namespace json {

// Nesting limit of every parse of outside JSON text.
constexpr size_t kMaxJsonDepth = 512;

// text -> document. On false the document holds null and error (when given) the reason.
bool ParseJsonDocument(rapidjson::Document& document, const char* data, size_t size, std::string* error,
                       size_t maxDepth = kMaxJsonDepth);

// True when text is exactly one JSON object (surrounding blanks allowed) in valid UTF-8, nested at
// most maxDepth levels. Builds nothing.
bool CheckJsonObjectText(const char* data, size_t size, std::string* error, size_t maxDepth = kMaxJsonDepth);

// True when [data, data + size) is well-formed UTF-8 (no overlong form, no surrogate, nothing above
// U+10FFFF, no cut sequence).
bool IsValidUtf8(const char* data, size_t size);

}  // namespace json
}  // namespace kx
