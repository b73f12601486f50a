// The voxelizer prepared on a pool against the same call on the calling thread: voxel boxes, overflow
// and connexity record byte for byte, on meshes large enough for the parallel hierarchy build and
// triangle list, many of their corners on cell faces; also from inside a run of the same pool.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "MeshFixtures.h"
#include "VoxelTestSupport.h"
#include "generator/geometry/VoxelOctree.h"
#include "generator/geometry/Voxelizer.h"
#include "kxCommonAddOns/kxBVHTriangleContainer.h"
#include "kxCommonAddOns/kxLinearGenericBVHBuilder.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/testsupport/LogCapture.h"

namespace {

using namespace tq::server;
using Vec3 = Wm4::Vector3<float>;
using Mesh = kx::kxPointer<kx::kxTriMesh>;

using voxeltest::uniform;

// count triangles in [lo, hi)^3, each of corners within 3 of its first one, snapped to the lattice
// of spacing `lattice` when lattice > 0; every fifth one with two equal corners, every ninth with
// three.
Mesh soup(uint32_t seed, int count, float lo, float hi, float lattice) {
    std::mt19937 random(seed);
    std::vector<Vec3> points;
    std::vector<uint32_t> triangles;
    const auto snapped = [lattice](float x) {
        return lattice > 0.0f ? lattice * std::floor(x / lattice) : x;
    };
    for (int t = 0; t < count; ++t) {
        Vec3 p[3];
        p[0] = Vec3(uniform(random, lo, hi), uniform(random, lo, hi), uniform(random, lo, hi));
        for (int k = 1; k < 3; ++k) {
            for (int a = 0; a < 3; ++a) p[k][a] = std::min(hi, p[0][a] + uniform(random, -3.0f, 3.0f));
        }
        for (Vec3& q : p) q = Vec3(snapped(q[0]), snapped(q[1]), snapped(q[2]));
        if (t % 5 == 0) p[2] = p[1];
        if (t % 9 == 0) p[1] = p[2] = p[0];
        for (const Vec3& q : p) {
            triangles.push_back(uint32_t(points.size()));
            points.push_back(q);
        }
    }
    return postprocesstest::makeMesh(points, triangles);
}

// A wavy grid of n x n quads of side `spacing`, the waves of height `height`: shared vertices, as a
// converted surface has them.
Mesh wavyGrid(int n, float spacing, float height) {
    std::vector<Vec3> points;
    std::vector<uint32_t> triangles;
    for (int j = 0; j <= n; ++j) {
        for (int i = 0; i <= n; ++i) {
            points.emplace_back(float(i) * spacing, float(j) * spacing,
                                height * std::sin(float(i) * 0.05f) * std::cos(float(j) * 0.05f));
        }
    }
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            const uint32_t a = uint32_t(j * (n + 1) + i), b = a + 1, c = a + uint32_t(n + 1), d = c + 1;
            triangles.insert(triangles.end(), {a, b, d, a, d, c});
        }
    }
    return postprocesstest::makeMesh(points, triangles);
}

// count tori of 2 x u x v triangles in one mesh, side by side along x.
Mesh tori(int count, int u, int v) {
    std::vector<Vec3> points;
    std::vector<uint32_t> triangles;
    for (int n = 0; n < count; ++n) {
        const uint32_t base = uint32_t(points.size());
        const float major = 10.0f + 3.0f * float(n), minor = 2.0f + float(n % 3);
        for (int i = 0; i < u; ++i) {
            const float a = 6.2831853f * float(i) / float(u);
            for (int j = 0; j < v; ++j) {
                const float b = 6.2831853f * float(j) / float(v);
                points.emplace_back(60.0f * float(n) + (major + minor * std::cos(b)) * std::cos(a),
                                    (major + minor * std::cos(b)) * std::sin(a), minor * std::sin(b));
            }
        }
        for (int i = 0; i < u; ++i) {
            for (int j = 0; j < v; ++j) {
                const uint32_t a = base + uint32_t(i * v + j), b = base + uint32_t(((i + 1) % u) * v + j),
                               c = base + uint32_t(((i + 1) % u) * v + (j + 1) % v),
                               d = base + uint32_t(i * v + (j + 1) % v);
                triangles.insert(triangles.end(), {a, b, c, a, c, d});
            }
        }
    }
    return postprocesstest::makeMesh(points, triangles);
}

// The soup with some corners not finite and some indices past the vertices.
Mesh damaged(uint32_t seed, int count) {
    Mesh mesh = soup(seed, count, 0.0f, 30.0f, 0.5f);
    kx::kxVertexBuffer& vertices = *const_cast<kx::kxVertexBuffer*>(mesh->getVBuffer());
    for (int v = 17; v < vertices.GetVertexQuantity(); v += 101) {
        vertices.Position3(v)[v % 3] =
            v % 2 == 0 ? std::numeric_limits<float>::quiet_NaN() : std::numeric_limits<float>::infinity();
    }
    uint32_t* indices = mesh->getIBuffer()->GetData();
    for (int k = 5; k < mesh->getIBuffer()->GetIndexQuantity(); k += 211) {
        indices[k] = uint32_t(vertices.GetVertexQuantity()) + uint32_t(k);
    }
    return mesh;
}

// Everything voxelizeGeometry gives, as bytes.
std::string voxelization(const kx::kxTriMesh& mesh, uint64_t budget, float step, kx::ConcurrentPool* pool) {
    return voxeltest::voxelizationBytes([&](bool& overflow, std::vector<Wm4::Box3<float>>& voxels,
                                            zq::DynamicLowDef::ConnexityData* connexity) {
        voxelizeGeometry(mesh, budget, overflow, voxels, connexity, step, pool);
    });
}

struct Case {
    const char* name;
    Mesh mesh;
    uint64_t budget;
    float step;
};

std::vector<Case> cases() {
    const Mesh grid = wavyGrid(150, 0.1f, 1.0f);
    return {
        {"random soup", soup(1, 40000, 0.0f, 40.0f, 0.0f), 20000000, 1.5f},
        {"lattice soup, corners on cell faces", soup(2, 40000, 0.0f, 32.0f, 1.0f), 20000000, 1.0f},
        {"half-cell lattice soup", soup(3, 36000, -4.0f, 12.0f, 0.25f), 20000000, 0.5f},
        {"soup far from the origin", soup(4, 34000, 6.5e4f, 6.5e4f + 64.0f, 2.0f), 20000000, 2.0f},
        {"wavy grid", grid, 20000000, 0.3f},
        {"wavy grid, one cell high", grid, 20000000, 3.0f},
        {"several tori in one mesh", tori(5, 60, 60), 20000000, 0.7f},
        {"damaged soup", damaged(5, 40000), 20000000, 0.5f},
        {"budget spent", soup(6, 40000, 0.0f, 32.0f, 1.0f), 5000, 1.0f},
    };
}

TEST(VoxelPool, PoolPreparationGivesTheOneThreadVoxels) {
    kxtest::LogCapture log;  // the budget case logs the skipped fill ratio
    kx::ConcurrentPool pool(4);
    for (const Case& c : cases()) {
        EXPECT_EQ(voxelization(*c.mesh, c.budget, c.step, &pool),
                  voxelization(*c.mesh, c.budget, c.step, nullptr))
            << c.name;
        // Below the size that takes the process pool.
        EXPECT_EQ(voxelizationPool(*c.mesh), nullptr) << c.name;
    }
}

TEST(VoxelPool, CallsFromInsideARunOfThePoolRunThere) {
    kx::ConcurrentPool pool(4);
    const std::vector<Case> table = cases();
    std::vector<std::string> alone;
    for (const Case& c : table) alone.push_back(voxelization(*c.mesh, c.budget, c.step, nullptr));
    std::vector<size_t> items;
    for (size_t k = 0; k < table.size(); ++k) items.push_back(k);
    std::vector<std::string> inside;
    kxtest::LogCapture log;
    EXPECT_TRUE(kx::concurrent::Map(
        items, inside,
        [&pool, &table](size_t k) {
            return voxelization(*table[k].mesh, table[k].budget, table[k].step, &pool);
        },
        1, &pool, nullptr));
    ASSERT_EQ(inside.size(), alone.size());
    for (size_t k = 0; k < table.size(); ++k) EXPECT_EQ(inside[k], alone[k]) << table[k].name;
}

// The occupied cells (Morton order) and budget left of the traversal of the root cube [0, side]^3 of
// the given depth, the hierarchy and the triangle list prepared on pool (null: on this thread).
std::vector<Vec3> traversalCells(const kx::kxTriMesh& mesh, uint32_t depth, float side, uint64_t budget,
                                 kx::ConcurrentPool* pool) {
    kxGenericBVH bvh;
    kxLinearGenericBVHBuilder builder;
    builder.setPool(pool);
    EXPECT_TRUE(builder.build(kxBVHTriangleContainer(mesh), bvh, nullptr, 10));
    VoxelOctreeArena arena;
    VoxelOctreeNode root;
    VoxelTraversalContext context(budget, bvh, mesh, pool);
    context.arena = &arena;
    voxelizeOctreeNode(root, 0, context, Vec3(0.0f, 0.0f, 0.0f), depth, side);
    const uint32_t cells = 1u << depth;
    const uint32_t grid[3] = {cells, cells, cells};
    const float unit[3] = {1.0f, 1.0f, 1.0f};
    std::vector<Wm4::Box3<float>> boxes(
        size_t(budget - context.remainingBudget),
        Wm4::Box3<float>(Vec3(0, 0, 0), Vec3::UNIT_X, Vec3::UNIT_Y, Vec3::UNIT_Z, 0.5f, 0.5f, 0.5f));
    uint64_t next = 0;
    emitOccupiedCells(root, 0, 0, 0, grid, unit, boxes, next, nullptr);
    std::vector<Vec3> centres{Vec3(float(context.remainingBudget), float(next), 0.0f)};
    for (const Wm4::Box3<float>& box : boxes) centres.push_back(box.Center);
    return centres;
}

// In the grid frame, where corners on the lattice lie on cell faces and the hierarchy's boxes on the
// cubes' middle planes.
TEST(VoxelPool, TraversalOnCellFacesWithAPoolPreparedHierarchy) {
    kx::ConcurrentPool pool(4);
    struct TraversalCase {
        const char* name;
        Mesh mesh;
        uint32_t depth;
        float side;
        uint64_t budget;
    };
    const TraversalCase table[] = {
        {"cell lattice", soup(21, 40000, 0.0f, 64.0f, 1.0f), 6, 64.0f, 1000000},
        {"half-cell lattice", soup(22, 40000, 0.0f, 32.0f, 0.5f), 5, 32.0f, 1000000},
        {"cells of 2, lattice of 1", soup(23, 40000, 0.0f, 128.0f, 1.0f), 6, 128.0f, 1000000},
        {"budget spent", soup(24, 40000, 0.0f, 64.0f, 1.0f), 6, 64.0f, 3000},
    };
    for (const TraversalCase& c : table) {
        const std::vector<Vec3> alone = traversalCells(*c.mesh, c.depth, c.side, c.budget, nullptr);
        EXPECT_GT(alone.size(), 1000u) << c.name;
        EXPECT_EQ(traversalCells(*c.mesh, c.depth, c.side, c.budget, &pool), alone) << c.name;
    }
}

TEST(VoxelPool, TriangleListFilledOnAPoolIsTheOneThreadList) {
    kx::ConcurrentPool pool(4);
    for (const Mesh& mesh : {damaged(7, 50000), soup(8, 20000, 0.0f, 8.0f, 0.5f)}) {
        kxGenericBVH bvh;
        ASSERT_TRUE(kxLinearGenericBVHBuilder().build(kxBVHTriangleContainer(*mesh), bvh, nullptr, 10));
        const VoxelTraversalContext alone(100, bvh, *mesh);
        const VoxelTraversalContext spread(100, bvh, *mesh, &pool);
        const size_t count = bvh.getPrimitiveIndices().size();
        ASSERT_EQ(spread.usable, alone.usable);
        size_t unusable = 0;
        for (size_t position = 0; position < count; ++position) {
            unusable += alone.usable[position] == 0 ? 1 : 0;
            EXPECT_EQ(
                std::memcmp(&spread.triangles[position], &alone.triangles[position], sizeof(VoxelTriangle)),
                0)
                << position;
        }
        EXPECT_LT(unusable, count);
    }
}

}  // namespace
