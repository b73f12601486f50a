/*
 * Checks that the export record attached to scene nodes is strictly temporary: a clone does not
 * take over its values, and saving, loading or linking it through a stream marks the stream as
 * failed. The first test fills every field before cloning, so a copied value would show up. The
 * second calls each stream operation on a stream of its own.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/kxIoDeviceByteContainer.h"
#include "jobrenderer/geomexport/DataSessionRequests.h"
#include "jobrenderer/geomexport/ExportTmpMetadata.h"
#include "kxSceneGraph/kxBaseStream.h"
#include "kxSceneGraph/kxPointer.h"

namespace {

using tq::solvers::ExportTmpMetadata;

TEST(GeomExportTmpMetadata, ConstructionNameAndClones) {
    kx::kxPointer<ExportTmpMetadata> source(new ExportTmpMetadata());
    EXPECT_EQ(source->GetMetadataTypeId(), 48u);
    EXPECT_STREQ(source->GetType().GetName(), "kxCore.ExportTmpMetadata");
    EXPECT_TRUE(source->IsDerived(kx::kxMetadataInterface::TYPE));
    source->SetName("named");
    // SetName has no effect on this type; the name stays empty.
    EXPECT_EQ(source->GetName(), "");

    geomexport::ExportPartEntry part;
    tq::solvers::HierarchyExportResult item;
    source->partEntry = &part;
    source->hierarchyItem = &item;
    source->workingSetScale = Wm4::Vector3<float>(2, 3, 4);
    source->sourceModelId = 12;
    source->variantIndex = 2;
    source->isFirstVariant = true;

    kx::kxRttiInterface* target = nullptr;
    // With a null target Clone makes a new object and returns it through the reference; the
    // kxPointer below then holds it.
    ASSERT_TRUE(source->Clone(target));
    kx::kxPointer<ExportTmpMetadata> clone(kx::DynamicCast<ExportTmpMetadata>(target));
    ASSERT_TRUE(clone);
    // The new object has its defaults, not the source's values: the model id is 0 and not 12, the
    // scale 1, 1, 1 and not 2, 3, 4.
    EXPECT_EQ(clone->partEntry, nullptr);
    EXPECT_EQ(clone->hierarchyItem, nullptr);
    EXPECT_EQ(clone->workingSetScale, Wm4::Vector3<float>(1, 1, 1));
    EXPECT_EQ(clone->sourceModelId, 0);
    EXPECT_EQ(clone->variantIndex, 0u);
    EXPECT_FALSE(clone->isFirstVariant);

    // An existing target of this type keeps its own records; another kind is refused.
    clone->sourceModelId = 5;
    kx::kxRttiInterface* existing = clone.get();
    EXPECT_TRUE(source->Clone(existing));
    EXPECT_EQ(clone->sourceModelId, 5);
    kx::kxPointer<kx::kxInstanceMetaData> other(new kx::kxInstanceMetaData());
    kx::kxRttiInterface* otherTarget = other.get();
    EXPECT_FALSE(source->Clone(otherTarget));
}

TEST(GeomExportTmpMetadata, StreamingFails) {
    kx::kxPointer<ExportTmpMetadata> metadata(new ExportTmpMetadata());
    std::vector<char> bytes;
    kx::kxIoDeviceByteContainer<std::vector<char>> device(bytes);
    {
        kx::kxBaseStream stream(device);
        metadata->Save(stream);
        EXPECT_FALSE(stream.good());
    }
    {
        // A new stream that starts out good, so the failure left by Save cannot be taken for one
        // caused by Load. The same goes for PostLink below.
        kx::kxBaseStream stream(device);
        metadata->Load(stream);
        EXPECT_FALSE(stream.good());
    }
    kx::kxBaseStream stream(device);
    metadata->PostLink(stream);
    EXPECT_FALSE(stream.good());
}

}  // namespace
