// Voxelizer benchmark: the source-model build's parts (P tori of T triangles, 2,000 x 1,000 by
// default) voxelized as a build does (step 3, with the connexity record), against a plain pass over
// the same oriented grid: every triangle tested against each cell of its box, cells marked in a
// dense grid. Prints the times, triangles per second, the ratio and both voxel counts (the same on
// these shapes, whose corners lie on no cell face). Medians of three rounds, the two alternating.
//
//     benchVoxelizer [parts] [triangles per part, a multiple of 50]

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "generator/geometry/Voxelizer.h"
#include "kxBenchTargets.h"
#include "kxCommonAddOns/kxBBox.h"
#include "kxSceneGraph/kxAttributes.h"
#include "kxSceneGraph/kxBoxUtils.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxPointer.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "kxSystem/kxLog.h"

namespace {

using Vec3 = Wm4::Vector3<float>;
constexpr float kPi = 3.14159265f;
// Both passes take this same step; a different value in either would change its grid, and the
// final comparison of voxel counts would mean nothing.
constexpr float kStep = 3.0f;

// The source-model build bench's part: a torus of 2 x u x v triangles placed on a grid.
kx::kxPointer<kx::kxTriMesh> makePart(uint32_t index, uint32_t triangles) {
    // The torus has u * v quads of two triangles each, so v = triangles / 50 gives the exact
    // count: 1000 gives v = 20 and 2 * 25 * 20 = 1000. At least 3 points are kept around the tube
    // so that it encloses a volume.
    const int u = 25, v = int(std::max<uint32_t>(triangles / 50, 3));
    // The cycles of 7 and 5 give 35 different sizes before one repeats. The minor radius (4 to 8)
    // stays below the major (20 to 38), so the tube never crosses the axis.
    const float major = 20.0f + float(index % 7) * 3.0f, minor = 4.0f + float(index % 5);
    // Parts fill rows of 50, then 40 rows to a layer, 80 units apart. Index 2057 lands at column
    // 7, row 1, layer 1, so at (560, 80, 80).
    const float x0 = float(index % 50) * 80.0f, y0 = float((index / 50) % 40) * 80.0f,
                z0 = float(index / 2000) * 80.0f;
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    kx::kxPointer<kx::kxVertexBuffer> vb(new kx::kxVertexBuffer(layout, u * v));
    for (int i = 0; i < u; ++i) {
        const float a = 2.0f * kPi * float(i) / float(u);
        for (int j = 0; j < v; ++j) {
            const float b = 2.0f * kPi * float(j) / float(v);
            vb->Position3(i * v + j) =
                Vec3(x0 + (major + minor * std::cos(b)) * std::cos(a),
                     y0 + (major + minor * std::cos(b)) * std::sin(a), z0 + minor * std::sin(b));
        }
    }
    kx::kxPointer<kx::kxIndexBuffer> ib(new kx::kxIndexBuffer(6 * u * v));
    uint32_t* out = ib->GetData();
    for (int i = 0; i < u; ++i) {
        for (int j = 0; j < v; ++j) {
            // The modulo joins the last ring and the last tube point back to the first, closing
            // the surface without duplicate seam vertices: for i = 24, (i + 1) % 25 is ring 0.
            const uint32_t a = uint32_t(i * v + j), b = uint32_t(((i + 1) % u) * v + j),
                           c = uint32_t(((i + 1) % u) * v + (j + 1) % v), d = uint32_t(i * v + (j + 1) % v);
            *out++ = a, *out++ = b, *out++ = c;
            *out++ = a, *out++ = c, *out++ = d;
        }
    }
    return kx::kxPointer<kx::kxTriMesh>(new kx::kxTriMesh(vb.get(), ib.get()));
}

// The plain pass: the voxelizer's oriented grid (cells of side step along the widened oriented
// box), each triangle in that grid's frame tested against the cells its box covers.
size_t plainGridPass(const kx::kxTriMesh& mesh, float step, std::vector<uint8_t>& marks) {
    Wm4::Box3<float> box;
    const kx::kxTriMesh* meshes[1] = {&mesh};
    // On failure the part counts as zero voxels and marks keeps whatever the previous mesh left in
    // it.
    if (!kx::kxBoxUtils::ComputeOBB(meshes, 1, box, true,
                                    kx::kxBoxUtils::AxesBestOfSurfaceCovarianceAndAligned)) {
        return 0;
    }
    int cells[3];
    float scale[3];
    for (int a = 0; a < 3; ++a) {
        // The widening keeps the length above zero even for a flat box, so the scale below never
        // divides by zero and at least one cell results.
        const float length = 2.0f * (box.Extent[a] + 0.01f * step);
        // Rounding up makes the cells slightly smaller than step so that a whole number fits. With
        // extent 10 and step 3, length is 20.06, which gives 7 cells of about 2.87.
        cells[a] = std::max(1, int(std::ceil(length / step)));
        scale[a] = float(cells[a]) / length;  // grid units per model unit
    }
    // The lowest corner of the widened box is the grid origin, so coordinates measured from it
    // along the axes run from 0 up to cells[a].
    const Vec3 corner = box.Center - box.Axis[0] * (box.Extent[0] + 0.01f * step) -
                        box.Axis[1] * (box.Extent[1] + 0.01f * step) -
                        box.Axis[2] * (box.Extent[2] + 0.01f * step);
    // Zeroes the grid for each mesh while reusing the vector's storage. The size_t cast comes
    // first so that the product isn't computed in int.
    marks.assign(size_t(cells[0]) * cells[1] * cells[2], 0);
    const kx::kxVertexBuffer& vertices = *mesh.getVBuffer();
    const uint32_t* indices = mesh.getIBuffer()->GetData();
    const int triangles = mesh.getIBuffer()->GetIndexQuantity() / 3;
    size_t occupied = 0;
    for (int t = 0; t < triangles; ++t) {
        Vec3 p[3];
        kxBBox bounds;
        for (int k = 0; k < 3; ++k) {
            const Vec3 offset = vertices.Position3(int(indices[3 * t + k])) - corner;
            // After projection and scaling each cell is a unit cube at integer coordinates, even
            // though the three axes may have different scales.
            p[k] = Vec3(offset.Dot(box.Axis[0]) * scale[0], offset.Dot(box.Axis[1]) * scale[1],
                        offset.Dot(box.Axis[2]) * scale[2]);
            bounds.extend(p[k]);
        }
        int low[3], high[3];
        for (int a = 0; a < 3; ++a) {
            // Clamping keeps rounding at the box faces from indexing outside the grid.
            low[a] = std::clamp(int(std::floor(bounds.min[a])), 0, cells[a] - 1);
            high[a] = std::clamp(int(std::floor(bounds.max[a])), 0, cells[a] - 1);
        }
        for (int k = low[2]; k <= high[2]; ++k) {
            for (int j = low[1]; j <= high[1]; ++j) {
                for (int i = low[0]; i <= high[0]; ++i) {
                    uint8_t& mark = marks[(size_t(k) * cells[1] + j) * cells[0] + i];
                    // The mark is tested first, which skips the costlier overlap test for cells
                    // already filled and counts a cell once however many triangles touch it.
                    if (mark == 0 &&
                        kxBBox(float(i), float(j), float(k), float(i + 1), float(j + 1), float(k + 1))
                            .overlapsTriangle(p[0], p[1], p[2])) {
                        mark = 1;
                        ++occupied;
                    }
                }
            }
        }
    }
    return occupied;
}

// Takes a copy so that sorting leaves the caller's order alone. The list must not be empty; three
// values give the one at index 1.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t parts = argc > 1 ? uint32_t(std::strtoul(argv[1], nullptr, 10)) : 2000;
    const uint32_t triangles = argc > 2 ? uint32_t(std::strtoul(argv[2], nullptr, 10)) : 1000;
    // Text that isn't a number parses as 0 and is rejected here too. The minimum of 150 gives v =
    // 3, the smallest tube makePart builds.
    if (parts == 0 || triangles < 150 || triangles % 50 != 0) {
        std::fprintf(stderr, "usage: benchVoxelizer [parts] [triangles per part, a multiple of 50]\n");
        return 2;
    }
    kx::kxLog::createInstance(false);
    kx::kxLog::msInstance->setMinimumLevel(kx::kxLogWarning);
    std::vector<kx::kxPointer<kx::kxTriMesh>> meshes;
    // All parts are built before any clock starts, and both passes read the same meshes in every
    // round.
    for (uint32_t p = 0; p < parts; ++p) meshes.push_back(makePart(p, triangles));
    const double total = double(parts) * triangles;

    std::vector<double> voxelizerTimes, plainTimes;
    size_t voxels = 0, plainVoxels = 0;
    bool ok = true;
    for (int round = 0; round < 3; ++round) {
        // Counts restart each round, so the printed totals are those of the last round, not a sum
        // of three.
        voxels = 0;
        auto start = std::chrono::steady_clock::now();
        for (const kx::kxPointer<kx::kxTriMesh>& mesh : meshes) {
            bool overflow = false;
            // Declared inside the loop, so the time covers allocating and freeing the results of
            // each part.
            std::vector<Wm4::Box3<float>> boxes;
            zq::DynamicLowDef::ConnexityData connexity;
            tq::server::voxelizeGeometry(*mesh, 20000000, overflow, boxes, &connexity, kStep);
            // One overflow or empty result in any round clears ok for good; the run still finishes
            // and prints its figures.
            ok = ok && !overflow && !boxes.empty();
            voxels += boxes.size();
        }
        voxelizerTimes.push_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        plainVoxels = 0;
        std::vector<uint8_t> marks;
        start = std::chrono::steady_clock::now();
        for (const kx::kxPointer<kx::kxTriMesh>& mesh : meshes)
            plainVoxels += plainGridPass(*mesh, kStep, marks);
        plainTimes.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const double voxelizer = median(voxelizerTimes), plain = median(plainTimes);
    std::printf("%u parts of %u triangles, step %.1f, medians of 3\n", parts, triangles, double(kStep));
    std::printf("%-12s %9s %14s %10s\n", "", "time (s)", "M triangles/s", "voxels");
    // Throughput is in millions: 2,000,000 triangles in 0.5 s print as 4.000.
    std::printf("%-12s %9.3f %14.3f %10zu\n", "voxelizer", voxelizer, total / voxelizer * 1e-6, voxels);
    std::printf("%-12s %9.3f %14.3f %10zu\n", "plain pass", plain, total / plain * 1e-6, plainVoxels);
    kxbench::Targets targets;
    // A ratio below 1 means the voxelizer was faster than the plain pass.
    targets.report("voxelizer time / plain pass time", voxelizer / plain);
    // This compares totals over all parts, not individual cells. A mismatch is reported after the
    // timings and turns the result passed to exitCode into 1.
    if (voxels != plainVoxels) {
        std::fprintf(stderr, "voxel counts differ: %zu against %zu\n", voxels, plainVoxels);
        ok = false;
    }
    return targets.exitCode(ok ? 0 : 1);
}
