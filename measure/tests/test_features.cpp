/*
 * Checks the byte format of saved features and the keys that group transformations by shape.
 * Features are saved to a byte vector and loaded again, compared with record files on disk, read
 * from hand-built records of older versions, and cut short at each length. The version set on the
 * stream selects the layout, so it must be set before loading. The key tests show which parts of a
 * transformation drop out, how keys are ordered and which matrices count as degenerate.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "MeasureFixtures.h"
#include "base/kxIoDeviceByteContainer.h"
#include "kxSingleFeature.h"
#include "kxTransformationEquivalent.h"

using kx::Vector3f;

namespace {

// Returns the saved record and checks its size in two ways: getDiskUsed, reported to the caller,
// and a second save on a stream that merely counts. That stream sits on the same device, so if it
// wrote anything the vector would grow and the count would no longer match.
std::vector<uint8_t> saveFeature(const kx::kxSingleFeature& feature, uint32_t* diskUsed) {
    std::vector<uint8_t> bytes;
    kx::kxIoDeviceByteContainer<std::vector<uint8_t>> device(bytes);
    kx::kxBaseStream stream(device);
    feature.save(stream);
    EXPECT_TRUE(stream.good());
    *diskUsed = feature.getDiskUsed(stream);
    kx::kxBaseStream counting(device);
    counting.setSizeCounting(true);
    feature.save(counting);
    EXPECT_EQ(counting.getByteCount(), bytes.size());
    return bytes;
}

// The caller owns the feature returned, which may be null. The good and left outputs tell a bad
// stream from a record that was skipped on purpose; legacy is written for older versions alone.
kx::kxSingleFeature* loadFeature(const std::vector<uint8_t>& bytes, uint32_t version, unsigned int& legacy,
                                 bool* good = nullptr, int64_t* left = nullptr) {
    kx::kxIoDeviceByteContainerReadOnly device(bytes);
    kx::kxBaseStream stream(device);
    stream.setVersion(version);
    kx::kxSingleFeature* feature = kx::kxSingleFeature::LoadAndCreate(stream, legacy);
    if (good != nullptr) *good = stream.good();
    if (left != nullptr) *left = stream.remainingBytes();
    return feature;
}

void put32(std::vector<uint8_t>& out, uint32_t v) {
    // Lowest byte first, whatever the byte order of the machine.
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}
void putF(std::vector<uint8_t>& out, float f) {
    uint32_t v;
    // Copies the bits of the float, so the record holds its exact pattern and not a converted
    // number.
    std::memcpy(&v, &f, 4);
    put32(out, v);
}

}  // namespace

TEST(FeatureRecords, CurrentVersionRoundTripsEveryType) {
    kx::kxGenericTransformation<float> t;
    t.SetRotate(Wm4::Matrix3<float>(0, -1, 0, 1, 0, 0, 0, 0, 1));
    t.SetTranslate(Vector3f(1, 2, 3));
    // The scale differs by axis, so together with the rotation and the shift no part of the
    // transformation is left at its default.
    t.SetScale(Vector3f(2, 2, 3));

    kx::kxPointFeature point(Vector3f(1, 2, 3), Vector3f(0, 0, 1), t);
    point.mData.pointKind = 2;
    point.mData.radius = 4;
    kx::kxLineFeature line(t);
    line.mData.start = Vector3f(1, 0, 0);
    line.mData.end = Vector3f(2, 0, 0);
    line.mData.length = 1;
    kx::kxArcOfCircleFeature arc(t);
    arc.mData.center = Vector3f(5, 6, 7);
    arc.mData.angle = 90;
    arc.mData.angleTolerance = 0.5f;
    kx::kxGeometryData box;
    box.boxMax = Vector3f(1, 1, 1);
    box.axisZ = Vector3f(0, 0, 1);
    kx::kxGeometryFeature geometry(box, t);
    kx::kxGeometryDataFeature data(t);

    struct Case {
        const kx::kxSingleFeature* feature;
        // Each record starts with 4 bytes of type and 63 of transformation, which are 15 floats
        // and 3 flag bytes. The 67 bytes of geometry data are just that; a point adds 14 floats
        // and a word, 60 bytes, to reach 127, and an arc adds 16 floats to reach 131.
        size_t bytes;
    } cases[] = {{&point, 127}, {&line, 99}, {&arc, 131}, {&geometry, 127}, {&data, 67}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.feature->getFeatureType());
        uint32_t diskUsed = 0;
        const std::vector<uint8_t> bytes = saveFeature(*c.feature, &diskUsed);
        EXPECT_EQ(bytes.size(), c.bytes);
        EXPECT_EQ(diskUsed, c.bytes);
        // The current layout has no legacy word, so this marker must survive the load.
        unsigned int legacy = 77;
        kx::kxPointer<kx::kxSingleFeature> loaded(loadFeature(bytes, kx::kFeatureVersionCurrent, legacy));
        EXPECT_EQ(legacy, 77u);
        if (c.feature == &data) {
            EXPECT_FALSE(loaded);  // geometry data is never read back
            continue;
        }
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->getFeatureType(), c.feature->getFeatureType());
        EXPECT_TRUE(loaded->mTransformation == t);
        uint32_t again = 0;
        // Saving the loaded feature again and comparing bytes covers all stored fields without
        // naming them one by one.
        EXPECT_EQ(saveFeature(*loaded, &again), bytes);
    }
}

std::vector<uint8_t> goldenRecord(const char* name) {
    // A file that cannot be opened gives an empty vector, not an error, so the caller has to check
    // for that.
    std::ifstream file(std::string(KX_MEASURE_GOLDEN) + "/" + name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The records of golden/*.feature, each field its own value.
TEST(FeatureRecords, GoldenRecordsReadAndAreWhatTheWriterGives) {
    kx::kxGenericTransformation<float> t;
    t.SetRotate(Wm4::Matrix3<float>(0, -1, 0, 1, 0, 0, 0, 0, 1));
    t.SetTranslate(Vector3f(1, 2, 3));
    t.SetScale(Vector3f(2, 2, 3));

    kx::kxPointFeature point(Vector3f(1, 2, 3), Vector3f(0, 0, 1), t);
    point.mData.startDirection = Vector3f(1, 0, 0);
    point.mData.sideDirection = Vector3f(0, 1, 0);
    point.mData.radius = 4;
    point.mData.positionError = 0.125f;
    point.mData.pointKind = 2;
    kx::kxLineFeature line(t);
    // The values need not make sense together: the two points are about 10.05 apart, which neither
    // float says. Being different, they reveal exchanged fields, and as binary fractions they are
    // stored without rounding.
    line.mData = {Vector3f(1, 0.5f, -2), Vector3f(2, 0.25f, 8), 1.5f, 0.0625f};
    kx::kxArcOfCircleFeature arc(t);
    arc.mData = {
        Vector3f(5, 6, 7), Vector3f(0, 0, -1), Vector3f(0, 1, 0), Vector3f(-1, 0, 0), 2.5f, 90, 0.25f, 0.5f};
    kx::kxGeometryData box{Vector3f(1, 1.5f, 2), Vector3f(-1, -0.5f, -4), Vector3f(1, 0, 0),
                           Vector3f(0, 1, 0), Vector3f(0, 0, 1)};
    kx::kxGeometryFeature geometry(box, t);

    struct Case {
        const char* file;
        const kx::kxSingleFeature* feature;
    } cases[] = {{"point.feature", &point},
                 {"line.feature", &line},
                 {"arc.feature", &arc},
                 {"geometry.feature", &geometry}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<uint8_t> golden = goldenRecord(c.file);
        ASSERT_FALSE(golden.empty());
        uint32_t diskUsed = 0;
        EXPECT_EQ(saveFeature(*c.feature, &diskUsed), golden);
        EXPECT_EQ(diskUsed, golden.size());

        unsigned int legacy = 77;
        bool good = false;
        int64_t left = -1;
        kx::kxPointer<kx::kxSingleFeature> loaded(
            loadFeature(golden, kx::kFeatureVersionCurrent, legacy, &good, &left));
        ASSERT_TRUE(loaded);
        EXPECT_TRUE(good);
        // Nothing may be left over, or a record following this one would be read from the wrong
        // place.
        EXPECT_EQ(left, 0);
        EXPECT_EQ(loaded->getFeatureType(), c.feature->getFeatureType());
        EXPECT_TRUE(loaded->mTransformation == t);
        // The three flags are stored beside the numbers and must come back as they were saved.
        EXPECT_FALSE(loaded->mTransformation.IsIdentity());
        EXPECT_TRUE(loaded->mTransformation.IsRSMatrix());
        EXPECT_FALSE(loaded->mTransformation.GetUniformScaleFlag());
        uint32_t again = 0;
        EXPECT_EQ(saveFeature(*loaded, &again), golden);
    }
}

TEST(FeatureRecords, OlderVersionsAreRead) {
    // 0x6001B point: type, legacy word, transformation, then the typed part with the normal.
    std::vector<uint8_t> v1b;
    put32(v1b, 0);
    put32(v1b, 0xABCD);
    // Nine floats of rotation, three of translation and three of scale; the three flag bytes
    // follow.
    const float identity[15] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1};
    for (float f : identity) putF(v1b, f);
    v1b.push_back(1);
    v1b.push_back(1);
    v1b.push_back(1);
    // Position, normal, start direction, side direction, radius and position error, followed by
    // the kind as a word.
    const float point[14] = {1, 2, 3, 0, 0, 1, 1, 0, 0, 0, 1, 0, 5, 0.25f};
    for (float f : point) putF(v1b, f);
    put32(v1b, 2);
    unsigned int legacy = 0;
    bool good = false;
    int64_t left = -1;
    kx::kxPointer<kx::kxSingleFeature> a(loadFeature(v1b, 0x6001B, legacy, &good, &left));
    ASSERT_TRUE(a);
    EXPECT_TRUE(good);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(legacy, 0xABCDu);
    const auto* p = static_cast<kx::kxPointFeature*>(a.get());
    EXPECT_EQ(p->mData.position, Vector3f(1, 2, 3));
    EXPECT_EQ(p->mData.normal, Vector3f(0, 0, 1));
    EXPECT_EQ(p->mData.radius, 5.0f);
    EXPECT_EQ(p->mData.positionError, 0.25f);
    EXPECT_EQ(p->mData.pointKind, 2u);

    // 0x60018 point: no transformation, no normal.
    std::vector<uint8_t> v18;
    put32(v18, 0);
    put32(v18, 9);
    // Without the normal the start direction follows the position directly. Reading it as (1, 0,
    // 0) below shows that the reader did not skip three floats here.
    const float old[11] = {1, 2, 3, 1, 0, 0, 0, 1, 0, 5, 0.25f};
    for (float f : old) putF(v18, f);
    put32(v18, 0);
    kx::kxPointer<kx::kxSingleFeature> b(loadFeature(v18, 0x60018, legacy, &good, &left));
    ASSERT_TRUE(b);
    EXPECT_EQ(left, 0);
    EXPECT_EQ(legacy, 9u);
    EXPECT_TRUE(b->mTransformation.IsIdentity());
    EXPECT_EQ(static_cast<kx::kxPointFeature*>(b.get())->mData.normal, Vector3f::ZERO);
    EXPECT_EQ(static_cast<kx::kxPointFeature*>(b.get())->mData.startDirection, Vector3f(1, 0, 0));

    // 0x60014: a line consumes 4 + 32 bytes and yields nothing; an unknown type consumes 4.
    std::vector<uint8_t> v14;
    put32(v14, 1);
    // Four bytes of type and 32 of line data. They are consumed although no feature results, which
    // leaves the stream at the next record.
    v14.resize(36, 0);
    put32(v14, 7);
    kx::kxIoDeviceByteContainerReadOnly device(v14);
    kx::kxBaseStream stream(device);
    stream.setVersion(0x60014);
    EXPECT_EQ(kx::kxSingleFeature::LoadAndCreate(stream, legacy), nullptr);
    EXPECT_EQ(stream.remainingBytes(), 4);
    EXPECT_EQ(kx::kxSingleFeature::LoadAndCreate(stream, legacy), nullptr);
    // The size of an unknown type cannot be known, so the type word is all that is consumed.
    EXPECT_EQ(stream.remainingBytes(), 0);
}

TEST(FeatureRecords, TruncatedRecordsGiveNoFeature) {
    kx::kxArcOfCircleFeature arc{kx::kxGenericTransformation<float>()};
    uint32_t diskUsed = 0;
    const std::vector<uint8_t> bytes = saveFeature(arc, &diskUsed);
    // Covers each cut from 0 to 130 of the 131 bytes. A partial record must give null and a failed
    // stream, never a half-filled feature.
    for (size_t n = 0; n < bytes.size(); ++n) {
        unsigned int legacy = 0;
        bool good = true;
        kx::kxSingleFeature* feature =
            loadFeature(std::vector<uint8_t>(bytes.begin(), bytes.begin() + long(n)),
                        kx::kFeatureVersionCurrent, legacy, &good);
        EXPECT_EQ(feature, nullptr) << n;
        EXPECT_FALSE(good) << n;
    }
}

TEST(FeatureRecords, PositionErrorIsOneUnitInTheLastPlace) {
    // The unit in the last place of 1 is 2^-23, and three equal components combine as a vector
    // length, hence the factor sqrt(3).
    EXPECT_NEAR(kx::kxSingleFeature::ComputePositionError(Vector3f(1, 1, 1)),
                std::sqrt(3.0f) * std::ldexp(1.0f, -23), 1e-12f);
    EXPECT_EQ(kx::kxSingleFeature::ComputePositionError(Vector3f(0, 0, 0)), 0.0f);
    // Infinite components have no such unit and count as 0, so the error stays finite.
    EXPECT_EQ(kx::kxSingleFeature::ComputePositionError(Vector3f(INFINITY, 0, -INFINITY)), 0.0f);
    EXPECT_EQ(kx::kxSingleFeature::GetDiskUsedInvalid(kx::FT_ARC_OF_CIRCLE), 52u);
    EXPECT_EQ(kx::kxSingleFeature::GetDiskUsedInvalid(kx::FT_GEOMETRY_DATA), 0u);
}

TEST(TransformationEquivalence, KeysOfTheExamples) {
    kx::kxGenericTransformation<float> rotation;
    rotation.SetRotate(Wm4::Matrix3<float>(0, -1, 0, 1, 0, 0, 0, 0, 1));
    rotation.SetTranslate(Vector3f(4, 5, 6));
    rotation.SetUniformScale(3);
    // Rotation, translation and uniform scale do not change the shape of an object, so they all
    // drop out of the key.
    EXPECT_TRUE(kx::kxTransformationEquivalent(rotation).isIdentity());

    kx::kxGenericTransformation<float> stretched;
    stretched.SetScale(Vector3f(2, 2, 4));
    kx::kxTransformationEquivalent diagonal(stretched);
    ASSERT_TRUE(diagonal.isDiagonal());
    EXPECT_FALSE(diagonal.isIdentity());
    kx::kxGenericTransformation<float> representative;
    diagonal.getTransform(representative);
    // The scale is divided by its largest component: (2, 2, 4) / 4 gives (0.5, 0.5, 1).
    EXPECT_EQ(representative.GetScale(), Vector3f(0.5f, 0.5f, 1.0f));
    EXPECT_TRUE(representative.IsRSMatrix());
    EXPECT_FALSE(representative.GetUniformScaleFlag());

    kx::kxGenericTransformation<float> mirrored;
    mirrored.SetScale(Vector3f(-2, 2, 2));
    // A mirrored axis drops out as well, leaving the equal sizes 2, 2, 2.
    EXPECT_TRUE(kx::kxTransformationEquivalent(mirrored).isIdentity());

    kx::kxGenericTransformation<float> shear;
    shear.SetMatrix(Wm4::Matrix3<float>(1, 0.5f, 0, 0, 1, 0, 0, 0, 1));
    kx::kxTransformationEquivalent general(shear);
    EXPECT_FALSE(general.isDiagonal());
    // Shear cannot be written as a scale by axis, so the key keeps the off-diagonal 0.5 and its
    // representative is a general matrix.
    EXPECT_FLOAT_EQ(general.getShape()[1], 0.5f);
    general.getTransform(representative);
    EXPECT_FALSE(representative.IsRSMatrix());

    kx::kxGenericTransformation<float> near;
    near.SetScale(Vector3f(2, 2, 2.001f));
    const kx::kxTransformationEquivalent a(stretched), b(near), identity;
    // Equal keys must not be less than each other, as ordered containers require. Identity comes
    // before diagonal keys, and those before general ones.
    EXPECT_FALSE(identity < kx::kxTransformationEquivalent(kx::kxGenericTransformation<float>()));
    EXPECT_TRUE(identity < a);
    EXPECT_TRUE(a < general);
    EXPECT_FALSE(general < a);
}

TEST(TransformationEquivalence, RankDeficientMatricesAreDegenerate) {
    kx::kxGenericTransformation<float> flat;
    flat.SetScale(Vector3f(1, 2, 0));
    EXPECT_TRUE(kx::kxTransformationEquivalent(flat).isDegenerate());
    kx::kxGenericTransformation<float> dependent;
    // The first two rows are equal, so the matrix flattens space although none of its rows is
    // zero.
    dependent.SetMatrix(Wm4::Matrix3<float>(1, 2, 0, 1, 2, 0, 0, 0, 1));
    EXPECT_TRUE(kx::kxTransformationEquivalent(dependent).isDegenerate());
    kx::kxGenericTransformation<float> notFinite;
    notFinite.SetMatrix(Wm4::Matrix3<float>(NAN, 0, 0, 0, 1, 0, 0, 0, 1));
    EXPECT_TRUE(kx::kxTransformationEquivalent(notFinite).isDegenerate());
}
