#pragma once
// Random bytes from the kernel's cryptographically strong generator (getrandom).

#include <cstddef>
#include <cstdint>

namespace kx {

class kxRandomUtils {
public:
    // Fills out[0, size). Never fails: should the kernel's generator be unavailable, the standard
    // library's random device is used.
    static void Rand(uint8_t* out, size_t size);
};

}  // namespace kx
