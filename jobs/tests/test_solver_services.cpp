// The solvers' shared services on crafted inputs: the float representation reader, the export task
// context, the instance-id cache and its converter, and the working-set reply decoder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "JobsTestSupport.h"
#include "base/kxIoDeviceByteContainer.h"
#include "gravik/kxJson2Variant.h"
#include "jobs/solvers/ExportTaskContext.h"
#include "jobs/solvers/InstanceIdToGeomIdCache.h"
#include "jobs/solvers/WorkingSetSolver.h"
#include "kxSystem/kxBase64.h"

namespace {

using tq::solvers::ExportTaskContext;
using tq::solvers::InstanceIdToGeomIdCache;
using tq::solvers::InstanceIdToGeomIdConverter;
using tq::solvers::WorkingSetSolver;

// Uses EXPECT because ASSERT can only be used in functions that return void. A parse failure is
// recorded with the error and the text, and the test then runs on with whatever the variant holds.
kx::kxVariant json(const std::string& text) {
    kx::kxVariant value;
    std::string error;
    EXPECT_TRUE(kx::json::Json2Variant::LoadFromString(text, value, error)) << error << text;
    return value;
}

// Returns a quoted JSON string, ready to be passed to json(). T is named at the call and fixes the
// payload width: three floats give 12 bytes, three doubles 24. The bytes go in as they lie in
// memory, in host byte order.
template <class T>
std::string base64Of(std::initializer_list<T> values) {
    std::string bytes;
    for (T v : values) bytes.append(reinterpret_cast<const char*>(&v), sizeof(T));
    return "\"" + kx::base64Encode(bytes.data(), bytes.size()) + "\"";
}

// ---- float representation ----

TEST(FloatRepresentation, FormsAndErrors) {
    // The decoded size alone tells the base64 forms apart. For a count of 3, 12 bytes are read as
    // floats and 24 as doubles, while 16 bytes fit neither and fail. A count of 1 takes a plain
    // number but refuses a one-element array. 1e39 fits a double but exceeds the largest float,
    // about 3.4e38, so it counts as infinite.
    struct Case {
        std::string value;
        size_t count;
        std::vector<float> expected;  // empty: the error below
        std::string error;
    } cases[] = {
        {"[1, 2.5, -3]", 3, {1.0f, 2.5f, -3.0f}, ""},
        {"[1, 2]", 3, {}, "unexpected number of array elements"},
        {"4", 3, {}, "unexpected variant"},
        {"2", 1, {2.0f}, ""},
        {"[2]", 1, {}, "unexpected variant"},
        {"true", 1, {}, "unexpected variant"},
        {base64Of<float>({1.5f, -2.0f, 3.25f}), 3, {1.5f, -2.0f, 3.25f}, ""},
        {base64Of<double>({1.5, -2.0, 0.1}), 3, {1.5f, -2.0f, 0.1f}, ""},
        {base64Of<float>({1.0f, 2.0f, 3.0f, 4.0f}), 3, {}, "invalid size for a base64 float representation"},
        {"\"\"", 3, {}, "invalid size for a base64 float representation"},
        {base64Of<double>({0.1}), 1, {0.1f}, ""},
        {"[1e39, 0, 0]", 3, {}, "invalid number (NaN or Inf) in float representation"},
        {base64Of<float>({std::numeric_limits<float>::quiet_NaN()}),
         1,
         {},
         "invalid number (NaN or Inf) in float representation"},
        {"\"1.5\"", 1, {}, "invalid size for a base64 float representation"},
    };
    for (const Case& c : cases) {
        float out[16] = {};
        // The stale text makes the successful rows prove that the reader clears the error, since
        // they expect an empty string afterwards.
        std::string error = "stale";
        std::vector<char> scratch;
        const bool ok =
            ExportTaskContext::ParseVariantFloatRepresentation(json(c.value), out, c.count, error, &scratch);
        EXPECT_EQ(ok, c.error.empty()) << c.value;
        EXPECT_EQ(error, c.error) << c.value;
        // Rows that expect an error have an empty expected list, so nothing is checked about the
        // contents of out after a failure.
        for (size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(out[i], c.expected[i]) << c.value << " " << i;
    }
    float out = 0;
    std::string error;
    // The scratch buffer is optional for a plain number: null is accepted here.
    EXPECT_TRUE(ExportTaskContext::ParseVariantFloatRepresentation(json("7"), &out, 1, error, nullptr));
    EXPECT_EQ(out, 7.0f);
}

// ---- export task context ----

ExportTaskContext::WorkingSetParams colorOf(const std::string& modifier) {
    // The modifier is pasted into the JSON unescaped, so it must not contain a quote or a
    // backslash. The set is moved out because the context ends with this function, and at(0)
    // throws rather than reading past the end if no set was read.
    ExportTaskContext context;
    EXPECT_TRUE(context.fromVariant(
        *json("{\"workingsets\": [{\"workingsetid\": 1, \"colormodifier\": \"" + modifier + "\"}]}")
             .toMap()));
    return std::move(context.workingSets.at(0));
}

TEST(ExportTaskContext, ColourRule) {
    using Mode = ExportTaskContext::ColorModifierMode;
    // The rows fit one rule: the first character is dropped whatever it is, then pairs of hex
    // digits fill red, green and blue, and missing channels stay 0. "CAD" thus leaves AD, which is
    // 173. An odd number of digits gives black, as with "#F80" and "FF8000". Reading stops at a
    // bad digit, so "#12G456" keeps only 0x12 = 18. A fourth pair is ignored.
    struct Case {
        const char* text;
        Mode mode;
        float r, g, b;
    } cases[] = {
        {"#FF8000", Mode::Color, 1.0f, 128 / 255.0f, 0.0f},
        {"#ff8000cc", Mode::Color, 1.0f, 128 / 255.0f, 0.0f},
        {"#F80", Mode::Color, 0, 0, 0},
        {"#ab", Mode::Color, 171 / 255.0f, 0, 0},
        {"#12G456", Mode::Color, 18 / 255.0f, 0, 0},
        {"FF8000", Mode::Color, 0, 0, 0},
        {"", Mode::Color, 0, 0, 0},
        {"CAD", Mode::Color, 173 / 255.0f, 0, 0},
    };
    for (const Case& c : cases) {
        const auto set = colorOf(c.text);
        EXPECT_EQ(set.colorModifierMode, c.mode) << c.text;
        EXPECT_FLOAT_EQ(set.color[0], c.r) << c.text;
        EXPECT_FLOAT_EQ(set.color[1], c.g) << c.text;
        EXPECT_FLOAT_EQ(set.color[2], c.b) << c.text;
    }
    // Only the lower-case word selects the CAD colour mode; the upper-case row above is read as
    // hex. In this mode the colour keeps its INVALID marker.
    const auto cad = colorOf("cad");
    EXPECT_EQ(cad.colorModifierMode, Mode::CadColor);
    EXPECT_EQ(cad.color, Wm4::ColorRGB::INVALID);
}

TEST(ExportTaskContext, ModesTransformsAndDefaults) {
    ExportTaskContext context;
    ASSERT_TRUE(context.fromVariant(*json(R"({"workingsets": [5, {"workingsetid": 9, "isghosted": false,
        "ignorecutplane": true, "transforms": [{"components": {}, "matrix4": 1},
        {"components": {"translation": [1, 2, 3], "scale": 2}}, {"explodedviewcenter": [1, 1, 1],
        "explodedviewmatrix": [1, 0, 0, 0, 1, 0, 0, 0, 1]}]},
        {"isghosted": true, "ignorecutplane": false}, {"isghosted": "true"}]})")
                                         .toMap()));
    // Four items give four sets, because the bare 5 is not skipped: it becomes a set with default
    // values, which keeps the list aligned with the input.
    ASSERT_EQ(context.workingSets.size(), 4u);
    EXPECT_EQ(context.workingSets[0].workingSetId, 0);
    EXPECT_EQ(context.workingSets[0].ghostingMode, ExportTaskContext::GhostingMode::Unchanged);
    const auto& second = context.workingSets[1];
    EXPECT_EQ(second.ghostingMode, ExportTaskContext::GhostingMode::NotGhosted);
    EXPECT_EQ(second.cutPlaneMode, ExportTaskContext::CutPlaneMode::Ignored);
    ASSERT_EQ(second.transformOperations.size(), 3u);
    // The first transform has empty components next to a matrix4 of the wrong type, yet it gives
    // an identity transform and no failure. The cast is unchecked, so the index must stay in step
    // with the JSON order above.
    const auto* identity =
        static_cast<const ExportTaskContext::TransformParameters*>(second.transformOperations[0].get());
    EXPECT_TRUE(identity->transformation.IsIdentity());
    const auto* moved =
        static_cast<const ExportTaskContext::TransformParameters*>(second.transformOperations[1].get());
    EXPECT_FALSE(moved->transformation.IsIdentity());
    EXPECT_EQ(moved->transformation.GetTranslate(), Wm4::Vector3<float>(1, 2, 3));
    // The scale is given as a single number and applies uniformly; an array in its place is an
    // error, as the next test shows.
    EXPECT_EQ(moved->transformation.GetUniformScale(), 2.0f);
    EXPECT_EQ(second.transformOperations[2]->getOperationType(),
              ExportTaskContext::OperationType::ExplodedView);
    EXPECT_EQ(context.workingSets[2].ghostingMode, ExportTaskContext::GhostingMode::Ghosted);
    EXPECT_EQ(context.workingSets[2].cutPlaneMode, ExportTaskContext::CutPlaneMode::Applied);
    // The string "true" is not a boolean, so the mode stays Unchanged instead of becoming Ghosted.
    EXPECT_EQ(context.workingSets[3].ghostingMode, ExportTaskContext::GhostingMode::Unchanged);
    // Passing true to this Wm4 constructor builds the zero matrix, not the identity, so a default
    // offset matrix is all zeros.
    EXPECT_EQ(ExportTaskContext::ExplodedViewParameters().offsetMatrix, Wm4::Matrix3<float>(true));
}

// A set is in the list before its transforms are read, and an operation is added only once it has
// parsed. In the first row the second set fails on its second transform, so two sets remain, the
// last with one operation, and the third set is never reached. The valid cut plane in that row is
// not stored either.
TEST(ExportTaskContext, FailuresKeepWhatCameBefore) {
    struct Case {
        const char* item;
        size_t workingSets;
        size_t operationsOfLast;
    } cases[] = {
        // The second of three working sets has a bad rotation.
        {R"({"workingsets": [{"workingsetid": 1}, {"workingsetid": 2, "transforms": [{"components": {}},
          {"components": {"rotation": [1, 2]}}]}, {"workingsetid": 3}], "cutplanes": [{"location": [0,0,0],
          "normal": [0,0,1]}]})",
         2, 1},
        {R"({"workingsets": [{"transforms": [{"components": {"scale": [2]}}]}]})", 1, 0},
        {R"({"workingsets": [{"transforms": [{"explodedviewcenter": [0, 0, 0]}]}]})", 1, 0},
        {R"({"workingsets": [{"transforms": [3]}]})", 1, 0},
        {R"({"workingsets": [{"transforms": [{"other": 1}]}]})", 1, 0},
    };
    for (const Case& c : cases) {
        ExportTaskContext context;
        EXPECT_FALSE(context.fromVariant(*json(c.item).toMap())) << c.item;
        // Must be an ASSERT: calling back() on an empty list is undefined behaviour.
        ASSERT_EQ(context.workingSets.size(), c.workingSets) << c.item;
        EXPECT_EQ(context.workingSets.back().transformOperations.size(), c.operationsOfLast) << c.item;
        EXPECT_TRUE(context.cutPlaneGroups.empty()) << c.item;
    }
}

TEST(ExportTaskContext, CutPlaneGroups) {
    ExportTaskContext context;
    const char* plane = R"("location": [1, 2, 3], "normal": [0, 0, 1])";
    // Planes without a group each get a negative key of their own, counting down from -1, so they
    // never merge with each other. The group 4294967297 is 2^32 + 1, and its low 32 bits give key
    // 1. Groups come out in ascending key order.
    const std::string item = std::string("{\"cutplanes\": [{\"group\": 2, ") + plane + "}, {" + plane +
                             "}, {\"group\": 0, " + plane + "}, {\"group\": 2, " + plane + "}, {" + plane +
                             "}, {\"group\": 4294967297, " + plane + "}]}";
    ASSERT_TRUE(context.fromVariant(*json(item).toMap()));
    // -2 (fifth plane), -1 (second), 0 (third), 1 (sixth), 2 (first and fourth).
    ASSERT_EQ(context.cutPlaneGroups.size(), 5u);
    const size_t sizes[] = {1, 1, 1, 1, 2};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(context.cutPlaneGroups[i].size(), sizes[i]) << i;
    EXPECT_EQ(context.cutPlaneGroups[4][0].location, Wm4::Vector3<float>(1, 2, 3));

    ExportTaskContext missingNormal;
    EXPECT_FALSE(missingNormal.fromVariant(*json(R"({"cutplanes": [{"location": [0, 0, 0]}]})").toMap()));
    EXPECT_TRUE(missingNormal.cutPlaneGroups.empty());
    // Values of the wrong container type, a number and an object where arrays belong, are treated
    // as absent: the call succeeds and both lists stay empty.
    ExportTaskContext empty;
    EXPECT_TRUE(empty.fromVariant(*json(R"({"workingsets": 3, "cutplanes": {}})").toMap()));
    EXPECT_TRUE(empty.workingSets.empty());
    EXPECT_TRUE(empty.cutPlaneGroups.empty());
}

// ---- instance-id cache ----

std::string cacheFile(uint32_t version, uint32_t bound, uint32_t highest,
                      const std::vector<uint32_t>& table) {
    // Layout: three 32-bit header words, then the table, 12 + 4 * entries bytes in all. The table
    // length is deliberately not checked against highest, so that callers can build files that
    // disagree with their header. A consistent file has highest + 1 entries, as instance ids start
    // at 0.
    std::string bytes;
    for (uint32_t v : {version, bound, highest}) bytes.append(reinterpret_cast<const char*>(&v), 4);
    for (uint32_t v : table) bytes.append(reinterpret_cast<const char*>(&v), 4);
    return bytes;
}

bool load(InstanceIdToGeomIdCache& cache, const std::string& bytes) {
    kx::kxIoDeviceByteContainerReadOnly device(bytes.data(), bytes.size());
    return cache.loadCache(device);
}

TEST(InstanceIdCache, CraftedFiles) {
    InstanceIdToGeomIdCache cache;
    // Versions on either side of 2 are refused, although the rest of the file is well formed.
    EXPECT_FALSE(load(cache, cacheFile(1, 64, 0, {7})));
    EXPECT_FALSE(load(cache, cacheFile(3, 64, 0, {7})));
    EXPECT_FALSE(cache.isCacheAvailable());
    // N = 2^32 - 1 asks for 16 GiB: refused from the bytes left, before any allocation.
    EXPECT_FALSE(load(cache, cacheFile(2, 64, 0xFFFFFFFFu, {1, 2, 3})));
    EXPECT_EQ(cache.computeMemoryUsed(), 0u);
    EXPECT_FALSE(load(cache, cacheFile(2, 64, 3, {1, 2, 3})));  // one entry short
    // Bytes after the table are tolerated. One entry of 4 bytes is then the whole memory use.
    ASSERT_TRUE(load(cache, cacheFile(2, 64, 0, {7}) + "trailing bytes"));
    EXPECT_EQ(cache.computeMemoryUsed(), 4u);
    // Every truncation of a valid file fails and leaves the cache empty.
    const std::string valid = cacheFile(2, 128, 4, {0, 5, 6, 7, 8});
    for (size_t length = 0; length < valid.size(); ++length) {
        // The cache still holds the table loaded above when the loop starts, so length 0 also
        // shows that a failed load drops earlier contents. The valid file has 12 + 5 * 4 = 32
        // bytes.
        EXPECT_FALSE(load(cache, valid.substr(0, length))) << length;
        EXPECT_FALSE(cache.isCacheAvailable()) << length;
    }
    jobstest::TempFolder tmp;
    EXPECT_FALSE(cache.loadCache(tmp.path() + "/missing/metadatainstances.bin"));
}

TEST(InstanceIdCache, ConversionOfIdsAndRanges) {
    InstanceIdToGeomIdCache cache;
    // The converter works through a pointer to the cache, so the cache must outlive it. It is
    // built before any load and still sees both tables loaded later.
    InstanceIdToGeomIdConverter converter(&cache);
    std::vector<int32_t> out{99};
    // The leading 1 is an instance count, not an id; the ids start at the second element. A failed
    // conversion leaves out untouched, hence the 99.
    EXPECT_FALSE(converter.convert({1, 0}, out));  // not loaded
    EXPECT_EQ(out, std::vector<int32_t>{99});
    ASSERT_TRUE(load(cache, cacheFile(2, 64, 0, {7})));
    ASSERT_TRUE(converter.convert({1, 0}, out));
    EXPECT_EQ(out, std::vector<int32_t>{7});
    // Instances 1..5 map to 40, 3, 40, 0 and 200 (past the tag buffer of G = 64: 2 words).
    ASSERT_TRUE(load(cache, cacheFile(2, 64, 5, {0, 40, 3, 40, 0, 200})));
    // Bit 31 marks the start of a range whose inclusive end is the next element. Results are
    // sorted and free of duplicates: in the first row instances 3, 1 and 2 give 40, 40 and 3,
    // hence {3, 40}. Geometry ids 0 and 200 are dropped. The leading count is not enforced, as the
    // row starting with 9 shows.
    struct Case {
        std::vector<int32_t> ranges;
        std::vector<int32_t> expected;
    } cases[] = {
        {{4, 3, 3, int32_t(0x80000001u), 2}, {3, 40}},  // instance 3 twice, then the range 1..2
        {{2, int32_t(0x80000004u), 2}, {}},             // start above end: nothing
        {{1}, {}},
        {{}, {}},
        {{9, 5, 4, 1000, int32_t(0x80000000u), 100000}, {3, 40}},  // ids above N skipped, range clipped
        {{1, int32_t(0x80000001u)}, {}},                           // a range start in the last place
    };
    for (const Case& c : cases) {
        // The same vector serves all rows, so each call must replace its contents, even when the
        // result is empty.
        ASSERT_TRUE(converter.convert(c.ranges, out));
        EXPECT_EQ(out, c.expected);
    }
    // Two 8-byte tag words plus six 4-byte table entries, 40 bytes.
    EXPECT_EQ(converter.computeMemoryUsed(), 2u * 8u + 6u * 4u);
}

// ---- working-set reply ----

struct Reply {
    // Each call appends and returns the same object, so a reply is written as one chain. With a
    // temporary Reply, bytes must be copied out within that same expression. Integers go in as
    // host-order bytes.
    std::string bytes;
    Reply& u8(uint8_t v) { return raw(&v, 1); }
    Reply& u32(uint32_t v) { return raw(&v, 4); }
    Reply& i64(int64_t v) { return raw(&v, 8); }
    Reply& raw(const void* data, size_t size) {
        bytes.append(static_cast<const char*>(data), size);
        return *this;
    }
    Reply& array(const std::vector<int32_t>& values) {
        // The 17 is what the decoder reports as kind. The 1 after it is the number of arrays: 0 is
        // also accepted, and 2 is an error in the Messages test.
        u8('N').i64(0).u32(17).u8(1).i64(0).u32(static_cast<uint32_t>(values.size()));
        for (int32_t v : values) u32(static_cast<uint32_t>(v));
        return *this;
    }
};

bool decode(const std::string& bytes, uint32_t& kind, std::vector<int32_t>& array, std::string& error) {
    kx::kxIoDeviceByteContainerReadOnly device(bytes.data(), bytes.size());
    return WorkingSetSolver::DecodeWorkingSetContent(device, kind, array, error);
}

TEST(WorkingSetReply, DecodingAndExpansion) {
    uint32_t kind = 0;
    std::vector<int32_t> array;
    std::string error;
    // Two blocks marked 'A' follow the version byte, and the later one wins: nothing of {1, 2}
    // remains. The final 0 ends the reply.
    const std::string reply = Reply().u8(2).u8('A').array({1, 2}).u8('A').array({5, 10, 4, 3, 4}).u8(0).bytes;
    ASSERT_TRUE(decode(reply, kind, array, error)) << error;
    EXPECT_EQ(kind, 17u);
    // The count 5 and the first id 10 are stored as they are; each later value is twice the step
    // from the previous id, with the low bit as range mark. So 4 gives 10 + 2 = 12, 3 gives 12 + 1
    // = 13 with bit 31 set, and 4 gives 13 + 2 = 15.
    EXPECT_EQ(array, (std::vector<int32_t>{5, 10, 12, int32_t(0x8000000Du), 15}));
    std::vector<uint32_t> ids;
    ASSERT_TRUE(WorkingSetSolver::ExpandPartInstanceIds(array, ids, error));
    // 10 and 12 stand alone and 13 to 15 is a range, five ids in all, which matches the leading
    // count.
    EXPECT_EQ(ids, (std::vector<uint32_t>{10, 12, 13, 14, 15}));
    struct Case {
        int32_t count;
        const char* error;
    } counts[] = {{6, "Conversion error"}, {4, "Output array is too small"}, {-1, "Invalid instance count"}};
    // The array still expands to five ids, so a count of 6 is not reached, 4 is exceeded, and a
    // negative count is refused.
    for (const Case& c : counts) {
        std::vector<int32_t> changed = array;
        changed[0] = c.count;
        ids.assign(3, 1);
        EXPECT_FALSE(WorkingSetSolver::ExpandPartInstanceIds(changed, ids, error));
        EXPECT_EQ(error, c.error);
    }
    EXPECT_TRUE(ids.empty() || error != std::string("Conversion error"));
    // In turn: a range start with no end, an end of 1 below the start of 3, and an end that
    // carries the range mark itself. Unlike the converter, which yields nothing for a reversed
    // range, expansion reports an error.
    for (const std::vector<int32_t>& bad :
         {std::vector<int32_t>{2, int32_t(0x80000003u)}, std::vector<int32_t>{2, int32_t(0x80000003u), 1},
          std::vector<int32_t>{2, int32_t(0x80000003u), int32_t(0x80000004u)}}) {
        EXPECT_FALSE(WorkingSetSolver::ExpandPartInstanceIds(bad, ids, error));
        EXPECT_EQ(error, "Invalid range definition");
    }
    // A stored step of -2 lowers the id by one; an odd value sets bit 31.
    ASSERT_TRUE(decode(Reply().u8(2).array({0, 10, -2, 1}).u8(0).bytes, kind, array, error));
    // From 10, the -2 gives 9, and the 1 is a step of 0 with the range mark. The array follows the
    // version byte without an 'A' here, and the leading 0 passes because decoding does not compare
    // the count with the ids.
    EXPECT_EQ(array, (std::vector<int32_t>{0, 10, 9, int32_t(0x80000009u)}));
}

TEST(WorkingSetReply, Messages) {
    // A reply needs version 2 and must stop right at its closing 0: a further byte is an error,
    // and so is a missing 0. Tag 0x40 carries a length and a text, which is appended to the
    // message, so "oops" has length 4.
    struct Case {
        std::string bytes;
        bool ok;
        const char* error;
    } cases[] = {
        {Reply().u8(2).u8('N').i64(0).u32(3).u8(0).u8(0).bytes, true, ""},
        {Reply().u8(1).u8(0).bytes, false, "Invalid binary protocol version"},
        {Reply().u8(2).u8('N').i64(0).u32(3).u8(2).u8(0).bytes, false,
         "Unexpected mix array count in QVR_WorkingSetContent"},
        {Reply().u8(2).u8(0).u8(0).bytes, false, "Unexpected remaining data in binary protocol"},
        {Reply().u8(2).u8(0x40).u32(4).raw("oops", 4).bytes, false, "Workingset update error oops"},
        {Reply().u8(2).u8('Z').bytes, false, "Unexpected enum in binary protocol"},
        {Reply().u8(2).u8('N').i64(0).u32(3).u8(0).bytes, false,
         "Unexpected end of stream in binary protocol"},
        // An element count far beyond the bytes left: refused before the array is sized.
        {Reply().u8(2).u8('N').i64(0).u32(3).u8(1).i64(0).u32(0x7FFFFFFFu).u32(1).bytes, false,
         "Unexpected end of stream in binary protocol"},
    };
    for (const Case& c : cases) {
        uint32_t kind = 0;
        std::vector<int32_t> array;
        std::string error;
        EXPECT_EQ(decode(c.bytes, kind, array, error), c.ok) << c.error;
        EXPECT_EQ(error, c.error);
    }
    // Every truncation of a valid reply fails.
    const std::string valid = Reply().u8(2).u8('A').array({5, 10, 4, 3, 4}).u8(0).bytes;
    // The valid reply has 49 bytes. The longest prefix, 48 bytes, holds the complete array and
    // lacks only the closing 0, yet it must fail too.
    for (size_t length = 0; length < valid.size(); ++length) {
        uint32_t kind = 0;
        std::vector<int32_t> array;
        std::string error;
        EXPECT_FALSE(decode(valid.substr(0, length), kind, array, error)) << length;
    }
}

}  // namespace
