#pragma once
// Hashing filter device. Between beginDelegation and endDelegation:
//   way Write: every byte written to it is hashed and passed on to the target (borrowed), or only
//              hashed when there is no target;
//   way Read:  every byte read through it comes from the target (borrowed, required) and is hashed;
//              atEnd and the error state follow the target's too, so a read loop ends on its error.
// endDelegation completes the digest. One thread at a time.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/kxIoDevice.h"

namespace kx {

class kxIoDeviceHash : public kxIoDevice {
public:
    // IdSha256 is SHA-256 as well: the hash type behind generated identifiers.
    enum HashType : int { Md5 = 1, Sha256 = 3, IdSha256 = 11 };

    explicit kxIoDeviceHash(HashType type);
    ~kxIoDeviceHash() override;

    // Write: target may be null (the bytes are hashed, not passed on). Read: target is the source.
    // False when target is in error (or missing for Read), a delegation already runs or the hash
    // cannot start.
    bool beginDelegation(kxIoDevice* target, DataWay way);
    // Completes the digest; false when the device is in error or no delegation runs.
    bool endDelegation();
    // The digest of the last completed delegation (16 bytes for MD5, 32 for the SHA-256 types).
    const std::vector<unsigned char>& getDigest() const { return mDigest; }
    // The digest in base64 (standard alphabet).
    std::string getDigestBase64() const;

    bool isDelegating() const { return mContext != nullptr; }

    size_t readBytes(char* data, size_t size) override;
    size_t writeBytes(const char* data, size_t size) override;
    bool atEnd() const override;
    bool hasDeviceError() const override;
    std::string getDeviceErrorMsg() const override;

private:
    struct Context;
    HashType mType;
    std::unique_ptr<Context> mContext;  // the running digest, null outside a delegation
    kxIoDevice* mTarget = nullptr;      // borrowed during the delegation, may be null
    bool mReading = false;              // the delegation reads from mTarget
    std::vector<unsigned char> mDigest;
};

}  // namespace kx
