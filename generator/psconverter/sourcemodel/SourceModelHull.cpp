/*
 * Computes the convex hull of all usable mesh positions under a node and appends it to the blob.
 * hullInputPoints gathers the points in world space and removes duplicates, then
 * computeSourceModelHull runs the hull on them and adds ratios, size and times to the statistics.
 * The caller's stageStart is moved forward between the two parts, so that each is timed
 * separately.
 */
#include <algorithm>

#include "base/kxPointDeduplication.h"
#include "generator/psconverter/sourcemodel/SourceModelStages.h"
#include "kxHullUtils.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSystem/kxSystemUtils.h"

namespace zq {

// gathered receives the count before duplicates are removed, which the caller needs for its
// ratios. Meshes without usable positions are skipped, not reported as errors.
std::vector<std::array<double, 3>> hullInputPoints(kx::kxSpatial& scene, uint64_t& gathered) {
    std::vector<kx::kxTriMesh*> meshes;
    kx::kxMeshUtils::GetMeshes(meshes, &scene, false);
    // The meshes' positions, when they have three channels.
    const auto positionsOf = [](kx::kxTriMesh* mesh) -> const kx::kxVertexBuffer* {
        const kx::kxVertexBuffer* vertices = mesh->getVBuffer();
        const bool usable = vertices != nullptr && vertices->GetAttributes().GetPositionChannels() == 3 &&
                            vertices->GetData() != nullptr;
        return usable ? vertices : nullptr;
    };
    // A first pass counts the points so that the second fills the vector without reallocating.
    size_t total = 0;
    for (kx::kxTriMesh* mesh : meshes) {
        if (const kx::kxVertexBuffer* vertices = positionsOf(mesh)) {
            total += size_t(std::max(vertices->GetVertexQuantity(), 0));
        }
    }
    std::vector<std::array<double, 3>> points;
    points.reserve(total);
    for (kx::kxTriMesh* mesh : meshes) {
        const kx::kxVertexBuffer* vertices = positionsOf(mesh);
        if (vertices == nullptr) {
            continue;
        }
        const kx::kxGenericTransformation<float>& world = mesh->getWorldTransformation();
        const bool identity = world.IsIdentity();
        Wm4::Matrix4<float> h;
        if (!identity) world.GetHomogeneous(h);
        for (int v = 0; v < vertices->GetVertexQuantity(); ++v) {
            const Wm4::Vector3<float>& p = vertices->Position3(v);
            float q[3] = {p[0], p[1], p[2]};
            if (!identity) {
                // Points are row vectors, with the translation in row 3 of the matrix: a shift of
                // 10 along x takes (1, 2, 3) to (11, 2, 3). The sum is done in float and widened
                // to double afterwards.
                for (int c = 0; c < 3; ++c) q[c] = p[0] * h(0, c) + p[1] * h(1, c) + p[2] * h(2, c) + h(3, c);
            }
            points.push_back({double(q[0]), double(q[1]), double(q[2])});
        }
    }
    gathered = points.size();
    kx::removeDuplicatePoints(points);
    return points;
}

bool computeSourceModelHull(kx::kxNode& merged, PsConverterBlob& blob,
                            kx::kxVariant::kxVariantMapImpl& statistics, int64_t& stageStart,
                            std::string& error) {
    uint64_t N = 0;
    kxHullUtils::PointSet3D points;
    points.points = hullInputPoints(merged, N);
    // A cube whose six faces have their own corners gathers 24 points and keeps 8, so removed is
    // 16 and the statistic grows by 16/24, about 0.667.
    const uint64_t removed = N - points.size();
    // No point: 0 rather than 0/0.
    statistics.editAsType<double>("blob convex hull input removed point (%)", 0.0) +=
        N == 0 ? 0.0 : double(float(removed) / float(N));
    int64_t now = kx::kxSystemUtils::GetTimeBaseMs();
    statistics.editAsType<int64_t>("7-a convex hull input cleanup (ms)", 0) += now - stageStart;
    stageStart = now;

    std::vector<float> hull;
    std::string hullError;
    // The callback provides the result storage once the point count is known: three floats per
    // point inside hull, which therefore has to outlive the call and keep its size until the
    // floats are written.
    const bool done = kxHullUtils::ComputeConvexHull3D(
        points,
        [&hull](uint64_t count, float*& begin, float*& end) {
            hull.assign(size_t(count) * 3, 0.0f);
            begin = hull.data();
            end = hull.data() + hull.size();
            return true;
        },
        hullError, true);
    // On failure the blob's hull is untouched, though the cleanup statistics above have already
    // been added.
    if (!done) {
        error = "ME_ProcessingError Failed to compute convex hull " + hullError;
        return false;
    }
    // The keep ratio is taken against the gathered points, not the deduplicated ones: 8 hull
    // points for the cube give 8/24, about 0.333.
    const uint64_t H = hull.size() / 3;
    statistics.editAsType<double>("blob convex hull src/output keep ratio (%)", 0.0) +=
        N == 0 ? 0.0 : double(float(H) / float(N));
    for (uint64_t i = 0; i < H; ++i) {
        blob.convexHull.emplace_back(hull[3 * i], hull[3 * i + 1], hull[3 * i + 2]);
    }
    // Each point takes 12 bytes, three 4-byte floats, so 8 points add 96.
    statistics.editAsType<int64_t>("blob convex hull size (B)", 0) += int64_t(12 * H);
    statistics.editAsType<int64_t>("7-b convex hull (ms)", 0) +=
        kx::kxSystemUtils::GetTimeBaseMs() - stageStart;
    return true;
}

}  // namespace zq
