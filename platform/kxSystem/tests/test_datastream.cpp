/*
 * Pins down the byte format of kxDataStream and how it behaves after an error. Values are written
 * into a byte vector and compared with literal bytes in both byte orders, then written and read
 * back as a whole. The error tests show that the first failure sticks: later reads give zero,
 * later writes add nothing and the first message is kept. A final test counts nested starts and
 * stops of the system.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxSystem/kxDataStream.h"
#include "kxSystem/kxSystem.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Order 0 writes the low byte first, order 1 the high byte. fill is a plain function pointer, so
// only lambdas without captures can be passed.
Bytes writeWith(int order, void (*fill)(kx::kxDataStream&)) {
    Bytes bytes;
    kx::kxIoDeviceByteContainer<Bytes> device(bytes);
    kx::kxDataStream stream(device, order);
    fill(stream);
    EXPECT_TRUE(stream.good()) << stream.getErrorMsg();
    return bytes;
}

TEST(DataStreamTest, IntegersInEitherByteOrder) {
    auto fill = [](kx::kxDataStream& s) { s << uint16_t(0x0102) << uint32_t(0x03040506) << int8_t(-1); };
    EXPECT_EQ(writeWith(0, fill), (Bytes{0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0xFF}));
    EXPECT_EQ(writeWith(1, fill), (Bytes{0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xFF}));
}

// Each width alone, pinned little-endian; big-endian is the same bytes reversed.
TEST(DataStreamTest, EveryWidthBytewiseInEitherByteOrder) {
    struct Case {
        const char* name;
        void (*fill)(kx::kxDataStream&);
        Bytes little;
    };
    const Case cases[] = {
        {"bool", [](kx::kxDataStream& s) { s << true; }, {0x01}},
        {"int8", [](kx::kxDataStream& s) { s << int8_t(-2); }, {0xFE}},
        {"uint16", [](kx::kxDataStream& s) { s << uint16_t(0xA1B2); }, {0xB2, 0xA1}},
        {"int32", [](kx::kxDataStream& s) { s << int32_t(-2); }, {0xFE, 0xFF, 0xFF, 0xFF}},
        {"uint64",
         [](kx::kxDataStream& s) { s << uint64_t(0x0102030405060708ull); },
         {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
        {"float", [](kx::kxDataStream& s) { s << 1.5f; }, {0x00, 0x00, 0xC0, 0x3F}},
        {"double", [](kx::kxDataStream& s) { s << -2.25; }, {0, 0, 0, 0, 0, 0, 0x02, 0xC0}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(writeWith(0, c.fill), c.little) << c.name;
        EXPECT_EQ(writeWith(1, c.fill), Bytes(c.little.rbegin(), c.little.rend())) << c.name;
    }
}

TEST(DataStreamTest, TextIsLengthThenBytes) {
    auto fill = [](kx::kxDataStream& s) { s << std::string("ab") << std::string(); };
    // The length is a 32-bit count in the stream's byte order; the text bytes themselves are never
    // swapped. Empty text is four zero bytes.
    EXPECT_EQ(writeWith(0, fill), (Bytes{2, 0, 0, 0, 'a', 'b', 0, 0, 0, 0}));
    EXPECT_EQ(writeWith(1, fill), (Bytes{0, 0, 0, 2, 'a', 'b', 0, 0, 0, 0}));
}

TEST(DataStreamTest, RoundTripOfEveryKind) {
    for (int order : {0, 1}) {
        Bytes bytes;
        {
            kx::kxIoDeviceByteContainer<Bytes> device(bytes);
            kx::kxDataStream out(device, order);
            out << int64_t(-123456789012345) << uint64_t(0xFEDCBA9876543210ull) << int16_t(-2) << true << 1.5f
                << -2.25 << std::string("h\xC3\xA9llo");
            out.writeContainer(std::list<std::string>{"x", "yz"});
            // Checked before reading, so a write error is not mistaken for a read error.
            ASSERT_TRUE(out.good());
        }
        kx::kxIoDeviceByteContainerReadOnly device(bytes);
        kx::kxDataStream in(device, order);
        int64_t a = 0;
        uint64_t b = 0;
        int16_t c = 0;
        bool d = false;
        float e = 0;
        double f = 0;
        std::string g;
        std::list<std::string> h;
        in >> a >> b >> c >> d >> e >> f >> g;
        in.readContainer(h);
        ASSERT_TRUE(in.good()) << in.getErrorMsg();
        EXPECT_EQ(a, -123456789012345);
        EXPECT_EQ(b, 0xFEDCBA9876543210ull);
        EXPECT_EQ(c, -2);
        EXPECT_TRUE(d);
        EXPECT_EQ(e, 1.5f);
        EXPECT_EQ(f, -2.25);
        EXPECT_EQ(g, "h\xC3\xA9llo");
        EXPECT_EQ(h, (std::list<std::string>{"x", "yz"}));
        // Nothing may be left over: reading consumes exactly the bytes that writing produced.
        EXPECT_TRUE(device.atEnd());
    }
}

TEST(DataStreamTest, ShortReadsFailAndStayFailed) {
    const Bytes bytes{1, 2, 3};
    kx::kxIoDeviceByteContainerReadOnly device(bytes);
    kx::kxDataStream in(device);
    uint32_t value = 7;
    in >> value;
    EXPECT_TRUE(in.hasError());
    // Three bytes cannot fill a 32-bit value. The target is set to zero instead of keeping its 7
    // or a partly read number.
    EXPECT_EQ(value, 0u);
    uint8_t next = 9;
    in >> next;
    EXPECT_EQ(next, 0u);
}

TEST(DataStreamTest, TextLongerThanTheDataIsRefusedBeforeAllocating) {
    // The length reads as 0x7FFFFFFF, about two billion, with a single byte behind it. It has to
    // be compared with the remaining data before the string grows.
    const Bytes bytes{0xFF, 0xFF, 0xFF, 0x7F, 'a'};
    kx::kxIoDeviceByteContainerReadOnly device(bytes);
    kx::kxDataStream in(device);
    std::string text = "old";
    in >> text;
    EXPECT_TRUE(in.hasError());
    EXPECT_TRUE(text.empty());
}

TEST(DataStreamTest, RefusedWriteIsReported) {
    const Bytes bytes;
    kx::kxIoDeviceByteContainerReadOnly device(bytes);
    kx::kxDataStream out(device);
    out << uint32_t(1);
    EXPECT_TRUE(out.hasError());
    EXPECT_NE(out.getErrorMsg().find("Write is not supported"), std::string::npos);
}

TEST(DataStreamTest, AFailedStreamWritesNoMore) {
    Bytes bytes;
    kx::kxIoDeviceByteContainer<Bytes> device(bytes);
    kx::kxDataStream out(device);
    out << uint16_t(1);
    out.setInError("stop");
    out << uint32_t(2) << 3.0f << true;
    // Only the 16-bit 1 written before the error is there, low byte first, which also shows the
    // default byte order.
    EXPECT_EQ(bytes, (Bytes{1, 0}));
    EXPECT_EQ(out.getErrorMsg(), "stop");
    // A refused value names its size; the message of the first failure stays.
    const Bytes none;
    kx::kxIoDeviceByteContainerReadOnly refusing(none);
    kx::kxDataStream refused(refusing);
    // The double fails first with its 8 bytes; the 2-byte write that follows must not replace that
    // message.
    refused << 1.0 << uint16_t(2);
    EXPECT_EQ(refused.getErrorMsg(), "Fail to write 8 bytes: Write is not supported");
}

TEST(KxSystemStartTest, NestedStartsAreCounted) {
    const int before = kx::getKxSystemInitCount();
    kx::initializeKxSystem(kx::InitTypeLibrary, false);
    kx::initializeKxSystem(kx::InitTypeProgram, false);
    // Each start adds one whatever its type, and each matching stop takes one off again.
    EXPECT_EQ(kx::getKxSystemInitCount(), before + 2);
    kx::terminateKxSystem();
    kx::terminateKxSystem();
    EXPECT_EQ(kx::getKxSystemInitCount(), before);
    kx::terminateKxSystem();  // unbalanced: ignored
    EXPECT_EQ(kx::getKxSystemInitCount(), before);
}

}  // namespace
