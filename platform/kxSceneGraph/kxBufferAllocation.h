#pragma once
// The arrays of the vertex and index buffers (src/kxBufferAllocation.cpp keeps the reuse lists).
//
// An array of kReusableBytes or more is a block of ::operator new whose capacity its deleter carries.
// While a kxBufferReuseScope is alive on a thread, the blocks that thread frees go to its list, and
// the next array it makes of about the same size takes one back: its pages are mapped and cached,
// where a fresh block (glibc hands large freed blocks back to the system) faults once per 4 KiB page.
// Smaller arrays, and arrays handed in by adoptResidentData, are new[] arrays (capacity 0).

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "kxSystem/kxPageAdvice.h"

namespace kx {

class ConcurrentPool;

// While one is alive on a thread, the vertex and index arrays of kReusableBytes or more that the
// thread frees are kept (at most 16 blocks, 32 MiB) for the next arrays it makes of about the same
// size (a block at most 1/8 larger); the last scope of the thread to end frees them. For a thread
// that makes and frees meshes one after another; the kept blocks are plain memory (never shared).
class kxBufferReuseScope {
public:
    kxBufferReuseScope();
    ~kxBufferReuseScope();
    kxBufferReuseScope(const kxBufferReuseScope&) = delete;
    kxBufferReuseScope& operator=(const kxBufferReuseScope&) = delete;
};

namespace scenegraph {

constexpr size_t kReusableBytes = size_t(32) << 10;

// A block of at least bytes: from the calling thread's list when it holds one of at most
// bytes + bytes / 8 (fresh is then false), else a new one of exactly bytes. capacity receives the
// block's size.
void* takeBlock(size_t bytes, size_t& capacity, bool& fresh);
// Gives a block of takeBlock back: to the calling thread's list when a scope is alive there and the
// list has room, else to the system.
void releaseBlock(void* block, size_t capacity);

// Frees an array of the buffers: a block to the reuse lists (capacity != 0), else a new[] array.
struct BufferArrayDeleter {
    size_t capacity = 0;  // bytes of a block of takeBlock; 0: a new[] array
    template <class T>
    void operator()(T* items) const {
        if (capacity == 0) {
            delete[] items;
        } else {
            releaseBlock(items, capacity);
        }
    }
};

template <class T>
using BufferArray = std::unique_ptr<T[], BufferArrayDeleter>;

// Room for dataBytes and one item of padding beyond them, zeroed, or (zeroed false) for the caller
// to write the dataBytes (the items past them are zeroed). A fresh array of 4 MiB or more that is
// cleared, or left unset with populate (for a caller writing it), asks for its pages first, on
// pool's threads when given: clearing a mesh of millions of vertices otherwise takes one page fault
// per 4 KiB, about twice the time.
template <class T>
BufferArray<T> allocateArray(size_t dataBytes, bool zeroed, bool populate = false,
                             ConcurrentPool* pool = nullptr) {
    static_assert(std::is_trivial<T>::value, "buffer items are plain data");
    const size_t count = (dataBytes + sizeof(T) - 1) / sizeof(T) + 1;
    const size_t bytes = count * sizeof(T);
    BufferArray<T> array;
    if (bytes < kReusableBytes) {
        array = BufferArray<T>(zeroed ? new T[count]() : new T[count]);
    } else {
        size_t capacity = 0;
        bool fresh = false;
        T* const items = static_cast<T*>(takeBlock(bytes, capacity, fresh));
        array = BufferArray<T>(items, BufferArrayDeleter{capacity});
        if ((zeroed || populate) && fresh && bytes >= (size_t(4) << 20)) {
            kxPopulatePages({{array.get(), bytes}}, pool);
        }
        if (zeroed) std::memset(static_cast<void*>(array.get()), 0, bytes);
    }
    if (!zeroed) {
        for (size_t i = dataBytes / sizeof(T); i < count; ++i) array[i] = T();
    }
    return array;
}

}  // namespace scenegraph
}  // namespace kx
