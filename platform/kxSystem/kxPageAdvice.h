#pragma once
// Kernel advice on the pages of large lists, given in slices on a pool so that the kernel's work on
// them (zeroing fresh pages, dropping them) runs on several threads. A hint either way: a kernel that
// refuses it leaves the pages to their first touch or to the free, as without.

#include <cstddef>
#include <vector>

namespace kx {
class ConcurrentPool;
}

struct kxPageRegion {
    void* data;
    size_t bytes;
};

// The region of the storage of list, its whole capacity.
template <class List>
kxPageRegion kxPageRegionOf(List& list) {
    return {list.data(), list.capacity() * sizeof(*list.data())};
}

// MADV_POPULATE_WRITE on the whole pages inside the regions: later writes find their memory ready.
// pool may be null (the calling thread gives the advice).
void kxPopulatePages(const std::vector<kxPageRegion>& regions, kx::ConcurrentPool* pool);
// MADV_DONTNEED on the whole pages inside the regions, whose content is no longer needed: their
// free has no page left to release. pool may be null.
void kxDropPages(const std::vector<kxPageRegion>& regions, kx::ConcurrentPool* pool);
