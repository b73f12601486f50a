// The per-thread lists of freed vertex and index array blocks, kept while a kxBufferReuseScope lives.

#include "kxSceneGraph/kxBufferAllocation.h"

#include <sys/mman.h>

#include <new>

namespace kx {
namespace scenegraph {

namespace {

constexpr size_t kKeptBlocks = 16;               // blocks of one thread's list
constexpr size_t kKeptBytes = size_t(32) << 20;  // their bytes

struct Block {
    void* items = nullptr;
    size_t capacity = 0;
};

// One thread's freed blocks, oldest first.
struct BlockList {
    Block blocks[kKeptBlocks];
    size_t count = 0;  // blocks held
    size_t bytes = 0;  // their capacities
    int scopes = 0;    // kxBufferReuseScope objects alive on the thread

    void dropOldest() {
        ::operator delete(blocks[0].items);
        bytes -= blocks[0].capacity;
        for (size_t i = 1; i < count; ++i) blocks[i - 1] = blocks[i];
        --count;
    }
    void clear() {
        while (count > 0) dropOldest();
    }
    ~BlockList();
};

// Set once the thread's list is destroyed: arrays freed by later thread-exit destructors are deleted.
thread_local bool tListGone = false;
thread_local BlockList tList;

BlockList::~BlockList() {
    clear();
    tListGone = true;
}

}  // namespace

void* takeBlock(size_t bytes, size_t& capacity, bool& fresh) {
    if (!tListGone) {
        BlockList& list = tList;
        size_t best = list.count;
        for (size_t i = 0; i < list.count; ++i) {
            const size_t c = list.blocks[i].capacity;
            if (c >= bytes && c - bytes <= bytes / 8 &&
                (best == list.count || c < list.blocks[best].capacity)) {
                best = i;
            }
        }
        if (best != list.count) {
            const Block block = list.blocks[best];
            for (size_t i = best + 1; i < list.count; ++i) list.blocks[i - 1] = list.blocks[i];
            --list.count;
            list.bytes -= block.capacity;
            capacity = block.capacity;
            fresh = false;
            return block.items;
        }
    }
    capacity = bytes;
    fresh = true;
    return ::operator new(bytes);
}

void populatePages(void* items, size_t bytes) {
#ifdef MADV_POPULATE_WRITE
    constexpr uintptr_t kPage = 4096;
    const uintptr_t start = reinterpret_cast<uintptr_t>(items);
    const uintptr_t begin = (start + kPage - 1) & ~(kPage - 1);
    const uintptr_t end = (start + bytes) & ~(kPage - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)items;
    (void)bytes;
#endif
}

namespace {

// Back to the calling thread's list when a scope is alive there and the list has room, else freed.
void releaseBlock(void* block, size_t capacity) {
    if (tListGone || tList.scopes == 0 || capacity > kKeptBytes) {
        ::operator delete(block);
        return;
    }
    BlockList& list = tList;
    while (list.count > 0 && (list.count == kKeptBlocks || list.bytes + capacity > kKeptBytes))
        list.dropOldest();
    list.blocks[list.count++] = {block, capacity};
    list.bytes += capacity;
}

}  // namespace

void BufferArrayDeleter::operator()(float* items) const {
    if (capacity == 0) {
        delete[] items;
    } else {
        releaseBlock(items, capacity);
    }
}

void BufferArrayDeleter::operator()(uint32_t* items) const {
    if (capacity == 0) {
        delete[] items;
    } else {
        releaseBlock(items, capacity);
    }
}

}  // namespace scenegraph

kxBufferReuseScope::kxBufferReuseScope() {
    if (!scenegraph::tListGone) ++scenegraph::tList.scopes;
}

kxBufferReuseScope::~kxBufferReuseScope() {
    if (scenegraph::tListGone) return;
    scenegraph::BlockList& list = scenegraph::tList;
    if (--list.scopes == 0) list.clear();
}

}  // namespace kx
