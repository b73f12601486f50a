// The per-thread lists of freed vertex and index array blocks, kept while a kxBufferReuseScope lives.

#include "kxSceneGraph/kxBufferAllocation.h"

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

    // Block i, out of the list.
    Block take(size_t i) {
        const Block block = blocks[i];
        for (size_t j = i + 1; j < count; ++j) blocks[j - 1] = blocks[j];
        --count;
        bytes -= block.capacity;
        return block;
    }
    void dropOldest() { ::operator delete(take(0).items); }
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
            const Block block = list.take(best);
            capacity = block.capacity;
            fresh = false;
            return block.items;
        }
    }
    capacity = bytes;
    fresh = true;
    return ::operator new(bytes);
}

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
