#pragma once
// A device in front of another that copies every byte passing through it to a second device: bytes
// written go to the sniffed device and, as far as it took them, to the write copy; bytes read come
// from the sniffed device and go to the read copy. The copies never decide the outcome: a copy that
// fails records its error on itself, and the sniffer goes on. The sniffer reports the sniffed
// device's state. Both devices are borrowed and must outlive the sniffer. One thread at a time.

#include <string>

#include "base/kxIoDevice.h"

namespace kx {

class kxIoDeviceByteSniffer : public kxIoDevice {
public:
    // writeCopy, readCopy may be null (no copy in that direction).
    kxIoDeviceByteSniffer(kxIoDevice& device, kxIoDevice* writeCopy, kxIoDevice* readCopy = nullptr)
        : kxIoDevice(device.getSupportedDataWay()),
          mDevice(device),
          mWriteCopy(writeCopy),
          mReadCopy(readCopy) {}

    size_t readBytes(char* data, size_t size) override {
        const size_t got = mDevice.readBytes(data, size);
        if (mReadCopy != nullptr && got > 0 && mReadCopy->good()) mReadCopy->writeBytes(data, got);
        return got;
    }

    size_t writeBytes(const char* data, size_t size) override {
        const size_t taken = mDevice.writeBytes(data, size);
        if (mWriteCopy != nullptr && taken > 0 && mWriteCopy->good()) mWriteCopy->writeBytes(data, taken);
        return taken;
    }

    bool atEnd() const override { return mDevice.atEnd(); }
    bool hasDeviceError() const override { return mDevice.hasDeviceError() || kxIoDevice::hasDeviceError(); }
    std::string getDeviceErrorMsg() const override {
        return mDevice.hasDeviceError() ? mDevice.getDeviceErrorMsg() : kxIoDevice::getDeviceErrorMsg();
    }

private:
    kxIoDevice& mDevice;     // the sniffed device
    kxIoDevice* mWriteCopy;  // receives the bytes written, may be null
    kxIoDevice* mReadCopy;   // receives the bytes read, may be null
};

}  // namespace kx
