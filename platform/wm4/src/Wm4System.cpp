/*
 * Copies the smaller of two sizes between buffers that may overlap, returning null for null or
 * empty arguments.
 */
#include <algorithm>
#include <cstring>

#include "wm4/Wm4Math.h"

namespace Wm4 {

void* System::Memcpy(void* dst, size_t dstSize, const void* src, size_t srcSize) {
    if (dst == nullptr || dstSize == 0 || src == nullptr || srcSize == 0) {
        return nullptr;
    }
    std::memmove(dst, src, std::min(dstSize, srcSize));
    return dst;
}

}  // namespace Wm4
