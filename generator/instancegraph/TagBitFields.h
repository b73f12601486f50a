#pragma once

// Tag bit fields: bit i of a 32-bit field stands for the i-th extra tag of the build, the extra tags
// taken in ascending byte order (bit 0 = the smallest). Build tags have no bit.

#include <cstdint>
#include <set>
#include <string>

namespace tq::server::instancegraph {

// bits = the bit field of the extra tags among tags. missing (may be null) is cleared and receives
// the tags that are neither extra tags nor build tags. True when there is no such tag; without
// missing the walk stops at the first one.
bool tagSetToBitField(const std::set<std::string>& tags, const std::set<std::string>& buildTags,
                      const std::set<std::string>& extraTags, uint32_t& bits, std::set<std::string>* missing);

// out = the extra tags whose bit is set in bits; bits beyond the number of extra tags are ignored.
void tagBitFieldToTagSet(uint32_t bits, const std::set<std::string>& extraTags, std::set<std::string>& out);

}  // namespace tq::server::instancegraph
