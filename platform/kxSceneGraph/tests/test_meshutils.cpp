/*
 * Checks how triangle meshes are baked into world space and merged into one set of buffers, and
 * that the model bound comes out the same with and without a pool. The fixture builds small meshes
 * from literal lists and replaces the global log with one that records into a vector, so a test
 * can count the messages of a failing merge. The merge tests pass smart pointers as outputs, some
 * filled beforehand, to see which ones a call resets, fills or leaves alone. The bound test needs
 * no log and stands outside the fixture.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSystem/kxConcurrentPool.h"
#include "kxSystem/kxLog.h"

namespace {

using namespace kx;

struct P3 {
    float x, y, z;
};

// Copies every entry into a vector owned by someone else. It holds a reference, so that vector has
// to outlive the log that owns the handler.
class Recorder : public kxLog::Handler {
public:
    explicit Recorder(std::vector<kxLog::LogEntry>& entries) : mEntries(entries) {}
    void write(const kxLog::LogEntry& entry, bool) override { mEntries.push_back(entry); }

private:
    std::vector<kxLog::LogEntry>& mEntries;
};

class MeshUtilsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The previous log is remembered first, and the new one becomes global only after its
        // handler is in place, so no message can slip past the recorder.
        mSaved = kxLog::msInstance;
        mLog.reset(new kxLog(false));
        mLog->installHandler(std::make_shared<Recorder>(mEntries));
        kxLog::msInstance = mLog.get();
    }
    // The global pointer is put back while mLog is still alive; the fixture's members are
    // destroyed only after this.
    void TearDown() override { kxLog::msInstance = mSaved; }

    // Positions come always, normals on request, then the given number of two-channel texture
    // sets. Tests vary the arguments to get layouts that match or differ.
    static kxAttributes layout(bool normals, int tcoords = 0) {
        kxAttributes a;
        a.SetPositionChannels(3);
        if (normals) a.SetNormalChannels(3);
        for (int i = 0; i < tcoords; ++i) a.SetTCoordChannels(i, 2);
        return a;
    }

    // Normals, when given, must be as many as the positions, and the layout must have a normal
    // channel. Without them a normal channel stays unwritten, as do texture coordinates. The
    // result is a new mesh that the caller has to put into a kxPointer.
    static kxTriMesh* mesh(const kxAttributes& attributes, const std::vector<P3>& positions,
                           const std::vector<uint32_t>& indices, const std::vector<P3>& normals = {}) {
        kxVertexBuffer* vb = new kxVertexBuffer(attributes, int(positions.size()));
        for (size_t i = 0; i < positions.size(); ++i) {
            vb->Position3(int(i)) = Wm4::Vector3<float>(positions[i].x, positions[i].y, positions[i].z);
            if (!normals.empty()) {
                vb->Normal3(int(i)) = Wm4::Vector3<float>(normals[i].x, normals[i].y, normals[i].z);
            }
        }
        return new kxTriMesh(vb, buffer(indices));
    }

    // Indices are taken over unchecked, which lets tests build buffers that point past the
    // vertices.
    static kxIndexBuffer* buffer(const std::vector<uint32_t>& indices) {
        kxIndexBuffer* ib = new kxIndexBuffer(int(indices.size()), kxIndexBuffer::IBT_32BIT);
        std::copy(indices.begin(), indices.end(), ib->GetData());
        return ib;
    }

    // Gives a copy of the indices that can be compared with a literal list. The buffer must not be
    // null.
    static std::vector<uint32_t> values(const kxIndexBuffer* ib) {
        return std::vector<uint32_t>(ib->GetData(), ib->GetData() + ib->GetIndexQuantity());
    }

    // Declared before mLog and so destroyed after it, which keeps the recorder's reference valid
    // as long as the log exists.
    std::vector<kxLog::LogEntry> mEntries;
    std::unique_ptr<kxLog> mLog;
    kxLog* mSaved = nullptr;
};

TEST_F(MeshUtilsTest, NoMeshGivesNullOutputsSilently) {
    // Both outputs start with live buffers, so the test can tell a reset from a call that touches
    // nothing. The outline object, in contrast, survives.
    kxPointer<kxVertexBuffer> vb(new kxVertexBuffer(layout(false), 1));
    kxPointer<kxIndexBuffer> ib(buffer({0}));
    kxPointer<kxOutlineMetadata> outline(new kxOutlineMetadata());
    kxPointer<kxFeatureMetadata> feature;
    kxMeshUtils::BakeAndMergeMeshes(std::vector<kxTriMesh*>{nullptr, nullptr}, vb, ib, outline, feature);
    EXPECT_FALSE(vb);
    EXPECT_FALSE(ib);
    EXPECT_TRUE(outline);
    EXPECT_TRUE(mEntries.empty());
}

TEST_F(MeshUtilsTest, MergeRebasesIndicesAndKeepsIdentityMeshesExact) {
    // The null entry in the middle is skipped and takes up no vertices: the second mesh starts at
    // 3, and its indices 0, 1, 2, 0, 2, 3 become 3, 4, 5, 3, 5, 6.
    std::vector<kxPointer<kxTriMesh>> meshes = {
        mesh(layout(true), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2},
             std::vector<P3>{{0, 0, 2}, {0, 0, 2}, {0, 0, 2}}),
        nullptr,
        mesh(layout(true), {{5, 0, 0}, {6, 0, 0}, {6, 1, 0}, {5, 1, 0}}, {0, 1, 2, 0, 2, 3},
             std::vector<P3>(4, P3{0, 0, 3}))};
    kxPointer<kxVertexBuffer> vb;
    kxPointer<kxIndexBuffer> ib;
    kxPointer<kxOutlineMetadata> outline;
    kxPointer<kxFeatureMetadata> feature;
    kxMeshUtils::BakeAndMergeMeshes(meshes, vb, ib, outline, feature);
    ASSERT_TRUE(vb);
    ASSERT_TRUE(ib);
    EXPECT_EQ(vb->GetVertexQuantity(), 7);
    EXPECT_EQ(values(ib), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 3, 5, 6}));
    // Identity placements: the bytes are copied as they are, non-unit normals included.
    EXPECT_EQ(std::memcmp(vb->GetData(), meshes[0]->getVBuffer()->GetData(),
                          meshes[0]->getVBuffer()->GetDataSize()),
              0);
    EXPECT_EQ(vb->Normal3(3)[2], 3.0f);
    EXPECT_FALSE(outline);
    EXPECT_FALSE(feature);

    // The form that returns a geometry attaches metadata only if there is some; neither mesh has
    // any, so the count is 0.
    kxPointer<kxGeometry> geometry(kxMeshUtils::BakeAndMergeMeshes<kxGeometry>(meshes));
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->getIBuffer()->GetIndexQuantity(), 9);
    EXPECT_EQ(geometry->getMetadataCount(), 0u);
}

// A lone mesh gives its own buffers only where they equal the copies and nothing else holds them;
// in every case the merge gives the same bytes, outline and failures as the copying merge.
TEST_F(MeshUtilsTest, ALoneMeshGivesItsBuffersOnlyWhereTheyEqualTheCopies) {
    // Lone meets every condition for handing over the buffers, and each other case changes one
    // thing. The checks at the end show that this is all or nothing: one changed condition and
    // vertices, indices and outline are all copied.
    enum Case { Lone, Placed, VerticesHeld, OutlineHeld, NamedIndices, Features, TwoMeshes, BadIndex };
    for (const Case c :
         {Lone, Placed, VerticesHeld, OutlineHeld, NamedIndices, Features, TwoMeshes, BadIndex}) {
        // Builds a fresh mesh for each call, since a merge that may take buffers must not work on
        // the mesh the reference result comes from. The local metadata pointers end with the
        // lambda, which leaves the mesh as the only holder.
        const auto make = [c]() {
            kxPointer<kxTriMesh> m(mesh(layout(true), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 0}},
                                        {0, 1, 2, 2, 1, c == BadIndex ? 4u : 3u},
                                        std::vector<P3>(4, P3{0, 0, 1})));
            kxPointer<kxOutlineMetadata> meta(new kxOutlineMetadata());
            meta->setIndexBuffer(buffer({0, 1, 1, 3}));
            m->setMetadata(meta);
            if (c == Placed) m->World.SetTranslate(Wm4::Vector3<float>(0.0f, 0.0f, 2.0f));
            // The index values are unchanged; the name alone is enough to have the buffers copied.
            if (c == NamedIndices) m->getIBuffer()->SetName("indices");
            if (c == Features) {
                kxPointer<kxFeatureMetadata> feature(new kxFeatureMetadata());
                feature->setSegmentIBuffer(buffer({0, 1}));
                feature->setPrimitiveOffsetIBuffer(buffer({0, 1}));
                feature->setLineCount(1);
                m->setMetadata(feature);
            }
            return m;
        };
        std::vector<kxPointer<kxTriMesh>> copied{make()}, taken{make()};
        if (c == TwoMeshes) {
            copied.push_back(make());
            taken.push_back(make());
        }
        // A second reference that lives across the merge. Taking a buffer held here would let the
        // merged mesh share it with an outsider.
        kxPointer<kxVertexBuffer> heldVertices(c == VerticesHeld ? taken[0]->getVBuffer() : nullptr);
        kxPointer<kxIndexBuffer> heldOutline(
            c == OutlineHeld ? taken[0]->getMetadata<kxOutlineMetadata>()->getIBuffer() : nullptr);
        // These are raw pointers because a kxPointer would itself count as a holder and turn Lone
        // into one of the held cases. They are read before the merge, which may take the buffers
        // out of the mesh, and later serve only for comparing addresses.
        const kxVertexBuffer* ownVertices = taken[0]->getVBuffer();
        const kxIndexBuffer* ownIndices = taken[0]->getIBuffer();
        const kxIndexBuffer* ownOutline = taken[0]->getMetadata<kxOutlineMetadata>()->getIBuffer().get();
        kxPointer<kxTriMesh> expected(kxMeshUtils::BakeAndMergeMeshes<kxTriMesh>(copied));
        // The second argument allows the merge to take buffers; the call above leaves it out and
        // gives the copied reference result.
        kxPointer<kxTriMesh> merged(kxMeshUtils::BakeAndMergeMeshes<kxTriMesh>(taken, true));
        // Permission to take must not skip the index check: both forms fail, and there is nothing
        // left to compare.
        if (c == BadIndex) {
            EXPECT_FALSE(expected);
            EXPECT_FALSE(merged);
            continue;
        }
        ASSERT_TRUE(expected && merged) << c;
        const kxVertexBuffer* vb = merged->getVBuffer();
        // Equal sizes are asserted first, so the memcmp stays inside both buffers.
        ASSERT_EQ(vb->GetDataSize(), expected->getVBuffer()->GetDataSize()) << c;
        EXPECT_EQ(std::memcmp(vb->GetData(), expected->getVBuffer()->GetData(), vb->GetDataSize()), 0) << c;
        EXPECT_EQ(values(merged->getIBuffer()), values(expected->getIBuffer())) << c;
        ASSERT_TRUE(merged->getMetadata<kxOutlineMetadata>()) << c;
        EXPECT_EQ(values(merged->getMetadata<kxOutlineMetadata>()->getIBuffer().get()),
                  values(expected->getMetadata<kxOutlineMetadata>()->getIBuffer().get()))
            << c;
        EXPECT_EQ(merged->getMetadata<kxFeatureMetadata>() != nullptr,
                  expected->getMetadata<kxFeatureMetadata>() != nullptr)
            << c;
        EXPECT_EQ(vb == ownVertices, c == Lone) << c;
        EXPECT_EQ(merged->getIBuffer() == ownIndices, c == Lone) << c;
        EXPECT_EQ(merged->getMetadata<kxOutlineMetadata>()->getIBuffer().get() == ownOutline, c == Lone) << c;
    }
}

TEST_F(MeshUtilsTest, LayoutMismatchLogsAndLeavesOutputsNull) {
    // The layouts differ only in the number of texture sets, one against two, and that is enough
    // to refuse the merge.
    std::vector<kxTriMesh*> meshes = {mesh(layout(true, 1), {{0, 0, 0}}, {0, 0, 0}),
                                      mesh(layout(true, 2), {{0, 0, 0}}, {0, 0, 0})};
    // The merge is given raw pointers here, so these two keep the meshes alive for both calls and
    // free them at the end.
    kxPointer<kxTriMesh> hold0(meshes[0]), hold1(meshes[1]);
    kxPointer<kxVertexBuffer> vb;
    kxPointer<kxIndexBuffer> ib;
    kxPointer<kxOutlineMetadata> outline(new kxOutlineMetadata());
    kxPointer<kxFeatureMetadata> feature;
    kxMeshUtils::BakeAndMergeMeshes(meshes, vb, ib, outline, feature);
    EXPECT_FALSE(vb);
    EXPECT_FALSE(ib);
    // A refused merge resets the two buffers but leaves the caller's outline object in place.
    EXPECT_TRUE(outline);
    ASSERT_EQ(mEntries.size(), 1u);
    EXPECT_EQ(mEntries[0].mLevel, kxLogCritical);
    EXPECT_TRUE(mEntries[0].mCategory.empty());
    EXPECT_EQ(mEntries[0].mMessage,
              "BakeAndMergeMeshes : error input vertex attributes are not consistent\n - " +
                  layout(true, 1).toString() + "\n - " + layout(true, 2).toString());
    // This comes after the log has been counted, since another refused merge could add an entry of
    // its own.
    EXPECT_EQ(kxMeshUtils::BakeAndMergeMeshes<kxGeometry>(meshes), nullptr);
}

TEST_F(MeshUtilsTest, MirroredMeshRenormalisesNormalsAndKeepsWinding) {
    kxPointer<kxTriMesh> m(mesh(layout(true), {{1, 2, 3}, {2, 2, 3}, {1, 3, 3}}, {0, 1, 2},
                                std::vector<P3>{{1, 1, 0}, {0, 0, 5}, {0, 0, 0}}));
    kxGenericTransformation<float> mirror;
    // Vertex (1, 2, 3) is scaled to (-1, 4, 3) and then moved to (9, 4, 3); the second one goes
    // from x = 2 to -2 and on to 8.
    mirror.SetScale(Wm4::Vector3<float>(-1.0f, 2.0f, 1.0f));
    mirror.SetTranslate(Wm4::Vector3<float>(10.0f, 0.0f, 0.0f));
    m->World = mirror;
    kxPointer<kxVertexBuffer> vb;
    kxPointer<kxIndexBuffer> ib;
    kxPointer<kxOutlineMetadata> outline;
    kxPointer<kxFeatureMetadata> feature;
    kxMeshUtils::BakeAndMergeMeshes(std::vector<kxTriMesh*>{m.get()}, vb, ib, outline, feature);
    ASSERT_TRUE(vb);
    // The determinant is -2, so the triangle's orientation flips in space, yet the index order is
    // passed on unchanged.
    EXPECT_EQ(values(ib), (std::vector<uint32_t>{0, 1, 2}));
    EXPECT_FLOAT_EQ(vb->Position3(0)[0], 9.0f);
    EXPECT_FLOAT_EQ(vb->Position3(0)[1], 4.0f);
    EXPECT_FLOAT_EQ(vb->Position3(1)[0], 8.0f);
    // (1, 1, 0) through diag(-1, 1/2, 1), renormalised.
    EXPECT_NEAR(vb->Normal3(0)[0], -2.0f / std::sqrt(5.0f), 1e-6);
    EXPECT_NEAR(vb->Normal3(0)[1], 1.0f / std::sqrt(5.0f), 1e-6);
    EXPECT_FLOAT_EQ(vb->Normal3(1)[2], 1.0f);
    EXPECT_EQ(vb->Normal3(2)[0], 0.0f);  // a zero normal stays zero
    EXPECT_EQ(vb->Normal3(2)[2], 0.0f);

    // The single-mesh baker gives the same bytes.
    kxPointer<kxVertexBuffer> single(kxMeshUtils::CreateBakedVBufferOptimizedPositionAndNormal(m));
    EXPECT_EQ(std::memcmp(single->GetData(), vb->GetData(), vb->GetDataSize()), 0);

    // Small scales (a model in centimetres read in metres, det 1e-6 and below) keep their normals.
    for (const float scale : {0.01f, 1e-4f, 1e-12f}) {
        kxGenericTransformation<float> small;
        small.SetUniformScale(scale);
        const Wm4::Matrix3<float> rotation(Wm4::Vector3<float>(0.0f, 0.0f, 1.0f), 0.5f);
        small.SetRotate(rotation);
        m->World = small;
        kxPointer<kxVertexBuffer> baked(kxMeshUtils::CreateBakedVBufferOptimizedPositionAndNormal(m));
        // A rotation and a uniform scale turn a normal as they turn a direction.
        const Wm4::Vector3<float> expected =
            Wm4::Vector3<float>(rotation * Wm4::Vector3<float>(1.0f, 1.0f, 0.0f)) / std::sqrt(2.0f);
        EXPECT_NEAR(baked->Normal3(0)[0], expected[0], 1e-6) << scale;
        EXPECT_NEAR(baked->Normal3(0)[1], expected[1], 1e-6) << scale;
        EXPECT_NEAR(baked->Normal3(0).Length(), 1.0f, 1e-6) << scale;
    }

    // A zero scale factor: positions still move, normals become zero.
    kxGenericTransformation<float> flat;
    // With a factor of 0 the matrix has no inverse to carry normals through. Even (0, 0, 5), which
    // points along an axis that is not flattened, becomes zero.
    flat.SetScale(Wm4::Vector3<float>(1.0f, 0.0f, 1.0f));
    m->World = flat;
    kxPointer<kxVertexBuffer> flattened(kxMeshUtils::CreateBakedVBufferOptimizedPositionAndNormal(m));
    EXPECT_EQ(flattened->Position3(0)[1], 0.0f);
    EXPECT_EQ(flattened->Normal3(1)[2], 0.0f);
}

TEST_F(MeshUtilsTest, LayoutWithoutNormalsBakesPositionsOnly) {
    kxAttributes a;
    a.SetPositionChannels(3);
    // A baker that assumed a normal here would rescale (0.25, 0.5, 0.75) to unit length and turn
    // 0.25 into about 0.267.
    a.SetTCoordChannels(0, 3);  // three floats right where a normal would sit
    kxPointer<kxTriMesh> m(mesh(a, {{1, 0, 0}}, {0, 0, 0}));
    // The offset counts bytes, so it is added before the cast to float.
    float* uvw = reinterpret_cast<float*>(m->getVBuffer()->GetData() + a.GetTCoordOffset(0));
    uvw[0] = 0.25f;
    uvw[1] = 0.5f;
    uvw[2] = 0.75f;
    kxGenericTransformation<float> t;
    t.SetUniformScale(3.0f);
    m->World = t;
    kxPointer<kxVertexBuffer> vb;
    kxPointer<kxIndexBuffer> ib;
    kxPointer<kxOutlineMetadata> outline;
    kxPointer<kxFeatureMetadata> feature;
    kxMeshUtils::BakeAndMergeMeshes(std::vector<kxTriMesh*>{m.get()}, vb, ib, outline, feature);
    ASSERT_TRUE(vb);
    EXPECT_EQ(vb->Position3(0)[0], 3.0f);
    const float* merged = reinterpret_cast<const float*>(vb->GetData() + a.GetTCoordOffset(0));
    EXPECT_EQ(merged[0], 0.25f);
    EXPECT_EQ(merged[2], 0.75f);
}

TEST_F(MeshUtilsTest, OutlineOfOneMeshIsRebased) {
    kxPointer<kxTriMesh> a(mesh(layout(false), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}));
    kxPointer<kxTriMesh> b(mesh(layout(false), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, {0, 1, 2}));
    kxPointer<kxOutlineMetadata> meta(new kxOutlineMetadata());
    // Only the second mesh has an outline. Its indices are raised by the 3 vertices of the first,
    // so 0, 1, 1, 2 become 3, 4, 4, 5.
    meta->setIndexBuffer(buffer({0, 1, 1, 2}));
    b->setMetadata(meta);
    kxPointer<kxVertexBuffer> vb;
    kxPointer<kxIndexBuffer> ib;
    kxPointer<kxOutlineMetadata> outline(new kxOutlineMetadata());
    kxOutlineMetadata* existing = outline.get();
    kxPointer<kxFeatureMetadata> feature;
    kxMeshUtils::BakeAndMergeMeshes(std::vector<kxPointer<kxTriMesh>>{a, b}, vb, ib, outline, feature);
    ASSERT_TRUE(outline);
    // An outline object supplied by the caller is filled, not replaced, so other holders of it see
    // the merged indices.
    EXPECT_EQ(outline.get(), existing);
    EXPECT_EQ(values(outline->getIBuffer().get()), (std::vector<uint32_t>{3, 4, 4, 5}));

    // Here the caller supplies no outline object, and the merged geometry must still come with
    // one.
    kxPointer<kxGeometry> geometry(
        kxMeshUtils::BakeAndMergeMeshes<kxGeometry>(std::vector<kxTriMesh*>{a.get(), b.get()}));
    ASSERT_TRUE(geometry);
    ASSERT_TRUE(geometry->getMetadata<kxOutlineMetadata>() != nullptr);
}

TEST_F(MeshUtilsTest, FeatureMergeKeepsLinesArcsOthers) {
    // Mesh 1: one line of 2 segments, one arc of 3, one other; mesh 2: one line of 1, one arc of 2, two
    // others.
    auto withFeatures = [](kxTriMesh* m, std::vector<uint32_t> segments, std::vector<uint32_t> offsets) {
        kxFeatureMetadata* f = new kxFeatureMetadata();
        f->setSegmentIBuffer(buffer(segments));
        f->setPrimitiveOffsetIBuffer(buffer(offsets));
        f->setLineCount(1);
        f->setArcCount(1);
        m->setMetadata(f);
        return m;
    };
    // Ten vertices keep the segment indices, which go up to 7, in range. The second mesh is
    // therefore raised by 10, although its triangle uses only three vertices.
    std::vector<P3> ten(10, P3{0, 0, 0});
    kxPointer<kxTriMesh> a(
        withFeatures(mesh(layout(false), ten, {0, 1, 2}), {0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 6, 7}, {0, 2, 5}));
    kxPointer<kxTriMesh> b(
        withFeatures(mesh(layout(false), ten, {0, 1, 2}), {0, 1, 1, 2, 2, 3, 4, 5, 6, 7}, {0, 1, 3}));
    kxPointer<kxVertexBuffer> vb;
    kxPointer<kxIndexBuffer> ib;
    kxPointer<kxOutlineMetadata> outline;
    kxPointer<kxFeatureMetadata> feature;
    kxMeshUtils::BakeAndMergeMeshes(std::vector<kxTriMesh*>{a.get(), b.get()}, vb, ib, outline, feature);
    ASSERT_TRUE(feature);
    // Segments are grouped by kind first and by mesh second. Joining the two lists end to end
    // would put the first mesh's arc before the second mesh's line and break the counts and
    // offsets.
    EXPECT_EQ(values(feature->getSegmentIBuffer().get()),
              (std::vector<uint32_t>{0, 1, 1,  2,  10, 11,                  // lines of mesh 1, mesh 2
                                     2, 3, 3,  4,  4,  5,  11, 12, 12, 13,  // arcs
                                     6, 7, 14, 15, 16, 17}));               // other segments
    // Lines of 2 and 1 segments start at 0 and 2, arcs of 3 and 2 at 3 and 6, and 8 closes the
    // list. The arcs thus begin at segment 3 and the other segments at 8.
    EXPECT_EQ(values(feature->getPrimitiveOffsetIBuffer().get()), (std::vector<uint32_t>{0, 2, 3, 6, 8}));
    EXPECT_EQ(feature->getLineCount(), 2u);
    EXPECT_EQ(feature->getArcCount(), 2u);
    EXPECT_EQ(feature->getSegmentOffsetArcsOfCircle(), 3u);
    EXPECT_EQ(feature->getSegmentOffsetStdSegments(), 8u);
}

TEST_F(MeshUtilsTest, OutOfRangeIndicesFailCleanly) {
    struct Case {
        const char* name;
        std::vector<uint32_t> triangles;
        std::vector<uint32_t> outline;
    };
    // With three vertices the highest valid index is 2. A bad outline index fails the whole merge,
    // triangles included, and does not just drop the outline.
    for (const Case& c : {Case{"triangle", {0, 1, 3}, {}}, Case{"outline", {0, 1, 2}, {0, 7}}}) {
        // The log is shared by both rounds, so it is emptied to count one message for each.
        mEntries.clear();
        kxPointer<kxTriMesh> m(mesh(layout(false), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}}, c.triangles));
        if (!c.outline.empty()) {
            kxOutlineMetadata* meta = new kxOutlineMetadata();
            meta->setIndexBuffer(buffer(c.outline));
            m->setMetadata(meta);
        }
        kxPointer<kxVertexBuffer> vb;
        kxPointer<kxIndexBuffer> ib;
        kxPointer<kxOutlineMetadata> outline;
        kxPointer<kxFeatureMetadata> feature;
        kxMeshUtils::BakeAndMergeMeshes(std::vector<kxTriMesh*>{m.get()}, vb, ib, outline, feature);
        EXPECT_FALSE(vb) << c.name;
        EXPECT_FALSE(ib) << c.name;
        EXPECT_EQ(mEntries.size(), 1u) << c.name;
    }
}

TEST_F(MeshUtilsTest, PositionBakerInPlaceAndExactIdentity) {
    kxPointer<kxTriMesh> m(mesh(layout(true), {{1, 1, 1}}, {0, 0, 0}, std::vector<P3>{{0, 0, 1}}));
    kxGenericTransformation<float> t;
    t.SetTranslate(Wm4::Vector3<float>(1, 2, 3));
    t.SetUniformScale(2.0f);
    m->World = t;
    kxVertexBuffer* own = m->getVBuffer();
    // The mesh's own buffer serves as source and target. The scale is applied before the
    // translation: x goes from 1 to 2 + 1 = 3 and z to 2 + 3 = 5.
    EXPECT_EQ(kxMeshUtils::CreateBakedVBufferOptimizedPosition(m, own), own);
    EXPECT_EQ(own->Position3(0)[0], 3.0f);
    EXPECT_EQ(own->Position3(0)[2], 5.0f);
    EXPECT_EQ(own->Normal3(0)[2], 1.0f);  // normals untouched

    // Flag false, matrix exactly the identity: nothing changes.
    kxGenericTransformation<float> general;
    general.SetMatrix(Wm4::Matrix3<float>(1, 0, 0, 0, 1, 0, 0, 0, 1));
    general.SetScale(Wm4::Vector3<float>(2, 2, 2));  // outside the mapping in the general form
    ASSERT_FALSE(general.IsIdentity());
    m->World = general;
    kxPointer<kxVertexBuffer> copy(kxMeshUtils::CreateBakedVBufferOptimizedPosition(m, nullptr));
    ASSERT_TRUE(copy);
    // The mesh now holds the baked value 3 from above; a scale of 2 that did take part would show
    // as 6.
    EXPECT_EQ(copy->Position3(0)[0], 3.0f);
    // A target whose layout lacks the mesh's normals is refused with null.
    kxPointer<kxVertexBuffer> wrong(new kxVertexBuffer(layout(false), 1));
    EXPECT_EQ(kxMeshUtils::CreateBakedVBufferOptimizedPosition(m, wrong), nullptr);
}

// The model bound computed in ranges on a pool is the box one pass over the positions gives: from
// the first vertex on, an axis kept where a value is strictly beyond it, so that a NaN never enters
// (but a first NaN stays), and of -0 and +0 the first seen stays. Bits are compared.
TEST(ModelBound, OnAPoolTheBoxIsTheOnePassBox) {
    ConcurrentPool pool(4);
    // The fixed seed makes every run use the same values, so a failure can be repeated.
    std::mt19937 random(9);
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    enum Kind { Random, FirstNaN, NaNRunStarts, SignedZeros, Infinities, OnlyNaNAfterFirst, Small };
    for (const Kind kind :
         {Random, FirstNaN, NaNRunStarts, SignedZeros, Infinities, OnlyNaNAfterFirst, Small}) {
        // The large counts differ from kind to kind, which shifts where a pool may split them, and
        // all exceed 60000, so the fixed vertex numbers used below exist. NaNRunStarts, for
        // example, has 70001 + 2 * 977 = 71955 vertices.
        const int count = kind == Small ? 1000 : 70001 + int(kind) * 977;
        std::vector<float> p(3 * size_t(count));
        std::uniform_real_distribution<float> value(-50.0f, 50.0f);
        for (float& x : p) x = value(random);
        switch (kind) {
            case FirstNaN:
                // Comparisons with NaN are false, so no later y replaces it, and both ends of the
                // y bound stay NaN.
                p[1] = nan;
                break;
            case NaNRunStarts:  // NaN at the first vertex of many ranges and beside the extremes
                // 1093 leaves a remainder of 1 when divided by 3, so the NaN moves on to the next
                // axis at each step. Starting at 1 spares the first vertex, which seeds the box.
                for (size_t v = 1; v < size_t(count); v += 1093) p[3 * v + v % 3] = nan;
                break;
            case SignedZeros:
                for (size_t v = 0; v < size_t(count); ++v) {
                    for (int a = 0; a < 3; ++a) p[3 * v + a] = (v * 7 + size_t(a)) % 5 == 0 ? -0.0f : 0.0f;
                }
                // Gives x a true minimum far from the start, so one axis has to change while the
                // other two keep their first zero.
                p[3 * 40000] = -1.0f;
                p[0] = p[1] = p[2] = 0.0f;  // the first zero stays: +0 on y and z, whatever comes after
                // The very last y and z are -0. A merge of ranges that lets a later equal value
                // win would bring that sign into the result.
                p[p.size() - 2] = p[p.size() - 1] = -0.0f;
                break;
            case Infinities:
                // Infinities are ordinary extremes: +inf must become the upper y bound and -inf
                // the lower z bound.
                p[3 * 50000 + 1] = inf;
                p[3 * 60000 + 2] = -inf;
                break;
            case OnlyNaNAfterFirst:
                // The box shrinks to the first vertex. Ranges that hold nothing but NaN must add
                // nothing when the partial boxes are joined.
                for (size_t k = 3; k < p.size(); ++k) p[k] = nan;
                break;
            default:
                break;
        }
        kxAttributes a;
        a.SetPositionChannels(3);
        kxPointer<kxVertexBuffer> vb(new kxVertexBuffer(a, count));
        for (int v = 0; v < count; ++v) {
            vb->Position3(v) =
                Wm4::Vector3<float>(p[3 * size_t(v)], p[3 * size_t(v) + 1], p[3 * size_t(v) + 2]);
        }
        float low[3], high[3];
        // The reference box starts from the first vertex, not from extreme limits, which is what
        // keeps a leading NaN or a leading zero's sign.
        for (int i = 0; i < 3; ++i) low[i] = high[i] = p[size_t(i)];
        for (size_t v = 1; v < size_t(count); ++v) {
            for (int i = 0; i < 3; ++i) {
                if (p[3 * v + size_t(i)] < low[i]) low[i] = p[3 * v + size_t(i)];
                if (p[3 * v + size_t(i)] > high[i]) high[i] = p[3 * v + size_t(i)];
            }
        }
        kxPointer<kxTriMesh> mesh(new kxTriMesh(vb.get(), new kxIndexBuffer(3, kxIndexBuffer::IBT_32BIT)));
        // The null runner computes the bound without a pool, so both ways are held against the
        // same reference.
        for (ConcurrentPool* runner : {static_cast<ConcurrentPool*>(nullptr), &pool}) {
            mesh->UpdateMS(false, false, -2, runner);
            // A float comparison would not do: NaN differs from itself, and -0 equals +0.
            EXPECT_EQ(std::memcmp(mesh->getModelBoundMin(), low, sizeof low), 0)
                << kind << (runner ? " on a pool" : "");
            EXPECT_EQ(std::memcmp(mesh->getModelBoundMax(), high, sizeof high), 0)
                << kind << (runner ? " on a pool" : "");
        }
    }
}

}  // namespace
