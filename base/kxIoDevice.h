#pragma once
// Byte-stream device base of every file, memory, network, compression, hashing and parsing stream,
// and its random-access refinement.
//
// A device records failures instead of throwing: an operation that fails calls setDeviceError and
// returns a short count or false. The first message since the last clearDeviceError is the one kept.
// A device object is used by one thread at a time; the base holds no lock.
//
// Contract for derived devices: a readBytes that returns 0 bytes must leave the device either atEnd
// or in error. writeBackToDevice treats any other empty read as a failure of the source.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

namespace kx {

class kxIoDevice {
public:
    enum DataWay : uint32_t { Read = 1, Write = 2, ReadWrite = 3 };

    // Size of the block writeBackToDevice moves at a time (and of a caller's reusable buffer).
    static constexpr size_t kCopyBlockSize = 4194304;
    // Size of the scratch area of skipBytes.
    static constexpr size_t kSkipBlockSize = 4096;

    explicit kxIoDevice(DataWay way) : dataWay(way) {}
    kxIoDevice(const kxIoDevice&) = delete;
    kxIoDevice& operator=(const kxIoDevice&) = delete;

    virtual ~kxIoDevice() = default;

    // Reads up to size bytes into data; fewer than asked means the end of the data or an error.
    virtual size_t readBytes(char* data, size_t size) = 0;
    // Writes size bytes from data; returns the number of bytes taken.
    virtual size_t writeBytes(const char* data, size_t size) = 0;
    // True when no more data can be read.
    virtual bool atEnd() const = 0;
    virtual bool hasDeviceError() const { return inError; }
    virtual std::string getDeviceErrorMsg() const { return errorMessage; }

    // Copies the rest of this device into destination in blocks of kCopyBlockSize bytes. buffer, when
    // given, is the copy buffer and keeps exactly kCopyBlockSize bytes afterwards; byteCount, when
    // given, receives the number of bytes copied on success. Returns good() of this device, or false
    // when the destination took fewer bytes than given ("Destination device is in error") or a read
    // returned nothing while the source was neither at its end nor in error ("Source device read
    // returned no data"); both errors are recorded on this device and leave byteCount untouched.
    virtual bool writeBackToDevice(kxIoDevice& destination, size_t* byteCount = nullptr,
                                   std::vector<char>* buffer = nullptr);

    DataWay getSupportedDataWay() const { return dataWay; }
    void changeSupportedDataWay(DataWay way) { dataWay = way; }

    // Through the virtual hasDeviceError, so that filter devices reporting a wrapped device count.
    bool good() const { return !hasDeviceError(); }

    // Enters the error state; the first message since the last clear survives later ones.
    void setDeviceError(const std::string& message) {
        inError = true;
        if (!errorMessage.empty()) {
            return;
        }
        errorMessage = message.empty() ? std::string(" unknown device error") : message;
    }

    void clearDeviceError() {
        inError = false;
        errorMessage.clear();
    }

    // Discards up to count bytes, reading at most kSkipBlockSize bytes per call; stops after the
    // first read that returns fewer bytes than asked. Returns the number of bytes skipped.
    size_t skipBytes(size_t count) {
        char scratch[kSkipBlockSize];
        size_t skipped = 0;
        while (skipped < count) {
            const size_t asked = std::min(count - skipped, kSkipBlockSize);
            const size_t got = readBytes(scratch, asked);
            skipped += std::min(got, asked);
            if (got < asked) {
                break;
            }
        }
        return skipped;
    }

    kxIoDevice& operator<<(const std::string& text) {
        writeBytes(text.data(), text.size());
        return *this;
    }

    kxIoDevice& operator<<(const char* text) {
        if (text != nullptr) {
            writeBytes(text, std::strlen(text));
        }
        return *this;
    }

private:
    std::string errorMessage;  // message of the current error state; empty while there is none
    DataWay dataWay;           // directions the device supports
    bool inError = false;      // the device is in error
};

class kxIoDeviceRandomAccess : public kxIoDevice {
public:
    enum SeekStart : uint32_t { FromBegin = 0, FromCurrent = 1, FromEnd = 2 };

    explicit kxIoDeviceRandomAccess(DataWay way) : kxIoDevice(way) {}
    ~kxIoDeviceRandomAccess() override = default;

    // Moves the read/write position; false on failure.
    virtual bool seek(int64_t offset, SeekStart from) = 0;
    virtual int64_t getCurrentPos() const = 0;

    // Reads the whole content into content and restores the position. On false the position is
    // wherever the failing step left it and content may already have been resized.
    bool loadFullFileContent(std::vector<char>& content);

protected:
    // base + offset, saturated to the int64 range, for seek target computations.
    static int64_t addSeekOffset(int64_t base, int64_t offset) {
        int64_t sum = 0;
        if (__builtin_add_overflow(base, offset, &sum)) {
            return offset < 0 ? std::numeric_limits<int64_t>::min() : std::numeric_limits<int64_t>::max();
        }
        return sum;
    }

    // A byte count as a seek base, saturated to the int64 range.
    static int64_t toSeekBase(uint64_t value) {
        return value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                   ? std::numeric_limits<int64_t>::max()
                   : static_cast<int64_t>(value);
    }

    // The target of a seek from position in content of the given size. An origin outside the enum
    // gives the position and false, so that the device records its own message.
    static bool computeSeekTarget(int64_t offset, SeekStart from, uint64_t position, uint64_t size,
                                  int64_t& target) {
        switch (from) {
            case FromBegin:
                target = offset;
                return true;
            case FromCurrent:
                target = addSeekOffset(toSeekBase(position), offset);
                return true;
            case FromEnd:
                target = addSeekOffset(toSeekBase(size), offset);
                return true;
        }
        target = toSeekBase(position);
        return false;
    }
};

inline bool kxIoDevice::writeBackToDevice(kxIoDevice& destination, size_t* byteCount,
                                          std::vector<char>* buffer) {
    std::vector<char> localBuffer;
    std::vector<char>& block = buffer != nullptr ? *buffer : localBuffer;
    block.resize(kCopyBlockSize);

    size_t total = 0;
    while (!atEnd()) {
        if (!good()) {
            break;
        }
        const size_t got = std::min(readBytes(block.data(), kCopyBlockSize), kCopyBlockSize);
        if (got == 0) {
            // A device may only learn of its end by reading; anything else would loop forever.
            if (atEnd() || !good()) {
                break;
            }
            setDeviceError("Source device read returned no data");
            return false;
        }
        total += got;
        if (destination.writeBytes(block.data(), got) != got) {
            setDeviceError("Destination device is in error");
            return false;
        }
    }
    if (byteCount != nullptr) {
        *byteCount = total;
    }
    return good();
}

inline bool kxIoDeviceRandomAccess::loadFullFileContent(std::vector<char>& content) {
    if (!good()) {
        return false;
    }
    const int64_t savedPos = getCurrentPos();
    if (!seek(0, FromEnd)) {
        return false;
    }
    const int64_t size = getCurrentPos();
    if (!seek(0, FromBegin)) {
        return false;
    }
    if (size < 0) {
        return false;
    }
    const uint64_t wanted = static_cast<uint64_t>(size);
    if (wanted > content.max_size()) {
        setDeviceError("Fail to allocate " + std::to_string(wanted) + " bytes to load the content");
        return false;
    }
    try {
        content.resize(static_cast<size_t>(wanted));
    } catch (const std::bad_alloc&) {
        setDeviceError("Fail to allocate " + std::to_string(wanted) + " bytes to load the content");
        return false;
    }
    if (!content.empty() && readBytes(content.data(), content.size()) != content.size()) {
        return false;
    }
    if (!seek(savedPos, FromBegin)) {
        return false;
    }
    return good();
}

}  // namespace kx
