#pragma once
// The filter chain of a universal stream: the filter devices a stream may apply (registered by
// their owner, borrowed here) and the chain of filter types it applies when it saves, outermost
// last. A load finds the devices of the chain a stream names through findDevice.

#include <cstdint>
#include <string>
#include <vector>

#include "kxCompress/kxIoDeviceDelegable.h"

namespace kx {

class kxUniversalStream {
public:
    // Header of a stream (layout in kxUniversalStreamMeshDriver.h).
    static constexpr char kMagic[4] = {'K', 'X', 'U', 'S'};
    static constexpr uint32_t kFormatVersion = 1;
    static constexpr uint32_t kMaxChainLength = 8;
    static constexpr int kRawType = 257;

    // Reads the header; chain gets the types in save order. False, with error, for another magic or
    // version, a chain longer than kMaxChainLength or a header cut short.
    static bool readHeader(kxIoDevice& device, std::vector<int>& chain, std::string& error);

    // A null device or one already registered is ignored.
    void registerIoDeviceDelegable(kxIoDeviceDelegable* device);
    // An absent device is ignored.
    void unregisterIoDeviceDelegable(kxIoDeviceDelegable* device);
    // Registered devices, in registration order.
    const std::vector<kxIoDeviceDelegable*>& getRegisteredDevices() const { return mDevices; }
    // First registered device of type whose data way includes way and that is not filtering yet;
    // null when there is none (a chain naming one type twice needs two devices of it).
    kxIoDeviceDelegable* findDevice(int type, kxIoDevice::DataWay way) const;

    // Filter types applied on save, in the order they are named (first applied to the bytes first).
    void setSaveDelegableChain(const std::vector<int>& chain) { mSaveChain = chain; }
    const std::vector<int>& getSaveDelegableChain() const { return mSaveChain; }

private:
    std::vector<kxIoDeviceDelegable*> mDevices;  // borrowed; their owner unregisters them
    std::vector<int> mSaveChain;                 // see setSaveDelegableChain
};

}  // namespace kx
