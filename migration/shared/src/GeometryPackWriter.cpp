/*
 * Writes a pack to a device: version and key size in little-endian order, then one record per
 * geometry, then an all-zero key as the end mark. Calls go start, the adds, finish, since the
 * device and key size that start keeps shape everything after it. addGeometry computes the digests
 * and hands over to addGeometryWithHashes, which writes the record.
 */
#include "migration/shared/GeometryPackWriter.h"

#include <algorithm>

#include "kxOpenSSL/kxIoDeviceHash.h"
#include "kxSystem/kxDataStream.h"

namespace tq::migration::shared {
namespace {

bool digestOf(kx::kxIoDeviceHash::HashType type, const char* data, size_t size, std::vector<char>& out) {
    kx::kxIoDeviceHash hash(type);
    if (!hash.beginDelegation(nullptr, kx::kxIoDevice::Write)) return false;
    // Empty input skips the write but still ends the delegation, so it yields the digest of zero
    // bytes.
    if (size != 0 && hash.writeBytes(data, size) != size) return false;
    if (!hash.endDelegation()) return false;
    const std::vector<unsigned char>& digest = hash.getDigest();
    out.assign(digest.begin(), digest.end());
    return true;
}

bool isAllZero(const kx::kxByteArrayLowFootprint& key) {
    const uint8_t* bytes = key.constRawData();
    return std::all_of(bytes, bytes + key.size(), [](uint8_t b) { return b == 0; });
}

}  // namespace

bool ComputePackDigests(const char* data, size_t size, std::vector<char>& md5, std::vector<char>& sha256) {
    return digestOf(kx::kxIoDeviceHash::Md5, data, size, md5) &&
           digestOf(kx::kxIoDeviceHash::Sha256, data, size, sha256) && md5.size() == 16 &&
           sha256.size() == 32;
}

bool GeometryPackWriter::start(uint32_t keySize, kx::kxIoDevice* device) {
    mKeySize = keySize;
    mDevice = device;
    if (device == nullptr || device->hasDeviceError()) return false;
    kx::kxDataStream stream(*device, kx::kxDataStream::LittleEndian);
    stream << kPackVersion << keySize;
    return true;
}

bool GeometryPackWriter::accepts(uint32_t size, const kx::kxByteArrayLowFootprint& key) const {
    // An all-zero key is refused because it would look the same as the end mark of finish; an
    // empty key is refused too, since all_of holds on no bytes.
    return size != 0 && mDevice != nullptr && !mDevice->hasDeviceError() && key.size() == mKeySize &&
           !isAllZero(key);
}

bool GeometryPackWriter::addGeometry(const char* data, uint32_t size, uint32_t rawSize,
                                     const kx::kxByteArrayLowFootprint& key) {
    if (!accepts(size, key)) return false;
    std::vector<char> md5, sha256;
    if (!ComputePackDigests(data, size, md5, sha256)) return false;
    return addGeometryWithHashes(data, size, rawSize, key, md5, sha256);
}

bool GeometryPackWriter::addGeometryWithHashes(const char* data, uint32_t size, uint32_t rawSize,
                                               const kx::kxByteArrayLowFootprint& key,
                                               const std::vector<char>& md5,
                                               const std::vector<char>& sha256) {
    // The record carries no length for its key or digests, so their sizes are settled before the
    // first byte goes out.
    if (!accepts(size, key) || md5.size() != kMd5Size || sha256.size() != kSha256Size) return false;
    kx::kxDataStream stream(*mDevice, kx::kxDataStream::LittleEndian);
    stream.writeRawData(key.constRawData(), key.size());
    stream << size << rawSize;
    stream.writeRawData(md5.data(), md5.size());
    stream.writeRawData(sha256.data(), sha256.size());
    if (!stream.good()) return false;
    // The data goes to the device in one write, without a copy.
    mDevice->writeBytes(data, size);
    return !mDevice->hasDeviceError();
}

bool GeometryPackWriter::finish() {
    // Without a device or with key size 0 there is no end mark to write, and that counts as
    // success.
    if (mDevice == nullptr || mKeySize == 0) return true;
    static const char kZeros[256] = {};
    for (uint32_t left = mKeySize; left > 0 && !mDevice->hasDeviceError();) {
        // A key size of 600 goes out as 256, 256 and 88 bytes.
        const uint32_t chunk = std::min<uint32_t>(left, sizeof(kZeros));
        mDevice->writeBytes(kZeros, chunk);
        left -= chunk;
    }
    return !mDevice->hasDeviceError();
}

}  // namespace tq::migration::shared
