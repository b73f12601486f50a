// The occlusion passes on the headless context: a scene of a wall's depth under "GBUFFER_DEPTH", a
// box in front of the wall, one behind it, a level-of-detail node beside it and lights. What is
// expected comes from the scene's own placement (behind the wall is hidden; outside the view is
// culled).
#include <GL/glew.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "OcclusionScene.h"
#include "kxSceneGraph/kxGeometry.h"
#include "kxSceneGraph/kxLight.h"
#include "kxSceneGraph/kxLightNode.h"
#include "kxSceneGraph/kxMeshUtils.h"
#include "kxSceneGraph/kxScene.h"
#include "kxSceneGraph/kxStandardMesh.h"
#include "kxSystem/testsupport/LogCapture.h"
#include "rendering/kxFrameBufferObject.h"
#include "rendering/passes/occlusion/kxOcclusionPasses.h"

namespace {

// The position is written straight into the world transformation. No scene update runs in these
// tests, so this value alone decides where the item stands. The caller gets a raw pointer and has
// to attach the mesh to a scene, which then holds it.
kx::kxTriMesh* boxAt(float x, float y, float z, float h) {
    kx::kxAttributes layout;
    layout.SetPositionChannels(3);
    kx::kxTriMesh* mesh = kx::kxStandardMesh(layout).Box(h, h, h);
    mesh->UpdateMS(false, false, 0);
    kx::kxGenericTransformation<float> placed;
    placed.SetTranslate(Wm4::Vector3<float>(x, y, z));
    mesh->World = placed;
    return mesh;
}

// Places the light on the z axis, in line with the wall's centre, so the sign of z alone puts it
// in front of the wall or behind it.
kx::kxLightNode* lightAt(float z, float range, float farAttenuation) {
    kx::kxLight* light = new kx::kxLight();
    light->type = kx::kxLight::LT_POINT;
    light->position = Wm4::Vector3<float>(0, 0, z);
    light->attenuationEnd = range;
    light->farAttenuation = farAttenuation;
    return new kx::kxLightNode(light);
}

// Looks for the object itself by address, so two equal boxes at the same place, such as the two
// levels of the detail node, are still told apart.
bool contains(const std::vector<kx::kxRenderableSpatial*>& set, const kx::kxSpatial* item) {
    return std::find(set.begin(), set.end(), item) != set.end();
}

// Adds the scene content and the wall's depth to the shared occlusion set-up. The raw pointers are
// valid only while the scene member holds the original scene: a test that assigns another scene to
// it must not touch them afterwards.
class OcclusionPassesTest : public kxtest::OcclusionScene {
protected:
    void SetUp() override {
        OcclusionScene::SetUp();
        // A fatal assertion in the base only leaves the base function, so without this check the
        // set-up would go on with a context that may not exist.
        if (HasFatalFailure()) return;
        scene = new kx::kxScene();
        context->scene = scene.get();
        front = boxAt(0, 0, 2, 0.3f);
        behind = boxAt(0, 0, -2, 0.3f);
        lod = new kx::kxLODNode();
        // Both levels stand at the same place and have the same size, so they would pass or fail a
        // visibility test alike. Which of them is in the set therefore shows only the choice of
        // level. The place is clear of the wall: seen from an eye at z = 5, which fits the
        // distance of about 7.3 used below, x = 2.2 at z = -2 crosses the wall's plane near 1.57,
        // past its edge at 1.
        fine = boxAt(2.2f, 0, -2, 0.3f);
        coarse = boxAt(2.2f, 0, -2, 0.3f);
        lod->AttachChild(fine);
        lod->AttachChild(coarse);
        scene->AttachChild(front);
        scene->AttachChild(behind);
        scene->AttachChild(lod);
        drawGBufferDepth();
    }
    // The wall at z = 0 into a depth texture of the hierarchical-Z pass's description.
    void drawGBufferDepth() {
        kx::kxPointer<kx::FrameBufferObject> target(new kx::FrameBufferObject(false));
        kx::FBODescriptor description(kSize, kSize, kx::TT_Texture2D);
        description.editColorDescriptors().push_back(
            kx::FBOColorDescriptor(kx::TM_Dynamic, true, kx::TextureInternalFormat(GL_RGBA8),
                                   kx::TextureExternalFormat(GL_RGBA), kx::TextureType(GL_UNSIGNED_BYTE),
                                   kx::TextureMagFilter(GL_NEAREST), kx::TextureMinFilter(GL_NEAREST), 0));
        kx::FBOColorDescriptor depth(kx::TM_Static, true, kx::TextureInternalFormat(GL_DEPTH24_STENCIL8),
                                     kx::TextureExternalFormat(GL_DEPTH_STENCIL),
                                     kx::TextureType(GL_UNSIGNED_INT_24_8), kx::TextureMagFilter(GL_NEAREST),
                                     kx::TextureMinFilter(GL_NEAREST), 0);
        // The local target goes away when this function returns and is never handed to a pass, so
        // this name is the link by which the depth can still be found.
        depth.lockName = "GBUFFER_DEPTH";
        description.setDepthDescriptor(depth);
        target->setDescriptor(description);
        kx::kxHBZ_AABB wall = box(0, 0, 0, 1);
        // Flattens the box to a slab from -0.05 to 0.05 in z, so that the items at z = 2 and z =
        // -2 lie clearly on either side of it.
        wall.halfExtent[2] = 0.05f;
        kx::BakedAABB_VBO baked({&wall});
        kx::kxShader* program = shaders()->get("OcclusionQuery");
        // Leaves only this function, but as it runs during set-up, the fatal failure also keeps
        // the test body from running.
        ASSERT_NE(program, nullptr);
        target->beginCapture(true, GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        // Needed for writing as well as for testing: with the depth test disabled GL leaves the
        // depth buffer untouched, and the wall would hide nothing.
        glEnable(GL_DEPTH_TEST);
        shaders()->use(program);
        program->activate();
        // Uniform calls act on the program in use, so this has to come after the program is made
        // current.
        glUniformMatrix4fv(program->getUniformLocation("uModelViewProjMatrix"), 1, GL_FALSE,
                           static_cast<const float*>(camera.getViewProjectionMatrix()));
        baked.enableVBuffer(kx::kxGLRenderer::GetGLRenderer());
        baked.renderAABB(0);
        baked.disableVBuffer(kx::kxGLRenderer::GetGLRenderer());
        kx::kxShader::release();
        // The release above goes past the manager, so its record of the current shader is dropped
        // too. A later use of the same program then cannot be mistaken for a repeat.
        shaders()->forgetCurrent();
        glDisable(GL_DEPTH_TEST);
        target->endCapture();
    }
    // Frames of begin and run; the scene changes in the first only.
    void frames(kx::kxOpenGLPass& pass, int count) {
        // Results arrive late: begin publishes what an earlier run has tested, so a test needs
        // several frames before the set reflects the scene. Each call of this function raises the
        // scene's flags again in its own first frame.
        for (int i = 0; i < count; ++i) {
            scene->changeFlags = i == 0 ? 0x442u | 0x45u : 0u;
            pass.setCurrentContext(context.get());
            pass.begin(false);
            pass.run();
        }
    }

    kx::kxPointer<kx::kxScene> scene;
    kx::kxTriMesh* front = nullptr;   // held by the scene
    kx::kxTriMesh* behind = nullptr;  // behind the wall
    kx::kxLODNode* lod = nullptr;     // beside the wall, two levels
    kx::kxTriMesh* fine = nullptr;
    kx::kxTriMesh* coarse = nullptr;
};

TEST_F(OcclusionPassesTest, HierarchicalZPassLeavesOutTheHiddenBox) {
    kx::kxPointer<kx::kxHBZOcclusionPassCoreImplementation> pass(
        new kx::kxHBZOcclusionPassCoreImplementation("hbz"));
    kx::kxPipelineCompileContext compile;
    pass->inOutVariableResolution(&compile);
    ASSERT_EQ(compile.variables.size(), 2u);
    EXPECT_EQ(compile.variables[0].name, "VisibleSet");
    EXPECT_EQ(compile.variables[0].type, "kxVisibleSet*");
    // The variable carries the address of the object that the accessor returns, so whoever reads
    // it sees the set of the pass itself and not a copy.
    EXPECT_EQ(compile.variables[0].address, &pass->editVisibleSet());
    EXPECT_EQ(compile.variables[1].name, "VisibleLights");
    EXPECT_EQ(compile.variables[1].type, "kxVisibleLights");
    EXPECT_EQ(compile.variables[1].address, &pass->getVisibleLights());

    frames(*pass, 1);
    // The detail node is tested as one box for both its levels, hence three boxes for four meshes.
    EXPECT_EQ(pass->getTestData().getStaticBoxes().size(), 3u) << "two boxes and the level-of-detail node";
    EXPECT_EQ(pass->getTestData().getDynamicBoxes().size(), 0u);
    EXPECT_TRUE(pass->getVisibleSet().empty()) << "no results yet";
    frames(*pass, 3);
    const std::vector<kx::kxRenderableSpatial*>& set = pass->getVisibleSet();
    EXPECT_TRUE(contains(set, front));
    EXPECT_FALSE(contains(set, behind));
    // No policy: the finest level of the node stands for it.
    EXPECT_TRUE(contains(set, fine));
    EXPECT_FALSE(contains(set, coarse));
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(pass->getStats(), "Number of Visible Items: 2\nNumber of Visible Lights: 0");

    // A policy that puts the node's distance (about 7.3) past the first switch: the coarse level.
    kx::kxLODPolicy policy;
    // The distance of about 7.3 lies between 5 and 50, past the first switch and short of the
    // second, which selects level 1, the coarse box.
    policy.switchDistances = {5.0f, 50.0f};
    pass->lodPolicy = &policy;
    frames(*pass, 2);
    EXPECT_TRUE(contains(pass->getVisibleSet(), coarse));
    EXPECT_FALSE(contains(pass->getVisibleSet(), fine));
    // The pass holds only a pointer to this local policy and is destroyed after it, since it was
    // declared first. Clearing the pointer keeps it from outliving its target.
    pass->lodPolicy = nullptr;
}

TEST_F(OcclusionPassesTest, AnimatedNodesGiveDynamicBoxesThatFollowThem) {
    // Set before the pass sees the scene for the first time, so the box is counted as dynamic from
    // the start.
    front->setAnimated(true);
    kx::kxPointer<kx::kxHBZOcclusionPassCoreImplementation> pass(
        new kx::kxHBZOcclusionPassCoreImplementation("hbz"));
    frames(*pass, 3);
    ASSERT_EQ(pass->getTestData().getDynamicBoxes().size(), 1u);
    // The box behind the wall and the detail node remain static; only the animated box has changed
    // sides.
    EXPECT_EQ(pass->getTestData().getStaticBoxes().size(), 2u);
    // A new dynamic item is tested where its node stands, without change flags of its own.
    EXPECT_TRUE(contains(pass->getVisibleSet(), front));
    // The node moves behind the wall: its box follows through its change flags.
    kx::kxGenericTransformation<float> moved;
    // Slightly off the axis but still well inside the area covered by the wall, which reaches from
    // -1 to 1.
    moved.SetTranslate(Wm4::Vector3<float>(-0.3f, 0, -2));
    front->World = moved;
    front->raiseChangeFlags(kx::kxSpatial::CHANGE_TRANSFORM);
    // Written out because the helper for frames would raise the scene's flags in its first round.
    // With those at zero, only the node's own flag can make its box follow.
    for (int i = 0; i < 3; ++i) {
        scene->changeFlags = 0;
        pass->setCurrentContext(context.get());
        pass->begin(false);
        pass->run();
    }
    EXPECT_FALSE(contains(pass->getVisibleSet(), front));
    EXPECT_TRUE(contains(pass->getVisibleSet(), fine));
    front->clearChangeFlags();
}

TEST_F(OcclusionPassesTest, TwentyOneNodesGrowThePoolToForty) {
    kx::kxPointer<kx::kxScene> many(new kx::kxScene());
    // The boxes run from x = -1.0 to x = 1.0 in steps of 0.1. They are small enough not to overlap
    // and stand in front of the wall, so all 21 must be visible.
    for (int i = 0; i < 21; ++i) many->AttachChild(boxAt(float(i) * 0.1f - 1.0f, 0, 2, 0.02f));
    context->scene = many.get();
    kx::kxPointer<kx::kxHBZOcclusionPassCoreImplementation> pass(
        new kx::kxHBZOcclusionPassCoreImplementation("hbz"));
    EXPECT_EQ(pass->getPoolSize(), 0u);
    // The frames helper raises the change flags through this member, so it must name the same
    // scene as the context. The assignment also lets go of the scene built during set-up.
    scene = many;
    frames(*pass, 3);
    EXPECT_EQ(pass->getPoolSize(), 40u);
    EXPECT_EQ(pass->getTestData().getStaticBoxes().size(), 21u);
    EXPECT_EQ(pass->getTestData().getDynamicBoxes().size(), 0u);
    EXPECT_EQ(pass->getVisibleSet().size(), 21u);
}

TEST_F(OcclusionPassesTest, LightsBehindTheWall) {
    // Stands at the same place and has the same range as the next light. Only the far attenuation
    // differs, so it alone explains why one stays visible and the other does not.
    kx::kxLightNode* plain = lightAt(-2, 0.3f, 0.0f);       // no far attenuation
    kx::kxLightNode* reached = lightAt(-2, 0.3f, 1.0f);     // hidden
    kx::kxLightNode* inFront = lightAt(2, 0.3f, 1.0f);      // visible
    kx::kxLightNode* empty = new kx::kxLightNode(nullptr);  // bad input: no light
    scene->AttachChild(plain);
    scene->AttachChild(reached);
    scene->AttachChild(inFront);
    scene->AttachChild(empty);
    // Must exist before the first frame, or the message about the node without a light would be
    // missed.
    kxtest::LogCapture log;
    kx::kxPointer<kx::kxHBZOcclusionPassCoreImplementation> pass(
        new kx::kxHBZOcclusionPassCoreImplementation("hbz"));
    frames(*pass, 3);
    const kx::kxVisibleLights& lights = pass->getVisibleLights();
    // The node without a light gets no entry, and the remaining entries keep the order in which
    // the lights were attached.
    ASSERT_EQ(lights.size(), 3u);
    EXPECT_EQ(lights[0].light, plain->getLight());
    EXPECT_TRUE(lights[0].visible) << "a light without far attenuation stays visible";
    EXPECT_FALSE(lights[1].visible);
    EXPECT_TRUE(lights[2].visible);
    // Hidden lights stay in the list but are not counted: two of the three are visible. The two
    // items are the front box and the fine level, as lights do not count as items.
    EXPECT_EQ(pass->getStats(), "Number of Visible Items: 2\nNumber of Visible Lights: 2");
    bool logged = false;
    for (const std::string& line : log.lines())
        logged = logged || line.find("without a light") != std::string::npos;
    EXPECT_TRUE(logged);
    EXPECT_TRUE(contains(pass->getVisibleSet(), front)) << "the rest is tested";
}

TEST_F(OcclusionPassesTest, DroppedResultsPublishAnEmptySetAndSkippedTestsTheLastOne) {
    kx::kxPointer<kx::kxHBZOcclusionPassCoreImplementation> pass(
        new kx::kxHBZOcclusionPassCoreImplementation("hbz"));
    frames(*pass, 3);
    ASSERT_FALSE(pass->getVisibleSet().empty());
    // A fourth node changes the box count: the next frame's results are dropped.
    scene->AttachChild(boxAt(0.5f, 0, 2, 0.2f));
    frames(*pass, 2);
    EXPECT_TRUE(pass->getVisibleSet().empty()) << "never the older frame's set";
    // One more frame is enough to read results that match the new count: the front box, the fine
    // level and the added box.
    frames(*pass, 1);
    EXPECT_EQ(pass->getVisibleSet().size(), 3u);
    // A frame that tests nothing (no texture manager) leaves the next one the last results read: the
    // visible set stays.
    context->textureManager = nullptr;
    frames(*pass, 1);
    context->textureManager = textures();
    scene->changeFlags = 0;
    // Only begin is called, so no new test can fill the set. What it holds afterwards is what
    // begin has published.
    pass->begin(false);
    EXPECT_EQ(pass->getVisibleSet().size(), 3u) << "the last set read, not an empty one";
}

TEST_F(OcclusionPassesTest, EmptySceneStaysEmpty) {
    kx::kxPointer<kx::kxScene> nothing(new kx::kxScene());
    context->scene = nothing.get();
    scene = nothing;
    kx::kxPointer<kx::kxHBZOcclusionPassCoreImplementation> pass(
        new kx::kxHBZOcclusionPassCoreImplementation("hbz"));
    frames(*pass, 3);
    // With nothing to test, no room for items is set aside, and the frames must get by with a size
    // of zero.
    EXPECT_EQ(pass->getOcclusion().getMaxItems(), 0u);
    EXPECT_TRUE(pass->getVisibleSet().empty());
    EXPECT_EQ(pass->getStats(), "Number of Visible Items: 0\nNumber of Visible Lights: 0");
}

TEST_F(OcclusionPassesTest, ClassicPassCullsByFrustumAlone) {
    kx::kxTriMesh* outside = boxAt(40, 0, 0, 0.3f);
    scene->AttachChild(outside);
    kx::kxPointer<kx::kxClassicOcclusionPass> pass(new kx::kxClassicOcclusionPass("classic"));
    kx::kxPipelineCompileContext compile;
    pass->inOutVariableResolution(&compile);
    ASSERT_EQ(compile.variables.size(), 1u);
    EXPECT_EQ(compile.variables[0].name, "VisibleSet");
    EXPECT_EQ(compile.variables[0].address, &pass->editVisibleSet());
    EXPECT_EQ(pass->getResourceValidationMask(), 7u);
    // One frame is enough here: this pass compares boxes with the view on the processor side of a
    // single run and has no earlier results to wait for.
    frames(*pass, 1);
    const std::vector<kx::kxRenderableSpatial*>& set = pass->getVisibleSet();
    EXPECT_TRUE(contains(set, front));
    EXPECT_TRUE(contains(set, behind)) << "no depth test";
    EXPECT_TRUE(contains(set, fine));
    EXPECT_FALSE(contains(set, coarse)) << "one level of the node";
    EXPECT_FALSE(contains(set, outside));
    EXPECT_EQ(pass->getStats(), "Number ov Visible Items: 3");
    // Without the view bits the set stays as it was.
    outside->World = front->World;
    scene->changeFlags = 0;
    pass->run();
    EXPECT_EQ(pass->getVisibleSet().size(), 3u);
}

}  // namespace
