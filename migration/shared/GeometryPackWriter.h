#pragma once
// Writer of a geometry pack ("high.bin"): one record per source model, each a data blob under a
// fixed-size key with its MD5 and SHA-256 digests. All integers are unsigned 32-bit little-endian,
// without padding:
//
//   offset  size  content
//   0       4     version, always 4
//   4       4     key size K
//   8       ...   records, back to back, in the order they were added:
//                   K      key (never all zero bytes)
//                   4      data size N (never 0)
//                   4      raw size (the caller's value: the uncompressed size of the data)
//                   16     MD5 of the N data bytes
//                   32     SHA-256 of the N data bytes
//                   N      data
//   ...   K       end record: K zero bytes
//
// A key of zero bytes only reads as the end record, so the writer refuses one. The records are not
// sorted and their keys not checked for uniqueness. Nothing is logged.
//
// The device is borrowed: the caller opens it before start and closes it after finish; the writer
// never flushes, closes or deletes it. No lock: callers that add records from several threads hold
// a mutex of their own around each addGeometry.

#include <cstdint>
#include <vector>

#include "base/kxByteArrayLowFootprint.h"
#include "base/kxIoDevice.h"

namespace tq::migration::shared {

class GeometryPackWriter {
public:
    static constexpr uint32_t kPackVersion = 4;
    static constexpr uint32_t kMd5Size = 16;
    static constexpr uint32_t kSha256Size = 32;

    GeometryPackWriter() = default;
    GeometryPackWriter(const GeometryPackWriter&) = delete;
    GeometryPackWriter& operator=(const GeometryPackWriter&) = delete;
    // Writes nothing: a pack not finished has no end record.
    ~GeometryPackWriter() = default;

    // Writes the header (version 4, keySize). device must not be null; false, writing nothing, when
    // it already reports an error. Called once per pack.
    bool start(uint32_t keySize, kx::kxIoDevice* device);
    // One record of the size bytes at data, their digests computed here. False, writing nothing,
    // when size is 0, the device reports an error, the key is not keySize bytes long or is all zero
    // bytes. False after a write error too: the record may then be partial and the file unusable.
    bool addGeometry(const char* data, uint32_t size, uint32_t rawSize,
                     const kx::kxByteArrayLowFootprint& key);
    // The same with digests the caller holds; also refused unless md5 holds 16 bytes and sha256 32.
    bool addGeometryWithHashes(const char* data, uint32_t size, uint32_t rawSize,
                               const kx::kxByteArrayLowFootprint& key, const std::vector<char>& md5,
                               const std::vector<char>& sha256);
    // Writes the end record; true unless the device reports an error. Without a started pack, or
    // with key size 0, writes nothing and returns true.
    bool finish();

    uint32_t getKeySize() const { return mKeySize; }

private:
    // The refusals shared by both record additions (nothing is written when one applies).
    bool accepts(uint32_t size, const kx::kxByteArrayLowFootprint& key) const;

    uint32_t mKeySize = 0;              // key size of the pack, 0 until start
    kx::kxIoDevice* mDevice = nullptr;  // borrowed, null until start
};

// MD5 (16 bytes) and SHA-256 (32 bytes) of size bytes at data; false when the digests cannot be
// computed.
bool ComputePackDigests(const char* data, size_t size, std::vector<char>& md5, std::vector<char>& sha256);

}  // namespace tq::migration::shared
