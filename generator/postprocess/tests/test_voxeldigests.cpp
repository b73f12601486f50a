// The voxelizer's output pinned by SHA-256 digests over a table of meshes: the voxel boxes, the
// serialised voxel group and the connexity record of voxelizeGeometry, and the occupied cells of the
// octree traversal on meshes already in the grid frame, many of their corners on cell faces.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "MeshFixtures.h"
#include "VoxelTestSupport.h"
#include "generator/geometry/VoxelGroupHolder.h"
#include "generator/geometry/VoxelOctree.h"
#include "generator/geometry/Voxelizer.h"
#include "kxCommonAddOns/kxBVHTriangleContainer.h"
#include "kxCommonAddOns/kxLinearGenericBVHBuilder.h"
#include "kxOpenSSL/kxSha256.h"
#include "kxSystem/testsupport/LogCapture.h"

namespace {

using namespace tq::server;
using Vec3 = Wm4::Vector3<float>;
using Mesh = kx::kxPointer<kx::kxTriMesh>;

using voxeltest::uniform;

// 2 x u x v triangles of the torus of radii major and minor around the z axis.
std::vector<Vec3> torusPoints(int u, int v, float major, float minor) {
    // Point (i, j) gets index i * v + j, the numbering torusTriangles relies on. Neither ring
    // repeats its first point at the end, so there are exactly u * v points and the closing
    // triangles must wrap around.
    std::vector<Vec3> points;
    for (int i = 0; i < u; ++i) {
        const float a = 6.2831853f * float(i) / float(u);
        for (int j = 0; j < v; ++j) {
            const float b = 6.2831853f * float(j) / float(v);
            points.emplace_back((major + minor * std::cos(b)) * std::cos(a),
                                (major + minor * std::cos(b)) * std::sin(a), minor * std::sin(b));
        }
    }
    return points;
}

std::vector<uint32_t> torusTriangles(int u, int v) {
    std::vector<uint32_t> triangles;
    for (int i = 0; i < u; ++i) {
        for (int j = 0; j < v; ++j) {
            // The quad's corners, with the modulo closing both rings. For u = 12 and v = 8 the
            // last quad, i = 11 and j = 7, has a = 95, b = 7, c = 0 and d = 88.
            const uint32_t a = uint32_t(i * v + j), b = uint32_t(((i + 1) % u) * v + j),
                           c = uint32_t(((i + 1) % u) * v + (j + 1) % v), d = uint32_t(i * v + (j + 1) % v);
            // Both triangles share the diagonal from a to c and run around the quad in the same
            // direction, which keeps the winding consistent over the surface.
            triangles.insert(triangles.end(), {a, b, c, a, c, d});
        }
    }
    return triangles;
}

// The points turned by angle around the unit axis, then moved by offset.
std::vector<Vec3> transformed(std::vector<Vec3> points, Vec3 axis, float angle, const Vec3& offset) {
    // The rotation formula below holds only for a unit axis, and callers pass axes such as (0.3,
    // -0.5, 0.8) that are not. The axis is a by-value copy, so the caller's vector stays as it
    // was.
    axis.Normalize();
    const float c = std::cos(angle), s = std::sin(angle);
    for (Vec3& p : points) {
        p = p * c + axis.Cross(p) * s + axis * (axis.Dot(p) * (1.0f - c)) + offset;
    }
    return points;
}

Mesh torus(int u, int v, float major, float minor, Vec3 axis, float angle, const Vec3& offset) {
    return postprocesstest::makeMesh(transformed(torusPoints(u, v, major, minor), axis, angle, offset),
                                     torusTriangles(u, v));
}

// count triangles of independent corners in [lo, hi)^3, or on the lattice of spacing `lattice`
// there when lattice > 0; every seventh one with two equal corners, every eleventh a sliver.
Mesh soup(uint32_t seed, int count, float lo, float hi, float lattice) {
    std::mt19937 random(seed);
    std::vector<Vec3> points;
    std::vector<uint32_t> triangles;
    const auto coordinate = [&] {
        const float x = uniform(random, lo, hi);
        // Rounds down to a multiple of the spacing: with a spacing of 0.5, 3.7 becomes 3.5 and
        // -0.2 becomes -0.5. A corner can therefore fall below lo unless lo is itself a multiple.
        return lattice > 0.0f ? lattice * std::floor(x / lattice) : x;
    };
    for (int t = 0; t < count; ++t) {
        Vec3 p[3];
        for (Vec3& q : p) q = Vec3(coordinate(), coordinate(), coordinate());
        if (t % 7 == 0) p[2] = p[1];
        // Runs after the equal-corner step and overrides it where both apply, at t = 0 and t = 77.
        // The shift of 1e-4 can take the corner off the lattice. Near 4e4 neighbouring floats are
        // about 0.004 apart, so there the shift is rounded away and the sliver collapses to a
        // segment.
        if (t % 11 == 0) p[2] = p[0] + (p[1] - p[0]) * 0.5f + Vec3(1e-4f, 0.0f, 0.0f);
        for (const Vec3& q : p) {
            // The index is the size before the push, so these two statements must keep their
            // order. Triangles share no vertices, even where corners coincide.
            triangles.push_back(uint32_t(points.size()));
            points.push_back(q);
        }
    }
    return postprocesstest::makeMesh(points, triangles);
}

// The mesh with 16-bit indices.
Mesh narrowIndices(const kx::kxTriMesh& mesh) {
    const kx::kxIndexBuffer& wide = *mesh.getIBuffer();
    kx::kxPointer<kx::kxIndexBuffer> narrow(
        new kx::kxIndexBuffer(wide.GetIndexQuantity(), kx::kxIndexBuffer::IBT_16BIT));
    uint16_t* out = static_cast<uint16_t*>(narrow->GetRawData());
    // The cast keeps the low 16 bits, so the mesh must have no index above 65535. The torus passed
    // here has 12 * 8 = 96 points.
    for (int i = 0; i < wide.GetIndexQuantity(); ++i) out[i] = uint16_t(wide.GetData()[i]);
    return Mesh(new kx::kxTriMesh(const_cast<kx::kxVertexBuffer*>(mesh.getVBuffer()), narrow.get()));
}

using voxeltest::append;

std::string digestOf(const std::string& bytes) { return kxOpenSSL::sha256Hex(bytes.data(), bytes.size()); }

// Everything voxelizeGeometry and VoxelGroupHolder::addGeometry give for one mesh.
std::string voxelizationDigest(const kx::kxTriMesh& mesh, uint64_t budget, float step) {
    // The bytes of the direct call come first, then those of the holder. The order and content of
    // what is appended is part of each pinned digest, so adding, dropping or moving a field
    // changes them all.
    std::string bytes =
        voxeltest::voxelizationBytes([&](bool& overflow, std::vector<Wm4::Box3<float>>& voxels,
                                         zq::DynamicLowDef::ConnexityData* connexity) {
            voxelizeGeometry(mesh, budget, overflow, voxels, connexity, step);
        });

    VoxelGroupHolder holder;
    holder.create();
    holder.reset(budget);
    std::vector<uint8_t> group;
    zq::DynamicLowDef::ConnexityData holderConnexity;
    // addGeometry has to come before the other reads, since it fills the group and the connexity
    // record, and the overflow flag and voxel count are taken as they stand after it.
    append(bytes, holder.addGeometry(mesh, &group, &holderConnexity, step));
    append(bytes, holder.hasOverflowed());
    append(bytes, holder.getVoxelCount());
    bytes.append(group.begin(), group.end());
    std::vector<uint8_t> record;
    holderConnexity.toByteArray(record);
    bytes.append(record.begin(), record.end());
    return digestOf(bytes);
}

TEST(VoxelDigests, VoxelizationsOfMeshes) {
    kxtest::LogCapture log;  // the budget cases log the skipped fill ratio
    const Vec3 tilted(0.3f, -0.5f, 0.8f);
    const Mesh cubeShell = postprocesstest::makeBoxShell(Vec3(-0.5f, -0.5f, -0.5f), Vec3(0.5f, 0.5f, 0.5f));
    const Mesh halfTorus = torus(12, 8, 9.0f, 2.0f, Vec3::UNIT_Z, 0.0f, Vec3(0, 0, 0));
    struct Case {
        const char* name;
        Mesh mesh;
        uint64_t budget;
        float step;
        const char* digest;
    };
    // The budget is not hashed itself, so rows can share a digest. Budgets 300 and 4056 give one
    // result and 4057 and 6000 another, which pins the switch between 4056 and 4057. At an offset
    // of 1e7 floats are 1 apart, so that torus has its y coordinates rounded to whole units. In
    // the last row index 9 exceeds the four vertices, and its triangle stands between two valid
    // ones.
    const Case cases[] = {
        {"torus at the origin", torus(25, 20, 20.0f, 4.0f, Vec3::UNIT_Z, 0.0f, Vec3(0, 0, 0)), 20000000, 3.0f,
         "1364a1bc7907ea4b8e8f700c9542a668def16db215a2f6d9b77bcce7189046f3"},
        {"fine torus", torus(25, 20, 26.0f, 8.0f, Vec3::UNIT_Z, 0.0f, Vec3(240, 80, 0)), 20000000, 0.7f,
         "7e57ef7e9f0a792e8911da855cdd35c7cc8f5fb35d7a5e6eafc95f0fda0df753"},
        {"tilted torus", torus(25, 6, 29.0f, 6.0f, tilted, 0.7f, Vec3(-13, 7, 2)), 20000000, 3.0f,
         "0c848af90f7d5f58fd768a505ad7a30e9c226d5a4e27206272a423244bb1f3bf"},
        {"torus far from the origin", torus(25, 20, 23.0f, 5.0f, tilted, 2.1f, Vec3(1.5e5f, -2e5f, 3e4f)),
         20000000, 3.0f, "06b81aa3d353dea7dc076e7b330b46419b8a408a0ea7eba49f310e976c0aaff7"},
        {"torus very far from the origin",
         torus(25, 40, 38.0f, 8.0f, Vec3::UNIT_X, 0.4f, Vec3(3e6f, 1e7f, 0)), 20000000, 3.0f,
         "ca40a772d81a74d723620400adba9874211b56285166486418b53bc1a8d6fd6e"},
        {"small torus, coarse cells", halfTorus, 20000000, 4.5f,
         "7071600d3e6c849e62599b861340202467fc745092df44ba391d889ecab50fe2"},
        // As with 32-bit indices (the next case).
        {"small torus, 16-bit indices", narrowIndices(*halfTorus), 20000000, 0.5f,
         "3f17fe3b9ab6bf7774ade597c8c7f8127e0f97785c1c7f0641af634464d2af5c"},
        {"small torus, fine cells", halfTorus, 20000000, 0.5f,
         "3f17fe3b9ab6bf7774ade597c8c7f8127e0f97785c1c7f0641af634464d2af5c"},
        {"torus, budget of its grid", halfTorus, 6000, 0.5f,
         "c64bb1b8f8c0c16356c29cd830b0f8511ca161a00b0cd0762d1d8dc9058e112a"},
        {"torus, small budget", halfTorus, 300, 0.5f,
         "4fc935a6b7bc85effa2b6e7f00d687218e59a97530d311ccf0e15ad32ddd5740"},
        {"torus, budget of its voxels", halfTorus, 4056, 0.5f,
         "4fc935a6b7bc85effa2b6e7f00d687218e59a97530d311ccf0e15ad32ddd5740"},
        {"torus, budget one past its voxels", halfTorus, 4057, 0.5f,
         "c64bb1b8f8c0c16356c29cd830b0f8511ca161a00b0cd0762d1d8dc9058e112a"},
        {"random soup", soup(1, 400, 0.0f, 20.0f, 0.0f), 20000000, 1.5f,
         "3ad3629e4afa769ee761de7f3ea828fafe28ab40e8de1a59e13fb3b1dcbe7394"},
        {"random soup far away", soup(2, 400, 4e4f, 4.002e4f, 0.0f), 20000000, 0.9f,
         "49d54252a380ff08613ef3ef78a241bd1c480065eaca0b9d8926344a26c5c14b"},
        {"lattice soup", soup(3, 300, -4.0f, 4.0f, 0.5f), 20000000, 0.5f,
         "c8844de8f2dfd4a6152f67ff53997773292e0e831d2ea2a67b4b05605fed3112"},
        {"lattice soup, step of the lattice spacing", soup(4, 300, 0.0f, 6.0f, 0.25f), 20000000, 0.25f,
         "c958eeaccbb2a55e74846635004db38639a15680ca064e19ac37a5aa71cd1c6d"},
        {"lattice soup, tiny", soup(5, 200, 0.0f, 1e-3f, 1.0f / 4096.0f), 20000000, 1.0f / 8192.0f,
         "d22e9549b9f418b763570534325c79105ef182f6bc1fd068a28277c4ae99471c"},
        {"unit cube shell", cubeShell, 100000, 0.1f,
         "f6513a103c77f232e598649ae15a8b20d1a46a51e6dff912d3ed340c0030afcd"},
        {"unit cube shell, cells of a power of two", cubeShell, 100000, 0.125f,
         "896742263e5cf1538eacec8565598ab872a59df40d857016c09617903c0561d9"},
        {"L prism", postprocesstest::makeLPrism(), 100000, 0.25f,
         "df1d1824fc912e94f5f63f7ce692d92af78f48554a5ac95a08d6cf3d3d8a9dd3"},
        {"flat square",
         postprocesstest::makeMesh({Vec3(0, 0, 0), Vec3(1, 0, 0), Vec3(1, 1, 0), Vec3(0, 1, 0)},
                                   {0, 1, 2, 0, 2, 3}),
         100000, 0.25f, "6fa1d21e66e43336ac9f9997c1c96ce84ca6dc26f82c6fd83d5973510ed15194"},
        {"index past the vertices",
         postprocesstest::makeMesh({Vec3(0, 0, 0), Vec3(4, 0, 1), Vec3(0, 4, 2), Vec3(3, 3, 3)},
                                   {0, 1, 2, 1, 3, 9, 2, 3, 1}),
         100000, 0.5f, "bc2f60914c71f448c5694ce87436a9ac7509f012df30ac5877d73e77cd412baf"},
    };
    // A digest tells that something changed but not what. EXPECT lets the loop go on, so the set
    // of failing names shows whether a change hits one kind of mesh or all.
    for (const Case& c : cases) {
        EXPECT_EQ(voxelizationDigest(*c.mesh, c.budget, c.step), c.digest) << c.name;
    }
}

// The cells marked by the traversal of the root cube [0, side]^3 of the given depth, in Morton
// order, with the budget left.
std::string traversalDigest(const kx::kxTriMesh& mesh, uint32_t depth, float side, uint64_t budget) {
    kxGenericBVH bvh;
    // An ASSERT would not compile here, because it returns without a value and this function
    // returns a string. After a failed build the code therefore carries on.
    EXPECT_TRUE(kxLinearGenericBVHBuilder().build(kxBVHTriangleContainer(mesh), bvh, nullptr, 10));
    // Declared before the root and the context, so it is destroyed after them. The context gets
    // its pointer by assignment, which must happen before the traversal starts.
    VoxelOctreeArena arena;
    VoxelOctreeNode root;
    VoxelTraversalContext context(budget, bvh, mesh);
    context.arena = &arena;
    if (!bvh.isEmpty()) {
        voxelizeOctreeNode(root, 0, context, Vec3(0.0f, 0.0f, 0.0f), depth, side);
    }
    // Cells along one axis, so a cell's side is side / cells: depth 4 and side 48 give 16 cells of
    // side 3. The shift needs a depth below 32.
    const uint32_t cells = 1u << depth;
    const uint32_t grid[3] = {cells, cells, cells};
    // A step of 1 instead of the cell's side, to go with the half extents of 0.5 in the boxes
    // below.
    const float unit[3] = {1.0f, 1.0f, 1.0f};
    // Each occupied cell must have cost exactly one unit of budget, also when the budget runs out
    // partway.
    EXPECT_EQ(countOccupiedCells(root), budget - context.remainingBudget);
    // Sized to the occupied count before the emission, which is handed the vector together with a
    // running position starting at 0.
    std::vector<Wm4::Box3<float>> boxes(
        size_t(countOccupiedCells(root)),
        Wm4::Box3<float>(Vec3(0, 0, 0), Vec3::UNIT_X, Vec3::UNIT_Y, Vec3::UNIT_Z, 0.5f, 0.5f, 0.5f));
    uint64_t next = 0;
    emitOccupiedCells(root, 0, 0, 0, grid, unit, boxes, next, nullptr);
    std::string bytes;
    append(bytes, context.remainingBudget);
    append(bytes, next);
    // Only the centres are hashed; the axes and extents of the boxes do not enter the digest.
    for (const Wm4::Box3<float>& box : boxes) append(bytes, box.Center);
    return digestOf(bytes);
}

TEST(VoxelDigests, TraversalsOnCellFaces) {
    struct Case {
        const char* name;
        Mesh mesh;
        uint32_t depth;
        float side;
        uint64_t budget;
        const char* digest;
    };
    // The depth and side fix how corners meet the cells. The first row has cells of side 1 and
    // corners at half steps from -0.5 to 8, so some lie outside the root and others on its upper
    // face. In the far root row the cells have side 131072 / 2^15 = 4, and the corners start at
    // 65536, the middle of the root, on a lattice of half a cell.
    const Case cases[] = {
        {"half-cell lattice", soup(11, 30, -0.5f, 8.5f, 0.5f), 3, 8.0f, 100000,
         "13c7677aa1a096a906cba51ef7f8d2812cbc06b60f12544eb7510a7d426cccee"},
        {"cell lattice", soup(12, 80, 0.0f, 16.0f, 1.0f), 4, 16.0f, 100000,
         "7d98c5c9f991f4a79d21b12b834327a6ab9cd44e2f8643d452688d25a2ff9483"},
        {"cells of 3, lattice of 1.5", soup(13, 80, 0.0f, 48.0f, 1.5f), 4, 48.0f, 100000,
         "1a6e89c8bfc63684cb0190a30b7c28b7a21707562549561c11679be3905c3fb9"},
        {"cells of 3, random", soup(14, 80, 0.0f, 48.0f, 0.0f), 4, 48.0f, 100000,
         "64b85fc2f2a4c30b686c92aa6347c0e2aec1b7d6250f6be02d2367402043d2b5"},
        {"quarter-cell lattice, deep", soup(15, 200, 0.0f, 64.0f, 0.25f), 6, 64.0f, 1000000,
         "80199dfe421da6f1d181c80ee282713cfcea39b50d4a36929c1903520c4b8e61"},
        {"far root, lattice", soup(16, 200, 65536.0f, 65536.0f + 64.0f, 2.0f), 15, 131072.0f, 1000000,
         "4010db8c6e0571e5b331791ba34dcfa643f0e419813308b547b3a6a5640bbc16"},
        {"budget spent", soup(17, 80, 0.0f, 16.0f, 1.0f), 4, 16.0f, 50,
         "ac433f2fcad7ec7193db38307be29380c2f0f2f4528215584b9fd097f78212c3"},
        {"torus in the frame", torus(25, 20, 20.0f, 4.0f, Vec3::UNIT_Z, 0.0f, Vec3(48, 48, 12)), 5, 96.0f,
         100000, "eb24c39c0170273b465dbbde8c7faf08b8e7992c4155bc112864130797dcc387"},
    };
    for (const Case& c : cases) {
        // The checks inside traversalDigest report without a case name; only a digest mismatch
        // prints it.
        EXPECT_EQ(traversalDigest(*c.mesh, c.depth, c.side, c.budget), c.digest) << c.name;
    }
}

}  // namespace
