#pragma once
// AES-256-GCM deciphering as a reading filter device, and its key.
//
// The source holds the 12-byte nonce, the cipher text and the 16-byte tag (the layout of
// kxAesGcm.h; no additional data). The initialisation vector given with the key must be empty: the
// nonce travels with the data. The first read takes the whole source (at most the buffer size given
// at construction, else "Ciphered data larger than <n> bytes"), checks the tag and then serves the
// clear bytes; a wrong key or altered data puts the device in error. One thread at a time.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/kxIoDevice.h"

namespace kx {

class kxAesKey {
public:
    kxAesKey() = default;
    // key must hold 32 bytes for a usable key.
    explicit kxAesKey(const std::vector<unsigned char>& key) : mKey(key.begin(), key.end()) {}
    ~kxAesKey();
    kxAesKey(const kxAesKey&) = default;
    kxAesKey& operator=(const kxAesKey&) = default;
    bool isValid() const { return mKey.size() == 32; }
    // Why a device cannot take this key with initialisationVector ("AES key must hold 32 bytes", or
    // the vector is not empty); null when it can.
    const char* refusalWith(const std::vector<unsigned char>& initialisationVector) const;
    const std::string& bytes() const { return mKey; }

private:
    std::string mKey;  // wiped on destruction
};

class kxIoDeviceAesDeCipherer : public kxIoDevice {
public:
    explicit kxIoDeviceAesDeCipherer(size_t bufferSize);
    ~kxIoDeviceAesDeCipherer() override;

    bool setAesKeyAndIVec(const kxAesKey& key, const std::vector<unsigned char>& initialisationVector);
    // way must be Read; source is borrowed until endDelegation.
    bool beginDelegation(kxIoDevice* source, bool way);
    bool endDelegation();

    size_t readBytes(char* data, size_t size) override;
    size_t writeBytes(const char*, size_t) override { return 0; }
    bool atEnd() const override { return mOpened && mOffset >= mPlain.size(); }

private:
    bool open();

    size_t mBufferSize;             // most ciphered bytes taken from the source
    kxAesKey mKey;                  // the key, set by setAesKeyAndIVec
    kxIoDevice* mSource = nullptr;  // borrowed during the delegation
    bool mOpened = false;           // the source was read and checked
    std::string mPlain;             // clear bytes, wiped on destruction
    size_t mOffset = 0;             // next clear byte to serve
};

}  // namespace kx
