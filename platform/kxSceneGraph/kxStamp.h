#pragma once
// Stamps: 64-bit identities compared as unsigned values; 0 means none.

#include <cstdint>

namespace kx {

using Stamp = uint64_t;

}  // namespace kx
