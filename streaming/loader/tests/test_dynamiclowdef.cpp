// Dynamic low-definition boxes: budget, hidden instances, groups, placements, the vertex bytes, and
// the content's own copy of the tables it reads.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "base/kxCancelInterface.h"
#include "kxSceneGraph/kxIndexBuffer.h"
#include "kxSceneGraph/kxVertexBuffer.h"
#include "streaming/loader/zqDynamicLowDefUpdate.h"

namespace {

using zq::DynamicLowDef::ClientConnexityData;
using zqLoader::RequestContentDynamicGeometryUpdating;
using Vector = Wm4::Vector3<float>;

struct NoCancel : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return false; }
};
// Reports cancellation from the first query on, so a build can be checked for leaving no geometry
// behind.
struct AlwaysCancel : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return true; }
};

// A box at centre with half extents (1, 2, 3) along axes rotated by 90 degrees about z.
ClientConnexityData record(int32_t sourceModel, int32_t material, bool occluder, Vector centre) {
    zq::DynamicLowDef::Box box;
    box.center = centre;
    // Axis 0 points along y and axis 1 along -x, so the extents (1, 2, 3) reach 2 along world x, 1
    // along y and 3 along z. Code that ignored the axes would swap x and y.
    box.axes[0] = Vector(0, 1, 0);
    box.axes[1] = Vector(-1, 0, 0);
    box.axes[2] = Vector(0, 0, 1);
    box.extents[0] = 1;
    box.extents[1] = 2;
    box.extents[2] = 3;
    return ClientConnexityData(box, sourceModel, material, occluder);
}

// Tables of a small build: source model s has the instances listed, geometry ids 1 .. n placed by
// identity unless changed.
struct Tables {
    std::vector<std::vector<uint32_t>> instances;   // by source model
    std::vector<std::array<float, 12>> placements;  // by geometry id
    std::vector<uint8_t> states;                    // by geometry id

    // One entry more than the geometry count, because ids start at 1 and index the tables
    // directly. A placement is the translation followed by the three matrix rows; the state 16
    // lets an instance be shown, in contrast to 2.
    explicit Tables(uint32_t geometryCount)
        : placements(geometryCount + 1, {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}),
          states(geometryCount + 1, 16) {}

    std::unique_ptr<RequestContentDynamicGeometryUpdating> content(
        const std::vector<ClientConnexityData>& records, uint64_t budget, uint32_t format) {
        // Both lookups answer null for an id outside their table, which is how the content learns
        // to skip it. They capture this object, so they may only be called while it lives.
        auto instancesOf = [this](int32_t s) -> const std::vector<uint32_t>* {
            return s >= 0 && size_t(s) < instances.size() ? &instances[size_t(s)] : nullptr;
        };
        auto placementOf = [this](uint32_t g) -> const float* {
            return g < placements.size() ? placements[g].data() : nullptr;
        };
        return std::make_unique<RequestContentDynamicGeometryUpdating>(
            instancesOf, placementOf, records, states.data(), states.size(), budget, format);
    }
};

// A box has 6 faces of 2 triangles, 36 indices. A null geometry stands for a group without boxes
// and counts as 0.
uint64_t boxCount(const kx::kxGeometry* geometry) {
    return geometry == nullptr ? 0 : uint64_t(geometry->getIBuffer()->GetIndexQuantity()) / 36;
}

// Copies the bytes because vertex attributes are found at byte offsets and can't be read through a
// cast pointer without breaking the aliasing rules.
float readFloat(const unsigned char* bytes) {
    float value;
    std::memcpy(&value, bytes, 4);
    return value;
}

Vector readVector(const unsigned char* bytes) {
    return Vector(readFloat(bytes), readFloat(bytes + 4), readFloat(bytes + 8));
}

TEST(DynamicLowDef, FacesAreOutwardQuadsOfTheBox) {
    const ClientConnexityData r = record(1, 0, true, Vector(5, 6, 7));
    Vector corners[8], normals[6];
    zqLoader::computeBoxVertices(r, corners);
    zqLoader::computeBoxNormals(r, normals);
    const float extents[3] = {1, 2, 3};
    for (int f = 0; f < 6; ++f) {
        SCOPED_TRACE(f);
        const Vector& n = normals[f];
        EXPECT_NEAR(n.Length(), 1.0f, 1e-6f);
        // The face plane sits at the extent of the normal's axis, outside the centre.
        int axis = -1;
        // The box axes have unit length, so a dot product of 1 or -1 with the normal means
        // parallel. Two opposite faces find the same axis.
        for (int a = 0; a < 3; ++a) {
            if (std::fabs(std::fabs(n.Dot(r.box.axes[a])) - 1.0f) < 1e-6f) axis = a;
        }
        // -1 means that the normal fits none of the axes. The test has to stop then, since the
        // value is about to index extents.
        ASSERT_GE(axis, 0);
        for (int c = 0; c < 4; ++c) {
            const Vector p = corners[zqLoader::kBoxFaceCorners[f][c]];
            // The signed distance must be positive: an inward normal would give -extent and fail.
            EXPECT_NEAR(n.Dot(p - r.box.center), extents[axis], 1e-5f);
        }
        // Both triangles (0, 1, 2) and (2, 3, 0) wind counter-clockwise seen from outside.
        const Vector* q[4];
        for (int c = 0; c < 4; ++c) q[c] = &corners[zqLoader::kBoxFaceCorners[f][c]];
        // The cross product of two successive edges points towards the viewer who sees them
        // counter-clockwise, so it must agree with the outward normal.
        EXPECT_GT(((*q[1] - *q[0]).Cross(*q[2] - *q[1])).Dot(n), 0.0f);
        EXPECT_GT(((*q[3] - *q[2]).Cross(*q[0] - *q[3])).Dot(n), 0.0f);
    }
    // The 8 corners are distinct and each lies on three faces.
    for (int i = 0; i < 8; ++i) {
        int faces = 0;
        for (int f = 0; f < 6; ++f) {
            // Six faces with four corners each make 24 references, shared evenly by 8 corners.
            for (int c = 0; c < 4; ++c) faces += zqLoader::kBoxFaceCorners[f][c] == i;
        }
        EXPECT_EQ(faces, 3) << i;
    }
}

TEST(DynamicLowDef, BudgetHiddenInstancesAndGroups) {
    struct Case {
        const char* name;
        // Counted in triangles, 12 for a box. Boxes are added while the total is still below the
        // budget, so the last one may exceed it: with budget 5 the total goes from 0 to 12 and
        // stops there. With 24, two instances of record 1 use it up and record 2 gets nothing.
        uint64_t budget;
        // Hidden instances take nothing from the budget. Hiding 2 and 5 leaves two boxes of record
        // 1 and one of record 2, 36 triangles.
        std::vector<uint32_t> hidden;  // geometry ids with loader state 2
        bool secondRecordOccluder;
        // Records are served in order from one common budget: with 48, record 1 takes 36 and
        // leaves room for one box of record 2.
        uint64_t occluderBoxes, nonOccluderBoxes, total;
    };
    // Record 1 (occluder) has instances 1, 2, 3; record 2 has instances 4, 5.
    const Case cases[] = {
        {"budget 24, five shown", 24, {}, false, 2, 0, 24},
        {"budget 5 still one box", 5, {}, false, 1, 0, 12},
        {"budget 0 builds nothing", 0, {}, false, 0, 0, 0},
        {"large budget, both groups", 1000, {}, false, 3, 2, 60},
        {"hidden instances count nothing", 1000, {2, 5}, false, 2, 1, 36},
        {"only occluders", 1000, {}, true, 5, 0, 60},
        {"budget reached inside the second record", 48, {}, false, 3, 1, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tables tables(5);
        tables.instances = {{}, {1, 2, 3}, {4, 5}};
        // Set before the content is made, because it copies the states on construction.
        for (uint32_t id : c.hidden) tables.states[id] = 2;
        const std::vector<ClientConnexityData> records = {
            record(1, 7, true, Vector(0, 0, 0)), record(2, 8, c.secondRecordOccluder, Vector(9, 0, 0))};
        auto content = tables.content(records, c.budget, 0);
        content->buildDynamicLowDefBoxes(NoCancel());
        EXPECT_EQ(boxCount(content->getOccluderGeometry()), c.occluderBoxes);
        EXPECT_EQ(boxCount(content->getNonOccluderGeometry()), c.nonOccluderBoxes);
        EXPECT_EQ(content->getTriangleTotal(), c.total);
        EXPECT_EQ(content->getOccluderTriangles(), 12 * c.occluderBoxes);
        EXPECT_EQ(content->getNonOccluderTriangles(), 12 * c.nonOccluderBoxes);
        uint64_t stats[4];
        content->getStats(stats);
        EXPECT_EQ(stats[2], c.total);
        // The number of records, the same in all cases whatever the budget or the hidden instances
        // leave of them.
        EXPECT_EQ(stats[3], 2u);
        // A group without boxes has no geometry at all rather than an empty one, so users must
        // test for null before asking for its buffers.
        if (c.occluderBoxes == 0) {
            EXPECT_EQ(content->getOccluderGeometry(), nullptr);
        }
        if (c.nonOccluderBoxes == 0) {
            EXPECT_EQ(content->getNonOccluderGeometry(), nullptr);
        }
    }
}

TEST(DynamicLowDef, IndicesFollowTheFaceTemplate) {
    Tables tables(2);
    tables.instances = {{}, {1, 2}};
    auto content = tables.content({record(1, 0, true, Vector(0, 0, 0))}, 1000, 0);
    content->buildDynamicLowDefBoxes(NoCancel());
    const kx::kxIndexBuffer* ib = content->getOccluderGeometry()->getIBuffer();
    // Two instances of 36 indices each.
    ASSERT_EQ(ib->GetIndexQuantity(), 72);
    ASSERT_EQ(ib->GetIndexType(), kx::kxIndexBuffer::IBT_32BIT);
    const uint32_t* index = ib->GetData();
    for (uint32_t quad = 0; quad < 12; ++quad) {
        // Four vertices belong to each quad, so quad 1 reads 4, 5, 6, 6, 7, 4. The numbering runs
        // on across boxes: the second box starts at quad 6, vertex 24.
        const uint32_t base = 4 * quad;
        const uint32_t expected[6] = {base, base + 1, base + 2, base + 2, base + 3, base};
        for (int i = 0; i < 6; ++i) EXPECT_EQ(index[6 * quad + i], expected[i]) << quad;
    }
    // 24 vertices for a box instead of 8, since a corner needs a separate normal for each of its
    // three faces.
    EXPECT_EQ(content->getOccluderGeometry()->getVBuffer()->GetVertexQuantity(), 48);
}

TEST(DynamicLowDef, PlacementsMoveCornersAndTurnNormals) {
    struct Case {
        const char* name;
        std::array<float, 12> placement;
    };
    const Case cases[] = {
        {"identity", {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"translation only", {10, -20, 30, 1, 0, 0, 0, 1, 0, 0, 0, 1}},
        {"rotation and translation", {1, 2, 3, 0, -1, 0, 1, 0, 0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tables tables(1);
        tables.instances = {{}, {1}};
        tables.placements[1] = c.placement;
        const ClientConnexityData r = record(1, 77, true, Vector(5, 6, 7));
        // A budget of 12 is exactly one box.
        auto content = tables.content({r}, 12, 0);
        content->buildDynamicLowDefBoxes(NoCancel());
        const kx::kxVertexBuffer* vb = content->getOccluderGeometry()->getVBuffer();
        ASSERT_EQ(vb->GetVertexQuantity(), 24);
        const kx::kxAttributes& layout = vb->GetAttributes();
        EXPECT_EQ(layout.GetNormalChannels(), 3);
        EXPECT_EQ(layout.GetTCoordChannels(0), 1);
        EXPECT_EQ(layout.GetFogChannels(), 1);
        Vector corners[8], normals[6];
        zqLoader::computeBoxVertices(r, corners);
        zqLoader::computeBoxNormals(r, normals);
        const float* p = c.placement.data();
        // An independent calculation of the expected result: three matrix rows from p[3] on, then
        // the translation p[0] to p[2]. The third case takes the box centre (5, 6, 7) to (-6, 5,
        // 7) and on to (-5, 7, 10).
        auto place = [p](const Vector& v, bool translate) {
            Vector out(p[3] * v[0] + p[4] * v[1] + p[5] * v[2], p[6] * v[0] + p[7] * v[1] + p[8] * v[2],
                       p[9] * v[0] + p[10] * v[1] + p[11] * v[2]);
            return translate ? Vector(out + Vector(p[0], p[1], p[2])) : out;
        };
        for (int f = 0; f < 6; ++f) {
            for (int k = 0; k < 4; ++k) {
                // Vertices are stored face by face, four at a time, in the order of the corner
                // table.
                const unsigned char* v = vb->GetData() + size_t(4 * f + k) * size_t(layout.GetVertexSize());
                const Vector expected = place(corners[zqLoader::kBoxFaceCorners[f][k]], true);
                const Vector position = readVector(v + layout.GetPositionOffset());
                EXPECT_LT((position - expected).Length(), 1e-5f) << f << " " << k;
                // A normal is a direction, so it is turned without the translation; adding it
                // would change its length and direction.
                EXPECT_LT((readVector(v + layout.GetNormalOffset()) - place(normals[f], false)).Length(),
                          1e-6f);
                // The material id of the record, written as a float in format 0.
                EXPECT_EQ(readFloat(v + layout.GetTCoordOffset(0)), 77.0f);
                // The fog channel carries the geometry id of the instance, here 1.
                EXPECT_EQ(readFloat(v + layout.GetFogOffset()), 1.0f);
            }
        }
    }
}

TEST(DynamicLowDef, CompactFormatsCarryShortNormalsAndSixteenBitMaterials) {
    for (uint32_t format : {1u, 2u, 3u}) {
        SCOPED_TRACE(format);
        // Large enough for id 300 to have a state and a placement, an id which also wouldn't fit
        // in one byte.
        Tables tables(300);
        tables.instances = {{}, {300}};
        // 0x12345 needs 17 bits, so the stored id is its low half, 0x2345.
        auto content = tables.content({record(1, 0x12345, false, Vector(0, 0, 0))}, 12, format);
        content->buildDynamicLowDefBoxes(NoCancel());
        const kx::kxVertexBuffer* vb = content->getNonOccluderGeometry()->getVBuffer();
        const kx::kxAttributes& layout = vb->GetAttributes();
        EXPECT_EQ(layout.GetNormalChannels(), 0);
        EXPECT_EQ(layout.GetUserChannels(kx::kxAttributes::UC_INT16, 0), 3);
        EXPECT_EQ(layout.GetUserChannels(kx::kxAttributes::UC_UINT16, 1), 1);
        // Face 1's normal is +A0 = (0, 1, 0): shorts (0, 32767, 0).
        const unsigned char* v = vb->GetData() + size_t(4) * size_t(layout.GetVertexSize());
        int16_t normal[3];
        std::memcpy(normal, v + layout.GetUserOffset(kx::kxAttributes::UC_INT16, 0), 6);
        EXPECT_EQ(normal[0], 0);
        EXPECT_EQ(normal[1], 32767);
        EXPECT_EQ(normal[2], 0);
        uint16_t material;
        std::memcpy(&material, v + layout.GetUserOffset(kx::kxAttributes::UC_UINT16, 1), 2);
        EXPECT_EQ(material, 0x2345);
        // The geometry id is still a full float in the compact formats, so it isn't cut down like
        // the material.
        EXPECT_EQ(readFloat(v + layout.GetFogOffset()), 300.0f);
    }
    Tables tables(1);
    tables.instances = {{}, {1}};
    // An unknown format doesn't throw and returns no status: the refusal shows only in the missing
    // geometry and a total of 0.
    auto refused = tables.content({record(1, 0, true, Vector(0, 0, 0))}, 100, 4);
    refused->buildDynamicLowDefBoxes(NoCancel());
    EXPECT_EQ(refused->getOccluderGeometry(), nullptr);
    EXPECT_EQ(refused->getTriangleTotal(), 0u);
}

TEST(DynamicLowDef, TheContentKeepsItsOwnCopyOfTheTables) {
    std::unique_ptr<RequestContentDynamicGeometryUpdating> content;
    {
        auto tables = std::make_unique<Tables>(3);
        tables->instances = {{}, {1, 2}, {3}};
        // Hidden at the moment the content is made. This is the state the build has to use,
        // whatever happens to the tables later.
        tables->states[2] = 2;
        std::vector<ClientConnexityData> records = {record(1, 0, true, Vector(0, 0, 0)),
                                                    record(2, 0, false, Vector(0, 0, 0))};
        content = tables->content(records, 1000, 0);
        // The scheduling thread rebuilds its tables after the content was made.
        tables->states[2] = 16;
        // Together with the changed state this makes a late read visible: with 2 shown again there
        // would be two occluder boxes, and with the lists gone none.
        tables->instances.assign(1, {});
        // Destroys the object that the two lookups captured, so calling either of them during the
        // build would read freed memory.
        tables.reset();
        records.clear();
    }
    content->buildDynamicLowDefBoxes(NoCancel());
    // Instance 1 alone, as 2 was hidden when the copy was taken. Instance 3 is the one box of the
    // other group.
    EXPECT_EQ(boxCount(content->getOccluderGeometry()), 1u);
    EXPECT_EQ(boxCount(content->getNonOccluderGeometry()), 1u);
}

TEST(DynamicLowDef, IdsPastTheTablesAreSkippedAndCancellationBuildsNothing) {
    Tables tables(2);
    // Id 9 lies past tables made for ids up to 2. The skipped id doesn't stop the others of the
    // same record.
    tables.instances = {{}, {1, 2, 9}};
    // Source models 40 and -3 have no instance list, one beyond the table and one negative. They
    // come first, so a build that gave up on them would never reach the valid record.
    const std::vector<ClientConnexityData> records = {record(40, 0, true, Vector(0, 0, 0)),
                                                      record(-3, 0, true, Vector(0, 0, 0)),
                                                      record(1, 0, true, Vector(0, 0, 0))};
    auto content = tables.content(records, 1000, 0);
    content->buildDynamicLowDefBoxes(NoCancel());
    EXPECT_EQ(boxCount(content->getOccluderGeometry()), 2u);
    // Skipped records still count, since this is the number handed in and not the number drawn.
    EXPECT_EQ(content->getRecordCount(), 3u);

    auto cancelled = tables.content(records, 1000, 0);
    // The same records as before, so the geometry is missing because of the cancellation alone.
    // Both groups stay null rather than partly filled.
    cancelled->buildDynamicLowDefBoxes(AlwaysCancel());
    EXPECT_EQ(cancelled->getOccluderGeometry(), nullptr);
    EXPECT_EQ(cancelled->getNonOccluderGeometry(), nullptr);
}

}  // namespace
