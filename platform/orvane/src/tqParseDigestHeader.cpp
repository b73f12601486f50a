/*
 * Parses digest header values such as "SHA-256=abc=, md5=xyz" into a map from lower-case name to
 * digest. All values share one map, so a repeated name keeps its last digest.
 */
#include "orvane/tqParseDigestHeader.h"

#include <cctype>

namespace tq {

namespace {

std::string trimmed(const std::string& text, size_t begin, size_t end) {
    while (begin < end && (text[begin] == ' ' || text[begin] == '\t')) ++begin;
    while (end > begin && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
    return text.substr(begin, end - begin);
}

}  // namespace

std::map<std::string, std::string> ParseDigestHeader(const std::vector<std::string>& values) {
    std::map<std::string, std::string> digests;
    for (const std::string& value : values) {
        size_t begin = 0;
        while (begin <= value.size()) {
            size_t end = value.find(',', begin);
            if (end == std::string::npos) end = value.size();
            const size_t equal = value.find('=', begin);
            // The first equals sign must lie within this item: in "a,b=1" the one found for "a"
            // belongs to "b", so "a" is skipped. Later signs, such as base64 padding, stay in the
            // digest.
            if (equal != std::string::npos && equal < end) {
                std::string name = trimmed(value, begin, equal);
                for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                if (!name.empty()) digests[name] = trimmed(value, equal + 1, end);
            }
            begin = end + 1;
        }
    }
    return digests;
}

}  // namespace tq
