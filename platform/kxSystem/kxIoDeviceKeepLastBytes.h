#pragma once
// Reading filters over a borrowed source device (it must outlive the filter). One thread at a time.
//
// kxIoDeviceKeepLastBytes: whoever reads through it receives every byte of the source except the
// last N, which it holds back. Once the source is exhausted, getTerminalBytes gives the held-back
// bytes (fewer than N when the source held fewer). A read returns fewer bytes than asked only at the
// end of the source or on an error; atEnd is true at the end and after an error of the source or of
// the filter, so that a read loop always stops.
//
// kxIoDeviceReadWindow: the next length bytes of the source and no more. A source that ends before
// the window is full puts the window in error ("Truncated data: <n> bytes missing").

#include <cstdint>
#include <vector>

#include "base/kxIoDevice.h"

namespace kx {

class kxIoDeviceKeepLastBytes : public kxIoDevice {
public:
    kxIoDeviceKeepLastBytes(kxIoDevice& source, size_t keptCount);

    size_t readBytes(char* data, size_t size) override;
    size_t writeBytes(const char*, size_t) override;
    bool atEnd() const override { return mSourceEnded || hasDeviceError(); }
    bool hasDeviceError() const override { return kxIoDevice::hasDeviceError() || mSource.hasDeviceError(); }
    std::string getDeviceErrorMsg() const override {
        return kxIoDevice::hasDeviceError() ? kxIoDevice::getDeviceErrorMsg() : mSource.getDeviceErrorMsg();
    }

    // The held-back bytes; complete once atEnd.
    const std::vector<char>& getTerminalBytes() const { return mHeld; }
    size_t getTerminalByteCount() const { return mHeld.size(); }

private:
    kxIoDevice& mSource;
    size_t mKeptCount;          // N
    std::vector<char> mHeld;    // the last bytes read from the source, at most N
    std::vector<char> mWork;    // held bytes followed by the bytes of the current read
    bool mSourceEnded = false;  // the source gave fewer bytes than asked
};

class kxIoDeviceReadWindow : public kxIoDevice {
public:
    kxIoDeviceReadWindow(kxIoDevice& source, uint64_t length);

    size_t readBytes(char* data, size_t size) override;
    size_t writeBytes(const char*, size_t) override;
    bool atEnd() const override { return mLeft == 0 || hasDeviceError(); }
    bool hasDeviceError() const override { return kxIoDevice::hasDeviceError() || mSource.hasDeviceError(); }
    std::string getDeviceErrorMsg() const override {
        return kxIoDevice::hasDeviceError() ? kxIoDevice::getDeviceErrorMsg() : mSource.getDeviceErrorMsg();
    }

    // Bytes of the window not read yet.
    uint64_t bytesLeft() const { return mLeft; }

private:
    kxIoDevice& mSource;
    uint64_t mLeft;  // bytes of the window still to read
};

}  // namespace kx
