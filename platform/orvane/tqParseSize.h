#pragma once
// Byte sizes of headers and settings: one value holding a decimal count of bytes, optionally
// followed by a unit (B, then K, M, G, T as powers of 1024, each optionally followed by "i" and/or
// "B", case-insensitive), blanks around the number and the unit allowed: "1024", "64 KiB", "3M".

#include <cstdint>
#include <string>
#include <vector>

namespace tq {

// values: the header's values (none when the header is missing). On false, error says why:
// "missing size", "several size values", "invalid size '<text>'" or "size out of range '<text>'".
bool ParseSize(const std::vector<std::string>& values, uint64_t& bytes, std::string& error);

}  // namespace tq
