/*
 * Exercises the device base classes through small fake sources and sinks that record the sizes
 * they are asked for or given. Control goes from a test into a base method such as skipBytes or
 * writeBackToDevice, which calls back into the fake's readBytes, writeBytes and atEnd. The tests
 * then compare the recorded calls, the copied bytes and the error state kept in the device.
 * Whole-content loading is checked on a byte container and on a device whose seeks can be made to
 * fail.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "base/kxIoDevice.h"
#include "base/kxIoDeviceByteContainer.h"

namespace {

// Source of size bytes (byte i has value i % 251) that records the sizes it is asked for.
class PatternSource : public kx::kxIoDevice {
public:
    explicit PatternSource(size_t size) : kx::kxIoDevice(Read), mSize(size) {}

    size_t readBytes(char* data, size_t size) override {
        // Recorded before the size is cut to what is left, so the list shows requests, not
        // results.
        askedSizes.push_back(size);
        size_t n = std::min(size, mSize - mPos);
        for (size_t i = 0; i < n; ++i) {
            // 251 is prime and divides no power of two, so the pattern shifts from block to block
            // and a block repeated or misplaced at a 4096 or 4 MiB boundary would show.
            data[i] = static_cast<char>((mPos + i) % 251);
        }
        mPos += n;
        return n;
    }
    size_t writeBytes(const char*, size_t) override { return 0; }
    bool atEnd() const override { return mPos >= mSize; }

    std::vector<size_t> askedSizes;

private:
    size_t mSize;
    size_t mPos = 0;
};

// Destination that keeps what it takes and records the size of every write; with a limit it takes
// at most limit bytes per call.
class RecordingSink : public kx::kxIoDevice {
public:
    // The default limit never cuts a write.
    explicit RecordingSink(size_t limit = SIZE_MAX) : kx::kxIoDevice(Write), mLimit(limit) {}

    size_t readBytes(char*, size_t) override { return 0; }
    size_t writeBytes(const char* data, size_t size) override {
        // The offered size is recorded, not the accepted one: 100 bytes against a limit of 60
        // record 100 and return 60.
        writeSizes.push_back(size);
        const size_t n = std::min(size, mLimit);
        content.append(data, n);
        return n;
    }
    bool atEnd() const override { return true; }

    std::string content;
    std::vector<size_t> writeSizes;

private:
    size_t mLimit;
};

// Source whose reads return nothing while it claims more data and no error.
class StuckSource : public kx::kxIoDevice {
public:
    StuckSource() : kx::kxIoDevice(Read) {}
    size_t readBytes(char*, size_t) override {
        // The count lets the test prove that the copy gives up after one empty read.
        ++reads;
        return 0;
    }
    size_t writeBytes(const char*, size_t) override { return 0; }
    bool atEnd() const override { return false; }
    int reads = 0;
};

// Source that learns of its end only by a read that returns nothing (like a pipe).
class EndOnReadSource : public kx::kxIoDevice {
public:
    explicit EndOnReadSource(std::string data) : kx::kxIoDevice(Read), mData(std::move(data)) {}
    size_t readBytes(char* data, size_t size) override {
        const size_t n = std::min(size, mData.size() - mPos);
        std::copy(mData.data() + mPos, mData.data() + mPos + n, data);
        mPos += n;
        // Delivering the last byte doesn't set the end. After "hello" atEnd() is still false, and
        // it takes one more, empty read to turn it true.
        if (n == 0) {
            mEnded = true;
        }
        return n;
    }
    size_t writeBytes(const char*, size_t) override { return 0; }
    bool atEnd() const override { return mEnded; }

private:
    std::string mData;
    size_t mPos = 0;
    bool mEnded = false;
};

// Filter reporting the error state of a wrapped device.
class ForwardingErrorDevice : public kx::kxIoDevice {
public:
    // Keeps a reference, so the wrapped device must outlive this one.
    explicit ForwardingErrorDevice(const kx::kxIoDevice& inner) : kx::kxIoDevice(ReadWrite), mInner(inner) {}
    size_t readBytes(char*, size_t) override { return 0; }
    size_t writeBytes(const char*, size_t size) override { return size; }
    bool atEnd() const override { return true; }
    // Asks the wrapped device alone; an error set on the filter itself wouldn't show here.
    bool hasDeviceError() const override { return mInner.hasDeviceError(); }

private:
    const kx::kxIoDevice& mInner;
};

TEST(IoDevice, DataWayAndSeekStartValues) {
    // Pins the numeric values. ReadWrite is the bitwise combination of Read and Write, 1 | 2 = 3.
    EXPECT_EQ(1u, kx::kxIoDevice::Read);
    EXPECT_EQ(2u, kx::kxIoDevice::Write);
    EXPECT_EQ(3u, kx::kxIoDevice::ReadWrite);
    EXPECT_EQ(0u, kx::kxIoDeviceRandomAccess::FromBegin);
    EXPECT_EQ(1u, kx::kxIoDeviceRandomAccess::FromCurrent);
    EXPECT_EQ(2u, kx::kxIoDeviceRandomAccess::FromEnd);
    EXPECT_EQ(4u, sizeof(kx::kxIoDevice::DataWay));

    PatternSource device(0);
    EXPECT_EQ(kx::kxIoDevice::Read, device.getSupportedDataWay());
    device.changeSupportedDataWay(kx::kxIoDevice::ReadWrite);
    EXPECT_EQ(kx::kxIoDevice::ReadWrite, device.getSupportedDataWay());
    EXPECT_TRUE(device.good());
}

TEST(IoDevice, ErrorStateKeepsFirstMessage) {
    PatternSource device(0);
    EXPECT_FALSE(device.hasDeviceError());
    EXPECT_EQ("", device.getDeviceErrorMsg());

    // An empty message still sets the error state and is replaced by a default text. Its leading
    // space belongs to it and is counted in the 21 characters.
    device.setDeviceError("");
    EXPECT_TRUE(device.hasDeviceError());
    EXPECT_FALSE(device.good());
    EXPECT_EQ(" unknown device error", device.getDeviceErrorMsg());
    EXPECT_EQ(21u, device.getDeviceErrorMsg().size());

    // Later errors don't replace the stored message; it takes clearDeviceError() to make room for
    // a new one.
    device.setDeviceError("second");
    EXPECT_EQ(" unknown device error", device.getDeviceErrorMsg());
    EXPECT_TRUE(device.hasDeviceError());

    device.clearDeviceError();
    EXPECT_TRUE(device.good());
    EXPECT_EQ("", device.getDeviceErrorMsg());

    device.setDeviceError("first");
    device.setDeviceError("");
    device.setDeviceError("third");
    EXPECT_EQ("first", device.getDeviceErrorMsg());
}

TEST(IoDevice, GoodHonoursOverriddenErrorState) {
    PatternSource inner(0);
    // The error is set on the inner device, so good() can turn false here just by calling the
    // overridden hasDeviceError() rather than reading the filter's own state.
    ForwardingErrorDevice filter(inner);
    EXPECT_TRUE(filter.good());
    inner.setDeviceError("inner failed");
    EXPECT_FALSE(filter.good());
}

TEST(IoDevice, StreamInsertionWritesTextBytes) {
    RecordingSink sink;
    // The string is written by its length, so the zero byte inside survives: 4 bytes plus "def"
    // make 7. An empty and a null C string add nothing; the cast gives nullptr the C string type.
    sink << std::string("ab\0c", 4) << "def"
         << "" << static_cast<const char*>(nullptr);
    EXPECT_EQ(std::string("ab\0cdef", 7), sink.content);
}

TEST(IoDevice, SkipBytes) {
    struct Case {
        size_t available;
        size_t count;
        size_t expected;
        std::vector<size_t> asked;
    };
    // Skipping reads blocks of at most 4096 and asks for just the rest at the end: 4097 becomes
    // 4096 and 1. A read shorter than asked ends the loop, and the result is the number of bytes
    // really passed.
    const Case cases[] = {
        {5000, 10000, 5000, {4096, 4096}},  // second read asks 4096, gets 904 and stops
        {5000, 0, 0, {}},
        {10000, 8192, 8192, {4096, 4096}},
        {10000, 4097, 4097, {4096, 1}},
        {0, 10, 0, {10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("available " + std::to_string(c.available) + " count " + std::to_string(c.count));
        PatternSource source(c.available);
        EXPECT_EQ(c.expected, source.skipBytes(c.count));
        EXPECT_EQ(c.asked, source.askedSizes);
    }
}

TEST(IoDevice, WriteBackCopiesInBlocksOfAtMost4MiB) {
    const size_t size = 10 * 1024 * 1024;
    PatternSource source(size);
    RecordingSink sink;
    size_t copied = 0;
    EXPECT_TRUE(source.writeBackToDevice(sink, &copied, nullptr));
    EXPECT_EQ(10485760u, copied);
    // 10 MiB splits into 4 + 4 + 2 MiB, and the last write has just the bytes read.
    EXPECT_EQ((std::vector<size_t>{4194304, 4194304, 2097152}), sink.writeSizes);
    ASSERT_EQ(size, sink.content.size());
    // Samples every 4099th byte to keep the loop short. The last byte isn't on that grid, so it is
    // checked separately below.
    for (size_t i = 0; i < size; i += 4099) {
        ASSERT_EQ(static_cast<char>(i % 251), sink.content[i]) << i;
    }
    EXPECT_EQ(static_cast<char>((size - 1) % 251), sink.content.back());
}

TEST(IoDevice, WriteBackSizesCallerBufferTo4MiB) {
    // The caller's buffer ends at exactly 4 MiB whether it was empty, smaller or larger; the 5 MiB
    // one shrinks. Just the 10 bytes read reach the sink, not the whole buffer.
    for (size_t initial : {size_t(0), size_t(100), size_t(5 * 1024 * 1024)}) {
        SCOPED_TRACE(initial);
        std::vector<char> buffer(initial, 'x');
        PatternSource source(10);
        RecordingSink sink;
        EXPECT_TRUE(source.writeBackToDevice(sink, nullptr, &buffer));
        EXPECT_EQ(4194304u, buffer.size());
        EXPECT_EQ(10u, sink.content.size());
    }
}

TEST(IoDevice, WriteBackFromSourceAtEndCopiesNothing) {
    PatternSource source(0);
    RecordingSink sink;
    // A nonzero start value shows that the count is written even when nothing is copied.
    size_t copied = 99;
    EXPECT_TRUE(source.writeBackToDevice(sink, &copied));
    EXPECT_EQ(0u, copied);
    EXPECT_TRUE(sink.writeSizes.empty());
    // The end is tested before the first read, so no read is made at all.
    EXPECT_TRUE(source.askedSizes.empty());
}

TEST(IoDevice, WriteBackFromSourceInErrorReadsNothing) {
    PatternSource source(10);
    source.setDeviceError("broken");
    RecordingSink sink;
    size_t copied = 99;
    // An earlier error makes the copy fail at once, with the count set to 0 and the message kept.
    EXPECT_FALSE(source.writeBackToDevice(sink, &copied));
    EXPECT_EQ(0u, copied);
    EXPECT_TRUE(source.askedSizes.empty());
    EXPECT_EQ("broken", source.getDeviceErrorMsg());
}

TEST(IoDevice, WriteBackIntoShortDestinationFails) {
    PatternSource source(100);
    // The sink takes 60 of the 100 bytes. A short write counts as a failure and isn't retried, the
    // caller's count stays untouched, and the error lands on the source although the destination
    // caused it.
    RecordingSink sink(60);
    size_t copied = 12345;
    EXPECT_FALSE(source.writeBackToDevice(sink, &copied));
    EXPECT_EQ(12345u, copied);
    EXPECT_TRUE(source.hasDeviceError());
    EXPECT_EQ("Destination device is in error", source.getDeviceErrorMsg());
    EXPECT_EQ(std::vector<size_t>{100}, sink.writeSizes);
}

TEST(IoDevice, WriteBackFromSourceThatReadsNothingFailsInsteadOfLooping) {
    StuckSource source;
    RecordingSink sink;
    size_t copied = 7;
    // An empty read from a source that still isn't at its end is an error; looping on would never
    // finish. As with a short write, the caller's count is left alone.
    EXPECT_FALSE(source.writeBackToDevice(sink, &copied));
    EXPECT_EQ(1, source.reads);
    EXPECT_EQ(7u, copied);
    EXPECT_EQ("Source device read returned no data", source.getDeviceErrorMsg());
    EXPECT_TRUE(sink.writeSizes.empty());
}

TEST(IoDevice, WriteBackFromSourceThatFindsItsEndByReading) {
    EndOnReadSource source("hello");
    RecordingSink sink;
    size_t copied = 0;
    // The second read returns nothing, but atEnd() is true by then, so the copy succeeds. The end
    // has to be tested again after an empty read to tell this source from StuckSource.
    EXPECT_TRUE(source.writeBackToDevice(sink, &copied));
    EXPECT_EQ(5u, copied);
    EXPECT_EQ("hello", sink.content);
    EXPECT_TRUE(source.good());
}

TEST(IoDevice, LoadFullFileContentRestoresPosition) {
    const std::string text = "0123456789";
    kx::kxIoDeviceByteContainerReadOnly device(text.data(), text.size());
    // Starting at 4 shows two things: loading takes the content from the beginning, not from the
    // current position, and the position is put back afterwards.
    ASSERT_TRUE(device.seek(4, kx::kxIoDeviceRandomAccess::FromBegin));
    // The old content must be replaced, not appended to.
    std::vector<char> content{'z'};
    EXPECT_TRUE(device.loadFullFileContent(content));
    EXPECT_EQ(text, std::string(content.begin(), content.end()));
    EXPECT_EQ(4, device.getCurrentPos());
}

TEST(IoDevice, LoadFullFileContentOfEmptyDevice) {
    kx::kxIoDeviceByteContainerReadOnly device(nullptr, 0);
    std::vector<char> content{'a', 'b'};
    // An empty device is no failure: loading succeeds and clears what the vector held.
    EXPECT_TRUE(device.loadFullFileContent(content));
    EXPECT_TRUE(content.empty());
}

TEST(IoDevice, LoadFullFileContentRefusesDeviceInError) {
    const std::string text = "abc";
    kx::kxIoDeviceByteContainerReadOnly device(text.data(), text.size());
    device.setDeviceError("earlier");
    std::vector<char> content{'q'};
    // A refused load leaves the caller's vector as it was.
    EXPECT_FALSE(device.loadFullFileContent(content));
    EXPECT_EQ(std::vector<char>{'q'}, content);
}

// A device whose seeks fail from a given call on.
class FailingSeekDevice : public kx::kxIoDeviceRandomAccess {
public:
    explicit FailingSeekDevice(int failAt) : kx::kxIoDeviceRandomAccess(Read), mFailAt(failAt) {}
    size_t readBytes(char* data, size_t size) override {
        std::fill(data, data + size, 'r');
        mPos += static_cast<int64_t>(size);
        return size;
    }
    size_t writeBytes(const char*, size_t) override { return 0; }
    bool atEnd() const override { return mPos >= 8; }
    bool seek(int64_t offset, SeekStart from) override {
        // Calls are counted from 1, and the one numbered mFailAt and all after it fail without
        // moving the position.
        if (++mSeeks >= mFailAt) {
            return false;
        }
        // The device is 8 bytes long, so offset 0 from the end gives position 8.
        mPos = from == FromEnd ? 8 + offset : offset;
        return true;
    }
    int64_t getCurrentPos() const override { return mPos; }

private:
    int mFailAt;
    int mSeeks = 0;
    int64_t mPos = 0;
};

TEST(IoDevice, LoadFullFileContentFailsOnEverySeek) {
    // Loading needs three seeks, and the failure of any one must be reported, including the last.
    // With failAt 4 all three succeed and the 8 bytes arrive.
    for (int failAt = 1; failAt <= 3; ++failAt) {
        SCOPED_TRACE(failAt);
        FailingSeekDevice device(failAt);
        std::vector<char> content;
        EXPECT_FALSE(device.loadFullFileContent(content));
    }
    FailingSeekDevice device(4);
    std::vector<char> content;
    EXPECT_TRUE(device.loadFullFileContent(content));
    EXPECT_EQ(std::vector<char>(8, 'r'), content);
}

}  // namespace
