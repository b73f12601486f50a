/*
 * Gives the kernel advice on memory regions: either to make their pages present and writable ahead
 * of use, or to drop them. Both entry points go through advise(), which cuts the regions into
 * slices of at most 16 MiB and handles them in turn, or through the pool when there is one.
 */
#include "kxSystem/kxPageAdvice.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>

#include "kxSystem/kxConcurrentPool.h"

namespace {

void advise(const std::vector<kxPageRegion>& regions, kx::ConcurrentPool* pool, int advice) {
    constexpr size_t kSlice = size_t(16) << 20;
    const uintptr_t page = uintptr_t(::sysconf(_SC_PAGESIZE));
    std::vector<kxPageRegion> slices;
    for (const kxPageRegion& region : regions) {
        // Whole pages inside the region only: the pages at its ends may be shared.
        const uintptr_t begin = (reinterpret_cast<uintptr_t>(region.data) + page - 1) & ~(page - 1);
        // With 4096-byte pages, 10000 bytes at address 5000 give begin 8192 and end 12288, one
        // page. For 100 bytes there, end is 4096, below begin, and no slice results.
        const uintptr_t end = (reinterpret_cast<uintptr_t>(region.data) + region.bytes) & ~(page - 1);
        for (uintptr_t at = begin; at < end; at += kSlice) {
            slices.push_back({reinterpret_cast<void*>(at), size_t(std::min<uintptr_t>(kSlice, end - at))});
        }
    }
    const auto give = [advice](const kxPageRegion& slice) { ::madvise(slice.data, slice.bytes, advice); };
    if (pool == nullptr) {
        for (const kxPageRegion& slice : slices) give(slice);
        return;
    }
    kx::concurrent::Map(slices, give, 1, pool, nullptr);
}

}  // namespace

void kxPopulatePages(const std::vector<kxPageRegion>& regions, kx::ConcurrentPool* pool) {
#ifdef MADV_POPULATE_WRITE
    advise(regions, pool, MADV_POPULATE_WRITE);
#else
    (void)regions;
    (void)pool;
#endif
}

void kxDropPages(const std::vector<kxPageRegion>& regions, kx::ConcurrentPool* pool) {
    // Contents of private anonymous pages are lost: the next access finds zeros.
    advise(regions, pool, MADV_DONTNEED);
}
