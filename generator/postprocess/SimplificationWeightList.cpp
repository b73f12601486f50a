/*
 * Hands out weight records from the tail of the record area towards its head, holding one chunk in
 * memory at a time. open reads the header and resets the counts; getWeight loads a chunk when the
 * buffer is empty and copies its back element, and popWeight then removes that element and lowers
 * the counts. The remaining count alone decides where the next chunk lies, so it and the buffer
 * must change together. Until open has succeeded the counts are zero and no record comes out.
 */
#include "generator/postprocess/SimplificationWeightList.h"

#include <algorithm>
#include <memory>

#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLog.h"
#include "kxSystem/kxLogObject.h"

SimplificationWeightList::SimplificationWeightList(const std::string& path, uint32_t chunkSize,
                                                   const std::string& label)
    : mChunkSize(chunkSize), mLabel(label), mPath(path) {}

SimplificationWeightList::SimplificationWeightList(kx::kxIoDeviceRandomAccess& device,
                                                   const std::string& label)
    : mLabel(label), mDevice(&device) {}

namespace {

std::unique_ptr<kx::kxIoDeviceFileStream> openFile(const std::string& path) {
    auto file = std::make_unique<kx::kxIoDeviceFileStream>(path, kx::kxIoDevice::Read, true);
    if (!file->isOpen()) {
        KX_LOG_CRITICAL(nullptr) << "SimplificationWeightList : Fail to open file " << path;
        return nullptr;
    }
    return file;
}

}  // namespace

bool SimplificationWeightList::open(bool readFirstChunk) {
    // Declared outside the branch because device may point into it until readWeights at the end
    // has finished.
    std::unique_ptr<kx::kxIoDeviceFileStream> file;
    kx::kxIoDeviceRandomAccess* device = mDevice;
    if (device == nullptr) {
        file = openFile(mPath);
        if (!file) return false;
        device = file.get();
    }
    zq::SimplificationWeightsHeader header;
    const bool read = device->seek(0, kx::kxIoDeviceRandomAccess::FromBegin) && header.read(*device);
    mTriangleCount = header.triangleCount;
    mWeightCount = header.weightCount;
    mRecordOffset = zq::SimplificationWeightsHeader::kByteSize;
    mRemainingWeightCount = mWeightCount;
    mCurrentTriangleCount = mTriangleCount;
    mBuffer.clear();
    if (!read || !device->good()) {
        KX_LOG_CRITICAL(nullptr) << "SimplificationWeightList : Fail to read header of " << mLabel;
        return false;
    }
    return !readFirstChunk || readWeights(*device);
}

bool SimplificationWeightList::readWeights(kx::kxIoDeviceRandomAccess& device) {
    const uint32_t n = std::min(mRemainingWeightCount, mChunkSize);
    // Room for the largest chunk is reserved once, so later chunks reuse the storage.
    const size_t capacity = std::min(mChunkSize, mWeightCount);
    if (mBuffer.capacity() < capacity) mBuffer.reserve(capacity);
    mBuffer.assign(n, zq::SimplificationWeight());
    // Chunks are cut from the end: with 10 records and a chunk size of 4, the reads cover records
    // 6 to 9, then 2 to 5, then 0 and 1. The stride of 8 must equal
    // sizeof(zq::SimplificationWeight), which gives the byte count below.
    const uint64_t offset = mRecordOffset + 8 * uint64_t(mRemainingWeightCount - n);
    const size_t bytes = size_t(n) * sizeof(zq::SimplificationWeight);
    const bool sought = device.seek(int64_t(offset), kx::kxIoDeviceRandomAccess::FromBegin);
    const size_t got =
        (sought && n != 0) ? device.readBytes(reinterpret_cast<char*>(mBuffer.data()), bytes) : 0;
    // With n equal to 0 nothing is read, got and bytes are both 0, and the call counts as a
    // successful chunk.
    if (!sought || !device.good() || got != bytes) {
        KX_LOG_CRITICAL(nullptr) << "SimplificationWeightList : Fail to read weights " << mLabel;
        return false;
    }
    ++mChunkReadCount;
    return true;
}

bool SimplificationWeightList::readNextChunk() {
    if (mDevice != nullptr) return readWeights(*mDevice);
    std::unique_ptr<kx::kxIoDeviceFileStream> file = openFile(mPath);
    return file && readWeights(*file);
}

bool SimplificationWeightList::getWeight(zq::SimplificationWeight& weight) {
    if (mBuffer.empty()) {
        if (mRemainingWeightCount == 0) return false;
        // A chunk size of 0 reads successfully yet leaves the buffer empty; the second test keeps
        // back() from being called on it.
        if (!readNextChunk() || mBuffer.empty()) return false;
    }
    weight = mBuffer.back();
    return true;
}

bool SimplificationWeightList::popWeight(zq::SimplificationWeight& weight) {
    if (!getWeight(weight)) return false;
    mBuffer.pop_back();
    --mRemainingWeightCount;
    mCurrentTriangleCount -= weight.triangleReduction;
    // Swapping with a temporary releases the storage, which pop_back would keep.
    if (mRemainingWeightCount == 0) std::vector<zq::SimplificationWeight>().swap(mBuffer);
    return true;
}

void SimplificationWeightList::rewind() {
    mRemainingWeightCount = mWeightCount;
    mCurrentTriangleCount = mTriangleCount;
    // The buffered records belong to the old position; dropping them makes the next getWeight
    // start again at the last record.
    mBuffer.clear();
}
