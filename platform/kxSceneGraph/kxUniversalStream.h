#pragma once
// The filter chain of a universal stream: the filter devices a stream may apply (registered by
// their owner, borrowed here) and the chain of filter types it applies when it saves, outermost
// last. A load finds the devices of the chain a stream names through findDevice.

#include <vector>

#include "kxCompress/kxIoDeviceDelegable.h"

namespace kx {

class kxUniversalStream {
public:
    // A null device or one already registered is ignored.
    void registerIoDeviceDelegable(kxIoDeviceDelegable* device);
    // An absent device is ignored.
    void unregisterIoDeviceDelegable(kxIoDeviceDelegable* device);
    // Registered devices, in registration order.
    const std::vector<kxIoDeviceDelegable*>& getRegisteredDevices() const { return mDevices; }
    // First registered device of type whose data way includes way; null when there is none.
    kxIoDeviceDelegable* findDevice(int type, kxIoDevice::DataWay way) const;

    // Filter types applied on save, in the order they are named (first applied to the bytes first).
    void setSaveDelegableChain(const std::vector<int>& chain) { mSaveChain = chain; }
    const std::vector<int>& getSaveDelegableChain() const { return mSaveChain; }

private:
    std::vector<kxIoDeviceDelegable*> mDevices;  // borrowed; their owner unregisters them
    std::vector<int> mSaveChain;                 // see setSaveDelegableChain
};

}  // namespace kx
