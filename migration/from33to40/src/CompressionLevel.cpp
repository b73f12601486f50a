/*
 * Turns compression level names into stream device types and sets up the compression and AES
 * devices that a mesh driver's stream can delegate to. A StreamDriverSet creates the devices its
 * flags ask for, owns them together with the driver, and undoes each registration when it is
 * destroyed. configureSaveChain is called afterwards: it selects the stages a save goes through
 * and hands the AES key to devices that the constructor has already registered.
 */
#include "migration/from33to40/CompressionLevel.h"

#include "kxCompress/kxIoDeviceCompressFactory.h"
#include "kxOpenSSL/kxAesDelegableDevices.h"
#include "kxSceneGraph/kxIoManager.h"
#include "kxSystem/kxLogObject.h"

namespace tq::migration::ferrylock {
namespace {

constexpr size_t kFilterBuffer = 1048576;
// The cipher stage holds one whole record.
constexpr size_t kAesStageBytes = size_t(1) << 30;

}  // namespace

// The match is exact and case-sensitive: "zip" logs a warning and gives CL_Invalid, which
// compressionLevelToDeviceType then maps to Raw with a critical line.
CompressionLevel parseCompressionLevel(const std::string& text) {
    if (text == "Raw") return CL_Raw;
    if (text == "Zip") return CL_Zip;
    if (text == "Lzma") return CL_Lzma;
    KX_LOG_WARNING(nullptr) << "Compression level, invalid value :" << text;
    return CL_Invalid;
}

int compressionLevelToDeviceType(CompressionLevel level) {
    switch (level) {
        case CL_Raw:
            return kx::kxIoDeviceDelegable::Raw;
        case CL_Zip:
            return kx::kxIoDeviceDelegable::Zip;
        case CL_Lzma:
            return kx::kxIoDeviceDelegable::Lzma;
        default:
            break;
    }
    KX_LOG_CRITICAL(nullptr) << "Unmanaged Compression level enum " << static_cast<int>(level)
                             << " default to CL_Raw";
    return kx::kxIoDeviceDelegable::Raw;
}

StreamDriverSet::StreamDriverSet(uint32_t flags)
    : mDriver(std::make_unique<kx::kxUniversalStreamMeshDriver>()) {
    using kx::kxIoDeviceCompressFactory;
    using kx::kxIoDeviceDelegable;
    if (flags & Compressors) {
        mDevices.push_back(
            kxIoDeviceCompressFactory::CreateCompressor(kxIoDeviceDelegable::Lzma, 5, kFilterBuffer));
    }
    if (flags & Decompressors) {
        mDevices.push_back(kxIoDeviceCompressFactory::CreateDeCompressor(kxIoDeviceDelegable::Lzma,
                                                                         kFilterBuffer, UINT64_MAX));
    }
    if (flags & Compressors) {
        mDevices.push_back(
            kxIoDeviceCompressFactory::CreateCompressor(kxIoDeviceDelegable::Zip, 6, kFilterBuffer));
    }
    if (flags & Decompressors) {
        mDevices.push_back(kxIoDeviceCompressFactory::CreateDeCompressor(kxIoDeviceDelegable::Zip,
                                                                         kFilterBuffer, UINT64_MAX));
    }
    if (flags & Cipherer) mDevices.push_back(std::make_unique<kx::kxIoDeviceAesCipherer>(kAesStageBytes));
    if (flags & Decipherer) {
        mDevices.push_back(std::make_unique<kx::kxIoDeviceAesDelegableDeCipherer>(kAesStageBytes));
    }
    // The stream gets plain pointers while mDevices keeps ownership, so a device has to be
    // unregistered before it is freed.
    for (const std::unique_ptr<kxIoDeviceDelegable>& device : mDevices) {
        mDriver->getStream().registerIoDeviceDelegable(device.get());
    }
    // Without a manager instance the driver works unregistered; mRegistered tells the destructor
    // whether there is an entry to remove.
    if ((flags & RegisterDriver) && kx::kxIoManager::msInstance != nullptr) {
        kx::kxIoManager::registerDriver<kx::kxCoreMeshDriver>(kx::kxIoManager::msInstance->meshDrivers,
                                                              mDriver.get(), false);
        mRegistered = true;
    }
}

// Teardown runs from user to used: each device leaves the stream before it is freed, and the
// driver leaves the manager before it is freed. Another order would leave the stream or the
// manager with a dangling pointer.
StreamDriverSet::~StreamDriverSet() {
    for (std::unique_ptr<kx::kxIoDeviceDelegable>& device : mDevices) {
        mDriver->getStream().unregisterIoDeviceDelegable(device.get());
        device.reset();
    }
    if (mRegistered && kx::kxIoManager::msInstance != nullptr) {
        kx::kxIoManager::unregisterDriver<kx::kxCoreMeshDriver>(kx::kxIoManager::msInstance->meshDrivers,
                                                                mDriver.get());
    }
    mDriver.reset();
}

// The chain lists compression before Aes, and Raw adds no stage. CL_Zip with a valid key gives
// {Zip, Aes}; CL_Raw without a valid key gives an empty chain.
void StreamDriverSet::configureSaveChain(CompressionLevel level, const kx::kxAesKey& key,
                                         const std::vector<unsigned char>& initialisationVector) {
    std::vector<int> chain;
    const int type = compressionLevelToDeviceType(level);
    if (type != kx::kxIoDeviceDelegable::Raw) chain.push_back(type);
    if (key.isValid()) {
        chain.push_back(kx::kxIoDeviceDelegable::Aes);
        bool cipherSet = false, decipherSet = false;
        // The key and vector go to the first cipherer and the first decipherer found; further
        // devices of either kind keep what they had.
        for (kx::kxIoDeviceDelegable* device : mDriver->getStream().getRegisteredDevices()) {
            if (!cipherSet) {
                if (auto* cipherer = dynamic_cast<kx::kxIoDeviceAesCipherer*>(device)) {
                    cipherer->setAesKeyAndIVec(key, initialisationVector, 0);
                    cipherSet = true;
                    continue;
                }
            }
            if (!decipherSet) {
                if (auto* decipherer = dynamic_cast<kx::kxIoDeviceAesDelegableDeCipherer*>(device)) {
                    decipherer->setAesKeyAndIVec(key, initialisationVector, 0);
                    decipherSet = true;
                }
            }
        }
    }
    mDriver->getStream().setSaveDelegableChain(chain);
}

}  // namespace tq::migration::ferrylock
