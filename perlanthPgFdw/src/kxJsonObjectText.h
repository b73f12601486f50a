#pragma once
// Strict check of a user-given JSON text that is embedded into a request body: the text must be
// exactly one JSON object (white space around it allowed). The compact re-serialisation (white
// space outside strings removed, strings and numbers as written) can then be spliced into another
// object without adding or overriding members of it.

#include <string>

namespace kx {
namespace json {

// Largest nesting of objects and arrays accepted.
constexpr int kMaxJsonObjectDepth = 128;

// True when text is one JSON object with valid UTF-8 strings; out then holds its compact form.
// On false, error (may be null) receives the reason and out is unspecified.
bool CanonicalJsonObject(const std::string& text, std::string& out, std::string* error);

}  // namespace json
}  // namespace kx
