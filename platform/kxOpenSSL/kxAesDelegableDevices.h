#pragma once
// The AES-256-GCM stage (filter type 513) as filter devices of a save or load chain: a cipherer that
// seals what is written to it in the layout of kxAesDeCipherer.h (12-byte nonce, cipher text, 16-byte
// tag) and a decipherer over kx::kxIoDeviceAesDeCipherer. Both hold the whole message: at most
// maxBytes clear (cipherer) or sealed (decipherer) bytes, else the device fails. The key is set with
// setAesKeyAndIVec before the delegation; the initialisation vector must be empty (the nonce travels
// with the data). One thread at a time.

#include <cstddef>
#include <string>
#include <vector>

#include "kxCompress/kxIoDeviceDelegable.h"
#include "kxOpenSSL/kxAesDeCipherer.h"

namespace kx {

class kxIoDeviceAesCipherer : public kxIoDeviceDelegable {
public:
    explicit kxIoDeviceAesCipherer(size_t maxBytes);
    ~kxIoDeviceAesCipherer() override;

    // extra is unused (0).
    bool setAesKeyAndIVec(const kxAesKey& key, const std::vector<unsigned char>& initialisationVector,
                          int extra = 0);

    bool beginDelegation(kxIoDevice* target, DataWay way) override;
    // Seals the collected bytes and writes them to the target.
    bool endDelegation() override;
    bool isDelegating() const override { return mTarget != nullptr; }
    int getDelegableType() const override { return Aes; }

    size_t readBytes(char* data, size_t size) override;
    size_t writeBytes(const char* data, size_t size) override;
    bool atEnd() const override { return true; }

private:
    size_t mMaxBytes;               // most clear bytes of one message
    kxAesKey mKey;                  // set by setAesKeyAndIVec
    std::string mPlain;             // clear bytes of the running delegation, wiped afterwards
    kxIoDevice* mTarget = nullptr;  // borrowed target of the running delegation
};

class kxIoDeviceAesDelegableDeCipherer : public kxIoDeviceDelegable {
public:
    explicit kxIoDeviceAesDelegableDeCipherer(size_t maxBytes);

    // extra is unused (0).
    bool setAesKeyAndIVec(const kxAesKey& key, const std::vector<unsigned char>& initialisationVector,
                          int extra = 0);

    bool beginDelegation(kxIoDevice* target, DataWay way) override;
    bool endDelegation() override;
    bool isDelegating() const override { return mDelegating; }
    int getDelegableType() const override { return Aes; }

    size_t readBytes(char* data, size_t size) override;
    size_t writeBytes(const char* data, size_t size) override;
    bool atEnd() const override { return !mDelegating || hasDeviceError() || mInner.atEnd(); }
    bool hasDeviceError() const override {
        return kxIoDeviceDelegable::hasDeviceError() || mInner.hasDeviceError();
    }
    std::string getDeviceErrorMsg() const override;

private:
    kxIoDeviceAesDeCipherer mInner;  // the deciphering device of the layout
    bool mDelegating = false;        // between beginDelegation and endDelegation
};

}  // namespace kx
