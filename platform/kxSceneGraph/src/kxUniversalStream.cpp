#include "kxSceneGraph/kxUniversalStream.h"

#include <algorithm>
#include <cstring>

namespace kx {

namespace {

bool readU32(kxIoDevice& device, uint32_t& value) {
    unsigned char bytes[4];
    if (device.readBytes(reinterpret_cast<char*>(bytes), 4) != 4) return false;
    value =
        uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
    return true;
}

}  // namespace

bool kxUniversalStream::readHeader(kxIoDevice& device, std::vector<int>& chain, std::string& error) {
    chain.clear();
    char magic[4];
    uint32_t version = 0;
    uint32_t length = 0;
    if (device.readBytes(magic, 4) != 4 || std::memcmp(magic, kMagic, 4) != 0) {
        error = "not a universal stream";
        return false;
    }
    if (!readU32(device, version) || version != kFormatVersion) {
        error = "unknown format version";
        return false;
    }
    if (!readU32(device, length) || length > kMaxChainLength) {
        error = "invalid device chain length";
        return false;
    }
    for (uint32_t i = 0; i < length; ++i) {
        uint32_t type = 0;
        if (!readU32(device, type)) {
            error = "device chain cut short";
            chain.clear();
            return false;
        }
        chain.push_back(static_cast<int>(type));
    }
    return true;
}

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
        if (device->getDelegableType() == type && (device->getSupportedDataWay() & way) == way &&
            !device->isDelegating()) {
            return device;
        }
    }
    return nullptr;
}

}  // namespace kx
