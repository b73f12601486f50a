#include "kxSystem/kxIoDeviceMemoryChunkAndSwapBuffer.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kx {

kxIoDeviceMemoryChunkAndSwapBuffer::kxIoDeviceMemoryChunkAndSwapBuffer(const std::string& swapFolder,
                                                                       uint64_t firstChunkSize,
                                                                       uint64_t chunkSize,
                                                                       uint64_t memoryBudget)
    : kxIoDeviceRandomAccess(ReadWrite),
      mSwapFolder(swapFolder),
      mFirstChunkSize(std::max<uint64_t>(1, std::min(firstChunkSize, std::max<uint64_t>(memoryBudget, 1)))),
      mChunkSize(std::max<uint64_t>(1, chunkSize)),
      mBudget(memoryBudget) {}

kxIoDeviceMemoryChunkAndSwapBuffer::~kxIoDeviceMemoryChunkAndSwapBuffer() {
    if (mSwapFd >= 0) ::close(mSwapFd);
}

void kxIoDeviceMemoryChunkAndSwapBuffer::locate(uint64_t position, size_t& chunk, uint64_t& offset,
                                                uint64_t& usable) const {
    uint64_t chunkSize = mFirstChunkSize;
    if (position < mFirstChunkSize) {
        chunk = 0;
        offset = position;
    } else {
        const uint64_t rest = position - mFirstChunkSize;
        chunk = static_cast<size_t>(1 + rest / mChunkSize);
        offset = rest % mChunkSize;
        chunkSize = mChunkSize;
    }
    // The last chunk ends at the budget.
    usable = std::min(chunkSize, mBudget - (position - offset));
}

void kxIoDeviceMemoryChunkAndSwapBuffer::clear() {
    if (mSwapFd >= 0) {
        ::close(mSwapFd);
        mSwapFd = -1;
    }
    mChunks.clear();
    mFootprint = 0;
    mSize = 0;
    mPosition = 0;
    clearDeviceError();
}

bool kxIoDeviceMemoryChunkAndSwapBuffer::ensureSwap() {
    if (mSwapFd >= 0) return true;
    std::string path = (mSwapFolder.empty() ? std::string(".") : mSwapFolder) + "/swapXXXXXX";
    std::vector<char> pattern(path.begin(), path.end());
    pattern.push_back('\0');
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) {
        setDeviceError("Fail to create swap file in " + mSwapFolder + " : " + std::strerror(errno));
        return false;
    }
    ::unlink(pattern.data());
    mSwapFd = fd;
    return true;
}

size_t kxIoDeviceMemoryChunkAndSwapBuffer::writeBytes(const char* data, size_t size) {
    if (!good()) return 0;
    size_t done = 0;
    while (done < size) {
        const uint64_t position = mPosition;
        size_t step = 0;
        if (position < mBudget) {
            size_t chunk = 0;
            uint64_t offset = 0, usable = 0;
            locate(position, chunk, offset, usable);
            if (chunk >= mChunks.size()) mChunks.resize(chunk + 1);
            if (!mChunks[chunk]) {
                try {
                    mChunks[chunk].reset(new char[usable]());
                } catch (const std::bad_alloc&) {
                    setDeviceError("Fail to allocate " + std::to_string(usable) + " bytes of memory buffer");
                    break;
                }
                mFootprint += usable;
            }
            step = static_cast<size_t>(std::min<uint64_t>(size - done, usable - offset));
            std::memcpy(mChunks[chunk].get() + offset, data + done, step);
        } else {
            if (!ensureSwap()) break;
            const ssize_t written =
                ::pwrite(mSwapFd, data + done, size - done, static_cast<off_t>(position - mBudget));
            if (written <= 0) {
                setDeviceError(std::string("Fail to write swap file : ") + std::strerror(errno));
                break;
            }
            step = static_cast<size_t>(written);
        }
        done += step;
        mPosition += step;
        mSize = std::max(mSize, mPosition);
    }
    return done;
}

size_t kxIoDeviceMemoryChunkAndSwapBuffer::readBytes(char* data, size_t size) {
    if (!good()) return 0;
    size_t done = 0;
    while (done < size && mPosition < mSize) {
        const uint64_t position = mPosition;
        const uint64_t left = std::min<uint64_t>(size - done, mSize - position);
        size_t step = 0;
        if (position < mBudget) {
            size_t chunk = 0;
            uint64_t offset = 0, usable = 0;
            locate(position, chunk, offset, usable);
            step = static_cast<size_t>(std::min(left, usable - offset));
            if (chunk < mChunks.size() && mChunks[chunk]) {
                std::memcpy(data + done, mChunks[chunk].get() + offset, step);
            } else {
                std::memset(data + done, 0, step);  // a gap left by a seek past the end
            }
        } else {
            if (mSwapFd < 0) {
                step = static_cast<size_t>(left);
                std::memset(data + done, 0, step);
            } else {
                const ssize_t got = ::pread(mSwapFd, data + done, static_cast<size_t>(left),
                                            static_cast<off_t>(position - mBudget));
                if (got < 0) {
                    setDeviceError(std::string("Fail to read swap file : ") + std::strerror(errno));
                    break;
                }
                step = got == 0 ? static_cast<size_t>(left) : static_cast<size_t>(got);
                if (got == 0) std::memset(data + done, 0, step);  // sparse end of the swap file
            }
        }
        done += step;
        mPosition += step;
    }
    return done;
}

bool kxIoDeviceMemoryChunkAndSwapBuffer::seek(int64_t offset, SeekStart from) {
    int64_t target = 0;
    if (!computeSeekTarget(offset, from, mPosition, mSize, target)) {
        setDeviceError("Unknown seek origin");
        return false;
    }
    if (target < 0) {
        setDeviceError("Seek before the start of the buffer");
        return false;
    }
    mPosition = static_cast<uint64_t>(target);
    return true;
}

}  // namespace kx
