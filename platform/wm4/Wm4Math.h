#pragma once

// Wild Magic 4 scalar constants and helpers, over Wild Magic 5.

#include <cstddef>

#include <Wm5Math.h>

namespace Wm4 {

// MAX_REAL, ZERO_TOLERANCE, PI, ... as Wild Magic 5 defines them for float and double.
template <class Real>
using Math = Wm5::Math<Real>;

class System {
public:
    // Copies min(srcSize, dstSize) bytes; the two ranges may overlap (or be the same).
    // Returns dst, or null (copying nothing) when a pointer is null or a size is zero.
    static void* Memcpy(void* dst, size_t dstSize, const void* src, size_t srcSize);
};

}  // namespace Wm4
