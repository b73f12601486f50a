// The product-structure form rebuilt from a converted source model: two original meshes merged into
// one geometry (their triangles at known index runs) come back as two named meshes holding exactly
// their own triangles, checked by the positions they were built with.

#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "kxSceneGraph/kxNode.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "skimwaveCore/SourceModelPsMetadata.h"

namespace {

using kx::kxPointer;

// Merged geometry: 6 vertices at x = 0..5 and 3 triangles: (0 1 2) of "bolt", (3 4 5) of "nut",
// (2 3 4) of "bolt".
kxPointer<kx::kxNode> mergedSourceModel() {
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    auto* vertices = new kx::kxVertexBuffer(layout, 6);
    // x equals the vertex number, so a corner can be traced to its source vertex even after a
    // rebuilt mesh has renumbered its vertices.
    for (int v = 0; v < 6; ++v) vertices->Position3(v) = Wm4::Vector3<float>(float(v), 1.0f, 2.0f);
    const uint32_t indices[9] = {0, 1, 2, 3, 4, 5, 2, 3, 4};
    // The indices must be 32 bits wide, since triangleXs reads them through a uint32_t pointer.
    auto* triangles = new kx::kxIndexBuffer(9, kx::kxIndexBuffer::IBT_32BIT);
    for (int i = 0; i < 9; ++i) triangles->GetData()[i] = indices[i];
    kxPointer<kx::kxNode> node(new kx::kxNode());
    node->SetName("model");
    node->AttachChild(new kx::kxTriMesh(vertices, triangles));
    return node;
}

// Follows each triangle through the mesh's own index buffer to the x of its corners, so the result
// does not depend on vertex numbering. The set ignores the order of triangles but keeps that of
// corners: (0 1 2) and (1 2 0) differ. A triangle that occurs twice shows only once.
std::set<std::tuple<float, float, float>> triangleXs(const kx::kxTriMesh& mesh) {
    std::set<std::tuple<float, float, float>> out;
    for (int t = 0; t < mesh.GetTriangleQuantity(); ++t) {
        const uint32_t* i = mesh.getIBuffer()->GetData() + 3 * t;
        out.emplace(mesh.getVBuffer()->Position3(int(i[0]))[0], mesh.getVBuffer()->Position3(int(i[1]))[0],
                    mesh.getVBuffer()->Position3(int(i[2]))[0]);
    }
    return out;
}

// A range is a first position and a length in the index buffer, both counted in indices and not in
// triangles: {6, 3} is the third triangle.
zq::SourceModelPsMetadata::Entry entry(const std::string& name, uint32_t childPos,
                                       std::initializer_list<std::pair<uint32_t, uint32_t>> ranges) {
    zq::SourceModelPsMetadata::Entry e;
    e.name = name;
    e.location.childPos = childPos;
    for (const auto& r : ranges) e.location.ranges.push_back({r.first, r.second});
    return e;
}

TEST(RebuildOriginalPs, EntriesBecomeTheirOwnMeshes) {
    kxPointer<kx::kxNode> model = mergedSourceModel();
    zq::SourceModelPsMetadata metadata;
    // bolt takes positions 0 to 2 and 6 to 8, with nut's run between them, so one mesh has to be
    // gathered from two separate runs.
    metadata.editEntries() = {entry("bolt", 0, {{0, 3}, {6, 3}}), entry("nut", 0, {{3, 3}})};
    // These are raw pointers into model, which has to stay alive while they are used.
    std::vector<kx::kxTriMesh*> meshes{kx::DynamicCast<kx::kxTriMesh>(model->GetChild(0))};
    kxPointer<kx::kxNode> rebuilt;
    ASSERT_TRUE(metadata.rebuildOriginalPs(meshes, rebuilt));
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_EQ(rebuilt->GetName(), "model");
    ASSERT_EQ(rebuilt->GetQuantity(), 2);
    const auto* bolt = kx::DynamicCast<kx::kxTriMesh>(rebuilt->GetChild(0));
    const auto* nut = kx::DynamicCast<kx::kxTriMesh>(rebuilt->GetChild(1));
    ASSERT_TRUE(bolt != nullptr && nut != nullptr);
    EXPECT_EQ(bolt->GetName(), "bolt");
    EXPECT_EQ(nut->GetName(), "nut");
    EXPECT_EQ(triangleXs(*bolt), (std::set<std::tuple<float, float, float>>{{0, 1, 2}, {2, 3, 4}}));
    EXPECT_EQ(triangleXs(*nut), (std::set<std::tuple<float, float, float>>{{3, 4, 5}}));
    // Only the vertices each uses.
    EXPECT_EQ(bolt->getVBuffer()->GetVertexQuantity(), 5);
    // nut uses vertices 3, 4 and 5. bolt uses 0 to 4, where vertex 2 belongs to both triangles and
    // is kept once, hence five.
    EXPECT_EQ(nut->getVBuffer()->GetVertexQuantity(), 3);
    // The merged mesh must keep its three triangles: rebuilding may not take them out of it.
    EXPECT_EQ(meshes[0]->GetTriangleQuantity(), 3);
}

TEST(RebuildOriginalPs, OutOfBoundsEntriesFail) {
    kxPointer<kx::kxNode> model = mergedSourceModel();
    std::vector<kx::kxTriMesh*> meshes{kx::DynamicCast<kx::kxTriMesh>(model->GetChild(0))};
    // a names a second mesh where there is one. b starts inside the nine indices but would end at
    // 12. c starts at 0xFFFFFFFF, where adding 3 in 32 bits wraps to 2 and would look in bounds to
    // a check of the sum alone.
    for (const auto& bad :
         {entry("a", 1, {{0, 3}}), entry("b", 0, {{6, 6}}), entry("c", 0, {{0xFFFFFFFFu, 3}})}) {
        zq::SourceModelPsMetadata metadata;
        metadata.editEntries() = {bad};
        kxPointer<kx::kxNode> rebuilt;
        EXPECT_FALSE(metadata.rebuildOriginalPs(meshes, rebuilt)) << bad.name;
        EXPECT_EQ(rebuilt, nullptr);
    }
    // Metadata without entries counts as a failure too, not as an empty model.
    zq::SourceModelPsMetadata none;
    kxPointer<kx::kxNode> rebuilt;
    EXPECT_FALSE(none.rebuildOriginalPs(meshes, rebuilt));
    // An index beyond the vertices.
    meshes[0]->getIBuffer()->GetData()[4] = 99;
    zq::SourceModelPsMetadata metadata;
    // The range is valid and covers position 4, so it is the index 99, against six vertices, that
    // must cause the failure. This case comes last because it alters the shared mesh.
    metadata.editEntries() = {entry("nut", 0, {{3, 3}})};
    EXPECT_FALSE(metadata.rebuildOriginalPs(meshes, rebuilt));
}

}  // namespace
