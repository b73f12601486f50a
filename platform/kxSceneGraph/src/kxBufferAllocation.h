#pragma once
// The zero-filled arrays of the vertex and index buffers. A large array asks for all of its pages at
// once before it is cleared: clearing a mesh of millions of vertices otherwise takes one page fault
// per 4 KiB, about twice the time. The request is a hint; the array is zeroed either way.

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

namespace kx {
namespace scenegraph {

template <class T>
std::unique_ptr<T[]> allocateZeroed(size_t count) {
    static_assert(std::is_trivial<T>::value, "buffer items are plain data");
    constexpr size_t kLargeBytes = size_t(4) << 20;
    const size_t bytes = count * sizeof(T);
    if (bytes < kLargeBytes) {
        return std::unique_ptr<T[]>(new T[count]());
    }
    std::unique_ptr<T[]> items(new T[count]);
#ifdef MADV_POPULATE_WRITE
    constexpr uintptr_t kPage = 4096;
    const uintptr_t start = reinterpret_cast<uintptr_t>(items.get());
    const uintptr_t begin = (start + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = (start + bytes) & ~(kPage - 1);
    if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    }
#endif
    std::memset(static_cast<void*>(items.get()), 0, bytes);
    return items;
}

}  // namespace scenegraph
}  // namespace kx
