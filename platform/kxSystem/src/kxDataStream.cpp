/*
 * Serialises values and length-prefixed texts over a device, with a sticky error state. Once
 * mInError is set, raw reads and writes return 0 without touching the device, so a caller can
 * chain many operations and check the error at the end. Typed reads and writes rest on readRawData
 * and writeRawData.
 */
#include "kxSystem/kxDataStream.h"

namespace kx {

void kxDataStream::setInError(const std::string& message) {
    // Keeps the first message, which names the root failure rather than its consequences.
    if (!mInError) {
        mErrorMessage = message;
    }
    mInError = true;
}

size_t kxDataStream::writeRawData(const void* data, size_t size) {
    if (mInError || size == 0) {
        return 0;
    }
    const size_t written = mDevice.writeBytes(static_cast<const char*>(data), size);
    if (written != size) {
        writeFailed(size);
        return written > size ? size : written;
    }
    return written;
}

void kxDataStream::writeFailed(size_t size) {
    setInError("Fail to write " + std::to_string(size) + " bytes: " + mDevice.getDeviceErrorMsg());
}

size_t kxDataStream::readRawData(void* data, size_t size) {
    if (mInError || size == 0) {
        return 0;
    }
    size_t total = 0;
    char* out = static_cast<char*>(data);
    // A device may deliver less than asked before its end; stop only on an empty read.
    while (total < size) {
        const size_t got = mDevice.readBytes(out + total, size - total);
        // A count above the request is treated as a failed read; adding it would push total past
        // the buffer.
        if (got == 0 || got > size - total) {
            break;
        }
        total += got;
    }
    if (total != size) {
        setInError("Fail to read " + std::to_string(size) + " bytes: " +
                   (mDevice.hasDeviceError() ? mDevice.getDeviceErrorMsg() : std::string("end of data")));
    }
    return total;
}

// Needs byteCount of at most 8, the size of the local array. The value is built from its lowest
// byte up: big-endian bytes 01 02 give 02 first, then 01 shifted by 8, so 258.
uint64_t kxDataStream::readUnsigned(size_t byteCount) {
    unsigned char bytes[8] = {};
    if (readRawData(bytes, byteCount) != byteCount) {
        return 0;
    }
    uint64_t value = 0;
    for (size_t i = 0; i < byteCount; ++i) {
        const unsigned char b = bytes[mBigEndian ? byteCount - 1 - i : i];
        value |= static_cast<uint64_t>(b) << (8 * i);
    }
    return value;
}

kxDataStream& kxDataStream::operator<<(const std::string& text) {
    // The length prefix has 32 bits; a longer text is refused before anything is written.
    if (text.size() > std::numeric_limits<uint32_t>::max()) {
        setInError("Fail to write a text of " + std::to_string(text.size()) + " bytes");
        return *this;
    }
    *this << static_cast<uint32_t>(text.size());
    writeRawData(text.data(), text.size());
    return *this;
}

kxDataStream& kxDataStream::operator>>(float& value) {
    uint32_t bits = 0;
    *this >> bits;
    // Copies the bit pattern; a pointer cast would break the aliasing rules.
    std::memcpy(&value, &bits, sizeof bits);
    return *this;
}

kxDataStream& kxDataStream::operator>>(double& value) {
    uint64_t bits = 0;
    *this >> bits;
    std::memcpy(&value, &bits, sizeof bits);
    return *this;
}

kxDataStream& kxDataStream::operator>>(std::string& text) {
    text.clear();
    uint32_t length = 0;
    *this >> length;
    if (mInError || length == 0) {
        return *this;
    }
    // Random-access devices tell what is left: a length past it is refused without allocating.
    if (auto* ra = dynamic_cast<kxIoDeviceRandomAccess*>(&mDevice)) {
        const int64_t pos = ra->getCurrentPos();
        // Measures the remaining data by jumping to the end, then returns to pos, because the text
        // bytes are read from there. With 10 bytes left, a length of 5000 stops here instead of
        // allocating.
        if (pos >= 0 && ra->seek(0, kxIoDeviceRandomAccess::FromEnd)) {
            const int64_t end = ra->getCurrentPos();
            ra->seek(pos, kxIoDeviceRandomAccess::FromBegin);
            if (end >= pos && static_cast<uint64_t>(end - pos) < length) {
                setInError("Fail to read a text of " + std::to_string(length) + " bytes: end of data");
                return *this;
            }
        }
    }
    text.resize(length);
    if (readRawData(&text[0], length) != length) {
        // A partly read text is dropped, so the caller gets all of it or an empty string.
        text.clear();
    }
    return *this;
}

}  // namespace kx
