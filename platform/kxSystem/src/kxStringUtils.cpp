/*
 * Text helpers that classify characters by ASCII ranges alone, so the locale plays no part and
 * letters outside ASCII keep their bytes. wipe() changes its argument in place, while the case,
 * trim and escape functions return a new string. compareSoftwareVersion() has versionNumbers()
 * turn both texts into equally long number lists and compares those.
 */
#include "kxSystem/kxStringUtils.h"

#include "kxSystem/kxHex.h"

namespace kx {

namespace {

// The range from tab to carriage return also covers newline, vertical tab and form feed.
bool isAsciiSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

std::string kxStringUtils::toLower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::string kxStringUtils::toUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool kxStringUtils::startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

bool kxStringUtils::endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void kxStringUtils::wipe(std::string& text) {
    if (text.capacity() > 0) {
        // Growing to the capacity does not reallocate, so the loop overwrites the existing buffer,
        // including the room beyond the current text.
        text.resize(text.capacity());
        // Volatile writes: the compiler may not drop stores to a buffer that is about to be released.
        volatile char* bytes = &text[0];
        for (size_t i = 0; i < text.size(); ++i) bytes[i] = 0;
    }
    text.clear();
}

// "a,,b" gives "a", "" and "b", or just "a" and "b" with skipEmpty. An empty text gives no pieces
// in either mode.
std::vector<std::string> kxStringUtils::split(std::string_view text, char separator, bool skipEmpty) {
    std::vector<std::string> pieces;
    if (text.empty()) {
        return pieces;
    }
    size_t begin = 0;
    while (true) {
        const size_t end = text.find(separator, begin);
        const std::string_view piece = text.substr(begin, end == std::string_view::npos ? end : end - begin);
        if (!piece.empty() || !skipEmpty) {
            pieces.emplace_back(piece);
        }
        if (end == std::string_view::npos) {
            break;
        }
        // After a trailing separator begin equals text.size(), which find and substr accept; the
        // last piece is then empty.
        begin = end + 1;
    }
    return pieces;
}

std::string kxStringUtils::trim(std::string_view text) {
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && isAsciiSpace(text[begin])) ++begin;
    while (end > begin && isAsciiSpace(text[end - 1])) --end;
    return std::string(text.substr(begin, end - begin));
}

std::string kxStringUtils::escapeControlChars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters; unsigned, they are copied as they are.
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            out += "\\x";
            kx::hex::append(&u, 1, out);
        }
    }
    return out;
}

namespace {

// The leading dot-separated numbers of a version text; false when it starts with no digit.
bool versionNumbers(std::string_view text, int depth, std::vector<uint64_t>& numbers) {
    // Parts missing from the text stay 0, so at depth 3 "1.2" equals "1.2.0".
    numbers.assign(static_cast<size_t>(depth > 0 ? depth : 0), 0);
    size_t at = 0;
    if (at < text.size() && (text[at] == 'v' || text[at] == 'V')) ++at;
    if (at >= text.size() || text[at] < '0' || text[at] > '9') return false;
    for (size_t part = 0; part < numbers.size(); ++part) {
        uint64_t value = 0;
        bool digits = false;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            value = value * 10 + static_cast<uint64_t>(text[at] - '0');
            ++at;
            digits = true;
        }
        if (!digits) break;
        numbers[part] = value;
        // Whatever follows the numbers is ignored: "1.2-rc1" reads as 1, 2.
        if (at >= text.size() || text[at] != '.') break;
        ++at;
    }
    return true;
}

}  // namespace

// The result describes a relative to b. Parts compare as numbers, so "1.10" is newer than "1.9",
// and parts beyond depth do not count: at depth 2 "1.2.3" equals "1.2.9".
int kxStringUtils::compareSoftwareVersion(std::string_view a, std::string_view b, int depth) {
    std::vector<uint64_t> first, second;
    if (!versionNumbers(a, depth, first) || !versionNumbers(b, depth, second)) {
        return VersionInvalid;
    }
    for (size_t i = 0; i < first.size(); ++i) {
        if (first[i] != second[i]) return first[i] > second[i] ? VersionNewer : VersionOlder;
    }
    return VersionEqual;
}

}  // namespace kx
