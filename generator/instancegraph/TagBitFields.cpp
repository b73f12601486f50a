/*
 * Converts between a tag set and its 32-bit field by walking the sorted sets side by side, so bit
 * positions agree only while both directions use the same extraTags.
 */
#include "generator/instancegraph/TagBitFields.h"

namespace tq::server::instancegraph {

bool tagSetToBitField(const std::set<std::string>& tags, const std::set<std::string>& buildTags,
                      const std::set<std::string>& extraTags, uint32_t& bits,
                      std::set<std::string>* missing) {
    if (missing != nullptr) missing->clear();
    bits = 0;
    bool complete = true;
    auto extra = extraTags.begin();
    // With extra tags a, c, d and the tags c, d, the bit moves past a and the result is 2 | 4 = 6.
    // An extra tag after the 32nd is still accepted, but the cast drops its bit.
    uint64_t bit = 1;
    auto build = buildTags.begin();
    for (const std::string& tag : tags) {
        while (extra != extraTags.end() && *extra < tag) {
            ++extra;
            bit <<= 1;
        }
        if (extra != extraTags.end() && *extra == tag) {
            bits |= static_cast<uint32_t>(bit);
            ++extra;
            bit <<= 1;
            continue;
        }
        while (build != buildTags.end() && *build < tag) ++build;
        if (build != buildTags.end() && *build == tag) {
            continue;
        }
        // On this early exit bits holds only the tags before the unknown one.
        if (missing == nullptr) {
            return false;
        }
        missing->insert(tag);
        complete = false;
    }
    return complete;
}

void tagBitFieldToTagSet(uint32_t bits, const std::set<std::string>& extraTags, std::set<std::string>& out) {
    out.clear();
    // The given set decides how many bits count, on every call.
    uint32_t i = 0;
    // The limit of 32 keeps the shift within the width of bits.
    for (auto tag = extraTags.begin(); tag != extraTags.end() && i < 32; ++tag, ++i) {
        if ((bits >> i) & 1u) out.insert(out.end(), *tag);
    }
}

}  // namespace tq::server::instancegraph
