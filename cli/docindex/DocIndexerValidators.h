#pragma once
// Checks of text values taken from requests (headers, path parts) against declared bounds.

#include <cstdint>
#include <set>
#include <string>

namespace tq {

// A compiled pattern that a whole text must match. Implementations are immutable after
// construction and may be used by several threads at once.
class StringPattern {
public:
    virtual ~StringPattern() = default;
    virtual bool exactMatch(const std::string& text) const = 0;
};

// True when bytes below 0x20 or the byte 0x7F occur in text.
bool ContainsAsciiNonPrintableChar(const std::string& text);
// True when text is well-formed UTF-8 (no overlong form, surrogate, or code point above U+10FFFF).
bool IsValidUtf8(const std::string& text);

// Checks, in order: size in [minSize, maxSize] ("Invalid string size"), membership in allowed when
// given ("Invalid enum string"), well-formed UTF-8 without non-printable ASCII ("Invalid byte in
// string"), whole match of pattern when given ("Invalid string pattern"). On success output receives
// value and errorText is untouched; on failure output is untouched.
bool CheckStringValue(const std::string& value, std::string& output, std::string& errorText, uint64_t minSize,
                      uint64_t maxSize, const std::set<std::string>* allowed, const StringPattern* pattern);

}  // namespace tq
