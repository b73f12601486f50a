// Crease edges and polylines on a generated faceted cylinder of 2 million triangles.
//
// The cylinder is cut into tiles with their own vertices and the normal of their middle each, so
// that the borders between tiles around the axis crease (36 degrees apart) as straight lines along
// the axis, perpendicular to the normals; the two open ends are circles of short chords, fitted as
// arcs. Borders between tiles along the axis coincide without creasing.
//
// Crease edges are timed three ways in one run: the library's computation, an independent reference
// written plainly here (every half-edge sorted by its end points' positions, the normals of each
// group's sides compared) and the limit, one pass that only reads the index buffer and the positions
// of every edge's end points; the limit and the library are called in turn. Each prints its first
// and best time over a few calls and its peak of heap bytes above what was live before the call; the crease
// edges of the two, as distinct position pairs, must be equal. Freed blocks stay in the heap (no mmap, no
// trimming), so that later calls compare work, not the page-fault cost of fresh blocks; the first call of
// each shows that cost. The three run on two layouts of the same triangles: welded (vertices shared within a
// tile) and unwelded (every triangle with its own three vertices, as the STL loader gives them).
// Then the polyline builder runs on the crease edges of the welded mesh.
//
//     benchContouring [angle steps] [length steps] [runs] [all]
//
// Defaults 1000 1000 5: 2,000,000 triangles; the library and the limit get two runs at least. "all" adds a
// stress run of the polyline builder over every triangle edge (about a minute at the default size).
//
// Before those, the first call of the library in three fresh processes of this program with the
// allocator's defaults (the call a conversion makes), medians.
//
// Exits non-zero when the outputs differ, when the library's peak heap exceeds the reference's on
// either layout, when its first call on the welded mesh computes fewer than 10 million triangles per
// second, or when on the welded mesh its best call computes fewer than 5 million triangles per second
// or takes more than 3 times the limit.

#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "ContouringInternal.h"
#include "CreaseEdgeInfo.h"
#include "LineSegmentSet.h"
#include "kxBenchTargets.h"

// Heap bytes live and their peak, kept by the program's own operator new and delete.
namespace {
std::atomic<size_t> gLiveBytes{0};
std::atomic<size_t> gPeakBytes{0};

void* countedAllocate(size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    const size_t live = gLiveBytes += malloc_usable_size(block);
    size_t peak = gPeakBytes.load();
    while (live > peak && !gPeakBytes.compare_exchange_weak(peak, live)) {
    }
    return block;
}

void countedFree(void* block) {
    if (block != nullptr) {
        gLiveBytes -= malloc_usable_size(block);
        std::free(block);
    }
}
}  // namespace

void* operator new(size_t size) { return countedAllocate(size); }
void* operator new[](size_t size) { return countedAllocate(size); }
void operator delete(void* block) noexcept { countedFree(block); }
void operator delete[](void* block) noexcept { countedFree(block); }
void operator delete(void* block, size_t) noexcept { countedFree(block); }
void operator delete[](void* block, size_t) noexcept { countedFree(block); }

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

// The same triangles with three vertices of their own each (positions and normals copied).
void unweld(const kx::kxVertexBuffer& vb, const kx::kxIndexBuffer& ib,
            kx::kxPointer<kx::kxVertexBuffer>& soup, kx::kxPointer<kx::kxIndexBuffer>& soupIndices) {
    const int count = ib.GetIndexQuantity();
    soup = new kx::kxVertexBuffer(vb.GetAttributes(), count);
    soupIndices = new kx::kxIndexBuffer(count, kx::kxIndexBuffer::IBT_32BIT);
    const uint32_t* in = ib.GetData();
    uint32_t* out = soupIndices->GetData();
    for (int k = 0; k < count; ++k) {
        soup->Position3(k) = vb.Position3(int(in[k]));
        soup->Normal3(k) = vb.Normal3(int(in[k]));
        out[k] = uint32_t(k);
    }
}

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One timed way of computing crease edges: first and best wall time, peak heap bytes of one call.
struct Timing {
    double first = 0.0;
    double best = 0.0;
    size_t peakBytes = 0;
};

// The timings of calls made in turn, runs rounds of one call each, so that all see the same load;
// empty when a call fails.
std::vector<Timing> timeRounds(int runs, const std::vector<std::function<bool()>>& calls) {
    std::vector<Timing> timings(calls.size());
    for (int r = 0; r < runs; ++r) {
        for (size_t k = 0; k < calls.size(); ++k) {
            const size_t before = gLiveBytes.load();
            gPeakBytes = before;
            const auto start = std::chrono::steady_clock::now();
            if (!calls[k]()) {
                return {};
            }
            const double elapsed = seconds(start);
            Timing& timing = timings[k];
            timing.peakBytes = std::max(timing.peakBytes, gPeakBytes.load() - before);
            timing.first = r == 0 ? elapsed : timing.first;
            timing.best = r == 0 ? elapsed : std::min(timing.best, elapsed);
        }
    }
    return timings;
}

// Reads every triangle's indices and, per edge, the positions of both end points, once each.
uint32_t readLimitPass(const kx::kxVertexBuffer& vb, const kx::kxIndexBuffer& ib) {
    const ctr::impl::VertexView view(vb);
    const uint32_t* indices = ib.GetData();
    const size_t triangleCount = size_t(ib.GetIndexQuantity()) / 3;
    uint32_t sum = 0;
    for (size_t t = 0; t < triangleCount; ++t) {
        const uint32_t* tri = indices + 3 * t;
        for (int k = 0; k < 3; ++k) {
            uint32_t p[3], q[3];
            std::memcpy(p, view.position(tri[k]), sizeof p);
            std::memcpy(q, view.position(tri[k == 2 ? 0 : k + 1]), sizeof q);
            sum += (p[0] ^ p[1] ^ p[2]) + (q[0] ^ q[1] ^ q[2]);
        }
    }
    return sum;
}

// The independent reference: a plain crease-angle pass over every half-edge, sorted by its end points'
// positions. An edge creases when one triangle only has it, or when two of its sides have vertex
// normals more than the angle apart at either end. The crease edges come out as sorted, distinct
// position pairs (each pair's smaller position first).
using PositionPair = std::array<float, 6>;

std::array<float, 3> positionOf(const kx::kxVertexBuffer& vb, uint32_t v) {
    const Wm4::Vector3<float>& p = vb.Position3(int(v));
    return {p[0], p[1], p[2]};
}

std::vector<PositionPair> plainCreaseEdges(const kx::kxVertexBuffer& vb, const kx::kxIndexBuffer& ib,
                                           float angle) {
    struct HalfEdge {
        PositionPair key;
        uint32_t first, second;  // the vertices at the key's first and second positions
    };
    const uint32_t* indices = ib.GetData();
    const size_t triangleCount = size_t(ib.GetIndexQuantity()) / 3;
    std::vector<HalfEdge> halfEdges;
    halfEdges.reserve(triangleCount * 3);
    for (size_t t = 0; t < triangleCount; ++t) {
        for (int k = 0; k < 3; ++k) {
            uint32_t a = indices[3 * t + k], b = indices[3 * t + (k + 1) % 3];
            std::array<float, 3> pa = positionOf(vb, a), pb = positionOf(vb, b);
            if (pb < pa) {
                std::swap(pa, pb);
                std::swap(a, b);
            }
            halfEdges.push_back({{pa[0], pa[1], pa[2], pb[0], pb[1], pb[2]}, a, b});
        }
    }
    std::sort(halfEdges.begin(), halfEdges.end(),
              [](const HalfEdge& x, const HalfEdge& y) { return x.key < y.key; });
    const float threshold = float(std::cos(double(angle) * 3.14159265358979323846 / 180.0));
    auto apart = [&](uint32_t u, uint32_t v) {
        return vb.Normal3(int(u)).Dot(vb.Normal3(int(v))) < threshold;
    };
    std::vector<PositionPair> creases;
    for (size_t begin = 0, end = 0; begin < halfEdges.size(); begin = end) {
        while (end < halfEdges.size() && halfEdges[end].key == halfEdges[begin].key) ++end;
        bool crease = end - begin == 1;
        for (size_t i = begin; i < end && !crease; ++i) {
            for (size_t j = i + 1; j < end && !crease; ++j) {
                crease = apart(halfEdges[i].first, halfEdges[j].first) ||
                         apart(halfEdges[i].second, halfEdges[j].second);
            }
        }
        if (crease) creases.push_back(halfEdges[begin].key);
    }
    return creases;
}

// The library's records as sorted, distinct position pairs.
std::vector<PositionPair> positionPairs(const kx::kxVertexBuffer& vb,
                                        const std::vector<ctr::CreaseEdgeInfo>& edges) {
    std::vector<PositionPair> pairs;
    for (const ctr::CreaseEdgeInfo& edge : edges) {
        std::array<float, 3> pa = positionOf(vb, edge.vertex0),
                             pb = positionOf(vb, edge.vertex1 & ctr::CreaseEdgeInfo::kIndexMask);
        if (pb < pa) std::swap(pa, pb);
        pairs.push_back({pa[0], pa[1], pa[2], pb[0], pb[1], pb[2]});
    }
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    return pairs;
}

void printTiming(const char* name, const Timing& timing, double triangles) {
    std::printf("  %-10s first %.4f s, best %.4f s, %.1f M triangles/s, peak %.1f MB\n", name, timing.first,
                timing.best, triangles / timing.best * 1e-6, double(timing.peakBytes) / 1048576.0);
}

}  // namespace

// The first call of the library in a process with the allocator's defaults, as a conversion makes it,
// on one layout; its time printed as "first <seconds>".
int firstCallRun(const kx::kxVertexBuffer& vertices, const kx::kxIndexBuffer& indices) {
    std::vector<ctr::CreaseEdgeInfo> edges;
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    if (!ctr::ComputeCreaseEdgeInfo(edges, &vertices, &indices, 5.0f, NeverCancel())) {
        return 1;
    }
    const double elapsed = seconds(start);
    getrusage(RUSAGE_SELF, &after);
    std::printf("first %.6f\npage faults %ld\n", elapsed, after.ru_minflt - before.ru_minflt);
    return 0;
}

// The first-call time on a layout ("welded" or "unwelded") in a fresh process of this program; false
// when it fails.
bool firstCallTime(int angleSteps, int lengthSteps, const char* layout, double& time) {
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0) return false;
    self[length] = '\0';
    const std::string command = "KX_BENCH_FIRST_CALL=" + std::string(layout) + " '" + std::string(self) +
                                "' " + std::to_string(angleSteps) + " " + std::to_string(lengthSteps);
    FILE* child = popen(command.c_str(), "r");
    if (child == nullptr) return false;
    char line[256];
    bool found = false;
    while (std::fgets(line, sizeof line, child) != nullptr) {
        found = std::sscanf(line, "first %lf", &time) == 1 || found;
    }
    return pclose(child) == 0 && found;
}

int main(int argc, char** argv) {
    const char* firstCallLayout = std::getenv("KX_BENCH_FIRST_CALL");
    const bool firstCallOnly = firstCallLayout != nullptr;
    if (!firstCallOnly) {
        // Freed blocks stay in the heap: calls after the first reuse memory instead of faulting it in.
        mallopt(M_MMAP_MAX, 0);
        mallopt(M_TRIM_THRESHOLD, 1 << 30);
    }
    const int angleSteps = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int lengthSteps = argc > 2 ? std::atoi(argv[2]) : 1000;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
    if (angleSteps < 3 || lengthSteps < 1 || runs < 1) {
        std::fprintf(stderr, "Fail to run: angle steps >= 3, length steps >= 1 and runs >= 1 expected\n");
        return 1;
    }
    kx::kxPointer<kx::kxVertexBuffer> vb;
    kx::kxPointer<kx::kxIndexBuffer> ib;
    makeCylinder(angleSteps, lengthSteps, vb, ib);
    const double triangles = ib->GetIndexQuantity() / 3;
    std::printf("mesh: %.0f triangles, %d vertices\n", triangles, vb->GetVertexQuantity());

    kx::kxPointer<kx::kxVertexBuffer> soup;
    kx::kxPointer<kx::kxIndexBuffer> soupIndices;
    unweld(*vb, *ib, soup, soupIndices);
    if (firstCallOnly) {
        const bool welded = std::string(firstCallLayout) == "welded";
        return firstCallRun(welded ? *vb : *soup, welded ? *ib : *soupIndices);
    }
    // Medians of three fresh processes per layout.
    std::vector<double> firstWelded, firstUnwelded;
    for (int r = 0; r < 3; ++r) {
        double welded = 0, unwelded = 0;
        if (!firstCallTime(angleSteps, lengthSteps, "welded", welded) ||
            !firstCallTime(angleSteps, lengthSteps, "unwelded", unwelded)) {
            std::fprintf(stderr, "Fail to time the first call in a fresh process\n");
            return 1;
        }
        firstWelded.push_back(welded);
        firstUnwelded.push_back(unwelded);
    }
    std::sort(firstWelded.begin(), firstWelded.end());
    std::sort(firstUnwelded.begin(), firstUnwelded.end());
    std::printf(
        "first call in a fresh process (median of 3): welded %.4f s, %.1f M triangles/s; unwelded %.4f s, "
        "%.1f M triangles/s\n",
        firstWelded[1], triangles / firstWelded[1] * 1e-6, firstUnwelded[1],
        triangles / firstUnwelded[1] * 1e-6);

    kxbench::Targets targets;
    targets.atLeast("first call, welded, M triangles/s", triangles / firstWelded[1] * 1e-6, 10.0);
    targets.report("first call, unwelded, M triangles/s", triangles / firstUnwelded[1] * 1e-6);
    std::vector<ctr::CreaseEdgeInfo> edges;
    bool goalsMet = true;
    double creaseTime = 0.0;
    const struct {
        const char* name;
        const kx::kxVertexBuffer* vertices;
        const kx::kxIndexBuffer* indices;
        bool speedGoal;  // the speed goals hold on the welded mesh
    } layouts[] = {{"welded", vb, ib, true}, {"unwelded", soup, soupIndices, false}};
    for (const auto& layout : layouts) {
        std::vector<ctr::CreaseEdgeInfo> libraryEdges;
        std::vector<PositionPair> referenceEdges;
        uint32_t limitSum = 0;
        // The best call is a later one (the first pays for fresh heap pages): two rounds at least.
        const std::vector<Timing> timings = timeRounds(
            std::max(runs, 2), {[&] {
                                    limitSum += readLimitPass(*layout.vertices, *layout.indices);
                                    return true;
                                },
                                [&] {
                                    return ctr::ComputeCreaseEdgeInfo(libraryEdges, layout.vertices,
                                                                      layout.indices, 5.0f, NeverCancel());
                                }});
        const std::vector<Timing> referenceTimings =
            timeRounds(std::min(runs, 2), {[&] {
                           referenceEdges = plainCreaseEdges(*layout.vertices, *layout.indices, 5.0f);
                           return true;
                       }});
        if (timings.empty() || referenceTimings.empty()) {
            std::fprintf(stderr, "Fail to compute crease edges of the %s mesh\n", layout.name);
            return 1;
        }
        const Timing& limit = timings[0];
        const Timing& library = timings[1];
        const Timing& reference = referenceTimings[0];
        const std::vector<PositionPair> libraryPairs = positionPairs(*layout.vertices, libraryEdges);
        const bool same = libraryPairs == referenceEdges;
        std::printf("crease edges, %s (%d vertices): %zu records (read sum %u)\n", layout.name,
                    layout.vertices->GetVertexQuantity(), libraryEdges.size(), limitSum);
        printTiming("library", library, triangles);
        printTiming("reference", reference, triangles);
        printTiming("limit", limit, triangles);
        const double memoryRatio = double(library.peakBytes) / double(reference.peakBytes);
        std::printf(
            "  best times: library / limit %.2f, reference / library %.1f; peak memory library / reference "
            "%.2f (%.1f and %.1f bytes per triangle)\n",
            library.best / limit.best, reference.best / library.best, memoryRatio,
            double(library.peakBytes) / triangles, double(reference.peakBytes) / triangles);
        if (!same) {
            std::fprintf(stderr,
                         "Fail: the %s crease edges differ from the reference (%zu and %zu position pairs)\n",
                         layout.name, libraryPairs.size(), referenceEdges.size());
            goalsMet = false;
        }
        const std::string name(layout.name);
        targets.atMost(name + ": peak heap library / reference", memoryRatio, 1.0);
        if (layout.speedGoal) {
            targets.atLeast(name + ": best call, M triangles/s", triangles / library.best * 1e-6, 5.0);
            targets.atMost(name + ": best call / limit", library.best / limit.best, 3.0);
        }
        if (layout.speedGoal) {
            edges.swap(libraryEdges);
            creaseTime = library.best;
        }
    }
    soup.reset();
    soupIndices.reset();

    kx::kxPointer<kx::kxIndexBuffer> lines;
    std::vector<bool> marks;
    ctr::MakeBuffersFromEdgeInfo(edges, lines, &marks);

    auto start = std::chrono::steady_clock::now();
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
    const int segmentsIn = lines->GetIndexQuantity() / 2;
    std::printf(
        "polylines: %d segments in, %zu features (%zu lines, %zu arcs) and %d segments out in %.3f s, "
        "%.0f segments/s\n",
        segmentsIn, features.size(), straight, arcs, polylines->GetIndexQuantity() / 2, polylineTime,
        segmentsIn / polylineTime);
    std::printf("crease edges + polylines: %.3f s, %.0f triangles/s\n", creaseTime + polylineTime,
                triangles / (creaseTime + polylineTime));

    if (argc <= 4 || std::string(argv[4]) != "all") {
        return targets.exitCode(goalsMet ? 0 : 1);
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
    std::printf("polylines of every edge: %d segments in, %zu features out in %.3f s, %.0f segments/s\n",
                allEdges->GetIndexQuantity() / 2, features.size(), allTime,
                (allEdges->GetIndexQuantity() / 2) / allTime);
    return targets.exitCode(goalsMet ? 0 : 1);
}
