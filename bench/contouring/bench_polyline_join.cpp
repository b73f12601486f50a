// The polyline builder on every edge of a welded wavy grid, the triangles of the STL of the
// source-model build benchmark: nearly every polyline is one segment, joined at shared ends. The
// edges come once each in their triangles' order, with an all-false crease mask and zero kinds, as
// the feature processing passes them; the builder runs on a pool of the given threads.
//
//     benchPolylineJoin [quads per side] [runs] [threads]
//
// Defaults 1414 5 8: 4 million triangles, 6 million edges. Prints each run's time, the median, and
// a digest of the output (indices, features, kinds) that must not change between runs.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "ContouringInternal.h"
#include "LineSegmentSet.h"
#include "kxBenchTargets.h"
#include "kxSystem/kxConcurrentPool.h"

namespace {

// The grid's vertices, (n + 1)² positions as the STL writer computes them.
kx::kxPointer<kx::kxVertexBuffer> gridVertices(int n) {
    kx::kxAttributes attributes;
    attributes.SetPositionChannels(3);
    kx::kxPointer<kx::kxVertexBuffer> vb(new kx::kxVertexBuffer(attributes, (n + 1) * (n + 1)));
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            vb->Position3(j * (n + 1) + i) = Wm4::Vector3<float>(
                float(i) * 0.1f, float(j) * 0.1f, std::sin(float(i) * 0.05f) * std::cos(float(j) * 0.05f));
        }
    }
    return vb;
}

// Each undirected edge of the triangles (a, b, d), (a, d, c) of every quad, at its first use.
kx::kxPointer<kx::kxIndexBuffer> gridEdges(int n) {
    std::vector<uint64_t> keyed;  // (min << 32 | max) per triangle edge, then its order in the low bits
    keyed.reserve(size_t(6) * n * n);
    const auto vertex = [n](int i, int j) { return uint32_t(j * (n + 1) + i); };
    std::vector<std::pair<uint32_t, uint32_t>> uses;
    uses.reserve(size_t(6) * n * n);
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const uint32_t a = vertex(i, j), b = vertex(i + 1, j), c = vertex(i, j + 1),
                           d = vertex(i + 1, j + 1);
            const uint32_t triangles[2][3] = {{a, b, d}, {a, d, c}};
            for (const auto& t : triangles) {
                for (int k = 0; k < 3; ++k) uses.emplace_back(t[k], t[(k + 1) % 3]);
            }
        }
    }
    std::vector<std::pair<uint64_t, uint32_t>> order(uses.size());
    for (size_t k = 0; k < uses.size(); ++k) {
        const uint32_t p = std::min(uses[k].first, uses[k].second),
                       q = std::max(uses[k].first, uses[k].second);
        order[k] = {uint64_t(p) << 32 | q, uint32_t(k)};
    }
    std::sort(order.begin(), order.end());
    std::vector<uint32_t> firstUses;
    for (size_t k = 0; k < order.size(); ++k) {
        if (k == 0 || order[k].first != order[k - 1].first) firstUses.push_back(order[k].second);
    }
    std::sort(firstUses.begin(), firstUses.end());
    kx::kxPointer<kx::kxIndexBuffer> ib(
        new kx::kxIndexBuffer(int(2 * firstUses.size()), kx::kxIndexBuffer::IBT_32BIT));
    uint32_t* out = ib->GetData();
    for (const uint32_t k : firstUses) {
        *out++ = uses[k].first;
        *out++ = uses[k].second;
    }
    return ib;
}

uint64_t fnv(uint64_t h, const void* data, size_t size) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    for (size_t k = 0; k < size; ++k) h = (h ^ p[k]) * 0x100000001b3ull;
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    const int n = argc > 1 ? std::atoi(argv[1]) : 1414;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    const int threads = argc > 3 ? std::atoi(argv[3]) : 8;
    if (n < 2 || runs < 1 || threads < 1) {
        std::fprintf(stderr, "Fail to run: quads per side >= 2, runs >= 1, threads >= 1 expected\n");
        return 1;
    }
    const kx::kxPointer<kx::kxVertexBuffer> vb = gridVertices(n);
    const kx::kxPointer<kx::kxIndexBuffer> lines = gridEdges(n);
    const size_t segments = size_t(lines->GetIndexQuantity()) / 2;
    kx::ConcurrentPool pool(threads);
    std::vector<double> times;
    uint64_t digest = 0;
    size_t featureCount = 0, arcCount = 0;
    for (int r = 0; r < runs; ++r) {
        const std::vector<bool> mask(segments, false);
        std::vector<unsigned char> kinds(segments, 0);
        kx::kxPointer<kx::kxIndexBuffer> out;
        std::vector<ctr::LineSegmentSet::ArcFeature> features;
        std::vector<bool> marks;
        const auto start = std::chrono::steady_clock::now();
        if (!ctr::impl::buildPolylinesOnPool(*vb, *lines, &mask, &kinds, out, features, marks, &pool)) {
            std::fprintf(stderr, "Fail to build polylines\n");
            return 1;
        }
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        uint64_t h = 0xcbf29ce484222325ull;
        h = fnv(h, out->GetData(), size_t(out->GetIndexQuantity()) * sizeof(uint32_t));
        for (const auto& f : features) {
            const uint32_t record[3] = {f.indexBegin, f.indexEnd, f.kindBits};
            h = fnv(h, record, sizeof record);
        }
        h = fnv(h, kinds.data(), kinds.size());
        if (r > 0 && h != digest) {
            std::fprintf(stderr, "Fail: the output changed between runs\n");
            return 1;
        }
        digest = h;
        featureCount = features.size();
        arcCount = size_t(
            std::count_if(features.begin(), features.end(), [](const ctr::LineSegmentSet::ArcFeature& f) {
                return (f.kindBits & ctr::LineSegmentSet::ArcFeature::kArc) != 0;
            }));
        std::printf("run %d: %.3f s\n", r + 1, times.back());
    }
    std::sort(times.begin(), times.end());
    std::printf(
        "polylines of a %dx%d wavy grid: %zu segments in, %zu features out (%zu arcs), digest %016llx\n", n,
        n, segments, featureCount, arcCount, (unsigned long long)digest);
    kxbench::Targets targets;
    targets.report("polyline join: median seconds", times[times.size() / 2]);
    return targets.exitCode();
}
