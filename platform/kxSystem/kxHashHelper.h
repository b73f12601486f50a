#pragma once
// Digests of byte strings by hash type. Type 7 is a 32-bit non-cryptographic hash (MurmurHash3,
// x86 32-bit variant, seed 0): a 4-byte digest, spread well enough for table buckets and stable
// across runs and machines (the digest is written in the host's byte order).
//
// A helper holds no state between calls: const members may be called from several threads at once.

#include <cstddef>
#include <cstdint>

namespace kx {

class HashHelper {
public:
    static constexpr int kHash32 = 7;

    // An unknown type gives a helper whose computeHash fails.
    explicit HashHelper(int hashType);

    int getHashType() const { return mType; }
    bool isValid() const { return mType == kHash32; }
    // Bytes of one digest; 0 for an unknown type.
    size_t getDigestSize() const { return isValid() ? 4 : 0; }

    // Writes the digest of data[0, size) into digest (getDigestSize() bytes). data may be null when
    // size is 0. False for an unknown type (digest untouched).
    bool computeHash(const void* data, size_t size, void* digest) const;

    // The type-7 digest as a number.
    static uint32_t Hash32(const void* data, size_t size);

private:
    int mType;  // the hash type given at construction
};

}  // namespace kx
