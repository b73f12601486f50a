// The validator after the high-definition fill: visibler boxes tested against the depth the fill
// left in the G-buffer (the validator named after the G-buffer's depth), as the job renderer runs
// it: active wait, no budget, one frame, the result at once.
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "kxSceneGraph/kxIndexBuffer.h"
#include "rendering/passes/occlusion/kxOcclusionQueryObject.h"
#include "rendering/passes/occlusion/kxOcclusionTestData.h"
#include "streaming/occlusion/tqOcclusionQueryValidator.h"
#include "streaming/passes/tests/StreamingPassFixture.h"
#include "streaming/passes/tqCreateGBufferPass.h"
#include "streaming/passes/zqFillGBufferHighDefPass.h"

namespace {

constexpr int kSize = 64;

// Builds a scene with a camera and registers one square with the geometry manager. The fixture
// holds the buffers for the whole test, because the manager is given raw pointers to them.
class ValidatorAfterFillTest : public zqtest::StreamingPassTest {
protected:
    void SetUp() override {
        zqtest::StreamingPassTest::SetUp();
        if (HasFatalFailure()) return;
        scene = new kx::kxScene();
        cameraNode = new kx::kxCameraNode(new kx::kxCamera());
        cameraNode->getCamera()->setFrame(Wm4::Vector3<float>(0, 0, 10), Wm4::Vector3<float>(0, 0, -1),
                                          Wm4::Vector3<float>(0, 1, 0));
        // With a parallel projection, x and y land on the same place at any depth, so whether the
        // square covers a box follows directly from their x and y ranges. The near distance of 1
        // puts the near plane at z = 9.
        cameraNode->getCamera()->setOrthographic(1.0f, 1.0f, 1.0f, 20.0f);
        table->initializeVisualStateTable(16);
        ASSERT_TRUE(manager->allocateSourceModels(2, 4));
        // Source model 1: a square of half size 0.4 at z = 0, one instance (id 7) at x = -0.5.
        kx::kxAttributes layout;
        layout.SetPositionChannels(3);
        layout.SetNormalChannels(3);
        layout.SetTCoordChannels(0, 1);
        vb = new kx::kxVertexBuffer(layout, 4);
        const float corners[4][2] = {{-0.4f, -0.4f}, {0.4f, -0.4f}, {0.4f, 0.4f}, {-0.4f, 0.4f}};
        for (int v = 0; v < 4; ++v) {
            vb->Position3(v) = Wm4::Vector3<float>(corners[v][0], corners[v][1], 0.0f);
            vb->Normal3(v) = Wm4::Vector3<float>(0, 0, 1);
        }
        ib = new kx::kxIndexBuffer(6, kx::kxIndexBuffer::IBT_32BIT);
        // Both triangles share the diagonal 0-2 and run counterclockwise as seen from the camera.
        const uint32_t triangles[6] = {0, 1, 2, 0, 2, 3};
        std::memcpy(ib->GetRawData(), triangles, sizeof(triangles));
        // Uploaded after the vertices and indices have been written on the CPU side.
        engine->getRenderer()->loadGPUData(vb.get(), true);
        engine->getRenderer()->loadGPUData(ib.get(), true);
        manager->setSourceModelGeometry(1, vb.get(), ib.get(), nullptr, nullptr, zq::CullNone, false);
        // The true argument yields a zero matrix, so the diagonal has to be written by hand.
        Wm4::Matrix4<float> placement(true);
        placement(0, 0) = placement(1, 1) = placement(2, 2) = placement(3, 3) = 1.0f;
        // The translation sits in the last row. It moves the square to x from -0.9 to -0.1, with y
        // from -0.4 to 0.4.
        placement(3, 0) = -0.5f;
        // The sphere encloses the moved square: half its diagonal is about 0.57, below the radius
        // of 0.6.
        auto direct = std::make_unique<zq::zqGeometryManager::InstancesOfSourceModel>(
            std::vector<Wm4::Matrix4<float>>{placement}, std::vector<int>{7},
            std::vector<Wm4::Sphere3<float>>{Wm4::Sphere3<float>(Wm4::Vector3<float>(-0.5f, 0, 0), 0.6f)});
        std::unique_ptr<zq::zqGeometryManager::InstancesOfSourceModel> none;
        manager->setSourceModelGeometryInstances(1, direct, none);
    }

    kx::kxPointer<kx::kxScene> scene;
    kx::kxPointer<kx::kxCameraNode> cameraNode;
    kx::kxPointer<kx::kxVertexBuffer> vb;
    kx::kxPointer<kx::kxIndexBuffer> ib;
};

TEST_F(ValidatorAfterFillTest, BoxesBehindTheFilledGeometryLeaveTheSet) {
    kx::kxPipeline* pipeline = prepare(scene.get(), cameraNode.get(), kSize);
    auto* gbuffer = new tq::CreateGBufferPass("gbuffer");
    gbuffer->setFormat(zqtest::StreamingGBufferFormat(false));
    gbuffer->setClear(true);
    pipeline->addPass(gbuffer);
    pipeline->addPass(new zq::zqFillGBufferHighDefPass("opaque", *manager, *table,
                                                       zq::zqFillGBufferHighDefPass::Mode::GBuffer));
    table->resetStateForAll(0xFF);
    table->updateController(nullptr);
    manager->updateController(engine->getPassContext());
    // Runs the passes that write the depth, so the states and the geometry manager are updated
    // before it, and the validator is used after it.
    ASSERT_TRUE(engine->updateEngine());

    // Visiblers: 0 behind the square, 1 in front of it, 2 behind but beside it, 3 behind its edge
    // region yet inside it, 4 across the camera's near plane (kept untested).
    std::vector<kx::kxHBZ_AABB> boxes(5);
    // Each row is x, y, z and one half extent for all axes. Box 0 covers x from -0.6 to -0.4 and
    // box 3 from -0.75 to -0.65 with y from 0.2 to 0.3, both within the square and behind z = 0.
    // Box 2 starts at x = 0.4, beyond the square's right edge at -0.1. Box 4 spans z from 8.75 to
    // 9.15 and so crosses the near plane.
    const float places[5][4] = {{-0.5f, 0.0f, -3.0f, 0.1f},
                                {-0.5f, 0.0f, 3.0f, 0.1f},
                                {0.5f, 0.0f, -3.0f, 0.1f},
                                {-0.7f, 0.25f, -1.0f, 0.05f},
                                {0.0f, 0.0f, 8.95f, 0.2f}};
    kx::kxTestData data;
    for (size_t i = 0; i < boxes.size(); ++i) {
        for (int a = 0; a < 3; ++a) {
            boxes[i].center[a] = places[i][a];
            boxes[i].halfExtent[a] = places[i][3];
        }
        data.editStaticBoxes(true).push_back(&boxes[i]);
    }
    // The descriptor supplies both the name for the validator and the depth passed to
    // beginTests(), so the two refer to the same buffer.
    const kx::FBOColorDescriptor depth = *gbuffer->getFBO()->getDescriptor().getDepthDescriptor();
    tq::OcclusionQueryValidator validator(data, depth.lockName);
    validator.enableActiveWaitMode(true);
    zqLoader::Visibility set;
    for (uint32_t i = 0; i < 5; ++i) set.items.push_back({i, 0});
    kx::kxRttiInterface* slot = &set.camera;
    // The job needs the view the depth was rendered with; a job made for another camera is dropped
    // in beginTests().
    cameraNode->getCamera()->Clone(slot);
    set.testFlags = zqLoader::VisibilityTestFlags::FromBooleans(true, false);
    set.stamp = 11;
    validator.pushValidationJob(set, true, zqLoader::VisibilityTestFlags::FromBooleans(true, false));
    kx::kxOpenGLPassRenderingContext* context = engine->getPassContext();
    validator.beginTests(context, size_t(-1), depth);
    validator.testVisibility(context, zqLoader::VTF_OPAQUE);
    validator.endTests(context);
    std::unique_ptr<zqLoader::Visibility> result = validator.getResult();
    ASSERT_NE(result, nullptr);
    std::vector<uint32_t> kept;
    for (const zqLoader::VisibilityInfo& item : result->items) kept.push_back(item.visiblerIndex);
    // Boxes 0 and 3 fail the depth test. Box 4 stays without a query, which is why four queries
    // are counted for five items.
    EXPECT_EQ(kept, (std::vector<uint32_t>{1, 2, 4}));
    EXPECT_EQ(validator.getFrameExecutedOcclusionQueriesCount(), 4u);
    EXPECT_EQ(validator.getJobInvalidatedOpaqueObjectCount(), 2u);
    // OpenGL keeps an error flag until it is read, so this also catches errors raised earlier in
    // the fill or the queries.
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

}  // namespace
