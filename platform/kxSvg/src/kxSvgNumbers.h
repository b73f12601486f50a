#pragma once
// Locale-independent number reading and writing of the SVG text forms.

#include <charconv>
#include <cstddef>
#include <string>
#include <vector>

namespace kx {
namespace svg {
namespace impl {

inline bool isSvgSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// Skips whitespace and at most one comma.
inline void skipSeparators(const char*& p, const char* end) {
    while (p < end && isSvgSpace(*p)) ++p;
    if (p < end && *p == ',') {
        ++p;
        while (p < end && isSvgSpace(*p)) ++p;
    }
}

// Reads one number at p (a leading '+' allowed); false, p unchanged, when there is none.
inline bool readNumber(const char*& p, const char* end, float& value) {
    const char* start = p;
    if (start < end && *start == '+') ++start;
    if (start < end && *start == '+') return false;
    const auto result = std::from_chars(start, end, value, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr == start) {
        return false;
    }
    p = result.ptr;
    return true;
}

// The leading number of a length ("12.5mm" gives 12.5); fallback when there is none.
inline float parseLength(const std::string& text, float fallback = 0) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end && isSvgSpace(*p)) ++p;
    float value = 0;
    return readNumber(p, end, value) ? value : fallback;
}

// Every number of a list separated by whitespace or commas; stops at the first non-number.
inline std::vector<float> parseNumberList(const std::string& text) {
    std::vector<float> values;
    const char* p = text.data();
    const char* end = p + text.size();
    skipSeparators(p, end);
    float value = 0;
    while (p < end && readNumber(p, end, value)) {
        values.push_back(value);
        skipSeparators(p, end);
    }
    return values;
}

// Shortest text that reads back as the same float.
inline std::string formatNumber(float value) {
    char text[32];
    const auto result = std::to_chars(text, text + sizeof(text), value);
    return std::string(text, result.ptr);
}

inline std::string trimmed(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && isSvgSpace(text[b])) ++b;
    while (e > b && isSvgSpace(text[e - 1])) --e;
    return text.substr(b, e - b);
}

inline std::string lowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

}  // namespace impl
}  // namespace svg
}  // namespace kx
