// Library start and stop, and the version record.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kxSceneGraph/kxCubeTexture.h"
#include "kxSceneGraph/kxRtti.h"
#include "rendering/library/kxRenderingLibrary.h"
#include "rendering/library/kxRenderingVersion.h"
#include "rendering/shaders/kxShaderMetadata.h"

namespace {
// The lookup result is compared with the factory's own address, so a missing entry and an entry
// holding some other function both count as not registered.
bool FactoryRegistered() {
    return kx::kxRttiInterface::FindFactoryFunction("kxCore.kxShaderMetadata") ==
           &kx::kxShaderMetadata::Factory;
}
}  // namespace

TEST(RenderingLibrary, NestedStartsAndStops) {
    EXPECT_STREQ(kx::kxShaderMetadata::TYPE.GetName(), "kxCore.kxShaderMetadata");
    // Holds only while no earlier code in the process has left the library started.
    EXPECT_FALSE(FactoryRegistered());
    kx::initializeKxRendering();
    EXPECT_TRUE(FactoryRegistered());
    kx::kxPointer<kx::kxCubeTexture> cube(new kx::kxCubeTexture());
    std::unique_ptr<kx::kxRequestInterfaceForDynamicResource> request(
        kx::kxDynamicLoadingResource::CreateGPULoadRequest(cube, nullptr));
    EXPECT_TRUE(request);  // the cube-texture builders came with the start
    // The second start raises the count to two, so the registration must outlive one stop and go
    // with the next.
    kx::initializeKxRendering();
    kx::terminateKxRendering();
    EXPECT_TRUE(FactoryRegistered());  // the inner stop only lowers the counter
    kx::terminateKxRendering();
    EXPECT_FALSE(FactoryRegistered());
    // The count is already zero here. The extra stop must not push it lower, or the start that
    // follows would not be taken as a first one.
    kx::terminateKxRendering();  // unbalanced: nothing
    EXPECT_FALSE(FactoryRegistered());
    kx::initializeKxRendering();  // acts again in full
    EXPECT_TRUE(FactoryRegistered());
    // Balances the last start, so that tests running later in this process find the library
    // stopped.
    kx::terminateKxRendering();
}

TEST(RenderingLibrary, VersionTexts) {
    using V = kxRendering::Version;
    EXPECT_EQ(V::GetMajor(), 3);
    EXPECT_EQ(V::GetMinor(), 0);
    EXPECT_EQ(V::GetRelease(), 0);
    EXPECT_EQ(V::GetRevision(), 1297);
    EXPECT_STREQ(V::GetCommitId(), "3d96f40405c8d0b4");
    EXPECT_EQ(V::GetYear(), 2026);
    EXPECT_EQ(V::GetMonth(), 2);
    EXPECT_STREQ(V::GetDescStringMajorMinor(true), "3.0");
    EXPECT_STREQ(V::GetDescStringMajorMinorRelease(false), "3.0.0");
    // Without the commit id the first flag makes no difference to this text: both settings give
    // the same four numbers.
    EXPECT_STREQ(V::GetDescStringMajorMinorReleaseRevision(true, false), "3.0.0.1297");
    EXPECT_STREQ(V::GetDescStringMajorMinorReleaseRevision(false, false), "3.0.0.1297");
    EXPECT_STREQ(V::GetDescStringMajorMinorReleaseRevision(false, true), "3.0.0.1297 #3d96f40405c8d0b4");
    // The month is written without a leading zero, so February comes out as "2026-2".
    EXPECT_STREQ(V::GetDescStringMajorMinorReleaseRevisionDate(), "3.0.0.1297 #3d96f40405c8d0b4 2026-2");
    EXPECT_FALSE(V::IsBeta());
    EXPECT_FALSE(V::IsDebug());
    EXPECT_FALSE(V::IsDev());
}
