/*
 * Hashes bytes on their way to or from a borrowed target device, using an OpenSSL digest context
 * that exists only while a delegation runs. beginDelegation picks the direction, readBytes or
 * writeBytes feeds the digest, and endDelegation stores the result in mDigest. While reading, the
 * end and error state are those of the target as well as the device's own.
 */
#include "kxOpenSSL/kxIoDeviceHash.h"

#include <openssl/evp.h>

#include "kxSystem/kxBase64.h"

namespace kx {

struct kxIoDeviceHash::Context {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Context() { EVP_MD_CTX_free(ctx); }
};

kxIoDeviceHash::kxIoDeviceHash(HashType type) : kxIoDevice(Write), mType(type) {}

kxIoDeviceHash::~kxIoDeviceHash() = default;

bool kxIoDeviceHash::beginDelegation(kxIoDevice* target, DataWay way) {
    const bool reading = way == Read;
    if ((target != nullptr && !target->good()) || mContext || (way != Write && !reading) ||
        (reading && target == nullptr)) {
        setDeviceError("Fail to begin hash delegation");
        return false;
    }
    clearDeviceError();
    mContext.reset(new Context());
    const EVP_MD* md = mType == Md5 ? EVP_md5() : EVP_sha256();
    // The target and direction are stored only after the digest has started, so a failed start
    // leaves no delegation running.
    if (mContext->ctx == nullptr || EVP_DigestInit_ex(mContext->ctx, md, nullptr) != 1) {
        mContext.reset();
        setDeviceError("Fail to initialize hash");
        return false;
    }
    mTarget = target;
    mReading = reading;
    changeSupportedDataWay(reading ? Read : Write);
    mDigest.clear();
    return true;
}

bool kxIoDeviceHash::endDelegation() {
    if (!mContext) {
        setDeviceError("No delegation to end");
        return false;
    }
    // A reading delegation keeps its source's error as its own: the digest is complete but covers
    // only what could be read, which hasDeviceError tells afterwards.
    const bool sourceFailed = mReading && mTarget != nullptr && mTarget->hasDeviceError();
    const std::string sourceError = sourceFailed ? mTarget->getDeviceErrorMsg() : std::string();
    const bool wasReading = mReading;
    const bool wasGood = kxIoDevice::good() && !sourceFailed;
    mTarget = nullptr;
    mReading = false;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    const bool done = EVP_DigestFinal_ex(mContext->ctx, digest, &length) == 1;
    mContext.reset();
    // Copies the error into this device, since the source is no longer consulted from here on.
    if (sourceFailed) setDeviceError(sourceError);
    if (!done) {
        setDeviceError("Fail to finalize hash");
        return false;
    }
    mDigest.assign(digest, digest + length);
    // Writing reports any earlier error as false. Reading returns true once the digest is
    // complete, even after a source error, so the caller must also check hasDeviceError.
    return wasReading ? done : wasGood;
}

std::string kxIoDeviceHash::getDigestBase64() const { return base64Encode(mDigest, Base64CharSet::Standard); }

bool kxIoDeviceHash::atEnd() const {
    if (!mReading || mTarget == nullptr) return true;
    // An error counts as the end, so a loop that waits for atEnd stops even when the source never
    // reaches its own end.
    return hasDeviceError() || mTarget->atEnd();
}

bool kxIoDeviceHash::hasDeviceError() const {
    return kxIoDevice::hasDeviceError() || (mReading && mTarget != nullptr && mTarget->hasDeviceError());
}

std::string kxIoDeviceHash::getDeviceErrorMsg() const {
    if (kxIoDevice::hasDeviceError() || !mReading || mTarget == nullptr)
        return kxIoDevice::getDeviceErrorMsg();
    return mTarget->getDeviceErrorMsg();
}

size_t kxIoDeviceHash::readBytes(char* data, size_t size) {
    if (!mContext || !mReading || !good()) {
        // An error already present is kept and not replaced by this message.
        if (good()) setDeviceError("Hash device read outside a reading delegation");
        return 0;
    }
    const size_t got = mTarget->readBytes(data, size);
    // Only the bytes really delivered are hashed: a request for 100 that yields 40 adds 40.
    if (got > 0 && EVP_DigestUpdate(mContext->ctx, data, got) != 1) {
        setDeviceError("Fail to update hash");
        return 0;
    }
    return got;
}

size_t kxIoDeviceHash::writeBytes(const char* data, size_t size) {
    if (!mContext || mReading || !good()) {
        if (good()) setDeviceError("Hash device written outside a delegation");
        return 0;
    }
    if (size > 0 && EVP_DigestUpdate(mContext->ctx, data, size) != 1) {
        setDeviceError("Fail to update hash");
        return 0;
    }
    if (mTarget == nullptr) return size;
    const size_t taken = mTarget->writeBytes(data, size);
    // The digest already covers all size bytes here. If the target takes 6 of 10, digest and
    // target disagree, so the error is set and endDelegation returns false.
    if (taken != size) setDeviceError("Hash target refused bytes : " + mTarget->getDeviceErrorMsg());
    return taken;
}

}  // namespace kx
