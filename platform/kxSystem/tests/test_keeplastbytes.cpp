/*
 * Reads small in-memory sources through two wrapping devices: one withholds the final bytes of its
 * source and hands them out separately, the other exposes a bounded stretch and reports a source
 * that ends too early. A helper pulls a device to its end in fixed steps, and the tests compare
 * the text gathered, the bytes held back and the error state. A source that breaks off without
 * reporting its end covers the failure path.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSystem/kxIoDeviceKeepLastBytes.h"

namespace {

using kx::kxIoDeviceByteContainerReadOnly;
using kx::kxIoDeviceKeepLastBytes;
using kx::kxIoDeviceReadWindow;

// A source that fails after a number of bytes, and then reports neither its end nor data.
class FailingSource : public kx::kxIoDevice {
public:
    explicit FailingSource(size_t failAfter) : kxIoDevice(Read), mLeft(failAfter) {}
    size_t readBytes(char* data, size_t size) override {
        if (mLeft == 0) {
            setDeviceError("disk gone");
            return 0;
        }
        const size_t n = std::min(size, mLeft);
        std::fill(data, data + n, 'x');
        mLeft -= n;
        return n;
    }
    size_t writeBytes(const char*, size_t) override { return 0; }
    bool atEnd() const override { return false; }

private:
    size_t mLeft;
};

std::string drain(kx::kxIoDevice& device, size_t step) {
    std::string out;
    std::vector<char> buffer(step);
    int guard = 0;
    // The guard bounds the loop: a device that returns 0 bytes without reaching its end would
    // otherwise spin here for ever.
    while (!device.atEnd() && ++guard < 100000) {
        const size_t n = device.readBytes(buffer.data(), step);
        out.append(buffer.data(), n);
    }
    return out;
}

TEST(KeepLastBytes, HoldsBackTheLastBytesWhateverTheReadSizes) {
    struct Case {
        size_t size, kept, step;
    };
    // The cases cover sources longer than, equal to and shorter than the kept count, an empty
    // source and a kept count of zero. For {10, 16, 5} nothing is read out and all 10 bytes are
    // held back.
    for (const Case& c : std::vector<Case>{
             {100, 16, 1}, {100, 16, 7}, {100, 16, 4096}, {16, 16, 3}, {10, 16, 5}, {0, 16, 8}, {50, 0, 9}}) {
        std::string data;
        for (size_t i = 0; i < c.size; ++i) data += static_cast<char>('a' + i % 26);
        kxIoDeviceByteContainerReadOnly source(data.data(), data.size());
        kxIoDeviceKeepLastBytes keep(source, c.kept);
        const std::string got = drain(keep, c.step);
        // Both values are unsigned, so a short source must give 0 here rather than a wrapped
        // difference.
        const size_t body = c.size > c.kept ? c.size - c.kept : 0;
        SCOPED_TRACE(std::to_string(c.size) + "/" + std::to_string(c.kept) + "/" + std::to_string(c.step));
        EXPECT_EQ(got, data.substr(0, body));
        EXPECT_EQ(std::string(keep.getTerminalBytes().begin(), keep.getTerminalBytes().end()),
                  data.substr(body));
        EXPECT_EQ(keep.getTerminalByteCount(), c.size - body);
        EXPECT_TRUE(keep.good());
    }
}

TEST(KeepLastBytes, ASourceErrorEndsTheReadLoop) {
    FailingSource source(1000);
    kxIoDeviceKeepLastBytes keep(source, 16);
    const std::string got = drain(keep, 64);
    EXPECT_TRUE(keep.atEnd());
    EXPECT_TRUE(keep.hasDeviceError());
    EXPECT_EQ(keep.getDeviceErrorMsg(), "disk gone");
    // The 16 bytes held when the source failed are not released as body, so 984 come out.
    EXPECT_EQ(got.size(), 1000u - 16u);
}

TEST(ReadWindow, GivesTheWindowAndReportsATruncatedSource) {
    const std::string data = "0123456789";
    kxIoDeviceByteContainerReadOnly source(data.data(), data.size());
    kxIoDeviceReadWindow window(source, 4);
    EXPECT_EQ(drain(window, 3), "0123");
    EXPECT_TRUE(window.good());
    EXPECT_EQ(window.bytesLeft(), 0u);
    // Both windows read from the same source, so this one starts at byte 4. Only 6 of its 10 bytes
    // exist, which gives the 4 missing ones in the message.
    kxIoDeviceReadWindow rest(source, 10);
    EXPECT_EQ(drain(rest, 100), "456789");
    EXPECT_FALSE(rest.good());
    EXPECT_EQ(rest.getDeviceErrorMsg(), "Truncated data: 4 bytes missing");
    EXPECT_TRUE(rest.atEnd());
}

}  // namespace
