#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"

namespace {

using Seek = kx::kxIoDeviceRandomAccess::SeekStart;
constexpr Seek kBegin = kx::kxIoDeviceRandomAccess::FromBegin;
constexpr Seek kCurrent = kx::kxIoDeviceRandomAccess::FromCurrent;
constexpr Seek kEnd = kx::kxIoDeviceRandomAccess::FromEnd;
const Seek kBadOrigin = static_cast<Seek>(3);
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

std::string seekLabel(int64_t start, int64_t offset, Seek from) {
    return "start " + std::to_string(start) + " offset " + std::to_string(offset) + " origin " +
           std::to_string(static_cast<int>(from));
}

// ---- read-only device

TEST(ByteContainerReadOnly, EmptyRange) {
    kx::kxIoDeviceByteContainerReadOnly device(nullptr, 0);
    EXPECT_TRUE(device.atEnd());
    char buffer[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(0u, device.readBytes(buffer, 4));
    EXPECT_EQ('x', buffer[0]);
    EXPECT_TRUE(device.good());
    EXPECT_EQ(kx::kxIoDevice::Read, device.getSupportedDataWay());
}

TEST(ByteContainerReadOnly, ReadStopsAtEnd) {
    const std::vector<char> bytes{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    kx::kxIoDeviceByteContainerReadOnly device(bytes);
    ASSERT_TRUE(device.seek(6, kBegin));
    char buffer[10] = {};
    EXPECT_EQ(2u, device.readBytes(buffer, 10));
    EXPECT_EQ("gh", std::string(buffer, 2));
    EXPECT_EQ(8, device.getCurrentPos());
    EXPECT_TRUE(device.atEnd());
    EXPECT_EQ(0u, device.readBytes(buffer, 10));
    EXPECT_TRUE(device.good());
}

TEST(ByteContainerReadOnly, Seeks) {
    struct Case {
        int64_t start;
        int64_t offset;
        Seek from;
        bool result;
        int64_t position;
        const char* message;
    };
    const Case cases[] = {
        {0, 8, kBegin, true, 8, ""},
        {3, 0, kEnd, true, 8, ""},
        {5, -2, kCurrent, true, 3, ""},
        {0, -3, kEnd, true, 5, ""},
        {0, 9, kBegin, false, 8, "seek offset is bigger than buffer"},
        {2, 1, kEnd, false, 8, "seek offset is bigger than buffer"},
        {2, kMax, kCurrent, false, 8, "seek offset is bigger than buffer"},
        {0, -1, kCurrent, false, 0, "seek offset is negative"},
        {4, -1, kBegin, false, 0, "seek offset is negative"},
        {4, kMin, kEnd, false, 0, "seek offset is negative"},
        {3, 1, kBadOrigin, false, 3, "seek unhandled enum"},
    };
    const std::string bytes = "01234567";
    for (const Case& c : cases) {
        SCOPED_TRACE(seekLabel(c.start, c.offset, c.from));
        kx::kxIoDeviceByteContainerReadOnly device(bytes.data(), bytes.size());
        ASSERT_TRUE(device.seek(c.start, kBegin));
        EXPECT_EQ(c.result, device.seek(c.offset, c.from));
        EXPECT_EQ(c.position, device.getCurrentPos());
        EXPECT_EQ(c.message, device.getDeviceErrorMsg());
        EXPECT_EQ(c.result, device.good());
    }
}

TEST(ByteContainerReadOnly, ErrorPersistsUntilCleared) {
    const std::string bytes = "01234567";
    kx::kxIoDeviceByteContainerReadOnly device(bytes.data(), bytes.size());
    EXPECT_FALSE(device.seek(9, kBegin));
    EXPECT_EQ(8, device.getCurrentPos());
    EXPECT_FALSE(device.seek(0, kBegin));
    EXPECT_EQ(0, device.getCurrentPos());
    char c = 0;
    EXPECT_EQ(1u, device.readBytes(&c, 1));  // reads go on while in error
    EXPECT_EQ('0', c);
    device.clearDeviceError();
    EXPECT_TRUE(device.seek(0, kBegin));
}

TEST(ByteContainerReadOnly, WriteIsRefusedAndFirstMessageStays) {
    const std::string bytes = "abc";
    kx::kxIoDeviceByteContainerReadOnly device(bytes.data(), bytes.size());
    EXPECT_EQ(0u, device.writeBytes("xy", 2));
    EXPECT_EQ("Write is not supported", device.getDeviceErrorMsg());
    EXPECT_EQ(0, device.getCurrentPos());
    EXPECT_FALSE(device.seek(-1, kBegin));
    EXPECT_EQ("Write is not supported", device.getDeviceErrorMsg());
    EXPECT_EQ("abc", bytes);
}

TEST(ByteContainerReadOnly, AsDestinationOfWriteBackFails) {
    const std::string sourceBytes = "payload";
    kx::kxIoDeviceByteContainerReadOnly source(sourceBytes.data(), sourceBytes.size());
    const std::string targetBytes = "target";
    kx::kxIoDeviceByteContainerReadOnly target(targetBytes.data(), targetBytes.size());
    EXPECT_FALSE(source.writeBackToDevice(target));
    EXPECT_EQ("Destination device is in error", source.getDeviceErrorMsg());
    EXPECT_EQ("Write is not supported", target.getDeviceErrorMsg());
}

// ---- container device

TEST(ByteContainer, WriteOverwritesThenExtends) {
    std::vector<char> bytes{'0', '1', '2', '3', '4', '5'};
    kx::kxIoDeviceByteContainer<std::vector<char>> device(bytes);
    EXPECT_EQ(kx::kxIoDevice::ReadWrite, device.getSupportedDataWay());
    ASSERT_TRUE(device.seek(2, kBegin));
    EXPECT_EQ(2u, device.writeBytes("ab", 2));
    EXPECT_EQ("01ab45", std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(4, device.getCurrentPos());
    EXPECT_EQ(5u, device.writeBytes("cdefg", 5));
    EXPECT_EQ("01abcdefg", std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(9, device.getCurrentPos());
    EXPECT_EQ(0u, device.writeBytes(nullptr, 0));
    EXPECT_EQ(9u, bytes.size());
    EXPECT_TRUE(device.good());
}

TEST(ByteContainer, WritesAtEveryPositionOfTheContent) {
    struct Case {
        int64_t at;  // position of the write, past the end grows with zeros
        const char* expected;
    };
    const Case cases[] = {
        {0, "xyz345"}, {2, "01xyz5"}, {4, "0123xyz"}, {6, "012345xyz"}, {8, "012345\0\0xyz"}};
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes{'0', '1', '2', '3', '4', '5'};
        kx::kxIoDeviceByteContainer<std::vector<unsigned char>> device(bytes);
        ASSERT_TRUE(device.seek(c.at, kBegin));
        EXPECT_EQ(3u, device.writeBytes("xyz", 3));
        const std::string expected(c.expected, std::max<size_t>(6, static_cast<size_t>(c.at) + 3));
        EXPECT_EQ(expected, std::string(bytes.begin(), bytes.end())) << c.at;
        EXPECT_EQ(c.at + 3, device.getCurrentPos());
        EXPECT_EQ(2u, device.writeBytes("!?", 2));
        EXPECT_EQ(expected.substr(0, c.at + 3) + "!?" + (c.at + 5 < 6 ? expected.substr(c.at + 5) : ""),
                  std::string(bytes.begin(), bytes.end()))
            << c.at;
    }
}

TEST(ByteContainer, ReadAndStartAtEnd) {
    std::vector<char> bytes{'a', 'b', 'c'};
    kx::kxIoDeviceByteContainer<std::vector<char>> appender(bytes, true);
    EXPECT_EQ(3, appender.getCurrentPos());
    EXPECT_TRUE(appender.atEnd());
    appender << "de";
    EXPECT_EQ("abcde", std::string(bytes.begin(), bytes.end()));

    kx::kxIoDeviceByteContainer<std::vector<char>> reader(bytes);
    char buffer[8] = {};
    EXPECT_EQ(5u, reader.readBytes(buffer, 8));
    EXPECT_EQ("abcde", std::string(buffer, 5));
    EXPECT_EQ(0u, reader.readBytes(buffer, 8));
}

TEST(ByteContainer, Seeks) {
    struct Case {
        kx::kxIoDevice::DataWay way;
        int64_t start;
        int64_t offset;
        Seek from;
        bool result;
        int64_t position;
        size_t size;
        const char* message;
    };
    const auto RW = kx::kxIoDevice::ReadWrite;
    const auto R = kx::kxIoDevice::Read;
    const auto W = kx::kxIoDevice::Write;
    const Case cases[] = {
        {RW, 2, 0, kEnd, true, 6, 6, ""},
        {R, 2, 0, kEnd, true, 6, 6, ""},
        {RW, 2, -1, kEnd, true, 5, 6, ""},
        {RW, 2, 3, kCurrent, true, 5, 6, ""},
        {RW, 2, 9, kBegin, true, 9, 9, ""},
        {W, 2, 3, kEnd, true, 9, 9, ""},
        {R, 2, 9, kBegin, false, 2, 6, "try to seek past the end"},
        {R, 2, 3, kEnd, false, 2, 6, "try to seek past the end"},
        {RW, 2, -3, kCurrent, false, 2, 6, "try to seek before begin"},
        {RW, 2, -1, kBegin, false, 2, 6, "try to seek before begin"},
        {RW, 2, kMin, kEnd, false, 2, 6, "try to seek before begin"},
        {RW, 2, 1, kBadOrigin, false, 2, 6, "Unhandled seek enum"},
        {R, 2, 1, kBadOrigin, false, 2, 6, "Unhandled seek enum"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(seekLabel(c.start, c.offset, c.from) + " way " + std::to_string(c.way));
        std::vector<char> bytes{'0', '1', '2', '3', '4', '5'};
        kx::kxIoDeviceByteContainer<std::vector<char>> device(bytes, false, c.way);
        ASSERT_TRUE(device.seek(c.start, kBegin));
        EXPECT_EQ(c.result, device.seek(c.offset, c.from));
        EXPECT_EQ(c.position, device.getCurrentPos());
        EXPECT_EQ(c.size, bytes.size());
        EXPECT_EQ(c.message, device.getDeviceErrorMsg());
        EXPECT_EQ("012345", std::string(bytes.begin(), bytes.begin() + 6));
        for (size_t i = 6; i < bytes.size(); ++i) {
            EXPECT_EQ('\0', bytes[i]);
        }
    }
}

TEST(ByteContainer, AfterAnErrorInRangeSeeksFailButGrowingSeeksSucceed) {
    std::vector<char> bytes(6, 'x');
    kx::kxIoDeviceByteContainer<std::vector<char>> device(bytes);
    EXPECT_FALSE(device.seek(-1, kBegin));
    EXPECT_FALSE(device.seek(3, kBegin));
    EXPECT_EQ(3, device.getCurrentPos());
    EXPECT_TRUE(device.seek(8, kBegin));
    EXPECT_EQ(8u, bytes.size());
    EXPECT_EQ("try to seek before begin", device.getDeviceErrorMsg());
    EXPECT_EQ(2u, device.writeBytes("yz", 2));  // writes go on while in error
    EXPECT_EQ(10u, bytes.size());
}

TEST(ByteContainer, OtherContainers) {
    std::string text = "hello";
    kx::kxIoDeviceByteContainer<std::string> onString(text, true);
    onString << " world";
    EXPECT_EQ("hello world", text);
    ASSERT_TRUE(onString.seek(0, kBegin));
    char buffer[5] = {};
    EXPECT_EQ(5u, onString.readBytes(buffer, 5));
    EXPECT_EQ("hello", std::string(buffer, 5));
    EXPECT_TRUE(onString.seek(2, kEnd));
    EXPECT_EQ(std::string("hello world\0\0", 13), text);

    std::vector<unsigned char> raw;
    kx::kxIoDeviceByteContainer<std::vector<unsigned char>> onBytes(raw);
    EXPECT_EQ(3u, onBytes.writeBytes("\xff\x01\x80", 3));
    EXPECT_EQ((std::vector<unsigned char>{0xff, 0x01, 0x80}), raw);

    kx::kxIoDeviceByteContainerReadOnly reader(raw);
    unsigned char first = 0;
    EXPECT_EQ(1u, reader.readBytes(reinterpret_cast<char*>(&first), 1));
    EXPECT_EQ(0xffu, first);
}

TEST(ByteContainer, WriteBackFromReadOnlyIntoVector) {
    std::string payload(5 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < payload.size(); ++i) {
        payload[i] = static_cast<char>(i * 7);
    }
    kx::kxIoDeviceByteContainerReadOnly source(payload.data(), payload.size());
    ASSERT_TRUE(source.seek(17, kBegin));
    std::vector<char> target;
    kx::kxIoDeviceByteContainer<std::vector<char>> sink(target);
    size_t copied = 0;
    EXPECT_TRUE(source.writeBackToDevice(sink, &copied));
    EXPECT_EQ(payload.size() - 17, copied);
    EXPECT_TRUE(std::equal(target.begin(), target.end(), payload.begin() + 17));
    EXPECT_EQ(payload.size() - 17, target.size());
}

TEST(ByteContainer, LoadFullFileContent) {
    std::vector<char> bytes{'a', 'b', 'c', 'd'};
    kx::kxIoDeviceByteContainer<std::vector<char>> device(bytes, false, kx::kxIoDevice::Read);
    ASSERT_TRUE(device.seek(3, kBegin));
    std::vector<char> content;
    EXPECT_TRUE(device.loadFullFileContent(content));
    EXPECT_EQ(bytes, content);
    EXPECT_EQ(3, device.getCurrentPos());
}

// ---- null sink

TEST(NullWriteOnly, CountsWithoutStoring) {
    kx::kxIoDeviceNullWriteOnly sink;
    EXPECT_EQ(kx::kxIoDevice::Write, sink.getSupportedDataWay());
    EXPECT_TRUE(sink.atEnd());
    EXPECT_EQ(100u, sink.writeBytes(nullptr, 100));
    EXPECT_TRUE(sink.seek(10, kBegin));
    EXPECT_EQ(5u, sink.writeBytes("abcde", 5));
    EXPECT_EQ(15, sink.getCurrentPos());
    EXPECT_EQ(100u, sink.getEnd());
    EXPECT_TRUE(sink.seek(0, kEnd));
    EXPECT_EQ(100, sink.getCurrentPos());
    EXPECT_TRUE(sink.seek(-30, kCurrent));
    EXPECT_EQ(70, sink.getCurrentPos());
    EXPECT_TRUE(sink.seek(20, kEnd));
    EXPECT_EQ(120u, sink.getEnd());
    EXPECT_TRUE(sink.good());
}

TEST(NullWriteOnly, RefusesReadsAndBadOrigin) {
    kx::kxIoDeviceNullWriteOnly sink;
    sink.writeBytes(nullptr, 7);
    char c = 'x';
    EXPECT_EQ(0u, sink.readBytes(&c, 1));
    EXPECT_EQ('x', c);
    EXPECT_EQ("readBytes is not supported", sink.getDeviceErrorMsg());
    sink.clearDeviceError();

    EXPECT_FALSE(sink.seek(2, kBadOrigin));
    EXPECT_EQ(7, sink.getCurrentPos());
    EXPECT_EQ("Unhandled seekp enum", sink.getDeviceErrorMsg());
    EXPECT_FALSE(sink.seek(1, kBegin));  // in error until cleared
    EXPECT_EQ(1, sink.getCurrentPos());
}

TEST(NullWriteOnly, WriteBackOutOfSinkCopiesNothing) {
    kx::kxIoDeviceNullWriteOnly sink;
    sink.writeBytes(nullptr, 50);
    kx::kxIoDeviceNullWriteOnly other;
    size_t copied = 9;
    EXPECT_TRUE(sink.writeBackToDevice(other, &copied));
    EXPECT_EQ(0u, copied);
    EXPECT_EQ(0u, other.getEnd());
}

}  // namespace
