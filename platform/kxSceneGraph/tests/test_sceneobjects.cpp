/*
 * Checks reference counting, metadata lookup and cloning of scene objects through their public
 * calls. Most objects are built on the heap and held by kxPointer, so the tests can watch counts
 * and addresses while references come and go. The clone tests hand over a raw target, then compare
 * pointers to show that attached data is shared rather than duplicated.
 */
#include <gtest/gtest.h>

#include "kxSceneGraph/kxInstanceMetaData.h"
#include "kxSceneGraph/kxTriMesh.h"
#include "kxSceneGraph/kxWorldUnitsMetaData.h"
#include "kxSceneGraph/kxXRefNode.h"

namespace {

using kx::kxPointer;

TEST(kxInstanceMetaData, DefinitionCountsItsInstances) {
    kxPointer<kx::kxInstanceDefId> first(new kx::kxInstanceDefId());
    kxPointer<kx::kxInstanceDefId> second(new kx::kxInstanceDefId());
    {
        // The inner scope makes a and b die before first and second, so the counts can still be
        // read afterwards.
        kxPointer<kx::kxInstanceMetaData> a(new kx::kxInstanceMetaData());
        kxPointer<kx::kxInstanceMetaData> b(new kx::kxInstanceMetaData());
        a->setDefinition(first);
        b->setDefinition(first);
        b->setDefinition(first);  // same definition again: no change
        EXPECT_EQ(first->instanceCount, 2u);
        b->setDefinition(second);
        EXPECT_EQ(first->instanceCount, 1u);
        EXPECT_EQ(second->instanceCount, 1u);
        EXPECT_EQ(b->getDefinition(), second.get());
    }
    // Destroying the instances gives their definitions up.
    EXPECT_EQ(first->instanceCount, 0u);
    EXPECT_EQ(second->instanceCount, 0u);
    // One reference is left, the local pointer's own, so the instances released the definition as
    // well as lowering instanceCount.
    EXPECT_EQ(first->GetReferences(), 1);
}

TEST(kxSceneObjects, MetadataTypesAreDistinctAndFoundOnSpatials) {
    kxPointer<kx::kxXRefNode> node(new kx::kxXRefNode());
    node->setMetadata(new kx::kxWorldUnitsMetaData(0.0254));
    // A second entry of another type joins the first instead of replacing it, hence the count of 2
    // below.
    node->setMetadata(new kx::kxInstanceMetaData());
    ASSERT_NE(node->getMetadata<kx::kxWorldUnitsMetaData>(), nullptr);
    EXPECT_EQ(node->getMetadata<kx::kxWorldUnitsMetaData>()->getFactor(), 0.0254);
    EXPECT_NE(node->getMetadata<kx::kxInstanceMetaData>(), nullptr);
    EXPECT_EQ(node->getMetadataCount(), 2u);
    EXPECT_TRUE(node->IsDerived(kx::kxNode::TYPE));
}

TEST(kxXRefNode, CloneKeepsReferenceAndSharesData) {
    kxPointer<kx::kxXRefNode> node(new kx::kxXRefNode());
    node->SetName("bolt");
    node->setXRef("parts/bolt.jt");
    kxPointer<kx::kxXRefData> data(new kx::kxXRefData());
    data->resolvedPath = "/models/parts/bolt.jt";
    node->setXRefData(data);
    kx::kxRttiInterface* target = new kx::kxXRefNode();
    ASSERT_TRUE(node->Clone(target));
    kxPointer<kx::kxXRefNode> copy(static_cast<kx::kxXRefNode*>(target));
    EXPECT_EQ(copy->GetName(), "bolt");
    EXPECT_EQ(copy->getXRef(), "parts/bolt.jt");
    // Same address, not just equal contents: original and copy refer to one data object.
    EXPECT_EQ(copy->getXRefData(), data.get());
}

TEST(kxMaterialState, GeometryCloneSharesTheMaterial) {
    kxPointer<kx::kxTriMesh> mesh(new kx::kxTriMesh(nullptr, nullptr));
    kxPointer<kx::kxMaterialState> red(new kx::kxMaterialState(Wm4::ColorRGB(1, 0, 0)));
    mesh->setMaterialState(red);
    kx::kxRttiInterface* target = new kx::kxTriMesh(nullptr, nullptr);
    ASSERT_TRUE(mesh->Clone(target));
    kxPointer<kx::kxTriMesh> copy(static_cast<kx::kxTriMesh*>(target));
    EXPECT_EQ(copy->getMaterialState(), red.get());
    kx::kxMaterialState other(Wm4::ColorRGB(1, 0, 0));
    EXPECT_TRUE(red->Equals(&other));
    // Equality covers Glow too: the same colour with another Glow must differ.
    other.Glow = 1;
    EXPECT_FALSE(red->Equals(&other));
}

}  // namespace
