#include "cli/docindex/DocIndexerValidators.h"

#include <utf8cpp/utf8.h>

namespace tq {

bool ContainsAsciiNonPrintableChar(const std::string& text) {
    for (char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return true;
    }
    return false;
}

bool IsValidUtf8(const std::string& text) {
    return utf8::find_invalid(text.begin(), text.end()) == text.end();
}

bool CheckStringValue(const std::string& value, std::string& output, std::string& errorText, uint64_t minSize,
                      uint64_t maxSize, const std::set<std::string>* allowed, const StringPattern* pattern) {
    const uint64_t size = value.size();
    if (size < minSize || size > maxSize) {
        errorText = "Invalid string size";
        return false;
    }
    if (allowed != nullptr && allowed->count(value) == 0) {
        errorText = "Invalid enum string";
        return false;
    }
    if (!IsValidUtf8(value) || ContainsAsciiNonPrintableChar(value)) {
        errorText = "Invalid byte in string";
        return false;
    }
    if (pattern != nullptr && !pattern->exactMatch(value)) {
        errorText = "Invalid string pattern";
        return false;
    }
    if (&output != &value) output = value;
    return true;
}

}  // namespace tq
