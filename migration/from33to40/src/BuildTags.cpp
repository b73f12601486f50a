// Build tags under the character rules of data version 4.0.
#include <algorithm>

#include "migration/from33to40/BuildDatabaseRecords.h"

namespace tq::migration::ferrylock {
namespace {

// Printable ASCII without the double quote, colon, semicolon and backslash. Space, control bytes,
// DEL and bytes from 0x80 up fail too.
bool allowedTagByte(unsigned char c) {
    return c == 0x21 || (c >= 0x23 && c <= 0x39) || (c >= 0x3C && c <= 0x5B) || (c >= 0x5D && c <= 0x7E);
}

}  // namespace

void cleanBuildTags(std::vector<std::string>& tags, bool& replaced, bool& merged) {
    replaced = false;
    for (std::string& tag : tags) {
        // Works byte by byte, so a character of two UTF-8 bytes becomes two underscores.
        for (char& c : tag) {
            if (!allowedTagByte(static_cast<unsigned char>(c))) {
                c = '_';
                replaced = true;
            }
        }
    }
    const size_t before = tags.size();
    // unique only drops equal neighbours, hence the sort. "a:b" and "a;b" both become "a_b", so
    // two tags shrink to one and merged is true.
    std::sort(tags.begin(), tags.end());
    tags.erase(std::unique(tags.begin(), tags.end()), tags.end());
    merged = tags.size() != before;
}

std::string buildTagsWarning(bool merged) {
    std::string line =
        "Some tags have been changed during migration because of the new character restrictions.";
    if (merged) {
        line += " A conflict happened between tags, some tags have been merged.";
    }
    line += " Please check the new tags and make sure this doesn't cause access rights issues for the users.";
    return line;
}

}  // namespace tq::migration::ferrylock
