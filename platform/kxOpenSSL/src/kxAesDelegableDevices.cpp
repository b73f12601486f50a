/*
 * Offers AES-GCM ciphering and deciphering as filter devices that run between beginDelegation and
 * endDelegation. The ciphering side collects clear bytes in memory and writes to its target just
 * once, in endDelegation, because the message is sealed as a whole. The deciphering side forwards
 * to an inner kxIoDeviceAesDeCipherer and adds the delegation checks and byte counts. In both, the
 * key is set first and stays for later delegations.
 */
#include "kxOpenSSL/kxAesDelegableDevices.h"

#include "kxOpenSSL/kxAesGcm.h"
#include "kxSystem/kxStringUtils.h"

namespace kx {

kxIoDeviceAesCipherer::kxIoDeviceAesCipherer(size_t maxBytes)
    : kxIoDeviceDelegable(Write), mMaxBytes(maxBytes) {}

kxIoDeviceAesCipherer::~kxIoDeviceAesCipherer() { kxStringUtils::wipe(mPlain); }

bool kxIoDeviceAesCipherer::setAesKeyAndIVec(const kxAesKey& key,
                                             const std::vector<unsigned char>& initialisationVector, int) {
    if (const char* refusal = key.refusalWith(initialisationVector)) {
        setDeviceError(refusal);
        return false;
    }
    mKey = key;
    return true;
}

bool kxIoDeviceAesCipherer::beginDelegation(kxIoDevice* target, DataWay way) {
    // Tested before clearDeviceError, so a refused second start leaves its error on the running
    // delegation, and endDelegation then writes nothing.
    if (mTarget != nullptr) {
        setDeviceError("Fail to begin ciphering: a delegation is already running");
        return false;
    }
    clearDeviceError();
    if (target == nullptr || way != Write || !target->good()) {
        setDeviceError("Fail to begin ciphering delegation");
        return false;
    }
    if (!mKey.isValid()) {
        setDeviceError("No AES key");
        return false;
    }
    mTarget = target;
    kxStringUtils::wipe(mPlain);
    mCompressedBytes = mUncompressedBytes = 0;
    return true;
}

size_t kxIoDeviceAesCipherer::writeBytes(const char* data, size_t size) {
    if (mTarget == nullptr) {
        setDeviceError("Fail to cipher: no delegation is running");
        return 0;
    }
    if (!good()) return 0;
    // Written as a subtraction so that a huge size cannot overflow a sum; mPlain never exceeds
    // mMaxBytes, so it cannot wrap either. With a limit of 100 and 90 bytes held, 10 more are
    // taken but 11 are refused whole.
    if (size > mMaxBytes - mPlain.size()) {
        setDeviceError("Clear data larger than " + std::to_string(mMaxBytes) + " bytes");
        return 0;
    }
    mPlain.append(data, size);
    mUncompressedBytes += size;
    return size;
}

size_t kxIoDeviceAesCipherer::readBytes(char*, size_t) {
    setDeviceError("readBytes is not supported");
    return 0;
}

// Seals the collected text and hands it to the target, unless an earlier error stands. Success or
// not, the clear text is wiped and the target released, so a new delegation can begin.
bool kxIoDeviceAesCipherer::endDelegation() {
    if (mTarget == nullptr) {
        setDeviceError("Fail to end ciphering: no delegation is running");
        return false;
    }
    bool ok = good();
    if (ok) {
        std::string sealed, error;
        ok = kxOpenSSL::aesGcmSeal(mKey.bytes(), mPlain, std::string(), sealed, error);
        if (!ok) {
            setDeviceError(error);
        } else if (mTarget->writeBytes(sealed.data(), sealed.size()) != sealed.size()) {
            setDeviceError("Fail to write ciphered data : " + mTarget->getDeviceErrorMsg());
            ok = false;
        } else {
            // Counts the sealed message, 28 bytes more than the clear text; it stays 0 when
            // sealing or writing fails.
            mCompressedBytes = sealed.size();
        }
    }
    kxStringUtils::wipe(mPlain);
    mTarget = nullptr;
    return ok;
}

kxIoDeviceAesDelegableDeCipherer::kxIoDeviceAesDelegableDeCipherer(size_t maxBytes)
    : kxIoDeviceDelegable(Read), mInner(maxBytes) {}

bool kxIoDeviceAesDelegableDeCipherer::setAesKeyAndIVec(
    const kxAesKey& key, const std::vector<unsigned char>& initialisationVector, int) {
    return mInner.setAesKeyAndIVec(key, initialisationVector);
}

// An error of the wrapper itself, such as a call outside a delegation, takes precedence over one
// from the inner device.
std::string kxIoDeviceAesDelegableDeCipherer::getDeviceErrorMsg() const {
    return kxIoDeviceDelegable::hasDeviceError() ? kxIoDeviceDelegable::getDeviceErrorMsg()
                                                 : mInner.getDeviceErrorMsg();
}

bool kxIoDeviceAesDelegableDeCipherer::beginDelegation(kxIoDevice* target, DataWay way) {
    if (mDelegating) {
        setDeviceError("Fail to begin deciphering: a delegation is already running");
        return false;
    }
    clearDeviceError();
    if (way != Read) {
        setDeviceError("Fail to begin deciphering: a decipherer only reads");
        return false;
    }
    // The inner flag true stands for reading. When the inner device refuses, mDelegating stays
    // false and there is nothing to end.
    mDelegating = mInner.beginDelegation(target, true);
    mCompressedBytes = mUncompressedBytes = 0;
    return mDelegating;
}

size_t kxIoDeviceAesDelegableDeCipherer::readBytes(char* data, size_t size) {
    if (!mDelegating) {
        setDeviceError("Fail to decipher: no delegation is running");
        return 0;
    }
    const size_t got = mInner.readBytes(data, size);
    mUncompressedBytes += got;
    return got;
}

size_t kxIoDeviceAesDelegableDeCipherer::writeBytes(const char*, size_t) {
    setDeviceError("Write is not supported");
    return 0;
}

bool kxIoDeviceAesDelegableDeCipherer::endDelegation() {
    if (!mDelegating) {
        setDeviceError("Fail to end deciphering: no delegation is running");
        return false;
    }
    mDelegating = false;
    // A message not yet read is still checked: its tag must hold.
    char probe = 0;
    // A read of 0 bytes opens the message without taking any plain text. It must come before
    // mInner.endDelegation, which drops the source the message is read from.
    if (mInner.good() && !mInner.atEnd()) mInner.readBytes(&probe, 0);
    return mInner.endDelegation() && good();
}

}  // namespace kx
