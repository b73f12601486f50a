/*
 * Drives a measure cache through its whole request cycle and checks the answers against geometry
 * that can be worked out by hand. A request returns an id at once, or 0 when refused; the result
 * is computed apart from it and takes effect when updateController runs, so the tests request,
 * wait, update and then read. The first part covers cache hits, refusals, eviction, cancellation,
 * measured distances and oriented boxes. The second part calls the static relevance test directly,
 * with placements built by small helpers, and needs no cache object.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "MeasureFixtures.h"
#include "kxMeasureCache.h"
#include "kxMeasurementObject.h"

using kx::Vector3f;

namespace {

// Keeps the reported ids in the order they arrive, so comparing the whole vector checks the order
// and also that no id is missing or reported twice.
struct Recorder : kx::kxMeasureNotifier {
    void onProcessed(uint32_t id) override { ids.push_back(id); }
    std::vector<uint32_t> ids;
};

// Applies results until the request is reported or nothing is left to compute.
void settle(kx::kxMeasureCache& cache) {
    // A fatal assertion returns from this helper alone, so after a timeout the calling test
    // carries on and its own checks see results that were not applied.
    ASSERT_TRUE(cache.waitForComputation(20000));
    // Finished results stay invisible to features, measures and notifiers until this call, so
    // every read in the tests comes after it.
    cache.updateController(nullptr);
}

// A quarter turn about z that takes +x to +y, then a shift by 10 along x: (1, 0, 0) lands on (10,
// 1, 0). There is no scale or shear, which is why features extracted under the identity can be
// reused for it.
kx::kxGenericTransformation<float> rotatedPlacement() {
    kx::kxGenericTransformation<float> t;
    t.SetRotate(Wm4::Matrix3<float>(0, -1, 0, 1, 0, 0, 0, 0, 1));
    t.SetTranslate(Vector3f(10, 0, 0));
    return t;
}

}  // namespace

TEST(MeasureCache, FeatureHitUnderARotatedPlacement) {
    // The limit is far above what one small mesh needs, so eviction cannot disturb the comparison
    // of sizes below.
    kx::kxMeasureCache cache(1u << 30, 2);
    Recorder recorder;
    ASSERT_TRUE(cache.installMeasureNotifier(&recorder));
    // Installing the same notifier twice is refused; otherwise each id could be recorded twice.
    EXPECT_FALSE(cache.installMeasureNotifier(&recorder));
    kx::kxPointer<kx::kxTriMesh> cube(kxtest::gridCube(1.0f, 2));
    auto holder = kx::kxMeasureCache::CreateGeometryHolder(
        cube->getVBuffer(), cube->getIBuffer(), kx::kxGenericTransformation<float>(), false, nullptr);
    ASSERT_TRUE(holder);
    // 7 is the geometry id under which the features are stored and later looked up. The returned
    // request id is a separate number, and 0 is reserved for a refusal.
    const uint32_t first = cache.computeFeature(7, holder);
    ASSERT_NE(first, 0u);
    settle(cache);
    EXPECT_EQ(recorder.ids, std::vector<uint32_t>{first});
    kx::kxPointer<kx::kxEdgeFeaturesData> data = cache.getFeature(7, kx::kxGenericTransformation<float>());
    ASSERT_TRUE(data);
    EXPECT_GE(data->getFeatureCount(), 11u);
    // Taken before the second request, to show that a hit adds nothing to the cache.
    const uint32_t size = cache.getCurrentCacheSize();

    // Same buffers and same geometry id, but a different placement: the second request differs
    // from the first in nothing else.
    auto rotated = kx::kxMeasureCache::CreateGeometryHolder(cube->getVBuffer(), cube->getIBuffer(),
                                                            rotatedPlacement(), false, nullptr);
    const uint32_t second = cache.computeFeature(7, rotated);
    // A hit still uses up a request id of its own, so callers can wait for it and be notified
    // exactly as for a computed result.
    EXPECT_EQ(second, first + 1);
    EXPECT_TRUE(cache.isComputing());  // the hit is published, not applied yet
    // A zero timeout is enough, because a hit leaves no computation to wait for.
    EXPECT_TRUE(cache.waitForComputation(0));
    cache.updateController(nullptr);
    EXPECT_EQ(recorder.ids, (std::vector<uint32_t>{first, second}));
    EXPECT_EQ(cache.getCurrentCacheSize(), size);
    // Compares addresses, not contents: both placements must share one stored object rather than
    // hold equal copies.
    EXPECT_EQ(cache.getFeature(7, rotatedPlacement()).get(), data.get());
    EXPECT_TRUE(cache.removeMeasureNotifier(&recorder));
    // The first removal took it out, so a second one finds nothing and says so.
    EXPECT_FALSE(cache.removeMeasureNotifier(&recorder));
}

// Refusals are decided inside the call itself: the cache has no thread, yet each bad request comes
// back as 0 straight away. The table then checks which pairs of feature types each mode takes.
TEST(MeasureCache, RefusedRequests) {
    kx::kxMeasureCache cache(1000, 0);
    std::shared_ptr<kx::kxGeometryHolder> none;
    EXPECT_EQ(cache.computeFeature(1, none), 0u);
    kx::kxPointer<kx::kxTriMesh> cube(kxtest::boxMesh(1.0f));
    kx::kxGenericTransformation<float> flat;
    // A zero factor on z flattens the geometry, so the placement has no inverse and the request
    // must be turned down.
    flat.SetScale(Vector3f(1, 1, 0));
    auto degenerate = kx::kxMeasureCache::CreateGeometryHolder(cube->getVBuffer(), cube->getIBuffer(), flat,
                                                               false, nullptr);
    EXPECT_EQ(cache.computeFeature(1, degenerate), 0u);
    kx::kxPointer<kx::kxGeometryFeature> noFeature;
    EXPECT_EQ(cache.computeGeometryFeature(noFeature, degenerate), 0u);

    kx::kxPointer<kx::kxPointFeature> point(kxtest::pointFeature(Vector3f(0, 0, 0)));
    kx::kxPointer<kx::kxLineFeature> line(kxtest::lineFeature(Vector3f(0, 0, 0), Vector3f(1, 0, 0)));
    kx::kxPointer<kx::kxArcOfCircleFeature> arc(kxtest::quarterArc(Vector3f(0, 0, 0), 1.0f));
    // Lives on the stack and enters the table by address; it is not handed to an owning pointer.
    kx::kxGeometryFeature geometry{kx::kxGenericTransformation<float>()};
    // Modes 2 takes a point and an arc in either order, 3 and 4 take two arcs, and 5 takes two
    // geometry features. Rows marked false keep the mode but swap in a type that does not fit,
    // such as a line in place of the box in mode 6.
    const struct {
        const kx::kxSingleFeature* a;
        const kx::kxSingleFeature* b;
        uint32_t mode;
        bool valid;
    } table[] = {
        {point, line, 0, true},    {point, point, 1, false},    {point, arc, 2, true},
        {arc, point, 2, true},     {line, line, 2, false},      {arc, arc, 3, true},
        {arc, point, 3, false},    {arc, arc, 4, true},         {&geometry, &geometry, 5, true},
        {arc, &geometry, 6, true}, {arc, line, 6, false},       {line, arc, 7, true},
        {line, line, 7, false},    {point, &geometry, 8, true}, {line, point, 8, false},
        {point, point, 9, false},
    };
    for (const auto& c : table) {
        // The mode is streamed so that a failing row can be told from the others.
        EXPECT_EQ(kx::kxMeasureCache::IsMeasureValid(c.a, c.b, c.mode), c.valid) << c.mode;
    }
    EXPECT_FALSE(kx::kxMeasureCache::IsMeasureValid(nullptr, point, 0));
}

// With a limit of 1, a single entry is already too large. The newest entry is kept all the same,
// because a result dropped as soon as it was stored could not be read, and the older ones make
// room for it.
TEST(MeasureCache, EvictionWithASmallLimit) {
    kx::kxMeasureCache cache(1, 1);
    kx::kxPointer<kx::kxTriMesh> cube(kxtest::boxMesh(1.0f));
    // The same mesh goes in under three ids, which must count as three entries. After the third
    // pass ids 1 and 2 are gone and 3 is still there.
    for (uint32_t geometry = 1; geometry <= 3; ++geometry) {
        auto holder = kx::kxMeasureCache::CreateGeometryHolder(
            cube->getVBuffer(), cube->getIBuffer(), kx::kxGenericTransformation<float>(), false, nullptr);
        ASSERT_NE(cache.computeFeature(geometry, holder), 0u);
        settle(cache);
        EXPECT_TRUE(cache.getFeature(geometry, kx::kxGenericTransformation<float>()));
        // Shows that the limit is not a hard bound: the size may exceed it while the latest entry
        // is held.
        EXPECT_GT(cache.getCurrentCacheSize(), cache.getMaxCacheSize());
        for (uint32_t older = 1; older < geometry; ++older) {
            EXPECT_FALSE(cache.getFeature(older, kx::kxGenericTransformation<float>()));
        }
    }
    cache.clearCache();
    EXPECT_EQ(cache.getCurrentCacheSize(), 0u);
    // Id 3 survived the loop, so its absence here is due to clearCache and not to eviction.
    EXPECT_FALSE(cache.getFeature(3, kx::kxGenericTransformation<float>()));
}

TEST(MeasureCache, CancelledRequestsAreNeverReported) {
    kx::kxMeasureCache cache(1u << 30, 0);  // no thread: requests stay pending
    Recorder recorder;
    cache.installMeasureNotifier(&recorder);
    kx::kxPointer<kx::kxTriMesh> cube(kxtest::boxMesh(1.0f));
    auto holder = kx::kxMeasureCache::CreateGeometryHolder(cube.get(), false, nullptr);
    const uint32_t pending = cache.computeFeature(1, holder);
    ASSERT_NE(pending, 0u);
    // With a zero timeout this is a poll: false means that the request is still outstanding.
    EXPECT_FALSE(cache.waitForComputation(0));
    cache.cancelComputation(pending);
    // Cancelling takes the request off the list of things to wait for, even though no thread ever
    // picked it up.
    EXPECT_TRUE(cache.waitForComputation(0));
    // This is the point where a report would be sent, so the empty recorder means something only
    // after it.
    cache.updateController(nullptr);
    EXPECT_TRUE(recorder.ids.empty());
    EXPECT_FALSE(cache.isComputing());
}

// Runs measures through kxMeasurementObject and compares the distances with values found by hand.
// The last two rows pair features that do not suit the mode, to check how a measure without a
// result ends.
TEST(MeasureCache, EveryModeOnFixtures) {
    kx::kxMeasureCache cache(1u << 30, 2);
    const kx::kxGenericTransformation<float> identity;
    kx::kxPointer<kx::kxArcOfCircleFeature> arc1(kxtest::quarterArc(Vector3f(0, 0, 0), 1.0f));
    // The offset (3, 4, 12) gives whole distances: 13 between the centres, since 9 + 16 + 144 =
    // 169, and 5 between the two axes along z, where the 12 drops out.
    kx::kxPointer<kx::kxArcOfCircleFeature> arc2(kxtest::quarterArc(Vector3f(3, 4, 12), 1.0f));
    // Lies 7 below the plane z = 12 of arc2 and 4 above the top face z = 1 of the box. The nearest
    // point of the line is (0, 5, 0), at the square root of 25 + 25.
    kx::kxPointer<kx::kxPointFeature> point(kxtest::pointFeature(Vector3f(0, 0, 5)));
    kx::kxPointer<kx::kxLineFeature> line(kxtest::lineFeature(Vector3f(-1, 5, 0), Vector3f(1, 5, 0)));
    kx::kxGeometryData boxData;
    boxData.boxMax = Vector3f(1, 1, 1);
    boxData.boxMin = Vector3f(-1, -1, -1);
    boxData.axisX = Vector3f(1, 0, 0);
    boxData.axisY = Vector3f(0, 1, 0);
    boxData.axisZ = Vector3f(0, 0, 1);
    kx::kxPointer<kx::kxGeometryFeature> box1(new kx::kxGeometryFeature(boxData, identity));
    kx::kxGenericTransformation<float> apart;
    // Moves the second box to x from 4 to 6, while the first ends at x = 1, which leaves a gap of
    // 3.
    apart.SetTranslate(Vector3f(5, 0, 0));
    kx::kxPointer<kx::kxGeometryFeature> box2(new kx::kxGeometryFeature(boxData, apart));
    kx::kxPointer<kx::kxTriMesh> cube(kxtest::boxMesh(1.0f));
    // The mesh fills the same cube as box1, so mode 0 measured against its triangles gives 4, as
    // mode 8 does against the box.
    auto cubeHolder = kx::kxMeasureCache::CreateGeometryHolder(cube.get(), false, nullptr);
    std::shared_ptr<kx::kxGeometryHolder> none;

    const struct {
        kx::kxSingleFeature* a;
        kx::kxSingleFeature* b;
        // A pointer, so that rows can share the holders declared above; those must outlive the
        // table.
        std::shared_ptr<kx::kxGeometryHolder>* ha;
        uint32_t mode;
        float distance;  // < 0: no result expected
    } cases[] = {
        {point, line, &none, 0, std::sqrt(50.0f)},
        {arc1, arc2, &none, 3, 13.0f},
        {arc1, arc2, &none, 4, 5.0f},
        {point, arc2, &none, 2, 7.0f},
        {box1, box2, &none, 5, 3.0f},
        {box1, arc2, &none, 6, std::sqrt(2.0f * 2.0f + 3.0f * 3.0f + 11.0f * 11.0f)},
        {arc1, line, &none, 7, 5.0f},
        {box1, point, &none, 8, 4.0f},
        {box1, point, &cubeHolder, 0, 4.0f},
        {box1, box2, &none, 6, -1.0f},
        {box1, box2, &none, 8, -1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // A fresh object for each row, so that no result carries over, and one held by a
        // kxPointer, because computeMeasure refuses an object nobody references.
        kx::kxPointer<kx::kxMeasurementObject> object(new kx::kxMeasurementObject(1));
        const bool accepted = object->computeMeasure(&cache, c.a, identity, *c.ha, c.b, identity, none,
                                                     kx::kxMeasurementObject::COMPUTATION_MODE(c.mode));
        // Rows without a result are accepted as well: the mismatch shows after the computation and
        // not in the return value.
        ASSERT_TRUE(accepted);
        settle(cache);
        if (c.distance < 0.0f) {
            EXPECT_EQ(object->mMode, kx::kxMeasurementObject::CM_NO_RESULT);
            // The id goes back to 0 when a result is applied; with no result it stays set, which
            // lets a caller tell the two apart.
            EXPECT_NE(object->mComputationId, 0u);
        } else {
            EXPECT_EQ(object->mMode, c.mode);
            EXPECT_NEAR(object->mDistance, c.distance, 1e-3f);
            EXPECT_EQ(object->mComputationId, 0u);
        }
    }
}

TEST(MeasureCache, OrientedBoxOfAGeometryFeature) {
    kx::kxMeasureCache cache(1u << 30, 1);
    kx::kxPointer<kx::kxTriMesh> cube(kxtest::boxMesh(2.0f));
    auto holder = kx::kxMeasureCache::CreateGeometryHolder(cube.get(), false, nullptr);
    kx::kxPointer<kx::kxGeometryFeature> feature(
        new kx::kxGeometryFeature(kx::kxGenericTransformation<float>()));
    ASSERT_NE(cache.computeGeometryFeature(feature, holder), 0u);
    // The flag goes up with the request and comes down when the result is applied, so it must
    // still be set before settle.
    EXPECT_TRUE(feature->isComputing());
    settle(cache);
    EXPECT_FALSE(feature->isComputing());
    // boxMesh(2) reaches 2 either side of the origin, so each side is 4 long. A cube has equal
    // sides, so the check holds whichever box axis comes first.
    for (int a = 0; a < 3; ++a) {
        EXPECT_NEAR(feature->mData.boxMax[a] - feature->mData.boxMin[a], 4.0f, 1e-3f);
    }
    // An empty geometry fails: no inverted box, the flag cleared.
    kx::kxPointer<kx::kxIndexBuffer> noTriangles(new kx::kxIndexBuffer(0));
    auto empty = kx::kxMeasureCache::CreateGeometryHolder(
        cube->getVBuffer(), noTriangles.get(), kx::kxGenericTransformation<float>(), false, nullptr);
    kx::kxPointer<kx::kxGeometryFeature> other(
        new kx::kxGeometryFeature(kx::kxGenericTransformation<float>()));
    // An empty geometry is accepted with a valid id and fails later, so the flag has to be cleared
    // on the failure path too.
    ASSERT_NE(cache.computeGeometryFeature(other, empty), 0u);
    settle(cache);
    EXPECT_FALSE(other->isComputing());
    // The corner keeps its initial zero. A box grown from no points would otherwise keep its
    // starting extremes, with the minimum above the maximum.
    EXPECT_EQ(other->mData.boxMax, Vector3f::ZERO);
}

namespace {

// Turns +y towards +z: at 90 degrees (0, 1, 0) goes to (0, 0, 1). Normals along z tilt by the
// given angle.
kx::kxGenericTransformation<float> aboutX(float degrees) {
    const float a = degrees * float(M_PI) / 180.0f;
    kx::kxGenericTransformation<float> t;
    t.SetRotate(Wm4::Matrix3<float>(1, 0, 0, 0, std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a)));
    return t;
}

kx::kxGenericTransformation<float> scaled(const Vector3f& factors, bool rotated, const Vector3f& offset) {
    kx::kxGenericTransformation<float> t;
    if (rotated) t.SetRotate(Wm4::Matrix3<float>(0, -1, 0, 1, 0, 0, 0, 0, 1));
    // Equal factors go through SetUniformScale so that the uniform path of the transformation is
    // tested too. Exact comparison is enough, since callers pass literals.
    if (factors[0] == factors[1] && factors[1] == factors[2]) {
        t.SetUniformScale(factors[0]);
    } else {
        t.SetScale(factors);
    }
    t.SetTranslate(offset);
    return t;
}

// An arc as extracted under a scale (2, 2, 4): its key is diag(0.5, 0.5, 1), whose representative
// is the scale (0.5, 0.5, 1), and the arc keeps the inverse of that.
kx::kxArcOfCircleFeature* stretchedArc() {
    kx::kxArcOfCircleFeature* arc = kxtest::quarterArc(Vector3f(0, 0, 0), 1.0f);
    kx::kxGenericTransformation<float> representative;
    representative.SetScale(Vector3f(0.5f, 0.5f, 1));
    // Inverse writes into its argument, so the arc ends up with the scale (2, 2, 1).
    representative.Inverse(arc->mTransformation);
    return arc;
}

}  // namespace

// An arc keeps the inverse of the representative of the key it was extracted under: the identity
// after a rotation with a uniform scale of 2 (identity key), or stretchedArc's. It applies to the
// placements of that key only.
TEST(MeasureCache, MeasureRelevanceFollowsTheArcsKey) {
    const kx::kxGenericTransformation<float> identity;
    kx::kxPointer<kx::kxArcOfCircleFeature> uniform(kxtest::quarterArc(Vector3f(0, 0, 0), 1.0f));
    kx::kxPointer<kx::kxArcOfCircleFeature> stretched(stretchedArc());
    kx::kxPointer<kx::kxPointFeature> point(kxtest::pointFeature(Vector3f(0, 0, 5)));
    // A shear has determinant 1 and keeps the x axis, yet it changes angles, so a circle does not
    // stay a circle and the arc cannot apply.
    kx::kxGenericTransformation<float> shear;
    shear.SetMatrix(Wm4::Matrix3<float>(1, 0.5f, 0, 0, 1, 0, 0, 0, 1));

    // Overall size drops out of the key, leaving the ratios to the largest factor: (1, 1, 2) and
    // (3, 3, 6) both give diag(0.5, 0.5, 1) and match the stretched arc, while (2, 2, 2) gives the
    // identity key and does not.
    const struct {
        const char* name;
        const kx::kxArcOfCircleFeature* arc;
        kx::kxGenericTransformation<float> placement;
        bool relevant;
    } cases[] = {
        {"identity", uniform, identity, true},
        {"rotation", uniform, scaled(Vector3f(1, 1, 1), true, Vector3f(0, 0, 0)), true},
        {"translation", uniform, scaled(Vector3f(1, 1, 1), false, Vector3f(4, -2, 7)), true},
        {"uniform scale", uniform, scaled(Vector3f(3, 3, 3), false, Vector3f(0, 0, 0)), true},
        {"all three", uniform, scaled(Vector3f(0.25f, 0.25f, 0.25f), true, Vector3f(1, 2, 3)), true},
        {"non-uniform scale", uniform, scaled(Vector3f(1, 1, 2), false, Vector3f(0, 0, 0)), false},
        {"rotated non-uniform scale", uniform, scaled(Vector3f(2, 3, 2), true, Vector3f(1, 0, 0)), false},
        {"shear", uniform, shear, false},
        {"stretched arc, its key", stretched, scaled(Vector3f(1, 1, 2), false, Vector3f(0, 0, 0)), true},
        {"stretched arc, its key rotated", stretched, scaled(Vector3f(3, 3, 6), true, Vector3f(5, 5, 5)),
         true},
        {"stretched arc, identity", stretched, identity, false},
        {"stretched arc, uniform scale", stretched, scaled(Vector3f(2, 2, 2), false, Vector3f(0, 0, 0)),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.arc->isRelevant(c.placement), c.relevant);
        // Either side of the measure; a point applies everywhere.
        for (uint32_t mode : {0u, 7u}) {
            EXPECT_EQ(kx::kxMeasureCache::IsMeasureRelevant(c.arc, point, c.placement, identity, mode),
                      c.relevant);
            // Features and placements are swapped together, so the answer must not depend on which
            // side the arc is on.
            EXPECT_EQ(kx::kxMeasureCache::IsMeasureRelevant(point, c.arc, identity, c.placement, mode),
                      c.relevant);
        }
        // The other arc is relevant under the identity, so c.arc alone decides the outcome.
        EXPECT_EQ(kx::kxMeasureCache::IsMeasureRelevant(c.arc, uniform, c.placement, identity, 3),
                  c.relevant);
        EXPECT_EQ(kx::kxMeasureCache::IsMeasureRelevant(uniform, c.arc, identity, c.placement, 3),
                  c.relevant);
    }
    EXPECT_TRUE(point->isRelevant(scaled(Vector3f(1, 1, 2), false, Vector3f(0, 0, 0))));
    // Not a valid measure: not relevant either.
    EXPECT_FALSE(kx::kxMeasureCache::IsMeasureRelevant(point, point, identity, identity, 3));
    EXPECT_FALSE(kx::kxMeasureCache::IsMeasureRelevant(point, nullptr, identity, identity, 0));
}

// Plane-to-plane (2) and parallel-axes (4) measures need normals within about 11.5 degrees
// (|cos| > 0.98), the normals placed by the inverse transpose of each placement.
TEST(MeasureCache, ParallelMeasuresNeedParallelNormals) {
    const kx::kxGenericTransformation<float> identity;
    kx::kxPointer<kx::kxArcOfCircleFeature> arc(kxtest::quarterArc(Vector3f(0, 0, 0), 1.0f));
    kx::kxPointer<kx::kxPointFeature> point(kxtest::pointFeature(Vector3f(0, 0, 5)));
    // The cosine is 0.996 at 5 degrees and 0.966 at 15, either side of 0.98. At 175 it is -0.996,
    // which passes because the sign is ignored: opposite normals count as parallel.
    const struct {
        float degrees;
        bool parallel;
    } cases[] = {{0, true}, {5, true}, {-5, true}, {175, true}, {15, false}, {90, false}, {165, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.degrees);
        const kx::kxGenericTransformation<float> turned = aboutX(c.degrees);
        EXPECT_EQ(kx::kxMeasureCache::IsMeasureRelevant(arc, arc, identity, turned, 4), c.parallel);
        // Here the turn is applied to the point, so its own normal has to be placed as well, not
        // just the arc's.
        EXPECT_EQ(kx::kxMeasureCache::IsMeasureRelevant(point, arc, turned, identity, 2), c.parallel);
        // The other modes do not look at the normals.
        EXPECT_TRUE(kx::kxMeasureCache::IsMeasureRelevant(arc, arc, identity, turned, 3));
        EXPECT_TRUE(kx::kxMeasureCache::IsMeasureRelevant(point, arc, turned, identity, 7));
    }
    // A scale along the normal leaves its direction: still parallel once normalised.
    kx::kxPointer<kx::kxArcOfCircleFeature> stretched(stretchedArc());
    // The inverse transpose shortens the normal (0, 0, 1) to (0, 0, 0.5). Without normalising, the
    // product would be 0.5 and the test would fail.
    EXPECT_TRUE(kx::kxMeasureCache::IsMeasureRelevant(
        arc, stretched, identity, scaled(Vector3f(1, 1, 2), false, Vector3f(0, 0, 0)), 4));
}
