/*
 * Checks the decoder of the binary hierarchy reply against byte strings written as Python
 * expressions, which py() turns into the actual bytes. Each reply goes through decode(), which
 * keeps the result, the error text and the records together. The tests cover the fields of
 * well-formed records, the message and the number of records left after a fault, and the forms a
 * record's placement block can take. A faulty placement block is treated unlike other faults: the
 * record stays and gets the identity.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "PyBytes.h"
#include "jobrenderer/geomexport/HierarchyReply.h"

namespace {

using tq::solvers::HierarchyExportResult;

// The records are kept when ok is false too, because the fault cases count what was decoded before
// the error.
struct Decoded {
    bool ok = false;
    std::string error;
    std::vector<HierarchyExportResult> records;
};

Decoded decode(const std::string& bytes) {
    Decoded d;
    d.ok = geomexport::decodeHierarchyReply(bytes.data(), bytes.size(), d.records, d.error);
    return d;
}

// The A bytes between records are accepted and yield no record. The values -1 and -2 need signed
// reading, and 300 does not fit in one byte. An empty id inside a list must keep its place, as the
// second of i1, empty, i3 does.
TEST(GeomExportHierarchyReply, RecordsInReplyOrder) {
    const Decoded d =
        decode(py("b'\\x02A'+rec(0,10,5,0,-1,-2,0,b'',('p1','p2'))+b'AA'+rec(10,11,6,3,7,300,1,f(1,2,3)*0+b''"
                  ",(),('l',),"
                  "('i1','','i3'))+b'\\x00'"));
    ASSERT_TRUE(d.ok) << d.error;
    ASSERT_EQ(d.records.size(), 2u);
    const HierarchyExportResult& a = d.records[0];
    EXPECT_EQ(a.partInstanceId, 10u);
    EXPECT_EQ(a.parentPartInstanceId, 0u);
    EXPECT_EQ(a.partId, 5u);
    EXPECT_EQ(a.geometryId, -1);
    EXPECT_EQ(a.shortValue, -2);
    EXPECT_FALSE(a.leafFlag);
    EXPECT_EQ(a.partMetadataDocIds, (std::vector<std::string>{"p1", "p2"}));
    EXPECT_TRUE(a.transformation.IsIdentity());
    const HierarchyExportResult& b = d.records[1];
    EXPECT_EQ(b.parentPartInstanceId, 10u);
    EXPECT_EQ(b.linkId, 3);
    EXPECT_EQ(b.geometryId, 7);
    EXPECT_EQ(b.shortValue, 300);
    EXPECT_TRUE(b.leafFlag);
    EXPECT_EQ(b.linkMetadataDocIds, (std::vector<std::string>{"l"}));
    EXPECT_EQ(b.instanceMetadataDocIds, (std::vector<std::string>{"i1", "", "i3"}));
}

TEST(GeomExportHierarchyReply, Faults) {
    struct Case {
        const char* bytes;
        const char* error;
        size_t records;
    };
    // A reply starts with version byte 2 and needs a closing 0 byte with nothing after it. A
    // length larger than the rest, such as 99 before 3 bytes, is an invalid count; a fixed-size
    // field cut short is a truncation, as when 3 bytes remain for a 4-byte length. Records
    // completed before the fault stay, while a broken one is not added.
    const Case cases[] = {
        {"b''", "Invalid binary protocol version", 0},
        {"b'\\x03\\x00'", "Invalid binary protocol version", 0},
        {"b'\\x02'", "Truncated binary protocol", 0},
        {"b'\\x02'+rec(0,1,1,0,1,0,1,b'')", "Truncated binary protocol", 1},  // no end tag
        {"b'\\x02'+rec(0,1,1,0,1,0,1,b'')[:-3]", "Truncated binary protocol", 0},
        {"b'\\x02'+rec(0,1,1,0,1,0,1,b'')+b'\\x00x'", "Unexpected remaining data in binary protocol", 1},
        {"b'\\x02'+rec(0,1,1,0,1,0,1,b'')+b'\\x40'+t('no session')+rec(0,2,1,0,1,0,1,b'')+b'\\x00'",
         "backend error no session", 1},
        {"b'\\x02\\x40'+struct.pack('<I',99)+b'abc'", "Invalid count in binary protocol", 0},
        {"b'\\x02Z\\x00'", "Unexpected enum in binary protocol", 0},
        {"b'\\x02'+rec(0,1,1,0,1,0,1,b'')[:-12]+struct.pack('<I',0xffffffff)+b'\\x00'*8",
         "Invalid count in binary protocol", 0},
        {"b'\\x02G'+struct.pack('<iiiiihBI',0,1,1,0,1,0,1,1000)+b'\\x00'*20",
         "Invalid count in binary protocol", 0},
        {"b'\\x02'+rec(0,1,1,0,1,0,1,b'',(),(),())[:-4]+struct.pack('<I',2)+t('a')+b'xyz'",
         "Truncated binary protocol", 0},
    };
    for (const Case& c : cases) {
        const Decoded d = decode(py(c.bytes));
        EXPECT_FALSE(d.ok) << c.bytes;
        EXPECT_EQ(d.error, c.error) << c.bytes;
        EXPECT_EQ(d.records.size(), c.records) << c.bytes;
    }
    // Version and end tag alone make a valid reply without records.
    const Decoded empty = decode(py("b'\\x02\\x00'"));
    EXPECT_TRUE(empty.ok);
    EXPECT_TRUE(empty.records.empty());
}

struct Placement {
    const char* block;  // Python bytes expression
    float translate[3];
    float linear[9];  // the linear part, row-major
    bool rs;
    bool uniform;
    bool identity;
};

// Without a leading byte, 10 floats are translation, quaternion with w first and scale, and 12 are
// translation and matrix. A leading byte marks the parts present: 1 translation, 2 rotation, 4
// scale, 8 matrix. A block whose size does not fit, such as 1 with two floats, gives the identity
// and decoding goes on. Quaternions are not normalised: w = z = 1 gives 1 - 2 = -1 on the
// diagonal.
TEST(GeomExportHierarchyReply, PlacementBlocks) {
    const Placement cases[] = {
        {"b''", {0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, true, true, true},
        {"f(1,2,3, 1,0,0,0, 2,2,2)", {1, 2, 3}, {2, 0, 0, 0, 2, 0, 0, 0, 2}, true, true, false},
        {"b'\\x07'+f(1,2,3, 1,0,0,0, 2,2,3)", {1, 2, 3}, {2, 0, 0, 0, 2, 0, 0, 0, 3}, true, false, false},
        // 90 degrees about z, not normalised: w = z = 1 gives a scaled matrix.
        {"b'\\x02'+f(0.7071067811865476,0,0,0.7071067811865476)",
         {0, 0, 0},
         {0, -1, 0, 1, 0, 0, 0, 0, 1},
         true,
         true,
         false},
        {"b'\\x02'+f(1,0,0,1)", {0, 0, 0}, {-1, -2, 0, 2, -1, 0, 0, 0, 1}, true, true, false},
        {"f(4,5,6, 1,2,3,4,5,6,7,8,9)", {4, 5, 6}, {1, 2, 3, 4, 5, 6, 7, 8, 9}, false, false, false},
        {"b'\\x09'+f(4,5,6, 0,1,0,1,0,0,0,0,1)", {4, 5, 6}, {0, 1, 0, 1, 0, 0, 0, 0, 1}, false, false, false},
        {"b'\\x09'+f(4,5,6, 0,1,0,1,0,0,0,0,1)+b'\\x00'",
         {0, 0, 0},
         {1, 0, 0, 0, 1, 0, 0, 0, 1},
         true,
         true,
         true},
        {"b'\\x01'+f(4,5,6)", {4, 5, 6}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, true, true, false},
        {"b'\\x01'+f(4,5)", {0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, true, true, true},
        {"b'\\x05'+f(4,5,6)", {0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, true, true, true},
        {"b'\\x00'", {0, 0, 0}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, true, true, true},
    };
    for (const Placement& c : cases) {
        const Decoded d = decode(py("b'\\x02'+rec(0,1,1,0,1,0,1," + std::string(c.block) + ")+b'\\x00'"));
        ASSERT_TRUE(d.ok) << c.block << ": " << d.error;
        ASSERT_EQ(d.records.size(), 1u);
        const kx::kxGenericTransformation<float>& t = d.records[0].transformation;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(t.GetTranslate()[i], c.translate[i], 1e-6) << c.block;
        // The linear part: rotation times scale in RS form, the matrix alone otherwise.
        for (int i = 0; i < 9; ++i) {
            // Rotation times scale multiplies columns, hence i % 3: for scale (2, 2, 3), i = 8
            // gives 1 * 3 = 3.
            const float scale = t.IsRSMatrix() ? t.GetScale()[i % 3] : 1.0f;
            EXPECT_NEAR(t.GetMatrix()[i / 3][i % 3] * scale, c.linear[i], 1e-6) << c.block << " " << i;
        }
        EXPECT_EQ(t.IsRSMatrix(), c.rs) << c.block;
        EXPECT_EQ(t.GetUniformScaleFlag(), c.uniform) << c.block;
        EXPECT_EQ(t.IsIdentity(), c.identity) << c.block;
    }
}

}  // namespace
