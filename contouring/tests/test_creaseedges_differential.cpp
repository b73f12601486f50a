// The crease-edge computation against the first implementation (ReferenceCreaseEdges.h) on generated
// meshes: the same result, the same records in the same order, the same marks, and the cancel
// interface asked as often.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>

#include "CreaseEdgeInfo.h"
#include "ReferenceCreaseEdges.h"
#include "TestGeometry.h"

namespace {

using ctr::CreaseEdgeInfo;
using ctrtest::P3;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Counts its polls, made on any thread; answers true from poll number cancelAt on (0 = never).
struct CountingCancel : kx::kxCancelInterfaceReadOnly {
    explicit CountingCancel(int at = 0) : cancelAt(at) {}
    bool shouldCancel() const override {
        const int poll = ++polls;
        return cancelAt > 0 && poll >= cancelAt;
    }
    int cancelAt;
    mutable std::atomic<int> polls{0};
};

struct Mesh {
    std::vector<P3> positions;
    std::vector<P3> normals;
    std::vector<uint32_t> triangles;
};

struct Outcome {
    bool result;
    std::vector<CreaseEdgeInfo> edges;
    int polls;
};

using Compute = bool (*)(std::vector<CreaseEdgeInfo>&, const kx::kxVertexBuffer*, const kx::kxIndexBuffer*,
                         float, const kx::kxCancelInterfaceReadOnly&);

Outcome compute(Compute function, const Mesh& mesh, float angle, int cancelAt = 0) {
    kx::kxPointer<kx::kxVertexBuffer> vb(ctrtest::makeVertices(mesh.positions, &mesh.normals));
    kx::kxPointer<kx::kxIndexBuffer> ib(ctrtest::makeIndices(mesh.triangles));
    CountingCancel cancel(cancelAt);
    Outcome out;
    out.edges = {{7, 7}};  // both clear the list first
    out.result = function(out.edges, vb, ib, angle, cancel);
    out.polls = cancel.polls.load();
    return out;
}

std::string describe(const std::vector<CreaseEdgeInfo>& edges) {
    std::string text;
    for (const CreaseEdgeInfo& e : edges) {
        text += "(" + std::to_string(e.vertex0) + "," +
                std::to_string(e.vertex1 & CreaseEdgeInfo::kIndexMask) +
                ((e.vertex1 & CreaseEdgeInfo::kPerpendicularMark) != 0 ? "*) " : ") ");
    }
    return text;
}

void expectSameAsReference(const Mesh& mesh, float angle) {
    const Outcome expected = compute(ctrtest::reference::ComputeCreaseEdgeInfo, mesh, angle);
    const Outcome actual = compute(ctr::ComputeCreaseEdgeInfo, mesh, angle);
    EXPECT_EQ(actual.result, expected.result);
    EXPECT_EQ(actual.polls, expected.polls);
    ASSERT_EQ(actual.edges.size(), expected.edges.size())
        << "expected " << describe(expected.edges) << "\nactual   " << describe(actual.edges);
    for (size_t k = 0; k < expected.edges.size(); ++k) {
        EXPECT_EQ(actual.edges[k].vertex0, expected.edges[k].vertex0) << "record " << k;
        EXPECT_EQ(actual.edges[k].vertex1, expected.edges[k].vertex1) << "record " << k;
    }
}

// --- Fixtures -----------------------------------------------------------------------------------

P3 rotate(const P3& p, double yaw, double pitch) {
    const double cy = std::cos(yaw), sy = std::sin(yaw), cp = std::cos(pitch), sp = std::sin(pitch);
    const double x = cy * p.x - sy * p.y, y = sy * p.x + cy * p.y;
    return P3{float(x), float(cp * y - sp * p.z), float(sp * y + cp * p.z)};
}

Mesh splitCube(double yaw = 0.0, double pitch = 0.0) {
    Mesh mesh;
    ctrtest::makeSplitCube(mesh.positions, mesh.normals, mesh.triangles);
    for (size_t i = 0; i < mesh.positions.size(); ++i) {
        mesh.positions[i] = rotate(mesh.positions[i], yaw, pitch);
        mesh.normals[i] = rotate(mesh.normals[i], yaw, pitch);
    }
    return mesh;
}

// The cube over its 8 corners, with corner normals scaled by normalScale (below 1 they crease with
// themselves at small angles).
Mesh sharedCube(float normalScale) {
    Mesh split = splitCube();
    Mesh mesh;
    for (int c = 0; c < 8; ++c) {
        const float x = float(c & 1), y = float((c >> 1) & 1), z = float((c >> 2) & 1);
        mesh.positions.push_back(P3{x, y, z});
        const float n = normalScale / std::sqrt(3.0f);
        mesh.normals.push_back(P3{(2 * x - 1) * n, (2 * y - 1) * n, (2 * z - 1) * n});
    }
    for (uint32_t index : split.triangles) {
        const P3& p = split.positions[index];
        mesh.triangles.push_back(uint32_t(p.x) | uint32_t(p.y) << 1 | uint32_t(p.z) << 2);
    }
    return mesh;
}

// Copies of existing vertices (same position, other index, maybe another normal) used by new
// triangles beside the originals, and a fan of four triangles on one edge.
Mesh duplicatePositions() {
    Mesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 0}, {1, 0, 0},
                      {0, 0, 1}, {0, 0, 0}, {1, 0, 0}, {0, 0, -1}, {1, 0, 0}, {0.5f, 0.5f, 0.5f}};
    mesh.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1},  {0, 0, 1}, {0, 1, 0}, {0, 1, 0},
                    {0, 1, 0}, {0, 0, 1}, {0, -1, 0}, {0, 0, 1}, {0, 0, 1}, {1, 0, 0}};
    mesh.triangles = {0, 1, 2,  1, 0,  3, 4, 5, 6, 7, 8, 9,  4,  10, 11,
                      0, 5, 11, 7, 10, 6, 1, 4, 9, 2, 4, 10, 11, 7,  5};
    return mesh;
}

// Repeated indices, three collinear points, distinct vertices at one place joined by an edge, and
// signed zeros at one place.
Mesh degenerate() {
    Mesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0},         {2, 0, 0}, {0, 1, 0},
                      {0, 1, 0}, {-0.0f, 0, -0.0f}, {1, 1, 0}, {0, 0, 0}};
    mesh.normals = {{0, 0, 1}, {0, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 0, 1}, {0, 0, 1}, {0, 1, 0}};
    mesh.triangles = {0, 0, 1, 1, 2, 0, 3, 4, 6, 4, 3, 6, 5, 1, 3, 7, 3,
                      1, 2, 2, 2, 5, 7, 0, 0, 1, 3, 6, 6, 4, 7, 5, 6};
    return mesh;
}

// NaN in a position (on its own and among equal coordinates), in a normal, and an edge used twice
// through a NaN vertex.
Mesh withNaN() {
    Mesh mesh;
    mesh.positions = {{0, 0, 0}, {1, 0, 0}, {kNaN, 1, 0}, {0, 1, 0}, {1, 1, kNaN}, {0, 0, 0}, {kNaN, 1, 0}};
    mesh.normals = {{0, 0, 1}, {0, 0, 1}, {0, 0, 1}, {kNaN, 0, 1}, {0, 0, 1}, {0, 1, 0}, {0, 0, 1}};
    mesh.triangles = {0, 1, 2, 1, 0, 2, 0, 1, 3, 3, 1, 4, 5, 1, 3, 6, 1, 0, 2, 2, 3, 4, 3, 1};
    return mesh;
}

// An open fan of triangles around a hub, every vertex alone at its place with one unit normal: the
// hub's edges far outnumber the slots a vertex gets on average. The hub comes first or last in the
// vertex order, so that its edges are entered in its own bucket or in those of the rim.
Mesh fan(int triangles, bool hubFirst) {
    Mesh mesh;
    const uint32_t rim = hubFirst ? 1u : 0u;
    const uint32_t hub = hubFirst ? 0u : uint32_t(triangles) + 1;
    if (hubFirst) {
        mesh.positions.push_back(P3{0, 0, 0});
    }
    for (int k = 0; k <= triangles; ++k) {
        const double angle = 3.0 * double(k) / double(triangles);
        mesh.positions.push_back(P3{float(std::cos(angle)), float(std::sin(angle)), 0});
    }
    if (!hubFirst) {
        mesh.positions.push_back(P3{0, 0, 0});
    }
    mesh.normals.assign(mesh.positions.size(), P3{0, 0, 1});
    for (uint32_t k = 0; k < uint32_t(triangles); ++k) {
        mesh.triangles.insert(mesh.triangles.end(), {hub, rim + k, rim + k + 1});
    }
    return mesh;
}

// A plane of quads cut into square tiles with vertices of their own and one normal each, tilted by
// 0, 10 or 20 degrees: tile borders crease where the tilts differ, and the crease records are fewer
// than half the triangles.
Mesh tiledPlane(int quads, int tile) {
    Mesh mesh;
    for (int ty = 0; ty < quads / tile; ++ty) {
        for (int tx = 0; tx < quads / tile; ++tx) {
            const float tilt = float((tx + 2 * ty) % 3) * 0.17453292f;
            const P3 normal{std::sin(tilt), 0.0f, std::cos(tilt)};
            const uint32_t first = uint32_t(mesh.positions.size());
            for (int y = 0; y <= tile; ++y) {
                for (int x = 0; x <= tile; ++x) {
                    mesh.positions.push_back(P3{float(tx * tile + x), float(ty * tile + y), 0.0f});
                    mesh.normals.push_back(normal);
                }
            }
            for (int y = 0; y < tile; ++y) {
                for (int x = 0; x < tile; ++x) {
                    const uint32_t a = first + uint32_t(y * (tile + 1) + x), b = a + 1;
                    const uint32_t c = a + uint32_t(tile + 1), d = c + 1;
                    mesh.triangles.insert(mesh.triangles.end(), {a, b, d, a, d, c});
                }
            }
        }
    }
    return mesh;
}

// Triangles over a small pool of vertices on a coarse lattice: many coincident positions with and
// without shared indices, repeated indices, signed zeros, some NaN coordinates; normals from a set
// of units, short, zero and NaN vectors. A fine lattice has 1000 steps per axis instead of 5, so that
// most positions are distinct. With unit normals only none creases with itself, and two of them
// differ by a hair: vertices at one place have equal, nearly equal or creasing normals.
Mesh randomSoup(unsigned seed, int triangleCount, int vertexCount, bool fine = false,
                bool unitNormals = false) {
    std::mt19937 random(seed);
    const P3 mixedChoices[] = {{0, 0, 1},    {0, 0, -1},      {1, 0, 0},
                               {0, 1, 0},    {0.6f, 0.8f, 0}, {0, 0, 0},
                               {0, 0.5f, 0}, {0, kNaN, 1},    {0.70710677f, 0, 0.70710677f}};
    const P3 unitChoices[] = {{0, 0, 1},       {0, 0.00001f, 1}, {0, 0, -1},
                              {0.6f, 0.8f, 0}, {1, 0, 0},        {0.70710677f, 0, 0.70710677f}};
    const P3* normalChoices = unitNormals ? unitChoices : mixedChoices;
    const size_t normalCount = unitNormals ? sizeof unitChoices / sizeof unitChoices[0]
                                           : sizeof mixedChoices / sizeof mixedChoices[0];
    Mesh mesh;
    for (int v = 0; v < vertexCount; ++v) {
        auto coordinate = [&random, fine]() {
            const int r = int(random() % 64);
            if (r == 0) return kNaN;
            if (r == 1) return -0.0f;
            return float(fine ? int(random() % 1000) : r % 5) * 0.5f;
        };
        mesh.positions.push_back(P3{coordinate(), coordinate(), coordinate()});
        mesh.normals.push_back(normalChoices[random() % normalCount]);
    }
    for (int t = 0; t < triangleCount; ++t) {
        const uint32_t first = uint32_t(random() % uint32_t(vertexCount));
        for (int k = 0; k < 3; ++k) {
            // Mostly near the first corner, so that edges repeat; now and then the same index twice.
            const uint32_t near = uint32_t((first + random() % 8) % uint32_t(vertexCount));
            mesh.triangles.push_back(k == 0 ? first : (random() % 16 == 0 ? mesh.triangles.back() : near));
        }
    }
    return mesh;
}

// The same triangles with three vertices of their own each, as the STL loader gives them: with so
// many vertices the buckets hold half-edge numbers instead of index pairs.
Mesh unwelded(const Mesh& mesh) {
    Mesh soup;
    for (uint32_t index : mesh.triangles) {
        soup.triangles.push_back(uint32_t(soup.positions.size()));
        soup.positions.push_back(mesh.positions[index]);
        soup.normals.push_back(mesh.normals[index]);
    }
    return soup;
}

// --- Tests --------------------------------------------------------------------------------------

TEST(CreaseEdgesDifferential, GeneratedMeshesAtSeveralAngles) {
    struct Case {
        const char* name;
        std::function<Mesh()> make;
    };
    const Case cases[] = {
        {"split cube", [] { return splitCube(); }},
        {"split cube turned", [] { return splitCube(0.3, 0.7); }},
        {"split cube turned far", [] { return splitCube(2.1, -1.2); }},
        {"shared cube, unit normals", [] { return sharedCube(1.0f); }},
        {"shared cube, short normals", [] { return sharedCube(0.99f); }},
        {"shared cube, zero normals", [] { return sharedCube(0.0f); }},
        {"duplicate positions", duplicatePositions},
        {"degenerate and zero-length edges", degenerate},
        {"NaN coordinates", withNaN},
        {"shared cube unwelded", [] { return unwelded(sharedCube(1.0f)); }},
        {"duplicate positions unwelded", [] { return unwelded(duplicatePositions()); }},
        {"degenerate unwelded", [] { return unwelded(degenerate()); }},
        {"fan, hub first", [] { return fan(61, true); }},
        {"fan, hub last", [] { return fan(61, false); }},
        {"fan of two", [] { return fan(2, true); }},
        {"no triangle",
         [] {
             return Mesh{{{0, 0, 0}}, {{0, 0, 1}}, {0, 0}};
         }},
    };
    const float angles[] = {0.0f, 1.0f, 5.0f, 45.0f, 89.9f, 90.0f, 90.1f, 135.0f, 180.0f, -30.0f};
    for (const Case& c : cases) {
        const Mesh mesh = c.make();
        for (float angle : angles) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(angle) + " degrees");
            expectSameAsReference(mesh, angle);
        }
    }
}

TEST(CreaseEdgesDifferential, RandomSoups) {
    const struct {
        unsigned seed;
        int triangles, vertices;
        bool fine, unweld, unitNormals;
    } soups[] = {{1, 10000, 3000, false, false, false},
                 {2, 10000, 600, false, false, false},
                 {3, 10000, 12000, false, false, false},
                 {4, 2500, 40, false, false, false},
                 {5, 10000, 30000, false, false, false},
                 {1, 10000, 3000, false, true, false},
                 {2, 10000, 600, false, true, false},
                 {6, 10000, 30000, true, false, false},
                 {6, 10000, 30000, true, true, false},
                 {7, 10000, 3000, false, false, true},
                 {8, 10000, 12000, false, false, true},
                 {9, 2500, 40, false, false, true},
                 {7, 10000, 3000, false, true, true},
                 {10, 10000, 30000, true, false, true},
                 // Enough vertices for the classes to be found on the process pool.
                 {11, 60000, 140000, false, false, false},
                 {12, 50000, 40000, true, true, true},
                 {13, 50000, 3000, false, true, false},
                 {14, 50000, 3000, false, true, true},
                 {15, 60000, 140000, false, false, true},
                 // Enough places for the buckets to be walked in ranges on the pool too.
                 {16, 60000, 140000, true, false, false},
                 {17, 60000, 140000, true, false, true},
                 // Enough triangles for the buckets to be filled on the pool.
                 {18, 140000, 3000, false, false, false},
                 {19, 140000, 200000, true, true, true}};
    for (const auto& soup : soups) {
        const Mesh welded = randomSoup(soup.seed, soup.triangles, soup.vertices, soup.fine, soup.unitNormals);
        const Mesh mesh = soup.unweld ? unwelded(welded) : welded;
        for (float angle : {5.0f, 60.0f}) {
            SCOPED_TRACE("seed " + std::to_string(soup.seed) + (soup.fine ? " fine" : "") +
                         (soup.unweld ? " unwelded" : "") + (soup.unitNormals ? " unit normals" : "") +
                         " at " + std::to_string(angle) + " degrees");
            expectSameAsReference(mesh, angle);
        }
    }
}

// Enough triangles and crease records for the pool's paths, records fewer than half the triangles.
TEST(CreaseEdgesDifferential, LargeTiledPlane) {
    const Mesh mesh = tiledPlane(288, 4);
    for (float angle : {5.0f, 15.0f}) {
        SCOPED_TRACE("at " + std::to_string(angle) + " degrees");
        expectSameAsReference(mesh, angle);
    }
}

// Line segments over a mesh: triangle edges in either direction, some twice, and pairs of any two
// vertices (zero-length ones too), in random order.
std::vector<uint32_t> randomLines(unsigned seed, const Mesh& mesh, size_t count) {
    std::mt19937 random(seed);
    std::vector<uint32_t> lines;
    const uint32_t vertexCount = uint32_t(mesh.positions.size());
    const size_t triangleCount = mesh.triangles.size() / 3;
    while (lines.size() < 2 * count) {
        const uint32_t kind = random() % 8;
        if (kind == 0 || triangleCount == 0) {
            lines.push_back(random() % vertexCount);
            lines.push_back(random() % 16 == 0 ? lines.back() : random() % vertexCount);
        } else if (kind == 1 && !lines.empty()) {
            const size_t s = random() % (lines.size() / 2);
            lines.push_back(lines[2 * s + 1]);
            lines.push_back(lines[2 * s]);
        } else {
            const size_t t = random() % triangleCount;
            const uint32_t k = random() % 3;
            lines.push_back(mesh.triangles[3 * t + k]);
            lines.push_back(mesh.triangles[3 * t + (k + 1) % 3]);
            if (kind == 2) std::swap(lines[lines.size() - 1], lines[lines.size() - 2]);
        }
    }
    return lines;
}

// The line segments merged into the records of the mesh: the same records, flags and re-oriented
// segments as the first implementation, with few segments (sorted through their coordinates) and
// with many (sorted through position ranks, on the pool from 32768 on; with every position at one
// vertex, looked up instead); then the records' line buffer, and the refusal of an out-of-range index.
TEST(CreaseEdgesDifferential, EdgeInfoFromLineBuffers) {
    const struct {
        unsigned seed;
        int triangles, vertices;
        bool fine, unweld, unitNormals;
        size_t segments;
        bool distinct;  // every vertex at a position of its own
    } cases[] = {{1, 3000, 900, false, false, false, 2000, false},
                 {2, 3000, 900, true, false, true, 200, false},
                 {3, 3000, 900, false, true, false, 5000, false},
                 {4, 20000, 30000, true, false, false, 20000, false},
                 {5, 60000, 40000, false, false, false, 60000, false},
                 {6, 60000, 40000, true, false, true, 90000, false},
                 {7, 30000, 20000, true, true, false, 70000, false},
                 {8, 50000, 3000, false, false, true, 40000, false},
                 {9, 60000, 140000, true, false, false, 20000, false},
                 {10, 60000, 50000, false, false, false, 70000, true},
                 {11, 40000, 20000, true, false, true, 50000, true}};
    int ranksTaken = 0;  // merges that took the record sort's ranks (those that sort through ranks)
    for (const auto& c : cases) {
        Mesh welded = randomSoup(c.seed, c.triangles, c.vertices, c.fine, c.unitNormals);
        if (c.distinct) {
            for (size_t v = 0; v < welded.positions.size(); ++v) welded.positions[v].x = float(v) * 0.25f;
        }
        const Mesh mesh = c.unweld ? unwelded(welded) : welded;
        SCOPED_TRACE("seed " + std::to_string(c.seed) + ", " + std::to_string(c.segments) + " segments");
        kx::kxPointer<kx::kxVertexBuffer> vb(ctrtest::makeVertices(mesh.positions, &mesh.normals));
        kx::kxPointer<kx::kxIndexBuffer> ib(ctrtest::makeIndices(mesh.triangles));
        const std::vector<uint32_t> lines = randomLines(c.seed, mesh, c.segments);
        const CountingCancel never;
        std::vector<CreaseEdgeInfo> records;
        ctr::PositionRanks kept;
        ASSERT_TRUE(ctr::ComputeCreaseEdgeInfo(records, vb, ib, 5.0f, never, &kept));
        EXPECT_TRUE(kept.buffer == nullptr || kept.buffer == vb.get());
        for (bool withRecords : {true, false}) {
            std::vector<CreaseEdgeInfo> expected = withRecords ? records : std::vector<CreaseEdgeInfo>();
            std::vector<CreaseEdgeInfo> actual = expected;
            kx::kxPointer<kx::kxIndexBuffer> expectedLines(ctrtest::makeIndices(lines));
            kx::kxPointer<kx::kxIndexBuffer> actualLines(ctrtest::makeIndices(lines));
            std::vector<unsigned char> expectedFlags, actualFlags;
            ASSERT_TRUE(
                ctrtest::reference::ComputeEdgeInfoFromIBuffer(expected, vb, expectedLines, expectedFlags));
            ASSERT_TRUE(ctr::ComputeEdgeInfoFromIBuffer(actual, vb, actualLines, actualFlags));
            EXPECT_EQ(describe(actual), describe(expected));
            EXPECT_EQ(actualFlags, expectedFlags);
            EXPECT_EQ(ctrtest::indicesOf(*actualLines), ctrtest::indicesOf(*expectedLines));
            // With the ranks the record sort left: the same merge, the ranks taken. Ranks of another
            // buffer of the same positions (here reversed, so that taking them would change the
            // merge) are left.
            for (const bool ofAnother : {false, true}) {
                ctr::PositionRanks given = kept;
                kx::kxPointer<kx::kxVertexBuffer> other(ctrtest::makeVertices(mesh.positions, &mesh.normals));
                if (ofAnother) {
                    std::reverse(given.ranks.begin(), given.ranks.end());
                    given.buffer = other.get();
                }
                std::vector<CreaseEdgeInfo> merged = withRecords ? records : std::vector<CreaseEdgeInfo>();
                kx::kxPointer<kx::kxIndexBuffer> mergedLines(ctrtest::makeIndices(lines));
                std::vector<unsigned char> mergedFlags;
                ASSERT_TRUE(ctr::ComputeEdgeInfoFromIBuffer(merged, vb, mergedLines, mergedFlags, &given));
                EXPECT_EQ(describe(merged), describe(expected))
                    << (ofAnother ? "another buffer's ranks" : "");
                EXPECT_EQ(mergedFlags, expectedFlags);
                EXPECT_EQ(ctrtest::indicesOf(*mergedLines), ctrtest::indicesOf(*expectedLines));
                if (kept.buffer == vb.get() && ofAnother) {
                    EXPECT_EQ(given.ranks.size(), kept.ranks.size());
                } else if (kept.buffer == vb.get()) {
                    ranksTaken += given.ranks.empty() ? 1 : 0;
                }
            }
            EXPECT_GT(std::count(actualFlags.begin(), actualFlags.end(), 1), 0);
            if (withRecords) {
                EXPECT_GT(std::count(actualFlags.begin(), actualFlags.end(), 3), 0);
            }
            // The line buffer and marks of the merged records: each record's indices and mark bit.
            kx::kxPointer<kx::kxIndexBuffer> made;
            std::vector<bool> marks;
            ASSERT_TRUE(ctr::MakeBuffersFromEdgeInfo(actual, made, &marks));
            ASSERT_EQ(size_t(made->GetIndexQuantity()), 2 * actual.size());
            ASSERT_EQ(marks.size(), actual.size());
            for (size_t k = 0; k < actual.size(); ++k) {
                ASSERT_EQ(made->GetData()[2 * k], actual[k].vertex0) << "record " << k;
                ASSERT_EQ(made->GetData()[2 * k + 1], actual[k].vertex1 & CreaseEdgeInfo::kIndexMask);
                ASSERT_EQ(marks[k], (actual[k].vertex1 & CreaseEdgeInfo::kPerpendicularMark) != 0);
            }
        }
        // An index out of range anywhere, the last one included, fails the merge untouched.
        for (const size_t at : {size_t(1), lines.size() / 2 + 1, lines.size() - 1}) {
            std::vector<uint32_t> bad = lines;
            bad[at] = uint32_t(mesh.positions.size());
            kx::kxPointer<kx::kxIndexBuffer> badLines(ctrtest::makeIndices(bad));
            std::vector<CreaseEdgeInfo> edges = records;
            std::vector<unsigned char> flags = {9};
            EXPECT_FALSE(ctr::ComputeEdgeInfoFromIBuffer(edges, vb, badLines, flags)) << "index " << at;
            EXPECT_EQ(describe(edges), describe(records));
            EXPECT_EQ(flags, std::vector<unsigned char>{9});
            EXPECT_EQ(ctrtest::indicesOf(*badLines), bad);
        }
    }
    EXPECT_GT(ranksTaken, 0);
}

// A cancellation in the triangle pass leaves an empty list in both; later on both stop with false
// and the records found so far, which here are a part of the complete list, in its order.
TEST(CreaseEdgesDifferential, CancellationAfterAnyPoll) {
    for (bool unitNormals : {false, true}) {
        SCOPED_TRACE(unitNormals ? "unit normals" : "mixed normals");
        const Mesh mesh = randomSoup(7, 3000, 900, false, unitNormals);
        const Outcome complete = compute(ctr::ComputeCreaseEdgeInfo, mesh, 5.0f);
        ASSERT_TRUE(complete.result);
        for (int at : {1, 2, 3, 4, 5, 10, 100, 1000, complete.polls - 1, complete.polls}) {
            SCOPED_TRACE("cancel at poll " + std::to_string(at));
            const Outcome expected = compute(ctrtest::reference::ComputeCreaseEdgeInfo, mesh, 5.0f, at);
            const Outcome actual = compute(ctr::ComputeCreaseEdgeInfo, mesh, 5.0f, at);
            EXPECT_FALSE(expected.result);
            EXPECT_FALSE(actual.result);
            EXPECT_EQ(actual.polls, expected.polls);
            if (at <= 3) {  // 3000 triangles: three polls in the triangle pass
                EXPECT_TRUE(actual.edges.empty());
                EXPECT_TRUE(expected.edges.empty());
            }
            if (at == complete.polls) {  // the final poll only: every record is there
                EXPECT_EQ(describe(actual.edges), describe(complete.edges));
            }
            size_t next = 0;
            for (const CreaseEdgeInfo& e : actual.edges) {
                while (next < complete.edges.size() && (complete.edges[next].vertex0 != e.vertex0 ||
                                                        complete.edges[next].vertex1 != e.vertex1)) {
                    ++next;
                }
                ASSERT_LT(next, complete.edges.size()) << "record not in the complete list, or out of order";
                ++next;
            }
        }
    }
}

}  // namespace
