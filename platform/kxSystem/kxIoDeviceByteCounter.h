#pragma once
// Filter and sink devices of the hashing chains.
//
// kxIoDeviceByteCounter: between beginDelegation and endDelegation every byte written to it is
// counted and passed on to the target (borrowed; it must outlive the delegation). A target that takes
// fewer bytes puts the counter in error with the target's message.
// kxIoDeviceDummy: a sink that takes and forgets everything; reads give nothing.
// One thread at a time.

#include <cstdint>

#include "base/kxIoDevice.h"

namespace kx {

class kxIoDeviceByteCounter : public kxIoDevice {
public:
    kxIoDeviceByteCounter() : kxIoDevice(Write) {}
    // False when target is null or in error, or a delegation already runs.
    bool beginDelegation(kxIoDevice* target, DataWay way);
    // False when the counter is in error or no delegation runs.
    bool endDelegation();
    bool isDelegating() const { return mTarget != nullptr; }
    uint64_t getByteCount() const { return mCount; }

    size_t readBytes(char*, size_t) override { return 0; }
    size_t writeBytes(const char* data, size_t size) override;
    bool atEnd() const override { return true; }

private:
    kxIoDevice* mTarget = nullptr;  // borrowed during the delegation
    uint64_t mCount = 0;            // bytes passed on since beginDelegation
};

class kxIoDeviceDummy : public kxIoDevice {
public:
    kxIoDeviceDummy() : kxIoDevice(ReadWrite) {}
    size_t readBytes(char*, size_t) override { return 0; }
    size_t writeBytes(const char*, size_t size) override { return size; }
    bool atEnd() const override { return true; }
};

inline bool kxIoDeviceByteCounter::beginDelegation(kxIoDevice* target, DataWay way) {
    if (target == nullptr || !target->good() || mTarget != nullptr || way != Write) {
        setDeviceError("Fail to begin byte counting delegation");
        return false;
    }
    clearDeviceError();
    mTarget = target;
    mCount = 0;
    return true;
}

inline bool kxIoDeviceByteCounter::endDelegation() {
    const bool running = mTarget != nullptr;
    mTarget = nullptr;
    if (!running) setDeviceError("No delegation to end");
    return running && good();
}

inline size_t kxIoDeviceByteCounter::writeBytes(const char* data, size_t size) {
    if (mTarget == nullptr || !good()) {
        if (good()) setDeviceError("Byte counter written outside a delegation");
        return 0;
    }
    const size_t taken = mTarget->writeBytes(data, size);
    mCount += taken;
    if (taken != size) setDeviceError("Byte counter target refused bytes : " + mTarget->getDeviceErrorMsg());
    return taken;
}

}  // namespace kx
