#include "orvane/tqParseSize.h"

#include <cctype>

namespace tq {

bool ParseSize(const std::vector<std::string>& values, uint64_t& bytes, std::string& error) {
    if (values.empty()) {
        error = "missing size";
        return false;
    }
    if (values.size() > 1) {
        error = "several size values";
        return false;
    }
    const std::string& text = values.front();
    size_t at = 0;
    auto skipBlanks = [&]() {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
    };
    skipBlanks();
    uint64_t count = 0;
    const size_t digitsStart = at;
    for (; at < text.size() && std::isdigit(static_cast<unsigned char>(text[at])); ++at) {
        const uint64_t digit = static_cast<uint64_t>(text[at] - '0');
        if (count > (UINT64_MAX - digit) / 10) {
            error = "size out of range '" + text + "'";
            return false;
        }
        count = count * 10 + digit;
    }
    if (at == digitsStart) {
        error = "invalid size '" + text + "'";
        return false;
    }
    skipBlanks();
    int shift = 0;
    if (at < text.size()) {
        const char unit = static_cast<char>(std::toupper(static_cast<unsigned char>(text[at])));
        const std::string prefixes = "KMGT";
        const size_t prefix = prefixes.find(unit);
        if (prefix != std::string::npos) {
            shift = 10 * static_cast<int>(prefix + 1);
            ++at;
            if (at < text.size() && (text[at] == 'i' || text[at] == 'I')) ++at;
        }
        if (at < text.size() && (text[at] == 'B' || text[at] == 'b')) ++at;
        skipBlanks();
    }
    if (at != text.size()) {
        error = "invalid size '" + text + "'";
        return false;
    }
    if (shift > 0 && count > (UINT64_MAX >> shift)) {
        error = "size out of range '" + text + "'";
        return false;
    }
    bytes = count << shift;
    return true;
}

}  // namespace tq
