#pragma once
// The build-wide compression level of a 3.3 build ("compressionlevel"), its filter device type, and
// StreamDriverSet: a universal stream mesh driver with the filter devices it reads and writes
// through.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kxCompress/kxIoDeviceDelegable.h"
#include "kxOpenSSL/kxAesDeCipherer.h"
#include "kxSceneGraph/kxUniversalStreamMeshDriver.h"

namespace tq::migration::ferrylock {

enum CompressionLevel : int32_t { CL_Raw = 0, CL_Zip = 1, CL_Lzma = 2, CL_Invalid = 3 };

// "Raw", "Zip", "Lzma" exactly; anything else is CL_Invalid with a WARNING line.
CompressionLevel parseCompressionLevel(const std::string& text);
// 257, 258, 259; any other value logs CRITICAL and gives 257.
int compressionLevelToDeviceType(CompressionLevel level);

class StreamDriverSet {
public:
    enum Flags : uint32_t {
        RegisterDriver = 1,     // the driver goes to the front of the I/O manager's mesh drivers
        Compressors = 2,        // LZMA (preset 5) and zip (level 6) compressors
        Decompressors = 4,      // LZMA and zip decompressors
        Cipherer = 8,           // AES cipher stage
        Decipherer = 16,        // AES decipher stage
        LzmaWithoutCheck = 32,  // kept for the flag's meaning; the LZMA filter always checks
    };

    explicit StreamDriverSet(uint32_t flags);
    ~StreamDriverSet();
    StreamDriverSet(const StreamDriverSet&) = delete;
    StreamDriverSet& operator=(const StreamDriverSet&) = delete;

    kx::kxUniversalStreamMeshDriver& getDriver() { return *mDriver; }
    // The devices made, in creation order.
    const std::vector<std::unique_ptr<kx::kxIoDeviceDelegable>>& getDevices() const { return mDevices; }

    // Save chain: the level's type unless raw, then 513 when key is valid (the key and vector go to
    // the first cipher and decipher devices).
    void configureSaveChain(CompressionLevel level, const kx::kxAesKey& key,
                            const std::vector<unsigned char>& initialisationVector);

private:
    std::vector<std::unique_ptr<kx::kxIoDeviceDelegable>> mDevices;  // owned, in creation order
    std::unique_ptr<kx::kxUniversalStreamMeshDriver> mDriver;        // owned
    bool mRegistered = false;                                        // with the I/O manager
};

}  // namespace tq::migration::ferrylock
