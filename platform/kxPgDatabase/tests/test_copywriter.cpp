/*
 * Checks the bytes the COPY writer puts on an in-memory device, the tuple rules it enforces and
 * the error text it leaves on a refusal, all without a server. Output lands in a plain vector,
 * which the tests compare with big-endian byte lists written by hand. A complete stream is a
 * header, then for each row startTuple with a field count followed by that many values, then the
 * footer; several tests leave out the header to keep the expected bytes short. A refusal sticks to
 * its writer, so the failure cases build a new one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "kxPgDatabase/kxPostgreCopyStreamWriter.h"

namespace {

using kx::pg::kxPostgreCopyStreamWriter;
using Bytes = std::vector<unsigned char>;

class CopyWriterTest : public ::testing::Test {
protected:
    // Plain char may be signed, and then 0xFF would compare as -1; the copy to unsigned char lets
    // the expected lists use byte values.
    Bytes bytes() const { return Bytes(data.begin(), data.end()); }

    // Declaration order matters: members are built from top to bottom, device on data and writer
    // on device.
    std::vector<char> data;
    kx::kxIoDeviceByteContainer<std::vector<char>> device{data};
    kxPostgreCopyStreamWriter writer{device};
};

// The field length does not count itself: 20 bytes of array header plus 8 for each element (its
// length and its value), so three elements give 20 + 24 = 44. An empty array still states one
// dimension, of length 0, and stays at 20.
TEST_F(CopyWriterTest, IntegerArrayValues) {
    struct Case {
        std::vector<int32_t> values;
        Bytes expected;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {{1, -1, 0x01020304},
         {0, 0, 0, 44,                                  // field length
          0, 0, 0, 1,  0, 0, 0, 0,  0, 0, 0, 23,        // dimensions, has-null, element type
          0, 0, 0, 3,  0, 0, 0, 1,                      // dimension length, lower bound
          0, 0, 0, 4, 0, 0, 0, 1,
          0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF,
          0, 0, 0, 4, 1, 2, 3, 4}},
        {{}, {0, 0, 0, 20,  0, 0, 0, 1,  0, 0, 0, 0,  0, 0, 0, 23,  0, 0, 0, 0,  0, 0, 0, 1}},
    };
    // clang-format on
    for (const Case& c : cases) {
        // The vector is emptied directly, so the device position has to go back to 0 as well
        // before the next case writes.
        data.clear();
        device.seek(0, kx::kxIoDeviceRandomAccess::FromBegin);
        kxPostgreCopyStreamWriter arrays(device);
        ASSERT_TRUE(arrays.startTuple(1));
        // The extra parentheses keep the macro from splitting its argument at the comma between
        // the template arguments.
        EXPECT_TRUE((arrays.writeArrayValue<int32_t, kx::pg::PgInt32>(c.values.data(), c.values.size())));
        // Skips the two-byte field count written by startTuple.
        EXPECT_EQ(Bytes(data.begin() + 2, data.end()), c.expected);
    }
}

TEST_F(CopyWriterTest, UnsignedArrayElementsKeepTheirBitPattern) {
    // A range start of a mix array (bit 31 set) reads back as a negative integer in both formats.
    const uint32_t values[3] = {4, 0x80000007u, 9};
    // 0x80000007 is 2147483655; less 2^32 that is -2147483641, the number expected in the text.
    kxPostgreCopyStreamWriter text(device, kxPostgreCopyStreamWriter::Text);
    ASSERT_TRUE((text.declareColumns({kx::pg::PgInt32Array})));
    ASSERT_TRUE(text.startTuple(1));
    ASSERT_TRUE((text.writeArrayValue<uint32_t, kx::pg::PgInt32>(values, 3)));
    ASSERT_TRUE(text.endTuple());
    EXPECT_EQ(std::string(data.begin(), data.end()), "{4,-2147483641,9}\n");

    data.clear();
    device.seek(0, kx::kxIoDeviceRandomAccess::FromBegin);
    kxPostgreCopyStreamWriter binary(device);
    ASSERT_TRUE(binary.startTuple(1));
    // Passes just the middle element, so the last four bytes of the stream are its value.
    ASSERT_TRUE((binary.writeArrayValue<uint32_t, kx::pg::PgInt32>(values + 1, 1)));
    EXPECT_EQ(Bytes(data.end() - 4, data.end()), (Bytes{0x80, 0, 0, 7}));
}

TEST_F(CopyWriterTest, OversizedArrayIsRefused) {
    // Just two elements exist behind the huge counts below, so the size check has to come before
    // any read. At 268435454 elements the length would be 2147483652, above the signed 32-bit
    // limit of 2147483647; one element fewer gives 2147483644, which fits.
    const int32_t few[2] = {1, 2};
    ASSERT_TRUE(writer.startTuple(1));
    const size_t before = data.size();
    // 20 + 8 n exceeds the 32-bit field length from n = 268435454 on; nothing is read or written.
    EXPECT_FALSE((writer.writeArrayValue<int32_t, kx::pg::PgInt32>(few, 268435454u)));
    EXPECT_EQ(writer.getErrorText(),
              "Fail to write COPY array value: 268435454 elements do not fit in one field");
    EXPECT_EQ(data.size(), before);
    EXPECT_FALSE(writer.good());
    // The error sticks: after the refused value even the footer is rejected, so a damaged stream
    // cannot be finished.
    EXPECT_FALSE(writer.writeFooter());

    kxPostgreCopyStreamWriter other(device);
    ASSERT_TRUE(other.startTuple(1));
    // In 32-bit arithmetic 20 + 8 n would wrap to 12 for this count and look harmless, so the
    // check must use a wider type or a limit on n.
    EXPECT_FALSE((other.writeArrayValue<int32_t, kx::pg::PgInt32>(few, 0xFFFFFFFFu)));
}

TEST_F(CopyWriterTest, FileFraming) {
    ASSERT_TRUE(writer.writeHeader());
    ASSERT_TRUE(writer.startTuple(3));
    ASSERT_TRUE(writer.writeValue(int32_t(-2)));
    // A null is a length of -1 with no data after it. The trailer is also -1, but as two bytes in
    // the place of a field count.
    ASSERT_TRUE(writer.writeNull());
    ASSERT_TRUE(writer.writeValue(std::string("ab")));
    ASSERT_TRUE(writer.writeFooter());
    // clang-format off
    const Bytes expected = {'P', 'G', 'C', 'O', 'P', 'Y', '\n', 0xFF, '\r', '\n', 0,  // signature
                            0, 0, 0, 0,  0, 0, 0, 0,                                 // flags, extension
                            0, 3,                                                    // field count
                            0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFE,
                            0xFF, 0xFF, 0xFF, 0xFF,                                  // null
                            0, 0, 0, 2, 'a', 'b',
                            0xFF, 0xFF};                                             // trailer
    // clang-format on
    EXPECT_EQ(bytes(), expected);
    // Header and trailer do not count as tuples.
    EXPECT_EQ(writer.getTupleCount(), 1u);
}

TEST_F(CopyWriterTest, ScalarEncodings) {
    // The C++ type of the argument selects the field width, hence the casts: bool takes 1 byte,
    // int16_t 2, float 4, int64_t and double 8.
    ASSERT_TRUE(writer.startTuple(5));
    ASSERT_TRUE(writer.writeValue(true));
    ASSERT_TRUE(writer.writeValue(int16_t(0x0102)));
    ASSERT_TRUE(writer.writeValue(int64_t(-1)));
    ASSERT_TRUE(writer.writeValue(1.0f));
    ASSERT_TRUE(writer.writeValue(-2.0));
    // clang-format off
    const Bytes expected = {0, 5,
                            0, 0, 0, 1, 1,
                            0, 0, 0, 2, 1, 2,
                            0, 0, 0, 8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                            0, 0, 0, 4, 0x3F, 0x80, 0, 0,
                            0, 0, 0, 8, 0xC0, 0, 0, 0, 0, 0, 0, 0};
    // clang-format on
    EXPECT_EQ(bytes(), expected);
}

TEST_F(CopyWriterTest, TupleBookkeeping) {
    struct Case {
        const char* name;
        // Steps are chained with &&, so a step failing too early would also return false; the
        // comparison of the error text tells which one failed.
        std::function<bool(kxPostgreCopyStreamWriter&)> steps;
        const char* error;
    };
    const int32_t values[1] = {5};
    // The first tuple fixes the field count, and the first non-null value in a column fixes its
    // type. Later tuples are held to both.
    const std::vector<Case> cases = {
        {"too many fields",
         [](kxPostgreCopyStreamWriter& w) {
             return w.startTuple(1) && w.writeValue(int32_t(1)) && w.writeValue(int32_t(2));
         },
         "Fail to write COPY value: no field left in the current tuple"},
        {"incomplete tuple",
         [](kxPostgreCopyStreamWriter& w) {
             return w.startTuple(2) && w.writeValue(int32_t(1)) && w.startTuple(2);
         },
         "Fail to write COPY tuple: the previous tuple holds 1 of 2 fields"},
        {"incomplete last tuple",
         [](kxPostgreCopyStreamWriter& w) { return w.startTuple(2) && w.writeFooter(); },
         "Fail to write COPY trailer: the last tuple holds 0 of 2 fields"},
        {"column type changes",
         [&](kxPostgreCopyStreamWriter& w) {
             return w.startTuple(1) && w.writeArrayValue<int32_t, kx::pg::PgInt32>(values, 1) &&
                    w.startTuple(1) && w.writeValue(int32_t(1));
         },
         "Fail to write COPY value: column 1 holds int4[], not int4"},
        {"field count changes",
         [](kxPostgreCopyStreamWriter& w) { return w.startTuple(1) && w.writeNull() && w.startTuple(2); },
         "Fail to write COPY tuple: 2 fields for a table of 1 columns"},
        {"value outside a tuple", [](kxPostgreCopyStreamWriter& w) { return w.writeValue(1.5); },
         "Fail to write COPY value: no field left in the current tuple"},
    };
    for (const Case& c : cases) {
        // Each case gets its own sink and writer because an error would carry over to the next.
        std::vector<char> sink;
        kx::kxIoDeviceByteContainer<std::vector<char>> out(sink);
        kxPostgreCopyStreamWriter w(out);
        EXPECT_FALSE(c.steps(w)) << c.name;
        EXPECT_EQ(w.getErrorText(), c.error) << c.name;
    }
    // a null in the first tuple leaves the column type open
    std::vector<char> sink;
    kx::kxIoDeviceByteContainer<std::vector<char>> out(sink);
    kxPostgreCopyStreamWriter w(out);
    EXPECT_TRUE(w.startTuple(1) && w.writeNull() && w.startTuple(1) && w.writeValue(int64_t(3)) &&
                w.writeFooter());
}

TEST_F(CopyWriterTest, DeviceFailureIsReported) {
    const std::vector<char> fixed(4, 0);
    kx::kxIoDeviceByteContainerReadOnly readOnly(fixed.data(), fixed.size());
    kxPostgreCopyStreamWriter w(readOnly);
    EXPECT_FALSE(w.writeHeader());
    EXPECT_FALSE(w.good());
    // The 19 bytes are the 11-byte signature plus 4 for flags and 4 for the extension length, so
    // the header reaches the device as one write.
    EXPECT_NE(w.getErrorText().find("Fail to write COPY stream: 19 bytes given"), std::string::npos);
}

}  // namespace
