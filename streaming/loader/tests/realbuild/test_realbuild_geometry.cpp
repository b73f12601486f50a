// The geometry manager bound to the real build: records from its geometric database, the static
// low-definition model baked from its static file and read back from "ld_static_baked.bin" of the
// build's cache folder, its GPU copy read back with GL.
#include <GL/glew.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gravik/kxJson2Variant.h"
#include "kxRealBuild.h"
#include "kxSceneGraph/kxEngineInterface.h"
#include "kxSceneGraph/kxGeometry.h"
#include "kxSceneGraph/kxRendererInterface.h"
#include "kxSystem/kxDirUtils.h"
#include "kxSystem/testsupport/TempFolder.h"
#include "rendering/glcontext/testsupport/GLTestContext.h"
#include "rendering/kxGLRenderer.h"
#include "rendering/kxGPURequests.h"
#include "skimwaveCore/GeometryDriverHelper.h"
#include "skimwaveCore/zqGeometricDbCache.h"
#include "streaming/cache/zqDMUInfo.h"
#include "streaming/geometry/zqGeometryManager.h"
#include "streaming/geometry/zqVisualStateTable.h"
#include "streaming/loader/zqLowDefModelBuilder.h"

namespace {

namespace fs = std::filesystem;
using kx::kxPointer;
using zq::zqGeometryManager;

// Bakes the real build's static low-definition model into a temporary cache folder, has a geometry
// manager install it from there, and compares the buffers that GL then holds with the file's own
// content. The test loads the baked file itself for the expected bytes, so the manager's result is
// held against a second reading. The hardware renderer is set and initialised before the manager
// takes the build, and is finalised and cleared after the manager has been destroyed. The cancel
// object never asks to stop, so the bake runs to its own end.
struct NeverCancel : kx::kxCancelInterfaceReadOnly {
    bool shouldCancel() const override { return false; }
};
struct CpuEngine : kx::kxEngineInterface {};

// Reads a buffer back through the GL name of its current identifier, and gives an empty vector
// when there is none, which then differs from the non-empty expected bytes. The 0xCD fill makes a
// failed read visible: glGetBufferSubData writes nothing when the range exceeds the buffer, so the
// pattern stays and the comparison fails. Needs a current GL context and leaves the target
// unbound.
std::vector<unsigned char> gpuBytes(unsigned target, kx::kxDynamicLoadingResource* buffer, size_t size) {
    const kx::kxResourceIdentifier* identifier = buffer->getBindable()->getCurrentIdentifier();
    if (identifier == nullptr) return {};
    std::vector<unsigned char> bytes(size, 0xCD);
    glBindBuffer(target, identifier->glName);
    glGetBufferSubData(target, 0, GLsizeiptr(size), bytes.data());
    glBindBuffer(target, 0);
    return bytes;
}

TEST(RealBuildGeometryManager, BakedStaticModelIsInstalledFromTheBuildCacheFolder) {
    ASSERT_TRUE(kxtest::realbuild::info().loaded) << "the real-build fixture did not run";
    // The renderer and the gl calls below need a current context, so the test stops here without
    // one.
    ASSERT_NE(kxtest::GLTestContext::get(), nullptr) << "no headless GL context";
    zq::zqGeometricDbCache db;
    ASSERT_TRUE(db.loadGeometricDbCache(kxtest::realbuild::jobCacheFolder())) << db.getLastError();
    kx::kxVariant config;
    std::string error, text;
    ASSERT_TRUE(kx::kxDirUtils::ReadFileUtf8(kxtest::realbuild::jobCacheFolder() + "/confandstaticinfo.json",
                                             text, error));
    ASSERT_TRUE(kx::json::Json2Variant::LoadFromString(text, config, error)) << error;
    const kx::kxVariant* map = config.isMap() ? config.toMap()->findPath("buildproperties") : nullptr;
    ASSERT_TRUE(map != nullptr && map->isMap());
    zq::zqBuildProperties properties;
    properties.initFromMap(*map->toMap());

    // The bake writes into a folder of its own, and the DMU info names that folder as its cache,
    // so the fixture's job cache is only read from.
    const kxtest::TempFolder tmp("realbuildgm");
    const std::string& cache = tmp.path();
    const zq::zqDMUInfo dmu(zq::zqDMUInfo::LocalGeometryPool, kx::http::HttpUrl(), "", properties, "", cache,
                            "", false);
    zq::zqLowDefModelBuilder builder(db, properties);
    ASSERT_TRUE(builder.buildLowDefGemetricModelUtf8(
        kxtest::realbuild::jobCacheFolder() + "/ld_static.bin",
        dmu.getBuildLocalCacheFolderUtf8() + "/ld_static_baked.bin", 0, NeverCancel()))
        << builder.getLastError();
    // The file's own content, read directly.
    kxPointer<kx::kxObject> file;
    // The bake wrote through the folder given by the DMU info, while this reads through the
    // temporary path: it succeeds only when both name the same place.
    ASSERT_TRUE(
        zq::GeometryDriverHelper::loadData(cache + "/ld_static_baked.bin", file, nullptr, false, &error))
        << error;
    const auto* node = kx::DynamicCast<kx::kxNode>(file.get());
    ASSERT_TRUE(node != nullptr && node->GetQuantity() == 2);

    kx::registerIndexBufferGPURequestBuilders();
    kx::registerVertexBufferGPURequestBuilders();
    kx::kxStatisticsCollector statistics;
    kx::kxGLRenderer renderer(&statistics);
    kx::kxRendererInterface::SetHardwareRenderer(&renderer);
    renderer.initializeHardwareRenderer();
    {
        // The table and the manager live in this block so that their destructors run while the
        // renderer is still set and initialised. Ending the block after finalizeHardwareRenderer
        // would release their GPU resources too late.
        CpuEngine engine;
        zq::zqVisualStateTable table(engine);
        table.initializeVisualStateTable(int(db.getMaxGeometryId()));
        zqGeometryManager manager(table, 0);
        ASSERT_TRUE(manager.setDMU(db, dmu, true));
        EXPECT_EQ(manager.getSourceModelCount(), db.getMaxSourceModelId() + 1);
        EXPECT_EQ(manager.getMaxInstancePerSourceModel(), db.getMaxInstanceCountPerSourceModel());
        EXPECT_EQ(manager.getBuildProperties().getBuildId(), properties.getBuildId());
        int installed = 0;
        for (int slot = 0; slot < 2; ++slot) {
            SCOPED_TRACE(slot);
            // The slot number is both the child index in the file and the culling value asked of
            // the manager: 0 is the culled model, 1 the other.
            const auto* want = kx::DynamicCast<kx::kxGeometry>(node->GetChild(slot));
            const kx::kxGeometry* got = manager.getLowDefModel(zqGeometryManager::LowDefMeshCulling(slot));
            // A side without instances is an empty group in the file, and no model here.
            ASSERT_EQ(want == nullptr, got == nullptr);
            if (got == nullptr) continue;
            ++installed;
            EXPECT_EQ(got->GetName(), slot == 0 ? "LowDefModelCulled" : "LowDefModel");
            const kx::kxVertexBuffer& vb = *want->VBuffer;
            const kx::kxIndexBuffer& ib = *want->IBuffer;
            // With a size of zero, the expected bytes would equal the empty vector that gpuBytes
            // gives for a missing identifier, and the comparison would prove nothing.
            ASSERT_GT(vb.GetDataSize(), 0u);
            EXPECT_EQ(gpuBytes(GL_ARRAY_BUFFER, got->VBuffer.get(), vb.GetDataSize()),
                      std::vector<unsigned char>(vb.GetData(), vb.GetData() + vb.GetDataSize()));
            const auto* indices = static_cast<const unsigned char*>(ib.GetRawData());
            EXPECT_EQ(gpuBytes(GL_ELEMENT_ARRAY_BUFFER, got->IBuffer.get(), ib.GetDataSize()),
                      std::vector<unsigned char>(indices, indices + ib.GetDataSize()));
        }
        // The loop accepts a side that is missing in both places; this count demands that the
        // fixture's build fills both.
        EXPECT_EQ(installed, 2);
        // GL keeps an error flag until it is read, so this also reports an error raised by the
        // uploads or read-backs above.
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    renderer.finalizeHardwareRenderer();
    kx::kxRendererInterface::SetHardwareRenderer(nullptr);
}

}  // namespace
