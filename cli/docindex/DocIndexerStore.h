#pragma once
// The document index store: JSON documents by type and id, optionally deflated, kept in memory up to
// a budget and in a swap file beyond.
//
// Life cycle: loading (constructor, single thread), open (bulk indexing under mutex()), frozen (the
// first search or fetch calls freeze(); from then on nothing changes and reads take no lock),
// destroyed (dump, then swap file removal). Readers of swapped documents each use their own read
// handle (openSwapReader) and buffer.
//
// The initial load and the dump are in DocIndexerDump.cpp.

#include <rapidjson/document.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "base/kxCancelInterface.h"
#include "cli/docindex/DocIndexerParameters.h"
#include "gravik/kxXNDJsonIterator.h"
#include "kxSystem/kxIoDeviceFileStream.h"

namespace tq {

// One document. The stored form is either a copy in the store's memory arena (location holds its
// address) or a range of the swap file (top bit of sizeAndFlag set, location is the offset).
struct DocIndexerEntry {
    static constexpr uint64_t kSwappedBit = uint64_t(1) << 63;

    DocIndexerEntry() = default;
    DocIndexerEntry(const DocIndexerEntry&) = delete;
    DocIndexerEntry& operator=(const DocIndexerEntry&) = delete;

    bool isSwapped() const { return (sizeAndFlag & kSwappedBit) != 0; }
    uint64_t storedSize() const { return sizeAndFlag & ~kSwappedBit; }
    const char* memoryData() const { return reinterpret_cast<const char*>(static_cast<uintptr_t>(location)); }
    // Zeroes the fields; the bytes of a replaced copy stay in the arena until the store goes.
    void clear() {
        ts = 0;
        location = 0;
        sizeAndFlag = 0;
    }

    int64_t ts = 0;            // time stamp given at indexing
    uint64_t location = 0;     // heap address or swap file offset
    uint64_t sizeAndFlag = 0;  // stored size, top bit: swapped
};

// The "id", "type" and "ts" of a command line; empty when the document carries its own.
struct DocIndexerCommand {
    bool empty = true;
    bool hasId = false, hasType = false, hasTs = false;
    std::string id;
    std::string type;
    int64_t ts = 0;
};

// Validation and clean-up of documents (--validate-documents, --cleanup-documents).
struct DocIndexerDocumentRules {
    // Members the clean-up keeps at the root; empty keeps every member.
    std::set<std::string> allowedTopLevelKeys;
    // Schema the validation applies; empty: a JSON object whose "id" and "type" are texts and whose
    // "ts" is an integer when present.
    std::string schemaText;
};

// Bump allocator of in-memory stored forms and index nodes: one allocation per block instead of per
// document or node. Blocks are anonymous mappings asking for huge pages. First touches of fresh memory
// are what indexing spends most of its time on: once a block is taken, the next one is mapped and
// faulted in on a thread of its own while the indexing fills the current one.
class DocIndexerArena {
public:
    DocIndexerArena() = default;
    ~DocIndexerArena();
    DocIndexerArena(const DocIndexerArena&) = delete;
    DocIndexerArena& operator=(const DocIndexerArena&) = delete;
    // Null when no memory is left.
    char* allocate(size_t size);

private:
    struct Block {
        void* base;     // the mapping, null when it failed
        size_t length;  // its length
        char* aligned;  // its first huge-page boundary
    };
    // A mapping of at least size bytes from a huge-page boundary; populate faults it in.
    static Block mapBlock(size_t size, bool populate);
    char* map(size_t size);

    static constexpr size_t kBlockSize = size_t(8) << 20;
    std::vector<Block> mBlocks;  // owned mappings
    std::future<Block> mSpare;   // the next block, being prepared; invalid before the first
    char* mNext = nullptr;       // free space of the last block
    size_t mLeft = 0;            // bytes left after mNext
};

// Allocator of index nodes from an arena, where they stay until the arena goes. Sizes are rounded up
// to 16 bytes: an arena given only such sizes hands out 16-byte aligned addresses. A default-made
// allocator takes the heap.
template <class T>
class DocIndexerArenaAllocator {
public:
    using value_type = T;
    static_assert(alignof(T) <= 16, "arena nodes are 16-byte aligned");

    DocIndexerArenaAllocator() = default;
    explicit DocIndexerArenaAllocator(DocIndexerArena* arena) : mArena(arena) {}
    template <class U>
    DocIndexerArenaAllocator(const DocIndexerArenaAllocator<U>& other) : mArena(other.arena()) {}

    T* allocate(size_t n) {
        if (mArena == nullptr) return std::allocator<T>().allocate(n);
        if (n > (SIZE_MAX - 15) / sizeof(T)) throw std::bad_alloc();
        char* p = mArena->allocate((n * sizeof(T) + 15) & ~size_t(15));
        if (p == nullptr) throw std::bad_alloc();
        return reinterpret_cast<T*>(p);
    }
    void deallocate(T* p, size_t n) {
        if (mArena == nullptr) std::allocator<T>().deallocate(p, n);
    }
    DocIndexerArena* arena() const { return mArena; }

    friend bool operator==(const DocIndexerArenaAllocator& a, const DocIndexerArenaAllocator& b) {
        return a.mArena == b.mArena;
    }
    friend bool operator!=(const DocIndexerArenaAllocator& a, const DocIndexerArenaAllocator& b) {
        return a.mArena != b.mArena;
    }

private:
    DocIndexerArena* mArena = nullptr;
};

class DocIndexerStore {
public:
    // Nodes of a type index live in the store's node arena.
    using TypeIndex = std::map<std::string, DocIndexerEntry, std::less<std::string>,
                               DocIndexerArenaAllocator<std::pair<const std::string, DocIndexerEntry>>>;
    using Index = std::map<std::string, TypeIndex>;

    // Documents of 4 GiB or more are refused.
    static constexpr uint64_t kMaxDocumentSize = (uint64_t(1) << 32) - 1;

    DocIndexerStore(const DocIndexerParameters& parameters, const kx::kxCancelInterfaceReadOnly& cancel,
                    const DocIndexerDocumentRules& rules = DocIndexerDocumentRules());
    ~DocIndexerStore();
    DocIndexerStore(const DocIndexerStore&) = delete;
    DocIndexerStore& operator=(const DocIndexerStore&) = delete;

    // Indexes every row of rows: command and document pairs (withCommands) or documents alone.
    // addedCount: documents whose type and id were new. The caller holds mutex(). Over command pairs
    // held in memory the documents' JSON checks run on the process-wide pool (kxConcurrentPool.h).
    bool indexStream(kx::json::XNDJsonIterator& rows, std::string& errorText,
                     const kx::kxCancelInterfaceReadOnly& cancel, bool withCommands, uint64_t& addedCount);
    // Indexes one document; name labels it in messages ("#<n>" or a file path). checkedObject: the
    // caller found data to be one JSON object (kx::json::CheckJsonObjectText) already.
    bool indexDocument(const DocIndexerCommand& command, const char* data, size_t size,
                       const std::string& name, std::string& errorText,
                       const kx::kxCancelInterfaceReadOnly& cancel, uint64_t& addedCount,
                       bool checkedObject = false);

    // The stored form of entry; swapped bytes are read into buffer through reader.
    bool readEntry(const DocIndexerEntry& entry, const char*& data, uint64_t& size, std::vector<char>& buffer,
                   kx::kxIoDeviceFileStream& reader) const;
    // The JSON text of entry (inflated when the store compresses) into text.
    bool readDocument(const DocIndexerEntry& entry, std::string& text, std::vector<char>& buffer,
                      kx::kxIoDeviceFileStream& reader) const;
    // A new read handle on the swap file; unopened when the store has none.
    std::unique_ptr<kx::kxIoDeviceFileStream> openSwapReader() const;

    void freeze();
    bool isFrozen() const { return mFrozen.load(std::memory_order_acquire); }
    // Asks the server to stop.
    void requestStop();

    std::mutex& mutex() { return mMutex; }
    // Read without lock only once frozen (or by the thread holding mutex()).
    const Index& getIndex() const { return mIndex; }
    const DocIndexerParameters& getParameters() const { return mParameters; }
    const std::string& getSwapPath() const { return mSwapPath; }
    uint64_t getInMemoryBytes() const { return mInMemoryBytes; }

    // Inflates a stored form (u32 little-endian length, then the stream); mode 0 zlib, 1 gzip, 2 raw
    // deflate. False and an empty text on any failure.
    static bool DeCompressString(const char* data, size_t size, std::string& out, int mode);
    // Deflates data (level 5, zlib stream) behind its u32 little-endian length.
    static bool CompressString(const char* data, size_t size, std::vector<char>& out, std::string& errorText);
    // The text of member key of object: fallback when absent, a string as is, other values as JSON text
    // (null, objects and arrays as "").
    static std::string valueAsText(const rapidjson::Value& object, const char* key,
                                   const std::string& fallback);
    // 32 lower-case hexadecimal digits of a new version-7 UUID.
    static std::string NewUuidV7Hex();

private:
    void loadInitialContent(const kx::kxCancelInterfaceReadOnly& cancel);  // DocIndexerDump.cpp
    void writeDump();                                                      // DocIndexerDump.cpp
    bool writeToSwap(const char* data, size_t size, uint64_t& offset, std::string& errorText);
    // indexDocument's steps: the clean-up (true when it removed members: rewritten holds the new
    // text), then the stored form placed in memory or in the swap file and entered in the index.
    bool dropUnknownTopLevelKeys(rapidjson::Document& doc, std::string& rewritten) const;
    bool placeDocument(const std::string& type, const std::string& id, int64_t ts, const char* stored,
                       uint64_t storedSize, const std::string& name, uint64_t& addedCount,
                       std::string& errorText);

    std::mutex mMutex;                       // serialises indexing and the freeze
    DocIndexerArena mArena;                  // in-memory stored forms
    DocIndexerArena mNodeArena;              // nodes of the type indexes
    Index mIndex;                            // type -> id -> entry, byte order
    const DocIndexerParameters mParameters;  // copy taken at construction
    const DocIndexerDocumentRules mRules;    // validation and clean-up rules
    std::unique_ptr<struct DocIndexerSchemaHolder>
        mSchema;                       // compiled validation schema, null without validate
    std::atomic<bool> mFrozen{false};  // set once by the first read
    std::string mSwapPath;             // swap file, empty without swap
    std::unique_ptr<kx::kxIoDeviceFileStream> mSwapWriter;  // open until the freeze; null without swap
    uint64_t mSwapEnd = 0;                                  // bytes written to the swap file
    uint64_t mInMemoryBytes = 0;                            // stored bytes held in memory
};

}  // namespace tq
