/*
 * Reads a geometry pack front to back: a version and key size, then records of key, sizes, two
 * digests and data, closed by a key of zero bytes. After each readNextHeader the data may be taken
 * once, by readData or copyData, and data left untaken is skipped by the next header read. The
 * device position is shared state, so a header and its data must be read without another reader in
 * between. Most failures reset the reader, which then refuses further reads until it is opened
 * again.
 */
#include "migration/from40to41/GeometryPackReader.h"

#include <algorithm>

#include "kxSystem/kxDataStream.h"
#include "kxSystem/kxIoDeviceFileStream.h"
#include "kxSystem/kxLogObject.h"

namespace tq::migration::ferrygate {

GeometryPackReader::~GeometryPackReader() { reset(); }

// Leaves mFinished as it is, so that after the last record the caller can still tell a regular end
// from a failure.
void GeometryPackReader::reset() {
    mDataSize = 0;
    mRawSize = 0;
    mKey = kx::kxByteArrayLowFootprint();
    mMd5.clear();
    mSha256.clear();
    mKeyScratch.clear();
    mDataPending = false;
    mOwnedDevice.reset();
    mDevice = nullptr;
    mKeySize = 0;
}

bool GeometryPackReader::open(kx::kxIoDevice* device) {
    std::unique_ptr<kx::kxIoDevice> kept;
    // openFileUtf8 passes the device this reader already owns. It is moved aside first, as reset
    // would otherwise destroy the device about to be read.
    if (mOwnedDevice.get() == device) kept = std::move(mOwnedDevice);
    reset();
    mOwnedDevice = std::move(kept);
    mFinished = false;
    mDevice = device;
    if (device == nullptr) {
        KX_LOG_WARNING(nullptr) << "Invalid pack file version";
        reset();
        return false;
    }
    kx::kxDataStream stream(*device, kx::kxDataStream::LittleEndian);
    uint32_t version = 0;
    stream >> version;
    // Four little-endian bytes: 04 00 00 00 is accepted, any other version is refused.
    if (!stream.good() || version != 4) {
        KX_LOG_WARNING(nullptr) << "Invalid pack file version";
        reset();
        return false;
    }
    uint32_t keySize = 0;
    stream >> keySize;
    if (!stream.good()) {
        KX_LOG_WARNING(nullptr) << "Fail to read sourcemodeluid size";
        reset();
        return false;
    }
    mKeySize = keySize;
    return true;
}

bool GeometryPackReader::openFileUtf8(const std::string& path) {
    auto file = std::make_unique<kx::kxIoDeviceFileStream>(path, kx::kxIoDevice::Read, true);
    if (!file->isOpen() || file->hasDeviceError()) {
        KX_LOG_WARNING(nullptr) << "Fail to open file " << path;
        reset();
        return false;
    }
    mOwnedDevice = std::move(file);
    return open(mOwnedDevice.get());
}

// Appends count bytes to out. The vector grows by at most kReadStep at a time, so a wrong size in
// a damaged pack fails at the end of the input rather than by one huge allocation. After a short
// read, out keeps only the bytes that arrived.
bool GeometryPackReader::readBounded(std::vector<char>& out, uint64_t count) {
    uint64_t done = 0;
    while (done < count) {
        const size_t step = static_cast<size_t>(std::min<uint64_t>(count - done, kReadStep));
        const size_t at = out.size();
        out.resize(at + step);
        const size_t got = mDevice->readBytes(out.data() + at, step);
        if (got < step) {
            out.resize(at + std::min(got, step));
            return false;
        }
        done += step;
    }
    return true;
}

// Returns false both at the end of the pack and on failure; the finished flag tells them apart.
bool GeometryPackReader::readNextHeader() {
    if (mFinished || mDevice == nullptr) return false;
    // Data sits between two headers, so untaken data must be passed over or its bytes would be
    // read as the next key.
    if (mDataPending && !readData(nullptr)) return false;

    mKeyScratch.clear();
    if (!readBounded(mKeyScratch, mKeySize)) {
        reset();
        return false;
    }
    // The closing key is tested before the sizes and digests are read, because nothing more is
    // expected after it.
    if (std::all_of(mKeyScratch.begin(), mKeyScratch.end(), [](char b) { return b == 0; })) {
        mFinished = true;
        reset();
        return false;
    }
    mKey = kx::kxByteArrayLowFootprint(mKeyScratch.data(), mKeySize);

    kx::kxDataStream stream(*mDevice, kx::kxDataStream::LittleEndian);
    stream >> mDataSize >> mRawSize;
    mMd5.resize(16);
    stream.readRawData(mMd5.data(), mMd5.size());
    mSha256.resize(32);
    stream.readRawData(mSha256.data(), mSha256.size());
    mDataPending = true;
    return stream.good();
}

// Hands out the right to read the current data once per header. The flag is cleared before the
// read, so a second call for the same record returns false instead of running into the next
// header.
bool GeometryPackReader::takePendingData() {
    if (mDataSize == 0 || !mDataPending || mDevice == nullptr) return false;
    mDataPending = false;
    return true;
}

// A null out skips the data. Otherwise out is replaced, and its capacity can be reused from record
// to record.
bool GeometryPackReader::readData(std::vector<char>* out) {
    if (!takePendingData()) return false;
    if (out != nullptr) {
        out->clear();
        if (!readBounded(*out, mDataSize)) {
            KX_LOG_CRITICAL(nullptr) << "GeometryPackReader fail to read data";
            reset();
            return false;
        }
        return mDevice->good();
    }
    if (mDevice->skipBytes(mDataSize) < mDataSize) {
        KX_LOG_CRITICAL(nullptr) << "GeometryPackReader fail to skip data";
        reset();
        return false;
    }
    return mDevice->good();
}

bool GeometryPackReader::copyData(kx::kxIoDevice* out, std::vector<char>* buffer, uint64_t chunkSize) {
    if (!takePendingData()) return false;
    std::vector<char> ownBuffer;
    std::vector<char>& block = buffer != nullptr ? *buffer : ownBuffer;
    const size_t chunk = static_cast<size_t>(std::min<uint64_t>(chunkSize, mDataSize));
    block.resize(chunk);
    uint64_t copied = 0;
    // A short read is accepted here and the loop asks again; only a read of zero bytes or a device
    // error ends the copy. With 2500 bytes and a chunk of 1000, full reads bring 1000, 1000 and
    // 500.
    while (copied < mDataSize) {
        const size_t asked = static_cast<size_t>(std::min<uint64_t>(mDataSize - copied, chunk));
        const size_t got = asked == 0 ? 0 : mDevice->readBytes(block.data(), asked);
        if (got == 0 || mDevice->hasDeviceError() || out == nullptr) {
            KX_LOG_CRITICAL(nullptr) << "GeometryPackReader fail to read data";
            reset();
            return false;
        }
        out->writeBytes(block.data(), got);
        copied += got;
    }
    return mDevice->good();
}

}  // namespace tq::migration::ferrygate
