#include "base/kxStringUtils.h"

namespace kx {

namespace {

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

}  // namespace kx
