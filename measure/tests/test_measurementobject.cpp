/*
 * Saves and loads measurement records, checking both the values and the exact byte layout, and
 * builds the annotation that draws a measure in a scene. A record needs a first feature; the
 * second feature and the result that follows the label are present together or not at all. The
 * first test reuses one object through refusal, saving, loading and clearing, so the order of its
 * steps matters. A stored golden record pins the format, and the annotation test compares segment
 * coordinates for a long and a short measure.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "MeasureFixtures.h"
#include "base/kxIoDeviceByteContainer.h"
#include "kxAnnotation/kxCadAnnotationMetadata.h"
#include "kxMeasureCache.h"
#include "kxMeasurementObject.h"

using kx::Vector3f;

TEST(MeasurementObject, SaveLoadAndRefusals) {
    kx::kxPointer<kx::kxMeasurementObject> object(new kx::kxMeasurementObject(42));
    EXPECT_EQ(object->mFirstPoint, Vector3f::ZERO);
    std::vector<uint8_t> bytes;
    {
        kx::kxIoDeviceByteContainer<std::vector<uint8_t>> device(bytes);
        kx::kxBaseStream stream(device);
        // The refusal must come before the first write: the stream is marked bad and no partial
        // record is left in the buffer.
        object->save(stream);
        EXPECT_FALSE(stream.good());  // no first feature: refused
        EXPECT_TRUE(bytes.empty());
        kx::kxBaseStream counting(device);
        counting.setSizeCounting(true);
        object->save(counting);
        EXPECT_FALSE(counting.good());  // refused when counting too
        EXPECT_EQ(counting.getByteCount(), 0u);
    }
    object->mFirstFeature = kxtest::pointFeature(Vector3f(1, 2, 3));
    object->mSecondFeature = kxtest::lineFeature(Vector3f(0, 0, 0), Vector3f(1, 0, 0));
    object->mLabel = "width";
    // The distance is derived from the two points and not passed in: (0, 0, 0) to (3, 4, 0) gives
    // 5.
    object->setResult(Vector3f(0, 0, 0), Vector3f(3, 4, 0), kx::kxMeasurementObject::CM_CLOSEST_POINTS, 0.5f);
    EXPECT_FLOAT_EQ(object->mDistance, 5.0f);
    {
        kx::kxIoDeviceByteContainer<std::vector<uint8_t>> device(bytes);
        kx::kxBaseStream stream(device);
        object->save(stream);
        EXPECT_TRUE(stream.good());
    }
    // 276 bytes: the identifier, one byte, the point feature (127), the line feature (99), the
    // label's length and its 5 characters, two points of 12 bytes, then three 4-byte values. A
    // change in this sum means that existing records can no longer be read.
    EXPECT_EQ(bytes.size(), size_t(4 + 1 + 127 + 99 + 4 + 5 + 12 + 12 + 4 + 4 + 4));
    // Saved on a size-counting stream: the same size, nothing written; and without a second feature.
    for (const bool withSecond : {true, false}) {
        // Holds a reference while the member is set to null; otherwise the feature could be
        // destroyed before it is put back.
        kx::kxPointer<kx::kxSingleFeature> second = object->mSecondFeature;
        if (!withSecond) object->mSecondFeature = nullptr;
        std::vector<uint8_t> written, untouched;
        kx::kxIoDeviceByteContainer<std::vector<uint8_t>> writeDevice(written), countDevice(untouched);
        kx::kxBaseStream writing(writeDevice), counting(countDevice);
        counting.setSizeCounting(true);
        object->save(writing);
        object->save(counting);
        EXPECT_TRUE(counting.good());
        EXPECT_EQ(counting.getByteCount(), written.size()) << withSecond;
        // Without a second feature the record loses its 99 bytes and also the 36 bytes of points
        // and values after the label: 276 - 99 - 36 = 141.
        EXPECT_EQ(written.size(), withSecond ? bytes.size() : size_t(4 + 1 + 127 + 4 + 5));
        EXPECT_TRUE(untouched.empty());
        // Restored for the calls to computeMeasure further down, which need both features.
        object->mSecondFeature = second;
    }
    // Built with identifier 0, so the 42 checked below can have come from the stream alone.
    kx::kxPointer<kx::kxMeasurementObject> loaded(new kx::kxMeasurementObject(0));
    unsigned int w1 = 0, w2 = 0;
    {
        kx::kxIoDeviceByteContainerReadOnly device(bytes);
        kx::kxBaseStream stream(device);
        EXPECT_TRUE(loaded->load(stream, w1, w2));
        EXPECT_TRUE(stream.good());
    }
    EXPECT_EQ(loaded->mIdentifier, 42u);
    EXPECT_EQ(loaded->mLabel, "width");
    ASSERT_TRUE(loaded->mSecondFeature);
    EXPECT_EQ(loaded->mSecondFeature->getFeatureType(), kx::FT_LINE);
    EXPECT_FLOAT_EQ(loaded->mDistance, 5.0f);
    EXPECT_EQ(loaded->mMode, kx::kxMeasurementObject::CM_CLOSEST_POINTS);

    // A label length beyond the stream is refused without allocating it; features are dropped.
    std::vector<uint8_t> corrupt(bytes.begin(), bytes.begin() + 4 + 1 + 127 + 99);
    // Close to the largest int32_t but still positive, so a check for negative lengths would not
    // catch it; it has to be compared with what the stream still holds.
    const int32_t huge = 0x7FFFFFF0;
    // Appends the length with its low byte first, F0 FF FF 7F, right where the label's length
    // belongs. The record ends there, with no characters behind it.
    for (int i = 0; i < 4; ++i) corrupt.push_back(uint8_t(uint32_t(huge) >> (8 * i)));
    {
        kx::kxIoDeviceByteContainerReadOnly device(corrupt);
        kx::kxBaseStream stream(device);
        // The object still holds the features and label of the load before, so the checks below
        // also show that a failed load clears old contents.
        loaded->load(stream, w1, w2);
        EXPECT_FALSE(stream.good());
    }
    EXPECT_FALSE(loaded->mFirstFeature);
    EXPECT_TRUE(loaded->mLabel.empty());

    // computeMeasure refuses an unreferenced object or a null feature.
    kx::kxMeasureCache cache(1000, 0);
    std::shared_ptr<kx::kxGeometryHolder> none;
    // Sits on the stack without a kxPointer, so nothing references it.
    kx::kxMeasurementObject loose(1);
    // The remaining arguments are usable, which leaves the missing reference as the reason for the
    // refusal.
    EXPECT_FALSE(loose.computeMeasure(&cache, object->mFirstFeature.get(),
                                      kx::kxGenericTransformation<float>(), none,
                                      object->mSecondFeature.get(), kx::kxGenericTransformation<float>(),
                                      none, kx::kxMeasurementObject::CM_CLOSEST_POINTS));
    // This object is referenced, so here the null first feature is what gets refused.
    EXPECT_FALSE(object->computeMeasure(&cache, nullptr, kx::kxGenericTransformation<float>(), none,
                                        object->mSecondFeature.get(), kx::kxGenericTransformation<float>(),
                                        none, kx::kxMeasurementObject::CM_CLOSEST_POINTS));
    object->clearMeasure();
    EXPECT_EQ(object->mMode, kx::kxMeasurementObject::CM_NO_RESULT);
    EXPECT_EQ(object->mFirstPoint, Vector3f::ZERO);
    // Both ends coincide, so the line has no direction. The normal must come back as exactly zero,
    // not as the outcome of dividing by a zero length.
    const kx::kxPointer<kx::kxSingleFeature> zeroLine(
        kxtest::lineFeature(Vector3f(1, 1, 1), Vector3f(1, 1, 1)));
    EXPECT_EQ(kx::kxMeasurementObject::GetPlanePlaneNormal(zeroLine.get()), Vector3f::ZERO);
}

// golden/measurement.bin: a point-to-line measure made of golden/point.feature and line.feature.
TEST(MeasurementObject, GoldenRecordReadsAndSavesBackTheSameBytes) {
    std::ifstream file(std::string(KX_MEASURE_GOLDEN) + "/measurement.bin", std::ios::binary);
    const std::vector<uint8_t> golden{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // Also catches a file that could not be opened, since the vector is then empty. Stopping here
    // keeps load from running on no data.
    ASSERT_EQ(golden.size(), size_t(4 + 1 + 127 + 99 + 4 + 5 + 12 + 12 + 4 + 4 + 4));
    kx::kxPointer<kx::kxMeasurementObject> loaded(new kx::kxMeasurementObject(0));
    unsigned int w1 = 0, w2 = 0;
    {
        kx::kxIoDeviceByteContainerReadOnly device(golden);
        kx::kxBaseStream stream(device);
        ASSERT_TRUE(loaded->load(stream, w1, w2));
        EXPECT_TRUE(stream.good());
        // Loading must consume the record to its last byte; a leftover would throw off whatever
        // follows it in a longer stream.
        EXPECT_EQ(stream.remainingBytes(), 0);
    }
    EXPECT_EQ(loaded->mIdentifier, 42u);
    ASSERT_TRUE(loaded->mFirstFeature);
    ASSERT_TRUE(loaded->mSecondFeature);
    EXPECT_EQ(loaded->mFirstFeature->getFeatureType(), kx::FT_POINT);
    EXPECT_EQ(loaded->mSecondFeature->getFeatureType(), kx::FT_LINE);
    EXPECT_EQ(loaded->mLabel, "width");
    // Exact comparison is fine from here on: the numbers are read from the file and all have an
    // exact float form.
    EXPECT_EQ(loaded->mFirstPoint, Vector3f(0, 0, 0));
    EXPECT_EQ(loaded->mSecondPoint, Vector3f(3, 4, 0));
    EXPECT_EQ(loaded->mPrecision, 0.25f);
    EXPECT_EQ(loaded->mDistance, 5.0f);
    EXPECT_EQ(loaded->mMode, kx::kxMeasurementObject::CM_CENTERS);

    std::vector<uint8_t> saved;
    kx::kxIoDeviceByteContainer<std::vector<uint8_t>> device(saved);
    kx::kxBaseStream stream(device);
    loaded->save(stream);
    EXPECT_TRUE(stream.good());
    // Comparing whole buffers also covers the fields that no check above looks at.
    EXPECT_EQ(saved, golden);
}

TEST(MeasurementObject, AnnotationOfTheExample) {
    kx::kxPointer<kx::kxMeasurementObject> object(new kx::kxMeasurementObject(1));
    // One node serves both lengths, so the second pass also tests what happens to an annotation
    // that is already there.
    kx::kxPointer<kx::kxNode> node(new kx::kxNode());
    // At length 100 the arrowheads fit inside and reach 3.7714 inwards from each end. At length 4
    // two of them would need 7.5428, so they point outwards, to -3.7714 and 4 + 3.7714, and the
    // line runs 6.6 past both ends, from -6.6 to 10.6.
    const struct {
        float length;
        std::vector<float> xs;  // x of the dimension line's ends and of the arrowheads' far ends
    } cases[] = {{100.0f, {0.0f, 100.0f, 3.7714f, 96.2286f}}, {4.0f, {-6.6f, 10.6f, -3.7714f, 7.7714f}}};
    for (const auto& c : cases) {
        object->setResult(Vector3f(0, 0, 0), Vector3f(c.length, 0, 0),
                          kx::kxMeasurementObject::CM_CLOSEST_POINTS, 0);
        kx::kxMeasurementObject::MeasureRenderingParameters parameters;
        parameters.fontSize = 10;
        parameters.offset = 5;
        ASSERT_TRUE(object->instanciateMeasureSegment(node, kx::kxGenericTransformation<float>(),
                                                      kx::kxGenericTransformation<float>(), Vector3f(0, 0, 1),
                                                      Vector3f(0, 1, 0), "L", parameters));
        // The call writes the measured direction back into the parameters, normalised: (100, 0, 0)
        // and (4, 0, 0) both become (1, 0, 0).
        EXPECT_EQ(parameters.direction, Vector3f(1, 0, 0));
        const auto* metadata = node->getMetadata<kx::kxCadAnnotationMetadata>();
        ASSERT_NE(metadata, nullptr);
        // Still one view with one annotation on the second pass: the call replaces the earlier
        // annotation instead of adding to it.
        ASSERT_EQ(metadata->getViews().size(), 1u);
        ASSERT_EQ(metadata->getViews()[0]->getAnnotations().size(), 1u);
        // Refers into the node's metadata, so it must not be kept beyond this pass, as the next
        // call replaces that data.
        const kx::kxCadAnnotation& annotation = *metadata->getViews()[0]->getAnnotations()[0];
        EXPECT_EQ(annotation.getFlags(), 0x20);
        const auto& segments = annotation.getLineSegments();
        ASSERT_EQ(segments.size(), 7u);
        EXPECT_NEAR(segments[0].start[0], c.xs[0], 1e-4f);
        EXPECT_NEAR(segments[0].end[0], c.xs[1], 1e-4f);
        // The measured points are on y = 0; the offset of 5 lifts the dimension line to y = 5, and
        // the arrowheads spread from that height.
        EXPECT_NEAR(segments[0].start[1], 5.0f, 1e-6f);
        EXPECT_NEAR(segments[1].end[0], c.xs[2], 1e-4f);
        EXPECT_NEAR(segments[1].end[1], 6.65f, 1e-4f);
        EXPECT_NEAR(segments[3].end[0], c.xs[3], 1e-4f);
        if (c.length < 6.0f) {
            EXPECT_NEAR(segments[5].end[1], 7.475f, 1e-4f);
            // A label that does not fit between the ends goes to the right end of the lengthened
            // line, at 4 + 6.6.
            EXPECT_NEAR(annotation.getContent()->getTransform()(0, 2), 10.6f, 1e-4f);
        }
    }
    kx::kxMeasurementObject::MeasureRenderingParameters parameters;
    EXPECT_FALSE(object->instanciateMeasureSegment(nullptr, kx::kxGenericTransformation<float>(),
                                                   kx::kxGenericTransformation<float>(), Vector3f(0, 0, 1),
                                                   Vector3f(0, 1, 0), "L", parameters));
    // Mode 4 without features skips its auxiliary line instead of reading a missing arc.
    object->setResult(Vector3f(0, 0, 0), Vector3f(0, 0, 50), kx::kxMeasurementObject::CM_PARALLEL_AXES, 0);
    ASSERT_TRUE(object->instanciateMeasureSegment(node, kx::kxGenericTransformation<float>(),
                                                  kx::kxGenericTransformation<float>(), Vector3f(0, 1, 0),
                                                  Vector3f(0, 0, 1), "50", parameters));
    // The drawing is stored as metadata on the node, so no child nodes may appear.
    EXPECT_EQ(node->GetQuantity(), 0);
}
