#include "kxSceneGraph/kxUniversalStream.h"

#include <algorithm>

namespace kx {

void kxUniversalStream::registerIoDeviceDelegable(kxIoDeviceDelegable* device) {
    if (device == nullptr || std::find(mDevices.begin(), mDevices.end(), device) != mDevices.end()) return;
    mDevices.push_back(device);
}

void kxUniversalStream::unregisterIoDeviceDelegable(kxIoDeviceDelegable* device) {
    const auto it = std::find(mDevices.begin(), mDevices.end(), device);
    if (it != mDevices.end()) mDevices.erase(it);
}

kxIoDeviceDelegable* kxUniversalStream::findDevice(int type, kxIoDevice::DataWay way) const {
    for (kxIoDeviceDelegable* device : mDevices) {
        if (device->getDelegableType() == type && (device->getSupportedDataWay() & way) == way) return device;
    }
    return nullptr;
}

}  // namespace kx
