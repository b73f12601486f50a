// Crease edges and polylines on a generated faceted cylinder of 2 million triangles.
//
// The cylinder is cut into tiles with their own vertices and the normal of their middle each, so
// that the borders between tiles around the axis crease (36 degrees apart) as straight lines along
// the axis, perpendicular to the normals; the two open ends are circles of short chords, fitted as
// arcs. Borders between tiles along the axis coincide without creasing. Prints the figures of each stage and
// triangles per second.
//
//     benchContouring [angle steps] [length steps] [all]
//
// Defaults 1000 1000: 2,000,000 triangles. "all" adds a stress run of the polyline builder over every
// triangle edge (about a minute at the default size).

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CreaseEdgeInfo.h"
#include "LineSegmentSet.h"

namespace {

struct NeverCancel : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return false; }
};

constexpr int kTileAngle = 100;  // quads per tile around the axis
constexpr int kTileLength = 10;  // quads per tile along the axis

void makeCylinder(int angleSteps, int lengthSteps, kx::kxPointer<kx::kxVertexBuffer>& vb,
                  kx::kxPointer<kx::kxIndexBuffer>& ib) {
    const int tilesAround = (angleSteps + kTileAngle - 1) / kTileAngle;
    const int tilesAlong = (lengthSteps + kTileLength - 1) / kTileLength;
    const size_t tileVertices = size_t(kTileAngle + 1) * (kTileLength + 1);
    kx::kxAttributes attributes;
    attributes.SetPositionChannels(3);
    attributes.SetNormalChannels(3);
    vb = new kx::kxVertexBuffer(attributes, int(size_t(tilesAround) * tilesAlong * tileVertices));
    ib = new kx::kxIndexBuffer(angleSteps * lengthSteps * 6, kx::kxIndexBuffer::IBT_32BIT);
    const double pi = 3.14159265358979323846;
    const double radius = 50.0;
    uint32_t* out = ib->GetData();
    int vertex = 0;
    for (int ta = 0; ta < tilesAround; ++ta) {
        for (int tl = 0; tl < tilesAlong; ++tl) {
            const int a0 = ta * kTileAngle, l0 = tl * kTileLength;
            const int na = std::min(kTileAngle, angleSteps - a0),
                      nl = std::min(kTileLength, lengthSteps - l0);
            const double centre = 2.0 * pi * (a0 + 0.5 * na) / angleSteps;
            const Wm4::Vector3<float> normal(float(std::cos(centre)), float(std::sin(centre)), 0.0f);
            const int first = vertex;
            for (int i = 0; i <= na; ++i) {
                // The seam shares exact positions with the first tile.
                const double angle = 2.0 * pi * ((a0 + i) % angleSteps) / angleSteps;
                for (int j = 0; j <= nl; ++j) {
                    vb->Position3(vertex) = Wm4::Vector3<float>(
                        float(radius * std::cos(angle)), float(radius * std::sin(angle)), float(l0 + j));
                    vb->Normal3(vertex) = normal;
                    ++vertex;
                }
            }
            for (int i = 0; i < na; ++i) {
                for (int j = 0; j < nl; ++j) {
                    const uint32_t v00 = uint32_t(first + i * (nl + 1) + j), v01 = v00 + 1;
                    const uint32_t v10 = v00 + uint32_t(nl + 1), v11 = v10 + 1;
                    const uint32_t quad[6] = {v00, v10, v11, v00, v11, v01};
                    for (uint32_t q : quad) *out++ = q;
                }
            }
            vertex = first + int(tileVertices);
        }
    }
}

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int angleSteps = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int lengthSteps = argc > 2 ? std::atoi(argv[2]) : 1000;
    if (angleSteps < 3 || lengthSteps < 1) {
        std::fprintf(stderr, "Fail to run: angle steps >= 3 and length steps >= 1 expected\n");
        return 1;
    }
    kx::kxPointer<kx::kxVertexBuffer> vb;
    kx::kxPointer<kx::kxIndexBuffer> ib;
    makeCylinder(angleSteps, lengthSteps, vb, ib);
    const double triangles = ib->GetIndexQuantity() / 3;
    std::printf("mesh: %.0f triangles, %d vertices\n", triangles, vb->GetVertexQuantity());

    auto start = std::chrono::steady_clock::now();
    std::vector<ctr::CreaseEdgeInfo> edges;
    if (!ctr::ComputeCreaseEdgeInfo(edges, vb, ib, 5.0f, NeverCancel())) {
        std::fprintf(stderr, "Fail to compute crease edges\n");
        return 1;
    }
    kx::kxPointer<kx::kxIndexBuffer> lines;
    std::vector<bool> marks;
    ctr::MakeBuffersFromEdgeInfo(edges, lines, &marks);
    const double creaseTime = seconds(start);
    std::printf("crease edges: %zu records in %.3f s, %.0f triangles/s\n", edges.size(), creaseTime,
                triangles / creaseTime);

    start = std::chrono::steady_clock::now();
    kx::kxPointer<kx::kxIndexBuffer> polylines;
    std::vector<ctr::LineSegmentSet::ArcFeature> features;
    std::vector<bool> outMarks;
    if (!lines || !ctr::LineSegmentSet::BuildPolylinesImpl(*vb, *lines, &marks, nullptr, polylines, features,
                                                           outMarks)) {
        std::fprintf(stderr, "Fail to build polylines\n");
        return 1;
    }
    const double polylineTime = seconds(start);
    size_t arcs = 0, straight = 0;
    for (const auto& f : features) {
        arcs += (f.kindBits & ctr::LineSegmentSet::ArcFeature::kArc) != 0;
        straight += (f.kindBits & ctr::LineSegmentSet::ArcFeature::kLine) != 0;
    }
    std::printf(
        "polylines: %zu features (%zu lines, %zu arcs) over %d segments in %.3f s, %.0f triangles/s\n",
        features.size(), straight, arcs, polylines->GetIndexQuantity() / 2, polylineTime,
        triangles / polylineTime);
    std::printf("crease edges + polylines: %.3f s, %.0f triangles/s\n", creaseTime + polylineTime,
                triangles / (creaseTime + polylineTime));

    if (argc <= 3 || std::string(argv[3]) != "all") {
        return 0;
    }
    // Stress of the polyline builder alone: every triangle edge as a segment (shared edges twice).
    kx::kxPointer<kx::kxIndexBuffer> allEdges(
        new kx::kxIndexBuffer(ib->GetIndexQuantity() * 2, kx::kxIndexBuffer::IBT_32BIT));
    const uint32_t* tri = ib->GetData();
    uint32_t* edge = allEdges->GetData();
    for (int t = 0; t < ib->GetIndexQuantity() / 3; ++t, tri += 3) {
        for (int k = 0; k < 3; ++k) {
            *edge++ = tri[k];
            *edge++ = tri[(k + 1) % 3];
        }
    }
    start = std::chrono::steady_clock::now();
    std::vector<bool> noMarks;
    if (!ctr::LineSegmentSet::BuildPolylinesImpl(*vb, *allEdges, nullptr, nullptr, polylines, features,
                                                 noMarks)) {
        std::fprintf(stderr, "Fail to build polylines of every edge\n");
        return 1;
    }
    const double allTime = seconds(start);
    std::printf("polylines of every edge: %d segments in, %zu features out in %.3f s, %.0f triangles/s\n",
                allEdges->GetIndexQuantity() / 2, features.size(), allTime, triangles / allTime);
    return 0;
}
