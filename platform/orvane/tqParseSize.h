#pragma once
// Byte sizes sent by peers in headers ("x-perlanth-data-length").

#include <cstdint>
#include <string>
#include <vector>

namespace tq {

// The header's values (null when the header is missing) as a byte count: exactly one value of 1 to
// 19 decimal digits, blanks around it allowed. False with error ("missing size", "several sizes",
// "invalid size '<text>'") otherwise; size is then untouched.
bool ParseSize(const std::vector<std::string>* values, uint64_t& size, std::string& error);

}  // namespace tq
