/*
 * Checks the bounds of mesh lists, the conversions between boxes and meshes, and the storage of
 * box lists as binary files and as a mesh file. The bounds tests work purely in memory on small
 * shells whose results can be computed by hand. The file tests share a fixture with a temporary
 * folder, write a list through the code under test and read it back, or hand the reader bytes that
 * were cut or given a false count. A stored golden file pins the binary layout in both directions.
 * The mesh test needs the mesh drivers initialized before it saves or loads.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MeshFixtures.h"
#include "generator/geometry/MeshBounds.h"
#include "generator/postprocess/BoxList.h"
#include "kxMeshDrivers/kxMeshDrivers.h"
#include "kxMeshDrivers/kxMeshManager.h"
#include "kxSceneGraph/kxNode.h"
#include "kxSystem/testsupport/TempFolder.h"

namespace {

using namespace tq::server;
using Vec3 = Wm4::Vector3<float>;
using Box = Wm4::Box3<float>;

// Gives each test its own temporary folder and raw byte access to the files in it. Binary mode
// keeps line-end translation from changing the bytes. A file that cannot be opened reads as an
// empty string.
class BoxListFiles : public ::testing::Test {
protected:
    std::string path(const std::string& name) const { return mFolder + "/" + name; }
    std::string read(const std::string& name) const {
        std::ifstream file(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }
    void write(const std::string& name, const std::string& bytes) const {
        // The temporary stream is closed at the end of the statement, so the bytes are in the file
        // before the next call opens it.
        std::ofstream(path(name), std::ios::binary) << bytes;
    }

    kxtest::TempFolder mTmp{"postprocess-boxlist"};
    // Initialized from mTmp, so it has to stay declared after it.
    std::string mFolder = mTmp.path();
};

// Turned 45 degrees about z, with c = sqrt(0.5) keeping the axes at unit length. The three extents
// differ, so a mix-up of axes would show. In z it reaches from 3 - 1.5 = 1.5 to 3 + 1.5 = 4.5.
Box tiltedBox() {
    const float c = std::sqrt(0.5f);
    return Box(Vec3(1, 2, 3), Vec3(c, c, 0), Vec3(-c, c, 0), Vec3(0, 0, 1), 0.5f, 1.0f, 1.5f);
}

TEST(MeshBounds, BoundsOfMeshListsPlainAndTransformed) {
    Vec3 localMin, localMax;
    Vec3 accMin(-1, -1, -1), accMax(1, 1, 1);
    // An empty list gives the inverted range FLT_MAX to -FLT_MAX as local bounds and leaves the
    // accumulated bounds alone.
    computeMeshesAABB({}, localMin, localMax, accMin, accMax);
    EXPECT_EQ(localMin, Vec3(FLT_MAX, FLT_MAX, FLT_MAX));
    EXPECT_EQ(localMax, Vec3(-FLT_MAX, -FLT_MAX, -FLT_MAX));
    EXPECT_EQ(accMin, Vec3(-1, -1, -1));
    EXPECT_EQ(accMax, Vec3(1, 1, 1));

    kx::kxPointer<kx::kxTriMesh> a = postprocesstest::makeBoxShell(Vec3(0, 0, 0), Vec3(2, 3, 4));
    kx::kxPointer<kx::kxTriMesh> b = postprocesstest::makeBoxShell(Vec3(-5, 1, 1), Vec3(-4, 2, 2));
    // The null entry is skipped. Local bounds start afresh on each call, while the accumulated
    // ones grow from their earlier value: minimum x goes from -1 to -5, but minimum y stays -1
    // because the meshes begin at 0.
    computeMeshesAABB({a.get(), nullptr, b.get()}, localMin, localMax, accMin, accMax);
    EXPECT_EQ(localMin, Vec3(-5, 0, 0));
    EXPECT_EQ(localMax, Vec3(2, 3, 4));
    EXPECT_EQ(accMin, Vec3(-5, -1, -1));
    EXPECT_EQ(accMax, Vec3(2, 3, 4));

    kx::kxGenericTransformation<float> shift;
    shift.SetTranslate(Vec3(10, 0, 0));
    shift.SetScale(Vec3(2, 1, 1));
    accMin = Vec3(FLT_MAX, FLT_MAX, FLT_MAX);
    accMax = -accMin;
    // The scale applies before the translation: x from 0 to 2 becomes 0 * 2 + 10 = 10 to 2 * 2 +
    // 10 = 14.
    computeTransformedMeshesAABB({a.get()}, shift, localMin, localMax, accMin, accMax);
    EXPECT_EQ(localMin, Vec3(10, 0, 0));
    EXPECT_EQ(localMax, Vec3(14, 3, 4));
}

TEST(MeshBounds, BoxMeasuresAndConversions) {
    const Box box = boxFromAABB(Vec3(0, 0, 0), Vec3(2, 4, 6));
    EXPECT_EQ(box.Center, Vec3(1, 2, 3));
    EXPECT_EQ(box.Axis[0], Vec3::UNIT_X);
    EXPECT_EQ(box.Axis[1], Vec3::UNIT_Y);
    EXPECT_EQ(box.Axis[2], Vec3::UNIT_Z);
    EXPECT_EQ(Vec3(box.Extent[0], box.Extent[1], box.Extent[2]), Vec3(1, 2, 3));
    float halfSurface = 0, volume = 0;
    computeBoxHalfSurfaceAndVolume(box, halfSurface, volume);
    // Extents are half lengths, so the sides are 2, 4 and 6: half the surface is 2 * 4 + 4 * 6 + 2
    // * 6 = 44 and the volume 2 * 4 * 6 = 48.
    EXPECT_EQ(halfSurface, 44.0f);
    EXPECT_EQ(volume, 48.0f);

    // The box mesh, once placed, spans the box's corners.
    kx::kxPointer<kx::kxTriMesh> mesh(makeBoxMesh(tiltedBox()));
    ASSERT_TRUE(mesh);
    EXPECT_EQ(mesh->GetTriangleQuantity(), 12);
    // Brings the world transformation up to date before it is applied to the mesh's local vertices
    // below.
    mesh->UpdateWorldData();
    Vec3 corners[8];
    tiltedBox().ComputeVertices(corners);
    const kx::kxVertexBuffer& vertices = *mesh->getVBuffer();
    // Each corner may match any vertex, so the test does not depend on vertex order; the tolerance
    // absorbs the rounding of the rotation.
    for (const Vec3& corner : corners) {
        bool found = false;
        for (int v = 0; v < vertices.GetVertexQuantity() && !found; ++v) {
            const Vec3 placed = mesh->getWorldTransformation().ApplyForward(vertices.Position3(v), true);
            found = (placed - corner).Length() < 1e-5f;
        }
        EXPECT_TRUE(found) << corner[0] << " " << corner[1] << " " << corner[2];
    }
}

TEST_F(BoxListFiles, SavedListsReadBackBitForBit) {
    const std::vector<Box> boxes = {tiltedBox(), boxFromAABB(Vec3(-1, -2, -3), Vec3(0, 0, 0))};
    ASSERT_TRUE(saveBoxListUtf8(path("two.bin"), boxes));
    const std::string bytes = read("two.bin");
    // A 4-byte count and two boxes of 60 bytes, each 15 floats: 3 for the center, 9 for the axes,
    // 3 for the extents.
    ASSERT_EQ(bytes.size(), 124u);
    // The count is stored low byte first. The explicit length is needed because the literal
    // contains zero bytes.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x02\x00\x00\x00", 4));
    EXPECT_EQ(std::memcmp(bytes.data() + 4, &boxes[0], 60), 0);
    std::vector<Box> loaded;
    ASSERT_TRUE(loadBoxListUtf8(path("two.bin"), loaded));
    ASSERT_EQ(loaded.size(), 2u);
    EXPECT_EQ(std::memcmp(loaded.data(), boxes.data(), 120), 0);

    ASSERT_TRUE(saveBoxListUtf8(path("empty.bin"), {}));
    EXPECT_EQ(read("empty.bin"), std::string(4, '\0'));
    // The list still holds the two boxes loaded above, so this also shows that reading an empty
    // file clears it.
    ASSERT_TRUE(loadBoxListUtf8(path("empty.bin"), loaded));
    EXPECT_TRUE(loaded.empty());

    EXPECT_FALSE(saveBoxListUtf8(path("no/such/folder.bin"), boxes));
    loaded = boxes;
    EXPECT_FALSE(loadBoxListUtf8(path("missing.bin"), loaded));
    EXPECT_EQ(loaded.size(), 2u) << "unchanged";
}

TEST_F(BoxListFiles, GoldenFileReadsAndIsWhatTheWriterGives) {
    const std::string goldenPath = std::string(KX_POSTPROCESS_GOLDEN) + "/two_boxes.bin";
    std::ifstream file(goldenPath, std::ios::binary);
    const std::string golden(std::istreambuf_iterator<char>(file), {});
    ASSERT_EQ(golden.size(), 124u);
    // The components are exactly representable as floats, so exact comparison is valid. The boxes
    // are turned by quarter turns about different axes.
    const std::vector<Box> expected = {
        Box(Vec3(1, 2, 3), Vec3(0, 1, 0), Vec3(-1, 0, 0), Vec3(0, 0, 1), 0.5f, 1.0f, 1.5f),
        Box(Vec3(-4.5f, 0.25f, 8), Vec3(0, 0, -1), Vec3(0, 1, 0), Vec3(1, 0, 0), 2.0f, 0.125f, 3.5f)};
    ASSERT_TRUE(saveBoxListUtf8(path("two.bin"), expected));
    EXPECT_EQ(read("two.bin"), golden);

    std::vector<Box> loaded;
    ASSERT_TRUE(loadBoxListUtf8(goldenPath, loaded));
    ASSERT_EQ(loaded.size(), expected.size());
    for (size_t b = 0; b < loaded.size(); ++b) {
        EXPECT_EQ(loaded[b].Center, expected[b].Center) << "box " << b;
        for (int a = 0; a < 3; ++a) {
            EXPECT_EQ(loaded[b].Axis[a], expected[b].Axis[a]) << "box " << b << " axis " << a;
            EXPECT_EQ(loaded[b].Extent[a], expected[b].Extent[a]) << "box " << b << " extent " << a;
        }
    }
}

TEST_F(BoxListFiles, CountsBeyondTheFileAndTruncationsAreRefused) {
    const std::vector<Box> boxes = {tiltedBox(), tiltedBox()};
    ASSERT_TRUE(saveBoxListUtf8(path("two.bin"), boxes));
    const std::string bytes = read("two.bin");
    // Count 3 and one box: only the box the file holds.
    write("short.bin", std::string("\x03\x00\x00\x00", 4) + bytes.substr(4, 60));
    std::vector<Box> loaded;
    // A false result does not mean an empty list: the complete boxes read before the data ran out
    // are kept.
    EXPECT_FALSE(loadBoxListUtf8(path("short.bin"), loaded));
    EXPECT_EQ(loaded.size(), 1u);
    // A count of four billion boxes allocates nothing.
    write("huge.bin", std::string("\xFF\xFF\xFF\xFF", 4));
    EXPECT_FALSE(loadBoxListUtf8(path("huge.bin"), loaded));
    EXPECT_TRUE(loaded.empty());
    // Tries each cut of the file short of its full length. Below 4 bytes there is no count and so
    // no box; 63 bytes give (63 - 4) / 60 = 0 boxes, 64 to 123 give 1.
    for (size_t length = 0; length < bytes.size(); ++length) {
        std::istringstream stream(bytes.substr(0, length));
        EXPECT_FALSE(readBoxList(stream, length, loaded)) << "length " << length;
        EXPECT_EQ(loaded.size(), length < 4 ? 0u : (length - 4) / 60) << "length " << length;
    }
}

TEST_F(BoxListFiles, ListAsOneGreenMesh) {
    kx::initializeKxMeshDrivers();
    const std::vector<Box> boxes = {tiltedBox(), boxFromAABB(Vec3(5, 5, 5), Vec3(6, 7, 8))};
    ASSERT_TRUE(saveBoxListAsMeshUtf8(path("boxes.obj"), boxes));
    EXPECT_NE(read("boxes.mtl").find("Kd 0 1 0"), std::string::npos) << read("boxes.mtl");
    kx::kxCoreMeshDriver* driver = kx::kxMeshManager::chooseLoadDriver("obj", kx::LoadMeshOptions());
    ASSERT_NE(driver, nullptr);
    std::vector<kx::kxPointer<kx::kxObject>> objects;
    ASSERT_TRUE(driver->loadMeshes(objects, path("boxes.obj"), nullptr, kx::LoadMeshOptions()));
    int triangles = 0;
    Vec3 low(FLT_MAX, FLT_MAX, FLT_MAX), high = -low;
    std::vector<kx::kxSpatial*> visible;
    ASSERT_EQ(objects.size(), 1u);
    // Collects the meshes below the loaded object, so the checks do not depend on how the loader
    // nests or divides them.
    static_cast<kx::kxSpatial*>(objects[0].get())->GetVisibleSet(visible);
    for (kx::kxSpatial* spatial : visible) {
        auto* mesh = static_cast<kx::kxTriMesh*>(spatial);
        triangles += mesh->GetTriangleQuantity();
        for (int v = 0; v < mesh->getVBuffer()->GetVertexQuantity(); ++v) {
            for (int a = 0; a < 3; ++a) {
                low[a] = std::min(low[a], mesh->getVBuffer()->Position3(v)[a]);
                high[a] = std::max(high[a], mesh->getVBuffer()->Position3(v)[a]);
            }
        }
    }
    // Two boxes of 12 triangles. The bounds involve both boxes: the highest x and z, 6 and 8, come
    // from the second, the lowest z, 3 - 1.5, from the tilted one.
    EXPECT_EQ(triangles, 24);
    EXPECT_NEAR(high[0], 6.0f, 1e-5f);
    EXPECT_NEAR(high[2], 8.0f, 1e-5f);
    EXPECT_NEAR(low[2], 1.5f, 1e-5f);

    // An empty list and a file extension without a driver are both refused.
    EXPECT_FALSE(saveBoxListAsMeshUtf8(path("none.obj"), {}));
    EXPECT_FALSE(saveBoxListAsMeshUtf8(path("boxes.unknown"), boxes));
    kx::terminateKxMeshDrivers();
}

}  // namespace
