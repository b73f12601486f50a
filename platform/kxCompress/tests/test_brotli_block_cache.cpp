#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "../src/kxBrotliDevices.h"

namespace {

using kx::impl::kxBrotliBlockCache;

constexpr size_t kMiB = size_t(1) << 20;

// A block whose bytes still hold its mark came back from the cache, not from a fresh mapping.
void mark(void* block, size_t size, unsigned char value) { std::memset(block, value, size); }
bool marked(const void* block, size_t size, unsigned char value) {
    const unsigned char* bytes = static_cast<const unsigned char*>(block);
    for (size_t i = 0; i < size; i += 4096) {
        if (bytes[i] != value) return false;
    }
    return bytes[size - 1] == value;
}

// Full of small blocks (4 blocks of 1 MiB at most), the cache drops one of them for a large table
// it is handed back, and serves the table's next request with that very block; a small block handed
// back to a cache full of larger ones is the one that goes.
TEST(BrotliBlockCache, KeepsLargeBlocksOverSmallOnes) {
    kxBrotliBlockCache cache(4, 4);
    std::vector<void*> small;
    for (int i = 0; i < 4; ++i) small.push_back(kxBrotliBlockCache::Allocate(&cache, kMiB));
    for (void* block : small) kxBrotliBlockCache::Free(&cache, block);

    const size_t tableSize = 40 * kMiB;
    void* table = kxBrotliBlockCache::Allocate(&cache, tableSize);
    ASSERT_NE(table, nullptr);
    mark(table, tableSize, 0x5a);
    kxBrotliBlockCache::Free(&cache, table);
    void* again = kxBrotliBlockCache::Allocate(&cache, tableSize);
    EXPECT_EQ(again, table);
    EXPECT_TRUE(marked(again, tableSize, 0x5a));

    // Three small blocks are left; with the table back the cache is full again.
    std::vector<void*> kept;
    for (int i = 0; i < 3; ++i) {
        kept.push_back(kxBrotliBlockCache::Allocate(&cache, kMiB));
        ASSERT_NE(kept.back(), nullptr);
        mark(kept.back(), kMiB, 0x33);
    }
    for (void* block : kept) kxBrotliBlockCache::Free(&cache, block);
    kxBrotliBlockCache::Free(&cache, again);
    void* tiny = kxBrotliBlockCache::Allocate(&cache, 64 * 1024);
    ASSERT_NE(tiny, nullptr);
    kxBrotliBlockCache::Free(&cache, tiny);  // smaller than every kept block: not kept
    void* table2 = kxBrotliBlockCache::Allocate(&cache, tableSize);
    EXPECT_EQ(table2, table);
    EXPECT_TRUE(marked(table2, tableSize, 0x5a));
    for (int i = 0; i < 3; ++i) {
        void* block = kxBrotliBlockCache::Allocate(&cache, kMiB);
        EXPECT_TRUE(marked(block, kMiB, 0x33));
        kxBrotliBlockCache::Free(&cache, block);
    }
    kxBrotliBlockCache::Free(&cache, table2);
}

}  // namespace
