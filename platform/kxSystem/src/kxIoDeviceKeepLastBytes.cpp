#include "kxSystem/kxIoDeviceKeepLastBytes.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace kx {

kxIoDeviceKeepLastBytes::kxIoDeviceKeepLastBytes(kxIoDevice& source, size_t keptCount)
    : kxIoDevice(Read), mSource(source), mKeptCount(keptCount) {
    mHeld.reserve(keptCount);
}

size_t kxIoDeviceKeepLastBytes::readBytes(char* data, size_t size) {
    if (size == 0 || atEnd()) return 0;
    // Ask the source for enough to hand out size bytes and still hold N back.
    const size_t wanted = size + (mKeptCount - mHeld.size());
    mWork.resize(mHeld.size() + wanted);
    if (!mHeld.empty()) std::memcpy(mWork.data(), mHeld.data(), mHeld.size());
    size_t got = 0;
    while (got < wanted) {
        const size_t n = mSource.readBytes(mWork.data() + mHeld.size() + got, wanted - got);
        got += std::min(n, wanted - got);
        if (n == 0) {
            if (!mSource.atEnd() && mSource.good()) setDeviceError("Source device read returned no data");
            mSourceEnded = true;
            break;
        }
    }
    const size_t total = mHeld.size() + got;
    const size_t given = total > mKeptCount ? total - mKeptCount : 0;
    std::memcpy(data, mWork.data(), given);
    mHeld.assign(mWork.begin() + static_cast<std::ptrdiff_t>(given),
                 mWork.begin() + static_cast<std::ptrdiff_t>(total));
    return given;
}

size_t kxIoDeviceKeepLastBytes::writeBytes(const char*, size_t) {
    setDeviceError("Keep-last-bytes device is read only");
    return 0;
}

kxIoDeviceReadWindow::kxIoDeviceReadWindow(kxIoDevice& source, uint64_t length)
    : kxIoDevice(Read), mSource(source), mLeft(length) {}

size_t kxIoDeviceReadWindow::readBytes(char* data, size_t size) {
    if (atEnd()) return 0;
    const size_t asked = static_cast<size_t>(std::min<uint64_t>(size, mLeft));
    size_t got = 0;
    while (got < asked) {
        const size_t n = mSource.readBytes(data + got, asked - got);
        got += std::min(n, asked - got);
        if (n == 0) break;
    }
    mLeft -= got;
    if (got < asked && !mSource.hasDeviceError()) {
        setDeviceError("Truncated data: " + std::to_string(mLeft) + " bytes missing");
    }
    return got;
}

size_t kxIoDeviceReadWindow::writeBytes(const char*, size_t) {
    setDeviceError("Read window device is read only");
    return 0;
}

}  // namespace kx
