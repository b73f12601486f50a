#pragma once
// A random-access read/write buffer whose first bytes live in memory chunks and whose rest spills to
// a swap file in a given folder, so that large contents never have to fit in memory.
//
// Sizes (constructor order): the first chunk's size, the size of every later chunk, and the memory
// budget: bytes [0, budget) are kept in memory, bytes from the budget on go to the swap file. The
// swap file is created (and unlinked at once, so nothing stays on disk) on the first write past the
// budget; a folder that cannot take it puts the device in error ("Fail to create swap file ...").
// Writing past the end extends the content (a gap reads as zero bytes). One thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/kxIoDevice.h"

namespace kx {

class kxIoDeviceMemoryChunkAndSwapBuffer : public kxIoDeviceRandomAccess {
public:
    kxIoDeviceMemoryChunkAndSwapBuffer(const std::string& swapFolder, uint64_t firstChunkSize,
                                       uint64_t chunkSize, uint64_t memoryBudget);
    ~kxIoDeviceMemoryChunkAndSwapBuffer() override;

    size_t readBytes(char* data, size_t size) override;
    size_t writeBytes(const char* data, size_t size) override;
    bool atEnd() const override { return mPosition >= mSize; }
    bool seek(int64_t offset, SeekStart from) override;
    int64_t getCurrentPos() const override { return static_cast<int64_t>(mPosition); }

    uint64_t size() const { return mSize; }
    // Empties the content and rewinds: the memory chunks and the swap file are released, the device
    // error is cleared.
    void clear();
    // Bytes of memory the chunks hold (allocated, not only used).
    uint64_t getMemoryFootprint() const { return mFootprint; }
    // True once a byte went to the swap file.
    bool isSwapping() const { return mSwapFd >= 0; }

private:
    // Chunk index, offset in it and the chunk's size in use (it ends at the budget) of a memory
    // position (position < mBudget).
    void locate(uint64_t position, size_t& chunk, uint64_t& offset, uint64_t& usable) const;
    bool ensureSwap();

    std::string mSwapFolder;                       // where the swap file is made
    uint64_t mFirstChunkSize;                      // size of chunk 0 (at most the budget)
    uint64_t mChunkSize;                           // size of every later chunk
    uint64_t mBudget;                              // bytes kept in memory
    std::vector<std::unique_ptr<char[]>> mChunks;  // memory part, allocated on first touch
    uint64_t mFootprint = 0;                       // bytes allocated in mChunks
    uint64_t mSize = 0;                            // content size
    uint64_t mPosition = 0;                        // read/write position
    int mSwapFd = -1;                              // unlinked swap file, -1 until needed
};

}  // namespace kx
