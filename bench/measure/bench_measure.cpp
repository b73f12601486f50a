// Measurement throughput: crease edges plus feature precomputation of a cube of about 1,000,000
// triangles (the conversion's call), and 10,000 distance queries between two meshes of about 100,000
// triangles each. Prints the times; exits non-zero when a computation fails.

#include <chrono>
#include <cstdio>

#include "LineSegmentSet.h"
#include "MeasureFixtures.h"
#include "kxBenchTargets.h"
#include "kxCommonAddOns/kxBVHTriangleContainer.h"
#include "kxCommonAddOns/kxLinearGenericBVHBuilder.h"
#include "kxFeatureDistance.h"
#include "kxPrecomputedFeatureData.h"

namespace {

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Returns a new feature that the caller must take over; main puts it straight into a kxPointer.
// The shift is written into the vertices before the BVH is built over them, so the tree fits the
// moved mesh and the queries can pass identity transformations for both sides.
kx::kxGeometryDataFeature* meshFeature(int n, float shift) {
    kx::kxPointer<kx::kxTriMesh> mesh(kxtest::gridCube(1.0f, n));
    kx::kxVertexBuffer* vb = mesh->getVBuffer();
    for (int i = 0; i < vb->GetVertexQuantity(); ++i) vb->Position3(i)[0] += shift;
    auto* feature = new kx::kxGeometryDataFeature(kx::kxGenericTransformation<float>());
    feature->mVertexBuffer = vb;
    feature->mIndexBuffer = mesh->getIBuffer();
    kxBVHTriangleContainer container(vb, mesh->getIBuffer());
    kxLinearGenericBVHBuilder().build(container, feature->mBVH, nullptr, 10);
    return feature;
}

}  // namespace

int main() {
    const kx::kxCancelInterfaceProxyReadOnly noCancel;
    // The figure 289 fits six faces of n by n squares, two triangles each: 12 * 289 * 289 =
    // 1,002,252. The rates below use the count read from the mesh, not this estimate.
    kx::kxPointer<kx::kxTriMesh> big(kxtest::gridCube(1.0f, 289));
    const int triangles = big->GetTriangleQuantity();
    auto start = std::chrono::steady_clock::now();
    kx::kxPointer<ctr::LineSegmentSet> set(ctr::LineSegmentSet::GetCreaseEdgesFromMesh(
        big->getVBuffer(), big->getIBuffer(), noCancel, 5.0f, true));
    const double creaseTime = seconds(start);
    if (!set) {
        std::fprintf(stderr, "crease edges failed\n");
        return 1;
    }
    // The clock restarts after the null check, and the crease edges in set are the input of this
    // step, so the two times don't overlap.
    start = std::chrono::steady_clock::now();
    kx::kxPrecomputedFeatureData data;
    std::string error;
    if (!data.computeFromTriMesh(*set, nullptr, false, noCancel, &error)) {
        std::fprintf(stderr, "precomputation failed: %s\n", error.c_str());
        return 1;
    }
    const double featureTime = seconds(start);
    std::printf(
        "precomputed features: %d triangles, %u lines, %u arcs; crease edges %.3f s, features %.3f s\n",
        triangles, data.mLineCount, data.mArcCount, creaseTime, featureTime);

    // Both features, with their BVHs, are built before the clock restarts, so the loop times
    // queries alone. The second cube lies 2.5 further along x.
    kx::kxPointer<kx::kxGeometryDataFeature> a(meshFeature(91, 0.0f));
    kx::kxPointer<kx::kxGeometryDataFeature> b(meshFeature(91, 2.5f));
    const kx::kxGenericTransformation<float> identity;
    kx::Vector3f p1, p2;
    bool swapped = false;
    start = std::chrono::steady_clock::now();
    const int queries = 10000;
    double total = 0;
    for (int q = 0; q < queries; ++q) {
        const kx::kxFeatureDistanceResult r =
            kx::ComputeFeatureDistance(a, b, identity, identity, p1, p2, swapped, nullptr);
        // The negated comparison also catches NaN: NaN >= 0 is false, so the run fails, whereas a
        // test for precision < 0 would let it pass.
        if (!(r.precision >= 0.0f)) {
            std::fprintf(stderr, "distance query failed\n");
            return 1;
        }
        // Every query has the same inputs, so total / queries prints the distance of a single
        // query.
        total += r.distance;
    }
    const double queryTime = seconds(start);
    std::printf(
        "distance queries: %d between two meshes of %d triangles, %.3f s (%.1f us per query), distance "
        "%.4f\n",
        queries, a->getIndexBuffer()->GetIndexQuantity() / 3, queryTime, queryTime / queries * 1e6,
        total / queries);
    kxbench::Targets targets;
    // Triangles per second scaled to millions: 1,000,000 triangles in 0.5 s give 2.0.
    targets.report("crease edges, M triangles/s", triangles / creaseTime * 1e-6);
    targets.report("features, M triangles/s", triangles / featureTime * 1e-6);
    targets.report("distance query, us", queryTime / queries * 1e6);
    return targets.exitCode();
}
