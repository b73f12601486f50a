// The event writer: its bytes worked out by hand and read back by RapidJSON's own parser, and its
// device output in blocks with the first failure kept.

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/kxIoDevice.h"
#include "gravik/kxJsonWriter.h"

namespace {

using kx::json::JsonWriter;

// Takes every write while below limit bytes, records its size, then refuses.
class BlockDevice : public kx::kxIoDevice {
public:
    // The default limit equals the largest size_t, which no sum can exceed, so a device built
    // without one takes every write.
    explicit BlockDevice(size_t limit = SIZE_MAX) : kxIoDevice(Write), mLimit(limit) {}
    size_t readBytes(char*, size_t) override { return 0; }
    size_t writeBytes(const char* data, size_t size) override {
        // A write is taken whole or not at all. With a limit of 1500, a first block of 1024 fits;
        // a second would make 2048, so it is refused entirely and bytes stays at 1024.
        if (bytes.size() + size > mLimit) {
            setDeviceError("device full");
            return 0;
        }
        writes.push_back(size);
        bytes.append(data, size);
        return size;
    }
    bool atEnd() const override { return true; }

    // Sizes of the accepted writes in order. They show where the writer cut its blocks, which the
    // joined bytes cannot.
    std::vector<size_t> writes;
    std::string bytes;

private:
    size_t mLimit;
};

// Each case runs against a string target, then its expected text is itself parsed by RapidJSON, so
// an expectation that is not valid JSON fails as well.
TEST(JsonWriter, WritesCompactTextThatReadsBack) {
    struct Case {
        const char* what;
        std::function<void(JsonWriter&)> write;
        std::string expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"scalars in an array",
         [](JsonWriter& w) {
             w.startArray();
             w.integer(0);
             w.integer(INT64_MIN);
             w.integer(INT64_MAX);
             w.boolean(true);
             w.boolean(false);
             w.null();
             w.endArray();
         },
         "[0,-9223372036854775808,9223372036854775807,true,false,null]"},
        {"reals in their shortest form",
         [](JsonWriter& w) {
             w.startArray();
             // The expected text keeps the fraction of 1.0 and the sign of -0.0, so a reader still
             // sees reals and not integers.
             for (double d : {0.1, 1.0, -0.0, 1e30, 1.5e-7, 123456.789, 0.001}) w.real(d);
             w.endArray();
         },
         "[0.1,1.0,-0.0,1e30,1.5e-7,123456.789,0.001]"},
        {"non-finite reals as null",
         [=](JsonWriter& w) {
             w.startArray();
             w.real(nan);
             w.real(inf);
             w.real(-inf);
             w.endArray();
         },
         "[null,null,null]"},
        {"escapes",
         [](JsonWriter& w) {
             w.startArray();
             w.string("a\"b\\c/d");
             w.string("\b\f\n\r\t");
             w.string(std::string("\x01\x1f\x7f", 3));
             // The length is explicit because a string built from the bare literal would stop at
             // the zero byte and hold just "n".
             w.string(std::string("n\0l", 3));
             w.string("caf\xc3\xa9");
             w.endArray();
         },
         "[\"a\\\"b\\\\c/d\",\"\\b\\f\\n\\r\\t\",\"\\u0001\\u001F\x7f\",\"n\\u0000l\",\"caf\xc3\xa9\"]"},
        {"nested containers and keys",
         [](JsonWriter& w) {
             w.startObject();
             w.key("k");
             w.startArray();
             w.integer(1);
             w.startObject();
             w.endObject();
             w.startArray();
             w.endArray();
             w.endArray();
             w.key("");
             w.string("");
             // Keys are escaped in the same way as string values: the line feed comes out as a
             // backslash and an n.
             w.key("x\ny");
             w.null();
             w.endObject();
         },
         "{\"k\":[1,{},[]],\"\":\"\",\"x\\ny\":null}"},
    };
    for (const Case& c : cases) {
        // The prefix proves that the writer appends to its target. size() must leave it out, as it
        // is compared with the expected text alone.
        std::string text = "kept:";
        {
            JsonWriter writer(text);
            c.write(writer);
            EXPECT_EQ(writer.size(), c.expected.size()) << c.what;
            EXPECT_TRUE(writer.flush()) << c.what;
            EXPECT_FALSE(writer.failed()) << c.what;
        }
        EXPECT_EQ(text, "kept:" + c.expected) << c.what;
        rapidjson::Document read;
        read.Parse(c.expected.data(), c.expected.size());
        EXPECT_FALSE(read.HasParseError()) << c.what;
    }
    // Read back: the values are those written.
    rapidjson::Document read;
    read.Parse("[0.1,1e30,-9223372036854775808,\"n\\u0000l\"]");
    // Fatal on failure, because RapidJSON does not allow indexing a value that is not an array.
    ASSERT_TRUE(read.IsArray());
    EXPECT_EQ(read[0].GetDouble(), 0.1);
    EXPECT_EQ(read[1].GetDouble(), 1e30);
    EXPECT_EQ(read[2].GetInt64(), INT64_MIN);
    // The length comes from GetStringLength, since the string holds a zero byte at which a C
    // string would end.
    EXPECT_EQ(std::string(read[3].GetString(), read[3].GetStringLength()), std::string("n\0l", 3));
}

TEST(JsonWriter, BytesAreNotCheckedAsUtf8) {
    std::string text;
    JsonWriter writer(text);
    writer.string("\xff\xfe");
    // The text is compared without a flush and while the writer still lives, so a finished
    // top-level value must already have reached the string.
    EXPECT_EQ(text, "\"\xff\xfe\"");
}

// 30 texts of 97 bytes: 3000 bytes with the brackets, quotes and commas but the closing bracket.
void writeThirtyTexts(JsonWriter& writer) {
    // 1 bracket + 30 texts of 99 bytes with quotes + 29 commas = 3000. The array stays open so
    // that the caller decides when the top-level value ends.
    writer.startArray();
    for (int i = 0; i < 30; ++i) writer.string(std::string(97, 'x'));
}

TEST(JsonWriter, DeviceGetsBlocksAndTheTopLevelEnd) {
    BlockDevice device;
    {
        JsonWriter writer(device);
        writeThirtyTexts(writer);
        // Two full blocks make 2048 of the 3000 bytes; the other 952 wait in the writer and leave
        // with the closing bracket as 953.
        EXPECT_EQ(device.writes, (std::vector<size_t>{1024, 1024}));
        writer.endArray();
        EXPECT_EQ(writer.size(), 3001u);
        // The end of the top-level value writes what waits.
        EXPECT_EQ(device.writes, (std::vector<size_t>{1024, 1024, 953}));
        EXPECT_TRUE(writer.flush());
    }
    EXPECT_EQ(device.writes.size(), 3u);
    // Fatal on failure, because substr(2997) below throws when the text is shorter than that.
    ASSERT_EQ(device.bytes.size(), 3001u);
    EXPECT_EQ(device.bytes.substr(0, 3), "[\"x");
    EXPECT_EQ(device.bytes.substr(2997), "xx\"]");

    // An open document waits for flush, or for the writer's end.
    BlockDevice open;
    {
        JsonWriter writer(open);
        writer.startObject();
        writer.key("a");
        EXPECT_TRUE(open.bytes.empty());
    }
    // The writer's end delivers the waiting bytes as they are; it does not close the object.
    EXPECT_EQ(open.bytes, "{\"a\"");
}

TEST(JsonWriter, FirstFailedDeviceWriteIsKept) {
    // The limit lies between one block and two, so the failure comes in the middle of the array,
    // before endArray or flush is called.
    BlockDevice device(1500);
    JsonWriter writer(device);
    writeThirtyTexts(writer);
    EXPECT_TRUE(writer.failed());
    writer.endArray();
    EXPECT_FALSE(writer.flush());
    EXPECT_EQ(device.writes, (std::vector<size_t>{1024}));
    EXPECT_EQ(device.getDeviceErrorMsg(), "device full");
    // size() counts the text produced, not the bytes delivered: it reaches 3001 although the
    // device took 1024.
    EXPECT_EQ(writer.size(), 3001u);
}

}  // namespace
