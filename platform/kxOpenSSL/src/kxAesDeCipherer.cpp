/*
 * Deciphers an AES-GCM message taken from another device and serves the plain text through
 * readBytes. The key must be set before beginDelegation, which only stores the borrowed source.
 * The first read pulls in the whole source and checks its tag, so no plain byte is handed out
 * before the message is authenticated. Later reads copy from mPlain and advance mOffset.
 */
#include "kxOpenSSL/kxAesDeCipherer.h"

#include <algorithm>

#include "kxOpenSSL/kxAesGcm.h"
#include "kxSystem/kxStringUtils.h"

namespace kx {

kxAesKey::~kxAesKey() { kxStringUtils::wipe(mKey); }

// Null means the pair is accepted; otherwise the text is a literal that the callers report as
// their device error.
const char* kxAesKey::refusalWith(const std::vector<unsigned char>& initialisationVector) const {
    if (!isValid()) return "AES key must hold 32 bytes";
    if (!initialisationVector.empty())
        return "AES-GCM takes its nonce from the data: the initialisation vector must be empty";
    return nullptr;
}

kxIoDeviceAesDeCipherer::kxIoDeviceAesDeCipherer(size_t bufferSize)
    : kxIoDevice(Read), mBufferSize(bufferSize) {}

kxIoDeviceAesDeCipherer::~kxIoDeviceAesDeCipherer() { kxStringUtils::wipe(mPlain); }

bool kxIoDeviceAesDeCipherer::setAesKeyAndIVec(const kxAesKey& key,
                                               const std::vector<unsigned char>& initialisationVector) {
    if (const char* refusal = key.refusalWith(initialisationVector)) {
        setDeviceError(refusal);
        return false;
    }
    mKey = key;
    return true;
}

bool kxIoDeviceAesDeCipherer::beginDelegation(kxIoDevice* source, bool way) {
    if (source == nullptr || !source->good() || mSource != nullptr || !way) {
        setDeviceError("Fail to begin deciphering delegation");
        return false;
    }
    if (!mKey.isValid()) {
        setDeviceError("No AES key");
        return false;
    }
    mSource = source;
    mOpened = false;
    mPlain.clear();
    mOffset = 0;
    return true;
}

bool kxIoDeviceAesDeCipherer::endDelegation() {
    const bool running = mSource != nullptr;
    mSource = nullptr;
    if (!running) setDeviceError("No delegation to end");
    return running && good();
}

bool kxIoDeviceAesDeCipherer::open() {
    mOpened = true;
    std::string sealed;
    std::vector<char> block(65536);
    while (!mSource->atEnd() && mSource->good()) {
        const size_t got = mSource->readBytes(block.data(), block.size());
        if (got == 0) break;
        // The limit counts sealed bytes, nonce and tag included, and is checked before the append:
        // with a limit of 100, at most 72 plain bytes can arrive.
        if (sealed.size() + got > mBufferSize) {
            setDeviceError("Ciphered data larger than " + std::to_string(mBufferSize) + " bytes");
            return false;
        }
        sealed.append(block.data(), got);
    }
    // The loop also ends on a source error, which must be reported as such and not as a short or
    // altered message.
    if (!mSource->good()) {
        setDeviceError("Fail to read ciphered data : " + mSource->getDeviceErrorMsg());
        return false;
    }
    // Exactly 28 bytes pass: that is a sealed empty text.
    if (sealed.size() < kxOpenSSL::kAesGcmNonceSize + kxOpenSSL::kAesGcmTagSize) {
        setDeviceError("Ciphered data too short");
        return false;
    }
    std::string error;
    if (!kxOpenSSL::aesGcmOpen(mKey.bytes(), sealed, std::string(), mPlain, error)) {
        setDeviceError(error);
        return false;
    }
    return true;
}

size_t kxIoDeviceAesDeCipherer::readBytes(char* data, size_t size) {
    if (!good()) return 0;
    if (mSource == nullptr && !mOpened) {
        setDeviceError("Deciphering device read outside a delegation");
        return 0;
    }
    // Even a read of size 0 opens and checks the message;
    // kxIoDeviceAesDelegableDeCipherer::endDelegation relies on this.
    if (!mOpened && !open()) return 0;
    // mOffset stays at or below mPlain.size(), so the subtraction cannot wrap; once all is read,
    // step is 0.
    const size_t step = std::min(size, mPlain.size() - mOffset);
    std::copy(mPlain.data() + mOffset, mPlain.data() + mOffset + step, data);
    mOffset += step;
    return step;
}

}  // namespace kx
